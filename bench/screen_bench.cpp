// Compositing a 1920 x 1080 screen of ten framed windows, beside the plain
// copy of one full screen of pixels in the same run: frames a second of
// each, and their ratio.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "platform/screen/screen.h"

namespace {

void Setup() {
  static bool done = [] {
    PLAT_SCREEN_DESC one{1920, 1080, 32};
    PLAT_SCREEN_CONFIGURE(&one, 1);
    PLAT_SCREEN_START(0);
    for (int i = 0; i < 10; ++i) {
      PLAT_WINDOW* w = PLAT_WIN_NEW(i % 3 == 2 ? PLAT_WDEF_FLOATING : PLAT_WDEF_DOCUMENT,
                                    PLAT_WA_CLOSE | PLAT_WA_ZOOM | PLAT_WA_COLLAPSE, i16(60 + 130 * i),
                                    i16(60 + 60 * i), 700, 450);
      PLAT_WIN_SET_BACK_COLOR(w, CV_RGB{u16(0x2000 * (i % 8)), 0xC000, 0xE000});
      PLAT_WIN_ERASE(w, CV_RECT{0, 0, 450, 700});
      PLAT_WIN_SET_HILITE(w, i == 9);
      PLAT_WIN_SHOW(w, 1);
    }
    PLAT_SCREEN_COMPOSITE(0);  // frames drawn once, as in use
    return true;
  }();
  (void)done;
}

void BM_CompositeTenWindows(benchmark::State& state) {
  Setup();
  for (auto _ : state) benchmark::DoNotOptimize(PLAT_SCREEN_COMPOSITE(0));
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CompositeTenWindows)->Unit(benchmark::kMillisecond);

void BM_PlainFullScreenCopy(benchmark::State& state) {
  std::vector<uint32_t> from(1920 * 1080, 0xFF3A4A5Au), to(1920 * 1080);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size() * 4);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainFullScreenCopy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
