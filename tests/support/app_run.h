// Running the application process beside an automation peer: the
// application started with its own serial ports and its standard error in a
// file, a wait for a line of that file, and the peer's whole report.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/peer_process.h"
#include "support/spawn_attr.h"

extern char** environ;

namespace zktest {

inline std::string FileText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Starts the application at `exe` with ZK_SERIAL_PORTS set to `serialPorts`
// and its standard error written to `stderrFile`; its pid, 0 on failure.
inline pid_t SpawnApp(const std::filesystem::path& exe, const std::string& serialPorts,
                      const std::filesystem::path& stderrFile) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 2, stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "ZK_SERIAL_PORTS=", 16) != 0) env.emplace_back(*e);
  env.push_back("ZK_SERIAL_PORTS=" + serialPorts);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string path = exe.string();
  char* argv[] = {path.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, path.c_str(), &fa, zktest::CleanSpawnAttr(), argv, envp.data()) != 0) pid = 0;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Waits up to a minute for `needle` to appear in `file` (messages reach
// standard error one per idle pass).
inline bool AwaitText(const std::filesystem::path& file, const std::string& needle) {
  for (int i = 0; i < 12000; ++i) {
    if (FileText(file).find(needle) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Everything the peer writes until it ends (up to two minutes); its exit
// status in *status (-1 while it still runs).
inline std::string PeerReport(PeerProcess& peer, int* status) {
  std::string report;
  *status = -1;
  char buf[4096];
  for (int i = 0; i < 24000 && !peer.Exited(status); ++i) {
    pollfd p{peer.out(), POLLIN, 0};
    if (poll(&p, 1, 5) > 0) {
      const ssize_t n = read(peer.out(), buf, sizeof buf);
      if (n > 0) report.append(buf, size_t(n));
    }
  }
  ssize_t n;
  while ((n = read(peer.out(), buf, sizeof buf)) > 0) report.append(buf, size_t(n));
  return report;
}

}  // namespace zktest
