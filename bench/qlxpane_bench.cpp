// Thirty-two control panes in windows of their own on thirty-two playing
// simulation players, on the headless window manager: one frame of pane
// work (the device steps push their status, each pane's idle pass redraws
// what changed) beside a plain full redraw of the same thirty-two windows.
// Same run; the ratio pane frame / plain redraw is what counts (aim: at
// most 1.5).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gui/apbe/apbe.h"
#include "headless_gui.h"
#include "platform/clock/clock.h"
#include "platform/fs/fs.h"
#include "player/qlx/qlx.h"
#include "player/qlxpane/qlxpane.h"
#include "ratio_reporter.h"

namespace {

constexpr int kPanes = 32;

struct Scene {
  std::vector<QLX_PANE*> panes;
  bool ok = false;

  Scene() {
    if (!benchgui::StartGui("qlxpane_bench")) return;
    ZK_APBE_APPE appe;
    ZK_APBE_APPE_DEFAULT(&appe);
    ZK_APBE_APPE_APPLY(&appe);
    const std::filesystem::path home = std::filesystem::temp_directory_path() / ("qlxpane_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(home);
    ap.flags |= ZK_APP_FLAG_SETTINGS_BESIDE;
    std::strcpy(ap.homePath, home.c_str());
    pfs::OpenTable((home / ".ids").string());
    PLAT_CLOCK_FAKE_SET(1000000000ull, 1797415200, 0, 0);
    if (!QLX_INIT(0)) return;
    for (int i = 0; i < kPanes; ++i) {
      DEVSETUP s{};
      s.type = 14;
      s.id = u32(i + 1);
      const std::string name = "Sim " + std::to_string(i + 1);
      s.name[0] = u8(name.size());
      std::memcpy(s.name + 1, name.data(), name.size());
      QLX_DEV* dev = _QLX_DEV_CREATE_ONE(&s, 1, 0, 0);
      if (!dev || !_QLX_DEV_OPEN(dev)) return;
      QLX_PANE* p = QLX_PANE_NEW(nullptr, 0, 0, s.name, 0);
      if (!p) return;
      ZK_WIND_SHOW(p->window);
      QLX_PANE_ATTACH(p, &dev->desc, _QLX_MONITOR_CONTROL, 0);
      QLX_PANE_UPDATE_STATUS(p, &dev->status, 1);
      panes.push_back(p);
      const f32 speed = 100;
      QLX_CONTROL(s.id, QLX_CMD_PLAY, 0, &speed, nullptr, nullptr, 0);
    }
    for (int i = 0; i < 10; ++i) Frame();
    ok = true;
  }
  // One frame of 40 ms: the players move on, the panes follow.
  static void Frame() {
    PLAT_CLOCK_FAKE_ADVANCE(40000);
    _QLX_IDLE(0);
    _ZK_WIND_IDLE_ALL();
  }
};

Scene& S() {
  static Scene scene;
  return scene;
}

void BM_PaneFrame(benchmark::State& state) {
  Scene& s = S();
  if (!s.ok) return state.SkipWithError("the scene could not be made");
  u64 moving = 0;
  for (auto _ : state) {
    Scene::Frame();
    for (QLX_PANE* p : s.panes) moving += (p->status.status & QLX_ST_PLAYING) != 0;
  }
  state.SetItemsProcessed(i64(state.iterations()));
  state.counters["playing"] = benchmark::Counter(f64(moving) / f64(state.iterations()));
}

void BM_PlainRedraw(benchmark::State& state) {
  Scene& s = S();
  if (!s.ok) return state.SkipWithError("the scene could not be made");
  for (auto _ : state)
    for (QLX_PANE* p : s.panes) ZK_WIND_REFRESH(p->window);
  state.SetItemsProcessed(i64(state.iterations()));
}

BENCHMARK(BM_PaneFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainRedraw)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchratio::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double pane = reporter.m_Rates["BM_PaneFrame"], plain = reporter.m_Rates["BM_PlainRedraw"];
  if (pane > 0 && plain > 0)
    std::printf("one frame of pane work / plain redraw of the 32 windows (CPU): %.3f (aim at most 1.5)\n", plain / pane);
  benchmark::Shutdown();
  return 0;
}
