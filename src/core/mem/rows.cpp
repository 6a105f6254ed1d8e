// Row arrays: one pointer block of fixed-size rows, grown and shrunk one row
// at a time by allocate-copy-free, and conversions between lists and arrays.
#include <cstring>

#include "core/mem/mem.h"

namespace {

void* Load(const void* at) {
  void* p;
  std::memcpy(&p, at, sizeof p);
  return p;
}

void Store(void* at, void* p) { std::memcpy(at, &p, sizeof p); }

// Replaces the block in var by fresh and frees the old one.
void Replace(void* var, void* fresh) {
  // The dispose reads the old block from var and clears var, so it has to run before the store;
  // the other order would free the fresh block.
  _MEM_DISPOSE_PTR(var);
  Store(var, fresh);
}

}  // namespace

u32 MEM_DB_OBJCOUNT(const void* array, u32 rowSize) {
  if (!array || rowSize == 0) return 0;
  return MEM_GET_SIZE_PTR(array) / rowSize;
}

// An empty array becomes a block of one row.
static u8 FirstRow(void* var, u32 rowSize, u32 flags) {
  void* fresh = MEM_NEW_PTR(rowSize, flags);
  if (!fresh) return 0;
  Store(var, fresh);
  return 1;
}

u8 _MEM_DB_ADD_AT_END(void* var, u32 rowSize, u32 flags) {
  if (!var || rowSize == 0) return 0;
  flags = _MEM_DEFAULT_FLAGS(flags);
  void* block = Load(var);
  if (!block) return FirstRow(var, rowSize, flags);
  u32 old = MEM_GET_SIZE_PTR(block);
  // The new size must fit in 32 bits; a wrapped sum would allocate less than the copy below
  // writes.
  if (old > UINT32_MAX - rowSize) return 0;
  // The old rows are overwritten by the copy, so clearing is left out here and done for the new
  // row alone.
  u8* fresh = static_cast<u8*>(MEM_NEW_PTR(old + rowSize, flags & ~MEM_FLAG_CLEAR));
  if (!fresh) return 0;
  std::memcpy(fresh, block, old);
  if (flags & MEM_FLAG_CLEAR) std::memset(fresh + old, 0, rowSize);
  Replace(var, fresh);
  return 1;
}

u8 _MEM_DB_ADD_INSERT(void* var, u32 index, u32 rowSize, u32 flags) {
  if (!var || rowSize == 0) return 0;
  void* block = Load(var);
  if (!block) return FirstRow(var, rowSize, flags);
  u32 old = MEM_GET_SIZE_PTR(block);
  if (old > UINT32_MAX - rowSize) return 0;
  u32 count = old / rowSize;
  // With three 8-byte rows, index 1 gives at = 8: 8 bytes stay in front and 16 move to offset 16.
  // Index 9 is clamped to 3, so at = 24 and the second copy moves nothing.
  u32 at = (index < count ? index : count) * rowSize;
  u8* fresh = static_cast<u8*>(MEM_NEW_PTR(old + rowSize, flags));
  if (!fresh) return 0;
  std::memcpy(fresh, block, at);
  std::memcpy(fresh + at + rowSize, static_cast<u8*>(block) + at, old - at);
  Replace(var, fresh);
  return 1;
}

u8 _MEM_DB_DELETE_BY_INDEX(void* var, u32 rowSize, u32 index) {
  if (!var || rowSize == 0) return 0;
  u8* block = static_cast<u8*>(Load(var));
  u32 count = MEM_DB_OBJCOUNT(block, rowSize);
  // A null array has a count of 0 and leaves here too.
  if (index >= count) return 0;
  if (count == 1) {
    _MEM_DISPOSE_PTR(var);
    return 1;
  }
  u32 size = MEM_GET_SIZE_PTR(block);
  u32 at = index * rowSize;
  // The ranges can overlap, hence memmove. With four 8-byte rows and index 1, 16 bytes move from
  // offset 16 to 8, and the size drops from 32 to 24 in the same block.
  std::memmove(block + at, block + at + rowSize, size - at - rowSize);
  return _MEM_SET_PTR_SIZE(var, size - rowSize, MEM_FLAGS_DEFAULT);
}

void* _MEM_LL2ARRAY(const void* head, u32 rowSize, u32 flags) {
  if (!head || rowSize == 0) return nullptr;
  void* first = Load(head);
  u32 n = MEM_LLD_COUNT(first);
  if (n == 0 || u64(n) * rowSize > UINT32_MAX) return nullptr;
  u8* array = static_cast<u8*>(MEM_NEW_PTR(n * rowSize, flags));
  if (!array) return nullptr;
  void* node = first;
  // Each node must hold at least rowSize bytes, as that many are read from it.
  for (u32 i = 0; i < n; ++i, node = Load(node)) std::memcpy(array + u64(i) * rowSize, node, rowSize);
  return array;
}

void* _MEM_ARRAY2LL(const void* var, u32 rowSize, u32 flags) {
  if (!var || rowSize < sizeof(MEM_LLD)) return nullptr;
  const u8* array = static_cast<const u8*>(Load(var));
  u32 n = MEM_DB_OBJCOUNT(array, rowSize);
  void* head = nullptr;
  for (u32 i = 0; i < n; ++i) {
    u8* node = static_cast<u8*>(_MEM_LLD_CREATE_END(&head, rowSize, flags));
    if (!node) {
      _MEM_LLD_DISPOSE(&head);
      return nullptr;
    }
    // The copy starts after the links, so the row's old link values don't overwrite those just set
    // by _MEM_LLD_CREATE_END.
    std::memcpy(node + sizeof(MEM_LLD), array + u64(i) * rowSize + sizeof(MEM_LLD), rowSize - sizeof(MEM_LLD));
  }
  return head;
}
