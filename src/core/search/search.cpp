// The prepared search: Horspool over bytes, with the case-insensitive,
// wildcard and whole-word modes.
#include <cstring>

#include "core/search/search.h"
#include "core/mem/mem.h"
#include "core/str/str.h"

static u8 Upper(u8 c) { return CHAR_TO_UPPER(c); }

u8 _STR_DELIMITER(u8 c) { return CHAR_IS_ALPHA(c) || CHAR_IS_NUMBER(c) ? 0 : 1; }

u8 STR_SEARCH_INIT(STR_SEARCH_REC* rec, const u8* pattern, u16 length, u8 caseSensitive, u8 wholeWord) {
  if (!rec || !pattern || length == 0) return 0;
  const u32 m = length;
  u8* copy = static_cast<u8*>(MEM_NEW_PTR(m + 1, MEM_FLAG_VALID));
  if (!copy) return 0;
  std::memcpy(copy, pattern, m);
  copy[m] = 0;
  rec->pattern = copy;
  rec->lengthMinus1 = i32(m) - 1;
  // Bytes absent from the pattern shift by m - 1. A single-byte pattern would get 0 that way and
  // the search would never advance, so it uses 1.
  const u16 fill = m == 1 ? 1 : u16(m - 1);
  if (caseSensitive) {
    for (u16& s : rec->skip) s = fill;
    // The last pattern byte is left out so that no shift is 0, and a later repeat overwrites an
    // earlier one with the smaller shift. For "abca", a gives 3, b 2 and c 1.
    for (u32 j = 0; j + 1 < m; ++j) rec->skip[pattern[j]] = u16(m - 1 - j);
    rec->mode = 0;
  } else {
    const bool wildcard = std::memchr(pattern, '?', m) != nullptr;
    // A '?' matches any byte, so a longer shift could jump over a match.
    for (u16& s : rec->skip) s = wildcard ? 1 : fill;
    if (!wildcard)
      for (u32 j = 0; j + 1 < m; ++j) {
        rec->skip[pattern[j]] = u16(m - 1 - j);
        rec->skip[Upper(pattern[j])] = u16(m - 1 - j);
      }
    for (u32 j = 0; j < m; ++j) copy[j] = Upper(copy[j]);
    rec->mode = STR_SEARCH_NOCASE;
  }
  if (wholeWord) rec->mode |= STR_SEARCH_WHOLEWORD;
  return 1;
}

static bool MatchAt(const STR_SEARCH_REC* rec, const u8* t, u32 m) {
  const u8* p = rec->pattern;
  if (!(rec->mode & STR_SEARCH_NOCASE)) return std::memcmp(t, p, m) == 0;
  for (u32 i = 0; i < m; ++i)
    if (p[i] != '?' && Upper(t[i]) != p[i]) return false;
  return true;
}

u8 STR_SEARCH(const STR_SEARCH_REC* rec, const u8* text, u32 length, u32* position) {
  if (!rec || !rec->pattern || !text || !position) return 0;
  const u64 m = u64(rec->lengthMinus1) + 1;
  const u64 n = length;
  u64 p = *position;
  if (p + m > n) return 0;
  const bool nocase = rec->mode & STR_SEARCH_NOCASE;
  const bool whole = rec->mode & STR_SEARCH_WHOLEWORD;
  while (p + m <= n) {
    if (MatchAt(rec, text + p, u32(m)) &&
        (!whole || ((p == 0 || _STR_DELIMITER(text[p - 1])) && (p + m == n || _STR_DELIMITER(text[p + m]))))) {
      *position = u32(p);
      return 1;
    }
    // The shift depends only on the text byte under the pattern's last position, also after a hit
    // that the whole-word test refused. Searching "cat" in "xxcat", the window at 0 ends in c,
    // whose shift of 2 lands on the match.
    u8 last = text[p + m - 1];
    p += rec->skip[nocase ? Upper(last) : last];
  }
  return 0;
}
