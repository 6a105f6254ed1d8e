// The video transcoder's and monitor's life in the registry: their sockets,
// the instance with its pools, semaphore and worker, properties, the idle
// step, the kill and the worker's completion that frees the record.
#include <cstring>
#include <string>
#include <utility>

#include "core/str/str.h"
#include "routing/vtrans/vtrans_internal.h"

namespace {

GVR_SOCKET* Add(MST_TRANSCODER* record, const std::string& name, u32 direction, u32 flavor) {
  GVR_SOCKET_DESC d{};
  STR_C2P(name.c_str(), d.name);
  d.flavor = flavor;
  d.socketClass = FOURCC("MST ");
  const bool output = direction == GVR_DIR_OUTPUT;
  return GVR_SOCKET_REGISTER(nullptr, i32(direction), output ? 2 : 0, &d, 0,
                             output ? _MST_VIDEO_OUTPUT : _MST_VIDEO_RAW_INPUT, uintptr_t(record));
}

void Register(MST_TRANSCODER* record, MST_TRANSCODER_DESC* desc, MST_VIDEO_INSTANCE* m) {
  const bool monitor = desc->kind == MST_KIND_VIDEO_MONITOR;
  const std::string name = (monitor ? "Video Monitor #" : "Video Transcoder #") + std::to_string(desc->id);
  m->record = record;
  m->inputDv25 = Add(record, name, GVR_DIR_INPUT, FOURCC("dv25"));
  m->inputMpeg = Add(record, name, GVR_DIR_INPUT, FOURCC("mpeg"));
  m->inputCvid = Add(record, name, GVR_DIR_INPUT, FOURCC("cvid"));
  if (!monitor) m->output = Add(record, name, GVR_DIR_OUTPUT, FOURCC("cvid"));
  desc->socketCount = 0;
  for (GVR_SOCKET* s : {m->inputDv25, m->inputMpeg, m->inputCvid, m->output}) MST_DESC_ADD_SOCKET(desc, s);
  for (GVR_SOCKET* s : {m->inputDv25, m->inputCvid, m->inputMpeg})
    if (s) MST_REGISTER_INSTANCIATOR_SOCKET(record, s);
}

void Completion(_ZKASYNC_*, i32, u32, u32 cookie);

void Instantiate(MST_TRANSCODER* record, MST_VIDEO_INSTANCE* m) {
  if (record->desc.kind == MST_KIND_VIDEO_MONITOR) {
    m->monitor = m->displayDecode = 1;
    // An owner's element given to the template is taken up once the
    // monitor's own state exists, and then no window of its own is made.
    ZKELEMENT* given = m->vmon.element;
    MST_VMON_INIT(&m->vmon);
    if (given) MST_VMON_SET_DISPLAY(&m->vmon, given);
    MST_VMON_SETUP(&m->vmon);
  }
  m->stateLock = ZK_ASYNC_CRITSECT_CREATE();
  m->guard = ZK_ASYNC_CRITSECT_CREATE();
  m->encodeLock = ZK_ASYNC_CRITSECT_CREATE();
  MEM_OBJ_POOL_CREATE(&m->outputPool);
  MEM_OBJ_POOL_CREATE(&m->jobPool);
  MEM_OBJ_POOL_CREATE(&m->requestPool);
  MEM_OBJ_POOL_CREATE(&m->busyPool);
  // A job passes through the busy pool's free objects on its way back to
  // the job pool: none may be freed there.
  m->busyPool.freeLimit = 0xFFFFFFFFu;
  m->work = ZK_ASYNC_SEMA_CREATE(0, 1000);
  m->cookie = ZK_ASYNC_REGISTER_COOKIE(m);
  if (m->work && m->cookie && m->stateLock && m->guard && m->encodeLock &&
      ZK_ASYNC_NEW_THREAD(&m->worker, ZK_ASYNC_FLAG_SUSPENDED, _MST_VIDEO_WORKER, m->cookie, Completion, m->cookie))
    ZK_ASYNC_THREAD_START(m->worker);
}

template <typename F>
void EachInUse(MEM_OBJ_POOL_REC* pool, F f) {
  MEM_OBJ_POOL_CURSOR cursor{};
  MEM_OBJ* o = nullptr;
  u8 more = 0;
  for (void* p = MEM_OBJ_POOL_WALK_FIRST(pool, &cursor, &o, &more); p;) {
    f(p);
    p = MEM_OBJ_POOL_WALK_NEXT(pool, &cursor, &o, 1);
  }
}

void Unregister(MST_VIDEO_INSTANCE* m) {
  GVR_SOCKET_UNREGISTER(&m->inputDv25);
  GVR_SOCKET_UNREGISTER(&m->inputCvid);
  GVR_SOCKET_UNREGISTER(&m->output);
  GVR_SOCKET_UNREGISTER(&m->inputMpeg);
}

// Everything the instance holds, once its worker has stopped (main thread).
void Dispose(MST_VIDEO_INSTANCE* m) {
  m->closing.store(1);
  ZK_ASYNC_SEMA_DISPOSE(&m->work);
  // The encoder first: the frames inside it come back while their
  // decoders are still there to take them. Then the decoders, which give
  // back theirs. No callback runs once a session is disposed. A decoder's
  // thread may be inside an encode call just now: it holds the encode lock
  // until the call returns, and every frame after it sees closing.
  _ZK_QT_ENCDEC_SESSION_* encoder = nullptr;
  if (m->encodeLock) ZK_ASYNC_CRITSECT_ENTER(m->encodeLock);
  std::swap(encoder, m->encoder);
  if (m->encodeLock) ZK_ASYNC_CRITSECT_LEAVE(m->encodeLock);
  if (encoder) ZK_QT_DEC_DISPOSE(&encoder);
  for (MST_VIDEO_DECODER* n = m->decoders; n; n = n->next) ZK_QT_DEC_DISPOSE(&n->session);
  // Jobs the encoder dropped without an encoded frame, then jobs still
  // waiting, then answers the worker never handed over.
  for (MEM_OBJ_POOL_REC* pool : {&m->busyPool, &m->jobPool})
    EachInUse(pool, [](void* p) {
      _MST_VIDEO_RELEASE_PUSHED(static_cast<MST_VIDEO_JOB*>(p));
    });
  EachInUse(&m->requestPool, [](void* p) { MEM_OBJ_RELEASE(&static_cast<MST_VIDEO_REQUEST*>(p)->sampleBuffer); });
  MEM_LLD_DISPOSE(&m->decoders);
  if (m->monitor) MST_VMON_DISPOSE(&m->vmon);
  for (ZK_CRITSECT* lock : {&m->stateLock, &m->guard, &m->encodeLock}) ZK_ASYNC_CRITSECT_DISPOSE(lock);
  for (MEM_OBJ_POOL_REC* pool : {&m->outputPool, &m->jobPool, &m->requestPool, &m->busyPool})
    MEM_OBJ_POOL_DISPOSE(pool);
  if (m->cookie) ZK_ASYNC_UNREGISTER_COOKIE(m->cookie);
  m->cookie = 0;
}

// After the worker returned (main thread, "Async" hook).
void Completion(_ZKASYNC_*, i32, u32, u32 cookie) {
  auto* m = static_cast<MST_VIDEO_INSTANCE*>(ZK_ASYNC_FIND_COOKIE(cookie));
  if (!m) return;
  m->worker = nullptr;
  // A worker ended otherwise than by the kill: the kill cleans up itself.
  if (!m->closing.load()) return;
  Dispose(m);
  MST_TRANSCODER_DISPOSE(m->record);
}

u8 Kill(MST_VIDEO_INSTANCE* m) {
  ZK_ASYNC_CRITSECT_ENTER(m->guard);
  m->closing.store(1);
  ZK_ASYNC_CRITSECT_LEAVE(m->guard);
  if (m->work) ZK_ASYNC_SEMA_SIGNAL(m->work);
  Unregister(m);
  if (m->monitor) MST_VMON_KILL(&m->vmon);
  if (m->worker) return 0;  // the worker's completion frees the record
  // A template, or an instance whose worker never ran.
  if (m->jobPool.critSect) Dispose(m);
  return 1;
}

void Idle(MST_VIDEO_INSTANCE* m) {
  const u32 overflow = _MST_VIDEO_WAITING_JOBS(m) > MST_VIDEO_OVERFLOW_JOBS ? 1 : 0;
  for (GVR_SOCKET* s : {m->inputDv25, m->inputMpeg, m->inputCvid})
    if (s) GVR_SOCKET_SET_PROPERTY(s, 4, overflow, nullptr);
  if (m->monitor) MST_VMON_IDLE(&m->vmon);
}

u8 SetProperty(MST_VIDEO_INSTANCE* m, void* value, u32 code) {
  if (code == FOURCC("COML")) {
    m->ownerCallback = reinterpret_cast<MST_VIDEO_OWNER_PROC>(value);
    return 1;
  }
  // 'DISp' of none (null) takes the display element away again.
  if (code == FOURCC("DISp")) {
    if (m->monitor) return MST_VMON_SET_DISPLAY(&m->vmon, static_cast<ZKELEMENT*>(value));
    // A template keeps it for its instance; a transcoder never draws.
    m->vmon.element = static_cast<ZKELEMENT*>(value);
    return 0;
  }
  if (!value) return 0;
  switch (code) {
    case FOURCC("DESC"):
      if (m->stateLock) ZK_ASYNC_CRITSECT_ENTER(m->stateLock);
      std::memcpy(&m->outputDescription, value, sizeof m->outputDescription);
      m->flags.fetch_or(MST_VIDEO_OUTPUT_DESCRIBED);
      if (m->stateLock) ZK_ASYNC_CRITSECT_LEAVE(m->stateLock);
      return 1;
    case FOURCC("COMR"): m->ownerWord = *static_cast<const u32*>(value); return 1;
    case FOURCC("thrp"): m->immediateOutput = *static_cast<const u8*>(value); return 1;
    case FOURCC("mlok"): m->wiredOutput = *static_cast<const u8*>(value); return 1;
    case FOURCC("opqs"): {
      const u16 n = *static_cast<const u16*>(value);
      m->optionsSize = n > MST_VIDEO_OPTIONS_MAX ? 0 : n;
      return 0;
    }
    case FOURCC("opqt"): std::memcpy(m->options, value, m->optionsSize); return 0;
    default: return 0;
  }
}

}  // namespace

u8 _MST_VIDEO_TRANSCODER(MST_TRANSCODER* record, u16 message, MST_TRANSCODER_DESC* desc, void* instance, uintptr_t,
                         void* value, u32 code) {
  auto* m = static_cast<MST_VIDEO_INSTANCE*>(instance);
  switch (message) {
    case MST_MSG_DESCRIBE:
      STR_C2P("Video Transcoder V2", desc->name);
      desc->flags = MST_FLAG_INSTANCE_ON_CONNECT;
      desc->kind = MST_KIND_VIDEO_TRANSCODER;
      desc->instanceSize = sizeof(MST_VIDEO_INSTANCE);
      return 1;
    case MST_MSG_INSTANTIATE: Instantiate(record, m); return 1;
    case MST_MSG_KILL: return Kill(m);
    case MST_MSG_IDLE: Idle(m); return 0;
    case MST_MSG_REGISTERED: Register(record, desc, m); return 1;
    case MST_MSG_SET_PROPERTY: return SetProperty(m, value, code);
    case MST_MSG_MENU_SETUP:
      if (m->monitor && value) MST_VMON_MENU_SETUP(&m->vmon, i16(*static_cast<const u16*>(value)));
      return 0;
    case MST_MSG_MENU_CHOICE:
      if (m->monitor && value) MST_VMON_MENU_CHOICE(&m->vmon, i16(*static_cast<const u16*>(value)), u16(code));
      return 0;
    default: return 0;
  }
}

u8 _MST_VIDEO_MONITOR(MST_TRANSCODER* record, u16 message, MST_TRANSCODER_DESC* desc, void* instance,
                      uintptr_t userWord, void* value, u32 code) {
  if (message != MST_MSG_DESCRIBE)
    return _MST_VIDEO_TRANSCODER(record, message, desc, instance, userWord, value, code);
  STR_C2P("Video Monitor", desc->name);
  desc->flags = MST_FLAG_INSTANCE_ON_CONNECT;
  desc->kind = MST_KIND_VIDEO_MONITOR;
  desc->instanceSize = sizeof(MST_VIDEO_INSTANCE);
  return 1;
}
