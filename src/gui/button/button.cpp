// The push button (types 1 and 25) and check-box / radio-button (2, 3)
// hooks.
#include <cstring>

#include "core/core/core.h"
#include "core/mem/mem.h"
#include "core/res/res.h"
#include "core/str/str.h"
#include "gui/button/button.h"
#include "gui/drw/drw.h"
#include "gui/view/view.h"
#include "gui/wind/wind.h"

using namespace zkbut;

namespace {

// Draws push buttons, check boxes and radio buttons and answers their element messages. Each hook
// first offers a message to _ZKGUI_BUT_HANDLE_COMMON, which deals with drawing, tracking, hit
// tests and values and runs the drawing routine passed to it once per drawing pass. What it
// declines, such as keys, creation and layout, reaches the hook's own switch. The layout functions
// set the bounds and focus rectangles from the element's rectangle, and must leave room for what
// the drawing routines paint. Value, flags and variant in the element choose the look, while fonts
// come from `ap`.
constexpr u8 kBoxSize = 11;
constexpr u16 kPropertyKeepItemRect = 47;

// --- Push buttons -----------------------------------------------------------------

void DrawPush(ZKELEMENT* e, const ZKGUI_BUT_PASS* p) {
  ZKGDI* gdi = p->gdi;
  const u8 c = p->color;
  const u32 v = e->value;
  const bool enabled = e->flags & ZK_ELEM_ENABLED;
  const i16 state = _ZKGUI_BUT_STATE(e);
  Rect r = Inset(e->rect, 1);
  // Passes without colour lay a ground first, painted for a non-zero value and erased for 0.
  if (!c) {
    if (v) {
      GDI_FORE_COLOR(gdi, 33);
      DRW_PAINT_RECT(gdi, &r);
    } else {
      Erase(p, r);
    }
  }
  // Any non-zero value takes the pushed look, including 3, which is off while pressed.
  if (v) {
    r = Inset(r, 1);
    Ring(p, r, c ? 2 : 1, 1, 0, state);
    if (e->type == ZK_ELEM_GRADIENT_BUTTON) {
      DRW_GRADIENT_RECT(gdi, &r, &GradientColor(), 80, 100, 5);
    } else {
      Pen(p, 5, enabled ? 1 : 0);
      DRW_PAINT_RECT(gdi, &r);
    }
  } else if (e->type == ZK_ELEM_GRADIENT_BUTTON) {
    Ring(p, r, 1, 0, 0, state);
    const Rect in = Inset(r, 1);
    DRW_GRADIENT_RECT(gdi, &in, &GradientColor(), 80, 60, 5);
  } else if (e->flags & ZK_ELEM_FLAT) {
    Ring(p, r, 1, 0, 0, state);
    Erase(p, Inset(r, 1));
  } else {
    Ring(p, r, 1, 1, 0, state);
    r = Inset(r, 1);
    if (c) Ring(p, r, 1, 0, 0, state);
    Erase(p, Inset(r, 1));
  }
  const u8 n = e->title[0];
  // title[0] is the length, so title[n] is the last character: "OK^" has n = 3 and marker '^'. An
  // empty title gives 0, which matches no marker.
  const u8 marker = n ? e->title[n] : 0;
  Rect text = e->rect;
  // A second copy one pixel down and right gives an embossed look, and is drawn first so that the
  // real title covers it. Titles in the application font go without.
  if (c && enabled && v == 0 && marker != '^' && marker != '#') {
    Rect emboss = text;
    DRW_OFFSETRECT(&emboss, 1, 1);
    Pen(p, 3, state);
    _ZKGUI_BUT_DRAW_TITLE(e, gdi, &emboss);
  }
  // Disabled comes before the element's own colour, so a coloured title still dims. The own colour
  // applies to values 0 and 1; mixed and pressed values use the pen.
  if (!enabled) {
    Pen(p, 8, 0);
  } else if ((v == 0 || v == 1) && HasColor(e)) {
    GDI_SET_FORE_RGB(gdi, e->color.red, e->color.green, e->color.blue);
  } else {
    Pen(p, 8, v == 0 ? 1 : 2);
  }
  _ZKGUI_BUT_DRAW_TITLE(e, gdi, &text);
  if (e->flags & ZK_ELEM_DEFAULT) {
    Pen(p, 6, state);
    // Negative insets grow the rectangle, so the rings lie 4 and 3 pixels outside it.
    for (i16 d = 4; d >= 3; --d) {
      const Rect ring = Inset(e->rect, i16(-d));
      DRW_FRAME_RECT(gdi, &ring);
    }
  }
}

// A default button needs 4 extra pixels on each side for its outer ring: edges 10 and 30 become 6
// and 34. The focus rectangle at 2 pixels stays inside both rings.
void PushLayout(ZKELEMENT* e) {
  e->boundsRect = (e->flags & ZK_ELEM_DEFAULT) ? Inset(e->rect, -4) : e->rect;
  e->focusRect = Inset(e->rect, -2);
}

// --- Check boxes and radio buttons -----------------------------------------------------

void CheckMark(ZKGDI* gdi, const Rect& b) {
  // The same two-stroke line is drawn twice, one pixel apart, to make it thicker. For a mark area
  // from 3 to 8 the first pass runs from (2,5) to (5,8) to (8,2).
  for (i16 dx = 0; dx < 2; ++dx) {
    DRW_MOVETO(gdi, i16(b.left - 1 + dx), i16(b.bottom - 3));
    DRW_LINETO(gdi, i16(b.left + 2 + dx), b.bottom);
    DRW_LINETO(gdi, i16(b.left + 5 + dx), i16(b.bottom - 6));
  }
}

// Paints the box or lamp without the title, so it can serve both the full draw and the blinking
// value part.
void DrawBox(ZKELEMENT* e, const ZKGUI_BUT_PASS* p) {
  ZKGDI* gdi = p->gdi;
  const u8 c = p->color;
  const u32 v = e->value;
  const bool radio = e->type == ZK_ELEM_RADIO;
  const bool enabled = e->flags & ZK_ELEM_ENABLED;
  const i16 state = _ZKGUI_BUT_STATE(e);
  // Fixed at the top left corner, whatever the size of the element.
  const Rect box{e->rect.top, e->rect.left, i16(e->rect.top + kBoxSize), i16(e->rect.left + kBoxSize)};
  if (radio && e->variant == 1) {
    static const RGBColor kRed{65535, 0, 0};
    const Rect lamp = Inset(box, 1);
    // Lit for value 1 alone; pressed and mixed values show it dark. Red stands in when the element
    // has no colour.
    DRW_DRAW_LED(gdi, HasColor(e) ? &e->color : &kRed, &lamp, v == 1);
    return;
  }
  if (radio && e->variant == 2) {
    GDI_SET_ANTIALIAS(gdi, 1);
    // Five 9-pixel circles overlap to form a raised rim. In a box at 0,0 their left and top
    // corners are (2,0), (0,2), (0,0), (2,2) and last (1,1) for the face, which leaves thin edges
    // of the earlier ones visible. The order is what makes the rim.
    Rect o = box;
    o.left = i16(o.left + 2);
    o.bottom = i16(o.bottom - 2);
    Pen(p, 1, 1);
    DRW_PAINT_OVAL(gdi, &o);
    DRW_OFFSETRECT(&o, -2, 2);
    DRW_PAINT_OVAL(gdi, &o);
    DRW_OFFSETRECT(&o, 0, -2);
    Pen(p, 0, state);
    DRW_PAINT_OVAL(gdi, &o);
    DRW_OFFSETRECT(&o, 2, 2);
    Pen(p, 2, state);
    DRW_PAINT_OVAL(gdi, &o);
    DRW_OFFSETRECT(&o, -1, -1);
    Pen(p, enabled ? 5 : 4, state);
    DRW_PAINT_OVAL(gdi, &o);
    if (v == 1) {
      const Rect dot = Inset(o, 2);
      Pen(p, 8, state);
      DRW_PAINT_OVAL(gdi, &dot);
    }
    // Switched off again before returning, as later drawing shares this context.
    GDI_SET_ANTIALIAS(gdi, 0);
    return;
  }
  if (!radio && (e->variant == 2 || (e->flags & ZK_ELEM_FLAT))) {
    Rect b = box;
    DRW_OFFSETRECT(&b, 1, 1);
    b.right = i16(b.left + 10);
    b.bottom = i16(b.top + 10);
    if (!enabled) Pen(p, 5, state);
    else if (v == 5) Pen(p, 4, state);
    else Pen(p, 2, state);
    DRW_PAINT_RECT(gdi, &b);
    Ring(p, b, 1, 1, 1, state);
    if (v == 1) {
      GDI_SET_ANTIALIAS(gdi, 1);
      Pen(p, 8, state);
      CheckMark(gdi, Inset(b, 3));
      GDI_SET_ANTIALIAS(gdi, 0);
    }
    return;
  }
  // Needed when the value part is redrawn alone: going from 1 to 0, the old mark would otherwise
  // remain.
  Erase(p, box);
  if (v > 2) {
    Ring(p, box, c ? 2 : 1, 1, 0, state);
  } else {
    Ring(p, box, 1, 1, 0, state);
    if (c) Ring(p, Inset(box, 1), 1, 0, 0, state);
  }
  // Values 3 to 5 draw no mark; while pressed, the box shows a ring only, doubled in colour.
  if (v == 1 || v == 2) {
    Pen(p, 8, state);
    if (!radio) {
      CheckMark(gdi, Inset(box, 3));
    } else {
      const Rect dot = Inset(box, 2);
      // The gradient needs colour and more than 15 bits of depth; otherwise the dot uses pen 8
      // selected above.
      if (c && p->depth > 15) DRW_GRADIENT_RECT(gdi, &dot, &GradientColor(), 100, 30, 5);
      else DRW_PAINT_RECT(gdi, &dot);
    }
  }
}

void DrawCheck(ZKELEMENT* e, const ZKGUI_BUT_PASS* p) {
  // A first argument of 1 asks for the value part only, so the title is skipped.
  if (p->first != 1) {
    // Smooth text blends with what lies under it, so the old title is cleared before drawing
    // again. This also wipes the box, which is why DrawBox comes last.
    if (ap.drawThroughCG) Erase(p, e->boundsRect);
    ZKGDI* gdi = p->gdi;
    Pen(p, 8, _ZKGUI_BUT_STATE(e));
    GDI_SET_TEXT_SPECS(gdi, ap.fontNames[kAppFont], 0, i16(ap.fontSizes[kAppFont]));
    if (e->flags & ZK_ELEM_KEEP_RECT) {
      Rect t = e->rect;
      DRW_OFFSETRECT(&t, 14, -1);
      DRW_STRING_BOX(gdi, e->title, &t, 0);
    } else {
      // Places the baseline from the middle of the rectangle: a height of 11 gives top + 5 + 4 =
      // top + 9.
      DRW_MOVETO(gdi, i16(e->rect.left + 15), i16(e->rect.top + (e->rect.bottom - e->rect.top) / 2 + 4));
      DRW_STRING(gdi, e->title);
    }
  }
  DrawBox(e, p);
}

void CheckLayout(ZKELEMENT* e) {
  if (!(e->flags & ZK_ELEM_KEEP_RECT)) {
    // A title 50 pixels wide gives a width of 66: it starts 15 pixels in, with one to spare.
    // Without a title 12 pixels hold the box.
    const i32 w = e->title[0] ? TextWidth(e, ap.fontNames[kAppFont], 0, i16(ap.fontSizes[kAppFont]), e->title) + 16
                              : 12;
    e->rect.right = i16(e->rect.left + w);
    // The flat style draws its box one pixel lower, so it gets a row more.
    const bool tall = e->variant == 2 || (e->flags & ZK_ELEM_FLAT);
    e->rect.bottom = i16(e->rect.top + (tall ? 12 : 11));
  }
  // Refreshed even when the rectangle is kept, because it may just have come from the item list.
  e->boundsRect = e->rect;
  e->focusRect = Inset(e->rect, -2);
}

// The element's rectangle from its window's item list.
void RectFromItems(ZKELEMENT* e) {
  ZKWIND* w = e->owner;
  // Item numbers start at 1, so an index of 0 means there is no item; the rectangle then stays as
  // it was.
  if (!w || !w->ditlId || !e->index) return;
  auto* items = static_cast<ZK_DITL_ITEM*>(GET_RESOURCE(FOURCC("DITL"), i16(w->ditlId)));
  if (!items) return;
  // The count comes from the size of the resource and keeps an index beyond the list from being
  // read.
  const u32 count = MEM_GET_SIZE_PTR(items) / sizeof(ZK_DITL_ITEM);
  if (e->index <= count) {
    const ZK_DITL_ITEM& it = items[e->index - 1];
    e->rect = Rect{it.top, it.left, it.bottom, it.right};
  }
  DISPOSE_RESOURCE(items);
}

// Space goes through the window's hit routine instead of changing the value here. The answer is 1
// for space and 0 for other keys.
u32 Key(ZKELEMENT* e, u16 key) {
  if (key != ' ') return 0;
  ZK_WIND_HIT_ELEMENT(e->owner, i16(e->index));
  return 1;
}

}  // namespace

u32 ZKGUI_BUT_NORMAL(ZKELEMENT* e, i16 message, u16 first, uintptr_t second, uintptr_t) {
  u32 answer = 0;
  // The 1 makes storing an unchanged colour redraw a push button; the check-box hook passes 0.
  if (!e || _ZKGUI_BUT_HANDLE_COMMON(e, message, first, second, DrawPush, 1, &answer)) return answer;
  switch (message) {
    case ZK_ELEM_MSG_KEY:
      return Key(e, first);
    case ZK_ELEM_MSG_CREATED:
      e->fontStyle = 0;
      e->fontSize = ap.fontSizes[kSmallFont];
      STR_COPY_MAX(e->fontName, ap.fontNames[kSmallFont], 63);
      return 0;
    case ZK_ELEM_MSG_LAYOUT:
      PushLayout(e);
      return 0;
    default:
      return 0;
  }
}

u32 ZKGUI_BUT_CHECK(ZKELEMENT* e, i16 message, u16 first, uintptr_t second, uintptr_t) {
  u32 answer = 0;
  if (!e || _ZKGUI_BUT_HANDLE_COMMON(e, message, first, second, DrawCheck, 0, &answer)) return answer;
  switch (message) {
    case ZK_ELEM_MSG_KEY:
      return Key(e, first);
    case ZK_ELEM_MSG_CREATED:
      // Flat radio buttons become variant 2 here because DrawBox looks at the variant, not the
      // flag, for radios.
      if (e->type == ZK_ELEM_RADIO && (e->flags & ZK_ELEM_FLAT)) e->variant = 2;
      return 0;
    case ZK_ELEM_MSG_IDLE:
      // Only a lamp shows the blink phase.
      if (e->type == ZK_ELEM_RADIO && e->variant == 1) _ZKGUI_BUT_BLINK(e, DrawBox);
      return 0;
    // A new title changes the width, so it needs the same layout as a moved element.
    case ZK_ELEM_MSG_TITLE:
    case ZK_ELEM_MSG_LAYOUT:
      CheckLayout(e);
      return 0;
    case ZK_ELEM_MSG_SET_PROPERTY:
      if (first == kPropertyKeepItemRect && second) {
        if (*reinterpret_cast<const u8*>(second) & 1) {
          // The flag must be set before CheckLayout, which would otherwise size the rectangle from
          // the title and overwrite the item's. Clearing the flag leaves the rectangle alone until
          // the next title or layout message.
          e->flags |= ZK_ELEM_KEEP_RECT;
          RectFromItems(e);
          CheckLayout(e);
        } else {
          e->flags &= ~ZK_ELEM_KEEP_RECT;
        }
      }
      return 0;
    default:
      return 0;
  }
}

u32 ZKGUI_BUT_RADIO(ZKELEMENT* e, i16 message, u16 first, uintptr_t second, uintptr_t ref) {
  return ZKGUI_BUT_CHECK(e, message, first, second, ref);
}

void ZKGUI_BUT_INSTALL() {
  ZK_ELEMENT_SET_TYPE_HOOK(ZK_ELEM_PUSH_BUTTON, ZKGUI_BUT_NORMAL);
  // Shares the push-button hook; DrawPush tells the two types apart by e->type.
  ZK_ELEMENT_SET_TYPE_HOOK(ZK_ELEM_GRADIENT_BUTTON, ZKGUI_BUT_NORMAL);
  ZK_ELEMENT_SET_TYPE_HOOK(ZK_ELEM_CHECK_BOX, ZKGUI_BUT_CHECK);
  ZK_ELEMENT_SET_TYPE_HOOK(ZK_ELEM_RADIO, ZKGUI_BUT_RADIO);
}
