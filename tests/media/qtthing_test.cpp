// The framework movie object on the fake clock: its life from creation to
// clean-up as the owner hook sees it, the transport commands and their
// rates, go-to limits, the volume and routing properties, disposing, the
// time modes and storing through the writer. Threaded objects run the
// transport through their worker.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <thread>
#include <vector>

#include "../support/av_clip.h"
#include "core/async/async.h"
#include "core/timers/timers.h"
#include "core/tools/tools.h"
#include "gui/wind_fixture.h"
#include "media/qt/qt.h"
#include "media/qtthing/qtthing.h"
#include "movie_support.h"
#include "platform/clock/clock.h"
#include "platform/movie/writer.h"

namespace {

using zktest::RunShell;

struct Message {
  u32 message, value;
  i32 result;
};
std::vector<Message> gMessages;

u32 Record(ZK_QT_THING* /*t*/, u32 message, u32 value, i32 result, void* /*pointer*/, u32 /*word*/, u32 /*user*/) {
  gMessages.push_back({message, value, result});
  return 0;
}

class QtThing : public zktest::WindTest {
 protected:
  static void SetUpTestSuite() {
    WindTest::SetUpTestSuite();
    dir_ = new zktest::TempDir;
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
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
    WindTest::TearDownTestSuite();
  }
  void SetUp() override {
    WindTest::SetUp();
    SMPTE_SET_FORMAT(SMPTE_TB_25);
    PLAT_CLOCK_FAKE_SET(1000000, 0, 0, 0);
    _ZK_ASYNC_INIT();
    gMessages.clear();
  }
  void TearDown() override {
    // Every object made goes before the next test.
    for (ZK_QT_THING* t = gZK_QT_LIST; t; t = t->next)
      if (!(t->request & ZK_QT_REQ_DISPOSING)) {
        ZK_QT_THING* p = t;
        ZK_QT_DISPOSE(&p, 0);
      }
    Settle([] { return gZK_QT_LIST == nullptr; });
    EXPECT_EQ(gZK_QT_LIST, nullptr);
    _ZK_ASYNC_KILL();
    PLAT_CLOCK_FAKE_OFF();
    WindTest::TearDown();
  }
  static std::string File(const std::string& n) { return dir_->str() + "/" + n; }
  static ZK_FSPEC Location(const std::string& n) {
    ZK_FSPEC l{};
    EXPECT_EQ(FT_FSSpec_FROM_POSIX(File(n).c_str(), &l), 1);
    return l;
  }
  // One idle pass of the async walk and the object hook.
  static void Pass() {
    _ZK_ASYNC_TASKS(0);
    _ZK_QT_IDLE(0);
  }
  // Passes until the condition holds, letting the worker run between them.
  template <class F>
  static bool Settle(F done) {
    for (int i = 0; i < 2000; ++i) {
      if (done()) return true;
      Pass();
      std::this_thread::yield();
      if (i > 100) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  }
  static bool Got(u32 message) {
    for (const Message& m : gMessages)
      if (m.message == message) return true;
    return false;
  }
  // Opened, loaded and in the "none" context.
  static ZK_QT_THING* Open(u32 options) {
    gMessages.clear();
    ZK_FSPEC l = Location("av.mov");
    ZK_QT_THING* t = ZK_QT_CREATE_FROM_FILE(options, &l, Record, 7);
    EXPECT_NE(t, nullptr);
    EXPECT_TRUE(Settle([] { return Got(8); }));
    ZK_QT_VISUAL_CONTEXT none{};
    none.kind = 2;
    ZK_QT_SET_PROPERTY(t, 5, &none, 0, 0);
    Pass();
    return t;
  }
  // No task queued or running on the worker.
  static bool Idle(ZK_QT_THING* t) {
    ZK_ASYNC_CRITSECT_ENTER(t->cs);
    const bool idle = t->activeTasks == 0 && !t->queued;
    ZK_ASYNC_CRITSECT_LEAVE(t->cs);
    return idle;
  }
  // Runs passes every 40 ms of the fake clock for ms milliseconds.
  static void Run(ZK_QT_THING* t, int ms) {
    for (int at = 0; at < ms; at += 40) {
      Settle([t] { return Idle(t); });
      PLAT_CLOCK_FAKE_ADVANCE(40000);
      Pass();
    }
    Settle([t] { return Idle(t); });
    Pass();
    Settle([t] { return Idle(t); });
  }
  static u32 Frames(ZK_QT_THING* t, u32 id) {
    SMPTERec r = 0;
    EXPECT_EQ(ZK_QT_GET_PROPERTY(t, id, &r), 1);
    return SMPTE_TIME2FRAMES(&r);
  }
  static i32 Rate(ZK_QT_THING* t) {
    i32 r = 0;
    ZK_QT_GET_PROPERTY(t, 15, &r);
    return r;
  }
  static zktest::TempDir* dir_;
};
zktest::TempDir* QtThing::dir_ = nullptr;

TEST_F(QtThing, CreatePlayGoToStopDisposeAsTheOwnerSeesIt) {
  for (u32 options : {0u, 16u}) {
    SCOPED_TRACE(options);
    ZK_QT_THING* t = Open(options);
    // Created, opened, loaded, its duration; then its first position.
    ASSERT_GE(gMessages.size(), 4u);
    for (size_t i = 4; i < gMessages.size(); ++i) EXPECT_EQ(gMessages[i].message, 6u);
    EXPECT_EQ(gMessages[0].message, 0u);
    EXPECT_EQ(gMessages[1].message, 1u);
    EXPECT_EQ(gMessages[1].result, 0);
    EXPECT_EQ(gMessages[2].message, 8u);
    EXPECT_EQ(gMessages[3].message, 5u);
    EXPECT_EQ(gMessages[3].value, 11u);
    EXPECT_EQ(Frames(t, 11), 75u);
    EXPECT_EQ((options & 16) != 0, (t->state & ZK_QT_STATE_THREADED) != 0);

    gMessages.clear();
    EXPECT_EQ(ZK_QT_DO(t, 1, nullptr), 1);
    Run(t, 2000);
    EXPECT_NEAR(double(Frames(t, 10)), 50.0, 1.0);
    EXPECT_TRUE(Got(6));
    EXPECT_TRUE(Got(7));
    EXPECT_TRUE(t->playing);

    SMPTERec at = SMPTE_FRAMES2TIME(10);
    EXPECT_EQ(ZK_QT_DO(t, 8, &at), 1);
    Run(t, 200);
    EXPECT_EQ(Frames(t, 10), 10u);
    EXPECT_FALSE(t->state & ZK_QT_STATE_PLAYING);
    EXPECT_FALSE(t->playing);

    gMessages.clear();
    EXPECT_EQ(ZK_QT_DISPOSE(&t, 1), 1);
    EXPECT_NE(t, nullptr);
    EXPECT_TRUE(Settle([] { return gZK_QT_LIST == nullptr; }));
    ASSERT_EQ(gMessages.size(), 1u);
    EXPECT_EQ(gMessages[0].message, 2u);
  }
}

TEST_F(QtThing, PlayingOffscreenDrawsTheFrameDue) {
  ASSERT_EQ(RunShell("ffmpeg -v error -y -i '" + File("av.mov") +
                     "' -vf \"select=eq(n\\,50)\" -frames:v 1 -f rawvideo -pix_fmt argb '" + File("f50.argb") + "'"),
            0);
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
    ZK_QT_DO(t, 1, nullptr);
    Run(t, 2040);  // the first pass, 40 ms in, starts it
    ZK_QT_DO(t, 2, nullptr);
    Run(t, 0);
    EXPECT_EQ(Frames(t, 10), 50u);
    ZK_QT_DO(t, 5, nullptr);  // the movie's tasks draw every 15 ticks: draw now
    Run(t, 0);
    size_t differ = 0;
    for (int y = 0; y < 120; ++y)
      for (int x = 0; x < 160; ++x)
        for (int k = 1; k < 4; ++k)
          differ += plane.base[size_t(y) * plane.rowBytes + size_t(x) * 4 + size_t(k)] !=
                    u8(theirs[(size_t(y) * 160 + size_t(x)) * 4 + size_t(k)]);
    EXPECT_EQ(differ, 0u);
    ZK_QT_DISPOSE(&t, 0);
    EXPECT_TRUE(Settle([] { return gZK_QT_LIST == nullptr; }));
    PB_RELEASE(buf);
  }
}

TEST_F(QtThing, PlaysToTheEndOrLoops) {
  ZK_QT_THING* t = Open(0);
  ZK_QT_DO(t, 1, nullptr);
  Run(t, 3500);
  EXPECT_EQ(Frames(t, 10), 75u);
  EXPECT_FALSE(t->playing);
  EXPECT_FALSE(t->state & ZK_QT_STATE_PLAYING);

  ZK_QT_SET_PROPERTY(t, 3, nullptr, 1, 0);
  ZK_QT_DO(t, 3, nullptr);
  Run(t, 80);
  ZK_QT_DO(t, 1, nullptr);
  Run(t, 4000);
  EXPECT_TRUE(t->playing);
  EXPECT_NEAR(double(Frames(t, 10)), 25.0, 2.0);
}

TEST_F(QtThing, TransportRequestsAreServedOneAPassInTheirOrder) {
  for (u32 options : {0u, 16u}) {
    SCOPED_TRACE(options);
    ZK_QT_THING* t = Open(options);
    ZK_QT_DO(t, 5, nullptr);  // activates
    Run(t, 40);
    ASSERT_TRUE(t->state & ZK_QT_STATE_ACTIVE);
    const u32 order[] = {ZK_QT_REQ_GOTO, ZK_QT_REQ_PREROLL, ZK_QT_REQ_UPDATE,
                         ZK_QT_REQ_PLAY, ZK_QT_REQ_STOP,    ZK_QT_REQ_TASKS};
    u32 all = 0;
    for (u32 bit : order) all |= bit;
    t->request |= all;
    for (u32 bit : order) {
      // Wait for the worker alone: a full pass would serve a request itself.
      for (int i = 0; i < 5000 && !Idle(t); ++i) std::this_thread::sleep_for(std::chrono::microseconds(200));
      const u32 before = t->request;
      _ZK_QT_IDLE_ONE(t);
      EXPECT_EQ(before & ~t->request, bit);
    }
    EXPECT_EQ(t->request & all, 0u);
    ZK_QT_DISPOSE(&t, 0);
    EXPECT_TRUE(Settle([] { return gZK_QT_LIST == nullptr; }));
  }
}

TEST_F(QtThing, NothingIsServedBeforeAContextIsApplied) {
  ZK_FSPEC l = Location("av.mov");
  ZK_QT_THING* t = ZK_QT_CREATE_FROM_FILE(0, &l, Record, 0);
  ASSERT_TRUE(Settle([] { return Got(8); }));
  ZK_QT_DO(t, 1, nullptr);
  Run(t, 400);
  EXPECT_EQ(t->request & ZK_QT_REQ_PLAY, ZK_QT_REQ_PLAY);
  EXPECT_EQ(Frames(t, 10), 0u);
  // A kind not applied yet stays pending and is retried.
  ZK_QT_VISUAL_CONTEXT window{};
  window.kind = 3;
  ZK_QT_SET_PROPERTY(t, 5, &window, 0, 0);
  Run(t, 80);
  EXPECT_TRUE(t->request & ZK_QT_REQ_CONTEXT);
  ZK_QT_VISUAL_CONTEXT none{};
  none.kind = 2;
  ZK_QT_SET_PROPERTY(t, 5, &none, 0, 0);
  Run(t, 1000);
  EXPECT_FALSE(t->request & ZK_QT_REQ_CONTEXT);
  EXPECT_NEAR(double(Frames(t, 10)), 25.0, 3.0);
}

TEST_F(QtThing, RatesOfThePlayCommands) {
  ZK_QT_THING* t = Open(0);
  ZK_APBE_BEHA* beha = Beha();
  ASSERT_NE(beha, nullptr);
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
    t->request = 0;
    t->rate = 0x10000;
    f32 rate = c.rate;
    EXPECT_EQ(ZK_QT_DO(t, c.command, &rate), 1);
    EXPECT_EQ(t->request & (ZK_QT_REQ_PLAY | ZK_QT_REQ_STOP), c.requests);
    EXPECT_NEAR(Rate(t), c.fixed, 1);
  }
  beha->qtTuning = saved;
  t->request = 0;
  for (u32 bad : {0u, 7u, 12u}) EXPECT_EQ(ZK_QT_DO(t, bad, nullptr), 0);
}

TEST_F(QtThing, GoToPastTheEndAndOnAnEmptyMovie) {
  ZK_QT_THING* t = Open(0);
  SMPTERec past = SMPTE_FRAMES2TIME(500);
  ZK_QT_DO(t, 8, &past);
  Run(t, 120);
  EXPECT_EQ(Frames(t, 10), 74u);
  ZK_QT_DO(t, 3, nullptr);
  Run(t, 120);
  EXPECT_EQ(Frames(t, 10), 0u);
  ZK_QT_DO(t, 4, nullptr);
  Run(t, 120);
  EXPECT_EQ(Frames(t, 10), 74u);

  ZK_QT_THING* empty = ZK_QT_CREATE(0, nullptr, Record, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(Settle([] { return Got(1) && Got(0); }));
  ZK_QT_DO(empty, 8, &past);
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
  EXPECT_EQ(ZK_QT_SET_PROPERTY(t, 14, nullptr, 0x00010001, 0), 1);
  ASSERT_GE(sound->channelLabels.size(), 1u);
  EXPECT_EQ(sound->channelLabels[0], 42u);
  EXPECT_EQ(ZK_QT_SET_PROPERTY(t, 14, nullptr, 0x00010001, 1), 1);
  EXPECT_EQ(sound->channelLabels[0], 0u);
  u32 masks[2] = {};
  EXPECT_EQ(ZK_QT_GET_PROPERTY(t, 14, masks), 1);
  EXPECT_EQ(masks[0], 0x00010001u);
  EXPECT_EQ(masks[1], 1u);

  // A track with more channels than a label record holds is clamped.
  sound->channelLabels.assign(100, 0x10000);
  EXPECT_EQ(ZK_QT_SET_PROPERTY(t, 14, nullptr, 0x3, 0), 1);
  EXPECT_EQ(sound->channelLabels.size(), 64u);
  EXPECT_EQ(sound->channelLabels[0], 1u);

  for (u32 id : {1u, 8u, 28u}) EXPECT_EQ(ZK_QT_SET_PROPERTY(t, id, nullptr, 0, 0), 0) << id;
  EXPECT_EQ(ZK_QT_GET_PROPERTY(t, 23, nullptr), 0);
  EXPECT_EQ(ZK_QT_SET_PROPERTY(nullptr, 2, nullptr, 1, 0), 0);
}

TEST_F(QtThing, DisposeTwiceAndCommandsAfterADisposeKeepingThePointer) {
  ZK_QT_THING* t = Open(0);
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
  EXPECT_TRUE(Settle([] { return gZK_QT_LIST == nullptr; }));
}

TEST_F(QtThing, ProxyTracksAreSwappedInWhenAsked) {
  MOVIE_MODEL* m = nullptr;
  ASSERT_EQ(MOVIE_MODEL_OPEN(File("av.mov"), &m), MOVIE_OK);
  MOVIE_TRACK* video = nullptr;
  for (MOVIE_TRACK& tr : m->tracks)
    if (tr.media.handler == FOURCC("vide")) video = &tr;
  ASSERT_NE(video, nullptr);
  MOVIE_TRACK proxy = *video;
  proxy.id = 9;
  proxy.enabled = 0;
  proxy.userData.push_back({FOURCC("zeqp"), {0, 0, 0, u8(video->id)}});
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
    ZK_QT_SET_PROPERTY(t, 4, nullptr, swap, 0);
    ASSERT_TRUE(Settle([] { return Got(8); }));
    for (const MOVIE_TRACK& tr : t->movie->tracks) {
      if (tr.id == videoId) {
        EXPECT_EQ(tr.enabled, swap ? 0 : 1);
      }
      if (tr.id == 9) {
        EXPECT_EQ(tr.enabled, swap ? 1 : 0);
      }
    }
    ZK_QT_DISPOSE(&t, 0);
    EXPECT_TRUE(Settle([] { return gZK_QT_LIST == nullptr; }));
  }
}

std::atomic<int> gCompleted{0};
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
  EXPECT_TRUE(Settle([] { return Got(12) && Got(13); }));
  ASSERT_EQ(gMessages.size(), 2u);
  EXPECT_EQ(gMessages[0].message, 12u);
  EXPECT_EQ(gMessages[0].result, 0);
  EXPECT_EQ(gMessages[1].message, 13u);
  EXPECT_EQ(gMessages[1].result, 0);
  EXPECT_EQ(gCompleted.load(), 1);
}

TEST_F(QtThing, TimeModesWithoutARateKeepTheFrameDuration) {
  SMPTE_SET_FORMAT(0);  // 24 fps
  ZK_QT_THING* t = Open(0);
  EXPECT_EQ(t->timeScale, 24u);
  EXPECT_EQ(t->frameDuration, 1u);
  EXPECT_EQ(ZK_QT_SET_PROPERTY(t, 7, nullptr, 0, 0), 1);  // "Global Setting"
  u32 mode = 99;
  EXPECT_EQ(ZK_QT_GET_PROPERTY(t, 7, &mode), 1);
  EXPECT_EQ(mode, 0u);
  EXPECT_EQ(t->frameDuration, 1u);
  ZK_QT_DO(t, 1, nullptr);
  Run(t, 1000);
  EXPECT_NEAR(double(Frames(t, 10)), 24.0, 1.0);
  EXPECT_EQ(Frames(t, 11), 72u);
  SMPTE_SET_FORMAT(SMPTE_TB_25);
}

TEST_F(QtThing, StoreThroughTheWriter) {
  ZK_QT_THING* t = Open(0);
  ZK_FSPEC out = Location("stored.mov");
  EXPECT_EQ(ZK_QT_STORE(t, 0, &out), 1);
  EXPECT_TRUE(Settle([] { return Got(3); }));
  EXPECT_EQ(gMessages.back().result, 0);
  EXPECT_EQ(zktest::Capture("ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames "
                            "-of csv=p=0 '" + File("stored.mov") + "'"),
            "75\n");

  // A locked target is unlocked, written and locked again.
  chmod(File("stored.mov").c_str(), 0444);
  gMessages.clear();
  EXPECT_EQ(ZK_QT_STORE(t, 1, &out), 1);
  EXPECT_TRUE(Settle([] { return Got(3); }));
  EXPECT_EQ(gMessages.back().result, 0);
  struct stat st{};
  ASSERT_EQ(stat(File("stored.mov").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);

  // Onto the file that holds its own samples: refused, the file stays.
  struct stat own{};
  ASSERT_EQ(stat(File("av.mov").c_str(), &own), 0);
  gMessages.clear();
  ZK_FSPEC self = Location("av.mov");
  EXPECT_EQ(ZK_QT_STORE(t, 0, &self), 1);
  EXPECT_TRUE(Settle([] { return Got(3); }));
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
  EXPECT_EQ(t->state & 0x44, 0x44u);
  ASSERT_TRUE(Settle([] { return Got(8); }));
  ZK_QT_SET_PROPERTY(t, 27, nullptr, 2, 0);
  ZK_QT_VISUAL_CONTEXT none{};
  none.kind = 2;
  ZK_QT_SET_PROPERTY(t, 5, &none, 0, 0);
  Run(t, 80);
  EXPECT_EQ(Frames(t, 11), 25u);

  // Grown in place (same file, more samples), touched twice within the interval.
  gMessages.clear();
  ASSERT_EQ(RunShell("cat '" + File("long.mov") + "' > '" + File("grow.mov") + "' && touch -d '+1 second' '" +
                     File("grow.mov") + "'"),
            0);
  Run(t, 500);
  ASSERT_EQ(RunShell("touch -d '+2 seconds' '" + File("grow.mov") + "'"), 0);
  Run(t, 12000);
  // The read runs on the worker while the movie goes on: wait for it.
  EXPECT_TRUE(Settle([] { return Got(9); }));
  Run(t, 4000);
  size_t appended = 0, loaded = 0;
  for (const Message& m : gMessages) {
    appended += m.message == 5 && m.value == 0;
    loaded += m.message == 9;
  }
  EXPECT_EQ(appended, 1u);
  EXPECT_EQ(loaded, 1u);
  EXPECT_TRUE(t->state & ZK_QT_STATE_RELOADED);
  EXPECT_EQ(Frames(t, 11), 75u);
  SMPTERec at = SMPTE_FRAMES2TIME(60);
  ZK_QT_DO(t, 8, &at);
  Run(t, 120);
  EXPECT_EQ(Frames(t, 10), 60u);
}

}  // namespace
