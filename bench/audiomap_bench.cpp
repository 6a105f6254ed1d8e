// One PAL frame of audio (1920 stereo 16-bit little-endian samples) through
// the audio mapper as card threads run it every frame: (a) to one 16-bit
// little-endian track with metering on, (b) to one 8-channel 24-bit D10 AES3
// track. The reference in the same run: libswresample converting the same
// samples from s16 to s32 interleaved. Prints frames per second and the
// ratios ours / libswresample.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include "routing/audiomap/audiomap.h"
#include "ratio_reporter.h"

namespace {

constexpr u32 kSamples = 1920;

const std::vector<u8>& Input() {
  static const std::vector<u8> input = [] {
    std::vector<u8> b(kSamples * 4);
    for (u32 i = 0; i < kSamples * 2; ++i) {
      const u16 v = u16(i * 2654435761u >> 16);
      b[i * 2] = u8(v);
      b[i * 2 + 1] = u8(v >> 8);
    }
    return b;
  }();
  return input;
}

void BM_LibswresampleS16ToS32(benchmark::State& state) {
  SwrContext* swr = nullptr;
  AVChannelLayout stereo;
  av_channel_layout_default(&stereo, 2);
  swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_S32, 48000, &stereo, AV_SAMPLE_FMT_S16, 48000, 0, nullptr);
  if (swr_init(swr) < 0) state.SkipWithError("swr_init failed");
  std::vector<u8> out(kSamples * 8);
  for (auto _ : state) {
    u8* o[1] = {out.data()};
    const u8* i[1] = {Input().data()};
    benchmark::DoNotOptimize(swr_convert(swr, o, int(kSamples), i, int(kSamples)));
    benchmark::ClobberMemory();
  }
  swr_free(&swr);
  state.SetItemsProcessed(i64(state.iterations()));
}

void Map(benchmark::State& state, CAudioMapper& m) {
  const std::vector<u8>& in = Input();
  for (auto _ : state) {
    m.StartFrame();
    if (!m.AddInputTrack(in.data(), u32(in.size()), kSamples, 0, 2, 16, 48000, 0, 0, CAudioMapper::eLsbFirst, 0))
      state.SkipWithError("AddInputTrack failed");
    benchmark::DoNotOptimize(m.m_Tracks[0].m_Data.GetData());
    benchmark::DoNotOptimize(m.GetAverage(0));
  }
  state.SetItemsProcessed(i64(state.iterations()));
}

void BM_MapToPcm16Metered(benchmark::State& state) {
  CAudioMapper m;
  m.m_Metering = true;
  m.CreateOutputTrack(2, 16, 48000, 0, 0, CAudioMapper::eLsbFirst, CDataArray(), CDataArray());
  Map(state, m);
}

void BM_MapToD10Aes3(benchmark::State& state) {
  CAudioMapper m;
  const u32 flags = CAudioMapper::eAes3 | CAudioMapper::eD10 | CAudioMapper::eLsbFirst;
  m.CreateOutputTrack(8, 24, 48000, 4, 4, flags, CDataArray(4, 0), CDataArray());
  Map(state, m);
}


}  // namespace

BENCHMARK(BM_LibswresampleS16ToS32);
BENCHMARK(BM_MapToPcm16Metered);
BENCHMARK(BM_MapToD10Aes3);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchratio::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ref = reporter.m_Rates["BM_LibswresampleS16ToS32"];
  if (ref > 0) {
    std::printf("libswresample s16 -> s32: %.0f frames/s\n", ref);
    std::printf("(a) 16-bit LE track, metering on: %.0f frames/s, ratio %.2f\n",
                reporter.m_Rates["BM_MapToPcm16Metered"], reporter.m_Rates["BM_MapToPcm16Metered"] / ref);
    std::printf("(b) 8-channel 24-bit D10 AES3 track: %.0f frames/s, ratio %.2f\n", reporter.m_Rates["BM_MapToD10Aes3"],
                reporter.m_Rates["BM_MapToD10Aes3"] / ref);
  }
  benchmark::Shutdown();
  return 0;
}
