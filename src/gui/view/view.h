// Views: the framework's wrapper of one platform window. A view owns its
// window (from the screen service), a drawing context for the content, a
// background, a zoom history and one click hook through which every mouse,
// drawing and state event of the window reaches its owner. Windows, panes,
// dialogs and text windows all reach the screen through a view.
//
// Every view belongs to one of six layers (background, document, palette,
// toolbar, dialog, front) that decide its stacking and hilite; the screen
// service's z-order is rebuilt from the layer tables, nothing else orders
// the windows. Every view lives in `gVIEWLIST`, newest first.
//
// Without a GUI (`ap` flag bit 0) views are still made and hold a drawing
// context of the requested bounds, but no window; calls that need the
// window do nothing and queries answer 0.
//
// Main thread only. Drawing and coordinate conversions run inside the
// drawing lock (GDI_ENTER / GDI_LEAVE on the view's context).
#pragma once

#include "core/base/base.h"
#include "core/core/core.h"
#include "gui/gdi/gdi.h"
#include "gui/pen/pen.h"
#include "platform/screen/screen.h"

struct ZK_VIEW;

// The click hook: (view, message, parameter, owner) -> answer. Parameters
// that carry a pointer (a click point, a size) are passed as the pointer's
// value; the owner is the creator's reference (a window record for window
// views), pointer-wide on this host.
using ZK_VIEW_HOOK = u32 (*)(ZK_VIEW* view, u32 message, uintptr_t parameter, uintptr_t owner);

// View flags.
enum : u32 {
  ZK_VIEW_FLAG_CLOSE = 0x1,
  ZK_VIEW_FLAG_ZOOM = 0x2,
  ZK_VIEW_FLAG_GROW = 0x4,        // resizable; grow box in the bottom-right 15 x 15 of the content
  ZK_VIEW_FLAG_PALETTE = 0x8,
  ZK_VIEW_FLAG_DIALOG = 0x10,
  ZK_VIEW_FLAG_DOCUMENT = 0x20,   // the default layer
  ZK_VIEW_FLAG_FLOATING = 0x40,   // floating look with a collapse box; top inset + 5
  ZK_VIEW_FLAG_PLAIN = 0x100,     // no frame, no title
  ZK_VIEW_FLAG_TOOLBAR_TOP = 0x200,     // the flag word becomes 0x300
  ZK_VIEW_FLAG_TOOLBAR_BOTTOM = 0x400,  // the flag word becomes 0x500
  ZK_VIEW_FLAG_FRONT = 0x800,
  ZK_VIEW_FLAG_BACKGROUND = 0x1000,
  ZK_VIEW_FLAG_NO_POSITION = 0x2000,    // the window module remembers no position
  ZK_VIEW_FLAG_OWN_ERASE = 0x8000,      // the hook erases (message 11)
  ZK_VIEW_FLAG_DRAWER = 0x10000,
};

// View messages (hook answers 0 unless stated).
enum : u32 {
  ZK_VIEW_MSG_CLICK = 1,       // parameter: Point* in view coordinates
  ZK_VIEW_MSG_TITLE_CLICK = 2, // non-zero: handled; 0: the framework drags
  ZK_VIEW_MSG_CLOSE = 3,
  ZK_VIEW_MSG_ZOOM = 4,
  ZK_VIEW_MSG_HILITED = 5,
  ZK_VIEW_MSG_UNHILITED = 6,
  ZK_VIEW_MSG_WILL_SHOW = 7,
  ZK_VIEW_MSG_SHOWN = 8,
  ZK_VIEW_MSG_WILL_HIDE = 9,   // non-zero refuses the hide
  ZK_VIEW_MSG_DRAW = 10,
  ZK_VIEW_MSG_ERASE = 11,      // flag 0x8000 only, clipped; non-zero: erased
  ZK_VIEW_MSG_RESIZE = 12,     // parameter: Point* (v = height, h = width), or 0 after a toolbar re-lay
  ZK_VIEW_MSG_CURSOR = 23,     // answer: the 'CURS' id (0 = arrow)
  ZK_VIEW_MSG_WHEEL = 26,
};

// Background kinds.
enum : u16 { ZK_VIEW_BG_NONE = 0, ZK_VIEW_BG_COLOR = 1, ZK_VIEW_BG_OFFSCREEN = 2, ZK_VIEW_BG_PICTURE = 3 };

// Zoom states.
enum : u16 { ZK_VIEW_ZOOM_STANDARD = 0, ZK_VIEW_ZOOM_FULL = 1, ZK_VIEW_ZOOM_MINIMAL = 2, ZK_VIEW_ZOOM_USER = 3,
             ZK_VIEW_ZOOM_TOGGLE = 4 };

struct ZK_VIEW {
  ZK_VIEW* next;  // gVIEWLIST links (a MEM_LLD node)
  ZK_VIEW* previous;
  i16 resId;                 // the 'DLOG' the view was made from, 0 without
  u8 title[100];             // length-prefixed, at most 99 characters
  ZKGDI gdi;                 // bounds = content (0, 0, height, width); port = the window's content
  ZK_VIEW_HOOK hook;
  uintptr_t owner;
  u32 ownerTag;              // 'WIND' when the owner is a window record
  u8 hilited;
  u8 shown;                  // ZK_VIEW_SHOW .. ZK_VIEW_HIDE; layer queries count only these
  u8 visibleBeforeSuspend;
  u32 flags;
  i16 insets[4];             // left, top, right, bottom: the frame around the content
  u16 zoomState;
  u16 hiddenByPref;
  Point zoomPos[4];          // (v, h) of the content's top-left for states 0 to 3
  Point zoomSize[4];         // (v = height, h = width)
  Point lastClick;           // view coordinates
  u16 bgKind;
  ZKGDI* bgOffscreen;        // kind 2, owned
  RGBColor bgColor;          // kind 1
  void* bgPicture;           // kind 3
  i16 bgPictureId;           // 0 when the caller handed the picture over
  PLAT_WINDOW* window;       // its reference value holds the view
  u8 updatePending;          // ZK_VIEW_UPDATE asked for a later update
};

extern ZK_VIEW* gVIEWLIST;

// Structure insets of our window definitions (fixed, named).
constexpr i16 ZK_VIEW_FLOATING_EXTRA_TOP = 5;

// View preference block offsets (the window module keeps the block).
enum : u32 { ZK_VIEW_PREF_FORMAT = 0, ZK_VIEW_PREF_HIDDEN = 2, ZK_VIEW_PREF_POS = 16, ZK_VIEW_PREF_SIZE = 32 };
constexpr u32 ZK_VIEW_PREF_MIN_SIZE = 36;

// --- Creation and lifetime -----------------------------------------------------------
// A new hidden view from a 'DLOG' (bounds and title) or, with id 0, bounds
// (100, 100, 200, 200) and no title. Null without a hook, for a missing
// 'DLOG', or when the record or the window cannot be made. Toolbar flags
// replace the whole flag word (0x300 / 0x500); without a layer bit the
// document layer is added.
ZK_VIEW* ZK_VIEW_NEW(i16 resId, u32 flags, ZK_VIEW_HOOK hook, uintptr_t owner);
// Hides and frees a view and its window. Window records of panes that still
// name the view are detached by the window module (their view pointer is
// cleared) through the kill notice below.
void ZK_VIEW_KILL(ZK_VIEW* view);
// 1 when *view is in gVIEWLIST; else 0 and *view is cleared.
u8 ZK_VIEW_EXISTS(ZK_VIEW** view);
// The view a platform window holds, when it still exists; else null.
ZK_VIEW* _ZK_VIEW_GET_VIEW(PLAT_WINDOW* window);

// The window module's notice of a view being killed: it answers whether a
// pane child still named the view (reported once) after clearing those
// references. Null: no window module.
using ZK_VIEW_KILL_NOTICE = u8 (*)(ZK_VIEW* view);
void ZK_VIEW_SET_KILL_NOTICE(ZK_VIEW_KILL_NOTICE notice);

void ZK_VIEW_SHOW(ZK_VIEW* view);
void ZK_VIEW_HIDE(ZK_VIEW* view);
// Brings a non-drawer view to the front of its layer.
void ZK_VIEW_ACTIVATE(ZK_VIEW* view);
void ZK_VIEW_MINIMIZE(ZK_VIEW* view, u8 collapse);
u8 ZK_VIEW_IS_MINIMIZED(ZK_VIEW* view);

// --- Queries --------------------------------------------------------------------------
u8 ZK_VIEW_IS_VISIBLE(ZK_VIEW* view);  // the window shows (a drawer: open)
u8 ZK_VIEW_IS_HILITED(ZK_VIEW* view);
u8 ZK_VIEW_IS_ACTIVE(ZK_VIEW* view);   // visible and hilited
u8 ZK_VIEW_IS_COLOR(ZK_VIEW* view);    // 0 in scheme 4, else the context's colour flag
ZKGDI* ZK_VIEW_GET_GDI(ZK_VIEW* view);
// Disposes a pen of a widget's own. A view's context keeps the pen it
// selected last and touches it at the next selection, so the pen is first
// taken out of every view's selection. Standard pens are left alone.
void ZK_VIEW_DISPOSE_PEN(ZK_PEN* pen);

// --- Drawing --------------------------------------------------------------------------
void ZK_VIEW_DRAW(ZK_VIEW* view);     // no erase
void ZK_VIEW_REFRESH(ZK_VIEW* view);  // erase first
// Asks for a later update of the whole content (served by the view idle).
void ZK_VIEW_UPDATE(ZK_VIEW* view);
void _ZK_VIEW_UPDATE(ZK_VIEW* view);
void ZK_VIEW_DRAW_GROW(ZK_VIEW* view);
// Serves pending updates of every view (called once a frame).
void _ZK_VIEW_IDLE();

// --- Geometry (screen pixels; positions are the content's top-left) ---------------
void ZK_VIEW_GET_SIZE(ZK_VIEW* view, i16* width, i16* height);
void ZK_VIEW_SET_SIZE(ZK_VIEW* view, i16 width, i16 height, u8 refresh);
void ZK_VIEW_GET_POS(ZK_VIEW* view, i16* h, i16* v);
void ZK_VIEW_SET_POS_EXTENDED(ZK_VIEW* view, i16 h, i16 v, u8 keepOnScreen);
// The keep-on-screen rule alone: a position (h, v) pulled onto the desktop.
void _ZK_VIEW_KEEP_ON_SCREEN(const ZK_VIEW* view, i16* h, i16* v);
void ZK_VIEW_CENTRE(ZK_VIEW* view);
// A hidden document view still where its creation put it (nothing moved it
// since) is placed again by the creation rule, one title bar below and right
// of the front-most shown document: windows made while the others were
// hidden do not open one over the other. Other views are left alone.
void _ZK_VIEW_PLACE_UNMOVED(ZK_VIEW* view);
void ZK_VIEW_ZOOM(ZK_VIEW* view, u16 state);
// Drags the window while the button is held; start in screen coordinates
// (null: the current mouse). 1.
u8 ZK_VIEW_DRAG(ZK_VIEW* view, const Point* start);
void ZK_VIEW_GET_PREF(ZK_VIEW* view, void* block);
void ZK_VIEW_SET_PREF(ZK_VIEW* view, const void* block);

// --- Coordinates ------------------------------------------------------------------------
u8 ZK_VIEW_GET_LOCAL_MOUSE(ZK_VIEW* view, Point* out, const Point* screenPoint);
void ZK_VIEW_GET_LOCAL_MOUSE_FROM_CLICK(ZK_VIEW* view, Point* out);
void ZK_VIEW_GET_GLOBAL_MOUSE_FROM_CLICK(ZK_VIEW* view, Point* out);
void ZK_VIEW_GET_GLOBAL_MOUSE(ZK_VIEW* view, Point* out);
void ZK_VIEW_LOCAL_TO_GLOBAL_POINT(ZK_VIEW* view, Point p, Point* out);
void ZK_VIEW_GLOBAL_TO_LOCAL_POINT(ZK_VIEW* view, Point p, Point* out);
void ZK_VIEW_RECT_TO_GLOBAL(ZK_VIEW* view, Rect* r);
void ZK_VIEW_RECT_TO_LOCAL(ZK_VIEW* view, Rect* r);

// --- Properties ---------------------------------------------------------------------------
// 1 picture id background, 2 picture handle, 3 RGB colour, 4 offscreen
// background (picture id or 0), 5 none, 6 title (value: encoding), 7 opacity
// (value percent, or pointer to an f32), 8 and 9 parent view.
u8 ZK_VIEW_SET_PROPERTY(ZK_VIEW* view, u16 code, u32 value, void* pointer);
// Code 6 only: the title (at most 99 characters) into a 100-byte buffer.
u8 ZK_VIEW_GET_PROPERTY(ZK_VIEW* view, u16 code, u8* out);

// --- Mouse-down on a window -----------------------------------------------------------------
// Event kinds: 1 mouse-down, 2 update. part: a PLAT_PART_*; where: global.
// Answers 1 when a box was released inside, else 0.
u32 _ZK_VIEW_SYSTEM_EVENT_MAC(u16 kind, u16 part, PLAT_WINDOW* window, Point where);
// The window module's notice of a click outside the front dialog: 1 when
// it ended the dialog (a dialog that closes on an outside click). Null:
// every outside click only lets the other window be moved.
using ZK_VIEW_OUTSIDE_CLICK = u8 (*)(ZK_VIEW* dialog);
void ZK_VIEW_SET_OUTSIDE_CLICK(ZK_VIEW_OUTSIDE_CLICK proc);
// The window module's answer for the first click into a document view that
// is not in front: 1 when the click lands on a control that acts at once
// (a button: a play pressed on air is not to be lost to the activation),
// so the click activates the view and goes on to the control. Null, or 0:
// with click-through off the click only activates.
using ZK_VIEW_FIRST_CLICK = u8 (*)(ZK_VIEW* view, Point local);
void ZK_VIEW_SET_FIRST_CLICK(ZK_VIEW_FIRST_CLICK proc);
// The core's mouse-down: finds the window and part under the event's point
// and hands it on. 1 when a view took it.
u8 _ZK_VIEW_MOUSE_DOWN(const EventRecord* event, u16 button);
// Double-click distance: a second click further than this (either axis)
// from the last one is a single click.
constexpr i16 ZK_VIEW_DOUBLE_CLICK_SLOP = 6;

// --- Layers, stacking, hilite (layers.cpp) ------------------------------------------------
extern ZK_VIEW** gVIEW_BCK;
extern ZK_VIEW** gVIEW_DOC;
extern ZK_VIEW** gVIEW_PAL;
extern ZK_VIEW** gVIEW_TBR;
extern ZK_VIEW** gVIEW_DLG;
extern ZK_VIEW** gVIEW_FRT;
extern u16 gNUM_VIEW_BCK, gNUM_VIEW_DOC, gNUM_VIEW_PAL, gNUM_VIEW_TBR, gNUM_VIEW_DLG, gNUM_VIEW_FRT;

u8 _ZK_VIEW_LAYER_ADD(ZK_VIEW* view);
void _ZK_VIEW_LAYER_DEL(ZK_VIEW* view);
// The table the flags select, its count and (when asked) the nearest
// non-empty table above it. Null (reported) for flags without a layer.
ZK_VIEW** _ZK_VIEW_LAYER_GET_TABLE(u32 flags, u16* count, ZK_VIEW*** upper, u16* upperCount);
void _ZK_VIEW_LAYER_VIEW_TO_FRONT(ZK_VIEW* view);
void _ZK_VIEW_LAYER_VIEW_TO_BACK(ZK_VIEW* view);
void _ZK_VIEW_LAYER_CHECK_Z_ORDER();
void _ZK_VIEW_LAYER_CHECK_HILITE();
u8 _ZK_VIEW_SHOULD_BE_HILITED(ZK_VIEW* view);
u32 _ZK_VIEW_SET_HILITE(ZK_VIEW* view, u8 state);
void _ZK_VIEW_SEND_FRONT(ZK_VIEW* view);
void _ZK_VIEW_SEND_AFTER(ZK_VIEW* view, ZK_VIEW* other);
ZK_VIEW* ZK_VIEW_GET_TOP_BACKMOST();
ZK_VIEW* ZK_VIEW_GET_TOP_WINDOW();
ZK_VIEW* ZK_VIEW_GET_TOP_PALETTE();
ZK_VIEW* ZK_VIEW_GET_TOP_DIALOG();
ZK_VIEW* ZK_VIEW_GET_TOP_FRONTMOST();
u8 ZK_VIEW_IS_FRONT(ZK_VIEW* view);
ZK_VIEW* ZK_VIEW_WALK_TOP_DOWN(u16 index, u8 shownOnly);
void _ZK_VIEW_SUSRES(u8 foreground);
void _ZK_VIEW_CLEANUP_STICKIES();

// --- Appearance (appearance.cpp) ----------------------------------------------------------
// 27 pens: kind k (0 to 8), state s (0 disabled, 1 enabled, 2 selected) at
// 3k + s. gVIEWPENS[0] null: not made.
constexpr u16 ZK_VIEW_PEN_COUNT = 27;
extern ZK_PEN* gVIEWPENS[ZK_VIEW_PEN_COUNT];
// Granite (scheme 6) and wood (scheme 5) patterns from pictures 2000 and 2001.
extern ZKGDI* gVIEWGRANITEPP;
extern ZKGDI* gVIEWWOODPP;

void _ZK_VIEW_INIT();
void _ZK_VIEW_KILL();
void ZK_VIEW_CHANGE_COLORS();
void ZK_VIEW_APPEARANCE_SET_PEN_EXT(ZK_VIEW* view, i16 kind, u8 colorMode, i16 state, ZKGDI* gdi);
void ZK_VIEW_APPEARANCE_ERASE_RECT_EXT(ZK_VIEW* view, const Rect* rect, ZKGDI* gdi);
void ZK_VIEW_APPEARANCE_DIM_RECT_EXT(ZK_VIEW* view, const Rect* rect, ZKGDI* gdi);
void ZK_VIEW_APPEARANCE_SHADOWRECT_EXT(ZK_VIEW* view, const Rect* rect, u16 depth, u8 raised, u8 outside,
                                       u8 colorMode, i16 state, ZKGDI* gdi);
void ZK_VIEW_SHADOWRECT(ZK_VIEW* view, const Rect* rect, i16 depth, u8 raised, u8 outside);
void _ZK_VIEW_SETBG(ZK_VIEW* view);
void _ZK_VIEW_REMOVE_BACKGROUND(ZK_VIEW* view);

// The screen loop: the next screen, the saved clip and two work rectangles.
struct ZK_VIEW_DEVICE_LOOP_STATE {
  u16 next;
  u8 savedHasClip;
  Rect savedClip;
  Rect work[2];
};
u8 ZK_VIEW_START_DEVICE_LOOP(ZK_VIEW_DEVICE_LOOP_STATE* loop);
// 1 drawing on a colour screen (clipped to it), 0 on a screen below 4 bits,
// 2 this screen is missed, -1 done (clip restored).
i16 ZK_VIEW_DEVICE_LOOP(const Rect* rect, ZK_VIEW_DEVICE_LOOP_STATE* loop);
using ZK_VIEW_MULTI_MONITOR_PROC = void (*)(ZK_VIEW* view, u8 color, i16 depth, void* data);
void ZK_VIEW_MULTI_MONITOR_DRAW(ZK_VIEW* view, const Rect* rect, ZK_VIEW_MULTI_MONITOR_PROC proc, void* data);

// --- Start (install.cpp) ----------------------------------------------------------------------
// Fills the GUI table's platform entries (display check, screen bounds, GUI
// start and end, frame idle, mouse-down, wheel, layer re-check, context
// switch) for the core. The window module adds its own entries after these.
void ZK_VIEW_FILL_GUI_PROCS(ZK_CORE_GUI_PROCS* procs);
// Adds them to the core's table as it stands (before the core starts).
void ZK_VIEW_INSTALL();
// Starts the window manager (headless when present = 0), the pens and the
// appearance patterns; tests call it without the core.
u8 ZK_VIEW_GUI_START(u8 present);
void ZK_VIEW_GUI_END();
