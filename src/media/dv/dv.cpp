// The DV frame helpers: classification, metadata, timecode, AAUX packs and
// the shuffled 16-bit and 12-bit audio of the first DIF channel.
#include "media/dv/dv.h"

#include <array>
#include <cstring>

namespace {

// Byte offsets into a frame, with blocks of 80 bytes. An audio block b of a sequence starts at 480
// + 1280 b. The single pack offsets all lie in the first sequence: 448, 453 and 473 are packs 9,
// 10 and 14 of block 5 (400 + 3 id bytes + 5 per pack), and 86 and 94 are the packs of the first
// two 8-byte subcode sync blocks of block 1.
constexpr u32 kAudioBlock0 = 6 * kDV_BLOCK;     // 480: the first audio block of a sequence
constexpr u32 kAudioStep = 16 * kDV_BLOCK;      // every 16th block
constexpr u32 kAudioData = 8;                   // 3 id bytes, the 5-byte pack
constexpr u32 kVauxSource = 448, kVauxControl = 453, kCaption = 473;
constexpr u32 kSubTimecode = 86, kSubBinaryGroup = 94;
// Audio block 3 of sequence 0: 480 + 3 x 1280 + 3 id bytes. It must agree with PackDist, which
// puts pack 0x50 in block 3 of even sequences.
constexpr u32 kAauxSource = 4323;

// Sample n of a channel lies in sequence ((n / 3) + 2 (n mod 3)) mod S of
// that channel's half (S = 6 or 5), audio block 3 (n mod 3) + (n mod 3S x 3) /
// (3S), word n / 9S; the table keeps the base (word 0) of each block.
template <u32 Rows>
constexpr std::array<std::array<u16, 9>, Rows> Shuffle() {
  // Each block holds one word of every group of perWord samples, so the readers and writers step
  // by 2 x perWord (108 or 90) from word to word.
  constexpr u32 half = Rows / 2, perWord = 9 * half;  // 54 or 45 samples per word row
  std::array<std::array<u16, 9>, Rows> t{};
  for (u32 c = 0; c < 2; ++c)
    for (u32 n = 0; n < perWord; ++n) {
      const u32 seq = ((n / 3) + 2 * (n % 3)) % half;
      const u32 block = 3 * (n % 3) + (n % perWord) / (3 * half);
      // The entry is an index into interleaved stereo, sample times two plus channel. With 12
      // rows, n = 20 gives sequence (6 + 4) mod 6 = 4 and block 6 + 20 / 18 = 7, so t[4][7] = 40
      // and, for the second channel, t[10][7] = 41.
      t[seq + half * c][block] = u16(2 * n + c);
    }
  return t;
}
constexpr auto kPlace50 = Shuffle<12>();
constexpr auto kPlace60 = Shuffle<10>();

// Gives the AAUX pack id of each audio block: 0x50 to 0x53 in blocks 3 to 6 of even sequences and
// 0 to 3 of odd ones, 0xFF elsewhere.
constexpr std::array<std::array<u8, 9>, 12> PackDist() {
  std::array<std::array<u8, 9>, 12> t{};
  for (u32 s = 0; s < 12; ++s)
    for (u32 b = 0; b < 9; ++b) {
      const u32 first = (s % 2) ? 0 : 3;
      t[s][b] = b >= first && b < first + 4 ? u8(0x50 + b - first) : u8(0xFF);
    }
  return t;
}
constexpr auto kDist = PackDist();

// Standard minimum samples per frame by sampling code (48, 44.1, 32 kHz).
constexpr u32 kMin625[3] = {1896, 1742, 1264};
constexpr u32 kMin525[3] = {1580, 1452, 1053};
constexpr u32 kRates[3] = {DEF_RATE_48K, DEF_RATE_44K1, DEF_RATE_32K};

// Offset of the block's id bytes; callers add 3 for its pack or kAudioData for its samples.
u32 AudioBlock(u32 seq, u32 block) { return seq * kDV_SEQUENCE + kAudioBlock0 + block * kAudioStep; }
const u16* PlaceRow(bool pal, u32 seq) { return pal ? dv_place_audio50[seq] : dv_place_audio60[seq]; }

u8 Bcd(u32 v) { return u8(((v / 10) % 10) << 4 | (v % 10)); }
// The mask strips the flag bits that share the tens nibble: 0xE3 with mask 3 gives 23.
u16 FromBcd(u8 b, u8 tensMask) { return u16((b & 0x0F) + 10 * ((b >> 4) & tensMask)); }

// Accepts only the header block that starts a frame: section bits in the first byte, sequence 0 in
// the second, block 0 in the third.
bool ValidHeader(const u8* f) {
  return f[0] >= 16 && f[0] <= 31 && (f[0] & 0x10) && f[1] < 16 && !(f[1] & 0x08) && f[2] == 0 && !(f[3] & 0x40);
}
bool IsDvcpro(const u8* f) { return (f[4] & 7) == 1 && (f[5] & 7) == 1 && (f[6] & 7) == 1; }

// What the AAUX source pack of the first sequence says; false without one or
// with a sampling code outside the table.
struct Aaux {
  u32 code;  // sampling code 0..2
  u32 bits;  // 16, 12 or 20 (0: other)
  u32 samples;
};
// A false return can leave the struct partly filled, since a code above 2 is stored before it is
// refused. The low six bits of the second pack byte count samples above the minimum: 0x18 in a
// 625-line frame at 48 kHz gives 1896 + 24 = 1920.
bool ReadAaux(const u8* f, Aaux* a) {
  if (f[kAauxSource] != 0x50) return false;
  const u8 smp = f[kAauxSource + 4];
  a->code = (smp >> 3) & 7;
  if (a->code > 2) return false;
  const u32 qu = smp & 7;
  a->bits = qu == 0 ? 16 : qu == 1 ? 12 : qu == 2 ? 20 : 0;
  const bool pal = f[3] & 0x80;
  a->samples = (f[kAauxSource + 1] & 0x3F) + (pal ? kMin625 : kMin525)[a->code];
  return true;
}

}  // namespace

const u16 dv_place_audio50[12][9] = {
#define ROW(s) {kPlace50[s][0], kPlace50[s][1], kPlace50[s][2], kPlace50[s][3], kPlace50[s][4], kPlace50[s][5], \
                kPlace50[s][6], kPlace50[s][7], kPlace50[s][8]}
    ROW(0), ROW(1), ROW(2), ROW(3), ROW(4), ROW(5), ROW(6), ROW(7), ROW(8), ROW(9), ROW(10), ROW(11),
#undef ROW
};
const u16 dv_place_audio60[10][9] = {
#define ROW(s) {kPlace60[s][0], kPlace60[s][1], kPlace60[s][2], kPlace60[s][3], kPlace60[s][4], kPlace60[s][5], \
                kPlace60[s][6], kPlace60[s][7], kPlace60[s][8]}
    ROW(0), ROW(1), ROW(2), ROW(3), ROW(4), ROW(5), ROW(6), ROW(7), ROW(8), ROW(9),
#undef ROW
};
const u8 dv_aaux_packs_dist[12][9] = {
#define ROW(s) {kDist[s][0], kDist[s][1], kDist[s][2], kDist[s][3], kDist[s][4], kDist[s][5], kDist[s][6], \
                kDist[s][7], kDist[s][8]}
    ROW(0), ROW(1), ROW(2), ROW(3), ROW(4), ROW(5), ROW(6), ROW(7), ROW(8), ROW(9), ROW(10), ROW(11),
#undef ROW
};

// Works from defaults to detail: the system bit in the header picks a basic format, then the VAUX
// and AAUX packs refine it. A refused frame returns 0 with the description untouched. The
// description is not cleared first, so without a usable AAUX source pack its audio fields keep
// what they held, and mediaFlags is only added to.
u8 DV_STD_FRAME2DATADESCRIPTION(const u8* f, u32 size, _DEF_DATADESCRIPTION_* d) {
  if (!f || !d || size < kDV_FRAME_525 || !ValidHeader(f)) return 0;
  const bool pal = f[3] & 0x80;
  const bool dvcpro = IsDvcpro(f);
  d->size = DEF_DATADESCRIPTION_SIZE;
  d->kind = DEF_KIND_MUXED;
  d->format = FOURCC("dv25");
  d->flags = DEF_DD_VIDEO;
  d->colourSpace = 32;
  // Frame size in units of the basic 525 or 625 frame; the formats found below may raise it to 2
  // or 4.
  u32 multiplier = 1;
  d->width = 720;
  if (pal) {
    d->timeScale = 25;
    d->height = 576;
    d->subFormat = dvcpro ? FOURCC("dp25") : FOURCC("sd50");
    d->codec = dvcpro ? FOURCC("dvpp") : FOURCC("dvcp");
  } else {
    d->timeScale = 30000;
    d->height = 480;
    d->subFormat = dvcpro ? FOURCC("dp26") : FOURCC("sd60");
    d->codec = FOURCC("dvc ");
  }
  // The pack's fourth byte holds the system in bit 5 and the signal type in the low five bits:
  // 0x24 means 50 fields and type 4, hence dp55 at twice the basic size. A pair missing from the
  // table keeps the defaults.
  if (dvcpro && f[kVauxSource] == 0x60) {
    const u8 stype = f[kVauxSource + 3] & 0x1F;
    const bool fifty = f[kVauxSource + 3] & 0x20;
    struct Std {
      bool fifty;
      u8 stype;
      OSTYPE sub, codec;
      u16 width, height;
      u32 multiplier;
    };
    static const Std kStd[] = {
        {true, 4, FOURCC("dp55"), FOURCC("dv5p"), 720, 576, 2},
        {true, 20, FOURCC("dph5"), FOURCC("dvh5"), 1920, 1080, 4},
        {true, 0, FOURCC("dp25"), FOURCC("dvpp"), 720, 576, 1},
        {false, 4, FOURCC("dp56"), FOURCC("dv5n"), 720, 480, 2},
        {false, 0, FOURCC("dp26"), FOURCC("dvc "), 720, 480, 1},
        {false, 20, FOURCC("dph6"), FOURCC("dvh6"), 1920, 1080, 4},
        {false, 24, FOURCC("dph6"), FOURCC("dvhp"), 1280, 720, 2},
    };
    for (const Std& s : kStd)
      if (s.fifty == fifty && s.stype == stype) {
        d->subFormat = s.sub;
        d->codec = s.codec;
        d->width = s.width;
        d->height = s.height;
        multiplier = s.multiplier;
      }
  }
  if (f[kVauxControl] == 0x61) {
    if ((f[kVauxControl + 2] & 7) == 2) d->flags |= DEF_DD_WIDESCREEN;
    const u8 pc3 = f[kVauxControl + 3];
    if (pc3 & 0x40) d->flags |= DEF_DD_FIELD;
    if (!(pc3 & 0x10)) d->flags |= DEF_DD_PROGRESSIVE;
  }
  Aaux a;
  if (f[kAauxSource] == 0x50) {
    // Bit 7 clear means locked audio. This is read even when ReadAaux then refuses the sampling
    // code.
    if (!(f[kAauxSource + 1] & 0x80)) d->mediaFlags |= DEF_DD_MEDIA_LOCKED;
    if (ReadAaux(f, &a)) {
      d->flags |= DEF_DD_AUDIO_TRACK1 | (DEF_DD_AUDIO_TRACK1 << 1);
      d->audioFormat = FOURCC("dvca");
      d->channels = 2;
      d->sampleRate = kRates[a.code];
      d->bitsPerSample = u16(a.bits);
      // Outside DVCPRO the AAUX pack has the last word on the subformat, replacing the one chosen
      // from the header.
      if (!dvcpro) {
        switch (f[kAauxSource + 3] & 0x3F) {
          case 0x00: d->subFormat = FOURCC("sd60"); break;
          case 0x20: d->subFormat = FOURCC("sd50"); break;
          case 0x02: d->subFormat = FOURCC("hd60"); multiplier = 2; break;
          case 0x22: d->subFormat = FOURCC("hd50"); multiplier = 2; break;
          default: break;
        }
      }
      // DVCPRO audio is 48 kHz: its minimum is the 48 kHz one of its system.
      const u32 samples = dvcpro ? (f[kAauxSource + 1] & 0x3F) + (pal ? kMin625[0] : kMin525[0]) : a.samples;
      d->samplesPerFrame = samples;
      // Size as stored in the frame, where 12-bit samples stay packed: 1264 samples make 3792
      // bytes. DV_STD_EXTRACT_AUDIO_SAMPLES reports the larger 16-bit size instead.
      d->audioBytesPerFrame = 2 * samples * a.bits / 8;
    }
  }
  const u32 bytes = (pal ? kDV_FRAME_625 : kDV_FRAME_525) * multiplier;
  d->videoBytesPerFrame = bytes;
  d->maxSampleSize = bytes;
  return 1;
}

// No size is passed, so the caller must supply at least the first 478 bytes of a frame. Each pack
// is recognised by its id byte, and a missing one leaves its fields as they were.
void DV_STD_SCAN_FOR_METADATA(const u8* f, MEDIA_FRAME_METADATA* m) {
  if (!f || !m) return;
  const u8* cc = f + kCaption;
  if (cc[0] == 0x65) {
    m->caption.field1[0] = cc[1];
    m->caption.field1[1] = cc[2];
    m->caption.field2[0] = cc[3];
    m->caption.field2[1] = cc[4];
    m->caption.valid = MEDIA_CAPTION_FIELD1 | MEDIA_CAPTION_FIELD2;
  }
  const u8* tc = f + kSubTimecode;
  if (tc[0] == 0x13) {
    m->timecode.source = FOURCC("vitc");
    m->timecode.frames = FromBcd(tc[1], 3);
    m->timecode.seconds = FromBcd(tc[2], 7);
    m->timecode.minutes = FromBcd(tc[3], 7);
    m->timecode.hours = FromBcd(tc[4], 3);
  }
  const u8* bg = f + kSubBinaryGroup;
  if (bg[0] == 0x14) m->timecode.userBits = u32(bg[1]) | u32(bg[2]) << 8 | u32(bg[3]) << 16 | u32(bg[4]) << 24;
}

// Writes only 12-sequence frames and leaves others unchanged. The same timecode is repeated
// through the subcode blocks, and the first copy lands at kSubTimecode, where
// DV_STD_SCAN_FOR_METADATA reads it.
void DV_STD_WRITE_TC_IN_FRAME(u8* f, const SMPTERec* time) {
  if (!f || !time || DV_STD_SEQUENCES(f) != 12) return;
  const SMPTERec t = *time;
  // The bits or-ed in lie above the BCD tens digits, so FromBcd's masks drop them again: frame 23
  // is stored as 0xE3.
  const u8 tcPack[5] = {0x13, u8(Bcd(SMPTE_FRAMES(t)) | 0xC0), u8(Bcd(SMPTE_SECONDS(t)) | 0x80),
                        u8(Bcd(SMPTE_MINUTES(t)) | 0x80), u8(Bcd(SMPTE_HOURS(t)) | 0xC0)};
  // Zero user bits; any the frame carried in these positions are overwritten.
  const u8 bgPack[5] = {0x14, 0, 0, 0, 0};
  for (u32 s = 0; s < 12; ++s)
    for (u32 block = 0; block < 2; ++block) {
      u8* sub = f + s * kDV_SEQUENCE + (1 + block) * kDV_BLOCK + 3;
      for (u32 k = 0; k < 6; ++k) {
        // The first six sequences carry timecode in four of the six sync blocks, the last six in
        // two. Sync blocks that get neither pack keep their bytes.
        const bool timecode = s < 6 ? (k == 0 || k == 2 || k == 3 || k == 5) : (k == 0 || k == 3);
        const bool group = s < 6 && block == 0 && (k == 1 || k == 4);
        if (!timecode && !group) continue;
        u8* sync = sub + 8 * k;
        sync[0] = k == 0 ? 0x80 : 0xF0;
        sync[1] = u8(k);
        sync[2] = 0xFF;
        std::memcpy(sync + 3, timecode ? tcPack : bgPack, 5);
      }
    }
}

// Fills the five bytes at p. For id 0x50 the top two bits of the last two bytes are kept, so p
// must already hold valid frame data.
u32 dv_write_pack(u8 id, u8* p, u32 samples, u32 sequences) {
  p[0] = id;
  switch (id) {
    case 0x50: {
      // AF_SIZE: the samples beyond the 48 kHz minimum of the system.
      const u32 min = sequences == 12 ? kMin625[0] : kMin525[0];
      // The lower bound is tested first because the subtraction is unsigned. A count that does not
      // fit six bits is written as 24 above the minimum, which is 1920 for 12 sequences.
      p[1] = samples >= min && samples - min < 64 ? u8(0xC0 | (samples - min)) : u8(0xD8);
      p[2] = 0;
      p[3] = u8((p[3] & 0xC0) | (sequences == 12 ? 0x20 : 0));
      // Clearing the low six bits declares 48 kHz and 16 bits, as ReadAaux decodes them.
      p[4] = u8(p[4] & 0xC0);
      break;
    }
    case 0x51:
      p[1] = 0x1C;
      p[2] = 0xCF;
      p[3] = 0xA0;
      p[4] = 0xFF;
      break;
    default:
      std::memset(p + 1, 0xFF, 4);
      break;
  }
  return 5;
}

// The packs are rewritten on every call with a frame, while the sample words change only when
// 16-bit samples are given. The sequence count must be readable from the frame header beforehand.
void DV_STD_MUX_AUDIO_SAMPLES(u8* f, const void* samples, u32, u16 channels, u16 bits, u8 swap,
                              u32 samplesPerFrame) {
  if (!f) return;
  const u32 seqs = DV_STD_SEQUENCES(f);
  const bool pal = seqs == 12;
  for (u32 s = 0; s < seqs; ++s)
    for (u32 b = 0; b < 9; ++b) dv_write_pack(dv_aaux_packs_dist[s][b], f + AudioBlock(s, b) + 3, samplesPerFrame, seqs);
  if (!samples || bits != 16) return;
  const u16* in = static_cast<const u16*>(samples);
  // A count of 0 is taken as stereo. Mono input leaves the second channel silent, and channels
  // past the second are skipped.
  const u32 have = channels ? channels : 2;
  const u32 stride = pal ? 108 : 90;
  for (u32 s = 0; s < seqs; ++s) {
    const u16* row = PlaceRow(pal, s);
    for (u32 b = 0; b < 9; ++b) {
      u8* data = f + AudioBlock(s, b) + kAudioData;
      for (u32 j = 0; j < kDV_AUDIO_WORDS; ++j) {
        // For 12 sequences, row 2, block 3, word 1 gives 2 + 108 = 110, which is sample 55 of the
        // first channel.
        const u32 index = row[b] + j * stride;
        const u32 n = index / 2, c = index % 2;
        const u16 v = n < samplesPerFrame && c < have ? in[n * have + c] : 0;
        // The frame stores the high byte first; swap reverses that for input whose words are
        // byte-swapped.
        data[2 * j] = swap ? u8(v) : u8(v >> 8);
        data[2 * j + 1] = swap ? u8(v >> 8) : u8(v);
      }
    }
  }
}

// Expands a 12-bit nonlinear code to 16 bits. Codes near zero pass unchanged, and the segments
// join without a gap: 0x1FF gives 511 and 0x200 gives 512.
i16 DV_STD_12TO16(u16 sample) {
  // Sign-extend the 12-bit code, then undo the segment compression: codes
  // whose top nibble is 2..7 (positive) or 8..13 (negative) were shifted.
  u16 s = sample & 0x0FFF;
  s = s < 0x800 ? s : u16(s | 0xF000);
  u32 shift = (s & 0x0F00) >> 8;
  u16 r;
  if (shift < 2 || shift > 13) {
    r = s;
  } else if (shift < 8) {
    --shift;
    // 0x7FF has shift 7, reduced to 6: (0x7FF - 0x600) << 6 = 32704, the largest result.
    r = u16((s - 256 * shift) << shift);
  } else {
    shift = 14 - shift;
    // Mirrors the positive side: 0x800 gives -32705 and 0xDFF gives -513, next to the unchanged
    // -512 of 0xE00.
    r = u16(((s + (256 * shift + 1)) << shift) - 1);
  }
  return i16(r);
}

// Fills the audio description first, even when no samples can be extracted, so a call without
// buffers yields the sample count needed to size them. Each output needs 2 bytes per sample and
// channel. If an interleaved buffer is given, left and right are only zeroed.
void DV_STD_EXTRACT_AUDIO_SAMPLES(u8 mono, const u8* f, void* interleaved, void* left, void* right,
                                  const _DEF_DATADESCRIPTION_* fd, _DEF_DATADESCRIPTION_* audio) {
  if (!f) return;
  Aaux a{};
  const bool have = ReadAaux(f, &a);
  const u32 channels = mono ? 1 : 2;
  const u32 samples = have ? a.samples : 0;
  if (audio) {
    audio->size = DEF_DATADESCRIPTION_SIZE;
    audio->kind = DEF_KIND_AUDIO;
    audio->format = FOURCC("radi");
    audio->sampleRate = have ? (a.bits == 12 ? u32(DEF_RATE_32K) : kRates[a.code]) : 0;
    audio->bitsPerSample = 16;
    audio->audioFormat = FOURCC("sowt");
    audio->channels = u16(channels);
    audio->samplesPerFrame = samples;
    audio->audioBytesPerFrame = channels * samples * 2;
  }
  if (!have || !fd || (a.bits != 16 && a.bits != 12)) return;
  if (!interleaved && !left && !right) return;
  i16* out = static_cast<i16*>(interleaved);
  i16* outL = static_cast<i16*>(left);
  i16* outR = static_cast<i16*>(right);
  // Every sample of the count is written: the words a frame lacks (AF_SIZE
  // past the room of its blocks) are silence.
  if (out) std::memset(out, 0, size_t(samples) * (mono ? 1 : 2) * 2);
  if (outL) std::memset(outL, 0, size_t(samples) * 2);
  if (outR && !mono) std::memset(outR, 0, size_t(samples) * 2);
  // Takes an index from the shuffle tables. Words past the sample count are dropped here, which
  // keeps the writes inside the caller's buffers; mono keeps the first channel only.
  auto store = [&](u32 index, i16 v) {
    const u32 n = index / 2, c = index % 2;
    if (n >= samples) return;
    if (out) {
      if (!mono) out[index] = v;
      else if (c == 0) out[n] = v;
    } else if (c == 0) {
      if (outL) outL[n] = v;
    } else if (!mono && outR) {
      outR[n] = v;
    }
  };
  const u32 seqs = DV_STD_SEQUENCES(f);
  const bool pal = seqs == 12;
  const u32 half = seqs / 2;
  const u32 stride = pal ? 108 : 90;
  if (a.bits == 16) {
    // With 16 bits each channel has its own half of the sequences, so mono needs only the first.
    for (u32 s = 0; s < (mono ? half : seqs); ++s) {
      const u16* row = PlaceRow(pal, s);
      for (u32 b = 0; b < 9; ++b) {
        const u8* data = f + AudioBlock(s, b) + kAudioData;
        for (u32 j = 0; j < kDV_AUDIO_WORDS; ++j) store(row[b] + j * stride, i16(u16(data[2 * j] << 8 | data[2 * j + 1])));
      }
    }
    return;
  }
  // 12 bits: the first half's blocks carry both channels, 3 bytes a pair.
  for (u32 s = 0; s < half; ++s) {
    const u16* row1 = PlaceRow(pal, s);
    // The row half a frame further on holds the same samples for the second channel, so both
    // values of a triple get the same sample number.
    const u16* row2 = PlaceRow(pal, s + half);
    for (u32 b = 0; b < 9; ++b) {
      const u8* data = f + AudioBlock(s, b) + kAudioData;
      for (u32 j = 0; j < 24; ++j) {
        const u8* p = data + 3 * j;
        // The third byte holds the two low nibbles: bytes 0x12, 0x34, 0x56 give the codes 0x125
        // and 0x346.
        store(row1[b] + j * stride, DV_STD_12TO16(u16(p[0] << 4 | p[2] >> 4)));
        store(row2[b] + j * stride, DV_STD_12TO16(u16(p[1] << 4 | (p[2] & 0x0F))));
      }
    }
  }
}

// Clears only the 72 sample bytes of each block, so ids and AAUX packs survive and the frame still
// describes its audio. With firstHalf set, 16-bit audio loses just its first channel, but 12-bit
// audio loses both, as they share that half.
void DV_STD_SILENCE_AUDIO_SAMPLES(u8 firstHalf, u8* f) {
  if (!f) return;
  const u32 seqs = DV_STD_SEQUENCES(f);
  for (u32 s = 0; s < (firstHalf ? seqs / 2 : seqs); ++s)
    for (u32 b = 0; b < 9; ++b) std::memset(f + AudioBlock(s, b) + kAudioData, 0, 72);
}
