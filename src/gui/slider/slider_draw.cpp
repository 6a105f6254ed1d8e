// Slider drawing: the whole slider, the thumb with the track beside it, the
// value text or the owner's callback, the focused thumb and pressed arrows.
// Each drawing is one pass in the window's context, run once per screen the
// slider covers with that screen's colour flag.
#include <cstring>

#include "core/num/num.h"
#include "gui/drw/drw.h"
#include "gui/element/element.h"
#include "gui/slider/slider_internal.h"
#include "gui/view/view.h"
#include "gui/wind/wind.h"

namespace zkslider {
namespace {

// Draws through small body functions that share one context record. A public draw call hands its
// body to Run, which checks that drawing is allowed, enters the window's drawing context and has
// PassProc called for the screens covered; PassProc fills the record and calls the body. The full
// drawing does boxes, titles and arrows, then ends in the thumb drawing, which recomputes the
// thumb, fills the track around it and finishes with the value text or callback. Bodies rely on
// the context being entered, so they must be started through Run.
struct Ctx {
  N_Slider* s;
  ZKELEMENT* e;
  ZK_VIEW* v;
  ZKGDI* g;
  u8 color;
  i16 state;  // pens: 1 enabled, 0 disabled
};

using Body = void (*)(Ctx& c, const void* arg);

// Carries Run's arguments through the untyped data pointer. It lives on Run's stack, so it is
// valid only during that drawing call.
struct PassData {
  N_Slider* s;
  ZKGDI* g;
  Body body;
  const void* arg;
};

void Inset(Rect& r, i16 d) {
  r.top = i16(r.top + d);
  r.left = i16(r.left + d);
  r.bottom = i16(r.bottom - d);
  r.right = i16(r.right - d);
}

// Also true for a rectangle turned inside out, as Inset leaves one that is thinner than twice the
// inset.
bool Empty(const Rect& r) { return r.bottom <= r.top || r.right <= r.left; }

void Pen(Ctx& c, i16 kind, i16 state) { ZK_VIEW_APPEARANCE_SET_PEN_EXT(c.v, kind, c.color, state, c.g); }
void Bevel(Ctx& c, const Rect& r, u16 depth, u8 inverted) {
  ZK_VIEW_APPEARANCE_SHADOWRECT_EXT(c.v, &r, depth, inverted, 0, c.color, c.state, c.g);
}
void Erase(Ctx& c, const Rect& r) {
  if (!Empty(r)) ZK_VIEW_APPEARANCE_ERASE_RECT_EXT(c.v, &r, c.g);
}
void Paint(Ctx& c, const Rect& r, i16 kind, i16 state) {
  if (Empty(r)) return;
  Pen(c, kind, state);
  DRW_PAINT_RECT(c.g, &r);
}
void Gradient(Ctx& c, const Rect& r, u8 from, u8 to, u16 direction) {
  if (!Empty(r)) DRW_GRADIENT_RECT(c.g, &r, &ap.colors[5], from, to, direction);
}
void Font(Ctx& c, i16 size) { GDI_SET_TEXT_SPECS(c.g, ap.fontNames[0], 0, size ? size : i16(ap.fontSizes[0])); }

bool Flat(const Ctx& c) { return (c.e->flags & ZK_ELEM_FLAT) != 0; }
bool VerticalBar(u16 kind) { return kind == N_SL_KIND_VLEVEL || kind == N_SL_KIND_VSCROLL; }

void PassProc(ZK_VIEW* v, u8 color, i16, void* data) {
  auto* d = static_cast<PassData*>(data);
  N_Slider* s = d->s;
  // Tested again for each screen, because the owner's callback may have run during the pass
  // before.
  if (!s->element) return;
  // Stored before the body runs, so that the owner's callback finds the current screen's flag in
  // the record.
  s->colorFlag = color;
  Ctx c{s, s->element, v, d->g, color, i16((s->element->flags & ZK_ELEM_ENABLED) ? 1 : 0)};
  d->body(c, d->arg);
}

// One drawing pass, when the window may draw now (or the override is on).
void Run(N_Slider* s, Body body, const void* arg = nullptr) {
  ZKELEMENT* e = s ? s->element : nullptr;
  if (!e || !e->owner || !e->owner->view || !(e->flags & ZK_ELEM_VISIBLE)) return;
  ZKWIND* w = e->owner;
  // The override skips the window and view tests only; an element that is not visible was already
  // turned away above.
  if (!GDI_IS_OVERIDE() && ((w->flags & ZK_WIND_SUPPRESSED) || !ZK_VIEW_IS_VISIBLE(w->view))) return;
  ZKGDI* g = ZK_VIEW_GET_GDI(w->view);
  ZKGDI_SAVE save{};
  // Enter and leave must stay paired, so nothing between them may return early.
  GDI_ENTER(g, &save);
  PassData d{s, g, body, arg};
  ZK_VIEW_MULTI_MONITOR_DRAW(w->view, &e->rect, PassProc, &d);
  GDI_LEAVE(g, &save);
}

void Face(Ctx& c, i16 state) {
  Rect f = c.s->thumb;
  Inset(f, 1);
  const bool focused = (c.e->flags & ZK_ELEM_FOCUSED) != 0;
  const u16 k = c.s->kind;
  // The order matters: colour schemes 5 and 6 erase the face before the flat test is reached, but
  // a focused thumb passes them by. The state affects only the painted form.
  if (!focused && (ap.colorScheme == 5 || ap.colorScheme == 6)) Erase(c, f);
  else if (!Flat(c)) Paint(c, f, 4, state);
  else if (k <= N_SL_KIND_HSCROLL) Gradient(c, f, 90, 70, VerticalBar(k) ? 4 : 5);
  else Erase(c, f);
}

void ValueText(Ctx& c) {
  N_Slider* s = c.s;
  const u16 k = s->kind;
  // A callback replaces the text for any kind; without one, only the two level kinds show their
  // value.
  if (s->callback || (k != N_SL_KIND_VLEVEL && k != N_SL_KIND_HLEVEL)) {
    if (s->callback) s->callback(s);
    return;
  }
  const Rect& r = c.e->rect;
  u8 text[32];
  // Widened to 64 bits so the result can go below zero: value 30 with an offset of 50 shows -20.
  NUM_TO_STRING(i64(c.e->value) - s->displayOffset, text);
  Font(c, 0);
  const i32 width = GDI_GET_TEXT_WIDTH(c.g, text);
  if (k == N_SL_KIND_HLEVEL) {
    // The text is right-aligned, so a longer earlier value would stick out on the left. Erasing
    // twice the new width plus 5 clears it: a text 20 wide clears 45 pixels.
    Erase(c, Rect{i16(r.top - 11), i16(r.right - 2 * width - 5), i16(r.top - 1), r.right});
    Pen(c, 6, c.state);
    DRW_MOVETO(c.g, i16(r.right - width), i16(r.top - 3));
    DRW_STRING(c.g, text);
    return;
  }
  const Rect& box = s->increaseBox;
  Erase(c, Rect{i16(box.top - 11), i16(box.left - 2), i16(box.top - 3), i16(box.right + 2)});
  Pen(c, 6, c.state);
  DRW_MOVETO(c.g, i16(box.left + (box.right - box.left - width) / 2), i16(box.top - 3));
  DRW_STRING(c.g, text);
  if (s->displayOffset > 0 && HasThumb(s)) {
    const Rect& th = s->thumb;
    GDI_SET_FORE_RGB(c.g, 0x8000, 0x8000, 0x8000);
    // Row 5 is the middle of the 11 pixel thumb, the row that meets the offset mark beside the
    // bar.
    DRW_MOVETO(c.g, i16(th.left + 2), i16(th.top + 5));
    DRW_LINETO(c.g, i16(th.right - 4), i16(th.top + 5));
  }
}

void Thumb(Ctx& c, const void*) {
  N_Slider* s = c.s;
  // The value may have changed since the last drawing, and the fills below depend on the thumb's
  // edges.
  ComputeThumb(s);
  const u16 k = s->kind;
  const Rect& t = s->track;
  const Rect& th = s->thumb;
  Rect in = t;
  Inset(in, 1);
  if (HasThumb(s)) {
    if (k <= N_SL_KIND_PAD) {
      // Splits the track into the parts before and after the thumb, leaving the thumb's own area
      // to Face. At value 0 one part is empty and the fill skips it.
      Rect a = in, b = in;
      if (VerticalBar(k)) {
        a.bottom = th.top;
        b.top = th.bottom;
      } else {
        a.right = th.left;
        b.left = th.right;
      }
      for (const Rect& part : {a, b}) {
        if (Flat(c) && k != N_SL_KIND_PAD) Gradient(c, part, 55, 75, VerticalBar(k) ? 4 : 5);
        else Paint(c, part, 3, c.state);
      }
      if (k == N_SL_KIND_PAD) {
        // For the pad, the two parts above are full-height columns left and right of the thumb;
        // these fill what remains over and under it.
        Paint(c, Rect{in.top, th.left, th.top, th.right}, 3, c.state);
        Paint(c, Rect{th.bottom, th.left, in.bottom, th.right}, 3, c.state);
      }
    } else {
      // A fader's thumb is wider than its thin track, so the band it can travel along is erased
      // first to remove the old thumb, and the track is then drawn again.
      const Rect band = k == N_SL_KIND_HFADER ? Rect{th.top, t.left, th.bottom, t.right}
                                              : Rect{t.top, th.left, t.bottom, th.right};
      Erase(c, band);
      Pen(c, 3, c.state);
      Bevel(c, t, 1, 0);
    }
    const bool focused = (c.e->flags & ZK_ELEM_FOCUSED) != 0;
    Face(c, focused ? 2 : c.state);
    // The thumb icon has no drawing of its own here: the bevelled face stands for it.
    Bevel(c, th, 1, 1);
  } else {
    if (Flat(c) && k <= N_SL_KIND_HSCROLL) Gradient(c, in, 90, 70, VerticalBar(k) ? 4 : 5);
    else Erase(c, in);
    if (c.color) Bevel(c, in, 1, 1);
  }
  if (k <= N_SL_KIND_PAD) {
    // The frame goes on after the fills, which stay one pixel inside the track.
    Bevel(c, t, 1, 0);
    Pen(c, 6, c.state);
  }
  ValueText(c);
}

void BoxBevels(Ctx& c, const Rect& box) {
  if (Empty(box)) return;
  if (c.color) {
    Bevel(c, box, 1, 0);
    Rect in = box;
    Inset(in, 1);
    Bevel(c, in, 1, 1);
  } else {
    Bevel(c, box, 1, 0);
  }
}

// Text wider than the box spills evenly on both sides: 60 pixels on a 16 pixel box start 22 pixels
// left of it.
void Centred(Ctx& c, const u8* text, const Rect& box, i16 baseline) {
  const i32 w = GDI_GET_TEXT_WIDTH(c.g, text);
  DRW_MOVETO(c.g, i16(box.left + (box.right - box.left - w) / 2), baseline);
  DRW_STRING(c.g, text);
}

void Whole(Ctx& c, const void*) {
  N_Slider* s = c.s;
  ZKELEMENT* e = c.e;
  const u16 k = s->kind;
  const Rect& r = e->rect;
  if (k <= N_SL_KIND_HSCROLL) {
    BoxBevels(c, s->increaseBox);
    BoxBevels(c, s->decreaseBox);
  }
  Font(c, 0);
  Pen(c, 6, c.state);
  const bool titled = e->title[0] != 0;
  if (titled && (k == N_SL_KIND_HSLIDER || k == N_SL_KIND_HFADER || k == N_SL_KIND_HLEVEL)) {
    DRW_MOVETO(c.g, r.left, i16(r.top - 3));
    DRW_STRING(c.g, e->title);
  } else if (titled && k == N_SL_KIND_VFADER) {
    Centred(c, e->title, r, i16(r.top - 3));
  }
  if (k == N_SL_KIND_HLEVEL) {
    Font(c, 9);
    Centred(c, PStr("+"), s->increaseBox, i16(s->increaseBox.bottom - 4));
    Centred(c, PStr("-"), s->decreaseBox, i16(s->decreaseBox.bottom - 4));
  } else if (k == N_SL_KIND_VLEVEL) {
    if (titled) Centred(c, e->title, r, i16(r.bottom + ap.fontSizes[0] + 1));
    Font(c, 9);
    const i32 w = GDI_GET_TEXT_WIDTH(c.g, PStr("+"));
    // Both signs use the x worked out from the plus sign, so they share a left edge.
    const i16 x = i16(s->increaseBox.left + (s->increaseBox.right - s->increaseBox.left - w) / 2);
    DRW_MOVETO(c.g, x, i16(s->increaseBox.top + 10));
    DRW_STRING(c.g, PStr("+"));
    DRW_MOVETO(c.g, x, i16(s->decreaseBox.bottom - 2));
    DRW_STRING(c.g, PStr("-"));
    if (s->displayOffset > 0) {
      // Puts the mark level with the thumb's middle line when the value equals the offset. With
      // the element's bottom at 200 and an offset of 50, the box top is 188 and y is 130; the
      // thumb at value 50 has its top at 125 and its line at 130.
      const i16 y = i16(s->decreaseBox.top - s->displayOffset - 8);
      DRW_MOVETO(c.g, i16(r.left - 3), y);
      DRW_LINETO(c.g, i16(r.left - 2), y);
      DRW_MOVETO(c.g, i16(r.right + 1), y);
      DRW_LINETO(c.g, r.right, y);
    }
  } else if (k == N_SL_KIND_VSCROLL || k == N_SL_KIND_HSCROLL) {
    const bool vertical = k == N_SL_KIND_VSCROLL;
    // The same condition as HasThumb uses for scroll bars, so the arrows look live exactly when
    // there is a thumb.
    const bool live = (e->flags & ZK_ELEM_ENABLED) && e->maximum != 0;
    struct {
      const Rect* box;
      u16 direction;
    } arrows[2] = {{&s->decreaseBox, u16(vertical ? 1 : 2)}, {&s->increaseBox, u16(vertical ? 0 : 3)}};
    for (auto& a : arrows) {
      Rect glyph{0, 0, i16(vertical ? 5 : 10), i16(vertical ? 10 : 5)};
      DRW_CENTRE_RECT(*a.box, &glyph);
      if (live) {
        // The shadow lies one pixel down and right and is drawn first, so the arrow itself covers
        // it where they overlap.
        Rect shadow = glyph;
        DRW_OFFSETRECT(&shadow, 1, 1);
        Pen(c, 3, c.state);
        DRW_DRAWARROW(c.g, &shadow, a.direction);
        Pen(c, 0, c.state);
      } else {
        Pen(c, 3, c.state);
      }
      DRW_DRAWARROW(c.g, &glyph, a.direction);
    }
  }
  Thumb(c, nullptr);
}

void Focus(Ctx& c, const void*) {
  ComputeThumb(c.s);
  if (!HasThumb(c.s)) return;
  // Changes this pass's copy only; the flag in the slider record keeps the screen's value.
  c.color = 1;
  Face(c, (c.e->flags & ZK_ELEM_FOCUSED) ? 2 : 1);
}

struct BoxArg {
  const Rect* box;
  bool pressed;
};

void Box(Ctx& c, const void* arg) {
  const auto* b = static_cast<const BoxArg*>(arg);
  if (!c.color) {
    Rect in = *b->box;
    Inset(in, 1);
    // Inverting twice restores the pixels, so pressed and released drawings must alternate here;
    // the pressed flag itself is not looked at.
    DRW_INVERT_RECT(c.g, &in);
    return;
  }
  if (b->pressed) Bevel(c, *b->box, 2, 0);
  else BoxBevels(c, *b->box);
}

}  // namespace

void DrawWhole(N_Slider* s) { Run(s, Whole); }
void DrawThumbOnly(N_Slider* s) { Run(s, Thumb); }
void DrawFocus(N_Slider* s) { Run(s, Focus); }
void DrawBox(N_Slider* s, const Rect& box, bool pressed) {
  // Holds the address of the caller's rectangle, which is enough because Run finishes the drawing
  // before it returns.
  BoxArg a{&box, pressed};
  Run(s, Box, &a);
}

}  // namespace zkslider
