// Canvas buffers: layouts, creation, colour tables and pixel values.
#include <cstdlib>
#include <limits>
#include <new>

#include "platform/canvas/canvas_internal.h"

using namespace cvi;

// Creates and frees canvases, sizes their rows from a layout's bit depth, and converts between
// stored pixel values and colours of 16 bits per channel. CV_NEW and CV_WRAP check size and
// layout, let make fill in the common fields, then attach the pixels themselves. Layouts 1 to 3
// store indexes into the canvas's own colour table; the others hold the channels directly. The
// last table search is kept in lastColor and lastIndex, so code that changes the table must reset
// lastIndex. Layout 0 and layouts above 9 have depth 0, which both constructors refuse.
uint16_t CV_LAYOUT_DEPTH(uint16_t layout) {
  static const uint16_t depth[10] = {0, 1, 4, 8, 16, 16, 32, 24, 24, 32};
  return layout <= 9 ? depth[layout] : 0;
}

// Rounds the bits of a row up to whole bytes: 10 pixels at 1 bit give (10 + 7) / 8 = 2. A result
// of 0 means an unusable layout, a negative width or an overflow, except that width 0 also gives
// 0.
size_t CV_LAYOUT_ROW_BYTES(uint16_t layout, int64_t width) {
  uint16_t d = CV_LAYOUT_DEPTH(layout);
  if (!d || width < 0) return 0;
  uint64_t w = uint64_t(width);
  if (w > (std::numeric_limits<size_t>::max() - 7) / d) return 0;
  return size_t((w * d + 7) / 8);
}

namespace {

// In each table entry 0 is white and the last entry is black. Depths other than 2, 4 and 8 get the
// two-entry table.
CV_CTAB make_std(uint16_t depth) {
  CV_CTAB t{};
  auto set = [&](int i, uint8_t r, uint8_t g, uint8_t b) {
    t.colors[i] = CV_RGB{expand8(r), expand8(g), expand8(b)};
  };
  if (depth == 2) {
    t.count = 4;
    set(0, 0xFF, 0xFF, 0xFF); set(1, 0xAA, 0xAA, 0xAA); set(2, 0x55, 0x55, 0x55); set(3, 0, 0, 0);
  } else if (depth == 4) {
    // From white to black: the bright colours, then the dark ones and greys.
    static const uint8_t c16[16][3] = {
        {0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0x00}, {0xFF, 0x80, 0x00}, {0xFF, 0x00, 0x00},
        {0xFF, 0x00, 0xFF}, {0x80, 0x00, 0xFF}, {0x00, 0x00, 0xFF}, {0x00, 0xFF, 0xFF},
        {0x00, 0xFF, 0x00}, {0x00, 0x80, 0x00}, {0x80, 0x40, 0x00}, {0xC0, 0xA0, 0x80},
        {0xC0, 0xC0, 0xC0}, {0x80, 0x80, 0x80}, {0x40, 0x40, 0x40}, {0x00, 0x00, 0x00}};
    t.count = 16;
    for (int i = 0; i < 16; ++i) set(i, c16[i][0], c16[i][1], c16[i][2]);
  } else if (depth == 8) {
    // A 6x6x6 cube from white down (black left out), ramps of red, green,
    // blue and grey in the levels the cube lacks, black last.
    t.count = 256;
    int i = 0;
    // Index is r * 36 + g * 6 + b, so r = 0, g = 1, b = 2 lands at 8 with FF, CC, 99. The test
    // against 215 drops the 216th combination, black.
    for (int r = 0; r < 6; ++r)
      for (int g = 0; g < 6; ++g)
        for (int b = 0; b < 6; ++b)
          if (i < 215) set(i++, uint8_t((5 - r) * 0x33), uint8_t((5 - g) * 0x33), uint8_t((5 - b) * 0x33));
    static const uint8_t ramp[10] = {0xEE, 0xDD, 0xBB, 0xAA, 0x88, 0x77, 0x55, 0x44, 0x22, 0x11};
    // The four ramps fill entries 215 to 254 and leave i at 255 for black.
    for (int k = 0; k < 10; ++k) set(i++, ramp[k], 0, 0);
    for (int k = 0; k < 10; ++k) set(i++, 0, ramp[k], 0);
    for (int k = 0; k < 10; ++k) set(i++, 0, 0, ramp[k]);
    for (int k = 0; k < 10; ++k) set(i++, ramp[k], ramp[k], ramp[k]);
    set(i, 0, 0, 0);
  } else {
    t.count = 2;
    set(0, 0xFF, 0xFF, 0xFF); set(1, 0, 0, 0);
  }
  return t;
}

// Leaves base and rowBytes for the caller to set. Size and layout must already be checked, since
// the clip rectangle narrows both sides to 16 bits.
CANVAS* make(int32_t width, int32_t height, uint16_t layout, const CV_CTAB* ctab, uint32_t flags) {
  CANVAS* c = new (std::nothrow) CANVAS();
  if (!c) return nullptr;
  c->width = width;
  c->height = height;
  c->layout = layout;
  c->depth = CV_LAYOUT_DEPTH(layout);
  c->flags = flags;
  c->clip = CV_RECT{0, 0, int16_t(height), int16_t(width)};
  if (is_indexed(c)) {
    c->ctab = ctab ? *ctab : *CV_STD_CTAB(c->depth);
    // A pixel of depth bits cannot name more entries than this: a 1-bit canvas given a 256-entry
    // table keeps a count of 2.
    uint16_t most = uint16_t(1u << c->depth);
    if (c->ctab.count > most) c->ctab.count = most;
  }
  return c;
}

// The upper limit is the largest int16_t, so that canvas bounds fit a CV_RECT.
bool size_ok(int32_t width, int32_t height) {
  return width >= 1 && height >= 1 && width <= 32767 && height <= 32767;
}

}  // namespace

const CV_CTAB* CV_STD_CTAB(uint16_t depth) {
  // Built once, on the first call, and kept until the program ends, so the returned pointers stay
  // valid.
  static const CV_CTAB t1 = make_std(1), t2 = make_std(2), t4 = make_std(4), t8 = make_std(8);
  switch (depth) {
    case 2: return &t2;
    case 4: return &t4;
    case 8: return &t8;
    default: return &t1;
  }
}

// Pixels start as zero bytes: index 0 in the indexed layouts, which is white in the standard
// tables, but black with alpha 0 in the 32-bit ones.
CANVAS* CV_NEW(int32_t width, int32_t height, uint16_t layout, const CV_CTAB* ctab, uint32_t flags) {
  if (!size_ok(width, height) || !CV_LAYOUT_DEPTH(layout)) return nullptr;
  size_t row = CV_LAYOUT_ROW_BYTES(layout, width);
  if (!row || row > std::numeric_limits<size_t>::max() - 3) return nullptr;
  // Pads rows to a multiple of 4: three 24-bit pixels need 9 bytes and get 12.
  row = (row + 3) & ~size_t(3);
  if (row > std::numeric_limits<size_t>::max() / size_t(height)) return nullptr;
  uint8_t* px = static_cast<uint8_t*>(std::calloc(size_t(height), row));
  if (!px) return nullptr;
  CANVAS* c = make(width, height, layout, ctab, flags);
  if (!c) { std::free(px); return nullptr; }
  c->base = px;
  c->rowBytes = row;
  c->ownsPixels = true;
  return c;
}

// Draws straight into the caller's memory, which must hold height * rowBytes bytes and outlive the
// canvas. Existing contents are kept, and rows may be longer than the pixels need but not shorter.
CANVAS* CV_WRAP(void* base, size_t rowBytes, int32_t width, int32_t height, uint16_t layout,
                const CV_CTAB* ctab, uint32_t flags) {
  if (!base || !size_ok(width, height) || !CV_LAYOUT_DEPTH(layout)) return nullptr;
  size_t need = CV_LAYOUT_ROW_BYTES(layout, width);
  if (!need || rowBytes < need) return nullptr;
  if (rowBytes > std::numeric_limits<size_t>::max() / size_t(height)) return nullptr;
  CANVAS* c = make(width, height, layout, ctab, flags);
  if (!c) return nullptr;
  c->base = static_cast<uint8_t*>(base);
  c->rowBytes = rowBytes;
  return c;
}

// Clears the caller's pointer, so a second call through the same variable does nothing; other
// copies of the pointer are left dangling.
void CV_DISPOSE(CANVAS** canvas) {
  if (!canvas || !*canvas) return;
  if ((*canvas)->ownsPixels) std::free((*canvas)->base);
  delete *canvas;
  *canvas = nullptr;
}

// Replaces leading entries without changing the table's count; surplus colours are ignored. Stored
// pixels keep their indexes and so take on the new colours.
void CV_SET_CTAB(CANVAS* c, const CV_RGB* colors, uint16_t count) {
  if (!c || !colors || !is_indexed(c)) return;
  for (uint16_t i = 0; i < count && i < c->ctab.count; ++i) c->ctab.colors[i] = colors[i];
  // The cached index may no longer be the nearest match. UINT32_MAX marks the cache as empty.
  c->lastIndex = UINT32_MAX;
}

uint8_t* CV_ROW(const CANVAS* c, int32_t v) {
  if (!c || v < 0 || v >= c->height) return nullptr;
  return c->base + size_t(v) * c->rowBytes;
}

// Marking the first and last row is enough, because mark_span grows one bounding box: rows 10 and
// 19 give top 10 and bottom 20.
void CV_MARK(CANVAS* c, const CV_RECT& r) {
  if (!c) return;
  const int32_t t = std::max<int32_t>(r.top, 0), b = std::min<int32_t>(r.bottom, c->height);
  const int32_t l = std::max<int32_t>(r.left, 0), rr = std::min<int32_t>(r.right, c->width);
  if (t >= b || l >= rr) return;
  mark_span(c, t, l, rr);
  mark_span(c, b - 1, l, rr);
}

// Hands over the damage box and empties it by making top and bottom equal. A null out still
// discards the damage.
int CV_TAKE_DAMAGE(CANVAS* c, CV_RECT* out) {
  if (!c || c->damageTop >= c->damageBottom) return 0;
  if (out) *out = CV_RECT{int16_t(c->damageTop), int16_t(c->damageLeft), int16_t(c->damageBottom), int16_t(c->damageRight)};
  c->damageTop = c->damageBottom = 0;
  return 1;
}

// A result of 0 can mean a position outside the canvas as well as a stored 0.
uint32_t CV_GET_RAW(const CANVAS* c, int32_t h, int32_t v) {
  if (!c || h < 0 || h >= c->width) return 0;
  const uint8_t* row = CV_ROW(c, v);
  return row ? read_px(c, row, h) : 0;
}

// Goes through for_clipped, so the write obeys the clip and is added to the damage.
void CV_SET_RAW(CANVAS* c, int32_t h, int32_t v, uint32_t raw) {
  if (!c) return;
  for_clipped(c, v, h, h + 1, [&](int32_t a, int32_t) { write_px(c, CV_ROW(c, v), a, raw); });
}

CV_RGB CV_RAW_TO_COLOR(const CANVAS* c, uint32_t raw) {
  switch (c->layout) {
    case 1: case 2: case 3: {
      // A pixel can hold an index past the table's count; it reads as black.
      if (raw < c->ctab.count) return c->ctab.colors[raw];
      return CV_RGB{0, 0, 0};
    }
    // expand5 masks its argument, so the bits above each channel need no clearing here: 0x7C00
    // gives red 31, expanded to 65535, with green and blue 0.
    case 4: case 5: return CV_RGB{expand5(raw >> 10), expand5(raw >> 5), expand5(raw)};
    default: return CV_RGB{expand8(raw >> 16), expand8(raw >> 8), expand8(raw)};
  }
}

// Finds the nearest table entry by squared distance, or packs the top bits of each channel. The
// alpha byte of a 32-bit value is left 0 for the caller to fill in.
uint32_t CV_COLOR_TO_RAW(CANVAS* c, const CV_RGB& rgb) {
  switch (c->layout) {
    case 1: case 2: case 3: {
      if (c->lastIndex != UINT32_MAX && c->lastColor.red == rgb.red && c->lastColor.green == rgb.green &&
          c->lastColor.blue == rgb.blue)
        return c->lastIndex;
      uint32_t best = 0;
      int64_t bestd = INT64_MAX;
      for (uint32_t i = 0; i < c->ctab.count; ++i) {
        const CV_RGB& e = c->ctab.colors[i];
        // One squared difference can reach 65535 * 65535, too large for a signed 32-bit integer,
        // hence the 64-bit sums.
        int64_t dr = int64_t(e.red) - rgb.red, dg = int64_t(e.green) - rgb.green, db = int64_t(e.blue) - rgb.blue;
        int64_t d = dr * dr + dg * dg + db * db;
        // The strict comparison keeps the lowest index among equally near entries, and an exact
        // match ends the search.
        if (d < bestd) { bestd = d; best = i; if (!d) break; }
      }
      c->lastColor = rgb;
      c->lastIndex = best;
      return best;
    }
    case 4: case 5:
      return (uint32_t(rgb.red >> 11) << 10) | (uint32_t(rgb.green >> 11) << 5) | uint32_t(rgb.blue >> 11);
    default:
      return (uint32_t(rgb.red >> 8) << 16) | (uint32_t(rgb.green >> 8) << 8) | uint32_t(rgb.blue >> 8);
  }
}

int CV_GET_PIXEL(const CANVAS* c, int32_t h, int32_t v, CV_RGB* out) {
  // The bounds must be tested before read_px, which does no checking of its own. On failure out is
  // left untouched.
  if (!c || !out || h < 0 || h >= c->width || v < 0 || v >= c->height) return 0;
  *out = CV_RAW_TO_COLOR(c, read_px(c, CV_ROW(c, v), h));
  return 1;
}

CV_RECT CV_BOUNDS(const CANVAS* c) { return CV_RECT{0, 0, int16_t(c->height), int16_t(c->width)}; }
