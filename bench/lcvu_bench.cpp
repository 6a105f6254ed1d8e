// Level meters and timecode counters as panes run them, once a frame, on the
// headless window manager: one idle pass over 32 bar meters whose levels
// change every pass beside a full redraw of the same 32 meters, and an
// 8-digit time display advanced by one frame beside its full redraw. Same
// run; the ratios of each pair are what counts (aim: at most 0.3).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "core/core/core.h"
#include "core/mac/mac.h"
#include "core/time/time.h"
#include "gui/apbe/apbe.h"
#include "gui/desktop/desktop.h"
#include "gui/element/element.h"
#include "gui/lc/lc.h"
#include "gui/pen/pen.h"
#include "gui/view/view.h"
#include "gui/vu/vu.h"
#include "gui/wind/wind.h"
#include "platform/loop/loop.h"
#include "platform/screen/screen.h"

namespace {

constexpr int kMeters = 32;

u32 Hook(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data, uintptr_t) {
  return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
}

struct Scene {
  ZKWIND* w = nullptr;
  std::vector<N_VuMeter*> meters;
  N_Lcd* lcd = nullptr;
  u32 pass = 0;

  Scene() {
    ap.flags &= ~ZK_APP_FLAG_NO_GUI;
    ap.foreground = 1;
    ap.running = 1;
    _ZK_PEN_INIT();
    _Mac_MAKE_STATE();
    PLAT_LOOP_INIT();
    _ZK_CORE_MAKE();
    ZK_APBE_APPE appe;
    ZK_APBE_APPE_DEFAULT(&appe);
    ZK_APBE_APPE_APPLY(&appe);
    ap.colorScheme = 1;
    ZK_CORE_GUI_PROCS procs{};
    ZK_VIEW_FILL_GUI_PROCS(&procs);
    ZK_WIND_FILL_GUI_PROCS(&procs);
    ZK_CORE_SET_GUI(&procs);
    PLAT_SCREEN_DESC one{1920, 1080, 32};
    PLAT_SCREEN_CONFIGURE(&one, 1);
    ZK_DESKTOP_CHANGED();
    ZK_VIEW_GUI_START(0);
    _ZK_WIND_INIT();
    N_LC_INSTALL();
    N_VU_INSTALL();
    w = ZK_WIND_NEW_EXT(0, ZK_VIEW_FLAG_DOCUMENT, Hook, 0, 0, nullptr, 0);
    ZK_VIEW_SET_SIZE(w->view, 1100, 320, 0);
    ZK_WIND_SHOW(w);
    // 32 stereo-pane bars: 12 x 201, three zones, peak hold.
    for (int i = 0; i < kMeters; ++i) {
      const i16 left = i16(10 + 30 * i);
      const Rect r{80, left, 281, i16(left + 12)};
      ZK_ELEMENT_ADD(w, ZK_ELEM_PLACEHOLDER, u16(10 + i), &r, 0, nullptr, 0);
      N_VuMeter* m = N_VU_INIT(nullptr, w, u16(10 + i), N_VU_PEAK_HOLD, 0, 162, 230, 255);
      ZK_ELEMENT_SET_PROPERTY_BY_VAL(w, u16(10 + i), 26, 6);
      ZK_ELEMENT_SET_PROPERTY_BY_VAL(w, u16(10 + i), 48, 3);
      meters.push_back(m);
      ZK_ELEMENT_DRAW(m->element);
    }
    const Rect r{10, 10, 50, 280};
    ZK_ELEMENT_ADD(w, ZK_ELEM_PLACEHOLDER, 100, &r, 0, nullptr, 0);
    lcd = N_LC_INIT(nullptr, w, 100, N_LC_MODE_TIME, 8, nullptr, 1);
    ZK_ELEMENT_DRAW(lcd->element);
  }

  // Audio-like targets: every meter its own phase, all moving each pass.
  void Targets() {
    ++pass;
    for (int i = 0; i < kMeters; ++i) {
      u32 v = u32(128.0 + 110.0 * std::sin(0.37 * pass + 0.9 * i) + 15.0 * std::sin(2.3 * pass + i));
      _ZK_ELEMENT_CALL(meters[i]->element, ZK_ELEM_MSG_SET_VALUE, ZK_VAL_U32, reinterpret_cast<uintptr_t>(&v));
    }
  }
};

Scene& S() {
  static Scene scene;
  return scene;
}

void BM_VuIdlePass32Bars(benchmark::State& state) {
  Scene& s = S();
  u64 changed = 0, passes = 0;
  for (auto _ : state) {
    s.Targets();
    for (N_VuMeter* m : s.meters) {
      const u32 before = m->element->value;
      _ZK_ELEMENT_CALL(m->element, ZK_ELEM_MSG_IDLE, 0, 0);
      changed += m->element->value != before;
    }
    ++passes;
  }
  state.counters["changed_per_pass"] = double(changed) / double(passes ? passes : 1);
}
BENCHMARK(BM_VuIdlePass32Bars)->Unit(benchmark::kMicrosecond);

void BM_VuFullRedraw32Bars(benchmark::State& state) {
  Scene& s = S();
  for (auto _ : state)
    for (N_VuMeter* m : s.meters) ZK_ELEMENT_DRAW(m->element);
}
BENCHMARK(BM_VuFullRedraw32Bars)->Unit(benchmark::kMicrosecond);

void BM_LcdTimeAdvanceOneFrame(benchmark::State& state) {
  Scene& s = S();
  SMPTERec t = SMPTE_MAKE(10, 0, 0, 0);
  for (auto _ : state) {
    SMPTE_TIMEADD(&t, 1);
    _ZK_ELEMENT_CALL(s.lcd->element, ZK_ELEM_MSG_SET_VALUE, ZK_VAL_SMPTE, reinterpret_cast<uintptr_t>(&t));
  }
}
BENCHMARK(BM_LcdTimeAdvanceOneFrame)->Unit(benchmark::kMicrosecond);

void BM_LcdTimeFullRedraw(benchmark::State& state) {
  Scene& s = S();
  for (auto _ : state) ZK_ELEMENT_DRAW(s.lcd->element);
}
BENCHMARK(BM_LcdTimeFullRedraw)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
