// The framework's menu records over our menu manager: loading, items,
// look-ups, command keys, pop-ups and the menu-bar block.
#include "gui/menu/menu.h"

#include <cstring>
#include <vector>

#include "core/mac/mac.h"
#include "core/mem/mem.h"
#include "core/res/res.h"
#include "core/str/str.h"
#include "gui/fonts/fonts.h"
#include "gui/menu/menu_mgr.h"
#include "gui/mouse/mouse.h"

// Holds the menus made by ZK_MENU_GET and ZK_MENU_NEW. Menus loaded with a bar hang on that bar's
// own list, and submenus are in neither list, reachable only through their item.
ZK_MENU* gZK_MENULIST = nullptr;
// The bar now in use, null before the first ZK_MENU_SET_MENUBAR and after that bar is killed.
// Look-ups search it before the list above.
ZK_MENUBAR* gZK_MENUBAR = nullptr;

namespace {

constexpr u16 kContextCursor = 2012;
// The modifier bit of Command held without Shift and Option.
constexpr u32 kCommandAlone = 64;

// Item numbers start at 1, while the array starts at 0. Number 0 means the menu itself and fails
// here, so callers that accept it must handle it first. A null menu fails too.
bool Item(const ZK_MENU* m, u16 item) { return m && item >= 1 && item <= m->itemCount; }

// Keeps the text without '&' characters, at most `max` of them.
void StripAmpersands(const u8* src, u8* out, u16 max) {
  u16 n = 0;
  // Both texts are length-prefixed, so `out` needs room for max + 1 bytes.
  for (u16 i = 1; i <= src[0] && n < max; ++i)
    if (src[i] != '&') out[++n] = src[i];
  out[0] = u8(n);
}

void DisposeItems(ZK_MENU* m);

// Disposes a record that is not (or no longer) linked: its submenus, its
// menu-manager menu unless found installed, the item array.
void Dispose(ZK_MENU* m) {
  // Submenus go first, while the item array that leads to them still exists. The caller must have
  // unlinked the record, and its own pointer is stale afterwards, since only the local copy is
  // passed on to be freed.
  DisposeItems(m);
  if (m->platformMenu && !(m->flags & ZK_MENU_INSTALLED)) MM_DISPOSE(m->platformMenu);
  m->platformMenu = nullptr;
  MEM_DISPOSE_PTR(&m->items);
  MEM_DISPOSE_PTR(&m);
}

void DisposeItems(ZK_MENU* m) {
  for (u16 i = 0; i < m->itemCount; ++i)
    if (ZK_MENU* sub = m->items[i].submenu) {
      m->items[i].submenu = nullptr;
      Dispose(sub);
    }
}

// Loads a menu into a list (`list` null: a submenu, not linked).
ZK_MENU* Create(ZK_MENU** list, i16 id, u8 depth = 0) {
  // The help menu is refused, so ZK_MENU_GET_HELPMENU answers null. The depth limit ends the
  // recursion when a menu names itself or a parent as its submenu: depths 0 to 8 load, the ninth
  // level of submenus does not.
  if (id == ZK_MENU_ID_HELP || depth > 8) return nullptr;
  MM_MENU* mm = MM_GET_INSTALLED(id);
  const bool installed = mm != nullptr;
  u8 fontByte = 0;
  if (!mm) {
    u8* res = static_cast<u8*>(GET_RESOURCE(FOURCC("MENU"), id));
    if (!res) return nullptr;
    // Size and font byte must be taken before the resource is released.
    const u32 size = MEM_GET_SIZE_PTR(res);
    if (size > 6) fontByte = res[6];
    mm = MM_FROM_RESOURCE(res, size);
    DISPOSE_RESOURCE(res);
    if (!mm) return nullptr;
  }
  // Menu 128 would get the desk accessories here; this host has none. With
  // the Aqua layout the application menu carries Quit, so the File menu
  // loses its separator and Quit.
  if (id == ZK_MENU_ID_FILE && TEST_GESTALT_FLAG(FOURCC("menu"), 1) && MM_COUNT(mm) >= 2) {
    // The count is asked for again each time, so the two calls remove the last item and then the
    // one before it, 7 and 6 of 7. This happens before the items are counted for the record, which
    // keeps both numberings equal.
    MM_DELETE_ITEM(mm, MM_COUNT(mm));
    MM_DELETE_ITEM(mm, MM_COUNT(mm));
  }
  const u16 count = MM_COUNT(mm);
  auto* m = static_cast<ZK_MENU*>(MEM_NEW_PTR(sizeof(ZK_MENU), MEM_FLAGS_DEFAULT));
  ZK_MENU_ITEM* items =
      count ? static_cast<ZK_MENU_ITEM*>(MEM_NEW_PTR(u32(count) * sizeof(ZK_MENU_ITEM), MEM_FLAGS_DEFAULT)) : nullptr;
  // A menu without items is valid and keeps a null array; only a failed allocation ends here. An
  // installed menu is not disposed, as it was not made by this call.
  if (!m || (count && !items)) {
    MEM_DISPOSE_PTR(&m);
    MEM_DISPOSE_PTR(&items);
    if (!installed) MM_DISPOSE(mm);
    return nullptr;
  }
  m->items = items;
  m->itemCount = count;
  m->id = id;
  m->platformMenu = mm;
  if (installed) m->flags |= ZK_MENU_INSTALLED;
  u8 title[256];
  MM_GET_TEXT(mm, 0, title);
  STR_LEFT(m->title, title, ZK_MENU_TITLE_MAX);
  if (list) MEM_LLD_LINK_END(m, list);
  if (fontByte) mm->fontSize = i16(ap.fontSizes[0]);
  for (u16 i = 1; i <= count; ++i) {
    ZK_MENU_ITEM& it = items[i - 1];
    MM_ITEM* pi = MM_ITEM_AT(mm, i);
    u8 text[256];
    MM_GET_TEXT(mm, i, text);
    StripAmpersands(text, it.text, ZK_MENU_TEXT_MAX);
    // The stripped text is written back, so the menu on screen and the record agree.
    MM_SET_TEXT(mm, i, it.text);
    it.style = pi->style;
    // Any text that begins with '-' counts as a separator here, whatever follows.
    if (it.text[0] && it.text[1] == '-') {
      it.flags = ZK_MENU_ITEM_SEPARATOR | ZK_MENU_ITEM_DISABLED;
    } else if (pi->submenu) {
      // For an item with a submenu the mark field holds the submenu's id, not a mark character. It
      // stays set even if the submenu fails to load and the pointer is null.
      it.mark = pi->submenu;
      it.submenu = Create(nullptr, pi->submenu, u8(depth + 1));
    } else {
      it.commandKey = pi->key;
      it.mark = pi->mark;
      // Only items with this flag can match a command key in ShortcutIn; separators and submenu
      // items do not get it here.
      it.flags = ZK_MENU_ITEM_NORMAL;
      if (pi->mark == MM_CHECK_MARK) it.flags |= ZK_MENU_ITEM_CHECKED;
    }
    // Comes after the branches, since they assign the flags and would overwrite this bit.
    if (!pi->enabled) it.flags |= ZK_MENU_ITEM_DISABLED;
  }
  m->disabled = MM_IS_ENABLED(mm, 0) ? 0 : 1;
  return m;
}

// Inserts a menu's submenus as hierarchical menus, recursively.
void Hierarchy(const ZK_MENU* m) {
  for (u16 i = 0; m && i < m->itemCount; ++i)
    if (ZK_MENU* sub = m->items[i].submenu) {
      MM_INSERT(sub->platformMenu, -1);
      Hierarchy(sub);
    }
}

// Each menu is compared before its submenus, and those before the next menu in the list. With
// duplicate ids the first in this order wins.
ZK_MENU* FindIn(ZK_MENU* m, i16 id) {
  for (; m; m = m->next) {
    if (m->id == id) return m;
    for (u16 i = 0; i < m->itemCount; ++i)
      if (m->items[i].submenu) {
        if (ZK_MENU* f = FindIn(m->items[i].submenu, id)) return f;
      }
  }
  return nullptr;
}

// Submenus are searched with walkList off, one menu at a time. A disabled menu is skipped together
// with its submenus. The outputs are written only on a match, so the caller must preset them.
bool ShortcutIn(ZK_MENU* m, bool walkList, u16 key, i16* menuId, u16* item) {
  for (; m; m = walkList ? m->next : nullptr) {
    if (m->disabled || !m->itemCount) continue;
    for (u16 i = 0; i < m->itemCount; ++i) {
      const ZK_MENU_ITEM& it = m->items[i];
      if (it.commandKey == key && !(it.flags & (ZK_MENU_ITEM_DISABLED | ZK_MENU_ITEM_SEPARATOR)) &&
          (it.flags & ZK_MENU_ITEM_NORMAL)) {
        *menuId = m->id;
        *item = u16(i + 1);
        return true;
      }
      if (it.submenu && ShortcutIn(it.submenu, false, key, menuId, item)) return true;
    }
  }
  return false;
}

void RedrawBar() { MM_DRAW_BAR(); }

}  // namespace

// --- Menu bars -------------------------------------------------------------------------

ZK_MENUBAR* ZK_MENU_LOAD_MENUBAR(u16 mbarId) {
  MM_BAR* loaded = MM_NEW_BAR(i16(mbarId));
  if (!loaded) return nullptr;
  auto* bar = static_cast<ZK_MENUBAR*>(MEM_NEW_PTR(sizeof(ZK_MENUBAR), MEM_FLAGS_DEFAULT));
  if (!bar) {
    MM_DISPOSE_BAR(loaded);
    return nullptr;
  }
  bar->mbarId = mbarId;
  bar->platformBar = loaded;
  // The loaded bar is current for a moment, so its menus are found installed.
  MM_BAR* previous = MM_GET_BAR();
  MM_SET_BAR(loaded);
  for (MM_MENU* mm : loaded->menus) Create(&bar->menus, mm->id);
  MM_SET_BAR(previous);
  // MM_GET_BAR's result is deleted here, and only after it has been set back. The new bar is
  // loaded but not shown until ZK_MENU_SET_MENUBAR.
  delete previous;
  return bar;
}

void ZK_MENU_SET_MENUBAR(ZK_MENUBAR* bar) {
  if (!bar || bar == gZK_MENUBAR) return;
  // The bar must be current before the submenus are inserted, as MM_INSERT takes no bar and works
  // on the current one. The bar used before stays allocated.
  MM_SET_BAR(bar->platformBar);
  for (ZK_MENU* m = bar->menus; m; m = m->next) Hierarchy(m);
  gZK_MENUBAR = bar;
  MM_BAR_BEGIN();
  RedrawBar();
}

void ZK_MENU_KILL_MENUBAR(ZK_MENUBAR* bar) {
  if (!bar) return;
  if (bar == gZK_MENUBAR) {
    // A bar in use is taken down first, so that the menu manager no longer shows menus whose
    // records are about to go.
    MM_SET_BAR(nullptr);
    gZK_MENUBAR = nullptr;
  }
  while (ZK_MENU* m = bar->menus) {
    MEM_LLD_UNLINK(m, &bar->menus);
    Dispose(m);
  }
  // Comes after the records: Dispose has left the installed menus alone, and the list above was
  // read from the bar record that is freed next.
  MM_DISPOSE_BAR(bar->platformBar);
  MEM_DISPOSE_PTR(&bar);
  RedrawBar();
}

// --- Menus ---------------------------------------------------------------------------------

ZK_MENU* ZK_MENU_GET(i16 id) { return Create(&gZK_MENULIST, id); }

ZK_MENU* ZK_MENU_NEW(i16 id, const u8* title) {
  static const u8 kEmpty[1] = {0};
  u8 cut[ZK_MENU_TITLE_MAX + 1];
  // A missing title counts as empty, and a long one is cut once so that the menu manager and the
  // record get the same text.
  STR_LEFT(cut, title ? title : kEmpty, ZK_MENU_TITLE_MAX);
  MM_MENU* mm = MM_NEW(id, cut);
  if (!mm) return nullptr;
  auto* m = static_cast<ZK_MENU*>(MEM_NEW_PTR(sizeof(ZK_MENU), MEM_FLAGS_DEFAULT));
  if (!m) {
    MM_DISPOSE(mm);
    return nullptr;
  }
  m->id = id;
  m->platformMenu = mm;
  std::memcpy(m->title, cut, size_t(cut[0]) + 1);
  MEM_LLD_LINK_END(m, &gZK_MENULIST);
  return m;
}

void ZK_MENU_KILL(ZK_MENU* m) {
  if (!m) return;
  // The record may be linked elsewhere or nowhere, so it is unlinked only when found in this list.
  // This must precede Dispose, which frees it.
  for (ZK_MENU* x = gZK_MENULIST; x; x = x->next)
    if (x == m) {
      MEM_LLD_UNLINK(m, &gZK_MENULIST);
      break;
    }
  Dispose(m);
}

ZK_MENU* ZK_MENU_GET_REF(i16 id) {
  // If the bar and the list both have a menu of this id, the bar's one is returned.
  if (gZK_MENUBAR)
    if (ZK_MENU* m = FindIn(gZK_MENUBAR->menus, id)) return m;
  return FindIn(gZK_MENULIST, id);
}

i16 ZK_MENU_GET_ID(const ZK_MENU* m) { return m ? m->id : 0; }
u16 ZK_MENU_COUNT_ITEMS(const ZK_MENU* m) { return m ? m->itemCount : 0; }
u16 ZK_MENU_GET_WIDTH(const ZK_MENU* m) { return m ? MM_WIDTH(m->platformMenu) : 0; }

ZK_MENU* ZK_MENU_GET_HELPMENU() {
  static ZK_MENU* help = nullptr;
  if (!help) help = ZK_MENU_GET(ZK_MENU_ID_HELP);
  return help;
}

// --- Items -----------------------------------------------------------------------------------

void ZK_MENU_APPEND_ITEM_WITH_ENCODING(ZK_MENU* m, const u8* text, u32 userValue, i16 submenuId, u32) {
  if (!m) return;
  // The array may move when it grows, so item pointers taken earlier are no longer valid. The item
  // count goes up only at the end, once the new entry is filled.
  if (!MEM_SET_SIZE_PTR(&m->items, u32(m->itemCount + 1) * sizeof(ZK_MENU_ITEM))) return;
  ZK_MENU_ITEM& it = m->items[m->itemCount];
  it = ZK_MENU_ITEM{};
  const u8 n = text ? text[0] : 0;
  // An empty or missing text becomes a single space.
  if (n == 0) std::memcpy(it.text, "\x01 ", 2);
  else if (n > ZK_MENU_TEXT_MAX) {
    // 60 characters and three dots make 63.
    STR_LEFT(it.text, text, 60);
    STR_ADD(it.text, PStr("..."));
  } else STR_COPY(it.text, text);
  it.userValue = userValue;
  MM_MENU* mm = m->platformMenu;
  static const u8 kPlaceholder[2] = {1, '*'};
  // Here only the exact text "-" makes a dividing line; a longer text beginning with '-' stays an
  // ordinary item.
  if (it.text[0] == 1 && it.text[1] == '-') {
    static const u8 kDash[2] = {1, '-'};
    MM_APPEND(mm, kDash);
    it.flags = ZK_MENU_ITEM_DISABLED;
  } else if (submenuId) {
    it.mark = submenuId;
    it.submenu = Create(nullptr, submenuId);
    // A submenu that cannot be loaded is left out, but the item is still appended and keeps the
    // id.
    if (it.submenu) MM_INSERT(it.submenu->platformMenu, -1);
    MM_APPEND(mm, kPlaceholder);
    MM_SET_TEXT(mm, MM_COUNT(mm), it.text);
    if (MM_ITEM* pi = MM_ITEM_AT(mm, MM_COUNT(mm))) pi->submenu = submenuId;
  } else {
    MM_APPEND(mm, kPlaceholder);
    // The application may convert the text first (same length).
    const u8* body = _ZK_FONTS_HOOK_TEXT(it.text + 1, it.text[0]);
    u8 shown[ZK_MENU_TEXT_MAX + 1];
    shown[0] = it.text[0];
    std::memcpy(shown + 1, body, it.text[0]);
    MM_SET_TEXT(mm, MM_COUNT(mm), shown);
  }
  ++m->itemCount;
}

void ZK_MENU_APPEND_ITEM(ZK_MENU* m, const u8* text, u32 userValue, i16 submenuId) {
  ZK_MENU_APPEND_ITEM_WITH_ENCODING(m, text, userValue, submenuId, 0);
}

void ZK_MENU_DELETE_ITEM(ZK_MENU* m, u16 item) {
  if (!Item(m, item)) return;
  ZK_MENU_ITEM& it = m->items[item - 1];
  // The submenu must go before the move below overwrites the only pointer to it.
  if (it.submenu) {
    ZK_MENU* sub = it.submenu;
    it.submenu = nullptr;
    Dispose(sub);
  }
  MM_DELETE_ITEM(m->platformMenu, item);
  // Closes the gap: deleting item 2 of 5 moves three entries down, deleting the last moves none.
  // Later items are then numbered one lower, as in the menu manager.
  std::memmove(&m->items[item - 1], &m->items[item], sizeof(ZK_MENU_ITEM) * (m->itemCount - item));
  --m->itemCount;
  if (m->itemCount == 0) MEM_DISPOSE_PTR(&m->items);
}

void ZK_MENU_DEL_ITEMS(ZK_MENU* m) {
  while (m && m->itemCount) ZK_MENU_DELETE_ITEM(m, 1);
}

void ZK_MENU_GET_ITEM_TEXT(const ZK_MENU* m, u16 item, u8* out) {
  if (!out) return;
  // Set first, so a null menu or an unknown item number gives an empty text.
  out[0] = 0;
  if (!m) return;
  if (item == 0) STR_COPY(out, m->title);
  else if (Item(m, item)) STR_COPY(out, m->items[item - 1].text);
}

u8 ZK_MENU_GET_PROPERTY(const ZK_MENU* m, u16 item, u16 code, u32* out) {
  if (code != 1 || !Item(m, item)) return 0;
  if (out) *out = m->items[item - 1].userValue;
  return 1;
}

i16 ZK_MENU_GET_ITEM_STYLE(const ZK_MENU* m, u16 item) { return Item(m, item) ? m->items[item - 1].style : 0; }
i16 ZK_MENU_GET_ITEM_MARK(const ZK_MENU* m, u16 item) { return Item(m, item) ? m->items[item - 1].mark : 0; }

void ZK_MENU_SET_ITEM_STYLE(ZK_MENU* m, u16 item, i16 style) {
  if (!m) return;
  if (item == 0) {
    // The title's style is passed to the menu manager only; the record has no copy of it.
    MM_SET_STYLE(m->platformMenu, 0, style);
    RedrawBar();
    return;
  }
  if (!Item(m, item)) return;
  m->items[item - 1].style = style;
  MM_SET_STYLE(m->platformMenu, item, style);
}

void ZK_MENU_SET_ITEM_CMD(ZK_MENU* m, u16 item, i16 key) {
  if (!Item(m, item)) return;
  ZK_MENU_ITEM& it = m->items[item - 1];
  // ZK_MENU_IS_SHORTCUT turns a to z into capitals before it compares, so a letter key must be
  // given as a capital to be found.
  it.commandKey = u16(key);
  // An item made by ZK_MENU_APPEND_ITEM starts without this flag; setting a key adds it, and
  // without it ShortcutIn would pass the item over.
  if (key) it.flags |= ZK_MENU_ITEM_NORMAL;
  else it.flags &= u16(~ZK_MENU_ITEM_NORMAL);
  if (MM_ITEM* pi = MM_ITEM_AT(m->platformMenu, item)) pi->key = u16(key);
}

u8 ZK_MENU_GET_ITEM_ENABLE(const ZK_MENU* m, u16 item) {
  if (!m) return 0;
  if (item == 0) return m->disabled ? 0 : 1;
  if (!Item(m, item)) return 0;
  // Answers what was asked for the item, not what is on screen: an item held off by the menu-bar
  // block still counts as enabled.
  return (m->items[item - 1].flags & ZK_MENU_ITEM_DISABLED) ? 0 : 1;
}

void ZK_MENU_SET_ITEM_ENABLE(ZK_MENU* m, u16 item, u8 enable) {
  if (!m) return;
  if (item == 0) {
    m->disabled = enable ? 0 : 1;
    // While the bar is blocked the wish is only recorded and the menu stays off; Hold reads the
    // record on release and applies it.
    MM_SET_ENABLED(m->platformMenu, 0, enable && !(m->flags & ZK_MENU_HELD_OFF));
    RedrawBar();
    return;
  }
  if (!Item(m, item)) return;
  ZK_MENU_ITEM& it = m->items[item - 1];
  if (enable) it.flags &= u16(~ZK_MENU_ITEM_DISABLED);
  else it.flags |= ZK_MENU_ITEM_DISABLED;
  MM_SET_ENABLED(m->platformMenu, item, enable && !(it.flags & ZK_MENU_ITEM_HELD_OFF));
}

void ZK_MENU_SET_ITEM_CHECK(ZK_MENU* m, u16 item, u8 on) {
  if (!Item(m, item)) return;
  ZK_MENU_ITEM& it = m->items[item - 1];
  if (on) it.flags |= ZK_MENU_ITEM_CHECKED;
  else it.flags &= u16(~ZK_MENU_ITEM_CHECKED);
  // An item that leads to a submenu gets no check mark in the menu manager, though its flag is
  // still recorded.
  if (MM_ITEM* pi = MM_ITEM_AT(m->platformMenu, item))
    if (!pi->submenu) pi->mark = on ? MM_CHECK_MARK : 0;
}

void ZK_MENU_DEL_CHECKITEMS(ZK_MENU* m) {
  for (u16 i = ZK_MENU_COUNT_ITEMS(m); i >= 1; --i) ZK_MENU_SET_ITEM_CHECK(m, i, 0);
}

// --- Shortcuts, pop-ups, the block ----------------------------------------------------------------

u8 ZK_MENU_IS_SHORTCUT(u16 key, u8, u8, i16* menuId, u16* item) {
  if (!(ZK_CORE_GET_MODKEYS() & kCommandAlone)) return 0;
  if (ZK_CORE_BEHA_U32(ZK_BEHA_OFS_KEYBOARD_FLAGS) & 1) return 0;
  // 'q' is 113 and becomes 81, 'Q'.
  if (key >= 'a' && key <= 'z') key = u16(key - 32);
  i16 id = 0;
  u16 number = 0;
  // The list is searched only when the bar has no match, so the bar's items take precedence.
  if (!(gZK_MENUBAR && ShortcutIn(gZK_MENUBAR->menus, true, key, &id, &number)))
    ShortcutIn(gZK_MENULIST, true, key, &id, &number);
  if (menuId) *menuId = id;
  if (item) *item = number;
  // The answer 1 does not mean that an item was found: with no match both outputs are 0, which the
  // caller has to test.
  return 1;
}

namespace {

// Inserts a menu and its submenus as hierarchical menus, keeping those it
// inserted (menus of the same id already installed stay as they are).
void InsertForPopup(const ZK_MENU* m, std::vector<MM_MENU*>* inserted) {
  if (!m || !m->platformMenu) return;
  if (!MM_GET_INSTALLED(m->id)) {
    MM_INSERT(m->platformMenu, -1);
    inserted->push_back(m->platformMenu);
  }
  for (u16 i = 0; i < m->itemCount; ++i) InsertForPopup(m->items[i].submenu, inserted);
}

}  // namespace

u16 ZK_MENU_POPUP(ZK_MENU* m, u32 point, u16 item, i16* menuId) {
  if (!m) return 0;
  const u16 cursor = CU_GET();
  if (cursor != kContextCursor) CU_SET(0);
  std::vector<MM_MENU*> inserted;
  InsertForPopup(m, &inserted);
  _MacPopupActive(1);
  // The point has the horizontal part in its upper half: 0x00640032 is h = 100, v = 50.
  const i16 v = i16(u16(point & 0xFFFF)), h = i16(u16(point >> 16));
  const u32 answer = MM_POPUP_SELECT(m->platformMenu, v, h, item);
  _MacPopupActive(0);
  _Mac_ResetButtons();
  // Only the menus inserted for this pop-up are removed, so those of the menu bar stay installed.
  for (MM_MENU* mm : inserted) MM_UNINSTALL(mm);
  // The upper half of the answer is the menu id, which may be a submenu's, and the lower half the
  // item: 0x00810003 is item 3 of menu 129.
  if (menuId) *menuId = i16(answer >> 16);
  CU_SET(cursor);
  return u16(answer & 0xFFFF);
}

namespace {

// Holds off (on) or releases (off) one menu of the bar in the block's pattern.
void Hold(ZK_MENU* m, bool on, bool all) {
  // In a partial block only the first item of this menu is held, so its other items remain usable.
  if (m->id == ZK_MENU_ID_APPLICATION && !all) {
    if (!m->itemCount) return;
    ZK_MENU_ITEM& about = m->items[0];
    if (on) about.flags |= ZK_MENU_ITEM_HELD_OFF;
    else about.flags &= u16(~ZK_MENU_ITEM_HELD_OFF);
    // Releasing does not enable an item that was disabled in its own right.
    MM_SET_ENABLED(m->platformMenu, 1, !on && !(about.flags & ZK_MENU_ITEM_DISABLED));
    return;
  }
  // These two menus stay usable in a partial block.
  if (!all && (m->id == ZK_MENU_ID_WINDOW || m->id == ZK_MENU_ID_HELP)) return;
  if (on) m->flags |= ZK_MENU_HELD_OFF;
  else m->flags &= u16(~ZK_MENU_HELD_OFF);
  MM_SET_ENABLED(m->platformMenu, 0, !on && !m->disabled);
}

}  // namespace

void ZK_MENU_SET_MENUBAR_ENABLE(u8 enable, u8 all) {
  ZK_MENUBAR* bar = gZK_MENUBAR;
  if (!bar) return;
  if (!enable) {
    MM_HILITE(0);
    // Blocks nest. Only the first one changes the menus and sets blockAll; further ones just
    // count, and their `all` has no effect.
    if (bar->blockCount) {
      ++bar->blockCount;
      return;
    }
    for (ZK_MENU* m = bar->menus; m; m = m->next) Hold(m, true, all);
    bar->blockAll = all;
    bar->blockCount = 1;
  } else {
    // After two blocks the first release lowers the count to 1 and returns, and the second reaches
    // 0 and frees the menus. A release without a block leaves the count at 0.
    if (bar->blockCount) --bar->blockCount;
    if (bar->blockCount) return;
    // A full block must be released in full even if this call does not ask for it, or Hold would
    // pass over the window and help menus and leave them off.
    const bool every = all || bar->blockAll;
    for (ZK_MENU* m = bar->menus; m; m = m->next) Hold(m, false, every);
  }
  RedrawBar();
}
