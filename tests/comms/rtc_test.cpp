// The house clock on the fake computer clock: its settings, what it is made
// of by the selectors, the master's answers, the reader's readings, the
// house time and its date, the jump watch, and the clock source under
// re-creation.
#include "comms/rtc/rtc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "rtc_support.h"

using namespace rtctest;

namespace {

constexpr SMPTERec T(u32 h, u32 m, u32 s, u32 f) { return SMPTE_MAKE(h, m, s, f); }
constexpr u32 kFields = SMPTE_FIELD_MASK;

TEST(RtcPrefs, DefaultsAreTheComputerClockAndEmptyAddresses) {
  RTC_PREFS p;
  std::memset(&p, 0xAB, sizeof p);
  RTC_INIT_PREFS(&p);
  EXPECT_EQ(p.flags, 0);
  for (u16 s : p.source) EXPECT_EQ(s, RTC_SOURCE_COMPUTER);
  CLS_ADR adr;
  CLS_ADR_INIT(&adr);
  EXPECT_EQ(std::memcmp(&p.master, &adr, sizeof adr), 0);
  TC100_PREFS reader;
  TC100_INIT_PREFS(&reader);
  EXPECT_EQ(std::memcmp(&p.reader, &reader, sizeof reader), 0);
  for (u8 b : p.zero1) EXPECT_EQ(b, 0);
  for (u8 b : p.zero478) EXPECT_EQ(b, 0);
  for (u8 b : p.zero972) EXPECT_EQ(b, 0);
}

class RtcClock : public Clock {};

// What the selectors make: a master client only for 2, 2, 2; a reader for a
// 6 second or third, whose readings count only when both are 6.
TEST_F(RtcClock, SelectorsChooseTheReference) {
  struct Case {
    u16 s0, s1, s2;
    bool client, reader, readingsUsed;
  };
  const Case cases[] = {
      {1, 1, 1, false, false, false}, {2, 2, 1, false, false, false}, {2, 2, 2, true, false, false},
      {1, 6, 1, false, true, false},  {1, 1, 6, false, true, false},  {1, 6, 6, false, true, true},
      {7, 6, 6, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.s0 << c.s1 << c.s2);
    ASSERT_NE(Make(0, c.s0, c.s1, c.s2), nullptr);
    EXPECT_EQ(clock->client != nullptr, c.client);
    EXPECT_EQ(clock->reader != nullptr, c.reader);
    EXPECT_NE(clock->idleHook, 0u);
    EXPECT_EQ(clock->jumpHook, 0u);
    EXPECT_EQ(gRTCS, clock);
    Reading(T(10, 0, 0, 0));
    EXPECT_EQ(clock->referenceValid != 0, c.readingsUsed);
    RTC_KILL(&clock);
    EXPECT_EQ(clock, nullptr);
    EXPECT_EQ(gRTCS, nullptr);
  }
  EXPECT_EQ(RTC_KILL(&clock), 0);
  EXPECT_EQ(RTC_GET_TIME(nullptr, nullptr), 0u);
}

// The master's answers, each arriving the given round trip after its
// request, at 10:00:00 on the computer clock. The offset is the reference
// time of day ahead of the computer clock at the instant the answer stood
// for: half the round trip plus how far the server's second had gone past
// the start of its frame before it arrived.
TEST_F(RtcClock, MasterAnswersAreTakenOrRejected) {
  struct Case {
    const char* name;
    std::vector<u8> bytes;
    u64 trip;
    bool accepted, lost;
    i32 offset;
  };
  const Case cases[] = {
      {"inside the gate", Packet(10, 0, 0, 10, kDay, 400000), 1999, true, false, 400000 - 1000},
      {"at the gate", Packet(10, 0, 0, 10, kDay, 400000), 2000, false, true, 0},
      {"microseconds 0 at frame 10", Packet(10, 0, 0, 10, kDay, 0), 1999, true, false, 400000 - 1000},
      {"20 ms into the frame", Packet(10, 0, 0, 10, kDay, 420000), 0, true, false, 420000},
      {"timebase bits ignored", Packet(10 | 0xE0, 0xC0, 0xC0, 10, kDay, 400000), 1999, true, false, 399000},
      {"short answer", {10, 0, 0, 10, 0xDE, 0xAD, 0xBE, 0xEF}, 1000, true, false, 400000 - 500},
      {"other length", {10, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0}, 0, false, false, 0},
      {"empty", {}, 0, false, false, 0},
      {"hours 24", Packet(24, 0, 0, 0, kDay, 0), 0, false, true, 0},
      {"minutes 60", Packet(10, 60, 0, 0, kDay, 0), 0, false, true, 0},
      {"seconds 60", Packet(10, 0, 60, 0, kDay, 0), 0, false, true, 0},
      {"frames 25", Packet(10, 0, 0, 25, kDay, 0), 0, false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PLAT_CLOCK_FAKE_SET(kMono, Wall(10, 0, 0), 0, 0);
    ASSERT_NE(Make(RTC_FLAG_VERBOSE, 1, 1, 1), nullptr);
    messages.Clear();
    Answer(c.bytes, c.trip);
    EXPECT_EQ(clock->referenceValid != 0, c.accepted);
    EXPECT_EQ(clock->lost != 0, c.lost);
    EXPECT_EQ(clock->offsetChanged != 0, c.accepted);
    EXPECT_EQ(clock->requestOutstanding, 0);
    EXPECT_EQ(clock->roundTrip, c.trip);
    if (c.accepted) {
      EXPECT_NEAR(clock->offset, c.offset, 1);
    }
    EXPECT_EQ(messages.Has("Rejected Network Time Packet (turnaround time to high)"), c.trip > 1999);
    RTC_KILL(&clock);
  }
}

// The house time after a reading at 10:00:00:00, taken 45 ms before it
// arrived: the keeper runs it on, and the microseconds count frames of the
// house's rate plus the time since the frame began.
TEST_F(RtcClock, HouseTimeRunsOnFromAReading) {
  struct Case {
    const char* name;
    u32 timebase;
    SMPTERec reading;
    u32 ahead;
    SMPTERec time;
    u32 us;
  };
  const Case cases[] = {
      {"25 now", SMPTE_TB_25, T(10, 0, 0, 0), 0, T(10, 0, 0, 1), 45000},
      {"25 ahead 100 ms", SMPTE_TB_25, T(10, 0, 0, 0), 100, T(10, 0, 0, 3), 145000},
      {"25 late in the second", SMPTE_TB_25, T(10, 0, 0, 24), 0, T(10, 0, 1, 0), 5000},
      // 10 frames of 1001/30 ms, then 45 ms: frame 11 began 367,033 us in.
      {"29.97", SMPTE_TB_2997DF, T(10, 0, 0, 10), 0, T(10, 0, 0, 11), 378666},
      {"29.97 last frame", SMPTE_TB_2997DF, T(10, 0, 0, 28), 0, T(10, 0, 0, 29), 1001000 - 33367 + 11633},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SMPTE_SET_FORMAT(c.timebase);
    PLAT_CLOCK_FAKE_SET(kMono, Wall(10, 0, 0), 0, 0);
    ASSERT_NE(Make(0, 1, 6, 6), nullptr);
    Reading(c.reading);
    ASSERT_EQ(clock->referenceValid, 1);
    ZKT t{};
    const u32 us = RTC_GET_TIME2(clock, &t, c.ahead);
    EXPECT_EQ(t.time & kFields, c.time);
    EXPECT_NEAR(double(us), double(std::min<u32>(c.us, 999999)), 2.0);
    EXPECT_EQ(t.gdn, kDay);
    RTC_KILL(&clock);
  }
}

TEST_F(RtcClock, ReaderReadingsMoveTheOffsetAndLossesShow) {
  ASSERT_NE(Make(0, 1, 6, 6), nullptr);
  Reading(T(10, 0, 0, 0));
  // The reading stood for 45 ms before it arrived.
  EXPECT_EQ(clock->offset, 45000);
  EXPECT_EQ(clock->offsetChanged, 1);
  clock->offsetChanged = 0;
  PLAT_CLOCK_FAKE_ADVANCE(40000);
  Reading(T(10, 0, 0, 1));
  EXPECT_EQ(clock->offset, 45000);
  EXPECT_EQ(clock->offsetChanged, 0);
  EXPECT_EQ(clock->readerInterval, 40000u);
  _RTC_TC100_CALLBCK(clock->reader, TC100_MSG_LOST, nullptr, 0, clock);
  EXPECT_EQ(clock->lost, 1);
  // A reading that is no timecode of the house's rate is lost, not taken.
  clock->lost = 0;
  Reading(T(10, 0, 0, 30));
  EXPECT_EQ(clock->lost, 1);
  EXPECT_EQ(clock->offset, 45000);
}

// The timecode has no date: around midnight the house date follows the
// timecode, not the computer's; the fixed date overrides both.
TEST_F(RtcClock, DateAroundMidnightAndTheFixedDate) {
  struct Case {
    const char* name;
    u8 flags;
    i64 wall;
    bool reading;
    SMPTERec tc;
    i32 day;
    SMPTERec time;
  };
  const Case cases[] = {
      {"timecode before midnight", 0, Wall(0, 0, 5), true, T(23, 59, 59, 0), kDay - 1, T(23, 59, 59, 1)},
      {"timecode after midnight", 0, Wall(23, 59, 55), true, T(0, 0, 1, 0), kDay + 1, T(0, 0, 1, 1)},
      {"same side", 0, Wall(12, 0, 0), true, T(12, 0, 30, 0), kDay, T(12, 0, 30, 1)},
      {"hour 20 against hour 4", 0, Wall(4, 0, 0), true, T(20, 0, 0, 0), kDay, T(20, 0, 0, 1)},
      {"fixed date with a reference", RTC_FLAG_FIXED_DATE, Wall(0, 0, 5), true, T(23, 59, 59, 0), kFixedDay,
       T(23, 59, 59, 1)},
      {"fixed date on the computer clock", RTC_FLAG_FIXED_DATE, Wall(12, 0, 0), false, 0, kFixedDay, T(12, 0, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PLAT_CLOCK_FAKE_SET(kMono, c.wall, 0, 0);
    ASSERT_NE(Make(c.flags, 1, 6, 6), nullptr);
    if (c.reading) Reading(c.tc);
    ZKT t{};
    RTC_GET_TIME(clock, &t);
    EXPECT_EQ(t.gdn, c.day);
    EXPECT_EQ(t.time & kFields, c.time);
    RTC_KILL(&clock);
  }
}

// The jump watch compares the house time's run with the ticks: steady
// seconds say nothing, a second's jump ahead is 25 frames, a jump back
// says so too; checks come at most every 30 ticks.
TEST_F(RtcClock, JumpWatchReportsJumpsOfTheHouseTime) {
  ASSERT_NE(Make(RTC_FLAG_JUMP_WATCH, 1, 1, 1), nullptr);
  ASSERT_NE(clock->jumpHook, 0u);
  const u32 handle = clock->handle;
  messages.Clear();
  struct Step {
    const char* name;
    u64 mono;  // from the start
    i64 wall;
    const char* report;
    bool back;
  };
  const Step steps[] = {
      {"steady second", 1000000, Wall(10, 0, 1), nullptr, false},
      {"too soon to look", 1400000, Wall(10, 0, 9), nullptr, false},
      {"one second ahead", 2000000, Wall(10, 0, 3), "Time Jump Detected: 25", false},
      {"two frames ahead", 3000000, Wall(10, 0, 4) , nullptr, false},
      {"set back", 4000000, Wall(10, 0, 3), "Time Jump Detected: -52", true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    PLAT_CLOCK_FAKE_SET(kMono + s.mono, s.wall, s.mono == 3000000 ? 80000 : 0, 0);
    _RTC_JMP_IDLE(handle);
    messages.Drain();
    if (s.report) {
      EXPECT_TRUE(messages.Has(s.report));
    } else {
      EXPECT_FALSE(messages.Has("Time Jump Detected"));
    }
    EXPECT_EQ(messages.Has("Time was set Back!"), s.back);
    messages.Clear();
  }
}

// Installed as the framework's clock, the house clock answers every time
// read; removed, the computer clock does again. A thread reads the
// framework time all the while the clock is made and removed a hundred
// times.
TEST_F(RtcClock, ClockSourceSurvivesReCreation) {
  ASSERT_NE(Make(RTC_FLAG_CLOCK_SOURCE, 1, 6, 6), nullptr);
  Reading(T(10, 0, 0, 0));
  ZKT t{};
  EXPECT_NEAR(double(ZK_ASYNC_CLOCK_TIME(&t)), 45000.0, 1.0);
  EXPECT_EQ(t.time & kFields, T(10, 0, 0, 1));
  RTC_KILL(&clock);
  EXPECT_EQ(ZK_ASYNC_CLOCK_TIME(&t), 0u);
  EXPECT_EQ(t.time & kFields, T(10, 0, 0, 0));

  std::atomic<bool> run{true};
  std::atomic<u32> reads{0};
  std::thread reader([&] {
    while (run.load()) {
      ZKT x{};
      ZK_ASYNC_CLOCK_TIME(&x);
      if (SMPTE_HOURS(x.time) == 10) reads.fetch_add(1);
    }
  });
  for (int i = 0; i < 100; ++i) {
    ASSERT_NE(Make(RTC_FLAG_CLOCK_SOURCE, 1, 6, 6), nullptr);
    Reading(T(10, 0, 0, 0));
    for (int k = 0; k < 20; ++k) RTC_GET_TIME(clock, nullptr);
    RTC_KILL(&clock);
  }
  // On a loaded machine the reader may not have run while a clock stood:
  // one more stands until it has read through it.
  ASSERT_NE(Make(RTC_FLAG_CLOCK_SOURCE, 1, 6, 6), nullptr);
  Reading(T(10, 0, 0, 0));
  for (int k = 0; k < 5000 && reads.load() == 0; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  RTC_KILL(&clock);
  run = false;
  reader.join();
  EXPECT_GT(reads.load(), 0u);
}

}  // namespace
