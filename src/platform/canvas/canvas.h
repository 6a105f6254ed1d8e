// The canvas: our own pixel buffers and raster operations, in place of the
// host drawing services the GUI was written against.
//
// A canvas is a rectangle of pixels in memory plus a small drawing state (fore
// and back colour, pen size, pen mode, 8x8 pattern, pen position, clip). Its
// bytes lie in memory in the order the pixel layout gives, so the image
// readers and direct pixel access can address them:
//
//   layout  pixel                                   bytes of a row of n pixels
//   1       1 bit index, first pixel in bit 7        (n + 7) / 8
//   2       4 bit index, first pixel in bits 4-7     (n + 1) / 2
//   3       8 bit index (or grey level)              n
//   4       16 bits 1-5-5-5 (red bits 10-14), big-endian     2n
//   5       16 bits 1-5-5-5, little-endian           2n
//   6       32 bits, bytes alpha, red, green, blue   4n
//   7       24 bits, bytes red, green, blue          3n
//   8       24 bits, bytes blue, green, red          3n
//   9       32 bits, bytes blue, green, red, alpha   4n (a native x86 0xAARRGGBB word)
//
// Rows start `rowBytes` apart (a multiple of 4 for buffers the canvas makes).
// Indexed layouts (1 to 3) carry a colour table; an index-1 table is {white,
// black}, so a 1-bit pixel 1 is black.
//
// Coordinates are pixels with (0, 0) the top-left corner, h to the right and v
// downward; a rectangle covers h in [left, right) and v in [top, bottom).
// Every operation clips to the buffer and to the canvas clip; nothing is ever
// written outside the buffer. None of the calls lock: the caller owns the
// canvas or holds the drawing lock of the layer above.
//
// Smooth mode is a switch on the same canvas: with it on, the CV_SM_* calls
// draw anti-aliased shapes with alpha through the same spans and clips, in
// float coordinates whose origin is the bottom-left corner of the buffer with
// y upward (pixel (h, v) covers x in [h, h+1], y in [height-v-1, height-v]).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct CV_RGB {  // 16 bits a channel, 0 to 65535
  uint16_t red, green, blue;
};
struct CV_RECT {
  int16_t top, left, bottom, right;
};
struct CV_POINT {
  int16_t v, h;
};

// Colour table of an indexed canvas: index i is colors[i].
struct CV_CTAB {
  uint16_t count;
  CV_RGB colors[256];
};

// Pen modes: where the pattern bit is 1 / 0.
enum : uint16_t {
  CV_PAT_COPY = 0,      // fore colour / back colour
  CV_PAT_XOR = 1,       // colour bits inverted / unchanged
  CV_PAT_BIC = 2,       // back colour / unchanged
  CV_NOT_PAT_COPY = 3,  // back colour / fore colour
};

// Source modes of CV_COPY_BITS. The modes work on colours with black as ink:
// "or" adds the source's ink (channel = dst & src), "xor" inverts the
// destination where the source has ink, "bic" clears to white where the source
// has ink; the not-variants take the source inverted. CV_DITHER may be added
// and is accepted without effect.
enum : uint16_t {
  CV_SRC_COPY = 0,
  CV_SRC_OR = 1,
  CV_SRC_XOR = 2,
  CV_SRC_BIC = 3,
  CV_NOT_SRC_COPY = 4,
  CV_NOT_SRC_OR = 5,
  CV_NOT_SRC_XOR = 6,
  CV_NOT_SRC_BIC = 7,
  CV_DITHER = 64,
};

// Canvas flags: CV_FLAG_ALPHA marks a 32-bit canvas whose alpha byte is a real
// channel (smooth drawing composes into it); without it smooth drawing leaves
// the alpha byte as it was.
enum : uint32_t { CV_FLAG_ALPHA = 1 };

// A region: a list of disjoint rectangles. Empty when the list is empty.
struct CV_REGION {
  std::vector<CV_RECT> rects;
};

// Smooth-mode graphics state (kept on a stack by CV_SM_SAVE / CV_SM_RESTORE).
struct CV_SM_STATE {
  float fill[4];    // red, green, blue, alpha, 0.0 to 1.0
  float stroke[4];
  float lineWidth;  // pixels
  float tx, ty;     // translation added to every coordinate
  float clip[4];    // x0, y0, x1, y1 in untranslated smooth coordinates
  bool antialias;
  bool difference;  // blend by |dst - src| instead of source-over
};

struct CANVAS {
  uint8_t* base = nullptr;
  size_t rowBytes = 0;
  int32_t width = 0, height = 0;
  uint16_t layout = 0, depth = 0;
  uint32_t flags = 0;
  bool ownsPixels = false;
  CV_CTAB ctab{};  // indexed layouts only

  CV_RGB fore{0, 0, 0};
  CV_RGB back{65535, 65535, 65535};
  int16_t penWidth = 1, penHeight = 1;
  uint16_t penMode = CV_PAT_COPY;
  uint8_t pattern[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  CV_POINT pen{0, 0};
  // Text state of the port (the text service's family number, style bits,
  // size in points); text drawing reads it, the canvas itself does not.
  int16_t txFont = 0;
  uint16_t txFace = 0;
  int16_t txSize = 12;
  CV_RECT clip{};             // the whole buffer after creation
  bool hasClipRegion = false;
  CV_REGION clipRegion;       // further limits the clip rectangle when set

  bool smooth = false;
  CV_SM_STATE sm{};
  std::vector<CV_SM_STATE> smStack;

  // Colour-to-pixel cache of the indexed nearest-colour search.
  CV_RGB lastColor{0, 0, 0};
  uint32_t lastIndex = UINT32_MAX;

  // The bounds of the pixels drawn since the owner last took them
  // (CV_TAKE_DAMAGE); empty when top >= bottom. Every drawing call adds what
  // it may have changed, so a compositor redraws only that.
  int32_t damageTop = 0, damageLeft = 0, damageBottom = 0, damageRight = 0;
};

// --- Buffers -----------------------------------------------------------------

// Depth in bits of a layout (1 to 9), 0 for any other.
uint16_t CV_LAYOUT_DEPTH(uint16_t layout);
// Bytes of a row of `width` pixels in a layout, without padding; 0 when the
// layout is unknown, the width negative or the size does not fit a size_t.
size_t CV_LAYOUT_ROW_BYTES(uint16_t layout, int64_t width);

// Makes a canvas of width x height pixels (1 to 32767 each) in a layout 1 to
// 9, with its memory zeroed (layout 1 and 2 zero is white with the standard
// tables, direct layouts zero is black). Indexed layouts take the colour
// table given, else the depth's standard table. Null for a refused size or
// layout, or when memory is short.
CANVAS* CV_NEW(int32_t width, int32_t height, uint16_t layout, const CV_CTAB* ctab = nullptr,
               uint32_t flags = 0);
// A canvas over pixels the caller owns (a video frame): refused (null) for a
// null base, a size outside 1 to 32767, an unknown layout or row bytes below
// what a row needs. The pixels are never freed by the canvas.
CANVAS* CV_WRAP(void* base, size_t rowBytes, int32_t width, int32_t height, uint16_t layout,
                const CV_CTAB* ctab = nullptr, uint32_t flags = 0);
// Frees a canvas (and the pixels it made) and clears the caller's pointer.
void CV_DISPOSE(CANVAS** canvas);

// The standard colour table of a depth (1, 2, 4 or 8 bits); other depths
// give the 1-bit table.
const CV_CTAB* CV_STD_CTAB(uint16_t depth);
// Replaces entries of an indexed canvas's table (at most its count).
void CV_SET_CTAB(CANVAS* c, const CV_RGB* colors, uint16_t count);

// Address of row v, null when v is outside the buffer.
uint8_t* CV_ROW(const CANVAS* c, int32_t v);

// Damage: the drawing calls below mark what they change themselves; code that
// writes pixels through CV_ROW or the base address marks the rectangle it
// wrote (cut to the buffer). CV_TAKE_DAMAGE answers the bounds marked since
// the last take (1, or 0 when nothing was) and clears them.
void CV_MARK(CANVAS* c, const CV_RECT& r);
int CV_TAKE_DAMAGE(CANVAS* c, CV_RECT* out);

// --- Pixels --------------------------------------------------------------------

// The stored pixel value at (h, v): an index for indexed layouts, the 15-bit
// value for 16-bit layouts, 0xRRGGBB for 24-bit and 0xAARRGGBB for 32-bit
// layouts, whatever their byte order in memory. 0 outside the buffer.
uint32_t CV_GET_RAW(const CANVAS* c, int32_t h, int32_t v);
// Stores a pixel value given as CV_GET_RAW answers it; nothing outside the
// buffer or the clip.
void CV_SET_RAW(CANVAS* c, int32_t h, int32_t v, uint32_t raw);
// The colour at (h, v) (channels expanded to 16 bits: an 8-bit channel x as
// x * 257, a 5-bit channel x as its bits repeated); 1, or 0 outside the buffer.
int CV_GET_PIXEL(const CANVAS* c, int32_t h, int32_t v, CV_RGB* out);
// The pixel value a colour takes on this canvas (nearest table entry for
// indexed layouts, alpha byte 0 for 32-bit layouts).
uint32_t CV_COLOR_TO_RAW(CANVAS* c, const CV_RGB& rgb);
// The colour of a stored pixel value.
CV_RGB CV_RAW_TO_COLOR(const CANVAS* c, uint32_t raw);

// --- Drawing state -------------------------------------------------------------

void CV_SET_FORE(CANVAS* c, const CV_RGB& rgb);
void CV_SET_BACK(CANVAS* c, const CV_RGB& rgb);
// Pen size in pixels; values below 0 become 0 (a pen of size 0 draws no lines
// or frames).
void CV_SET_PEN_SIZE(CANVAS* c, int16_t width, int16_t height);
// Pen mode CV_PAT_COPY .. CV_NOT_PAT_COPY; other values are ignored.
void CV_SET_PEN_MODE(CANVAS* c, uint16_t mode);
// 8 rows of the pen pattern, bit 7 of each row the leftmost pixel; the pattern
// is aligned to the canvas origin.
void CV_SET_PEN_PAT(CANVAS* c, const uint8_t pattern[8]);
extern const uint8_t CV_PAT_BLACK[8];
extern const uint8_t CV_PAT_GRAY[8];
extern const uint8_t CV_PAT_WHITE[8];

// Clip rectangle (intersected with the buffer when drawing). Null sets the
// whole buffer. Clearing the clip region is CV_SET_CLIP_REGION(c, nullptr).
void CV_SET_CLIP(CANVAS* c, const CV_RECT* rect);
void CV_SET_CLIP_REGION(CANVAS* c, const CV_REGION* region);
// The bounds of the buffer, (0, 0, height, width).
CV_RECT CV_BOUNDS(const CANVAS* c);

// --- Shapes (pen mode and pattern) -------------------------------------------------

// Moves the pen without drawing.
void CV_MOVE_TO(CANVAS* c, int16_t h, int16_t v);
// Draws a line from the pen to (h, v) with the pen's rectangle hanging below
// and to the right of each point, then moves the pen there. Each pixel is
// drawn once, so an xor line inverts every pixel of it exactly once.
void CV_LINE_TO(CANVAS* c, int16_t h, int16_t v);
// Fills a rectangle; an empty rectangle draws nothing.
void CV_PAINT_RECT(CANVAS* c, const CV_RECT& r);
// Fills a rectangle with the back colour, whatever the pen mode and pattern.
void CV_ERASE_RECT(CANVAS* c, const CV_RECT& r);
// Draws the inside border of a rectangle, pen width wide at the left and
// right and pen height at the top and bottom.
void CV_FRAME_RECT(CANVAS* c, const CV_RECT& r);
// Inverts the colour bits of every pixel in the rectangle (index bits for
// indexed layouts; the alpha byte is kept).
void CV_INVERT_RECT(CANVAS* c, const CV_RECT& r);
// The oval inscribed in a rectangle: pixels whose centre lies inside it.
void CV_PAINT_OVAL(CANVAS* c, const CV_RECT& r);
// The oval's ring: inside the oval, outside the oval of the rectangle inset
// by the pen size.
void CV_FRAME_OVAL(CANVAS* c, const CV_RECT& r);
// A polygon (closed from the last point back to the first), even-odd rule,
// pixels whose centre lies inside; fewer than 3 points draw nothing.
void CV_PAINT_POLY(CANVAS* c, const CV_POINT* points, int count);
// The polygon's outline with the pen, first point to last and back.
void CV_FRAME_POLY(CANVAS* c, const CV_POINT* points, int count);

// --- Regions -------------------------------------------------------------------

void CV_RGN_SET_RECT(CV_REGION* r, const CV_RECT& rect);  // empty rect: empty region
void CV_RGN_UNION_RECT(CV_REGION* r, const CV_RECT& rect);
void CV_RGN_DIFF_RECT(CV_REGION* r, const CV_RECT& rect);
void CV_RGN_SECT_RECT(CV_REGION* r, const CV_RECT& rect);
void CV_RGN_OFFSET(CV_REGION* r, int16_t dh, int16_t dv);
bool CV_RGN_CONTAINS(const CV_REGION* r, int16_t h, int16_t v);
bool CV_RGN_EMPTY(const CV_REGION* r);
CV_RECT CV_RGN_BOUNDS(const CV_REGION* r);  // all zero when empty
// Fills / inverts a region with the pen (each pixel once).
void CV_PAINT_REGION(CANVAS* c, const CV_REGION* r);
void CV_INVERT_REGION(CANVAS* c, const CV_REGION* r);

// --- Copying ---------------------------------------------------------------------

// Copies the source rectangle of one canvas onto the destination rectangle of
// another (or the same: overlapping copies read the source as it was), scaling
// by nearest pixel when the sizes differ, through the destination's clip.
// In the copy modes the destination's fore and back colours colourize the
// source when they are not black and white: black becomes the fore colour,
// white the back colour, others in between (a 1-bit source is painted fore on
// back). A copy between 32-bit canvases in CV_SRC_COPY without a mask copies
// the alpha byte; every other copy keeps the destination's. With a mask
// (a canvas addressed by the source rectangle's coordinates, scaled along with
// it): where the mask is black the source is copied, where it is white the
// destination stays, greys mix channel by channel. A mask must cover the
// source rectangle, else nothing is copied. Returns 1 when copied, 0 when
// refused (null canvases, empty or inverted rectangles, an unknown mode).
int CV_COPY_BITS(const CANVAS* src, CANVAS* dst, const CV_RECT& srcRect, const CV_RECT& dstRect,
                 uint16_t mode, const CANVAS* mask = nullptr);

// --- Smooth mode ---------------------------------------------------------------

// Turns smooth mode on (state reset: black fill and stroke at alpha 1, line
// width 1, no translation, antialiasing on, clip = the canvas clip rectangle)
// or off. The CV_SM_* drawing calls do nothing while it is off.
void CV_SET_SMOOTH(CANVAS* c, bool on);
void CV_SM_SAVE(CANVAS* c);
void CV_SM_RESTORE(CANVAS* c);  // nothing when no state was saved
void CV_SM_TRANSLATE(CANVAS* c, float dx, float dy);
void CV_SM_SET_ANTIALIAS(CANVAS* c, bool on);
void CV_SM_SET_FILL(CANVAS* c, float r, float g, float b, float a);
void CV_SM_SET_STROKE(CANVAS* c, float r, float g, float b, float a);
void CV_SM_SET_LINE_WIDTH(CANVAS* c, float width);
void CV_SM_SET_DIFFERENCE(CANVAS* c, bool on);
// Narrows the clip to a rectangle (translated like the shapes).
void CV_SM_CLIP_RECT(CANVAS* c, float x, float y, float w, float h);
void CV_SM_FILL_RECT(CANVAS* c, float x, float y, float w, float h);
void CV_SM_STROKE_RECT(CANVAS* c, float x, float y, float w, float h);
void CV_SM_FILL_ELLIPSE(CANVAS* c, float x, float y, float w, float h);
void CV_SM_STROKE_ELLIPSE(CANVAS* c, float x, float y, float w, float h);
// A closed path through the points (x0, y0, x1, y1, ...), nonzero rule.
void CV_SM_FILL_PATH(CANVAS* c, const float* xy, int count);
// A stroked open polyline, butt ends, the segments' union painted once.
void CV_SM_STROKE_LINES(CANVAS* c, const float* xy, int count);

// --- Output ----------------------------------------------------------------------

// Writes the canvas as an 8-bit RGB PNG file (uncompressed deflate blocks).
// 1, or 0 when the file cannot be written.
int CV_WRITE_PNG(const CANVAS* c, const char* path);

// --- Coverage masks (glyphs) -------------------------------------------------------

// Blends a colour through an 8-bit coverage mask (w x h bytes, `pitch` bytes
// a row, 255 full) whose top-left pixel lands on (h, v), through the clip
// rectangle and region, and in smooth mode also the smooth clip, with the
// coverage times `alpha`. Indexed layouts take the colour where the coverage
// reaches half. With CV_FLAG_ALPHA the alpha byte composes as smooth drawing
// does.
void CV_BLEND_MASK(CANVAS* c, const uint8_t* mask, int32_t w, int32_t h, int32_t pitch, int32_t left, int32_t top,
                   const CV_RGB& color, float alpha);

// --- Input -----------------------------------------------------------------------

// Decodes a PNG image held in memory into a new 32-bit canvas (layout 9,
// alpha kept, CV_FLAG_ALPHA set). Null for bytes that are not a PNG, a size
// outside 1 to 32767 or a damaged image.
CANVAS* CV_READ_PNG(const void* data, size_t size);
