// The 'AIFF' kind: an AIFF or AIFC header kept in front of the audio written
// through the write jobs, and a describe walk over an existing file. All
// numbers in the file are big-endian.
#include "media/dff/dff_aiff.h"

#include <cstring>

#include "core/str/str.h"
#include "core/time/time.h"
#include "media/dff/dff_kind.h"

namespace {

constexpr OSTYPE kAIFF = FOURCC("AIFF");
constexpr OSTYPE kAIFC = FOURCC("AIFC");
constexpr u32 kAifcVersion = 0xA2805140u;
constexpr u32 kClampLogged = 1;        // kindFlags: the 4 GiB clamp was logged

u16 Be16(const u8* p) { return u16(p[0] << 8 | p[1]); }
u32 Be32(const u8* p) { return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3]; }
void Put16(u8*& p, u32 v) {
  *p++ = u8(v >> 8);
  *p++ = u8(v);
}
void Put32(u8*& p, u32 v) {
  for (int s = 24; s >= 0; s -= 8) *p++ = u8(v >> s);
}

struct Name {
  OSTYPE type;
  const char* text;
};
// Our names for the compression types a recording may carry.
constexpr Name kNames[] = {
    {FOURCC("NONE"), "not compressed"},       {FOURCC("twos"), "big-endian integer"},
    {FOURCC("sowt"), "little-endian integer"}, {FOURCC("raw "), "offset binary"},
    {FOURCC("in24"), "24-bit integer"},       {FOURCC("in32"), "32-bit integer"},
    {FOURCC("fl32"), "32-bit float"},         {FOURCC("fl64"), "64-bit float"},
    {FOURCC("alaw"), "A-law 2:1"},            {FOURCC("ulaw"), "mu-law 2:1"},
    {FOURCC("ima4"), "IMA ADPCM 4:1"},        {FOURCC("MAC3"), "MACE 3:1"},
    {FOURCC("MAC6"), "MACE 6:1"},
};

// ---- the header writer ----

u8 IsAifc(OSTYPE format) { return format != 0 && format != FOURCC("NONE") && format != FOURCC("twos"); }

u32 Clamp(DFF_FILE* f, u64 v) {
  if (v <= 0xFFFFFFFFull) return u32(v);
  if (!(f->kindFlags & kClampLogged)) {
    f->kindFlags |= kClampLogged;
    _DFF_LOG(f, "AIFF sizes held at 4 GiB", 0);
  }
  return 0xFFFFFFFFu;
}

// Builds the header into out (room for 12 + 12 + 8 + 22 + 32 + 8 + 102 + 1 +
// 16 bytes) and answers its length.
u32 BuildHeader(DFF_FILE* f, u8* out) {
  const _DEF_DATADESCRIPTION_& d = f->description;
  const bool aifc = IsAifc(d.audioFormat);
  Str255 name{};
  u32 nameBytes = 0, extraBytes = 0;
  const u8* extra = nullptr;
  u16 extraLen = 0;
  if (aifc) {
    _DFF_AIFF_COMPRESSION_NAME(d.audioFormat, name);
    nameBytes = (1u + name[0] + 1u) & ~1u;
    extraLen = _DFF_DESC_EXTRA_AUDIO(&d, &extra);
    extraBytes = 12 + 4 + nameBytes + (extraLen ? 8u + ((extraLen + 1u) & ~1u) : 0u);
  }
  const u64 bytes = f->bytesWritten;
  const u32 frameBytes = u32(d.channels) * (d.bitsPerSample / 8u);
  u64 frames = f->audioBlocks ? f->audioBlocks : _DFF_DESC_SAMPLE_COUNT(&f->description);
  if (!frames && frameBytes) frames = bytes / frameBytes;
  // A block counter raised by a capture's room (2002 samples a frame at
  // 48 kHz for 1920 written) would claim sound past the data: plain
  // samples never count more frames than the bytes hold.
  const bool plain = !aifc || d.audioFormat == FOURCC("sowt");
  if (plain && frameBytes && frames > bytes / frameBytes) frames = bytes / frameBytes;

  u8* p = out;
  Put32(p, FOURCC("FORM"));
  Put32(p, Clamp(f, bytes + 46 + extraBytes));
  Put32(p, aifc ? kAIFC : kAIFF);
  if (aifc) {
    Put32(p, FOURCC("FVER"));
    Put32(p, 4);
    Put32(p, kAifcVersion);
  }
  Put32(p, FOURCC("COMM"));
  Put32(p, aifc ? 22 + nameBytes : 18);
  Put16(p, d.channels);
  Put32(p, Clamp(f, frames));
  Put16(p, d.bitsPerSample);
  _DFF_AIFF_RATE_TO_EXTENDED(d.sampleRate, p);
  p += 10;
  if (aifc) {
    Put32(p, d.audioFormat);
    std::memset(p, 0, nameBytes);
    std::memcpy(p, name, 1u + name[0]);
    p += nameBytes;
    if (extraLen) {
      // An odd extra block is padded so that SSND stays on an even offset.
      const u32 padded = (extraLen + 1u) & ~1u;
      Put32(p, FOURCC("wave"));
      Put32(p, extraLen);
      std::memset(p, 0, padded);
      std::memcpy(p, extra, extraLen);
      p += padded;
    }
  }
  Put32(p, FOURCC("SSND"));
  Put32(p, Clamp(f, bytes + 8));
  Put32(p, 0);
  Put32(p, 0);
  return u32(p - out);
}

// The header step, under the file's section: the whole header as one copied
// write at offset 0, its completion marked as the header's.
void Header(DFF_FILE* f) {
  u8 header[256];
  const u32 n = BuildHeader(f, header);
  if (!f->headerExists) {
    f->dataStart = f->writePosition = n;
    if (f->dataEnd < n) f->dataEnd = n;
    f->headerExists = 1;
  }
  if (f->fileObject)
    ZK_FS_FILE_WRITE(f->fileObject, header, n, 0, ZK_FSFILE_ASYNC | ZK_FSFILE_COPY_DATA | ZK_FSFILE_AT_POSITION,
                     kDFF_HEADER_WRITE);
}

// The header write's completion: no data, no job.
u8 FileEvent(DFF_FILE* f, const DFF_FILE_EVENT* ev) {
  if (!f->openForWriting || ev->event != kZK_FSFILE_EV_WRITTEN || ev->userData != kDFF_HEADER_WRITE) return 0;
  if (ev->status) {
    f->writeFailed = 1;
    _DFF_LOG(f, "File Write Error", ev->status);
  }
  if (f->firstWriteCompleted && !f->hasData) {
    ZK_ASYNC_CRITSECT_ENTER(f->critSect);
    f->hasData = 1;
    ZK_ASYNC_CRITSECT_LEAVE(f->critSect);
  }
  // First data is reported only once there is data.
  if (ev->status == 0 && !f->firstDataReported && f->hasData) {
    f->firstDataReported = 1;
    _DFF_SEND(f, DFF_MSG_FIRST_DATA);
  }
  _DFF_SEND(f, DFF_MSG_HEADER);
  return 1;
}

// ---- the reader ----

u8 ReadFile(void* context, u64 position, void* buffer, u32 count) {
  return _DFF_READ_SYNC(static_cast<DFF_FILE*>(context), position, buffer, count);
}

u8 Opened(DFF_FILE* f) {
  const DFF_READ_IO io{f, ReadFile, _DFF_FILE_SIZE(f)};
  _DFF_AIFF_WALK(&io, &f->description);
  return 1;  // the walk never rejects a file
}

}  // namespace

const DFF_KIND_ROW gDFF_ROW_AIFF = {
    .code = FOURCC("AIFF"),
    .flags = DFF_ROW_READS,
    .opened = Opened,  // no sample reads
    .fileEvent = FileEvent,
    .header = Header,
};

void _DFF_AIFF_COMPRESSION_NAME(OSTYPE type, u8* name) {
  name[0] = 0;
  for (const Name& n : kNames)
    if (n.type == type) {
      const u32 len = u32(std::strlen(n.text));
      std::memcpy(name + 1, n.text, len);
      name[0] = u8(len);
      return;
    }
}

u32 _DFF_AIFF_RATE_FROM_EXTENDED(const u8 ext[10], u64* hz) {
  if (hz) *hz = 0;
  const u32 signExp = Be16(ext);
  u64 mantissa = 0;
  for (int i = 0; i < 8; ++i) mantissa = mantissa << 8 | ext[2 + i];
  const u32 exponent = signExp & 0x7FFF;
  if ((signExp & 0x8000) || exponent == 0x7FFF || mantissa == 0) return 0;
  // value = mantissa * 2^(exponent - 16383 - 63); in 16.16 one more 2^16.
  const i32 shift = i32(exponent) - 16383 - 63 + 16;
  u64 fixed;
  if (shift >= 0) {
    if (shift >= 64 || (shift > 0 && (mantissa >> (64 - shift)) != 0)) return 0;
    fixed = mantissa << shift;
  } else {
    if (shift <= -64) return 0;
    fixed = mantissa >> -shift;
  }
  if (hz) *hz = fixed >> 16;
  return u32(fixed);
}

void _DFF_AIFF_RATE_TO_EXTENDED(u32 rate, u8 ext[10]) {
  std::memset(ext, 0, 10);
  const u64 fixed = DEF_RATE_HZ(rate) > 65535 ? u64(DEF_RATE_HZ(rate)) << 16 : rate;
  if (!fixed) return;
  int top = 63;
  while (!(fixed >> top)) --top;
  const u64 mantissa = fixed << (63 - top);
  const u32 exponent = u32(16383 + top - 16);
  ext[0] = u8(exponent >> 8);
  ext[1] = u8(exponent);
  for (int i = 0; i < 8; ++i) ext[2 + i] = u8(mantissa >> (56 - 8 * i));
}

void _DFF_AIFF_WALK(const DFF_READ_IO* io, _DEF_DATADESCRIPTION_* d) {
  if (!io || !io->readAt || !d) return;
  OSTYPE form = 0;
  u32 frames = 0;
  u64 hz = 0;
  u64 offset = 0;
  while (offset < io->size) {
    u8 head[8];
    if (!io->readAt(io->context, offset, head, 8)) break;
    const OSTYPE id = Be32(head);
    const u64 size = Be32(head + 4);
    if (id == FOURCC("FORM")) {
      u8 type[4];
      if (!io->readAt(io->context, offset + 8, type, 4)) break;
      form = Be32(type);
      if (form != kAIFF && form != kAIFC) break;
      offset += 12;
      continue;
    }
    if (id == FOURCC("COMM") && form) {
      u8 comm[30];
      const u32 n = form == kAIFC ? 30 : 26;
      if (!io->readAt(io->context, offset, comm, n)) break;
      d->channels = Be16(comm + 8);
      frames = Be32(comm + 10);
      d->bitsPerSample = Be16(comm + 14);
      d->sampleRate = _DFF_AIFF_RATE_FROM_EXTENDED(comm + 16, &hz);
      if (!d->sampleRate) {
        d->sampleRate = DEF_RATE_44K1;
        hz = 44100;
      }
      d->audioFormat = form == kAIFC ? Be32(comm + 26) : FOURCC("NONE");
      _DFF_DESC_SAMPLE_COUNT(d) = frames;
    } else if (id == FOURCC("SSND") || id == FOURCC("APCM")) {
      u8 ssnd[16];
      if (!io->readAt(io->context, offset, ssnd, 16)) break;
      if (size) _DFF_DESC_TOTAL_BYTES(d) = size;
      break;
    }
    // IFF pads an odd chunk with one byte.
    offset += 8 + size + (size & 1);
  }
  if (!d->bitsPerSample || !d->sampleRate || !hz) return;
  d->size = DEF_DATADESCRIPTION_SIZE;
  d->flags = d->channels == 2 ? DEF_DD_AUDIO_DEFAULT : DEF_DD_AUDIO_TRACK1;
  d->kind = DEF_KIND_AUDIO;
  d->format = FOURCC("radi");
  d->subFormat = form;
  // Whole seconds in frames of the default timebase, then the rest; no
  // duration when the rate is below one sample per frame.
  const u64 fps = u64(gFPS + 0.5f);
  const u64 perFrame = fps ? hz / fps : 0;
  if (!perFrame) return;
  u64 total = (frames / hz) * fps + (frames % hz) / perFrame;
  if (total > 0xFFFFFFFFull) total = 0xFFFFFFFFull;
  ZKD_MAKE_FROM_FRAMES(&d->duration, u32(total));
}
