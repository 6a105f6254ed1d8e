// The movie model's atom parser over arbitrary 'moov' bodies. The first four
// input bytes give the file size the tables are checked against (at most
// 1 MB, so that a fixed sample size cannot ask for more records than a run
// holds); the rest is the body, in a heap copy exactly as long, so a read
// past what the parser checked shows as an overflow. Every sample the parser
// keeps must lie inside the file and belong to a description that exists.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/movie/model.h"

// The parser is compiled here too so that the fuzzer sees its branches.
#include "../../src/platform/movie/atoms.cpp"

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  if (size < 4) return 0;
  const u64 fileSize = (u64(data[0]) << 24 | u64(data[1]) << 16 | u64(data[2]) << 8 | data[3]) % (1u << 20);
  const size_t n = size - 4;
  std::unique_ptr<u8[]> body(new u8[n ? n : 1]);
  std::memcpy(body.get(), data + 4, n);
  MOVIE_MODEL m;
  if (MOVIE_ATOMS_PARSE(body.get(), n, fileSize, &m) != MOVIE_OK) return 0;
  for (const MOVIE_TRACK& t : m.tracks)
    for (const MOVIE_SAMPLE& s : t.media.samples) {
      if (s.offset > fileSize || s.size > fileSize - s.offset) std::abort();
      if (s.descIndex == 0 || s.descIndex > t.media.descs.size()) std::abort();
    }
  return 0;
}
