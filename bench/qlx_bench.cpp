// The player layer's timing: how far timed Plays start from their time on the
// real clock (one per simulation player across 200 players, 1000 in all), and
// the cost of one "QLX" pass over 32 idle players beside a bare walk over the
// same 32 records (the least a pass can cost).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/async/async.h"
#include "core/core/core.h"
#include "core/msg/msg.h"
#include "platform/fs/fs.h"
#include "player/qlx/qlx.h"

namespace {

using Clock = std::chrono::steady_clock;

// The framework clock: frames of 40 ms counted from a steady origin, so the
// real instant at which each framework frame begins is known exactly.
Clock::time_point gOrigin;
ZKT gBase{SMPTE_MAKE(10, 0, 0, 0), ZKT_GDN_1970 + 20000};
u32 SteadyFrames(ZKT* out, u32, u32, u32) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - gOrigin).count();
  *out = gBase;
  ZKT_ADD_FRAMES(out, u32(us / 40000));
  return u32(us % 1000000);
}
Clock::time_point FrameStart(const ZKT& t) {
  ZKD d{};
  ZKT_COMPARE(&t, &gBase, &d);
  return gOrigin + std::chrono::microseconds(i64(ZKD_TO_FRAMES(&d)) * 40000);
}

u32 QuietHook(u16 message, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) { return message == 15 ? 1 : 0; }

// The simulation player, with the moment of each start taken.
std::vector<Clock::time_point> gStartAt;
u8 TimedControl(QLX_DEV* dev, ACTION* a) {
  gStartAt[dev->setup.id] = Clock::now();
  return _QLX_DEV_CONTROL_DUMMY(dev, a);
}

void StartLayer(u32 devices) {
  static std::string home;
  if (home.empty()) {
    char tmpl[] = "/tmp/qlxbenchXXXXXX";
    home = mkdtemp(tmpl);
    pfs::OpenTable(home + "/.ids");
  }
  _ZK_CORE_MAKE();
  ZK_AP_CLEAR();
  ap.flags = ZK_APP_FLAG_NO_GUI | ZK_APP_FLAG_SETTINGS_BESIDE;
  ap.appHook = QuietHook;
  ap.running = 1;
  ap.foreground = 1;
  std::strcpy(ap.homePath, home.c_str());
  PStr name("Bench");
  std::memcpy(ap.appName, name.buf, name.buf[0] + 1u);
  gOrigin = Clock::now();
  ZK_ASYNC_CLOCK_SET_SOURCE(SteadyFrames, 0);
  QLX_DRIVER d{_QLX_DEV_MAIN_DUMMY, TimedControl, nullptr, nullptr};
  QLX_REGISTER_DRIVER(9, &d);
  QLX_INIT(0x52);
  gQLXDEVID = 0;
  for (u32 i = 0; i < devices; ++i) {
    DEVSETUP s{};
    s.type = 9;
    s.id = _QLX_NEW_DEVID();
    std::memcpy(s.name, "\x03Sim", 4);
    if (QLX_DEV* dev = _QLX_DEV_CREATE_ONE(&s, 0, 0, 0)) _QLX_DEV_OPEN(dev);
  }
}

void StopLayer() {
  QLX_KILL();
  for (int k = 0; k < 20000 && ZK_CORE_MSG_WAITING(); ++k) _ZK_CORE_ERROR_IDLE();
  ZK_ASYNC_CLOCK_SET_SOURCE(nullptr, 0);
}

f64 Percentile(std::vector<f64> v, f64 p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * f64(v.size())))];
}

// Timed Plays due 2 to 4 seconds after queuing, one per player and round;
// the offset of each start from the real beginning of its frame (plus one
// frame and the latency when a latency is given: the layer waits for the
// next frame, then the latency).
void BM_TimedStartAccuracy(benchmark::State& state) {
  const u32 latency = u32(state.range(0)), players = u32(state.range(1)), spacing = u32(state.range(2)),
            rounds = u32(state.range(3));
  std::vector<f64> offsetsMs;
  for (auto _ : state) {
    StartLayer(players);
    gStartAt.assign(players + 1, {});
    for (u32 r = 0; r < rounds; ++r) {
      std::vector<Clock::time_point> due(players + 1);
      std::fill(gStartAt.begin(), gStartAt.end(), Clock::time_point{});
      ZKT now{};
      ZKT_GET(&now);
      for (u32 id = 1; id <= players; ++id) {
        QLX_WHEN w{0, now, latency};
        ZKT_ADD_FRAMES(&w.start, 50 + (id * spacing) % 50);  // 2 to 4 seconds ahead
        due[id] = FrameStart(w.start) + (latency ? std::chrono::milliseconds(40 + latency) : std::chrono::milliseconds(0));
        QLX_CONTROL(id, QLX_CMD_PLAY, 0, nullptr, &w, nullptr, 0);
      }
      auto until = Clock::now() + std::chrono::seconds(6);
      u32 started = 0;
      while (started < players && Clock::now() < until) {
        _QLX_IDLE(0);
        for (int k = 0; k < 4 && ZK_CORE_MSG_WAITING(); ++k) _ZK_CORE_ERROR_IDLE();
        started = 0;
        for (u32 id = 1; id <= players; ++id) started += gStartAt[id] != Clock::time_point{};
      }
      for (u32 id = 1; id <= players; ++id)
        if (gStartAt[id] != Clock::time_point{})
          offsetsMs.push_back(std::chrono::duration<f64, std::milli>(gStartAt[id] - due[id]).count());
      for (u32 id = 1; id <= players; ++id) QLX_CONTROL(id, QLX_CMD_STOP, 0, nullptr, nullptr, nullptr, 0);
    }
    StopLayer();
  }
  state.counters["starts"] = f64(offsetsMs.size());
  state.counters["median_ms"] = Percentile(offsetsMs, 0.5);
  state.counters["p99_ms"] = Percentile(offsetsMs, 0.99);
  state.counters["max_ms"] = Percentile(offsetsMs, 1.0);
  state.counters["min_ms"] = Percentile(offsetsMs, 0.0);
  state.counters["p99_per_frame"] = Percentile(offsetsMs, 0.99) / 40.0;
}
// Latency 0: 200 players, 5 rounds. With a latency each start holds the main
// loop for up to a frame plus the latency, so starts due in the same frame
// queue up behind each other: 16 players 3 frames apart, 12 rounds.
BENCHMARK(BM_TimedStartAccuracy)
    ->Args({0, 200, 1, 5})
    ->Args({20, 16, 3, 12})
    ->Args({20, 200, 1, 5})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

void BM_QlxPass32Idle(benchmark::State& state) {
  StartLayer(32);
  for (auto _ : state) _QLX_IDLE(0);
  StopLayer();
}
BENCHMARK(BM_QlxPass32Idle);

// The reference: a walk over the same 32 records reading one field each.
void BM_BareWalk32(benchmark::State& state) {
  StartLayer(32);
  for (auto _ : state) {
    u32 sum = 0;
    for (QLX_DEV* d = gQLXSYS->players; d; d = d->next) sum += d->status.status;
    benchmark::DoNotOptimize(sum);
  }
  StopLayer();
}
BENCHMARK(BM_BareWalk32);

// And one framework clock read, which every simulation player's idle makes.
void BM_ClockRead(benchmark::State& state) {
  StartLayer(0);
  for (auto _ : state) {
    ZKT t{};
    benchmark::DoNotOptimize(ZKT_GET(&t));
  }
  StopLayer();
}
BENCHMARK(BM_ClockRead);

}  // namespace

BENCHMARK_MAIN();
