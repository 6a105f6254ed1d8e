/*
 * Packs a memory block into a header and a stream of run and literal codes, and unpacks it again.
 * The encoder writes into a work block larger than the input, then shrinks it and hands it to the
 * caller, or gives up with 2 when packing does not pay. The decoder trusts no count in the block:
 * each is checked against the code bytes left and the output room before bytes move.
 */
#include <cstring>

#include "core/coders/coders.h"
#include "core/mem/mem.h"
#include "core/msg/msg.h"

namespace {

void PutBE32(u8* p, u32 v) {
  p[0] = u8(v >> 24);
  p[1] = u8(v >> 16);
  p[2] = u8(v >> 8);
  p[3] = u8(v);
}

u32 GetBE32(const u8* p) { return (u32(p[0]) << 24) | (u32(p[1]) << 16) | (u32(p[2]) << 8) | u32(p[3]); }

}  // namespace

i32 MEM_RLE_ENCODE(const void* data, u32 size, void** outBlock, u32* outSize) {
  if (outBlock) *outBlock = nullptr;
  if (outSize) *outSize = 0;
  if (!outBlock) return 0;
  if (!data || size < MEM_RLE_MIN_SIZE) return 2;
  const u8* in = static_cast<const u8*>(data);

  // Codes may use up to one and a half times the input; the work block has
  // room for the header and the longest code beyond that.
  u64 work = u64(size) * 3 / 2;
  if (work > 0xFFFFFFFFu) work = 0xFFFFFFFFu;
  if (work + 22 > 0xFFFFFFFFu) return 0;
  u8* block = static_cast<u8*>(MEM_NEW_PTR(u32(work + 22), MEM_FLAG_VALID));
  if (!block) return 0;
  u8* codes = block + sizeof(MEM_RLE_BLOCK);

  u64 n = 0;               // code bytes written
  u64 literal = 0;         // position of the open literal code's count
  bool literalOpen = false;
  for (u32 pos = 0; pos < size;) {
    if (n >= work) {
      MEM_DISPOSE_PTR(&block);
      return 2;
    }
    const u32 left = size - pos;
    // A count is one byte, so longer runs are split: 600 equal bytes become runs of 255, 255 and
    // 90, nine code bytes.
    const u32 most = left < 255 ? left : 255;
    u32 run = 1;
    while (run < most && in[pos + run] == in[pos]) ++run;
    if (run >= 2) {
      codes[n++] = MEM_RLE_CODE_RUN;
      codes[n++] = u8(run);
      codes[n++] = in[pos];
      pos += run;
      // A literal's bytes must directly follow its count, so a run ends it and the next single
      // byte opens a new one.
      literalOpen = false;
      continue;
    }
    if (!literalOpen) {
      codes[n++] = MEM_RLE_CODE_LITERALS;
      literal = n;
      // The count starts at 0 and grows in place with each byte: "AAAB" gives run, 3, A, then
      // literals, 1, B.
      codes[n++] = 0;
      literalOpen = true;
    }
    codes[n++] = in[pos++];
    if (++codes[literal] == 255) literalOpen = false;
  }
  // A result as large as the input still passes; only a larger one is refused.
  if (sizeof(MEM_RLE_BLOCK) + n > size) {
    MEM_DISPOSE_PTR(&block);
    return 2;
  }
  const u32 total = u32(sizeof(MEM_RLE_BLOCK) + n);
  std::memcpy(block, "RLEC", 4);
  PutBE32(block + 4, size);
  PutBE32(block + 8, u32(n));
  MEM_SET_SIZE_PTR(&block, total);  // shortened in place
  *outBlock = block;
  if (outSize) *outSize = total;
  return 1;
}

i32 MEM_RLE_DECODE(const void* block, u32 blockSize, void** outBuffer, u32* outSize, u32 outCapacity) {
  if (outSize) *outSize = 0;
  if (!block || blockSize == 0 || !outBuffer) return 0;
  const u8* in = static_cast<const u8*>(block);
  if (blockSize < 4 || GetBE32(in) != MEM_RLE_MAGIC) return 2;

  const bool ownBuffer = *outBuffer == nullptr;
  u8* out = nullptr;
  // Captures by reference, so it sees the buffer allocated later. A caller's own buffer is kept,
  // with whatever was already decoded.
  auto corrupt = [&]() -> i32 {
    ZK_CORE_ERROR(PStr("MEM_RLE Parsing Error, out of sequence..."), -2995, PStr("MEM_RLE_DECODE"));
    if (ownBuffer) {
      MEM_DISPOSE_PTR(&out);
      *outBuffer = nullptr;
    }
    if (outSize) *outSize = 0;
    return 3;
  };

  // The header must describe codes inside the block, and no code byte gives
  // more than 85 bytes (a run of 255 in three code bytes).
  if (blockSize < sizeof(MEM_RLE_BLOCK)) return corrupt();
  const u32 unpacked = GetBE32(in + 4);
  const u32 codeBytes = GetBE32(in + 8);
  // The size check above keeps the subtraction from wrapping. For example, 1000 unpacked bytes
  // need at least 12 code bytes, since 11 give at most 935.
  if (codeBytes > blockSize - sizeof(MEM_RLE_BLOCK) || unpacked == 0 || u64(unpacked) > u64(codeBytes) * 85)
    return corrupt();

  if (ownBuffer) {
    out = static_cast<u8*>(MEM_NEW_PTR(unpacked, MEM_FLAG_VALID));
    if (!out) return 0;
  } else {
    if (unpacked > outCapacity) return 0;
    out = static_cast<u8*>(*outBuffer);
  }

  const u8* codes = in + sizeof(MEM_RLE_BLOCK);
  u32 at = 0;   // next code byte
  u32 pos = 0;  // bytes out
  while (at < codeBytes) {
    const u8 code = codes[at++];
    if (code != MEM_RLE_CODE_RUN && code != MEM_RLE_CODE_LITERALS) return corrupt();
    if (at >= codeBytes) return corrupt();
    const u32 count = codes[at++];
    // pos never passes unpacked, so this difference cannot wrap.
    if (count > unpacked - pos) return corrupt();
    if (code == MEM_RLE_CODE_RUN) {
      if (at >= codeBytes) return corrupt();
      std::memset(out + pos, codes[at++], count);
    } else {
      if (count > codeBytes - at) return corrupt();
      std::memcpy(out + pos, codes + at, count);
      at += count;
    }
    pos += count;
  }
  // Codes that end early are an error too, so success means exactly the announced size.
  if (pos != unpacked) return corrupt();
  *outBuffer = out;
  if (outSize) *outSize = unpacked;
  return 1;
}
