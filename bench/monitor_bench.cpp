// The video monitor's drawing of one decoded PAL frame ('2vuy' 720 x 576)
// into its picture: black, the scaled blit, two roll-up caption rows of 32
// characters and the status overlay with its 32 cells. The reference is a
// plain ZK_QT_GDI_BLIT of the same frame into a 720 x 576 RGB picture, the
// blit the drawing itself starts with. It runs on the codec's callback
// thread for every frame drawn. Aim: monitor time / blit time at most 2.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "headless_gui.h"
#include "ratio_reporter.h"
#include "media/qtgdi/qtgdi.h"
#include "routing/cc/cc.h"
#include "routing/vmon/vmon.h"

namespace {

struct Setup {
  ZK_QT_GDI* frame = nullptr;
  ZK_QT_GDI* plain = nullptr;
  MST_VMON monitor{};
  MEDIA_FRAME_METADATA md{};
  _DEF_DATADESCRIPTION_ desc{};
  bool ok = false;
  Setup() {
    if (!benchgui::StartGui("monitor_bench")) return;
    ZK_QT_GDI_INIT();
    frame = ZK_QT_GDI_NEW(nullptr, 720, 576, 10, 0, 0, 0, 0, nullptr);
    plain = ZK_QT_GDI_NEW(nullptr, 720, 576, 6, 0, ZK_QT_GDI_BITMAP | ZK_QT_GDI_GWORLD, 0, 0, nullptr);
    if (!frame || !plain || !MST_VMON_INIT(&monitor)) return;
    // Colour bars with a luma ramp: the scaler converts real picture content.
    for (int v = 0; v < 576; ++v) {
      u8* row = frame->gdi.base + size_t(v) * frame->gdi.rowBytes;
      for (int x = 0; x < 720 * 2; x += 2) row[x] = u8(64 + (x / 180) * 16), row[x + 1] = u8(16 + (x / 2 + v) % 220);
    }
    // Two rows of captions, 32 characters each.
    auto pair = [&](u16 p) {
      MEDIA_CAPTION_RECORD r{};
      r.field1[0] = u8(p >> 8), r.field1[1] = u8(p), r.valid = MEDIA_CAPTION_FIELD1;
      CC_ADD_DATA(monitor.captions, &r, 1);
    };
    const std::string row = "CAPTIONS OVER THE MONITOR PICTU";
    for (int line = 0; line < 2; ++line) {
      for (u16 p : {0x1425, 0x1425}) pair(p);
      if (line) for (u16 p : {0x142D, 0x142D}) pair(p);
      for (size_t i = 0; i < 32; i += 2) pair(u16(u8(row[i % row.size()]) << 8 | u8(row[(i + 1) % row.size()])));
    }
    md.timecode.source = FOURCC("real");
    md.timecode.hours = 12, md.timecode.minutes = 34, md.timecode.seconds = 56, md.timecode.frames = 7;
    md.state = 1;
    md.timeMode = 1;
    ok = true;
  }
};
Setup& S() {
  static Setup s;
  return s;
}

void BM_MonitorDraw(benchmark::State& state) {
  Setup& s = S();
  if (!s.ok) {
    state.SkipWithError("set-up failed");
    return;
  }
  // Argument 0: the whole picture; 1: without captions and status overlay
  // (black and the blit only), to show what the text costs.
  s.monitor.previousState = 1;
  s.monitor.captionsOn = s.monitor.statusOn = state.range(0) == 0 ? 1 : 0;
  for (auto _ : state) {
    s.monitor.overlayDeadline = 0;
    MST_VMON_DRAW(&s.monitor, &s.frame->gdi, &s.md, &s.desc);
    benchmark::DoNotOptimize(s.monitor.picture->gdi.base[300 * 720 * 4]);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_PlainBlit(benchmark::State& state) {
  Setup& s = S();
  if (!s.ok) {
    state.SkipWithError("set-up failed");
    return;
  }
  for (auto _ : state) {
    ZK_QT_GDI_BLIT(&s.frame->gdi, &s.plain->gdi, nullptr, nullptr);
    benchmark::DoNotOptimize(s.plain->gdi.base[300 * 720 * 4]);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_MonitorDraw)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PlainBlit)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  S();
  benchratio::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Rates by the benchmark's name without its arguments.
  double ours = 0, ref = 0;
  for (const auto& [name, rate] : reporter.m_Rates) {
    if (name.rfind("BM_MonitorDraw/0", 0) == 0) ours = rate;
    if (name.rfind("BM_PlainBlit", 0) == 0) ref = rate;
  }
  if (ours > 0 && ref > 0)
    std::printf("monitor draw %.0f frames/s, plain blit %.0f frames/s, monitor time / blit time %.2f\n", ours, ref,
                ref / ours);
  benchmark::Shutdown();
  return 0;
}
