// The cost of "Media Player Status" to the player layer: one frame of the
// layer's pass over 64 playing simulation players with two open clips each,
// every window's idle after it, once with the monitor window open (the tree
// showing every player and clip, the embedded pane and the audio pane
// following the first player) and once without it. Same run, same players;
// the ratio with / without is what counts (aim: at most 1.3).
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
#include "player/qlxmon/qlxmon.h"
#include "player/qlxpane/qlxpane.h"
#include "ratio_reporter.h"

namespace {

constexpr u32 kPlayers = 64;
constexpr u16 kType = 9;  // the simulation player under a type that keeps its clips

// The players and, when asked, the monitor window; made again whenever the
// other kind of scene is asked for.
struct Scene {
  bool ok = false;
  bool monitor = false;
  u32 clips = 0;
  u32 items = 0;  // tree lines of players and clips

  static bool Gui() {
    static bool up = [] {
      if (!benchgui::StartGui("qlxmon_bench")) return false;
      ZK_APBE_APPE appe;
      ZK_APBE_APPE_DEFAULT(&appe);
      ZK_APBE_APPE_APPLY(&appe);
      const std::filesystem::path home =
          std::filesystem::temp_directory_path() / ("qlxmon_bench_" + std::to_string(getpid()));
      std::filesystem::create_directories(home);
      ap.flags |= ZK_APP_FLAG_SETTINGS_BESIDE;
      std::strcpy(ap.homePath, home.c_str());
      pfs::OpenTable((home / ".ids").string());
      PLAT_CLOCK_FAKE_SET(1000000000ull, 1797415200, 0, 0);
      static const QLX_DRIVER sim{_QLX_DEV_MAIN_DUMMY, _QLX_DEV_CONTROL_DUMMY, nullptr, nullptr};
      QLX_REGISTER_DRIVER(kType, &sim);
      return true;
    }();
    return up;
  }

  void Make(bool withMonitor) {
    if (ok && monitor == withMonitor) return;
    if (ok) QLX_KILL();
    ok = false;
    monitor = withMonitor;
    clips = items = 0;
    if (!Gui()) return;
    if (!QLX_INIT_EXT(withMonitor ? QLX_INIT_MONITOR | QLX_INIT_MONITOR_FIXED : 0, 0)) return;
    gQLXDEVID = 0;
    for (u32 i = 0; i < kPlayers; ++i) {
      DEVSETUP s{};
      s.type = kType;
      s.id = i + 1;
      const std::string name = "Sim " + std::to_string(i + 1);
      s.name[0] = u8(name.size());
      std::memcpy(s.name + 1, name.data(), name.size());
      QLX_DEV* dev = _QLX_DEV_CREATE_ONE(&s, 0, 0, 0);
      if (!dev || !_QLX_DEV_OPEN(dev)) return;
      for (const char* clip : {"Clip A", "Clip B"}) {
        CLIPSPEC c{};
        c.name[0] = u8(std::strlen(clip));
        std::memcpy(c.name + 1, clip, c.name[0]);
        QLX_CONTROL(s.id, QLX_CMD_OPEN_PLAY, 0, &c, nullptr, nullptr, 0);
      }
      const f32 speed = 1.0f;
      QLX_CONTROL(s.id, QLX_CMD_PLAY, 0, &speed, nullptr, nullptr, 0);
    }
    for (int i = 0; i < 25; ++i) Frame();
    for (QLX_DEV* d = gQLXSYS->players; d; d = d->next) {
      items += _QLX_MON_FIND_ITEM(QLX_MON_PLAYER, d) != nullptr;
      for (QLX_OPENCLIP* c = d->clips; c; c = c->next) {
        ++clips;
        items += _QLX_MON_FIND_ITEM(QLX_MON_CLIP, c) != nullptr;
      }
    }
    // The monitor's tree and panes stand where the scene asked.
    if (withMonitor && (!gQLXSYS->monitorWindow || !gQLXSYS->monitorPane)) return;
    if (!withMonitor && gQLXSYS->monitorWindow) return;
    ok = true;
  }
  // One frame of 40 ms: the players move on, the windows follow.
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

void Pass(benchmark::State& state, bool withMonitor) {
  Scene& s = S();
  s.Make(withMonitor);
  if (!s.ok) return state.SkipWithError("the scene could not be made");
  u64 playing = 0;
  for (auto _ : state) {
    Scene::Frame();
    for (QLX_DEV* d = gQLXSYS->players; d; d = d->next) playing += (d->status.status & QLX_ST_PLAYING) != 0;
  }
  state.SetItemsProcessed(i64(state.iterations()));
  state.counters["playing"] = benchmark::Counter(f64(playing) / f64(state.iterations()));
  state.counters["clips"] = benchmark::Counter(f64(s.clips));
  state.counters["lines"] = benchmark::Counter(f64(s.items));
}

void BM_PassWithoutMonitor(benchmark::State& state) { Pass(state, false); }
void BM_PassWithMonitor(benchmark::State& state) { Pass(state, true); }

// Repeated and interleaved, the medians compared: a shared machine's load
// comes and goes.
BENCHMARK(BM_PassWithoutMonitor)->Unit(benchmark::kMicrosecond)->Repetitions(7);
BENCHMARK(BM_PassWithMonitor)->Unit(benchmark::kMicrosecond)->Repetitions(7);

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int count = int(args.size());
  benchmark::Initialize(&count, args.data());
  benchratio::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double with = reporter.m_Rates["BM_PassWithMonitor/repeats:7_median"],
               without = reporter.m_Rates["BM_PassWithoutMonitor/repeats:7_median"];
  if (with > 0 && without > 0)
    std::printf("one frame with the monitor window / without it, 64 playing players (CPU): %.3f (aim at most 1.3)\n",
                without / with);
  if (S().ok) QLX_KILL();
  benchmark::Shutdown();
  return 0;
}
