/*
 * Tests the calendar and time-text routines: day numbers, ISO weeks, weekly slots, regional
 * settings, and texts written from dates or read back into them. The Date fixture pins the
 * process-wide state that the tests depend on (gDATE, the SMPTE timebase and LC_ALL). Slot,
 * ListTexts and Now build on it with a slot record, a generated string list and a faked clock.
 * Expected values come from tables or from a separate calculation with std::chrono. Strings cross
 * the interface with a length byte in front, so P makes one from a C++ string and Text turns a
 * result back. A derived fixture runs Date's SetUp before its own steps and Date's TearDown after
 * them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/date/date.h"
#include "core/res/res.h"
#include "platform/clock/clock.h"
#include "platform/resources/resources.h"
#include "support/tempdir.h"

namespace {

namespace chr = std::chrono;

// The length is taken from p[0], not from a terminating zero, so bytes left over from an earlier,
// longer result do not show up in the comparison.
std::string Text(const u8* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

struct P {
  u8 buf[256];
  explicit P(const std::string& s) {
    // A digit as filler makes an overrun visible: a parser that ignored the length byte would read
    // the year of "5.3.7" as 77 or more instead of 7.
    std::memset(buf, '7', sizeof buf);  // bytes past the text are not part of it
    // One length byte can count to 255 at most, and 1 + 255 fills buf exactly, so a longer string
    // is cut here and the copy below cannot run over the end.
    buf[0] = u8(std::min<size_t>(s.size(), 255));
    std::memcpy(buf + 1, s.data(), buf[0]);
  }
  operator const u8*() const { return buf; }
};

// Settings and the default timebase are restored after every test.
class Date : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before _DTU_INIT and before a test body can change the settings, so TearDown puts back
    // what was there before the test.
    saved_ = gDATE;
    SMPTE_SET_FORMAT(SMPTE_TB_25);
    const char* lc = std::getenv("LC_ALL");
    hadLc_ = lc != nullptr;
    // Copied at once, because the setenv below may invalidate the pointer that getenv returned.
    if (lc) savedLc_ = lc;
    setenv("LC_ALL", "C", 1);
    // Runs after LC_ALL is set, so the names and the date format that the tests expect are those
    // of the C locale.
    _DTU_INIT();
  }
  void TearDown() override {
    gDATE = saved_;
    SMPTE_SET_FORMAT(SMPTE_TB_25);
    // A variable that was unset is removed again instead of being set to an empty string, which
    // other code could tell apart.
    if (hadLc_)
      setenv("LC_ALL", savedLc_.c_str(), 1);
    else
      unsetenv("LC_ALL");
  }

 private:
  DT_SETTINGS saved_;
  bool hadLc_ = false;
  std::string savedLc_;
};

// Distance between the two day counts: day 0 here is 1582-10-15, while std::chrono::sys_days
// counts from 1970-01-01. Subtracting it turns a gdn into a sys_days count.
constexpr i32 kGdnUnixEpoch = 141427;  // 1970-01-01

DT_DATE Ymd(u16 y, u16 m, i16 d) {
  DT_DATE r{};
  r.year = y, r.month = m, r.day = d;
  // Fills in gdn from the three fields. The returned day of the week is dropped, so callers that
  // need it use DT_DOW or the call itself.
  DT_DATE_TO_GDN(&r);
  return r;
}

DT_DATE FromGdn(i32 gdn) {
  DT_DATE r{};
  r.gdn = gdn;
  DT_GDN_TO_DATE(&r);
  return r;
}

// ---------------------------------------------------------------------------
// Day numbers

// Every day of the years a DT_DATE holds (1..65535), both ways, against the
// standard library's calendar. Beyond its year range the Gregorian 400-year
// cycle (146097 days) carries the comparison.
TEST_F(Date, DayNumbersAgreeWithStdChronoOverEveryYear) {
  // The range spans about 23.9 million days. The loop gives up after five failures, so one broken
  // rule does not flood the log.
  const i32 first = Ymd(1, 1, 1).gdn, last = Ymd(65535, 12, 31).gdn;
  EXPECT_EQ(first, -577735);
  u32 failures = 0;
  for (i32 gdn = first; gdn <= last && failures < 5; ++gdn) {
    // Years taken off for chrono are collected here and added back in the comparison. The 11000000
    // day limit is about year 32087, below chrono's last year 32767. A cycle of 146097 days is
    // exactly 20871 weeks, so removing one leaves the weekday as it was.
    i64 shift = 0;
    i64 days = i64(gdn) - kGdnUnixEpoch;
    while (days > 11000000) days -= 146097, shift += 400;  // keep chrono within its years
    const chr::year_month_day want{chr::sys_days{chr::days{days}}};
    const chr::weekday wd{chr::sys_days{chr::days{days}}};
    const DT_DATE d = FromGdn(gdn);
    // c_encoding counts from 0 for Sunday, while dow runs from 1 for Sunday to 7 for Saturday,
    // hence the + 1.
    const bool same = d.valid == 1 && i64(d.year) == i64(int(want.year())) + shift &&
                      d.month == unsigned(want.month()) && d.day == i16(unsigned(want.day())) &&
                      d.dow == wd.c_encoding() + 1;
    if (!same) {
      ADD_FAILURE() << "day " << gdn << " gives " << d.year << "-" << d.month << "-" << d.day << " dow " << int(d.dow);
      ++failures;
      // With a wrong date there is nothing useful to convert back, so the reverse check is skipped
      // for this day.
      continue;
    }
    DT_DATE back{};
    // The wrong starting gdn proves that the conversion writes the field, and valid starts at 0
    // for the same reason.
    back.year = d.year, back.month = d.month, back.day = d.day, back.gdn = 12345;
    if (DT_DATE_TO_GDN(&back) != d.dow || back.gdn != gdn || back.valid != 1) {
      ADD_FAILURE() << "date of day " << gdn << " converts back to " << back.gdn;
      ++failures;
    }
  }
}

// Day numbers below 0 carry the Gregorian rule backwards: day -1 is 14 October 1582, not the
// Julian 4 October. In the rows that take gdn from Ymd the last check compares Ymd with itself, so
// there the reverse conversion and the weekday are the real test.
TEST_F(Date, DayNumberLandmarks) {
  struct Case {
    i32 gdn;
    u16 y, m;
    i16 d;
    u8 dow;
  } const cases[] = {
      {0, 1582, 10, 15, 6},        {-1, 1582, 10, 14, 5},      {ZKT_GDN_1904, 1904, 1, 1, 6},
      {152384, 2000, 1, 1, 7},     {152749, 2000, 12, 31, 1},  {152750, 2001, 1, 1, 2},
      {Ymd(1900, 12, 31).gdn, 1900, 12, 31, 2},
      {Ymd(1900, 12, 31).gdn + 1, 1901, 1, 1, 3},  // day 366 of the common century year 1900
      {Ymd(2100, 2, 28).gdn + 1, 2100, 3, 1, 2},   {ZKT_GDN_2040, 2040, 1, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gdn);
    const DT_DATE d = FromGdn(c.gdn);
    EXPECT_EQ(d.year, c.y);
    EXPECT_EQ(d.month, c.m);
    EXPECT_EQ(d.day, c.d);
    EXPECT_EQ(d.dow, c.dow);
    EXPECT_EQ(DT_DOW(c.gdn), c.dow);
    EXPECT_EQ(Ymd(c.y, c.m, c.d).gdn, c.gdn);
  }
}

TEST_F(Date, MonthLengthsAndLeapYears) {
  struct Case {
    i16 month;
    u16 year;
    i16 len;
  } const cases[] = {
      {2, 2000, 29}, {2, 1900, 28}, {2, 2004, 29}, {2, 2003, 28}, {2, 2100, 28}, {1, 2003, 31},
      {4, 2003, 30}, {12, 2003, 31}, {0, 2003, 0}, {13, 2003, 0}, {-1, 2003, 0},
  };
  // A month outside 1..12 has length 0, and that includes a negative one.
  for (const auto& c : cases) EXPECT_EQ(DT_MONTHLEN(c.month, c.year), c.len) << c.month << "/" << c.year;
  // Checked after the leap-year lookups above: the 29 for a February must come from the result,
  // since a changed table entry would spoil each later common year.
  EXPECT_EQ(MONTH_LEN[2], 28);  // never written
  EXPECT_EQ(DT_IS_LEAP_YEAR(2000), 1u);
  EXPECT_EQ(DT_IS_LEAP_YEAR(1900), 0u);
  // The leap rule also holds below year 1: -4 divides by 4 and not by 100.
  EXPECT_EQ(DT_IS_LEAP_YEAR(-4), 1u);
  // Rounds down, not towards zero as C++ division does: -7 / 2 is -3 in the language, but the
  // floor of -3.5 is -4. Day numbers before day 0 are negative, which is where the two differ.
  EXPECT_EQ(DT_LFLOOR(-7, 2), -4);
  EXPECT_EQ(DT_LFLOOR(7, 2), 3);
  EXPECT_EQ(DT_LABS(-5), 5);
}

TEST_F(Date, MonthStartAndEnd) {
  DT_DATE d = Ymd(2100, 2, 14);
  // The record is moved in place: day and gdn both change, and the return value is the weekday of
  // the new day. 2100 is a common year, so its February ends on the 28th.
  EXPECT_EQ(DT_GET_MONTH_END(&d), DT_DOW(Ymd(2100, 2, 28).gdn));
  EXPECT_EQ(d.day, 28);
  EXPECT_EQ(d.gdn, Ymd(2100, 2, 28).gdn);
  d = Ymd(2000, 2, 3);
  DT_GET_MONTH_END(&d);
  EXPECT_EQ(d.day, 29);
  d = Ymd(2000, 2, 29);
  EXPECT_EQ(DT_GET_MONTH_START(&d), 3);  // Tuesday
  EXPECT_EQ(d.gdn, Ymd(2000, 2, 1).gdn);
  EXPECT_EQ(d.day, 1);
}

TEST_F(Date, MonthOutsideTheYearIsRejected) {
  DT_DATE d{};
  d.year = 2000, d.month = 13, d.day = 1, d.gdn = 77, d.valid = 1;
  // 0 lies outside the weekdays 1..7, so it serves as the failure result. valid is cleared, while
  // the old gdn stays and must not be read as belonging to the rejected date.
  EXPECT_EQ(DT_DATE_TO_GDN(&d), 0);
  EXPECT_EQ(d.valid, 0);
  EXPECT_EQ(d.gdn, 77);
}

// ---------------------------------------------------------------------------
// ISO weeks

// ISO week by the Thursday rule, from the standard library's calendar.
int IsoWeek(i32 gdn) {
  const chr::sys_days day{chr::days{i64(gdn) - kGdnUnixEpoch}};
  const unsigned iso = chr::weekday{day}.iso_encoding();  // 1 = Monday
  // The Thursday of the same Monday-to-Sunday week. For Sunday 2010-01-03 iso is 7, so this goes
  // back 3 days to 2009-12-31.
  const chr::sys_days thursday = day + chr::days{4 - int(iso)};
  // The week belongs to the year of its Thursday, which near New Year can differ from the year of
  // the day itself: 2009 in the example above.
  const chr::year y = chr::year_month_day{thursday}.year();
  // Thursday is never before 1 January of its own year, so the count is not negative. For
  // 2009-12-31 it is 364 days, and 364 / 7 + 1 gives week 53.
  return int((thursday - chr::sys_days{y / chr::January / 1}).count() / 7 + 1);
}

TEST_F(Date, IsoWeeksAroundNewYear) {
  struct Case {
    u16 y, m;
    i16 d;
    i16 week;
  } const cases[] = {
      {2008, 12, 28, 52}, {2008, 12, 29, 1}, {2009, 1, 1, 1},   {2010, 1, 3, 53},  {2010, 1, 4, 1},
      {2004, 12, 31, 53}, {2005, 1, 2, 53},  {2005, 1, 3, 1},   {2012, 1, 1, 52},  {2012, 1, 2, 1},
      {2018, 12, 31, 1},  {2020, 12, 31, 53}, {2021, 1, 3, 53}, {2021, 1, 4, 1},   {2026, 12, 31, 53},
      {2027, 1, 3, 53},   {2027, 1, 4, 1},
  };
  for (const auto& c : cases) {
    const DT_DATE d = Ymd(c.y, c.m, c.d);
    EXPECT_EQ(DT_GETWEEKNUM(&d), c.week) << c.y << "-" << c.m << "-" << c.d;
  }
  // Every day of five centuries against the Thursday rule.
  u32 failures = 0;
  // A span longer than the 400-year cycle, after which dates and weekdays repeat together, so it
  // meets each combination of leap year and starting weekday.
  for (i32 gdn = Ymd(1800, 1, 1).gdn; gdn <= Ymd(2300, 12, 31).gdn && failures < 5; ++gdn) {
    const DT_DATE d = FromGdn(gdn);
    if (DT_GETWEEKNUM(&d) != IsoWeek(gdn)) {
      ADD_FAILURE() << d.year << "-" << d.month << "-" << d.day << ": " << DT_GETWEEKNUM(&d) << " vs " << IsoWeek(gdn);
      ++failures;
    }
  }
}

TEST_F(Date, WeekDataAndLongYears) {
  for (i16 y = 1990; y < 2040; ++y) {
    const DT_DATE dec28 = Ymd(u16(y), 12, 28);  // always in the year's last week
    // Ties the two routines together: a year has a week 53 exactly when the week number of its 28
    // December is 53.
    EXPECT_EQ(DT_WEEK53(y), DT_GETWEEKNUM(&dec28) == 53 ? 1u : 0u) << y;
    EXPECT_EQ(DT_DOW(DT_GETWEEK1GDN(y)), 2) << y;  // a Monday
  }
  EXPECT_EQ(DT_WEEK53(2009), 1u);
  EXPECT_EQ(DT_WEEK53(2008), 0u);

  // A week past the end is brought back to the year's last one, so 60 gives week 52 in 2008 and
  // week 53 in 2009. Week 0 is not raised to 1 but counted backwards: week 1 of 2009 starts on
  // 2008-12-29, and 7 days earlier is 2008-12-22.
  struct Case {
    i16 week, year;
    DT_DATE first, last;
  } const cases[] = {
      {1, 2009, Ymd(2008, 12, 29), Ymd(2009, 1, 4)},
      {53, 2009, Ymd(2009, 12, 28), Ymd(2010, 1, 3)},
      {53, 2008, Ymd(2008, 12, 22), Ymd(2008, 12, 28)},  // 2008 has no week 53: week 52
      {60, 2008, Ymd(2008, 12, 22), Ymd(2008, 12, 28)},
      {60, 2009, Ymd(2009, 12, 28), Ymd(2010, 1, 3)},
      {0, 2009, Ymd(2008, 12, 22), Ymd(2008, 12, 28)},  // the week before week 1
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.week) + "/" + std::to_string(c.year));
    DT_DATE first{}, last{};
    DT_GETWEEKDATA(c.week, c.year, &first, &last);
    EXPECT_EQ(first.gdn, c.first.gdn);
    EXPECT_EQ(last.gdn, c.last.gdn);
    // Weeks run from Monday (2) to Sunday (1), although dow itself starts counting at Sunday.
    EXPECT_EQ(first.dow, 2);
    EXPECT_EQ(last.dow, 1);
    EXPECT_EQ(first.valid, 1);
    EXPECT_EQ(last.day, c.last.day);
  }
}

TEST_F(Date, TimeInformation) {
  ZKT t{SMPTE_MAKE(13, 5, 3, 7), Ymd(2008, 12, 29).gdn};
  ZKT_INFO info{};
  info.flags = 0x8000;  // other bits are kept
  ZKT_TO_ZKT_INFO(&t, &info);
  EXPECT_EQ(info.hours, 13);
  EXPECT_EQ(info.minutes, 5);
  EXPECT_EQ(info.seconds, 3);
  EXPECT_EQ(info.frames, 7);
  EXPECT_EQ(info.year, 2008);
  EXPECT_EQ(info.month, 12);
  EXPECT_EQ(info.day, 29);
  EXPECT_EQ(info.dow, 2);
  EXPECT_EQ(info.week, 1);
  EXPECT_EQ(info.flags, 0x8001);
  // The second call reuses info with bit 0 still set from the 2008 date, so the result shows that
  // the bit is actively cleared and not just left unset.
  t.gdn = Ymd(2009, 3, 1).gdn;
  ZKT_TO_ZKT_INFO(&t, &info);
  EXPECT_EQ(info.flags, 0x8000);
}

// ---------------------------------------------------------------------------
// Weekly slots

class Slot : public Date {
 protected:
  void SetUp() override {
    // Goes first, so that the times below are made under the 25 fps timebase.
    Date::SetUp();
    std::memset(&s_, 0xFF, sizeof s_);  // every range empty
    s_.from = {SMPTE_MAKE(6, 0, 0, 0), Ymd(2009, 3, 2).gdn};   // a Monday
    s_.to = {SMPTE_MAKE(18, 0, 0, 0), Ymd(2009, 3, 15).gdn};   // a Sunday
    // Four different bytes, so the byte order after ZKS_SWIXEL can be read off in the stored-form
    // test.
    s_.owner = 0x01020304;
  }
  // d is a day of March 2009. The slot's period covers the 2nd to the 15th, so each weekday occurs
  // twice in it and a weekly range has to match both times.
  static ZKT At(u16 d, SMPTERec time) { return {time, Ymd(2009, 3, i16(d)).gdn}; }
  ZKS s_;
};

TEST_F(Slot, EmptySlotHoldsNothingInsideItsPeriod) {
  const ZKT t = At(4, SMPTE_MAKE(12, 0, 0, 0));
  EXPECT_EQ(ZKS_ZKT_IN_SLOT(&t, &s_), 0u);
  // 2 means inside the period but in none of the day's ranges. The other results are 0 for a hit,
  // -1 before the period and 1 after it.
  EXPECT_EQ(ZKS_ZKT_FITS(&t, &s_), 2);
}

TEST_F(Slot, RangeEdgesAndPeriodEdges) {
  // Wednesday (dow 4): range 0 is empty by its end only, range 3 09:00-10:00,
  // range 5 09:30-11:00; Sunday range 23 22:00-02:00 crosses midnight.
  s_.ranges[3][0] = {SMPTE_MAKE(0, 0, 0, 0), SMPTE_INVALID};
  // The first index is dow - 1, so Wednesday (4) is row 3. The second is the range's place among
  // the 24 of that day.
  s_.ranges[3][3] = {SMPTE_MAKE(9, 0, 0, 0), SMPTE_MAKE(10, 0, 0, 0)};
  s_.ranges[3][5] = {SMPTE_MAKE(9, 30, 0, 0), SMPTE_MAKE(11, 0, 0, 0)};
  // The end is smaller than the start, so no time can lie between them: even Sunday 23:00 is not
  // matched.
  s_.ranges[0][23] = {SMPTE_MAKE(22, 0, 0, 0), SMPTE_MAKE(2, 0, 0, 0)};
  // Starts an hour before the period does. Monday the 2nd at 05:59:59:24 is inside this range but
  // still gives -1, because the period is checked as well.
  s_.ranges[1][0] = {SMPTE_MAKE(5, 0, 0, 0), SMPTE_MAKE(7, 0, 0, 0)};  // Monday
  struct Case {
    ZKT t;
    // The hit is coded as 1 + day row * 24 + range, which keeps 0 free for no hit. Wednesday's
    // range 3 gives 1 + 72 + 3 = 76. At 10:00:00:00 ranges 3 and 5 both match and the lower one is
    // reported; one frame later only range 5 is left, giving 78.
    u32 in;
    i32 fits;
  } const cases[] = {
      {At(4, SMPTE_MAKE(9, 0, 0, 0)), 1 + 3 * 24 + 3, 0},    // start is inside
      {At(4, SMPTE_MAKE(10, 0, 0, 0)), 1 + 3 * 24 + 3, 0},   // end is inside; first range decides
      {At(4, SMPTE_MAKE(10, 0, 0, 1)), 1 + 3 * 24 + 5, 0},
      {At(4, SMPTE_MAKE(11, 0, 0, 1)), 0, 2},
      {At(4, SMPTE_MAKE(8, 59, 59, 24)), 0, 2},
      {At(11, SMPTE_MAKE(9, 0, 0, 0)), 1 + 3 * 24 + 3, 0},   // the next Wednesday
      {At(3, SMPTE_MAKE(9, 0, 0, 0)), 0, 2},                 // Tuesday has no range
      {At(8, SMPTE_MAKE(23, 0, 0, 0)), 0, 2},                // across midnight: never
      {At(2, SMPTE_MAKE(5, 59, 59, 24)), 0, -1},             // before the period's from
      {At(2, SMPTE_MAKE(6, 0, 0, 0)), 1 + 1 * 24 + 0, 0},    // from itself is inside
      {At(15, SMPTE_MAKE(18, 0, 0, 0)), 0, 2},               // to itself is inside (no Sunday range)
      {At(15, SMPTE_MAKE(18, 0, 0, 1)), 0, 1},
      {At(16, SMPTE_MAKE(6, 0, 0, 0)), 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.t.gdn) + " " + std::to_string(c.t.time));
    EXPECT_EQ(ZKS_ZKT_IN_SLOT(&c.t, &s_), c.in);
    EXPECT_EQ(ZKS_ZKT_FITS(&c.t, &s_), c.fits);
  }
}

TEST_F(Slot, CompareAndStoredForm) {
  ZKS b = s_;
  EXPECT_EQ(ZKS_COMPARE(&s_, &b), 0);
  // The sign of the bytes matters here: compared as unsigned values 0xFF would be the larger, and
  // both results below would turn round.
  b.ranges[6][23].end = SMPTE_MAKE(1, 0, 0, 0);  // last bytes: 0x01 vs 0xFF (-1 as a signed byte)
  EXPECT_EQ(ZKS_COMPARE(&s_, &b), -1);
  EXPECT_EQ(ZKS_COMPARE(&b, &s_), 1);
  b = s_;
  b.from.gdn += 1;  // a begins before b
  EXPECT_EQ(ZKS_COMPARE(&s_, &b), -1);
  // Swapping the arguments does not simply flip the sign when the periods overlap: the same pair
  // gives -1 one way and 0 the other.
  EXPECT_EQ(ZKS_COMPARE(&b, &s_), 0);  // b's from lies inside a's period: the ranges decide
  // Both ends move, so that b's period lies wholly behind that of s_ and the periods alone decide.
  b.from.gdn = s_.to.gdn + 1;
  b.to.gdn = s_.to.gdn + 9;
  EXPECT_EQ(ZKS_COMPARE(&b, &s_), 1);

  ZKS w = s_;
  // Works in place on the day numbers and the owner; the time of from and the ranges keep their
  // bytes, as checked below.
  ZKS_SWIXEL(&w);
  u8 bytes[sizeof(ZKS)];
  std::memcpy(bytes, &w, sizeof bytes);
  const i32 g = s_.from.gdn;
  // The high byte comes first in the stored form. The day number of 2009-03-02 is 155732 or
  // 0x00026054, so bytes 4 to 7 read 00 02 60 54.
  EXPECT_EQ(bytes[4], u8(g >> 24));
  EXPECT_EQ(bytes[7], u8(g));
  EXPECT_EQ(bytes[16], 0x01);
  EXPECT_EQ(bytes[19], 0x04);
  EXPECT_EQ(0, std::memcmp(&w.from.time, &s_.from.time, 4));
  EXPECT_EQ(0, std::memcmp(w.ranges, s_.ranges, sizeof w.ranges));
  // The swap is its own inverse, so the same call serves for writing and for reading.
  ZKS_SWIXEL(&w);
  EXPECT_EQ(0, std::memcmp(&w, &s_, sizeof w));
}

// ---------------------------------------------------------------------------
// Regional settings

TEST_F(Date, CLocaleGivesEnglishNames) {
  Str255 s;
  DT_GETMONTHNAME(1, s, 0);
  EXPECT_EQ(Text(s), "January");
  DT_GETMONTHNAME(9, s, 1);
  EXPECT_EQ(Text(s), "Sep");
  DT_GETMONTHNAME(5, s, 1);
  EXPECT_EQ(Text(s), "May");
  // s still holds "May" here, so an empty result means the length was really set to 0 for a month
  // outside 1..12 and not merely left alone.
  DT_GETMONTHNAME(13, s, 0);
  EXPECT_EQ(Text(s), "");
  DT_GETMONTHNAME(0, s, 1);
  EXPECT_EQ(Text(s), "");
  DT_GETDAYNAME(1, s, 0);
  EXPECT_EQ(Text(s), "Sunday");
  DT_GETDAYNAME(4, s, 1);
  EXPECT_EQ(Text(s), "Wed");
  DT_GETDAYNAME(8, s, 0);
  EXPECT_EQ(Text(s), "");
  EXPECT_EQ(DT_GETDATESEP(), '/');
  EXPECT_EQ(DT_GET_SHORTDATE_FORMAT(), DT_ORDER_MDY);
  EXPECT_EQ(gDATE.dayLeadingZero, 1);
  EXPECT_EQ(gDATE.showCentury, 1);
}

TEST_F(Date, ShortDateFormatsOfTheSystem) {
  struct Case {
    const char* fmt;
    u8 order;
    char sep;
    u8 dayZero, monthZero;
  } const cases[] = {
      {"%m/%d/%y", DT_ORDER_MDY, '/', 1, 1}, {"%d.%m.%Y", DT_ORDER_DMY, '.', 1, 1},
      {"%F", DT_ORDER_YMD, '-', 1, 1},       {"%D", DT_ORDER_MDY, '/', 1, 1},
      {"%e/%-m/%Y", DT_ORDER_DMY, '/', 0, 0}, {"%Y. %m. %d.", DT_ORDER_YMD, '.', 1, 1},
      {"%d-%Y-%m", DT_ORDER_DYM, '-', 1, 1}, {"%H:%M", 99, 'x', 9, 9},  // no date fields: unchanged
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fmt);
    DT_SETTINGS s{};
    // Start values that no date format yields. 0 and 1 are both real answers for the leading
    // zeros, so 9 is what shows that "%H:%M" leaves the settings alone. "%e" and "%-m" do not pad
    // with zeros and therefore give 0.
    s.order = 99, s.separator = 'x', s.dayLeadingZero = 9, s.monthLeadingZero = 9;
    _DTU_PARSE_DATE_FORMAT(c.fmt, &s);
    EXPECT_EQ(s.order, c.order);
    EXPECT_EQ(s.separator, u8(c.sep));
    EXPECT_EQ(s.dayLeadingZero, c.dayZero);
    EXPECT_EQ(s.monthLeadingZero, c.monthZero);
  }
}

// ---------------------------------------------------------------------------
// Texts

TEST_F(Date, DateTexts) {
  const DT_DATE d = Ymd(2007, 3, 5);  // a Monday
  Str255 out;
  DT_DATE_TO_STRING(&d, 0, out);
  EXPECT_EQ(Text(out), "03/05/2007");
  // Mode 3 has no text of its own for a date alone and gives the same short form as mode 0.
  DT_DATE_TO_STRING(&d, 3, out);
  EXPECT_EQ(Text(out), "03/05/2007");
  DT_DATE_TO_STRING(&d, 1, out);
  EXPECT_EQ(Text(out), "Mon, Mar 5, 2007");
  DT_DATE_TO_STRING(&d, 2, out);
  EXPECT_EQ(Text(out), "Monday, March 5, 2007");
  // The day loses its zero while the month keeps it, giving 5.03: the two settings are
  // independent. The long form below follows the order too, but spells the month out and makes no
  // use of the separator.
  gDATE.order = DT_ORDER_DMY, gDATE.separator = '.', gDATE.dayLeadingZero = 0;
  DT_DATE_TO_STRING(&d, 0, out);
  EXPECT_EQ(Text(out), "5.03.2007");
  DT_DATE_TO_STRING(&d, 2, out);
  EXPECT_EQ(Text(out), "Monday, 5 March 2007");
  gDATE.order = DT_ORDER_YMD, gDATE.separator = '-', gDATE.dayLeadingZero = 1, gDATE.monthLeadingZero = 0;
  DT_DATE_TO_STRING(&d, 0, out);
  EXPECT_EQ(Text(out), "2007-3-05");
  const DT_DATE y7 = Ymd(7, 3, 5);
  DT_DATE_TO_STRING(&y7, 0, out);
  EXPECT_EQ(Text(out), "7-3-05");  // the year as it is, all digits
}

TEST_F(Date, ShortDatesReadBack) {
  // Orders 3 to 5 put the year in the middle or the day before the month: 3 is month, year, day, 4
  // is day, year, month, and 5 is year, day, month. The last field ends at the first character
  // that is not a digit, but the first two must be followed by the set separator.
  struct Case {
    u8 order;
    char sep;
    const char* text;
    u32 ok;
    u16 y, m;
    i16 d;
  } const cases[] = {
      {1, '.', "29.2.2008", 1, 2008, 2, 29},
      {1, '.', "29.2.2100", 0, 0, 0, 0},
      {1, '.', "31.4.2007", 0, 0, 0, 0},
      {1, '.', "1.13.2007", 0, 0, 0, 0},
      {1, '.', "0.1.2007", 0, 0, 0, 0},
      {1, '.', "5.3.7", 1, 7, 3, 5},  // no century added
      {1, '.', " 5. 3.2007x", 1, 2007, 3, 5},  // number rules: blanks, then digits up to the first other
      {1, '.', "5.3.", 0, 0, 0, 0},  // no third field
      {1, '.', "5.3", 0, 0, 0, 0},
      {1, '.', "5", 0, 0, 0, 0},
      {1, '.', "", 0, 0, 0, 0},
      {1, '.', ".", 0, 0, 0, 0},
      {1, '/', "29.2.2008", 0, 0, 0, 0},
      {0, '/', "12/31/1999", 1, 1999, 12, 31},
      {2, '-', "2007-03-05", 1, 2007, 3, 5},
      {3, '/', "3/2007/5", 1, 2007, 3, 5},
      {4, '/', "5/2007/3", 1, 2007, 3, 5},
      {5, '/', "2007/5/3", 1, 2007, 3, 5},
      {77, '.', "29.2.2008", 1, 2008, 2, 29},  // an unknown order reads day first
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " order " + std::to_string(c.order));
    gDATE.order = c.order, gDATE.separator = u8(c.sep);
    DT_DATE d{};
    // A marker that must survive a failed read: the result is written only once the whole text has
    // proved to be a real date.
    d.gdn = 424242;
    EXPECT_EQ(DT_STRING_TO_DATE(P(c.text), &d), c.ok);
    if (c.ok) {
      EXPECT_EQ(d.year, c.y);
      EXPECT_EQ(d.month, c.m);
      EXPECT_EQ(d.day, c.d);
      EXPECT_EQ(d.gdn, Ymd(c.y, c.m, c.d).gdn);
      EXPECT_EQ(d.valid, 1);
    } else {
      EXPECT_EQ(d.gdn, 424242);  // untouched
      EXPECT_EQ(d.valid, 0);
    }
  }
}

TEST_F(Date, FormatPatterns) {
  const ZKT t{SMPTE_MAKE(9, 4, 3, 7), Ymd(2007, 3, 5).gdn};  // Monday, ISO week 10
  // The length of a letter run selects the form: d, dd, ddd and dddd give 5, 05, Mon and Monday. A
  // run with no form, such as yyyyy, writes nothing, though the blank beside it stays. Case
  // matters: mm is the month and MM the minutes, H counts to 23 and h to 12. Full stops, commas
  // and digits are dropped unless escaped by a backslash or quoted. An invalid time gives one dash
  // for each letter.
  struct Case {
    const char* pattern;
    ZKT t;
    const char* want;
  } const cases[] = {
      {"ddmmyyyy HH:MM:SS:FF", t, "05032007 09:04:03:07"},
      {"ddmmyyyy HH:MM:SS:FF", {SMPTE_INVALID, t.gdn}, "05032007 --:--:--:--"},
      {"d mmm yyyy", t, "5 Mar 2007"},
      {"dd.mm.yyyy", t, "05032007"},
      {"dddd, mmmm d", t, "Monday March 5"},  // a comma writes nothing
      {"H h M S F", t, "9 9 4 3 7"},
      {"HHHH HHHHH", t, "0009 "},
      {"H HH HHHH", {SMPTE_INVALID, t.gdn}, "- -- ----"},
      {"hh:MM a", {SMPTE_MAKE(13, 5, 0, 0), t.gdn}, "01:05 p"},
      {"hh:MM a", {SMPTE_MAKE(0, 5, 0, 0), t.gdn}, "12:05 a"},
      {"hh:MM AA", {SMPTE_MAKE(12, 0, 0, 0), t.gdn}, "12:00 PM"},
      {"hh:MM aaa", {SMPTE_MAKE(11, 59, 0, 0), t.gdn}, "11:59 am"},
      {"y yy yyy yyyy yyyyy", t, "7 07 2007 2007 "},
      {"w ww wwww", t, "10 10 0010"},
      {"mmdd", t, "0305"},
      {"HHMMSS", t, "090403"},
      {"HH:MM:SS:FF - ddd W dd/mm/yyyy", t, "09:04:03:07 - Mon  05/03/2007"},
      {"yymmddHH\\.MM", {SMPTE_MAKE(14, 30, 0, 0), Ymd(2007, 3, 15).gdn}, "070315.1430"},
      {"HH\"h \"MM", t, "09h 04"},
      {"\"dd\"dd", t, "dd05"},
      {"HH\\", t, "09"},
      {"HH\"", t, "09"},
      {"(HH)\t-//", t, "(09)\t-//"},
      {"W.,09", t, ""},
      {"", t, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    Str255 out;
    // A wrong length to start with, so the rows that expect an empty text show that the length is
    // written even when no character is.
    out[0] = 99;
    ZKT_TO_FORMAT_STRING(&c.t, P(c.pattern), out);
    EXPECT_EQ(Text(out), c.want);
  }
  // The text stops at 255 characters.
  std::string pattern;
  // The pattern has 250 characters and so passes through P uncut. Its full text would be 50 * 10 =
  // 500 characters, which forces the cut in the output.
  for (int i = 0; i < 50; ++i) pattern += "mmmm/";
  const ZKT september{0, Ymd(2007, 9, 1).gdn};
  Str255 out;
  ZKT_TO_FORMAT_STRING(&september, P(pattern), out);
  EXPECT_EQ(out[0], 255);
  EXPECT_EQ(Text(out).substr(0, 20), "September/September/");
  EXPECT_EQ(Text(out).substr(250), "Septe");  // 25 whole names, then what fits
}

TEST_F(Date, DatedTexts) {
  const ZKT t{SMPTE_MAKE(9, 4, 3, 7), Ymd(2007, 3, 5).gdn};
  // secs adds the seconds and the frames together, and the " - " appears only when both the date
  // and the time are asked for.
  struct Case {
    u8 mode, date, time, secs;
    const char* want;
  } const cases[] = {
      {0, 1, 1, 1, "03/05/2007 - 09:04:03:07"},
      {0, 1, 1, 0, "03/05/2007 - 09:04"},
      {0, 0, 1, 1, "09:04:03:07"},
      {0, 1, 0, 1, "03/05/2007"},
      {1, 1, 1, 0, "Mon, Mar 5, 2007 - 09:04"},
      {2, 1, 1, 1, "Monday, March 5, 2007 - 09:04:03:07"},  // at GMT: no offset
  };
  const char* tz = std::getenv("TZ");
  // Copied before the first setenv, which may invalidate tz. After that the pointer is only tested
  // for null, never read through.
  const std::string savedTz = tz ? tz : "";
  setenv("TZ", "UTC", 1);
  // setenv alone does not reach the C library's time zone state; tzset reads TZ again and has to
  // follow each change.
  tzset();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    Str255 out;
    out[0] = 42;
    ZKT_TO_STRING(&t, c.mode, c.date, c.time, c.secs, out);
    EXPECT_EQ(Text(out), c.want);
  }
  Str255 out;
  // POSIX TZ strings count the hours west of Greenwich as positive, so the sign is the reverse of
  // the printed one: UTC+5 prints as -0500 and UTC-5:30 as +0530.
  setenv("TZ", "UTC+5", 1);  // five hours west
  tzset();
  ZKT_TO_STRING(&t, 2, 0, 1, 0, out);
  EXPECT_EQ(Text(out), "09:04 -0500");
  setenv("TZ", "UTC-5:30", 1);
  tzset();
  ZKT_TO_STRING(&t, 2, 0, 1, 0, out);
  EXPECT_EQ(Text(out), "09:04 +0530");
  if (tz)
    setenv("TZ", savedTz.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
  // Nothing at all without an out, or without a time and a date.
  ZKT_TO_STRING(&t, 0, 1, 1, 1, nullptr);
  out[0] = 3;
  // With a null time and the date switched off nothing is written, not even the length. With the
  // date switched on, a null time means the current one, as the Now test shows.
  ZKT_TO_STRING(nullptr, 0, 0, 1, 1, out);
  EXPECT_EQ(out[0], 3);
}

// ---------------------------------------------------------------------------
// Texts of string list 2051, from a resource file whose list holds markers
// ("<n>" for text n), and texts of the current time.

class ListTexts : public Date {
 protected:
  void SetUp() override {
    Date::SetUp();
    std::string src = "STR# 2051\n";
    // The number inside a marker tells which entry was fetched, so the tests check the index
    // without depending on any wording. 74 is the highest index they use.
    for (int i = 1; i <= 74; ++i) src += "  <" + std::to_string(i) + ">\n";
    dir_.Write("src/a.rsrc", src);
    const std::string out = (dir_.path() / "Test.zkr").string();
    ASSERT_EQ(zktest::RunShell("python3 " ZK_RESPACK " '" + dir_.str() + "/src' '" + out + "'"), 0);
    ref_ = ZK_RES_OPEN_APP_FILE(dir_.str(), PStr("Test.zkr"));
    ASSERT_NE(ref_, 0);
    saveTz();
  }
  void TearDown() override {
    // ref_ is still 0 when an assertion stopped SetUp before the file was open.
    if (ref_) RES_CLOSE(ref_);
    if (gAPPHOMERES) RES_CLOSE(gAPPHOMERES);
    // Zeroed after closing, so the next test does not start with a reference to a closed file.
    gAPPHOMERES = 0;
    restoreTz();
    Date::TearDown();
  }
  static void Zone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  void saveTz() {
    const char* tz = std::getenv("TZ");
    hadTz_ = tz != nullptr;
    if (tz) tz_ = tz;
  }
  void restoreTz() {
    if (hadTz_)
      setenv("TZ", tz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  zktest::TempDir dir_;
  i16 ref_ = 0;
  bool hadTz_ = false;
  std::string tz_;
};

TEST_F(ListTexts, Durations) {
  auto dur = [](u16 days, u8 h, u8 m, u8 s, u8 f) {
    ZKD d{};
    d.days = days, d.hours = h, d.minutes = m, d.seconds = s, d.frames = f;
    return d;
  };
  // Exactly one day takes text 73, other counts take 74. The time part is left out when there are
  // days and the rest is zero, but a duration without days always shows it, so zero reads
  // 00:00:00:00. A single frame is enough to bring the time back.
  struct Case {
    ZKD d;
    const char* want;
  } const cases[] = {
      {dur(2, 1, 0, 0, 0), "2<74>, 01:00:00:00"},
      {dur(1, 0, 0, 0, 0), "1<73>"},
      {dur(1, 0, 0, 0, 1), "1<73>, 00:00:00:01"},
      {dur(0, 0, 0, 0, 0), "00:00:00:00"},
      {dur(0, 0, 0, 5, 3), "00:00:05:03"},
      {dur(400, 0, 0, 0, 0), "400<74>"},
  };
  for (const auto& c : cases) {
    Str255 out;
    ZKD_TO_STRING(&c.d, out);
    EXPECT_EQ(Text(out), c.want);
  }
}

TEST_F(ListTexts, NamedDateAndPattern) {
  const DT_DATE d = Ymd(2000, 1, 1);  // a Saturday
  Str255 out;
  DT_DATE_TO_STRING(&d, 4, out);
  // In mode 4 the day name is text 21 + dow: 28 for this Saturday (7) and 23 for the Monday (2) in
  // the dated texts. The blank at the end belongs to the result.
  EXPECT_EQ(Text(out), "<28>, 01 Jan 2000 ");
  gDATE.dayLeadingZero = 0;
  DT_DATE_TO_STRING(&d, 4, out);
  EXPECT_EQ(Text(out), "<28>, 1 Jan 2000 ");

  // Texts 69, 70 and 71 stand for day, month and year, so each row spells out its order directly.
  // An order past the six known ones gives an empty text.
  struct Case {
    u8 order;
    char sep;
    const char* want;
  } const cases[] = {
      {DT_ORDER_MDY, '/', "<70>/<69>/<71>"}, {DT_ORDER_DMY, '.', "<69>.<70>.<71>"},
      {DT_ORDER_YMD, '-', "<71>-<70>-<69>"}, {DT_ORDER_MYD, '/', "<70>/<71>/<69>"},
      {DT_ORDER_DYM, '/', "<69>/<71>/<70>"}, {DT_ORDER_YDM, '/', "<71>/<69>/<70>"},
      {6, '/', ""},
  };
  for (const auto& c : cases) {
    gDATE.order = c.order, gDATE.separator = u8(c.sep);
    DT_GET_DATE_FORMAT_STR(out);
    EXPECT_EQ(Text(out), c.want) << int(c.order);
  }
}

TEST_F(ListTexts, DatedTextsInEveryForm) {
  const ZKT t{SMPTE_MAKE(9, 4, 3, 7), Ymd(2007, 3, 5).gdn};  // a Monday
  // The offset and text 21 go with the time, so the last row, which has the time switched off,
  // ends after the date. Modes 3 and 4 stop at the seconds and show no frames.
  struct Case {
    const char* tz;
    u8 mode, date, time, secs;
    const char* want;
  } const cases[] = {
      {"UTC+5", 3, 0, 0, 0, "<3>05 <11>2007 09:04:03  -0500"},  // the flags do not matter
      {"UTC", 3, 1, 1, 1, "<3>05 <11>2007 09:04:03  +0000"},
      {"UTC-1", 4, 1, 1, 1, "<23>, 05 Mar 2007 09:04:03<21>"},
      {"UTC-1", 4, 1, 1, 0, "<23>, 05 Mar 2007 09:04<21>"},
      {"UTC-1", 4, 0, 1, 0, "09:04<21>"},
      {"UTC-1", 2, 1, 1, 0, "Monday, March 5, 2007 - 09:04 +0100<21>"},
      {"UTC", 2, 1, 1, 0, "Monday, March 5, 2007 - 09:04"},
      {"UTC-1", 2, 1, 0, 0, "Monday, March 5, 2007"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    Zone(c.tz);
    Str255 out;
    ZKT_TO_STRING(&t, c.mode, c.date, c.time, c.secs, out);
    EXPECT_EQ(Text(out), c.want);
  }
}

// The current time: the framework clock (here the faked computer clock).
class Now : public Date {
 protected:
  void TearDown() override {
    // Done in TearDown so that the real clock comes back even when a check fails part way; a clock
    // left faked would leak into later tests.
    PLAT_CLOCK_FAKE_OFF();
    Date::TearDown();
  }
};

TEST_F(Now, TextsOfTheCurrentTime) {
  // 2007-03-05 14:30:00.5 UTC, one hour east.
  const i64 unix = i64(Ymd(2007, 3, 5).gdn - kGdnUnixEpoch) * 86400 + 13 * 3600 + 30 * 60;
  // The base is 13:30 UTC, and the 3600 second offset makes it 14:30 local time. The 500000
  // microseconds are half a second, which at 25 fps is 12.5 frames and is written as 12.
  PLAT_CLOCK_FAKE_SET(0, unix, 500000, 3600);
  Str255 out;
  ZKT_TO_FORMAT_STRING(nullptr, P("yymmddHH\\.MM FF"), out);
  EXPECT_EQ(Text(out), "070305.1430 12");
  ZKT_TO_STRING(nullptr, 0, 1, 1, 0, out);
  EXPECT_EQ(Text(out), "03/05/2007 - 14:30");
  ZKT_INFO info{};
  ZKT_TO_ZKT_INFO(nullptr, &info);
  EXPECT_EQ(info.year, 2007);
  EXPECT_EQ(info.hours, 14);
  DT_DATE d{};
  DT_GETCURRENT(&d);
  EXPECT_EQ(d.gdn, Ymd(2007, 3, 5).gdn);
  EXPECT_EQ(d.day, 5);
  EXPECT_EQ(d.valid, 1);
  // 365 days after 2007-03-05 is 2008-03-04, since 29 February 2008 lies between, so the year has
  // changed with weeks to spare on either side.
  PLAT_CLOCK_FAKE_SET(0, unix + 86400 * 365, 0, 3600);
  EXPECT_EQ(DT_GETCURRENTYEAR(), 2008);
}

}  // namespace
