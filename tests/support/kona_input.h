// The pictures the simulated KONA input sends in 625 lines, 8-bit 4:2:2.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zktest {

constexpr size_t kKonaInputFrameBytes = 720 * 576 * 2;

// The index of a captured test frame (the kit's luma ramp moves by 3 a
// frame over 200 steps), or -1 when the frame is not one of them whole.
inline int KonaInputFrameIndex(const uint8_t* f) {
  const int k = ((f[1] - 16) * 67) % 200;
  if (f[1] < 16) return -1;
  for (uint32_t l = 0; l < 576; ++l) {
    const uint8_t y = uint8_t(16 + (k * 3 + l) % 200);
    const uint8_t* line = f + size_t(l) * 1440;
    for (uint32_t x = 0; x < 1440; x += 2)
      if (line[x] != 0x80 || line[x + 1] != y) return -1;
  }
  return k;
}

}  // namespace zktest
