// The independent 9-pin controller of tests/peers, on a pty of its own:
// started as a process, driven line by line while the test runs its idle
// passes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/peer_process.h"

namespace ninepin {

class Peer {
 public:
  Peer() : process_("ninepin_controller.py") {
    slave_ = process_.ReadLine();
    fcntl(process_.out(), F_SETFL, O_NONBLOCK);
  }

  const std::string& slave() const { return slave_; }

  // Sends one command line and runs pass() until the answer line arrives
  // (at most ms of real time); "" when none came.
  std::string Ask(const std::string& line, const std::function<void()>& pass, int ms = 8000) {
    std::string l = line + "\n";
    if (write(process_.in(), l.data(), l.size()) != ssize_t(l.size())) return "";
    return Next(pass, ms);
  }

  // Sends one command line and collects the answer lines up to and with the
  // first that starts with last (at most ms of real time in all).
  std::vector<std::string> AskLines(const std::string& line, const std::string& last,
                                    const std::function<void()>& pass, int ms) {
    std::vector<std::string> lines;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    lines.push_back(Ask(line, pass, ms));
    while (!lines.back().empty() && lines.back().rfind(last, 0) != 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      lines.push_back(Next(pass, int(left.count())));
    }
    return lines;
  }

 private:
  // The next answer line, passing meanwhile; "" when none came within ms.
  std::string Next(const std::function<void()>& pass, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      pass();
      pollfd p{process_.out(), POLLIN, 0};
      if (poll(&p, 1, 1) > 0) {
        char buf[512];
        ssize_t n = read(process_.out(), buf, sizeof buf);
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

  zktest::PeerProcess process_;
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
