// Drawing state and the pen-mode shapes: spans, rectangles, lines, ovals,
// polygons.
#include <cmath>

#include "platform/canvas/canvas_internal.h"

using namespace cvi;

// Draws pen-mode shapes on a canvas by cutting each one into half-open pixel spans, one or more a
// row. The setters store colours, pen, pattern and clip in the canvas; pen_brush gathers what
// painting needs into a Brush when a shape starts, and paint_span takes it row by row. Rectangles,
// ovals and filled polygons work out their spans directly. Lines and polygon frames first collect
// theirs in a SpanSet, since pen positions overlap and a pixel painted twice in xor mode would
// return to its old value.
const uint8_t CV_PAT_BLACK[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const uint8_t CV_PAT_GRAY[8] = {0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55};
const uint8_t CV_PAT_WHITE[8] = {0, 0, 0, 0, 0, 0, 0, 0};

void CV_SET_FORE(CANVAS* c, const CV_RGB& rgb) { if (c) c->fore = rgb; }
void CV_SET_BACK(CANVAS* c, const CV_RGB& rgb) { if (c) c->back = rgb; }

void CV_SET_PEN_SIZE(CANVAS* c, int16_t width, int16_t height) {
  if (!c) return;
  // A zero in either dimension makes lines and frames draw nothing; painted shapes ignore the pen
  // size.
  c->penWidth = width < 0 ? 0 : width;
  c->penHeight = height < 0 ? 0 : height;
}

void CV_SET_PEN_MODE(CANVAS* c, uint16_t mode) {
  // An unknown mode is ignored and the previous one stays.
  if (c && mode <= CV_NOT_PAT_COPY) c->penMode = mode;
}

void CV_SET_PEN_PAT(CANVAS* c, const uint8_t pattern[8]) {
  if (c && pattern) std::memcpy(c->pattern, pattern, 8);
}

void CV_SET_CLIP(CANVAS* c, const CV_RECT* rect) {
  if (!c) return;
  c->clip = rect ? *rect : CV_BOUNDS(c);
}

void CV_SET_CLIP_REGION(CANVAS* c, const CV_REGION* region) {
  if (!c) return;
  c->hasClipRegion = region != nullptr;
  // The flag, not an empty list, marks the absence of a region: a region without rects still sets
  // hasClipRegion.
  if (region) c->clipRegion = *region; else c->clipRegion.rects.clear();
}

void CV_MOVE_TO(CANVAS* c, int16_t h, int16_t v) {
  // CV_POINT takes the vertical coordinate first, the reverse of the parameters.
  if (c) c->pen = CV_POINT{v, h};
}

namespace cvi {

Brush pen_brush(CANVAS* c) {
  return Brush{c->penMode, c->pattern, CV_COLOR_TO_RAW(c, c->fore), CV_COLOR_TO_RAW(c, c->back), color_mask(c)};
}

void fill_raw(CANVAS* c, uint8_t* row, int32_t x0, int32_t x1, uint32_t v) {
  // Needs x0 <= x1: a negative difference would turn into a huge unsigned count.
  size_t n = size_t(x1 - x0);
  switch (c->layout) {
    case 3: std::memset(row + x0, int(v & 0xFF), n); return;
    case 6: case 9: {
      uint8_t b[4];
      uint8_t* p = row + 4 * size_t(x0);
      // One pixel is encoded by write_px into a scratch buffer, so the bulk copies below keep its
      // byte order.
      write_px(c, b, 0, v);
      uint32_t w;
      std::memcpy(&w, b, 4);
      // Whole-word stores need a 4-byte aligned address; other rows go through memcpy.
      if ((reinterpret_cast<uintptr_t>(p) & 3) == 0) {
        std::fill_n(reinterpret_cast<uint32_t*>(p), n, w);
      } else {
        for (size_t i = 0; i < n; ++i) std::memcpy(p + 4 * i, &w, 4);
      }
      return;
    }
    case 4: case 5: {
      uint8_t b[2];
      write_px(c, b, 0, v);
      uint8_t* p = row + 2 * size_t(x0);
      for (size_t i = 0; i < n; ++i) { p[2 * i] = b[0]; p[2 * i + 1] = b[1]; }
      return;
    }
    default:
      for (int32_t x = x0; x < x1; ++x) write_px(c, row, x, v);
  }
}

// Flips the colour bits of [x0, x1). In layouts 6 and 9 the alpha byte (first and last in memory)
// is left alone, and the default case relies on color_mask for the same choice of bits.
void invert_raw(CANVAS* c, uint8_t* row, int32_t x0, int32_t x1) {
  switch (c->layout) {
    case 6: for (int32_t x = x0; x < x1; ++x) { uint8_t* p = row + 4 * size_t(x); p[1] ^= 0xFF; p[2] ^= 0xFF; p[3] ^= 0xFF; } return;
    case 9: for (int32_t x = x0; x < x1; ++x) { uint8_t* p = row + 4 * size_t(x); p[0] ^= 0xFF; p[1] ^= 0xFF; p[2] ^= 0xFF; } return;
    case 3: for (int32_t x = x0; x < x1; ++x) row[x] ^= 0xFF; return;
    default: {
      uint32_t m = color_mask(c);
      for (int32_t x = x0; x < x1; ++x) write_px(c, row, x, read_px(c, row, x) ^ m);
    }
  }
}

void paint_span_raw(CANVAS* c, int32_t y, int32_t x0, int32_t x1, const Brush& br) {
  // No bounds are checked from here on, so y and [x0, x1) must already lie inside the canvas.
  uint8_t* row = c->base + size_t(y) * c->rowBytes;
  // The pattern is anchored to canvas coordinates, not to the shape, so neighbouring shapes
  // continue it without a seam.
  uint8_t p = br.pattern[y & 7];
  // A pattern row of one value needs no test per pixel and can use the bulk routines.
  if (p == 0xFF || p == 0x00) {
    bool on = p == 0xFF;
    switch (br.mode) {
      case CV_PAT_COPY: fill_raw(c, row, x0, x1, on ? br.fore : br.back); return;
      case CV_PAT_XOR: if (on) invert_raw(c, row, x0, x1); return;
      case CV_PAT_BIC: if (on) fill_raw(c, row, x0, x1, br.back); return;
      // The remaining case is a copy with the two colours swapped.
      default: fill_raw(c, row, x0, x1, on ? br.back : br.fore); return;
    }
  }
  for (int32_t x = x0; x < x1; ++x) {
    // The high bit is the leftmost pixel: x = 10 gives x & 7 = 2 and so tests bit 5.
    bool on = (p >> (7 - (x & 7))) & 1;
    switch (br.mode) {
      case CV_PAT_COPY: write_px(c, row, x, on ? br.fore : br.back); break;
      case CV_PAT_XOR: if (on) write_px(c, row, x, read_px(c, row, x) ^ br.mask); break;
      case CV_PAT_BIC: if (on) write_px(c, row, x, br.back); break;
      default: write_px(c, row, x, on ? br.back : br.fore); break;
    }
  }
}

void SpanSet::add(int32_t y, int32_t x0, int32_t x1) {
  if (x0 >= x1) return;
  if (rows.empty()) top = y;
  // Row i must stand for y = top + i. With top at 5, adding y = 3 inserts two empty rows in front
  // and moves top to 3.
  if (y < top) {
    rows.insert(rows.begin(), size_t(top - y), {});
    top = y;
  }
  if (size_t(y - top) >= rows.size()) rows.resize(size_t(y - top) + 1);
  rows[size_t(y - top)].push_back({x0, x1});
}

void SpanSet::paint(CANVAS* c, const Brush& br) {
  for (size_t i = 0; i < rows.size(); ++i) {
    auto& r = rows[i];
    if (r.empty()) continue;
    std::sort(r.begin(), r.end());
    int32_t a = r[0].first, z = r[0].second;
    for (size_t k = 1; k < r.size(); ++k) {
      // Sorted spans that overlap or touch are joined: [2, 5), [4, 9), [12, 14) are painted as [2,
      // 9) and [12, 14), each pixel once.
      if (r[k].first <= z) { z = std::max(z, r[k].second); continue; }
      paint_span(c, top + int32_t(i), a, z, br);
      a = r[k].first;
      z = r[k].second;
    }
    paint_span(c, top + int32_t(i), a, z, br);
  }
}

}  // namespace cvi

namespace {

// Adds the pixels a pen covers along a line from (h0, v0) to (h1, v1).
void line_spans(SpanSet& s, int32_t h0, int32_t v0, int32_t h1, int32_t v1, int32_t pw, int32_t ph) {
  // Bresenham's line with dy held negative, so one error term serves all directions. From (0, 0)
  // to (3, 1), err starts at 2 and the points are (0, 0), (1, 0), (2, 1), (3, 1).
  int32_t dx = std::abs(h1 - h0), dy = -std::abs(v1 - v0);
  int32_t sx = h0 < h1 ? 1 : -1, sy = v0 < v1 ? 1 : -1;
  int32_t err = dx + dy, x = h0, y = v0;
  // Collect one interval per point and row; the set merges them.
  for (;;) {
    // The pen hangs to the right of and below the point.
    for (int32_t k = 0; k < ph; ++k) s.add(y + k, x, x + pw);
    // Tested after adding, so the end point is covered and a line of no length still leaves one
    // pen mark.
    if (x == h1 && y == v1) break;
    int32_t e2 = 2 * err;
    if (e2 >= dy) { err += dy; x += sx; }
    if (e2 <= dx) { err += dx; y += sy; }
  }
}

bool empty_rect(const CV_RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// The pixel columns [a, z) of row y whose centres lie inside the oval of r.
bool oval_row(const CV_RECT& r, int32_t y, int32_t& a, int32_t& z) {
  double cx = (r.left + r.right) / 2.0, cy = (r.top + r.bottom) / 2.0;
  double rx = (r.right - r.left) / 2.0, ry = (r.bottom - r.top) / 2.0;
  // Measured at the row's centre in units of the vertical radius; r must not be empty, or this
  // divides by zero. For a 4 by 4 oval at the origin, row 0 gives -0.75, half about 1.32 and
  // columns [1, 3).
  double dy = (y + 0.5 - cy) / ry;
  if (dy <= -1.0 || dy >= 1.0) return false;
  double half = rx * std::sqrt(1.0 - dy * dy);
  a = int32_t(std::ceil(cx - half - 0.5));
  z = int32_t(std::floor(cx + half - 0.5)) + 1;
  // Near the tip of an oval of even width, no pixel centre may lie inside.
  return a < z;
}

}  // namespace

void CV_LINE_TO(CANVAS* c, int16_t h, int16_t v) {
  if (!c) return;
  if (c->penWidth > 0 && c->penHeight > 0) {
    SpanSet s;
    line_spans(s, c->pen.h, c->pen.v, h, v, c->penWidth, c->penHeight);
    s.paint(c, pen_brush(c));
  }
  // The pen moves even when its size is zero, so the next line starts here.
  c->pen = CV_POINT{v, h};
}

void CV_PAINT_RECT(CANVAS* c, const CV_RECT& r) {
  if (!c || empty_rect(r)) return;
  Brush br = pen_brush(c);
  for (int32_t y = std::max<int32_t>(r.top, 0); y < std::min<int32_t>(r.bottom, c->height); ++y)
    paint_span(c, y, r.left, r.right, br);
}

void CV_ERASE_RECT(CANVAS* c, const CV_RECT& r) {
  if (!c || empty_rect(r)) return;
  Brush br = pen_brush(c);
  br.mode = CV_PAT_COPY;
  // An all-zero pattern in copy mode paints the back colour everywhere, whatever the pen's own
  // mode and pattern.
  br.pattern = CV_PAT_WHITE;
  for (int32_t y = std::max<int32_t>(r.top, 0); y < std::min<int32_t>(r.bottom, c->height); ++y)
    paint_span(c, y, r.left, r.right, br);
}

void CV_FRAME_RECT(CANVAS* c, const CV_RECT& r) {
  if (!c || empty_rect(r) || c->penWidth <= 0 || c->penHeight <= 0) return;
  int32_t pw = c->penWidth, ph = c->penHeight;
  // When opposite sides meet or overlap, the frame is the whole rectangle; painting the sides
  // apart would hit shared pixels twice. Width 6 with a pen 3 wide is already solid.
  if (r.right - r.left <= 2 * pw || r.bottom - r.top <= 2 * ph) { CV_PAINT_RECT(c, r); return; }
  Brush br = pen_brush(c);
  for (int32_t y = std::max<int32_t>(r.top, 0); y < std::min<int32_t>(r.bottom, c->height); ++y) {
    if (y < r.top + ph || y >= r.bottom - ph) {
      paint_span(c, y, r.left, r.right, br);
    } else {
      paint_span(c, y, r.left, r.left + pw, br);
      paint_span(c, y, r.right - pw, r.right, br);
    }
  }
}

void CV_INVERT_RECT(CANVAS* c, const CV_RECT& r) {
  if (!c || empty_rect(r)) return;
  // Calls invert_raw directly, so pen mode, pattern and colours play no part.
  for (int32_t y = std::max<int32_t>(r.top, 0); y < std::min<int32_t>(r.bottom, c->height); ++y)
    for_clipped(c, y, r.left, r.right, [&](int32_t a, int32_t z) { invert_raw(c, CV_ROW(c, y), a, z); });
}

void CV_PAINT_OVAL(CANVAS* c, const CV_RECT& r) {
  if (!c || empty_rect(r)) return;
  Brush br = pen_brush(c);
  for (int32_t y = std::max<int32_t>(r.top, 0); y < std::min<int32_t>(r.bottom, c->height); ++y) {
    int32_t a, z;
    if (oval_row(r, y, a, z)) paint_span(c, y, a, z, br);
  }
}

void CV_FRAME_OVAL(CANVAS* c, const CV_RECT& r) {
  if (!c || empty_rect(r) || c->penWidth <= 0 || c->penHeight <= 0) return;
  CV_RECT in{int16_t(r.top + c->penHeight), int16_t(r.left + c->penWidth), int16_t(r.bottom - c->penHeight),
             int16_t(r.right - c->penWidth)};
  if (empty_rect(in)) { CV_PAINT_OVAL(c, r); return; }
  Brush br = pen_brush(c);
  for (int32_t y = std::max<int32_t>(r.top, 0); y < std::min<int32_t>(r.bottom, c->height); ++y) {
    int32_t a, z, ia, iz;
    if (!oval_row(r, y, a, z)) continue;
    // Rows where the inner oval covers no pixel centre are painted whole below.
    if (y >= in.top && y < in.bottom && oval_row(in, y, ia, iz)) {
      paint_span(c, y, a, std::min(ia, z), br);
      paint_span(c, y, std::max(iz, a), z, br);
    } else {
      paint_span(c, y, a, z, br);
    }
  }
}

void CV_PAINT_POLY(CANVAS* c, const CV_POINT* pts, int count) {
  if (!c || !pts || count < 3) return;
  int32_t top = INT32_MAX, bottom = INT32_MIN;
  for (int i = 0; i < count; ++i) { top = std::min<int32_t>(top, pts[i].v); bottom = std::max<int32_t>(bottom, pts[i].v); }
  top = std::max(top, 0);
  bottom = std::min(bottom, c->height);
  Brush br = pen_brush(c);
  std::vector<double> xs;
  for (int32_t y = top; y < bottom; ++y) {
    double yc = y + 0.5;
    xs.clear();
    for (int i = 0; i < count; ++i) {
      const CV_POINT& p = pts[i];
      const CV_POINT& q = pts[(i + 1) % count];
      // A horizontal edge crosses no row centre, and its zero height would divide by zero below.
      if (p.v == q.v) continue;
      double y0 = std::min(p.v, q.v), y1 = std::max(p.v, q.v);
      if (yc < y0 || yc >= y1) continue;
      xs.push_back(p.h + (yc - p.v) * double(q.h - p.h) / double(q.v - p.v));
    }
    std::sort(xs.begin(), xs.end());
    // Crossings pair up by the even-odd rule, so overlapping parts can leave holes. Rounding keeps
    // pixels whose centre is in the half-open interval: crossings 1.2 and 4.5 give columns [1, 4).
    for (size_t k = 0; k + 1 < xs.size(); k += 2)
      paint_span(c, y, int32_t(std::ceil(xs[k] - 0.5)), int32_t(std::ceil(xs[k + 1] - 0.5)), br);
  }
}

void CV_FRAME_POLY(CANVAS* c, const CV_POINT* pts, int count) {
  if (!c || !pts || count < 1) return;
  if (c->penWidth > 0 && c->penHeight > 0) {
    // One set for all edges, so corners shared by two edges are painted once.
    SpanSet s;
    for (int i = 0; i < count; ++i) {
      const CV_POINT& p = pts[i];
      const CV_POINT& q = pts[(i + 1) % count];
      line_spans(s, p.h, p.v, q.h, q.v, c->penWidth, c->penHeight);
    }
    s.paint(c, pen_brush(c));
  }
  // The outline closes on its first point, and the pen is left there even if nothing was drawn.
  c->pen = pts[0];
}
