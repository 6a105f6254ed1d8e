// Pixel patterns made from pictures, and tiled fills with them.
#include <algorithm>

#include "core/mem/mem.h"
#include "core/res/res.h"
#include "gui/drw/drw.h"
#include "gui/offscreen/offscreen.h"

// Turns a picture resource into a one-tile offscreen buffer and fills rectangles by repeating that
// tile. The picture is drawn into the buffer once, inside an enter and leave pair, and released
// straight after; later fills read only the tile's pixels, so a pattern needs nothing but its own
// record and buffer until it is disposed.
ZKGDI* _GDI_PICTRES2PIXPAT(i16 pictureId, i16 format) {
  void* pict = GETPICTURE(pictureId);
  if (!pict) return nullptr;
  i16 frame[4] = {0, 0, 0, 0};
  GETPICTURE_BOX(pict, frame);
  const i32 width = frame[3] - frame[1], height = frame[2] - frame[0];
  auto* pat = static_cast<ZKGDI*>(MEM_NEW_PTR(u32(sizeof(ZKGDI)), MEM_FLAGS_DEFAULT));
  // This canvas only shows whether the picture can be drawn; the drawing below works from the
  // picture itself.
  CANVAS* image = _DRW_PICTURE_CANVAS(pict);
  if (!pat || !image || !GDI_NEW(pat, width, height, u16(format), 0)) {
    CV_DISPOSE(&image);
    MEM_DISPOSE_PTR(&pat);
    DISPOSEPICTURE(pict);
    return nullptr;
  }
  ZKGDI_SAVE save{};
  GDI_ENTER(pat, &save);
  DRW_DRAW_PICTURE(pat, &pat->bounds, pict);
  GDI_LEAVE(pat, &save);
  CV_DISPOSE(&image);
  DISPOSEPICTURE(pict);
  return pat;
}

void _GDI_PIXPAT_DISPOSE(ZKGDI** pattern) {
  if (!pattern || !*pattern) return;
  // GDI_DISPOSE leaves the record to its owner, so the record is freed separately and afterwards.
  GDI_DISPOSE(*pattern);
  MEM_DISPOSE_PTR(pattern);
}

void GDI_FILL_PIXPAT(ZKGDI* gdi, const Rect* rect, ZKGDI* pattern) {
  if (!rect || !pattern || !pattern->port || _GDI_CHECKGDI(&gdi) || !gdi->port) return;
  CANVAS* dst = gdi->port;
  const CANVAS* tile = pattern->port;
  if (tile->width < 1 || tile->height < 1) return;
  // Clamping to 0 also keeps the remainders below from going negative. Tiles count from the port's
  // origin, not from the rectangle: with a tile 8 wide, column 19 takes tile column 3 wherever the
  // rectangle starts.
  const i32 top = std::max<i32>(rect->top, 0), left = std::max<i32>(rect->left, 0);
  const i32 bottom = std::min<i32>(rect->bottom, dst->height), right = std::min<i32>(rect->right, dst->width);
  for (i32 v = top; v < bottom; ++v)
    for (i32 h = left; h < right; ++h) {
      CV_RGB c;
      CV_GET_PIXEL(tile, h % tile->width, v % tile->height, &c);
      CV_SET_RAW(dst, h, v, CV_COLOR_TO_RAW(dst, c));
    }
}
