// The command queue through QLX_CONTROL on the fake clock, with the
// recording driver: immediate and timed starts, one completion per command,
// Review, clip bookkeeping, immediate blocks, status hooks and clip lists.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/loop/loop.h"
#include "qlx_support.h"

namespace qlxtest {
namespace {

class QlxQueue : public QlxTest {
 protected:
  void SetUp() override {
    QlxTest::SetUp();
    Start();
    dev = Add(Unit(kRec, 1, "VTR 1"));
    ASSERT_NE(dev, nullptr);
    gRec.mains.clear();
  }
  // A wall-clock start the given milliseconds from the framework time now.
  static QLX_WHEN InMs(u32 ms, u32 latency = 0) {
    ZKT now{};
    ZKT_GET(&now);
    ZKD d{};
    ZKD_MAKE_FROM_FRAMES(&d, ms / 40);
    ZKT_ADD_DURATION(&now, &d);
    return QLX_WHEN{0, now, latency};
  }
  QLX_DEV* dev = nullptr;
};

TEST_F(QlxQueue, ImmediateCommandStartsBeforeControlReturnsAndCompletesOnce) {
  ASSERT_TRUE(QLX_CONTROL(1, QLX_CMD_PLAY, 7, nullptr, nullptr, Completion, 42));
  ASSERT_EQ(gRec.started, (std::vector<u16>{QLX_CMD_PLAY}));
  ASSERT_EQ(gDone.size(), 1u);
  EXPECT_EQ(gDone[0].result, 0);
  EXPECT_EQ(gDone[0].dataWord, 7u);
  EXPECT_EQ(gDone[0].user, 42u);
  Pass(3);
  EXPECT_EQ(gDone.size(), 1u);
  EXPECT_EQ(dev->current, nullptr);
}

TEST_F(QlxQueue, ACommandQueuedBehindABusyOneStartsTwoStepsAfterItsEnd) {
  gRec.endAtOnce = false;
  ASSERT_TRUE(QLX_CONTROL(1, QLX_CMD_PLAY, 0, nullptr, nullptr, Completion, 1));
  ASSERT_TRUE(QLX_CONTROL(1, QLX_CMD_STILL, 0, nullptr, nullptr, Completion, 2));
  Pass(2);
  EXPECT_EQ(gRec.started.size(), 1u);
  ASSERT_TRUE(_QLX_DEV_CONTROL_END(dev, 0, 0, nullptr, 0));
  EXPECT_FALSE(_QLX_DEV_CONTROL_END(dev, 0, 0, nullptr, 0));
  Pass();  // frees the device only
  EXPECT_EQ(gRec.started.size(), 1u);
  Pass();
  EXPECT_EQ(gRec.started, (std::vector<u16>{QLX_CMD_PLAY, QLX_CMD_STILL}));
  ASSERT_EQ(gDone.size(), 1u);
  EXPECT_EQ(gDone[0].user, 1u);
}

TEST_F(QlxQueue, RefusalFailsTheCommandAndUnknownDevicesRefuseQuietly) {
  gRec.refuse = true;
  ASSERT_TRUE(QLX_CONTROL(1, QLX_CMD_PLAY, 0, nullptr, nullptr, Completion, 0));
  ASSERT_EQ(gDone.size(), 1u);
  EXPECT_EQ(gDone[0].result, -1);
  EXPECT_EQ(dev->current, nullptr);
  EXPECT_FALSE(QLX_CONTROL(77, QLX_CMD_PLAY, 0, nullptr, nullptr, Completion, 0));
  EXPECT_EQ(gDone.size(), 1u);
}

TEST_F(QlxQueue, WallClockStartWaitsForItsTimeAndLogsOnce) {
  QLX_WHEN w = InMs(2000);
  ASSERT_TRUE(QLX_CONTROL(1, QLX_CMD_PLAY, 0, nullptr, &w, Completion, 0));
  for (int i = 0; i < 19; ++i) {
    Advance(100);
    Pass();
  }
  EXPECT_TRUE(gRec.started.empty());
  Advance(100);
  Pass();
  EXPECT_EQ(gRec.started.size(), 1u);
  Pass(3);
  EXPECT_EQ(Logged("Command Executed 'When'"), 1);
  EXPECT_EQ(gDone.size(), 1u);
}

// Moves the fake clock to the given milliseconds into a 40 ms frame.
void ToFramePhase(u32 ms) {
  PLAT_WALLTIME w{};
  PLAT_CLOCK_WALL(&w);
  const u32 into = w.microseconds % 40000;
  PLAT_CLOCK_FAKE_ADVANCE((40000 - into) % 40000 + u64(ms) * 1000);
}

// Passes until the first start or until the fake clock reaches the bound;
// the start's offset from t0 in microseconds, or -1.
i64 StartOffset(u64 t0Us, u64 boundUs) {
  for (;;) {
    _QLX_IDLE(0);
    if (!gRec.startedAtUs.empty()) return i64(gRec.startedAtUs[0] - t0Us);
    if (PLAT_CLOCK_MICROSECONDS() - t0Us >= boundUs) return -1;
    PLAT_CLOCK_FAKE_ADVANCE(250);
  }
}

TEST_F(QlxQueue, LatencyStartsAtTheNextFrameBoundaryPlusTheLatencyWithoutHoldingTheLoop) {
  // The time comes 10 ms into a frame: the next frame begins 30 ms later.
  struct Case {
    u32 latency;
    i64 offsetUs;  // from the moment the time came
  } cases[] = {{0, 0}, {40, 70000}, {__builtin_bswap32(40u), 70000}, {1, 31000}, {499, 529000},
               {500, 0}, {1000, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.latency);
    gRec.started.clear();
    gRec.startedAtUs.clear();
    gLines.clear();
    ToFramePhase(10);
    const u64 t0 = PLAT_CLOCK_MICROSECONDS();
    QLX_WHEN w = InMs(0, k.latency);
    auto real0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(QLX_CONTROL(1, QLX_CMD_PLAY, 0, nullptr, &w, Completion, 0));
    EXPECT_LT(std::chrono::steady_clock::now() - real0, std::chrono::milliseconds(20));  // nothing slept
    EXPECT_EQ(StartOffset(t0, 600000), k.offsetUs);
    EXPECT_EQ(Logged("Command Executed 'When'"), 1);
    Pass();
  }
}

TEST_F(QlxQueue, ALatencyWaitKeepsTheQueueOrderAndLeavesOtherPlayersFree) {
  ASSERT_NE(Add(Unit(kRec, 2, "VTR 2")), nullptr);
  ToFramePhase(0);
  const u64 t0 = PLAT_CLOCK_MICROSECONDS();
  QLX_WHEN w = InMs(2000, 40);  // 2 s ahead, on a frame boundary
  ASSERT_TRUE(QLX_CONTROL(1, QLX_CMD_PLAY, 0, nullptr, &w, Completion, 1));
  ASSERT_TRUE(QLX_CONTROL(1, QLX_CMD_STILL, 0, nullptr, nullptr, Completion, 2));
  Advance(2010);  // the first step after the time: the next frame is 30 ms away
  Pass();
  EXPECT_TRUE(gRec.started.empty());
  EXPECT_EQ(Logged("Command Executed 'When'"), 1);
  ASSERT_TRUE(QLX_CONTROL(2, QLX_CMD_STOP, 0, nullptr, nullptr, Completion, 3));
  EXPECT_EQ(gRec.started, (std::vector<u16>{QLX_CMD_STOP}));
  Advance(69);
  Pass(3);
  EXPECT_EQ(gRec.started.size(), 1u);
  Advance(1);
  Pass();
  ASSERT_EQ(gRec.started, (std::vector<u16>{QLX_CMD_STOP, QLX_CMD_PLAY}));
  EXPECT_EQ(gRec.startedAtUs[1] - t0, 2080000u);
  Pass(2);  // frees the player, then the Still starts
  EXPECT_EQ(gRec.started, (std::vector<u16>{QLX_CMD_STOP, QLX_CMD_PLAY, QLX_CMD_STILL}));
  EXPECT_EQ(Logged("Command Executed 'When'"), 1);
}

// A framework clock that shows one frame for ever.
u32 StandingClock(ZKT* out, u32, u32, u32) {
  *out = ZKT{SMPTE_MAKE(10, 0, 0, 3), 160000};
  return 120000;
}

TEST_F(QlxQueue, AStandingFrameworkClockEndsTheFrameWaitAfterFiftyMilliseconds) {
  ZK_ASYNC_CLOCK_SET_SOURCE(StandingClock, 0);
  const u64 t0 = PLAT_CLOCK_MICROSECONDS();
  QLX_WHEN w{0, {SMPTE_MAKE(9, 0, 0, 0), 160000}, 20};
  ASSERT_TRUE(QLX_CONTROL(1, QLX_CMD_PLAY, 0, nullptr, &w, Completion, 0));
  EXPECT_EQ(StartOffset(t0, 200000), 70000);
  ZK_ASYNC_CLOCK_SET_SOURCE(nullptr, 0);
}

// Frames of 40 ms counted from a steady origin on the host's monotonic
// clock, so the real moment at which each frame begins is known.
u64 gOriginUs = 0;
const ZKT kOriginTime{SMPTE_MAKE(10, 0, 0, 0), ZKT_GDN_1970 + 20000};
u32 SteadyFrames(ZKT* out, u32, u32, u32) {
  const u64 us = PLAT_CLOCK_MICROSECONDS() - gOriginUs;
  *out = kOriginTime;
  ZKT_ADD_FRAMES(out, u32(us / 40000));
  return u32(us % 1000000);
}

TEST_F(QlxQueue, TwoHundredStartsDueInOneFrameWakeTheLoopAtTheirFramePlusLatency) {
  // The real clock; the loop runs no idle timer, so after the time has come
  // only the layer's own wake-up brings the passes that start the players.
  PLAT_CLOCK_FAKE_OFF();
  ASSERT_TRUE(PLAT_LOOP_INIT());
  gOriginUs = PLAT_CLOCK_MICROSECONDS();
  ZK_ASYNC_CLOCK_SET_SOURCE(SteadyFrames, 0);
  std::vector<QLX_DEV*> devs{dev};
  for (u32 id = 2; id <= 200; ++id) devs.push_back(Add(Unit(kRec, id, "VTR")));
  ZKT start{};
  ZKT_GET(&start);
  ZKT_ADD_FRAMES(&start, 5);
  for (u32 id = 1; id <= 200; ++id) {
    QLX_WHEN w{0, start, 20};
    ASSERT_TRUE(QLX_CONTROL(id, QLX_CMD_PLAY, 0, nullptr, &w, nullptr, 0));
  }
  auto waiting = [&] {
    for (QLX_DEV* p : devs)
      if (!p->queue || !p->queue->latencyWait) return false;
    return true;
  };
  const u64 giveUp = PLAT_CLOCK_MICROSECONDS() + 3000000;
  PLAT_EVENT ev;
  while (!waiting() && gRec.started.empty() && PLAT_CLOCK_MICROSECONDS() < giveUp) {
    PLAT_LOOP_WAIT(5, &ev);
    _QLX_IDLE(0);
  }
  ASSERT_TRUE(gRec.started.empty());
  // Each start is due when the frame after the one in which its time came
  // begins, plus 20 ms (a loaded host may see the time a frame late).
  const SMPTERec origin = kOriginTime.time;
  std::vector<u64> dueUs;
  for (QLX_DEV* p : devs)
    dueUs.push_back(gOriginUs + u64(p->queue->frameSeen - SMPTE_TIME2FRAMES(&origin) + 1) * 40000 + 20000);
  u64 wokeUs = 0;  // when the wait before the starting pass returned
  while (gRec.started.size() < 200 && PLAT_CLOCK_MICROSECONDS() < giveUp) {
    PLAT_LOOP_WAIT(1000, &ev);
    if (gRec.started.empty()) wokeUs = PLAT_CLOCK_MICROSECONDS();
    _QLX_IDLE(0);
  }
  ZK_ASYNC_CLOCK_SET_SOURCE(nullptr, 0);
  PLAT_LOOP_KILL();
  ASSERT_EQ(gRec.startedAtUs.size(), 200u);
  // The wake-up comes at the due time (without it the wait would run its
  // whole second); a loaded host may run the thread later, which is not
  // the layer's to mend. From there one pass starts them all (5 ms: the
  // sanitizers slow a pass over 200 players).
  // Clock reads on two cores of a virtual machine may differ by some
  // microseconds: "never early" is held to 50.
  const u64 firstDue = *std::min_element(dueUs.begin(), dueUs.end());
  EXPECT_GE(wokeUs + 50, firstDue);
  EXPECT_LT(wokeUs, firstDue + 250000);
  for (u32 i = 0; i < 200; ++i) {
    const u32 id = gRec.startedIds[i];
    EXPECT_GE(gRec.startedAtUs[i] + 50, dueUs[id - 1]) << id;
    EXPECT_LE(gRec.startedAtUs[i], std::max(wokeUs, dueUs[id - 1]) + 5000) << id;
  }
}

TEST_F(QlxQueue, NoTimedCommandWaitsLongerThanTenSeconds) {
  QLX_WHEN w = InMs(30000, 40);
  ASSERT_TRUE(QLX_CONTROL(1, QLX_CMD_PLAY, 0, nullptr, &w, Completion, 0));
  Advance(9900);
  Pass();
  EXPECT_TRUE(gRec.started.empty());
  Advance(200);
  auto t0 = std::chrono::steady_clock::now();
  Pass();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(30));  // no latency wait
  EXPECT_EQ(gRec.started.size(), 1u);
  EXPECT_EQ(Logged("Command Executed 'When'"), 0);
  // A day-0 wall-clock time lies long past: the first step starts it.
  QLX_WHEN past{0, {SMPTE_MAKE(23, 0, 0, 0), 0}, 0};
  Pass();
  ASSERT_TRUE(QLX_CONTROL(1, QLX_CMD_STILL, 0, nullptr, &past, nullptr, 0));
  EXPECT_EQ(gRec.started.size(), 2u);
}

TEST_F(QlxQueue, ReferenceStartWaitsForThePositionAfterOneSecondAtMostTen) {
  // The device itself as reference, target 00:00:10:00.
  QLX_WHEN w{1, {0, 0}, SMPTE_MAKE(0, 0, 10, 0)};
  dev->status.position = SMPTE_MAKE(0, 0, 12, 0);
  ASSERT_TRUE(QLX_CONTROL(1, QLX_CMD_STILL, 0, nullptr, &w, Completion, 0));
  Advance(900);
  Pass();
  EXPECT_TRUE(gRec.started.empty());  // reached, but not before one second
  Advance(200);
  Pass();
  EXPECT_EQ(gRec.started.size(), 1u);

  dev->status.position = SMPTE_MAKE(0, 0, 9, 24);
  ASSERT_TRUE(QLX_CONTROL(1, QLX_CMD_STILL, 0, nullptr, &w, Completion, 0));
  Advance(5000);
  Pass(2);
  EXPECT_EQ(gRec.started.size(), 1u);
  dev->status.position = SMPTE_MAKE(0, 0, 10, 0);
  Pass();
  EXPECT_EQ(gRec.started.size(), 2u);

  dev->status.position = 0;
  ASSERT_TRUE(QLX_CONTROL(1, QLX_CMD_STILL, 0, nullptr, &w, Completion, 0));
  Advance(9900);
  Pass();
  EXPECT_EQ(gRec.started.size(), 2u);
  Advance(200);
  Pass();
  EXPECT_EQ(gRec.started.size(), 3u);

  // A reference device that does not exist: at once.
  QLX_WHEN gone{55, {0, 0}, SMPTE_MAKE(0, 0, 10, 0)};
  ASSERT_TRUE(QLX_CONTROL(1, QLX_CMD_STILL, 0, nullptr, &gone, Completion, 0));
  EXPECT_EQ(gRec.started.size(), 4u);
}

TEST_F(QlxQueue, ReviewReplacesTheQueueWithGotoPlayAndATimedStill) {
  gRec.endAtOnce = false;
  ASSERT_TRUE(QLX_CONTROL(1, QLX_CMD_PLAY, 0, nullptr, nullptr, Completion, 1));  // current
  ASSERT_TRUE(QLX_CONTROL(1, QLX_CMD_STOP, 0, nullptr, nullptr, Completion, 2));  // waiting
  dev->setup.timing.stillLatency = SMPTE_MAKE(0, 0, 0, 5);
  TIMED t{};
  t.tc8 = SMPTE_MAKE(0, 1, 0, 0);
  t.tc12 = SMPTE_MAKE(0, 1, 10, 0);
  EXPECT_FALSE(QLX_CONTROL(1, QLX_CMD_REVIEW, 0, nullptr, nullptr, Completion, 3));
  ASSERT_TRUE(QLX_CONTROL(1, QLX_CMD_REVIEW, 0, &t, nullptr, Completion, 3));
  ASSERT_EQ(gDone.size(), 1u);
  EXPECT_EQ(gDone[0].user, 2u);
  EXPECT_EQ(gDone[0].result, -1);
  std::vector<u16> queued;
  for (ACTION* a = dev->queue; a; a = a->next) queued.push_back(a->command);
  ASSERT_EQ(queued, (std::vector<u16>{QLX_CMD_GOTO, QLX_CMD_PLAY, QLX_CMD_STILL}));
  ACTION* go = dev->queue;
  EXPECT_EQ(go->selection.flags, QLX_SEL_POSITION);
  EXPECT_EQ(go->selection.position, t.tc8);
  EXPECT_EQ(go->completion, nullptr);
  ACTION* still = go->next->next;
  EXPECT_TRUE(still->timed);
  EXPECT_EQ(still->when.refDevice, 1u);
  EXPECT_EQ(still->when.start.gdn, 0);
  EXPECT_EQ(still->when.latency, SMPTE_MAKE(0, 1, 9, 20));
  EXPECT_EQ(still->user, 3u);
}

TEST_F(QlxQueue, ArgumentsAreKeptAsTheCommandsSay) {
  gRec.endAtOnce = false;
  ASSERT_TRUE(QLX_CONTROL(1, QLX_CMD_STOP, 0, nullptr, nullptr, nullptr, 0));  // holds the device
  struct Case { u16 command; bool hasArg; f32 speed; f32 kept; u32 caps; u16 becomes; } cases[] = {
      {QLX_CMD_SHUTTLE, true, 250.0f, 100.0f, 0, QLX_CMD_SHUTTLE},
      {QLX_CMD_SHUTTLE, true, -250.0f, -100.0f, 0, QLX_CMD_SHUTTLE},
      {QLX_CMD_SHUTTLE, false, 0, 0, 0, QLX_CMD_SHUTTLE},
      {QLX_CMD_PLAY, true, 250.0f, 250.0f, 0, QLX_CMD_PLAY},
      {QLX_CMD_TIMED_PLAY, false, 0, 0, 0, QLX_CMD_PLAY},
      {QLX_CMD_TIMED_PLAY, false, 0, 0, QLX_CAP_TIMED_PLAY, QLX_CMD_STILL},
      {QLX_CMD_TIMED_PLAY, false, 0, 0, QLX_CAP_TIMED_PLAY | QLX_CAP_TIMED_PLAY_REAL, QLX_CMD_TIMED_PLAY},
      {QLX_CMD_TIMED_STILL, false, 0, 0, 0, QLX_CMD_TIMED_STILL},
  };
  for (auto& k : cases) {
    dev->desc.capabilities = k.caps;
    ASSERT_TRUE(QLX_CONTROL(1, k.command, 0, k.hasArg ? &k.speed : nullptr, nullptr, nullptr, 0));
    ACTION* a = dev->queue->previous;  // the last one queued
    EXPECT_EQ(a->speed, k.kept) << k.command << " " << k.speed;
    EXPECT_EQ(a->command, k.becomes) << k.command << " caps " << k.caps;
  }
  // Property 28 is copied; string 24 too.
  PROP p{};
  p.tag = FOURCC("FULL");
  p.value48 = 2.0f;
  ASSERT_TRUE(QLX_CONTROL(1, QLX_CMD_PROPERTY, 0, &p, nullptr, nullptr, 0));
  p.value48 = 0;
  EXPECT_EQ(static_cast<PROP*>(dev->queue->previous->prop)->value48, 2.0f);
  ASSERT_TRUE(QLX_CONTROL(1, QLX_CMD_STRING, 0, PStr("GO"), nullptr, nullptr, 0));
  EXPECT_EQ(dev->queue->previous->text[0], 2);
}

TEST_F(QlxQueue, OpenClipBookkeepingAndTheClipLimit) {
  gRec.caps = QLX_CAP_PLAY | QLX_CAP_CLIPS;
  gRec.maxPlay = 2;
  QLX_DEV* d = Add(Unit(kRec, 2, "Clips"));
  CLIPSPEC a = Clip("Alpha"), b = Clip("Beta"), c = Clip("Gamma");
  a.selection.in = SMPTE_MAKE(0, 0, 1, 0);
  a.selection.out = SMPTE_MAKE(0, 0, 5, 0);
  gQLXCLIPREF = 0xFFFFFFFD;
  ASSERT_TRUE(QLX_CONTROL(2, QLX_CMD_OPEN_PLAY, 0, &a, nullptr, Completion, 0));
  ASSERT_TRUE(QLX_CONTROL(2, QLX_CMD_OPEN_PLAY, 0, &b, nullptr, Completion, 0));
  ASSERT_EQ(gDone.size(), 2u);
  EXPECT_EQ(gDone[0].dataWord, 0xFFFFFFFEu);
  EXPECT_EQ(gDone[1].dataWord, 1u);  // 0xFFFFFFFF and 0 are never given out
  DEVSTATUS s = Status(2);
  EXPECT_EQ(s.playClipCount, 2);
  EXPECT_EQ(s.playClips[0].ref, 0xFFFFFFFEu);
  EXPECT_EQ(s.playClips[0].name[0], 5);
  EXPECT_EQ(s.playClips[0].in, a.selection.in);
  EXPECT_EQ(s.playClips[1].ref, 1u);

  ASSERT_TRUE(QLX_CONTROL(2, QLX_CMD_OPEN_PLAY, 0, &c, nullptr, Completion, 0));
  EXPECT_EQ(gDone.back().result, QLX_ERR_MAX_CLIPS);
  EXPECT_EQ(gQLXCLIPREF, 1u);  // no ref given out

  // A command naming the first open clip gets it attached; closing removes it.
  gRec.endAtOnce = false;
  ASSERT_TRUE(QLX_CONTROL(2, QLX_CMD_CLOSE_PLAY, 0xFFFFFFFF, nullptr, nullptr, Completion, 0));
  ASSERT_NE(d->current->clip, nullptr);
  EXPECT_EQ(d->current->clip->ref, 0xFFFFFFFEu);
  _QLX_DEV_CONTROL_END(d, 0, 0, nullptr, 0);
  s = Status(2);
  EXPECT_EQ(s.playClipCount, 1);
  EXPECT_EQ(s.playClips[0].ref, 1u);
  Pass();

  // A refused open removes the record made for it.
  gRec.endAtOnce = true;
  gRec.refuse = true;
  ASSERT_TRUE(QLX_CONTROL(2, QLX_CMD_OPEN_PLAY, 0, &c, nullptr, Completion, 0));
  EXPECT_EQ(gDone.back().result, -1);
  int n = 0;
  for (QLX_OPENCLIP* k = d->clips; k; k = k->next) ++n;
  EXPECT_EQ(n, 1);
}

TEST_F(QlxQueue, ImmediateBlocksAreCopiedAndReachAttachedEmulators) {
  QLX_DEV* emu = _QLX_DEV_CREATE_ONE(&(const DEVSETUP&)Unit(kRec, 40, "Emu"), 0, 0, 1);
  ASSERT_NE(emu, nullptr);
  emu->setup.attachedPlayer = 1;
  for (u16 command : {QLX_CMD_BLOCK31, QLX_CMD_BLOCK32, QLX_CMD_BLOCK33}) {
    gRec.blocks.clear();
    CLIPSPEC* list = static_cast<CLIPSPEC*>(MEM_NEW_PTR(2 * sizeof(CLIPSPEC), 0));
    list[0] = Clip("One");
    list[1] = Clip("Two");
    EXPECT_EQ(QLX_CONTROL(1, command, 0, list, nullptr, nullptr, 0), 1);
    MEM_DISPOSE_PTR(&list);  // the caller frees at once: immediate commands never complete
    ASSERT_EQ(gRec.blocks.size(), 2u) << command;  // the player, then the emulator (not open)
    for (auto& b : gRec.blocks) {
      ASSERT_EQ(b.size(), 2 * sizeof(CLIPSPEC));
      EXPECT_EQ(reinterpret_cast<CLIPSPEC*>(b.data())[1].name[1], 'T');
    }
    EXPECT_EQ(QLX_CONTROL(1, command, 0, nullptr, nullptr, Completion, 0), 0);  // with a completion: 0
  }
  EXPECT_TRUE(gDone.empty());
}

TEST_F(QlxQueue, AbortFailsTheWaitingCommandsOnlyWhenTheDriverAborts) {
  gRec.endAtOnce = false;
  ASSERT_TRUE(QLX_CONTROL(1, QLX_CMD_PLAY, 0, nullptr, nullptr, Completion, 1));
  ASSERT_TRUE(QLX_CONTROL(1, QLX_CMD_STOP, 0, nullptr, nullptr, Completion, 2));
  gRec.abortOk = false;
  EXPECT_FALSE(QLX_CONTROL(1, QLX_CMD_ABORT, 0, nullptr, nullptr, nullptr, 0));
  EXPECT_TRUE(gDone.empty());
  gRec.abortOk = true;
  EXPECT_TRUE(QLX_CONTROL(1, QLX_CMD_ABORT, 0, nullptr, nullptr, nullptr, 0));
  ASSERT_EQ(gDone.size(), 1u);
  EXPECT_EQ(gDone[0].user, 2u);
  EXPECT_TRUE(dev->current && dev->current->busy);  // the driver's to end
}

TEST_F(QlxQueue, CommandNames) {
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(_QLX_DEV_GETCMDSTR(dev, 20)) + 1), std::string("VTR 1 - 20"));
  const u8* s = _QLX_DEV_GETCMDSTR(dev, 5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s) + 1, s[0]), "VTR 1 - Play");
  s = _QLX_DEV_GETCMDSTR(dev, 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s) + 1, s[0]), "VTR 1");
  Str255 t;
  struct { i32 code; const char* text; } cases[] = {
      {-333, "Specified Clip not Open"}, {-327, "Maximum number of open Clips reached"}, {-1, "General Failure"}};
  for (auto& k : cases) {
    QLX_ERROR2TEXT(k.code, t);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(t + 1), t[0]), k.text);
  }
}

// ---- status and clip lists ----

struct HookCall {
  bool status, desc;
  u32 bits;
};
std::vector<HookCall> gHookCalls;
void StatusHook(u32, DEVSTATUS* s, DEVDESC* d, u32) { gHookCalls.push_back({s != nullptr, d != nullptr, s ? s->status : 0}); }

TEST_F(QlxQueue, IdleBitAndHooksSeeOnePublicationPerChange) {
  gHookCalls.clear();
  ASSERT_TRUE(QLX_ADD_STATUS_HOOK(1, StatusHook, 5));
  ASSERT_TRUE(QLX_ADD_STATUS_HOOK(1, StatusHook, 5));
  EXPECT_FALSE(QLX_ADD_STATUS_HOOK(99, StatusHook, 5));
  Pass();  // the description and status of the open
  gHookCalls.clear();
  _QLX_DEV_MODIFY_STATUS(dev, 0, QLX_ST_PLAYING, 1);
  EXPECT_EQ(dev->status.status, QLX_ST_PLAYING);
  _QLX_DEV_MODIFY_STATUS(dev, 0, QLX_ST_STILL, 1);
  Pass();
  ASSERT_EQ(gHookCalls.size(), 1u);
  EXPECT_EQ(gHookCalls[0].bits, QLX_ST_PLAYING | QLX_ST_STILL);
  _QLX_DEV_MODIFY_STATUS(dev, 0, QLX_ST_STILL, 1);  // already set: nothing changed
  Pass();
  EXPECT_EQ(gHookCalls.size(), 1u);
  _QLX_DEV_MODIFY_STATUS(dev, 0, QLX_ST_PLAYING, 0);
  _QLX_DEV_MODIFY_STATUS(dev, 0, QLX_ST_STILL, 0);
  EXPECT_EQ(dev->status.status, QLX_ST_IDLE);
  dev->descChanged = 1;
  Pass();
  ASSERT_EQ(gHookCalls.size(), 3u);
  EXPECT_TRUE(gHookCalls[1].desc);
  EXPECT_TRUE(gHookCalls[2].status);
  EXPECT_TRUE(QLX_DEL_STATUS_HOOK(1, StatusHook, 5));
  EXPECT_FALSE(QLX_DEL_STATUS_HOOK(1, StatusHook, 5));
  _QLX_DEV_MODIFY_DEV_STATUS(dev, QLX_COND_OFFLINE, 1);
  Pass();
  EXPECT_EQ(gHookCalls.size(), 3u);
}

TEST_F(QlxQueue, PendingClipListsMergeByIdentityAndAreHandedOverOnce) {
  CLIPSPEC a1 = Clip("A", 7), a2 = Clip("A later", 7), z1 = Clip("Z", 0), z2 = Clip("Z", 0), b = Clip("B", 9);
  ASSERT_TRUE(QLX_CLIPLIST_CHANGED(1, &a1, nullptr, 1, 0));
  ASSERT_TRUE(QLX_CLIPLIST_CHANGED(1, &a2, nullptr, 1, 0));
  ASSERT_TRUE(QLX_CLIPLIST_CHANGED(1, &z1, nullptr, 1, 0));
  ASSERT_TRUE(QLX_CLIPLIST_CHANGED(1, &z2, nullptr, 1, 0));
  ASSERT_TRUE(QLX_CLIPLIST_CHANGED(1, &b, nullptr, 1, 0));
  ASSERT_TRUE(QLX_CLIPLIST_CHANGED(1, nullptr, &b, 0, 1));  // added, then removed before anyone fetched it
  EXPECT_FALSE(QLX_CLIPLIST_CHANGED(99, &b, nullptr, 1, 0));
  EXPECT_EQ(dev->status.condition & 0x600, 0x600u);
  u16 sel = 1;
  ASSERT_TRUE(QLX_CONTROL(1, QLX_CMD_CLIPLIST, 0, &sel, nullptr, Completion, 0));
  ASSERT_EQ(gDone.size(), 1u);
  ASSERT_EQ(gDone[0].dataSize, 3 * sizeof(CLIPSPEC));
  auto* got = reinterpret_cast<CLIPSPEC*>(gDone[0].data.data());
  // One entry for identity 7 (the later clip), two for identity 0, sorted by name.
  EXPECT_EQ(got[0].name[0], 7);  // "A later"
  EXPECT_EQ(got[1].name[1], 'Z');
  EXPECT_EQ(got[2].name[1], 'Z');
  EXPECT_EQ(dev->status.condition & 0x600, 0x400u);
  sel = 2;
  ASSERT_TRUE(QLX_CONTROL(1, QLX_CMD_CLIPLIST, 0, &sel, nullptr, Completion, 0));
  ASSERT_EQ(gDone[1].dataSize, sizeof(CLIPSPEC));
  EXPECT_EQ(gDone[1].data[5], 'B');
  sel = 1;
  ASSERT_TRUE(QLX_CONTROL(1, QLX_CMD_CLIPLIST, 0, &sel, nullptr, Completion, 0));
  EXPECT_EQ(gDone[2].result, 0);
  EXPECT_EQ(gDone[2].dataSize, 0u);
  EXPECT_EQ(dev->status.condition & 0x600, 0u);
  EXPECT_TRUE(gRec.started.empty());  // the layer answered these itself
}

TEST_F(QlxQueue, AutomaticDetectionReportsNewAndFinishedGrowingClips) {
  gRec.kind = QLX_KIND_AUTODETECT;
  QLX_DEV* d = Add(Unit(kRec, 2, "Auto", QLX_SETUP_AUTODETECT));
  auto poll = [&] {
    Advance(5100);
    Pass();
  };
  gRec.listResult = -330;
  poll();  // a failed first answer: no baseline yet
  EXPECT_FALSE(d->autoFirstReceived);
  gRec.listResult = 0;
  gRec.clipList = {Clip("Old", 1, SMPTE_MAKE(0, 0, 30, 0))};
  poll();  // the baseline
  EXPECT_EQ(d->pendingAddedCount, 0u);
  gRec.clipList.push_back(Clip("New", 2, SMPTE_MAKE(0, 0, 10, 0)));
  gRec.clipList.push_back(Clip("Empty", 3, 0));
  poll();
  EXPECT_EQ(Logged("Autodetect - Clip is added to Device (without Growing)"), 1);
  EXPECT_EQ(d->pendingAddedCount, 1u);
  gRec.clipList[1].selection.out = SMPTE_MAKE(0, 0, 20, 0);
  poll();
  EXPECT_EQ(Logged("Autodetect - Clip is Added in Device (Growing)"), 1);
  poll();
  EXPECT_EQ(Logged("Autodetect - Clip is added to Device (no more Growing)"), 1);
  EXPECT_EQ(d->pendingAddedCount, 1u);  // the same identity, merged
  gRec.clipList.erase(gRec.clipList.begin());
  poll();
  EXPECT_EQ(Logged("Autodetect - Clip is removed from Device"), 1);
  EXPECT_EQ(d->pendingRemovedCount, 0u);  // logged only
  std::vector<u16> polls;
  for (u16 c : gRec.started) polls.push_back(c);
  EXPECT_EQ(polls.size(), 6u);
}

}  // namespace
}  // namespace qlxtest
