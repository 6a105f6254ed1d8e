// The computer clock as framework time, the millisecond counter and the
// local offset from GMT.
#include <ctime>

#include "core/time/time.h"
#include "core/time/time_internal.h"

u32 _ZKT_RTC_FROM_CLOCK(i64 unixSeconds, u32 microseconds, i32 gmtOffset, ZKT* out) {
  // Local seconds since 1970 in 64 bits, so nothing wraps in 2040.
  const i64 local = unixSeconds + gmtOffset;
  i64 days = local / 86400, r = local % 86400;
  if (r < 0) {
    r += 86400;
    days -= 1;
  }
  out->gdn = i32(days + ZKT_GDN_1970);
  out->time = SMPTE_MAKE(u32(r / 3600), u32(r / 60 % 60), u32(r % 60), 0);
  if (microseconds == 0 || microseconds >= 1000000) return 0;
  const u32 id = _smpte_def_id();
  // The table's milliseconds per frame are truncated, so 24, 30 and 60 fps
  // would reach one frame too many in the last milliseconds of a second.
  u32 frames = (microseconds / 1000) / gSMTPE[id].msPerFrame;
  const u32 last = _smpte_nominal_fps(id) - 1;
  if (frames > last) frames = last;
  out->time |= frames << 24;
  return microseconds;
}

u32 ZKT_RTC_GET(ZKT* out) {
  // One reading gives seconds and microseconds; the local offset is taken
  // for that same second, so a daylight-saving change cannot split them.
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  const time_t sec = ts.tv_sec;
  tm local{};
  i32 offset = 0;
  if (localtime_r(&sec, &local)) offset = i32(local.tm_gmtoff);
  return _ZKT_RTC_FROM_CLOCK(i64(ts.tv_sec), u32(ts.tv_nsec / 1000), offset, out);
}

u32 ZK_DATE_GET_MSEC() {
  // Monotonic: callers take differences, which a clock step must not upset.
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return u32(u64(ts.tv_sec) * 1000u + u64(ts.tv_nsec) / 1000000u);
}

u32 ZKT_GET_WORLDWIDE_LOCATION(u32* latitude, u32* longitude, i16* daylightDelta, i32* gmtOffset) {
  const time_t now = time(nullptr);
  tm local{};
  const bool ok = localtime_r(&now, &local) != nullptr;
  if (latitude) *latitude = 0;
  if (longitude) *longitude = 0;
  if (daylightDelta) *daylightDelta = (ok && local.tm_isdst > 0) ? i16(i8(0x80)) : 0;
  if (gmtOffset) *gmtOffset = ok ? i32(local.tm_gmtoff) : 0;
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
