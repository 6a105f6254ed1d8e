// The popup button: the widget of element type 16. A bevelled box shows
// the chosen item of a menu with a small down arrow at its right end and
// the element's title beside or above it; a click pops the menu up at the
// box and the chosen item (from 1) becomes the element's value. The popup
// owns its menu from attachment on: disposing the element disposes it.
//
// Main thread only; drawing holds the drawing lock.
#pragma once

#include "core/base/base.h"
#include "gui/element/element.h"

struct ZK_MENU;

// The popup record: the element's widget state and hook reference.
struct N_Popup {
  ZKELEMENT* element;  // cleared on disposal
  Rect titleRect;
  u16 reserved;        // 1 from attachment on
  i16 menuId;
  u8 titleAbove;       // 1: the title sits above the box; 0: to its left
  ZK_MENU* menu;
  u16 maxWidth;        // 0: as wide as the menu; else at most this wide (N_PU_MENU_CHANGED)
};

// Attaches a popup to (window, index): with a record (owned by the caller)
// or null (allocated, freed with the element). A menu id of 0 takes the
// record's menu or makes an empty one. Null for a null window, no such
// element or short memory.
N_Popup* N_PU_INIT(N_Popup* record, i16 menuId, ZKWIND* w, u16 index, u8 titleAbove);
// The chosen item; 1 when the record has no element.
u16 N_PU_GETVAL(const N_Popup* record);
void N_PU_SETVAL(N_Popup* record, u16 item);
// After the owner changed the menu's items: box width, title and value
// (kept when it still exists, else 1); with redraw, undrawn and drawn.
void N_PU_MENU_CHANGED(N_Popup* record, u8 redraw);
// Pops the menu up for a click: the item the menu returned (0 when it was
// dismissed), or the current item at once for a disabled element.
u16 N_PU_HANDLE(N_Popup* record);

// The element hook of type 16.
u32 N_PU_HOOK(ZKELEMENT* e, i16 message, u16 first, uintptr_t second, uintptr_t ref);
// Registers the hook and the window module's hit handling of type 16.
void N_PU_INSTALL();
