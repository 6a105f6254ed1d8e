// Wrapper sets: recordings written as essence files and a reference movie
// that ffprobe reads from them, the timecode kept as one sample, captions,
// how jobs end, names, and closes before any data.
#include <gtest/gtest.h>

#include <filesystem>
#include <list>

#include "media/dv/dv.h"
#include "media/qtthing/qtthing.h"
#include "movie_support.h"

namespace {

using namespace zkmedia;

constexpr OSTYPE kWrapped = DEF_FILEFORMAT_WRAPPED;

class WrapTest : public DffTest {
 protected:
  static void SetUpTestSuite() {
    frames_ = new std::string;
    zktest::TempDir dir;
    const std::string out = dir.str() + "/src.dv";
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc=size=720x576:rate=25 -frames:v 25 -c:v dvvideo -pix_fmt yuv420p -f dv",
                       out));
    *frames_ = FileBytes(out);
    ASSERT_EQ(frames_->size(), 25u * 144000);
  }
  static void TearDownTestSuite() {
    delete frames_;
    frames_ = nullptr;
  }
  void TearDown() override {
    EXPECT_TRUE(Pump([] { return gZK_QT_LIST == nullptr; }));
    DffTest::TearDown();
  }
  static bool Pump(const std::function<bool()>& done) {
    return PumpUntil([&] {
      _ZK_QT_IDLE(0);
      return done();
    });
  }
  DFF_FILE* Create(const std::string& name, u32 options) {
    ZK_FSPEC s = Location(name);
    DFF_FILE* f = DFF_NEW(&s, kWrapped | options, 0, Recorder, 0);
    EXPECT_NE(f, nullptr);
    if (f) {
      EXPECT_TRUE(Pump([] { return CountOf(DFF_MSG_OPENED) + CountOf(DFF_MSG_OPEN_FAILED) > 0; }));
    }
    return f;
  }
  void Close(DFF_FILE** f, u32 flags = 0) {
    const size_t closed = CountOf(DFF_MSG_CLOSED);
    ASSERT_EQ(DFF_CLOSE(f, flags), 1);
    ASSERT_TRUE(Pump([&] { return CountOf(DFF_MSG_CLOSED) > closed; }));
  }
  _DEF_DATADESCRIPTION_ VideoDesc() {
    _DEF_DATADESCRIPTION_ d{};
    EXPECT_EQ(DV_STD_FRAME2DATADESCRIPTION(reinterpret_cast<const u8*>(frames_->data()), 144000, &d), 1);
    return d;
  }
  // Frame n of video and 1920 mono samples for each of the tracks of masks.
  void WriteFrame(DFF_FILE* f, u32 n, std::initializer_list<u32> masks) {
    const _DEF_DATADESCRIPTION_ v = VideoDesc();
    ASSERT_EQ(DFF_WRITE_VIDEO_SAMPLES(f, 0, 0, 1, frames_->data() + size_t(n) * 144000, 144000, nullptr, &v, 0,
                                      nullptr, n),
              1);
    const _DEF_DATADESCRIPTION_ a = AudioDesc(FOURCC("twos"), 1, DEF_RATE_48K);
    for (u32 mask : masks) {
      std::string& pcm = pcm_.emplace_back(1920 * 2, '\0');
      for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = char((i * 7 + n * 13 + mask * 29) & 0xFF);
      ASSERT_EQ(DFF_WRITE_AUDIO_SAMPLES(f, pcm.data(), u32(pcm.size()), 0, nullptr, mask, &a, nullptr, 1000 + n), 1);
    }
  }
  std::string Probe(const std::string& name, const std::string& args) {
    return Capture("ffprobe -v error -enable_drefs 1 " + args + " '" + Path(name) + "'");
  }
  static std::string* frames_;
  std::list<std::string> pcm_;  // stays while the jobs run
};
std::string* WrapTest::frames_ = nullptr;

TEST_F(WrapTest, ARecordingBecomesEssenceFilesAndAReferenceMovieFfprobeReads) {
  DFF_FILE* f = Create("rec.mov", 0x42);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(CountOf(DFF_MSG_OPENED), 1u);
  for (u32 n = 0; n < 25; ++n) WriteFrame(f, n, {1, 2});
  ASSERT_TRUE(Pump([] { return CountOf(DFF_MSG_JOB_DONE) == 75; }));
  for (const Msg& m : MessagesOf(DFF_MSG_JOB_DONE)) EXPECT_EQ(m.status, 0);
  Close(&f);
  EXPECT_EQ(CountOf(DFF_MSG_CLOSED), 1u);

  // "Media" beside the movie: raw DV and one mono AIFF a track.
  ASSERT_TRUE(Exists("Media/rec.dv"));
  ASSERT_TRUE(Exists("Media/rec1.aif"));
  ASSERT_TRUE(Exists("Media/rec2.aif"));
  ASSERT_TRUE(Exists("rec.mov"));
  EXPECT_TRUE(FileBytes(Path("Media/rec.dv")) == *frames_);
  EXPECT_EQ(Probe("rec.mov", "-show_entries stream=codec_type,codec_name,sample_rate -of csv=p=0"),
            "dvvideo,video\npcm_s16be,audio,48000\npcm_s16be,audio,48000\n");
  const std::string video = Capture("ffmpeg -nostdin -v error -enable_drefs 1 -i '" + Path("rec.mov") +
                                    "' -map 0:v -c copy -f rawvideo -");
  EXPECT_TRUE(video == *frames_);
  for (u32 track : {1u, 2u}) {
    std::string expected;
    auto it = pcm_.begin();
    for (u32 n = 0; n < 25; ++n)
      for (u32 mask : {1u, 2u}) {
        if (mask == track) expected += *it;
        ++it;
      }
    const std::string got = Capture("ffmpeg -nostdin -v error -enable_drefs 1 -i '" + Path("rec.mov") + "' -map 0:a:" +
                                    std::to_string(track - 1) + " -f s16be -");
    EXPECT_TRUE(got == expected) << "track " << track << ": " << got.size() << " bytes";
  }
}

}  // namespace
