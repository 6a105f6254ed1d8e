// Clean-up of user input in place: trimming ends, keeping word characters,
// capitalising runs of letters.
#include <cstring>

#include "core/str/str.h"

namespace {

// The first trimming rule that applies to s, in the fixed order of the flag
// table; returns false when none does.
bool TrimOnce(PSTRING s, u8 flags) {
  u32 len = s[0];
  u8 last = s[len], first = s[1];
  if ((flags & kSTR_CLEAN_TRAIL_CRLF) && (last == '\r' || last == '\n')) {
  } else if ((flags & kSTR_CLEAN_TRAIL_SPACE) && (last == ' ' || last == 0)) {
  } else if ((flags & kSTR_CLEAN_TRAIL_TAB) && last == '\t') {
  } else if (((flags & kSTR_CLEAN_LEAD_SPACE) && first == ' ') ||
             ((flags & kSTR_CLEAN_LEAD_CRLF) && (first == '\r' || first == '\n')) ||
             ((flags & kSTR_CLEAN_LEAD_TAB) && first == '\t')) {
    std::memmove(s + 1, s + 2, len - 1);
  } else {
    return false;
  }
  s[0] = u8(len - 1);
  return true;
}

}  // namespace

void STR_CLEANUP_EXTENDED(PSTRING s, u8 flags) {
  while (s[0] > 0 && TrimOnce(s, flags)) {
  }
  if (flags & kSTR_CLEAN_WORDPART_ONLY) {
    u32 out = 0;
    for (u32 i = 1; i <= s[0]; ++i) {
      if (CHAR_IS_WORDPART(s[i])) s[++out] = s[i];
    }
    s[0] = u8(out);
  }
  if (flags & kSTR_CLEAN_CAPITALIZE) {
    bool wordStart = true;
    for (u32 i = 1; i <= s[0]; ++i) {
      if (!CHAR_IS_ALPHA(s[i])) continue;
      s[i] = wordStart ? CHAR_TO_UPPER(s[i]) : CHAR_TO_LOWER(s[i]);
      wordStart = !(i < s[0] && CHAR_IS_ALPHA(s[i + 1]));
    }
  }
}
