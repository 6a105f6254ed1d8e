// Drawing contexts and the drawing lock.
//
// All drawing goes through a context (ZKGDI): a view embeds one, every
// offscreen buffer is one, the video bridge builds them over frames. A caller
// brackets its drawing with GDI_ENTER / GDI_LEAVE, which take the one
// process-wide re-entrant drawing lock (any thread may draw, never two at
// once), make the context's port current and count the nesting per context.
// In smooth mode (`ap`'s draw-through flag) the outermost enter also turns
// the port canvas's smooth mode on and the outermost leave turns it off.
//
// The current context, the override flag, each context's counts and the
// current port change only under the drawing lock.
#pragma once

#include <atomic>

#include "core/async/async.h"
#include "core/base/base.h"
#include "gui/gdi/types.h"
#include "gui/pen/pen.h"

// Context flags.
enum : u16 {
  GDI_FLAG_COLOR = 1,      // depth above 1 bit
  GDI_FLAG_OFFSCREEN = 2,  // an offscreen pixel buffer
  GDI_FLAG_BRIDGE = 4,     // record allocated by the video buffer bridge
  GDI_FLAG_BRIDGE_WRAP = 8 // the bridge wraps a pixel buffer it was given
};

// A drawing context. Callers allocate it, zero it and keep it in one place
// for its whole life.
struct ZKGDI {
  i32 nesting;          // open GDI_ENTER calls
  Rect bounds;          // (0, 0, height, width) offscreen; the port bounds of a view
  Point penPos;         // the point last moved or drawn to
  Rect clip;            // last GDI_SET_CLIP_RECT, all zero when none
  Str63 fontName;       // at most 63 characters
  i16 face;             // style bits
  i16 size;             // points; 12 after _GDI_INIT
  u16 flags;            // GDI_FLAG_*
  u16 drawLock;         // above 0: drawing primitives do nothing
  u8* base;             // offscreen fields (pixel buffers)
  void* pixelMemory;    // bridge only
  u32 rowBytes;
  u16 format;           // 1 to 9 for GDI_NEW buffers
  u16 layout;           // pixel layout code
  u16 depth;            // bits
  ZK_PEN* selectedPen;
  ZK_PEN* ownPen;       // a clone of standard pen 0; the colour setters change it
  ZK_PEN_ATTRS cache;   // attributes last applied to the port
  CANVAS* cg;           // the port while its smooth mode is on, else null
  void* colorSpace;     // video bridge only
  void* videoBuffer;
  void* bufferAttachment;
  CANVAS* port;         // where the context draws
  void* device;         // graphics device; null for a window port
  CANVAS* pixMap;       // the port's pixels, refreshed by GDI_ENTER
  CANVAS* offscreen;    // the offscreen buffer's canvas (flag 2)
  void* ctab;           // colour table of an offscreen buffer
  u8 cgClip;            // 1 while a clip holds a saved smooth state
  void* atsuStyle;      // text style of smooth mode (the font layer's)
};

// A caller's save area for one GDI_ENTER / GDI_LEAVE pair.
struct ZKGDI_SAVE {
  CANVAS* port;        // previous port
  void* device;        // previous graphics device
  RGBColor backColor;  // previous back colour of the context's port
  ZKGDI* gdi;          // previous current context
  u8 stoppedEarly;     // the enter only took the lock (override on, or no context)
};

// Written under the drawing lock; atomic because a thread that draws without
// entering reads them to be refused.
extern ZK_CRITSECT gGDI_CRIT_SECT;          // the drawing lock, made by _ZK_PEN_INIT
extern std::atomic<ZKGDI*> gCURGDI;        // the current context
extern std::atomic<u8> gOVERIDEGDI;        // the override flag
extern std::atomic<u32> gGDI_BEEP_COUNT;   // beeps of the guard (the host has no beep)

// Takes or releases the drawing lock; nothing before the lock exists.
// 1 when the lock exists.
u8 _GDI_LOCK();
void _GDI_UNLOCK();
// Makes the drawing lock when it does not exist (1 when it exists after).
u8 _GDI_LOCK_CREATE();

// Initialises a context whose bounds and port the creator has set (does not
// zero it): pixel format and depth 0, nesting 0, flag 1, face 0, size 12, no
// font name, the own pen (not without a GUI), cache invalidated.
void _GDI_INIT(ZKGDI* gdi);
// Disposes the own pen; a context still entered reports "GDi Enter/Leave not
// balanced!".
void _GDI_KILL(ZKGDI* gdi);

// Takes the drawing lock (waiting without limit) and, unless the override is
// on, makes the context's port current and counts the enter. Any thread.
void GDI_ENTER(ZKGDI* gdi, ZKGDI_SAVE* save);
// Undoes what the matching enter did (as recorded in the save area), then
// releases the lock.
void GDI_LEAVE(ZKGDI* gdi, ZKGDI_SAVE* save);

ZKGDI* GDI_GET_CURRENT();
u8 GDI_IS_OVERIDE();
// With a context: when off, makes it current, turns the override on, 1; when
// already on, 0. With null: off, 1.
u8 GDI_SET_OVERRIDE(ZKGDI* gdi);
// Raises (on) or lowers (off, not below 0) the draw-lock count; null ignored.
void GDI_SET_DRAW_LOCK(ZKGDI* gdi, u8 on);
// The guard every drawing operation runs first: 1 skip, 0 draw. With the
// override on it replaces the caller's context with the current one.
u8 _GDI_CHECKGDI(ZKGDI** gdi);

// Smooth drawing on the context's port (null ignored).
void GDI_CG_CONTEXT_BEGIN(ZKGDI* gdi);
void GDI_CG_CONTEXT_END(ZKGDI* gdi);
void GDI_CG_CONTEXT_SYNCHRONIZE(ZKGDI* gdi);
void GDI_SET_ANTIALIAS(ZKGDI* gdi, u8 on);

// Clips (guarded): one rectangle, each call replaces the last; null is
// GDI_RESTORE_CLIP. GDI_GET_CLIP_RECT answers 0 when none is set.
void GDI_SET_CLIP_RECT(ZKGDI* gdi, const Rect* rect);
void GDI_RESTORE_CLIP(ZKGDI* gdi);
u8 GDI_GET_CLIP_RECT(ZKGDI* gdi, Rect* out);

// Text settings and measuring: entry points of the font layer. The guard
// runs for its override substitution and reports; a null context returns at
// once. A size of 0 becomes 5. Outside smooth mode a font name ends the call
// while the font list is empty (no font can be found); face and size are
// stored when they differ.
void GDI_SET_TEXT_SPECS(ZKGDI* gdi, const u8* fontName, i16 face, i16 size);
// The width of a length-prefixed string in pixels: plain drawing measures
// the characters the hook would have drawn (the pen advance of DRW_STRING);
// smooth drawing the right edge of the text image.
i32 GDI_GET_TEXT_WIDTH(ZKGDI* gdi, const u8* text);

// Copies pixels between contexts. Mode 0: black on white, source copy; 1: the
// given fore and back colours (both required); 2: black on white, inverted
// source; other: source copy in the colours as they are. Mode bit 0x80 (the
// main screen as source) is refused while there is no screen service. With a
// mask (white opaque, black transparent) the source rectangle must start at
// (0, 0). A refused call changes nothing.
void GDI_COPYBITS_EXTENDED(ZKGDI* src, ZKGDI* mask, ZKGDI* dst, Rect srcRect, Rect dstRect, u8 dither,
                           u16 mode, const RGBColor* fore, const RGBColor* back);
