// The real application process: start, idle, quit on a signal, and the crash
// marker across a run that was killed.
#include <gtest/gtest.h>

#include <cctype>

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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/qlx_setup.h"
#include "support/tempdir.h"
#include "support/spawn_attr.h"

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
    return Settings() / "Crashcheck";
  }
  fs::path Settings() const { return dir.path() / "VARN Clipspinner Pro Settings" / "VARN Clipspinner Pro"; }
  // Starts the executable; with a path, its standard error goes to that file.
  pid_t Start(const fs::path& stderrFile = {}) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (!stderrFile.empty())
      posix_spawn_file_actions_addopen(&fa, 2, stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    std::string path = exe.string();
    char* argv[] = {path.data(), nullptr};
    EXPECT_EQ(posix_spawn(&pid, path.c_str(), &fa, zktest::CleanSpawnAttr(), argv, environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    return pid;
  }
  static std::string Text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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
  zktest::WriteSimulationSetup(Settings(), {{"Sim 1", 1}});
  fs::path log = dir.path() / "stderr.txt";
  pid_t pid = Start(log);
  auto text = [&] { return Text(log); };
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

// The main log of a real run: a stored behaviour record that asks for every
// message (log flags bit 1, the error window's bit 2) and is too short to
// reach the log settings, which keep their defaults: a daily "Main Log" in
// the settings folder. Every line the run wrote is in it, the last ones too.
TEST_F(AppTest, TheMainLogHoldsEveryLineOfTheRunUpToTheQuit) {
  fs::copy_file(ZK_RESOURCE_FILE, dir.path() / "VARN Clipspinner Pro.zkr");
  fs::create_directories(Settings());
  const uint32_t behaviour[7] = {1, 0, 6, 0, 2, 2, 6};  // up to the log flags
  std::ofstream(Settings() / "Behavior.intel", std::ios::binary)
      .write(reinterpret_cast<const char*>(behaviour), sizeof behaviour);
  fs::path err = dir.path() / "stderr.txt";
  pid_t pid = Start(err);
  const bool released = WaitFor([&] { return Text(err).find("Software Release") != std::string::npos; }, 60000);
  const int status = Stop(pid, SIGINT);
  ASSERT_TRUE(released) << Text(err);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  std::vector<fs::path> logs;
  for (const auto& e : fs::directory_iterator(Settings()))
    if (e.path().filename().string().rfind("Main Log_", 0) == 0) logs.push_back(e.path());
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].extension(), ".txt");
  EXPECT_TRUE(fs::exists(Settings() / "Main Log.dat"));
  const std::string file = Text(logs[0]);
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(file.back(), '\n');
  // The lines the run wrote to standard error (the errors go there through
  // syslog, in its own form) are in the file in their order, the last one
  // written before the quit included.
  std::vector<std::string> lines;
  std::istringstream in(Text(err));
  for (std::string l; std::getline(in, l);)
    if (const size_t dash = l.find(" - "); !l.empty() && std::isdigit(static_cast<unsigned char>(l[0])) && dash != std::string::npos && dash < 32)
      lines.push_back(l + "\n");  // a time-stamped line, as the log file ends it
  ASSERT_FALSE(lines.empty());
  size_t at = 0;
  for (const std::string& l : lines) {
    const size_t found = file.find(l, at);
    ASSERT_NE(found, std::string::npos) << "missing from the main log: " << l << "\n" << file;
    at = found + l.size();
  }
  EXPECT_NE(file.find("Software Release"), std::string::npos);
}
