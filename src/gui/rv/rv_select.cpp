// Row view selection, row count, keys, type-ahead and scrolling.
#include <cstring>

#include "core/event/event.h"
#include "core/mem/mem.h"
#include "core/str/str.h"
#include "core/timers/timers.h"
#include "gui/drw/drw.h"
#include "gui/element/element.h"
#include "gui/rv/rv_internal.h"
#include "gui/view/view.h"
#include "gui/wind/wind.h"

// The type-ahead buffer, one for every row view, and its expiry.
Str255 n_nv_keycap = {0};
// Once this has passed, the next character starts a new search text instead of extending the old
// one.
TICK_DEADLINE n_nv_keycap_to = 0;

namespace zkrv {
namespace {

u8 gScrolling = 0;

// Must hold before Bit or SetBit is used: neither checks the pointer or the row. A multi-selection
// list without rows or without its array fails here and is handled like a single selection or
// refused.
bool HasBits(const N_RowView* rv) { return Multi(rv) && rv->selectionBits && rv->rowCount; }
// Eight rows share a byte, lowest bit first: row 13 is bit 5 of byte 1.
bool Bit(const N_RowView* rv, u32 row) { return (rv->selectionBits[row / 8] >> (row & 7)) & 1; }
void SetBit(N_RowView* rv, u32 row, bool on) {
  if (on) rv->selectionBits[row / 8] |= u8(1u << (row & 7));
  else rv->selectionBits[row / 8] &= u8(~(1u << (row & 7)));
}
// Allocation and clearing both use this size and must agree. 20 rows take 3 bytes; 8 rows take 2,
// one more than needed, and 0 rows still give 1.
u32 BitBytes(u32 rows) { return rows / 8 + 1; }

void SelectionChanged(N_RowView* rv) { Notify(rv, ZK_WMSG_ROW_SELECTION); }

// Scrolls so that the row shows; 1 when the first row changed.
bool ScrollTo(N_RowView* rv, u32 row) {
  u32 first = rv->firstRow;
  // A row below the page becomes its last line: with firstRow 0 and 10 rows per page, row 12 gives
  // 3, showing rows 3 to 12. A row above the page becomes its first line.
  if (row >= rv->firstRow + rv->rowsPerPage) first = row - rv->rowsPerPage + 1;
  else if (row < rv->firstRow && rv->rowCount > rv->rowsPerPage) first = row;
  if (first == rv->firstRow) return false;
  // Set before the slider, so that a linked message with the same value would find nothing to do
  // in LinkedValue.
  rv->firstRow = first;
  if (rv->vSlider.element) N_SL_SETVAL(&rv->vSlider, first);
  N_RV_REDRAWCONT(rv);
  return true;
}

void AfterUserScroll(N_RowView* rv) {
  if (rv->notifyScroll & 1) Notify(rv, 47);
}

// Off-screen mode: the rows' pixels move by the change, the band that came
// into view is drawn, the whole content is copied at the next idle.
void MovePixels(N_RowView* rv, i32 dx, i32 dy) {
  if (!rv->offscreenMade) return;
  const Rect c = rv->offContentRect;
  ZKGDI_SAVE save{};
  GDI_ENTER(&rv->offscreen, &save);
  Rect src = c, dst = c;
  if (dy > 0) {
    // The source loses the part that would leave the content and the target the part that comes
    // free. For dy -32 the source starts 32 lower and the target ends 32 higher, which leaves the
    // bottom 32 pixels as the band to draw.
    src.bottom = i16(src.bottom - dy);
    dst.top = i16(dst.top + dy);
  } else if (dy < 0) {
    src.top = i16(src.top - dy);
    dst.bottom = i16(dst.bottom + dy);
  }
  if (dx > 0) {
    src.right = i16(src.right - dx);
    dst.left = i16(dst.left + dx);
  } else if (dx < 0) {
    src.left = i16(src.left - dx);
    dst.right = i16(dst.right + dx);
  }
  Rect band = c;
  // Nothing is left to move when the shift reaches the content's size: a dy of -400 in a height of
  // 320 puts the source's top below its bottom. The band then stays the whole content.
  const bool whole = src.bottom <= src.top || src.right <= src.left;
  if (!whole) {
    GDI_COPYBITS_EXTENDED(&rv->offscreen, nullptr, &rv->offscreen, src, dst, 0, 0, nullptr, nullptr);
    if (dy > 0) band.bottom = dst.top;
    else if (dy < 0) band.top = dst.bottom;
    if (dx > 0) band.right = dst.left;
    else if (dx < 0) band.left = dst.right;
  }
  const u8 color = ZK_VIEW_IS_COLOR(View(rv));
  // Needs the new firstRow and hOffset, which LinkedValue stores before it calls here.
  DrawRows(rv, color, 0, rv->rowsPerPage, &band);
  GDI_LEAVE(&rv->offscreen, &save);
  rv->dirtyRect = c;
  rv->pendingCopy |= 1;
}

}  // namespace

u32 LinkedValue(N_RowView* rv, u16 parameter, i16 sender) {
  // Changes made by a program (layout, list start) are not scrolls.
  if (parameter == 0) return 1;
  if (sender == rv->vBar && rv->vSlider.element) {
    const u32 value = rv->vSlider.element->value;
    if (value == rv->firstRow) return 1;
    if (Offscreen(rv)) {
      // Both rows are made signed first, since scrolling down gives a negative shift: from row 10
      // to 12 at height 16, dy is -32.
      const i32 dy = (i32(rv->firstRow) - i32(value)) * rv->rowHeight;
      rv->firstRow = value;
      MovePixels(rv, 0, dy);
    } else {
      rv->firstRow = value;
      N_RV_REDRAWCONT(rv);
    }
    AfterUserScroll(rv);
    return 1;
  }
  if (sender == rv->hBar && rv->hSlider.element) {
    const u16 value = u16(rv->hSlider.element->value);
    if (value == rv->hOffset) return 1;
    if (Offscreen(rv)) {
      const i32 dx = i32(rv->hOffset) - i32(value);
      rv->hOffset = value;
      MovePixels(rv, dx, 0);
      // MovePixels shifts the content alone, but header and footer cells move with the horizontal
      // offset too, so they are drawn again.
      N_RV_REDRAWHEADERANDFOOTER(rv);
    } else {
      rv->hOffset = value;
      N_RV_REDRAW(rv);
    }
    AfterUserScroll(rv);
    return 1;
  }
  return 0;
}

// Returns non-zero when the key was used. Scrolling keys go on to the sliders, some keys press a
// linked button, and the rest feed the type-ahead search.
u32 Key(N_RowView* rv, u16 key) {
  ZKWIND* w = rv->window;
  switch (key) {
    case 1:
    case 4:
    case 11:
    case 12:
      return rv->vSlider.element ? _ZK_ELEMENT_CALL(rv->vSlider.element, ZK_ELEM_MSG_KEY, key, 0) : 0;
    case 28:
    case 29:
      return rv->hSlider.element ? _ZK_ELEMENT_CALL(rv->hSlider.element, ZK_ELEM_MSG_KEY, key, 0) : 0;
    case 3:
    case 13:
      // A default element in the window takes precedence over the list's own button.
      if (rv->fourthButton && !ZK_ELEMENT_FIND_DEFAULT(w->elements)) {
        ZK_WIND_HIT_ELEMENT(w, rv->fourthButton);
        return 1;
      }
      return 0;
    case 6:
    case 8:
    case 45:
      // While a cell is being edited these keys must not trigger the button.
      if (rv->rowCount && rv->secondButton && !(rv->flags & N_RV_FLAG_EDITING)) {
        ZK_WIND_HIT_ELEMENT(w, rv->secondButton);
        return 1;
      }
      return 0;
    case 30:
    case 31: {
      const u16 sel = u16(rv->selectedRow);
      u16 row;
      // Moves wrap around: down from the last row goes to row 0, up from row 0 to the last. With
      // no selection, down starts at row 0.
      if (key == 31) row = (sel == 0xFFFF || u32(sel) + 1 >= rv->rowCount) ? 0 : u16(sel + 1);
      else row = (sel == 0 || sel == 0xFFFF) ? u16(rv->rowCount - 1) : u16(sel - 1);
      if (sel == 0xFFFF && key == 30) row = 65534;
      const u8* beha = static_cast<const u8*>(ZK_CORE_GET_BEHAVIOR());
      // Bit 1 of the list flag byte keeps the chosen row two rows below the top.
      if (beha && (beha[16] & 2)) N_RV_SELECT_ITEM_SPECIAL(rv, row, 2);
      else N_RV_SELECT_ITEM(rv, row);
      return 1;
    }
    case 43:
      if (rv->firstButton && !(rv->flags & N_RV_FLAG_EDITING)) {
        ZK_WIND_HIT_ELEMENT(w, rv->firstButton);
        return 1;
      }
      // Without a button to press, or during an edit, 43 lies in the range the search accepts and
      // counts as a typed character.
      return N_RV_AUTO_KEYFIND(rv, key);
    default:
      return N_RV_AUTO_KEYFIND(rv, key);
  }
}

void Wheel(N_RowView* rv, const i16* notches) {
  if (!notches) return;
  if (rv->hSlider.element && gMOUSE_WHEEL_HORIZ) {
    // The horizontal slider works in pixels, so notches are scaled by the row height and reversed:
    // 2 notches at height 16 give -32. The vertical slider gets the notches as they are, also when
    // a horizontal turn finds no horizontal slider.
    i16 amount = i16(-(*notches * i16(rv->rowHeight)));
    _ZK_ELEMENT_CALL(rv->hSlider.element, ZK_ELEM_MSG_WHEEL, 0, reinterpret_cast<uintptr_t>(&amount));
  } else if (rv->vSlider.element) {
    i16 n = *notches;
    _ZK_ELEMENT_CALL(rv->vSlider.element, ZK_ELEM_MSG_WHEEL, 0, reinterpret_cast<uintptr_t>(&n));
  }
}

}  // namespace zkrv

using namespace zkrv;

// Asks the bit array when there is one, otherwise compares with selectedRow. A row past the end
// counts as not selected.
u8 N_RV_GET_SELECTED(N_RowView* rv, u32 row) {
  if (!rv || row >= rv->rowCount) return 0;
  if (HasBits(rv)) return Bit(rv, row) ? 1 : 0;
  return rv->selectedRow == row ? 1 : 0;
}

u8 N_RV_GET_FIRST_SELECTED_X(N_RowView* rv, u32* out) {
  if (!rv || !rv->rowCount) return 0;
  if (HasBits(rv)) {
    for (u32 r = 0; r < rv->rowCount; ++r)
      if (Bit(rv, r)) {
        if (out) *out = r;
        return 1;
      }
    return 0;
  }
  // Written before the checks, so `out` may hold a no-selection value when 0 is returned; the
  // return value decides.
  if (out) *out = rv->selectedRow;
  if (NoRow(rv->selectedRow)) return 0;
  return rv->selectedRow < rv->rowCount ? 1 : 0;
}

u8 N_RV_GET_FIRST_SELECTED(N_RowView* rv, u16* out) {
  // The local copy keeps `out` untouched when nothing is selected, unlike the call it wraps.
  u32 row = 0;
  if (!N_RV_GET_FIRST_SELECTED_X(rv, &row)) return 0;
  if (out) *out = u16(row);
  return 1;
}

u32 N_RV_GET_MAX_SELECTED(N_RowView* rv, Rect* bounds) {
  if (!rv) return 0;
  if (!Multi(rv)) {
    if (bounds) *bounds = Strip(rv, rv->contentRect, rv->selectedRow - rv->firstRow);
    return 1;
  }
  if (!HasBits(rv)) return 0;
  // Starts inside out so that the first visible selected row sets all four sides. It stays that
  // way when no selected row is visible, although such rows are still counted.
  Rect box{32000, 32000, -32000, -32000};
  u32 n = 0;
  for (u32 r = 0; r < rv->rowCount; ++r) {
    if (!Bit(rv, r)) continue;
    ++n;
    if (N_RV_IS_ROW_VISIBLE(rv, r)) {
      const Rect s = Strip(rv, rv->contentRect, r - rv->firstRow);
      if (s.top < box.top) box.top = s.top;
      if (s.left < box.left) box.left = s.left;
      if (s.bottom > box.bottom) box.bottom = s.bottom;
      if (s.right > box.right) box.right = s.right;
    }
  }
  if (bounds) *bounds = box;
  return n;
}

u8 N_RV_IS_CLICK_IN_SELECTED(N_RowView* rv, Point p) {
  // The row height is checked here because it divides below: 37 pixels down at height 16 is page
  // row 2, which with firstRow 5 is row 7.
  if (!rv || !rv->rowHeight || !DRW_PTINRECT(p, &rv->contentRect)) return 0;
  const u32 row = rv->firstRow + u32(p.v - rv->contentRect.top) / rv->rowHeight;
  return row < rv->rowCount && N_RV_GET_SELECTED(rv, row) ? 1 : 0;
}

// Returns 1 only when the bit really changed, and only then sends a message or redraws. Without a
// bit array it does nothing.
u8 N_RV_SET_SELECTED(N_RowView* rv, u32 row, u8 on, u8 redraw) {
  if (!rv || !HasBits(rv) || row >= rv->rowCount) return 0;
  if (Bit(rv, row) == (on != 0)) return 0;
  SetBit(rv, row, on != 0);
  SelectionChanged(rv);
  if (redraw) N_RV_REDRAW_ONE(rv, row);
  return 1;
}

void N_RV_SELECT_NONE_BUT_ONE(N_RowView* rv, u32 row, u8 redrawEach) {
  if (!rv || !HasBits(rv)) return;
  if (!redrawEach) {
    std::memset(rv->selectionBits, 0, BitBytes(rv->rowCount));
    // The array has just been cleared, so a row within the list counts as a change and sends the
    // one message.
    N_RV_SET_SELECTED(rv, row, 1, 0);
    return;
  }
  bool changed = false;
  for (u32 r = 0; r < rv->rowCount; ++r) {
    const bool want = r == row;
    // Rows already in the wanted state are skipped, so just the changed ones are redrawn, and a
    // single message follows after the loop.
    if (Bit(rv, r) == want) continue;
    SetBit(rv, r, want);
    changed = true;
    N_RV_REDRAW_ONE(rv, r);
  }
  if (changed) SelectionChanged(rv);
}

void N_RV_SELECT_ITEM(N_RowView* rv, u32 row) {
  if (!rv || row >= rv->rowCount) return;
  const u32 old = rv->selectedRow;
  // Stored before ScrollTo, whose redraw reads it to show a single selection.
  rv->selectedRow = row;
  ScrollTo(rv, row);
  if (Multi(rv)) {
    N_RV_SELECT_NONE_BUT_ONE(rv, row, 1);
  } else if (old != row) {
    SelectionChanged(rv);
    N_RV_REDRAW_ONE(rv, old);
    N_RV_REDRAW_ONE(rv, row);
  }
}

void N_RV_SELECT_ITEM_SPECIAL(N_RowView* rv, u32 row, u32 linesAbove) {
  if (!rv) return;
  const u32 old = rv->selectedRow;
  rv->selectedRow = row;
  u32 first = row > linesAbove ? row - linesAbove : 0;
  // The last first row that still fills the page. With 100 rows and 10 per page it is 90, so row
  // 99 with 2 lines above asks for 97 and gets 90.
  const u32 top = rv->rowCount > rv->rowsPerPage ? rv->rowCount - rv->rowsPerPage : 0;
  if (first > top) first = top;
  if (first != rv->firstRow) {
    rv->firstRow = first;
    if (rv->vSlider.element) N_SL_SETVAL(&rv->vSlider, first);
    // No redraw per row here, because the whole content is drawn right after. In single selection
    // the message goes out even if the row is the same as before.
    if (Multi(rv)) N_RV_SELECT_NONE_BUT_ONE(rv, row, 0);
    else SelectionChanged(rv);
    N_RV_REDRAWCONT(rv);
    return;
  }
  if (Multi(rv)) {
    N_RV_SELECT_NONE_BUT_ONE(rv, row, 1);
  } else if (old != row) {
    SelectionChanged(rv);
    N_RV_REDRAW_ONE(rv, old);
    N_RV_REDRAW_ONE(rv, row);
  }
}

void N_RV_SELECT_ALL(N_RowView* rv, u8 redraw) {
  if (!rv || !HasBits(rv)) return;
  // This also sets spare bits past the last row; the readers stop at rowCount and do not see them.
  std::memset(rv->selectionBits, 255, BitBytes(rv->rowCount));
  SelectionChanged(rv);
  if (redraw) N_RV_REDRAWCONT(rv);
}

u32 N_RV_SELECT_NONE(N_RowView* rv, u8 redraw) {
  if (!rv || !rv->window) return 0;
  // Nothing to clear, so neither message is sent. With a bit array the call goes through even if
  // no bit is set.
  if (rv->selectedRow == 0xFFFFFFFFu && !rv->selectionBits) return 0;
  rv->selectedRow = 0xFFFFFFFFu;
  if (rv->selectionBits) {
    std::memset(rv->selectionBits, 0, BitBytes(rv->rowCount));
    SelectionChanged(rv);
  }
  if (redraw) N_RV_REDRAWCONT(rv);
  // The result is the window hook's answer, not a count of rows.
  return Notify(rv, ZK_WMSG_ROW_SELECTION_CLEARED);
}

void N_RV_SETMAX_NO_DRAW(N_RowView* rv, u32 n) {
  if (!rv) return;
  const u32 old = rv->rowCount;
  u32 f = 0;
  // Read before rowCount changes and the bit array is replaced, since both decide the answer.
  const bool hadF = N_RV_GET_FIRST_SELECTED_X(rv, &f) != 0;
  rv->rowCount = n;
  VerticalRange(rv);
  if (rv->secondButton) ZK_ELEMENT_SETSTATE(rv->window, u16(rv->secondButton), n > 0 ? 1 : 0);
  if (Multi(rv)) {
    // The array's size depends on the row count, so a new count needs a new array; of the old
    // selection, just its first row f is set again. For 0 rows none is allocated, and HasBits
    // fails on the row count.
    if (!rv->selectionBits || n != old) {
      if (rv->selectionBits) MEM_DISPOSE_PTR(&rv->selectionBits);
      if (n) rv->selectionBits = static_cast<u8*>(MEM_NEW_PTR(BitBytes(n), MEM_FLAGS_DEFAULT));
    }
    if (hadF && f < n) {
      N_RV_SET_SELECTED(rv, f, 1, 0);
    } else if ((rv->flags & N_RV_FLAG_TOGGLE) && (old == 0 || old < n)) {
      N_RV_SELECT_NONE(rv, 0);
    } else {
      N_RV_SET_SELECTED(rv, 0, 1, 0);
      SelectionChanged(rv);
    }
  }
  if (n > 0) {
    if (old == 0) {
      rv->selectedRow = 0;
      SelectionChanged(rv);
    } else if (hadF && n <= f) {
      N_RV_SELECT_NONE(rv, 0);
    }
  } else if (old > 0 && hadF) {
    Notify(rv, ZK_WMSG_ROW_SELECTION_CLEARED);
  }
}

void N_RV_SETMAX(N_RowView* rv, u32 n) {
  N_RV_SETMAX_NO_DRAW(rv, n);
  N_RV_REDRAWCONT(rv);
}

u32 N_RV_GET_LIST_START(N_RowView* rv) {
  if (!rv) return 0;
  // The slider's value takes precedence over firstRow when there is a slider.
  return rv->vSlider.element ? rv->vSlider.element->value : rv->firstRow;
}

void N_RV_SET_LIST_START(N_RowView* rv, u32 first) {
  if (!rv) return;
  if (rv->vSlider.element) N_SL_SETVAL(&rv->vSlider, first);
  rv->firstRow = first;
  N_RV_REDRAWCONT(rv);
}

void N_RV_HANDLE_VSCROLL(N_RowView* rv) {
  if (!rv || !rv->vSlider.element) return;
  gScrolling = 1;
  N_SL_HANDLE(&rv->vSlider);
  gScrolling = 0;
}

void N_RV_HANDLE_HSCROLL(N_RowView* rv) {
  if (!rv || !rv->hSlider.element) return;
  gScrolling = 1;
  N_SL_HANDLE(&rv->hSlider);
  gScrolling = 0;
}

// Finds a row by its text without knowing the data: the owner's drawProc is run for one column of
// each row with text capture on, until a captured text begins with the typed characters. The
// search starts at row 0 each time. Returns 1 once a search was made, even without a match.
u8 N_RV_AUTO_KEYFIND(N_RowView* rv, u16 key) {
  if (!rv) return 0;
  if (key < 32 || key > 126) {
    // Any key outside 32 to 126 empties the typed text, so the next character starts afresh.
    n_nv_keycap[0] = 0;
    return 0;
  }
  if (!GDI_IS_OVERIDE() && (rv->window->flags & ZK_WIND_SUPPRESSED)) return 0;
  ZKGDI* g = N_RV_GET_GDI(rv);
  if (!g) return 0;
  ZKGDI_SAVE save{};
  GDI_ENTER(g, &save);
  // The calls below are made for their text, so drawing is locked until the search ends. Each way
  // out from here must unlock and leave the context.
  GDI_SET_DRAW_LOCK(g, 1);
  if (TIMEOUT_IS_EXPIRED(n_nv_keycap_to)) {
    n_nv_keycap[0] = 1;
    n_nv_keycap[1] = u8(key);
    n_nv_keycap_to = TIMEOUT_MARK(30, 1);
  } else if (n_nv_keycap[0] < 255) {
    n_nv_keycap[++n_nv_keycap[0]] = u8(key);
    n_nv_keycap_to = TIMEOUT_MARK(30, 1);
  }
  // The column searched: the sort column, a marked one, position 0, the first shown.
  i32 search = -1;
  for (u16 p = 0; p < rv->columnCount && search < 0; ++p)
    if (Shown(rv->columns[p]) && ColumnId(rv->columns[p]) == rv->sortColumn) search = p;
  for (u16 p = 0; p < rv->columnCount && search < 0; ++p)
    if (Shown(rv->columns[p]) && Marker(rv->columns[p])) search = p;
  if (search < 0 && rv->columnCount && Shown(rv->columns[0])) search = 0;
  for (u16 p = 0; p < rv->columnCount && search < 0; ++p)
    if (Shown(rv->columns[p])) search = p;
  if (search < 0) {
    GDI_SET_DRAW_LOCK(g, 0);
    GDI_LEAVE(g, &save);
    return 0;
  }
  const N_RV_COLUMN& col = rv->columns[search];
  Rect band = rv->headerRect;
  // The page is irrelevant here: all rows are asked with this one header-high cell, which gives
  // the column's place and width.
  band.bottom = i16(band.top + rv->headerHeight);
  const Rect cell = N_RV_GETNthCOL(rv, band, u16(search));
  i64 found = -1;
  for (u32 r = 0; r < rv->rowCount && found < 0; ++r) {
    if (rv->flags & N_RV_FLAG_ROW_PART) N_RV_CALLROWDRAW(rv, 3, r, 0, cell, 0, 0);
    gSTRCAP[0] = 0;
    // State 1 asks for a capture, and finding 0 afterwards means a text was taken. A row whose
    // owner draws no text leaves it at 1 and is passed over.
    gSTRCAPSTATE = 1;
    // Bit 8 keeps the call from changing the font, filling the usual background or marking
    // off-screen pixels as dirty.
    N_RV_CALLROWDRAW(rv, 2, r, ColumnId(col), cell, 0, u8(Marker(col) | 8));
    const bool captured = gSTRCAPSTATE == 0;
    gSTRCAPSTATE = 0;
    // The length test comes first, because a text shorter than the typed one cannot begin with it:
    // "st" is no match for "sto".
    if (captured && gSTRCAP[0] >= n_nv_keycap[0] && STR_COMPARE_BEGIN(n_nv_keycap, gSTRCAP) == 0) found = r;
  }
  gSTRCAPSTATE = 0;
  GDI_SET_DRAW_LOCK(g, 0);
  GDI_LEAVE(g, &save);
  // Done after unlocking and leaving the context, since selecting draws. The row found is placed
  // two lines below the top where the list allows it.
  if (found >= 0) N_RV_SELECT_ITEM_SPECIAL(rv, u32(found), 2);
  return 1;
}
