// User-input helpers of the main thread.
#include "core/async/async.h"
#include "core/core/core.h"
#include "core/tools/tools.h"
#include "platform/clock/clock.h"
#include "platform/loop/loop.h"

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
