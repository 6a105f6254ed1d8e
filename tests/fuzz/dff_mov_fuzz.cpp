// Feeds arbitrary bytes to the movie describe walk as a file, with the movie
// information collected, and the same bytes to the alias record reader. Reads
// come from a heap copy exactly as long as the input and are capped at its
// end, so a read past what the walk checked fails instead of overflowing.
// Every walk must end after a bounded number of reads.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/mem/mem.h"
#include "media/dff/dff_mov.h"
#include "platform/movie/alias.h"

namespace {

struct Input {
  const u8* bytes;
  u64 size;
  u64 reads;
};

u8 ReadAt(void* context, u64 position, void* buffer, u32 count) {
  auto* in = static_cast<Input*>(context);
  // Each read moves forward by at least a chunk or ends the walk.
  if (++in->reads > in->size / kDFF_MOV_CHUNK + 2) std::abort();
  if (position >= in->size || count > in->size - position) return 0;
  std::memcpy(buffer, in->bytes + position, count);
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  std::unique_ptr<u8[]> copy(new u8[size ? size : 1]);
  if (size) std::memcpy(copy.get(), data, size);
  Input in{copy.get(), size, 0};
  const DFF_READ_IO io{&in, ReadAt, size};
  _DEF_DATADESCRIPTION_ d{};
  DFF_MOVIE_INFO info{};
  // Aliases are read but not looked for on disk (flag 0x1000's walk).
  _DFF_MOV_WALK_RUN(&io, nullptr, 0, nullptr, &d, &info);
  if (MEM_DB_OBJCOUNT(info.tracks, sizeof(DFF_MOV_TRACK)) != info.trackCount) std::abort();
  if (info.fileCount) std::abort();
  DFF_MOVIE_INFO* p = &info;
  MEM_DISPOSE_PTR(&p->tracks);
  MEM_DISPOSE_PTR(&p->files);

  MOVIE_ALIAS alias;
  if (MOVIE_ALIAS_READ(copy.get(), u32(size), &alias)) {
    if (alias.volumeName.size() > 27 || alias.targetName.size() > 63) std::abort();
    if (alias.colonPath.size() + alias.posixPath.size() + alias.parentName.size() > size) std::abort();
  }
  return 0;
}
