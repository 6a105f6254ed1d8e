// Pixel access and span painting shared by the canvas's files.
#pragma once

#include <algorithm>
#include <cstring>

#include "platform/canvas/canvas.h"

namespace cvi {

inline bool is_indexed(const CANVAS* c) { return c->layout >= 1 && c->layout <= 3; }
inline bool is_32(const CANVAS* c) { return c->layout == 6 || c->layout == 9; }

// Reads the stored value of pixel x of a row (see CV_GET_RAW for the form).
inline uint32_t read_px(const CANVAS* c, const uint8_t* row, int32_t x) {
  switch (c->layout) {
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1u;
    case 2: return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xFu;
    case 3: return row[x];
    case 4: { const uint8_t* p = row + 2 * size_t(x); return (uint32_t(p[0]) << 8) | p[1]; }
    case 5: { const uint8_t* p = row + 2 * size_t(x); return uint32_t(p[0]) | (uint32_t(p[1]) << 8); }
    case 6: { const uint8_t* p = row + 4 * size_t(x);
      return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }
    case 7: { const uint8_t* p = row + 3 * size_t(x);
      return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]; }
    case 8: { const uint8_t* p = row + 3 * size_t(x);
      return (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0]; }
    case 9: { const uint8_t* p = row + 4 * size_t(x);
      return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0]; }
  }
  return 0;
}

inline void write_px(CANVAS* c, uint8_t* row, int32_t x, uint32_t v) {
  switch (c->layout) {
    case 1: { uint8_t m = uint8_t(0x80u >> (x & 7));
      row[x >> 3] = uint8_t((v & 1) ? (row[x >> 3] | m) : (row[x >> 3] & ~m)); return; }
    case 2: { uint8_t& b = row[x >> 1];
      b = (x & 1) ? uint8_t((b & 0xF0) | (v & 0xF)) : uint8_t((b & 0x0F) | ((v & 0xF) << 4)); return; }
    case 3: row[x] = uint8_t(v); return;
    case 4: { uint8_t* p = row + 2 * size_t(x); p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); return; }
    case 5: { uint8_t* p = row + 2 * size_t(x); p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); return; }
    case 6: { uint8_t* p = row + 4 * size_t(x);
      p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v); return; }
    case 7: { uint8_t* p = row + 3 * size_t(x);
      p[0] = uint8_t(v >> 16); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v); return; }
    case 8: { uint8_t* p = row + 3 * size_t(x);
      p[2] = uint8_t(v >> 16); p[1] = uint8_t(v >> 8); p[0] = uint8_t(v); return; }
    case 9: { uint8_t* p = row + 4 * size_t(x);
      p[3] = uint8_t(v >> 24); p[2] = uint8_t(v >> 16); p[1] = uint8_t(v >> 8); p[0] = uint8_t(v); return; }
  }
}

// The bits of a stored value that carry colour (the alpha byte excluded).
inline uint32_t color_mask(const CANVAS* c) {
  switch (c->depth) {
    case 1: return 1;
    case 4: return 0xF;
    case 8: return 0xFF;
    case 16: return 0x7FFF;
    default: return 0xFFFFFF;
  }
}

// The clip rectangle intersected with the buffer; false when empty.
inline bool clip_box(const CANVAS* c, int32_t& t, int32_t& l, int32_t& b, int32_t& r) {
  t = std::max<int32_t>(c->clip.top, 0);
  l = std::max<int32_t>(c->clip.left, 0);
  b = std::min<int32_t>(c->clip.bottom, c->height);
  r = std::min<int32_t>(c->clip.right, c->width);
  return t < b && l < r;
}

// Adds the span [x0, x1) of row y (inside the buffer) to the damage.
inline void mark_span(const CANVAS* cc, int32_t y, int32_t x0, int32_t x1) {
  CANVAS* c = const_cast<CANVAS*>(cc);
  if (c->damageTop >= c->damageBottom) {
    c->damageTop = y, c->damageBottom = y + 1, c->damageLeft = x0, c->damageRight = x1;
    return;
  }
  c->damageTop = std::min(c->damageTop, y);
  c->damageBottom = std::max(c->damageBottom, y + 1);
  c->damageLeft = std::min(c->damageLeft, x0);
  c->damageRight = std::max(c->damageRight, x1);
}

// Calls f(x0, x1) for each piece of the span [x0, x1) on row y that lies in
// the buffer, the clip rectangle and the clip region.
template <class F>
inline void for_clipped(const CANVAS* c, int32_t y, int32_t x0, int32_t x1, F&& f) {
  int32_t t, l, b, r;
  if (!clip_box(c, t, l, b, r) || y < t || y >= b) return;
  x0 = std::max(x0, l);
  x1 = std::min(x1, r);
  if (x0 >= x1) return;
  mark_span(c, y, x0, x1);
  if (!c->hasClipRegion) { f(x0, x1); return; }
  for (const CV_RECT& rr : c->clipRegion.rects) {
    if (y < rr.top || y >= rr.bottom) continue;
    int32_t a = std::max<int32_t>(x0, rr.left), z = std::min<int32_t>(x1, rr.right);
    if (a < z) f(a, z);
  }
}

// What a shape paints with: the pen mode and pattern with the colours already
// turned into stored values.
struct Brush {
  uint16_t mode;
  const uint8_t* pattern;
  uint32_t fore, back, mask;
};
Brush pen_brush(CANVAS* c);

// Paints the clipped span [x0, x1) of row y with the brush.
void paint_span_raw(CANVAS* c, int32_t y, int32_t x0, int32_t x1, const Brush& br);
// Clips and paints.
inline void paint_span(CANVAS* c, int32_t y, int32_t x0, int32_t x1, const Brush& br) {
  for_clipped(c, y, x0, x1, [&](int32_t a, int32_t z) { paint_span_raw(c, y, a, z, br); });
}
// Stores one value over [x0, x1) of row y (already clipped).
void fill_raw(CANVAS* c, uint8_t* row, int32_t x0, int32_t x1, uint32_t v);
// Inverts the colour bits over [x0, x1) of row y (already clipped).
void invert_raw(CANVAS* c, uint8_t* row, int32_t x0, int32_t x1);

// Rows of half-open intervals, merged before painting so that each pixel is
// painted once however many pieces cover it.
struct SpanSet {
  int32_t top = 0;
  std::vector<std::vector<std::pair<int32_t, int32_t>>> rows;
  void add(int32_t y, int32_t x0, int32_t x1);
  void paint(CANVAS* c, const Brush& br);
};

// 16-bit channel forms.
inline uint16_t expand8(uint32_t x) { return uint16_t((x & 0xFF) * 257u); }
inline uint16_t expand5(uint32_t x) { x &= 31; return uint16_t((x << 11) | (x << 6) | (x << 1) | (x >> 4)); }

}  // namespace cvi
