// Framework time and durations: comparison, arithmetic in the default
// timebase, Mac seconds and the stored (big-endian) forms.
#include <cmath>
#include <cstring>

#include "core/num/num.h"
#include "core/res/res.h"
#include "core/str/str.h"
#include "core/time/time.h"
#include "core/time/time_internal.h"
#include "core/tools/tools.h"

void ZKT_SWIXEL(ZKT* t) { t->gdn = i32(M2I_L(u32(t->gdn))); }

void ZKD_SWIXEL(ZKD* d) {
  d->days = u16(M2I_S(d->days));
  d->total = M2I_L(d->total);
}

// The time part of a duration as a time of day.
static SMPTERec _zkd_time(const ZKD* d) { return SMPTE_MAKE(d->hours & 0x1F, d->minutes & 0x3F, d->seconds & 0x3F, d->frames); }

// Only the four time bytes are written. Callers set days and total themselves, as ZKT_COMPARE and
// ZKD_MAKE_FROM_FRAMES do.
static void _zkd_set_time(ZKD* d, SMPTERec t) {
  d->frames = u8(SMPTE_FRAMES(t));
  d->seconds = u8(SMPTE_SECONDS(t));
  d->minutes = u8(SMPTE_MINUTES(t));
  d->hours = u8(SMPTE_HOURS(t));
}

static f32 _per_day() { return gSMTPE[_smpte_def_id()].perDay; }

// Works on the labels alone, from the day number down to the frames, so unlike ZKT_COMPARE with a
// diff it needs no timebase. The first field that differs decides.
u32 ZKT_AFTER(const ZKT* a, const ZKT* b) {
  if (a->gdn != b->gdn) return a->gdn > b->gdn ? 1 : 0;
  if (a->time == b->time) return 1;
  const u32 fa[4] = {SMPTE_HOURS(a->time), SMPTE_MINUTES(a->time), SMPTE_SECONDS(a->time), SMPTE_FRAMES(a->time)};
  const u32 fb[4] = {SMPTE_HOURS(b->time), SMPTE_MINUTES(b->time), SMPTE_SECONDS(b->time), SMPTE_FRAMES(b->time)};
  for (int i = 0; i < 4; ++i)
    if (fa[i] != fb[i]) return fa[i] > fb[i] ? 1 : 0;
  return 1;
}

i32 ZKT_COMPARE(const ZKT* a, const ZKT* b, ZKD* diff) {
  const bool same = a->gdn == b->gdn && a->time == b->time;
  if (!diff) {
    if (same) return 0;
    return ZKT_AFTER(b, a) ? -1 : 1;
  }
  std::memset(diff, 0, sizeof(ZKD));
  if (same) return 0;
  const u32 fa = SMPTE_TIME2FRAMES(&a->time), fb = SMPTE_TIME2FRAMES(&b->time);
  i64 days;
  u32 frames;
  i32 result;
  // The later time's count minus the earlier one's, borrowing a day when the
  // later day's time of day is the smaller.
  auto span = [&](i64 dayDiff, u32 late, u32 early) {
    days = dayDiff;
    if (late < early) {
      days -= 1;
      // At 25 fps a day has 2160000 frames. From day 10 23:59:59:00 (2159975) to day 11
      // 00:00:01:00 (25) the day difference 1 drops to 0 and 25 + 2160000 - 2159975 leaves 50
      // frames, two seconds.
      frames = _f2u(f64(f32(late) + _per_day() - f32(early)));
    } else {
      frames = late - early;
    }
  };
  if (a->gdn > b->gdn) {
    span(i64(a->gdn) - b->gdn, fa, fb);
    result = 1;
  } else if (a->gdn < b->gdn) {
    span(i64(b->gdn) - a->gdn, fb, fa);
    result = -1;
  } else if (fa > fb) {
    days = 0;
    frames = fa - fb;
    result = 1;
  } else {
    days = 0;
    frames = fb - fa;
    result = -1;
  }
  diff->days = u16(days);
  diff->total = frames;
  _zkd_set_time(diff, SMPTE_FRAMES2TIME(frames));
  return result;
}

// Works from days and the time bytes. The total field is not read, so it need not be up to date
// here.
i32 ZKD_COMPARE(const ZKD* a, const ZKD* b) {
  if (a->days != b->days) return a->days > b->days ? 1 : -1;
  u32 wa, wb;
  std::memcpy(&wa, a, 4);
  std::memcpy(&wb, b, 4);
  if (wa == wb) return 0;
  const SMPTERec ta = _zkd_time(a), tb = _zkd_time(b);
  return i32(SMPTE_TIME2FRAMES(&ta)) <= i32(SMPTE_TIME2FRAMES(&tb)) ? -1 : 1;
}

void ZKT_ADD_SECONDS(ZKT* t, u32 seconds) {
  if (!t || seconds == 0) return;
  u32 v = t->time;
  // The sum is taken in 64 bits because seconds may be close to the 32-bit limit. Each carry is
  // worked out only when the lower field overflows: 23:59:50 plus 15 gives s = 65, m = 60 and h =
  // 24, so the time becomes 00:00:05 and the day number rises by one.
  const u64 s = u64(seconds) + SMPTE_SECONDS(v);
  v = (v & ~(0x3Fu << 16)) | u32(s % 60) << 16;
  if (s > 59) {
    const u64 m = s / 60 + SMPTE_MINUTES(v);
    v = (v & ~(0x3Fu << 8)) | u32(m % 60) << 8;
    if (m > 59) {
      const u64 h = m / 60 + SMPTE_HOURS(v);
      v = (v & ~0x1Fu) | u32(h % 24);
      if (h > 23) t->gdn = i32(u32(t->gdn) + u32(h / 24));
    }
  }
  t->time = v;
}

void ZKT_ADD_DURATION(ZKT* t, ZKD* d) {
  // The count before the addition has to be taken first, since SMPTE_TIMEADD overwrites the time
  // and reports no wrap.
  const u32 before = SMPTE_TIME2FRAMES(&t->time);
  const SMPTERec dt = _zkd_time(d);
  const u32 df = SMPTE_TIME2FRAMES(&dt);
  d->total = df;
  SMPTE_TIMEADD(&t->time, i32(df));
  u32 gdn = u32(t->gdn);  // day numbers wrap rather than overflow
  // Less than a day was added, so a smaller count can only mean a wrap. At 25 fps, 23:00:00:00
  // (2070000) plus two hours (180000) gives 01:00:00:00 (90000), and the day goes up.
  if (before > SMPTE_TIME2FRAMES(&t->time)) gdn += 1;  // midnight was passed
  t->gdn = i32(gdn + d->days);
}

void ZKT_SUB_DURATION(ZKT* t, ZKD* d) {
  const u32 before = SMPTE_TIME2FRAMES(&t->time);
  const SMPTERec dt = _zkd_time(d);
  const u32 df = SMPTE_TIME2FRAMES(&dt);
  d->total = df;
  SMPTE_TIMEADD(&t->time, -i32(df));
  u32 gdn = u32(t->gdn);
  // The mirror of the test in ZKT_ADD_DURATION: taking less than a day away can only raise the
  // count by passing midnight backwards. 01:00:00:00 minus two hours goes from 90000 to 2070000 at
  // 25 fps, so a day is borrowed.
  if (before < SMPTE_TIME2FRAMES(&t->time)) gdn -= 1;
  t->gdn = i32(gdn - d->days);
}

void ZKT_ADD_FRAMES(ZKT* t, u32 frames) {
  if (!t || frames == 0) return;
  // Splitting the count into days and a time part keeps the time part below one day, which the
  // midnight test in ZKT_ADD_DURATION relies on.
  ZKD d{};
  ZKD_MAKE_FROM_FRAMES(&d, frames);
  ZKT_ADD_DURATION(t, &d);
}

// t must not be null here. A count of 0 still passes through SMPTE_TIMEADD, which clears the spare
// bits of the time.
void ZKT_SUB_FRAMES(ZKT* t, u32 frames) {
  ZKD d{};
  ZKD_MAKE_FROM_FRAMES(&d, frames);
  ZKT_SUB_DURATION(t, &d);
}

void ZKD_MAKE_FROM_FRAMES(ZKD* d, u32 frames) {
  d->total = frames;
  // At 25 fps, 2250000 frames divide into 1 whole day and a rest of 90000, which is 01:00:00:00.
  // An f32 holds whole numbers exactly up to 16777216; larger counts are rounded before the split,
  // while total keeps the exact value.
  const f32 x = f32(frames), perDay = _per_day();
  const u32 days = _f2u(f64(std::trunc(x / perDay)));
  d->days = u16(days);
  const u32 r = _f2u(f64(x - f32(days) * perDay));
  _zkd_set_time(d, SMPTE_FRAMES2TIME(r));
}

u32 ZKD_TO_FRAMES(const ZKD* d) {
  if (!d) return 0;
  const SMPTERec t = _zkd_time(d);
  return _f2u(f64(f32(d->days) * _per_day() + f32(SMPTE_TIME2FRAMES(&t))));
}

u32 ZKT2APPLE(const ZKT* t, u32* seconds) {
  if (t->gdn < ZKT_GDN_1904) {
    *seconds = 0;
    return 0;
  }
  // The limit keeps the sum within 32 bits: the last accepted day is 49674 days after 1904-01-01,
  // and its final second is 4291919999.
  if (t->gdn > ZKT_GDN_2040) {
    *seconds = 0xFFFFFFFFu;
    return 0;
  }
  *seconds = u32(t->gdn - ZKT_GDN_1904) * 86400u + SMPTE_HOURS(t->time) * 3600u + SMPTE_MINUTES(t->time) * 60u +
             SMPTE_SECONDS(t->time);
  return 1;
}

// 90061 seconds give day 117321 at 01:01:01. The largest count reaches day 167030, past the last
// day ZKT2APPLE accepts, so counts from the final weeks of the range do not convert back.
u32 APPLE2ZKT(u32 seconds, ZKT* t) {
  t->gdn = i32(seconds / 86400) + ZKT_GDN_1904;
  const u32 r = seconds % 86400;
  t->time = (t->time & SMPTE_SPARE_MASK) | SMPTE_MAKE(r / 3600, r / 60 % 60, r % 60, 0);
  return 1;
}

u32 DT_ZKT_TO_SYS(const ZKT* t) {
  u32 s;
  // The status can be dropped because s is set on every path. Out-of-range days arrive as 0 or
  // 0xFFFFFFFF.
  ZKT2APPLE(t, &s);
  return s;
}

u32 DT_SYS_TO_ZKT(ZKT* t, u32 seconds) { return APPLE2ZKT(seconds, t); }

u32 DT_GDN_TO_MAC(i32 gdn) {
  const ZKT t{0, gdn};
  return DT_ZKT_TO_SYS(&t);
}

void ZKD_TO_STRING(const ZKD* d, PSTRING out) {
  // STR_ADD appends, so out must start as an empty string when there is no days part to write
  // first.
  out[0] = 0;
  const bool noTime = d->hours == 0 && d->minutes == 0 && d->seconds == 0 && d->frames == 0;
  if (d->days != 0) {
    NUM_TO_STRING(d->days, out);
    // The day word (singular, plural) of the application's string list 2051.
    STR_ADD(out, GETRESSTR(2051, d->days == 1 ? 73 : 74));
    // Tested only when there are days, so a zero duration still prints its time instead of an
    // empty text.
    if (noTime) return;
    STR_ADD(out, PStr(", "));
  }
  const SMPTERec t = _zkd_time(d);
  Str255 time;
  SMPTE_TIME2STRING(&t, time, 1);
  STR_ADD(out, time);
}
