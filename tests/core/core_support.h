// Shared fixture of the core tests: a clean core record, a fake framework
// clock and the written message lines.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/async/async.h"
#include "core/core/core.h"
#include "core/msg/msg.h"
#include "support/messages.h"

namespace zkcore {

// Message lines offered to the application hook (message 15).
inline std::vector<std::string> gLines;
// Every application hook message, in order.
inline std::vector<u16> gHookMessages;
inline u32 gHookAnswer15 = 1;  // 1: consume lines (no syslog, no stderr)

inline u32 TestAppHook(u16 message, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t p5) {
  gHookMessages.push_back(message);
  if (message == 15) {
    const u8* line = reinterpret_cast<const u8*>(p5);
    gLines.emplace_back(reinterpret_cast<const char*>(line + 1), line[0]);
    return gHookAnswer15;
  }
  return 0;
}

// The fake framework clock: a ZKT the test moves, with its microseconds.
inline ZKT gNow{};
inline u32 gNowUs = 0;
inline u32 FakeClock(ZKT* out, u32, u32, u32) {
  *out = gNow;
  return gNowUs;
}

// Writes every waiting message.
inline void Drain() { zktest::DrainMessages(); }

class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(_ZK_CORE_MAKE());
    ZK_CORE_SET_SHELL(nullptr);
    ZK_CORE_SET_GUI(nullptr);
    ap.flags = ZK_APP_FLAG_NO_GUI;
    ap.running = 1;
    ap.foreground = 1;
    gCORE->exiting = 0;
    gCORE->muted = 0;
    gCORE->hookCount = 0;
    gCORE->exitWaitCount = 0;
    gCORE->osHookCount = 0;
    gCORE->varCount = 0;
    ap.appHook = TestAppHook;
    gHookAnswer15 = 1;
    Drain();
    gLines.clear();
    gHookMessages.clear();
    ZK_CORE_MSG_RING_CLEAR();
    gNow = ZKT{SMPTE_MAKE(10, 0, 0, 0), ZKT_GDN_1970 + 20000};
    gNowUs = 0;
    ZK_ASYNC_CLOCK_SET_SOURCE(FakeClock, 0);
  }
  void TearDown() override {
    // Records left by a test are finished and freed by one more walk.
    for (_ZKASYNC_* r = gASYNCS; r; r = r->next) r->finished = 1;
    _ZK_ASYNC_TASKS(0);
    ZK_ASYNC_CLOCK_SET_SOURCE(nullptr, 0);
    ap.appHook = nullptr;
    Drain();
  }
};

}  // namespace zkcore
