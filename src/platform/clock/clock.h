// The host's clocks: ticks (1/60 s) and microseconds from the monotonic
// clock, and the wall time from one read of the real-time clock. Tests may
// replace both with a fake that moves only when told to.
//
// Every call may be made from any thread.
#pragma once

#include "core/base/base.h"

// Ticks (1/60 s) since the clock's start, kept to 32 bits (wraps after about
// 2.27 years; compare ticks as signed differences).
u32 PLAT_CLOCK_TICKS();

// Microseconds since the clock's start (monotonic, never steps back).
u64 PLAT_CLOCK_MICROSECONDS();

// The wall time: seconds since 1970-01-01 00:00:00 UTC, the microseconds of
// that second, and the local offset from UTC in seconds (east positive) at
// that moment. Seconds and microseconds come from one clock read.
struct PLAT_WALLTIME {
  i64 seconds;
  u32 microseconds;
  i32 gmtOffset;
};
void PLAT_CLOCK_WALL(PLAT_WALLTIME* out);

// The fake clock for tests. Once set, every call above answers from it: the
// monotonic microseconds and the wall time advance only by
// PLAT_CLOCK_FAKE_ADVANCE. PLAT_CLOCK_FAKE_OFF returns to the host's clocks.
void PLAT_CLOCK_FAKE_SET(u64 monotonicMicroseconds, i64 wallSeconds, u32 wallMicroseconds, i32 gmtOffset);
void PLAT_CLOCK_FAKE_ADVANCE(u64 microseconds);
void PLAT_CLOCK_FAKE_OFF();
u8 PLAT_CLOCK_FAKE_ON();

// The double-click time: a second click within this many ticks of the first
// (and near it) counts as a double click.
u32 PLAT_CLOCK_DOUBLE_CLICK_TICKS();
