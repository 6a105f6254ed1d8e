// Opening a DV movie and reading every sample in decode order through the
// movie model, beside libavformat opening the same file and reading it with
// av_read_frame, in the same run:
//   BM_ModelDvMovie  MOVIE_MODEL_OPEN, then MOVIE_SAMPLE_READ of each sample
//                    of both tracks in file order (the order of the
//                    interleaved chunks, as the demuxer reads them);
//   BM_AvDvMovie     avformat_open_input, then av_read_frame to the end.
// An hour of DV is 13 GB: the movie here is 20 seconds of PAL DV with 48 kHz
// stereo sound (500 frames, 72 MB, made by ffmpeg into /dev/shm so both
// sides read from memory), and the figures are per sample read (packets for
// libavformat, which cuts sound chunks into packets of 1024 frames; the
// model keeps a chunk as one sample, so its count is lower and the rates are
// compared per movie as well). Prints the ratios model / libavformat.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/movie/model.h"

namespace {

std::string gPath;

bool Make() {
  gPath = "/dev/shm/zk_movie_model_bench_" + std::to_string(::getpid()) + ".mov";
  const std::string cmd =
      "ffmpeg -v error -y -f lavfi -i testsrc=s=720x576:r=25:d=20 -f lavfi -i sine=f=440:r=48000:d=20 -ac 2 "
      "-c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le '" + gPath + "'";
  return std::system(cmd.c_str()) == 0;
}

void BM_ModelDvMovie(benchmark::State& state) {
  std::vector<u8> bytes;
  u64 samples = 0, movies = 0;
  for (auto _ : state) {
    MOVIE_MODEL* m = nullptr;
    if (MOVIE_MODEL_OPEN(gPath, &m) != MOVIE_OK) {
      state.SkipWithError("open failed");
      return;
    }
    // Both tracks merged by file offset: decode order within each track.
    std::vector<std::pair<u64, std::pair<size_t, size_t>>> order;
    for (size_t t = 0; t < m->tracks.size(); ++t)
      for (size_t s = 0; s < m->tracks[t].media.samples.size(); ++s)
        order.push_back({m->tracks[t].media.samples[s].offset, {t, s}});
    std::sort(order.begin(), order.end());
    for (const auto& o : order) {
      if (MOVIE_SAMPLE_READ(m, o.second.first, o.second.second, &bytes) != MOVIE_OK) {
        state.SkipWithError("read failed");
        MOVIE_MODEL_CLOSE(&m);
        return;
      }
      benchmark::DoNotOptimize(bytes.data());
    }
    samples += order.size();
    ++movies;
    MOVIE_MODEL_CLOSE(&m);
  }
  state.SetItemsProcessed(i64(samples));
  state.counters["movies_per_second"] = benchmark::Counter(double(movies), benchmark::Counter::kIsRate);
}

void BM_AvDvMovie(benchmark::State& state) {
  u64 packets = 0, movies = 0;
  AVPacket* pkt = av_packet_alloc();
  for (auto _ : state) {
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, gPath.c_str(), nullptr, nullptr) < 0) {
      state.SkipWithError("open failed");
      break;
    }
    while (av_read_frame(fmt, pkt) >= 0) {
      benchmark::DoNotOptimize(pkt->data);
      av_packet_unref(pkt);
      ++packets;
    }
    avformat_close_input(&fmt);
    ++movies;
  }
  av_packet_free(&pkt);
  state.SetItemsProcessed(i64(packets));
  state.counters["movies_per_second"] = benchmark::Counter(double(movies), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_ModelDvMovie)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AvDvMovie)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each benchmark's rates for the ratios.
class Rates : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (!r.error_occurred && (r.run_type == Run::RT_Iteration || r.aggregate_name == "median"))
        for (const char* c : {"items_per_second", "movies_per_second"})
          if (r.counters.count(c)) m_Rates[r.run_name.str() + " " + c] = r.counters.at(c);
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> m_Rates;
};

}  // namespace

int main(int argc, char** argv) {
  if (!Make()) {
    std::fprintf(stderr, "ffmpeg could not make the movie\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  Rates reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (const char* c : {"items_per_second", "movies_per_second"}) {
    const double a = reporter.m_Rates[std::string("BM_ModelDvMovie/real_time ") + c];
    const double b = reporter.m_Rates[std::string("BM_AvDvMovie/real_time ") + c];
    if (a > 0 && b > 0) std::printf("model / libavformat, %s: %.0f / %.0f = %.2f\n", c, a, b, a / b);
  }
  ::unlink(gPath.c_str());
  return 0;
}
