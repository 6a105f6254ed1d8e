// The shell's start and stop of the routing layer: in process, the
// application's modules start in their order, so the "GVR" and "MST" hooks
// stand before the player layer's and the status window of the default
// router exists; the stop ends the registry. Then the real executable with
// its resources starts and quits cleanly on a signal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "app/shell/shell.h"
#include "core/async/async.h"
#include "core/str/str.h"
#include "gui/wind_fixture.h"
#include "player/qlx/qlx.h"
#include "routing/gvr/gvr.h"
#include "routing/mst/mst.h"
#include "support/tempdir.h"
#include "support/spawn_attr.h"

// Checks the routing layer from inside and from outside. The fixture points the process-wide `ap`
// at a temporary home, so that `STDInitAp` and `STDKillAp` can run in the test process while the
// hook table and the default router are inspected. The other test sees only a child process,
// judged by its marker file, exit status and standard error.
extern char** environ;

namespace zktest {
namespace {

namespace fs = std::filesystem;

// Hook names carry their length in byte 0 and their text from byte 1. The result is the position
// in the table, or -1 when the name is absent.
i32 HookIndex(const char* name) {
  for (u32 i = 0; i < gCORE->hookCount; ++i)
    if (std::string(reinterpret_cast<const char*>(gCORE->hooks[i].name + 1), gCORE->hooks[i].name[0]) == name)
      return i32(i);
  return -1;
}

class RoutingShellTest : public WindTest {
 protected:
  TempDir home;
  char savedHome[sizeof ap.homePath] = {};
  Str63 savedName = {};
  u32 savedFlags = 0;
  void SetUp() override {
    WindTest::SetUp();
    std::memcpy(savedHome, ap.homePath, sizeof savedHome);
    std::memcpy(savedName, ap.appName, sizeof savedName);
    savedFlags = ap.flags;
    std::snprintf(ap.homePath, sizeof ap.homePath, "%s", home.str().c_str());
    STR_COPY(ap.appName, PStr("VARN Clipspinner Pro"));
    ap.flags |= ZK_APP_FLAG_SETTINGS_BESIDE;
    _ZK_ASYNC_INIT();
  }
  // The routing base is still there after `STDKillAp`, so it is ended here, while the window
  // fixture still stands. The saved `ap` fields go back last.
  void TearDown() override {
    _GVR_KILL();
    WindTest::TearDown();
    std::memcpy(ap.homePath, savedHome, sizeof savedHome);
    std::memcpy(ap.appName, savedName, sizeof savedName);
    ap.flags = savedFlags;
  }
};

TEST_F(RoutingShellTest, TheRoutingHooksStandBeforeThePlayerLayersAndStopWithTheShell) {
  // Starts from an empty table, so the positions found below come from `STDInitAp` alone.
  gCORE->hookCount = 0;
  STDInitAp();
  const i32 gvr = HookIndex("GVR"), mst = HookIndex("MST"), qlx = HookIndex("QLX");
  EXPECT_GE(gvr, 0);
  // With `gvr` at least 0, each strict comparison also proves presence, since an absent hook's -1
  // cannot be greater.
  EXPECT_GT(mst, gvr);
  EXPECT_GT(qlx, mst);
  ASSERT_NE(gGVRBASE, nullptr);
  ASSERT_NE(gGVRBASE->defaultRouter, nullptr);
  EXPECT_NE(gGVRBASE->defaultRouter->window, nullptr);
  EXPECT_EQ(gGVRBASE->defaultRouter->eventHook, _MST_GVR_ROUTER_HOOK);
  EXPECT_EQ(STDKillAp(), 1);
  EXPECT_EQ(gMSTSYS, nullptr);
  EXPECT_EQ(HookIndex("MST"), -1);
  // Read through the base that outlives the stop: the router remains, but its event hook is
  // detached.
  EXPECT_EQ(gGVRBASE->defaultRouter->eventHook, nullptr);
}

TEST(RoutingApp, TheApplicationWithItsRouterQuitsCleanly) {
  TempDir dir;
  const fs::path exe = dir.path() / "clipspinner";
  fs::copy_file(ZK_APP_BINARY, exe);
  fs::copy_file(ZK_RESOURCE_FILE, dir.path() / "VARN Clipspinner Pro.zkr");
  const fs::path log = dir.path() / "stderr.txt";
  const fs::path marker = dir.path() / "VARN Clipspinner Pro Settings" / "VARN Clipspinner Pro" / "Crashcheck";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string path = exe.string();
  char* argv[] = {path.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, path.c_str(), &fa, zktest::CleanSpawnAttr(), argv, environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  bool up = false;
  // Up to 4000 waits of 5 ms, so about 20 seconds for a slow start; the marker's appearance ends
  // the loop early.
  for (int i = 0; i < 4000 && !up; ++i) {
    up = fs::exists(marker);
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Not an `ASSERT`: the child must still be signalled and reaped below when the marker never
  // came.
  EXPECT_TRUE(up) << "no crash marker while running";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // idle passes with the router's hooks
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  // The exit code means something only after a normal exit; death by a signal stops the test here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(fs::exists(marker));
  std::ifstream in(log);
  const std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
  EXPECT_EQ(err.find("MST"), std::string::npos) << err;
  EXPECT_EQ(err.find("[GVR]"), std::string::npos) << err;
}

}  // namespace
}  // namespace zktest
