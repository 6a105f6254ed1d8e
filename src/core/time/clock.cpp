// The computer clock as framework time, the millisecond counter and the
// local offset from GMT.
#include <ctime>

#include "core/async/async.h"
#include "core/core/core.h"
#include "core/time/time.h"
#include "platform/clock/clock.h"
#include "core/time/time_internal.h"

// One wall-clock reading as framework time: local seconds since 1970 in 64
// bits (nothing wraps in 2040), frames from the milliseconds.
static u32 _zkt_from_wall(const PLAT_WALLTIME& w, ZKT* out) {
  const i64 local = w.seconds + w.gmtOffset;
  i64 days = local / 86400, r = local % 86400;
  if (r < 0) {
    r += 86400;
    days -= 1;
  }
  out->gdn = i32(days + ZKT_GDN_1970);
  out->time = SMPTE_MAKE(u32(r / 3600), u32(r / 60 % 60), u32(r % 60), 0);
  const u32 us = w.microseconds;
  if (us == 0 || us >= 1000000) return 0;
  const u32 id = _smpte_def_id();
  // The table's milliseconds per frame are truncated, so 24, 30 and 60 fps
  // would reach one frame too many in the last milliseconds of a second.
  u32 frames = (us / 1000) / gSMTPE[id].msPerFrame;
  const u32 last = _smpte_nominal_fps(id) - 1;
  if (frames > last) frames = last;
  out->time |= frames << 24;
  return us;
}

u32 ZKT_RTC_GET(ZKT* out) {
  // One reading gives seconds, microseconds and the local offset of that
  // same second, so neither a second boundary nor a daylight-saving change
  // can fall between them.
  PLAT_WALLTIME w{};
  PLAT_CLOCK_WALL(&w);
  return _zkt_from_wall(w, out);
}

ZKT* ZKT_GET(ZKT* out) {
  ZK_ASYNC_CLOCK_TIME2(&ap.currentTime, 0);
  if (out) *out = ap.currentTime;
  return &ap.currentTime;
}

ZKT* ZKT_GET_LAST(ZKT* out) {
  if (out) *out = ap.currentTime;
  return &ap.currentTime;
}

u32 ZK_DATE_GET_MSEC() {
  // Monotonic: callers take differences, which a clock step must not upset.
  return u32(PLAT_CLOCK_MICROSECONDS() / 1000u);
}

u32 ZKT_GET_WORLDWIDE_LOCATION(u32* latitude, u32* longitude, i16* daylightDelta, i32* gmtOffset) {
  PLAT_WALLTIME w{};
  PLAT_CLOCK_WALL(&w);
  if (latitude) *latitude = 0;
  if (longitude) *longitude = 0;
  if (daylightDelta) {
    const time_t now = time_t(w.seconds);
    tm local{};
    const bool dst = !PLAT_CLOCK_FAKE_ON() && localtime_r(&now, &local) && local.tm_isdst > 0;
    *daylightDelta = dst ? i16(i8(0x80)) : 0;
  }
  if (gmtOffset) *gmtOffset = w.gmtOffset;
  return 1;
}

u32 ZKT_GET_GMT_OFFSET(ZKD* out, u8* east) {
  if (!out || !east) return 0;
  *out = ZKD{};
  *east = 1;
  i32 offset = 0;
  ZKT_GET_WORLDWIDE_LOCATION(nullptr, nullptr, nullptr, &offset);
  i64 abs = offset;
  if (abs < 0) {
    *east = 0;
    abs = -abs;
  }
  const ZKT a{0, 0};
  ZKT b = a;
  ZKT_ADD_SECONDS(&b, u32(abs));
  ZKT_COMPARE(&a, &b, out);
  return 1;
}
