// Codec sessions beside libavcodec alone on the same samples, 25 frames an
// iteration: DV25 PAL and 1080-line ProRes 422 decoded through
// ZK_QT_DEC_DECODE to message 21 (in the codec's preferred buffers, '2vuy'
// and 'v210'), beside avcodec_send_packet / avcodec_receive_frame; DV25
// encoded through ZK_QT_ENC_ENCODE to message 25 from '2vuy' buffers,
// beside avcodec_send_frame / avcodec_receive_packet from the encoder's own
// planes; and, for the decodes, libavcodec followed by the same conversion
// into one packed buffer (on one thread, and for DV25 also on swscale's
// slice threads as the sessions convert). Both sides use the same slice threading. Aim: reference time /
// ours at least 0.9.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "media/qtcodec/imagedesc.h"
#include "media/qtcodec/qtcodec.h"

namespace {

// The reported time is for this many frames: 40 ms an iteration would be 1.6 ms a frame. The
// session benchmarks queue them all and then wait for as many callbacks; the libavcodec ones send
// and receive frame by frame on the calling thread.
constexpr int kFrames = 25;

// Has ffmpeg encode one picture of colour bars and reads it from its standard output. The rawvideo
// muxer adds no container, so the whole output is one codec packet. The result is empty if popen
// fails or the command prints nothing.
std::vector<u8> Packet(const std::string& size, const std::string& args) {
  const std::string cmd = "ffmpeg -v error -f lavfi -i smptebars=size=" + size + ":rate=25 -frames:v 1 " + args + " -f rawvideo -";
  std::vector<u8> out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    u8 buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
    pclose(p);
  }
  return out;
}

// Counts finished frames for a session's callback, which may come on another thread, while the
// benchmark thread sleeps in Await.
struct Waiter {
  std::mutex lock;
  std::condition_variable cv;
  int count = 0;
  void Add() {
    std::lock_guard<std::mutex> hold(lock);
    ++count;
    cv.notify_one();
  }
  void Await(int n) {
    std::unique_lock<std::mutex> hold(lock);
    // The condition is tested under the lock before sleeping, so callbacks that came before the
    // call are not missed, and a spurious wake-up goes back to sleep.
    cv.wait(hold, [&] { return count >= n; });
    // Starts the next iteration at zero. This fits only if no more than n frames are under way, as
    // any surplus would be dropped here.
    count = 0;
  }
};

u8 DecodedProc(_ZK_QT_ENCDEC_SESSION_* s, u32 message, i32, _ZK_QT_ENCDEC_FRAME_INFO_*, ZKGDI*, PB_BUFFER*,
               uintptr_t user, void*, MEM_OBJ* frame, u64) {
  // Other messages are answered but not counted, or Await would return before all pictures are
  // there.
  if (message != ZK_QT_MSG_DECODED) return 1;
  // The frame is given back before it is counted, so once Await returns this callback holds none
  // of them. A message without a frame still counts and cannot leave Await hanging.
  if (frame) ZK_QT_DEC_RELEASE_FRAME(s, &frame);
  reinterpret_cast<Waiter*>(user)->Add();
  return 1;
}

void SessionDecode(benchmark::State& state, OSTYPE codec, u16 w, u16 h, const std::vector<u8>& packet) {
  _DEF_DATADESCRIPTION_ d{};
  DEF_DATADESCRIPTION_INIT(&d, DEF_KIND_VIDEO, FOURCC("cvid"), FOURCC("qtvi"), DEF_DD_VIDEO);
  d.codec = codec, d.width = w, d.height = h;
  Waiter waiter;
  _ZK_QT_ENCDEC_SESSION_* s = ZK_QT_DEC_SETUP(&d, 0, DecodedProc, reinterpret_cast<uintptr_t>(&waiter));
  for (auto _ : state) {
    // All 25 go in before the wait, which leaves the session free to overlap them. The same packet
    // serves each time, so its bytes must stay put until Await returns.
    for (int i = 0; i < kFrames; ++i) ZK_QT_DEC_DECODE(s, packet.data(), u32(packet.size()), nullptr, nullptr);
    waiter.Await(kFrames);
  }
  // Comes before waiter goes out of scope, since the callback holds its address.
  ZK_QT_DEC_DISPOSE(&s);
}

// With convert: each picture also goes into one packed buffer of the
// session's format, as an owner without a session would have to do.
// With threadedConvert, the conversion runs on swscale's slice threads, as
// many as the decoder's (the sessions' own conversion).
void AvcodecDecode(benchmark::State& state, AVCodecID id, u16 w, u16 h, const std::vector<u8>& packet,
                   u32 convert = 0, bool threadedConvert = false) {
  const AVCodec* codec = avcodec_find_decoder(id);
  AVCodecContext* c = avcodec_alloc_context3(codec);
  // Slice threads split a single picture, so unlike frame threads they add no delay of several
  // pictures; a count of 0 lets libavcodec choose the number.
  c->width = w, c->height = h, c->thread_type = FF_THREAD_SLICE, c->thread_count = 0;
  avcodec_open2(c, codec, nullptr);
  AVPacket* p = av_packet_alloc();
  AVFrame* f = av_frame_alloc();
  std::vector<u8> out(convert ? PB_FORMAT_ROW_BYTES(convert, w) * h : 0);
  SwsContext* sws = nullptr;
  for (auto _ : state) {
    for (int i = 0; i < kFrames; ++i) {
      // Gives the packet its own buffer with the padding the decoder may read past the end, which
      // the plain vector does not have. The copy is part of the measured time.
      av_new_packet(p, int(packet.size()));
      std::copy(packet.begin(), packet.end(), p->data);
      avcodec_send_packet(c, p);
      av_packet_unref(p);
      while (avcodec_receive_frame(c, f) == 0) {
        const size_t row = PB_FORMAT_ROW_BYTES(convert, w);
        if (convert == PB_FORMAT_V210) {
          // linesize counts bytes, so it is added to the byte pointer before the cast to 16-bit
          // samples.
          for (int y = 0; y < h; ++y)
            PB_V210_PACK_ROW(out.data() + y * row, w, reinterpret_cast<const u16*>(f->data[0] + y * f->linesize[0]),
                             reinterpret_cast<const u16*>(f->data[1] + y * f->linesize[1]),
                             reinterpret_cast<const u16*>(f->data[2] + y * f->linesize[2]));
        } else if (convert && threadedConvert) {
          // Built at the first picture, because the decoder's pixel format is known only then, and
          // kept for all later ones.
          if (!sws) {
            sws = sws_alloc_context();
            av_opt_set_int(sws, "srcw", w, 0);
            av_opt_set_int(sws, "srch", h, 0);
            av_opt_set_int(sws, "src_format", f->format, 0);
            av_opt_set_int(sws, "dstw", w, 0);
            av_opt_set_int(sws, "dsth", h, 0);
            av_opt_set_int(sws, "dst_format", AV_PIX_FMT_UYVY422, 0);
            av_opt_set_int(sws, "sws_flags", SWS_BICUBIC, 0);
            // 0 lets swscale choose the number of threads.
            av_opt_set_int(sws, "threads", 0, 0);
            if (sws_init_context(sws, nullptr, nullptr) < 0) state.SkipWithError("swscale");
          }
          AVFrame* d = av_frame_alloc();
          d->format = AV_PIX_FMT_UYVY422, d->width = w, d->height = h;
          d->data[0] = out.data(), d->linesize[0] = int(row);
          // Wraps out as a reference-counted buffer so that swscale writes straight into it. The
          // free callback does nothing because the vector owns the memory.
          d->buf[0] = av_buffer_create(out.data(), out.size(), [](void*, u8*) {}, nullptr, 0);
          sws_scale_frame(sws, d, f);
          av_frame_free(&d);
        } else if (convert) {
          // Returns the same context as long as the sizes and formats stay the same, so the setup
          // is paid once.
          sws = sws_getCachedContext(sws, w, h, AVPixelFormat(f->format), w, h, AV_PIX_FMT_UYVY422, SWS_BICUBIC, nullptr,
                                     nullptr, nullptr);
          // The packed format has a single plane; the other pointers and strides stay zero.
          u8* dd[4] = {out.data()};
          int ds[4] = {int(row)};
          sws_scale(sws, f->data, f->linesize, 0, h, dd, ds);
        }
        av_frame_unref(f);
      }
    }
  }
  // Also reached with a null context, when nothing was converted or the V210 packer did the work;
  // the call accepts that.
  sws_freeContext(sws);
  av_frame_free(&f);
  av_packet_free(&p);
  avcodec_free_context(&c);
}

// ffmpeg runs once, at the first use and before the timed loop. All DV decodes then share the same
// bytes, which keeps the comparison fair.
const std::vector<u8>& Dv() {
  static const std::vector<u8> p = Packet("720x576", "-c:v dvvideo -pix_fmt yuv420p");
  return p;
}
const std::vector<u8>& ProRes() {
  // Profile 2 is the standard 422 one, which goes with the 'apcn' given to the session below.
  static const std::vector<u8> p = Packet("1920x1080", "-c:v prores_ks -profile:v 2");
  return p;
}

void BM_SessionDecodeDV25(benchmark::State& s) { SessionDecode(s, FOURCC("dvcp"), 720, 576, Dv()); }
void BM_AvcodecDecodeDV25(benchmark::State& s) { AvcodecDecode(s, AV_CODEC_ID_DVVIDEO, 720, 576, Dv()); }
void BM_AvcodecDecodeDV25To2vuy(benchmark::State& s) { AvcodecDecode(s, AV_CODEC_ID_DVVIDEO, 720, 576, Dv(), PB_FORMAT_2VUY); }
void BM_AvcodecDecodeDV25To2vuyThreaded(benchmark::State& s) {
  AvcodecDecode(s, AV_CODEC_ID_DVVIDEO, 720, 576, Dv(), PB_FORMAT_2VUY, true);
}
void BM_SessionDecodeProRes1080(benchmark::State& s) { SessionDecode(s, FOURCC("apcn"), 1920, 1080, ProRes()); }
void BM_AvcodecDecodeProRes1080(benchmark::State& s) { AvcodecDecode(s, AV_CODEC_ID_PRORES, 1920, 1080, ProRes()); }
void BM_AvcodecDecodeProRes1080ToV210(benchmark::State& s) {
  AvcodecDecode(s, AV_CODEC_ID_PRORES, 1920, 1080, ProRes(), PB_FORMAT_V210);
}

u8 EncodedProc(_ZK_QT_ENCDEC_SESSION_*, u32 message, i32, MEM_OBJ*, u32, _ZK_QT_ENCDEC_FRAME_INFO_*, u32, uintptr_t user,
               void*) {
  // Only finished frames count; user is the Waiter's address passed at setup.
  if (message == ZK_QT_MSG_ENCODED) reinterpret_cast<Waiter*>(user)->Add();
  return 1;
}

void BM_SessionEncodeDV25(benchmark::State& state) {
  _DEF_DATADESCRIPTION_ d{};
  DEF_DATADESCRIPTION_INIT(&d, DEF_KIND_VIDEO, FOURCC("cvid"), FOURCC("qtvi"), DEF_DD_VIDEO);
  d.codec = FOURCC("dvcp"), d.width = 720, d.height = 576, d.timeMode = 1;
  PB_BUFFER* pb = nullptr;
  PB_CREATE(720, 576, PB_FORMAT_2VUY, 0, &pb);
  u8* base = static_cast<u8*>(PB_GET_BASE(pb));
  // Each pixel pair is Cb Y Cr Y, so odd bytes are luma and even ones chroma, 1440 bytes for 720
  // pixels. Luma runs from 16 to 234: x = 91, y = 10 gives 16 + 101 = 117. Chroma climbs by 8
  // every 90 bytes, from 128 to 248. Rows are placed by the buffer's own row size, which may be
  // larger than 1440.
  for (size_t y = 0; y < 576; ++y)
    for (size_t x = 0; x < 1440; ++x) base[y * PB_GET_ROW_BYTES(pb) + x] = u8((x & 1) ? 16 + (x + y) % 219 : 128 + (x / 90) * 8);
  Waiter waiter;
  _ZK_QT_ENCDEC_SESSION_* s = ZK_QT_ENC_SETUP(&d, nullptr, nullptr, pb, 0, nullptr, 0, EncodedProc,
                                              reinterpret_cast<uintptr_t>(&waiter));
  for (auto _ : state) {
    // Every frame is the same buffer, so it must not be written to while the session works on it.
    for (int i = 0; i < kFrames; ++i) ZK_QT_ENC_ENCODE(s, nullptr, pb, nullptr, nullptr, nullptr);
    waiter.Await(kFrames);
  }
  // The session goes first, then the buffer it was set up with.
  ZK_QT_DEC_DISPOSE(&s);
  PB_RELEASE(pb);
}

void BM_AvcodecEncodeDV25(benchmark::State& state) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_DVVIDEO);
  AVCodecContext* c = avcodec_alloc_context3(codec);
  // 720x576, 4:2:0 and 1/25 s together select the PAL DV format in the encoder.
  c->width = 720, c->height = 576, c->pix_fmt = AV_PIX_FMT_YUV420P, c->time_base = {1, 25};
  c->thread_type = FF_THREAD_SLICE, c->thread_count = 0;
  avcodec_open2(c, codec, nullptr);
  AVFrame* f = av_frame_alloc();
  f->width = 720, f->height = 576, f->format = AV_PIX_FMT_YUV420P;
  av_frame_get_buffer(f, 32);
  // Planes 1 and 2 have half the width and half the height, 360x288. Rows are found through
  // linesize because the allocation may pad them.
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < (p ? 288 : 576); ++y)
      for (int x = 0; x < (p ? 360 : 720); ++x) f->data[p][y * f->linesize[p] + x] = u8(p ? 128 + x / 45 : 16 + (x + y) % 219);
  AVPacket* pkt = av_packet_alloc();
  i64 pts = 0;
  for (auto _ : state) {
    for (int i = 0; i < kFrames; ++i) {
      // Runs on across iterations, since the encoder expects rising timestamps and the context is
      // not reopened.
      f->pts = pts++;
      avcodec_send_frame(c, f);
      while (avcodec_receive_packet(c, pkt) == 0) av_packet_unref(pkt);
    }
  }
  av_packet_free(&pkt);
  av_frame_free(&f);
  avcodec_free_context(&c);
}

}  // namespace

// Wall time is what counts here: much of the work runs on other threads, and the CPU time of the
// benchmark thread would leave it out.
BENCHMARK(BM_SessionDecodeDV25)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AvcodecDecodeDV25)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AvcodecDecodeDV25To2vuy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AvcodecDecodeDV25To2vuyThreaded)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SessionDecodeProRes1080)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AvcodecDecodeProRes1080)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AvcodecDecodeProRes1080ToV210)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SessionEncodeDV25)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AvcodecEncodeDV25)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
