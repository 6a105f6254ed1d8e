// The command queue through QLX_CONTROL on the fake clock, with the
// recording driver: immediate and timed starts, one completion per command,
// Review, clip bookkeeping, immediate blocks, status hooks and clip lists.
#include <chrono>
#include <cstring>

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

TEST_F(QlxQueue, LatencyWaitsOnlyBetweenOneAnd499Milliseconds) {
  // The framework clock stands still here, so the wait for the next frame
  // ends at its bound; the latency is slept on top of it.
  struct Case { u32 latency; bool waits; } cases[] = {
      {0, false}, {40, true}, {__builtin_bswap32(40u), true}, {500, false}, {1000, false}};
  for (auto& k : cases) {
    gRec.started.clear();
    QLX_WHEN w = InMs(0, k.latency);
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(QLX_CONTROL(1, QLX_CMD_PLAY, 0, nullptr, &w, nullptr, 0));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(gRec.started.size(), 1u);
    if (k.waits) EXPECT_GE(ms, 40) << k.latency;
    else EXPECT_LT(ms, 30) << k.latency;
    Pass();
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
