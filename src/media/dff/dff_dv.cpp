// The 'dvc!' kind, raw DV: nothing but DV frames of one size back to back.
// The count comes from the file size; a read delivers the frame's audio as
// interleaved 16-bit PCM with its metadata (message 9), then the whole frames
// (message 3). Raw DV is written as the layer's plain stream of the video jobs.
#include <cstring>

#include "media/dff/dff_dvrows.h"
#include "media/dv/dv.h"

namespace {

// The file's own audio buffer (owned[0]): the most audio a frame claims,
// allocated at the first read, freed with the record.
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
  if (ev->status == 0 && data) {
    // The buffer is the file's own: two files on their workers never share one.
    u8* buffer = AudioBuffer(f);
    if (const u32 bytes = buffer ? _DFF_DV_FRAME_AUDIO(data, ev->count, frame, &f->metadata, buffer) : 0)
      _DFF_SEND(f, DFF_MSG_AUDIO_READ, uintptr_t(buffer), bytes, 0, uintptr_t(&f->metadata), 0, nullptr,
                &f->metadata);
  }
  _DFF_DV_PASS_ON(f, data, ev->count, ev->status, &object);
  return 1;
}

}  // namespace

u32 _DFF_DV_FRAME_AUDIO(const u8* data, u32 count, u32 frameSize, MEDIA_FRAME_METADATA* m, u8* audio) {
  const u32 first = count < frameSize ? count : frameSize;
  // The helpers see a frame only when all of its claimed sequences were read.
  if (!data || !DV_STD_FRAME_FITS(data, first)) return 0;
  std::memset(m, 0, sizeof *m);
  DV_STD_SCAN_FOR_METADATA(data, m);
  _DEF_DATADESCRIPTION_ fd{}, ad{};
  if (!DV_STD_FRAME2DATADESCRIPTION(data, first, &fd)) return 0;
  DV_STD_EXTRACT_AUDIO_SAMPLES(0, data, nullptr, nullptr, nullptr, &fd, &ad);
  if (!ad.audioBytesPerFrame || ad.audioBytesPerFrame > kDV_AUDIO_BYTES_MAX) return 0;
  DV_STD_EXTRACT_AUDIO_SAMPLES(0, data, audio, nullptr, nullptr, &fd, nullptr);
  return ad.audioBytesPerFrame;
}

const DFF_KIND_ROW gDFF_ROW_DV = {
    .code = FOURCC("dvc!"),
    .flags = DFF_ROW_READS,
    .opened = Opened,
    .read = Read,
    .fileEvent = FileEvent,
};
