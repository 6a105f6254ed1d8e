// A framework time read through the installed house clock (following a
// reading, so the time keeper does its work) beside a read of the computer
// clock alone.
#include <benchmark/benchmark.h>

#include "comms/rtc/rtc.h"
#include "core/async/async.h"
#include "core/core/core.h"

namespace {

void ComputerClock(benchmark::State& state) {
  for (auto _ : state) {
    ZKT t{};
    benchmark::DoNotOptimize(ZKT_RTC_GET(&t));
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(ComputerClock);

void HouseClockSource(benchmark::State& state) {
  _ZK_CORE_MAKE();
  RTC_PREFS p;
  RTC_INIT_PREFS(&p);
  p.flags = RTC_FLAG_CLOCK_SOURCE;
  p.source[1] = p.source[2] = RTC_SOURCE_READER;
  p.reader.type = TC100_TYPE_SIMULATED;
  RTC_CLOCK* clock = RTC_NEW(&p);
  ZKT now{};
  ZKT_RTC_GET(&now);
  _RTC_TC100_CALLBCK(clock->reader, TC100_MSG_READING, &now.time, 1, clock);
  for (auto _ : state) {
    ZKT t{};
    benchmark::DoNotOptimize(ZK_ASYNC_CLOCK_TIME(&t));
    benchmark::DoNotOptimize(t);
  }
  state.counters["referenceValid"] = clock->referenceValid;
  RTC_KILL(&clock);
}
BENCHMARK(HouseClockSource);

}  // namespace

BENCHMARK_MAIN();
