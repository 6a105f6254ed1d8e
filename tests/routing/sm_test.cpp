// Output channels, conversions and sound players on the stepped file device.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "routing/sm_fixture.h"

namespace smtest {
namespace {

// Two empty subclasses of one fixture, so that GoogleTest reports and filters the output channel
// tests and the player tests as separate suites.
class SmOutTest : public SmTest {};
class SmPlayerTest : public SmTest {};

TEST_F(SmOutTest, ConversionsInTheDefaultTimebase) {
  // The rate is 16.16 fixed point and the timebase 25 frames a second, so one video frame is 44100
  // / 25 = 1764 samples. A partial frame is dropped: 5 samples past frame 28 still give 28.
  EXPECT_EQ(SM_AF2VF(44100u << 16, 44100), 25u);
  EXPECT_EQ(SM_AF2VF(44100u << 16, 44100 + 1764 * 3 + 5), 28u);
  EXPECT_EQ(SM_VF2AF(44100u << 16, 25), 44100u);
  // An hour and one frame: 90001 * 48000 is 4320048000, more than 32 bits hold, so the conversion
  // must not form that product in a u32. The odd frame adds 48000 / 25 = 1920 samples.
  EXPECT_EQ(SM_VF2AF(48000u << 16, 25 * 3600 + 1), 48000u * 3600 + 1920);
  EXPECT_EQ(SM_VF2AF(0, 25), 22254u);  // 0 stands for 22254.5454 Hz
}

// With output channel 2 on the default output, the channel count picks between 0x80 and 0xC0,
// while output channel 0 gives 2 for mono and stereo alike.
TEST_F(SmOutTest, OutputLookupGivesInitFlags) {
  struct {
    u16 device;
    i16 outputChannel, channels;
    u32 component, init;
  } rows[] = {
      {0, 0, 2, 0, 2}, {0, 1, 1, 0, 3}, {0, 2, 1, 0, 0x80}, {0, 2, 2, 0, 0xC0}, {0, 0, 1, 0, 2},
      {1, 2, 2, 1, 1},  // the first device of the service
      {9, 2, 2, 0, 0xC0},  // beyond the devices: the default output
  };
  for (const auto& r : rows) {
    i16 synth = 0;
    u32 init = 0;
    EXPECT_EQ(_SM_GET_OUTPUT_COMPONENT(r.device, r.outputChannel, r.channels, &synth, &init), r.component);
    EXPECT_EQ(init, r.init) << r.device << " " << r.outputChannel << " " << r.channels;
    // Both expected values differ from the 0 that synth starts with, so a lookup that leaves it
    // unwritten fails here.
    EXPECT_EQ(synth, r.component ? -1 : 5);
  }
  EXPECT_EQ(SM_GET_COMPONENT_OUTPUT_COUNT(), 1);
}

// Counts finished buffers. The channel carries the object's address as a plain integer and hands
// it back to the static callback, so the object has to outlive the channel.
struct Completions {
  int count = 0;
  static void Call(SM_OUT_CHANNEL*, uintptr_t w) { ++reinterpret_cast<Completions*>(w)->count; }
};

TEST_F(SmOutTest, ChannelPlaysDescribedBuffersAndReportsLevels) {
  Completions done;
  SM_OUT_CHANNEL* c = SM_OUT_NEW(1, 2, 2, Completions::Call, reinterpret_cast<uintptr_t>(&done));
  ASSERT_NE(c, nullptr);
  // 8 bits is always offset binary, whatever the format says.
  ASSERT_TRUE(SM_OUT_SETUP_BY_PARAM(c, 44100u << 16, 1, 8, FOURCC("twos")));
  EXPECT_EQ(c->format, FOURCC("raw "));
  EXPECT_EQ(SM_OUT_BYTES2FRAMES(c, 100), 100u);
  const u8 eight[4] = {0x80, 0x90, 0x70, 0xFF};
  // The last argument counts frames, not bytes. The four bytes become 0, 0x1000, -0x1000 and
  // 0x7F00, each played on both sides because the source is mono.
  ASSERT_TRUE(SM_OUT_PLAY_BUFFER(c, eight, 4));
  SND_FILE_STEP(Device(), 2);
  u8 l = 0, r = 0;
  SM_OUT_GET_VU(c, &l, &r);
  // Two frames have played, with samples 0 and 0x1000. The peak is scaled to 0-255 by the shift,
  // giving 32.
  EXPECT_EQ(l, 0x1000 >> 7);
  // Two frames are left, so the third step runs past the buffer's end: the completion is called
  // and one silent frame is written, out[8] and out[9].
  SND_FILE_STEP(Device(), 3);
  EXPECT_EQ(done.count, 1);
  SM_OUT_GET_VU(c, &l, &r);
  EXPECT_EQ(l + r, 0);  // nothing queued
  // 16-bit 'NONE' is big-endian; WAVE's info little-endian.
  ASSERT_TRUE(SM_OUT_SETUP_BY_PARAM(c, 44100u << 16, 2, 16, FOURCC("NONE")));
  EXPECT_EQ(c->format, FOURCC("twos"));
  EXPECT_EQ(SM_OUT_BYTES2FRAMES(c, 100), 25u);
  const u8 be[4] = {0x01, 0x02, 0xFF, 0xFE};
  SM_OUT_PLAY_BUFFER(c, be, 1);
  MEDIA_AUDIO_INFO info{};
  MEDIA_INIT_AUDIO_INFO(&info);
  info.kind = SM_KIND_WAVE;
  // Plays the big-endian frame out before the format changes. The same four bytes are then queued
  // again as little-endian, which shows that the format alone alters the result.
  SND_FILE_STEP(Device(), 1);
  ASSERT_TRUE(SM_OUT_SETUP_BY_INFO(c, &info));
  EXPECT_EQ(c->format, FOURCC("sowt"));
  SM_OUT_PLAY_BUFFER(c, be, 1);
  // The upper half is the left gain and the lower half the right, with 0x0100 as unity: left
  // doubles and right stays. The buffer is already queued, so the gain applies as it plays, not
  // when it is handed over.
  SM_OUT_VOLUME(c, 0x02000100);
  SND_FILE_STEP(Device(), 1);
  std::vector<i16> out = Played();
  // Seven frames of two samples: five from the 8-bit part, one big-endian and one little-endian.
  ASSERT_EQ(out.size(), 14u);
  EXPECT_EQ(std::vector<i16>(out.begin(), out.begin() + 8),
            (std::vector<i16>{0, 0, 0x1000, 0x1000, -0x1000, -0x1000, 0x7F00, 0x7F00}));
  EXPECT_EQ(out[10], 0x0102);
  EXPECT_EQ(out[11], -2);
  EXPECT_EQ(out[12], 0x0201 * 2);
  EXPECT_EQ(out[13], i16(0xFEFF));
  EXPECT_TRUE(SM_OUT_KILL(&c));
  EXPECT_EQ(c, nullptr);
  EXPECT_FALSE(SM_OUT_PLAY_BUFFER(nullptr, eight, 1));
  EXPECT_FALSE(SM_OUT_KILL(&c));
}

TEST_F(SmOutTest, SilenceFillerRunsOnEveryDeviceWhenSet) {
  SM_SYSTEM_PREFS prefs{};
  prefs.buffers = 2;
  prefs.silenceFiller = 1;
  // The setting has to be on disk before SM_INIT, which starts the filler according to it.
  ASSERT_TRUE(FT_PREFS_WRITE(&prefs, sizeof prefs, PStr("Sound System"), ap.settingsSubFolder, 0, nullptr));
  ASSERT_TRUE(SM_INIT());
  EXPECT_EQ(_SM_SILENCE_COUNT(), 1u);
  SND_FILE_STEP(Device(), 44100 * 2 + 10);  // past its first second
  std::vector<i16> out = Played();
  EXPECT_EQ(out.size(), size_t(44100 * 2 + 10) * 2);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](i16 v) { return v == 0; }));
  _SM_KILL(0);
  EXPECT_EQ(_SM_SILENCE_COUNT(), 0u);
}

// ---- players ----

// 16-bit stereo WAVE at 44.1 kHz, FFmpeg's, without its metadata chunk
// (a chunk between "fmt " and "data" is refused).
void MakeWav(SmTest* t, const std::string& name, double seconds, const std::string& codec = "pcm_s16le",
             int channels = 2) {
  // Dropping the input's metadata is not enough, since FFmpeg also writes its own encoder tag;
  // bitexact keeps that out, so no extra chunk lands before the samples.
  routingtest::Ffmpeg("-f lavfi -i 'sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds) +
                      "' -ac " + std::to_string(channels) + " -c:a " + codec +
                      " -fflags +bitexact -map_metadata -1 '" + t->Path(name) + "'");
}

// Sets the live preferences directly instead of through the settings file. The tests call it after
// SM_INIT and before opening a player, whose segments are sized by these values.
void SetSeconds(u16 seconds, u16 buffers = 2, u8 repeat = 1, u8 async = 0) {
  gSMPREF.localSeconds = seconds;
  gSMPREF.buffers = buffers;
  gSMPREF.repeatOnUnderrun = repeat;
  gSMPREF.asyncReads = async;
}

TEST_F(SmPlayerTest, FilesPlayExactlyTheirSamples) {
  MakeWav(this, "s16.wav", 3.0);
  MakeWav(this, "u8.wav", 0.5, "pcm_u8", 1);
  Ff("-f lavfi -i 'sine=frequency=300:sample_rate=44100:duration=1.3' -ac 2 -c:a pcm_s16be '" + Path("be.aiff") + "'");
  ASSERT_TRUE(SM_INIT());
  struct {
    const char* name;
    u32 segments;
    int channels;
  } rows[] = {{"s16.wav", 3, 2}, {"u8.wav", 1, 1}, {"be.aiff", 1, 2}};
  // The three files play one after another into the same output. This is the count of samples, two
  // per frame, already there when the next file starts.
  u64 at = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    SetSeconds(1);
    events.clear();
    SM_PLAYER* p = Open(r.name);
    ASSERT_NE(p, nullptr);
    u32 segments = 0;
    for (SM_SEGMENT* s = p->segments; s; s = s->next) ++segments;
    // The 1.3 s AIFF is also expected as one segment, so its last 0.3 s does not get a segment of
    // its own.
    EXPECT_EQ(segments, r.segments);  // 3 s at 1 s a buffer: exactly 3
    ASSERT_TRUE(SM_START(p));
    const u32 total = p->totalFrames;
    // The extra 4410 frames, a tenth of a second, leave room for the end to be noticed and the END
    // and STOPPED events to be sent.
    Run(total + 4410);
    EXPECT_EQ(events, (std::vector<u16>{SM_EV_OPENED, SM_EV_STARTED, SM_EV_END, SM_EV_STOPPED}));
    EXPECT_FALSE(SM_GET_PLAY_STATUS(p));
    const std::vector<i16> want = Decoded(r.name, r.channels);
    const std::vector<i16> got = Played();
    ASSERT_GE(got.size(), at + want.size());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin() + long(at)));
    at = got.size();
    SM_CLOSE(&p);
    EXPECT_EQ(p, nullptr);
  }
}

// Reads that come late: with repeat on the last buffer plays again, with it
// off the output goes silent and the next buffer starts from idle with 107.
TEST_F(SmPlayerTest, LateReadsRepeatOrGoSilent) {
  MakeWav(this, "late.wav", 3.0);
  ASSERT_TRUE(SM_INIT());
  const std::vector<i16> want = Decoded("late.wav");
  for (u8 repeat : {1, 0}) {
    SCOPED_TRACE(int(repeat));
    // A new device for each round, so that Played() starts with this round's first sample and can
    // be compared from got.begin().
    SND_USE_FILE_DEVICE(Path("out.wav").c_str(), 44100, SND_FILE_STEPPED);
    SetSeconds(1, 2, repeat, 1);
    events.clear();
    SM_PLAYER* p = Open("late.wav");
    ASSERT_TRUE(SM_START(p));
    _SM_IDLE(0);  // issues the second buffer's read; its completion is not taken yet
    ASSERT_NE(p->inFlight.load(), nullptr);
    // The device is stepped directly, without the module's idle, so the second buffer cannot be
    // queued in time. It runs dry after 44100 frames, and the last 1000 frames, 2000 samples, show
    // what fills the gap.
    SND_FILE_STEP(Device(), 44100 + 1000);
    while (p->inFlight) _FT_ASYNC_CHECK();
    Run(44100 + 8820, 441);
    const std::vector<i16> got = Played();
    const size_t second = 44100 * 2;
    EXPECT_TRUE(std::equal(want.begin(), want.begin() + long(second), got.begin()));
    if (repeat) {
      // The first second again, then the rest from where it went on.
      EXPECT_TRUE(std::equal(want.begin(), want.begin() + 2000, got.begin() + long(second)));
      EXPECT_EQ(std::count(events.begin(), events.end(), SM_EV_RESTARTED), 0);
    } else {
      EXPECT_TRUE(std::all_of(got.begin() + long(second), got.begin() + long(second) + 2000,
                              [](i16 v) { return v == 0; }));
      EXPECT_EQ(std::count(events.begin(), events.end(), SM_EV_RESTARTED), 1);
      // The second buffer in full, once it came.
      auto from = std::search(got.begin() + long(second), got.end(), want.begin() + long(second),
                              want.begin() + long(second) + 64);
      // Where the buffer restarts depends on the pass that queues it, so the place is searched for
      // by its first 64 samples. A full second must follow it for the comparison below to stay
      // inside got.
      ASSERT_LE(from + long(second), got.end());
      EXPECT_TRUE(std::equal(want.begin() + long(second), want.begin() + long(2 * second), from));
    }
    SM_CLOSE(&p);
  }
}

TEST_F(SmPlayerTest, SelectionsAndLoops) {
  MakeWav(this, "sel.wav", 1.0);
  ASSERT_TRUE(SM_INIT());
  const std::vector<i16> want = Decoded("sel.wav");
  struct {
    u32 start, end, count, mode;
    std::vector<std::pair<u32, u32>> plays;  // stretches of the file, in order
  } rows[] = {
      {1000, 5000, 2, 1, {{1000, 5000}, {1000, 5000}}},
      {7000, 7000, 3, 1, {{0, 44100}}},  // start equal to end: the whole file, no loop
      {9000, 0, 0, 0, {{9000, 44100}}},  // end 0: to the file's end
      {30000, 20000, 0, 0, {{20000, 30000}}},
  };
  // The last row gives the bounds in reverse, and they are expected to be swapped: frames 20000 to
  // 30000 play once.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.start);
    SND_USE_FILE_DEVICE(Path("out.wav").c_str(), 44100, SND_FILE_STEPPED);
    SetSeconds(1);
    events.clear();
    SM_PLAYER* p = Open("sel.wav");
    ASSERT_TRUE(SM_SET_SELECTION_AF(p, r.start, r.end, 0, 0, r.count, r.mode));
    ASSERT_TRUE(SM_START(p));
    // 92610 frames is longer than the longest expected play, 44100, so a loop pass too many would
    // show up as sound in the silence check below.
    Run(44100 * 2 + 4410, 500);
    std::vector<i16> expect;
    // Selections are in frames and the decoded samples are interleaved stereo, hence the factor of
    // two.
    for (auto [a, b] : r.plays) expect.insert(expect.end(), want.begin() + 2 * a, want.begin() + 2 * b);
    std::vector<i16> got = Played();
    ASSERT_GE(got.size(), expect.size());
    EXPECT_TRUE(std::equal(expect.begin(), expect.end(), got.begin()));
    EXPECT_TRUE(std::all_of(got.begin() + long(expect.size()), got.end(), [](i16 v) { return v == 0; }));
    // END is sent once for the whole play, not once per loop pass: the first row plays twice and
    // still counts one.
    EXPECT_EQ(std::count(events.begin(), events.end(), SM_EV_END), 1);
    SM_CLOSE(&p);
  }
}

TEST_F(SmPlayerTest, EndlessLoopUntilStopped) {
  MakeWav(this, "loop.wav", 0.2);
  ASSERT_TRUE(SM_INIT());
  SM_PLAYER* p = Open("loop.wav");
  // Count 0 with loop mode 1 repeats without end. The selection is 1000 frames, so pass n starts
  // at output sample n * 2000, and the file's frame 100 is sample 200.
  ASSERT_TRUE(SM_SET_SELECTION_AF(p, 100, 1100, 0, 0, 0, 1));
  ASSERT_TRUE(SM_START(p));
  Run(1000 * 7 + 10, 100);
  EXPECT_TRUE(SM_GET_PLAY_STATUS(p));
  EXPECT_EQ(std::count(events.begin(), events.end(), SM_EV_END), 0);
  const std::vector<i16> want = Decoded("loop.wav");
  const std::vector<i16> got = Played();
  for (int pass = 0; pass < 7; ++pass)
    EXPECT_TRUE(std::equal(want.begin() + 200, want.begin() + 2200, got.begin() + pass * 2000)) << pass;
  SM_STOP(p);
  EXPECT_EQ(events.back(), SM_EV_STOPPED);
  SM_CLOSE(&p);
}

TEST_F(SmPlayerTest, PauseHoldsPositionAndSound) {
  MakeWav(this, "pause.wav", 2.0);
  ASSERT_TRUE(SM_INIT());
  SM_PLAYER* p = Open("pause.wav");
  // A start value that no correct answer gives, so the check for 0 proves the property was
  // written.
  u32 frame = 99;
  ASSERT_TRUE(SM_GET_PROPERTY(p, 2, &frame));
  EXPECT_EQ(frame, 0u);  // from the selection's start, also frame 0
  ASSERT_TRUE(SM_START(p));
  Run(44100 / 2);  // half a second: 12 frames and a half
  ASSERT_TRUE(SM_GET_PROPERTY(p, 2, &frame));
  // 22050 samples / 1764 is 12.5, rounded down. The half frame is not lost in the pause: 8820 more
  // samples add 5, which makes 17.5 and reads as 17.
  EXPECT_EQ(frame, 12u);
  ASSERT_TRUE(SM_PAUSE(p));
  EXPECT_EQ(events.back(), SM_EV_PAUSED);
  Run(44100);
  ASSERT_TRUE(SM_GET_PROPERTY(p, 2, &frame));
  EXPECT_EQ(frame, 12u);
  u8 l = 1, r = 1;
  SM_GET_VULEVEL(p, &r, &l);
  // Both start at 1, so a sum of 0 shows that the call cleared them. The last block before the
  // pause was not silent, so the levels do not simply hold.
  EXPECT_EQ(l + r, 0);
  EXPECT_TRUE(SM_GET_PLAY_STATUS(p));  // paused still counts as playing
  ASSERT_TRUE(SM_START(p));            // resumes
  EXPECT_EQ(events.back(), SM_EV_RESUMED);
  Run(44100 / 5);
  ASSERT_TRUE(SM_GET_PROPERTY(p, 2, &frame));
  EXPECT_EQ(frame, 17u);
  SMPTERec t = 0;
  ASSERT_TRUE(SM_GET_PROPERTY(p, 1, &t));
  EXPECT_EQ(t, SMPTE_FRAMES2TIME(17));
  EXPECT_FALSE(SM_GET_PROPERTY(p, 3, &frame));
  // The sound: half a second, a second of silence, then on from where it was.
  const std::vector<i16> want = Decoded("pause.wav");
  const std::vector<i16> got = Played();
  // In samples, not frames: 22050 played frames and 44100 paused frames, times two channels.
  const long half = 44100, gap = 88200;
  EXPECT_TRUE(std::equal(want.begin(), want.begin() + half, got.begin()));
  EXPECT_TRUE(std::all_of(got.begin() + half, got.begin() + half + gap, [](i16 v) { return v == 0; }));
  EXPECT_TRUE(std::equal(want.begin() + half, want.begin() + half + 8820, got.begin() + half + gap));
  SM_CLOSE(&p);
}

TEST_F(SmPlayerTest, LocateAndPitch) {
  MakeWav(this, "loc.wav", 3.0);
  ASSERT_TRUE(SM_INIT());
  SetSeconds(1);
  SM_PLAYER* p = Open("loc.wav");
  const u32 at = 40;  // video frames: 1.6 s, inside the second segment
  ASSERT_TRUE(SM_SET_PROPERTY(p, 2, &at));
  u32 frame = 0;
  SM_GET_PROPERTY(p, 2, &frame);
  EXPECT_EQ(frame, 40u);
  ASSERT_TRUE(SM_START(p));
  Run(4410);
  const std::vector<i16> want = Decoded("loc.wav");
  std::vector<i16> got = Played();
  // Video frame 40 is 40 * 1764 = 70560 audio frames. Playback must start on exactly that sample,
  // not at the beginning of the segment holding it.
  EXPECT_TRUE(std::equal(want.begin() + 2 * 70560, want.begin() + 2 * 70560 + 8820, got.begin()));
  // At pitch 2.0 a second of the device plays two of the file.
  ASSERT_TRUE(SM_SET_PITCH(p, 0x20000));
  SM_GET_PROPERTY(p, 2, &frame);
  const u32 before = frame;
  Run(44100 / 2);
  SM_GET_PROPERTY(p, 2, &frame);
  // Half a second at double speed is one second of the file, or 25 video frames. The position
  // moves from 42.5 to 67.5 and is read rounded down, so one frame of tolerance covers the
  // rounding.
  EXPECT_NEAR(double(frame - before), 25.0, 1.0);
  SM_CLOSE(&p);
}

TEST_F(SmPlayerTest, ClosingFromTheEndEventIsSafe) {
  MakeWav(this, "end.wav", 0.2);
  ASSERT_TRUE(SM_INIT());
  SM_PLAYER* a = Open("end.wav");
  SM_PLAYER* b = Open("end.wav");
  static SM_PLAYER* closing;
  closing = b;
  // The module sends this event while it is still working on the player, and the handler closes
  // that player on the spot. The list must survive: the checks below want the other player still
  // linked and one END from each.
  onEvent = [](SM_PLAYER* p, u16 e) {
    if (e == SM_EV_END && p == closing) SM_CLOSE(&closing);
  };
  ASSERT_TRUE(SM_START(a));
  ASSERT_TRUE(SM_START(b));
  Run(44100 / 2);
  onEvent = nullptr;
  EXPECT_EQ(closing, nullptr);
  EXPECT_EQ(gSM->players, a);
  EXPECT_EQ(a->next, nullptr);
  Run(4410);  // the next pass ends the other
  EXPECT_FALSE(SM_GET_PLAY_STATUS(a));
  EXPECT_EQ(std::count(events.begin(), events.end(), SM_EV_END), 2);
  SM_CLOSE(&a);
}

TEST_F(SmPlayerTest, MonitorSlotsRunOutAtEighteen) {
  MakeWav(this, "tiny.wav", 0.05);
  ASSERT_TRUE(SM_INIT());
  std::vector<SM_PLAYER*> players;
  for (int i = 0; i < 19; ++i) players.push_back(Open("tiny.wav"));
  // Slots are handed out in order of opening. With all 18 taken a player still opens, but with
  // slot -1.
  for (int i = 0; i < 18; ++i) EXPECT_EQ(players[i]->monitorSlot, i);
  EXPECT_EQ(players[18]->monitorSlot, -1);
  SM_CLOSE(&players[3]);
  SM_PLAYER* again = Open("tiny.wav");
  // The freed slot goes to the player opened next, not to players[18], which has been without one.
  EXPECT_EQ(again->monitorSlot, 3);
}

TEST_F(SmPlayerTest, SoundResourcePlaysFromItsSidecar) {
  // The data file is left empty; the sound exists only in the resource fork of the "._" sidecar
  // beside it.
  Py("samples = bytes((i * 7) % 256 for i in range(500))\n"
     "open('beep.sfil','wb').close()\n"
     "sidecar('._beep.sfil', rsrc_fork([(b'snd ', 1, snd_std(44100 << 16, 500, 60, samples))]))");
  ASSERT_TRUE(SM_INIT());
  SM_PLAYER* p = Open("beep.sfil");
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(SM_START(p));
  Run(1000, 100);
  std::vector<i16> got = Played();
  for (int i = 0; i < 500; ++i) {
    // Unsigned bytes are centred on 128 and widened to 16 bits: byte 0 gives -32768, and i = 20
    // gives byte 140 and so 12 * 256 = 3072. The mono sample goes to both sides.
    const i16 v = i16((((i * 7) % 256) - 128) * 256);
    ASSERT_EQ(got[2 * i], v) << i;
    ASSERT_EQ(got[2 * i + 1], v) << i;
  }
  EXPECT_EQ(got[1000], 0);
  SM_CLOSE(&p);
}

TEST_F(SmPlayerTest, OpenFailures) {
  ASSERT_TRUE(SM_INIT());
  Py("open('text.txt','w').write('hello')");
  EXPECT_EQ(Open("text.txt"), nullptr);
  EXPECT_EQ(gSM->lastError, -1);
  // A failed open must leave no half-made player in the module's list.
  EXPECT_EQ(gSM->players, nullptr);
  // Without the movie procs a movie-read file does not open.
  MakeWav(this, "a.mp3", 0.5, "libmp3lame");
  EXPECT_EQ(Open("a.mp3"), nullptr);
  // A Sound Designer II file of 5 GB to load whole: the buffer cannot be
  // planned, so the open fails before anything is read.
  Py("sidecar('._big.sd', rsrc_fork([(b'STR ', 1000, pstr('2')), (b'STR ', 1001, pstr('44100')),"
     " (b'STR ', 1002, pstr('2'))]))");
  const int fd = ::open(Path("big.sd").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  // Extends the file without writing data. The size is over 4 GB, beyond what 32 bits can count,
  // and the ll suffix keeps the shift from overflowing an int.
  ASSERT_EQ(ftruncate(fd, 5ll << 30), 0);
  ::close(fd);
  EXPECT_EQ(Open("big.sd", 1), nullptr);
  EXPECT_EQ(gSM->players, nullptr);
  // Calls on no player do nothing.
  EXPECT_FALSE(SM_START(nullptr));
  EXPECT_FALSE(SM_STOP(nullptr));
  EXPECT_FALSE(SM_PAUSE(nullptr));
  SM_PLAYER* none = nullptr;
  // Closing no player counts as success, whereas SM_OUT_KILL on an empty channel pointer returns
  // false.
  EXPECT_TRUE(SM_CLOSE(&none));
}

}  // namespace
}  // namespace smtest

namespace smtest {
namespace {

// The core's sound procedure: a 'snd ' resource (big-endian) plays once on
// the default output and is freed after.
TEST_F(SmOutTest, SoundResourcePlaysOnce) {
  std::vector<u8> r = {0, 1, 0, 1, 0, 5, 0, 0, 0, 0xE0, 0, 1, 0x80, 0x51, 0, 0, 0, 0, 0, 20};
  const u8 header[22] = {0, 0, 0, 0, 0, 0, 0, 6, 0xAC, 0x44, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 60};
  r.insert(r.end(), header, header + 22);
  for (u8 v : {0x80, 0x81, 0x7F, 0xC0, 0x40, 0x80}) r.push_back(v);
  SM_PLAY_SND_RESOURCE(128, r.data(), u32(r.size()));
  r.assign(r.size(), 0);  // the bytes were copied
  EXPECT_EQ(_SM_SND_PLAYING(), 1u);
  SND_FILE_STEP(Device(), 10);
  // The count falls as soon as the device has played past the sound's end, with no idle pass in
  // between.
  EXPECT_EQ(_SM_SND_PLAYING(), 0u);
  // Ten frames were stepped: six of the sound, each byte less 128 times 256 on both sides, then
  // four of silence.
  EXPECT_EQ(Played(), (std::vector<i16>{0, 0, 256, 256, -256, -256, 0x4000, 0x4000, -0x4000, -0x4000, 0, 0,
                                        0, 0, 0, 0, 0, 0, 0, 0}));
  SM_PLAY_SND_RESOURCE(128, r.data(), 10);  // no header: nothing plays
  EXPECT_EQ(_SM_SND_PLAYING(), 0u);
}

}  // namespace
}  // namespace smtest

namespace smtest {
namespace {

// Without any sound output the module does not start and says so.
TEST_F(SmOutTest, NoSoundOutputNoModule) {
  // Takes away the fixture's file device. The environment must then be set before SM_INIT: an
  // unknown SDL driver name makes the real output fail, and clearing ZK_SOUND_OUTPUT keeps the
  // caller's environment from choosing one.
  SND_RESET();
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  unsetenv("ZK_SOUND_OUTPUT");
  EXPECT_FALSE(SM_INIT());
  EXPECT_EQ(gSM, nullptr);
  MEDIA_AUDIO_INFO info{};
  ZK_FSPEC s = FileAt("writer.py");
  EXPECT_EQ(SM_INFO(&s, &info), -1);
  EXPECT_EQ(SM_OUT_NEW(0, 2, 2, nullptr, 0), nullptr);
  // The environment belongs to the whole process, so the bad driver name would otherwise reach
  // later tests.
  unsetenv("SDL_AUDIODRIVER");
  zkcore::Drain();
  EXPECT_TRUE(std::any_of(zkcore::gLines.begin(), zkcore::gLines.end(),
                          [](const std::string& l) { return l.find("Sound Manager") != std::string::npos; }));
}

}  // namespace
}  // namespace smtest
