// The Mac layer: open-files limit, home folder, keys, modifiers, the idle
// timer's null-event processing, wakes, and the dispatch of platform events.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "core/async/async.h"
#include "core/event/event.h"
#include "core/mac/mac.h"
#include "core_support.h"
#include "platform/serial/serial.h"
#include "support/pty.h"
#include "support/tempdir.h"

using namespace zkcore;

namespace {

// The argument is the hard limit and the result is the smaller of it and 10240. 4096 comes back as
// it is, while RLIM_INFINITY, a huge number once cast to u64, needs no case of its own and is cut
// like 1048576.
TEST(MacStart, TheSoftOpenFilesLimitIsTheHardOneUpTo10240) {
  EXPECT_EQ(_Mac_OPEN_FILES_LIMIT(4096), 4096u);
  EXPECT_EQ(_Mac_OPEN_FILES_LIMIT(u64(RLIM_INFINITY)), 10240u);
  EXPECT_EQ(_Mac_OPEN_FILES_LIMIT(1048576), 10240u);
}

// A plain executable has its own folder as home. Inside a bundle, the last three folders of the
// path (X.app/Contents/MacOS) are dropped, so home is the folder that holds the bundle.
TEST(MacStart, TheHomeFolderHoldsTheBundleOrTheExecutable) {
  zktest::TempDir dir;
  const std::string plain = dir.str() + "/bin/clipspinner";
  // A file named like the executable with '#' in front is removed by the first call, which the
  // exists() check below confirms.
  dir.Write("bin/#clipspinner", "left over");
  _Mac_FIND_APPSPEC_FROM(plain);
  EXPECT_EQ(std::string(ap.homePath), dir.str() + "/bin");
  EXPECT_EQ(std::string(ap.appPath), plain);
  // The name is length-prefixed: name[0] is the count and the characters start at name + 1, so the
  // string is built with an explicit length.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(ap.appFile.name + 1), ap.appFile.name[0]), "clipspinner");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "bin" / "#clipspinner"));
  // Nothing was written under apps, so the result must come from the text of the path alone.
  _Mac_FIND_APPSPEC_FROM(dir.str() + "/apps/Clip.app/Contents/MacOS/clipspinner");
  EXPECT_EQ(std::string(ap.homePath), dir.str() + "/apps");
  // With Other in place of Contents this is no bundle, and the .app in the path is not enough:
  // home falls back to the executable's folder.
  _Mac_FIND_APPSPEC_FROM(dir.str() + "/apps/Clip.app/Other/MacOS/clipspinner");
  EXPECT_EQ(std::string(ap.homePath), dir.str() + "/apps/Clip.app/Other/MacOS");
}

TEST(MacStart, TheSystemVersionPassesTheStartCheck) {
  ASSERT_TRUE(_Mac_MAKE_STATE());
  EXPECT_GE(MAC_MAIN_OS_VERSION_GET(), 0x1000);
  EXPECT_TRUE(SYSTEM85UP());
  EXPECT_TRUE(HAS_CDQ());
  u32 v = 0;
  EXPECT_TRUE(TEST_GESTALT_VALUE(FOURCC("sysv"), &v));
  EXPECT_FALSE(TEST_GESTALT_VALUE(FOURCC("nope"), nullptr));
  EXPECT_TRUE(TEST_GESTALT_FLAG(FOURCC("drag"), 0));
}

// The function keys share character code 16, so the key code decides. F-key n becomes 0x10000 - n,
// as F13 gives 0xFFF3, and a key code without an entry leaves 16. Forward delete and help are
// remapped as well, and ordinary characters pass through.
TEST(MacKeys, FrameworkKeyCodes) {
  struct Case {
    u16 charCode, keyCode, key;
  } cases[] = {
      {16, 0x7A, 0xFFFF},  // F1
      {16, 0x69, 0xFFF3},  // F13
      {16, 0x71, 0xFFF1},  // F15
      {16, 0x00, 16},      // another function key
      {127, 0x75, 6},      // forward delete
      {5, 0x72, 43},       // help
      {'a', 0x00, 'a'},
  };
  for (const Case& c : cases) EXPECT_EQ(_MacTranslateKeyEvent(c.charCode, c.keyCode), c.key) << c.charCode;
}

// Shift is 1, option 2, control 4, caps 8 and command 32, with 64 added when command is the only
// modifier. Bit 16 marks a contextual click: control with the primary button, where it replaces
// the 4, or the secondary button alone. Adding shift cancels it in both cases, leaving 4 | 1 and
// 1.
TEST(MacKeys, ModifierBits) {
  struct Case {
    u32 platform;
    u8 primary, secondary;
    u32 bits;
  } cases[] = {
      {PLAT_MOD_SHIFT, 0, 0, 1},
      {PLAT_MOD_OPTION | PLAT_MOD_CAPS, 0, 0, 2 | 8},
      {PLAT_MOD_COMMAND, 0, 0, 32 | 64},  // command alone
      {PLAT_MOD_COMMAND | PLAT_MOD_SHIFT, 0, 0, 32 | 1},
      {PLAT_MOD_CONTROL, 1, 0, 16},  // control-click
      {PLAT_MOD_CONTROL, 0, 0, 4},
      {0, 0, 1, 16},                 // secondary button alone
      {PLAT_MOD_SHIFT, 0, 1, 1},
      {PLAT_MOD_CONTROL | PLAT_MOD_SHIFT, 1, 0, 4 | 1},
  };
  for (const Case& c : cases) EXPECT_EQ(_Mac_MODKEYS_OF(c.platform, c.primary, c.secondary), c.bits) << c.platform;
}

// --- Null events and dispatch --------------------------------------------------

std::vector<std::string> gSeen;

// The tests work on the globals gMACOS, gCORE, ap and gSeen. SetUp brings them to a known state
// and TearDown empties the event loop, so one test's leftovers don't alter the exact counts and
// sequences that the next one expects.
class MacTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    ASSERT_TRUE(_Mac_MAKE_STATE());
    ASSERT_TRUE(PLAT_LOOP_INIT());
    gMACOS->burstCounter = 0;
    gMACOS->wakePending = 0;
    gMACOS->quit = 0;
    // Zeros are the baseline: no burst, no extra passes, keyboard on. A test then writes just the
    // field it needs at its offset.
    std::memset(gCORE->behavior, 0, ZK_BEHA_SIZE);
    gSeen.clear();
    // Message 15 is answered with 1 and not recorded, so it is missing from the expected
    // sequences. Other messages are logged by number, 9 with its key and 5 with menu and item, as
    // in "hook 5 300/2". A nonzero return means that the hook took the event.
    ap.appHook = [](u16 m, uintptr_t p1, uintptr_t, uintptr_t p3, uintptr_t p4, uintptr_t) {
      if (m == 15) return u32(1);
      gSeen.push_back("hook " + std::to_string(m) + (m == 9 ? " " + std::to_string(p1) : "") +
                      (m == 5 ? " " + std::to_string(p3) + "/" + std::to_string(p4) : ""));
      return u32(m == 5 && p3 == 300);  // the hook takes menu 300
    };
  }
  void TearDown() override {
    PLAT_EVENT ev;
    // A timeout of 0 makes this a poll, so the loop ends as soon as the queue is empty.
    while (PLAT_LOOP_WAIT(0, &ev) != PLAT_EV_NONE) {
    }
    CoreTest::TearDown();
  }
};

// The first pass asks for no sleep and gets three more passes, each of which asks again, which
// uses up the 4 asks. The request of the last pass is beyond the three, so it becomes a timer
// event that is ready at once. With no asks left, the second call makes a single pass.
TEST_F(MacTest, ANoSleepRequestGivesThreeMorePassesAndAnImmediateFiring) {
  static u32 calls = 0, asks = 4;
  // A static's initializer runs once per process, so both are set again here to keep the test
  // right when it is repeated.
  calls = 0;
  asks = 4;  // asks in the normal pass and in each no-sleep pass
  ZK_CORE_HOOK_REGISTER_EXTENDED([](u32) {
    ++calls;
    if (asks) {
      --asks;
      ZK_CORE_YIELD_NO_SLEEP();
    }
  }, 0, 3, nullptr, 1);
  _OS_NULL_EVENTS();
  EXPECT_EQ(calls, 1u + 3u);
  PLAT_EVENT ev;
  EXPECT_EQ(PLAT_LOOP_WAIT(0, &ev), PLAT_EV_TIMER);  // woken at once
  calls = 0;
  // The firing was taken straight from the loop and no event cycle handled it, so the pending flag
  // has to be cleared by hand.
  gMACOS->wakePending = 0;
  _OS_NULL_EVENTS();
  EXPECT_EQ(calls, 1u);
}

// The first firing loads the counter with 2 and the next two count it down to 0. The hook asks for
// no sleep in every pass, so each of the three firings makes 1 + 3 passes, 12 in all.
TEST_F(MacTest, ABurstAddsImmediateFiringsOfOneNormalAndThreeNoSleepPasses) {
  const u32 burst = 2;
  // The behavior block is addressed by byte offset; memcpy stores the u32 without any demand on
  // alignment.
  std::memcpy(gCORE->behavior + ZK_BEHA_OFS_BURST, &burst, 4);
  static u32 calls = 0;
  calls = 0;
  ZK_CORE_HOOK_REGISTER_EXTENDED([](u32) { ++calls; ZK_CORE_YIELD_NO_SLEEP(); }, 0, 3, nullptr, 1);
  _OS_NULL_EVENTS();  // a regular firing reloads the counter
  EXPECT_EQ(gMACOS->burstCounter, 2u);
  _OS_NULL_EVENTS();
  _OS_NULL_EVENTS();
  EXPECT_EQ(gMACOS->burstCounter, 0u);
  EXPECT_EQ(calls, 3u * 4u);
}

TEST_F(MacTest, ExtraPassesRunBeforeTheNormalPass) {
  const u16 extra = 2;
  std::memcpy(gCORE->behavior + ZK_BEHA_OFS_EXTRA_PASSES, &extra, 2);
  static u32 inExtra = 0, normal = 0;
  inExtra = normal = 0;
  // inExtraPasses is set during the extra passes, which lets one hook count both kinds: 2 extra
  // and 1 normal for a single yield.
  ZK_CORE_HOOK_REGISTER_EXTENDED([](u32) { (gCORE->inExtraPasses ? inExtra : normal)++; }, 0, 3, nullptr, 1);
  _ZK_CORE_YIELD_TO_CORE(0);
  EXPECT_EQ(inExtra, 2u);
  EXPECT_EQ(normal, 1u);
  // Once ap.running is 0, a yield makes no normal pass, so the count stays at 1.
  ap.running = 0;
  _ZK_CORE_YIELD_TO_CORE(0);
  EXPECT_EQ(normal, 1u);
}

// 'k' (107) passes the window filter, then the hook, then the shell. The filter takes 'f' before
// the hook sees it, so it leaves no entry. Command-C reaches the hook as message 4 and ends as
// edit command 53, not as a shell key.
TEST_F(MacTest, KeysGoToTheHookThenTheShellAndCommandKeysBecomeEditCommands) {
  ZK_CORE_SHELL_PROCS shell{};
  shell.doApKey = [](u16 k) { gSeen.push_back("shell key " + std::to_string(k)); };
  ZK_CORE_SET_SHELL(&shell);
  ZK_CORE_GUI_PROCS gui{};
  gui.editCommand = [](u16 c) { gSeen.push_back("edit " + std::to_string(c)); };
  gui.keyFilter = [](u16 k) { return u16(k == 'f'); };  // a window filter takes 'f'
  ZK_CORE_SET_GUI(&gui);
  PLAT_EVENT e{};
  e.kind = PLAT_EV_KEY_DOWN;
  e.charCode = 'k';
  _Mac_DISPATCH(e);
  e.charCode = 'f';
  _Mac_DISPATCH(e);
  e.charCode = 'c';
  e.modifiers = PLAT_MOD_COMMAND;
  _Mac_DISPATCH(e);
  EXPECT_EQ(gSeen, (std::vector<std::string>{"hook 9 107", "shell key 107", "hook 4", "edit 53"}));
  // A platform-event hook that consumes key-downs stops them before dispatch.
  gSeen.clear();
  ZK_CORE_HOOK_REGISTER_OSHOOK([](ZK_OSHOOK_EVENT* h, u32) { return u8(h->event->what == 3); }, 0, nullptr);
  e.modifiers = 0;
  e.charCode = 'k';
  _Mac_DISPATCH(e);
  EXPECT_TRUE(gSeen.empty());
  // Keyboard off: typed keys are ignored.
  gCORE->osHookCount = 0;
  const u32 off = 1;
  std::memcpy(gCORE->behavior + ZK_BEHA_OFS_KEYBOARD_FLAGS, &off, 4);
  _Mac_DISPATCH(e);
  EXPECT_TRUE(gSeen.empty());
}

// A choice packs the menu in the high 16 bits and the item in the low ones. It is offered to the
// hook, the windows and the shell in that order, and the first taker ends the round. The about box
// skips the hook and the windows, and a choice of 0 does nothing.
TEST_F(MacTest, MenuChoicesTheHookTakesReachNeitherWindowsNorTheShell) {
  ZK_CORE_SHELL_PROCS shell{};
  shell.handleMenu = [](u16 m, u16 i) { gSeen.push_back("shell " + std::to_string(m) + "/" + std::to_string(i)); };
  shell.aboutMe = [] { gSeen.push_back("about"); };
  ZK_CORE_SET_SHELL(&shell);
  ZK_CORE_GUI_PROCS gui{};
  gui.menuHitWindows = [](u16 m, u16) { gSeen.push_back("windows"); return u32(m == 400); };
  ZK_CORE_SET_GUI(&gui);
  _MacHandleMenuChoice((300u << 16) | 2);  // the hook takes it
  _MacHandleMenuChoice((400u << 16) | 1);  // a window takes it
  _MacHandleMenuChoice((129u << 16) | 4);  // the shell's File menu
  _MacHandleMenuChoice((128u << 16) | 1);  // the about box
  _MacHandleMenuChoice(0);
  EXPECT_EQ(gSeen, (std::vector<std::string>{"hook 5 300/2", "hook 5 400/1", "windows", "hook 5 129/4", "windows",
                                             "shell 129/4", "about"}));
}

TEST_F(MacTest, EveryDroppedFileIsOfferedUntilOneIsRefused) {
  static std::vector<std::string> offered;
  offered.clear();
  zktest::TempDir dir;
  for (const char* n : {"a.mov", "b.mov", "c.mov", "d.mov"}) dir.Write(n, "movie");
  // Message 12 carries the address of a ZK_FSPEC in p5. Taking b.mov keeps it from the shell but
  // does not end the list, so c.mov is still offered.
  ap.appHook = [](u16 m, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t p5) {
    if (m != 12) return u32(0);
    const auto* spec = reinterpret_cast<const ZK_FSPEC*>(p5);
    offered.emplace_back(reinterpret_cast<const char*>(spec->name + 1), spec->name[0]);
    return u32(offered.back() == "b.mov");  // the hook takes b.mov
  };
  ZK_CORE_SHELL_PROCS shell{};
  // A nonzero result from openDoc stops the list. It is given for c.mov, so d.mov is never offered
  // and the dispatch returns -128.
  shell.openDoc = [](const u8* spec) {
    const auto* s = reinterpret_cast<const ZK_FSPEC*>(spec);
    return u8(std::string(reinterpret_cast<const char*>(s->name + 1), s->name[0]) == "c.mov");
  };
  ZK_CORE_SET_SHELL(&shell);
  PLAT_EVENT e{};
  e.kind = PLAT_EV_OPEN_DOCS;
  size_t at = 0;
  for (const char* n : {"a.mov", "b.mov", "c.mov", "d.mov"}) {
    const std::string p = dir.str() + "/" + n;
    // The + 1 copies the terminating zero too, which separates one path from the next in the
    // buffer.
    std::memcpy(e.paths + at, p.c_str(), p.size() + 1);
    at += p.size() + 1;
  }
  EXPECT_EQ(_Mac_DISPATCH(e), -128);  // the shell stopped at c.mov
  EXPECT_EQ(offered, (std::vector<std::string>{"a.mov", "b.mov", "c.mov"}));
}

// Five events give two messages, because an event that repeats the current state is dropped: 11
// for leaving the foreground and 10 for coming back.
TEST_F(MacTest, ActivationChangesAreSentOnceEach) {
  PLAT_EVENT e{};
  e.kind = PLAT_EV_ACTIVATED;
  _Mac_DISPATCH(e);  // already in the foreground
  e.kind = PLAT_EV_DEACTIVATED;
  _Mac_DISPATCH(e);
  _Mac_DISPATCH(e);
  e.kind = PLAT_EV_ACTIVATED;
  _Mac_DISPATCH(e);
  _Mac_DISPATCH(e);
  EXPECT_EQ(gSeen, (std::vector<std::string>{"hook 11", "hook 10"}));
}

TEST_F(MacTest, WheelTurnsReachTheWindowLayerWithTheirAxis) {
  ZK_CORE_GUI_PROCS gui{};
  gui.wheel = [](i16 d, Point p, u8 h) {
    gSeen.push_back("wheel " + std::to_string(d) + " " + std::to_string(p.h) + "," + std::to_string(p.v) + " " +
                    std::to_string(h));
  };
  ZK_CORE_SET_GUI(&gui);
  PLAT_EVENT e{};
  e.kind = PLAT_EV_WHEEL;
  // 70000 - 65536 = 4464 is what remains in 16 bits, both in the global and in the call to the
  // window layer.
  e.delta = 70000;  // passed on as i16
  e.axis = 1;
  e.x = 10;
  e.y = 20;
  EXPECT_EQ(_Mac_DISPATCH(e), 0);
  EXPECT_EQ(gMOUSE_WHEEL_DELTA, i16(70000));
  EXPECT_EQ(gMOUSE_WHEEL_HORIZ, 1);
  EXPECT_EQ(gSeen, (std::vector<std::string>{"wheel 4464 10,20 1"}));
}

TEST_F(MacTest, ClicksCountWithinTheDoubleClickTime) {
  PLAT_EVENT e{};
  e.kind = PLAT_EV_MOUSE_DOWN;
  e.button = 1;
  // Without this reset, a click from an earlier test could count as the first of the pair.
  ap.previousMouseDownTick = 0;
  ap.clickCount = 0;
  _Mac_DISPATCH(e);
  _Mac_DISPATCH(e);
  EXPECT_TRUE(TestDoubleClick());
  EXPECT_EQ(ap.clickCount, 2);
  e.kind = PLAT_EV_MOUSE_UP;
  _Mac_DISPATCH(e);
  e.kind = PLAT_EV_MOUSE_DOWN;
  // Changing the button starts a new count at 1, even though the click follows the others within
  // the double-click time.
  e.button = 2;
  _Mac_DISPATCH(e);
  EXPECT_EQ(ap.clickCount, 1);
  EXPECT_EQ(_Mac_GetModKeys(), 16u);  // the secondary button alone is a contextual click
  e.kind = PLAT_EV_MOUSE_UP;
  _Mac_DISPATCH(e);
  EXPECT_EQ(_Mac_GetModKeys(), 0u);
}

// Command-period waits in the loop's queue until a yield to the OS polls it. The next poll finds
// nothing and clears the state, so a cancel is visible only between two polls.
TEST_F(MacTest, TheUserCancelIsSeenOnlyAfterAPoll) {
  PLAT_EVENT e{};
  e.kind = PLAT_EV_KEY_DOWN;
  e.charCode = '.';
  e.modifiers = PLAT_MOD_COMMAND;
  PLAT_LOOP_SCRIPT_PUSH(e);
  EXPECT_FALSE(ZK_CORE_USER_ABORTED());
  ZK_CORE_YIELD_TO_OS();
  EXPECT_TRUE(ZK_CORE_USER_ABORTED());
  ZK_CORE_YIELD_TO_OS();
  EXPECT_FALSE(ZK_CORE_USER_ABORTED());
}

// killAp decides. 0 refuses, giving -128 and leaving quit alone; 1 grants, which sets quit and
// clears ap.running.
TEST_F(MacTest, ARefusedQuitRequestKeepsTheLoopRunning) {
  ZK_CORE_SHELL_PROCS shell{};
  static u8 grant = 0;
  grant = 0;
  shell.killAp = [] { return grant; };
  ZK_CORE_SET_SHELL(&shell);
  PLAT_EVENT e{};
  e.kind = PLAT_EV_QUIT;
  EXPECT_EQ(_Mac_DISPATCH(e), -128);
  EXPECT_EQ(gMACOS->quit, 0);
  grant = 1;
  EXPECT_EQ(_Mac_DISPATCH(e), 0);
  EXPECT_EQ(gMACOS->quit, 1);
  EXPECT_EQ(ap.running, 0);
  gMACOS->quit = 0;
}

TEST_F(MacTest, TheEventCycleRunsNullEventsItselfWithoutATimer) {
  static u32 calls = 0;
  calls = 0;
  ZK_CORE_HOOK_REGISTER_EXTENDED([](u32) { ++calls; }, 0, 3, nullptr, 1);
  // With no timer installed, the cycle waits for the idle interval, here a millisecond, and then
  // runs the null events itself.
  gMACOS->timerInstalled = 0;
  gMACOS->idleInterval = 0.001;
  _Mac_EventCycle(0);
  EXPECT_EQ(calls, 1u);
  _Mac_SetIdleResolution(1000);
  EXPECT_EQ(gMACOS->timerInstalled, 1);
  calls = 0;
  _Mac_EventCycle(0);  // the first firing comes at once
  EXPECT_EQ(calls, 1u);
  // The timer and its flag go together: a flag left set would make later cycles rely on a timer
  // that no longer fires.
  PLAT_LOOP_SET_TIMER(0);
  gMACOS->timerInstalled = 0;
}

// --- Wakes ----------------------------------------------------------------------
// A wake from another thread, a worker's request to wake the main thread and
// bytes arriving on a watched line each run an idle pass at once, not at the
// next firing of the idle timer.

class MacWake : public MacTest {
 protected:
  void SetUp() override {
    MacTest::SetUp();
    passes = 0;
    ZK_CORE_HOOK_REGISTER_EXTENDED([](u32) { ++passes; }, 0, 3, nullptr, 1);
    // An idle timer that fires once now and then not for an hour: any
    // later pass comes from a wake.
    _Mac_SetIdleResolution(1);
    // The period is in nanoseconds, so this is one hour. timerInstalled stays set from the call
    // above, which keeps the cycle from running null events itself. The cycle below uses up the
    // immediate firing, and its pass is then wiped from the count.
    PLAT_LOOP_SET_TIMER(3600ull * 1000000000ull);
    _Mac_EventCycle(0);
    passes = 0;
  }
  void TearDown() override {
    // Stopping the timer first keeps new firings out while MacTest::TearDown drains the loop.
    PLAT_LOOP_SET_TIMER(0);
    gMACOS->timerInstalled = 0;
    MacTest::TearDown();
  }
  // One cycle of the main loop while another thread does `wake` after a
  // while; a watchdog ends a wait that nothing else would end.
  void CycleWith(const std::function<void()>& wake) {
    std::atomic<bool> done{false};
    std::thread t([&] {
      // The delay gives the main thread time to enter its wait, so that the wake normally has to
      // interrupt it.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      wake();
    });
    std::thread watchdog([&] {
      // 500 steps of 10 ms allow about five seconds. After that a mouse-up ends the wait without
      // an idle pass, so a lost wake shows up as a wrong count and not as a hang.
      for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (!done) {
        PLAT_EVENT e{};
        e.kind = PLAT_EV_MOUSE_UP;
        PLAT_LOOP_SCRIPT_PUSH(e);
      }
    });
    _Mac_EventCycle(0);
    // Must precede the joins; otherwise the watchdog would run its full time and push a stray
    // event.
    done = true;
    t.join();
    watchdog.join();
  }
  static inline std::atomic<u32> passes{0};
};

TEST_F(MacWake, AWakeFromAnotherThreadRunsAPassAtOnce) {
  CycleWith([] { PLAT_LOOP_WAKE(); });
  EXPECT_EQ(passes.load(), 1u);
}

// The count is checked with "at least" because the pass may ask for no sleep and so bring further
// passes. Leftover requests are served before the next round, or they could pass for its wake.
TEST_F(MacWake, AWorkersWakeRunsAPassAtOnceEachTime) {
  for (int round = 0; round < 3; ++round) {
    passes = 0;
    CycleWith([] { ZK_ASYNC_THREAD_TASK_WAKE_MAIN(); });
    EXPECT_GE(passes.load(), 1u) << round;
    // The pass's own wake request (no sleep) is served by the next cycle.
    while (gMACOS->wakePending.load()) _Mac_EventCycle(0);
  }
}

TEST_F(MacWake, BytesArrivingOnAWatchedLineRunAPassAtOnce) {
  zktest::PtyPair pty;
  ASSERT_TRUE(pty.ok());
  PLAT_SERIAL line;
  PLAT_SERIAL_LINE settings{};
  settings.speed = 12;
  int err = 0;
  ASSERT_EQ(PLAT_SERIAL_OPEN(&line, pty.slave().c_str(), &settings, &err, nullptr), PLAT_SERIAL_OPEN_OK);
  for (int round = 0; round < 3; ++round) {
    passes = 0;
    CycleWith([&] { pty.Send("x"); });
    EXPECT_EQ(passes.load(), 1u) << round;
    u8 b;
    // Reading exactly one byte also shows that the wake itself leaves the data for the line's
    // owner.
    EXPECT_EQ(PLAT_SERIAL_READ(&line, &b, 1), 1);  // the owner's read arms the line again
  }
  PLAT_SERIAL_CLOSE(&line);
}

}  // namespace
