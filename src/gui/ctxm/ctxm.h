// Context menus: menus attached to window elements or whole windows, for
// every window of a class or for one window. On a contextual click
// (Control-click or the secondary button, as the modifier state reports
// it) the window module asks this module; the menu pops up at the mouse and
// the chosen item goes to the element (element messages 21, 22) or to the
// window hook (messages 63, 62). Text fields, row views and placeholders
// of text windows without a registered menu get the standard edit menu.
//
// Main thread only.
#pragma once

#include "core/base/base.h"

struct ZKWIND;
struct ZK_MENU;

// One entry of the table: a class entry (window null) or a window entry
// (class 0).
struct ZK_CTXM_ENTRY {
  ZKWIND* window;
  u32 classId;
  ZK_MENU* menu;
  u16 menuId;
  u16 index;  // element index, 0 = the window itself
};

// 1, 0 when memory runs out. Class entries of one menu id share its menu.
u8 ZK_CTXM_REGISTER(u32 classId, u16 index, i16 menuId);
u8 ZK_CTXM_REGISTER_BY_WIND(ZKWIND* w, u16 index, i16 menuId);
// Remove the first matching entry; its menu goes unless another entry uses it.
void ZK_CTXM_UNREGISTER(u32 classId, u16 index);
void ZK_CTXM_UNREGISTER_BY_WIND(ZKWIND* w, u16 index);
// The menu registered for (window, element index >= 1), or null.
ZK_MENU* ZK_CTXM_FIND_BY_WIND(ZKWIND* w, u16 index);
// 1 when a context menu was handled; 0 at once unless the modifier state
// is exactly the contextual click (16).
u8 ZK_CTXM_HANDLE(ZKWIND* w, u16 index);
// The same without the modifier test.
u8 ZK_CTXM_DO(ZKWIND* w, u16 index);
// The table as it stands (tests).
u16 ZK_CTXM_COUNT();
const ZK_CTXM_ENTRY* ZK_CTXM_ENTRY_AT(u16 i);
// Drops every entry and its menus (GUI end).
void _ZK_CTXM_KILL_ALL();
// Gives the window module the contextual-click handling (ZK_CTXM_HANDLE).
void ZK_CTXM_INSTALL();
