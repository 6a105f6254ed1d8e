// Compression and scrambling of packet payloads through the framework's
// block coders, and the framework time the packet layer stamps and waits by.
#include "comms/cls/pad_internal.h"
#include "core/async/async.h"
#include "core/coders/coders.h"
#include "core/mem/mem.h"

namespace cls {

u8 Compress(u32 mode, const u8* data, u32 size, std::vector<u8>* out, u32* flag) {
  *flag = 0;
  void* block = nullptr;
  u32 n = 0;
  i32 r;
  if (mode == 1)
    r = MEM_RLE_ENCODE(data, size, &block, &n);
  else if (mode == 2)
    r = MEM_HUF_ENCODE(data, size, &block, &n);
  else
    return 0;
  if (r != 1 || !block) {
    MEM_DISPOSE_PTR(&block);
    return 0;
  }
  // The coders refuse results that are not smaller; keep that promise here.
  if (n >= size) {
    MEM_DISPOSE_PTR(&block);
    return 0;
  }
  out->assign(static_cast<u8*>(block), static_cast<u8*>(block) + n);
  MEM_DISPOSE_PTR(&block);
  *flag = mode == 1 ? CLS_PF_RLE : CLS_PF_HUFFMAN;
  return 1;
}

i32 Expand(u32 flags, const u8* data, u32 size, std::vector<u8>* out) {
  void* block = nullptr;
  u32 n = 0;
  i32 r;
  if (flags & CLS_PF_RLE)
    r = MEM_RLE_DECODE(data, size, &block, &n);
  else if (flags & CLS_PF_HUFFMAN)
    r = MEM_HUF_DECODE(data, size, &block, &n);
  else
    return 2;
  if (r == 1 && block) out->assign(static_cast<u8*>(block), static_cast<u8*>(block) + n);
  MEM_DISPOSE_PTR(&block);
  return r;
}

void Scramble(u8* data, u32 size) { MEM_ENCRYPT(data, i32(size)); }
void Unscramble(u8* data, u32 size) { MEM_DECRYPT(data, i32(size)); }

ZKT Now() {
  ZKT t{};
  ZK_ASYNC_CLOCK_TIME(&t);
  return t;
}

ZKT NowPlus(u32 seconds) {
  ZKT t = Now();
  ZKT_ADD_SECONDS(&t, seconds);
  return t;
}

}  // namespace cls
