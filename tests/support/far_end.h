// The scripted far end of a byte line (tests/peers/far_end.py) as a child
// process: a pty master, a TCP listener or a TCP client on 127.0.0.1 that
// sends what its script says and records what arrives, time-stamped.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/spawn_attr.h"

namespace zktest {

class FarEnd {
 public:
  struct Event {
    bool rx;              // arrived at the far end (else written by it)
    long long us;         // since the script started
    std::vector<unsigned char> bytes;
  };

  // mode "--pty", "--listen" or "--connect PORT"; script: the steps, one a
  // line (see far_end.py).
  FarEnd(const std::string& mode, const std::string& script) {
    char name[] = "/tmp/far_end_XXXXXX";
    int sfd = mkstemp(name);
    if (sfd < 0) return;
    scriptPath_ = name;
    if (write(sfd, script.data(), script.size()) != ssize_t(script.size())) return;
    close(sfd);
    int out[2];
    if (pipe(out) != 0) return;
    const std::string peer = std::string(ZK_TEST_PEERS_DIR) + "/far_end.py";
    std::vector<std::string> args = {"python3", peer};
    std::istringstream m(mode);
    for (std::string w; m >> w;) args.push_back(w);
    args.push_back(scriptPath_);
    pid_ = fork();
    if (pid_ == 0) {
      ClearSignalMask();
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp("python3", argv.data());
      _exit(127);
    }
    close(out[1]);
    out_ = fdopen(out[0], "r");
  }
  ~FarEnd() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_) fclose(out_);
    if (!scriptPath_.empty()) unlink(scriptPath_.c_str());
  }
  FarEnd(const FarEnd&) = delete;
  FarEnd& operator=(const FarEnd&) = delete;

  // The first line: "slave PATH" (pty) or "port N" (listener); the value.
  std::string Hello() {
    std::string l = Line();
    size_t k = l.find(' ');
    return k == std::string::npos ? std::string() : l.substr(k + 1);
  }
  // True once the peer has ended (no waiting).
  bool Ended() {
    if (exited_) return true;
    int st = 0;
    if (pid_ > 0 && waitpid(pid_, &st, WNOHANG) == pid_) {
      exited_ = true;
      status_ = st;
    }
    return exited_;
  }
  // After the end: the recorded events and whether every expect was met.
  std::vector<Event> Events(bool* ok) {
    std::vector<Event> ev;
    bool good = true;
    for (std::string l = Line(); !l.empty() && l != "end"; l = Line()) {
      if (l.rfind("timeout", 0) == 0) {
        good = false;
        continue;
      }
      std::istringstream in(l);
      std::string kind, hex;
      Event e{};
      in >> kind >> e.us >> hex;
      e.rx = kind == "rx";
      for (size_t i = 0; i + 1 < hex.size(); i += 2) e.bytes.push_back((unsigned char)std::stoi(hex.substr(i, 2), nullptr, 16));
      ev.push_back(e);
    }
    Ended();
    if (ok) *ok = good && exited_ && WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
    return ev;
  }

 private:
  std::string Line() {
    if (!out_) return {};
    char buf[16384];
    if (!fgets(buf, sizeof buf, out_)) return {};
    std::string l(buf);
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    return l;
  }
  std::string scriptPath_;
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  bool exited_ = false;
  int status_ = 0;
};

}  // namespace zktest
