// Choosing one item of a list: a small floating dialog at the mouse with a
// one-column row view whose rows the caller draws, sized to its items.
#include <algorithm>

#include "core/str/str.h"
#include "gui/desktop/desktop.h"
#include "gui/dlg/dlg.h"
#include "gui/drw/drw.h"
#include "gui/gdi/gdi.h"
#include "gui/stddlg/stddlg_internal.h"
#include "gui/view/view.h"
#include "platform/screen/screen.h"

namespace {

constexpr u16 kList = 1, kScrollBar = 2;
// Dialog layer, floating look, close box, no remembered position.
constexpr u32 kListViewFlags = 0x2051;
constexpr u16 kMinRows = 3, kMaxRows = 20;
constexpr i16 kMinWidth = 150;
// Painted rows with a line between them.
constexpr u32 kListOptions = N_RV_OPT_PAINT | N_RV_OPT_HGRID;
// The selected item stands this many rows below the top.
constexpr u32 kRowsAboveSelection = 2;

ZK_STDDLG_LIST_BLOCK* BlockOf(uintptr_t userData) { return reinterpret_cast<ZK_STDDLG_LIST_BLOCK*>(userData); }

bool TitleInside(const u8* title) { return title && title[0] && title[title[0]] == ':'; }

// At the mouse, moved so that the whole window (frame included) stays in the
// main screen's available area.
void Place(ZKWIND* w) {
  ZK_VIEW* v = w->view;
  if (!v || !v->window) return;
  Point mouse{};
  ZK_VIEW_GET_GLOBAL_MOUSE(v, &mouse);
  i16 h = std::max<i16>(i16(mouse.h - 20), 20);
  i16 top = std::max<i16>(i16(mouse.v - 50), 50);
  const CV_RECT content = PLAT_WIN_CONTENT(v->window);
  const CV_RECT frame = PLAT_WIN_STRUCTURE(v->window);
  Rect avail{};
  ZK_DESKTOP_GET_MAIN_AVAIL(&avail);
  const i16 right = i16(h - content.left + frame.right), bottom = i16(top - content.top + frame.bottom);
  if (right > avail.right) h = i16(h - (right - avail.right));
  if (bottom > avail.bottom) top = i16(top - (bottom - avail.bottom));
  ZK_VIEW_SET_POS_EXTENDED(v, h, top, 1);
}

// Every visible row's cell is the caller's item.
void DrawItem(N_RowView* rv, i16 part, u16 row, u16, Rect cell, u8) {
  auto* b = reinterpret_cast<ZK_STDDLG_LIST_BLOCK*>(rv->ownerRef);
  if (part != 2 || !b || !b->draw || row >= b->count) return;
  b->draw(N_RV_GET_GDI(rv), b->listData, row, &cell, N_RV_GET_SELECTED(rv, row));
}

void Create(ZKWIND* w, ZK_STDDLG_LIST_BLOCK* b) {
  Rect list{};
  ZK_ELEMENT_GETPOS(w, kList, &list);
  if (TitleInside(b->title)) {
    DRW_OFFSETRECT(&list, 0, i16(ap.fontSizes[0] + 6));
    ZK_ELEMENT_SETPOS_EXTENDED(w, kList, &list, 0);
  } else if (b->title && b->title[0]) {
    ZK_WIND_SET_PROPERTY(w, 11, 0, const_cast<u8*>(b->title));
  }
  N_RowView& rv = b->list;
  rv = N_RowView{};
  rv.listElement = kList;
  rv.vBar = kScrollBar;
  rv.columnCount = 1;
  rv.ownerRef = reinterpret_cast<uintptr_t>(b);
  if (!N_RV_INIT_EXTENDED(&rv, w, DrawItem, kListOptions)) return;
  w->flags |= ZK_WIND_OUTSIDE_CLICK_ENDS;
  N_RV_SETMAX_NO_DRAW(&rv, b->count);
  // Every item is measured: the column never changes while the dialog runs.
  N_RV_AUTO_SIZE_COLUMNS(&rv, 0);
  const u16 rows = std::clamp<u16>(b->count, kMinRows, kMaxRows);
  list.bottom = i16(list.top + rv.rowHeight * rows);
  list.right = i16(list.left + std::max<i16>(i16(rv.columns[0].width), kMinWidth));
  ZK_ELEMENT_SETPOS_EXTENDED(w, kList, &list, 0);
  ZK_VIEW_SET_SIZE(w->view, i16(list.right + 20), i16(list.bottom + 3), 0);
  ZK_WIND_ADD_FOCUS(w, kList);
  N_RV_SELECT_ITEM_SPECIAL(&rv, b->selected, kRowsAboveSelection);
  Place(w);
}

void DrawTitle(ZKWIND* w, const u8* title) {
  ZKGDI* gdi = ZK_WIND_GET_GDI(w);
  if (!gdi) return;
  ZKGDI_SAVE save{};
  GDI_ENTER(gdi, &save);
  u8 font[64];
  STR_COPY(font, gdi->fontName);
  const i16 face = gdi->face, size = gdi->size;
  GDI_SET_TEXT_SPECS(gdi, ap.fontNames[0], 1, i16(ap.fontSizes[0]));
  GDI_SET_FORE_RGB(gdi, ap.colors[8].red, ap.colors[8].green, ap.colors[8].blue);
  DRW_MOVETO(gdi, 3, i16(ap.fontSizes[0] + 3));
  DRW_STRING(gdi, title);
  GDI_SET_TEXT_SPECS(gdi, font, face, size);
  GDI_LEAVE(gdi, &save);
}

void Choose(ZKWIND* w, ZK_STDDLG_LIST_BLOCK* b) {
  u16 row = 0;
  if (N_RV_GET_FIRST_SELECTED(&b->list, &row) && row < b->count) b->selected = row;
  ZK_DLG_DONE(w, 1);
}

}  // namespace

u32 _ZK_STDDLG_ASK_LIST_ITEM_HOOK(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                                  uintptr_t userData) {
  ZK_STDDLG_LIST_BLOCK* b = BlockOf(userData);
  switch (message) {
    case ZK_WMSG_CREATE:
      Create(w, b);
      return 0;
    case ZK_WMSG_DRAW:
      if (TitleInside(b->title)) DrawTitle(w, b->title);
      return 0;
    case ZK_WMSG_HIT:
      // The list takes its own clicks (no row drags); a double click on an
      // item chooses it.
      if (index == kList) {
        if (N_RV_HANDLE_EXTENDED(&b->list, nullptr, nullptr, nullptr) == N_RV_CLICK_DOUBLE) Choose(w, b);
        return 0;
      }
      break;
    case ZK_WMSG_KEY:
      if (parameter == 27) {
        ZK_DLG_DONE(w, 0);
        return 0;
      }
      if (parameter == 3 || parameter == 13) {
        Choose(w, b);
        return 0;
      }
      break;
    default:
      break;
  }
  return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
}

u8 ZK_STDDLG_ASK_LIST_ITEM(const u8* title, u16* selected, u16 count, void* listData, ZK_STDDLG_ITEM_DRAW draw) {
  if (count == 0) return 0;
  ZK_STDDLG_LIST_BLOCK b{};
  b.listData = listData;
  b.draw = draw;
  b.count = count;
  b.title = title;
  b.selected = (selected && *selected < count) ? *selected : 0;
  if (ZK_DLG_DO(ZK_STDDLG_LIST_DLOG, kListViewFlags, _ZK_STDDLG_ASK_LIST_ITEM_HOOK, reinterpret_cast<uintptr_t>(&b)) !=
      1)
    return 0;
  if (selected) *selected = b.selected;
  return 1;
}
