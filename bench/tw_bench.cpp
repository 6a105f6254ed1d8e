// A text window at the error window's steady state: appending one 80-character
// line to a window that holds 32,000 characters (the editor then drops as
// many from the front), beside setting that whole text once. Same run; the
// ratio append / set is what counts (aim: at most 0.1). Appends are drawn at
// the window's next idle, so a second pair adds that drawing to each line.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/core/core.h"
#include "core/mac/mac.h"
#include "core/res/res.h"
#include "gui/apbe/apbe.h"
#include "gui/desktop/desktop.h"
#include "gui/pen/pen.h"
#include "gui/te/te.h"
#include "gui/tw/tw.h"
#include "gui/view/view.h"
#include "gui/wind/wind.h"
#include "platform/loop/loop.h"
#include "platform/resources/resources.h"
#include "platform/screen/screen.h"

namespace {

struct Scene {
  ZKWIND* w = nullptr;
  std::string full;
  std::string line;

  Scene() {
    const std::string out = (std::filesystem::temp_directory_path() / "tw_bench.zkr").string();
    const std::string cmd = "python3 '" ZK_SOURCE_DIR "/tools/respack/respack.py' '" ZK_SOURCE_DIR "/resources' '" +
                            out + "'";
    if (std::system(cmd.c_str()) != 0) std::abort();
    ap.flags &= ~ZK_APP_FLAG_NO_GUI;
    ap.running = 1;
    ap.foreground = 1;
    _ZK_PEN_INIT();
    if (!_Mac_MAKE_STATE() || !PLAT_LOOP_INIT() || !_ZK_CORE_MAKE() || !RES_OPEN(out)) std::abort();
    ZK_APBE_APPE appe;
    ZK_APBE_APPE_DEFAULT(&appe);
    ZK_APBE_APPE_APPLY(&appe);
    ZK_CORE_GUI_PROCS procs{};
    ZK_VIEW_FILL_GUI_PROCS(&procs);
    ZK_WIND_FILL_GUI_PROCS(&procs);
    ZK_CORE_SET_GUI(&procs);
    const PLAT_SCREEN_DESC screen{1920, 1080, 32};
    PLAT_SCREEN_CONFIGURE(&screen, 1);
    ZK_DESKTOP_CHANGED();
    ZK_VIEW_GUI_START(0);
    _ZK_WIND_INIT();
    ZK_WIND_INSTALL();
    w = TW_NEW(TW_HANDY_ABOUT_DLOG, ZK_VIEW_FLAG_DOCUMENT, nullptr, nullptr, 0);
    if (!w) std::abort();
    ZK_WIND_SHOW(w);
    // A message line: 79 characters and a CR.
    line = "16122026 10:15:00:12.345 - Deck [-43] - no such clip in the list of deck one";
    line.resize(79, '.');
    line += '\r';
    while (full.size() < 32000) full += line;
    full.resize(32000);
    Fill();
  }
  void Fill() { ZK_TEXTED_SET_TEXT(TW_GET(w)->editor, reinterpret_cast<const u8*>(full.data()), u32(full.size())); }
};

Scene& S() {
  static Scene scene;
  return scene;
}

void BM_AppendLineTo32000(benchmark::State& state) {
  Scene& s = S();
  s.Fill();
  for (auto _ : state) TW_ADD_BUF(s.w, reinterpret_cast<const u8*>(s.line.data()), u32(s.line.size()));
  state.counters["chars"] = double(ZK_TEXTED_COUNT_TEXT(TW_GET(s.w)->editor));
}
BENCHMARK(BM_AppendLineTo32000)->Unit(benchmark::kMicrosecond);

// The same with the window's idle after each line, which draws it: one
// message a pass, the error window's pace.
void BM_AppendLineAndDrawTo32000(benchmark::State& state) {
  Scene& s = S();
  s.Fill();
  for (auto _ : state) {
    TW_ADD_BUF(s.w, reinterpret_cast<const u8*>(s.line.data()), u32(s.line.size()));
    _ZK_WIND_CALL(s.w, ZK_WMSG_IDLE, 0, nullptr, nullptr);
  }
}
BENCHMARK(BM_AppendLineAndDrawTo32000)->Unit(benchmark::kMicrosecond);

void BM_SetWhole32000(benchmark::State& state) {
  Scene& s = S();
  for (auto _ : state) s.Fill();
}
BENCHMARK(BM_SetWhole32000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
