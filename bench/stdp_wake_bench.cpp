// The wake on arriving bytes: from one byte written into a pty pair's far
// end to the idle pass of the owner of the near end, through the main
// loop's wait (idle timer at its default 225 firings a second), beside a
// bare poll(2) on the same descriptor in the same run. Median and 99th
// percentile in microseconds, and their ratios; the same path without the
// wake (idle timer only) shows what the wake saves.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "core/core/core.h"
#include "core/mac/mac.h"
#include "platform/serial/serial.h"

namespace {

u64 NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return u64(ts.tv_sec) * 1000000000ull + u64(ts.tv_nsec);
}

struct Line {
  int master = -1;
  PLAT_SERIAL port;
  Line() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    grantpt(master);
    unlockpt(master);
    PLAT_SERIAL_LINE line{};
    line.speed = 12;
    line.dataBits = 4;
    line.parity = 1;
    line.handshake = 1;
    int err = 0;
    PLAT_SERIAL_OPEN(&port, ptsname(master), &line, &err, nullptr);
  }
  ~Line() {
    PLAT_SERIAL_CLOSE(&port);
    close(master);
  }
};

Line* gLine = nullptr;
std::atomic<u64> gSentAt{0};
std::atomic<int> gSeen{0};
std::vector<double> gUs;
double gMedian[3], gP99[3];
constexpr int kBytes = 2000;

// The far end: one byte at a random moment between two idle firings, then
// it waits until the near end has seen it.
void Writer() {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> gap(500, 3500);
  for (int i = 0; i < kBytes; ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(gap(rng)));
    gSentAt = NowNs();
    const u8 b = u8(i);
    if (write(gLine->master, &b, 1) != 1) return;
    while (gSeen.load() == i) std::this_thread::yield();
  }
}

// The near end took what arrived.
void Seen() {
  gUs.push_back(double(NowNs() - gSentAt.load()) / 1000.0);
  ++gSeen;
}

void Report(benchmark::State& state, int which) {
  std::sort(gUs.begin(), gUs.end());
  gMedian[which] = gUs[gUs.size() / 2];
  gP99[which] = gUs[gUs.size() * 99 / 100];
  state.counters["median_us"] = gMedian[which];
  state.counters["p99_us"] = gP99[which];
}

// The owner's idle through the application's main loop; with `watched` 0
// the line is left out of the loop's poll, so only the idle timer's next
// firing finds the byte (what the wake saves).
void WakeToIdle(benchmark::State& state, bool watched) {
  _ZK_CORE_MAKE();
  ap.flags |= ZK_APP_FLAG_NO_GUI;
  ap.running = 1;
  ap.foreground = 1;
  _Mac_MAKE_STATE();
  PLAT_LOOP_INIT();
  _Mac_SetIdleResolution(ZK_DEFAULT_IDLE_RATE);
  Line line;
  gLine = &line;
  const u32 hook = ZK_CORE_HOOK_REGISTER_EXTENDED(
      [](u32 watch) {
        u8 buf[16];
        if (PLAT_SERIAL_WAITING(&gLine->port) > 0 && PLAT_SERIAL_READ(&gLine->port, buf, sizeof buf) > 0) Seen();
        if (!watch) PLAT_LOOP_WATCH_FD(gLine->port.fd, 0);
      },
      watched ? 1 : 0, 3, PStr("wake bench"), 1);
  for (auto _ : state) {
    gUs.clear();
    gSeen = 0;
    std::thread w(Writer);
    while (gSeen.load() < kBytes) _Mac_EventCycle(0);
    w.join();
  }
  ZK_CORE_HOOK_UNREGISTER(hook);
  PLAT_LOOP_SET_TIMER(0);
  gLine = nullptr;
  Report(state, watched ? 0 : 2);
}
void BM_WakeToIdle(benchmark::State& state) { WakeToIdle(state, true); }
void BM_TimerToIdle(benchmark::State& state) { WakeToIdle(state, false); }
BENCHMARK(BM_WakeToIdle)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimerToIdle)->Iterations(1)->Unit(benchmark::kMillisecond);

// The reference: poll(2) on the same kind of descriptor, then the read.
void BM_BarePoll(benchmark::State& state) {
  Line line;
  gLine = &line;
  for (auto _ : state) {
    gUs.clear();
    gSeen = 0;
    std::thread w(Writer);
    while (gSeen.load() < kBytes) {
      pollfd p{line.port.fd, POLLIN, 0};
      u8 buf[16];
      if (poll(&p, 1, -1) > 0 && read(line.port.fd, buf, sizeof buf) > 0) Seen();
    }
    w.join();
  }
  gLine = nullptr;
  Report(state, 1);
}
BENCHMARK(BM_BarePoll)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (gMedian[1] > 0 && gP99[1] > 0)
    std::printf("wake to idle / bare poll: median %.2f us / %.2f us = %.2f, p99 %.2f us / %.2f us = %.2f\n"
                "without the wake (idle timer only) / bare poll: median %.2f, p99 %.2f\n",
                gMedian[0], gMedian[1], gMedian[0] / gMedian[1], gP99[0], gP99[1], gP99[0] / gP99[1],
                gMedian[2] / gMedian[1], gP99[2] / gP99[1]);
  return 0;
}
