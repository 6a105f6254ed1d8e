// The three lock kinds over the platform's semaphores and critical regions.
#include <atomic>
#include <mutex>

#include "core/async/async.h"
#include "core/msg/msg.h"
#include "platform/threads/threads.h"

// The count starts at 1, so the first lock passes without waiting. On failure the error is
// reported and 0 returned, a handle that lock refuses and unlock ignores.
ZK_MUTEX ZK_ASYNC_MUTEX_CREATE() {
  ZK_MUTEX h = PLAT_SEMA_CREATE(1, 1);
  if (!h) ZK_CORE_MESSAGE(PStr("Can't create Mutex"), -108, PStr("ZK_ASYNC_MUTEX_CREATE"), PStr("ZK_ASYNC"), 0, 2);
  return h;
}

u8 ZK_ASYNC_MUTEX_LOCK(ZK_MUTEX handle, u8 flags, u32 timeout) {
  if (!handle) return 0;
  // Widening to i64 keeps a large timeout positive: 0xFFFFFFFF waits 4294967295 ms. Without bit 0
  // the timeout argument is ignored.
  return PLAT_SEMA_WAIT(handle, (flags & 1) ? i64(timeout) : PLAT_WAIT_FOREVER);
}

void ZK_ASYNC_MUTEX_UNLOCK(ZK_MUTEX handle) {
  if (handle) PLAT_SEMA_SIGNAL(handle);
}

// Zeroes the caller's variable, so later locks through it return 0; other copies of the handle
// keep the old value.
void ZK_ASYNC_MUTEX_DISPOSE(ZK_MUTEX* handle) {
  if (!handle) return;
  PLAT_SEMA_DELETE(*handle);
  *handle = 0;
}

ZK_SEMA ZK_ASYNC_SEMA_CREATE(u32 initial, u32 maximum) { return PLAT_SEMA_CREATE(initial, maximum); }

u8 ZK_ASYNC_SEMA_WAITFOR(ZK_SEMA handle) { return handle ? PLAT_SEMA_WAIT(handle, PLAT_WAIT_FOREVER) : 0; }

void ZK_ASYNC_SEMA_SIGNAL(ZK_SEMA handle) {
  if (handle) PLAT_SEMA_SIGNAL(handle);
}

void ZK_ASYNC_SEMA_DISPOSE(ZK_SEMA* handle) {
  if (!handle) return;
  PLAT_SEMA_DELETE(*handle);
  *handle = 0;
}

ZK_CRITSECT ZK_ASYNC_CRITSECT_CREATE() { return PLAT_CRIT_CREATE(); }

u8 ZK_ASYNC_CRITSECT_ENTER(ZK_CRITSECT handle) {
  if (!handle) return 0;
  // Only a result of 1 means the section is held; other nonzero results, as for a deleted region,
  // become 0 here.
  return PLAT_CRIT_ENTER(handle, PLAT_WAIT_FOREVER) == 1 ? 1 : 0;
}

u8 ZK_ASYNC_CRITSECT_ENTER_IF_UNLOCKED(ZK_CRITSECT handle) {
  // No handle and a deleted region count as free (nothing is entered then).
  if (!handle) return 1;
  // A wait of 0 polls without blocking, and only a result of 0 reports the section as busy.
  return PLAT_CRIT_ENTER(handle, 0) != 0 ? 1 : 0;
}

u8 ZK_ASYNC_CRITSECT_ENTER_AND_CREATE(ZK_CRITSECT* handle) {
  if (!handle) return 0;
  // Two threads may race to make the section: the first one makes it.
  std::atomic_ref<u32> h(*handle);
  // Once the handle exists, this acquire load skips makeLock; it pairs with the release store
  // below.
  if (!h.load(std::memory_order_acquire)) {
    static std::mutex makeLock;
    std::lock_guard<std::mutex> lock(makeLock);
    // Checked again under the lock: if A and B both read 0 and A stores 7, B then reads 7 and
    // creates nothing.
    if (!h.load(std::memory_order_acquire)) h.store(PLAT_CRIT_CREATE(), std::memory_order_release);
    // After a failed creation the handle stays 0, so the next call tries again.
    if (!h.load(std::memory_order_acquire)) return 0;
  }
  return ZK_ASYNC_CRITSECT_ENTER(h.load(std::memory_order_acquire));
}

void ZK_ASYNC_CRITSECT_LEAVE(ZK_CRITSECT handle) {
  if (handle) PLAT_CRIT_LEAVE(handle);
}

void ZK_ASYNC_CRITSECT_DISPOSE(ZK_CRITSECT* handle) {
  if (!handle) return;
  PLAT_CRIT_DELETE(*handle);
  *handle = 0;
}
