/*
 * Checks offscreen pixel buffers from creation to disposal, along with the pixel conversions they
 * rely on. Most tests build a Buffer, put known bytes into it through row() or a GDI call, run one
 * operation, and read the result back as raw bytes or through CV_GET_PIXEL. The conversion test
 * needs no buffer: it walks pairs of layout numbers and compares single pixels with the constant
 * tables kSource and kConverted. Refusals matter as much as results, so tests also check return
 * values and that refused calls leave data alone.
 */
#include "gui/offscreen/offscreen.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/mem/mem.h"
#include "gdi_fixture.h"

namespace {

// Frees an offscreen buffer at the end of a test.
struct Buffer {
  ZKGDI gdi{};
  u8 ok = 0;
  Buffer(i32 w, i32 h, u16 format, u32 flags = 0) {
    zktest::PensUp();
    ok = GDI_NEW_EXT(&gdi, w, h, format, 0, flags);
  }
  // Runs whether or not creation succeeded, so a test may stop at a failed ASSERT on ok without
  // cleaning up.
  ~Buffer() { GDI_DISPOSE(&gdi); }
  // Lets a test pass &b straight to the GDI calls. The address of the Buffer object itself would
  // need std::addressof.
  ZKGDI* operator&() { return &gdi; }
  u8* row(i32 y) { return GDI_GET_BASE_OF_SCANLINE(&gdi, y); }
};

// Compares raw bytes instead of naming fields, so a field added to ZKGDI is covered without a
// change here.
bool all_zero(const ZKGDI& g) {
  ZKGDI zero{};
  return std::memcmp(&g, &zero, sizeof g) == 0;
}

TEST(Offscreen, RefusedSizesAndFormatsLeaveTheRecordZeroed) {
  struct Case { i32 w, h; u16 format; };
  const Case cases[] = {
      {0, 10, 6}, {10, 0, 6}, {-5, 10, 6},  // a u16 size read as i16
      {10, -1, 5}, {10, 10, 0}, {10, 10, 10},
      {32767, 32767, 6},  // row bytes times height passes 31 bits
  };
  for (const Case& c : cases) {
    ZKGDI g;
    // Filling the record with a nonzero pattern means the zeros checked below can only come from
    // the refused call.
    std::memset(&g, 0xA5, sizeof g);
    EXPECT_EQ(GDI_NEW_EXT(&g, c.w, c.h, c.format, 0, 0), 0) << c.w << "x" << c.h << " format " << c.format;
    EXPECT_TRUE(all_zero(g));
  }
}

TEST(Offscreen, NewBuffersReadBlackAndKnowTheirRows) {
  for (u16 format = 1; format <= 9; ++format) {
    Buffer b(13, 5, format);
    ASSERT_EQ(b.ok, 1) << format;
    EXPECT_EQ(b.gdi.format, format);
    EXPECT_EQ(b.gdi.flags & GDI_FLAG_OFFSCREEN, GDI_FLAG_OFFSCREEN);
    // Only format 1 lacks the colour flag; the grey formats carry it as well.
    EXPECT_EQ((b.gdi.flags & GDI_FLAG_COLOR) != 0, format != 1);
    // A row may be longer than its 13 pixels need because of padding, hence a lower bound and not
    // an exact size.
    EXPECT_GE(GDI_GET_ROWBYTES(&b), CV_LAYOUT_ROW_BYTES(b.gdi.layout, 13));
    EXPECT_EQ(GDI_GET_BASE_OF_SCANLINE(&b, 4), GDI_GET_BASE(&b) + 4 * GDI_GET_ROWBYTES(&b));
    // With height 5 the valid rows are 0 to 4; a row outside that range gives a null pointer.
    EXPECT_EQ(GDI_GET_BASE_OF_SCANLINE(&b, 5), nullptr);
    EXPECT_EQ(GDI_GET_BASE_OF_SCANLINE(&b, -1), nullptr);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 13; ++x) {
        // Starts at nonzero values so that a read which stores nothing fails the check for black.
        CV_RGB p{1, 1, 1};
        CV_GET_PIXEL(b.gdi.port, x, y, &p);
        ASSERT_TRUE(p.red == 0 && p.green == 0 && p.blue == 0) << "format " << format << " at " << x << "," << y;
      }
  }
  // Flag bit 0: the content is left as the platform gives it (white for 1 bit).
  Buffer raw(8, 1, 1, 1);
  // Eight pixels at one bit each fill exactly one byte, so this byte is the whole row.
  EXPECT_EQ(raw.row(0)[0], 0);
  EXPECT_EQ(GDI_GET_ROWBYTES(nullptr), 0u);
  ZKGDI plain{};
  EXPECT_EQ(GDI_GET_BASE(&plain), nullptr);
}

TEST(Offscreen, GreyFormatsMapValuesToGreyLevels) {
  Buffer b(2, 1, 2);
  b.row(0)[0] = 0;
  b.row(0)[1] = 255;
  CV_RGB p;
  CV_GET_PIXEL(b.gdi.port, 0, 0, &p);
  EXPECT_EQ(p.red, 0);
  CV_GET_PIXEL(b.gdi.port, 1, 0, &p);
  // The 8-bit level is widened to the 16-bit range of CV_RGB: 255 becomes 65535.
  EXPECT_EQ(p.red, 65535);
}

// One pixel of each layout: red 0x22, green 0x33, blue 0x44, alpha 0x11
// (the 16-bit layouts hold 10, 20, 5 in five bits).
const std::map<u16, std::vector<u8>> kSource = {
    {1, {0x80}}, {2, {0x70}}, {3, {0x42}},
    {4, {0x2A, 0x85}}, {5, {0x85, 0x2A}}, {6, {0x11, 0x22, 0x33, 0x44}}, {7, {0x22, 0x33, 0x44}},
    {8, {0x44, 0x33, 0x22}}, {9, {0x44, 0x33, 0x22, 0x11}}, {10, {0x22}}, {11, {0x33}}, {12, {0x44}},
    {13, {0x11}}};
// Bytes per pixel, indexed by layout number, with slot 0 unused. These numbers are not the buffer
// formats: layout 7 takes three bytes here, while a format 7 buffer has four bytes per pixel.
const u32 kBytes[14] = {0, 1, 1, 1, 2, 2, 4, 3, 3, 4, 1, 1, 1, 1};
// No source byte or converted value equals 0xEE, so an E in an expected result marks a byte the
// conversion must not write.
constexpr u8 E = 0xEE;  // what the destination held

// Every pair the conversion knows, with what it leaves in the destination.
const std::map<std::pair<u16, u16>, std::vector<u8>> kConverted = {
    {{4, 4}, {0x2A, 0x85}}, {{4, 5}, {0x85, 0x2A}}, {{4, 7}, {80, 160, 40}},
    {{5, 4}, {0x2A, 0x85}}, {{5, 5}, {0x85, 0x2A}}, {{5, 7}, {80, 160, 40}},
    {{6, 6}, {0x11, 0x22, 0x33, 0x44}}, {{6, 7}, {0x22, 0x33, 0x44}}, {{6, 8}, {0x44, 0x33, 0x22}},
    {{6, 9}, {0x44, 0x33, 0x22, 0x11}}, {{6, 10}, {0x22}}, {{6, 11}, {0x33}}, {{6, 12}, {0x44}}, {{6, 13}, {0x11}},
    {{7, 4}, {0x10, 0xC8}}, {{7, 5}, {0xC8, 0x10}}, {{7, 6}, {E, 0x22, 0x33, 0x44}}, {{7, 7}, {0x22, 0x33, 0x44}},
    {{7, 8}, {0x44, 0x33, 0x22}}, {{7, 9}, {0x44, 0x33, 0x22, 0}}, {{7, 10}, {0x22}}, {{7, 11}, {0x33}},
    {{7, 12}, {0x44}}, {{7, 13}, {0}},
    {{8, 6}, {E, 0x22, 0x33, 0x44}}, {{8, 7}, {0x22, 0x33, 0x44}}, {{8, 8}, {0x44, 0x33, 0x22}},
    {{8, 9}, {0x44, 0x33, 0x22, E}}, {{8, 10}, {0x22}}, {{8, 11}, {0x33}}, {{8, 12}, {0x44}}, {{8, 13}, {0}},
    {{9, 6}, {0x11, 0x22, 0x33, 0x44}}, {{9, 7}, {0x22, 0x33, 0x44}}, {{9, 8}, {0x44, 0x33, 0x22}},
    {{9, 9}, {0x44, 0x33, 0x22, 0x11}}, {{9, 10}, {0x22}}, {{9, 11}, {0x33}}, {{9, 12}, {0x44}}, {{9, 13}, {0x11}},
    {{10, 6}, {E, 0x22, E, E}}, {{10, 7}, {0x22, E, E}}, {{10, 8}, {E, E, 0x22}}, {{10, 9}, {E, E, 0x22, E}},
    {{11, 6}, {E, E, 0x33, E}}, {{11, 7}, {E, 0x33, E}}, {{11, 8}, {E, 0x33, E}}, {{11, 9}, {E, 0x33, E, E}},
    {{12, 6}, {E, E, E, 0x44}}, {{12, 7}, {E, E, 0x44}}, {{12, 8}, {0x44, E, E}}, {{12, 9}, {0x44, E, E, E}},
    {{13, 6}, {0x11, E, E, E}}, {{13, 9}, {E, E, E, 0x11}},
};

// The 16-bit layouts hold five bits per colour. From 4 to 7, 0x2A85 splits into 10, 20, 5, and
// each times 8 gives 80, 160, 40. From 7 to 4, 0x22, 0x33, 0x44 shift down to 4, 6, 8 and pack
// into 0x10C8.
TEST(Offscreen, ConversionTableCoversEveryPairAndRefusesTheRest) {
  for (u16 from = 1; from <= 13; ++from)
    for (u16 to = 1; to <= 13; ++to) {
      std::vector<u8> dst(4, E);
      u8 ok = 0;
      u8 answer = GDI_CONVERT_FORMAT(from, to, kSource.at(from).data(), dst.data(), 1, &ok);
      // This is set even for a refused pair, so only the returned answer tells whether the pair is
      // known.
      EXPECT_EQ(ok, 1);
      dst.resize(kBytes[to]);
      auto it = kConverted.find({from, to});
      std::string pair = std::to_string(from) + " -> " + std::to_string(to);
      if (it != kConverted.end()) {
        EXPECT_EQ(answer, 1) << pair;
        EXPECT_EQ(dst, it->second) << pair;
      } else if (from <= 3) {
        EXPECT_EQ(answer, 1) << pair;  // answered done, and nothing written unless equal
        EXPECT_EQ(dst, to == from ? kSource.at(from) : std::vector<u8>(kBytes[to], E)) << pair;
      } else {
        // Equal layouts are no exception: 10 to 10 is absent from the table and is refused,
        // whereas 6 to 6 copies.
        EXPECT_EQ(answer, 0) << pair;
        EXPECT_EQ(dst, std::vector<u8>(kBytes[to], E)) << pair;
      }
    }
}

TEST(Offscreen, ScanlinesKeepAlphaAndStoreBigEndian555) {
  Buffer argb(2, 1, 6);
  // Bytes 0 and 4 are the alphas of the two pixels; RGB input carries no alpha, so both must
  // survive.
  argb.row(0)[0] = 0x77;
  argb.row(0)[4] = 0x66;
  const u8 rgb[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(GDI_SET_SCANLINE_DATA(GDI_KIND_RGB, 0, &argb, rgb), 1);
  EXPECT_EQ(std::vector<u8>(argb.row(0), argb.row(0) + 8), (std::vector<u8>{0x77, 1, 2, 3, 0x66, 4, 5, 6}));
  EXPECT_EQ(GDI_SET_SCANLINE_DATA(GDI_KIND_RGB, 1, &argb, rgb), 0);  // row not below the height

  Buffer w16(1, 1, 5);
  const u8 red[3] = {0xFF, 0, 0};
  EXPECT_EQ(GDI_SET_SCANLINE_DATA(GDI_KIND_RGB, 0, &w16, red), 1);
  // Red 0xFF is cut to five bits, 31, and shifted up by 10, giving 0x7C00 with the high byte
  // stored first.
  EXPECT_EQ(w16.row(0)[0], 0x7C);
  EXPECT_EQ(w16.row(0)[1], 0x00);
  // The natural kind of format 5 is 16-bit little-endian rows.
  const u8 le[2] = {0x1F, 0x00};
  EXPECT_EQ(GDI_SET_SCANLINE_DATA(GDI_KIND_NATURAL, 0, &w16, le), 1);
  // The input bytes are swapped on the way in: little-endian 0x001F ends with its low byte second.
  EXPECT_EQ(w16.row(0)[1], 0x1F);

  // Indexed buffers: their own bytes, and colour planes only into grey ones.
  Buffer grey(3, 1, 8), indexed(3, 1, 4);
  const u8 plane[3] = {9, 8, 7};
  EXPECT_EQ(GDI_SET_SCANLINE_DATA(GDI_KIND_GREEN, 0, &grey, plane), 1);
  EXPECT_EQ(grey.row(0)[2], 7);
  EXPECT_EQ(GDI_SET_SCANLINE_DATA(GDI_KIND_GREEN, 0, &indexed, plane), 0);
  EXPECT_EQ(GDI_SET_SCANLINE_DATA(GDI_KIND_OWN, 0, &indexed, plane), 1);
  EXPECT_EQ(GDI_SET_SCANLINE_DATA(GDI_KIND_RGB, 0, &argb, nullptr), 0);
}

TEST(Offscreen, PlanesRoundTripAndRefuseWhatTheyCannotConvert) {
  Buffer b(10, 10, 5);
  u32 size = 0;
  // A null destination with a size pointer only asks for the size: 10 x 10 pixels of 2 bytes make
  // 200.
  EXPECT_EQ(GDI_GET_PLANE_DATA(GDI_KIND_555, &b, nullptr, &size), 1);
  EXPECT_EQ(size, 200u);
  EXPECT_EQ(GDI_GET_PLANE_DATA(GDI_KIND_555, &b, nullptr, nullptr), 0);

  // A 16-bit buffer has no conversion from or to 32-bit pixels: refused.
  std::vector<u8> argb(400, 0x5A), back(400, 0);
  EXPECT_EQ(GDI_SET_PLANE_DATA(GDI_KIND_ARGB, &b, argb.data()), 0);
  EXPECT_EQ(GDI_GET_PLANE_DATA(GDI_KIND_ARGB, &b, back.data(), nullptr), 0);

  Buffer c(3, 2, 6);
  std::vector<u8> rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}, out(18, 0);
  EXPECT_EQ(GDI_SET_PLANE_DATA(GDI_KIND_RGB, &c, rgb.data()), 1);
  EXPECT_EQ(GDI_GET_PLANE_DATA(GDI_KIND_RGB, &c, out.data(), &size), 1);
  EXPECT_EQ(out, rgb);
  // The size counts packed RGB, 3 x 2 x 3 bytes, not the four bytes per pixel held in the buffer.
  EXPECT_EQ(size, 18u);
  EXPECT_EQ(c.row(1)[4 * 2 + 3], 18);
  std::vector<u8> p16(12);
  EXPECT_EQ(GDI_GET_PLANE_DATA(GDI_KIND_555, &c, p16.data(), nullptr), 0);  // 6 -> 4 is not a known pair
  EXPECT_EQ(GDI_SET_PLANE_DATA(GDI_KIND_OWN, &c, rgb.data()), 0);
}

TEST(Offscreen, AlphaPlaneGoesIntoAnEightBitBuffer) {
  Buffer a(4, 3, 7), g(4, 3, 2);
  // The answer is 0 while every alpha is zero and turns 1 once a pixel has some.
  EXPECT_EQ(GDI_32BIT_ALPHA_TO_8BIT(&a, &g, 4, 3), 0);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(g.row(y)[x], 0);
  // Alpha is the first byte of each four-byte pixel. Using the last pixel shows that the scan
  // reaches the end of the area.
  a.row(2)[4 * 3] = 200;  // alpha of the last pixel
  EXPECT_EQ(GDI_32BIT_ALPHA_TO_8BIT(&a, &g, 4, 3), 1);
  EXPECT_EQ(g.row(2)[3], 200);
}

TEST(Offscreen, AmplifyBrightensInsideTheBufferOnly) {
  // 4 pixels a row and no padding: a write past the right edge of the last
  // row would leave the pixel memory.
  Buffer b(4, 2, 6);
  ASSERT_EQ(GDI_GET_ROWBYTES(&b), 16u);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) {
      u8* p = b.row(y) + 4 * x;
      p[0] = 10; p[1] = 200; p[2] = 100; p[3] = 0;
    }
  // The rectangle (top, left, bottom, right) is clipped to the buffer. At 150 percent, 200 would
  // become 300 and is held at 255, 100 becomes 150, and the alpha of 10 stays as it was.
  GDI_AMPLIFY(&b, Rect{-3, -7, 20, 40}, 150);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) {
      const u8* p = b.row(y) + 4 * x;
      EXPECT_EQ(std::vector<u8>(p, p + 4), (std::vector<u8>{10, 255, 150, 0}));
    }
  // 201 is past the highest accepted percentage, so nothing changes; 200 still works further down.
  GDI_AMPLIFY(&b, Rect{0, 0, 2, 4}, 201);
  EXPECT_EQ(b.row(0)[2], 150);
  // Bottom and right are exclusive, so this covers only row 0, column 1: 150 at 50 percent gives
  // 75.
  GDI_AMPLIFY(&b, Rect{0, 1, 1, 2}, 50);  // one pixel
  EXPECT_EQ(b.row(0)[4 + 2], 75);
  EXPECT_EQ(b.row(0)[2], 150);

  Buffer idx(3, 1, 4);
  idx.row(0)[0] = 100;
  idx.row(0)[2] = 100;
  // In an indexed buffer the stored byte itself is scaled, 100 to 200. Column 2 lies on the
  // exclusive right edge and keeps its value.
  GDI_AMPLIFY(&idx, Rect{0, 0, 1, 2}, 200);
  EXPECT_EQ(idx.row(0)[0], 200);
  EXPECT_EQ(idx.row(0)[2], 100);
}

TEST(Offscreen, ColourTableEntriesReplaceTheTable) {
  Buffer b(1, 1, 4);
  // Each entry takes four 16-bit words, red, green, blue and one spare, so 16 bytes hold two
  // entries.
  u16* block = static_cast<u16*>(MEM_NEW_PTR(16, 0));
  const u16 entries[8] = {0x1111, 0x2222, 0x3333, 0, 0x4444, 0x5555, 0x6666, 0};
  std::memcpy(block, entries, 16);
  GDI_SET_CTAB(&b, block);
  // The block is freed before the pixel is read, so the buffer must not depend on the caller's
  // memory after GDI_SET_CTAB.
  MEM_DISPOSE_PTR(&block);
  // Pixel value 1 selects the second entry, whose red is 0x4444.
  b.row(0)[0] = 1;
  CV_RGB p;
  CV_GET_PIXEL(b.gdi.port, 0, 0, &p);
  EXPECT_EQ(p.red, 0x4444);
  EXPECT_EQ(p.blue, 0x6666);
}

}  // namespace
