// Resource files over arbitrary bytes: the file opened and made current,
// then every resource its index names fetched through the framework's
// readers (dialog templates and item lists, string lists, colour icons,
// pictures, the swapped framework records) and freed. A resource found lies
// inside the file; the readers touch no byte beyond the one they are given.
#include <cstdlib>
#include <cstring>

#include "core/core/core.h"
#include "core/mem/mem.h"
#include "core/res/res.h"
#include "fuzz_support.h"
#include "platform/resources/resources.h"

namespace {

u32 Be32(const u8* p) { return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3]; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  fuzz::Core();
  if (size > (1u << 20)) return 0;
  const i16 ref = RES_OPEN(fuzz::Write("input.rsrc", data, size));
  if (!ref) return 0;
  const u32 count = Be32(data + 8);
  for (u32 i = 0; i < count && i < 64; ++i) {
    const u8* row = data + 12 + u64(i) * 16;
    const OSTYPE type = Be32(row);
    const i16 id = i16(u16(row[4] << 8 | row[5]));
    u32 n = 0;
    const u8* found = RES_FIND(type, id, &n);
    if (!found) continue;
    volatile u8 sum = 0;
    for (u32 k = 0; k < n; ++k) sum = u8(sum + found[k]);  // every byte answered is readable
    void* block = GET_RESOURCE(type, id);
    DISPOSE_RESOURCE(block);
    if (type == FOURCC("STR#")) {
      for (i16 k = 0; k < 4; ++k) GETRESSTR(id, k);
      Str255 s;
      GET_IND_STRING(s, id, 2);
    } else if (type == FOURCC("cicn")) {
      ZK_CICON* icon = GETCICON(id);
      if (icon && icon->size && !icon->bytes) std::abort();
      DISPOSECICON(icon);
    } else if (type == FOURCC("PICT")) {
      void* pict = GETPICTURE(id);
      i16 box[4] = {};
      GETPICTURE_BOX(pict, box);
      DISPOSEPICTURE(pict);
    } else if (type == FOURCC("DITL")) {
      ZK_DITL_ITEM* items = MAC_READ_DITL(found, n);
      if (items) MEM_DISPOSE_PTR(&items);
    }
  }
  RES_CLOSE(ref);
  return 0;
}
