// Row view clicks: the click handler and its results, the header (sort
// clicks, moving and resizing columns, the resize cursor, double-click
// sizing), automatic column widths and the owner's item reorder.
#include <cstring>

#include "core/core/core.h"
#include "core/mac/mac.h"
#include "core/mem/mem.h"
#include "core/timers/timers.h"
#include "core/tools/tools.h"
#include "gui/drag/drag.h"
#include "gui/drw/drw.h"
#include "gui/element/element.h"
#include "gui/mouse/mouse.h"
#include "gui/offscreen/offscreen.h"
#include "gui/rv/rv_internal.h"
#include "gui/view/view.h"
#include "gui/wind/wind.h"
#include "platform/clock/clock.h"
#include "platform/loop/loop.h"

namespace zkrv {
namespace {

// Turns a mouse click on a row view into a sort, a column move or resize, a selection change or a
// row drag, and reports which as a result code. Window clicks enter at WindowHit, which passes bar
// clicks to scrolling and the rest to N_RV_HANDLE_EXTENDED. That decides by modifier keys and
// click count and calls N_RV_HANDLE for the basic step; header clicks go on to HeaderClick. Moving
// and resizing tell their outcome through n_nv_swapped and n_nv_resized, which must be cleared
// before the click is handled and read after it. Column sizing and item reordering stand beside
// this path and share the column array and redraw calls.
constexpr u32 kModShift = 1, kModOption = 2, kModContext = 16, kModCommand = 32;
constexpr u16 kCursorMove = 2002, kCursorResize = 2004;

// The 8 x 8 one-bit context the widths are measured in, made on first use.
ZKGDI gScratch{};
// Stays 0 when creation fails, so the next sizing request tries again.
u8 gScratchMade = 0;

// Without a view the point stays at -32000, which lies outside any normal rectangle, so the
// callers' hit tests fail instead of finding a false cell.
Point ClickPoint(const N_RowView* rv) {
  Point p{-32000, -32000};
  if (ZK_VIEW* v = View(rv)) ZK_VIEW_GET_LOCAL_MOUSE_FROM_CLICK(v, &p);
  return p;
}

// Without a view the last point comes back, so a tracking loop sees no movement.
Point MouseNow(const N_RowView* rv, Point last) {
  Point p = last;
  if (ZK_VIEW* v = View(rv)) ZK_VIEW_GET_LOCAL_MOUSE(v, &p, nullptr);
  return p;
}

// The display position of the shown column whose cell over band B holds p.
i32 ColumnAt(N_RowView* rv, const Rect& b, Point p, Rect* cellOut) {
  for (u16 pos = 0; pos < rv->columnCount; ++pos) {
    if (!Shown(rv->columns[pos])) continue;
    Rect cell = N_RV_GETNthCOL(rv, b, pos);
    // The hit test uses the part inside the content rectangle, but the caller gets the whole cell.
    // Resizing needs the true left edge even when the column is partly scrolled out.
    Rect hit = cell;
    if (hit.left < rv->contentRect.left) hit.left = rv->contentRect.left;
    if (hit.right > rv->contentRect.right) hit.right = rv->contentRect.right;
    if (DRW_PTINRECT(p, &hit)) {
      if (cellOut) *cellOut = cell;
      return pos;
    }
  }
  return -1;
}

u32 CountSelected(N_RowView* rv) { return N_RV_GET_MAX_SELECTED(rv, nullptr); }

void Redraw(N_RowView* rv) { N_RV_REDRAW(rv); }

// Moves the dragged column to the position of the column it is dropped on.
void MoveColumn(N_RowView* rv, i32 from, const Rect& cell, Point click) {
  Rect outline{rv->contentRect.top, cell.left, rv->contentRect.bottom, cell.right};
  Point m = click;
  ZKWIND* into = rv->window;
  ZK_DRAG_RECT(&m, &into, &outline, nullptr, 0);
  // The drop band covers header and rows, so the column may be released over the data as well as
  // over another header cell.
  Rect band = rv->headerRect;
  band.bottom = rv->contentRect.bottom;
  const i32 to = into == rv->window ? ColumnAt(rv, band, m, nullptr) : -1;
  // A drop in another window, outside the shown columns or on the column itself changes nothing
  // and leaves n_nv_swapped at 0.
  if (to < 0 || to == from) {
    CU_RESET();
    return;
  }
  n_nv_swapped = 1;
  const N_RV_COLUMN moved = rv->columns[from];
  // The columns between the two places close the gap by one. Moving 1 to 3 shifts entries 2 and 3
  // down to 1 and 2; moving 3 to 1 shifts entries 1 and 2 up to 2 and 3. The moved entry was
  // copied first because this overwrites it.
  if (from < to) std::memmove(&rv->columns[from], &rv->columns[from + 1], sizeof(N_RV_COLUMN) * u32(to - from));
  else std::memmove(&rv->columns[to + 1], &rv->columns[to], sizeof(N_RV_COLUMN) * u32(from - to));
  rv->columns[to] = moved;
  Redraw(rv);
  CU_RESET();
}

// Follows the mouse with a vertical guide line and sets the width once the button is up. The
// column array is untouched while tracking.
void ResizeColumn(N_RowView* rv, i32 pos, const Rect& cell, Point click) {
  ZKGDI* g = ZK_WIND_GET_GDI(rv->window);
  auto line = [&](i16 h) {
    if (!g) return;
    DRW_MOVETO(g, h, rv->contentRect.top);
    DRW_LINETO(g, h, i16(rv->contentRect.bottom - 1));
  };
  if (g) {
    GDI_SET_CLIP_RECT(g, &rv->elementRect);
    GDI_SET_PENPAT(g, 1);
    GDI_SET_PENMODE(g, 1);
    GDI_SET_PENSIZE(g, 2, 2);
  }
  CU_SET(kCursorResize);
  Point m = click;
  // Each position gets the line twice, once to show it and once to take it away. The calls must
  // stay paired, or a line is left on the list.
  line(m.h);
  while (N_SL_TRACK_PASS()) {
    const Point n = MouseNow(rv, m);
    if (n.h != m.h) {
      line(m.h);
      m = n;
      line(m.h);
    }
  }
  line(m.h);
  m = MouseNow(rv, m);
  if (g) {
    // Pen and clip are put back before the redraw below, which would otherwise draw with the
    // tracking settings.
    GDI_SET_PENSIZE(g, 1, 1);
    GDI_SET_PENMODE(g, 2);
    GDI_SET_PENPAT(g, 2);
    GDI_RESTORE_CLIP(g);
  }
  if (m.h != click.h) {
    // The width runs from the cell's left edge to the release point, at least 8. With the left
    // edge at 100, release at 180 gives 80; release at 103 or left of the cell gives 8, so the
    // column can still be grabbed.
    const i32 width = m.h - cell.left;
    rv->columns[pos].width = u16(width < 8 ? 8 : width);
    n_nv_resized = 1;
    HorizontalRange(rv);
    Redraw(rv);
  }
  CU_RESET();
}

// A press without movement is a sort click; a press that moves becomes a column move or resize.
void HeaderClick(N_RowView* rv, Point p, N_RV_SORTPROC sort) {
  Rect cell{};
  const bool moved = ZK_DRAG_TEST_MOUSE_MOVE();
  const i32 pos = ColumnAt(rv, rv->headerRect, p, &cell);
  if (pos < 0) return;
  const N_RV_COLUMN& col = rv->columns[pos];
  if (!moved) {
    // The sort procedure gets 1 when the marker is 1, so it can reverse the order. When it returns
    // 0, sortColumn and the display stay as they were.
    if (sort && sort(rv, ColumnId(col), Marker(col) == 1 ? 1 : 0)) {
      rv->sortColumn = ColumnId(col);
      N_RV_REDRAW(rv);
    }
    return;
  }
  // The last pixels of the cell are the resize grip. With a right edge at 200, a press at 185
  // moves the column and one at 186 resizes it; Cursor uses the same limit.
  if (p.h <= cell.right - 15) MoveColumn(rv, pos, cell, p);
  else ResizeColumn(rv, pos, cell, p);
}

// The point must lie in the content rectangle, since a point above it would wrap to a huge row.
// With top 40, row height 16 and first row 10, a click at 75 gives 35 / 16 = 2, so row 12. The
// result may be past the last row, which callers must check.
u32 RowAt(const N_RowView* rv, Point p) {
  return rv->firstRow + u32(p.v - rv->contentRect.top) / (rv->rowHeight ? rv->rowHeight : 1);
}

// The default row drag: one selected row travels as 'swap' "Hoi"; a drop
// on the same list reorders (window message 37), or, once the drag left the
// list or Option was held, arrives as a flavour list (message 36).
void DefaultDrag(N_RowView* rv) {
  Rect bounds{};
  // With no row or several rows selected, no drag starts.
  if (N_RV_GET_MAX_SELECTED(rv, &bounds) != 1) return;
  static char hoi[3] = {'H', 'o', 'i'};
  ZK_DRAG_FLAVOR f{};
  f.type = FOURCC("swap");
  f.data = hoi;
  f.size = 3;
  f.flags = ZK_DRAG_FLAVOR_KEEP;
  const bool image = bounds.right > bounds.left && bounds.bottom > bounds.top;
  ZK_DRAG(rv->window, u16(rv->listElement), &f, 1, nullptr, image ? &bounds : nullptr,
          u16(ZK_DRAG_OPT_SELF | (image ? ZK_DRAG_OPT_OUTLINE : 0)));
}

}  // namespace

// Returns 0 when no special cursor applies: no header, a suppressed window, or a point off the
// header cells.
u16 Cursor(N_RowView* rv, Point p) {
  if (!rv->headerHeight || (rv->window->flags & ZK_WIND_SUPPRESSED)) return 0;
  Rect cell{};
  if (ColumnAt(rv, rv->headerRect, p, &cell) < 0) return 0;
  if (ZK_CORE_GET_MODKEYS() & kModOption) return kCursorMove;
  return p.h > cell.right - 15 ? kCursorResize : 0;
}

u32 WindowHit(ZKWIND*, ZKELEMENT* e, ZKELEMENT* via) {
  auto* rv = static_cast<N_RowView*>(e->widgetState);
  if (!rv) return 0;
  // A click that came through a linked bar scrolls and never reaches the selection code.
  if (via) {
    if (via->index == u16(rv->vBar)) N_RV_HANDLE_VSCROLL(rv);
    else if (via->index == u16(rv->hBar)) N_RV_HANDLE_HSCROLL(rv);
    return 0;
  }
  // No sort procedure is passed, so header clicks on this route can move and resize columns but
  // not sort. The result code is dropped.
  N_RV_HANDLE_EXTENDED(rv, nullptr, N_RV_DEFAULT_DRAG(), nullptr);
  return 0;
}

}  // namespace zkrv

using namespace zkrv;

// Handles one plain click: header, or selection of the row under it. With anchorOnly it just
// stores the anchor; the caller must then update the selection bits and redraw.
void N_RV_HANDLE(N_RowView* rv, u8 anchorOnly, N_RV_SORTPROC sort, N_RV_DRAGPROC drag) {
  if (!rv || !rv->window || !Enabled(rv)) return;
  if (!GDI_IS_OVERIDE() && (rv->window->flags & ZK_WIND_SUPPRESSED)) return;
  ZKGDI* g = ZK_WIND_GET_GDI(rv->window);
  ZKGDI_SAVE save{};
  GDI_ENTER(g, &save);
  const Point p = ClickPoint(rv);
  n_nv_swapped = n_nv_resized = 0;
  if (rv->headerHeight && DRW_PTINRECT(p, &rv->headerRect)) {
    HeaderClick(rv, p, sort);
    GDI_LEAVE(g, &save);
    return;
  }
  if (!DRW_PTINRECT(p, &rv->contentRect) || RowAt(rv, p) >= rv->rowCount) {
    GDI_LEAVE(g, &save);
    return;
  }
  const u32 row = RowAt(rv, p);
  if (anchorOnly) rv->selectedRow = row;
  else N_RV_SELECT_ITEM(rv, row);
  GDI_LEAVE(g, &save);
  // The drag starts after the drawing context is left, so it doesn't run nested in this pass.
  if (drag && ZK_DRAG_TEST_DRAG_START()) drag(rv);
}

// Order matters here: header, outside, empty area, double click, then single or multiple
// selection. Each earlier case returns, so the later code can count on a point over a real row.
i16 N_RV_HANDLE_EXTENDED(N_RowView* rv, N_RV_SORTPROC sort, N_RV_DRAGPROC drag, u16* column) {
  if (!rv || !rv->window) return 0;
  const bool multi = Multi(rv);
  const u32 mods = ZK_CORE_GET_MODKEYS();
  if (drag == N_RV_DEFAULT_DRAG()) {
    ZK_DRAG_ADD_ELEMENT_FLAVOR(rv->window, u16(rv->listElement), FOURCC("swap"));
    drag = DefaultDrag;
  }
  const bool dbl = ap.clickCount > 1;
  const Point p = ClickPoint(rv);
  // Holds the column id, or 0xFFFF when the click hit no column.
  if (column) *column = u16(N_RV_FIND_COLUMN_CLICK(rv));

  if (rv->headerHeight && DRW_PTINRECT(p, &rv->headerRect)) {
    // Cleared here too, because N_RV_HANDLE returns before its own clearing when the list is
    // disabled, and old values would give a wrong result below.
    n_nv_swapped = n_nv_resized = 0;
    // Waits for a second click before acting, so a double click sizes the columns without sorting
    // first.
    if (WAIT_DBLCLICK()) {
      N_RV_AUTO_SIZE_COLUMNS(rv, 1);
      return N_RV_CLICK_HEADER_DOUBLE;
    }
    if (mods & kModContext) {
      gCONTEXTDRAG = 1;
      return N_RV_CLICK_HEADER_CONTEXT;
    }
    N_RV_HANDLE(rv, 0, sort, nullptr);
    return n_nv_swapped ? N_RV_CLICK_MOVED : n_nv_resized ? N_RV_CLICK_RESIZED : N_RV_CLICK_HEADER;
  }

  if (!DRW_PTINRECT(p, &rv->contentRect)) {
    if (dbl) return N_RV_CLICK_OUTSIDE_DOUBLE;
    N_RV_SELECT_NONE(rv, 1);
    return N_RV_CLICK_OUTSIDE;
  }
  if (!rv->rowCount) return N_RV_CLICK_NOTHING;
  const u32 row = RowAt(rv, p);
  const bool empty = row >= rv->rowCount;
  if (dbl) return empty ? N_RV_CLICK_NOTHING : N_RV_CLICK_DOUBLE;
  u16 before = u16(rv->selectedRow);

  if (!multi) {
    if (empty) return N_RV_CLICK_NOTHING;
    N_RV_HANDLE(rv, 0, nullptr, drag);
    return u16(rv->selectedRow) == before ? N_RV_CLICK_SAME : N_RV_CLICK_SELECTION;
  }
  if (empty) {
    u32 any = 0;
    if (!N_RV_GET_FIRST_SELECTED_X(rv, &any)) return N_RV_CLICK_NOTHING;
    N_RV_SELECT_NONE(rv, 1);
    return N_RV_CLICK_SELECTION;
  }

  // The toggle flag inverts the command key. With the flag set, a plain click counts as a command
  // click, and a command click as a plain one.
  const bool command = ((mods & kModCommand) != 0) != ((rv->flags & N_RV_FLAG_TOGGLE) != 0);
  const bool shift = mods & kModShift, option = mods & kModOption, context = mods & kModContext;
  i16 result;
  if (!shift && !command && !option) {
    const bool selected = N_RV_GET_SELECTED(rv, row);
    // A context click on a selected row keeps the whole selection, so a menu or drag can apply to
    // all of it.
    if (context && selected) {
      if (drag && ZK_DRAG_TEST_DRAG_START()) {
        gCONTEXTDRAG = 1;
        drag(rv);
      }
      return N_RV_CLICK_NOTHING;
    }
    const u32 count = CountSelected(rv);
    // Tested before the selection changes; otherwise dragging one of several selected rows would
    // first reduce the selection to that row.
    if (selected && count > 1 && drag && ZK_DRAG_TEST_DRAG_START()) {
      drag(rv);
      return N_RV_CLICK_NOTHING;
    }
    u32 first = 0;
    // Only a single selected row counts as the old state. With rows 3 and 5 selected, a click on 5
    // leaves 0xFFFF here, so the comparison below differs and the selection shrinks to row 5.
    before = count == 1 && N_RV_GET_FIRST_SELECTED_X(rv, &first) ? u16(first) : u16(0xFFFF);
    N_RV_HANDLE(rv, 0, nullptr, nullptr);
    if (u16(rv->selectedRow) != before) {
      N_RV_SELECT_NONE_BUT_ONE(rv, row, 1);
      result = N_RV_CLICK_SELECTION;
    } else {
      result = N_RV_CLICK_SAME;
    }
  } else if (command && !shift && !option) {
    N_RV_HANDLE(rv, 1, nullptr, nullptr);
    if (before != 0xFFFF && before != row) N_RV_REDRAW_ONE(rv, before);
    N_RV_SET_SELECTED(rv, row, N_RV_GET_SELECTED(rv, row) ? 0 : 1, 1);
    result = N_RV_CLICK_SELECTION;
  } else if (shift && !option) {
    // This moves the anchor to the clicked row, so the next shift click extends from there. The
    // range below uses the old anchor saved in before.
    N_RV_HANDLE(rv, 1, nullptr, nullptr);
    const u32 start = before <= rv->rowCount ? before : 0;
    if (start == row) {
      result = N_RV_CLICK_SAME;
    } else {
      bool changed = false;
      // Shift alone replaces the selection, shift with command adds to it. Anything selected
      // before the clearing counts as a change. The bit array must hold rowCount / 8 + 1 bytes, 3
      // for 20 rows.
      if (!command && rv->selectionBits) {
        for (u32 r = 0; r < rv->rowCount; ++r) changed |= N_RV_GET_SELECTED(rv, r) != 0;
        std::memset(rv->selectionBits, 0, rv->rowCount / 8 + 1);
      }
      const u32 lo = start < row ? start : row, hi = start < row ? row : start;
      for (u32 r = lo; r <= hi && r < rv->rowCount && rv->selectionBits; ++r) {
        if (!N_RV_GET_SELECTED(rv, r)) changed = true;
        // Bits are set directly, so a long range costs one message and one redraw. Row 11 is bit 3
        // of byte 1.
        rv->selectionBits[r / 8] |= u8(1u << (r & 7));
      }
      if (changed) Notify(rv, ZK_WMSG_ROW_SELECTION);
      N_RV_REDRAW(rv);
      result = N_RV_CLICK_SELECTION;
    }
  } else {
    result = N_RV_CLICK_SAME;
  }
  if (drag && ZK_DRAG_TEST_DRAG_START()) {
    gCONTEXTDRAG = 1;
    drag(rv);
    result = N_RV_CLICK_NOTHING;
  }
  return result;
}

// Returns the column's id, not its position, or -1. The tested area reaches up over the header, so
// header and row clicks both find their column, but footer clicks don't.
i16 N_RV_FIND_COLUMN_CLICK(N_RowView* rv) {
  if (!rv || !Enabled(rv) || !rv->columnCount) return -1;
  const Point p = ClickPoint(rv);
  Rect area = rv->contentRect;
  area.top = i16(area.top - rv->headerHeight);
  if (!DRW_PTINRECT(p, &area)) return -1;
  const i32 pos = ColumnAt(rv, area, p, nullptr);
  return pos < 0 ? i16(-1) : i16(ColumnId(rv->columns[pos]));
}

u8 N_RV_TEST_VIEW_CLICK(N_RowView* rv) {
  if (!rv) return 0;
  const Point p = ClickPoint(rv);
  return DRW_PTINRECT(p, &rv->contentRect);
}

// Measures text by letting the owner draw into the scratch context and reading how far the pen
// moved. The context's small size doesn't matter, since only the pen position is used.
void N_RV_AUTO_SIZE_COLUMNS(N_RowView* rv, u8 visibleOnly) {
  if (!rv || !rv->window) return;
  if (!gScratchMade) gScratchMade = GDI_NEW(&gScratch, 8, 8, 1, 0);
  if (!gScratchMade) return;
  ZKGDI_SAVE save{};
  GDI_ENTER(&gScratch, &save);
  const u8 override = GDI_SET_OVERRIDE(&gScratch);
  GDI_SET_TEXT_SPECS(&gScratch, ap.fontNames[3], 0, i16(ap.fontSizes[3]));
  bool changed = false;
  if (rv->columnCount && rv->headerHeight) {
    for (u16 p = 0; p < rv->columnCount; ++p) {
      N_RV_COLUMN& col = rv->columns[p];
      if (!Shown(col)) continue;
      const i16 left = N_RV_GETNthCOL(rv, rv->headerRect, p).left;
      const u16 old = col.width;
      // Starting from the minimum lets a header narrower than the old width shrink the column.
      // With left 100 and the pen ending at 160, the width becomes 75; a pen that didn't move
      // leaves 8.
      col.width = 8;
      DRW_MOVETO(&gScratch, left, 0);
      const Rect cell{rv->headerRect.top, left, i16(rv->headerRect.top + rv->headerHeight), i16(left + 8)};
      N_RV_CALLROWDRAW(rv, 0, 0, ColumnId(col), cell, 0, u8(Marker(col) | 4));
      if (gScratch.penPos.h != left) col.width = u16(gScratch.penPos.h - left + 15);
      changed |= col.width != old;
    }
  }
  if (rv->rowCount) {
    ZK_TIMER* timer = ZK_TIMER_NEW();
    if (timer) ZK_TIMER_MARK(&timer->deadline, 30, 0);
    bool watch = false;
    u32 from = 0, to = rv->rowCount;
    if (visibleOnly) {
      from = rv->firstRow;
      // Clamped to the row count: first row 90 with 20 rows per page and 100 rows measures 90 to
      // 99.
      to = from + rv->rowsPerPage < rv->rowCount ? from + rv->rowsPerPage : rv->rowCount;
    }
    for (u16 p = 0; p < rv->columnCount; ++p) {
      N_RV_COLUMN& col = rv->columns[p];
      if (!Shown(col)) continue;
      const u16 old = col.width;
      for (u32 r = from; r < to; ++r) {
        // Once the deadline passes, the watch cursor appears and the timer is dropped, so this
        // happens once per call.
        if (timer && ZK_TIMER_EXPIRED(&timer->deadline)) {
          CU_SET(CU_WATCH);
          watch = true;
          ZK_TIMER_KILL(&timer);
        }
        const Rect strip = Strip(rv, rv->contentRect, r >= rv->firstRow ? r - rv->firstRow : 0);
        if (rv->flags & N_RV_FLAG_ROW_PART) N_RV_CALLROWDRAW(rv, 3, r, 0, strip, 0, 4);
        // Taken anew for each cell, because sizing earlier columns shifts the later ones.
        const i16 left = N_RV_GETNthCOL(rv, strip, p).left;
        DRW_MOVETO(&gScratch, left, 0);
        const Rect cell{strip.top, left, strip.bottom, i16(left + col.width)};
        N_RV_CALLROWDRAW(rv, 2, r, ColumnId(col), cell, 0, u8(Marker(col) | 4));
        const i32 pen = gScratch.penPos.h;
        // Rows only widen a column, keeping 8 pixels free. At width 75 and left 100, a pen at 170
        // is past 167, so the width becomes 78.
        if (pen != left && pen > left + col.width - 8) col.width = u16(pen - left + 8);
      }
      changed |= col.width != old;
    }
    // A timer still present means the deadline was never reached, so there is no watch cursor to
    // reset.
    if (timer) ZK_TIMER_KILL(&timer);
    else if (watch) CU_RESET();
  }
  // The override ends before the redraw below, which must reach the window and not the scratch
  // context.
  if (override) GDI_SET_OVERRIDE(nullptr);
  GDI_LEAVE(&gScratch, &save);
  HorizontalRange(rv);
  if (changed) N_RV_REDRAW(rv);
}

// Moves one item within the owner's array, or exchanges two when Option or Command is down. Moving
// 1 to 3 turns A B C D into A C D B. Selection bits and anchor are not moved along. If the scratch
// memory can't be had, the order stays unchanged.
void N_RV_HANDLE_SWAP_ITEMS(N_RowView* rv, void* items, u32 size, u32 from, u32 to) {
  // A row at or past the count is no item of the owner's array (a drop
  // below the last row hands over the row count).
  if (!rv || !items || !size || from == to || from >= rv->rowCount || to >= rv->rowCount) return;
  u8* base = static_cast<u8*>(items);
  u8* scratch = static_cast<u8*>(MEM_NEW_PTR(size, MEM_FLAGS_DEFAULT));
  if (!scratch) return;
  // The offset is computed in 64 bits, since index times size can exceed 32 bits.
  auto at = [&](u32 i) { return base + u64(i) * size; };
  if (ZK_CORE_GET_MODKEYS() & (kModOption | kModCommand)) {
    std::memcpy(scratch, at(from), size);
    std::memcpy(at(from), at(to), size);
    std::memcpy(at(to), scratch, size);
    N_RV_REDRAW_ONE(rv, from);
    N_RV_REDRAW_ONE(rv, to);
  } else {
    std::memcpy(scratch, at(from), size);
    if (from < to) {
      for (u32 i = from; i < to; ++i) {
        std::memcpy(at(i), at(i + 1), size);
        // Each row is redrawn after its final item is in place; row to follows after the loop,
        // when the saved item is written back.
        N_RV_REDRAW_ONE(rv, i);
      }
    } else {
      for (u32 i = from; i > to; --i) {
        std::memcpy(at(i), at(i - 1), size);
        N_RV_REDRAW_ONE(rv, i);
      }
    }
    std::memcpy(at(to), scratch, size);
    N_RV_REDRAW_ONE(rv, to);
  }
  MEM_DISPOSE_PTR(&scratch);
}
