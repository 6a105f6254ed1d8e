// The 'dvc!' kind, raw DV: nothing but DV frames of one size back to back.
// The count comes from the file size; a read delivers the frame's audio as
// interleaved 16-bit PCM with its metadata (message 9), then the whole frames
// (message 3). Raw DV is written as the layer's plain stream of the video jobs.
#include <cstring>

#include "media/dff/dff_dvrows.h"
#include "media/dv/dv.h"

namespace {

// The file's own audio buffer (owned[0]): the most audio a frame claims,
// allocated at the first frame with audio, freed with the record.
u8* AudioBuffer(DFF_FILE* f) {
  if (!f->owned[0]) f->owned[0] = MEM_NEW_PTR(kDV_AUDIO_BYTES_MAX, 1);
  return static_cast<u8*>(f->owned[0]);
}

u8 Opened(DFF_FILE* f) {
  _DEF_DATADESCRIPTION_& d = f->description;
  const u64 size = _DFF_FILE_SIZE(f);
  _DFF_DESC_TOTAL_BYTES(&d) = size;
  const u32 n = u32(size < kDV_FRAME_MAX ? size : u64(kDV_FRAME_MAX));
  u8* head = n ? static_cast<u8*>(MEM_NEW_PTR(n, 1)) : nullptr;
  if (!head || !_DFF_READ_SYNC(f, 0, head, n)) {
    MEM_DISPOSE_PTR(&head);
    return 1;  // opens, undescribed
  }
  const u8 dv = DV_STD_FRAME2DATADESCRIPTION(head, n, &d);
  MEM_DISPOSE_PTR(&head);
  if (const u32 frame = d.videoBytesPerFrame; dv && frame && size) {
    const u64 count = size / frame;
    _DFF_DESC_SAMPLE_COUNT(&d) = count;
    ZKD_MAKE_FROM_FRAMES(&d.duration, count > 0xFFFFFFFFull ? 0xFFFFFFFFu : u32(count));
  }
  return dv;
}

u8 Read(DFF_FILE* f) {
  const u32 frame = f->description.videoBytesPerFrame;
  const u64 count = f->readCount;
  if (!frame || !count || count > 0xFFFFFFFFull / frame || f->readFirst > ~0ull / frame) return 0;
  return _DFF_DV_READ(f, f->readFirst * frame, u32(count * frame), ZK_FSFILE_NO_CACHE, nullptr) != nullptr;
}

u8 FileEvent(DFF_FILE* f, const DFF_FILE_EVENT* ev) {
  if (ev->event != kZK_FSFILE_EV_READ) return 0;
  MEM_OBJ* object = _DFF_DV_TAKE(ev);
  u8* data = static_cast<u8*>(ev->buffer);
  const u32 frame = f->description.videoBytesPerFrame;
  const u32 first = ev->count < frame ? ev->count : frame;
  // The helpers see a frame only when all of its claimed sequences were read.
  if (ev->status == 0 && data && DV_STD_FRAME_FITS(data, first)) {
    std::memset(&f->metadata, 0, sizeof f->metadata);
    DV_STD_SCAN_FOR_METADATA(data, &f->metadata);
    _DEF_DATADESCRIPTION_ fd{}, audio{};
    if (DV_STD_FRAME2DATADESCRIPTION(data, first, &fd)) {
      DV_STD_EXTRACT_AUDIO_SAMPLES(0, data, nullptr, nullptr, nullptr, &fd, &audio);
      u8* buffer = audio.audioBytesPerFrame ? AudioBuffer(f) : nullptr;
      if (buffer) {
        DV_STD_EXTRACT_AUDIO_SAMPLES(0, data, buffer, nullptr, nullptr, &fd, nullptr);
        _DFF_SEND(f, DFF_MSG_AUDIO_READ, uintptr_t(buffer), audio.audioBytesPerFrame, 0, uintptr_t(&f->metadata),
                  0, nullptr, &f->metadata);
      }
    }
  }
  _DFF_DV_PASS_ON(f, data, ev->count, ev->status, &object);
  return 1;
}

}  // namespace

const DFF_KIND_ROW gDFF_ROW_DV = {
    .code = FOURCC("dvc!"),
    .flags = DFF_ROW_READS,
    .opened = Opened,
    .read = Read,
    .fileEvent = FileEvent,
};
