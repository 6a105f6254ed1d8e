// Drawing over pixel buffers: drawing contexts whose pixels are shared with
// the video pipeline. One block of pixel memory is at once a pixel buffer
// (for codecs, the movie model and playout), a bitmap context (smooth,
// scaled drawing over premultiplied ARGB) and a graphics world (the port the
// framework's drawing calls and pixel copies use). Codec sessions, the video
// transcoder, the play buffers and the movie objects make their frames here.
//
// Locks: every creation, disposal and image of these contexts runs inside
// the video lock gZK_QT_CV_CS, which the codec sessions also take around
// pixel buffer releases; a blit takes the drawing lock of its destination.
// Contexts are made and used on the main thread and on codec and
// transcoder threads.
#pragma once

#include "core/base/base.h"
#include "core/mempool/mempool.h"
#include "gui/gdi/gdi.h"
#include "platform/pixbuf/pixbuf.h"

// A row of the colour-space table.
struct ZK_GDI_COLORSPACE {
  u32 id;
  u16 depth;        // bits a pixel as the drawing layer counts them
  u32 formatClass;
  u16 components;
  u16 bits;         // per component
  u32 pixelFormat;  // a classic depth number or a four-character code (PB_FORMAT_*)
  const u8* name;   // length-prefixed
  u32 bitmapInfo;   // 0: no bitmap context can be made
};

// The table: a first row of zeros, the rows by id, a row of id 0 at the end.
extern const ZK_GDI_COLORSPACE ZK_GDI_COLORSPACE_TABLE[];

// The video lock; made once by ZK_QT_GDI_INIT.
extern ZK_CRITSECT gZK_QT_CV_CS;

// Starts the drawing bridge once (later calls do nothing; safe from any
// thread): makes gZK_QT_CV_CS and installs the colour-space names of the
// data descriptions' text form.
void ZK_QT_GDI_INIT();

// The first row whose id equals a non-zero id, or else whose pixel format
// equals a non-zero pixel format; null when none does.
const ZK_GDI_COLORSPACE* ZK_QT_GDI_GET_CSINFO(u32 id, u32 pixelFormat);

// Flags of ZK_QT_GDI_NEW.
enum : u32 {
  ZK_QT_GDI_TAKE_OVER = 0x80000000,  // the record holds a pixel buffer (and extra object) to use
  ZK_QT_GDI_USE_BASE = 0x40000000,   // the record holds the caller's pixels (base, or its pixel memory object)
  ZK_QT_GDI_BITMAP = 0x20000000,     // make a bitmap context (and wired memory)
  ZK_QT_GDI_GWORLD = 0x10000000,     // make a graphics world
  ZK_QT_GDI_NO_CLEAR = 0x1,          // leave new pixels as they are
};

// A context made here: the drawing context first, so that a ZK_QT_GDI* is
// used as a ZKGDI* (&q->gdi) by every drawing call. The ZKGDI fields hold:
// bounds (0, 0, height, width); flags GDI_FLAG_COLOR unless 1-bit,
// GDI_FLAG_OFFSCREEN (made here), GDI_FLAG_BRIDGE (the record lives inside
// its pixel memory object), GDI_FLAG_BRIDGE_WRAP (the pixel buffer was taken
// over and is locked); base; pixelMemory (MEM_OBJ*); rowBytes; format (the
// colour-space id); layout (the canvas layout, or the format class of a
// 4:2:2 format, which has none); depth; colorSpace (PB_COLORSPACE*);
// videoBuffer (PB_BUFFER*); bufferAttachment (PB_ATTRS*, retained);
// port/pixMap (a canvas over the pixels, for every format with a layout);
// device and ctab (the graphics world and its colour table).
struct ZK_QT_GDI {
  ZKGDI gdi;
  u32 formatClass;
  CANVAS* cgContext;  // the bitmap context (flag ZK_QT_GDI_BITMAP)
  PB_IMAGE* cgImage;  // made for a blit, released after it
  CANVAS* gworld;     // the graphics world (flag ZK_QT_GDI_GWORLD), also the port
};

// Makes a context: in the caller's record (zeroed first; with TAKE_OVER or
// USE_BASE read before that) or, without one, in one memory object of the
// pool holding the record and the pixels. Row bytes 0 take the packed row of
// the format. Answers the context, or null for a zero or negative size, a
// size above 32767, an unknown colour space, row bytes below the packed
// row, sizes that do not fit, no pixel buffer to take over, or a failure
// (logged under "ZKQT"). A buffer over pool memory holds a reference on its
// memory object until its own last release.
ZK_QT_GDI* ZK_QT_GDI_NEW(ZK_QT_GDI* record, i32 width, i32 height, u32 colourSpace, u32 formatClass, u32 flags,
                         size_t rowBytes, i16 ctabId, MEM_OBJ_POOL_REC* pool);
// The context made here that the drawing context belongs to, or null.
ZK_QT_GDI* ZK_QT_GDI_FROM(ZKGDI* gdi);
// Disposes a context made here and not yet disposed; anything else
// (another kind of context, null) is left alone.
void ZK_QT_GDI_DISPOSE(ZKGDI* gdi);

// Copies the source into the destination, scaled to fit and centred (source
// rectangle default: the source's bounds; destination: the destination's).
// A source of 960x720, 1280x1080 or 1440x1080 is 16:9 anamorphic. Through
// libswscale when either side is 4:2:2, by the bitmap contexts when both
// have one, else by pixel copy. Answers 1.
u8 ZK_QT_GDI_BLIT(ZKGDI* src, ZKGDI* dst, const Rect* srcRect, const Rect* dstRect);
// The fitted rectangle of a source in a destination; points packed as
// vertical (low 16 bits) and horizontal (high 16 bits). An empty source or
// destination fits as an empty rectangle at the destination's top-left.
void ZK_QT_GDI_CALC_RECT(u32 srcTopLeft, u32 srcBottomRight, u32 dstTopLeft, u32 dstBottomRight, Rect* out);
inline u32 ZK_QT_GDI_POINT(i16 v, i16 h) { return u32(u16(v)) | u32(u16(h)) << 16; }

// The image of the context's pixel buffer for drawing (1), or 0 without a
// context, pixel buffer or colour space; released again with RELEASE (1).
u8 ZK_QT_GDI_CREATE_CG_IMAGE(ZKGDI* gdi);
u8 ZK_QT_GDI_RELEASE_CG_IMAGE(ZKGDI* gdi);

// The graphics world already is the context's port: nothing to wrap.
inline u8 ZK_QT_WRAP_QTGW_AROUND_GDI(ZKGDI*) { return 1; }
inline void ZK_QT_UNWRAP_QTGW_AROUND_GDI(ZKGDI*) {}
// The release callback of the pixel buffers made here: gives back the
// buffer's reference on the pixel memory object (refcon), if any.
void _ZK_QT_GDI_DESTROY_BYTES_CALLBACK(void* refcon, const void* base);
