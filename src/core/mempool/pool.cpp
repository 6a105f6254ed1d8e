// Block pools: fixed-size blocks on a free list.
#include <cstring>

#include "core/core/core.h"
#include "core/mem/mem.h"
#include "core/mempool/mempool.h"

namespace {

// The pool's mutex, when it has one.
class PoolLock {
 public:
  // Keeps a copy of the handle, so the destructor unlocks the same mutex that was locked here.
  explicit PoolLock(const MEM_POOL* pool) : mutex_(pool->mutex) { ZK_ASYNC_MUTEX_LOCK(mutex_, 0, 0); }
  ~PoolLock() { ZK_ASYNC_MUTEX_UNLOCK(mutex_); }
  PoolLock(const PoolLock&) = delete;
  PoolLock& operator=(const PoolLock&) = delete;

 private:
  ZK_MUTEX mutex_;
};

}  // namespace

MEM_POOL* MEM_POOL_NEW(u32 blockSize, u32 keepFree, u8 mutexWanted) {
  MEM_POOL* pool = static_cast<MEM_POOL*>(MEM_NEW_PTR(sizeof(MEM_POOL), MEM_FLAGS_DEFAULT));
  if (!pool) return nullptr;
  // A free block stores its list links in its own first bytes, so a smaller request is raised to
  // their size.
  pool->blockSize = blockSize < sizeof(MEM_LLD) ? u32(sizeof(MEM_LLD)) : blockSize;
  pool->keepFree = keepFree;
  pool->timer = ZK_TIMER_NEW();
  if (!pool->timer) {
    MEM_DISPOSE_PTR(&pool);
    return nullptr;
  }
  // Without a mutex the field keeps the 0 of the zero-filled record.
  if (mutexWanted) pool->mutex = ZK_ASYNC_MUTEX_CREATE();
  // A hook's refcon is 32 bits: the pool is found again through a cookie.
  pool->cookie = ZK_ASYNC_REGISTER_COOKIE(pool);
  // Registered last, when the fields the hook uses are set.
  pool->hookId = ZK_CORE_HOOK_REGISTER_EXTENDED(_MEM_POOL_IDLE, pool->cookie, ZK_HOOK_FOREGROUND | ZK_HOOK_BACKGROUND,
                                                PStr("Mem Pool Idle"), 1000);
  return pool;
}

void* MEM_POOL_GET(MEM_POOL* pool, u8 zero) {
  if (!pool) return nullptr;
  {
    PoolLock lock(pool);
    if (MEM_LLD* block = pool->freeList) {
      MEM_LLD_UNLINK(block, &pool->freeList);
      --pool->freeCount;
      // A reused block still holds old links and data, so the whole block is cleared.
      if (zero) std::memset(block, 0, pool->blockSize);
      return block;
    }
  }
  // Allocates outside the lock, so other threads can use the free list meanwhile.
  void* block = MEM_NEW_PTR(pool->blockSize, zero ? MEM_FLAGS_DEFAULT : MEM_FLAG_VALID);
  if (block) {
    PoolLock lock(pool);
    // Only a fresh allocation moves the deadline; serving from the free list does not delay
    // trimming.
    ZK_TIMER_MARK(&pool->timer->deadline, 0, 10);
  }
  return block;
}

void MEM_POOL_FREE(MEM_POOL* pool, void* block) {
  if (!pool || !block) return;
  PoolLock lock(pool);
  MEM_LLD* node = static_cast<MEM_LLD*>(block);
  node->next = node->previous = nullptr;
  // The links overwrite the start of the block. It joins the end while MEM_POOL_GET takes from the
  // front, so the block free the longest is reused first.
  MEM_LLD_LINK_END(node, &pool->freeList);
  ++pool->freeCount;
}

void MEM_POOL_DISPOSE(MEM_POOL** var) {
  if (!var || !*var) return;
  MEM_POOL* pool = *var;
  {
    PoolLock lock(pool);
    MEM_LLD_DISPOSE(&pool->freeList);
    pool->freeCount = 0;
  }
  ZK_CORE_HOOK_UNREGISTER(pool->hookId);
  // The hook and cookie go before the mutex, timer and record, so the idle hook can no longer
  // reach a pool whose parts are being freed.
  ZK_ASYNC_UNREGISTER_COOKIE(pool->cookie);
  if (pool->mutex) {
    ZK_ASYNC_MUTEX_LOCK(pool->mutex, 0, 0);
    ZK_ASYNC_MUTEX_DISPOSE(&pool->mutex);
  }
  ZK_TIMER_KILL(&pool->timer);
  MEM_DISPOSE_PTR(var);
}

void _MEM_POOL_IDLE(u32 refcon) {
  MEM_POOL* pool = static_cast<MEM_POOL*>(ZK_ASYNC_FIND_COOKIE(refcon));
  if (!pool) return;
  PoolLock lock(pool);
  // A free count above keepFree is at least 1, so the list has a first block. With 12 free and 10
  // to keep, two calls trim it and the third returns here.
  if (pool->freeCount <= pool->keepFree || !ZK_TIMER_EXPIRED(&pool->timer->deadline)) return;
  MEM_LLD* first = pool->freeList;
  MEM_LLD_UNLINK(first, &pool->freeList);
  --pool->freeCount;
  MEM_DISPOSE_PTR(&first);
}
