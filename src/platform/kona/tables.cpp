// The kit's format tables, timecode object and line coders.
#include <cmath>
#include <cstring>

#include "platform/kona/kona.h"
#include "platform/kona/internal.h"

namespace {

// Rates are stored as num / den, so 29.97 is exactly 30000 / 1001; the rate column must agree with
// the fraction beside it.
const KonaFormat kFormats[] = {
    // fmt standard rate interlaced code  num    den   width lines
    {1, NTV2_STANDARD_1080, 5, true, 4, 25, 1, 1920, 1080},
    {2, NTV2_STANDARD_1080, 4, true, 4, 30000, 1001, 1920, 1080},
    {3, NTV2_STANDARD_1080, 6, false, 5, 24, 1, 1920, 1080},
    {4, NTV2_STANDARD_720, 2, false, 3, 60000, 1001, 1280, 720},
    {5, NTV2_STANDARD_720, 1, false, 3, 60, 1, 1280, 720},
    {17, NTV2_STANDARD_720, 8, false, 3, 50, 1, 1280, 720},
    {21, NTV2_STANDARD_720, 5, false, 3, 25, 1, 1280, 720},
    {22, NTV2_STANDARD_720, 7, false, 3, 24000, 1001, 1280, 720},
    {32, NTV2_STANDARD_525, 4, true, 1, 30000, 1001, 720, 486},
    {33, NTV2_STANDARD_625, 5, true, 2, 25, 1, 720, 576},
    {34, NTV2_STANDARD_525, 7, false, 1, 24000, 1001, 720, 486},
    {35, NTV2_STANDARD_525, 4, false, 1, 30000, 1001, 720, 486},
};

// Frame rates: frames a second as a fraction.
struct Rate {
  u32 num, den;
};
Rate RateOf(u32 frameRate) {
  switch (frameRate) {
    case 1: return {60, 1};
    case 2: return {60000, 1001};
    case 3: return {30, 1};
    case 4: return {30000, 1001};
    case 5: return {25, 1};
    case 6: return {24, 1};
    case 7: return {24000, 1001};
    case 8: return {50, 1};
    default: return {0, 1};
  }
}

// Format 0 packs 48 pixels into 128 bytes and rounds up to whole groups: 1280 pixels need 27
// groups, 3456 bytes.
u32 LineBytes(u32 pixels, u32 fbf) {
  switch (fbf) {
    case 0: return (pixels + 47) / 48 * 128;
    case 2: case 3: case 4: case 6: case 12: case 13: case 20: return pixels * 4;
    default: return pixels * 2;
  }
}

// The tens digit goes eight bits above the units and is cut to tensBits, so it can't spill into
// flag bits: Bcd(29, 0, 2) gives 0x209.
u32 Bcd(u32 v, u32 units, u32 tensBits) { return (v % 10) << units | ((v / 10) & ((1u << tensBits) - 1)) << (units + 8); }

}  // namespace

const KonaFormat* KonaFormatOf(u32 videoFormat) {
  for (const KonaFormat& f : kFormats)
    if (f.format == videoFormat) return &f;
  return nullptr;
}

// Rounds down, with perFrame 2 counting fields: at 25 frames a second, 200000 units (20 ms) give
// index 1. At 60000 / 1001 a 64-bit product would overflow within a year of kit time.
u64 KonaFrameIndex(const KonaFormat& f, u64 now, u32 perFrame) {
  return u64((unsigned __int128)now * f.num * perFrame / (u64(f.den) * 10000000u));
}

// Rounds up, so the result is the first clock unit that KonaFrameIndex assigns to this index.
// Frame 1 at 29.97 begins at 333666.67 units and gives 333667; 333666 still counts as frame 0.
u64 KonaBoundary(const KonaFormat& f, u64 index, u32 perFrame) {
  const unsigned __int128 t = (unsigned __int128)index * f.den * 10000000u;
  const u64 d = u64(f.num) * perFrame;
  return u64((t + d - 1) / d);
}

u32 GetNTV2StandardFromVideoFormat(u32 videoFormat) {
  const KonaFormat* f = KonaFormatOf(videoFormat);
  return f ? f->standard : NTV2_STANDARD_INVALID;
}

u32 GetNTV2FrameRateFromVideoFormat(u32 videoFormat) {
  const KonaFormat* f = KonaFormatOf(videoFormat);
  return f ? f->rate : NTV2_FRAMERATE_UNKNOWN;
}

// The tall flag matters for 525 and 625 only, and the last two flags have no effect. An unknown
// standard gives all zeros, which makes GetVideoWriteSize return 0.
NTV2FormatDescriptor GetFormatDescriptor(u32 standard, u32 fbf, bool tall, bool, bool) {
  u32 w = 0, h = 0;
  switch (standard) {
    case NTV2_STANDARD_1080: w = 1920; h = 1080; break;
    case NTV2_STANDARD_720: w = 1280; h = 720; break;
    case NTV2_STANDARD_525: w = 720; h = tall ? 486 + KONA_VBI_LINES : 486; break;
    case NTV2_STANDARD_625: w = 720; h = tall ? 576 + KONA_VBI_LINES : 576; break;
    default: return {0, 0, 0, 0};
  }
  return {h, w, LineBytes(w, fbf) / 4, 0};
}

u32 GetVideoWriteSize(u32 videoFormat, u32 fbf, bool tall, bool wide) {
  const NTV2FormatDescriptor d = GetFormatDescriptor(GetNTV2StandardFromVideoFormat(videoFormat), fbf, tall, false, wide);
  return d.numLines * d.linePitch * 4;
}

// A 29.97 frame lasts 1601.6 samples, so the table spreads 8008 over five frames; 59.94 spreads
// 4004. The other rates divide evenly, 23.98 into 2002. An unknown frame rate or another audio
// rate gives 0.
u32 GetAudioSamplesPerFrame(u32 frameRate, u32 audioRate, u32 cadenceFrame, bool) {
  static const u32 k2997[5] = {1602, 1601, 1602, 1601, 1602};
  static const u32 k5994[5] = {801, 801, 800, 801, 801};
  if (audioRate != NTV2_AUDIO_48K) return 0;
  if (frameRate == 4) return k2997[cadenceFrame % 5];
  if (frameRate == 2) return k5994[cadenceFrame % 5];
  const Rate r = RateOf(frameRate);
  return r.num ? u32(u64(audioRate) * r.den / r.num) : 0;
}

// Sums the samples of all earlier frames, whole cadence groups first, so positions agree with
// GetAudioSamplesPerFrame. Frame 7 at 29.97 starts at 8008 + 1602 + 1601 = 11211.
u64 KonaAudioSampleStart(u32 frameRate, u64 frame) {
  u64 start = 0;
  if (frameRate == 2 || frameRate == 4) {
    const u32 per5 = frameRate == 4 ? 8008 : 4004;
    start = frame / 5 * per5;
    for (u32 k = 0; k < frame % 5; ++k) start += GetAudioSamplesPerFrame(frameRate, NTV2_AUDIO_48K, k, false);
    return start;
  }
  return frame * GetAudioSamplesPerFrame(frameRate, NTV2_AUDIO_48K, 0, false);
}

double GetFrameTime(u32 frameRate) {
  const Rate r = RateOf(frameRate);
  return r.num ? 1000.0 * r.den / r.num : 0.0;
}

// --- Timecode ---------------------------------------------------------------------------------

void CRP188::SetRP188(u32 h, u32 m, u32 s, u32 f, u32 format) {
  format_ = format;
  reg_.DBB = 1;
  // Bit 10, the drop-frame flag, lies just above the frame tens. 01:02:03:04 in format 4 gives Low
  // 0x00030404 and High 0x00010002.
  reg_.Low = Bcd(f, 0, 2) | Bcd(s, 16, 3) | (format == 4 ? 1u << 10 : 0);
  reg_.High = Bcd(m, 0, 3) | Bcd(h, 16, 2);
}

void CRP188::SetRP188(const RP188_STRUCT& r, u32 format) {
  format_ = format;
  reg_ = r;
}

u32 CRP188::GetRP188Frms() const { return (reg_.Low & 0xF) + ((reg_.Low >> 8) & 3) * 10; }
u32 CRP188::GetRP188Secs() const { return ((reg_.Low >> 16) & 0xF) + ((reg_.Low >> 24) & 7) * 10; }
u32 CRP188::GetRP188Mins() const { return (reg_.High & 0xF) + ((reg_.High >> 8) & 7) * 10; }
u32 CRP188::GetRP188Hrs() const { return ((reg_.High >> 16) & 0xF) + ((reg_.High >> 24) & 3) * 10; }

// Hours wrap at 24 and fps must not be 0. The drop-frame constants assume fps 30: 18000 - 18
// frames in ten minutes, 1800 - 2 in a minute that drops.
void KonaFramesToTimecode(u64 frames, u32 fps, bool dropFrame, u32* h, u32* m, u32* s, u32* f) {
  if (dropFrame) {
    // Two frame numbers dropped each minute except every tenth.
    const u64 perTen = 17982, perMinute = 1798;
    const u64 d = frames / perTen, r = frames % perTen;
    // Adds back the skipped numbers: frame 1799 stays 00:00:59:29, 1800 becomes 1802 or
    // 00:01:00:02, and 17982 becomes 18000 or 00:10:00:00. The test on r keeps r - 2 from
    // wrapping.
    frames += 18 * d + (r > 1 ? 2 * ((r - 2) / perMinute) : 0);
  }
  *f = u32(frames % fps);
  const u64 secs = frames / fps;
  *s = u32(secs % 60);
  *m = u32(secs / 60 % 60);
  *h = u32(secs / 3600 % 24);
}

// --- VITC -------------------------------------------------------------------------------------

namespace {

// The 90 bits take 675 samples and end at sample 715, inside the 720-pixel line.
constexpr u32 kVitcStart = 40;
constexpr u32 kVitcBits = 90;
constexpr u8 kVitcHigh = 0xC0, kVitcLow = 0x10, kVitcThreshold = 0x68;

void VitcStream(u64 data, u8 bits[kVitcBits]) {
  for (u32 g = 0; g < 9; ++g) {
    bits[g * 10] = 1;
    bits[g * 10 + 1] = 0;
    for (u32 b = 0; b < 8 && g < 8; ++b) bits[g * 10 + 2 + b] = u8((data >> (g * 8 + b)) & 1);
  }
  // Each check bit is the XOR of the earlier bits whose positions have the same remainder by 8:
  // the one at 82 covers 2, 10 and so on to 74.
  for (u32 j = 0; j < 8; ++j) {
    u8 x = 0;
    for (u32 i = 0; i < 82; ++i)
      if (i % 8 == (82 + j) % 8) x ^= bits[i];
    bits[82 + j] = x;
  }
}

}  // namespace

bool CNTV2_VITC::EncodeLine(u8* line, const RP188_STRUCT& rp, u32 fieldID) const {
  if (!line || fbf_ != 1) return false;
  u64 data = u64(rp.Low) | u64(rp.High) << 32;
  const u32 markBit = standard_ == NTV2_STANDARD_625 ? 59 : 27;
  // The field mark replaces whatever the timecode holds in that bit, and is set before VitcStream
  // so that the check covers it.
  data = (data & ~(1ull << markBit)) | (u64(fieldID & 1) << markBit);
  u8 bits[kVitcBits];
  VitcStream(data, bits);
  for (u32 k = 0; k < KONA_LINE_PIXELS; ++k) {
    line[2 * k] = 0x80;
    line[2 * k + 1] = kVitcLow;
  }
  for (u32 b = 0; b < kVitcBits; ++b) {
    // Cells are 7 and 8 samples wide in turn, with no gap: bit 0 takes samples 40 to 46, bit 1
    // takes 47 to 54.
    const u32 from = kVitcStart + u32(b * 7.5), to = kVitcStart + u32((b + 1) * 7.5);
    for (u32 k = from; k < to; ++k) line[2 * k + 1] = bits[b] ? kVitcHigh : kVitcLow;
  }
  return true;
}

bool CNTV2_VITC::DecodeLine(const u8* line, RP188_STRUCT* out, u32* fieldID) const {
  if (!line || fbf_ != 1) return false;
  u8 bits[kVitcBits];
  // Reads the middle of each cell, sample 43 for bit 0 and 51 for bit 1, away from the edges.
  for (u32 b = 0; b < kVitcBits; ++b) bits[b] = line[2 * (kVitcStart + u32(b * 7.5 + 3.75)) + 1] > kVitcThreshold;
  u64 data = 0;
  for (u32 g = 0; g < 9; ++g) {
    if (bits[g * 10] != 1 || bits[g * 10 + 1] != 0) return false;
    for (u32 b = 0; b < 8 && g < 8; ++b) data |= u64(bits[g * 10 + 2 + b]) << (g * 8 + b);
  }
  u8 check[kVitcBits];
  VitcStream(data, check);
  if (std::memcmp(check, bits, kVitcBits) != 0) return false;
  const u32 markBit = standard_ == NTV2_STANDARD_625 ? 59 : 27;
  if (fieldID) *fieldID = u32((data >> markBit) & 1);
  // Cleared only after the check, which includes it, so that both fields of a frame give the same
  // registers.
  data &= ~(1ull << markBit);
  if (out) *out = {1, u32(data), u32(data >> 32)};
  return true;
}

// --- Line 21 ---------------------------------------------------------------------------------

namespace {

constexpr double kCcBit = 858.0 / 32.0;
constexpr double kCcStart = 10.0;
constexpr u8 kCcHigh = 0x7E, kCcLow = 0x10, kCcThreshold = (kCcHigh + kCcLow) / 2;

}  // namespace

// Cells 0 to 6 are the run-in, 7 to 9 the start bits, 10 to 25 the two bytes, ending near sample
// 707. The bytes go out as given; no parity is added.
bool CNTV2Line21Captioner::EncodeLine(u8* line, u8 byte1, u8 byte2) {
  if (!line) return false;
  u8 bits[26] = {};
  bits[9] = 1;
  for (u32 i = 0; i < 8; ++i) {
    bits[10 + i] = (byte1 >> i) & 1;
    bits[18 + i] = (byte2 >> i) & 1;
  }
  for (u32 k = 0; k < KONA_LINE_PIXELS; ++k) {
    const double x = double(k) - kCcStart;
    double y = kCcLow;
    if (x >= 0 && x < 7 * kCcBit) {
      y = kCcLow + (kCcHigh - kCcLow) * (0.5 - 0.5 * std::cos(2 * M_PI * x / kCcBit));
    } else if (x >= 0 && x < 26 * kCcBit) {
      y = bits[u32(x / kCcBit)] ? kCcHigh : kCcLow;
    }
    line[2 * k] = 0x80;
    line[2 * k + 1] = u8(std::lround(y));
  }
  return true;
}

// Parity isn't checked, and the output bytes are written only when the whole line decodes.
bool CNTV2Line21Captioner::DecodeLine(const u8* line, u8* byte1, u8* byte2) {
  if (!line) return false;
  auto y = [&](u32 k) { return line[2 * k + 1]; };
  // Count the run-in's cycles, then find the start bit: the first rise after
  // a low stretch of more than one and a half bits.
  u32 cycles = 0, lowRun = 0;
  bool high = false;
  i32 edge = -1;
  for (u32 k = 0; k < KONA_LINE_PIXELS; ++k) {
    const bool h = y(k) > kCcThreshold;
    if (h && !high) {
      // Lows inside the run-in last about 13 samples; the last one joined to the two zero start
      // bits lasts about 60. The limit of 40 tells them apart.
      if (cycles >= 3 && lowRun > 1.5 * kCcBit) {
        edge = i32(k);
        break;
      }
      ++cycles;
    }
    lowRun = h ? 0 : lowRun + 1;
    high = h;
  }
  if (edge < 0) return false;
  u8 b[2] = {0, 0};
  for (u32 i = 0; i < 16; ++i) {
    // From the front of the start bit, 1.5 bits lead to the middle of the first data bit: an
    // encoded line has its edge at 252 and is first read at 292.
    const u32 k = u32(edge + (1.5 + i) * kCcBit);
    if (k >= KONA_LINE_PIXELS) return false;
    if (y(k) > kCcThreshold) b[i / 8] |= u8(1u << (i % 8));
  }
  if (byte1) *byte1 = b[0];
  if (byte2) *byte2 = b[1];
  return true;
}
