// Reference-counted memory objects and object pools.
//
// Every object made here is entered in a registry of live objects, kept under
// the global section, so that MEM_OBJ_CHECK and MEM_OBJ_GET_OBJ can tell an
// object from any other address without reading memory in front of it.
#include <cstring>
#include <unordered_set>
#include <vector>

#include "core/mem/mem.h"
#include "core/mempool/mempool.h"

// Hands out blocks with a header in front of the data and tracks them by retain count. A pooled
// object moves to the in-use list when it is retained and back to the free list at its last
// release, where a later request can pick it up; an unpooled one is freed at that point. The
// registry of live objects and the counts are shared by all pools under the global section, while
// each pool's lists and counters have a section of their own. Code that needs both takes the
// global one first, and blocks are freed after both are left.
ZK_CRITSECT gZK_MEM_EXT_OBJ_CRIT = 0;

namespace {

constexpr u8 kTag[4] = {'h', 'c', 'o', 'j'};
// The low three bits of the creation flags are the block allocator's; the object flags start at 16
// and are masked off before the allocation.
constexpr u32 kAllocatorBits = 7;
constexpr u32 kDefaultFreeLimit = 1000;

std::unordered_set<const MEM_OBJ*>& Live() {
  // Allocated once and never destroyed, so objects released while static objects are being torn
  // down still find the registry.
  static auto* live = new std::unordered_set<const MEM_OBJ*>;
  return *live;
}

// The global section, made on first use by whatever thread comes first.
class GlobalSection {
 public:
  GlobalSection() : held_(ZK_ASYNC_CRITSECT_ENTER_AND_CREATE(&gZK_MEM_EXT_OBJ_CRIT) != 0) {}
  ~GlobalSection() { Leave(); }
  void Leave() {
    if (held_) ZK_ASYNC_CRITSECT_LEAVE(gZK_MEM_EXT_OBJ_CRIT);
    // Clearing held_ lets a caller leave early, as Release does before freeing, without the
    // destructor leaving a second time.
    held_ = false;
  }
  GlobalSection(const GlobalSection&) = delete;
  GlobalSection& operator=(const GlobalSection&) = delete;

 private:
  bool held_;
};

bool Tagged(const MEM_OBJ* obj) { return obj && std::memcmp(obj->tag, kTag, 4) == 0; }

bool Usable(const MEM_OBJ_POOL_REC* pool) { return pool && pool->critSect; }

// Unwires and frees a block that is no longer reachable from any list or the
// registry. Called outside every section.
void FreeObject(MEM_OBJ* obj) {
  if (obj->flags & MEM_OBJ_FLAG_WIRED) MEM_HARDWIRE_PTR(obj, 0);
  // Wiping the tag makes the header fail Tagged from here on.
  std::memset(obj->tag, 0, 4);
  MEM_DISPOSE_PTR(&obj);
}

// Removes the object from whichever list of its pool it lies in. Under the
// pool's section.
void DetachLocked(MEM_OBJ* obj, MEM_OBJ_POOL_REC* pool) {
  // The retain count tells which list to unlink from, so it must not change between linking and
  // this call.
  if (obj->retainCount > 0) {
    MEM_LLD_UNLINK(obj, &pool->inUseList);
    // An unretained object may be in no list at all: MEM_OBJ_NEW with flag 32 sets the pool but
    // links nothing. A null previous is taken as that case, and the free count stays as it is.
    --pool->inUseCount;
  } else if (obj->previous) {
    MEM_LLD_UNLINK(obj, &pool->freeList);
    --pool->freeCount;
  }
  ++pool->changeCounter;
}

// Lowers the count. Returns 1 when the object left its pool's in-use list.
u8 Release(MEM_OBJ* obj) {
  if (!Tagged(obj)) return 0;
  GlobalSection global;
  if (obj->retainCount == 0) return 0;
  if (--obj->retainCount > 0) return 0;
  MEM_OBJ_POOL_REC* pool = obj->pool;
  if (!pool) {
    // Leaving the registry comes before freeing, so MEM_OBJ_CHECK cannot accept the address while
    // the block is being freed.
    Live().erase(obj);
    global.Leave();
    FreeObject(obj);
    return 0;
  }
  ZK_ASYNC_CRITSECT_ENTER(pool->critSect);
  ++pool->changeCounter;
  --pool->inUseCount;
  MEM_LLD_UNLINK(obj, &pool->inUseList);
  // With the default limit of 1000, an object released while 1000 are free is freed itself. A
  // limit of 0 keeps none.
  if (pool->freeCount >= pool->freeLimit) {
    Live().erase(obj);
    ZK_ASYNC_CRITSECT_LEAVE(pool->critSect);
    global.Leave();
    FreeObject(obj);
    return 1;
  }
  ++pool->freeCount;
  // Linked at the head, so the first-fit search meets the most recently released object first.
  MEM_LLD_LINK_BEFORE(obj, &pool->freeList);
  ZK_ASYNC_CRITSECT_LEAVE(pool->critSect);
  return 1;
}

void* Base(MEM_OBJ* obj) { return reinterpret_cast<u8*>(obj) + sizeof(MEM_OBJ); }

}  // namespace

MEM_OBJ* MEM_OBJ_NEW(MEM_OBJ_POOL_REC* pool, u32 size, u32 flags) {
  if (pool && !Usable(pool)) return nullptr;
  if (pool) {
    ZK_ASYNC_CRITSECT_ENTER(pool->critSect);
    // Takes the first object that is large enough, not the closest fit: with free sizes 64, 256
    // and 128, a request for 100 gets the 256 one, and its dataSize stays 256.
    MEM_OBJ* found = pool->freeList;
    while (found && found->dataSize < size) found = found->next;
    if (found) {
      --pool->freeCount;
      MEM_LLD_UNLINK(found, &pool->freeList);
      // Only the refcon is reset here. The actual size is still what the last owner set, so the
      // new owner has to write it.
      found->refcon = 0;
      // The retain is done by hand because the pool's section is already held; MEM_OBJ_RETAIN
      // would take the global section after it and reverse the lock order.
      if (!(flags & MEM_OBJ_FLAG_UNRETAINED)) {
        ++pool->changeCounter;
        ++pool->inUseCount;
        found->retainCount = 1;
        found->flags = flags;
        MEM_LLD_LINK_END(found, &pool->inUseList);
      }
      ZK_ASYNC_CRITSECT_LEAVE(pool->critSect);
      if (found->flags & MEM_OBJ_FLAG_WIRED) MEM_HARDWIRE_PTR(found, 1);
      return found;
    }
    ZK_ASYNC_CRITSECT_LEAVE(pool->critSect);
  }
  if (flags & MEM_OBJ_FLAG_POOL_ONLY) return nullptr;
  // Keeps header plus data within 32 bits. With the 48-byte header, a size of 4294967250 would
  // otherwise wrap to a 2-byte allocation.
  if (size > UINT32_MAX - sizeof(MEM_OBJ)) return nullptr;
  MEM_OBJ* obj = static_cast<MEM_OBJ*>(MEM_NEW_PTR(u32(sizeof(MEM_OBJ) + size), flags & kAllocatorBits));
  if (!obj) return nullptr;
  obj->next = obj->previous = nullptr;
  obj->pool = pool;
  obj->dataSize = size;
  obj->actualSize = 0;
  obj->refcon = 0;
  std::memcpy(obj->tag, kTag, 4);
  obj->flags = flags;
  // Starts at 0 so that MEM_OBJ_RETAIN below sees the step from 0 to 1 and does the linking,
  // counting and wiring.
  obj->retainCount = 0;
  {
    GlobalSection global;
    Live().insert(obj);
  }
  if (!(flags & MEM_OBJ_FLAG_UNRETAINED)) MEM_OBJ_RETAIN(obj);
  return obj;
}

void MEM_OBJ_RETAIN(MEM_OBJ* obj) {
  if (!Tagged(obj)) return;
  GlobalSection global;
  // Only the step from 0 to 1 touches the pool and the wiring; further retains just raise the
  // count.
  if (obj->retainCount == 0) {
    if (MEM_OBJ_POOL_REC* pool = obj->pool) {
      ZK_ASYNC_CRITSECT_ENTER(pool->critSect);
      ++pool->changeCounter;
      ++pool->inUseCount;
      MEM_LLD_LINK_END(obj, &pool->inUseList);
      ZK_ASYNC_CRITSECT_LEAVE(pool->critSect);
    }
    if (obj->flags & MEM_OBJ_FLAG_WIRED) MEM_HARDWIRE_PTR(obj, 1);
  }
  ++obj->retainCount;
}

void MEM_OBJ_RELEASE(MEM_OBJ** var) {
  if (!var) return;
  MEM_OBJ* obj = *var;
  *var = nullptr;
  Release(obj);
}

u32 MEM_OBJ_RETAIN_COUNT(const MEM_OBJ* obj) {
  if (!Tagged(obj)) return 0;
  GlobalSection global;
  return obj->retainCount;
}

u8 MEM_OBJ_CHECK(const void* address) {
  if (!address) return 0;
  const MEM_OBJ* obj = static_cast<const MEM_OBJ*>(address);
  GlobalSection global;
  // The registry lookup comes first and cuts the test short, so the tag is read only at an address
  // known to be live.
  return Live().count(obj) && Tagged(obj);
}

void* MEM_OBJ_GET_BASE(MEM_OBJ* obj) { return Tagged(obj) ? Base(obj) : nullptr; }

MEM_OBJ* MEM_OBJ_GET_OBJ(const void* data) {
  uintptr_t at = reinterpret_cast<uintptr_t>(data);
  // Stops the subtraction from wrapping below 0; null ends here too. Otherwise data at 0x1030
  // leads to a header at 0x1000.
  if (at < sizeof(MEM_OBJ)) return nullptr;
  MEM_OBJ* obj = reinterpret_cast<MEM_OBJ*>(at - sizeof(MEM_OBJ));
  return MEM_OBJ_CHECK(obj) ? obj : nullptr;
}

u32 MEM_OBJ_GET_SIZE(const MEM_OBJ* obj) { return Tagged(obj) ? obj->dataSize : 0; }

u32 MEM_OBJ_GET_ACTUAL_SIZE(const MEM_OBJ* obj) { return Tagged(obj) ? obj->actualSize : 0; }

void MEM_OBJ_SET_ACTUAL_SIZE(MEM_OBJ* obj, u32 size) {
  if (Tagged(obj)) obj->actualSize = size;
}

u32 MEM_OBJ_REFCON_GET(const MEM_OBJ* obj) {
  if (!Tagged(obj)) return 0;
  GlobalSection global;
  return obj->refcon;
}

void MEM_OBJ_REFCON_SET(MEM_OBJ* obj, u32 value) {
  if (!Tagged(obj)) return;
  GlobalSection global;
  obj->refcon = value;
}

u8 MEM_OBJ_SET_DATA(MEM_OBJ* obj, const void* source, u32 count, u32 offset) {
  if (!source || count == 0 || !Tagged(obj)) return 0;
  // Compared so that it cannot wrap: lengths from peers reach here.
  if (offset > obj->dataSize || count > obj->dataSize - offset) return 0;
  std::memcpy(static_cast<u8*>(Base(obj)) + offset, source, count);
  return 1;
}

ZK_CRITSECT MEM_OBJ_POOL_CREATE(MEM_OBJ_POOL_REC* pool) {
  if (!pool) return 0;
  pool->freeList = nullptr;
  pool->inUseList = nullptr;
  pool->changeCounter = 0;
  pool->inUseCount = 0;
  pool->freeCount = 0;
  pool->freeLimit = kDefaultFreeLimit;
  // Made last: a nonzero section is what Usable tests, so the pool counts as usable only once its
  // fields are set, and stays unusable if this fails.
  pool->critSect = ZK_ASYNC_CRITSECT_CREATE();
  return pool->critSect;
}

void MEM_OBJ_POOL_DISPOSE(MEM_OBJ_POOL_REC* pool) {
  if (!Usable(pool)) return;
  std::vector<MEM_OBJ*> dead;
  {
    // The global section first: releases read an object's pool under it.
    GlobalSection global;
    ZK_ASYNC_CRITSECT_ENTER(pool->critSect);
    for (MEM_OBJ* obj = pool->inUseList; obj;) {
      // The successor is read before the links are cleared. These objects stay in the registry,
      // and with a null pool their last release frees them.
      MEM_OBJ* next = obj->next;
      obj->next = obj->previous = nullptr;
      obj->pool = nullptr;
      obj = next;
    }
    for (MEM_OBJ* obj = pool->freeList; obj; obj = obj->next) {
      Live().erase(obj);
      // Only collected here and freed below, once both sections are left.
      dead.push_back(obj);
    }
    pool->inUseList = pool->freeList = nullptr;
    pool->inUseCount = pool->freeCount = 0;
    ++pool->changeCounter;
    ZK_ASYNC_CRITSECT_LEAVE(pool->critSect);
  }
  for (MEM_OBJ* obj : dead) FreeObject(obj);
  ZK_ASYNC_CRITSECT_DISPOSE(&pool->critSect);
}

u8 MEM_OBJ_POOL(MEM_OBJ* obj, MEM_OBJ_POOL_REC* pool) {
  if (!Usable(pool) || !Tagged(obj)) return 0;
  GlobalSection global;
  if (MEM_OBJ_POOL_REC* former = obj->pool) {
    ZK_ASYNC_CRITSECT_ENTER(former->critSect);
    DetachLocked(obj, former);
    // The former pool's section is left before the new one is entered, so two pool sections are
    // never held together. This also allows moving an object to the pool it is already in, which
    // puts it at the end of the list.
    ZK_ASYNC_CRITSECT_LEAVE(former->critSect);
  }
  ZK_ASYNC_CRITSECT_ENTER(pool->critSect);
  obj->pool = pool;
  obj->next = obj->previous = nullptr;
  if (obj->retainCount > 0) {
    MEM_LLD_LINK_END(obj, &pool->inUseList);
    ++pool->inUseCount;
  } else {
    MEM_LLD_LINK_END(obj, &pool->freeList);
    // The free limit is not checked here; only Release applies it.
    ++pool->freeCount;
  }
  ++pool->changeCounter;
  ZK_ASYNC_CRITSECT_LEAVE(pool->critSect);
  return 1;
}

void MEM_OBJ_UNPOOL(MEM_OBJ* obj) {
  if (!Tagged(obj)) return;
  GlobalSection global;
  MEM_OBJ_POOL_REC* pool = obj->pool;
  if (!pool) return;
  ZK_ASYNC_CRITSECT_ENTER(pool->critSect);
  DetachLocked(obj, pool);
  obj->pool = nullptr;
  ZK_ASYNC_CRITSECT_LEAVE(pool->critSect);
}

void* MEM_OBJ_POOL_WALK_FIRST(MEM_OBJ_POOL_REC* pool, MEM_OBJ_POOL_CURSOR* cursor, MEM_OBJ** obj, u8* more) {
  MEM_OBJ* first = nullptr;
  if (Usable(pool) && cursor) {
    ZK_ASYNC_CRITSECT_ENTER(pool->critSect);
    first = pool->inUseList;
    // The cursor remembers the counter instead of holding the section between steps. The walk does
    // not retain the objects it returns.
    cursor->changeCounter = pool->changeCounter;
    cursor->current = first;
    if (more) *more = first && first->next;
    ZK_ASYNC_CRITSECT_LEAVE(pool->critSect);
  } else if (more) {
    *more = 0;
  }
  if (obj) *obj = first;
  return first ? Base(first) : nullptr;
}

void* MEM_OBJ_POOL_WALK_NEXT(MEM_OBJ_POOL_REC* pool, MEM_OBJ_POOL_CURSOR* cursor, MEM_OBJ** obj, u8 releasePrevious) {
  if (!Usable(pool) || !cursor) {
    if (obj) *obj = nullptr;
    return nullptr;
  }
  // Read now, because *obj is overwritten with the next object before the release.
  MEM_OBJ* previous = (releasePrevious && obj) ? *obj : nullptr;
  MEM_OBJ* next = nullptr;
  ZK_ASYNC_CRITSECT_ENTER(pool->critSect);
  bool current = cursor->changeCounter == pool->changeCounter;
  if (current) {
    // The successor is fetched before the release, which may unlink the object being left.
    next = cursor->current ? cursor->current->next : nullptr;
    cursor->current = next;
  }
  u32 seen = pool->changeCounter;
  ZK_ASYNC_CRITSECT_LEAVE(pool->critSect);
  if (obj) *obj = next;
  // The release takes the global section and then the pool's, so it runs
  // outside the pool's section. Afterwards the cursor accepts the change its
  // own release made, and only that one.
  if (previous) {
    u8 left = Release(previous);
    if (current) {
      ZK_ASYNC_CRITSECT_ENTER(pool->critSect);
      // If seen is 7 and the release emptied the count, left is 1 and a counter of 8 lets the walk
      // go on. A counter of 9 means something else changed too, so the cursor stays at 7 and the
      // next step ends the walk.
      if (pool->changeCounter == seen + left) cursor->changeCounter = pool->changeCounter;
      ZK_ASYNC_CRITSECT_LEAVE(pool->critSect);
    }
  }
  return next ? Base(next) : nullptr;
}
