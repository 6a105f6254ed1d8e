// Drawing a track by its graphics mode: the alpha modes composite the
// scaled picture over what the target holds.
#include "platform/movie/model_internal.h"

namespace {

u8 Mix(u32 s, u32 d, u32 a) { return u8((s * a + d * (255 - a) + 127) / 255); }

}  // namespace

bool MovieModeBlends(u16 mode, u32 targetFormat) {
  const bool alphaTarget = targetFormat == PB_FORMAT_32_ARGB || targetFormat == PB_FORMAT_32_BGRA;
  return alphaTarget && (mode == 256 || mode == 258 || mode == 260);
}

void MovieComposite(const PB_PLANE& t, const MOVIE_RECT& d, const u8* picture, size_t pictureRowBytes, u16 mode,
                    const u16 opColor[3]) {
  // Byte offsets of alpha and of red, green, blue in a pixel.
  const bool argb = t.format == PB_FORMAT_32_ARGB;
  const int ai = argb ? 0 : 3;
  const int ci[3] = {argb ? 1 : 2, argb ? 2 : 1, argb ? 3 : 0};
  for (i32 y = d.top; y < d.bottom; ++y) {
    const u8* s = picture + size_t(y - d.top) * pictureRowBytes;
    u8* p = t.base + size_t(y) * t.rowBytes + size_t(d.left) * 4;
    for (i32 x = d.left; x < d.right; ++x, s += 4, p += 4) {
      const u32 a = s[ai];
      for (int c = 0; c < 3; ++c) {
        const int k = ci[c];
        if (mode == 258) {
          // Premultiplied over black: the picture adds to what shows through.
          const u32 v = s[k] + (p[k] * (255 - a) + 127) / 255;
          p[k] = u8(v > 255 ? 255 : v);
        } else if (mode == 260) {
          // Alpha weighted by the operation colour's channel.
          p[k] = Mix(s[k], p[k], (a * opColor[c] + 32767) / 65535);
        } else {
          p[k] = Mix(s[k], p[k], a);
        }
      }
      p[ai] = u8(a + (p[ai] * (255 - a) + 127) / 255);
    }
  }
}
