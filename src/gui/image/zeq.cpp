// The framework's own image format: magic 'imag', an 84-byte big-endian
// header, an optional colour table, then Huffman-coded planes (types 6 and
// 7) or one Huffman-coded pixel block (every other type).
#include <cstddef>
#include <cstring>
#include <vector>

#include "core/coders/coders.h"
#include "core/mem/mem.h"
#include "gui/image/file.h"
#include "gui/offscreen/offscreen.h"

namespace {

constexpr OSTYPE kMagic = FOURCC("imag");

#pragma pack(push, 1)
struct ZeqHeader {
  u32 magic;
  u16 unused4, unused6;
  u16 width, height, type;
  u16 unused14, unused16, unused18;
  u32 ctabSize;     // bytes, 8 an entry
  u32 blockSize;    // the pixel block (types other than 6 and 7)
  u32 planeSize[4]; // red, green, blue, alpha (types 6 and 7; 0: absent)
  u8 unused44[40];
};
#pragma pack(pop)
static_assert(sizeof(ZeqHeader) == 84);
static_assert(offsetof(ZeqHeader, width) == 8 && offsetof(ZeqHeader, type) == 12 &&
              offsetof(ZeqHeader, ctabSize) == 20 && offsetof(ZeqHeader, blockSize) == 24 &&
              offsetof(ZeqHeader, planeSize) == 28 && offsetof(ZeqHeader, unused44) == 44);

constexpr u32 kMaxColors = 256;
// Bits a pixel of the pixel block, by image type.
constexpr u16 kBits[10] = {0, 1, 8, 4, 8, 16, 32, 32, 8, 8};

// Reads and converts the header; false unless it is a framework image.
bool ReadHeader(zkimage::File& f, ZeqHeader* h) {
  u8 raw[sizeof(ZeqHeader)];
  if (!f.Read(0, sizeof raw, raw)) return false;
  h->magic = zkimage::BE32(raw);
  h->width = zkimage::BE16(raw + 8);
  h->height = zkimage::BE16(raw + 10);
  h->type = zkimage::BE16(raw + 12);
  h->ctabSize = zkimage::BE32(raw + 20);
  h->blockSize = zkimage::BE32(raw + 24);
  for (int i = 0; i < 4; ++i) h->planeSize[i] = zkimage::BE32(raw + 28 + 4 * i);
  return h->magic == kMagic && h->type >= 1 && h->type <= 9 && h->width > 0 && h->height > 0;
}

// Reads `size` Huffman-coded bytes at pos and decodes them; the decoded bytes
// must number exactly `expect`.
bool ReadCoded(zkimage::File& f, u64 pos, u32 size, u32 expect, std::vector<u8>* out) {
  std::vector<u8> coded(size);
  if (!f.Read(pos, size, coded.data())) return false;
  void* block = nullptr;
  u32 n = 0;
  const bool ok = MEM_HUF_DECODE(coded.data(), size, &block, &n) == 1 && n == expect;
  if (ok) out->assign(static_cast<u8*>(block), static_cast<u8*>(block) + n);
  MEM_DISPOSE_PTR(&block);
  return ok;
}

}  // namespace

u8 ZK_IMAGE_EXT_IS_ZEQ(const ZK_FSPEC* location) {
  zkimage::File f(location);
  u8 magic[4];
  return f.Read(0, 4, magic) && zkimage::BE32(magic) == kMagic;
}

u8 ZK_IMAGE_PEEK(const ZK_FSPEC* location, ZK_IMAGE_INFO* info) {
  zkimage::File f(location);
  ZeqHeader h{};
  if (!ReadHeader(f, &h)) return 0;
  zkimage::SetInfo(info, h.width, h.height, h.type, ZK_IMAGE_READER_ZEQ);
  return 1;
}

u8 ZK_IMAGE_READ(ZK_IMAGE** image, const ZK_FSPEC* location) {
  if (!image) return 0;
  *image = nullptr;
  zkimage::File f(location);
  ZeqHeader h{};
  if (!ReadHeader(f, &h)) return 0;
  u64 pos = sizeof(ZeqHeader);

  // The colour table: whole 8-byte entries, at most 256, inside the file.
  void* ctab = nullptr;
  if (h.ctabSize) {
    if (h.ctabSize % 8 || h.ctabSize / 8 > kMaxColors) return 0;
    std::vector<u8> raw(h.ctabSize);
    if (!f.Read(pos, h.ctabSize, raw.data())) return 0;
    u16* e = static_cast<u16*>(MEM_NEW_PTR(h.ctabSize, MEM_FLAGS_DEFAULT));
    if (!e) return 0;
    for (u32 i = 0; i < h.ctabSize / 2; ++i) e[i] = zkimage::BE16(&raw[2 * i]);
    ctab = e;
    pos += h.ctabSize;
  }
  const bool planes = h.type == ZK_IMAGE_RGB || h.type == ZK_IMAGE_RGBA;
  std::vector<u8> data;
  if (!planes) {
    // Rows of ceil(width x bits / 8) bytes, without the buffer's padding;
    // decoded before the image is made, so a small file cannot make a large
    // picture only to fail.
    const u32 row = (u32(h.width) * kBits[h.type] + 7) / 8;
    if (!h.blockSize || !ReadCoded(f, pos, h.blockSize, row * h.height, &data)) {
      MEM_DISPOSE_PTR(&ctab);
      return 0;
    }
  }
  ZK_IMAGE* img = ZK_IMAGE_NEW(h.width, h.height, h.type, ctab);
  MEM_DISPOSE_PTR(&ctab);
  if (!img) return 0;

  const u32 pixels = u32(h.width) * h.height;
  if (planes) {
    static const u16 kinds[3] = {GDI_KIND_RED, GDI_KIND_GREEN, GDI_KIND_BLUE};
    // A plane that cannot be read or decodes to another size stays black.
    for (int i = 0; i < 3; ++i) {
      if (!h.planeSize[i]) continue;
      if (ReadCoded(f, pos, h.planeSize[i], pixels, &data)) GDI_SET_PLANE_DATA(kinds[i], img->gdi, data.data());
      pos += h.planeSize[i];
    }
    if (h.type == ZK_IMAGE_RGBA && h.planeSize[3] && ReadCoded(f, pos, h.planeSize[3], pixels, &data)) {
      img->alphaPresent = GDI_SET_PLANE_DATA(GDI_KIND_OWN, img->alpha, data.data());
      img->alphaInUse = img->alphaPresent;
    }
  } else {
    const u32 row = u32(data.size()) / h.height;
    for (i32 y = 0; y < h.height; ++y) std::memcpy(GDI_GET_BASE_OF_SCANLINE(img->gdi, y), &data[size_t(y) * row], row);
  }
  *image = img;
  return 1;
}
