// Random access into long-GOP MPEG-2 with open GOPs (one sync sample, the
// later I-frames partial sync samples, as ffmpeg writes them): 50 frames at
// random of a 40-second 720x576 clip, each drawn as a 4:2:2 picture, beside
// libavformat and libavcodec seeking to the same frames, in the same run:
//   BM_ModelRandomFrames  MOVIE_MODEL_SET_TIME at the frame, MOVIE_MODEL_UPDATE
//                         into a '2vuy' buffer;
//   BM_AvSeekRandomFrames avformat_seek_file to the frame's time (to the
//                         I-frame before it), decode to the frame, scale it
//                         to UYVY 4:2:2 with libswscale.
// Both decode on one thread. Prints time per frame and the ratio model /
// libav (below 1.0: the model is faster).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "platform/movie/model.h"
#include "platform/pixbuf/pixbuf.h"
#include "ratio_reporter.h"

namespace {

std::string gPath;
std::vector<int> gFrames;  // the frames asked for, the same for both sides
constexpr int kFrames = 1000, kWidth = 720, kHeight = 576;

bool Make() {
  gPath = "/dev/shm/zk_opengop_bench_" + std::to_string(::getpid()) + ".mov";
  const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=s=720x576:r=25:d=40 -c:v mpeg2video -g 12 -bf 2 "
                          "-b:v 8M '" + gPath + "'";
  std::mt19937 rng(80);
  for (int i = 0; i < 50; ++i) gFrames.push_back(int(rng() % kFrames));
  return std::system(cmd.c_str()) == 0;
}

void BM_ModelRandomFrames(benchmark::State& state) {
  MOVIE_MODEL* m = nullptr;
  if (MOVIE_MODEL_OPEN(gPath, &m) != MOVIE_OK) {
    state.SkipWithError("open failed");
    return;
  }
  PB_BUFFER* buf = nullptr;
  PB_CREATE(kWidth, kHeight, PB_FORMAT_2VUY, 0, &buf);
  const PB_PLANE plane = PB_PLANE_OF(buf);
  MOVIE_MODEL_SET_TARGET(m, &plane);
  // A frame's time: the middle of its display slot, in the movie's scale.
  const i64 perFrame = i64(m->timeScale) / 25;
  u64 frames = 0;
  for (auto _ : state) {
    for (int f : gFrames) {
      MOVIE_MODEL_SET_TIME(m, i64(f) * perFrame + perFrame / 2);
      if (MOVIE_MODEL_UPDATE(m) != MOVIE_OK) {
        state.SkipWithError("update failed");
        break;
      }
      ++frames;
    }
  }
  MOVIE_MODEL_SET_TARGET(m, nullptr);
  PB_RELEASE(buf);
  MOVIE_MODEL_CLOSE(&m);
  state.SetItemsProcessed(i64(frames));
}

void BM_AvSeekRandomFrames(benchmark::State& state) {
  AVFormatContext* fc = nullptr;
  if (avformat_open_input(&fc, gPath.c_str(), nullptr, nullptr) < 0 || avformat_find_stream_info(fc, nullptr) < 0) {
    state.SkipWithError("open failed");
    return;
  }
  const int si = av_find_best_stream(fc, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  AVStream* st = fc->streams[si];
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  AVCodecContext* c = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(c, st->codecpar);
  c->thread_count = 1;
  avcodec_open2(c, codec, nullptr);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  SwsContext* sws = nullptr;
  std::vector<u8> out(size_t(kWidth) * kHeight * 2);
  const i64 perFrame = av_rescale_q(1, AVRational{1, 25}, st->time_base);
  const i64 first = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
  u64 frames = 0;
  for (auto _ : state) {
    for (int f : gFrames) {
      const i64 want = first + f * perFrame;
      i64 seekTo = want;
      bool got = false;
      // Leading B-frames of an open GOP show before their I-frame: when the
      // seek lands past the frame, seek again to the I-frame before.
      for (int attempt = 0; attempt < 3 && !got; ++attempt) {
        avformat_seek_file(fc, si, INT64_MIN, seekTo, seekTo, 0);
        avcodec_flush_buffers(c);
        bool past = false;
        while (!got && !past && av_read_frame(fc, pkt) >= 0) {
          if (pkt->stream_index == si) avcodec_send_packet(c, pkt);
          av_packet_unref(pkt);
          while (avcodec_receive_frame(c, frame) >= 0) {
            const i64 pts = frame->best_effort_timestamp;
            if (pts == want) {
              sws = sws_getCachedContext(sws, frame->width, frame->height, AVPixelFormat(frame->format), kWidth,
                                         kHeight, AV_PIX_FMT_UYVY422, SWS_BILINEAR, nullptr, nullptr, nullptr);
              u8* dst[4] = {out.data(), nullptr, nullptr, nullptr};
              int stride[4] = {kWidth * 2, 0, 0, 0};
              sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, stride);
              got = true;
            } else if (pts > want + 3 * perFrame) {
              past = true;
            }
            av_frame_unref(frame);
            if (got || past) break;
          }
        }
        seekTo -= 12 * perFrame;
      }
      if (!got) {
        state.SkipWithError("frame not reached");
        break;
      }
      benchmark::DoNotOptimize(out.data());
      ++frames;
    }
  }
  sws_freeContext(sws);
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&c);
  avformat_close_input(&fc);
  state.SetItemsProcessed(i64(frames));
}

BENCHMARK(BM_ModelRandomFrames)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AvSeekRandomFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (!Make()) {
    std::fprintf(stderr, "ffmpeg could not make the clip\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchratio::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // The medians when repeated, else the one run.
  const auto rate = [&](const std::string& name) {
    const auto m = reporter.m_Rates.find(name + "_median");
    return m != reporter.m_Rates.end() ? m->second : reporter.m_Rates[name];
  };
  const double a = rate("BM_ModelRandomFrames/real_time");
  const double b = rate("BM_AvSeekRandomFrames/real_time");
  if (a > 0 && b > 0)
    std::printf("time per frame: model %.2f ms, libav %.2f ms; model / libav = %.2f\n", 1000 / a, 1000 / b, b / a);
  ::unlink(gPath.c_str());
  return 0;
}
