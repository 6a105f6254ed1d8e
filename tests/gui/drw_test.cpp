/*
 * Exercises the drawing primitives by painting on small in-memory canvases and reading pixels
 * back. The usual path is to build a TestGdi, open an Entered scope, set pen or font, draw, let
 * the scope close, then compare colours through rgb8, picture or ink. The expected values fix the
 * rounding, clipping and refusal rules of the primitives, so a changed constant here means changed
 * drawing behaviour. Rect literals are written top, left, bottom, right and Point literals
 * vertical first, whereas TestGdi and the pixel helpers take the horizontal value first. The last
 * test also writes a picture to disk to be looked at.
 */
#include "gui/drw/drw.h"

#include <cstdio>
#include <filesystem>
#include <string>

#include "gdi_fixture.h"
#include "gui/fonts/fonts.h"

using zktest::TestGdi;

namespace {

// The 8-bit channels of a pixel, 0xRRGGBB.
u32 rgb8(const TestGdi& g, int h, int v) {
  // Channels are 16 bits wide and only the high byte is kept, so 32767 (0x7FFF) reads back as
  // 0x7F.
  CV_RGB p = g.at(h, v);
  return (u32(p.red >> 8) << 16) | (u32(p.green >> 8) << 8) | u32(p.blue >> 8);
}

// Enters a test context for one block of drawing.
struct Entered {
  // Enter and leave share the same save record, so the object has to live for the whole block.
  // Don't copy it: each copy's destructor would leave the context once more.
  ZKGDI* g;
  ZKGDI_SAVE save{};
  explicit Entered(ZKGDI* gdi) : g(gdi) { GDI_ENTER(g, &save); }
  ~Entered() { GDI_LEAVE(g, &save); }
};

// Creating the directory again on a later run is harmless, as create_directories accepts one that
// already exists.
std::filesystem::path out_dir() {
  auto d = std::filesystem::temp_directory_path() / "zk-gfx-test";
  std::filesystem::create_directories(d);
  return d;
}

TEST(Drw, ChessBoardPaintsTwoGreys) {
  TestGdi g(100, 60);
  {
    Entered e(&g);
    Rect r{0, 0, 60, 100};
    DRW_CHESS_RECT(&g, &r, 0, 0);  // 24-pixel squares
  }
  // A square is the darker grey when its column plus row is even. Pixel (23, 23) is still in
  // square (0, 0), while (24, 0) and (0, 24) each step one square over.
  EXPECT_EQ(rgb8(g, 0, 0), 0x808080u);
  EXPECT_EQ(rgb8(g, 23, 23), 0x808080u);
  EXPECT_EQ(rgb8(g, 24, 0), 0xC0C0C0u);
  EXPECT_EQ(rgb8(g, 0, 24), 0xC0C0C0u);
  EXPECT_EQ(rgb8(g, 99, 59), 0x808080u);  // the clipped square (4, 2)

  TestGdi none(10, 10);
  {
    Entered e(&none);
    Rect r{0, 0, 10, 10};
    DRW_CHESS_RECT(&none, &r, 0, 11);  // more columns than pixels: nothing
  }
  // Neither grey is 0, so a zero pixel shows that no square was painted.
  EXPECT_EQ(rgb8(none, 0, 0), 0u);
  EXPECT_EQ(rgb8(none, 5, 5), 0u);
}

TEST(Drw, ColourBarsSplitTheWidthAndTheBlackBarTakesTheRest) {
  struct Case { i16 width; u8 strip, full; u32 level; };
  // The full level applies only without the strip: full alone gives 0xFF, but strip and full
  // together give 0xBF again.
  for (const Case& c : {Case{80, 0, 0, 0xBF}, Case{83, 0, 1, 0xFF}, Case{83, 1, 1, 0xBF}}) {
    TestGdi g(c.width, 20);
    {
      Entered e(&g);
      GDI_SET_FORE_RGB(&g, 0, 0, 0);
      Rect r{0, 0, 20, c.width};
      DRW_COLORBAR(&g, &r, c.strip, c.full);
    }
    const u32 L = c.level;
    // White, yellow, cyan, green, magenta, red, blue, black. White stays at 0xFFFFFF whatever the
    // level.
    const u32 want[8] = {0xFFFFFF, L << 16 | L << 8, L << 8 | L, L << 8, L << 16 | L, L << 16, L, 0};
    for (int i = 0; i < 8; ++i) {
      // Both widths give bars of ten pixels, since 83 / 8 truncates to 10. The first and last
      // column of each bar are checked; at width 83 the black bar runs from 70 to 82.
      EXPECT_EQ(rgb8(g, i * 10, 0), want[i]) << c.width << " bar " << i;
      EXPECT_EQ(rgb8(g, i * 10 + 9, 5), want[i]) << c.width << " bar " << i;
    }
    EXPECT_EQ(rgb8(g, c.width - 1, 0), 0u);
    if (c.strip) {
      // From trunc(20 x 0.6788) = 13 down, red over every bar.
      EXPECT_EQ(rgb8(g, 0, 12), 0xFFFFFFu);
      EXPECT_EQ(rgb8(g, 0, 13), L << 16);
      EXPECT_EQ(rgb8(g, c.width - 1, 19), L << 16);
    }
  }
}

// Painted pixels of an arrow as a text picture, rows top to bottom.
std::string picture(const TestGdi& g, int w, int h) {
  // Each row takes w + 1 characters because of the newline; code that slices the picture has to
  // count it.
  std::string s;
  for (int v = 0; v < h; ++v) {
    for (int x = 0; x < w; ++x) s += rgb8(g, x, v) ? '#' : '.';
    s += '\n';
  }
  return s;
}

std::string arrow(i16 size, u16 direction) {
  TestGdi g(size, size);
  {
    Entered e(&g);
    GDI_SET_FORE_RGB(&g, 65535, 65535, 65535);
    Rect r{0, 0, size, size};
    DRW_DRAWARROW(&g, &r, direction);
  }
  return picture(g, size, size);
}

TEST(Drw, ArrowsFillTheirTriangleInsideTheInset) {
  // 9 x 9: an odd base, a one-pixel tip; 10 x 10: an even base, a two-pixel tip.
  struct Case { i16 size; u16 direction; const char* base; const char* tip; int baseRow, tipRow; };
  // baseRow is the upper of the two rows checked and tipRow the lower. Direction 0 points down, so
  // the names fit; direction 1 points up, so there base holds the point and tip the wide edge.
  const Case cases[] = {
      {9, 0, ".#######.", "....#....", 1, 7},  {10, 0, ".########.", "....##....", 1, 8},
      {9, 1, "....#....", ".#######.", 1, 8},  {10, 1, "....##....", ".########.", 1, 9},
  };
  for (const Case& c : cases) {
    std::string pic = arrow(c.size, c.direction);
    // At size 9 a row occupies 10 characters, so row 7 starts at offset 70.
    auto row = [&](int v) { return pic.substr(size_t(v * (c.size + 1)), size_t(c.size)); };
    EXPECT_EQ(row(0), std::string(size_t(c.size), '.')) << pic;  // the inset
    EXPECT_EQ(row(c.baseRow), c.base) << pic;
    EXPECT_EQ(row(c.tipRow), c.tip) << pic;
  }
  EXPECT_EQ(arrow(9, 4), picture(TestGdi(9, 9), 9, 9));  // no such direction
}

TEST(Drw, LedShadesStepInwardAndLeaveTheLastShade) {
  for (u8 on : {1, 0}) {
    TestGdi g(20, 20);
    {
      Entered e(&g);
      RGBColor red{65535, 0, 0};
      Rect r{0, 0, 20, 20};
      DRW_DRAW_LED(&g, &red, &r, on);
      // The pen keeps the innermost shade after the call: full red when lit, half of it (32767)
      // when not.
      EXPECT_EQ(g.gdi.ownPen->attr.color.red, on ? 65535 : 32767);
    }
    EXPECT_EQ(rgb8(g, 10, 10), on ? 0xFF0000u : 0x7F0000u);
    EXPECT_EQ(rgb8(g, 0, 10), on ? 0x660000u : 0x190000u);  // the outer ring: 40 % / 10 %
    EXPECT_EQ(rgb8(g, 0, 0), 0u);                            // outside the oval
  }
}

TEST(Drw, GradientStepsThroughTheLevels) {
  TestGdi g(100, 4);
  {
    Entered e(&g);
    RGBColor white{65535, 65535, 65535};
    Rect r{0, 0, 4, 100};
    DRW_GRADIENT_RECT(&g, &r, &white, 0, 100, 4);
    Rect down{0, 0, 4, 100};
    // Drawn over the finished gradient, so anything it painted would disturb the pixels checked
    // below.
    DRW_GRADIENT_RECT(&g, &down, &white, 0, 100, 7);  // unknown direction: nothing
  }
  EXPECT_EQ(rgb8(g, 0, 0), 0u);
  // The level follows the column as a percentage: column 50 gives half of 65535, 32767, whose high
  // byte is 0x7F.
  EXPECT_EQ(rgb8(g, 50, 3), 0x7F7F7Fu);
  EXPECT_EQ(rgb8(g, 99, 2), 0xFDFDFDu);
}

TEST(Drw, PolygonsTakeAtMostThirtyPoints) {
  Point pts[31];
  // The points zigzag between rows 9 and 0 while the column runs through 0 to 9, so an accepted
  // polygon is sure to leave ink.
  for (int i = 0; i < 31; ++i) pts[i] = Point{i16(i % 2 ? 0 : 9), i16(i % 10)};
  for (i16 n : {30, 31}) {
    TestGdi g(12, 12);
    {
      Entered e(&g);
      GDI_SET_FORE_RGB(&g, 65535, 65535, 65535);
      DRW_PAINT_POLYPOINT(&g, pts, n);
    }
    // With 31 points the whole polygon is refused; it isn't cut down to the first 30.
    EXPECT_EQ(picture(g, 12, 12).find('#') != std::string::npos, n == 30) << n;
  }
}

TEST(Drw, CaptureTakesTheTextUnderTheDrawLock) {
  TestGdi g(40, 20);
  Entered e(&g);
  GDI_SET_DRAW_LOCK(&g, 1);
  gSTRCAP[0] = 0;
  // Setting the state to 1 arms a single capture. The next string drawn is stored with its length
  // in byte 0 and the state falls back to 0, which is why "xyz" below leaves "abc" in place.
  gSTRCAPSTATE = 1;
  DRW_STRING(&g, PStr("abc"));
  EXPECT_EQ(gSTRCAPSTATE, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(gSTRCAP + 1), gSTRCAP[0]), "abc");
  DRW_STRING(&g, PStr("xyz"));
  EXPECT_EQ(gSTRCAP[0], 3);
  EXPECT_EQ(gSTRCAP[1], 'a');
  gSTRCAPSTATE = 1;
  Rect box{0, 0, 20, 40};
  DRW_STRING_BOX(&g, PStr(""), &box, 0);  // an empty text is captured too
  EXPECT_EQ(gSTRCAPSTATE, 0);
  // The length was 3 before this call, so 0 proves that the empty text replaced the old one.
  EXPECT_EQ(gSTRCAP[0], 0);
  GDI_SET_DRAW_LOCK(&g, 0);
  EXPECT_EQ(picture(g, 40, 20).find('#'), std::string::npos);
}

// The leftmost and rightmost inked columns between two rows, -1 when none.
std::pair<int, int> ink(const TestGdi& g, int w, int top, int bottom) {
  // The row range excludes bottom. Callers use hi == -1 as the sign that the band holds no ink.
  int lo = -1, hi = -1;
  for (int v = top; v < bottom; ++v)
    for (int x = 0; x < w; ++x)
      if (rgb8(g, x, v)) {
        if (lo < 0 || x < lo) lo = x;
        hi = std::max(hi, x);
      }
  return {lo, hi};
}

TEST(Drw, StringBoxesWrapAtTheUsableWidth) {
  // A fixed-pitch font, so the wrap places are known: each character is a
  // wide; the box leaves room for six of them.
  TestGdi probe(10, 10);
  i32 a;
  {
    Entered e(&probe);
    GDI_SET_TEXT_SPECS(&probe, PStr("Monaco"), 0, 10);
    a = GDI_GET_TEXT_WIDTH(&probe, PStr("a"));
    ASSERT_GT(a, 3);
    // The wrap places below count characters, so six must measure exactly six times one.
    ASSERT_EQ(GDI_GET_TEXT_WIDTH(&probe, PStr("aaaaaa")), 6 * a);
  }
  // Five pixels of inset on each side, six characters and one spare pixel. The spare is less than
  // a character, as a is above 3, so a seventh never fits.
  const i16 W = i16(10 + 6 * a + 1), H = 60;
  struct Case {
    const char* text;
    int lines;  // lines inked
    int chars[3];  // characters on each
  };
  // The 21 letters of the last case would need four lines; three fit, so the final three letters
  // are dropped.
  const Case cases[] = {
      {"one", 1, {3}},
      {"a\rb", 2, {1, 1}},              // two lines although both fit on one
      {"aaaa bbbb", 2, {6, 3}},         // "aaaa b" / "bbb"
      {"ab\r\ncd", 2, {2, 2}},          // the line feed is skipped
      {"aaaaaaaaaaaaaaaaaaaaa", 3, {6, 6, 6}},  // as many lines as fit
  };
  for (const Case& c : cases) {
    TestGdi g(W + 10, H);
    i32 lh;
    {
      Entered e(&g);
      GDI_SET_FORE_RGB(&g, 65535, 65535, 65535);
      GDI_SET_TEXT_SPECS(&g, PStr("Monaco"), 0, 10);
      lh = ZK_FONTS_GET_HEIGHT(ZK_FONTS_FIND_BY_NAME(g.gdi.fontName, nullptr), 10);
      Rect box{0, 0, H, W};
      DRW_STRING_BOX(&g, PStr(c.text), &box, 0);
      ASSERT_GT(lh, 10);
      // The ten pixels of inset come off the height too. The line counts in the table hold only
      // while exactly three lines fit.
      ASSERT_EQ((H - 10) / lh, 3);
      EXPECT_EQ(g.canvas->clip.right, W + 10);  // the clip is restored
    }
    // One band more than fits is scanned, to catch a fourth line. With lh at 13 the bands are rows
    // 1 to 13, 14 to 26 and so on, each ending on its baseline.
    for (int n = 0; n < 4; ++n) {
      // Line n stands on the baseline top + lh + n x lh.
      auto [lo, hi] = ink(g, W + 10, n * lh + 1, (n + 1) * lh + 1);
      if (n >= c.lines) {
        EXPECT_EQ(hi, -1) << c.text << " line " << n;
        continue;
      }
      EXPECT_GE(lo, 5) << c.text << " line " << n;
      EXPECT_LE(lo, 6) << c.text << " line " << n;
      // The last expected character must show ink and nothing may lie beyond it: with a at 6 and
      // three characters, hi has to fall in 18 to 23.
      EXPECT_GT(hi, 5 + (c.chars[n] - 1) * a) << c.text << " line " << n;
      EXPECT_LE(hi, 5 + c.chars[n] * a) << c.text << " line " << n;
    }
  }
  // A box too low for a line draws nothing and leaves the clip alone.
  TestGdi low(200, 20);
  {
    Entered e(&low);
    GDI_SET_FORE_RGB(&low, 65535, 65535, 65535);
    // 12 minus the inset of 10 leaves 2 pixels, less than one line. The canvas is much wider than
    // the box, so text running past it would be seen.
    Rect box{0, 0, 12, 40};
    DRW_STRING_BOX(&low, PStr("far too long for the box"), &box, 0);
    EXPECT_EQ(low.canvas->clip.right, 200);
  }
  EXPECT_EQ(ink(low, 200, 0, 20).second, -1);
}

TEST(Drw, RectangleHelpers) {
  Rect r;
  // The arguments go left, top, right, bottom, unlike the order of a Rect literal.
  DRW_SETRECT(&r, 10, 20, 30, 40);
  EXPECT_TRUE(r.left == 10 && r.top == 20 && r.right == 30 && r.bottom == 40);
  Rect big{0, 0, 10, 30};
  DRW_CENTRE_RECT(Rect{0, 0, 4, 10}, &big);  // larger than the bounds: overhangs equally
  // (10 - 30) / 2 = -10 across, and (4 - 10) / 2 = -3 down.
  EXPECT_EQ(big.left, -10);
  EXPECT_EQ(big.top, -3);

  struct L { Rect src, dst, want; };
  // The first case fits 16 x 9 into 100 x 100: the height is 100 x 9 / 16 = 56, and the 44 left
  // over put 22 above and 22 below.
  const L letter[] = {
      {{0, 0, 9, 16}, {0, 0, 100, 100}, {22, 0, 78, 100}},
      {{0, 0, 100, 10}, {0, 0, 100, 100}, {0, 45, 100, 55}},
      {{0, 0, 0, 16}, {0, 0, 100, 100}, {50, 50, 50, 50}},  // empty source: no division by zero
      {{0, 0, 30000, 30000}, {0, 0, 30000, 20000}, {5000, 0, 25000, 20000}},  // 32-bit products
  };
  for (const L& c : letter) {
    Rect out{};
    DRW_LETTERBOX_RECT(&c.src, &c.dst, &out);
    EXPECT_TRUE(out.top == c.want.top && out.left == c.want.left && out.bottom == c.want.bottom &&
                out.right == c.want.right)
        << out.top << " " << out.left << " " << out.bottom << " " << out.right;
  }

  Rect grid{10, 10, 110, 210}, cell{};
  i16 col = -1, row = -1;
  // Cells are 200 / 4 = 50 wide and 100 / 5 = 20 high. Row is (50 - 10) / 20 = 2, and the column
  // is clamped to 0.
  DRW_INDEX_RECT_P(Point{50, 0}, grid, &cell, 4, 5, &col, &row);  // left of the grid
  EXPECT_EQ(col, 0);
  EXPECT_EQ(row, 2);
  EXPECT_TRUE(cell.left == 10 && cell.right == 60 && cell.top == 50 && cell.bottom == 70);
  DRW_INDEX_RECT_P(Point{500, 100}, grid, &cell, 4, 5, &col, &row);  // below it
  EXPECT_EQ(row, 4);
  // Narrower than its columns: an empty cell.
  DRW_INDEX_RECT(Rect{0, 0, 10, 3}, &cell, 4, 1, 2, 0);
  EXPECT_EQ(cell.right - cell.left, 0);
  // 3 / 4 truncates to a cell width of 0, so finding the column must not divide by it; column 0 is
  // the answer.
  DRW_INDEX_RECT_P(Point{5, 2}, Rect{0, 0, 10, 3}, &cell, 4, 1, &col, &row);
  EXPECT_EQ(col, 0);
  EXPECT_EQ(cell.right - cell.left, 0);

  Rect a{0, 0, 10, 10}, b{5, 5, 20, 20}, s;
  EXPECT_EQ(DRW_SECTRECT(&a, &b, &s), 1);
  // The two rectangles meet only at the corner (10, 10), which doesn't count as overlap.
  EXPECT_EQ(DRW_SECTRECT(&a, &grid, &s), 0);
  EXPECT_EQ(DRW_PTINRECT(Point{9, 9}, &a), 1);
  // The bottom edge is outside the rectangle: row 9 is in, row 10 is not.
  EXPECT_EQ(DRW_PTINRECT(Point{10, 9}, &a), 0);
}

TEST(Drw, PrimitivesSheetForAPerson) {
  TestGdi g(480, 200);
  {
    Entered e(&g);
    GDI_SET_FORE_RGB(&g, 0xD000, 0xD000, 0xD000);
    Rect all{0, 0, 200, 480};
    // The grey background has to go first, because it covers the whole canvas.
    DRW_PAINT_RECT(&g, &all);
    Rect chess{8, 8, 72, 120};
    DRW_CHESS_RECT(&g, &chess, 8, 0);
    Rect bars{8, 128, 72, 288};
    DRW_COLORBAR(&g, &bars, 1, 0);
    Rect grad{8, 296, 72, 472};
    RGBColor blue{0x4000, 0x8000, 0xFFFF};
    DRW_GRADIENT_RECT(&g, &grad, &blue, 20, 100, 4);
    RGBColor green{0, 65535, 0}, red{65535, 0, 0};
    for (int i = 0; i < 4; ++i) {
      Rect led{84, i16(8 + 28 * i), 104, i16(28 + 28 * i)};
      // The first two are lit and the last two dark, giving one green and one red of each.
      DRW_DRAW_LED(&g, i % 2 ? &red : &green, &led, u8(i < 2));
    }
    GDI_SET_FORE_RGB(&g, 0, 0, 0x8000);
    for (u16 d = 0; d < 4; ++d) {
      Rect ar{84, i16(128 + 24 * d), 104, i16(148 + 24 * d)};
      DRW_DRAWARROW(&g, &ar, d);
    }
    const char* icons[] = {">", "||", ">>", "<<", "<||", "^", "->", "ok"};
    GDI_SET_FORE_RGB(&g, 0, 0, 0);
    for (int i = 0; i < 8; ++i) {
      Rect ic{120, i16(8 + 36 * i), 152, i16(40 + 36 * i)};
      DRW_FRAME_RECT(&g, &ic);
      DRW_STD_ICON(&g, &ic, PStr(icons[i]));
    }
    GDI_SET_TEXT_SPECS(&g, PStr("Geneva"), 0, 12);
    Rect box{160, 8, 196, 200};
    DRW_FRAME_RECT(&g, &box);
    DRW_STRING_BOX(&g, PStr("A string box wraps its words at the box width"), &box, 1);
    Rect ov{160, 220, 196, 300};
    DRW_FRAME_OVAL(&g, &ov);
    Rect inv{160, 320, 196, 400};
    // Inverts whatever is already there, here the plain grey background.
    DRW_INVERT_RECT(&g, &inv);
  }
  EXPECT_EQ(rgb8(g, 8, 8), 0x808080u);
  std::string path = (out_dir() / "primitives.png").string();
  ASSERT_EQ(CV_WRITE_PNG(g.canvas, path.c_str()), 1);
  std::printf("drawing primitives: %s\n", path.c_str());
}

}  // namespace
