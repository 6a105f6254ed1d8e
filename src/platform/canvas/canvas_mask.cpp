// Coverage masks: glyph images blended onto a canvas.
#include <cmath>

#include "platform/canvas/canvas_internal.h"

using namespace cvi;

// Paints one colour through an 8-bit coverage image whose rows lie pitch bytes apart, with alpha
// scaling the coverage. Rows and columns are cut first to the smooth clip, if active, and then by
// for_clipped. Pixels with zero coverage stay as they are.
void CV_BLEND_MASK(CANVAS* c, const uint8_t* mask, int32_t w, int32_t h, int32_t pitch, int32_t left, int32_t top,
                   const CV_RGB& color, float alpha) {
  if (!c || !mask || w <= 0 || h <= 0 || alpha <= 0.0f) return;
  int32_t cl = INT32_MIN, cr = INT32_MAX, ct = INT32_MIN, cb = INT32_MAX;
  if (c->smooth) {  // pixels whose centre lies inside the smooth clip
    const CV_SM_STATE& s = c->sm;
    // Rounding by centre makes the range half-open: an edge at 10.5 includes column 10, one at
    // 10.6 starts at 11.
    cl = int32_t(std::ceil(s.clip[0] - 0.5));
    cr = int32_t(std::ceil(s.clip[2] - 0.5));
    // The smooth clip counts up from the bottom: at height 100, a clip from 10 to 30 covers rows
    // 70 to 89.
    ct = int32_t(std::ceil(c->height - s.clip[3] - 0.5));
    cb = int32_t(std::ceil(c->height - s.clip[1] - 0.5));
  }
  const float col[3] = {color.red / 65535.0f, color.green / 65535.0f, color.blue / 65535.0f};
  const uint32_t solid = CV_COLOR_TO_RAW(c, color);
  for (int32_t y = 0; y < h; ++y) {
    const int32_t v = top + y;
    if (v < ct || v >= cb) continue;
    const uint8_t* m = mask + size_t(y) * size_t(pitch);
    for_clipped(c, v, std::max(left, cl), std::min(left + w, cr), [&](int32_t a, int32_t z) {
      uint8_t* row = CV_ROW(c, v);
      for (int32_t x = a; x < z; ++x) {
        const uint8_t m8 = m[x - left];
        if (!m8) continue;
        float cov = m8 / 255.0f * alpha;
        if (cov <= 0.0f) continue;
        uint32_t raw = read_px(c, row, x);
        if (is_indexed(c)) {
          // Indexed pixels are not blended: at alpha 1, mask value 128 writes the solid index and
          // 127 leaves the pixel.
          if (cov >= 0.5f) write_px(c, row, x, solid);
          continue;
        }
        if (cov == 1.0f) {
          // Covered whole: the blend below gives the colour itself (and a
          // real alpha channel full).
          const uint32_t keep = (c->flags & CV_FLAG_ALPHA) ? 0xFFu : raw >> 24;
          write_px(c, row, x, is_32(c) ? solid | (keep << 24) : solid);
          continue;
        }
        CV_RGB d = CV_RAW_TO_COLOR(c, raw);
        const float dc[3] = {d.red / 65535.0f, d.green / 65535.0f, d.blue / 65535.0f};
        auto ch = [&](int k) {
          float o = col[k] * cov + dc[k] * (1.0f - cov);
          return uint16_t(std::lround(std::clamp(o, 0.0f, 1.0f) * 65535.0f));
        };
        uint32_t out = CV_COLOR_TO_RAW(c, CV_RGB{ch(0), ch(1), ch(2)});
        if (is_32(c)) {
          uint32_t da = raw >> 24;
          // With an alpha channel, coverage adds to what is there: 0.5 over alpha 0 stores 128.
          // Otherwise the old byte is kept.
          if (c->flags & CV_FLAG_ALPHA) da = uint32_t(std::lround((cov + (da / 255.0f) * (1.0f - cov)) * 255.0f));
          out |= (da & 0xFF) << 24;
        }
        write_px(c, row, x, out);
      }
    });
  }
}
