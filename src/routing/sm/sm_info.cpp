// The sound-file readers: which one takes a file, and the AIFF/AIFC, WAVE,
// 'snd ' resource, Sound Designer II and movie readers.
//
// Above 16 bits per sample, at 65536 Hz and more (16.16 cannot hold it) and
// for compressed AIFC data our own playback cannot render the samples; such
// files go to the movie reader (kind 5), which plays them at their own rate.
#include <cmath>
#include <cstring>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

#include "core/fs/fs.h"
#include "core/str/str.h"
#include "media/dff/dff_aiff.h"
#include "routing/sm/sm.h"

namespace {

// Handed back by a reader in place of a result code. SM_INFO swaps it for the movie reader's own
// result before it stores or returns anything, but a direct caller of a reader can receive it.
constexpr i16 kToMovie = 0x7001;  // internal: the movie reader takes the file

u32 Be32(const u8* p) { return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3]; }
u16 Be16(const u8* p) { return u16(p[0] << 8 | p[1]); }
u32 Le32(const u8* p) { return u32(p[3]) << 24 | u32(p[2]) << 16 | u32(p[1]) << 8 | p[0]; }
u16 Le16(const u8* p) { return u16(p[1] << 8 | p[0]); }

// A file's data, read at positions.
struct Data {
  // Owned by this object: the destructor closes it, so the readers can return from any point
  // without closing the file themselves.
  FT_FILEREF* ref = nullptr;
  u64 size = 0;
  bool Open(const ZK_FSPEC* file) {
    if (!FT_R_OPEN_EXTENDED(file, &ref, 0)) return false;
    const i64 eof = FT_GET_EOF(ref);
    size = eof > 0 ? u64(eof) : 0;
    return true;
  }
  bool At(u64 pos, void* buf, u32 n) {
    // The position is compared first so that size - pos cannot wrap. With 100 bytes, a read of 8
    // at 96 fails because only 4 remain.
    return pos <= size && n <= size - pos && FT_SET_FPOS(ref, pos) && FT_R_READOBJ(ref, n, buf);
  }
  ~Data() {
    if (ref) FT_R_CLOSE(&ref);
  }
};

// Sample formats our channels render; anything else goes to the movie reader.
bool Renderable(u16 bits, u64 hz, OSTYPE compression) {
  const bool plain = compression == FOURCC("NONE") || compression == FOURCC("twos") ||
                     compression == FOURCC("sowt") || compression == FOURCC("raw ");
  return bits <= 16 && hz < 65536 && plain;
}

// Reads "ddddd[.,]ffff" into 16.16; at most 15 characters a side.
u32 RateFromText(const u8* text, u32 len) {
  u32 i = 0, whole = 0;
  for (u32 n = 0; i < len && text[i] != '.' && text[i] != ','; ++i)
    if (n < 15 && text[i] >= '0' && text[i] <= '9') whole = whole * 10 + (text[i] - '0'), ++n;
  f64 frac = 0, scale = 0.1;
  if (i < len) ++i;
  for (u32 n = 0; i < len && n < 15; ++i, ++n)
    if (text[i] >= '0' && text[i] <= '9') frac += (text[i] - '0') * scale, scale /= 10;
  return (whole << 16) | u32(frac * 65536.0);
}

// Reads a length-prefixed string resource and fails when the length byte exceeds the bytes
// present. The text returned points into the resource's bytes, so it has to be used before the
// fork is closed; a caller passing text must pass len as well.
bool DecimalResource(SM_RESOURCE_FORK* f, i16 id, u32* value, const u8** text = nullptr, u32* len = nullptr) {
  const u8* d = nullptr;
  u32 n = 0;
  if (!SM_RSRC_GET(f, FOURCC("STR "), id, &d, &n) || n < 1 || d[0] > n - 1) return false;
  if (text) *text = d + 1, *len = d[0];
  u32 v = 0;
  // Every non-digit is dropped, a decimal point included: "44100.0" would become 441000. That is
  // why the sample rate is parsed from the text by RateFromText instead.
  for (u32 i = 1; i <= d[0]; ++i)
    if (d[i] >= '0' && d[i] <= '9') v = v * 10 + (d[i] - '0');
  *value = v;
  return true;
}

constexpr i16 kResNotFound = -192;  // no such resource
constexpr i16 kResFileNotFound = -193;  // no resource fork

}  // namespace

void MEDIA_INIT_AUDIO_INFO(MEDIA_AUDIO_INFO* info) {
  if (!info) return;
  // The kind survives the reset, so a caller wanting it cleared must do so before the call, as
  // SM_INFO does.
  const u16 kind = info->kind;
  *info = MEDIA_AUDIO_INFO{};
  info->kind = kind;
  info->channels = 2;
  info->bits = 16;
  info->baseNote = 60;
  info->sampleRate = 44100u << 16;
  info->compression = FOURCC("NONE");
}

// Channels, bits, rate and the final frame count must be set before this call, since everything
// here derives from them.
void SM_CALC_INFO(MEDIA_AUDIO_INFO* info) {
  info->bytesPerFrame = u16(info->channels * (info->bits == 16 ? 2 : 1));
  // A loop end already set is kept, so lowering sampleFrames after this call would leave the old
  // end in place. The AIFF reader therefore limits its frame count first.
  if (!info->loopEnd) info->loopEnd = info->sampleFrames;
  info->videoFrames = SM_AF2VF(info->sampleRate, info->sampleFrames);
  info->duration = SMPTE_FRAMES2TIME(info->videoFrames);
  // The fallback rate is used as its whole part, 22254. A rate below 1 Hz gives hz 0, and the
  // seconds become 0 rather than a division by zero.
  const u32 hz = (info->sampleRate ? info->sampleRate : 0x56EE8BA3u) >> 16;
  info->seconds = hz ? f64(info->sampleFrames) / hz : 0;
}

u8 SM_SFGET_FILEFILTER(const ZK_FSPEC*, OSTYPE type) {
  // 'M4A ' and the types type-less names get from ".m4a" and ".mp3" are
  // movie-read files too.
  static const OSTYPE kTaken[] = {FOURCC("AIFF"), FOURCC("Sd2f"), FOURCC("sfil"), FOURCC("WAVE"),
                                  FOURCC("MooV"), FOURCC("Mp3 "), FOURCC("MPG3"), FOURCC("MPEG"),
                                  FOURCC("dvc!"), FOURCC("PLAY"), FOURCC("M4A "), FOURCC("m4a "),
                                  FOURCC("mp3 ")};
  for (OSTYPE t : kTaken)
    if (t == type) return 0;
  return 1;
}

// Walks the chunks from the start of the file until the sound data chunk, which ends the search.
// Only a FORM chunk is entered rather than stepped over, and COMM counts only after it.
i16 SM_AIFF_GET_INFO(const ZK_FSPEC* file, MEDIA_AUDIO_INFO* info) {
  Data f;
  if (!f.Open(file)) return -1;
  OSTYPE form = 0;
  bool common = false;
  // Holds the rate in whole Hz beside the 16.16 field, so that Renderable can still recognise
  // rates of 65536 and more.
  u64 hz = 0;
  u64 p = 0;
  for (;;) {
    u8 h[30];
    // The 0 returned without a COMM chunk is not a success for SM_INFO: the frame count is still 0
    // there, which it turns into -1.
    if (!f.At(p, h, 8)) return common ? 11 : 0;  // the file ends without sound data
    const OSTYPE id = Be32(h);
    const u32 size = Be32(h + 4);
    if (id == FOURCC("FORM")) {
      if (!f.At(p, h, 12)) return 12;
      form = Be32(h + 8);
      if (form != FOURCC("AIFF") && form != FOURCC("AIFC")) return 12;
      p += 12;
    } else if (id == FOURCC("COMM") && form) {
      // The chunk header takes 8 bytes and the common fields 18; AIFC adds the 4-byte compression
      // type, which makes 30, the size of h.
      const u32 n = form == FOURCC("AIFC") ? 30 : 26;
      if (!f.At(p, h, n)) return 12;
      info->channels = Be16(h + 8);
      info->sampleFrames = Be32(h + 10);
      info->bits = Be16(h + 14);
      info->sampleRate = _DFF_AIFF_RATE_FROM_EXTENDED(h + 16, &hz);
      if (!info->sampleRate) info->sampleRate = 44100u << 16, hz = 44100;
      info->compression = form == FOURCC("AIFC") ? Be32(h + 26) : FOURCC("NONE");
      if (!info->channels || !info->bits) return 12;
      common = true;
      p = form == FOURCC("AIFC") ? p + 8 + size : p + 26;
    } else if (id == FOURCC("SSND") || id == FOURCC("APCM")) {
      if (!f.At(p, h, 16)) return 12;
      // The chunk's own offset field counts from behind its 16 header bytes. A chunk at 54 with
      // offset 0 has its first sample at 70.
      info->dataOffset = u32(p + 16 + Be32(h + 8));
      if (!size) return 11;
      if (common && !Renderable(info->bits, hz, info->compression)) return kToMovie;
      // Frames the file cannot hold are not played.
      if (info->sampleFrames && info->bits && info->channels) {
        // With 16-bit stereo a frame is 4 bytes, so 1000 remaining bytes limit the count to 250
        // frames.
        const u64 bpf = u64(info->channels) * (info->bits == 16 ? 2 : 1);
        const u64 have = info->dataOffset < f.size ? (f.size - info->dataOffset) / bpf : 0;
        if (info->sampleFrames > have) info->sampleFrames = u32(have);
        SM_CALC_INFO(info);
      }
      return 0;
    } else {
      // Chunks are padded to an even length: a size of 5 advances 14 bytes. The 64-bit sum keeps a
      // huge size from wrapping back into the file.
      p += 8 + u64(size) + (size & 1);
      if (p > f.size) {
        info->sampleFrames = 0;
        return 12;
      }
    }
  }
}

// The format chunk must directly follow the 12-byte RIFF header; other chunks are stepped over
// only between it and the sound data.
i16 SM_WAVE_GET_INFO(const ZK_FSPEC* file, MEDIA_AUDIO_INFO* info) {
  Data f;
  if (!f.Open(file)) return -1;
  u8 h[16];
  if (!f.At(0, h, 12)) return -1;
  if (std::memcmp(h, "RIFF", 4) || std::memcmp(h + 8, "WAVE", 4)) return 16;
  u64 p = 12;
  if (!f.At(p, h, 8)) return -1;
  if (std::memcmp(h, "fmt ", 4)) return 20;
  const u32 fmtSize = Le32(h + 4);
  p += 8;
  u64 hz = 44100;
  if (fmtSize < 14) return 17;
  {
    // The plain 14- and 16-byte forms, the 18-byte form with an empty
    // extension, and the extensible form, whose sub-format (at byte 24)
    // must be integer PCM.
    u8 fmt[26] = {};
    if (!f.At(p, fmt, fmtSize < sizeof fmt ? fmtSize : u32(sizeof fmt))) return -1;
    const u16 tag = Le16(fmt);
    // The size test of 40 comes before the sub-format is looked at, and also guarantees that all
    // 26 bytes of fmt were read.
    if (tag != 1 && !(tag == 0xFFFE && fmtSize >= 40 && Le16(fmt + 24) == 1)) return 17;
    info->channels = Le16(fmt + 2);
    hz = Le32(fmt + 4);
    // Rates of 65536 Hz and more lose their high bits here, but hz keeps them and sends such files
    // to the movie reader below.
    info->sampleRate = u32(hz << 16);
    info->bits = fmtSize >= 16 ? Le16(fmt + 14) : 8;
    if (!info->channels || !info->bits) return 17;
    p += fmtSize + (fmtSize & 1);
  }
  // Writers put other chunks (LIST, bext, fact...) before the sound data:
  // step over them, each padded to an even size.
  for (;;) {
    // Also what ends the loop when there is no sound data: p grows by at least 8 each pass until
    // the read fails.
    if (!f.At(p, h, 8)) return 18;
    if (!std::memcmp(h, "data", 4)) break;
    const u64 size = Le32(h + 4);
    p += 8 + size + (size & 1);
  }
  if (!Renderable(info->bits, hz, FOURCC("NONE"))) return kToMovie;
  info->dataOffset = u32(p + 8);
  // A data size beyond the file's end counts what the file holds.
  const u64 bytes = std::min<u64>(Le32(h + 4), f.size - std::min<u64>(f.size, p + 8));
  // If the chunk claims 1000 bytes but the file holds only 400 more, 16-bit stereo gives 100
  // frames.
  info->sampleFrames = u32(bytes / info->channels / (info->bits == 16 ? 2 : 1));
  SM_CALC_INFO(info);
  return 0;
}

u8 SM_SND_snd2INFO(const u8* r, u32 size, MEDIA_AUDIO_INFO* info, const u8** samples) {
  if (!r || !info || size < 6) return 0;
  // The header's offset: behind the format's fields and its sound commands,
  // the first command's second parameter.
  const u16 format = Be16(r);
  u32 at;
  if (format == 1) {
    const u32 mods = Be16(r + 2);
    // Two bytes of format, two of count, then 6 per entry: one entry puts the command count at 10
    // and the header offset at 16.
    at = 4 + mods * 6;
  } else if (format == 2) {
    at = 4;
  } else {
    return 0;
  }
  if (u64(at) + 2 + 8 > size || Be16(r + at) == 0) return 0;
  const u32 header = Be32(r + at + 2 + 4);
  if (u64(header) + 22 > size) return 0;
  const u8* h = r + header;
  const u8 encode = h[20];
  u32 skip = 0;
  if (encode == 254) return 0;
  if (encode == 255) {
    // A size of exactly 100 is let through because SM_SND_GET_INFO passes only the resource's
    // first 100 bytes. The next test still requires the 50 bytes that are read here.
    if (u64(header) + 64 > size && size != 100) return 0;
    if (u64(header) + 50 > size) return 0;
    info->channels = u16(Be32(h + 4));
    info->bits = Be16(h + 48);
    info->sampleFrames = Be32(h + 22);
    skip = 64;
  } else if (encode == 0) {
    info->channels = 1;
    info->bits = 8;
    info->sampleFrames = Be32(h + 4);
    skip = 22;
  }
  // For other encode values skip stays 0 and info keeps what the caller put in. Coming from
  // SM_INFO that means 0 frames, which it refuses.
  if (skip) {
    info->compression = FOURCC("NONE");
    info->sampleRate = Be32(h + 8);
    info->loopStart = Be32(h + 12);
    info->loopEnd = Be32(h + 16);
    info->baseNote = h[21];
  }
  info->dataOffset = header + skip;
  if (samples) *samples = h + skip;
  if (!info->channels || !info->bits) return 0;
  SM_CALC_INFO(info);
  return 1;
}

i16 SM_SND_GET_INFO(const ZK_FSPEC* file, MEDIA_AUDIO_INFO* info) {
  u32 size = 0;
  u8* r = SM_SND_GET_RESOURCE(file, 1, &size);
  if (!r) return 5;
  const u8 ok = SM_SND_snd2INFO(r, size, info, nullptr);
  MEM_DISPOSE_PTR(&r);
  if (!ok) {
    // Seen only by direct callers; SM_INFO overwrites it with the 5 returned here.
    if (gSM) gSM->lastError = 6;
    return 5;
  }
  return 0;
}

// The samples fill the data fork from byte 0, while the format comes from three string resources:
// 1000 bytes per sample, 1001 rate, 1002 channels. Missing any one fails the file, but the fork is
// closed before that is reported.
i16 SM_SDII_GET_INFO(const ZK_FSPEC* file, MEDIA_AUDIO_INFO* info) {
  u64 dataSize = 0;
  ZK_FSPEC copy = *file;
  FT_GET_FINFO(&copy, nullptr, nullptr, nullptr, &dataSize, nullptr);
  SM_RESOURCE_FORK* f = SM_RSRC_OPEN(file);
  if (!f) return kResFileNotFound;
  i16 result = 0;
  u32 channels = 0, width = 0, v = 0;
  const u8* text = nullptr;
  u32 len = 0;
  if (DecimalResource(f, 1002, &v)) channels = v, info->channels = u16(v);
  else result = kResNotFound;
  if (DecimalResource(f, 1000, &v)) width = v, info->bits = u16(8 * v);
  else result = kResNotFound;
  if (DecimalResource(f, 1001, &v, &text, &len)) info->sampleRate = RateFromText(text, len);
  else result = kResNotFound;
  SM_RSRC_CLOSE(&f);
  if (result) return result;
  // The description holds 16 bits of channels: a count beyond them is as
  // unusable as none.
  if (!channels || !width || channels > 0xFFFF) return -1;
  if (width > 2 || (info->sampleRate >> 16) == 0) return kToMovie;
  // 1764000 bytes with 2 channels of 2 bytes give 441000 frames.
  info->sampleFrames = u32(std::min<u64>(dataSize / channels / width, 0xFFFFFFFFu));
  info->dataOffset = 0;
  SM_CALC_INFO(info);
  return 0;
}

i16 SM_QT_GET_INFO(const ZK_FSPEC* file, MEDIA_AUDIO_INFO* info) {
  std::string path;
  if (!FT_FSSpec_TO_POSIX(file, &path)) return 48;
  AVFormatContext* ctx = nullptr;
  // libavformat frees the context itself when opening fails, so this return needs no close.
  if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) return 48;
  i16 result = 48;
  if (avformat_find_stream_info(ctx, nullptr) >= 0 && ctx->duration > 0) {
    info->seconds = f64(ctx->duration) / AV_TIME_BASE;
    info->videoFrames = u32(info->seconds * gFPS);
    info->duration = SMPTE_FRAMES2TIME(info->videoFrames);
    info->kind = SM_KIND_MOVIE;
    // A placeholder that gets the file past SM_INFO's check for 0 frames; the real length is in
    // seconds.
    if (!info->sampleFrames) info->sampleFrames = 1;
    result = 0;
  }
  avformat_close_input(&ctx);
  return result;
}

// Chooses a reader by file type, falls back to the movie reader when asked to, and reduces the
// outcome to one code.
i16 SM_INFO(const ZK_FSPEC* file, MEDIA_AUDIO_INFO* info) {
  if (!SM_INIT() || !file || !info) return -1;
  // 41 means no reader was chosen and becomes -1 at the end.
  i16 result = 41;
  info->kind = 0;
  MEDIA_INIT_AUDIO_INFO(info);
  ZK_FSPEC located = *file;
  ZK_FINFO finfo{};
  FT_GET_FINFO(&located, nullptr, nullptr, &finfo, nullptr, nullptr);
  OSTYPE type = finfo.type;
  FT_FIX_FILETYPE(file->name, &type);
  // With the setting on, AIFF, WAVE and Sd2f files fall through to the filter below, which accepts
  // them for the movie reader. 'sfil' files keep their own reader either way.
  const bool own = !gSMPREF.movieForAiffWave;
  if (own && type == FOURCC("AIFF")) {
    info->kind = SM_KIND_AIFF;
    result = SM_AIFF_GET_INFO(file, info);
  } else if (own && type == FOURCC("WAVE")) {
    info->kind = SM_KIND_WAVE;
    result = SM_WAVE_GET_INFO(file, info);
  } else if (own && type == FOURCC("Sd2f")) {
    info->kind = SM_KIND_SDII;
    result = SM_SDII_GET_INFO(file, info);
  } else if (type == FOURCC("sfil")) {
    info->kind = SM_KIND_SND;
    result = SM_SND_GET_INFO(file, info);
  } else if (!SM_SFGET_FILEFILTER(file, type)) {
    result = kToMovie;
  }
  if (result == kToMovie) {
    // Discards what the first reader filled in; otherwise its frame count would survive, as the
    // movie reader sets one only when it is 0.
    MEDIA_INIT_AUDIO_INFO(info);
    result = SM_QT_GET_INFO(file, info);
    if (result == 0) info->kind = SM_KIND_MOVIE;
  }
  if (result == 0 && !info->sampleFrames) result = -1;
  if (result == 41) result = -1;
  if (gSM) gSM->lastError = result;
  return result;
}
