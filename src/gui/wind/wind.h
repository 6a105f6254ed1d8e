// Windows: one view (a platform window) with a list of elements and one
// window hook that receives every event of the window as a numbered
// message. Windows live in gWINDLIST (newest last, pane children at the
// head). This module makes them from 'DLOG'/'DITL' resources, routes view
// events into window messages, gives every hook its standard behaviour,
// keeps the application's one keyboard focus and runs the window idle.
//
// A hook may destroy its own window while it handles a message: it then
// answers non-zero to messages 1 and 22. Every walk that calls hooks
// remembers the next window first and checks it with ZK_WIND_EXISTS.
//
// Main thread only.
#pragma once

#include "core/base/base.h"
#include "core/core/core.h"
#include "gui/element/element.h"

struct ZK_VIEW;
struct ZKGDI;
struct ZK_PANE;

// The window hook: (window, message, parameter, element index, element,
// data, user data) -> answer. The user data is often the address of the
// window's extra bytes, so it is pointer-wide on this host.
using ZK_WIND_HOOK = u32 (*)(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* element, void* data,
                             uintptr_t userData);
// The size hook may change a proposed size; non-zero applies it.
using ZK_WIND_SIZE_HOOK = u8 (*)(ZKWIND* w, u16* width, u16* height);

// Window flags (bits 0-15 belong to the caller and pass to pane children).
enum : u32 {
  ZK_WIND_DIALOG = 0x10000,
  ZK_WIND_BUILT = 0x20000,
  ZK_WIND_MODIFIED = 0x40000,
  ZK_WIND_NO_VIS_MEMORY = 0x80000,
  ZK_WIND_OUTSIDE_CLICK_ENDS = 0x100000,
  ZK_WIND_NOT_POSITIONED = 0x200000,
  ZK_WIND_PANE_CHILD = 0x400000,
  ZK_WIND_SUPPRESSED = 0x800000,
  ZK_WIND_CLOSING_SENT = 0x1000000,
  ZK_WIND_DISPOSED_SENT = 0x2000000,
};

// Window messages.
enum : i16 {
  ZK_WMSG_CLICK = 1, ZK_WMSG_DRAG_BAR = 2, ZK_WMSG_CLOSE_BOX = 3, ZK_WMSG_ZOOM = 4,
  ZK_WMSG_ACTIVATE = 5, ZK_WMSG_DEACTIVATE = 6, ZK_WMSG_PANE_WILL_SHOW = 7, ZK_WMSG_PANE_SHOWN = 8,
  ZK_WMSG_PANE_HIDDEN = 9, ZK_WMSG_DRAW = 10, ZK_WMSG_GROW = 12, ZK_WMSG_HIT = 14,
  ZK_WMSG_DISABLED_HIT = 15, ZK_WMSG_FOCUS_GAINED = 16, ZK_WMSG_FOCUS_LOST = 17, ZK_WMSG_CREATE = 18,
  ZK_WMSG_DISPOSED = 19, ZK_WMSG_CLOSING = 20, ZK_WMSG_MAY_CLOSE = 21, ZK_WMSG_IDLE = 22,
  ZK_WMSG_CURSOR = 23, ZK_WMSG_WHEEL = 26, ZK_WMSG_KEY = 27, ZK_WMSG_KEY_FILTER = 28,
  ZK_WMSG_PRE_CLICK = 29, ZK_WMSG_DRAG_ENTERED = 30, ZK_WMSG_DRAG_LEFT = 31, ZK_WMSG_CELL_EDIT_ENDED = 32,
  ZK_WMSG_END_CELL_EDIT = 33, ZK_WMSG_ROW_SELECTION = 34, ZK_WMSG_VALUE_CHANGED = 35, ZK_WMSG_DROP = 36,
  ZK_WMSG_ROWS_SWAPPED = 37, ZK_WMSG_PANE_REMOVED_SET = 38, ZK_WMSG_PANE_REMOVED_CLEAR = 39,
  ZK_WMSG_POPUP_ITEM = 40, ZK_WMSG_POPUP_OPENING = 41, ZK_WMSG_BUTTON_HELD = 42, ZK_WMSG_PRESSED = 43,
  ZK_WMSG_RELEASED = 44, ZK_WMSG_DIVIDER = 45, ZK_WMSG_ROW_SELECTION_CLEARED = 46, ZK_WMSG_MENU_SETUP = 49,
  ZK_WMSG_MENU_HIT = 50, ZK_WMSG_FRONT = 51, ZK_WMSG_NOT_FRONT = 52, ZK_WMSG_COPY = 53, ZK_WMSG_PASTE = 54,
  ZK_WMSG_CUT = 55, ZK_WMSG_SELECT_ALL = 56, ZK_WMSG_CLEAR = 57, ZK_WMSG_UNDO = 58, ZK_WMSG_REDO = 59,
  ZK_WMSG_CONTEXT_ITEM = 62, ZK_WMSG_CONTEXT_OPENING = 63, ZK_WMSG_PRINT = 66, ZK_WMSG_PAGE_SETUP = 67,
  ZK_WMSG_RAW_KEY = 71,
};

struct ZK_WIND_FOCUS_ENTRY {
  u16 index;
};

struct ZKWIND {
  ZKWIND* next;
  ZKWIND* previous;
  ZK_VIEW* view;
  ZKELEMENT* elements;      // newest first
  ZK_WIND_HOOK hook;
  ZK_WIND_SIZE_HOOK sizeHook;
  i32 ditlId;
  u32 flags;
  ZK_WIND_FOCUS_ENTRY* focusChain;
  u16 focusCount;
  u16 focusPos;
  u16 focusElement;
  ZK_PANE* panes;
  ZK_PANE* owningPane;
  ZK_WIND_HOOK savedHook;
  uintptr_t userData;
  i32 userValue2;
  u32 classId;
  u8 menuName[36];
  // the caller's extra bytes follow
};

extern ZKWIND* gWINDLIST;
extern ZKWIND* gFOCUSWINDOW;
extern u16 gFOCUSINDEX;
extern u8 gKILLELEMS;
extern u8 gCLOSEALL;
extern ZKWIND* gTOPDLG;
extern ZKWIND* gTOPPAL;
extern ZKWIND* gTOPWND;
extern u16 gDLGRESULT;
// The host has no beep: each beep is counted (tests read it).
extern u32 gWIND_BEEP_COUNT;
void ZK_WIND_BEEP();

// The caller's extra bytes of a window.
inline void* ZK_WIND_EXTRA(ZKWIND* w) { return w ? reinterpret_cast<u8*>(w) + sizeof(ZKWIND) : nullptr; }

// One message to a window's hook (0 without a hook), with the element's
// index and the window's user data.
u32 _ZK_WIND_CALL(ZKWIND* w, i16 message, i16 parameter, ZKELEMENT* e, void* data);

// --- Creation and lifetime -------------------------------------------------------------
ZKWIND* ZK_WIND_NEW_EXT(u16 resId, u32 viewFlags, ZK_WIND_HOOK hook, uintptr_t userData, u32 extraBytes,
                        void** extraOut, u32 classId);
void ZK_WIND_KILL(ZKWIND* w);
void _ZK_WIND_KILL_ALL();
void ZK_WIND_KILL_ALL_BY_ID(u32 classId);
u8 ZK_WIND_KILL_CHECK(ZKWIND* w);
u8 ZK_WIND_EXISTS(const void* pointer);
// Loads the remembered tables and installs the view module's notices.
void _ZK_WIND_INIT();

// --- Queries ---------------------------------------------------------------------------------
ZKWIND* ZK_WIND_GET_LIST_HEADER();
ZKGDI* ZK_WIND_GET_GDI(ZKWIND* w);
ZKWIND* ZK_WIND_GET_TOP_WINDOW();
ZKWIND* ZK_WIND_GET_TOP_PALETTE();
ZKWIND* ZK_WIND_GET_TOP_DIALOG();
ZKWIND* ZK_WIND_GET_TOP_MOST_VISIBLE_BY_ID(u32 classId, i16 resId, u32 viewFlags);
ZKWIND* ZK_WIND_GET_FROM_SCREEN_LOCATION(Point where, ZK_VIEW** viewOut, ZKELEMENT** elementOut);
// The window a view belongs to (its owner tag is 'WIND'), else null.
ZKWIND* ZK_WIND_OF_VIEW(ZK_VIEW* v);

// --- Show and hide -----------------------------------------------------------------------------
void ZK_WIND_SHOW(ZKWIND* w);
void ZK_WIND_SHOW_PREFERED(ZKWIND* w);
void ZK_WIND_HIDE(ZKWIND* w);
void ZK_WIND_UPDATE(ZKWIND* w);
void ZK_WIND_REFRESH(ZKWIND* w);
void ZK_WIND_SELECT(ZKWIND* w);

// --- Properties and item lists --------------------------------------------------------------------
u8 ZK_WIND_SET_PROPERTY(ZKWIND* w, u16 code, i32 value, void* pointer);
u8 ZK_WIND_GET_PROPERTY(ZKWIND* w, u16 code, void* result);
u16 ZK_WIND_APPEND_DITL_EXTENDED(ZKWIND* w, void* items, i16 ditlId, u16 firstIndex);
void ZK_WIND_REMOVE_DITL_EXTENDED(ZKWIND* w, u16 from, u16 to, u8 erase);

// --- Layout scripts (layout.cpp) ---------------------------------------------------------------
// A script is a run of words read by one cursor, each node an opcode, its
// operands, then its children in preorder: 0 element (index); 1 group (box
// index; one child); 2 margin (left, top, right, bottom; one child); 3 split
// (direction, mode, size, [minimum with mode 13 percent], second size; two
// children); 4 equal (direction, count, gap; count children); 5 stack
// (direction, count, cell size; count children); 6 centre (direction,
// middle size; three children); 7 split with a 4-pixel divider (direction,
// divider index, size, second size; two children). Directions: 8 from the
// left, 9 from the top, 10 from the right, 11 from the bottom. Any other
// opcode, and a node whose operands run past the script's end, places
// nothing. Each node leaves in its rectangle the extent its content used.
struct ZK_WIND_LAYOUT_CURSOR {
  const u32* at;
  const u32* end;
};
// Lays out one node and advances the cursor past it and its children.
void _ZK_WIND_LAYOUT_RECT(ZKWIND* w, Rect* rect, ZK_WIND_LAYOUT_CURSOR* cursor);
// Lays the window's elements out in the rectangle (null: the content
// rectangle, property 3; a pane child's pane area); the rectangle gets the
// extent the top node reported.
void ZK_WIND_LAYOUT_WORDS(ZKWIND* w, Rect* rect, const u32* words, u32 count);
template <typename... Words>
void ZK_WIND_LAYOUT(ZKWIND* w, Rect* rect, Words... words) {
  static_assert(sizeof...(Words) > 0 && sizeof...(Words) <= 1024, "a layout script of 1 to 1024 words");
  const u32 script[] = {u32(words)...};
  ZK_WIND_LAYOUT_WORDS(w, rect, script, u32(sizeof...(Words)));
}

// --- Events (wind_events.cpp) -------------------------------------------------------------------------
u32 _ZK_WIND_CLICKHOOK(ZK_VIEW* view, u32 message, uintptr_t parameter, uintptr_t owner);
u32 _ZK_WIND_CLICKHOOK_WIND(ZKWIND* w, i16 message, void* data);
// The standard handling of a hit (message 14) on a widget element, by
// element type: the widgets' install calls register theirs. `via` is the
// clicked element when a linked element (a scroll bar) hands its click on,
// else null.
using ZK_WIND_HIT_PROC = u32 (*)(ZKWIND* w, ZKELEMENT* e, ZKELEMENT* via);
void ZK_WIND_SET_HIT_PROC(u16 type, ZK_WIND_HIT_PROC proc);
ZK_WIND_HIT_PROC ZK_WIND_GET_HIT_PROC(u16 type);
// The context-menu module's handling of a click on (window, element index,
// 0 for none): 1 when it took the click. Asked first on every click.
using ZK_WIND_CONTEXT_PROC = u8 (*)(ZKWIND* w, u16 index);
void ZK_WIND_SET_CONTEXT_PROC(ZK_WIND_CONTEXT_PROC proc);
// The row view's in-place cell editing, registered by the row view's
// install: `end` ends the edit in progress and answers the list element
// index (0 when none); `current` answers the window that holds the edit
// (null when none) and, through the pointers (either may be null), the
// temporary field's and the list's element indexes.
struct ZK_WIND_CELL_EDIT_PROCS {
  u16 (*end)();
  ZKWIND* (*current)(u16* field, u16* list);
};
void ZK_WIND_SET_CELL_EDIT_PROCS(ZK_WIND_CELL_EDIT_PROCS procs);
// The window holding a cell edit in progress, null when none.
ZKWIND* ZK_WIND_GET_CELL_EDIT(u16* field, u16* list);
u32 ZK_WIND_HANDLE_STD_EVENT(ZKWIND* w, u16 message, u16 parameter, i16 index, ZKELEMENT* element, void* data);
u32 ZK_WIND_SEND_EVENT(i16 message, i16 parameter, i16 index, uintptr_t data, u8 alsoInactive, u32 classId);
// A click on the element as the window's hook sees one (enabled and visible
// elements only); a button shows pressed until the platform clock has moved
// on four frames, the hit itself goes out at once.
void ZK_WIND_HIT_ELEMENT(ZKWIND* w, i16 index);
// Puts back the buttons whose pressed look has had its time (window idle).
void _ZK_WIND_HIT_FLASH_IDLE();
// Drops the pressed looks of a window that goes.
void _ZK_WIND_HIT_FLASH_FORGET(ZKWIND* w);
void ZK_WIND_HIT_CLOSEBOX(ZKWIND* w);
u16 ZK_WIND_DISPATCH_KEY_FILTER_MSG(void* keyRecord);
// The same for a translated key code (the core's filter entry).
u16 ZK_WIND_DISPATCH_KEY_FILTER_KEY(u16 key, void* keyRecord);
void _ZK_WIND_KEY_ALL(u16 key);
void ZK_WIND_HANDLE_KEY_EVENT(ZKWIND* w, u16 key);
u8 ZK_WIND_HANDLE_AUTOKEY(ZKWIND* w, u16 key);
u8 ZK_WIND_HANDLE_EDIT_MENU(u16 command);
// Enter, Return and Escape hit the front dialog's default or cancel button:
// 1 when a button was hit.
u8 _ZK_WIND_DIALOG_KEY(u16 key);
u8 _ZK_WIND_DIALOG_ON_TOP();

// --- Focus (wind_focus.cpp) ----------------------------------------------------------------------------
ZKWIND* ZK_WIND_GETFOCUS(u16* index);
void ZK_WIND_SETFOCUS(ZKWIND* w, u16 index);
u16 ZK_WIND_ADD_FOCUS(ZKWIND* w, i16 index);
u16 ZK_WIND_NEXT_FOCUS(ZKWIND* w);
u16 ZK_WIND_PREV_FOCUS(ZKWIND* w);
void _ZK_WIND_ADD_FOCUS_BUTTONS(ZKWIND* w);
// Removes every chain entry naming the index.
void _ZK_WIND_FOCUS_FORGET(ZKWIND* w, u16 index);

// --- Dialog end and idle (wind_idle.cpp) ---------------------------------------------------------------
void ZK_DLG_DONE(ZKWIND* w, u16 result);
void _ZK_WIND_IDLE_ALL();

// --- Tooltips (wind_tooltips.cpp) ------------------------------------------------------------------------
// The tooltip window while shown, and the element whose tooltip showed last
// (compared only, never followed).
extern ZKWIND* gTOOLTIPWINDOW;
extern ZKELEMENT* gTOOLTIPLASTELEMENT;
// Once a frame: shows the tooltip of the element under the resting mouse
// (not while the button is down or with the behaviour's tooltips off) and
// hides a tooltip whose time is up.
void _ZK_WIND_TOOLTIPS_IDLE();
// On every mouse move: restarts the rest delay and keeps, replaces or ends
// a shown tooltip by the element now under the mouse.
void _ZK_WIND_TOOLTIPS_MOUSE_MOVE();
void _ZK_WIND_TOOLTIPS_SHOW();
void _ZK_WIND_TOOLTIPS_HIDE();
// The tooltip window's hook (user data: the text); answers 0.
u32 _ZK_WIND_TOOLTIPS_HOOK(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* element, void* data,
                           uintptr_t userData);

// --- Remembered positions (autoposi.cpp) ------------------------------------------------------------------
// One 104-byte record per kind of window, stored under "Desktop Layout".
#pragma pack(push, 1)
struct ZK_WIND_AUTOPOSI {
  u32 classId;
  i16 resId;
  u16 reserved6;
  u32 layerFlags;
  u8 visibilityRemembered;
  u8 wasVisible;
  u8 wasMinimised;
  u8 reserved15;
  i16 top, left;
  u16 height, width;
  u8 title[64];
  u8 reserved88[16];
};
#pragma pack(pop)
static_assert(sizeof(ZK_WIND_AUTOPOSI) == 104);
extern ZK_WIND_AUTOPOSI* gAUTOPOSI;
extern u32 gNUMAUTOPOSI;
u8 ZK_WIND_AUTOPOSI_RESTORE(ZKWIND* w);
void ZK_WIND_AUTOPOSI_REMEMBER(ZKWIND* w);
void _ZK_WIND_AUTOPOSI_LOAD();
void _ZK_WIND_AUTOPOSI_WRITE();

// Fills the core's GUI table entries of the window module (start and end,
// frame idle, keys, edit commands); call after the view module filled its
// own, whose start, end and frame idle these wrap.
void ZK_WIND_FILL_GUI_PROCS(ZK_CORE_GUI_PROCS* procs);
// The view module's and the window module's entries, added to the core's
// table as it stands (before the core starts).
void ZK_WIND_INSTALL();
