// The DV frame parser and audio extraction over truncated and bit-flipped
// frames. The input picks a frame shape (system, application, signal type,
// audio codes, AF size) and a length around 12000 or a frame size; a frame
// with every identifier in place is built to exactly that length, the rest of
// the input flips bits in it. The buffer is its own heap block, so ASan sees
// any read or write past it. A last mode takes the input itself as the frame.
#include <cstring>
#include <memory>
#include <vector>

#include "routing/dvframe/dvframe.h"

namespace {

constexpr u32 kSizes[] = {12000, 120000, 144000, 240000, 288000, 480000, 576000};
constexpr u8 kSignals[] = {0x00, 0x04, 0x14, 0x15, 0x18, 0x01, 0x1F};

struct Reader {
  const u8* p;
  size_t n;
  u8 Byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  u32 Word() { return u32(Byte()) | u32(Byte()) << 8 | u32(Byte()) << 16; }
};

void Put(std::vector<u8>& f, u32 pos, std::initializer_list<u8> bytes) {
  for (u8 b : bytes) {
    if (pos < f.size()) f[pos] = b;
    ++pos;
  }
}

// Identifiers of every block of every whole or partial sequence, the header
// and the packs the parser reads.
void Build(std::vector<u8>& f, Reader& in) {
  const u8 shape = in.Byte();
  const u32 system = shape & 1;
  const u8 apt = (shape >> 1) & 3;  // 2 and 3 are unknown applications
  const u8 signal = kSignals[(shape >> 3) % sizeof kSignals];
  const u8 audio = in.Byte();  // AF size and codes
  const u8 codes = in.Byte();
  const u32 sequences = system ? 12 : 10;
  std::memset(f.data(), 0xFF, f.size());
  for (u32 seq = 0; seq * 12000 < f.size(); ++seq) {
    const u32 channel = seq / sequences, s = seq % sequences;
    const u8 id1 = u8((s << 4) | ((channel & 1) ? 0x08 : 0) | ((channel & 2) ? 0 : 0x04) | 0x07);
    for (u32 b = 0; b < 150; ++b) {
      u8 section = 4;  // video
      u8 number = 0;
      if (b == 0) section = 0;
      else if (b < 3) section = 1, number = u8(b - 1);
      else if (b < 6) section = 2, number = u8(b - 3);
      else if ((b - 6) % 16 == 0) section = 3, number = u8((b - 6) / 16);
      Put(f, (seq * 150 + b) * 80, {u8(section << 5 | 0x1F), id1, number});
    }
    const u32 h = seq * 12000;
    Put(f, h + 3, {u8(system << 7 | 0x3F), u8(0xF8 | apt), u8(0x78 | apt), u8(0x78 | apt), u8(0x78 | apt)});
    for (u32 sync = 0; sync < 12; ++sync)
      Put(f, h + (1 + sync / 6) * 80 + 3 + 8 * (sync % 6) + 3, {u8(sync & 1 ? 0x14 : 0x13), audio, 0x12, 0x34, codes});
    Put(f, h + 3 * 80 + 3, {0x60, 0xFF, 0xFF, u8(0xC0 | system << 5 | signal), codes});
    Put(f, h + 3 * 80 + 8, {0x61, 0x3F, u8(codes & 7), 0xFC, 0xFF});
    const u32 as = h + (6 + 16 * (s & 1 ? 0 : 3)) * 80 + 3;
    Put(f, as, {0x50, audio, u8(codes & 0x7F), u8(0xC0 | system << 5 | (codes >> 4)), u8(0xC0 | (codes & 0x3F))});
    Put(f, as + 80 * 16, {0x51, 0x3C, 0xCF, 0xFF, 0xFF});
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  if (size > (1u << 20)) return 0;
  Reader in{data, size};
  const u8 mode = in.Byte();
  std::unique_ptr<u8[]> raw;
  std::vector<u8> frame;
  if (mode >= 0xF0) {
    frame.assign(in.p, in.p + in.n);
  } else {
    const u32 base = kSizes[mode % (sizeof kSizes / sizeof kSizes[0])];
    const int delta = int(in.Byte() % 41) - 20;
    frame.resize(size_t(int(base) + delta));
    Build(frame, in);
    while (in.n >= 4) {
      const u32 pos = in.Word();
      const u8 flip = in.Byte();
      if (!frame.empty()) frame[pos % frame.size()] ^= flip;
    }
  }
  const u32 n = u32(frame.size());
  // An exact heap block: nothing past n belongs to the frame.
  raw.reset(new u8[n ? n : 1]);
  if (n) std::memcpy(raw.get(), frame.data(), n);

  CDigitalVideoFrame dv;
  CDigitalVideoFrame::CBasicInfo basic;
  CDigitalVideoFrame::CVideoInfo video;
  CDigitalVideoFrame::CAudioInfo audio;
  dv.GetInfo(raw.get(), n, &basic, &video, &audio, nullptr);

  CDataArray out;
  u32 samples, channels, bits, rate, padding;
  CDigitalVideoFrame extract;
  if (extract.ExtractAudio(raw.get(), n, out, samples, channels, bits, rate, padding) &&
      u64(out.GetSize()) != u64(samples) * channels * 2)
    __builtin_trap();
  // Again from the cache, on a shorter buffer of the same frame.
  extract.ExtractAudio(raw.get(), n / 2, out, samples, channels, bits, rate, padding);

  // A first frame without audio, then this one: the audio record is filled
  // from the later frame.
  if (n > 5) {
    std::unique_ptr<u8[]> silent(new u8[n]);
    std::memcpy(silent.get(), raw.get(), n);
    silent[5] |= 0x80;
    CDigitalVideoFrame late;
    late.ExtractAudio(silent.get(), n, out, samples, channels, bits, rate, padding);
    late.ExtractAudio(raw.get(), n, out, samples, channels, bits, rate, padding);
  }

  // The writers on the same buffer stay inside it as well.
  std::vector<u8> pcm(1944 * 8 * 2, 0x5A);
  dv.InsertAudio(raw.get(), n, pcm.data(), u32(pcm.size()), audio.m_SamplesPerFrame, 2 + (mode & 3), 16,
                 audio.m_SampleRate ? audio.m_SampleRate : 48000, 0, mode & 4);
  dv.InsertTimeCode(raw.get(), n, CTimeCode(basic.m_System == 1 ? CTimeCode::eFormat25 : CTimeCode::eFormat2997, 1234));
  return 0;
}
