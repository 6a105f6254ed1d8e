// Offscreen pixel buffers: drawing contexts whose port is a canvas of a chosen
// pixel format, read and written directly row by row or as whole planes,
// converted between pixel layouts on the way, brightened in place.
//
// Direct pixel access takes no lock: callers that share a buffer with drawing
// code hold the drawing lock (by entering the buffer) or own it alone.
#pragma once

#include "core/base/base.h"
#include "gui/gdi/gdi.h"

// Pixel formats of GDI_NEW (depth, layout, colour table):
//   1: 1 bit, layout 1        2: 8 bits, layout 3, grey table 1000
//   3: 4 bits, layout 2       4: 8 bits, layout 3, standard table
//   5: 16 bits, layout 4      6: 32 bits, layout 6, 3 components
//   7: 32 bits, layout 6, 4 components (alpha)
//   8: 8 bits, layout 3, grey table 1000     9: 8 bits, layout 3
// Layouts 10 to 13 are the red, green, blue and alpha planes (one byte a
// pixel), used only as conversion ends.

// Data kinds of the caller's pixel data.
enum : u16 {
  GDI_KIND_OWN = 0,     // the buffer's own layout (layouts 1 to 3)
  GDI_KIND_555 = 1,     // 16-bit 1-5-5-5 (little-endian per row, big-endian as a plane)
  GDI_KIND_RGB = 2,     // 24-bit red, green, blue
  GDI_KIND_ARGB = 3,    // 32-bit alpha, red, green, blue
  GDI_KIND_RED = 4,
  GDI_KIND_GREEN = 5,
  GDI_KIND_BLUE = 6,
  GDI_KIND_ALPHA = 7,
  GDI_KIND_NATURAL = 8  // format 7 kind 3, 6 kind 2, 5 kind 1, else kind 0
};

// Makes an offscreen buffer in the caller's record: 1, or 0 with the record
// zeroed. Refused: a size of 0 or below, a format outside 1 to 9, and sizes
// whose rows do not fit 32 bits. Unless flag bit 0 is set the buffer is
// cleared to black.
u8 GDI_NEW_EXT(ZKGDI* gdi, i32 width, i32 height, u16 format, i16 ctabId, u32 flags);
u8 GDI_NEW(ZKGDI* gdi, i32 width, i32 height, u16 format, i16 ctabId);
// Releases an offscreen buffer (anything else is ignored); the record stays
// the caller's.
void GDI_DISPOSE(ZKGDI* gdi);
// Paints the whole buffer black (enters and leaves it).
void GDI_CLEAR(ZKGDI* gdi);

u32 GDI_GET_ROWBYTES(const ZKGDI* gdi);
u8* GDI_GET_BASE(const ZKGDI* gdi);
// Null when the row is not below the height or there is no base.
u8* GDI_GET_BASE_OF_SCANLINE(const ZKGDI* gdi, i32 row);

// Converts one row of `count` pixels between layouts: 1 when done, 0 for a
// pair it does not know. From layouts 1 to 3 to another nothing is written
// and the answer is 1. The out flag, when given, is set to 1 on entry.
u8 GDI_CONVERT_FORMAT(u16 from, u16 to, const void* source, void* destination, u32 count, u8* ok);

// Writes one row of the caller's data (see the kinds); 0 when refused.
u8 GDI_SET_SCANLINE_DATA(u16 kind, i32 row, ZKGDI* gdi, const void* source);
// Writes / reads every row from / into the caller's plane (rows without
// padding). 0 when refused or when the pair cannot be converted. With a size
// pointer GDI_GET_PLANE_DATA stores height x width x bytes a pixel of the
// kind; a size query without a destination answers 1 at once.
u8 GDI_SET_PLANE_DATA(u16 kind, ZKGDI* gdi, const void* source);
u8 GDI_GET_PLANE_DATA(u16 kind, ZKGDI* gdi, void* destination, u32* size);
// Copies the alpha plane of a 32-bit buffer into an 8-bit buffer; 1 when any
// alpha value is not 0.
u8 GDI_32BIT_ALPHA_TO_8BIT(ZKGDI* source, ZKGDI* destination, i32 width, i32 height);
// Multiplies the colour bytes in the rectangle by percent / 100 (up to 255);
// nothing above 200 %. Only pixels inside the buffer change.
void GDI_AMPLIFY(ZKGDI* gdi, Rect rect, i16 percent);
// Copies red, green and blue of each 8-byte entry (r, g, b, unused; u16 each)
// of a pointer block into the buffer's colour table.
void GDI_SET_CTAB(ZKGDI* gdi, const void* entries);

// Bytes a pixel of a data kind in a caller's plane.
u32 _GDI_KIND_BYTES(u16 kind);

// Pixel patterns: an offscreen buffer holding one tile, painted repeated
// from the port's origin.
// A pattern made from a picture resource (its frame's size, the given
// pixel format), or null when the picture is missing or cannot be drawn.
ZKGDI* _GDI_PICTRES2PIXPAT(i16 pictureId, i16 format);
// Frees a pattern made above and clears the caller's pointer.
void _GDI_PIXPAT_DISPOSE(ZKGDI** pattern);
// Fills a rectangle of an entered context with the pattern (guarded,
// through the clip).
void GDI_FILL_PIXPAT(ZKGDI* gdi, const Rect* rect, ZKGDI* pattern);
