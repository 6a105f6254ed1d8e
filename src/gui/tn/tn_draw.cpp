// Text field drawing: the frame, the label, the arrows and the editor's
// colours by state, once per screen the field covers.
#include "core/str/str.h"
#include "gui/button/button.h"
#include "gui/drw/drw.h"
#include "gui/gdi/gdi.h"
#include "gui/pen/pen.h"
#include "gui/tn/tn_internal.h"
#include "gui/view/view.h"
#include "gui/wind/wind.h"

namespace {

bool Enabled(const N_TextField* f) { return (f->element->flags & ZK_ELEM_ENABLED) != 0; }

// Pure black stands for "no colour set" on the element; TextPart then picks a background slot.
bool Black(const RGBColor& c) { return c.red == 0 && c.green == 0 && c.blue == 0; }

// Sets the editor's colours for one screen and then draws it. The colours live in the shared
// editor, so they are worked out again for each screen the field covers. A zero color gives plain
// black on white.
void TextPart(N_TextField* f, ZK_VIEW* v, ZKGDI* gdi, u8 color) {
  ZKTEXTED* te = f->editor;
  if (!te) return;
  ZKELEMENT* e = f->element;
  if (color) {
    // A held stepper gives the focused look even when the editor has no focus.
    const bool focusedLook = (f->state & N_TN_ST_STEPPER_HELD) || te->focused;
    if (!focusedLook) {
      const u32 chain = ZK_ELEM_ENABLED | ZK_ELEM_IN_CHAIN;
      if (!Black(e->color)) te->backColor = e->color;
      else if ((e->flags & chain) != chain) te->backColor = tn::Slot(5);
      else te->backColor = tn::Slot(12);
      te->textColor = Enabled(f) ? tn::Slot(8) : tn::Slot(7);
    } else {
      te->backColor = (f->state & N_TN_ST_READ_ONLY) ? tn::Slot(12) : tn::Slot(11);
      // The text colour starts as a copy of the background and is inverted in place, so it
      // contrasts with whichever slot was chosen.
      te->textColor = te->backColor;
      GDI_RGB_INVERT(&te->textColor);
    }
    ZK_VIEW_APPEARANCE_SET_PEN_EXT(v, 6, color, 1, gdi);
    f->style.color = te->textColor;
    // Characters already in the editor carry their own style, so the new colour is applied to the
    // whole text, without drawing; ZK_TEXTED_DRAW below paints it once.
    ZK_TEXTED_SET_STYLE(te, 0, u16(ZK_TEXTED_COUNT_TEXT(te)), f->style, 15 | ZK_TEXTED_STYLE_NO_DRAW);
  } else {
    ZK_VIEW_APPEARANCE_SET_PEN_EXT(v, 6, 0, 1, gdi);
    te->backColor = RGBColor{0xFFFF, 0xFFFF, 0xFFFF};
    te->textColor = RGBColor{0, 0, 0};
  }
  ZK_TEXTED_DRAW(te);
  // The callback runs after the editor is drawn, so whatever it paints lies on top, and it runs
  // once per screen.
  if (f->callback) f->callback(f);
}

void Arrows(N_TextField* f, ZK_VIEW* v, ZKGDI* gdi, u8 color) {
  if (f->kind == N_TN_TEXT_LINES || f->kind == N_TN_PASSWORD || f->kind == N_TN_TEXT) return;
  // Layout stores -1000 as the left edge of a field that has no arrows.
  if (f->arrowsRect.left == -1000 || gdi->drawLock > 0) return;
  const Rect& a = f->arrowsRect;
  ZK_VIEW_APPEARANCE_ERASE_RECT_EXT(v, &a, gdi);
  const bool enabled = Enabled(f);
  if (f->kind == N_TN_CHOICE) {
    // With the 11 pixel wide rectangle Layout makes, w is 10, so the arrow is 10 wide and 5 high
    // before it is moved by one pixel.
    const i16 w = i16(a.right - 1 - a.left);
    Rect r{i16(a.top + 3), a.left, i16(a.top + 3 + w / 2), i16(a.right - 1)};
    DRW_OFFSETRECT(&r, 1, 1);
    ZK_VIEW_APPEARANCE_SET_PEN_EXT(v, enabled ? 0 : 3, color, 1, gdi);
    DRW_DRAWARROW(gdi, &r, 0);
    if (color) {
      ZK_VIEW_APPEARANCE_SHADOWRECT_EXT(v, &a, 1, 0, 1, color, enabled, gdi);
      ZK_VIEW_APPEARANCE_SHADOWRECT_EXT(v, &a, 1, 1, 0, color, enabled, gdi);
    }
    return;
  }
  const Rect up{a.top, i16(a.left + 1), i16(a.top + 5), i16(a.right - 1)};
  const Rect down{i16(a.bottom - 6), i16(a.left + 1), i16(a.bottom - 1), i16(a.right - 1)};
  // The limit bits come from SetLimitFlags; an arrow that can't move the value further is drawn
  // inactive.
  const bool upActive = enabled && !(f->state & N_TN_ST_AT_MAX);
  const bool downActive = enabled && !(f->state & N_TN_ST_AT_MIN);
  struct One {
    const Rect& r;
    bool active;
    u16 direction;
  } arrows[2] = {{up, upActive, 1}, {down, downActive, 0}};
  for (const One& o : arrows) {
    // The shadow lies one pixel down and right and must come first, so that the arrow covers part
    // of it.
    if (o.active && color) {
      Rect shadow = o.r;
      DRW_OFFSETRECT(&shadow, 1, 1);
      ZK_VIEW_APPEARANCE_SET_PEN_EXT(v, 3, color, 1, gdi);
      DRW_DRAWARROW(gdi, &shadow, o.direction);
    }
    ZK_VIEW_APPEARANCE_SET_PEN_EXT(v, o.active ? 0 : 2, color, enabled ? 1 : 0, gdi);
    DRW_DRAWARROW(gdi, &o.r, o.direction);
  }
}

struct Pass {
  N_TextField* field;
  bool whole;
};

void DrawScreen(ZK_VIEW* v, u8 color, i16, void* data) {
  auto* pass = static_cast<Pass*>(data);
  N_TextField* f = pass->field;
  ZKGDI* gdi = ZK_VIEW_GET_GDI(v);
  // While the stepper is held, frame, label and arrows are left out of the pass, and just the text
  // follows the moving value.
  if (pass->whole && !(f->state & N_TN_ST_STEPPER_HELD)) {
    ZKELEMENT* e = f->element;
    if (!(f->flags & N_TN_NO_FRAME))
      ZK_VIEW_APPEARANCE_SHADOWRECT_EXT(v, &f->textRect, 1, 0, 1, color, Enabled(f) ? 1 : 0, gdi);
    if (e->title[0]) {
      ZKGUI_ELEM_SETCOLOR(e, gdi);
      GDI_SET_TEXT_SPECS(gdi, ap.fontNames[0], 0, i16(ap.fontSizes[0]));
      if (f->flags & N_TN_LABEL_ABOVE) {
        DRW_MOVETO(gdi, f->textRect.left, i16(f->textRect.top - 4));
      } else {
        const i32 w = GDI_GET_TEXT_WIDTH(gdi, e->title);
        DRW_MOVETO(gdi, i16(f->textRect.left - w - 3), i16(f->textRect.top + f->style.size + 1));
      }
      DRW_STRING(gdi, e->title);
    }
    Arrows(f, v, gdi, color);
  }
  TextPart(f, v, gdi, color);
}

bool MayDraw(N_TextField* f) {
  if (!f || !f->element || !(f->element->flags & ZK_ELEM_VISIBLE)) return false;
  ZKWIND* w = f->element->owner;
  if (!w || !w->view) return false;
  // An override skips the window's checks, but the element must still be visible and its window
  // must have a view.
  if (GDI_IS_OVERIDE()) return true;
  return !(w->flags & ZK_WIND_SUPPRESSED) && ZK_VIEW_IS_VISIBLE(w->view);
}

void Draw(N_TextField* f, bool whole) {
  if (!MayDraw(f)) return;
  ZK_VIEW* v = f->element->owner->view;
  ZKGDI* gdi = ZK_VIEW_GET_GDI(v);
  ZKGDI_SAVE save{};
  GDI_ENTER(gdi, &save);
  if (whole && ap.drawThroughCG) ZK_VIEW_APPEARANCE_ERASE_RECT_EXT(v, &f->element->boundsRect, gdi);
  // The pass lives on the stack, so it is valid just for the duration of the drawing call.
  Pass pass{f, whole};
  ZK_VIEW_MULTI_MONITOR_DRAW(v, &f->element->boundsRect, DrawScreen, &pass);
  GDI_LEAVE(gdi, &save);
  tn::UpdateScrollBar(f);
}

}  // namespace

namespace tn {

void DrawWhole(N_TextField* f) { Draw(f, true); }
void DrawText(N_TextField* f) { Draw(f, false); }

}  // namespace tn
