// Hook passes, the exit order, variables, quit and the crash marker.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "core/core/core.h"
#include "core/mac/mac.h"
#include "core_support.h"
#include "platform/clock/clock.h"
#include "support/tempdir.h"

using namespace zkcore;

namespace {

// Hooks are registered as plain functions with a u32 refcon, so they can carry no captured state;
// what they record goes to these globals, which HookTest::SetUp empties.
std::vector<std::string> gCalls;
std::map<u32, u32> gCount;
// Set from the registration's return value before the pass starts, because SelfRemoving has no
// other way to learn its own id.
u32 gSelfId = 0;

void Counter(u32 refcon) { ++gCount[refcon]; }
void Named(u32 refcon) { gCalls.push_back(std::to_string(refcon)); }
void SelfRemoving(u32 refcon) {
  gCalls.push_back(std::to_string(refcon));
  // Runs while the pass is still walking the hooks; the call is recorded first, so gCalls shows it
  // even though the hook is then gone.
  ZK_CORE_HOOK_UNREGISTER(gSelfId);
}

class HookTest : public CoreTest {
 protected:
  void SetUp() override {
    // The base goes first: it drops the hooks of earlier tests by setting hookCount to 0, and then
    // the records are cleared.
    CoreTest::SetUp();
    gCalls.clear();
    gCount.clear();
  }
};

TEST_F(HookTest, IdsStartAtOneAndZeroNeverUnregistersAnything) {
  const u32 a = ZK_CORE_HOOK_REGISTER_EXTENDED(Counter, 1, 3, PStr("a"), 1);
  // After a registration nextHookId equals the id just handed out, so it holds the last id given
  // rather than the one to come.
  EXPECT_EQ(a, gCORE->nextHookId);
  EXPECT_NE(a, 0u);
  EXPECT_EQ(ZK_CORE_HOOK_REGISTER_EXTENDED(nullptr, 0, 3, nullptr, 1), 0u);
  ZK_CORE_HOOK_UNREGISTER(0);  // what a failed registration stored
  EXPECT_EQ(gCORE->hookCount, 1);
  // Names are length-prefixed: name[0] is the count and the text starts at name + 1.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(gCORE->hooks[0].name + 1), gCORE->hooks[0].name[0]), "a");
  // A divider of 0 is stored as 1, and a null name is replaced by a default text.
  ZK_CORE_HOOK_REGISTER_EXTENDED(Counter, 2, 3, nullptr, 0);
  EXPECT_EQ(gCORE->hooks[1].divider, 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(gCORE->hooks[1].name + 1), gCORE->hooks[1].name[0]), "unknown hook");
}

TEST_F(HookTest, MasksAndDividersCountEveryPass) {
  // refcon: mask, divider
  ZK_CORE_HOOK_REGISTER_EXTENDED(Counter, 1, 3, nullptr, 10);  // every tenth pass
  ZK_CORE_HOOK_REGISTER_EXTENDED(Counter, 2, 1, nullptr, 1);   // foreground only
  ZK_CORE_HOOK_REGISTER_EXTENDED(Counter, 3, 1, nullptr, 10);  // foreground, every tenth
  ZK_CORE_HOOK_REGISTER_EXTENDED(Counter, 4, 2, nullptr, 1);   // background only
  // Passes 1 to 5 are foreground, 6 to 10 background, 11 to 20 foreground. Hook 1 runs on passes
  // 10 and 20, hook 2 on 5 + 10 = 15 passes, hook 4 on the 5 background ones.
  for (int i = 0; i < 5; ++i) ZK_CORE_HOOK_CALL(1);
  for (int i = 0; i < 5; ++i) ZK_CORE_HOOK_CALL(2);  // pass 10 is a background pass
  for (int i = 0; i < 10; ++i) ZK_CORE_HOOK_CALL(1);
  EXPECT_EQ(gCount[1], 2u);
  EXPECT_EQ(gCount[2], 15u);
  // Its counter advanced in the background passes too: the tenth pass fell
  // in the background and was skipped, the twentieth ran.
  EXPECT_EQ(gCount[3], 1u);
  EXPECT_EQ(gCount[4], 5u);
}

TEST_F(HookTest, AHookThatUnregistersItselfSkipsItsFollowerInThatPass) {
  ZK_CORE_HOOK_REGISTER_EXTENDED(Named, 1, 3, nullptr, 1);
  gSelfId = ZK_CORE_HOOK_REGISTER_EXTENDED(SelfRemoving, 2, 3, nullptr, 1);
  ZK_CORE_HOOK_REGISTER_EXTENDED(Named, 3, 3, nullptr, 1);
  ZK_CORE_HOOK_REGISTER_EXTENDED(Named, 4, 3, nullptr, 1);
  ZK_CORE_HOOK_CALL(1);
  // The order fits a list that closes its gap while the walk goes on by index: with 2 gone from
  // index 1, hook 3 moves there, and the walk continues at index 2, which now holds 4. The next
  // pass reaches 3 again.
  EXPECT_EQ(gCalls, (std::vector<std::string>{"1", "2", "4"}));
  gCalls.clear();
  ZK_CORE_HOOK_CALL(1);
  EXPECT_EQ(gCalls, (std::vector<std::string>{"1", "3", "4"}));
}

TEST_F(HookTest, NoSleepPassesCallOnlyTheHooksThatAsked) {
  static u32 asked = 0;
  // The static's initializer runs once per process, so a repeated run of the test needs this
  // reset.
  asked = 0;
  ZK_CORE_HOOK_REGISTER_EXTENDED([](u32) { ++asked; ZK_CORE_YIELD_NO_SLEEP(); }, 0, 3, nullptr, 1);
  ZK_CORE_HOOK_REGISTER_EXTENDED(Counter, 9, 3, nullptr, 1);
  ZK_CORE_HOOK_CALL(1);
  // Bit 8 marks a no-sleep pass. The first hook asked during the pass before and is called again,
  // which makes 3 calls; hook 9 never asks and stays at the 1 call of the ordinary pass.
  ZK_CORE_HOOK_CALL(1 | 8);
  ZK_CORE_HOOK_CALL(1 | 8);
  EXPECT_EQ(asked, 3u);
  EXPECT_EQ(gCount[9], 1u);
  EXPECT_EQ(ap.noSleepRequest.load(), 1);
}

TEST_F(HookTest, ARunningPassStopsOnceTheQuitIsGranted) {
  // No shell is set here, so nothing refuses the quit. This hook is registered before hook 5,
  // whose count of 0 shows that the pass ended right after the grant.
  ZK_CORE_HOOK_REGISTER_EXTENDED([](u32) { ZK_CORE_PROC_QUIT(); }, 0, 3, nullptr, 1);
  ZK_CORE_HOOK_REGISTER_EXTENDED(Counter, 5, 3, nullptr, 1);
  ASSERT_TRUE(_Mac_MAKE_STATE());
  ZK_CORE_HOOK_CALL(1);
  EXPECT_EQ(gCount[5], 0u);
  EXPECT_EQ(ap.running, 0);
  EXPECT_EQ(gMACOS->quit, 1);
  // The fixture resets ap.running for the next test but not this flag.
  gMACOS->quit = 0;
}

TEST_F(HookTest, ARefusedQuitKeepsRunning) {
  ZK_CORE_SHELL_PROCS shell{};
  // An answer of 0 refuses the quit. The cast matters: a bare 0 would give the lambda the return
  // type int, and it would not convert to a function pointer returning u8.
  shell.killAp = [] { return u8(0); };
  ZK_CORE_SET_SHELL(&shell);
  EXPECT_EQ(ZK_CORE_PROC_QUIT(), 0);
  EXPECT_EQ(ap.running, 1);
}

TEST_F(HookTest, NestedPassesSkipTheBusyHookUnlessReentrant) {
  static int depth = 0;
  depth = 0;
  ZK_CORE_HOOK_REGISTER_EXTENDED([](u32 r) {
    ++gCount[r];
    // The test on depth lets just the outermost call start a nested pass; without it the reentrant
    // hook below would recurse without end.
    if (depth++ == 0) ZK_CORE_HOOK_CALL(1);  // a modal loop inside the hook
  }, 1, 3, nullptr, 1);
  ZK_CORE_HOOK_CALL(1);
  EXPECT_EQ(gCount[1], 1u);
  depth = 0;
  // Drops the first hook, which shares depth with the second and would otherwise use up the one
  // nested pass.
  gCORE->hookCount = 0;
  ZK_CORE_HOOK_REGISTER_EXTENDED([](u32 r) {
    ++gCount[r];
    if (depth++ == 0) ZK_CORE_HOOK_CALL(1);
  }, 2, 3 | ZK_HOOK_REENTRANT, nullptr, 1);
  ZK_CORE_HOOK_CALL(1);
  EXPECT_EQ(gCount[2], 2u);
}

// A hook that takes `ticks` ticks of the fake clock.
void Slow(u32 ticks) { PLAT_CLOCK_FAKE_ADVANCE(u64(ticks) * 1000000u / 60u + 1); }

TEST_F(HookTest, OnlyAHookOfMoreThanThirtyTicksIsReported) {
  PLAT_CLOCK_FAKE_SET(1000000, 0, 0, 0);
  // Slow turns 31 ticks into 31 * 1000000 / 60 + 1 = 516667. The division alone cuts to 516666,
  // just short of 31 sixtieths of a second, and would count as 30 whole ticks.
  for (u32 ticks : {30u, 31u}) {
    gLines.clear();
    gCORE->hookCount = 0;
    ZK_CORE_HOOK_REGISTER_EXTENDED(Slow, ticks, 3, PStr("Sleepy"), 1);
    ZK_CORE_HOOK_CALL(1);
    // Lines reach gLines through the application hook when the waiting messages are written, so
    // the check has to follow the drain.
    Drain();
    if (ticks == 30) {
      EXPECT_TRUE(gLines.empty());
    } else {
      ASSERT_EQ(gLines.size(), 1u);
      EXPECT_NE(gLines[0].find(" - Hook took long ZK_CORE_CALL_HOOK [31] - "), std::string::npos) << gLines[0];
      EXPECT_NE(gLines[0].find(" - Sleepy"), std::string::npos) << gLines[0];
    }
  }
  PLAT_CLOCK_FAKE_OFF();
}

TEST_F(HookTest, PlatformEventHooksShareTheIdsAndTheFirstConsumerWins) {
  const u32 a = ZK_CORE_HOOK_REGISTER_OSHOOK([](ZK_OSHOOK_EVENT* e, u32) { return u8(e->event->what == 3); }, 0,
                                             nullptr);
  const u32 b = ZK_CORE_HOOK_REGISTER_EXTENDED(Counter, 0, 3, nullptr, 1);
  // Both kinds of hook draw ids from one counter, which lets ZK_CORE_HOOK_UNREGISTER take either
  // kind by id alone.
  EXPECT_EQ(b, a + 1);
  EventRecord ev{};
  ev.what = 3;
  EXPECT_EQ(_ZK_CORE_CALL_OSHOOK(&ev), 1);
  ev.what = 4;
  EXPECT_EQ(_ZK_CORE_CALL_OSHOOK(&ev), 0);
  ZK_CORE_HOOK_UNREGISTER(a);
  ev.what = 3;
  EXPECT_EQ(_ZK_CORE_CALL_OSHOOK(&ev), 0);
  // The one hook counted is Counter; platform event hooks are not part of hookCount.
  EXPECT_EQ(gCORE->hookCount, 1);
}

TEST_F(HookTest, VariablesReplaceByIdAndCutTheirTexts) {
  EXPECT_TRUE(ZK_CORE_VAR_REGISTER(PStr("Crashcheck"), 9, 1));
  // The same id again overwrites the value and adds no entry: the count stays 1 and the value
  // reads 2.
  EXPECT_TRUE(ZK_CORE_VAR_REGISTER(PStr("Crashcheck"), 9, 2));
  EXPECT_EQ(gCORE->varCount, 1);
  u32 v = 0;
  EXPECT_TRUE(ZK_CORE_VAR_GET(9, &v));
  EXPECT_EQ(v, 2u);
  EXPECT_FALSE(ZK_CORE_VAR_REGISTER_STRING(PStr("x"), 0, PStr("text")));
  EXPECT_FALSE(ZK_CORE_VAR_REGISTER_STRING(PStr("x"), 6, nullptr));
  EXPECT_TRUE(ZK_CORE_VAR_REGISTER_STRING(PStr("host"), 6, PStr(std::string(80, 'h').c_str())));
  // Room for the longest length-prefixed string, one count byte plus 255 characters. The 80
  // characters stored above come back as 65.
  u8 text[256];
  EXPECT_TRUE(ZK_CORE_VAR_GET_STRING(6, text));
  EXPECT_EQ(text[0], 65);
  EXPECT_TRUE(ZK_CORE_VAR_UNREGISTER(9));
  EXPECT_FALSE(ZK_CORE_VAR_UNREGISTER(9));
  EXPECT_FALSE(ZK_CORE_VAR_GET(9, nullptr));
}

// --- Start and exit -----------------------------------------------------------

class ExitTest : public HookTest {
 protected:
  zktest::TempDir dir;
  void SetUp() override {
    HookTest::SetUp();
    std::snprintf(ap.homePath, sizeof ap.homePath, "%s", dir.str().c_str());
    // Replaces the flags set by CoreTest; with this setting the settings folder lies under
    // homePath, inside the temporary directory, where Marker() looks.
    ap.flags = ZK_APP_FLAG_NO_GUI | ZK_APP_FLAG_SETTINGS_BESIDE;
    // The sizes include the count byte: 1 + 8 for "Test App", and 1 + 3 for "Sub" below.
    std::memcpy(ap.appName, PStr("Test App"), 9);
    std::memcpy(ap.settingsSubFolder, PStr("Sub"), 4);
    ASSERT_TRUE(_Mac_MAKE_STATE());
  }
  std::filesystem::path Marker() const { return dir.path() / "Test App Settings" / "Sub" / "Crashcheck"; }
};

TEST_F(ExitTest, ExitRunsItsStepsInOrder) {
  ZK_CORE_GUI_PROCS gui{};
  gui.apbeStore = [](void*, void*) { gCalls.push_back("store"); };
  ZK_CORE_SET_GUI(&gui);
  ap.appHook = [](u16 m, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
    if (m == 7) gCalls.push_back("message 7");
    // The cast makes the lambda return u32 like the hook type; a bare 0 would make it int and the
    // assignment would not compile.
    return u32(0);
  };
  ZK_CORE_HOOK_REGISTER_EXTENDED([](u32 r) { gCalls.push_back("before " + std::to_string(r)); }, 1,
                                 ZK_HOOK_EXIT_BEFORE_SAVE, nullptr, 1);
  ZK_CORE_HOOK_REGISTER_EXTENDED([](u32 r) { gCalls.push_back("after " + std::to_string(r)); }, 2,
                                 ZK_HOOK_EXIT_AFTER_GUI, nullptr, 1);
  ZK_CORE_HOOK_REGISTER_EXTENDED([](u32 r) { gCalls.push_back("before " + std::to_string(r)); }, 3,
                                 ZK_HOOK_EXIT_BEFORE_SAVE, nullptr, 1);
  ZK_CORE_HOOK_REGISTER_EXTENDED([](u32 r) { gCalls.push_back("after " + std::to_string(r)); }, 4,
                                 ZK_HOOK_EXIT_AFTER_GUI, nullptr, 1);
  ZK_CORE_HOOK_REGISTER_EXTENDED(Named, 5, 3, nullptr, 1);  // an idle hook is not an exit hook
  // Three rounds of the exit wait, then the hook unregisters itself.
  static u32 rounds = 0, waitId = 0;
  rounds = 0;
  // waitId is static so that the lambda can read it without a capture; it is assigned before
  // _ZK_CORE_EXIT makes the first call.
  waitId = ZK_CORE_HOOK_REGISTER_EXTENDED([](u32) {
    gCalls.push_back("wait");
    if (++rounds == 3) ZK_CORE_HOOK_UNREGISTER(waitId);
  }, 0, ZK_HOOK_EXIT_WAIT | 3, nullptr, 1);
  ap.running = 0;
  _ZK_CORE_EXIT();
  // Exit hooks run in reverse order of registration within each phase, 3 before 1 and 4 before 2.
  // The settings are stored and message 7 is sent between the two phases, and idle hook 5 is
  // absent.
  EXPECT_EQ(gCalls, (std::vector<std::string>{"wait", "wait", "wait", "before 3", "before 1", "store",
                                              "message 7", "after 4", "after 2"}));
}

TEST_F(ExitTest, TheExitWaitGivesUpOnAHookThatNeverUnregisters) {
  PLAT_CLOCK_FAKE_SET(1000000, 0, 0, 0);
  // The hook moves the fake clock itself on each call, so time passes during the wait although the
  // test never gets control back until the exit returns.
  ZK_CORE_HOOK_REGISTER_EXTENDED([](u32) { PLAT_CLOCK_FAKE_ADVANCE(100000); }, 0, ZK_HOOK_EXIT_WAIT | 3,
                                 PStr("Stuck"), 1);
  ap.running = 0;
  _ZK_CORE_EXIT();  // returns: the bound ends the wait
  PLAT_CLOCK_FAKE_OFF();
  ap.running = 1;
  gCORE->exiting = 0;
  Drain();
  ASSERT_EQ(gLines.size(), 1u);
  EXPECT_NE(gLines[0].find("Exit wait given up _ZK_CORE_EXIT [-1] - Stuck"), std::string::npos) << gLines[0];
}

TEST_F(ExitTest, TheCrashMarkerLivesFromStartToExitAndIsSeenOnTheNextStart) {
  ZK_CORE_SET_GUI(nullptr);
  ASSERT_TRUE(_ZK_CORE_INIT());
  EXPECT_TRUE(std::filesystem::exists(Marker()));
  EXPECT_EQ(std::filesystem::file_size(Marker()), 1u);
  // No marker was there before this start, so the variable is not registered at all, rather than
  // registered as 0.
  EXPECT_FALSE(ZK_CORE_VAR_GET(ZK_VAR_CRASHCHECK, nullptr));
  u32 maker = 0;
  EXPECT_TRUE(ZK_CORE_VAR_GET(ZK_VAR_MAKER, &maker));
  EXPECT_EQ(maker, FOURCC("ZEQ "));
  // The start registered "Async" and then "Core", last (the file layer's
  // hook joined when the marker was written).
  ASSERT_GE(gCORE->hookCount, 2);
  // Counted from the end, because the file layer's hook may already stand before these two.
  EXPECT_EQ(gCORE->hooks[gCORE->hookCount - 2].proc, _ZK_ASYNC_TASKS);
  EXPECT_EQ(gCORE->hooks[gCORE->hookCount - 1].proc, _ZK_CORE_IDLE);
  // A second start without an exit between finds the marker.
  gCORE->hookCount = 0;
  ASSERT_TRUE(_ZK_CORE_INIT());
  u32 v = 0;
  EXPECT_TRUE(ZK_CORE_VAR_GET(ZK_VAR_CRASHCHECK, &v));
  EXPECT_EQ(v, 1u);
  _ZK_CORE_EXIT();
  EXPECT_FALSE(std::filesystem::exists(Marker()));
  // Timer and flag are cleared together so that they agree for later tests; the fixture's SetUp
  // touches neither.
  PLAT_LOOP_SET_TIMER(0);
  gMACOS->timerInstalled = 0;
}

TEST_F(ExitTest, StartOrderReachesTheShellAndTheSettingsTable) {
  ZK_CORE_GUI_PROCS gui{};
  gui.apbeRead = [](void*, void*) { gCalls.push_back("read"); return u32(1); };
  gui.behaApply = [](void*) { gCalls.push_back("beha"); };
  gui.appeApply = [](void*) { gCalls.push_back("appe"); };
  gui.behaApplyLog = [](void*) { gCalls.push_back("log"); };
  // Set so that a wrongly started GUI would show up as "gui" in the list; SetUp's
  // ZK_APP_FLAG_NO_GUI keeps it from being called.
  gui.guiStart = [] { gCalls.push_back("gui"); };
  ZK_CORE_SET_GUI(&gui);
  ZK_CORE_SHELL_PROCS shell{};
  shell.initLibs = [] { gCalls.push_back("libs"); };
  ZK_CORE_SET_SHELL(&shell);
  ap.appHook = [](u16 m, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
    if (m == 6) gCalls.push_back("message 6");
    return u32(0);
  };
  ASSERT_TRUE(_ZK_CORE_INIT());
  // No GUI: the GUI modules are not started.
  EXPECT_EQ(gCalls, (std::vector<std::string>{"read", "beha", "appe", "libs", "message 6", "log"}));
  // The order was compared above, so whatever the exit calls cannot disturb it; the exit ends the
  // start made by this test.
  ap.running = 0;
  _ZK_CORE_EXIT();
}

}  // namespace
