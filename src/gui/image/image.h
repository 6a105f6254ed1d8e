// Images: pictures held in an offscreen pixel buffer (with an 8-bit alpha
// buffer beside it for type 7), read from files and drawn into any context.
//
// Readers: the framework's own 'imag' format, BMP, PICT, Targa, and every
// other still or movie frame through the platform's image service. Image
// files are outside data: every size read from one is checked before use,
// and a reader that answers 0 leaves no image and no open file behind.
//
// Main thread, except ZK_IMAGE_DRAW, which any thread may call like the
// other drawing functions.
#pragma once

#include "core/base/base.h"
#include "core/fs/fs.h"
#include "gui/gdi/gdi.h"

// Image types: the image's content and its pixel buffer's format.
enum : u16 {
  ZK_IMAGE_1BIT = 1,       // format 1
  ZK_IMAGE_GREY = 2,       // format 2
  ZK_IMAGE_4BIT = 3,       // format 3
  ZK_IMAGE_INDEXED = 4,    // format 4, the standard colour table
  ZK_IMAGE_16BIT = 5,      // format 5
  ZK_IMAGE_RGB = 6,        // format 6
  ZK_IMAGE_RGBA = 7,       // format 7 with an alpha buffer (format 8)
  ZK_IMAGE_ALPHA = 8,      // format 8
  ZK_IMAGE_OWN_CTAB = 9    // format 4 with the image's own colour table
};

struct ZK_IMAGE {
  u16 width, height, type;
  u32 rowBytes;        // of the pixel buffer
  ZKGDI* gdi;          // the pixel buffer
  ZKGDI* alpha;        // the alpha buffer, type 7 only
  u8 alphaPresent;     // a reader filled the alpha buffer
  u8 alphaInUse;       // drawing masks through the alpha (with alphaPresent)
  u8 showAlpha;        // drawing shows the alpha buffer instead of the picture
};

// Readers of the info block.
enum : u16 {
  ZK_IMAGE_READER_ZEQ = 1,
  ZK_IMAGE_READER_PICT = 3,
  ZK_IMAGE_READER_BMP = 5,
  ZK_IMAGE_READER_TGA = 7,
  ZK_IMAGE_READER_QT = 10
};

// What a peek found (the 16-byte reader info block, the pointer widened).
struct ZK_IMAGE_INFO {
  u16 width, height, type;
  u16 reader;          // ZK_IMAGE_READER_*
  void* colors;        // colour entries for a new image (8 bytes each); null from the peeks
  u32 zero;
};

// Makes an image of type 1 to 9 (else null), its pixel buffer cleared to
// black; for type 7 also the alpha buffer. Colour entries (a pointer block of
// 8-byte entries: red, green, blue u16 and an unused u16) become the pixel
// buffer's colour table. Null on any failure, with nothing left allocated.
ZK_IMAGE* ZK_IMAGE_NEW(i32 width, i32 height, u16 type, const void* colors);
// Frees the image and its buffers and clears the caller's pointer; null ignored.
void ZK_IMAGE_DISPOSE(ZK_IMAGE** image);
// Copies the image (null source rect: its bounds) scaled onto the destination
// rect (null: the context's bounds) in mode 0: the alpha buffer itself when
// show alpha is set and there is one; through the alpha as mask when it is
// present and in use; else the picture. 0 for a null image, else 1.
u8 ZK_IMAGE_DRAW(ZK_IMAGE* image, const Rect* srcRect, const Rect* dstRect, ZKGDI* dst);

// The framework format ('imag', big-endian).
u8 ZK_IMAGE_PEEK(const ZK_FSPEC* location, ZK_IMAGE_INFO* info);
u8 ZK_IMAGE_READ(ZK_IMAGE** image, const ZK_FSPEC* location);
u8 ZK_IMAGE_EXT_IS_ZEQ(const ZK_FSPEC* location);

// The reader for any file: by Finder type, else by the name's extension,
// else by content (BMP, 'imag', Targa, else the image service). GET_INFO
// zeroes the info, fills the reader and answers that reader's peek.
u8 ZK_IMAGE_EXT_GET_INFO(const ZK_FSPEC* location, ZK_IMAGE_INFO* info);
// Reads any image file (busy cursor meanwhile): the new image, or null.
// `frame` is the frame of a movie, counted in the current timebase.
ZK_IMAGE* ZK_IMAGE_EXT_READ_EXTENDED(const ZK_FSPEC* location, ZK_IMAGE_INFO* info, u32 frame);

u8 ZK_IMAGE_EXT_IS_BMP(const ZK_FSPEC* location);
u8 ZK_IMAGE_EXT_PEEK_BMP(const ZK_FSPEC* location, ZK_IMAGE_INFO* info);
u8 ZK_IMAGE_EXT_READ_BMP(ZK_IMAGE** image, const ZK_IMAGE_INFO* info, const ZK_FSPEC* location);

u8 ZK_IMAGE_EXT_PEEK_PICT(const ZK_FSPEC* location, ZK_IMAGE_INFO* info);
u8 ZK_IMAGE_EXT_READ_PICT(ZK_IMAGE** image, const ZK_IMAGE_INFO* info, const ZK_FSPEC* location);

u8 ZK_IMAGE_EXT_IS_TGA(const ZK_FSPEC* location);
u8 ZK_IMAGE_EXT_PEEK_TGA(const ZK_FSPEC* location, ZK_IMAGE_INFO* info);
u8 ZK_IMAGE_EXT_READ_TGA(ZK_IMAGE** image, const ZK_IMAGE_INFO* info, const ZK_FSPEC* location);

// Everything else, decoded by the platform's image service; both need the
// movie service started (framework variable 1). A stream without pixel
// format or size is reported ("GraphicsImportGetImageDescription failed",
// "GraphicsImportGetNaturalBounds failed").
u8 _ZK_IMAGE_INIT_QT();
u8 ZK_IMAGE_EXT_PEEK_QT(const ZK_FSPEC* location, ZK_IMAGE_INFO* info);
u8 ZK_IMAGE_EXT_READ_QT(ZK_IMAGE** image, const ZK_IMAGE_INFO* info, const ZK_FSPEC* location, u32 frame);
