/*
 * Calls the STR_ and CHAR_ functions on tables of inputs and compares the outcome with expected
 * results, for length-prefixed strings, zero-terminated strings and UTF-16 text. P is a buffer
 * whose first byte, buf[0], holds the length, so 255 characters is the ceiling many rows press
 * against. A typical test walks its table, builds new P objects for each row, makes the call and
 * reads the text back through str(). Destinations often start with old text, so a call that
 * wrongly writes nothing is noticed. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/str/str.h"
#include "support/pstring.h"

namespace {

using P = TestPStr;

// The parentheses matter: with braces, std::string would take n and c as a list of two characters
// instead of a count and a character.
std::string Rep(char c, size_t n) { return std::string(n, c); }

}  // namespace

// ---- Copy and append ----------------------------------------------------

TEST(StrAdd, RefusesPast255AndAppendsUpToIt) {
  // The result is the sum of both lengths even when the append is refused, so a caller detects
  // refusal by a value above 255. With 200 + 56 the call returns 256 and the destination keeps its
  // 200 characters; 200 + 55 returns 255 and is carried out.
  struct Case { std::string dst, src; u16 result; std::string expect; };
  const std::vector<Case> cases = {
      {Rep('a', 200), Rep('b', 56), 256, Rep('a', 200)},
      {Rep('a', 200), Rep('b', 55), 255, Rep('a', 200) + Rep('b', 55)},
      {Rep('a', 255), "", 255, Rep('a', 255)},
      {Rep('a', 255), "x", 256, Rep('a', 255)},
      {"", "", 0, ""},
      {"", "abc", 3, "abc"},
      {"abc", "", 3, "abc"},
      {Rep('z', 255), Rep('z', 255), 510, Rep('z', 255)},
  };
  for (const auto& c : cases) {
    P d(c.dst), s(c.src);
    EXPECT_EQ(STR_ADD(d, s), c.result) << c.dst.size() << "+" << c.src.size();
    EXPECT_EQ(d.str(), c.expect) << c.dst.size() << "+" << c.src.size();
  }
}

// Source and destination share one length byte here. The append has to work from the old length 3;
// reading it again after it became 6 would copy too much.
TEST(StrAdd, AppendsAStringToItself) {
  P d("abc");
  EXPECT_EQ(STR_ADD(d, d), 6);
  EXPECT_EQ(d.str(), "abcabc");
}

// A null on either side makes the call do nothing. The empty string is copied over a full one to
// show that the length drops back from 255 to 0.
TEST(StrCopy, CopiesLengthAndTextAndIgnoresNull) {
  P d("old"), s(Rep('q', 255)), e("");
  STR_COPY(d, s);
  EXPECT_EQ(d.str(), Rep('q', 255));
  STR_COPY(d, e);
  EXPECT_EQ(d.str(), "");
  P keep("keep");
  STR_COPY(keep, nullptr);
  STR_COPY(nullptr, keep);
  EXPECT_EQ(keep.str(), "keep");
}

TEST(StrCopyMax, CutsWithDotsWithinMax) {
  // When the text is longer than max, the dots count towards max: with max 8, five characters and
  // three dots remain, and 255 characters cut to 254 keep 251. A text that fits exactly gets no
  // dots. A max above 255, such as 1000, cuts nothing.
  struct Case { std::string src; u16 max; std::string expect; };
  const std::vector<Case> cases = {
      {"ABCDEFGHIJ", 8, "ABCDE..."},
      {"ABCDEFGHIJ", 10, "ABCDEFGHIJ"},
      {"ABCDEFGHIJ", 11, "ABCDEFGHIJ"},
      {"ABCDEFGHIJ", 3, "..."},
      {"ABCDEFGHIJ", 2, ".."},  // below 3 only the dots that fit
      {"ABCDEFGHIJ", 0, ""},
      {"", 0, ""},
      {Rep('x', 255), 255, Rep('x', 255)},
      {Rep('x', 255), 1000, Rep('x', 255)},
      {Rep('x', 255), 254, Rep('x', 251) + "..."},
  };
  for (const auto& c : cases) {
    // The old text makes the rows with max 0 meaningful: the call must store an empty string, not
    // just return early.
    P d("previous"), s(c.src);
    STR_COPY_MAX(d, s, c.max);
    EXPECT_EQ(d.str(), c.expect) << c.src << " max " << c.max;
  }
  P d("keep");
  STR_COPY_MAX(d, nullptr, 5);
  EXPECT_EQ(d.str(), "keep");
}

TEST(StrAddMax, AppendsWhatFitsAndEndsWithDots) {
  // Here max limits the whole result, not the appended part. "abc" with max 8 leaves room for 5,
  // which becomes "12" and three dots; "abcdef" leaves room for 2, so only two dots go in. Text
  // already in the destination is never shortened to make room. With max 300 the limit is 255,
  // giving 200 + 52 + 3.
  struct Case { std::string dst, src; u16 max; std::string expect; };
  const std::vector<Case> cases = {
      {"abc", "1234567", 8, "abc12..."},
      {"abcdef", "1234567", 8, "abcdef.."},
      {"abcdefg", "123", 8, "abcdefg."},
      {"abcd", "1234", 8, "abcd1234"},          // fits exactly
      {"abcdefgh", "1", 8, "abcdefgh"},         // already at max
      {"abcdefghij", "1", 8, "abcdefghij"},     // longer than max: left alone
      {"abc", "", 3, "abc"},
      {"", "1234567", 5, "12..."},
      {"", "", 0, ""},
      // the maximum counts as 255 above it
      {Rep('a', 200), Rep('b', 100), 300, Rep('a', 200) + Rep('b', 52) + "..."},
      {Rep('a', 200), Rep('b', 55), 1000, Rep('a', 200) + Rep('b', 55)},
  };
  for (const auto& c : cases) {
    P d(c.dst), s(c.src);
    STR_ADD_MAX(d, s, c.max);
    EXPECT_EQ(d.str(), c.expect) << c.dst << " + " << c.src << " max " << c.max;
    // A destination that was already longer than max keeps its length, so the bound is the larger
    // of the two: for 10 characters and max 8 it is 10. From 255 upwards the bound is 255, the
    // most a length byte can hold.
    EXPECT_LE(d.buf[0], c.max < 255 ? std::max<u16>(c.max, u16(c.dst.size())) : 255);
  }
  // A null on either side leaves the other string as it was, as with STR_COPY.
  P d("keep");
  STR_ADD_MAX(nullptr, d, 8);
  STR_ADD_MAX(d, nullptr, 8);
  EXPECT_EQ(d.str(), "keep");
}

TEST(StrParts, TakeLeftRightAndMiddleClampedToTheText) {
  enum Op { LEFT, RIGHT, PART };
  // For LEFT and RIGHT, a is the count and b is not used. For PART, a is the start, counted from
  // 0, and b the count: start 1, count 3 takes "ell" from "Hello". A start at or past the end
  // gives an empty string, and start 254 with count 255 must clamp to one character although the
  // sum, 509, does not fit a byte.
  struct Case { Op op; std::string src; u16 a, b; std::string expect; };
  const std::vector<Case> cases = {
      {LEFT, "Hello", 2, 0, "He"},
      {LEFT, "Hello", 5, 0, "Hello"},
      {LEFT, "Hello", 300, 0, "Hello"},
      {LEFT, "Hello", 0, 0, ""},
      {LEFT, "", 3, 0, ""},
      {RIGHT, "Hello", 3, 0, "llo"},
      {RIGHT, "Hello", 5, 0, "Hello"},
      {RIGHT, "Hello", 9, 0, "Hello"},
      {RIGHT, "Hello", 0, 0, ""},
      {RIGHT, "", 4, 0, ""},
      {PART, "Hello", 1, 3, "ell"},
      {PART, "Hello", 0, 5, "Hello"},
      {PART, "Hello", 3, 10, "lo"},
      {PART, "Hello", 5, 1, ""},
      {PART, "Hello", 200, 100, ""},
      {PART, Rep('x', 255), 254, 255, "x"},
  };
  for (const auto& c : cases) {
    P d("previous"), s(c.src);
    if (c.op == LEFT) STR_LEFT(d, s, c.a);
    if (c.op == RIGHT) STR_RIGHT(d, s, c.a);
    if (c.op == PART) STR_PART(d, s, c.a, c.b);
    EXPECT_EQ(d.str(), c.expect) << c.op << " " << c.src << " " << c.a << " " << c.b;
  }
  // Source and destination are the same buffer, so the characters move down over themselves.
  // "abcdef" becomes "cde" and then "e", each call working on the result of the one before.
  P s("abcdef");  // in place
  STR_PART(s, s, 2, 3);
  EXPECT_EQ(s.str(), "cde");
  STR_RIGHT(s, s, 1);
  EXPECT_EQ(s.str(), "e");
  EXPECT_EQ(STR_LEN(s), 1);
}

// ---- Zero-terminated strings ----------------------------------------------

TEST(StrCStrings, ConvertAndAppendWithinTheDestinationSize) {
  // Eight bytes hold seven characters and the ending 0. The size passed to these functions is that
  // of the whole buffer, including the 0.
  char c[8];
  // The filler has no 0 byte in it, so the string comparison can only succeed if the call wrote
  // the ending itself.
  std::memset(c, 'X', sizeof c);
  EXPECT_EQ(STR_P2C(P("abc"), c, sizeof c), 3);
  EXPECT_STREQ(c, "abc");
  EXPECT_EQ(STR_P2C(P("abcdefghij"), c, sizeof c), 7);
  EXPECT_STREQ(c, "abcdefg");
  // With size 0 there is no room even for the ending 0, so the marker must survive and the
  // returned count is 0.
  c[0] = 'Q';
  EXPECT_EQ(STR_P2C(P("abc"), c, 0), 0);
  EXPECT_EQ(c[0], 'Q');

  // The following calls build on each other's buffer: "12" and "345" give five characters, so only
  // "67" of "6789" still fits before the 0.
  STR_COPYC(c, "12", sizeof c);
  STR_ADDC(c, "345", sizeof c);
  EXPECT_STREQ(c, "12345");
  STR_ADDP2C(c, P("6789"), sizeof c);
  EXPECT_STREQ(c, "1234567");
  STR_ADDC(c, "more", sizeof c);  // full: stays ended
  EXPECT_STREQ(c, "1234567");
  STR_COPYC(c, "a much longer text", sizeof c);
  EXPECT_STREQ(c, "a much ");
  STR_COPYC(c, "", sizeof c);
  STR_ADDP2C(c, P(""), sizeof c);
  EXPECT_STREQ(c, "");

  // A destination with no 0 byte inside its size is ended, not overrun.
  char full[4] = {'w', 'x', 'y', 'z'};
  // The search for the end has to stop at the given size. The last byte is then given up for the
  // 0, so 'z' is lost and the "q" is not appended.
  STR_ADDC(full, "q", sizeof full);
  // Both strings are built with an explicit length of 4, because otherwise the comparison would
  // end at the 0 byte and miss it.
  EXPECT_EQ(std::string(full, 4), std::string("wxy\0", 4));
}

TEST(StrCStrings, CToPCutsAt255) {
  // 300 characters exceed what a length byte can count. The converted text is cut at 255 and the
  // return value reports the stored length, not the source's.
  std::string longText = Rep('k', 300);
  P p;
  EXPECT_EQ(STR_C2P(longText.c_str(), p), 255);
  EXPECT_EQ(p.str(), Rep('k', 255));
  EXPECT_EQ(STR_C2P("", p), 0);
  EXPECT_EQ(p.str(), "");
  EXPECT_EQ(STR_LENC(longText.c_str()), 300);
  EXPECT_EQ(STR_LENC(""), 0);
  // The length stops at the largest 16-bit value. A count that wrapped round would give 70000 -
  // 65536 = 4464 instead.
  std::string huge = Rep('h', 70000);
  EXPECT_EQ(STR_LENC(huge.c_str()), 65535);
}

// ---- Comparison and search --------------------------------------------------

TEST(StrCompare, EveryFamilyOnItsTable) {
  using Fn = i16 (*)(const u8*, const u8*);
  // The functions share one signature, so one table serves them all. In the BEGIN and END families
  // the first argument is the pattern. Signs there differ from COMPARE: BEGIN gives 1 for "abc"
  // against "abd", where the pattern is the smaller. An empty pattern matches in BEGIN but yields
  // -1 in END, while END_CASE yields 0 if either side is empty.
  struct Case { const char* name; Fn fn; std::string a, b; i16 expect; };
  // These are the small and capital e with acute accent in Latin-1. COMPARE treats them as equal,
  // so its folding reaches beyond ASCII.
  const std::string e233("\xE9"), e201("\xC9");
  const std::vector<Case> cases = {
      {"COMPARE", STR_COMPARE, "abc", "ABC", 0},
      {"COMPARE", STR_COMPARE, "ab", "abc", -1},
      {"COMPARE", STR_COMPARE, "abc", "ab", 1},
      {"COMPARE", STR_COMPARE, "abd", "ABC", 1},
      {"COMPARE", STR_COMPARE, e233, e201, 0},
      {"COMPARE", STR_COMPARE, "", "", 0},
      {"COMPARE", STR_COMPARE, "", "a", -1},
      {"COMPARE", STR_COMPARE, "a", "", 1},
      {"COMPARE", STR_COMPARE, "[", "{", -1},  // non-letters are not folded
      {"COMPARE", STR_COMPARE, Rep('a', 255), Rep('A', 255), 0},
      {"COMPARE", STR_COMPARE, Rep('a', 254) + "b", Rep('A', 255), 1},
      {"COMPARE_CASE", STR_COMPARE_CASE, "abc", "ABC", 1},
      {"COMPARE_CASE", STR_COMPARE_CASE, "ABC", "abc", -1},
      {"COMPARE_CASE", STR_COMPARE_CASE, "\x80", "\x7F", 1},  // unsigned bytes
      {"COMPARE_CASE", STR_COMPARE_CASE, "", "", 0},
      {"COMPARE_CASE", STR_COMPARE_CASE, Rep('a', 255), Rep('a', 255), 0},
      {"BEGIN", STR_COMPARE_BEGIN, "ab", "ABcd", 0},
      {"BEGIN", STR_COMPARE_BEGIN, "abc", "ab", -1},
      {"BEGIN", STR_COMPARE_BEGIN, "abc", "abd", 1},
      {"BEGIN", STR_COMPARE_BEGIN, "abd", "abc", -1},
      {"BEGIN", STR_COMPARE_BEGIN, "", "x", 0},
      {"BEGIN", STR_COMPARE_BEGIN, "", "", 0},
      {"BEGIN", STR_COMPARE_BEGIN, "x", "", -1},
      {"BEGIN_CASE", STR_COMPARE_BEGIN_CASE, "ab", "abcd", 0},
      {"BEGIN_CASE", STR_COMPARE_BEGIN_CASE, "ab", "ABcd", -1},
      {"BEGIN_CASE", STR_COMPARE_BEGIN_CASE, "AB", "abcd", 1},
      {"END", STR_COMPARE_END, "", "x", -1},
      {"END", STR_COMPARE_END, "", "", -1},
      {"END", STR_COMPARE_END, "cd", "ABCD", 0},
      {"END", STR_COMPARE_END, "abcd", "cd", 1},
      {"END", STR_COMPARE_END, "bd", "ABCD", -1},
      {"END", STR_COMPARE_END, "dd", "ABCD", 1},
      {"END", STR_COMPARE_END, Rep('x', 255), Rep('X', 255), 0},
      {"END_CASE", STR_COMPARE_END_CASE, "abcd", "cd", 0},
      {"END_CASE", STR_COMPARE_END_CASE, "cd", "abcd", 0},
      {"END_CASE", STR_COMPARE_END_CASE, "", "x", 0},
      {"END_CASE", STR_COMPARE_END_CASE, "x", "", 0},
      {"END_CASE", STR_COMPARE_END_CASE, "cd", "ABCD", 1},
      {"END_CASE", STR_COMPARE_END_CASE, "xd", "yd", -1},  // first characters count too
      {"END_CASE", STR_COMPARE_END_CASE, "ace", "bce", -1},
  };
  for (const auto& c : cases) {
    P a(c.a), b(c.b);
    EXPECT_EQ(c.fn(a, b), c.expect) << c.name << "(" << c.a << ", " << c.b << ")";
  }
}

TEST(StrCompare, CStringsFoldAndStopAtTheFirstZero) {
  // The last row has different characters after an embedded 0. They must not be read, so the two
  // strings count as equal.
  struct Case { const char* a; const char* b; i16 expect; };
  const Case cases[] = {
      {"abc", "ABC", 0}, {"ab", "abc", -1}, {"abc", "ab", 1},  {"", "", 0},
      {"", "a", -1},     {"b", "A", 1},     {"\xE9", "\xC9", 0}, {"a\0z", "A\0y", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(STR_COMPAREC(c.a, c.b), c.expect) << c.a << " / " << c.b;
}

TEST(StrInstr, FindsTheFirstOccurrence) {
  // Positions count from 1, which leaves 0 free for "not found". An empty pattern is found at 1,
  // even in an empty text. The rows with 254 characters before the match expect 255, the last
  // position a full string has.
  struct Case { bool fold; std::string pattern, text; u16 expect; };
  const std::vector<Case> cases = {
      {true, "lo", "Hello", 4},
      {true, "LO", "Hello", 4},
      {true, "", "Hello", 1},
      {true, "", "", 1},
      {true, "Hello!", "Hello", 0},
      {true, "x", "Hello", 0},
      {true, "l", "Hello", 3},
      {true, "Hello", "Hello", 1},
      {true, "\xE9t\xE9", "\xC9T\xC9", 1},
      {true, "b", Rep('a', 254) + "B", 255},
      {false, "LO", "Hello", 0},
      {false, "lo", "Hello", 4},
      {false, "", "", 1},
      {false, "ab", "aab", 2},
      {false, "b", Rep('a', 254) + "b", 255},
  };
  for (const auto& c : cases) {
    P p(c.pattern), t(c.text);
    EXPECT_EQ(c.fold ? STR_INSTR(p, t) : STR_INSTR_CASE(p, t), c.expect)
        << (c.fold ? "INSTR(" : "INSTR_CASE(") << c.pattern << ", " << c.text << ")";
  }
}

// ---- Clean-up and characters --------------------------------------------------

TEST(StrCleanup, AppliesEachFlag) {
  // The rows show what the flag bits do. Bits 2, 4 and 32 strip spaces (with zero bytes), CR/LF
  // and tabs from the end; 16, 64 and 128 strip spaces, CR/LF and tabs from the start; 8 drops
  // characters such as spaces, apostrophes and exclamation marks but keeps hyphens; 1 sets
  // capitals. With 4 | 2, "line \r\n \r" loses the CR, a space, the CR/LF and the last space in
  // turn. With 8 | 1 the dropping comes first: capitals set earlier would turn "it's" into "ItS".
  struct Case { u8 flags; std::string in, expect; };
  const std::vector<Case> cases = {
      {2 | 16, "  a b  ", "a b"},
      {8, "a-b c!", "a-bc"},
      {2, std::string("ab \0 \0", 6), "ab"},
      {4, "line\r\n\r\n", "line"},
      {4, "line \r\n", "line "},             // a space stops the CR/LF rule
      {4 | 2, "line \r\n \r", "line"},       // the rules alternate until none applies
      {32, "x\t\t", "x"},
      {16, "   x ", "x "},
      {64, "\r\n\nx", "x"},
      {128, "\t\tx\t", "x\t"},
      {2 | 4 | 16 | 32 | 64 | 128, " \t\r\n x \t\r\n ", "x"},
      {2 | 16, "    ", ""},
      {2, "", ""},
      {1, "hELLO wORLD", "Hello World"},
      {1, "abc1def", "Abc1Def"},
      {1, "o'neil-smith", "O'Neil-Smith"},
      {1, "\xE9t\xE9", "\xE9T\xE9"},         // only ASCII letters change
      {8 | 1, "  it's a-ok!", "Itsa-Ok"},
      {0, " keep \r\n", " keep \r\n"},
  };
  for (const auto& c : cases) {
    P s(c.in);
    STR_CLEANUP_EXTENDED(s, c.flags);
    EXPECT_EQ(s.str(), c.expect) << "flags " << int(c.flags) << " on \"" << c.in << "\"";
  }
  // Stripping a string made only of spaces has to stop at length 0. Going one step further would
  // wrap the length byte to 255.
  P full(Rep(' ', 255));
  STR_CLEANUP_EXTENDED(full, 2);
  EXPECT_EQ(full.buf[0], 0);
}

TEST(StrChars, EachClassHoldsExactlyItsMembers) {
  using Fn = u8 (*)(u8);
  // The member list is the complete class: a byte missing from it must give 0, and a member
  // exactly 1, not just some nonzero value.
  struct Case { const char* name; Fn fn; std::string members; };
  std::string printable;
  for (int c = 32; c <= 126; ++c) printable += char(c);
  const std::string upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ", lower = "abcdefghijklmnopqrstuvwxyz";
  const std::vector<Case> cases = {
      {"NUMBER", CHAR_IS_NUMBER, "0123456789"},
      {"ALPHA", CHAR_IS_ALPHA, upper + lower},
      {"UPPER", CHAR_IS_UPPER, upper},
      {"LOWER", CHAR_IS_LOWER, lower},
      {"HEX", CHAR_IS_HEX, "0123456789ABCDEFabcdef"},
      {"BIN", CHAR_IS_BIN, "01"},
      {"OCT", CHAR_IS_OCT, "01234567"},
      {"VALID", CHAR_IS_VALID, printable},
      {"WORDPART", CHAR_IS_WORDPART, upper + lower + "0123456789-"},
      {"TEXTPART", CHAR_IS_TEXTPART, upper + lower + "0123456789_- '"},
  };
  for (const auto& c : cases) {
    for (int b = 0; b < 256; ++b) {
      // std::string::find does not count the ending 0 as part of the text, so byte 0 is correctly
      // a non-member. strchr would find it in each list.
      bool member = c.members.find(char(b)) != std::string::npos;
      EXPECT_EQ(c.fn(u8(b)), member ? 1 : 0) << c.name << " of " << b;
    }
  }
  // The two cases of an ASCII letter lie 32 apart. Bytes from 128 up must come back unchanged, so
  // accented letters are not converted here, although STR_COMPARE folds them.
  for (int b = 0; b < 256; ++b) {
    u8 up = (b >= 'a' && b <= 'z') ? u8(b - 32) : u8(b);
    u8 low = (b >= 'A' && b <= 'Z') ? u8(b + 32) : u8(b);
    EXPECT_EQ(CHAR_TO_UPPER(u8(b)), up) << b;
    EXPECT_EQ(CHAR_TO_LOWER(u8(b)), low) << b;
  }
}

// ---- UTF-8 and UTF-16 -----------------------------------------------------------

TEST(StrUtf8, TruncatesOnCharacterBoundaries) {
  // The limit n counts bytes, not characters. "a" and the euro sign take 1 + 3 bytes: n 4 keeps
  // both, while n 3 or 2 falls inside the sign and leaves only "a". The tail is checked even when
  // n does not shorten the string, as the rows with stray or overlong bytes show.
  struct Case { std::string in; u8 n; std::string expect; };
  const std::vector<Case> cases = {
      {"a\xC3\xA9", 2, "a"},
      {"a\xC3\xA9", 3, "a\xC3\xA9"},
      {"a\xC3\xA9", 9, "a\xC3\xA9"},
      {"abc", 2, "ab"},
      {"abc", 0, ""},
      {"", 0, ""},
      {"a\xE2\x82\xAC", 4, "a\xE2\x82\xAC"},       // euro sign kept whole
      {"a\xE2\x82\xAC", 3, "a"},                   // cut inside it
      {"a\xE2\x82\xAC", 2, "a"},                   // lead byte last: dropped
      {"\xF0\x9F\x8E\xAC" "b", 4, "\xF0\x9F\x8E\xAC"},
      {"\xF0\x9F\x8E\xAC", 3, ""},
      {"x\xC0\x80", 3, "x"},                       // overlong lead is not a whole character
      {"\x80\x80\x80", 3, ""},                     // no lead byte before position 1
      {"\x80", 1, ""},
      {"ab\x80", 3, "a"},                         // a stray continuation byte goes with the byte before it
  };
  for (const auto& c : cases) {
    P s(c.in);
    u8 r = STR_UTF8_PSTRING_TRUNCATE(s, c.n);
    EXPECT_EQ(s.str(), c.expect) << "n " << int(c.n);
    // The return value must equal the new length byte.
    EXPECT_EQ(r, s.buf[0]);
  }
}

TEST(StrUni, EveryLatin1ByteHasAUnitAndComesBack) {
  std::string all;
  // Byte 0 is left out because a 0 unit ends the UTF-16 text. The byte b therefore lands at index
  // b - 1, which the lookups below rely on.
  for (int b = 1; b < 256; ++b) all += char(b);
  P s(all);
  // The array holds the 255 units and the ending 0. It is filled with nonzero bytes first, so a
  // missing ending at index 255 would be noticed.
  u16 uni[256];
  std::memset(uni, 0xAB, sizeof uni);
  EXPECT_EQ(STR_UNI_STR2UNI(s, uni), 1);
  EXPECT_EQ(uni[255], 0);
  EXPECT_EQ(uni[0x41 - 1], 0x41);
  EXPECT_EQ(uni[0x80 - 1], 0x20AC);  // euro sign
  EXPECT_EQ(uni[0x81 - 1], 0x0081);  // unassigned byte: its C1 control
  EXPECT_EQ(uni[0x9F - 1], 0x0178);
  EXPECT_EQ(uni[0xE9 - 1], 0x00E9);
  P back;
  EXPECT_EQ(STR_UNI_UNI2STR(uni, back, 255), 1);
  EXPECT_EQ(back.str(), all);
  // The size is given in bytes, two for each unit. Units such as 0x20AC and 0x00E9 pass as well,
  // so the check is about having a byte in the code page, not about being below 128.
  EXPECT_EQ(STR_UNI_CONTAINS_ASCII_ONLY(uni, 255 * 2), 1);

  P empty("");
  // The nonzero value proves that converting an empty string still writes the ending 0.
  uni[0] = 0x1234;
  EXPECT_EQ(STR_UNI_STR2UNI(empty, uni), 1);
  EXPECT_EQ(uni[0], 0);
}

TEST(StrUni, UnitsOutsideLatin1AreRefused) {
  // A unit without a byte in the code page fails the whole conversion: the result is 0 and the
  // output is emptied, not left with the part before it. The max counts units and is applied
  // first, so {'a', 0x0100} with max 1 succeeds because the second unit is not looked at.
  struct Case { std::vector<u16> units; u16 max; u8 ok; std::string expect; };
  const std::vector<Case> cases = {
      {{'a', 0x20AC, 'b', 0}, 10, 1, "a\x80" "b"},
      {{'a', 0x0100, 0}, 10, 0, ""},            // Latin Extended-A
      {{'a', 0x0080, 0}, 10, 0, ""},            // a C1 control the code page puts elsewhere
      {{0xD83C, 0xDFAC, 0}, 10, 0, ""},         // surrogate pair
      {{'a', 'b', 'c', 'd', 0}, 2, 1, "ab"},    // at most max units
      {{'a', 0x0100, 0}, 1, 1, "a"},            // the refused unit lies past max
      {{0}, 5, 1, ""},
  };
  for (const auto& c : cases) {
    P out("previous");
    EXPECT_EQ(STR_UNI_UNI2STR(c.units.data(), out, c.max), c.ok) << c.expect;
    EXPECT_EQ(out.str(), c.expect);
  }
  // Text that is too long for a length byte is refused, not cut, when max allows all 300 units.
  // With max 255 the caller asks for the cut, and the same text converts.
  std::vector<u16> longText(300, 'a');
  longText.push_back(0);
  P out;
  EXPECT_EQ(STR_UNI_UNI2STR(longText.data(), out, 300), 0);  // does not fit 255
  EXPECT_EQ(out.buf[0], 0);
  EXPECT_EQ(STR_UNI_UNI2STR(longText.data(), out, 255), 1);
  EXPECT_EQ(out.buf[0], 255);

  // The first three units have a byte in the code page and the last has none. Size 6 covers three
  // units and passes; 8 reaches the fourth and fails; 7 is rounded down to three whole units and
  // passes.
  const u16 mixed[] = {'a', 0x2122, 0x0152, 0x3042};
  EXPECT_EQ(STR_UNI_CONTAINS_ASCII_ONLY(mixed, 6), 1);
  EXPECT_EQ(STR_UNI_CONTAINS_ASCII_ONLY(mixed, 8), 0);
  EXPECT_EQ(STR_UNI_CONTAINS_ASCII_ONLY(mixed, 7), 1);  // whole units only
  EXPECT_EQ(STR_UNI_CONTAINS_ASCII_ONLY(mixed, 0), 1);
}
