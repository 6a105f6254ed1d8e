// The MPEG pack-header and system-header parsers and the bit reader over
// arbitrary bytes, each given exactly the input's length in a heap copy of
// that length: any read past it is an overflow the sanitizer reports.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "media/mpeg/mpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  std::unique_ptr<u8[]> copy(new u8[size ? size : 1]);
  if (size) std::memcpy(copy.get(), data, size);
  const u32 n = u32(size);
  MPEG_STREAM_INFO info{};
  _MPEG_PARSE_PES_HEADER(&info, copy.get(), n);
  _MPEG_PARSE_SYSTEM_HEADER(&info, copy.get(), n);
  if (info.muxRate % 50 || info.rateBound % 50 || info.scr >> 33) std::abort();
  u32 byte = 0, bit = 0;
  _MPEG_GET_BITS(0, nullptr, 0, &byte, &bit);
  for (u32 i = 0; i < n; ++i) _MPEG_GET_BITS(1 + data[i] % 32, copy.get(), n, &byte, &bit);
  return 0;
}
