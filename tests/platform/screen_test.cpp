// The window manager headless: screens, hit testing, z-order and
// compositing with opacity, resizing, drawers, PNG output.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/screen/screen.h"
#include "support/tempdir.h"

namespace {

// Each test changes windows or screens through the PLAT_ calls, then checks return codes,
// rectangles or pixels read back from the composited screen. The fixture configures one 800 by 600
// screen before starting the screen layer and stops the layer after the test. Filled makes a
// coloured, visible window of fixed content size, and At composites screen 0 before it reads a
// pixel, so what a test asserts reflects the changes made just before.
constexpr CV_RGB kRed{0xFFFF, 0, 0}, kBlue{0, 0, 0xFFFF};

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PLAT_SCREEN_DESC one{800, 600, 32};
    ASSERT_TRUE(PLAT_SCREEN_CONFIGURE(&one, 1));
    ASSERT_TRUE(PLAT_SCREEN_START(0));
  }
  void TearDown() override { PLAT_SCREEN_STOP(); }
  // The position is that of the content's top left corner, so a window at (100, 100) has content
  // from 100 to 299 across and 100 to 199 down. The background colour must be set before the
  // erase, which paints with it.
  static PLAT_WINDOW* Filled(u16 wdef, u32 attrs, i16 h, i16 v, const CV_RGB& color) {
    PLAT_WINDOW* w = PLAT_WIN_NEW(wdef, attrs, h, v, 200, 100);
    PLAT_WIN_SET_BACK_COLOR(w, color);
    PLAT_WIN_ERASE(w, CV_RECT{0, 0, 100, 200});
    PLAT_WIN_SHOW(w, 1);
    return w;
  }
  static CV_RGB At(i16 h, i16 v) {
    CV_RGB p{};
    CV_GET_PIXEL(PLAT_SCREEN_COMPOSITE(0), h, v, &p);
    return p;
  }
};

TEST_F(ScreenTest, ScreensFromText) {
  // A text without a depth is accepted. One bad entry refuses the whole text, even a trailing
  // comma, and a well-formed size such as 10x10 can still be too small.
  struct Case {
    const char* text;
    u8 ok;
    u16 count;
  } cases[] = {
      {"1920x1080", 1, 1},        {"1920x1080x8,1280x1024x16", 1, 2}, {"", 0, 0},
      {"x", 0, 0},                {"1920x1080x7", 0, 0},              {"10x10", 0, 0},
      {"1920x1080,", 0, 0},       {"1920x1080x32x1", 0, 0},           {"640x480x1,640x480x2,640x480x4", 1, 3},
  };
  for (const Case& c : cases) {
    // Going back to one known screen before each text lets a refusal be checked as a count that is
    // still 1.
    PLAT_SCREEN_DESC keep{800, 600, 32};
    PLAT_SCREEN_CONFIGURE(&keep, 1);
    EXPECT_EQ(PLAT_SCREEN_CONFIGURE_TEXT(c.text), c.ok) << c.text;
    if (c.ok) EXPECT_EQ(PLAT_SCREEN_COUNT(), c.count) << c.text;
    else EXPECT_EQ(PLAT_SCREEN_COUNT(), 1) << c.text;  // a refused text changes nothing
  }
  ASSERT_TRUE(PLAT_SCREEN_CONFIGURE_TEXT("1920x1080x8,1280x1024x16"));
  PLAT_SCREEN_INFO second{};
  ASSERT_TRUE(PLAT_SCREEN_GET(1, &second));
  // Screens are laid side by side from the left, so the second starts at 1920. The desktop spans
  // both: 1920 + 1280 across, and the taller screen's 1080 down.
  EXPECT_EQ(second.rect.left, 1920);
  EXPECT_EQ(second.depth, 16);
  EXPECT_FALSE(second.main);
  const CV_RECT d = PLAT_SCREEN_DESKTOP();
  EXPECT_EQ(d.right, 1920 + 1280);
  EXPECT_EQ(d.bottom, 1080);
}

TEST_F(ScreenTest, HitTestByPart) {
  PLAT_WINDOW* w = Filled(PLAT_WDEF_DOCUMENT, PLAT_WA_CLOSE | PLAT_WA_ZOOM | PLAT_WA_COLLAPSE, 100, 100, kRed);
  // The part rectangles are in screen coordinates: the cases add 5 to their top left corners and
  // pass the result straight to PLAT_WIN_FIND.
  CV_RECT close, zoom, collapse;
  ASSERT_TRUE(PLAT_WIN_PART_RECT(w, PLAT_PART_CLOSE, &close));
  ASSERT_TRUE(PLAT_WIN_PART_RECT(w, PLAT_PART_ZOOM, &zoom));
  ASSERT_TRUE(PLAT_WIN_PART_RECT(w, PLAT_PART_COLLAPSE, &collapse));
  EXPECT_LT(collapse.right, zoom.left);
  struct Case {
    i16 h, v;
    u16 part;
  } cases[] = {
      {10, 5, PLAT_PART_MENUBAR},
      {150, 150, PLAT_PART_CONTENT},
      {200, 90, PLAT_PART_TITLE},
      {99, 150, PLAT_PART_TITLE},  // the border drags too
      {i16(close.left + 5), i16(close.top + 5), PLAT_PART_CLOSE},
      {i16(zoom.left + 5), i16(zoom.top + 5), PLAT_PART_ZOOM},
      {i16(collapse.left + 5), i16(collapse.top + 5), PLAT_PART_COLLAPSE},
      {600, 400, PLAT_PART_NONE},
      {301, 150, PLAT_PART_NONE},
  };
  for (const Case& c : cases) {
    PLAT_WINDOW* hit = nullptr;
    EXPECT_EQ(PLAT_WIN_FIND(c.h, c.v, &hit), c.part) << c.h << "," << c.v;
    // Only a part of a window comes with a window; the menu bar and the bare desktop leave the
    // pointer null.
    EXPECT_EQ(hit, (c.part == PLAT_PART_NONE || c.part == PLAT_PART_MENUBAR) ? nullptr : w);
  }
  // Collapsed: only the title bar is left.
  PLAT_WIN_COLLAPSE(w, 1);
  EXPECT_EQ(PLAT_WIN_FIND(150, 150, nullptr), PLAT_PART_NONE);
  EXPECT_EQ(PLAT_WIN_FIND(200, 90, nullptr), PLAT_PART_TITLE);
  PLAT_WIN_SHOW(w, 0);
  EXPECT_EQ(PLAT_WIN_FIND(200, 90, nullptr), PLAT_PART_NONE);
}

TEST_F(ScreenTest, ZOrderAndOpacityDecideWhatTheScreenShows) {
  // Red covers 100 to 299 across and 100 to 199 down, blue 200 to 399 and 150 to 249, so the probe
  // at (250, 180) lies in both and shows whichever is in front.
  PLAT_WINDOW* red = Filled(PLAT_WDEF_PLAIN, 0, 100, 100, kRed);
  PLAT_WINDOW* blue = Filled(PLAT_WDEF_PLAIN, 0, 200, 150, kBlue);  // made behind red
  EXPECT_EQ(PLAT_WIN_AT(0), red);
  EXPECT_EQ(At(250, 180).red, 0xFFFF);
  PLAT_WIN_BRING_TO_FRONT(blue);
  EXPECT_EQ(At(250, 180).blue, 0xFFFF);
  PLAT_WIN_SEND_BEHIND(blue, red);
  EXPECT_EQ(PLAT_WIN_AT(1), blue);
  EXPECT_EQ(At(250, 180).red, 0xFFFF);
  // Half see-through: red over blue mixes both.
  PLAT_WIN_SET_ALPHA(red, 0.5f);
  const CV_RGB mixed = At(250, 180);
  // Half of 255 is about 128; the tolerance of 2 leaves room for rounding in the blend.
  EXPECT_NEAR(mixed.red >> 8, 128, 2);
  EXPECT_NEAR(mixed.blue >> 8, 128, 2);
  // A hidden window is not composited.
  PLAT_WIN_SHOW(red, 0);
  EXPECT_EQ(At(250, 180).blue, 0xFFFF);
  EXPECT_EQ(At(150, 120).red, At(700, 500).red);  // the desktop
}

TEST_F(ScreenTest, ResizeKeepsThePortAndItsContent) {
  PLAT_WINDOW* w = Filled(PLAT_WDEF_DOCUMENT, 0, 100, 100, kRed);
  // The port's address must survive a resize, because drawing code may hold on to it.
  CANVAS* port = PLAT_WIN_PORT(w);
  CV_SET_RAW(port, 5, 5, 0xFF00FF00u);
  // Changing the background after the red erase tells new area from old: column 250 lies outside
  // the old width of 200, so it must come out blue.
  PLAT_WIN_SET_BACK_COLOR(w, kBlue);
  ASSERT_TRUE(PLAT_WIN_SIZE(w, 300, 150));
  EXPECT_EQ(PLAT_WIN_PORT(w), port);
  EXPECT_EQ(port->width, 300);
  EXPECT_EQ(CV_GET_RAW(port, 5, 5) & 0xFFFFFF, 0x00FF00u);
  CV_RGB p{};
  CV_GET_PIXEL(port, 250, 20, &p);  // the new area takes the background
  EXPECT_EQ(p.blue, 0xFFFF);
  // A refused size, whether zero or too large, leaves the port as it was.
  EXPECT_FALSE(PLAT_WIN_SIZE(w, 0, 10));
  EXPECT_FALSE(PLAT_WIN_SIZE(w, 9000, 10));
  EXPECT_EQ(port->width, 300);
  const CV_RECT s = PLAT_WIN_STRUCTURE(w);
  EXPECT_EQ(s.top, 100 - PLAT_INSETS_DOCUMENT.top);
  EXPECT_EQ(s.right, 100 + 300 + PLAT_INSETS_DOCUMENT.right);
}

TEST_F(ScreenTest, DrawersSitBesideTheirParent) {
  PLAT_WINDOW* parent = Filled(PLAT_WDEF_DOCUMENT, 0, 100, 100, kRed);
  PLAT_WINDOW* drawer = PLAT_WIN_NEW(PLAT_WDEF_DRAWER, 0, 0, 0, 80, 100);
  PLAT_WIN_SET_BACK_COLOR(drawer, kBlue);
  PLAT_WIN_ERASE(drawer, CV_RECT{0, 0, 100, 80});
  PLAT_WIN_SET_PARENT(drawer, parent);
  EXPECT_FALSE(PLAT_WIN_IS_VISIBLE(drawer));
  PLAT_WIN_DRAWER_OPEN(drawer, 1);
  EXPECT_TRUE(PLAT_WIN_IS_VISIBLE(drawer));
  // The parent's content ends at 300 and its border takes one pixel, so 311 is ten pixels into the
  // drawer.
  EXPECT_EQ(At(100 + 200 + 1 + 10, 120).blue, 0xFFFF);
  PLAT_WINDOW* hit = nullptr;
  EXPECT_EQ(PLAT_WIN_FIND(100 + 200 + 1 + 10, 120, &hit), PLAT_PART_CONTENT);
  EXPECT_EQ(hit, drawer);
  EXPECT_EQ(PLAT_WIN_AT(1), nullptr);  // drawers are not in the z-order
  // Disposing the parent hides its open drawer, while the drawer's own pointer can still be asked
  // about.
  PLAT_WIN_DISPOSE(parent);
  EXPECT_FALSE(PLAT_WIN_IS_VISIBLE(drawer));
  EXPECT_FALSE(PLAT_WIN_EXISTS(parent));
}

TEST_F(ScreenTest, ScreensAndWindowsAsPng) {
  zktest::TempDir dir;
  PLAT_WINDOW* w = Filled(PLAT_WDEF_FLOATING, PLAT_WA_CLOSE, 100, 100, kRed);
  const std::string screen = dir.str() + "/screen.png", window = dir.str() + "/window.png";
  ASSERT_TRUE(PLAT_SCREEN_WRITE_PNG(0, screen.c_str()));
  ASSERT_TRUE(PLAT_WIN_WRITE_PNG(w, window.c_str()));
  EXPECT_FALSE(PLAT_SCREEN_WRITE_PNG(1, screen.c_str()));
  std::ifstream in(window, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A PNG has an 8-byte signature and then a 25-byte IHDR chunk, 33 bytes in all, with the width
  // at offset 16 and the height at 20, both big-endian.
  ASSERT_GT(bytes.size(), 33u);
  EXPECT_EQ(bytes.substr(1, 3), "PNG");
  auto be32 = [&](size_t at) {
    return (u32(u8(bytes[at])) << 24) | (u32(u8(bytes[at + 1])) << 16) | (u32(u8(bytes[at + 2])) << 8) | u8(bytes[at + 3]);
  };
  // The picture includes the frame: one border pixel on each side of the content, the title above
  // it and one pixel below.
  EXPECT_EQ(be32(16), 200u + 2);
  EXPECT_EQ(be32(20), 100u + PLAT_INSETS_FLOATING.top + 1);
  // And back: our own PNG reader takes what the writer wrote.
  CANVAS* back = CV_READ_PNG(bytes.data(), bytes.size());
  ASSERT_NE(back, nullptr);
  CV_RGB p{};
  CV_GET_PIXEL(back, 50, 50, &p);
  EXPECT_EQ(p.red, 0xFFFF);
  CV_DISPOSE(&back);
  EXPECT_EQ(CV_READ_PNG("not a png", 9), nullptr);
}

TEST_F(ScreenTest, CursorIdsAreRecordedHeadless) {
  u8 cursor[68] = {};
  PLAT_SCREEN_SET_CURSOR(2007, cursor);
  EXPECT_EQ(PLAT_SCREEN_CURSOR_ID(), 2007);
  PLAT_SCREEN_SET_CURSOR(0, nullptr);
  EXPECT_EQ(PLAT_SCREEN_CURSOR_ID(), 0);
}

}  // namespace
