/*
 * Checks the byte search and the format-pattern matcher. The search is tested with fixed cases, by
 * looking into its prepared skip table, and against a plain reference search on random texts. The
 * Search struct prepares a pattern once, runs any number of lookups on it and frees it at the end.
 * The matcher tests go through Check, which returns both the verdict and the text afterwards,
 * because the matcher may remove spaces from the text it is given.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/date/date.h"
#include "core/mem/mem.h"
#include "core/search/search.h"
#include "support/pstring.h"

namespace {

const u8* B(const std::string& s) { return reinterpret_cast<const u8*>(s.data()); }

// Folds ASCII letters alone, so \xE9 and \xC9 stay different even when case is ignored.
u8 Up(u8 c) { return (c >= 'a' && c <= 'z') ? u8(c - 32) : c; }
// Whatever is not an ASCII letter or digit ends a word, including '_', '?' and bytes above 127.
bool Delim(u8 c) { return !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')); }

// The rules written out plainly: try every position in turn.
bool NaiveFind(const std::string& pat, const std::string& text, bool caseSensitive, bool whole, u32 start,
               u32* pos) {
  const size_t m = pat.size(), n = text.size();
  // Written as p + m <= n because n - m would wrap around for a pattern longer than the text.
  for (size_t p = start; p + m <= n; ++p) {
    bool ok = true;
    for (size_t i = 0; ok && i < m; ++i) {
      u8 a = u8(pat[i]), t = u8(text[p + i]);
      // '?' is a wildcard in the pattern, not in the text, and just when case is ignored.
      ok = caseSensitive ? a == t : (a == '?' || Up(a) == Up(t));
    }
    if (ok && whole)
      ok = (p == 0 || Delim(u8(text[p - 1]))) && (p + m == n || Delim(u8(text[p + m])));
    if (ok) {
      *pos = u32(p);
      return true;
    }
  }
  return false;
}

struct Search {
  STR_SEARCH_REC rec{};
  Search(const std::string& pat, u8 cs, u8 ww) { ok = STR_SEARCH_INIT(&rec, B(pat), u16(pat.size()), cs, ww); }
  ~Search() { MEM_DISPOSE_PTR(&rec.pattern); }
  u8 ok;
  // Position of the match at or after start, or -1.
  long Find(const std::string& text, u32 start = 0) const {
    // STR_SEARCH reads the start position from p and writes the match position back to it.
    u32 p = start;
    return STR_SEARCH(&rec, B(text), u32(text.size()), &p) ? long(p) : -1;
  }
};

TEST(Search, Cases) {
  struct Case {
    std::string pat, text;
    u8 cs, ww;
    u32 start;
    long at;
  } cases[] = {
      {"\r", "\r", 1, 0, 0, 0},
      {"ab", "xxab", 1, 0, 2, 2},      // the last position n - m is still tried
      {"ab", "xxab", 1, 0, 3, -1},     // the pattern no longer fits
      {"ABC", "xabc", 0, 0, 0, 1},
      {"ABC", "xabc", 1, 0, 0, -1},
      {"a?c", "aXc", 0, 0, 0, 0},
      {"a?c", "aXc", 1, 0, 0, -1},     // a plain '?' when case counts
      {"a?c", "xa?c", 1, 0, 0, 1},
      {"cat", "the cat", 0, 1, 0, 4},
      {"cat", "concatenate", 0, 1, 0, -1},
      {"cat", "concatenate cat.", 0, 1, 0, 12},
      {"\xE9", "caf\xE9", 0, 0, 0, 3},  // bytes above 127 by value
      {"\xE9", "caf\xC9", 0, 0, 0, -1},
      {"abc", "ab", 1, 0, 0, -1},
      {"aa", "aaa", 1, 0, 1, 1},
  };
  for (const Case& c : cases) {
    Search s(c.pat, c.cs, c.ww);
    ASSERT_EQ(s.ok, 1);
    EXPECT_EQ(s.Find(c.text, c.start), c.at) << c.pat << " in " << c.text;
  }
}

TEST(Search, Preparation) {
  STR_SEARCH_REC rec{};
  // An empty pattern is refused; the other tests therefore use at least one byte.
  EXPECT_EQ(STR_SEARCH_INIT(&rec, B("x"), 0, 1, 0), 0);
  Search cs("abca", 1, 0);
  EXPECT_EQ(cs.rec.lengthMinus1, 3);
  EXPECT_EQ(cs.rec.mode, 0);
  EXPECT_EQ(cs.rec.skip['a'], 3);  // position 0; position 3 is the last and does not count
  // The skip is the last index minus the byte's own: 3 - 1 = 2. A byte not in the pattern, such as
  // 'z', gets 3.
  EXPECT_EQ(cs.rec.skip['b'], 2);
  EXPECT_EQ(cs.rec.skip['c'], 1);
  EXPECT_EQ(cs.rec.skip['z'], 3);
  EXPECT_EQ(cs.rec.pattern[4], 0);
  Search ci("ab", 0, 1);
  EXPECT_EQ(ci.rec.mode, 3);
  // The pattern is stored in upper case when case is ignored, and both cases of a letter get the
  // same skip, here 1 - 0 = 1.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(ci.rec.pattern)), "AB");
  EXPECT_EQ(ci.rec.skip['A'], 1);
  EXPECT_EQ(ci.rec.skip['a'], 1);
  Search wild("a?b", 0, 0);
  // The '?' at index 1 can stand for any byte, so no skip may exceed 2 - 1 = 1, or a match could
  // be jumped over. 'A' would otherwise get 2.
  for (u16 s : wild.rec.skip) EXPECT_EQ(s, 1);
  Search one("q", 1, 0);
  // The last index is 0 here, yet the skip has to be 1, as a skip of 0 would never move on.
  EXPECT_EQ(one.rec.skip['x'], 1);
}

TEST(Search, AgreesWithTheNaiveSearchOnRandomTexts) {
  // The fixed seed gives the same texts on every run, so a failure can be repeated.
  std::mt19937 rng(12345);
  // Few distinct bytes so that matches and near-matches are frequent.
  const std::string alphabet = "abAB ?.\xE9z1";
  auto pick = [&](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
    return s;
  };
  for (int round = 0; round < 4000; ++round) {
    // Patterns have 1 to 5 bytes and texts 0 to 39, so empty texts and patterns longer than the
    // text occur too.
    std::string pat = pick(1 + rng() % 5), text = pick(rng() % 40);
    u8 cs = rng() & 1, ww = (rng() >> 1) & 1;
    Search s(pat, cs, ww);
    ASSERT_EQ(s.ok, 1);
    u32 start = 0;
    // Walk all matches, as the line-end conversion does.
    for (int guard = 0; guard < 50; ++guard) {
      u32 want = 0;
      bool found = NaiveFind(pat, text, cs, ww, start, &want);
      long got = s.Find(text, start);
      ASSERT_EQ(got, found ? long(want) : -1) << "pattern '" << pat << "' text '" << text << "' cs " << int(cs)
                                              << " ww " << int(ww) << " start " << start;
      if (!found) break;
      // Moving on by one byte, not by the pattern's length, also finds overlapping matches. The
      // start may then equal the text's length, where both searches must report none.
      start = want + 1;
    }
  }
}

// ---------------------------------------------------------------------------
// Format patterns

struct Checked {
  u8 result;
  std::string text;
};
Checked Check(const std::string& pattern, const std::string& text, u8 collapse = 0) {
  TestPStr f(pattern), t(text);
  u8 r = STR_HAS_VALID_FORMAT(f, t, collapse);
  return {r, t.str()};
}

// Pattern and text must run out together: "12:3" leaves a code over and "12:345" a digit. The
// range after '#' limits the value for %V and %D, the length for %M and the letter for %A, where
// case is ignored, so 'C' lies within b-d.
TEST(FormatPattern, Codes) {
  struct Case {
    const char* pattern;
    const char* text;
    u8 result;
  } cases[] = {
      {"%D%D:%D%D", "12:34", 1},
      {"%D%D:%D%D", "12:3", 0},
      {"%D%D:%D%D", "12:345", 0},
      {"%V#1-31", "7", 1},
      {"%V#1-31", "31", 1},
      {"%V#1-31", "32", 0},
      {"%V#1-31", "0", 0},
      {"%V", "123456", 1},
      {"%V", "x", 0},
      {"%V#5-1", "3", 0},      // lower bound above the upper one
      {"%V#1x31", "3", 0},     // missing '-'
      {"%V#a-9", "3", 0},      // bound of the wrong kind
      {"%M#2-4", "abc", 1},
      {"%M#2-4", "abcde", 0},
      {"%M#2-4", "a", 0},
      {"%M", "a-b9", 1},
      {"%M.%M", "ab.cd", 1},
      {"%N", "0042", 1},
      {"%N", "42a", 0},
      {"%T", "it's a_b", 1},
      {"%T!", "ab!", 1},
      {"%A", "q", 1},
      {"%A#b-d", "C", 1},
      {"%a#B-D", "e", 0},
      {"%A#1-3", "b", 0},
      {"%D#3-5", "4", 1},
      {"%D#3-5", "6", 0},
      {"%D#3-", "4", 0},
      {"%B%B", "10", 1},
      {"%B", "2", 0},
      {"%H%H", "fA", 1},
      {"%H", "g", 0},
      {"%O", "7", 1},
      {"%O", "8", 0},
      {"%W", "-", 1},
      {"%W", "_", 0},
      {"%S", "-", 1},
      {"%%", "%", 1},
      {"100%%", "100%", 1},
      {"%Q", "q", 0},          // no such code
      {"%", "x", 0},
      {"abc", "ABC", 1},       // literals ignore case
      {"ab", "a b", 1},        // a space the pattern does not ask for is skipped
      {"a b", "ab", 0},
      {"%D", "", 0},
      {"", "1", 0},
      {"%D%D", "1 2", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(Check(c.pattern, c.text).result, c.result) << c.pattern << " / " << c.text;
}

TEST(FormatPattern, DateSeparator) {
  // The separator is shared by the whole program, so it is put back at the end.
  const u8 saved = gDATE.separator;
  gDATE.separator = '.';
  // '-' is accepted beside the current separator, while '/' fails as long as the separator is '.'.
  EXPECT_EQ(Check("%D%S%D%S%D", "1.2-3").result, 1);
  EXPECT_EQ(Check("%D%S%D", "1/2").result, 0);
  gDATE.separator = '/';
  EXPECT_EQ(Check("%D%S%D", "1/2").result, 1);
  EXPECT_EQ(Check("%D%S%D", "1.2").result, 0);
  gDATE.separator = saved;
}

TEST(FormatPattern, SpacesAndCleanUp) {
  // The inner spaces are skipped either way; the last argument decides whether they are also taken
  // out of the text.
  Checked r = Check("%D%D:%D%D", "12  :34", 1);
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.text, "12:34");
  r = Check("%D%D:%D%D", "12  :34", 0);
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.text, "12  :34");
  r = Check("%D%D", "12   ");
  EXPECT_EQ(r.text, "12");
  EXPECT_EQ(r.result, 1);
  // The explicit length 5 keeps the zero byte and the space after it, which a plain literal would
  // lose. The zero byte is trimmed along with the spaces.
  r = Check("%D%D%D", std::string("12 \0 ", 5));
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.text, "12");  // trailing spaces go whatever the result
  // Trimming leaves nothing, so the digit code has no byte to match.
  r = Check("%D", "    ");
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.text, "");
  r = Check("%D", " 5", 1);
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.text, "5");
  r = Check("x%D", "x 5", 1);
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.text, "x5");
  u8 t[4] = {1, '1'};
  EXPECT_EQ(STR_HAS_VALID_FORMAT(nullptr, t, 0), 0);
}

}  // namespace
