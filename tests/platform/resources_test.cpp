/*
 * Each test writes resource source text to a temporary directory, runs the packer script over it
 * and opens the packed file through the resource library. The bytes the lookup returns are then
 * compared with a layout worked out by hand, so packer and reader are checked together. Other
 * tests feed the packer source it must reject, or give the library hand-built files to check its
 * header tests and which file is current.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/resources/resources.h"
#include "support/tempdir.h"

namespace {

using zktest::TempDir;

// Packs one source text with the build's packer and opens the result.
struct Packed {
  TempDir dir;
  i16 ref = 0;
  int rc = 0;
  // A failed pack leaves ref at 0 and the exit status in rc, so tests of good source assert on ref
  // and the refusal test reads rc.
  explicit Packed(const std::string& source, const std::string& png = "") {
    dir.Write("src/test.rsrc", source);
    if (!png.empty()) dir.Write("src/pic.png", png);
    rc = zktest::RunShell("python3 " ZK_RESPACK " " + dir.str() + "/src " + dir.str() + "/out.zkr 2>/dev/null");
    if (rc == 0) ref = RES_OPEN(dir.str() + "/out.zkr");
  }
  // Runs before dir is destroyed, so the file is closed while its directory object still exists.
  ~Packed() {
    if (ref) RES_CLOSE(ref);
  }
};

// The array reference admits only four-character literals plus their NUL. A missing resource and a
// zero-length one both give an empty vector.
std::vector<u8> Find(const char (&type)[5], i16 id) {
  u32 size = 0;
  const u8* p = RES_FIND(FOURCC(type), id, &size);
  return p ? std::vector<u8>(p, p + size) : std::vector<u8>{};
}

// Low byte first: C2 01 reads as 0xC2 + 0x100 = 450. There is no bounds check, so at + 1 must lie
// inside b.
u16 Le16(const std::vector<u8>& b, size_t at) { return u16(b[at] | (b[at + 1] << 8)); }

}  // namespace

TEST(Resources, StringListsArriveAsHostCountAndLatin1Strings) {
  Packed p("STR# 2051\n  Monday\n  \"  spaced  \"\n  caf\xC3\xA9 \\x01\n");
  ASSERT_NE(p.ref, 0);
  auto b = Find("STR#", 2051);
  ASSERT_FALSE(b.empty());
  EXPECT_EQ(Le16(b, 0), 3);
  std::string s(b.begin() + 2, b.end());
  // Each string follows its length byte. The literal is split after \x06 because the hex escape
  // would otherwise swallow the letters of "caf".
  const std::string want = std::string("\x06Monday") + "\x0A  spaced  " + "\x06" "caf\xE9 \x01";
  EXPECT_EQ(s, want);
}

TEST(Resources, DialogTemplatesAndItemLists) {
  Packed p(
      "DLOG 200\n  rect 40 50 240 450\n  ditl 200\n  title \"Settings\"\n"
      "DITL 200\n  button 10 20 30 90 \"OK\"\n  static 40 20 56 200 disabled \"Name:\"\n  icon 5 5 37 37 4560\n");
  ASSERT_NE(p.ref, 0);
  auto d = Find("DLOG", 200);
  // 20 fixed bytes, the title's length byte and the 8 letters of "Settings".
  ASSERT_EQ(d.size(), 20u + 1 + 8);
  EXPECT_EQ(Le16(d, 0), 40);
  EXPECT_EQ(Le16(d, 6), 450);
  EXPECT_EQ(Le16(d, 18), 200);  // item list id
  EXPECT_EQ(d[20], 8);
  auto t = Find("DITL", 200);
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(Le16(t, 0), 2);  // items minus one
  // First item: 4 placeholder bytes, rect, type 4, length 2, "OK".
  EXPECT_EQ(t[2 + 12], 4);
  // Within an item, 4 + 8 bytes put the type at 12, the length at 13 and the data at 14.
  EXPECT_EQ(t[2 + 13], 2);
  EXPECT_EQ(std::string(t.begin() + 16, t.begin() + 18), "OK");
  // Second item starts at an even offset and carries the disabled flag.
  EXPECT_EQ(t[18 + 12], 8 | 128);
  EXPECT_EQ(t[18 + 13], 5);
  // Third item: 14 + 5 rounded to 20 bytes later; a two-byte id.
  EXPECT_EQ(t[38 + 12], 32);
  EXPECT_EQ(Le16(t, 38 + 14), 4560);
}

TEST(Resources, CursorsMenusAndBigEndianWords) {
  std::string curs = "CURS 4\n";
  for (int r = 0; r < 16; ++r) curs += r == 0 ? "  #o..............\n" : "  ................\n";
  curs += "  hot 3 7\n";
  Packed p(curs + "MBAR 128\n  ids 128 129\nGSSB 1\n  be16 1 2 3 4 5\nMENU 129\n  title \"File\"\n  item \"Quit\" key \"Q\"\n");
  ASSERT_NE(p.ref, 0);
  auto c = Find("CURS", 4);
  // 16 rows of 2 bytes for data, the same for the mask, then 4 for the hot spot.
  ASSERT_EQ(c.size(), 68u);
  EXPECT_EQ(c[0], 0x80);   // data: '#' only
  EXPECT_EQ(c[32], 0xC0);  // mask: '#' and 'o'
  EXPECT_EQ(Le16(c, 64), 3);
  EXPECT_EQ(Le16(c, 66), 7);
  auto m = Find("MBAR", 128);
  EXPECT_EQ(m, (std::vector<u8>{2, 0, 128, 0, 129, 0}));
  auto g = Find("GSSB", 1);
  EXPECT_EQ(g, (std::vector<u8>{0, 1, 0, 2, 0, 3, 0, 4, 0, 5}));
  auto menu = Find("MENU", 129);
  ASSERT_GT(menu.size(), 14u);
  EXPECT_EQ(Le16(menu, 0), 129);
  // The title's length byte is at 14, its text fills 15 to 18, and the item's length follows at
  // 19.
  EXPECT_EQ(std::string(menu.begin() + 15, menu.begin() + 19), "File");
  EXPECT_EQ(menu[19], 4);  // "Quit"
  EXPECT_EQ(menu[24 + 1], 'Q');
  EXPECT_EQ(RES_COUNT(FOURCC("CURS")), 1u);
  EXPECT_EQ(Find("CURS", 5).size(), 0u);
}

TEST(Resources, PicturesCarryABigEndianFrame) {
  // The explicit length keeps the embedded NULs. Width is 0x140 = 320 and height 0xF0 = 240.
  std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x01\x40\0\0\0\xF0", 24);
  Packed p("PICT 3301\n  png pic.png\n", png);
  ASSERT_NE(p.ref, 0);
  auto b = Find("PICT", 3301);
  ASSERT_EQ(b.size(), 10 + png.size());
  // Top, left, bottom, right: 320 becomes 1, 64.
  EXPECT_EQ(std::vector<u8>(b.begin() + 2, b.begin() + 10), (std::vector<u8>{0, 0, 0, 0, 0, 240, 1, 64}));
}

TEST(Resources, PackerRefusesBadSource) {
  const char* bad[] = {
      "STR# 1\n  a\nSTR# 1\n  b\n",   // twice the same resource
      "  indented first\n",           // content before a block
      "DITL 5\n  knob 0 0 1 1 \"x\"\n",  // unknown item kind
      "STR# 2\n  \xE2\x82\xAC\xE2\x98\x83\n",  // a snowman has no Latin-1 byte
  };
  for (const char* src : bad) {
    Packed p(src);
    EXPECT_NE(p.rc, 0) << src;
  }
}

TEST(Resources, MalformedFilesAreRefusedAndCurrentFileRules) {
  TempDir d;
  std::string good("ZKRF\0\0\0\1\0\0\0\0", 12);
  std::string cases[] = {
      std::string("ZKRX\0\0\0\1\0\0\0\0", 12),                 // magic
      std::string("ZKRF\0\0\0\2\0\0\0\0", 12),                 // version
      std::string("ZKRF\0\0\0\1\0\0\0\5", 12),                 // index past the end
      std::string("ZKRF\0\0\0\1\0\0\0\1TEXT\0\1\0\0\0\0\0\x1C\0\0\0\x10", 28),  // data past the end
  };
  for (auto& c : cases) EXPECT_EQ(RES_OPEN(d.Write("bad.zkr", c).string()), 0);
  EXPECT_EQ(RES_OPEN((d.path() / "missing.zkr").string()), 0);
  i16 a = RES_OPEN(d.Write("a.zkr", good).string());
  i16 b = RES_OPEN(d.Write("b.zkr", good).string());
  ASSERT_NE(a, 0);
  ASSERT_NE(b, 0);
  EXPECT_EQ(RES_CURRENT(), b);
  EXPECT_EQ(RES_OPEN((d.path() / "a.zkr").string()), a);  // already open: same reference
  // Reopening makes the file current again but adds no second open: the single close below brings
  // b back.
  EXPECT_EQ(RES_CURRENT(), a);
  RES_CLOSE(a);
  EXPECT_EQ(RES_CURRENT(), b);
  RES_CLOSE(b);
  EXPECT_EQ(RES_CURRENT(), 0);
}

TEST(Resources, TheApplicationResourceFileIsBuilt) {
  i16 ref = RES_OPEN(ZK_RESOURCE_FILE);
  ASSERT_NE(ref, 0);
  EXPECT_NE(RES_FIND(FOURCC("MBAR"), 128, nullptr), nullptr);
  EXPECT_NE(RES_FIND(FOURCC("CURS"), 4, nullptr), nullptr);
  RES_CLOSE(ref);
}
