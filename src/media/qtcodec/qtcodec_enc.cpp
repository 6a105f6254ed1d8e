// Encoder sessions: a codec-service compression session (mode 1), the
// pass-through of drawing contexts (3) and the copy of pixel-buffer bytes (5).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/async/async.h"
#include "core/str/str.h"
#include "media/qt/qt.h"
#include "media/qtcodec/imagedesc.h"
#include "media/qtcodec/qtcodec.h"

// Turns video frames into encoded data and reports them to the session owner's callback.
// ZK_QT_ENC_SETUP picks the mode from the output description and prepares the session;
// ZK_QT_ENC_ENCODE then wraps each source in a frame object. The pass-through and direct modes
// send both messages before the call returns and free the frame object at its end. In mode 1 the
// frame object travels with the source through the compression session, whose callbacks Encoded
// and SourceTracking report the result and give the object up. The options kept in the session let
// a sequence reset build an equal compression session again.
ZK_QT_ENC_SETTINGS_PROC gZK_QT_ENC_SETTINGS = _ZK_QT_ENC_SETTINGS_FROM_BLOB;

namespace {

// Holds the pixel-buffer critical section for a scope, so that each way out of the block leaves it
// again.
struct CvLock {
  CvLock() { ZK_ASYNC_CRITSECT_ENTER(gZK_QT_CV_CS); }
  ~CvLock() { ZK_ASYNC_CRITSECT_LEAVE(gZK_QT_CV_CS); }
};

// Stores a length byte followed by at most 63 characters, without a terminator: "Pass Thrue"
// becomes 10 and its ten bytes. Readers must go by the length byte.
void SetName(_ZK_QT_ENCDEC_SESSION_* s, const char* name) {
  const size_t n = std::min<size_t>(std::strlen(name), 63);
  s->modeName[0] = u8(n);
  std::memcpy(s->modeName + 1, name, n);
}

_ZK_QT_ENCDEC_FRAME_* Frame(MEM_OBJ* obj) { return static_cast<_ZK_QT_ENCDEC_FRAME_*>(MEM_OBJ_GET_BASE(obj)); }

// Without a callback the message is dropped. The info pointer leads into the frame object itself,
// so it is good only as long as that object; without a frame both the info and the caller's record
// are null.
void CallEncoder(_ZK_QT_ENCDEC_SESSION_* s, u32 message, i32 status, MEM_OBJ* data, u32 size, _ZK_QT_ENCDEC_FRAME_* f) {
  if (s->encoderCallback)
    s->encoderCallback(s, message, status, data, size, f ? &f->info : nullptr, 0, s->userWord, f ? f->callerRecord : nullptr);
}

// A data object of the frame's output pool (else the session's pool).
MEM_OBJ* DataObject(_ZK_QT_ENCDEC_SESSION_* s, _ZK_QT_ENCDEC_FRAME_* f, u32 size) {
  MEM_OBJ_POOL_REC* pool = f && f->outputPool ? f->outputPool : &s->framePool;
  // The result can be null, which each caller tests. The caller holds the reference and releases
  // it after the owner's callback has returned.
  MEM_OBJ* obj = MEM_OBJ_NEW(pool, size, (s->flags & ZK_QT_ENCDEC_WIRED) ? 17 : 1);
  if (obj) MEM_OBJ_SET_ACTUAL_SIZE(obj, size);
  return obj;
}

// The time modes of the frame rates settings containers store.
u32 TimeModeOfRate(u32 timeScale, u32 frameDuration) {
  // Scale and duration must match a row exactly: 30000 and 1001 give mode 3, but 60000 and 2002,
  // the same rate, find nothing and give 0.
  struct Row { u32 scale, duration, mode; };
  static const Row kRows[] = {{30000, 1001, 3}, {24000, 1001, 8}, {24, 1, 4}, {25, 1, 1}, {30, 1, 2},
                              {50, 1, 7},       {60000, 1001, 5}, {60, 1, 6}};
  for (const Row& r : kRows)
    if (r.scale == timeScale && r.duration == frameDuration) return r.mode;
  return 0;
}

// The encoded-frame callback, on the codec session's thread; the source
// reference is the frame object.
void Encoded(void* refcon, i32 status, const CODEC_ENCODED_FRAME* e, void* sourceRef) {
  auto* s = static_cast<_ZK_QT_ENCDEC_SESSION_*>(refcon);
  MEM_OBJ* obj = static_cast<MEM_OBJ*>(sourceRef);
  _ZK_QT_ENCDEC_FRAME_* f = obj ? Frame(obj) : nullptr;
  MEM_OBJ* data = nullptr;
  u32 size = 0;
  // Without a frame object the owner is still called further down, with null info and a null
  // caller record.
  if (!f) _ZK_QT_ENCDEC_POST("Encode Completion Without a Frame", -1);
  if (f && status == 0 && e) {
    f->info.outputDescription = &s->output;
    f->info.descriptionNew = 0;
    // The codec's stream information is known only with the first encoded frame, so the output
    // description is completed here, once a session, and that frame is marked as carrying a new
    // description.
    if (!s->outputComplete) {
      const CODEC_STREAM_INFO* st = e->stream;
      Str255 name;
      // The stored name has no terminator, so a temporary string supplies one; it lives until
      // STR_C2P has returned.
      STR_C2P(s->modeName[0] ? std::string(reinterpret_cast<const char*>(s->modeName + 1), s->modeName[0]).c_str() : "", name);
      ZK_QT_IMAGEDESC* desc = ZK_QT_IMAGEDESC_NEW(st->codec, st->width, st->height, st->depth, name, st->extra, st->extraSize);
      if (desc) ZK_QT_QTIMAGEDESCRIPTION_2_DESC(desc, &s->output);
      ZK_QT_IMAGEDESC_DISPOSE(&desc);
      s->outputComplete = 1;
      f->info.descriptionNew = 1;
    }
    _ZK_QT_ENCDEC_POST_DESCRIPTIONS(s, 1);
    f->info.encodedSize = u32(e->size);
    s->output.videoBytesPerFrame = u32(e->size);
    MEDIA_FRAME_METADATA& m = f->info.metadata;
    m.frameType = e->frameType & 0xFFFF;
    m.mediaSampleFlags = e->sampleFlags;
    m.validTimes = e->validTimes;
    m.displayTime = e->displayTime;
    m.displayDuration = e->displayDuration;
    m.decodeTime = e->decodeTime;
    m.timeScale = s->options.timeScale;
    m.sampleDuration = s->options.frameDuration;
    // The codec gives the offset in time units. An offset of 2002 at 1001 units a frame becomes 2
    // frames; a zero frame duration gives 0 instead of a division by zero.
    if (e->validTimes & CODEC_TIME_DISPLAY_OFFSET) {
      // Stored in frames, as the valid-time word then says.
      m.displayOffset = s->options.frameDuration ? e->displayOffset / i64(s->options.frameDuration) : 0;
      m.validTimes = MEDIA_TIME_DISPLAY_OFFSET_FRAMES;
    }
    // An empty result still reaches the owner, with null data and size 0. The size is set only
    // once a data object exists, so a failed allocation is reported with size 0 as well.
    if (e->size) {
      data = DataObject(s, f, u32(e->size));
      if (data) {
        MEM_OBJ_SET_DATA(data, e->data, u32(e->size), 0);
        size = u32(e->size);
      }
    }
  } else if (f) {
    _ZK_QT_ENCDEC_POST("Encode Completion with Error", status ? status : -1);
  }
  if (f) _ZK_QT_DEC_TIMING_REPORT(s, f, 1);
  // Success and failure both end in this one message. The frame object is not freed here:
  // SourceTracking does that at the last use of the source.
  CallEncoder(s, ZK_QT_MSG_ENCODED, status, data, size, f);
  MEM_OBJ_RELEASE(&data);
}

void SourceTracking(void* refcon, u32 flags, void* sourceRef) {
  auto* s = static_cast<_ZK_QT_ENCDEC_SESSION_*>(refcon);
  MEM_OBJ* obj = static_cast<MEM_OBJ*>(sourceRef);
  // Reported once a session, since a codec that converts one frame is likely to do so for the next
  // ones too; dropped and merged frames are reported each time.
  if ((flags & CODEC_SOURCE_COPIED) && !s->copyWarned) {
    s->copyWarned = 1;
    _ZK_QT_ENCDEC_POST("Warning, Encoder copies Pixelbuffers for Conversion (Slower)", -1, s->modeName);
  }
  if (flags & CODEC_SOURCE_DROPPED) _ZK_QT_ENCDEC_POST("Warning, kICMSourceTracking_FrameWasDropped", -1, s->modeName);
  if ((flags & CODEC_SOURCE_MERGED) && obj)
    _ZK_QT_ENCDEC_POST("kICMSourceTracking_FrameWasMerged", i32(Frame(obj)->info.metadata.frameNumber), s->modeName);
  // The end of the frame object's life in mode 1: the owner hears that the source is done while
  // the info is still there, then the object is freed.
  if ((flags & CODEC_SOURCE_LAST) && obj) {
    CallEncoder(s, ZK_QT_MSG_SOURCE_DONE, 0, nullptr, 0, Frame(obj));
    _ZK_QT_ENCDEC_FREE_FRAME(&obj);
  }
}

// Shared by the setup and the sequence reset, so both use the same options. The session is the
// refcon of both callbacks and has to outlive the compression session.
int CreateCompression(_ZK_QT_ENCDEC_SESSION_* s) {
  return CODEC_CSESSION_CREATE(s->options, Encoded, SourceTracking, s, &s->compression);
}

bool SetupCodecEncoder(_ZK_QT_ENCDEC_SESSION_* s, ZKGDI* gdi, PB_BUFFER* pb, const void* blob, u32 blobSize) {
  CODEC_COMPRESS_OPTIONS& o = s->options;
  // Defaults come first, because the settings reader changes only part of the options.
  o = CODEC_COMPRESS_OPTIONS{};
  o.allowTemporal = o.allowReordering = 1;
  // The blob, else the stored image description, gives the settings.
  if (blob && blobSize) gZK_QT_ENC_SETTINGS(&s->output, blob, blobSize, &o);
  // Read from the output description after the blob has been applied, since the settings reader
  // puts codec and size there and not into the options.
  o.codec = s->output.codec;
  o.width = s->output.width;
  o.height = s->output.height;
  Str255 name = {0};
  ZK_QT_BEST_COLORSPACE_FOR_CODEC(o.codec, pb ? PB_GET_FORMAT(pb) : PB_FORMAT_32_ARGB, nullptr, 1, name);
  if (name[0]) {
    // At most 63 characters plus the length byte, so no more than 64 bytes are copied.
    name[0] = std::min<u8>(name[0], 63);
    std::memcpy(s->modeName, name, name[0] + 1u);
  }
  // One missing dimension replaces both, so width and height come from the same source: the pixel
  // buffer, else the bounds of the drawing context, else the coded size of the codec's video
  // standard.
  if (!o.width || !o.height) {
    if (pb) {
      o.width = u16(PB_GET_WIDTH(pb)), o.height = u16(PB_GET_HEIGHT(pb));
    } else if (gdi && gdi->bounds.right > gdi->bounds.left) {
      o.width = u16(gdi->bounds.right - gdi->bounds.left), o.height = u16(gdi->bounds.bottom - gdi->bounds.top);
    } else if (const DEF_VIDEOSTD* row = DEF_DATAFORMATS_VIDEOSTD_INFO(0, o.codec)) {
      o.width = row->codedWidth, o.height = row->codedHeight;
      _ZK_QT_ENCDEC_POST("Compression W x H is selected thrue CodecID", -1);
    }
  }
  // The clock runs at the output's own rate; 25 frames a second when it has none.
  u32 num = 0, den = 0;
  // A time base of 30000 over 1001 makes each frame last 1001 units of a clock with 30000 units a
  // second.
  if (s->output.timeMode && DEF_DATAFORMATS_TIMEBASE_INFO(s->output.timeMode, nullptr, nullptr, &num, &den) && num && den)
    o.timeScale = num, o.frameDuration = den;
  else
    o.timeScale = 25, o.frameDuration = 1;
  s->nextDisplayTime = 0;
  s->frameDuration = o.frameDuration;
  if (int err = CreateCompression(s)) {
    _ZK_QT_ENCDEC_POST("ICMCompressionSessionCreate", err);
    return false;
  }
  return true;
}

}  // namespace

void _ZK_QT_ENC_SETTINGS_FROM_BLOB(_DEF_DATADESCRIPTION_* output, const void* blob, u32 blobSize,
                                   CODEC_COMPRESS_OPTIONS* options) {
  // Works on a copy, so settings that cannot be read leave both the description and the options as
  // they were.
  CODEC_COMPRESS_OPTIONS read = *options;
  // Cleared so that a nonzero value afterwards must come from the settings; only such values
  // replace those of the description.
  read.codec = 0, read.width = read.height = 0, read.timeScale = read.frameDuration = 0;
  if (!CODEC_OPTIONS_FROM_SETTINGS(static_cast<const u8*>(blob), blobSize, &read)) return;
  if (read.width) output->width = read.width;
  if (read.height) output->height = read.height;
  // A time mode the description already has wins over the stored rate.
  if (!output->timeMode && read.timeScale) {
    // 25 over 1 gives mode 1. 600 over 20 has no row, so the time mode stays 0 and the message
    // shows the scale in hex, 258.
    if (u32 mode = TimeModeOfRate(read.timeScale, read.frameDuration)) {
      output->timeMode = mode;
    } else {
      char hex[16];
      std::snprintf(hex, sizeof hex, "%X", read.timeScale);
      Str255 text;
      STR_C2P(hex, text);
      _ZK_QT_ENCDEC_POST("Compression framerate is non standard", -1, text);
    }
  }
  if (read.codec) output->codec = read.codec;
  // Copied without a test: the copy started from the caller's options, so whatever the settings
  // did not touch returns unchanged.
  options->quality = read.quality;
  options->keyFrameRate = read.keyFrameRate;
  options->allowTemporal = read.allowTemporal;
}

_ZK_QT_ENCDEC_SESSION_* ZK_QT_ENC_SETUP(const _DEF_DATADESCRIPTION_* output, const _ZK_QT_ENCDEC_FRAME_INFO_* info,
                                       ZKGDI* gdi, PB_BUFFER* pb, u32 flags, const void* blob, u32 blobSize,
                                       ZK_QT_ENC_PROC callback, uintptr_t userWord) {
  if (!output) return nullptr;
  _ZK_QT_ENCDEC_SESSION_* s = _ZK_QT_ENCDEC_NEW_SESSION(flags, userWord);
  if (!s) return nullptr;
  s->encoderCallback = callback;
  s->mode = ZK_QT_BEST_CODEC_FOR_DD(output, 1, 0);
  s->output = *output;
  // Without a description of the source, the input is taken to look like the output.
  s->input = info && info->outputDescription ? *info->outputDescription : *output;
  // Only an output that is uncompressed 8-bit 4:2:2 itself (or names no
  // codec besides its colour space) takes the bytes as they are: any other
  // codec of that colour space is encoded.
  if (output->format == FOURCC("cvid") && output->subFormat == FOURCC("qtvi") && output->colourSpace == 10 &&
      (output->codec == FOURCC("2vuy") || output->codec == 0) && s->input.colourSpace == 10 &&
      output->width == s->input.width && output->height == s->input.height)
    s->mode = ZK_QT_MODE_DIRECT_PIXELBUFFER;
  // Stays false for a mode that none of the branches below knows, and the setup then fails.
  bool ok = false;
  if (s->mode == ZK_QT_MODE_ICM) ok = SetupCodecEncoder(s, gdi, pb, blob, blobSize);
  else if (s->mode == ZK_QT_MODE_PASS_THRU) SetName(s, "Pass Thrue"), ok = true;
  else if (s->mode == ZK_QT_MODE_DIRECT_PIXELBUFFER) SetName(s, "Direct PixelBuffer Access"), ok = true;
  // Needed in each mode, as DataObject falls back to this pool for frames without an output pool.
  if (ok && !MEM_OBJ_POOL_CREATE(&s->framePool)) ok = false;
  if (!ok) {
    CODEC_CSESSION_RELEASE(s->compression);
    _ZK_QT_ENCDEC_UNLINK(s);
    return nullptr;
  }
  return s;
}

u8 ZK_QT_ENC_ENCODE(_ZK_QT_ENCDEC_SESSION_* s, ZKGDI* gdi, PB_BUFFER* pb, MEM_OBJ_POOL_REC* outputPool,
                    const _ZK_QT_ENCDEC_FRAME_INFO_* info, void* callerRecord) {
  if (!s || (!gdi && !pb)) return 0;
  _ZK_QT_ENCDEC_FRAME_* f = nullptr;
  MEM_OBJ* obj = _ZK_QT_ENCDEC_NEW_FRAME(s, &f);
  if (!obj) return 0;
  f->callerRecord = callerRecord;
  f->outputPool = outputPool;
  if (info) f->info = *info;
  ZK_STOPWATCH_MARK(&f->stopwatch);
  // Turns 1 in the synchronous modes only after both messages have gone out; mode 1 returns
  // directly instead.
  u8 answer = 0;
  switch (s->mode) {
    case ZK_QT_MODE_PASS_THRU:
      if (gdi) {
        MEM_OBJ* data = DataObject(s, f, sizeof(ZKGDI));
        if (data) {
          // The data is the ZKGDI record itself, byte for byte. Pointers in it, such as
          // videoBuffer, still lead to the caller's objects; no pixels are copied.
          MEM_OBJ_SET_DATA(data, gdi, sizeof(ZKGDI), 0);
          CallEncoder(s, ZK_QT_MSG_SOURCE_DONE, 0, nullptr, 0, f);
          CallEncoder(s, ZK_QT_MSG_ENCODED, 0, data, sizeof(ZKGDI), f);
          MEM_OBJ_RELEASE(&data);
          answer = 1;
        }
      }
      break;
    case ZK_QT_MODE_DIRECT_PIXELBUFFER: {
      // A drawing context alone gives its own pixel buffer, as an encode of mode 1 takes it.
      PB_BUFFER* src = pb ? pb : static_cast<PB_BUFFER*>(gdi->videoBuffer);
      if (!src) break;
      MEM_OBJ* data = nullptr;
      u32 size = 0;
      {
        CvLock hold;
        // The buffer is locked only if nobody has it locked, and unlocked only if it was locked
        // here, so a lock held by someone else stays in place.
        const bool lock = PB_LOCK_COUNT(src) == 0;
        if (lock) PB_LOCK_BASE(src, 1);
        // The rows go out packed to the output's own row bytes: the pixel
        // buffer's rows may be padded.
        const size_t from = PB_GET_ROW_BYTES(src), height = PB_GET_HEIGHT(src);
        const ZK_GDI_COLORSPACE* row = ZK_QT_GDI_GET_CSINFO(s->output.colourSpace, 0);
        size_t to = row ? PB_FORMAT_ROW_BYTES(row->pixelFormat, s->output.width) : 0;
        // At 720 pixels of two bytes a row needs 1440 bytes; from source rows of 1472 the last 32
        // are left out. An unknown or larger row size falls back to the source's own, so no copy
        // runs past a source row.
        if (!to || to > from) to = from;
        const size_t bytes = height * to;
        const u8* base = static_cast<const u8*>(PB_GET_BASE(src));
        // The size is checked before it is narrowed to 32 bits; a buffer without a base address or
        // a failed allocation leaves data null, and the call answers 0.
        if (base && bytes <= 0xFFFFFFFFu && (data = DataObject(s, f, u32(bytes))) != nullptr) {
          u8* out = static_cast<u8*>(MEM_OBJ_GET_BASE(data));
          for (size_t r = 0; r < height; ++r) std::memcpy(out + r * to, base + r * from, to);
          size = u32(bytes);
        }
        if (lock) PB_UNLOCK_BASE(src, 1);
      }
      if (!data) break;
      f->info.outputDescription = &s->output;
      f->info.encodedSize = size;
      if (!s->outputComplete) {
        s->outputComplete = 1;
        f->info.descriptionNew = 1;
      }
      _ZK_QT_ENCDEC_POST_DESCRIPTIONS(s, 1);
      _ZK_QT_DEC_TIMING_REPORT(s, f, 1);
      CallEncoder(s, ZK_QT_MSG_SOURCE_DONE, 0, nullptr, 0, f);
      CallEncoder(s, ZK_QT_MSG_ENCODED, 0, data, size, f);
      MEM_OBJ_RELEASE(&data);
      answer = 1;
      break;
    }
    case ZK_QT_MODE_ICM: {
      // Pending frames are completed before the old session goes, so that they still come out
      // through the callbacks; the new session's clock starts at 0 again.
      if (f->info.metadata.flags & MEDIA_FRAME_RESET_SEQUENCE) {
        if (gZK_QT_PREFS[0]) _ZK_QT_ENCDEC_POST("Encode Input [RESET SEQUENCE]", i32(f->info.metadata.frameNumber));
        if (int err = CODEC_CSESSION_COMPLETE(s->compression)) _ZK_QT_ENCDEC_POST("ICMCompressionSessionCompleteFrames", err);
        CODEC_CSESSION_RELEASE(s->compression);
        s->compression = nullptr;
        s->nextDisplayTime = 0;
        if (int err = CreateCompression(s)) {
          _ZK_QT_ENCDEC_POST("ICMCompressionSessionCreate (Recreate)", err);
          break;
        }
      }
      // Here the drawing context wins over the pixel buffer when both are given; the direct mode
      // prefers the pixel buffer.
      PB_BUFFER* src = gdi ? static_cast<PB_BUFFER*>(gdi->videoBuffer) : pb;
      if (!src || !s->compression) break;
      // Retained because the codec session may still be using the buffer after this call has
      // returned.
      f->pixelBuffer = PB_RETAIN(src);
      int err;
      {
        CvLock hold;
        err = CODEC_CSESSION_ENCODE(s->compression, src, i64(s->nextDisplayTime), i64(s->frameDuration), obj);
      }
      // Advances after a failed frame as well, so the frames that follow keep their places on the
      // clock: 0, 1001, 2002 at 1001 units a frame.
      s->nextDisplayTime += s->frameDuration;
      if (err) _ZK_QT_ENCDEC_POST("ICMCompressionSessionEncodeFrame", err);
      else return 1;  // the frame object belongs to the codec session now
      break;
    }
    default: break;
  }
  // Reached by the synchronous modes after their messages and by mode 1 only on failure, when the
  // frame object still belongs to this call.
  _ZK_QT_ENCDEC_FREE_FRAME(&obj);
  return answer;
}
