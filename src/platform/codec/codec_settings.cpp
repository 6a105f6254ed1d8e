// Compression options from a flattened settings atom container.
//
// The container: a 12-byte header (10 reserved bytes and a lock count, all
// zero), then atoms of a 20-byte header: size (32 bits, header included),
// type, id (32 bits), 2 reserved bytes, the child count (16 bits), 4
// reserved bytes; a leaf's data follows its header. All big-endian. The
// root is an atom of type 'sean' holding the others.
#include "platform/codec/codec.h"

namespace {

u32 Be32(const u8* p) { return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3]; }
u16 Be16(const u8* p) { return u16(p[0] << 8 | p[1]); }

struct Atom {
  const u8* body = nullptr;
  size_t size = 0;  // bytes after the header
  u16 children = 0;
};

// The first child of a type among the atoms in [p, p + n); false when none
// or when an atom's size does not fit.
bool Find(const u8* p, size_t n, OSTYPE type, Atom* out) {
  while (n >= 20) {
    const u32 size = Be32(p);
    if (size < 20 || size > n) return false;
    if (Be32(p + 4) == type) {
      *out = Atom{p + 20, size - 20u, Be16(p + 14)};
      return true;
    }
    p += size, n -= size;
  }
  return false;
}

// 29.97, 23.98 and 59.94 are stored as whole frames and hundredths.
void Rate(u32 rate, CODEC_COMPRESS_OPTIONS* o) {
  if (!rate) return;
  const u32 whole = rate >> 16, hundredths = (rate >> 8 & 0xFF);
  if ((whole == 29 || whole == 23 || whole == 59) && hundredths) {
    o->timeScale = (whole + 1) * 1000;
    o->frameDuration = 1001;
  } else if (!(rate & 0xFFFF)) {
    o->timeScale = whole;
    o->frameDuration = 1;
  } else {
    // Any other fraction as a 16.16 value over 65536.
    o->timeScale = rate;
    o->frameDuration = 65536;
  }
}

}  // namespace

u8 CODEC_OPTIONS_FROM_SETTINGS(const u8* bytes, size_t size, CODEC_COMPRESS_OPTIONS* o) {
  if (!bytes || !o || size < 20) return 0;
  const u8* p = bytes;
  size_t n = size;
  bool header = size >= 32;
  for (size_t i = 0; i < 12 && header; ++i) header = bytes[i] == 0;
  if (header) p += 12, n -= 12;
  Atom root{p, n, 0};
  Atom sean;
  if (Find(p, n, FOURCC("sean"), &sean)) root = sean;
  else if (Be32(p) < 20 || Be32(p) > n) return 0;
  Atom vide, leaf;
  if (Find(root.body, root.size, FOURCC("vide"), &vide)) {
    if (Find(vide.body, vide.size, FOURCC("sptl"), &leaf) && leaf.size >= 14) {
      if (u32 codec = Be32(leaf.body)) o->codec = codec;
      o->quality = Be32(leaf.body + 10);
    }
    if (Find(vide.body, vide.size, FOURCC("tprl"), &leaf) && leaf.size >= 12) {
      Rate(Be32(leaf.body + 4), o);
      o->keyFrameRate = Be32(leaf.body + 8);
      o->allowTemporal = o->keyFrameRate != 1;
    }
  }
  Atom isiz;
  if (Find(root.body, root.size, FOURCC("isiz"), &isiz)) {
    if (Find(isiz.body, isiz.size, FOURCC("iwdt"), &leaf) && leaf.size >= 4 && Be32(leaf.body))
      o->width = u16(Be32(leaf.body) > 0xFFFF ? 0xFFFF : Be32(leaf.body));
    if (Find(isiz.body, isiz.size, FOURCC("ihgt"), &leaf) && leaf.size >= 4 && Be32(leaf.body))
      o->height = u16(Be32(leaf.body) > 0xFFFF ? 0xFFFF : Be32(leaf.body));
  }
  return 1;
}
