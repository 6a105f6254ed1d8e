// The screen service: an in-process window manager. Every platform window is
// a canvas of its own (frame and content) drawn by our window definitions;
// windows lie in one exact z-order that only the calls below change, and are
// composited into one screen canvas per screen. Screens are configurable
// (count, size, depth; one 1920 x 1080 screen of 32 bits by default) and lie
// side by side, the first (the main screen, with the menu bar) at (0, 0).
//
// Presentation: with a display the screens are shown in one host window each
// (SDL2) and the host's mouse, keyboard, text, wheel, focus and quit events
// reach the platform loop through an event source ticking at 60 Hz, which
// also composites and presents changed screens. Headless (no display, and
// every test) the screens stay in memory; events come from the loop's script
// and any screen or window can be written to PNG.
//
// Coordinates are global screen pixels, (h, v) with v downward. A window's
// position is the top-left of its content; the frame lies around it by the
// window's structure insets.
//
// Main thread only, except PLAT_SCREEN_DAMAGE (any thread).
#pragma once

#include "core/base/base.h"
#include "platform/canvas/canvas.h"

// --- Fixed geometry ------------------------------------------------------------
// The menu bar across the top of the main screen.
constexpr i16 PLAT_MENU_BAR_HEIGHT = 22;

// Width of a window's frame on each side of its content.
struct PLAT_INSETS {
  i16 left, top, right, bottom;
};

// Window definitions.
enum : u16 {
  PLAT_WDEF_DOCUMENT = 0,  // title bar of 22 pixels, 1-pixel border
  PLAT_WDEF_FLOATING = 1,  // small title bar of 16 pixels, 1-pixel border
  PLAT_WDEF_PLAIN = 2,     // no frame at all
  PLAT_WDEF_DRAWER = 3,    // slides out of a parent's right edge; 1-pixel border right and below
};
constexpr PLAT_INSETS PLAT_INSETS_DOCUMENT{1, 22, 1, 1};
constexpr PLAT_INSETS PLAT_INSETS_FLOATING{1, 16, 1, 1};
constexpr PLAT_INSETS PLAT_INSETS_PLAIN{0, 0, 0, 0};
constexpr PLAT_INSETS PLAT_INSETS_DRAWER{0, 0, 1, 1};

// Window attributes (boxes in the title bar, shadow).
enum : u32 {
  PLAT_WA_CLOSE = 1,
  PLAT_WA_ZOOM = 2,
  PLAT_WA_COLLAPSE = 4,
  PLAT_WA_NO_SHADOW = 8,
  PLAT_WA_MENU_LAYER = 16,  // a menu: above every other window and the menu bar, hit first
};

// Window parts answered by the hit test.
enum : u16 {
  PLAT_PART_NONE = 0,     // the desktop, or no screen
  PLAT_PART_MENUBAR = 1,
  PLAT_PART_CONTENT = 3,
  PLAT_PART_TITLE = 4,    // title bar and frame: the window is dragged from here
  PLAT_PART_GROW = 5,     // not answered by our frames (views draw their grow box)
  PLAT_PART_CLOSE = 6,
  PLAT_PART_ZOOM = 7,
  PLAT_PART_COLLAPSE = 11,
};

struct PLAT_WINDOW;  // opaque

// --- Screens ---------------------------------------------------------------------
struct PLAT_SCREEN_DESC {
  i16 width, height;  // 64 to 8192 pixels
  u16 depth;          // reported pixel depth: 1, 2, 4, 8, 16, 24 or 32
};
struct PLAT_SCREEN_INFO {
  CV_RECT rect;       // global
  u16 depth;
  u8 main;            // the first screen
};
constexpr u16 PLAT_SCREEN_MAX = 16;

// Sets the screens (1 to 16; a bad size or depth refuses the whole list, 0).
// Windows keep their positions. Without a call: the screens of the
// environment variable ZK_SCREENS (as PLAT_SCREEN_CONFIGURE_TEXT reads it)
// or one 1920 x 1080 screen of 32 bits. While presenting, the host windows
// are made anew. PLAT_SCREEN_STOP forgets the screens.
u8 PLAT_SCREEN_CONFIGURE(const PLAT_SCREEN_DESC* screens, u16 count);
// The same from a text such as "1920x1080x32,1280x1024x8" (depth optional,
// 32 by default); 0 for a malformed text.
u8 PLAT_SCREEN_CONFIGURE_TEXT(const char* text);
u16 PLAT_SCREEN_COUNT();
// 1 and the screen's record, 0 past the end.
u8 PLAT_SCREEN_GET(u16 index, PLAT_SCREEN_INFO* out);
// The union of all screens.
CV_RECT PLAT_SCREEN_DESKTOP();

// Composites a screen now and answers its canvas (layout 9, valid until the
// screens change); null past the end. Only what changed since the last
// composition is composited again: what windows drew (the canvas's damage
// marks), and where windows were moved, shown, hidden, collapsed, resized,
// reordered or disposed.
CANVAS* PLAT_SCREEN_COMPOSITE(u16 index);
// 1 and the bounds (global) of what the next composition of a screen would
// redraw; 0 when nothing on it changed or past the end.
u8 PLAT_SCREEN_PENDING(u16 index, CV_RECT* bounds);
// Composites and writes a screen as PNG; 1 when written.
u8 PLAT_SCREEN_WRITE_PNG(u16 index, const char* path);
// Tells the compositor that some window's pixels changed (drawing ended);
// what changed it reads from the windows' damage marks.
void PLAT_SCREEN_DAMAGE();
// The drawing lock of the layer above: the compositor holds it while it reads
// window canvases. Null functions: no lock.
void PLAT_SCREEN_SET_LOCK(void (*lock)(), void (*unlock)());
// What the menu bar shows: a canvas (layout 9, not owned) copied onto the
// bar of the main screen from its top-left, cut to the bar; null shows the
// plain bar.
void PLAT_SCREEN_SET_MENUBAR(const CANVAS* bar);
// An outline frame drawn over everything (grow and drag feedback), in global
// coordinates; null removes it.
void PLAT_SCREEN_SET_OUTLINE(const CV_RECT* rect);
// 1 and the outline's rectangle while one is shown.
u8 PLAT_SCREEN_GET_OUTLINE(CV_RECT* out);

// --- Presentation -------------------------------------------------------------------
// 1 when a host display can be used: DISPLAY or WAYLAND_DISPLAY is set,
// ZK_HEADLESS is not set to 1, and SDL2's video starts.
u8 PLAT_SCREEN_DISPLAY_AVAILABLE();
// Starts the window manager. present = 1: one host window per screen and the
// 60 Hz event source plugged into the platform loop (0 when SDL2 fails);
// present = 0: headless. 1 on success; a second start answers 1.
u8 PLAT_SCREEN_START(u8 present);
// Disposes every window, closes the host windows and unplugs the source.
void PLAT_SCREEN_STOP();
u8 PLAT_SCREEN_PRESENTING();
// One tick of the presenter: composites and shows what changed on the
// screens, a bounded amount per tick (the rest on the next ticks), and
// nothing at all when nothing changed. Called by the event source; nothing
// when headless.
void PLAT_SCREEN_TICK();

// --- Cursor -------------------------------------------------------------------------
// Sets the cursor: a 68-byte cursor record (16 rows of image bits, 16 rows
// of mask bits, big-endian u16 rows, then the hot spot v, h as little-endian
// i16) or null for the arrow. The id is only remembered (headless tests read
// it back).
void PLAT_SCREEN_SET_CURSOR(u16 id, const u8* cursor);
u16 PLAT_SCREEN_CURSOR_ID();

// --- Windows ------------------------------------------------------------------------
// Makes a hidden window behind every other one, its content `width` x
// `height` (1 to 8192) with its top-left at (h, v). Null for a bad size or
// definition or when memory is short. The content starts filled with the
// window's background (white).
PLAT_WINDOW* PLAT_WIN_NEW(u16 wdef, u32 attrs, i16 h, i16 v, i32 width, i32 height);
// Disposes a window (null ignored); drawers attached to it are detached.
void PLAT_WIN_DISPOSE(PLAT_WINDOW* w);
// 1 while the window exists (made and not disposed).
u8 PLAT_WIN_EXISTS(const PLAT_WINDOW* w);

u16 PLAT_WIN_WDEF(const PLAT_WINDOW* w);
u32 PLAT_WIN_ATTRS(const PLAT_WINDOW* w);
PLAT_INSETS PLAT_WIN_INSETS(const PLAT_WINDOW* w);
// The content canvas: the same CANVAS record for the window's whole life
// (a resize changes its pixels and size in place); (0, 0) is the content's
// top-left.
CANVAS* PLAT_WIN_PORT(PLAT_WINDOW* w);
// The reference value the owner keeps in the window.
void PLAT_WIN_SET_REFCON(PLAT_WINDOW* w, void* refcon);
void* PLAT_WIN_REFCON(const PLAT_WINDOW* w);

// Title as 8-bit Windows Latin-1 bytes (shown in the title bar).
void PLAT_WIN_SET_TITLE(PLAT_WINDOW* w, const u8* text, u32 length);
void PLAT_WIN_SHOW(PLAT_WINDOW* w, u8 visible);
u8 PLAT_WIN_IS_VISIBLE(const PLAT_WINDOW* w);
void PLAT_WIN_SET_HILITE(PLAT_WINDOW* w, u8 hilite);
u8 PLAT_WIN_IS_HILITED(const PLAT_WINDOW* w);
// Opacity 0.0 to 1.0 (clamped).
void PLAT_WIN_SET_ALPHA(PLAT_WINDOW* w, f32 alpha);
f32 PLAT_WIN_ALPHA(const PLAT_WINDOW* w);
// Collapsed windows show their title bar only.
void PLAT_WIN_COLLAPSE(PLAT_WINDOW* w, u8 collapsed);
u8 PLAT_WIN_IS_COLLAPSED(const PLAT_WINDOW* w);
// What shows where the owner has not drawn: a colour, or a tiled pattern
// canvas (not owned; null returns to the colour). The content is not
// repainted; PLAT_WIN_ERASE does that.
void PLAT_WIN_SET_BACK_COLOR(PLAT_WINDOW* w, const CV_RGB& color);
void PLAT_WIN_SET_BACK_PATTERN(PLAT_WINDOW* w, const CANVAS* pattern);
// Paints a content rectangle with the window's background.
void PLAT_WIN_ERASE(PLAT_WINDOW* w, const CV_RECT& contentRect);

// Geometry. Moving and resizing never change the z-order.
void PLAT_WIN_MOVE(PLAT_WINDOW* w, i16 h, i16 v);
// Keeps the top-left; the kept content is copied, new area erased. 0 when
// the size is refused or memory is short (the window is unchanged).
u8 PLAT_WIN_SIZE(PLAT_WINDOW* w, i32 width, i32 height);
// The content rectangle and the structure rectangle (frame included), global.
CV_RECT PLAT_WIN_CONTENT(const PLAT_WINDOW* w);
CV_RECT PLAT_WIN_STRUCTURE(const PLAT_WINDOW* w);
// The global rectangle of a title-bar box (close, zoom, collapse); 0 when the
// window has no such box.
u8 PLAT_WIN_PART_RECT(const PLAT_WINDOW* w, u16 part, CV_RECT* out);

// Z-order: front to back over the windows that are not drawers.
void PLAT_WIN_BRING_TO_FRONT(PLAT_WINDOW* w);
// Puts w directly behind `behind` (nothing when either is null, a drawer, or
// both are the same).
void PLAT_WIN_SEND_BEHIND(PLAT_WINDOW* w, PLAT_WINDOW* behind);
// The window at a z position from the front (0), null past the end.
PLAT_WINDOW* PLAT_WIN_AT(u32 index);

// Drawers: attached to a parent's right edge, drawn directly behind it while
// open and the parent is visible.
void PLAT_WIN_SET_PARENT(PLAT_WINDOW* drawer, PLAT_WINDOW* parent);
void PLAT_WIN_DRAWER_OPEN(PLAT_WINDOW* drawer, u8 open);

// The front-most visible window under a global point and the part hit;
// PLAT_PART_MENUBAR for the menu bar, PLAT_PART_NONE (window null) for the
// desktop.
u16 PLAT_WIN_FIND(i16 h, i16 v, PLAT_WINDOW** out);

// Writes a window's structure (frame and content) as PNG; 1 when written.
u8 PLAT_WIN_WRITE_PNG(PLAT_WINDOW* w, const char* path);
// The structure canvas with the frame drawn (for tests and the compositor).
const CANVAS* PLAT_WIN_STRUCTURE_CANVAS(PLAT_WINDOW* w);
