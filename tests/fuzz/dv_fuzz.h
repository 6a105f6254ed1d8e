// DV fuzz inputs: a plausible frame built here (a DV header, AAUX packs,
// audio), then bent by the input. A fuzzer's inputs are a few kilobytes; DV
// frames are 120000 bytes and more, so the input steers a frame instead of
// being one: its first bytes pick the size and corners, the rest are
// patches (3 bytes of position, 1 byte of value).
#pragma once

#include <cstddef>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "media/dv/dv.h"

namespace dvfuzz {

using Steer = fuzz::Steer;

// The sizes that matter: around the 525/60, 625/50, DV50 and HD frame sizes.
inline u32 PickSize(u8 pick, u8 fine) {
  static const u32 kSizes[] = {119999, 120000, 143999, 144000, 288000, 576000, 11999, 4328};
  const u32 base = kSizes[pick % 8];
  return (pick & 0x80) ? base + fine : base;
}

inline std::vector<u8> Frame(Steer& in) {
  const u8 pick = in.Next(), fine = in.Next(), corners = in.Next();
  std::vector<u8> f(PickSize(pick, fine));
  for (size_t i = 0; i < f.size(); ++i) f[i] = u8(i * 131 + (i >> 9));
  if (f.size() < 4328) return f;
  const bool pal = corners & 1;
  const u8 header[8] = {0x1F, 0x07, 0x00, u8(pal ? 0xBF : 0x3F), 0xF8, 0x78, 0x78, 0x78};
  std::memcpy(f.data(), header, 8);
  if (corners & 2) f[4] = 0xF9, f[5] = 0x79, f[6] = 0x79;  // DVCPRO
  f[448] = 0x60;
  f[451] = u8((corners & 4) ? 0x34 : 0x24);  // HD or DV50 signal type
  f[453] = 0x61;
  if (DV_STD_FRAME_FITS(f.data(), f.size()))
    DV_STD_MUX_AUDIO_SAMPLES(f.data(), nullptr, DEF_RATE_48K, 2, 16, 0, pal ? 1920 : 1602);
  else
    f[4323] = 0x50;
  if (corners & 8) f[3] ^= 0x80;                                       // flipped system bit
  if (corners & 16) f[4324] |= 0x3F;                                   // AF_SIZE 63
  if (corners & 32) f[4327] = u8((f[4327] & 0xC7) | (3 + (corners >> 6)) << 3);  // sampling codes 3-6
  if ((corners & 0xC0) == 0xC0) f[4327] = u8(f[4327] | 0x38);          // 7
  if (corners & 64) f[4327] = u8((f[4327] & 0xF8) | 1);                // 12 bits
  while (in.size >= 4) {
    const u32 at = u32(in.Next()) << 16 | u32(in.Next()) << 8 | in.Next();
    const u8 v = in.Next();
    f[at % f.size()] = v;
  }
  return f;
}

}  // namespace dvfuzz
