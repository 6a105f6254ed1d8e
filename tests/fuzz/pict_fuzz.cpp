// PICT data (the picture after its 512-byte file header) through the
// picture decoder. Frames over 256 K pixels are skipped so that a run stays
// within its memory limit (the decoder would make them; that is not a
// fault). A decoded picture is exactly its frame's size.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz_support.h"
#include "platform/movie/image.h"

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  if (size < 10 || size > (1u << 20)) return 0;
  auto be16 = [&](size_t at) { return i32(i16(u16(data[at] << 8 | data[at + 1]))); };
  const i64 w = i64(be16(8)) - be16(4), h = i64(be16(6)) - be16(2);
  if (w > 0 && h > 0 && w * h > (i64(1) << 18)) return 0;
  const std::unique_ptr<u8[]> copy = fuzz::Copy(data, size);
  MOVIE_IMAGE img;
  if (MOVIE_PICT_DECODE(copy.get(), size, &img)) {
    if (img.width != w || img.height != h || img.depth != 32) std::abort();
    if (img.pixels.size() != size_t(w) * size_t(h) * 4) std::abort();
  }
  return 0;
}
