// The tree view's own helpers, shared by its files.
#pragma once

#include "gui/tv/tv.h"
#include "gui/wind/wind.h"

namespace zktv {

constexpr u32 kPaneId = FOURCC("TVPI");
constexpr u16 kDialog = 2014;
constexpr u16 kTexts = 2060;
constexpr u16 kRefusedText = 9, kNoActionText = 10;
constexpr i16 kMenuId = 10000;
constexpr u16 kList = 1, kVBar = 2, kHBar = 3;

// One message to the owner; 1 without a callback.
u32 Send(N_TreeView* tree, u16 message, N_TreeItem* item, void* a = nullptr, void* b = nullptr, void* c = nullptr);
// The standard alert with a text of the tree's list.
void Alert(u16 text);

// The live trees, for the pane hook and deferred work to find theirs.
void Register(N_TreeView* tree);
void Forget(N_TreeView* tree);
N_TreeView* OfChild(ZKWIND* w);
N_TreeView* BySerial(u32 serial);

bool Shown(const N_TreeView* tree, const N_TreeItem* item);
// The item of a shown row, null past the shown count.
N_TreeItem* ItemAt(const N_TreeView* tree, u32 row);
// 1 when `target` is the item or lies in its subtree.
bool Within(const N_TreeItem* item, const N_TreeItem* target);
// The row count follows the shown array without drawing; `quiet` keeps
// the selection messages the row view sends from the owner.
void SetRows(N_TreeView* tree, bool quiet);
// The row becomes the selection; the owner hears of it (message 6 through
// the pane hook) unless `quiet`.
void Select(N_TreeView* tree, u32 row, bool quiet);
// No selection; the owner hears of it (message 5) unless `quiet`.
void Clear(N_TreeView* tree, bool quiet, u8 redraw);
// A rebuild after items were freed or moved failed: the old array may
// name freed items, so the tree shows no rows at all.
void ShowNothing(N_TreeView* tree);
// The message to the pane hook as the row view would send it.
u32 ToHook(N_TreeView* tree, i16 message, i16 parameter = 0, void* data = nullptr);

// The pane child's hook, the row view's draw procedure and its drag.
u32 PaneHook(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data, uintptr_t userData);
void DrawCell(N_RowView* rv, i16 part, u16 row, u16 column, Rect cell, u8 color);
void Drag(N_RowView* rv);
// 1 while a drag of a row runs or its drop waits to be delivered.
extern u8 gDragging;

}  // namespace zktv
