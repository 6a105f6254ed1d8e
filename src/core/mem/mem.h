// Memory blocks, intrusive linked lists and row arrays: the lowest layer of
// the framework. Every module allocates its records here.
//
// Ownership rule: operations that free or resize a block take the address of
// the owner's variable and clear or replace it; operations that only read take
// the pointer itself. Nothing here takes a lock; a block, list or array shared
// between threads is guarded by its owner. The allocator may be called from
// any thread.
#pragma once

#include "core/base/base.h"

// Allocation flags. 0 stands for MEM_FLAG_VALID | MEM_FLAG_CLEAR, and
// MEM_FLAG_WIRED alone for MEM_FLAG_VALID | MEM_FLAG_WIRED. Other bits are
// ignored here (the object pools keep their own bits in the same word).
enum : u32 {
  MEM_FLAG_VALID = 1,   // without it an allocation fails
  MEM_FLAG_CLEAR = 4,   // zero-filled
  MEM_FLAG_WIRED = 16,  // locked into physical memory after allocation
  MEM_FLAGS_DEFAULT = MEM_FLAG_VALID | MEM_FLAG_CLEAR,
};

// The flags an allocation actually uses (0 -> 5, 16 -> 17).
u32 _MEM_DEFAULT_FLAGS(u32 flags);

// ---- Byte ranges ------------------------------------------------------------

// 1 when the length bytes at a and b are equal (1 for length 0); 0 when a or
// b is null, tested first.
u8 MEM_EQUAL(const void* a, const void* b, u32 length);
// 0 for length 0 or equal ranges; otherwise a's byte minus b's byte at the
// first difference, each taken as signed 8-bit (-255..255). No null test.
i32 MEM_COMPARE(const void* a, const void* b, u32 length);
// Sets length bytes to 0; nothing for a null p.
void MEM_ZEROFILL(void* p, u32 length);
// Sets length bytes to value; nothing for a null p or length 0.
void MEM_BUFFERFILL(void* p, u8 value, u32 length);

// ---- Pointer blocks -----------------------------------------------------------
// A block keeps its requested size in a header of its own, so the size can be
// asked back and a block can be shortened in place.

// A new block, or null for size 0, for flags without the valid bit, when the
// allocation fails, or when wiring (flag 16) fails (the block is then freed).
void* MEM_NEW_PTR(u32 size, u32 flags);
// Size of the block in bytes; 0 for null or an address that is not a block.
u32 MEM_GET_SIZE_PTR(const void* block);
// lock != 0: locks the block's bytes into physical memory; 0: unlocks them.
// 1 on success; 0 for a null block or on failure (reported as a message).
u8 MEM_HARDWIRE_PTR(void* block, u8 lock);
// A new block of size bytes with the flags holding a copy of the source; null
// when the source is null or the allocation fails.
void* MEM_COPY_MEM(const void* source, u32 size, u32 flags);
// A new block of the block's size with the flags holding a copy of it.
void* MEM_COPY_PTR(const void* block, u32 flags);

// Forms over the address of a pointer variable of any type; the templates
// below give them their typed names.
i16 _MEM_DISPOSE_PTR(void* var);
u8 _MEM_SET_PTR_SIZE(void* var, u32 size, u32 flags);

// Frees the block held in *var and sets *var to null; nothing for a null
// *var. 0 when no error was reported, else the error code (the variable is
// cleared in every case; an address that is not a live block is reported and
// not freed).
template <class T>
inline i16 MEM_DISPOSE_PTR(T** var) { return _MEM_DISPOSE_PTR(static_cast<void*>(var)); }

// Resizes the block held in *var. Size 0 frees it; a null *var gets a new
// block with the flags; a smaller size shortens it in place; a larger size
// moves the content into a new block (neither wired nor cleared, except that
// the new tail is zero-filled when the flags have bit 4). 1 on success; 0 on
// failure, the old block then stays.
template <class T>
inline u8 MEM_SET_PTR_SIZE(T** var, u32 size, u32 flags) {
  return _MEM_SET_PTR_SIZE(static_cast<void*>(var), size, flags);
}
// MEM_SET_PTR_SIZE with flags 5 (a grown tail is zero-filled).
template <class T>
inline u8 MEM_SET_SIZE_PTR(T** var, u32 size) {
  return _MEM_SET_PTR_SIZE(static_cast<void*>(var), size, MEM_FLAGS_DEFAULT);
}

// ---- Intrusive doubly linked lists ---------------------------------------------
// A node is any record whose first two fields are pointers: next, then
// previous. A list is a head variable pointing at the first node; the first
// node's previous link points at the last node, the last node's next link is
// null. A node whose previous link is null is not linked.

struct MEM_LLD {
  MEM_LLD* next;
  MEM_LLD* previous;
};

void _MEM_LLD_LINK_BEFORE(void* node, void* head);
void _MEM_LLD_LINK_END(void* node, void* head);
void _MEM_LLD_LINK_INSERT(void* node, void* head, void* successor);
void _MEM_LLD_UNLINK(void* node, void* head);
void* _MEM_LLD_CREATE_END(void* head, u32 size, u32 flags);
void* _MEM_LLD_CREATE_BEFORE(void* head, u32 size, u32 flags);
void _MEM_LLD_DELETE(void* node, void* head);
void _MEM_LLD_DISPOSE(void* head);
void* _MEM_LLD_GET_Nth(const void* node, u32 n);

// Links the node at the front of the list; nothing for a null node.
template <class N, class H>
inline void MEM_LLD_LINK_BEFORE(N* node, H** head) { _MEM_LLD_LINK_BEFORE(node, head); }
// Links the node at the end (one step: through the first node's previous link).
template <class N, class H>
inline void MEM_LLD_LINK_END(N* node, H** head) { _MEM_LLD_LINK_END(node, head); }
// Links the node in front of successor; at the front when successor is null
// or the first node. Nothing for a null node.
template <class N, class H, class S>
inline void MEM_LLD_LINK_INSERT(N* node, H** head, S* successor) { _MEM_LLD_LINK_INSERT(node, head, successor); }
// Removes the node and clears its links; nothing when the node or the head is
// null or the node is not linked.
template <class N, class H>
inline void MEM_LLD_UNLINK(N* node, H** head) { _MEM_LLD_UNLINK(node, head); }
// Allocates a node of size bytes (MEM_NEW_PTR) and links it at the end /
// front; the node or null.
template <class H>
inline H* MEM_LLD_CREATE_END(H** head, u32 size, u32 flags) {
  return static_cast<H*>(_MEM_LLD_CREATE_END(head, size, flags));
}
template <class H>
inline H* MEM_LLD_CREATE_BEFORE(H** head, u32 size, u32 flags) {
  return static_cast<H*>(_MEM_LLD_CREATE_BEFORE(head, size, flags));
}
// Unlinks and frees the node (a caller's variable that still holds it is not
// cleared).
template <class N, class H>
inline void MEM_LLD_DELETE(N* node, H** head) { _MEM_LLD_DELETE(node, head); }
// Deletes the first node until the list is empty; the head ends null.
template <class H>
inline void MEM_LLD_DISPOSE(H** head) { _MEM_LLD_DISPOSE(head); }
// Number of nodes from first along the next links; 0 for null.
u32 MEM_LLD_COUNT(const void* first);
// The node n steps further along the next links (n = 0: the node itself);
// null for a null node or when the list ends first.
template <class N>
inline N* MEM_LLD_GET_Nth(N* node, u32 n) { return static_cast<N*>(_MEM_LLD_GET_Nth(node, n)); }

// ---- Row arrays -------------------------------------------------------------------
// One pointer block holding rows of one fixed size back to back; the row count
// is the block size divided by the row size; an empty array is a null block.
// The row size is never 0.

u8 _MEM_DB_ADD_AT_END(void* var, u32 rowSize, u32 flags);
u8 _MEM_DB_ADD_INSERT(void* var, u32 index, u32 rowSize, u32 flags);
u8 _MEM_DB_DELETE_BY_INDEX(void* var, u32 rowSize, u32 index);
void* _MEM_LL2ARRAY(const void* head, u32 rowSize, u32 flags);
void* _MEM_ARRAY2LL(const void* var, u32 rowSize, u32 flags);

// Appends one row (only the new row is zero-filled when the flags ask for
// it); 1, or 0 on failure with the old block kept.
template <class T>
inline u8 MEM_DB_ADD_AT_END(T** array, u32 rowSize, u32 flags) { return _MEM_DB_ADD_AT_END(array, rowSize, flags); }
// Inserts one row at index (an index beyond the count appends); 1 or 0.
template <class T>
inline u8 MEM_DB_ADD_INSERT(T** array, u32 index, u32 rowSize, u32 flags) {
  return _MEM_DB_ADD_INSERT(array, index, rowSize, flags);
}
// Block size divided by row size; 0 for null.
u32 MEM_DB_OBJCOUNT(const void* array, u32 rowSize);
// Removes the row at index; 1 when the array shrank (a one-row array is freed
// and the variable cleared), 0 for a null array or an index past the end.
template <class T>
inline u8 MEM_DB_DELETE_BY_INDEX(T** array, u32 rowSize, u32 index) {
  return _MEM_DB_DELETE_BY_INDEX(array, rowSize, index);
}
// A new array with one row per node in list order, each row a copy of the
// node's first rowSize bytes (links included); null for an empty list or when
// the allocation fails. The list is unchanged.
template <class H>
inline void* MEM_LL2ARRAY(H** head, u32 rowSize, u32 flags) { return _MEM_LL2ARRAY(head, rowSize, flags); }
// A new list (its first node) with one node of rowSize bytes per row, each
// holding the row's bytes after the two link fields and fresh links; null for
// an empty array, a row too small for the links, or when a node cannot be
// allocated (nothing is left allocated then). The array is unchanged.
template <class T>
inline void* MEM_ARRAY2LL(T** array, u32 rowSize, u32 flags) { return _MEM_ARRAY2LL(array, rowSize, flags); }

// ---- Module internals shared with the tests ------------------------------------

// The message module text for a failed mlock/munlock with this errno.
const char* _MEM_WIRE_ERROR_TEXT(int err);
