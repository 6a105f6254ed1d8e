// The 'ldv1' kind: a server recording format that keeps each DV frame without
// its audio and the frame's PCM (16-bit little-endian, all of the first
// channel, then all of the second) in a block after it:
//
//   0    "LEITCH", first header block (60 bytes; its u32 at 12 is 60)
//   60   second header block (120 bytes; the u32 at file offset 92 counts frames)
//   180  per frame: 60-byte video header, the DV frame, 60-byte audio header, the audio
//
// A read rebuilds the whole DV frame: the video, then the audio, interleaved
// and put back into the frame's audio blocks, go out as one message 3.
#include <cstring>

#include "media/dff/dff_dvrows.h"
#include "media/dv/dv.h"

namespace {

u32 Le32(const u8* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }

// The samples a frame's audio block holds: what one frame of 48 kHz carries
// (1920 at 625/50; 1602, the larger of the 525/60 pattern).
u32 SamplesPerFrame(const u8* frame) { return DV_STD_SEQUENCES(frame) == 12 ? 1920 : 1602; }

// owned[0]: the read in flight.
struct State {
  MEM_OBJ* video;  // the pending frame
  u32 videoCookie, audioCookie;
  u32 videoCount;  // bytes the video read gave
  u64 audioAt;     // where the pending frame's audio lies
  u16 interleaved[kDV_AUDIO_BYTES_MAX / 2];
};

State* StateOf(DFF_FILE* f) {
  if (!f->owned[0]) f->owned[0] = MEM_NEW_PTR(sizeof(State), 1 | 4);
  return static_cast<State*>(f->owned[0]);
}

u8 ReadFile(void* context, u64 position, void* buffer, u32 count) {
  return _DFF_READ_SYNC(static_cast<DFF_FILE*>(context), position, buffer, count);
}

u8 Opened(DFF_FILE* f) {
  const DFF_READ_IO io{f, ReadFile, _DFF_FILE_SIZE(f)};
  u8 complete = 1;
  if (!_DFF_LDV_DESCRIBE(&io, &f->description, &complete)) return 0;
  if (!complete) _DFF_LOG(f, "[DFF] File still growing", 0);
  return 1;
}

u8 Read(DFF_FILE* f) {
  const _DEF_DATADESCRIPTION_& d = f->description;
  const u32 frame = d.videoBytesPerFrame, audio = d.audioBytesPerFrame;
  State* s = StateOf(f);
  const u64 count = f->readCount;
  if (!s || !frame || !count || count > 0xFFFFFFFFull / frame || f->readFirst > 0xFFFFFFFFull) return 0;
  // One frame is read; the pending frame is known by its read's cookie.
  const u64 at = _DFF_LDV_VIDEO_AT(f->readFirst, frame, audio);
  s->audioAt = at + frame + kDFF_LDV_FRAME_HEADER;
  s->audioCookie = 0;
  return _DFF_DV_READ(f, at, frame, 0, &s->videoCookie) != nullptr;
}

u8 FileEvent(DFF_FILE* f, const DFF_FILE_EVENT* ev) {
  if (ev->event != kZK_FSFILE_EV_READ) return 0;
  State* s = static_cast<State*>(f->owned[0]);
  MEM_OBJ* object = _DFF_DV_TAKE(ev);
  const _DEF_DATADESCRIPTION_& d = f->description;
  if (s && ev->userData && ev->userData == s->videoCookie) {
    s->videoCookie = 0;
    u8* frame = static_cast<u8*>(ev->buffer);
    const u32 audioSize = d.audioBytesPerFrame;
    if (ev->status == 0 && audioSize && DV_STD_FRAME_FITS(frame, ev->count)) {
      s->videoCount = ev->count;
      s->video = object;  // held until the audio is in
      if (_DFF_DV_READ(f, s->audioAt, audioSize, 0, &s->audioCookie)) return 1;
    }
    s->video = nullptr;
    _DFF_DV_PASS_ON(f, ev->buffer, ev->count, ev->status, &object);
    return 1;
  }
  if (s && ev->userData && ev->userData == s->audioCookie && s->video) {
    s->audioCookie = 0;
    MEM_OBJ* video = s->video;
    s->video = nullptr;
    u8* frame = static_cast<u8*>(MEM_OBJ_GET_BASE(video));
    i32 status = ev->status;
    // A short audio block: the frame goes out without its audio, as a failure.
    if (status == 0 && !_DFF_LDV_PUT_AUDIO(frame, s->videoCount, static_cast<const u8*>(ev->buffer), ev->count, &d,
                                           s->interleaved))
      status = -1;
    MEM_OBJ_RELEASE(&object);
    _DFF_DV_PASS_ON(f, frame, s->videoCount, status, &video);
    return 1;
  }
  _DFF_DV_PASS_ON(f, ev->buffer, ev->count, ev->status, &object);
  return 1;
}

}  // namespace

u8 _DFF_LDV_PUT_AUDIO(u8* frame, u32 frameCount, const u8* pcm, u32 count, const _DEF_DATADESCRIPTION_* d,
                      u16* scratch) {
  if (!frame || !pcm || !DV_STD_FRAME_FITS(frame, frameCount) || count != d->audioBytesPerFrame ||
      count > kDV_AUDIO_BYTES_MAX)
    return 0;
  // First channel, then second, little-endian: interleaved in host order.
  const u32 samples = count / 4;
  for (u32 n = 0; n < samples; ++n) {
    scratch[2 * n] = u16(pcm[2 * n] | pcm[2 * n + 1] << 8);
    scratch[2 * n + 1] = u16(pcm[2 * (samples + n)] | pcm[2 * (samples + n) + 1] << 8);
  }
  DV_STD_MUX_AUDIO_SAMPLES(frame, scratch, d->sampleRate, 2, d->bitsPerSample, 0, samples);
  return 1;
}

u8 _DFF_LDV_HEADER(const u8* h, u32 length, u32* frameCount) {
  if (!h || length < kDFF_LDV_HEADER || std::memcmp(h, "LEITCH", 6) != 0 || Le32(h + 12) != 60) return 0;
  if (frameCount) *frameCount = Le32(h + 92);
  return 1;
}

u8 _DFF_LDV_DESCRIBE(const DFF_READ_IO* io, _DEF_DATADESCRIPTION_* d, u8* complete) {
  if (!io || !io->readAt || !d || io->size < kDFF_LDV_HEADER) return 0;
  u8 header[kDFF_LDV_HEADER];
  u32 frames = 0;
  if (!io->readAt(io->context, 0, header, kDFF_LDV_HEADER) || !_DFF_LDV_HEADER(header, kDFF_LDV_HEADER, &frames))
    return 0;
  if (io->size <= kDFF_LDV_FIRST_VIDEO) return 0;
  const u64 left = io->size - kDFF_LDV_FIRST_VIDEO;
  const u32 n = u32(left < 2 * kDV_FRAME_625 ? left : 2 * kDV_FRAME_625);
  u8* frame = static_cast<u8*>(MEM_NEW_PTR(n, 1));
  if (!frame) return 0;
  u8 dv = 0;
  if (io->readAt(io->context, kDFF_LDV_FIRST_VIDEO, frame, n)) {
    // The frames carry no audio packs: give the first one those of 48 kHz
    // stereo 16-bit audio so that the classification sees its audio.
    if (DV_STD_FRAME_FITS(frame, n))
      DV_STD_MUX_AUDIO_SAMPLES(frame, nullptr, DEF_RATE_48K, 2, 16, 0, SamplesPerFrame(frame));
    dv = DV_STD_FRAME2DATADESCRIPTION(frame, n, d);
  }
  MEM_DISPOSE_PTR(&frame);
  if (!dv) return 0;
  _DFF_DESC_SAMPLE_COUNT(d) = frames;
  ZKD_MAKE_FROM_FRAMES(&d->duration, frames);
  // Whole frames in the file, by the stride the reader walks.
  const u64 stride = u64(d->videoBytesPerFrame) + d->audioBytesPerFrame + 2 * kDFF_LDV_FRAME_HEADER;
  if (complete) *complete = (io->size - kDFF_LDV_HEADER) / stride == frames;
  return 1;
}

const DFF_KIND_ROW gDFF_ROW_LDV = {
    .code = FOURCC("ldv1"),
    .flags = DFF_ROW_READS,
    .opened = Opened,
    .read = Read,
    .fileEvent = FileEvent,
};
