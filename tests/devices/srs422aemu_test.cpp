// The emulated VTR on a pty pair, driven by the independent 9-pin controller
// of tests/peers, with a recording device hook. Time is the fake clock's;
// the bytes on the line are real.
#include "devices/srs422aemu/srs422aemu.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "comms/cm_support.h"
#include "devices/bcd/bcd.h"
#include "devices/ninepin_peer.h"
#include "devices/qlxdev/emu.h"
#include "devices/srs422a_support.h"
#include "support/vtr_sim.h"
#include "support/tempdir.h"

namespace {

using Bytes = std::vector<int>;

// A command and the reply it must get.
struct Exchange {
  const char* cmd;
  Bytes reply;
};

struct Call {
  u32 event, code, request;
  int pass;
  bool inCommand;  // made from inside the command's answer
  bool data;
  SMPTERec tc;
  f32 speed;
  u32 frames;
};

class VtrEmu : public cmtest::Manager {
 protected:
  void SetUp() override {
    Manager::SetUp();
    ASSERT_FALSE(peer.slave().empty());
    SMPTE_SET_FORMAT(SMPTE_TB_25);
    PLAT_CLOCK_FAKE_SET(1000000000ull, 1797415200, 0, 0);
    Start("VTR=" + peer.slave() + MorePorts());
    if (!CLS_TRANSPORT_GET(CLS_KIND_SERIAL)) CLS_TRANSPORT_REGISTER(CLS_KIND_SERIAL, &CLS_PIPE_CMTB_TRANSPORT);
    SRS422A_EMU_INIT_PREFS(&prefs);
    prefs.own.transport = CLS_KIND_SERIAL;
    STR_COPY(prefs.own.serialPort, PStr("VTR"));
    Configure();
    emu = SRS422A_EMU_NEW(&prefs, Hook, this);
    ASSERT_NE(emu, nullptr);
    for (int i = 0; i < 1000 && !emu->pipeOpen; ++i) Pass();
    ASSERT_TRUE(emu->pipeOpen);
    calls.clear();
  }
  void TearDown() override {
    SRS422A_EMU_KILL(&emu);
    EXPECT_EQ(emu, nullptr);
    Manager::TearDown();
  }

  static void Hook(void* driver, u32 event, u32 code, u32 request, void* data, void* refcon) {
    auto* t = static_cast<VtrEmu*>(refcon);
    auto* e = static_cast<SRS422A_EMU*>(driver);
    if (event == SRS422A_EMU_EV_QUESTION && code == SRS422A_EMU_Q_OPEN_CLIPS) {
      if (t->openClips >= 0) *static_cast<u16*>(data) = u16(t->openClips);
      return;
    }
    if (event == SRS422A_EMU_EV_QUESTION && code == SRS422A_EMU_Q_POSITION && t->playerPos != SMPTE_INVALID)
      *static_cast<SMPTERec*>(data) = t->playerPos;
    Call c{event, code, request, t->passes, e->port->inCommandHook != 0, data != nullptr, 0, 0, 0};
    if (data && request == SRS422A_EMU_RQ_CUE) c.tc = *static_cast<SMPTERec*>(data);
    if (data && request == SRS422A_EMU_RQ_SHUTTLE) c.speed = *static_cast<f32*>(data);
    if (data && event == SRS422A_EMU_EV_STATE) c.frames = *static_cast<u32*>(data);
    t->calls.push_back(c);
  }

  virtual std::string MorePorts() { return ""; }
  virtual void Configure() {}
  virtual void IdleMore() {}

  void Pass() {
    ++passes;
    const u8 before = emu->status[1];
    IdleMore();
    SRS422A_EMU_IDLE(emu);
    if (emu->status[1] != before) changedAt = passes;
  }
  // Fake time in frames (40 ms) with a pass after each.
  void Run(int ms) {
    for (int t = 0; t < ms; t += 40) {
      PLAT_CLOCK_FAKE_ADVANCE(40000);
      Pass();
    }
  }
  // Frames of fake time until cond holds (at most ms); the time it took.
  template <class F>
  int RunUntil(F cond, int ms) {
    int t = 0;
    for (; t < ms && !cond(); t += 40) {
      PLAT_CLOCK_FAKE_ADVANCE(40000);
      Pass();
    }
    return t;
  }
  // Passes with the fake clock following real time, for the rows the
  // controller times itself.
  std::function<void()> RealTimePasses() {
    auto last = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    return [this, last] {
      const auto now = std::chrono::steady_clock::now();
      PLAT_CLOCK_FAKE_ADVANCE(u64(std::chrono::duration_cast<std::chrono::microseconds>(now - *last).count()));
      *last = now;
      Pass();
    };
  }
  Bytes Cmd(const std::string& hex) {
    return ninepin::ReplyBytes(peer.Ask("send " + hex, [this] { Pass(); }));
  }
  Bytes Status() {
    Bytes r = Cmd("61 20 05");
    return r.size() == 7 ? Bytes(r.begin() + 2, r.end()) : r;
  }
  std::vector<Call> Requests(u32 request) const {
    std::vector<Call> out;
    for (const Call& c : calls)
      if (c.event == SRS422A_EMU_EV_REQUEST && c.request == request) out.push_back(c);
    return out;
  }
  int RequestCount() const {
    int n = 0;
    for (const Call& c : calls) n += c.event == SRS422A_EMU_EV_REQUEST;
    return n;
  }
  static Bytes Ack() { return {0x10, 0x01}; }

  ninepin::Peer peer;
  SRS422A_EMU_PREFS prefs{};
  SRS422A_EMU* emu = nullptr;
  std::vector<Call> calls;
  int passes = 0, changedAt = -1;
  int openClips = -1;                 // answer to the open-clips question; -1 leaves the preset
  SMPTERec playerPos = SMPTE_INVALID;  // answer to the position question
};

TEST_F(VtrEmu, PlayIsAnsweredAtOnceAndRequestedOnTheNextPass) {
  ASSERT_EQ(Cmd("20 01"), Ack());
  EXPECT_EQ(emu->status[1], 0x81);
  EXPECT_EQ(emu->clock->running, 1);
  Pass();
  const auto play = Requests(SRS422A_EMU_RQ_PLAY);
  ASSERT_EQ(play.size(), 1u);
  EXPECT_FALSE(play[0].inCommand);
  EXPECT_FALSE(play[0].data);
  EXPECT_EQ(play[0].pass, changedAt + 1) << passes;
  EXPECT_EQ(RequestCount(), 1);
}

// Each transport command from a stopped tape: the status bytes 1 and 2 the
// controller then reads, the tape clock's speed, and the request.
TEST_F(VtrEmu, TransportCommandsSetTheTapeAndRequestThePlayer) {
  struct Case {
    const char* cmd;
    int byte1, byte2;
    f32 speed;  // 0: the clock stands
    u32 request;
    bool atOnce;
    f32 percent;
  } cases[] = {
      {"20 00", 0xA0, 0x00, 0, SRS422A_EMU_RQ_STILL, false, 0},
      {"20 01", 0x81, 0x00, 1.0f, SRS422A_EMU_RQ_PLAY, false, 0},
      {"20 34", 0x81, 0x00, 1.0f, SRS422A_EMU_RQ_PLAY, false, 0},
      {"20 02", 0x83, 0x80, 1.0f, SRS422A_EMU_RQ_RECORD, false, 0},
      {"20 04", 0xA0, 0x00, 0, SRS422A_EMU_RQ_STILL, false, 0},
      {"20 05", 0xA0, 0x00, 0, SRS422A_EMU_RQ_STILL, false, 0},
      {"20 0F", 0xA0, 0x00, 0, SRS422A_EMU_RQ_EJECT, false, 0},
      {"20 10", 0x84, 0x00, 2.0f, SRS422A_EMU_RQ_FFWD, false, 0},
      {"20 20", 0x88, 0x04, -2.0f, SRS422A_EMU_RQ_REWIND, false, 0},
      // Speed data N runs the tape at 10^(N/32 - 2) times play speed, a
      // second byte going that part of the way to N+1; reverse sets bit 2.
      {"21 13 40", 0x00, 0x20, 1.0f, SRS422A_EMU_RQ_SHUTTLE, true, 100.0f},
      {"21 23 40", 0x00, 0x24, -1.0f, SRS422A_EMU_RQ_SHUTTLE, true, -100.0f},
      {"21 11 20", 0x00, 0x10, 0.1f, SRS422A_EMU_RQ_SHUTTLE, true, 10.0f},
      {"21 21 20", 0x00, 0x14, -0.1f, SRS422A_EMU_RQ_SHUTTLE, true, -10.0f},
      {"21 13 4F", 0x00, 0x20, 2.9427f, SRS422A_EMU_RQ_SHUTTLE, true, 294.27f},
      {"22 12 40 00", 0x00, 0x08, 1.0f, SRS422A_EMU_RQ_SHUTTLE, true, 100.0f},
      {"22 12 40 80", 0x00, 0x08, 1.03730f, SRS422A_EMU_RQ_SHUTTLE, true, 103.730f},
      {"22 22 00 80", 0x00, 0x0C, -0.0103730f, SRS422A_EMU_RQ_SHUTTLE, true, -1.03730f},
      {"21 13 00", 0x00, 0x02, 0, SRS422A_EMU_RQ_STILL, false, 0},
      {"22 23 00 00", 0x00, 0x02, 0, SRS422A_EMU_RQ_STILL, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    ASSERT_EQ(Cmd("20 00"), Ack());
    Pass();
    calls.clear();
    ASSERT_EQ(Cmd(c.cmd), Ack());
    Pass();
    const Bytes s = Status();
    ASSERT_EQ(s.size(), 5u);
    EXPECT_EQ(s[1], c.byte1);
    EXPECT_EQ(s[2], c.byte2);
    EXPECT_EQ(emu->clock->running, c.speed != 0 ? 1 : 0);
    if (c.speed != 0) {
      EXPECT_NEAR(emu->clock->speed, c.speed, 1e-4 * std::fabs(c.speed));
      // Shuttle speeds are rates of the tape clock; fast wind is its own law.
      EXPECT_EQ(emu->clock->linear, c.request == SRS422A_EMU_RQ_SHUTTLE ? 1 : 0);
    }
    const auto r = Requests(c.request);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(RequestCount(), 1);
    EXPECT_EQ(r[0].inCommand, c.atOnce);
    if (c.request == SRS422A_EMU_RQ_SHUTTLE) {
      EXPECT_NEAR(r[0].speed, c.percent, 1e-4 * std::fabs(c.percent));
    }
  }
}

TEST_F(VtrEmu, TimeSenseAsksThePlayerAndLeadsByThreeFramesWhilePlaying) {
  playerPos = SMPTE_MAKE(10, 0, 5, 0);
  ASSERT_EQ(Cmd("20 01"), Ack());
  EXPECT_EQ(Cmd("61 0C 03"), (Bytes{0x74, 0x04, 0x22, 0x04, 0x00, 0x10}));
  ASSERT_EQ(Cmd("20 00"), Ack());
  EXPECT_EQ(Cmd("61 0C 03"), (Bytes{0x74, 0x04, 0x00, 0x05, 0x00, 0x10}));
  // The tape followed the player (the clock 10 hours ahead of it).
  Pass();
  EXPECT_EQ(emu->tape, SMPTE_MAKE(10, 0, 5, 0));
  // The requested times name the answer's code; above 15 the user bits follow.
  ASSERT_EQ(Cmd("44 05 11 22 33 44"), Ack());
  const Exchange cases[] = {
      {"61 0C 02", {0x74, 0x06, 0x00, 0x05, 0x00, 0x10}},
      {"61 0C 04", {0x74, 0x00, 0x00, 0x05, 0x00, 0x10}},
      {"61 0C 01", {0x74, 0x04, 0x00, 0x05, 0x00, 0x10}},
      {"61 0C 08", {0x74, 0x01, 0x00, 0x05, 0x00, 0x10}},  // timer 2
      // User bits alone, LTC's and VITC's.
      {"61 0C 10", {0x74, 0x05, 0x11, 0x22, 0x33, 0x44}},
      {"61 0C 20", {0x74, 0x07, 0x11, 0x22, 0x33, 0x44}},
      {"61 0C 11", {0x78, 0x04, 0x00, 0x05, 0x00, 0x10, 0x11, 0x22, 0x33, 0x44}},
      {"61 0C 22", {0x78, 0x06, 0x00, 0x05, 0x00, 0x10, 0x11, 0x22, 0x33, 0x44}},
      {"61 0C 30", {0x78, 0x07, 0x00, 0x05, 0x00, 0x10, 0x11, 0x22, 0x33, 0x44}},
  };
  for (const Exchange& c : cases) EXPECT_EQ(Cmd(c.cmd), c.reply) << c.cmd;
}

// Play from a standing tape: the time read stands at the start for the
// first 3 frames, then trails the running tape by 3; it never goes back.
TEST_F(VtrEmu, TimeSenseAfterPlayFromStandingNeverGoesBack) {
  ASSERT_EQ(Cmd("44 04 00 00 00 01"), Ack());  // 01:00:00:00
  Pass();
  const u32 start = SMPTE_TIME2FRAMES(&emu->tape);
  EXPECT_EQ(Cmd("61 0C 03"), (Bytes{0x74, 0x04, 0x00, 0x00, 0x00, 0x01}));
  ASSERT_EQ(Cmd("20 01"), Ack());
  u32 last = start;
  for (int frame = 0; frame < 10; ++frame) {
    SCOPED_TRACE(frame);
    const Bytes r = Cmd("61 0C 03");
    ASSERT_EQ(r.size(), 6u);
    const u8 b[4] = {u8(r[2]), u8(r[3]), u8(r[4]), u8(r[5])};
    SMPTERec t = 0;
    BCD_BYTES_TO_TC(b, &t);
    const u32 read = SMPTE_TIME2FRAMES(&t), tape = SMPTE_TIME2FRAMES(&emu->tape);
    EXPECT_GE(read, last);
    EXPECT_EQ(read, tape < start + 3 ? start : tape - 3);
    last = read;
    Run(40);
  }
  EXPECT_GE(last, start + 5);
}

// The points the emulator keeps, read back by their data senses.
TEST_F(VtrEmu, InAndOutDataSensesGiveThePoints) {
  ASSERT_EQ(Cmd("44 14 01 02 03 00"), Ack());
  ASSERT_EQ(Cmd("44 15 04 05 06 00"), Ack());
  ASSERT_EQ(Cmd("44 16 07 08 09 00"), Ack());
  ASSERT_EQ(Cmd("44 17 10 11 12 00"), Ack());
  const Exchange cases[] = {
      {"60 10", {0x74, 0x10, 0x01, 0x02, 0x03, 0x00}},
      {"60 11", {0x74, 0x11, 0x04, 0x05, 0x06, 0x00}},
      {"60 12", {0x74, 0x12, 0x07, 0x08, 0x09, 0x00}},
      {"60 13", {0x74, 0x13, 0x10, 0x11, 0x12, 0x00}},
  };
  for (const Exchange& c : cases) EXPECT_EQ(Cmd(c.cmd), c.reply) << c.cmd;
  ASSERT_EQ(Cmd("40 18"), Ack());  // in +1
  EXPECT_EQ(Cmd("60 10"), (Bytes{0x74, 0x10, 0x02, 0x02, 0x03, 0x00}));
}

TEST_F(VtrEmu, TimeSenseInRecordModeAnswersTheTapeNotThePlayer) {
  playerPos = SMPTE_MAKE(10, 0, 5, 0);
  openClips = 2;
  Pass();
  ASSERT_EQ(emu->mode, SRS422A_EMU_MODE_RECORD);
  EXPECT_EQ(Cmd("61 0C 03"), (Bytes{0x74, 0x04, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_TRUE(calls.empty());
}

// Status sense names a start (high nibble) and a count (low nibble) of the
// ten status bytes; bytes past the tenth answer 0.
TEST_F(VtrEmu, StatusSenseGivesTheCountFromTheStartAndZerosPastTheTenth) {
  ASSERT_EQ(Cmd("41 30 77"), Ack());  // edit preset: byte 5, and byte 4 bit 7
  ASSERT_EQ(Cmd("40 41"), Ack());     // byte 3 bit 7
  const Exchange cases[] = {
      {"61 20 05", {0x75, 0x20, 0x00, 0xA0, 0x00, 0x80, 0x80}},
      {"61 20 3A", {0x7A, 0x20, 0x80, 0x80, 0x77, 0, 0, 0, 0, 0, 0, 0}},
      {"61 20 9F", {0x7F, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"61 20 F1", {0x71, 0x20, 0x00}},
      {"61 20 50", {0x70, 0x20}},
  };
  for (const Exchange& c : cases) EXPECT_EQ(Cmd(c.cmd), c.reply) << c.cmd;
}

TEST_F(VtrEmu, DeviceTypeAndPrerollSense) {
  EXPECT_EQ(Cmd("00 11"), (Bytes{0x12, 0x11, 0x21, 0x46}));
  EXPECT_EQ(Cmd("60 31"), (Bytes{0x74, 0x31, 0x00, 0x05, 0x00, 0x00}));
  ASSERT_EQ(Cmd("44 31 10 02 00 00"), Ack());
  EXPECT_EQ(Cmd("60 31"), (Bytes{0x74, 0x31, 0x10, 0x02, 0x00, 0x00}));
}

TEST_F(VtrEmu, UnknownCommandsAreRefusedAndReported) {
  cmtest::Messages();
  const Bytes undefined = {0x11, 0x12, 0x01};
  struct Case {
    const char* cmd;
    const char* message;
    Bytes reply;
  } cases[] = {
      {"20 77", "[VTR EMU] TRANSPORT_CONTRO Unhandled", undefined},
      {"40 77", "[VTR EMU] PRESET_CONTROL Not Handled", undefined},
      {"60 77", "[VTR EMU] STATUS_SENSE Not Handled", undefined},
      {"A1 01 02", "[VTR EMU]", undefined},  // no such group
      {"E0 00", "[VTR EMU]", undefined},
      {"00 0C", "[VTR EMU]", Ack()},  // system control is acknowledged
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Cmd(c.cmd), c.reply) << c.cmd;
    EXPECT_TRUE(cmtest::Has(cmtest::Messages(), {c.message})) << c.cmd;
  }
  EXPECT_EQ(RequestCount(), 0);
  // Every command but status sense is logged with its bytes.
  ASSERT_EQ(Cmd("24 31 01 02 03 04"), Ack());
  EXPECT_TRUE(cmtest::Has(cmtest::Messages(), {"[VTR EMU]", "CMD: 24\xA5" "31 DATA: 01020304"}));
}

// The independent controller's malformed rows: each refused as the public
// rule says, and the line answers the status sense right after it. The fake
// clock follows real time here, as the rows are timed by the controller.
TEST_F(VtrEmu, AMalformedLineIsRefusedAndStaysUsable) {
  auto pass = RealTimePasses();
  const auto lines = peer.AskLines("malformed", "malformed bad=", pass, 60000);
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  EXPECT_EQ(lines.back(), "malformed bad=0") << all;
  EXPECT_EQ(lines.size(), 7u) << all;
  // The rule allows silence for a broken block; this VTR says time-out.
  for (const char* row : {"count above the data", "bytes 50 ms apart"})
    EXPECT_NE(all.find(std::string("row ") + row + " ok got=11 12 80 A3"), std::string::npos) << row;
  for (int i = 0; i < 5; ++i) pass();
  // Play at the start and stop at the end; the corrupted stop did nothing.
  EXPECT_EQ(Requests(SRS422A_EMU_RQ_PLAY).size(), 1u);
  EXPECT_EQ(Requests(SRS422A_EMU_RQ_STILL).size(), 1u);
}

// The independent controller's own reading of the public protocol: the
// tape's speed it measures from the time it reads, the time and data senses
// and the direction bit, and the time after a play from standing. The fake
// clock follows real time, as the controller times the tape.
TEST_F(VtrEmu, AControllerOfThePublicProtocolMeasuresSpeedsAndReadsSenses) {
  auto pass = RealTimePasses();
  struct Case {
    const char* cmd;
    int ms;
  } cases[] = {
      {"21 13 20", 4000},     // a tenth
      {"21 11 40", 2000},     // play speed, jog
      {"21 13 4F", 2000},     // about 2.9 times
      {"22 12 30 80", 3000},  // between 0x30 and 0x31: about 0.32 times
      {"22 23 48 40", 2000},  // reverse, between 0x48 and 0x49: about 1.8 times
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    const std::string answer = peer.Ask("speed 25 " + std::to_string(c.ms) + " " + c.cmd, pass, c.ms + 8000);
    double expected = 0, measured = 0;
    int changes = 0;
    ASSERT_EQ(std::sscanf(answer.c_str(), "speed expected=%lf measured=%lf changes=%d", &expected, &measured, &changes),
              3)
        << answer;
    EXPECT_GE(changes, 5) << answer;
    EXPECT_NEAR(measured / expected, 1.0, 0.1) << answer;
  }
  const auto rows = peer.AskLines("senses", "senses bad=", pass, 30000);
  std::string all;
  for (const auto& l : rows) all += l + "\n";
  EXPECT_EQ(rows.back(), "senses bad=0") << all;
  EXPECT_EQ(rows.size(), 16u) << all;
  const std::string mono = peer.Ask("monotonic 25 2000", pass, 10000);
  EXPECT_NE(mono.find(" back=0 "), std::string::npos) << mono;
  char standing[16] = {}, end[16] = {};
  ASSERT_EQ(std::sscanf(mono.c_str(), "monotonic standing=%11s first=%*s last=%11s", standing, end), 2) << mono;
  EXPECT_GT(std::string(end), std::string(standing)) << mono;
}

TEST_F(VtrEmu, CueRequestsAtOnceThenArrivesAfterTwoSecondsAndCompletes14TicksLater) {
  ASSERT_EQ(Cmd("24 31 00 00 01 00"), Ack());
  const auto cue = Requests(SRS422A_EMU_RQ_CUE);
  ASSERT_EQ(cue.size(), 1u);
  EXPECT_EQ(cue[0].tc, SMPTE_MAKE(0, 1, 0, 0));
  EXPECT_EQ(Status()[4] & 0x01, 0x01);  // cue in progress
  Run(1960);
  EXPECT_NE(emu->tape, SMPTE_MAKE(0, 1, 0, 0));
  Run(80);
  EXPECT_EQ(emu->tape, SMPTE_MAKE(0, 1, 0, 0));
  Bytes s = Status();
  EXPECT_EQ(s[4] & 0x01, 0);
  EXPECT_EQ(s[2] & 0x03, 0);
  Run(280);  // 14 ticks
  s = Status();
  EXPECT_EQ(s[1], 0x80);
  EXPECT_EQ(s[2], 0x03);  // cue complete and still
  EXPECT_EQ(Cmd("61 0C 03").size(), 6u);
  EXPECT_EQ(RequestCount(), 1);
}

// The receive record is reused from command to command: a command with
// fewer data bytes than its kind takes reads the missing ones as 0, never
// the bytes of the command before.
TEST_F(VtrEmu, ShortCommandsReadMissingBytesAsZero) {
  ASSERT_EQ(Cmd("24 31 12 34 56 07"), Ack());
  ASSERT_EQ(Cmd("21 31 05"), Ack());
  auto cue = Requests(SRS422A_EMU_RQ_CUE);
  ASSERT_EQ(cue.size(), 2u);
  EXPECT_EQ(cue[1].tc, SMPTE_MAKE(0, 0, 0, 5));
  Run(2600);  // the cue ends

  ASSERT_EQ(Cmd("21 13 40"), Ack());
  calls.clear();
  ASSERT_EQ(Cmd("20 13"), Ack());  // no speed byte: speed 0, a still
  Pass();
  EXPECT_EQ(Requests(SRS422A_EMU_RQ_STILL).size(), 1u);
  EXPECT_EQ(Requests(SRS422A_EMU_RQ_SHUTTLE).size(), 0u);

  ASSERT_EQ(Cmd("44 04 11 22 33 01"), Ack());
  ASSERT_EQ(Cmd("41 04 05"), Ack());  // time preset of one byte: 00:00:00:05
  Pass();
  EXPECT_EQ(emu->tape, SMPTE_MAKE(0, 0, 0, 5));

  ASSERT_EQ(Cmd("44 14 11 22 33 01"), Ack());
  ASSERT_EQ(Cmd("42 14 09 10"), Ack());  // in point from two bytes
  EXPECT_EQ(emu->in, SMPTE_MAKE(0, 0, 10, 9));

  calls.clear();
  ASSERT_EQ(Cmd("61 0C 03"), (Bytes{0x74, 0x04, 0x05, 0x00, 0x00, 0x00}));
  ASSERT_EQ(calls.size(), 1u);  // the position question
  calls.clear();
  EXPECT_EQ(Cmd("60 0C"), (Bytes{0x74, 0x04, 0x05, 0x00, 0x00, 0x00}));  // no times named: the tape
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(Cmd("60 20"), (Bytes{0x70, 0x20}));
}

TEST_F(VtrEmu, PointsMoveAndMarkStatusByteThree) {
  ASSERT_EQ(Cmd("44 04 00 00 00 00"), Ack());
  ASSERT_EQ(Cmd("44 15 00 00 01 00"), Ack());  // out 00:01:00:00
  ASSERT_EQ(Cmd("40 1B"), Ack());              // out -1
  EXPECT_EQ(emu->out, SMPTE_MAKE(0, 0, 59, 24));
  ASSERT_EQ(Cmd("40 1C"), Ack());  // audio in +1
  EXPECT_EQ(emu->audioIn, SMPTE_MAKE(0, 0, 0, 1));
  ASSERT_EQ(Cmd("40 12"), Ack());  // audio in at the tape
  EXPECT_EQ(emu->audioIn, SMPTE_MAKE(0, 0, 0, 0));
  ASSERT_EQ(Cmd("40 21"), Ack());  // out reset
  ASSERT_EQ(Cmd("40 27"), Ack());  // audio out recall
  EXPECT_EQ(Status()[3], 0x04 | 0x08);
  ASSERT_EQ(Cmd("24 15 00 00 02 00"), Ack());  // transport out point
  EXPECT_EQ(emu->out, SMPTE_MAKE(0, 2, 0, 0));
  EXPECT_EQ(Status()[3], 0x02 | 0x04 | 0x08);
}

class VtrEmuAutoEdit : public VtrEmu {
 protected:
  // In 00:00:02:00, out 00:00:03:00, preroll 10 frames: the tape cues to
  // 00:00:01:15, runs into the in point 10 frames later and past the out
  // point 25 frames after that.
  void Points() {
    ASSERT_EQ(Cmd("44 14 00 02 00 00"), Ack());
    ASSERT_EQ(Cmd("44 15 00 03 00 00"), Ack());
    ASSERT_EQ(Cmd("44 31 10 00 00 00"), Ack());
    calls.clear();
  }
};

TEST_F(VtrEmuAutoEdit, RecordModeReportsTheDurationAndRecordsBetweenThePoints) {
  openClips = 2;
  Pass();
  ASSERT_EQ(emu->mode, SRS422A_EMU_MODE_RECORD);
  Points();
  ASSERT_EQ(Cmd("20 42"), Ack());
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].event, SRS422A_EMU_EV_STATE);
  EXPECT_EQ(calls[0].code, SRS422A_EMU_ST_REC_DURATION);
  EXPECT_TRUE(calls[0].inCommand);
  EXPECT_EQ(calls[0].frames, 25u);
  EXPECT_TRUE(cmtest::Has(cmtest::Messages(), {"[VTR EMU] Rec Duration"}));
  EXPECT_EQ(Status()[4] & 0x04, 0x04);
  // The cue to the in point less the preroll: 2 s, then 14 ticks.
  const int cue = RunUntil([&] { return emu->phase >= 4; }, 4000);
  EXPECT_GE(cue, 2000 + 200);
  EXPECT_LE(cue, 2000 + 320);
  EXPECT_LE(SMPTE_TIME2FRAMES(&emu->tape) - 40, 1u);  // 00:00:01:15, or a frame on
  // Recording from the in point; record on a tick later.
  RunUntil([&] { return (emu->status[4] & 0x10) != 0; }, 1000);
  EXPECT_EQ(emu->tape, SMPTE_MAKE(0, 0, 2, 0));
  Bytes s = Status();
  EXPECT_EQ(s[1] & 0x02, 0x02);
  EXPECT_LE(RunUntil([&] { return !Requests(SRS422A_EMU_RQ_RECORD_ON).empty(); }, 1000), 80);
  // Past the out point the edit ends; with a record duration the player
  // stops by itself: no record off.
  RunUntil([&] { return (emu->status[4] & 0x10) == 0; }, 2000);
  EXPECT_EQ(emu->tape, SMPTE_MAKE(0, 0, 3, 1));
  s = Status();
  EXPECT_EQ(s[1] & 0x02, 0);
  EXPECT_EQ(Requests(SRS422A_EMU_RQ_RECORD_OFF).size(), 0u);
  EXPECT_EQ(Requests(SRS422A_EMU_RQ_RECORD_ON).size(), 1u);
  const int end = RunUntil([&] { return emu->job == 0; }, 5000);
  EXPECT_GE(end, 2960);
  EXPECT_LE(end, 3080);
  EXPECT_EQ(Status()[1], 0xA0);
}

TEST_F(VtrEmuAutoEdit, RecordModeWithoutADurationSendsRecordOff) {
  openClips = 2;
  Pass();
  ASSERT_EQ(Cmd("44 14 00 02 00 00"), Ack());  // out point left at 00:00:00:00: no duration
  ASSERT_EQ(Cmd("44 31 10 00 00 00"), Ack());
  ASSERT_EQ(Cmd("20 42"), Ack());
  emu->recDuration = 0;
  emu->out = SMPTE_MAKE(0, 0, 2, 5);
  RunUntil([&] { return emu->phase >= 6; }, 5000);
  EXPECT_EQ(Requests(SRS422A_EMU_RQ_RECORD_OFF).size(), 1u);
}

TEST_F(VtrEmuAutoEdit, EditModePlaysAndStopsThePlayerBetweenThePoints) {
  SRS422A_EMU_SET_MODE(emu, SRS422A_EMU_MODE_EDIT);
  Points();
  ASSERT_EQ(Cmd("20 42"), Ack());
  EXPECT_TRUE(calls.empty());  // no duration outside record mode
  RunUntil([&] { return (emu->status[4] & 0x10) != 0; }, 5000);
  EXPECT_EQ(emu->tape, SMPTE_MAKE(0, 0, 2, 0));
  Pass();
  auto play = Requests(SRS422A_EMU_RQ_PLAY);
  ASSERT_EQ(play.size(), 1u);
  EXPECT_FALSE(play[0].inCommand);
  EXPECT_EQ(Requests(SRS422A_EMU_RQ_STOP).size(), 0u);
  RunUntil([&] { return !Requests(SRS422A_EMU_RQ_STOP).empty(); }, 2000);
  EXPECT_EQ(emu->tape, SMPTE_MAKE(0, 0, 3, 2));  // queued at 03:01, delivered a pass later
  EXPECT_EQ(Requests(SRS422A_EMU_RQ_RECORD_ON).size(), 0u);
  // Edit on in this mode plays the player too.
  calls.clear();
  ASSERT_EQ(Cmd("20 65"), Ack());
  Pass();
  EXPECT_EQ(Requests(SRS422A_EMU_RQ_PLAY).size(), 1u);
}

TEST_F(VtrEmu, FollowModeCuesThePlayerToTheStandingTape) {
  SRS422A_EMU_SET_MODE(emu, SRS422A_EMU_MODE_FOLLOW);
  ASSERT_EQ(Cmd("44 04 00 00 00 01"), Ack());
  Pass();
  auto cue = Requests(SRS422A_EMU_RQ_CUE);
  ASSERT_EQ(cue.size(), 1u);
  EXPECT_EQ(cue[0].tc, SMPTE_MAKE(1, 0, 0, 0));
  // Playing, the tape moves without cues.
  ASSERT_EQ(Cmd("20 01"), Ack());
  Run(400);
  EXPECT_EQ(Requests(SRS422A_EMU_RQ_CUE).size(), 1u);
  EXPECT_EQ(Requests(SRS422A_EMU_RQ_PLAY).size(), 1u);
  // A tape at 23 hours or more is sent as 00:00:00:00.
  ASSERT_EQ(Cmd("20 00"), Ack());
  ASSERT_EQ(Cmd("44 04 00 00 30 23"), Ack());
  Pass();
  cue = Requests(SRS422A_EMU_RQ_CUE);
  ASSERT_GE(cue.size(), 2u);
  EXPECT_EQ(cue.back().tc, SMPTE_MAKE(0, 0, 0, 0));
}

TEST_F(VtrEmu, NoRequestsInModeFiveAndRecordModeFromTheOpenClips) {
  SRS422A_EMU_SET_MODE(emu, SRS422A_EMU_MODE_NONE);
  EXPECT_EQ(emu->mode, SRS422A_EMU_MODE_NONE);  // no slave configured
  for (const char* c : {"20 01", "20 00", "21 13 40", "20 10", "20 65"}) ASSERT_EQ(Cmd(c), Ack()) << c;
  Pass();
  EXPECT_EQ(RequestCount(), 0);
  // A record clip puts the tape at zero in record mode, where edit on and
  // off become record on and off.
  ASSERT_EQ(Cmd("44 04 00 00 00 05"), Ack());
  openClips = 2;
  Pass();
  Pass();
  EXPECT_EQ(emu->mode, SRS422A_EMU_MODE_RECORD);
  EXPECT_EQ(emu->tape, SMPTE_MAKE(0, 0, 0, 0));
  ASSERT_EQ(Cmd("20 65"), Ack());
  ASSERT_EQ(Cmd("20 64"), Ack());
  Pass();
  EXPECT_EQ(Requests(SRS422A_EMU_RQ_RECORD_ON).size(), 1u);
  EXPECT_EQ(Requests(SRS422A_EMU_RQ_RECORD_OFF).size(), 1u);
  EXPECT_EQ(Status()[4] & 0x10, 0);
}

// Mode 4: a real VTR (the simulator of tests/peers) behind the controller of
// this system; the emulator captures that controller with the first
// command and passes bytes unchanged both ways.
class VtrEmuCapture : public VtrEmu {
 protected:
  std::string MorePorts() override { return ";SLAVE=" + sim.slave(); }
  void Configure() override {
    prefs.slaveConfigured = 1;
    CLS_ADR_INIT(&prefs.slave);
    prefs.slave.transport = CLS_KIND_SERIAL;
    STR_COPY(prefs.slave.serialPort, PStr("SLAVE"));
  }
  void IdleMore() override {
    if (ctl) SRS422A_IDLE(ctl);
  }
  void SetUp() override {
    VtrEmu::SetUp();
    ASSERT_EQ(sim.Say("device 2025"), "ok");
    SRS422A_PREFS p{};
    SRS422A_INIT_PREFS(&p);
    p.adr = prefs.slave;
    ctl = SRS422A_NEW(&p, nullptr, nullptr);
    ASSERT_NE(ctl, nullptr);
    // Online once the VTR has answered the controller's polls.
    Wait([&] { return sim.CountReceived(vtrtest::Frame({0x61, 0x20, 0x05})) >= 2; });
    ASSERT_GE(sim.CountReceived(vtrtest::Frame({0x61, 0x20, 0x05})), 2);
    SRS422A_EMU_SET_MODE(emu, SRS422A_EMU_MODE_NONE);
    ASSERT_EQ(emu->mode, SRS422A_EMU_MODE_CAPTURE);
    cmtest::Messages();
  }
  void TearDown() override {
    SRS422A_KILL(&ctl);
    VtrEmu::TearDown();
  }
  // Passes until the controller has handed its line over.
  bool Active() {
    Wait([&] { return ctl && ctl->captureActive; });
    return ctl && ctl->captureActive;
  }
  // Passes (real time, the simulator answering) until cond holds, at most 20 s.
  template <class F>
  void Wait(F cond) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!cond() && std::chrono::steady_clock::now() < end) {
      Pass();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  zktest::TempDir dir2;
  zktest::VtrSim sim{std::string(ZK_TEST_PEERS_DIR) + "/vtr_sim.py", dir2.str() + "/vtr.log"};
  SRS422A* ctl = nullptr;
};

// This system's own VTR controller driving the emulated VTR: two pty pairs
// whose masters the test joins byte for byte, the controller on one slave
// and the emulator on the other. Both ends speak the public speed law, so
// the player behind the emulator runs at the speed the controller was given.
class VtrEmuFromController : public cmtest::Manager {
 protected:
  void SetUp() override {
    Manager::SetUp();
    for (Pty& p : pty) {
      char name[64] = {};
      ASSERT_EQ(openpty(&p.master, &p.slave, name, nullptr, nullptr), 0);
      cfmakeraw_fd(p.slave);
      fcntl(p.master, F_SETFL, O_NONBLOCK);
      p.name = name;
    }
    SMPTE_SET_FORMAT(SMPTE_TB_25);
    PLAT_CLOCK_FAKE_SET(1000000000ull, 1797415200, 0, 0);
    Start("CTL=" + pty[0].name + ";EMU=" + pty[1].name);
    if (!CLS_TRANSPORT_GET(CLS_KIND_SERIAL)) CLS_TRANSPORT_REGISTER(CLS_KIND_SERIAL, &CLS_PIPE_CMTB_TRANSPORT);
    SRS422A_EMU_PREFS prefs{};
    SRS422A_EMU_INIT_PREFS(&prefs);
    prefs.own.transport = CLS_KIND_SERIAL;
    STR_COPY(prefs.own.serialPort, PStr("EMU"));
    emu = SRS422A_EMU_NEW(&prefs, Hook, this);
    ASSERT_NE(emu, nullptr);
    SRS422A_PREFS p{};
    SRS422A_INIT_PREFS(&p);
    p.adr = prefs.own;
    STR_COPY(p.adr.serialPort, PStr("CTL"));
    ctl = SRS422A_NEW(&p, nullptr, nullptr);
    ASSERT_NE(ctl, nullptr);
    // Online once the controller knows the device it speaks to.
    for (int i = 0; i < 4000 && !ctl->typeKnown; ++i) Frame();
    ASSERT_TRUE(ctl->typeKnown);
  }
  void TearDown() override {
    SRS422A_KILL(&ctl);
    SRS422A_EMU_KILL(&emu);
    Manager::TearDown();
    for (Pty& p : pty) {
      close(p.master);
      close(p.slave);
    }
  }
  static void cfmakeraw_fd(int fd) {
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
  }
  static void Hook(void*, u32 event, u32, u32 request, void* data, void* refcon) {
    auto* t = static_cast<VtrEmuFromController*>(refcon);
    if (event == SRS422A_EMU_EV_REQUEST && request == SRS422A_EMU_RQ_SHUTTLE && data)
      t->percents.push_back(*static_cast<f32*>(data));
  }
  // Bytes both ways between the masters, then both idles; a millisecond of
  // fake time.
  void Frame() {
    for (int from = 0; from < 2; ++from) {
      u8 buf[512];
      const ssize_t n = read(pty[from].master, buf, sizeof buf);
      if (n > 0) {
        ASSERT_EQ(write(pty[1 - from].master, buf, size_t(n)), n);
      }
    }
    PLAT_CLOCK_FAKE_ADVANCE(1000);
    SRS422A_IDLE(ctl);
    SRS422A_EMU_IDLE(emu);
  }

  struct Pty {
    int master = -1, slave = -1;
    std::string name;
  } pty[2];
  SRS422A_EMU* emu = nullptr;
  SRS422A* ctl = nullptr;
  std::vector<f32> percents;
};

TEST_F(VtrEmuFromController, ThePlayerShuttlesAtTheSpeedTheControllerWasGiven) {
  for (f32 speed : {25.0f, 5.0f, 12.5f, 40.0f, 50.0f, 100.0f, -25.0f, -70.0f}) {
    SCOPED_TRACE(speed);
    percents.clear();
    ASSERT_EQ(SRS422A_CONTROL(ctl, SRS422A_A_SHUTTLE, speed, nullptr, nullptr, nullptr), 1);
    for (int i = 0; i < 2000 && percents.empty(); ++i) Frame();
    ASSERT_EQ(percents.size(), 1u);
    EXPECT_NEAR(_QLX_DEV_SRS422A_EMU_SHUTTLE_SPEED(percents[0]), speed, 0.002 * std::fabs(speed));
    // The emulated tape runs at that rate too.
    EXPECT_NEAR(emu->clock->speed, std::copysign(speed * speed / 625.0f, speed), 0.004 * speed * speed / 625.0f);
    EXPECT_EQ(emu->status[2] & 0x04, speed < 0 ? 0x04 : 0);
  }
}

const Bytes kEmuType{0x12, 0x11, 0x21, 0x46};
const Bytes kSimType{0x12, 0x11, 0x20, 0x25};

TEST_F(VtrEmuCapture, FirstCommandCapturesThenBytesPassUnchangedUntilTenSecondsOfSilence) {
  // The first command is the emulator's own; it captures the controller.
  EXPECT_EQ(Cmd("00 11"), kEmuType);
  EXPECT_EQ(emu->slave, ctl);
  EXPECT_EQ(ctl->captured, 1);
  EXPECT_TRUE(cmtest::Has(cmtest::Messages(), {"[VTR EMU] Grabbed VTR for Emu Control"}));
  ASSERT_TRUE(Active());
  // From now on the VTR answers, byte for byte.
  EXPECT_EQ(Cmd("00 11"), kSimType);
  const int before = sim.CountReceived(vtrtest::Frame({0x24, 0x31, 0x00, 0x00, 0x01, 0x00}));
  const std::string answer = peer.Ask("send 24 31 00 00 01 00", [this] { Pass(); });
  EXPECT_EQ(ninepin::ReplyBytes(answer), Ack());
  EXPECT_EQ(sim.CountReceived(vtrtest::Frame({0x24, 0x31, 0x00, 0x00, 0x01, 0x00})), before + 1);
  // The answer crossed both lines before the simulator logged it.
  const auto tx = sim.Answers();
  ASSERT_FALSE(tx.empty());
  EXPECT_EQ(tx.back(), vtrtest::Frame({0x10, 0x01}));
  Bytes t = Cmd("61 0C 03");
  ASSERT_EQ(t.size(), 6u);
  EXPECT_EQ(sim.Answers().back(), vtrtest::Frame({u8(t[0]), u8(t[1]), u8(t[2]), u8(t[3]), u8(t[4]), u8(t[5])}));
  // The emulator asked its player nothing meanwhile.
  EXPECT_EQ(RequestCount(), 0);
  // Bytes from the controller keep the capture; 10 s of silence end it.
  Run(9000);
  EXPECT_EQ(Cmd("00 11"), kSimType);
  Run(9000);
  EXPECT_EQ(ctl->captured, 1);
  Run(1200);
  EXPECT_EQ(ctl->captured, 0);
  EXPECT_EQ(emu->slave, nullptr);
  EXPECT_TRUE(cmtest::Has(cmtest::Messages(), {"[VTR EMU] VTR Control Released"}));
  // The emulator answers again, and that command captures again.
  EXPECT_EQ(Cmd("00 11"), kEmuType);
  EXPECT_EQ(emu->slave, ctl);
}

TEST_F(VtrEmuCapture, PlayerClosedMidCaptureFreesTheLine) {
  EXPECT_EQ(Cmd("00 11"), kEmuType);
  ASSERT_TRUE(Active());
  EXPECT_EQ(Cmd("00 11"), kSimType);
  SRS422A_KILL(&ctl);  // the VTR player closed under the pass-through
  Pass();
  EXPECT_EQ(emu->slave, nullptr);
  EXPECT_EQ(emu->captureSet, 0);
  EXPECT_EQ(Cmd("00 11"), kEmuType);
  EXPECT_EQ(Cmd("20 01"), Ack());
  Pass();
  EXPECT_EQ(Requests(SRS422A_EMU_RQ_PLAY).size(), 0u);  // mode 4 asks nothing of the player
}

TEST_F(VtrEmuCapture, ModeChangeEndsTheCapture) {
  EXPECT_EQ(Cmd("00 11"), kEmuType);
  ASSERT_TRUE(Active());
  SRS422A_EMU_SET_MODE(emu, SRS422A_EMU_MODE_PLAY);
  EXPECT_EQ(ctl->captured, 0);
  EXPECT_EQ(emu->slave, nullptr);
  EXPECT_EQ(Cmd("00 11"), kEmuType);
  EXPECT_EQ(emu->slave, nullptr);  // no capture outside mode 4
}

}  // namespace
