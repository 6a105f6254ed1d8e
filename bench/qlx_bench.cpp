// The player layer's timing: how far timed Plays start from their time on the
// real clock (one per simulation player across 200 players, 1000 in all),
// with an emulated VTR on a pty polled once a frame meanwhile, and the cost of
// one "QLX" pass over 32, 128 and 512 idle players beside a bare walk over
// the same records (the least a pass can cost).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "comms/cls/cls.h"
#include "comms/cm/cm.h"
#include "core/async/async.h"
#include "core/core/core.h"
#include "core/msg/msg.h"
#include "core/str/str.h"
#include "devices/qlxdev/qlxdev.h"
#include "devices/srs422aemu/srs422aemu.h"
#include "platform/fs/fs.h"
#include "platform/serial/serial.h"
#include "player/qlx/qlx.h"
#include "player_layer.h"

namespace {

using benchlayer::Clock;
using benchlayer::gBase;
using benchlayer::gOrigin;
using benchlayer::StopLayer;

Clock::time_point FrameStart(const ZKT& t) {
  ZKD d{};
  ZKT_COMPARE(&t, &gBase, &d);
  return gOrigin + std::chrono::microseconds(i64(ZKD_TO_FRAMES(&d)) * 40000);
}

// The simulation player, with the moment of each start taken.
std::vector<Clock::time_point> gStartAt;
u8 TimedControl(QLX_DEV* dev, ACTION* a) {
  gStartAt[dev->setup.id] = Clock::now();
  return _QLX_DEV_CONTROL_DUMMY(dev, a);
}

void StartLayer(u32 devices) {
  benchlayer::StartCore();
  QLXDEV_REGISTER_ALL();
  QLX_DRIVER d{_QLX_DEV_MAIN_DUMMY, TimedControl, nullptr, nullptr};
  QLX_REGISTER_DRIVER(9, &d);
  QLX_INIT(0x52);
  gQLXDEVID = 0;
  for (u32 i = 0; i < devices; ++i) {
    DEVSETUP s{};
    s.type = 9;
    s.id = _QLX_NEW_DEVID();
    std::memcpy(s.name, "\x03Sim", 4);
    if (QLX_DEV* dev = _QLX_DEV_CREATE_ONE(&s, 0, 0, 0)) _QLX_DEV_OPEN(dev);
  }
}

// An emulated VTR on a pty, attached to player 1, and a 9-pin controller on
// the pty's other end in a thread of its own: status sense (61 20 05) once a
// frame, timed from the command's last byte written to the reply's first
// byte read. The protocol gives the emulator 9 ms.
struct EmulatedVtr {
  int master = -1, slave = -1;
  std::thread controller;
  std::atomic<bool> stop{false};
  std::vector<f64> replyMs;
  u32 missing = 0;

  void Open() {
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
    for (int fd : {master, slave}) {
      termios t{};
      tcgetattr(fd, &t);
      cfmakeraw(&t);
      tcsetattr(fd, TCSANOW, &t);
    }
    PLAT_SERIAL_SET_SYSFS_ROOT("");
    PLAT_SERIAL_SET_CONFIGURED(std::string("VTR=") + ttyname(slave));
    C_INIT();
    if (!CLS_TRANSPORT_GET(CLS_KIND_SERIAL)) CLS_TRANSPORT_REGISTER(CLS_KIND_SERIAL, &CLS_PIPE_CMTB_TRANSPORT);
    DEVSETUP s{};
    s.type = 6;
    s.id = _QLX_NEW_DEVID();
    s.attachedPlayer = 1;
    std::memcpy(s.name, "\x07VTR Emu", 8);
    auto* prefs = reinterpret_cast<SRS422A_EMU_PREFS*>(s.driver);
    SRS422A_EMU_INIT_PREFS(prefs);
    prefs->own.transport = CLS_KIND_SERIAL;
    STR_COPY(prefs->own.serialPort, PStr("VTR"));
    if (QLX_DEV* emu = _QLX_DEV_CREATE_ONE(&s, 0, 0, 1)) _QLX_DEV_OPEN(emu);
  }
  // Reads what has arrived; the first byte's time when one came before the deadline.
  bool FirstByte(Clock::time_point deadline, Clock::time_point* at) {
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left < 0) return false;
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, int(left) + 1) == 1) {
        *at = Clock::now();
        u8 b[64];
        return read(master, b, sizeof b) > 0;
      }
    }
  }
  void Drain() {
    u8 b[256];
    for (;;) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 0) != 1 || read(master, b, sizeof b) <= 0) return;
    }
  }
  void Start() {
    stop = false;
    replyMs.clear();
    missing = 0;
    controller = std::thread([this] {
      const u8 sense[4] = {0x61, 0x20, 0x05, u8(0x61 + 0x20 + 0x05)};
      auto next = Clock::now();
      while (!stop) {
        Drain();
        if (write(master, sense, sizeof sense) != ssize_t(sizeof sense)) break;
        auto sent = Clock::now();
        Clock::time_point first;
        if (FirstByte(sent + std::chrono::milliseconds(100), &first))
          replyMs.push_back(std::chrono::duration<f64, std::milli>(first - sent).count());
        else
          ++missing;
        next += std::chrono::milliseconds(40);
        std::this_thread::sleep_until(next);
      }
    });
  }
  void Stop() {
    stop = true;
    if (controller.joinable()) controller.join();
  }
  void Close() {
    Stop();
    _C_KILL(0);
    PLAT_SERIAL_SET_CONFIGURED("");
    PLAT_SERIAL_SET_SYSFS_ROOT("/sys/class/tty");
    for (int* fd : {&master, &slave}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
  }
};

f64 Percentile(std::vector<f64> v, f64 p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * f64(v.size())))];
}

// The p99 of the same starts without latency (the first case), the reference.
f64 gReferenceP99 = 0;

// Timed Plays due 2 to 4 seconds after queuing, one per player and round;
// the offset of each start from the real beginning of its frame (plus one
// frame and the latency when a latency is given: the layer waits for the
// next frame, then the latency). A fifth argument of 1 adds the emulated VTR.
void BM_TimedStartAccuracy(benchmark::State& state) {
  const u32 latency = u32(state.range(0)), players = u32(state.range(1)), spacing = u32(state.range(2)),
            rounds = u32(state.range(3));
  const bool withEmulator = state.range(4) != 0;
  std::vector<f64> offsetsMs;
  EmulatedVtr vtr;
  for (auto _ : state) {
    StartLayer(players);
    if (withEmulator) {
      vtr.Open();
      for (int k = 0; k < 20000; ++k) _QLX_IDLE(0);  // the line opens
      vtr.Start();
    }
    gStartAt.assign(players + 1, {});
    for (u32 r = 0; r < rounds; ++r) {
      std::vector<Clock::time_point> due(players + 1);
      std::fill(gStartAt.begin(), gStartAt.end(), Clock::time_point{});
      ZKT now{};
      ZKT_GET(&now);
      for (u32 id = 1; id <= players; ++id) {
        QLX_WHEN w{0, now, latency};
        ZKT_ADD_FRAMES(&w.start, 50 + (id * spacing) % 50);  // 2 to 4 seconds ahead
        due[id] = FrameStart(w.start) + (latency ? std::chrono::milliseconds(40 + latency) : std::chrono::milliseconds(0));
        QLX_CONTROL(id, QLX_CMD_PLAY, 0, nullptr, &w, nullptr, 0);
      }
      auto until = Clock::now() + std::chrono::seconds(6);
      u32 started = 0;
      while (started < players && Clock::now() < until) {
        _QLX_IDLE(0);
        for (int k = 0; k < 4 && ZK_CORE_MSG_WAITING(); ++k) _ZK_CORE_ERROR_IDLE();
        started = 0;
        for (u32 id = 1; id <= players; ++id) started += gStartAt[id] != Clock::time_point{};
      }
      for (u32 id = 1; id <= players; ++id)
        if (gStartAt[id] != Clock::time_point{})
          offsetsMs.push_back(std::chrono::duration<f64, std::milli>(gStartAt[id] - due[id]).count());
      for (u32 id = 1; id <= players; ++id) QLX_CONTROL(id, QLX_CMD_STOP, 0, nullptr, nullptr, nullptr, 0);
    }
    vtr.Stop();
    StopLayer();
    if (withEmulator) vtr.Close();
  }
  state.counters["starts"] = f64(offsetsMs.size());
  state.counters["median_ms"] = Percentile(offsetsMs, 0.5);
  state.counters["p99_ms"] = Percentile(offsetsMs, 0.99);
  state.counters["max_ms"] = Percentile(offsetsMs, 1.0);
  state.counters["min_ms"] = Percentile(offsetsMs, 0.0);
  state.counters["p99_per_frame"] = Percentile(offsetsMs, 0.99) / 40.0;
  const f64 p99 = Percentile(offsetsMs, 0.99);
  if (latency == 0) gReferenceP99 = p99;
  else if (gReferenceP99 > 0) state.counters["p99_vs_reference"] = p99 / gReferenceP99;
  if (withEmulator) {
    state.counters["emu_replies"] = f64(vtr.replyMs.size());
    state.counters["emu_missing"] = f64(vtr.missing);
    if (!vtr.replyMs.empty()) {
      state.counters["emu_p99_ms"] = Percentile(vtr.replyMs, 0.99);
      state.counters["emu_max_ms"] = Percentile(vtr.replyMs, 1.0);
      state.counters["emu_over_9ms"] =
          f64(std::count_if(vtr.replyMs.begin(), vtr.replyMs.end(), [](f64 ms) { return ms > 9.0; }));
    }
  }
}
// Latency 0: 200 players, 5 rounds, the reference; then latency 20 for 16
// players 3 frames apart, for 200 players four to a frame and for 200
// players all due in one frame. The emulated VTR is polled in the reference
// and in both cases of 200 players.
BENCHMARK(BM_TimedStartAccuracy)
    ->Args({0, 200, 1, 5, 1})
    ->Args({20, 16, 3, 12, 0})
    ->Args({20, 200, 1, 5, 1})
    ->Args({20, 200, 0, 5, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// One pass over idle players, per player: with 32, 128 and 512 players the
// cost a player stays the same when the pass is linear in the players.
void BM_QlxPassIdle(benchmark::State& state) {
  const u32 players = u32(state.range(0));
  StartLayer(players);
  for (auto _ : state) _QLX_IDLE(0);
  state.SetItemsProcessed(i64(state.iterations()) * players);
  StopLayer();
}
BENCHMARK(BM_QlxPassIdle)->Arg(32)->Arg(128)->Arg(512);

// The reference: a walk over the same records reading one field each.
void BM_BareWalk(benchmark::State& state) {
  const u32 players = u32(state.range(0));
  StartLayer(players);
  for (auto _ : state) {
    u32 sum = 0;
    for (QLX_DEV* d = gQLXSYS->players; d; d = d->next) sum += d->status.status;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(i64(state.iterations()) * players);
  StopLayer();
}
BENCHMARK(BM_BareWalk)->Arg(32)->Arg(128)->Arg(512);

// And one framework clock read, which every simulation player's idle makes.
void BM_ClockRead(benchmark::State& state) {
  StartLayer(0);
  for (auto _ : state) {
    ZKT t{};
    benchmark::DoNotOptimize(ZKT_GET(&t));
  }
  StopLayer();
}
BENCHMARK(BM_ClockRead);

}  // namespace

BENCHMARK_MAIN();
