// DV audio out of 1000 PAL frames: CDigitalVideoFrame::ExtractAudio against
// libavformat's DV demuxer reading the same frames from memory, in the same
// run; and InsertAudio plus InsertTimeCode per frame as a playout thread runs
// them. The frames come from the ffmpeg command line (dvvideo, 16-bit 48 kHz
// stereo). Prints frames per second of each and the ratio ours / libavformat.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "routing/dvframe/dvframe.h"
#include "ratio_reporter.h"

namespace {

// Encodes one PAL clip with the ffmpeg tool and keeps it in a static buffer that the benchmarks
// share. The two audio readers walk that buffer in place, so they see identical bytes, while the
// insert benchmark works on its own copy. The demuxer reaches the buffer through read and seek
// callbacks, which keeps file access out of the timing. main builds the clip before any benchmark
// starts, then takes the rates from the reporter by benchmark name.
constexpr u32 kFrameSize = 144000;
constexpr u32 kFrames = 1000;

// The first call runs the encoder and later calls return the same vector. 40 seconds at 25 frames
// a second give the 1000 frames, 144,000,000 bytes, and any failure aborts since nothing could be
// measured without them.
const std::vector<u8>& Frames() {
  static const std::vector<u8> frames = [] {
    char dir[] = "/tmp/dvbench-XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    const std::string file = std::string(dir) + "/pal.dv";
    const std::string cmd =
        "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc=size=720x576:rate=25 "
        "-f lavfi -i sine=frequency=997:sample_rate=48000 -ac 2 -t 40 -c:v dvvideo -pix_fmt yuv420p "
        "-c:a pcm_s16le -ar 48000 -f dv " +
        file;
    if (std::system(cmd.c_str()) != 0) std::abort();
    std::ifstream in(file, std::ios::binary);
    std::vector<u8> bytes((std::istreambuf_iterator<char>(in)), {});
    std::filesystem::remove_all(dir);
    if (bytes.size() < size_t(kFrames) * kFrameSize) std::abort();
    bytes.resize(size_t(kFrames) * kFrameSize);
    return bytes;
  }();
  return frames;
}

void BM_ExtractAudio(benchmark::State& state) {
  const std::vector<u8>& frames = Frames();
  CDigitalVideoFrame dv;
  CDataArray data;
  u32 samples, channels, bits, rate, padding;
  u64 bytes = 0;
  for (auto _ : state) {
    for (u32 i = 0; i < kFrames; ++i) {
      if (!dv.ExtractAudio(frames.data() + size_t(i) * kFrameSize, kFrameSize, data, samples, channels, bits, rate,
                           padding))
        state.SkipWithError("ExtractAudio failed");
      bytes += u64(data.GetSize());
      benchmark::DoNotOptimize(data.GetData());
    }
  }
  state.SetItemsProcessed(i64(state.iterations()) * kFrames);
  // Both readers report this counter, so equal values show that they delivered the same amount.
  // 48000 / 25 = 1920 stereo samples of 2 bytes make 7680 bytes a frame.
  state.counters["audio_bytes_per_frame"] = double(bytes) / double(state.iterations() * kFrames);
}

// A read cursor over borrowed bytes, which must outlive the AVIOContext that points to it. pos
// stays within 0..size, so size - pos can't wrap.
struct SMemory {
  const u8* data;
  size_t size, pos;
};
int ReadMemory(void* opaque, uint8_t* buf, int size) {
  SMemory* m = static_cast<SMemory*>(opaque);
  const size_t n = std::min(size_t(size), m->size - m->pos);
  // The end must be reported as AVERROR_EOF, not as 0 bytes. With 100 bytes left, a request for
  // 262144 returns 100 and the next one returns the end code.
  if (!n) return AVERROR_EOF;
  std::memcpy(buf, m->data + m->pos, n);
  m->pos += n;
  return int(n);
}
int64_t SeekMemory(void* opaque, int64_t offset, int whence) {
  SMemory* m = static_cast<SMemory*>(opaque);
  // AVSEEK_SIZE only asks for the length and must leave pos alone.
  if (whence == AVSEEK_SIZE) return int64_t(m->size);
  whence &= ~AVSEEK_FORCE;
  const int64_t base = whence == SEEK_CUR ? int64_t(m->pos) : whence == SEEK_END ? int64_t(m->size) : 0;
  // A target equal to size is valid, and the next read then reports the end. A refused seek leaves
  // pos unchanged.
  if (base + offset < 0 || size_t(base + offset) > m->size) return -1;
  m->pos = size_t(base + offset);
  return int64_t(m->pos);
}

// The reference: the DV demuxer over the same 1000 frames held in memory.
void BM_LibavformatDvDemuxer(benchmark::State& state) {
  const std::vector<u8>& frames = Frames();
  const AVInputFormat* dvFormat = av_find_input_format("dv");
  u64 bytes = 0;
  for (auto _ : state) {
    // A new cursor for each pass makes the demuxer start at byte 0 again.
    SMemory mem{frames.data(), frames.size(), 0};
    const int ioSize = 1 << 18;
    // The buffer has to come from av_malloc because libavformat may free or replace it.
    AVIOContext* io =
        avio_alloc_context(static_cast<unsigned char*>(av_malloc(ioSize)), ioSize, 0, &mem, ReadMemory, nullptr, SeekMemory);
    AVFormatContext* ctx = avformat_alloc_context();
    ctx->pb = io;
    if (avformat_open_input(&ctx, nullptr, dvFormat, nullptr) < 0) {
      state.SkipWithError("avformat_open_input failed");
      break;
    }
    AVPacket* pkt = av_packet_alloc();
    u32 audioPackets = 0;
    while (av_read_frame(ctx, pkt) >= 0) {
      if (ctx->streams[pkt->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
        ++audioPackets;
        bytes += u64(pkt->size);
        benchmark::DoNotOptimize(pkt->data);
      }
      // Video packets come through this loop too and need releasing like the audio ones.
      av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&ctx);
    // With a caller-supplied pb, avformat_close_input leaves the I/O context to the caller. The
    // buffer is freed through io because it may no longer be the one allocated above.
    av_freep(&io->buffer);
    avio_context_free(&io);
    if (audioPackets != kFrames) state.SkipWithError("demuxer gave another number of audio packets");
  }
  state.SetItemsProcessed(i64(state.iterations()) * kFrames);
  state.counters["audio_bytes_per_frame"] = double(bytes) / double(state.iterations() * kFrames);
}

void BM_InsertAudioAndTimeCode(benchmark::State& state) {
  // The inserts write into the frames, so they get a copy of the first 100 and the shared clip
  // stays as encoded.
  std::vector<u8> frames(Frames().begin(), Frames().begin() + size_t(100) * kFrameSize);
  std::vector<u8> audio(1920 * 2 * 2);
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = u8(i * 7);
  CDigitalVideoFrame dv;
  // Runs on across passes, so a frame gets a different time code each time it is rewritten.
  i32 tc = 0;
  for (auto _ : state) {
    for (u32 i = 0; i < 100; ++i) {
      u8* f = frames.data() + size_t(i) * kFrameSize;
      if (!dv.InsertAudio(f, kFrameSize, audio.data(), u32(audio.size()), 1920, 2, 16, 48000, 0, false) ||
          !dv.InsertTimeCode(f, kFrameSize, CTimeCode(CTimeCode::eFormat25, tc++)))
        state.SkipWithError("insert failed");
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(i64(state.iterations()) * 100);
}


}  // namespace

BENCHMARK(BM_ExtractAudio)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibavformatDvDemuxer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertAudioAndTimeCode)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Encodes now, so that no benchmark's time includes it.
  Frames();
  benchratio::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.m_Rates["BM_ExtractAudio"], ref = reporter.m_Rates["BM_LibavformatDvDemuxer"];
  const double insert = reporter.m_Rates["BM_InsertAudioAndTimeCode"];
  if (ours > 0 && ref > 0)
    std::printf("ExtractAudio %.0f frames/s, libavformat DV demuxer %.0f frames/s, ratio %.2f\n", ours, ref, ours / ref);
  // Turns a rate into a time: 50000 frames a second print as 20.00 us.
  if (insert > 0) std::printf("InsertAudio + InsertTimeCode %.2f us per frame\n", 1e6 / insert);
  benchmark::Shutdown();
  return 0;
}
