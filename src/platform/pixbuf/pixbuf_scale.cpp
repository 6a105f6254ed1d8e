// Conversion and scaling between pixel rectangles through libswscale, with
// 'v210' rows unpacked to and packed from 10-bit planes around it.
#include <cstring>
#include <vector>

#include "platform/pixbuf/pixbuf.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace {

AVPixelFormat AvFormat(uint32_t format) {
  switch (format) {
    case PB_FORMAT_2VUY: return AV_PIX_FMT_UYVY422;
    case PB_FORMAT_V210: return AV_PIX_FMT_YUV422P10LE;  // through the planes below
    case PB_FORMAT_32_ARGB: return AV_PIX_FMT_ARGB;
    case PB_FORMAT_32_BGRA: return AV_PIX_FMT_BGRA;
    case PB_FORMAT_24_RGB: return AV_PIX_FMT_RGB24;
    case PB_FORMAT_16_555BE: return AV_PIX_FMT_RGB555BE;
    case PB_FORMAT_8_GREY: return AV_PIX_FMT_GRAY8;
    default: return AV_PIX_FMT_NONE;
  }
}

// One scaler a thread, made again only when the job's shape changes.
struct Scaler {
  SwsContext* ctx = nullptr;
  int sw = 0, sh = 0, dw = 0, dh = 0, matrix = -1;
  AVPixelFormat sf = AV_PIX_FMT_NONE, df = AV_PIX_FMT_NONE;
  ~Scaler() { sws_freeContext(ctx); }
  SwsContext* Get(int w0, int h0, AVPixelFormat f0, int w1, int h1, AVPixelFormat f1, int cs) {
    if (ctx && w0 == sw && h0 == sh && f0 == sf && w1 == dw && h1 == dh && f1 == df && cs == matrix) return ctx;
    sws_freeContext(ctx);
    ctx = sws_getContext(w0, h0, f0, w1, h1, f1, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!ctx) return nullptr;
    const int* coefs = sws_getCoefficients(cs);
    sws_setColorspaceDetails(ctx, coefs, 0, coefs, 0, 0, 1 << 16, 1 << 16);
    sw = w0, sh = h0, sf = f0, dw = w1, dh = h1, df = f1, matrix = cs;
    return ctx;
  }
};
thread_local Scaler tScaler;

// 10-bit 4:2:2 planes of whole rows (Y, then Cb and Cr at half width).
struct Planes {
  int width = 0, rows = 0;
  std::vector<uint16_t> y, u, v;
  void Make(int w, int n) {
    width = w, rows = n;
    y.assign(size_t(w) * n, 0);
    u.assign(size_t((w + 1) / 2) * n, 0);
    v.assign(size_t((w + 1) / 2) * n, 0);
  }
  int cw() const { return (width + 1) / 2; }
};

inline uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
inline void PutLe32(uint8_t* p, uint32_t w) {
  p[0] = uint8_t(w), p[1] = uint8_t(w >> 8), p[2] = uint8_t(w >> 16), p[3] = uint8_t(w >> 24);
}

// A 'v210' row holds groups of 6 pixels in 4 little-endian words of three
// 10-bit samples: Cb0 Y0 Cr0 | Y1 Cb1 Y2 | Cr1 Y3 Cb2 | Y4 Cr2 Y5. Rows are
// padded to whole groups, so a group is always read or written whole.
void UnpackV210(const uint8_t* row, int width, uint16_t* y, uint16_t* u, uint16_t* v) {
  for (int x = 0; x < width; x += 6, row += 16) {
    uint16_t s[12];
    for (int k = 0; k < 4; ++k) {
      const uint32_t w = Le32(row + 4 * k);
      s[3 * k] = w & 0x3FF, s[3 * k + 1] = (w >> 10) & 0x3FF, s[3 * k + 2] = (w >> 20) & 0x3FF;
    }
    static const int kY[6] = {1, 3, 5, 7, 9, 11}, kU[3] = {0, 4, 8}, kV[3] = {2, 6, 10};
    for (int i = 0; i < 6 && x + i < width; ++i) y[x + i] = s[kY[i]];
    for (int i = 0; i < 3 && x / 2 + i < (width + 1) / 2; ++i) u[x / 2 + i] = s[kU[i]], v[x / 2 + i] = s[kV[i]];
  }
}

void PackV210(uint8_t* row, int width, const uint16_t* y, const uint16_t* u, const uint16_t* v) {
  for (int x = 0; x < width; x += 6, row += 16) {
    uint16_t s[12] = {};
    static const int kY[6] = {1, 3, 5, 7, 9, 11}, kU[3] = {0, 4, 8}, kV[3] = {2, 6, 10};
    for (int i = 0; i < 6 && x + i < width; ++i) s[kY[i]] = y[x + i] & 0x3FF;
    for (int i = 0; i < 3 && x / 2 + i < (width + 1) / 2; ++i)
      s[kU[i]] = u[x / 2 + i] & 0x3FF, s[kV[i]] = v[x / 2 + i] & 0x3FF;
    for (int k = 0; k < 4; ++k) PutLe32(row + 4 * k, s[3 * k] | uint32_t(s[3 * k + 1]) << 10 | uint32_t(s[3 * k + 2]) << 20);
  }
}

bool Inside(const PB_PLANE& p, const CV_RECT& r) {
  return p.base && r.left >= 0 && r.top >= 0 && r.right > r.left && r.bottom > r.top && r.right <= p.width &&
         r.bottom <= p.height;
}

size_t BytesPerPixel(uint32_t format) {
  switch (format) {
    case PB_FORMAT_32_ARGB:
    case PB_FORMAT_32_BGRA: return 4;
    case PB_FORMAT_24_RGB: return 3;
    case PB_FORMAT_16_555BE:
    case PB_FORMAT_2VUY: return 2;  // a pair is 4 bytes; lefts are even
    default: return 1;
  }
}

// The slice pointers of a rectangle (left even for 4:2:2 formats).
void Slices(const PB_PLANE& p, const CV_RECT& r, Planes* planes, uint8_t* data[4], int stride[4]) {
  if (p.format == PB_FORMAT_V210) {
    const int cl = r.left / 2;
    data[0] = reinterpret_cast<uint8_t*>(planes->y.data() + r.left);
    data[1] = reinterpret_cast<uint8_t*>(planes->u.data() + cl);
    data[2] = reinterpret_cast<uint8_t*>(planes->v.data() + cl);
    stride[0] = planes->width * 2, stride[1] = stride[2] = planes->cw() * 2;
    data[3] = nullptr, stride[3] = 0;
    return;
  }
  data[0] = p.base + size_t(r.top) * p.rowBytes + size_t(r.left) * BytesPerPixel(p.format);
  stride[0] = int(p.rowBytes);
  data[1] = data[2] = data[3] = nullptr;
  stride[1] = stride[2] = stride[3] = 0;
}

}  // namespace

int PB_SCALE(const PB_PLANE& src, const CV_RECT& srcRect, const PB_PLANE& dst, const CV_RECT& dstRect) {
  if (!Inside(src, srcRect) || !Inside(dst, dstRect)) return PB_ERR_PARAM;
  const AVPixelFormat sf = AvFormat(src.format), df = AvFormat(dst.format);
  if (sf == AV_PIX_FMT_NONE || df == AV_PIX_FMT_NONE) return PB_ERR_UNSUPPORTED;
  if (src.rowBytes > size_t(INT32_MAX) || dst.rowBytes > size_t(INT32_MAX)) return PB_ERR_PARAM;
  CV_RECT sr = srcRect, dr = dstRect;
  if (PB_FORMAT_IS_YUV(src.format)) sr.left = int16_t(sr.left & ~1);
  if (PB_FORMAT_IS_YUV(dst.format)) {
    dr.left = int16_t(dr.left & ~1);
    // A 4:2:2 destination is written in whole pairs inside the plane.
    if ((dr.right - dr.left) % 2 && dr.right < dst.width) dr.right = int16_t(dr.right + 1);
    if ((dr.right - dr.left) % 2 && dr.right - dr.left > 1) dr.right = int16_t(dr.right - 1);
  }
  // The picture's own height picks the matrix: HD above 576 lines.
  const bool yuv = PB_FORMAT_IS_YUV(src.format) || PB_FORMAT_IS_YUV(dst.format);
  const int yuvHeight = PB_FORMAT_IS_YUV(src.format) ? src.height : dst.height;
  const int matrix = yuv && yuvHeight > 576 ? SWS_CS_ITU709 : SWS_CS_ITU601;

  Planes sp, dp;
  if (src.format == PB_FORMAT_V210) {
    sp.Make(src.width, sr.bottom - sr.top);
    for (int r = 0; r < sp.rows; ++r)
      UnpackV210(src.base + size_t(sr.top + r) * src.rowBytes, src.width, &sp.y[size_t(r) * sp.width],
                 &sp.u[size_t(r) * sp.cw()], &sp.v[size_t(r) * sp.cw()]);
    sr.bottom = int16_t(sr.bottom - sr.top), sr.top = 0;
  }
  if (dst.format == PB_FORMAT_V210) {
    // The rows the rectangle touches are unpacked whole and packed back, so
    // that pixels of the same groups outside the rectangle keep their values.
    dp.Make(dst.width, dr.bottom - dr.top);
    for (int r = 0; r < dp.rows; ++r)
      UnpackV210(dst.base + size_t(dr.top + r) * dst.rowBytes, dst.width, &dp.y[size_t(r) * dp.width],
                 &dp.u[size_t(r) * dp.cw()], &dp.v[size_t(r) * dp.cw()]);
  }
  CV_RECT dLocal = dr;
  if (dst.format == PB_FORMAT_V210) dLocal.bottom = int16_t(dr.bottom - dr.top), dLocal.top = 0;

  uint8_t* sData[4];
  uint8_t* dData[4];
  int sStride[4], dStride[4];
  Slices(src, sr, &sp, sData, sStride);
  Slices(dst, dLocal, &dp, dData, dStride);
  const int sw = sr.right - sr.left, sh = sr.bottom - sr.top, dw = dr.right - dr.left, dh = dr.bottom - dr.top;
  SwsContext* ctx = tScaler.Get(sw, sh, sf, dw, dh, df, matrix);
  if (!ctx) return PB_ERR_MEMORY;
  sws_scale(ctx, sData, sStride, 0, sh, dData, dStride);

  if (dst.format == PB_FORMAT_V210)
    for (int r = 0; r < dp.rows; ++r)
      PackV210(dst.base + size_t(dr.top + r) * dst.rowBytes, dst.width, &dp.y[size_t(r) * dp.width],
               &dp.u[size_t(r) * dp.cw()], &dp.v[size_t(r) * dp.cw()]);
  return PB_OK;
}

int PB_FORMAT_AV_PIXEL_FORMAT(uint32_t format) {
  return format == PB_FORMAT_V210 ? int(AV_PIX_FMT_NONE) : int(AvFormat(format));
}
