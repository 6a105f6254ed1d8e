// DIF tables, the audio shuffling and the 12-bit non-linear conversion.
#include "routing/dvframe/dvlayout.h"

#include <vector>

namespace dvlayout {

namespace {

const SSignal kSignals[] = {
    {0x00, 1, false, nullptr}, {0x04, 2, true, "4:2:2"}, {0x14, 4, true, "1080i"},
    {0x15, 4, true, "1035i"},  {0x18, 4, true, "720p"},
};

// One table per system and sample width, built once.
struct SOffsetTables {
  std::vector<u32> m_Tables[2][2];
  SOffsetTables() {
    for (u32 system = 0; system < 2; ++system) {
      const u32 h = SequencesPerChannel(system) / 2;
      for (u32 twelve = 0; twelve < 2; ++twelve) {
        const u32 b = twelve ? 3 : 2;
        std::vector<u32>& t = m_Tables[system][twelve];
        t.resize(kMaxSamples);
        for (u32 n = 0; n < kMaxSamples; ++n) {
          const u32 sequence = ((n / 3) + 2 * (n % 3)) % h;
          const u32 block = 3 * (n % 3) + (n % (9 * h)) / (3 * h);
          const u32 byte = 8 + b * (n / (9 * h));
          t[n] = byte + b > kBlockSize ? kOutsideBlock : BlockPosition(sequence, AudioBlock(block)) + byte;
        }
      }
    }
  }
};

}  // namespace

const SSignal* FindSignal(u32 type) {
  for (const SSignal& s : kSignals)
    if (s.m_Type == type) return &s;
  return nullptr;
}

const char* SignalText(u32 type, u32 system, u32 application) {
  const SSignal* s = FindSignal(type);
  if (!s) return "Unknown";
  if (s->m_Text) return s->m_Text;
  return application == 0 && system == 1 ? "4:2:0" : "4:1:1";
}

const char* ApplicationText(u32 apt) { return apt == 0 ? "DV (IEC)" : apt == 1 ? "DVCPRO (SMPTE)" : "Unknown"; }

SLimits SampleLimits(u32 system, u32 frequencyCode) {
  static const SLimits kLimits[2][3] = {
      {{1580, 1620}, {1452, 1489}, {1053, 1080}},
      {{1896, 1944}, {1742, 1786}, {1264, 1296}},
  };
  if (system > 1 || frequencyCode > 2) return {0, 0};
  return kLimits[system][frequencyCode];
}

const u32* SampleOffsets(u32 system, bool twelveBit) {
  static const SOffsetTables tables;
  return tables.m_Tables[system == 1 ? 1 : 0][twelveBit ? 1 : 0].data();
}

// c is one more than the highest set bit among bits 0-6 of the magnitude's
// high byte; each such segment halves the resolution.
u16 To12Bit(i16 sample) {
  const int x = sample;
  const int top = ((x >= 0 ? x : ~x) >> 8) & 0x7F;
  int c = 0;
  for (int bit = 6; bit >= 0; --bit)
    if (top & (1 << bit)) {
      c = bit + 1;
      break;
    }
  int y;
  if (c <= 1)
    y = x;
  else if (x >= 0)
    y = (x >> (c - 1)) + 256 * (c - 1);
  else
    y = ((x + 1) >> (c - 1)) - 256 * (c - 1) - 1;
  // The loudest negative samples would land on 0x800, the code for a missing
  // sample that decoders conceal, or one below it, which wraps to the loudest
  // positive code; they take the lowest real code.
  if (y < -2047) y = -2047;
  return u16(y & 0xFFF);
}

i16 From12Bit(u16 code) {
  const int y = code & 0xFFF;
  const int signedY = y >= 0x800 ? y - 0x1000 : y;
  const int s = (y >> 8) & 0xF;
  if (s <= 1 || s >= 14) return i16(signedY);
  if (s <= 7) return i16((y - 256 * (s - 1)) * (1 << (s - 1)));
  const int t = 14 - s;
  return i16((signedY + 256 * t + 1) * (1 << t) - 1);
}

}  // namespace dvlayout
