// DV file reads in frames per second, each beside libavformat's demuxer on
// the same file in the same run:
//   BM_DffRawDv   a raw DV file read frame by frame (completions at idle):
//                 the whole frame (message 3), its metadata and PCM
//                 (message 9); /1 as the play buffers read (one read in
//                 flight, so each frame waits for the worker's wake-up), /8
//                 with eight reads in flight;
//   BM_AvRawDv    libavformat's dv demuxer over the file, av_read_frame until
//                 the end (it splits the audio out too);
//   BM_DffAvi / BM_AvAvi  the same for a DV AVI (type 2) and the avi demuxer.
// The files (250 PAL frames with 48 kHz stereo audio, made by ffmpeg) lie in
// /dev/shm: raw DV reads bypass the file cache, which on tmpfs keeps the
// pages, so both sides read from memory and the figure is the readers' own
// cost. Prints the ratios ours / libavformat.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

extern "C" {
#include <libavformat/avformat.h>
}

#include "core/async/async.h"
#include "core/core/core.h"
#include "core/fs/fs.h"
#include "media/dff/dff.h"
#include "platform/loop/loop.h"

namespace {

constexpr u32 kFrames = 250;

std::string PathOf(const char* ext) {
  return "/dev/shm/zk_dvfile_bench_" + std::to_string(::getpid()) + ext;
}

bool Make(const std::string& path, const char* format) {
  const std::string cmd = std::string("ffmpeg -v error -y -f lavfi -i testsrc=s=720x576:r=25:d=10 -f lavfi -i "
                                      "sine=f=440:r=48000:d=10 -ac 2 -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -f ") +
                          format + " '" + path + "'";
  return std::system(cmd.c_str()) == 0;
}

std::atomic<u32> gVideo{0}, gAudio{0};
u64 gBytes = 0;
u32 Owner(DFF_FILE*, u32 message, uintptr_t, u32 p3, u32, uintptr_t, i32, MEM_OBJ*, u32, const MEDIA_FRAME_METADATA*,
          u32) {
  if (message == DFF_MSG_READ_DONE) {
    ++gVideo;
    gBytes += p3;
  } else if (message == DFF_MSG_AUDIO_READ) {
    ++gAudio;
  }
  return 1;
}

// flags 0: completions at idle, the main loop sleeping until a worker wakes
// it (the play buffers); DFF_OPEN_ON_WORKER: completions on the file's worker
// while the reader waits for them.
void DffRead(benchmark::State& state, const std::string& path, bool wantAudio, u32 flags, u32 inFlight) {
  ZK_FSPEC location;
  FT_FSSpec_FROM_POSIX(path.c_str(), &location);
  for (auto _ : state) {
    DFF_FILE* f = DFF_OPEN(&location, DFF_OPEN_SYNC | flags, Owner, 0);
    if (!f) {
      state.SkipWithError("DFF_OPEN failed");
      break;
    }
    gVideo = gAudio = 0;
    u32 issued = 0;
    while (gVideo < kFrames) {
      while (issued < kFrames && issued - gVideo < inFlight)
        if (!DFF_READ_SAMPLES(f, issued++, 1, 0, 0, 0, 0)) {
          state.SkipWithError("read refused");
          gVideo = kFrames;
          break;
        }
      const u32 seen = gVideo;
      while (gVideo == seen && gVideo < kFrames) {
        if (flags & DFF_OPEN_ON_WORKER) {
          std::this_thread::yield();
          continue;
        }
        // As the main loop: an idle pass, then sleep until a worker wakes it.
        _ZK_FS_FILE_IDLE(0);
        PLAT_EVENT ev;
        if (gVideo == seen) PLAT_LOOP_WAIT(5, &ev);
      }
    }
    if (wantAudio && gAudio != kFrames) state.SkipWithError("frames without audio");
    DFF_CLOSE(&f, DFF_CLOSE_NOW);
    while (ZK_FS_FILE_OPEN_COUNT()) {
      _ZK_FS_FILE_IDLE(0);
      _ZK_ASYNC_TASKS(0);
    }
    _ZK_ASYNC_TASKS(0);
  }
  state.SetItemsProcessed(i64(state.iterations()) * kFrames);
}

void AvRead(benchmark::State& state, const std::string& path, const char* demuxer) {
  const AVInputFormat* format = av_find_input_format(demuxer);
  AVPacket* packet = av_packet_alloc();
  for (auto _ : state) {
    AVFormatContext* ctx = nullptr;
    if (avformat_open_input(&ctx, path.c_str(), format, nullptr) < 0) {
      state.SkipWithError("avformat_open_input failed");
      break;
    }
    u32 video = 0;
    while (av_read_frame(ctx, packet) >= 0) {
      if (ctx->streams[packet->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) ++video;
      av_packet_unref(packet);
    }
    avformat_close_input(&ctx);
    if (video != kFrames) state.SkipWithError("frame count");
  }
  av_packet_free(&packet);
  state.SetItemsProcessed(i64(state.iterations()) * kFrames);
}

// Arg: reads in flight (1: the play buffers; 8: the reader's own throughput).
void BM_DffRawDv(benchmark::State& state) { DffRead(state, PathOf(".dv"), true, 0, u32(state.range(0))); }
void BM_DffRawDvOnWorker(benchmark::State& state) {
  DffRead(state, PathOf(".dv"), true, DFF_OPEN_ON_WORKER, u32(state.range(0)));
}
void BM_AvRawDv(benchmark::State& state) { AvRead(state, PathOf(".dv"), "dv"); }
void BM_DffAvi(benchmark::State& state) { DffRead(state, PathOf(".avi"), false, 0, u32(state.range(0))); }
void BM_DffAviOnWorker(benchmark::State& state) {
  DffRead(state, PathOf(".avi"), false, DFF_OPEN_ON_WORKER, u32(state.range(0)));
}
void BM_AvAvi(benchmark::State& state) { AvRead(state, PathOf(".avi"), "avi"); }

BENCHMARK(BM_DffRawDv)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DffRawDvOnWorker)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AvRawDv)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DffAvi)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DffAviOnWorker)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AvAvi)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each benchmark's frames per second for the ratios.
class Rates : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // A single run's rate, or the median of repetitions.
    for (const Run& r : runs)
      if (!r.error_occurred && r.counters.count("items_per_second") &&
          (r.run_type == Run::RT_Iteration || r.aggregate_name == "median"))
        m_Rates[r.run_name.str()] = r.counters.at("items_per_second");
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
  if (!Make(PathOf(".dv"), "dv") || !Make(PathOf(".avi"), "avi")) {
    std::fprintf(stderr, "ffmpeg could not make the files\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  Rates reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  auto ratio = [&](const char* ours, const char* ref) {
    const double a = reporter.m_Rates[ours], b = reporter.m_Rates[ref];
    if (a > 0 && b > 0) std::printf("%s / %s: %.0f / %.0f frames/s = %.2f\n", ours, ref, a, b, a / b);
  };
  for (const char* n : {"/1", "/8"}) {
    ratio((std::string("BM_DffRawDv") + n + "/real_time").c_str(), "BM_AvRawDv/real_time");
    ratio((std::string("BM_DffRawDvOnWorker") + n + "/real_time").c_str(), "BM_AvRawDv/real_time");
    ratio((std::string("BM_DffAvi") + n + "/real_time").c_str(), "BM_AvAvi/real_time");
    ratio((std::string("BM_DffAviOnWorker") + n + "/real_time").c_str(), "BM_AvAvi/real_time");
  }
  ::unlink(PathOf(".dv").c_str());
  ::unlink(PathOf(".avi").c_str());
  return 0;
}
