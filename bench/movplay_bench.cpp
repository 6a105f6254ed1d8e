// Movies as media files, beside libavformat and pwrite(2) in the same run:
//   BM_DffMovieRead   a 10 s PAL DV movie with 48 kHz stereo read frame by
//                     frame through DFF_READ_SAMPLES, one request after the
//                     other (each gives the DV frame and its 1920 sample
//                     frames as 16-bit big-endian PCM);
//   BM_AvReadDecode   the same file through av_read_frame, its sound decoded
//                     by libavcodec and converted by libswresample to the
//                     same 16-bit big-endian stereo;
//   BM_WrapperRecord  250 frames recorded as a wrapper set (raw DV, two mono
//                     AIFFs, a timecode file, the reference movie stored at
//                     close), 32 frames in flight;
//   BM_PwriteSame     pwrite(2) of the same bytes to the same four files.
// Items are video frames; prints the ratios ours / reference.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

#include "core/async/async.h"
#include "core/core/core.h"
#include "core/fs/fs.h"
#include "media/dff/dff.h"
#include "media/dv/dv.h"
#include "media/qtthing/qtthing.h"
#include "platform/loop/loop.h"
#include "ratio_reporter.h"

namespace {

// Times a movie read and a wrapper recording against libav and plain pwrite doing comparable work.
// The DFF benchmarks issue requests and then spin in Until, which calls Pass to let pending work
// finish, while Owner counts the messages that come back. The counters are shared globals, so they
// are cleared at the start of each iteration and every wait compares them with an absolute number.
// Make has to succeed first, as it creates the movie that is read and the DV frames that are
// written. Rates are kept in frames per second, and main divides them.
constexpr u32 kFrames = 250;
constexpr u32 kFrame = 144000;
constexpr u32 kInFlight = 32;

std::string gDir, gMovie;
std::string gDv;  // kFrames DV frames

// Fails when the shell command fails or when the extracted stream is shorter than expected. Ten
// seconds at 25 frames/s give 250 frames, so src.dv must hold at least 250 * 144000 = 36,000,000
// bytes.
bool Make() {
  gDir = "/dev/shm/zk_movplay_bench_" + std::to_string(::getpid());
  gMovie = gDir + "/dv.mov";
  const std::string cmd = "mkdir -p '" + gDir + "' && ffmpeg -v error -y -f lavfi -i testsrc=s=720x576:r=25:d=10 " +
                          "-f lavfi -i sine=f=440:r=48000:d=10 -ac 2 -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le '" +
                          gMovie + "' && ffmpeg -v error -y -i '" + gMovie + "' -map 0:v -c copy -f rawvideo '" + gDir +
                          "/src.dv'";
  if (std::system(cmd.c_str()) != 0) return false;
  FILE* p = std::fopen((gDir + "/src.dv").c_str(), "rb");
  if (!p) return false;
  gDv.resize(size_t(kFrames) * kFrame);
  const size_t n = std::fread(gDv.data(), 1, gDv.size(), p);
  std::fclose(p);
  return n == gDv.size();
}

// One turn of the idle work. Until depends on it for progress, because nothing else in these
// benchmarks calls the idle functions.
void Pass() {
  _ZK_FS_FILE_IDLE(0);
  _ZK_ASYNC_TASKS(0);
  _ZK_QT_IDLE(0);
}

u32 gOpened = 0, gRead = 0, gClosed = 0, gDone = 0;
// Callback handed to both DFF_OPEN and DFF_NEW. It only counts, so the benchmark code decides what
// to wait for.
u32 Owner(DFF_FILE*, u32 message, uintptr_t p2, u32 p3, u32, uintptr_t, i32, MEM_OBJ*, u32,
          const MEDIA_FRAME_METADATA*, u32) {
  if (message == DFF_MSG_OPENED) ++gOpened;
  if (message == DFF_MSG_READ_DONE) ++gRead;
  // Uses the delivered arguments so that they count as consumed; the sample data itself is not
  // read here.
  if (message == DFF_MSG_AUDIO_READ || message == DFF_MSG_READ_DONE) benchmark::DoNotOptimize(p2 + p3);
  if (message == DFF_MSG_JOB_DONE) ++gDone;
  if (message == DFF_MSG_CLOSED) ++gClosed;
  return 0;
}

// Pumps until done() holds. The condition is tested again after Pass, so a turn that completes the
// work does not go on to wait for an event. There is no time limit: pass only conditions that
// already requested work will bring about.
template <typename F>
void Until(F done) {
  while (!done()) {
    Pass();
    if (!done()) {
      PLAT_EVENT ev;
      PLAT_LOOP_WAIT(1, &ev);
    }
  }
}

void BM_DffMovieRead(benchmark::State& state) {
  ZK_FSPEC location;
  FT_FSSpec_FROM_POSIX(gMovie.c_str(), &location);
  for (auto _ : state) {
    // Cleared before the open, so that a message sent while DFF_OPEN is still running is counted.
    gOpened = gRead = gClosed = 0;
    // The benchmark argument is used directly as the open flags: 0 or DFF_OPEN_ON_WORKER.
    DFF_FILE* f = DFF_OPEN(&location, u32(state.range(0)), Owner, 0);
    if (!f) {
      state.SkipWithError("open failed");
      return;
    }
    Until([] { return gOpened > 0; });
    for (u32 n = 0; n < kFrames; ++n) {
      DFF_READ_SAMPLES(f, n, 1, 0, 0, 0, 0);
      // Frame numbers start at 0, so request n is answered once gRead reaches n + 1. This keeps a
      // single read in flight.
      Until([&] { return gRead > n; });
    }
    DFF_CLOSE(&f, 0);
    // Waiting for the list to empty as well as for the close message keeps one iteration's movie
    // from running into the next.
    Until([] { return gClosed > 0 && gZK_QT_LIST == nullptr; });
  }
  state.SetItemsProcessed(i64(state.iterations()) * kFrames);
}

void BM_AvReadDecode(benchmark::State& state) {
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  // 65536 bytes hold 16384 stereo frames of 4 bytes each; that quotient is the capacity given to
  // swr_convert.
  std::vector<u8> out(1 << 16);
  for (auto _ : state) {
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, gMovie.c_str(), nullptr, nullptr) < 0 || avformat_find_stream_info(fmt, nullptr) < 0) {
      state.SkipWithError("open failed");
      break;
    }
    const int a = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    const AVCodec* codec = avcodec_find_decoder(fmt->streams[a]->codecpar->codec_id);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(c, fmt->streams[a]->codecpar);
    avcodec_open2(c, codec, nullptr);
    SwrContext* swr = nullptr;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    // The output is fixed at 48 kHz 16-bit stereo, while the input side follows whatever the
    // opened decoder reports.
    swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_S16, 48000, &c->ch_layout, c->sample_fmt, c->sample_rate, 0,
                        nullptr);
    swr_init(swr);
    while (av_read_frame(fmt, pkt) >= 0) {
      // Only sound is decoded. Picture packets are read and dropped, since the DFF side also hands
      // over its DV frames undecoded.
      if (pkt->stream_index == a && avcodec_send_packet(c, pkt) >= 0) {
        while (avcodec_receive_frame(c, frame) >= 0) {
          u8* planes[1] = {out.data()};
          const int got = swr_convert(swr, planes, int(out.size() / 4), const_cast<const u8**>(frame->extended_data),
                                      frame->nb_samples);
          // Big-endian, as the read gives it.
          for (int i = 0; i < got * 2; ++i) std::swap(out[size_t(i) * 2], out[size_t(i) * 2 + 1]);
          av_frame_unref(frame);
        }
      }
      benchmark::DoNotOptimize(pkt->data);
      av_packet_unref(pkt);
    }
    swr_free(&swr);
    avcodec_free_context(&c);
    avformat_close_input(&fmt);
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  state.SetItemsProcessed(i64(state.iterations()) * kFrames);
}

void BM_WrapperRecord(benchmark::State& state) {
  ZK_FSPEC location;
  FT_FSSpec_FROM_POSIX((gDir + "/rec.mov").c_str(), &location);
  _DEF_DATADESCRIPTION_ v{};
  // The video description is derived from the first DV frame and reused for all of them.
  DV_STD_FRAME2DATADESCRIPTION(reinterpret_cast<const u8*>(gDv.data()), kFrame, &v);
  _DEF_DATADESCRIPTION_ a{};
  a.size = DEF_DATADESCRIPTION_SIZE;
  a.kind = DEF_KIND_AUDIO;
  a.format = FOURCC("radi");
  a.audioFormat = FOURCC("twos");
  a.channels = 1;
  a.bitsPerSample = 16;
  // The rate sits in the upper 16 bits: 0xBB80 is 48000.
  a.sampleRate = 0xBB800000u;
  _DEF_DATADESCRIPTION_ t{};
  t.size = DEF_DATADESCRIPTION_SIZE;
  t.kind = DEF_KIND_TIME;
  t.format = FOURCC("dftc");
  t.timeMode = 1;
  // One frame of one mono channel: 48000 / 25 = 1920 samples of 2 bytes, 3840 bytes. Like tcs, it
  // outlives the wait for all jobs, so pointers given to pending writes stay valid.
  const std::vector<char> pcm(3840, 5);
  std::vector<MEDIA_TIMECODE_SAMPLE> tcs(kFrames);
  for (u32 n = 0; n < kFrames; ++n) {
    tcs[n].hours = 10;
    // Frame 249, the last, becomes second 9, frame 24.
    tcs[n].seconds = u16(n / 25);
    tcs[n].frames = u16(n % 25);
  }
  for (auto _ : state) {
    gOpened = gClosed = gDone = 0;
    DFF_FILE* f = DFF_NEW(&location, DEF_FILEFORMAT_WRAPPED | 0x100002, 0, Owner, 0);
    if (!f) {
      state.SkipWithError("create failed");
      return;
    }
    Until([] { return gOpened > 0; });
    for (u32 n = 0; n < kFrames; ++n) {
      // Each frame makes four writes, so 4 * n - gDone are still pending. Before frame 32 that can
      // be 128, which is not below 4 * 32, and the loop waits for at least one to finish. The
      // subtraction is unsigned and relies on one job message per write.
      Until([&] { return 4 * n - gDone < 4 * kInFlight; });
      DFF_WRITE_VIDEO_SAMPLES(f, 0, 0, 1, gDv.data() + size_t(n) * kFrame, kFrame, nullptr, &v, 0, nullptr, n);
      // Each mask bit selects one of the two mono tracks; both get the same samples.
      for (u32 mask : {1u, 2u}) DFF_WRITE_AUDIO_SAMPLES(f, pcm.data(), u32(pcm.size()), 0, nullptr, mask, &a, nullptr, n);
      DFF_WRITE_TC_SAMPLES(f, &tcs[n], sizeof tcs[n], 1, nullptr, 0, &t, nullptr, n);
    }
    // All 1000 writes must be reported before the close is requested.
    Until([] { return gDone == 4 * kFrames; });
    DFF_CLOSE(&f, 0);
    Until([] { return gClosed > 0 && gZK_QT_LIST == nullptr; });
  }
  state.SetItemsProcessed(i64(state.iterations()) * kFrames);
}

// Opening, truncating and closing the four files are inside the timed loop, as creating and
// closing the set is in BM_WrapperRecord.
void BM_PwriteSame(benchmark::State& state) {
  const std::vector<char> pcm(3840, 5);
  u8 tc[4] = {0, 0, 0, 1};
  for (auto _ : state) {
    int dv = ::open((gDir + "/p.dv").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int a1 = ::open((gDir + "/p1.aif").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int a2 = ::open((gDir + "/p2.aif").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int t = ::open((gDir + "/p.qtc").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    bool ok = dv >= 0 && a1 >= 0 && a2 >= 0 && t >= 0;
    for (u32 n = 0; ok && n < kFrames; ++n) {
      // Sound of frame n goes to 54 + n * 3840, so frame 2 starts at 7734 and the first 54 bytes
      // stay unwritten. The timecode bytes are rewritten at offset 0 each time. A short or failed
      // write ends the chain and the loop.
      ok = ::pwrite(dv, gDv.data() + size_t(n) * kFrame, kFrame, off_t(u64(n) * kFrame)) == ssize_t(kFrame) &&
           ::pwrite(a1, pcm.data(), pcm.size(), off_t(54 + u64(n) * pcm.size())) == ssize_t(pcm.size()) &&
           ::pwrite(a2, pcm.data(), pcm.size(), off_t(54 + u64(n) * pcm.size())) == ssize_t(pcm.size()) &&
           ::pwrite(t, tc, 4, 0) == 4;
    }
    // Runs after failures too, closing just the descriptors that were opened.
    for (int fd : {dv, a1, a2, t})
      if (fd >= 0) ::close(fd);
    if (!ok) state.SkipWithError("pwrite failed");
  }
  state.SetItemsProcessed(i64(state.iterations()) * kFrames);
}

// /0: completions at the main loop's idle pass; /512: on the movie object's worker.
BENCHMARK(BM_DffMovieRead)->Arg(0)->Arg(DFF_OPEN_ON_WORKER)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AvReadDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WrapperRecord)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PwriteSame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (!Make()) {
    std::fprintf(stderr, "ffmpeg could not make the movie\n");
    return 1;
  }
  _ZK_CORE_MAKE();
  _ZK_ASYNC_INIT();
  ap.flags = ZK_APP_FLAG_NO_GUI;
  PLAT_LOOP_INIT();
  benchmark::Initialize(&argc, argv);
  benchratio::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const auto ratio = [&](const char* ours, const char* ref) {
    // UseRealTime adds "/real_time" to the reported name, so the lookup key needs the same suffix.
    const double a = reporter.m_Rates[std::string(ours) + "/real_time"], b = reporter.m_Rates[std::string(ref) + "/real_time"];
    // Stays silent unless both rates are positive, for example when a filter left one benchmark
    // out. Above 1 means ours is faster.
    if (a > 0 && b > 0) std::printf("%s / %s: %.0f / %.0f frames/s = %.2f\n", ours, ref, a, b, a / b);
  };
  // The number after the slash is the benchmark argument, so "/512" must stay equal to
  // DFF_OPEN_ON_WORKER.
  ratio("BM_DffMovieRead/0", "BM_AvReadDecode");
  ratio("BM_DffMovieRead/512", "BM_AvReadDecode");
  ratio("BM_WrapperRecord", "BM_PwriteSame");
  std::system(("rm -rf '" + gDir + "'").c_str());
  return 0;
}
