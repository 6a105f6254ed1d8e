// Format patterns: does a typed text match a pattern of literal characters
// and % codes? Entry fields validate their text with it.
#include <cstring>

#include "core/search/search.h"
#include "core/date/date.h"
#include "core/str/str.h"

namespace {

bool IsLetter(u8 c) { return CHAR_IS_ALPHA(c); }
bool IsDigit(u8 c) { return CHAR_IS_NUMBER(c); }
bool IsWordPart(u8 c) { return CHAR_IS_WORDPART(c); }
bool IsTextPart(u8 c) { return CHAR_IS_TEXTPART(c); }
u8 Upper(u8 c) { return CHAR_TO_UPPER(c); }

// A range "#lo-hi" of single characters behind a code at f[i]. Returns the
// number of pattern characters it takes (0 when there is no '#'), or -1 when
// it is not well formed.
int CharRange(const u8* f, u32 i, bool (*kind)(u8), u8* lo, u8* hi) {
  if (i > f[0] || f[i] != '#') return 0;
  if (i + 3 > f[0]) return -1;
  u8 a = f[i + 1], dash = f[i + 2], b = f[i + 3];
  if (!kind(a) || dash != '-' || !kind(b)) return -1;
  a = Upper(a);
  b = Upper(b);
  if (a > b) return -1;
  *lo = a;
  *hi = b;
  return 4;
}

// A range "#lo-hi" of decimal numbers behind a code at f[i]; as CharRange.
int NumRange(const u8* f, u32 i, u64* lo, u64* hi) {
  if (i > f[0] || f[i] != '#') return 0;
  u32 j = i + 1;
  auto number = [&](u64* v) {
    u32 start = j;
    *v = 0;
    while (j <= f[0] && IsDigit(f[j])) {
      if (*v < 1000000000000ull) *v = *v * 10 + (f[j] - '0');
      ++j;
    }
    return j > start;
  };
  if (!number(lo)) return -1;
  if (j > f[0] || f[j] != '-') return -1;
  ++j;
  if (!number(hi)) return -1;
  if (*lo > *hi) return -1;
  return int(j - i);
}

}  // namespace

u8 STR_HAS_VALID_FORMAT(const u8* f, PSTRING t, u8 collapseSpaces) {
  if (!f || !t || f[0] == 0) return 0;
  STR_CLEANUP_EXTENDED(t, kSTR_CLEAN_TRAIL_SPACE);
  if (t[0] == 0) return 0;

  u32 i = 1, k = 1;
  // A space in the text that the pattern does not ask for: skipped, or with
  // collapseSpaces deleted (which a one-character text cannot afford).
  auto skipSpace = [&]() -> bool {
    if (!collapseSpaces) {
      ++k;
      return true;
    }
    if (t[0] <= 1) return false;
    std::memmove(t + k, t + k + 1, t[0] - k);
    --t[0];
    return true;
  };

  while (i <= f[0] && k <= t[0]) {
    const u8 c = f[i], x = t[k];
    if (c != '%') {
      if (Upper(c) == Upper(x)) {
        ++i;
        ++k;
      } else if (c == ' ' || x != ' ') {
        return 0;
      } else if (!skipSpace()) {
        return 0;
      }
      continue;
    }
    if (x == ' ') {
      if (!skipSpace()) return 0;
      continue;
    }
    if (i + 1 > f[0]) return 0;
    const u8 code = Upper(f[i + 1]);
    const u32 after = i + 2;  // pattern index behind the code
    switch (code) {
      case '%':
      case 'B':
      case 'H':
      case 'O':
      case 'W':
      case 'S': {
        bool ok = code == '%'   ? x == '%'
                  : code == 'B' ? CHAR_IS_BIN(x)
                  : code == 'H' ? CHAR_IS_HEX(x)
                  : code == 'O' ? CHAR_IS_OCT(x)
                  : code == 'W' ? IsWordPart(x)
                                : (x == '-' || x == u8(DT_GETDATESEP()));
        if (!ok) return 0;
        i = after;
        ++k;
        break;
      }
      case 'A':
      case 'D': {
        bool (*kind)(u8) = code == 'A' ? IsLetter : IsDigit;
        if (!kind(x)) return 0;
        u8 lo = 0, hi = 255;
        int n = CharRange(f, after, kind, &lo, &hi);
        if (n < 0) return 0;
        if (n > 0 && (Upper(x) < lo || Upper(x) > hi)) return 0;
        i = after + u32(n);
        ++k;
        break;
      }
      case 'M':
      case 'N':
      case 'T': {
        bool (*kind)(u8) = code == 'M' ? IsWordPart : code == 'N' ? IsDigit : IsTextPart;
        u64 lo = 1, hi = 256;
        int n = NumRange(f, after, &lo, &hi);
        if (n < 0) return 0;
        u32 run = 0;
        while (k + run <= t[0] && kind(t[k + run])) ++run;
        if (run < lo || run > hi) return 0;
        i = after + u32(n);
        k += run;
        break;
      }
      case 'V': {
        u64 lo = 0, hi = 0;
        int n = NumRange(f, after, &lo, &hi);
        if (n < 0) return 0;
        u32 run = 0;
        u64 v = 0;
        while (k + run <= t[0] && IsDigit(t[k + run])) {
          if (v < 1000000000000ull) v = v * 10 + (t[k + run] - '0');
          ++run;
        }
        if (run == 0) return 0;
        if (n > 0 && (v < lo || v > hi)) return 0;
        i = after + u32(n);
        k += run;
        break;
      }
      default:
        return 0;
    }
  }
  return (i == u32(f[0]) + 1 && k == u32(t[0]) + 1) ? 1 : 0;
}
