// UTF-8 truncation and the conversions between Windows Latin-1 and UTF-16.
// The conversions are table-driven: there is no system string service to ask.
#include <array>

#include "core/str/str.h"

namespace {

// Windows Latin-1 bytes 0x80..0x9F. The five bytes the code page leaves
// unassigned (81, 8D, 8F, 90, 9D) map to the C1 control of the same number,
// as the system conversions of the code page do, so every byte has a unit.
constexpr u16 kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98
};

constexpr std::array<u16, 256> MakeLatin1Table() {
  std::array<u16, 256> t{};
  for (u32 b = 0; b < 256; ++b) t[b] = (b >= 0x80 && b < 0xA0) ? kHigh[b - 0x80] : u16(b);
  return t;
}
constexpr std::array<u16, 256> kLatin1ToUni = MakeLatin1Table();

// The Latin-1 byte of a UTF-16 unit; false when the code page has none.
bool UniToLatin1(u16 u, u8* out) {
  if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
    *out = u8(u);
    return true;
  }
  for (u32 i = 0; i < 32; ++i) {
    if (kHigh[i] == u) {
      *out = u8(0x80 + i);
      return true;
    }
  }
  return false;
}

}  // namespace

u8 STR_UTF8_PSTRING_TRUNCATE(PSTRING s, u8 n) {
  if (s[0] < n) return s[0];
  s[0] = n;
  if (n == 0) return 0;
  u8 last = s[n];
  if (last < 0x80) return n;
  if (last >= 0xC0) return s[0] = u8(n - 1);
  // Step back over the continuation bytes to the lead byte, never before
  // position 1.
  u32 lead = n, k = 0;
  while (lead >= 1 && s[lead] >= 0x80 && s[lead] <= 0xBF) --lead, ++k;
  if (lead == 0) return s[0] = 0;  // continuation bytes with no lead: drop them
  u8 L = s[lead];
  bool whole = (k == 1 && L >= 0xC2 && L <= 0xDF) || (k == 2 && L >= 0xE0 && L <= 0xEF) ||
               (k == 3 && L >= 0xF0 && L <= 0xF4);
  if (!whole) s[0] = u8(lead - 1);
  return s[0];
}

u8 STR_UNI_STR2UNI(const u8* pstring, u16* uni) {
  u32 len = pstring[0];
  for (u32 i = 0; i < len; ++i) uni[i] = kLatin1ToUni[pstring[i + 1]];
  uni[len] = 0;
  return 1;
}

u8 STR_UNI_UNI2STR(const u16* uni, PSTRING pstring, u16 max) {
  u32 n = 0;
  while (n < max && uni[n] != 0) ++n;
  if (n > 255) {
    pstring[0] = 0;
    return 0;
  }
  for (u32 i = 0; i < n; ++i) {
    if (!UniToLatin1(uni[i], &pstring[i + 1])) {
      pstring[0] = 0;
      return 0;
    }
  }
  pstring[0] = u8(n);
  return 1;
}

u8 STR_UNI_CONTAINS_ASCII_ONLY(const u16* uni, u32 lengthInBytes) {
  u8 b;
  for (u32 i = 0; i < lengthInBytes / 2; ++i) {
    if (!UniToLatin1(uni[i], &b)) return 0;
  }
  return 1;
}
