// 500 DV25 PAL frames (made by ffmpeg) transcoded into Photo-JPEG: (a) by the
// video transcoder between two routing sockets (a producer pushing every
// frame queued, a consumer counting the encoded ones), (b) by libavcodec
// directly on the same frames: the DV decoder, one swscale conversion into
// the JPEG encoder's format, the JPEG encoder. Prints frames per second and
// the ratio transcoder / direct.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "core/str/str.h"
#include "headless_gui.h"
#include "media/dv/dv.h"
#include "ratio_reporter.h"
#include "routing/gvr/gvr.h"
#include "routing/mst/mst.h"
#include "routing/vtrans/vtrans.h"

namespace {

// Times two routes from one cached list of DV frames to JPEG and prints the ratio of their rates.
// Either benchmark skips itself unless that list holds exactly kFrames entries. The direct route
// decodes, scales and encodes in a single loop; the routed one pushes buffers into an output
// socket crossed to the transcoder, whose own output is crossed to an input socket where Consumer
// raises gEncoded until the waiting loop sees kFrames. After both have run, main looks their rates
// up by full benchmark name.
constexpr u32 kFrames = 500;
constexpr int kWidth = 720, kHeight = 576;

// ffmpeg runs on the first call only, and 20 s at 25 frames/s gives the 500 frames. An empty list
// after a failed command is kept as well, so later calls do not retry.
const std::vector<std::string>& Frames() {
  static const std::vector<std::string> frames = [] {
    std::vector<std::string> out;
    const std::string path = (std::filesystem::temp_directory_path() / "vtrans_bench.dv").string();
    const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=s=720x576:r=25 -f lavfi -i "
                            "sine=f=440:r=48000 -t 20 -ac 2 -pix_fmt yuv420p -c:v dvvideo -f dv '" + path + "'";
    if (std::system(cmd.c_str()) != 0) return out;
    std::ifstream in(path, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), {});
    // Raw DV is fixed-size frames back to back, so frame i starts at i * kDV_FRAME_625. The first
    // condition drops a partial frame at the end.
    for (size_t at = 0; at + kDV_FRAME_625 <= file.size() && out.size() < kFrames; at += kDV_FRAME_625)
      out.push_back(file.substr(at, kDV_FRAME_625));
    std::filesystem::remove(path);
    return out;
  }();
  return frames;
}

// Atomic so that deliveries can be counted on one thread while the waiting loop polls on another;
// set to 0 before each pass.
std::atomic<u32> gEncoded{0};

u32 Consumer(u32 message, GVR_SOCKET_DESC*, u32, void*, u32*, MEM_OBJ*, uintptr_t, const void*, u32) {
  if (message == GVR_MSG_DATA) gEncoded.fetch_add(1);
  return 1;
}

void BM_DirectDvToJpeg(benchmark::State& state) {
  const auto& frames = Frames();
  if (frames.size() != kFrames) {
    state.SkipWithError("no DV frames");
    return;
  }
  for (auto _ : state) {
    // Contexts are opened and freed inside the timed loop, so each pass carries their setup cost
    // spread over 500 frames.
    const AVCodec* dv = avcodec_find_decoder(AV_CODEC_ID_DVVIDEO);
    const AVCodec* mjpeg = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    AVCodecContext* d = avcodec_alloc_context3(dv);
    AVCodecContext* e = avcodec_alloc_context3(mjpeg);
    e->width = kWidth, e->height = kHeight;
    e->pix_fmt = AV_PIX_FMT_YUVJ422P;
    e->time_base = AVRational{1, 25};
    if (avcodec_open2(d, dv, nullptr) < 0 || avcodec_open2(e, mjpeg, nullptr) < 0) state.SkipWithError("no codec");
    AVPacket* in = av_packet_alloc();
    AVPacket* out = av_packet_alloc();
    AVFrame* picture = av_frame_alloc();
    AVFrame* converted = av_frame_alloc();
    converted->width = kWidth, converted->height = kHeight, converted->format = AV_PIX_FMT_YUVJ422P;
    // Width, height and format must be set before this call, which sizes the planes from them.
    av_frame_get_buffer(converted, 32);
    SwsContext* sws = nullptr;
    u32 encoded = 0;
    for (u32 i = 0; i < kFrames; ++i) {
      // The packet only borrows the string's bytes. It holds no buffer reference, and the pointer
      // is cleared before the packet is freed.
      in->data = reinterpret_cast<u8*>(const_cast<char*>(frames[i].data()));
      in->size = int(frames[i].size());
      if (avcodec_send_packet(d, in) < 0 || avcodec_receive_frame(d, picture) < 0) continue;
      // The source format is known only once a picture is decoded. While the parameters stay the
      // same the call returns the same context, so it is built once per pass.
      sws = sws_getCachedContext(sws, picture->width, picture->height, AVPixelFormat(picture->format), kWidth,
                                 kHeight, AV_PIX_FMT_YUVJ422P, SWS_BILINEAR, nullptr, nullptr, nullptr);
      // The encoder may still hold a reference to the previous picture; in that case this gives
      // the frame a new buffer instead of letting the scaler overwrite the old one.
      av_frame_make_writable(converted);
      sws_scale(sws, picture->data, picture->linesize, 0, picture->height, converted->data, converted->linesize);
      // Counted in units of time_base, so frame 25 stands at one second.
      converted->pts = i;
      avcodec_send_frame(e, converted);
      while (avcodec_receive_packet(e, out) == 0) {
        ++encoded;
        av_packet_unref(out);
      }
      av_frame_unref(picture);
    }
    in->data = nullptr;
    in->size = 0;
    benchmark::DoNotOptimize(encoded);
    sws_freeContext(sws);
    av_frame_free(&converted);
    av_frame_free(&picture);
    av_packet_free(&in);
    av_packet_free(&out);
    avcodec_free_context(&d);
    avcodec_free_context(&e);
  }
  state.SetItemsProcessed(i64(state.iterations()) * kFrames);
}

void BM_TranscoderDvToJpeg(benchmark::State& state) {
  const auto& frames = Frames();
  if (frames.size() != kFrames || !benchgui::StartGui("vtrans_bench")) {
    state.SkipWithError("no DV frames or no headless GUI");
    return;
  }
  _ZK_ASYNC_INIT();  // worker threads
  if (!MST_INIT()) {
    state.SkipWithError("no router");
    return;
  }
  _DEF_DATADESCRIPTION_ dv{};
  DV_STD_FRAME2DATADESCRIPTION(reinterpret_cast<const u8*>(frames[0].data()), kDV_FRAME_625, &dv);
  _DEF_DATADESCRIPTION_ jpeg{};
  DEF_DATADESCRIPTION_INIT(&jpeg, DEF_KIND_VIDEO, FOURCC("cvid"), FOURCC("qtvi"), DEF_DD_VIDEO);
  jpeg.codec = FOURCC("jpeg");
  jpeg.width = kWidth, jpeg.height = kHeight;
  jpeg.timeMode = 1;
  for (auto _ : state) {
    // Registering sockets, wiring and filling the buffers stay outside the measured time.
    state.PauseTiming();
    MST_TRANSCODER_DESC t{};
    const u32 id = MST_TRANSCODER_FIND_BY_KIND(MST_KIND_VIDEO_TRANSCODER, 0, 0, &t);
    GVR_SOCKET_DESC d{};
    STR_C2P("Player", d.name);
    d.flavor = FOURCC("dv25");
    GVR_SOCKET* out = GVR_SOCKET_REGISTER(nullptr, GVR_DIR_OUTPUT, 2, &d, 0, nullptr, 0);
    STR_C2P("Playout", d.name);
    d.flavor = FOURCC("cvid");
    GVR_SOCKET* in = GVR_SOCKET_REGISTER(nullptr, GVR_DIR_INPUT, 0, &d, 0, Consumer, 0);
    GVR_SOCKET_DESCRIBE_DATA(out, &dv, 0);
    // The transcoder's output is crossed to the consumer before the producer is crossed to its
    // input, and a failure stops the remaining steps.
    if (!id || !out || !in || !GVR_ROUTER_SET_CROSS_BY_SOCKETS(nullptr, t.sockets[3].socket, in) ||
        !GVR_ROUTER_SET_CROSS_BY_SOCKETS(nullptr, out, t.sockets[0].socket) ||
        !MST_TRANSCODER_SET_PROPERTY(id, FOURCC("DESC"), &jpeg)) {
      state.SkipWithError("no transcoder");
      return;
    }
    std::vector<MEM_OBJ*> buffers;
    for (const std::string& f : frames) {
      MEM_OBJ* b = MEM_OBJ_NEW(GVR_SOCKET_GET_POOL(), kDV_FRAME_625, 0);
      MEM_OBJ_SET_DATA(b, f.data(), kDV_FRAME_625, 0);
      buffers.push_back(b);
    }
    // Must come before the first push, or the previous pass's 500 would end the wait at once.
    gEncoded = 0;
    state.ResumeTiming();
    for (MEM_OBJ* b : buffers)
      GVR_SOCKET_PUSH_DATA_WITH_METADATA(out, nullptr, kDV_FRAME_625, 6, b, nullptr, 0, nullptr, nullptr);
    // The main loop's share: deliver the queued pushes, sleep while none waits.
    while (gEncoded.load() < kFrames) {
      _GVR_IDLE(0);
      ZK_ASYNC_THREAD_SLEEP(1);
    }
    state.PauseTiming();
    for (MEM_OBJ*& b : buffers) MEM_OBJ_RELEASE(&b);
    GVR_SOCKET_UNREGISTER(&out);
    GVR_SOCKET_UNREGISTER(&in);
    _MST_IDLE_TASKS(0);  // the instance goes; its worker's completion frees it
    // Bounded at 2000 turns, so an instance that never finishes cannot hang the run.
    for (int i = 0; i < 2000 && gMST_DYING; ++i) {
      _ZK_ASYNC_TASKS(0);
      ZK_ASYNC_THREAD_SLEEP(1);
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(i64(state.iterations()) * kFrames);
  MST_KILL();
}

}  // namespace

// Real time is used because work on worker threads would not show in the main thread's CPU time.
// These options also form the name suffix main looks up, so changing the 3 means changing both
// keys there.
BENCHMARK(BM_DirectDvToJpeg)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TranscoderDvToJpeg)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchratio::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double direct = reporter.m_Rates["BM_DirectDvToJpeg/iterations:3/real_time"];
  const double ours = reporter.m_Rates["BM_TranscoderDvToJpeg/iterations:3/real_time"];
  // Guards the division; with 400 direct and 300 through the transcoder the ratio prints as 0.75.
  if (direct > 0)
    std::printf("DV PAL to Photo-JPEG, libavcodec directly: %.1f frames/s; transcoder: %.1f frames/s; ratio %.2f\n",
                direct, ours, ours / direct);
  benchmark::Shutdown();
  return 0;
}
