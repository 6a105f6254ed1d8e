// Time requests over loopback: an application process serves its house time
// on its player server, and a house clock in this process asks it 1000
// times, one request after the other, as it would once a second. Each
// round trip is the clock's own figure (the one its 1999-us gate judges);
// wall_median_us is the same trips on this process's monotonic clock.
// Reference in the same run: a plain TCP echo of the answer's 64 bytes (44
// of packet header, 20 of time) between a small echo server in a child
// process and a client here. Both askers spin on their sockets; both
// servers wake on theirs. Median, 99th percentile and the share under the
// gate of each, and the ratio of the medians.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "comms/cls/cls.h"
#include "comms/cls/ot.h"
#include "comms/rtc/rtc.h"
#include "core/async/async.h"
#include "core/core/core.h"
#include "core/mac/mac.h"
#include "platform/loop/loop.h"
#include "ratio_reporter.h"
#include "support/free_port.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kRequests = 1000;
constexpr int kWarmUp = 20;
constexpr double kGateUs = 1999;
constexpr size_t kMessage = 64;
// Between an answer and the next request. The clock asks once a second;
// back to back, a request often came before the master's server had taken
// up its socket again after the last one and waited for the master's next
// idle pass (about 4.4 ms at 225 passes a second), a delay the clock never
// meets. 5 ms leaves the master at least one pass; the echo waits the same.
constexpr u64 kGapNs = 5000000;

u64 NowNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return u64(t.tv_sec) * 1000000000ull + u64(t.tv_nsec);
}

using zktest::FreePort;

// Median, 99th percentile and the share under the gate of round trips in
// microseconds.
void Report(benchmark::State& state, std::vector<double> trips, int failed) {
  std::sort(trips.begin(), trips.end());
  auto at = [&](double q) { return trips.empty() ? 0.0 : trips[size_t(q * double(trips.size() - 1))]; };
  const auto under = std::count_if(trips.begin(), trips.end(), [](double t) { return t <= kGateUs; });
  state.counters["median_us"] = at(0.5);
  state.counters["p99_us"] = at(0.99);
  state.counters["under_gate"] = double(under) / double(kRequests);
  state.counters["failed"] = failed;
}

// The master: a copy of the application in a folder of its own, its player
// server on `port`, its house clock on defaults (the computer clock).
struct MasterApp {
  fs::path dir;
  pid_t pid = 0;
  explicit MasterApp(u16 port) {
    char tmpl[] = "/tmp/rtc_net_bench.XXXXXX";
    dir = mkdtemp(tmpl);
    const fs::path settings = dir / "VARN Clipspinner Pro Settings";
    fs::copy_file(ZK_APP_BINARY, dir / "clipspinner");
    fs::copy_file(ZK_RESOURCE_FILE, dir / "VARN Clipspinner Pro.zkr");
    fs::create_directories(settings / "VARN Clipspinner Pro");
    std::ofstream(settings / "QLX Server Port.intel", std::ios::binary).write(reinterpret_cast<const char*>(&port), 2);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    const std::string log = (dir / "stderr.txt").string();
    posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string exe = (dir / "clipspinner").string();
    char* argv[] = {exe.data(), nullptr};
    if (posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, environ) != 0) pid = 0;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~MasterApp() {
    if (pid > 0) {
      kill(pid, SIGINT);
      waitpid(pid, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// One pass of the asker's loop for the layer and the house clock, without
// the sleep: the asker spins.
void Pass() {
  _OT_IDLE(0);
  _CLS_IDLE(0);
  _ZK_ASYNC_TASKS(0);
  for (RTC_CLOCK* c = gRTCS; c; c = c->next) _RTC_TM_IDLE(c->handle);
}

template <class F>
bool PumpUntil(F done, u64 ns) {
  const u64 end = NowNs() + ns;
  while (!done() && NowNs() < end) Pass();
  return done();
}

void BM_HouseClockRequests(benchmark::State& state) {
  for (auto _ : state) {
    const u16 port = FreePort();
    MasterApp master(port);
    if (!master.pid) {
      state.SkipWithError("the application did not start");
      return;
    }
    RTC_PREFS p;
    RTC_INIT_PREFS(&p);
    for (u16& s : p.source) s = RTC_SOURCE_MASTER;
    p.master.transport = CLS_KIND_TCP;
    std::memcpy(p.master.host, "\x09" "127.0.0.1", 10);
    p.master.port = port;
    RTC_CLOCK* clock = RTC_NEW(&p);
    // The master comes up, the clock connects (again every 3 s until it
    // does) and takes its first answer.
    if (!clock || !clock->client ||
        !PumpUntil([&] { return clock->referenceValid != 0; }, 30000000000ull)) {
      state.SkipWithError("the house clock found no master");
      RTC_KILL(&clock);
      return;
    }
    std::vector<double> trips, wall;
    int failed = 0;
    for (int i = 0; i < kWarmUp + kRequests; ++i) {
      for (const u64 next = NowNs() + kGapNs; NowNs() < next;) {
        Pass();
        usleep(500);
      }
      // The next request is due now rather than in a second.
      clock->nextRequest = 0;
      const u64 t0 = NowNs();
      Pass();
      if (!clock->requestOutstanding ||
          !PumpUntil([&] { return clock->requestOutstanding == 0; }, 1000000000ull)) {
        ++failed;
        continue;
      }
      if (i >= kWarmUp) {
        trips.push_back(double(clock->roundTrip));
        wall.push_back(double(NowNs() - t0) / 1000.0);
      }
    }
    std::sort(wall.begin(), wall.end());
    state.counters["wall_median_us"] = wall.empty() ? 0.0 : wall[wall.size() / 2];
    Report(state, trips, failed);
    RTC_KILL(&clock);
  }
}

// The reference: a child process echoes every 64 bytes it reads; this
// process writes them and spins until they are back.
void BM_PlainTcpEcho(benchmark::State& state) {
  for (auto _ : state) {
    const int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(l, 1);
    getsockname(l, reinterpret_cast<sockaddr*>(&a), &n);
    const int on = 1;
    const pid_t child = fork();
    if (child == 0) {
      const int s = accept(l, nullptr, nullptr);
      setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      char buf[kMessage];
      for (;;) {
        size_t got = 0;
        while (got < kMessage) {
          const ssize_t r = recv(s, buf + got, kMessage - got, 0);
          if (r <= 0) _exit(0);
          got += size_t(r);
        }
        if (send(s, buf, kMessage, MSG_NOSIGNAL) != ssize_t(kMessage)) _exit(0);
      }
    }
    close(l);
    const int c = socket(AF_INET, SOCK_STREAM, 0);
    connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    char msg[kMessage] = {}, buf[kMessage];
    std::vector<double> trips;
    int failed = 0;
    for (int i = 0; i < kWarmUp + kRequests; ++i) {
      usleep(useconds_t(kGapNs / 1000));
      const u64 t0 = NowNs();
      if (send(c, msg, kMessage, MSG_NOSIGNAL) != ssize_t(kMessage)) {
        ++failed;
        continue;
      }
      size_t got = 0;
      while (got < kMessage) {
        const ssize_t r = recv(c, buf + got, kMessage - got, MSG_DONTWAIT);
        if (r > 0) got += size_t(r);
        else if (r == 0) break;
      }
      if (got < kMessage) {
        ++failed;
        break;
      }
      if (i >= kWarmUp) trips.push_back(double(NowNs() - t0) / 1000.0);
    }
    close(c);
    waitpid(child, nullptr, 0);
    Report(state, trips, failed);
  }
}

BENCHMARK(BM_PlainTcpEcho)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HouseClockRequests)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // This machine stands for 127.0.0.1 here and in the master, so that no
  // connection leaves the loopback address.
  setenv("ZK_NET_LOCAL_IP", "127.0.0.1", 1);
  _ZK_CORE_MAKE();
  _Mac_MAKE_STATE();
  PLAT_LOOP_INIT();
  benchmark::Initialize(&argc, argv);
  benchratio::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The runs' names carry their options after a slash.
  auto counters = [&](const std::string& name) {
    for (auto& [run, c] : reporter.m_Counters)
      if (run.substr(0, run.find('/')) == name) return c;
    return std::map<std::string, double>{};
  };
  auto echo = counters("BM_PlainTcpEcho");
  auto house = counters("BM_HouseClockRequests");
  if (echo["median_us"] > 0 && house["median_us"] > 0) {
    std::printf("plain TCP echo: median %.1f us, p99 %.1f us, %.1f %% under 1999 us\n", echo["median_us"],
                echo["p99_us"], 100 * echo["under_gate"]);
    std::printf("house clock time request: median %.1f us, p99 %.1f us, %.1f %% under 1999 us, ratio %.2f\n",
                house["median_us"], house["p99_us"], 100 * house["under_gate"],
                house["median_us"] / echo["median_us"]);
  }
  benchmark::Shutdown();
  return 0;
}
