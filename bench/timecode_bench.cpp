// Timecode conversions as every status push and protocol reply does them:
// frame count -> SMPTERec -> frame count in the drop-frame bases, beside a
// plain integer-division split of the same counts into h:m:s:f at 30 fps
// (the cheapest possible conversion). Compare the per-item times.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/time/time.h"

namespace {

// Frame counts spread over a day (a fixed stride, coprime to the rates).
std::vector<u32> Counts(u32 perDay) {
  std::vector<u32> v;
  for (u32 n = 0; n < perDay; n += 7919) v.push_back(n);
  return v;
}

void BM_IntegerDivisionBaseline(benchmark::State& state) {
  const auto counts = Counts(2592000);
  for (auto _ : state) {
    for (u32 n : counts) {
      const u32 s = n / 30;
      const SMPTERec t = SMPTE_MAKE(s / 3600 % 24, s / 60 % 60, s % 60, n % 30);
      const u32 back = SMPTE_HOURS(t) * 108000 + SMPTE_MINUTES(t) * 1800 + SMPTE_SECONDS(t) * 30 + SMPTE_FRAMES(t);
      benchmark::DoNotOptimize(back);
    }
  }
  state.SetItemsProcessed(i64(state.iterations()) * i64(counts.size()));
}

void BM_RoundTrip(benchmark::State& state) {
  const u32 id = u32(state.range(0));
  const auto counts = Counts(u32(SMPTE_GETIT()[id].perDay));
  for (auto _ : state) {
    for (u32 n : counts) {
      const SMPTERec t = SMPTE_FRAMES2TIME_WF(n, id);
      const u32 back = SMPTE_TIME2FRAMES_WF(&t, id);
      benchmark::DoNotOptimize(back);
    }
  }
  state.SetItemsProcessed(i64(state.iterations()) * i64(counts.size()));
}

void BM_FramesToTime(benchmark::State& state) {
  const u32 id = u32(state.range(0));
  const auto counts = Counts(u32(SMPTE_GETIT()[id].perDay));
  for (auto _ : state) {
    for (u32 n : counts) benchmark::DoNotOptimize(SMPTE_FRAMES2TIME_WF(n, id));
  }
  state.SetItemsProcessed(i64(state.iterations()) * i64(counts.size()));
}

}  // namespace

BENCHMARK(BM_IntegerDivisionBaseline);
BENCHMARK(BM_RoundTrip)->Arg(SMPTE_TB_2997DF)->Arg(SMPTE_TB_5994DF)->Arg(SMPTE_TB_25);
BENCHMARK(BM_FramesToTime)->Arg(SMPTE_TB_2997DF)->Arg(SMPTE_TB_5994DF)->Arg(SMPTE_TB_25);

BENCHMARK_MAIN();
