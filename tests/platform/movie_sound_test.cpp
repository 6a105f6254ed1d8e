// A playing movie's sound on the stepped file device against ffmpeg's
// decode of the movie: the samples, volume, balance, a disabled track and a
// mono track on both sides.
#include "platform/movie/playsound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/clock/clock.h"
#include "platform/movie/play.h"
#include "support/tempdir.h"

namespace {

using zktest::RunShell;
using zktest::TempDir;

// Plays a movie's sound through a device that writes a WAV file and moves on only when stepped,
// then compares the file's samples or the level meters with what is expected. In each round the
// sound task runs first, then the device and the fake clock move on by the same 100 ms, so sound
// and movie time stay together. The source movies and ffmpeg's raw decodes of them are made once
// for the suite.
std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Reads the bytes after skip as 16-bit samples in the machine's own byte order; an odd byte at the
// end is dropped.
std::vector<i16> Samples(const std::string& bytes, size_t skip) {
  std::vector<i16> out;
  // Without this check the unsigned subtraction below would wrap to a huge size.
  if (bytes.size() < skip) return out;
  out.resize((bytes.size() - skip) / 2);
  std::memcpy(out.data(), bytes.data() + skip, out.size() * 2);
  return out;
}

class MovieSound : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    // Left 440 Hz, right 1000 Hz; and a mono tone.
    const std::string d = dir_->str() + "/";
    ASSERT_EQ(RunShell("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 -f lavfi -i "
                       "sine=frequency=1000:sample_rate=48000:duration=1 -filter_complex amerge=inputs=2 -c:a "
                       "pcm_s16le '" + d + "stereo.mov' && ffmpeg -v error -y -f lavfi -i "
                       "sine=frequency=300:sample_rate=48000:duration=1 -c:a pcm_s16le '" + d + "mono.mov'"),
              0);
    // The raw decodes have no header, so their samples start at byte 0.
    for (const char* n : {"stereo", "mono"})
      ASSERT_EQ(RunShell(std::string("ffmpeg -v error -y -i '") + d + n + ".mov' -f s16le '" + d + n + ".raw'"),
                0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override { PLAT_CLOCK_FAKE_SET(1000000, 0, 0, 0); }
  void TearDown() override {
    // A failed ASSERT leaves a test before its own reset, so the device is cleared here too, ready
    // for the next test.
    SND_RESET();
    PLAT_CLOCK_FAKE_OFF();
  }
  static std::string File(const std::string& n) { return dir_->str() + "/" + n; }
  static TempDir* dir_;
};
TempDir* MovieSound::dir_ = nullptr;

// Without an output device the sound is decoded all the same, and its
// levels read as they do when it is heard.
TEST_F(MovieSound, WithoutADeviceTheLevelsReadAsWhenHeard) {
  // One list of readings for the run without a device, index 0, and one for the run with it, index
  // 1.
  std::vector<std::vector<f32>> seen[2];
  for (int heard = 0; heard < 2; ++heard) {
    SND_DEVICE* dev = nullptr;
    if (heard) {
      ASSERT_TRUE(SND_USE_FILE_DEVICE(File("out.wav").c_str(), 48000, SND_FILE_STEPPED));
      dev = SND_DEVICE_GET(1);
      ASSERT_NE(dev, nullptr);
    }
    MOVIE_MODEL* m = nullptr;
    ASSERT_EQ(MOVIE_MODEL_OPEN(File("stereo.mov"), &m), MOVIE_OK);
    MOVIE_SOUND* s = MOVIE_SOUND_NEW(m, dev);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(MOVIE_SOUND_DEVICE(s), dev);
    MOVIE_TIMEBASE_SET_RATE(m, 0x10000);
    // Eight rounds of 100 ms end at 0.8 s, well inside the one-second tone.
    for (int i = 0; i < 8; ++i) {
      ASSERT_EQ(MOVIE_SOUND_TASK(s), MOVIE_OK);
      f32 mix[2] = {0, 0}, track[2] = {0, 0};
      ASSERT_EQ(MOVIE_SOUND_MIX_LEVELS(s, mix), 1);
      ASSERT_EQ(MOVIE_SOUND_TRACK_LEVELS(s, 0, track, 2), 2u);
      seen[heard].push_back({mix[0], mix[1], track[0], track[1]});
      // 4800 frames at 48000 a second are 100 ms, the same as the 100000 microseconds the clock
      // moves. Without a device only the clock moves.
      if (dev) SND_FILE_STEP(dev, 4800);
      PLAT_CLOCK_FAKE_ADVANCE(100000);
    }
    // The sound was made from the model and the device, so it is freed before either of them goes.
    MOVIE_SOUND_FREE(&s);
    MOVIE_MODEL_CLOSE(&m);
    SND_RESET();
  }
  // The readings must be equal to the last bit, not just close.
  EXPECT_EQ(seen[0], seen[1]);
  // The tone's peaks (lavfi's sine is at one eighth of full scale) move the meters.
  for (const auto& l : seen[0])
    for (f32 v : l) EXPECT_NEAR(v, 0.125, 0.01);
}

TEST_F(MovieSound, TheEnabledTracksPlayAsFfmpegDecodesThem) {
  const struct {
    const char* name;
    const char* file;
    // Volume 0x100 is full level and 0x80 half. Balance -0x100 is fully left, which silences the
    // right side.
    i16 volume, balance;
    u8 enabled;
    f64 left, right;  // gains against ffmpeg's decode
  } cases[] = {
      {"unity", "stereo", 0x100, 0, 1, 1.0, 1.0},
      {"half volume", "stereo", 0x80, 0, 1, 0.5, 0.5},
      {"balance full left", "stereo", 0x100, -0x100, 1, 1.0, 0.0},
      {"disabled", "stereo", 0x100, 0, 0, 0.0, 0.0},
      {"mono on both sides", "mono", 0x100, 0, 1, 1.0, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(SND_USE_FILE_DEVICE(File("out.wav").c_str(), 48000, SND_FILE_STEPPED));
    SND_DEVICE* dev = SND_DEVICE_GET(1);
    ASSERT_NE(dev, nullptr);
    MOVIE_MODEL* m = nullptr;
    ASSERT_EQ(MOVIE_MODEL_OPEN(File(std::string(c.file) + ".mov"), &m), MOVIE_OK);
    m->tracks[0].volume = c.volume;
    m->tracks[0].balance = c.balance;
    m->tracks[0].enabled = c.enabled;
    MOVIE_SOUND* s = MOVIE_SOUND_NEW(m, dev);
    ASSERT_NE(s, nullptr);
    MOVIE_TIMEBASE_SET_RATE(m, 0x10000);
    // Ten rounds of 4800 frames make 48000, the whole second of the tone.
    for (int i = 0; i < 10; ++i) {
      ASSERT_EQ(MOVIE_SOUND_TASK(s), MOVIE_OK);
      SND_FILE_STEP(dev, 4800);
      PLAT_CLOCK_FAKE_ADVANCE(100000);
    }
    MOVIE_SOUND_FREE(&s);
    MOVIE_MODEL_CLOSE(&m);
    SND_RESET();
    // The first 44 bytes are the WAV header. The file is read only after the reset above has let
    // the device go.
    const std::vector<i16> ours = Samples(Slurp(File("out.wav")), 44);
    const std::vector<i16> theirs = Samples(Slurp(File(std::string(c.file) + ".raw")), 0);
    // The length is the same in every case: a disabled track still gives a full second, of
    // silence.
    ASSERT_EQ(ours.size(), size_t(48000 * 2));
    // A mono track plays its one channel on both sides, at its own level.
    const size_t sources = c.file == std::string("mono") ? 1 : 2;
    ASSERT_EQ(theirs.size(), size_t(48000) * sources);
    int worst = 0;
    size_t at = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
      // Output samples alternate left and right, so an odd i takes the right gain. For mono, i / 2
      // maps samples 6 and 7 both to source sample 3.
      const f64 want = theirs[sources == 1 ? i / 2 : i] * (i % 2 ? c.right : c.left);
      const int off = int(std::lround(std::fabs(want - ours[i])));
      // Only a larger error replaces the worst, so the message names the first place where it
      // occurs.
      if (off > worst) {
        worst = off;
        at = i;
      }
    }
    EXPECT_LE(worst, 1) << "at sample " << at << ": " << ours[at];
  }
}

}  // namespace
