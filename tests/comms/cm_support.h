// Test support for the connection manager: the message lines it posts, a
// fixture with a temporary settings folder and configured ports, and the
// scripted Hayes modem of tests/peers on a pty of its own.
#pragma once

#include "support/peer_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "comms/cm/cm.h"
#include "core/core/core.h"
#include "core/msg/msg.h"
#include "core/str/str.h"
#include "platform/clock/clock.h"
#include "support/tempdir.h"

namespace cmtest {

inline std::vector<std::string> gLines;
inline u32 ConsumeLines(u16 message, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t p5) {
  if (message != 15) return 0;
  const u8* line = reinterpret_cast<const u8*>(p5);
  gLines.emplace_back(reinterpret_cast<const char*>(line + 1), line[0]);
  return 1;
}

inline std::string P2S(const u8* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// Every message line written since the last call.
inline std::vector<std::string> Messages() {
  for (int i = 0; i < 10000 && ZK_CORE_MSG_WAITING(); ++i) _ZK_CORE_ERROR_IDLE();
  std::vector<std::string> out;
  out.swap(gLines);
  return out;
}

// 1 when a line holds every part.
inline bool Has(const std::vector<std::string>& v, std::initializer_list<std::string> parts) {
  for (auto& x : v) {
    bool all = true;
    for (auto& p : parts) all = all && x.find(p) != std::string::npos;
    if (all) return true;
  }
  return false;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Manager : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(_ZK_CORE_MAKE());
    ZK_AP_CLEAR();
    ap.flags = ZK_APP_FLAG_NO_GUI | ZK_APP_FLAG_SETTINGS_BESIDE;
    std::snprintf(ap.homePath, sizeof ap.homePath, "%s", dir.str().c_str());
    std::memcpy(ap.appName, PStr("Spinner").buf, 8);
    ap.appHook = ConsumeLines;
    ap.creator = FOURCC("VaRn");
    ap.running = 1;
    gCORE->exiting = 0;
    gCORE->muted = 0;
    Messages();
    PLAT_SERIAL_SET_SYSFS_ROOT("");
    PLAT_SERIAL_SET_CONFIGURED("");
  }
  void TearDown() override {
    _C_KILL(0);
    PLAT_CLOCK_FAKE_OFF();
    PLAT_SERIAL_SET_SYSFS_ROOT("/sys/class/tty");
    PLAT_SERIAL_SET_CONFIGURED("");
    ap.appHook = nullptr;
  }
  std::string Settings() const { return dir.str() + "/Spinner Settings"; }
  // Ports named by the configured list, then the manager.
  void Start(const std::string& ports) {
    PLAT_SERIAL_SET_CONFIGURED(ports);
    ASSERT_TRUE(C_INIT());
  }
  zktest::TempDir dir;
};

// The scripted modem of tests/peers, on a pty of its own.
// The scripted Hayes modem on a pty of its own; it prints the slave's path
// first, and ends when its input closes.
class ModemPeer {
 public:
  ModemPeer(const std::vector<std::string>& args, const std::string& log) : proc_("hayes_modem.py", With(args, log)) {
    slave_ = proc_.ReadLine();
  }
  const std::string& slave() const { return slave_; }

 private:
  static std::vector<std::string> With(const std::vector<std::string>& args, const std::string& log) {
    std::vector<std::string> all = {"--log", log};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }
  zktest::PeerProcess proc_;
  std::string slave_;
};

constexpr u64 kTickUs = 16667;

// Moves the fake clock a tick a millisecond while it lives, for the calls
// that wait in ticks (the modem's answer preparation and hang-up).
class TickRunner {
 public:
  TickRunner()
      : thread_([this] {
          while (run_) {
            PLAT_CLOCK_FAKE_ADVANCE(kTickUs);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  ~TickRunner() {
    run_ = false;
    thread_.join();
  }

 private:
  std::atomic<bool> run_{true};
  std::thread thread_;
};

class Modem : public Manager {
 protected:
  void Begin(const std::vector<std::string>& args) {
    log = dir.str() + "/modem.log";
    std::remove(log.c_str());
    peer = std::make_unique<ModemPeer>(args, log);
    ASSERT_FALSE(peer->slave().empty());
    Start("Modem=" + peer->slave());
    con = C_CON_FROM_INDEX(0);
    con->modem = 1;
    STR_COPY(con->dialPrefix, PStr("9,"));
    PLAT_CLOCK_FAKE_SET(1000000000, 1700000000, 0, 0);
  }
  // Drives the asynchronous open until it ends or done() holds; the open
  // test's last answer. The fake clock moves a tick a step through the
  // modem's pauses and the settling after the connect, but not while a step
  // waits for the modem's reply (steps 1, 3 and 5): that is waited for in
  // real time (at most 20 s), so a slow peer never runs into the reply
  // deadlines.
  template <class F>
  i16 Drive(F done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    i16 r = C_OPEN_ASYNC_TEST(con);
    while (r == 1 && !done() && std::chrono::steady_clock::now() < end) {
      const C_MODEM* m = con->modemCtx;
      const i16 step = con->modemStep;
      const bool awaitingReply = m && !m->pausing && (step == 1 || step == 3 || step == 5);
      if (awaitingReply) std::this_thread::sleep_for(std::chrono::microseconds(300));
      else PLAT_CLOCK_FAKE_ADVANCE(kTickUs);
      r = C_OPEN_ASYNC_TEST(con);
    }
    return r;
  }
  i16 Drive() {
    return Drive([] { return false; });
  }
  std::vector<std::string> Log() {
    std::vector<std::string> out;
    std::ifstream in(log);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  // Hangs up with the fake clock: 180 and 600 ticks.
  void HangUp() {
    C_CLOSE_ASYNC(&con);
    for (int i = 0; i < 2000 && C_CLOSE_ASYNC_TEST(&con); ++i) PLAT_CLOCK_FAKE_ADVANCE(kTickUs);
    EXPECT_EQ(con->state, C_STATE_CLOSED);
  }
  std::string log;
  std::unique_ptr<ModemPeer> peer;
  C_CON* con = nullptr;
};

}  // namespace cmtest
