// Panes: containers inside a window that show one child window (a pane
// child sharing the container's view) per entry. This header holds the
// records and the walk that keyboard focus uses to move across panes; the
// containers' creation, switching and routing build on it.
//
// Main thread only.
#pragma once

#include "core/base/base.h"
#include "gui/wind/wind.h"

struct ZK_PANE_ENTRY {
  u16 ditlId;
  u32 paneId;
  ZKWIND* window;       // the pane child, null while not made
  ZK_WIND_HOOK hook;
  u32 userData;
  u16 itemCountPlusOne;
  u16 position;
};

struct ZK_PANE {
  ZK_PANE* next;
  ZK_PANE* previous;
  ZKELEMENT* element;
  ZKWIND* window;       // the container window
  void* tabControl;
  ZK_ELEMENT_HOOK savedElementHook;
  void* savedElementState;
  u32 flags;
  u16 elementIndex;
  ZK_PANE_ENTRY* entries;
  u16 entryCount;
  u16 selected;         // 65535 when none
  Rect area;
};

// The owning pane of a pane child, else null.
ZK_PANE* ZK_PANE_GET_PANE(ZKWIND* w);
// Where Tab goes after the last focus entry of a window: the window itself
// when it is not a pane child (with a beep when it holds pane containers);
// for a pane child, the first child of a later pane of the same container
// that has a focus chain, else the container window.
ZKWIND* ZK_PANE_WALK_FWD(ZKWIND* w);
