// The timecode generator against the framework clock: a playing generator
// beside 30 playing simulation players, the layer passing as the main loop
// does, on the real clock for ZK_TCGEN_BENCH_SECONDS (600 when unset). The
// reference is the framework clock itself: generated frames divided by the
// framework frames elapsed over the same passes (1.000: no frame gained or
// lost), and the largest lag of the generator's position behind the frames
// elapsed, in frames, at any pass.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "devices/qlxdev/qlxdev.h"
#include "player/qlx/qlx.h"
#include "player_layer.h"

namespace {

using benchlayer::Clock;
using benchlayer::gBase;

i64 FrameworkFrames() {
  ZKT now{};
  ZKT_GET(&now);
  ZKD d{};
  ZKT_COMPARE(&now, &gBase, &d);
  return i64(ZKD_TO_FRAMES(&d));
}

constexpr u32 kGenerator = 1, kSimulations = 30;

void StartLayer() {
  benchlayer::StartCore();
  SMPTE_SET_FORMAT(SMPTE_TB_25);
  QLXDEV_REGISTER_ALL();
  QLX_INIT(0x12);
  gQLXDEVID = 0;
  for (u32 id = 1; id <= 1 + kSimulations; ++id) {
    DEVSETUP s{};
    s.type = id == kGenerator ? 22 : 14;
    s.id = id;
    std::memcpy(s.name, "\x03Sim", 4);
    if (QLX_DEV* dev = _QLX_DEV_CREATE_ONE(&s, 0, 0, 0)) _QLX_DEV_OPEN(dev);
  }
}

i64 Position() {
  DEVSTATUS s{};
  QLX_GET_STATUS(kGenerator, &s);
  return SMPTE_TIME2FRAMES(&s.position);
}

void Pass() {
  _QLX_IDLE(0);
  for (int k = 0; k < 4 && ZK_CORE_MSG_WAITING(); ++k) _ZK_CORE_ERROR_IDLE();
}

void BM_GeneratorAgainstTheFrameworkClock(benchmark::State& state) {
  const char* env = std::getenv("ZK_TCGEN_BENCH_SECONDS");
  const i64 seconds = env ? std::max(1L, std::atol(env)) : 600;
  i64 generated = 0, elapsed = 0, largestLag = 0, largestLead = 0, passes = 0;
  for (auto _ : state) {
    StartLayer();
    const f32 speed = 1;
    for (u32 id = 1; id <= 1 + kSimulations; ++id) QLX_CONTROL(id, QLX_CMD_PLAY, 0, &speed, nullptr, nullptr, 0);
    // The generator's first moving position marks the start of both counts.
    i64 p0 = Position();
    while (Position() == p0) Pass();
    p0 = Position();
    const i64 f0 = FrameworkFrames();
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
      // Frames that had begun before the pass and were not generated in it
      // are lag; frames generated before they began are lead.
      const i64 before = FrameworkFrames() - f0;
      Pass();
      const i64 after = FrameworkFrames() - f0, at = Position() - p0;
      ++passes;
      largestLag = std::max(largestLag, before - at);
      largestLead = std::max(largestLead, at - after);
      // The main loop's idle timer: a pass every millisecond or so.
      std::this_thread::sleep_for(std::chrono::microseconds(1000));
    }
    // The last counts from a pass that began and ended in the same frame.
    for (;;) {
      const i64 before = FrameworkFrames() - f0;
      Pass();
      generated = Position() - p0;
      elapsed = FrameworkFrames() - f0;
      if (elapsed == before) break;
    }
    benchlayer::StopLayer();
  }
  state.counters["seconds"] = f64(seconds);
  state.counters["passes"] = f64(passes);
  state.counters["generated_frames"] = f64(generated);
  state.counters["framework_frames"] = f64(elapsed);
  state.counters["ratio"] = elapsed ? f64(generated) / f64(elapsed) : 0.0;
  state.counters["largest_lag_frames"] = f64(largestLag);
  state.counters["largest_lead_frames"] = f64(largestLead);
}
BENCHMARK(BM_GeneratorAgainstTheFrameworkClock)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
