// Tick deadlines across the counter's wrap, tick timers and stopwatches.
#include <gtest/gtest.h>

#include <cstring>

#include "core/timers/timers.h"
#include "core_support.h"
#include "platform/clock/clock.h"

using namespace zkcore;

namespace {

class TimersTest : public CoreTest {
 protected:
  void TearDown() override {
    PLAT_CLOCK_FAKE_OFF();
    CoreTest::TearDown();
  }
  // The division rounds down and the extra microsecond lifts the time just past the start of the
  // tick: 100 ticks give 1666667 us, which at 60 Hz is 100.00002 ticks and not 99.99996. AddTicks
  // rounds up for the same reason, one tick being 16667 us.
  static void SetTicks(u32 ticks) { PLAT_CLOCK_FAKE_SET(u64(ticks) * 1000000u / 60u + 1, 1000, 0, 0); }
  static void AddTicks(u32 ticks) { PLAT_CLOCK_FAKE_ADVANCE((u64(ticks) * 1000000u + 59u) / 60u); }
};

TEST_F(TimersTest, ADeadlineExpiresAfterItsTicksAlsoAcrossTheWrap) {
  // From the second start, 51 ticks bring the counter to 0, so the deadline lies at 69 and a plain
  // comparison of the current tick with it would call it expired at once.
  for (u32 start : {1000u, 0xFFFFFFFFu - 50u}) {
    SetTicks(start);
    const TICK_DEADLINE d = TIMEOUT_MARK(0, 2);  // 120 ticks
    AddTicks(119);
    EXPECT_FALSE(TIMEOUT_IS_EXPIRED(d)) << start;
    AddTicks(1);
    EXPECT_TRUE(TIMEOUT_IS_EXPIRED(d)) << start;
  }
  EXPECT_TRUE(TIMEOUT_IS_EXPIRED(0));
}

TEST_F(TimersTest, TickTimersReadTheTickCachedByTheIdlePass) {
  SetTicks(0xFFFFFFF0u);
  ZK_TIMERS_IDLE();
  ZK_TIMER* t = ZK_TIMER_NEW();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->one, 1u);
  // Counted from the cached tick 0xFFFFFFF0, 20 ticks end at 4 after the wrap; the clock then
  // moves on to 14.
  ZK_TIMER_MARK(&t->deadline, 20, 0);
  AddTicks(30);
  EXPECT_FALSE(ZK_TIMER_EXPIRED(&t->deadline));  // the cache is not refreshed yet
  ZK_TIMERS_IDLE();
  EXPECT_TRUE(ZK_TIMER_EXPIRED(&t->deadline));
  EXPECT_TRUE(ZK_TIMER_EXPIRED(nullptr));
  ZK_TIMER_KILL(&t);
  EXPECT_EQ(t, nullptr);
}

TEST_F(TimersTest, StopwatchUnitsAndTexts) {
  SetTicks(100);
  ZK_STOPWATCH w{};
  u8 text[256] = {0};
  EXPECT_EQ(ZK_STOPWATCH_MEASURE(&w, nullptr, 0, 0), 0);  // never marked
  ZK_STOPWATCH_MARK(&w);
  PLAT_CLOCK_FAKE_ADVANCE(1234567);
  EXPECT_EQ(ZK_STOPWATCH_MEASURE(&w, nullptr, 0, 0), 1234);
  EXPECT_EQ(ZK_STOPWATCH_MEASURE(&w, nullptr, 1, 0), 1234567);
  EXPECT_EQ(ZK_STOPWATCH_MEASURE(&w, text, 2, 0), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text + 1), text[0]), "0 us");
  std::memcpy(text, PStr("Took"), 5);
  ZK_STOPWATCH_MEASURE(&w, text, 0, 1);
  Drain();
  ASSERT_EQ(gLines.size(), 1u);
  EXPECT_NE(gLines[0].find(" - Took - 1234 ms"), std::string::npos) << gLines[0];
  // Microseconds are a 32-bit product: past about 2147 s they wrap.
  PLAT_CLOCK_FAKE_ADVANCE(2200ull * 1000000u);
  // The total is 2201234567 us, which as a signed 32-bit value is -2093732729.
  EXPECT_LT(ZK_STOPWATCH_MEASURE(&w, nullptr, 1, 0), 0);
}

}  // namespace
