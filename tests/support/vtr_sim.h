// The 9-pin VTR simulator of tests/peers (vtr_sim.py) as a child process:
// control lines to its standard input, its answers and the pty slave it
// made on its standard output, its log of frames read ("RX") and written
// ("TX"), each with the simulator's monotonic time in nanoseconds. Used by
// the tests and the benchmarks alike, so it needs nothing but POSIX.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/spawn_attr.h"

extern char** environ;

namespace zktest {

class VtrSim {
 public:
  struct Entry {
    long long ns;
    std::string dir, hex;
  };

  VtrSim(const std::string& script, const std::string& log) : log_(log) {
    std::remove(log.c_str());
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::string path = script;
    char* argv[] = {const_cast<char*>("python3"), path.data(), const_cast<char*>(log_.c_str()), nullptr};
    if (posix_spawnp(&pid_, "python3", &fa, zktest::CleanSpawnAttr(), argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
    if (pid_ > 0) slave_ = Line();
  }
  ~VtrSim() {
    if (in_ >= 0) close(in_);  // the simulator ends when its input closes
    if (out_ >= 0) close(out_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  VtrSim(const VtrSim&) = delete;
  VtrSim& operator=(const VtrSim&) = delete;

  // The pty slave the simulator listens on; empty when it did not start.
  const std::string& slave() const { return slave_; }

  // Sends a control line; Say waits for its answer line and returns it.
  void Tell(const std::string& line) {
    std::string l = line + "\n";
    if (write(in_, l.data(), l.size()) != ssize_t(l.size())) return;
  }
  std::string Say(const std::string& line) {
    Tell(line);
    return Line();
  }
  // The next answer line, or "" after ms milliseconds without one.
  std::string Answer(int ms) {
    pollfd p{out_, POLLIN, 0};
    return poll(&p, 1, ms) == 1 ? Line() : std::string();
  }

  std::vector<Entry> Entries() const {
    std::vector<Entry> out;
    std::ifstream in(log_);
    for (std::string l; std::getline(in, l);) {
      long long ns = 0;
      char dir[3] = {0}, hex[256] = {0};
      if (std::sscanf(l.c_str(), "%lld %2s %255s", &ns, dir, hex) == 3) out.push_back({ns, dir, hex});
    }
    return out;
  }
  // The frames of one direction ("RX" or "TX"), hex, in order.
  std::vector<std::string> Frames(const char* dir) const {
    std::vector<std::string> out;
    for (auto& e : Entries())
      if (e.dir == dir) out.push_back(e.hex);
    return out;
  }
  // The log trails the line: the simulator writes an answer, then logs it.
  // While it answers every command, waits (real time, at most ms
  // milliseconds) until each frame received has its answer logged; the
  // answers, in order.
  std::vector<std::string> Answers(int ms = 20000) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      std::vector<std::string> rx, tx;
      for (auto& e : Entries()) (e.dir == "RX" ? rx : tx).push_back(e.hex);
      if (tx.size() >= rx.size() || std::chrono::steady_clock::now() >= end) return tx;
      poll(nullptr, 0, 1);
    }
  }
  int CountReceived(const std::string& frame) const {
    int n = 0;
    for (auto& f : Frames("RX")) n += f == frame;
    return n;
  }
  // Microseconds from each written byte or answer to the next frame read.
  std::vector<double> Turnarounds() const {
    std::vector<double> us;
    auto e = Entries();
    for (size_t i = 0; i + 1 < e.size(); ++i)
      if (e[i].dir == "TX" && e[i + 1].dir == "RX") us.push_back(double(e[i + 1].ns - e[i].ns) / 1000.0);
    return us;
  }
  void ClearLog() { std::ofstream(log_, std::ios::trunc); }

 private:
  std::string Line() {
    std::string s;
    char c;
    while (out_ >= 0 && read(out_, &c, 1) == 1 && c != '\n') s += c;
    return s;
  }
  std::string log_;
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string slave_;
};

}  // namespace zktest
