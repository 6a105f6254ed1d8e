// The application movie object's transport requests served by its idle
// pass on the fake clock: play, pause and resume, running to the end,
// looping, shuttle, go to, step and its deadline, rewind, the end request,
// a rate through property 4, and the idle hook doing it on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "core/qt/qt.h"
#include "core/tools/tools.h"
#include "gui/wind_fixture.h"
#include "qtthing_support.h"
#include "media/qtmovie/qtmovie.h"
#include "movie_support.h"
#include "platform/clock/clock.h"
#include "platform/sound/sound.h"

namespace {

using zktest::RunShell;

std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class QtMoviePlay : public zkmedia::MovieFolderTest {
 protected:
  static void SetUpTestSuite() {
    MovieFolderTest::SetUpTestSuite();
    // 3 s: 75 frames at 25 a second, with a tone.
    ASSERT_EQ(RunShell("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=3 -f lavfi -i "
                       "sine=sample_rate=48000:duration=3 -c:v qtrle -c:a pcm_s16le '" +
                       File("av.mov") + "'"),
              0);
  }
  void SetUp() override {
    WindTest::SetUp();
    QT_INIT();
    SMPTE_SET_FORMAT(SMPTE_TB_25);
    PLAT_CLOCK_FAKE_SET(1000000, 0, 0, 0);
  }
  void TearDown() override {
    SND_RESET();
    PLAT_CLOCK_FAKE_OFF();
    WindTest::TearDown();
  }
  static QT_MOVIE* Open(u32 options) {
    ZK_FSPEC l{};
    EXPECT_EQ(FT_FSSpec_FROM_POSIX(File("av.mov").c_str(), &l), 1);
    return QT_MOVIE_OPEN(&l, options);
  }
  // Runs idle passes every 40 ms of the fake clock for ms milliseconds.
  static void Run(QT_MOVIE* r, int ms) {
    QT_MOVIE_IDLE(r);
    for (int at = 0; at < ms; at += 40) {
      PLAT_CLOCK_FAKE_ADVANCE(40000);
      QT_MOVIE_IDLE(r);
    }
  }
  static u32 Get(QT_MOVIE* r, u32 id) {
    u32 v = 0xDEAD;
    QT_MOVIE_GET_PROPERTY(r, id, &v);
    return v;
  }
  static u32 Frame(QT_MOVIE* r) { return Get(r, 7); }
};

TEST_F(QtMoviePlay, PlayPauseResumeAndRunToTheEnd) {
  // Sound only, as the sound module opens its players.
  QT_MOVIE* r = Open(0x300);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(Get(r, 13), 0u);
  EXPECT_EQ(QT_MOVIE_DO(r, 1, nullptr), 1);
  Run(r, 1000);
  EXPECT_EQ(Get(r, 13), 1u);
  EXPECT_EQ(Frame(r), 25u);
  u8 pause = 1;
  QT_MOVIE_DO(r, 4, &pause);
  Run(r, 1000);
  EXPECT_EQ(Get(r, 13), 0u);
  EXPECT_EQ(Get(r, 14), 1u);
  EXPECT_EQ(Frame(r), 25u);
  // Toggling a paused movie resumes it.
  QT_MOVIE_DO(r, 4, nullptr);
  Run(r, 1000);
  EXPECT_EQ(Get(r, 13), 1u);
  EXPECT_EQ(Frame(r), 50u);
  SMPTERec at = 0;
  QT_MOVIE_GET_PROPERTY(r, 6, &at);
  EXPECT_EQ(SMPTE_TIME2FRAMES(&at), 50u);
  // At the end it stops playing and stays on the end.
  Run(r, 1500);
  EXPECT_EQ(Get(r, 13), 0u);
  EXPECT_EQ(Get(r, 14), 0u);
  EXPECT_EQ(Frame(r), 75u);
  QT_MOVIE_DISPOSE(&r);
}

TEST_F(QtMoviePlay, ASoundPlayerIsHeardOnTheOutput) {
  ASSERT_TRUE(SND_USE_FILE_DEVICE(File("out.wav").c_str(), 48000, SND_FILE_STEPPED));
  QT_MOVIE* r = Open(0x300);
  ASSERT_NE(r, nullptr);
  QT_MOVIE_DO(r, 1, nullptr);
  SND_DEVICE* dev = SND_DEVICE_GET(0);
  for (int i = 0; i < 10; ++i) {
    Run(r, 0);
    SND_FILE_STEP(dev, 4800);
    PLAT_CLOCK_FAKE_ADVANCE(100000);
  }
  QT_MOVIE_DISPOSE(&r);
  SND_RESET();
  // The tone from the first frame on: ffmpeg's sine starts at 0 and rises.
  const std::string wav = Slurp(File("out.wav"));
  ASSERT_EQ(wav.size(), 44u + 48000u * 4u);
  const i16* pcm = reinterpret_cast<const i16*>(wav.data() + 44);
  i16 peak = 0;
  for (size_t i = 0; i < 48000 * 2; ++i) peak = std::max<i16>(peak, pcm[i]);
  EXPECT_GT(peak, 4000);
  EXPECT_GT(pcm[2 * 10], 0);
}

TEST_F(QtMoviePlay, ALoopingMovieKeepsPlaying) {
  QT_MOVIE* r = Open(0);
  ASSERT_NE(r, nullptr);
  u8 loop = 1;
  QT_MOVIE_SET_PROPERTY(r, 12, &loop);
  QT_MOVIE_DO(r, 1, nullptr);
  Run(r, 3400);
  EXPECT_EQ(Get(r, 13), 1u);
  EXPECT_EQ(Frame(r), 10u);
  QT_MOVIE_DO(r, 2, nullptr);
  Run(r, 400);
  EXPECT_EQ(Get(r, 13), 0u);
  EXPECT_EQ(Frame(r), 10u);
  QT_MOVIE_DISPOSE(&r);
}

TEST_F(QtMoviePlay, RequestsMoveTheMovieAsAsked) {
  // Each row: the request, then idle passes over `run` ms; the frame and
  // state after it. Rows follow on from each other.
  enum Kind { kDo, kGoToFrame, kRate, kShuttle };
  const struct {
    const char* name;
    Kind kind;
    u32 command;
    f64 value;
    int run;
    u32 frame;
    u16 state;
  } rows[] = {
      {"go to (command 10) pauses there", kDo, 10, 30, 400, 30, 4},
      {"a step moves one frame", kDo, 9, 0, 0, 31, 4},
      {"a second step", kDo, 9, 0, 200, 32, 4},
      {"shuttle 100 runs at 6.667", kShuttle, 11, 100, 240, 32 + 40, 11},
      {"shuttle -100 runs back at 2.5", kShuttle, 11, -100, 400, 72 - 25, 11},
      {"shuttle 0 pauses", kShuttle, 11, 0, 400, 47, 4},
      {"property 7 goes to a frame", kGoToFrame, 7, 60, 0, 60, 4},
      {"rewind: to the start, stopped", kDo, 3, 0, 400, 0, 0},
      {"property 4 plays at its rate", kRate, 4, 2.0, 1000, 50, 1},
      {"the end request: to the end, paused", kDo, 7, 0, 400, 75, 4},
      {"play at the end falls back at once", kDo, 1, 0, 200, 75, 0},
  };
  QT_MOVIE* r = Open(0);
  ASSERT_NE(r, nullptr);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    switch (row.kind) {
      case kDo: {
        SMPTERec at = SMPTE_FRAMES2TIME(u32(row.value));
        QT_MOVIE_DO(r, row.command, row.command == 10 ? &at : nullptr);
        break;
      }
      case kGoToFrame: {
        u32 frames = u32(row.value);
        QT_MOVIE_SET_PROPERTY(r, 7, &frames);
        break;
      }
      case kRate: {
        i32 rate = FLOAT_TO_FIXED(f32(row.value));
        QT_MOVIE_SET_PROPERTY(r, 4, &rate);
        break;
      }
      case kShuttle: {
        f32 speed = f32(row.value);
        QT_MOVIE_DO(r, 11, &speed);
        break;
      }
    }
    Run(r, row.run);
    EXPECT_NEAR(f64(Frame(r)), f64(row.frame), 1.0);
    EXPECT_EQ(r->currentState, row.state);
  }
  QT_MOVIE_DISPOSE(&r);
}

TEST_F(QtMoviePlay, AStepPastItsDeadlineIsDropped) {
  QT_MOVIE* r = Open(0);
  ASSERT_NE(r, nullptr);
  QT_MOVIE_DO(r, 9, nullptr);
  PLAT_CLOCK_FAKE_ADVANCE(3100000);
  QT_MOVIE_IDLE(r);
  EXPECT_EQ(Frame(r), 0u);
  EXPECT_EQ(r->stepTarget, SMPTE_INVALID);
  // Within the deadline it is served.
  QT_MOVIE_DO(r, 9, nullptr);
  PLAT_CLOCK_FAKE_ADVANCE(2900000);
  QT_MOVIE_IDLE(r);
  EXPECT_EQ(Frame(r), 1u);
  QT_MOVIE_DISPOSE(&r);
}

TEST_F(QtMoviePlay, TheIdleHookServesOpenMoviesUntilTheyGo) {
  QT_MOVIE* a = Open(0);
  QT_MOVIE* b = Open(0);
  ASSERT_TRUE(a && b);
  QT_MOVIE_DO(a, 1, nullptr);
  QT_MOVIE_DO(b, 1, nullptr);
  ZK_CORE_HOOK_CALL(ZK_HOOK_FOREGROUND);
  PLAT_CLOCK_FAKE_ADVANCE(400000);
  ZK_CORE_HOOK_CALL(ZK_HOOK_FOREGROUND);
  EXPECT_EQ(Frame(a), 10u);
  EXPECT_EQ(Get(b, 13), 1u);
  QT_MOVIE_DISPOSE(&a);
  PLAT_CLOCK_FAKE_ADVANCE(400000);
  ZK_CORE_HOOK_CALL(ZK_HOOK_FOREGROUND);
  EXPECT_EQ(Frame(b), 20u);
  QT_MOVIE_DISPOSE(&b);
  // No record left: the pass has nothing to serve and nothing breaks.
  ZK_CORE_HOOK_CALL(ZK_HOOK_FOREGROUND);
}

}  // namespace
