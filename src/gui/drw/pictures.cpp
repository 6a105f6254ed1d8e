// Pictures: resource picture blocks decoded and drawn into a context.
#include "core/mem/mem.h"
#include "gui/drw/drw.h"

CANVAS* _DRW_PICTURE_CANVAS(const void* picture) {
  if (!picture) return nullptr;
  const u32 size = MEM_GET_SIZE_PTR(picture);
  if (size <= 10) return nullptr;
  return CV_READ_PNG(static_cast<const u8*>(picture) + 10, size - 10);
}

void DRW_DRAW_PICTURE(ZKGDI* gdi, const Rect* rect, const void* picture) {
  if (!rect || !picture || _GDI_CHECKGDI(&gdi) || !gdi->port) return;
  CANVAS* image = _DRW_PICTURE_CANVAS(picture);
  if (!image) return;
  CANVAS* port = gdi->port;
  // Copy modes tint by the port's colours unless they are black on white.
  const CV_RGB fore = port->fore, back = port->back;
  CV_SET_FORE(port, CV_RGB{0, 0, 0});
  CV_SET_BACK(port, CV_RGB{0xFFFF, 0xFFFF, 0xFFFF});
  CV_COPY_BITS(image, port, CV_BOUNDS(image), GDI_CV_RECT(*rect), CV_SRC_COPY);
  CV_SET_FORE(port, fore);
  CV_SET_BACK(port, back);
  CV_DISPOSE(&image);
}
