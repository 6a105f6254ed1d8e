// Row conversion between pixel layouts.
#include <cstring>

#include "gui/offscreen/offscreen.h"
#include "platform/canvas/canvas.h"

namespace {

// Bytes a pixel of the direct layouts 4 to 13.
u32 px_bytes(u16 layout) {
  static const u8 b[14] = {0, 0, 0, 0, 2, 2, 4, 3, 3, 4, 1, 1, 1, 1};
  return layout < 14 ? b[layout] : 0;
}

// Where a plane's byte lies in a pixel of layouts 6 to 9; -1 when the layout
// has no such byte.
int plane_slot(u16 plane, u16 layout) {
  static const int slot[4][4] = {
      // layouts 6, 7, 8, 9
      {1, 0, 2, 2},    // red
      {2, 1, 1, 1},    // green
      {3, 2, 0, 0},    // blue
      {0, -1, -1, 3},  // alpha
  };
  // Rows of the table are planes 10 to 13 and columns are layouts 6 to 9. The range check has to
  // come first because both differences index the table directly: plane 10 into layout 9 reads
  // slot[0][3], which is byte 2.
  if (plane < 10 || plane > 13 || layout < 6 || layout > 9) return -1;
  return slot[plane - 10][layout - 6];
}

// Layout 4 stores the high byte first and layout 5 the low byte first, whatever the host's own
// byte order.
void put555(u8* d, u16 v, bool big) {
  if (big) { d[0] = u8(v >> 8); d[1] = u8(v); }
  else { d[0] = u8(v); d[1] = u8(v >> 8); }
}

}  // namespace

// From layout 4 up, the return value is 0 for a null buffer or a refused pair. ok is set to 1
// before any check, so it does not tell the two results apart.
u8 GDI_CONVERT_FORMAT(u16 from, u16 to, const void* source, void* destination, u32 count, u8* ok) {
  if (ok) *ok = 1;
  const u8* s = static_cast<const u8*>(source);
  u8* d = static_cast<u8*>(destination);
  if (from >= 1 && from <= 3) {
    if (to == from) {
      if (s && d) std::memcpy(d, s, CV_LAYOUT_ROW_BYTES(from, count));
    }
    return 1;  // another layout: nothing written
  }
  if (!s || !d) return 0;
  // Planes 10 to 13 are left out here, so a plane converted to itself goes on to plane_slot and is
  // refused.
  if (from == to && from <= 9) {
    std::memcpy(d, s, size_t(count) * px_bytes(from));
    return 1;
  }
  const u32 sb = px_bytes(from), db = px_bytes(to);
  switch (from) {
    case 4:
    case 5: {
      const bool big = from == 4;
      if (to != 4 && to != 5 && to != 7) return 0;
      for (u32 i = 0; i < count; ++i, s += sb, d += db) {
        // Five bits times 8 reach 248 at most, so 0x7FFF becomes 248, 248, 248. Between layouts 4
        // and 5 only the bytes change places, and bit 15 is kept.
        u16 v = big ? u16((s[0] << 8) | s[1]) : u16(s[0] | (s[1] << 8));
        if (to == 7) { d[0] = u8(((v >> 10) & 31) * 8); d[1] = u8(((v >> 5) & 31) * 8); d[2] = u8((v & 31) * 8); }
        else put555(d, v, to == 4);
      }
      return 1;
    }
    case 6: {  // A R G B
      // map[to][k] is the source byte for destination byte k. The inner loop stops at the
      // destination's pixel size, so a -1 entry is not reached.
      static const int map[14][4] = {{}, {}, {}, {}, {}, {}, {},
                                     {1, 2, 3, -1}, {3, 2, 1, -1}, {3, 2, 1, 0},
                                     {1, -1, -1, -1}, {2, -1, -1, -1}, {3, -1, -1, -1}, {0, -1, -1, -1}};
      if (to < 7 || to > 13) return 0;
      for (u32 i = 0; i < count; ++i, s += sb, d += db)
        for (u32 k = 0; k < db; ++k) d[k] = s[map[to][k]];
      return 1;
    }
    case 7:
    case 8: {
      if (to < 4 || to > 13 || to == from || (from == 8 && to < 6)) return 0;
      for (u32 i = 0; i < count; ++i, s += sb, d += db) {
        u8 R = from == 7 ? s[0] : s[2], G = s[1], B = from == 7 ? s[2] : s[0];
        switch (to) {
          case 4:
          case 5:
            // The low three bits of each colour are dropped: 255, 128, 8 packs to 0x7E01 and would
            // come back as 248, 128, 8.
            put555(d, u16(((R & 0xF8) << 7) | ((G & 0xF8) << 2) | (B >> 3)), to == 4);
            break;
          case 6: d[1] = R; d[2] = G; d[3] = B; break;  // alpha untouched
          case 7: d[0] = R; d[1] = G; d[2] = B; break;
          case 8: d[0] = B; d[1] = G; d[2] = R; break;
          case 9:
            d[0] = B; d[1] = G; d[2] = R;
            if (from == 7) d[3] = 0;  // from 8 the alpha byte is left
            break;
          case 10: d[0] = R; break;
          case 11: d[0] = G; break;
          case 12: d[0] = B; break;
          case 13: d[0] = 0; break;
          default: return 0;
        }
      }
      return 1;
    }
    case 9: {  // B G R A
      static const int map[14][4] = {{}, {}, {}, {}, {}, {},
                                     {3, 2, 1, 0}, {2, 1, 0, -1}, {0, 1, 2, -1}, {},
                                     {2, -1, -1, -1}, {1, -1, -1, -1}, {0, -1, -1, -1}, {3, -1, -1, -1}};
      if (to < 6 || to > 13 || to == 9) return 0;
      for (u32 i = 0; i < count; ++i, s += sb, d += db)
        for (u32 k = 0; k < db; ++k) d[k] = s[map[to][k]];
      return 1;
    }
    case 10: case 11: case 12: case 13: {
      int slot = plane_slot(from, to);
      if (slot < 0) return 0;
      // One byte of each pixel is written and the others stay, so red, green and blue can be put
      // in by separate calls in any order.
      for (u32 i = 0; i < count; ++i, d += db) d[slot] = s[i];
      return 1;
    }
  }
  return 0;
}
