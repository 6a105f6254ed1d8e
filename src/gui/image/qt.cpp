// Every other image file, decoded by the platform's image service: stills
// through FFmpeg's image demuxers, else one frame of the file as a movie.
#include <string>

#include "core/core/core.h"
#include "core/mem/mem.h"
#include "core/msg/msg.h"
#include "core/qt/qt.h"
#include "core/time/time.h"
#include "gui/image/file.h"
#include "gui/offscreen/offscreen.h"
#include "platform/movie/image.h"

namespace {

u16 TypeOf(const MOVIE_IMAGE& m) {
  if (m.fromMovie) return ZK_IMAGE_RGBA;
  switch (m.depth) {
    case 16: return ZK_IMAGE_16BIT;
    case 24: return ZK_IMAGE_RGB;
    case 32: return ZK_IMAGE_RGBA;
    default: return ZK_IMAGE_OWN_CTAB;
  }
}

bool PathOf(const ZK_FSPEC* location, std::string* path) { return location && QT_ZKSPEC2APPLE(location, path) && !path->empty(); }

// Reports the two failures of a picture stream the service could not describe.
void Report(i32 r) {
  if (r == MOVIE_IMAGE_NO_DESCRIPTION)
    ZK_CORE_ERROR(PStr("GraphicsImportGetImageDescription failed"), -1, PStr("ZK_IMAGE_EXT_PEEK_QT"));
  else if (r == MOVIE_IMAGE_NO_BOUNDS)
    ZK_CORE_ERROR(PStr("GraphicsImportGetNaturalBounds failed"), -1, PStr("ZK_IMAGE_EXT_PEEK_QT"));
}

}  // namespace

u8 _ZK_IMAGE_INIT_QT() {
  u32 v = 0;
  return ZK_CORE_VAR_GET(1, &v);
}

u8 ZK_IMAGE_EXT_PEEK_QT(const ZK_FSPEC* location, ZK_IMAGE_INFO* info) {
  std::string path;
  if (!_ZK_IMAGE_INIT_QT() || !PathOf(location, &path)) return 0;
  MOVIE_IMAGE m;
  const i32 r = MOVIE_IMAGE_PEEK(path, &m);
  if (r != MOVIE_IMAGE_OK) {
    Report(r);
    return 0;
  }
  zkimage::SetInfo(info, u32(m.width), u32(m.height), TypeOf(m), ZK_IMAGE_READER_QT);
  return 1;
}

u8 ZK_IMAGE_EXT_READ_QT(ZK_IMAGE** image, const ZK_IMAGE_INFO*, const ZK_FSPEC* location, u32 frame) {
  if (!image) return 0;
  *image = nullptr;
  std::string path;
  if (!_ZK_IMAGE_INIT_QT() || !PathOf(location, &path)) return 0;
  // A movie's frame n at n / the current timebase's frame rate.
  const f32 fps = SMPTE_GETIT()[SMPTE_GET_FORMAT()].perSecond;
  MOVIE_IMAGE m;
  const i32 r = MOVIE_IMAGE_DECODE(path, fps > 0 ? f64(frame) / fps : 0.0, &m);
  if (r != MOVIE_IMAGE_OK) {
    Report(r);
    return 0;
  }
  const u16 type = TypeOf(m);
  void* ctab = nullptr;
  if (type == ZK_IMAGE_OWN_CTAB) {
    ctab = MEM_NEW_PTR(256 * 8, MEM_FLAGS_DEFAULT);
    if (!ctab) return 0;
    u16* e = static_cast<u16*>(ctab);
    for (int i = 0; i < 256; ++i)
      for (int c = 0; c < 3; ++c) e[4 * i + c] = m.palette[3 * i + c];
  }
  ZK_IMAGE* img = ZK_IMAGE_NEW(m.width, m.height, type, ctab);
  MEM_DISPOSE_PTR(&ctab);
  if (!img) return 0;
  const u16 kind = m.depth == 16 ? GDI_KIND_555 : m.depth == 32 ? GDI_KIND_ARGB : GDI_KIND_OWN;
  const size_t row = size_t(m.width) * (m.depth == 8 ? 1 : m.depth / 8);
  for (i32 y = 0; y < m.height; ++y) {
    const u8* src = &m.pixels[size_t(y) * row];
    if (m.depth == 24) zkimage::PutColorRow(img->gdi, y, src, u32(m.width), zkimage::kRgb);
    else GDI_SET_SCANLINE_DATA(kind, y, img->gdi, src);
  }
  // The alpha buffer stays empty: alpha present 0.
  *image = img;
  return 1;
}
