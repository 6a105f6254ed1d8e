// Wrapper sets: recordings written as essence files and a reference movie
// that ffprobe reads from them, the timecode kept as one sample, captions,
// how jobs end, names, and closes before any data.
#include <gtest/gtest.h>

#include <filesystem>
#include <list>

#include "media/dff/dff_kind.h"
#include "media/dv/dv.h"
#include "media/qtthing/qtthing.h"
#include "movie_support.h"
#include "platform/clock/clock.h"
#include "platform/movie/extract.h"

namespace {

using namespace zkmedia;

// Makes wrapped records through the WrapTest fixture, queues DV frames, sound, timecode and
// captions, and waits for the done messages. After closing, the results are read back with
// ffprobe, ffmpeg or the movie reader, so the references inside the movie are tested along with
// the bytes. Waits go through Pump, which also gives the movie objects their idle time. The
// sources live in the fixture or in the test, as queued jobs still point at them. The last two
// tests hold the clock and look at the movie while it is still being recorded.
constexpr OSTYPE kWrapped = DEF_FILEFORMAT_WRAPPED;

// Shares one encoded clip among the tests, while the sound buffers belong to a single test.
// Derived from DffTest, so the Recorder messages and the file helpers work here too.
class WrapTest : public DffTest {
 protected:
  // Runs once for the suite, since encoding is slow. The clip is read into memory, so the
  // temporary directory is not needed afterwards.
  static void SetUpTestSuite() {
    frames_ = new std::string;
    zktest::TempDir dir;
    const std::string out = dir.str() + "/src.dv";
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc=size=720x576:rate=25 -frames:v 25 -c:v dvvideo -pix_fmt yuv420p -f dv",
                       out));
    *frames_ = FileBytes(out);
    // A 25 fps DV25 frame has 12 sequences of 150 blocks of 80 bytes, 144000 in all. The tests
    // find frame n at n * 144000, which holds only if the clip is exactly 25 such frames.
    ASSERT_EQ(frames_->size(), 25u * 144000);
  }
  static void TearDownTestSuite() {
    delete frames_;
    frames_ = nullptr;
  }
  void TearDown() override {
    // Movie objects go away in later idle passes, and their list is global: one left over would
    // carry into the next test. This has to run before the base class tears down.
    EXPECT_TRUE(Pump([] { return gZK_QT_LIST == nullptr; }));
    DffTest::TearDown();
  }
  // Runs the movie idle call before each look at the condition. Plain PumpUntil would leave movie
  // objects without their turns, and a wait that depends on them might not end.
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
      // Either outcome ends the wait, so a non-null result does not prove that the opening
      // succeeded. The counts also include earlier records: with one already open this returns at
      // once, and the test has to wait for its own total.
      EXPECT_TRUE(Pump([] { return CountOf(DFF_MSG_OPENED) + CountOf(DFF_MSG_OPEN_FAILED) > 0; }));
    }
    return f;
  }
  void Close(DFF_FILE** f, u32 flags = 0) {
    // Taken before the close because a test may close several records, and the message may arrive
    // within the call itself.
    const size_t closed = CountOf(DFF_MSG_CLOSED);
    ASSERT_EQ(DFF_CLOSE(f, flags), 1);
    ASSERT_TRUE(Pump([&] { return CountOf(DFF_MSG_CLOSED) > closed; }));
  }
  _DEF_DATADESCRIPTION_ VideoDesc() {
    _DEF_DATADESCRIPTION_ d{};
    // The description comes from the first frame's own bytes, so it fits the clip without being
    // spelled out here.
    EXPECT_EQ(DV_STD_FRAME2DATADESCRIPTION(reinterpret_cast<const u8*>(frames_->data()), 144000, &d), 1);
    return d;
  }
  // Frame n of video and 1920 mono samples for each of the tracks of masks.
  void WriteFrame(DFF_FILE* f, u32 n, std::initializer_list<u32> masks) {
    const _DEF_DATADESCRIPTION_ v = VideoDesc();
    // Video jobs carry n as their user word and audio jobs 1000 + n, so the two can be told apart
    // in the messages.
    ASSERT_EQ(DFF_WRITE_VIDEO_SAMPLES(f, 0, 0, 1, frames_->data() + size_t(n) * 144000, 144000, nullptr, &v, 0,
                                      nullptr, n),
              1);
    const _DEF_DATADESCRIPTION_ a = AudioDesc(FOURCC("twos"), 1, DEF_RATE_48K);
    for (u32 mask : masks) {
      // One frame lasts 48000 / 25 = 1920 samples of two bytes. A list never moves its elements,
      // so earlier jobs' pointers stay good as more buffers are added.
      std::string& pcm = pcm_.emplace_back(1920 * 2, '\0');
      // The pattern shifts with frame and mask, so swapped tracks or frames show up: frame 1 of
      // mask 2 begins with 13 + 58 = 71, frame 1 of mask 1 with 42.
      for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = char((i * 7 + n * 13 + mask * 29) & 0xFF);
      ASSERT_EQ(DFF_WRITE_AUDIO_SAMPLES(f, pcm.data(), u32(pcm.size()), 0, nullptr, mask, &a, nullptr, 1000 + n), 1);
    }
  }
  std::string Probe(const std::string& name, const std::string& args) {
    // The option lets ffprobe follow the movie's references to other files; the samples of a
    // reference movie are not in the movie itself.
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
  // 25 frames, each with one video job and two audio jobs.
  ASSERT_TRUE(Pump([] { return CountOf(DFF_MSG_JOB_DONE) == 75; }));
  for (const Msg& m : MessagesOf(DFF_MSG_JOB_DONE)) EXPECT_EQ(m.status, 0);
  Close(&f);
  EXPECT_EQ(CountOf(DFF_MSG_CLOSED), 1u);

  // "Media" beside the movie: raw DV and one mono AIFF a track.
  ASSERT_TRUE(Exists("Media/rec.dv"));
  ASSERT_TRUE(Exists("Media/rec1.aif"));
  ASSERT_TRUE(Exists("Media/rec2.aif"));
  ASSERT_TRUE(Exists("rec.mov"));
  EXPECT_EQ(zkmedia::TypeAndCreator(Path("rec.mov")), "MooV/TVOD");  // opens as a clip by its type
  EXPECT_TRUE(FileBytes(Path("Media/rec.dv")) == *frames_);
  EXPECT_EQ(Probe("rec.mov", "-show_entries stream=codec_type,codec_name,sample_rate -of csv=p=0"),
            "dvvideo,video\npcm_s16be,audio,48000\npcm_s16be,audio,48000\n");
  // Stream copy passes the DV frames on without decoding, so the output must equal the source byte
  // for byte.
  const std::string video = Capture("ffmpeg -nostdin -v error -enable_drefs 1 -i '" + Path("rec.mov") +
                                    "' -map 0:v -c copy -f rawvideo -");
  EXPECT_TRUE(video == *frames_);
  for (u32 track : {1u, 2u}) {
    std::string expected;
    // The buffers lie in the order they were written: frame 0 track 1, frame 0 track 2, frame 1
    // track 1. The iterator therefore has to step over the other track's buffers as well.
    auto it = pcm_.begin();
    for (u32 n = 0; n < 25; ++n)
      for (u32 mask : {1u, 2u}) {
        if (mask == track) expected += *it;
        ++it;
      }
    // ffmpeg counts audio streams from 0. Asking for big-endian samples matches the 'twos' data,
    // so the bytes compare directly.
    const std::string got = Capture("ffmpeg -nostdin -v error -enable_drefs 1 -i '" + Path("rec.mov") + "' -map 0:a:" +
                                    std::to_string(track - 1) + " -f s16be -");
    EXPECT_TRUE(got == expected) << "track " << track << ": " << got.size() << " bytes";
  }
}

}  // namespace

namespace {

// Timecode of a frame counted from 10:00:00:00 at 25 fps, with 1500 frames to the minute: frame
// 1507 gives 10:01:00:07. The hour is fixed, so frames must stay below 90000.
MEDIA_TIMECODE_SAMPLE Tc(u32 frame) {
  MEDIA_TIMECODE_SAMPLE t{};
  t.source = FOURCC("vitc");
  t.hours = 10;
  t.minutes = u16(frame / 1500);
  t.seconds = u16(frame / 25 % 60);
  t.frames = u16(frame % 25);
  t.timeFormat = 1;
  return t;
}

TEST_F(WrapTest, TimecodeKeptAsOneSampleHoldsThePreset) {
  DFF_FILE* f = Create("tc.mov", 0x100);
  ASSERT_NE(f, nullptr);
  const ZKT preset{SMPTE_MAKE(10, 0, 0, 0), ZKT_GDN_2040};
  ASSERT_EQ(DFF_SET_PROPERTY(f, FOURCC("prtc"), &preset), 1);
  _DEF_DATADESCRIPTION_ d{};
  d.size = DEF_DATADESCRIPTION_SIZE;
  d.kind = DEF_KIND_TIME;
  d.format = FOURCC("dftc");
  d.timeMode = 1;
  std::vector<MEDIA_TIMECODE_SAMPLE> samples;
  // Filled completely before the first write, because growing the vector would move samples that
  // jobs point at. They start at 10:00:00:07, so a result of 10:00:00:00 can only come from the
  // preset.
  for (u32 n = 0; n < 500; ++n) samples.push_back(Tc(n + 7));
  for (u32 n = 0; n < 500; ++n) {
    // Video stops after one second while timecode goes on for twenty, which makes the track's
    // length a real check further down.
    if (n < 25) WriteFrame(f, n, {});
    ASSERT_EQ(DFF_WRITE_TC_SAMPLES(f, &samples[n], sizeof samples[n], 1, nullptr, 0, &d, nullptr, n), 1);
  }
  // 25 video jobs and 500 timecode jobs, each ended once; the preset is the
  // set's own job.
  ASSERT_TRUE(Pump([] { return CountOf(DFF_MSG_JOB_DONE) == 525; }));
  for (const Msg& m : MessagesOf(DFF_MSG_JOB_DONE)) EXPECT_EQ(m.status, 0);
  Close(&f);
  // One timecode sample is a 32-bit frame number; storing all 500 would give 2000 bytes.
  EXPECT_EQ(FileBytes(Path("tc.qtc")).size(), 4u);
  // ffprobe reads a timecode track's first sample from the movie file
  // itself, not from the file its data reference names: the movie's own
  // reader answers here.
  MOVIE_MODEL* m = nullptr;
  ASSERT_EQ(MOVIE_MODEL_OPEN(Path("tc.mov"), &m), MOVIE_OK);
  bool found = false;
  for (size_t i = 0; i < m->tracks.size(); ++i) {
    if (m->tracks[i].media.handler != FOURCC("tmcd")) continue;
    // Without this mark the loop would pass silently on a movie that has no timecode track.
    found = true;
    EXPECT_EQ(m->tracks[i].media.samples.size(), 1u);
    MOVIE_TC_DEF def;
    MOVIE_TC_RECORD r;
    ASSERT_EQ(MOVIE_TC_AT_TIME(m, i, 0, &def, &r), MOVIE_OK);
    EXPECT_EQ(def.framesPerSecond, 25);
    EXPECT_EQ(r.hours, 10);
    EXPECT_EQ(r.minutes + r.seconds + r.frames, 0);
    // The one sample lasts as long as the video, so every frame reads its
    // own timecode counted on from the preset.
    EXPECT_EQ(m->tracks[i].duration, m->duration);
    for (u32 frame : {1u, 12u, 24u}) {
      // Asks at the middle of the frame, clear of rounding at its edges. With a time scale of 600,
      // frame 12 gives 25 * 600 / 50 = 300, inside its span of 288 to 312.
      ASSERT_EQ(MOVIE_TC_AT_TIME(m, i, i64(frame * 2 + 1) * m->timeScale / 50, &def, &r), MOVIE_OK) << frame;
      EXPECT_EQ(r.hours, 10) << frame;
      EXPECT_EQ(r.minutes + r.seconds, 0) << frame;
      EXPECT_EQ(r.frames, frame);
    }
  }
  EXPECT_TRUE(found);
  MOVIE_MODEL_CLOSE(&m);
  EXPECT_EQ(Probe("tc.mov", "-select_streams d -count_packets -show_entries stream=nb_read_packets -of csv=p=0"),
            "1\n");
}

TEST_F(WrapTest, StereoPairsCaptionsAndAProxyTrack) {
  // Four tracks as two stereo pairs, captions and a second data file.
  DFF_FILE* f = Create("cc.mov", 0x40000 | 0x80 | 0x10 | 0x4);
  ASSERT_NE(f, nullptr);
  const _DEF_DATADESCRIPTION_ v = VideoDesc();
  const _DEF_DATADESCRIPTION_ a = AudioDesc(FOURCC("twos"), 2, DEF_RATE_48K);
  const std::string pcm(1920 * 4, '\x11');
  MEDIA_FRAME_METADATA md{};
  for (u32 n = 0; n < 5; ++n) {
    const char* frame = frames_->data() + size_t(n) * 144000;
    ASSERT_EQ(DFF_WRITE_VIDEO_SAMPLES(f, 0, 0, 1, frame, 144000, nullptr, &v, 0, nullptr, n), 1);
    // The same frame once more for the second data file; only the argument after the description
    // differs.
    ASSERT_EQ(DFF_WRITE_VIDEO_SAMPLES(f, 0, 0, 1, frame, 144000, nullptr, &v, 1, nullptr, n), 1);
    // Each mask names two tracks: 3 is bits 1 and 2, the first pair, and 12 is bits 4 and 8, the
    // second.
    for (u32 mask : {3u, 12u})
      ASSERT_EQ(DFF_WRITE_AUDIO_SAMPLES(f, pcm.data(), u32(pcm.size()), 0, nullptr, mask, &a, nullptr, n), 1);
    md.caption = MEDIA_CAPTION_RECORD{{0x94, 0x2C}, {0x80, 0x80}, MEDIA_CAPTION_FIELD1 | MEDIA_CAPTION_FIELD2};
    ASSERT_EQ(DFF_WRITE_CC_SAMPLES(f, nullptr, 8, 1, nullptr, 0, nullptr, &md, n), 1);
  }
  // Five frames with two video jobs, two audio jobs and one caption job each.
  ASSERT_TRUE(Pump([] { return CountOf(DFF_MSG_JOB_DONE) == 25; }));
  Close(&f);
  // Each pair in its own file, 5 frames of 1920 stereo samples plus the header.
  for (const char* name : {"cc1.aif", "cc2.aif"})
    EXPECT_EQ(Capture("ffprobe -v error -show_entries stream=channels,duration_ts -of csv=p=0 '" + Path(name) + "'"),
              "2,9600\n")
        << name;
  const std::string cdat = FileBytes(Path("cc.cc"));
  ASSERT_EQ(cdat.size(), 5u * 12);
  // Size 12 as a big-endian word, the type, then both fields' byte pairs; the flags are not
  // stored. The literal is split because the c, d and a of the type are hex digits and would be
  // taken into the escape before them.
  EXPECT_EQ(cdat.substr(0, 12), std::string("\0\0\0\x0c" "cdat\x94\x2c\x80\x80", 12));
  EXPECT_NE(Probe("cc.mov", "-show_entries stream=codec_type,codec_name -of csv=p=0").find("eia_608,subtitle"),
            std::string::npos);
  // The second data file's track stands in for the first video track.
  MOVIE_MODEL* m = nullptr;
  ASSERT_EQ(MOVIE_MODEL_OPEN(Path("cc.mov"), &m), MOVIE_OK);
  int proxies = 0;
  for (const MOVIE_TRACK& t : m->tracks)
    for (const MOVIE_USER_DATA& u : t.userData)
      if (u.type == FOURCC("zeqp")) {
        ++proxies;
        EXPECT_EQ(t.enabled, 0);
        EXPECT_EQ(u.data, (std::vector<u8>{0, 1, 0, 1}));
      }
  EXPECT_EQ(proxies, 1);
  MOVIE_MODEL_CLOSE(&m);
}

TEST_F(WrapTest, EveryJobEndsOnceEvenWhenNoFileOrTwoFilesTakeIt) {
  // No video file, two mono files.
  DFF_FILE* f = Create("jobs.mov", 0xF000 | 0x2);
  ASSERT_NE(f, nullptr);
  const _DEF_DATADESCRIPTION_ a = AudioDesc(FOURCC("twos"), 1, DEF_RATE_48K);
  const std::string pcm(3840, '\x22');
  // Mask 3 names both tracks, so both mono files take this one job; it must still end with a
  // single message.
  ASSERT_EQ(DFF_WRITE_AUDIO_SAMPLES(f, pcm.data(), u32(pcm.size()), 0, nullptr, 3, &a, nullptr, 7), 1);
  const _DEF_DATADESCRIPTION_ v = VideoDesc();
  ASSERT_EQ(DFF_WRITE_VIDEO_SAMPLES(f, 0, 0, 1, frames_->data(), 144000, nullptr, &v, 0, nullptr, 8), 1);
  ASSERT_TRUE(Pump([] { return CountOf(DFF_MSG_JOB_DONE) == 2; }));
  // The wait above ends at the second message. These extra passes give a wrong third one time to
  // arrive before the count is checked.
  for (u32 i = 0; i < 200; ++i) Pass();
  const std::vector<Msg> done = MessagesOf(DFF_MSG_JOB_DONE);
  ASSERT_EQ(done.size(), 2u);
  // The audio job, 7, succeeds; the video job, 8, has no file to go to and ends with -1 instead of
  // staying open.
  for (const Msg& m : done) EXPECT_EQ(m.status, m.jobUser == 7 ? 0 : -1) << m.jobUser;
  Close(&f);
  EXPECT_EQ(FileBytes(Path("jobs1.aif")).size(), FileBytes(Path("jobs2.aif")).size());
  EXPECT_GT(FileBytes(Path("jobs1.aif")).size(), pcm.size());
}

TEST_F(WrapTest, NamesDoNotCollideAndClosesBeforeDataLeaveNoFiles) {
  DFF_FILE* one = Create("show.ep1.mov", 0x1);
  DFF_FILE* two = Create("show.ep2.mov", 0x1);
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  // The second Create may have returned on the first record's message, so both openings are
  // awaited here before the files are looked for.
  ASSERT_TRUE(Pump([] { return CountOf(DFF_MSG_OPENED) == 2; }));
  // Only the last extension is dropped. Cutting at the first dot would give both sets the same
  // show.dv. The track number follows the stem directly, hence ep1 plus 1 in ep11.
  EXPECT_TRUE(Exists("show.ep1.dv"));
  EXPECT_TRUE(Exists("show.ep11.aif"));
  EXPECT_TRUE(Exists("show.ep2.dv"));
  EXPECT_TRUE(Exists("show.ep21.aif"));
  // Stopped before any essence data: nothing stays.
  Close(&one);
  Close(&two);
  EXPECT_FALSE(Exists("show.ep1.mov"));
  EXPECT_FALSE(Exists("show.ep1.dv"));
  EXPECT_FALSE(Exists("show.ep11.aif"));
  EXPECT_FALSE(Exists("show.ep2.dv"));
}

TEST_F(WrapTest, CloseNowClosesTheEssenceFilesWithTheirHeaders) {
  DFF_FILE* f = Create("now.mov", 0x1);
  ASSERT_NE(f, nullptr);
  WriteFrame(f, 0, {1});
  ASSERT_TRUE(Pump([] { return CountOf(DFF_MSG_JOB_DONE) == 2; }));
  Close(&f, DFF_CLOSE_NOW);
  EXPECT_EQ(CountOf(DFF_MSG_CLOSED), 1u);
  // The 1920 samples are read from the AIFF itself, so its header must have been brought up to
  // date by the immediate close.
  EXPECT_EQ(Capture("ffprobe -v error -show_entries stream=duration_ts -of csv=p=0 '" + Path("now1.aif") + "'"),
            "1920\n");
  EXPECT_EQ(Probe("now.mov", "-show_entries stream=codec_type -of csv=p=0"), "video\naudio\n");
}

}  // namespace

namespace {

// Results of ReadHook. A test notes gReads before a read and waits for a higher value.
u32 gReads = 0;
u64 gReadFrames = 0;
std::string gReadVideo;
// Owner hook for the reading side. It copies the delivered bytes, as a string of its own outlives
// the message, and takes an empty string when no data came. The frame count is refreshed only on
// opening and after a read, so a grown movie is noticed by reading.
u32 ReadHook(DFF_FILE* f, u32 message, uintptr_t p2, u32 p3, u32, uintptr_t, i32, MEM_OBJ*, u32,
             const MEDIA_FRAME_METADATA*, u32) {
  if (message == DFF_MSG_READ_DONE) {
    gReadVideo.assign(reinterpret_cast<const char*>(p2), p2 ? p3 : 0);
    ++gReads;
  }
  if (message == DFF_MSG_OPENED || message == DFF_MSG_READ_DONE) gReadFrames = _DFF_DESC_SAMPLE_COUNT(&f->description);
  return 0;
}

// A process killed while it records loses at most the last second: the
// reference movie on disk is stored again each second while samples come
// in, before any close.
TEST_F(WrapTest, WhileItRecordsTheMovieOnDiskIsAtMostASecondBehind) {
  PLAT_CLOCK_FAKE_SET(1000000, 1700000000, 0, 0);
  DFF_FILE* f = Create("kept.mov", 0x0);
  ASSERT_NE(f, nullptr);
  // Counts the video packets a separate process can reach through the movie on disk, which works
  // while the record is still open.
  auto stored = [&] {
    return Probe("kept.mov", "-count_packets -select_streams v -show_entries stream=nb_read_packets -of csv=p=0");
  };
  for (u32 n = 0; n < 10; ++n) WriteFrame(f, n, {});
  ASSERT_TRUE(Pump([] { return CountOf(DFF_MSG_HEADER) > 0 && CountOf(DFF_MSG_JOB_DONE) == 10; }));
  // 1.1 seconds passes the one-second step, so the next frame brings a second store.
  PLAT_CLOCK_FAKE_ADVANCE(1100000);
  WriteFrame(f, 10, {});  // a second on: stored with this frame
  ASSERT_TRUE(Pump([] { return CountOf(DFF_MSG_HEADER) > 1 && CountOf(DFF_MSG_JOB_DONE) == 11; }));
  EXPECT_EQ(stored(), "11\n");
  for (u32 n = 11; n < 15; ++n) WriteFrame(f, n, {});  // within the second: not yet
  ASSERT_TRUE(Pump([] { return CountOf(DFF_MSG_JOB_DONE) == 15; }));
  // The clock has stood still since that store, so four more frames caused none.
  EXPECT_EQ(CountOf(DFF_MSG_HEADER), 2u);
  Close(&f);
  EXPECT_EQ(stored(), "15\n");
  // No working file may stay beside the finished movie.
  EXPECT_FALSE(Exists(".kept.mov.saving"));
  PLAT_CLOCK_FAKE_OFF();
}

TEST_F(WrapTest, AReferenceMovieReadWhileItsRecordingGoesOnShowsTheNewFrames) {
  PLAT_CLOCK_FAKE_SET(1000000, 1700000000, 0, 0);
  DFF_FILE* f = Create("live.mov", 0x0);  // raw DV alone
  ASSERT_NE(f, nullptr);
  for (u32 n = 0; n < 10; ++n) WriteFrame(f, n, {});
  // The reader can open the movie only once it has been stored on disk.
  ASSERT_TRUE(Pump([] { return CountOf(DFF_MSG_HEADER) > 0; }));  // stored once the essence had data
  ASSERT_TRUE(Pump([] { return CountOf(DFF_MSG_JOB_DONE) == 10; }));
  ZK_FSPEC s = Location("live.mov");
  DFF_FILE* r = DFF_OPEN(&s, 0, ReadHook, 0);
  ASSERT_NE(r, nullptr);
  ASSERT_TRUE(Pump([] { return gReadFrames > 0; }));
  const u64 before = gReadFrames;
  EXPECT_LE(before, 10u);
  EXPECT_GT(before, 0u);
  for (u32 n = 10; n < 25; ++n) WriteFrame(f, n, {});
  ASSERT_TRUE(Pump([] { return CountOf(DFF_MSG_JOB_DONE) == 25; }));
  Close(&f);  // stored again, with every frame
  // The movie object looks at the file every 5 s and reads it again.
  for (int i = 0; i < 40 && gReadFrames <= before; ++i) {
    PLAT_CLOCK_FAKE_ADVANCE(500000);
    const u32 reads = gReads;
    DFF_READ_SAMPLES(r, 0, 1, 0, 0, 0, 0);
    ASSERT_TRUE(Pump([&] { return gReads > reads; }));
  }
  EXPECT_EQ(gReadFrames, 25u);
  const u32 reads = gReads;
  // Frame 20 was not in the movie when it was opened, which had ten frames at most, so its bytes
  // prove that the new samples are reachable.
  ASSERT_EQ(DFF_READ_SAMPLES(r, 20, 1, 0, 0, 0, 0), 1);
  ASSERT_TRUE(Pump([&] { return gReads > reads; }));
  EXPECT_TRUE(gReadVideo == frames_->substr(20 * 144000, 144000));
  // Closed directly, because the Close helper waits for a message that Recorder counts and this
  // record reports to ReadHook.
  ASSERT_EQ(DFF_CLOSE(&r, 0), 1);
  ASSERT_TRUE(Pump([&] { return gZK_QT_LIST == nullptr; }));
  PLAT_CLOCK_FAKE_OFF();
}

}  // namespace
