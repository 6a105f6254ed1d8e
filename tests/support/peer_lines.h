// A peer's output lines, read without blocking the loop, and lines sent to it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/peer_process.h"

namespace zktest {

class PeerLines {
 public:
  explicit PeerLines(PeerProcess& p) : peer_(p) { fcntl(p.out(), F_SETFL, O_NONBLOCK); }
  // Takes what the peer has written so far; whole lines go to `lines`.
  void Read() {
    char buf[4096];
    ssize_t n;
    while ((n = read(peer_.out(), buf, sizeof buf)) > 0) partial_.append(buf, size_t(n));
    for (size_t nl; (nl = partial_.find('\n')) != std::string::npos; partial_.erase(0, nl + 1))
      lines.push_back(partial_.substr(0, nl));
  }
  bool Has(const std::string& prefix) const {
    for (const auto& l : lines)
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  }
  // The space-separated fields of every line that starts with the prefix.
  std::vector<std::vector<std::string>> With(const std::string& prefix) const {
    std::vector<std::vector<std::string>> out;
    for (const auto& l : lines) {
      if (l.rfind(prefix, 0) != 0) continue;
      std::vector<std::string> f;
      for (size_t at = 0; at <= l.size();) {
        size_t end = l.find(' ', at);
        if (end == std::string::npos) end = l.size();
        f.push_back(l.substr(at, end - at));
        at = end + 1;
      }
      out.push_back(f);
    }
    return out;
  }
  void Send(const std::string& line) { (void)!write(peer_.in(), line.data(), line.size()); }

  std::vector<std::string> lines;

 private:
  PeerProcess& peer_;
  std::string partial_;
};

}  // namespace zktest
