// Fill and copy-bits throughput of a 1920 x 1080 32-bit canvas, beside memset
// and memcpy of the same bytes in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "platform/canvas/canvas.h"

namespace {

// Measures canvas fills and copies against plain memory calls on equally large images. Each loop
// ends by making the written memory visible to the compiler, so the writes can't be dropped, and
// reports bytes so that the rates compare directly.
constexpr int kW = 1920, kH = 1080;

void BM_CanvasFill(benchmark::State& st) {
  CANVAS* c = CV_NEW(kW, kH, 9);
  CV_RECT all = CV_BOUNDS(c);
  uint16_t g = 0;
  for (auto _ : st) {
    // A new colour each pass; g wraps after 65535, and the cast cuts g * 3 to 16 bits.
    CV_SET_FORE(c, CV_RGB{g, uint16_t(g * 3), 0x8000});
    ++g;
    CV_PAINT_RECT(c, all);
    benchmark::DoNotOptimize(c->base);
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(c->rowBytes) * kH);
  CV_DISPOSE(&c);
}
BENCHMARK(BM_CanvasFill);

void BM_Memset(benchmark::State& st) {
  std::vector<uint8_t> b(size_t(kW) * 4 * kH);
  int v = 0;
  for (auto _ : st) {
    std::memset(b.data(), v++ & 0xFF, b.size());
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(b.size()));
}
BENCHMARK(BM_Memset);

// Same layouts copy rows as they are; layout 6 into 9 converts each pixel.
void BM_CanvasCopyBits(benchmark::State& st) {
  CANVAS* s = CV_NEW(kW, kH, uint16_t(st.range(0)));
  CANVAS* d = CV_NEW(kW, kH, 9);
  CV_RECT all = CV_BOUNDS(s);
  for (auto _ : st) {
    CV_COPY_BITS(s, d, all, all, CV_SRC_COPY);
    benchmark::DoNotOptimize(d->base);
    benchmark::ClobberMemory();
  }
  // Counts destination bytes for both source layouts, so the converting run is measured by its
  // output.
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(d->rowBytes) * kH);
  CV_DISPOSE(&s);
  CV_DISPOSE(&d);
}
BENCHMARK(BM_CanvasCopyBits)->Arg(9)->Arg(6);

void BM_Memcpy(benchmark::State& st) {
  // Both vectors are filled here, so their pages are touched before the timed loop starts.
  std::vector<uint8_t> a(size_t(kW) * 4 * kH, 1), b(a.size());
  for (auto _ : st) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(a.size()));
}
BENCHMARK(BM_Memcpy);



}  // namespace

BENCHMARK_MAIN();
