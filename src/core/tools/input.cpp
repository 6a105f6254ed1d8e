// User-input helpers of the main thread.
#include "core/async/async.h"
#include "core/core/core.h"
#include "core/mac/mac.h"
#include "core/tools/tools.h"
#include "platform/clock/clock.h"
#include "platform/loop/loop.h"

u32 gSYS_BEEP_COUNT = 0;
void SYS_BEEP(u16) { ++gSYS_BEEP_COUNT; }

void WAIT_FRAMES(u32 n) {
  const u32 deadline = PLAT_CLOCK_TICKS() + 2 * n;
  for (;;) {
    i32 left = i32(deadline - PLAT_CLOCK_TICKS());
    if (left <= 0) return;
    // A tick is 16.7 ms; look again at least every 10 ms.
    ZK_ASYNC_THREAD_SLEEP(left > 1 ? 10 : 1);
  }
}

void FLUSH_EVENTS() { PLAT_LOOP_FLUSH_INPUT(); }

u8 TEST_KEYMODIFIER(u16 n) {
  // Framework modifier bits: 1 shift, 2 option, 4 control, 8 caps lock, 32 command.
  static constexpr u32 kBits[] = {2, 32, 4, 1, 8};
  if (n >= sizeof kBits / sizeof kBits[0]) return 0;
  return (ZK_CORE_GET_MODKEYS() & kBits[n]) ? 1 : 0;
}

u8 WAIT_DBLCLICK() {
  if (!gMACOS || !gMACOS->buttonDown[1]) return 0;
  const u32 ticks = PLAT_CLOCK_DOUBLE_CLICK_TICKS();
  const u32 start = PLAT_CLOCK_TICKS();
  const Point first = ap.mouseLocation;
  // Bounded also by the time waited, so that a held clock cannot stall it.
  i32 idleMs = i32(ticks * 1000 / 60);
  u8 phase = 0;  // 0 first release, 1 second press, 2 second release
  u8 result = 0;
  while (ap.running && gMACOS) {
    if (PLAT_CLOCK_TICKS() - start > ticks || idleMs <= 0) break;
    if (phase == 0) {
      const i32 dh = ap.mouseLocation.h - first.h, dv = ap.mouseLocation.v - first.v;
      if (dh > 3 || dh < -3 || dv > 3 || dv < -3) return 0;  // a drag goes on
    }
    PLAT_EVENT ev;
    const u16 kind = PLAT_LOOP_WAIT(10, &ev);
    if (kind == PLAT_EV_NONE) {
      idleMs -= 10;
      continue;
    }
    if (kind == PLAT_EV_MOUSE_DOWN && ev.button == 1 && phase == 1) {
      // The second press is taken here rather than dispatched as a click.
      gMACOS->buttonDown[1] = 1;
      ++ap.clickCount;
      ap.previousMouseDownTick = PLAT_CLOCK_TICKS();
      phase = 2;
      continue;
    }
    if (kind == PLAT_EV_TIMER) _OS_NULL_EVENTS();
    else _Mac_DISPATCH(ev);
    if (kind == PLAT_EV_MOUSE_UP && ev.button == 1) {
      if (phase == 0) phase = 1;
      else if (phase == 2) {
        result = 1;
        break;
      }
    }
  }
  PLAT_LOOP_FLUSH_INPUT();
  return result;
}
