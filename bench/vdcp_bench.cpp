// Reply time of the emulated disk recorder over a pty pair: from the last
// byte of a command written on the automation side to the first byte of its
// answer, with the emulator idled by the real main loop at the default idle
// rate. The reference is a plain echo through the same pty pair in the same
// run. Each benchmark reports the median and the 99th percentile (counters,
// microseconds); its time is the median.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "comms/cls/cls.h"
#include "comms/cm/cm.h"
#include "core/core/core.h"
#include "core/mac/mac.h"
#include "core/str/str.h"
#include "devices/stdp/stdp.h"
#include "devices/vdcp/vdcp.h"
#include "platform/loop/loop.h"
#include "platform/serial/serial.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSamples = 1000;

std::string Frame(u8 command, u8 code, const std::string& data) {
  std::string f;
  f += char(0x02);
  f += char(u8(data.size() + 2));
  f += char(command);
  f += char(code);
  f += data;
  u8 sum = u8(command + code);
  for (char c : data) sum = u8(sum + u8(c));
  f += char(u8(-sum));
  return f;
}

struct Pty {
  int master = -1;
  std::string slave;
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    grantpt(master);
    unlockpt(master);
    slave = ptsname(master);
  }
};

Pty* gPty = nullptr;
VDCP_EMU_DEV* gEmu = nullptr;
std::string gHome;

void Hook(void*, u32 event, u32 code, u32, void* data, void*, u32) {
  if (event != VDCP_EMU_EV_QUERY) return;
  if (code == VDCP_EMU_Q_STATUS) *static_cast<u32*>(data) = VDCP_DS_PLAY;
  if (code == VDCP_EMU_Q_POSITION) *static_cast<SMPTERec*>(data) = SMPTE_MAKE(10, 0, 0, 0);
}

void EmuIdle(u32) { VDCP_EMU_IDLE(gEmu); }

// One round trip: write the frame, wait for the first answer byte, then take
// the rest of the answer. Microseconds to the first byte.
double RoundTrip(const std::string& frame, size_t answerSize) {
  ssize_t w = write(gPty->master, frame.data(), frame.size());
  (void)w;
  const auto t0 = Clock::now();
  pollfd p{gPty->master, POLLIN, 0};
  if (poll(&p, 1, 2000) <= 0) return 2e6;
  const auto t1 = Clock::now();
  size_t got = 0;
  char buf[512];
  while (got < answerSize) {
    ssize_t n = read(gPty->master, buf, sizeof buf);
    if (n > 0) got += size_t(n);
    else if (poll(&p, 1, 100) <= 0) break;
  }
  return std::chrono::duration<double, std::micro>(t1 - t0).count();
}

void Report(benchmark::State& state, std::vector<double> us) {
  std::sort(us.begin(), us.end());
  const double median = us[us.size() / 2], p99 = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  state.SetIterationTime(median / 1e6);
  state.counters["median_us"] = median;
  state.counters["p99_us"] = p99;
  state.counters["max_us"] = us.back();
  state.counters["over_1ms_pct"] =
      100.0 * double(us.end() - std::upper_bound(us.begin(), us.end(), 1000.0)) / double(us.size());
}

// Samples taken on a helper thread while the main thread runs `main`.
template <class Main>
std::vector<double> Sample(const std::string& frame, size_t answerSize, Main main) {
  std::vector<double> us;
  std::atomic<bool> done{false};
  std::thread automation([&] {
    for (int i = 0; i < kSamples; ++i) {
      us.push_back(RoundTrip(frame, answerSize));
      // Spread the commands over the idle timer's phase.
      std::this_thread::sleep_for(std::chrono::microseconds(500 + (i * 613) % 4400));
    }
    done = true;
  });
  while (!done) main();
  automation.join();
  return us;
}

void BM_PlainEcho(benchmark::State& state) {
  // The far end of the same pty pair echoes every byte at once.
  int slave = open(gPty->slave.c_str(), O_RDWR | O_NOCTTY);
  termios t{};
  tcgetattr(slave, &t);
  cfmakeraw(&t);
  tcsetattr(slave, TCSANOW, &t);
  std::atomic<bool> stop{false};
  std::thread echo([&] {
    char buf[512];
    pollfd p{slave, POLLIN, 0};
    while (!stop) {
      if (poll(&p, 1, 50) <= 0) continue;
      ssize_t n = read(slave, buf, sizeof buf);
      if (n > 0) {
        ssize_t w = write(slave, buf, size_t(n));
        (void)w;
      }
    }
  });
  const std::string frame = Frame(0x30, 0x05, std::string(1, char(0x07)));
  for (auto _ : state) Report(state, Sample(frame, frame.size(), [] { std::this_thread::yield(); }));
  stop = true;
  echo.join();
  close(slave);
}

void Start() {
  if (gEmu) return;
  gHome = std::filesystem::temp_directory_path() / ("vdcp-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(gHome);
  _ZK_CORE_MAKE();
  ZK_AP_CLEAR();
  ap.flags = ZK_APP_FLAG_NO_GUI | ZK_APP_FLAG_SETTINGS_BESIDE;
  std::snprintf(ap.homePath, sizeof ap.homePath, "%s", gHome.c_str());
  std::memcpy(ap.appName, PStr("Bench").buf, 6);
  ap.running = 1;
  ap.foreground = 1;
  PLAT_SERIAL_SET_SYSFS_ROOT("");
  PLAT_SERIAL_SET_CONFIGURED("Auto=" + gPty->slave);
  C_INIT();
  _Mac_MAKE_STATE();
  PLAT_LOOP_INIT();
  _Mac_SetIdleResolution(ZK_DEFAULT_IDLE_RATE);
  VDCP_PREFS prefs;
  VDCP_INIT_PREFS(&prefs);
  prefs.adr.transport = CLS_KIND_SERIAL;
  STR_COPY(prefs.adr.serialPort, PStr("AUTO"));
  gEmu = VDCP_EMU_NEW(&prefs, Hook, nullptr);
  ZK_CORE_HOOK_REGISTER_EXTENDED(EmuIdle, 0, 3, PStr("VDCP Emulator"), 1);
}

void BM_EmulatorReply(benchmark::State& state, u8 command, u8 code, std::string data, size_t answerSize) {
  Start();
  if (!gEmu) {
    state.SkipWithError("no emulator");
    return;
  }
  const std::string frame = Frame(command, code, data);
  for (auto _ : state) Report(state, Sample(frame, answerSize, [] { _Mac_EventCycle(0); }));
}

// The framed port's parser on its own: a slave's VDCP parser given reads of
// one command each (30.05 with its mask), against a plain byte sum over the
// same reads in the same run (the least any reader does). Time per 256
// reads; commands_per_read says each read made its command.
u32 gCommands = 0;
void CountCommand(STDP_PORT*, u32, STDP_CMD*, u8*, u32, void*) { ++gCommands; }

std::string gReads;
constexpr u32 kReads = 256;

void MakeReads() {
  if (!gReads.empty()) return;
  for (u32 i = 0; i < kReads; ++i)
    gReads += Frame(0x30, 0x05, std::string(1, char(0x07)));
}

void BM_ParserReads(benchmark::State& state) {
  MakeReads();
  if (!gCORE) _ZK_CORE_MAKE();
  STDP_CONFIG c{};
  c.protocol = STDP_PROTO_VDCP;
  c.role = STDP_ROLE_SLAVE;
  STDP_PORT* port = STDP_PORT_NEW(&c, nullptr, nullptr, nullptr, CountCommand);
  const size_t one = gReads.size() / kReads;
  std::vector<u8> buf(gReads.begin(), gReads.end());
  for (auto _ : state)
    for (u32 i = 0; i < kReads; ++i) port->parser(port, port->rx, buf.data() + i * one, u32(one));
  state.counters["commands_per_read"] = double(gCommands) / (double(state.iterations()) * kReads);
  gCommands = 0;
  state.SetItemsProcessed(i64(state.iterations()) * kReads);
  STDP_PORT_KILL(&port);
}

void BM_SumReads(benchmark::State& state) {
  MakeReads();
  const size_t one = gReads.size() / kReads;
  std::vector<u8> buf(gReads.begin(), gReads.end());
  u32 total = 0;
  for (auto _ : state)
    for (u32 i = 0; i < kReads; ++i) {
      u8 s = 0;
      for (size_t k = 0; k < one; ++k) s = u8(s + buf[i * one + k]);
      total += s;
      benchmark::DoNotOptimize(total);
    }
  state.SetItemsProcessed(i64(state.iterations()) * kReads);
}

}  // namespace

int main(int argc, char** argv) {
  Pty pty;
  gPty = &pty;
  benchmark::Initialize(&argc, argv);
  benchmark::RegisterBenchmark("Parser/sum", BM_SumReads);
  benchmark::RegisterBenchmark("Parser/vdcp", BM_ParserReads);
  benchmark::RegisterBenchmark("PlainEcho/pty", BM_PlainEcho)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("EmulatorReply/30.05", BM_EmulatorReply, 0x30, 0x05, std::string(1, char(0x07)), 12)
      ->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("EmulatorReply/30.06", BM_EmulatorReply, 0x30, 0x06, std::string(1, char(0x02)), 10)
      ->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("EmulatorReply/10.01", BM_EmulatorReply, 0x10, 0x01, std::string(), 1)
      ->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
  benchmark::RunSpecifiedBenchmarks();
  VDCP_EMU_KILL(&gEmu);
  std::filesystem::remove_all(gHome);
  return 0;
}
