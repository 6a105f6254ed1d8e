// The independent 9-pin controller of tests/peers, on a pty of its own:
// started as a process, driven line by line while the test runs its idle
// passes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace ninepin {

class Peer {
 public:
  Peer() {
    int out[2], in[2];
    if (pipe(out) != 0 || pipe(in) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      std::string script = std::string(ZK_TEST_PEERS_DIR) + "/ninepin_controller.py";
      execlp("python3", "python3", script.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    char c;
    while (read(stdout_, &c, 1) == 1 && c != '\n') slave_ += c;
    fcntl(stdout_, F_SETFL, O_NONBLOCK);
  }
  ~Peer() {
    if (stdin_ >= 0) close(stdin_);  // the controller ends when its input closes
    if (stdout_ >= 0) close(stdout_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  const std::string& slave() const { return slave_; }

  // Sends one command line and runs pass() until the answer line arrives
  // (at most ms of real time); "" when none came.
  std::string Ask(const std::string& line, const std::function<void()>& pass, int ms = 8000) {
    std::string l = line + "\n";
    if (write(stdin_, l.data(), l.size()) != ssize_t(l.size())) return "";
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      pass();
      pollfd p{stdout_, POLLIN, 0};
      if (poll(&p, 1, 1) > 0) {
        char buf[512];
        ssize_t n = read(stdout_, buf, sizeof buf);
        if (n > 0) buffer_.append(buf, size_t(n));
      }
      size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string answer = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return answer;
      }
    }
    return "";
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1;
  std::string slave_, buffer_;
};

// The bytes of a "reply HH HH ... us=N" answer; empty for any other answer.
inline std::vector<int> ReplyBytes(const std::string& answer) {
  std::vector<int> out;
  std::istringstream in(answer);
  std::string word;
  in >> word;
  if (word != "reply") return out;
  while (in >> word && word.rfind("us=", 0) != 0) out.push_back(std::stoi(word, nullptr, 16));
  return out;
}

}  // namespace ninepin
