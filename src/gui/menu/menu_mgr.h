// Our menu manager: this host has no platform menus, so the menus under the
// framework's records live here. A menu holds its title, items (text as
// 8-bit text, command key, mark, style, enabled, submenu id) and a font
// size; the installed list is the menu bar's menus plus the submenus
// inserted as hierarchical menus. The bar is drawn on the screen service's
// 22-pixel bar; pull-down and pop-up menus are plain windows of the screen
// service's menu layer while they are open.
//
// Tracking runs its own loop: one core pass and one platform event a pass
// (mouse moves, buttons and Escape are taken there; other events wait), so
// the menus follow the user, or a test's scripted events, step by step.
// While a menu is open the Mac layer's popup word is set.
//
// Items are numbered from 1; item 0 stands for the menu itself where a call
// says so. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "core/base/base.h"
#include "core/core/core.h"

// The mark of a checked item.
constexpr i16 MM_CHECK_MARK = 0x12;

struct MM_ITEM {
  std::string text;  // 8-bit text, as shown
  u16 key = 0;       // command character, 0 = none
  i16 mark = 0;      // mark character, 0 = none
  i16 style = 0;
  u8 enabled = 1;
  i16 submenu = 0;   // id of the hierarchical menu, 0 = none
};

struct MM_MENU {
  i16 id = 0;
  std::string title;
  i16 titleStyle = 0;
  u8 enabled = 1;
  i16 fontSize = 0;  // 0: the menu font's own size
  std::vector<MM_ITEM> items;
};

// A menu bar: its menus in order. A bar made from an 'MBAR' resource owns
// the menus it loaded.
struct MM_BAR {
  std::vector<MM_MENU*> menus;
  std::vector<MM_MENU*> owned;
};

// --- Menus -------------------------------------------------------------------------
MM_MENU* MM_NEW(i16 id, const u8* title);
// A menu from the bytes of a 'MENU' resource; null when they are malformed.
// Bits 1 to 31 of the enable word enable items 1 to 31 (later items stay
// enabled); bit 0 the menu.
MM_MENU* MM_FROM_RESOURCE(const u8* bytes, u32 size);
// Removes the menu from the installed list and frees it (null ignored).
void MM_DISPOSE(MM_MENU* menu);
u16 MM_COUNT(const MM_MENU* menu);
// Appends one item with the text (length-prefixed); the text "-" makes a
// disabled separator.
void MM_APPEND(MM_MENU* menu, const u8* text);
void MM_DELETE_ITEM(MM_MENU* menu, u16 item);
// Item texts as length-prefixed text (at most 255 bytes); item 0 the title.
void MM_GET_TEXT(const MM_MENU* menu, u16 item, u8* out);
void MM_SET_TEXT(MM_MENU* menu, u16 item, const u8* text);
MM_ITEM* MM_ITEM_AT(MM_MENU* menu, u16 item);
const MM_ITEM* MM_ITEM_AT(const MM_MENU* menu, u16 item);
// Item 0: the menu (its title).
void MM_SET_ENABLED(MM_MENU* menu, u16 item, u8 enabled);
u8 MM_IS_ENABLED(const MM_MENU* menu, u16 item);
void MM_SET_STYLE(MM_MENU* menu, u16 item, i16 style);
// The menu's width as it is laid out (text, marks, keys, submenu arrows).
u16 MM_WIDTH(const MM_MENU* menu);
u8 MM_IS_SEPARATOR(const MM_ITEM& item);

// --- The installed list and the bar ----------------------------------------------------
// Inserts a menu into the bar (before the menu of id `before`, at the end
// for 0) or, with before = -1, as a hierarchical menu; a menu of the same
// id already installed stays and nothing is inserted.
void MM_INSERT(MM_MENU* menu, i16 before);
// Removes the menu of that id (bar or hierarchical).
void MM_REMOVE(i16 id);
// Removes exactly this menu from the installed list.
void MM_UNINSTALL(MM_MENU* menu);
// The installed menu of that id, bar first, then the hierarchical menus.
MM_MENU* MM_GET_INSTALLED(i16 id);
// A bar loaded from an 'MBAR' resource: its menus from 'MENU' resources
// (missing ones are skipped); null when the 'MBAR' is missing.
MM_BAR* MM_NEW_BAR(i16 mbarId);
// A copy of the current bar's list (owning nothing).
MM_BAR* MM_GET_BAR();
// Makes a bar's list the current bar (hierarchical menus are cleared).
void MM_SET_BAR(const MM_BAR* bar);
void MM_DISPOSE_BAR(MM_BAR* bar);
// Empties the installed list.
void MM_CLEAR_ALL();

// --- Screen ------------------------------------------------------------------------------
// Draws the bar into its canvas and hands it to the screen service.
void MM_DRAW_BAR();
// Highlights a title of the bar (0: none) and redraws it.
void MM_HILITE(i16 id);
i16 MM_HILITED();
// The bar's title rectangle of a menu (global); 0 when not in the bar.
u8 MM_TITLE_RECT(i16 id, Rect* out);
// The canvas and the screen service forget the bar and it is not drawn
// again (GUI end) until MM_BAR_BEGIN (a bar is shown).
void MM_BAR_END();
void MM_BAR_BEGIN();

// --- Tracking (menu_track.cpp) ------------------------------------------------------------------
// Tracks a mouse-down on the bar: (menu id << 16) | item, 0 when nothing was
// chosen. The title stays highlighted after a choice.
u32 MM_MENU_SELECT(Point where);
// Pops a menu up with its item `item` at (top, left), global (item 0: the
// menu's top-left there), and tracks it: (menu id << 16) | item, 0 when
// nothing was chosen.
u32 MM_POPUP_SELECT(MM_MENU* menu, i16 top, i16 left, u16 item);
// Layout of an open menu, for drawing and tests: item heights and the
// menu's size.
i16 MM_ITEM_HEIGHT(const MM_MENU* menu, u16 item);
i16 MM_HEIGHT(const MM_MENU* menu);
// The platform windows of the menus open now, outermost first (tests look
// at them while a step of the loop runs).
u16 MM_OPEN_COUNT();
struct PLAT_WINDOW* MM_OPEN_WINDOW(u16 index);
MM_MENU* MM_OPEN_MENU(u16 index);
// The selected item of an open menu (0: none).
u16 MM_OPEN_HILITE(u16 index);
// The global rectangle of an item of an open menu; 0 when there is none.
u8 MM_OPEN_ITEM_RECT(u16 index, u16 item, Rect* out);
