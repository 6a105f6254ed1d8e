// The tree's pane hook: the child window's creation and disposal, its
// layout, clicks on the list and the buttons, the open/close buttons in
// the rows, the arrow keys, selection and row-drop messages, the edit
// commands and the context menu.
#include <cstring>

#include "core/mem/mem.h"
#include "core/res/res.h"
#include "gui/ctxm/ctxm.h"
#include "gui/drw/drw.h"
#include "gui/menu/menu.h"
#include "gui/pane/pane.h"
#include "gui/pen/pen.h"
#include "gui/tv/tv_internal.h"
#include "gui/view/view.h"

namespace zktv {
namespace {

// Answers the messages of the tree's child window: PaneHook finds the tree from the window and
// passes creation, disposal, clicks, keys, row drops and menu choices to the helpers above it.
// Rows become items through ItemAt, and Send asks the owner what to do, its reply picking the
// action. While `changing` is set, PaneHook holds selection messages back from the owner.
// BuildMenu fills `menuSlots` and MenuHit reads them, so a choice counts against the menu built
// last.
constexpr u32 kModOption = 2;
constexpr u16 kFirstButton = 4, kDeleteButton = 5, kThirdButton = 6, kFourthButton = 7;

// The tree's flags as row-view options.
u32 Options(u32 flags) {
  u32 o = N_RV_OPT_PAINT | N_RV_OPT_HGRID;
  const struct {
    u32 flag, option;
  } map[] = {{N_TV_FLAG_HBAR, N_RV_OPT_HBAR},
             {N_TV_FLAG_BUTTON_4, N_RV_OPT_FIRST_BUTTON},
             {N_TV_FLAG_DELETE, N_RV_OPT_SECOND_BUTTON},
             {N_TV_FLAG_BUTTON_6, N_RV_OPT_THIRD_BUTTON},
             {N_TV_FLAG_BUTTON_7, N_RV_OPT_FOURTH_BUTTON},
             {N_TV_FLAG_BAR_GAP, N_RV_OPT_BAR_GAP},
             {N_TV_FLAG_OFFSCREEN, N_RV_OPT_OFFSCREEN}};
  for (const auto& m : map)
    if (flags & m.flag) o |= m.option;
  return o;
}

// The list fills the bounds but for 3 pixels at the top, 4 at the left and
// the room of its scroll bars. A pane that only moved keeps its list as it
// is (the pane moved it along).
void Place(N_TreeView* tree, Rect bounds, bool always) {
  const u16 width = u16(bounds.right - bounds.left), height = u16(bounds.bottom - bounds.top);
  // The sizes are compared, not the positions. Create passes `always`, since a remembered size
  // that happens to match says nothing about a window not yet laid out.
  if (!always && width == tree->laidWidth && height == tree->laidHeight) return;
  tree->laidWidth = width;
  tree->laidHeight = height;
  ZK_WIND_LAYOUT(tree->window, &bounds, 2, 1, 0, 0, 0, 0, kList);
}

Rect Area(N_TreeView* tree) {
  Rect r{};
  ZK_PANE_GET_POS(tree->pane, &r);
  return r;
}

// Returns 0 when the pane is ready and 1 when the row view could not be set up. The window is
// stored first because Place works through `tree->window`.
u32 Create(N_TreeView* tree, ZKWIND* w) {
  tree->window = w;
  ZK_CTXM_REGISTER(kPaneId, 0, kMenuId);
  N_RowView* rv = &tree->rowView;
  rv->listElement = kList;
  rv->vBar = kVBar;
  // 0 stands for no bar; ButtonClick tests for it before it asks the element for a scroll value.
  rv->hBar = (tree->flags & N_TV_FLAG_HBAR) ? kHBar : 0;
  const struct {
    i16* slot;
    u16 index;
    u32 flag;
  } buttons[] = {{&rv->firstButton, kFirstButton, N_TV_FLAG_BUTTON_4},
                 {&rv->secondButton, kDeleteButton, N_TV_FLAG_DELETE},
                 {&rv->thirdButton, kThirdButton, N_TV_FLAG_BUTTON_6},
                 {&rv->fourthButton, kFourthButton, N_TV_FLAG_BUTTON_7}};
  for (const auto& b : buttons) *b.slot = (tree->flags & b.flag) ? i16(b.index) : 0;
  // Elements whose flag is off are taken out of the window. Without N_TV_FLAG_DELETE, for
  // instance, `secondButton` is 0 and element 5 is killed. The bar has no entry in the button
  // table, so it is tested on its own.
  for (u16 index : {kHBar, kFirstButton, kDeleteButton, kThirdButton, kFourthButton}) {
    const bool kept = index == kHBar ? rv->hBar != 0 : [&] {
      for (const auto& b : buttons)
        if (b.index == index) return *b.slot != 0;
      return false;
    }();
    if (!kept)
      if (ZKELEMENT* e = ZK_ELEMENT_FIND_BY_INDEX(w->elements, index)) ZK_ELEMENT_KILL(w, e);
  }
  rv->columnCount = tree->columnCount;
  rv->headerHeight = u16(ap.fontSizes[0] + 4);
  rv->rowHeight = tree->iconHeight;
  // DrawCell is handed only the row view, so the record carries the tree's address.
  rv->ownerRef = reinterpret_cast<uintptr_t>(tree);
  const Rect area = Area(tree);
  rv->columns[0].width = u16(area.right - area.left - 25);
  // On failure the menu registration and the window pointer are taken back, so the tree does not
  // keep naming a window whose creation failed.
  if (!N_RV_INIT_EXTENDED(rv, w, DrawCell, Options(tree->flags))) {
    ZK_CTXM_UNREGISTER(kPaneId, 0);
    tree->window = nullptr;
    return 1;
  }
  Place(tree, area, true);
  // Quiet, so that the owner hears of no selection before message 1, which goes out once rows and
  // focus are in place.
  SetRows(tree, true);
  ZK_WIND_ADD_FOCUS(w, kList);
  Send(tree, 1, nullptr);
  return 0;
}

// Frees the tree and what it holds. PaneHook returns straight after the call, as `tree` points to
// freed memory by then.
void Dispose(N_TreeView* tree, ZKWIND* w) {
  // Set before message 2, so the tree is already marked as closing while the owner's callback
  // runs.
  tree->closing = 1;
  Send(tree, 2, nullptr);
  ZK_CTXM_UNREGISTER(kPaneId, 0);
  // The list element names the record inside the tree: it lets go first.
  if (ZKELEMENT* e = ZK_ELEMENT_FIND_BY_INDEX(w->elements, kList); e && e->hookRef == uintptr_t(&tree->rowView))
    ZK_ELEMENT_UNUSE(e);
  // The icons go before the array that holds their handles.
  for (u16 i = 0; i < tree->iconCount; ++i) DISPOSECICON(tree->icons[i].icon);
  if (tree->icons) MEM_DISPOSE_PTR(&tree->icons);
  tree->iconCount = 0;
  N_TV_DELETE_ALL(tree, 0);
  if (tree->customItems) MEM_DISPOSE_PTR(&tree->customItems);
  if (tree->columnTitles) MEM_DISPOSE_PTR(&tree->columnTitles);
  if (tree->shown) MEM_DISPOSE_PTR(&tree->shown);
  if (tree->pen) ZK_PEN_DISPOSE(tree->pen);
  // The tree leaves the list of live trees before its memory goes, so OfChild and BySerial cannot
  // hand out a freed record.
  Forget(tree);
  MEM_DISPOSE_PTR(&tree);
}

void DefaultAction(N_TreeView* tree) {
  // Send also returns 1 when there is no callback, so a tree without one shows the alert.
  if (Send(tree, 20, N_TV_GET_SELECTED(tree)) == 1) Alert(kNoActionText);
}

bool Option() { return (ZK_CORE_GET_MODKEYS() & kModOption) != 0; }

// Opens or closes the item (recursively with Option), rebuilding the rows.
void Toggle(N_TreeView* tree, N_TreeItem* item) {
  // The new state, not the present one: an open item gives 0. Property 6 carries it through the
  // subtree, property 1 sets the item alone.
  const u8 open = item->open ? 0 : 1;
  N_TV_SET_ITEM_PROPERTY(tree, item, Option() ? 6 : 1, &open, 1);
}

// The open/close button of the row under a click: true when it took the
// click. The click is measured in the list's content, so a scrolled list
// answers where its button is drawn.
bool ButtonClick(N_TreeView* tree, Point p) {
  N_RowView* rv = &tree->rowView;
  // The test for a zero row height also guards the division below.
  if (!DRW_PTINRECT(p, &rv->contentRect) || !rv->rowHeight) return false;
  // With rows 20 pixels high and `firstRow` 10, a click 45 pixels below the top gives 45 / 20 = 2,
  // so row 12.
  const u32 row = u32(p.v - rv->contentRect.top) / rv->rowHeight + rv->firstRow;
  N_TreeItem* item = ItemAt(tree, row);
  if (!item) return false;
  const i32 scroll = rv->hBar ? ZK_ELEMENT_GETVAL(tree->window, u16(rv->hBar)) : 0;
  const i32 x = p.h - rv->contentRect.left + scroll;
  // With the content's left edge at 4, a scroll of 30 and a click at 10, x is 10 - 4 + 30 = 36; an
  // `iconWidth` of 16 then leaves the click to the row view.
  if (x < 0 || x > tree->iconWidth) return false;
  // An item without children has nothing to open, yet the click is used up and does not select the
  // row.
  if (!item->firstChild) return true;
  // Held as an item, not a row, because opening or closing renumbers the rows.
  N_TreeItem* selected = N_TV_GET_SELECTED(tree);
  const u32 first = rv->firstRow;
  const u8 was = tree->changing;
  tree->changing = 1;
  Toggle(tree, item);
  // Restored before the selection is put back: a Select that is not quiet reaches the owner
  // through PaneHook, which stays silent while `changing` is set.
  tree->changing = was;
  // The selection stays on its item, or falls back to its nearest shown
  // ancestor, which the owner hears of.
  for (N_TreeItem* a = selected; a; a = a->parent)
    if (Shown(tree, a)) {
      Select(tree, a->row, a == selected);
      break;
    }
  // Puts the list back where it was if the rebuild or the selection scrolled it, but not past the
  // last full page. With 30 rows and 10 to a page the limit is 20, so an old start of 25 becomes
  // 20.
  if (rv->firstRow != first) {
    const u32 top = rv->rowCount > rv->rowsPerPage ? rv->rowCount - rv->rowsPerPage : 0;
    N_RV_SET_LIST_START(rv, first < top ? first : top);
  }
  return true;
}

void DeleteSelected(N_TreeView* tree) {
  N_TreeItem* item = N_TV_GET_SELECTED(tree);
  if (!item) return;
  // The owner decides: 4 and 5 delete with a different third argument, and other replies keep the
  // item. Without a callback Send gives 1, so nothing is deleted.
  switch (Send(tree, 8, item)) {
    case 4: N_TV_DELETE_ITEM(tree, item, 0, 1); break;
    case 5: N_TV_DELETE_ITEM(tree, item, 1, 1); break;
    default: break;
  }
}

u32 Hit(N_TreeView* tree, ZKWIND* w, i16 index, ZKELEMENT* e, void* data) {
  switch (index) {
    case kList: {
      Point p{};
      if (data) p = *static_cast<Point*>(data);
      else ZK_VIEW_GET_LOCAL_MOUSE_FROM_CLICK(w->view, &p);
      // The open/close button comes first; a click it takes never reaches the row view and so
      // starts no selection or drag there.
      if (ButtonClick(tree, p)) return 0;
      const i16 result = N_RV_HANDLE_EXTENDED(&tree->rowView, nullptr, Drag, nullptr);
      if (result == N_RV_CLICK_DOUBLE)
        if (N_TreeItem* item = N_TV_GET_SELECTED(tree))
          if (Send(tree, 22, item) == 1) DefaultAction(tree);
      return 0;
    }
    // Unlike the delete button, these three report to the owner even with nothing selected; the
    // item is then null.
    case kFirstButton: Send(tree, 7, N_TV_GET_SELECTED(tree)); return 0;
    case kThirdButton: Send(tree, 9, N_TV_GET_SELECTED(tree)); return 0;
    case kFourthButton: Send(tree, 10, N_TV_GET_SELECTED(tree)); return 0;
    case kDeleteButton: DeleteSelected(tree); return 0;
    default: return ZK_WIND_HANDLE_STD_EVENT(w, ZK_WMSG_HIT, 0, index, e, data);
  }
}

bool ListFocused(N_TreeView* tree) {
  u16 index = 0;
  // Both must match: the same element number in another window is not this list.
  return ZK_WIND_GETFOCUS(&index) == tree->window && index == kList;
}

// A row dropped onto a row: the rows index the array as it stands now,
// which may have changed since the drag ended.
void RowDropped(N_TreeView* tree, u32 from, u32 to) {
  if (from == to || (tree->flags & N_TV_FLAG_NO_DRAG)) return;
  N_TreeItem* dragged = ItemAt(tree, from);
  N_TreeItem* target = ItemAt(tree, to);
  if (!dragged || !target) return;
  // An item moved into its own subtree would become its own ancestor, so the move is refused
  // before message 11 is sent.
  if (Within(dragged, target)) {
    if (Send(tree, 12, nullptr) == 1) Alert(kRefusedText);
    return;
  }
  // Reply 1, which Send also gives without a callback, moves the item; 7 inserts it. Reply 2
  // leaves the tree's order alone and just selects the dragged row, sending the selection message
  // by hand because the row is written straight into the record.
  switch (Send(tree, 11, dragged, nullptr, nullptr, target)) {
    case 1: N_TV_MOVE_ITEM(tree, dragged, target); break;
    case 7: N_TV_INSERT_ITEM(tree, dragged, target); break;
    case 2:
      tree->rowView.selectedRow = from;
      N_RV_REDRAW(&tree->rowView);
      ToHook(tree, ZK_WMSG_ROW_SELECTION);
      break;
    default: break;
  }
}

// Menu slots: standard commands 1-8 at 0-7, custom item i at 8 + i.
void BuildMenu(N_TreeView* tree, ZK_MENU* menu) {
  // Cleared even when there is no menu, so numbers from an earlier menu cannot match in MenuHit.
  std::memset(tree->menuSlots, 0, sizeof tree->menuSlots);
  if (!menu) return;
  ZK_MENU_DEL_ITEMS(menu);
  if (tree->flags & N_TV_FLAG_NO_MENU) return;
  N_TreeItem* selected = N_TV_GET_SELECTED(tree);
  const bool any = selected != nullptr;
  u32 mask = 0;
  // On reply 6 the owner's mask replaces the default states, bit n standing for slot n: 0x41
  // enables slots 0 and 6 and disables the others.
  const bool masked = Send(tree, 15, selected, nullptr, nullptr, &mask) == 6;
  static const u8 kSeparator[2] = {1, '-'};
  auto add = [&](const u8* text, u16 slot, bool byDefault) {
    ZK_MENU_APPEND_ITEM(menu, text, 0, 0);
    // The slot keeps the item's place in the menu as counted right after the append; separators
    // are appended without a slot.
    const u16 item = ZK_MENU_COUNT_ITEMS(menu);
    tree->menuSlots[slot] = item;
    ZK_MENU_SET_ITEM_ENABLE(menu, item, masked ? ((mask >> slot) & 1) : byDefault);
  };
  auto separator = [&] { ZK_MENU_APPEND_ITEM(menu, kSeparator, 0, 0); };
  const u32 f = tree->flags;
  if (f & N_TV_FLAG_BUTTON_4) add(tree->contextTexts[0], 0, true);
  if (f & N_TV_FLAG_BUTTON_7) add(tree->contextTexts[1], 1, any);
  if (f & N_TV_FLAG_BUTTON_6) add(tree->contextTexts[2], 2, true);
  if (f & (N_TV_FLAG_BUTTON_4 | N_TV_FLAG_BUTTON_7 | N_TV_FLAG_BUTTON_6)) separator();
  if (tree->customCount) {
    // MenuHit searches slots 0 to 17, which leaves room for ten custom items.
    for (u16 i = 0; i < tree->customCount; ++i) add(tree->customItems[i], u16(8 + i), any);
    separator();
  }
  if (f & N_TV_FLAG_EDIT_COMMANDS) {
    add(tree->contextTexts[3], 3, any);
    add(tree->contextTexts[4], 4, any);
    add(tree->contextTexts[5], 5, true);
    separator();
  }
  if (f & N_TV_FLAG_DELETE) {
    add(tree->contextTexts[6], 6, any);
    separator();
  }
  add(tree->contextTexts[7], 7, any);
}

u32 Edit(N_TreeView* tree, u16 message) { return Send(tree, message, N_TV_GET_SELECTED(tree)); }

u32 MenuHit(N_TreeView* tree, ZKWIND* w, u16 chosen) {
  // Unused slots hold 0, so a choice of 0 would match the first of them.
  if (!chosen) return 0;
  u16 slot = 0;
  while (slot < 18 && tree->menuSlots[slot] != chosen) ++slot;
  switch (slot) {
    // Button commands go through Hit, so the menu and the button share one path. Slot 1 belongs to
    // the fourth button and slot 2 to the third.
    case 0: return Hit(tree, w, kFirstButton, nullptr, nullptr);
    case 1: return Hit(tree, w, kFourthButton, nullptr, nullptr);
    case 2: return Hit(tree, w, kThirdButton, nullptr, nullptr);
    case 6: return Hit(tree, w, kDeleteButton, nullptr, nullptr);
    // Chosen from the tree's own menu, they are meant for the tree whether
    // or not the list has the focus.
    case 3: Edit(tree, 16); return 1;
    case 4: Edit(tree, 17); return 1;
    case 5: Edit(tree, 18); return 1;
    case 7: DefaultAction(tree); return 0;
    case 18: return 0;
    default: {
      // Slot 10, for example, is custom item 2. The owner gets a pointer to this local, valid only
      // during the call.
      u16 custom = u16(slot - 8);
      return Send(tree, 23, N_TV_GET_SELECTED(tree), nullptr, nullptr, &custom);
    }
  }
}

}  // namespace

u32 PaneHook(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data, uintptr_t) {
  N_TreeView* tree = OfChild(w);
  if (!tree) return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
  switch (message) {
    case ZK_WMSG_CREATE:
      return Create(tree, w);
    case ZK_WMSG_DISPOSED:
      Dispose(tree, w);
      return 0;
    case ZK_WMSG_GROW: {
      if (!data) return 0;
      // The point holds the new bottom right corner, not a width and height; top and left come
      // from the pane.
      auto* fit = static_cast<Point*>(data);
      Rect bounds = Area(tree);
      bounds.bottom = fit->v;
      bounds.right = fit->h;
      Place(tree, bounds, false);
      return 1;
    }
    case ZK_WMSG_HIT:
      return Hit(tree, w, index, e, data);
    case ZK_WMSG_KEY: {
      const u16 key = u16(parameter);
      N_TreeItem* item = N_TV_GET_SELECTED(tree);
      // Key 28 closes an open item and key 29 opens a closed one. In other cases, or without focus
      // on the list, the key goes on to the standard handler.
      if (ListFocused(tree) && item && ((key == 28 && item->open) || (key == 29 && !item->open))) {
        Toggle(tree, item);
        return 1;
      }
      break;
    }
    case ZK_WMSG_ROW_SELECTION:
      // The delete button follows the selection even while `changing` mutes the message to the
      // owner.
      ZK_ELEMENT_SETSTATE(w, kDeleteButton, 1);
      if (!tree->changing) {
        u8 dragging = gDragging;
        Send(tree, 6, N_TV_GET_SELECTED(tree), nullptr, nullptr, &dragging);
      }
      return 0;
    case ZK_WMSG_ROW_SELECTION_CLEARED:
      ZK_ELEMENT_SETSTATE(w, kDeleteButton, 0);
      if (!tree->changing) Send(tree, 5, nullptr);
      return 0;
    case ZK_WMSG_ROWS_SWAPPED:
      // `data` carries the target row's number in the pointer itself and is not to be
      // dereferenced.
      RowDropped(tree, u16(parameter), u32(reinterpret_cast<uintptr_t>(data)));
      return 0;
    case 48:
      Send(tree, 27, N_TV_GET_SELECTED(tree));
      return 0;
    case ZK_WMSG_COPY:
    case ZK_WMSG_PASTE:
    case ZK_WMSG_CUT:
    case ZK_WMSG_CLEAR:
      // Without focus on the list the command may be meant for another element, so the standard
      // handler gets it.
      if (!ListFocused(tree)) break;
      Edit(tree, message == ZK_WMSG_COPY ? 17 : message == ZK_WMSG_PASTE ? 18 : message == ZK_WMSG_CUT ? 16 : 19);
      return 1;
    case ZK_WMSG_CONTEXT_OPENING:
      BuildMenu(tree, static_cast<ZK_MENU*>(data));
      return 0;
    case ZK_WMSG_CONTEXT_ITEM:
      return MenuHit(tree, w, u16(parameter));
    default:
      break;
  }
  return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
}

}  // namespace zktv
