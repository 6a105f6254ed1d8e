// Descriptions: field look-up, type widths, the check of descriptions from
// outside, and the registry of fields' own comparison functions.
#include <vector>

#include "db/ntm/ntm.h"

#include "comms/cls/cls.h"
#include "core/date/date.h"
#include "core/fs/fs.h"

// Looks up field descriptors, gives the fixed byte widths of types, checks descriptions from
// outside by those widths, and turns comparison functions into 32-bit handles. The look-up relies
// on the field count, so an outside description has to pass NTM_DESC_CHECK first. The handle
// registry is separate state that only grows.
const NTM_FIELD_DESC* NTM_DESC_FIND_FIELD(const NTM_TABLE_DESC* d, u32 fieldId) {
  if (!d) return nullptr;
  const NTM_FIELD_DESC* f = NTM_DESC_FIELDS(d);
  for (u32 i = 0; i < d->fieldCount; ++i)
    if (f[i].fieldId == fieldId) return &f[i];
  return nullptr;
}

// Where this gives 0 the field's own size decides; NTM_DESC_CHECK takes the larger of the two.
u32 NTM_TYPE_WIDTH(u16 type) {
  switch (type) {
    case 1: case 2: case 3: case 5: case 7: case 17: case 18: case 21: case 25: return 4;
    case 4: case 6: return 2;
    case 16: return 1;
    case 13: return sizeof(CLS_ADR);
    case 14: return sizeof(ZK_FSPEC);
    case 19: case 26: return 8;
    case 20: return sizeof(ZKD);
    case 22: return sizeof(NTM_RECORD_HEAD);
    case 23: return 96;
    case 24: return sizeof(ZKS);
    default: return 0;
  }
}

u8 NTM_DESC_CHECK(const NTM_TABLE_DESC* d, u32 size) {
  if (!d || size < sizeof(NTM_TABLE_DESC)) return 0;
  // Two fields need exactly 84 + 2 x 72 = 228 bytes; tested before any descriptor is read.
  if (u64(size) != sizeof(NTM_TABLE_DESC) + u64(d->fieldCount) * sizeof(NTM_FIELD_DESC)) return 0;
  if (d->recordSize < sizeof(NTM_RECORD_HEAD) + 1 || d->fieldCount == 0) return 0;
  const NTM_FIELD_DESC* f = NTM_DESC_FIELDS(d);
  if (f[0].fieldId != NTM_FIELD_ID_NULL || f[0].type != NTM_TYPE_RECORD || f[0].offset != 0 ||
      f[0].size != sizeof(NTM_RECORD_HEAD))
    return 0;
  for (u32 i = 0; i < d->fieldCount; ++i) {
    // A type 4 field of size 1 at offset 24 still counts as 2 bytes, so the record needs 24 + 2 +
    // 1 = 27. The 64-bit sum keeps a huge offset from wrapping.
    u64 width = f[i].size;
    if (NTM_TYPE_WIDTH(f[i].type) > width) width = NTM_TYPE_WIDTH(f[i].type);
    // The value and its set flag byte.
    if (u64(f[i].offset) + width + 1 > d->recordSize) return 0;
    if ((f[i].flags & NTM_FIELD_LINK_WORD) && f[i].offset < 4) return 0;
  }
  return 1;
}

namespace {
std::vector<NTM_COMPARE_PROC>& Registry() {
  static std::vector<NTM_COMPARE_PROC> procs;
  return procs;
}
}  // namespace

// A handle is the index plus one and entries are not removed, so it stays valid once given.
u32 NTM_COMPARE_REGISTER(NTM_COMPARE_PROC proc) {
  if (!proc) return 0;
  auto& r = Registry();
  for (std::size_t i = 0; i < r.size(); ++i)
    if (r[i] == proc) return u32(i + 1);
  r.push_back(proc);
  return u32(r.size());
}

NTM_COMPARE_PROC NTM_COMPARE_GET(u32 handle) {
  auto& r = Registry();
  if (handle == 0 || handle > r.size()) return nullptr;
  return r[handle - 1];
}
