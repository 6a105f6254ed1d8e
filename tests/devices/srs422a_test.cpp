// The 9-pin command set's tables and the VTR controller against the
// independent VTR simulator over a pty pair, on a fake clock.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "devices/srs422a/srs422a.h"
#include "devices/srs422a_support.h"
#include "devices/stdp/stdp.h"

using namespace vtrtest;

namespace {

TEST(Srs422aTables, TimecodeInBcd) {
  struct Case {
    u8 in[4];
    SMPTERec before;
    SMPTERec tc;      // fields read
    u8 masked[4];     // the bytes after masking in place
  } cases[] = {
      {{0x24, 0x58, 0x59, 0x10}, 0, SMPTE_MAKE(10, 59, 58, 24), {0x24, 0x58, 0x59, 0x10}},
      // Flag bits of the frames byte (bit 6) and the others are dropped.
      {{0x64, 0x58, 0x59, 0x10}, 0, SMPTE_MAKE(10, 59, 58, 24), {0x24, 0x58, 0x59, 0x10}},
      {{0xE4, 0xD8, 0xD9, 0xD0}, 0, SMPTE_MAKE(10, 59, 58, 24), {0x24, 0x58, 0x59, 0x10}},
      // The timebase bits of the time stay.
      {{0x00, 0x00, 0x00, 0x01}, 0x00400000u, SMPTE_MAKE(1, 0, 0, 0) | 0x00400000u, {0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    u8 b[4];
    std::memcpy(b, c.in, 4);
    SMPTERec t = c.before;
    _SRS422A_BCD2TC(b, &t);
    EXPECT_EQ(t, c.tc);
    EXPECT_EQ(0, std::memcmp(b, c.masked, 4));
  }
  const SMPTERec t = SMPTE_MAKE(10, 59, 58, 24);
  u8 out[4];
  _SRS422A_TC2BCD(&t, out);
  const u8 want[4] = {0x24, 0x58, 0x59, 0x10};
  EXPECT_EQ(0, std::memcmp(out, want, 4));
}

// Speed data read and written by the public law: one byte N is
// 10^(N/32 - 2) times play speed, a second byte interpolates to N+1.
TEST(Srs422aTables, SpeedDataFollowsThePublicLaw) {
  struct Case {
    std::vector<u8> data;
    f32 rate;
  } cases[] = {
      {{0x20}, 0.1f},       {{0x40}, 1.0f},        {{0x4F}, 2.94273f},   {{0x60}, 10.0f},
      {{0x40, 0x80}, 1.03730f}, {{0x00}, 0},       {{0x00, 0x00}, 0},    {{}, 0},
      {{0x00, 0x80}, 0.0103730f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data.size() ? int(c.data[0]) : -1);
    EXPECT_NEAR(SRS422A_SPEED_RATE(c.data.data(), u32(c.data.size())), c.rate, 1e-4 * c.rate);
  }
  // Written and read back, a rate comes back within the second byte's step.
  for (f32 rate : {0.01f, 0.05f, 0.1f, 0.5f, 1.0f, 1.5f, 2.0f, 4.0f, 9.0f, 16.0f, 48.0f}) {
    SCOPED_TRACE(rate);
    u8 data[2];
    const u32 n = SRS422A_RATE_SPEED(rate, data);
    ASSERT_TRUE(n == 1 || n == 2);
    EXPECT_NEAR(SRS422A_SPEED_RATE(data, n), rate, 0.002 * rate);
    EXPECT_EQ(SRS422A_RATE_SPEED(-rate, data), n);  // the magnitude
  }
  // Nothing to run at is the still byte; a crawl still moves.
  u8 data[2] = {9, 9};
  for (f32 rate : {0.0f, -0.0f, std::nanf("")}) {
    EXPECT_EQ(SRS422A_RATE_SPEED(rate, data), 1u);
    EXPECT_EQ(data[0], 0);
  }
  ASSERT_EQ(SRS422A_RATE_SPEED(0.001f, data), 2u);
  EXPECT_EQ(data[0], 0);
  EXPECT_EQ(data[1], 1);
  EXPECT_GT(SRS422A_SPEED_RATE(data, 2), 0.0f);
}

TEST(Srs422aTables, DeviceNames) {
  struct Case {
    u8 first, second;
    const char* name;
    u8 j1;
  } cases[] = {
      {0x21, 0x46, "BVW-D75P", 0}, {0x20, 0x46, "BVW-D75", 0},  {0xB0, 0x70, "J-1", 1},   {0xB1, 0x70, "J-1P", 1},
      {0xF0, 0x33, "Panasonic-D450", 0}, {0xA0, 0x70, "MAV-555", 0}, {0x30, 0x99, "3099", 0}, {0x21, 0x99, "2099P", 0},
  };
  for (const Case& c : cases) {
    Str255 name;
    EXPECT_EQ(SRS422A_DEVICE_NAME(c.first, c.second, name), c.j1) << c.name;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), c.name);
  }
}

TEST(Srs422aTables, Settings) {
  u8 p[460];
  std::memset(p, 0xAA, sizeof p);
  SRS422A_INIT_PREFS(p);
  const SRS422A_PREFS* s = reinterpret_cast<SRS422A_PREFS*>(p);
  EXPECT_EQ(s->adr.transport, CLS_KIND_DUMMY);
  EXPECT_EQ(p[456], 80);
  EXPECT_EQ(p[457], 20);
  EXPECT_EQ(p[458], 0);
  EXPECT_EQ(p[459], 0);
  EXPECT_EQ(SRS422A_EDIT_PREFS(p), 0);  // no host dialog yet
}

struct Report {
  u32 code;
  u32 value;
};

class VtrController : public SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    if (HasFatalFailure()) return;
    SRS422A_PREFS p = Prefs();
    c = SRS422A_NEW(&p, Hook, this);
    ASSERT_NE(c, nullptr);
  }
  void TearDown() override {
    SRS422A_KILL(&c);
    SimFixture::TearDown();
  }

  static void Hook(void* driver, u32 event, u32 code, u32 request, void* data, void* refcon) {
    auto* self = static_cast<VtrController*>(refcon);
    EXPECT_NE(driver, nullptr);
    EXPECT_EQ(event, 1u);
    EXPECT_EQ(request, 0u);
    u32 v;
    std::memcpy(&v, data, 4);
    self->reports.push_back({code, v});
  }
  struct Done {
    std::vector<i32> results;
  };
  static void Completion(i32 result, void* refcon) { static_cast<Done*>(refcon)->results.push_back(result); }

  void Idle() { SRS422A_IDLE(c); }
  bool Until(const std::function<bool()>& cond, int ms = 20000) {
    return Pump([this] { Idle(); }, cond, ms);
  }
  // Online and polled once: the word without offline and a position.
  void Online() {
    ASSERT_TRUE(Until([this] { return !(c->status & SRS422A_ST_OFFLINE) && c->position != SMPTE_INVALID; }));
  }
  // Waits for n more received frames equal to frame.
  bool Sent(const std::string& frame, int n = 1) {
    const int before = sim->CountReceived(frame);
    return Until([&] { return sim->CountReceived(frame) >= before + n; });
  }
  // Idles until the simulator has answered a few more polls.
  void Polls(int n = 2) {
    const size_t before = sim->Frames("TX").size();
    EXPECT_TRUE(Until([&] { return sim->Frames("TX").size() >= before + size_t(2 * n); })) << "polling stopped";
  }
  // Idles until the controller has read a negative acknowledge and reported
  // its error. A resend waits for the reply deadline counted from that read,
  // so the fake clock may move on only after it. The deck's bytes reach the
  // port a while after the simulator has logged them: an empty input does
  // not mean they were read.
  bool NakRead(const std::string& error) {
    bool seen = false;
    return Until([&] {
      seen = seen || Has(Lines(), "VTR Nack: " + error);
      return seen;
    });
  }
  u32 LastStatusReport() const {
    for (auto it = reports.rbegin(); it != reports.rend(); ++it)
      if (it->code == 3) return it->value;
    return 0xFFFFFFFF;
  }
  // A job that never ends by itself: a move on a tape that does not move.
  void StartStuckMove(Done* d) {
    ASSERT_EQ(sim->Say("stuck 1"), "ok");
    ASSERT_EQ(SRS422A_CONTROL(c, SRS422A_A_MOVE, 10, nullptr, Completion, d), 1);
    ASSERT_TRUE(c->status & SRS422A_ST_MOVING);
  }

  SRS422A* c = nullptr;
  std::vector<Report> reports;
};

TEST_F(VtrController, ProbesThenPollsStatusAndTime) {
  // The line was set for the deck: 38,400 baud, 8 data bits, odd parity.
  C_CON* con = C_CON_FROM_INDEX(C_INDEX_FROM_NAME(PStr("VTR")));
  ASSERT_NE(con, nullptr);
  EXPECT_EQ(con->line.speed, 12);
  EXPECT_EQ(con->line.dataBits, 4);
  EXPECT_EQ(con->line.parity, 3);
  EXPECT_EQ(con->line.handshake, 1);
  Online();
  auto rx = sim->Frames("RX");
  ASSERT_GE(rx.size(), 3u);
  EXPECT_EQ(rx[0], Frame({0x00, 0x11}));
  EXPECT_EQ(rx[1], Frame({0x61, 0x20, 0x05}));
  EXPECT_EQ(rx[2], Frame({0x61, 0x0C, 0x03}));
  EXPECT_TRUE(Has(Lines(), "[SRS422A] Device Type"));
  EXPECT_EQ(c->status, u32(SRS422A_ST_STOP));
  EXPECT_EQ(c->position & SMPTE_FIELD_MASK, SMPTE_MAKE(10, 0, 0, 0));
  EXPECT_TRUE(c->typeKnown);
  EXPECT_FALSE(c->isJ1);
  // Polling goes on as fast as the simulator answers.
  EXPECT_TRUE(Sent(Frame({0x61, 0x20, 0x05}), 3));
}

TEST_F(VtrController, TransportBytes) {
  Online();
  struct Case {
    u32 action;
    f32 speed;
    Bytes frame;
  } cases[] = {
      // Shuttle speed s runs at s^2/625 times play speed, sent by the public
      // law (10^(N/32 - 2), a second byte between N and N+1).
      {SRS422A_A_SHUTTLE, 25, {0x21, 0x13, 0x40}},  {SRS422A_A_SHUTTLE, 50, {0x22, 0x13, 0x53, 0x42}},
      {SRS422A_A_SHUTTLE, -100, {0x22, 0x23, 0x66, 0x86}}, {SRS422A_A_SHUTTLE, 1, {0x22, 0x13, 0x00, 0x01}},
      {SRS422A_A_SHUTTLE, 0, {0x21, 0x13, 0x00}},   {SRS422A_A_PLAY, 0, {0x20, 0x01}},
      {SRS422A_A_PLAY, -1, {0x21, 0x23, 0x40}},     {SRS422A_A_STILL, 0, {0x21, 0x13, 0x00}},
      {SRS422A_A_STOP, 0, {0x20, 0x00}},            {SRS422A_A_FAST_FWD, 0, {0x20, 0x10}},
      {SRS422A_A_REWIND, 0, {0x20, 0x20}},          {SRS422A_A_RECORD, 0, {0x20, 0x02}},
      {SRS422A_A_EDIT_ON, 0, {0x20, 0x65}},         {SRS422A_A_EDIT_OFF, 0, {0x20, 0x64}},
      {SRS422A_A_EJECT, 0, {0x20, 0x0F}},
  };
  for (const Case& k : cases) {
    Done d;
    ASSERT_EQ(SRS422A_CONTROL(c, k.action, k.speed, nullptr, Completion, &d), 1) << Frame(k.frame);
    EXPECT_TRUE(Sent(Frame(k.frame))) << Frame(k.frame);
    EXPECT_TRUE(Until([&] { return !d.results.empty(); }));
    EXPECT_EQ(d.results, std::vector<i32>{0}) << Frame(k.frame);
  }
}

TEST_F(VtrController, EditPresetBytes) {
  Online();
  struct Case {
    u32 flags;
    Bytes frame;
  } cases[] = {
      {0, {0x42, 0x30, 0x00, 0x00}},    {64, {0x42, 0x30, 0x20, 0x00}}, {31, {0x42, 0x30, 0x50, 0x0F}},
      {0x23, {0x42, 0x30, 0x44, 0x03}}, {0x61, {0x42, 0x30, 0x20, 0x01}},
  };
  for (const Case& k : cases) {
    Done d;
    ASSERT_EQ(SRS422A_CONTROL(c, SRS422A_A_EDIT_PRESET, 0, &k.flags, Completion, &d), 1);
    EXPECT_TRUE(Sent(Frame(k.frame))) << Frame(k.frame);
    EXPECT_TRUE(Until([&] { return !d.results.empty(); }));
  }
}

TEST_F(VtrController, RefusedActions) {
  Online();
  const SMPTERec t = SMPTE_MAKE(1, 0, 0, 0);
  EXPECT_EQ(SRS422A_CONTROL(c, SRS422A_A_NONE, 0, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(SRS422A_CONTROL(c, 16, 0, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(SRS422A_CONTROL(c, SRS422A_A_MOVE, 0, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(SRS422A_CONTROL(c, SRS422A_A_CUE, 0, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(SRS422A_CONTROL(c, SRS422A_A_PRESET_TIME, 0, nullptr, nullptr, nullptr), 0);
  // Local: no move, no cue.
  ASSERT_EQ(sim->Say("local 1"), "ok");
  ASSERT_TRUE(Until([this] { return (c->status & SRS422A_ST_LOCAL) != 0; }));
  EXPECT_EQ(SRS422A_CONTROL(c, SRS422A_A_MOVE, 5, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(SRS422A_CONTROL(c, SRS422A_A_CUE, 0, &t, nullptr, nullptr), 0);
}

TEST_F(VtrController, ShuttleOutOfRangeRefusedAfterTheJobEnds) {
  Online();
  Done job, shuttle;
  StartStuckMove(&job);
  EXPECT_EQ(SRS422A_CONTROL(c, SRS422A_A_SHUTTLE, 100.5f, nullptr, Completion, &shuttle), 0);
  EXPECT_EQ(job.results, std::vector<i32>{SRS422A_ERR_ENDED});
  EXPECT_FALSE(c->status & SRS422A_ST_MOVING);
  Polls();
  EXPECT_TRUE(shuttle.results.empty());
}

TEST_F(VtrController, CueToTheCurrentPositionSendsNothing) {
  Online();
  const SMPTERec here = c->position;
  Done d;
  ASSERT_EQ(SRS422A_CONTROL(c, SRS422A_A_CUE, 0, &here, Completion, &d), 1);
  EXPECT_EQ(d.results, std::vector<i32>{0});
  Polls();
  for (auto& f : sim->Frames("RX")) EXPECT_NE(f.substr(0, 4), "2431");
}

TEST_F(VtrController, MoveWithSpeedZeroGivesUpAfterTwoSecondsAFrame) {
  SRS422A_KILL(&c);
  SRS422A_PREFS p = Prefs(0);  // 0 is taken as 20
  c = SRS422A_NEW(&p, Hook, this);
  ASSERT_NE(c, nullptr);
  Online();
  Done d;
  StartStuckMove(&d);
  EXPECT_TRUE(Sent(Frame({0x21, 0x13, 0x14})));
  Advance(19900);
  Polls();
  EXPECT_TRUE(d.results.empty());
  Advance(200);
  ASSERT_TRUE(Until([&] { return !d.results.empty(); }));
  EXPECT_EQ(d.results, std::vector<i32>{SRS422A_ERR_TIMEOUT});
  EXPECT_TRUE(Sent(Frame({0x21, 0x13, 0x00})));
}

TEST_F(VtrController, MoveStopsAtTheTarget) {
  Online();
  const SMPTERec start = c->position;
  Done d;
  ASSERT_EQ(SRS422A_CONTROL(c, SRS422A_A_MOVE, 3, nullptr, Completion, &d), 1);
  ASSERT_TRUE(Until([&] { return !d.results.empty(); }));
  EXPECT_EQ(d.results, std::vector<i32>{0});
  SMPTERec want = start;
  SMPTE_TIMEADD(&want, 3);
  EXPECT_EQ(c->position & SMPTE_FIELD_MASK, want & SMPTE_FIELD_MASK);
  EXPECT_FALSE(c->status & SRS422A_ST_MOVING);
  EXPECT_TRUE(Sent(Frame({0x21, 0x13, 0x00})));
}

TEST_F(VtrController, CueEndsWhenTheDeckHasArrived) {
  Online();
  ASSERT_EQ(sim->Say("cuesteps 4"), "ok");
  const SMPTERec target = SMPTE_MAKE(10, 20, 0, 0);
  Done d;
  ASSERT_EQ(SRS422A_CONTROL(c, SRS422A_A_CUE, 0, &target, Completion, &d), 1);
  EXPECT_TRUE(c->status & SRS422A_ST_CUEING);
  EXPECT_TRUE(Sent(Frame({0x24, 0x31, 0x00, 0x00, 0x20, 0x10})));
  ASSERT_TRUE(Until([&] { return !d.results.empty(); }));
  EXPECT_EQ(d.results, std::vector<i32>{0});
  EXPECT_EQ(c->position & SMPTE_FIELD_MASK, target);
  EXPECT_TRUE(c->cueSeen);
  EXPECT_FALSE(c->status & SRS422A_ST_CUEING);
}

// A deck that stops 5 frames short of the cue point with cue complete: the
// J-1 counts as there at the deadline, any other machine times out.
TEST_F(VtrController, CueFiveFramesShortAtItsDeadline) {
  struct Case {
    const char* device;
    bool j1;
    i32 result;
  } cases[] = {{"B070", true, 0}, {"2146", false, SRS422A_ERR_TIMEOUT}};
  for (const Case& k : cases) {
    SRS422A_KILL(&c);
    ASSERT_EQ(sim->Say(std::string("device ") + k.device), "ok");
    ASSERT_EQ(sim->Say("cueshort 5"), "ok");
    SRS422A_PREFS p = Prefs();
    c = SRS422A_NEW(&p, Hook, this);
    Online();
    EXPECT_EQ(c->isJ1 != 0, k.j1) << k.device;
    EXPECT_EQ(Has(Lines(), "vtr->ISJ3"), k.j1) << k.device;
    ASSERT_EQ(sim->Say("pos 10:00:00:00"), "ok");
    const SMPTERec target = SMPTE_MAKE(10, 20, 0, 0);
    Done d;
    ASSERT_EQ(SRS422A_CONTROL(c, SRS422A_A_CUE, 0, &target, Completion, &d), 1);
    ASSERT_TRUE(Until([&] { return c->cueComplete && !c->cueInProgress; }));
    Polls();
    EXPECT_TRUE(d.results.empty()) << k.device;  // short of the target
    Advance(20100);
    ASSERT_TRUE(Until([&] { return !d.results.empty(); }));
    EXPECT_EQ(d.results, std::vector<i32>{k.result}) << k.device;
  }
}

TEST_F(VtrController, PresetTimeHeldSixtyTicks) {
  // The deck refuses the preset, so its own time keeps coming back.
  ASSERT_EQ(sim->Say("nak 01 4404"), "ok");
  Online();
  const SMPTERec preset = SMPTE_MAKE(1, 0, 0, 0);
  Done d;
  ASSERT_EQ(SRS422A_CONTROL(c, SRS422A_A_PRESET_TIME, 0, &preset, Completion, &d), 1);
  EXPECT_EQ(c->position, preset);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().code, 1u);
  EXPECT_EQ(reports.back().value, preset);
  EXPECT_TRUE(Sent(Frame({0x44, 0x04, 0x00, 0x00, 0x00, 0x01})));
  ASSERT_TRUE(Until([&] { return !d.results.empty(); }));
  EXPECT_EQ(d.results, std::vector<i32>{SRS422A_ERR_FAILED});
  Polls(3);
  EXPECT_EQ(c->position, preset);
  Advance(59 * kTickUs / 1000);
  Polls(2);
  EXPECT_EQ(c->position, preset);
  Advance(2 * kTickUs / 1000 + 1);
  ASSERT_TRUE(Until([&] { return (c->position & SMPTE_FIELD_MASK) != preset; }));
  EXPECT_EQ(SMPTE_HOURS(c->position), 10u);
}

TEST_F(VtrController, TapeOutMakesEveryTimeUnknown) {
  Online();
  ASSERT_EQ(sim->Say("tapeout 1"), "ok");
  ASSERT_TRUE(Until([&] { return (c->status & SRS422A_ST_TAPE_OUT) != 0; }));
  Polls();
  EXPECT_EQ(c->position, SMPTE_INVALID);
  // The deck keeps answering with times; none of them counts.
  const size_t from = reports.size();
  ASSERT_EQ(sim->Say("pos 10:10:00:00"), "ok");
  Polls(3);
  for (size_t i = from; i < reports.size(); ++i)
    if (reports[i].code == 1) {
      EXPECT_EQ(reports[i].value, SMPTE_INVALID);
    }
  EXPECT_EQ(c->position, SMPTE_INVALID);
}

TEST_F(VtrController, SecondTimeFromAnEightByteReply) {
  ASSERT_EQ(sim->Say("userbits 1"), "ok");
  Online();
  ASSERT_TRUE(Until([&] { return c->time2 != 0; }));
  // 01 02 03 04 read as frames 1, seconds 2, minutes 3, hours 4.
  EXPECT_EQ(c->time2, SMPTE_MAKE(4, 3, 2, 1));
  bool reported = false;
  for (auto& r : reports) reported = reported || (r.code == 2 && r.value == SMPTE_MAKE(4, 3, 2, 1));
  EXPECT_TRUE(reported);
}

// A negative acknowledge or a short reply to a poll leaves the state alone:
// its error byte and the record's stale bytes are no status.
TEST_F(VtrController, NakAndShortRepliesChangeNothing) {
  Online();
  const u32 word = c->status;
  const SMPTERec pos = c->position;
  const size_t n = reports.size();
  for (const char* line : {"nak 80 6120", "short 6120", "nak 20 6120", "short 610c", "nak 80 610c"}) {
    ASSERT_EQ(sim->Say(line), "ok");
    const size_t tx = sim->Frames("TX").size();
    ASSERT_TRUE(Until([&] { return sim->Frames("TX").size() > tx; })) << line;
    // An overrun asks for a resend, which waits for the reply deadline.
    if (std::strcmp(line, "nak 20 6120") == 0) {
      ASSERT_TRUE(NakRead("Overrun Error"));
      Advance(4100);
    }
    Polls(2);
  }
  EXPECT_EQ(c->status, word);
  EXPECT_EQ(c->position, pos);
  EXPECT_EQ(reports.size(), n);
}

TEST_F(VtrController, NakToTheProbeNamesNoDevice) {
  ASSERT_EQ(sim->Say("nak 80 0011"), "ok");
  Online();
  EXPECT_FALSE(c->typeKnown);
  EXPECT_FALSE(Has(Lines(), "[SRS422A] Device Type"));
}

// 11 12 04 to a play, then 10 01 to its resend: one completion, 0.
TEST_F(VtrController, ResendAfterAChecksumNakCompletesOnce) {
  Online();
  ASSERT_EQ(sim->Say("nak 04 2001"), "ok");
  Done d;
  ASSERT_EQ(SRS422A_CONTROL(c, SRS422A_A_PLAY, 0, nullptr, Completion, &d), 1);
  ASSERT_TRUE(Sent(Frame({0x20, 0x01})));
  ASSERT_TRUE(Until([&] {
    for (auto& f : sim->Frames("TX"))
      if (f == Frame({0x11, 0x12, 0x04})) return true;
    return false;
  }));
  ASSERT_TRUE(NakRead("Checksum Error"));
  EXPECT_TRUE(d.results.empty());
  Advance(4100);
  ASSERT_TRUE(Sent(Frame({0x20, 0x01})));
  ASSERT_TRUE(Until([&] { return !d.results.empty(); }));
  Polls(2);
  EXPECT_EQ(d.results, std::vector<i32>{0});
}

// A status reply corrupted on the line is no status: the controller sends
// the sense once more after the reply deadline and takes the good answer.
TEST_F(VtrController, ACorruptedReplyIsSentForAgainAndNeverTakenAsStatus) {
  Online();
  ASSERT_EQ(sim->Say("local 1"), "ok");
  ASSERT_EQ(sim->Say("corrupt 6120"), "ok");
  ASSERT_TRUE(Until([&] { return Has(Lines(), "[STDP RS422S] VTR Checksum Error"); }));
  EXPECT_FALSE(c->status & SRS422A_ST_LOCAL);
  const int senses = sim->CountReceived(Frame({0x61, 0x20, 0x05}));
  Advance(600);  // past the 30-tick reply deadline
  ASSERT_TRUE(Until([&] { return (c->status & SRS422A_ST_LOCAL) != 0; }));
  // The resend was the next frame on the line and was answered.
  EXPECT_EQ(sim->CountReceived(Frame({0x61, 0x20, 0x05})), senses + 1);
  EXPECT_EQ(sim->Frames("RX").back(), Frame({0x61, 0x20, 0x05}));
}

TEST_F(VtrController, UndefinedCommandNakFails) {
  Online();
  ASSERT_EQ(sim->Say("nak 01 2001"), "ok");
  Done d;
  ASSERT_EQ(SRS422A_CONTROL(c, SRS422A_A_PLAY, 0, nullptr, Completion, &d), 1);
  ASSERT_TRUE(Until([&] { return !d.results.empty(); }));
  EXPECT_EQ(d.results, std::vector<i32>{SRS422A_ERR_FAILED});
}

// The deck falls silent: four sends, offline (word 0x10), the job and the
// waiting commands fail with -1, the position becomes unknown, and the port
// probes again until the deck answers.
TEST_F(VtrController, SilentDeckGoesOfflineAndIsProbedAgain) {
  Online();
  Lines();
  Done job, play;
  StartStuckMove(&job);
  ASSERT_EQ(sim->Say("silent 1"), "ok");
  ASSERT_EQ(SRS422A_CONTROL(c, SRS422A_A_EDIT_ON, 0, nullptr, Completion, &play), 1);
  // A send's reply deadline runs from the end of its write: the clock moves
  // past it once that send is awaiting its reply, not before.
  const STDP_CMD* advancedFor = nullptr;
  u16 advancedAt = 0xFFFF;
  for (int i = 0; i < 8 && !(c->status & SRS422A_ST_OFFLINE); ++i) {
    ASSERT_TRUE(Until([&] {
      const STDP_PORT* port = c->port;
      return (c->status & SRS422A_ST_OFFLINE) ||
             (port->awaitingReply && (port->inFlight != advancedFor || port->sendCount != advancedAt));
    }));
    advancedFor = c->port->inFlight;
    advancedAt = c->port->sendCount;
    Advance(4100);
  }
  ASSERT_TRUE(Until([&] { return (c->status & SRS422A_ST_OFFLINE) != 0; }));
  EXPECT_EQ(c->status & SRS422A_ST_OFFLINE, u32(SRS422A_ST_OFFLINE));
  EXPECT_EQ(LastStatusReport() & SRS422A_ST_OFFLINE, u32(SRS422A_ST_OFFLINE));
  EXPECT_EQ(job.results, std::vector<i32>{SRS422A_ERR_FAILED});
  EXPECT_EQ(play.results, std::vector<i32>{SRS422A_ERR_FAILED});
  EXPECT_EQ(c->position, SMPTE_INVALID);
  EXPECT_FALSE(c->typeKnown);
  EXPECT_TRUE(Has(Lines(), "[SRS422A] Device went Offline"));
  // Probing again.
  ASSERT_EQ(sim->Say("silent 0"), "ok");
  Advance(4100);
  EXPECT_TRUE(Sent(Frame({0x00, 0x11})));
  Online();
  EXPECT_FALSE(c->status & SRS422A_ST_OFFLINE);
}

// A line that cannot be opened is tried again 3 seconds later.
TEST_F(VtrController, OpensAgainThreeSecondsAfterAFailure) {
  SRS422A_KILL(&c);
  const std::string link = dir.str() + "/vtr-line";
  _C_KILL(0);
  Start("VTR=" + link);
  SRS422A_PREFS p = Prefs();
  c = SRS422A_NEW(&p, Hook, this);
  ASSERT_NE(c, nullptr);
  EXPECT_FALSE(c->pipeOpen);
  std::filesystem::create_symlink(sim->slave(), link);
  Advance(2900);
  for (int i = 0; i < 20; ++i) Idle();
  EXPECT_FALSE(c->pipeOpen);
  Advance(200);
  ASSERT_TRUE(Until([&] { return c->pipeOpen != 0; }));
  Online();
}

TEST_F(VtrController, CaptureRefusesActionsUntilReleased) {
  Online();
  SRS422A_PREFS p = Prefs();
  ASSERT_EQ(SRS422A_CAPTURE(&p.adr), c);
  EXPECT_TRUE(c->captured);
  EXPECT_EQ(SRS422A_CONTROL(c, SRS422A_A_PLAY, 0, nullptr, nullptr, nullptr), 0);
  ASSERT_TRUE(Until([&] { return c->captureActive != 0; }));
  EXPECT_TRUE(Has(Lines(), "[SRS422A] VTR Captured by Emu"));
  // The port rests: the emulator has the line.
  const size_t rx = sim->Frames("RX").size();
  for (int i = 0; i < 100; ++i) {
    Idle();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  EXPECT_EQ(sim->Frames("RX").size(), rx);
  SRS422A* held = c;
  SRS422A_RELEASE(&held);
  EXPECT_FALSE(c->captured);
  EXPECT_FALSE(c->captureActive);
  EXPECT_TRUE(Has(Lines(), "[SRS422A] VTR Released from Emu"));
  EXPECT_TRUE(Sent(Frame({0x61, 0x20, 0x05})));
  EXPECT_EQ(SRS422A_CONTROL(c, SRS422A_A_PLAY, 0, nullptr, nullptr, nullptr), 1);
  // Another address captures nothing.
  p.adr.transport = CLS_KIND_DUMMY;
  EXPECT_EQ(SRS422A_CAPTURE(&p.adr), nullptr);
}

// A kill ends the running job and the waiting commands first: a captured
// controller refuses the abort, and the owner would wait for ever.
TEST_F(VtrController, KillEndsTheJobAndWaitingCommands) {
  Online();
  Done job, play;
  ASSERT_EQ(sim->Say("cuesteps 1000"), "ok");
  const SMPTERec target = SMPTE_MAKE(10, 30, 0, 0);
  ASSERT_EQ(SRS422A_CONTROL(c, SRS422A_A_CUE, 0, &target, Completion, &job), 1);
  ASSERT_EQ(SRS422A_CONTROL(c, SRS422A_A_EDIT_ON, 0, nullptr, Completion, &play), 1);
  SRS422A_PREFS p = Prefs();
  ASSERT_EQ(SRS422A_CAPTURE(&p.adr), c);
  EXPECT_EQ(SRS422A_CONTROL(c, SRS422A_A_ABORT, 0, nullptr, nullptr, nullptr), 0);
  SRS422A_KILL(&c);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(gSRS422A_DEVSES, nullptr);
  EXPECT_EQ(job.results, std::vector<i32>{SRS422A_ERR_ENDED});
  EXPECT_EQ(play.results, std::vector<i32>{SRS422A_ERR_FAILED});
}

// A completion that kills the controller from inside its idle.
TEST_F(VtrController, KillFromInsideACompletion) {
  Online();
  struct Ctx {
    SRS422A** c;
    int calls = 0;
  } ctx{&c};
  auto done = [](i32, void* refcon) {
    auto* x = static_cast<Ctx*>(refcon);
    ++x->calls;
    SRS422A_KILL(x->c);
  };
  ASSERT_EQ(SRS422A_CONTROL(c, SRS422A_A_STOP, 0, nullptr, done, &ctx), 1);
  SRS422A* held = c;
  ASSERT_TRUE(Pump([&] { if (c) SRS422A_IDLE(held); }, [&] { return ctx.calls > 0; }));
  EXPECT_EQ(ctx.calls, 1);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(gSRS422A_DEVSES, nullptr);
}

}  // namespace
