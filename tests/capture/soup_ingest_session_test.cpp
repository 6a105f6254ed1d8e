// Soup ingest sessions on the simulated KONA input with real files: the
// recording files and their layout word, pre-record, record and the stop
// that waits for the tracks behind, a failing main file beside its backup,
// capture buffers recycled while their writes wait, forced closes, and the
// recording read back by ffprobe.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/tfile/tfile.h"
#include "core/core_support.h"
#include "media/dff_support.h"
#include "media/qtthing/qtthing.h"
#include "soup_kona_support.h"
#include "support/kona_input.h"

namespace {

using namespace soupkona;

struct Heard {
  u32 message, subKind;
  u64 length;
};
std::vector<Heard> gHeard;

void Owner(_SOUP_PLAYER_*, _SOUP_PLAYER_SESSION_*, u32 message, u32 subKind, const void* pointer, i32, u32, u32) {
  if (message == SOUP_MESSAGE_STATUS) return;
  u64 length = 0;
  if (message == SOUP_MESSAGE_INGEST_CLOSED && pointer) std::memcpy(&length, pointer, sizeof length);
  gHeard.push_back({message, subKind, length});
}

u32 CountHeard(u32 message) {
  u32 n = 0;
  for (const Heard& h : gHeard) n += h.message == message;
  return n;
}

// The file calls of the workers: writes under a path prefix fail, and while
// the gate is shut the workers' writes wait (the main thread never does).
struct Io {
  std::mutex lock;
  std::condition_variable opened;
  bool shut = false;
  std::map<int, std::string> paths;
  std::string failing;
};
Io* gIo = nullptr;

i32 IoOpen(const char* path, u8 write, int* fd) {
  const i32 r = ZK_FS_FILE_HOST_IO()->open(path, write, fd);
  if (r == 0) {
    std::lock_guard<std::mutex> g(gIo->lock);
    gIo->paths[*fd] = path;
  }
  return r;
}
i32 IoWrite(int fd, u64 pos, const void* buf, u32 count, u32* done) {
  {
    std::unique_lock<std::mutex> g(gIo->lock);
    const std::string& path = gIo->paths[fd];
    if (!gIo->failing.empty() && path.starts_with(gIo->failing)) {
      *done = 0;
      return -36;
    }
    if (std::this_thread::get_id() != gMain) gIo->opened.wait(g, [] { return !gIo->shut; });
  }
  return ZK_FS_FILE_HOST_IO()->writeAt(fd, pos, buf, count, done);
}
i32 IoClose(int fd) {
  {
    std::lock_guard<std::mutex> g(gIo->lock);
    gIo->paths.erase(fd);
  }
  return ZK_FS_FILE_HOST_IO()->close(fd);
}

constexpr u32 kFrameBytes = zktest::kKonaInputFrameBytes;
using zktest::KonaInputFrameIndex;

class SoupIngest : public SoupKona {
 protected:
  void SetUp() override {
    SoupKona::SetUp();
    gHeard.clear();
    gIo = new Io;
    io_ = *ZK_FS_FILE_HOST_IO();
    io_.open = IoOpen;
    io_.writeAt = IoWrite;
    io_.close = IoClose;
    ZK_FS_FILE_SET_IO(&io_);
    // Two volumes of their own, "Main" and "Backup".
    for (const char* d : {"Main", "Backup"}) std::filesystem::create_directories(tree / d);
    const std::string t = tree.str();
    tree.Write("mountinfo", "20 1 8:1 / / rw,relatime - ext4 /dev/vda rw\n"
                            "23 20 8:2 / " + t + "/Main rw - ext4 /dev/sdb1 rw\n"
                            "24 20 8:3 / " + t + "/Backup rw - ext4 /dev/sdc1 rw\n");
    pfs::SetMountList(t + "/mountinfo");
    pfs::Rescan();
    StartSoup();
    const std::string fs = "KONA 3 - Board 1 - Frame Store 1";
    _SOUP_CHANNEL_* video = Find(fs, SOUP_KIND_VIDEO);
    _SOUP_CHANNEL_* audio = Find(fs, SOUP_KIND_AUDIO);
    _SOUP_CHANNEL_* tc = Find(fs, SOUP_KIND_TIMECODE);
    ASSERT_TRUE(video && audio && tc);
    preset_ = _SOUP_PRESET_NEW(1);
    preset_->id = SUID{0x1234, 0};  // the fixture's id table hands out 0
    preset_->trackCount = 0;
    preset_->flags = SOUP_PRESET_AUDIO_EIGHT;
    preset_->bufferCount = 6;
    preset_->videoEssence = 0x3000;  // the card's 4:2:2 frames as they come
    AddTrack(preset_, SOUP_KIND_VIDEO, video, Named(video->inputs, "SDI 1"), Profile(video, 1, 33));
    AddTrack(preset_, SOUP_KIND_AUDIO, audio, Named(audio->inputs, "Default"), audio->profiles);
    AddTrack(preset_, SOUP_KIND_TIMECODE, tc, Named(tc->inputs, "Real-time Clock"), nullptr);
    KONA_SIM_INPUT in;
    in.signal = 1;
    in.videoFormat = 33;
    KONA_SIM_SET_INPUT(0, 1, in);
    SOUP_PREFS prefs{};
    SOUP_PREFS_INIT(&prefs);
    prefs.backupVolume[0] = 6;
    std::memcpy(prefs.backupVolume + 1, "Backup", 6);
    player_ = SOUP_PLAYER_CREATE(0, Owner, 7, &prefs, nullptr);
    ASSERT_NE(player_, nullptr);
  }
  void TearDown() override {
    Gate(true);
    gAutoStep = 33;
    if (player_) SOUP_PLAYER_DISPOSE(&player_);
    gAutoStep = 0;
    Settle();
    ZK_FS_FILE_SET_IO(nullptr);
    delete gIo;
    gIo = nullptr;
    pfs::SetMountList("");
    pfs::Rescan();
    SoupKona::TearDown();
  }
  static void Gate(bool open) {
    {
      std::lock_guard<std::mutex> g(gIo->lock);
      gIo->shut = !open;
    }
    gIo->opened.notify_all();
  }
  // One pass of the main loop: the core's hooks (the location resolver's
  // among them), routing, Soup, files, movies, async.
  static void Loop(int passes = 1) {
    for (int i = 0; i < passes; ++i) {
      ZK_CORE_HOOK_CALL(ZK_HOOK_FOREGROUND);
      _GVR_IDLE(0);
      SOUP_IDLE(0);
      _ZK_FS_FILE_IDLE(0);
      _ZK_QT_IDLE(0);
      _ZK_ASYNC_TASKS(0);
    }
  }
  static bool Until(const std::function<bool()>& done) {
    return zkmedia::PumpUntil([&] {
      Loop();
      return done();
    });
  }
  // Until every file and movie of the recordings has gone.
  static void Settle() {
    EXPECT_TRUE(Until([] { return ZK_FS_FILE_OPEN_COUNT() == 0 && gZK_QT_LIST == nullptr; }));
  }
  SOUP_SESSION_PARAMS Params() const {
    SOUP_SESSION_PARAMS p{};
    p.ingestPreset = SUID_VALUE(preset_->id);
    return p;
  }
  // An ingest session into a file of the temporary tree, open (message 2).
  _SOUP_PLAYER_SESSION_* Open(const std::string& name, SOUP_SESSION_PARAMS p) {
    ZK_FSPEC location;
    EXPECT_TRUE(FT_FSSpec_FROM_POSIX((tree / name).c_str(), &location));
    return Opened(SOUP_PLAYER_SESSION_OPEN(player_, &location, 1, &p, 42));
  }
  // The same on both volumes, through an object URL.
  _SOUP_PLAYER_SESSION_* OpenOnBothVolumes(SOUP_SESSION_PARAMS p) {
    std::snprintf(p.url, sizeof p.url, "[v=Main][f=rec.mov]");
    return Opened(SOUP_PLAYER_SESSION_OPEN(player_, nullptr, 1, &p, 42));
  }
  _SOUP_PLAYER_SESSION_* Opened(_SOUP_PLAYER_SESSION_* s) {
    EXPECT_NE(s, nullptr);
    if (!s) return nullptr;
    EXPECT_TRUE(Until([&] { return s->mainOpen || s->backupOpen; }));
    // The files are open, but the card's capture pipeline still fills before
    // its first frame: the owner hears of the session only once the capture
    // runs, so that a record then starts on its frame.
    Loop(10);
    EXPECT_EQ(CountHeard(SOUP_MESSAGE_INGEST_OPENED), 0u) << "announced before the capture ran";
    Run();
    for (int i = 0; i < 40 && !CountHeard(SOUP_MESSAGE_INGEST_OPENED); ++i) Frames(1);
    // The card counts its first frame as 0.
    for (int i = 0; i < 40 && !player_->ingestStream->channels->frameCounter; ++i) Frames(1);
    EXPECT_EQ(CountHeard(SOUP_MESSAGE_INGEST_OPENED), 1u);
    EXPECT_GT(player_->ingestStream->channels->frameCounter, 0u);
    return s;
  }
  // The card captures n frames, each delivered to the store.
  void Frames(u32 n) {
    for (u32 i = 0; i < n; ++i) {
      Step(2, format_);
      Loop(2);
    }
  }
  u8 Command(_SOUP_PLAYER_SESSION_* s, u32 command, f32 value = 0) {
    return SOUP_PLAYER_SESSION_CONTROL(player_, s, command, value, nullptr);
  }
  // Closes the session; the length of message 5.
  u64 Close(_SOUP_PLAYER_SESSION_* s) {
    const u32 before = CountHeard(SOUP_MESSAGE_INGEST_CLOSED);
    EXPECT_EQ(SOUP_PLAYER_SESSION_CLOSE(player_, s, 0), 1);
    EXPECT_TRUE(Until([&] { return CountHeard(SOUP_MESSAGE_INGEST_CLOSED) > before; }));
    Settle();
    return gHeard.empty() ? 0 : gHeard.back().length;
  }
  const SOUP_TRACK_ENTRY& Track(_SOUP_PLAYER_SESSION_* s, u32 i) const { return s->tracks[i]; }
  // The frame indices of a recording's video essence (-1 for a frame that
  // is none of the card's).
  std::vector<int> Indices(const std::string& yuv) const {
    const std::string bytes = zkmedia::FileBytes(tree / yuv);
    EXPECT_EQ(bytes.size() % kFrameBytes, 0u) << yuv;
    std::vector<int> out;
    for (size_t at = 0; at + kFrameBytes <= bytes.size(); at += kFrameBytes)
      out.push_back(KonaInputFrameIndex(reinterpret_cast<const u8*>(bytes.data()) + at));
    return out;
  }
  static void ExpectConsecutive(const std::vector<int>& k) {
    for (size_t i = 0; i < k.size(); ++i) {
      ASSERT_GE(k[i], 0) << "frame " << i << " is no captured frame";
      if (i) {
        EXPECT_EQ(k[i], (k[i - 1] + 1) % 200) << "frame " << i;
      }
    }
  }
  std::string Probe(const std::string& name, const std::string& args) const {
    return zkmedia::Capture("ffprobe -v error -enable_drefs 1 " + args + " '" + (tree / name) + "'");
  }

  ZK_FS_FILE_IO io_{};
  _SOUP_PRESET_* preset_ = nullptr;
  u32 format_ = 33;  // the card's video format (625 lines, 25 frames)
};

TEST_F(SoupIngest, PreRecordedFramesThenRecordedOnesMakeTheLength) {
  SOUP_SESSION_PARAMS p = Params();
  p.preRecord = 3;
  _SOUP_PLAYER_SESSION_* s = Open("pre.mov", p);
  ASSERT_NE(s, nullptr);
  // Ready and already filling the files: the tracks are connected.
  EXPECT_EQ(player_->current, s);
  EXPECT_EQ(player_->state, SOUP_STATE_READY);
  EXPECT_TRUE(s->preRecordWait);
  ASSERT_EQ(Track(s, 0).channel, player_->ingestStream->channels);
  Frames(8);
  EXPECT_EQ(s->preRecordCounted, 3u);  // no more than asked for
  EXPECT_EQ(s->recordedFrames, 0u);
  EXPECT_EQ(Track(s, 0).written, 0u);
  ASSERT_EQ(Command(s, SOUP_CMD_RECORD), 1);
  EXPECT_EQ(player_->state, SOUP_STATE_RECORDING);
  EXPECT_FALSE(s->preRecordWait);
  Frames(5);
  EXPECT_EQ(s->recordedFrames, 5u);
  EXPECT_EQ(Track(s, 0).written, 5u);
  EXPECT_EQ(Close(s), 3u + 5u);
  EXPECT_EQ(player_->current, nullptr);
}

// Tracks at 10, 8 and 10 (the audio lost two samples to reconnections):
// the stop waits until the audio has 10 too, and the files end there.
TEST_F(SoupIngest, AStopWaitsForTheTrackBehindAndTheFilesEndAtTheNewLimit) {
  _SOUP_PLAYER_SESSION_* s = Open("rec.mov", Params());
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(Command(s, SOUP_CMD_RECORD), 1);
  EXPECT_EQ(s->recordLimit, 0xFFFFFFFFu);
  _SOUP_STREAM_CHANNEL_* audio = Track(s, 1).channel;
  ASSERT_EQ(audio->mediaKind, SOUP_KIND_AUDIO);
  Frames(4);
  const u64 before = Track(s, 1).written;
  audio->skipNextAudio = 1;  // the first audio sample after a reconnection goes
  Frames(1);
  EXPECT_EQ(Track(s, 1).written, before);
  EXPECT_EQ(Track(s, 0).written, Track(s, 1).written + 1);
  audio->skipNextAudio = 1;
  Frames(1);
  while (Track(s, 0).written < 10) Frames(1);
  ASSERT_EQ(Track(s, 0).written, 10u);
  ASSERT_EQ(Track(s, 1).written, 8u);
  EXPECT_EQ(Track(s, 2).limit, 0u);  // timecode comes from the record start
  gHeard.clear();
  ASSERT_EQ(Command(s, SOUP_CMD_RECORD_STOP), 1);
  EXPECT_EQ(s->recordLimit, 10u);
  Loop(4);
  EXPECT_EQ(CountHeard(SOUP_MESSAGE_COMMAND_DONE), 0u);  // the audio is behind
  EXPECT_EQ(player_->state, SOUP_STATE_RECORDING);
  Frames(1);
  EXPECT_EQ(Track(s, 0).written, 10u);
  EXPECT_EQ(Track(s, 1).written, 9u);
  Frames(1);
  EXPECT_EQ(Track(s, 1).written, 10u);
  EXPECT_EQ(player_->state, SOUP_STATE_READY);
  Loop(3);
  EXPECT_EQ(CountHeard(SOUP_MESSAGE_COMMAND_DONE), 1u);
  Frames(2);  // disconnected: nothing more reaches the files
  EXPECT_EQ(Track(s, 0).written, 10u);
  EXPECT_EQ(s->recordedFrames, 10u);
  EXPECT_EQ(Close(s), 10u);
  // What the files hold: ten frames of the card and ten frames of sound.
  const std::vector<int> k = Indices("rec.yuv");
  EXPECT_EQ(k.size(), 10u);
  ExpectConsecutive(k);
  EXPECT_EQ(Probe("rec.mov", "-show_entries stream=codec_type,width,height,channels,sample_rate,nb_frames "
                             "-of csv=p=0"),
            "video,720,576,10\naudio,48000,8,19200\ndata,1\n");
  const std::string frames = zkmedia::Capture("ffmpeg -nostdin -v error -enable_drefs 1 -i '" +
                                              (tree / "rec.mov") + "' -map 0:v -f rawvideo -");
  EXPECT_TRUE(frames == zkmedia::FileBytes((tree / "rec.yuv")));
}

TEST_F(SoupIngest, AStopBeforeAnyFrameChangesNothing) {
  _SOUP_PLAYER_SESSION_* s = Open("early.mov", Params());
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(Command(s, SOUP_CMD_RECORD), 1);
  Loop(3);
  gHeard.clear();
  ASSERT_EQ(Command(s, SOUP_CMD_RECORD_STOP), 1);
  EXPECT_EQ(CountHeard(SOUP_MESSAGE_COMMAND_DONE), 0u);
  _ZK_ASYNC_TASKS(0);
  _ZK_ASYNC_TASKS(0);
  EXPECT_EQ(CountHeard(SOUP_MESSAGE_COMMAND_DONE), 1u);  // two passes later
  EXPECT_EQ(s->recordLimit, 0xFFFFFFFFu);
  EXPECT_EQ(s->recordStopDelay, nullptr);
  Frames(4);
  EXPECT_EQ(player_->state, SOUP_STATE_RECORDING);
  EXPECT_GE(s->recordedFrames, 3u);
  const u64 recorded = s->recordedFrames;
  EXPECT_EQ(Close(s), recorded);
}

// A track that never catches up: the stop completes when its 5-second
// delay ends (framework time from a fake clock).
TEST_F(SoupIngest, AStopWhoseTrackNeverCatchesUpCompletesAfterFiveSeconds) {
  _SOUP_PLAYER_SESSION_* s = Open("late.mov", Params());
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(Command(s, SOUP_CMD_RECORD), 1);
  Track(s, 1).channel->skipNextAudio = 1;
  Frames(4);
  ASSERT_EQ(Track(s, 0).written, Track(s, 1).written + 1);
  Loop(3);
  gHeard.clear();
  zkcore::gNow = ZKT{SMPTE_MAKE(10, 0, 0, 0), ZKT_GDN_1970 + 20000};
  ZK_ASYNC_CLOCK_SET_SOURCE(zkcore::FakeClock, 0);
  ASSERT_EQ(Command(s, SOUP_CMD_RECORD_STOP), 1);
  ASSERT_NE(s->recordStopDelay, nullptr);
  zkcore::gNow.time = SMPTE_MAKE(10, 0, 4, 20);
  Loop(4);
  EXPECT_EQ(CountHeard(SOUP_MESSAGE_COMMAND_DONE), 0u);
  zkcore::gNow.time = SMPTE_MAKE(10, 0, 5, 1);
  Loop(4);
  ZK_ASYNC_CLOCK_SET_SOURCE(nullptr, 0);
  EXPECT_EQ(CountHeard(SOUP_MESSAGE_COMMAND_DONE), 1u);
  EXPECT_EQ(s->recordStopDelay, nullptr);
  EXPECT_EQ(player_->state, SOUP_STATE_RECORDING);  // the audio is still short of the limit
  Close(s);
}

// The layout word of a wrapper set and the options word, by preset.
TEST_F(SoupIngest, TheFileFormatWordFollowsThePreset) {
  struct Case {
    const char* what;
    u32 flags, fileFormat, videoEssence;
    bool noVideo;
    u64 recordLimit;
    u32 word, options;
    bool timecodeViaStart, captions;
  };
  const u32 eight = SOUP_PRESET_AUDIO_EIGHT;
  const Case cases[] = {
      {"video, audio, timecode", eight, 0xFF000000, 0x3000, false, 0, 0xFF023101, 0, true, false},
      {"timecode from its track", eight | 0x800, 0xFF000000, 0x3000, false, 0, 0xFF123001, 0, false, false},
      {"stereo pairs, captions, 0x400", SOUP_PRESET_AUDIO_PAIRS | 0x8000 | 0x400, 0xFF000000, 0x3000, false, 0,
       0xFF0E3112, 0, true, true},
      {"no video", eight, 0xFF000000, 0, true, 0, 0xFF02F101, 0, true, false},
      {"a word of its own", eight, 0xFC000000, 0x3000, false, 0, 0xFC000000, 0, false, false},
      {"limit with 0x10", eight | 0x10, 0xFF000000, 0x3000, false, 50, 0xFF023101, 0x100, true, false},
      {"limit with 0x20", eight | 0x20, 0xFF000000, 0x3000, false, 50, 0xFF023101, 0x80, true, false},
      {"limit with 0x30", eight | 0x30, 0xFF000000, 0x3000, false, 50, 0xFF023101, 0x180, true, false},
      {"0x10 without a limit", eight | 0x10, 0xFF000000, 0x3000, false, 0, 0xFF023101, 0, true, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    preset_->flags = c.flags;
    preset_->fileFormat = c.fileFormat;
    preset_->videoEssence = c.videoEssence;
    preset_->tracks[0].kind = c.noVideo ? SOUP_KIND_OFF : SOUP_KIND_VIDEO;
    gHeard.clear();
    SOUP_SESSION_PARAMS p = Params();
    p.recordLimit = c.recordLimit;
    _SOUP_PLAYER_SESSION_* s = Open("fmt" + std::to_string(++n) + ".mov", p);
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s->file, nullptr);
    EXPECT_EQ(s->file->kind, c.word) << std::hex << s->file->kind;
    EXPECT_EQ(s->file->openFlags, c.options);
    EXPECT_EQ(bool(s->timecodeViaStart), c.timecodeViaStart);
    EXPECT_EQ(bool(s->captionsToFile), c.captions);
    EXPECT_EQ(s->recordLimit, c.recordLimit ? c.recordLimit : 0xFFFFFFFFu);
    Close(s);
  }
}

TEST_F(SoupIngest, AFailingMainFileCountsErrorsWhileTheBackupRecords) {
  gIo->failing = tree / "Main/";
  _SOUP_PLAYER_SESSION_* s = OpenOnBothVolumes(Params());
  ASSERT_NE(s, nullptr);
  ASSERT_NE(s->file, nullptr);
  ASSERT_NE(s->backupFile, nullptr);
  ASSERT_EQ(Command(s, SOUP_CMD_RECORD), 1);
  Messages();
  Frames(8);
  EXPECT_TRUE(s->mainFailed);
  EXPECT_FALSE(s->backupFailed);
  EXPECT_GE(Count(Messages(), "Error Writing to Main File(s)"), 1u);
  // One error for every frame counted once the main had failed.
  const u32 errors = Track(s, 0).channel->errors;
  EXPECT_GE(errors, s->recordedFrames - 2);
  EXPECT_LE(errors, s->recordedFrames);
  const u64 recorded = s->recordedFrames;
  EXPECT_EQ(Close(s), recorded);
  const std::vector<int> k = Indices("Backup/rec.yuv");
  EXPECT_EQ(k.size(), recorded);
  ExpectConsecutive(k);
}

// Few capture buffers, and writes that wait: each buffer is reused by the
// card as soon as nothing holds it, so a file whose write did not keep its
// buffer would get a later frame's picture.
TEST_F(SoupIngest, BothFilesHoldExactlyTheCapturedFramesWhileThePoolRecyclesFast) {
  preset_->bufferCount = 5;  // three held by waiting writes, one at the card, one spare
  _SOUP_PLAYER_SESSION_* s = OpenOnBothVolumes(Params());
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(Command(s, SOUP_CMD_RECORD), 1);
  MEM_OBJ_POOL_REC* pool = Track(s, 0).channel->pool;
  for (int batch = 0; batch < 4; ++batch) {
    Gate(false);
    Frames(3);
    Gate(true);
    // Every capture buffer back once its writes are done.
    ASSERT_TRUE(Until([&] { return pool->inUseCount == 0; }));
  }
  const u64 recorded = s->recordedFrames;
  EXPECT_GE(recorded, 10u);
  EXPECT_EQ(Close(s), recorded);
  for (const char* f : {"Main/rec.yuv", "Backup/rec.yuv"}) {
    SCOPED_TRACE(f);
    const std::vector<int> k = Indices(f);
    EXPECT_EQ(k.size(), recorded);
    ExpectConsecutive(k);
  }
  EXPECT_TRUE(zkmedia::FileBytes(tree / "Main/rec.yuv") ==
              zkmedia::FileBytes(tree / "Backup/rec.yuv"));
  EXPECT_EQ(Count(Messages(), "All Video Capture Buffers are still being used, dropping Sample"), 0u);
}

// Line-21 captions of a 525-line input go to a file of their own, one
// sample a stored frame.
TEST_F(SoupIngest, CaptionsOfTheInputAreWrittenBesideThePicture) {
  format_ = 32;
  _SOUP_CHANNEL_* video = Find("KONA 3 - Board 1 - Frame Store 1", SOUP_KIND_VIDEO);
  preset_->tracks[0].profile = Profile(video, 1, 32)->id;
  preset_->flags |= 0x8000;
  KONA_SIM_INPUT in;
  in.signal = 1;
  in.videoFormat = 32;
  in.captions[0] = 0x94;
  in.captions[1] = 0x2C;
  in.captions[2] = 0x80;
  in.captions[3] = 0x80;
  in.captionsValid = 3;
  KONA_SIM_SET_INPUT(0, 1, in);
  _SOUP_PLAYER_SESSION_* s = Open("cc.mov", Params());
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->captionsToFile);
  ASSERT_EQ(Command(s, SOUP_CMD_RECORD), 1);
  Frames(6);
  const u64 recorded = s->recordedFrames;
  ASSERT_GE(recorded, 4u);
  EXPECT_EQ(Close(s), recorded);
  const std::string cc = zkmedia::FileBytes(tree / "cc.cc");
  ASSERT_EQ(cc.size(), recorded * 12);
  for (size_t at = 0; at < cc.size(); at += 12)
    EXPECT_EQ(cc.substr(at, 12), std::string("\0\0\0\x0c" "cdat\x94\x2c\x80\x80", 12)) << at / 12;
  EXPECT_NE(Probe("cc.mov", "-show_entries stream=codec_type,codec_name -of csv=p=0").find("eia_608,subtitle"),
            std::string::npos);
}

// Files the file layer cannot make (a layout word with no file in it): a
// direct open answers 0; an open through an object URL, whose files are made
// after the location resolved, ends with message 4.
TEST_F(SoupIngest, AnOpenWhoseFilesCannotBeMadeFails) {
  preset_->fileFormat = 0xFF00F000;
  SOUP_SESSION_PARAMS p = Params();
  ZK_FSPEC location;
  ASSERT_TRUE(FT_FSSpec_FROM_POSIX((tree / "none.mov").c_str(), &location));
  EXPECT_EQ(SOUP_PLAYER_SESSION_OPEN(player_, &location, 1, &p, 42), nullptr);
  EXPECT_TRUE(gHeard.empty());
  EXPECT_EQ(player_->sessions, nullptr);
  std::snprintf(p.url, sizeof p.url, "[v=Main][f=none.mov]");
  ASSERT_NE(SOUP_PLAYER_SESSION_OPEN(player_, nullptr, 1, &p, 42), nullptr);
  ASSERT_TRUE(Until([] { return !gHeard.empty(); }));
  EXPECT_EQ(gHeard[0].message, SOUP_MESSAGE_OPEN_FAILED);
  EXPECT_EQ(player_->sessions, nullptr);
}

// A player disposed while its session's files are still opening, and while
// they are closing: nothing reaches the gone session (ASan).
TEST_F(SoupIngest, AForcedCloseDuringOpenOrCloseLeavesNoHookBehind) {
  for (const bool duringClose : {false, true}) {
    SCOPED_TRACE(duringClose ? "during close" : "during open");
    gHeard.clear();
    SOUP_SESSION_PARAMS p = Params();
    std::snprintf(p.url, sizeof p.url, "[v=Main][f=forced%d.mov]", int(duringClose));
    _SOUP_PLAYER_SESSION_* s = SOUP_PLAYER_SESSION_OPEN(player_, nullptr, 1, &p, 42);
    ASSERT_NE(s, nullptr);
    if (duringClose) {
      ASSERT_TRUE(Until([] { return CountHeard(SOUP_MESSAGE_INGEST_OPENED) > 0; }));
      Run();
      ASSERT_EQ(Command(s, SOUP_CMD_RECORD), 1);
      Frames(3);
      ASSERT_EQ(Command(s, SOUP_CMD_RECORD_STOP), 1);
      ASSERT_EQ(SOUP_PLAYER_SESSION_CLOSE(player_, s, 0), 1);
    } else {
      Loop(2);  // the location resolves, the files start opening
    }
    const size_t heard = gHeard.size();
    gAutoStep = 33;
    SOUP_PLAYER_DISPOSE(&player_);
    gAutoStep = 0;
    Settle();
    Loop(10);
    EXPECT_EQ(gHeard.size(), heard);
    player_ = SOUP_PLAYER_CREATE(0, Owner, 7, nullptr, nullptr);
    ASSERT_NE(player_, nullptr);
  }
}

}  // namespace
