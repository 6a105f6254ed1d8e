// Movies and imports as other systems write them (made at test time by the
// fixture script): version 1 and 2 sound descriptions, 'enda', imported DV
// sound, open-GOP partial sync samples, IMX's VBI lines, MPEG program and
// elementary streams, HDV/XDCAM/'yuvs' codes and DVCPRO50. Each is opened,
// its frames checked against ffmpeg's decode at the same pixel format, its
// sound sample for sample against ffmpeg's PCM, its timecode at the first,
// middle and last frame, and its copy-save read back by ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/movie/extract.h"
#include "platform/movie/model.h"
#include "platform/movie/writer.h"
#include "platform/pixbuf/pixbuf.h"
#include "support/av_clip.h"
#include "support/tempdir.h"

namespace {

using zktest::Capture;

class MovieForeign : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new zktest::TempDir;
    ASSERT_EQ(zktest::RunShell("python3 '" ZK_TEST_FIXTURES_DIR "/make_foreign_media.py' '" + dir_->str() + "'"), 0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string File(const std::string& n) { return dir_->str() + "/" + n; }
  static std::string Ff(const std::string& file, const std::string& args) {
    return Capture("ffmpeg -nostdin -v error -i '" + file + "' " + args + " - 2>&1");
  }

  struct Closer {
    void operator()(MOVIE_MODEL* m) { MOVIE_MODEL_CLOSE(&m); }
  };
  using Model = std::unique_ptr<MOVIE_MODEL, Closer>;
  static Model Open(const std::string& path) {
    MOVIE_MODEL* m = nullptr;
    EXPECT_EQ(MOVIE_MODEL_OPEN(path, &m), MOVIE_OK) << path;
    return Model(m);
  }
  static size_t TrackOf(const MOVIE_MODEL& m, OSTYPE handler) {
    for (size_t i = 0; i < m.tracks.size(); ++i)
      if (m.tracks[i].media.handler == handler) return i;
    return m.tracks.size();
  }
  // The movie time inside the video track's frame k (display order).
  static i64 FrameTime(const MOVIE_MODEL& m, size_t track, size_t k) {
    const MOVIE_TRACK& t = m.tracks[track];
    std::vector<i64> shown;
    for (const MOVIE_SAMPLE& s : t.media.samples) shown.push_back(s.decodeTime + s.displayOffset);
    std::sort(shown.begin(), shown.end());
    const i64 start = t.edits.empty() ? 0 : t.edits[0].mediaTime;
    const i64 mid = shown[k] - start + i64(t.media.samples[0].duration / 2);
    return mid * m.timeScale / t.media.timeScale;
  }
  // Frame k drawn at the natural size in '2vuy'.
  static std::string Draw(MOVIE_MODEL* m, size_t track, size_t k) {
    const int w = m->naturalBox.right - m->naturalBox.left, h = m->naturalBox.bottom - m->naturalBox.top;
    PB_BUFFER* buf = nullptr;
    EXPECT_EQ(PB_CREATE(size_t(w), size_t(h), PB_FORMAT_2VUY, 0, &buf), PB_OK);
    const PB_PLANE plane = PB_PLANE_OF(buf);
    MOVIE_MODEL_SET_TARGET(m, &plane);
    MOVIE_MODEL_SET_TIME(m, FrameTime(*m, track, k));
    EXPECT_EQ(MOVIE_MODEL_UPDATE(m), MOVIE_OK) << "frame " << k;
    std::string out;
    for (int y = 0; y < h; ++y)
      out.append(static_cast<const char*>(PB_GET_BASE(buf)) + size_t(y) * PB_GET_ROW_BYTES(buf), size_t(w) * 2);
    MOVIE_MODEL_SET_TARGET(m, nullptr);
    PB_RELEASE(buf);
    return out;
  }
  static zktest::TempDir* dir_;
};
zktest::TempDir* MovieForeign::dir_ = nullptr;

TEST_F(MovieForeign, EveryFrameIsFfmpegsDecodeAtTheSamePixelFormat) {
  const struct {
    const char* file;
    OSTYPE format;
    int width, height;
    size_t frames;
    const char* filter;  // what ffmpeg's picture needs to be ours
  } cases[] = {
      {"imx.mov", FOURCC("mx5p"), 720, 576, 5, "crop=720:576:0:32"},  // VBI lines left out, not scaled
      {"imxn.mov", FOURCC("mx5n"), 720, 486, 6, "crop=720:486:0:26"},
      {"hdv5.mov", FOURCC("hdv5"), 1280, 720, 5, nullptr},
      {"hdv1.mov", FOURCC("hdv1"), 1280, 720, 6, nullptr},
      {"xdva.mov", FOURCC("xdva"), 1280, 720, 5, nullptr},
      {"xd55.mov", FOURCC("xd55"), 1280, 720, 5, nullptr},
      {"yuvs.mov", FOURCC("yuvs"), 160, 120, 5, nullptr},
      {"dv50.dv", FOURCC("dv5p"), 720, 576, 3, nullptr},  // raw DV50 is DVCPRO50, not DV25
      {"pal.dv", FOURCC("dvcp"), 720, 576, 10, nullptr},
      {"ps.mpg", FOURCC("m2v1"), 320, 240, 50, nullptr},  // its clock from 0.5 s moved to 0
      {"es.m2v", FOURCC("m2v1"), 320, 240, 50, nullptr},  // display order from temporal references
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Model m = Open(File(c.file));
    ASSERT_TRUE(m);
    const size_t v = TrackOf(*m, FOURCC("vide"));
    ASSERT_LT(v, m->tracks.size());
    EXPECT_EQ(m->tracks[v].media.descs[0].format, c.format);
    EXPECT_EQ(m->naturalBox.right - m->naturalBox.left, c.width);
    EXPECT_EQ(m->naturalBox.bottom - m->naturalBox.top, c.height);
    ASSERT_EQ(m->tracks[v].media.samples.size(), c.frames);
    const std::string vf = std::string(c.filter ? c.filter : "null");
    const std::string theirs =
        Capture("ffmpeg -nostdin -v error -i '" + File(c.file) + "' -vf " + vf +
                " -sws_flags bilinear -f rawvideo -pix_fmt uyvy422 -");
    const size_t frame = size_t(c.width) * size_t(c.height) * 2;
    ASSERT_EQ(theirs.size(), frame * c.frames);
    for (size_t k = 0; k < c.frames; ++k) {
      const std::string ours = Draw(m.get(), v, k);
      ASSERT_EQ(ours.size(), frame);
      const f64 psnr = zktest::Psnr(reinterpret_cast<const u8*>(ours.data()),
                                    reinterpret_cast<const u8*>(theirs.data()) + k * frame, frame);
      EXPECT_GE(psnr, 1000) << "frame " << k;
    }
  }
}

TEST_F(MovieForeign, OpenGopSeeksStartAtThePartialSyncFrameBefore) {
  Model m = Open(File("opengop.mov"));
  ASSERT_TRUE(m);
  const size_t v = TrackOf(*m, FOURCC("vide"));
  ASSERT_LT(v, m->tracks.size());
  const MOVIE_MEDIA& media = m->tracks[v].media;
  ASSERT_EQ(media.samples.size(), 1000u);
  // One sync sample; every 12th a partial sync one ('stps').
  size_t sync = 0, partial = 0;
  for (const MOVIE_SAMPLE& s : media.samples) {
    sync += !(s.flags & MOVIE_SAMPLE_NOT_SYNC);
    partial += (s.flags & MOVIE_SAMPLE_NOT_SYNC) && (s.flags & MOVIE_SAMPLE_PARTIAL_SYNC);
  }
  EXPECT_EQ(sync, 1u);
  EXPECT_GE(partial, 80u);
  const size_t frame = 352 * 288 * 2;
  for (size_t k : {size_t(0), size_t(500), size_t(995)}) {
    SCOPED_TRACE(k);
    const std::string theirs = Capture("ffmpeg -nostdin -v error -i '" + File("opengop.mov") +
                                       "' -vf \"select=eq(n\\," + std::to_string(k) +
                                       ")\" -frames:v 1 -sws_flags bilinear -f rawvideo -pix_fmt uyvy422 -");
    ASSERT_EQ(theirs.size(), frame);
    EXPECT_EQ(Draw(m.get(), v, k), theirs);
  }
  // Its timecode track from 10:00:00:00, frames 0, 500 and 999.
  const size_t tc = TrackOf(*m, FOURCC("tmcd"));
  ASSERT_LT(tc, m->tracks.size());
  const struct {
    size_t frame;
    u8 s, f;
  } times[] = {{0, 0, 0}, {500, 20, 0}, {999, 39, 24}};
  for (const auto& t : times) {
    MOVIE_TC_DEF def;
    MOVIE_TC_RECORD r;
    ASSERT_EQ(MOVIE_TC_AT_TIME(m.get(), tc, FrameTime(*m, v, t.frame), &def, &r), MOVIE_OK);
    EXPECT_EQ(r.hours, 10);
    EXPECT_EQ(r.minutes, 0);
    EXPECT_EQ(r.seconds, t.s) << t.frame;
    EXPECT_EQ(r.frames, t.f) << t.frame;
  }
}

TEST_F(MovieForeign, SoundIsFfmpegsPcmSampleForSample) {
  const struct {
    const char* file;
    u32 rate;
    u16 bits;
    const char* pcm;
  } cases[] = {
      {"lpcm.mov", 96000, 24, "s24be"},  // version 2, little-endian 'lpcm'
      {"in24.mov", 48000, 24, "s24be"},  // version 1
      {"enda.mov", 48000, 24, "s24be"},  // 'enda' 1: low byte first
      {"pal.dv", 48000, 16, "s16be"},    // taken out of the DV frames
      {"ps.mpg", 48000, 16, "s16be"},    // MPEG audio
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Model m = Open(File(c.file));
    ASSERT_TRUE(m);
    const size_t a = TrackOf(*m, FOURCC("soun"));
    ASSERT_LT(a, m->tracks.size());
    EXPECT_EQ(m->tracks[a].media.timeScale, c.rate);
    MOVIE_AUDIO_FORMAT asked;
    asked.rate = c.rate;
    asked.bits = c.bits;
    asked.channels = 2;
    asked.discrete = 1;
    MOVIE_AUDIO_EXTRACTION* x = nullptr;
    ASSERT_EQ(MOVIE_AUDIO_EXTRACTION_BEGIN(m.get(), asked, &x), MOVIE_OK);
    // ffmpeg's PCM starts with the track's first sound, which a program
    // stream's clock may put after the video's first frame.
    MOVIE_AUDIO_EXTRACTION_SET_TIME(x, u64(m->tracks[a].media.samples[0].decodeTime));
    const std::string theirs = Ff(File(c.file), std::string("-map 0:a -f ") + c.pcm);
    ASSERT_GT(theirs.size(), 1000u);
    const u32 frameBytes = 2u * (c.bits / 8u);
    std::string ours(theirs.size(), '\0');
    u32 bytes = 0;
    ASSERT_EQ(MOVIE_AUDIO_EXTRACTION_FILL(x, u32(theirs.size() / frameBytes), ours.data(), u32(ours.size()), &bytes),
              MOVIE_OK);
    EXPECT_EQ(bytes, theirs.size());
    EXPECT_TRUE(ours == theirs);
    MOVIE_AUDIO_EXTRACTION_END(&x);
  }
}

TEST_F(MovieForeign, CopySavesReadBackWithoutErrorAndTheSamePacketsAndSound) {
  const struct {
    const char* file;
    const char* pcm;  // the sound compared after decoding
  } cases[] = {
      {"in24.mov", "s24be"}, {"enda.mov", "s24be"}, {"lpcm.mov", "s24be"},
      {"pal.dv", "s16be"},   {"opengop.mov", nullptr}, {"ps.mpg", "s16be"},
      {"es.m2v", nullptr},   {"dv50.dv", nullptr},     {"imx.mov", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Model m = Open(File(c.file));
    ASSERT_TRUE(m);
    const std::string saved = File(std::string("saved-") + c.file + ".mov");
    ASSERT_EQ(MOVIE_WRITE_FILE(m.get(), saved, MOVIE_WRITE_COPY), MOVIE_OK);
    EXPECT_EQ(Ff(saved, "-f null"), "");
    EXPECT_EQ(Capture("ffprobe -v error '" + saved + "' 2>&1"), "");
    // The video's packets, byte for byte.
    if (TrackOf(*m, FOURCC("vide")) < m->tracks.size()) {
      EXPECT_EQ(Ff(saved, "-map 0:v -c copy -f md5"), Ff(File(c.file), "-map 0:v -c copy -f md5"));
    }
    if (c.pcm) {
      const std::string theirs = Ff(File(c.file), std::string("-map 0:a -f ") + c.pcm);
      EXPECT_TRUE(Ff(saved, std::string("-map 0:a -f ") + c.pcm) == theirs);
    }
    if (std::string(c.file) == "opengop.mov") {
      Model back = Open(saved);
      ASSERT_TRUE(back);
      const MOVIE_MEDIA& was = m->tracks[TrackOf(*m, FOURCC("vide"))].media;
      const MOVIE_MEDIA& now = back->tracks[TrackOf(*back, FOURCC("vide"))].media;
      ASSERT_EQ(now.samples.size(), was.samples.size());
      for (size_t i = 0; i < was.samples.size(); ++i) ASSERT_EQ(now.samples[i].flags, was.samples[i].flags) << i;
    }
  }
}

}  // namespace
