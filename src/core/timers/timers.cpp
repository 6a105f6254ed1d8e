/*
 * Measures waits in 1/60 s ticks and elapsed time from the wall clock. ZK_TIMERS_IDLE caches the
 * platform tick in gTIMER_TICK; the TIMEOUT functions refresh that cache on each call, while the
 * ZK_TIMER functions only read it and so see time move only when something refreshes it.
 * Stopwatches share no state: the mark is kept in the caller's struct and subtracted later.
 */
#include "core/timers/timers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/msg/msg.h"
#include "platform/clock/clock.h"

std::atomic<u32> gTIMER_TICK{0};

u32 ZK_TIMERS_IDLE() {
  u32 t = PLAT_CLOCK_TICKS();
  gTIMER_TICK.store(t, std::memory_order_relaxed);
  return t;
}

TICK_DEADLINE TIMEOUT_MARK(u32 ticks, u32 seconds) { return ZK_TIMERS_IDLE() + ticks + 60u * seconds; }

u8 TIMEOUT_IS_EXPIRED(TICK_DEADLINE deadline) {
  u32 now = ZK_TIMERS_IDLE();
  // A deadline of 0 counts as expired whatever the tick is.
  if (deadline == 0) return 1;
  // With now 0xFFFFFFFB and deadline 5 the difference is -10, so the wait goes on across the wrap.
  // This holds for waits below 2^31 ticks.
  return i32(now - deadline) >= 0 ? 1 : 0;
}

ZK_TIMER* ZK_TIMER_NEW() {
  auto* t = static_cast<ZK_TIMER*>(std::calloc(1, sizeof(ZK_TIMER)));
  if (!t) return nullptr;
  // A new timer is already expired until ZK_TIMER_MARK moves its deadline.
  t->deadline = gTIMER_TICK.load(std::memory_order_relaxed);
  t->one = 1;
  return t;
}

void ZK_TIMER_MARK(u32* deadline, u32 ticks, u32 seconds) {
  if (deadline) *deadline = gTIMER_TICK.load(std::memory_order_relaxed) + ticks + 60u * seconds;
}

u8 ZK_TIMER_EXPIRED(const u32* deadline) {
  if (!deadline) return 1;
  return i32(gTIMER_TICK.load(std::memory_order_relaxed) - *deadline) >= 0 ? 1 : 0;
}

void ZK_TIMER_KILL(ZK_TIMER** timer) {
  if (!timer) return;
  std::free(*timer);
  *timer = nullptr;
}

void ZK_STOPWATCH_MARK(ZK_STOPWATCH* w) {
  if (!w) return;
  PLAT_WALLTIME t;
  PLAT_CLOCK_WALL(&t);
  w->valid = 1;
  w->seconds = t.seconds;
  w->microseconds = i32(t.microseconds);
}

i64 ZK_STOPWATCH_MEASURE(ZK_STOPWATCH* w, u8* text, u16 unit, u8 flags) {
  i32 v = 0;
  if (w && w->valid && unit <= 1) {
    PLAT_WALLTIME t;
    PLAT_CLOCK_WALL(&t);
    // The system's 32-bit arithmetic: long runs in microseconds wrap.
    u32 ds = u32(t.seconds - w->seconds);
    // May be negative: from 10.9 s to 12.1 s, ds is 2 and dus is -800000, giving 2000 - 800 = 1200
    // ms.
    i32 dus = i32(t.microseconds) - w->microseconds;
    if (unit == 0) v = i32(ds * 1000u + u32(dus / 1000));
    else v = i32(ds * 1000000u + u32(dus));
  }
  if (text) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d%s", v, unit == 0 ? " ms" : " us");
    if (flags & 1) {
      ZK_CORE_MESSAGE(text, 0, PStr(buf), nullptr, 1, ZK_MSG_LEVEL_WARNING);
    } else {
      u32 n = u32(std::strlen(buf));
      // The result is a length-prefixed string of at most 14 characters, so text needs room for 15
      // bytes.
      std::memcpy(text + 1, buf, n);
      text[0] = u8(n);
    }
  }
  return i64(v);
}
