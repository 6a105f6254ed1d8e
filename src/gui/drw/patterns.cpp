// Gradients, chessboards, colour bars, lamps, arrows and symbol icons.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/core/core.h"
#include "core/str/str.h"
#include "gui/drw/drw.h"

// Draws test patterns, lamps and symbols by setting the pen colour and calling the line, shape and
// text functions, so the same code serves plain and smooth contexts. Arguments are tested and the
// guard is run before anything is drawn, and the functions called run the guard again for
// themselves. Patterns and lamps leave the pen at their last shade, while arrows and icons draw in
// the colour the caller has selected. Symbol icons are cut from a centred strip measured in units
// of the icon's height, then built from arrows and bars.
void DRW_GRADIENT_RECT(ZKGDI* gdi, const Rect* rect, const RGBColor* color, u8 from, u8 to, u16 direction) {
  if (!rect || !color || (direction != 4 && direction != 5) || _GDI_CHECKGDI(&gdi)) return;
  const Rect& r = *rect;
  const i32 n = direction == 4 ? r.right - r.left : r.bottom - r.top;
  const f32 range = f32(std::abs(i32(to) - i32(from)));
  for (i32 i = 0; i < n; ++i) {
    // The level stops just short of `to`, because i never reaches n. From 100 to 50 over 4 lines
    // gives 100, 87, 75 and 62. An empty rectangle skips the loop, so n is not zero here.
    f32 step = f32(i) * range / f32(n);
    i32 level = i32(std::trunc(to >= from ? f32(from) + step : f32(from) - step));
    RGBColor c;
    GDI_FADE_RGB(color, &c, level);
    GDI_SET_FORE_RGB(gdi, c.red, c.green, c.blue);
    if (direction == 4) {
      DRW_MOVETO(gdi, i16(r.left + i), r.top);
      DRW_LINETO(gdi, i16(r.left + i), i16(r.bottom - 1));
    } else {
      DRW_MOVETO(gdi, r.left, i16(r.top + i));
      DRW_LINETO(gdi, i16(r.right - 1), i16(r.top + i));
    }
  }
}

void DRW_CHESS_RECT(ZKGDI* gdi, const Rect* rect, i16 square, i16 columns) {
  if (!rect || _GDI_CHECKGDI(&gdi)) return;
  const Rect& r = *rect;
  i32 size = square;
  // A square of 0 means derive the size: the width shared among the columns, or 24 when columns is
  // 0 too. More columns than pixels gives size 0, which must return before the divisions below.
  if (size == 0) size = columns ? (r.right - r.left) / columns : 24;
  if (size <= 0) return;
  const i32 cols = (r.right - r.left) / size, rows = (r.bottom - r.top) / size;
  for (i32 pass = 0; pass < 2; ++pass) {
    const u16 grey = pass == 0 ? 32768 : 49152;
    GDI_SET_FORE_RGB(gdi, grey, grey, grey);
    // The bounds are inclusive to cover the remainder at the right and bottom. With width 100 and
    // size 24, cols is 4 and the fifth column is cut to 96..100. Each pass paints one parity, so
    // the colour is set just twice.
    for (i32 c = 0; c <= cols; ++c)
      for (i32 w = 0; w <= rows; ++w) {
        if (((c + w) & 1) != pass) continue;
        Rect s;
        s.left = i16(r.left + size * c);
        s.top = i16(r.top + size * w);
        if (s.left > r.right || s.top > r.bottom) continue;
        s.right = i16(std::min<i32>(s.left + size, r.right));
        s.bottom = i16(std::min<i32>(s.top + size, r.bottom));
        DRW_PAINT_RECT(gdi, &s);
      }
  }
}

void DRW_COLORBAR(ZKGDI* gdi, const Rect* rect, u8 redStrip, u8 fullLevel) {
  if (!rect || _GDI_CHECKGDI(&gdi)) return;
  const Rect& r = *rect;
  // The strip forces the reduced level even when fullLevel is set; the white bar stays at 65535
  // either way.
  const u16 L = (fullLevel && !redStrip) ? 65535 : 49151;
  const RGBColor bars[8] = {{65535, 65535, 65535}, {L, L, 0}, {0, L, L}, {0, L, 0},
                            {L, 0, L},             {L, 0, 0}, {0, 0, L}, {0, 0, 0}};
  const i32 w = (r.right - r.left) / 8;
  for (i32 i = 0; i < 8; ++i) {
    // The last bar takes the rounding remainder: at width 100 the bars are 12 wide and the eighth
    // runs from 84 to 100.
    Rect b{r.top, i16(r.left + i * w), r.bottom, i16(i == 7 ? r.right : r.left + (i + 1) * w)};
    GDI_SET_FORE_RGB(gdi, bars[i].red, bars[i].green, bars[i].blue);
    DRW_PAINT_RECT(gdi, &b);
  }
  if (redStrip) {
    // Painted over the finished bars, so it must come after them. At height 100 it starts 67 rows
    // down.
    Rect s{i16(r.top + i32(std::trunc(f64(r.bottom - r.top) * 0.6788))), r.left, r.bottom, r.right};
    GDI_SET_FORE_RGB(gdi, L, 0, 0);
    DRW_PAINT_RECT(gdi, &s);
  }
}

void DRW_DRAW_LED(ZKGDI* gdi, const RGBColor* color, const Rect* rect, u8 on) {
  if (!color || !rect || _GDI_CHECKGDI(&gdi)) return;
  static const i32 kOn[5] = {40, 70, 80, 90, 100}, kOff[5] = {10, 20, 30, 40, 50};
  const i32* shade = on ? kOn : kOff;
  GDI_SET_ANTIALIAS(gdi, 1);
  Rect r = *rect;
  for (i32 i = 0; i < 5; ++i) {
    RGBColor c;
    GDI_FADE_RGB(color, &c, shade[i]);
    GDI_SET_FORE_RGB(gdi, c.red, c.green, c.blue);
    // Three one-pixel rings, then two filled ovals, each inset by one more pixel, so the shades
    // brighten towards the middle. The second fill covers the centre of the first.
    if (i < 3) DRW_FRAME_OVAL(gdi, &r);
    else DRW_PAINT_OVAL(gdi, &r);
    DRW_INSETRECT(&r, 1, 1);
  }
  // Smoothing ends up off whatever it was before, so a caller who wants it on must set it again.
  GDI_SET_ANTIALIAS(gdi, 0);
}

void DRW_DRAWARROW(ZKGDI* gdi, const Rect* rect, u16 direction) {
  if (!rect || direction > 3 || _GDI_CHECKGDI(&gdi)) return;
  const i32 t = rect->top + 1, l = rect->left + 1, b = rect->bottom - 1, r = rect->right - 1;
  const bool across = direction <= 1;
  // The base is the side opposite the tip and d is the depth from base to tip, both taken after
  // the one-pixel inset.
  const i32 base = across ? r - l : b - t, d = across ? b - t : r - l, h = base / 2, k = h - 1;
  Point p[4];
  i16 n = 3;
  auto P = [](i32 v, i32 hh) { return Point{i16(v), i16(hh)}; };
  // An odd base has a middle pixel for a single tip; an even one needs a two-pixel tip to stay
  // symmetric. Base 9 spans offsets 0 to 8 with the tip at 4; base 8 spans 0 to 7 with the tip at
  // 3 and 4.
  if (base & 1) {
    switch (direction) {
      case 0: p[0] = P(t, l); p[1] = P(t + d, l + h); p[2] = P(t, l + 2 * h); break;
      case 1: p[0] = P(t + d, l); p[1] = P(t + d, l + 2 * h); p[2] = P(t, l + h); break;
      case 2: p[0] = P(t + h, l); p[1] = P(t + 2 * h, l + d); p[2] = P(t, l + d); break;
      default: p[0] = P(t, l); p[1] = P(t + h, l + d); p[2] = P(t + 2 * h, l); break;
    }
  } else {
    n = 4;
    switch (direction) {
      case 0: p[0] = P(t, l); p[1] = P(t + d, l + k); p[2] = P(t + d, l + k + 1); p[3] = P(t, l + 2 * k + 1); break;
      case 1: p[0] = P(t + d, l); p[1] = P(t + d, l + 2 * k + 1); p[2] = P(t, l + k + 1); p[3] = P(t, l + k); break;
      case 2: p[0] = P(t + k, l); p[1] = P(t + k + 1, l); p[2] = P(t + 2 * k + 1, l + d); p[3] = P(t, l + d); break;
      default: p[0] = P(t, l); p[1] = P(t + 2 * k + 1, l); p[2] = P(t + k + 1, l + d); p[3] = P(t + k, l + d); break;
    }
  }
  DRW_PAINT_POLYPOINT(gdi, p, n);
}

namespace {

// The sub-rectangle from unit a to unit b of a strip q / 4 of H wide, cut in
// u units, centred on the rectangle.
struct Strip {
  i32 left, unit;
  Rect sub(const Rect& r, i32 a, i32 b) const {
    return Rect{r.top, i16(left + a * unit), r.bottom, i16(left + b * unit)};
  }
};
// With H 40, q 5 and u 5 the strip is 50 wide in units of 10. Division rounds the unit down, so
// any remainder is left at the right end.
Strip strip(const Rect& r, i32 H, i32 q, i32 u) {
  i32 w = H * q / 4;
  return Strip{(r.left + r.right - w) / 2, w / u};
}
// Narrowed as the right arrow: as wide as half the height.
Rect narrow(Rect s) {
  // Depth at half the base gives the arrow sides of about 45 degrees. Only the left edge of the
  // strip's cut survives.
  s.right = i16(s.left + s.bottom / 2 - s.top / 2);
  return s;
}
// Matches the one-pixel inset of DRW_DRAWARROW, so bars and arrows line up.
Rect bar(Rect s) {
  s.top = i16(s.top + 1);
  s.bottom = i16(s.bottom - 1);
  return s;
}

}  // namespace

void DRW_STD_ICON(ZKGDI* gdi, const Rect* rect, const u8* symbol) {
  if (!rect || !symbol || _GDI_CHECKGDI(&gdi)) return;
  Rect r = *rect;
  // An even height stays even through the inset, which takes the same amount off both ends: 41
  // becomes 40, then 30. Arrows in the icons therefore get the two-pixel tip.
  if ((r.bottom - r.top) & 1) r.bottom = i16(r.bottom - 1);
  DRW_INSETRECT(&r, 0, i16((r.bottom - r.top) / 8));
  const i32 H = r.bottom - r.top;
  auto is = [&](const char* s) { return STR_COMPARE(symbol, PStr(s)) == 0; };
  if (is(">")) {
    Rect a = narrow(strip(r, H, 2, 1).sub(r, 0, 1));
    DRW_DRAWARROW(gdi, &a, 3);
  } else if (is("||")) {
    Strip s = strip(r, H, 3, 3);
    Rect a = bar(s.sub(r, 0, 1)), b = bar(s.sub(r, 2, 3));
    DRW_PAINT_RECT(gdi, &a);
    DRW_PAINT_RECT(gdi, &b);
  } else if (is(">>") || is("<<")) {
    Strip s = strip(r, H, 5, 5);
    Rect a = narrow(s.sub(r, 0, 2)), b = narrow(s.sub(r, 3, 5));
    u16 dir = is(">>") ? 3 : 2;
    DRW_DRAWARROW(gdi, &a, dir);
    DRW_DRAWARROW(gdi, &b, dir);
  } else if (is("<||")) {
    Strip s = strip(r, H, 6, 6);
    Rect a = narrow(s.sub(r, 0, 2)), b = bar(s.sub(r, 3, 4)), c = bar(s.sub(r, 5, 6));
    DRW_DRAWARROW(gdi, &a, 2);
    DRW_PAINT_RECT(gdi, &b);
    DRW_PAINT_RECT(gdi, &c);
  } else if (is("^")) {
    // Twice as wide as tall and centred vertically: H 40 gives a box 40 by 20 starting 10 below
    // the top.
    const i32 half = H / 2, cx = (r.left + r.right) / 2, top = r.top + half / 2;
    Rect a{i16(top), i16(cx - half), i16(top + half), i16(cx - half + 2 * half)};
    DRW_DRAWARROW(gdi, &a, 1);
  } else if (is("->")) {
    Strip s = strip(r, H, 6, 6);
    Rect a = s.sub(r, 2, 6);
    // The head's right edge comes from H, not from the strip's end: with H 40 it spans left + 20
    // to left + 38.
    a.right = i16(s.left + H - 2);
    DRW_DRAWARROW(gdi, &a, 3);
    Rect shaft = s.sub(r, 0, 2);
    const i32 sh = H / 4, mid = (shaft.top + shaft.bottom) / 2;
    shaft.top = i16(mid - sh / 2);
    shaft.bottom = i16(shaft.top + sh);
    DRW_PAINT_RECT(gdi, &shaft);
  } else {
    // The text size follows the height, 25 for H 30, and these text settings stay selected in the
    // context afterwards.
    GDI_SET_TEXT_SPECS(gdi, ap.fontNames[1], 1, i16(std::trunc(f64(H) / 1.2)));
    DRW_STRING_BOX(gdi, symbol, &r, 1);
  }
}
