// Rect-list regions: disjoint rectangles, kept disjoint by every operation.
#include "platform/canvas/canvas_internal.h"

using namespace cvi;

namespace {

// Keeps a region as a list of half-open rectangles and edits it one rectangle at a time. Union and
// difference both rest on subtract: union appends the parts of the new rectangle not yet covered,
// and difference carves the rectangle out of each entry. New pieces are gathered in separate
// vectors, so no loop changes the list it walks.
bool empty(const CV_RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

bool sect(const CV_RECT& a, const CV_RECT& b, CV_RECT& out) {
  // Written even when the result is false, so out may then hold an inverted rectangle. Rectangles
  // that merely touch do not intersect.
  out = CV_RECT{std::max(a.top, b.top), std::max(a.left, b.left), std::min(a.bottom, b.bottom),
                std::min(a.right, b.right)};
  return !empty(out);
}

// Appends the pieces of a that b does not cover (at most four).
void subtract(const CV_RECT& a, const CV_RECT& b, std::vector<CV_RECT>& out) {
  CV_RECT s;
  if (!sect(a, b, s)) { out.push_back(a); return; }
  // Strips above and below take a's full width, side pieces just the shared rows, so none overlap.
  // Cutting rows 2 to 5, columns 3 to 6 from a 10 by 10 square leaves rows 0 to 2 and 5 to 10
  // whole, plus columns 0 to 3 and 6 to 10 between.
  if (a.top < s.top) out.push_back(CV_RECT{a.top, a.left, s.top, a.right});
  if (s.bottom < a.bottom) out.push_back(CV_RECT{s.bottom, a.left, a.bottom, a.right});
  if (a.left < s.left) out.push_back(CV_RECT{s.top, a.left, s.bottom, s.left});
  if (s.right < a.right) out.push_back(CV_RECT{s.top, s.right, s.bottom, a.right});
}

int16_t clamp16(int32_t v) { return int16_t(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX)); }

}  // namespace

void CV_RGN_SET_RECT(CV_REGION* r, const CV_RECT& rect) {
  if (!r) return;
  r->rects.clear();
  if (!empty(rect)) r->rects.push_back(rect);
}

void CV_RGN_UNION_RECT(CV_REGION* r, const CV_RECT& rect) {
  if (!r || empty(rect)) return;
  std::vector<CV_RECT> pieces{rect}, next;
  for (const CV_RECT& e : r->rects) {
    next.clear();
    for (const CV_RECT& p : pieces) subtract(p, e, next);
    pieces.swap(next);
    // Nothing left means the region already covers the rectangle.
    if (pieces.empty()) return;
  }
  r->rects.insert(r->rects.end(), pieces.begin(), pieces.end());
}

void CV_RGN_DIFF_RECT(CV_REGION* r, const CV_RECT& rect) {
  if (!r || empty(rect)) return;
  std::vector<CV_RECT> out;
  for (const CV_RECT& e : r->rects) subtract(e, rect, out);
  r->rects.swap(out);
}

void CV_RGN_SECT_RECT(CV_REGION* r, const CV_RECT& rect) {
  if (!r) return;
  std::vector<CV_RECT> out;
  CV_RECT s;
  for (const CV_RECT& e : r->rects)
    if (sect(e, rect, s)) out.push_back(s);
  r->rects.swap(out);
}

void CV_RGN_OFFSET(CV_REGION* r, int16_t dh, int16_t dv) {
  if (!r) return;
  std::vector<CV_RECT> out;
  for (const CV_RECT& e : r->rects) {
    // Moved right by 10, columns 32750 to 32765 are trimmed to 32760 to 32767, while 32760 to
    // 32765 collapse to nothing.
    CV_RECT m{clamp16(e.top + dv), clamp16(e.left + dh), clamp16(e.bottom + dv), clamp16(e.right + dh)};
    if (!empty(m)) out.push_back(m);  // a piece pushed past the coordinate range is dropped
  }
  r->rects.swap(out);
}

bool CV_RGN_CONTAINS(const CV_REGION* r, int16_t h, int16_t v) {
  if (!r) return false;
  for (const CV_RECT& e : r->rects)
    if (h >= e.left && h < e.right && v >= e.top && v < e.bottom) return true;
  return false;
}

bool CV_RGN_EMPTY(const CV_REGION* r) { return !r || r->rects.empty(); }

CV_RECT CV_RGN_BOUNDS(const CV_REGION* r) {
  // Also guards the read of the first rectangle below.
  if (CV_RGN_EMPTY(r)) return CV_RECT{0, 0, 0, 0};
  CV_RECT b = r->rects[0];
  for (const CV_RECT& e : r->rects) {
    b.top = std::min(b.top, e.top);
    b.left = std::min(b.left, e.left);
    b.bottom = std::max(b.bottom, e.bottom);
    b.right = std::max(b.right, e.right);
  }
  return b;
}

void CV_PAINT_REGION(CANVAS* c, const CV_REGION* r) {
  if (!c || !r) return;
  for (const CV_RECT& e : r->rects) CV_PAINT_RECT(c, e);
}

void CV_INVERT_REGION(CANVAS* c, const CV_REGION* r) {
  if (!c || !r) return;
  // Relies on the rectangles being disjoint: a pixel covered twice would be inverted back.
  for (const CV_RECT& e : r->rects) CV_INVERT_RECT(c, e);
}
