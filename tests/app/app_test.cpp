// The real application process: start, idle, quit on a signal, and the crash
// marker across a run that was killed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "support/qlx_setup.h"
#include "support/tempdir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Each test runs its own copy of the executable, so that its home folder
// (the folder holding the executable) and its settings are its own.
class AppTest : public ::testing::Test {
 protected:
  zktest::TempDir dir;
  fs::path exe;
  void SetUp() override {
    exe = dir.path() / "clipspinner";
    fs::copy_file(ZK_APP_BINARY, exe);
  }
  fs::path Marker() const {
    return dir.path() / "VARN Clipspinner Pro Settings" / "VARN Clipspinner Pro" / "Crashcheck";
  }
  pid_t Start() {
    pid_t pid = 0;
    std::string path = exe.string();
    char* argv[] = {path.data(), nullptr};
    EXPECT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), 0);
    return pid;
  }
  bool WaitFor(const std::function<bool()>& ok, int ms = 20000) {
    for (int i = 0; i < ms / 5; ++i) {
      if (ok()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return ok();
  }
  int Stop(pid_t pid, int sig) {
    kill(pid, sig);
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  }
};

TEST_F(AppTest, QuitsCleanlyOnASignalAndRemovesItsMarker) {
  for (int sig : {SIGINT, SIGTERM}) {
    pid_t pid = Start();
    ASSERT_TRUE(WaitFor([&] { return fs::exists(Marker()); })) << "no crash marker while running";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // idle passes
    const int status = Stop(pid, sig);
    ASSERT_TRUE(WIFEXITED(status)) << sig;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(fs::exists(Marker()));
  }
}

TEST_F(AppTest, AKilledRunLeavesItsMarkerAndTheNextRunEndsCleanly) {
  std::ofstream(dir.path() / "#clipspinner") << "left over";
  pid_t first = Start();
  ASSERT_TRUE(WaitFor([&] { return fs::exists(Marker()); }));
  EXPECT_FALSE(fs::exists(dir.path() / "#clipspinner"));
  const int killed = Stop(first, SIGKILL);
  EXPECT_TRUE(WIFSIGNALED(killed));
  EXPECT_TRUE(fs::exists(Marker()));  // the run did not end cleanly
  // The second run deletes a new leftover once it is up (signals blocked).
  std::ofstream(dir.path() / "#clipspinner") << "left over";
  pid_t second = Start();
  ASSERT_TRUE(WaitFor([&] { return !fs::exists(dir.path() / "#clipspinner"); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(fs::exists(Marker()));
  const int status = Stop(second, SIGINT);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(fs::exists(Marker()));
}

}  // namespace

// The whole road of a start: the shell names the application and reads its
// resources, the player layer opens the stored simulation player, and the
// messages say so; a quit ends it in order.
TEST_F(AppTest, StartsItsStoredPlayersAndReportsThem) {
  fs::copy_file(ZK_RESOURCE_FILE, dir.path() / "VARN Clipspinner Pro.zkr");
  zktest::WriteSimulationSetup(dir.path() / "VARN Clipspinner Pro Settings" / "VARN Clipspinner Pro", {{"Sim 1", 1}});
  fs::path log = dir.path() / "stderr.txt";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  std::string path = exe.string();
  char* argv[] = {path.data(), nullptr};
  ASSERT_EQ(posix_spawn(&pid, path.c_str(), &fa, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  auto text = [&] {
    std::ifstream in(log);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  // Messages are written one per idle pass: wait for both lines.
  bool opened = WaitFor([&] {
    std::string t = text();
    return t.find("Sim 1 (Simulation Player/Recorder): idle") != std::string::npos &&
           t.find("Software Release") != std::string::npos;
  }, 60000);
  int status = Stop(pid, SIGINT);
  std::string out = text();
  EXPECT_TRUE(opened) << out;
  EXPECT_NE(out.find("Software Release"), std::string::npos) << out;
  EXPECT_NE(out.find("[QLX] Device Open"), std::string::npos) << out;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(fs::exists(Marker()));
}
