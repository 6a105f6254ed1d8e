// Context menus: the table of registrations and the handling of a
// contextual click.
#include "gui/ctxm/ctxm.h"

#include <vector>

#include "core/core/core.h"
#include "gui/menu/menu.h"
#include "gui/mouse/mouse.h"
#include "gui/rv/rv.h"
#include "gui/view/view.h"
#include "gui/wind/wind.h"

namespace {

// Decides which menu a contextual click opens and who receives the chosen item. ZK_CTXM_INSTALL
// hands ZK_CTXM_HANDLE to the window module; after the modifier test, ZK_CTXM_DO looks for an
// entry in gTable and goes on to Registered, or to EditMenu when there is none. The table owns its
// menus, and class entries may share one, so a menu is killed only with its last user. Hooks,
// element calls and open menus can close windows, which is why the window is checked again after
// them.
constexpr u16 kContextCursor = 2012;
constexpr u32 kContextClick = 16;
constexpr u32 kTextWindow = FOURCC("TWND");

std::vector<ZK_CTXM_ENTRY> gTable;

// The entry at except is skipped because Remove asks while that entry is still in the table, where
// it would otherwise count as its own user.
bool Uses(const ZK_MENU* m, size_t except) {
  for (size_t i = 0; i < gTable.size(); ++i)
    if (i != except && gTable[i].menu == m) return true;
  return false;
}

u8 Add(const ZK_CTXM_ENTRY& e) {
  try {
    gTable.push_back(e);
  } catch (...) {
    // The failure is turned into 0 so that the registering function can dispose of a menu it has
    // just obtained.
    return 0;
  }
  return 1;
}

void Remove(size_t i) {
  ZK_MENU* m = gTable[i].menu;
  if (m && !Uses(m, i)) ZK_MENU_KILL(m);
  gTable.erase(gTable.begin() + long(i));
}

// The exact index beats the whole-window index 0, and at the same index a class entry beats a
// window entry. With a class entry at 0 and a window entry at 5, a click on element 5 gets the
// window entry. The result points into gTable and goes stale when the table changes.
const ZK_CTXM_ENTRY* Lookup(ZKWIND* w, u16 index) {
  const u32 cls = w->classId;
  auto find = [&](bool byClass, u16 at) -> const ZK_CTXM_ENTRY* {
    for (const ZK_CTXM_ENTRY& e : gTable) {
      if (e.index != at) continue;
      // A window with class 0 matches no class entry.
      if (byClass ? (!e.window && cls && e.classId == cls) : e.window == w) return &e;
    }
    return nullptr;
  };
  if (const ZK_CTXM_ENTRY* e = find(true, index)) return e;
  if (const ZK_CTXM_ENTRY* e = find(false, index)) return e;
  if (const ZK_CTXM_ENTRY* e = find(true, 0)) return e;
  return find(false, 0);
}

u32 ClickPoint() { return ZK_ELEMENT_PACK_POINT(ap.currentEvent.where); }

// A row view takes the click first, so the row under the mouse is
// selected; 1 when its click started a drag (no menu then).
bool RowViewDragged(ZKWIND* w, ZKELEMENT* e) {
  if (!e || e->type != ZK_ELEM_ROW_VIEW) return false;
  // Cleared first so that a drag left over from an earlier click is not taken for one started by
  // this hit.
  gCONTEXTDRAG = 0;
  Point local{};
  ZK_VIEW_GET_LOCAL_MOUSE_FROM_CLICK(w->view, &local);
  _ZK_WIND_CALL(w, ZK_WMSG_HIT, 0, e, &local);
  return gCONTEXTDRAG != 0;
}

u8 Registered(ZKWIND* w, u16 index, ZKELEMENT* e, const ZK_CTXM_ENTRY& entry, u16 cursor) {
  ZK_MENU* menu = entry.menu;
  const u16 menuId = entry.menuId;
  CU_SET(kContextCursor);
  // The element is asked first; a nonzero answer sends the chosen item to it and bypasses the
  // window hook.
  if (e && _ZK_ELEMENT_CALL(e, ZK_ELEM_MSG_CONTEXT_CLICK, menuId, reinterpret_cast<uintptr_t>(menu))) {
    // The element runs the menu itself.
    u16 focusIndex = 0;
    ZKWIND* focus = ZK_WIND_GETFOCUS(&focusIndex);
    ZK_WIND_SETFOCUS(w, index);
    i16 chosenMenu = 0;
    const u16 item = ZK_MENU_POPUP(menu, ClickPoint(), 0, &chosenMenu);
    // The element is looked up again and compared by address, since it may have been removed or
    // replaced while the menu was open.
    if (item && ZK_WIND_EXISTS(w) && ZK_ELEMENT_FIND_BY_INDEX(w->elements, index) == e)
      _ZK_ELEMENT_CALL(e, ZK_ELEM_MSG_CONTEXT_ITEM, item, reinterpret_cast<uintptr_t>(&chosenMenu));
    if (ZK_WIND_EXISTS(focus)) ZK_WIND_SETFOCUS(focus, focusIndex);
    CU_SET(cursor);
    return 1;
  }
  if (RowViewDragged(w, e)) {
    CU_SET(cursor);
    return 1;
  }
  // The hit sent to the row view may have closed the window; the click still counts as handled.
  if (!ZK_WIND_EXISTS(w)) return 1;
  // A nonzero answer from the hook keeps the menu closed. A window without a hook refuses nothing.
  const u32 refused = w->hook ? w->hook(w, ZK_WMSG_CONTEXT_OPENING, i16(menuId), i16(index), e, menu, w->userData) : 0;
  if (!refused && ZK_WIND_EXISTS(w)) {
    i16 chosenMenu = 0;
    const u16 item = ZK_MENU_POPUP(menu, ClickPoint(), 0, &chosenMenu);
    // The menu id travels as a number inside the pointer argument, not as an address as in the
    // element's message. The u16 cast stops a negative id from being sign-extended.
    if (item && ZK_WIND_EXISTS(w) && w->hook)
      w->hook(w, ZK_WMSG_CONTEXT_ITEM, i16(item), i16(index), e, reinterpret_cast<void*>(uintptr_t(u16(chosenMenu))),
              w->userData);
  }
  CU_SET(cursor);
  return 1;
}

// The standard edit menu for text fields, row views and the placeholders
// of text windows.
u8 EditMenu(ZKWIND* w, u16 index, ZKELEMENT* e, u16 cursor) {
  u16 focusIndex = 0;
  ZKWIND* focus = ZK_WIND_GETFOCUS(&focusIndex);
  // The class tested is that of the focused window, not of w.
  const bool textWindowPlaceholder =
      e && e->type == ZK_ELEM_PLACEHOLDER && focus && focus->classId == kTextWindow;
  if (!e || !(e->type == ZK_ELEM_TEXT_FIELD || e->type == ZK_ELEM_ROW_VIEW || textWindowPlaceholder)) return 0;
  ZK_MENU* menu = ZK_MENU_GET(ZK_MENU_ID_EDIT_CONTEXT);
  if (!menu) return 0;
  if (RowViewDragged(w, e)) {
    // The menu was fetched for this click alone, so each way out from here on must kill it.
    ZK_MENU_KILL(menu);
    return 1;
  }
  if (ZK_WIND_EXISTS(w)) {
    CU_SET(kContextCursor);
    ZK_WIND_SETFOCUS(w, index);
    // Indexed by the chosen item: item 3 sends command 55, while items 2 and 7, and 0 for no
    // choice, send nothing.
    static const u16 kCommands[9] = {0, 58, 0, 55, 53, 54, 57, 0, 56};
    const u16 item = ZK_MENU_POPUP(menu, ClickPoint(), 0, nullptr);
    if (item < 9 && kCommands[item]) ZK_WIND_HANDLE_EDIT_MENU(kCommands[item]);
    // For a text window's placeholder the focus stays on w instead of going back.
    if (!textWindowPlaceholder && ZK_WIND_EXISTS(focus)) ZK_WIND_SETFOCUS(focus, focusIndex);
  }
  CU_SET(cursor);
  ZK_MENU_KILL(menu);
  return 1;
}

}  // namespace

u8 ZK_CTXM_REGISTER(u32 classId, u16 index, i16 menuId) {
  ZK_MENU* shared = nullptr;
  bool found = false;
  for (const ZK_CTXM_ENTRY& e : gTable) {
    if (e.window) continue;
    if (index && e.classId == classId && e.index == index) return 1;
    if (e.menuId == u16(menuId)) {
      shared = e.menu;
      // A separate flag is needed because the entry being shared may hold a null menu.
      found = true;
      break;
    }
  }
  ZK_MENU* menu = found ? shared : ZK_MENU_GET(menuId);
  if (Add(ZK_CTXM_ENTRY{nullptr, classId, menu, u16(menuId), index})) return 1;
  // A shared menu still belongs to other entries, so only one fetched by this call is killed.
  if (menu && !found) ZK_MENU_KILL(menu);
  return 0;
}

u8 ZK_CTXM_REGISTER_BY_WIND(ZKWIND* w, u16 index, i16 menuId) {
  for (const ZK_CTXM_ENTRY& e : gTable)
    if (e.window == w && index && e.index == index) return 1;
  ZK_MENU* menu = ZK_MENU_GET(menuId);
  if (Add(ZK_CTXM_ENTRY{w, 0, menu, u16(menuId), index})) return 1;
  ZK_MENU_KILL(menu);
  return 0;
}

void ZK_CTXM_UNREGISTER(u32 classId, u16 index) {
  for (size_t i = 0; i < gTable.size(); ++i)
    if (!gTable[i].window && gTable[i].classId == classId && gTable[i].index == index) {
      Remove(i);
      return;
    }
}

void ZK_CTXM_UNREGISTER_BY_WIND(ZKWIND* w, u16 index) {
  // Testing w keeps a null window from matching class entries, whose window is null too.
  for (size_t i = 0; i < gTable.size(); ++i)
    if (w && gTable[i].window == w && gTable[i].index == index) {
      Remove(i);
      return;
    }
}

ZK_MENU* ZK_CTXM_FIND_BY_WIND(ZKWIND* w, u16 index) {
  if (!w || !index) return nullptr;
  for (const ZK_CTXM_ENTRY& e : gTable)
    if (e.window == w && e.index == index) return e.menu;
  return nullptr;
}

u8 ZK_CTXM_HANDLE(ZKWIND* w, u16 index) {
  // The comparison is exact, so a contextual click with a further modifier held is declined.
  if (ZK_CORE_GET_MODKEYS() != kContextClick) return 0;
  return ZK_CTXM_DO(w, index);
}

u8 ZK_CTXM_DO(ZKWIND* w, u16 index) {
  if (!ZK_WIND_EXISTS(w)) return 0;
  const u16 cursor = CU_GET();
  ZKELEMENT* e = index ? ZK_ELEMENT_FIND_BY_INDEX(w->elements, index) : nullptr;
  if (const ZK_CTXM_ENTRY* entry = Lookup(w, index)) {
    const ZK_CTXM_ENTRY copy = *entry;  // hooks may change the table
    return Registered(w, index, e, copy, cursor);
  }
  return EditMenu(w, index, e, cursor);
}

u16 ZK_CTXM_COUNT() { return u16(gTable.size()); }

const ZK_CTXM_ENTRY* ZK_CTXM_ENTRY_AT(u16 i) { return i < gTable.size() ? &gTable[i] : nullptr; }

// Entries go from the back. If entries 0 and 2 share a menu, removing 2 spares it and removing 0
// kills it.
void _ZK_CTXM_KILL_ALL() {
  while (!gTable.empty()) Remove(gTable.size() - 1);
}

void ZK_CTXM_INSTALL() { ZK_WIND_SET_CONTEXT_PROC(ZK_CTXM_HANDLE); }
