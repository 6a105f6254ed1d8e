// Playing a movie model on the fake clock: the time base's rate, loop,
// active segment and ends, and the frame drawn when the time comes.
#include "platform/movie/play.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/clock/clock.h"
#include "support/tempdir.h"

namespace {

using zktest::RunShell;
using zktest::TempDir;

// Plays small movies that ffmpeg makes, on a clock that moves only when a test advances it, so the
// times read back can be compared exactly. The movies are made once for the suite in a shared
// temporary directory, while each test opens its own model and can change its fields without
// touching the next. Some tests run the time base and check the time, rate and done flag it
// reports. The others give the model a pixel buffer, run its play task and compare the result with
// ffmpeg's decode of the same picture.
class MoviePlay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The directory has to exist first, since File() reads dir_ to build its paths.
    dir_ = new TempDir;
    ASSERT_EQ(RunShell("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=3 -c:v qtrle '" +
                       File("bars.mov") + "'"),
              0);
    // A picture whose alpha rises from left to right.
    ASSERT_EQ(RunShell("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=25:duration=0.2 -vf "
                       "\"format=argb,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='X*4'\" -c:v qtrle -pix_fmt argb '" +
                       File("alpha.mov") + "' && ffmpeg -v error -y -i '" + File("alpha.mov") +
                       "' -frames:v 1 -f rawvideo -pix_fmt argb '" + File("alpha.argb") + "'"),
              0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override { PLAT_CLOCK_FAKE_SET(1000000, 0, 0, 0); }
  void TearDown() override { PLAT_CLOCK_FAKE_OFF(); }
  static std::string File(const std::string& n) { return dir_->str() + "/" + n; }

  struct Closer {
    void operator()(MOVIE_MODEL* m) { MOVIE_MODEL_CLOSE(&m); }
  };
  using Model = std::unique_ptr<MOVIE_MODEL, Closer>;
  // A failed open is only an EXPECT here, because ASSERT cannot be used in a function that returns
  // a value. Callers therefore check the model themselves before using it.
  static Model Open() {
    MOVIE_MODEL* m = nullptr;
    EXPECT_EQ(MOVIE_MODEL_OPEN(File("bars.mov"), &m), MOVIE_OK);
    return Model(m);
  }
  // Milliseconds as movie time.
  static i64 Ms(const MOVIE_MODEL* m, i64 ms) { return ms * m->timeScale / 1000; }
  // Advances the fake clock in steps of 10 ms, reading the time base on each.
  static void Run(MOVIE_MODEL* m, i64 ms) {
    // The clock counts microseconds, so 10000 is one 10 ms step. A length that is no multiple of
    // 10 is rounded up to the next step, and 0 does nothing.
    for (i64 at = 0; at < ms; at += 10) {
      PLAT_CLOCK_FAKE_ADVANCE(10000);
      MOVIE_TIMEBASE_GET_TIME(m);
    }
  }

  static TempDir* dir_;
};
TempDir* MoviePlay::dir_ = nullptr;

std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST_F(MoviePlay, TheTimeBaseFollowsRateLoopAndSegment) {
  // The movie lasts 3 s. Segment -1: the whole movie.
  const struct {
    const char* name;
    // Rates are 16.16 fixed point: 0x10000 is normal speed, 0x8000 half speed, and a negative rate
    // plays backwards. Going backwards twice as fast from 1000 ms for 400 ms gives 1000 - 2 * 400
    // = 200.
    i32 rate;
    u8 loop;
    i64 segStart, segLength;  // ms
    // A loop carries the overshoot on: 1500 + 700 = 2200 is 200 past a segment ending at 2000, so
    // the time is 1200. Backwards, 1000 - 1500 = -500 comes in again from the end at 2500. A start
    // outside the segment is moved to its edge, so from 0 the run counts from 1000.
    i64 from, run, expect;    // ms
    u8 done;
  } cases[] = {
      {"forward", 0x10000, 0, -1, 0, 0, 2000, 2000, 0},
      {"half speed", 0x8000, 0, -1, 0, 0, 1000, 500, 0},
      {"stops at the end", 0x10000, 0, -1, 0, 0, 3500, 3000, 1},
      {"loops at the end", 0x10000, 1, -1, 0, 0, 3500, 500, 0},
      {"backwards twice", -0x20000, 0, -1, 0, 1000, 400, 200, 0},
      {"stops at the start", -0x20000, 0, -1, 0, 1000, 600, 0, 1},
      {"loops backwards", -0x10000, 1, -1, 0, 1000, 1500, 2500, 0},
      {"begins inside the segment", 0x10000, 0, 1000, 1000, 0, 500, 1500, 0},
      {"loops in the segment", 0x10000, 1, 1000, 1000, 1500, 700, 1200, 0},
      {"stops at the segment's end", 0x10000, 0, 1000, 1000, 1500, 1200, 2000, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Model m = Open();
    ASSERT_TRUE(m);
    // The expected ends in the table hold only if the movie lasts exactly 3000 ms in its own time
    // scale.
    ASSERT_EQ(Ms(m.get(), 3000), i64(m->duration));
    m->looping = c.loop;
    if (c.segStart >= 0) {
      m->segmentStart = Ms(m.get(), c.segStart);
      m->segmentDuration = Ms(m.get(), c.segLength);
    }
    MOVIE_TIMEBASE_SET_TIME(m.get(), Ms(m.get(), c.from));
    MOVIE_TIMEBASE_SET_RATE(m.get(), c.rate);
    Run(m.get(), c.run);
    EXPECT_EQ(MOVIE_TIMEBASE_GET_TIME(m.get()), Ms(m.get(), c.expect));
    EXPECT_EQ(MOVIE_MODEL_GET_TIME(m.get()), Ms(m.get(), c.expect));
    EXPECT_EQ(MOVIE_TIMEBASE_DONE(m.get()), c.done);
    // Reaching an end without looping also sets the rate to 0, while a looping movie keeps the
    // rate it was given.
    EXPECT_EQ(MOVIE_TIMEBASE_GET_RATE(m.get()), c.done ? 0 : c.rate);
  }
}

TEST_F(MoviePlay, TheTimeBaseGoesOnFromATimeSetWhilePlayingAndHoldsAtRateZero) {
  Model m = Open();
  ASSERT_TRUE(m);
  MOVIE_TIMEBASE_SET_RATE(m.get(), 0x10000);
  Run(m.get(), 500);
  // The rate is left alone here, so play goes on from the new time: 2000 + 300 = 2300.
  MOVIE_MODEL_SET_TIME(m.get(), Ms(m.get(), 2000));
  Run(m.get(), 300);
  EXPECT_EQ(MOVIE_TIMEBASE_GET_TIME(m.get()), Ms(m.get(), 2300));
  MOVIE_TIMEBASE_SET_RATE(m.get(), 0);
  Run(m.get(), 1000);
  EXPECT_EQ(MOVIE_TIMEBASE_GET_TIME(m.get()), Ms(m.get(), 2300));
  // A time outside the movie is held at its ends; the done flag goes.
  Run(m.get(), 0);
  MOVIE_TIMEBASE_SET_RATE(m.get(), 0x10000);
  // From 2300 ms another 1000 would reach 3300, past the end at 3000, so the time base stops and
  // is done.
  Run(m.get(), 1000);
  EXPECT_EQ(MOVIE_TIMEBASE_DONE(m.get()), 1);
  // This is -5 units of movie time, not milliseconds.
  MOVIE_TIMEBASE_SET_TIME(m.get(), -5);
  EXPECT_EQ(MOVIE_TIMEBASE_GET_TIME(m.get()), 0);
  EXPECT_EQ(MOVIE_TIMEBASE_DONE(m.get()), 0);
  MOVIE_TIMEBASE_SET_TIME(m.get(), Ms(m.get(), 9000));
  EXPECT_EQ(MOVIE_TIMEBASE_GET_TIME(m.get()), i64(m->duration));
}

TEST_F(MoviePlay, PlayingTwoSecondsDrawsFrameFifty) {
  Model m = Open();
  ASSERT_TRUE(m);
  PB_BUFFER* buf = nullptr;
  ASSERT_EQ(PB_CREATE(160, 120, PB_FORMAT_32_ARGB, 0, &buf), PB_OK);
  const PB_PLANE plane = PB_PLANE_OF(buf);
  MOVIE_MODEL_SET_TARGET(m.get(), &plane);
  MOVIE_TIMEBASE_SET_RATE(m.get(), 0x10000);
  // 25 task steps a second, each drawing the frame due.
  for (int i = 0; i < 50; ++i) {
    PLAT_CLOCK_FAKE_ADVANCE(40000);
    ASSERT_EQ(MOVIE_MODEL_PLAY_TASK(m.get()), MOVIE_OK);
  }
  EXPECT_EQ(MOVIE_MODEL_GET_TIME(m.get()), Ms(m.get(), 2000));
  ASSERT_EQ(RunShell("ffmpeg -v error -y -i '" + File("bars.mov") +
                     "' -vf \"select=eq(n\\,50)\" -frames:v 1 -f rawvideo -pix_fmt argb '" + File("f50.argb") + "'"),
            0);
  const std::string theirs = Slurp(File("f50.argb"));
  ASSERT_EQ(theirs.size(), size_t(160 * 120 * 4));
  // Counts differing colour bytes; k starts at 1 to leave out alpha. The buffer's rows are
  // rowBytes apart, whereas ffmpeg's are packed at 160 * 4 bytes.
  size_t differ = 0;
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 160; ++x)
      for (int k = 1; k < 4; ++k)
        differ += plane.base[size_t(y) * plane.rowBytes + size_t(x) * 4 + size_t(k)] !=
                  u8(theirs[(size_t(y) * 160 + size_t(x)) * 4 + size_t(k)]);
  EXPECT_EQ(differ, 0u);
  PB_RELEASE(buf);
}

TEST_F(MoviePlay, TracksAreDrawnByTheirGraphicsMode) {
  // Over a target filled with one colour, each mode against the usual
  // compositing of ffmpeg's decode of the picture.
  const std::string pic = Slurp(File("alpha.argb"));
  ASSERT_EQ(pic.size(), size_t(64 * 48 * 4));
  const u8 under[4] = {255, 10, 200, 30};
  const struct {
    u16 mode;
    u16 op[3];
  } cases[] = {{0x40, {0x8000, 0x8000, 0x8000}}, {256, {0, 0, 0}}, {258, {0, 0, 0}}, {260, {0x8000, 0xFFFF, 0}}};
  // Each mode gets a fresh model and buffer, so no blend starts from the result of the one before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    MOVIE_MODEL* raw = nullptr;
    ASSERT_EQ(MOVIE_MODEL_OPEN(File("alpha.mov"), &raw), MOVIE_OK);
    Model m(raw);
    m->tracks[0].graphicsMode = c.mode;
    std::copy(c.op, c.op + 3, m->tracks[0].opColor);
    PB_BUFFER* buf = nullptr;
    ASSERT_EQ(PB_CREATE(64, 48, PB_FORMAT_32_ARGB, 0, &buf), PB_OK);
    const PB_PLANE plane = PB_PLANE_OF(buf);
    // The target is filled before the task runs, because the blending modes mix the picture with
    // what is already there.
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) std::copy(under, under + 4, plane.base + size_t(y) * plane.rowBytes + size_t(x) * 4);
    MOVIE_MODEL_SET_TARGET(m.get(), &plane);
    // No rate is set and the clock stands still, so the frame drawn is the one at time 0, the same
    // as in alpha.argb.
    ASSERT_EQ(MOVIE_MODEL_PLAY_TASK(m.get()), MOVIE_OK);
    int worst = 0;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) {
        const u8* s = reinterpret_cast<const u8*>(pic.data()) + (size_t(y) * 64 + size_t(x)) * 4;
        const u8* d = plane.base + size_t(y) * plane.rowBytes + size_t(x) * 4;
        const f64 a = s[0] / 255.0;
        for (int k = 1; k < 4; ++k) {
          // Mode 0x40 expects the picture's own colour, with neither alpha nor opColor having a
          // say.
          f64 want = s[k];
          if (c.mode == 256) want = s[k] * a + under[k] * (1 - a);
          // Here the colour is taken as already multiplied by alpha, so it is added whole and the
          // sum is capped at 255.
          if (c.mode == 258) want = std::min(255.0, s[k] + under[k] * (1 - a));
          if (c.mode == 260) {
            // Each channel has its own weight. At x = 32 alpha is 128, about 0.5, so red at 0x8000
            // weighs about 0.25, green at 0xFFFF about 0.5, and blue at 0 leaves the 30
            // underneath.
            const f64 w = a * c.op[k - 1] / 65535.0;
            want = s[k] * w + under[k] * (1 - w);
          }
          worst = std::max(worst, int(std::lround(std::fabs(want - d[k]))));
        }
      }
    // One step of difference is allowed for rounding.
    EXPECT_LE(worst, 1);
    PB_RELEASE(buf);
  }
}

}  // namespace
