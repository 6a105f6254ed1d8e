// Menus and the menu bar. The framework keeps every menu in a record of its
// own (ZK_MENU) that the rest of the system reads without asking the menu
// layer: item texts, command keys, enable and check state, marks, submenus
// and one 32-bit user value per item. Menus come from 'MENU' resources or
// are built at run time; a menu bar comes from an 'MBAR' resource.
//
// Below the records lies our own menu manager (menu_mgr.h): this host has no
// platform menus, so the menu bar is drawn on the window manager's 22-pixel
// bar of the main screen, and pull-down and pop-up menus are plain windows
// of the screen service's menu layer, tracked with the mouse events of the
// platform loop (one event a pass, so scripted events drive them in tests).
//
// Look-ups (command keys, ids) try the current menu bar's menus first, then
// the global menu list, each recursively through submenus.
//
// Main thread only.
#pragma once

#include "core/base/base.h"
#include "core/core/core.h"

struct MM_MENU;
struct MM_BAR;
struct ZK_MENU;

// Item flags.
enum : u16 {
  ZK_MENU_ITEM_NORMAL = 1,     // an ordinary item (may carry a command key)
  ZK_MENU_ITEM_SEPARATOR = 2,
  ZK_MENU_ITEM_DISABLED = 4,
  ZK_MENU_ITEM_CHECKED = 8,
  ZK_MENU_ITEM_HELD_OFF = 16,  // held off by a menu-bar block
};
// Menu flags.
enum : u16 {
  ZK_MENU_HELD_OFF = 16,       // held off by a menu-bar block
  ZK_MENU_INSTALLED = 0x8000,  // the menu manager's menu was found installed: not disposed with the record
};

// Menu ids with a meaning of their own.
enum : i16 {
  ZK_MENU_ID_APPLICATION = 128,
  ZK_MENU_ID_FILE = 129,
  ZK_MENU_ID_WINDOW = 2005,
  ZK_MENU_ID_EDIT_CONTEXT = 2006,
  ZK_MENU_ID_HELP = -16490,    // the system help menu (never loaded)
};

constexpr u16 ZK_MENU_TITLE_MAX = 33;
constexpr u16 ZK_MENU_TEXT_MAX = 63;

struct ZK_MENU_ITEM {
  u8 text[ZK_MENU_TEXT_MAX + 1];  // length-prefixed, '&' characters removed
  u16 commandKey;                 // the command character; 0 = none
  u16 flags;                      // ZK_MENU_ITEM_*
  i16 style;                      // text style bits
  i16 mark;                       // mark character; for an item with a submenu, its id
  ZK_MENU* submenu;
  u32 userValue;                  // ZK_MENU_GET_PROPERTY code 1
};

// One menu, a node of a menu list (zero-filled).
struct ZK_MENU {
  ZK_MENU* next;
  ZK_MENU* previous;
  u8 title[ZK_MENU_TITLE_MAX + 1];  // length-prefixed, cut to 33 characters
  i16 id;
  u16 itemCount;
  u8 disabled;                      // the whole menu is disabled
  u16 flags;                        // ZK_MENU_HELD_OFF, ZK_MENU_INSTALLED
  MM_MENU* platformMenu;
  ZK_MENU_ITEM* items;              // itemCount long
};

// One loaded menu bar (zero-filled).
struct ZK_MENUBAR {
  ZK_MENU* menus;
  u16 mbarId;
  u16 blockCount;
  u8 blockAll;
  MM_BAR* platformBar;
};

// The global menu list (every framework menu that is not a bar's), and the
// current menu bar (null while none is set).
extern ZK_MENU* gZK_MENULIST;
extern ZK_MENUBAR* gZK_MENUBAR;

// --- Menu bars ---------------------------------------------------------------------
// Loads each menu that the 'MBAR' resource lists (a u16 count, then i16
// menu ids) into a new bar; null when the resource is missing or memory is
// short. The menu manager's current bar is put back afterwards.
ZK_MENUBAR* ZK_MENU_LOAD_MENUBAR(u16 mbarId);
// Makes the bar current (nothing when it is already): installs its menus
// and their submenus, redraws the menu bar.
void ZK_MENU_SET_MENUBAR(ZK_MENUBAR* bar);
// Disposes a bar and its menus (the current bar is cleared first).
void ZK_MENU_KILL_MENUBAR(ZK_MENUBAR* bar);

// --- Menus -----------------------------------------------------------------------------
// Loads a menu from its 'MENU' resource into the global list; null for the
// help menu id, a missing resource or short memory.
ZK_MENU* ZK_MENU_GET(i16 id);
// An empty menu with a new menu-manager menu, appended to the global list.
ZK_MENU* ZK_MENU_NEW(i16 id, const u8* title);
// Disposes the record and its submenus (their menu-manager menus too,
// except those found installed), unlinks it from its list and frees it.
void ZK_MENU_KILL(ZK_MENU* menu);
ZK_MENU* ZK_MENU_GET_REF(i16 id);
i16 ZK_MENU_GET_ID(const ZK_MENU* menu);
u16 ZK_MENU_COUNT_ITEMS(const ZK_MENU* menu);
// The menu's width in pixels as the menu manager lays it out.
u16 ZK_MENU_GET_WIDTH(const ZK_MENU* menu);
// The system help menu's record: always null, the loader refuses its id.
ZK_MENU* ZK_MENU_GET_HELPMENU();

// --- Items -------------------------------------------------------------------------------
// Text encoding 0 is the program's 8-bit text.
void ZK_MENU_APPEND_ITEM_WITH_ENCODING(ZK_MENU* menu, const u8* text, u32 userValue, i16 submenuId,
                                       u32 encoding);
void ZK_MENU_APPEND_ITEM(ZK_MENU* menu, const u8* text, u32 userValue, i16 submenuId);
void ZK_MENU_DELETE_ITEM(ZK_MENU* menu, u16 item);
void ZK_MENU_DEL_ITEMS(ZK_MENU* menu);
// Item 0 is the title; anything else out of range (or a null menu) gives an
// empty text. `out` holds at least 64 bytes.
void ZK_MENU_GET_ITEM_TEXT(const ZK_MENU* menu, u16 item, u8* out);
// 1 with the item's user value for code 1 and an item 1..count, else 0.
u8 ZK_MENU_GET_PROPERTY(const ZK_MENU* menu, u16 item, u16 code, u32* out);
i16 ZK_MENU_GET_ITEM_STYLE(const ZK_MENU* menu, u16 item);
i16 ZK_MENU_GET_ITEM_MARK(const ZK_MENU* menu, u16 item);
void ZK_MENU_SET_ITEM_STYLE(ZK_MENU* menu, u16 item, i16 style);
void ZK_MENU_SET_ITEM_CMD(ZK_MENU* menu, u16 item, i16 key);
u8 ZK_MENU_GET_ITEM_ENABLE(const ZK_MENU* menu, u16 item);
// Item 0: the whole menu (the menu bar is redrawn). While the bar is
// blocked the menu manager's item stays disabled; only the stored state
// changes.
void ZK_MENU_SET_ITEM_ENABLE(ZK_MENU* menu, u16 item, u8 enable);
void ZK_MENU_SET_ITEM_CHECK(ZK_MENU* menu, u16 item, u8 on);
void ZK_MENU_DEL_CHECKITEMS(ZK_MENU* menu);

// --- Shortcuts, pop-ups, the block ------------------------------------------------------------
// 0 unless Command alone is held and the keyboard is on; else 1 with the
// first matching item (menu id, item from 1), or (0, 0) when none matches.
// shift and option are not used.
u8 ZK_MENU_IS_SHORTCUT(u16 key, u8 shift, u8 option, i16* menuId, u16* item);
// Pops the menu up at a global point packed as (vertical in the low half,
// horizontal in the high half) with `item` under the pointer (0: the top
// at the point); the chosen item, 0 when none. The chosen menu's id (the
// menu or one of its submenus) goes to *menuId when given.
u16 ZK_MENU_POPUP(ZK_MENU* menu, u32 point, u16 item, i16* menuId);
// Blocks (enable 0) and unblocks the current menu bar, counted. Without
// `all`, menu 128 has only its About item held off and menus 2005 and the
// help menu are left alone.
void ZK_MENU_SET_MENUBAR_ENABLE(u8 enable, u8 all);

// --- The menu bar on screen (menu_bar.cpp) ------------------------------------------------------
// Tracks a mouse-down on the menu bar (global point) and hands the choice
// to the core: menu set-up first, then the choice. 1 when the point lies on
// the bar.
u8 ZK_MENU_BAR_CLICK(Point where);

// Fills the core's GUI table entries of the menu module (menu bar at start
// and end, clicks on the bar, shortcuts, item commands); wraps the entries
// it finds.
void ZK_MENU_FILL_GUI_PROCS(ZK_CORE_GUI_PROCS* procs);
// The same on the core's table as it stands.
void ZK_MENU_INSTALL();
