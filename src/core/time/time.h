// Time of day and timecode (SMPTERec), the timebase table, the framework
// time ZKT (time of day plus day number) and durations ZKD.
//
// Everything here computes on the caller's values plus reads of the timebase
// table and the default timebase, and may run on any thread. The default
// timebase is written on the main thread only (SMPTE_SET_FORMAT, each time
// the behaviour settings are applied).
#pragma once

#include <cstddef>

#include "core/base/base.h"

// ---------------------------------------------------------------------------
// SMPTERec: a packed 32-bit time of day / timecode in host (little-endian)
// order, so that its first byte in memory is the hours byte:
//   bits 0-4 hours, 8-13 minutes, 16-21 seconds, 24-31 frames;
//   the spare bits 5-7, 14-15 and 22-23 may carry a timebase id.
// Every operation reads the fields through their masks, so the spare bits
// never change a result. 0xFFFFFFFF is "no time"; only the text conversion
// recognises it, arithmetic treats it as 31:63:63:255.
using SMPTERec = u32;

inline constexpr SMPTERec SMPTE_INVALID = 0xFFFFFFFFu;
inline constexpr u32 SMPTE_FIELD_MASK = 0xFF3F3F1Fu;  // the four fields
inline constexpr u32 SMPTE_SPARE_MASK = 0x00C0C0E0u;  // the timebase bits

constexpr u32 SMPTE_HOURS(SMPTERec t) { return t & 0x1Fu; }
constexpr u32 SMPTE_MINUTES(SMPTERec t) { return (t >> 8) & 0x3Fu; }
constexpr u32 SMPTE_SECONDS(SMPTERec t) { return (t >> 16) & 0x3Fu; }
constexpr u32 SMPTE_FRAMES(SMPTERec t) { return t >> 24; }
// A value with the four fields (each cut to its width) and spare bits 0.
constexpr SMPTERec SMPTE_MAKE(u32 hours, u32 minutes, u32 seconds, u32 frames) {
  return (hours & 0x1Fu) | ((minutes & 0x3Fu) << 8) | ((seconds & 0x3Fu) << 16) | ((frames & 0xFFu) << 24);
}

// ---------------------------------------------------------------------------
// Timebases. Ids 0-7: 24, 25, 30, 29.97 drop-frame, 100, 59.94 drop-frame,
// 60 and 50 frames per second. Id 3 keeps the nominal 30 fps rates and only
// its day holds the drop-frame count; id 5 holds the true 59.94 rates with
// the drop-frame hour and day. Milliseconds per frame are 1000 / nominal
// rate, truncated.
enum : u32 {
  SMPTE_TB_24 = 0,
  SMPTE_TB_25 = 1,
  SMPTE_TB_30 = 2,
  SMPTE_TB_2997DF = 3,
  SMPTE_TB_100 = 4,
  SMPTE_TB_5994DF = 5,
  SMPTE_TB_60 = 6,
  SMPTE_TB_50 = 7,
  SMPTE_TB_COUNT = 8
};

struct SMPTE_TIMEBASE {
  u32 msPerFrame;
  f32 perSecond;
  f32 perMinute;
  f32 perHour;
  f32 perDay;
};
static_assert(sizeof(SMPTE_TIMEBASE) == 20);

// The table, indexed by timebase id; constant for the life of the program.
extern const SMPTE_TIMEBASE gSMTPE[SMPTE_TB_COUNT];

// The default timebase id (initially 1, 25 fps) and its frames per second
// (initially 25.0). Written only through SMPTE_SET_FORMAT.
extern u32 gZKDT_DEF_TBID;
extern f32 gFPS;

// Timebase ids outside 0-7 (a damaged "Behavior" record, a peer) never index
// past the table: conversions given such an id work in the default timebase,
// and SMPTE_SET_FORMAT falls back to 25 fps (id 1).

// First row of the timebase table; callers index rows by timebase id 0-7.
const SMPTE_TIMEBASE* SMPTE_GETIT();
// The default timebase id (always 0-7).
u32 SMPTE_GET_FORMAT();
// Makes id the default timebase and sets gFPS to its frames per second.
void SMPTE_SET_FORMAT(u32 id);

// For id 1..10 only: stores the id in the spare bits of *t (id bits 0-1 to
// bits 22-23, bits 2-3 to bits 14-15, bits 4-6 to bits 5-7), fields kept.
// Any other id, 0 included, leaves *t unchanged.
void SMPTE_SET_TIMEBASEID(SMPTERec* t, u32 id);

// Frames since midnight of *t in timebase id / in the default timebase.
// In the drop-frame bases the skipped labels ;00 and ;01 are accepted and
// give the counts of the last two frames of the previous minute.
u32 SMPTE_TIME2FRAMES_WF(const SMPTERec* t, u32 id);
u32 SMPTE_TIME2FRAMES(const SMPTERec* t);

// Time of day of a frame count in timebase id / in the default timebase;
// hours are taken modulo 24 and the spare bits are 0.
SMPTERec SMPTE_FRAMES2TIME_WF(u32 frames, u32 id);
SMPTERec SMPTE_FRAMES2TIME(u32 frames);

// Adds a signed frame count in the default timebase, wrapping at midnight.
// *t is replaced (its spare bits become 0). Returns 0.
i32 SMPTE_TIMEADD(SMPTERec* t, i32 frames);

// Copies *src to *dst at another nominal frame rate (0 = the default
// timebase's rate truncated: 30 for 29.97, 59 for 59.94), scaling the frame
// field. Equal rates copy the whole value, spare bits included; otherwise
// dst keeps its spare bits. Returns 1.
u32 SMPTE_CONVERT_TIMEBASE(const SMPTERec* src, SMPTERec* dst, u16 fromRate, u16 toRate);

// Drop-frame label fix-up, only while the default timebase is 29.97 DF:
// frames 0 and 1 at second 0 of a minute not divisible by 10 become 2.
// Returns 1.
u32 SMPTE_TIME_VALIDATE(SMPTERec* t);

// Reads "HH:MM:SS:FF" (when character 3 is ':') or "HHMMSSFF" into the four
// fields of *t; spare bits are kept. Digits are not checked. Characters the
// text lacks (a text shorter than 11 or 8) count as '0', so nothing is read
// past the text's length.
void SMPTE_STRING2TIME(SMPTERec* t, CPSTRING text);

// Writes "HH:MM:SS:FF" (separators != 0) or "HHMMSSFF"; the invalid value
// gives "--:--:--:--" or "--------". A frame field of 100 or more gives three
// digits. out is a 256-byte buffer.
void SMPTE_TIME2STRING(const SMPTERec* t, PSTRING out, u8 separators);

// ---------------------------------------------------------------------------
// ZKT, the framework time: a time of day plus a signed day number counting
// from 1582-10-15 = day 0 (proleptic Gregorian). 1904-01-01 is day 117320,
// 1970-01-01 day 141427, 2000-01-01 day 152384, 2040-01-01 day 166994.
//
// Stored form (files, packets): bytes 0-3 the time word as it lies in memory
// (never swapped), bytes 4-7 the day number most significant byte first.
struct ZKT {
  SMPTERec time;
  i32 gdn;
};
static_assert(sizeof(ZKT) == 8);
static_assert(offsetof(ZKT, time) == 0 && offsetof(ZKT, gdn) == 4);

inline constexpr i32 ZKT_GDN_1904 = 117320;
inline constexpr i32 ZKT_GDN_1970 = 141427;
inline constexpr i32 ZKT_GDN_2040 = 166994;

// ZKD, a duration. The time part is in the reverse byte order of an
// SMPTERec (frames first). Stored form: days and total frames most
// significant byte first; bytes 6-11 are the caller's and left alone.
struct ZKD {
  u8 frames;
  u8 seconds;
  u8 minutes;
  u8 hours;
  u16 days;
  u8 unused[6];
  u32 total;
};
static_assert(sizeof(ZKD) == 16);
static_assert(offsetof(ZKD, frames) == 0 && offsetof(ZKD, hours) == 3 && offsetof(ZKD, days) == 4 &&
              offsetof(ZKD, unused) == 6 && offsetof(ZKD, total) == 12);

// Converts the day number between stored and host order, in place (the same
// call both ways).
void ZKT_SWIXEL(ZKT* t);
// Converts days and total frames between stored and host order, in place.
void ZKD_SWIXEL(ZKD* d);

// The computer clock, read once (seconds, microseconds and the local offset
// from the same reading), as local time. Frames come from the milliseconds
// in the default timebase, at most the nominal rate - 1. Returns the
// microseconds of the current second (0 when they are 0; frames are then 0).
// Any thread.
u32 ZKT_RTC_GET(ZKT* out);

// Reads the framework clock (the installed clock source, else the computer
// clock) into the cached time of `ap`, copies it to out when out is not null
// and returns the cache. Main thread.
ZKT* ZKT_GET(ZKT* out);
// The cached time as last read, without reading the clock.
ZKT* ZKT_GET_LAST(ZKT* out);

// A millisecond counter from the monotonic clock, kept to 32 bits (wraps
// about every 49.7 days); only differences of two readings mean anything.
// Any thread.
u32 ZK_DATE_GET_MSEC();

// 1 when a is at or after b (equal times count as after), else 0.
u32 ZKT_AFTER(const ZKT* a, const ZKT* b);
// -1, 0 or 1; with a non-null diff also the absolute difference (days,
// time part and total frames in the default timebase; diff is zero-filled).
i32 ZKT_COMPARE(const ZKT* a, const ZKT* b, ZKD* diff);
// -1, 0 or 1: days first, then the time parts' frame counts.
i32 ZKD_COMPARE(const ZKD* a, const ZKD* b);

// Adds seconds with carries into minutes, hours and days; frames and spare
// bits untouched. Nothing for a null t or 0 seconds.
void ZKT_ADD_SECONDS(ZKT* t, u32 seconds);
// Add / subtract a duration in the default timebase, carrying or borrowing a
// day across midnight, then d's days. Both set d's total frames to the frame
// count of its time part. A time part of a day or more loses its extra days.
void ZKT_ADD_DURATION(ZKT* t, ZKD* d);
void ZKT_SUB_DURATION(ZKT* t, ZKD* d);
// Add (nothing for a null t or 0 frames) / subtract a frame count.
void ZKT_ADD_FRAMES(ZKT* t, u32 frames);
void ZKT_SUB_FRAMES(ZKT* t, u32 frames);

// Fills days, the four time bytes and total frames of d from a frame count
// in the default timebase; bytes 6-11 are not written.
void ZKD_MAKE_FROM_FRAMES(ZKD* d, u32 frames);
// days x frames per day + the time part's frames, saturated to 32 bits;
// 0 for a null d.
u32 ZKD_TO_FRAMES(const ZKD* d);

// Mac seconds: seconds since 1904-01-01 00:00:00, local time, in 32 bits.
// ZKT2APPLE: 1 for days 117320..166994 (1904-01-01 .. 2040-01-01) with the
// seconds (frames ignored); an earlier day gives 0 and seconds 0, a later
// one 0 and seconds 0xFFFFFFFF.
u32 ZKT2APPLE(const ZKT* t, u32* seconds);
// Day and time of day of a Mac seconds count (t's spare bits kept, frames
// 0). Returns 1.
u32 APPLE2ZKT(u32 seconds, ZKT* t);
u32 DT_ZKT_TO_SYS(const ZKT* t);
u32 DT_SYS_TO_ZKT(ZKT* t, u32 seconds);
// Mac seconds of midnight of a day number (0 before 1904, 0xFFFFFFFF after
// 2040-01-01).
u32 DT_GDN_TO_MAC(i32 gdn);

// The local offset from GMT now. Latitude and longitude are not known on
// this system (0); the daylight-saving byte has its high bit set while
// daylight-saving time is in effect; the offset is in seconds, east
// positive (daylight saving included). Each pointer may be null. Returns 1.
u32 ZKT_GET_WORLDWIDE_LOCATION(u32* latitude, u32* longitude, i16* daylightDelta, i32* gmtOffset);
// The absolute offset from GMT as a duration (frames 0, total frames in the
// default timebase); east = 1 east of GMT or at GMT, 0 west. 0 when either
// pointer is null, else 1.
u32 ZKT_GET_GMT_OFFSET(ZKD* out, u8* east);

// A duration as text: "2" and the plural day word, ", " and "01:00:00:00";
// the days part alone for whole days, the time alone without days. The day
// words are texts 73 (one day) and 74 (more) of string list 2051. Main
// thread (resource texts).
void ZKD_TO_STRING(const ZKD* d, PSTRING out);
