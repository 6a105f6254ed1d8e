// The recorder simulator of tests/peers (vdcp_recorder.py) on a pty of its
// own: started with its arguments, told what to do through its input, and
// the commands it received read back from its "rx" lines.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "support/peer_process.h"

namespace vdcprec {

class Recorder {
 public:
  // Starts the simulator on a pty; the slave's path, empty on failure.
  std::string Start(std::vector<std::string> args) {
    args.insert(args.begin(), "--pty");
    peer_ = std::make_unique<zktest::PeerProcess>("vdcp_recorder.py", args);
    const std::string slave = peer_->ReadLine();
    fcntl(peer_->out(), F_SETFL, O_NONBLOCK);
    return slave;
  }
  void Stop() {
    peer_.reset();
    pending_.clear();
    rx.clear();
  }
  void Tell(const std::string& line) {
    const std::string l = line + "\n";
    ASSERT_EQ(write(peer_->in(), l.data(), l.size()), ssize_t(l.size()));
  }
  // Takes the lines printed so far into rx ("TT.CC HEXDATA").
  void Read() {
    if (!peer_) return;
    char buf[4096];
    ssize_t n;
    while ((n = read(peer_->out(), buf, sizeof buf)) > 0) pending_.append(buf, size_t(n));
    size_t at;
    while ((at = pending_.find('\n')) != std::string::npos) {
      if (at > 3) rx.push_back(pending_.substr(3, at - 3));
      pending_.erase(0, at + 1);
    }
  }
  bool Got(const std::string& cmd) const { return Count(cmd) > 0; }
  size_t Count(const std::string& cmd) const {
    size_t k = 0;
    for (auto& l : rx) k += l.rfind(cmd, 0) == 0;
    return k;
  }

  std::vector<std::string> rx;

 private:
  std::unique_ptr<zktest::PeerProcess> peer_;
  std::string pending_;
};

}  // namespace vdcprec
