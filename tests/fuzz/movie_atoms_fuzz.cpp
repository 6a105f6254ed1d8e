// The movie model's atom parser over arbitrary 'moov' bodies. The first four
// input bytes give the file size the tables are checked against (at most
// 1 MB, so that a fixed sample size cannot ask for more records than a run
// holds); the rest is the body, in a heap copy exactly as long, so a read
// past what the parser checked shows as an overflow. The movie lies in a
// folder that also holds "ref.dv" (64 KB), which an alias data reference
// may name.
//
// Every sample the parser keeps belongs to a description that exists and
// lies in the file of that description's data reference: the movie's own
// (self-contained, or no reference), the referenced file as it is now, or,
// for a reference that names no file found, anywhere (its reads check it).
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "platform/movie/model.h"

namespace {

// The size the samples of a description must lie within.
u64 Limit(const MOVIE_MEDIA& media, const MOVIE_SAMPLE_DESC& d, u64 fileSize) {
  const u16 ref = d.dataRefIndex;
  if (media.dataRefs.empty() || ref == 0 || ref > media.dataRefs.size()) return fileSize;
  const MOVIE_DATAREF_ENTRY& e = media.dataRefs[ref - 1];
  if (e.flags & 1) return fileSize;
  struct stat st {};
  if (e.path.empty() || ::stat(e.path.c_str(), &st) != 0) return UINT64_MAX;
  return u64(st.st_size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  static const std::string movie = [] {
    const std::vector<u8> ref(65536, 0x1F);
    fuzz::Write("ref.dv", ref.data(), ref.size());
    return fuzz::Folder() + "/movie.mov";
  }();
  if (size < 4) return 0;
  const u64 fileSize = (u64(data[0]) << 24 | u64(data[1]) << 16 | u64(data[2]) << 8 | data[3]) % (1u << 20);
  const size_t n = size - 4;
  const std::unique_ptr<u8[]> body = fuzz::Copy(data + 4, n);
  MOVIE_MODEL m;
  m.path = movie;
  if (MOVIE_ATOMS_PARSE(body.get(), n, fileSize, &m) != MOVIE_OK) return 0;
  for (const MOVIE_TRACK& t : m.tracks)
    for (const MOVIE_SAMPLE& s : t.media.samples) {
      if (s.descIndex == 0 || s.descIndex > t.media.descs.size()) std::abort();
      const u64 limit = Limit(t.media, t.media.descs[s.descIndex - 1], fileSize);
      if (s.offset > limit || s.size > limit - s.offset) std::abort();
    }
  return 0;
}
