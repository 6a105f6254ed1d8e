// Compression sessions: one libavcodec encoder on a thread of its own.
//
// Frames are numbered in frame durations from their display times; the
// number is the encoder's time stamp and finds the source again when its
// packet comes out, also after reordering.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include "platform/codec/codec_internal.h"
#include "platform/threads/threads.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace {

// Encodes pixel buffers into compressed packets on one session thread and hands the results back
// through callbacks. The owner's calls only check their arguments and put jobs on the queue; Body
// takes them in order, Encode converts a picture and sends it to libavcodec, and Drain matches
// packets to their sources. Sources wait in a map keyed by frame number, because packets can come
// out later and in another order. Completing drains the encoder and closes it, so the next frame
// opens a new one. Releasing stops the thread without draining, so an owner who wants the last
// packets completes first.
struct Source {
  void* ref = nullptr;
  i64 displayTime = 0, displayDuration = 0;
  u32 flags = 0;  // CODEC_SOURCE_COPIED
};

// An encode job owns one retained reference to its buffer, given back by Encode or by Body's
// clean-up. A complete job has no buffer.
struct Job {
  enum Kind { kEncode, kComplete } kind = kEncode;
  PB_BUFFER* buffer = nullptr;
  Source source;
};

}  // namespace

struct CODEC_CSESSION {
  CODEC_ENCODED_PROC encoded = nullptr;
  CODEC_SOURCE_PROC tracking = nullptr;
  void* refcon = nullptr;
  CODEC_COMPRESS_OPTIONS options{};
  const CODEC_ROW* row = nullptr;
  AVCodecContext* ctx = nullptr;
  // One picture reused for every frame, in the encoder's format and size.
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  CODEC_CONVERTER converter;
  CODEC_STREAM_INFO stream{};
  // Own copy of the codec's header bytes; stream points into it, so it has to outlive the context
  // that Complete frees.
  std::vector<u8> extra;
  u32 thread = 0;

  CODEC_JOB_QUEUE<Job> queue;
  // Written and read under the queue's lock, by DrainDone and by the waiting owner.
  int completeResult = 0;

  // Session thread only.
  std::map<i64, Source> inFlight;  // by frame number
  // The highest number given since the encoder was opened; INT64_MIN lets any first number
  // through.
  i64 lastNumber = INT64_MIN;
};

namespace {

// Cancels common factors, so 500/30000 becomes 1/60, and keeps both parts within the int range of
// AVRational.
AVRational Reduce(i64 num, i64 den) {
  AVRational r;
  av_reduce(&r.num, &r.den, num, den, INT32_MAX);
  return r;
}

// Opens (again) the encoder from the options. 0 or libavcodec's error.
int Open(CODEC_CSESSION* s) {
  avcodec_free_context(&s->ctx);
  const AVCodec* codec = avcodec_find_encoder_by_name(s->row->encoder);
  s->ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
  if (!s->ctx) return CODEC_ERR_MEMORY;
  const CODEC_COMPRESS_OPTIONS& o = s->options;
  AVCodecContext* c = s->ctx;
  c->width = o.width, c->height = o.height;
  c->pix_fmt = s->row->encodeFormat;
  // One tick is one frame, which is why a plain frame number can serve as the time stamp.
  c->time_base = Reduce(o.frameDuration, o.timeScale);
  c->framerate = Reduce(o.timeScale, o.frameDuration);
  c->sample_aspect_ratio = AVRational{0, 1};
  // Reverses the four bytes, since libavcodec keeps a tag's first character in the lowest byte:
  // 0x61626364 becomes 0x64636261.
  c->codec_tag = o.codec >> 24 | (o.codec >> 8 & 0xFF00) | (o.codec << 8 & 0xFF0000) | o.codec << 24;
  if (s->row->profile != FF_PROFILE_UNKNOWN) {
    // ProRes takes its profile from the code ('apcn' standard, 'apch' high quality...).
    c->profile = s->row->profile;
    // The encoder's private "profile" option is separate from the context field, so both are set.
    av_opt_set_int(c->priv_data, "profile", s->row->profile, 0);
  }
  // Only the upper two characters are compared, so all the 'mx' rows match and are coded without
  // temporal prediction.
  const bool imx = (o.codec >> 16) == (FOURCC("mx5n") >> 16);
  // A group size of 0 means key frames only. With no key frame rate given, the codec's default
  // stays.
  if (!o.allowTemporal || o.keyFrameRate == 1 || imx) c->gop_size = 0;
  else if (o.keyFrameRate) c->gop_size = int(std::min<u32>(o.keyFrameRate, 600));
  // B frames need neighbours to predict from, so a stream of key frames only has none.
  if (!o.allowReordering || c->gop_size == 0) c->max_b_frames = 0;
  else if (s->row->id == AV_CODEC_ID_MPEG2VIDEO || s->row->id == AV_CODEC_ID_MPEG4) c->max_b_frames = 2;
  // Spatial quality 0..1024 onto the quantiser scale 31..1 of the codecs that have one.
  if (o.quality && (s->row->id == AV_CODEC_ID_MPEG2VIDEO || s->row->id == AV_CODEC_ID_MPEG4 ||
                    s->row->id == AV_CODEC_ID_MJPEG)) {
    // Quality 1024 gives 31 - 30 = 1, the finest; 512 gives 16 and 1 gives 31. Quality 0 never
    // gets here and leaves the encoder's own rate control on.
    const int q = std::max(1, 31 - int(std::min<u32>(o.quality, 1024) * 30 / 1024));
    c->flags |= AV_CODEC_FLAG_QSCALE;
    c->global_quality = FF_QP2LAMBDA * q;
  }
  // Puts the stream headers into extradata, where the copy below picks them up.
  if (s->row->id == AV_CODEC_ID_MPEG4) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // Slice threads work within one picture; frame threads would hold pictures back and add delay.
  c->thread_type = FF_THREAD_SLICE;
  c->thread_count = _CODEC_THREADS;
  if (int r = avcodec_open2(c, codec, nullptr); r < 0) {
    avcodec_free_context(&s->ctx);
    return r;
  }
  s->extra.assign(c->extradata, c->extradata + std::max(0, c->extradata_size));
  s->stream = CODEC_STREAM_INFO{o.codec, o.width, o.height, s->row->info.depth, s->extra.empty() ? nullptr : s->extra.data(),
                                s->extra.size()};
  return 0;
}

// The encoder's statistics carry the picture type in their fifth byte, after a four-byte quality
// value. Without them only the key flag is left, and whatever is not a key frame counts as P.
u32 FrameType(const AVPacket* p) {
  size_t size = 0;
  if (const u8* stats = av_packet_get_side_data(p, AV_PKT_DATA_QUALITY_STATS, &size); stats && size >= 5) {
    if (stats[4] == AV_PICTURE_TYPE_I) return CODEC_FRAME_I;
    if (stats[4] == AV_PICTURE_TYPE_P) return CODEC_FRAME_P;
    if (stats[4] == AV_PICTURE_TYPE_B) return CODEC_FRAME_B;
  }
  return (p->flags & AV_PKT_FLAG_KEY) ? CODEC_FRAME_I : CODEC_FRAME_P;
}

// Every packet ready goes out, then its source's LAST call.
int Drain(CODEC_CSESSION* s) {
  for (;;) {
    const int r = avcodec_receive_packet(s->ctx, s->packet);
    // EAGAIN means the encoder wants more input, EOF that a drain has ended; both are a normal end
    // here.
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return 0;
    if (r < 0) return r;
    auto it = s->inFlight.find(s->packet->pts);
    Source src;
    // A packet with no matching source still goes out, with zero times and a null reference.
    if (it != s->inFlight.end()) src = it->second, s->inFlight.erase(it);
    const i64 d = s->options.frameDuration;
    CODEC_ENCODED_FRAME f{};
    f.data = s->packet->data;
    f.size = size_t(s->packet->size);
    f.frameType = FrameType(s->packet);
    const bool reordering = s->ctx->max_b_frames > 0;
    f.sampleFlags = (f.frameType == CODEC_FRAME_I ? 0u : u32(CODEC_SAMPLE_NOT_SYNC)) |
                    (f.frameType == CODEC_FRAME_B ? u32(CODEC_SAMPLE_DROPPABLE) : 0u) |
                    (reordering ? u32(CODEC_SAMPLE_REORDERED) : 0u);
    f.displayTime = src.displayTime;
    f.displayDuration = src.displayDuration;
    const i64 dts = s->packet->dts != AV_NOPTS_VALUE ? s->packet->dts : s->packet->pts;
    // With a frame duration of 1001, pts 3 and dts 1 give an offset of 2002, and the decode time
    // lies that much before the display time. Equal stamps give 0.
    f.displayOffset = (s->packet->pts - dts) * d;
    f.decodeTime = src.displayTime - f.displayOffset;
    f.validTimes = CODEC_TIME_DISPLAY | CODEC_TIME_DISPLAY_DURATION | CODEC_TIME_DECODE |
                   (reordering ? u32(CODEC_TIME_DISPLAY_OFFSET) : 0u);
    f.stream = &s->stream;
    // The frame's data belongs to the packet, which is unreferenced right after this call, so the
    // callback must copy what it wants to keep.
    s->encoded(s->refcon, 0, &f, src.ref);
    av_packet_unref(s->packet);
    if (s->tracking) s->tracking(s->refcon, CODEC_SOURCE_LAST | src.flags, src.ref);
  }
}

void DropInFlight(CODEC_CSESSION* s) {
  // The map is emptied before the callbacks run, which then walk a private list in frame number
  // order.
  auto left = std::move(s->inFlight);
  s->inFlight.clear();
  for (auto& [number, src] : left)
    if (s->tracking) s->tracking(s->refcon, CODEC_SOURCE_LAST | CODEC_SOURCE_DROPPED | src.flags, src.ref);
}

void Encode(CODEC_CSESSION* s, Job& job) {
  // The context is null after a Complete, so the first frame that follows opens the encoder again.
  int r = s->ctx ? 0 : Open(s);
  // The encoder may still hold the last picture's memory; this gives the frame fresh memory in
  // that case instead of overwriting it.
  if (r == 0) r = av_frame_make_writable(s->frame);
  if (r == 0) {
    const u32 format = PB_GET_FORMAT(job.buffer);
    // 'v210' has no libavcodec layout of its own, so it always counts as copied.
    if (_CODEC_AV_FORMAT(format) != s->ctx->pix_fmt || PB_GET_WIDTH(job.buffer) != size_t(s->ctx->width) ||
        PB_GET_HEIGHT(job.buffer) != size_t(s->ctx->height))
      job.source.flags |= CODEC_SOURCE_COPIED;
    r = _CODEC_BUFFER_TO_FRAME(&s->converter, job.buffer, s->frame);
  }
  PB_RELEASE(job.buffer);
  if (r == 0) {
    const i64 d = s->options.frameDuration;
    // Rounds to the nearest frame: with a duration of 1001, time 1500 gives 1 and 1502 gives 2.
    i64 number = (job.source.displayTime + d / 2) / d;
    // Time stamps must rise and map keys must differ, so a second source at the same time takes
    // the next number.
    if (number <= s->lastNumber) number = s->lastNumber + 1;
    s->lastNumber = number;
    s->frame->pts = number;
    // Entered before sending, because the packet may already come out in the Drain that follows.
    s->inFlight[number] = job.source;
    // EAGAIN here means that packets must be read before the encoder takes this picture, so it
    // drains and tries again.
    while ((r = avcodec_send_frame(s->ctx, s->frame)) == AVERROR(EAGAIN))
      if ((r = Drain(s)) != 0) break;
    if (r < 0) s->inFlight.erase(number);
    else r = Drain(s);
    if (r == 0) return;
  }
  s->encoded(s->refcon, r, nullptr, job.source.ref);
  if (s->tracking) s->tracking(s->refcon, CODEC_SOURCE_LAST | CODEC_SOURCE_DROPPED | job.source.flags, job.source.ref);
}

int Complete(CODEC_CSESSION* s) {
  if (!s->ctx) return 0;
  // A null frame tells the encoder to finish, and Drain then reads what it held back until EOF.
  int r = avcodec_send_frame(s->ctx, nullptr);
  if (r == 0) r = Drain(s);
  DropInFlight(s);
  // A drained encoder takes no more frames: the next one opens it again.
  avcodec_free_context(&s->ctx);
  s->lastNumber = INT64_MIN;
  return r;
}

void Body(void* context) {
  CODEC_CSESSION* s = static_cast<CODEC_CSESSION*>(context);
  for (;;) {
    Job job;
    if (!s->queue.Take(&job)) break;
    if (job.kind == Job::kEncode) {
      Encode(s, job);
    } else {
      const int r = Complete(s);
      s->queue.DrainDone([s, r] { s->completeResult = r; });
    }
  }
  // Jobs never started get only a dropped call to the source callback, not one to the encoded
  // callback. Complete jobs are skipped, as Stop has already woken their waiters.
  for (Job& job : s->queue.TakeAll()) {
    if (job.kind != Job::kEncode) continue;
    PB_RELEASE(job.buffer);
    if (s->tracking) s->tracking(s->refcon, CODEC_SOURCE_LAST | CODEC_SOURCE_DROPPED, job.source.ref);
  }
  DropInFlight(s);
}

// Also serves a half-built session, as the libav calls accept null pointers. No thread may be
// running on the session by now.
void Free(CODEC_CSESSION* s) {
  avcodec_free_context(&s->ctx);
  av_frame_free(&s->frame);
  av_packet_free(&s->packet);
  delete s;
}

}  // namespace

static int CreateEncoder(const CODEC_COMPRESS_OPTIONS& options, CODEC_ENCODED_PROC encoded,
                          CODEC_SOURCE_PROC source, void* refcon, CODEC_CSESSION** out) {
  if (!out) return CODEC_ERR_PARAM;
  *out = nullptr;
  // The frame duration is also the divisor in Encode, so zero has to be refused here.
  if (!encoded || !options.width || !options.height || !options.timeScale || !options.frameDuration)
    return CODEC_ERR_PARAM;
  const CODEC_ROW* row = _CODEC_ROW(options.codec);
  if (!row || !row->info.encodes) return CODEC_ERR_NO_CODEC;
  CODEC_CSESSION* s = new (std::nothrow) CODEC_CSESSION;
  if (!s) return CODEC_ERR_MEMORY;
  s->encoded = encoded, s->tracking = source, s->refcon = refcon, s->options = options, s->row = row;
  s->frame = av_frame_alloc();
  s->packet = av_packet_alloc();
  int r = s->frame && s->packet ? 0 : CODEC_ERR_MEMORY;
  // Opening on the caller's thread reports encoder errors at once and fills the stream description
  // before the session is handed out.
  if (r == 0) r = Open(s);
  if (r == 0) {
    s->frame->width = options.width, s->frame->height = options.height, s->frame->format = row->encodeFormat;
    r = av_frame_get_buffer(s->frame, 32);
  }
  // The thread is created last, so each earlier failure can free the session without a join.
  if (r == 0 && !(s->thread = PLAT_THREAD_CREATE(Body, s))) r = CODEC_ERR_MEMORY;
  if (r != 0) {
    Free(s);
    return r;
  }
  PLAT_THREAD_RELEASE(s->thread);
  *out = s;
  return CODEC_OK;
}

static int QueueSource(CODEC_CSESSION* s, PB_BUFFER* buffer, i64 displayTime, i64 displayDuration,
                          void* sourceRef) {
  if (!s || !buffer) return CODEC_ERR_PARAM;
  const u32 format = PB_GET_FORMAT(buffer);
  // 'v210' is let through by name because the layout look-up answers none for it, though the
  // converter takes it.
  if (format != PB_FORMAT_V210 && _CODEC_AV_FORMAT(format) == AV_PIX_FMT_NONE) return CODEC_ERR_PIXEL_FORMAT;
  Job job;
  job.buffer = PB_RETAIN(buffer);
  job.source.ref = sourceRef;
  job.source.displayTime = displayTime;
  job.source.displayDuration = displayDuration;
  // Push does not wait for the encoding, so later errors arrive through the encoded callback. A
  // refused job gives its reference back and makes no callback.
  if (!s->queue.Push(job)) {
    PB_RELEASE(buffer);
    return CODEC_ERR_CLOSED;
  }
  return CODEC_OK;
}

// Must not be called from a callback: those run on the session thread, which would then wait for
// itself.
static int CompleteAndWait(CODEC_CSESSION* s) {
  if (!s) return CODEC_ERR_PARAM;
  Job job;
  job.kind = Job::kComplete;
  // Stays as it is when the queue was already stopping, because the lambda does not run then.
  int result = CODEC_ERR_CLOSED;
  s->queue.PushAndWait(job, [s, &result] { result = s->completeResult; });
  return result;
}

// The pointer leads into the session and ends with it.
const CODEC_STREAM_INFO* CODEC_CSESSION_STREAM(const CODEC_CSESSION* s) { return s ? &s->stream : nullptr; }

void CODEC_CSESSION_RELEASE(CODEC_CSESSION* s) {
  if (!s) return;
  // Stop, join and free must keep this order. The thread still makes its dropped calls before it
  // ends, so refcon has to stay valid until the join returns.
  s->queue.Stop();
  PLAT_THREAD_JOIN(s->thread, PLAT_WAIT_FOREVER);
  PLAT_THREAD_DELETE(s->thread);
  Free(s);
}

int CODEC_CSESSION_CREATE(const CODEC_COMPRESS_OPTIONS& options, CODEC_ENCODED_PROC encoded,
                          CODEC_SOURCE_PROC source, void* refcon, CODEC_CSESSION** out) {
  return _CODEC_RESULT(CreateEncoder(options, encoded, source, refcon, out));
}

int CODEC_CSESSION_ENCODE(CODEC_CSESSION* s, PB_BUFFER* buffer, i64 displayTime, i64 displayDuration,
                          void* sourceRef) {
  return _CODEC_RESULT(QueueSource(s, buffer, displayTime, displayDuration, sourceRef));
}

int CODEC_CSESSION_COMPLETE(CODEC_CSESSION* s) {
  return _CODEC_RESULT(CompleteAndWait(s));
}
