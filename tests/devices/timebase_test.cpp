#include "devices/timebase/timebase.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/async/async.h"
#include "platform/clock/clock.h"

namespace {

struct Event {
  u16 event;
  ZKT time;
};

constexpr u64 kFrameUs = 40000;  // 25 frames per second

class TimebaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SMPTE_SET_FORMAT(SMPTE_TB_25);
    ZK_ASYNC_CLOCK_SET_SOURCE(nullptr, 0);
    // On a whole second, so frame counts follow the advances exactly.
    PLAT_CLOCK_FAKE_SET(1000000000ull, 1797415200, 0, 0);
    clock = TIMEBASE_NEW(1, Hook, this);
    ASSERT_NE(clock, nullptr);
  }
  void TearDown() override {
    TIMEBASE_KILL(&clock);
    EXPECT_EQ(clock, nullptr);
    PLAT_CLOCK_FAKE_OFF();
  }
  static void Hook(TIMEBASE*, u16 event, ZKT* time, u32, void* refcon) {
    auto* self = static_cast<TimebaseTest*>(refcon);
    if (event == TIMEBASE_EV_ASK_TIME) {
      if (self->frozen) *time = self->frozenTime;
      return;
    }
    self->events.push_back({event, *time});
  }
  int Count(u16 event) const {
    int n = 0;
    for (const Event& e : events) n += e.event == event;
    return n;
  }
  void Place(SMPTERec t) {
    ASSERT_EQ(TIMEBASE_SET_PROPERTY(clock, TIMEBASE_PROP_POSITION, &t), 1);
  }
  void Speed(f32 s) { ASSERT_EQ(TIMEBASE_SET_PROPERTY(clock, TIMEBASE_PROP_SPEED, &s), 1); }
  // Runs the owner's idle once per frame of wall time.
  void Frames(int n) {
    for (int i = 0; i < n; ++i) {
      PLAT_CLOCK_FAKE_ADVANCE(kFrameUs);
      TIMEBASE_IDLE(clock);
    }
  }
  static ZKT At(i32 day, SMPTERec t) { return ZKT{t, day}; }
  static void ExpectAt(const ZKT& got, i32 day, SMPTERec t) {
    EXPECT_EQ(got.gdn, day);
    EXPECT_EQ(got.time, t) << std::hex << got.time << " wanted " << t;
  }

  TIMEBASE* clock = nullptr;
  std::vector<Event> events;
  bool frozen = false;
  ZKT frozenTime{};
};

TEST_F(TimebaseTest, NewClockReportsItsStartOnceOnTheFirstPass) {
  EXPECT_EQ(clock->speed, 1.0f);
  EXPECT_EQ(clock->running, 0);
  ExpectAt(clock->end, 100, SMPTE_MAKE(23, 59, 59, 24));
  ExpectAt(clock->upper, 101, SMPTE_MAKE(0, 0, 9, 24));
  TIMEBASE_IDLE(clock);
  TIMEBASE_IDLE(clock);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, TIMEBASE_EV_POSITION);
  ExpectAt(events[0].time, 100, SMPTE_MAKE(0, 0, 0, 0));
}

TEST_F(TimebaseTest, PositionSetWhileStoppedIsReportedOnTheNextPass) {
  TIMEBASE_IDLE(clock);
  events.clear();
  Place(SMPTE_MAKE(10, 0, 0, 0));
  EXPECT_TRUE(events.empty());
  TIMEBASE_IDLE(clock);
  ASSERT_EQ(events.size(), 1u);
  ExpectAt(events[0].time, 100, SMPTE_MAKE(10, 0, 0, 0));
  EXPECT_EQ(clock->running, 0);
}

// Where the tape stands after running from a place at a speed for a number
// of frames of wall time, one idle pass per frame.
TEST_F(TimebaseTest, SpeedsMoveThePositionByTheirLaw) {
  struct Case {
    f32 speed;
    SMPTERec from;
    int frames;
    SMPTERec to;
    u16 property = TIMEBASE_PROP_SPEED;
  } cases[] = {
      {1.0f, SMPTE_MAKE(10, 0, 0, 0), 50, SMPTE_MAKE(10, 0, 2, 0)},
      {-1.0f, SMPTE_MAKE(10, 0, 0, 0), 50, SMPTE_MAKE(9, 59, 58, 0)},
      // 6 e^6 = 2420.57 frames per frame of wall time.
      {2.0f, SMPTE_MAKE(10, 0, 0, 0), 1, SMPTE_MAKE(10, 1, 36, 20)},
      {-2.0f, SMPTE_MAKE(10, 0, 0, 0), 1, SMPTE_MAKE(9, 58, 23, 5)},
      // Slow motion: the signed fraction of real time.
      {0.5f, SMPTE_MAKE(10, 0, 0, 0), 50, SMPTE_MAKE(10, 0, 1, 0)},
      {-0.25f, SMPTE_MAKE(10, 0, 0, 0), 40, SMPTE_MAKE(9, 59, 59, 15)},
      {0.0f, SMPTE_MAKE(10, 0, 0, 0), 40, SMPTE_MAKE(10, 0, 0, 0)},
      // A rate moves that many frames a frame at any speed, fast ones too.
      {2.0f, SMPTE_MAKE(10, 0, 0, 0), 50, SMPTE_MAKE(10, 0, 4, 0), TIMEBASE_PROP_RATE},
      {-3.0f, SMPTE_MAKE(10, 0, 0, 0), 50, SMPTE_MAKE(9, 59, 54, 0), TIMEBASE_PROP_RATE},
      {0.1f, SMPTE_MAKE(10, 0, 0, 0), 50, SMPTE_MAKE(10, 0, 0, 5), TIMEBASE_PROP_RATE},
      {1.0f, SMPTE_MAKE(10, 0, 0, 0), 50, SMPTE_MAKE(10, 0, 2, 0), TIMEBASE_PROP_RATE},
      // The speed property after a rate is the clock's own law again.
      {2.0f, SMPTE_MAKE(10, 0, 0, 0), 1, SMPTE_MAKE(10, 1, 36, 20)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.speed << " property " << c.property);
    TIMEBASE_CONTROL(clock, TIMEBASE_STOP);
    Place(c.from);
    ASSERT_EQ(TIMEBASE_SET_PROPERTY(clock, c.property, &c.speed), 1);
    ASSERT_EQ(TIMEBASE_CONTROL(clock, TIMEBASE_RUN), 1);
    Frames(c.frames);
    ExpectAt(clock->position, 100, c.to);
    EXPECT_EQ(clock->running, 1);
    EXPECT_EQ(Count(TIMEBASE_EV_START) + Count(TIMEBASE_EV_END), 0);
  }
}

TEST_F(TimebaseTest, BackwardsIntoTheStartRaisesEventTwoOnceAndStops) {
  Place(SMPTE_MAKE(0, 0, 1, 0));  // 25 frames after the start
  Speed(-1.0f);
  TIMEBASE_CONTROL(clock, TIMEBASE_RUN);
  Frames(50);
  ExpectAt(clock->position, 100, SMPTE_MAKE(0, 0, 0, 0));
  EXPECT_EQ(clock->running, 0);
  EXPECT_EQ(Count(TIMEBASE_EV_START), 1);
  EXPECT_EQ(Count(TIMEBASE_EV_END), 0);
  // Frames 24 down to 0 (the placed 25 was never reported): one report each.
  EXPECT_EQ(Count(TIMEBASE_EV_POSITION), 25);
}

TEST_F(TimebaseTest, ForwardPastTheUpperLimitStopsThereWithOneEventThree) {
  Place(SMPTE_MAKE(23, 59, 59, 0));
  Speed(2.0f);
  TIMEBASE_CONTROL(clock, TIMEBASE_RUN);
  Frames(5);
  ExpectAt(clock->position, 101, SMPTE_MAKE(0, 0, 9, 24));
  EXPECT_EQ(clock->running, 0);
  EXPECT_EQ(Count(TIMEBASE_EV_END), 1);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().event, TIMEBASE_EV_END);  // before the clamped position is reported
  // Standing at the limit raises no second event, and a new run does not
  // get past it either.
  TIMEBASE_CONTROL(clock, TIMEBASE_RUN);
  Frames(3);
  EXPECT_EQ(Count(TIMEBASE_EV_END), 1);
  ExpectAt(clock->position, 101, SMPTE_MAKE(0, 0, 9, 24));
}

TEST_F(TimebaseTest, EndPassedWithinTheLimitRaisesOnceUntilBackBeforeIt) {
  Place(SMPTE_MAKE(23, 59, 59, 20));
  TIMEBASE_CONTROL(clock, TIMEBASE_RUN);
  Frames(10);  // 6 frames past the end, well inside the limit
  EXPECT_EQ(Count(TIMEBASE_EV_END), 1);
  EXPECT_EQ(clock->running, 1);
  ExpectAt(clock->position, 101, SMPTE_MAKE(0, 0, 0, 5));
  // Back before the end, then past it again: a second arrival.
  TIMEBASE_CONTROL(clock, TIMEBASE_TO_START);
  TIMEBASE_IDLE(clock);
  TIMEBASE_CONTROL(clock, TIMEBASE_TO_END);
  Place(SMPTE_MAKE(23, 59, 59, 24));
  TIMEBASE_CONTROL(clock, TIMEBASE_RUN);
  Frames(2);
  EXPECT_EQ(Count(TIMEBASE_EV_END), 2);
}

TEST_F(TimebaseTest, OwnerTimeFromEventFourDrivesTheClock) {
  Place(SMPTE_MAKE(10, 0, 0, 0));
  ZKT_GET(&frozenTime);
  frozen = true;
  TIMEBASE_CONTROL(clock, TIMEBASE_RUN);
  Frames(20);  // the wall clock moves, the owner's time does not
  ExpectAt(clock->position, 100, SMPTE_MAKE(10, 0, 0, 0));
  ZKT_ADD_FRAMES(&frozenTime, 7);
  TIMEBASE_IDLE(clock);
  ExpectAt(clock->position, 100, SMPTE_MAKE(10, 0, 0, 7));
}

TEST_F(TimebaseTest, PositionSetWhileRunningGoesOnFromThere) {
  Place(SMPTE_MAKE(10, 0, 0, 0));
  TIMEBASE_CONTROL(clock, TIMEBASE_RUN);
  Frames(10);
  Place(SMPTE_MAKE(11, 0, 0, 0));
  Frames(5);
  ExpectAt(clock->position, 100, SMPTE_MAKE(11, 0, 0, 5));
  EXPECT_EQ(clock->running, 1);
}

// An owner that puts a slow clock back where it stands every frame (as the
// emulated VTR does at each time sense) still sees it move at its rate.
TEST_F(TimebaseTest, PositionSetToWhereItStandsKeepsASlowRunGoing) {
  Place(SMPTE_MAKE(10, 0, 0, 0));
  const f32 rate = 0.25f;
  ASSERT_EQ(TIMEBASE_SET_PROPERTY(clock, TIMEBASE_PROP_RATE, &rate), 1);
  TIMEBASE_CONTROL(clock, TIMEBASE_RUN);
  for (int i = 0; i < 40; ++i) {
    Frames(1);
    Place(clock->position.time);
  }
  ExpectAt(clock->position, 100, SMPTE_MAKE(10, 0, 0, 10));
}

TEST_F(TimebaseTest, ControlsStopAndGoToTheEnds) {
  TIMEBASE_CONTROL(clock, TIMEBASE_RUN);
  ASSERT_EQ(TIMEBASE_CONTROL(clock, TIMEBASE_TO_END), 1);
  EXPECT_EQ(clock->running, 0);
  ExpectAt(clock->position, 100, SMPTE_MAKE(23, 59, 59, 24));
  ASSERT_EQ(TIMEBASE_CONTROL(clock, TIMEBASE_TO_START), 1);
  ExpectAt(clock->position, 100, SMPTE_MAKE(0, 0, 0, 0));
  EXPECT_EQ(TIMEBASE_CONTROL(clock, 5), 0);
  f32 s = 1.0f;
  EXPECT_EQ(TIMEBASE_SET_PROPERTY(clock, 4, &s), 0);
  // A missing clock is refused everywhere.
  EXPECT_EQ(TIMEBASE_CONTROL(nullptr, TIMEBASE_RUN), 0);
  EXPECT_EQ(TIMEBASE_SET_PROPERTY(nullptr, TIMEBASE_PROP_SPEED, &s), 0);
  TIMEBASE_IDLE(nullptr);
  TIMEBASE* none = nullptr;
  TIMEBASE_KILL(&none);
}

TEST_F(TimebaseTest, OtherKindsStartAtZero) {
  TIMEBASE* other = TIMEBASE_NEW(2, nullptr, nullptr);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->start.gdn, 0);
  EXPECT_EQ(other->upper.gdn, 0);
  EXPECT_EQ(other->speed, 1.0f);
  TIMEBASE_KILL(&other);
}

}  // namespace
