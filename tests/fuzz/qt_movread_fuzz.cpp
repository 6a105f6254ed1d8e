// Drives the atom reader's parse step over arbitrary bytes as a file, the
// way the file layer's read completions do, with a callback that asks for
// every body. Reads are served from the input and capped at its end; bodies
// are only ever asked for inside the file, and the walk ends in bounds.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "core/mem/mem.h"
#include "media/qt/qt.h"

namespace {

u32 ReadEverything(ZK_QT_MOVREADER* r, u32 event, i32, ZK_QT_MOVREADER_ATOM* atom, u32, u32 user) {
  if (event == ZK_QT_MOVREADER_ATOM_FOUND) {
    // Alternate: read bodies of odd atoms, enter or skip the others.
    return (atom->type & 1) ? 2 : 0;
  }
  if (event == ZK_QT_MOVREADER_BODY && atom->bodySize > r->fileSize) std::abort();
  return user;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  auto* r = new ZK_QT_MOVREADER{};
  r->proc = ReadEverything;
  r->fileSize = size;
  r->readSize = 8;
  u64 reads = 0;
  while (r->readPos < r->fileSize && r->readSize) {
    if (++reads > size + 1) std::abort();  // every step moves forward
    u8* into = r->state == 2 ? static_cast<u8*>(r->atom.body) : r->header;
    if (r->state != 2 && r->readSize > sizeof r->header) std::abort();
    const u64 left = r->fileSize - r->readPos;
    const u32 n = u32(r->readSize < left ? r->readSize : left);
    std::memcpy(into, data + r->readPos, n);
    r->readPos += r->readSize;
    if (!_ZK_QT_MOVREADER_STEP(r, n)) break;
  }
  MEM_DISPOSE_PTR(&r->atom.body);
  delete r;
  return 0;
}
