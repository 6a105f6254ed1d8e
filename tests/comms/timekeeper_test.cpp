// The time keeper on the fake clock, with a listener that records what the
// keeper logs.
#include "comms/timekeeper/timekeeper.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/clock/clock.h"

namespace {

constexpr i64 kMs = 1000;  // microseconds
constexpr i64 kUnitsPerUs = 10;
constexpr i64 kStartWallSeconds = 1700000000;
constexpr CTimeCode::EFormat k25 = CTimeCode::eFormat25;
constexpr CTimeCode::EFormat k2997 = CTimeCode::eFormat2997;
constexpr i32 kFramesPerDay25 = 25 * 86400;

struct Line {
  std::string m_Level;
  std::string m_Caller;
  std::string m_Text;
};

class Recorder : public CLogListener {
 public:
  void Log(const void*, const CRealTime&, const char* levelText, const char* callerName, const char* text) override {
    m_Lines.push_back({levelText, callerName, text});
  }
  std::vector<Line> m_Lines;
};

// One reading: the fake clock moves by advance (a negative one sets it back),
// then the keeper is given frame with latency. logs lists, in order, the
// level and a piece of the text of every line the reading must log.
struct Step {
  i64 m_AdvanceUs;
  i32 m_Frame;
  i64 m_LatencyUs = 0;
  std::vector<std::pair<std::string, std::string>> m_Logs = {};
  CTimeCode::EFormat m_Format = k25;
  bool m_Taken = true;
};

struct Case {
  const char* m_Name;
  std::vector<Step> m_Steps;
  // GetTimeCode(0) after the last step: the frame and the span since it began.
  i32 m_FrameNow;
  i64 m_SpanUs;
};

class TimeKeeperTest : public ::testing::Test {
 protected:
  void SetUp() override { PLAT_CLOCK_FAKE_SET(1000000000, kStartWallSeconds, 0, 0); }
  void TearDown() override {
    m_Recorder.reset();
    m_Keeper.reset();
    PLAT_CLOCK_FAKE_OFF();
  }

  // A keeper whose every level reaches a fresh recorder.
  CTimeKeeper& Make(CTimeCode::EFormat format) {
    m_Keeper = std::make_unique<CTimeKeeper>(format);
    CLogRouter::m_pLogRouter->AddCaller(m_Keeper.get(), "Time Keeper", eLogAll, true, nullptr);
    m_Recorder = std::make_unique<Recorder>();
    return *m_Keeper;
  }

  void Move(i64 us) {
    if (us >= 0) {
      PLAT_CLOCK_FAKE_ADVANCE(u64(us));
      m_WallUs += us;
      return;
    }
    m_WallUs += us;
    m_MonoUs += 1000;
    PLAT_CLOCK_FAKE_SET(m_MonoUs, kStartWallSeconds + m_WallUs / 1000000, u32(m_WallUs % 1000000), 0);
  }

  std::unique_ptr<CTimeKeeper> m_Keeper;
  std::unique_ptr<Recorder> m_Recorder;
  i64 m_WallUs = 0;  // fake wall clock since the start
  u64 m_MonoUs = 2000000000;
};

// Readings every 40 ms (one frame at 25 fps) from frame 1 on, each arriving
// lateUs[i] after its frame's instant counted from frame 0's reference.
std::vector<Step> LateRun(const std::vector<i64>& lateUs) {
  std::vector<Step> steps = {{0, 0, 0, {{"Info", "Setting initial reference timecode 00:00:00:00"}}}};
  for (size_t i = 0; i < lateUs.size(); ++i)
    steps.push_back({40 * kMs + lateUs[i] - (i == 0 ? 0 : lateUs[i - 1]), i32(i + 1)});
  return steps;
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  // The first reading is the reference; the time read at once has run on by
  // the latency (100 ms = 2.5 frames).
  cases.push_back({"Initial",
                   {{0, 1000, 100 * kMs, {{"Info", "SetTimeCode: Setting initial reference timecode 00:00:40:00 at time "}}}},
                   1002,
                   20 * kMs});
  // Midnight: frame 0 after the last frame of the day is no discontinuity
  // but a jump back.
  cases.push_back({"Midnight",
                   {{0, kFramesPerDay25 - 1, 0, {{"Info", "initial"}}},
                    {40 * kMs, 0, 0, {{"Info", "Setting jump-back reference timecode 00:00:00:00"}}}},
                   0,
                   0});
  // Two different readings within a tenth of a frame (4 ms): the second is
  // a burst and leaves the reference alone.
  cases.push_back({"Revisit",
                   {{0, 1000, 0, {{"Info", "initial"}}},
                    {2 * kMs,
                     1001,
                     0,
                     {{"Warning",
                       "SetTimeCode: Revisit function in 0:00:00.002.000 with timecode 00:00:40:01, might be caused by "
                       "burst of buffered timecodes"}}}},
                   1000,
                   2 * kMs});
  // The same reading twice in quick succession is no revisit: it is taken
  // (and, being no successor, reported as non-continuous).
  cases.push_back({"SameTwice",
                   {{0, 1000, 0, {{"Info", "initial"}}},
                    {1 * kMs, 1000, 0, {{"Error", "Non-continuous timecode detected 00:00:40:00 -> 00:00:40:00"}}},
                    {40 * kMs, 1001, 0}},
                   1001,
                   1 * kMs});
  // A skipped frame is reported and still taken.
  cases.push_back({"Skip",
                   {{0, 1000, 0, {{"Info", "initial"}}},
                    {80 * kMs, 1002, 0, {{"Error", "Non-continuous timecode detected 00:00:40:00 -> 00:00:40:02 at time "}}}},
                   1002,
                   0});
  // An early reading pulls the reference back at once.
  cases.push_back({"Early",
                   {{0, 1000, 0, {{"Info", "initial"}}},
                    {40 * kMs, 1001, 15 * kMs, {{"Info", "Bumping back reference timecode 00:00:40:01 at time "}}}},
                   1001,
                   15 * kMs});
  // Ten readings 1.5 frames late in a row move the reference forward by the
  // smallest overshoot (55 ms): 460 ms after frame 0 it is frame 10 + 5 ms.
  {
    Case c{"TenOvershoots", LateRun({65 * kMs, 60 * kMs, 62 * kMs, 55 * kMs, 60 * kMs, 60 * kMs, 58 * kMs, 60 * kMs,
                                     60 * kMs, 60 * kMs}),
           10, 5 * kMs};
    for (size_t i = 1; i < c.m_Steps.size(); ++i)
      c.m_Steps[i].m_Logs = {{"Debug", "SetTimeCode: Overshoot of 0:00:00.0"}};
    c.m_Steps[4].m_Logs = {{"Debug", "SetTimeCode: Overshoot of 0:00:00.055.000 for timecode 00:00:00:04 at time "}};
    c.m_Steps.back().m_Logs.push_back({"Warning", "SetTimeCode: Bumping overshooted reference time by 0:00:00.055.000"});
    cases.push_back(c);
  }
  // Nine overshoots, one reading within a frame, nine more: the run starts
  // again and nothing moves.
  {
    std::vector<i64> late(19, 60 * kMs);
    late[9] = 30 * kMs;
    Case c{"OvershootRunBroken", LateRun(late), 20, 20 * kMs};
    for (size_t i = 1; i < c.m_Steps.size(); ++i)
      if (i != 10) c.m_Steps[i].m_Logs = {{"Debug", "Overshoot of 0:00:00.060.000"}};
    c.m_Steps.back().m_Logs = {{"Debug", "count 9"}};
    cases.push_back(c);
  }
  // 500 readings between 0 and 1 frame late move the reference forward by
  // the smallest lag (10 ms) with the 500th.
  {
    std::vector<i64> late(500);
    for (size_t i = 0; i < late.size(); ++i) late[i] = (11 + i64(i % 20)) * kMs;
    late[250] = 10 * kMs;
    Case c{"FiveHundredLags", LateRun(late), 500, 20 * kMs};
    c.m_Steps.back().m_Logs = {{"Info", "SetTimeCode: Bumping forward reference time by 0:00:00.010.000"}};
    cases.push_back(c);
  }
  // The computer clock set back by 10 s: the next reading is a new reference.
  cases.push_back({"ClockBack",
                   {{0, 1000, 0, {{"Info", "initial"}}},
                    {-10000 * kMs, 1001, 0, {{"Error", "SetTimeCode: Computer clock running backwards from "}}},
                    {40 * kMs, 1002, 0}},
                   1002,
                   0});
  // A reading in another format is refused and moves nothing.
  cases.push_back({"WrongFormat",
                   {{0, 1000, 0, {{"Info", "initial"}}},
                    {40 * kMs, 5000, 0, {{"Error", "SetTimeCode: Wrong timecode format 29.97, expected 25"}}, k2997, false}},
                   1001,
                   0});
  return cases;
}

TEST_F(TimeKeeperTest, ReadingsMoveTheReferenceAsTheyArrive) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.m_Name);
    TearDown();
    SetUp();
    m_WallUs = 0;
    CTimeKeeper& keeper = Make(k25);
    for (size_t i = 0; i < c.m_Steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const Step& s = c.m_Steps[i];
      Move(s.m_AdvanceUs);
      m_Recorder->m_Lines.clear();
      EXPECT_EQ(keeper.SetTimeCode(CTimeCode(s.m_Format, s.m_Frame), CRealTimeSpan(s.m_LatencyUs * kUnitsPerUs)),
                s.m_Taken);
      const auto& lines = m_Recorder->m_Lines;
      ASSERT_EQ(lines.size(), s.m_Logs.size()) << (lines.empty() ? "" : lines.front().m_Text);
      for (size_t j = 0; j < lines.size(); ++j) {
        EXPECT_EQ(lines[j].m_Level, s.m_Logs[j].first);
        EXPECT_EQ(lines[j].m_Caller, "Time Keeper");
        EXPECT_NE(lines[j].m_Text.find(s.m_Logs[j].second), std::string::npos) << lines[j].m_Text;
      }
    }
    CRealTimeSpan span;
    CRealTime start;
    const CTimeCode now = keeper.GetTimeCode(CRealTimeSpan(0), &span, &start);
    EXPECT_EQ(now.GetFormat(), k25);
    EXPECT_EQ(now.GetFrame(), c.m_FrameNow);
    EXPECT_EQ(span.GetSpan(), c.m_SpanUs * kUnitsPerUs);
    // The frame start and the span add up to the instant asked for.
    const u64 wall = u64(kStartWallSeconds + m_WallUs / 1000000) * CRealTime::kUnitsPerSecond +
                     u64(m_WallUs % 1000000) * 10 + CRealTime::kUnixEpoch;
    EXPECT_EQ(start.GetTime() + u64(span.GetSpan()), wall);
  }
}

TEST_F(TimeKeeperTest, OffsetAsksForAnotherInstant) {
  CTimeKeeper& keeper = Make(k25);
  ASSERT_TRUE(keeper.SetTimeCode(CTimeCode(k25, 100), CRealTimeSpan(0)));
  struct {
    i64 offsetUs;
    i32 frame;
    i64 spanUs;
  } const table[] = {{0, 100, 0}, {39 * kMs, 100, 39 * kMs}, {40 * kMs, 101, 0}, {1000 * kMs, 125, 0}, {-1 * kMs, 100, -1 * kMs},
                      {-41 * kMs, 99, -1 * kMs}};
  for (const auto& row : table) {
    CRealTimeSpan span;
    const CTimeCode tc = keeper.GetTimeCode(CRealTimeSpan(row.offsetUs * kUnitsPerUs), &span, nullptr);
    EXPECT_EQ(tc.GetFrame(), row.frame) << row.offsetUs;
    // Frames before the reference count toward zero, so the span is signed.
    EXPECT_EQ(span.GetSpan(), row.spanUs * kUnitsPerUs) << row.offsetUs;
  }
}

// At 29.97 the products of the clock and the rate do not fit 64 bits before
// the first reading (the reference time is 0) nor a year after one.
TEST_F(TimeKeeperTest, ReadsBeforeAReadingAndAYearAfterAt2997) {
  CTimeKeeper& keeper = Make(k2997);
  CRealTimeSpan span;
  CRealTime start;
  EXPECT_EQ(keeper.GetTimeCode(CRealTimeSpan(0), &span, &start).GetFormat(), CTimeCode::eFormatUnknown);
  EXPECT_EQ(keeper.GetComputerClockOffset().GetSpan(), 0);

  ASSERT_TRUE(keeper.SetTimeCode(CTimeCode(k2997, 1000), CRealTimeSpan(0)));
  const i64 year = 365LL * 86400;
  Move(year * 1000000);
  const CTimeCode tc = keeper.GetTimeCode(CRealTimeSpan(0), &span, &start);
  EXPECT_EQ(tc.GetFormat(), k2997);
  // 365 days of 30000/1001 frames a second, rounded down.
  EXPECT_EQ(tc.GetFrame(), 1000 + i32(year * 30000 / 1001));
  EXPECT_GE(span.GetSpan(), 0);
  EXPECT_LT(span.GetSpan(), 10000000LL * 1001 / 30000 + 1);
}

// The timecode is the house's time of day: 10:00:00;29 at 29.97 is 967.633
// ms into the second, on the reference's own local date.
TEST_F(TimeKeeperTest, ComputerClockOffsetReadsTheTimecodeAsLocalTime) {
  struct {
    CTimeCode::EFormat format;
    u8 frames;
    const char* text;
  } const table[] = {{k2997, 29, "10:00:00.967.633"}, {k25, 24, "10:00:00.960.000"}, {CTimeCode::eFormat23976, 23, "10:00:00.959.292"}};
  for (const auto& row : table) {
    SCOPED_TRACE(row.text);
    CTimeKeeper& keeper = Make(row.format);
    CTimeCode tc(row.format, 0);
    ASSERT_TRUE(tc.SetFrame(0, 10, 0, 0, row.frames));
    ASSERT_TRUE(keeper.SetTimeCode(tc, CRealTimeSpan(0)));
    const CRealTime now(u64(kStartWallSeconds) * CRealTime::kUnitsPerSecond + CRealTime::kUnixEpoch);
    const i64 offset = keeper.GetComputerClockOffset().GetSpan();
    const CRealTime atTimeCode(u64(i64(now.GetTime()) + offset));
    EXPECT_EQ(atTimeCode.Format("%h:%M:%S.%03L.%C", false), std::string(row.text));
    EXPECT_EQ(atTimeCode.Format("%Y-%O-%D", false), now.Format("%Y-%O-%D", false));
  }
}

}  // namespace
