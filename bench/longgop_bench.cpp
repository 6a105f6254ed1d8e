// Frame-accurate random access to a two-minute MPEG-2 long-GOP movie (SD,
// GOP 12 with 2 B frames): 200 random frame requests through a long-GOP
// codec session, whose owner answers the sample requests from the movie
// model, beside libavformat's seek to the key frame before each frame
// (avformat_seek_file; for an open GOP's leading B frames the key frame
// of the GOP before) and libavcodec decoding up to it, converted into
// the same '2vuy' pixels; then 100 reverse single steps the same two ways.
// Both decoders use the same slice threading. Ratio: the reference's time
// per frame over ours; aim at least 1 for random requests, 3 for reverse
// steps (the decoded cache).
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "media/qtcodec/imagedesc.h"
#include "media/qtcodec/qtcodec.h"
#include "platform/movie/model.h"
#include "media/longgop_support.h"
#include "ratio_reporter.h"

namespace {

constexpr int kRandom = 200, kReverse = 100;

const std::string& MoviePath() {
  static const std::string path = [] {
    const std::string p = "/tmp/longgop_bench_" + std::to_string(getpid()) + ".mov";
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc2=size=720x576:rate=25 -t 120 -c:v mpeg2video "
                            "-g 12 -bf 2 -b:v 8M -tag:v xd5c '" + p + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "ffmpeg failed\n");
    return p;
  }();
  return path;
}

std::vector<u32> Targets(u32 count, bool reverse) {
  std::vector<u32> out;
  if (reverse) {
    for (u32 n = count / 2 + kReverse; n > count / 2; --n) out.push_back(n);
  } else {
    std::mt19937 random(47);
    for (int i = 0; i < kRandom; ++i) out.push_back(1 + random() % count);
  }
  return out;
}

// --- ours: a long-GOP session fed from the movie model ---------------------------

struct Owner {
  MOVIE_MODEL* movie = nullptr;
  std::mutex lock;
  std::condition_variable cv;
  u64 answered = 0;
  std::vector<u8> bytes;
  static u8 Proc(_ZK_QT_ENCDEC_SESSION_* s, u32 message, i32, _ZK_QT_ENCDEC_FRAME_INFO_*, ZKGDI*, PB_BUFFER*,
                 uintptr_t user, void*, MEM_OBJ* frame, u64 n) {
    Owner* o = reinterpret_cast<Owner*>(user);
    if (message == ZK_QT_MSG_LG_REQUEST) {
      longgoptest::PushSample(o->movie, 0, frame, n, &o->bytes);
      return 1;
    }
    if (message != ZK_QT_MSG_DECODED) return 1;
    ZK_QT_DEC_RELEASE_FRAME(s, &frame);
    std::lock_guard<std::mutex> hold(o->lock);
    ++o->answered;
    o->cv.notify_one();
    return 1;
  }
};

void Ours(benchmark::State& state, bool reverse) {
  Owner o;
  if (MOVIE_MODEL_OPEN(MoviePath(), &o.movie) != MOVIE_OK) {
    state.SkipWithError("movie");
    return;
  }
  const MOVIE_MEDIA& media = o.movie->tracks[0].media;
  const MOVIE_SAMPLE_DESC& sd = media.descs[0];
  _DEF_DATADESCRIPTION_ d{};
  DEF_DATADESCRIPTION_INIT(&d, DEF_KIND_VIDEO, FOURCC("cvid"), FOURCC("qtvi"), DEF_DD_VIDEO);
  ZK_QT_IMAGEDESC* desc = ZK_QT_IMAGEDESC_NEW(sd.format, sd.width, sd.height, 24, PStr("bench"), nullptr, 0);
  ZK_QT_QTIMAGEDESCRIPTION_2_DESC(desc, &d);
  ZK_QT_IMAGEDESC_DISPOSE(&desc);
  const std::vector<u32> targets = Targets(u32(media.samples.size()), reverse);
  u64 caller = 0;
  for (auto _ : state) {
    _ZK_QT_ENCDEC_SESSION_* s = ZK_QT_DEC_SETUP(&d, 0, Owner::Proc, reinterpret_cast<uintptr_t>(&o));
    o.answered = 0;
    for (u32 n : targets) {
      const _ZK_QT_ENCDEC_FRAME_INFO_ info = longgoptest::RequestInfo(media, n);
      const u8 dummy = 0;
      u64 want;
      {
        std::lock_guard<std::mutex> hold(o.lock);
        want = o.answered + 1;
      }
      // A frame from the decoded cache is answered inside the call.
      ZK_QT_DEC_DECODE(s, &dummy, 1, reinterpret_cast<void*>(++caller), &info);
      std::unique_lock<std::mutex> hold(o.lock);
      o.cv.wait(hold, [&] { return o.answered >= want; });
    }
    ZK_QT_DEC_DISPOSE(&s);
  }
  state.SetItemsProcessed(state.iterations() * i64(targets.size()));
  MOVIE_MODEL_CLOSE(&o.movie);
}

// --- the reference: seek to the key frame before, decode up to the frame ---------

void Reference(benchmark::State& state, bool reverse) {
  AVFormatContext* fc = nullptr;
  if (avformat_open_input(&fc, MoviePath().c_str(), nullptr, nullptr) < 0) {
    state.SkipWithError("open");
    return;
  }
  avformat_find_stream_info(fc, nullptr);
  const AVStream* st = fc->streams[0];
  // Display times of the frames in display order: target k of the movie's
  // samples in decode order has the display time of that sample.
  std::vector<int64_t> dts, pts;
  std::vector<bool> key;
  {
    AVPacket* p = av_packet_alloc();
    while (av_read_frame(fc, p) >= 0) {
      pts.push_back(p->pts);
      dts.push_back(p->dts);
      key.push_back(p->flags & AV_PKT_FLAG_KEY);
      av_packet_unref(p);
    }
    av_packet_free(&p);
  }
  const std::vector<u32> targets = Targets(u32(pts.size()), reverse);
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  AVPacket* p = av_packet_alloc();
  AVFrame* f = av_frame_alloc();
  SwsContext* sws = nullptr;
  std::vector<u8> out(size_t(st->codecpar->width) * st->codecpar->height * 2);
  for (auto _ : state) {
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(ctx, st->codecpar);
    ctx->thread_type = FF_THREAD_SLICE;
    ctx->thread_count = 0;
    avcodec_open2(ctx, codec, nullptr);
    for (u32 n : targets) {
      const int64_t want = pts[n - 1];
      // The key frame before it that is shown before it too: an open GOP's
      // leading B frames need the key frame of the GOP before.
      size_t k = n - 1;
      while (k > 0 && !(key[k] && pts[k] <= want)) --k;
      avformat_seek_file(fc, 0, INT64_MIN, dts[k], dts[k], 0);
      avcodec_flush_buffers(ctx);
      bool got = false;
      while (!got && av_read_frame(fc, p) >= 0) {
        avcodec_send_packet(ctx, p);
        av_packet_unref(p);
        while (!got && avcodec_receive_frame(ctx, f) == 0) {
          if (f->pts == want) {
            sws = sws_getCachedContext(sws, f->width, f->height, AVPixelFormat(f->format), f->width, f->height,
                                       AV_PIX_FMT_UYVY422, SWS_BILINEAR, nullptr, nullptr, nullptr);
            u8* dst[1] = {out.data()};
            const int stride[1] = {f->width * 2};
            sws_scale(sws, f->data, f->linesize, 0, f->height, dst, stride);
            got = true;
          }
          av_frame_unref(f);
        }
      }
      if (!got) state.SkipWithError("frame not found");
    }
    avcodec_free_context(&ctx);
  }
  state.SetItemsProcessed(state.iterations() * i64(targets.size()));
  sws_freeContext(sws);
  av_frame_free(&f);
  av_packet_free(&p);
  avformat_close_input(&fc);
}

void BM_SessionRandom(benchmark::State& s) { Ours(s, false); }
void BM_SeekDecodeRandom(benchmark::State& s) { Reference(s, false); }
void BM_SessionReverseSteps(benchmark::State& s) { Ours(s, true); }
void BM_SeekDecodeReverseSteps(benchmark::State& s) { Reference(s, true); }

BENCHMARK(BM_SessionRandom)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SeekDecodeRandom)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SessionReverseSteps)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SeekDecodeReverseSteps)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  MoviePath();
  benchratio::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* ours, const char* ref) {
    const double a = reporter.m_Rates[ours], b = reporter.m_Rates[ref];
    return b > 0 ? a / b : 0.0;
  };
  std::printf("random requests: reference time per frame / ours = %.2f (aim 1)\n",
              ratio("BM_SessionRandom/iterations:3/real_time", "BM_SeekDecodeRandom/iterations:3/real_time"));
  std::printf("reverse steps:   reference time per frame / ours = %.2f (aim 3)\n",
              ratio("BM_SessionReverseSteps/iterations:3/real_time", "BM_SeekDecodeReverseSteps/iterations:3/real_time"));
  std::remove(MoviePath().c_str());
  return 0;
}
