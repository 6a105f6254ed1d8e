// The flavoured clipboard: sets add flavours, clear empties, and with a
// display (SDL2's video) text is bridged to the host's clipboard as UTF-8
// both ways. The bridge cases are skipped without a display; run them under
// Xvfb (xvfb-run).
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/clipboard/clipboard.h"

namespace {

constexpr u32 kXtra = 0x78747261;  // 'xtra'

TEST(Clipboard, SetsAddFlavoursAndClearEmpties) {
  PLAT_CLIP_CLEAR();
  EXPECT_EQ(PLAT_CLIP_SET(kXtra, "ab", 2), 1);
  EXPECT_EQ(PLAT_CLIP_SET(PLAT_CLIP_TEXT, "cd", 2), 1);
  EXPECT_EQ(PLAT_CLIP_SET(kXtra, "xyz", 3), 1);  // replaces its own flavour only
  EXPECT_EQ(PLAT_CLIP_TYPES(), (std::vector<u32>{kXtra, PLAT_CLIP_TEXT}));
  std::vector<u8> data;
  ASSERT_EQ(PLAT_CLIP_GET(kXtra, &data), 1);
  EXPECT_EQ(std::string(data.begin(), data.end()), "xyz");
  EXPECT_EQ(PLAT_CLIP_SET(0, "a", 1), 0);
  PLAT_CLIP_CLEAR();
  EXPECT_EQ(PLAT_CLIP_HAS(PLAT_CLIP_TEXT), 0);
  EXPECT_EQ(PLAT_CLIP_GET(kXtra, &data), 0);
}

TEST(Clipboard, TextConversions) {
  const u8 latin[] = {'G', 'r', 0xFC, 0xDF, 0x80};  // the last is the euro sign
  EXPECT_EQ(PLAT_TEXT_LATIN1_TO_UTF8(latin, 5), "Gr\xC3\xBC\xC3\x9F\xE2\x82\xAC");
  const std::vector<u16> uni = PLAT_TEXT_UTF8_TO_UTF16("\xCE\xA9\xF0\x9F\x8E\xAC");  // omega, clapper board
  EXPECT_EQ(uni, (std::vector<u16>{0x3A9, 0xD83C, 0xDFAC}));
  EXPECT_EQ(PLAT_TEXT_UTF16_TO_UTF8(uni.data(), u32(uni.size())), "\xCE\xA9\xF0\x9F\x8E\xAC");
  std::string out;
  EXPECT_EQ(PLAT_TEXT_UTF16_TO_LATIN1(uni.data(), 1, &out), 0);
  const u16 euro[] = {'a', 0x20AC};
  ASSERT_EQ(PLAT_TEXT_UTF16_TO_LATIN1(euro, 2, &out), 1);
  EXPECT_EQ(out, "a\x80");
}

class HostClipboard : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* d = std::getenv("DISPLAY");
    if (!d || !*d || SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << "no display";
    started = true;
  }
  void TearDown() override {
    if (started) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  bool started = false;
};

TEST_F(HostClipboard, OurTextGoesOutAndHostTextComesIn) {
  PLAT_CLIP_CLEAR();
  const u8 latin[] = {'G', 'r', 0xFC, 0xDF, 'e'};
  ASSERT_EQ(PLAT_CLIP_SET(PLAT_CLIP_TEXT, latin, 5), 1);
  char* host = SDL_GetClipboardText();
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(std::string(host), "Gr\xC3\xBC\xC3\x9F" "e");
  SDL_free(host);
  // Another program's text replaces our set: Unicode, and 8-bit when it fits.
  ASSERT_EQ(SDL_SetClipboardText("caf\xC3\xA9"), 0);
  std::vector<u8> data;
  ASSERT_EQ(PLAT_CLIP_GET(PLAT_CLIP_UTXT, &data), 1);
  EXPECT_EQ(data.size(), 8u);
  ASSERT_EQ(PLAT_CLIP_GET(PLAT_CLIP_TEXT, &data), 1);
  EXPECT_EQ(std::string(data.begin(), data.end()), "caf\xE9");
  ASSERT_EQ(SDL_SetClipboardText("\xCE\xA9"), 0);
  EXPECT_EQ(PLAT_CLIP_HAS(PLAT_CLIP_UTXT), 1);
  EXPECT_EQ(PLAT_CLIP_HAS(PLAT_CLIP_TEXT), 0);  // omega has no 8-bit form
  PLAT_CLIP_CLEAR();
}

}  // namespace
