// Ordered, prefix and suffix comparison and substring search, with and
// without case.
#include "core/str/str.h"

namespace {

// Case folding of the comparisons that ignore case: ASCII small letters and
// the Latin-1 letters from 224 lose their 0x20 bit. 192..223 already lack it,
// so clearing it over the whole 192..255 range is the same fold.
inline u8 Fold(u8 c) { return ((c >= 'a' && c <= 'z') || c >= 192) ? u8(c & ~0x20) : c; }
inline u8 Same(u8 c) { return c; }

template <u8 (*F)(u8)>
i16 Compare(const u8* a, const u8* b) {
  u32 la = a[0], lb = b[0], n = la < lb ? la : lb, i = 1;
  while (i <= n && F(a[i]) == F(b[i])) ++i;
  if (i > la) return i > lb ? 0 : -1;
  return (i > lb || F(a[i]) > F(b[i])) ? 1 : -1;
}

template <u8 (*F)(u8)>
i16 CompareBegin(const u8* a, const u8* b) {
  u32 la = a[0], lb = b[0], n = la < lb ? la : lb, i = 1;
  while (i <= n && F(a[i]) == F(b[i])) ++i;
  if (i > la) return 0;
  return (i > lb || F(a[i]) > F(b[i])) ? -1 : 1;
}

template <u8 (*F)(u8)>
u16 Instr(const u8* pattern, const u8* text) {
  u32 lp = pattern[0], lt = text[0];
  if (lp > lt) return 0;
  for (u32 off = 0; off + lp <= lt; ++off) {
    u32 i = 1;
    while (i <= lp && F(pattern[i]) == F(text[off + i])) ++i;
    if (i > lp) return u16(off + 1);
  }
  return 0;
}

}  // namespace

i16 STR_COMPARE(const u8* a, const u8* b) { return Compare<Fold>(a, b); }
i16 STR_COMPARE_CASE(const u8* a, const u8* b) { return Compare<Same>(a, b); }

i16 STR_COMPAREC(const char* a, const char* b) {
  const u8* x = reinterpret_cast<const u8*>(a);
  const u8* y = reinterpret_cast<const u8*>(b);
  while (*x && *y && Fold(*x) == Fold(*y)) ++x, ++y;
  if (!*x) return *y ? -1 : 0;
  return (!*y || Fold(*x) > Fold(*y)) ? 1 : -1;
}

i16 STR_COMPARE_BEGIN(const u8* a, const u8* b) { return CompareBegin<Fold>(a, b); }
i16 STR_COMPARE_BEGIN_CASE(const u8* a, const u8* b) { return CompareBegin<Same>(a, b); }

i16 STR_COMPARE_END(const u8* a, const u8* b) {
  u32 ia = a[0], ib = b[0];
  if (ia == 0) return -1;
  if (ia > ib) return 1;
  for (; ia > 0; --ia, --ib) {
    u8 x = Fold(a[ia]), y = Fold(b[ib]);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

i16 STR_COMPARE_END_CASE(const u8* a, const u8* b) {
  for (u32 ia = a[0], ib = b[0]; ia > 0 && ib > 0; --ia, --ib) {
    if (a[ia] != b[ib]) return a[ia] > b[ib] ? 1 : -1;
  }
  return 0;
}

u16 STR_INSTR(const u8* pattern, const u8* text) { return Instr<Fold>(pattern, text); }
u16 STR_INSTR_CASE(const u8* pattern, const u8* text) { return Instr<Same>(pattern, text); }
