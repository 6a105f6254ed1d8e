// Byte ranges and pointer blocks.
//
// Each block is one malloc allocation: a 16-byte header (the requested size,
// a marker and the wiring state), then the caller's bytes, so the data stays
// 16-byte aligned. The size in the header is what MEM_GET_SIZE_PTR answers;
// shortening a block only lowers it.
#include "core/mem/mem.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/msg/msg.h"

namespace {

constexpr u32 kBlockMarker = 0x6D707472;  // 'mptr'
// Reported when an address handed to MEM_DISPOSE_PTR is not a live block
// (the Memory Manager's "operation on a free block").
constexpr i16 kBadBlockErr = -111;
constexpr u32 kStateWired = 1;

struct BlockHeader {
  u32 size;
  u32 marker;
  u32 state;
  u32 reserved;
};
static_assert(sizeof(BlockHeader) == 16);

BlockHeader* HeaderOf(const void* block) {
  return reinterpret_cast<BlockHeader*>(const_cast<u8*>(static_cast<const u8*>(block)) - sizeof(BlockHeader));
}

BlockHeader* LiveHeader(const void* block) {
  if (!block) return nullptr;
  BlockHeader* h = HeaderOf(block);
  return h->marker == kBlockMarker ? h : nullptr;
}

void* LoadPtr(const void* var) {
  void* p;
  std::memcpy(&p, var, sizeof p);
  return p;
}

void StorePtr(void* var, void* p) { std::memcpy(var, &p, sizeof p); }

}  // namespace

u32 _MEM_DEFAULT_FLAGS(u32 flags) {
  if (flags == 0) return MEM_FLAGS_DEFAULT;
  if (flags == MEM_FLAG_WIRED) return MEM_FLAG_VALID | MEM_FLAG_WIRED;
  return flags;
}

u8 MEM_EQUAL(const void* a, const void* b, u32 length) {
  if (!a || !b) return 0;
  return length == 0 || std::memcmp(a, b, length) == 0;
}

i32 MEM_COMPARE(const void* a, const void* b, u32 length) {
  const i8* x = static_cast<const i8*>(a);
  const i8* y = static_cast<const i8*>(b);
  for (u32 i = 0; i < length; ++i) {
    if (x[i] != y[i]) return i32(x[i]) - i32(y[i]);
  }
  return 0;
}

void MEM_ZEROFILL(void* p, u32 length) {
  if (p && length) std::memset(p, 0, length);
}

void MEM_BUFFERFILL(void* p, u8 value, u32 length) {
  if (p && length) std::memset(p, value, length);
}

void* MEM_NEW_PTR(u32 size, u32 flags) {
  flags = _MEM_DEFAULT_FLAGS(flags);
  if (size == 0 || !(flags & MEM_FLAG_VALID)) return nullptr;
  std::size_t total = sizeof(BlockHeader) + std::size_t(size);
  void* raw = (flags & MEM_FLAG_CLEAR) ? std::calloc(1, total) : std::malloc(total);
  if (!raw) return nullptr;
  BlockHeader* h = static_cast<BlockHeader*>(raw);
  h->size = size;
  h->marker = kBlockMarker;
  h->state = 0;
  h->reserved = 0;
  void* block = h + 1;
  if ((flags & MEM_FLAG_WIRED) && !MEM_HARDWIRE_PTR(block, 1)) {
    h->marker = 0;
    std::free(raw);
    return nullptr;
  }
  return block;
}

i16 _MEM_DISPOSE_PTR(void* var) {
  if (!var) return 0;
  void* block = LoadPtr(var);
  if (!block) return 0;
  StorePtr(var, nullptr);
  BlockHeader* h = LiveHeader(block);
  if (!h) {
    ZK_CORE_ERROR(PStr("MEM_DEBUG: BAD ADRESS DISPOSED!"), kBadBlockErr, PStr("MEM_DISPOSE_PTR"));
    return kBadBlockErr;
  }
  h->marker = 0;
  std::free(h);
  return 0;
}

u32 MEM_GET_SIZE_PTR(const void* block) {
  BlockHeader* h = LiveHeader(block);
  return h ? h->size : 0;
}

const char* _MEM_WIRE_ERROR_TEXT(int err) {
  // Keyed by the symbolic names: the numbers differ between platforms.
  switch (err) {
    case EINVAL:
      return "mlock error \"The address given is not page aligned or the length is negative. \"";
    case EAGAIN:
      return "mlock error \"Locking the indicated range would exceed either the system or per-process limit for "
             "locked memory. \"";
    case ENOMEM:
      return "mlock error \"Some portion of the indicated address range is not allocated/locked. \"";
    default:
      return "mlock error";
  }
}

u8 MEM_HARDWIRE_PTR(void* block, u8 lock) {
  BlockHeader* h = LiveHeader(block);
  if (!h) return 0;
  // The system calls themselves: sanitizer run-times replace mlock and munlock
  // by calls that lock nothing.
  long rc = syscall(lock ? SYS_mlock : SYS_munlock, block, std::size_t(h->size));
  if (rc != 0) {
    int err = errno;
    ZK_CORE_MESSAGE(PStr(_MEM_WIRE_ERROR_TEXT(err)), err, nullptr, PStr("ZK_MEM"), 1, 2);
    return 0;
  }
  if (lock) {
    h->state |= kStateWired;
  } else {
    h->state &= ~kStateWired;
  }
  return 1;
}

u8 _MEM_SET_PTR_SIZE(void* var, u32 size, u32 flags) {
  if (!var) return 0;
  flags = _MEM_DEFAULT_FLAGS(flags);
  void* block = LoadPtr(var);
  if (size == 0) {
    _MEM_DISPOSE_PTR(var);
    return 1;
  }
  if (!block) {
    void* fresh = MEM_NEW_PTR(size, flags);
    if (!fresh) return 0;
    StorePtr(var, fresh);
    return 1;
  }
  BlockHeader* h = LiveHeader(block);
  if (!h) return 0;
  u32 old = h->size;
  if (size == old) return 1;
  if (size < old) {
    h->size = size;
    return 1;
  }
  void* fresh = MEM_NEW_PTR(size, MEM_FLAG_VALID);
  if (!fresh) return 0;
  std::memcpy(fresh, block, old);
  if (flags & MEM_FLAG_CLEAR) std::memset(static_cast<u8*>(fresh) + old, 0, size - old);
  _MEM_DISPOSE_PTR(var);
  StorePtr(var, fresh);
  return 1;
}

void* MEM_COPY_MEM(const void* source, u32 size, u32 flags) {
  if (!source) return nullptr;
  void* block = MEM_NEW_PTR(size, flags);
  if (block) std::memcpy(block, source, size);
  return block;
}

void* MEM_COPY_PTR(const void* block, u32 flags) { return MEM_COPY_MEM(block, MEM_GET_SIZE_PTR(block), flags); }
