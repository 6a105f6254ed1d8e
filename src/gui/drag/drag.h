// Drag and drop of window elements: a drag offers a list of typed flavours
// (their data is given only when a receiver asks), elements register as
// drop targets for flavour types, and the tracking and receive handlers
// installed with the platform's drag session find the target under the
// mouse, highlight it, move a text caret, scroll and mark row views, and
// hand the dropped data over: text into text fields, a colour into a colour
// picker, a row reorder (message 37) or a flavour list (message 36) to the
// window hook, delivered from the async hook after the drag has ended.
// The clipboard calls sit here too, over the platform's flavoured clipboard.
//
// Main thread only.
#pragma once

#include "core/base/base.h"
#include "core/core/core.h"

struct ZKWIND;
struct ZKELEMENT;
struct CV_REGION;
struct N_RowView;

// One offered or received flavour. In a received list only the first entry
// carries the row, column, target and count.
struct ZK_DRAG_FLAVOR {
  u32 type;
  void* data;
  u32 size;
  u32 flags;          // ZK_DRAG_FLAVOR_* below
  u16 row;            // the row view row dropped on (its row count below the last row), else 0
  u16 column;         // the row view column dropped on
  ZKELEMENT* target;  // the element that received the drop
  u16 count;          // flavours in the list
};
enum : u32 {
  ZK_DRAG_FLAVOR_KEEP = 0,     // the caller keeps the data
  ZK_DRAG_FLAVOR_HANDLE = 1,   // disposed after the drag ('PICT' data; a memory block here)
  ZK_DRAG_FLAVOR_BLOCK = 2,    // a memory block freed after the drag
};

// A file of an 'hfs ' or 'diry' flavour (an array of them in received lists).
#pragma pack(push, 1)
struct ZK_DRAG_FILE {
  u32 fileType;
  u32 fileCreator;
  u16 fdFlags;
  ZK_FSPEC location;
  u8 folder;          // set by the receiver: a folder whose own id was resolved
};
#pragma pack(pop)

// Options of ZK_DRAG.
enum : u16 {
  ZK_DRAG_OPT_SELF = 1,     // the source element may be a target too
  ZK_DRAG_OPT_OUTLINE = 2,  // drag the given outline, not a small box round the mouse
};

// Cursors of the drag.
enum : u16 {
  ZK_DRAG_CURSOR_UP = 2009,      // over a list's top band
  ZK_DRAG_CURSOR_DOWN = 2010,    // over its bottom band
  ZK_DRAG_CURSOR_ACCEPT = 2011,
  ZK_DRAG_CURSOR_MOVE = 2014,    // rows of the source list would move
};

constexpr u32 ZK_DRAG_ANY = FOURCC("****");

// Core start-up: clears the table and the state and installs the tracking
// and receive handlers.
void _ZK_DRAG_INIT();
void _ZK_DRAG_KILL();

// Registers element `index` of the window for a flavour type ('****': all):
// 1, also when registered already; 0 when the element does not exist or has
// no owner window (reported) or memory is short.
u8 ZK_DRAG_ADD_ELEMENT_FLAVOR(ZKWIND* w, u16 index, u32 type);
// Removes the element's registration for the type, all of its types with
// type 0, or with index 0 every registration of the window.
void ZK_DRAG_REMOVE_ELEMENT_FLAVOR(ZKWIND* w, u16 index, u32 type);
// The registrations held (tests and the element kill).
u32 ZK_DRAG_REGISTRATION_COUNT(ZKWIND* w, u16 index);

// Starts a drag from element `index` and tracks it until release: 1 when a
// drag ran, 0 when refused (drag and drop off, no element, no flavours, a
// drag already running). Flavours with null data are not offered but their
// flags are honoured after the drag, like every other's.
u8 ZK_DRAG(ZKWIND* w, u16 index, ZK_DRAG_FLAVOR* flavors, u16 count, const CV_REGION* outline,
           const Rect* rect, u16 options);
// 1 while a drag is tracked or a row reorder waits for delivery.
u8 ZK_DRAG_DRAGGING();
// Whether the click that is down turns into a drag: a move of more than 3
// pixels within 1 second sets the drag-start cursor and answers 1; release
// or time-out 0; 0 at once with drag and drop off, the button up, or a drag
// running.
u8 ZK_DRAG_TEST_DRAG_START();
// The same test without those checks and the cursor, within 2 seconds.
u8 ZK_DRAG_TEST_MOUSE_MOVE();
// Feedback of ZK_DRAG_RECT: (window under the mouse or null, local point,
// reference) -> answer kept.
using ZK_DRAG_RECT_FEEDBACK = u32 (*)(ZKWIND* w, Point local, u32 reference);
// Drags a rectangle's outline while the button is down; at release the
// rectangle (moved, local to the window under the mouse), that window and
// the local mouse point come back. Answers the feedback's last answer, 1
// without one.
u32 ZK_DRAG_RECT(Point* point, ZKWIND** window, Rect* rect, ZK_DRAG_RECT_FEEDBACK feedback, u32 reference);
// The bounds of the first item of the last received drag, local to the
// target window.
void ZK_DRAG_GET_DROPRECT(Rect* out);

// The clipboard.
void ZK_CLIP_CLEAR();
u8 ZK_CLIP_HAS_FLAVOR(u32 type);
// A new memory block with the data of the type and its size; null when absent.
void* ZK_CLIP_GET(u32* size, u32 type);
// Adds a flavour without clearing the others; 1 when set.
u8 ZK_CLIP_SET(const void* data, u32 size, u32 type);

// A drop from another program at a global point (the platform layer's file
// and text drop events): files are offered as 'hfs ' (one item each), text
// as 'utxt' and, when it has an 8-bit form, 'TEXT'. Answers 1 when an
// element took the drop; files nobody took go to the core's file drop.
u8 ZK_DRAG_DROP_FILES(const char* paths, Point where);
u8 ZK_DRAG_DROP_TEXT(const char* utf8, Point where);
