// Three allocators on top of the pointer blocks:
// - memory objects (MEM_OBJ): reference-counted blocks with a header, kept in
//   object pools that recycle released objects. They are the buffers that
//   cross threads (messages, file jobs, media frames, packets).
// - growable buffers (MEM_BUF): a byte buffer that grows in steps.
// - block pools (MEM_POOL): fixed-size blocks on a free list.
//
// Threads: memory objects are retained and released from any thread. One
// global section, gZK_MEM_EXT_OBJ_CRIT, guards every retain count, refcon and
// pool membership; lock order is the global section first, then a pool's.
// The actual size and the data are not guarded: the owner that holds a
// retained object writes them before handing the object on. MEM_BUF takes no
// lock; a MEM_POOL is thread-safe only when made with a mutex.
#pragma once

#include "core/base/base.h"
#include "core/mem/mem.h"
#include "core/async/async.h"
#include "core/timers/timers.h"

// ---- Memory objects ---------------------------------------------------------------

// Creation flags of MEM_OBJ_NEW. Bits 1, 2 and 4 go to the block allocator
// (1 valid, 4 zero-filled; 0 means 5).
enum : u32 {
  MEM_OBJ_FLAG_WIRED = 16,       // locked in memory from the first retain until freed
  MEM_OBJ_FLAG_UNRETAINED = 32,  // return the object with a retain count of 0
  MEM_OBJ_FLAG_POOL_ONLY = 64,   // take it from the pool's free list only, never allocate
};

struct MEM_OBJ_POOL_REC;

// The header; the data follows it directly (MEM_OBJ_GET_BASE).
struct MEM_OBJ {
  MEM_OBJ* next;  // links of the pool list the object is in
  MEM_OBJ* previous;
  MEM_OBJ_POOL_REC* pool;  // or null
  u32 dataSize;        // bytes allocated for the data
  u32 actualSize;      // bytes in use, kept by the owner
  u32 refcon;
  u8 tag[4];  // 'h' 'c' 'o' 'j'
  u32 flags;  // the creation flags
  u32 retainCount;
};
static_assert(sizeof(MEM_OBJ) % 16 == 0, "the data stays 16-byte aligned");

// An object pool, embedded by its owner and passed by address.
struct MEM_OBJ_POOL_REC {
  MEM_OBJ* freeList;  // retain count 0, most recently released first
  MEM_OBJ* inUseList;
  ZK_CRITSECT critSect;  // 0: the pool is not usable
  u32 changeCounter;      // raised whenever an object enters or leaves the in-use list or the pool
  u32 inUseCount;
  u32 freeCount;
  u32 freeLimit;  // released objects beyond it are freed instead of kept
};

// A walk over a pool's in-use objects.
struct MEM_OBJ_POOL_CURSOR {
  u32 changeCounter;
  MEM_OBJ* current;
};

// Guards every retain count, refcon and pool membership; made on first use.
extern ZK_CRITSECT gZK_MEM_EXT_OBJ_CRIT;

// A new object of size data bytes, taken first-fit from the pool's free list
// (a reused object keeps its data size and data) or allocated; retained once
// unless flag 32. Null on failure, with flag 64 and nothing free that fits,
// or for a pool that is not usable.
MEM_OBJ* MEM_OBJ_NEW(MEM_OBJ_POOL_REC* pool, u32 size, u32 flags);
// Raises the count; from 0 a pooled object joins its pool's in-use list and a
// wired one is locked. Nothing for a non-object.
void MEM_OBJ_RETAIN(MEM_OBJ* obj);
// Takes the object from *var, clears *var, and lowers the count; at 0 the
// object returns to its pool's free list (or is freed: unpooled, or the pool
// keeps its free limit already). A count of 0 stays 0.
void MEM_OBJ_RELEASE(MEM_OBJ** var);
// The count (under the global section); 0 for a non-object.
u32 MEM_OBJ_RETAIN_COUNT(const MEM_OBJ* obj);
// 1 when the address is a live memory object made by MEM_OBJ_NEW. Reads no
// memory at any other address.
u8 MEM_OBJ_CHECK(const void* address);
// The data address; null for a non-object.
void* MEM_OBJ_GET_BASE(MEM_OBJ* obj);
// The object a data address belongs to; null for null or for an address that
// is not the data of a live object (no memory before it is read then).
MEM_OBJ* MEM_OBJ_GET_OBJ(const void* data);
// Data size; 0 for a non-object.
u32 MEM_OBJ_GET_SIZE(const MEM_OBJ* obj);
// The actual size, read or set without a lock; reading a non-object gives 0.
u32 MEM_OBJ_GET_ACTUAL_SIZE(const MEM_OBJ* obj);
void MEM_OBJ_SET_ACTUAL_SIZE(MEM_OBJ* obj, u32 size);
// The refcon under the global section; 0 for a non-object.
u32 MEM_OBJ_REFCON_GET(const MEM_OBJ* obj);
void MEM_OBJ_REFCON_SET(MEM_OBJ* obj, u32 value);
// Copies count bytes into the data at offset; 0 for a null source, count 0,
// a non-object, or a range past the data size; else 1. The actual size stays.
u8 MEM_OBJ_SET_DATA(MEM_OBJ* obj, const void* source, u32 count, u32 offset);

// Initialises the pool: its section, empty lists, counters 0, free limit
// 1000. Returns the section (0 = failed).
ZK_CRITSECT MEM_OBJ_POOL_CREATE(MEM_OBJ_POOL_REC* pool);
// In-use objects lose their pool (each is freed at its last release); free
// objects are freed; the section is deleted. Nothing for a pool without one.
void MEM_OBJ_POOL_DISPOSE(MEM_OBJ_POOL_REC* pool);
// Attaches the object to the pool (detached from a former pool first): a
// retained object joins the end of the in-use list, an unretained one the end
// of the free list. 1, or 0 for a null or unusable pool or a non-object.
u8 MEM_OBJ_POOL(MEM_OBJ* obj, MEM_OBJ_POOL_REC* pool);
// Detaches the object from its pool.
void MEM_OBJ_UNPOOL(MEM_OBJ* obj);
// Starts a walk over the in-use objects: the first one's data address (its
// object in *obj, *more = 1 when it has a successor), or null.
void* MEM_OBJ_POOL_WALK_FIRST(MEM_OBJ_POOL_REC* pool, MEM_OBJ_POOL_CURSOR* cursor, MEM_OBJ** obj, u8* more);
// Steps the walk: the next data address, or null at the end or when anything
// entered or left the pool since the last step (the walk then ends). With
// releasePrevious set, the object in *obj (the one being left) is released
// after the step; that release does not end the walk.
void* MEM_OBJ_POOL_WALK_NEXT(MEM_OBJ_POOL_REC* pool, MEM_OBJ_POOL_CURSOR* cursor, MEM_OBJ** obj, u8 releasePrevious);

// ---- Growable buffers ---------------------------------------------------------------

struct MEM_BUF {
  u8* data;  // pointer block or null
  u32 allocatedSize;
  u32 dataSize;
  u32 initialSize;  // the buffer never shrinks below it
  u32 growthStep;   // never 0
};

// A buffer with no data; with initialSize > 0 a block of that size at once.
// Null when an allocation fails. A step of 0 counts as 1.
MEM_BUF* MEM_BUF_NEW(u32 initialSize, u32 growthStep);
// A copy holding exactly the data (no block when empty); null on failure.
MEM_BUF* MEM_BUF_COPY(const MEM_BUF* buf);
// Frees the data and the record, clears *var; nothing for null.
void MEM_BUF_DISPOSE(MEM_BUF** var);
// The data block; null for a null buffer.
u8* MEM_BUF_GET_DATA(const MEM_BUF* buf);
// The data size (0 for a null buffer).
u32 MEM_BUF_GET_DATASIZE(const MEM_BUF* buf);
// Hands the data block to the caller and leaves the buffer empty (initial
// size and step kept); null for a null buffer.
u8* MEM_BUF_STEAL_DATA(MEM_BUF* buf);
// Sets the data size, growing the block in steps (new bytes zero-filled) or
// shrinking it when more than a step is spare, never below the initial size.
// 1, or 0 for a null buffer or when the block cannot be resized.
u8 MEM_BUF_SET_DATASIZE(MEM_BUF* buf, u32 size);
// Appends count bytes (a null source reserves them unwritten); 1, or 0 when
// the block cannot grow (the buffer is then unchanged).
u8 MEM_BUF_ADD_MEM(MEM_BUF* buf, const void* source, u32 count);
// Appends the characters of a length-prefixed string.
u8 MEM_BUF_ADD_PSTR(MEM_BUF* buf, const u8* text);
// Removes count bytes at offset; a range that reaches the end cuts the data
// at the offset. 1, or 0 for a null buffer or an offset past the data.
u8 MEM_BUF_DELETE(MEM_BUF* buf, u32 offset, u32 count);

// ---- Block pools ----------------------------------------------------------------------

struct MEM_POOL {
  u32 blockSize;      // at least the two list links of a free block
  u32 keepFree;       // number of free blocks to keep
  u32 freeCount;
  MEM_LLD* freeList;  // linked through the free blocks themselves
  u32 hookId;         // the idle hook that trims the free list
  ZK_MUTEX mutex;     // 0: not thread-safe
  ZK_TIMER* timer;    // 10 s after the last fresh allocation
  ZK_COOKIE cookie;   // the pool as the idle hook's refcon
};

// A new pool (null when it cannot be made), with a mutex when wanted, and
// its idle hook "Mem Pool Idle" (foreground and background, every 1000th
// pass). Blocks are at least 16 bytes, room for the two links of a free block.
MEM_POOL* MEM_POOL_NEW(u32 blockSize, u32 keepFree, u8 mutexWanted);
// The first free block (zero-filled when wanted) or a new one, after which the
// timer is set 10 seconds ahead; null when the allocation fails.
void* MEM_POOL_GET(MEM_POOL* pool, u8 zero);
// Puts the block at the end of the free list.
void MEM_POOL_FREE(MEM_POOL* pool, void* block);
// Frees every free block, unregisters the idle hook, waits for and deletes the
// mutex, frees the timer and the record, and clears *var. Blocks still handed
// out stay with their owners.
void MEM_POOL_DISPOSE(MEM_POOL** var);
// The idle hook (refcon: the pool's cookie). Main thread. When more blocks
// are free than the pool keeps and 10 seconds have passed since the last
// fresh allocation, frees the first free block: one per call, so a surplus
// drains slowly after demand has stopped.
void _MEM_POOL_IDLE(u32 refcon);
