// A pty pair for serial-line tests: the slave stands for a port's device,
// the test (or a peer process) speaks on the master.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace zktest {

class PtyPair {
 public:
  PtyPair() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const char* name = ptsname(master_);
    if (name) slave_ = name;
    // Holding the slave open keeps the master from reading EIO while the
    // port under test is closed.
    keep_ = open(slave_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  }
  ~PtyPair() {
    CloseMaster();
    if (keep_ >= 0) close(keep_);
  }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  bool ok() const { return master_ >= 0 && !slave_.empty() && keep_ >= 0; }
  int master() const { return master_; }
  const std::string& slave() const { return slave_; }
  void CloseMaster() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }
  // Lets go of the extra slave descriptor (so the port's own is the only one).
  void DropKeeper() {
    if (keep_ >= 0) close(keep_);
    keep_ = -1;
  }
  void Send(const std::string& bytes) const {
    ssize_t n = write(master_, bytes.data(), bytes.size());
    (void)n;
  }
  // What the master has received within ms milliseconds of quiet.
  std::string Take(int ms = 100) const {
    std::string out;
    char buf[4096];
    pollfd p{master_, POLLIN, 0};
    while (poll(&p, 1, ms) > 0) {
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, size_t(n));
    }
    return out;
  }
  // What the master has received once it holds at least n bytes (waiting
  // for them at most ms milliseconds), with whatever follows them within a
  // short quiet. Bytes written to the slave reach the master some time
  // later, longer on a busy machine.
  std::string Receive(size_t n, int ms = 20000) const {
    std::string out;
    char buf[4096];
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (out.size() < n) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{master_, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) return out;
      ssize_t k = read(master_, buf, sizeof buf);
      if (k <= 0) return out;
      out.append(buf, size_t(k));
    }
    return out + Take(20);
  }

 private:
  int master_ = -1, keep_ = -1;
  std::string slave_;
};

// Waits (real time) until cond holds, at most ms milliseconds.
template <class F>
bool WaitFor(F cond, int ms = 20000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace zktest
