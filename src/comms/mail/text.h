// Small text helpers of the mail module: length-prefixed strings to and from
// std::string, and the clean-up of outside text for header lines.
#pragma once

#include <cstring>
#include <string>

#include "core/base/base.h"

namespace mail {

inline std::string Str(const u8* p) { return p ? std::string(reinterpret_cast<const char*>(p + 1), p[0]) : std::string(); }

// Stores at most max characters (the slot holds max + 1 bytes).
inline void Put(u8* slot, const std::string& s, size_t max = 255) {
  const size_t n = s.size() < max ? s.size() : max;
  slot[0] = u8(n);
  if (n) std::memcpy(slot + 1, s.data(), n);
}

inline bool IsControl(u8 c) { return c < 32 || c == 127; }

// A header value: every control character (CR and LF included) becomes a
// blank, so the value stays on its own line.
inline std::string HeaderValue(const std::string& s) {
  std::string out = s;
  for (char& c : out)
    if (IsControl(u8(c))) c = ' ';
  return out;
}

// An address or a command argument: control characters are dropped.
inline std::string NoControls(const std::string& s) {
  std::string out;
  for (char c : s)
    if (!IsControl(u8(c))) out.push_back(c);
  return out;
}

}  // namespace mail
