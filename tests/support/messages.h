// Writing the message queue out in tests.
#pragma once

#include "core/core/core.h"
#include "core/msg/msg.h"

namespace zktest {

// Writes every waiting message into the ring and the log. The queue is
// written only while the application runs, and a fixture that cleared the
// application record leaves it stopped: the messages are written as they would
// be in the running application. Ends when a pass writes nothing (the core is
// exiting or muted), so a queue that cannot be written never holds a test.
inline void DrainMessages() {
  const u8 running = ap.running;
  ap.running = 1;
  for (u32 waiting = ZK_CORE_MSG_WAITING(); waiting;) {
    _ZK_CORE_ERROR_IDLE();
    const u32 now = ZK_CORE_MSG_WAITING();
    if (now >= waiting) break;
    waiting = now;
  }
  ap.running = running;
}

}  // namespace zktest
