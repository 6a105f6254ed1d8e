// Day numbers and calendar dates, ISO weeks and the time-information record.
// Day 0 is 1582-10-15; x = day number + 577735 counts days from 0001-01-01.
#include "core/async/async.h"
#include "core/date/date.h"

// Converts between day numbers and calendar dates, and builds weekdays, month ends, ISO weeks and
// time information on that. Everything rests on two inverse helpers, _gdn_to_ymd and _ymd_to_gdn,
// which work in 64 bits so that sums near the i32 limits do not overflow. Week calculations go
// through _week1, which finds the Monday that starts a year's week 1. The public functions wrap
// these helpers and narrow the results to the record's fields.
const i16 MONTH_LEN[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

static constexpr i64 kDaysBeforeYear1 = 577735;  // 0001-01-01 is day -577735

static i64 _floor(i64 a, i64 b) {
  // C++ division rounds toward zero, so an inexact negative quotient is lowered by one: -1 / 4
  // gives 0 and becomes -1.
  i64 q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

static u32 _leap(i64 year) { return (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) ? 1 : 0; }

// February for the year in hand, worked out here rather than in the table.
static i64 _monthlen(i64 month, i64 year) { return month == 2 ? 28 + _leap(year) : MONTH_LEN[month]; }

u32 DT_IS_LEAP_YEAR(i32 year) { return _leap(year); }

i16 DT_MONTHLEN(i16 month, u16 year) {
  if (month < 1 || month > 12) return 0;
  return i16(_monthlen(month, year));
}

// gdn % 7 lies in -6..6, and adding 12 makes it positive before the second remainder. Day 0 gives
// 12 % 7 + 1 = 6, day -1 gives 5.
u8 DT_DOW(i32 gdn) { return u8(((gdn % 7) + 12) % 7 + 1); }

i32 DT_LFLOOR(i32 a, i32 b) { return i32(_floor(a, b)); }

// Negating as unsigned avoids signed overflow; the smallest i32 comes back unchanged.
i32 DT_LABS(i32 a) { return a < 0 ? i32(0u - u32(a)) : a; }

// Year, month and day of a day number.
static void _gdn_to_ymd(i32 gdn, i64* year, i64* month, i64* day) {
  const i64 x = i64(gdn) + kDaysBeforeYear1;
  // 400 Gregorian years have 146097 days. Rounding down keeps r in 0..146096 for days before year
  // 1 too.
  const i64 cycles = _floor(x, 146097);
  i64 r = x - 146097 * cycles;
  i64 y = 400 * cycles;
  i64 doy;
  bool century366 = false;
  if (r > 0) {
    const i64 centuries = r / 36524;
    y += 100 * centuries;
    r -= 36524 * centuries;
    // The last day of a century: day 366 of its last year, which the month
    // walk keeps as December 31 (leap) or turns into January 1 (common).
    century366 = r == 0;
  }
  // r = 146096 gives year 400, a leap year, so day 366 is December 31. r = 36524 gives year 100,
  // which has 365 days, so the walk runs past December to January 1 of 101.
  if (century366) {
    doy = 366;
  } else {
    if (r > 0) {
      const i64 quads = r / 1461;
      y += 4 * quads;
      r -= 1461 * quads;
      i64 years = r / 365;
      // The last day of a four-year group has r = 1460, and 1460 / 365 is 4. Held at 3, it leaves
      // r = 365, which is day 366 of the leap year.
      if (years > 3) years = 3;
      y += years;
      r -= 365 * years;
    }
    y += 1;
    doy = r + 1;
  }
  for (i64 m = 1; m <= 12; ++m) {
    const i64 len = _monthlen(m, y);
    if (doy <= len) {
      *year = y, *month = m, *day = doy;
      return;
    }
    doy -= len;
  }
  *year = y + 1, *month = 1, *day = 1;
}

// Day number of a date with month 1..12.
static i64 _ymd_to_gdn(i64 y, i64 month, i64 day) {
  i64 n = 365 * y + _floor(y - 1, 4) - 365 + _floor(y - 1, 400) - _floor(y - 1, 100);
  for (i64 m = 1; m < month; ++m) n += _monthlen(m, y);
  // The extra 1 is there because day counts from 1. For 1582-10-15: 577448 days before the year,
  // 273 before October, plus 15, minus 577736, gives 0.
  return n + day - (kDaysBeforeYear1 + 1);
}

void DT_GDN_TO_DATE(DT_DATE* d) {
  i64 y, m, day;
  _gdn_to_ymd(d->gdn, &y, &m, &day);
  d->year = u16(y);
  d->month = u16(m);
  d->day = i16(day);
  d->dow = DT_DOW(d->gdn);
  d->valid = 1;
}

u8 DT_DATE_TO_GDN(DT_DATE* d) {
  if (d->month < 1 || d->month > 12) {
    d->valid = 0;
    return 0;
  }
  // Only the month is checked. A day beyond the month's end counts on, so January 32 gets the day
  // number of February 1 while the date fields stay as given.
  d->gdn = i32(_ymd_to_gdn(d->year, d->month, d->day));
  d->dow = DT_DOW(d->gdn);
  d->valid = 1;
  return d->dow;
}

u8 DT_GET_MONTH_START(DT_DATE* d) {
  DT_GDN_TO_DATE(d);
  d->day = 1;
  return DT_DATE_TO_GDN(d);
}

u8 DT_GET_MONTH_END(DT_DATE* d) {
  DT_GDN_TO_DATE(d);
  d->day = DT_MONTHLEN(i16(d->month), d->year);
  return DT_DATE_TO_GDN(d);
}

// Monday of ISO week 1 of a year, relative to January 1 by its weekday.
static i64 _week1(i64 year) {
  // Indexed by weekday with 1 = Sunday; entry 0 is unused. A Thursday January 1 belongs to week 1,
  // whose Monday is 3 days earlier; a Friday one does not, so week 1 starts 3 days later.
  static const i8 kShift[8] = {0, +1, 0, -1, -2, -3, +3, +2};
  const i64 jan1 = _ymd_to_gdn(year, 1, 1);
  return jan1 + kShift[DT_DOW(i32(jan1))];
}

i32 DT_GETWEEK1GDN(i16 year) { return i32(_week1(year)); }

static i64 _weeknum(i64 n, i64 y) {
  i64 w = _week1(y);
  const i64 wn = _week1(y + 1);
  // Early January can belong to the previous year's last week, and late December to the next
  // year's week 1. 2000-01-01 lies before the Monday 2000-01-03, so it counts from 1999-01-04: 362
  // / 7 + 1 = week 52.
  if (w > n) w = _week1(y - 1);
  const i64 base = n >= wn ? wn : w;
  return (n - base) / 7 + 1;
}

i16 DT_GETWEEKNUM(const DT_DATE* d) {
  i64 y, m, day;
  _gdn_to_ymd(d->gdn, &y, &m, &day);
  return i16(_weeknum(d->gdn, y));
}

// The two Mondays are 364 or 371 days apart, and 371 is 53 x 7.
static bool _week53(i64 year) { return _week1(year + 1) - _week1(year) == 371; }

u32 DT_WEEK53(i16 year) { return _week53(year) ? 1 : 0; }

void DT_GETWEEKDATA(i16 week, i16 year, DT_DATE* first, DT_DATE* last) {
  // This is the Monday of week 0, so adding 7 x week lands on the wanted Monday without a further
  // correction.
  const i64 start = _week1(year) - 7;
  const i64 maxWeek = _week53(year) ? 53 : 52;
  const i64 w = week > maxWeek ? maxWeek : week;
  first->gdn = i32(start + 7 * w);
  last->gdn = first->gdn + 6;
  DT_GDN_TO_DATE(first);
  DT_GDN_TO_DATE(last);
}

void _dt_info_from(const ZKT* t, ZKT_INFO* info) {
  info->frames = u8(SMPTE_FRAMES(t->time));
  info->seconds = u8(SMPTE_SECONDS(t->time));
  info->minutes = u8(SMPTE_MINUTES(t->time));
  info->hours = u8(SMPTE_HOURS(t->time));
  i64 y, m, day;
  _gdn_to_ymd(t->gdn, &y, &m, &day);
  info->year = u16(y);
  info->day = u16(day);
  info->dow = DT_DOW(t->gdn);
  info->month = u8(m);
  info->week = u8(_weeknum(t->gdn, y));
  // Only this one bit is written, so the caller must have given flags a value beforehand.
  if (_leap(y))
    info->flags |= ZKT_INFO_LEAP_YEAR;
  else
    info->flags &= u16(~ZKT_INFO_LEAP_YEAR);
}

void ZKT_TO_ZKT_INFO(const ZKT* t, ZKT_INFO* info) {
  // Declared outside the if because t may point to it until the conversion below is done.
  ZKT now;
  if (!t) {
    ZK_ASYNC_CLOCK_TIME(&now);
    t = &now;
  }
  _dt_info_from(t, info);
}

void DT_GETCURRENT(DT_DATE* d) {
  ZKT now;
  ZK_ASYNC_CLOCK_TIME(&now);
  d->gdn = now.gdn;
  DT_GDN_TO_DATE(d);
}

i16 DT_GETCURRENTYEAR() {
  DT_DATE d{};
  DT_GETCURRENT(&d);
  return i16(d.year);
}
