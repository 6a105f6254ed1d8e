// Tree views: creation, icons, columns and texts, properties, the shown
// array and the selection.
#include "gui/tv/tv.h"

#include <cstring>
#include <vector>

#include "core/mem/mem.h"
#include "core/res/res.h"
#include "core/str/str.h"
#include "gui/pane/pane.h"
#include "gui/pen/pen.h"
#include "gui/stddlg/stddlg.h"
#include "gui/tv/tv_internal.h"

// Keeps a hierarchy of linked items and a flat array of the rows in view, and gives the row view
// only the array's length. An edit changes the links first; N_TV_BUILD_ARRAY then refills the
// array and the row index in each shown item, and SetRows or N_TV_DRAW passes on the new count.
// Selecting comes last because it works by row number, which is right only once array and count
// agree. Requests and notices reach the owner through Send, selection changes reach the pane hook
// through ToHook. A registry of live trees lets child windows and deferred work find their tree
// again.
ZK_CICON* gN_TV_MAC_BUTTON_OPEN = nullptr;
ZK_CICON* gN_TV_MAC_BUTTON_CLOSED = nullptr;
u32 gN_TV_BUILD_FAILURES = 0;

namespace zktv {

namespace {

// Plain pointers that own nothing. A tree is entered in N_TV_NEW and must leave through Forget
// before its memory goes, because OfChild and BySerial read every entry.
std::vector<N_TreeView*> gTrees;
// Deferred work keeps the serial instead of the pointer: a later tree may get the same address,
// but it gets a new number.
u32 gNextSerial = 1;

}  // namespace

// Without a callback the answer 1 still has its effect in the callers: Refused shows its alert,
// for example. A null item passes a null user pointer.
u32 Send(N_TreeView* tree, u16 message, N_TreeItem* item, void* a, void* b, void* c) {
  if (!tree || !tree->callback) return 1;
  return tree->callback(tree, message, item, item ? item->userPointer : nullptr, a, b, c, tree->refcon);
}

void Alert(u16 text) { ZK_STDDLG_ALERT(nullptr, kTexts, text, 0); }

void Register(N_TreeView* tree) { gTrees.push_back(tree); }

void Forget(N_TreeView* tree) {
  for (size_t i = 0; i < gTrees.size(); ++i)
    if (gTrees[i] == tree) {
      gTrees.erase(gTrees.begin() + long(i));
      return;
    }
}

// While a tree is being made its window is still null, so the pane alone identifies it; afterwards
// the window must match as well.
N_TreeView* OfChild(ZKWIND* w) {
  if (!w || !w->owningPane) return nullptr;
  for (N_TreeView* t : gTrees)
    if (t->pane == w->owningPane && (!t->window || t->window == w)) return t;
  return nullptr;
}

N_TreeView* BySerial(u32 serial) {
  for (N_TreeView* t : gTrees)
    if (t->serial == serial) return t;
  return nullptr;
}

// An item hidden in a closed parent keeps the row it had last, so the row alone proves nothing. If
// such an item still says row 3 and slot 3 now holds another item, the comparison gives false. The
// item must still be allocated, since its row is read.
bool Shown(const N_TreeView* tree, const N_TreeItem* item) {
  return item && item->row < tree->shownCount && tree->shown[item->row].item == item;
}

N_TreeItem* ItemAt(const N_TreeView* tree, u32 row) { return row < tree->shownCount ? tree->shown[row].item : nullptr; }

// Climbs from the target through its parents, so an item counts as within itself and a null target
// gives false.
bool Within(const N_TreeItem* item, const N_TreeItem* target) {
  for (const N_TreeItem* t = target; t; t = t->parent)
    if (t == item) return true;
  return false;
}

u32 ToHook(N_TreeView* tree, i16 message, i16 parameter, void* data) {
  if (!ZK_WIND_EXISTS(tree->window)) return 0;
  return _ZK_WIND_CALL(tree->window, message, parameter, ZK_ELEMENT_FIND_BY_INDEX(tree->window->elements, kList),
                       data);
}

// While quiet, the changing flag keeps selection changes caused by the new count from being
// reported. The old flag value is put back rather than 0, so a caller that had already set it
// stays covered. Nothing is drawn here; the caller redraws.
void SetRows(N_TreeView* tree, bool quiet) {
  const u8 was = tree->changing;
  if (quiet) tree->changing = 1;
  N_RV_SETMAX_NO_DRAW(&tree->rowView, tree->shownCount);
  tree->changing = was;
}

// The flag is set even when not quiet: the row view's own notice is held back and the hook gets
// one explicit message instead. The row must come from the current array.
void Select(N_TreeView* tree, u32 row, bool quiet) {
  const u8 was = tree->changing;
  tree->changing = 1;
  N_RV_SELECT_ITEM(&tree->rowView, row);
  tree->changing = was;
  if (!quiet) ToHook(tree, ZK_WMSG_ROW_SELECTION);
}

// Whether something was selected has to be read before the row view forgets it; with no selection
// the hook gets no message.
void Clear(N_TreeView* tree, bool quiet, u8 redraw) {
  const u8 was = tree->changing;
  tree->changing = 1;
  const bool had = N_TV_GET_SELECTED(tree) != nullptr;
  N_RV_SELECT_NONE(&tree->rowView, redraw);
  tree->changing = was;
  if (had && !quiet) ToHook(tree, ZK_WMSG_ROW_SELECTION_CLEARED);
}

// Used when a rebuild fails after the links have changed. The old array may then point to freed
// items, so the list goes empty rather than draw from it.
void ShowNothing(N_TreeView* tree) {
  if (tree->shown) MEM_DISPOSE_PTR(&tree->shown);
  tree->shownCount = 0;
  SetRows(tree, false);
  tree->rowView.selectedRow = 0xFFFFFFFFu;
  N_RV_REDRAW(&tree->rowView);
}

}  // namespace zktv

using namespace zktv;

namespace {

// Frees what N_TV_NEW made before the pane child took the tree over.
void FreeTree(N_TreeView* tree) {
  Forget(tree);
  for (u16 i = 0; i < tree->iconCount; ++i) DISPOSECICON(tree->icons[i].icon);
  if (tree->icons) MEM_DISPOSE_PTR(&tree->icons);
  if (tree->pen) ZK_PEN_DISPOSE(tree->pen);
  MEM_DISPOSE_PTR(&tree);
}

// A closed item counts as one whatever it holds. An open item with 3 leaves followed by a closed
// one with 5 gives 4 + 1 = 5. Fill must visit exactly the same items, because the array is
// allocated from this number.
u32 Count(const N_TreeItem* first) {
  u32 n = 0;
  for (const N_TreeItem* i = first; i; i = i->next) n += 1 + (i->open ? Count(i->firstChild) : 0);
  return n;
}

// The counter is both the next free slot and the running total: a parent takes its slot before its
// children, which gives display order.
void Fill(N_TreeView* tree, N_TreeItem* first, u16 level, u32* at) {
  for (N_TreeItem* i = first; i; i = i->next) {
    i->row = u16(*at);
    tree->shown[(*at)++] = N_TV_SHOWN{i, level};
    if (i->open) Fill(tree, i->firstChild, u16(level + 1), at);
  }
}

// Relies on the parent field still naming the list the item is in. The moves therefore unlink
// first and change the parent afterwards.
N_TreeItem** HeadOf(N_TreeView* tree, N_TreeItem* item) {
  return item->parent ? &item->parent->firstChild : &tree->firstItem;
}

// The caller sets the item's own level first. If that became 2, its children get 3 and their
// children 4.
void Renumber(N_TreeItem* item) {
  for (N_TreeItem* c = item->firstChild; c; c = c->next) {
    c->level = u16(item->level + 1);
    Renumber(c);
  }
}

// The children of an item go first, depth first: each child's own
// children, then message 21 and the child is freed.
void DeleteChildren(N_TreeView* tree, N_TreeItem* item) {
  // Unlinking advances firstChild, which is what ends the loop. When message 21 goes out the child
  // is already off the list and has no children, but its parent is still allocated.
  while (N_TreeItem* c = item->firstChild) {
    DeleteChildren(tree, c);
    MEM_LLD_UNLINK(c, &item->firstChild);
    Send(tree, 21, c);
    MEM_DISPOSE_PTR(&c);
  }
}

// Leaves keep their flag and send no message. The owner gets the flag's address and may change it,
// yet the level below still receives the value first asked for.
void OpenAll(N_TreeView* tree, N_TreeItem* item, u8 open) {
  for (N_TreeItem* c = item->firstChild; c; c = c->next) {
    if (!c->firstChild) continue;
    c->open = open;
    Send(tree, 25, c, nullptr, nullptr, &c->open);
    OpenAll(tree, c, open);
  }
}

// Both moves: refused onto the item or into its own subtree.
bool Refused(N_TreeView* tree, N_TreeItem* item, N_TreeItem* target) {
  if (!Within(item, target)) return false;
  if (Send(tree, 12, nullptr) == 1) Alert(kRefusedText);
  return true;
}

}  // namespace

N_TreeView* N_TV_NEW(ZKWIND* w, u16 index, const u8* title, u16 iconWidth, u16 iconHeight, N_TV_CALLBACK callback,
                     u32 flags, uintptr_t refcon) {
  if (!w || !ZK_ELEMENT_FIND_BY_INDEX(w->elements, index)) return nullptr;
  auto* tree = static_cast<N_TreeView*>(MEM_NEW_PTR(sizeof(N_TreeView), MEM_FLAGS_DEFAULT));
  if (!tree) return nullptr;
  static const u8 kNone[1] = {0};
  STR_COPY_MAX(tree->title, title ? title : kNone, 63);
  tree->callback = callback;
  tree->flags = flags;
  tree->refcon = refcon;
  tree->iconWidth = iconWidth ? iconWidth : 16;
  tree->iconHeight = iconHeight ? iconHeight : 16;
  tree->columnCount = 1;
  tree->serial = gNextSerial++;
  for (u16 i = 0; i < 8; ++i) STR_COPY_MAX(tree->contextTexts[i], GETRESSTR(i16(kTexts), i16(i + 1)), 32);
  // Registered before the pane exists, so that OfChild can find the tree while the child window is
  // being made. The early exits below go through FreeTree, which takes it out again.
  Register(tree);

  tree->pen = ZK_PEN_CREATE();
  if (!tree->pen) {
    FreeTree(tree);
    return nullptr;
  }
  ZK_PEN_ATTR look{};
  look.mask = ZK_PEN_ATTR_COLOR | ZK_PEN_ATTR_SIZE | ZK_PEN_ATTR_MODE | ZK_PEN_ATTR_PATTERN;
  look.attr.color = ap.colors[7];
  look.attr.size = 1;
  look.attr.mode = ZK_PEN_MODE_BIC;
  look.attr.patKind = ZK_PEN_PAT_GRAY;
  look.attr.alpha = 1.0f;
  ZK_PEN_CHANGE(tree->pen, &look);

  // These must be the first icons added, because Icon uses index 1 for a selected row and 0 for
  // the others. The size passed by the caller is overridden; icons the owner adds later start at
  // index 2.
  if (flags & N_TV_FLAG_FOLDERS) {
    tree->iconWidth = tree->iconHeight = 16;
    u16 at = 0;
    if (!N_TV_ADD_ICON(tree, 2042, 16, 16, &at) || !N_TV_ADD_ICON(tree, 2042, 16, 16, &at)) {
      FreeTree(tree);
      return nullptr;
    }
  }
  // Shared by the trees, so FreeTree leaves them alone. A failed load doesn't stop creation:
  // Button draws nothing for a null icon, and the next new tree tries again.
  if (!gN_TV_MAC_BUTTON_OPEN) gN_TV_MAC_BUTTON_OPEN = GETCICON(2043);
  if (!gN_TV_MAC_BUTTON_CLOSED) gN_TV_MAC_BUTTON_CLOSED = GETCICON(2044);

  tree->pane = ZK_PANE_NEW(w, index, nullptr, (flags & N_TV_FLAG_NO_FRAME) ? 14 : 6);
  if (!tree->pane) {
    FreeTree(tree);
    return nullptr;
  }
  if (!ZK_PANE_ADD(tree->pane, tree->title, kPaneId, kDialog, 0, PaneHook, 0) ||
      !ZK_PANE_SELECT(tree->pane, kPaneId, 0) || !tree->window) {
    // A child that was made took the tree with it when it went.
    const bool made = tree->window != nullptr;
    // The pane pointer and the made flag are read out first, since the kill may free the tree.
    // Without a child window nothing else would free it, so FreeTree does; clearing the pane
    // beforehand keeps OfChild from matching the tree during the kill.
    ZK_PANE* p = tree->pane;
    if (!made) tree->pane = nullptr;
    ZK_PANE_KILL(p);
    if (!made) FreeTree(tree);
    return nullptr;
  }
  return tree;
}

// The closing flag makes N_TV_DELETE_ITEM skip the selection, the rebuild and the row view while
// the tree is taken down. The pointer must not be used after this call.
void N_TV_KILL(N_TreeView* tree) {
  if (!tree) return;
  tree->closing = 1;
  ZK_PANE_KILL(tree->pane);
}

u8 N_TV_ADD_ICON(N_TreeView* tree, i16 iconId, u16 width, u16 height, u16* index) {
  if (!tree || !iconId) return 0;
  ZK_CICON* icon = GETCICON(iconId);
  if (!icon) return 0;
  // The icon belongs to the tree only once it is stored in the array, so a failed growth has to
  // dispose of it here. The count changes last.
  if (!MEM_SET_SIZE_PTR(&tree->icons, u32(sizeof(N_TV_ICON)) * (tree->iconCount + 1u))) {
    DISPOSECICON(icon);
    return 0;
  }
  tree->icons[tree->iconCount] = N_TV_ICON{icon, width, height};
  if (index) *index = tree->iconCount;
  ++tree->iconCount;
  return 1;
}

// Column 0 is the tree's own and has its title elsewhere, so the title array has one slot less
// than the limit and is allocated whole on first use. The first added column puts its title in
// slot 0 and its width in row view column 1, and the count becomes 2.
u8 N_TV_ADD_COLUMN(N_TreeView* tree, const u8* title, u16 width, u8 redraw) {
  if (!tree || tree->columnCount >= N_TV_MAX_COLUMNS) return 0;
  if (!tree->columnTitles) {
    tree->columnTitles = static_cast<u8(*)[64]>(MEM_NEW_PTR(64 * (N_TV_MAX_COLUMNS - 1), MEM_FLAGS_DEFAULT));
    if (!tree->columnTitles) return 0;
  }
  static const u8 kNone[1] = {0};
  STR_COPY_MAX(tree->columnTitles[tree->columnCount - 1], title ? title : kNone, 63);
  N_RowView* rv = &tree->rowView;
  rv->columns[tree->columnCount].width = width;
  ++tree->columnCount;
  rv->columnCount = tree->columnCount;
  if (redraw) N_RV_REDRAW(rv);
  return 1;
}

u8 N_TV_ADD_CUSTOM_CTXM_ITEM(N_TreeView* tree, const u8* text) {
  if (!tree || !text || tree->customCount >= N_TV_MAX_CUSTOM) return 0;
  if (!tree->customItems) {
    tree->customItems = static_cast<u8(*)[33]>(MEM_NEW_PTR(33 * N_TV_MAX_CUSTOM, MEM_FLAGS_DEFAULT));
    if (!tree->customItems) return 0;
  }
  STR_COPY_MAX(tree->customItems[tree->customCount++], text, 32);
  return 1;
}

// The caller's buffer must fit the code: 2 bytes for 10, 4 for 12, 1 for 21, and room for the full
// 64-byte title for 22, which is copied without a limit.
u8 N_TV_GET_PROPERTY(N_TreeView* tree, u16 code, void* out) {
  if (!tree || !out) return 0;
  switch (code) {
    case 10:
      std::memcpy(out, &tree->columnCount, 2);
      return 1;
    case 12: {
      Rect r{};
      ZK_PANE_GET_POS(tree->pane, &r);
      // Height comes before width: a pane from top 10, left 20 to bottom 110, right 220 gives 100,
      // 200.
      const u16 size[2] = {u16(r.bottom - r.top), u16(r.right - r.left)};
      std::memcpy(out, size, sizeof size);
      return 1;
    }
    case 21: {
      // The window alone isn't enough: with the focus on another element of the child window the
      // answer is 0.
      u16 index = 0;
      *static_cast<u8*>(out) = tree->window && ZK_WIND_GETFOCUS(&index) == tree->window && index == kList ? 1 : 0;
      return 1;
    }
    case 22:
      STR_COPY(static_cast<u8*>(out), tree->title);
      return 1;
    default:
      return 0;
  }
}

u8 N_TV_SET_PROPERTY(N_TreeView* tree, u16 code, const void* data, u8 redraw) {
  if (!tree || !data) return 0;
  constexpr i16 kKeep = -1;  // 65535: the pane keeps that value
  switch (code) {
    case 11: {
      // The caller gives vertical first, the pane call takes horizontal first, hence the swapped
      // indexes.
      i16 at[2];
      std::memcpy(at, data, sizeof at);
      return ZK_PANE_SET_POS(tree->pane, at[1], at[0], 65535, kKeep);
    }
    case 12: {
      u16 size[2];
      std::memcpy(size, data, sizeof size);
      // The pane's child lays the list out as the area changes (message 12);
      // the pane then ends just below the list.
      ZK_PANE_SET_POS(tree->pane, kKeep, kKeep, size[1], i16(size[0]));
      // A copy, because the second resize changes elementRect again; the copy supplies both the
      // new pane height and the place to restore. A list from 5 to 205 gives a pane 222 high.
      Rect list = tree->rowView.elementRect;
      ZK_PANE_SET_POS(tree->pane, kKeep, kKeep, 65535, i16(list.bottom - list.top + 22));
      // The shorter pane lays the list out again, with less room below it
      // than the first layout left: the list keeps the place it got first.
      if (tree->window) ZK_ELEMENT_SETPOS_EXTENDED(tree->window, kList, &list, 0);
      return 1;
    }
    case 13: case 14: case 15: case 16: case 17: case 18: case 19: case 20:
      STR_COPY_MAX(tree->contextTexts[code - 13], static_cast<const u8*>(data), 32);
      if (redraw) N_RV_REDRAW(&tree->rowView);
      return 1;
    case 22:
      STR_COPY_MAX(tree->title, static_cast<const u8*>(data), 63);
      if (redraw) N_RV_REDRAWHEADERANDFOOTER(&tree->rowView);
      return 1;
    default:
      return 0;
  }
}

// With redraw 0 the item is linked but not shown until the array is rebuilt and drawn, so many
// items can be added at the cost of one rebuild. The item is returned even if the rebuild fails.
N_TreeItem* N_TV_ADD_ITEM(N_TreeView* tree, N_TreeItem* parent, void* userPointer, u8 redraw, u32 userValue) {
  if (!tree || (parent && parent->level >= N_TV_MAX_LEVEL)) return nullptr;
  auto* item = static_cast<N_TreeItem*>(MEM_NEW_PTR(sizeof(N_TreeItem), MEM_FLAGS_DEFAULT));
  if (!item) return nullptr;
  item->parent = parent;
  item->level = parent ? u16(parent->level + 1) : 0;
  item->userPointer = userPointer;
  item->userValue = userValue;
  MEM_LLD_LINK_END(item, parent ? &parent->firstChild : &tree->firstItem);
  if (redraw && N_TV_BUILD_ARRAY(tree)) N_TV_DRAW(tree);
  return item;
}

// Parent, level and children stay as they were, and the shown array still points to the item until
// the next rebuild.
u8 N_TV_UNLINK_ITEM(N_TreeView* tree, N_TreeItem* item) {
  if (!tree || !item) return 0;
  MEM_LLD_UNLINK(item, HeadOf(tree, item));
  return 1;
}

// With siblings A, B, C and a start at C, the walk goes to B and then A, and stops there because
// A's previous is C, whose next is null.
N_TreeItem* N_TV_GET_ITEM_LIST_HEADER(N_TreeItem* item) {
  if (!item || !item->previous) return nullptr;
  N_TreeItem* n = item;
  while (n->previous->next) n = n->previous;  // the first one's previous is the last
  return n;
}

u8 N_TV_MOVE_ITEM(N_TreeView* tree, N_TreeItem* item, N_TreeItem* parent) {
  if (!tree || !item) return 0;
  if (parent && Refused(tree, item, parent)) return 0;
  N_TV_UNLINK_ITEM(tree, item);
  item->parent = parent;
  item->level = parent ? u16(parent->level + 1) : 0;
  MEM_LLD_LINK_END(item, parent ? &parent->firstChild : &tree->firstItem);
  Renumber(item);
  // The move itself is done by now, so a failed rebuild costs only the display and the answer is
  // still 1.
  if (!N_TV_BUILD_ARRAY(tree)) {
    ShowNothing(tree);
    return 1;
  }
  // Quiet, so that the hook hears only of the final selection made below. An item moved into a
  // closed parent isn't shown, and the parent is selected in its place.
  SetRows(tree, true);
  if (Shown(tree, item)) Select(tree, item->row, false);
  else if (Shown(tree, parent)) Select(tree, parent->row, false);
  else Clear(tree, false, 0);
  N_RV_REDRAW(&tree->rowView);
  return 1;
}

u8 N_TV_INSERT_ITEM(N_TreeView* tree, N_TreeItem* item, N_TreeItem* before) {
  if (!tree || !item || !before) return 0;
  if (Refused(tree, item, before)) return 0;
  N_TV_UNLINK_ITEM(tree, item);
  item->parent = before->parent;
  item->level = before->level;
  // The list head is looked up after the unlinking, through the sibling that stayed in place, so
  // it also holds when the item was first in that same list.
  MEM_LLD_LINK_INSERT(item, HeadOf(tree, before), before);
  Renumber(item);
  if (!N_TV_BUILD_ARRAY(tree)) {
    ShowNothing(tree);
    return 1;
  }
  SetRows(tree, true);
  if (Shown(tree, item)) Select(tree, item->row, false);
  else Clear(tree, false, 0);
  N_RV_REDRAW(&tree->rowView);
  return 1;
}

u8 N_TV_DELETE_ITEM(N_TreeView* tree, N_TreeItem* item, u8 withChildren, u8 redraw) {
  if (!tree || !item || (item->firstChild && withChildren != 1)) return 0;
  // The selection is remembered before anything goes, and forgotten when it
  // goes with the item.
  N_TreeItem* selected = tree->closing ? nullptr : N_TV_GET_SELECTED(tree);
  // Must run before DeleteChildren, as it climbs parent links through items that are about to be
  // freed.
  if (Within(item, selected)) selected = nullptr;
  DeleteChildren(tree, item);
  N_TV_UNLINK_ITEM(tree, item);
  Send(tree, 21, item);
  MEM_DISPOSE_PTR(&item);
  if (tree->closing) return 1;
  if (!N_TV_BUILD_ARRAY(tree)) {
    ShowNothing(tree);
    return 1;
  }
  SetRows(tree, false);
  // The rebuild has renewed the row: a selection at row 5 moves to 4 when a leaf at row 2 is
  // deleted.
  if (Shown(tree, selected)) Select(tree, selected->row, false);
  else Clear(tree, false, redraw);
  if (redraw) N_RV_REDRAW(&tree->rowView);
  return 1;
}

// Each pass unlinks the first top-level item with its subtree, so the loop ends. Unless the tree
// is closing, each pass also rebuilds the array, even with redraw 0.
u8 N_TV_DELETE_ALL(N_TreeView* tree, u8 redraw) {
  if (!tree) return 0;
  while (tree->firstItem)
    if (!N_TV_DELETE_ITEM(tree, tree->firstItem, 1, 0)) return 0;
  if (redraw) {
    if (N_TV_BUILD_ARRAY(tree)) SetRows(tree, false);
    Clear(tree, false, 0);
    N_RV_REDRAW(&tree->rowView);
  }
  return 1;
}

u8 N_TV_GET_ITEM_PROPERTY(N_TreeView* tree, N_TreeItem* item, u16 code, void* out) {
  if (!tree || !out || (!item && code != 4)) return 0;
  // Copies the pointer itself, not what it points to, so the buffer must hold a pointer.
  auto put = [&](const void* p) { std::memcpy(out, &p, sizeof p); };
  switch (code) {
    case 1: *static_cast<u8*>(out) = item->open; return 1;
    case 2: put(item->userPointer); return 1;
    case 3: put(item->parent); return 1;
    case 4: put(item ? item->firstChild : tree->firstItem); return 1;
    case 5: std::memcpy(out, &item->level, 2); return 1;
    case 7: std::memcpy(out, &item->userValue, 4); return 1;
    case 8: put(item->next); return 1;
    // For the first sibling this gives the last one, so a backward walk can't wait for null.
    case 9: put(item->previous); return 1;
    default: return 0;
  }
}

u8 N_TV_SET_ITEM_PROPERTY(N_TreeView* tree, N_TreeItem* item, u16 code, const void* data, u8 rebuild) {
  if (!tree || !item || !data) return 0;
  switch (code) {
    case 2:
      std::memcpy(&item->userPointer, data, sizeof item->userPointer);
      return 1;
    case 7:
      std::memcpy(&item->userValue, data, 4);
      return 1;
    case 1:
    case 6: {
      // Any nonzero byte counts as open. The owner may change the item's flag through message 24,
      // but OpenAll still passes on this value.
      const u8 open = *static_cast<const u8*>(data) ? 1 : 0;
      item->open = open;
      Send(tree, 24, item, nullptr, nullptr, &item->open);
      if (code == 6) OpenAll(tree, item, open);
      if (!rebuild) return 1;
      // The flags stay changed when this fails; only the shown rows lag behind.
      if (!N_TV_BUILD_ARRAY(tree)) return 0;
      if (tree->flags & N_TV_FLAG_PLAIN_OPEN) {
        N_TV_DRAW(tree);
      } else {
        SetRows(tree, false);
        if (code == 1 || tree->columnCount > 1) N_TV_AUTO_SIZE_COLUMNS(tree);
        // Sizing draws only when a width changed; the new rows must show.
        N_RV_REDRAW(&tree->rowView);
      }
      return 1;
    }
    default:
      return 0;
  }
}

// Looks the row view's row number up in the current array. Between a rebuild and the next
// selection that number may name a different item, so N_TV_DELETE_ITEM asks before it changes
// anything.
N_TreeItem* N_TV_GET_SELECTED(N_TreeView* tree) {
  if (!tree) return nullptr;
  u32 row = 0;
  if (!N_RV_GET_FIRST_SELECTED_X(&tree->rowView, &row)) return nullptr;
  return ItemAt(tree, row);
}

// Unlike Select, this leaves the changing flag alone. A null or hidden item clears the selection
// and still answers 1; closed parents are not opened.
u8 N_TV_SET_SELECTED(N_TreeView* tree, N_TreeItem* item) {
  if (!tree) return 0;
  if (Shown(tree, item)) N_RV_SELECT_ITEM(&tree->rowView, item->row);
  else N_RV_SELECT_NONE(&tree->rowView, 1);
  return 1;
}

u8 N_TV_BUILD_ARRAY(N_TreeView* tree) {
  if (!tree) return 0;
  const u32 count = Count(tree->firstItem);
  N_TV_SHOWN* fresh = nullptr;
  if (gN_TV_BUILD_FAILURES) {
    --gN_TV_BUILD_FAILURES;
    return 0;
  }
  if (count) {
    // The new array is allocated before the old one is freed, so that a failure leaves the old one
    // usable. An empty tree needs no memory and succeeds with a null array.
    fresh = static_cast<N_TV_SHOWN*>(MEM_NEW_PTR(u32(sizeof(N_TV_SHOWN)) * count, MEM_FLAGS_DEFAULT));
    if (!fresh) return 0;
  }
  if (tree->shown) MEM_DISPOSE_PTR(&tree->shown);
  tree->shown = fresh;
  // Fill uses this field as its running index, so it must start at 0; it ends equal to the count
  // allocated for.
  tree->shownCount = 0;
  Fill(tree, tree->firstItem, 0, &tree->shownCount);
  return 1;
}

// Passes on the current count without rebuilding, so N_TV_BUILD_ARRAY has to come first after a
// change to the items.
void N_TV_DRAW(N_TreeView* tree) {
  if (tree) N_RV_SETMAX(&tree->rowView, tree->shownCount);
}

void N_TV_REDRAW_ITEM(N_TreeView* tree, N_TreeItem* item, u16 column) {
  if (!tree || !Shown(tree, item)) return;
  if (column) N_RV_REDRAW_ONE_FIELD(&tree->rowView, item->row, u16(column - 1));
  else N_RV_REDRAW_ONE(&tree->rowView, item->row);
}

void N_TV_AUTO_SIZE_COLUMNS(N_TreeView* tree) {
  if (tree) N_RV_AUTO_SIZE_COLUMNS(&tree->rowView, 0);
}
