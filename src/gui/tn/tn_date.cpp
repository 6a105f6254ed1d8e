// The date kind: the day number shown as the short date and day name, typed
// dates completed from today, and steps by day, week, month or year.
#include <cstring>

#include "core/async/async.h"
#include "core/date/date.h"
#include "core/num/num.h"
#include "core/res/res.h"
#include "core/search/search.h"
#include "core/str/str.h"
#include "gui/tn/tn_internal.h"
#include "gui/wind/wind.h"

namespace {

// Bytes from 0xC0 up count as letters, so accented 8-bit day names pass too.
bool Letter(u8 c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0xC0; }

bool Matches(const char* pattern, const u8* text) {
  Str255 copy;
  STR_COPY(copy, text);
  return STR_HAS_VALID_FORMAT(PStr(pattern), copy, 0) != 0;
}

// The patterns of the day-first and month-first orders: with a four-digit
// year, a two-digit year, no year.
struct Patterns {
  const char* full;
  const char* shortYear;
  const char* noYear;
};
constexpr Patterns kMonthFirst{"%v#1-12%s%v#1-31%s%n#4-4", "%v#1-12%s%v#1-31%s%n#2-2", "%v#1-12%s%v#1-31%s"};
constexpr Patterns kDayFirst{"%v#1-31%s%v#1-12%s%n#4-4", "%v#1-31%s%v#1-12%s%n#2-2", "%v#1-31%s%v#1-12%s"};
constexpr const char* kOthers[] = {"%n#4-4%s%v#1-12%s%v#1-31", "%v#1-12%s%n#4-4%s%v#1-31",
                                   "%v#1-31%s%n#4-4%s%v#1-12", "%n#4-4%s%v#1-31%s%v#1-12"};

void YearText(PSTRING out) {
  out[0] = 0;
  STR_ADD_NUM(out, DT_GETCURRENTYEAR());
}

bool IsSeparator(u8 c) { return c == '-' || c == u8(DT_GETDATESEP()); }

// Reads the typed date by the regional order, completing a missing or
// two-digit year from today; 0 when nothing matches or the date is not valid.
u32 ReadDate(PSTRING s, DT_DATE* d) {
  const i8 order = DT_GET_SHORTDATE_FORMAT();
  if (order == 0 || order == 1) {
    const Patterns& p = order == 0 ? kMonthFirst : kDayFirst;
    if (Matches(p.full, s)) return DT_STRING_TO_DATE(s, d);
    // The two typed digits replace the last two of the current year, so the century is today's:
    // with 2024, "3/14/99" becomes "3/14/2099".
    if (Matches(p.shortYear, s) && s[0] >= 2) {
      const u8 typed[2] = {s[s[0] - 1], s[s[0]]};
      s[0] = u8(s[0] - 2);
      Str255 year;
      YearText(year);
      if (year[0] >= 2) {
        year[year[0] - 1] = typed[0];
        year[year[0]] = typed[1];
      }
      STR_ADD(s, year);
      return DT_STRING_TO_DATE(s, d);
    }
    // The year-less patterns end in a separator, so "3/14" first becomes "3/14/", and the year can
    // then be appended directly. The empty test comes first because `s[s[0]]` would otherwise read
    // the length byte.
    if (!s[0] || !IsSeparator(s[s[0]])) {
      const u8 sep[2] = {1, u8(DT_GETDATESEP())};
      STR_ADD(s, sep);
    }
    if (Matches(p.noYear, s)) {
      Str255 year;
      YearText(year);
      STR_ADD(s, year);
      return DT_STRING_TO_DATE(s, d);
    }
    return 0;
  }
  // These four orders need a four-digit year; nothing is completed from today.
  if (order >= 2 && order <= 5 && Matches(kOthers[order - 2], s)) return DT_STRING_TO_DATE(s, d);
  return 0;
}

// The day number a step of the step code moves to, one step up or down.
i32 StepDays(const N_TextField* f, bool up) {
  const i32 code = i32(f->step);
  DT_DATE d{};
  d.gdn = f->dayNumber;
  DT_GDN_TO_DATE(&d);
  if (code == 2) {
    DT_DATE t = d;
    if (up) {
      if (++t.month > 12) t.month = 1, ++t.year;
    } else {
      if (--t.month < 1) t.month = 12, --t.year;
    }
    const i16 len = DT_MONTHLEN(i16(t.month), t.year);
    // A shorter month clamps the day: January 31 up gives February 28 in a common year, a distance
    // of 28.
    if (t.day > len) t.day = len;
    DT_DATE_TO_GDN(&t);
    return t.gdn > d.gdn ? t.gdn - d.gdn : d.gdn - t.gdn;
  }
  if (code == 365) {
    const bool feb29 = d.month == 2 && d.day == 29;
    const bool early = d.month <= 2;
    // True when the year stepped over contains a February 29. January 10, 2025 down crosses
    // February 29, 2024, so 366 days reach January 10, 2024. From February 29 itself, up takes 365
    // and down 366, both landing on February 28.
    bool leapSpan;
    if (up) leapSpan = (!early && DT_IS_LEAP_YEAR(d.year + 1)) || (early && !feb29 && DT_IS_LEAP_YEAR(d.year));
    else leapSpan = (!early && DT_IS_LEAP_YEAR(d.year)) || (early && DT_IS_LEAP_YEAR(d.year - 1)) || feb29;
    return leapSpan ? 366 : 365;
  }
  return code;
}

}  // namespace

namespace tn {

void DateToText(N_TextField* f) {
  Str255 s;
  s[0] = 0;
  // Day number 0 stands for no date and shows as empty text.
  if (f->dayNumber) {
    DT_DATE d{};
    d.gdn = f->dayNumber;
    DT_GDN_TO_DATE(&d);
    DT_DATE_TO_STRING(&d, 0, s);
    Str255 day;
    DT_GETDAYNAME(d.dow, day, 1);
    STR_ADD(s, PStr(" "));
    STR_ADD(s, day);
  }
  N_TN_SETTEXT(f, s);
}

void TextToDate(N_TextField* f) {
  Str255 s;
  ReadText(f, s);
  while (s[0] && s[s[0]] == ' ') --s[0];
  if (!s[0]) {
    f->dayNumber = 0;
    return;
  }
  // Drops the day name DateToText appends, since the date patterns have no place for it: three
  // letters, or two after a space.
  if (s[0] >= 3 && Letter(s[s[0]]) && Letter(s[s[0] - 1]) && Letter(s[s[0] - 2])) s[0] = u8(s[0] - 3);
  else if (s[0] >= 3 && s[s[0] - 2] == ' ' && Letter(s[s[0]]) && Letter(s[s[0] - 1])) s[0] = u8(s[0] - 2);
  while (s[0] && s[s[0]] == ' ') --s[0];
  DT_DATE d{};
  if (!ReadDate(s, &d) || !d.valid) {
    ZK_WIND_BEEP();
    return;
  }
  if (d.gdn < f->minimum || d.gdn > f->maximum) {
    N_TN_SETTEXT(f, GETRESSTR(2051, 72));
    return;
  }
  // Reports only when the stored day really moved, so committing unchanged text stays silent.
  const i32 before = f->dayNumber;
  N_TN_SETVALGDN(f, d.gdn);
  if (f->dayNumber != before) ReportChange(f, 1);
}

// A step that would pass a limit lands on it: day 995, step 7, maximum 1000 gives 1000. The answer
// is 0 once no room is left in that direction.
u32 StepDate(N_TextField* f, bool up) {
  const i32 days = StepDays(f, up);
  const f64 day = f->dayNumber;
  if (up) {
    if (day + days <= f->maximum) N_TN_SETVALGDN(f, i32(day + days));
    else if (day < f->maximum) N_TN_SETVALGDN(f, i32(f->maximum));
  } else {
    if (day - days >= f->minimum) N_TN_SETVALGDN(f, i32(day - days));
    else if (day > f->minimum) N_TN_SETVALGDN(f, i32(f->minimum));
  }
  ReportChange(f, 1);
  return (up ? f->dayNumber < f->maximum : f->dayNumber > f->minimum) ? 1 : 0;
}

}  // namespace tn
