// The framework movie object on the fake clock: its life from creation to
// clean-up as the owner hook sees it, the transport commands and their
// rates, go-to limits, the volume and routing properties, disposing, the
// time modes and storing through the writer. Threaded objects run the
// transport through their worker.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "../support/av_clip.h"
#include "qtthing_support.h"
#include "core/async/async.h"
#include "core/timers/timers.h"
#include "core/tools/tools.h"
#include "gui/wind_fixture.h"
#include "media/qt/qt.h"
#include "media/qtthing/qtthing.h"
#include "media/qtthing/qtthing_track.h"
#include "movie_support.h"
#include "platform/canvas/canvas.h"
#include "platform/clock/clock.h"
#include "platform/movie/writer.h"
#include "platform/sound/sound.h"

namespace {

using zkmedia::QtIdle;
using zkmedia::QtPass;
using zkmedia::QtRun;
using zkmedia::QtSettle;

using zktest::RunShell;

// One call of the owner hook, reduced to the parts the tests compare; the pointer and the two
// words are dropped.
struct Message {
  u32 message, value;
  i32 result;
};
// Filled by Record in order of arrival and shared by all objects of a test, so a test clears it
// before an action whose messages it wants to count.
std::vector<Message> gMessages;

u32 Record(ZK_QT_THING* /*t*/, u32 message, u32 value, i32 result, void* /*pointer*/, u32 /*word*/, u32 /*user*/) {
  gMessages.push_back({message, value, result});
  return 0;
}

// The clips are made once for the suite, while clock, async layer and sound device are set up for
// each test. A typical test opens a movie with Open, issues commands with ZK_QT_DO, lets them be
// served by QtRun or Hear, and then compares properties, gMessages, pixels or the sound file.
class QtThing : public zkmedia::MovieFolderTest {
 protected:
  static void SetUpTestSuite() {
    // Must come first: it makes the temp folder that File() builds its paths from.
    MovieFolderTest::SetUpTestSuite();
    // 3 s: 75 frames at 25 a second, with a tone.
    ASSERT_EQ(RunShell("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=3 -f lavfi -i "
                       "sine=sample_rate=48000:duration=3 -c:v qtrle -c:a pcm_s16le '" +
                       File("av.mov") + "'"),
              0);
    // The same picture, 1 s of it: the start of a growing file.
    ASSERT_EQ(RunShell("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=1 -c:v qtrle '" +
                       File("short.mov") + "' && ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=3 "
                       "-c:v qtrle '" + File("long.mov") + "'"),
              0);
    // Four channels of tones at -6, -12, -18 and -24 dB; 24 channels at -20 dB;
    // a picture with two sound tracks and a timecode track from 01:00:00:00.
    std::string many;
    // Channel i is a sine at 200 + 50 * i Hz, so 250 to 1400 Hz, with amplitude 0.1, which is 20 *
    // log10(0.1) = -20 dB. The bar separates the channel expressions.
    for (int i = 1; i <= 24; ++i) many += (i > 1 ? "|" : "") + std::string("0.1*sin(2*PI*") + std::to_string(200 + 50 * i) + "*t)";
    // quad.raw is ffmpeg's own decode of quad.mov, the reference that the routing test mixes from.
    ASSERT_EQ(RunShell("ffmpeg -v error -y -f lavfi -i \"aevalsrc=exprs=0.5*sin(2*PI*440*t)|0.25*sin(2*PI*660*t)|"
                       "0.125*sin(2*PI*880*t)|0.0625*sin(2*PI*1000*t):s=48000:d=1\" -c:a pcm_s16le '" + File("quad.mov") +
                       "' && ffmpeg -v error -y -i '" + File("quad.mov") + "' -f s16le '" + File("quad.raw") +
                       "' && ffmpeg -v error -y -f lavfi -i \"aevalsrc=exprs=" + many + ":s=48000:d=1\" -c:a pcm_s16le '" +
                       File("ch24.mov") + "' && ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=3 "
                       "-f lavfi -i sine=sample_rate=48000:duration=3 -f lavfi -i sine=frequency=600:sample_rate=48000:"
                       "duration=3 -map 0 -map 1 -map 2 -c:v qtrle -c:a pcm_s16le -timecode 01:00:00:00 '" +
                       File("tc.mov") + "'"),
              0);
  }
  void SetUp() override {
    WindTest::SetUp();
    // Frame numbers in the tests count at 25 a second unless a test changes the format, which
    // Frames() then follows.
    SMPTE_SET_FORMAT(SMPTE_TB_25);
    PLAT_CLOCK_FAKE_SET(1000000, 0, 0, 0);
    _ZK_ASYNC_INIT();
    gMessages.clear();
    // Sound goes to a stepped file device: it plays only as far as a test steps it.
    ASSERT_TRUE(SND_USE_FILE_DEVICE(File("out.wav").c_str(), 48000, SND_FILE_STEPPED));
  }
  void TearDown() override {
    // Every object made goes before the next test.
    for (ZK_QT_THING* t = gZK_QT_LIST; t; t = t->next)
      if (!(t->request & ZK_QT_REQ_DISPOSING)) {
        // Dispose gets a copy of the pointer, so whatever it does to it leaves t usable for the
        // step to t->next. The object itself stays linked until later passes take it off the list.
        ZK_QT_THING* p = t;
        ZK_QT_DISPOSE(&p, 0);
      }
    // Disposal is finished by passes, and those run the async tasks, so the list has to empty
    // before the async layer is killed below.
    QtSettle([] { return gZK_QT_LIST == nullptr; });
    EXPECT_EQ(gZK_QT_LIST, nullptr);
    SND_RESET();
    _ZK_ASYNC_KILL();
    PLAT_CLOCK_FAKE_OFF();
    WindTest::TearDown();
  }
  static ZK_FSPEC Location(const std::string& n) {
    ZK_FSPEC l{};
    // A path that fails to convert marks the test as failed but does not stop it; the record is
    // returned either way.
    EXPECT_EQ(FT_FSSpec_FROM_POSIX(File(n).c_str(), &l), 1);
    return l;
  }
  // True if the message arrived at some point since gMessages was last cleared; it says nothing
  // about order or number.
  static bool Got(u32 message) {
    for (const Message& m : gMessages)
      if (m.message == message) return true;
    return false;
  }
  // Opened, loaded and in the "none" context.
  static ZK_QT_THING* Open(u32 options, const char* name = "av.mov") {
    // Without this, a message 8 left from an earlier object would end the wait below before this
    // movie is loaded.
    gMessages.clear();
    ZK_FSPEC l = Location(name);
    ZK_QT_THING* t = ZK_QT_CREATE_FROM_FILE(options, &l, Record, 7);
    EXPECT_NE(t, nullptr);
    EXPECT_TRUE(QtSettle([] { return Got(8); }));
    // Transport requests stay pending until a context is applied, so tests that start here can
    // issue commands at once. The pass after the property call gives the object its chance to
    // apply it.
    ZK_QT_VISUAL_CONTEXT none{};
    none.kind = 2;
    ZK_QT_SET_PROPERTY(t, 5, &none, 0, 0);
    QtPass();
    return t;
  }
  // Runs passes every 40 ms of the fake clock, the file device stepped along.
  static void Hear(ZK_QT_THING* t, int ms) {
    // Like QtRun, with the sound moved along as well: 1920 frames at 48000 a second are 40 ms, the
    // same as the clock step, so picture and sound stay together. The worker is waited for before
    // each step. A length that is no multiple of 40 is rounded up to one.
    SND_DEVICE* dev = SND_DEVICE_GET(0);
    for (int at = 0; at < ms; at += 40) {
      QtSettle([t] { return QtIdle(t); });
      SND_FILE_STEP(dev, 1920);
      PLAT_CLOCK_FAKE_ADVANCE(40000);
      QtPass();
    }
    QtSettle([t] { return QtIdle(t); });
  }
  // Disposes the object and gives back what the file device wrote, as
  // 16-bit stereo; the device is made anew for the next case.
  static std::vector<i16> Heard(ZK_QT_THING* t) {
    // The order matters: the object goes first, then the device is reset, then the file is read,
    // and last a new device is opened on the same path, which would otherwise replace the
    // recording before it is read.
    ZK_QT_DISPOSE(&t, 0);
    EXPECT_TRUE(QtSettle([] { return gZK_QT_LIST == nullptr; }));
    SND_RESET();
    const std::string bytes = zktest::Capture("cat '" + File("out.wav") + "'");
    // The 44 bytes skipped are the WAV header. A file no longer than that gives an empty vector,
    // and the copy is then left out.
    std::vector<i16> out(bytes.size() > 44 ? (bytes.size() - 44) / 2 : 0);
    if (!out.empty()) std::memcpy(out.data(), bytes.data() + 44, out.size() * 2);
    EXPECT_TRUE(SND_USE_FILE_DEVICE(File("out.wav").c_str(), 48000, SND_FILE_STEPPED));
    return out;
  }
  // Reads a time property, 10 for the position and 11 for the duration, and converts it to frames
  // in the SMPTE format now set.
  static u32 Frames(ZK_QT_THING* t, u32 id) {
    SMPTERec r = 0;
    EXPECT_EQ(ZK_QT_GET_PROPERTY(t, id, &r), 1);
    return SMPTE_TIME2FRAMES(&r);
  }
  // Property 15 is 16.16 fixed point: 0x10000 is normal speed, and negative values run backwards.
  static i32 Rate(ZK_QT_THING* t) {
    i32 r = 0;
    ZK_QT_GET_PROPERTY(t, 15, &r);
    return r;
  }
};

TEST_F(QtThing, CreatePlayGoToStopDisposeAsTheOwnerSeesIt) {
  // Option 16 makes the object threaded, and both kinds must show the owner the same sequence.
  for (u32 options : {0u, 16u}) {
    SCOPED_TRACE(options);
    ZK_QT_THING* t = Open(options);
    // Created, opened, loaded, its duration; then its first position.
    ASSERT_GE(gMessages.size(), 4u);
    // The first four messages have fixed places; after them only position messages, number 6, may
    // follow, however many the passes produced.
    for (size_t i = 4; i < gMessages.size(); ++i) EXPECT_EQ(gMessages[i].message, 6u);
    EXPECT_EQ(gMessages[0].message, 0u);
    EXPECT_EQ(gMessages[1].message, 1u);
    EXPECT_EQ(gMessages[1].result, 0);
    EXPECT_EQ(gMessages[2].message, 8u);
    EXPECT_EQ(gMessages[3].message, 5u);
    // The value of message 5 names the property that changed, here 11, the duration.
    EXPECT_EQ(gMessages[3].value, 11u);
    EXPECT_EQ(Frames(t, 11), 75u);
    EXPECT_EQ((options & 16) != 0, (t->state & ZK_QT_STATE_THREADED) != 0);

    gMessages.clear();
    EXPECT_EQ(ZK_QT_DO(t, 1, nullptr), 1);
    // 2000 ms are 50 passes of 40 ms, one frame each. The tolerance of one frame covers the pass
    // that serves the play request.
    QtRun(t, 2000);
    EXPECT_NEAR(double(Frames(t, 10)), 50.0, 1.0);
    EXPECT_TRUE(Got(6));
    EXPECT_TRUE(Got(7));
    EXPECT_TRUE(t->playing);

    // A go-to during play also stops the movie: the position must stay at 10 over the 200 ms that
    // follow, with both playing marks cleared.
    SMPTERec at = SMPTE_FRAMES2TIME(10);
    EXPECT_EQ(ZK_QT_DO(t, 8, &at), 1);
    QtRun(t, 200);
    EXPECT_EQ(Frames(t, 10), 10u);
    EXPECT_FALSE(t->state & ZK_QT_STATE_PLAYING);
    EXPECT_FALSE(t->playing);

    gMessages.clear();
    // With 1 as second argument the caller's pointer stays set. It is compared with null and not
    // followed, since the object is gone once the list is empty.
    EXPECT_EQ(ZK_QT_DISPOSE(&t, 1), 1);
    EXPECT_NE(t, nullptr);
    EXPECT_TRUE(QtSettle([] { return gZK_QT_LIST == nullptr; }));
    ASSERT_EQ(gMessages.size(), 1u);
    EXPECT_EQ(gMessages[0].message, 2u);
  }
}

TEST_F(QtThing, PlayingOffscreenDrawsTheFrameDue) {
  ASSERT_EQ(RunShell("ffmpeg -v error -y -i '" + File("av.mov") +
                     "' -vf \"select=eq(n\\,50)\" -frames:v 1 -f rawvideo -pix_fmt argb '" + File("f50.argb") + "'"),
            0);
  // ffmpeg's picture of frame 50 as packed ARGB, 160 * 120 * 4 = 76800 bytes, to compare with the
  // buffer the movie draws into.
  const std::string theirs = zktest::Capture("cat '" + File("f50.argb") + "'");
  ASSERT_EQ(theirs.size(), size_t(160 * 120 * 4));
  for (u32 options : {0u, 16u}) {
    SCOPED_TRACE(options);
    PB_BUFFER* buf = nullptr;
    ASSERT_EQ(PB_CREATE(160, 120, PB_FORMAT_32_ARGB, 0, &buf), PB_OK);
    const PB_PLANE plane = PB_PLANE_OF(buf);
    ZK_QT_THING* t = Open(options);
    ZK_QT_VISUAL_CONTEXT offscreen{};
    offscreen.kind = 1;
    offscreen.plane = &plane;
    ZK_QT_SET_PROPERTY(t, 5, &offscreen, 0, 0);
    // Counts differing colour bytes. k starts at 1 to leave out alpha, and the two sides are
    // indexed apart because the buffer's rows may be padded while ffmpeg's are exactly 640 bytes.
    const auto differ = [&] {
      size_t n = 0;
      for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x)
          for (int k = 1; k < 4; ++k)
            n += plane.base[size_t(y) * plane.rowBytes + size_t(x) * 4 + size_t(k)] !=
                 u8(theirs[(size_t(y) * 160 + size_t(x)) * 4 + size_t(k)]);
      return n;
    };
    ZK_QT_DO(t, 1, nullptr);
    // 2040 ms are 51 passes; with the first one starting the movie, 50 steps of 40 ms remain,
    // which brings it to frame 50.
    QtRun(t, 2040);  // the first pass, 40 ms in, starts it
    // Each frame is drawn as it comes due, not only at the movie's tasks.
    EXPECT_EQ(differ(), 0u);
    ZK_QT_DO(t, 2, nullptr);
    // A length of 0 leaves the clock alone but still settles the worker and runs a pass, enough to
    // serve the stop without moving on.
    QtRun(t, 0);
    EXPECT_EQ(Frames(t, 10), 50u);
    ZK_QT_DO(t, 5, nullptr);
    QtRun(t, 0);
    EXPECT_EQ(differ(), 0u);
    ZK_QT_DISPOSE(&t, 0);
    // The object draws into the buffer's pixels, so it must be gone before the buffer is released.
    EXPECT_TRUE(QtSettle([] { return gZK_QT_LIST == nullptr; }));
    PB_RELEASE(buf);
  }
}

TEST_F(QtThing, PlaysToTheEndOrLoops) {
  ZK_QT_THING* t = Open(0);
  ZK_QT_DO(t, 1, nullptr);
  QtRun(t, 3500);
  // Playing out ends at 75, the duration and one past the last frame, whereas a go-to stops at 74.
  EXPECT_EQ(Frames(t, 10), 75u);
  EXPECT_FALSE(t->playing);
  EXPECT_FALSE(t->state & ZK_QT_STATE_PLAYING);

  // Property 3 turns looping on. From the start, 4000 ms are one full turn of 3000 ms and another
  // 1000 ms, so the position is near frame 25 and the movie still plays.
  ZK_QT_SET_PROPERTY(t, 3, nullptr, 1, 0);
  ZK_QT_DO(t, 3, nullptr);
  QtRun(t, 80);
  ZK_QT_DO(t, 1, nullptr);
  QtRun(t, 4000);
  EXPECT_TRUE(t->playing);
  EXPECT_NEAR(double(Frames(t, 10)), 25.0, 2.0);
}

TEST_F(QtThing, TransportRequestsAreServedOneAPassInTheirOrder) {
  for (u32 options : {0u, 16u}) {
    SCOPED_TRACE(options);
    ZK_QT_THING* t = Open(options);
    ZK_QT_DO(t, 5, nullptr);  // activates
    QtRun(t, 40);
    ASSERT_TRUE(t->state & ZK_QT_STATE_ACTIVE);
    // The order in which an active object must serve requests that are pending together; the loop
    // below expects one bit to go per call.
    const u32 order[] = {ZK_QT_REQ_GOTO, ZK_QT_REQ_PREROLL, ZK_QT_REQ_UPDATE,
                         ZK_QT_REQ_PLAY, ZK_QT_REQ_STOP,    ZK_QT_REQ_TASKS};
    u32 all = 0;
    for (u32 bit : order) all |= bit;
    // The bits are set directly, since separate commands could already affect each other's
    // requests.
    t->request |= all;
    for (u32 bit : order) {
      // Wait for the worker alone: a full pass would serve a request itself.
      for (int i = 0; i < 5000 && !QtIdle(t); ++i) std::this_thread::sleep_for(std::chrono::microseconds(200));
      const u32 before = t->request;
      _ZK_QT_IDLE_ONE(t);
      // Keeps the bits that were set before the call and are clear after it, so a request raised
      // meanwhile does not disturb the comparison.
      EXPECT_EQ(before & ~t->request, bit);
    }
    EXPECT_EQ(t->request & all, 0u);
    ZK_QT_DISPOSE(&t, 0);
    EXPECT_TRUE(QtSettle([] { return gZK_QT_LIST == nullptr; }));
  }
}

TEST_F(QtThing, NothingIsServedBeforeAContextIsApplied) {
  ZK_FSPEC l = Location("av.mov");
  // Created directly because Open would apply a context, and this test needs the time before that.
  ZK_QT_THING* t = ZK_QT_CREATE_FROM_FILE(0, &l, Record, 0);
  ASSERT_TRUE(QtSettle([] { return Got(8); }));
  ZK_QT_DO(t, 1, nullptr);
  QtRun(t, 400);
  // 400 ms of passes leave the play request set and the position at 0: it is kept, not dropped.
  EXPECT_EQ(t->request & ZK_QT_REQ_PLAY, ZK_QT_REQ_PLAY);
  EXPECT_EQ(Frames(t, 10), 0u);
  // A kind that cannot be applied stays pending and is retried.
  ZK_QT_VISUAL_CONTEXT unknown{};
  unknown.kind = 6;
  ZK_QT_SET_PROPERTY(t, 5, &unknown, 0, 0);
  QtRun(t, 80);
  EXPECT_TRUE(t->request & ZK_QT_REQ_CONTEXT);
  ZK_QT_VISUAL_CONTEXT none{};
  none.kind = 2;
  ZK_QT_SET_PROPERTY(t, 5, &none, 0, 0);
  // No new play command is given: the one from the beginning is served once the context is there,
  // and 1000 ms then bring about 25 frames.
  QtRun(t, 1000);
  EXPECT_FALSE(t->request & ZK_QT_REQ_CONTEXT);
  EXPECT_NEAR(double(Frames(t, 10)), 25.0, 3.0);
}

TEST_F(QtThing, RatesOfThePlayCommands) {
  ZK_QT_THING* t = Open(0);
  ZK_APBE_BEHA* beha = Beha();
  ASSERT_NE(beha, nullptr);
  // The behaviour record is shared beyond this object, so its value is put back after the loop.
  const f32 saved = beha->qtTuning;
  struct Case {
    u32 command;
    f32 rate, max;
    u32 requests;
    i32 fixed;
  } cases[] = {
      {1, 0.0f, 0, ZK_QT_REQ_STOP, 0x10000},
      {9, 10.0f, 0, ZK_QT_REQ_PLAY, 0x8000},
      {1, -500.0f, 200, ZK_QT_REQ_PLAY, -0x20000},
      {1, 300.0f, 0, ZK_QT_REQ_PLAY, 0x30000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    beha->qtTuning = c.max;
    // No pass runs between the cases, so requests would pile up; clearing them and the rate lets
    // each case show its own effect.
    t->request = 0;
    t->rate = 0x10000;
    f32 rate = c.rate;
    EXPECT_EQ(ZK_QT_DO(t, c.command, &rate), 1);
    EXPECT_EQ(t->request & (ZK_QT_REQ_PLAY | ZK_QT_REQ_STOP), c.requests);
    EXPECT_NEAR(Rate(t), c.fixed, 1);
  }
  beha->qtTuning = saved;
  // The last case left a play request pending; it is cleared before the unknown commands are
  // tried.
  t->request = 0;
  for (u32 bad : {0u, 7u, 12u}) EXPECT_EQ(ZK_QT_DO(t, bad, nullptr), 0);
}

TEST_F(QtThing, GoToPastTheEndAndOnAnEmptyMovie) {
  ZK_QT_THING* t = Open(0);
  SMPTERec past = SMPTE_FRAMES2TIME(500);
  ZK_QT_DO(t, 8, &past);
  QtRun(t, 120);
  // Frame 500 of a 75-frame movie is limited to 74, the last one. Commands 3 and 4 go to the first
  // and the last frame and must agree with that.
  EXPECT_EQ(Frames(t, 10), 74u);
  ZK_QT_DO(t, 3, nullptr);
  QtRun(t, 120);
  EXPECT_EQ(Frames(t, 10), 0u);
  ZK_QT_DO(t, 4, nullptr);
  QtRun(t, 120);
  EXPECT_EQ(Frames(t, 10), 74u);

  ZK_QT_THING* empty = ZK_QT_CREATE(0, nullptr, Record, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(QtSettle([] { return Got(1) && Got(0); }));
  ZK_QT_DO(empty, 8, &past);
  // Read from the object without a pass in between: the limit is applied when the command is
  // given. An empty movie has duration 0, so the target becomes 0 and not -1.
  EXPECT_EQ(empty->goTo, SMPTE_FRAMES2TIME(0));
  EXPECT_EQ(Frames(empty, 11), 0u);
}

TEST_F(QtThing, VolumeAndRoutingProperties) {
  ZK_QT_THING* t = Open(0);
  struct Case {
    u32 value, high;
    i16 volume;
  } cases[] = {{100, 0, 256}, {201, 0, 256}, {50, 1, 256}, {200, 0, 512}, {0, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(ZK_QT_SET_PROPERTY(t, 16, nullptr, c.value, c.high), 1);
    EXPECT_EQ(t->movie->volume, c.volume) << c.value;
  }

  MOVIE_TRACK* sound = nullptr;
  for (MOVIE_TRACK& tr : t->movie->tracks)
    if (tr.media.handler == FOURCC("soun")) sound = &tr;
  ASSERT_NE(sound, nullptr);
  const std::vector<u32> before = sound->channelLabels;
  EXPECT_EQ(ZK_QT_SET_PROPERTY(t, 14, nullptr, 0, 0), 1);  // unchanged: nothing happens
  EXPECT_EQ(sound->channelLabels, before);
  // The low half of the mask is the left side and the high half the right, one bit per channel.
  // Channel 1 is in both here and gets the mono label, 42.
  EXPECT_EQ(ZK_QT_SET_PROPERTY(t, 14, nullptr, 0x00010001, 0), 1);
  ASSERT_GE(sound->channelLabels.size(), 1u);
  EXPECT_EQ(sound->channelLabels[0], 42u);
  // The last argument is the mute mask. Bit 0 mutes channel 1, whose label becomes 0, while the
  // routing mask itself is kept and read back below.
  EXPECT_EQ(ZK_QT_SET_PROPERTY(t, 14, nullptr, 0x00010001, 1), 1);
  EXPECT_EQ(sound->channelLabels[0], 0u);
  u32 masks[2] = {};
  EXPECT_EQ(ZK_QT_GET_PROPERTY(t, 14, masks), 1);
  EXPECT_EQ(masks[0], 0x00010001u);
  EXPECT_EQ(masks[1], 1u);

  // A track with more channels than a label record holds is clamped.
  sound->channelLabels.assign(100, 0x10000);
  // 0x3 puts channels 1 and 2 on the left alone, so the first gets label 1, left. The 100 labels
  // are cut to the 64 a record holds.
  EXPECT_EQ(ZK_QT_SET_PROPERTY(t, 14, nullptr, 0x3, 0), 1);
  EXPECT_EQ(sound->channelLabels.size(), 64u);
  EXPECT_EQ(sound->channelLabels[0], 1u);

  for (u32 id : {1u, 8u, 28u}) EXPECT_EQ(ZK_QT_SET_PROPERTY(t, id, nullptr, 0, 0), 0) << id;
  EXPECT_EQ(ZK_QT_GET_PROPERTY(t, 23, nullptr), 0);
  EXPECT_EQ(ZK_QT_SET_PROPERTY(nullptr, 2, nullptr, 1, 0), 0);
}

TEST_F(QtThing, DisposeTwiceAndCommandsAfterADisposeKeepingThePointer) {
  ZK_QT_THING* t = Open(0);
  // The object stays valid during the following calls because no pass runs before the end of the
  // test. They show that an object being disposed of refuses a second dispose, tasks and storing
  // instead of queueing work.
  ZK_QT_THING* kept = t;
  EXPECT_EQ(ZK_QT_DISPOSE(&kept, 1), 1);
  EXPECT_EQ(ZK_QT_DISPOSE(&kept, 1), 0);
  ZK_QT_EXTRACT_REQUEST request{};
  u8 scan[4] = {};
  EXPECT_EQ(ZK_QT_DO(kept, 11, &request), 0);
  EXPECT_EQ(ZK_QT_DO(kept, 10, scan), 0);
  ZK_FSPEC l = Location("never.mov");
  EXPECT_EQ(ZK_QT_STORE(kept, 0, &l), 0);
  ZK_QT_THING* none = nullptr;
  EXPECT_EQ(ZK_QT_DISPOSE(&none, 0), 0);
  EXPECT_EQ(ZK_QT_DISPOSE(nullptr, 0), 0);
  EXPECT_TRUE(QtSettle([] { return gZK_QT_LIST == nullptr; }));
}

TEST_F(QtThing, ProxyTracksAreSwappedInWhenAsked) {
  MOVIE_MODEL* m = nullptr;
  ASSERT_EQ(MOVIE_MODEL_OPEN(File("av.mov"), &m), MOVIE_OK);
  MOVIE_TRACK* video = nullptr;
  for (MOVIE_TRACK& tr : m->tracks)
    if (tr.media.handler == FOURCC("vide")) video = &tr;
  ASSERT_NE(video, nullptr);
  // A disabled copy of the picture track with its own id. Its 'zeqp' user data holds the id of the
  // track it stands in for as four big-endian bytes; just the lowest is filled, so that id must be
  // below 256.
  MOVIE_TRACK proxy = *video;
  proxy.id = 9;
  proxy.enabled = 0;
  proxy.userData.push_back({FOURCC("zeqp"), {0, 0, 0, u8(video->id)}});
  // Saved before push_back, which may move the tracks and leave `video` dangling.
  const u32 videoId = video->id;
  m->tracks.push_back(proxy);
  ASSERT_EQ(MOVIE_WRITE_FILE(m, File("proxy.mov"), MOVIE_WRITE_COPY), MOVIE_OK);
  MOVIE_MODEL_CLOSE(&m);

  for (u32 swap : {0u, 1u}) {
    SCOPED_TRACE(swap);
    gMessages.clear();
    ZK_FSPEC l = Location("proxy.mov");
    ZK_QT_THING* t = ZK_QT_CREATE_FROM_FILE(0, &l, Record, 0);
    ASSERT_NE(t, nullptr);
    // Set before a pass has run, so the choice is in place when the movie loads. Afterwards
    // exactly one of the two tracks is enabled: the original for 0, the proxy for 1.
    ZK_QT_SET_PROPERTY(t, 4, nullptr, swap, 0);
    ASSERT_TRUE(QtSettle([] { return Got(8); }));
    for (const MOVIE_TRACK& tr : t->movie->tracks) {
      if (tr.id == videoId) {
        EXPECT_EQ(tr.enabled, swap ? 0 : 1);
      }
      if (tr.id == 9) {
        EXPECT_EQ(tr.enabled, swap ? 1 : 0);
      }
    }
    ZK_QT_DISPOSE(&t, 0);
    EXPECT_TRUE(QtSettle([] { return gZK_QT_LIST == nullptr; }));
  }
}

// Atomic, so the count holds whichever thread the completion runs on.
std::atomic<int> gCompleted{0};
// Counts when status, user word, picture and sound are all as expected, but releases both objects
// in either case, so a failed comparison does not leak them as well.
void Completed(ZK_QT_EXTRACT_REQUEST* request, i32 status, u32 userWord) {
  // Frame 3 of the clip: its picture and its sound, both the completion's to release.
  if (status == 0 && userWord == 77 && request->video && request->audio) ++gCompleted;
  for (void* p : {request->video, request->audio}) {
    MEM_OBJ* object = static_cast<MEM_OBJ*>(p);
    MEM_OBJ_RELEASE(&object);
  }
}

TEST_F(QtThing, ScanAndExtractTasksReportToTheOwner) {
  ZK_QT_THING* t = Open(0);
  gMessages.clear();
  u8 scan[4] = {1, 2, 3, 4};
  EXPECT_EQ(ZK_QT_DO(t, 10, scan), 1);
  ZK_QT_EXTRACT_REQUEST request{};
  request.frame = 3;
  request.userWord = 77;
  request.completion = Completed;
  EXPECT_EQ(ZK_QT_DO(t, 11, &request), 1);
  EXPECT_TRUE(QtSettle([] { return Got(12) && Got(13); }));
  // Two messages and no more: each task reports once, the scan as 12 and the extraction as 13, in
  // the order they were asked for.
  ASSERT_EQ(gMessages.size(), 2u);
  EXPECT_EQ(gMessages[0].message, 12u);
  EXPECT_EQ(gMessages[0].result, 0);
  EXPECT_EQ(gMessages[1].message, 13u);
  EXPECT_EQ(gMessages[1].result, 0);
  EXPECT_EQ(gCompleted.load(), 1);
}

TEST_F(QtThing, TimeModesWithoutARateKeepTheFrameDuration) {
  // Must precede Open, which is where the object takes its scale of 24 and frame duration of 1.
  // The 3 s clip then counts 3 * 24 = 72 frames, not 75.
  SMPTE_SET_FORMAT(0);  // 24 fps
  ZK_QT_THING* t = Open(0);
  EXPECT_EQ(t->timeScale, 24u);
  EXPECT_EQ(t->frameDuration, 1u);
  EXPECT_EQ(ZK_QT_SET_PROPERTY(t, 7, nullptr, 0, 0), 1);  // "Global Setting"
  // Starts at a value that is not expected back, so a getter that writes nothing is noticed.
  u32 mode = 99;
  EXPECT_EQ(ZK_QT_GET_PROPERTY(t, 7, &mode), 1);
  EXPECT_EQ(mode, 0u);
  EXPECT_EQ(t->frameDuration, 1u);
  ZK_QT_DO(t, 1, nullptr);
  QtRun(t, 1000);
  EXPECT_NEAR(double(Frames(t, 10)), 24.0, 1.0);
  EXPECT_EQ(Frames(t, 11), 72u);
  // Puts back the format the other frame counts rely on.
  SMPTE_SET_FORMAT(SMPTE_TB_25);
}

TEST_F(QtThing, StoreThroughTheWriter) {
  ZK_QT_THING* t = Open(0);
  ZK_FSPEC out = Location("stored.mov");
  EXPECT_EQ(ZK_QT_STORE(t, 0, &out), 1);
  // ZK_QT_STORE returning 1 means that the request was taken; the outcome arrives later as the
  // result of message 3.
  EXPECT_TRUE(QtSettle([] { return Got(3); }));
  EXPECT_EQ(gMessages.back().result, 0);
  // ffprobe decodes and counts the frames, so the stored samples are checked and not just the
  // header: 3 s at 25 make 75.
  EXPECT_EQ(zktest::Capture("ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames "
                            "-of csv=p=0 '" + File("stored.mov") + "'"),
            "75\n");
  EXPECT_EQ(zkmedia::TypeAndCreator(File("stored.mov")), "MooV/TVOD");

  // A locked target is unlocked, written and locked again.
  chmod(File("stored.mov").c_str(), 0444);
  gMessages.clear();
  EXPECT_EQ(ZK_QT_STORE(t, 1, &out), 1);
  EXPECT_TRUE(QtSettle([] { return Got(3); }));
  EXPECT_EQ(gMessages.back().result, 0);
  struct stat st{};
  ASSERT_EQ(stat(File("stored.mov").c_str(), &st), 0);
  // The store succeeded on a read-only file, and the mode must be 0444 again, not left writable.
  EXPECT_EQ(st.st_mode & 0777, 0444u);

  // Onto the file that holds its own samples: refused, the file stays.
  struct stat own{};
  ASSERT_EQ(stat(File("av.mov").c_str(), &own), 0);
  gMessages.clear();
  ZK_FSPEC self = Location("av.mov");
  // The request is accepted here too, and the refusal shows as result -1 in message 3. The size is
  // compared with the one taken before.
  EXPECT_EQ(ZK_QT_STORE(t, 0, &self), 1);
  EXPECT_TRUE(QtSettle([] { return Got(3); }));
  EXPECT_EQ(gMessages.back().result, -1);
  struct stat after{};
  ASSERT_EQ(stat(File("av.mov").c_str(), &after), 0);
  EXPECT_EQ(after.st_size, own.st_size);
}

TEST_F(QtThing, AGrowingFileIsReloadedOnceAndAppended) {
  ASSERT_EQ(RunShell("cp '" + File("short.mov") + "' '" + File("grow.mov") + "'"), 0);
  ZK_FSPEC l = Location("grow.mov");
  gMessages.clear();
  ZK_QT_THING* t = ZK_QT_CREATE_FROM_FILE(4, &l, Record, 0);
  ASSERT_NE(t, nullptr);
  // Option 4 sets both bits of 0x44 in the state as soon as the object is created, before the file
  // is read.
  EXPECT_EQ(t->state & 0x44, 0x44u);
  ASSERT_TRUE(QtSettle([] { return Got(8); }));
  ZK_QT_SET_PROPERTY(t, 27, nullptr, 2, 0);
  ZK_QT_VISUAL_CONTEXT none{};
  none.kind = 2;
  ZK_QT_SET_PROPERTY(t, 5, &none, 0, 0);
  QtRun(t, 80);
  EXPECT_EQ(Frames(t, 11), 25u);

  // Grown in place (same file, more samples), touched twice within the interval.
  gMessages.clear();
  // The redirection writes into the existing file, while a move would put another file in its
  // place. The touch makes the modification time differ even when everything happens within one
  // second.
  ASSERT_EQ(RunShell("cat '" + File("long.mov") + "' > '" + File("grow.mov") + "' && touch -d '+1 second' '" +
                     File("grow.mov") + "'"),
            0);
  QtRun(t, 500);
  // A second change soon after the first: the counts at the end show that the two lead to a single
  // reload.
  ASSERT_EQ(RunShell("touch -d '+2 seconds' '" + File("grow.mov") + "'"), 0);
  QtRun(t, 12000);
  // The read runs on the worker while the movie goes on: wait for it.
  EXPECT_TRUE(QtSettle([] { return Got(9); }));
  QtRun(t, 4000);
  size_t appended = 0, loaded = 0;
  for (const Message& m : gMessages) {
    // Each comparison adds 0 or 1. Message 5 with value 0 is counted as the append and message 9
    // as the finished read.
    appended += m.message == 5 && m.value == 0;
    loaded += m.message == 9;
  }
  EXPECT_EQ(appended, 1u);
  EXPECT_EQ(loaded, 1u);
  EXPECT_TRUE(t->state & ZK_QT_STATE_RELOADED);
  EXPECT_EQ(Frames(t, 11), 75u);
  // Frame 60 lies past the 25 frames the file began with, so reaching it shows that the added part
  // is usable and not merely counted in the duration.
  SMPTERec at = SMPTE_FRAMES2TIME(60);
  ZK_QT_DO(t, 8, &at);
  QtRun(t, 120);
  EXPECT_EQ(Frames(t, 10), 60u);
}

}  // namespace

namespace {

// Left and right gains of the four source channels.
struct Mix {
  // Indexed by source channel: an output sample is the sum of the four source samples, each times
  // its gain.
  f64 left[4], right[4];
};

}  // namespace

TEST_F(QtThing, TheSoundIsRoutedAndMutedAsFfmpegDecodesIt) {
  const std::string raw = zktest::Capture("cat '" + File("quad.raw") + "'");
  // One second of four channels in 16 bits: 48000 * 4 * 2 = 384000 bytes.
  ASSERT_EQ(raw.size(), size_t(48000) * 4 * 2);
  std::vector<i16> source(raw.size() / 2);
  std::memcpy(source.data(), raw.data(), raw.size());
  const struct {
    const char* name;
    u32 leftRight, mute, volume;
    Mix mix;
  } cases[] = {
      // Without routing the first two channels are left and right.
      {"as laid out", 0, 0, 100, {{1, 0, 0, 0}, {0, 1, 0, 0}}},
      {"half volume", 0, 0, 50, {{0.5, 0, 0, 0}, {0, 0.5, 0, 0}}},
      {"first channel mono", 0x00010001, 0, 100, {{1, 0, 0, 0}, {1, 0, 0, 0}}},
      {"left, right, mono, unused", 0x00060005, 0x8, 100, {{1, 0, 1, 0}, {0, 1, 1, 0}}},
      {"the first muted", 0x00060005, 0x1, 100, {{0, 0, 1, 0}, {0, 1, 1, 0}}},
  };
  for (u32 options : {0u, 16u})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (options ? ", threaded" : ""));
      ZK_QT_THING* t = Open(options, "quad.mov");
      ASSERT_EQ(ZK_QT_SET_PROPERTY(t, 14, nullptr, c.leftRight, c.mute), 1);
      ASSERT_EQ(ZK_QT_SET_PROPERTY(t, 16, nullptr, c.volume, 0), 1);
      ZK_QT_DO(t, 1, nullptr);
      // Serves the play request before Hear first steps the device, so the recording starts with
      // the movie's first sample.
      QtPass();
      // 27 steps of 1920 frames are 51840, more than the 48000 of the movie, which leaves a tail
      // to check for silence.
      Hear(t, 1080);
      const std::vector<i16> ours = Heard(t);
      ASSERT_GE(ours.size(), size_t(48000) * 2);
      int worst = 0;
      size_t at = 0;
      for (size_t i = 0; i < size_t(48000) * 2; ++i) {
        // The recording is interleaved, left at even and right at odd indexes. Index 5 is the
        // right sample of frame 2, mixed from source samples 8 to 11.
        const f64* g = i % 2 ? c.mix.right : c.mix.left;
        f64 want = 0;
        for (int ch = 0; ch < 4; ++ch) want += g[ch] * source[i / 2 * 4 + size_t(ch)];
        const int off = int(std::lround(std::fabs(want - ours[i])));
        if (off > worst) worst = off, at = i;
      }
      // One step of 16 bits is allowed for rounding; the worst place is remembered so that a
      // failure can point to it.
      EXPECT_LE(worst, 1) << "at sample " << at << ": " << ours[at];
      // Then silence: the movie ended.
      EXPECT_EQ(ours.back(), 0);
    }
}

TEST_F(QtThing, MetersReadTheMixAndEachChannel) {
  ZK_QT_METER_LEVELS r;
  // A fill pattern makes a stray write visible: both calls below must return 0 and leave every
  // byte as it was.
  std::memset(&r, 0x5A, sizeof r);
  const ZK_QT_METER_LEVELS before = r;
  ZK_QT_THING* t = Open(0, "quad.mov");
  // Nothing plays out yet: no levels, the record as it was.
  EXPECT_EQ(ZK_QT_GET_PROPERTY(t, 17, &r), 0);
  EXPECT_EQ(ZK_QT_GET_PROPERTY(t, 18, &r), 0);
  EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);
  EXPECT_EQ(ZK_QT_GET_PROPERTY(t, 18, nullptr), 1);

  ZK_QT_DO(t, 1, nullptr);
  QtPass();
  Hear(t, 400);
  ASSERT_EQ(ZK_QT_GET_PROPERTY(t, 17, &r), 1);
  EXPECT_EQ(r.kind, 4u);
  ASSERT_EQ(r.count, 2);
  EXPECT_EQ(r.ids[0], 100);
  EXPECT_EQ(r.ids[1], 101);
  // Levels are in dB of the amplitude: 0.5 is -6.02 and 0.25 is -12.04. Without routing, the mix
  // is channel 1 on the left and channel 2 on the right.
  EXPECT_NEAR(r.levels[0], -6.02, 0.5);
  EXPECT_NEAR(r.levels[1], -12.04, 0.5);
  ASSERT_EQ(ZK_QT_GET_PROPERTY(t, 18, &r), 1);
  // Two entries for the mix, ids 100 and 101, then one for each of the four channels, with ids
  // from 1.
  ASSERT_EQ(r.count, 6);
  const f32 want[] = {-6.02f, -12.04f, -6.02f, -12.04f, -18.06f, -24.08f};
  for (u16 i = 0; i < 6; ++i) {
    EXPECT_EQ(r.ids[i], i < 2 ? 100 + i : i - 1) << i;
    EXPECT_NEAR(r.levels[i], want[i], 0.5) << i;
  }
  // The movie's volume is in its mix, not in the track's own levels.
  ZK_QT_SET_PROPERTY(t, 16, nullptr, 50, 0);
  Hear(t, 400);
  ASSERT_EQ(ZK_QT_GET_PROPERTY(t, 18, &r), 1);
  // Half volume takes another 6.02 dB off the mix, while entry 2, channel 1 of the track, stays at
  // -6.02.
  EXPECT_NEAR(r.levels[0], -12.04, 0.5);
  EXPECT_NEAR(r.levels[2], -6.02, 0.5);
  ZK_QT_DISPOSE(&t, 0);
  ASSERT_TRUE(QtSettle([] { return gZK_QT_LIST == nullptr; }));

  // 24 channels: the record ends at 18 entries.
  t = Open(0, "ch24.mov");
  ZK_QT_DO(t, 1, nullptr);
  QtPass();
  Hear(t, 400);
  ASSERT_EQ(ZK_QT_GET_PROPERTY(t, 18, &r), 1);
  // The mix and 24 channels would need 26 entries. With 18, the two of the mix are followed by
  // channels 1 to 16.
  ASSERT_EQ(r.count, 18);
  for (u16 i = 2; i < 18; ++i) {
    EXPECT_EQ(r.ids[i], i - 1);
    EXPECT_NEAR(r.levels[i], -20.0, 0.5) << i;
  }
  ZK_QT_TRACK_INFO row{};
  ASSERT_EQ(ZK_QT_TRACK_GET_PROPERTY(t, 0x20001, 0, &row), 1);
  // The track's row still gives the true number of channels; the limit applies to the level record
  // alone.
  EXPECT_EQ(row.channels, 24);
  ASSERT_EQ(ZK_QT_TRACK_GET_PROPERTY(t, 0x20001, 9, &r), 1);
  EXPECT_EQ(r.count, 18);
}

TEST_F(QtThing, TracksAreFoundAndNamedByTheirIds) {
  ZK_QT_THING* t = Open(0, "tc.mov");
  MOVIE_MODEL* m = t->movie;
  // The file's tracks in order: picture, two sounds, timecode.
  ASSERT_EQ(m->tracks.size(), 4u);
  ASSERT_EQ(m->tracks[3].media.handler, FOURCC("tmcd"));
  // The high half of an id is the kind and the low half its number within that kind; the result is
  // a one-based track index, 0 for none. Number 0 finds the first of the kind, so 0x20000 gives
  // track 2, as 0x20001 would.
  const struct {
    u32 id, index;
  } finds[] = {{0x10000, 1}, {0x10001, 1}, {0x20000, 2}, {0x20002, 3}, {0x20003, 0},
               {0x60000, 4}, {0x60001, 4}, {0x50000, 0}, {0x30001, 0}};
  for (const auto& f : finds) {
    // Preset to values that cannot be right, so a failed search has to write null and 0 rather
    // than leave the outputs alone.
    MOVIE_TRACK* track = reinterpret_cast<MOVIE_TRACK*>(1);
    MOVIE_MEDIA* media = reinterpret_cast<MOVIE_MEDIA*>(1);
    u32 qtId = 99;
    EXPECT_EQ(ZK_QT_TRACK_FIND_BY_ID(t, f.id, &track, &media, &qtId), f.index) << std::hex << f.id;
    EXPECT_EQ(track, f.index ? &m->tracks[f.index - 1] : nullptr);
    EXPECT_EQ(media, f.index ? &m->tracks[f.index - 1].media : nullptr);
    EXPECT_EQ(qtId, f.index ? m->tracks[f.index - 1].id : 0u);
  }
  // The exact mapping knows no number 0; the timecode is 0x60001 only.
  EXPECT_EQ(_ZK_QT_MOVIE_TRACKID_2_INDEX(m, 0x20000, nullptr, nullptr), 0u);
  EXPECT_EQ(_ZK_QT_MOVIE_TRACKID_2_INDEX(m, 0x20002, nullptr, nullptr), 3u);
  EXPECT_EQ(_ZK_QT_MOVIE_TRACKID_2_INDEX(m, 0x60001, nullptr, nullptr), 4u);
  EXPECT_EQ(_ZK_QT_MOVIE_TRACKID_2_INDEX(m, 0x60002, nullptr, nullptr), 0u);
  // The reverse mapping takes either the track itself or, with a null track, the id it has in the
  // file; an id that is not there gives 0.
  EXPECT_EQ(_ZK_QT_MOVIE_TRACK_2_TRACKID(m, &m->tracks[2], 0), 0x20002u);
  EXPECT_EQ(_ZK_QT_MOVIE_TRACK_2_TRACKID(m, nullptr, m->tracks[3].id), 0x60001u);
  EXPECT_EQ(_ZK_QT_MOVIE_TRACK_2_TRACKID(m, nullptr, 999), 0u);

  // The rows, read when the movie loaded.
  ASSERT_EQ(t->trackInfos.size(), 4u);
  EXPECT_TRUE(t->state & ZK_QT_STATE_TIMECODE);
  u8 hasTimecode = 0;
  EXPECT_EQ(ZK_QT_GET_PROPERTY(t, 1, &hasTimecode), 1);
  EXPECT_EQ(hasTimecode, 1);
  // Rows are indexed from 0 in the file's order, while the row's own track number counts from 1:
  // row 2 is track 3.
  const ZK_QT_TRACK_INFO& sound = t->trackInfos[2];
  EXPECT_EQ(sound.kind, 2);
  EXPECT_EQ(sound.id, 0x20002u);
  EXPECT_EQ(sound.track, 3u);
  EXPECT_EQ(sound.handler, FOURCC("soun"));
  EXPECT_EQ(sound.channels, 1);
  EXPECT_EQ(sound.bits, 16);
  EXPECT_EQ(sound.flags, 4u);
  ASSERT_EQ(sound.labels.count, 1);
  EXPECT_EQ(sound.labels.labels[0], 42u);
  EXPECT_EQ(t->trackInfos[3].id, 0x60001u);

  // Names, volume, balance, labels.
  u8 name[256];
  const struct {
    u32 id;
    const char* name;
  } names[] = {{0x10001, "Video Track 1"}, {0x20002, "Sound Track 2"}, {0x60001, "Unknown Track 1"}};
  for (const auto& n : names) {
    ASSERT_EQ(ZK_QT_TRACK_GET_PROPERTY(t, n.id, 6, name), 1);
    // The name is a Pascal string, its length in byte 0 and the text after it.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), n.name);
  }
  const f32 hundred = 100, fifty = 50, twoHundred = 200;
  EXPECT_EQ(ZK_QT_TRACK_SET_PROPERTY(t, 0x20001, 7, &fifty, 0, 0), 1);
  // Volume is scaled so that 100 gives 256 and 50 gives 128. Balance runs around 100 instead: 100
  // is the centre, 0, and 200 is 256.
  EXPECT_EQ(m->tracks[1].volume, 128);
  EXPECT_EQ(ZK_QT_TRACK_SET_PROPERTY(t, 0x20001, 7, &hundred, 0, 0), 1);
  EXPECT_EQ(m->tracks[1].volume, 256);
  EXPECT_EQ(ZK_QT_TRACK_SET_PROPERTY(t, 0x20001, 8, &hundred, 0, 0), 1);
  EXPECT_EQ(m->tracks[1].balance, 0);
  EXPECT_EQ(ZK_QT_TRACK_SET_PROPERTY(t, 0x20001, 8, &twoHundred, 0, 0), 1);
  EXPECT_EQ(m->tracks[1].balance, 256);
  ZK_QT_CHANNEL_LABELS labels{};
  labels.count = 3;  // more than the track has: its one channel changes
  labels.labels[0] = 1;
  EXPECT_EQ(ZK_QT_TRACK_SET_PROPERTY(t, 0x20001, 1, &labels, 0, 0), 1);
  ZK_QT_CHANNEL_LABELS back{};
  EXPECT_EQ(ZK_QT_TRACK_GET_PROPERTY(t, 0x20001, 1, &back), 1);
  EXPECT_EQ(back.count, 1);
  EXPECT_EQ(back.labels[0], 1u);
  EXPECT_EQ(ZK_QT_TRACK_GET_PROPERTY(t, 0x10001, 1, &back), 0);  // sound ids only
  EXPECT_EQ(ZK_QT_TRACK_SET_PROPERTY(t, 0x20009, 7, &fifty, 0, 0), 0);

  // An 'MPEG' media counts as sound by id, as video by type.
  m->tracks[2].media.handler = FOURCC("MPEG");
  EXPECT_EQ(ZK_QT_TRACK_FIND_BY_ID(t, 0x20002, nullptr, nullptr, nullptr), 3u);
  // Only a disabled picture: no enabled video track, one past the last.
  for (size_t i = 1; i < m->tracks.size(); ++i) m->tracks[i].media.handler = FOURCC("text");
  m->tracks[0].enabled = 0;
  MOVIE_TRACK* found = reinterpret_cast<MOVIE_TRACK*>(1);
  // Unlike the search by id, a miss here is the track count plus one, so a caller cannot test for
  // 0. Four tracks give 5, and the empty movie below gives 1.
  EXPECT_EQ(ZK_QT_TRACK_FIND_FIRST_BY_TYPE(t, 1, 1, &found, nullptr, nullptr), 5u);
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(ZK_QT_TRACK_FIND_FIRST_BY_TYPE(t, 1, 0, &found, nullptr, nullptr), 1u);
  ZK_QT_THING* empty = ZK_QT_CREATE(0, nullptr, Record, 0);
  ASSERT_TRUE(QtSettle([] { return Got(1); }));
  EXPECT_EQ(ZK_QT_TRACK_FIND_FIRST_BY_TYPE(empty, 2, 0, &found, nullptr, nullptr), 1u);
}

TEST_F(QtThing, AShownTimecodeIsDrawnOverThePicture) {
  PB_BUFFER* buf = nullptr;
  ASSERT_EQ(PB_CREATE(160, 120, PB_FORMAT_32_ARGB, 0, &buf), PB_OK);
  const PB_PLANE plane = PB_PLANE_OF(buf);
  ZK_QT_THING* t = Open(0, "tc.mov");
  ZK_QT_VISUAL_CONTEXT offscreen{};
  offscreen.kind = 1;
  offscreen.plane = &plane;
  ZK_QT_SET_PROPERTY(t, 5, &offscreen, 0, 0);
  MOVIE_MODEL* m = t->movie;
  EXPECT_EQ(_ZK_QT_TC_TEXT(m, m->tracks[3], 0), "01:00:00:00");
  // The time is in units of the movie's scale: two seconds and three 25ths after a start of
  // 01:00:00:00.
  EXPECT_EQ(_ZK_QT_TC_TEXT(m, m->tracks[3], i64(m->timeScale) * 2 + m->timeScale / 25 * 3), "01:00:02:03");
  // A drop-frame count skips frames 00 and 01 of the minute.
  ASSERT_EQ(RunShell("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=30000/1001:duration=1 -c:v qtrle "
                     "-timecode '00:00:59;28' '" + File("df.mov") + "'"),
            0);
  MOVIE_MODEL* df = nullptr;
  ASSERT_EQ(MOVIE_MODEL_OPEN(File("df.mov"), &df), MOVIE_OK);
  int timecodes = 0;
  for (const MOVIE_TRACK& tr : df->tracks)
    if (tr.media.handler == FOURCC("tmcd") && ++timecodes) {
      const i64 frame = i64(df->timeScale) * 1001 / 30000;
      EXPECT_EQ(_ZK_QT_TC_TEXT(df, tr, 0), "00:00:59;28");
      // Two and a half frames in is the middle of the third frame, so the rounding down in `frame`
      // cannot slip to a neighbour. The labels run 59;28, 59;29, 1:00;02.
      EXPECT_EQ(_ZK_QT_TC_TEXT(df, tr, frame * 2 + frame / 2), "00:01:00;02");
    }
  EXPECT_EQ(timecodes, 1);
  MOVIE_MODEL_CLOSE(&df);
  ASSERT_EQ(ZK_QT_TRACK_SET_PROPERTY(t, 0x60001, 2, nullptr, 1, 0), 1);
  EXPECT_TRUE(m->tracks[3].enabled);
  // A copy, as the same place is looked at again after the timecode is hidden.
  const MOVIE_RECT box = m->tracks[3].box;
  // At the bottom centre of the picture.
  EXPECT_EQ(box.bottom, 120);
  EXPECT_NEAR((box.left + box.right) / 2.0, 80.0, 1.0);
  EXPECT_GT(box.right - box.left, 25);
  // 53 = 2 * 25 + 3, so the timecode shown must be 01:00:02:03.
  SMPTERec at = SMPTE_FRAMES2TIME(53);
  gMessages.clear();
  ZK_QT_DO(t, 8, &at);
  QtRun(t, 200);
  // The owner hears the new timecode with the position.
  bool told = false;
  for (const Message& msg : gMessages) told = told || (msg.message == 6 && msg.value == 10);
  EXPECT_TRUE(told);
  EXPECT_EQ(t->timecode, SMPTE_MAKE(1, 0, 2, 3));
  // Dark grey behind light grey digits, the picture around them.
  const auto pixel = [&](int x, int y) { return plane.base + size_t(y) * plane.rowBytes + size_t(x) * 4; };
  EXPECT_EQ(pixel(box.left + 1, box.top + 1)[1], 0x50);
  size_t light = 0;
  for (int y = box.top; y < box.bottom; ++y)
    for (int x = box.left; x < box.right; ++x) light += pixel(x, y)[1] > 0xA0;
  EXPECT_GT(light, 40u);
  // Two rows above the box the picture must show, which proves that the background does not spill
  // over.
  EXPECT_NE(pixel(box.left + 1, box.top - 2)[1], 0x50);
  CANVAS* c = CV_WRAP(plane.base, plane.rowBytes, plane.width, plane.height, PB_FORMAT_LAYOUT(plane.format));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(CV_WRITE_PNG(c, File("timecode.png").c_str()), 1);
  // The temp folder is removed after the suite, so a picture wanted for viewing is written to the
  // folder named in the environment as well.
  if (const char* keep = std::getenv("ZK_KEEP_PICTURES"))
    CV_WRITE_PNG(c, (std::string(keep) + "/timecode.png").c_str());
  CV_DISPOSE(&c);

  // Hidden: the picture alone.
  ASSERT_EQ(ZK_QT_TRACK_SET_PROPERTY(t, 0x60001, 2, nullptr, 0, 0), 1);
  EXPECT_FALSE(m->tracks[3].enabled);
  // With the movie stopped and the clock still, this command is what gets the picture drawn again
  // without the box.
  ZK_QT_DO(t, 5, nullptr);
  QtRun(t, 0);
  EXPECT_NE(pixel(box.left + 1, box.top + 1)[1], 0x50);
  ZK_QT_DISPOSE(&t, 0);
  // As above, the object goes before the pixels it draws into.
  ASSERT_TRUE(QtSettle([] { return gZK_QT_LIST == nullptr; }));
  PB_RELEASE(buf);
}
