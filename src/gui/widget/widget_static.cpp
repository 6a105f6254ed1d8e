// The static items: labels (8), progress bars (9), separators (10) and group
// boxes (11). Titles are drawn in the bold application font.
#include <cstring>

#include "core/core/core.h"
#include "gui/button/button.h"
#include "gui/drw/drw.h"
#include "gui/view/view.h"
#include "gui/wind/wind.h"
#include "gui/widget/widget.h"

using namespace zkbut;

namespace {

i16 FontSize() { return i16(ap.fontSizes[kAppFont]); }

// Measures with the same font, face 1 and size that DrawLabel and DrawGroup set, so a width laid
// out here fits the text they draw.
i32 TitleWidth(ZKELEMENT* e) { return TextWidth(e, ap.fontNames[kAppFont], 1, FontSize(), e->title); }

// A square counts as vertical. Layout, DrawGroup and the separator's bounds all decide by this
// test, so they agree on the direction.
bool Vertical(const Rect& r) { return (r.right - r.left) <= (r.bottom - r.top); }

// The context's font, put back after a title.
struct KeepFont {
  ZKGDI* gdi;
  Str63 name;
  i16 face, size;
  // The name is copied byte for byte, because setting another font afterwards changes the
  // context's own fields.
  explicit KeepFont(ZKGDI* g) : gdi(g), face(g->face), size(g->size) { std::memcpy(name, g->fontName, sizeof name); }
  ~KeepFont() { GDI_SET_TEXT_SPECS(gdi, name, face, size); }
};

void TitleAt(ZKGDI* gdi, const u8* title, i16 h, i16 v) {
  DRW_MOVETO(gdi, h, v);
  DRW_STRING(gdi, title);
}

// The element's colour when it is enabled and has one, else pen 6.
void TextColor(ZKELEMENT* e, const ZKGUI_BUT_PASS* p) {
  // A disabled element ignores its own colour, so it still shows its state through pen 6.
  if ((e->flags & ZK_ELEM_ENABLED) && HasColor(e)) GDI_SET_FORE_RGB(p->gdi, e->color.red, e->color.green, e->color.blue);
  else Pen(p, 6, _ZKGUI_BUT_STATE(e));
}

void Line(ZKGDI* gdi, i32 h0, i32 v0, i32 h1, i32 v1) {
  DRW_MOVETO(gdi, i16(h0), i16(v0));
  DRW_LINETO(gdi, i16(h1), i16(v1));
}

void DrawLabel(ZKELEMENT* e, const ZKGUI_BUT_PASS* p) {
  ZKGDI* gdi = p->gdi;
  const Rect& r = e->rect;
  const bool enabled = e->flags & ZK_ELEM_ENABLED;
  if (ap.drawThroughCG) Erase(p, r);
  KeepFont keep(gdi);
  GDI_SET_TEXT_SPECS(gdi, ap.fontNames[kAppFont], 1, FontSize());
  // The gradient needs colour, a style bit and a depth of at least 16, or a depth of 0. It fills
  // boundsRect, which is larger than the text's rect, and must come before the title or it would
  // cover it.
  if (p->color && (e->flags & ZK_ELEM_STYLE_MASK) && (gdi->depth >= 16 || gdi->depth == 0))
    DRW_GRADIENT_RECT(gdi, &e->boundsRect, &GradientColor(), 50, 73, 4);
  // A copy in pen 3, one pixel right and down, goes first so that the title itself lies on top of
  // it.
  if (p->color && enabled) {
    Pen(p, 3, 1);
    TitleAt(gdi, e->title, i16(r.left + 1), i16(r.bottom + 1));
  }
  TextColor(e, p);
  TitleAt(gdi, e->title, r.left, r.bottom);
}

// Draws group boxes and both kinds of separator. The title goes first; the top line is then drawn
// in two parts around it, from the left corner to left + 4 and from `gap` to the right.
void DrawGroup(ZKELEMENT* e, const ZKGUI_BUT_PASS* p) {
  ZKGDI* gdi = p->gdi;
  const Rect& r = e->rect;
  const bool enabled = e->flags & ZK_ELEM_ENABLED;
  const i16 state = _ZKGUI_BUT_STATE(e);
  const bool titled = e->title[0] != 0;
  KeepFont keep(gdi);
  GDI_SET_TEXT_SPECS(gdi, ap.fontNames[kAppFont], 1, FontSize());
  const i32 w = titled ? GDI_GET_TEXT_WIDTH(gdi, e->title) : 0;
  if (ap.drawThroughCG && titled) {
    // The order is top, left, bottom, right. With size 12, r.top 100, r.left 20 and a title 50
    // wide, the strip runs from 90 to 104 down and from 28 to 78 across.
    const Rect strip{i16(r.top - FontSize() + 2), i16(r.left + 8), i16(r.top + 4), i16(r.left + 8 + w)};
    Erase(p, strip);
  }
  if (titled) {
    if (p->color && enabled) {
      Pen(p, 3, state);
      TitleAt(gdi, e->title, i16(r.left + 8), i16(r.top + 2));
    }
    TextColor(e, p);
    TitleAt(gdi, e->title, i16(r.left + 7), i16(r.top + 1));
  }
  // Where the top line resumes after the title: r.left 20 and w 50 give 78. Without a title it is
  // r.left + 4, where the left part ends, so the line has no hole.
  const i32 gap = titled ? r.left + w + 8 : r.left + 4;
  const i32 right = r.right - 1, bottom = r.bottom - 1;
  if (e->type == ZK_ELEM_SEPARATOR && Vertical(r)) {
    Pen(p, 0, state);
    Line(gdi, r.left, r.top, r.left, bottom);
    if (p->color) {
      Pen(p, 2, state);
      // The second line reaches one pixel below the first; Layout makes boundsRect two pixels
      // longer to hold it.
      Line(gdi, r.left + 1, r.top + 1, r.left + 1, bottom + 1);
    }
  } else if (e->type == ZK_ELEM_SEPARATOR) {
    Pen(p, 0, state);
    Line(gdi, r.left + 4, r.top, r.left, r.top);
    Line(gdi, right, r.top, gap, r.top);
    if (p->color) {
      Pen(p, 2, state);
      Line(gdi, r.left + 4, r.top + 1, r.left + 1, r.top + 1);
      Line(gdi, right - 1, r.top + 1, gap, r.top + 1);
    }
  } else {
    Pen(p, 0, state);
    // One path runs down the left side, along the bottom, up the right side and back to `gap`, so
    // the only opening is the title's.
    DRW_MOVETO(gdi, i16(r.left + 4), r.top);
    DRW_LINETO(gdi, r.left, r.top);
    DRW_LINETO(gdi, r.left, i16(bottom));
    DRW_LINETO(gdi, i16(right), i16(bottom));
    DRW_LINETO(gdi, i16(right), r.top);
    DRW_LINETO(gdi, i16(gap), r.top);
    if (p->color) {
      // The etched edge: inside at the top-left, outside at the bottom-right.
      Pen(p, 2, state);
      DRW_MOVETO(gdi, i16(r.left + 4), i16(r.top + 1));
      DRW_LINETO(gdi, i16(r.left + 1), i16(r.top + 1));
      DRW_LINETO(gdi, i16(r.left + 1), i16(bottom + 1));
      DRW_LINETO(gdi, i16(right + 1), i16(bottom + 1));
      DRW_LINETO(gdi, i16(right + 1), i16(r.top + 1));
      DRW_LINETO(gdi, i16(gap), i16(r.top + 1));
    }
  }
}

// Splits the bar at x into a done and a remaining rectangle that share that edge, so the two fills
// neither overlap nor leave a hole.
void DrawProgress(ZKELEMENT* e, const ZKGUI_BUT_PASS* p) {
  ZKGDI* gdi = p->gdi;
  const Rect& r = e->rect;
  const i16 state = _ZKGUI_BUT_STATE(e);
  // When `first` is 1 the ring is left as it stands and the remainder uses pen 7 instead of 1.
  const bool whole = p->first != 1;
  if (whole) Ring(p, r, 1, 1, 1, state);
  const u32 max = e->maximum;
  // SetValue stores values above the maximum unchanged, so the limit is applied here at each draw.
  const u32 value = e->value > max ? max : e->value;
  i32 x = r.left;
  // The product is formed in 64 bits, since a large value times the width can pass 32 bits. A
  // value of 30 out of 120 over 200 pixels gives 50. A maximum of 0 leaves x at the left edge, an
  // empty bar.
  if (max) x = r.left + i32(u64(value) * u64(r.right - r.left) / max);
  if (x > r.right) x = r.right;
  const Rect done{r.top, r.left, r.bottom, i16(x)};
  const Rect rest{r.top, i16(x), r.bottom, r.right};
  if (x > r.left) {
    Pen(p, 0, state);
    DRW_PAINT_RECT(gdi, &done);
  }
  if (x < r.right) {
    Pen(p, whole ? 1 : 7, state);
    DRW_PAINT_RECT(gdi, &rest);
  }
}

void DrawStatic(ZKELEMENT* e, const ZKGUI_BUT_PASS* p) {
  switch (e->type) {
    case ZK_ELEM_LABEL: DrawLabel(e, p); break;
    case ZK_ELEM_PROGRESS: DrawProgress(e, p); break;
    default: DrawGroup(e, p); break;
  }
}

// A group box's erase leaves what lies inside it: its title strip and the
// three frame lines go.
u32 EraseGroup(ZKELEMENT* e) {
  ZK_VIEW* v = DrawableView(e);
  if (!v) return 1;
  ZKGDI* gdi = ZK_VIEW_GET_GDI(v);
  const Rect& r = e->rect;
  // The first strip is boundsRect, which Layout limits to the title and top line. The other three
  // are two pixels thick, to take both lines of the etched edge: on the right, for example, the
  // columns right - 1 and right.
  const Rect strips[4] = {
      e->boundsRect,
      {r.top, r.left, i16(r.bottom + 1), i16(r.left + 2)},
      {r.top, i16(r.right - 1), i16(r.bottom + 1), i16(r.right + 1)},
      {i16(r.bottom - 1), r.left, i16(r.bottom + 1), i16(r.right + 1)},
  };
  for (const Rect& s : strips) ZK_VIEW_APPEARANCE_ERASE_RECT_EXT(v, &s, gdi);
  return 1;
}

// Derives the secondary rectangles from `rect`, and for labels and separators also corrects `rect`
// itself. It runs again on each title change, so the results must not build up over repeated
// calls.
void Layout(ZKELEMENT* e) {
  const i16 s = FontSize();
  Rect& r = e->rect;
  switch (e->type) {
    case ZK_ELEM_LABEL: {
      // A label's size follows its title and font; the right and bottom edges it was given are
      // overwritten.
      r.right = i16(r.left + TitleWidth(e) + 1);
      r.bottom = i16(r.top + s);
      e->focusRect = r;
      // The title is drawn from rect.bottom, so a third of the font size is added below for
      // descenders: 4 pixels at size 12.
      e->boundsRect = Rect{i16(r.top - 1), i16(r.left - 3), i16(r.bottom + s / 3), i16(r.right + 2)};
      break;
    }
    case ZK_ELEM_GROUP_BOX: {
      // Only the title strip and top line, not the whole box. EraseGroup relies on this to leave
      // the box's contents alone.
      e->boundsRect = Rect{i16(r.top - s), r.left, i16(r.top + s / 3 + 1), i16(r.right + 2)};
      // The top and left give up three pixels, the other sides two: a box from 0 to 100 gets a
      // focus rectangle from 3 to 98.
      Rect f = Inset(r, 2);
      f.top = i16(f.top + 1);
      f.left = i16(f.left + 1);
      e->focusRect = f;
      break;
    }
    case ZK_ELEM_SEPARATOR:
      // The direction is asked before one side is set to 2. A later call gets the same answer as
      // long as the other side is longer than that.
      if (Vertical(r)) {
        r.right = i16(r.left + 2);
        e->boundsRect = r;
        e->boundsRect.bottom = i16(r.bottom + 2);
      } else {
        r.bottom = i16(r.top + 2);
        e->boundsRect = r;
        e->boundsRect.right = i16(r.right + 2);
        // A titled separator needs room above the line for the text and a quarter of the font size
        // below it.
        if (e->title[0]) {
          e->boundsRect.top = i16(r.top - s);
          e->boundsRect.bottom = i16(r.bottom + s / 4);
        }
      }
      e->focusRect = r;
      break;
    case ZK_ELEM_PROGRESS:
      // A negative inset grows the rectangle by two pixels on each side.
      e->boundsRect = Inset(r, -2);
      break;
    default:
      break;
  }
}

// `value` is the address of the new value, not the value itself; null changes nothing. The copies
// through memcpy make no demand on that address's alignment.
u32 SetValue(ZKELEMENT* e, u16 code, uintptr_t value) {
  if (!value) return 0;
  const void* p = reinterpret_cast<const void*>(value);
  switch (code) {
    case ZK_VAL_RGB:
      std::memcpy(&e->color, p, sizeof e->color);
      ZK_ELEMENT_DRAW(e);
      break;
    case ZK_VAL_MAXIMUM:
      // Stored without drawing, so the bar takes the new scale at its next draw.
      std::memcpy(&e->maximum, p, 4);
      break;
    case ZK_VAL_U32: {
      u32 v;
      std::memcpy(&v, p, 4);
      // An unchanged value ends here, which spares a repaint when progress is reported more often
      // than it moves.
      if (v == e->value) break;
      e->value = v;
      // Only a visible progress bar repaints; in other cases the number is just kept.
      if (e->type == ZK_ELEM_PROGRESS && (e->flags & ZK_ELEM_VISIBLE)) _ZKGUI_BUT_DRAW_PASSES(e, 1, DrawProgress);
      break;
    }
    default:
      break;
  }
  return 0;
}

}  // namespace

u32 ZKGUI_ITM_GROUP(ZKELEMENT* e, i16 message, u16 first, uintptr_t second, uintptr_t) {
  if (!e) return 0;
  switch (message) {
    case ZK_ELEM_MSG_CREATED:
      e->flags |= ZK_ELEM_NOT_TRACKABLE;
      // A box less than 3 pixels high has no room for a frame. The type itself is changed, so
      // later drawing, layout and erasing all treat it as a separator.
      if (e->type == ZK_ELEM_GROUP_BOX && e->rect.bottom - e->rect.top < 3) e->type = ZK_ELEM_SEPARATOR;
      return 0;
    case ZK_ELEM_MSG_DRAW:
      _ZKGUI_BUT_DRAW_PASSES(e, first, DrawStatic);
      return 0;
    case ZK_ELEM_MSG_ERASE:
      // Only a group box answers 1, having erased its own strips; the other types return 0 with
      // nothing erased.
      return e->type == ZK_ELEM_GROUP_BOX ? EraseGroup(e) : 0;
    case ZK_ELEM_MSG_SET_VALUE:
      return SetValue(e, first, second);
    case ZK_ELEM_MSG_GET_VALUE:
      if (first == ZK_VAL_RGB && second) std::memcpy(reinterpret_cast<void*>(second), &e->color, sizeof e->color);
      return 0;
    case ZK_ELEM_MSG_TITLE:
    case ZK_ELEM_MSG_LAYOUT:
      Layout(e);
      return 0;
    default:
      return 0;
  }
}
