// The media data description: initialisation, the audio part, the byte-order
// swap, the safety check for received descriptions and the text form.
#include <atomic>

#include "core/def/def.h"
#include "core/fs/fs.h"
#include "core/num/num.h"
#include "core/str/str.h"

// Both initialisers; colourSpace is the one DV gets, codec 0 skips the
// video-standard step.
static void InitDesc(_DEF_DATADESCRIPTION_* d, OSTYPE kind, OSTYPE format, OSTYPE subFormat, u32 flags,
                     u16 colourSpace, OSTYPE codec, bool byCodec) {
  // Fields that no case below sets are left alone, so a new description has to be cleared by the
  // caller first; stale values would otherwise survive.
  d->size = DEF_DATADESCRIPTION_SIZE;
  d->kind = kind;
  d->format = format;
  d->subFormat = subFormat;
  d->flags = flags;
  if (format == FOURCC("dv25")) {
    struct DV {
      OSTYPE subFormat, codec;
      u32 bytesPerFrame, timeScale;
      u16 width, height;
    };
    static constexpr DV kDV[] = {
        {FOURCC("sd50"), FOURCC("dvcp"), 144000, 25, 720, 576},
        {FOURCC("sd60"), FOURCC("dvc "), 120000, 30000, 720, 480},
    };
    for (const DV& v : kDV) {
      // Only a sub-format in the table fills the video part; with another one the caller's codec,
      // size and colour space stay.
      if (v.subFormat != subFormat) continue;
      d->codec = v.codec;
      d->videoBytesPerFrame = v.bytesPerFrame;
      d->timeScale = v.timeScale;
      d->width = v.width;
      d->height = v.height;
      d->colourSpace = colourSpace;
    }
    // Depends on the format and this one flag, not on the rows above; the single-track bits do not
    // bring in the audio defaults.
    if (flags & DEF_DD_AUDIO_DEFAULT) {
      d->channels = 2;
      d->bitsPerSample = 16;
      d->sampleRate = DEF_RATE_48K;
    }
  }
  if (byCodec && format == FOURCC("cvid") && subFormat == FOURCC("qtvi")) {
    // The time mode 0 takes no part in the match, so only the codec selects the row. A codec of 0,
    // or one without a row, leaves the video part as it was.
    if (const DEF_VIDEOSTD* v = DEF_DATAFORMATS_VIDEOSTD_INFO(0, codec)) {
      d->codec = v->codec;
      d->colourSpace = v->colourSpace;
      d->videoBytesPerFrame = v->bytesPerFrame;
      d->width = v->codedWidth;
      d->height = v->codedHeight;
      u32 numerator = 0;
      // timeScale keeps its old value when the row's time mode is not in the time-mode table.
      if (DEF_DATAFORMATS_TIMEBASE_INFO(v->timeMode, nullptr, nullptr, &numerator, nullptr)) d->timeScale = numerator;
    }
  }
  // Runs last, when the frame size is known. A buffer size set by the caller wins; from 0, an
  // 'sd50' DV description gets 144000.
  if (d->maxSampleSize == 0) d->maxSampleSize = d->videoBytesPerFrame;
}

void DEF_DATADESCRIPTION_INIT(_DEF_DATADESCRIPTION_* d, OSTYPE kind, OSTYPE format, OSTYPE subFormat, u32 flags) {
  if (!d) return;
  InitDesc(d, kind, format, subFormat, flags, 6, 0, false);
}

void DEF_DATADESCRIPTION_INIT_BY_VIDEO_CODEC(_DEF_DATADESCRIPTION_* d, OSTYPE kind, OSTYPE format,
                                             OSTYPE subFormat, OSTYPE codec, u32 flags) {
  if (!d) return;
  InitDesc(d, kind, format, subFormat, flags, 10, codec, true);
}

u32 DEF_DATADESCRIPTION_CALC_AUDIO_DESC(_DEF_DATADESCRIPTION_* d, u32 flags, u16 samples, u16 bytes) {
  if (!d) return 0;
  // The defaults are stored in the description and come before the arithmetic, which divides by
  // bits and channels.
  if (!d->bitsPerSample) d->bitsPerSample = 16;
  if (!d->channels) d->channels = 1;
  if (!d->sampleRate) d->sampleRate = DEF_RATE_48K;
  const u64 bits = d->bitsPerSample, channels = d->channels;
  // Whole bytes per sample as the streams count them; samples narrower than a
  // byte are counted in bits so that they never divide by zero.
  const u64 bytesPerSample = bits / 8;
  if (bytes) {
    d->audioBytesPerFrame = bytes;
    // At 16 bits and 2 channels, 7680 bytes make 7680 / (2 * 2) = 1920 samples. A remainder is
    // dropped here, while audioBytesPerFrame keeps the count as given.
    d->samplesPerFrame = bytesPerSample ? u32(bytes / (bytesPerSample * channels))
                                        : u32(u64(bytes) * 8 / (bits * channels));
  } else {
    d->samplesPerFrame = samples;
    // The reverse of the case above: 1920 such samples make 7680 bytes. Below 8 bits the total
    // rounds up to whole bytes: 3 samples of 4 bits on 1 channel are 12 bits, and (12 + 7) / 8 = 2
    // bytes.
    d->audioBytesPerFrame = bytesPerSample ? u32(u64(samples) * channels * bytesPerSample)
                                           : u32((u64(samples) * channels * bits + 7) / 8);
  }
  d->flags |= flags;
  return d->audioBytesPerFrame;
}

// Offsets of the swapped fields, by width.
static constexpr u16 kSwap16[] = {0, 92, 132, 134, 148, 268, 270, 272, 274};
// 100 is the frame total inside duration, whose days at 92 are in the 16-bit list. The byte arrays
// are in no list, so whatever ext holds keeps its byte order. A new multi-byte field needs an
// entry in the list of its width.
static constexpr u16 kSwap32[] = {68, 72, 76, 80, 84, 100, 120, 124, 128, 136, 140, 144, 252, 256, 260, 264};
static constexpr u16 kSwap64[] = {104, 112};

// These tie the struct to the offset lists: moving a field stops the build instead of letting the
// swap reverse the wrong bytes. Offsets 92 and 100 also rest on the layout of ZKD.
static_assert(offsetof(_DEF_DATADESCRIPTION_, timeMode) == 68);
static_assert(offsetof(_DEF_DATADESCRIPTION_, kind) == 72);
static_assert(offsetof(_DEF_DATADESCRIPTION_, format) == 76);
static_assert(offsetof(_DEF_DATADESCRIPTION_, subFormat) == 80);
static_assert(offsetof(_DEF_DATADESCRIPTION_, flags) == 84);
static_assert(offsetof(_DEF_DATADESCRIPTION_, duration) == 88);
static_assert(offsetof(_DEF_DATADESCRIPTION_, mediaTimeScale) == 104);
static_assert(offsetof(_DEF_DATADESCRIPTION_, reserved112) == 112);
static_assert(offsetof(_DEF_DATADESCRIPTION_, maxSampleSize) == 120);
static_assert(offsetof(_DEF_DATADESCRIPTION_, audioFormat) == 124);
static_assert(offsetof(_DEF_DATADESCRIPTION_, mediaFlags) == 128);
static_assert(offsetof(_DEF_DATADESCRIPTION_, channels) == 132);
static_assert(offsetof(_DEF_DATADESCRIPTION_, bitsPerSample) == 134);
static_assert(offsetof(_DEF_DATADESCRIPTION_, sampleRate) == 136);
static_assert(offsetof(_DEF_DATADESCRIPTION_, samplesPerFrame) == 140);
static_assert(offsetof(_DEF_DATADESCRIPTION_, audioBytesPerFrame) == 144);
static_assert(offsetof(_DEF_DATADESCRIPTION_, reserved148) == 148);
static_assert(offsetof(_DEF_DATADESCRIPTION_, reserved150) == 150);
static_assert(offsetof(_DEF_DATADESCRIPTION_, codec) == 252);
static_assert(offsetof(_DEF_DATADESCRIPTION_, profile) == 256);
static_assert(offsetof(_DEF_DATADESCRIPTION_, videoBytesPerFrame) == 260);
static_assert(offsetof(_DEF_DATADESCRIPTION_, timeScale) == 264);
static_assert(offsetof(_DEF_DATADESCRIPTION_, width) == 268);
static_assert(offsetof(_DEF_DATADESCRIPTION_, height) == 270);
static_assert(offsetof(_DEF_DATADESCRIPTION_, colourSpace) == 272);
static_assert(offsetof(_DEF_DATADESCRIPTION_, extUsed) == 274);
static_assert(offsetof(_DEF_DATADESCRIPTION_, ext) == 276);

// Exchanges bytes from both ends inwards; for n = 4 the pairs are 0 and 3, then 1 and 2. n must be
// at least 1, since n - 1 would wrap for 0.
static void Reverse(u8* p, u32 n) {
  for (u32 i = 0, j = n - 1; i < j; ++i, --j) {
    u8 t = p[i];
    p[i] = p[j];
    p[j] = t;
  }
}

void DEF_DATADESCRIPTION_SWIXEL(_DEF_DATADESCRIPTION_* d) {
  if (!d) return;
  u8* b = reinterpret_cast<u8*>(d);
  for (u16 o : kSwap16) Reverse(b + o, 2);
  for (u16 o : kSwap32) Reverse(b + o, 4);
  for (u16 o : kSwap64) Reverse(b + o, 8);
}

u8 DEF_DATADESCRIPTION_VALIDATE(const _DEF_DATADESCRIPTION_* d) {
  if (!d) return 0;
  // Expects host byte order: 1276 is 0x04FC, so a description still in the other order shows
  // 0xFC04 = 64516 and fails. A completely full ext of 1000 bytes passes.
  return d->size == DEF_DATADESCRIPTION_SIZE && d->extUsed <= DEF_DATADESCRIPTION_EXT_SIZE ? 1 : 0;
}

// Atomic because the look-up may be installed while another thread is building a text form; null
// means none is installed.
static std::atomic<DEF_COLOURSPACE_NAME_PROC> gDEF_COLOURSPACE_PROC{nullptr};

void DEF_DATADESCRIPTION_SET_COLOURSPACE_PROC(DEF_COLOURSPACE_NAME_PROC proc) { gDEF_COLOURSPACE_PROC = proc; }

// Each piece goes on whole or, when it would pass 255 characters, not at all.
static void Add(PSTRING out, const char* s) { STR_ADD(out, PStr(s)); }
static void Add(PSTRING out, const u8* pstr) { STR_ADD(out, pstr); }

static void AddCode(PSTRING out, u32 code) {
  Str255 t;
  FT_OSType_TO_TEXT(code, t);
  STR_ADD(out, t);
}

static u32 Swapped32(u32 v) { return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24); }

// Builds the line from left to right: format, sub-format, duration, time mode, then the video and
// audio groups as the flags ask. An audio group may read [A: 16B, 2Ch, 48K BE |STEREO].
void DEF_DATADESCRIPTION_TOSTRING(const _DEF_DATADESCRIPTION_* d, PSTRING out) {
  if (!out) return;
  out[0] = 0;
  if (!d) return;
  Str255 name;
  if (!DEF_DATAFORMATS_TYPE2NAME(d->format, nullptr, name)) {
    Add(out, name);  // "Unknown", nothing else
    return;
  }
  Add(out, name);
  if (DEF_DATAFORMATS_SUBTYPE2NAME(d->subFormat, nullptr, nullptr, name)) {
    Add(out, " - ");
    Add(out, name);
  }
  ZKD duration = d->duration;  // the record is packed: read the duration whole
  if (duration.total != 0) {
    Add(out, " - ");
    ZKD_TO_STRING(&duration, name);
    Add(out, name);
  }

  Add(out, " [T: ");
  if (DEF_DATAFORMATS_TIMEBASE_INFO(d->timeMode, name, nullptr, nullptr, nullptr)) Add(out, name);
  Add(out, "]");

  if (d->flags & DEF_DD_VIDEO) {
    Add(out, " [V: ");
    STR_ADD_NUM(out, d->width);
    Add(out, " * ");
    STR_ADD_NUM(out, d->height);
    // Loaded once, so the test and the call use the same pointer even if another thread replaces
    // it in between.
    if (DEF_COLOURSPACE_NAME_PROC proc = gDEF_COLOURSPACE_PROC.load()) {
      name[0] = 0;
      if (proc(d->colourSpace, name)) {
        Add(out, " ");
        Add(out, name);
      }
    }
    Add(out, " '");
    if (const DEF_VIDEOSTD* v = DEF_DATAFORMATS_VIDEOSTD_INFO(0, d->codec))
      Add(out, v->name);
    else
      AddCode(out, d->codec);
    Add(out, "' ");
    if (d->flags & DEF_DD_WIDESCREEN) Add(out, "|16:9");
    if (d->flags & DEF_DD_PROGRESSIVE) Add(out, "|Progressive");
    Add(out, "]");
  }

  // The mask is 2 | 4 | 8 = 14: the default bit and the bits of tracks 1 and 2.
  if (d->flags & (DEF_DD_AUDIO_DEFAULT | DEF_DD_AUDIO_TRACK1 | (DEF_DD_AUDIO_TRACK1 << 1))) {
    Add(out, " [A: ");
    STR_ADD_NUM(out, d->bitsPerSample);
    Add(out, "B, ");
    STR_ADD_NUM(out, d->channels);
    Add(out, "Ch,");
    switch (d->sampleRate) {
      case DEF_RATE_96K: Add(out, " 96K"); break;
      case DEF_RATE_48K: Add(out, " 48K"); break;
      case DEF_RATE_44K1: Add(out, " 44.1K"); break;
      case DEF_RATE_32K: Add(out, " 32K"); break;
      default: Add(out, " ??"); break;
    }
    // 'fl32' is accepted in either byte order; the other codes match only as written, and a code
    // that matches none is shown as it is.
    const u32 af = d->audioFormat;
    if (af == FOURCC("twos"))
      Add(out, " BE ");
    else if (af == FOURCC("sowt"))
      Add(out, " LE ");
    else if (af == FOURCC("NONE"))
      Add(out, " NE ");
    else if (af == FOURCC("fl32") || af == Swapped32(FOURCC("fl32")))
      Add(out, " FL ");
    else {
      Add(out, " '");
      AddCode(out, af);
      Add(out, "' ");
    }
    if (d->mediaFlags & DEF_DD_MEDIA_LOCKED) Add(out, "|LOCK");
    if (d->mediaFlags & DEF_DD_MEDIA_STEREO) Add(out, "|STEREO");
    Add(out, "]");
  }
}

u32 DEF_RATE_HZ(u32 rate) {
  // These come before the shift, which alone would turn the word of 96000 into 30464. The word of
  // 48000, 0xBB800000, matches none of the four, and the shift gives 48000 back.
  for (u32 hz : {88200u, 96000u, 176400u, 192000u})
    if (rate == DEF_RATE_WORD(hz)) return hz;
  return rate >> 16;
}
