// The virtual tape clock: a position on a tape-like time line that stands
// still or runs at a speed from the wall clock, between a start and an end,
// clamped at a lower and an upper limit. Every new position and every
// arrival at an end is reported to the owner's hook. No device behind it.
//
// Positions and wall times are framework times (ZKT); frame arithmetic is in
// the default timebase. Main thread only.
#pragma once

#include "core/base/base.h"
#include "core/time/time.h"

struct TIMEBASE;

// hook(clock, event, time, 0, refcon). Events:
//   1 new position (time = the position, after it changed);
//   2 start reached (went before the start, or clamped at the lower limit);
//   3 end reached (went past the end, or clamped at the upper limit);
//   4 asks the time: time holds the wall time just read; the owner may
//     overwrite it with the time the clock is to use.
using TIMEBASE_HOOK = void (*)(TIMEBASE* clock, u16 event, ZKT* time, u32 zero, void* refcon);

enum : u16 { TIMEBASE_EV_POSITION = 1, TIMEBASE_EV_START = 2, TIMEBASE_EV_END = 3, TIMEBASE_EV_ASK_TIME = 4 };
enum : u16 { TIMEBASE_PROP_POSITION = 3, TIMEBASE_PROP_SPEED = 6, TIMEBASE_PROP_RATE = 7 };
enum : i16 { TIMEBASE_STOP = 1, TIMEBASE_RUN = 2, TIMEBASE_TO_START = 3, TIMEBASE_TO_END = 4 };

struct TIMEBASE {
  u16 kind;
  ZKT start, end, lower, upper;
  ZKT position;
  ZKT working;       // the position being worked out during the idle step
  ZKT runStart;      // wall time of the last start
  ZKT runStartPos;   // position at that moment
  ZKT lastWall;      // last wall time processed
  ZKT reported;      // last position reported with event 1
  TIMEBASE_HOOK hook;
  void* refcon;
  u8 running;
  u8 startReached;
  u8 endReached;
  u8 linear;  // set by the rate property: speed is frames of tape per frame of wall time
  f32 speed;  // 1.0 is play speed; negative runs backwards
};

// A new clock: speed 1.0, stopped. Kind 1: start day 100 00:00:00:00, end
// one frame before day 101, lower limit the start, upper limit the end plus
// 250 frames, position the start; other kinds leave these zero. The first
// idle pass reports the position. Null when there is no memory.
TIMEBASE* TIMEBASE_NEW(u16 kind, TIMEBASE_HOOK hook, void* refcon);
// Frees the clock and clears *clock; nothing for a null pointer.
void TIMEBASE_KILL(TIMEBASE** clock);
// 3: the position becomes the SMPTERec at value on the start's day; 6: the
// speed becomes the f32 at value, moving the tape by the clock's own law
// (3a x e^(3a) frames a frame above play speed); 7: the same f32 taken as a
// rate, the tape moving that many frames per frame of wall time at any
// speed (a deck's shuttle). Neither restarts nor stops the clock.
// 1 when handled; 0 for other properties, a null clock or value.
u8 TIMEBASE_SET_PROPERTY(TIMEBASE* clock, u16 property, const void* value);
// 1 stop; 2 run from now; 3 stop and go to the start; 4 stop and go to the
// end. 1 when handled, 0 for others or a null clock.
u8 TIMEBASE_CONTROL(TIMEBASE* clock, i16 control);
// Once per idle pass of the owner: moves a running clock, applies the ends
// and limits and reports a changed position. Nothing for a null clock.
void TIMEBASE_IDLE(TIMEBASE* clock);
