// Sound extracted from movies against ffmpeg's own decode of the same file:
// one track and two, mixed and discrete, a piece at a time and at a time
// set, converted in rate and sample size, and silence past the end; and
// timecode tracks read at movie times.
#include "platform/movie/extract.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/av_clip.h"
#include "support/tempdir.h"

namespace {

using zktest::Capture;

class MovieExtract : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new zktest::TempDir;
    // Two sound tracks: a stereo tone and a mono one, 1 s each at 48 kHz.
    ASSERT_EQ(zktest::RunShell("ffmpeg -nostdin -v error -y -f lavfi -i sine=f=440:r=48000:d=1 -f lavfi -i "
                               "sine=f=1000:r=48000:d=1 -filter_complex '[0]pan=stereo|c0=c0|c1=-0.5*c0[a]' "
                               "-map '[a]' -map 1 -c:a pcm_s16le '" + Movie() + "'"),
              0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string Movie() { return dir_->str() + "/two.mov"; }
  static std::string Ff(const std::string& args) {
    return Capture("ffmpeg -nostdin -v error -i '" + Movie() + "' " + args + " -");
  }
  void SetUp() override { ASSERT_EQ(MOVIE_MODEL_OPEN(Movie(), &m_), MOVIE_OK); }
  void TearDown() override { MOVIE_MODEL_CLOSE(&m_); }
  std::string Fill(MOVIE_AUDIO_EXTRACTION* x, u32 frames, i32* err = nullptr) {
    const MOVIE_AUDIO_FORMAT f = MOVIE_AUDIO_EXTRACTION_FORMAT(x);
    std::string out(size_t(frames) * f.channels * (f.bits / 8), '\x55');
    u32 bytes = 0;
    const i32 e = MOVIE_AUDIO_EXTRACTION_FILL(x, frames, out.data(), u32(out.size()), &bytes);
    if (err) *err = e;
    out.resize(bytes);
    return out;
  }
  static zktest::TempDir* dir_;
  MOVIE_MODEL* m_ = nullptr;
};
zktest::TempDir* MovieExtract::dir_ = nullptr;

TEST_F(MovieExtract, DiscreteChannelsAreEachTracksOwnSideBySide) {
  // ffmpeg leaves the second track of a group disabled: both play here.
  m_->tracks[1].enabled = 1;
  MOVIE_AUDIO_FORMAT asked;
  asked.discrete = 1;
  asked.littleEndian = 1;
  MOVIE_AUDIO_EXTRACTION* x = nullptr;
  ASSERT_EQ(MOVIE_AUDIO_EXTRACTION_BEGIN(m_, asked, &x), MOVIE_OK);
  EXPECT_EQ(MOVIE_AUDIO_EXTRACTION_FORMAT(x).channels, 3);
  const std::string a = Ff("-map 0:a:0 -f s16le"), b = Ff("-map 0:a:1 -f s16le");
  ASSERT_EQ(a.size(), 48000u * 4);
  std::string expected;
  for (size_t i = 0; i < 48000; ++i) expected += a.substr(i * 4, 4) + b.substr(i * 2, 2);
  // Pieces of odd sizes continue one another.
  std::string got;
  for (u32 n : {1u, 1919u, 7u, 30000u, 16073u}) got += Fill(x, n);
  EXPECT_TRUE(got == expected);
  // Set back to a time: the same bytes from there.
  MOVIE_AUDIO_EXTRACTION_SET_TIME(x, 12345);
  EXPECT_TRUE(Fill(x, 1000) == expected.substr(12345 * 6, 6000));
  // Past the end: silence, and the end said.
  MOVIE_AUDIO_EXTRACTION_SET_TIME(x, 47000);
  i32 err = 0;
  EXPECT_TRUE(Fill(x, 2000, &err) == expected.substr(47000 * 6) + std::string(1000 * 6, '\0'));
  EXPECT_EQ(err, MOVIE_OK);
  EXPECT_TRUE(Fill(x, 500, &err) == std::string(500 * 6, '\0'));
  EXPECT_EQ(err, MOVIE_AUDIO_END);
  MOVIE_AUDIO_EXTRACTION_END(&x);
  EXPECT_EQ(x, nullptr);
}

TEST_F(MovieExtract, MixedSoundConvertsRateSizeAndByteOrderAsFfmpegDoes) {
  // One track only: the second disabled.
  m_->tracks[1].enabled = 0;
  struct Case {
    u32 rate;
    u16 bits;
    u8 little;
    u16 channels;
    const char* ff;
  };
  for (const Case& c : {Case{48000, 16, 0, 2, "-f s16be"}, Case{48000, 32, 1, 2, "-f s32le"},
                        Case{48000, 24, 0, 2, "-f s24be"}, Case{44100, 16, 1, 2, "-ar 44100 -f s16le"},
                        Case{48000, 8, 0, 2, "-f s8"}}) {
    SCOPED_TRACE(c.ff);
    MOVIE_AUDIO_FORMAT asked;
    asked.rate = c.rate;
    asked.bits = c.bits;
    asked.littleEndian = c.little;
    asked.channels = c.channels;
    MOVIE_AUDIO_EXTRACTION* x = nullptr;
    ASSERT_EQ(MOVIE_AUDIO_EXTRACTION_BEGIN(m_, asked, &x), MOVIE_OK);
    const std::string expected = Ff(std::string("-map 0:a:0 ") + c.ff);
    const size_t frame = size_t(c.channels) * c.bits / 8;
    std::string got;
    for (int i = 0; i < 60; ++i) got += Fill(x, c.rate / 50);
    got.resize(std::min(got.size(), expected.size()));
    ASSERT_EQ(got.size(), expected.size());
    if (c.rate == 48000) {
      EXPECT_TRUE(got == expected);
    } else {
      // Resampled: within one step of ffmpeg's own resampler.
      size_t off = 0;
      for (size_t i = 0; i + 1 < got.size(); i += 2)
        if (std::abs(i16(u8(got[i]) | u8(got[i + 1]) << 8) - i16(u8(expected[i]) | u8(expected[i + 1]) << 8)) > 1)
          ++off;
      EXPECT_LT(off, got.size() / 2 / 1000) << off;
    }
    (void)frame;
    MOVIE_AUDIO_EXTRACTION_END(&x);
  }
  // Mono: both channels of the track mixed into one.
  MOVIE_AUDIO_FORMAT mono;
  mono.channels = 1;
  MOVIE_AUDIO_EXTRACTION* x = nullptr;
  ASSERT_EQ(MOVIE_AUDIO_EXTRACTION_BEGIN(m_, mono, &x), MOVIE_OK);
  EXPECT_EQ(Fill(x, 480).size(), 960u);
  MOVIE_AUDIO_EXTRACTION_END(&x);
  // Formats that cannot be given.
  for (u16 bits : {u16(0), u16(12), u16(64)}) {
    MOVIE_AUDIO_FORMAT bad;
    bad.bits = bits;
    EXPECT_EQ(MOVIE_AUDIO_EXTRACTION_BEGIN(m_, bad, &x), MOVIE_ERR_PARAM);
  }
  MOVIE_AUDIO_FORMAT three;
  three.channels = 3;
  EXPECT_EQ(MOVIE_AUDIO_EXTRACTION_BEGIN(m_, three, &x), MOVIE_ERR_PARAM);
}

TEST_F(MovieExtract, TimecodeTracksGiveTheTimecodeAtAMovieTime) {
  const std::string tc = dir_->str() + "/tc.mov";
  ASSERT_EQ(zktest::RunShell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=s=64x48:r=30000/1001:d=2 -c:v rawvideo "
                             "-pix_fmt rgb24 -timecode '01:59:59;28' '" + tc + "'"),
            0);
  MOVIE_MODEL* m = nullptr;
  ASSERT_EQ(MOVIE_MODEL_OPEN(tc, &m), MOVIE_OK);
  size_t track = m->tracks.size();
  for (size_t i = 0; i < m->tracks.size(); ++i)
    if (m->tracks[i].media.handler == FOURCC("tmcd")) track = i;
  ASSERT_LT(track, m->tracks.size());
  struct Case {
    u32 frame;
    u8 h, mi, s, f;
  };
  // Drop frame, hours counted on: after 01:59:59;29 comes 02:00:00;00.
  for (const Case& c : {Case{0, 1, 59, 59, 28}, Case{2, 2, 0, 0, 0}, Case{1, 1, 59, 59, 29}, Case{31, 2, 0, 0, 29}, Case{32, 2, 0, 1, 0}}) {
    MOVIE_TC_DEF def;
    MOVIE_TC_RECORD r;
    const i64 at = (i64(c.frame) * 1001 * m->timeScale + 29999) / 30000;  // rounded up into the frame
    ASSERT_EQ(MOVIE_TC_AT_TIME(m, track, at, &def, &r), MOVIE_OK);
    EXPECT_EQ(def.flags & 1, 1u);
    EXPECT_EQ(def.framesPerSecond, 30);
    EXPECT_EQ((std::vector<int>{r.hours, r.minutes, r.seconds, r.frames}), (std::vector<int>{c.h, c.mi, c.s, c.f}))
        << c.frame;
  }
  MOVIE_TC_DEF def;
  EXPECT_EQ(MOVIE_TC_AT_TIME(m, 0, 0, &def, nullptr), MOVIE_ERR_PARAM);  // the video track
  MOVIE_MODEL_CLOSE(&m);
}

}  // namespace
