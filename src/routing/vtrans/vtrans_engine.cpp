// The engine of the video transcoder and monitor: the raw input that turns
// pushes into jobs, the worker that hands jobs to their decoders and
// answered requests back to them, and the codec-session callbacks that
// encode, push and end each job.
#include <cstring>
#include <new>

#include "core/msg/msg.h"
#include "core/str/str.h"
#include "routing/vtrans/vtrans_internal.h"

namespace {

MST_VIDEO_JOB* JobOf(MEM_OBJ* o) { return static_cast<MST_VIDEO_JOB*>(MEM_OBJ_GET_BASE(o)); }
MST_VIDEO_REQUEST* RequestOf(MEM_OBJ* o) { return static_cast<MST_VIDEO_REQUEST*>(MEM_OBJ_GET_BASE(o)); }

// The oldest object in use of a pool, or null.
MEM_OBJ* Oldest(MEM_OBJ_POOL_REC* pool) {
  MEM_OBJ_POOL_CURSOR cursor{};
  MEM_OBJ* o = nullptr;
  u8 more = 0;
  return MEM_OBJ_POOL_WALK_FIRST(pool, &cursor, &o, &more) ? o : nullptr;
}

void Publish(MST_VIDEO_INSTANCE* m, MEM_OBJ* o) {
  MEM_OBJ_RETAIN(o);  // joins the end of its pool's objects in use
  ZK_ASYNC_SEMA_SIGNAL(m->work);
}

// The owner hears of a job or a request. Off the main thread the guard
// keeps the call from crossing the kill; the main thread is the one that
// kills, and may hold the router's lock here, so it calls without it.
void Owner(MST_VIDEO_INSTANCE* m, u16 message, u32 sample, MEM_OBJ* request, u32 pushWord, bool guarded) {
  if (guarded) ZK_ASYNC_CRITSECT_ENTER(m->guard);
  if (!m->closing.load() && m->ownerCallback) m->ownerCallback(message, sample, request, pushWord, m->ownerWord, m);
  if (guarded) ZK_ASYNC_CRITSECT_LEAVE(m->guard);
}

void ReleaseEncoded(MST_VIDEO_INSTANCE* m, MST_VIDEO_JOB* j) {
  ZK_ASYNC_CRITSECT_ENTER(m->stateLock);
  _MST_VIDEO_RELEASE_PUSHED(j);
  ZK_ASYNC_CRITSECT_LEAVE(m->stateLock);
}

void ReleaseDecoded(MST_VIDEO_JOB* j, _ZK_QT_ENCDEC_SESSION_* session) {
  if (!j->decodedFrame) return;
  if (!session && j->decoder) session = j->decoder->session;
  if (session) ZK_QT_DEC_RELEASE_FRAME(session, &j->decodedFrame);
}

// Ends a job the worker took (any thread): the owner hears of a frame
// without output, the frame and its data are given back, and the job
// returns to the job pool's free objects.
void EndJob(MST_VIDEO_INSTANCE* m, MST_VIDEO_JOB* j, bool output, _ZK_QT_ENCDEC_SESSION_* session = nullptr) {
  if (!output) Owner(m, MST_VIDEO_OWNER_NO_OUTPUT, 0, nullptr, j->pushWord, true);
  ReleaseDecoded(j, session);
  ReleaseEncoded(m, j);
  MEM_OBJ* self = j->self;
  // Released in the busy pool, whose free objects nobody takes, then moved
  // to the job pool's: it never shows as waiting on the way.
  MEM_OBJ* held = self;
  MEM_OBJ_RELEASE(&held);
  MEM_OBJ_POOL(self, &m->jobPool);
  if (output && !m->immediateOutput) ZK_ASYNC_THREAD_TASK_WAKE_MAIN();
}

// One of the encoder's two calls of a job came; the later one ends it.
void EncoderCallDone(MST_VIDEO_INSTANCE* m, MST_VIDEO_JOB* j) {
  if (j->encoderCalls.fetch_sub(1) == 1) EndJob(m, j, j->encodedWell != 0);
}

// A decoded frame: the monitor's picture, then the encode.
void Process(MST_VIDEO_INSTANCE* m, MST_VIDEO_JOB* j, ZKGDI* gdi, PB_BUFFER* pb) {
  if (m->monitor && !m->closing.load()) MST_VMON_DRAW(&m->vmon, gdi, &j->metadata, &j->input);
  if (!(m->flags.load() & MST_VIDEO_OUTPUT_DESCRIBED) || m->closing.load() || !m->output) {
    EndJob(m, j, false);
    return;
  }
  // A decoder's thread may get here while the worker's completion disposes
  // the instance: the completion takes the encode lock before it disposes
  // the encoder, so an encode under way ends first, and a frame that comes
  // later sees closing here and makes no encoder again.
  ZK_ASYNC_CRITSECT_ENTER(m->encodeLock);
  if (m->closing.load()) {
    ZK_ASYNC_CRITSECT_LEAVE(m->encodeLock);
    EndJob(m, j, false);
    return;
  }
  ZK_ASYNC_CRITSECT_ENTER(m->stateLock);
  if (!m->encoder)
    m->encoder = ZK_QT_ENC_SETUP(&m->outputDescription, &j->frameInfo, gdi, pb, m->wiredOutput ? u32(ZK_QT_ENCDEC_WIRED) : 0u,
                                 m->optionsSize ? m->options : nullptr, m->optionsSize, _MST_VIDEO_ENCODER_PROC,
                                 uintptr_t(m));
  _ZK_QT_ENCDEC_SESSION_* encoder = m->encoder;
  ZK_ASYNC_CRITSECT_LEAVE(m->stateLock);
  if (!encoder) {
    ZK_ASYNC_CRITSECT_LEAVE(m->encodeLock);
    EndJob(m, j, false);
    return;
  }
  // Both calls may come inside the encode call (pass-through) or later on
  // the encoder's thread; a refusal makes neither.
  j->encodedWell = 0;
  j->encoderCalls.store(2);
  const u8 taken = ZK_QT_ENC_ENCODE(encoder, gdi, pb, &m->outputPool, &j->frameInfo, j);
  ZK_ASYNC_CRITSECT_LEAVE(m->encodeLock);
  if (!taken) EndJob(m, j, false);
}

// A long-GOP decoder's request: its own sample is answered from the job,
// any other one by the owner.
u8 Request(MST_VIDEO_INSTANCE* m, MST_VIDEO_JOB* j, MEM_OBJ* frame, bool metadataOnly, u64 sample) {
  if (!m->ownerCallback || m->closing.load()) return 0;
  MEM_OBJ* o = MEM_OBJ_NEW(&m->requestPool, sizeof(MST_VIDEO_REQUEST), MEM_OBJ_FLAG_UNRETAINED | 5);
  if (!o) return 0;
  MST_VIDEO_REQUEST* r = new (RequestOf(o)) MST_VIDEO_REQUEST{};
  r->job = j;
  r->frame = frame;
  r->metadataOnly = metadataOnly ? 1 : 0;
  r->sampleNumber = u32(sample);
  r->fullSampleNumber = sample;
  if (j && sample == j->metadata.sampleNumber) {
    bool have = metadataOnly;
    if (!metadataOnly) {
      ZK_ASYNC_CRITSECT_ENTER(m->stateLock);
      if (j->encodedBuffer) {
        MEM_OBJ_RETAIN(j->encodedBuffer);
        r->sampleBuffer = j->encodedBuffer;
        r->sampleSize = j->encodedSize;
        have = true;
      }
      ZK_ASYNC_CRITSECT_LEAVE(m->stateLock);
    }
    // Once the decoder has given the job's data back, the owner serves it.
    if (have) {
      r->sampleRecord.metadataPresent = 1;
      r->sampleRecord.metadata = j->metadata;
      Publish(m, o);
      return 1;
    }
  }
  Owner(m, metadataOnly ? MST_VIDEO_OWNER_NEED_METADATA : MST_VIDEO_OWNER_NEED_SAMPLE, u32(sample), o,
        j ? j->pushWord : 0, true);
  return 1;
}

// Every answered request goes to its decoder, oldest first (worker).
void HandOver(MST_VIDEO_INSTANCE* m) {
  while (MEM_OBJ* o = Oldest(&m->requestPool)) {
    MEM_OBJ_UNPOOL(o);
    MST_VIDEO_REQUEST* r = RequestOf(o);
    const bool data = !r->metadataOnly && !r->notFound && r->sampleBuffer;
    ZK_QT_DEC_PUSH_REQUESTED_SAMPLE(r->frame, data ? MEM_OBJ_GET_BASE(r->sampleBuffer) : nullptr,
                                    data ? r->sampleSize : 0, r->notFound ? nullptr : &r->sampleRecord,
                                    r->fullSampleNumber);
    MEM_OBJ_RELEASE(&r->sampleBuffer);
    MEM_OBJ_POOL(o, &m->requestPool);
    MEM_OBJ_RELEASE(&o);
  }
}

void Decode(MST_VIDEO_INSTANCE* m, MEM_OBJ* o) {
  MST_VIDEO_JOB* j = JobOf(o);
  if (j->decoder && j->decoder->session) {
    _ZK_QT_ENCDEC_FRAME_INFO_ info{};
    info.metadataPresent = 1;
    info.metadata = j->metadata;
    // Once accepted the job belongs to the callbacks: it may have ended already.
    if (ZK_QT_DEC_DECODE(j->decoder->session, MEM_OBJ_GET_BASE(j->encodedBuffer), j->encodedSize, j, &info)) return;
  }
  _MST_VIDEO_REPORT("ZK_QT_DEC_DECODE Failed", -1);
  EndJob(m, j, false);
}

MST_VIDEO_INSTANCE* Of(uintptr_t record) {
  return static_cast<MST_VIDEO_INSTANCE*>(MST_TRANSCODER_INSTANCE(reinterpret_cast<MST_TRANSCODER*>(record)));
}

// The decoder of an input description, made on first sight (stateLock held).
MST_VIDEO_DECODER* DecoderFor(MST_VIDEO_INSTANCE* m, const _DEF_DATADESCRIPTION_& d) {
  for (MST_VIDEO_DECODER* n = m->decoders; n; n = n->next)
    if (std::memcmp(&n->input, &d, sizeof d) == 0) return n;
  MST_VIDEO_DECODER* n = MEM_LLD_CREATE_END(&m->decoders, sizeof(MST_VIDEO_DECODER), MEM_FLAGS_DEFAULT);
  if (!n) return nullptr;
  n->input = d;
  n->session = ZK_QT_DEC_SETUP(&n->input, m->displayDecode ? ZK_QT_ENCDEC_WANT_GDI | ZK_QT_ENCDEC_ARGB : 0,
                               _MST_VIDEO_DECODER_PROC, uintptr_t(m));
  if (!n->session) {
    MEM_LLD_DELETE(n, &m->decoders);
    return nullptr;
  }
  return n;
}

}  // namespace

void _MST_VIDEO_REPORT(const char* sentence, i32 code) {
  Str255 module;
  STR_C2P(sentence, module);
  ZK_CORE_MESSAGE(module, code, nullptr, PStr("MST"), 0, 1);
}

u32 _MST_VIDEO_WAITING_JOBS(MST_VIDEO_INSTANCE* m) {
  if (!m->jobPool.critSect) return 0;
  ZK_ASYNC_CRITSECT_ENTER(m->jobPool.critSect);
  const u32 n = m->jobPool.inUseCount;
  ZK_ASYNC_CRITSECT_LEAVE(m->jobPool.critSect);
  return n;
}

void _MST_VIDEO_RELEASE_PUSHED(MST_VIDEO_JOB* j) {
  MEM_OBJ_RELEASE(&j->encodedBuffer);
  PB_RELEASE(j->surface);
  j->surface = nullptr;
}

u32 _MST_VIDEO_RAW_INPUT(u32 message, GVR_SOCKET_DESC* desc, u32 flags, void*, u32* size, MEM_OBJ* buffer,
                         uintptr_t userWord, const void* time, u32 pushWord) {
  if (message != GVR_MSG_DATA) return 1;
  MST_VIDEO_INSTANCE* m = Of(userWord);
  // A template, or an instance going away, takes nothing.
  if (!m->work || m->closing.load()) return 1;
  if (m->monitor && !m->vmon.element) return 1;
  if (!size || !*size || !buffer) return 1;
  // Captions go to the decoder even with a frame that is dropped below.
  if (m->monitor) MST_VMON_FEED(&m->vmon, desc ? desc->pushMetadata : nullptr);
  const u32 waiting = _MST_VIDEO_WAITING_JOBS(m);
  if (m->monitor) {
    if (waiting) return 1;  // a monitor never lets more than one frame wait
  } else if (waiting > MST_VIDEO_BEHIND_JOBS && TIMEOUT_IS_EXPIRED(m->behindDeadline)) {
    m->behindDeadline = TIMEOUT_MARK(0, 10);
    _MST_VIDEO_REPORT("Video Transcoding is running behind, lack of CPU Power to compress Video", -i32(waiting));
  }
  MEM_OBJ* o = MEM_OBJ_NEW(&m->jobPool, sizeof(MST_VIDEO_JOB), MEM_OBJ_FLAG_UNRETAINED | 5);
  if (!o) return 1;  // the frame is lost
  MST_VIDEO_JOB* j = new (JobOf(o)) MST_VIDEO_JOB{};
  if (desc && desc->pushMetadata) j->metadata = *desc->pushMetadata;
  if (desc && desc->pushDescription) j->input = *desc->pushDescription;
  if ((flags & GVR_PUSH_HAS_TIME) && time) std::memcpy(j->time, time, sizeof j->time);
  j->self = o;
  j->pushFlags = flags;
  j->encodedSize = *size;
  j->encodedBuffer = buffer;
  j->pushWord = pushWord;
  ZK_ASYNC_CRITSECT_ENTER(m->stateLock);
  j->decoder = DecoderFor(m, j->input);
  ZK_ASYNC_CRITSECT_LEAVE(m->stateLock);
  if (!j->decoder) {
    Owner(m, MST_VIDEO_OWNER_NO_OUTPUT, 0, nullptr, pushWord, false);
    _MST_VIDEO_REPORT("Can't Decode this media", -1);
    MEM_OBJ_POOL(o, &m->jobPool);  // back among the free objects
    return 1;
  }
  MEM_OBJ_RETAIN(buffer);
  if (j->input.subFormat == FOURCC("cpgd") && *size == sizeof(ZKGDI))
    j->surface = PB_RETAIN(static_cast<PB_BUFFER*>(static_cast<const ZKGDI*>(MEM_OBJ_GET_BASE(buffer))->videoBuffer));
  Publish(m, o);
  return 1;
}

u32 _MST_VIDEO_OUTPUT(u32, GVR_SOCKET_DESC*, u32, void*, u32*, MEM_OBJ*, uintptr_t, const void*, u32) { return 1; }

i32 _MST_VIDEO_WORKER(_ZKASYNC_* self, u32 cookie) {
  auto* m = static_cast<MST_VIDEO_INSTANCE*>(ZK_ASYNC_FIND_COOKIE(cookie));
  if (!m) return 0;
  for (;;) {
    ZK_ASYNC_SEMA_WAITFOR(m->work);
    // The semaphore keeps at most 1000 signals: each wake serves every
    // answer and every job that waits, so none is left behind.
    for (;;) {
      if (ZK_ASYNC_THREAD_TASK_IS_ABORTED(self) || m->closing.load()) return 0;
      HandOver(m);
      MEM_OBJ* o = Oldest(&m->jobPool);
      if (!o) break;
      MEM_OBJ_POOL(o, &m->busyPool);
      Decode(m, o);
    }
  }
}

u8 _MST_VIDEO_DECODER_PROC(_ZK_QT_ENCDEC_SESSION_* session, u32 message, i32 status, _ZK_QT_ENCDEC_FRAME_INFO_* info,
                           ZKGDI* gdi, PB_BUFFER* pb, uintptr_t userWord, void* callerRecord, MEM_OBJ* frame,
                           u64 sampleNumber) {
  auto* m = reinterpret_cast<MST_VIDEO_INSTANCE*>(userWord);
  auto* j = static_cast<MST_VIDEO_JOB*>(callerRecord);
  switch (message) {
    case ZK_QT_MSG_INPUT_DONE:
      if (j) ReleaseEncoded(m, j);
      return 1;
    case ZK_QT_MSG_DECODED:
      if (!j) return 1;
      j->decodedFrame = frame;
      if (status) {
        // Frames a closing instance's decoder gives back are no failures.
        if (!m->closing.load()) _MST_VIDEO_REPORT("Decoding Failed", status);
        EndJob(m, j, false, session);
        return 1;
      }
      if (info) j->frameInfo = *info;
      Process(m, j, gdi, pb);
      return 1;
    case ZK_QT_MSG_LG_REQUEST:
    case ZK_QT_MSG_LG_FLAGS:
      return Request(m, j, frame, message == ZK_QT_MSG_LG_FLAGS, sampleNumber);
    default:
      return 1;
  }
}

u8 _MST_VIDEO_ENCODER_PROC(_ZK_QT_ENCDEC_SESSION_*, u32 message, i32 status, MEM_OBJ* data, u32 size,
                           _ZK_QT_ENCDEC_FRAME_INFO_* info, u32, uintptr_t userWord, void* callerRecord) {
  auto* m = reinterpret_cast<MST_VIDEO_INSTANCE*>(userWord);
  auto* j = static_cast<MST_VIDEO_JOB*>(callerRecord);
  if (!j) return 1;
  if (message == ZK_QT_MSG_SOURCE_DONE) {
    ReleaseDecoded(j, nullptr);
    EncoderCallDone(m, j);
  } else if (message == ZK_QT_MSG_ENCODED) {
    if (status) {
      _MST_VIDEO_REPORT("Encoding Failed", status);
    } else {
      u32 flags = 0xC4;
      // A time goes out only with a frame that came with one.
      const bool timed = j->pushFlags & GVR_PUSH_HAS_TIME;
      if (timed) flags |= GVR_PUSH_HAS_TIME;
      if (m->immediateOutput) flags |= GVR_PUSH_IMMEDIATE;
      ZK_ASYNC_CRITSECT_ENTER(m->guard);
      if (!m->closing.load() &&
          !GVR_SOCKET_PUSH_DATA_WITH_METADATA(m->output, nullptr, size, flags, data, timed ? j->time : nullptr,
                                              j->pushWord,
                                              info ? &info->metadata : nullptr,
                                              info ? info->outputDescription : nullptr))
        _MST_VIDEO_REPORT("GVR_SOCKET_PUSH_DATA_WITH_METADATA Failed", -1);
      ZK_ASYNC_CRITSECT_LEAVE(m->guard);
    }
    j->encodedWell = status == 0 ? 1 : 0;
    EncoderCallDone(m, j);
  }
  return 1;
}

void MST_VIDEO_TRANSCODER_RETURN_REQUESTED_SAMPLE(MST_VIDEO_INSTANCE* m, u32 size, MEM_OBJ* buffer,
                                                   const MEDIA_FRAME_METADATA* metadata, MEM_OBJ* request) {
  MST_VIDEO_REQUEST* r = request ? RequestOf(request) : nullptr;
  if (!m || !r) return;
  if (!r->metadataOnly) {
    if (buffer) MEM_OBJ_RETAIN(buffer);
    r->sampleBuffer = buffer;
    r->sampleSize = size;
  }
  if (metadata) {
    r->sampleRecord.metadataPresent = 1;
    r->sampleRecord.metadata = *metadata;
  } else {
    r->notFound = 1;
  }
  Publish(m, request);
}
