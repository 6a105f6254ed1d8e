/*
 * Checks number-to-text and text-to-number conversion on length-prefixed strings, whose first byte
 * holds the length and so caps the text at 255 characters. Most tests walk a table of inputs and
 * expected texts, and a target is often filled with "previous" beforehand, so a conversion that
 * appends or leaves the old text shows up. Printing and parsing are checked apart, then against
 * each other for floats and hex digits. The tests share no objects, but the empty byte count
 * depends on whether a resource file is open.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/num/num.h"
#include "platform/resources/resources.h"
#include "support/pstring.h"

using P = TestPStr;

TEST(NumDecimal, PrintsLikePrintf) {
  // INT64_MIN is the edge case here: its magnitude does not fit in an i64, so printing it by
  // negating first would overflow.
  const i64 cases[] = {0, -1, 7, 42, -42, 1000000, INT64_MAX, INT64_MIN};
  for (i64 v : cases) {
    P out("previous");
    NUM_TO_STRING(v, out);
    EXPECT_EQ(out.str(), std::to_string(v));
  }
  P out;
  NUM_TO_STRING(INT64_MAX, out);
  EXPECT_EQ(out.str(), "9223372036854775807");
}

TEST(NumDecimal, AppendsWithTheRefusalRule) {
  P s("n=");
  STR_ADD_NUM(s, -15);
  EXPECT_EQ(s.str(), "n=-15");
  P full(std::string(253, 'x'));
  STR_ADD_NUM(full, 123);  // 256 would pass the limit
  EXPECT_EQ(full.str(), std::string(253, 'x'));
  // 253 + 2 = 255 is the most the length byte can hold, so this append goes through. It also shows
  // that the refused one left the string intact and usable.
  STR_ADD_NUM(full, 12);
  EXPECT_EQ(full.str(), std::string(253, 'x') + "12");
}

TEST(NumDecimal, ParsesLikeAtoiWithinTheLength) {
  struct Case { std::string text; i32 expect; };
  // Leading blanks and one sign are skipped, then digits are read up to the first other character.
  // In "- 5" the blank after the sign ends the number before any digit, which gives 0.
  const std::vector<Case> cases = {
      {"  42abc", 42},
      {"", 0},
      {"abc", 0},
      {"-17", -17},
      {"+17", 17},
      {"\t\n 5", 5},
      {"- 5", 0},
      {"007", 7},
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"2147483648", INT32_MAX},          // past 32 bits: held at the limit
      {"-2147483649", INT32_MIN},
      {"99999999999999999999999", INT32_MAX},
      {std::string(255, '9'), INT32_MAX},
  };
  for (const auto& c : cases) {
    P s(c.text);
    // A value that no case expects, so a call that returns the number without storing it fails,
    // also where the result is 0.
    i32 stored = 12345;
    EXPECT_EQ(STRING_TO_NUM(s, &stored), c.expect) << c.text;
    EXPECT_EQ(stored, c.expect) << c.text;
  }
  // The length byte ends the text even when digits follow in the buffer.
  P s("12");
  // The length byte stays 2 while buf[1] to buf[4] now read "1234"; a parser that looked for a
  // terminator would return 1234. The null target shows that storing the result is optional.
  s.buf[3] = '3';
  s.buf[4] = '4';
  EXPECT_EQ(STRING_TO_NUM(s, nullptr), 12);
}

TEST(NumFloat, FixedFormTruncatesTheShortestDecimalText) {
  struct Case { f64 v; i8 d; std::string expect; };
  // Digits are cut from the shortest text that identifies the value, not from its binary
  // expansion: 2.3 is stored as 2.29999..., and cutting that at two places would give 2.29.
  // Cutting does not round, so 1.999 gives 1.99. Trailing zeros go, but one digit stays after the
  // point (1.001 at two places is 1.00, printed "1.0"); with 0 decimals the point goes too.
  const std::vector<Case> cases = {
      {0.0, 2, "0.0"},
      {-0.0, 2, "0.0"},
      {-1.25, 2, "-1.25"},
      {1.999, 2, "1.99"},
      {2.5, 2, "2.5"},
      {0.05, 2, "0.05"},
      {3.0, 2, "3.0"},
      {2.3, 2, "2.3"},
      {29.97, 2, "29.97"},
      {59.94, 2, "59.94"},
      {0.1 + 0.2, 2, "0.3"},             // 0.30000000000000004
      {1.001, 2, "1.0"},
      {1.001, 3, "1.001"},
      {0.0001, 3, "0.0"},
      {123.456, 0, "123"},
      {123.456, -4, "123"},              // negative decimals count as 0
      {1.0 / 3.0, 5, "0.33333"},
      {1e-5, 127, "0.00001"},
      {4294967295.5, 1, "4294967295.5"},
      {1e12, 2, "4294967295.0"},         // the fixed form stops at 2^32
  };
  for (const auto& c : cases) {
    P out("previous");
    FLOAT_TO_PSTRING_X(c.v, out, c.d, 0);
    EXPECT_EQ(out.str(), c.expect) << c.v << " with " << int(c.d);
  }
  P out;
  FLOAT_TO_PSTRING(29.97, out);
  EXPECT_EQ(out.str(), "29.97");
  FLOAT_TO_PSTRING(std::numeric_limits<f64>::infinity(), out);
  EXPECT_EQ(out.str(), "inf");
  FLOAT_TO_PSTRING(std::nan(""), out);
  EXPECT_EQ(out.str(), "nan");
  // Nothing to compare: the call passes by returning without writing through the null target.
  FLOAT_TO_PSTRING_X(1.0, nullptr, 2, 0);
}

TEST(NumFloat, ExponentAndMagnitudeForms) {
  struct Case { f64 v; i8 d; u8 flags; std::string expect; };
  // Flag 1 asks for the exponent form; flag 2 picks by magnitude, ignoring the sign: 99.5 and 0.01
  // stay fixed, 150 and 0.001 get an exponent. The exponent form is padded on the left to 8
  // characters, so "-2e+00" gets two blanks and "inf" five. With 127 decimals, the i8 maximum, the
  // text is 1 + 1 + 127 + 4 = 133 characters and still fits a string.
  const std::vector<Case> cases = {
      {0.0, 2, 2, "0"},
      {150.0, 2, 2, "1.50e+02"},
      {0.001, 2, 2, "1.00e-03"},
      {99.5, 2, 2, "99.5"},
      {0.01, 2, 2, "0.01"},               // log10 exactly -2
      {-42.125, 3, 2, "-42.125"},
      {150.0, 3, 1, "1.500e+02"},
      {-2.5, 0, 1, "  -2e+00"},           // printf rounds half to even
      {1.0, 2, 1 | 2, "1.0"},             // by magnitude overrides flag 1
      {12345.0, 127, 1, "1.2345" + std::string(127 - 4, '0') + "e+04"},  // the most digits
      {std::numeric_limits<f64>::infinity(), 2, 2, "     inf"},
  };
  for (const auto& c : cases) {
    P out("previous");
    FLOAT_TO_PSTRING_X(c.v, out, c.d, c.flags);
    EXPECT_EQ(out.str(), c.expect) << c.v << " d " << int(c.d) << " flags " << int(c.flags);
  }
}

TEST(NumFloat, ParsesIntegerAndFraction) {
  struct Case { std::string text; f64 expect; };
  // Point and comma both separate the fraction. "-0,5" matters because its integer part is 0,
  // which cannot carry the minus as an integer. In "1.05" the zero after the point must keep its
  // place, or the result would be 1.5.
  const std::vector<Case> cases = {
      {"-0,5", -0.5},
      {"12", 12.0},
      {"1.05", 1.05},
      {"", 0.0},
      {"-", 0.0},
      {"3.", 3.0},
      {".25", 0.25},
      {"0.000000001", 1e-9},
      {"1.1234567899999", 1.123456789},   // digits after the ninth are ignored
      {"2.5 kg", 2.5},                    // the fraction ends at its last digit
      {"-12,75x", -12.75},
      {"  -3.5", -3.5},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(PSTRING_TO_FLOAT(P(c.text)), c.expect) << c.text;
}

TEST(NumFloat, PrintedTextReadsBack) {
  // The values also stay below 2^32, where the fixed form stops, so printing loses nothing.
  // EXPECT_DOUBLE_EQ accepts a difference of up to 4 units in the last place.
  const f64 values[] = {29.97, 59.94, 0.07, -7.25, 1000.01, 65535.99};  // two decimals at most
  for (f64 v : values) {
    P out;
    FLOAT_TO_PSTRING(v, out);
    EXPECT_DOUBLE_EQ(PSTRING_TO_FLOAT(out), v) << out.str();
  }
}

TEST(NumUnits, ByteCountsInUnitsOf1000) {
  struct Case { u64 count; std::string expect; };
  // The fraction is the exact remainder, padded with zeros to 3, 6 or 9 digits and left out when
  // it is 0. 1005 is 1 Kb and 5 bytes, so "1.005"; without the padding it would read 1.5. Gb is
  // the largest unit, so UINT64_MAX keeps eleven digits before the point.
  const std::vector<Case> cases = {
      {1, "1 bytes"},
      {999, "999 bytes"},
      {1000, "1 Kb"},
      {2000, "2 Kb"},
      {1001, "1.001 Kb"},
      {1005, "1.005 Kb"},
      {1500, "1.500 Kb"},
      {999999, "999.999 Kb"},
      {1000000, "1 Mb"},
      {1234567, "1.234567 Mb"},
      {1000050, "1.000050 Mb"},
      {999999999, "999.999999 Mb"},
      {5000000000ull, "5 Gb"},
      {4294967296ull, "4.294967296 Gb"},
      {UINT64_MAX, "18446744073.709551615 Gb"},
  };
  for (const auto& c : cases) {
    P out("previous");
    BYTECOUNT_TO_STRING(c.count, out);
    EXPECT_EQ(out.str(), c.expect) << c.count;
  }
}

TEST(NumUnits, VersionRecords) {
  struct Case { u8 v[4]; std::string expect; };
  // The first byte is the major number in decimal-coded digits, and the two halves of the second
  // are the minor number and the fix, left out when 0: 0x01, 0x23 gives 1.2.3. The third byte
  // picks the stage letter and the fourth is the revision; stage 0x80 with revision 0 adds no
  // suffix. The literal before "5" is split because a hex escape would otherwise take the 5 as
  // another digit.
  const std::vector<Case> cases = {
      {{0x01, 0x23, 0x80, 0x00}, "1.2.3"},
      {{0x01, 0x20, 0x60, 0x05}, "1.2 \xC3\x9F" "5"},
      {{0x12, 0x00, 0x80, 0x00}, "12.0"},
      {{0x02, 0x10, 0x20, 0x12}, "2.1 d12"},
      {{0x02, 0x10, 0x40, 0x01}, "2.1 a1"},
      {{0x02, 0x15, 0x80, 0x99}, "2.1.5 f99"},
      {{0x00, 0x00, 0x10, 0x03}, "0.0 3"},    // an unknown stage adds nothing
  };
  for (const auto& c : cases) {
    P out("previous");
    VERSION2STRING(c.v, out);
    EXPECT_EQ(out.str(), c.expect);
  }
}

TEST(NumHex, DigitsBothWays) {
  P out;
  HEX_LONGLONG2STRING(255, out);
  EXPECT_EQ(out.str(), std::string(14, '0') + "ff");
  HEX_LONGLONG2STRING(0x0123456789ABCDEFull, out);
  EXPECT_EQ(out.str(), "0123456789abcdef");
  HEX_LONG2STRING(0xDEADBEEF, out);
  EXPECT_EQ(out.str(), "deadbeef");
  HEX_LONG2STRING_UPPER(0xDEADBEEF, out);
  EXPECT_EQ(out.str(), "DEADBEEF");
  HEX_WORD2STRING(0xA, out);
  EXPECT_EQ(out.str(), "000a");
  HEX_WORD2STRING_UPPER(0xBEEF, out);
  EXPECT_EQ(out.str(), "BEEF");
  HEX_BYTE2STRING(0x0F, out);
  EXPECT_EQ(out.str(), "0f");
  HEX_BYTE2STRING_UPPER(0xF0, out);
  EXPECT_EQ(out.str(), "F0");

  for (int v = 0; v < 16; ++v) {
    EXPECT_EQ(HEX_CHAR2NIBBLE(HEX_NIBBLE2CHAR(u8(v))), v);
    EXPECT_EQ(HEX_CHAR2NIBBLE(HEX_NIBBLE2CHAR_UPPER(u8(v))), v);
  }
  // Only the low four bits count: 0x3C gives the digit for 0xC.
  EXPECT_EQ(HEX_NIBBLE2CHAR(0x3C), 'c');
  EXPECT_EQ(HEX_NIBBLE2CHAR_UPPER(0x3C), 'C');
  // A character that is no hex digit gives 0, the same as '0', so a caller cannot tell the two
  // apart by the result.
  EXPECT_EQ(HEX_CHAR2NIBBLE('g'), 0);
  EXPECT_EQ(HEX_CHAR2NIBBLE(0xFF), 0);

  struct Case { std::string text; u32 expect; };
  // At most eight digits are read, so the 9 of "123456789" is dropped. A character that is no
  // digit counts as 0 and does not end the number: "G1" is 0 * 16 + 1 = 1.
  const std::vector<Case> cases = {
      {"123456789", 0x12345678}, {"G1", 1},          {"", 0},
      {"ff", 0xFF},              {"DeadBeef", 0xDEADBEEF}, {"ffffffffff", 0xFFFFFFFF},
  };
  for (const auto& c : cases) EXPECT_EQ(HEX_STRING2LONG(P(c.text)), c.expect) << c.text;
}

TEST(NumDump, LineOfHexAndCharacters) {
  const u8 two[] = {0x41, 0x00};
  P out;
  DUMP_MAKE_LINE(two, 2, out);
  EXPECT_EQ(out.str(), "41 00  A.");
  // With no bytes, just the two blanks between the hex and character columns remain.
  DUMP_MAKE_LINE(two, 0, out);
  EXPECT_EQ(out.str(), "  ");
  // Both sides of the printable range: 0x20 and 0x7E appear as themselves, 0x1F, 0x7F and 0xFF as
  // a dot.
  const u8 edge[] = {0x1F, 0x20, 0x7E, 0x7F, 0xFF};
  DUMP_MAKE_LINE(edge, 5, out);
  EXPECT_EQ(out.str(), "1F 20 7E 7F FF  . ~..");

  u8 many[100];
  for (int i = 0; i < 100; ++i) many[i] = u8('a' + i % 26);
  DUMP_MAKE_LINE(many, 100, out);  // held at 63 bytes
  // n bytes take 3n - 1 characters of hex, 2 blanks and n characters. For 63 that is 188 + 2 + 63
  // = 253; 64 would need 257, more than the length byte can hold.
  EXPECT_EQ(out.buf[0], 63 * 3 - 1 + 2 + 63);
  EXPECT_EQ(out.str().substr(out.buf[0] - 63), std::string(reinterpret_cast<char*>(many), 63));
}

TEST(NumUnits, AnEmptyByteCountReadsItsResourceText) {
  // The old text must go even when the resource text cannot be found, so the target starts filled.
  P out("previous");
  BYTECOUNT_TO_STRING(0, out);
  EXPECT_EQ(out.str(), "");  // no resource file open: no text
  i16 ref = RES_OPEN(ZK_RESOURCE_FILE);
  ASSERT_NE(ref, 0);
  BYTECOUNT_TO_STRING(0, out);
  EXPECT_EQ(out.str(), "0 bytes");
  RES_CLOSE(ref);
}
