// Calendar dates in the proleptic Gregorian calendar (day 0 = 1582-10-15, a
// Friday), ISO 8601 weeks, weekly time slots ZKS, and the date and time
// texts in the system's regional formats.
//
// The conversions compute on the caller's records and may run on any thread
// (February's length is worked out per call, nothing shared is written).
// The regional settings are read once at start-up (_DTU_INIT, main thread).
#pragma once

#include <cstddef>

#include "core/base/base.h"
#include "core/time/time.h"

// A calendar date, in memory only. Every operation that fills it sets valid.
struct DT_DATE {
  u16 year;
  u16 month;  // 1..12
  i16 day;    // 1..31
  u8 dow;     // day of week, 1 = Sunday .. 7 = Saturday
  i32 gdn;    // day number, as in ZKT
  u8 valid;
};

// Month lengths indexed by month (entry 0 unused); February holds 28. It is
// never written: the conversions take February from the year in hand.
extern const i16 MONTH_LEN[13];

// Time information for the pattern formatter (in memory only).
struct ZKT_INFO {
  u8 frames;
  u8 seconds;
  u8 minutes;
  u8 hours;
  u16 year;
  u16 day;    // day of month
  u8 dow;     // 1 = Sunday
  u8 month;
  u8 week;    // ISO week number
  u16 flags;  // bit 0: leap year; the other bits are left as they were
};
inline constexpr u16 ZKT_INFO_LEAP_YEAR = 1;

// A weekly time slot: a period [from, to] and for each day of the week
// (Sunday first) 24 ranges of time of day. A range whose start or end is
// 0xFFFFFFFF is empty. Stored as it lies in memory, with the two day numbers
// and the owner word most significant byte first (ZKS_SWIXEL); the range
// words are never swapped.
struct ZKS_RANGE {
  SMPTERec start;
  SMPTERec end;
};
struct ZKS {
  ZKT from;
  ZKT to;
  u32 owner;  // the owner's word, not read here
  ZKS_RANGE ranges[7][24];
};
static_assert(sizeof(ZKS_RANGE) == 8);
static_assert(sizeof(ZKS) == 1364);
static_assert(offsetof(ZKS, to) == 8 && offsetof(ZKS, owner) == 16 && offsetof(ZKS, ranges) == 20);

// ---------------------------------------------------------------------------
// Calendar

// 1 for a Gregorian leap year, else 0.
u32 DT_IS_LEAP_YEAR(i32 year);
// Days in a month (1..12) of a year; 0 for a month outside 1..12.
i16 DT_MONTHLEN(i16 month, u16 year);
// 1..7 (1 = Sunday) of a day number; day 0 gives 6 (Friday).
u8 DT_DOW(i32 gdn);
// floor(a / b) for b > 0.
i32 DT_LFLOOR(i32 a, i32 b);
i32 DT_LABS(i32 a);

// From d->gdn: year, month, day, day of week and valid. Years outside
// 0..65535 are kept to 16 bits.
void DT_GDN_TO_DATE(DT_DATE* d);
// From d's year, month and day: day number, day of week and valid; returns
// the day of week. A month outside 1..12 gives valid 0 and result 0, d's day
// number untouched.
u8 DT_DATE_TO_GDN(DT_DATE* d);
// Today's date by the framework clock, and its year.
void DT_GETCURRENT(DT_DATE* d);
i16 DT_GETCURRENTYEAR();
// Day number and day of week of the first / last day of d's month (d's day
// number is converted first); returns the day of week.
u8 DT_GET_MONTH_START(DT_DATE* d);
u8 DT_GET_MONTH_END(DT_DATE* d);

// ISO 8601 weeks: weeks start on Monday, week 1 holds the first Thursday.
// Day number of the Monday of week 1 of a year.
i32 DT_GETWEEK1GDN(i16 year);
// Week number 1..53 of d->gdn.
i16 DT_GETWEEKNUM(const DT_DATE* d);
// 1 when the year has 53 weeks, else 0.
u32 DT_WEEK53(i16 year);
// Monday (first) and Sunday (last) of a week of a year; a week beyond the
// year's last becomes its last week; week 0 is the week before week 1.
void DT_GETWEEKDATA(i16 week, i16 year, DT_DATE* first, DT_DATE* last);

// ---------------------------------------------------------------------------
// Time information and weekly slots

// Fields of t's time (t null: now, by the framework clock) and the date of
// its day number (year, day, day of week, month, ISO week, leap-year flag).
void ZKT_TO_ZKT_INFO(const ZKT* t, ZKT_INFO* info);

// Converts from.gdn, to.gdn and the owner word between stored and host
// order, in place.
void ZKS_SWIXEL(ZKS* s);
// -1, 0 or 1: the periods first, then the bytes of the ranges.
i32 ZKS_COMPARE(const ZKS* a, const ZKS* b);
// 0 when t is outside the slot, else 1 + (day of week - 1) x 24 + the index
// of the first range of t's day of week that holds t (ends included).
u32 ZKS_ZKT_IN_SLOT(const ZKT* t, const ZKS* s);
// -1 before the period, 1 after it, 0 in a range of its day, 2 otherwise.
i32 ZKS_ZKT_FITS(const ZKT* t, const ZKS* s);

// ---------------------------------------------------------------------------
// Regional settings

// The short-date field orders.
enum : u8 {
  DT_ORDER_MDY = 0,
  DT_ORDER_DMY = 1,
  DT_ORDER_YMD = 2,
  DT_ORDER_MYD = 3,
  DT_ORDER_DYM = 4,
  DT_ORDER_YDM = 5
};

struct DT_SETTINGS {
  Str15 monthName[12];  // full names, January first
  Str15 monthCut[12];   // the same cut to the abbreviation length
  Str15 dayName[7];     // full names, Sunday first
  Str15 dayCut[7];
  u8 abbrevLength;
  u8 separator;  // short-date separator
  u8 order;      // DT_ORDER_*
  u8 dayLeadingZero;
  u8 monthLeadingZero;
  u8 showCentury;  // always 1: years are written and read with all digits
};
extern DT_SETTINGS gDATE;

// Start of the date tools: reads the regional settings of the process's
// environment (LC_ALL / LC_TIME / LANG; the C locale gives English names and
// month/day/year with '/'). Names are held in Windows Latin-1. Main thread,
// at framework start.
void _DTU_INIT();
// The short-date order, separator and leading zeros of a strftime date
// format ("%m/%d/%y", "%d.%m.%Y", "%F"); s is left alone where the format
// does not name day, month and year.
void _DTU_PARSE_DATE_FORMAT(const char* fmt, DT_SETTINGS* s);

void DT_GETMONTHNAME(u16 month, PSTRING out, u8 abbreviated);
void DT_GETDAYNAME(u16 dow, PSTRING out, u8 abbreviated);
i8 DT_GETDATESEP();
i8 DT_GET_SHORTDATE_FORMAT();

// ---------------------------------------------------------------------------
// Texts

// The date as text: mode 1 abbreviated ("Sat, Jan 1, 2000"), 2 long
// ("Saturday, January 1, 2000"; day first for day-first orders), 4 the
// named date (day name of string list 2051, ", ", day, cut month name,
// year and a closing blank), others the short date in the regional order
// with all digits of the year. Mode 4 belongs on the main thread.
void DT_DATE_TO_STRING(const DT_DATE* d, u8 mode, PSTRING out);
// Reads a short date in the regional order and separator. 1 and a filled d
// for a valid date; 0 otherwise (d untouched), a missing third field too.
u32 DT_STRING_TO_DATE(CPSTRING text, DT_DATE* d);
// A dated text of t (null: now, by the framework clock): date
// (DT_DATE_TO_STRING in the same mode), " - ", "HH:MM:SS:FF" or "HH:MM";
// mode 2 adds the offset from GMT when it is not 0, and modes 2 and 4 end in
// a suffix text; mode 3 is the zone form with names from string list 2051.
// Nothing when out is null, or when t is null and withDate is 0. Modes 2 to
// 4 belong on the main thread.
void ZKT_TO_STRING(const ZKT* t, u8 mode, u8 withDate, u8 withTime, u8 withSecondsAndFrames, PSTRING out);
// The short-date pattern: the day, month and year tokens of string list 2051
// joined by the separator in the regional order; empty for an unknown order.
void DT_GET_DATE_FORMAT_STR(PSTRING out);
// The pattern formatter (t null: now, read through ZKT_GET, main thread)
// ("ddmmyyyy HH:MM:SS:FF", "yymmddHH\.MM", ...): runs
// of H h M S F d m y w A a are fields; / : - ( ) blank and tab are copied;
// "..." is copied; a backslash copies the next character at once. At most
// 255 characters.
void ZKT_TO_FORMAT_STRING(const ZKT* t, CPSTRING pattern, PSTRING out);
