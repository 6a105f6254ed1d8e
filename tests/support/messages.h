// Writing the message queue out in tests.
#pragma once

#include "core/core/core.h"
#include "core/msg/msg.h"

namespace zktest {

// Writes every waiting message into the ring and the log. The queue is
// written only while the application runs, and a fixture that cleared the
// application record leaves it stopped: the messages are written as they would
// be in the running application. A core that is exiting or muted writes
// nothing, so the drain ends there instead of holding a test. Other threads
// may queue while it writes: it goes on until the queue is empty, for at most
// a bounded number of messages.
inline void DrainMessages() {
  const u8 running = ap.running;
  ap.running = 1;
  for (u32 left = 100000; left && ZK_CORE_MSG_WAITING() && gCORE && !gCORE->exiting && !gCORE->muted; --left)
    _ZK_CORE_ERROR_IDLE();
  ap.running = running;
}

}  // namespace zktest
