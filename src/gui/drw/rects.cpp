// Rectangle helpers: 16-bit arithmetic, no context.
#include <algorithm>

#include "gui/drw/drw.h"

// Computes rectangles without drawing or keeping state, and ignores null pointers instead of
// failing. Right and bottom lie one past the last pixel, as the point and intersection tests show.
// Rect is initialised in the order top, left, bottom, right, while the parameters here start with
// left. Fitting builds on clipping and union, letterboxing on centring, and the point lookup on
// the cell lookup, so a change to a basic helper reaches those too.
void DRW_SETRECT(Rect* r, i16 left, i16 top, i16 right, i16 bottom) {
  if (r) *r = Rect{top, left, bottom, right};
}

void DRW_OFFSETRECT(Rect* r, i16 dh, i16 dv) {
  if (!r) return;
  r->left = i16(r->left + dh); r->right = i16(r->right + dh);
  r->top = i16(r->top + dv); r->bottom = i16(r->bottom + dv);
}

// Negative amounts grow the rectangle. Nothing stops the edges from crossing: a width of 4 inset
// by 3 becomes -2.
void DRW_INSETRECT(Rect* r, i16 dh, i16 dv) {
  if (!r) return;
  r->left = i16(r->left + dh); r->right = i16(r->right - dh);
  r->top = i16(r->top + dv); r->bottom = i16(r->bottom - dv);
}

u8 DRW_SECTRECT(const Rect* a, const Rect* b, Rect* out) {
  if (!a || !b || !out) return 0;
  Rect s{std::max(a->top, b->top), std::max(a->left, b->left), std::min(a->bottom, b->bottom),
         std::min(a->right, b->right)};
  // Rectangles that only touch count as not meeting, and the result is then zeroed.
  if (s.top >= s.bottom || s.left >= s.right) {
    *out = Rect{0, 0, 0, 0};
    return 0;
  }
  *out = s;
  return 1;
}

// The output may be one of the inputs, which DRW_FIT_RECT relies on. Empty rectangles are not
// skipped, so an all-zero one stretches the union to the origin.
void DRW_UNIONRECT(const Rect* a, const Rect* b, Rect* out) {
  if (!a || !b || !out) return;
  *out = Rect{std::min(a->top, b->top), std::min(a->left, b->left), std::max(a->bottom, b->bottom),
              std::max(a->right, b->right)};
}

u8 DRW_PTINRECT(Point p, const Rect* r) {
  return r && p.h >= r->left && p.h < r->right && p.v >= r->top && p.v < r->bottom ? 1 : 0;
}

// Without overlap the result is inverted, not zeroed: 50..60 clipped to 0..40 becomes 50..40.
void DRW_CLIP_RECT_TO_RECT(Rect* r, const Rect* b) {
  if (!r || !b) return;
  r->top = std::max(r->top, b->top);
  r->left = std::max(r->left, b->left);
  r->bottom = std::min(r->bottom, b->bottom);
  r->right = std::min(r->right, b->right);
}

void DRW_FIT_RECT(Rect* a, Rect* b, u8 inward) {
  if (!a || !b) return;
  // Inward trims b to a and leaves a alone; outward grows a to hold b and leaves b alone.
  if (inward) DRW_CLIP_RECT_TO_RECT(b, a);
  else DRW_UNIONRECT(a, b, a);
}

void DRW_CENTRE_RECT(Rect bounds, Rect* r) {
  if (!r) return;
  const i16 w = i16(r->right - r->left), h = i16(r->bottom - r->top);
  r->left = i16(bounds.left + (i16(bounds.right - bounds.left) - w) / 2);
  r->top = i16(bounds.top + (i16(bounds.bottom - bounds.top) - h) / 2);
  r->right = i16(r->left + w);
  r->bottom = i16(r->top + h);
}

void DRW_LETTERBOX_RECT(const Rect* source, const Rect* target, Rect* out) {
  if (!source || !target || !out) return;
  // 32-bit products: sizes up to 32767 squared do not fit 16 bits.
  const i32 sw = source->right - source->left, sh = source->bottom - source->top;
  const i32 tw = target->right - target->left, th = target->bottom - target->top;
  i32 w = 0, h = 0;
  if (sw > 0 && sh > 0) {
    // Tries the full target width first and falls back to the full height. A 400 by 300 source in
    // a 200 by 100 target would need height 150, so it becomes 133 by 100.
    const i32 fh = tw * sh / sw;
    if (fh > th) { w = th * sw / sh; h = th; }
    else { w = tw; h = fh; }
  }
  *out = Rect{0, 0, i16(h), i16(w)};
  DRW_CENTRE_RECT(*target, out);
}

void DRW_INDEX_RECT(Rect rect, Rect* out, i16 columns, i16 rows, i16 column, i16 row) {
  if (!out) return;
  const i32 cw = columns > 0 ? (rect.right - rect.left) / columns : 0;
  const i32 ch = rows > 0 ? (rect.bottom - rect.top) / rows : 0;
  if (cw <= 0 || ch <= 0) {
    *out = Rect{rect.top, rect.left, rect.top, rect.left};
    return;
  }
  // Remainder pixels belong to no cell: 3 columns in 100 pixels are 33 wide and end at 99. The
  // indexes are not range-checked.
  out->left = i16(rect.left + column * cw);
  out->top = i16(rect.top + row * ch);
  out->right = i16(out->left + cw);
  out->bottom = i16(out->top + ch);
}

void DRW_INDEX_RECT_P(Point p, Rect rect, Rect* out, i16 columns, i16 rows, i16* column, i16* row) {
  const i32 cw = columns > 0 ? (rect.right - rect.left) / columns : 0;
  const i32 ch = rows > 0 ? (rect.bottom - rect.top) / rows : 0;
  i32 c = 0, w = 0;
  if (cw > 0 && ch > 0) {
    // Points outside, or on the remainder pixels, go to the nearest cell: offset 99 in that grid
    // gives 3, clamped to 2. Positive cell sizes imply counts of at least 1, so the clamp range is
    // valid.
    c = std::clamp<i32>((p.h - rect.left) / cw, 0, columns - 1);
    w = std::clamp<i32>((p.v - rect.top) / ch, 0, rows - 1);
  }
  if (column) *column = i16(c);
  if (row) *row = i16(w);
  if (out && column && row) DRW_INDEX_RECT(rect, out, columns, rows, i16(c), i16(w));
}
