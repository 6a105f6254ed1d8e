// Pens and colours: the drawing attributes (colour, size, mode, pattern, back
// colour, opacity) that the drawing primitives use, the eight standard pens,
// the per-context cache that makes a repeated selection cheap, and the colour
// helpers of the GUI.
//
// Pens are changed and selected only by a thread inside GDI_ENTER/GDI_LEAVE,
// or by the main thread at start-up and exit. Creating and disposing a pen
// takes the drawing lock, since contexts made on worker threads make pens.
#pragma once

#include "core/base/base.h"
#include "gui/gdi/types.h"  // RGBColor

struct ZKGDI;

// Pen modes.
enum : i16 { ZK_PEN_MODE_COPY = 0, ZK_PEN_MODE_XOR = 1, ZK_PEN_MODE_BIC = 2, ZK_PEN_MODE_NOTCOPY = 3 };
// Pattern kinds.
enum : i16 { ZK_PEN_PAT_SOLID = 0, ZK_PEN_PAT_GRAY = 1, ZK_PEN_PAT_OWN = 2 };
// Change-record mask bits.
enum : u32 {
  ZK_PEN_ATTR_COLOR = 1,
  ZK_PEN_ATTR_SIZE = 2,
  ZK_PEN_ATTR_MODE = 4,  // with the back colour
  ZK_PEN_ATTR_PATTERN = 8,
  ZK_PEN_ATTR_ALPHA = 16,
};
// Pen flags.
enum : u32 { ZK_PEN_FLAG_STD = 4, ZK_PEN_FLAG_SELECTED = 8 };

// The attributes of a pen; also a context's cache of what it last applied.
struct ZK_PEN_ATTRS {
  RGBColor color;
  i16 size;       // pixels
  i16 mode;       // ZK_PEN_MODE_*
  i16 patKind;    // ZK_PEN_PAT_*
  RGBColor back;  // used by mode 3
  u8 pattern[8];  // one byte a row, used by kind 2
  f32 alpha;      // 0.0 to 1.0, smooth drawing only
};

// What a caller fills to change a pen: the mask says which attributes count.
struct ZK_PEN_ATTR {
  u32 mask;
  ZK_PEN_ATTRS attr;
};

struct ZK_PEN {
  ZK_PEN* next;  // list links first (a MEM_LLD node)
  ZK_PEN* previous;
  u32 flags;
  ZK_PEN_ATTRS attr;
  u8 realise;  // set at creation, cleared when first applied
};

extern ZK_PEN* gPENS;          // every pen, newest first
extern ZK_PEN* gSTDPENS[8];    // the standard pens, null before _ZK_PEN_INIT

// A new pen (black, size 1, copy, solid, alpha 1.0) linked in front of the
// list, or null when memory is short.
ZK_PEN* ZK_PEN_CREATE();
// A new pen with the attributes of `pen`, then `change` applied when given;
// null when `pen` is null or memory is short.
ZK_PEN* ZK_PEN_CLONE(const ZK_PEN* pen, const ZK_PEN_ATTR* change);
// Copies the attributes the mask names where they differ. Takes effect at
// the next selection. Null pen or record: nothing.
void ZK_PEN_CHANGE(ZK_PEN* pen, const ZK_PEN_ATTR* change);
// Unlinks and frees a pen, unless it is a standard pen.
void ZK_PEN_DISPOSE(ZK_PEN* pen);
// Standard pen n (0 to 7), making the set first when needed; null above 7.
ZK_PEN* ZK_PEN_GET_STD(u16 n);
// Selects a pen into a context (the override context while the override is
// on) and returns the previously selected pen. Null means standard pen 0.
// Applies only the attributes that differ from the context's cache; the pen
// mode is set every time. Runs no guard; the caller has entered the context.
ZK_PEN* ZK_PEN_SELECT(ZK_PEN* pen, ZKGDI* gdi);
// Applies a pen to that context (no override substitution), through its cache.
void _ZK_PEN_APPLY(ZK_PEN* pen, ZKGDI* gdi);
// Fills a context's cache with values no pen has, so the next selection
// applies every attribute.
void _ZK_PEN_INVALIDATE_CACHE(ZK_PEN_ATTRS* cache);

// Framework start: the drawing lock when missing, then the standard pens
// from the hilite colour applied in `ap`. Exit: frees every pen.
void _ZK_PEN_INIT();
void _ZK_PEN_KILL();

// --- Colour setters of a context (guarded; they change the context's own pen
// and select it) ------------------------------------------------------------------
void GDI_SET_FORE_RGB(ZKGDI* gdi, u16 red, u16 green, u16 blue);
void GDI_FORE_COLOR(ZKGDI* gdi, i32 constant);
void GDI_SET_HILITE_RGB(ZKGDI* gdi);
void GDI_SET_HILITE_INV_RGB(ZKGDI* gdi);
void GDI_SET_OPACITY(ZKGDI* gdi, f32 alpha);
void GDI_SET_PENSIZE(ZKGDI* gdi, i16 horizontal, i16 vertical);
// Framework modes: 1 and 4 xor, 2 copy, 3 inverted copy; others are ignored.
void GDI_SET_PENMODE(ZKGDI* gdi, i16 mode);
// Framework patterns: 1, 3 and 4 grey, 2 solid; others are ignored.
void GDI_SET_PENPAT(ZKGDI* gdi, i16 pattern);

// --- Colour helpers (no context, no guard) -----------------------------------------
void GDI_GET_HILITE_COLOR(RGBColor* out);
void GDI_GET_HILITE_INV_COLOR(RGBColor* out);
// The host has no system hilite colour: a fixed light blue.
void _GDI_GET_SYS_HILITE_COLOR(RGBColor* out);
// Classic constants: 30 white, 33 black, 69 yellow, 137 magenta, 205 red,
// 273 cyan, 341 green, 409 blue; anything else black.
void GDI_COLOR_2_RGB(RGBColor* out, i32 constant);
void GDI_RGB_INVERT(RGBColor* rgb);
// destination = source x percent / 100 per channel (float, truncated),
// above 65535 clamped.
void GDI_FADE_RGB(const RGBColor* source, RGBColor* destination, i32 percent);
// Darkens (percent <= 0) or moves toward white (percent >= 1); the result
// lives in one static colour, overwritten by the next call.
RGBColor* GDI_RGB_LIGHTEN(const RGBColor* rgb, i32 percent);
extern RGBColor gGDI_RGB_LIGHTENED;
// Channels at exactly 65535, times 100, over 3: 0, 33, 66 or 100.
i32 GDI_RGB_LIGHTNESS(const RGBColor* rgb);
