// The audio mapper's input decoding: containers and bit layouts, AES3 channel
// status, resampling, the NTSC sample sequences, meters, and encoding into the
// output tracks.
#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "core/classes/crc.h"
#include "routing/audiomap/audiomap.h"

namespace {

// Channel-status byte 2 word-length codes (byte 2 AND 0x3C), index = bits - 16.
const u8 kWordLength[9] = {0x08, 0x30, 0x10, 0x20, 0x28, 0x34, 0x14, 0x24, 0x2C};

// Samples per channel at positions 1..5 of the five-frame sequence.
const u32 kNtsc2997[5] = {1602, 1601, 1602, 1601, 1602};
const u32 kNtsc5994[5] = {801, 801, 800, 801, 801};
const u32 kNtscDv[5] = {1600, 1602, 1602, 1602, 1602};

u32 Mask(u32 width) { return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1; }

// `width` bits from bit `front` of a container. MSB-first streams start at
// bit 7 of byte 0 and carry the value's most significant bit first;
// LSB-first streams start at bit 0 and carry the least significant first.
u32 ReadBits(const u8* c, u32 front, u32 width, bool lsbFirst) {
  u32 v = 0;
  if ((front & 7) == 0 && (width & 7) == 0) {
    const u8* p = c + front / 8;
    const u32 n = width / 8;
    if (lsbFirst)
      for (u32 i = n; i-- > 0;) v = (v << 8) | p[i];
    else
      for (u32 i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
  }
  for (u32 i = 0; i < width; ++i) {
    const u32 pos = front + i;
    const u32 bit = lsbFirst ? (c[pos / 8] >> (pos % 8)) & 1 : (c[pos / 8] >> (7 - pos % 8)) & 1;
    if (lsbFirst)
      v |= bit << i;
    else
      v = (v << 1) | bit;
  }
  return v;
}

// Places `width` bits of v at bit `front`, keeping the container's other bits.
void WriteBits(u8* c, u32 front, u32 width, bool lsbFirst, u32 v) {
  if ((front & 7) == 0 && (width & 7) == 0) {
    u8* p = c + front / 8;
    const u32 n = width / 8;
    for (u32 i = 0; i < n; ++i) p[lsbFirst ? i : n - 1 - i] = u8(v >> (8 * i));
    return;
  }
  for (u32 i = 0; i < width; ++i) {
    const u32 pos = front + i;
    const u32 bit = lsbFirst ? (v >> i) & 1 : (v >> (width - 1 - i)) & 1;
    const u8 m = lsbFirst ? u8(1u << (pos % 8)) : u8(0x80u >> (pos % 8));
    if (bit)
      c[pos / 8] |= m;
    else
      c[pos / 8] &= u8(~m);
  }
}

// Input rule: 8-bit groups cut from the least significant end, in reverse
// order (12 bits: 0xABC becomes 0xBCA).
u32 SwapIn(u32 v, u32 width) {
  u32 r = 0;
  for (u32 done = 0; done < width; done += 8) {
    const u32 n = std::min(8u, width - done);
    r = (r << n) | ((v >> done) & Mask(n));
  }
  return r;
}
// Output rule, the inverse: the shorter group first (12 bits: 0xABC becomes
// 0xCAB).
u32 SwapOut(u32 v, u32 width) {
  u32 r = 0;
  u32 shift = 0;
  for (u32 left = width; left > 0;) {
    const u32 n = std::min(8u, left);
    left -= n;
    r |= ((v >> left) & Mask(n)) << shift;
    shift += n;
  }
  return r;
}

i32 SignExtend(u32 v, u32 width) {
  if (width >= 32) return i32(v);
  const u32 m = 1u << (width - 1);
  return i32((v & Mask(width)) ^ m) - i32(m);
}

// Containers of up to 8 bytes are handled as one integer: LSB-first streams
// as a little-endian one (stream bit i is bit i), MSB-first ones as a
// big-endian one (stream bit i is bit 8 x size - 1 - i).
template <u32 Size, bool Lsb>
inline u64 LoadWord(const u8* c) {
  u64 w = 0;
  std::memcpy(&w, c, Size);
  if constexpr (!Lsb) w = __builtin_bswap64(w) >> (64 - 8 * Size);
  return w;
}
template <u32 Size, bool Lsb>
inline void StoreWord(u8* c, u64 w) {
  if constexpr (!Lsb) w = __builtin_bswap64(w << (64 - 8 * Size));
  std::memcpy(c, &w, Size);
}
// Where a sample of `width` bits after `front` bits starts in such an integer.
u32 WordShift(u32 size, u32 front, u32 width, bool lsbFirst) { return lsbFirst ? front : 8 * size - front - width; }

struct SDecode {
  u32 front, width, shift;
  bool lsb, swap, flipTop;
};
template <u32 Size, bool Lsb>
void DecodeRun(const u8* c, u64 stride, u32 n, const SDecode& d, i32* out) {
  const u64 mask = Mask(d.width);
  if (!d.swap && !d.flipTop) {
    // The plain case without per-sample choices.
    const u32 up = 32 - d.width;
    for (u32 s = 0; s < n; ++s, c += stride) out[s] = i32(u32(LoadWord<Size, Lsb>(c) >> d.shift) << up) >> up;
    return;
  }
  for (u32 s = 0; s < n; ++s, c += stride) {
    u32 v = u32((LoadWord<Size, Lsb>(c) >> d.shift) & mask);
    if (d.swap) v = SwapIn(v, d.width);
    if (d.flipTop) v ^= 1u << (d.width - 1);
    out[s] = SignExtend(v, d.width);
  }
}
void DecodeBits(const u8* c, u64 stride, u32 n, const SDecode& d, i32* out) {
  for (u32 s = 0; s < n; ++s, c += stride) {
    u32 v = ReadBits(c, d.front, d.width, d.lsb);
    if (d.swap) v = SwapIn(v, d.width);
    if (d.flipTop) v ^= 1u << (d.width - 1);
    out[s] = SignExtend(v, d.width);
  }
}
using DecodeFn = void (*)(const u8*, u64, u32, const SDecode&, i32*);
const DecodeFn kDecode[2][8] = {
    {DecodeRun<1, false>, DecodeRun<2, false>, DecodeRun<3, false>, DecodeRun<4, false>, DecodeRun<5, false>,
     DecodeRun<6, false>, DecodeRun<7, false>, DecodeRun<8, false>},
    {DecodeRun<1, true>, DecodeRun<2, true>, DecodeRun<3, true>, DecodeRun<4, true>, DecodeRun<5, true>,
     DecodeRun<6, true>, DecodeRun<7, true>, DecodeRun<8, true>},
};

struct SEncode {
  u32 front, bits, shift;
  int valueShift;  // output bits - input width
  bool lsb, swap, offsetBinary;
};
inline u32 EncodeValue(i32 v, const SEncode& e) {
  u32 out = e.valueShift >= 0 ? u32(v) << e.valueShift : u32(v >> -e.valueShift);
  out &= Mask(e.bits);
  if (e.offsetBinary) out = (out ^ (1u << (e.bits - 1))) & Mask(e.bits);
  if (e.swap) out = SwapOut(out, e.bits);
  return out;
}
// The sample's bits replace the container's, every other bit is kept.
template <u32 Size, bool Lsb>
void EncodeRun(u8* c, u64 stride, u32 n, const i32* values, const SEncode& e) {
  const u64 mask = u64(Mask(e.bits)) << e.shift;
  if (!e.swap && !e.offsetBinary && e.valueShift >= 0) {
    const u32 valueMask = Mask(e.bits);
    if (e.bits == 8 * Size && e.shift == 0) {
      // The sample fills its container: nothing of the old bytes is kept.
      for (u32 s = 0; s < n; ++s, c += stride) StoreWord<Size, Lsb>(c, (u32(values[s]) << e.valueShift) & valueMask);
      return;
    }
    for (u32 s = 0; s < n; ++s, c += stride) {
      const u64 out = (u32(values[s]) << e.valueShift) & valueMask;
      StoreWord<Size, Lsb>(c, (LoadWord<Size, Lsb>(c) & ~mask) | (out << e.shift));
    }
    return;
  }
  for (u32 s = 0; s < n; ++s, c += stride) {
    const u64 w = (LoadWord<Size, Lsb>(c) & ~mask) | (u64(EncodeValue(values[s], e)) << e.shift);
    StoreWord<Size, Lsb>(c, w);
  }
}
void EncodeBits(u8* c, u64 stride, u32 n, const i32* values, const SEncode& e) {
  for (u32 s = 0; s < n; ++s, c += stride) WriteBits(c, e.front, e.bits, e.lsb, EncodeValue(values[s], e));
}
using EncodeFn = void (*)(u8*, u64, u32, const i32*, const SEncode&);
const EncodeFn kEncode[2][8] = {
    {EncodeRun<1, false>, EncodeRun<2, false>, EncodeRun<3, false>, EncodeRun<4, false>, EncodeRun<5, false>,
     EncodeRun<6, false>, EncodeRun<7, false>, EncodeRun<8, false>},
    {EncodeRun<1, true>, EncodeRun<2, true>, EncodeRun<3, true>, EncodeRun<4, true>, EncodeRun<5, true>,
     EncodeRun<6, true>, EncodeRun<7, true>, EncodeRun<8, true>},
};

std::string Hex(const u8* b, u32 n) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s;
  for (u32 i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += kDigits[b[i] >> 4];
    s += kDigits[b[i] & 15];
  }
  return s;
}

// CRC-8/AES (reflected), the form AES3 receivers check; and the
// most-significant-bit-first form that older senders write.
u8 StatusCrc(const u8* block, bool reflected) { return u8(CCrc(8, 0x1D, 0xFF, reflected, 0).UpdateCrc(block, 23)); }

}  // namespace

// The call's buffer after the checks.
struct CAudioMapper::SInput {
  const u8* data;   // first sample frame
  const u8* header; // element header (elementHeaderSize bytes before data)
  u32 headerSize;
  u32 samples;
  u32 firstInput;
  u32 sampleSize;   // bytes per container
  u32 frameBytes;   // bytes per sample frame
  u32 sampleRate;
  u32 flags;
  u32 bits;         // may shrink by the channel status, for this and later channels
  u32 paddingFront;
};

bool CAudioMapper::ReadChannelStatus(const SInput& in, u32 n, u32& bits, u32& paddingFront, u32 sampleRate) {
  const u8* base = in.data + n * 4;
  i64 start = -1;
  for (u32 s = 0; s < 192 && s < in.samples; ++s)
    if (base[u64(s) * in.frameBytes] & 0x08) {
      start = s;
      break;
    }
  if (start < 0) {
    if (SpendWarning(eWarnBlockStart))
      Log(eLogWarning, "AddInputTrack: Start of AES-3 Channel Status not found for input channel %u", n + 1);
    return true;
  }
  if (u64(start) + 192 > in.samples) return true;
  u8 block[24] = {};
  for (u32 k = 0; k < 192; ++k)
    if (base[(u64(start) + k) * in.frameBytes + 3] & 0x40) block[k / 8] |= u8(1u << (k % 8));
  if (CLogRouter::m_pLogRouter->IsAnyBodyInterested(eLogDebug, this))
    Log(eLogDebug, "AddInputTrack: AES-3 Channel Status for input channel %u : %s", n + 1, Hex(block, 24).c_str());
  if (!(block[0] & 1)) return true;
  const long frame = long(m_FrameCounter) + 1;
  if (block[23] != 0) {
    const u8 crc = StatusCrc(block, true);
    if (crc != block[23] && SpendWarning(eWarnCrc)) {
      const bool older = StatusCrc(block, false) == block[23];
      Log(eLogWarning,
          "AddInputTrack: AES-3 Channel Status CRC checksum %02Xh for input channel %u, frame %ld not correct%s, "
          "expected %02Xh, data : %s",
          block[23], n + 1, frame, older ? " (using non-reflected algorithm)" : "", crc, Hex(block, 24).c_str());
    }
  }
  const u8 rateBits = block[0] & 0xC0;
  const u32 statusRate = rateBits == 0x80 ? 48000 : rateBits == 0x40 ? 44100 : rateBits == 0xC0 ? 32000 : 0;
  if (statusRate && statusRate != sampleRate && SpendWarning(eWarnRate))
    Log(eLogWarning,
        "AddInputTrack: AES-3 Channel Status sample rate %u for input channel %u, frame %ld is not equal to specified "
        "sample rate %u",
        statusRate, n + 1, frame, sampleRate);
  const u8 b2 = block[2];
  if ((b2 & 1) || (b2 & 6) == 6) return true;
  u32 statusBits = (b2 & 4) ? 24 : 20;
  for (u32 i = 0; i < 9; ++i)
    if (kWordLength[i] == (b2 & 0x3C)) statusBits = 16 + i;
  if (statusBits == bits) return true;
  if (SpendWarning(eWarnBits))
    Log(eLogWarning,
        "AddInputTrack: AES-3 Channel Status sample bits %u for input channel %u, frame %ld is not equal to specified "
        "sample bits %u",
        statusBits, n + 1, frame, bits);
  // The unused low bits move into the front padding; a status that claims
  // more bits than the container's audio field holds changes nothing.
  const i64 front = i64(paddingFront) + bits - statusBits;
  if (front >= 0) {
    paddingFront = u32(front);
    bits = statusBits;
  }
  return true;
}

bool CAudioMapper::AddInputTrack(const u8* data, u32 dataSize, u32 samples, u32 firstInput, u32 channels, u32 bits,
                                 u32 sampleRate, u32 paddingFront, u32 paddingBack, u32 flags,
                                 u32 elementHeaderSize) {
  if (!data) {
    Log(eLogError, "AddInputTrack: Empty data supplied");
    return false;
  }
  if (flags & eDv) {
    u32 xSamples, xChannels, xBits, xRate, xPadding;
    if (!m_DvFrame.ExtractAudio(data, dataSize, m_DvAudio, xSamples, xChannels, xBits, xRate, xPadding)) return false;
    auto differs = [](u32 given, u32 extracted) { return given != 0 && given != extracted; };
    if (differs(samples, xSamples))
      Log(eLogWarning, "AddInputTrack: Extracted number of audio samples %u from DV frame not equal to specified number %u",
          xSamples, samples);
    if (differs(channels, xChannels))
      Log(eLogWarning,
          "AddInputTrack: Extracted number of audio channels %u from DV frame not equal to specified number %u",
          xChannels, channels);
    if (differs(bits, xBits))
      Log(eLogWarning,
          "AddInputTrack: Extracted number of audio sample bits %u from DV frame not equal to specified number %u",
          xBits, bits);
    if (differs(sampleRate, xRate))
      Log(eLogWarning, "AddInputTrack: Extracted audio sample rate %u from DV frame not equal to specified rate %u",
          xRate, sampleRate);
    if (differs(paddingBack, xPadding))
      Log(eLogWarning,
          "AddInputTrack: Extracted number of audio padding back bits %u from DV frame not equal to specified number %u",
          xPadding, paddingBack);
    samples = xSamples;
    channels = xChannels;
    bits = xBits;
    sampleRate = xRate;
    paddingBack = xPadding;
    data = m_DvAudio.GetData();
    dataSize = u32(m_DvAudio.GetSize());
    paddingFront = 0;
    elementHeaderSize = 0;
    if (flags & 0x3F) {
      Log(eLogWarning,
          "AddInputTrack: Flags %Xh for DV may not contain LSB First, Swap Bytes, AES3, D10, Force Channels or "
          "Unsigned",
          flags);
      flags = 0;
    }
    if (!data) {
      if (samples && channels) return false;  // cannot happen: the array holds them
      static const u8 kNothing = 0;
      data = &kNothing;
    }
  }
  if (bits == 0) {
    Log(eLogError, "AddInputTrack: Invalid input sample bits %u", bits);
    return false;
  }
  const u64 sampleSize = (u64(paddingFront) + bits + paddingBack + 7) / 8;
  const bool aes3 = flags & (eAes3 | eD10);
  if (aes3 && sampleSize != 4) {
    Log(eLogError, "AddInputTrack: AES3 audio with sample size of %llu bytes is invalid, should always be %d bytes, %d bits",
        static_cast<unsigned long long>(sampleSize), 4, 32);
    return false;
  }
  u64 frameBytes = u64(channels) * sampleSize;
  if (flags & eD10) {
    if (sampleRate != 48000) {
      Log(eLogError, "AddInputTrack: D10-AES3 audio must have sample rate %d, %u specified", 48000, sampleRate);
      return false;
    }
    if (sampleSize != 4) {
      Log(eLogError, "AddInputTrack: Invalid AES3 input sample size %llu", static_cast<unsigned long long>(sampleSize));
      return false;
    }
    // A D10 sample frame holds 8 sub-frames; more channels would read past it.
    if (channels > 8) {
      Log(eLogError, "AddInputTrack: D10-AES3 audio can not have more than %d channels, %u specified", 8, channels);
      return false;
    }
    frameBytes = 32;
  } else if (aes3 && channels > 2) {
    Log(eLogError, "AddInputTrack: Raw AES3 audio can not have more than %d channels, %u specified", 2, channels);
    return false;
  }
  const u64 required = u64(samples) * frameBytes + elementHeaderSize;
  if (dataSize < required) {
    Log(eLogError, "AddInputTrack: Data contains %u bytes, %llu required", dataSize,
        static_cast<unsigned long long>(required));
    return false;
  }

  SInput in{data + elementHeaderSize, data, elementHeaderSize, samples, firstInput, u32(sampleSize),
            u32(frameBytes), sampleRate, flags, bits, paddingFront};
  // Only input channels 0..15 can be mapped or measured.
  const u32 usable = firstInput >= kChannels ? 0 : std::min(channels, kChannels - firstInput);
  for (u32 n = 0; n < usable; ++n) {
    if ((flags & eD10) && elementHeaderSize == 4 && !(data[3] & (1u << n))) {
      Log(eLogDebug, "AddInputTrack: AES3 valid bit not set for channel %u", n + 1);
      continue;
    }
    if (aes3 && samples >= 192) ReadChannelStatus(in, n, in.bits, in.paddingFront, sampleRate);
    bool decoded = false;
    u32 width = 0;
    u32 output = 0;
    for (CTrackInfo& track : m_Tracks) {
      for (u32 t = 0; t < track.m_Channels && output < kChannels; ++t, ++output) {
        if (m_ChannelMap[output] != firstInput + n) continue;
        if (!Produce(in, n, output, track, t, decoded, width)) return false;
      }
      if (output >= kChannels) break;
    }
  }
  return true;
}

// Output channel `trackChannel` of track from input channel n. The input is
// decoded (and resampled) for the first output it feeds; later outputs take
// the same samples.
bool CAudioMapper::Produce(const SInput& in, u32 n, u32, CTrackInfo& track, u32 t, bool& decoded, u32& width) {
  if (track.m_Bits == 0) {
    Log(eLogError, "AddInputTrack: Invalid output sample bits %u", track.m_Bits);
    return true;
  }
  const u32 channel = in.firstInput + n;
  const u32 outBits = std::min(track.m_Bits, 32u);
  const bool outLsb = track.m_Flags & eLsbFirst, outSwap = track.m_Flags & eSwapBytes;
  const u32 outFront = track.m_PaddingFront + (track.m_Bits > 32 && outLsb != outSwap ? track.m_Bits - 32 : 0);

  if (!decoded) {
    decoded = true;
    width = std::min(in.bits, outBits);
    const bool inLsb = in.flags & eLsbFirst, inSwap = in.flags & eSwapBytes;
    const u32 inFront = in.paddingFront + (in.bits > width && inLsb != inSwap ? in.bits - width : 0);
    m_ResamplingInput.resize(size_t(in.samples) + 1);
    const u8* c = in.data + u64(n) * in.sampleSize;
    const SDecode d{inFront, width, in.sampleSize <= 8 ? WordShift(in.sampleSize, inFront, width, inLsb) : 0, inLsb,
                    inSwap, bool(in.flags & eUnsigned)};
    const DecodeFn decode = in.sampleSize <= 8 ? kDecode[inLsb][in.sampleSize - 1] : DecodeBits;
    decode(c, in.frameBytes, in.samples, d, m_ResamplingInput.data() + 1);
    if (in.samples) {
      m_ResamplingInput[0] = m_FrameCounter < 1 ? m_ResamplingInput[1] : m_History[channel];
      m_History[channel] = m_ResamplingInput[in.samples];
    }
    if (in.sampleRate > 1 && track.m_SampleRate > 1 && in.sampleRate != track.m_SampleRate) {
      const u64 count = u64(track.m_SampleRate) * in.samples / in.sampleRate;
      if (count > INT_MAX) {
        Log(eLogError, "AddInputTrack: Resampled count %llu too large", static_cast<unsigned long long>(count));
        return false;
      }
      const u32 N = u32(count);
      m_DecodedSamples.resize(N);
      for (u32 j = 0; j < N; ++j) {
        const u64 k = u64(j) * in.samples / N, r = u64(j) * in.samples % N;
        const i64 a = m_ResamplingInput[k], b = m_ResamplingInput[k + 1];
        m_DecodedSamples[j] = i32(a + (b - a) * i64(r) / i64(N));
      }
    } else {
      m_DecodedSamples.assign(m_ResamplingInput.begin() + (in.samples ? 1 : 0), m_ResamplingInput.end());
    }
  }
  const u32 N = u32(m_DecodedSamples.size());
  const i32* frame = m_DecodedSamples.data();

  // The NTSC five-frame sequence: the output count is the sequence's entry;
  // samples are carried over, duplicated or dropped to reach it.
  const i64 position = (i64(m_SequenceOffset) + m_FrameCounter + 5000) % 5;
  const u32 sequenceNumber = (track.m_Flags & eNtsc) ? u32(position) + 1 : 0;
  std::vector<i32> carry;
  u32 duplicates = 0, dropped = 0, held = 0, count = N;
  const bool ntsc = (track.m_Flags & eNtsc) && (N == 800 || N == 801 || (N >= 1600 && N <= 1604));
  if (ntsc) {
    carry.swap(m_Carry[channel]);
    const u32* table = (track.m_Flags & eDv) ? kNtscDv : N >= 1600 ? kNtsc2997 : kNtsc5994;
    const u32 expected = table[position];
    const u32 carried = u32(carry.size());
    const i64 d = i64(carried) + N - expected;
    const long frameNo = long(m_FrameCounter) + 1;
    if (d < 0) {
      if (SpendWarning(eWarnDuplicate))
        Log(eLogWarning,
            "AddInputTrack: Duplicating %d of (%u+) %u NTSC audio samples, sequence number %u, frame %ld, input "
            "channel %u",
            int(-d), carried, N, sequenceNumber, frameNo, n + 1);
      if (!carry.empty())
        carry.insert(carry.begin(), size_t(-d), carry.front());
      else
        duplicates = u32(-d);
    } else if (d <= i64(m_MaximumCarry)) {
      held = u32(d);
    } else {
      const u32 drop = u32(d) - m_MaximumCarry;
      if (SpendWarning(eWarnDrop))
        Log(eLogWarning,
            "AddInputTrack: Dropping %u of (%u+) %u NTSC audio samples, sequence number %u, frame %ld, input channel %u",
            drop, carried, N, sequenceNumber, frameNo, n + 1);
      const u32 fromCarry = std::min<u32>(drop, u32(carry.size()));
      carry.erase(carry.begin(), carry.begin() + fromCarry);
      dropped = drop - fromCarry;
      held = m_MaximumCarry;
    }
    if ((!carry.empty() || held) && CLogRouter::m_pLogRouter->IsAnyBodyInterested(eLogDebug, this))
      Log(eLogDebug,
          "AddInputTrack: NTSC carry size is %u, %u samples, adding %u carry samples, sequence number %u, frame %ld, "
          "input channel %u",
          u32(carry.size()), N, held, sequenceNumber, frameNo, n + 1);
    count = expected;
  }

  // Space for the frame: headers, then the largest count of any channel.
  const bool aes3 = track.m_Flags & (eAes3 | eD10);
  const u64 sampleSize = (u64(track.m_PaddingFront) + track.m_Bits + track.m_PaddingBack + 7) / 8;
  const u64 frameBytes = (track.m_Flags & eD10) ? 32 : u64(track.m_Channels) * sampleSize;
  const u32 trackHeader = m_FrameCounter == 0 ? u32(track.m_TrackHeader.GetSize()) : 0;
  const u32 headers = trackHeader + u32(track.m_FrameHeader.GetSize());
  const u32 oldFrames = track.m_FrameSamples;
  track.m_FrameSamples = std::max(track.m_FrameSamples, count);
  const u64 size = headers + u64(track.m_FrameSamples) * frameBytes;
  if (size > INT_MAX) {
    Log(eLogError, "AddInputTrack: Output track size %llu exceeds %d bytes", static_cast<unsigned long long>(size),
        INT_MAX);
    track.m_FrameSamples = oldFrames;
    return false;
  }
  const bool sizeChanged = u64(track.m_Data.GetSize()) != size;
  if (sizeChanged) {
    const bool fresh = track.m_Data.GetSize() == 0;
    track.m_Data.Resize(int(size), -1, 0);
    u8* d = track.m_Data.GetBuffer();
    if (trackHeader) std::memcpy(d, track.m_TrackHeader.GetData(), trackHeader);
    if (track.m_FrameHeader.GetSize())
      std::memcpy(d + trackHeader, track.m_FrameHeader.GetData(), size_t(track.m_FrameHeader.GetSize()));
    if (aes3) {
      // The new sample frames are zero but for each sub-frame's number: one
      // row, copied down (AES3 frames are at most 32 bytes).
      const u32 numbered = std::min(track.m_Channels, 8u);
      u8 row[32] = {};
      for (u32 i = 0; i < numbered && i * 4 < frameBytes; ++i) row[i * 4] = u8(i);
      u8* at = d + headers + size_t(fresh ? 0 : oldFrames) * frameBytes;
      const u32 rows = track.m_FrameSamples - (fresh ? 0 : oldFrames);
      if (frameBytes == 32)
        for (u32 r = 0; r < rows; ++r, at += 32) std::memcpy(at, row, 32);
      else
        for (u32 r = 0; r < rows; ++r, at += frameBytes) std::memcpy(at, row, size_t(frameBytes));
    }
  }
  if (!track.m_Data.GetSize()) return true;  // nothing to write this frame
  u8* base = track.m_Data.GetBuffer() + headers;

  // AES3 channel status for channel t, or its group of four with Force
  // Channels in D10.
  if (aes3) {
    const bool d10 = track.m_Flags & eD10;
    const u32 firstChannel = d10 && (track.m_Flags & eForceChannels) ? (t & 4) : t;
    const u32 lastChannel = d10 && (track.m_Flags & eForceChannels) ? (t & 4) + 3 : t;
    bool firstHandled = true;
    for (u32 c = firstChannel; c <= lastChannel; ++c) {
      if (d10 && track.m_FrameHeader.GetSize() == 4) {
        u8* h = track.m_Data.GetBuffer() + trackHeader;
        if (firstHandled) {
          h[0] = u8(0x80 | sequenceNumber);
          h[1] = u8(track.m_FrameSamples);
          h[2] = u8(track.m_FrameSamples >> 8);
          if (sizeChanged) h[3] = 0;
          firstHandled = false;
        }
        if (h[3] & (1u << c)) continue;
        h[3] |= u8(1u << c);
      }
      u8 block[24] = {};
      const u32 rate = track.m_SampleRate;
      block[0] = u8(0x01 | (rate == 48000 ? 0x80 : rate == 44100 ? 0x40 : rate == 32000 ? 0xC0 : 0));
      block[1] = d10 ? 0x0F : track.m_Channels > 1 ? 0x08 : 0x04;
      if (track.m_Bits < 16 || track.m_Bits > 24) {
        Log(eLogError, "AddInputTrack: Unsupported AES3 output sample bits %u for output channel %u", track.m_Bits,
            c + 1);
        return false;
      }
      block[2] = kWordLength[track.m_Bits - 16];
      block[3] = d10 ? u8(c + 1) : 0;
      block[22] = 0xE0;
      // The reflected form: what AES3 receivers, and our own input, check.
      block[23] = StatusCrc(block, true);
      if (CLogRouter::m_pLogRouter->IsAnyBodyInterested(eLogDebug, this))
        Log(eLogDebug, "AddInputTrack: AES-3 Channel Status for output channel %u : %s", c + 1, Hex(block, 24).c_str());
      // Runs of the 192-bit block: the block start marks its first sample;
      // each sample carries its status bit.
      u32 k = track.m_ChannelStatusPosition;
      for (u32 s = 0; s < count;) {
        const u32 run = std::min(count - s, 192 - k);
        u8* sub = base + u64(s) * frameBytes + c * 4;
        if (k == 0) sub[0] |= 0x08;
        for (u32 j = 0; j < run; ++j, sub += frameBytes) sub[3] |= u8(((block[(k + j) >> 3] >> ((k + j) & 7)) & 1) << 6);
        s += run;
        k = (k + run) % 192;
      }
    }
  }

  // The samples: carry first, then pending duplicates of the first sample,
  // then the frame's own after those dropped; the last `held` go to the carry.
  const i32* values = frame;
  const u32 carried = u32(carry.size());
  if (carried || duplicates || dropped) {
    m_Values.assign(carry.begin(), carry.end());
    m_Values.insert(m_Values.end(), duplicates, frame[0]);
    m_Values.insert(m_Values.end(), frame + dropped, frame + dropped + (count - carried - duplicates));
    values = m_Values.data();
  }
  if (m_Metering) {
    CMeter& meter = m_Meters[channel];
    // Each sample scaled to 16 bits, so its square fits 32 bits.
    u64 sum = 0;
    if (width <= 16) {
      const u32 up = 16 - width;
      for (u32 s = 0; s < count; ++s) {
        const i32 v = i32(u32(values[s]) << up);
        sum += u32(v * v);
      }
    } else {
      const u32 down = width - 16;
      for (u32 s = 0; s < count; ++s) {
        const i32 v = values[s] >> down;
        sum += u32(v * v);
      }
    }
    meter.m_SumOfSquares += sum;
    meter.m_Count += count;
  }
  const SEncode e{outFront, outBits, sampleSize <= 8 ? WordShift(u32(sampleSize), outFront, outBits, outLsb) : 0,
                  int(outBits) - int(width), outLsb, outSwap, bool(track.m_Flags & eUnsigned)};
  const EncodeFn encode = sampleSize <= 8 ? kEncode[outLsb][sampleSize - 1] : EncodeBits;
  encode(base + u64(t) * sampleSize, frameBytes, count, values, e);
  if (held) m_Carry[channel].insert(m_Carry[channel].end(), frame + N - held, frame + N);
  return true;
}
