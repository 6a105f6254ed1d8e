// Playout reads of movies through the media file layer: DV movies made by
// ffmpeg read one frame a request, the video against ffmpeg's stream copy,
// the sound against ffmpeg's own PCM decode, the timecode against ffprobe's,
// and closes while a read is still on the movie object's worker.
#include <gtest/gtest.h>

#include <atomic>

#include "media/dff/dff_mov.h"
#include "media/dv/dv.h"
#include "media/qt/qt.h"
#include "media/qtthing/qtthing.h"
#include "movie_support.h"

namespace {

using namespace zkmedia;

// Tied to the generated movies: duration 2 at rate 25 gives 50 frames. A test that switches to
// another timebase has to scale it, as the 50 a second test does with 2 * kFrames.
constexpr u32 kFrames = 50;  // 2 s at 25 a second

// What a read delivered, copied inside the hook (the data is the hook's
// only while it runs).
struct Read {
  // The order shows whether the description was sent with this read: 10, 9, 3 with it, 9, 3
  // without.
  std::vector<u32> order;  // messages 10, 9, 3 as they came
  std::string video, audio;
  i32 status = 0;
  MEDIA_FRAME_METADATA metadata{};
  _DEF_DATADESCRIPTION_ description{};
  bool onWorker = false;
};
// Guards gReads and gCurrent, since a file opened with DFF_OPEN_ON_WORKER calls the hook off the
// test's thread. The counters are atomic instead, so that wait conditions can poll them without
// the lock.
std::mutex gReadLock;
std::vector<Read> gReads;
// Gathers the messages of one read until DFF_MSG_READ_DONE moves it to gReads. There is one such
// buffer for every file, so what a test compares must come from reads made one at a time.
Read gCurrent;
std::atomic<u32> gOpened{0}, gFailed{0}, gClosed{0}, gDone{0};
std::thread::id gMain;

// The meaning of p2 and p3 depends on the message: a description to copy, or sound or picture
// bytes with their length in p3. Everything is copied before returning.
u32 Hook(DFF_FILE*, u32 message, uintptr_t p2, u32 p3, u32, uintptr_t, i32 status, MEM_OBJ*, u32,
         const MEDIA_FRAME_METADATA* md, u32) {
  std::lock_guard<std::mutex> g(gReadLock);
  switch (message) {
    case DFF_MSG_OPENED: ++gOpened; break;
    case DFF_MSG_OPEN_FAILED: ++gFailed; break;
    case DFF_MSG_CLOSED: ++gClosed; break;
    case DFF_MSG_DESCRIPTION:
      gCurrent.order.push_back(message);
      std::memcpy(&gCurrent.description, reinterpret_cast<const void*>(p2), sizeof gCurrent.description);
      break;
    case DFF_MSG_AUDIO_READ:
      gCurrent.order.push_back(message);
      // A null pointer leaves the string empty, so a test can tell "nothing delivered" from
      // delivered zeros.
      if (p2) gCurrent.audio.assign(reinterpret_cast<const char*>(p2), p3);
      break;
    case DFF_MSG_READ_DONE:
      gCurrent.order.push_back(message);
      if (p2) gCurrent.video.assign(reinterpret_cast<const char*>(p2), p3);
      gCurrent.status = status;
      if (md) gCurrent.metadata = *md;
      gCurrent.onWorker = std::this_thread::get_id() != gMain;
      // The read is stored before gDone goes up, so a waiter that sees the new count finds its
      // result already in gReads.
      gReads.push_back(gCurrent);
      gCurrent = Read{};
      ++gDone;
      break;
    default: break;
  }
  return 0;
}

class MovPlayTest : public DffTest {
 protected:
  // The movies are made once for the whole suite because encoding is slow next to the reads. Tests
  // share the folder, so a file a test adds needs a name of its own.
  static void SetUpTestSuite() {
    movies_ = new zktest::TempDir;
    const std::string pal = "-f lavfi -i testsrc=size=720x576:rate=25:duration=2 -f lavfi -i "
                            "sine=frequency=997:sample_rate=48000:duration=2 -ac 2 -c:v dvvideo -pix_fmt yuv420p "
                            "-c:a pcm_s16le";
    ASSERT_TRUE(Ffmpeg(pal, movies_->str() + "/dv.mov"));
    // The same movie with a start timecode. dv.mov stays without one, to exercise the fallback to
    // the frame number.
    ASSERT_TRUE(Ffmpeg(pal + " -timecode 10:00:00:00", movies_->str() + "/tc.mov"));
  }
  static void TearDownTestSuite() {
    delete movies_;
    movies_ = nullptr;
  }
  void SetUp() override {
    DffTest::SetUp();
    // Recorded before any file is opened, because the hook compares its own thread with this one
    // to fill onWorker.
    gMain = std::this_thread::get_id();
    gReads.clear();
    gCurrent = Read{};
    gOpened = gFailed = gClosed = gDone = 0;
  }
  void TearDown() override {
    // Movie objects can outlive their file's closed message, so the list is pumped empty before
    // the base class takes the core down.
    ASSERT_TRUE(Pump([] { return gZK_QT_LIST == nullptr; }));
    // The timebase is global. Tests that set 50 or 29.97 would otherwise change the frame counts
    // of the tests after them.
    SMPTE_SET_FORMAT(SMPTE_TB_25);
    DffTest::TearDown();
  }
  static std::string Movie(const std::string& name) { return movies_->str() + "/" + name; }
  // Adds the movie layer's idle call to the passes of PumpUntil. It runs before the condition is
  // tested, so even a condition that already holds gets one idle call.
  static bool Pump(const std::function<bool()>& done) {
    return PumpUntil([&] {
      _ZK_QT_IDLE(0);
      return done();
    });
  }
  // Waits for either outcome, so a failed open ends the wait at once instead of running into the
  // timeout. The counters must be zero on entry: a test that opens several files resets them
  // before each one, or the wait ends early and the count of 1 is wrong.
  DFF_FILE* Open(const std::string& name, u32 flags = 0) {
    ZK_FSPEC s;
    EXPECT_TRUE(FT_FSSpec_FROM_POSIX(Movie(name).c_str(), &s));
    DFF_FILE* f = DFF_OPEN(&s, flags, Hook, 0);
    EXPECT_NE(f, nullptr);
    EXPECT_TRUE(Pump([] { return gOpened + gFailed > 0; }));
    EXPECT_EQ(gOpened, 1u);
    return f;
  }
  Read ReadFrame(DFF_FILE* f, u64 frame) {
    // Taken before the request, since a worker may finish the read before the first pass. A count
    // taken afterwards could already include it, and the wait would then never end in success.
    const u32 before = gDone;
    EXPECT_EQ(DFF_READ_SAMPLES(f, frame, 1, 0, 0, 0, 0), 1);
    EXPECT_TRUE(Pump([&] { return gDone > before; }));
    // The result is copied out under the lock, so the caller keeps it whatever the hook adds
    // later.
    std::lock_guard<std::mutex> g(gReadLock);
    return gReads.empty() ? Read{} : gReads.back();
  }
  void Close(DFF_FILE** f) {
    // Compares with the count from before the close, so it works for a second or third file in the
    // same test without a reset.
    const u32 closed = gClosed;
    ASSERT_EQ(DFF_CLOSE(f, 0), 1);
    ASSERT_TRUE(Pump([&] { return gClosed > closed; }));
  }
  static std::string FfOut(const std::string& name, const std::string& out) {
    return Capture("ffmpeg -nostdin -v error -i '" + Movie(name) + "' " + out);
  }
  static zktest::TempDir* movies_;
};
zktest::TempDir* MovPlayTest::movies_ = nullptr;

TEST_F(MovPlayTest, DvMovieReadsFrameByFrameAsFfmpegCopiesAndDecodesIt) {
  struct Case {
    u32 flags;
    const char* pcm;
    u32 bytesPerFrame;  // of sound, both channels
  };
  // The default read gives 16-bit big-endian stereo, 4 bytes a sample pair, and DFF_OPEN_MOVIE_P19
  // gives 32-bit little-endian, 8 bytes. The third case expects the same bytes as the first, but
  // with the hook called from another thread.
  for (const Case& c : {Case{0, "s16be", 4}, Case{DFF_OPEN_MOVIE_P19, "s32le", 8},
                        Case{DFF_OPEN_ON_WORKER, "s16be", 4}}) {
    SCOPED_TRACE(c.pcm);
    gReads.clear();
    gOpened = gFailed = 0;
    const std::string video = FfOut("dv.mov", "-map 0:v -c copy -f rawvideo -");
    const std::string audio = FfOut("dv.mov", std::string("-map 0:a -f ") + c.pcm + " -");
    // A 25 a second DV frame is 144000 bytes, so 50 frames make 7200000. Checked first because the
    // substr calls below throw if they start past the end.
    ASSERT_EQ(video.size(), kFrames * 144000u);
    DFF_FILE* f = Open("dv.mov", c.flags);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(_DFF_DESC_SAMPLE_COUNT(&f->description), kFrames);
    for (u32 n = 0; n < kFrames; ++n) {
      const Read r = ReadFrame(f, n);
      EXPECT_EQ(r.status, 0) << n;
      // The description comes once, with the first frame.
      EXPECT_EQ(r.order, n == 0 ? (std::vector<u32>{10, 9, 3}) : (std::vector<u32>{9, 3})) << n;
      // Compared inside EXPECT_TRUE so that a mismatch doesn't print 144000 bytes of binary.
      EXPECT_TRUE(r.video == video.substr(size_t(n) * 144000, 144000)) << "video of frame " << n;
      // 48000 / 25 = 1920 sample pairs a frame: 7680 bytes at 4 each, 15360 at 8. At 4 bytes,
      // frame 2 therefore starts at byte 15360.
      const size_t span = 1920 * c.bytesPerFrame;
      EXPECT_TRUE(r.audio == audio.substr(n * span, span)) << "audio of frame " << n;
      const u64 frame = r.metadata.frameNumber;
      EXPECT_EQ(frame, n);
      EXPECT_EQ(r.onWorker, (c.flags & DFF_OPEN_ON_WORKER) != 0);
      if (n == 0) {
        EXPECT_EQ(r.description.codec, FOURCC("dvcp"));
        EXPECT_EQ(r.description.width, 720);
        EXPECT_EQ(r.description.maxSampleSize, 144000u);
        EXPECT_EQ(r.description.audioFormat, (c.flags & DFF_OPEN_MOVIE_P19) ? FOURCC("sowt") : FOURCC("twos"));
        EXPECT_EQ(r.description.bitsPerSample, (c.flags & DFF_OPEN_MOVIE_P19) ? 32 : 16);
        EXPECT_EQ(r.description.channels, 2);
        EXPECT_EQ(r.description.timeMode, 1u);
      }
    }
    Close(&f);
  }
}

TEST_F(MovPlayTest, TimecodeComesFromTheTimecodeTrackElseFromTheFrameNumber) {
  // Makes sure ffmpeg really wrote the timecode, so that a failure further down points at the
  // reader and not at the test movie.
  EXPECT_NE(Capture("ffprobe -v error -show_entries stream_tags=timecode -of csv=p=0 '" + Movie("tc.mov") + "'")
                .find("10:00:00:00"),
            std::string::npos);
  struct Case {
    const char* movie;
    OSTYPE source;
    u16 hours;
  };
  // The source code tells the two paths apart: 'qttc' when the track supplied the time, 'zero'
  // when it was counted from frame 0.
  for (const Case& c : {Case{"tc.mov", FOURCC("qttc"), 10}, Case{"dv.mov", FOURCC("zero"), 0}}) {
    SCOPED_TRACE(c.movie);
    gOpened = 0;
    DFF_FILE* f = Open(c.movie);
    ASSERT_NE(f, nullptr);
    // 26 crosses into the next second (1 s, frame 1) and 49 is the movie's last frame (1 s, frame
    // 24).
    for (u32 n : {0u, 1u, 26u, 49u}) {
      const MEDIA_TIMECODE_SAMPLE tc = ReadFrame(f, n).metadata.timecode;
      EXPECT_EQ(tc.source, c.source) << n;
      EXPECT_EQ(tc.hours, c.hours);
      EXPECT_EQ(tc.minutes, 0);
      EXPECT_EQ(tc.seconds, n / 25) << n;
      EXPECT_EQ(tc.frames, n % 25) << n;
      EXPECT_EQ(tc.timeFormat, 1);
    }
    Close(&f);
  }
}

TEST_F(MovPlayTest, FiftyAFrameSecondObjectCountsItsOwnFramesAndReadsSilencePastTheEnd) {
  // 'tims' is a timebase id: 7 is 50 a second.
  SMPTE_SET_FORMAT(7);
  const std::string audio = FfOut("dv.mov", "-map 0:a -f s16be -");
  DFF_FILE* f = Open("dv.mov");
  ASSERT_NE(f, nullptr);
  // Counted in the object's own 50 a second: 2 s, 100 frames, not twice that.
  EXPECT_EQ(_DFF_DESC_SAMPLE_COUNT(&f->description), 2 * kFrames);
  // 48000 / 50 = 960 sample pairs, 3840 bytes, half of a DV frame's sound.
  const size_t span = 960 * 4;
  // 30 and 31 fall on the same DV frame, 15, yet each must get its own half of the sound. 32 moves
  // on to frame 16, and 7 jumps back to frame 3, so reads need not go forward.
  for (u32 n : {30u, 31u, 32u, 7u}) {
    const Read r = ReadFrame(f, n);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.audio == audio.substr(n * span, span)) << n;
    EXPECT_EQ(r.metadata.timecode.frames, n % 50);
    // Two object frames show each DV frame.
    const u64 sample = r.metadata.sampleNumber;
    EXPECT_EQ(sample, n / 2);
  }
  // Frame 105 of 100. The read is still accepted and completed: a full span of zeros for sound, no
  // picture, and the error in the status.
  const Read past = ReadFrame(f, 2 * kFrames + 5);
  EXPECT_EQ(past.audio, std::string(span, '\0'));
  EXPECT_TRUE(past.video.empty());
  EXPECT_EQ(past.status, -50);
  Close(&f);
}

TEST_F(MovPlayTest, ClosingWithAReadInFlightTouchesNothingAfterwards) {
  for (u32 flags : {0u, u32(DFF_OPEN_ON_WORKER)}) {
    SCOPED_TRACE(flags);
    gOpened = 0;
    gClosed = 0;
    DFF_FILE* f = Open("dv.mov", flags);
    ASSERT_NE(f, nullptr);
    const u32 done = gDone;
    // Three requests go in with no pass between them, so the close can arrive while some are still
    // waiting or running.
    for (u32 n = 0; n < 3; ++n) EXPECT_EQ(DFF_READ_SAMPLES(f, n, 1, 0, 0, 0, 0), 1);
    Close(&f);
    // Nothing more reaches the owner; ASan sees any use of the freed file.
    ASSERT_TRUE(Pump([] { return gZK_QT_LIST == nullptr; }));
    EXPECT_EQ(gClosed, 1u);
    // How many reads finish before the close is a matter of timing, so anything from none to three
    // is right. A fourth would mean a read was reported twice.
    EXPECT_LE(gDone, done + 3);
  }
}

// Movies as other systems write them (the fixture script's files): their
// sound descriptions described and read, a DV track's subcode against the
// movie's timecode track, and NTSC frame counts.
TEST_F(MovPlayTest, ForeignSoundDescriptionsDescribeAndReadAsFfmpegDecodesThem) {
  ASSERT_EQ(zktest::RunShell("python3 '" ZK_TEST_FIXTURES_DIR "/make_foreign_media.py' '" + movies_->str() +
                             "' lpcm.mov in24.mov enda.mov"),
            0);
  struct Case {
    const char* movie;
    OSTYPE format;
    // 48000 in 16.16 just fits 32 bits. 96000 does not: the top bit is lost and 96000 - 65536 =
    // 30464 is left in the whole part.
    u32 rate;  // 16.16, low 32 bits
    bool exact;  // at 48 kHz, so each frame's sound is ffmpeg's sample for sample
  };
  for (const Case& c : {Case{"lpcm.mov", FOURCC("lpcm"), DEF_RATE_96K, false},
                        Case{"in24.mov", FOURCC("in24"), DEF_RATE_48K, true},
                        Case{"enda.mov", FOURCC("in24"), DEF_RATE_48K, true}}) {
    SCOPED_TRACE(c.movie);
    // The walk reads version 1 and 2 fields, not version 0's placeholders.
    ZK_FSPEC s;
    ASSERT_TRUE(FT_FSSpec_FROM_POSIX(Movie(c.movie).c_str(), &s));
    _DEF_DATADESCRIPTION_ d{};
    // Describes straight from the location, with no open file and no hook, so there is nothing to
    // pump or close here.
    ASSERT_EQ(DFF_DESCRIBE(&s, 0, &d), 1);
    EXPECT_EQ(d.audioFormat, c.format);
    EXPECT_EQ(d.channels, 2);
    EXPECT_EQ(d.bitsPerSample, 24);
    EXPECT_EQ(d.sampleRate, c.rate);
    gReads.clear();
    gOpened = gFailed = 0;
    // Sound whose rate was converted can't be expected to match another decoder bit for bit, so
    // this case checks the size and that it isn't silence.
    if (!c.exact) {
      // 96 kHz sound reaches playout at 48 kHz: each frame's share, not nothing.
      DFF_FILE* f = Open(c.movie);
      ASSERT_NE(f, nullptr);
      const Read r = ReadFrame(f, 3);
      EXPECT_EQ(r.status, 0);
      ASSERT_EQ(r.audio.size(), 1920u * 4);
      EXPECT_NE(r.audio, std::string(r.audio.size(), '\0'));
      Close(&f);
      continue;
    }
    // Playout reads: each frame's sound as ffmpeg's PCM, 32-bit low byte first.
    const std::string audio = FfOut(c.movie, "-map 0:a -f s32le -");
    // The 32-bit read is used because a 16-bit one would lose the low 8 bits of 24-bit sound.
    DFF_FILE* f = Open(c.movie, DFF_OPEN_MOVIE_P19);
    ASSERT_NE(f, nullptr);
    const size_t span = 1920 * 8;
    for (u32 n : {0u, 1u, 6u, 11u}) {
      const Read r = ReadFrame(f, n);
      EXPECT_EQ(r.status, 0) << n;
      EXPECT_TRUE(r.audio == audio.substr(n * span, span)) << "audio of frame " << n;
    }
    Close(&f);
  }
}

TEST_F(MovPlayTest, ADvMoviesTimecodeTrackWinsOverItsFramesSubcode) {
  // 'dvcp' frames whose subcode counts from 0, in a movie whose timecode
  // track starts at 10:00:00:00: the track's timecode is the frame's.
  ASSERT_EQ(zktest::RunShell("python3 '" ZK_TEST_FIXTURES_DIR "/make_foreign_media.py' '" + movies_->str() +
                             "' dvtc.mov"),
            0);
  DFF_FILE* f = Open("dvtc.mov");
  ASSERT_NE(f, nullptr);
  for (u32 n : {0u, 5u, 9u}) {
    const Read r = ReadFrame(f, n);
    const MEDIA_TIMECODE_SAMPLE tc = r.metadata.timecode;
    EXPECT_EQ(tc.source, FOURCC("qttc")) << n;
    // The hour decides it: a time taken from the subcode, which counts from 0, would give 0 here.
    EXPECT_EQ(tc.hours, 10) << n;
    EXPECT_EQ(tc.frames, n) << n;
  }
  Close(&f);
}

TEST_F(MovPlayTest, NtscMoviesCountTheirFramesAt30000Over1001) {
  ASSERT_EQ(zktest::RunShell("python3 '" ZK_TEST_FIXTURES_DIR "/make_foreign_media.py' '" + movies_->str() +
                             "' ntsc.mov"),
            0);
  // Set before the describe, because frame counts follow the timebase in force, as the 50 a second
  // test shows.
  SMPTE_SET_FORMAT(SMPTE_TB_2997DF);
  ZK_FSPEC s;
  ASSERT_TRUE(FT_FSSpec_FROM_POSIX(Movie("ntsc.mov").c_str(), &s));
  _DEF_DATADESCRIPTION_ d{};
  ASSERT_EQ(DFF_DESCRIBE(&s, 0, &d), 1);
  // 60 frames at 30000/1001 last 2.002 s, so a count worked out at the wrong rate would drift from
  // 60.
  EXPECT_EQ(_DFF_DESC_SAMPLE_COUNT(&d), 60u);
}

TEST_F(MovPlayTest, AFileThatIsNoMovieFailsItsOpen) {
  movies_->Write("junk.mov", std::string(4096, 'x'));
  ZK_FSPEC s;
  ASSERT_TRUE(FT_FSSpec_FROM_POSIX(Movie("junk.mov").c_str(), &s));
  DFF_FILE* f = DFF_OPEN(&s, 0, Hook, 0);
  // Both refusals are accepted: no file at all, or a file whose open fails later through the hook.
  if (!f) return;  // not even taken for a movie
  ASSERT_TRUE(Pump([] { return gOpened + gFailed > 0; }));
  EXPECT_EQ(gFailed, 1u);
  // A file whose open failed refuses reads with 0, but it still belongs to the caller and must be
  // closed, which sends the closed message as usual.
  EXPECT_EQ(DFF_READ_SAMPLES(f, 0, 1, 0, 0, 0, 0), 0);
  Close(&f);
}

}  // namespace

namespace {

using namespace zkmedia;

std::atomic<u32> gWriteDone{0}, gWriteClosed{0};
std::vector<i32> gWriteStatus;

u32 WriteHook(DFF_FILE*, u32 message, uintptr_t, u32, u32, uintptr_t, i32 status, MEM_OBJ*, u32,
              const MEDIA_FRAME_METADATA*, u32) {
  if (message == DFF_MSG_JOB_DONE) {
    // The status goes in before the count goes up, so once a test sees 26 jobs done it finds 26
    // statuses.
    gWriteStatus.push_back(status);
    ++gWriteDone;
  }
  if (message == DFF_MSG_CLOSED) ++gWriteClosed;
  return 0;
}

TEST_F(DffTest, APlainMovieHoldsEveryVideoJobAsASample) {
  // 25 DV frames as ffmpeg makes them.
  ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc=size=720x576:rate=25 -frames:v 25 -c:v dvvideo -pix_fmt yuv420p -f dv",
                     Path("src.dv")));
  const std::string frames = FileBytes(Path("src.dv"));
  // Also guards the pointer arithmetic below, which steps through this buffer 144000 bytes at a
  // time.
  ASSERT_EQ(frames.size(), 25u * 144000);
  gWriteDone = gWriteClosed = 0;
  gWriteStatus.clear();
  ZK_FSPEC s = Location("plain.mov");
  DFF_FILE* f = DFF_NEW(&s, FOURCC("MooV"), 0, WriteHook, 0);
  ASSERT_NE(f, nullptr);
  _DEF_DATADESCRIPTION_ d{};
  // The description is derived from the first frame's own bytes, then set on the file before any
  // job is queued and passed again with each one.
  ASSERT_EQ(DV_STD_FRAME2DATADESCRIPTION(reinterpret_cast<const u8*>(frames.data()), 144000, &d), 1);
  ASSERT_EQ(DFF_SET_PROPERTY(f, FOURCC("DESC"), &d), 1);
  for (u32 n = 0; n < 25; ++n)
    ASSERT_EQ(DFF_WRITE_VIDEO_SAMPLES(f, 0, 0, 1, frames.data() + size_t(n) * 144000, 144000, nullptr, &d, 0,
                                      nullptr, n),
              1);
  // A sound job has no track in a plain movie.
  const std::string pcm(7680, '\0');
  // 7680 bytes are 1920 samples of 16-bit stereo, one frame's worth. The job is accepted with 1,
  // and the refusal shows only in its completion status of -1.
  ASSERT_EQ(DFF_WRITE_AUDIO_SAMPLES(f, pcm.data(), u32(pcm.size()), 1920, nullptr, 0, nullptr, nullptr, 99), 1);
  // 25 video jobs and the sound job. The frames and pcm buffers stay alive past this wait, so the
  // queued jobs never point at freed memory.
  ASSERT_TRUE(PumpUntil([] { return gWriteDone == 26; }));
  EXPECT_EQ(std::count(gWriteStatus.begin(), gWriteStatus.end(), 0), 25);
  EXPECT_EQ(std::count(gWriteStatus.begin(), gWriteStatus.end(), -1), 1);
  ASSERT_EQ(DFF_CLOSE(&f, 0), 1);
  // The movie is probed only after the closed message, when the file layer has finished with it.
  ASSERT_TRUE(PumpUntil([] { return gWriteClosed == 1; }));

  EXPECT_EQ(Capture("ffprobe -v error -select_streams v -count_packets -show_entries stream=nb_read_packets,codec_name "
                    "-of csv=p=0 '" + Path("plain.mov") + "'"),
            "dvvideo,25\n");
  // Copying the stream back out must give the source byte for byte, which also proves the order of
  // the samples, not just their number.
  EXPECT_TRUE(Capture("ffmpeg -nostdin -v error -i '" + Path("plain.mov") + "' -c copy -f rawvideo -") == frames);
}

}  // namespace
