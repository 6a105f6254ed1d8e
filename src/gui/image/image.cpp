// Image records: making, releasing and drawing.
#include "gui/image/image.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/mem/mem.h"
#include "gui/image/file.h"
#include "gui/offscreen/offscreen.h"

namespace zkimage {

// The caller owns the returned block. The BMP and Targa readers free it as soon as ZK_IMAGE_NEW
// returns.
void* ColorEntries(const u8* rgb, u32 count) {
  if (!rgb || count == 0) return nullptr;
  u16* e = static_cast<u16*>(MEM_NEW_PTR(count * 8, MEM_FLAGS_DEFAULT));
  if (!e) return nullptr;
  for (u32 i = 0; i < count; ++i) {
    // Multiplying by 257 repeats the byte in both halves, so the full range is kept: 0x80 becomes
    // 0x8080 and 255 becomes 65535. The fourth u16 of each entry is not written.
    e[4 * i] = u16(rgb[3 * i] * 257);
    e[4 * i + 1] = u16(rgb[3 * i + 1] * 257);
    e[4 * i + 2] = u16(rgb[3 * i + 2] * 257);
  }
  return e;
}

namespace {

// Layout 6 holds alpha, red, green, blue: a little-endian word of
// blue << 24 | green << 16 | red << 8 | alpha.
template <u32 STEP, u32 R, u32 G, u32 B>
void PutRow(u8* d, const u8* s, u32 count) {
  for (u32 x = 0; x < count; ++x, d += 4, s += STEP) {
    u32 word;
    std::memcpy(&word, d, 4);
    // The low byte is the alpha already in the buffer and is kept. Blue, green, red bytes 10 20 30
    // (hex) over alpha 80 give the word 0x10203080, which lies in memory as 80 30 20 10.
    word = (word & 0xFFu) | u32(s[R]) << 8 | u32(s[G]) << 16 | u32(s[B]) << 24;
    std::memcpy(d, &word, 4);
  }
}

#if defined(__x86_64__)
// Four pixels a step with one byte shuffle; the rest as above. A step loads
// 16 source bytes, so it runs while they all lie inside the row.
template <u32 STEP, u32 R, u32 G, u32 B>
__attribute__((target("ssse3"))) void PutRowShuffled(u8* d, const u8* s, u32 count) {
  // An index with its high bit set makes the shuffle write 0, which leaves each alpha byte free
  // for the old value to be ORed in.
  const __m128i order = _mm_setr_epi8(-128, R, G, B, -128, STEP + R, STEP + G, STEP + B, -128, 2 * STEP + R,
                                      2 * STEP + G, 2 * STEP + B, -128, 3 * STEP + R, 3 * STEP + G, 3 * STEP + B);
  const __m128i alpha = _mm_set1_epi32(0xFF);
  u32 x = 0;
  // With 3-byte pixels a step uses 12 bytes but loads 16, hence the 4 extra in the test. A row of
  // 6 pixels (18 bytes) gets one step and leaves 2 pixels to PutRow; a row of 5 (15 bytes) gets
  // none.
  for (; size_t(x + 4) * STEP + (16 - 4 * STEP) <= size_t(count) * STEP; x += 4) {
    const __m128i px = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + size_t(x) * STEP)), order);
    __m128i* out = reinterpret_cast<__m128i*>(d + size_t(x) * 4);
    _mm_storeu_si128(out, _mm_or_si128(px, _mm_and_si128(_mm_loadu_si128(out), alpha)));
  }
  PutRow<STEP, R, G, B>(d + size_t(x) * 4, s + size_t(x) * STEP, count - x);
}
// PutRowShuffled is built for SSSE3 whatever the rest of the program targets, so it may run only
// where this is true.
const bool kShuffle = __builtin_cpu_supports("ssse3");
#endif

template <u32 STEP, u32 R, u32 G, u32 B>
void Put(u8* d, const u8* s, u32 count) {
#if defined(__x86_64__)
  if (kShuffle) return PutRowShuffled<STEP, R, G, B>(d, s, count);
#endif
  PutRow<STEP, R, G, B>(d, s, count);
}

}  // namespace

void PutColorRow(ZKGDI* gdi, i32 y, const u8* src, u32 count, ColorOrder order) {
  u8* d = GDI_GET_BASE_OF_SCANLINE(gdi, y);
  // A row wider than the buffer is dropped whole, not clipped.
  if (!d || gdi->layout != 6 || count > u32(gdi->bounds.right)) return;
  switch (order) {
    case kBgr: Put<3, 2, 1, 0>(d, src, count); break;
    case kBgra: Put<4, 2, 1, 0>(d, src, count); break;
    case kRgb: Put<3, 0, 1, 2>(d, src, count); break;
  }
}

}  // namespace zkimage

namespace {

ZKGDI* NewBuffer(i32 width, i32 height, u16 format) {
  auto* gdi = static_cast<ZKGDI*>(MEM_NEW_PTR(sizeof(ZKGDI), MEM_FLAGS_DEFAULT));
  // Disposing also clears gdi, so a failed setup returns null.
  if (gdi && !GDI_NEW(gdi, width, height, format, 0)) MEM_DISPOSE_PTR(&gdi);
  return gdi;
}

// The buffer's own contents go first, while the record that refers to them still exists. A null
// buffer is skipped, which lets ZK_IMAGE_DISPOSE pass the alpha of images that have none.
void DisposeBuffer(ZKGDI** gdi) {
  if (!*gdi) return;
  GDI_DISPOSE(*gdi);
  MEM_DISPOSE_PTR(gdi);
}

}  // namespace

ZK_IMAGE* ZK_IMAGE_NEW(i32 width, i32 height, u16 type, const void* colors) {
  if (type == 0 || type > 9) return nullptr;
  auto* image = static_cast<ZK_IMAGE*>(MEM_NEW_PTR(sizeof(ZK_IMAGE), MEM_FLAGS_DEFAULT));
  if (!image) return nullptr;
  // The pixel buffer is not set yet if this fails, so the cleanup counts on a new record starting
  // out zeroed. The alpha flags, not set here either, count on the same.
  if (type == ZK_IMAGE_RGBA && !(image->alpha = NewBuffer(width, height, 8))) {
    ZK_IMAGE_DISPOSE(&image);
    return nullptr;
  }
  // Type 9 differs from 4 only in its colour table, so both use format 4, while image->type keeps
  // the 9.
  if (!(image->gdi = NewBuffer(width, height, type == ZK_IMAGE_OWN_CTAB ? 4 : type))) {
    ZK_IMAGE_DISPOSE(&image);
    return nullptr;
  }
  image->width = u16(width);
  image->height = u16(height);
  image->type = type;
  image->rowBytes = GDI_GET_ROWBYTES(image->gdi);
  if (colors) GDI_SET_CTAB(image->gdi, colors);
  return image;
}

void ZK_IMAGE_DISPOSE(ZK_IMAGE** image) {
  if (!image || !*image) return;
  DisposeBuffer(&(*image)->gdi);
  DisposeBuffer(&(*image)->alpha);
  MEM_DISPOSE_PTR(image);
}

u8 ZK_IMAGE_DRAW(ZK_IMAGE* image, const Rect* srcRect, const Rect* dstRect, ZKGDI* dst) {
  if (!image) return 0;
  const Rect from = srcRect ? *srcRect : image->gdi->bounds;
  const Rect to = dstRect ? *dstRect : (dst ? dst->bounds : Rect{});
  // Show alpha wins over masking, so the alpha buffer is drawn even when alphaPresent is 0.
  if (image->showAlpha && image->alpha)
    GDI_COPYBITS_EXTENDED(image->alpha, nullptr, dst, from, to, 0, 0, nullptr, nullptr);
  else if (image->alpha && image->alphaPresent && image->alphaInUse)
    GDI_COPYBITS_EXTENDED(image->gdi, image->alpha, dst, from, to, 0, 0, nullptr, nullptr);
  else
    GDI_COPYBITS_EXTENDED(image->gdi, nullptr, dst, from, to, 0, 0, nullptr, nullptr);
  return 1;
}
