// Frame extraction of the framework movie object: a frame's video sample,
// its sound and its metadata, on the object's worker.
#include "media/qtthing/qtthing_extract.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/msg/msg.h"
#include "core/time/time.h"
#include "media/dv/dv.h"
#include "media/qt/qt.h"

namespace {

void Post(const char* text, i32 code) {
  ZK_CORE_MESSAGE(PStr("ZKQT"), code, PStr(text), nullptr, 0, 2);
}
void Verbose(const char* text) {
  if (gZK_QT_PREFS[0]) Post(text, 0);
}

// Returns null when memory runs out, so each caller tests the result.
ZK_QT_EXTRACTION* State(ZK_QT_THING* t) {
  if (!t->extraction) t->extraction = new (std::nothrow) ZK_QT_EXTRACTION;
  return t->extraction;
}

// Object frames to the movie's time (the object's scale converted),
// rounded up: a movie scale coarser than the frame rate (1000 a second for
// 29.97) would otherwise put the time inside the frame before.
i64 MovieTimeOf(const ZK_QT_THING* t, u64 frame) {
  if (!t->movie || !t->timeScale) return 0;
  // The product is taken in 128 bits so that long movies do not overflow. With 30000/1001 and a
  // movie scale of 1000, frame 1 lies at 33.37 and becomes 34; at 33 the time would still be
  // within frame 0.
  const unsigned __int128 v = (unsigned __int128)frame * t->frameDuration * t->movie->timeScale;
  return i64((v + t->timeScale - 1) / t->timeScale);
}

bool IsVideo(const MOVIE_TRACK& track) {
  return track.media.handler == FOURCC("vide") || track.media.handler == FOURCC("m2v ");
}

// The n-th video track (1-based), or -1.
i64 VideoTrack(const MOVIE_MODEL* m, u32 n) {
  // The count covers video tracks only, but the result indexes all tracks: in sound, video, video,
  // n = 2 gives 2.
  u32 count = 0;
  for (size_t i = 0; i < m->tracks.size(); ++i)
    if (IsVideo(m->tracks[i]) && ++count == n) return i64(i);
  return -1;
}

// The time mode of a media time scale, 0 when none has it.
u32 TimeModeOfScale(u32 scale) {
  // Looks at the scale alone. A scale such as 12800 gives 0, and the caller then tries
  // TimeModeOfRate with the sample duration.
  switch (scale) {
    case 24: return 4;
    case 25: return 1;
    case 30: return 2;
    case 50: return 7;
    case 60: return 6;
    case 2398: case 0x0017FAE1: return 8;
    case 2997: return 9;
    case 5994: case 60000: return 5;
    case 30000: return 3;
    default: return 0;
  }
}

// The time mode whose rate is scale / duration (a media time scale such as
// 12800 with 512 a frame), 0 when none has it.
u32 TimeModeOfRate(u32 scale, u32 duration) {
  if (!scale || !duration) return 0;
  // Cross-multiplying compares the rates exactly, without rounding: 12800/512 matches a table rate
  // of 25/1 because both products are 12800. The first match in this order wins.
  for (u32 mode : {4u, 1u, 3u, 2u, 7u, 5u, 6u, 8u}) {
    u32 num = 0, den = 0;
    if (DEF_DATAFORMATS_TIMEBASE_INFO(mode, nullptr, nullptr, &num, &den) && num && den &&
        u64(scale) * den == u64(num) * duration)
      return mode;
  }
  return 0;
}

bool IsDvCodec(OSTYPE c) {
  for (OSTYPE code : {FOURCC("AVdv"), FOURCC("dvcp"), FOURCC("dvpp"), FOURCC("dv5n"), FOURCC("dv5p"), FOURCC("dv1n"),
                      FOURCC("dv1p"), FOURCC("dvhp"), FOURCC("dvh6"), FOURCC("dvh5"), FOURCC("dvc ")})
    if (c == code) return true;
  return false;
}

// The timebase a time mode's frames are counted in (24 fps for a mode
// whose rate no timebase has).
u32 TimebaseOf(u32 mode) {
  u16 base = 0;
  if (!DEF_DATAFORMATS_TIMEBASE_INFO(mode, nullptr, &base, nullptr, nullptr) || base > 7) return 0;
  return base;
}

// Sample frames of sound in the object's frame `frame` start at this one.
u64 AudioFrameAt(const ZK_QT_THING* t, u64 frame, u32 rate) {
  // Each start is computed from frame 0, so rounding does not build up. At 48000 Hz and
  // 30000/1001, frames 1, 2 and 3 start at 1601, 3203 and 4804, giving lengths of 1601 or 1602.
  // timeScale must not be 0.
  return u64((unsigned __int128)frame * t->frameDuration * rate / t->timeScale);
}

}  // namespace

u8 ZK_QT_QTTC_2_ZKTC(const MOVIE_TC_DEF* def, const MOVIE_TC_RECORD* r, MEDIA_TIMECODE_SAMPLE* sample,
                     SMPTERec* time) {
  // A null definition counts as rate 0 without drop frame, which leaves the timebase at 0.
  const u32 fps = def ? def->framesPerSecond : 0;
  const bool drop = def && (def->flags & 1);
  u32 base = 0;
  // Drop frame selects 3 instead of 2 around 30 a second and 5 instead of 6 around 60. The rates
  // 25 and 50 have no drop form, and other rates keep 0.
  if (fps == 29 || fps == 30) base = drop ? 3 : 2;
  else if (fps == 59 || fps == 60) base = drop ? 5 : 6;
  else if (fps == 25) base = 1;
  else if (fps == 50) base = 7;
  const MOVIE_TC_RECORD rec = r ? *r : MOVIE_TC_RECORD{};
  // The sample's user bits are not written here; they stay as the caller had them.
  if (sample) {
    sample->source = FOURCC("qttc");
    sample->flags = drop ? 1 : 0;
    sample->hours = rec.hours;
    sample->minutes = rec.minutes;
    sample->seconds = rec.seconds;
    sample->frames = rec.frames;
    sample->timeFormat = u16(base);
  }
  if (time) {
    *time = SMPTE_MAKE(rec.hours & 0x1Fu, rec.minutes & 0x3Fu, rec.seconds & 0x3Fu, rec.frames);
    // The timebase goes in last, because the assignment above replaces the whole value.
    SMPTE_SET_TIMEBASEID(time, base);
  }
  return 1;
}

void _ZK_QT_MEDIA_EXTRACTION_SETUP(ZK_QT_THING* t, _DEF_DATADESCRIPTION_* d) {
  d->size = DEF_DATADESCRIPTION_SIZE;
  // _ZK_QT_TASK_EXTRACT runs this set-up only while kind is 0, so this field also marks the
  // description as prepared.
  d->kind = DEF_KIND_MUXED;
  d->format = d->subFormat = FOURCC("movi");
  u64 frames = 0;
  if (t->movie && t->movie->timeScale && t->frameDuration) {
    const u64 duration = t->movie->duration;
    // A movie of 10010 units at 1000 a second gives 300300 units at 30000, which is 300 frames of
    // 1001. A partial last frame is dropped, but a movie shorter than one frame still counts as
    // one.
    frames = u64((unsigned __int128)duration * t->timeScale / t->movie->timeScale) / t->frameDuration;
    if (duration && !frames) frames = 1;
  }
  // The count is already in frames of the object's own time mode (50 or
  // 59.94 a second for those modes), which reads index: doubling it would
  // claim frames the movie does not have.
  // The media file layer's sample count (at 104) and total bytes (at 112).
  d->mediaTimeScale = frames;
  // The duration takes a 32-bit frame count, so longer movies are clamped here while
  // mediaTimeScale keeps the full count.
  ZKD_MAKE_FROM_FRAMES(&d->duration, frames > 0xFFFFFFFFull ? 0xFFFFFFFFu : u32(frames));
  // An estimate from the largest sample size recorded so far, which is 0 until the video set-up
  // has run.
  d->reserved112 = frames * d->maxSampleSize;
  Verbose("Setup Media Extraction Done");
}

i32 _ZK_QT_MEDIA_VIDEO_EXTRACTION_SETUP(ZK_QT_THING* /*t*/, const MOVIE_MEDIA* media, const MOVIE_SAMPLE_DESC* desc,
                                       _DEF_DATADESCRIPTION_* d, const u8* sample, u32 size) {
  d->codec = desc->format;
  d->width = desc->width;
  d->height = desc->height;
  d->colourSpace = 32;
  d->timeScale = media->timeScale;
  d->size = DEF_DATADESCRIPTION_SIZE;
  d->flags = DEF_DD_VIDEO | (d->flags & ~u32(DEF_DD_VIDEO));
  // A description too large for the extension area is left out, and the flag is set only when the
  // bytes are there, since readers of the description rely on it.
  if (desc->bytes.size() <= DEF_DATADESCRIPTION_EXT_SIZE) {
    // Stored as the movie file holds it: big-endian.
    std::memcpy(d->ext, desc->bytes.data(), desc->bytes.size());
    d->extUsed = u16(desc->bytes.size());
    d->mediaFlags |= DEF_DD_MEDIA_IMAGEDESC;
  }
  if (IsDvCodec(d->codec)) {
    _DEF_DATADESCRIPTION_ dv{};
    // The frame itself can name the DV kind more exactly than the movie's format code. Without
    // sample bytes, as under informationOnly, or when the frame is not recognised, the movie's
    // code stays.
    if (sample && DV_STD_FRAME2DATADESCRIPTION(sample, size, &dv)) d->codec = dv.codec;
    d->videoBytesPerFrame = d->maxSampleSize = size;
  } else {
    // Sample sizes vary for other codecs, so the largest seen is kept; for DV the current frame's
    // size replaces the old one.
    d->videoBytesPerFrame = std::max(d->videoBytesPerFrame, size);
    d->maxSampleSize = std::max(d->maxSampleSize, size);
  }
  Verbose("Setup Video Extraction Done");
  return 0;
}

MEM_OBJ* _ZK_QT_MEDIA_VIDEO_EXTRACTION_DO(ZK_QT_THING* t, MEM_OBJ_POOL_REC* pool, u64 frame, u32 /*unused*/,
                                         MEDIA_FRAME_METADATA* md, _DEF_DATADESCRIPTION_* d, u8* changed,
                                         u8 bySampleNumber, u8 informationOnly) {
  ZK_QT_EXTRACTION* x = State(t);
  MOVIE_MODEL* m = t->movie;
  if (!x || !m || !md || !d) return nullptr;
  const i64 movieTime = MovieTimeOf(t, frame);
  // Timecode: the movie's timecode track there, else the frame number.
  bool timecode = false;
  // Only the first timecode track is asked. If it has no timecode at this time, the loop ends and
  // the frame number is used.
  for (size_t i = 0; i < m->tracks.size() && !timecode; ++i) {
    if (m->tracks[i].media.handler != FOURCC("tmcd")) continue;
    MOVIE_TC_DEF def;
    MOVIE_TC_RECORD r;
    if (MOVIE_TC_AT_TIME(m, i, movieTime, &def, &r) != MOVIE_OK) break;
    const u32 user = md->timecode.userBits;
    ZK_QT_QTTC_2_ZKTC(&def, &r, &md->timecode, nullptr);
    md->timecode.userBits = user;
    timecode = true;
  }
  if (!timecode) {
    // The frame number is counted as a time from zero; modes 3 and 5 are flagged as drop frame,
    // matching the drop timebases in ZK_QT_QTTC_2_ZKTC.
    const SMPTERec r = SMPTE_FRAMES2TIME_WF(u32(frame), TimebaseOf(t->timeMode));
    md->timecode.source = FOURCC("zero");
    md->timecode.flags = (t->timeMode == 3 || t->timeMode == 5) ? 1 : 0;
    md->timecode.hours = u16(SMPTE_HOURS(r));
    md->timecode.minutes = u16(SMPTE_MINUTES(r));
    md->timecode.seconds = u16(SMPTE_SECONDS(r));
    md->timecode.frames = u16(SMPTE_FRAMES(r));
    md->timecode.timeFormat = u16(t->timeMode);
  }
  md->validTimes = MEDIA_TIME_DISPLAY | MEDIA_TIME_DECODE | MEDIA_TIME_DECODE_DURATION | MEDIA_TIME_DISPLAY_OFFSET;
  md->frameNumber = frame;
  md->timeMode = t->timeMode;
  // Tries the video tracks in order until one has a usable sample at this time. A missing or
  // unusable sample moves on to the next track, while a failed read ends the whole call.
  for (u32 number = 1; number <= 99; ++number) {
    const i64 ti = VideoTrack(m, number);
    if (ti < 0) return nullptr;
    const MOVIE_TRACK& track = m->tracks[size_t(ti)];
    const MOVIE_MEDIA& media = track.media;
    i64 index = -1;
    // By sample number, frame indexes the sample table directly and the movie's edits and time
    // scales play no part.
    if (bySampleNumber) {
      index = frame < media.samples.size() ? i64(frame) : -1;
    } else {
      const i64 at = MOVIE_TRACK_MEDIA_TIME(m, track, movieTime);
      index = at < 0 ? -1 : MOVIE_MEDIA_SAMPLE_AT(media, at);
    }
    if (index < 0 || size_t(index) >= media.samples.size()) continue;  // no sample there (-2015)
    const MOVIE_SAMPLE& s = media.samples[size_t(index)];
    // Times are in the media's own scale; a decode time of 1001 with an offset of 2002 displays at
    // 3003. They are written before the sample is checked, so a null result can leave them filled
    // in.
    md->decodeTime = s.decodeTime;
    md->decodeDuration = s.duration;
    md->displayTime = s.decodeTime + s.displayOffset;
    md->displayDuration = s.duration;
    md->sampleNumber = bySampleNumber ? frame : u64(index);
    // Description indexes count from 1; this test is what keeps descs[s.descIndex - 1] in range
    // below.
    if (!s.size || s.descIndex == 0 || s.descIndex > media.descs.size()) {
      Post("GetMediaSample2 Error", MOVIE_ERR_BAD_TABLE);
      continue;
    }
    MEM_OBJ* object = MEM_OBJ_NEW(pool, informationOnly ? 1 : s.size, 1);
    if (!object) continue;
    u8* data = static_cast<u8*>(MEM_OBJ_GET_BASE(object));
    if (!informationOnly) {
      std::vector<u8> bytes;
      // A short read counts as a failure, since the copy below takes s.size bytes. The buffer has
      // not yet passed to the caller, so it is released here.
      if (MOVIE_SAMPLE_READ(m, size_t(ti), size_t(index), &bytes) != MOVIE_OK || bytes.size() != s.size) {
        MEM_OBJ_RELEASE(&object);
        return nullptr;
      }
      std::memcpy(data, bytes.data(), s.size);
    }
    md->displayOffset = s.displayOffset;
    md->mediaSampleFlags = s.flags;
    md->sampleDuration = s.duration;
    md->sampleCount = media.samples.size();
    md->timeScale = media.timeScale;
    md->frameType = MEDIA_FRAME_TYPE_I;
    // Both remembered values start at 0 while real indexes and track numbers start at 1, so the
    // first sample found sets up the description. After that only a change of description or track
    // does.
    if (s.descIndex != x->lastDescIndex || number != x->lastTrack) {
      if (changed) *changed = 1;
      _ZK_QT_MEDIA_VIDEO_EXTRACTION_SETUP(t, &media, &media.descs[s.descIndex - 1], d,
                                          informationOnly ? nullptr : data, s.size);
      x->lastDescIndex = s.descIndex;
      x->lastTrack = number;
      // A time mode that is already set is kept. Otherwise the scale is tried alone, then together
      // with this sample's duration.
      if (!d->timeMode) {
        d->timeMode = TimeModeOfScale(media.timeScale);
        if (!d->timeMode) d->timeMode = TimeModeOfRate(media.timeScale, s.duration);
        if (!d->timeMode) Post("GetMediaTimeScale unknow TimeScale", i32(media.timeScale));
      }
    }
    MEM_OBJ_SET_ACTUAL_SIZE(object, s.size);
    if (!informationOnly && IsDvCodec(d->codec) && s.size >= 120000) {
      // The frame's subcode gives its user bits and captions; its timecode
      // replaces a timecode track's only for 'dvc ' frames.
      const auto kept = md->timecode;
      DV_STD_SCAN_FOR_METADATA(data, md);
      if (timecode && d->codec != FOURCC("dvc ")) {
        // The scan overwrote the whole timecode. The track's own is put back, but with the user
        // bits the scan has just read, so they must be saved first.
        const u32 user = md->timecode.userBits;
        md->timecode = kept;
        md->timecode.userBits = user;
      }
    }
    return object;
  }
  return nullptr;
}

u8 _ZK_QT_MEDIA_AUDIO_EXTRACTION_SETUP(ZK_QT_THING* t, u8 reset, _DEF_DATADESCRIPTION_* d, u8* changed) {
  ZK_QT_EXTRACTION* x = State(t);
  if (!x || !t->movie) return 0;
  // The session lasts across frames; a new one is made only on the first call or after a reload
  // asks for it.
  if (x->audio && !reset) return 1;
  MOVIE_AUDIO_EXTRACTION_END(&x->audio);
  // Forgetting the last frame makes the next extraction seek, since a new session has no position
  // carried over from the old one.
  x->lastAudioFrame = UINT64_MAX;
  MOVIE_AUDIO_FORMAT asked;
  // Unset properties fall back to 16 bits, two channels and 48000 Hz.
  asked.bits = t->bitsPerSample ? t->bitsPerSample : 16;
  asked.channels = t->channels ? t->channels : 2;
  asked.rate = t->sampleRate > 0 ? u32(t->sampleRate) : 48000;
  asked.littleEndian = t->littleEndian;
  asked.discrete = t->allDiscrete;
  // Without discrete channels the sound is limited to stereo: six channels become two.
  if (!asked.discrete && asked.channels > 2) asked.channels = 2;
  const i32 err = MOVIE_AUDIO_EXTRACTION_BEGIN(t->movie, asked, &x->audio);
  if (err != MOVIE_OK) {
    Post("MovieAudioExtractionBegin Error", err);
    return 0;
  }
  // The description follows the format the session reports, which need not be the one asked for.
  const MOVIE_AUDIO_FORMAT got = MOVIE_AUDIO_EXTRACTION_FORMAT(x->audio);
  if (!asked.discrete) d->flags |= DEF_DD_AUDIO_DEFAULT;
  else d->flags &= ~u32(DEF_DD_AUDIO_DEFAULT);
  d->audioFormat = got.littleEndian ? FOURCC("sowt") : FOURCC("twos");
  d->channels = got.channels;
  d->bitsPerSample = got.bits;
  // The rate the session gives (96 kHz as it reads in 32 bits).
  d->sampleRate = got.rate == 96000 ? DEF_RATE_96K : u32(u64(got.rate) << 16);
  // Relies on the codec the video set-up has stored, which is why _ZK_QT_TASK_EXTRACT extracts
  // video first.
  const bool ntsc = d->codec == FOURCC("dv1n") || d->codec == FOURCC("dv5n") || d->codec == FOURCC("dvc ") ||
                    d->codec == FOURCC("dvh6") || d->codec == FOURCC("dvhp");
  d->samplesPerFrame = ntsc ? 1602 : 1920;
  // Two channels of 16 bits at 1920 sample frames make 7680 bytes. This is the description's
  // figure; the extraction buffer is sized separately below.
  d->audioBytesPerFrame = u32(got.channels) * d->samplesPerFrame * got.bits / 8;
  // Room for the longest frame of the time mode (2002 sample frames at
  // 23.98 a second): never less than one frame's span.
  const u64 longest = t->timeScale ? (u64(got.rate) * t->frameDuration + t->timeScale - 1) / t->timeScale : 2000;
  // At 48000 Hz and 30000/1001 the longest frame is 1601.6 rounded up to 1602, so 16-bit stereo
  // needs 6408 bytes.
  x->audioBufferSize = u32(std::max<u64>(longest, 1) * got.channels * (got.bits / 8));
  if (changed) *changed = 1;
  Verbose("Setup Audio Extraction Done");
  return 1;
}

MEM_OBJ* _ZK_QT_MEDIA_AUDIO_EXTRACTION_DO(ZK_QT_THING* t, MEM_OBJ_POOL_REC* pool, u64 frame,
                                         _DEF_DATADESCRIPTION_* /*d*/, u8* /*changed*/) {
  ZK_QT_EXTRACTION* x = State(t);
  if (!x || !x->audio || !t->timeScale) return nullptr;
  const u32 rate = MOVIE_AUDIO_EXTRACTION_FORMAT(x->audio).rate;
  // The length is the difference of two starts, so consecutive frames join without a gap or
  // overlap.
  const u64 start = AudioFrameAt(t, frame, rate), end = AudioFrameAt(t, frame + 1, rate);
  // Consecutive frames read straight on and other requests seek. The position is compared as well,
  // because a failed allocation or fill may have left the session somewhere other than where the
  // frame numbers suggest.
  if (x->lastAudioFrame == UINT64_MAX || frame != x->lastAudioFrame + 1 ||
      MOVIE_AUDIO_EXTRACTION_GET_TIME(x->audio) != start)
    MOVIE_AUDIO_EXTRACTION_SET_TIME(x->audio, start);
  x->lastAudioFrame = frame;
  MEM_OBJ* object = MEM_OBJ_NEW(pool, x->audioBufferSize, 1);
  if (!object) return nullptr;
  void* data = MEM_OBJ_GET_BASE(object);
  u32 bytes = 0;
  const i32 err = MOVIE_AUDIO_EXTRACTION_FILL(x->audio, u32(end - start), data, x->audioBufferSize, &bytes);
  // Past the end of the sound the frame gets a full buffer of silence, so video that outlasts its
  // sound still extracts without an error.
  if (err == MOVIE_AUDIO_END) {
    std::memset(data, 0, x->audioBufferSize);
    bytes = x->audioBufferSize;
  } else if (err != MOVIE_OK) {
    MEM_OBJ_RELEASE(&object);
    Post("MovieAudioExtractionFillBuffer Error", err);
    return nullptr;
  }
  MEM_OBJ_SET_ACTUAL_SIZE(object, bytes);
  return object;
}

i32 _ZK_QT_TASK_EXTRACT(ZK_QT_THING* t, ZK_QT_EXTRACT_REQUEST* request) {
  ZK_QT_EXTRACTION* x = State(t);
  if (!x || !t->movie || !t->frameDuration) return -50;
  _DEF_DATADESCRIPTION_* d = &x->description;
  if (!d->kind) {
    _ZK_QT_MEDIA_EXTRACTION_SETUP(t, d);
    request->descriptionChanged = 1;
  }
  // The request points at the shared description and holds no copy; later extractions change it,
  // and _ZK_QT_EXTRACTION_FREE ends its life.
  request->description = d;
  auto* pool = static_cast<MEM_OBJ_POOL_REC*>(request->pool);
  auto* md = reinterpret_cast<MEDIA_FRAME_METADATA*>(request->metadata);
  i32 result = 0;
  request->video = _ZK_QT_MEDIA_VIDEO_EXTRACTION_DO(t, pool, request->frame, 0, md, d, &request->descriptionChanged,
                                                    request->options[0], request->options[1]);
  // Failed video does not stop the sound: the result is -50, yet the request may still carry
  // audio.
  if (!request->video) result = -50;
  if (!request->options[0] && !request->options[1]) {
    const u8 reset = x->reset;
    x->reset = 0;
    // When no session can be made, the frame goes out without sound and the result is unchanged.
    // Only a failure to fill from a ready session gives -50.
    if (_ZK_QT_MEDIA_AUDIO_EXTRACTION_SETUP(t, reset, d, &request->descriptionChanged)) {
      request->audio = _ZK_QT_MEDIA_AUDIO_EXTRACTION_DO(t, pool, request->frame, d, &request->descriptionChanged);
      if (!request->audio) result = -50;
    }
  }
  return result;
}

u8 _ZK_QT_EXTRACTION_DESCRIPTION(ZK_QT_THING* t, void* out) {
  // The worker extracts with this lock held, so the description cannot change halfway through the
  // copy.
  std::lock_guard<std::mutex> g(t->movieLock);
  ZK_QT_EXTRACTION* x = State(t);
  if (!x) return 0;
  // Run again each time: a grown movie has more frames.
  _ZK_QT_MEDIA_EXTRACTION_SETUP(t, &x->description);
  if (out) std::memcpy(out, &x->description, sizeof x->description);
  return 1;
}

void _ZK_QT_EXTRACTION_RESET(ZK_QT_THING* t) {
  // Only sets a flag, because the worker may be using the session; _ZK_QT_TASK_EXTRACT picks it up
  // with the next request that wants sound.
  if (ZK_QT_EXTRACTION* x = State(t)) x->reset = 1;
}

void _ZK_QT_EXTRACTION_FREE(ZK_QT_THING* t) {
  if (!t->extraction) return;
  // The state holds a plain pointer to the session, so deleting the state would not end it.
  // Clearing the object's pointer afterwards makes a second call harmless and lets State start
  // afresh.
  MOVIE_AUDIO_EXTRACTION_END(&t->extraction->audio);
  delete t->extraction;
  t->extraction = nullptr;
}
