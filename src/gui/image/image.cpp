// Image records: making, releasing and drawing.
#include "gui/image/image.h"

#include <cstring>

#include "core/mem/mem.h"
#include "gui/image/file.h"
#include "gui/offscreen/offscreen.h"

namespace zkimage {

void* ColorEntries(const u8* rgb, u32 count) {
  if (!rgb || count == 0) return nullptr;
  u16* e = static_cast<u16*>(MEM_NEW_PTR(count * 8, MEM_FLAGS_DEFAULT));
  if (!e) return nullptr;
  for (u32 i = 0; i < count; ++i) {
    e[4 * i] = u16(rgb[3 * i] * 257);
    e[4 * i + 1] = u16(rgb[3 * i + 1] * 257);
    e[4 * i + 2] = u16(rgb[3 * i + 2] * 257);
  }
  return e;
}

}  // namespace zkimage

namespace {

ZKGDI* NewBuffer(i32 width, i32 height, u16 format) {
  auto* gdi = static_cast<ZKGDI*>(MEM_NEW_PTR(sizeof(ZKGDI), MEM_FLAGS_DEFAULT));
  if (gdi && !GDI_NEW(gdi, width, height, format, 0)) MEM_DISPOSE_PTR(&gdi);
  return gdi;
}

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
  if (type == ZK_IMAGE_RGBA && !(image->alpha = NewBuffer(width, height, 8))) {
    ZK_IMAGE_DISPOSE(&image);
    return nullptr;
  }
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
  if (image->showAlpha && image->alpha)
    GDI_COPYBITS_EXTENDED(image->alpha, nullptr, dst, from, to, 0, 0, nullptr, nullptr);
  else if (image->alpha && image->alphaPresent && image->alphaInUse)
    GDI_COPYBITS_EXTENDED(image->gdi, image->alpha, dst, from, to, 0, 0, nullptr, nullptr);
  else
    GDI_COPYBITS_EXTENDED(image->gdi, nullptr, dst, from, to, 0, 0, nullptr, nullptr);
  return 1;
}
