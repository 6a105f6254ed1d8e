// Two application processes on this machine: one serves its house time on
// its player server, the other's house clock follows it (verbose), and the
// follower's log shows the reference it took.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "comms/rtc/rtc.h"
#include "support/tempdir.h"
#include "support/free_port.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

using zktest::FreePort;

// One copy of the application in a folder of its own, with its server port
// and house-clock settings.
struct App {
  zktest::TempDir dir;
  fs::path exe, log;
  pid_t pid = -1;
  fs::path Settings() const { return dir.path() / "VARN Clipspinner Pro Settings"; }
  App(u16 serverPort, const RTC_PREFS* clock) {
    exe = dir.path() / "clipspinner";
    fs::copy_file(ZK_APP_BINARY, exe);
    fs::copy_file(ZK_RESOURCE_FILE, dir.path() / "VARN Clipspinner Pro.zkr");
    fs::create_directories(Settings() / "VARN Clipspinner Pro");
    std::ofstream(Settings() / "QLX Server Port.intel", std::ios::binary)
        .write(reinterpret_cast<const char*>(&serverPort), 2);
    if (clock)
      std::ofstream(Settings() / "VARN Clipspinner Pro" / "RTC.intel", std::ios::binary)
          .write(reinterpret_cast<const char*>(clock), sizeof *clock);
  }
  void Start() {
    log = dir.path() / "stderr.txt";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string path = exe.string();
    char* argv[] = {path.data(), nullptr};
    EXPECT_EQ(posix_spawn(&pid, path.c_str(), &fa, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&fa);
  }
  std::string Log() const {
    std::ifstream in(log);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  int Stop() {
    int status = 0;
    if (pid > 0) {
      kill(pid, SIGINT);
      waitpid(pid, &status, 0);
      pid = -1;
    }
    return status;
  }
  ~App() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

bool WaitFor(const std::function<bool()>& ok, int ms) {
  for (int i = 0; i < ms / 10; ++i) {
    if (ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ok();
}

TEST(RtcApp, AHouseClockFollowsAnotherApplication) {
  const u16 port = FreePort();
  App master(port, nullptr);
  RTC_PREFS follow;
  RTC_INIT_PREFS(&follow);
  follow.flags = RTC_FLAG_VERBOSE;
  for (u16& s : follow.source) s = RTC_SOURCE_MASTER;
  follow.master.transport = CLS_KIND_TCP;
  std::memcpy(follow.master.host, "\x09" "127.0.0.1", 10);
  follow.master.port = port;
  App follower(0, &follow);
  master.Start();
  follower.Start();
  const bool taken = WaitFor([&] { return follower.Log().find("Setting initial reference timecode") != std::string::npos; },
                             30000);
  EXPECT_TRUE(taken) << follower.Log();
  EXPECT_EQ(follower.Stop(), 0);
  EXPECT_EQ(master.Stop(), 0);
}

}  // namespace
