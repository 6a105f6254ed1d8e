// Copying pixels between contexts, with colours, modes and masks.
#include "gui/gdi/gdi.h"

void GDI_COPYBITS_EXTENDED(ZKGDI* src, ZKGDI* mask, ZKGDI* dst, Rect srcRect, Rect dstRect, u8 dither, u16 mode,
                           const RGBColor* fore, const RGBColor* back) {
  // Every argument is checked before anything changes.
  if (!dst || !dst->port) return;
  if (mode & 0x80) return;  // the main screen as source: no screen service yet
  if (!src || !src->port) return;
  if (mode == 1 && (!fore || !back)) return;
  if (mask && (!mask->port || srcRect.top != 0 || srcRect.left != 0)) return;

  CANVAS* port = dst->port;
  bool hadCG = dst->cg != nullptr;
  if (hadCG) GDI_CG_CONTEXT_END(dst);

  CV_RGB oldFore = port->fore, oldBack = port->back;
  const CV_RGB black{0, 0, 0}, white{65535, 65535, 65535};
  u16 transfer = CV_SRC_COPY;
  switch (mode) {
    case 1: CV_SET_FORE(port, GDI_CV_RGB(*fore)); CV_SET_BACK(port, GDI_CV_RGB(*back)); break;
    case 2: CV_SET_FORE(port, black); CV_SET_BACK(port, white); transfer = CV_NOT_SRC_COPY; break;
    case 0: CV_SET_FORE(port, black); CV_SET_BACK(port, white); break;
    default: break;
  }
  if (dither) transfer |= CV_DITHER;

  CV_RECT sr = GDI_CV_RECT(srcRect), dr = GDI_CV_RECT(dstRect);
  if (!mask) {
    CV_COPY_BITS(src->port, port, sr, dr, transfer);
  } else {
    // A mask stores opaque as white; the copy takes black as opaque, so the
    // mask is inverted around it.
    ZKGDI_SAVE save{};
    GDI_ENTER(mask, &save);
    CV_INVERT_RECT(mask->port, sr);
    GDI_LEAVE(mask, &save);
    CV_COPY_BITS(src->port, port, sr, dr, transfer, mask->port);
    GDI_ENTER(mask, &save);
    CV_INVERT_RECT(mask->port, sr);
    GDI_LEAVE(mask, &save);
  }

  CV_SET_FORE(port, oldFore);
  CV_SET_BACK(port, oldBack);
  if (hadCG) GDI_CG_CONTEXT_BEGIN(dst);
}
