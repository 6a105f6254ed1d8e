// Flattened settings atom containers for tests: a 12-byte zero header, then
// atoms of a 20-byte header (size, type, id 1, child count), all big-endian.
#pragma once

#include <cstdint>
#include <string>

namespace zktest {

inline std::string Be(uint32_t v, int bytes = 4) {
  std::string s;
  for (int i = bytes - 1; i >= 0; --i) s += char(v >> (8 * i));
  return s;
}
inline std::string Atom(const char* type, const std::string& body, uint16_t children = 0) {
  std::string a(20, '\0');
  const uint32_t size = uint32_t(20 + body.size());
  for (int i = 0; i < 4; ++i) a[size_t(i)] = char(size >> (24 - 8 * i)), a[size_t(4 + i)] = type[i];
  a[11] = 1;
  a[14] = char(children >> 8), a[15] = char(children);
  return a + body;
}
// The stored root holds `children` top-level atoms.
inline std::string Container(const std::string& atoms, uint16_t children = 1) {
  return std::string(12, '\0') + Atom("sean", atoms, children);
}
// 'vide' with 'sptl' (codec, spatial quality) and 'tprl' (rate as 16.16 with hundredths, key frames).
inline std::string VideoSettings(uint32_t codec, uint32_t quality, uint32_t rate, uint32_t keyFrames) {
  return Container(Atom("vide", Atom("sptl", Be(codec) + Be(0) + Be(24, 2) + Be(quality)) +
                                    Atom("tprl", Be(512) + Be(rate) + Be(keyFrames)), 2));
}

}  // namespace zktest
