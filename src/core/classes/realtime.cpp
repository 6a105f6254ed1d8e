/*
 * Converts between 100 ns counts and calendar fields, derives day and week numbers, and writes
 * clock times, spans and timecodes as text. Calendar readings start in CalendarOf and pass through
 * GetSystemTime, whose record feeds GetDayOfYear, GetWeek and the clock formatter. Both formatters
 * give RunFormat a callback that converts one letter, so they share its parsing and length limit.
 * Week numbering depends on two statics shared by all instances. Timecodes use no calendar: their
 * arithmetic runs on the rows of gTimeCodeInfo, indexed by format.
 */
#include "core/classes/realtime.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>

// GetWeek reads this at each call, so a change also alters the W, w, G and g conversions of
// existing objects.
int CRealTime::m_WeekAlgo = 2;
// GetWeek uses this for algorithm 1 only; ISO weeks start on Monday whatever it holds.
int CRealTime::m_FirstDayOfWeek = 1;

namespace {

// Entry 0 stands in for an index out of range, so a weekday counted from Sunday = 0 must be raised
// by 1 before the lookup.
const char* const kDayOfWeek[8] = {"Unknown", "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kShortDayOfWeek[8] = {"***", "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonth[13] = {"Unknown", "January", "February", "March", "April", "May", "June",
                                "July", "August", "September", "October", "November", "December"};
const char* const kShortMonth[13] = {"***", "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kMonthNL[13] = {"onbekend", "januari", "februari", "maart", "april", "mei", "juni",
                                  "juli", "augustus", "september", "oktober", "november", "december"};
const char* const kShortMonthNL[13] = {"***", "jan", "feb", "maa", "apr", "mei", "jun", "jul", "aug", "sep", "okt", "nov", "dec"};

// Formatting stops once this many characters are out (a conversion begun
// before is written whole).
constexpr size_t kFormatLimit = 241;

// Century years are leap only when divisible by 400: 2000 is, 1900 is not.
bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Appends one printf-style conversion of a single value.
template <typename T>
void Put(std::string& out, const std::string& spec, T value) {
  char buf[256];
  // snprintf returns the length the full text would have had, so a wide field such as "%300d"
  // gives 300 and the append is cut to the 255 characters really in buf.
  int n = std::snprintf(buf, sizeof buf, spec.c_str(), value);
  if (n > 0) out.append(buf, std::min<size_t>(size_t(n), sizeof buf - 1));
}

// The conversion engine shared by the time and the span formatter: copies the
// format, collects "%" with its flag and width characters into a printf
// conversion and hands it with the next letter to convert, which appends
// and answers true, or false for a letter it does not know (written back as
// it stands).
std::string RunFormat(const char* format, const std::function<bool(char, const std::string&, std::string&)>& convert) {
  std::string out;
  if (!format) return out;
  const char* p = format;
  while (*p && out.size() < kFormatLimit) {
    if (*p != '%') {
      out += *p++;
      continue;
    }
    ++p;
    // Only flags, digits and the point are collected. A "*" or a length letter never gets into
    // spec, so the printf conversion cannot ask for an argument that Put does not pass.
    std::string spec = "%";
    while (*p && std::strchr("#+-.0123456789", *p)) spec += *p++;
    // A format that ends inside a conversion loses that piece: "ab%05" gives "ab".
    if (!*p) break;
    char letter = *p++;
    // Only a bare "%%" is a percent sign; "%5%" goes to the callback like any other letter.
    if (letter == '%' && spec.size() == 1) {
      out += '%';
      continue;
    }
    if (!convert(letter, spec, out)) {
      out += spec;
      out += letter;
    }
  }
  return out;
}

// Splits a count into calendar fields at whole seconds. The division comes before the signed
// subtraction, so times before 1970 become negative seconds: count 0 gives -11644473600, which is
// 1601-01-01 UTC. The fraction is dropped here and GetSystemTime takes it from the count itself.
bool CalendarOf(u64 count, bool utc, std::tm& tm) {
  std::time_t secs = std::time_t(i64(count / CRealTime::kUnitsPerSecond) - i64(CRealTime::kUnixEpoch / CRealTime::kUnitsPerSecond));
  return utc ? gmtime_r(&secs, &tm) != nullptr : localtime_r(&secs, &tm) != nullptr;
}

}  // namespace

CRealTime::CRealTime(u16 year, u16 month, u16 day, u16 hour, u16 minute, u16 second, u16 milliseconds,
                     u16 microseconds, bool utc) {
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0. Fields out of range are carried over by the
  // conversion below, so 31 April becomes 1 May.
  tm.tm_year = int(year) - 1900;
  tm.tm_mon = int(month) - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // A negative value lets mktime work out whether daylight saving applies on that date.
  tm.tm_isdst = -1;
  std::time_t secs = utc ? timegm(&tm) : std::mktime(&tm);
  if (secs == std::time_t(-1)) {
    m_Time = 0;
    return;
  }
  // Unsigned arithmetic: a calendar time before 1601 wraps instead of
  // overflowing.
  m_Time = u64(i64(secs)) * kUnitsPerSecond + u64(milliseconds) * 10000u + u64(microseconds) * 10u + kUnixEpoch;
}

// st.wDayOfWeek is not used; the weekday follows from the date.
CRealTime::CRealTime(const _SYSTEMTIME& st, u16 microseconds, bool utc)
    : CRealTime(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds, microseconds, utc) {}

CRealTime CRealTime::GetTheCurrentTime() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // Nanoseconds are cut to whole microseconds, so the count is a multiple of 10: 123456789 ns adds
  // 1234560 units.
  return CRealTime(u64(ts.tv_sec) * kUnitsPerSecond + u64(ts.tv_nsec / 1000) * 10u + kUnixEpoch);
}

bool CRealTime::GetSystemTime(_SYSTEMTIME& out, u16* microseconds, bool utc) const {
  std::tm tm{};
  CalendarOf(m_Time, utc, tm);
  out.wYear = u16(tm.tm_year + 1900);
  out.wMonth = u16(tm.tm_mon + 1);
  out.wDayOfWeek = u16(tm.tm_wday);
  out.wDay = u16(tm.tm_mday);
  out.wHour = u16(tm.tm_hour);
  out.wMinute = u16(tm.tm_min);
  out.wSecond = u16(tm.tm_sec);
  // The fraction comes straight from the count, the same for UTC and local time. A remainder of
  // 1234567 units gives 123 ms, then 4567 / 10 = 456 microseconds, and the last 7 units are
  // dropped.
  out.wMilliseconds = u16((m_Time % kUnitsPerSecond) / 10000u);
  if (microseconds) *microseconds = u16((m_Time % 10000u) / 10u);
  return true;
}

int CRealTime::GetDaysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return -1;
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// Adds the lengths of the months before this one to the day: 1 March 2024 is 1 + 31 + 29 = 61.
int CRealTime::GetDayOfYear(bool utc) const {
  _SYSTEMTIME st;
  GetSystemTime(st, nullptr, utc);
  if (st.wDay < 1 || st.wDay > 31 || st.wMonth < 1 || st.wMonth > 12) return -1;
  int d = st.wDay;
  for (int m = 1; m < st.wMonth; ++m) d += GetDaysInMonth(st.wYear, m);
  return d;
}

int CRealTime::GetWeek(bool utc, int* weekYear) const {
  _SYSTEMTIME st;
  GetSystemTime(st, nullptr, utc);
  // Must use the same utc choice as the record above, since the UTC and local dates can differ.
  int doy = GetDayOfYear(utc);
  if (doy < 0) return -1;
  const int year = st.wYear;
  const int d0 = doy - 1;
  const int w = st.wDayOfWeek;
  const int length = IsLeap(year) ? 366 : 365;
  int week = -1;
  int wy = year;
  switch (m_WeekAlgo) {
    case 0:
      // Week 1 is days 1 to 7 whatever the weekday, so day 365 falls in week 53.
      week = d0 / 7 + 1;
      break;
    case 1: {
      // k is the number of days since the week began; adding 7 keeps the remainder from going
      // negative.
      int k = (w - m_FirstDayOfWeek + 7) % 7;
      // d0 - k + 7 is the day index on which the next week starts. If that is past the year's
      // length, the current week contains 1 January and counts as week 1 of the next year.
      // Otherwise week 1 is the possibly short week holding this year's 1 January, and one is
      // added once a week start has passed within the last d0 % 7 days.
      if (length >= d0 - k + 7) {
        week = d0 / 7 + 1 + (k < d0 % 7 ? 1 : 0);
      } else {
        week = 1;
        wy = year + 1;
      }
      break;
    }
    case 2: {
      // ISO 8601: weeks begin on Monday; week 1 holds the year's first
      // Thursday.
      int isoDay = (w + 6) % 7 + 1;  // Monday 1 .. Sunday 7
      week = (d0 + 1 - isoDay + 10) / 7;
      // A year has 53 ISO weeks when it starts on a Thursday, or on a Wednesday in a leap year.
      auto weeksIn = [](int y) {
        unsigned jan1 = std::chrono::weekday{std::chrono::sys_days{std::chrono::year{y} / std::chrono::January / 1}}.c_encoding();  // 0 = Sunday
        return (jan1 == 4 || (IsLeap(y) && jan1 == 3)) ? 53 : 52;
      };
      // Early January days before week 1 belong to the last week of the year before: Friday 1
      // January 2021 gives (1 - 5 + 10) / 7 = 0 and becomes week 53 of 2020.
      if (week < 1) {
        wy = year - 1;
        week = weeksIn(wy);
      } else if (week > weeksIn(year)) {
        // Monday 30 December 2024 gives (365 - 1 + 10) / 7 = 53, but 2024 has 52 weeks, so it is
        // week 1 of 2025.
        wy = year + 1;
        week = 1;
      }
      break;
    }
    default:
      return -1;
  }
  // Written on success only; with a result of -1 the caller's value stays as it was.
  if (weekYear) *weekYear = wy;
  return week;
}

// Conversions: A/a day name, B/b month name, N/n Dutch month name, Y/y year,
// O/o month, D/d day, H/h hour, M/m minute, S/s second, L milliseconds, l
// hundredths, C/c microseconds within the millisecond, W/w week, G/g week
// year, X day of year, x days in the month. Upper case letters are fixed
// two-digit (four for years) fields; lower case ones take the collected flags and width.
CStdString CRealTime::Format(const char* format, bool utc) const {
  _SYSTEMTIME st;
  u16 micro = 0;
  GetSystemTime(st, &micro, utc);
  auto name = [](const char* const* table, size_t n, unsigned index) { return table[index < n ? index : 0]; };
  return RunFormat(format, [&](char letter, const std::string& spec, std::string& out) {
    const unsigned dow = st.wDayOfWeek + 1u;
    switch (letter) {
      case 'A': Put(out, spec + "s", name(kDayOfWeek, 8, dow)); break;
      case 'a': Put(out, spec + "s", name(kShortDayOfWeek, 8, dow)); break;
      case 'B': Put(out, spec + "s", name(kMonth, 13, st.wMonth)); break;
      case 'b': Put(out, spec + "s", name(kShortMonth, 13, st.wMonth)); break;
      case 'N': Put(out, spec + "s", name(kMonthNL, 13, st.wMonth)); break;
      case 'n': Put(out, spec + "s", name(kShortMonthNL, 13, st.wMonth)); break;
      case 'Y': Put(out, "%04d", int(st.wYear)); break;
      case 'y': Put(out, "%02d", int(st.wYear % 100)); break;
      case 'O': Put(out, "%02d", int(st.wMonth)); break;
      case 'o': Put(out, spec + "d", int(st.wMonth)); break;
      case 'D': Put(out, "%02d", int(st.wDay)); break;
      case 'd': Put(out, spec + "d", int(st.wDay)); break;
      case 'H': Put(out, "%02d", int(st.wHour)); break;
      case 'h': Put(out, spec + "d", int(st.wHour)); break;
      case 'M': Put(out, "%02d", int(st.wMinute)); break;
      case 'm': Put(out, spec + "d", int(st.wMinute)); break;
      case 'S': Put(out, "%02d", int(st.wSecond)); break;
      case 's': Put(out, spec + "d", int(st.wSecond)); break;
      case 'L': Put(out, spec + "d", int(st.wMilliseconds)); break;
      // Rounds to the nearest hundredth but stops at 99, because 995 ms and up would give 100 and
      // need a carry into the seconds already printed.
      case 'l': Put(out, "%02d", std::min(99, (int(st.wMilliseconds) + 5) / 10)); break;
      case 'C': Put(out, "%03d", int(micro)); break;
      case 'c': Put(out, spec + "d", int(micro)); break;
      case 'W': Put(out, "%02d", GetWeek(utc, nullptr)); break;
      case 'w': Put(out, spec + "d", GetWeek(utc, nullptr)); break;
      case 'G':
      case 'g': {
        // The week's year can differ from Y around New Year. It stays 0 when GetWeek fails.
        int wy = 0;
        GetWeek(utc, &wy);
        if (letter == 'G') Put(out, "%04d", wy);
        else Put(out, "%02d", wy % 100);
        break;
      }
      case 'X': Put(out, spec + "d", GetDayOfYear(utc)); break;
      case 'x': Put(out, spec + "d", GetDaysInMonth(st.wYear, st.wMonth)); break;
      default: return false;
    }
    return true;
  });
}

// Conversions on the absolute value: N/n sign, D/d days, W/w weeks, T total
// hours, H/h hours in the day, M/m, S/s, L milliseconds, l hundredths, i
// tenths, C/c microseconds within the millisecond. d and w write nothing
// below one unit and a blank after the number otherwise.
CStdString CRealTimeSpan::Format(const char* format) const {
  const bool negative = m_Span < 0;
  // Negating in unsigned arithmetic also works for the smallest i64, which has no positive
  // counterpart.
  const u64 a = negative ? u64(0) - u64(m_Span) : u64(m_Span);
  const u64 secs = a / CRealTime::kUnitsPerSecond;
  const long days = long(secs / 86400);
  // Weeks are a second view of the same total, not a part taken out of days: 17 days print as W 2
  // and D 17.
  const long weeks = days / 7;
  const int ms = int((a % CRealTime::kUnitsPerSecond) / 10000u);
  const int micro = int((a % 10000u) / 10u);
  return RunFormat(format, [&](char letter, const std::string& spec, std::string& out) {
    switch (letter) {
      case 'N': out += negative ? "-" : "+"; break;
      case 'n': if (negative) out += "-"; break;
      case 'D': Put(out, spec + "ld", days); break;
      case 'd': if (days > 0) Put(out, spec + "ld ", days); break;
      case 'W': Put(out, spec + "ld", weeks); break;
      case 'w': if (weeks > 0) Put(out, spec + "ld ", weeks); break;
      // Total hours run on past a day: 90000 seconds give T 25 but H 01.
      case 'T': Put(out, "%02ld", long(secs / 3600)); break;
      case 'H': Put(out, "%02d", int(secs / 3600 % 24)); break;
      case 'h': Put(out, spec + "d", int(secs / 3600 % 24)); break;
      case 'M': Put(out, "%02d", int(secs / 60 % 60)); break;
      case 'm': Put(out, spec + "d", int(secs / 60 % 60)); break;
      case 'S': Put(out, "%02d", int(secs % 60)); break;
      case 's': Put(out, spec + "d", int(secs % 60)); break;
      case 'L': Put(out, spec + "d", ms); break;
      case 'l': Put(out, "%02d", ms / 10); break;
      case 'i': Put(out, "%01d", ms / 100); break;
      case 'C': Put(out, "%03d", micro); break;
      case 'c': Put(out, spec + "d", micro); break;
      default: return false;
    }
    return true;
  });
}

// Rows must stay in EFormat order, with the unknown format last. In each known row the frames per
// minute are 60 times the rate less the dropped numbers, and ten minutes lose them nine times:
// 18000 - 9 * 2 = 17982 for 29.97.
const _TimeCodeInfo gTimeCodeInfo[10] = {
    {"25", 25, 0, 1500, 15000, {25, 1}},
    {"29.97", 30, 2, 1798, 17982, {30000, 1001}},
    {"30", 30, 0, 1800, 18000, {30, 1}},
    {"50", 50, 0, 3000, 30000, {50, 1}},
    {"59.94", 60, 4, 3596, 35964, {60000, 1001}},
    {"60", 60, 0, 3600, 36000, {60, 1}},
    {"24", 24, 0, 1440, 14400, {24, 1}},
    {"23.976", 24, 2, 1438, 14382, {23976, 1000}},
    {"100", 100, 0, 6000, 60000, {100, 1}},
    {"Unknown", 0, 0, 0, 0, {0, 0}},
};

namespace {
// Formats above this must be turned away before any arithmetic, as the last row's zeros would end
// up as divisors.
constexpr u32 kLastKnownFormat = 8;
i64 FramesPerDay(const _TimeCodeInfo& info) { return 144 * i64(info.m_FramesPer10Minutes); }
}  // namespace

bool CTimeCode::SetFrame(i32 days, u8 hours, u8 minutes, u8 seconds, u8 frames) {
  if (m_Format > kLastKnownFormat || hours > 23 || minutes > 59 || seconds > 59) return false;
  const _TimeCodeInfo& info = gTimeCodeInfo[m_Format];
  const i64 fps = info.m_FramesPerSecond;
  if (frames >= fps) return false;
  i64 count = frames + seconds * fps + minutes * fps * 60 + hours * fps * 3600;
  // Drop-frame counting skips labels, not pictures, at each minute except every tenth. For 29.97,
  // 00:01:00;02 is label 1802; t is 1, so 2 come off and the frame is 1800.
  if (info.m_DroppedPerMinute) {
    i64 t = count / (fps * 60);
    count -= (t - t / 10) * info.m_DroppedPerMinute;
  }
  count += i64(days) * FramesPerDay(info);
  m_Frame = i32(count);  // wraps like the 32-bit count it is
  return true;
}

// Negative counts wrap back into a day: at 25 frames, -1 becomes 2159999. The outer remainder
// turns exact multiples of a day into 0. Counts from 0 up come back whole, even beyond a day, so
// GetAsDHMSF reduces the hours itself.
u32 CTimeCode::NormalizeFrameNumber(const CTimeCode& tc) {
  if (tc.m_Format > kLastKnownFormat) return 0;
  if (tc.m_Frame >= 0) return u32(tc.m_Frame);
  const i64 day = FramesPerDay(gTimeCodeInfo[tc.m_Format]);
  return u32((day - (-i64(tc.m_Frame)) % day) % day);
}

bool CTimeCode::GetAsDHMSF(i32& days, u8& hours, u8& minutes, u8& seconds, u8& frames) const {
  days = 0;
  hours = minutes = seconds = frames = 0;
  if (m_Format > kLastKnownFormat) return true;
  const _TimeCodeInfo& info = gTimeCodeInfo[m_Format];
  const u64 fps = info.m_FramesPerSecond;
  u64 n = NormalizeFrameNumber(*this);
  // Undoes the subtraction in SetFrame by putting the skipped labels back. The first minute of
  // each ten drops none and so is d frames longer, hence rest - d: frame 1800 at 29.97 gives 1798
  // / 1798 = 1 minute, and 2 are added for 00:01:00;02. A rest below d is handled apart because
  // the unsigned difference would wrap.
  if (const u64 d = info.m_DroppedPerMinute) {
    const u64 big = n / info.m_FramesPer10Minutes;
    const u64 rest = n % info.m_FramesPer10Minutes;
    n += rest >= d ? d * (9 * big + (rest - d) / info.m_FramesPerMinute) : d * 9 * big;
  }
  frames = u8(n % fps);
  seconds = u8(n / fps % 60);
  minutes = u8(n / (fps * 60) % 60);
  hours = u8(n / (fps * 3600) % 24);
  const i64 day = FramesPerDay(info);
  // Division truncates towards zero, so a negative count that is not a whole number of days needs
  // one less. Frame -1 is then day -1 at the last label of the day, which SetFrame turns back into
  // -1.
  i64 q = m_Frame / day;
  if (m_Frame % day != 0 && m_Frame < 0) --q;
  days = i32(q);
  return true;
}

// The day is left out, so counts exactly one day apart give the same text.
CStdString CTimeCode::GetAsString() const {
  i32 days;
  u8 h, m, s, f;
  GetAsDHMSF(days, h, m, s, f);
  CStdString r;
  r.Format("%02d:%02d:%02d%c%02d", h, m, s, IsDropFrame(m_Format) ? ';' : ':', f);
  return r;
}

bool CTimeCode::IsDropFrame(EFormat format) {
  return format <= eFormatUnknown && gTimeCodeInfo[format].m_DroppedPerMinute != 0;
}

// The first matching row wins, so table order decides when matchDrop is false: 30 gives 29.97 and
// 60 gives 59.94, while 24 gives plain 24.
CTimeCode::EFormat CTimeCode::DetermineFormat(u32 framesPerSecond, bool dropFrame, bool matchDrop) {
  for (u32 f = 0; f <= kLastKnownFormat; ++f) {
    const _TimeCodeInfo& info = gTimeCodeInfo[f];
    if (info.m_FramesPerSecond != framesPerSecond) continue;
    if (matchDrop && (info.m_DroppedPerMinute != 0) != dropFrame) continue;
    return EFormat(f);
  }
  return eFormatUnknown;
}

// An unknown format gives a zero denominator, so test it before dividing.
CTimeCode::SRate CTimeCode::GetFrameRate(EFormat format) {
  return format <= eFormatUnknown ? gTimeCodeInfo[format].m_Rate : SRate{0, 0};
}

CStdString CTimeCode::GetFormatText(EFormat format) {
  return gTimeCodeInfo[format <= eFormatUnknown ? format : eFormatUnknown].m_Name;
}
