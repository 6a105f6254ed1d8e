// The main loop's waits: scripted events, the idle timer, wake-ups from other
// threads and SIGTERM as a quit request.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "platform/clock/clock.h"
#include "platform/loop/loop.h"
#include "platform/threads/threads.h"

namespace {

class LoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(PLAT_LOOP_INIT());
    PLAT_LOOP_SET_TIMER(0);
    PLAT_EVENT ev;
    while (PLAT_LOOP_WAIT(0, &ev) != PLAT_EV_NONE) {
    }
  }
  void TearDown() override { PLAT_LOOP_SET_TIMER(0); }
};

TEST_F(LoopTest, ScriptedEventsComeFirstAndInOrder) {
  PLAT_EVENT a{};
  a.kind = PLAT_EV_KEY_DOWN;
  a.charCode = 'x';
  PLAT_EVENT b{};
  b.kind = PLAT_EV_MOUSE_MOVED;
  PLAT_LOOP_SCRIPT_PUSH(a);
  PLAT_LOOP_SCRIPT_PUSH(b);
  PLAT_EVENT ev;
  EXPECT_EQ(PLAT_LOOP_WAIT(-1, &ev), PLAT_EV_KEY_DOWN);
  EXPECT_EQ(ev.charCode, 'x');
  EXPECT_EQ(PLAT_LOOP_WAIT(-1, &ev), PLAT_EV_MOUSE_MOVED);
  EXPECT_EQ(PLAT_LOOP_WAIT(0, &ev), PLAT_EV_TIMER);  // the push woke the loop
  EXPECT_EQ(PLAT_LOOP_WAIT(0, &ev), PLAT_EV_NONE);
}

TEST_F(LoopTest, TheTimerFiresAtItsRateAndFoldsMissedFirings) {
  PLAT_LOOP_SET_TIMER(10000000);  // 100 a second, first firing at once
  PLAT_EVENT ev;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(PLAT_LOOP_WAIT(1000, &ev), PLAT_EV_TIMER);
  int n = 0;
  while (std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(200))
    if (PLAT_LOOP_WAIT(1000, &ev) == PLAT_EV_TIMER) ++n;
  EXPECT_GE(n, 3);   // about 20; fewer on a loaded machine
  EXPECT_LE(n, 25);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // five firings missed
  EXPECT_EQ(PLAT_LOOP_WAIT(0, &ev), PLAT_EV_TIMER);
  PLAT_LOOP_SET_TIMER(0);
  EXPECT_EQ(PLAT_LOOP_WAIT(30, &ev), PLAT_EV_NONE);
}

TEST_F(LoopTest, AWakeFromAnotherThreadEndsAnEndlessWait) {
  std::thread t([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    PLAT_LOOP_WAKE();
  });
  PLAT_EVENT ev;
  EXPECT_EQ(PLAT_LOOP_WAIT(-1, &ev), PLAT_EV_TIMER);
  t.join();
}

TEST_F(LoopTest, SigtermArrivesAsAQuitRequest) {
  // Blocked in this thread, the signal waits for the signalfd. (Sent to this
  // thread: threads that other tests started before the loop existed do not
  // block it.)
  ASSERT_EQ(pthread_kill(pthread_self(), SIGTERM), 0);
  PLAT_EVENT ev;
  EXPECT_EQ(PLAT_LOOP_WAIT(1000, &ev), PLAT_EV_QUIT);
}

TEST_F(LoopTest, ACommandPeriodInTheQueueIsAUserCancel) {
  PLAT_EVENT e{};
  e.kind = PLAT_EV_KEY_DOWN;
  e.charCode = '.';
  PLAT_LOOP_SCRIPT_PUSH(e);
  EXPECT_FALSE(PLAT_LOOP_TAKE_USER_CANCEL());
  e.modifiers = PLAT_MOD_COMMAND;
  PLAT_LOOP_SCRIPT_PUSH(e);
  EXPECT_TRUE(PLAT_LOOP_TAKE_USER_CANCEL());
  EXPECT_FALSE(PLAT_LOOP_TAKE_USER_CANCEL());
  PLAT_EVENT ev;
  EXPECT_EQ(PLAT_LOOP_WAIT(0, &ev), PLAT_EV_KEY_DOWN);  // the plain '.' stays
}

TEST(Clock, TheFakeClockMovesOnlyWhenToldAndTicksWrap) {
  // Ten ticks before the 32-bit tick counter wraps.
  const u64 us = (u64(0xFFFFFFFFu) - 9) * 1000000u / 60u + 1;
  PLAT_CLOCK_FAKE_SET(us, 1000, 999999, 3600);
  const u32 t = PLAT_CLOCK_TICKS();
  EXPECT_EQ(t, 0xFFFFFFF6u);
  PLAT_CLOCK_FAKE_ADVANCE(20u * 1000000u / 60u);
  EXPECT_EQ(u32(PLAT_CLOCK_TICKS() - t), 20u);
  PLAT_WALLTIME w;
  PLAT_CLOCK_WALL(&w);
  EXPECT_EQ(w.seconds, 1001);
  EXPECT_EQ(w.gmtOffset, 3600);
  PLAT_CLOCK_FAKE_OFF();
  const u64 a = PLAT_CLOCK_MICROSECONDS();
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_GE(PLAT_CLOCK_MICROSECONDS() - a, 2000u);
}

TEST(Threads, TheGateHoldsTheBodyUntilReleased) {
  static std::atomic<int> ran{0};
  ran = 0;
  u32 t = PLAT_THREAD_CREATE([](void*) { ++ran; }, nullptr);
  ASSERT_NE(t, 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ran.load(), 0);
  EXPECT_FALSE(PLAT_THREAD_ENDED(t));
  PLAT_THREAD_RELEASE(t);
  EXPECT_TRUE(PLAT_THREAD_JOIN(t, 1000));
  EXPECT_EQ(ran.load(), 1);
  PLAT_THREAD_DELETE(t);
  // A thread never released is skipped by a join.
  u32 u = PLAT_THREAD_CREATE([](void*) { ++ran; }, nullptr);
  EXPECT_TRUE(PLAT_THREAD_JOIN(u, 1000));
  EXPECT_EQ(ran.load(), 1);
  PLAT_THREAD_DELETE(u);
}

TEST(Threads, ADeletedSemaphoreWakesItsWaiter) {
  u32 s = PLAT_SEMA_CREATE(0, 1);
  std::thread w([s] { EXPECT_FALSE(PLAT_SEMA_WAIT(s, PLAT_WAIT_FOREVER)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  PLAT_SEMA_DELETE(s);
  w.join();
  EXPECT_FALSE(PLAT_SEMA_SIGNAL(s));
  u32 c = PLAT_CRIT_CREATE();
  EXPECT_FALSE(PLAT_CRIT_LEAVE(c));  // not held
  PLAT_CRIT_DELETE(c);
  EXPECT_EQ(PLAT_CRIT_ENTER(c, 0), -1);
}

}  // namespace
