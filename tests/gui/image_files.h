// Image files for the reader tests, written from the formats' public
// descriptions (BMP: the 14-byte file header and the 40-byte information
// header; Targa 2.0: the 18-byte header, colour map, image data and the
// 26-byte footer) and the framework format's header with Huffman-coded
// planes, independent of the readers' code.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>

#include <cstring>
#include <functional>
#include <string>

#include "core/coders/coders.h"
#include "core/fs/fs.h"
#include "core/mem/mem.h"
#include "support/tempdir.h"

namespace zktest {

inline void PutLE(std::string* s, u64 v, int bytes) {
  for (int i = 0; i < bytes; ++i) s->push_back(char(v >> (8 * i)));
}
inline void PutBE(std::string* s, u64 v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) s->push_back(char(v >> (8 * i)));
}

// Open descriptors of this process: a reader must leave none behind.
inline int OpenFds() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

inline ZK_FSPEC SpecOf(const std::filesystem::path& p) {
  ZK_FSPEC location{};
  EXPECT_TRUE(FT_FSSpec_FROM_POSIX(p.c_str(), &location)) << p;
  return location;
}

// --- BMP -------------------------------------------------------------------------
struct BmpSpec {
  i32 width = 4, height = 3;
  u16 bits = 24;
  u32 compression = 0;
  bool topDown = false;  // stored with a negative height
  u32 gap = 0;           // extra bytes between palette and pixels (offset moves)
  i32 sizeDelta = 0;     // the file-size field off by this much
  // 0xAARRGGBB of pixel (x, y), y from the top; for 8 bits the palette index.
  std::function<u32(int, int)> pixel = [](int x, int y) { return u32(0xFF000000u | (x * 60) << 16 | (y * 80) << 8 | 7); };
};

// 8-bit files carry the palette entry i = (red i, green 255 - i, blue i / 2).
inline std::string Bmp(const BmpSpec& b) {
  const u32 row = ((u32(b.width) * b.bits + 31) / 32) * 4;
  const u32 palette = b.bits == 8 ? 1024 : 0;
  const u32 offset = 54 + palette + b.gap;
  const u32 size = offset + row * u32(b.height);
  std::string s = "BM";
  PutLE(&s, u32(i32(size) + b.sizeDelta), 4);
  PutLE(&s, 0, 4);
  PutLE(&s, offset, 4);
  PutLE(&s, 40, 4);
  PutLE(&s, u32(b.width), 4);
  PutLE(&s, u32(b.topDown ? -b.height : b.height), 4);
  PutLE(&s, 1, 2);
  PutLE(&s, b.bits, 2);
  PutLE(&s, b.compression, 4);
  PutLE(&s, row * u32(b.height), 4);
  PutLE(&s, 2835, 4);
  PutLE(&s, 2835, 4);
  PutLE(&s, b.bits == 8 ? 256 : 0, 4);
  PutLE(&s, 0, 4);
  for (u32 i = 0; i < palette / 4; ++i) {
    s.push_back(char(i / 2));
    s.push_back(char(255 - i));
    s.push_back(char(i));
    s.push_back(0);
  }
  s.append(b.gap, '\0');
  for (i32 r = 0; r < b.height; ++r) {
    const int y = b.topDown ? r : b.height - 1 - r;
    std::string line;
    for (int x = 0; x < b.width; ++x) {
      const u32 p = b.pixel(x, y);
      if (b.bits == 8) {
        line.push_back(char(p));
      } else {
        line.push_back(char(p));        // blue
        line.push_back(char(p >> 8));   // green
        line.push_back(char(p >> 16));  // red
        if (b.bits == 32) line.push_back(char(p >> 24));
      }
    }
    line.resize(row, '\0');
    s += line;
  }
  return s;
}

// --- Targa -----------------------------------------------------------------------
struct TgaSpec {
  u8 imageType = 2, depth = 24, descriptor = 0x20;
  u16 width = 2, height = 2;
  std::string id, map;  // the colour map's bytes (24-bit entries: blue, green, red)
  u16 mapLength = 0;
  u8 mapBits = 24;
  std::string data;
  bool footer = true;
};

inline std::string Tga(const TgaSpec& t) {
  std::string s;
  s.push_back(char(t.id.size()));
  s.push_back(t.mapLength ? 1 : 0);
  s.push_back(char(t.imageType));
  PutLE(&s, 0, 2);
  PutLE(&s, t.mapLength, 2);
  s.push_back(char(t.mapLength ? t.mapBits : 0));
  PutLE(&s, 0, 4);
  PutLE(&s, t.width, 2);
  PutLE(&s, t.height, 2);
  s.push_back(char(t.depth));
  s.push_back(char(t.descriptor));
  s += t.id + t.map + t.data;
  if (t.footer) {
    PutLE(&s, 0, 8);
    s += std::string("TRUEVISION-XFILE.") + '\0';
  }
  return s;
}
inline std::string Bgr(u8 r, u8 g, u8 b) { return std::string{char(b), char(g), char(r)}; }
inline std::string Bgra(u8 r, u8 g, u8 b, u8 a) { return Bgr(r, g, b) + char(a); }
inline std::string Px555(u8 r5, u8 g5, u8 b5) {  // little-endian 1-5-5-5
  std::string s;
  PutLE(&s, u32(0x8000 | r5 << 10 | g5 << 5 | b5), 2);
  return s;
}
inline std::string Repeat(int count, const std::string& px) { return char(0x80 | (count - 1)) + px; }
inline std::string Raw(int count, const std::string& pixels) { return char(count - 1) + pixels; }

// --- The framework format ----------------------------------------------------------
// Huffman-codes the bytes. The coder keeps only streams that end on a word
// boundary or just past one, so when the bytes as given do not pack, the last
// few bytes (the end of the picture's bottom row, which the tests leave
// unchecked) are changed until they do.
inline std::string Huf(std::string plain) {
  void* block = nullptr;
  u32 size = 0;
  const std::string given = plain;
  for (int n = 0; n <= 8 && !block && size_t(n) < plain.size(); ++n)
    for (int v = 0; v < (n ? 256 : 1) && !block; ++v) {
      plain = given;
      for (int i = 1; i <= n; ++i) plain[plain.size() - i] = char(v);
      if (MEM_HUF_ENCODE(plain.data(), u32(plain.size()), &block, &size) != 1) block = nullptr;
    }
  EXPECT_NE(block, nullptr) << "pick data that packs";
  std::string s(static_cast<const char*>(block), size);
  MEM_DISPOSE_PTR(&block);
  return s;
}

struct ZeqSpec {
  std::string magic = "imag";
  u16 width = 16, height = 16, type = 6;
  std::string ctab;               // 8-byte entries, big-endian
  u32 ctabSize = ~0u;             // the header's field; ~0: ctab.size()
  std::string parts[4];           // coded block (parts[0]) or red, green, blue, alpha
};

inline std::string Zeq(const ZeqSpec& z) {
  std::string s = z.magic;
  PutBE(&s, 0, 4);
  PutBE(&s, z.width, 2);
  PutBE(&s, z.height, 2);
  PutBE(&s, z.type, 2);
  PutBE(&s, 0, 4);
  PutBE(&s, 0, 2);
  PutBE(&s, z.ctabSize == ~0u ? u32(z.ctab.size()) : z.ctabSize, 4);
  const bool planes = z.type == 6 || z.type == 7;
  PutBE(&s, planes ? 0 : u32(z.parts[0].size()), 4);
  for (int i = 0; i < 4; ++i) PutBE(&s, planes ? u32(z.parts[i].size()) : 0, 4);
  s.append(40, '\0');
  s += z.ctab;
  for (int i = 0; i < (planes ? 4 : 1); ++i) s += z.parts[i];
  return s;
}
inline std::string CtabEntry(u16 r, u16 g, u16 b) {
  std::string s;
  PutBE(&s, r, 2);
  PutBE(&s, g, 2);
  PutBE(&s, b, 2);
  PutBE(&s, 0, 2);
  return s;
}

// A plane of width x height bytes: `on` where the predicate holds, else 0.
inline std::string Plane(int w, int h, u8 on, const std::function<bool(int, int)>& where) {
  std::string s(size_t(w) * h, '\0');
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (where(x, y)) s[size_t(y) * w + x] = char(on);
  return s;
}

}  // namespace zktest
