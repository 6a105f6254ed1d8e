// BMP files: uncompressed 8-, 24- and 32-bit pictures with the 40-byte
// information header (fields little-endian).
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/mem/mem.h"
#include "gui/image/file.h"
#include "gui/offscreen/offscreen.h"

namespace {

constexpr u32 kHeaders = 14 + 40;
constexpr u32 kPalette8 = 1078;  // where an 8-bit file's pixels start

struct Bmp {
  i32 width, height;  // rows as a count; topDown when stored from the top
  bool topDown;
  u16 bits;
  u32 offset, infoSize, rowSize;
};

// The checks that peek and read share. A height of 0, pixels starting at or
// past the end and rows too short for their pixels refuse the file as well.
bool ReadHeaders(zkimage::File& f, Bmp* b) {
  u8 h[kHeaders];
  if (!f.Read(0, kHeaders, h)) return false;
  if (h[0] != 'B' || h[1] != 'M' || zkimage::LE32(h + 2) != f.size()) return false;
  b->offset = zkimage::LE32(h + 10);
  b->infoSize = zkimage::LE32(h + 14);
  const i32 w = i32(zkimage::LE32(h + 18)), hh = i32(zkimage::LE32(h + 22));
  b->bits = zkimage::LE16(h + 28);
  if (zkimage::LE32(h + 30) != 0 || b->bits < 8) return false;
  if (b->bits == 8 && b->offset != kPalette8) return false;
  if (w <= 0 || w > 32767 || hh == 0 || hh < -32767 || hh > 32767 || b->offset >= f.size()) return false;
  b->width = w;
  b->topDown = hh < 0;
  b->height = std::abs(hh);
  b->rowSize = u32((f.size() - b->offset) / u32(b->height));
  return b->rowSize >= (u64(w) * b->bits + 7) / 8;
}

u16 PeekType(u16 bits) { return bits == 8 ? 9 : bits == 24 ? 6 : bits == 32 ? 7 : 0; }

}  // namespace

u8 ZK_IMAGE_EXT_IS_BMP(const ZK_FSPEC* location) {
  zkimage::File f(location);
  u8 h[6];
  return f.Read(0, 6, h) && h[0] == 'B' && h[1] == 'M' && zkimage::LE32(h + 2) == f.size();
}

u8 ZK_IMAGE_EXT_PEEK_BMP(const ZK_FSPEC* location, ZK_IMAGE_INFO* info) {
  zkimage::File f(location);
  Bmp b{};
  if (!ReadHeaders(f, &b)) return 0;
  zkimage::SetInfo(info, u32(b.width), u32(b.height), PeekType(b.bits), ZK_IMAGE_READER_BMP);
  return 1;
}

u8 ZK_IMAGE_EXT_READ_BMP(ZK_IMAGE** image, const ZK_IMAGE_INFO*, const ZK_FSPEC* location) {
  if (!image) return 0;
  *image = nullptr;
  zkimage::File f(location);
  Bmp b{};
  if (!ReadHeaders(f, &b) || (b.bits != 8 && b.bits != 24 && b.bits != 32)) return 0;

  void* ctab = nullptr;
  if (b.bits == 8) {
    // 256 entries: blue, green, red, reserved after a 40-byte header, else
    // blue, green, red from offset 26.
    const bool quads = b.infoSize == 40;
    const u32 step = quads ? 4 : 3;
    u8 raw[256 * 4];
    if (!f.Read(quads ? kHeaders : 26, 256 * step, raw)) return 0;
    u8 rgb[256 * 3];
    for (int i = 0; i < 256; ++i) {
      rgb[3 * i] = raw[step * i + 2];
      rgb[3 * i + 1] = raw[step * i + 1];
      rgb[3 * i + 2] = raw[step * i];
    }
    ctab = zkimage::ColorEntries(rgb, 256);
    if (!ctab) return 0;
  }
  zkimage::Bytes data;
  if (!f.ReadRest(b.offset, &data)) {
    MEM_DISPOSE_PTR(&ctab);
    return 0;
  }
  ZK_IMAGE* img = ZK_IMAGE_NEW(b.width, b.height, b.bits == 8 ? 9 : 6, ctab);
  MEM_DISPOSE_PTR(&ctab);
  if (!img) return 0;

  for (i32 i = 0; i < b.height; ++i) {
    const u8* src = data.data() + size_t(i) * b.rowSize;
    const i32 y = b.topDown ? i : b.height - 1 - i;
    if (b.bits == 8) GDI_SET_SCANLINE_DATA(GDI_KIND_OWN, y, img->gdi, src);
    else  // blue, green, red (and a dropped alpha byte) to red, green, blue
      zkimage::PutColorRow(img->gdi, y, src, u32(b.width), b.bits == 24 ? zkimage::kBgr : zkimage::kBgra);
  }
  *image = img;
  return 1;
}
