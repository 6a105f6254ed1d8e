/*
 * Checks the conversion between Mac and Windows text, including line ends, and the replacement of
 * whole words through a table of rows. Convert copies a string to a heap block, runs a conversion
 * that may change both block and length, and brings the bytes back as a string for comparison. The
 * byte table and the thread test go through it, while the map test reads the two 256-entry maps
 * directly. Each test frees the blocks it allocated.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/mem/mem.h"
#include "core/str/str.h"
#include "core/textconv/textconv.h"

namespace {

struct Result {
  u8 ok;
  std::string bytes;
};

// Converts a copy of the bytes in a heap block, as callers hand them over.
Result Convert(u8 (*conv)(u8**, u32*, u8), const std::string& in, u8 lineEnds) {
  // Empty input is passed as a null block with length 0, the same form in which an empty result
  // comes back.
  u8* block = in.empty() ? nullptr : static_cast<u8*>(MEM_NEW_PTR(u32(in.size()), MEM_FLAG_VALID));
  if (block) std::memcpy(block, in.data(), in.size());
  u32 len = u32(in.size());
  // The conversion gets the addresses of pointer and length because the text can grow: with line
  // ends on, a CR becomes CR LF and "\r" goes from one byte to two.
  u8 ok = conv(&block, &len, lineEnds);
  // The bytes are copied out before the block is disposed of below. A null block stands for an
  // empty result.
  Result r{ok, block ? std::string(reinterpret_cast<char*>(block), len) : std::string()};
  EXPECT_TRUE(block || len == 0);
  MEM_DISPOSE_PTR(&block);
  return r;
}

TEST(TextConv, ByteCases) {
  // In these rows ok equals lineEnds, so 0 does not mean that nothing was converted. To Windows,
  // lineEnds turns each CR into CR LF; to Mac, LF is removed either way. Zero bytes are dropped
  // and a character with no counterpart becomes a space. For example, 8E 0D 41 gives E9 0D 0A 41
  // with lineEnds 1 and E9 0D 41 with 0.
  struct Case {
    bool mac2win;
    std::string in;
    u8 lineEnds;
    std::string out;
    u8 ok;
  } cases[] = {
      {true, "\x8E\x0D\x41", 1, "\xE9\x0D\x0A\x41", 1},
      {true, "\x8E\x0D\x41", 0, "\xE9\x0D\x41", 0},
      {true, "ab\r\r", 1, "ab\r\n\r\n", 1},
      {true, "\r", 1, "\r\n", 1},
      {true, std::string("a\0b", 3), 0, "ab", 0},
      {true, "\xC3", 0, " ", 0},    // square root: Windows has none
      {true, "\xF7", 0, "~", 0},
      {true, "\xDA", 0, "/", 0},
      {true, "\xFB", 0, "\xB0", 0},
      {true, "\xFD", 0, "\x94", 0},
      {true, "\xDB\xD2\xD3\xA5\xCA\xF0", 0, "\x80\x93\x94\x95\xA0 ", 0},
      {false, "\x41\x0D\x0A\x42", 1, "\x41\x0D\x42", 1},
      {false, "\x41\x0D\x0A\x42", 0, "\x41\x0D\x42", 0},
      {false, "a\nb\n", 0, "ab", 0},
      {false, std::string("a\0b", 3), 0, "ab", 0},
      {false, "\x8A", 0, " ", 0},   // S with caron: Mac Roman has none
      {false, "\x80", 0, "\xDB", 0},
      {false, "\xA4", 0, "\xDB", 0},
      {false, "\x81\x8D\x8F\x90\x9D", 0, "     ", 0},  // undefined in Windows-1252
      {false, "\xE9\x93\xA0", 0, "\x8E\xD2\xCA", 0},
      {false, "\n\n", 1, "", 1},     // nothing is left: no block
  };
  for (const Case& c : cases) {
    Result r = Convert(c.mac2win ? CONV_TXT_MAC2WIN : CONV_TXT_WIN2MAC, c.in, c.lineEnds);
    EXPECT_EQ(r.bytes, c.out) << (c.mac2win ? "mac2win " : "win2mac ") << c.in;
    EXPECT_EQ(r.ok, c.ok) << c.in;
  }
}

TEST(TextConv, MapsRoundTripWherePossible) {
  const CONV_MAP_ENTRY* m2w = _CONV_MAP_MAC2WIN();
  const CONV_MAP_ENTRY* w2m = _CONV_MAP_WIN2MAC();
  int roundTrips = 0;
  for (u32 b = 1; b < 256; ++b) {
    // The source column repeats the index, which is why a byte can be looked up directly by
    // position.
    EXPECT_EQ(m2w[b].source, b);
    u8 w = m2w[b].target;
    if (b < 128) {
      EXPECT_EQ(w, b);
    }
    if (w != ' ' && w2m[w].target == b) ++roundTrips;
  }
  EXPECT_EQ(m2w[0].target, 0);
  EXPECT_EQ(w2m[0].target, 0);
  // Every character the two code pages share comes back: ASCII bar LF
  // (removed), and 101 of the upper half.
  EXPECT_EQ(roundTrips, 126 + 101);
  // A target of 0 means that the byte is dropped.
  EXPECT_EQ(w2m['\n'].target, 0);
}

TEST(TextConv, ReplacementRows) {
  CONV_ROW* rows = nullptr;
  ASSERT_EQ(MEM_DB_ADD_AT_END(&rows, sizeof(CONV_ROW), MEM_FLAGS_DEFAULT), 1);
  ASSERT_EQ(MEM_DB_ADD_AT_END(&rows, sizeof(CONV_ROW), MEM_FLAGS_DEFAULT), 1);
  STR_COPY(rows[0].search, PStr("cat"));
  STR_COPY(rows[0].replace, PStr("dog"));
  STR_COPY(rows[1].search, PStr("Dog"));
  // The search texts are filled in before this call, which prepares the rows for CONV_CONVERT.
  ASSERT_EQ(CONV_INIT_TABLE(rows, 0, 1), 1);
  const std::string in = "cat concatenate CAT dogcat";
  u8* block = static_cast<u8*>(MEM_COPY_MEM(in.data(), u32(in.size()), MEM_FLAG_VALID));
  u32 len = u32(in.size());
  // The rows run in order, each on the result of the one before: first "dog concatenate dog
  // dogcat", then both single dogs are removed. "dogcat" stays because neither word stands alone
  // in it.
  EXPECT_EQ(CONV_CONVERT(rows, &block, &len), 1);
  // Whole words ignoring case: cat and CAT become dog, then every whole dog goes.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block), len), " concatenate  dogcat");
  EXPECT_EQ(MEM_GET_SIZE_PTR(block), len);
  MEM_DISPOSE_PTR(&block);
  // The patterns hang off the rows, so they must go before the row block that holds their
  // pointers.
  for (u32 i = 0; i < 2; ++i) MEM_DISPOSE_PTR(&rows[i].rec.pattern);
  MEM_DISPOSE_PTR(&rows);
}

TEST(TextConv, ConversionsFromManyThreads) {
  std::vector<std::thread> threads;
  // Each thread writes only its own element, so no lock is needed, and the values are read only
  // after the joins.
  std::vector<int> bad(8, 0);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([i, &bad] {
      for (int k = 0; k < 200; ++k) {
        Result r = Convert(i % 2 ? CONV_TXT_MAC2WIN : CONV_TXT_WIN2MAC, "\x8E\r\n\x80", 1);
        // To Windows, the CR gains an LF and the existing LF stays, hence two LFs. To Mac, 0x8E
        // has no counterpart and becomes a space, and the LF is dropped.
        std::string want = i % 2 ? "\xE9\r\n\n\xC4" : " \r\xDB";
        if (r.bytes != want) ++bad[i];
      }
    });
  for (auto& t : threads) t.join();
  for (int b : bad) EXPECT_EQ(b, 0);
}

}  // namespace
