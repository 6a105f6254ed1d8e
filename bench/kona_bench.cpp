// KONA playout on the simulated card kit.
//
// First, the per-frame round of the playout worker (callback, card-frame
// line copy, AutoCirculate transfer) for a 1080i50 8-bit 4:2:2 frame, timed
// round by round against one memcpy of the same 1080 frame in the same run:
// median and p99 of both and their ratio.
//
// Second, N simulated 1080i50 outputs (two frame stores a board) on the
// kit's real-time field clock, each fed by a test callback from frames
// prebuilt in memory, for KONA_BENCH_SECONDS (default 60): dropped frames per
// N, and the largest N without one.
//
//   kona_bench [maxOutputs]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "capture/kona/kona.h"
#include "core/async/async.h"
#include "core/core/core.h"
#include "core/mac/mac.h"
#include "kona_outputs.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr u32 kWidth = 1920, kLines = 1080, kFrameBytes = kWidth * 2 * kLines;
constexpr u32 kSamples = 1920, kChannels = 8;

struct Frames {
  std::vector<std::vector<u8>> pictures;
  std::vector<i32> audio;
  Frames() : pictures(4, std::vector<u8>(kFrameBytes)), audio(kSamples * kChannels) {
    for (u32 n = 0; n < pictures.size(); ++n)
      for (u32 i = 0; i < kFrameBytes; ++i) pictures[n][i] = u8(i * 7 + n);
    for (u32 i = 0; i < audio.size(); ++i) audio[i] = i32(i << 8);
  }
};
Frames& Prebuilt() {
  static Frames f;
  return f;
}

std::atomic<u32> gServed[16];

void* Source(void*, u32* bytes, u32 refcon, void** audio, u32* audioBytes, SMPTERec* tc, u8* mode, _AJA_CNTRL_MD_*) {
  const u32 n = gServed[refcon]++;
  *bytes = kFrameBytes;
  *audio = Prebuilt().audio.data();
  *audioBytes = kSamples * kChannels * 4;
  *tc = SMPTE_MAKE(10, 0, (n / 25) % 60, n % 25);
  *mode = 0;
  return Prebuilt().pictures[n % 4].data();
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

void Round() {
  KONA_SIM_CONFIGURE(BenchKit(1));
  CNTV2Card card(0, false, BOARDTYPE_KONA, nullptr);
  card.SetVideoFormat(1, true);
  _AJA_CNTRL_BOARD_ rec{};
  rec.card = &card;
  rec.videoFormat = 1;
  rec.frameBufferFormat = 1;
  rec.channel = 1;
  std::vector<u8> frame(GetVideoWriteSize(1, 1, false, false)), audio(61440 + 200), copy(kFrameBytes);
  AUTOCIRCULATE_TRANSFER_STRUCT t{};
  AUTOCIRCULATE_TRANSFER_STATUS_STRUCT s{};
  t.channelSpec = NTV2CROSSPOINT_CHANNEL1;
  t.videoBuffer = reinterpret_cast<u32*>(frame.data());
  t.videoBufferSize = u32(frame.size());
  t.audioBuffer = reinterpret_cast<u32*>(audio.data());
  t.audioNumChannels = kChannels;
  constexpr int kRounds = 600;
  std::vector<double> round, reference;
  for (int i = 0; i < kRounds + 20; ++i) {
    if (i % 3 == 0) card.InitAutoCirculate(NTV2CROSSPOINT_CHANNEL1, 0, 3, true, true);
    const auto a = Clock::now();
    u32 bytes = 0, audioBytes = 0;
    void* a2 = nullptr;
    SMPTERec tc = 0;
    u8 mode = 0;
    void* picture = Source(nullptr, &bytes, 15, &a2, &audioBytes, &tc, &mode, &rec.md);
    AJA_CNTRL_COPY_LINES(&rec, 0, static_cast<const u8*>(picture), frame.data(), mode, nullptr, nullptr, nullptr, &rec.md);
    std::memcpy(audio.data(), a2, audioBytes);
    t.audioBufferSize = audioBytes;
    card.TransferWithAutoCirculate(&t, &s);
    const auto b = Clock::now();
    std::memcpy(copy.data(), Prebuilt().pictures[i % 4].data(), kFrameBytes);
    const auto c = Clock::now();
    if (i >= 20) {
      round.push_back(std::chrono::duration<double, std::micro>(b - a).count());
      reference.push_back(std::chrono::duration<double, std::micro>(c - b).count());
    }
  }
  const double rm = Percentile(round, 0.5), r99 = Percentile(round, 0.99);
  const double mm = Percentile(reference, 0.5), m99 = Percentile(reference, 0.99);
  std::printf("round (callback, line copy, transfer): median %.0f us, p99 %.0f us\n", rm, r99);
  std::printf("memcpy of one 1080 frame:              median %.0f us, p99 %.0f us\n", mm, m99);
  std::printf("ratio: median %.2fx, p99 %.2fx\n", rm / mm, r99 / m99);
}

// N outputs on the real-time clock; the dropped frames over the run.
u64 Outputs(u32 n, u32 seconds) {
  std::vector<_AJA_CNTRL_CHANNEL_*> channels = OpenKonaOutputs(n, Source, gServed);
  const auto end = Clock::now() + std::chrono::seconds(seconds + 2);
  while (Clock::now() < end) {
    _ZK_ASYNC_TASKS(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  u64 dropped = 0, shown = 0;
  for (u32 i = 0; i < n; ++i) {
    const auto r = KONA_SIM_OUTPUT_RECORDS(i / 2, i % 2 + 1);
    // The first two seconds are the set-up (two half-second pauses).
    for (const auto& x : r)
      if (x.vertical >= r.front().vertical + 50) {
        dropped += x.dropped;
        ++shown;
      }
  }
  for (auto& ch : channels) AJA_CNTRL_CLOSE_KONA_CHANNEL(&ch);
  std::printf("%u outputs: %llu frames shown, %llu dropped\n", n, (unsigned long long)shown,
              (unsigned long long)dropped);
  return dropped;
}

}  // namespace

int main(int argc, char** argv) {
  const u32 maxOutputs = argc > 1 ? u32(std::atoi(argv[1])) : 8;
  const char* s = std::getenv("KONA_BENCH_SECONDS");
  const u32 seconds = s ? u32(std::atoi(s)) : 60;
  if (!_ZK_CORE_MAKE()) return 1;
  _ZK_ASYNC_INIT();
  _Mac_MAKE_STATE();
  ap.running = 1;
  Round();
  u32 best = 0;
  for (u32 n = 1; n <= maxOutputs && n <= 16; n *= 2)
    if (!Outputs(n, seconds)) best = n;
  std::printf("largest N without a dropped frame: %u (of at most %u)\n", best, maxOutputs);
  return 0;
}
