// Drawing the tree through its row view (titles, the tree column with its
// open/close button, icon and indented text, the owner's further columns)
// and dragging a row within the list.
#include "core/async/async.h"
#include "core/res/res.h"
#include "gui/drw/drw.h"
#include "gui/pen/pen.h"
#include "gui/slider/slider.h"
#include "gui/tv/tv_internal.h"
#include "gui/view/view.h"

namespace zktv {

u8 gDragging = 0;

namespace {

N_TreeView* TreeOf(N_RowView* rv) { return rv ? reinterpret_cast<N_TreeView*>(rv->ownerRef) : nullptr; }

// The text baseline of a cell: half the room above the font, `lift` more.
i16 Baseline(const Rect& cell, i16 lift) {
  return i16(cell.bottom - (cell.bottom - cell.top - i16(ap.fontSizes[3])) / 2 - lift);
}

void Header(N_TreeView* tree, ZKGDI* g, u16 column, const Rect& cell) {
  const u8* text = column == 0 ? tree->title
                   : (column < tree->columnCount && tree->columnTitles) ? tree->columnTitles[column - 1]
                                                                        : nullptr;
  if (!text) return;
  DRW_MOVETO(g, i16(cell.left + 3), i16(cell.bottom - 2));
  DRW_STRING(g, text);
}

// The cell of the tree column where it starts, scrolled with the list
// (the row view hands over only its visible part).
Rect TreeCell(N_RowView* rv, const Rect& cell) {
  for (u16 p = 0; p < rv->columnCount; ++p)
    if ((rv->columns[p].word & N_RV_COL_ID_MASK) == 0) return N_RV_GETNthCOL(rv, cell, p);
  return cell;
}

void Button(N_TreeView* tree, ZKGDI* g, const N_TreeItem* item, const Rect& cell) {
  const ZK_CICON* icon = item->open ? gN_TV_MAC_BUTTON_CLOSED : gN_TV_MAC_BUTTON_OPEN;
  if (!icon) return;
  // A 9 x 9 box centred in the button column one pixel down, grown by one
  // up and left, one down and two right, then moved back up.
  const i16 left = i16(cell.left + (tree->iconWidth - 9) / 2);
  const i16 top = i16(cell.top + (cell.bottom - cell.top - 9) / 2 + 1);
  const Rect box{i16(top - 2), i16(left - 1), i16(top + 9), i16(left + 11)};
  ZK_PEN* was = ZK_PEN_SELECT(tree->pen, g);
  DRW_PLOT_CICON(g, &box, icon);
  ZK_PEN_SELECT(was, g);
}

void Icon(N_TreeView* tree, ZKGDI* g, N_TreeItem* item, u32 row, u16 level, const Rect& cell) {
  const i16 left = i16(cell.left + (level + 1) * tree->iconWidth + 2);
  Rect slot{cell.top, left, i16(cell.top + tree->iconHeight), i16(left + tree->iconWidth)};
  u16 index = 0;
  const u32 answer = Send(tree, 3, item, g, &slot, &index);
  if (answer == 3 && (tree->flags & N_TV_FLAG_FOLDERS)) index = N_RV_GET_SELECTED(&tree->rowView, row) ? 1 : 0;
  else if (answer != 1) return;
  if (index >= tree->iconCount) return;
  const N_TV_ICON& icon = tree->icons[index];
  Rect r{slot.top, slot.left, i16(slot.top + icon.height), i16(slot.left + icon.width)};
  if (icon.height < tree->iconHeight) DRW_OFFSETRECT(&r, 0, i16((tree->iconHeight - icon.height) / 2));
  DRW_PLOT_CICON(g, &r, icon.icon);
}

void Row(N_TreeView* tree, ZKGDI* g, u32 row, u16 column, const Rect& given, u8 color) {
  N_RowView* rv = &tree->rowView;
  if (row >= tree->shownCount) return;
  N_TreeItem* item = tree->shown[row].item;
  const u16 level = tree->shown[row].level;
  if (column != 0) {
    Rect cell = given;
    if (cell.left < rv->contentRect.left) cell.left = rv->contentRect.left;
    DRW_MOVETO(g, i16(cell.left + 2), Baseline(cell, 1));
    u16 id = column;
    Send(tree, 4, item, g, &cell, &id);
    return;
  }
  const Rect cell = TreeCell(rv, given);
  if (item->firstChild) Button(tree, g, item, cell);
  Icon(tree, g, item, row, level, cell);
  const i16 left = i16(cell.left + (level + 2) * tree->iconWidth);
  Rect text{cell.top, left, i16(cell.top + tree->iconHeight), cell.right};
  DRW_MOVETO(g, i16(left + 6), Baseline(text, 2));
  N_RV_SET_DRAW_COLOR(rv, N_RV_GET_SELECTED(rv, row), 1, 1, color);
  u16 id = 0;
  Send(tree, 4, item, g, &text, &id);
}

// The drop of a dragged row, one async pass after the drag ended.
void Deliver(u32 serial, u32 from, u32 to, u32) {
  gDragging = 0;
  N_TreeView* tree = BySerial(serial);
  if (tree && ZK_WIND_EXISTS(tree->window))
    ToHook(tree, ZK_WMSG_ROWS_SWAPPED, i16(from), reinterpret_cast<void*>(uintptr_t(to)));
}

}  // namespace

void DrawCell(N_RowView* rv, i16 part, u16 row, u16 column, Rect cell, u8 color) {
  N_TreeView* tree = TreeOf(rv);
  ZKGDI* g = N_RV_GET_GDI(rv);
  if (!tree || !g) return;
  if (part == 0) Header(tree, g, column, cell);
  else if (part == 2) Row(tree, g, row, column, cell, color);
}

// A drag of the selected row: the owner decides (message 14); the tree
// follows the mouse until the button goes up and, when it is let go over
// a row of the same list, hands the drop to its pane hook as message 37.
void Drag(N_RowView* rv) {
  N_TreeView* tree = TreeOf(rv);
  if (!tree || !rv->window) return;
  Rect bounds{};
  const u32 selected = N_RV_GET_MAX_SELECTED(rv, &bounds);
  const u32 answer = Send(tree, 14, N_TV_GET_SELECTED(tree), nullptr, &bounds, rv->window);
  if (answer != 1 || (tree->flags & N_TV_FLAG_NO_DRAG) || selected != 1) return;
  u32 from = 0;
  if (!N_RV_GET_FIRST_SELECTED_X(rv, &from)) return;
  const u32 serial = tree->serial;
  gDragging = 1;
  while (N_SL_TRACK_PASS()) {
  }
  // The tracking ran the event loop: the tree may be gone.
  Point p{};
  if (BySerial(serial) != tree || !ZK_WIND_EXISTS(rv->window) ||
      !ZK_VIEW_GET_LOCAL_MOUSE(rv->window->view, &p, nullptr) || !DRW_PTINRECT(p, &rv->contentRect) ||
      !rv->rowHeight) {
    gDragging = 0;
    return;
  }
  u32 to = rv->firstRow + u32(p.v - rv->contentRect.top) / rv->rowHeight;
  if (to >= rv->rowCount) to = rv->rowCount;
  if (!ZK_ASYNC_NEW_DEFERRED_CALLBACK(0, serial, from, to, 0, Deliver)) gDragging = 0;
}

}  // namespace zktv
