// The colour setters of a context and the colour helpers.
#include <cmath>

#include "gui/gdi/gdi.h"
#include "gui/pen/pen.h"

// Turns each colour, opacity, size, mode or pattern request into a change record that names one
// attribute. set_own passes the record through the context guard, changes the context's own pen
// and selects that pen, so the new value reaches the port by way of the pen cache. The helpers
// below the setters work on plain 16-bit channels without a context. The selection colour is read
// from `ap` at each call, and its inverse is computed rather than stored.
RGBColor gGDI_RGB_LIGHTENED{0, 0, 0};

namespace {

// The applied selection colour: slot 10 of `ap`.
constexpr int kHiliteSlot = 9;

// Changes the context's own pen and selects it; the guard first.
void set_own(ZKGDI* gdi, const ZK_PEN_ATTR& change) {
  // The guard gets the address of the local pointer, so the lines below must use `gdi` as it
  // stands after the call. A nonzero result ends the change.
  if (_GDI_CHECKGDI(&gdi)) return;
  ZK_PEN_CHANGE(gdi->ownPen, &change);
  // A null pen would make ZK_PEN_SELECT fall back to standard pen 0, so a context without an own
  // pen is left alone.
  if (gdi->ownPen) ZK_PEN_SELECT(gdi->ownPen, gdi);
}

ZK_PEN_ATTR color_change(const RGBColor& c) {
  ZK_PEN_ATTR a{};
  a.mask = ZK_PEN_ATTR_COLOR;
  a.attr.color = c;
  return a;
}

}  // namespace

void GDI_SET_FORE_RGB(ZKGDI* gdi, u16 red, u16 green, u16 blue) { set_own(gdi, color_change(RGBColor{red, green, blue})); }

void GDI_FORE_COLOR(ZKGDI* gdi, i32 constant) {
  RGBColor c;
  GDI_COLOR_2_RGB(&c, constant);
  set_own(gdi, color_change(c));
}

void GDI_SET_HILITE_RGB(ZKGDI* gdi) {
  RGBColor c;
  GDI_GET_HILITE_COLOR(&c);
  set_own(gdi, color_change(c));
}

void GDI_SET_HILITE_INV_RGB(ZKGDI* gdi) {
  RGBColor c;
  GDI_GET_HILITE_INV_COLOR(&c);
  set_own(gdi, color_change(c));
}

void GDI_SET_OPACITY(ZKGDI* gdi, f32 alpha) {
  ZK_PEN_ATTR a{};
  a.mask = ZK_PEN_ATTR_ALPHA;
  a.attr.alpha = alpha;
  set_own(gdi, a);
}

void GDI_SET_PENSIZE(ZKGDI* gdi, i16 horizontal, i16 vertical) {
  ZK_PEN_ATTR a{};
  a.mask = ZK_PEN_ATTR_SIZE;
  // A pen has one size for both directions, so the larger wins: 1 by 3 gives 3.
  a.attr.size = horizontal > vertical ? horizontal : vertical;
  set_own(gdi, a);
}

void GDI_SET_PENMODE(ZKGDI* gdi, i16 mode) {
  ZK_PEN_ATTR a{};
  a.mask = ZK_PEN_ATTR_MODE;
  switch (mode) {
    case 1: case 4: a.attr.mode = ZK_PEN_MODE_XOR; break;
    case 2: a.attr.mode = ZK_PEN_MODE_COPY; break;
    case 3: a.attr.mode = ZK_PEN_MODE_NOTCOPY; break;
    default: return;  // no caller passes another
  }
  // The mode travels with the back colour: keep the pen's own.
  ZKGDI* g = gdi;
  // While the override is on, ZK_PEN_SELECT works on gCURGDI, so the back colour is read from that
  // context too.
  if (gOVERIDEGDI) g = gCURGDI;
  // Without this copy the zeroed record would turn the pen's back colour black, because
  // ZK_PEN_CHANGE writes mode and back together.
  if (g && g->ownPen) a.attr.back = g->ownPen->attr.back;
  set_own(gdi, a);
}

void GDI_SET_PENPAT(ZKGDI* gdi, i16 pattern) {
  ZK_PEN_ATTR a{};
  a.mask = ZK_PEN_ATTR_PATTERN;
  switch (pattern) {
    case 1: case 3: case 4: a.attr.patKind = ZK_PEN_PAT_GRAY; break;
    case 2: a.attr.patKind = ZK_PEN_PAT_SOLID; break;
    default: return;  // no caller passes another
  }
  set_own(gdi, a);
}

void GDI_GET_HILITE_COLOR(RGBColor* out) {
  if (out) *out = ap.colors[kHiliteSlot];
}

void GDI_GET_HILITE_INV_COLOR(RGBColor* out) {
  if (!out) return;
  GDI_GET_HILITE_COLOR(out);
  GDI_RGB_INVERT(out);
}

void _GDI_GET_SYS_HILITE_COLOR(RGBColor* out) {
  // Linux has no system-wide selection colour; a fixed light blue.
  if (out) *out = RGBColor{0xB5B5, 0xD5D5, 0xFFFF};
}

void GDI_COLOR_2_RGB(RGBColor* out, i32 constant) {
  if (!out) return;
  auto c = [](bool r, bool g, bool b) {
    return RGBColor{u16(r ? 65535 : 0), u16(g ? 65535 : 0), u16(b ? 65535 : 0)};
  };
  switch (constant) {
    case 30: *out = c(1, 1, 1); break;
    case 69: *out = c(1, 1, 0); break;
    case 137: *out = c(1, 0, 1); break;
    case 205: *out = c(1, 0, 0); break;
    case 273: *out = c(0, 1, 1); break;
    case 341: *out = c(0, 1, 0); break;
    case 409: *out = c(0, 0, 1); break;
    default: *out = c(0, 0, 0); break;  // 33 and anything unknown
  }
}

void GDI_RGB_INVERT(RGBColor* rgb) {
  if (!rgb) return;
  // Inverting twice gives the first colour back: 0xB5B5 becomes 0x4A4A and then 0xB5B5 again.
  rgb->red = u16(65535 - rgb->red);
  rgb->green = u16(65535 - rgb->green);
  rgb->blue = u16(65535 - rgb->blue);
}

void GDI_FADE_RGB(const RGBColor* source, RGBColor* destination, i32 percent) {
  if (!source || !destination) return;
  auto f = [percent](u16 ch) {
    // 40000 at 50 percent gives 20000; at 200 percent it gives 80000, which is cut to 65535. A
    // negative percent ends at 0.
    f32 v = f32(ch) * f32(percent) / 100.0f;
    if (v >= 65535.0f) return u16(65535);
    if (v <= 0.0f) return u16(0);
    return u16(v);
  };
  RGBColor s = *source;
  *destination = RGBColor{f(s.red), f(s.green), f(s.blue)};
}

RGBColor* GDI_RGB_LIGHTEN(const RGBColor* rgb, i32 percent) {
  // Null computes nothing and hands back the static colour with whatever the last call left in it.
  if (!rgb) return &gGDI_RGB_LIGHTENED;
  auto f = [percent](u16 ch) -> u16 {
    // Above 0 the distance to white shrinks: 40000 at 50 gives 65535 - 12767 = 52768. At or below
    // 0 the channel itself is scaled: 40000 at -25 gives 30000.
    i64 v = percent <= 0 ? i64(ch) * (100 + percent) / 100 : 65535 - i64(65535 - ch) * (100 - percent) / 100;
    return u16(v < 0 ? 0 : v > 65535 ? 65535 : v);  // beyond +-100 % the result stays in range
  };
  gGDI_RGB_LIGHTENED = RGBColor{f(rgb->red), f(rgb->green), f(rgb->blue)};
  return &gGDI_RGB_LIGHTENED;
}

i32 GDI_RGB_LIGHTNESS(const RGBColor* rgb) {
  if (!rgb) return 0;
  // Only full channels count: pure red gives 33, while a grey of 65534 in each channel gives 0.
  i32 n = (rgb->red == 65535) + (rgb->green == 65535) + (rgb->blue == 65535);
  return n * 100 / 3;
}
