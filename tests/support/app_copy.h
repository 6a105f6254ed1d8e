// One copy of the application in a folder of its own, with its player
// server's port in its settings: started as a separate process, its
// standard error read as its log, and stopped by a signal.
#pragma once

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

#include <gtest/gtest.h>

#include "support/tempdir.h"
#include "support/spawn_attr.h"

namespace zktest {

struct AppCopy {
  TempDir dir;
  std::filesystem::path exe, log;
  pid_t pid = -1;
  std::chrono::steady_clock::time_point start;

  std::filesystem::path Settings() const { return dir.path() / "VARN Clipspinner Pro Settings"; }
  explicit AppCopy(uint16_t serverPort) {
    exe = dir.path() / "clipspinner";
    std::filesystem::copy_file(ZK_APP_BINARY, exe);
    std::filesystem::copy_file(ZK_RESOURCE_FILE, dir.path() / "VARN Clipspinner Pro.zkr");
    std::filesystem::create_directories(Settings() / "VARN Clipspinner Pro");
    std::ofstream(Settings() / "QLX Server Port.intel", std::ios::binary)
        .write(reinterpret_cast<const char*>(&serverPort), 2);
  }
  void Start() {
    log = dir.path() / "stderr.txt";
    start = std::chrono::steady_clock::now();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string path = exe.string();
    char* argv[] = {path.data(), nullptr};
    EXPECT_EQ(posix_spawn(&pid, path.c_str(), &fa, zktest::CleanSpawnAttr(), argv, environ), 0);
    posix_spawn_file_actions_destroy(&fa);
  }
  std::string Log() const {
    std::ifstream in(log);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // SIGINT, then the exit status.
  int Stop() {
    int status = 0;
    if (pid > 0) {
      kill(pid, SIGINT);
      waitpid(pid, &status, 0);
      pid = -1;
    }
    return status;
  }
  ~AppCopy() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

// Polls every 10 ms for at most ms milliseconds.
inline bool WaitFor(const std::function<bool()>& ok, int ms) {
  for (int i = 0; i < ms / 10; ++i) {
    if (ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ok();
}

}  // namespace zktest
