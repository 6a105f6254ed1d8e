// From a Play command to the first status push that shows the play bit,
// over loopback through the player server: the movie player (type 2, an
// ffmpeg movie open as its clip) beside the simulation player (type 14) of
// the same layer and server, their Plays interleaved. A client in a child
// process sends each Play, waits for the pushed status with bit 2, stills
// the device and waits for the push without it; it stamps with
// CLOCK_MONOTONIC. Both wait for the server's next status slot (it pushes
// every 4 ticks), which is part of what a client sees. The layer runs the application's passes in this process,
// headless windows included (the movie shows in its stage window).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "comms/cls/cls.h"
#include "comms/cls/ot.h"
#include "core/async/async.h"
#include "core/core/core.h"
#include "core/fs/fs.h"
#include "core/qt/qt.h"
#include "headless_gui.h"
#include "media/qlxqt/qlxqt.h"
#include "media/qtgdi/qtgdi.h"
#include "media/qtthing/qtthing.h"
#include "player/qlx/qlx.h"
#include "player/qlxsrv/qlxsrv.h"
#include "ratio_reporter.h"
#include "support/free_port.h"

namespace {

constexpr int kPlays = 60;  // per device
constexpr u32 kSim = 1, kMovie = 2;

u64 NowNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return u64(t.tv_sec) * 1000000000ull + u64(t.tv_nsec);
}

// The client's side of the packet layer: whole messages off one socket,
// packets inside 'PCKS' opened, the server's polls answered.
class Client {
 public:
  explicit Client(u16 port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    for (int tries = 0; tries < 1000 && fd_ < 0; ++tries) {
      fd_ = socket(AF_INET, SOCK_STREAM, 0);
      if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) break;
      close(fd_);
      fd_ = -1;
      usleep(10000);
    }
  }
  bool ok() const { return fd_ >= 0; }
  void Send(u32 type, const std::vector<u8>& payload) {
    std::vector<u8> p(44, 0);
    const u32 size = u32(payload.size());
    const u32 words[7] = {FOURCC("MwAf"), type, 0, size, size, 1, 1};
    for (int i = 0; i < 7; ++i) Be32(p, 16 + 4 * size_t(i), words[i]);
    p.insert(p.end(), payload.begin(), payload.end());
    for (size_t at = 0; at < p.size();) {
      const ssize_t n = write(fd_, p.data() + at, p.size() - at);
      if (n > 0) at += size_t(n);
    }
  }
  // Messages until `want` takes one (true) or 10 s pass (false).
  template <class F>
  bool Until(F want) {
    const u64 end = NowNs() + 10000000000ull;
    while (NowNs() < end) {
      while (Next()) {
        if (type_ == FOURCC("POLL") && (flags_ & 0x20)) {
          Send(FOURCC("POLL"), std::vector<u8>(16, 0));
          continue;
        }
        if (want(type_, body_)) return true;
      }
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      u8 chunk[65536];
      const ssize_t n = read(fd_, chunk, sizeof chunk);
      if (n <= 0) return false;
      in_.insert(in_.end(), chunk, chunk + n);
    }
    return false;
  }
  static void Be32(std::vector<u8>& v, size_t at, u32 x) {
    for (int b = 0; b < 4; ++b) v[at + size_t(b)] = u8(x >> (24 - 8 * b));
  }
  static u32 Get32(const u8* p) { return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3]; }

 private:
  // The next message of the buffered bytes, unwrapping 'PCKS' packets.
  bool Next() {
    if (!inner_.empty()) {
      if (inner_.size() < 44) {
        inner_.clear();
        return false;
      }
      const u32 size = Get32(inner_.data() + 32);
      if (inner_.size() < 44 + size) {
        inner_.clear();
        return false;
      }
      Take(inner_.data(), size);
      inner_.erase(inner_.begin(), inner_.begin() + 44 + ptrdiff_t(size));
      return true;
    }
    if (in_.size() < 44) return false;
    const u32 size = Get32(in_.data() + 32);
    if (in_.size() < 44 + size) return false;
    Take(in_.data(), size);
    in_.erase(in_.begin(), in_.begin() + 44 + ptrdiff_t(size));
    if (type_ == FOURCC("PCKS") && (flags_ & 0x1000)) {
      inner_ = body_;
      return Next();
    }
    return true;
  }
  void Take(const u8* h, u32 size) {
    type_ = Get32(h + 20);
    flags_ = Get32(h + 24);
    body_.assign(h + 44, h + 44 + size);
  }

  int fd_ = -1;
  std::vector<u8> in_, inner_, body_;
  u32 type_ = 0, flags_ = 0;
};

// A remote command for every clip of the device (clip ref 0xFFFFFFFF): the
// 72-byte header (the sender's own fields in its order), the argument, 4
// spare bytes.
std::vector<u8> Command(u32 seq, u32 device, u16 command, const std::vector<u8>& arg) {
  std::vector<u8> c(72 + arg.size() + 4, 0);
  std::memcpy(c.data() + 12, &seq, 4);
  Client::Be32(c, 16, device);
  c[20] = u8(command >> 8);
  c[21] = u8(command);
  Client::Be32(c, 24, 0xFFFFFFFFu);
  Client::Be32(c, 68, u32(arg.size()));
  if (!arg.empty()) std::memcpy(c.data() + 72, arg.data(), arg.size());
  return c;
}

bool PushOf(u32 type, const std::vector<u8>& body, u32 device, bool playing) {
  return type == QLX_MSG_STATUS && body.size() == sizeof(DEVSTATUS) && Client::Get32(body.data()) == device &&
         ((Client::Get32(body.data() + 4) & QLX_ST_PLAYING) != 0) == playing;
}

// The child: subscribes to both players, then Play and Still on each in
// turn; writes the Play-to-push times (ns) of the simulation player, then
// of the movie player, into the pipe.
void RunClient(u16 port, int out) {
  Client c(port);
  if (!c.ok()) _exit(2);
  for (u32 device : {kSim, kMovie}) {
    std::vector<u8> sub(76, 0);
    sub[0] = 5;
    std::memcpy(sub.data() + 1, "bench", 5);
    Client::Be32(sub, 64, device);
    c.Send(QLX_MSG_SUBSCRIBE, sub);
    if (!c.Until([](u32 t, const std::vector<u8>& b) { return t == QLX_MSG_SUBSCRIBED && b.size() == 2272; }))
      _exit(3);
  }
  std::vector<u8> speed(4);
  Client::Be32(speed, 0, 0x42C80000u);  // 100.0
  std::vector<u64> times[2];
  u32 seq = 1;
  for (int i = 0; i < 2 * kPlays; ++i) {
    const u32 device = i % 2 ? kMovie : kSim;
    const u64 t0 = NowNs();
    c.Send(QLX_MSG_COMMAND, Command(seq++, device, QLX_CMD_PLAY, speed));
    if (!c.Until([&](u32 t, const std::vector<u8>& b) { return PushOf(t, b, device, true); })) _exit(4);
    times[i % 2].push_back(NowNs() - t0);
    c.Send(QLX_MSG_COMMAND, Command(seq++, device, QLX_CMD_STILL, {}));
    if (!c.Until([&](u32 t, const std::vector<u8>& b) { return PushOf(t, b, device, false); })) _exit(5);
  }
  for (auto& v : times) (void)!write(out, v.data(), v.size() * sizeof(u64));
  _exit(0);
}

// One pass of the application's loop for the layer and the movie objects,
// then the 1 ms the loop's timer would sleep.
void Pass() {
  _OT_IDLE(0);
  _CLS_IDLE(0);
  _ZK_ASYNC_TASKS(0);
  _ZK_QT_IDLE(0);
  _QLX_IDLE(0);
  usleep(1000);
}

double At(std::vector<u64> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return double(v[size_t(q * double(v.size() - 1))]) / 1000.0;
}

void BM_PlayToPlayingPush(benchmark::State& state) {
  for (auto _ : state) {
    const std::filesystem::path home = std::filesystem::temp_directory_path() / "qlxqt_bench";
    std::filesystem::create_directories(home);
    const std::string movie = (home / "bench.mov").string();
    const std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=120 "
                             "-c:v qtrle '" + movie + "'";
    if (std::system(make.c_str()) != 0) {
      state.SkipWithError("ffmpeg could not make the movie");
      return;
    }
    const u16 port = zktest::FreePort();
    int fds[2];
    if (pipe(fds) != 0) return;
    // The client starts before the layer's threads.
    const pid_t child = fork();
    if (child == 0) {
      close(fds[0]);
      RunClient(port, fds[1]);
    }
    close(fds[1]);
    if (!benchgui::StartGui("qlxqt_bench")) {
      state.SkipWithError("no headless windows");
      return;
    }
    ap.flags |= ZK_APP_FLAG_SETTINGS_BESIDE;
    std::strcpy(ap.homePath, home.c_str());
    std::memcpy(ap.appName, "\x05" "Bench", 6);
    _ZK_ASYNC_INIT();
    QT_INIT();
    _ZK_QT_INIT();
    ZK_QT_GDI_INIT();
    _QLX_DEV_QT_REGISTER();
    QLX_INIT_EXT(QLX_INIT_SERVER_P, port);
    for (u32 id : {kSim, kMovie}) {
      DEVSETUP s{};
      s.type = id == kSim ? 14 : 2;
      s.id = id;
      std::memcpy(s.name, id == kSim ? "\x03Sim" : "\x05Movie", id == kSim ? 4 : 6);
      _QLX_DEV_OPEN(_QLX_DEV_CREATE_ONE(&s, 1, 0, 0));
    }
    ZK_FSPEC file{};
    CLIPSPEC clip{};
    FT_FSSpec_FROM_POSIX(movie.c_str(), &file);
    QLX_FSPEC_TO_CLIPSPEC(&file, &clip);
    QLX_CONTROL(kMovie, QLX_CMD_OPEN_PLAY, 0, &clip, nullptr, nullptr, 0);
    std::vector<u64> times[2];
    for (auto& v : times) v.resize(kPlays);
    int status = 0;
    for (u64 until = NowNs() + 120000000000ull; NowNs() < until;) {
      Pass();
      if (waitpid(child, &status, WNOHANG) == child) break;
    }
    for (auto& v : times)
      if (read(fds[0], v.data(), v.size() * sizeof(u64)) != ssize_t(v.size() * sizeof(u64))) v.clear();
    close(fds[0]);
    // The same in this process, without the server: from QLX_CONTROL to the
    // device's status with the play bit.
    std::vector<u64> inLayer[2];
    f32 speed = 100;
    auto playing = [](u32 id) {
      QLX_DEV* d = _QLX_DEV_FIND(nullptr, id, 0);
      return d && (d->status.status & QLX_ST_PLAYING);
    };
    for (int i = 0; i < 2 * kPlays; ++i) {
      const u32 id = i % 2 ? kMovie : kSim;
      const u64 t0 = NowNs();
      QLX_CONTROL(id, QLX_CMD_PLAY, 0xFFFFFFFFu, &speed, nullptr, nullptr, 0);
      for (int k = 0; k < 5000 && !playing(id); ++k) Pass();
      inLayer[i % 2].push_back(NowNs() - t0);
      QLX_CONTROL(id, QLX_CMD_STILL, 0xFFFFFFFFu, nullptr, nullptr, nullptr, 0);
      for (int k = 0; k < 5000 && playing(id); ++k) Pass();
    }
    QLX_KILL();
    for (int i = 0; i < 200; ++i) Pass();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || times[0].empty() || times[1].empty()) {
      state.SkipWithError(("the client ended with " + std::to_string(status)).c_str());
      return;
    }
    state.counters["sim_median_us"] = At(times[0], 0.5);
    state.counters["sim_p99_us"] = At(times[0], 0.99);
    state.counters["movie_median_us"] = At(times[1], 0.5);
    state.counters["movie_p99_us"] = At(times[1], 0.99);
    state.counters["layer_sim_median_us"] = At(inLayer[0], 0.5);
    state.counters["layer_movie_median_us"] = At(inLayer[1], 0.5);
    state.counters["layer_movie_p99_us"] = At(inLayer[1], 0.99);
  }
}

BENCHMARK(BM_PlayToPlayingPush)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchratio::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const auto& [name, c] : reporter.m_Counters) {
    auto get = [&](const char* k) {
      auto it = c.find(k);
      return it == c.end() ? 0.0 : it->second;
    };
    if (get("sim_median_us") > 0 && get("sim_p99_us") > 0)
      std::printf("movie / simulation player, Play to playing push: median %.2f, p99 %.2f (aim at most 2)\n",
                  get("movie_median_us") / get("sim_median_us"), get("movie_p99_us") / get("sim_p99_us"));
    if (get("layer_sim_median_us") > 0)
      std::printf("in the layer alone (no server), Play to the play bit: movie %.0f us, simulation %.0f us\n",
                  get("layer_movie_median_us"), get("layer_sim_median_us"));
  }
  benchmark::Shutdown();
  return 0;
}
