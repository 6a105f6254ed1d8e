// Offscreen buffers: creation, release, direct row and plane access,
// brightening and colour tables.
#include "gui/offscreen/offscreen.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "core/mem/mem.h"
#include "core/res/res.h"
#include "gui/drw/drw.h"

namespace {

struct Format {
  u16 depth, layout;
  bool greyDefault;  // table 1000 unless another is given
};
// Indexed by the format number; entry 0 only fills the place, as GDI_NEW_EXT refuses format 0.
// Formats 6 and 7 share a layout and differ in the alpha flag given to CV_NEW.
const Format kFormats[10] = {{0, 0, false}, {1, 1, false}, {8, 3, true},  {4, 2, false}, {8, 3, false},
                             {16, 4, false}, {32, 6, false}, {32, 6, false}, {8, 3, true}, {8, 3, false}};

constexpr i16 kGreyTable = 1000;

// The grey table the system relies on when the resource is missing: each
// 8-bit value its grey level, 0 black to 255 white.
CV_CTAB grey_ramp() {
  CV_CTAB t{};
  t.count = 256;
  // Times 257 repeats the byte in both halves of the 16-bit level, so 128 becomes 0x8080 and 255
  // the full 65535.
  for (int i = 0; i < 256; ++i) t.colors[i] = CV_RGB{u16(i * 257), u16(i * 257), u16(i * 257)};
  return t;
}

// A 'clut' resource (seed u32, flags u16, count - 1 u16, then value, red,
// green, blue rows of u16, host order); null when missing or malformed.
CV_CTAB* load_ctab(i16 id) {
  u8* block = static_cast<u8*>(GET_RESOURCE(FOURCC("clut"), id));
  if (!block) return nullptr;
  u32 size = MEM_GET_SIZE_PTR(block);
  CV_CTAB* t = nullptr;
  if (size >= 8) {
    u16 last;
    std::memcpy(&last, block + 6, 2);
    // Widening before the addition keeps a stored 65535 from wrapping to 0. A stored 255 means 256
    // rows and needs 8 + 2048 = 2056 bytes; a shorter block gives no table.
    u32 n = std::min<u32>(u32(last) + 1, 256);
    if (8 + n * 8 <= size && (t = new (std::nothrow) CV_CTAB{})) {
      t->count = u16(n);
      for (u32 i = 0; i < n; ++i) {
        u16 row[4];
        std::memcpy(row, block + 8 + 8 * i, 8);
        // The row's value field is ignored: a colour's index is its position in the resource.
        t->colors[i] = CV_RGB{row[1], row[2], row[3]};
      }
    }
  }
  DISPOSE_RESOURCE(block);
  return t;
}

// GDI_DISPOSE leaves the offscreen flag set but clears base, so the test on base is what turns a
// released buffer away.
bool is_buffer(const ZKGDI* gdi) { return gdi && (gdi->flags & GDI_FLAG_OFFSCREEN) && gdi->base; }

// Kind 1 to 7 as the layout it stands for in rows (SET_SCANLINE) or planes.
u16 kind_layout(u16 kind, bool plane) {
  // The two tables differ only for kind 1: 16-bit pixels are low byte first in single rows and
  // high byte first in whole planes. The 0 result means no such layout, and callers refuse it.
  static const u16 row[8] = {0, 5, 7, 6, 10, 11, 12, 13};
  static const u16 pl[8] = {0, 4, 7, 6, 10, 11, 12, 13};
  return kind >= 1 && kind <= 7 ? (plane ? pl[kind] : row[kind]) : 0;
}

}  // namespace

u32 _GDI_KIND_BYTES(u16 kind) {
  switch (kind) {
    case GDI_KIND_555: return 2;
    case GDI_KIND_RGB: return 3;
    case GDI_KIND_ARGB: return 4;
    default: return 1;
  }
}

// The record is zeroed before anything else, so a live buffer must be disposed first or its canvas
// and table are lost. After any failure the record is all zero, and GDI_DISPOSE ignores it.
u8 GDI_NEW_EXT(ZKGDI* gdi, i32 width, i32 height, u16 format, i16 ctabId, u32 flags) {
  if (!gdi) return 0;
  std::memset(gdi, 0, sizeof *gdi);
  // Image readers pass 16-bit sizes read as signed: a negative size is refused
  // like 0, and so is a buffer whose row bytes times height leave 32 bits.
  if (width <= 0 || height <= 0 || format < 1 || format > 9 || width > 32767 || height > 32767) return 0;
  const Format& f = kFormats[format];
  // Rows are counted in multiples of 4 bytes, so 6 bytes count as 8. The 64-bit product cannot
  // wrap: 32767 by 32767 at 4 bytes a pixel is 4294705156, over the limit, and is refused.
  u64 row = (u64(CV_LAYOUT_ROW_BYTES(f.layout, width)) + 3) & ~u64(3);
  if (row * u64(height) > u64(std::numeric_limits<i32>::max())) return 0;

  gdi->bounds = Rect{0, 0, i16(height), i16(width)};
  _GDI_INIT(gdi);
  // A table that was asked for but could not be loaded is treated like none: formats 2 and 8 then
  // fall back to the grey table, the others go on without one.
  CV_CTAB* table = ctabId ? load_ctab(ctabId) : nullptr;
  if (!table && f.greyDefault) {
    table = load_ctab(kGreyTable);
    if (!table) table = new (std::nothrow) CV_CTAB(grey_ramp());
  }
  CANVAS* c = CV_NEW(width, height, f.layout, table, format == 7 ? u32(CV_FLAG_ALPHA) : u32(0));
  if (!c) {
    _GDI_KILL(gdi);
    // The table still belongs to this function until it is stored in gdi->ctab, so it is freed
    // here.
    delete table;
    std::memset(gdi, 0, sizeof *gdi);
    return 0;
  }
  // port, device and pixMap are further pointers to the one canvas; GDI_DISPOSE releases it
  // through offscreen alone.
  gdi->port = c;
  gdi->device = c;
  gdi->pixMap = c;
  gdi->offscreen = c;
  gdi->ctab = table;
  gdi->base = c->base;
  gdi->depth = f.depth;
  gdi->format = format;
  gdi->layout = f.layout;
  gdi->flags |= GDI_FLAG_OFFSCREEN;
  if (f.depth > 1) gdi->flags |= GDI_FLAG_COLOR;
  else gdi->flags &= u16(~GDI_FLAG_COLOR);
  // Taken from the canvas, since this is the real distance between rows; stepping by the packed
  // row length would drift wherever rows are padded.
  gdi->rowBytes = u32(c->rowBytes);
  // Bit 0 of flags skips the clearing, for callers that fill the whole buffer themselves.
  if (!(flags & 1)) GDI_CLEAR(gdi);
  return 1;
}

u8 GDI_NEW(ZKGDI* gdi, i32 width, i32 height, u16 format, i16 ctabId) {
  return GDI_NEW_EXT(gdi, width, height, format, ctabId, 0);
}

void GDI_DISPOSE(ZKGDI* gdi) {
  if (!gdi || !(gdi->flags & GDI_FLAG_OFFSCREEN) || !gdi->offscreen) return;
  _GDI_KILL(gdi);
  // A port that has since been pointed elsewhere is left alone. The comparison must come before
  // the canvas is released through offscreen.
  if (gdi->port == gdi->offscreen) gdi->port = nullptr;
  gdi->pixMap = nullptr;
  gdi->device = nullptr;
  gdi->base = nullptr;
  CV_DISPOSE(&gdi->offscreen);
  delete static_cast<CV_CTAB*>(gdi->ctab);
  gdi->ctab = nullptr;
}

void GDI_CLEAR(ZKGDI* gdi) {
  if (!gdi) return;
  ZKGDI_SAVE save{};
  GDI_ENTER(gdi, &save);
  GDI_SET_FORE_RGB(gdi, 0, 0, 0);
  Rect r = gdi->bounds;
  DRW_PAINT_RECT(gdi, &r);
  GDI_LEAVE(gdi, &save);
}

u32 GDI_GET_ROWBYTES(const ZKGDI* gdi) { return is_buffer(gdi) ? gdi->rowBytes : 0; }
u8* GDI_GET_BASE(const ZKGDI* gdi) { return is_buffer(gdi) ? gdi->base : nullptr; }

u8* GDI_GET_BASE_OF_SCANLINE(const ZKGDI* gdi, i32 row) {
  // This checks base but not the offscreen flag, unlike the two getters above. Callers have to
  // test for null, as a row outside 0 to bottom - 1 gives no address.
  if (!gdi || !gdi->base || row < 0 || row >= gdi->bounds.bottom) return nullptr;
  return gdi->base + size_t(row) * gdi->rowBytes;
}

u8 GDI_SET_SCANLINE_DATA(u16 kind, i32 row, ZKGDI* gdi, const void* source) {
  if (!is_buffer(gdi) || !source || gdi->layout == 0) return 0;
  u8* dst = GDI_GET_BASE_OF_SCANLINE(gdi, row);
  if (!dst) return 0;
  const u32 width = u32(gdi->bounds.right);
  // The buffer's format picks the kind: format 7 expects 4 bytes a pixel, format 6 expects 3,
  // format 5 expects 2, and the rest take rows in the buffer's own layout.
  if (kind == GDI_KIND_NATURAL)
    kind = gdi->format == 7 ? GDI_KIND_ARGB : gdi->format == 6 ? GDI_KIND_RGB : gdi->format == 5 ? GDI_KIND_555 : GDI_KIND_OWN;
  if (gdi->layout <= 3) {
    if (kind == GDI_KIND_OWN) {
      std::memcpy(dst, source, CV_LAYOUT_ROW_BYTES(gdi->layout, width));
      return 1;
    }
    // In formats 2 and 8 a single colour plane is stored directly as the 8-bit pixels, one byte
    // each.
    if (kind >= GDI_KIND_RED && kind <= GDI_KIND_BLUE && (gdi->format == 2 || gdi->format == 8)) {
      std::memcpy(dst, source, width);
      return 1;
    }
    return 0;
  }
  u16 from = kind_layout(kind, false);
  return from ? GDI_CONVERT_FORMAT(from, gdi->layout, source, dst, width, nullptr) : 0;
}

u8 GDI_SET_PLANE_DATA(u16 kind, ZKGDI* gdi, const void* source) {
  if (!is_buffer(gdi) || !source || gdi->layout == 0) return 0;
  const u32 width = u32(gdi->bounds.right);
  // Source rows follow each other without padding: 100 pixels of ARGB are 400 bytes apart. For
  // GDI_KIND_OWN the step is one byte a pixel even when the buffer holds 1 or 4 bits a pixel.
  const size_t stride = size_t(width) * _GDI_KIND_BYTES(kind);
  const u8* s = static_cast<const u8*>(source);
  if (gdi->layout <= 3) {
    if (kind != GDI_KIND_OWN) return 0;
    const size_t n = CV_LAYOUT_ROW_BYTES(gdi->layout, width);
    for (i32 y = 0; y < gdi->bounds.bottom; ++y) std::memcpy(GDI_GET_BASE_OF_SCANLINE(gdi, y), s + y * stride, n);
    return 1;
  }
  u16 from = kind_layout(kind, true);
  if (!from) return 0;
  // Whether a pair is refused depends on the layouts and not on the pixels, so a refusal comes at
  // the first row.
  for (i32 y = 0; y < gdi->bounds.bottom; ++y)
    if (!GDI_CONVERT_FORMAT(from, gdi->layout, s + y * stride, GDI_GET_BASE_OF_SCANLINE(gdi, y), width, nullptr))
      return 0;  // a pair that cannot be converted: nothing was written
  return 1;
}

u8 GDI_GET_PLANE_DATA(u16 kind, ZKGDI* gdi, void* destination, u32* size) {
  if (!is_buffer(gdi) || gdi->layout == 0) return 0;
  const u32 width = u32(gdi->bounds.right);
  // With a null destination the call only reports the bytes needed: 100 by 50 in ARGB gives 20000.
  // The size is filled in before the kind is checked, so it does not show that the kind can be
  // read.
  if (size) *size = u32(gdi->bounds.bottom) * width * _GDI_KIND_BYTES(kind);
  if (!destination) return size ? 1 : 0;
  const size_t stride = size_t(width) * _GDI_KIND_BYTES(kind);
  u8* d = static_cast<u8*>(destination);
  if (gdi->layout <= 3) {
    if (kind != GDI_KIND_OWN) return 0;
    const size_t n = CV_LAYOUT_ROW_BYTES(gdi->layout, width);
    for (i32 y = 0; y < gdi->bounds.bottom; ++y) std::memcpy(d + y * stride, GDI_GET_BASE_OF_SCANLINE(gdi, y), n);
    return 1;
  }
  u16 to = kind_layout(kind, true);
  if (!to) return 0;
  for (i32 y = 0; y < gdi->bounds.bottom; ++y)
    if (!GDI_CONVERT_FORMAT(gdi->layout, to, GDI_GET_BASE_OF_SCANLINE(gdi, y), d + y * stride, width, nullptr))
      return 0;
  return 1;
}

// Returns 1 when the source has at least one alpha byte that is not 0. The destination is written
// whatever the answer, provided its size matches.
u8 GDI_32BIT_ALPHA_TO_8BIT(ZKGDI* source, ZKGDI* destination, i32 width, i32 height) {
  if (width <= 0 || height <= 0) return 0;
  u8* plane = static_cast<u8*>(MEM_NEW_PTR(u32(width) * u32(height), 0));
  if (!plane) return 0;
  // When the source has another size or its alpha cannot be read, these zeros are what the
  // destination receives, and the answer is 0.
  std::memset(plane, 0, size_t(width) * size_t(height));
  u8 any = 0;
  if (is_buffer(source) && source->bounds.right == width && source->bounds.bottom == height &&
      GDI_GET_PLANE_DATA(GDI_KIND_ALPHA, source, plane, nullptr)) {
    for (size_t i = 0; i < size_t(width) * size_t(height) && !any; ++i) any = plane[i] ? 1 : 0;
  }
  if (is_buffer(destination) && destination->bounds.right == width && destination->bounds.bottom == height)
    GDI_SET_PLANE_DATA(GDI_KIND_OWN, destination, plane);
  MEM_DISPOSE_PTR(&plane);
  return any;
}

void GDI_AMPLIFY(ZKGDI* gdi, Rect rect, i16 percent) {
  if (!is_buffer(gdi) || percent > 200) return;
  const f32 factor = f32(percent) / 100.0f;
  // Alpha is kept out of the range: it is byte 0 in layout 6, hence first = 1, and byte 3 in
  // layout 9, past the three bytes counted. In layout 3 the stored pixel value is scaled, not its
  // table colour.
  u32 first, count;  // affected bytes of each pixel
  switch (gdi->layout) {
    case 7: case 8: first = 0; count = 3; break;
    case 9: first = 0; count = 3; break;
    case 6: first = 1; count = 3; break;
    case 3: first = 0; count = 1; break;
    default: return;
  }
  const u32 bpp = gdi->layout == 3 ? 1 : gdi->layout <= 8 && gdi->layout >= 7 ? 3 : 4;
  // Only pixels inside the buffer: rows and columns are both clipped.
  const i32 left = std::max<i32>(rect.left, 0), right = std::min<i32>(rect.right, gdi->bounds.right);
  // A rectangle that is empty or wholly outside leaves a start at or past its end, so the loops do
  // not run.
  const i32 top = std::max<i32>(rect.top, 0), bottom = std::min<i32>(rect.bottom, gdi->bounds.bottom);
  for (i32 y = top; y < bottom; ++y) {
    u8* row = GDI_GET_BASE_OF_SCANLINE(gdi, y);
    for (i32 x = left; x < right; ++x) {
      u8* p = row + size_t(x) * bpp + first;
      for (u32 k = 0; k < count; ++k) {
        // Fractions are cut off and the result is held to 0 to 255: at 150 percent 101 gives 151
        // and 200 gives 255. A negative percent ends at 0.
        f32 v = std::trunc(f32(p[k]) * factor);
        p[k] = v > 255.0f ? 255 : v < 0.0f ? 0 : u8(v);
      }
    }
  }
}

void GDI_SET_CTAB(ZKGDI* gdi, const void* entries) {
  if (!is_buffer(gdi) || !entries || !gdi->offscreen) return;
  const u8* e = static_cast<const u8*>(entries);
  // The entry count comes from the block's size, so entries must be a pointer from the MEM_
  // allocator. Each entry is 8 bytes with the colour in the first 6, unlike a 'clut' row, where
  // the value comes first.
  u32 n = MEM_GET_SIZE_PTR(entries) / 8;
  std::vector<CV_RGB> colors(n);
  for (u32 i = 0; i < n; ++i) std::memcpy(&colors[i], e + 8 * i, 6);
  n = std::min<u32>(n, gdi->offscreen->ctab.count);
  CV_SET_CTAB(gdi->offscreen, colors.data(), u16(n));
  // The record's own table is updated along with the canvas so that the two agree. Each has its
  // own count as a limit, and entries beyond it are ignored.
  if (auto* t = static_cast<CV_CTAB*>(gdi->ctab)) {
    for (u32 i = 0; i < n && i < t->count; ++i) t->colors[i] = colors[i];
  }
}
