// Row view drawing: colours, cell preparation, the header and footer band,
// the rows, the frame, partial redraws and the off-screen copy.
#include <algorithm>

#include "gui/drw/drw.h"
#include "gui/element/element.h"
#include "gui/rv/rv_internal.h"
#include "gui/view/view.h"
#include "gui/wind/wind.h"

namespace zkrv {

// Draws a row view through its owner's drawProc. The redraw calls hand a body to Pass, which
// enters the context and runs it through Screens; the bodies walk bands and rows, ForEachCell
// works out the cells, and N_RV_CALLROWDRAW prepares background, font and pen before the owner
// draws. In off-screen mode the drawing also leaves bits in pendingCopy and an area in dirtyRect,
// from which CopyPending later updates the window. gRowDrawn is shared by these steps: it holds
// the absolute row while a row is drawn and must go back to -1, or later fills would be tinted.
i32 gRowDrawn = -1;

namespace {

// Colour slots of the applied appearance (slot n is ap.colors[n - 1]).
const RGBColor& ListBack() { return ap.colors[1]; }   // base at 86 %
const RGBColor& Grid() { return ap.colors[2]; }       // base at 93 %
const RGBColor& Dimmed() { return ap.colors[3]; }     // base at 61 %: text of an inactive list
const RGBColor& Sorted() { return ap.colors[4]; }     // base at 73 % or the scheme's own
const RGBColor& Arrow() { return ap.colors[5]; }      // base at 86 %
const RGBColor& Text() { return ap.colors[7]; }

void Fore(ZKGDI* g, const RGBColor& c) { GDI_SET_FORE_RGB(g, c.red, c.green, c.blue); }

// Goes by the absolute row, so a row keeps its shade when the list scrolls: row 4 is shifted by 5,
// row 5 by -3. Outside a row the colour comes back unchanged.
RGBColor Tinted(const RGBColor& c) {
  if (gRowDrawn < 0) return c;
  return *GDI_RGB_LIGHTEN(&c, (gRowDrawn & 1) ? -3 : 5);
}

// Scheme 4 takes the same path as a screen without colour, whatever the screen's flag says.
bool ColorOn(u8 color) { return color && ap.colorScheme != 4; }

void SortArrow(N_RowView* rv, ZKGDI* g, const Rect& cell, u8 marker, u8 color) {
  const i16 h = i16(rv->headerHeight);
  // A square as wide as the header is high, at the cell's right end. With height 16, top 0 and
  // right 200 it spans 184 to 200, then 185 to 199 after the inset, and ends up 2 pixels higher.
  Rect sq{cell.top, i16(cell.right - h), i16(cell.top + h), cell.right};
  DRW_INSETRECT(&sq, 1, 1);
  DRW_OFFSETRECT(&sq, 0, -2);
  if (ColorOn(color)) Fore(g, Arrow());
  else GDI_FORE_COLOR(g, 33);
  DRW_DRAWARROW(g, &sq, marker == 1 ? 1 : 0);
  // The arrow changed the foreground, so the text colour is set again for the owner's header text
  // that follows.
  N_RV_SET_DRAW_COLOR(rv, 0, 1, 1, color);
}

// Each shown column's cell over band B in display order that can be seen:
// a cell starts no further left than the furthest right edge so far, and
// outside off-screen mode is cut to the content's left and right.
template <typename F>
void ForEachCell(N_RowView* rv, const Rect& b, F&& f) {
  const Rect content = Content(rv);
  i32 furthest = -32000;
  for (u16 p = 0; p < rv->columnCount; ++p) {
    const N_RV_COLUMN& col = rv->columns[p];
    if (!Shown(col)) continue;
    Rect cell = N_RV_GETNthCOL(rv, b, p);
    // Overlapping columns are cut on the left: after a cell ending at 80, one from 70 to 120
    // becomes 80 to 120. One that ends at or before 80 becomes empty and is dropped below.
    if (cell.left < furthest) cell.left = i16(furthest);
    // Raised before the visibility test, so a column scrolled out of view still counts for the
    // ones after it.
    furthest = std::max<i32>(furthest, cell.right);
    if (cell.right <= cell.left || cell.left >= content.right || cell.right < content.left) continue;
    if (!Offscreen(rv)) {
      cell.left = std::max(cell.left, content.left);
      cell.right = std::min(cell.right, content.right);
    }
    f(col, cell);
  }
}

// The header or footer cells over band B as part 0 or 1.
void Band(N_RowView* rv, ZKGDI* g, const Rect& b, i16 part, u8 color) {
  ForEachCell(rv, b, [&](const N_RV_COLUMN& col, const Rect& cell) {
    // The clip is set per cell, so a long title cannot run into its neighbour; it is restored once
    // after the last cell.
    GDI_SET_CLIP_RECT(g, &cell);
    if (part == 0 && (rv->flags & N_RV_FLAG_SORT_ARROW) && Marker(col)) SortArrow(rv, g, cell, Marker(col), color);
    N_RV_CALLROWDRAW(rv, part, 0, ColumnId(col), cell, color, Marker(col));
  });
  GDI_RESTORE_CLIP(g);
}

void Frame(N_RowView* rv, ZKGDI* g, u8 color) {
  ZK_VIEW_APPEARANCE_SHADOWRECT_EXT(View(rv), &rv->contentRect, 1, 0, 1, color, Enabled(rv) ? 1 : 0, g);
}

void HeaderBody(N_RowView* rv, u8 color, const void*) { _N_RV_DRAWHEADERANDFOOTER(rv, color); }
void RowsBody(N_RowView* rv, u8 color, const void*) { _N_RV_DRAWDATA(rv, color); }
void AllBody(N_RowView* rv, u8 color, const void*) {
  _N_RV_DRAWHEADERANDFOOTER(rv, color);
  _N_RV_DRAWDATA(rv, color);
}
void OneRowBody(N_RowView* rv, u8 color, const void* arg) {
  // The argument is an absolute row, DrawRows wants a page row. The subtraction is unsigned, so
  // the row must not lie above firstRow; N_RV_REDRAW_ONE checks visibility first.
  const u32 i = *static_cast<const u32*>(arg) - rv->firstRow;
  DrawRows(rv, color, i, i + 1, nullptr);
}

// Argument of OneFieldBody. The position is the display position, not the column id that the owner
// knows.
struct Field {
  u32 row;
  u16 position;
};
void OneFieldBody(N_RowView* rv, u8 color, const void* arg) {
  const auto* f = static_cast<const Field*>(arg);
  ZKGDI* g = N_RV_GET_GDI(rv);
  const Rect content = Content(rv);
  const Rect strip = Strip(rv, content, f->row - rv->firstRow);
  Rect cell = N_RV_GETNthCOL(rv, strip, f->position);
  cell.left = std::max(cell.left, content.left);
  cell.right = std::min(cell.right, content.right);
  if (cell.right <= cell.left) return;
  // Set by hand because this path bypasses DrawRows; without it the cell would lose its row's
  // tint.
  gRowDrawn = i32(f->row);
  GDI_SET_CLIP_RECT(g, &cell);
  const N_RV_COLUMN& col = rv->columns[f->position];
  N_RV_CALLROWDRAW(rv, 2, f->row, ColumnId(col), cell, color, Marker(col));
  GDI_RESTORE_CLIP(g);
  gRowDrawn = -1;
}

// Draws into the window's own context, which N_RV_DRAW has entered. In off-screen mode just the
// frame is drawn here.
void ElementBody(N_RowView* rv, u8 color, const void*) {
  ZKGDI* g = ZK_WIND_GET_GDI(rv->window);
  if (Offscreen(rv)) {
    Frame(rv, g, color);
    return;
  }
  _N_RV_DRAWHEADERANDFOOTER(rv, color);
  Frame(rv, g, color);
  _N_RV_DRAWDATA(rv, color);
}

void MarkDirty(N_RowView* rv, const Rect& r) {
  // An old dirtyRect counts only while bit 1 is pending and it has height; otherwise it is
  // replaced, so that a stale area does not widen the copy. Joining 0 to 16 with 32 to 48 also
  // takes in the gap between them.
  if (!(rv->pendingCopy & 1) || rv->dirtyRect.bottom <= rv->dirtyRect.top) rv->dirtyRect = r;
  else DRW_UNIONRECT(&rv->dirtyRect, &r, &rv->dirtyRect);
  rv->pendingCopy |= 1;
}

// The screens the list covers, or once with the view's colour flag.
void Screens(N_RowView* rv, void (*body)(N_RowView*, u8, const void*), const void* arg) {
  ZK_VIEW* v = View(rv);
  ZK_VIEW_DEVICE_LOOP_STATE loop{};
  if (v && ZK_VIEW_START_DEVICE_LOOP(&loop)) {
    for (;;) {
      const i16 r = ZK_VIEW_DEVICE_LOOP(&rv->elementRect, &loop);
      if (r < 0 || r > 2) break;
      // Results 0 and 1 are passed on as the colour flag, 2 skips that turn, and anything else
      // ends the loop.
      if (r != 2) body(rv, u8(r), arg);
    }
    return;
  }
  body(rv, v ? ZK_VIEW_IS_COLOR(v) : 0, arg);
}

}  // namespace

// Page rows count from firstRow. The walk ends at `to`, at the page's end or at the last row,
// whichever comes first, so callers may pass rowsPerPage for a short list.
void DrawRows(N_RowView* rv, u8 color, u32 from, u32 to, const Rect* band) {
  ZKGDI* g = N_RV_GET_GDI(rv);
  if (!g) return;
  const Rect content = Content(rv);
  Rect limit = band ? *band : content;
  u32 i = from;
  for (; i < to && i < rv->rowsPerPage && rv->firstRow + i < rv->rowCount; ++i) {
    const u32 row = rv->firstRow + i;
    const Rect strip = Strip(rv, content, i);
    Rect meet;
    if (band && !DRW_SECTRECT(&strip, band, &meet)) continue;
    gRowDrawn = i32(row);
    // Part 3 comes before the row's cells and carries column 0 and the whole strip.
    if (rv->flags & N_RV_FLAG_ROW_PART) N_RV_CALLROWDRAW(rv, 3, row, 0, strip, color, 0);
    ForEachCell(rv, strip, [&](const N_RV_COLUMN& col, const Rect& cell) {
      Rect clip = cell;
      // Only the clip is cut to the band. The owner still gets the full cell, so its text lands
      // where it would in a complete redraw.
      if (band && !DRW_SECTRECT(&cell, &limit, &clip)) return;
      GDI_SET_CLIP_RECT(g, &clip);
      N_RV_CALLROWDRAW(rv, 2, row, ColumnId(col), cell, color, Marker(col));
    });
  }
  gRowDrawn = -1;
  GDI_RESTORE_CLIP(g);
}

}  // namespace zkrv

using namespace zkrv;

void N_RV_SET_DRAW_COLOR(N_RowView* rv, u8 selected, u8 forText, u8 active, u8 color) {
  ZKGDI* g = N_RV_GET_GDI(rv);
  if (!g) return;
  // A disabled list counts as inactive whatever the caller asked for.
  active = active && Enabled(rv);
  if (rv->flags & N_RV_FLAG_PLAIN) {
    GDI_FORE_COLOR(g, forText ? 33 : 30);
    return;
  }
  if (ColorOn(color)) {
    RGBColor c;
    if (forText) {
      if (selected && active) GDI_GET_HILITE_INV_COLOR(&c);
      else if (active) c = Text();
      else c = Dimmed();
    } else if (selected) {
      // With colour, a selected row keeps the highlight background even when inactive; only its
      // text turns to the dimmed colour.
      GDI_GET_HILITE_COLOR(&c);
    } else {
      c = (rv->flags & N_RV_FLAG_TINT) ? Tinted(ListBack()) : ListBack();
    }
    Fore(g, c);
    return;
  }
  const bool inverse = selected && active;
  // Inversion swaps the two values: selected active text gets 30 and its background 33, the
  // reverse of a normal row.
  GDI_FORE_COLOR(g, (forText != 0) != inverse ? 33 : 30);
}

// Parts 0 and 1 are header and footer cells, 2 a row's cell, 3 a whole row. The low two marker
// bits are the sort marker; bits 4 and 8 ask for a call that skips the normal background fill and
// the dirty mark. The rectangle is a copy, so trimming it below does not reach the caller.
u8 N_RV_CALLROWDRAW(N_RowView* rv, i16 part, u32 row, u16 column, Rect c, u8 color, u8 markers) {
  ZKGDI* g = N_RV_GET_GDI(rv);
  if (!g || !rv->drawProc) return 1;
  const bool measuring = (markers & (4 | 8)) != 0;
  // Bit 8 leaves the current text settings alone, as the type-ahead search does for its calls.
  if (part == 2 && !(markers & 8)) GDI_SET_TEXT_SPECS(g, ap.fontNames[3], 0, i16(ap.fontSizes[3]));
  else if (part == 0 || part == 1) GDI_SET_TEXT_SPECS(g, ap.fontNames[0], 0, i16(ap.fontSizes[0]));
  if (part == 2) {
    if (!(rv->flags & N_RV_FLAG_PLAIN)) {
      if (rv->flags & N_RV_FLAG_PAINT) {
        const u8 s = (rv->flags & N_RV_FLAG_SHOW_SELECTION) ? N_RV_GET_SELECTED(rv, row) : 0;
        if (!measuring) {
          // The sorted column's shade gives way to the selection, and is left out for a disabled
          // list or without colour.
          if ((markers & 3) && Enabled(rv) && ColorOn(color) && !s) {
            Fore(g, (rv->flags & N_RV_FLAG_TINT) ? Tinted(Sorted()) : Sorted());
          } else {
            N_RV_SET_DRAW_COLOR(rv, s, 0, 1, color);
          }
          DRW_PAINT_RECT(g, &c);
          if (ColorOn(color) && (rv->flags & (N_RV_FLAG_HGRID | N_RV_FLAG_VGRID))) {
            Fore(g, Grid());
            // No line is drawn for a cell ending exactly at the content's right edge.
            if ((rv->flags & N_RV_FLAG_VGRID) && c.right != Content(rv).right) {
              DRW_MOVETO(g, i16(c.right - 1), c.top);
              DRW_LINETO(g, i16(c.right - 1), i16(c.bottom - 1));
            }
            if (rv->flags & N_RV_FLAG_HGRID) {
              DRW_MOVETO(g, c.left, i16(c.bottom - 1));
              DRW_LINETO(g, c.right, i16(c.bottom - 1));
            }
          }
        }
        // Comes after the fill and the grid because both change the foreground the owner's text
        // would use.
        N_RV_SET_DRAW_COLOR(rv, s, 1, 1, color);
      } else if (Offscreen(rv)) {
        DRW_PAINT_RECT(g, &c);
      }
      // The pixel is taken off even when no grid is drawn for lack of colour, so the text sits the
      // same on both kinds of screen. A cell from 0 to 16 ends at 15, and the pen starts at 12.
      if (rv->flags & N_RV_FLAG_HGRID) c.bottom = i16(c.bottom - 1);
      if (rv->flags & N_RV_FLAG_VGRID) c.right = i16(c.right - 1);
      DRW_MOVETO(g, i16(c.left + 3), i16(c.bottom - 3));
    }
    rv->drawProc(rv, 2, u16(row), column, c, color);
    if (Offscreen(rv) && !measuring) MarkDirty(rv, c);
    return 1;
  }
  if (part == 0 || part == 1) {
    DRW_MOVETO(g, i16(c.left + 3), i16(c.bottom - 2));
    if (Offscreen(rv)) rv->pendingCopy |= part == 0 ? 2 : 4;
  }
  rv->drawProc(rv, part, u16(row), column, c, color);
  return 1;
}

void _N_RV_DRAWHEADERANDFOOTER(N_RowView* rv, u8 color) {
  ZKGDI* g = N_RV_GET_GDI(rv);
  if (!g) return;
  const Rect h = Header(rv), f = Footer(rv);
  if (!(rv->flags & N_RV_FLAG_PLAIN)) {
    if (rv->headerHeight) ZK_VIEW_APPEARANCE_ERASE_RECT_EXT(View(rv), &h, g);
    if (rv->footerHeight) ZK_VIEW_APPEARANCE_ERASE_RECT_EXT(View(rv), &f, g);
  }
  N_RV_SET_DRAW_COLOR(rv, 0, 1, 1, color);
  if (rv->headerHeight) Band(rv, g, h, 0, color);
  if (rv->footerHeight) Band(rv, g, f, 1, color);
}

void _N_RV_DRAWDATA(N_RowView* rv, u8 color) {
  ZKGDI* g = N_RV_GET_GDI(rv);
  if (!g) return;
  DrawRows(rv, color, 0, rv->rowsPerPage, nullptr);
  // The comparison guards the unsigned subtraction when firstRow lies past the end. With 12 rows,
  // firstRow 5 and 10 rows per page, 7 are shown and the fill below starts 7 row heights down.
  const u32 shown = rv->rowCount > rv->firstRow ? std::min(rv->rowCount - rv->firstRow, rv->rowsPerPage) : 0;
  if (shown < rv->rowsPerPage && !(rv->flags & N_RV_FLAG_PLAIN)) {
    const Rect content = Content(rv);
    Rect rest = content;
    rest.top = i16(content.top + i32(shown) * rv->rowHeight);
    gRowDrawn = -1;
    N_RV_SET_DRAW_COLOR(rv, 0, 0, 1, color);
    DRW_PAINT_RECT(g, &rest);
    if (Offscreen(rv)) MarkDirty(rv, content);
  }
}

namespace zkrv {

void Pass(N_RowView* rv, void (*body)(N_RowView*, u8, const void*), const void* arg) {
  if (!rv || !rv->window) return;
  if (!CanDraw(rv)) {
    // Bit 8 records no area, so even a request for one cell becomes a full redraw in CopyPending.
    if (Offscreen(rv)) rv->pendingCopy |= 8;
    return;
  }
  ZKGDI* g = N_RV_GET_GDI(rv);
  if (!g) return;
  ZKGDI_SAVE save{};
  GDI_ENTER(g, &save);
  Screens(rv, body, arg);
  if (!Offscreen(rv)) rv->drawProc(rv, 4, 0, 0, rv->elementRect, 0);
  GDI_LEAVE(g, &save);
}

void CopyPending(N_RowView* rv) {
  if (!rv->offscreenMade) return;
  if (rv->pendingCopy & 8) {
    // Cleared before drawing, since AllBody sets bits of its own that must survive until the copy.
    rv->pendingCopy = 0;
    ZKGDI_SAVE save{};
    GDI_ENTER(&rv->offscreen, &save);
    AllBody(rv, ZK_VIEW_IS_COLOR(View(rv)), nullptr);
    GDI_LEAVE(&rv->offscreen, &save);
    MarkDirty(rv, rv->offContentRect);
    rv->pendingCopy |= 2 | 4;
  }
  // Leaving here keeps the pending bits, so a later call can still copy what is already drawn
  // off-screen.
  if (!CanDraw(rv) || GDI_IS_OVERIDE()) return;
  ZKGDI* win = ZK_WIND_GET_GDI(rv->window);
  if (!win) return;
  const Rect& e = rv->elementRect;
  auto copy = [&](Rect src) {
    Rect dst = src;
    // The off-screen copy has its origin at the element's corner: for an element at left 100 and
    // top 50, the point 0, 16 goes to 100, 66.
    DRW_OFFSETRECT(&dst, e.left, e.top);
    GDI_COPYBITS_EXTENDED(&rv->offscreen, nullptr, win, src, dst, 0, 0, nullptr, nullptr);
  };
  ZKGDI_SAVE save{};
  GDI_ENTER(win, &save);
  if (rv->pendingCopy & 1) copy(rv->dirtyRect);
  if ((rv->pendingCopy & 2) && rv->headerHeight) copy(rv->offHeaderRect);
  if ((rv->pendingCopy & 4) && rv->footerHeight) copy(rv->offFooterRect);
  rv->pendingCopy = 0;
  rv->dirtyRect = Rect{};
  rv->drawProc(rv, 5, 0, 0, rv->elementRect, 0);
  GDI_LEAVE(win, &save);
}

}  // namespace zkrv

void N_RV_DRAW(N_RowView* rv) {
  if (!rv || !rv->window || !CanDraw(rv)) {
    // The request is kept as a full redraw for CopyPending instead of being lost.
    if (rv && Offscreen(rv)) rv->pendingCopy |= 8;
    return;
  }
  ZKGDI* g = ZK_WIND_GET_GDI(rv->window);
  if (!g) return;
  ZKGDI_SAVE save{};
  GDI_ENTER(g, &save);
  if (Offscreen(rv)) {
    // The rows come from the off-screen copy at the next idle.
    Screens(rv, ElementBody, nullptr);
    // Marks all three areas for copying without bit 8, so the existing pixels are reused and no
    // row is drawn again.
    rv->pendingCopy |= 1 | 2 | 4;
    rv->dirtyRect = rv->offContentRect;
  } else {
    Screens(rv, ElementBody, nullptr);
    rv->drawProc(rv, 4, 0, 0, rv->elementRect, 0);
  }
  GDI_LEAVE(g, &save);
}

void N_RV_REDRAW(N_RowView* rv) { Pass(rv, AllBody); }
void N_RV_REDRAWCONT(N_RowView* rv) { Pass(rv, RowsBody); }
void N_RV_REDRAWHEADERANDFOOTER(N_RowView* rv) { Pass(rv, HeaderBody); }

void N_RV_REDRAW_ONE(N_RowView* rv, u32 row) {
  if (!N_RV_IS_ROW_VISIBLE(rv, row) || row >= rv->rowCount) return;
  Pass(rv, OneRowBody, &row);
}

void N_RV_REDRAW_ONE_FIELD(N_RowView* rv, u32 row, u16 column) {
  if (!N_RV_IS_ROW_VISIBLE(rv, row) || row >= rv->rowCount) return;
  const i32 p = PositionOfId(rv, column);
  // An id that is not in use, or a hidden column, has no cell to redraw.
  if (p < 0 || !Shown(rv->columns[p])) return;
  Field f{row, u16(p)};
  Pass(rv, OneFieldBody, &f);
}
