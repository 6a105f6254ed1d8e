// Wakes of the main loop: a wake from another thread, a worker's request to
// wake the main thread, and bytes arriving on a watched line each run an
// idle pass at once, not at the next firing of the idle timer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "core/async/async.h"
#include "core/mac/mac.h"
#include "core_support.h"
#include "platform/serial/serial.h"
#include "support/pty.h"

using namespace zkcore;

namespace {

class MacWake : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    ASSERT_TRUE(_Mac_MAKE_STATE());
    ASSERT_TRUE(PLAT_LOOP_INIT());
    gMACOS->burstCounter = 0;
    gMACOS->wakePending = 0;
    gMACOS->quit = 0;
    std::memset(gCORE->behavior, 0, ZK_BEHA_SIZE);
    passes = 0;
    ZK_CORE_HOOK_REGISTER_EXTENDED([](u32) { ++passes; }, 0, 3, nullptr, 1);
    // An idle timer that fires once now and then not for an hour: any
    // later pass comes from a wake.
    _Mac_SetIdleResolution(1);
    PLAT_LOOP_SET_TIMER(3600ull * 1000000000ull);
    _Mac_EventCycle(0);
    passes = 0;
  }
  void TearDown() override {
    PLAT_LOOP_SET_TIMER(0);
    gMACOS->timerInstalled = 0;
    PLAT_EVENT ev;
    while (PLAT_LOOP_WAIT(0, &ev) != PLAT_EV_NONE) {
    }
    CoreTest::TearDown();
  }
  // One cycle of the main loop while another thread does `wake` after a
  // while; a watchdog ends a wait that nothing else would end.
  void CycleWith(const std::function<void()>& wake) {
    std::atomic<bool> done{false};
    std::thread t([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      wake();
    });
    std::thread watchdog([&] {
      for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (!done) {
        PLAT_EVENT e{};
        e.kind = PLAT_EV_MOUSE_UP;
        PLAT_LOOP_SCRIPT_PUSH(e);
      }
    });
    _Mac_EventCycle(0);
    done = true;
    t.join();
    watchdog.join();
  }
  static inline std::atomic<u32> passes{0};
};

TEST_F(MacWake, AWakeFromAnotherThreadRunsAPassAtOnce) {
  CycleWith([] { PLAT_LOOP_WAKE(); });
  EXPECT_EQ(passes.load(), 1u);
}

TEST_F(MacWake, AWorkersWakeRunsAPassAtOnceEachTime) {
  for (int round = 0; round < 3; ++round) {
    passes = 0;
    CycleWith([] { ZK_ASYNC_THREAD_TASK_WAKE_MAIN(); });
    EXPECT_GE(passes.load(), 1u) << round;
    // The pass's own wake request (no sleep) is served by the next cycle.
    while (gMACOS->wakePending.load()) _Mac_EventCycle(0);
  }
}

TEST_F(MacWake, BytesArrivingOnAWatchedLineRunAPassAtOnce) {
  zktest::PtyPair pty;
  ASSERT_TRUE(pty.ok());
  PLAT_SERIAL line;
  PLAT_SERIAL_LINE settings{};
  settings.speed = 12;
  int err = 0;
  ASSERT_EQ(PLAT_SERIAL_OPEN(&line, pty.slave().c_str(), &settings, &err, nullptr), PLAT_SERIAL_OPEN_OK);
  for (int round = 0; round < 3; ++round) {
    passes = 0;
    CycleWith([&] { pty.Send("x"); });
    EXPECT_EQ(passes.load(), 1u) << round;
    u8 b;
    EXPECT_EQ(PLAT_SERIAL_READ(&line, &b, 1), 1);  // the owner's read arms the line again
  }
  PLAT_SERIAL_CLOSE(&line);
}

}  // namespace
