// Images and their readers: the framework format, BMP, Targa, PICT and the
// decoded stills and movie frames, over real files in a temporary folder.
#include "gui/image/image.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/core/core.h"
#include "core/mem/mem.h"
#include "core/msg/msg.h"
#include "core/time/time.h"
#include "core/vol/vol.h"
#include "gdi_fixture.h"
#include "gui/drw/drw.h"
#include "gui/mouse/mouse.h"
#include "image_files.h"
#include "support/tempdir.h"

using namespace zktest;

namespace {

// CV_GET_PIXEL gives 16-bit channels. Keeping their high bytes packs the pixel as 0xRRGGBB, so
// 65535, 0, 0 becomes 0xFF0000 and compares directly with the literals in the tests.
u32 Rgb(const ZK_IMAGE* img, int x, int y) {
  CV_RGB p{};
  CV_GET_PIXEL(img->gdi->offscreen, x, y, &p);
  return u32(p.red >> 8) << 16 | u32(p.green >> 8) << 8 | u32(p.blue >> 8);
}
// Reads the separate alpha buffer and dereferences img->alpha unchecked, so call it for images
// that own one, such as type 7; for types 6 and 9 the tests find the pointer null.
u32 Alpha(const ZK_IMAGE* img, int x, int y) { return CV_GET_RAW(img->alpha->offscreen, x, y); }

// A picture of each decoded fixture, to be looked at.
void Snapshot(const ZK_IMAGE* img, const std::string& name) {
  // The relative name puts the PNG in the process's working directory, not in the temporary
  // folder, so it outlives the test. A null image is skipped because the reader may have failed
  // after a non-fatal check.
  if (img) CV_WRITE_PNG(img->gdi->offscreen, ("image_" + name + ".png").c_str());
}

// GoogleTest builds a new fixture object for each test, so files, folder and descriptor count are
// not shared between tests. The registered variable and the timebase are process-wide and are
// therefore set again in SetUp.
class Images : public ::testing::Test {
 protected:
  void SetUp() override {
    PensUp();
    // Must be repeated before each test, since one test unregisters this variable to see the
    // decoder refuse. Without the repeat, tests running after it would find no movie service.
    ZK_CORE_VAR_REGISTER(PStr("QuickTime"), 1, 1);
    // The movie test makes its clip at 25 frames a second and asks for frames by number, so the
    // timebase has to match: frame 2 then lies at 2/25 s, or 80 ms.
    SMPTE_SET_FORMAT(SMPTE_TB_25);
    // Taken last, so descriptors opened by the steps above belong to the baseline. OpenFds also
    // counts its own directory handle and the dot entries, but does so in both counts, and they
    // cancel out.
    fds_ = OpenFds();
  }
  // Runs after the test body on success and on an early ASSERT return alike. The comparison is for
  // equality, so a descriptor closed once too often fails as well as one left open.
  void TearDown() override { EXPECT_EQ(OpenFds(), fds_) << "a reader left a file open"; }

  // Loops pass the same name again for each case and rely on the new bytes replacing the old ones,
  // so a spec from an earlier round then leads to the new content.
  ZK_FSPEC Put(const std::string& name, const std::string& bytes) { return SpecOf(dir_.Write(name, bytes)); }
  std::string PathOf(const std::string& name) const { return (dir_.path() / name).string(); }
  ZK_FSPEC Fixture(const std::string& name) { return SpecOf(std::string(ZK_TEST_FIXTURES_DIR) + "/" + name); }
  // Runs an ffmpeg command line that writes `name` into the folder.
  ZK_FSPEC Made(const std::string& args, const std::string& name) {
    // The output path goes in single quotes so that spaces in the folder's name survive the shell,
    // and -y lets ffmpeg overwrite without asking. A failing command is reported with its
    // arguments, but the test goes on.
    EXPECT_EQ(RunShell("ffmpeg -v error -y " + args + " '" + PathOf(name) + "'"), 0) << args;
    return SpecOf(dir_.path() / name);
  }
  // Holds the files written by Put and Made; as a member it still exists while TearDown counts
  // descriptors.
  TempDir dir_;
  int fds_ = 0;
};

// ---- the image record -----------------------------------------------------------

TEST_F(Images, NewRefusesTypesOutsideOneToNineAndMakesTheAlphaBufferForType7) {
  // 10 and 0 are the nearest values outside the accepted range 1 to 9. The third call has a valid
  // type and fails on its zero width.
  EXPECT_EQ(ZK_IMAGE_NEW(4, 4, 10, nullptr), nullptr);
  EXPECT_EQ(ZK_IMAGE_NEW(4, 4, 0, nullptr), nullptr);
  EXPECT_EQ(ZK_IMAGE_NEW(0, 4, 6, nullptr), nullptr);
  ZK_IMAGE* img = ZK_IMAGE_NEW(5, 3, 7, nullptr);
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(img->width, 5);
  EXPECT_EQ(img->height, 3);
  ASSERT_NE(img->alpha, nullptr);
  // Type 7 uses two buffers: colour in img->gdi with format 7, and alpha in a buffer of its own
  // with format 8. Code that needs both has to address them separately.
  EXPECT_EQ(img->alpha->format, 8);
  EXPECT_EQ(img->gdi->format, 7);
  EXPECT_EQ(img->rowBytes, img->gdi->rowBytes);
  // (4, 2) is the last pixel of a 5 x 3 image, so a black value here shows that clearing reaches
  // the far corner.
  EXPECT_EQ(Rgb(img, 4, 2), 0u);
  ZK_IMAGE_DISPOSE(&img);
  EXPECT_EQ(img, nullptr);
  ZK_IMAGE_DISPOSE(&img);  // null is ignored

  img = ZK_IMAGE_NEW(2, 2, 9, nullptr);
  ASSERT_NE(img, nullptr);
  // The image type and the buffer format are different numbers: type 9 is held in a buffer of
  // format 4. Don't use one in place of the other.
  EXPECT_EQ(img->gdi->format, 4);
  EXPECT_EQ(img->alpha, nullptr);
  ZK_IMAGE_DISPOSE(&img);
}

// ---- the framework format ---------------------------------------------------------

TEST_F(Images, ZeqWithABadMagicIsRefusedByPeekAndRead) {
  ZeqSpec z;
  // The other planes stay empty, so this is a red-only picture. Huf may alter up to the last eight
  // bytes to make the data pack, which touches the right half of row 15 and nothing else.
  z.parts[0] = Huf(Plane(16, 16, 255, [](int x, int) { return x < 8; }));
  const ZK_FSPEC good = Put("good.zeq", Zeq(z));
  // Differs from the good file in the case of one letter, so the magic has to be compared exactly;
  // all the other bytes are the same.
  z.magic = "imaG";
  const ZK_FSPEC bad = Put("bad.zeq", Zeq(z));
  ZK_IMAGE_INFO info{};
  EXPECT_EQ(ZK_IMAGE_EXT_IS_ZEQ(&good), 1);
  EXPECT_EQ(ZK_IMAGE_PEEK(&good, &info), 1);
  EXPECT_EQ(info.width, 16);
  EXPECT_EQ(info.type, 6);
  EXPECT_EQ(info.reader, ZK_IMAGE_READER_ZEQ);
  EXPECT_EQ(ZK_IMAGE_EXT_IS_ZEQ(&bad), 0);
  EXPECT_EQ(ZK_IMAGE_PEEK(&bad, &info), 0);
  // A deliberately invalid non-null pointer: the null check after the failed read then proves that
  // the reader cleared the output itself. It must not be dereferenced or disposed.
  ZK_IMAGE* img = reinterpret_cast<ZK_IMAGE*>(1);
  EXPECT_EQ(ZK_IMAGE_READ(&img, &bad), 0);
  EXPECT_EQ(img, nullptr);
}

// Green, blue and alpha have length 0 in the header. An absent plane counts as all zero, and the
// read still succeeds.
TEST_F(Images, ZeqType6WithOnlyARedPlaneIsRedWhereSetAndBlackElsewhere) {
  ZeqSpec z;
  z.parts[0] = Huf(Plane(16, 16, 255, [](int x, int) { return x < 8; }));
  const ZK_FSPEC location = Put("red.zeq", Zeq(z));
  ZK_IMAGE* img = nullptr;
  ASSERT_EQ(ZK_IMAGE_READ(&img, &location), 1);
  EXPECT_EQ(img->type, 6);
  EXPECT_EQ(Rgb(img, 0, 0), 0xFF0000u);
  // Probes row 14 instead of 15, because Huf may have changed the end of the bottom row.
  EXPECT_EQ(Rgb(img, 7, 14), 0xFF0000u);
  EXPECT_EQ(Rgb(img, 8, 0), 0u);
  EXPECT_EQ(Rgb(img, 15, 14), 0u);
  Snapshot(img, "zeq_red");
  ZK_IMAGE_DISPOSE(&img);
}

// The destination starts blue; a picture drawn through its alpha leaves the
// blue where the alpha is 0.
struct DrawCase {
  const char* name;
  u16 type;
  // alphaPlane decides whether the file gets a fourth plane; showAlpha is set on the image record
  // after reading and has no counterpart in the file.
  bool alphaPlane, showAlpha;
  u32 top, bottom;  // the destination's colour in the top and bottom halves after drawing
  // Expected in both alphaPresent and alphaInUse, since reading a file that has an alpha plane
  // also switches its use on.
  u8 alphaPresent;
};

TEST_F(Images, DrawingMasksThroughThePresentAlphaOrShowsIt) {
  // The picture is white over blue, with alpha 255 in rows 0 to 7 and 0 below. Masked, the lower
  // half keeps the blue; shown, the alpha itself appears as white and black. Type 6 has no alpha
  // to show, so the flag changes nothing and the picture is drawn.
  const DrawCase cases[] = {
      {"type 7 with alpha: masked", 7, true, false, 0xFFFFFF, 0x0000FF, 1},
      {"type 7 without alpha: no mask", 7, false, false, 0xFFFFFF, 0xFFFFFF, 0},
      {"type 7, alpha shown", 7, true, true, 0xFFFFFF, 0x000000, 1},
      {"type 6, show alpha: the picture", 6, false, true, 0xFFFFFF, 0xFFFFFF, 0},
  };
  for (const DrawCase& c : cases) {
    SCOPED_TRACE(c.name);
    // x + y reaches 29 only at (14, 15), (15, 14) and (15, 15). The plane thus holds two byte
    // values, and the zeros lie far from the probed points (2, 2) and (2, 12).
    const std::string white = Plane(16, 16, 255, [](int x, int y) { return x + y < 29; });
    ZeqSpec z;
    z.type = c.type;
    for (int i = 0; i < 3; ++i) z.parts[i] = Huf(white);
    if (c.alphaPlane) z.parts[3] = Huf(Plane(16, 16, 255, [](int, int y) { return y < 8; }));
    const ZK_FSPEC location = Put("draw.zeq", Zeq(z));
    ZK_IMAGE* img = nullptr;
    ASSERT_EQ(ZK_IMAGE_READ(&img, &location), 1);
    EXPECT_EQ(img->alphaPresent, c.alphaPresent);
    EXPECT_EQ(img->alphaInUse, c.alphaPresent);
    img->showAlpha = c.showAlpha ? 1 : 0;
    TestGdi dst(16, 16);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) CV_SET_RAW(dst.canvas, x, y, 0x0000FF);
    // Null rectangles stand for the whole picture and the whole context, both 16 x 16 here. &dst
    // is the fixture's overloaded operator and yields the ZKGDI pointer, not the address of the
    // TestGdi.
    EXPECT_EQ(ZK_IMAGE_DRAW(img, nullptr, nullptr, &dst), 1);
    // The mask drops the top byte of the 32-bit raw pixel, which holds no colour and may differ
    // between drawing paths.
    auto at = [&](int x, int y) { return CV_GET_RAW(dst.canvas, x, y) & 0xFFFFFF; };
    EXPECT_EQ(at(2, 2), c.top);
    EXPECT_EQ(at(2, 12), c.bottom);
    ZK_IMAGE_DISPOSE(&img);
  }
  EXPECT_EQ(ZK_IMAGE_DRAW(nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(Images, DrawingScalesTheSourceRectOntoTheDestination) {
  ZeqSpec z;
  z.parts[0] = Huf(Plane(16, 16, 255, [](int x, int) { return x < 8; }));
  const ZK_FSPEC location = Put("red.zeq", Zeq(z));
  ZK_IMAGE* img = nullptr;
  ASSERT_EQ(ZK_IMAGE_READ(&img, &location), 1);
  TestGdi dst(8, 8);
  // Rect is ordered top, left, bottom, right, so {0, 0, 16, 8} is 16 rows of the left 8 columns.
  // Drawn into 8 x 8, the width stays as it is and the height is halved.
  const Rect left{0, 0, 16, 8}, whole{0, 0, 8, 8};
  ZK_IMAGE_DRAW(img, &left, &whole, &dst);  // the red half fills the context
  // If the source rectangle were ignored, the whole 16-pixel width would be squeezed into 8, and
  // column 7 would come from the black half.
  EXPECT_EQ(CV_GET_RAW(dst.canvas, 7, 7) & 0xFFFFFF, 0xFF0000u);
  ZK_IMAGE_DISPOSE(&img);
}

TEST_F(Images, ZeqPixelBlockRowsAreWholeBytesWithoutPadding) {
  // Type 1, 10 pixels a row: 2 bytes a row, first pixel in bit 7 (1 = black).
  std::string ones;
  // 0xFF 0xC0 sets 8 + 2 = 10 pixels. 0x80 0x40 sets pixel 0 (bit 7 of the first byte) and pixel 9
  // (bit 6 of the second, 8 + 1). The block is 64 x 2 = 128 bytes; rows padded to four bytes would
  // need 256.
  for (int y = 0; y < 64; ++y) ones += y % 2 ? std::string("\x80\x40", 2) : std::string("\xFF\xC0", 2);
  ZeqSpec bits;
  bits.type = 1;
  bits.width = 10;
  bits.height = 64;
  bits.parts[0] = Huf(ones);
  // Type 9 with its own colour table: index 0 green, 1 magenta.
  ZeqSpec own;
  own.type = 9;
  own.width = 20;
  own.height = 16;
  // Entries hold 16-bit channels and take 8 bytes, so this table is 16 bytes long. Its colours
  // differ from black and white so that a fallback to some standard table would show.
  own.ctab = CtabEntry(0, 0xFFFF, 0) + CtabEntry(0xFFFF, 0, 0xFFFF);
  // Index 1 sits in column y % 5 of each row. In row 7 that is column 2, hence the magenta
  // expected at (2, 7); a wrong row length would shift the pattern.
  own.parts[0] = Huf(Plane(20, 16, 1, [](int x, int y) { return x == y % 5; }));

  const ZK_FSPEC a = Put("bits.zeq", Zeq(bits)), b = Put("own.zeq", Zeq(own));
  ZK_IMAGE* img = nullptr;
  ASSERT_EQ(ZK_IMAGE_READ(&img, &a), 1);
  EXPECT_EQ(Rgb(img, 9, 0), 0u);  // the tenth pixel of an even row is set
  EXPECT_EQ(Rgb(img, 0, 1), 0u);
  EXPECT_EQ(Rgb(img, 1, 1), 0xFFFFFFu);
  EXPECT_EQ(Rgb(img, 9, 1), 0u);
  ZK_IMAGE_DISPOSE(&img);
  ASSERT_EQ(ZK_IMAGE_READ(&img, &b), 1);
  EXPECT_EQ(img->type, 9);
  EXPECT_EQ(Rgb(img, 0, 0), 0xFF00FFu);
  EXPECT_EQ(Rgb(img, 1, 0), 0x00FF00u);
  EXPECT_EQ(Rgb(img, 2, 7), 0xFF00FFu);
  ZK_IMAGE_DISPOSE(&img);
}

struct ZeqBadCase {
  const char* name;
  // Changes the description before Zeq writes it, so the length fields follow the new parts,
  // unless ctabSize is set by hand to contradict them.
  std::function<void(ZeqSpec*)> spoil;
  // Works on finished bytes, so the header keeps promising the lengths from before the cut.
  std::function<void(std::string*)> cut;  // applied to the written bytes
  u8 read;                                // 1: read, partly
  // Compared only when an image comes back; refused cases carry 0 as a filler.
  u32 px00;                               // then pixel (0, 0)
};

// A bad header, colour table or single coded block refuses the file, while a bad plane of a type 6
// picture costs just that channel. The distinction matters to callers, who get return value 1 for
// a damaged but usable picture.
TEST_F(Images, MalformedZeqFilesAreRefusedOrPartlyRead) {
  const std::string half = Plane(16, 16, 255, [](int x, int) { return x < 8; });
  // 12 bytes are one and a half table entries. A 16 x 15 green plane has 240 bytes, not 256, so
  // red and blue remain: 0xFF00FF. Cutting three bytes hits blue, the last plane written, and
  // leaves red. The 30000 x 30000 case claims 900 million pixels for a 256-byte block, and 60
  // bytes end inside the 84-byte header.
  const ZeqBadCase cases[] = {
      {"colour table not whole entries", [](ZeqSpec* z) { z->ctab = std::string(12, '\1'); }, nullptr, 0, 0},
      {"colour table of 257 entries", [](ZeqSpec* z) { z->ctab = std::string(257 * 8, '\1'); }, nullptr, 0, 0},
      {"colour table past the end", [](ZeqSpec* z) { z->ctabSize = 4096; }, nullptr, 0, 0},
      {"plane of another size is skipped",
       [](ZeqSpec* z) { z->parts[1] = Huf(Plane(16, 15, 255, [](int x, int) { return x < 4; })); }, nullptr, 1,
       0xFF00FF},
      {"plane past the end is skipped", nullptr, [](std::string* s) { s->resize(s->size() - 3); }, 1, 0xFF0000},
      {"block of another size", [](ZeqSpec* z) {
         z->type = 2;
         z->parts[0] = Huf(Plane(16, 17, 9, [](int x, int y) { return x < 3 || y == 2; }));
       }, nullptr, 0, 0},
      {"huge picture, small block", [](ZeqSpec* z) {
         z->type = 2;
         z->width = z->height = 30000;
       }, nullptr, 0, 0},
      {"type 11", [](ZeqSpec* z) { z->type = 11; }, nullptr, 0, 0},
      {"header only", nullptr, [](std::string* s) { s->resize(60); }, 0, 0},
  };
  for (const ZeqBadCase& c : cases) {
    SCOPED_TRACE(c.name);
    ZeqSpec z;
    // Red and blue share one plane and green stays empty, so the undamaged picture is magenta on
    // the left and each lost channel gives a colour of its own.
    z.parts[0] = Huf(half);
    z.parts[2] = Huf(half);
    if (c.spoil) c.spoil(&z);
    std::string bytes = Zeq(z);
    if (c.cut) c.cut(&bytes);
    const ZK_FSPEC location = Put("bad.zeq", bytes);
    ZK_IMAGE* img = nullptr;
    EXPECT_EQ(ZK_IMAGE_READ(&img, &location), c.read);
    EXPECT_EQ(img != nullptr, c.read == 1);
    if (img) {
      EXPECT_EQ(Rgb(img, 0, 0), c.px00);  // the damaged plane black
      // x = 15 lies outside the pattern of all the planes used here, so it is black whichever of
      // them was skipped.
      EXPECT_EQ(Rgb(img, 15, 0), 0u);
    }
    ZK_IMAGE_DISPOSE(&img);
  }
}

// ---- BMP --------------------------------------------------------------------------

TEST_F(Images, Bmp32PeeksAsType7AndReadsAsType6BottomUpWithColoursInPlace) {
  BmpSpec b;
  b.bits = 32;
  b.width = 3;
  b.height = 2;
  // Three different colours with alpha 0x80 throughout. The file is stored bottom-up, so the blue
  // row comes first in the bytes and a reader that forgot to flip would put it on top.
  b.pixel = [](int x, int y) { return y == 0 ? (x == 0 ? 0x80FF0000u : 0x8000FF00u) : 0x800000FFu; };
  const ZK_FSPEC location = Put("p.bmp", Bmp(b));
  ZK_IMAGE_INFO info{};
  ASSERT_EQ(ZK_IMAGE_EXT_PEEK_BMP(&location, &info), 1);
  // The peek reports 7 from the 32 bits per pixel, but the read below makes a type 6 image without
  // an alpha buffer. The type from the peek must not be used to decide whether img->alpha exists.
  EXPECT_EQ(info.type, 7);
  EXPECT_EQ(info.reader, ZK_IMAGE_READER_BMP);
  EXPECT_EQ(info.width, 3);
  ZK_IMAGE* img = nullptr;
  ASSERT_EQ(ZK_IMAGE_EXT_READ_BMP(&img, &info, &location), 1);
  EXPECT_EQ(img->type, 6);
  EXPECT_EQ(img->alpha, nullptr);
  EXPECT_EQ(Rgb(img, 0, 0), 0xFF0000u);
  EXPECT_EQ(Rgb(img, 2, 0), 0x00FF00u);
  EXPECT_EQ(Rgb(img, 1, 1), 0x0000FFu);
  Snapshot(img, "bmp32");
  ZK_IMAGE_DISPOSE(&img);
}

TEST_F(Images, Bmp24And8BitReadWithPaddingPaletteAndEitherRowOrder) {
  const BmpSpec rgb;  // 4 x 3, pixel (x * 60, y * 80, 7)
  BmpSpec rgbOdd = rgb;
  rgbOdd.width = 3;  // 9 bytes a row, padded to 12
  BmpSpec topDown = rgbOdd;
  topDown.topDown = true;
  BmpSpec indexed;
  indexed.bits = 8;
  // Indices run from 0 to 32, and neighbours differ in both directions, so swapped rows or columns
  // give a different palette colour.
  indexed.pixel = [](int x, int y) { return u32(x * 10 + y); };
  BmpSpec wide = rgb;  // rows long enough to be stored four pixels at a time
  // 13 pixels are three groups of four and one left over, which covers both the grouped path and
  // its remainder. At 24 bits the row has 39 bytes and is padded to 40.
  wide.width = 13;
  BmpSpec wide32 = wide;
  wide32.bits = 32;
  for (const BmpSpec& b : {rgb, rgbOdd, topDown, indexed, wide, wide32}) {
    SCOPED_TRACE(::testing::Message() << b.width << "x" << b.height << " bits " << b.bits << " topDown " << b.topDown);
    const ZK_FSPEC location = Put("p.bmp", Bmp(b));
    ZK_IMAGE* img = nullptr;
    // A null info makes the reader examine the file by itself, without an earlier peek.
    ASSERT_EQ(ZK_IMAGE_EXT_READ_BMP(&img, nullptr, &location), 1);
    EXPECT_EQ(img->type, b.bits == 8 ? 9 : 6);
    EXPECT_EQ(img->height, 3);
    for (int y = 0; y < b.height; ++y)
      for (int x = 0; x < b.width; ++x) {
        const u32 p = b.pixel(x, y);
        // For index 32 the palette gives red 32, green 255 - 32 = 223 and blue 16, so 0x20DF10. In
        // the wide pictures x * 60 exceeds a byte; x = 5 gives 300 and red 44. The carry lands in
        // the top byte, which is already 0xFF and is masked off here.
        const u32 want = b.bits == 8 ? (p << 16 | (255 - p) << 8 | p / 2) : p & 0xFFFFFF;
        EXPECT_EQ(Rgb(img, x, y), want) << x << "," << y;
      }
    ZK_IMAGE_DISPOSE(&img);
  }
}

struct BmpBadCase {
  const char* name;
  std::function<void(BmpSpec*)> spoil;
  // Applied to the finished file. Edits that change the length also rewrite the size field at
  // offset 2, since a wrong size would already stop the content check and hide the fault under
  // test.
  std::function<void(std::string*)> edit;
  u8 isBmp;  // still BMP by content
};

TEST_F(Images, BmpFilesTheReaderRefuses) {
  // With a 1024-byte palette, pixels normally start at 54 + 1024 = 1078, and the gap of 2 moves
  // them to 1080. The edits patch header fields by offset: 2 is the file size, 10 the pixel offset
  // and 22 the height. memcpy stores in host order, so they assume a little-endian machine.
  const BmpBadCase cases[] = {
      {"8-bit with data at 1080", [](BmpSpec* b) { b->bits = 8; b->gap = 2; }, nullptr, 1},
      {"run-length", [](BmpSpec* b) { b->bits = 8; b->compression = 1; }, nullptr, 1},
      {"size field one byte off", [](BmpSpec* b) { b->sizeDelta = 1; }, nullptr, 0},
      {"4-bit", [](BmpSpec* b) { b->bits = 4; }, nullptr, 1},
      {"height 0", nullptr, [](std::string* s) { std::memset(&(*s)[22], 0, 4); }, 1},
      {"pixels at the end", nullptr, [](std::string* s) {
         const u32 n = u32(s->size());
         std::memcpy(&(*s)[10], &n, 4);
       }, 1},
      {"rows shorter than their pixels", nullptr, [](std::string* s) {
         s->resize(54 + 20);  // 3 rows of 6 bytes for 4 pixels of 3 bytes
         const u32 n = u32(s->size());
         std::memcpy(&(*s)[2], &n, 4);
       }, 1},
      {"headers cut short", nullptr, [](std::string* s) {
         s->resize(30);
         const u32 n = 30;
         std::memcpy(&(*s)[2], &n, 4);
       }, 1},
  };
  for (const BmpBadCase& c : cases) {
    SCOPED_TRACE(c.name);
    BmpSpec b;
    if (c.spoil) c.spoil(&b);
    std::string bytes = Bmp(b);
    if (c.edit) c.edit(&bytes);
    // The name does not end in bmp, so the next check depends on content alone.
    const ZK_FSPEC location = Put("bad.dat", bytes);
    EXPECT_EQ(ZK_IMAGE_EXT_IS_BMP(&location), c.isBmp);
    ZK_IMAGE_INFO info{};
    // For 4 bits the outcome of the peek is left open; what the test fixes is that the read
    // refuses.
    if (std::string(c.name) != "4-bit") {
      EXPECT_EQ(ZK_IMAGE_EXT_PEEK_BMP(&location, &info), 0);
    }
    ZK_IMAGE* img = nullptr;
    // info is passed on as the peek left it, so the reader has to refuse even when handed a record
    // from a failed peek.
    EXPECT_EQ(ZK_IMAGE_EXT_READ_BMP(&img, &info, &location), 0);
    EXPECT_EQ(img, nullptr);
  }
}

// ---- Targa ------------------------------------------------------------------------

TEST_F(Images, TargaIsFoundByItsFooterOrAByNameEndingInTga) {
  TgaSpec t;
  t.data = Bgr(1, 2, 3) + Bgr(1, 2, 3) + Bgr(1, 2, 3) + Bgr(1, 2, 3);
  const ZK_FSPEC footed = Put("picture.bin", Tga(t));
  t.footer = false;
  // The upper-case ending shows that the name is matched without regard to case. The bytes are the
  // same as those of picture2.bin, so the name alone makes the difference between the two.
  const ZK_FSPEC named = Put("X.TGA", Tga(t));
  const ZK_FSPEC plain = Put("picture2.bin", Tga(t));
  EXPECT_EQ(ZK_IMAGE_EXT_IS_TGA(&footed), 1);
  EXPECT_EQ(ZK_IMAGE_EXT_IS_TGA(&named), 1);
  EXPECT_EQ(ZK_IMAGE_EXT_IS_TGA(&plain), 0);
  ZK_IMAGE_INFO info{};
  ASSERT_EQ(ZK_IMAGE_EXT_GET_INFO(&footed, &info), 1);  // by content
  EXPECT_EQ(info.reader, ZK_IMAGE_READER_TGA);
  EXPECT_EQ(info.type, 6);
  ZK_IMAGE* img = ZK_IMAGE_EXT_READ_EXTENDED(&named, &info, 0);
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(info.reader, ZK_IMAGE_READER_TGA);
  // Bgr stores blue first, so the bytes 3, 2, 1 must come back as red 1, green 2, blue 3.
  EXPECT_EQ(Rgb(img, 1, 1), 0x010203u);
  ZK_IMAGE_DISPOSE(&img);
}

TEST_F(Images, ARunLengthPacketAcrossARowEndLosesItsRest) {
  TgaSpec t;
  t.imageType = 10;
  // Row 0: a run of three reds (the third is dropped); row 1 starts with the
  // next packet: green, blue.
  t.data = Repeat(3, Bgr(255, 0, 0)) + Raw(2, Bgr(0, 255, 0) + Bgr(0, 0, 255));
  const ZK_FSPEC location = Put("run.tga", Tga(t));
  ZK_IMAGE* img = nullptr;
  ASSERT_EQ(ZK_IMAGE_EXT_READ_TGA(&img, nullptr, &location), 1);
  EXPECT_EQ(Rgb(img, 0, 0), 0xFF0000u);
  EXPECT_EQ(Rgb(img, 1, 0), 0xFF0000u);
  // Had the surplus red been carried into this row, it would be at (0, 1) and green would have
  // moved to (1, 1).
  EXPECT_EQ(Rgb(img, 0, 1), 0x00FF00u);
  EXPECT_EQ(Rgb(img, 1, 1), 0x0000FFu);
  ZK_IMAGE_DISPOSE(&img);
}

TEST_F(Images, TargaOriginsPutRowsAndPixelsInPlace) {
  // The picture: red green / blue white, stored in the origin's order.
  const std::string r = Bgr(255, 0, 0), g = Bgr(0, 255, 0), b = Bgr(0, 0, 255), w = Bgr(255, 255, 255);
  struct Case {
    const char* name;
    // Bit 0x20 means rows run from the top, and bit 0x10 means pixels run from the right. For 0x10
    // the first stored pixel is the bottom-right one: white goes to (1, 1), then blue to (0, 1),
    // green to (1, 0) and red to (0, 0).
    u8 descriptor;
    std::string data;
  } cases[] = {
      {"top-left", 0x20, r + g + b + w},
      {"bottom-left", 0x00, b + w + r + g},
      {"bottom-right", 0x10, w + b + g + r},
      {"top-right", 0x30, g + r + w + b},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TgaSpec t;
    t.descriptor = c.descriptor;
    t.data = c.data;
    const ZK_FSPEC location = Put("o.tga", Tga(t));
    ZK_IMAGE* img = nullptr;
    ASSERT_EQ(ZK_IMAGE_EXT_READ_TGA(&img, nullptr, &location), 1);
    EXPECT_EQ(Rgb(img, 0, 0), 0xFF0000u);
    EXPECT_EQ(Rgb(img, 1, 0), 0x00FF00u);
    EXPECT_EQ(Rgb(img, 0, 1), 0x0000FFu);
    EXPECT_EQ(Rgb(img, 1, 1), 0xFFFFFFu);
    ZK_IMAGE_DISPOSE(&img);
  }
}

TEST_F(Images, SixteenBitRunLengthTargaGivesTheSamePixelsAsRaw) {
  TgaSpec raw;
  raw.depth = 16;
  raw.width = 4;
  raw.height = 2;
  // The channels of c are all different, so exchanged or shifted 5-bit fields would not go
  // unnoticed as they might with pure colours.
  const std::string a = Px555(31, 0, 0), b = Px555(0, 31, 0), c = Px555(3, 9, 27);
  raw.data = a + a + a + b + c + c + b + a;
  TgaSpec rle = raw;
  rle.imageType = 10;
  // Packets end where rows end, 3 + 1 and 2 + 2 pixels. This is needed because the reader drops
  // the rest of a run that crosses a row end, and the two files would then differ.
  rle.data = Repeat(3, a) + Raw(1, b) + Repeat(2, c) + Raw(2, b + a);
  const ZK_FSPEC s1 = Put("raw.tga", Tga(raw)), s2 = Put("rle.tga", Tga(rle));
  ZK_IMAGE *i1 = nullptr, *i2 = nullptr;
  ASSERT_EQ(ZK_IMAGE_EXT_READ_TGA(&i1, nullptr, &s1), 1);
  ASSERT_EQ(ZK_IMAGE_EXT_READ_TGA(&i2, nullptr, &s2), 1);
  EXPECT_EQ(i1->type, 5);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(CV_GET_RAW(i1->gdi->offscreen, x, y), CV_GET_RAW(i2->gdi->offscreen, x, y));
  // Px555 sets bit 15 in its words; masking it leaves the colour, where red 31 is 31 << 10 =
  // 0x7C00.
  EXPECT_EQ(CV_GET_RAW(i1->gdi->offscreen, 0, 0) & 0x7FFF, 31u << 10);
  EXPECT_EQ(Rgb(i1, 2, 1), 0x00FF00u);
  ZK_IMAGE_DISPOSE(&i1);
  ZK_IMAGE_DISPOSE(&i2);
}

TEST_F(Images, TargaKindsGiveTheirTypesColoursAndAlpha) {
  TgaSpec rgba;
  rgba.depth = 32;
  // The green pixel has alpha 0 and must still read as 0x00FF00, so colour is stored as it is in
  // the file and not multiplied by alpha.
  rgba.data = Bgra(255, 0, 0, 255) + Bgra(0, 255, 0, 0) + Bgra(0, 0, 255, 128) + Bgra(9, 9, 9, 255);
  TgaSpec mapped;
  mapped.imageType = 1;
  mapped.depth = 8;
  mapped.mapLength = 2;
  mapped.map = Bgr(10, 20, 30) + Bgr(200, 100, 50);
  // The id field lies between header and colour map; these two bytes make the reader skip it to
  // find the map.
  mapped.id = "id";
  // The length is given because the string contains zero bytes. The indices 1 0 / 0 1 make (0, 0)
  // entry 1, which is 200, 100, 50 or 0xC86432, and (1, 0) entry 0, which is 0x0A141E.
  mapped.data = std::string("\1\0\0\1", 4);
  TgaSpec grey;
  grey.imageType = 3;
  grey.depth = 8;
  grey.data = std::string("\x00\x40\x80\xFF", 4);
  struct Case {
    const char* name;
    TgaSpec t;
    u16 type;
    u32 px00, px10;
  } cases[] = {
      {"32-bit", rgba, 7, 0xFF0000, 0x00FF00},
      {"colour-mapped", mapped, 9, 0xC86432, 0x0A141E},
      {"greyscale", grey, 2, 0x000000, 0x404040},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ZK_FSPEC location = Put("k.tga", Tga(c.t));
    ZK_IMAGE_INFO info{};
    ASSERT_EQ(ZK_IMAGE_EXT_PEEK_TGA(&location, &info), 1);
    EXPECT_EQ(info.type, c.type);
    ZK_IMAGE* img = nullptr;
    ASSERT_EQ(ZK_IMAGE_EXT_READ_TGA(&img, &info, &location), 1);
    EXPECT_EQ(img->type, c.type);
    EXPECT_EQ(Rgb(img, 0, 0), c.px00);
    EXPECT_EQ(Rgb(img, 1, 0), c.px10);
    // The other types have no alpha buffer, and Alpha would dereference a null pointer.
    if (c.type == 7) {
      EXPECT_EQ(img->alphaPresent, 1);
      EXPECT_EQ(img->alphaInUse, 1);
      EXPECT_EQ(Alpha(img, 0, 0), 255u);
      EXPECT_EQ(Alpha(img, 1, 0), 0u);
      EXPECT_EQ(Alpha(img, 0, 1), 128u);
    }
    Snapshot(img, std::string("tga_") + (c.type == 7 ? "rgba" : c.type == 9 ? "mapped" : "grey"));
    ZK_IMAGE_DISPOSE(&img);
  }
}

struct TgaBadCase {
  const char* name;
  std::function<void(TgaSpec*)> spoil;
  u8 read;
  // In the default data this pixel is blue, so 0 shows that the row was not filled, and 0x000009
  // that the pixel came from the spoiled data.
  u32 lastRow;  // pixel (0, 1) of a partly read picture
};

// Faults in the header or colour map refuse the file, whereas missing pixel data gives return
// value 1 and a picture that is black where nothing was read.
TEST_F(Images, MalformedTargaFilesAreRefusedOrPartlyRead) {
  // The first map claims 300 entries, 900 bytes, but has 3. Cutting the data to 6 bytes leaves one
  // row of two 3-byte pixels. The raw packet announces two pixels and carries one, which still
  // arrives at (0, 1).
  const TgaBadCase cases[] = {
      {"colour map past the end", [](TgaSpec* t) {
         t->imageType = 1; t->depth = 8; t->mapLength = 300; t->map = Bgr(1, 1, 1); t->data = ""; t->footer = false;
       }, 0, 0},
      {"16-bit colour map", [](TgaSpec* t) {
         t->imageType = 1; t->depth = 8; t->mapLength = 1; t->mapBits = 16; t->map = "\1\1"; t->data = "\0\0\0\0";
       }, 0, 0},
      {"width 0", [](TgaSpec* t) { t->width = 0; }, 0, 0},
      {"height 0", [](TgaSpec* t) { t->height = 0; }, 0, 0},
      {"depth 8 true colour", [](TgaSpec* t) { t->depth = 8; }, 0, 0},
      {"image type 9", [](TgaSpec* t) { t->imageType = 9; }, 0, 0},
      {"raw data cut after a row", [](TgaSpec* t) { t->data.resize(6); t->footer = false; }, 1, 0},
      {"run past the data", [](TgaSpec* t) {
         t->imageType = 10; t->data = Repeat(2, Bgr(255, 0, 0)) + Raw(2, Bgr(0, 0, 9)); t->footer = false;
       }, 1, 0x000009},
      {"large picture, no data", [](TgaSpec* t) { t->width = t->height = 2000; t->data = ""; }, 1, 0},
  };
  for (const TgaBadCase& c : cases) {
    SCOPED_TRACE(c.name);
    TgaSpec t;
    t.data = Bgr(255, 0, 0) + Bgr(255, 0, 0) + Bgr(0, 0, 255) + Bgr(0, 0, 255);
    c.spoil(&t);
    const ZK_FSPEC location = Put("bad.tga", Tga(t));
    ZK_IMAGE* img = nullptr;
    EXPECT_EQ(ZK_IMAGE_EXT_READ_TGA(&img, nullptr, &location), c.read);
    EXPECT_EQ(img != nullptr, c.read == 1);
    if (img) {
      // The case without data expects black here; the other readable cases start with a red pixel.
      EXPECT_EQ(Rgb(img, 0, 0), t.data.empty() ? 0u : 0xFF0000u);
      EXPECT_EQ(Rgb(img, 0, 1), c.lastRow);
    }
    ZK_IMAGE_DISPOSE(&img);
  }
  // One byte more than the 18-byte header, all with the value 2: long enough to hold a header, yet
  // the peek must refuse it.
  const ZK_FSPEC tiny = Put("tiny.tga", std::string(19, '\2'));
  ZK_IMAGE_INFO info{};
  EXPECT_EQ(ZK_IMAGE_EXT_PEEK_TGA(&tiny, &info), 0);
}

// ---- PICT -------------------------------------------------------------------------

// tests/fixtures/four_colors.pict, assembled opcode by opcode: a 512-byte
// zero header; picture size 168, frame (0, 0, 2, 4); version opcode 0x0011
// 0x02FF; header opcode 0x0C00 (version -2, 72 dpi, source rect); clip region
// 0x0001 of the frame; PackBitsRect 0x0098 with an 8-bit pixel map of row
// bytes 4 (under 8: rows unpacked), a colour table red, green, blue, yellow,
// source and destination rect the frame, mode srcCopy, rows 0 1 2 3 and
// 3 2 1 0; end opcode 0x00FF.
TEST_F(Images, TheHandMadePictReadsItsPixelsWithAlphaFromTheDrawing) {
  const ZK_FSPEC location = Fixture("four_colors.pict");
  ZK_IMAGE_INFO info{};
  ASSERT_EQ(ZK_IMAGE_EXT_GET_INFO(&location, &info), 1);  // by its extension
  EXPECT_EQ(info.reader, ZK_IMAGE_READER_PICT);
  EXPECT_EQ(info.width, 4);
  EXPECT_EQ(info.height, 2);
  EXPECT_EQ(info.type, 7);
  ZK_IMAGE* img = ZK_IMAGE_EXT_READ_EXTENDED(&location, nullptr, 0);
  ASSERT_NE(img, nullptr);
  // The rows are palette indices 0 1 2 3 and 3 2 1 0; the reversed second row reveals a flip in
  // either direction.
  const u32 want[2][4] = {{0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00}, {0xFFFF00, 0x0000FF, 0x00FF00, 0xFF0000}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(Rgb(img, x, y), want[y][x]) << x << "," << y;
  EXPECT_EQ(img->alphaPresent, 1);
  EXPECT_EQ(img->alphaInUse, 1);
  // The file stores no alpha. The opaque value comes from the drawing having covered this pixel.
  EXPECT_EQ(Alpha(img, 3, 1), 255u);
  Snapshot(img, "pict");
  ZK_IMAGE_DISPOSE(&img);
}

TEST_F(Images, PictFilesWithoutAPictureOrWithABadFrameAreRefused) {
  std::ifstream in(std::string(ZK_TEST_FIXTURES_DIR) + "/four_colors.pict", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string good = ss.str();
  // After the 512-byte header come a 2-byte size and the frame as top, left, bottom, right, two
  // bytes each and big-endian. That puts bottom at 512 + 6 and right at 512 + 8.
  auto frame = [&](i16 bottom, i16 right) {
    std::string s = good;
    s[512 + 6] = char(bottom >> 8), s[512 + 7] = char(bottom);
    s[512 + 8] = char(right >> 8), s[512 + 9] = char(right);
    return s;
  };
  struct Case {
    const char* name;
    std::string bytes;
    // The peek needs just the size and frame, so it accepts the file with spoiled opcodes, whose
    // first 522 bytes are intact; the read then fails on the drawing itself.
    u8 peek;
  } cases[] = {
      {"exactly 512 bytes", std::string(512, '\0'), 0},
      {"zero width", frame(2, 0), 0},
      {"negative height", frame(-3, 4), 0},
      {"opcodes the coder refuses", good.substr(0, 512 + 10) + std::string(64, '\xEE'), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ZK_FSPEC location = Put("bad.pict", c.bytes);
    ZK_IMAGE_INFO info{};
    EXPECT_EQ(ZK_IMAGE_EXT_PEEK_PICT(&location, &info), c.peek);
    ZK_IMAGE* img = nullptr;
    EXPECT_EQ(ZK_IMAGE_EXT_READ_PICT(&img, nullptr, &location), 0);
    EXPECT_EQ(img, nullptr);
  }
}

TEST_F(Images, DrawPictureDrawsRealPictDataStretched) {
  std::ifstream in(std::string(ZK_TEST_FIXTURES_DIR) + "/four_colors.pict", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  // The 512-byte header belongs to the file format. Picture data in memory starts at the size
  // field, so it has to be cut off first.
  const std::string pict = ss.str().substr(512);
  void* handle = MEM_COPY_MEM(pict.data(), u32(pict.size()), MEM_FLAGS_DEFAULT);
  TestGdi dst(8, 4);
  const Rect all{0, 0, 4, 8};
  ZKGDI_SAVE save{};
  // The drawing call is guarded and needs an entered context; the pair has to close before dst is
  // destroyed.
  GDI_ENTER(&dst, &save);
  DRW_DRAW_PICTURE(&dst, &all, handle);
  GDI_LEAVE(&dst, &save);
  EXPECT_EQ(CV_GET_RAW(dst.canvas, 0, 0) & 0xFFFFFF, 0xFF0000u);
  // The 4 x 2 picture is doubled in both directions, so (7, 3) comes from (3, 1), red, and (6, 0)
  // from (3, 0), yellow.
  EXPECT_EQ(CV_GET_RAW(dst.canvas, 7, 3) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(CV_GET_RAW(dst.canvas, 6, 0) & 0xFFFFFF, 0xFFFF00u);
  MEM_DISPOSE_PTR(&handle);
}

// ---- decoded stills and movie frames --------------------------------------------

TEST_F(Images, DecodedStillsReadWithTheirTypesAndNoAlpha) {
  // Each still is made by ffmpeg from one colour given as raw bytes, 8 x 6.
  struct Case {
    const char* name;
    // raw holds the bytes of one pixel in the layout named by inFormat, and args are further
    // ffmpeg options placed before the output file.
    std::string inFormat, raw, args, file;
    u16 type;
    u32 px;      // pixel (1, 1)
    u32 slack;   // per-channel tolerance of lossy codecs
    bool direct; // the extension picks our own reader; ask the decoder itself
  } cases[] = {
      {"PNG with alpha", "rgba", std::string("\x20\xC0\x40\x80", 4), "", "a.png", 7, 0x20C040, 0, false},
      {"JPEG", "rgb24", "\x20\x40\xE0", "", "b.jpg", 6, 0x2040E0, 8, false},
      {"TIFF", "rgb24", "\xC0\x80\x20", "", "c.tif", 6, 0xC08020, 0, false},
      {"grey PNG", "gray", "\x80", "", "d.png", 9, 0x808080, 0, false},
      {"paletted PNG", "rgb24", std::string("\xFF\x00\x00", 3), "-vf 'split[a][b];[a]palettegen[p];[b][p]paletteuse'", "e.png", 9, 0xFF0000, 0, false},
      {"GIF, decoded with alpha", "rgb24", std::string("\x00\x00\xFF", 3), "", "g.gif", 7, 0x0000FF, 0, false},
      {"16-bit BMP", "rgb24", std::string("\xF8\x00\x00", 3), "-pix_fmt rgb555le", "f.bmp", 5, 0xF80000, 8, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string raw;
    // 8 x 6 = 48 copies of the pixel; ffmpeg takes raw video without a header, so the byte count
    // has to match the size and format given on the command line.
    for (int i = 0; i < 8 * 6; ++i) raw += c.raw;
    dir_.Write("still.raw", raw);
    const ZK_FSPEC location = Made("-f rawvideo -pix_fmt " + c.inFormat + " -s 8x6 -i '" + PathOf("still.raw") + "' -frames:v 1 " + c.args,
                               c.file);
    ZK_IMAGE_INFO info{};
    ZK_IMAGE* img = nullptr;
    if (c.direct) {
      ASSERT_EQ(ZK_IMAGE_EXT_PEEK_QT(&location, &info), 1);
      ASSERT_EQ(ZK_IMAGE_EXT_READ_QT(&img, &info, &location, 0), 1);
    } else {
      img = ZK_IMAGE_EXT_READ_EXTENDED(&location, &info, 0);
      ASSERT_NE(img, nullptr);
    }
    EXPECT_EQ(info.reader, ZK_IMAGE_READER_QT);
    EXPECT_EQ(info.type, c.type);
    EXPECT_EQ(img->type, c.type);
    EXPECT_EQ(img->width, 8);
    EXPECT_EQ(img->height, 6);
    // Holds for the type 7 results too: the decoder path reports no alpha even for the PNG stored
    // with 0x80, and its colour comes back unchanged.
    EXPECT_EQ(img->alphaPresent, 0);
    const u32 got = Rgb(img, 1, 1);
    // Compares channel by channel, since a tolerance on the packed number would let one channel's
    // error spill into another. In the 555 BMP, 0xF8 becomes 31, which widens to 0xFF: 7 off,
    // within the slack of 8.
    for (int sh = 0; sh < 24; sh += 8)
      EXPECT_NEAR(double((got >> sh) & 0xFF), double((c.px >> sh) & 0xFF), c.slack) << std::hex << got;
    Snapshot(img, "decoded_" + c.file.substr(0, c.file.find('.')) + "_" + c.file.substr(c.file.find('.') + 1));
    ZK_IMAGE_DISPOSE(&img);
  }
}

TEST_F(Images, FrameTwoOfAMovieIsTakenAtTwoFramesOfTheCurrentTimebase) {
  // Four frames at 25 fps: red, green, blue, white; QuickTime Animation keeps
  // the colours exact.
  std::string frames;
  // Each frame has a single colour, so one pixel tells which frame was decoded.
  const u32 colours[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
  for (u32 c : colours)
    for (int i = 0; i < 16 * 16; ++i) frames += std::string{char(c >> 16), char(c >> 8), char(c)};
  dir_.Write("frames.rgb", frames);
  const ZK_FSPEC location = Made("-f rawvideo -pix_fmt rgb24 -s 16x16 -r 25 -i '" + PathOf("frames.rgb") +
                                 "' -c:v qtrle",
                             "clip.mov");
  ZK_IMAGE_INFO info{};
  ASSERT_EQ(ZK_IMAGE_EXT_GET_INFO(&location, &info), 1);
  EXPECT_EQ(info.reader, ZK_IMAGE_READER_QT);
  EXPECT_EQ(info.type, 7);
  EXPECT_EQ(info.width, 16);
  // Covers the first frame, one in the middle and the last, where a time rounded up would run past
  // the end of the clip.
  for (u32 n : {0u, 2u, 3u}) {
    ZK_IMAGE* img = ZK_IMAGE_EXT_READ_EXTENDED(&location, nullptr, n);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->type, 7);
    EXPECT_EQ(img->alphaPresent, 0);
    EXPECT_EQ(Rgb(img, 5, 5), colours[n]) << "frame " << n;
    if (n == 2) Snapshot(img, "movie_frame2");
    ZK_IMAGE_DISPOSE(&img);
  }
}

TEST_F(Images, WithoutTheMovieServiceOrADecoderTheFileIsRefused) {
  const ZK_FSPEC png = Made("-f lavfi -i color=c=red:s=4x4 -frames:v 1", "p.png");
  // MacPaint: a 512-byte header and packed 1-bit rows; FFmpeg has no decoder.
  std::string paint(512, '\0');
  // In PackBits a count byte of 0xB9, 185, repeats the next byte 257 - 185 = 72 times, and 72
  // bytes are the 576 pixels of a row.
  for (int row = 0; row < 720; ++row) paint += std::string("\xB9\x00", 2);  // 72 zero bytes a row
  const ZK_FSPEC pntg = Put("paint.bin", paint);
  // The name paint.bin says nothing about the content, so the file type property is what marks
  // this file as a picture.
  ASSERT_EQ(ZK_FS_OBJ_SET_PROPERTY(&pntg, ZK_FS_PROP_TYPE, nullptr, FOURCC("PNTG")), 1);
  // A PNG signature over nothing a decoder can describe.
  const ZK_FSPEC broken = Put("broken.png", std::string("\x89PNG\r\n\x1A\n", 8) + std::string(100, '\x11'));

  // The queue may already hold messages from earlier work, so the checks compare with this count
  // and not with zero.
  const u32 waiting = ZK_CORE_MSG_WAITING();
  EXPECT_EQ(ZK_IMAGE_EXT_READ_EXTENDED(&pntg, nullptr, 0), nullptr);
  EXPECT_EQ(ZK_CORE_MSG_WAITING(), waiting);  // no picture stream: refused quietly
  EXPECT_EQ(ZK_IMAGE_EXT_READ_EXTENDED(&broken, nullptr, 0), nullptr);
  EXPECT_EQ(ZK_CORE_MSG_WAITING(), waiting + 1);  // a stream it could not describe is reported
  // The control: the same PNG reads while the service is registered, so its refusal further down
  // can be put down to the unregistering.
  ZK_IMAGE* img = ZK_IMAGE_EXT_READ_EXTENDED(&png, nullptr, 0);
  EXPECT_NE(img, nullptr);
  ZK_IMAGE_DISPOSE(&img);

  // The number is the one SetUp registered under, and SetUp registers it again for the next test.
  ZK_CORE_VAR_UNREGISTER(1);
  EXPECT_EQ(_ZK_IMAGE_INIT_QT(), 0);
  EXPECT_EQ(ZK_IMAGE_EXT_READ_EXTENDED(&png, nullptr, 0), nullptr);
  ZK_IMAGE_INFO info{};
  EXPECT_EQ(ZK_IMAGE_EXT_PEEK_QT(&png, &info), 0);
}

TEST_F(Images, ReadingShowsTheBusyCursorAndPutsTheOldOneBack) {
  CU_SET(7);
  TgaSpec t;
  // 12 bytes are the four 3-byte pixels of the default 2 x 2 picture.
  t.data = std::string(12, '\5');
  const ZK_FSPEC location = Put("c.tga", Tga(t));
  ZK_IMAGE* img = ZK_IMAGE_EXT_READ_EXTENDED(&location, nullptr, 0);
  EXPECT_NE(img, nullptr);
  // 7 was set before the read, so any other value means that the reader left its own cursor in
  // place.
  EXPECT_EQ(CU_GET(), 7);
  ZK_IMAGE_DISPOSE(&img);
  // The cursor is process-wide, so it is reset to keep 7 from reaching later tests.
  CU_RESET();
}

}  // namespace
