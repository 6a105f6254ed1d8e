// The VTR controller's turn-around over a pty pair, against the VTR
// simulator of tests/peers, beside a plain echo through the same pty pair in
// the same run:
// - echo: the simulator writes a byte, this program reads it and writes it
//   back at once; the simulator's write to its read of the answer;
// - poll: the simulator's last answer byte to the first byte of the
//   controller's next command;
// - play: QLX_CONTROL Play on a VTR player to the first byte of 20 01 at the
//   simulator.
// The times are taken by the simulator (the same clock, the same reads and
// writes in each case), except the start of "play", taken here. Idle passes
// run back to back. Counters: median and 99th percentile in microseconds,
// and each figure's ratio to the echo's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "comms/cm/cm.h"
#include "core/core/core.h"
#include "core/msg/msg.h"
#include "core/str/str.h"
#include "devices/qlxdev/qlxdev.h"
#include "devices/srs422a/srs422a.h"
#include "platform/serial/serial.h"
#include "../tests/support/vtr_sim.h"

namespace {

long long NowNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000000LL + t.tv_nsec;
}

// Message lines are not printed during the runs.
u32 QuietLines(u16 message, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) { return message == 15 ? 1 : 0; }

struct Figures {
  double median = 0, p99 = 0;
  size_t n = 0;
};

Figures Percentiles(std::vector<double> us) {
  Figures f;
  f.n = us.size();
  if (us.empty()) return f;
  std::sort(us.begin(), us.end());
  f.median = us[us.size() / 2];
  f.p99 = us[std::min(us.size() - 1, size_t(double(us.size()) * 0.99))];
  return f;
}

// One world for the three measurements: the core, the port, the simulator.
struct World {
  std::filesystem::path home;
  std::unique_ptr<zktest::VtrSim> sim;
  Figures echo;
  World() {
    home = std::filesystem::temp_directory_path() / ("srs422a_bench." + std::to_string(getpid()));
    std::filesystem::create_directories(home);
    _ZK_CORE_MAKE();
    ZK_AP_CLEAR();
    ap.flags = ZK_APP_FLAG_NO_GUI | ZK_APP_FLAG_SETTINGS_BESIDE;
    std::snprintf(ap.homePath, sizeof ap.homePath, "%s", home.c_str());
    std::memcpy(ap.appName, PStr("Spinner").buf, 8);
    ap.running = 1;
    ap.foreground = 1;
    ap.appHook = QuietLines;
    gCORE->hookCount = 0;
    sim = std::make_unique<zktest::VtrSim>(std::string(ZK_SOURCE_DIR) + "/tests/peers/vtr_sim.py",
                                           (home / "vtr.log").string());
    PLAT_SERIAL_SET_SYSFS_ROOT("");
    PLAT_SERIAL_SET_CONFIGURED("VTR=" + sim->slave());
    C_INIT();
  }
  ~World() {
    _C_KILL(0);
    sim.reset();
    std::filesystem::remove_all(home);
  }
  static SRS422A_PREFS Prefs() {
    SRS422A_PREFS p;
    SRS422A_INIT_PREFS(&p);
    p.adr.transport = CLS_KIND_SERIAL;
    STR_COPY(p.adr.serialPort, PStr("VTR"));
    return p;
  }
  static void Drain() {
    for (int i = 0; i < 100000 && ZK_CORE_MSG_WAITING(); ++i) _ZK_CORE_ERROR_IDLE();
  }
};

World* gWorld = nullptr;

// The reference: this side answers each byte of the simulator at once.
void BM_PlainEcho(benchmark::State& state) {
  World& w = *gWorld;
  int fd = open(w.sim->slave().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  termios t;
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
  std::vector<double> us;
  for (auto _ : state) {
    w.sim->ClearLog();
    const int n = int(state.range(0));
    w.sim->Tell("ping " + std::to_string(n));
    int answered = 0;
    while (answered < n) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 2000) != 1) break;
      u8 b[64];
      ssize_t got = read(fd, b, sizeof b);
      if (got > 0 && write(fd, b, size_t(got)) == got) answered += int(got);
    }
    w.sim->Answer(2000);
    for (double t : w.sim->Turnarounds()) us.push_back(t);
  }
  close(fd);
  w.echo = Percentiles(us);
  state.counters["median_us"] = w.echo.median;
  state.counters["p99_us"] = w.echo.p99;
  state.counters["samples"] = double(w.echo.n);
}
BENCHMARK(BM_PlainEcho)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond);

void Ratios(benchmark::State& state, const Figures& f) {
  const Figures& e = gWorld->echo;
  state.counters["median_us"] = f.median;
  state.counters["p99_us"] = f.p99;
  state.counters["samples"] = double(f.n);
  if (e.median > 0) state.counters["median_vs_echo"] = f.median / e.median;
  if (e.p99 > 0) state.counters["p99_vs_echo"] = f.p99 / e.p99;
}

void Hook(void*, u32, u32, u32, void*, void*) {}

// Status and time polled back to back: the deck's answer to the next command.
void BM_ControllerPollTurnaround(benchmark::State& state) {
  World& w = *gWorld;
  SRS422A_PREFS p = World::Prefs();
  SRS422A* c = SRS422A_NEW(&p, Hook, nullptr);
  std::vector<double> us;
  for (auto _ : state) {
    // Online first, then state.range(0) milliseconds of polling.
    const long long online = NowNs() + 2000000000LL;
    while ((c->status & SRS422A_ST_OFFLINE) && NowNs() < online) SRS422A_IDLE(c);
    w.sim->ClearLog();
    const long long end = NowNs() + state.range(0) * 1000000LL;
    while (NowNs() < end) SRS422A_IDLE(c);
    World::Drain();
    for (double t : w.sim->Turnarounds()) us.push_back(t);
  }
  SRS422A_KILL(&c);
  Ratios(state, Percentiles(us));
}
BENCHMARK(BM_ControllerPollTurnaround)->Arg(3000)->Iterations(1)->Unit(benchmark::kMillisecond);

// QLX_CONTROL Play on the VTR player to the first byte of 20 01.
void BM_PlayToFirstByte(benchmark::State& state) {
  World& w = *gWorld;
  QLXDEV_REGISTER_ALL();
  QLX_INIT(0x52);
  DEVSETUP s{};
  s.type = 6;
  s.id = 7;
  std::memcpy(s.name, PStr("Deck").buf, 5);
  QLX_DEV* dev = _QLX_DEV_CREATE_ONE(&s, 1, 0, 0);
  SRS422A_PREFS p = World::Prefs();
  std::memcpy(dev->setup.driver, &p, sizeof p);
  _QLX_DEV_OPEN(dev);
  for (int i = 0; i < 20000; ++i) _QLX_IDLE(0);  // online and polling
  std::vector<double> us;
  static int done = 0;
  auto completion = [](u32, i32, u16, u32, void*, u32, u32) { ++done; };
  const std::string play = "200121";
  for (auto _ : state) {
    for (int k = 0; k < state.range(0); ++k) {
      w.sim->ClearLog();
      const int before = done;
      f32 speed = 0;
      const long long t0 = NowNs();
      QLX_CONTROL(7, QLX_CMD_PLAY, 0, &speed, nullptr, completion, 0);
      const long long give = t0 + 2000000000LL;
      while (done == before && NowNs() < give) _QLX_IDLE(0);
      for (auto& e : w.sim->Entries())
        if (e.dir == "RX" && e.hex == play) {
          us.push_back(double(e.ns - t0) / 1000.0);
          break;
        }
      World::Drain();
    }
  }
  QLX_KILL();
  Ratios(state, Percentiles(us));
}
BENCHMARK(BM_PlayToFirstByte)->Arg(300)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  World world;
  gWorld = &world;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  gWorld = nullptr;
  return 0;
}
