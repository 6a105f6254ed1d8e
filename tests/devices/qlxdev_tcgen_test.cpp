// The timecode generator (device type 22) in the player layer, its clock on
// the fake framework clock at 25 frames per second; and end to end, its
// running time on its transport pane and, through the emulated VTR, read by
// the independent 9-pin controller on a pty.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "comms/cls/cls.h"
#include "comms/cm/cm.h"
#include "core/str/str.h"
#include "devices/bcd/bcd.h"
#include "devices/ninepin_peer.h"
#include "devices/qlxdev/qlxdev.h"
#include "devices/srs422aemu/srs422aemu.h"
#include "devices/timebase/timebase.h"
#include "platform/serial/serial.h"
#include "player/qlx_support.h"
#include "devices/vtr_emu_unit.h"
#include "player/qlx_window_fixture.h"
#include "player/qlxpane/qlxpane.h"

namespace qlxtest {
namespace {

constexpr u32 kGen = 22;
constexpr u64 kFrameMs = 40;

struct Shown {
  u16 property;
  std::string text;  // property 7
  ZKT time;          // property 8
};
std::vector<Shown> gShown;
void Display(QLX_DEV*, u16 property, const void* value) {
  Shown s{property, {}, {}};
  if (property == 7) {
    const u8* p = static_cast<const u8*>(value);
    s.text.assign(reinterpret_cast<const char*>(p + 1), p[0]);
  } else {
    std::memcpy(&s.time, value, sizeof s.time);
  }
  gShown.push_back(s);
}

class TcGen : public QlxTest {
 protected:
  void SetUp() override {
    QlxTest::SetUp();
    gShown.clear();
    QLXDEV_REGISTER_ALL();
    gQLX_TCGEN_DISPLAY = Display;
    Start();
  }
  void TearDown() override {
    QlxTest::TearDown();
    gQLX_TCGEN_DISPLAY = nullptr;
    QLX_REGISTER_DRIVER(kGen, nullptr);
  }
  QLX_DEV* Gen(u32 id = 5, bool display = false) {
    DEVSETUP s = Unit(kGen, id, "Gen");
    s.driver[QLX_TCGEN_DISPLAY_FLAG_AT] = display ? 1 : 0;
    QLX_DEV* d = Add(s);
    EXPECT_NE(d, nullptr);
    if (d) {
      EXPECT_TRUE(d->driverOpen);
    }
    return d;
  }
  static TIMEBASE* Clock(QLX_DEV* d) { return static_cast<QLX_TCGEN_STATE*>(d->driverState)->clock; }
  void Cmd(u32 id, u16 command, const void* argument = nullptr) {
    const size_t before = gDone.size();
    ASSERT_TRUE(QLX_CONTROL(id, command, 0, argument, nullptr, Completion, 0));
    Pass();
    ASSERT_EQ(gDone.size(), before + 1) << command;
    EXPECT_EQ(gDone.back().result, 0) << command;
  }
  void Speed(u32 id, u16 command, f32 speed) { Cmd(id, command, &speed); }
  void Goto(u32 id, SMPTERec position, u32 flags = QLX_SEL_POSITION) {
    CLIPSELECTION sel{};
    sel.flags = flags;
    sel.position = position;
    Cmd(id, QLX_CMD_GOTO, &sel);
  }
  static void Frames(int n) {
    for (int i = 0; i < n; ++i) {
      Advance(kFrameMs);
      Pass();
    }
  }
  static i64 At(QLX_DEV* d) { return SMPTE_TIME2FRAMES(&d->status.position); }
  static u32 Motion(QLX_DEV* d) { return d->status.status & (QLX_ST_PLAYING | QLX_ST_STILL | QLX_ST_SHUTTLING); }
};

TEST_F(TcGen, DescribesItselfKeepsItsSettingsAndEndsTheDayOneFrameEarly) {
  QLX_DEV* d = Gen();
  ASSERT_NE(d, nullptr);
  DEVDESC desc{};
  ASSERT_TRUE(QLX_DESCRIBE(5, &desc));
  EXPECT_EQ(desc.capabilities, 0x5C5u);
  EXPECT_EQ(desc.clipFlags, 0x1u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(desc.shownName + 1), desc.shownName[0]), "TimeCode Generator & Reader");
  EXPECT_EQ(d->status.out, SMPTE_MAKE(23, 59, 59, 24));
  auto* s = static_cast<QLX_TCGEN_STATE*>(d->driverState);
  EXPECT_EQ(std::memcmp(s->settings, d->setup.driver, QLX_TCGEN_SETTINGS_SIZE), 0);
  // Restart makes a new clock at its preset.
  Goto(5, SMPTE_MAKE(2, 0, 0, 0));
  Frames(1);
  EXPECT_EQ(d->status.position, SMPTE_MAKE(2, 0, 0, 0));
  EXPECT_EQ(d->main(d, QLX_MAIN_RESTART, nullptr), 1u);
  Frames(1);
  EXPECT_EQ(d->status.position, SMPTE_MAKE(0, 0, 0, 0));
}

TEST_F(TcGen, PlayAndShuttleRunTheClockAtTheirSpeeds) {
  QLX_DEV* d = Gen();
  ASSERT_NE(d, nullptr);
  Goto(5, SMPTE_MAKE(1, 0, 0, 0));
  const i64 start = At(d);
  // Play runs frame for frame.
  Speed(5, QLX_CMD_PLAY, 1);
  EXPECT_EQ(Motion(d), QLX_ST_PLAYING);
  for (int i = 1; i <= 50; ++i) {
    Frames(1);
    ASSERT_EQ(At(d) - start, i);
  }
  // Backwards for a negative speed and for one that is not a number.
  for (f32 speed : {-100.0f, std::numeric_limits<f32>::quiet_NaN()}) {
    const i64 from = At(d);
    Speed(5, QLX_CMD_PLAY, speed);
    EXPECT_EQ(Clock(d)->speed, -1.0f);
    Frames(10);
    EXPECT_EQ(At(d) - from, -10) << speed;
    EXPECT_EQ(Motion(d), QLX_ST_PLAYING);
  }
  struct Case {
    f32 speed;
    f32 clock;
    u32 bits;
    bool running;
  } cases[] = {
      {100, 2.0f, QLX_ST_SHUTTLING, true},
      {-25, -0.5f, QLX_ST_SHUTTLING, true},
      {0, -0.5f, QLX_ST_STILL, false},
  };
  for (const Case& k : cases) {
    Speed(5, QLX_CMD_SHUTTLE, k.speed);
    EXPECT_EQ(Clock(d)->speed, k.clock) << k.speed;
    EXPECT_EQ(Clock(d)->running, k.running) << k.speed;
    EXPECT_EQ(Motion(d), k.bits) << k.speed;
  }
  // Half speed backwards moves a frame every other frame.
  Speed(5, QLX_CMD_SHUTTLE, -25);
  const i64 from = At(d);
  Frames(20);
  EXPECT_EQ(At(d) - from, -10);
  // Still stands.
  Cmd(5, QLX_CMD_STILL);
  const i64 held = At(d);
  Frames(10);
  EXPECT_EQ(At(d), held);
  EXPECT_EQ(Motion(d), QLX_ST_STILL);
}

TEST_F(TcGen, StepAndGotoMoveTheClockItself) {
  QLX_DEV* d = Gen();
  ASSERT_NE(d, nullptr);
  Goto(5, SMPTE_MAKE(1, 0, 0, 0));
  // A step on a running clock stops it where the step went, and holds.
  Speed(5, QLX_CMD_PLAY, 1);
  Frames(10);
  const i64 before = At(d);
  i16 five = 5;
  Cmd(5, QLX_CMD_STEP, &five);
  EXPECT_EQ(At(d), before + 5);
  EXPECT_EQ(Motion(d), QLX_ST_STILL);
  Frames(10);
  EXPECT_EQ(At(d), before + 5);
  // On a stopped clock too; and a later Play starts from the step.
  Cmd(5, QLX_CMD_STEP, &five);
  Frames(3);
  EXPECT_EQ(At(d), before + 10);
  Speed(5, QLX_CMD_PLAY, 1);
  Frames(4);
  EXPECT_EQ(At(d), before + 14);
  // Goto while playing: with 0x8 it plays on at its speed, without it stills.
  const SMPTERec there = SMPTE_MAKE(3, 0, 0, 0);
  Goto(5, there, QLX_SEL_POSITION | QLX_SEL_KEEP_PLAYING);
  EXPECT_EQ(Motion(d), QLX_ST_PLAYING);
  Frames(5);
  EXPECT_EQ(At(d), i64(SMPTE_TIME2FRAMES(&there)) + 5);
  Goto(5, there);
  EXPECT_EQ(Motion(d), QLX_ST_STILL);
  Frames(5);
  EXPECT_EQ(d->status.position, there);
  // Backwards play is kept across a Goto that plays on.
  Speed(5, QLX_CMD_PLAY, -1);
  Goto(5, there, QLX_SEL_POSITION | QLX_SEL_KEEP_PLAYING);
  Frames(5);
  EXPECT_EQ(At(d), i64(SMPTE_TIME2FRAMES(&there)) - 5);
  // Without a position a Goto changes nothing.
  Goto(5, SMPTE_MAKE(9, 0, 0, 0), QLX_SEL_KEEP_PLAYING);
  EXPECT_EQ(Motion(d), QLX_ST_PLAYING);
}

TEST_F(TcGen, WindingGoesToTheEndsAndStops) {
  QLX_DEV* d = Gen();
  ASSERT_NE(d, nullptr);
  struct Case {
    u16 command;
    SMPTERec at;
  } cases[] = {{QLX_CMD_FFD, SMPTE_MAKE(23, 59, 59, 24)}, {QLX_CMD_REW, SMPTE_MAKE(0, 0, 0, 0)}};
  for (const Case& k : cases) {
    Goto(5, SMPTE_MAKE(5, 0, 0, 0));
    Speed(5, QLX_CMD_PLAY, 1);
    Frames(2);
    Cmd(5, k.command);
    Frames(5);
    EXPECT_EQ(d->status.position, k.at) << k.command;
    EXPECT_EQ(Motion(d), 0u) << k.command;
    EXPECT_FALSE(Clock(d)->running);
  }
  // Running past the end of the day clears the motion and stops the clock.
  Goto(5, SMPTE_MAKE(23, 59, 59, 20));
  Speed(5, QLX_CMD_PLAY, 1);
  Frames(10);
  EXPECT_EQ(Motion(d), 0u);
  EXPECT_FALSE(Clock(d)->running);
}

TEST_F(TcGen, FollowsAnotherPlayingDeviceWithAnOffset) {
  ASSERT_NE(Add(Unit(14, 1, "Sim")), nullptr);
  QLX_DEV* d = Gen(5, true);
  ASSERT_NE(d, nullptr);
  QLX_DEV* sim = _QLX_DEV_FIND(nullptr, 1, 0);
  Speed(1, QLX_CMD_PLAY, 1);
  Speed(5, QLX_CMD_PLAY, 1);
  Goto(5, SMPTE_MAKE(7, 0, 0, 0), QLX_SEL_POSITION | QLX_SEL_KEEP_PLAYING);
  struct Case {
    u32 device;
    bool follows;
  } cases[] = {{5, false}, {77, false}, {1, true}};
  for (const Case& k : cases) {
    u8 follow[8];
    const i32 offset = 10;
    std::memcpy(follow, &k.device, 4);
    std::memcpy(follow + 4, &offset, 4);
    Cmd(5, QLX_CMD_FOLLOW, follow);
    EXPECT_EQ(d->followDevice, k.device);
    i64 last = At(d);
    Frames(1);
    for (int i = 0; i < 30; ++i) {
      gShown.clear();
      Frames(1);
      if (k.follows) {
        // Every pass: the followed position plus the offset, never the clock's.
        SMPTERec want = sim->status.position;
        SMPTE_TIMEADD(&want, 10);
        ASSERT_EQ(d->status.position, want) << i;
        for (const Shown& s : gShown) {
          if (s.property == 8) {
            ASSERT_EQ(s.time.time, want) << i;
          }
        }
      } else {
        ASSERT_EQ(At(d), last + 2 + i) << k.device << " " << i;
      }
    }
  }
  // Not playing, the generator does not follow.
  u8 follow[8]{};
  const u32 one = 1;
  std::memcpy(follow, &one, 4);
  Cmd(5, QLX_CMD_FOLLOW, follow);
  Cmd(5, QLX_CMD_STILL);
  const i64 held = At(d);
  Frames(5);
  EXPECT_EQ(At(d), held);
}

TEST_F(TcGen, DisplayGetsTheTextWhenItChangesAndTheTimeWithEveryPosition) {
  QLX_DEV* d = Gen(5, true);
  ASSERT_NE(d, nullptr);
  ASSERT_FALSE(gShown.empty());
  EXPECT_EQ(gShown.front().property, 7);
  EXPECT_EQ(gShown.front().text, "VARN!");
  Goto(5, SMPTE_MAKE(10, 20, 30, 0));
  Speed(5, QLX_CMD_PLAY, 1);
  Frames(1);
  gShown.clear();
  Frames(50);  // two seconds: 10:20:30:01 to 10:20:32:01
  int times = 0;
  std::vector<std::string> texts;
  for (const Shown& s : gShown) {
    if (s.property == 8) {
      ++times;
      EXPECT_EQ(s.time.gdn, 0);
    } else {
      texts.push_back(s.text);
    }
  }
  EXPECT_EQ(times, 50);
  EXPECT_EQ(texts, (std::vector<std::string>{"10:20:31", "10:20:32"}));
  EXPECT_EQ(gShown.back().property, 8);
  EXPECT_EQ(gShown.back().time.time, SMPTE_MAKE(10, 20, 32, 1));
  // A generator without the display flag sends nothing.
  gShown.clear();
  QLX_DEV* quiet = Gen(6, false);
  ASSERT_NE(quiet, nullptr);
  Speed(6, QLX_CMD_PLAY, 1);
  Frames(5);
  for (const Shown& s : gShown) EXPECT_NE(s.property, 7) << s.text;
  EXPECT_EQ(times, 50);
}

TEST(TcGenFormat, FormatsHoursMinutesAndSeconds) {
  QLX_TCGEN_STATE s{};
  struct Case {
    SMPTERec t;
    const char* text;
  } cases[] = {{SMPTE_MAKE(0, 0, 0, 0), "00:00:00"}, {SMPTE_MAKE(23, 59, 59, 24), "23:59:59"}, {SMPTE_MAKE(9, 5, 7, 13), "09:05:07"}};
  for (const Case& k : cases) {
    const ZKT t{k.t, 0};
    Str255 out;
    _QLX_DEV_TCGEN_FORMATTC(&s, &t, out);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 1), out[0]), k.text);
  }
}

}  // namespace
}  // namespace qlxtest

// End to end: a generator with its own transport pane, and the emulated VTR
// attached to it on a pty of the independent 9-pin controller.
namespace {

class TcGenEndToEnd : public QlxWindowTest {
 protected:
  void SetUp() override {
    QlxWindowTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_FALSE(peer.slave().empty());
    ZK_ASYNC_CLOCK_SET_SOURCE(nullptr, 0);
    SMPTE_SET_FORMAT(SMPTE_TB_25);
    PLAT_SERIAL_SET_SYSFS_ROOT("");
    PLAT_SERIAL_SET_CONFIGURED("VTR=" + peer.slave());
    ASSERT_TRUE(C_INIT());
    if (!CLS_TRANSPORT_GET(CLS_KIND_SERIAL)) CLS_TRANSPORT_REGISTER(CLS_KIND_SERIAL, &CLS_PIPE_CMTB_TRANSPORT);
    QLXDEV_REGISTER_ALL();
    gQLXDEVID = 0;
    ASSERT_EQ(QLX_INIT(0x12), 1u);
    DEVSETUP g = qlxtest::Unit(22, 10, "Gen", QLX_SETUP_PANES);
    g.driver[QLX_TCGEN_DISPLAY_FLAG_AT] = 0;
    gen = _QLX_DEV_CREATE_ONE(&g, 0, 0, 0);
    ASSERT_NE(gen, nullptr);
    _QLX_DEV_OPEN(gen);
    ASSERT_TRUE(gen->driverOpen);
    for (QLX_PANE* p = gQLX_PANES; p; p = p->next)
      if (p->device == 10 && !(p->flags & QLX_PANE_AUDIO)) pane = p;
    ASSERT_NE(pane, nullptr);
    ZK_WIND_SHOW(pane->window);
    DEVSETUP s = qlxtest::SerialVtrEmu(10);
    emu = _QLX_DEV_CREATE_ONE(&s, 0, 0, 1);
    ASSERT_NE(emu, nullptr);
    _QLX_DEV_OPEN(emu);
    ASSERT_TRUE(emu->driverOpen);
  }
  void TearDown() override {
    QLX_KILL();
    _HIFD_KILL(0);
    QLX_REGISTER_DRIVER(6, nullptr);
    QLX_REGISTER_DRIVER(22, nullptr);
    _C_KILL(0);
    PLAT_SERIAL_SET_CONFIGURED("");
    PLAT_SERIAL_SET_SYSFS_ROOT("/sys/class/tty");
    QlxWindowTest::TearDown();
  }
  static void Pass() {
    _QLX_IDLE(0);
    _ZK_WIND_IDLE_ALL();
  }
  // Frames of fake time, one layer pass each.
  static void Frames(int n) {
    for (int i = 0; i < n; ++i) {
      PLAT_CLOCK_FAKE_ADVANCE(40'000);
      Pass();
    }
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
  SMPTERec Shown() {
    SMPTERec t = SMPTE_INVALID;
    ZK_ELEMENT_GETVAL_BY_TYPE(pane->child, 10, ZK_VAL_SMPTE, &t);
    return t;
  }
  static i64 F(SMPTERec t) { return SMPTE_TIME2FRAMES(&t); }

  ninepin::Peer peer;
  QLX_DEV* gen = nullptr;
  QLX_DEV* emu = nullptr;
  QLX_PANE* pane = nullptr;
};

TEST_F(TcGenEndToEnd, ThePaneAndTheEmulatedVtrShowTheRunningTime) {
  EXPECT_EQ(Time(), SMPTE_MAKE(0, 0, 0, 0));
  // The operator plays the generator from its pane.
  ZK_WIND_HIT_ELEMENT(pane->child, 1);
  Frames(50);
  ASSERT_TRUE(gen->status.status & QLX_ST_PLAYING);
  EXPECT_NEAR(double(F(gen->status.position)), 50.0, 1.0);
  EXPECT_EQ(Shown(), gen->status.position);
  // The emulated VTR was not told to play, so it reads the picture's time.
  const SMPTERec read = Time();
  EXPECT_EQ(read, gen->status.position);
  // The time moves on frame for frame.
  Frames(25);
  EXPECT_EQ(Shown(), gen->status.position);
  EXPECT_EQ(F(Time()), F(read) + 25);
  // The controller stills the generator through the emulated VTR: the pane
  // and the controller then read the same standing time.
  ASSERT_EQ(Cmd("21 13 00"), (std::vector<int>{0x10, 0x01}));
  Frames(5);
  ASSERT_TRUE(gen->status.status & QLX_ST_STILL);
  const SMPTERec stood = gen->status.position;
  Frames(25);
  EXPECT_EQ(gen->status.position, stood);
  EXPECT_EQ(Shown(), stood);
  EXPECT_EQ(Time(), stood);
}

}  // namespace
