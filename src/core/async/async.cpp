// The list of async records and the "Async" walk.
#include "core/async/async.h"
#include "core/async/internal.h"

#include <new>
#include <vector>

#include "core/core/core.h"
#include "core/msg/msg.h"
#include "platform/threads/threads.h"

_ZKASYNC_* gASYNCS = nullptr;

namespace {

_ZKASYNC_* gTail = nullptr;
// Killed thread records whose thread outlived the kill: kept (record and
// mutex) until the thread ends, since its body still writes them.
std::vector<_ZKASYNC_*> gOutlived;

_ZKASYNC_* Make(u16 kind, u32 flags) {
  auto* r = new (std::nothrow) _ZKASYNC_{};
  if (!r) return nullptr;
  r->kind = kind;
  r->flags = flags;
  r->suspended = (flags & ZK_ASYNC_FLAG_SUSPENDED) ? 1 : 0;
  return r;
}

void Link(_ZKASYNC_* r) {
  r->prev = gTail;
  r->next = nullptr;
  if (gTail) gTail->next = r;
  else gASYNCS = r;
  gTail = r;
}

void Unlink(_ZKASYNC_* r) {
  if (r->prev) r->prev->next = r->next;
  else if (gASYNCS == r) gASYNCS = r->next;
  if (r->next) r->next->prev = r->prev;
  else if (gTail == r) gTail = r->prev;
  r->next = r->prev = nullptr;
}

void Free(_ZKASYNC_* r) {
  if (r->kind == ZK_ASYNC_THREAD) {
    if (r->task) {
      PLAT_THREAD_JOIN(r->task, PLAT_WAIT_FOREVER);  // it has ended or is about to
      PLAT_THREAD_DELETE(r->task);
    }
    ZK_ASYNC_MUTEX_DISPOSE(&r->mutex);
  }
  delete r;
}

void FreeOutlived() {
  for (size_t i = 0; i < gOutlived.size();) {
    _ZKASYNC_* r = gOutlived[i];
    if (PLAT_THREAD_ENDED(r->task)) {
      Free(r);
      gOutlived.erase(gOutlived.begin() + long(i));
    } else {
      ++i;
    }
  }
}

void Thread(_ZKASYNC_* r) {
  if (r->startPending) {
    r->startPending = 0;
    PLAT_THREAD_RELEASE(r->task);
    return;
  }
  ZK_ASYNC_MUTEX_LOCK(r->mutex, 0, 0);
  const bool done = r->threadDone.load();
  ZK_ASYNC_MUTEX_UNLOCK(r->mutex);
  if (!done) return;
  // The completion runs after the mutex is released, so a completion that
  // kills its own record frees nothing it still holds.
  ZK_ASYNC_THREAD_DONE completion = r->completion;
  r->completion = nullptr;
  if (completion) completion(r, r->status.load(), 0, r->refcon);
  ZK_ASYNC_THREAD_KILL(r);
}

}  // namespace

u32 _ZK_ASYNC_OUTLIVED_COUNT() { return u32(gOutlived.size()); }

_ZKASYNC_* _ZK_ASYNC_MAKE(u16 kind, u32 flags) { return Make(kind, flags); }
void _ZK_ASYNC_LINK(_ZKASYNC_* r) { Link(r); }
void _ZK_ASYNC_FREE(_ZKASYNC_* r) { Free(r); }

u8 _ZK_ASYNC_IN_LIST(const _ZKASYNC_* record) {
  if (!record) return 0;
  for (_ZKASYNC_* r = gASYNCS; r; r = r->next)
    if (r == record) return 1;
  return 0;
}

u8 ZK_ASYNC_NEW_DELAY(_ZKASYNC_** out, u32 flags, const ZKD* duration, ZK_ASYNC_DONE done, u32 refcon) {
  if (!done) return 0;
  _ZKASYNC_* r = Make(ZK_ASYNC_DELAY, flags);
  if (!r) return 0;
  ZK_ASYNC_CLOCK_TIME(&r->due);
  if (duration) {
    r->period = *duration;
    ZKT_ADD_DURATION(&r->due, &r->period);
  }
  r->done = done;
  r->refcon = refcon;
  Link(r);
  if (out) *out = r;
  return 1;
}

u8 ZK_ASYNC_NEW_TIMER(_ZKASYNC_** out, u32 flags, const ZKT* due, ZK_ASYNC_DONE done, u32 refcon) {
  if (!done) return 0;
  _ZKASYNC_* r = Make(ZK_ASYNC_TIMER, flags);
  if (!r) return 0;
  if (due) r->due = *due;
  else ZK_ASYNC_CLOCK_TIME(&r->due);
  r->done = done;
  r->refcon = refcon;
  Link(r);
  if (out) *out = r;
  return 1;
}

u8 ZK_ASYNC_NEW_INTERVAL(_ZKASYNC_** out, u32 flags, const ZKD* period, ZK_ASYNC_DONE callback, u32 refcon) {
  if (!period || !callback) return 0;
  _ZKASYNC_* r = Make(ZK_ASYNC_INTERVAL, flags);
  if (!r) return 0;
  r->period = *period;
  ZK_ASYNC_CLOCK_TIME(&r->due);
  ZKT_ADD_DURATION(&r->due, &r->period);
  r->done = callback;
  r->refcon = refcon;
  Link(r);
  if (out) *out = r;
  return 1;
}

u8 ZK_ASYNC_NEW_DEFERRED_CALLBACK(u32 flags, u32 a1, u32 a2, u32 a3, u32 a4, ZK_ASYNC_DEFERRED_PROC proc) {
  if (!proc) return 0;
  _ZKASYNC_* r = Make(ZK_ASYNC_DEFERRED, flags);
  if (!r) return 0;
  r->deferred = proc;
  r->a1 = a1;
  r->a2 = a2;
  r->a3 = a3;
  r->a4 = a4;
  Link(r);
  return 1;
}

void ZK_ASYNC_ABORT(_ZKASYNC_* record, i32 status) {
  if (!_ZK_ASYNC_IN_LIST(record)) {
    ZK_CORE_ERROR(PStr("Async not found..."), -1, PStr("ZK_ASYNC_ABORT"));
    return;
  }
  if (record->finished) return;  // its done callback has run already
  switch (record->kind) {
    case ZK_ASYNC_DELAY:
    case ZK_ASYNC_TIMER:
    case ZK_ASYNC_INTERVAL:
      record->finished = 1;
      record->done(status ? status : ZK_ASYNC_ABORTED, record->refcon);
      break;
    case ZK_ASYNC_DEFERRED:
      record->finished = 1;
      break;
    default:
      break;
  }
}

void ZK_ASYNC_FINISHED(_ZKASYNC_* record) {
  if (!record || record->kind == ZK_ASYNC_THREAD || record->finished || !_ZK_ASYNC_IN_LIST(record)) return;
  record->finished = 1;
  if (record->done) record->done(record->status.load(), record->refcon);
}

void _ZK_ASYNC_REMOVE(_ZKASYNC_* record) {
  if (!record) return;
  if (!_ZK_ASYNC_IN_LIST(record)) {
    ZK_CORE_ERROR(PStr("Async Task not found..."), -1, PStr("_ZK_ASYNC_REMOVE"));
    return;
  }
  Unlink(record);
  if (record->kind == ZK_ASYNC_THREAD && record->task && !PLAT_THREAD_ENDED(record->task)) {
    // A running thread still writes its record: ask it to end and keep the
    // record until it has.
    record->abortRequested.store(1);
    if (!PLAT_THREAD_JOIN(record->task, ZK_ASYNC_KILL_WAIT_MS)) {
      ZK_CORE_ERROR(PStr("Async Thread still running _ZK_ASYNC_REMOVE"), -1, nullptr);
      gOutlived.push_back(record);
      return;
    }
  }
  Free(record);
}

void _ZK_ASYNC_TASKS(u32) {
  ZKT now;
  ZK_ASYNC_CLOCK_TIME(&now);
  ap.currentTime = now;
  // Each record's successor is taken before the record is handled; callbacks
  // only mark records (finished), and only this walk frees them.
  for (_ZKASYNC_* r = gASYNCS; r;) {
    _ZKASYNC_* next = r->next;
    if (r->finished) {
      Unlink(r);
      if (r->outlived) gOutlived.push_back(r);
      else Free(r);
      r = next;
      continue;
    }
    if (r->suspended || (r->flags & ZK_ASYNC_FLAG_PAUSED)) {
      r = next;
      continue;
    }
    switch (r->kind) {
      case ZK_ASYNC_DELAY:
      case ZK_ASYNC_TIMER:
        if (ZKT_AFTER(&now, &r->due)) ZK_ASYNC_FINISHED(r);
        break;
      case ZK_ASYNC_INTERVAL:
        if (ZKT_AFTER(&now, &r->due)) {
          r->done(r->status.load(), r->refcon);
          // Counted from this pass: late passes make the series drift.
          if (!r->finished) {
            r->due = now;
            ZKT_ADD_DURATION(&r->due, &r->period);
          }
        }
        break;
      case ZK_ASYNC_THREAD:
        Thread(r);
        break;
      case ZK_ASYNC_DEFERRED:
        if (++r->passes >= 2) {
          r->finished = 1;
          r->deferred(r->a1, r->a2, r->a3, r->a4);
        }
        break;
      default:
        break;
    }
    r = next;
  }
  if (!gOutlived.empty()) FreeOutlived();
}

void _ZK_ASYNC_KILL() {
  // Records still in the list at exit are neither called nor freed.
}
