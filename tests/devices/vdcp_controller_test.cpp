// The disk-recorder controller against the independent recorder simulator
// (tests/peers/vdcp_recorder.py) on a pty pair, with a fake clock for the
// controller's and the port's deadlines.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "comms/cm_support.h"
#include "core/async/async.h"
#include "core/str/str.h"
#include "devices/vdcp/ctl_internal.h"
#include "devices/vdcp/vdcp.h"
#include "platform/clock/clock.h"
#include "devices/vdcp_recorder_support.h"

namespace {

// One completion, copied out during the call. The id stays empty and the duration 0 when the
// completion comes without a clip.
struct Done {
  u32 action;
  i32 result;
  u32 ref;
  std::string id;
  SMPTERec duration;
};

// Tests give the controller a command, then pass it with Pump until a callback has filled done,
// list or storage. These hold results across commands, so a test clears them before it waits for
// the next one.
class VdcpController : public cmtest::Manager {
 protected:
  // The controller goes first, while the simulator and the comms manager under its port are still
  // there. Its kill can still call Complete, which writes into this fixture.
  void TearDown() override {
    VDCP_KILL(&dev);
    rec.Stop();
    cmtest::Manager::TearDown();
  }

  // Starts the simulator with its arguments and the controller on it.
  void Make(std::vector<std::string> args, VDCP_PREFS* given = nullptr) {
    // The clock is faked before the controller exists, so its deadlines start in fake time and
    // move on when a test advances the clock.
    PLAT_CLOCK_FAKE_SET(1000000000ull, 1797415200, 0, 0);
    const std::string slave = rec.Start(args);
    ASSERT_FALSE(slave.empty());
    // The name REC given to the pty here is the one the preferences ask for as their serial port
    // below.
    Start("REC=" + slave);
    VDCP_PREFS prefs;
    if (given) {
      prefs = *given;
    } else {
      VDCP_INIT_PREFS(&prefs);
    }
    // Transport and port are set over the caller's preferences too, so a test needs to fill in
    // just the values it is about.
    prefs.adr.transport = CLS_KIND_SERIAL;
    STR_COPY(prefs.adr.serialPort, PStr("REC"));
    dev = VDCP_NEW(&prefs, Hook, this);
    ASSERT_NE(dev, nullptr);
    // Clear down and offline flags alone could mean that no answer has come yet, so a received
    // status is required as well.
    ASSERT_TRUE(Pump([&] { return dev->statusReceived && !(dev->status & (VDCP_DS_PORT_DOWN | VDCP_DS_OFFLINE)); }));
    // What the controller sent while coming up is dropped, so that later checks see the traffic of
    // the test itself.
    rec.rx.clear();
  }

  // Storage reports are kept and other hook codes are ignored.
  static void Hook(void*, u32, u32 code, u32, void* data, void* refcon) {
    auto* self = static_cast<VdcpController*>(refcon);
    if (code == VDCP_HOOK_STORAGE) self->storage.push_back(*static_cast<i32*>(data));
  }
  static void Complete(VDCP_DEV*, u32 action, i32 result, VDCP_CLIP* clip, u32 ref, void* refcon) {
    auto* self = static_cast<VdcpController*>(refcon);
    Done d{action, result, ref, {}, 0};
    if (clip) {
      d.id.assign(reinterpret_cast<const char*>(clip->id + 1), clip->id[0]);
      d.duration = clip->duration;
    }
    self->done.push_back(d);
  }
  static void ListDone(VDCP_DEV*, u32, i32 result, VDCP_CLIP* table, u32 count, void* refcon) {
    auto* self = static_cast<VdcpController*>(refcon);
    self->listResult = result;
    // The table is copied during the call, so the tests can look at the entries after it returns.
    self->list.assign(table, table + count);
    self->listEnded = true;
  }

  // Idles the controller (and the async records) until cond holds, at most
  // 20 s of real time.
  template <class Cond>
  bool Pump(Cond cond) {
    // The limit runs on the real steady clock because the fake one stands still between advances;
    // a condition that never holds thus still ends the loop.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!cond()) {
      if (std::chrono::steady_clock::now() > end) return false;
      if (dev) VDCP_IDLE(dev);
      _ZK_ASYNC_TASKS(0);
      // Conditions may look at what the recorder logged, so its output is read on each pass along
      // with the controller's work.
      rec.Read();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  }
  VDCP_CLIP Clip(const char* id) {
    VDCP_CLIP c{};
    STR_COPY(c.id, PStr(id));
    return c;
  }
  // Opens a clip on the idle recorder (cued at once) and answers its ref.
  u32 OpenCued(const char* id) {
    VDCP_CLIP c = Clip(id);
    EXPECT_TRUE(VDCP_PORT_CONTROL(dev, VDCP_ACT_OPEN, 0, &c, 0, Complete, this));
    // The list of completions has to be empty on entry: Pump tests its condition first, so an old
    // record would end the wait at once and be taken for this open.
    EXPECT_TRUE(Pump([&] { return !done.empty(); }));
    // A failed wait answers 0, which the tests treat as no reference.
    if (done.empty()) return 0;
    EXPECT_EQ(done[0].action, VDCP_ACT_OPEN);
    EXPECT_EQ(done[0].result, 0);
    const u32 ref = done[0].ref;
    done.clear();
    return ref;
  }
  // Plays ref until it completes; the recorder then reports play.
  void Play(u32 ref) {
    ASSERT_TRUE(VDCP_PORT_CONTROL(dev, VDCP_ACT_PLAY, 1, nullptr, ref, Complete, this));
    // Both the completion and the play status are awaited, since the acknowledge can complete the
    // action before a status reply reports play.
    ASSERT_TRUE(Pump([&] { return !done.empty() && (dev->status & VDCP_DS_PLAY); }));
    ASSERT_EQ(done[0].result, 0);
    done.clear();
  }

  vdcprec::Recorder rec;
  VDCP_DEV* dev = nullptr;
  std::vector<Done> done;
  std::vector<i32> storage;
  std::vector<VDCP_CLIP> list;
  // Starts at a value other than 0, so a list that never ended cannot pass for a successful one.
  i32 listResult = 1;
  bool listEnded = false;
};

TEST_F(VdcpController, OpensCuesAndPlaysAClipThroughTheCueFlags) {
  Make({});
  const u32 ref = OpenCued("NEWS");
  // The recorder logs a command as its two command bytes and its data in hex: here NEWS, padded
  // with spaces to 8 characters.
  EXPECT_TRUE(rec.Got("20.24 " + std::string("4e45575320202020")));
  EXPECT_NE(ref, 0u);
  EXPECT_EQ(dev->cuedRef, ref);
  Play(ref);
  EXPECT_TRUE(rec.Got("10.01"));
  // Still, then stop: each command's acknowledge completes the action.
  ASSERT_TRUE(VDCP_PORT_CONTROL(dev, VDCP_ACT_STILL, 0, nullptr, ref, Complete, this));
  ASSERT_TRUE(Pump([&] { return !done.empty(); }));
  EXPECT_TRUE(rec.Got("10.04"));
  EXPECT_TRUE(dev->status & VDCP_DS_STILL);
  // Without this the wait for the stop would be met by the completion of the still.
  done.clear();
  ASSERT_TRUE(VDCP_PORT_CONTROL(dev, VDCP_ACT_STOP, 0, nullptr, ref, Complete, this));
  ASSERT_TRUE(Pump([&] { return !done.empty(); }));
  EXPECT_EQ(done[0].result, 0);
  EXPECT_TRUE(rec.Got("10.00"));
}

TEST_F(VdcpController, ACueWhoseDoneNeverRisesFailsAfterTwentySeconds) {
  Make({"--never-done"});
  VDCP_CLIP c = Clip("NEWS");
  ASSERT_TRUE(VDCP_PORT_CONTROL(dev, VDCP_ACT_OPEN, 0, &c, 0, Complete, this));
  // The cue has to be under way before the clock moves, or the advance would not count against its
  // deadline.
  ASSERT_TRUE(Pump([&] { return dev->cueState == 2; }));
  // 19 seconds stay inside the limit of 20; the 2 added further down make 21 and pass it.
  PLAT_CLOCK_FAKE_ADVANCE(19'000'000);
  ASSERT_TRUE(Pump([&] { return rec.Count("30.05") > 3; }));
  EXPECT_TRUE(done.empty());
  PLAT_CLOCK_FAKE_ADVANCE(2'000'000);
  ASSERT_TRUE(Pump([&] { return !done.empty(); }));
  EXPECT_EQ(done[0].action, VDCP_ACT_OPEN);
  EXPECT_EQ(done[0].result, VDCP_ERR_CUE);
  // The clip made for the failed open is gone again, so no reference to it is left in the
  // controller.
  EXPECT_EQ(dev->clips, nullptr);
}

TEST_F(VdcpController, ARefusedPlayFailsAndLeavesTheStatusAlone) {
  Make({});
  const u32 ref = OpenCued("NEWS");
  rec.Tell("refuse 10.01");
  // The whole status word is kept, so the comparison covers every flag and not just play.
  const u32 before = dev->status;
  ASSERT_TRUE(VDCP_PORT_CONTROL(dev, VDCP_ACT_PLAY, 1, nullptr, ref, Complete, this));
  ASSERT_TRUE(Pump([&] { return !done.empty(); }));
  EXPECT_EQ(done[0].result, VDCP_ERR_FAILED);
  EXPECT_EQ(dev->status, before);
  // The refused action has also left the queue, where it would otherwise hold up later ones.
  EXPECT_EQ(dev->actions, nullptr);
}

TEST_F(VdcpController, ShuttleSpeedsScaleByTheMaximum) {
  Make({});
  const u32 ref = OpenCued("NEWS");
  Play(ref);
  struct Row {
    f32 speed;
    // The first byte is a signed whole multiple of normal speed: 0x0c is 12, and 0xf4 is 244 - 256
    // = -12.
    const char* sent;
  } rows[] = {{50, "10.08 0c0000"}, {-50, "10.08 f40000"}};
  for (const Row& r : rows) {
    done.clear();
    ASSERT_TRUE(VDCP_PORT_CONTROL(dev, VDCP_ACT_SHUTTLE, r.speed, nullptr, ref, Complete, this));
    ASSERT_TRUE(Pump([&] { return !done.empty(); }));
    EXPECT_TRUE(rec.Got(r.sent)) << r.speed;
  }
  // A speed of 101 is turned down by the call itself, so there is no completion to wait for.
  EXPECT_FALSE(VDCP_PORT_CONTROL(dev, VDCP_ACT_SHUTTLE, 101, nullptr, ref, Complete, this));
}

TEST_F(VdcpController, CommandsWaitWhileTheRecorderIsBusy) {
  Make({});
  const u32 ref = OpenCued("NEWS");
  // Any busy state left from the cue has to clear first, so that the next wait sees the one asked
  // for here.
  ASSERT_TRUE(Pump([&] { return !dev->busy; }));
  rec.Tell("busy 4");
  // The play is given once the controller itself knows of the busy state; given earlier, it could
  // go out at once.
  ASSERT_TRUE(Pump([&] { return dev->busy == 1; }));
  rec.rx.clear();
  ASSERT_TRUE(VDCP_PORT_CONTROL(dev, VDCP_ACT_PLAY, 1, nullptr, ref, Complete, this));
  ASSERT_TRUE(Pump([&] { return !done.empty(); }));
  // Only status requests went out until busy cleared.
  ASSERT_TRUE(rec.Got("10.01"));
  // The log is walked up to the play command. Each line before it has to be one of three status
  // requests, and at least three have to be 30.05, which shows that polling went on during the
  // wait.
  size_t stats = 0;
  for (auto& l : rec.rx) {
    if (l.rfind("10.01", 0) == 0) break;
    EXPECT_TRUE(l.rfind("30.05", 0) == 0 || l.rfind("30.06", 0) == 0 || l.rfind("30.10", 0) == 0) << l;
    stats += l.rfind("30.05", 0) == 0;
  }
  EXPECT_GE(stats, 3u);
}

TEST_F(VdcpController, TheClipListComesSortedWithDurationsAndDottedIdsDropped) {
  Make({"--clips", "b=00:00:05:00,A=00:01:00:00,.x=00:00:01:00"});
  ASSERT_TRUE(VDCP_DISK_CONTROL(dev, VDCP_ACT_CLIP_LIST, 0, ListDone, this));
  // A second list is refused while the first is still being read.
  EXPECT_FALSE(VDCP_DISK_CONTROL(dev, VDCP_ACT_CLIP_LIST, 0, ListDone, this));
  ASSERT_TRUE(Pump([&] { return listEnded; }));
  EXPECT_EQ(listResult, 0);
  ASSERT_EQ(list.size(), 2u);
  // The recorder was given b, A and .x in that order: A comes first, b second, and .x is left out.
  EXPECT_EQ(list[0].id[1], 'A');
  EXPECT_EQ(list[0].duration, SMPTE_MAKE(0, 1, 0, 0));
  EXPECT_EQ(list[1].id[1], 'b');
  EXPECT_EQ(list[1].duration, SMPTE_MAKE(0, 0, 5, 0));
  // 30.11 asks for the start of the list and 30.02 for what follows.
  EXPECT_TRUE(rec.Got("30.11"));
  EXPECT_TRUE(rec.Got("30.02"));
}

TEST_F(VdcpController, AnEmptyListEndsAtOnceAndAFailingReadLetsTheNextOneRun) {
  Make({});
  ASSERT_TRUE(VDCP_DISK_CONTROL(dev, VDCP_ACT_CLIP_LIST, 0, ListDone, this));
  ASSERT_TRUE(Pump([&] { return listEnded; }));
  // An empty recorder is a success with no entries, not an error.
  EXPECT_EQ(listResult, 0);
  EXPECT_TRUE(list.empty());
  rec.Tell("refuse 30.11");
  listEnded = false;
  ASSERT_TRUE(VDCP_DISK_CONTROL(dev, VDCP_ACT_CLIP_LIST, 0, ListDone, this));
  ASSERT_TRUE(Pump([&] { return listEnded; }));
  EXPECT_EQ(listResult, VDCP_ERR_FAILED);
  // Being accepted is the point here: the failed read no longer counts as a list in progress.
  EXPECT_TRUE(VDCP_DISK_CONTROL(dev, VDCP_ACT_CLIP_LIST, 0, ListDone, this));
}

TEST_F(VdcpController, StorageUsedIsReportedAgainstTheTotal) {
  VDCP_PREFS prefs;
  VDCP_INIT_PREFS(&prefs);
  // The recorder reports 1 hour remaining of these 4, so 3 are used: 3 / 4 = 75 percent.
  prefs.totalStorage = SMPTE_MAKE(4, 0, 0, 0);
  Make({"--storage", "01:00:00:00"}, &prefs);
  ASSERT_TRUE(Pump([&] { return !storage.empty(); }));
  EXPECT_EQ(storage.back(), 75);
}

TEST_F(VdcpController, WithoutATotalTheRemainingIsTheTotal) {
  Make({"--storage", "01:00:00:00"});
  ASSERT_TRUE(Pump([&] { return !storage.empty(); }));
  // The 1 hour reported as remaining is taken as the total, so nothing counts as used.
  EXPECT_EQ(storage.back(), 0);
  EXPECT_EQ(dev->totalStorage, SMPTE_MAKE(1, 0, 0, 0));
}

TEST_F(VdcpController, ShortRepliesKeepTheLastValues) {
  Make({});
  const u8 before = dev->portStatus;
  rec.Tell("short 30.05 1");
  // Two further requests are awaited from here, which leaves room for a short reply to be taken in
  // before the values are compared.
  const size_t asked = rec.Count("30.05");
  ASSERT_TRUE(Pump([&] { return rec.Count("30.05") > asked + 1; }));
  EXPECT_EQ(dev->portStatus, before);
  EXPECT_EQ(dev->status & VDCP_DS_IDLE, VDCP_DS_IDLE);
}

TEST_F(VdcpController, KillEndsAPendingCueAndDisarmsTheTimedStart) {
  Make({"--never-done"});
  const u32 ref = [&] {
    VDCP_CLIP c = Clip("NEWS");
    // Not idle: the clip is only created.
    dev->status &= ~VDCP_DS_IDLE;
    EXPECT_TRUE(VDCP_PORT_CONTROL(dev, VDCP_ACT_OPEN, 0, &c, 0, Complete, this));
    // There is no pass of the controller in between: the open completes inside the call when no
    // cue is started.
    return done.empty() ? 0u : done[0].ref;
  }();
  ASSERT_NE(ref, 0u);
  done.clear();
  // The clip was never cued, so it is marked as cued by hand for the timed play.
  dev->cuedRef = ref;
  ZKT at{};
  ZKT_GET(&at);
  ZKT_ADD_SECONDS(&at, 5);
  ASSERT_TRUE(VDCP_PORT_CONTROL(dev, VDCP_ACT_TIMED_PLAY, 0, &at, ref, Complete, this));
  // A timed play completes when its timer is armed, not when the clip starts.
  ASSERT_EQ(done.size(), 1u);  // done at once
  EXPECT_EQ(dev->timers.size(), 1u);
  VDCP_CLIP other = Clip("NEXT");
  // Idle again, this open starts a cue, which the recorder's --never-done keeps pending until the
  // kill.
  dev->status |= VDCP_DS_IDLE;
  ASSERT_TRUE(VDCP_PORT_CONTROL(dev, VDCP_ACT_OPEN, 0, &other, 0, Complete, this));
  done.clear();
  VDCP_KILL(&dev);
  // The kill itself ends the pending open, with one aborted completion before it returns.
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].result, VDCP_ERR_ABORTED);
  // The timer's time comes and goes without a controller behind it.
  PLAT_CLOCK_FAKE_ADVANCE(6'000'000);
  // Timers are run by the async tasks, so a timer still armed after the kill would fire in these
  // passes, 6 seconds on from a start due within 5.
  for (int i = 0; i < 50; ++i) _ZK_ASYNC_TASKS(0);
  EXPECT_EQ(done.size(), 1u);
}

TEST_F(VdcpController, ATimedPlayGoesOutWhenItsTimerFiresLessTheLatency) {
  Make({});
  const u32 ref = OpenCued("NEWS");
  ZKT at{};
  ZKT_GET(&at);
  ZKT_ADD_SECONDS(&at, 5);
  rec.rx.clear();
  ASSERT_TRUE(VDCP_PORT_CONTROL(dev, VDCP_ACT_TIMED_PLAY, 0, &at, ref, Complete, this));
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].result, 0);
  // 40 frames of latency at 25 fps: the play is due 1.6 s early.
  PLAT_CLOCK_FAKE_ADVANCE(3'300'000);
  // A few polls after the advance give an early play the chance to show before its absence is
  // checked.
  ASSERT_TRUE(Pump([&] { return rec.Count("30.05") > 2; }));
  EXPECT_FALSE(rec.Got("10.01"));
  // The play is due 5 - 1.6 = 3.4 seconds after arming: 3.3 were too few, and 3.5 are past it.
  PLAT_CLOCK_FAKE_ADVANCE(200'000);
  ASSERT_TRUE(Pump([&] { return rec.Got("10.01"); }));
}

TEST_F(VdcpController, GotoJogsByTheFramesToTheTarget) {
  Make({});
  const u32 ref = OpenCued("NEWS");
  Play(ref);
  dev->position = SMPTE_MAKE(0, 0, 8, 0);
  SMPTERec target = SMPTE_MAKE(0, 0, 10, 0);
  rec.rx.clear();
  // The recorder's position runs on while playing: hold the poll back.
  ASSERT_TRUE(VDCP_PORT_CONTROL(dev, VDCP_ACT_HOLD_OFF, 0, nullptr, 0, Complete, this));
  ASSERT_TRUE(Pump([&] { return !done.empty(); }));
  done.clear();
  // Set again because status replies taken in while waiting for the hold may have moved the
  // position.
  dev->position = SMPTE_MAKE(0, 0, 8, 0);
  ASSERT_TRUE(VDCP_PORT_CONTROL(dev, VDCP_ACT_GOTO, 0, &target, ref, Complete, this));
  ASSERT_TRUE(Pump([&] { return !done.empty(); }));
  // The jog count goes out in hex as four bytes: 10 s - 8 s is 2 s, or 50 frames, which is 0x32.
  EXPECT_TRUE(rec.Got("10.07 00000032")) << (rec.rx.empty() ? "" : rec.rx.back());  // 50 frames at 25 fps
  // A goto without a target time is refused by the call.
  EXPECT_FALSE(VDCP_PORT_CONTROL(dev, VDCP_ACT_GOTO, 0, nullptr, ref, Complete, this));
}

TEST_F(VdcpController, AClipOpenedWhilePlayingIsCuedByItsPlay) {
  Make({});
  const u32 first = OpenCued("NEWS");
  Play(first);
  VDCP_CLIP c = Clip("NEXT");
  ASSERT_TRUE(VDCP_PORT_CONTROL(dev, VDCP_ACT_OPEN, 0, &c, 0, Complete, this));
  ASSERT_EQ(done.size(), 1u);  // at once, with a new reference
  const u32 second = done[0].ref;
  EXPECT_NE(second, first);
  // The cue command, with NEXT in hex, must not reach the recorder while the first clip plays; the
  // open just creates the clip.
  EXPECT_FALSE(rec.Got("20.24 " + std::string("4e45585420202020")));
  done.clear();
  // Takes out the messages so far, so the check below finds one from this play.
  cmtest::Messages();
  dev->prefs.log = 1;
  ASSERT_TRUE(VDCP_PORT_CONTROL(dev, VDCP_ACT_PLAY, 1, nullptr, second, Complete, this));
  ASSERT_TRUE(Pump([&] { return !done.empty(); }));
  EXPECT_EQ(done[0].result, 0);
  // The cue held back at the open is now sent as part of the play.
  EXPECT_TRUE(rec.Got("20.24 " + std::string("4e45585420202020")));
  EXPECT_TRUE(cmtest::Has(cmtest::Messages(), {"[VDCP] Play with Cue"}));
  EXPECT_EQ(dev->currentRef, second);
}

TEST_F(VdcpController, ASilentRecorderFailsThePlayAndGoesOffline) {
  Make({});
  const u32 ref = OpenCued("NEWS");
  rec.Tell("silent 1");
  ASSERT_TRUE(Pump([&] { return rec.Count("30.05") > 0; }));
  ASSERT_TRUE(VDCP_PORT_CONTROL(dev, VDCP_ACT_PLAY, 1, nullptr, ref, Complete, this));
  // The port resends on its own deadlines: the fake clock runs them out.
  ASSERT_TRUE(Pump([&] {
    // Each pass moves the fake clock on by 100 ms, so the resends run out after a number of passes
    // instead of in real time.
    PLAT_CLOCK_FAKE_ADVANCE(100'000);
    return !done.empty();
  }));
  EXPECT_EQ(done[0].result, VDCP_ERR_FAILED);
  // Going offline is awaited on its own, since the play can fail before the status changes.
  ASSERT_TRUE(Pump([&] {
    PLAT_CLOCK_FAKE_ADVANCE(100'000);
    return (dev->status & VDCP_DS_OFFLINE) != 0;
  }));
  // The last known position is not kept while the recorder is offline.
  EXPECT_EQ(dev->position, SMPTE_INVALID);
  // Answering again brings it back through the probe.
  rec.Tell("silent 0");
  // Cleared so that the 30.08 found below was sent for this return and not earlier.
  rec.rx.clear();
  ASSERT_TRUE(Pump([&] {
    PLAT_CLOCK_FAKE_ADVANCE(100'000);
    return !(dev->status & VDCP_DS_OFFLINE);
  }));
  EXPECT_TRUE(rec.Got("30.08"));
}

// Make recognition from the device type text.
TEST_F(VdcpController, RecognisesMakesFromTheDeviceType) {
  Make({});
  struct Row {
    const char* text;
    u8 variable, omneon, mediaStream, profile, mediaPool, k2;
    const char* log;
  } rows[] = {
      {"Omneon:Director", 1, 1, 0, 0, 0, 0, "[VDCP] Devicetype"},
      {"ASC:AA16", 1, 0, 0, 0, 0, 0, "[VDCP] Nexio Detected"},
      {"01:BTS MediaPool", 1, 0, 0, 0, 1, 0, "[VDCP] MediaPool Detected"},
      {"m222a", 1, 0, 0, 0, 0, 1, "[VDCP] K2 Detected"},
      {"K2 Summit", 1, 0, 0, 0, 0, 1, "[VDCP] K2 Detected"},
      {"HP:MSTREAM", 1, 0, 1, 0, 0, 0, "[VDCP] MediaStream Detected"},
      {"tek:PDR", 1, 0, 0, 1, 0, 0, "[VDCP] Profile Detected"},
      {"OTHER BOX", 0, 0, 0, 0, 0, 0, "[VDCP] Devicetype"},
  };
  for (const Row& r : rows) {
    // The rows share one controller, so flags set by an earlier make would carry over into the
    // next row.
    dev->variable = dev->omneon = dev->mediaStream = dev->profile = dev->mediaPool = dev->k2 = 0;
    cmtest::Messages();
    const std::string t = r.text;
    // The text goes in as bytes with a length, as it would arrive in a reply, without relying on a
    // terminating zero.
    vdcpctl::OnDeviceType(dev, reinterpret_cast<const u8*>(t.data()), u32(t.size()));
    EXPECT_EQ(dev->variable, r.variable) << r.text;
    EXPECT_EQ(dev->omneon, r.omneon) << r.text;
    EXPECT_EQ(dev->mediaStream, r.mediaStream) << r.text;
    EXPECT_EQ(dev->profile, r.profile) << r.text;
    EXPECT_EQ(dev->mediaPool, r.mediaPool) << r.text;
    EXPECT_EQ(dev->k2, r.k2) << r.text;
    // Omneon and an unknown box expect the same general message, so those two are told apart by
    // the flags above.
    EXPECT_TRUE(cmtest::Has(cmtest::Messages(), {r.log})) << r.text;
  }
}

}  // namespace
