// The still-image service over files that ffmpeg writes and PICT data taken
// from the hand-assembled fixture.
#include "platform/movie/image.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/tempdir.h"

namespace {

using zktest::RunShell;
using zktest::TempDir;

// Feeds movies, stills and PICT bytes to the image service and checks what peeking and decoding
// each give back. A test writes raw colours into its own `dir_`, lets ffmpeg turn them into a
// movie or PNG, and hands over the path; PICT bytes go in straight from memory. Results land in a
// MOVIE_IMAGE, whose pixels are read as four bytes each, alpha first, at depth 32 and as three
// bytes at depth 24. Tests reuse one MOVIE_IMAGE across calls, so they also show what a later call
// leaves behind from an earlier one.
class StillService : public ::testing::Test {
 protected:
  // Four 16 x 16 frames at 25 fps, red, green, blue, white, in a movie kept
  // under `name`.
  std::string Movie(const std::string& name) {
    std::string frames;
    // Each colour fills 16 * 16 * 3 = 768 bytes. The raw input has no frame marks, so ffmpeg cuts
    // frames by this size alone.
    for (u32 c : kColours)
      for (int i = 0; i < 16 * 16; ++i) frames += std::string{char(c >> 16), char(c >> 8), char(c)};
    dir_.Write("frames.rgb", frames);
    const std::string out = (dir_.path() / name).string();
    // "-f mov" fixes the container, so `name` may carry a misleading extension. qtrle is lossless,
    // which lets the tests compare colours exactly.
    EXPECT_EQ(RunShell("ffmpeg -v error -y -f rawvideo -pix_fmt rgb24 -s 16x16 -r 25 -i '" +
                       (dir_.path() / "frames.rgb").string() + "' -c:v qtrle -f mov '" + out + "'"),
              0);
    return out;
  }
  static u32 Argb(const MOVIE_IMAGE& m, int x, int y) {
    // Rows are taken as packed, four bytes a pixel, so this suits 32-bit pictures and would
    // misread the 24-bit ones.
    const u8* p = &m.pixels[(size_t(y) * m.width + x) * 4];
    return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3];
  }
  static constexpr u32 kColours[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
  TempDir dir_;
};

TEST_F(StillService, AMovieIsAMovieWhateverItsNameAndFramesAreTakenByTime) {
  const std::string mov = Movie("looks_like.png");
  MOVIE_IMAGE m;
  ASSERT_EQ(MOVIE_IMAGE_PEEK(mov, &m), MOVIE_IMAGE_OK);
  EXPECT_EQ(m.fromMovie, 1);
  EXPECT_EQ(m.depth, 32);
  EXPECT_EQ(m.width, 16);
  // A frame lasts 0.04 s: 0.079 still falls in the second, 0.08 starts the third, and 9.0, far
  // past the end at 0.16, gives the last one.
  const struct {
    f64 seconds;
    u32 colour;
  } cases[] = {{0.0, 0xFF0000}, {0.04, 0x00FF00}, {0.079, 0x00FF00}, {0.08, 0x0000FF}, {9.0, 0xFFFFFF}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    ASSERT_EQ(MOVIE_IMAGE_DECODE(mov, c.seconds, &m), MOVIE_IMAGE_OK);
    ASSERT_EQ(m.pixels.size(), 16u * 16u * 4u);
    EXPECT_EQ(Argb(m, 3, 3), 0xFF000000u | c.colour);
  }
}

TEST_F(StillService, FilesWithoutAPictureAreRefusedWithTheirReason) {
  const struct {
    const char* name;
    std::string bytes;
    bool described;  // a picture stream was found but not described
  } cases[] = {
      {"empty", "", false},
      {"text", "just some words, nothing else", false},
      {"PNG signature, no header", std::string("\x89PNG\r\n\x1A\n", 8) + std::string(64, '\x11'), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.Write("f.bin", c.bytes).string();
    MOVIE_IMAGE m;
    const i32 peek = MOVIE_IMAGE_PEEK(path, &m);
    // Either reason will do for the damaged PNG; what matters is that it differs from a file where
    // no picture was recognised.
    if (c.described) {
      EXPECT_TRUE(peek == MOVIE_IMAGE_NO_DESCRIPTION || peek == MOVIE_IMAGE_NO_BOUNDS) << peek;
    } else {
      EXPECT_EQ(peek, MOVIE_IMAGE_CANNOT_OPEN);
    }
    EXPECT_NE(MOVIE_IMAGE_DECODE(path, 0, &m), MOVIE_IMAGE_OK);
    EXPECT_TRUE(m.pixels.empty());
  }
  MOVIE_IMAGE m;
  EXPECT_EQ(MOVIE_IMAGE_PEEK((dir_.path() / "missing.png").string(), &m), MOVIE_IMAGE_CANNOT_OPEN);
}

TEST_F(StillService, AStillPeekedThenRewrittenDecodesAsItIsNow) {
  const std::string png = (dir_.path() / "s.png").string();
  auto make = [&](const char* rgb) {
    std::string raw;
    // The length is given because the colours hold zero bytes, at which a plain C string append
    // would stop.
    for (int i = 0; i < 8 * 8; ++i) raw.append(rgb, 3);
    dir_.Write("s.raw", raw);
    ASSERT_EQ(RunShell("ffmpeg -v error -y -f rawvideo -pix_fmt rgb24 -s 8x8 -i '" + (dir_.path() / "s.raw").string() +
                       "' -frames:v 1 '" + png + "'"),
              0);
  };
  make("\xFF\x00\x00");
  MOVIE_IMAGE m;
  ASSERT_EQ(MOVIE_IMAGE_PEEK(png, &m), MOVIE_IMAGE_OK);
  EXPECT_EQ(m.depth, 24);
  EXPECT_TRUE(m.pixels.empty());
  // The same path now holds blue. Anything kept from the peek would show as red, with 0xFF in byte
  // 0 instead of byte 2.
  make("\x00\x00\xFF");
  ASSERT_EQ(MOVIE_IMAGE_DECODE(png, 0, &m), MOVIE_IMAGE_OK);
  ASSERT_EQ(m.pixels.size(), 8u * 8u * 3u);
  EXPECT_EQ(m.pixels[0], 0);
  EXPECT_EQ(m.pixels[2], 0xFF);
  // Peek and read of an unchanged file agree.
  ASSERT_EQ(MOVIE_IMAGE_PEEK(png, &m), MOVIE_IMAGE_OK);
  ASSERT_EQ(MOVIE_IMAGE_DECODE(png, 0, &m), MOVIE_IMAGE_OK);
  EXPECT_EQ(m.pixels[2], 0xFF);
  EXPECT_EQ(m.width, 8);
}

std::string Fixture() {
  std::ifstream in(std::string(ZK_TEST_FIXTURES_DIR) + "/four_colors.pict", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  // Skips the 512-byte header that a PICT file has before its picture data. The fixture must be at
  // least that long, or substr throws.
  return ss.str().substr(512);
}

TEST_F(StillService, PictDataDecodesToItsFrameAndNoLarger) {
  const std::string pict = Fixture();
  MOVIE_IMAGE m;
  ASSERT_EQ(MOVIE_PICT_DECODE(pict.data(), pict.size(), &m), 1);
  EXPECT_EQ(m.width, 4);
  EXPECT_EQ(m.height, 2);
  EXPECT_EQ(Argb(m, 0, 0), 0xFFFF0000u);
  EXPECT_EQ(Argb(m, 3, 0), 0xFFFFFF00u);
  EXPECT_EQ(Argb(m, 0, 1), 0xFFFFFF00u);

  // The pixel map claims 2000 x 2000 rows of its 4 bytes inside a 4 x 2
  // frame, with the rows there: the coder may not make the larger picture.
  std::string big = pict.substr(0, pict.size() - 10);  // up to the pixel rows
  // Offset 0x23C is counted in the file, so the 0x200 bytes that Fixture drops come off: 60 in
  // `pict`.
  const size_t bounds = 0x23C - 0x200;                  // bottom and right of the pixel map's bounds
  // 0x07D0 is 2000, high byte first, written once for bottom and once for right.
  big[bounds] = char(0x07), big[bounds + 1] = char(0xD0);
  big[bounds + 2] = char(0x07), big[bounds + 3] = char(0xD0);
  big += std::string(2000 * 4, '\1') + std::string("\x00\xFF", 2);
  EXPECT_EQ(MOVIE_PICT_DECODE(big.data(), big.size(), &m), 0);
  // Data cut off early or all zero must be refused, leaving no pixels from the 4 x 2 picture
  // decoded into `m` above.
  for (const std::string& bad : {pict.substr(0, 9), std::string(10, '\0'), pict.substr(0, 40)}) {
    EXPECT_EQ(MOVIE_PICT_DECODE(bad.data(), bad.size(), &m), 0);
    EXPECT_TRUE(m.pixels.empty());
  }
}

}  // namespace
