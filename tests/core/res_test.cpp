/*
 * Packs small text sources into resource files with the build's packer and checks what the loader
 * makes of them: records in host order, dialog and item-list rows, and strings picked by list and
 * index. The fixture gives every test a new folder and an open application file, and closes
 * whatever the test left open. Loaded resources are memory blocks whose size tells the number of
 * rows or bytes. Two parsers, MAC_READ_DITL and GETINDSTR, are also fed raw byte arrays to test
 * lists that end early.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/mem/mem.h"
#include "core/res/res.h"
#include "platform/resources/resources.h"
#include "support/tempdir.h"

namespace {

using zktest::TempDir;

// Packs a resource source into FILE below the folder with the build's packer.
bool Pack(const TempDir& d, const std::string& source, const std::string& file) {
  // The folder name comes from a hash of the output name, so a second Pack in the same test does
  // not write over the first one's source.
  std::string src = "src-" + std::to_string(std::hash<std::string>{}(file));
  d.Write(src + "/a.rsrc", source);
  std::string out = (d.path() / file).string();
  std::filesystem::create_directories(std::filesystem::path(out).parent_path());
  // The single quotes keep paths with spaces, such as the application file's name, as one shell
  // argument.
  return zktest::RunShell("python3 " ZK_RESPACK " '" + d.str() + "/" + src + "' '" + out + "'") == 0;
}

const char* kSource =
    "ZEQB 1\n  hex 00 01 00 02 00 03 00 04 00 05 00 06 00 07 00 08\n"
    "GSSB 2\n  be16 10 20 30 40 50\n"
    "STR# 300\n  first\n  second\n"
    "DLOG 128\n  rect 10 20 110 320\n  ditl 128\n  title \"About\"\n"
    // count word 0 (one item): a static text flagged disabled, ending in byte 0
    "DITL 128\n  hex 00 00  00 00 00 00  05 00 06 00 07 00 08 00  88 03 41 42 00 00\n"
    "DITL 129\n  button 0 0 20 80 \"OK\"\n  user 30 0 40 10\n  picture 50 0 90 40 3301\n"
    "TEXT 5\n  one\n  two\n";

struct ResFixture : ::testing::Test {
  TempDir dir;
  i16 ref = 0;
  void SetUp() override {
    ASSERT_TRUE(Pack(dir, kSource, "VARN Clipspinner Pro.zkr"));
    ref = ZK_RES_OPEN_APP_FILE(dir.str(), PStr("VARN Clipspinner Pro.zkr"));
    ASSERT_NE(ref, 0);
  }
  void TearDown() override {
    RES_CLOSE(ref);
    // The fallback test leaves the bundle's file open through this global. Setting it to 0
    // afterwards lets the next test start with no such file.
    if (gAPPHOMERES) RES_CLOSE(gAPPHOMERES);
    gAPPHOMERES = 0;
  }
};

}  // namespace

TEST_F(ResFixture, FrameworkRecordsAreSwappedToHostOrder) {
  auto* z = static_cast<u16*>(GET_RESOURCE(FOURCC("ZEQB"), 1));
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(MEM_GET_SIZE_PTR(z), 16u);
  EXPECT_EQ(z[0], 1);
  EXPECT_EQ(z[7], 8);
  auto* g = static_cast<u16*>(GET_RESOURCE(FOURCC("GSSB"), 2));
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g[4], 50);
  auto* t = static_cast<u8*>(GET_RESOURCE(FOURCC("TEXT"), 5));
  ASSERT_NE(t, nullptr);
  // The two source lines are joined by a carriage return with none at the end. The length comes
  // from the block size, not from a terminator.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(t), MEM_GET_SIZE_PTR(t)), "one\rtwo");
  EXPECT_EQ(GET_RESOURCE(FOURCC("TEXT"), 6), nullptr);
  DISPOSE_RESOURCE(z);
  DISPOSE_RESOURCE(g);
  // Takes the pointer's address and nulls it, while DISPOSE_RESOURCE is given the pointer by
  // value.
  ZK_RES_RELEASE(0, reinterpret_cast<void**>(&t));
  EXPECT_EQ(t, nullptr);
}

TEST_F(ResFixture, DialogsBecomeRecordsAndRows) {
  auto* d = static_cast<ZK_DLOG_REC*>(GET_RESOURCE(FOURCC("DLOG"), 128));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->top, 10);
  EXPECT_EQ(d->right, 320);
  EXPECT_EQ(d->ditlId, 128);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(d->title + 1), d->title[0]), "About");
  DISPOSE_RESOURCE(d);

  // A count word of 0 gives one item; type 136 is static text, disabled; the
  // trailing 0 byte of its text is dropped.
  auto* one = static_cast<ZK_DITL_ITEM*>(GET_RESOURCE(FOURCC("DITL"), 128));
  ASSERT_NE(one, nullptr);
  ASSERT_EQ(MEM_GET_SIZE_PTR(one), sizeof(ZK_DITL_ITEM));
  EXPECT_EQ(one->kind, kZK_DITL_TEXT);
  EXPECT_EQ(one->enabled, 0);
  EXPECT_EQ(one->top, 5);
  EXPECT_EQ(one->right, 8);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(one->text + 1), one->text[0]), "AB");
  DISPOSE_RESOURCE(one);

  auto* rows = static_cast<ZK_DITL_ITEM*>(GET_RESOURCE(FOURCC("DITL"), 129));
  ASSERT_NE(rows, nullptr);
  ASSERT_EQ(MEM_GET_SIZE_PTR(rows), 3 * sizeof(ZK_DITL_ITEM));
  // A resource ID is expected for the picture alone, and text for the button alone; the other rows
  // must hold 0 and an empty string.
  struct { u16 kind; u8 enabled; u16 resId; const char* text; } want[] = {
      {kZK_DITL_BUTTON, 1, 0, "OK"}, {kZK_DITL_USER, 1, 0, ""}, {kZK_DITL_PICTURE, 1, 3301, ""}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(rows[i].kind, want[i].kind) << i;
    EXPECT_EQ(rows[i].enabled, want[i].enabled) << i;
    EXPECT_EQ(rows[i].resId, want[i].resId) << i;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(rows[i].text + 1), rows[i].text[0]), want[i].text) << i;
  }
  DISPOSE_RESOURCE(rows);
}

TEST_F(ResFixture, ItemListsThatEndEarlyKeepTheRowsMade) {
  // Says three items, holds one and a half.
  const u8 ditl[] = {2, 0, 0, 0, 0, 0, 1, 0, 2, 0, 3, 0, 4, 0, 4, 2, 'O', 'K', 0, 0, 0, 0, 1, 0};
  // The count word 2 means three items. The first ends at byte 18 (2 for the count, 14 of fixed
  // fields, 2 of text), and the 6 bytes left cannot hold another 14, so one row comes back.
  auto* rows = MAC_READ_DITL(ditl, sizeof ditl);
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(MEM_GET_SIZE_PTR(rows), sizeof(ZK_DITL_ITEM));
  MEM_DISPOSE_PTR(&rows);
  // One byte is too short for the count word, which gives null rather than an empty block.
  EXPECT_EQ(MAC_READ_DITL(ditl, 1), nullptr);
}

TEST_F(ResFixture, StringsByListAndIndex) {
  u8* a = GETRESSTR(300, 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(a + 1), a[0]), "first");
  u8* b = GETRESSTR(300, 2);
  EXPECT_EQ(a, b);  // one shared buffer, now holding the second string
  EXPECT_EQ(std::string(reinterpret_cast<char*>(a + 1), a[0]), "second");
  // The second function has a buffer of its own, so its result can be held beside one from
  // GETRESSTR.
  u8* c = GETRESSTR2(300, 1);
  EXPECT_NE(c, a);
  // An index past the end and a missing list both give an empty string, so callers can read the
  // length byte without a null check.
  EXPECT_EQ(GETRESSTR(300, 3)[0], 0);
  EXPECT_EQ(GETRESSTR(999, 1)[0], 0);
  Str255 s;
  GET_IND_STRING(s, 300, 2);
  EXPECT_EQ(s[0], 6);

  // The count word is stored low byte first, then come strings with a length byte: "x" at offset 2
  // and "yz" at offset 4. Indexes start at 1.
  const u8 list[] = {2, 0, 1, 'x', 2, 'y', 'z'};
  EXPECT_EQ(GETINDSTR(list, sizeof list, 1), list + 2);
  EXPECT_EQ(GETINDSTR(list, sizeof list, 2), list + 4);
  EXPECT_EQ(GETINDSTR(list, sizeof list, 3), nullptr);
  EXPECT_EQ(GETINDSTR(list, sizeof list, 0), nullptr);
  EXPECT_EQ(GETINDSTR(list, 5, 2), nullptr);  // the second string runs past the list
}

TEST_F(ResFixture, MissingDialogsComeFromTheBundleResourceFile) {
  ASSERT_TRUE(Pack(dir, "DLOG 700\n  rect 0 0 10 10\n  ditl 700\n  title \"B\"\nDITL 700\n  button 0 0 1 1 \"Go\"\n",
                   "VARN Clipspinner.app/Contents/Resources/VARN Clipspinner.rsrc"));
  // The bundle's file is not opened until a lookup misses in the application's file.
  EXPECT_EQ(gAPPHOMERES, 0);
  auto* d = static_cast<ZK_DLOG_REC*>(GET_RESOURCE(FOURCC("DLOG"), 700));
  ASSERT_NE(d, nullptr);
  EXPECT_NE(gAPPHOMERES, 0);
  DISPOSE_RESOURCE(d);
  RES_USE(ref);  // back to the application's file: the item list falls back too
  auto* rows = static_cast<ZK_DITL_ITEM*>(GET_RESOURCE(FOURCC("DITL"), 700));
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(RES_CURRENT(), gAPPHOMERES);
  DISPOSE_RESOURCE(rows);
  EXPECT_EQ(GET_RESOURCE(FOURCC("DLOG"), 701), nullptr);
}
