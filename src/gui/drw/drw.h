// The drawing vocabulary: lines, shapes, strings and text boxes, test
// patterns, lamps, arrows and symbol icons, and the rectangle helpers.
//
// Every drawing call works on a context the caller has entered, runs the
// guard first (nothing is drawn when it says skip) and draws with the
// context's selected pen and text settings: through the port's smooth mode
// when the context has it on, else with the plain raster operations.
// Smooth coordinates: a point (v, h) maps to (h, B - v - 1), B the bottom of
// the context's bounds.
#pragma once

#include "core/base/base.h"
#include "gui/gdi/gdi.h"

// String capture: with the flag set, the next DRW_STRING or DRW_STRING_BOX
// copies its text into the buffer and clears the flag (also when the draw
// lock keeps it from drawing). Main thread only.
extern u8 gSTRCAPSTATE;
extern Str255 gSTRCAP;

// A rectangle in smooth coordinates (x, y, width, height).
struct DRW_CGRECT {
  f32 x, y, w, h;
};

void DRW_MOVETO(ZKGDI* gdi, i16 h, i16 v);
void DRW_LINETO(ZKGDI* gdi, i16 h, i16 v);
void DRW_FRAME_RECT(ZKGDI* gdi, const Rect* rect);
void DRW_FRAME_OVAL(ZKGDI* gdi, const Rect* rect);
void DRW_PAINT_RECT(ZKGDI* gdi, const Rect* rect);
void DRW_PAINT_OVAL(ZKGDI* gdi, const Rect* rect);
// At most 30 points (more draw nothing), closed back to the first.
void DRW_PAINT_POLYPOINT(ZKGDI* gdi, const Point* points, i16 count);
void DRW_INVERT_RECT(ZKGDI* gdi, const Rect* rect);
// (left, B - bottom, width - 1, height - 1); without a context y = top.
void DRW_RECT_TO_CGRECT(const ZKGDI* gdi, const Rect* rect, DRW_CGRECT* out);
// (left, top, width - 1, height - 1), no flip.
void DRW_RECT_TO_HIRECT(const ZKGDI* gdi, const Rect* rect, DRW_CGRECT* out);

// Draws a length-prefixed string at the pen and advances it. Plain drawing
// offers the text to the application hook (message 17) and draws the
// characters it answers as Mac Roman; smooth drawing lays the text out as
// Windows Latin-1 and moves the pen by the image width plus 2.
void DRW_STRING(ZKGDI* gdi, const u8* text);
void DRW_NUM(ZKGDI* gdi, i32 value);
// Text in a box: one line when it fits (flag 1 centres it), else wrapped at
// the box width, carriage returns ending lines.
void DRW_STRING_BOX(ZKGDI* gdi, const u8* text, const Rect* rect, u8 centred);
// Plain text broken into lines at word ends to the box width; justification
// 0 left, 1 centre, -1 right.
void DRW_TEXTBOX(ZKGDI* gdi, const u8* chars, i32 length, const Rect* box, i16 justification);

// Patterns and lamps.
// Direction 4: vertical lines left to right, 5: horizontal lines top to
// bottom, from `from` % to `to` % of the colour.
void DRW_GRADIENT_RECT(ZKGDI* gdi, const Rect* rect, const RGBColor* color, u8 from, u8 to, u16 direction);
void DRW_CHESS_RECT(ZKGDI* gdi, const Rect* rect, i16 square, i16 columns);
void DRW_COLORBAR(ZKGDI* gdi, const Rect* rect, u8 redStrip, u8 fullLevel);
// Leaves the pen colour at the last shade drawn.
void DRW_DRAW_LED(ZKGDI* gdi, const RGBColor* color, const Rect* rect, u8 on);
// Direction 0 down, 1 up, 2 left, 3 right; others draw nothing.
void DRW_DRAWARROW(ZKGDI* gdi, const Rect* rect, u16 direction);
// ">", "||", ">>", "<<", "<||", "^", "->" as shapes; other texts as bold text.
void DRW_STD_ICON(ZKGDI* gdi, const Rect* rect, const u8* symbol);

// Rectangle helpers (16-bit arithmetic, no context).
void DRW_SETRECT(Rect* r, i16 left, i16 top, i16 right, i16 bottom);
void DRW_OFFSETRECT(Rect* r, i16 dh, i16 dv);
void DRW_INSETRECT(Rect* r, i16 dh, i16 dv);
u8 DRW_SECTRECT(const Rect* a, const Rect* b, Rect* out);
void DRW_UNIONRECT(const Rect* a, const Rect* b, Rect* out);
u8 DRW_PTINRECT(Point p, const Rect* r);
void DRW_CLIP_RECT_TO_RECT(Rect* r, const Rect* bounds);
void DRW_FIT_RECT(Rect* a, Rect* b, u8 inward);
void DRW_CENTRE_RECT(Rect bounds, Rect* r);
// An empty source gives an empty rectangle at the target's centre.
void DRW_LETTERBOX_RECT(const Rect* source, const Rect* target, Rect* out);
// A count of 0 or a rectangle smaller than its counts (cell size 0) gives an
// empty cell at the rectangle's top-left (column and row 0).
void DRW_INDEX_RECT(Rect rect, Rect* out, i16 columns, i16 rows, i16 column, i16 row);
void DRW_INDEX_RECT_P(Point p, Rect rect, Rect* out, i16 columns, i16 rows, i16* column, i16* row);

// Pictures (a picture block: u16 size, big-endian frame, then the image as
// PNG, or else PICT opcodes as in a PICT file after its header): drawn stretched into the rectangle through the clip, in
// its own colours whatever the context's fore and back colours are.
// Nothing for a null or undecodable picture.
void DRW_DRAW_PICTURE(ZKGDI* gdi, const Rect* rect, const void* picture);
// A colour icon (its PNG image) drawn stretched into the rectangle through
// the clip, its transparent pixels leaving what lies below; nothing for a
// null or undecodable icon.
struct ZK_CICON;
void DRW_PLOT_CICON(ZKGDI* gdi, const Rect* rect, const ZK_CICON* icon);
// The picture's image as a new 32-bit canvas, null when it cannot be decoded.
CANVAS* _DRW_PICTURE_CANVAS(const void* picture);
