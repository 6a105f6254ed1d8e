// Row views: attachment to a window's list element, layout of the list with
// its scroll bars and buttons, column geometry and the element hook.
#include "gui/rv/rv.h"

#include <cstring>

#include "core/mem/mem.h"
#include "core/res/res.h"
#include "gui/drw/drw.h"
#include "gui/element/element.h"
#include "gui/offscreen/offscreen.h"
#include "gui/rv/rv_internal.h"
#include "gui/view/view.h"
#include "gui/wind/wind.h"

// Attaches a row view record to a window's list element and keeps its geometry. N_RV_INIT and
// N_RV_INIT_NEW turn their arguments into options for N_RV_INIT_EXTENDED, which resets the record,
// adds bars and buttons and calls Layout; after that N_RV_HOOK receives the element's messages.
// The record is the shared state: Layout sets the rectangles and rowsPerPage, and VerticalRange
// and HorizontalRange fit firstRow and hOffset to them. A bar or button index of 0 means there is
// none.
u8 gCONTEXTDRAG = 0;
u8 n_nv_swapped = 0;
u8 n_nv_resized = 0;

namespace zkrv {

ZKELEMENT* Element(const N_RowView* rv, i16 index) {
  if (!rv || !rv->window || index <= 0) return nullptr;
  return ZK_ELEMENT_FIND_BY_INDEX(rv->window->elements, u16(index));
}

ZKELEMENT* ListElement(const N_RowView* rv) { return Element(rv, rv ? rv->listElement : 0); }

ZK_VIEW* View(const N_RowView* rv) { return rv && rv->window ? rv->window->view : nullptr; }

// The window is looked up first, as the record may still name one that is gone; that case answers
// 0 and nothing is called.
u32 Notify(N_RowView* rv, i16 message, i16 parameter, void* data) {
  if (!rv || !ZK_WIND_EXISTS(rv->window)) return 0;
  return _ZK_WIND_CALL(rv->window, message, parameter, ListElement(rv), data);
}

// An override drawing context skips all other tests. Otherwise the list must be visible and the
// window neither suppressed nor hidden; rv->window may be read once e is set, as Element answers
// null without a window.
bool CanDraw(const N_RowView* rv) {
  if (GDI_IS_OVERIDE()) return true;
  ZKELEMENT* e = ListElement(rv);
  ZK_VIEW* v = View(rv);
  return e && (e->flags & ZK_ELEM_VISIBLE) && !(rv->window->flags & ZK_WIND_SUPPRESSED) && v && ZK_VIEW_IS_VISIBLE(v);
}

Rect Content(const N_RowView* rv) { return Offscreen(rv) ? rv->offContentRect : rv->contentRect; }
Rect Header(const N_RowView* rv) { return Offscreen(rv) ? rv->offHeaderRect : rv->headerRect; }
Rect Footer(const N_RowView* rv) { return Offscreen(rv) ? rv->offFooterRect : rv->footerRect; }

// i counts from the first visible row, not from row 0: with content.top 40 and rowHeight 16, i = 2
// gives 72 to 88.
Rect Strip(const N_RowView* rv, const Rect& content, u32 i) {
  Rect r = content;
  r.top = i16(content.top + i32(i) * rv->rowHeight);
  r.bottom = i16(r.top + rv->rowHeight);
  return r;
}

// Turns a column's id into its present place in the columns array; -1 when no column in use bears
// the id.
i32 PositionOfId(const N_RowView* rv, u16 id) {
  for (u16 p = 0; p < rv->columnCount && p < N_RV_MAX_COLUMNS; ++p)
    if (ColumnId(rv->columns[p]) == id) return p;
  return -1;
}

namespace {

bool HasBar(const N_Slider& s) { return s.element != nullptr; }

void Place(N_RowView* rv, i16 index, Rect r) {
  if (index > 0) ZK_ELEMENT_SETPOS_EXTENDED(rv->window, u16(index), &r, 0);
}

Rect Offset(Rect r, const Rect& origin) {
  DRW_OFFSETRECT(&r, i16(-origin.left), i16(-origin.top));
  return r;
}

}  // namespace

// Keeps the last page full: 10 rows with 4 on a page let firstRow go to 6 at most. When all rows
// fit, firstRow and the bar's maximum both become 0.
void VerticalRange(N_RowView* rv) {
  if (rv->rowCount <= rv->rowsPerPage) {
    rv->firstRow = 0;
    if (HasBar(rv->vSlider)) N_SL_SETMAX(&rv->vSlider, 0);
  } else {
    const u32 top = rv->rowCount - rv->rowsPerPage;
    if (rv->firstRow > top) rv->firstRow = top;
    if (HasBar(rv->vSlider)) {
      N_SL_SETMAX(&rv->vSlider, top);
      N_SL_SETVAL(&rv->vSlider, rv->firstRow);
    }
  }
}

// Without a horizontal bar totalWidth and hOffset stay as they are. Shown columns of 500 in a
// content width of 300 give a maximum of 200; an offset beyond the maximum goes back to 0, not to
// the maximum.
void HorizontalRange(N_RowView* rv) {
  if (!HasBar(rv->hSlider)) return;
  u32 total = 0;
  for (u16 p = 0; p < rv->columnCount; ++p)
    if (Shown(rv->columns[p])) total += rv->columns[p].width;
  rv->totalWidth = u16(total);
  const i32 width = rv->contentRect.right - rv->contentRect.left;
  if (i32(total) <= width) {
    rv->hOffset = 0;
    N_SL_SETMAX(&rv->hSlider, 0);
    return;
  }
  const u32 max = total - u32(width);
  if (rv->hOffset > max) rv->hOffset = 0;
  N_SL_SETMAX(&rv->hSlider, max);
  N_SL_SETPAGESIZE(&rv->hSlider, width);
  N_SL_SETVAL(&rv->hSlider, rv->hOffset);
}

// Derives everything from the element's rectangle and writes that back cut to whole rows. An
// element 200 high with a header of 20, no footer and rows of 48 has room for 180, so it gets 3
// rows and becomes 164 high; a second run changes nothing. Bars, buttons and focus rectangle
// follow from the content rectangle, which therefore comes first.
void Layout(N_RowView* rv) {
  ZKELEMENT* e = ListElement(rv);
  if (!e) return;
  Rect r = e->rect;
  const i32 room = r.bottom - r.top - rv->headerHeight - rv->footerHeight;
  rv->rowsPerPage = rv->rowHeight && room > 0 ? u32(room / rv->rowHeight) : 0;
  r.bottom = i16(r.top + i32(rv->rowsPerPage) * rv->rowHeight + rv->headerHeight + rv->footerHeight);
  e->rect = r;
  rv->elementRect = rv->headerRect = rv->footerRect = rv->contentRect = r;
  Rect& c = rv->contentRect;
  c.top = i16(r.top + rv->headerHeight);
  c.bottom = i16(r.bottom - rv->footerHeight);
  // The focus rectangle further down grows the content by 3 on each side; header and footer keep
  // clear of that.
  rv->headerRect.bottom = i16(c.top - 3);
  rv->footerRect.top = i16(c.bottom + 3);

  if (Offscreen(rv)) {
    rv->offHeaderRect = Offset(rv->headerRect, r);
    rv->offFooterRect = Offset(rv->footerRect, r);
    rv->offContentRect = Offset(c, r);
    if (rv->offscreenMade) GDI_DISPOSE(&rv->offscreen);
    ZKGDI* viewGdi = ZK_WIND_GET_GDI(rv->window);
    const u16 format = viewGdi && viewGdi->format >= 1 && viewGdi->format <= 9 ? viewGdi->format : 6;
    rv->offscreenMade = GDI_NEW(&rv->offscreen, r.right - r.left, r.bottom - r.top, format, 0);
  }

  const bool hasH = HasBar(rv->hSlider);
  if (HasBar(rv->vSlider)) {
    Rect b{i16(c.top - 1), i16(c.right + 2), i16(c.bottom + 1), i16(c.right + 10)};
    if ((rv->flags & N_RV_FLAG_BAR_GAP) || rv->firstButton || rv->secondButton) {
      // The gap and each button take 17: 16 pixels and 1 between. With c.bottom 200, no horizontal
      // bar, no gap and two buttons, the bar ends at 167, the first button runs from 168 to 184
      // and the second from 185 to 201.
      i32 point = hasH ? c.bottom + 18 : c.bottom + 1;
      if (rv->flags & N_RV_FLAG_BAR_GAP) point -= 17;
      if (rv->secondButton) point -= 17;
      if (rv->firstButton) point -= 17;
      b.bottom = i16(point);
    }
    Place(rv, rv->vBar, b);
  }
  if (hasH) {
    Rect b{i16(r.bottom + 2), i16(r.left - 1), i16(r.bottom + 7), i16(r.right + 1)};
    if (rv->thirdButton) b.left = i16(b.left + 17);
    if (rv->fourthButton) b.left = i16(b.left + 17);
    Place(rv, rv->hBar, b);
    // The window counts as suppressed meanwhile, so CanDraw answers false unless an override is
    // on; a window that was suppressed before stays so.
    const u32 suppressed = rv->window->flags & ZK_WIND_SUPPRESSED;
    rv->window->flags |= ZK_WIND_SUPPRESSED;
    HorizontalRange(rv);
    rv->window->flags = (rv->window->flags & ~ZK_WIND_SUPPRESSED) | suppressed;
  }
  VerticalRange(rv);
  if (HasBar(rv->vSlider)) N_SL_SETPAGESIZE(&rv->vSlider, i32(rv->rowsPerPage));

  Rect f = c;
  // Read after Place has moved the bars, so that the focus rectangle takes them in.
  if (HasBar(rv->vSlider)) f.right = i16(rv->vSlider.element->rect.right - 1);
  if (hasH) f.bottom = i16(rv->hSlider.element->rect.bottom - 1);
  DRW_INSETRECT(&f, -3, -3);
  e->focusRect = f;
  e->boundsRect = f;
  if (rv->headerHeight) e->boundsRect.top = rv->headerRect.top;

  // The buttons: 16 x 16, the first two above the vertical bar's end.
  i32 point = hasH ? c.bottom + 18 : c.bottom + 1;
  if (rv->flags & N_RV_FLAG_BAR_GAP) point -= 17;
  if (rv->secondButton) {
    Place(rv, rv->secondButton, Rect{i16(point - 16), i16(c.right + 2), i16(point), i16(c.right + 18)});
    point -= 17;
  }
  if (rv->firstButton) Place(rv, rv->firstButton, Rect{i16(point - 16), i16(c.right + 2), i16(point), i16(c.right + 18)});
  const i16 top = i16(c.bottom + rv->footerHeight + 2);
  if (rv->thirdButton) Place(rv, rv->thirdButton, Rect{top, i16(c.left - 1), i16(top + 16), i16(c.left + 15)});
  if (rv->fourthButton) {
    const i16 left = rv->thirdButton ? i16(c.left + 16) : i16(c.left - 1);
    Place(rv, rv->fourthButton, Rect{top, left, i16(top + 16), i16(left + 16)});
  }
  if (Offscreen(rv) && rv->offscreenMade) {
    rv->pendingCopy |= 8;
    CopyPending(rv);
  }
}

namespace {

// Serves when no draw procedure was given: header cells show the column's number, rows the column
// and row, both from 1, so column 0 of row 4 reads 1,5.
void DefaultDraw(N_RowView* rv, i16 part, u16 row, u16 column, Rect cell, u8) {
  ZKGDI* g = N_RV_GET_GDI(rv);
  if (!g) return;
  if (part == 0) {
    DRW_MOVETO(g, i16(cell.left + 4), i16(cell.bottom - 3));
    DRW_NUM(g, column + 1);
  } else if (part == 2) {
    DRW_NUM(g, column + 1);
    DRW_STRING(g, PStr(","));
    DRW_NUM(g, i32(row) + 1);
  }
}

u16 kButtonIcons[4] = {2000, 2001, 2003, 2002};

// Writes 0 back to the index when the button cannot be made, so that Layout, SetEnabled and
// Dispose pass it over.
void AddButton(N_RowView* rv, i16* index, u16 which) {
  if (*index <= 0) {
    *index = 0;
    return;
  }
  ZKELEMENT* b = ZK_ELEMENT_ADD(rv->window, ZK_ELEM_ICON_SET, u16(*index), nullptr, kButtonIcons[which], nullptr, 0);
  if (!b) {
    *index = 0;
    return;
  }
  b->link = u16(rv->listElement);
  ZK_ELEMENT_SETSHADOWICON(rv->window, u16(*index), 1);
  ZK_ELEMENT_SET_PROPERTY(rv->window, u16(*index), 28, GETRESSTR(2001, i16(which + 1)));
  ZK_ELEMENT_SET_PROPERTY(rv->window, u16(*index), 39, nullptr);
  // The second button starts disabled because there are no rows yet; SetEnabled also enables it
  // only when there are rows.
  if (which == 1) ZK_ELEMENT_SETSTATE(rv->window, u16(*index), 0);
}

void Bar(N_RowView* rv, i16* index, N_Slider* slider, u16 kind) {
  if (*index <= 0) return;
  if (!N_SL_INIT(slider, rv->window, PStr(""), u16(*index), kind, 0, 0, nullptr)) {
    *index = 0;
    return;
  }
  slider->ownerRef = reinterpret_cast<uintptr_t>(rv);
  ZK_ELEMENT_SET_PROPERTY_BY_VAL(rv->window, u16(*index), 38, rv->rowHeight);
  slider->element->link = u16(rv->listElement);
}

void SetEnabled(N_RowView* rv, u8 on) {
  if (((rv->flags & N_RV_FLAG_ENABLED) != 0) != (on != 0)) {
    if (on) rv->flags |= N_RV_FLAG_ENABLED;
    else rv->flags &= u16(~N_RV_FLAG_ENABLED);
    N_RV_DRAW(rv);
  }
  ZKWIND* w = rv->window;
  if (rv->secondButton) ZK_ELEMENT_SETSTATE(w, u16(rv->secondButton), on && rv->rowCount ? 1 : 0);
  for (i16 b : {rv->firstButton, rv->fourthButton, rv->thirdButton, rv->vBar, rv->hBar})
    if (b > 0) ZK_ELEMENT_SETSTATE(w, u16(b), on);
}

// The sliders are part of this record, so the bars cannot outlast it; the buttons go with them.
void Dispose(N_RowView* rv, ZKELEMENT* e) {
  if (rv->offscreenMade) {
    GDI_DISPOSE(&rv->offscreen);
    rv->offscreenMade = 0;
  }
  for (i16 index : {rv->vBar, rv->hBar, rv->firstButton, rv->secondButton, rv->thirdButton, rv->fourthButton})
    if (ZKELEMENT* x = Element(rv, index)) ZK_ELEMENT_UNUSE(x);
  if (rv->selectionBits) MEM_DISPOSE_PTR(&rv->selectionBits);
  // A copied record is the element's block and goes with it.
  (void)e;
}

}  // namespace
}  // namespace zkrv

using namespace zkrv;

u32 N_RV_HOOK(ZKELEMENT* e, i16 message, u16 first, uintptr_t second, uintptr_t ref) {
  auto* rv = reinterpret_cast<N_RowView*>(ref);
  if (!e || !rv) return 0;
  switch (message) {
    case ZK_ELEM_MSG_DRAW:
      N_RV_DRAW(rv);
      return 0;
    case ZK_ELEM_MSG_KEY:
      return Key(rv, first);
    case ZK_ELEM_MSG_TRACK:
      return 1;
    case ZK_ELEM_MSG_HIT_TEST:
      return second && DRW_PTINRECT(*reinterpret_cast<const Point*>(second), &rv->elementRect) ? 1 : 0;
    case ZK_ELEM_MSG_WHEEL:
      Wheel(rv, reinterpret_cast<const i16*>(second));
      return 0;
    case ZK_ELEM_MSG_LINKED_VALUE:
      return LinkedValue(rv, first, second ? *reinterpret_cast<const i16*>(second) : 0);
    case ZK_ELEM_MSG_DISPOSED:
      Dispose(rv, e);
      return 0;
    case ZK_ELEM_MSG_IDLE:
      // CanDraw is true under an override, so that case is excluded separately and the pending
      // copy waits until the override is over.
      if (Offscreen(rv) && rv->pendingCopy && !GDI_IS_OVERIDE() && CanDraw(rv)) CopyPending(rv);
      return 0;
    case ZK_ELEM_MSG_CURSOR:
      return second ? Cursor(rv, *reinterpret_cast<const Point*>(second)) : 0;
    case ZK_ELEM_MSG_STATE:
      SetEnabled(rv, first ? 1 : 0);
      return 1;
    case ZK_ELEM_MSG_VISIBILITY:
      for (i16 b : {rv->vBar, rv->hBar, rv->firstButton, rv->secondButton, rv->thirdButton, rv->fourthButton})
        if (b > 0) ZK_ELEMENT_SETVIS(rv->window, u16(b), first ? 1 : 0);
      return 0;
    case ZK_ELEM_MSG_LAYOUT:
      Layout(rv);
      if (first) {
        if (rv->hSlider.element) ZK_ELEMENT_DRAW(rv->hSlider.element);
        if (rv->vSlider.element) ZK_ELEMENT_DRAW(rv->vSlider.element);
      }
      return 0;
    default:
      return 0;
  }
}

// Rebuilds the record's working state. Of the old flags only bit 0x0020 survives, so other choices
// have to come in as options, and the rows start at 0 until the caller sets their number. A null
// answer leaves the element untouched. Callers go on with the returned pointer, since the copy
// option replaces their record.
N_RowView* N_RV_INIT_EXTENDED(N_RowView* rv, ZKWIND* w, N_RV_DRAWPROC draw, u32 options) {
  if (!rv || !w) return nullptr;
  ZKELEMENT* e = ZK_ELEMENT_FIND_BY_INDEX(w->elements, u16(rv->listElement));
  if (!e || rv->listElement <= 0) return nullptr;
  if (options & N_RV_OPT_COPY) {
    auto* copy = static_cast<N_RowView*>(MEM_NEW_PTR(sizeof(N_RowView), MEM_FLAGS_DEFAULT));
    if (!copy) return nullptr;
    std::memcpy(copy, rv, sizeof *copy);
    // Disposed only after the copying, so the record passed in may be the element's present block.
    if (e->widgetBlock) MEM_DISPOSE_PTR(&e->widgetBlock);
    e->widgetBlock = copy;
    rv = copy;
  }
  e->type = ZK_ELEM_ROW_VIEW;
  e->widgetState = rv;
  e->hookRef = reinterpret_cast<uintptr_t>(rv);
  e->hook = N_RV_HOOK;
  if (!rv->rowHeight) rv->rowHeight = u16(ap.fontSizes[3] + 4);
  rv->drawProc = draw ? draw : DefaultDraw;
  rv->window = w;

  u16 flags = u16(rv->flags & 0x0020);
  if (e->flags & ZK_ELEM_ENABLED) flags |= N_RV_FLAG_ENABLED;
  if (options & N_RV_OPT_BAR_GAP) flags |= N_RV_FLAG_BAR_GAP;
  if (options & N_RV_OPT_MULTI) flags |= N_RV_FLAG_MULTI;
  if (options & (N_RV_OPT_PAINT | N_RV_OPT_TINT)) {
    flags |= N_RV_FLAG_PAINT;
    if (!(options & N_RV_OPT_NO_SELECTION_LOOK)) flags |= N_RV_FLAG_SHOW_SELECTION;
  }
  if (options & N_RV_OPT_TINT) flags |= N_RV_FLAG_TINT;
  if (options & N_RV_OPT_HGRID) flags |= N_RV_FLAG_HGRID;
  if (options & N_RV_OPT_VGRID) flags |= N_RV_FLAG_VGRID;
  if (options & N_RV_OPT_SORT_ARROW) flags |= N_RV_FLAG_SORT_ARROW;
  if (options & N_RV_OPT_TOGGLE) flags |= N_RV_FLAG_TOGGLE;
  if (options & N_RV_OPT_OFFSCREEN) flags |= N_RV_FLAG_OFFSCREEN;
  rv->flags = flags;
  rv->notifyScroll = (options & N_RV_OPT_NOTIFY_SCROLL) ? 1 : 0;
  rv->sortColumn = 0;
  rv->firstRow = rv->rowCount = rv->selectedRow = rv->rowsPerPage = 0;
  rv->hOffset = rv->totalWidth = 0;
  rv->selectionBits = nullptr;
  rv->pendingCopy = 0;
  // Layout disposes an offscreen context marked as made, so the mark has to be cleared before it
  // runs.
  rv->offscreenMade = 0;
  if (rv->columnCount > N_RV_MAX_COLUMNS) rv->columnCount = N_RV_MAX_COLUMNS;
  for (u16 p = 0; p < N_RV_MAX_COLUMNS; ++p) rv->columns[p].word = p;
  std::memset(rv->reserved, 0, sizeof rv->reserved);
  std::memset(&rv->vSlider, 0, sizeof rv->vSlider);
  std::memset(&rv->hSlider, 0, sizeof rv->hSlider);
  rv->vSlider.ownerRef = rv->hSlider.ownerRef = reinterpret_cast<uintptr_t>(rv);

  Bar(rv, &rv->vBar, &rv->vSlider, N_SL_KIND_VSCROLL);
  if (options & N_RV_OPT_HBAR) Bar(rv, &rv->hBar, &rv->hSlider, N_SL_KIND_HSCROLL);
  else rv->hBar = 0;
  if (options & N_RV_OPT_FIRST_BUTTON) AddButton(rv, &rv->firstButton, 0);
  else rv->firstButton = 0;
  if (options & N_RV_OPT_SECOND_BUTTON) AddButton(rv, &rv->secondButton, 1);
  else rv->secondButton = 0;
  if ((options & N_RV_OPT_HBAR) && (options & N_RV_OPT_THIRD_BUTTON)) AddButton(rv, &rv->thirdButton, 2);
  else rv->thirdButton = 0;
  if ((options & N_RV_OPT_HBAR) && (options & N_RV_OPT_FOURTH_BUTTON)) AddButton(rv, &rv->fourthButton, 3);
  else rv->fourthButton = 0;
  // Last, as the length of the bars depends on which buttons were made.
  Layout(rv);
  return rv;
}

// Derives the options from the record, because a button or gap without its option is dropped. The
// horizontal bar and the third and fourth buttons get no option here, so their indexes end as 0.
N_RowView* N_RV_INIT(N_RowView* rv, ZKWIND* w, N_RV_DRAWPROC draw) {
  if (!rv) return nullptr;
  u32 options = N_RV_OPT_PAINT;
  if (rv->flags & N_RV_FLAG_BAR_GAP) options |= N_RV_OPT_BAR_GAP;
  if (rv->firstButton) options |= N_RV_OPT_FIRST_BUTTON;
  if (rv->secondButton) options |= N_RV_OPT_SECOND_BUTTON;
  return N_RV_INIT_EXTENDED(rv, w, draw, options);
}

// Takes the fourth button before the third. The record is built on the stack, so the copy option
// is forced and the element owns the copy. Font sizes of 12 give rows of 17 and a header of 16,
// the fractions cut off.
N_RowView* N_RV_INIT_NEW(ZKWIND* w, i16 list, i16 vBar, i16 hBar, i16 firstButton, i16 secondButton,
                         i16 fourthButton, i16 thirdButton, u16 columnCount, u32 options, N_RV_DRAWPROC draw,
                         uintptr_t ownerRef) {
  N_RowView r{};
  r.listElement = list;
  r.vBar = vBar;
  r.hBar = hBar;
  r.firstButton = firstButton;
  r.secondButton = secondButton;
  r.thirdButton = thirdButton;
  r.fourthButton = fourthButton;
  r.columnCount = columnCount;
  r.ownerRef = ownerRef;
  r.rowHeight = u16(f64(ap.fontSizes[3]) * 1.3 + 2);
  r.headerHeight = u16(f64(ap.fontSizes[0]) * 1.3 + 1);
  options |= N_RV_OPT_COPY | N_RV_OPT_PAINT | N_RV_OPT_HGRID;
  if (hBar) options |= N_RV_OPT_HBAR;
  if (firstButton) options |= N_RV_OPT_FIRST_BUTTON;
  if (secondButton) options |= N_RV_OPT_SECOND_BUTTON;
  if (thirdButton) options |= N_RV_OPT_THIRD_BUTTON;
  if (fourthButton) options |= N_RV_OPT_FOURTH_BUTTON;
  N_RowView* rv = N_RV_INIT_EXTENDED(&r, w, draw, options);
  if (rv) N_RV_AUTO_SIZE_COLUMNS(rv, 1);
  return rv;
}

// Adds up the shown widths from the left; positions from fixedColumns on are shifted by hOffset.
// With b from 10 to 300, widths 100, 80 and 60, an offset of 30 and one fixed column, position 0
// is 10 to 110 and position 1 is 80 to 160. The last shown column ends at b.right. A hidden or
// unknown position gets the whole of b.
Rect N_RV_GETNthCOL(N_RowView* rv, Rect b, u16 n) {
  Rect cell = b;
  if (!rv) return cell;
  i32 x = b.left;
  if (n >= rv->fixedColumns) x -= rv->hOffset;
  for (u16 p = 0; p < rv->columnCount; ++p) {
    if (!Shown(rv->columns[p])) continue;
    const i32 right = x + rv->columns[p].width;
    if (p == n) {
      cell.left = i16(x);
      cell.right = i16(right > b.right ? b.right : right);
      bool follows = false;
      for (u16 q = u16(p + 1); q < rv->columnCount && !follows; ++q) follows = Shown(rv->columns[q]);
      if (!follows) cell.right = b.right;
      return cell;
    }
    x = right;
  }
  return cell;
}

// Uses the on-screen content even for an offscreen list. For a row above firstRow the unsigned
// difference wraps and turns negative again in Strip: row 2 with firstRow 5 lies 3 row heights
// above the content.
Rect N_RV_GETITEMRECT(N_RowView* rv, u8 wholeRow, u8 wholeColumn, u16 position, u32 row) {
  if (!rv) return Rect{};
  const Rect c = rv->contentRect;
  if (wholeRow && wholeColumn) return c;
  const Rect strip = Strip(rv, c, row - rv->firstRow);
  if (wholeRow) return strip;
  return N_RV_GETNthCOL(rv, wholeColumn ? c : strip, position);
}

u8 N_RV_IS_ROW_VISIBLE(N_RowView* rv, u32 row) {
  return rv && row >= rv->firstRow && row < rv->firstRow + rv->rowsPerPage ? 1 : 0;
}

ZKGDI* N_RV_GET_GDI(N_RowView* rv) {
  if (!rv) return nullptr;
  // An offscreen list without its context answers null, never the window's context, so drawing
  // code has to test for it.
  if (Offscreen(rv)) return rv->offscreenMade ? &rv->offscreen : nullptr;
  return rv->window && rv->window->view ? ZK_WIND_GET_GDI(rv->window) : nullptr;
}

void N_RV_INSTALL() {
  ZK_ELEMENT_SET_TYPE_HOOK(ZK_ELEM_ROW_VIEW, N_RV_HOOK);
  ZK_WIND_SET_HIT_PROC(ZK_ELEM_ROW_VIEW, WindowHit);
  InstallCellEdit();
}
