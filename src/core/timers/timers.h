// Tick deadlines, tick timers measured against a tick cached once per idle
// pass, and stopwatches with microsecond resolution.
//
// Ticks are 1/60 s and wrap at 32 bits: deadlines are compared as signed
// differences. Any thread may use deadlines and stopwatches; the cached
// tick is written by the main thread.
#pragma once

#include <atomic>

#include "core/base/base.h"

using TICK_DEADLINE = u32;

// The tick count stored by ZK_TIMERS_IDLE (start of every idle pass and every
// yield to the system).
extern std::atomic<u32> gTIMER_TICK;

struct ZK_TIMER {
  u32 deadline;
  u32 one;
};

struct ZK_STOPWATCH {
  u8 valid;
  i64 seconds;       // time of day: seconds
  i32 microseconds;  // and microseconds
};

u32 ZK_TIMERS_IDLE();
TICK_DEADLINE TIMEOUT_MARK(u32 ticks, u32 seconds);
u8 TIMEOUT_IS_EXPIRED(TICK_DEADLINE deadline);

ZK_TIMER* ZK_TIMER_NEW();
void ZK_TIMER_MARK(u32* deadline, u32 ticks, u32 seconds);
u8 ZK_TIMER_EXPIRED(const u32* deadline);
void ZK_TIMER_KILL(ZK_TIMER** timer);

void ZK_STOPWATCH_MARK(ZK_STOPWATCH* watch);
// Time since the mark: unit 0 milliseconds, 1 microseconds (32-bit
// arithmetic, sign-extended); other units and unmarked watches give 0. With a
// text: flags bit 0 posts the value + " ms"/" us" as a message with the text
// as module; else the text is replaced by the value and the unit.
i64 ZK_STOPWATCH_MEASURE(ZK_STOPWATCH* watch, u8* text, u16 unit, u8 flags);
