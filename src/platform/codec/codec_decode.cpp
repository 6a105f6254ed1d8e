// Decompression sessions: one libavcodec decoder on a thread of its own.
//
// Frames queue from the owner; the session thread feeds them to the
// decoder and reports each one through the callback. Packets carry a
// running number as their time stamp, which comes back on the picture made
// from them and finds the caller's reference and times again, also when
// the codec reorders.
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include "platform/codec/codec_internal.h"
#include "platform/threads/threads.h"

namespace {

struct Source {
  void* ref = nullptr;
  CODEC_FRAME_TIME time{};
};

struct Job {
  enum Kind { kDecode, kFlush } kind = kDecode;
  AVPacket* packet = nullptr;
  Source source;
};

}  // namespace

struct CODEC_DSESSION {
  CODEC_DECODE_PROC proc = nullptr;
  void* refcon = nullptr;
  u32 pixelFormat = 0;
  AVCodecContext* ctx = nullptr;
  AVFrame* frame = nullptr;
  CODEC_CONVERTER converter;
  u32 thread = 0;
  u8 decodeOrder = 0;
  // An H.264 end-of-sequence unit in the stream's own framing: handed to
  // the decoder alone, it gives up the picture it holds back for reordering
  // and leaves its references as they are.
  std::vector<u8> endOfSequence;

  CODEC_JOB_QUEUE<Job> queue;

  // Session thread only.
  std::map<i64, Source> inFlight;  // by packet number
  i64 nextNumber = 0;
};

namespace {

void Report(CODEC_DSESSION* s, i32 result, u32 flags, PB_BUFFER* b, const Source& src) {
  const CODEC_FRAME_TIME& t = src.time;
  const u32 valid = t.validTimes & (CODEC_TIME_DISPLAY | CODEC_TIME_DISPLAY_DURATION);
  s->proc(s->refcon, result, flags, b, valid & CODEC_TIME_DISPLAY ? t.displayTime : 0,
          valid & CODEC_TIME_DISPLAY_DURATION ? t.displayDuration : 0, valid, src.ref);
}

// Every picture the decoder has ready goes out with its source's LAST call.
int Drain(CODEC_DSESSION* s) {
  for (;;) {
    const int r = avcodec_receive_frame(s->ctx, s->frame);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return 0;
    if (r < 0) return r;
    i64 number = s->frame->pts != AV_NOPTS_VALUE ? s->frame->pts : s->frame->best_effort_timestamp;
    auto it = s->inFlight.find(number);
    if (it == s->inFlight.end()) {
      // A picture whose packet is unknown (never expected): nothing to report it with.
      av_frame_unref(s->frame);
      continue;
    }
    const Source src = it->second;
    s->inFlight.erase(it);
    PB_BUFFER* b = nullptr;
    const int err = _CODEC_FRAME_TO_BUFFER(&s->converter, s->frame, s->pixelFormat, &b);
    av_frame_unref(s->frame);
    if (err) Report(s, err, CODEC_TRACK_LAST | CODEC_TRACK_DROPPED, nullptr, src);
    else Report(s, 0, CODEC_TRACK_LAST | CODEC_TRACK_EMIT | CODEC_TRACK_DECODED, b, src);
    PB_RELEASE(b);
  }
}

void DropInFlight(CODEC_DSESSION* s) {
  auto left = std::move(s->inFlight);
  s->inFlight.clear();
  for (auto& [number, src] : left) Report(s, 0, CODEC_TRACK_LAST | CODEC_TRACK_DROPPED, nullptr, src);
}

bool SendEndOfSequence(CODEC_DSESSION* s) {
  AVPacket* p = av_packet_alloc();
  if (!p || av_new_packet(p, int(s->endOfSequence.size())) < 0) {
    av_packet_free(&p);
    return false;
  }
  std::memcpy(p->data, s->endOfSequence.data(), s->endOfSequence.size());
  p->pts = p->dts = -1;
  const bool sent = avcodec_send_packet(s->ctx, p) == 0;
  av_packet_free(&p);
  return sent;
}

void Decode(CODEC_DSESSION* s, Job& job) {
  const i64 number = s->nextNumber++;
  job.packet->pts = job.packet->dts = number;
  s->inFlight[number] = job.source;
  int r;
  while ((r = avcodec_send_packet(s->ctx, job.packet)) == AVERROR(EAGAIN)) {
    if (int e = Drain(s)) {
      r = e;
      break;
    }
  }
  av_packet_free(&job.packet);
  if (r < 0) {
    s->inFlight.erase(number);
    Report(s, r, CODEC_TRACK_RELEASE | CODEC_TRACK_LAST | CODEC_TRACK_DROPPED, nullptr, job.source);
    return;
  }
  Report(s, 0, CODEC_TRACK_RELEASE, nullptr, job.source);
  int e = Drain(s);
  if (!e && s->decodeOrder && s->inFlight.count(number)) {
    if (!s->endOfSequence.empty() && SendEndOfSequence(s)) e = Drain(s);
    // The frame gave no picture (a leading B without its references, a
    // broken frame): it is answered now, not at the next flush.
    auto it = s->inFlight.find(number);
    if (!e && it != s->inFlight.end()) {
      const Source src = it->second;
      s->inFlight.erase(it);
      Report(s, 0, CODEC_TRACK_LAST | CODEC_TRACK_DROPPED, nullptr, src);
    }
  }
  if (e) {
    // A picture that fails to decode: its source (the newest) is told so.
    auto it = s->inFlight.find(number);
    if (it != s->inFlight.end()) {
      const Source src = it->second;
      s->inFlight.erase(it);
      Report(s, e, CODEC_TRACK_LAST | CODEC_TRACK_DROPPED, nullptr, src);
    }
  }
}

void Flush(CODEC_DSESSION* s) {
  if (avcodec_send_packet(s->ctx, nullptr) == 0) Drain(s);
  avcodec_flush_buffers(s->ctx);
  DropInFlight(s);
}

void Body(void* context) {
  CODEC_DSESSION* s = static_cast<CODEC_DSESSION*>(context);
  for (;;) {
    Job job;
    if (!s->queue.Take(&job)) break;
    if (job.kind == Job::kDecode) {
      Decode(s, job);
    } else {
      Flush(s);
      s->queue.DrainDone([] {});
    }
  }
  // Released: what is queued or inside the codec is dropped.
  for (Job& job : s->queue.TakeAll()) {
    if (job.kind != Job::kDecode) continue;
    av_packet_free(&job.packet);
    Report(s, 0, CODEC_TRACK_RELEASE | CODEC_TRACK_LAST | CODEC_TRACK_DROPPED, nullptr, job.source);
  }
  DropInFlight(s);
}

void Free(CODEC_DSESSION* s) {
  _CODEC_POOL_RELEASE(s->converter.pool);
  s->converter.pool = nullptr;
  avcodec_free_context(&s->ctx);
  av_frame_free(&s->frame);
  delete s;
}

}  // namespace

static int CreateDecoder(const CODEC_DECODE_SETUP& setup, CODEC_DECODE_PROC proc, void* refcon,
                          CODEC_DSESSION** out) {
  if (!out) return CODEC_ERR_PARAM;
  *out = nullptr;
  if (!proc || !setup.width || !setup.height) return CODEC_ERR_PARAM;
  const CODEC_ROW* row = _CODEC_ROW(setup.codec);
  // The XDCAM and HDV families are MPEG-2 under many codes; those the table
  // does not name decode as its 'xd5c' row.
  const char c0 = char(setup.codec >> 24), c1 = char(setup.codec >> 16), c2 = char(setup.codec >> 8);
  if (!row && ((c0 == 'x' && c1 == 'd') || (c0 == 'h' && c1 == 'd' && c2 == 'v'))) row = _CODEC_ROW(FOURCC("xd5c"));
  if (!row || !row->info.decodes) return CODEC_ERR_NO_CODEC;
  if (setup.pixelFormat != PB_FORMAT_V210 && _CODEC_AV_FORMAT(setup.pixelFormat) == AV_PIX_FMT_NONE)
    return CODEC_ERR_PIXEL_FORMAT;
  const AVCodec* codec = avcodec_find_decoder(row->id);
  CODEC_DSESSION* s = new (std::nothrow) CODEC_DSESSION;
  if (!s) return CODEC_ERR_MEMORY;
  s->proc = proc, s->refcon = refcon, s->pixelFormat = setup.pixelFormat;
  s->ctx = avcodec_alloc_context3(codec);
  s->frame = av_frame_alloc();
  s->converter.pool = _CODEC_POOL_NEW();
  if (!s->ctx || !s->frame || !s->converter.pool) {
    Free(s);
    return CODEC_ERR_MEMORY;
  }
  s->ctx->width = s->ctx->coded_width = setup.width;
  s->ctx->height = s->ctx->coded_height = setup.height;
  s->ctx->codec_tag = setup.codec >> 24 | (setup.codec >> 8 & 0xFF00) | (setup.codec << 8 & 0xFF0000) | setup.codec << 24;
  s->ctx->bits_per_coded_sample = setup.depth ? setup.depth : row->info.depth;
  if (row->id == AV_CODEC_ID_RAWVIDEO) s->ctx->pix_fmt = AV_PIX_FMT_UYVY422;
  // Slices in parallel keep pictures in step with their packets.
  s->ctx->thread_type = FF_THREAD_SLICE;
  s->ctx->thread_count = _CODEC_THREADS;
  if (setup.decodeOrder) {
    // MPEG-1/2 and MPEG-4 give each picture as it is decoded; H.264 needs
    // the end-of-sequence unit after each frame that it holds back.
    s->decodeOrder = 1;
    s->ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (row->id == AV_CODEC_ID_H264) {
      // avcC framing: lengths of (byte 4 & 3) + 1 bytes; else start codes.
      const bool avcc = setup.extra && setup.extraSize >= 7 && setup.extra[0] == 1;
      const size_t n = avcc ? (setup.extra[4] & 3) + 1u : 0;
      if (avcc) {
        s->endOfSequence.assign(n, 0);
        s->endOfSequence[n - 1] = 1;
      } else {
        s->endOfSequence = {0, 0, 0, 1};
      }
      s->endOfSequence.push_back(10);
    }
  }
  if (setup.extra && setup.extraSize) {
    s->ctx->extradata = static_cast<u8*>(av_mallocz(setup.extraSize + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!s->ctx->extradata) {
      Free(s);
      return CODEC_ERR_MEMORY;
    }
    std::memcpy(s->ctx->extradata, setup.extra, setup.extraSize);
    s->ctx->extradata_size = int(setup.extraSize);
  }
  if (int r = avcodec_open2(s->ctx, codec, nullptr); r < 0) {
    Free(s);
    return r;
  }
  s->converter.workers = s->ctx;
  s->thread = PLAT_THREAD_CREATE(Body, s);
  if (!s->thread) {
    Free(s);
    return CODEC_ERR_MEMORY;
  }
  PLAT_THREAD_RELEASE(s->thread);
  *out = s;
  return CODEC_OK;
}

static int QueueFrame(CODEC_DSESSION* s, const void* data, size_t size, const CODEC_FRAME_TIME* time,
                          void* sourceRef) {
  if (!s || !data || !size || size > size_t(INT32_MAX) - AV_INPUT_BUFFER_PADDING_SIZE) return CODEC_ERR_PARAM;
  Job job;
  job.packet = av_packet_alloc();
  if (!job.packet || av_new_packet(job.packet, int(size)) < 0) {
    av_packet_free(&job.packet);
    return CODEC_ERR_MEMORY;
  }
  std::memcpy(job.packet->data, data, size);
  job.packet->flags = AV_PKT_FLAG_KEY;
  job.source.ref = sourceRef;
  if (time) job.source.time = *time;
  if (!s->queue.Push(job)) {
    av_packet_free(&job.packet);
    return CODEC_ERR_CLOSED;
  }
  return CODEC_OK;
}

static int FlushAndWait(CODEC_DSESSION* s) {
  if (!s) return CODEC_ERR_PARAM;
  Job job;
  job.kind = Job::kFlush;
  return s->queue.PushAndWait(job, [] {}) ? CODEC_OK : CODEC_ERR_CLOSED;
}

void CODEC_DSESSION_RELEASE(CODEC_DSESSION* s) {
  if (!s) return;
  s->queue.Stop();
  PLAT_THREAD_JOIN(s->thread, PLAT_WAIT_FOREVER);
  PLAT_THREAD_DELETE(s->thread);
  Free(s);
}

int CODEC_DSESSION_CREATE(const CODEC_DECODE_SETUP& setup, CODEC_DECODE_PROC proc, void* refcon,
                          CODEC_DSESSION** out) {
  return _CODEC_RESULT(CreateDecoder(setup, proc, refcon, out));
}

int CODEC_DSESSION_DECODE(CODEC_DSESSION* s, const void* data, size_t size, const CODEC_FRAME_TIME* time,
                          void* sourceRef) {
  return _CODEC_RESULT(QueueFrame(s, data, size, time, sourceRef));
}

int CODEC_DSESSION_FLUSH(CODEC_DSESSION* s) {
  return FlushAndWait(s);
}
