// The preferences dialog: one modal settings dialog put together from
// panels that several modules contribute. A panel is an item list with an
// icon, a name and a panel hook; the dialog lists the panels (icon above
// name) on its right and shows the selected panel's items in a framed area
// on its left. Leaving a panel by switching applies it (message 38), as
// does confirming; cancelling tells the current panel 39.
//
// Panel hooks have the window-hook form and get the panel reference as
// their user data: 18 the items were added, 8 shown, 14 a panel item was
// hit, 34 a row view of the panel changed its selection, 38 apply, 39
// cancelled, 9 about to be left, 19 the items are about to go; any other
// message is offered to the panel hook first and passed to the standard
// window handling when it answers 0.
//
// The dialog's own elements are numbered 1000 (confirm), 1001 (cancel),
// 1002 (the panel list), 1003 (its scroll bar), 1004 (the frame and its
// title), 1005 (the appearance button); a panel's items are numbered from 0
// and stay below 1000.
//
// Main thread only.
#pragma once

#include "core/base/base.h"
#include "core/res/res.h"
#include "gui/rv/rv.h"
#include "gui/wind/wind.h"

struct PP_PANEL {
  ZK_CICON* icon;        // null when the icon id is 0 or the icon is missing
  u8 name[34];           // at most 33 characters
  u16 ditlId;
  ZK_WIND_HOOK hook;
  uintptr_t reference;   // the hook's user data
  u32 further;           // kept for the caller, not used by the dialog
  ZK_DITL_ITEM* items;   // the panel's item list
};

struct PP_DIALOG {
  u8 standardPanels;     // 1 shows the appearance button
  ZKWIND* window;        // while the dialog runs
  N_RowView list;
  PP_PANEL* panels;
  i16 panelCount;
  u8 title[64];          // at most 63 characters
  Rect area;             // the panel area
  i16 maxRight;          // largest item right and bottom edges over all panels
  i16 maxBottom;
  i16 current;
};

// Element indexes of the dialog.
enum : u16 {
  PP_CONFIRM = 1000,
  PP_CANCEL = 1001,
  PP_LIST = 1002,
  PP_LIST_BAR = 1003,
  PP_FRAME = 1004,
  PP_APPEARANCE = 1005,
};

// A new dialog record titled `title`; the first two values are not used.
// Null without memory.
PP_DIALOG* PP_INIT(u32 first, u32 second, const u8* title);
// Shows the appearance button (nothing for null).
void PP_ADD_STD_PREFS(PP_DIALOG* d);
// Adds a panel: 1, or 0 (nothing added) when the item list cannot be read
// or the panel table cannot grow.
u8 PP_ADD_PANEL(PP_DIALOG* d, const u8* name, i16 ditlId, i16 iconId, ZK_WIND_HOOK hook, uintptr_t reference,
                u32 further);
// Runs the dialog from the first panel: 1 confirmed, 0 cancelled or when
// the window cannot be made. With a null record or no panels it opens the
// appearance and behaviour editor instead and answers its result.
u8 PP_HANDLE_PANEL(PP_DIALOG* d);
// Frees the panels' icons and item lists, the table and the record
// (nothing for null); the caller's pointer stays as it is.
void PP_KILL(PP_DIALOG* d);

// A panel's items added to the dialog from index 0; their count.
u16 _PP_APPEND_DITL(ZKWIND* w, ZK_DITL_ITEM* items);
// Kills every element numbered 0 to 999.
void _PP_REMOVE_DITL(ZKWIND* w);
u32 _PP_HANDLE_PANEL_HOOK(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                          uintptr_t userData);
void _PP_DRW_RV(N_RowView* rv, i16 part, u16 row, u16 column, Rect cell, u8 color);
