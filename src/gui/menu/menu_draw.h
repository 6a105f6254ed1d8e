// Layout and drawing of the menu manager's bar and menus (module internal).
#pragma once

#include <vector>

#include "gui/gdi/gdi.h"
#include "gui/menu/menu_mgr.h"

// Where the first title of the bar starts, and the padding of each title.
constexpr i16 MM_BAR_FIRST_TITLE = 10;
constexpr i16 MM_TITLE_PAD = 10;
// A menu's frame and its space above and below the items.
constexpr i16 MM_FRAME = 1;
constexpr i16 MM_MARGIN = 4;
constexpr i16 MM_SEPARATOR_HEIGHT = 8;
// Columns: the mark, the gap before the key, the submenu arrow, the right margin.
constexpr i16 MM_MARK_COLUMN = 18;
constexpr i16 MM_KEY_GAP = 20;
constexpr i16 MM_ARROW_COLUMN = 14;
constexpr i16 MM_RIGHT_MARGIN = 12;

i16 _MM_TITLE_WIDTH(const MM_MENU* menu);
u16 _MM_LAYOUT_WIDTH(const MM_MENU* menu);
// The text of a command key as shown ("Ctrl+S": Command is the Control key
// on this host).
void _MM_KEY_TEXT(u16 key, u8* out);
// The item under a vertical offset from the menu's top (0 for none).
u16 _MM_ITEM_AT(const MM_MENU* menu, i16 v);
// The top of an item from the menu's top.
i16 _MM_ITEM_TOP(const MM_MENU* menu, u16 item);
void _MM_DRAW_BAR(ZKGDI* gdi, const std::vector<MM_MENU*>& bar, i16 hilited);
// Draws a whole menu into a context of its size, the item `hilite` selected.
void _MM_DRAW_MENU(ZKGDI* gdi, const MM_MENU* menu, u16 hilite, i16 width);
