// The 'mavi' kind: DV in AVI files, type 1 (one interleaved 'iavs' stream)
// and type 2 ('vids' plus an audio stream). Opening walks the RIFF chunks,
// builds the frame index from 'idx1' and classifies the first DV frame; a
// read hands out one whole frame by its index row. OpenDML extensions
// ('indx', 'AVIX') are not read: a file past its first RIFF opens with the
// frames that RIFF's 'idx1' lists.
#include <cstring>

#include "core/msg/msg.h"
#include "media/dff/dff_dvrows.h"
#include "media/dv/dv.h"

namespace {

constexpr OSTYPE kDV25 = FOURCC("dv25");

u16 Le16(const u8* p) { return u16(p[0] | p[1] << 8); }
u32 Le32(const u8* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }
// Chunk ids are stored as their four characters; compared as our codes.
OSTYPE Id(const u8* p) { return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3]; }

void Debug(const char* text, i32 code, OSTYPE tag) {
  u8 t[5] = {4, u8(tag >> 24), u8(tag >> 16), u8(tag >> 8), u8(tag)};
  ZK_CORE_MESSAGE(PStr("DFF"), code, PStr(text), t, 0, 2);
}

// owned[0]: the index rows; owned[1]: the form and row count.
struct State {
  u32 count;
  u8 form;
};

u8 ReadFile(void* context, u64 position, void* buffer, u32 count) {
  return _DFF_READ_SYNC(static_cast<DFF_FILE*>(context), position, buffer, count);
}

u8 Opened(DFF_FILE* f) {
  const DFF_READ_IO io{f, ReadFile, _DFF_FILE_SIZE(f)};
  DFF_AVI_INDEX index{};
  const u8 dv = _DFF_AVI_WALK(&io, &f->description, &index);
  f->owned[0] = index.rows;
  if (auto* s = static_cast<State*>(MEM_NEW_PTR(sizeof(State), 1 | 4))) {
    s->count = index.count;
    s->form = dv ? u8(index.form) : u8(kDFF_AVI_NOT_DV);
    f->owned[1] = s;
  }
  return dv;
}

u8 Read(DFF_FILE* f) {
  const auto* s = static_cast<const State*>(f->owned[1]);
  const auto* rows = static_cast<const DFF_AVI_ROW*>(f->owned[0]);
  if (!s || !rows || s->form == kDFF_AVI_NOT_DV) return 0;
  // The play buffers ask with no kind (0) and word 3 = 0; the FireWire DV
  // player with word 3 = 13: both read like word 3 = 1.
  const OSTYPE kind = f->readKind ? f->readKind : kDV25;
  u32 word3 = f->readWord3;
  if (word3 == 0 || word3 == 13) word3 = 1;
  if (kind != kDV25 || !(word3 == 1 || (word3 == 3 && s->form == kDFF_AVI_TYPE1))) return 0;
  const DFF_AVI_INDEX index{const_cast<DFF_AVI_ROW*>(rows), s->count, s->form};
  u64 offset = 0;
  u32 size = 0;
  if (!_DFF_AVI_ROW_AT(&index, f->readFirst, _DFF_FILE_SIZE(f), &offset, &size)) return 0;
  return _DFF_DV_READ(f, offset, size, 0, nullptr) != nullptr;
}

u8 FileEvent(DFF_FILE* f, const DFF_FILE_EVENT* ev) {
  if (ev->event != kZK_FSFILE_EV_READ) return 0;
  MEM_OBJ* object = _DFF_DV_TAKE(ev);
  _DFF_DV_PASS_ON(f, ev->buffer, ev->count, ev->status, &object);
  return 1;
}

}  // namespace

u8 _DFF_AVI_ROW_AT(const DFF_AVI_INDEX* index, u64 n, u64 fileSize, u64* offset, u32* size) {
  if (!index || !index->rows || n >= index->count) return 0;
  const DFF_AVI_ROW& row = index->rows[n];
  if (!row.size || row.size > kDV_FRAME_MAX || row.offset > fileSize || row.size > fileSize - row.offset) return 0;
  *offset = row.offset;
  *size = row.size;
  return 1;
}

u8 _DFF_AVI_WALK(const DFF_READ_IO* io, _DEF_DATADESCRIPTION_* d, DFF_AVI_INDEX* index) {
  if (!io || !io->readAt || !d || !index) return 0;
  u8 dv = 0;
  u64 moviBase = 0;
  u32 totalFrames = 0;
  u64 offset = 0;
  while (offset < io->size) {
    u8 head[12];
    if (!io->readAt(io->context, offset, head, 8)) break;
    const OSTYPE id = Id(head);
    const u32 size = Le32(head + 4);
    if (id == FOURCC("RIFF") || id == FOURCC("LIST")) {
      Debug(id == FOURCC("RIFF") ? "AVI RIFF TAG" : "AVI LIST TAG", i32(size), id);
      if (!io->readAt(io->context, offset + 8, head + 8, 4)) break;
      const OSTYPE type = Id(head + 8);
      if (id == FOURCC("RIFF")) {
        if (type != FOURCC("AVI ")) break;
        offset += 12;
        continue;
      }
      if (type == FOURCC("movi")) {
        moviBase = offset + 16;
        offset += 8 + u64(size) + (size & 1);
      } else {
        offset += 12;
      }
      continue;
    }
    Debug("AVI TAG", i32(size), id);
    const u64 data = offset + 8;
    if (id == FOURCC("avih") && size >= 40) {
      u8 h[40];
      if (io->readAt(io->context, data, h, 40)) {
        totalFrames = Le32(h + 16);
        _DFF_DESC_SAMPLE_COUNT(d) = totalFrames;
        d->maxSampleSize = Le32(h + 28);
        d->width = u16(Le32(h + 32));
        d->height = u16(Le32(h + 36));
        d->colourSpace = 6;
      }
    } else if (id == FOURCC("strh") && size >= 40) {
      u8 h[40];
      if (io->readAt(io->context, data, h, 40)) {
        const OSTYPE type = Id(h), handler = Id(h + 4);
        if (handler == FOURCC("dvsd") || handler == FOURCC("dsvd")) {
          if (type == FOURCC("vids") || type == FOURCC("iavs")) {
            d->size = DEF_DATADESCRIPTION_SIZE;
            d->kind = DEF_KIND_MUXED;
            d->format = kDV25;
            d->subFormat = FOURCC("sd50");
            d->codec = kDV25;
            d->videoBytesPerFrame = Le32(h + 36);
            index->form = type == FOURCC("vids") ? kDFF_AVI_TYPE2 : kDFF_AVI_TYPE1;
          }
        } else if (type == FOURCC("auds")) {
          d->audioFormat = FOURCC("twos");
          d->bitsPerSample = 16;
          d->sampleRate = DEF_RATE_48K;
          d->channels = 2;
        } else {
          Debug("streamh.fccType", 0, type);
          Debug("streamh.fccHandler", 0, handler);
        }
      }
    } else if (id == FOURCC("strf") && size >= 16 && size <= 20) {
      u8 w[16];
      if (io->readAt(io->context, data, w, 16) && Le16(w) == 1) {
        d->audioFormat = FOURCC("twos");
        d->channels = Le16(w + 2);
        d->bitsPerSample = Le16(w + 14);
        d->sampleRate = DEF_RATE_48K;
      }
    } else if (id == FOURCC("idx1") && !index->rows) {
      // Room for the entries the chunk holds, as far as the file holds them.
      u64 entries = size / 16;
      const u64 inFile = data < io->size ? (io->size - data) / 16 : 0;
      if (entries > inFile) entries = inFile;
      if (entries > 0x0FFFFFFFu) entries = 0x0FFFFFFFu;
      index->rows = entries ? static_cast<DFF_AVI_ROW*>(MEM_NEW_PTR(u32(entries * sizeof(DFF_AVI_ROW)), 1)) : nullptr;
      bool first = true;
      u8 piece[16 * 256];
      for (u64 e = 0; index->rows && e < entries;) {
        const u32 n = u32(entries - e < 256 ? entries - e : 256);
        if (!io->readAt(io->context, data + e * 16, piece, n * 16)) break;
        for (u32 i = 0; i < n; ++i) {
          const u8* entry = piece + 16 * i;
          if (Id(entry) != FOURCC("00dc")) continue;
          DFF_AVI_ROW& row = index->rows[index->count++];
          row.unused = 0;
          row.offset = moviBase + Le32(entry + 8);
          row.size = Le32(entry + 12);
          if (!first) continue;
          first = false;
          if (d->format != kDV25 || (row.size != kDV_FRAME_625 && row.size != kDV_FRAME_525)) continue;
          if (u8* frame = static_cast<u8*>(MEM_NEW_PTR(row.size, 1))) {
            if (io->readAt(io->context, row.offset, frame, row.size))
              dv = DV_STD_FRAME2DATADESCRIPTION(frame, row.size, d);
            MEM_DISPOSE_PTR(&frame);
          }
        }
        e += n;
      }
    }
    // RIFF pads an odd chunk with one byte.
    offset = data + u64(size) + (size & 1);
  }
  // The count is what the index can serve.
  u64 count = _DFF_DESC_SAMPLE_COUNT(d);
  if (dv && (count == 0 || count > index->count)) count = index->count;
  _DFF_DESC_SAMPLE_COUNT(d) = count;
  if (count) ZKD_MAKE_FROM_FRAMES(&d->duration, u32(count));
  if (!dv) index->form = kDFF_AVI_NOT_DV;
  return dv;
}

const DFF_KIND_ROW gDFF_ROW_AVI = {
    .code = FOURCC("mavi"),
    .flags = DFF_ROW_READS,
    .opened = Opened,
    .read = Read,
    .fileEvent = FileEvent,
};
