/*
 * Draws on small canvases through the CV_ calls and checks the result either as raw bytes or as
 * text with one letter per pixel. The usual path is to make a canvas, lay down known colours with
 * paint, run the call under test, then compare picture or count, which both read pixels through
 * letter. Tests share only constant tables and these helpers, so they can run in any order.
 * Rectangles are written top, left, bottom, right, while pixel look-ups take the column first and
 * then the row. One table of pen modes serves both a pixel comparison and a contact sheet written
 * as a PNG.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/canvas/canvas.h"

namespace {

constexpr CV_RGB kWhite{65535, 65535, 65535}, kBlack{0, 0, 0}, kRed{65535, 0, 0}, kBlue{0, 0, 65535},
    kGreen{0, 65535, 0};

// Owns one canvas and disposes it at the end of the scope, also when an ASSERT leaves the test
// early. A canvas must have a single CanvasPtr, because every destructor disposes the pointer it
// holds. The conversion operator lets it be passed straight to the CV_ calls.
struct CanvasPtr {
  CANVAS* c;
  explicit CanvasPtr(CANVAS* p) : c(p) {}
  ~CanvasPtr() { CV_DISPOSE(&c); }
  CANVAS* operator->() const { return c; }
  operator CANVAS*() const { return c; }
};

// One letter per pixel: W white, K black, R red, B blue, G green, ? other.
char letter(const CANVAS* c, int h, int v) {
  // Starts as zero, so a look-up that wrote nothing would be read as 'K'.
  CV_RGB p{};
  CV_GET_PIXEL(c, h, v, &p);
  // The margins at both ends absorb the rounding of layouts with few bits per channel. A mid value
  // such as 0x8000 is neither high nor low, so a blended pixel comes out as '?'.
  auto hi = [](uint16_t x) { return x > 0xF000; };
  auto lo = [](uint16_t x) { return x < 0x1000; };
  if (hi(p.red) && hi(p.green) && hi(p.blue)) return 'W';
  if (lo(p.red) && lo(p.green) && lo(p.blue)) return 'K';
  if (hi(p.red) && lo(p.green) && lo(p.blue)) return 'R';
  if (lo(p.red) && lo(p.green) && hi(p.blue)) return 'B';
  if (lo(p.red) && hi(p.green) && lo(p.blue)) return 'G';
  return '?';
}

// Rows run from the top down with '/' between them and none at the end. An 8 x 8 canvas gives 71
// characters, and row v starts at 9 * v, so the bottom row starts at 63.
std::string picture(const CANVAS* c) {
  std::string s;
  for (int v = 0; v < c->height; ++v) {
    for (int h = 0; h < c->width; ++h) s += letter(c, h, v);
    if (v + 1 < c->height) s += '/';
  }
  return s;
}

int count(const CANVAS* c, char l) {
  int n = 0;
  for (int v = 0; v < c->height; ++v)
    for (int h = 0; h < c->width; ++h) n += letter(c, h, v) == l;
  return n;
}

// Fills a rectangle with a solid colour whatever pen the test has set, then puts the fore colour,
// mode and pattern back. The clip is not lifted, so a clipped canvas is painted only inside its
// clip.
void paint(CANVAS* c, const CV_RECT& r, const CV_RGB& col) {
  CV_RGB f = c->fore;
  uint16_t m = c->penMode;
  // The pattern needs a copy of its own bytes, since a pointer into the canvas would show the
  // black pattern once that is set.
  uint8_t pat[8];
  std::memcpy(pat, c->pattern, 8);
  CV_SET_PEN_MODE(c, CV_PAT_COPY);
  CV_SET_PEN_PAT(c, CV_PAT_BLACK);
  CV_SET_FORE(c, col);
  CV_PAINT_RECT(c, r);
  CV_SET_FORE(c, f);
  CV_SET_PEN_MODE(c, m);
  CV_SET_PEN_PAT(c, pat);
}

std::filesystem::path out_dir() {
  auto d = std::filesystem::temp_directory_path() / "zk-canvas-test";
  // Does nothing when the directory is already there from an earlier run.
  std::filesystem::create_directories(d);
  return d;
}

TEST(Canvas, PixelBytesLieInMemoryInTheLayoutsOrder) {
  struct Case { uint16_t layout; std::vector<uint8_t> bytes; };
  const CV_RGB col{0x1234, 0x5678, 0x9ABC};
  // 16-bit: red 2, green 10, blue 19 in 1-5-5-5 = 0x0953.
  const Case cases[] = {
      {4, {0x09, 0x53}},             {5, {0x53, 0x09}},       {6, {0x00, 0x12, 0x56, 0x9A}},
      {7, {0x12, 0x56, 0x9A}},       {8, {0x9A, 0x56, 0x12}}, {9, {0x9A, 0x56, 0x12, 0x00}},
  };
  for (const Case& k : cases) {
    CanvasPtr c(CV_NEW(3, 2, k.layout));
    ASSERT_TRUE(c.c) << k.layout;
    paint(c, CV_RECT{1, 1, 2, 2}, col);
    // The byte count of a case is also its pixel size, so this skips one pixel and points at
    // column 1 of row 1, the only one painted. The check on row 0 looks at the same column one row
    // up and relies on a new canvas being all zero.
    const uint8_t* px = CV_ROW(c, 1) + k.bytes.size();
    EXPECT_EQ(std::vector<uint8_t>(px, px + k.bytes.size()), k.bytes) << "layout " << k.layout;
    EXPECT_EQ(CV_ROW(c, 0)[k.bytes.size()], 0) << "row 0 untouched, layout " << k.layout;
  }
  // Layout 9 is the host's 0xAARRGGBB word; both 32-bit layouts read alike.
  CanvasPtr c9(CV_NEW(1, 1, 9)), c6(CV_NEW(1, 1, 6));
  paint(c9, CV_RECT{0, 0, 1, 1}, col);
  paint(c6, CV_RECT{0, 0, 1, 1}, col);
  uint32_t word;
  std::memcpy(&word, c9->base, 4);
  EXPECT_EQ(word, 0x0012569Au);
  EXPECT_EQ(CV_GET_RAW(c6, 0, 0), 0x0012569Au);
  EXPECT_EQ(CV_GET_RAW(c9, 0, 0), 0x0012569Au);
  // Indexed: 1-bit black is bit 1, first pixel in bit 7; 4-bit first pixel high.
  CanvasPtr c1(CV_NEW(10, 1, 1)), c4(CV_NEW(3, 1, 2));
  // Column 1 is bit 6 of the first byte, 0x40. Column 9 is the second pixel of the second byte, so
  // it gives 0x40 there too.
  paint(c1, CV_RECT{0, 1, 1, 2}, kBlack);
  paint(c1, CV_RECT{0, 9, 1, 10}, kBlack);
  EXPECT_EQ(c1->base[0], 0x40);
  EXPECT_EQ(c1->base[1], 0x40);
  paint(c4, CV_RECT{0, 0, 1, 1}, kBlack);
  EXPECT_EQ(c4->base[0], 0xF0);  // black is the 4-bit table's last entry
}

// Layouts run from 1 to 9, so 0 and 10 are the nearest values outside. Failure shows as a null
// canvas or as a row size of 0.
TEST(Canvas, RefusesBadSizesAndLayouts) {
  EXPECT_EQ(CV_NEW(0, 10, 9), nullptr);
  EXPECT_EQ(CV_NEW(10, -1, 9), nullptr);
  EXPECT_EQ(CV_NEW(40000, 10, 9), nullptr);
  EXPECT_EQ(CV_NEW(10, 10, 0), nullptr);
  EXPECT_EQ(CV_NEW(10, 10, 10), nullptr);
  EXPECT_EQ(CV_LAYOUT_ROW_BYTES(9, -1), 0u);
  // Multiplying this width by the pixel size would overflow 64 bits, so the answer has to be 0 and
  // not a wrapped number.
  EXPECT_EQ(CV_LAYOUT_ROW_BYTES(9, INT64_MAX / 2), 0u);
  // Nine 1-bit pixels need two bytes. This is the bare minimum for a row; the rows made by CV_NEW
  // are padded further, to a multiple of 4.
  EXPECT_EQ(CV_LAYOUT_ROW_BYTES(1, 9), 2u);
  uint8_t mem[64];
  EXPECT_EQ(CV_WRAP(mem, 15, 4, 4, 9), nullptr);  // a row needs 16
  EXPECT_EQ(CV_WRAP(nullptr, 16, 4, 4, 9), nullptr);
  // The pixels are on the stack, so disposing this canvas must leave the wrapped memory alone.
  CanvasPtr w(CV_WRAP(mem, 16, 4, 4, 9));
  EXPECT_NE(w.c, nullptr);
  CanvasPtr c(CV_NEW(5, 3, 1));
  ASSERT_TRUE(c.c);
  EXPECT_EQ(c->rowBytes % 4, 0u);
  // Row 3 is one past the last of three rows.
  EXPECT_EQ(CV_ROW(c, 3), nullptr);
}

// Each pen mode over a destination of white (left) and black (right)
// columns, fore red, back blue.
struct ModeCase {
  const char* name;
  uint16_t mode;
  const uint8_t* pattern;
  const char* expected;
};
// One byte per row with the leftmost pixel in the top bit; each row is the one above turned left
// by one bit. 0xF8 is 11111000, which in copy mode gives RRRRRBBB.
const uint8_t kDiag[8] = {0xF8, 0xF1, 0xE3, 0xC7, 0x8F, 0x1F, 0x3E, 0x7C};
// A set pattern bit paints fore in copy mode, inverts the destination in xor and paints back in
// bit-clear. A clear bit paints back in copy mode and leaves the pixel alone in the other two. Row
// 0 of grey has bits 10101010, so xor turns WWWWKKKK into KWKWWKWK without using red or blue. The
// inverted modes flip the pattern first.
const ModeCase kModes[] = {
    {"copy grey", CV_PAT_COPY, CV_PAT_GRAY,
     "RBRBRBRB/BRBRBRBR/RBRBRBRB/BRBRBRBR/RBRBRBRB/BRBRBRBR/RBRBRBRB/BRBRBRBR"},
    {"xor grey", CV_PAT_XOR, CV_PAT_GRAY,
     "KWKWWKWK/WKWKKWKW/KWKWWKWK/WKWKKWKW/KWKWWKWK/WKWKKWKW/KWKWWKWK/WKWKKWKW"},
    {"bit-clear grey", CV_PAT_BIC, CV_PAT_GRAY,
     "BWBWBKBK/WBWBKBKB/BWBWBKBK/WBWBKBKB/BWBWBKBK/WBWBKBKB/BWBWBKBK/WBWBKBKB"},
    {"inverted copy grey", CV_NOT_PAT_COPY, CV_PAT_GRAY,
     "BRBRBRBR/RBRBRBRB/BRBRBRBR/RBRBRBRB/BRBRBRBR/RBRBRBRB/BRBRBRBR/RBRBRBRB"},
    {"copy diagonal", CV_PAT_COPY, kDiag,
     "RRRRRBBB/RRRRBBBR/RRRBBBRR/RRBBBRRR/RBBBRRRR/BBBRRRRR/BBRRRRRB/BRRRRRBB"},
    {"xor solid", CV_PAT_XOR, CV_PAT_BLACK,
     "KKKKWWWW/KKKKWWWW/KKKKWWWW/KKKKWWWW/KKKKWWWW/KKKKWWWW/KKKKWWWW/KKKKWWWW"},
    {"bit-clear diagonal", CV_PAT_BIC, kDiag,
     "BBBBBKKK/BBBBKKKB/BBBWKKBB/BBWWKBBB/BWWWBBBB/WWWBBBBB/WWBBBBBK/WBBBBBKK"},
    {"inverted copy solid", CV_NOT_PAT_COPY, CV_PAT_BLACK,
     "BBBBBBBB/BBBBBBBB/BBBBBBBB/BBBBBBBB/BBBBBBBB/BBBBBBBB/BBBBBBBB/BBBBBBBB"},
};

// The white and black halves go down first because xor and bit-clear depend on the pixels already
// there.
void draw_mode_case(CANVAS* c, const ModeCase& k) {
  paint(c, CV_RECT{0, 0, 8, 4}, kWhite);
  paint(c, CV_RECT{0, 4, 8, 8}, kBlack);
  CV_SET_FORE(c, kRed);
  CV_SET_BACK(c, kBlue);
  CV_SET_PEN_MODE(c, k.mode);
  CV_SET_PEN_PAT(c, k.pattern);
  CV_PAINT_RECT(c, CV_RECT{0, 0, 8, 8});
}

TEST(Canvas, PenModesPaintTheExpectedPixels) {
  // The same letters are expected from every layout, so a mode may not depend on how pixels are
  // stored.
  for (uint16_t layout : {3, 4, 6, 9}) {
    for (const ModeCase& k : kModes) {
      CanvasPtr c(CV_NEW(8, 8, layout));
      ASSERT_TRUE(c.c);
      draw_mode_case(c, k);
      EXPECT_EQ(picture(c), k.expected) << k.name << ", layout " << layout;
    }
  }
}

TEST(Canvas, PenModeTableIsWrittenAsPng) {
  // Each case drawn at 8 x 8, then scaled up 8 times into one picture.
  const int n = int(sizeof(kModes) / sizeof(kModes[0]));
  // Each case takes 72 columns, 64 of picture and 8 of gap, plus a closing margin of 8. Eight
  // cases make a sheet of 584 x 80.
  CanvasPtr sheet(CV_NEW(n * 72 + 8, 80, 9));
  ASSERT_TRUE(sheet.c);
  paint(sheet, CV_BOUNDS(sheet), CV_RGB{0xC000, 0xC000, 0xC000});
  for (int i = 0; i < n; ++i) {
    CanvasPtr c(CV_NEW(8, 8, 9));
    draw_mode_case(c, kModes[i]);
    CV_RECT to{8, int16_t(8 + 72 * i), 72, int16_t(8 + 72 * i + 64)};
    ASSERT_EQ(CV_COPY_BITS(c, sheet, CV_BOUNDS(c), to, CV_SRC_COPY), 1);
  }
  // Case 4 starts at column 296 and its top row is RRRRRBBB. Offset 7 still falls in source pixel
  // 0, which is red, and offset 63 in source pixel 7, which is blue.
  EXPECT_EQ(letter(sheet, 8 + 72 * 4 + 7, 8), 'R');  // a scaled pixel of "copy diagonal"
  EXPECT_EQ(letter(sheet, 8 + 72 * 4 + 63, 8), 'B');
  std::string path = (out_dir() / "pen-modes.png").string();
  ASSERT_EQ(CV_WRITE_PNG(sheet, path.c_str()), 1);
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_TRUE(f);
  // Eight bytes are enough to tell a PNG, as every PNG file starts with this fixed signature.
  uint8_t sig[8];
  ASSERT_EQ(std::fread(sig, 1, 8, f), 8u);
  std::fclose(f);
  EXPECT_EQ(std::memcmp(sig, "\x89PNG\r\n\x1a\n", 8), 0);
  std::printf("pen-mode table: %s\n", path.c_str());
}

TEST(Canvas, NeverWritesOutsideTheBufferOrTheClip) {
  // A 6 x 4 canvas over rows of 32 bytes (24 used) inside guard bytes.
  std::vector<uint8_t> mem(4 * 32 + 64, 0x5A);
  CanvasPtr c(CV_WRAP(mem.data() + 32, 32, 6, 4, 9));
  ASSERT_TRUE(c.c);
  CV_SET_FORE(c, kRed);
  CV_SET_PEN_SIZE(c, 3, 3);
  CV_PAINT_RECT(c, CV_RECT{-100, -100, 100, 100});
  CV_MOVE_TO(c, -50, -20);
  CV_LINE_TO(c, 60, 30);
  CV_PAINT_OVAL(c, CV_RECT{-10, -10, 20, 20});
  CV_FRAME_OVAL(c, CV_RECT{-10, -10, 20, 20});
  CV_POINT tri[3] = {{-30, -30}, {-30, 40}, {40, 3}};
  CV_PAINT_POLY(c, tri, 3);
  CV_FRAME_POLY(c, tri, 3);
  CV_INVERT_RECT(c, CV_RECT{-5, -5, 50, 50});
  // Column 6 is one past the width and would land in the unused tail of row 0; column -1 would
  // land in the guard before the first row. The value 0 differs from 0x5A, so either write would
  // show.
  CV_SET_RAW(c, 6, 0, 0);
  CV_SET_RAW(c, -1, 0, 0);
  CanvasPtr src(CV_NEW(20, 20, 9));
  // The first copy keeps the size and the second stretches 20 x 20 to 40 high and 60 wide, so
  // plain and scaled copying are both cut at all four edges.
  CV_COPY_BITS(src, c, CV_RECT{0, 0, 20, 20}, CV_RECT{-7, -7, 13, 13}, CV_SRC_COPY);
  CV_COPY_BITS(src, c, CV_RECT{0, 0, 20, 20}, CV_RECT{-7, -7, 33, 53}, CV_SRC_XOR);
  for (size_t i = 0; i < mem.size(); ++i) {
    // The guard also covers the 8 spare bytes at the end of each row: byte 55 is the last of row
    // 0's pixels and byte 56 must still be 0x5A.
    bool inside = i >= 32 && i < 32 + 4 * 32 && (i - 32) % 32 < 24;
    if (!inside) { ASSERT_EQ(mem[i], 0x5A) << "byte " << i; }
  }

  CanvasPtr d(CV_NEW(8, 8, 9));
  paint(d, CV_BOUNDS(d), kWhite);
  CV_RECT clip{2, 2, 6, 6};
  CV_SET_CLIP(d, &clip);
  CV_SET_FORE(d, kBlack);
  CV_PAINT_RECT(d, CV_BOUNDS(d));
  CV_MOVE_TO(d, 0, 0);
  // The diagonal runs corner to corner, so only the clip keeps its ends off the white border.
  CV_LINE_TO(d, 7, 7);
  EXPECT_EQ(picture(d), "WWWWWWWW/WWWWWWWW/WWKKKKWW/WWKKKKWW/WWKKKKWW/WWKKKKWW/WWWWWWWW/WWWWWWWW");
  CV_SET_CLIP(d, nullptr);
  CV_PAINT_RECT(d, CV_BOUNDS(d));
  EXPECT_EQ(count(d, 'K'), 64);
}

TEST(Canvas, ShapesPaintEachPixelOnce) {
  // xor drawing shows any pixel painted twice: it would come back white.
  struct Case { const char* name; void (*draw)(CANVAS*); int black; };
  // The counts follow from the geometry. A 2 x 2 pen paints 4 pixels at the first diagonal step
  // and 3 new ones at each of the other six, 22 in all. Frames are the square less its inside: 64
  // - 36 = 28 with pen 1 and 64 - 16 = 48 with pen 2.
  const Case cases[] = {
      {"line", [](CANVAS* c) { CV_MOVE_TO(c, 0, 0); CV_LINE_TO(c, 7, 0); }, 8},
      {"thick diagonal", [](CANVAS* c) { CV_SET_PEN_SIZE(c, 2, 2); CV_MOVE_TO(c, 0, 0); CV_LINE_TO(c, 6, 6); }, 7 * 3 + 1},
      {"frame rect", [](CANVAS* c) { CV_FRAME_RECT(c, CV_RECT{0, 0, 8, 8}); }, 28},
      {"frame rect pen 2", [](CANVAS* c) { CV_SET_PEN_SIZE(c, 2, 2); CV_FRAME_RECT(c, CV_RECT{0, 0, 8, 8}); }, 48},
      {"square polygon", [](CANVAS* c) {
         CV_POINT p[4] = {{0, 0}, {0, 8}, {8, 8}, {8, 0}};
         CV_PAINT_POLY(c, p, 4); }, 64},
      {"closed outline", [](CANVAS* c) {
         // The corners sit at 7 and not 8 because the pen paints the pixel at each point, whereas
         // a filled polygon stops short of its far edges. Four points must give a closed outline
         // with each corner painted once.
         CV_POINT p[4] = {{0, 0}, {0, 7}, {7, 7}, {7, 0}};
         CV_FRAME_POLY(c, p, 4); }, 28},
      {"oval", [](CANVAS* c) { CV_PAINT_OVAL(c, CV_RECT{0, 0, 8, 8}); }, 52},
      {"oval ring", [](CANVAS* c) { CV_FRAME_OVAL(c, CV_RECT{0, 0, 8, 8}); }, 52 - 32},
  };
  for (const Case& k : cases) {
    CanvasPtr c(CV_NEW(8, 8, 9));
    paint(c, CV_BOUNDS(c), kWhite);
    // Set after the white fill, and left at the solid pattern, so each painted pixel is inverted.
    CV_SET_PEN_MODE(c, CV_PAT_XOR);
    k.draw(c);
    EXPECT_EQ(count(c, 'K'), k.black) << k.name << ": " << picture(c);
  }
  // The oval is symmetric and touches every side of its rectangle.
  CanvasPtr o(CV_NEW(8, 8, 9));
  paint(o, CV_BOUNDS(o), kWhite);
  CV_PAINT_OVAL(o, CV_RECT{0, 0, 8, 8});
  EXPECT_EQ(picture(o), "WWKKKKWW/WKKKKKKW/KKKKKKKK/KKKKKKKK/KKKKKKKK/KKKKKKKK/WKKKKKKW/WWKKKKWW");
}

TEST(Canvas, RegionsOfTwoRects) {
  CV_REGION r;
  CV_RGN_SET_RECT(&r, CV_RECT{0, 0, 4, 4});
  CV_RGN_UNION_RECT(&r, CV_RECT{2, 2, 6, 6});
  EXPECT_EQ(CV_RGN_BOUNDS(&r).bottom, 6);
  // Column 3, row 3 lies in both rectangles, column 5, row 5 only in the second, and column 5, row
  // 0 only in the box around them. A region that kept just its bounds would fail the last check.
  EXPECT_TRUE(CV_RGN_CONTAINS(&r, 3, 3));
  EXPECT_TRUE(CV_RGN_CONTAINS(&r, 5, 5));
  EXPECT_FALSE(CV_RGN_CONTAINS(&r, 5, 0));

  // Inverting the region inverts the overlap once: 16 + 16 - 4 pixels.
  CanvasPtr c(CV_NEW(8, 8, 9));
  paint(c, CV_BOUNDS(c), kWhite);
  CV_INVERT_REGION(c, &r);
  EXPECT_EQ(count(c, 'K'), 28);
  EXPECT_EQ(picture(c), "KKKKWWWW/KKKKWWWW/KKKKKKWW/KKKKKKWW/WWKKKKWW/WWKKKKWW/WWWWWWWW/WWWWWWWW");

  // As a clip: painting everything paints only the region.
  CanvasPtr d(CV_NEW(8, 8, 9));
  paint(d, CV_BOUNDS(d), kWhite);
  CV_SET_CLIP_REGION(d, &r);
  // With xor, the overlap would turn back to white if the clip let it be painted once per
  // rectangle.
  CV_SET_PEN_MODE(d, CV_PAT_XOR);
  CV_PAINT_RECT(d, CV_BOUNDS(d));
  EXPECT_EQ(picture(d), picture(c));

  CV_RGN_DIFF_RECT(&r, CV_RECT{0, 0, 3, 6});  // the top three rows
  EXPECT_FALSE(CV_RGN_CONTAINS(&r, 1, 1));
  EXPECT_TRUE(CV_RGN_CONTAINS(&r, 1, 3));
  // Cuts the region down to the single pixel at column 4, row 4, which must be held as one
  // rectangle. The offset then moves it to column 6, row 5.
  CV_RGN_SECT_RECT(&r, CV_RECT{4, 4, 5, 5});
  EXPECT_TRUE(CV_RGN_CONTAINS(&r, 4, 4));
  EXPECT_EQ(r.rects.size(), 1u);
  CV_RGN_OFFSET(&r, 2, 1);
  EXPECT_TRUE(CV_RGN_CONTAINS(&r, 6, 5));
  CV_RGN_SECT_RECT(&r, CV_RECT{0, 0, 1, 1});
  EXPECT_TRUE(CV_RGN_EMPTY(&r));
}

TEST(Canvas, CopyBitsModes) {
  // Source columns K K W W over destination rows K and W, per mode.
  struct Case { uint16_t mode; const char* expected; };
  // The row over black comes first, then the row over white. A black source pixel paints black in
  // or, inverts in xor and clears to white in bit-clear; a white one leaves the destination alone.
  // So KKWW with xor gives WWKK over black and KKWW over white. The not modes invert the source
  // first, and the dither flag changes nothing for pure black and white.
  const Case cases[] = {
      {CV_SRC_COPY, "KKWW/KKWW"},     {CV_SRC_OR, "KKKK/KKWW"},     {CV_SRC_XOR, "WWKK/KKWW"},
      {CV_SRC_BIC, "WWKK/WWWW"},      {CV_NOT_SRC_COPY, "WWKK/WWKK"}, {CV_NOT_SRC_OR, "KKKK/WWKK"},
      {CV_NOT_SRC_XOR, "KKWW/WWKK"},  {CV_NOT_SRC_BIC, "KKWW/WWWW"},
      {CV_SRC_COPY | CV_DITHER, "KKWW/KKWW"},
  };
  for (uint16_t slayout : {1, 9}) {
    CanvasPtr s(CV_NEW(4, 1, slayout));
    paint(s, CV_BOUNDS(s), kWhite);
    paint(s, CV_RECT{0, 0, 1, 2}, kBlack);
    for (const Case& k : cases) {
      CanvasPtr d(CV_NEW(4, 2, 9));
      paint(d, CV_RECT{0, 0, 1, 4}, kBlack);
      paint(d, CV_RECT{1, 0, 2, 4}, kWhite);
      ASSERT_EQ(CV_COPY_BITS(s, d, CV_RECT{0, 0, 1, 4}, CV_RECT{0, 0, 1, 4}, k.mode), 1);
      ASSERT_EQ(CV_COPY_BITS(s, d, CV_RECT{0, 0, 1, 4}, CV_RECT{1, 0, 2, 4}, k.mode), 1);
      EXPECT_EQ(picture(d), k.expected) << "mode " << k.mode << ", source layout " << slayout;
    }
  }
  // Between the two 32-bit layouts the bytes turn round, alpha included; a
  // 24-bit destination takes the colour bytes.
  CanvasPtr c6(CV_NEW(2, 1, 6)), c9(CV_NEW(2, 1, 9)), c7(CV_NEW(2, 1, 7));
  const uint8_t px[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  // Written as raw bytes because painting stores 0 in the fourth byte, which would hide whether
  // alpha is carried over.
  std::memcpy(c6->base, px, 8);
  CV_COPY_BITS(c6, c9, CV_BOUNDS(c6), CV_BOUNDS(c9), CV_SRC_COPY);
  CV_COPY_BITS(c9, c7, CV_BOUNDS(c9), CV_BOUNDS(c7), CV_SRC_COPY);
  EXPECT_EQ(std::vector<uint8_t>(c9->base, c9->base + 8),
            (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55}));
  EXPECT_EQ(std::vector<uint8_t>(c7->base, c7->base + 6), (std::vector<uint8_t>{0x22, 0x33, 0x44, 0x66, 0x77, 0x88}));

  CanvasPtr s(CV_NEW(2, 2, 9)), d(CV_NEW(2, 2, 9));
  // A return of 0 means the copy was refused: here for a mode that is not a copy mode, a source
  // rectangle without height, and a null source.
  EXPECT_EQ(CV_COPY_BITS(s, d, CV_RECT{0, 0, 2, 2}, CV_RECT{0, 0, 2, 2}, 8), 0);
  EXPECT_EQ(CV_COPY_BITS(s, d, CV_RECT{0, 0, 0, 2}, CV_RECT{0, 0, 2, 2}, 0), 0);
  EXPECT_EQ(CV_COPY_BITS(nullptr, d, CV_RECT{0, 0, 2, 2}, CV_RECT{0, 0, 2, 2}, 0), 0);
}

TEST(Canvas, CopyBitsColourizesScalesAndMasks) {
  // A 1-bit source is painted in the destination's fore on back.
  CanvasPtr bits(CV_NEW(2, 1, 1));
  // The black pixel is a 1 bit and takes the fore colour; the untouched pixel is a 0 bit and takes
  // the back colour.
  paint(bits, CV_RECT{0, 0, 1, 1}, kBlack);
  CanvasPtr d(CV_NEW(2, 1, 9));
  CV_SET_FORE(d, kRed);
  CV_SET_BACK(d, kGreen);
  CV_COPY_BITS(bits, d, CV_BOUNDS(bits), CV_BOUNDS(d), CV_SRC_COPY);
  EXPECT_EQ(picture(d), "RG");

  // 2 x 2 up to 4 x 4 and back down.
  CanvasPtr q(CV_NEW(2, 2, 6));
  paint(q, CV_RECT{0, 0, 1, 1}, kRed);
  paint(q, CV_RECT{0, 1, 1, 2}, kGreen);
  paint(q, CV_RECT{1, 0, 2, 1}, kBlue);
  paint(q, CV_RECT{1, 1, 2, 2}, kWhite);
  CanvasPtr big(CV_NEW(4, 4, 9));
  ASSERT_EQ(CV_COPY_BITS(q, big, CV_BOUNDS(q), CV_BOUNDS(big), CV_SRC_COPY), 1);
  EXPECT_EQ(picture(big), "RRGG/RRGG/BBWW/BBWW");
  // Every 2 x 2 block of the large picture has one colour, so the reduced picture has exact
  // colours to compare.
  CanvasPtr small(CV_NEW(2, 2, 4));
  ASSERT_EQ(CV_COPY_BITS(big, small, CV_BOUNDS(big), CV_BOUNDS(small), CV_SRC_COPY), 1);
  EXPECT_EQ(picture(small), "RG/BW");

  // Mask: black copies the source, white keeps the destination, grey mixes.
  CanvasPtr src(CV_NEW(3, 1, 9)), dst(CV_NEW(3, 1, 9)), mask(CV_NEW(3, 1, 3));
  paint(src, CV_BOUNDS(src), kRed);
  paint(dst, CV_BOUNDS(dst), kBlue);
  paint(mask, CV_RECT{0, 0, 1, 1}, kBlack);
  paint(mask, CV_RECT{0, 1, 1, 2}, kWhite);
  // Darker mask means more source: 0x7777 lets through 0xFFFF - 0x7777 = 0x8888 of red and keeps
  // 0x7777 of blue. The tolerance of 0x200 allows for channels stored in 8 bits.
  CV_RGB grey{0x7777, 0x7777, 0x7777};
  paint(mask, CV_RECT{0, 2, 1, 3}, grey);
  ASSERT_EQ(CV_COPY_BITS(src, dst, CV_BOUNDS(src), CV_BOUNDS(dst), CV_SRC_COPY, mask), 1);
  CV_RGB mixed{};
  CV_GET_PIXEL(dst, 2, 0, &mixed);
  EXPECT_EQ(picture(dst).substr(0, 2), "RB");
  EXPECT_NEAR(mixed.red, 0x8888, 0x200);
  EXPECT_NEAR(mixed.blue, 0x7777, 0x200);
  // A mask smaller than the source rectangle refuses the copy.
  CanvasPtr tiny(CV_NEW(2, 1, 3));
  EXPECT_EQ(CV_COPY_BITS(src, dst, CV_BOUNDS(src), CV_BOUNDS(dst), CV_SRC_COPY, tiny), 0);

  // Scrolling within one canvas reads the source as it was.
  CanvasPtr line(CV_NEW(4, 1, 9));
  paint(line, CV_RECT{0, 0, 1, 1}, kRed);
  paint(line, CV_RECT{0, 1, 1, 2}, kGreen);
  paint(line, CV_RECT{0, 2, 1, 3}, kBlue);
  paint(line, CV_RECT{0, 3, 1, 4}, kWhite);
  // Source and destination overlap by two columns. Copying left to right in place would read
  // pixels already overwritten and smear red across the line.
  CV_COPY_BITS(line, line, CV_RECT{0, 0, 1, 3}, CV_RECT{0, 1, 1, 4}, CV_SRC_COPY);
  EXPECT_EQ(picture(line), "RRGB");
}

TEST(Canvas, SmoothModeBlendsAndAntialiases) {
  CanvasPtr c(CV_NEW(8, 8, 9));
  paint(c, CV_BOUNDS(c), kWhite);
  CV_SM_FILL_RECT(c, 0, 0, 8, 8);  // switch off: nothing
  EXPECT_EQ(count(c, 'W'), 64);

  CV_SET_SMOOTH(c, true);
  // y upward: the rectangle at y 0..1 is the bottom row.
  CV_SM_SET_FILL(c, 1, 0, 0, 1);
  CV_SM_FILL_RECT(c, 0, 0, 8, 1);
  EXPECT_EQ(picture(c).substr(63), "RRRRRRRR");
  EXPECT_EQ(count(c, 'R'), 8);

  // Half alpha over white gives a mid grey.
  CV_SM_SET_FILL(c, 0, 0, 0, 0.5f);
  // With y upward, y 7..8 is the top row, so the blended pixel is read back at column 0, row 0.
  CV_SM_FILL_RECT(c, 0, 7, 1, 1);
  CV_RGB p{};
  CV_GET_PIXEL(c, 0, 0, &p);
  EXPECT_NEAR(p.red, 0x8000, 0x200);

  // An antialiased ellipse leaves partly covered pixels; without
  // antialiasing every pixel is either painted or not.
  auto greys = [](CANVAS* k) {
    int n = 0;
    for (int v = 0; v < 8; ++v)
      for (int h = 0; h < 8; ++h) n += letter(k, h, v) == '?';
    return n;
  };
  CanvasPtr a(CV_NEW(8, 8, 9)), b(CV_NEW(8, 8, 9));
  for (CANVAS* k : {a.c, b.c}) {
    paint(k, CV_BOUNDS(k), kWhite);
    CV_SET_SMOOTH(k, true);
    CV_SM_SET_FILL(k, 0, 0, 0, 1);
  }
  CV_SM_SET_ANTIALIAS(b, false);
  // The half-pixel inset makes the edge of the ellipse cut through pixels, even where it meets the
  // sides.
  CV_SM_FILL_ELLIPSE(a, 0.5f, 0.5f, 7, 7);
  CV_SM_FILL_ELLIPSE(b, 0.5f, 0.5f, 7, 7);
  EXPECT_GT(greys(a), 4);
  EXPECT_EQ(greys(b), 0);
  // Shows that the second ellipse was drawn at all, since a blank canvas would have no greys
  // either.
  EXPECT_GT(count(b, 'K'), 20);

  // Difference with white inverts; the clip and a restored state hold.
  CanvasPtr d(CV_NEW(4, 4, 9));
  CV_SET_SMOOTH(d, true);
  // Saved before the clip and difference mode are set, so the restore drops both.
  CV_SM_SAVE(d);
  CV_SM_CLIP_RECT(d, 0, 2, 4, 2);  // the top two rows
  CV_SM_SET_DIFFERENCE(d, true);
  CV_SM_SET_FILL(d, 1, 1, 1, 1);
  // The new canvas is black, and the difference of white and black is white; the clip limits this
  // to the top two rows.
  CV_SM_FILL_RECT(d, 0, 0, 4, 4);
  CV_SM_RESTORE(d);
  EXPECT_EQ(picture(d), "WWWW/WWWW/KKKK/KKKK");
  CV_SM_SET_STROKE(d, 1, 0, 0, 1);
  CV_SM_SET_LINE_WIDTH(d, 1);
  // Two points as x, y pairs. A line of width 1 centred on y 0.5 covers exactly the bottom row, so
  // its pixels are pure red. That row was outside the clip, so the red also proves the clip is
  // gone.
  float line[4] = {0, 0.5f, 4, 0.5f};
  CV_SM_STROKE_LINES(d, line, 2);
  EXPECT_EQ(picture(d), "WWWW/WWWW/KKKK/RRRR");
}

}  // namespace
