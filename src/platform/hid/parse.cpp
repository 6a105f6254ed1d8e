// Report descriptor parsing from the HID 1.11 item tables: short items
// (prefix: size in bits 0-1, 3 meaning 4 bytes; type in bits 2-3; tag in
// bits 4-7), long items skipped; global items kept on a push/pop stack, local
// items cleared after every main item.
#include <cstdint>
#include <cstring>

#include "platform/hid/hid.h"

namespace {

struct Globals {
  u32 usagePage = 0;
  i32 logicalMin = 0, logicalMax = 0;
  u32 reportSize = 0, reportCount = 0;
  u8 reportId = 0;
};

i32 Signed(u32 v, u32 bytes) {
  if (bytes == 1) return i8(v);
  if (bytes == 2) return i16(v);
  return i32(v);
}

}  // namespace

u8 PLAT_HID_PARSE(const u8* d, u32 size, std::vector<PLAT_HID_ELEMENT>* out) {
  const size_t first = out->size();
  auto atBound = [&] { return out->size() - first >= PLAT_HID_ELEMENTS_MAX; };
  Globals g;
  std::vector<Globals> stack;
  std::vector<u32> usages;  // local: full usages (page << 16 | id when the item named a page)
  u32 usageMin = 0, usageMax = 0;
  u8 haveMin = 0, haveMax = 0;
  u32 cookie = 0, depth = 0;
  u32 bitOffset[256] = {0};  // input bits so far, per report id
  u32 maxMaxUnsigned = 0;
  u32 i = 0;
  while (i < size) {
    const u8 prefix = d[i];
    if (prefix == 0xFE) {  // long item: size, tag, data
      if (i + 2 >= size) return 0;
      i += 3u + d[i + 1];
      continue;
    }
    const u32 bytes = (prefix & 3) == 3 ? 4 : (prefix & 3);
    if (i + 1 + bytes > size) return 0;
    u32 v = 0;
    for (u32 k = 0; k < bytes; ++k) v |= u32(d[i + 1 + k]) << (8 * k);
    const u8 type = (prefix >> 2) & 3, tag = prefix >> 4;
    i += 1 + bytes;
    auto full = [&](u32 u) { return bytes == 4 ? u : (g.usagePage << 16) | u; };
    if (type == 0) {  // main
      if (tag == 0xA) {
        ++cookie;
        ++depth;
      } else if (tag == 0xC) {
        if (depth == 0) return 0;
        --depth;
      } else if (tag == 0x8) {
        const u8 constant = v & 1, variable = (v >> 1) & 1;
        if (!constant && atBound()) return 2;
        std::vector<u32> list = usages;
        if (haveMin && haveMax && usageMax >= usageMin && usageMax - usageMin < 65536)
          for (u32 u = usageMin; u <= usageMax; ++u) list.push_back(u);
        u32& offset = bitOffset[g.reportId];
        // A logical maximum read as negative with a non-negative minimum is
        // meant unsigned (0..255 written in one byte).
        i32 lmax = g.logicalMax;
        if (g.logicalMin >= 0 && lmax < g.logicalMin) lmax = i32(maxMaxUnsigned);
        if (!constant && variable) {
          for (u32 n = 0; n < g.reportCount && !atBound(); ++n) {
            if (list.empty()) break;
            const u32 u = list[n < list.size() ? n : list.size() - 1];
            out->push_back({++cookie, u >> 16, u & 0xFFFF, g.logicalMin, lmax, g.reportId,
                            offset + n * g.reportSize, u8(g.reportSize), u8(g.logicalMin < 0), 0, 0, 0});
          }
        } else if (!constant) {
          // An array: one on/off element per usage it can report.
          // The value that stands for a usage is the minimum plus its place;
          // past the range of a field's values no usage can be reported.
          for (u32 n = 0; n < list.size() && !atBound(); ++n) {
            const i64 index = i64(g.logicalMin) + i64(n);
            if (index > INT32_MAX) break;
            out->push_back({++cookie, list[n] >> 16, list[n] & 0xFFFF, 0, 1, g.reportId, offset, u8(g.reportSize),
                            u8(g.logicalMin < 0), 1, u8(g.reportCount), i32(index)});
          }
        }
        offset += g.reportSize * g.reportCount;
      }
      usages.clear();
      haveMin = haveMax = 0;
    } else if (type == 1) {  // global
      switch (tag) {
        case 0x0: g.usagePage = v; break;
        case 0x1: g.logicalMin = Signed(v, bytes); break;
        case 0x2: g.logicalMax = Signed(v, bytes); maxMaxUnsigned = v; break;
        case 0x7: g.reportSize = v > 32 ? 32 : v; break;
        case 0x8: g.reportId = u8(v); break;
        case 0x9: g.reportCount = v > 1024 ? 1024 : v; break;
        case 0xA: stack.push_back(g); break;
        case 0xB:
          if (!stack.empty()) { g = stack.back(); stack.pop_back(); }
          break;
        default: break;
      }
    } else if (type == 2) {  // local
      if (tag == 0x0) usages.push_back(full(v));
      else if (tag == 0x1) { usageMin = full(v); haveMin = 1; }
      else if (tag == 0x2) { usageMax = full(v); haveMax = 1; }
    }
  }
  return 1;
}
