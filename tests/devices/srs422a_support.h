// The 9-pin VTR simulator of tests/peers on a pty of its own, the serial
// port that names its slave, and a fake clock for the controller's and the
// port's deadlines while the simulator answers in real time.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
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
#include "support/vtr_sim.h"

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
    sim = std::make_unique<zktest::VtrSim>(std::string(ZK_TEST_PEERS_DIR) + "/vtr_sim.py", dir.str() + "/vtr.log");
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
  std::unique_ptr<zktest::VtrSim> sim;
};

}  // namespace vtrtest
