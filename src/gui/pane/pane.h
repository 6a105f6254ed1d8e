// Panes: containers inside a window that show one child window (a pane
// child sharing the container's view) per entry, one at a time, usually
// chosen by a tab control drawn on the container element. Each pane child
// has its own elements (from its own item list), its own hook and its own
// focus chain; it is made on first show and, unless the container keeps all
// panes, destroyed when another pane is chosen.
//
// While a window holds containers, the containers own three hooks: the
// window's hook (saved once, put back with the last container), the view's
// click hook (which routes clicks, drawing and the rest to the pane child
// under the mouse or the selected one) and the container element's hook.
// Containers nest: a pane child may itself hold containers.
//
// Without flag 4 the container element becomes a tab control (style 0, or
// the rounded style 4 with flag 16) with one tab per pane, numbered from 1
// in the order of addition; the area starts below the tab strip. A click on
// a tab selects its pane.
//
// Main thread only.
#pragma once

#include "core/base/base.h"
#include "gui/view/view.h"
#include "gui/wind/wind.h"

// Container flags.
enum : u32 {
  ZK_PANE_WHOLE_VIEW = 1,      // the area is the view's content
  ZK_PANE_ELEMENT_AREA = 2,    // the area is the element's current position
  ZK_PANE_NO_TABS = 4,
  ZK_PANE_TABS_NO_FRAME = 8,
  ZK_PANE_TABS_STYLE_4 = 16,   // without 8 the tab element also gets property 37 (the area's height)
  ZK_PANE_KEEP_ALL = 32,       // every pane child is made when added and kept when switching
  ZK_PANE_FOLLOW_GROW = 64,    // with 1: the area follows the window's size
};

constexpr u16 ZK_PANE_NONE = 65535;

struct ZK_PANE_ENTRY {
  u16 ditlId;
  u32 paneId;           // the caller's id; also the pane child's class id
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
  void* tabControl;     // the tab control's record (N_TabBar); null without tabs
  ZK_ELEMENT_HOOK savedElementHook;
  void* savedElementState;
  u32 flags;
  u16 elementIndex;
  ZK_PANE_ENTRY* entries;
  u16 entryCount;
  u16 selected;         // ZK_PANE_NONE when none
  Rect area;            // view coordinates
};

// Makes element `elementIndex` of `w` a container. With flag 2 the area is
// the element's position; a rectangle moves the element there; without
// either the container covers the whole view (flag 1 is added). Null for a
// null window, an index without element, or no memory.
ZK_PANE* ZK_PANE_NEW(ZKWIND* w, u16 elementIndex, const Rect* rect, u32 flags);
// Appends a pane: the item list `ditlId` with `hook` (window-hook form, given
// `userData`) as its hook. With flag 32 the pane child is made at once and
// kept hidden. 1, or 0 for a null pane or no memory.
u8 ZK_PANE_ADD(ZK_PANE* p, const u8* title, u32 paneId, u16 ditlId, u16 reserved, ZK_WIND_HOOK hook, u32 userData);
// Shows the pane of `paneId` (hiding the current one): 1 when it is shown
// or already was; 0 when the current pane refused to go (message 21), no
// pane has the id, or the new pane refused to be made (message 18).
u8 ZK_PANE_SELECT(ZK_PANE* p, u32 paneId, u8 updateTabs);
// Destroys the pane children, gives the element and (with the last
// container) the window their hooks back and frees the container.
void ZK_PANE_KILL(ZK_PANE* p);
// Moves and sizes the area; 65535 keeps a value. 1, 0 for a null pane.
u8 ZK_PANE_SET_POS(ZK_PANE* p, i16 left, i16 top, u16 width, i16 height);
// Enables or disables a pane's tab: 1 when the pane id has a tab.
u8 ZK_PANE_SET_TAB_STATE(ZK_PANE* p, u32 paneId, u8 enabled);
void ZK_PANE_GET_POS(ZK_PANE* p, Rect* out);
// The selected pane's id, 0 when none.
u32 ZK_PANE_GET_SELECTED(ZK_PANE* p);
ZKWIND* ZK_PANE_GET_SELECTED_WIND(ZK_PANE* p);
// The owning pane of a pane child, else null.
ZK_PANE* ZK_PANE_GET_PANE(ZKWIND* w);
// Where Tab goes after the last focus entry of a window: the window itself
// when it is not a pane child (with a beep when it holds pane containers);
// for a pane child, the first child of a later pane of the same container
// that has a focus chain, else the container window.
ZKWIND* ZK_PANE_WALK_FWD(ZKWIND* w);
// A message to the container window's own hook (with its user data), for a
// pane child's hook to tell its container about changes; 0 for a null pane
// or no hook.
u32 ZK_PANE_SEND_CONTAINER_MSG(ZK_PANE* p, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data);

// The hooks the containers install.
u32 _ZK_PANE_VIEW_EVENTS(ZK_VIEW* view, u32 message, uintptr_t parameter, uintptr_t owner);
u32 _ZK_PANE_WIND_CONTAINER_EVENTS(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                                   uintptr_t userData);
u32 _ZK_PANE_WIND_CHILD_EVENTS(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                               uintptr_t userData);
u32 _ZK_PANE_CALL_CHILD(ZKWIND* child, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data);
u32 _ZK_PANE_ELEMENT_HOOK(ZKELEMENT* e, i16 message, u16 first, uintptr_t second, uintptr_t ref);
