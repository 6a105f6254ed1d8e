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
#include "comms/cm_support.h"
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

constexpr u64 kTickUs = 16667;

// A clean core, a settings folder, the simulator on the port "VTR", the
// fake clock.
class SimFixture : public cmtest::Manager {
 protected:
  void SetUp() override {
    Manager::SetUp();
    ap.foreground = 1;
    PLAT_CLOCK_FAKE_SET(1000000000ull, 1797415200, 0, 0);
    sim = std::make_unique<zktest::VtrSim>(std::string(ZK_TEST_PEERS_DIR) + "/vtr_sim.py", dir.str() + "/vtr.log");
    ASSERT_FALSE(sim->slave().empty());
    Start("VTR=" + sim->slave());
  }
  void TearDown() override {
    Manager::TearDown();
    sim.reset();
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
  static std::vector<std::string> Lines() { return cmtest::Messages(); }
  static bool Has(const std::vector<std::string>& lines, const std::string& part) {
    for (auto& l : lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }

  static void Advance(u64 ms) { PLAT_CLOCK_FAKE_ADVANCE(ms * 1000); }

  // Runs step (one idle pass) until cond holds, at most ms of real time.
  template <class Step, class Cond>
  static bool Pump(Step step, Cond cond, int ms = 20000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
      if (std::chrono::steady_clock::now() > end) return false;
      step();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  }

  std::unique_ptr<zktest::VtrSim> sim;
};

}  // namespace vtrtest
