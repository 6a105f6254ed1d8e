// The 9-pin VTR simulator of tests/peers on a pty of its own, the serial
// port that names its slave, and a fake clock for the controller's and the
// port's deadlines while the simulator answers in real time.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "comms/cm/cm.h"
#include "core/core/core.h"
#include "core/msg/msg.h"
#include "core/str/str.h"
#include "devices/srs422a/srs422a.h"
#include "platform/clock/clock.h"
#include "platform/serial/serial.h"
#include "support/tempdir.h"

namespace vtrtest {

using Bytes = std::vector<u8>;

inline std::string Hex(const Bytes& b) {
  std::string s;
  char x[3];
  for (u8 v : b) {
    std::snprintf(x, sizeof x, "%02x", v);
    s += x;
  }
  return s;
}

// One frame with its checksum, as hex.
inline std::string Frame(const Bytes& head) {
  Bytes f = head;
  u8 sum = 0;
  for (u8 v : f) sum = u8(sum + v);
  f.push_back(sum);
  return Hex(f);
}

// The simulator process: control lines on its standard input, its log of
// frames received ("RX") and written ("TX").
class VtrSim {
 public:
  explicit VtrSim(const std::string& log) : log_(log) {
    std::remove(log.c_str());
    int out[2], in[2];
    if (pipe(out) != 0 || pipe(in) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      std::string script = std::string(ZK_TEST_PEERS_DIR) + "/vtr_sim.py";
      execlp("python3", "python3", script.c_str(), log.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
    slave_ = Line();
  }
  ~VtrSim() {
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& slave() const { return slave_; }

  // Sends a control line and waits for its answer.
  std::string Say(const std::string& line) {
    std::string l = line + "\n";
    if (write(in_, l.data(), l.size()) != ssize_t(l.size())) return "";
    return Line();
  }

  // The log's frames of one direction ("RX" or "TX"), hex, in order.
  std::vector<std::string> Frames(const char* dir) const {
    std::vector<std::string> out;
    std::ifstream in(log_);
    for (std::string l; std::getline(in, l);) {
      auto a = l.find(' ');
      if (a == std::string::npos) continue;
      if (l.compare(a + 1, 2, dir) == 0) out.push_back(l.substr(a + 4));
    }
    return out;
  }
  std::vector<std::string> Received() const { return Frames("RX"); }
  int CountReceived(const std::string& frame) const {
    int n = 0;
    for (auto& f : Received()) n += f == frame;
    return n;
  }
  // (ns, direction, hex) of every line.
  struct Entry {
    long long ns;
    std::string dir, hex;
  };
  std::vector<Entry> Entries() const {
    std::vector<Entry> out;
    std::ifstream in(log_);
    for (std::string l; std::getline(in, l);) {
      Entry e;
      char dir[3] = {0}, hex[256] = {0};
      if (std::sscanf(l.c_str(), "%lld %2s %255s", &e.ns, dir, hex) == 3) {
        e.dir = dir;
        e.hex = hex;
        out.push_back(e);
      }
    }
    return out;
  }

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

inline std::vector<std::string> gLines;
inline u32 KeepLines(u16 message, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t p5) {
  if (message != 15) return 0;
  const u8* line = reinterpret_cast<const u8*>(p5);
  gLines.emplace_back(reinterpret_cast<const char*>(line + 1), line[0]);
  return 1;
}

constexpr u64 kTickUs = 16667;

// A clean core, a settings folder, the simulator on the port "VTR", the
// fake clock.
class SimFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(_ZK_CORE_MAKE());
    ZK_AP_CLEAR();
    ap.flags = ZK_APP_FLAG_NO_GUI | ZK_APP_FLAG_SETTINGS_BESIDE;
    std::snprintf(ap.homePath, sizeof ap.homePath, "%s", dir.str().c_str());
    std::memcpy(ap.appName, PStr("Spinner").buf, 8);
    ap.appHook = KeepLines;
    ap.running = 1;
    ap.foreground = 1;
    gCORE->exiting = 0;
    gCORE->muted = 0;
    PLAT_CLOCK_FAKE_SET(1000000000ull, 1797415200, 0, 0);
    sim = std::make_unique<VtrSim>(dir.str() + "/vtr.log");
    ASSERT_FALSE(sim->slave().empty());
    PLAT_SERIAL_SET_SYSFS_ROOT("");
    PLAT_SERIAL_SET_CONFIGURED("VTR=" + sim->slave());
    ASSERT_TRUE(C_INIT());
    Lines();
  }
  void TearDown() override {
    _C_KILL(0);
    sim.reset();
    PLAT_CLOCK_FAKE_OFF();
    PLAT_SERIAL_SET_SYSFS_ROOT("/sys/class/tty");
    PLAT_SERIAL_SET_CONFIGURED("");
    ap.appHook = nullptr;
  }

  // Settings on the simulator's port.
  static SRS422A_PREFS Prefs(u8 moveSpeed = 20) {
    SRS422A_PREFS p;
    SRS422A_INIT_PREFS(&p);
    p.adr.transport = CLS_KIND_SERIAL;
    STR_COPY(p.adr.serialPort, PStr("VTR"));
    p.moveSpeed = moveSpeed;
    return p;
  }

  // Message lines written since the last call.
  static std::vector<std::string> Lines() {
    for (int i = 0; i < 10000 && ZK_CORE_MSG_WAITING(); ++i) _ZK_CORE_ERROR_IDLE();
    std::vector<std::string> out;
    out.swap(gLines);
    return out;
  }
  static bool Has(const std::vector<std::string>& lines, const std::string& part) {
    for (auto& l : lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }

  static void Advance(u64 ms) { PLAT_CLOCK_FAKE_ADVANCE(ms * 1000); }

  // Runs step (one idle pass) until cond holds, at most ms of real time.
  template <class Step, class Cond>
  static bool Pump(Step step, Cond cond, int ms = 3000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
      if (std::chrono::steady_clock::now() > end) return false;
      step();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  }

  zktest::TempDir dir;
  std::unique_ptr<VtrSim> sim;
};

}  // namespace vtrtest
