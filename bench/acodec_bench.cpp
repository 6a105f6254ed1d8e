// 60 s of stereo 48 kHz 16-bit PCM encoded to AAC at 128 kbit/s: (a) by the
// audio transcoder between two routing sockets (a producer pushing 1920-
// frame buffers as fast as the transcoder takes them, a consumer on its
// compressed output), (b) by libavcodec's AAC encoder on the same samples
// directly. Prints seconds of audio encoded per second and the ratio
// transcoder / direct.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include "core/str/str.h"
#include "headless_gui.h"
#include "routing/acodec/acodec.h"
#include "routing/gvr/gvr.h"
#include "routing/mst/mst.h"
#include "ratio_reporter.h"

namespace {

// Times two encoders on one shared block of samples and prints how they compare. The direct
// benchmark hands libavcodec one frame at a time. The other crosses its own output and input
// sockets with the transcoder's two sockets, pushes the samples in and counts the bytes that reach
// the callback. Idle passes keep that chain moving, and the block pool's in-use count decides when
// to push and when a pass is finished.
constexpr u32 kRate = 48000;
constexpr u32 kSeconds = 60;
constexpr u32 kFrames = kRate * kSeconds;
constexpr u32 kPush = 1920;  // frames a push, one PAL frame

// Built once, on the first call, which both benchmarks make before their timed loops. Frame i,
// channel c lies at i * 2 + c, with 440 Hz left and 660 Hz right; the peaks 9000 and 3000 add up
// to at most 12000, so the cast to i16 can't overflow.
const std::vector<i16>& Samples() {
  static const std::vector<i16> s = [] {
    std::vector<i16> v(size_t(kFrames) * 2);
    for (u32 i = 0; i < kFrames; ++i)
      for (u32 c = 0; c < 2; ++c)
        v[size_t(i) * 2 + c] = i16(9000 * std::sin(2 * M_PI * (440.0 + 220 * c) * i / kRate) +
                                   3000 * std::sin(2 * M_PI * 5000.0 * i / kRate));
    return v;
  }();
  return s;
}

u64 gBytes = 0;  // compressed bytes the consumer received

u32 Consumer(u32 message, GVR_SOCKET_DESC*, u32, void*, u32* size, MEM_OBJ*, uintptr_t, const void*, u32) {
  if (message == GVR_MSG_DATA) gBytes += *size;
  return 1;
}

void BM_DirectAacEncode(benchmark::State& state) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  const std::vector<i16>& pcm = Samples();
  for (auto _ : state) {
    AVCodecContext* c = avcodec_alloc_context3(codec);
    av_channel_layout_default(&c->ch_layout, 2);
    c->sample_rate = kRate;
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->bit_rate = 128000;
    c->time_base = AVRational{1, int(kRate)};
    if (avcodec_open2(c, codec, nullptr) < 0) state.SkipWithError("no AAC encoder");
    AVFrame* f = av_frame_alloc();
    AVPacket* p = av_packet_alloc();
    u64 bytes = 0;
    // Whole frames only: 2,880,000 / 1024 gives 2812, and the last 512 samples of each channel are
    // left out.
    for (u32 at = 0; at + 1024 <= kFrames; at += 1024) {
      // av_frame_unref below clears these fields, and av_frame_get_buffer needs count, format and
      // layout to size the planes, so they are set again for each frame.
      f->nb_samples = 1024;
      f->format = c->sample_fmt;
      f->sample_rate = int(kRate);
      av_channel_layout_copy(&f->ch_layout, &c->ch_layout);
      av_frame_get_buffer(f, 0);
      for (u32 ch = 0; ch < 2; ++ch) {
        float* plane = reinterpret_cast<float*>(f->extended_data[ch]);
        // Splits the interleaved pairs into a plane per channel and scales them: -32768 becomes
        // -1.0, 16384 becomes 0.5.
        for (u32 i = 0; i < 1024; ++i) plane[i] = pcm[(size_t(at) + i) * 2 + ch] / 32768.0f;
      }
      f->pts = at;
      avcodec_send_frame(c, f);
      av_frame_unref(f);
      while (avcodec_receive_packet(c, p) == 0) {
        bytes += u64(p->size) + 7;  // as much as the transcoder's ADTS stream carries
        av_packet_unref(p);
      }
    }
    benchmark::DoNotOptimize(bytes);
    av_packet_free(&p);
    av_frame_free(&f);
    avcodec_free_context(&c);
  }
  // An item is one second of audio, so the rate reads as a multiple of real time.
  state.SetItemsProcessed(i64(state.iterations()) * kSeconds);
}

void BM_TranscoderAacEncode(benchmark::State& state) {
  if (!benchgui::StartGui("acodec_bench")) {
    state.SkipWithError("no headless GUI");
    return;
  }
  _ZK_ASYNC_INIT();  // worker threads
  if (!MST_INIT()) {
    state.SkipWithError("no router");
    return;
  }
  MST_TRANSCODER_DESC t{};
  const u32 id = MST_TRANSCODER_FIND_BY_KIND(MST_KIND_AUDIO_TRANSCODER, 0, 0, &t);
  GVR_SOCKET_DESC d{};
  STR_C2P("Capture", d.name);
  d.flavor = FOURCC("radi");
  GVR_SOCKET* out = GVR_SOCKET_REGISTER(nullptr, GVR_DIR_OUTPUT, 1, &d, 0, nullptr, 0);
  STR_C2P("Storage", d.name);
  d.flavor = FOURCC("cadi");
  GVR_SOCKET* in = GVR_SOCKET_REGISTER(nullptr, GVR_DIR_INPUT, 0, &d, 0, Consumer, 0);
  GVR_SOCKET* input = t.sockets[0].socket;  // 'radi'
  _DEF_DATADESCRIPTION_ want{};
  want.size = DEF_DATADESCRIPTION_SIZE;
  want.audioFormat = FOURCC("aac ");
  _DEF_DATADESCRIPTION_ pcm{};
  DEF_DATADESCRIPTION_INIT(&pcm, FOURCC("ears"), FOURCC("radi"), 0, 2);
  pcm.audioFormat = FOURCC("sowt");
  pcm.channels = 2;
  pcm.bitsPerSample = 16;
  // 16.16 fixed point: 48000 << 16 is 3,145,728,000, which fits u32 but not a signed 32-bit int.
  pcm.sampleRate = kRate << 16;
  DEF_DATADESCRIPTION_CALC_AUDIO_DESC(&pcm, 0, kPush, 0);
  GVR_SOCKET_DESCRIBE_DATA(out, &pcm, 0);
  // Stops at the first failure. The source is connected last, when the output format is set and
  // the consumer is in place.
  if (!id || !out || !in || !MST_TRANSCODER_SET_PROPERTY(id, FOURCC("DESC"), &want) ||
      !GVR_ROUTER_SET_CROSS_BY_SOCKETS(nullptr, t.sockets[1].socket, in) ||
      !GVR_ROUTER_SET_CROSS_BY_SOCKETS(nullptr, out, input)) {
    state.SkipWithError("no transcoder");
    return;
  }
  MST_AUDIO_CODEC_INSTANCE* m = nullptr;
  // The search above gives an id and a descriptor; the block pool belongs to the live instance,
  // which is found here by that id.
  for (MST_TRANSCODER* r = gMSTSYS->live; r; r = r->next)
    if (r->desc.id == id) m = static_cast<MST_AUDIO_CODEC_INSTANCE*>(MST_TRANSCODER_INSTANCE(r));
  if (!m || !m->ready) {
    state.SkipWithError("transcoder not ready");
    return;
  }
  auto pass = [] {
    _GVR_IDLE(0);
    _MST_IDLE_TASKS(0);
  };
  auto inUse = [m] {
    ZK_ASYNC_CRITSECT_ENTER(m->blockPool.critSect);
    const u32 n = m->blockPool.inUseCount;
    ZK_ASYNC_CRITSECT_LEAVE(m->blockPool.critSect);
    return n;
  };
  const std::vector<i16>& samples = Samples();
  for (auto _ : state) {
    gBytes = 0;
    for (u32 at = 0; at + kPush <= kFrames; at += kPush) {
      // Back-pressure: never let the inputs overflow, which would drop audio.
      while (inUse() > 8) {
        pass();
        std::this_thread::yield();
      }
      // The index counts i16 values, two a frame, but the size is in bytes: 1920 * 2 channels * 2
      // bytes = 7680.
      GVR_SOCKET_PUSH_DATA_WITH_METADATA(out, &samples[size_t(at) * 2], kPush * 4, 6, nullptr, nullptr, 0, nullptr,
                                         nullptr);
      pass();
    }
    // Every full block converted and delivered; the partial one stays.
    while (inUse() > (m->currentBlock ? 1u : 0u)) {
      pass();
      std::this_thread::yield();
    }
    pass();
  }
  state.SetItemsProcessed(i64(state.iterations()) * kSeconds);
  // gBytes is cleared at the start of each pass, so this covers the last pass alone: 960,000 bytes
  // would give 128.
  state.counters["kbit/s"] = f64(gBytes) * 8 / kSeconds / 1000;
  GVR_SOCKET_UNREGISTER(&out);
  GVR_SOCKET_UNREGISTER(&in);
  MST_KILL();
}


}  // namespace

BENCHMARK(BM_DirectAacEncode)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
// Wall time, because this thread's CPU time would miss what the worker threads do. The iteration
// count becomes part of the benchmark's name, so the lookups in main must change with it.
BENCHMARK(BM_TranscoderAacEncode)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchratio::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double direct = reporter.m_Rates["BM_DirectAacEncode/iterations:3/real_time"];
  const double ours = reporter.m_Rates["BM_TranscoderAacEncode/iterations:3/real_time"];
  if (direct > 0)
    std::printf("libavcodec AAC directly: %.1f s of audio/s; transcoder: %.1f s/s; ratio %.2f\n", direct, ours,
                ours / direct);
  benchmark::Shutdown();
  return 0;
}
