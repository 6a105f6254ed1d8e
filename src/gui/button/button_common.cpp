// What every button kind shares: drawing passes, title markers, typed
// values and lamp blinking.
#include <cstring>

#include "core/core/core.h"
#include "gui/button/button.h"
#include "gui/drw/drw.h"
#include "gui/view/view.h"
#include "gui/wind/wind.h"

namespace zkbut {

// Gives button kinds their common message handling, drawing and value storage.
// _ZKGUI_BUT_HANDLE_COMMON routes a message to drawing, press tracking, hit testing or typed value
// access, and hands the kind's own draw procedure on to _ZKGUI_BUT_DRAW_PASSES. That function
// draws only when DrawableView yields a view, and calls the procedure through OnePass with the
// view, colour and depth of the pass. Draw procedures are expected to read their state from the
// element, so a new value is stored before the redraw, and blinking swaps e->value just for the
// length of a draw.
ZK_VIEW* DrawableView(ZKELEMENT* e) {
  if (!e || !e->owner || !e->owner->view) return nullptr;
  if (e->owner->flags & ZK_WIND_SUPPRESSED) return nullptr;
  return ZK_VIEW_IS_VISIBLE(e->owner->view) ? e->owner->view : nullptr;
}

// Pure black (0, 0, 0) counts as having no colour.
bool HasColor(const ZKELEMENT* e) { return e->color.red || e->color.green || e->color.blue; }

const RGBColor& GradientColor() { return ap.colors[kGradientSlot]; }

void Pen(const ZKGUI_BUT_PASS* p, i16 kind, i16 state) {
  ZK_VIEW_APPEARANCE_SET_PEN_EXT(p->view, kind, p->color, state, p->gdi);
}

void Ring(const ZKGUI_BUT_PASS* p, const Rect& r, u16 rings, u8 raised, u8 outside, i16 state) {
  ZK_VIEW_APPEARANCE_SHADOWRECT_EXT(p->view, &r, rings, raised, outside, p->color, state, p->gdi);
}

void Erase(const ZKGUI_BUT_PASS* p, const Rect& r) { ZK_VIEW_APPEARANCE_ERASE_RECT_EXT(p->view, &r, p->gdi); }

Rect Inset(Rect r, i16 d) {
  DRW_INSETRECT(&r, d, d);
  return r;
}

i32 TextWidth(ZKELEMENT* e, const u8* fontName, i16 face, i16 size, const u8* text) {
  ZKGDI* gdi = e->owner ? ZK_WIND_GET_GDI(e->owner) : nullptr;
  if (!gdi || !text || !text[0]) return 0;
  ZKGDI_SAVE save{};
  GDI_ENTER(gdi, &save);
  Str63 name;
  // Copied out, not just pointed at, because setting the new font may overwrite gdi->fontName
  // before it is needed for the restore.
  std::memcpy(name, gdi->fontName, sizeof name);
  const i16 oldFace = gdi->face, oldSize = gdi->size;
  GDI_SET_TEXT_SPECS(gdi, fontName, face, size);
  const i32 w = GDI_GET_TEXT_WIDTH(gdi, text);
  GDI_SET_TEXT_SPECS(gdi, name, oldFace, oldSize);
  GDI_LEAVE(gdi, &save);
  return w;
}

}  // namespace zkbut

using namespace zkbut;

void ZKGUI_ELEM_SETCOLOR(ZKELEMENT* e, ZKGDI* gdi) {
  if (!e || !e->owner || !e->owner->view) return;
  ZK_VIEW* v = e->owner->view;
  ZK_VIEW_APPEARANCE_SET_PEN_EXT(v, 8, ZK_VIEW_IS_COLOR(v), _ZKGUI_BUT_STATE(e), gdi);
}

void _ZKGUI_BUT_DRAW_TITLE(ZKELEMENT* e, ZKGDI* gdi, const Rect* rect) {
  if (!e || !rect) return;
  const u8 n = e->title[0];
  if (!n) return;
  // Titles carry their length in byte 0, so title[n] is the last character. "Save^" has length 5
  // and marker '^'.
  const u8 marker = e->title[n];
  Str255 text;
  std::memcpy(text, e->title, n + 1u);
  // Shortening the length byte is enough to hide the marker: "Save^" becomes length 4 and draws as
  // "Save". The element's title itself stays untouched.
  if (marker == '^' || marker == '#' || marker == '[') text[0] = u8(n - 1);
  if (marker == '[') {
    DRW_STD_ICON(gdi, rect, text);
    return;
  }
  if (marker == '^' || marker == '#')
    GDI_SET_TEXT_SPECS(gdi, ap.fontNames[kAppFont], marker == '#' ? 1 : 0, i16(ap.fontSizes[kAppFont]));
  else
    GDI_SET_TEXT_SPECS(gdi, e->fontName, 0, i16(e->fontSize));
  DRW_STRING_BOX(gdi, text, rect, 1);
}

namespace {

struct PassData {
  ZKELEMENT* e;
  u16 first;
  ZKGUI_BUT_DRAWPROC proc;
};

void OnePass(ZK_VIEW* view, u8 color, i16 depth, void* data) {
  auto* d = static_cast<PassData*>(data);
  // The pass lives on the stack, so a draw procedure must not keep its address after returning.
  const ZKGUI_BUT_PASS pass{view, ZK_VIEW_GET_GDI(view), color, depth, d->first};
  d->proc(d->e, &pass);
}

}  // namespace

void _ZKGUI_BUT_DRAW_PASSES(ZKELEMENT* e, u16 first, ZKGUI_BUT_DRAWPROC proc) {
  ZK_VIEW* v = DrawableView(e);
  if (!v || !proc) return;
  ZKGDI* gdi = ZK_VIEW_GET_GDI(v);
  ZKGDI_SAVE save{};
  GDI_ENTER(gdi, &save);
  PassData d{e, first, proc};
  ZK_VIEW_MULTI_MONITOR_DRAW(v, &e->boundsRect, OnePass, &d);
  GDI_LEAVE(gdi, &save);
}

// The value argument is the address of the data, and code tells its type. The answer is 0 on each
// path, so callers cannot learn from it whether anything changed.
u32 _ZKGUI_BUT_SET_VALUE(ZKELEMENT* e, u16 code, uintptr_t value, u8 sameColorRedraws) {
  if (!e || !value) return 0;
  const void* p = reinterpret_cast<const void*>(value);
  u32 v;
  switch (code) {
    case ZK_VAL_U8: v = *static_cast<const u8*>(p); break;
    // Sign extension keeps negative numbers intact in the 32-bit store: -1 becomes 0xFFFFFFFF. The
    // memcpy also lets the source be unaligned.
    case ZK_VAL_I16: { i16 x; std::memcpy(&x, p, 2); v = u32(i32(x)); break; }
    case ZK_VAL_U16: { u16 x; std::memcpy(&x, p, 2); v = x; break; }
    case ZK_VAL_I32:
    case ZK_VAL_U32: std::memcpy(&v, p, 4); break;
    case ZK_VAL_RGB: {
      RGBColor c;
      std::memcpy(&c, p, sizeof c);
      const bool same = std::memcmp(&c, &e->color, sizeof c) == 0;
      e->color = c;
      if (!same || sameColorRedraws) ZK_ELEMENT_DRAW(e);
      return 0;
    }
    default:
      return 0;
  }
  // An unchanged value stops here, without redraw or notification, so a change handler that sets
  // the same value again does not loop.
  if (v == e->value) return 0;
  e->value = v;
  _ZK_ELEMENT_CALL(e, ZK_ELEM_MSG_DRAW, 1, 0);
  ZK_ELEMENT_DISPATCH_VALCHANGED(e, 0);
  return 0;
}

u32 _ZKGUI_BUT_GET_VALUE(ZKELEMENT* e, u16 code, uintptr_t out) {
  if (!e || !out) return 0;
  void* p = reinterpret_cast<void*>(out);
  switch (code) {
    case ZK_VAL_U8: *static_cast<u8*>(p) = u8(e->value); break;
    // Signed and unsigned share a case because both take the low 16 bits: a stored 0xFFFFFFFF
    // reads back as 0xFFFF, which is -1 as i16.
    case ZK_VAL_I16:
    case ZK_VAL_U16: { const u16 x = u16(e->value); std::memcpy(p, &x, 2); break; }
    case ZK_VAL_I32:
    case ZK_VAL_U32: std::memcpy(p, &e->value, 4); break;
    case ZK_VAL_RGB: std::memcpy(p, &e->color, sizeof e->color); break;
    default: break;
  }
  return 0;
}

u8 _ZKGUI_BUT_HANDLE_COMMON(ZKELEMENT* e, i16 message, u16 first, uintptr_t second, ZKGUI_BUT_DRAWPROC draw,
                            u8 sameColorRedraws, u32* answer) {
  u32 a = 0;
  switch (message) {
    case ZK_ELEM_MSG_DRAW:
      _ZKGUI_BUT_DRAW_PASSES(e, first, draw);
      break;
    case ZK_ELEM_MSG_TRACK:
      a = _ZKGUI_BUT_TRACK(e, first, second);
      break;
    case ZK_ELEM_MSG_HIT_TEST:
      a = second ? DRW_PTINRECT(*reinterpret_cast<const Point*>(second), &e->rect) : 0;
      break;
    case ZK_ELEM_MSG_SET_VALUE:
      a = _ZKGUI_BUT_SET_VALUE(e, first, second, sameColorRedraws);
      break;
    case ZK_ELEM_MSG_GET_VALUE:
      a = _ZKGUI_BUT_GET_VALUE(e, first, second);
      break;
    default:
      // Returning 0 leaves *answer untouched and tells the caller that the message is still its to
      // handle.
      return 0;
  }
  if (answer) *answer = a;
  return 1;
}

void _ZKGUI_BUT_BLINK(ZKELEMENT* e, ZKGUI_BUT_DRAWPROC valuePart) {
  if (!e || !(e->flags & ZK_ELEM_BLINKS) || !(e->flags & ZK_ELEM_VISIBLE) || e->value > 1) return;
  const u8 phase = ap.blinkPhase ? 1 : 0;
  const u8 drawn = (e->flags & ZK_ELEM_BLINK_DRAWN) ? 1 : 0;
  // The flag remembers the phase last handled, so repeated calls within one phase draw nothing.
  if (phase == drawn) return;
  // The real value is put back right after the draw, and no change notification is sent, so
  // blinking does not pass for a value change.
  const u32 held = e->value;
  e->value = phase;
  _ZKGUI_BUT_DRAW_PASSES(e, 1, valuePart);
  e->value = held;
  if (phase) e->flags |= ZK_ELEM_BLINK_DRAWN;
  else e->flags &= ~ZK_ELEM_BLINK_DRAWN;
}
