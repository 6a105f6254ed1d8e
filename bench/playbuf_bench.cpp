// The play-buffer path in frames per second, beside memcpy of the same
// frames in the same run:
//   BM_PlayBuffer  a 1080 DV clip (DVCPRO HD, 4:2:2, 576,000 bytes a frame)
//                  shown as read (flag 0x4000): the main loop reads ahead
//                  into 8 slots while a thread takes each new frame as fast
//                  as the buffer gives them and copies it, as a card would;
//   BM_Memcpy      the same frames copied from memory into a frame buffer.
// The clip (50 frames, made by ffmpeg) lies in /dev/shm. Prints the ratio.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "capture/soup/soup.h"
#include "core/async/async.h"
#include "core/core/core.h"
#include "core/fs/fs.h"
#include "platform/loop/loop.h"

namespace {

constexpr u32 kFrames = 50;
constexpr u32 kFrameBytes = 576000;

std::string Path() { return "/dev/shm/zk_playbuf_bench_" + std::to_string(::getpid()) + ".dv"; }

_SOUP_PLAY_BUFFER_* gBuf = nullptr;
int gSpin = 0;  // ZK_BENCH_SPIN=1: the main loop never sleeps (the idle's own cost)
u32 Owner(DFF_FILE*, u32 message, uintptr_t p2, u32 p3, u32 p4, uintptr_t, i32 status, MEM_OBJ* object, u32,
          const MEDIA_FRAME_METADATA* metadata, u32) {
  if (message == DFF_MSG_AUDIO_READ)
    SOUP_PLAY_BUFFER_DFF_AUDIO_READ_COMPLETE(gBuf, reinterpret_cast<void*>(p2), p3, status, metadata);
  if (message == DFF_MSG_READ_DONE)
    SOUP_PLAY_BUFFER_DFF_VIDEO_READ_COMPLETE(gBuf, reinterpret_cast<void*>(p2), u64(p3) | u64(p4) << 32, nullptr,
                                             status, object);
  return 1;
}

void BM_PlayBuffer(benchmark::State& state) {
  ZK_FSPEC location;
  FT_FSSpec_FROM_POSIX(Path().c_str(), &location);
  std::vector<u8> card(kFrameBytes);
  MEM_OBJ_POOL_REC pool{};
  MEM_OBJ_POOL_CREATE(&pool);
  u64 served = 0;
  for (auto _ : state) {
    DFF_FILE* f = DFF_OPEN(&location, DFF_OPEN_SYNC, Owner, 0);
    if (!f) {
      state.SkipWithError("DFF_OPEN failed");
      break;
    }
    _SOUP_PLAY_BUFFER_ b{};
    _DEF_DATADESCRIPTION_ out{};
    SOUP_PLAY_BUFFER_CREATE(&b, &pool, 0, 8, &out, 0, 0, SOUP_PB_RAW, nullptr);
    gBuf = &b;
    SOUP_PLAY_BUFFER_FILL_BY_DFF(&b, f, 0, 0, 0, 0);
    std::atomic<u32> frames{0};
    std::thread backend([&] {
      u64 last = ~0ull;
      while (frames < kFrames) {
        SOUP_FRAME_REQUEST r{};
        r.speed = 100;
        if (SOUP_PLAY_BUFFER_GET_CURRENT_FRAME(&b, &r) && r.video && r.frame != last) {
          std::memcpy(card.data(), r.video, std::min<u32>(r.videoSize, kFrameBytes));
          last = r.frame;
          ++frames;
        } else if (r.atEnd) {
          break;
        }
      }
    });
    while (frames < kFrames) {
      const u8 busy = SOUP_PLAY_BUFFER_IDLE(&b, 1);
      _ZK_FS_FILE_IDLE(0);
      PLAT_EVENT ev;
      if (busy && gSpin == 0) PLAT_LOOP_WAIT(1, &ev);
      if (b.atEnd && frames + 1 >= kFrames) break;
    }
    backend.join();
    served += frames;
    SOUP_PLAY_BUFFER_DISPOSE(&b);
    DFF_CLOSE(&f, DFF_CLOSE_NOW);
    while (ZK_FS_FILE_OPEN_COUNT()) {
      _ZK_FS_FILE_IDLE(0);
      _ZK_ASYNC_TASKS(0);
    }
    _ZK_ASYNC_TASKS(0);
  }
  MEM_OBJ_POOL_DISPOSE(&pool);
  state.SetItemsProcessed(i64(served));
}

void BM_Memcpy(benchmark::State& state) {
  std::ifstream in(Path(), std::ios::binary);
  const std::vector<u8> clip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<u8> card(kFrameBytes);
  for (auto _ : state) {
    for (u32 n = 0; n < kFrames && size_t(n + 1) * kFrameBytes <= clip.size(); ++n) {
      std::memcpy(card.data(), clip.data() + size_t(n) * kFrameBytes, kFrameBytes);
      benchmark::DoNotOptimize(card.data());
    }
  }
  state.SetItemsProcessed(i64(state.iterations()) * kFrames);
}

BENCHMARK(BM_PlayBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

class Rates : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (!r.error_occurred && r.counters.count("items_per_second")) m_Rates[r.run_name.str()] = r.counters.at("items_per_second");
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> m_Rates;
};

}  // namespace

int main(int argc, char** argv) {
  _ZK_CORE_MAKE();
  _ZK_ASYNC_INIT();
  ap.flags = ZK_APP_FLAG_NO_GUI;
  PLAT_LOOP_INIT();
  const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=s=1440x1080:r=25 -t 2 -c:v dvvideo "
                          "-pix_fmt yuv422p -f dv '" + Path() + "'";
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "ffmpeg could not make the clip\n");
    return 1;
  }
  gSpin = std::getenv("ZK_BENCH_SPIN") ? 1 : 0;
  benchmark::Initialize(&argc, argv);
  Rates reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double a = reporter.m_Rates["BM_PlayBuffer/real_time"], b = reporter.m_Rates["BM_Memcpy/real_time"];
  if (a > 0 && b > 0) std::printf("BM_PlayBuffer / BM_Memcpy: %.0f / %.0f frames/s = %.3f\n", a, b, a / b);
  ::unlink(Path().c_str());
  return 0;
}
