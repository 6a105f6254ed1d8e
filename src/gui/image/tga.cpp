// Targa files: colour-mapped (1), true-colour (2), greyscale (3) and
// run-length true-colour (10) pictures (header fields little-endian).
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/mem/mem.h"
#include "gui/image/file.h"
#include "gui/offscreen/offscreen.h"

namespace {

constexpr u32 kHeader = 18;
constexpr char kSignature[] = "TRUEVISION-XFILE.";

struct Tga {
  u8 idLength, mapType, imageType;
  u16 mapLength;
  u8 mapBits;
  u16 width, height;
  u8 depth, descriptor;
  u16 type;  // the image's type; 0 for a depth the type does not take
};

// Reads the header and the type it gives. Refused: files under 20 bytes,
// image types other than 1, 2, 3 and 10, a width or height of 0 and a colour
// map that runs past the end.
bool ReadHeader(zkimage::File& f, Tga* t) {
  u8 h[20];
  if (!f.Read(0, 20, h)) return false;
  t->idLength = h[0];
  t->mapType = h[1];
  t->imageType = h[2];
  t->mapLength = zkimage::LE16(h + 5);
  t->mapBits = h[7];
  t->width = zkimage::LE16(h + 12);
  t->height = zkimage::LE16(h + 14);
  t->depth = h[16];
  t->descriptor = h[17];
  switch (t->imageType) {
    case 1: t->type = 9; break;
    case 2:
    case 10: t->type = t->depth == 16 ? 5 : t->depth == 24 ? 6 : t->depth == 32 ? 7 : 0; break;
    case 3: t->type = 2; break;
    default: return false;
  }
  if (t->width == 0 || t->height == 0) return false;
  const u64 mapEnd = kHeader + t->idLength + (t->mapType == 1 ? u64(t->mapLength) * ((t->mapBits + 7) / 8) : 0);
  return mapEnd <= f.size();
}

// The bytes of the image data, handed out pixel by pixel; reading past them
// fails.
struct Source {
  const u8* p;
  const u8* end;
  bool Take(u32 n, const u8** out) {
    if (size_t(end - p) < n) return false;
    *out = p;
    p += n;
    return true;
  }
};

// Decodes one row of w pixels of BPP bytes from raw data or from packets that
// end with the row (a packet's pixels past the row end are dropped). Answers
// the pixels got; fewer than w when the data ran out.
template <u32 BPP>
u32 DecodeRow(Source& src, bool rle, u8* pixels, u32 w) {
  u32 got = 0;
  const u8* px;
  if (!rle) {
    const u32 n = std::min<u32>(w, u32(size_t(src.end - src.p) / BPP));
    if (n && src.Take(n * BPP, &px)) std::memcpy(pixels, px, size_t(n) * BPP);
    return n;
  }
  while (got < w) {
    const u8* head;
    if (!src.Take(1, &head)) break;
    const u32 count = (*head & 0x7F) + 1u;
    if (*head & 0x80) {
      if (!src.Take(BPP, &px)) break;
      const u32 n = std::min(count, w - got);
      for (u32 k = 0; k < n; ++k, ++got) std::memcpy(pixels + size_t(got) * BPP, px, BPP);
    } else {
      // As many of its pixels as the row takes and the data holds.
      const u32 want = std::min(count, w - got);
      const u32 keep = std::min<u32>(want, u32(size_t(src.end - src.p) / BPP));
      if (keep && src.Take(keep * BPP, &px)) std::memcpy(pixels + size_t(got) * BPP, px, size_t(keep) * BPP);
      got += keep;
      if (keep < want) break;  // the data ended inside the packet
      if (!src.Take((count - keep) * BPP, &px)) src.p = src.end;  // the packet's rest is dropped
    }
  }
  return got;
}

u32 DecodeRow(u32 bpp, Source& src, bool rle, u8* pixels, u32 w) {
  switch (bpp) {
    case 1: return DecodeRow<1>(src, rle, pixels, w);
    case 2: return DecodeRow<2>(src, rle, pixels, w);
    case 3: return DecodeRow<3>(src, rle, pixels, w);
    default: return DecodeRow<4>(src, rle, pixels, w);
  }
}

}  // namespace

u8 ZK_IMAGE_EXT_IS_TGA(const ZK_FSPEC* location) {
  if (!location) return 0;
  zkimage::File f(location);
  u8 foot[26];
  if (f.size() >= 26 && f.Read(f.size() - 26, 26, foot) &&
      std::memcmp(foot + 8, kSignature, sizeof kSignature) == 0)
    return 1;
  const u8* n = location->name;
  if (n[0] < 3) return 0;
  const u8* e = n + n[0] - 2;
  return (e[0] | 0x20) == 't' && (e[1] | 0x20) == 'g' && (e[2] | 0x20) == 'a';
}

u8 ZK_IMAGE_EXT_PEEK_TGA(const ZK_FSPEC* location, ZK_IMAGE_INFO* info) {
  zkimage::File f(location);
  Tga t{};
  if (!ReadHeader(f, &t)) return 0;
  zkimage::SetInfo(info, t.width, t.height, t.type, ZK_IMAGE_READER_TGA);
  return 1;
}

u8 ZK_IMAGE_EXT_READ_TGA(ZK_IMAGE** image, const ZK_IMAGE_INFO*, const ZK_FSPEC* location) {
  if (!image) return 0;
  *image = nullptr;
  zkimage::File f(location);
  Tga t{};
  if (!ReadHeader(f, &t) || t.type == 0) return 0;
  if ((t.imageType == 1 || t.imageType == 3) && t.depth != 8) return 0;

  const u64 mapStart = kHeader + t.idLength;
  const u64 dataStart = mapStart + (t.mapType == 1 ? u64(t.mapLength) * ((t.mapBits + 7) / 8) : 0);
  void* ctab = nullptr;
  if (t.imageType == 1) {
    // Blue, green, red entries; the first-entry index is not used.
    if (t.mapType != 1 || t.mapBits != 24) return 0;
    const u32 n = std::min<u32>(t.mapLength, 256);
    std::vector<u8> raw(size_t(n) * 3 + 1);
    if (!f.Read(mapStart, n * 3, raw.data())) return 0;
    for (u32 i = 0; i < n; ++i) std::swap(raw[3 * i], raw[3 * i + 2]);
    ctab = zkimage::ColorEntries(raw.data(), n);
  }
  zkimage::Bytes data;
  f.ReadRest(dataStart, &data);  // nothing there leaves the picture black
  ZK_IMAGE* img = ZK_IMAGE_NEW(t.width, t.height, t.type, ctab);
  MEM_DISPOSE_PTR(&ctab);
  if (!img) return 0;

  const u32 w = t.width, bpp = t.depth / 8u;
  const bool rle = t.imageType == 10;
  const bool topDown = t.descriptor & 0x20;
  const bool rightOrigin = t.descriptor & 0x10;
  std::vector<u8> pixels(size_t(w) * bpp);  // the file's row, pixels in order
  std::vector<u8> alpha(size_t(w) + 8);
  Source src{data.data(), data.data() + data.size()};
  for (u32 i = 0; i < t.height; ++i) {
    const u32 got = DecodeRow(bpp, src, rle, pixels.data(), w);
    if (got == 0) break;
    std::fill(pixels.begin() + size_t(got) * bpp, pixels.end(), 0);  // a cut-off row ends black
    if (rightOrigin)  // stored from the right: put the pixels back in place
      for (u32 a = 0, b = w - 1; a < b; ++a, --b)
        std::swap_ranges(&pixels[size_t(a) * bpp], &pixels[size_t(a) * bpp] + bpp, &pixels[size_t(b) * bpp]);

    const i32 y = topDown ? i32(i) : i32(t.height - 1 - i);
    if (bpp == 3 || bpp == 4) {
      // Blue, green, red (alpha) to red, green, blue and the alpha row.
      zkimage::PutColorRow(img->gdi, y, pixels.data(), w, bpp == 3 ? zkimage::kBgr : zkimage::kBgra);
      if (bpp == 4) {
        for (u32 x = 0; x < w; ++x) alpha[x] = pixels[size_t(x) * 4 + 3];
        if (GDI_SET_SCANLINE_DATA(GDI_KIND_OWN, y, img->alpha, alpha.data())) img->alphaPresent = 1;
      }
    } else if (bpp == 2) {
      u8* dst = GDI_GET_BASE_OF_SCANLINE(img->gdi, y);
      for (u32 x = 0; x < w; ++x) {  // little-endian 1-5-5-5 to the buffer's big-endian
        dst[2 * x] = pixels[2 * x + 1];
        dst[2 * x + 1] = pixels[2 * x];
      }
    } else {
      GDI_SET_SCANLINE_DATA(GDI_KIND_OWN, y, img->gdi, pixels.data());
    }
    if (got < w) break;
  }
  if (img->type == ZK_IMAGE_RGBA) img->alphaInUse = img->alphaPresent;
  *image = img;
  return 1;
}
