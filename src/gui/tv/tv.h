// Tree views: a hierarchy of items (folders with children, leaves) shown in
// a row view with further columns, open/close buttons, icons per item, up
// to four command buttons and a context menu. The tree is no element type
// of its own: it makes the owner's element a pane container holding one
// pane ('TVPI', item list 2014) whose child window holds the row view
// (element 1), its scroll bars (2 and 3) and the buttons (4 to 7).
//
// The tree keeps the items; the row view shows the flat array of the items
// currently shown. Everything about the items' contents comes from the
// owner through one callback: it draws the texts, chooses the icons,
// performs the commands and may refuse or redirect moves. Without a
// callback every message answers 1.
//
// The tree's own rows can be dragged onto each other within the list; the
// drop arrives as window message 37 one async pass later.
//
// Main thread only.
#pragma once

#include "core/base/base.h"
#include "gui/rv/rv.h"

struct ZKWIND;
struct ZK_PANE;
struct ZK_PEN;
struct ZK_CICON;
struct N_TreeView;

struct N_TreeItem {
  N_TreeItem* next;        // null for the last sibling
  N_TreeItem* previous;    // the first sibling's previous is the last sibling
  N_TreeItem* parent;      // null at the top level
  N_TreeItem* firstChild;
  u8 open;
  u16 level;               // 0 at the top level
  u16 row;                 // index in the shown array while shown
  u32 userValue;
  void* userPointer;
};

struct N_TV_SHOWN {
  N_TreeItem* item;
  u16 level;
};

struct N_TV_ICON {
  ZK_CICON* icon;
  u16 width, height;
};

// The owner callback: (tree, message, item, the item's user pointer, a, b,
// c, refcon). Messages and their arguments:
//   1 child window made; 2 child window going; 3 icon of a row (a the
//   drawing context, b the icon rectangle, c u16* icon index; answer 1
//   draws icon c, 3 the folder icon with flag 0x80); 4 a cell (a context,
//   b the cell, c u16* column id, 0 the tree column); 5 selection cleared;
//   6 selection changed (c u8*, 1 while a drag runs); 7, 9, 10 buttons 4,
//   6, 7; 8 button 5 (answer 4 delete without children, 5 with them);
//   11 a row dropped on another (c the target item; answer 1 move into,
//   7 insert before, 2 select the dragged row); 12 a refused move (answer
//   1 shows the alert); 13 something dropped on a row; 14 a drag of the
//   selection starts (b Rect* bounds, c the window; answer 1: the tree
//   drags the row); 15 the context menu is built (c u32* enable mask;
//   answer 6 uses it); 16-19 cut, copy, paste, clear; 20 the default
//   action (answer 1 shows the alert); 21 an item is deleted; 22 a row was
//   double-clicked (answer 1 then sends 20); 23 a custom context item (c
//   u16* index 0-9; the answer is returned); 24 an item's open flag set (c
//   u8* the flag); 25 the same for a descendant of a recursive change;
//   27 a drag rested over the list.
using N_TV_CALLBACK = u32 (*)(N_TreeView* tree, u16 message, N_TreeItem* item, void* userPointer, void* a,
                              void* b, void* c, uintptr_t refcon);

constexpr u16 N_TV_MAX_COLUMNS = 30;
constexpr u16 N_TV_MAX_CUSTOM = 10;
constexpr u16 N_TV_MAX_LEVEL = 31;

// Tree flags.
enum : u32 {
  N_TV_FLAG_HBAR = 0x1,
  N_TV_FLAG_BUTTON_4 = 0x2,        // context command 1
  N_TV_FLAG_DELETE = 0x4,          // button 5, context command 7
  N_TV_FLAG_BUTTON_6 = 0x8,        // context command 3
  N_TV_FLAG_BUTTON_7 = 0x10,       // context command 2
  N_TV_FLAG_BAR_GAP = 0x40,
  N_TV_FLAG_FOLDERS = 0x80,        // built-in folder icons 0 and 1
  N_TV_FLAG_NO_FRAME = 0x100,
  N_TV_FLAG_NO_DRAG = 0x200,
  N_TV_FLAG_EDIT_COMMANDS = 0x400, // context commands 4 to 6
  N_TV_FLAG_NO_MENU = 0x800,
  N_TV_FLAG_PLAIN_OPEN = 0x1000,   // opening redraws without sizing columns
  N_TV_FLAG_OFFSCREEN = 0x2000,
};

struct N_TreeView {
  ZKWIND* window;          // the pane's child window
  ZK_PANE* pane;
  ZK_PEN* pen;             // the open/close buttons
  u32 flags;
  u16 iconHeight;          // also the row height
  u16 iconWidth;           // button column, one indentation step, icon slot
  u8 title[64];
  u16 columnCount;         // the tree column and the added ones
  u8 (*columnTitles)[64];  // row k-1: the title of added column k
  N_RowView rowView;       // its owner word is the tree
  u8 changing;             // the tree moves the selection itself: no 5 or 6
  u8 closing;
  u16 menuSlots[18];       // menu item of commands 1-8 and custom items 0-9
  u16 customCount;
  u8 (*customItems)[33];
  u8 contextTexts[8][33];
  N_TreeItem* firstItem;
  N_TV_SHOWN* shown;
  u32 shownCount;
  N_TV_ICON* icons;
  u16 iconCount;
  N_TV_CALLBACK callback;
  uintptr_t refcon;
  u32 serial;              // names the tree to deferred work
  u16 laidWidth, laidHeight;  // the pane size the list was last laid out in
};

// The process-wide open/close button icons (2043 for a closed item, 2044
// for an open one), loaded by the first tree.
extern ZK_CICON* gN_TV_MAC_BUTTON_OPEN;
extern ZK_CICON* gN_TV_MAC_BUTTON_CLOSED;

// --- The tree -----------------------------------------------------------------------
// Makes element `index` of the window a tree: null when anything fails
// (nothing is left behind). Icon sizes of 0 stand for 16.
N_TreeView* N_TV_NEW(ZKWIND* w, u16 index, const u8* title, u16 iconWidth, u16 iconHeight, N_TV_CALLBACK callback,
                     u32 flags, uintptr_t refcon);
// Kills the pane container; the child window's disposal frees the tree.
void N_TV_KILL(N_TreeView* tree);
// 1 and the icon's index; 0 for a null tree, id 0, a missing icon or no
// memory.
u8 N_TV_ADD_ICON(N_TreeView* tree, i16 iconId, u16 width, u16 height, u16* index);
// 0 once the tree has 30 columns.
u8 N_TV_ADD_COLUMN(N_TreeView* tree, const u8* title, u16 width, u8 redraw);
// 0 once 10 custom items exist.
u8 N_TV_ADD_CUSTOM_CTXM_ITEM(N_TreeView* tree, const u8* text);
// 10 column count (u16); 12 pane size (u16 height, u16 width); 21 the list
// has the focus (u8); 22 title. 0 for other codes or null arguments.
u8 N_TV_GET_PROPERTY(N_TreeView* tree, u16 code, void* out);
// 11 position (i16 vertical, horizontal); 12 size (u16 height, width);
// 13-20 context texts 1-8; 22 title. 1 when handled.
u8 N_TV_SET_PROPERTY(N_TreeView* tree, u16 code, const void* data, u8 redraw);

// --- Items ------------------------------------------------------------------------------
// Appends a closed item to the parent's children (null: the top level);
// null under a parent of level 31 or without memory.
N_TreeItem* N_TV_ADD_ITEM(N_TreeView* tree, N_TreeItem* parent, void* userPointer, u8 redraw, u32 userValue);
// Moves the item just before `before`, or to the end of `parent`'s
// children (null: the top level). 0, message 12 and (answer 1) the alert
// when the target is the item or lies in its subtree.
u8 N_TV_INSERT_ITEM(N_TreeView* tree, N_TreeItem* item, N_TreeItem* before);
u8 N_TV_MOVE_ITEM(N_TreeView* tree, N_TreeItem* item, N_TreeItem* parent);
// 0 for a null argument or an item with children unless asked to take them.
u8 N_TV_DELETE_ITEM(N_TreeView* tree, N_TreeItem* item, u8 withChildren, u8 redraw);
u8 N_TV_DELETE_ALL(N_TreeView* tree, u8 redraw);
// Takes the item out of its sibling list; it keeps its children.
u8 N_TV_UNLINK_ITEM(N_TreeView* tree, N_TreeItem* item);
// The first sibling of the item's list; null for an unlinked item.
N_TreeItem* N_TV_GET_ITEM_LIST_HEADER(N_TreeItem* item);
// 1 open (u8), 2 user pointer, 3 parent, 4 first child (no item: the first
// top-level item), 5 level (u16), 7 user value (u32), 8 next, 9 previous.
u8 N_TV_GET_ITEM_PROPERTY(N_TreeView* tree, N_TreeItem* item, u16 code, void* out);
// 1 open (u8), 6 open for the item and every descendant with children, 2
// user pointer, 7 user value. With rebuild the shown rows follow (0 when
// the rebuild fails).
u8 N_TV_SET_ITEM_PROPERTY(N_TreeView* tree, N_TreeItem* item, u16 code, const void* data, u8 rebuild);
N_TreeItem* N_TV_GET_SELECTED(N_TreeView* tree);
u8 N_TV_SET_SELECTED(N_TreeView* tree, N_TreeItem* item);
// Rebuilds the shown array depth first over open items; 0 without memory
// (the old array stays).
u8 N_TV_BUILD_ARRAY(N_TreeView* tree);
void N_TV_DRAW(N_TreeView* tree);
// The item's row, or with column c > 0 its cell of column id c - 1.
void N_TV_REDRAW_ITEM(N_TreeView* tree, N_TreeItem* item, u16 column);
void N_TV_AUTO_SIZE_COLUMNS(N_TreeView* tree);

// The next n rebuilds of any tree fail as if memory ran out (tests).
extern u32 gN_TV_BUILD_FAILURES;
