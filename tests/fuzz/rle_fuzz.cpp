// Run-length decoder on arbitrary blocks, into its own buffer and into a
// caller's; and encode-then-decode of the input as plain data.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/coders/coders.h"
#include "core/mem/mem.h"

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const u32 n = u32(size);

  void* out = nullptr;
  u32 outSize = 0;
  if (MEM_RLE_DECODE(data, n, &out, &outSize) == 1 && outSize > 85 * n) std::abort();
  MEM_DISPOSE_PTR(&out);

  std::vector<u8> mine(512);
  void* p = mine.data();
  if (MEM_RLE_DECODE(data, n, &p, &outSize, u32(mine.size())) == 1 && (p != mine.data() || outSize > mine.size()))
    std::abort();

  void* block = nullptr;
  u32 blockSize = 0;
  if (MEM_RLE_ENCODE(data, n, &block, &blockSize) == 1) {
    void* back = nullptr;
    u32 backSize = 0;
    if (MEM_RLE_DECODE(block, blockSize, &back, &backSize) != 1 || backSize != n || std::memcmp(back, data, n) != 0)
      std::abort();
    MEM_DISPOSE_PTR(&back);
  }
  MEM_DISPOSE_PTR(&block);
  return 0;
}
