// Device type 1, the sound-file player, in the player layer, on the stepped
// file device.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/fs/fs.h"
#include "core/qt/qt.h"
#include "media/qtmovie/qtmovie.h"
#include "platform/sound/sound.h"
#include "player/qlx_support.h"
#include "routing/qlxdev/qlxdev.h"
#include "routing/routing_support.h"
#include "routing/sm/sm.h"

namespace qlxtest {
namespace {

// Drives the type-1 player from outside: commands go in through QLX_CONTROL, their completions
// land in gDone, and the checks read the device, its status and the sound record behind its clip.
// Player must come first, then OpenTone, whose returned clip reference the later commands carry.
// Sound time moves by steps of the file device, so a run of samples gives a position that can be
// computed exactly. One test goes further and compares the samples written to out.wav with
// ffmpeg's decode, and the last one restarts the player layer to count the players it makes.
constexpr u32 kId = 7;

class QlxSound : public QlxTest {
 protected:
  // The file device and the type-1 driver are in place before Start. At 25 frames a second one
  // video frame is 44100 / 25 = 1764 samples, which the expected positions below rest on.
  void SetUp() override {
    QlxTest::SetUp();
    ASSERT_TRUE(SND_USE_FILE_DEVICE((tree / "out.wav").c_str(), 44100, SND_FILE_STEPPED));
    _QLX_DEV_SM_REGISTER();
    gFPS = 25.0f;
    Start();
  }
  // The player layer goes first, while the sound module its clips use still exists. The driver,
  // the output list and the movie procedures are global registrations, so they are set back to
  // null for the next test.
  void TearDown() override {
    QlxTest::TearDown();
    _SM_KILL(0);
    SND_RESET();
    QLX_REGISTER_DRIVER(1, nullptr);
    QLX_SET_SOUND_OUTPUTS(nullptr);
    SM_SET_MOVIE_PROCS(nullptr);
  }
  QLX_DEV* Player() {
    DEVSETUP s{};
    s.type = 1;
    s.id = kId;
    // A Pascal string: the length byte 5 and five letters make the 6 bytes copied.
    std::memcpy(s.name, "\x05Sound", 6);
    QLX_DEV* d = _QLX_DEV_CREATE_ONE(&s, 1, 0, 0);
    if (d) _QLX_DEV_OPEN(d);
    return d;
  }
  CLIPSPEC FileClip(const std::string& file) {
    ZK_FSPEC location{};
    EXPECT_TRUE(FT_FSSpec_FROM_POSIX((tree / file).c_str(), &location));
    CLIPSPEC c{};
    EXPECT_TRUE(QLX_FSPEC_TO_CLIPSPEC(&location, &c));
    return c;
  }
  // Opens a clip of a 3-second tone; its reference.
  u32 OpenTone() {
    EXPECT_EQ(routingtest::Ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=44100:duration=3 -ac 2 -c:a pcm_s16le "
                                  "-fflags +bitexact -map_metadata -1 '" + (tree / "tone.wav") + "'"),
              0);
    CLIPSPEC c = FileClip("tone.wav");
    // No pass is needed here: the completion is already in gDone when the call returns, and its
    // dataWord is the reference for later commands.
    EXPECT_TRUE(QLX_CONTROL(kId, QLX_CMD_OPEN_PLAY, 0, &c, nullptr, Completion, 0));
    EXPECT_EQ(gDone.back().result, 0);
    return gDone.back().dataWord;
  }
  // Sends one command and expects exactly one completion after one pass. The count taken
  // beforehand tells this command's completion from older entries in gDone.
  i32 Cmd(u16 command, u32 clip, const void* argument = nullptr) {
    const size_t before = gDone.size();
    EXPECT_TRUE(QLX_CONTROL(kId, command, clip, argument, nullptr, Completion, 0)) << command;
    Pass();
    EXPECT_EQ(gDone.size(), before + 1) << command;
    return gDone.empty() ? 1 : gDone.back().result;
  }
  static void Run(u32 frames) {
    // Steps of 2205 samples are 50 ms each; the last is cut to what remains. Run(44100) makes 20
    // steps. The device moves first, then the sound module idles, then the player layer, so a
    // status read afterwards includes the last step.
    for (u32 done = 0; done < frames; done += 2205) {
      SND_FILE_STEP(SND_DEVICE_GET(1), std::min(2205u, frames - done));
      _SM_IDLE(0);
      Pass();
    }
  }
  // Needs an open clip: it follows the head of the clip list without a null check.
  static SM_PLAYER* Of(QLX_DEV* d) { return static_cast<SM_PLAYER*>(d->clips->driverPtr); }
};

TEST_F(QlxSound, PlaysAClipWithItsTransport) {
  QLX_DEV* d = Player();
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(d->driverOpen);
  u16 output = 0;
  std::memcpy(&output, d->setup.driver, 2);
  EXPECT_EQ(output, 1);  // the defaults: the first output
  EXPECT_EQ(d->desc.capabilities, 0x667u);
  const u32 clip = OpenTone();
  // 3 seconds at 25 frames a second are 75 frames.
  EXPECT_EQ(d->clips->out, SMPTE_FRAMES2TIME(75));
  EXPECT_EQ(Cmd(QLX_CMD_PLAY, clip), 0);
  EXPECT_EQ(d->currentClipRef, clip);
  Run(44100);
  DEVSTATUS s = Status(kId);
  EXPECT_TRUE(s.status & QLX_ST_PLAYING);
  // 44100 samples are one second, hence frame 25.
  EXPECT_EQ(SMPTE_TIME2FRAMES(&s.position), 25u);
  EXPECT_EQ(s.out, SMPTE_FRAMES2TIME(75));
  EXPECT_EQ(Cmd(QLX_CMD_STILL, clip), 0);
  Run(4410);
  s = Status(kId);
  EXPECT_TRUE(s.status & QLX_ST_STILL);
  EXPECT_FALSE(s.status & QLX_ST_PLAYING);
  EXPECT_EQ(Cmd(QLX_CMD_STOP, clip), 0);
  Run(4410);
  s = Status(kId);
  // Stop leaves the clip open but without a position; the sound record goes only with the close
  // below.
  EXPECT_EQ(s.position, SMPTE_INVALID);
  EXPECT_FALSE(s.status & (QLX_ST_PLAYING | QLX_ST_STILL));
  EXPECT_EQ(Cmd(QLX_CMD_CLOSE_PLAY, clip), 0);
  EXPECT_EQ(gSM->players, nullptr);
}

TEST_F(QlxSound, ShuttleSetsPitchAndZeroPauses) {
  QLX_DEV* d = Player();
  const u32 clip = OpenTone();
  ASSERT_EQ(Cmd(QLX_CMD_PLAY, clip), 0);
  // Speeds are in frames a second and pitch is 16.16 fixed point relative to gFPS: 50 / 25 = 2
  // gives 0x20000. Zero and negative speeds pause and put the pitch back to 0x10000, which the row
  // after 50 shows. The last row shows that a positive speed ends the pause.
  struct {
    f32 speed;
    u32 pitch;
    u8 paused;
  } rows[] = {{25, 0x10000, 0}, {50, 0x20000, 0}, {0, 0x10000, 1}, {-30, 0x10000, 1}, {100, 0x40000, 0}};
  for (const auto& r : rows) {
    EXPECT_EQ(Cmd(QLX_CMD_SHUTTLE, clip, &r.speed), 0);
    EXPECT_EQ(Of(d)->channel->pitch.load(), r.pitch) << r.speed;
    EXPECT_EQ(Of(d)->paused, r.paused) << r.speed;
  }
}

TEST_F(QlxSound, GotoKeepsPlayingOnlyWithFlag8) {
  QLX_DEV* d = Player();
  const u32 clip = OpenTone();
  ASSERT_EQ(Cmd(QLX_CMD_PLAY, clip), 0);
  Run(4410);
  CLIPSELECTION sel{};
  sel.flags = QLX_SEL_POSITION | QLX_SEL_KEEP_PLAYING;
  sel.position = SMPTE_FRAMES2TIME(50);
  ASSERT_EQ(Cmd(QLX_CMD_GOTO, clip, &sel), 0);
  EXPECT_TRUE(SM_GET_PLAY_STATUS(Of(d)));
  Run(2205);
  // 2205 samples are 1.25 video frames, so playing on from 50 reaches 51.25, read as 51.
  EXPECT_EQ(SMPTE_TIME2FRAMES(&d->status.position), 51u);
  sel.flags = QLX_SEL_POSITION;
  sel.position = SMPTE_FRAMES2TIME(10);
  ASSERT_EQ(Cmd(QLX_CMD_GOTO, clip, &sel), 0);
  EXPECT_FALSE(SM_GET_PLAY_STATUS(Of(d)));
  u32 at = 0;
  // Property 2 answers in frames, so it compares with 10 without a time conversion.
  SM_GET_PROPERTY(Of(d), 2, &at);
  EXPECT_EQ(at, 10u);
  EXPECT_NE(Of(d)->selFirst->buffer, nullptr);  // prerolled: its buffer is read
}

TEST_F(QlxSound, Failures) {
  Player();
  CLIPSPEC none{};
  EXPECT_TRUE(QLX_CONTROL(kId, QLX_CMD_OPEN_PLAY, 0, &none, nullptr, Completion, 0));
  EXPECT_EQ(gDone.back().result, QLX_ERR_CLIP_NOT_FOUND);
  routingtest::WriteFile(tree / "notes.txt", {'h', 'i'});
  CLIPSPEC text = FileClip("notes.txt");
  EXPECT_TRUE(QLX_CONTROL(kId, QLX_CMD_OPEN_PLAY, 0, &text, nullptr, Completion, 0));
  EXPECT_EQ(gDone.back().result, QLX_ERR_SOUND);
  // Sent before OpenTone, while no clip is open.
  EXPECT_EQ(Cmd(QLX_CMD_PLAY, 0), QLX_ERR_CLIP_NOT_OPEN);
  const u32 clip = OpenTone();
  // Recording waits for audio capture; fast forward is not a sound command.
  for (u16 command : {QLX_CMD_OPEN_RECORD, QLX_CMD_FFD, QLX_CMD_PROPERTIES}) {
    EXPECT_TRUE(QLX_CONTROL(kId, command, clip, nullptr, nullptr, Completion, 0));
    EXPECT_NE(gDone.back().result, 0) << command;
  }
}

TEST_F(QlxSound, AClipOpensTheExistingFileItNames) {
  Player();
  OpenTone();
  ASSERT_EQ(Cmd(QLX_CMD_CLOSE_PLAY, gDone.back().dataWord), 0);
  // Each case changes a fresh, complete clip. The second clears the URL flag alone and keeps the
  // other flags, while the third leaves nothing but the path flag; the same path is then refused.
  struct Case {
    const char* what;
    void (*change)(CLIPSPEC& c);
    i32 result;
  } cases[] = {
      {"by its object URL alone", [](CLIPSPEC& c) {
         c.flags &= ~QLX_CLIP_PATH;
         c.path[0] = 0;
       }, 0},
      {"by its path alone", [](CLIPSPEC& c) { c.flags &= ~QLX_CLIP_URL; }, 0},
      {"a path that is no file clip", [](CLIPSPEC& c) { c.flags = QLX_CLIP_PATH; }, QLX_ERR_CLIP_NOT_FOUND},
  };
  for (const Case& c : cases) {
    CLIPSPEC clip = FileClip("tone.wav");
    c.change(clip);
    ASSERT_TRUE(QLX_CONTROL(kId, QLX_CMD_OPEN_PLAY, 0, &clip, nullptr, Completion, 0)) << c.what;
    EXPECT_EQ(gDone.back().result, c.result) << c.what;
    if (gDone.back().result == 0) {
      // Closes the clip so that the next case starts with none open.
      EXPECT_EQ(Cmd(QLX_CMD_CLOSE_PLAY, gDone.back().dataWord), 0) << c.what;
    }
  }
  // A clip whose file has gone opens nothing.
  CLIPSPEC clip = FileClip("tone.wav");
  // The clip is built while the file exists, so only the open can notice that it is gone.
  std::filesystem::remove(tree / "tone.wav");
  ASSERT_TRUE(QLX_CONTROL(kId, QLX_CMD_OPEN_PLAY, 0, &clip, nullptr, Completion, 0));
  EXPECT_EQ(gDone.back().result, QLX_ERR_CLIP_NOT_FOUND);
}

// Files the module's readers leave to the movie object play through it on
// the type-1 player: the device holds ffmpeg's decode of them.
TEST_F(QlxSound, MovieReadFilesPlayAsFfmpegDecodesThem) {
  QT_INIT();
  QLX_DEV* d = Player();
  ASSERT_NE(d, nullptr);
  const struct {
    const char* file;
    const char* codec;
  } files[] = {{"tone.mp3", "-c:a libmp3lame -b:a 192k"}, {"tone24.wav", "-c:a pcm_s24le"}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.file);
    // Two different tones, 440 and 1000 Hz, are merged into the two channels, so swapped channels
    // would fail the sample comparison.
    ASSERT_EQ(routingtest::Ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 -f lavfi -i "
                                  "sine=frequency=1000:sample_rate=44100:duration=2 -filter_complex amerge=inputs=2 " +
                                  std::string(f.codec) + " '" + (tree / f.file) + "'"),
              0);
    ASSERT_EQ(routingtest::Ffmpeg("-i '" + (tree / f.file) + "' -f s16le '" + (tree / f.file) + ".raw'"), 0);
    const auto raw = routingtest::ReadFile(tree / (std::string(f.file) + ".raw"));
    std::vector<i16> theirs(raw.size() / 2);
    std::memcpy(theirs.data(), raw.data(), theirs.size() * 2);
    // 44100 * 3 values are 1.5 seconds of stereo, exactly what the last comparison reads, so its
    // index stays inside this vector.
    ASSERT_GT(theirs.size(), 44100u * 3);
    ASSERT_TRUE(SND_USE_FILE_DEVICE((tree / "out.wav").c_str(), 44100, SND_FILE_STEPPED));
    CLIPSPEC c = FileClip(f.file);
    ASSERT_TRUE(QLX_CONTROL(kId, QLX_CMD_OPEN_PLAY, 0, &c, nullptr, Completion, 0));
    ASSERT_EQ(gDone.back().result, 0);
    const u32 clip = gDone.back().dataWord;
    SM_PLAYER* p = Of(d);
    // A movie on the record shows that the file took the movie path and not one of the module's
    // own readers.
    ASSERT_NE(p->movie, nullptr);
    EXPECT_EQ(Cmd(QLX_CMD_PLAY, clip), 0);
    for (int i = 0; i < 50; ++i) {  // 2.5 s in steps of 50 ms
      // The movie idles before the device steps, so it has its turn before the samples are taken.
      // The clock advances by the same 50 ms as the 2205 samples.
      QT_MOVIE_IDLE(static_cast<QT_MOVIE*>(p->movie));
      SND_FILE_STEP(SND_DEVICE_GET(1), 2205);
      Advance(50);
      _SM_IDLE(0);
      Pass();
      if (i == 20) {
        EXPECT_TRUE(Status(kId).status & QLX_ST_PLAYING);
      }
    }
    EXPECT_EQ(Cmd(QLX_CMD_CLOSE_PLAY, clip), 0);
    SND_RESET();
    const auto wav = routingtest::ReadFile(tree / "out.wav");
    // 44 bytes is the plain WAV header. A shorter file yields an empty vector instead of a wrapped
    // unsigned size.
    std::vector<i16> ours(wav.size() > 44 ? (wav.size() - 44) / 2 : 0);
    if (!ours.empty()) std::memcpy(ours.data(), wav.data() + 44, ours.size() * 2);
    ASSERT_GT(ours.size(), 44100u * 4);
    // Where the sound starts on the device (the play request was served at an
    // idle pass): the offset at which a tenth of a second of it matches best.
    size_t best = 0;
    long bestError = -1;
    // Offsets go by two to stay on whole stereo frames and cover the first half second.
    for (size_t at = 0; at + 44100 * 2 <= ours.size() && at < 44100; at += 2) {
      long e = 0;
      // Compares the left channel only, 0.1 second into the sound to keep clear of its start, and
      // gives up once the error reaches the best so far.
      for (size_t i = 0; i < 4410 * 2 && (bestError < 0 || e < bestError); i += 2)
        e += std::labs(long(ours[at + i + 8820]) - theirs[i + 8820]);
      // The strict comparison keeps the earliest of equal matches. That matters because 440 Hz
      // repeats every 2205 frames, after 22 whole cycles.
      if (bestError < 0 || e < bestError) bestError = e, best = at;
    }
    // A second and a half of it (MP3 plays its encoder delay first, which
    // ffmpeg leaves out: the match starts that much later).
    int worst = 0;
    for (size_t i = 0; i < 66150 * 2 && best + i < ours.size(); ++i)
      worst = std::max(worst, std::abs(int(ours[best + i]) - theirs[i]));
    // Both channels may differ by one 16-bit step, which leaves room for rounding.
    EXPECT_LE(worst, 1) << "from frame " << best / 2;
    EXPECT_LT(best / 2, 2000u);
  }
}

// Start flag 0x1 makes a "Sound : " player per output, once.
u16 ThreeOutputs(Str255* names, u16 max) {
  const char* texts[] = {"Built-in", "USB Box", "Line Out"};
  u16 n = 0;
  // The strlen + 1 bytes are the length byte and the text: "USB Box" copies 8. Names past max are
  // neither stored nor counted.
  for (const char* t : texts)
    if (n < max) std::memcpy(names[n++], PStr(t).buf, std::strlen(t) + 1);
  return n;
}

TEST_F(QlxSound, AutoPlayersForEverySoundOutput) {
  // SetUp has already started the layer, so it is stopped and the output list set before the start
  // with flag 0x1.
  QLX_KILL();
  QLX_SET_SOUND_OUTPUTS(ThreeOutputs);
  ASSERT_EQ(QLX_INIT(0x13), 1u);
  auto names = [] {
    std::vector<std::string> v;
    for (QLX_DEV* d = gQLXSYS->players; d; d = d->next)
      v.emplace_back(reinterpret_cast<const char*>(d->setup.name + 1), d->setup.name[0]);
    return v;
  };
  const std::vector<std::string> want = {"Sound : Built-in", "Sound : USB Box", "Sound : Line Out"};
  EXPECT_EQ(names(), want);
  for (QLX_DEV* d = gQLXSYS->players; d; d = d->next) {
    EXPECT_EQ(d->setup.type, 1);
    EXPECT_TRUE(d->driverOpen);
  }
  QLX_KILL();
  // The second start finds the players of the first in the setups and must not add them again.
  ASSERT_EQ(QLX_INIT(0x13), 1u);
  EXPECT_EQ(names(), want);
  QLX_KILL();
  ASSERT_EQ(QLX_INIT(0x12), 1u);  // without the flag, as the shell starts
  EXPECT_EQ(names().size(), 3u);  // read back from the setups only
}

}  // namespace
}  // namespace qlxtest
