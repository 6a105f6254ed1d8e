// Routing sockets: the base, registration, pushes, the queue and its drain,
// and the frame timer of timer-driven outputs.
#include <cstring>
#include <new>

#include "core/core/core.h"
#include "core/mem/mem.h"
#include "core/msg/msg.h"
#include "core/str/str.h"
#include "core/time/time.h"
#include "media/qlxqt/qlxqt.h"
#include "routing/gvr/gvr.h"
#include "routing/gvr/internal.h"

GVR_BASE* gGVRBASE = nullptr;
ZK_CRITSECT gGVRSOCKETS_CS = 0;

namespace {

constexpr u32 kDrainLimit = 100;

// The socket-queue lock, made on first use.
struct QueueLock {
  QueueLock() { ZK_ASYNC_CRITSECT_ENTER_AND_CREATE(&gGVRSOCKETS_CS); }
  ~QueueLock() { ZK_ASYNC_CRITSECT_LEAVE(gGVRSOCKETS_CS); }
  QueueLock(const QueueLock&) = delete;
  QueueLock& operator=(const QueueLock&) = delete;
};

// The entry a queue object holds (its data follows the header).
GVR_QUEUE_ENTRY* EntryOf(MEM_OBJ* obj) { return reinterpret_cast<GVR_QUEUE_ENTRY*>(obj + 1); }

// Takes up to `room` of the oldest entries no other drain is delivering
// (of one socket when named; up to `last` when given), marks them taken
// and returns their count; *more tells whether another such entry stands
// behind them. Under the queue lock; the in-use list is walked under the
// pool's own section, which every change of its lists holds.
u32 TakeOldest(const GVR_SOCKET* only, const GVR_QUEUE_ENTRY* last, u32 room, MEM_OBJ** out, u8* more) {
  *more = 0;
  u32 n = 0;
  const ZK_CRITSECT poolSection = gGVRBASE->queuePool.critSect;
  ZK_ASYNC_CRITSECT_ENTER(poolSection);
  for (MEM_OBJ* obj = gGVRBASE->queuePool.inUseList; obj; obj = obj->next) {
    GVR_QUEUE_ENTRY* e = EntryOf(obj);
    if (e->taken || (only && e->socket != only)) continue;
    if (n == room) {
      *more = 1;
      break;
    }
    e->taken = 1;
    out[n++] = obj;
    if (e == last) break;
  }
  ZK_ASYNC_CRITSECT_LEAVE(poolSection);
  gGVRBASE->waiting -= n;
  return n;
}

// Releases a delivered (or discarded) entry and its buffer; no lock of
// ours is needed, the pool keeps its lists under its own.
void ReleaseEntry(MEM_OBJ* obj) {
  MEM_OBJ_RELEASE(&EntryOf(obj)->buffer);
  MEM_OBJ_RELEASE(&obj);
}

// Delivers one taken entry.
void DeliverEntry(GVR_QUEUE_ENTRY* e) {
  GVR_SOCKET* s = e->socket;
  s->transmitted.fetch_add(e->size, std::memory_order_relaxed);
  const _DEF_DATADESCRIPTION_* desc = (e->flags & GVR_PUSH_HAS_DESCRIPTION) ? &e->description : &s->dataDesc;
  _GVR_ROUTER_PUSH_DATA(s, MEM_OBJ_GET_BASE(e->buffer), e->size, e->flags, e->buffer,
                        (e->flags & GVR_PUSH_HAS_TIME) ? e->time : nullptr, e->pushWord,
                        (e->flags & GVR_PUSH_HAS_METADATA) ? &e->metadata : nullptr,
                        desc);
}

// One drain pass: at most 100 entries, oldest first; of one socket only
// when named (then until `last` was delivered or the socket has none
// waiting). Entries are taken a run at a time under one hold of the lock.
// The number delivered.
u32 Drain(const GVR_SOCKET* only, const GVR_QUEUE_ENTRY* last) {
  if (!gGVRBASE) return 0;
  u32 delivered = 0;
  MEM_OBJ* run[kDrainLimit];
  for (;;) {
    const u32 room = only ? kDrainLimit : kDrainLimit - delivered;
    if (!room) break;
    u8 more = 0;
    u32 n = 0;
    {
      QueueLock lock;
      n = TakeOldest(only, last, room, run, &more);
    }
    bool sawLast = false;
    for (u32 i = 0; i < n; ++i) {
      GVR_QUEUE_ENTRY* e = EntryOf(run[i]);
      sawLast = sawLast || e == last;
      if (e->socket) DeliverEntry(e);
      ReleaseEntry(run[i]);
    }
    delivered += n;
    if (!n || sawLast || !more) break;
  }
  if (!only && delivered == kDrainLimit) ZK_CORE_YIELD_NO_SLEEP();
  return delivered;
}

// Describes an output (flag 0x08 takes the description's name).
void Describe(GVR_SOCKET* s, const _DEF_DATADESCRIPTION_* d, u32 flags) {
  if (flags & GVR_PUSH_TAKE_NAME) {
    // The name follows the 16-bit size field, in the 66 bytes up to the
    // time mode.
    Str255 name{};
    name[0] = d->reserved2[0] > 65 ? 65 : d->reserved2[0];
    std::memcpy(name + 1, d->reserved2 + 1, name[0]);
    if (name[0] && STR_COMPARE_CASE(name, s->desc.name) != 0) std::memcpy(s->desc.name, name, sizeof name);
  }
  s->flags.fetch_or(GVR_FLAG_DESCRIBED, std::memory_order_relaxed);
  if (d->size == 0) ZK_CORE_ERROR(PStr("[GVR] Warning desc.DESC_SIZE == 0"), -1, PStr("GVR_SOCKET_DESCRIBE_DATA"));
  _GVR_SOCKET_STORE_DESCRIPTION(s, d);
}

}  // namespace

u8 _GVR_INIT() {
  if (gGVRBASE) return 1;
  void* mem = MEM_NEW_PTR(sizeof(GVR_BASE), MEM_FLAGS_DEFAULT);
  if (!mem) return 0;
  auto* b = new (mem) GVR_BASE{};
  if (!MEM_OBJ_POOL_CREATE(&b->bufferPool) || !MEM_OBJ_POOL_CREATE(&b->queuePool)) {
    MEM_OBJ_POOL_DISPOSE(&b->bufferPool);
    MEM_OBJ_POOL_DISPOSE(&b->queuePool);
    MEM_DISPOSE_PTR(&b);
    return 0;
  }
  if (!gGVRSOCKETS_CS) gGVRSOCKETS_CS = ZK_ASYNC_CRITSECT_CREATE();
  gGVRBASE = b;
  ZKD frame{};
  ZKD_MAKE_FROM_FRAMES(&frame, 1);
  ZK_ASYNC_NEW_INTERVAL(&b->frameTimer, 0, &frame, _GVR_TIMER, 0);
  b->idleHook = ZK_CORE_HOOK_REGISTER_EXTENDED(_GVR_IDLE, 0, ZK_HOOK_FOREGROUND | ZK_HOOK_BACKGROUND, PStr("GVR"), 1);
  // The movie player's sound tracks become sockets from now on.
  static const QLX_QT_SOCKET_CALLS kMovieSockets{GVR_SOCKET_REGISTER, GVR_SOCKET_UNREGISTER, sizeof(GVR_SOCKET_DESC)};
  QLX_QT_SET_SOCKET_CALLS(&kMovieSockets);
  return 1;
}

void _GVR_KILL() {
  GVR_BASE* b = gGVRBASE;
  if (!b) return;
  while (b->sockets) {
    GVR_SOCKET* s = b->sockets;
    GVR_SOCKET_UNREGISTER(&s);
  }
  while (b->routers) _GVR_ROUTER_DISPOSE(b->routers);
  if (b->frameTimer && _ZK_ASYNC_IN_LIST(b->frameTimer)) _ZK_ASYNC_REMOVE(b->frameTimer);
  if (b->idleHook) ZK_CORE_HOOK_UNREGISTER(b->idleHook);
  {
    // Entries of sockets already gone cannot exist; whatever is left is freed.
    QueueLock lock;
    MEM_OBJ_POOL_DISPOSE(&b->queuePool);
  }
  MEM_OBJ_POOL_DISPOSE(&b->bufferPool);
  gGVRBASE = nullptr;
  b->~GVR_BASE();
  MEM_DISPOSE_PTR(&b);
}

GVR_SOCKET* GVR_SOCKET_REGISTER(GVR_ROUTER* router, i32 direction, i32 mode, const GVR_SOCKET_DESC* desc,
                                u32 flags, GVR_SOCKET_HOOK hook, uintptr_t userWord) {
  if (!desc) return nullptr;
  if (direction == i32(GVR_DIR_OUTPUT) && mode == i32(GVR_MODE_TIMER) && desc->timerSize == 0) return nullptr;
  if (!_GVR_INIT()) return nullptr;
  const u32 extra = (direction == i32(GVR_DIR_OUTPUT) && mode == i32(GVR_MODE_TIMER)) ? desc->timerSize : 0;
  void* mem = MEM_NEW_PTR(u32(sizeof(GVR_SOCKET) + extra), MEM_FLAGS_DEFAULT);
  if (!mem) return nullptr;
  auto* s = new (mem) GVR_SOCKET{};
  s->flags.store(flags, std::memory_order_relaxed);
  s->direction = u32(direction);
  s->mode = u32(mode);
  s->hook = hook;
  s->userWord = userWord;
  s->desc = *desc;
  s->desc.pushDescription = nullptr;
  s->desc.pushMetadata = nullptr;
  s->dataDesc.format = desc->flavor;
  MEM_LLD_LINK_END(s, &gGVRBASE->sockets);
  if (GVR_ROUTER* r = GVR_ROUTER_GET(router)) _GVR_ROUTER_ADD_PORT(r, s, nullptr, nullptr);
  return s;
}

u8 GVR_SOCKET_UNREGISTER(GVR_SOCKET** handle) {
  if (!handle || !*handle || !gGVRBASE) return 0;
  GVR_SOCKET* s = *handle;
  Drain(nullptr, nullptr);
  GVR_ROUTER_DEL_PORT(s);
  *handle = nullptr;
  // Entries of the socket still waiting are released undelivered: nothing
  // may reach a consumer from a socket that is going.
  for (;;) {
    MEM_OBJ* run[kDrainLimit];
    u8 more = 0;
    u32 n = 0;
    {
      QueueLock lock;
      n = TakeOldest(s, nullptr, kDrainLimit, run, &more);
    }
    for (u32 i = 0; i < n; ++i) ReleaseEntry(run[i]);
    if (!more) break;
  }
  {
    // Entries of it that a drain on this thread has taken but not yet
    // delivered (a hook unregistering the socket it is fed by) are passed over.
    QueueLock lock;
    ZK_ASYNC_CRITSECT_ENTER(gGVRBASE->queuePool.critSect);
    for (MEM_OBJ* obj = gGVRBASE->queuePool.inUseList; obj; obj = obj->next)
      if (EntryOf(obj)->socket == s) EntryOf(obj)->socket = nullptr;
    ZK_ASYNC_CRITSECT_LEAVE(gGVRBASE->queuePool.critSect);
  }
  MEM_LLD_UNLINK(s, &gGVRBASE->sockets);
  s->~GVR_SOCKET();
  MEM_DISPOSE_PTR(&s);
  return 1;
}

void _GVR_SOCKET_STORE_DESCRIPTION(GVR_SOCKET* s, const _DEF_DATADESCRIPTION_* d) {
  // Under the lock of the router that holds the output, so that a delivery
  // walking its inputs never reads a half-written description.
  GVR_ROUTER* r = _GVR_ROUTER_LOCK_HOLDER(s);
  const bool changed = std::memcmp(&s->dataDesc, d, sizeof s->dataDesc) != 0;
  std::memcpy(&s->dataDesc, d, sizeof s->dataDesc);
  if (!r) return;
  // Inputs already fed hear a new description before the next data.
  if (changed)
    for (GVR_LEVEL* l = r->levels; l; l = l->next)
      for (GVR_PORT* p = l->destinations; p; p = p->next)
        if (p->source && p->source->socket == s)
          p->socket->state.fetch_and(~u32(GVR_STATE_DESCRIPTION_DELIVERED), std::memory_order_relaxed);
  ZK_ASYNC_CRITSECT_LEAVE(r->lock);
}

u8 GVR_SOCKET_DESCRIBE_DATA(GVR_SOCKET* s, const _DEF_DATADESCRIPTION_* d, u32 flags) {
  if (!s || !d || s->direction != GVR_DIR_OUTPUT) return 0;
  Describe(s, d, flags);
  return 1;
}

u8 GVR_SOCKET_PUSH_DATA_WITH_METADATA(GVR_SOCKET* s, const void* data, u32 size, u32 flags, MEM_OBJ* buffer,
                                      const void* time, u32 pushWord, const MEDIA_FRAME_METADATA* metadata,
                                      const _DEF_DATADESCRIPTION_* description) {
  if (!s || (!data && !buffer) || size == 0 || s->direction != GVR_DIR_OUTPUT || !gGVRBASE) return 0;
  s->received.fetch_add(size, std::memory_order_relaxed);
  s->bytesThisSecond.fetch_add(size, std::memory_order_relaxed);
  if (description &&
      (!(s->flags.load(std::memory_order_relaxed) & GVR_FLAG_DESCRIBED) || (flags & GVR_PUSH_DESCRIPTION_CHANGED)))
    Describe(s, description, flags);
  if (s->connections.load(std::memory_order_relaxed) == 0) return 1;
  if (buffer) {
    MEM_OBJ_RETAIN(buffer);
    if (flags & GVR_PUSH_IMMEDIATE) {
      const u8 took = _GVR_ROUTER_PUSH_DATA(s, MEM_OBJ_GET_BASE(buffer), size, flags, buffer, time, pushWord, metadata,
                                            description);
      MEM_OBJ_RELEASE(&buffer);
      return took;
    }
    _GVR_SOCKET_PUSH_SAVE(s, buffer, size, flags, time, pushWord, metadata, description);
    return 1;
  }
  MEM_OBJ* copy = MEM_OBJ_NEW(&gGVRBASE->bufferPool, size, 0);
  if (!copy) return 0;
  MEM_OBJ_SET_DATA(copy, data, size, 0);
  _GVR_SOCKET_PUSH_SAVE(s, copy, size, flags, time, pushWord, metadata, description);
  return 1;
}

void _GVR_SOCKET_PUSH_SAVE(GVR_SOCKET* s, MEM_OBJ* buffer, u32 size, u32 flags, const void* time, u32 pushWord,
                           const MEDIA_FRAME_METADATA* metadata, const _DEF_DATADESCRIPTION_* description) {
  // Taken unretained, so not yet in the queue: it is filled without the
  // queue lock and published under it.
  MEM_OBJ* obj = MEM_OBJ_NEW(&gGVRBASE->queuePool, sizeof(GVR_QUEUE_ENTRY), MEM_OBJ_FLAG_UNRETAINED);
  if (!obj) {
    MEM_OBJ_RELEASE(&buffer);  // dropped silently: the entry held the reference
    return;
  }
  GVR_QUEUE_ENTRY* e = EntryOf(obj);
  flags &= ~(GVR_PUSH_HAS_TIME | GVR_PUSH_HAS_DESCRIPTION | GVR_PUSH_HAS_METADATA);
  if (description) {
    std::memcpy(&e->description, description, sizeof e->description);
    flags |= GVR_PUSH_HAS_DESCRIPTION;
  }
  if (metadata) {
    std::memcpy(&e->metadata, metadata, sizeof e->metadata);
    flags |= GVR_PUSH_HAS_METADATA;
  }
  if (time) {
    std::memcpy(e->time, time, sizeof e->time);
    flags |= GVR_PUSH_HAS_TIME;
  }
  e->socket = s;
  e->buffer = buffer;
  e->flags = flags;
  e->size = size;
  e->pushWord = pushWord;
  e->taken = 0;
  MEM_OBJ_SET_ACTUAL_SIZE(buffer, size);
  bool wake = false;
  {
    QueueLock lock;
    MEM_OBJ_RETAIN(obj);  // published at the end of the queue
    // Only the first waiting entry wakes the main thread: the drain goes on
    // while entries stand behind the one it takes.
    wake = gGVRBASE->waiting++ == 0;
  }
  if (flags & GVR_PUSH_IMMEDIATE) {
    // Only this socket's waiting entries, oldest first and this one last, on
    // the pushing thread: other sockets' pushes stay for the main thread.
    Drain(s, e);
    return;
  }
  if (wake) {
    ZK_ASYNC_THREAD_TASK_WAKE_MAIN();
    // The cross-thread half of ZK_CORE_YIELD_NO_SLEEP: its other half is a
    // flag of the main thread's hook pass, not to be written from here.
    ap.noSleepRequest.store(1);
  }
}

void _GVR_IDLE(u32) { Drain(nullptr, nullptr); }

void _GVR_TIMER(i32 status, u32) {
  if (status || !gGVRBASE) return;
  GVR_SOCKET* s = gGVRBASE->sockets;
  while (s) {
    GVR_SOCKET* next = s->next;
    if (s->direction == GVR_DIR_OUTPUT && s->mode == GVR_MODE_TIMER && ++s->timerCount >= s->desc.timerPeriod) {
      s->timerCount = 0;
      s->received.fetch_add(s->desc.timerSize, std::memory_order_relaxed);
      s->bytesThisSecond.fetch_add(s->desc.timerSize, std::memory_order_relaxed);
      if (s->connections.load(std::memory_order_relaxed) && s->hook) {
        u32 size = s->desc.timerSize;
        if (s->hook(GVR_MSG_WANT_DATA, &s->desc, 0, GVR_SOCKET_TIMER_BUFFER(s), &size, nullptr, s->userWord, nullptr,
                    0) == 1 &&
            _GVR_SOCKET_IS_LIVE(s) && size)
          _GVR_ROUTER_PUSH_DATA(s, GVR_SOCKET_TIMER_BUFFER(s), size, 0, nullptr, nullptr, 0, nullptr, nullptr);
      }
    }
    // A hook may have unregistered sockets: go on only from a live one.
    s = _GVR_SOCKET_IS_LIVE(next) ? next : nullptr;
  }
}

u8 GVR_SOCKET_IS_REGISTERED(const GVR_SOCKET* s) { return _GVR_SOCKET_IS_LIVE(s); }

u8 _GVR_SOCKET_IS_LIVE(const GVR_SOCKET* s) {
  if (!s || !gGVRBASE) return 0;
  for (const GVR_SOCKET* t = gGVRBASE->sockets; t; t = t->next)
    if (t == s) return 1;
  return 0;
}

MEM_OBJ_POOL_REC* GVR_SOCKET_GET_POOL() { return gGVRBASE ? &gGVRBASE->bufferPool : nullptr; }

u8 GVR_SOCKET_GET_PROPERTY(GVR_SOCKET* s, u32 property, void* out) {
  if (!s || !out || property != 2) return 0;
  std::memcpy(out, &s->desc, sizeof s->desc);
  return 1;
}

u8 GVR_SOCKET_SET_PROPERTY(GVR_SOCKET* s, u32 property, u32 value, const void* pointer) {
  if (!s) return 0;
  switch (property) {
    case 3:
      if (!pointer) return 0;
      std::memcpy(s->label, pointer, sizeof s->label);
      return 1;
    case 4:
      if (value) s->state.fetch_or(GVR_STATE_OVERFLOW, std::memory_order_relaxed);
      else s->state.fetch_and(~u32(GVR_STATE_OVERFLOW), std::memory_order_relaxed);
      return 1;
    default:
      return 0;
  }
}
