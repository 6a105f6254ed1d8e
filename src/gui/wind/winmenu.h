// Remembered list layouts, arranging windows and the Window menu.
//
// List layouts: one 136-byte record per (window class, list element, pane
// position, column count), stored under "Listview Layouts 2". A row view
// with a header gets its remembered columns when its window is made, when
// it is first shown and when a pane child is made; the columns are kept
// when the window or pane child is destroyed.
//
// The Window menu (menu 2005) lists the open windows; its item 1 leads to
// the window tools (menu 202): arranging the resizable document windows,
// stepping between them and the switches for arranging and fixed positions.
//
// Main thread only.
#pragma once

#include "core/base/base.h"
#include "gui/rv/rv.h"
#include "gui/wind/wind.h"

#pragma pack(push, 1)
struct ZK_WIND_AUTOROVI {
  u32 classId;
  u16 listIndex;
  u16 format4;        // always 4
  u16 panePosition;   // 0 outside a pane container, else 1-based
  u16 columnCount;
  u16 format30;       // always 30, the number of slots
  N_RV_COLUMN slots[N_RV_MAX_COLUMNS];
  u16 reserved134;
};
#pragma pack(pop)
static_assert(sizeof(N_RV_COLUMN) == 4);
static_assert(sizeof(ZK_WIND_AUTOROVI) == 136);
static_assert(offsetof(ZK_WIND_AUTOROVI, format4) == 6 && offsetof(ZK_WIND_AUTOROVI, panePosition) == 8 &&
              offsetof(ZK_WIND_AUTOROVI, columnCount) == 10 && offsetof(ZK_WIND_AUTOROVI, format30) == 12 &&
              offsetof(ZK_WIND_AUTOROVI, slots) == 14 && offsetof(ZK_WIND_AUTOROVI, reserved134) == 134);

extern ZK_WIND_AUTOROVI* gAUTOROVI;
extern u32 gNUMAUTOROVI;

void _ZK_WIND_AUTOROVI_APPLY(ZKWIND* w);
void _ZK_WIND_AUTOROVI_SAVE(ZKWIND* w);
void _ZK_WIND_AUTOROVI_LOAD();
void _ZK_WIND_AUTOROVI_WRITE();
// 1 once a remembered layout was applied to the row view: an owner that
// sizes its columns to their contents leaves the operator's widths alone.
u8 ZK_WIND_AUTOROVI_WAS_APPLIED(const N_RowView* rv);

void ZK_WIND_AUTOPOSI_RESTORE_ALL();
void ZK_WIND_AUTOPOSI_REMEMBER_ALL();

// --- The Window menu (winmenu.cpp) ------------------------------------------------------
struct ZK_WIND_MENU_ENTRY {
  ZKWIND* window;
  u16 item;
};
extern ZK_WIND_MENU_ENTRY* gWNDMENTAB;
extern u16 gNUMWNDMENTAB;
extern u8 gWINDLISTTOOLS;

constexpr i16 ZK_WIND_MENU_ID = 2005;
constexpr i16 ZK_WIND_TOOLS_MENU_ID = 202;

// The configured arrange command, 1-4 (4 side by side by default).
u16 _ZK_WIND_ARRANGE_COMMAND();
void _ZK_WIND_SETUP_WINDOWMENU();
void _ZK_WIND_HANDLE_WINDOWMENU(u16 menuId, u16 item);
// After a show or hide: with automatic arranging on and a resizable
// document window, the menu is rebuilt and the arrange command runs.
void _ZK_WIND_ARRANGE_AFTER(ZKWIND* w);
