// Fitting one picture into another and copying it there.
#include "gui/drw/drw.h"
#include "media/qtgdi/qtgdi.h"

namespace {

// Each half goes through a 16-bit cast so that negative coordinates survive the packing: a low
// half of 0xFFF6 comes back as -10.
Rect Unpack(u32 topLeft, u32 bottomRight) {
  return Rect{i16(topLeft & 0xFFFF), i16(topLeft >> 16), i16(bottomRight & 0xFFFF), i16(bottomRight >> 16)};
}

// The pixels a context draws into: its pixel buffer when made here, else its
// port's canvas.
bool PlaneOf(ZKGDI* gdi, PB_PLANE* out) {
  // The registry check comes first: only for a context made here is videoBuffer known to be a
  // pixel buffer. Every other context must have a port whose layout maps to a pixel format, or
  // there is no plane.
  if (ZK_QT_GDI_FROM(gdi) && gdi->videoBuffer) {
    *out = PB_PLANE_OF(static_cast<PB_BUFFER*>(gdi->videoBuffer));
    return true;
  }
  if (!gdi->port || !PB_LAYOUT_FORMAT(gdi->port->layout)) return false;
  CANVAS* c = gdi->port;
  *out = PB_PLANE{c->base, c->rowBytes, c->width, c->height, PB_LAYOUT_FORMAT(c->layout)};
  return true;
}

bool IsAnamorphic(const Rect& r) {
  const int w = r.right - r.left, h = r.bottom - r.top;
  return (w == 960 && h == 720) || (w == 1280 && h == 1080) || (w == 1440 && h == 1080);
}

}  // namespace

void ZK_QT_GDI_CALC_RECT(u32 srcTopLeft, u32 srcBottomRight, u32 dstTopLeft, u32 dstBottomRight, Rect* out) {
  if (!out) return;
  const Rect s = Unpack(srcTopLeft, srcBottomRight), d = Unpack(dstTopLeft, dstBottomRight);
  const int sw = s.right - s.left, sh = s.bottom - s.top, dw = d.right - d.left, dh = d.bottom - d.top;
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) {
    // Nothing to scale by: an empty picture.
    *out = Rect{d.top, d.left, d.top, d.left};
    return;
  }
  // Fits by width, then by height if that is too tall. 720x576 into 640x360 starts at 0.889, which
  // gives 512 lines, so the scale becomes 360 / 576 = 0.625 and the result 450x360.
  f64 scale = f64(dw) / sw;
  if (sh * scale > dh) scale = f64(dh) / sh;
  Rect r{s.top, s.left, i16(s.top + i16(sh * scale)), i16(s.left + i16(sw * scale))};
  DRW_CENTRE_RECT(d, &r);
  *out = r;
}

// The answer is 1 even when nothing is drawn, so it tells a caller nothing about success.
u8 ZK_QT_GDI_BLIT(ZKGDI* src, ZKGDI* dst, const Rect* srcRect, const Rect* dstRect) {
  if (!src || !dst) return 1;
  const Rect sr = srcRect ? *srcRect : src->bounds;
  const Rect dr = dstRect ? *dstRect : dst->bounds;
  Rect fit;
  ZK_QT_GDI_CALC_RECT(ZK_QT_GDI_POINT(sr.top, sr.left), ZK_QT_GDI_POINT(sr.bottom, sr.right),
                      ZK_QT_GDI_POINT(dr.top, dr.left), ZK_QT_GDI_POINT(dr.bottom, dr.right), &fit);
  if (IsAnamorphic(sr)) {
    // 16:9 pictures stored narrower: the height follows the fitted width.
    const f64 height = (fit.right - fit.left) / 1.777777;
    const i16 inset = i16(((fit.bottom - fit.top) - height) / 2);
    fit.top = i16(fit.top + inset);
    fit.bottom = i16(fit.bottom - inset);
  }
  // Leaves before GDI_ENTER, so there is nothing to undo. From there on every path must reach
  // GDI_LEAVE.
  if (fit.right <= fit.left || fit.bottom <= fit.top) return 1;

  ZK_QT_GDI* qs = ZK_QT_GDI_FROM(src);
  ZK_QT_GDI* qd = ZK_QT_GDI_FROM(dst);
  PB_PLANE sp{}, dp{};
  const bool planes = PlaneOf(src, &sp) && PlaneOf(dst, &dp);
  ZKGDI_SAVE save{};
  GDI_ENTER(dst, &save);
  if (planes && (PB_FORMAT_IS_YUV(sp.format) || PB_FORMAT_IS_YUV(dp.format))) {
    PB_SCALE(sp, GDI_CV_RECT(sr), dp, GDI_CV_RECT(fit));
    // Written past the canvas's drawing calls: the window learns what changed.
    if (dst->port && dp.base == dst->port->base) CV_MARK(dst->port, GDI_CV_RECT(fit));
  } else if (qs && qd && qs->cgContext && qd->cgContext) {
    // Making the image takes the video lock while the destination is already entered; keep that
    // order when adding locks here.
    if (ZK_QT_GDI_CREATE_CG_IMAGE(src)) {
      // Smooth coordinates count up from the bottom edge.
      const f32 y = f32(dst->bounds.bottom - fit.bottom);
      const CV_RECT part = GDI_CV_RECT(sr);
      PB_IMAGE_DRAW(qd->cgContext, qs->cgImage, fit.left, y, f32(fit.right - fit.left), f32(fit.bottom - fit.top),
                    &part);
      ZK_QT_GDI_RELEASE_CG_IMAGE(src);
    }
  } else {
    GDI_COPYBITS_EXTENDED(src, nullptr, dst, sr, fit, 1, 0, nullptr, nullptr);
  }
  GDI_LEAVE(dst, &save);
  return 1;
}
