// A recording's video path: 144000-byte DV frames written through
// DFF_WRITE_VIDEO_SAMPLES to a raw DV file, beside pwrite(2) of the same
// buffers to the same file in the same run. Each pass writes a minute of PAL
// (1500 frames) to a new file; the recording has a pool of 32 frame buffers
// (about a second), so at most 32 frames are in flight, and it runs the file
// layer's idle pass for completions, sleeping between passes until a worker
// wakes the loop, as the main loop does. Frames per second is the figure:
// compare BM_DffWriteVideo/1500 with BM_Pwrite (run with
// --benchmark_enable_random_interleaving and repetitions: page-cache
// writeback makes single runs noisy). /0 is the cost of opening and closing
// a recording that gets no frames.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/async/async.h"
#include "core/core/core.h"
#include "core/fs/fs.h"
#include "media/dff/dff.h"
#include "platform/loop/loop.h"

namespace {

constexpr u32 kFrame = 144000;
constexpr u32 kFrames = 1500;
constexpr u32 kInFlight = 32;

const std::string& FilePath() {
  static std::string p = "/tmp/zk_dff_bench_" + std::to_string(::getpid()) + ".dv";
  return p;
}

std::vector<std::vector<char>>& Frames() {
  static std::vector<std::vector<char>> frames = [] {
    std::vector<std::vector<char>> f(kInFlight, std::vector<char>(kFrame));
    for (u32 n = 0; n < kInFlight; ++n)
      for (u32 i = 0; i < kFrame; ++i) f[n][i] = char(i * 131 + n);
    return f;
  }();
  return frames;
}

void Items(benchmark::State& state, u32 frames) { state.SetItemsProcessed(i64(state.iterations()) * frames); }

void BM_Pwrite(benchmark::State& state) {
  auto& frames = Frames();
  for (auto _ : state) {
    int fd = ::open(FilePath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (u32 n = 0; n < kFrames; ++n)
      if (::pwrite(fd, frames[n % kInFlight].data(), kFrame, off_t(u64(n) * kFrame)) != ssize_t(kFrame)) {
        state.SkipWithError("pwrite failed");
        break;
      }
    ::close(fd);
  }
  Items(state, kFrames);
}

u32 gDone = 0;
u32 Owner(DFF_FILE*, u32 message, uintptr_t, u32, u32, uintptr_t, i32, MEM_OBJ*, u32, const MEDIA_FRAME_METADATA*,
          u32) {
  if (message == DFF_MSG_JOB_DONE) ++gDone;
  return 1;
}

void BM_DffWriteVideo(benchmark::State& state) {
  auto& frames = Frames();
  ZK_FSPEC location;
  FT_FSSpec_FROM_POSIX(FilePath().c_str(), &location);
  _DEF_DATADESCRIPTION_ d{};
  DEF_DATADESCRIPTION_INIT(&d, DEF_KIND_MUXED, FOURCC("dv25"), FOURCC("sd50"), DEF_DD_VIDEO);
  MEDIA_FRAME_METADATA meta{};
  for (auto _ : state) {
    DFF_FILE* f = DFF_NEW(&location, FOURCC("dvc!"), DFF_OPEN_SYNC, Owner, 0);
    if (!f) {
      state.SkipWithError("DFF_NEW failed");
      break;
    }
    gDone = 0;
    const u32 count = u32(state.range(0));
    for (u32 n = 0; n < count; ++n) {
      // As the main loop: an idle pass, then sleep until a worker wakes it.
      while (n - gDone >= kInFlight) {
        _ZK_FS_FILE_IDLE(0);
        PLAT_EVENT ev;
        if (n - gDone >= kInFlight) PLAT_LOOP_WAIT(5, &ev);
      }
      meta.frameNumber = n;
      DFF_WRITE_VIDEO_SAMPLES(f, 0, 0, 1, frames[n % kInFlight].data(), kFrame, nullptr, &d, 0, &meta, n);
    }
    DFF_CLOSE(&f, DFF_CLOSE_NOW);
    while (ZK_FS_FILE_OPEN_COUNT()) {
      _ZK_FS_FILE_IDLE(0);
      _ZK_ASYNC_TASKS(0);
    }
    _ZK_ASYNC_TASKS(0);
  }
  Items(state, u32(state.range(0)));
}

BENCHMARK(BM_Pwrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DffWriteVideo)->Arg(kFrames)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  _ZK_CORE_MAKE();
  _ZK_ASYNC_INIT();
  ap.flags = ZK_APP_FLAG_NO_GUI;
  PLAT_LOOP_INIT();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ::unlink(FilePath().c_str());
  return 0;
}
