// The cost of one idle pass over 50 registered hooks, beside 50 plain calls
// of the same function in the same run.
#include <benchmark/benchmark.h>

#include "core/core/core.h"

namespace {

u32 gSink = 0;

__attribute__((noinline)) void Work(u32 refcon) {
  gSink += refcon;
  benchmark::ClobberMemory();
}

void BM_IdlePass50Hooks(benchmark::State& state) {
  _ZK_CORE_MAKE();
  ap.running = 1;
  ap.foreground = 1;
  gCORE->hookCount = 0;
  for (u32 i = 0; i < 50; ++i) ZK_CORE_HOOK_REGISTER_EXTENDED(Work, i, 3, nullptr, 1);
  for (auto _ : state) ZK_CORE_HOOK_CALL(1);
  gCORE->hookCount = 0;
}
BENCHMARK(BM_IdlePass50Hooks);

void BM_50PlainCalls(benchmark::State& state) {
  for (auto _ : state)
    for (u32 i = 0; i < 50; ++i) Work(i);
}
BENCHMARK(BM_50PlainCalls);

}  // namespace

BENCHMARK_MAIN();
