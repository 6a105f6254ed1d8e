// LCD drawing: the glyph table, segments as lines of an s x s pen (or, in
// smooth drawing, the seven plain segments as rectangles), the separators'
// dots and dashes, the title and the frame. Every pass enters the view's
// context once and runs per screen the element covers.
#include <cstring>

#include "gui/drw/drw.h"
#include "gui/element/element.h"
#include "gui/lc/lc_internal.h"
#include "gui/pen/pen.h"
#include "gui/view/view.h"
#include "gui/wind/wind.h"

namespace {

// Segment bits.
enum : u16 {
  kTop = 1, kMiddle = 2, kBottom = 4, kUpperLeft = 8, kLowerLeft = 16, kUpperRight = 32, kLowerRight = 64,
  kDiagUL = 0x80, kDiagLL = 0x100, kDiagUR = 0x200, kDiagLR = 0x400, kHalfLeft = 0x800, kHalfRight = 0x1000,
  kPoint = 0x2000,
  kSeven = 0x7F,     // the 7-segment digit
  kPlain = 0x1FFF,   // every segment of mode 3
};

struct GlyphTable {
  u16 mask[123] = {};
  constexpr GlyphTable() {
    const u16 codes[29] = {125, 96, 55, 103, 106, 79, 95, 97, 127, 111, 123, 94, 22, 118, 31, 27,
                           2,   0,  8192, 122, 16, 0, 28, 82, 86, 59, 0, 18, 30};
    for (int i = 0; i < 29; ++i) mask[i] = codes[i];
    struct Letter {
      char c;
      u16 m;
    };
    const Letter letters[] = {{'O', 125},  {'I', 96},   {'S', 79},   {'A', 123},  {'D', 118},  {'H', 122},
                              {'L', 28},   {'P', 59},   {'B', 3613}, {'C', 29},   {'E', 2077}, {'F', 2073},
                              {'G', 4189}, {'J', 116},  {'K', 3608}, {'M', 760},  {'N', 121},  {'Q', 107},
                              {'R', 3609}, {'T', 2076}, {'U', 124},  {'V', 792},  {'W', 1400}, {'X', 1920},
                              {'Y', 896},  {'Z', 773}};
    for (const Letter& l : letters) {
      mask[u8(l.c)] = l.m;
      mask[u8(l.c + ('a' - 'A'))] = l.m;
    }
    mask[u8('-')] = 2;
    mask[u8('<')] = 1536;
    mask[u8('>')] = 384;
  }
};
constexpr GlyphTable kGlyphs;

struct Pass {
  N_Lcd* s;
  ZKGDI* g;
  u32 which;  // digits to draw
  void (*body)(Pass& p, ZK_VIEW* v, u8 color);
};

bool Enabled(const N_Lcd* s) { return (s->element->flags & ZK_ELEM_ENABLED) != 0; }

void SetSize(ZK_PEN* pen, i16 size) {
  ZK_PEN_ATTR a{};
  a.mask = ZK_PEN_ATTR_SIZE;
  a.attr.size = size;
  ZK_PEN_CHANGE(pen, &a);
}

void Line(ZKGDI* g, i32 x1, i32 y1, i32 x2, i32 y2) {
  DRW_MOVETO(g, i16(x1), i16(y1));
  DRW_LINETO(g, i16(x2), i16(y2));
}

// The segments of `mask` in the inset digit rectangle r with thickness s.
void Segments(ZKGDI* g, u16 mask, Rect r, i32 s) {
  const bool cg = g->cg != nullptr;
  if (cg) DRW_OFFSETRECT(&r, 1, 1);
  const i32 k = cg ? s : s - 1;
  const i32 t = r.top, l = r.left, b = r.bottom, rr = r.right;
  const i32 m = t + (b - t) / 2 - s / 2, cx = l + (rr - l) / 2;
  const i32 h1 = s / 2, o = s % 2, h2 = h1 + o;
  // Smooth drawing paints the plain segments as rectangles around the line.
  auto horizontal = [&](i32 x1, i32 y, i32 x2) {
    if (!cg) return Line(g, x1, y, x2, y);
    const Rect p{i16(y - h1), i16(x1), i16(y + h2), i16(x2 + o)};
    DRW_PAINT_RECT(g, &p);
  };
  auto vertical = [&](i32 x, i32 y1, i32 y2) {
    if (!cg) return Line(g, x, y1, x, y2);
    const Rect p{i16(y1), i16(x - h1), i16(y2 + o), i16(x + h2)};
    DRW_PAINT_RECT(g, &p);
  };
  if (mask & kTop) horizontal(l + s - k, t, rr - 2 * s + k);
  if (mask & kMiddle) horizontal(l + s - k, m, rr - 2 * s + k);
  if (mask & kBottom) horizontal(l + s - k, b - s, rr - 2 * s + k);
  if (mask & kUpperLeft) vertical(l, t + s - k, m - s + k);
  if (mask & kLowerLeft) vertical(l, m + s - k, b - 2 * s + k);
  if (mask & kUpperRight) vertical(rr - s, t + s - k, m - s + k);
  if (mask & kLowerRight) vertical(rr - s, m + s - k, b - 2 * s + k);
  if (mask & kPoint) Line(g, l + 2 * s - k, b - s, l + 3 * s - k, b - s);
  if (mask & kHalfLeft) Line(g, l + s - k, m, cx - s, m);
  if (mask & kHalfRight) Line(g, rr - 2 * s + k, m, cx, m);
  if (mask & kDiagUR) Line(g, rr - 2 * s + k, t + s - k, cx, m);
  if (mask & kDiagLR) Line(g, cx, m, rr - 2 * s + k, b - 2 * s + k);
  if (mask & kDiagUL) Line(g, l + s - k, t + s - k, cx - s, m);
  if (mask & kDiagLL) Line(g, cx - s, m, l + s - k, b - 2 * s + k);
}

// One digit: the unlit segments first, then the lit ones; a digit drawn
// unlit shows its glyph in the unlit colour and hides the rest.
void DrawDigit(N_Lcd* s, ZKGDI* g, const Rect& cell, u8 code, bool lit) {
  Rect r = cell;
  DRW_INSETRECT(&r, 2, 2);
  const bool alpha = s->mode == N_LC_MODE_ALPHA;
  const i32 thickness = (r.right - r.left) / (alpha ? 16 : 5) + 1;
  s->thickness = u16(thickness);
  const i16 size = g->cg ? 1 : i16(thickness);
  const u16 glyph = _N_LC_GLYPH(s->mode, code);
  const u16 shown = alpha ? kPlain : kSeven;
  ZK_PEN* back = lit ? s->unlit : s->background;
  ZK_PEN* front = lit ? s->lit : s->unlit;
  SetSize(back, size);
  SetSize(front, size);
  ZK_PEN_SELECT(back, g);
  Segments(g, u16(~glyph & shown), r, thickness);
  ZK_PEN_SELECT(front, g);
  Segments(g, u16(glyph & (shown | kPoint)), r, thickness);
}

void DrawSeparator(N_Lcd* s, ZKGDI* g, const Rect& r) {
  const ZKELEMENT* e = s->element;
  if (s->mode == N_LC_MODE_DATE) return DrawDigit(s, g, r, N_LC_CODE_DASH, Enabled(s));
  if (s->mode != N_LC_MODE_TIME) return;
  const bool on = Enabled(s) && (!(e->flags & ZK_ELEM_BLINKS) || s->blinkPhase);
  const i32 width = r.right - r.left;
  ZK_PEN* pen = on ? s->lit : s->unlit;
  SetSize(pen, i16(width / 10 + 1));
  ZK_PEN_SELECT(pen, g);
  const i32 middle = r.top + (r.bottom - r.top) / 2;
  // Two round dots as wide as the separator, centred in the two halves; the
  // upper one sits 1 lower.
  const i32 upper = (r.top + middle) / 2 + 1, lower = (middle + r.bottom) / 2;
  for (i32 centre : {upper, lower}) {
    const Rect dot{i16(centre - width / 2), r.left, i16(centre - width / 2 + width), r.right};
    DRW_PAINT_OVAL(g, &dot);
  }
}

void Digits(Pass& p, ZK_VIEW*, u8) {
  N_Lcd* s = p.s;
  const bool lit = Enabled(s);
  for (u8 i = 0; i < s->digitCount; ++i)
    if (p.which & (1u << i)) DrawDigit(s, p.g, s->digits[i], s->codes[i], lit);
}

void Separators(Pass& p, ZK_VIEW*, u8) {
  N_Lcd* s = p.s;
  for (u8 i = 0; i < s->separatorCount; ++i) DrawSeparator(s, p.g, s->separators[i]);
}

void Whole(Pass& p, ZK_VIEW* v, u8 color) {
  N_Lcd* s = p.s;
  ZKELEMENT* e = s->element;
  ZKGDI* g = p.g;
  const Rect& r = e->rect;
  if (e->title[0]) {
    ZK_VIEW_APPEARANCE_SET_PEN_EXT(v, 6, color, Enabled(s) ? 1 : 0, g);
    GDI_SET_TEXT_SPECS(g, ap.fontNames[0], 0, i16(ap.fontSizes[0]));
    DRW_MOVETO(g, i16(r.left + 1), i16(r.top - 4));
    DRW_STRING(g, e->title);
  }
  ZK_PEN_SELECT(s->background, g);
  DRW_PAINT_RECT(g, &r);
  Digits(p, v, color);
  Separators(p, v, color);
  const u32 style = (e->flags & ZK_ELEM_STYLE_MASK) >> 8;
  if (color && (style == 1 || style == 2))
    ZK_VIEW_APPEARANCE_SHADOWRECT_EXT(v, &r, 1, style == 1 ? 1 : 0, 1, color, Enabled(s) ? 1 : 0, g);
}

void PassProc(ZK_VIEW* v, u8 color, i16, void* data) {
  Pass& p = *static_cast<Pass*>(data);
  if (p.s->element) p.body(p, v, color);
}

// One pass when the window may draw now (or the drawing override is on) and
// the element shows.
void Run(N_Lcd* s, void (*body)(Pass&, ZK_VIEW*, u8), u32 which = 0) {
  ZKELEMENT* e = s ? s->element : nullptr;
  if (!e || !e->owner || !e->owner->view || !(e->flags & ZK_ELEM_VISIBLE)) return;
  ZKWIND* w = e->owner;
  if (!GDI_IS_OVERIDE() && ((w->flags & ZK_WIND_SUPPRESSED) || !ZK_VIEW_IS_VISIBLE(w->view))) return;
  ZKGDI* g = ZK_VIEW_GET_GDI(w->view);
  ZKGDI_SAVE save{};
  GDI_ENTER(g, &save);
  Pass p{s, g, which, body};
  ZK_VIEW_MULTI_MONITOR_DRAW(w->view, &e->boundsRect, PassProc, &p);
  GDI_LEAVE(g, &save);
}

}  // namespace

u16 _N_LC_GLYPH(u8 mode, u8 code) {
  if (mode == N_LC_MODE_ALPHA && code >= '0' && code <= '9') code = u8(code - '0');
  return code < 123 ? kGlyphs.mask[code] : 0;
}

namespace zklcd {

void DrawWhole(N_Lcd* s) { Run(s, Whole, 0xFFFFFFFFu); }
void DrawDigits(N_Lcd* s, u32 which) { Run(s, Digits, which); }
void DrawSeparators(N_Lcd* s) { Run(s, Separators); }

}  // namespace zklcd
