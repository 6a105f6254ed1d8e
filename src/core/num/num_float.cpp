// Floating-point values to and from text.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/num/num.h"
#include "core/str/str.h"

namespace {

void Append(PSTRING dst, const char* text, u32 n) {
  std::memcpy(dst + 1 + dst[0], text, n);
  dst[0] = u8(dst[0] + n);
}

// The fixed form: sign, integer part, then the fraction digits of the
// shortest decimal text that reads back as v, cut to d digits. Working from
// that text rather than from the binary value keeps 29.97 from becoming
// 29.96: its binary value lies just below the decimal step.
void FixedForm(f64 v, PSTRING dst, u32 d) {
  dst[0] = 0;
  if (!std::isfinite(v)) {
    const char* t = std::isnan(v) ? "nan" : v < 0 ? "-inf" : "inf";
    Append(dst, t, u32(std::strlen(t)));
    return;
  }
  if (v < 0) {
    Append(dst, "-", 1);
    v = -v;
  }
  u32 whole = v >= 4294967296.0 ? 4294967295u : u32(v);
  char digits[12];
  auto w = std::to_chars(digits, digits + sizeof digits, whole);
  Append(dst, digits, u32(w.ptr - digits));
  if (d == 0) return;

  char text[400];  // the fixed text of the largest double has 309 digits
  auto r = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed);
  const char* dot = static_cast<const char*>(std::memchr(text, '.', r.ptr - text));
  u32 n = 0;
  if (dot) {
    n = u32(r.ptr - (dot + 1));
    if (n > d) n = d;
    while (n > 0 && dot[n] == '0') --n;
  }
  Append(dst, ".", 1);
  if (n == 0) Append(dst, "0", 1);
  else Append(dst, dot + 1, n);
}

}  // namespace

void FLOAT_TO_PSTRING_X(f64 value, PSTRING dst, i8 decimals, u8 flags) {
  if (!dst) return;
  u32 d = decimals < 0 ? 0 : u32(decimals);
  if (flags & kFLOAT_BY_MAGNITUDE) {
    if (value == 0) {
      dst[0] = 1;
      dst[1] = '0';
      return;
    }
    f64 L = std::log10(std::fabs(value));
    if (-f64(d) <= L && L <= f64(d)) flags &= u8(~kFLOAT_EXPONENT);
    else flags |= kFLOAT_EXPONENT;
  }
  if (flags & kFLOAT_EXPONENT) {
    // At most 127 digits: the text stays well inside 255 bytes.
    char text[256];
    int n = std::snprintf(text, sizeof text, "%8.*e", int(d), value);
    if (n < 0) n = 0;
    if (n > 255) n = 255;
    std::memcpy(dst + 1, text, u32(n));
    dst[0] = u8(n);
    return;
  }
  FixedForm(value, dst, d);
}

void FLOAT_TO_PSTRING(f64 value, PSTRING dst) { FLOAT_TO_PSTRING_X(value, dst, 2, 0); }

f64 PSTRING_TO_FLOAT(const u8* src) {
  u32 len = src[0], i = 1;
  while (i <= len && (src[i] == ' ' || (src[i] >= '\t' && src[i] <= '\r'))) ++i;
  bool negative = i <= len && src[i] == '-';
  if (negative) ++i;
  // The integer part: the characters up to the separator.
  u32 sep = i;
  while (sep <= len && src[sep] != '.' && src[sep] != ',') ++sep;
  Str255 part;
  STR_PART(part, src, u16(i - 1), u16(sep - i));
  f64 value = STRING_TO_NUM(part, nullptr);
  // The fraction: its digits, of which the first nine count (10^9 still fits
  // 32 bits).
  if (sep <= len) {
    u32 k = 0, fraction = 0;
    for (u32 j = sep + 1; j <= len && CHAR_IS_NUMBER(src[j]); ++j) {
      if (k == 9) continue;
      fraction = fraction * 10 + u32(src[j] - '0');
      ++k;
    }
    static const f64 kPow10[10] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
    f64 f = f64(fraction) / kPow10[k];
    value = value < 0 ? value - f : value + f;
  }
  return negative ? -value : value;
}
