// Worker threads as async records: started, watched and completed from the
// "Async" walk, so completions run on the main thread.
#include "core/async/async.h"
#include "core/async/internal.h"
#include "core/mac/mac.h"
#include "core/msg/msg.h"
#include "platform/threads/threads.h"

u8 gZK_ASYNC_THREADS_AVAILABLE = 0;

namespace {

// The thread's body: the platform holds it behind the start gate until the
// walk (or ZK_ASYNC_THREAD_START) releases it.
void Body(void* context) {
  auto* r = static_cast<_ZKASYNC_*>(context);
  const i32 result = r->entry(r, r->arg);
  const ZK_MUTEX m = r->mutex;
  ZK_ASYNC_MUTEX_LOCK(m, 0, 0);
  if (r->status.load() == 0) r->status.store(result);
  r->threadDone.store(1);
  ZK_ASYNC_MUTEX_UNLOCK(m);
  // The record may be freed from here on: nothing below touches it.
}

bool LiveThread(_ZKASYNC_* r) { return r && r->kind == ZK_ASYNC_THREAD && !r->finished && _ZK_ASYNC_IN_LIST(r); }

}  // namespace

u8 ZK_ASYNC_NEW_THREAD(_ZKASYNC_** out, u32 flags, ZK_ASYNC_THREAD_ENTRY entry, u32 arg,
                       ZK_ASYNC_THREAD_DONE completion, u32 refcon) {
  if (!gZK_ASYNC_THREADS_AVAILABLE || !entry) return 0;
  _ZKASYNC_* r = _ZK_ASYNC_MAKE(ZK_ASYNC_THREAD, flags);
  if (!r) return 0;
  r->entry = entry;
  r->arg = arg;
  r->completion = completion;
  r->refcon = refcon;
  r->mutex = ZK_ASYNC_MUTEX_CREATE();  // without one the thread runs unguarded
  r->task = PLAT_THREAD_CREATE(Body, r);
  if (!r->task) {
    _ZK_ASYNC_FREE(r);
    return 0;
  }
  r->startPending = 1;
  _ZK_ASYNC_LINK(r);
  if (out) *out = r;
  return 1;
}

void ZK_ASYNC_THREAD_START(_ZKASYNC_* r) {
  if (!LiveThread(r) || !r->suspended || !r->startPending) return;
  r->suspended = 0;
  r->startPending = 0;
  PLAT_THREAD_RELEASE(r->task);
}

void ZK_ASYNC_THREAD_SIGNAL_ABORT(_ZKASYNC_* r, i32 status) {
  if (!r) return;
  ZK_ASYNC_MUTEX_LOCK(r->mutex, 0, 0);
  r->abortRequested.store(1);
  r->status.store(status);
  ZK_ASYNC_MUTEX_UNLOCK(r->mutex);
}

u8 ZK_ASYNC_THREAD_TASK_IS_ABORTED(_ZKASYNC_* r) {
  if (!r) return 1;
  ZK_ASYNC_MUTEX_LOCK(r->mutex, 0, 0);
  const u8 a = r->abortRequested.load();
  ZK_ASYNC_MUTEX_UNLOCK(r->mutex);
  return a;
}

u8 ZK_ASYNC_THREAD_JOIN(_ZKASYNC_* r, u32* reserved, i32* status) {
  if (!LiveThread(r)) return 0;
  ZK_ASYNC_THREAD_SIGNAL_ABORT(r, 0);
  // A thread that has not been released yet is released now, so that its
  // body sees the abort and returns; then the join waits on the thread.
  if (r->startPending) {
    r->startPending = 0;
    r->suspended = 0;
    PLAT_THREAD_RELEASE(r->task);
  }
  PLAT_THREAD_JOIN(r->task, PLAT_WAIT_FOREVER);
  if (reserved) *reserved = 0;
  const i32 s = r->status.load();
  if (status) *status = s;
  ZK_ASYNC_THREAD_DONE completion = r->completion;
  r->completion = nullptr;
  r->finished = 1;  // the walk frees it
  if (completion) completion(r, s, 0, r->refcon);
  return 1;
}

void ZK_ASYNC_THREAD_KILL(_ZKASYNC_* r) {
  if (!_ZK_ASYNC_IN_LIST(r)) {
    ZK_CORE_ERROR(PStr("Async Thread not found..."), -1, PStr("ZK_ASYNC_THREAD_KILL"));
    return;
  }
  if (r->kind != ZK_ASYNC_THREAD || r->finished) return;
  r->finished = 1;  // the walk frees it
  if (!r->task) return;
  // A thread cannot be ended safely from outside: ask it to end and wait.
  ZK_ASYNC_MUTEX_LOCK(r->mutex, 0, 0);
  r->abortRequested.store(1);
  ZK_ASYNC_MUTEX_UNLOCK(r->mutex);
  if (PLAT_THREAD_JOIN(r->task, ZK_ASYNC_KILL_WAIT_MS)) return;
  r->outlived = 1;
  ZK_CORE_ERROR(PStr("Async Thread still running ZK_ASYNC_THREAD_KILL"), -1, nullptr);
}

void ZK_ASYNC_THREAD_SLEEP(u32 ms) { PLAT_SLEEP_MS(ms); }

void ZK_ASYNC_THREAD_TASK_WAKE_MAIN() { _OS_APP_WAKEUP(); }
