// A 1080-line ProRes movie played offscreen by the framework movie object
// for its 20 seconds on the real clock, beside a plain libavcodec decode
// and sws_scale loop over the same frames into the same kind of picture, in
// the same run:
//   ours       the object (not threaded) in an offscreen context of a
//              1920 x 1080 ARGB buffer, its idle pass run every millisecond;
//              frames late are frames the pass never drew (it moved past
//              them) and frames drawn more than a frame after they came due;
//   reference  av_read_frame, avcodec_send_packet / receive_frame (one
//              thread, as the movie model decodes) and sws_scale (bilinear)
//              into an ARGB buffer of the same size, every frame.
// Costs are process CPU time per frame drawn. Prints the frames late and the
// ratio reference / ours (1.0: the object costs nothing beyond the plain
// loop).
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "core/async/async.h"
#include "core/fs/fs.h"
#include "headless_gui.h"
#include "media/qtthing/qtthing.h"
#include "platform/pixbuf/pixbuf.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kFps = 25, kSeconds = 20;

f64 CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return f64(ts.tv_sec) + f64(ts.tv_nsec) / 1e9;
}

// CPU seconds per frame of the plain loop; 0 on failure.
f64 Reference(const std::string& path, int* frames) {
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return 0;
  avformat_find_stream_info(fmt, nullptr);
  const AVStream* st = fmt->streams[0];
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  AVCodecContext* c = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(c, st->codecpar);
  c->thread_count = 1;
  if (avcodec_open2(c, codec, nullptr) < 0) return 0;
  PB_BUFFER* buf = nullptr;
  PB_CREATE(kWidth, kHeight, PB_FORMAT_32_ARGB, 0, &buf);
  const PB_PLANE plane = PB_PLANE_OF(buf);
  SwsContext* sws = nullptr;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  const f64 start = CpuSeconds();
  *frames = 0;
  const auto take = [&] {
    while (avcodec_receive_frame(c, frame) >= 0) {
      sws = sws_getCachedContext(sws, frame->width, frame->height, AVPixelFormat(frame->format), kWidth, kHeight,
                                 AV_PIX_FMT_ARGB, SWS_BILINEAR, nullptr, nullptr, nullptr);
      u8* dst[4] = {plane.base, nullptr, nullptr, nullptr};
      int stride[4] = {int(plane.rowBytes), 0, 0, 0};
      sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, stride);
      ++*frames;
    }
  };
  while (av_read_frame(fmt, pkt) >= 0) {
    if (pkt->stream_index == 0 && avcodec_send_packet(c, pkt) >= 0) take();
    av_packet_unref(pkt);
  }
  avcodec_send_packet(c, nullptr);
  take();
  const f64 cpu = CpuSeconds() - start;
  av_frame_free(&frame);
  av_packet_free(&pkt);
  sws_freeContext(sws);
  avcodec_free_context(&c);
  avformat_close_input(&fmt);
  PB_RELEASE(buf);
  return *frames ? cpu / *frames : 0;
}

u32 Ignore(ZK_QT_THING*, u32, u32, i32, void*, u32, u32) { return 0; }

void IdlePass() {
  _ZK_ASYNC_TASKS(0);
  _ZK_QT_IDLE(0);
}

// CPU seconds per frame drawn by the object; frames late counted.
f64 Ours(const std::string& path, int* drawn, int* late) {
  ZK_FSPEC l{};
  if (!FT_FSSpec_FROM_POSIX(path.c_str(), &l)) return 0;
  ZK_QT_THING* t = ZK_QT_CREATE_FROM_FILE(0, &l, Ignore, 0);
  if (!t) return 0;
  for (int i = 0; i < 20000 && !t->movie; ++i) {
    IdlePass();
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  if (!t->movie) return 0;
  PB_BUFFER* buf = nullptr;
  PB_CREATE(kWidth, kHeight, PB_FORMAT_32_ARGB, 0, &buf);
  const PB_PLANE plane = PB_PLANE_OF(buf);
  ZK_QT_VISUAL_CONTEXT offscreen{};
  offscreen.kind = 1;
  offscreen.plane = &plane;
  ZK_QT_SET_PROPERTY(t, 5, &offscreen, 0, 0);
  IdlePass();
  ZK_QT_DO(t, 1, nullptr);
  const f64 start = CpuSeconds();
  const auto begin = std::chrono::steady_clock::now();
  *drawn = *late = 0;
  u32 last = UINT32_MAX;
  const auto frameTime = std::chrono::microseconds(1000000 / kFps);
  while (std::chrono::steady_clock::now() - begin < std::chrono::seconds(kSeconds + 1)) {
    IdlePass();
    if (t->drawnFrame != last) {
      const u32 f = t->drawnFrame;
      // Frames the pass moved past without drawing them.
      if (last != UINT32_MAX && f > last + 1) *late += int(f - last - 1);
      // Drawn more than a frame after it came due (the play pass ran 1 ms in).
      if (std::chrono::steady_clock::now() - begin > frameTime * (f + 2)) ++*late;
      last = f;
      ++*drawn;
    }
    if (!t->playing && *drawn > 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const f64 cpu = CpuSeconds() - start;
  ZK_QT_DISPOSE(&t, 0);
  for (int i = 0; i < 20000 && gZK_QT_LIST; ++i) {
    IdlePass();
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  PB_RELEASE(buf);
  return *drawn ? cpu / *drawn : 0;
}

}  // namespace

int main() {
  const std::string path = "/dev/shm/zk_qtthing_bench_" + std::to_string(::getpid()) + ".mov";
  const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc2=s=1920x1080:r=25:d=" + std::to_string(kSeconds) +
                           " -c:v prores_ks -profile:v 2 -pix_fmt yuv422p10le '" + path + "'";
  if (std::system(make.c_str()) != 0) {
    std::fprintf(stderr, "ffmpeg could not make the movie\n");
    return 1;
  }
  if (!benchgui::StartGui("qtthing_bench")) {
    std::fprintf(stderr, "the core could not start\n");
    return 1;
  }
  _ZK_ASYNC_INIT();
  int refFrames = 0, drawn = 0, late = 0;
  const f64 ref = Reference(path, &refFrames);
  const f64 ours = Ours(path, &drawn, &late);
  ::unlink(path.c_str());
  std::printf("reference: %d frames, %.2f ms CPU a frame\n", refFrames, ref * 1e3);
  std::printf("ours: %d frames drawn of %d, %d late, %.2f ms CPU a frame\n", drawn, kFps * kSeconds, late,
              ours * 1e3);
  if (ours > 0) std::printf("ratio reference / ours: %.2f\n", ref / ours);
  return ours > 0 && ref > 0 ? 0 : 1;
}
