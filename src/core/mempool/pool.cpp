// Block pools: fixed-size blocks on a free list.
#include <cstring>

#include "core/mem/mem.h"
#include "core/mempool/mempool.h"

namespace {

// The pool's mutex, when it has one.
class PoolLock {
 public:
  explicit PoolLock(const MEM_POOL* pool) : mutex_(pool->mutex) { _MEM_MUTEX_LOCK(mutex_); }
  ~PoolLock() { _MEM_MUTEX_UNLOCK(mutex_); }
  PoolLock(const PoolLock&) = delete;
  PoolLock& operator=(const PoolLock&) = delete;

 private:
  MEM_MUTEX mutex_;
};

}  // namespace

MEM_POOL* MEM_POOL_NEW(u32 blockSize, u32 keepFree, u8 mutexWanted) {
  MEM_POOL* pool = static_cast<MEM_POOL*>(MEM_NEW_PTR(sizeof(MEM_POOL), MEM_FLAGS_DEFAULT));
  if (!pool) return nullptr;
  pool->blockSize = blockSize < sizeof(MEM_LLD) ? u32(sizeof(MEM_LLD)) : blockSize;
  pool->keepFree = keepFree;
  if (mutexWanted) pool->mutex = _MEM_MUTEX_CREATE();
  return pool;
}

void* MEM_POOL_GET(MEM_POOL* pool, u8 zero) {
  if (!pool) return nullptr;
  {
    PoolLock lock(pool);
    if (MEM_LLD* block = pool->freeList) {
      MEM_LLD_UNLINK(block, &pool->freeList);
      --pool->freeCount;
      if (zero) std::memset(block, 0, pool->blockSize);
      return block;
    }
  }
  return MEM_NEW_PTR(pool->blockSize, zero ? MEM_FLAGS_DEFAULT : MEM_FLAG_VALID);
}

void MEM_POOL_FREE(MEM_POOL* pool, void* block) {
  if (!pool || !block) return;
  PoolLock lock(pool);
  MEM_LLD* node = static_cast<MEM_LLD*>(block);
  node->next = node->previous = nullptr;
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
  _MEM_MUTEX_DISPOSE(&pool->mutex);
  MEM_DISPOSE_PTR(var);
}
