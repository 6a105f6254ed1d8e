// Drawing contexts over pixel buffers: the colour-space table, making and
// disposing contexts, the video lock and the registry of contexts made here.
#include "media/qtgdi/qtgdi.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <unordered_set>

#include "core/def/def.h"
#include "core/msg/msg.h"
#include "core/str/str.h"

ZK_CRITSECT gZK_QT_CV_CS = 0;

namespace {
const u8 kNull[] = {4, 'n', 'u', 'l', 'l'}, kEmpty[] = {0}, kRGB[] = {3, 'R', 'G', 'B'},
         kRGBA[] = {5, 'R', 'G', 'B', '+', 'A'}, kYUV8[] = {4, 'Y', 'U', 'V', '8'},
         kYUV10[] = {5, 'Y', 'U', 'V', '1', '0'};
}  // namespace

const ZK_GDI_COLORSPACE ZK_GDI_COLORSPACE_TABLE[] = {
    {0, 0, 0, 0, 0, 0, nullptr, 0},
    {1, 1, 1, 1, 1, PB_FORMAT_1_INDEXED, kNull, 0},
    {2, 8, 3, 1, 8, PB_FORMAT_8_GREY, kNull, 0},
    {3, 4, 2, 1, 4, PB_FORMAT_4_INDEXED, kNull, 0},
    {4, 8, 3, 1, 8, PB_FORMAT_8_INDEXED, kNull, 0},
    {5, 16, 4, 3, 5, PB_FORMAT_16_555BE, kNull, 0},
    {6, 24, 7, 4, 8, PB_FORMAT_32_ARGB, kRGB, PB_BITMAP_PREMULTIPLIED_FIRST},
    {7, 32, 6, 4, 8, PB_FORMAT_32_ARGB, kRGBA, PB_BITMAP_PREMULTIPLIED_FIRST},
    {8, 8, 3, 1, 8, PB_FORMAT_8_INDEXED, kEmpty, 0},
    {9, 8, 3, 1, 8, PB_FORMAT_8_INDEXED, kEmpty, 0},
    {10, 24, 14, 3, 4, PB_FORMAT_2VUY, kYUV8, 0},
    {11, 24, 14, 3, 4, PB_FORMAT_2VUY, kYUV8, 0},
    {12, 24, 16, 3, 6, PB_FORMAT_V210, kYUV10, 0},
    {0, 0, 0, 0, 0, 0, nullptr, 0},
};

namespace {

// Contexts made here and not yet disposed, guarded by the video lock.
std::unordered_set<const ZKGDI*>* gMade = nullptr;

void Log(const char* what, i32 code) {
  Str255 module;
  const size_t n = std::min<size_t>(std::strlen(what), 255);
  module[0] = u8(n);
  std::memcpy(module + 1, what, n);
  ZK_CORE_MESSAGE(module, code, nullptr, PStr("ZKQT"), 0, 2);
}

u8 ColourSpaceName(u32 id, PSTRING name) {
  const ZK_GDI_COLORSPACE* row = id ? ZK_QT_GDI_GET_CSINFO(id, 0) : nullptr;
  if (!row || !name) return 0;
  STR_COPY(name, row->name);
  return 1;
}

struct Lock {
  Lock() { ZK_ASYNC_CRITSECT_ENTER(gZK_QT_CV_CS); }
  ~Lock() { ZK_ASYNC_CRITSECT_LEAVE(gZK_QT_CV_CS); }
};

// A grey ramp (table 1000) or the depth's standard table for a graphics world.
CV_CTAB* MakeTable(const ZK_GDI_COLORSPACE* row, i16 ctabId) {
  if (row->depth > 8) return nullptr;
  i16 id = ctabId;
  if (!id && (row->id == 8 || row->id == 2)) id = 1000;
  auto* t = new (std::nothrow) CV_CTAB(*CV_STD_CTAB(row->depth));
  if (t && id == 1000) {
    t->count = 256;
    for (int i = 0; i < 256; ++i) t->colors[i] = CV_RGB{u16(i * 257), u16(i * 257), u16(i * 257)};
  }
  return t;
}

// Video black: Y 16, Cb and Cr 128 (10-bit: 64 and 512).
void ClearYuv(ZK_QT_GDI* q, u32 format) {
  ZKGDI& g = q->gdi;
  const size_t width = size_t(g.bounds.right);
  for (i32 v = 0; v < g.bounds.bottom; ++v) {
    u8* row = g.base + size_t(v) * g.rowBytes;
    if (format == PB_FORMAT_2VUY) {
      for (size_t x = 0; x < PB_FORMAT_ROW_BYTES(format, width); x += 2) row[x] = 0x80, row[x + 1] = 0x10;
    } else {
      // Words of Cb Y Cr | Y Cb Y | Cr Y Cb | Y Cr Y, repeating.
      const u32 w0 = 512 | 64u << 10 | 512u << 20, w1 = 64 | 512u << 10 | 64u << 20;
      const u32 words[4] = {w0, w1, w0, w1};
      for (size_t x = 0; x + 16 <= PB_FORMAT_ROW_BYTES(format, width); x += 16)
        for (int k = 0; k < 4; ++k)
          for (int b = 0; b < 4; ++b) row[x + 4 * k + b] = u8(words[k] >> (8 * b));
    }
  }
}

void Clear(ZK_QT_GDI* q, u32 format) {
  if (CANVAS* port = q->gdi.port) {
    // Straight onto the canvas: a server without a GUI clears its frames too.
    const CV_RGB fore = port->fore;
    CV_SET_FORE(port, CV_RGB{0, 0, 0});
    const uint8_t* pat = port->pattern;
    uint8_t saved[8];
    std::memcpy(saved, pat, 8);
    const u16 mode = port->penMode;
    CV_SET_PEN_PAT(port, CV_PAT_BLACK);
    CV_SET_PEN_MODE(port, CV_PAT_COPY);
    CV_PAINT_RECT(port, CV_BOUNDS(port));
    CV_SET_PEN_PAT(port, saved);
    CV_SET_PEN_MODE(port, mode);
    CV_SET_FORE(port, fore);
  } else if (PB_FORMAT_IS_YUV(format)) {
    ClearYuv(q, format);
  }
}

// Ends a context inside the video lock; the record itself is handled by the caller.
void Release(ZK_QT_GDI* q) {
  ZKGDI& g = q->gdi;
  if (gMade) gMade->erase(&g);
  _GDI_KILL(&g);
  PB_IMAGE_RELEASE(q->cgImage);
  q->cgImage = nullptr;
  CV_DISPOSE(&q->cgContext);
  PB_COLORSPACE_RELEASE(static_cast<PB_COLORSPACE*>(g.colorSpace));
  g.colorSpace = nullptr;
  auto* buffer = static_cast<PB_BUFFER*>(g.videoBuffer);
  if (buffer && (g.flags & GDI_FLAG_BRIDGE_WRAP)) PB_UNLOCK_BASE(buffer, 0);
  PB_RELEASE(buffer);
  g.videoBuffer = nullptr;
  PB_ATTRS_RELEASE(static_cast<PB_ATTRS*>(g.bufferAttachment));
  g.bufferAttachment = nullptr;
  if (q->gworld == g.port) g.port = nullptr;
  CV_DISPOSE(&q->gworld);
  CV_DISPOSE(&g.port);
  g.pixMap = nullptr;
  g.device = nullptr;
  delete static_cast<CV_CTAB*>(g.ctab);
  g.ctab = nullptr;
}

}  // namespace

void ZK_QT_GDI_INIT() {
  static std::once_flag once;
  std::call_once(once, [] {
    gZK_QT_CV_CS = ZK_ASYNC_CRITSECT_CREATE();
    gMade = new std::unordered_set<const ZKGDI*>;
    DEF_DATADESCRIPTION_SET_COLOURSPACE_PROC(ColourSpaceName);
  });
}

const ZK_GDI_COLORSPACE* ZK_QT_GDI_GET_CSINFO(u32 id, u32 pixelFormat) {
  for (const ZK_GDI_COLORSPACE* row = ZK_GDI_COLORSPACE_TABLE + 1; row->id; ++row)
    if ((id && row->id == id) || (pixelFormat && row->pixelFormat == pixelFormat)) return row;
  return nullptr;
}

void _ZK_QT_GDI_DESTROY_BYTES_CALLBACK(void* refcon, const void*) {
  auto* obj = static_cast<MEM_OBJ*>(refcon);
  MEM_OBJ_RELEASE(&obj);
}

ZK_QT_GDI* ZK_QT_GDI_FROM(ZKGDI* gdi) {
  if (!gdi) return nullptr;
  ZK_QT_GDI_INIT();
  Lock lock;
  return gMade->count(gdi) ? reinterpret_cast<ZK_QT_GDI*>(gdi) : nullptr;
}

ZK_QT_GDI* ZK_QT_GDI_NEW(ZK_QT_GDI* record, i32 width, i32 height, u32 colourSpace, u32 formatClass, u32 flags,
                         size_t rowBytes, i16 ctabId, MEM_OBJ_POOL_REC* pool) {
  ZK_QT_GDI_INIT();
  const ZK_GDI_COLORSPACE* row = ZK_QT_GDI_GET_CSINFO(colourSpace, 0);
  Lock lock;
  // A record still in use as a context is refused: making it again would lose it.
  if (record && gMade->count(&record->gdi)) return nullptr;

  // The pixels: a pixel buffer taken over, the caller's bytes, or new memory.
  PB_BUFFER* buffer = nullptr;
  PB_ATTRS* extra = nullptr;
  u8* base = nullptr;
  MEM_OBJ* callerMemory = nullptr;
  if ((flags & ZK_QT_GDI_TAKE_OVER) && record) {
    buffer = static_cast<PB_BUFFER*>(record->gdi.videoBuffer);
    if (!buffer) return nullptr;
    if (int err = PB_LOCK_BASE(buffer, 0)) {
      Log("CVPixelBufferLockBaseAddress", err);
      return nullptr;
    }
    PB_RETAIN(buffer);
    extra = PB_ATTRS_RETAIN(static_cast<PB_ATTRS*>(record->gdi.bufferAttachment));
    rowBytes = PB_GET_ROW_BYTES(buffer);
    base = static_cast<u8*>(PB_GET_BASE(buffer));
    width = i32(std::min<size_t>(PB_GET_WIDTH(buffer), size_t(INT32_MAX)));
    height = i32(std::min<size_t>(PB_GET_HEIGHT(buffer), size_t(INT32_MAX)));
    row = ZK_QT_GDI_GET_CSINFO(0, PB_GET_FORMAT(buffer));
  } else if ((flags & ZK_QT_GDI_USE_BASE) && record) {
    base = record->gdi.base;
    callerMemory = static_cast<MEM_OBJ*>(record->gdi.pixelMemory);
    if (!base && callerMemory) base = static_cast<u8*>(MEM_OBJ_GET_BASE(callerMemory));
  }
  auto giveBack = [&] {
    if (buffer) {
      PB_UNLOCK_BASE(buffer, 0);
      PB_RELEASE(buffer);
    }
    PB_ATTRS_RELEASE(extra);
  };

  // Sizes: a row defaults to the packed row of the format (never short of
  // what a codec writing whole rows needs); every size is checked.
  if (width <= 0 || height <= 0 || width > 32767 || height > 32767 || !row || ((flags & ZK_QT_GDI_USE_BASE) && record && !base)) {
    giveBack();
    return nullptr;
  }
  if (!formatClass) formatClass = row->formatClass;
  const size_t packed = PB_FORMAT_ROW_BYTES(row->pixelFormat, size_t(width));
  if (!rowBytes) rowBytes = packed;
  const size_t kLimit = std::numeric_limits<u32>::max() - sizeof(ZK_QT_GDI) - 64;
  if (rowBytes < packed || rowBytes > kLimit || size_t(height) > kLimit / rowBytes) {
    giveBack();
    return nullptr;
  }
  const size_t pixelBytes = base ? 0 : rowBytes * size_t(height);
  if (pixelBytes > kLimit) {
    giveBack();
    return nullptr;
  }

  // The record and its memory object.
  const u32 memFlags = (flags & ZK_QT_GDI_BITMAP) ? 17 : 1;
  MEM_OBJ* memory = nullptr;
  bool inside = false;
  if (record) {
    std::memset(static_cast<void*>(record), 0, sizeof *record);
    if (pixelBytes) {
      memory = MEM_OBJ_NEW(pool, u32(pixelBytes), memFlags);
      if (memory) base = static_cast<u8*>(MEM_OBJ_GET_BASE(memory));
    }
    if (pixelBytes && !memory) {
      Log("Can't Create GDI RAM", -1);
      giveBack();
      return nullptr;
    }
  } else {
    // One object: the record, then the pixels 64-byte aligned after it.
    const size_t head = (sizeof(ZK_QT_GDI) + 63) & ~size_t(63);
    memory = MEM_OBJ_NEW(pool, u32(head + pixelBytes + 64), memFlags | 4);
    if (!memory) {
      Log("Can't Create GDI RAM", -1);
      giveBack();
      return nullptr;
    }
    u8* start = static_cast<u8*>(MEM_OBJ_GET_BASE(memory));
    record = new (start) ZK_QT_GDI{};
    if (pixelBytes) {
      const uintptr_t p = (reinterpret_cast<uintptr_t>(start) + sizeof(ZK_QT_GDI) + 63) & ~uintptr_t(63);
      base = reinterpret_cast<u8*>(p);
    }
    inside = true;
  }
  if (callerMemory) {
    MEM_OBJ_RETAIN(callerMemory);
    memory = callerMemory;
  }

  ZKGDI& g = record->gdi;
  g.bounds = Rect{0, 0, i16(height), i16(width)};
  _GDI_INIT(&g);
  g.flags |= GDI_FLAG_OFFSCREEN;
  if (inside) g.flags |= GDI_FLAG_BRIDGE;
  if (row->depth == 1) g.flags &= u16(~GDI_FLAG_COLOR);
  g.pixelMemory = memory;
  g.rowBytes = u32(rowBytes);
  g.format = u16(row->id);
  const u16 layout = PB_FORMAT_LAYOUT(row->pixelFormat);
  g.layout = layout ? layout : u16(formatClass);
  g.depth = row->depth;
  g.videoBuffer = buffer;
  g.bufferAttachment = extra;
  g.base = base;
  record->formatClass = formatClass;
  gMade->insert(&g);

  auto fail = [&](const char* what, i32 code) {
    Log(what, code);
    // Disposal gives back everything above; the lock is re-entrant.
    ZK_QT_GDI_DISPOSE(&g);
    return nullptr;
  };

  if (buffer) {
    g.flags |= GDI_FLAG_BRIDGE_WRAP;
  } else {
    // The buffer holds a reference on the memory object the pixels live in,
    // so that a context taking it over keeps them after this one is gone.
    if (memory) MEM_OBJ_RETAIN(memory);
    PB_BUFFER* made = nullptr;
    int err = PB_CREATE_WITH_BYTES(size_t(width), size_t(height), row->pixelFormat, base, rowBytes,
                                   _ZK_QT_GDI_DESTROY_BYTES_CALLBACK, memory, &made);
    if (err) {
      if (memory) MEM_OBJ_RELEASE(&memory);
      return fail("CVPixelBufferCreateWithBytes failed", -1);
    }
    g.videoBuffer = made;
    buffer = made;
  }

  // The port: a canvas over the pixels for every format that has a layout.
  if (layout && !(flags & ZK_QT_GDI_GWORLD)) {
    g.port = PB_GWORLD_NEW(row->pixelFormat, size_t(width), size_t(height), nullptr, base, rowBytes);
    g.pixMap = g.port;
  }

  if ((flags & ZK_QT_GDI_BITMAP) && row->bitmapInfo) {
    PB_COLORSPACE* cs = PB_COLORSPACE_RETAIN(PB_GET_COLORSPACE(buffer));
    if (!cs) cs = PB_COLORSPACE_CREATE_DEVICE_RGB();
    g.colorSpace = cs;
    record->cgContext = PB_BITMAP_CONTEXT_NEW(base, size_t(width), size_t(height), row->bits, rowBytes, cs,
                                              row->bitmapInfo);
    if (!record->cgContext) return fail("CGBitmapContextCreate failed", -1);
  }

  if (flags & ZK_QT_GDI_GWORLD) {
    auto* table = MakeTable(row, ctabId);
    g.ctab = table;
    record->gworld = PB_GWORLD_NEW(row->pixelFormat, size_t(width), size_t(height), table, base, rowBytes);
    if (!record->gworld) return fail("QTNewGWorldFromPtr failed", PB_ERR_UNSUPPORTED);
    g.port = record->gworld;
    g.device = record->gworld;
    g.pixMap = record->gworld;
  }

  if (!(flags & ZK_QT_GDI_NO_CLEAR)) Clear(record, row->pixelFormat);
  return record;
}

void ZK_QT_GDI_DISPOSE(ZKGDI* gdi) {
  if (!gdi) return;
  ZK_QT_GDI_INIT();
  MEM_OBJ* memory = nullptr;
  {
    Lock lock;
    if (!gMade->count(gdi)) return;
    auto* q = reinterpret_cast<ZK_QT_GDI*>(gdi);
    Release(q);
    memory = static_cast<MEM_OBJ*>(gdi->pixelMemory);
    if (!(gdi->flags & GDI_FLAG_BRIDGE)) std::memset(static_cast<void*>(q), 0, sizeof *q);
  }
  // Frees the pixels and, for a record inside its object, the record, unless
  // a pixel buffer someone else still holds keeps them.
  MEM_OBJ_RELEASE(&memory);
}

u8 ZK_QT_GDI_CREATE_CG_IMAGE(ZKGDI* gdi) {
  ZK_QT_GDI* q = ZK_QT_GDI_FROM(gdi);
  if (!q || !gdi->videoBuffer || !gdi->colorSpace) return 0;
  Lock lock;
  PB_IMAGE_RELEASE(q->cgImage);
  // "RGB" skips the alpha byte; only "RGB+A" composes by it.
  const ZK_GDI_COLORSPACE* row = ZK_QT_GDI_GET_CSINFO(gdi->format, 0);
  q->cgImage = PB_IMAGE_CREATE(static_cast<PB_BUFFER*>(gdi->videoBuffer), static_cast<PB_COLORSPACE*>(gdi->colorSpace),
                               row && row->components == 4 && row->depth == 32);
  return q->cgImage ? 1 : 0;
}

u8 ZK_QT_GDI_RELEASE_CG_IMAGE(ZKGDI* gdi) {
  if (ZK_QT_GDI* q = ZK_QT_GDI_FROM(gdi)) {
    Lock lock;
    PB_IMAGE_RELEASE(q->cgImage);
    q->cgImage = nullptr;
  }
  return 1;
}
