// Real time, time span and timecode classes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "core/classes/classes.h"

namespace {

CRealTime Utc(u16 y, u16 mo, u16 d, u16 h = 0, u16 mi = 0, u16 s = 0, u16 ms = 0, u16 us = 0) {
  return CRealTime(y, mo, d, h, mi, s, ms, us, true);
}

TEST(ClassesRealTime, CountsFrom1601AndConvertsBack) {
  // The count is in steps of 100 nanoseconds since 1601, so 1970 is already at 116444736000000000.
  // In the sum below, 1173085445 is the Unix time in seconds, 7 ms add 70000 and 12 microseconds
  // add 120.
  EXPECT_EQ(Utc(1970, 1, 1).GetTime(), 116444736000000000ull);
  const CRealTime t = Utc(2007, 3, 5, 9, 4, 5, 7, 12);
  EXPECT_EQ(t.GetTime(), 116444736000000000ull + 1173085445ull * 10000000ull + 70000 + 120);
  _SYSTEMTIME st;
  u16 us = 0;
  ASSERT_TRUE(t.GetSystemTime(st, &us, true));
  EXPECT_EQ(st.wYear, 2007);
  EXPECT_EQ(st.wMonth, 3);
  EXPECT_EQ(st.wDayOfWeek, 1);  // a Monday
  EXPECT_EQ(st.wDay, 5);
  EXPECT_EQ(st.wHour, 9);
  EXPECT_EQ(st.wMinute, 4);
  EXPECT_EQ(st.wSecond, 5);
  EXPECT_EQ(st.wMilliseconds, 7);
  EXPECT_EQ(us, 12);
  EXPECT_EQ(CRealTime(st, 12, true).GetTime(), t.GetTime());

  // Past 2038 with the 64-bit system time.
  EXPECT_EQ(Utc(2040, 1, 1).GetTime(), 116444736000000000ull + 2208988800ull * 10000000ull);

  const u64 now = CRealTime::GetTheCurrentTime().GetTime();
  EXPECT_GT(now, Utc(2020, 1, 1).GetTime());
}

TEST(ClassesRealTime, LocalTimeFollowsTheZoneAndItsSummerTime) {
  const char* old = std::getenv("TZ");
  // Copied, because setenv may overwrite the text that getenv returned.
  std::string saved = old ? old : "";
  // The zone is one hour ahead of UTC, two in summer time, so noon on 1 July is 10:00 UTC and noon
  // on 1 January is 11:00.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  const u64 hour = 3600ull * 10000000ull;
  EXPECT_EQ(CRealTime(2007, 7, 1, 12, 0, 0, 0, 0, false).GetTime(), Utc(2007, 7, 1, 12).GetTime() - 2 * hour);
  EXPECT_EQ(CRealTime(2007, 1, 1, 12, 0, 0, 0, 0, false).GetTime(), Utc(2007, 1, 1, 12).GetTime() - hour);
  _SYSTEMTIME st;
  Utc(2007, 7, 1, 23, 30).GetSystemTime(st, nullptr, false);
  EXPECT_EQ(st.wDay, 2);
  EXPECT_EQ(st.wHour, 1);
  // A TZ that was not set must be removed again, as an empty one is not the same as none.
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

TEST(ClassesRealTime, CalendarHelpers) {
  // 1900 is divisible by 100 but not by 400, so it is no leap year; 2000 is one. A month outside 1
  // to 12 gives -1.
  EXPECT_EQ(CRealTime::GetDaysInMonth(1900, 2), 28);
  EXPECT_EQ(CRealTime::GetDaysInMonth(2000, 2), 29);
  EXPECT_EQ(CRealTime::GetDaysInMonth(2001, 4), 30);
  EXPECT_EQ(CRealTime::GetDaysInMonth(2001, 13), -1);
  EXPECT_EQ(CRealTime::GetDaysInMonth(2001, 0), -1);
  EXPECT_EQ(Utc(2008, 12, 31).GetDayOfYear(true), 366);
  EXPECT_EQ(Utc(2007, 3, 1).GetDayOfYear(true), 60);
}

TEST(ClassesRealTime, WeekNumbersByAlgorithm) {
  // Algorithm 0 counts sevens from 1 January: day 7 is in week 1, day 8 in week 2. Algorithm 1
  // starts weeks on Monday and calls the one with 1 January week 1, so 31 December 2008 falls in
  // week 1 of 2009. Algorithm 2 follows the ISO 8601 rule, where week 1 holds the first Thursday:
  // 3 January 2010 is still in week 53 of 2009. An unknown algorithm gives -1 and leaves the year
  // alone, shown by the -99.
  struct Case {
    int algo;
    u16 y, m, d;
    int week, weekYear;
  } cases[] = {
      {2, 2008, 12, 29, 1, 2009},  {2, 2010, 1, 3, 53, 2009},  {2, 2010, 1, 4, 1, 2010},
      {2, 2009, 12, 31, 53, 2009}, {2, 2007, 3, 5, 10, 2007},  {2, 2005, 1, 1, 53, 2004},
      {0, 2008, 1, 7, 1, 2008},    {0, 2008, 1, 8, 2, 2008},    {0, 2008, 12, 31, 53, 2008},
      {1, 2008, 1, 1, 1, 2008},    {1, 2008, 1, 6, 1, 2008},   {1, 2008, 1, 7, 2, 2008},
      {1, 2008, 12, 31, 1, 2009},
      {7, 2008, 1, 1, -1, -99},
  };
  // m_WeekAlgo is shared by the whole class, so it is put back for the tests that follow.
  const int savedAlgo = CRealTime::m_WeekAlgo;
  for (const Case& c : cases) {
    CRealTime::m_WeekAlgo = c.algo;
    int wy = -99;
    EXPECT_EQ(Utc(c.y, c.m, c.d, 12).GetWeek(true, &wy), c.week) << c.algo << " " << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(wy, c.weekYear) << c.algo << " " << c.y << "-" << c.m << "-" << c.d;
  }
  CRealTime::m_WeekAlgo = savedAlgo;
}

TEST(ClassesRealTime, FormatConversions) {
  const CRealTime t = Utc(2007, 3, 5, 9, 4, 5, 7, 12);
  // A number after % sets the width, with 0 for zero padding and - for left alignment. Letter case
  // matters: %H gives "09", %h "9". %X is the day of the year, 31 + 28 + 5 = 64, and %x the length
  // of the month. Unknown conversions are copied with their width, and a lone % at the end is
  // dropped.
  struct Case {
    const char* format;
    const char* text;
  } cases[] = {
      {"%d-%o-%Y %h:%M:%S.%03L.%C", "5-3-2007 9:04:05.007.012"},
      {"%A %a %B %b %N %n", "Monday Mon March Mar maart maa"},
      {"%-10A|%3o|%y|%O|%D|%H|%m|%s", "Monday    |  3|07|03|05|09|4|5"},
      {"%W %w %G %g %X %x", "10 10 2007 07 64 31"},
      {"%l %c %L", "01 12 7"},
      {"100%% %q %5q", "100% %q %5q"},
      {"ends with %", "ends with "},
  };
  for (const Case& c : cases) EXPECT_EQ(t.Format(c.format, true), c.text) << c.format;

  // Hundredths round to the nearest but stop at 99: 999 ms would round to 100, which two digits
  // can't hold. 14 ms gives 01, and so does 7 ms above.
  EXPECT_EQ(Utc(2007, 3, 5, 9, 4, 5, 999).Format("%l", true), "99");
  EXPECT_EQ(Utc(2007, 3, 5, 9, 4, 5, 994).Format("%l", true), "99");
  EXPECT_EQ(Utc(2007, 3, 5, 9, 4, 5, 14).Format("%l", true), "01");

  // Output stops once 241 characters are out; the conversion under way is
  // written whole.
  EXPECT_EQ(t.Format(std::string(300, 'x').c_str(), true).size(), 241u);
  // %A begins at 240 characters, under the limit, so its six letters are written out to 246 and
  // the ! is left off.
  EXPECT_EQ(t.Format((std::string(240, 'x') + "%A!").c_str(), true), std::string(240, 'x') + "Monday");
}

TEST(ClassesRealTimeSpan, FormatConversions) {
  const i64 ms = 10000, sec = 1000 * ms, hour = 3600 * sec, day = 24 * hour;
  // Here %d and %w write their number with a space after it, or nothing when it is zero; %n writes
  // a sign for negative spans alone, %N for positive ones too. %T and %D are totals, 50 hours and
  // 2 days for the same span. %l cuts off rather than rounds: 7 ms gives 00.
  struct Case {
    i64 span;
    const char* format;
    const char* text;
  } cases[] = {
      {5 * hour + 30 * 60 * sec, "%d%H:%M", "05:30"},
      {2 * day + 5 * hour + 30 * 60 * sec, "%d%H:%M", "2 05:30"},
      {-(sec + 250 * ms), "%n%h:%M:%S.%03L.%C", "-0:00:01.250.000"},
      {sec, "%N%n%s", "+1"},
      {-sec, "%N", "-"},
      {50 * hour + 7 * ms + 30, "%T %D %w%W %l %i %c", "50 2 0 00 0 3"},
      {15 * day, "%w%3D", "2  15"},
      {0, "%q%%", "%q%"},
  };
  for (const Case& c : cases) EXPECT_EQ(CRealTimeSpan(c.span).Format(c.format), c.text) << c.format;
}

TEST(ClassesTimeCode, FormatTable) {
  struct Row {
    const char* name;
    u32 fps, dropped, perMinute, per10, num, den;
  } rows[10] = {
      {"25", 25, 0, 1500, 15000, 25, 1},           {"29.97", 30, 2, 1798, 17982, 30000, 1001},
      {"30", 30, 0, 1800, 18000, 30, 1},           {"50", 50, 0, 3000, 30000, 50, 1},
      {"59.94", 60, 4, 3596, 35964, 60000, 1001},  {"60", 60, 0, 3600, 36000, 60, 1},
      {"24", 24, 0, 1440, 14400, 24, 1},           {"23.976", 24, 2, 1438, 14382, 23976, 1000},
      {"100", 100, 0, 6000, 60000, 100, 1},        {"Unknown", 0, 0, 0, 0, 0, 0},
  };
  for (u32 f = 0; f < 10; ++f) {
    const auto format = CTimeCode::EFormat(f);
    const Row& r = rows[f];
    EXPECT_EQ(CTimeCode::GetFormatText(format), r.name);
    EXPECT_EQ(gTimeCodeInfo[f].m_FramesPerSecond, r.fps);
    EXPECT_EQ(gTimeCodeInfo[f].m_FramesPerMinute, r.perMinute);
    EXPECT_EQ(gTimeCodeInfo[f].m_FramesPer10Minutes, r.per10);
    EXPECT_EQ(CTimeCode::IsDropFrame(format), r.dropped != 0) << f;
    EXPECT_EQ(CTimeCode::GetFrameRate(format).m_Numerator, r.num);
    EXPECT_EQ(CTimeCode::GetFrameRate(format).m_Denominator, r.den);
    if (f == 9) continue;
    // Dropped frame numbers: the per-minute and per-10-minute counts follow.
    EXPECT_EQ(r.perMinute, 60 * r.fps - r.dropped);
    // Nine drops and not ten, because each tenth minute keeps its numbers: for 29.97, 600 * 30 - 9
    // * 2 = 17982.
    EXPECT_EQ(r.per10, 600 * r.fps - 9 * r.dropped);
  }
  EXPECT_EQ(CTimeCode::GetFormatText(CTimeCode::EFormat(12)), "Unknown");
  EXPECT_FALSE(CTimeCode::IsDropFrame(CTimeCode::EFormat(12)));
  EXPECT_EQ(CTimeCode::GetFrameRate(CTimeCode::EFormat(12)).m_Numerator, 0u);
}

TEST(ClassesTimeCode, EveryFrameNumberRoundTripsThroughItsFields) {
  for (u32 f = 0; f <= 8; ++f) {
    const auto format = CTimeCode::EFormat(f);
    // A day is 144 blocks of ten minutes; at 25 frames that is 144 * 15000 = 2160000.
    const i32 day = 144 * i32(gTimeCodeInfo[f].m_FramesPer10Minutes);
    // The first 20 minutes whole, then the day in steps, and the last frames
    // before midnight.
    auto check = [&](i32 n) {
      CTimeCode tc(format, n);
      i32 days;
      u8 h, m, s, fr;
      ASSERT_TRUE(tc.GetAsDHMSF(days, h, m, s, fr));
      CTimeCode back(format, 0);
      ASSERT_TRUE(back.SetFrame(days, h, m, s, fr)) << f << " " << n;
      ASSERT_EQ(back.GetFrame(), n) << "format " << f << " frame " << n;
    };
    for (i32 n = 0; n < 2 * i32(gTimeCodeInfo[f].m_FramesPer10Minutes); ++n) check(n);
    for (i32 n = 0; n < day; n += 997) check(n);
    for (i32 n = day - 200; n < day + 200; ++n) check(n);
    for (i32 n = -200; n < 0; ++n) check(n);
  }
}

TEST(ClassesTimeCode, DropFrameAndDayEdges) {
  CTimeCode tc(CTimeCode::eFormat2997, 0);
  ASSERT_TRUE(tc.SetFrame(0, 0, 1, 0, 2));
  // Minute 1 drops numbers 00 and 01, so 00:01:00;02 directly follows 00:00:59;29, frame 1799.
  // Minute 10 drops none and begins at ;00.
  EXPECT_EQ(tc.GetFrame(), 1800);
  EXPECT_EQ(tc.GetAsString(), "00:01:00;02");
  EXPECT_EQ(CTimeCode(CTimeCode::eFormat2997, 17982).GetAsString(), "00:10:00;00");
  EXPECT_EQ(CTimeCode(CTimeCode::eFormat2997, 1799).GetAsString(), "00:00:59;29");
  EXPECT_EQ(CTimeCode(CTimeCode::eFormat25, 90061).GetAsString(), "01:00:02:11");

  CTimeCode pal(CTimeCode::eFormat25, 0);
  ASSERT_TRUE(pal.SetFrame(1, 0, 0, 0, 0));
  EXPECT_EQ(pal.GetFrame(), 2160000);
  EXPECT_FALSE(pal.SetFrame(0, 0, 0, 0, 25));
  EXPECT_FALSE(pal.SetFrame(0, 24, 0, 0, 0));
  EXPECT_FALSE(pal.SetFrame(0, 0, 60, 0, 0));
  EXPECT_FALSE(pal.SetFrame(0, 0, 0, 60, 0));
  EXPECT_EQ(pal.GetFrame(), 2160000);

  CTimeCode before(CTimeCode::eFormat25, -1);
  i32 days;
  u8 h, m, s, f;
  before.GetAsDHMSF(days, h, m, s, f);
  EXPECT_EQ(days, -1);
  EXPECT_EQ(before.GetAsString(), "23:59:59:24");
  // Normalizing wraps into one day, 0 to 2159999; exactly minus one day must give 0 and not
  // 2160000.
  EXPECT_EQ(CTimeCode::NormalizeFrameNumber(before), 2159999u);
  EXPECT_EQ(CTimeCode::NormalizeFrameNumber(CTimeCode(CTimeCode::eFormat25, -2160000)), 0u);

  // This format has 0 frames per second, so nothing may be divided by it: SetFrame fails, while
  // GetAsDHMSF succeeds with zeroed fields.
  CTimeCode unknown(CTimeCode::eFormatUnknown, 1234);
  EXPECT_FALSE(unknown.SetFrame(0, 0, 0, 0, 0));
  EXPECT_EQ(CTimeCode::NormalizeFrameNumber(unknown), 0u);
  EXPECT_TRUE(unknown.GetAsDHMSF(days, h, m, s, f));
  EXPECT_EQ(days + h + m + s + f, 0);
}

TEST(ClassesTimeCode, DetermineFormat) {
  // The rate given is the rounded one, so drop picks 29.97 over 30 and 23.976 over 24. A rate
  // without such a partner, 25 with drop, or one outside the table, 48, is unknown.
  struct Case {
    u32 fps;
    bool drop, match;
    CTimeCode::EFormat format;
  } cases[] = {
      {30, true, true, CTimeCode::eFormat2997}, {30, false, true, CTimeCode::eFormat30},
      {30, true, false, CTimeCode::eFormat2997}, {24, true, true, CTimeCode::eFormat23976},
      {24, false, false, CTimeCode::eFormat24}, {25, true, true, CTimeCode::eFormatUnknown},
      {48, false, false, CTimeCode::eFormatUnknown}, {48, true, true, CTimeCode::eFormatUnknown},
  };
  for (const Case& c : cases) EXPECT_EQ(CTimeCode::DetermineFormat(c.fps, c.drop, c.match), c.format) << c.fps;
}

TEST(ClassesCrc, CheckValues) {
  const unsigned char digits[] = "123456789";
  struct Case {
    unsigned width;
    u32 poly, init;
    bool reflected;
    u32 xorOut, check;
  } cases[] = {
      {8, 0x1D, 0xFF, true, 0, 0x97},
      {8, 0x1D, 0xFF, false, 0, 0xB4},
      {16, 0x1021, 0xFFFF, false, 0, 0x29B1},
      {32, 0x04C11DB7, 0xFFFFFFFF, true, 0xFFFFFFFF, 0xCBF43926},
      {32, 0x04C11DB7, 0xFFFFFFFF, false, 0xFFFFFFFF, 0xFC891918},  // the unreflected 32-bit check
      {16, 0x8005, 0, true, 0, 0xBB3D},
  };
  for (const Case& c : cases) {
    CCrc whole(c.width, c.poly, c.init, c.reflected, c.xorOut);
    EXPECT_EQ(whole.UpdateCrc(digits, 9), c.check) << c.width << " " << std::hex << c.poly;
    // Feeding the data in pieces must match one call, so the final XOR may go into the returned
    // value but not into the running one. The empty piece must change nothing.
    CCrc parts(c.width, c.poly, c.init, c.reflected, c.xorOut);
    parts.UpdateCrc(digits, 3);
    parts.UpdateCrc(digits + 3, 0);
    EXPECT_EQ(parts.UpdateCrc(digits + 3, 6), c.check);
  }
}

TEST(ClassesCrc, TablesAreSharedPerParameters) {
  // The list is shared by the whole class, so the test compares with the size at its start.
  const size_t before = CCrc::m_LookUpTableList.size();
  CCrc a(24, 0x864CFB, 0xB704CE, false, 0);
  // The start value is not part of a table, so b reuses the one built for a; reflection is, so c
  // adds another.
  CCrc b(24, 0x864CFB, 0, false, 0);
  EXPECT_EQ(CCrc::m_LookUpTableList.size(), before + 1);
  CCrc c(24, 0x864CFB, 0, true, 0);
  EXPECT_EQ(CCrc::m_LookUpTableList.size(), before + 2);
  EXPECT_EQ(CCrc::BuildTable(24, 0x864CFB, false), CCrc::BuildTable(24, 0x864CFB, false));
  const unsigned char digits[] = "123456789";
  EXPECT_EQ(a.UpdateCrc(digits, 9), 0x21CF02u);  // the 24-bit check value of this polynomial
}

TEST(ClassesCrc, Reflect) {
  EXPECT_EQ(CCrc::Reflect(0x1, 8), 0x80u);
  // The low 8 bits swap ends: 00011101 becomes 10111000.
  EXPECT_EQ(CCrc::Reflect(0x1D, 8), 0xB8u);
  EXPECT_EQ(CCrc::Reflect(0x1234, 0), 0x1234u);
  EXPECT_EQ(CCrc::Reflect(0xAB01, 8), 0xAB80u);  // higher bits stay
  EXPECT_EQ(CCrc::Reflect(0x04C11DB7, 32), 0xEDB88320u);
}

}  // namespace
