#include "platform/clock/clock.h"

#include <atomic>
#include <ctime>
#include <mutex>

namespace {

std::atomic<u8> gFakeOn{0};
std::mutex gFakeLock;  // guards the wall part; the monotonic part is atomic
std::atomic<u64> gFakeMono{0};
i64 gFakeWallSec = 0;
u64 gFakeWallUsAtSet = 0;  // wall microseconds at the time the fake was set
u64 gFakeMonoAtSet = 0;
i32 gFakeGmt = 0;

u64 HostMicroseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return u64(ts.tv_sec) * 1000000u + u64(ts.tv_nsec) / 1000u;
}

}  // namespace

u64 PLAT_CLOCK_MICROSECONDS() {
  if (gFakeOn.load(std::memory_order_acquire)) return gFakeMono.load(std::memory_order_acquire);
  return HostMicroseconds();
}

u32 PLAT_CLOCK_TICKS() {
  // 60 ticks a second. The coarse clock (a few milliseconds' resolution) is
  // fine for ticks and far cheaper: the idle pass reads it around each hook.
  if (gFakeOn.load(std::memory_order_acquire)) return u32((gFakeMono.load() * 60u) / 1000000u);
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return u32((u64(ts.tv_sec) * 60u) + u64(ts.tv_nsec) * 60u / 1000000000u);
}

void PLAT_CLOCK_WALL(PLAT_WALLTIME* out) {
  if (!out) return;
  if (gFakeOn.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(gFakeLock);
    u64 us = gFakeWallUsAtSet + (gFakeMono.load() - gFakeMonoAtSet);
    out->seconds = gFakeWallSec + i64(us / 1000000u);
    out->microseconds = u32(us % 1000000u);
    out->gmtOffset = gFakeGmt;
    return;
  }
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  out->seconds = ts.tv_sec;
  out->microseconds = u32(ts.tv_nsec / 1000);
  time_t t = ts.tv_sec;
  tm local{};
  localtime_r(&t, &local);
  out->gmtOffset = i32(local.tm_gmtoff);
}

void PLAT_CLOCK_FAKE_SET(u64 mono, i64 wallSeconds, u32 wallMicroseconds, i32 gmtOffset) {
  std::lock_guard<std::mutex> lock(gFakeLock);
  gFakeMono.store(mono);
  gFakeMonoAtSet = mono;
  gFakeWallSec = wallSeconds;
  gFakeWallUsAtSet = wallMicroseconds;
  gFakeGmt = gmtOffset;
  gFakeOn.store(1, std::memory_order_release);
}

void PLAT_CLOCK_FAKE_ADVANCE(u64 microseconds) { gFakeMono.fetch_add(microseconds); }

void PLAT_CLOCK_FAKE_OFF() { gFakeOn.store(0, std::memory_order_release); }

u8 PLAT_CLOCK_FAKE_ON() { return gFakeOn.load(std::memory_order_acquire); }

// Half a second, the usual desktop setting; the host offers no setting of
// its own that every desktop shares.
u32 PLAT_CLOCK_DOUBLE_CLICK_TICKS() { return 30; }
