// Data descriptions to the sample descriptions of new media.
#include <cstring>

#include "core/msg/msg.h"
#include "media/dff/dff_kind.h"
#include "media/qtcodec/imagedesc.h"
#include "media/qtthing/qtthing_extract.h"

namespace {

// The vector is not grown here, so it must already hold at + 2 bytes; callers size the entry first
// and then fill it in.
void PutBe16(std::vector<u8>& v, size_t at, u32 x) {
  v[at] = u8(x >> 8);
  v[at + 1] = u8(x);
}
void PutBe32(std::vector<u8>& v, size_t at, u32 x) {
  for (int i = 0; i < 4; ++i) v[at + size_t(i)] = u8(x >> (24 - 8 * i));
}
u32 Be32(const u8* p) { return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3]; }

void Post(const char* text, i32 code) { ZK_CORE_ERROR(PStr(text), code, PStr("ZK_QT_DESC_2_QTSAMPLEDESCRIPTION")); }

// Fails unless the table knows the mode and both parts of its rate are nonzero, so callers may
// divide by den. They take num as the time scale and den as the sample duration.
bool Rate(u32 mode, u32* num, u32* den) {
  return DEF_DATAFORMATS_TIMEBASE_INFO(mode, nullptr, nullptr, num, den) && *num && *den;
}

// The whole entry: header fields read back into the model's form.
void Finish(MOVIE_SAMPLE_DESC* out) {
  // Reads up to byte 15, so the entry must hold at least 16 bytes; the captions entry has exactly
  // that many.
  const std::vector<u8>& b = out->bytes;
  out->format = Be32(&b[4]);
  out->dataRefIndex = u16(b[14] << 8 | b[15]);
}

u8 Video(const _DEF_DATADESCRIPTION_* d, u32 mode, u32* scale, u32* duration, u16* width, u16* height,
         MOVIE_SAMPLE_DESC* out) {
  // The description belongs to this function until ZK_QT_IMAGEDESC_DISPOSE below, so its bytes are
  // copied out first.
  ZK_QT_IMAGEDESC* desc = ZK_QT_DD2IMDH(d);  // host order
  if (!desc) return 0;
  if (!(d->mediaFlags & DEF_DD_MEDIA_IMAGEDESC)) desc->spatialQuality = 1024;
  // idSize covers any extensions after the fixed structure. It has to be read before the swap,
  // which leaves the fields in file order.
  const size_t size = std::max<size_t>(sizeof(ZK_QT_IMAGEDESC), size_t(desc->idSize));
  out->width = u16(desc->width);
  out->height = u16(desc->height);
  out->depth = u16(desc->depth);
  ZK_QT_IMAGEDESC_SWAP(desc);
  out->bytes.assign(reinterpret_cast<const u8*>(desc), reinterpret_cast<const u8*>(desc) + size);
  ZK_QT_IMAGEDESC_DISPOSE(&desc);
  // Bytes 14 and 15 hold the data reference index, which counts from 1, so a zero low byte becomes
  // 1 before Finish reads it.
  if (!out->bytes[15]) out->bytes[15] = 1;  // data reference 1
  Finish(out);
  // The display size comes from the codec's table row and may differ from the coded size in out.
  // Without a usable row, width and height keep the 0 the caller set.
  const DEF_VIDEOSTD* row = DEF_DATAFORMATS_VIDEOSTD_INFO(0, d->codec);
  if (width && height && row && row->displayWidth && row->displayHeight) {
    *width = row->displayWidth;
    *height = row->displayHeight;
  }
  u32 chosen = mode;
  // The codec's own time mode replaces the requested one, except when the row says 254 or the
  // request is 9.
  if (row && row->timeMode != 254 && row->timeMode != mode && mode != 9) {
    chosen = row->timeMode;
    Post("Selecting Timescale based on CodecID", -1);
  }
  u32 num = 0, den = 0;
  // The requested mode is the fallback when the codec's mode has no rate; only when neither has
  // one does the conversion fail.
  if (!Rate(chosen, &num, &den) && !Rate(mode, &num, &den)) return 0;
  *scale = num;
  *duration = den;
  if (d->mediaFlags & DEF_DD_MEDIA_TIMESCALE) *scale = u32(d->mediaTimeScale);
  return 1;
}

u8 Sound(const _DEF_DATADESCRIPTION_* d, u32* scale, u32* duration, MOVIE_SAMPLE_DESC* out,
         std::vector<u32>* labels) {
  const u8* stored = nullptr;
  const u16 storedSize = (d->mediaFlags & (1u << 2)) ? _DFF_DESC_EXTRA_AUDIO(d, &stored) : 0;
  // A stored sound description is taken over whole. It needs 36 bytes because the rate is read
  // from bytes 32 to 35 below; anything shorter is replaced by a built entry. Labels are filled
  // only for a built one.
  if (storedSize >= 36) {
    out->bytes.assign(stored, stored + storedSize);
  } else {
    out->bytes.assign(52, 0);
    PutBe32(out->bytes, 0, 52);
    PutBe32(out->bytes, 4, d->audioFormat);
    PutBe16(out->bytes, 14, 1);  // data reference
    PutBe16(out->bytes, 16, 1);  // version
    PutBe16(out->bytes, 24, d->channels);
    PutBe16(out->bytes, 26, d->bitsPerSample);
    PutBe16(out->bytes, 28, 0xFFFF);  // compression id -1
    PutBe32(out->bytes, 32, d->sampleRate);
    PutBe32(out->bytes, 36, 1);                   // samples per packet
    PutBe32(out->bytes, 40, 2);                   // bytes per packet
    PutBe32(out->bytes, 44, 2u * d->channels);    // bytes per frame
    PutBe32(out->bytes, 48, 2);                   // bytes per sample
    if (labels) {
      // k: the lowest track bit among flags bits 2 to 9.
      u32 k = 0;
      // With bits 4 and 5 set, k is 2; with none of the bits set it stays 0.
      for (u32 bit = 2; bit <= 9; ++bit)
        if (d->flags & (1u << bit)) {
          k = bit - 2;
          break;
        }
      labels->clear();
      const bool lr = d->mediaFlags & DEF_DD_MEDIA_STEREO;
      // A single channel marked stereo takes its side from k: even gives 1, odd gives 2. Without
      // the mark, two channels at k = 4 get 0x10004 and 0x10005.
      if (d->channels == 1) labels->push_back(lr ? ((k % 2) ? 2u : 1u) : 3u);
      else if (d->channels == 2 && lr) *labels = {1u, 2u};
      else
        for (u32 c = 0; c < d->channels; ++c) labels->push_back(0x10000u + k + c);
    }
  }
  Finish(out);
  const std::vector<u8>& b = out->bytes;
  out->channels = u16(b[24] << 8 | b[25]);
  out->bitsPerSample = u16(b[26] << 8 | b[27]);
  // The time scale is the sample rate (96 kHz as its 32-bit form reads).
  const u32 rate = Be32(&b[32]);
  // The rate is 16.16 fixed point, so 0xBB800000 is 48000. 96000 does not fit in 16 integer bits,
  // hence its own constant.
  out->sampleRate = rate == DEF_RATE_96K ? 96000.0 : rate / 65536.0;
  *scale = rate == DEF_RATE_96K ? 96000u : rate >> 16;
  *duration = 1;
  // A rate below 1 Hz would give a media time scale of 0, so it is refused.
  return *scale ? 1 : 0;
}

}  // namespace

// *out, width and height are reset before the format is looked at, so an unsupported format leaves
// them empty rather than stale.
u8 ZK_QT_DESC_2_QTSAMPLEDESCRIPTION(const _DEF_DATADESCRIPTION_* d, u32 timeMode, u32* timeScale,
                                    u32* sampleDuration, u32 /*unused*/, u16* width, u16* height,
                                    MOVIE_SAMPLE_DESC* out, std::vector<u32>* labels) {
  if (!d || !out || !timeScale || !sampleDuration) return 0;
  const u32 mode = timeMode ? timeMode : d->timeMode;
  if (!mode) {
    Post("No Valid TID", -1);
    return 0;
  }
  if (width) *width = 0;
  if (height) *height = 0;
  *out = MOVIE_SAMPLE_DESC{};
  u32 num = 0, den = 0;
  switch (d->format) {
    case FOURCC("cvid"):
    case FOURCC("dv25"):
    case FOURCC("movi"):
      return Video(d, mode, timeScale, sampleDuration, width, height, out);
    case FOURCC("dfcc"):
      if (!Rate(mode, &num, &den)) return 0;
      *timeScale = num;
      *sampleDuration = den;
      out->bytes.assign(16, 0);
      PutBe32(out->bytes, 0, 16);
      PutBe32(out->bytes, 4, FOURCC("c608"));
      PutBe16(out->bytes, 14, 1);
      Finish(out);
      if (width) *width = d->width;
      if (height) *height = d->height;
      return 1;
    case FOURCC("dftc"): {
      if (!Rate(mode, &num, &den)) return 0;
      *timeScale = num;
      *sampleDuration = den;
      MOVIE_TC_DEF def;
      def.flags = 6 | ((d->flags & (1u << 28)) ? 1u : 0u);  // 24-hour maximum, negative times, drop frame
      def.timeScale = num;
      def.frameDuration = den;
      // The division truncates, so 30000/1001 gives 29 and 60000/1001 gives 59; both are raised to
      // the nominal count that timecode is numbered with.
      u32 fps = den ? num / den : 0;
      if (fps == 29) fps = 30;
      if (fps == 59) fps = 60;
      def.framesPerSecond = u8(fps);
      *out = MOVIE_TC_DESC_MAKE(def);
      return 1;
    }
    case FOURCC("radi"):
      return Sound(d, timeScale, sampleDuration, out, labels);
    default:
      return 0;
  }
}
