// Text styles and layouts of smooth drawing.
#include <cmath>
#include <cstring>
#include <new>

#include "core/core/core.h"
#include "core/mem/mem.h"
#include "core/msg/msg.h"
#include "core/str/str.h"
#include "gui/fonts/fonts.h"

namespace {

// Turns a text style and a run of UTF-16 characters into calls on the text service for smooth
// drawing. A style starts from defaults and is changed through its attributes. A layout copies its
// characters but keeps plain pointers to the style and the canvas reference, so both must outlive
// it. Drawing and measuring reduce the style to a TX_SPEC at the moment of the call, so a style
// changed after the layout was made still takes effect.
TX_SPEC style_spec(const ZK_ATSU_STYLE* s) {
  const TX_FONT* f = TX_FONT_GET(s->fontId);
  u16 face = u16((s->bold ? TX_BOLD : 0) | (s->italic ? TX_ITALIC : 0) | (s->underline ? TX_UNDERLINE : 0) |
                 (s->condensed ? TX_CONDENSED : 0) | (s->extended ? TX_EXTENDED : 0));
  return TX_SPEC{f ? f->familyNumber : i16(0), face, i16(s->size >> 16)};
}

}  // namespace

u8 ZK_FONTS_ATSU_STYLE_CREATE(ZK_ATSU_STYLE** out) {
  ZK_ATSU_STYLE* s = new (std::nothrow) ZK_ATSU_STYLE{};
  if (!s) {
    ZK_CORE_ERROR(PStr("Failed to create ATSU Style."), -108, PStr("ZK_FONTS_ATSU_CREATE_STYLE"));
    if (out) *out = nullptr;
    return 0;
  }
  // The size is 16.16 fixed point: 12 << 16 is 786432, and style_spec shifts it back to 12.
  s->size = 12 << 16;
  // With nowhere to return it the style would have no owner, so it is deleted at once.
  if (out) *out = s;
  else delete s;
  return 1;
}

void ZK_FONTS_ATSU_STYLE_DISPOSE(ZK_ATSU_STYLE** style) {
  if (!style || !*style) return;
  delete *style;
  *style = nullptr;
}

u8 ZK_FONTS_ATSU_STYLE_SET_ATTRIBUTES(ZK_ATSU_STYLE* style, const u8* name, const i16* face, const i16* size,
                                      const RGBColor* color) {
  if (!style) return 0;
  if (name && name[0]) {
    // A name missing from the smooth list leaves fontId as it was.
    if (ZK_FONT_ENTRY* e = _ZK_FONTS_FIND_EXACT(1, name)) style->fontId = e->atsuId;
  }
  // A given face replaces the whole set: 33 (1 + 32) turns bold and condensed on and the other
  // three off.
  if (face) {
    style->bold = (*face & ZK_FACE_BOLD) ? 1 : 0;
    style->italic = (*face & ZK_FACE_ITALIC) ? 1 : 0;
    style->underline = (*face & ZK_FACE_UNDERLINE) ? 1 : 0;
    style->condensed = (*face & ZK_FACE_CONDENSED) ? 1 : 0;
    style->extended = (*face & ZK_FACE_EXTENDED) ? 1 : 0;
  }
  if (size) style->size = i32(*size) << 16;
  if (color) {
    style->color = *color;
    style->colorSet = 1;
  }
  return 1;
}

ZK_ATSU_LAYOUT* ZK_FONTS_ATSU_TEXT_LAYOUT_CREATE_WITH_PASCAL_STRING(ZK_ATSU_STYLE* style, CANVAS** context,
                                                                    const u8* text) {
  if (!text || !text[0] || !style || !context) return nullptr;
  // A length byte counts at most 255 characters, so 256 units hold the longest text.
  u16 uni[256];
  STR_UNI_STR2UNI(text, uni);  // the program's 8-bit text is Windows Latin-1
  return ZK_FONTS_ATSU_TEXT_LAYOUT_CREATE_WITH_CFSTRING(style, context, uni, text[0]);
}

ZK_ATSU_LAYOUT* ZK_FONTS_ATSU_TEXT_LAYOUT_CREATE_WITH_CFSTRING(ZK_ATSU_STYLE* style, CANVAS** context,
                                                               const u16* chars, u32 count) {
  if (!style || !context || !chars || !count) return nullptr;
  // The block is sized in bytes, two per character. A failed copy skips the second allocation, so
  // both failures meet in the one branch below.
  u16* copy = static_cast<u16*>(MEM_COPY_MEM(chars, count * 2, 0));
  ZK_ATSU_LAYOUT* l = copy ? new (std::nothrow) ZK_ATSU_LAYOUT{} : nullptr;
  if (!l) {
    MEM_DISPOSE_PTR(&copy);
    ZK_CORE_ERROR(PStr("Failed to create ATSU Text Layout."), -108,
                  PStr("ZK_FONTS_ATSU_CREATE_TEXT_LAYOUT_WITH_CFSTRING"));
    return nullptr;
  }
  l->style = style;
  l->context = context;
  l->text = copy;
  l->length = count;
  l->transient = ap.transientFontMatching;
  return l;
}

void ZK_FONTS_ATSU_TEXT_LAYOUT_DISPOSE(ZK_ATSU_LAYOUT** layout) {
  if (!layout || !*layout) return;
  // Only the characters belong to the layout; the style and the context stay with the caller.
  if ((*layout)->text) MEM_DISPOSE_PTR(&(*layout)->text);
  else ZK_CORE_ERROR(PStr("Failed to get ATSU Text Location."), -50, PStr("ZK_FONTS_ATSU_DISPOSE_TEXT_LAYOUT"));
  delete *layout;
  *layout = nullptr;
}

namespace {
// One value per UTF-16 unit, so l->length is also the length of the result.
std::vector<u32> chars_of(const ZK_ATSU_LAYOUT* l) {
  std::vector<u32> u(l->length);
  for (u32 i = 0; i < l->length; ++i) u[i] = l->text[i];
  return u;
}
}  // namespace

i32 ZK_FONTS_ATSU_DRAW_TEXT(ZK_ATSU_LAYOUT* l, i32 x, i32 y) {
  if (!l || !l->context || !*l->context) return -50;
  CANVAS* c = *l->context;
  // Smooth coordinates (y upward, translated) to the pixel grid: the origin
  // lands on whole pixels, the baseline on the top edge of row v.
  f32 dx = f32(x) / 65536.0f + c->sm.tx, dy = f32(y) / 65536.0f + c->sm.ty;
  // floor goes downward on both sides of zero, so -0.5 lands on -1, not 0. Rows count from the
  // top: on a canvas 100 high, y = 10.25 without translation gives v = 100 - 10 = 90.
  i32 h = i32(std::floor(dx)), v = c->height - i32(std::floor(dy));
  CV_RGB col;
  f32 alpha = 1.0f;
  // A colour set on the style is drawn opaque; only the fill colour brings its own alpha.
  if (l->style->colorSet) {
    col = CV_RGB{l->style->color.red, l->style->color.green, l->style->color.blue};
  } else {
    // Clamped to 0..1 before scaling, so the u16 cannot wrap: 0.5 gives 32767.5, rounded to 32768,
    // and 1.7 gives 65535.
    auto ch = [](f32 f) { return u16(std::lround(std::fmin(std::fmax(f, 0.0f), 1.0f) * 65535.0f)); };
    col = CV_RGB{ch(c->sm.fill[0]), ch(c->sm.fill[1]), ch(c->sm.fill[2])};
    alpha = c->sm.fill[3];
  }
  std::vector<u32> u = chars_of(l);
  TX_DRAW(c, style_spec(l->style), h, v, u.data(), l->length, col, alpha);
  return 0;
}

i32 ZK_FONTS_ATSU_MEASURE_TEXT_IMAGE(ZK_ATSU_LAYOUT* l, Rect* bounds) {
  if (!l || !bounds) return -50;
  std::vector<u32> u = chars_of(l);
  i32 left = 0, right = 0;
  TX_INK_BOUNDS(style_spec(l->style), u.data(), l->length, &left, &right);
  *bounds = Rect{0, i16(left), 0, i16(right)};
  return 0;
}
