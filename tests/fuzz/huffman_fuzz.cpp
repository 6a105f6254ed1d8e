// Huffman decoder on arbitrary blocks (the tag is put in front of most
// inputs so that the stream parser is reached), and encode-then-decode of the
// input as plain data.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/coders/coders.h"
#include "core/mem/mem.h"

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const u32 n = u32(size);

  std::vector<u8> tagged = {0x66, 0x46, 0x55, 0x68};
  tagged.insert(tagged.end(), data, data + size);
  {
    void* out = nullptr;
    u32 outSize = 0;
    const i32 r = MEM_HUF_DECODE(tagged.data(), u32(tagged.size()), &out, &outSize);
    if (r == 1 && (outSize == 0 || outSize > 8 * tagged.size())) std::abort();
    if (r != 1 && out) std::abort();
    MEM_DISPOSE_PTR(&out);
  }
  void* out = nullptr;
  u32 outSize = 0;
  MEM_HUF_DECODE(data, n, &out, &outSize);
  MEM_DISPOSE_PTR(&out);

  void* block = nullptr;
  u32 blockSize = 0;
  if (MEM_HUF_ENCODE(data, n, &block, &blockSize) == 1) {
    void* back = nullptr;
    u32 backSize = 0;
    if (MEM_HUF_DECODE(block, blockSize, &back, &backSize) != 1 || backSize != n || std::memcmp(back, data, n) != 0)
      std::abort();
    MEM_DISPOSE_PTR(&back);
  }
  MEM_DISPOSE_PTR(&block);
  return 0;
}
