// The audio mapper's input decoding with random flags, bits, paddings,
// counts, sizes and output tracks. The input's tail is the audio data, in a
// heap block of exactly its size, so ASan sees any read past the data; the
// tracks' own arrays catch writes past a track. Two frames run so that
// carries, history and the channel-status position are used.
#include <cstring>
#include <memory>
#include <vector>

#include "routing/audiomap/audiomap.h"

namespace {

struct Reader {
  const u8* p;
  size_t n;
  u8 Byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  u32 Short() { return u32(Byte()) | u32(Byte()) << 8; }
};

const u32 kRates[] = {48000, 44100, 32000, 96000, 1, 0, 8000};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  if (size > (1u << 16)) return 0;
  Reader in{data, size};
  CAudioMapper m;
  m.m_Metering = in.Byte() & 1;

  const u32 tracks = 1 + in.Byte() % 3;
  for (u32 i = 0; i < tracks; ++i) {
    const u32 flags = in.Short() & 0x1FF;
    const u32 channels = in.Byte() % 18;
    const u32 bits = in.Byte() % 48;
    const u32 front = in.Byte() % 40, back = in.Byte() % 40;
    const u32 rate = kRates[in.Byte() % (sizeof kRates / sizeof kRates[0])];
    const CDataArray frameHeader(in.Byte() % 6, 0x11), trackHeader(in.Byte() % 6, 0x22);
    m.CreateOutputTrack(channels, bits, rate, front, back, flags, frameHeader, trackHeader);
  }
  for (u32 i = in.Byte() % 4; i > 0; --i) m.MapChannel(in.Byte() % 18, in.Byte() % 18);

  const u32 flags = in.Short() & 0xBF;
  const u32 channels = in.Byte() % 12;
  const u32 bits = in.Byte() % 48;
  const u32 front = in.Byte() % 40, back = in.Byte() % 40;
  const u32 rate = kRates[in.Byte() % (sizeof kRates / sizeof kRates[0])];
  u32 samples = in.Short() % 2200;
  const bool fit = samples & 1;
  const u32 first = in.Byte() % 18;
  const u32 header = in.Byte() % 6;

  // The rest is the data, in a block of its own size. Mostly the count is
  // what the data holds, so that decoding runs; else it is the input's.
  const u32 n = u32(in.n);
  const u32 frameBytes = (flags & CAudioMapper::eD10) ? 32 : channels * ((front + bits + back + 7) / 8);
  if (fit && frameBytes) samples = n > header ? (n - header) / frameBytes : 0;
  std::unique_ptr<u8[]> audio(new u8[n ? n : 1]);
  if (n) std::memcpy(audio.get(), in.p, n);

  for (int frame = 0; frame < 2; ++frame) {
    m.StartFrame();
    m.AddInputTrack(audio.get(), n, samples, first, channels, bits, rate, front, back, flags, header);
    for (size_t t = 0; t < m.m_Tracks.size(); ++t) {
      const CAudioMapper::CTrackInfo& track = m.m_Tracks[t];
      if (track.m_Flags & CAudioMapper::eDv) continue;
      const u32 bytes = u32(track.m_Data.GetSize());
      std::unique_ptr<u8[]> out(new u8[bytes ? bytes : 1]);
      if (!m.GetOutputTrack(int(t), out.get(), bytes)) __builtin_trap();
      if (bytes && m.GetOutputTrack(int(t), out.get(), bytes - 1)) __builtin_trap();
    }
    for (u32 c = 0; c < 17; ++c) m.GetAverage(c);
  }
  return 0;
}
