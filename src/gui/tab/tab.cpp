// The tab control (element type 19): attachment, tabs, layout, drawing,
// clicks and keys.
#include "gui/tab/tab.h"

#include <cstring>

#include "core/mem/mem.h"
#include "gui/button/button.h"
#include "gui/drw/drw.h"
#include "gui/gdi/gdi.h"
#include "gui/pen/pen.h"
#include "gui/view/view.h"
#include "gui/wind/wind.h"

namespace {

// Appearance pen kinds used here.
constexpr i16 kLine = 0, kLight = 2, kFace = 3, kSelectedFace = 4, kText = 8;

// True for styles whose tabs run along h; the others stack them along v.
bool Horizontal(const N_TabBar* t) { return t->style == 0 || t->style == 1 || t->style == 4; }
bool Enabled(const ZKELEMENT* e) { return e->flags & ZK_ELEM_ENABLED; }

void Font(ZKGDI* gdi, const ZKELEMENT* e) { GDI_SET_TEXT_SPECS(gdi, e->fontName, i16(e->fontStyle), i16(e->fontSize)); }

void Line(ZKGDI* g, i16 h1, i16 v1, i16 h2, i16 v2) {
  DRW_MOVETO(g, h1, v1);
  DRW_LINETO(g, h2, v2);
}

// Sizes the element by its style and computes every tab's rectangle; tabs
// past the far edge get no extent on screen (both edges at it).
void Layout(N_TabBar* t) {
  ZKELEMENT* e = t->element;
  ZKGDI* gdi = ZK_WIND_GET_GDI(e->owner);
  ZKGDI_SAVE save{};
  // Without a drawing context no text can be measured, and each horizontal tab is just its 13
  // pixels of padding wide.
  if (gdi) {
    GDI_ENTER(gdi, &save);
    Font(gdi, e);
  }
  const i16 s = i16(e->fontSize);
  // A reference: the switch below resizes the element itself. Each case moves one edge and derives
  // it from the opposite one, so running Layout again before each draw and click gives the same
  // size. With font size 10, style 0 is 40 high and style 4 is 25.
  Rect& R = e->rect;
  switch (t->style) {
    case 4: R.bottom = i16(R.top + s + 15); break;
    case 0: R.bottom = i16(R.top + 4 * s); break;
    case 1: R.top = i16(R.bottom - 4 * s); break;
    case 2: R.right = i16(R.left + 4 * s); break;
    case 3: R.left = i16(R.right - 4 * s); break;
    default: break;
  }
  const i16 height = i16(R.bottom - R.top), width = i16(R.right - R.left);
  if (Horizontal(t)) {
    // In style 4 a maximum of 0 means a bare row of tabs, indented by 5; a larger one is the
    // height of the frame BaseLines draws below.
    i16 x = i16(R.left + (t->style == 4 && e->maximum == 0 ? 5 : 0));
    for (u16 i = 0; i < t->tabCount; ++i) {
      N_Tab& tab = t->tabs[i];
      const bool selected = tab.state == N_TB_SELECTED;
      // Title starts 7 pixels in for the plain horizontal styles, so 6 of the 13 remain behind the
      // text.
      tab.extent = u16((gdi ? GDI_GET_TEXT_WIDTH(gdi, tab.title) : 0) + 13);
      Rect& r = tab.rect;
      r.left = x;
      r.right = i16(x + tab.extent);
      if (t->style == 0) {
        r.top = i16(R.top - 1);
        // For a height of 40 the selected tab ends 4 above the bottom, at 36, and the others at
        // 20, half way down.
        r.bottom = selected ? i16(R.bottom - 4) : i16(R.top + 2 * (height / 4));
      } else if (t->style == 1) {
        r.top = selected ? i16(R.top + 4) : i16(R.bottom - 2 * (height / 4));
        r.bottom = i16(R.bottom + 1);
      } else {
        // With font size 10 an unselected tab starts 18 above the bottom of the 25, so the
        // selected one stands 7 pixels taller.
        r.top = selected ? R.top : i16(R.bottom - s - 8);
        r.bottom = R.bottom;
      }
      x = i16(x + tab.extent);
      // x has already moved on by the full extent, so the tabs after the first one that does not
      // fit collapse as well.
      if (r.right > R.right) r.left = r.right = R.right;
    }
  } else {
    i16 y = R.top;
    for (u16 i = 0; i < t->tabCount; ++i) {
      N_Tab& tab = t->tabs[i];
      const bool selected = tab.state == N_TB_SELECTED;
      // Titles run downwards, one character per line of s + 3: four characters at size 10 need 4 x
      // 13 + 15 = 67.
      tab.extent = u16((s + 3) * tab.title[0] + 15);
      Rect& r = tab.rect;
      r.top = y;
      r.bottom = i16(y + tab.extent);
      if (t->style == 2) {
        r.left = i16(R.left - 1);
        r.right = selected ? i16(R.right - 4) : i16(R.left + 2 * (width / 4));
      } else {
        r.left = selected ? i16(R.left + 4) : i16(R.right - 2 * (width / 4));
        r.right = i16(R.right + 1);
      }
      y = i16(y + tab.extent);
      if (r.bottom > R.bottom) r.top = r.bottom = R.bottom;
    }
  }
  e->boundsRect = e->focusRect = R;
  if (gdi) GDI_LEAVE(gdi, &save);
}

// What the drawing steps of one pass share. It is built anew in DrawPass, after Layout has set the
// rectangles.
struct Painter {
  ZKELEMENT* e;
  N_TabBar* t;
  ZK_VIEW* v;
  ZKGDI* g;
  i16 depth;
  u8 enabled;
  void Pen(i16 kind, i16 state) const { ZK_VIEW_APPEARANCE_SET_PEN_EXT(v, kind, 1, state, g); }
  // The control's enabled flag serves as the pen state; Title passes its own state so that a
  // single tab can look disabled.
  void Pen(i16 kind) const { Pen(kind, enabled); }
};

// The six corners of a rounded tab, from its bottom left clockwise.
void RoundedOutline(const Rect& r, Point out[6]) {
  // Points are given as v, then h. The last corner lies 3 pixels past the tab's right edge, so a
  // tab reaches over its right neighbour and the drawing order matters.
  out[0] = {i16(r.bottom - 1), r.left};
  out[1] = {i16(r.top + 2), i16(r.left + 4)};
  out[2] = {r.top, i16(r.left + 6)};
  out[3] = {r.top, i16(r.right - 3)};
  out[4] = {i16(r.top + 2), i16(r.right - 1)};
  out[5] = {i16(r.bottom - 1), i16(r.right + 3)};
}

void Background(const Painter& p) {
  const Rect& R = p.e->rect;
  if (p.t->style == 4) {
    Rect r = R;
    // Erases only to 5 pixels past the last tab, leaving the rest of the row as it was; with no
    // tabs it starts from the left edge.
    r.right = i16((p.t->tabCount ? p.t->tabs[p.t->tabCount - 1].rect.right : R.left) + 5);
    ZK_VIEW_APPEARANCE_ERASE_RECT_EXT(p.v, &r, p.g);
  } else {
    p.Pen(kLight);
    DRW_PAINT_RECT(p.g, &R);
  }
}

void BaseLines(const Painter& p) {
  const Rect& R = p.e->rect;
  ZKGDI* g = p.g;
  const i16 right = i16(R.right - 1), bottom = i16(R.bottom - 1);
  switch (p.t->style) {
    case 0:
    case 1: {
      const i16 y = p.t->style == 0 ? i16(R.bottom - 2) : i16(R.top + 1);
      p.Pen(kLine);
      Line(g, R.left, y, right, y);
      p.Pen(kLight);
      Line(g, R.left, i16(y + 1), right, i16(y + 1));
      break;
    }
    case 2:
    case 3: {
      const i16 x = p.t->style == 2 ? i16(R.right - 2) : i16(R.left + 1);
      const i16 x2 = p.t->style == 2 ? i16(R.right - 1) : R.left;
      p.Pen(kLine);
      Line(g, x, R.top, x, bottom);
      p.Pen(kLight);
      Line(g, x2, R.top, x2, bottom);
      break;
    }
    case 4: {
      const i32 M = i32(p.e->maximum);
      p.Pen(kLine);
      const N_Tab* tabs = p.t->tabs;
      const u16 n = p.t->tabCount;
      // The base line is left out beneath the tabs, so the selected one opens into the area below.
      if (M == 0) Line(g, R.left, bottom, i16((n ? tabs[0].rect.left : R.right) - 1), bottom);
      DRW_MOVETO(g, n ? tabs[n - 1].rect.right : R.left, bottom);
      DRW_LINETO(g, R.right, bottom);
      if (M > 0) {
        // Goes on from the right end of the base line and traces a frame of height M below the
        // element's rectangle.
        DRW_LINETO(g, R.right, i16(R.bottom + M - 1));
        DRW_LINETO(g, R.left, i16(R.bottom + M - 1));
        DRW_LINETO(g, R.left, bottom);
        // A second line, one pixel outside the right and bottom sides, in another pen.
        ZK_PEN_SELECT(ZK_PEN_GET_STD(0), g);
        Line(g, i16(R.right + 1), R.bottom, i16(R.right + 1), i16(R.bottom + M));
        DRW_LINETO(g, i16(R.left + 1), i16(R.bottom + M));
      }
      break;
    }
    default:
      break;
  }
}

void Title(const Painter& p, const N_Tab& tab, bool smooth) {
  const Rect& r = tab.rect;
  const i16 s = i16(p.e->fontSize);
  ZKGDI* g = p.g;
  p.Pen(kText, tab.state == N_TB_DISABLED ? 0 : p.enabled);
  switch (p.t->style) {
    case 4: DRW_MOVETO(g, i16(r.left + (smooth ? 9 : 7)), i16(r.top + s + 2)); break;
    case 0: DRW_MOVETO(g, i16(r.left + 7), i16(r.bottom - 6)); break;
    case 1: DRW_MOVETO(g, i16(r.left + 7), i16(r.top + s + 6)); break;
    default: {
      const i16 x = p.t->style == 2 ? i16(r.right - 10) : i16(r.left + 10);
      // Each character is drawn as its own one-character string. At size 10 the baselines lie 18,
      // 31, 44 pixels below the tab's top, the same step of s + 3 that Layout allowed for.
      for (u16 i = 1; i <= tab.title[0]; ++i) {
        const u8 one[2] = {1, tab.title[i]};
        DRW_MOVETO(g, x, i16(r.top + (s + 3) * i + 5));
        DRW_STRING(g, one);
      }
      return;
    }
  }
  DRW_STRING(g, tab.title);
}

// A rounded tab's face: its own pen, or for the selected tab the highlight
// (focused control) or kind 4.
void SelectFacePen(const Painter& p, const N_Tab& tab) {
  if (tab.state != N_TB_SELECTED) p.Pen(kFace);
  else if (p.e->flags & ZK_ELEM_FOCUSED) ZK_PEN_SELECT(ZK_PEN_GET_STD(6), p.g);
  else p.Pen(kSelectedFace);
}

// The smooth outline of a rounded tab: left side and top light, right side
// dark, closed along the bottom unless the tab is selected.
void StrokeRounded(const Painter& p, const N_Tab& tab) {
  Point pt[6];
  RoundedOutline(tab.rect, pt);
  // Antialiasing is on just for this outline and is switched off at the end, so later lines are
  // not drawn with it.
  GDI_SET_ANTIALIAS(p.g, 1);
  p.Pen(kLight);
  DRW_MOVETO(p.g, pt[0].h, pt[0].v);
  for (int i = 1; i <= 3; ++i) DRW_LINETO(p.g, pt[i].h, pt[i].v);
  // The dark side starts where the light lines ended, so the order of the corners must be kept.
  p.Pen(kLine);
  for (int i = 4; i <= 5; ++i) DRW_LINETO(p.g, pt[i].h, pt[i].v);
  if (tab.state != N_TB_SELECTED) DRW_LINETO(p.g, pt[0].h, pt[0].v);
  GDI_SET_ANTIALIAS(p.g, 0);
}

void DrawTab(const Painter& p, u16 i, bool smooth) {
  const N_Tab& tab = p.t->tabs[i];
  const Rect& r = tab.rect;
  ZKGDI* g = p.g;
  const u16 style = p.t->style;
  const bool selected = tab.state == N_TB_SELECTED;
  // The gradient is left out at depths 1 to 15; a depth of 0 still gets it.
  if (style == 0 && !(p.depth >= 1 && p.depth <= 15)) DRW_GRADIENT_RECT(g, &r, &ap.colors[3], 100, 50, 5);
  if (style == 4) {
    if (smooth) {
      if (selected) return;  // drawn last, on top
      Point pt[6];
      RoundedOutline(r, pt);
      SelectFacePen(p, tab);
      DRW_PAINT_POLYPOINT(g, pt, 6);
    } else {
      Rect face{i16(r.top + 1), i16(r.left + 1), r.bottom, r.right};
      // An unfocused selected tab takes the window's background, so it merges with the area below
      // it.
      if (selected && !(p.e->flags & ZK_ELEM_FOCUSED)) {
        ZK_VIEW_APPEARANCE_ERASE_RECT_EXT(p.v, &face, g);
      } else {
        SelectFacePen(p, tab);
        DRW_PAINT_RECT(g, &face);
      }
    }
  }
  // A disabled control gets faces and titles but no outlines.
  if (p.enabled) {
    if (style != 4) {
      Rect f = r;
      // One pixel wider, so the right line falls on the next tab's left line and the two share it.
      if (i + 1 < p.t->tabCount) f.right = i16(f.right + 1);
      // At the view's left border the first frame's left line is moved to -1, out of sight.
      if (i == 0 && p.e->rect.left == 0) f.left = i16(f.left - 1);
      p.Pen(kText);
      DRW_FRAME_RECT(g, &f);
    } else if (smooth) {
      StrokeRounded(p, tab);
    } else {
      Point pt[6];
      RoundedOutline(r, pt);
      p.Pen(kLine);
      DRW_MOVETO(g, pt[0].h, pt[0].v);
      for (int k = 1; k < 6; ++k) DRW_LINETO(g, pt[k].h, pt[k].v);
      // The selected tab stays open at the bottom and gets a short extra line beside its right
      // side.
      if (!selected) DRW_LINETO(g, pt[0].h, pt[0].v);
      else Line(g, i16(pt[5].h + 1), i16(r.top + 3), i16(pt[5].h + 1), i16(r.bottom - 2));
    }
  }
  Title(p, tab, smooth);
}

void DrawPass(ZKELEMENT* e, const ZKGUI_BUT_PASS* pass) {
  N_TabBar* t = static_cast<N_TabBar*>(e->widgetState);
  if (!t) return;
  Painter p{e, t, pass->view, pass->gdi, pass->depth, u8(Enabled(e) ? 1 : 0)};
  Font(p.g, e);
  Background(p);
  BaseLines(p);
  // Set only after BaseLines, because the frame of style 4 lies below the element's rectangle and
  // would be clipped away.
  GDI_SET_CLIP_RECT(p.g, &e->rect);
  const bool smooth = p.g->cg != nullptr;
  // From the last tab to the first, so each rounded tab covers the start of its right neighbour.
  // The test before the decrement also ends the loop at once when there are no tabs.
  for (u16 i = t->tabCount; i-- > 0;) DrawTab(p, i, smooth);
  // Smooth selected tabs were skipped by DrawTab and are painted here over their neighbours. The
  // loop looks at all tabs, since mode 1 allows several to be selected.
  if (t->style == 4 && smooth)
    for (u16 i = 0; i < t->tabCount; ++i) {
      const N_Tab& tab = t->tabs[i];
      if (tab.state != N_TB_SELECTED) continue;
      Point pt[6];
      RoundedOutline(tab.rect, pt);
      SelectFacePen(p, tab);
      DRW_PAINT_POLYPOINT(p.g, pt, 6);
      if (p.enabled) StrokeRounded(p, tab);
      Title(p, tab, smooth);
    }
  GDI_RESTORE_CLIP(p.g);
}

void Draw(N_TabBar* t) {
  // Tabs and their states may have changed since the last draw, and N_TB_ADD_TAB computes no
  // rectangle itself.
  Layout(t);
  _ZKGUI_BUT_DRAW_PASSES(t->element, 0, DrawPass);
}

// After a change: the element's value, the control redrawn.
void Chosen(N_TabBar* t, u16 index) {
  // The value is the tab's position, not its id; N_TB_HANDLE answers the id.
  t->element->value = index;
  Draw(t);
}

// Left (-1) or right (+1): the first selected tab whose neighbour that way
// is normal hands its selection over.
void Move(N_TabBar* t, i32 direction) {
  const i32 n = t->tabCount;
  if (n < 2) return;
  // The bounds keep i + direction inside the array: left starts at 1, right stops at n - 2. A
  // disabled neighbour is not jumped over, so the selection stays where it is.
  for (i32 i = direction < 0 ? 1 : 0; direction < 0 ? i < n : i < n - 1; ++i) {
    N_Tab& from = t->tabs[i];
    N_Tab& to = t->tabs[i + direction];
    if (from.state != N_TB_SELECTED || to.state != N_TB_NORMAL) continue;
    from.state = N_TB_NORMAL;
    to.state = N_TB_SELECTED;
    Chosen(t, u16(i + direction));
    ZK_ELEMENT_DISPATCH_VALCHANGED(t->element, 1);
    return;
  }
}

N_TabBar* Of(ZKELEMENT* e) { return e ? static_cast<N_TabBar*>(e->widgetState) : nullptr; }

u32 WindowHit(ZKWIND*, ZKELEMENT* e, ZKELEMENT*) {
  N_TB_HANDLE(Of(e));
  return 0;
}

}  // namespace

N_TabBar* N_TB_INIT(N_TabBar* t, ZKWIND* w, u16 index, u16 style, u16 mode) {
  if (!w) return nullptr;
  ZKELEMENT* e = ZK_ELEMENT_FIND_BY_INDEX(w->elements, index);
  if (!e) return nullptr;
  if (!t) {
    t = static_cast<N_TabBar*>(MEM_NEW_PTR(sizeof(N_TabBar), MEM_FLAGS_DEFAULT));
    if (!t) return nullptr;
    // Only a block made here is noted in widgetBlock, which the hook frees on disposal; a block
    // passed in stays the caller's.
    e->widgetBlock = t;
  }
  t->element = e;
  t->tabCount = 0;
  t->style = style;
  t->mode = mode;
  t->tabs = nullptr;
  e->type = ZK_ELEM_TAB_CONTROL;
  e->hook = N_TB_HOOK;
  e->widgetState = t;
  // The hook receives the bar through this reference, while DrawPass and WindowHit find it through
  // widgetState, so both must be set.
  e->hookRef = reinterpret_cast<uintptr_t>(t);
  return t;
}

u8 N_TB_ADD_TAB(N_TabBar* t, const u8* title, u32 id) {
  if (!t) return 0;
  // The array may move when it grows, so pointers to tabs do not survive this call. On failure the
  // count is unchanged.
  if (!MEM_DB_ADD_AT_END(&t->tabs, u32(sizeof(N_Tab)), MEM_FLAGS_DEFAULT)) return 0;
  N_Tab& tab = t->tabs[t->tabCount++];
  std::memset(&tab, 0, sizeof tab);
  if (title) {
    tab.title[0] = title[0] < N_TB_TITLE_MAX ? title[0] : u8(N_TB_TITLE_MAX);
    std::memcpy(tab.title + 1, title + 1, tab.title[0]);
  }
  tab.state = N_TB_NORMAL;
  tab.id = id;
  return 1;
}

// Acts on each tab with that id and redraws every time. Other tabs keep their state: moving the
// selection in mode 0 takes a second call that sets the old tab to normal.
void N_TB_SET_TAB_STATE(N_TabBar* t, u32 id, u16 state) {
  if (!t || !t->element) return;
  for (u16 i = 0; i < t->tabCount; ++i) {
    if (t->tabs[i].id != id) continue;
    t->tabs[i].state = state;
    Chosen(t, i);
  }
}

i16 N_TB_HANDLE(N_TabBar* t) {
  if (!t || !t->element) return 0;
  ZKELEMENT* e = t->element;
  const Point pt = e->owner && e->owner->view ? e->owner->view->lastClick : Point{0, 0};
  // The rectangles may be out of date if tabs were added since the last draw, so they are computed
  // before the click is tested.
  Layout(t);
  for (u16 i = 0; i < t->tabCount; ++i) {
    N_Tab& tab = t->tabs[i];
    if (!DRW_PTINRECT(pt, &tab.rect)) continue;
    if (tab.state == N_TB_DISABLED) return 0;
    // Mode 1 toggles the clicked tab by itself. Mode 0 keeps one selection: a click on the
    // selected tab answers 0, otherwise the old selection is cleared first.
    if (t->mode == 1) {
      tab.state = tab.state == N_TB_SELECTED ? N_TB_NORMAL : N_TB_SELECTED;
    } else if (t->mode == 0) {
      if (tab.state == N_TB_SELECTED) return 0;
      for (u16 k = 0; k < t->tabCount; ++k)
        if (t->tabs[k].state == N_TB_SELECTED) t->tabs[k].state = N_TB_NORMAL;
      tab.state = N_TB_SELECTED;
    } else {
      return 0;
    }
    const u32 id = tab.id;
    Chosen(t, i);
    // The id is cut to 16 bits, so 70000 comes back as 4464, and an id of 0 looks the same as no
    // change.
    return i16(id);
  }
  return 0;
}

u32 N_TB_HOOK(ZKELEMENT* e, i16 message, u16 first, uintptr_t second, uintptr_t ref) {
  auto* t = reinterpret_cast<N_TabBar*>(ref);
  if (!e || !t) return 0;
  switch (message) {
    case ZK_ELEM_MSG_DRAW:
      Draw(t);
      return 0;
    case ZK_ELEM_MSG_FOCUS_FRAME:
      // The focus shows in the face of a selected rounded tab, so the whole control is drawn
      // again.
      Draw(t);
      return 1;
    case ZK_ELEM_MSG_KEY:
      if (first != 28 && first != 29) return 0;
      Move(t, first == 28 ? -1 : 1);
      return 1;
    case ZK_ELEM_MSG_TRACK:
      return 1;
    case ZK_ELEM_MSG_HIT_TEST:
      return second && DRW_PTINRECT(*reinterpret_cast<const Point*>(second), &e->rect) ? 1 : 0;
    case ZK_ELEM_MSG_DISPOSED:
      // A bar owned by the caller outlives its element; with this null, N_TB_HANDLE and
      // N_TB_SET_TAB_STATE return early.
      t->element = nullptr;
      // The tabs go before the block that points to them. The block freed last may be t itself, so
      // nothing may use t after that.
      if (t->tabs) MEM_DISPOSE_PTR(&t->tabs);
      t->tabCount = 0;
      e->widgetState = nullptr;
      if (e->widgetBlock) MEM_DISPOSE_PTR(&e->widgetBlock);
      return 0;
    case ZK_ELEM_MSG_LAYOUT:
      Layout(t);
      return 0;
    default:
      return 0;
  }
}

// Registers both ways into the control: N_TB_HOOK for element messages and WindowHit for clicks,
// which ends in N_TB_HANDLE.
void N_TB_INSTALL() {
  ZK_ELEMENT_SET_TYPE_HOOK(ZK_ELEM_TAB_CONTROL, N_TB_HOOK);
  ZK_WIND_SET_HIT_PROC(ZK_ELEM_TAB_CONTROL, WindowHit);
}
