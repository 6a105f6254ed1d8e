// Pictures: resource picture blocks decoded and drawn into a context.
#include "core/mem/mem.h"
#include "core/res/res.h"
#include "gui/drw/drw.h"
#include "platform/movie/image.h"

#include <cstring>

CANVAS* _DRW_PICTURE_CANVAS(const void* picture) {
  if (!picture) return nullptr;
  const u32 size = MEM_GET_SIZE_PTR(picture);
  if (size <= 10) return nullptr;
  const u8* p = static_cast<const u8*>(picture);
  // The resource file's pictures hold a PNG after size and frame; anything
  // else is PICT opcode data.
  static const u8 kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (size >= 18 && std::memcmp(p + 10, kPng, 8) == 0) return CV_READ_PNG(p + 10, size - 10);
  MOVIE_IMAGE pict;
  if (!MOVIE_PICT_DECODE(p, size, &pict)) return nullptr;
  CANVAS* c = CV_NEW(pict.width, pict.height, 6, nullptr, CV_FLAG_ALPHA);
  if (!c) return nullptr;
  const size_t row = size_t(pict.width) * 4;
  for (i32 y = 0; y < pict.height; ++y) std::memcpy(c->base + size_t(y) * c->rowBytes, &pict.pixels[y * row], row);
  return c;
}

namespace {

// Copies an image in its own colours: copy modes tint by the port's colours
// unless they are black on white.
void CopyUntinted(const CANVAS* image, CANVAS* port, const CV_RECT& to, const CANVAS* mask) {
  const CV_RGB fore = port->fore, back = port->back;
  CV_SET_FORE(port, CV_RGB{0, 0, 0});
  CV_SET_BACK(port, CV_RGB{0xFFFF, 0xFFFF, 0xFFFF});
  CV_COPY_BITS(image, port, CV_BOUNDS(image), to, CV_SRC_COPY, mask);
  CV_SET_FORE(port, fore);
  CV_SET_BACK(port, back);
}

}  // namespace

void DRW_DRAW_PICTURE(ZKGDI* gdi, const Rect* rect, const void* picture) {
  if (!rect || !picture || _GDI_CHECKGDI(&gdi) || !gdi->port) return;
  CANVAS* image = _DRW_PICTURE_CANVAS(picture);
  if (!image) return;
  CopyUntinted(image, gdi->port, GDI_CV_RECT(*rect), nullptr);
  CV_DISPOSE(&image);
}

void DRW_PLOT_CICON(ZKGDI* gdi, const Rect* rect, const ZK_CICON* icon) {
  if (!rect || !icon || !icon->bytes || _GDI_CHECKGDI(&gdi) || !gdi->port) return;
  CANVAS* image = CV_READ_PNG(icon->bytes, icon->size);
  if (!image) return;
  // The icon's transparency as a copy mask: black where the icon covers.
  CANVAS* mask = CV_NEW(image->width, image->height, 9);
  if (mask) {
    for (i32 v = 0; v < image->height; ++v)
      for (i32 h = 0; h < image->width; ++h) {
        const u32 grey = 255u - (CV_GET_RAW(image, h, v) >> 24);
        CV_SET_RAW(mask, h, v, (grey << 16) | (grey << 8) | grey);
      }
    CopyUntinted(image, gdi->port, GDI_CV_RECT(*rect), mask);
    CV_DISPOSE(&mask);
  }
  CV_DISPOSE(&image);
}
