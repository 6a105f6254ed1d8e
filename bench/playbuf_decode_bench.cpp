// The play buffer's decoding path in frames per second, beside libavcodec
// and libswscale doing the same conversion in the same run:
//   BM_PlayBufferDecode  a DV25 PAL clip played into a 1080 8-bit 4:2:2
//                        ('2vuy') output: the main loop reads ahead into 8
//                        slots and pushes each frame to the registered video
//                        transcoder, which decodes it and converts it into
//                        the output's format; a thread takes each new frame
//                        as fast as the buffer gives them and copies it, as a
//                        card would;
//   BM_Direct            the same frames decoded by libavcodec's DV decoder
//                        and scaled by one sws_scale (bicubic, as the codec
//                        layer scales) into 1920 x 1080 UYVY, then copied.
// The clip (100 frames, made by ffmpeg) lies in /dev/shm. Prints the ratio.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "capture/soup/soup.h"
#include "core/async/async.h"
#include "core/fs/fs.h"
#include "headless_gui.h"
#include "media/dv/dv.h"
#include "ratio_reporter.h"
#include "routing/gvr/gvr.h"
#include "routing/mst/mst.h"

namespace {

constexpr u32 kFrames = 100;
constexpr int kWidth = 1920, kHeight = 1080;
constexpr u32 kPictureBytes = kWidth * kHeight * 2;

std::string Path() { return "/dev/shm/zk_playbuf_decode_bench_" + std::to_string(::getpid()) + ".dv"; }

_SOUP_PLAY_BUFFER_* gBuf = nullptr;
// Frame kCheck as each path gave it: the two must agree.
constexpr u32 kCheck = 50;
std::vector<u8> gOurs, gTheirs;
u32 Owner(DFF_FILE*, u32 message, uintptr_t p2, u32 p3, u32 p4, uintptr_t, i32 status, MEM_OBJ* object, u32,
          const MEDIA_FRAME_METADATA* metadata, u32) {
  if (!gBuf) return 1;
  if (message == DFF_MSG_AUDIO_READ)
    SOUP_PLAY_BUFFER_DFF_AUDIO_READ_COMPLETE(gBuf, reinterpret_cast<void*>(p2), p3, status, metadata);
  if (message == DFF_MSG_READ_DONE)
    SOUP_PLAY_BUFFER_DFF_VIDEO_READ_COMPLETE(gBuf, reinterpret_cast<void*>(p2), u64(p3) | u64(p4) << 32, nullptr,
                                             status, object);
  return 1;
}

// The output of a 1080 channel in 8-bit 4:2:2, without sound.
_DEF_DATADESCRIPTION_ Output() {
  _DEF_DATADESCRIPTION_ d{};
  DEF_DATADESCRIPTION_INIT(&d, FOURCC("eyes"), FOURCC("cvid"), FOURCC("qtvi"), 1);
  d.codec = FOURCC("2vuy");
  d.colourSpace = 10;
  d.width = kWidth;
  d.height = kHeight;
  d.timeMode = 1;
  d.videoBytesPerFrame = kPictureBytes;
  d.maxSampleSize = kPictureBytes;
  return d;
}

// The main loop's passes for the file layer, the router, the registry and
// the completions.
void MainPass() {
  _ZK_FS_FILE_IDLE(0);
  _GVR_IDLE(0);
  _MST_IDLE_TASKS(0);
  _ZK_ASYNC_TASKS(0);
}

void BM_PlayBufferDecode(benchmark::State& state) {
  if (!benchgui::StartGui("playbuf_decode_bench") || !MST_INIT()) {
    state.SkipWithError("no headless GUI or no router");
    return;
  }
  ZK_FSPEC location;
  FT_FSSpec_FROM_POSIX(Path().c_str(), &location);
  std::vector<u8> card(kPictureBytes);
  MEM_OBJ_POOL_REC pool{};
  MEM_OBJ_POOL_CREATE(&pool);
  const _DEF_DATADESCRIPTION_ out = Output();
  u64 served = 0;
  std::atomic<u32> wrongSize{0};
  for (auto _ : state) {
    DFF_FILE* f = DFF_OPEN(&location, DFF_OPEN_SYNC, Owner, 0);
    if (!f) {
      state.SkipWithError("DFF_OPEN failed");
      break;
    }
    _SOUP_PLAY_BUFFER_ b{};
    SOUP_PLAY_BUFFER_CREATE(&b, &pool, 0, 8, &out, SOUP_KIND_PLAYOUT, 0, 0, nullptr);
    if (!b.transcoder) {
      state.SkipWithError("no video transcoder");
      break;
    }
    gBuf = &b;
    SOUP_PLAY_BUFFER_FILL_BY_DFF(&b, f, 0, 0, 0, 0);
    std::atomic<u32> frames{0};
    std::atomic<bool> stop{false};
    std::thread backend([&] {
      u64 last = ~0ull;
      while (frames < kFrames && !stop) {
        SOUP_FRAME_REQUEST r{};
        r.speed = 100;
        if (SOUP_PLAY_BUFFER_GET_CURRENT_FRAME(&b, &r) && r.video && r.frame != last) {
          if (r.videoSize != kPictureBytes) ++wrongSize;
          if (r.frame == kCheck && r.videoSize == kPictureBytes)
            gOurs.assign(static_cast<const u8*>(r.video), static_cast<const u8*>(r.video) + kPictureBytes);
          std::memcpy(card.data(), r.video, std::min<u32>(r.videoSize, kPictureBytes));
          last = r.frame;
          ++frames;
        } else if (r.atEnd) {
          break;
        } else {
          std::this_thread::yield();
        }
      }
    });
    while (frames < kFrames) {
      SOUP_PLAY_BUFFER_IDLE(&b, 1);
      MainPass();
      if (b.atEnd && frames + 1 >= kFrames) break;
      std::this_thread::yield();
    }
    stop = true;
    backend.join();
    served += frames;
    state.PauseTiming();
    // The buffer goes once nothing is at the transcoder; the transcoder
    // with its connections.
    SOUP_PLAY_BUFFER_ABORT(&b);
    while (!SOUP_PLAY_BUFFER_IS_DISPOSEABLE(&b)) {
      MainPass();
      ZK_ASYNC_THREAD_SLEEP(1);
    }
    gBuf = nullptr;
    SOUP_PLAY_BUFFER_DISPOSE(&b);
    DFF_CLOSE(&f, DFF_CLOSE_NOW);
    for (int i = 0; i < 2000 && (ZK_FS_FILE_OPEN_COUNT() || gMST_DYING); ++i) {
      MainPass();
      ZK_ASYNC_THREAD_SLEEP(1);
    }
    state.ResumeTiming();
  }
  MEM_OBJ_POOL_DISPOSE(&pool);
  if (wrongSize) state.SkipWithError("frames of another size than the output's");
  state.SetItemsProcessed(i64(served));
}

void BM_Direct(benchmark::State& state) {
  std::ifstream in(Path(), std::ios::binary);
  const std::string clip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<u8> card(kPictureBytes);
  std::vector<u8> picture(kPictureBytes);
  for (auto _ : state) {
    const AVCodec* dv = avcodec_find_decoder(AV_CODEC_ID_DVVIDEO);
    AVCodecContext* d = avcodec_alloc_context3(dv);
    if (avcodec_open2(d, dv, nullptr) < 0) state.SkipWithError("no DV decoder");
    AVPacket* p = av_packet_alloc();
    AVFrame* f = av_frame_alloc();
    SwsContext* sws = nullptr;
    u8* dst[1] = {picture.data()};
    const int stride[1] = {kWidth * 2};
    for (u32 n = 0; n < kFrames && size_t(n + 1) * kDV_FRAME_625 <= clip.size(); ++n) {
      p->data = reinterpret_cast<u8*>(const_cast<char*>(clip.data())) + size_t(n) * kDV_FRAME_625;
      p->size = int(kDV_FRAME_625);
      if (avcodec_send_packet(d, p) < 0 || avcodec_receive_frame(d, f) < 0) continue;
      sws = sws_getCachedContext(sws, f->width, f->height, AVPixelFormat(f->format), kWidth, kHeight,
                                 AV_PIX_FMT_UYVY422, SWS_BICUBIC, nullptr, nullptr, nullptr);
      sws_scale(sws, f->data, f->linesize, 0, f->height, dst, stride);
      std::memcpy(card.data(), picture.data(), kPictureBytes);
      if (n == kCheck) gTheirs = picture;
      benchmark::DoNotOptimize(card.data());
      av_frame_unref(f);
    }
    p->data = nullptr;
    p->size = 0;
    sws_freeContext(sws);
    av_frame_free(&f);
    av_packet_free(&p);
    avcodec_free_context(&d);
  }
  state.SetItemsProcessed(i64(state.iterations()) * kFrames);
}

BENCHMARK(BM_PlayBufferDecode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Direct)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=s=720x576:r=25 -t 4 -c:v dvvideo "
                          "-pix_fmt yuv420p -f dv '" + Path() + "'";
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "ffmpeg could not make the clip\n");
    return 1;
  }
  _ZK_ASYNC_INIT();  // the transcoder's worker threads
  benchmark::Initialize(&argc, argv);
  benchratio::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double ours = reporter.m_Rates["BM_PlayBufferDecode/iterations:3/real_time"];
  const double direct = reporter.m_Rates["BM_Direct/iterations:3/real_time"];
  if (ours > 0 && direct > 0)
    std::printf("DV25 PAL to 1080 4:2:2: play buffer %.1f frames/s, libavcodec + libswscale %.1f frames/s, "
                "ratio %.2f\n",
                ours, direct, ours / direct);
  if (gOurs.size() == kPictureBytes && gTheirs.size() == kPictureBytes) {
    u64 differ = 0;
    int most = 0;
    for (u32 i = 0; i < kPictureBytes; ++i) {
      const int d = std::abs(int(gOurs[i]) - int(gTheirs[i]));
      differ += d > 1;
      most = std::max(most, d);
    }
    std::printf("frame %u: %llu of %u bytes differ by more than 1 (largest %d)\n", kCheck,
                static_cast<unsigned long long>(differ), kPictureBytes, most);
  }
  MST_KILL();
  ::unlink(Path().c_str());
  return 0;
}
