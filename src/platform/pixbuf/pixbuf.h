// Pixel buffers: the frames that codecs, the movie model, playout and drawing
// hand to one another without copying a pixel.
//
// A pixel buffer is a reference-counted rectangle of pixels in one pixel
// format, with its row bytes, its base address, a base-lock count, an
// optional release callback (told when the last reference goes, so that
// whoever owns the bytes can free them) and a set of attachments (small
// keyed values that travel with the frame: field order, colour primaries,
// a timecode). The same bytes can be seen at once as a bitmap context (a
// canvas in smooth mode over premultiplied ARGB pixels) and as a graphics
// world (a canvas over them in the format's layout); '2vuy' and 'v210' have
// no canvas. Conversion and scaling between buffers go through libswscale.
//
// Threads: retain, release, lock, unlock and the attachment calls may come
// from any thread at once (counts are atomic, attachments have their own
// lock). The pixels themselves are not guarded: the holder of a reference
// that writes them owns the frame until it hands it on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/canvas/canvas.h"

constexpr uint32_t PB_FOURCC(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
         uint32_t(uint8_t(s[3]));
}

// Pixel formats: classic depth numbers or four-character codes.
enum : uint32_t {
  PB_FORMAT_1_INDEXED = 1,
  PB_FORMAT_4_INDEXED = 4,
  PB_FORMAT_8_INDEXED = 8,
  PB_FORMAT_16_555BE = 16,   // 1-5-5-5, big-endian
  PB_FORMAT_24_RGB = 24,     // red, green, blue
  PB_FORMAT_32_ARGB = 32,    // alpha, red, green, blue (premultiplied when it is a bitmap context)
  PB_FORMAT_8_GREY = 40,     // 0 black to 255 white
  PB_FORMAT_32_BGRA = PB_FOURCC("BGRA"),
  PB_FORMAT_2VUY = PB_FOURCC("2vuy"),  // 8-bit 4:2:2, bytes Cb Y0 Cr Y1
  PB_FORMAT_V210 = PB_FOURCC("v210"),  // 10-bit 4:2:2, 6 pixels in 16 bytes, rows of 48-pixel blocks
};

// Results of the calls that answer one.
enum : int {
  PB_OK = 0,
  PB_ERR_PARAM = -6661,        // a null, zero or inconsistent argument
  PB_ERR_MEMORY = -6662,       // memory short, or a size that does not fit
  PB_ERR_UNSUPPORTED = -6663,  // a pixel format the call cannot handle
  PB_ERR_NOT_LOCKED = -6664,   // an unlock without a lock
};

// Bytes of a packed row of `width` pixels of a format (a '2vuy' row holds
// pixel pairs, a 'v210' row whole 48-pixel blocks of 128 bytes); 0 for an
// unknown format, a width of 0 or a size that does not fit a size_t.
size_t PB_FORMAT_ROW_BYTES(uint32_t format, size_t width);
// The canvas layout of a format, 0 for a format without one ('2vuy', 'v210').
uint16_t PB_FORMAT_LAYOUT(uint32_t format);
// The format of a canvas layout (the inverse of PB_FORMAT_LAYOUT), 0 when none.
uint32_t PB_LAYOUT_FORMAT(uint16_t layout);
// True for the 4:2:2 formats.
bool PB_FORMAT_IS_YUV(uint32_t format);

// --- Attachments ---------------------------------------------------------------

// A reference-counted set of keyed byte values. Pixel buffers carry one; a
// frame's attribute dictionary is another, retained beside the buffer.
struct PB_ATTRS;
PB_ATTRS* PB_ATTRS_CREATE();  // null when memory is short
PB_ATTRS* PB_ATTRS_RETAIN(PB_ATTRS* a);  // null-safe; answers its argument
void PB_ATTRS_RELEASE(PB_ATTRS* a);      // null-safe
// Stores a copy of the bytes under the key (replacing an earlier value).
void PB_ATTRS_SET(PB_ATTRS* a, uint32_t key, const void* data, size_t size);
// Copies the value into *out; false when the key is absent.
bool PB_ATTRS_GET(const PB_ATTRS* a, uint32_t key, std::vector<uint8_t>* out);
void PB_ATTRS_REMOVE(PB_ATTRS* a, uint32_t key);
// Copies every value of one set into another (values of the same key replaced).
void PB_ATTRS_COPY(const PB_ATTRS* from, PB_ATTRS* to);

// --- Colour spaces ----------------------------------------------------------------

// The colour space a bitmap context renders in. Only device RGB exists.
struct PB_COLORSPACE;
PB_COLORSPACE* PB_COLORSPACE_CREATE_DEVICE_RGB();
PB_COLORSPACE* PB_COLORSPACE_RETAIN(PB_COLORSPACE* cs);  // null-safe
void PB_COLORSPACE_RELEASE(PB_COLORSPACE* cs);           // null-safe

// --- Pixel buffers -------------------------------------------------------------------

struct PB_BUFFER;
// Told once, on the thread of the last release, with the refcon and the base.
using PB_RELEASE_PROC = void (*)(void* refcon, const void* base);

// A buffer over memory of its own: rows of `rowBytes` (0: the packed row
// rounded up to 16 bytes), zeroed. Refused (PB_ERR_PARAM) for a zero size,
// an unknown format or row bytes below the packed row; PB_ERR_MEMORY when the
// size overflows or memory is short. *out gets the buffer retained once.
int PB_CREATE(size_t width, size_t height, uint32_t format, size_t rowBytes, PB_BUFFER** out);
// A buffer over the caller's bytes, which must stay valid until the release
// callback has run (the callback may be null when the bytes outlive the
// buffer by other means). Refused as PB_CREATE, and for a null base.
int PB_CREATE_WITH_BYTES(size_t width, size_t height, uint32_t format, void* base, size_t rowBytes,
                         PB_RELEASE_PROC release, void* refcon, PB_BUFFER** out);
PB_BUFFER* PB_RETAIN(PB_BUFFER* b);  // null-safe; answers its argument
// Lowers the count; the last release runs the callback, frees the buffer's
// own memory and releases its attachments and colour space. Null-safe.
void PB_RELEASE(PB_BUFFER* b);
uint32_t PB_RETAIN_COUNT(const PB_BUFFER* b);  // 0 for null

size_t PB_GET_WIDTH(const PB_BUFFER* b);
size_t PB_GET_HEIGHT(const PB_BUFFER* b);
size_t PB_GET_ROW_BYTES(const PB_BUFFER* b);
uint32_t PB_GET_FORMAT(const PB_BUFFER* b);
// The first byte of the first row. Readers and writers hold a base lock.
void* PB_GET_BASE(const PB_BUFFER* b);

// Base locks are counted: PB_OK, PB_ERR_PARAM for null, PB_ERR_NOT_LOCKED for
// an unlock without a lock. Flag 1 marks a read-only lock (accepted as such).
int PB_LOCK_BASE(PB_BUFFER* b, uint32_t flags);
int PB_UNLOCK_BASE(PB_BUFFER* b, uint32_t flags);
uint32_t PB_LOCK_COUNT(const PB_BUFFER* b);

// The buffer's attachments (never null for a live buffer).
PB_ATTRS* PB_GET_ATTACHMENTS(PB_BUFFER* b);
// The colour space the buffer's pixels are in, or null (none set). Setting
// retains the new one and releases the old.
PB_COLORSPACE* PB_GET_COLORSPACE(const PB_BUFFER* b);
void PB_SET_COLORSPACE(PB_BUFFER* b, PB_COLORSPACE* cs);

// --- Views over the bytes -------------------------------------------------------------

// A bitmap context: a canvas over premultiplied ARGB pixels with smooth mode
// on and a real alpha channel. Only 8 bits a component and bitmap
// information 2 (alpha first, premultiplied) exist; null otherwise, for a
// null colour space or a size the canvas refuses. Freed with CV_DISPOSE; the
// bytes stay the caller's.
enum : uint32_t { PB_BITMAP_PREMULTIPLIED_FIRST = 2 };
CANVAS* PB_BITMAP_CONTEXT_NEW(void* base, size_t width, size_t height, size_t bitsPerComponent, size_t rowBytes,
                              PB_COLORSPACE* cs, uint32_t bitmapInfo);
// A graphics world: a canvas over the bytes in the format's layout, indexed
// formats with the colour table given (else the depth's standard table).
// Null for '2vuy', 'v210' and other formats without a layout.
CANVAS* PB_GWORLD_NEW(uint32_t format, size_t width, size_t height, const CV_CTAB* ctab, void* base,
                      size_t rowBytes);

// An image of a pixel buffer, drawn into bitmap contexts. It holds a
// reference on the buffer and its colour space; null without either. With
// `alpha` false the alpha byte of 32-bit pixels is ignored (opaque picture).
struct PB_IMAGE;
PB_IMAGE* PB_IMAGE_CREATE(PB_BUFFER* b, PB_COLORSPACE* cs, bool alpha = true);
void PB_IMAGE_RELEASE(PB_IMAGE* img);  // null-safe
// Draws the image (or the part of it given in pixel rows, v downward)
// scaled into the rectangle of a bitmap context given in smooth coordinates
// (origin bottom-left, y upward), composed source-over through the canvas
// clip. PB_OK, or an error for a refused argument.
int PB_IMAGE_DRAW(CANVAS* ctx, PB_IMAGE* img, float x, float y, float w, float h, const CV_RECT* part = nullptr);

// --- Conversion and scaling --------------------------------------------------------------

// A rectangle of pixels in memory.
struct PB_PLANE {
  uint8_t* base;
  size_t rowBytes;
  int32_t width, height;
  uint32_t format;
};
inline PB_PLANE PB_PLANE_OF(PB_BUFFER* b) {
  return PB_PLANE{static_cast<uint8_t*>(PB_GET_BASE(b)), PB_GET_ROW_BYTES(b), int32_t(PB_GET_WIDTH(b)),
                  int32_t(PB_GET_HEIGHT(b)), PB_GET_FORMAT(b)};
}

// Converts and scales (bilinear) the source rectangle into the destination
// rectangle through libswscale; YUV pictures taller than 576 lines take the
// HD matrix, others the SD one. Both rectangles must lie inside their
// planes; a 4:2:2 side rounds its left edge down to a pixel pair. Indexed
// formats are not handled. PB_OK, PB_ERR_PARAM, PB_ERR_UNSUPPORTED or
// PB_ERR_MEMORY. Any thread (each keeps its own scaler).
int PB_SCALE(const PB_PLANE& src, const CV_RECT& srcRect, const PB_PLANE& dst, const CV_RECT& dstRect);

// The libswscale pixel format (an AVPixelFormat) whose bytes are laid out as
// the format's rows, or -1 (AV_PIX_FMT_NONE) when there is none ('v210'
// packs blocks that no libswscale format matches; indexed formats).
int PB_FORMAT_AV_PIXEL_FORMAT(uint32_t format);
