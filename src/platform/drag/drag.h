// The drag session: drags inside the program. One drag at a time holds
// items, each a list of typed flavours whose data is given at once or only
// promised: a promised flavour is asked of the drag's send routine the
// first time a receiver wants it.
//
// While the button is down the session follows the mouse over our windows
// by the screen's z-order, draws the first item's bounds as an outline over
// every window, runs one event cycle of its owner per step (so hooks, timers
// and deferred callbacks go on) and calls the tracking handler: enter, enter
// window, in window (every step), leave window, leave. At release over a
// window the receive handler gets the drop first.
//
// The host's window system has no drag source here, so drags never leave
// the program; drops from other programs (files, text) run as a drag from
// outside: the same handler calls, at one point, without a send routine.
//
// Main thread only.
#pragma once

#include <vector>

#include "core/base/base.h"
#include "platform/canvas/canvas.h"

struct PLAT_WINDOW;
struct PLAT_DRAG;

// Tracking messages.
enum : u16 {
  PLAT_DRAG_ENTER = 1,         // the drag entered the program's windows
  PLAT_DRAG_ENTER_WINDOW = 2,
  PLAT_DRAG_IN_WINDOW = 3,
  PLAT_DRAG_LEAVE_WINDOW = 4,
  PLAT_DRAG_LEAVE = 5,         // the drag left them (it ended)
};

// Flavour flags.
enum : u32 {
  PLAT_DRAG_SENDER_ONLY = 1,   // offered to the source only
};

// The 80-byte file flavour ('hfs ', 'diry') in host byte order: a folder is
// typed 'fold' with creator 'MACS' and named in its holding folder.
#pragma pack(push, 1)
struct PLAT_DRAG_HFS {
  u32 fileType;
  u32 fileCreator;
  u16 fdFlags;
  i16 vRefNum;
  u32 parID;
  u8 name[64];  // length-prefixed, at most 63 characters
};
#pragma pack(pop)
static_assert(sizeof(PLAT_DRAG_HFS) == 80);

// The answer for a flavour an item does not have.
constexpr i16 PLAT_DRAG_NO_FLAVOR = -1852;

// The send routine: called with (drag, item, type, context) for a promised
// flavour; it answers 0 after PLAT_DRAG_SET_DATA, else an error code.
using PLAT_DRAG_SEND = i16 (*)(PLAT_DRAG* drag, u32 item, u32 type, void* context);

struct PLAT_DRAG_HANDLERS {
  i16 (*track)(u16 message, PLAT_WINDOW* window, void* ref, PLAT_DRAG* drag);
  i16 (*receive)(PLAT_WINDOW* window, void* ref, PLAT_DRAG* drag);
  void* ref;
};
// Installs the handlers for all windows (null removes them).
void PLAT_DRAG_SET_HANDLERS(const PLAT_DRAG_HANDLERS* handlers);

// The owner's event loop as a drag needs it: step runs one event cycle and
// answers 1 while the primary button is still down; mouse gives the global
// mouse position and the platform modifier bits.
struct PLAT_DRAG_PUMP {
  u8 (*step)(void* context);
  void (*mouse)(i16* h, i16* v, u32* modifiers, void* context);
  void* context;
};

// A new drag (null while another runs or when memory is short).
PLAT_DRAG* PLAT_DRAG_NEW(PLAT_DRAG_SEND send, void* context);
void PLAT_DRAG_DISPOSE(PLAT_DRAG* drag);
// 1 while a drag exists.
u8 PLAT_DRAG_RUNNING();

// Items are numbered from 1; adding a flavour to item n makes items up to n.
// Null data promises the flavour. 0 for item 0 or a type already there.
u8 PLAT_DRAG_ADD_FLAVOR(PLAT_DRAG* drag, u32 item, u32 type, const void* data, u32 size, u32 flags);
// Gives a promised flavour its data (the send routine's answer).
u8 PLAT_DRAG_SET_DATA(PLAT_DRAG* drag, u32 item, u32 type, const void* data, u32 size);
void PLAT_DRAG_SET_BOUNDS(PLAT_DRAG* drag, u32 item, const CV_RECT& bounds);

u32 PLAT_DRAG_ITEM_COUNT(const PLAT_DRAG* drag);
// Global bounds; when tracking, moved by the mouse's travel since the start.
CV_RECT PLAT_DRAG_ITEM_BOUNDS(const PLAT_DRAG* drag, u32 item);
u32 PLAT_DRAG_FLAVOR_COUNT(const PLAT_DRAG* drag, u32 item);
// The type and flags of flavour `index` (from 0) of an item; 0 past the end.
u32 PLAT_DRAG_FLAVOR_TYPE(const PLAT_DRAG* drag, u32 item, u32 index, u32* flags);
u8 PLAT_DRAG_HAS_FLAVOR(const PLAT_DRAG* drag, u32 item, u32 type);
// The data of a flavour, asking the send routine for a promised one: 0,
// PLAT_DRAG_NO_FLAVOR, or the send routine's error.
i16 PLAT_DRAG_GET_DATA(PLAT_DRAG* drag, u32 item, u32 type, std::vector<u8>* out);

// The mouse (global) and modifiers at the current step.
void PLAT_DRAG_MOUSE(const PLAT_DRAG* drag, i16* h, i16* v, u32* modifiers);
// 1 for a drop from another program.
u8 PLAT_DRAG_FROM_OUTSIDE(const PLAT_DRAG* drag);
// A receive handler marks a drop it took (drops from outside that nobody
// took go elsewhere).
void PLAT_DRAG_SET_ACCEPTED(PLAT_DRAG* drag);
u8 PLAT_DRAG_ACCEPTED(const PLAT_DRAG* drag);

// Tracks the drag until the button is released (see the top); the outline
// follows the mouse and is removed at the end. Answers 0 after a drop on a
// window, -128 when released over no window.
i16 PLAT_DRAG_TRACK(PLAT_DRAG* drag, const PLAT_DRAG_PUMP* pump);
// A drop from outside at a global point: enter, the window's enter and in
// window, receive, leave window and leave, in one go. Answers as above.
i16 PLAT_DRAG_DROP_AT(PLAT_DRAG* drag, i16 h, i16 v, u32 modifiers);
