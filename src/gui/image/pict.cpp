// PICT files: a 512-byte header, then the picture (size, frame, opcodes),
// drawn into a 32-bit image whose alpha comes from the drawn pixels.
#include <vector>

#include "core/mem/mem.h"
#include "gui/drw/drw.h"
#include "gui/image/file.h"
#include "gui/offscreen/offscreen.h"

namespace {

constexpr u32 kFileHeader = 512;

}  // namespace

u8 ZK_IMAGE_EXT_PEEK_PICT(const ZK_FSPEC* location, ZK_IMAGE_INFO* info) {
  zkimage::File f(location);
  u8 h[10];
  if (!f.Read(kFileHeader, 10, h)) return 0;
  // The frame: top, left, bottom, right; one of zero or negative size is refused.
  const i32 top = i16(zkimage::BE16(h + 2)), left = i16(zkimage::BE16(h + 4));
  const i32 bottom = i16(zkimage::BE16(h + 6)), right = i16(zkimage::BE16(h + 8));
  if (right - left <= 0 || bottom - top <= 0 || right - left > 32767 || bottom - top > 32767) return 0;
  zkimage::SetInfo(info, u32(right - left), u32(bottom - top), ZK_IMAGE_RGBA, ZK_IMAGE_READER_PICT);
  return 1;
}

u8 ZK_IMAGE_EXT_READ_PICT(ZK_IMAGE** image, const ZK_IMAGE_INFO* given, const ZK_FSPEC* location) {
  if (!image) return 0;
  *image = nullptr;
  ZK_IMAGE_INFO info{};
  if (given) info = *given;
  else if (!ZK_IMAGE_EXT_PEEK_PICT(location, &info)) return 0;

  zkimage::File f(location);
  zkimage::Bytes rest;
  if (!f.ReadRest(kFileHeader, &rest)) return 0;
  void* picture = MEM_COPY_MEM(rest.data(), u32(rest.size()), MEM_FLAGS_DEFAULT);
  if (!picture) return 0;
  // Decoded once: a picture the coder refuses fails the read.
  CANVAS* drawn = _DRW_PICTURE_CANVAS(picture);
  MEM_DISPOSE_PTR(&picture);
  if (!drawn) return 0;
  ZK_IMAGE* img = ZK_IMAGE_NEW(info.width, info.height, ZK_IMAGE_RGBA, info.colors);
  if (!img) {
    CV_DISPOSE(&drawn);
    return 0;
  }
  ZKGDI_SAVE save{};
  GDI_ENTER(img->gdi, &save);
  CV_SET_FORE(img->gdi->port, CV_RGB{0, 0, 0});  // copied in its own colours
  CV_SET_BACK(img->gdi->port, CV_RGB{0xFFFF, 0xFFFF, 0xFFFF});
  CV_COPY_BITS(drawn, img->gdi->port, CV_BOUNDS(drawn), GDI_CV_RECT(img->gdi->bounds), CV_SRC_COPY);
  GDI_LEAVE(img->gdi, &save);
  CV_DISPOSE(&drawn);
  img->alphaPresent = GDI_32BIT_ALPHA_TO_8BIT(img->gdi, img->alpha, img->width, img->height);
  img->alphaInUse = img->alphaPresent;
  *image = img;
  return 1;
}
