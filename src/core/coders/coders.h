// Block coders: a run-length coder and a Huffman coder that pack a byte
// block into a new block with a small header (both give up when the result
// would not be smaller), and a keyless XOR chain that scrambles a buffer in
// place. Packed blocks are stored in files and sent to other hosts, so their
// layouts are formats; the decoders take such blocks from outside and check
// every size and count against the block before use.
//
// Results: 1 done, 2 not coded (packing does not pay, or not a block of this
// coder), 3 corrupt block, 0 no memory or bad arguments.
//
// Blocks that the coders make for the caller are pointer blocks
// (MEM_NEW_PTR); the caller releases them with MEM_DISPOSE_PTR.
#pragma once

#include "core/base/base.h"

// Run-length block: the header, then the codes. Code 1: a count (2..255) and
// the byte to repeat; code 2: a count (1..255) and that many bytes.
struct MEM_RLE_BLOCK {
  u8 magic[4];         // 'RLEC'
  u8 unpackedSize[4];  // u32 big-endian
  u8 codeBytes[4];     // u32 big-endian: bytes of codes that follow
};
static_assert(sizeof(MEM_RLE_BLOCK) == 12);
constexpr OSTYPE MEM_RLE_MAGIC = FOURCC("RLEC");
constexpr u8 MEM_RLE_CODE_RUN = 1;
constexpr u8 MEM_RLE_CODE_LITERALS = 2;
constexpr u32 MEM_RLE_MIN_SIZE = 20;

// Huffman block: a bit stream in little-endian 32-bit words, each filled from
// its least significant bit: the tag (32 bits), the unpacked size (32), the
// number of table entries minus 1 (8), per entry its symbol (8, the escape
// last and written as 0), code length L (8) and code (L), then per byte its
// code, or the escape code and the byte's 8 bits. A block's size counts 4 per
// complete word and 1 for a partly used last word.
constexpr u32 MEM_HUF_TAG = 0x68554666;

// Packs size bytes into a new block (*outBlock, exactly header plus codes)
// and gives its size in *outSize (optional). 2 for null data, fewer than 20
// bytes or when packing does not pay. *outBlock and *outSize are 0 unless 1.
i32 MEM_RLE_ENCODE(const void* data, u32 size, void** outBlock, u32* outSize);

// Unpacks a run-length block. With *outBuffer null a buffer of the unpacked
// size is made; a caller's buffer must come with its capacity in bytes
// (outCapacity), and a block that unpacks to more is refused (0). 2 when the
// block lacks the magic; 3 for a corrupt block (an invalid code, code bytes
// beyond the block, an unpacked size above 85 per code byte, or codes that do
// not give exactly the unpacked size), reported as an error; a buffer made
// here is then released and *outBuffer cleared. 0 for a null block or size 0.
i32 MEM_RLE_DECODE(const void* block, u32 blockSize, void** outBuffer, u32* outSize, u32 outCapacity = 0);

// Huffman-codes size bytes into a new block. 2 for null data, size 0, or when
// packing does not pay (which includes streams whose last word would hold 9
// to 31 bits, codes over 32 bits and a block of only zero bytes).
i32 MEM_HUF_ENCODE(const void* data, u32 size, void** outBlock, u32* outSize);

// Decodes a Huffman block into a new block. 2 when the tag does not match; 3
// when the stream is corrupt (a table or code beyond the block, a code length
// over 32, an unpacked size above 8 per block byte, or a stream that does not
// end exactly at the block size). *outBlock and *outSize are 0 unless 1.
i32 MEM_HUF_DECODE(const void* block, u32 blockSize, void** outBlock, u32* outSize);

// The keyless XOR chain: scrambles and restores length bytes in place;
// buffers shorter than 2 bytes are left as they are.
void MEM_ENCRYPT(void* data, i32 length);
void MEM_DECRYPT(void* data, i32 length);
