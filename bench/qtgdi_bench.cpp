// ZK_QT_GDI_BLIT of a 1920 x 1080 '2vuy' frame into a 720 x 576 RGB picture
// (fitted 720 x 405, centred) beside sws_scale alone on the same buffers:
// the same scaler, the same rectangles, no drawing context around it.
// Aim: reference time / ours at least 0.9.
#include <benchmark/benchmark.h>

#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "media/qtgdi/qtgdi.h"

namespace {

struct Frames {
  MEM_OBJ_POOL_REC pool{};
  ZK_QT_GDI* src = nullptr;
  ZK_QT_GDI* dst = nullptr;
  Frames() {
    ZK_QT_GDI_INIT();
    MEM_OBJ_POOL_CREATE(&pool);
    src = ZK_QT_GDI_NEW(nullptr, 1920, 1080, 10, 0, 0, 0, 0, &pool);
    dst = ZK_QT_GDI_NEW(nullptr, 720, 576, 6, 0, 0, 0, 0, &pool);
    // Bars with a ramp, so the scaler has real work.
    for (int v = 0; v < 1080; ++v) {
      u8* row = src->gdi.base + size_t(v) * src->gdi.rowBytes;
      for (int x = 0; x < 1920 * 2; x += 2) row[x] = u8(64 + (x / 480) * 16), row[x + 1] = u8(16 + (x + v) % 220);
    }
  }
};
Frames& F() {
  static Frames f;
  return f;
}

void BM_QtGdiBlit(benchmark::State& state) {
  Frames& f = F();
  for (auto _ : state) {
    ZK_QT_GDI_BLIT(&f.src->gdi, &f.dst->gdi, nullptr, nullptr);
    benchmark::DoNotOptimize(f.dst->gdi.base[300 * 720 * 4]);
  }
}

void BM_SwsScaleAlone(benchmark::State& state) {
  Frames& f = F();
  SwsContext* c = sws_getContext(1920, 1080, AV_PIX_FMT_UYVY422, 720, 405, AV_PIX_FMT_ARGB, SWS_BILINEAR, nullptr,
                                 nullptr, nullptr);
  const int* hd = sws_getCoefficients(SWS_CS_ITU709);
  sws_setColorspaceDetails(c, hd, 0, hd, 0, 0, 1 << 16, 1 << 16);
  const u8* sd[4] = {f.src->gdi.base};
  int ss[4] = {int(f.src->gdi.rowBytes)};
  u8* dd[4] = {f.dst->gdi.base + 85 * size_t(f.dst->gdi.rowBytes)};
  int ds[4] = {int(f.dst->gdi.rowBytes)};
  for (auto _ : state) {
    sws_scale(c, sd, ss, 0, 1080, dd, ds);
    benchmark::DoNotOptimize(f.dst->gdi.base[300 * 720 * 4]);
  }
  sws_freeContext(c);
}

BENCHMARK(BM_QtGdiBlit)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SwsScaleAlone)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
