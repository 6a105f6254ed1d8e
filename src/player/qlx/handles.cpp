// The handle table: in-memory references that records keep in 32-bit fields.
// A handle is (generation << 16) | slot; a freed slot's generation moves on,
// so a stale handle, or a number that came from a file or the wire, finds
// nothing instead of a dangling address.
#include <vector>

#include "player/qlx/qlx.h"

namespace {

struct Slot {
  void* pointer = nullptr;
  u32 kind = 0;
  u16 generation = 1;
};
std::vector<Slot> gSlots(1);  // slot 0 is never given out
std::vector<u16> gFree;

}  // namespace

u32 QLX_HANDLE_NEW(void* pointer, u32 kind) {
  if (!pointer) return 0;
  u16 index;
  if (!gFree.empty()) {
    index = gFree.back();
    gFree.pop_back();
  } else {
    if (gSlots.size() > 0xFFFF) return 0;
    index = u16(gSlots.size());
    gSlots.emplace_back();
  }
  Slot& s = gSlots[index];
  s.pointer = pointer;
  s.kind = kind;
  return u32(s.generation) << 16 | index;
}

void* QLX_HANDLE_GET(u32 handle, u32 kind) {
  u32 index = handle & 0xFFFF;
  if (index == 0 || index >= gSlots.size()) return nullptr;
  const Slot& s = gSlots[index];
  if (!s.pointer || s.generation != (handle >> 16) || s.kind != kind) return nullptr;
  return s.pointer;
}

void QLX_HANDLE_FREE(u32 handle) {
  u32 index = handle & 0xFFFF;
  if (index == 0 || index >= gSlots.size()) return;
  Slot& s = gSlots[index];
  if (!s.pointer || s.generation != (handle >> 16)) return;
  s.pointer = nullptr;
  s.kind = 0;
  s.generation = u16(s.generation == 0xFFFF ? 1 : s.generation + 1);
  gFree.push_back(u16(index));
}
