// The emulated VTR's adapter: requests to the attached player, status
// questions, the record duration property and the deferred cue, against the
// player layer with a recording player.
#include <gtest/gtest.h>

#include <cmath>

#include <cstring>

#include "comms/cls/cls.h"
#include "comms/cm/cm.h"
#include "core/str/str.h"
#include "devices/bcd/bcd.h"
#include "devices/ninepin_peer.h"
#include "devices/qlxdev/emu.h"
#include "devices/qlxdev/qlxdev.h"
#include "devices/srs422aemu/srs422aemu.h"
#include "platform/serial/serial.h"
#include "player/qlx_support.h"
#include "devices/vtr_emu_unit.h"

namespace {

using qlxtest::gRec;

class TapeEmuAdapter : public qlxtest::QlxTest {
 protected:
  void SetUp() override {
    QlxTest::SetUp();
    QLXDEV_REGISTER_ALL();
    // The scripted recorder stands on type 9, whose player slot the disk
    // recorder's adapter now fills; the emulator keeps its slot.
    const QLX_DRIVER rec{qlxtest::RecMain, qlxtest::RecControl, _QLX_DEV_EMU_MAIN_VDCP, nullptr};
    QLX_REGISTER_DRIVER(kRec, &rec);
    Start();
    player = Add(qlxtest::Unit(kRec, 10, "Player"));
    ASSERT_NE(player, nullptr);
    emu = AddEmulator(10);
    ASSERT_NE(emu, nullptr);
    ASSERT_NE(emu->driverState, nullptr);
  }
  void TearDown() override {
    QlxTest::TearDown();
    QLX_REGISTER_DRIVER(6, nullptr);
  }
  QLX_DEV* AddEmulator(u32 attached) {
    DEVSETUP s = qlxtest::Unit(6, 20, "VTR Emu");
    s.attachedPlayer = attached;
    SRS422A_EMU_INIT_PREFS(reinterpret_cast<SRS422A_EMU_PREFS*>(s.driver));  // a dummy line
    QLX_DEV* d = _QLX_DEV_CREATE_ONE(&s, 0, 0, 1);
    if (d) _QLX_DEV_OPEN(d);
    return d;
  }
  SRS422A_EMU* Driver() const { return static_cast<SRS422A_EMU*>(emu->driverState); }
  void Hook(u32 event, u32 code, u32 request, void* data) {
    _QLX_DEV_SRS422A_EMU_HOOK(emu->driverState, event, code, request, data, emu);
  }
  void Cue(SMPTERec tc) { Hook(SRS422A_EMU_EV_REQUEST, 0, SRS422A_EMU_RQ_CUE, &tc); }
  int Started(u16 command) const {
    int n = 0;
    for (u16 c : gRec.started) n += c == command;
    return n;
  }
  // Passes of the layer, one tick of fake time before each.
  void Ticks(int n) {
    for (int i = 0; i < n; ++i) {
      PLAT_CLOCK_FAKE_ADVANCE(16667);
      Pass();
    }
  }
  // A cue carried out as a Goto that the player keeps running.
  void GotoRunning(SMPTERec tc) {
    gRec.endAtOnce = false;
    Cue(tc);
    Ticks(6);
    ASSERT_EQ(Started(QLX_CMD_GOTO), 1);
  }
  void OpenClip(u8 record) {
    auto* c = static_cast<QLX_OPENCLIP*>(MEM_LLD_CREATE_END(&player->clips, sizeof(QLX_OPENCLIP), 0));
    c->dev = player;
    c->record = record;
  }

  QLX_DEV* player = nullptr;
  QLX_DEV* emu = nullptr;
};

TEST_F(TapeEmuAdapter, RequestsBecomePlayerCommandsOnTheFirstOpenClip) {
  struct Case {
    u32 request;
    u16 command;  // 0: none
  } cases[] = {
      {SRS422A_EMU_RQ_PLAY, QLX_CMD_PLAY},        {SRS422A_EMU_RQ_STOP, QLX_CMD_STOP},
      {SRS422A_EMU_RQ_STILL, QLX_CMD_STILL},      {SRS422A_EMU_RQ_SHUTTLE, QLX_CMD_SHUTTLE},
      {SRS422A_EMU_RQ_FFWD, QLX_CMD_FFD},         {SRS422A_EMU_RQ_REWIND, QLX_CMD_REW},
      {SRS422A_EMU_RQ_RECORD, QLX_CMD_RECORD_ON}, {SRS422A_EMU_RQ_RECORD_ON, QLX_CMD_RECORD_ON},
      {SRS422A_EMU_RQ_RECORD_OFF, QLX_CMD_RECORD_OFF},
      {SRS422A_EMU_RQ_EJECT, 0},                  {11, 0},
      {13, 0},                                    {40, 0},
  };
  gRec.endAtOnce = false;  // each command stays current, so its action can be read
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    gRec.started.clear();
    f32 speed = 400.0f;  // four times play speed
    Hook(SRS422A_EMU_EV_REQUEST, 0, c.request, &speed);
    Pass();
    if (!c.command) {
      EXPECT_TRUE(gRec.started.empty());
      continue;
    }
    ASSERT_EQ(gRec.started.size(), 1u);
    EXPECT_EQ(gRec.started[0], c.command);
    ASSERT_NE(player->current, nullptr);
    EXPECT_EQ(player->current->clipRef, 0xFFFFFFFFu);
    if (c.command == QLX_CMD_SHUTTLE) {
      EXPECT_FLOAT_EQ(player->current->speed, 50.0f);  // the layer's speed for 4 times
    }
    _QLX_DEV_CONTROL_END(player, 0, 0, nullptr, 0);
    Pass();
  }
}

// The emulated tape's speed (percent of play speed) becomes the player
// layer's shuttle speed s, which runs at s^2/625 times play speed.
TEST(TapeEmuAdapterSpeed, PercentOfPlaySpeedBecomesTheLayersShuttleSpeed) {
  struct Case {
    f32 percent, speed;
  } cases[] = {
      {100, 25},   {-100, -25}, {400, 50},   {1600, 100}, {9400, 100}, {-9400, -100},
      {10, 7.9057f}, {294.27f, 42.886f}, {0, 0}, {std::nanf(""), 0},
  };
  for (const Case& c : cases) EXPECT_NEAR(_QLX_DEV_SRS422A_EMU_SHUTTLE_SPEED(c.percent), c.speed, 1e-3) << c.percent;
}

TEST_F(TapeEmuAdapter, StatusWordMapsEachBitOnItsOwn) {
  struct Case {
    u32 transport, condition, word;
  } cases[] = {
      {QLX_ST_IDLE, 0, 0x002},
      {QLX_ST_PLAYING | QLX_ST_RECORDING, 0, 0x801},
      {QLX_ST_SHUTTLING, 0, 0x020},
      {QLX_ST_STILL, 0, 0x040},
      {32, 0, 0x100},
      {64, 0, 0x080},
      {256, 0, 0x400},
      {QLX_ST_PLAYING, QLX_COND_LOCAL | QLX_COND_NO_MEDIA | QLX_COND_OFFLINE, 0x00D},
      {0x800 | 0x4, 0x400, 0},
  };
  for (const Case& c : cases) {
    player->status.status = c.transport;
    player->status.condition = c.condition;
    u32 word = 0xDEAD;
    Hook(SRS422A_EMU_EV_QUESTION, 3, 0, &word);
    EXPECT_EQ(word, c.word) << std::hex << c.transport << " " << c.condition;
  }
}

TEST_F(TapeEmuAdapter, QuestionsAnswerFromThePlayer) {
  player->status.position = SMPTE_MAKE(10, 0, 5, 0);
  player->status.time2 = SMPTE_MAKE(1, 2, 3, 4);
  SMPTERec t = 0;
  Hook(SRS422A_EMU_EV_QUESTION, 1, 0, &t);
  EXPECT_EQ(t, SMPTE_MAKE(10, 0, 5, 0));
  Hook(SRS422A_EMU_EV_QUESTION, 2, 0, &t);
  EXPECT_EQ(t, SMPTE_MAKE(1, 2, 3, 4));
  // Open clips: left as preset with none, 1 with a play clip, 2 with a record clip.
  u16 clips = 7;
  Hook(SRS422A_EMU_EV_QUESTION, 4, 0, &clips);
  EXPECT_EQ(clips, 7);
  OpenClip(0);
  Hook(SRS422A_EMU_EV_QUESTION, 4, 0, &clips);
  EXPECT_EQ(clips, 1);
  OpenClip(1);
  Hook(SRS422A_EMU_EV_QUESTION, 4, 0, &clips);
  EXPECT_EQ(clips, 2);
}

TEST_F(TapeEmuAdapter, PlayerGoneLeavesAnswersAndSendsNothing) {
  emu->setup.attachedPlayer = 99;
  SMPTERec t = SMPTE_MAKE(3, 3, 3, 3);
  Hook(SRS422A_EMU_EV_QUESTION, 1, 0, &t);
  EXPECT_EQ(t, SMPTE_MAKE(3, 3, 3, 3));
  Hook(SRS422A_EMU_EV_REQUEST, 0, SRS422A_EMU_RQ_PLAY, nullptr);
  Cue(SMPTE_MAKE(0, 1, 0, 0));
  Ticks(10);
  EXPECT_TRUE(gRec.started.empty());
  // A hook call for a device that is gone does nothing at all.
  QLX_DEV* gone = emu;
  _QLX_DEV_DISPOSE_ONE(emu);
  emu = nullptr;
  _QLX_DEV_SRS422A_EMU_HOOK(nullptr, SRS422A_EMU_EV_QUESTION, 1, 0, &t, gone);
  EXPECT_EQ(t, SMPTE_MAKE(3, 3, 3, 3));
}

TEST_F(TapeEmuAdapter, RecordDurationBecomesTheMaxdProperty) {
  gRec.endAtOnce = false;
  u32 frames = 250;
  Hook(SRS422A_EMU_EV_STATE, SRS422A_EMU_ST_REC_DURATION, 0, &frames);
  Pass();
  ASSERT_EQ(Started(QLX_CMD_PROPERTY), 1);
  ASSERT_NE(player->current, nullptr);
  const auto* prop = static_cast<const PROP*>(player->current->prop);
  ASSERT_NE(prop, nullptr);
  EXPECT_EQ(prop->tag, 0x6D617864u);
  EXPECT_FLOAT_EQ(prop->value48, 250.0f);
}

TEST_F(TapeEmuAdapter, CueBurstWithinFourTicksIsOneGotoToTheLast) {
  gRec.endAtOnce = false;
  for (u32 s = 1; s <= 5; ++s) {
    Cue(SMPTE_MAKE(0, 0, s, 0));
    PLAT_CLOCK_FAKE_ADVANCE(13000);  // under a tick each
    Pass();
  }
  EXPECT_EQ(Started(QLX_CMD_GOTO), 0);
  Ticks(6);
  ASSERT_EQ(Started(QLX_CMD_GOTO), 1);
  ASSERT_NE(player->current, nullptr);
  EXPECT_EQ(player->current->selection.flags, QLX_SEL_POSITION);
  EXPECT_EQ(player->current->selection.position, SMPTE_MAKE(0, 0, 5, 0));
  EXPECT_EQ(emu->driverWord, 1);
}

TEST_F(TapeEmuAdapter, CueDuringAGotoWaitsForItsEnd) {
  GotoRunning(SMPTE_MAKE(0, 1, 0, 0));
  Cue(SMPTE_MAKE(0, 2, 0, 0));
  Ticks(20);
  EXPECT_EQ(Started(QLX_CMD_GOTO), 1);
  _QLX_DEV_CONTROL_END(player, -1, 0, nullptr, 0);  // any result frees the cue
  EXPECT_EQ(emu->driverWord, 0);
  Ticks(2);
  ASSERT_EQ(Started(QLX_CMD_GOTO), 2);
  EXPECT_EQ(player->current->selection.position, SMPTE_MAKE(0, 2, 0, 0));
}

TEST_F(TapeEmuAdapter, RefusedGotoFreesTheCueAtOnce) {
  gRec.refuse = true;
  Cue(SMPTE_MAKE(0, 1, 0, 0));
  Ticks(6);
  EXPECT_EQ(Started(QLX_CMD_GOTO), 1);
  EXPECT_EQ(emu->driverWord, 0);
}

TEST_F(TapeEmuAdapter, GotoEndingAfterTheEmulatorIsGoneTouchesNothing) {
  GotoRunning(SMPTE_MAKE(0, 1, 0, 0));
  const u32 handle = QLXDEV_EMU_HANDLE(emu);
  ASSERT_NE(handle, 0u);
  _QLX_DEV_DISPOSE_ONE(emu);  // freed: the completion below must not write to it
  emu = nullptr;
  EXPECT_EQ(QLXDEV_EMU_FROM_HANDLE(handle), nullptr);
  _QLX_DEV_CONTROL_END(player, 0, 0, nullptr, 0);
  // A forged user word finds nothing either.
  _QLX_DEV_SRS422A_EMU_HOOK_BUSY(10, 0, QLX_CMD_GOTO, 0, nullptr, 0, 0x12345678);
}

TEST_F(TapeEmuAdapter, MainMessages) {
  // 4: timing defaults and fresh settings.
  DEVSETUP s = qlxtest::Unit(6, 30, "Fresh");
  EXPECT_EQ(_QLX_DEV_EMU_MAIN_TAPE(emu, QLX_MAIN_DEFAULTS, &s), 1u);
  EXPECT_EQ(s.timing.playLatency, SMPTE_MAKE(0, 0, 0, 16));
  EXPECT_EQ(s.timing.recStartLatency, SMPTE_MAKE(0, 0, 0, 6));
  EXPECT_EQ(s.timing.recStopLatency, SMPTE_MAKE(0, 0, 0, 6));
  EXPECT_EQ(s.timing.searchDuration, SMPTE_MAKE(0, 2, 0, 0));
  const auto* prefs = reinterpret_cast<const SRS422A_EMU_PREFS*>(s.driver);
  EXPECT_EQ(prefs->initialised, 80);
  EXPECT_EQ(prefs->own.transport, 4);
  EXPECT_EQ(prefs->slaveConfigured, 0);
  // 7: the description; the out point of the emulator's status.
  EXPECT_EQ(emu->desc.kindFlags, 16u);
  EXPECT_EQ(emu->desc.capabilities, 455u);
  EXPECT_EQ(emu->desc.clipFlags, 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(emu->desc.shownName + 1), emu->desc.shownName[0]),
            "Sony RS422 Protocol Emulator");
  EXPECT_EQ(emu->status.out, SMPTE_MAKE(23, 59, 59, 24));
  // 9: the adapter's modes.
  struct Mode {
    u16 value, mode;
  } modes[] = {{1, SRS422A_EMU_MODE_FOLLOW}, {2, SRS422A_EMU_MODE_EDIT}, {0, SRS422A_EMU_MODE_NONE}, {7, SRS422A_EMU_MODE_NONE}};
  for (const Mode& m : modes) {
    EXPECT_EQ(_QLX_DEV_EMU_MAIN_TAPE(emu, QLX_MAIN_EMU_MODE, const_cast<u16*>(&m.value)), 1u);
    EXPECT_EQ(Driver()->mode, m.mode) << m.value;
  }
  // 5 without data, 8 and unknown messages: 0.
  EXPECT_EQ(_QLX_DEV_EMU_MAIN_TAPE(emu, QLX_MAIN_DIALOG, nullptr), 0u);
  EXPECT_EQ(_QLX_DEV_EMU_MAIN_TAPE(emu, QLX_MAIN_ABORT, nullptr), 0u);
  EXPECT_EQ(_QLX_DEV_EMU_MAIN_TAPE(emu, 42, nullptr), 0u);
  // 6: a new emulator in place of the old; 2 twice: the second finds none.
  EXPECT_EQ(_QLX_DEV_EMU_MAIN_TAPE(emu, QLX_MAIN_RESTART, nullptr), 1u);
  EXPECT_NE(emu->driverState, nullptr);
  EXPECT_EQ(Driver()->mode, SRS422A_EMU_MODE_PLAY);
  EXPECT_EQ(_QLX_DEV_EMU_MAIN_TAPE(emu, QLX_MAIN_CLOSE, nullptr), 1u);
  EXPECT_EQ(_QLX_DEV_EMU_MAIN_TAPE(emu, QLX_MAIN_CLOSE, nullptr), 0u);
  EXPECT_EQ(_QLX_DEV_EMU_MAIN_TAPE(emu, QLX_MAIN_IDLE, nullptr), 0u);
  emu->driverOpen = 0;
}

TEST_F(TapeEmuAdapter, PlayerWithAClipOpenTakesTheModeBackAtTheNextPass) {
  struct Case {
    u16 adapterMode;
    u8 record;
    u16 after;
  } cases[] = {
      {1, 0, SRS422A_EMU_MODE_PLAY},   {2, 0, SRS422A_EMU_MODE_PLAY},   {0, 0, SRS422A_EMU_MODE_PLAY},
      {1, 1, SRS422A_EMU_MODE_RECORD}, {2, 1, SRS422A_EMU_MODE_RECORD}, {0, 1, SRS422A_EMU_MODE_RECORD},
  };
  for (const Case& c : cases) {
    while (player->clips) MEM_LLD_DELETE(player->clips, &player->clips);
    Pass();
    u16 v = c.adapterMode;
    _QLX_DEV_EMU_MAIN_TAPE(emu, QLX_MAIN_EMU_MODE, &v);
    Pass();  // no clip open: the adapter's mode stays
    EXPECT_NE(Driver()->mode, SRS422A_EMU_MODE_PLAY);
    OpenClip(c.record);
    Pass();
    EXPECT_EQ(Driver()->mode, c.after) << c.adapterMode << " " << int(c.record);
  }
}

}  // namespace

// End to end: the independent 9-pin controller on a pty drives a simulation
// player through the emulated VTR, polling its time.
namespace {

class TapeEmuEndToEnd : public qlxtest::QlxTest {
 protected:
  void SetUp() override {
    QlxTest::SetUp();
    ASSERT_FALSE(peer.slave().empty());
    SMPTE_SET_FORMAT(SMPTE_TB_25);
    PLAT_SERIAL_SET_SYSFS_ROOT("");
    PLAT_SERIAL_SET_CONFIGURED("VTR=" + peer.slave());
    ASSERT_TRUE(C_INIT());
    if (!CLS_TRANSPORT_GET(CLS_KIND_SERIAL)) CLS_TRANSPORT_REGISTER(CLS_KIND_SERIAL, &CLS_PIPE_CMTB_TRANSPORT);
    QLXDEV_REGISTER_ALL();
    Start();
    player = Add(qlxtest::Unit(14, 10, "Sim"));
    ASSERT_NE(player, nullptr);
    DEVSETUP s = qlxtest::SerialVtrEmu(10);
    emu = _QLX_DEV_CREATE_ONE(&s, 0, 0, 1);
    ASSERT_NE(emu, nullptr);
    _QLX_DEV_OPEN(emu);
    ASSERT_TRUE(emu->driverOpen);
  }
  void TearDown() override {
    QlxTest::TearDown();
    QLX_REGISTER_DRIVER(6, nullptr);
    _C_KILL(0);
    PLAT_SERIAL_SET_CONFIGURED("");
    PLAT_SERIAL_SET_SYSFS_ROOT("/sys/class/tty");
  }
  std::vector<int> Cmd(const std::string& hex) {
    return ninepin::ReplyBytes(peer.Ask("send " + hex, [] { Pass(); }));
  }
  // The time the controller reads (current time sense, LTC).
  SMPTERec Time() {
    std::vector<int> r = Cmd("61 0C 03");
    if (r.size() != 6 || r[0] != 0x74 || r[1] != 0x04) return SMPTE_INVALID;
    const u8 b[4] = {u8(r[2]), u8(r[3]), u8(r[4]), u8(r[5])};
    SMPTERec t = 0;
    BCD_BYTES_TO_TC(b, &t);
    return t;
  }
  static void Run(int ms) {
    for (int t = 0; t < ms; t += 20) {
      PLAT_CLOCK_FAKE_ADVANCE(20000);
      Pass();
    }
  }
  static u32 F(SMPTERec t) { return SMPTE_TIME2FRAMES(&t); }

  ninepin::Peer peer;
  QLX_DEV* player = nullptr;
  QLX_DEV* emu = nullptr;
};

const std::vector<int> kAck{0x10, 0x01};

TEST_F(TapeEmuEndToEnd, PlayStillShuttleAndCueASimulationPlayer) {
  EXPECT_EQ(Time(), SMPTE_MAKE(0, 0, 0, 0));
  // Play: the player runs, and the time read leads the picture by 3 frames.
  ASSERT_EQ(Cmd("20 01"), kAck);
  Run(100);
  ASSERT_TRUE(player->status.status & QLX_ST_PLAYING);
  Run(1000);
  SMPTERec t = Time();
  EXPECT_EQ(F(t) + 3, F(player->status.position));
  EXPECT_NEAR(double(F(player->status.position)), 27.0, 2.0);
  // Still: the player stands, and so does the time read.
  ASSERT_EQ(Cmd("21 13 00"), kAck);
  Run(100);
  ASSERT_TRUE(player->status.status & QLX_ST_STILL);
  const SMPTERec stood = player->status.position;
  Run(1000);
  EXPECT_EQ(player->status.position, stood);
  EXPECT_EQ(Time(), stood);
  // Shuttle forward at 0x4F: about 2.94 times play speed, the layer's
  // speed 25 x sqrt(2.94).
  ASSERT_EQ(Cmd("21 13 4F"), kAck);
  Run(100);
  ASSERT_TRUE(player->status.status & QLX_ST_SHUTTLING);
  EXPECT_NEAR(player->status.speed, 42.886f, 1e-3);
  const SMPTERec from = player->status.position;
  Run(1000);
  t = Time();
  EXPECT_EQ(t, player->status.position);
  EXPECT_NEAR(double(F(t) - F(from)), 2.9427 * 25, 3.0);
  // Cue to 00:01:00:00: one Goto after the 4-tick merge; the emulator's own
  // cue ends 2 s and 14 ticks later, and the time read is the player's.
  ASSERT_EQ(Cmd("24 31 00 00 01 00"), kAck);
  Run(200);
  EXPECT_EQ(player->status.position, SMPTE_MAKE(0, 1, 0, 0));
  EXPECT_TRUE(player->status.status & QLX_ST_STILL);
  Run(2400);
  std::vector<int> s = Cmd("61 20 05");
  ASSERT_EQ(s.size(), 7u);
  EXPECT_EQ(s[4] & 0x03, 0x03);  // cue complete and still
  EXPECT_EQ(Time(), SMPTE_MAKE(0, 1, 0, 0));
  // Play on from there.
  ASSERT_EQ(Cmd("20 01"), kAck);
  Run(1000);
  EXPECT_NEAR(double(F(Time())), double(F(SMPTE_MAKE(0, 1, 0, 0)) + 25 - 3), 2.0);
}

TEST_F(TapeEmuEndToEnd, RestartedEmulatorStillAnswersOnItsLine) {
  EXPECT_EQ(Cmd("00 11"), (std::vector<int>{0x12, 0x11, 0x21, 0x46}));
  ASSERT_EQ(emu->main(emu, QLX_MAIN_RESTART, nullptr), 1u);
  ASSERT_NE(emu->driverState, nullptr);
  for (int i = 0; i < 200 && !static_cast<SRS422A_EMU*>(emu->driverState)->pipeOpen; ++i) Pass();
  EXPECT_EQ(Cmd("00 11"), (std::vector<int>{0x12, 0x11, 0x21, 0x46}));
  ASSERT_EQ(Cmd("20 01"), kAck);
  Run(100);
  EXPECT_TRUE(player->status.status & QLX_ST_PLAYING);
}

}  // namespace
