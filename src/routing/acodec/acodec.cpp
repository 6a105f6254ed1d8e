/*
 * Converts audio pushed into a transcoder's input sockets to a wanted format on a worker thread.
 * The input's description and the wanted one together lay out the output and open the converter,
 * and a new one of either kind rebuilds both. Pushed bytes are cut into blocks of the converter's
 * input size; a full block wakes the worker, which converts it and pushes the result to one of two
 * output sockets. Converted or dropped blocks are marked done and go back to the pool in the idle
 * pass. The input lock guards the cutting, the converter lock the conversion, and a rebuild holds
 * both.
 */
#include "routing/acodec/acodec.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/msg/msg.h"
#include "core/str/str.h"
#include "routing/vupeak/vupeak.h"

namespace {

constexpr u32 kMpegLayer3 = FOURCC("MPA3");
constexpr u32 kMpegFrames = 1152;
constexpr u32 kRetries = 10;  // buffer-size requests of 1 to 10 times the packet
constexpr u32 kWalks = 100;   // walks of one wake at most

MST_AUDIO_CODEC_INSTANCE* Of(uintptr_t record) {
  return static_cast<MST_AUDIO_CODEC_INSTANCE*>(MST_TRANSCODER_INSTANCE(reinterpret_cast<MST_TRANSCODER*>(record)));
}

MST_AUDIO_BLOCK* BlockOf(MEM_OBJ* o) { return static_cast<MST_AUDIO_BLOCK*>(MEM_OBJ_GET_BASE(o)); }

// The origin logged is fixed to _MST_AUDIO_CODEC_BUILD_OUTPUT, so a call from elsewhere would be
// reported under the wrong name.
void Report(const char* what, i32 code) {
  ZK_CORE_ERROR(PStr((std::string("[AUDIO CODEC] ") + what).c_str()), code, PStr("_MST_AUDIO_CODEC_BUILD_OUTPUT"));
}

GVR_SOCKET* Add(MST_TRANSCODER* record, const std::string& name, u32 direction, u32 flavor) {
  GVR_SOCKET_DESC d{};
  STR_C2P(name.c_str(), d.name);
  d.flavor = flavor;
  d.socketClass = FOURCC("MST ");
  const bool output = direction == GVR_DIR_OUTPUT;
  // The user word is the record, not the instance; the input callback finds the instance through
  // Of at each call. Only inputs are overflow capable, and Idle keeps their overflow state
  // current.
  return GVR_SOCKET_REGISTER(nullptr, i32(direction), output ? 2 : 0, &d, output ? 0u : u32(GVR_FLAG_OVERFLOW_CAPABLE),
                             output ? _MST_AUDIO_CODEC_OUTPUT : _MST_AUDIO_CODEC_RAW_INPUT, uintptr_t(record));
}

void Register(MST_TRANSCODER* record, MST_TRANSCODER_DESC* desc, MST_AUDIO_CODEC_INSTANCE* m) {
  const std::string name = "Audio Transcoder #" + std::to_string(desc->id);
  m->inputRadi = Add(record, name, GVR_DIR_INPUT, FOURCC("radi"));
  m->outputRadi = Add(record, name, GVR_DIR_OUTPUT, FOURCC("radi"));
  m->outputCadi = Add(record, name, GVR_DIR_OUTPUT, FOURCC("cadi"));
  m->inputCadi = Add(record, name, GVR_DIR_INPUT, FOURCC("cadi"));
  // The list is emptied first, so registering again does not append to the sockets of an earlier
  // round.
  desc->socketCount = 0;
  MST_DESC_ADD_SOCKET(desc, m->inputRadi);
  MST_DESC_ADD_SOCKET(desc, m->outputCadi);
  MST_DESC_ADD_SOCKET(desc, m->inputCadi);
  MST_DESC_ADD_SOCKET(desc, m->outputRadi);
  if (m->inputRadi) MST_REGISTER_INSTANCIATOR_SOCKET(record, m->inputRadi);
  if (m->inputCadi) MST_REGISTER_INSTANCIATOR_SOCKET(record, m->inputCadi);
}

// Calls f(object, state) for each block in use, oldest first, releasing
// those it answers true for; ends early when the pool changes otherwise.
template <typename F>
u32 Walk(MEM_OBJ_POOL_REC* pool, F f) {
  MEM_OBJ_POOL_CURSOR cursor{};
  MEM_OBJ* o = nullptr;
  u8 more = 0;
  u32 seen = 0;
  for (void* p = MEM_OBJ_POOL_WALK_FIRST(pool, &cursor, &o, &more); p;) {
    ++seen;
    // f only answers whether to release; the walk does it while stepping on, so f must not release
    // the block itself.
    const bool release = f(o, MEM_OBJ_REFCON_GET(o));
    p = MEM_OBJ_POOL_WALK_NEXT(pool, &cursor, &o, release ? 1 : 0);
  }
  return seen;
}

// The current partial block and every full one hold samples of the format
// being replaced: the partial one goes now, the full ones become done (the
// worker may be looking at them; the idle pass releases them).
void DropBlocks(MST_AUDIO_CODEC_INSTANCE* m) {
  // Cut starts a new block when there is no current one. A partial block kept across a rebuild
  // would have the old size, and the room left in it would be computed from the new one.
  MEM_OBJ_RELEASE(&m->currentBlock);
  Walk(&m->blockPool, [m](MEM_OBJ* o, u32 state) {
    if (state == MST_AUDIO_BLOCK_FULL) {
      MEM_OBJ_REFCON_SET(o, MST_AUDIO_BLOCK_DONE);
      // The count covers blocks in state full: Cut adds one, and whoever takes a block out of that
      // state, here or in the worker, subtracts it once.
      m->full.fetch_sub(1);
    }
    return false;
  });
}

// Needs the input lock for the current block and the ready flag, and the converter lock for the
// converter and the block states.
void Unready(MST_AUDIO_CODEC_INSTANCE* m) {
  DropBlocks(m);
  SNDCONV_CLOSE(&m->converter);
  m->ready = 0;
}

// Both ends of the converter are made from the input description, so channels, sample size and
// rate stay as they are and only the format differs.
SNDCONV_COMPONENT Component(const _DEF_DATADESCRIPTION_& d, OSTYPE format) {
  SNDCONV_COMPONENT c{};
  c.format = format;
  c.channels = d.channels;
  c.sampleSize = d.bitsPerSample;
  c.sampleRate = d.sampleRate;
  return c;
}

// Runs f with the default router's lock, the input lock and the converter
// lock held, in that order (a delivery already holds the router's).
template <typename F>
void Locked(MST_AUDIO_CODEC_INSTANCE* m, F f) {
  // The property path arrives without the router's lock. Taking it first keeps one order for both
  // paths; entering it after the other two could deadlock against a delivery.
  GVR_ROUTER* r = gGVRBASE ? gGVRBASE->defaultRouter : nullptr;
  if (r) ZK_ASYNC_CRITSECT_ENTER(r->lock);
  ZK_ASYNC_CRITSECT_ENTER(m->inputLock);
  ZK_ASYNC_CRITSECT_ENTER(m->converterLock);
  f();
  ZK_ASYNC_CRITSECT_LEAVE(m->converterLock);
  ZK_ASYNC_CRITSECT_LEAVE(m->inputLock);
  if (r) ZK_ASYNC_CRITSECT_LEAVE(r->lock);
}

// Converts one full block into an output buffer and pushes it (worker,
// converter lock held).
void Convert(MST_AUDIO_CODEC_INSTANCE* m, MEM_OBJ* block) {
  // Whenever this returns early the worker still marks the block done, so its samples are dropped
  // and not tried again.
  if (!m->converter) return;
  MEM_OBJ* out = MEM_OBJ_NEW(&m->outputPool, m->outputBufferSize, 0);
  if (!out) return;
  const _DEF_DATADESCRIPTION_& in = m->inputDescription;
  MST_AUDIO_BLOCK* b = BlockOf(block);
  // Bytes to frames: 4608 bytes of 16-bit stereo are 4608 / 2 / 2 = 1152 frames. Sample size in
  // bytes and channel count must not be 0.
  const u32 frames = b->fill / (in.bitsPerSample / 8u) / in.channels;
  u32 outFrames = 0, outBytes = 0;
  const i32 e = SNDCONV_CONVERT(m->converter, MST_AUDIO_BLOCK_SAMPLES(b), frames, MEM_OBJ_GET_BASE(out),
                                m->outputBufferSize, &outFrames, &outBytes);
  if (!e && outBytes) {
    MEM_OBJ_SET_ACTUAL_SIZE(out, outBytes);
    // The description goes with the data: a rebuild may describe the
    // output anew while this buffer still waits in the queue.
    GVR_SOCKET_PUSH_DATA_WITH_METADATA(m->outputUncompressed ? m->outputRadi : m->outputCadi, nullptr, outBytes, 6,
                                       out, nullptr, 0, nullptr, &m->outputDescription);
  }
  // Gives up only the reference taken here; a pushed buffer lives on until the queue and the
  // consumers have released it.
  MEM_OBJ_RELEASE(&out);
}

i32 Worker(_ZKASYNC_* self, u32 cookie) {
  auto* m = static_cast<MST_AUDIO_CODEC_INSTANCE*>(ZK_ASYNC_FIND_COOKIE(cookie));
  if (!m) return 0;
  for (;;) {
    ZK_ASYNC_SEMA_WAITFOR(m->work);
    if (ZK_ASYNC_THREAD_TASK_IS_ABORTED(self)) return 0;
    u32 converted = 0;
    bool aborted = false;
    // A walk can end early when the pool changes, so it is repeated while full blocks are counted.
    // One wake may convert several blocks, and the wakes left over then find the count at 0 and
    // walk nothing.
    for (u32 walks = 0; !aborted && m->full.load() && walks < kWalks; ++walks)
      Walk(&m->blockPool, [&](MEM_OBJ* o, u32 state) {
        if (aborted || state != MST_AUDIO_BLOCK_FULL) return false;
        // Looked at again under the lock: a rebuild may have dropped it.
        ZK_ASYNC_CRITSECT_ENTER(m->converterLock);
        if (MEM_OBJ_REFCON_GET(o) == MST_AUDIO_BLOCK_FULL) {
          MEM_OBJ_REFCON_SET(o, MST_AUDIO_BLOCK_BUSY);
          m->full.fetch_sub(1);
          Convert(m, o);
          MEM_OBJ_REFCON_SET(o, MST_AUDIO_BLOCK_DONE);
          ++converted;
        }
        // The lock is held for one block at a time, so a rebuild waits for at most the conversion
        // under way.
        ZK_ASYNC_CRITSECT_LEAVE(m->converterLock);
        aborted = ZK_ASYNC_THREAD_TASK_IS_ABORTED(self);
        return false;
      });
    if (aborted) return 0;
    // Done blocks stay in the pool until Idle releases them, hence the wake after any conversion.
    if (converted) ZK_ASYNC_THREAD_TASK_WAKE_MAIN();
  }
}

void Instantiate(MST_AUDIO_CODEC_INSTANCE* m) {
  MEM_OBJ_POOL_CREATE(&m->outputPool);
  MEM_OBJ_POOL_CREATE(&m->blockPool);
  m->work = ZK_ASYNC_SEMA_CREATE(0, 1000);
  m->inputLock = ZK_ASYNC_CRITSECT_CREATE();
  // Made after the input lock on purpose: a non-null converter lock marks a live instance, and the
  // input callback enters the input lock once it has seen it.
  m->converterLock = ZK_ASYNC_CRITSECT_CREATE();
  m->cookie = ZK_ASYNC_REGISTER_COOKIE(m);
  // Without semaphore or cookie no worker is made, and a build then leaves the instance not ready.
  if (m->work && m->cookie && ZK_ASYNC_NEW_THREAD(&m->worker, ZK_ASYNC_FLAG_SUSPENDED, Worker, m->cookie, nullptr, 0))
    ZK_ASYNC_THREAD_START(m->worker);
}

void Kill(MST_AUDIO_CODEC_INSTANCE* m) {
  if (m->worker) {
    // The abort is set before the semaphore is signalled, so a worker woken from its wait sees it
    // and leaves. It must be joined before the sockets, converter and pools it uses go.
    ZK_ASYNC_THREAD_SIGNAL_ABORT(m->worker, 0);
    ZK_ASYNC_SEMA_SIGNAL(m->work);
    ZK_ASYNC_THREAD_JOIN(m->worker, nullptr, nullptr);
    m->worker = nullptr;
  }
  ZK_ASYNC_SEMA_DISPOSE(&m->work);
  GVR_SOCKET_UNREGISTER(&m->inputRadi);
  GVR_SOCKET_UNREGISTER(&m->outputCadi);
  GVR_SOCKET_UNREGISTER(&m->outputRadi);
  GVR_SOCKET_UNREGISTER(&m->inputCadi);
  SNDCONV_CLOSE(&m->converter);
  MEM_OBJ_RELEASE(&m->currentBlock);
  Walk(&m->blockPool, [](MEM_OBJ*, u32) { return true; });
  // Output buffers still held by the queue or consumers are theirs: they
  // are freed at their last release.
  MEM_OBJ_POOL_DISPOSE(&m->blockPool);
  MEM_OBJ_POOL_DISPOSE(&m->outputPool);
  if (m->cookie) ZK_ASYNC_UNREGISTER_COOKIE(m->cookie);
  m->cookie = 0;
  ZK_ASYNC_CRITSECT_DISPOSE(&m->inputLock);
  ZK_ASYNC_CRITSECT_DISPOSE(&m->converterLock);
}

void Idle(MST_AUDIO_CODEC_INSTANCE* m) {
  ZK_ASYNC_CRITSECT_ENTER(m->blockPool.critSect);
  const u32 inUse = m->blockPool.inUseCount;
  ZK_ASYNC_CRITSECT_LEAVE(m->blockPool.critSect);
  // Counted before the release below, so blocks freed in this pass still count and the overflow
  // state clears a pass later. Exactly the maximum is not yet an overflow.
  const u32 overflow = inUse > MST_AUDIO_CODEC_MAX_BLOCKS ? 1 : 0;
  GVR_SOCKET_SET_PROPERTY(m->inputRadi, 4, overflow, nullptr);
  GVR_SOCKET_SET_PROPERTY(m->inputCadi, 4, overflow, nullptr);
  Walk(&m->blockPool, [](MEM_OBJ*, u32 state) { return state == MST_AUDIO_BLOCK_DONE; });
}

// Cuts pushed bytes into blocks (input lock held).
void Cut(MST_AUDIO_CODEC_INSTANCE* m, const u8* data, u32 size) {
  // Must not be 0, or the loop would never use up the push; ready guarantees that. With 4096-byte
  // blocks and 1000 bytes already in the current one, a push of 10000 fills it with 3096, fills
  // another, and leaves 2808 waiting for the next push.
  const u32 room = m->inputBlockSize;
  while (size) {
    if (!m->currentBlock) {
      m->currentBlock = MEM_OBJ_NEW(&m->blockPool, room + u32(sizeof(MST_AUDIO_BLOCK)), 0);
      if (!m->currentBlock) return;  // the rest of this push is lost
      BlockOf(m->currentBlock)->fill = 0;
    }
    MST_AUDIO_BLOCK* b = BlockOf(m->currentBlock);
    const u32 n = std::min(room - b->fill, size);
    std::memcpy(MST_AUDIO_BLOCK_SAMPLES(b) + b->fill, data, n);
    b->fill += n;
    data += n;
    size -= n;
    if (b->fill == room) {
      MEM_OBJ_REFCON_SET(m->currentBlock, MST_AUDIO_BLOCK_FULL);
      m->full.fetch_add(1);
      m->currentBlock = nullptr;  // the pool's in-use list keeps it
      // Signalled last, so the woken worker finds the state and the count already set.
      ZK_ASYNC_SEMA_SIGNAL(m->work);
    }
  }
}

}  // namespace

// Runs with the locks of Locked held. Called for either description; the one that comes first
// finds the other missing and returns, the second one builds.
void _MST_AUDIO_CODEC_BUILD_OUTPUT(MST_AUDIO_CODEC_INSTANCE* m) {
  if (!m->inputDescribed || !m->outputWanted) return;
  // From here each early return leaves the instance not ready, with no converter open and incoming
  // data discarded.
  Unready(m);
  const _DEF_DATADESCRIPTION_& in = m->inputDescription;
  const OSTYPE wanted = m->wantedDescription.audioFormat;
  const bool inputUncompressed = SNDCONV_IS_UNCOMPRESSED(in.audioFormat);
  m->outputUncompressed = SNDCONV_IS_UNCOMPRESSED(wanted);
  _DEF_DATADESCRIPTION_& out = m->outputDescription;
  out = in;
  out.format = FOURCC("cadi");
  Str255 name{};
  MST_AUDIO_DESCRIPTION_NAME(in, name);
  if (name[0]) {
    STR_ADD_MAX(name, PStr(" Transcoded"), 65);
    std::memcpy(out.reserved2, name, size_t(name[0]) + 1);
  }
  out.audioFormat = wanted;
  if (inputUncompressed && in.bitsPerSample == 16 && wanted == kMpegLayer3) {
    // No MPEG audio encoder stands behind this format: the output is laid
    // out and nothing is converted.
    out.samplesPerFrame = kMpegFrames;
    out.audioBytesPerFrame = out.maxSampleSize = 1;
    m->inputBlockSize = u32(in.channels) * kMpegFrames;
    m->outputBufferSize = 1;
    return;
  }
  // A packet of 0 bytes would stay 0 at every multiple tried below.
  if (!in.audioBytesPerFrame) return;
  m->inputComponent = Component(in, in.audioFormat);
  m->outputComponent = Component(in, wanted);
  if (i32 e = SNDCONV_OPEN(&m->inputComponent, &m->outputComponent, &m->converter)) {
    Report("SoundConverterOpen failed", e);
    return;
  }
  const u16 channels = out.channels;
  SNDCONV_SET_INFO(m->converter, SNDCONV_INFO_CHANNELS, &channels, sizeof channels);
  u32 frames = 0, inBytes = 0, outBytes = 0;
  i32 e = SNDCONV_GET_BUFFER_SIZES(m->converter, in.audioBytesPerFrame, &frames, &inBytes, &outBytes);
  if (e == SNDCONV_ERR_BUFFER) {
    // The buffer error means the request was too small: a 4-byte packet is tried again with 8, 12
    // and so on up to 40 bytes. A lasting failure is only reported, and sizes still at 0 then keep
    // the instance from becoming ready.
    for (u32 times = 2; times <= kRetries && e == SNDCONV_ERR_BUFFER; ++times)
      e = SNDCONV_GET_BUFFER_SIZES(m->converter, in.audioBytesPerFrame * times, &frames, &inBytes, &outBytes);
    if (e) Report("SoundConverterGetBufferSizes (Still) failed", e);
  } else if (e) {
    Report("SoundConverterGetBufferSizes failed", e);
  }
  out.samplesPerFrame = frames;
  out.audioBytesPerFrame = out.maxSampleSize = frames * channels * (in.bitsPerSample / 8u);
  m->inputBlockSize = inBytes;
  m->outputBufferSize = outBytes;
  const _DEF_DATADESCRIPTION_& want = m->wantedDescription;
  if (want.reserved148)
    SNDCONV_SET_INFO(m->converter, SNDCONV_INFO_PARAMS, want.reserved150,
                     std::min<u32>(want.reserved148, MST_AUDIO_CODEC_PARAMS_MAX));
  // The converter's own parameters are read back after the wanted ones were set, and travel in the
  // output description, cut to what its field holds.
  u8 params[256];
  u32 size = 0;
  if (!SNDCONV_GET_INFO(m->converter, SNDCONV_INFO_PARAMS, params, sizeof params, &size) && size) {
    const u32 kept = std::min<u32>({size, u32(sizeof params), MST_AUDIO_CODEC_PARAMS_MAX});
    SNDCONV_SET_INFO(m->converter, SNDCONV_INFO_PARAMS, params, std::min<u32>(size, sizeof params));
    if (size > MST_AUDIO_CODEC_PARAMS_MAX) ZK_CORE_ERROR(PStr("[AUDIO CODEC] Codec Params to large"), 0,
                                                         PStr("_MST_AUDIO_CODEC_BUILD_OUTPUT"));
    out.reserved148 = u16(kept);
    std::memcpy(out.reserved150, params, kept);
  }
  e = SNDCONV_BEGIN(m->converter);
  if (e) Report("SoundConverterBeginConversion failed", e);
  // Nor is a converter that cannot take a block, or one without a worker.
  m->ready = !e && m->inputBlockSize && m->outputBufferSize && m->worker;
  // Described on the socket Convert will push to, and while the locks are still held, so no block
  // can be converted before the description is out.
  if (m->ready)
    GVR_SOCKET_DESCRIBE_DATA(m->outputUncompressed ? m->outputRadi : m->outputCadi, &out, GVR_PUSH_TAKE_NAME);
}

u8 _MST_AUDIO_CODEC(MST_TRANSCODER* record, u16 message, MST_TRANSCODER_DESC* desc, void* instance, uintptr_t,
                    void* value, u32 code) {
  auto* m = static_cast<MST_AUDIO_CODEC_INSTANCE*>(instance);
  switch (message) {
    case MST_MSG_DESCRIBE:
      STR_C2P("Audio Transcoder", desc->name);
      desc->flags = MST_FLAG_INSTANCE_ON_CONNECT;
      desc->kind = MST_KIND_AUDIO_TRANSCODER;
      desc->instanceSize = sizeof(MST_AUDIO_CODEC_INSTANCE);
      return 1;
    case MST_MSG_REGISTERED:
      Register(record, desc, m);
      return 1;
    case MST_MSG_INSTANTIATE:
      Instantiate(m);
      return 1;
    case MST_MSG_KILL:
      Kill(m);
      return 1;
    case MST_MSG_IDLE:
      Idle(m);
      return 0;
    case MST_MSG_SET_PROPERTY:
      if (code != FOURCC("DESC")) return 0;
      if (!value) return 1;
      // No converter lock means Instantiate has not run: there is nothing to lock or build yet.
      if (!m->converterLock) {
        // A template: kept for the instance it becomes.
        std::memcpy(&m->wantedDescription, value, sizeof m->wantedDescription);
        m->outputWanted = 1;
        return 1;
      }
      Locked(m, [&] {
        std::memcpy(&m->wantedDescription, value, sizeof m->wantedDescription);
        m->outputWanted = 1;
        _MST_AUDIO_CODEC_BUILD_OUTPUT(m);
      });
      return 1;
    default:
      return 0;
  }
}

u32 _MST_AUDIO_CODEC_RAW_INPUT(u32 message, GVR_SOCKET_DESC*, u32, void* data, u32* size, MEM_OBJ*,
                               uintptr_t userWord, const void*, u32) {
  MST_AUDIO_CODEC_INSTANCE* m = Of(userWord);
  if (!m->converterLock) return 0;  // a template hears connections only
  if (message == GVR_MSG_DESCRIPTION) {
    if (!data) return 0;
    Locked(m, [&] {
      std::memcpy(&m->inputDescription, data, sizeof m->inputDescription);
      // A layout that cannot be cut into frames counts as no description.
      m->inputDescribed = MST_AUDIO_DESCRIPTION_USABLE(m->inputDescription) ? 1 : 0;
      if (m->inputDescribed) _MST_AUDIO_CODEC_BUILD_OUTPUT(m);
      else Unready(m);
    });
    return 1;
  }
  if (message != GVR_MSG_DATA || !size || !*size || !data) return 0;
  // Only the input lock is taken, so a push does not wait for a conversion unless a rebuild is
  // itself waiting for one.
  ZK_ASYNC_CRITSECT_ENTER(m->inputLock);
  if (m->ready) Cut(m, static_cast<const u8*>(data), *size);
  ZK_ASYNC_CRITSECT_LEAVE(m->inputLock);
  // Data is answered as taken even when the instance was not ready and dropped it.
  return 1;
}

u32 _MST_AUDIO_CODEC_OUTPUT(u32, GVR_SOCKET_DESC*, u32, void*, u32*, MEM_OBJ*, uintptr_t, const void*, u32) {
  return 1;
}
