// Pixel buffers, their attachments and colour spaces, and the canvases over
// their bytes.
#include "platform/pixbuf/pixbuf.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <new>

// Keeps reference-counted pixel buffers with their attachment sets and colour spaces, and lays
// canvases and images over their bytes. Both creators pass the size through CheckedRow, then build
// a buffer that starts with one reference and an attachment set of its own; PB_RELEASE undoes this
// when the last reference goes. Counts and the colour space pointer are atomic, and each
// attachment set has its own mutex, while pixels are left to their holder. Drawing an image scales
// the buffer into a temporary ARGB plane, then composes that plane row by row into the canvas.
struct PB_ATTRS {
  std::atomic<uint32_t> refs{1};
  // Mutable because PB_ATTRS_GET and PB_ATTRS_COPY lock a set they receive as const.
  mutable std::mutex lock;
  std::map<uint32_t, std::vector<uint8_t>> values;
};

// Holds nothing but its count, so one colour space differs from another only by its pointer.
struct PB_COLORSPACE {
  std::atomic<uint32_t> refs{1};
};

struct PB_BUFFER {
  std::atomic<uint32_t> refs{1};
  std::atomic<uint32_t> locks{0};
  size_t width = 0, height = 0, rowBytes = 0;
  uint32_t format = 0;
  uint8_t* base = nullptr;
  // True only for memory from PB_CREATE. PB_CREATE_WITH_BYTES leaves it false and may set a
  // release callback instead, so the last release never both frees the bytes and calls back.
  bool ownsBytes = false;
  PB_RELEASE_PROC release = nullptr;
  void* refcon = nullptr;
  PB_ATTRS* attachments = nullptr;
  std::atomic<PB_COLORSPACE*> colorSpace{nullptr};
};

struct PB_IMAGE {
  PB_BUFFER* buffer;
  PB_COLORSPACE* cs;
  bool alpha;
};

// Each multiplication is guarded by a division of the largest size_t, so a row that would overflow
// answers 0 instead of a small wrapped number.
size_t PB_FORMAT_ROW_BYTES(uint32_t format, size_t width) {
  if (width == 0) return 0;
  constexpr size_t kMax = std::numeric_limits<size_t>::max();
  switch (format) {
    // Rounds up without adding to the width first, which could overflow: 10 pixels give 10 / 8 + 1
    // = 2 bytes.
    case PB_FORMAT_1_INDEXED: return width / 8 + (width % 8 != 0);
    case PB_FORMAT_4_INDEXED: return width / 2 + (width % 2 != 0);
    case PB_FORMAT_8_INDEXED:
    case PB_FORMAT_8_GREY: return width;
    case PB_FORMAT_16_555BE: return width > kMax / 2 ? 0 : 2 * width;
    case PB_FORMAT_24_RGB: return width > kMax / 3 ? 0 : 3 * width;
    case PB_FORMAT_32_ARGB:
    case PB_FORMAT_32_BGRA: return width > kMax / 4 ? 0 : 4 * width;
    case PB_FORMAT_2VUY: {
      // An odd width still takes a whole pair: 5 pixels are 3 pairs, 12 bytes.
      const size_t pairs = width / 2 + (width % 2 != 0);
      return pairs > kMax / 4 ? 0 : 4 * pairs;
    }
    case PB_FORMAT_V210: {
      // A started block counts whole: 1280 pixels are 26 full blocks and a part, so 27 x 128 =
      // 3456 bytes.
      const size_t blocks = width / 48 + (width % 48 != 0);
      return blocks > kMax / 128 ? 0 : 128 * blocks;
    }
    default: return 0;
  }
}

uint16_t PB_FORMAT_LAYOUT(uint32_t format) {
  switch (format) {
    case PB_FORMAT_1_INDEXED: return 1;
    case PB_FORMAT_4_INDEXED: return 2;
    case PB_FORMAT_8_INDEXED:
    case PB_FORMAT_8_GREY: return 3;
    case PB_FORMAT_16_555BE: return 4;
    case PB_FORMAT_32_ARGB: return 6;
    case PB_FORMAT_24_RGB: return 7;
    case PB_FORMAT_32_BGRA: return 9;
    default: return 0;
  }
}

// Layout 3 serves both 8-bit formats and answers the indexed one, so PB_FORMAT_8_GREY does not
// survive a round trip through its layout.
uint32_t PB_LAYOUT_FORMAT(uint16_t layout) {
  static const uint32_t kFormats[10] = {0, PB_FORMAT_1_INDEXED, PB_FORMAT_4_INDEXED, PB_FORMAT_8_INDEXED,
                                        PB_FORMAT_16_555BE, 0, PB_FORMAT_32_ARGB, PB_FORMAT_24_RGB, 0,
                                        PB_FORMAT_32_BGRA};
  return layout < 10 ? kFormats[layout] : 0;
}

bool PB_FORMAT_IS_YUV(uint32_t format) { return format == PB_FORMAT_2VUY || format == PB_FORMAT_V210; }

// --- Attachments -----------------------------------------------------------------

PB_ATTRS* PB_ATTRS_CREATE() { return new (std::nothrow) PB_ATTRS; }

PB_ATTRS* PB_ATTRS_RETAIN(PB_ATTRS* a) {
  // Relaxed order is enough here, since the caller already holds a reference that keeps the set
  // alive.
  if (a) a->refs.fetch_add(1, std::memory_order_relaxed);
  return a;
}

void PB_ATTRS_RELEASE(PB_ATTRS* a) {
  // fetch_sub answers the count before the subtraction, so 1 means this was the last reference.
  // The acquire-release order makes what other threads did before their releases visible to the
  // thread that deletes.
  if (a && a->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete a;
}

void PB_ATTRS_SET(PB_ATTRS* a, uint32_t key, const void* data, size_t size) {
  // Null data is accepted with size 0, which stores an empty value; the key then counts as
  // present.
  if (!a || (!data && size)) return;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  std::lock_guard<std::mutex> g(a->lock);
  a->values[key].assign(p, p + size);
}

bool PB_ATTRS_GET(const PB_ATTRS* a, uint32_t key, std::vector<uint8_t>* out) {
  if (!a) return false;
  std::lock_guard<std::mutex> g(a->lock);
  auto it = a->values.find(key);
  if (it == a->values.end()) return false;
  // A null out only asks whether the key exists.
  if (out) *out = it->second;
  return true;
}

void PB_ATTRS_REMOVE(PB_ATTRS* a, uint32_t key) {
  if (!a) return;
  std::lock_guard<std::mutex> g(a->lock);
  a->values.erase(key);
}

void PB_ATTRS_COPY(const PB_ATTRS* from, PB_ATTRS* to) {
  if (!from || !to || from == to) return;
  std::map<uint32_t, std::vector<uint8_t>> copy;
  {
    // Takes a private copy under the source's lock and lets go before locking the target. With one
    // lock held at a time, two threads copying between the same sets in opposite directions cannot
    // deadlock. Keys found only in the target stay.
    std::lock_guard<std::mutex> g(from->lock);
    copy = from->values;
  }
  std::lock_guard<std::mutex> g(to->lock);
  for (auto& [k, v] : copy) to->values[k] = std::move(v);
}

// --- Colour spaces -------------------------------------------------------------------

PB_COLORSPACE* PB_COLORSPACE_CREATE_DEVICE_RGB() { return new (std::nothrow) PB_COLORSPACE; }

PB_COLORSPACE* PB_COLORSPACE_RETAIN(PB_COLORSPACE* cs) {
  if (cs) cs->refs.fetch_add(1, std::memory_order_relaxed);
  return cs;
}

void PB_COLORSPACE_RELEASE(PB_COLORSPACE* cs) {
  if (cs && cs->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete cs;
}

// --- Pixel buffers ----------------------------------------------------------------------

namespace {

// Checks a request and answers the row bytes to use (0 when refused with *err).
size_t CheckedRow(size_t width, size_t height, uint32_t format, size_t rowBytes, size_t align, int* err) {
  *err = PB_ERR_PARAM;
  // Refusals that do not set another error leave with the PB_ERR_PARAM stored above.
  if (!width || !height) return 0;
  const size_t packed = PB_FORMAT_ROW_BYTES(format, width);
  // The width is not 0 here, so 0 means an unknown format or a row too large; asking whether the
  // format is known tells the two apart.
  if (!packed) {
    const bool known = PB_FORMAT_LAYOUT(format) != 0 || PB_FORMAT_IS_YUV(format);
    *err = known ? PB_ERR_MEMORY : PB_ERR_PARAM;
    return 0;
  }
  if (rowBytes == 0) {
    if (packed > std::numeric_limits<size_t>::max() - (align - 1)) {
      *err = PB_ERR_MEMORY;
      return 0;
    }
    // Rounds up to a multiple of align: 5 ARGB pixels pack into 20 bytes, and (20 + 15) / 16 * 16
    // = 32. With align 1 the packed row stays as it is.
    rowBytes = (packed + align - 1) / align * align;
  }
  if (rowBytes < packed) return 0;
  // Keeps height x rowBytes within a size_t, so the whole picture can be addressed.
  if (height > std::numeric_limits<size_t>::max() / rowBytes) {
    *err = PB_ERR_MEMORY;
    return 0;
  }
  *err = PB_OK;
  return rowBytes;
}

}  // namespace

int PB_CREATE(size_t width, size_t height, uint32_t format, size_t rowBytes, PB_BUFFER** out) {
  if (!out) return PB_ERR_PARAM;
  *out = nullptr;
  int err;
  rowBytes = CheckedRow(width, height, format, rowBytes, 16, &err);
  if (err) return err;
  auto* b = new (std::nothrow) PB_BUFFER;
  PB_ATTRS* attrs = PB_ATTRS_CREATE();
  // Allocates the pixels only when both objects exist, so the one null test below covers all three
  // failures; deleting or releasing a null there does nothing.
  void* bytes = b && attrs ? std::calloc(height, rowBytes) : nullptr;
  if (!bytes) {
    delete b;
    PB_ATTRS_RELEASE(attrs);
    return PB_ERR_MEMORY;
  }
  b->width = width, b->height = height, b->rowBytes = rowBytes, b->format = format;
  b->base = static_cast<uint8_t*>(bytes);
  b->ownsBytes = true;
  b->attachments = attrs;
  *out = b;
  return PB_OK;
}

// On failure the release callback is not run, so the bytes remain the caller's to free. Rows
// default to the packed size, without the 16-byte rounding of PB_CREATE.
int PB_CREATE_WITH_BYTES(size_t width, size_t height, uint32_t format, void* base, size_t rowBytes,
                         PB_RELEASE_PROC release, void* refcon, PB_BUFFER** out) {
  if (!out) return PB_ERR_PARAM;
  *out = nullptr;
  if (!base) return PB_ERR_PARAM;
  int err;
  rowBytes = CheckedRow(width, height, format, rowBytes, 1, &err);
  if (err) return err;
  auto* b = new (std::nothrow) PB_BUFFER;
  PB_ATTRS* attrs = PB_ATTRS_CREATE();
  if (!b || !attrs) {
    delete b;
    PB_ATTRS_RELEASE(attrs);
    return PB_ERR_MEMORY;
  }
  b->width = width, b->height = height, b->rowBytes = rowBytes, b->format = format;
  b->base = static_cast<uint8_t*>(base);
  b->release = release, b->refcon = refcon;
  b->attachments = attrs;
  *out = b;
  return PB_OK;
}

PB_BUFFER* PB_RETAIN(PB_BUFFER* b) {
  if (b) b->refs.fetch_add(1, std::memory_order_relaxed);
  return b;
}

void PB_RELEASE(PB_BUFFER* b) {
  if (!b || b->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  // Runs while the buffer, its attachments and its colour space still exist; they go afterwards.
  if (b->release) b->release(b->refcon, b->base);
  if (b->ownsBytes) std::free(b->base);
  PB_ATTRS_RELEASE(b->attachments);
  PB_COLORSPACE_RELEASE(b->colorSpace.load());
  delete b;
}

uint32_t PB_RETAIN_COUNT(const PB_BUFFER* b) { return b ? b->refs.load() : 0; }
size_t PB_GET_WIDTH(const PB_BUFFER* b) { return b ? b->width : 0; }
size_t PB_GET_HEIGHT(const PB_BUFFER* b) { return b ? b->height : 0; }
size_t PB_GET_ROW_BYTES(const PB_BUFFER* b) { return b ? b->rowBytes : 0; }
uint32_t PB_GET_FORMAT(const PB_BUFFER* b) { return b ? b->format : 0; }
void* PB_GET_BASE(const PB_BUFFER* b) { return b ? b->base : nullptr; }

// Locks are only counted: they do not keep other holders out, and PB_RELEASE does not look at
// them.
int PB_LOCK_BASE(PB_BUFFER* b, uint32_t) {
  if (!b) return PB_ERR_PARAM;
  b->locks.fetch_add(1);
  return PB_OK;
}

int PB_UNLOCK_BASE(PB_BUFFER* b, uint32_t) {
  if (!b) return PB_ERR_PARAM;
  uint32_t n = b->locks.load();
  // A failed exchange reloads n, so the zero test is repeated on the current count. A plain
  // subtraction could let two racing unlocks take the count below 0, where it would wrap to a huge
  // number.
  do {
    if (n == 0) return PB_ERR_NOT_LOCKED;
  } while (!b->locks.compare_exchange_weak(n, n - 1));
  return PB_OK;
}

uint32_t PB_LOCK_COUNT(const PB_BUFFER* b) { return b ? b->locks.load() : 0; }
PB_ATTRS* PB_GET_ATTACHMENTS(PB_BUFFER* b) { return b ? b->attachments : nullptr; }
PB_COLORSPACE* PB_GET_COLORSPACE(const PB_BUFFER* b) { return b ? b->colorSpace.load() : nullptr; }

void PB_SET_COLORSPACE(PB_BUFFER* b, PB_COLORSPACE* cs) {
  if (!b) return;
  // The new colour space is retained before the old one is released, so setting the same one again
  // cannot destroy it. A null cs clears the setting.
  PB_COLORSPACE_RELEASE(b->colorSpace.exchange(PB_COLORSPACE_RETAIN(cs)));
}

// --- Views ---------------------------------------------------------------------------------

CANVAS* PB_BITMAP_CONTEXT_NEW(void* base, size_t width, size_t height, size_t bitsPerComponent, size_t rowBytes,
                              PB_COLORSPACE* cs, uint32_t bitmapInfo) {
  if (!cs || bitsPerComponent != 8 || bitmapInfo != PB_BITMAP_PREMULTIPLIED_FIRST) return nullptr;
  // 32767 is the largest int16_t, the type this code casts to for CV_RECT coordinates.
  if (width > 32767 || height > 32767) return nullptr;
  CANVAS* c = CV_WRAP(base, rowBytes, int32_t(width), int32_t(height), 6, nullptr, CV_FLAG_ALPHA);
  if (c) CV_SET_SMOOTH(c, true);
  return c;
}

CANVAS* PB_GWORLD_NEW(uint32_t format, size_t width, size_t height, const CV_CTAB* ctab, void* base,
                      size_t rowBytes) {
  const uint16_t layout = PB_FORMAT_LAYOUT(format);
  if (!layout || width > 32767 || height > 32767) return nullptr;
  CV_CTAB grey{};
  // Grey shares the layout of 8-bit indexed pixels, so it needs a table that turns each index into
  // its own level. Multiplying by 257 spreads 0 to 255 over the full 16 bits: 255 becomes 65535.
  if (format == PB_FORMAT_8_GREY && !ctab) {
    grey.count = 256;
    for (int i = 0; i < 256; ++i) grey.colors[i] = CV_RGB{uint16_t(i * 257), uint16_t(i * 257), uint16_t(i * 257)};
    ctab = &grey;
  }
  return CV_WRAP(base, rowBytes, int32_t(width), int32_t(height), layout, ctab);
}

PB_IMAGE* PB_IMAGE_CREATE(PB_BUFFER* b, PB_COLORSPACE* cs, bool alpha) {
  if (!b || !cs) return nullptr;
  auto* img = new (std::nothrow) PB_IMAGE{PB_RETAIN(b), PB_COLORSPACE_RETAIN(cs), alpha};
  if (!img) {
    PB_RELEASE(b);
    PB_COLORSPACE_RELEASE(cs);
  }
  return img;
}

void PB_IMAGE_RELEASE(PB_IMAGE* img) {
  if (!img) return;
  PB_RELEASE(img->buffer);
  PB_COLORSPACE_RELEASE(img->cs);
  delete img;
}

int PB_IMAGE_DRAW(CANVAS* ctx, PB_IMAGE* img, float x, float y, float w, float h, const CV_RECT* part) {
  // The negated comparisons also refuse a NaN width or height.
  if (!ctx || !img || ctx->layout != 6 || !(w > 0) || !(h > 0)) return PB_ERR_PARAM;
  // The rectangle in pixel rows (v downward), cut to the canvas and its clip.
  const int32_t left = int32_t(x), right = int32_t(x + w);
  // Turns the upward y into downward rows: on a canvas 100 high, y 10 and h 20 give rows 70 up to,
  // but not including, 90.
  const int32_t top = int32_t(float(ctx->height) - (y + h)), bottom = int32_t(float(ctx->height) - y);
  // The edges are cut to whole pixels, so a thin rectangle can vanish: x 0.2 and w 0.5 give 0 to 0
  // and are refused.
  if (right - left <= 0 || bottom - top <= 0) return PB_ERR_PARAM;
  // The picture is scaled once into its whole rectangle, then composed where
  // the rectangle meets the canvas and its clip.
  std::vector<uint8_t> scaled(size_t(right - left) * size_t(bottom - top) * 4);
  PB_PLANE tmp{scaled.data(), size_t(right - left) * 4, right - left, bottom - top, PB_FORMAT_32_ARGB};
  const PB_PLANE src = PB_PLANE_OF(img->buffer);
  int err = PB_SCALE(src, part ? *part : CV_RECT{0, 0, int16_t(src.height), int16_t(src.width)}, tmp,
                     CV_RECT{0, 0, int16_t(tmp.height), int16_t(tmp.width)});
  if (err) return err;
  // Only the 32-bit formats carry an alpha byte; pictures in other formats are drawn as opaque.
  const bool alpha = img->alpha && (src.format == PB_FORMAT_32_ARGB || src.format == PB_FORMAT_32_BGRA);
  // With left -5 and a clip starting at 10, cl is 10 and reading starts at column 15 of the scaled
  // picture. Scaling the whole rectangle first keeps the clip from changing how the picture is
  // sampled.
  const int32_t cl = std::max<int32_t>({left, 0, ctx->clip.left}), cr = std::min<int32_t>({right, ctx->width, ctx->clip.right});
  const int32_t ct = std::max<int32_t>({top, 0, ctx->clip.top}), cb = std::min<int32_t>({bottom, ctx->height, ctx->clip.bottom});
  for (int32_t v = ct; v < cb; ++v) {
    uint8_t* d = ctx->base + size_t(v) * ctx->rowBytes + size_t(cl) * 4;
    const uint8_t* s = scaled.data() + size_t(v - top) * tmp.rowBytes + size_t(cl - left) * 4;
    if (!alpha) {
      // An opaque picture: its pixels with full alpha.
      if (cr > cl) std::memcpy(d, s, size_t(cr - cl) * 4);
      for (int32_t hh = cl; hh < cr; ++hh) d[4 * (hh - cl)] = 255;
      continue;
    }
    // Source-over on premultiplied pixels: d = s + d x (1 - s alpha).
    for (int32_t hh = cl; hh < cr; ++hh, d += 4, s += 4) {
      const uint32_t keep = 255 - s[0];
      // Adding 127 rounds the division to nearest: source 128 with alpha 128 over 200 gives 128 +
      // (200 x 127 + 127) / 255 = 228. The sum fits a byte as long as no source colour exceeds its
      // alpha, which premultiplied pixels ensure. Alpha, at k = 0, follows the same formula.
      for (int k = 0; k < 4; ++k) d[k] = uint8_t(s[k] + (d[k] * keep + 127) / 255);
    }
  }
  return PB_OK;
}
