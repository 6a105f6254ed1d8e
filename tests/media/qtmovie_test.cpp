// The application movie object over movies that ffmpeg makes: opening and
// its reports, transport requests, properties, track codes, sound-only
// opening, proxies, the VU window, drawing into a context and showing in a
// window element.
#include "media/qtmovie/qtmovie.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/msg/msg.h"
#include "core/qt/qt.h"
#include "core/tools/tools.h"
#include "gui/offscreen/offscreen.h"
#include "gui/vu/vu.h"
#include "gui/wind_fixture.h"
#include "qtthing_support.h"
#include "movie_support.h"

namespace {

using zktest::RunShell;

std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Adds a 'zeqp' item holding `code` to track `track` (0-based) of a movie
// whose 'moov' follows its media data (so no chunk offset moves).
void AddProxyCode(const std::string& path, size_t track, u32 code) {
  const std::string d = Slurp(path);
  std::vector<zkmedia::Atom> atoms = zkmedia::ParseAtoms(d, 0, d.size());
  std::vector<zkmedia::Atom*> traks = zkmedia::FindAll(atoms, "moov/trak");
  ASSERT_LT(track, traks.size());
  zkmedia::Atom udta;
  udta.type = "udta";
  udta.body = zkmedia::Atom32("zeqp", zkmedia::Be32Bytes(code));
  traks[track]->kids.push_back(udta);
  std::ofstream(path, std::ios::binary) << zkmedia::Write(atoms);
}

class QtMovieTest : public zkmedia::MovieFolderTest {
 protected:
  static void SetUpTestSuite() {
    MovieFolderTest::SetUpTestSuite();
    const std::string tone = " -f lavfi -i sine=sample_rate=48000:duration=0.4 ";
    const std::string bars = " -f lavfi -i testsrc=size=160x120:rate=25:duration=0.4 ";
    std::string twelve, maps;
    for (int i = 0; i < 12; ++i) {
      twelve += tone;
      maps += " -map " + std::to_string(i + 1);
    }
    const struct {
      std::string args, name;
    } movies[] = {
        {bars + tone + tone + " -map 0 -map 1 -map 2 -c:v qtrle -c:a pcm_s16le", "av.mov"},
        {bars + twelve + " -map 0" + maps + " -c:v qtrle -c:a pcm_s16le", "twelve.mov"},
        {bars + bars + tone + tone + " -map 0 -map 1 -map 2 -map 3 -c:v qtrle -c:a pcm_s16le", "proxies.mov"},
    };
    for (const auto& m : movies)
      ASSERT_EQ(RunShell("ffmpeg -v error -y " + m.args + " '" + File(m.name) + "'"), 0) << m.name;
    // The second video track stands in for the first, the second sound
    // track for the first.
    AddProxyCode(File("proxies.mov"), 1, 0x10001);
    AddProxyCode(File("proxies.mov"), 3, 0x20001);
  }
  void SetUp() override {
    WindTest::SetUp();
    N_VU_INSTALL();
    QT_INIT();
    SMPTE_SET_FORMAT(SMPTE_TB_25);
    ZK_CORE_MSG_RING_CLEAR();
  }
  void TearDown() override {
    SMPTE_SET_FORMAT(SMPTE_TB_25);
    WindTest::TearDown();
  }
  static ZK_FSPEC Location(const std::string& name) {
    ZK_FSPEC l{};
    EXPECT_EQ(FT_FSSpec_FROM_POSIX(File(name).c_str(), &l), 1);
    return l;
  }
  static QT_MOVIE* Open(const std::string& name, u32 options) {
    const ZK_FSPEC l = Location(name);
    return QT_MOVIE_OPEN(&l, options);
  }
  // True when a report of that module has been made.
  static bool Reported(const char* module) {
    while (ZK_CORE_MSG_WAITING()) _ZK_CORE_ERROR_IDLE();
    u16 n = 0;
    const ZK_MESSAGE_REC* ring = ZK_CORE_MSG_RING(&n);
    const std::string want(module);
    for (u16 i = 0; i < n; ++i)
      if (std::string(reinterpret_cast<const char*>(ring[i].module + 1), ring[i].module[0]) == want) return true;
    return false;
  }
};

TEST_F(QtMovieTest, FilesThatCannotBeOpenedAreReported) {
  dir_->Write("empty.mov", "");
  dir_->Write("text.mov", "not a movie, just some words");
  for (const char* name : {"empty.mov", "missing.mov"}) {
    ZK_CORE_MSG_RING_CLEAR();
    EXPECT_EQ(Open(name, 0), nullptr) << name;
    EXPECT_TRUE(Reported("[QT] QT_MOVIE_OPEN Failed...")) << name;
  }
  ZK_CORE_MSG_RING_CLEAR();
  EXPECT_EQ(Open("text.mov", 0), nullptr);
  EXPECT_TRUE(Reported("[QT] NewMovieFromDataRef"));
  EXPECT_TRUE(Reported("[QT] QT_MOVIE_OPEN Failed..."));
  QT_MOVIE* none = nullptr;
  EXPECT_EQ(QT_MOVIE_DISPOSE(&none), 1);
  EXPECT_EQ(QT_MOVIE_DISPOSE(nullptr), 1);
}

TEST_F(QtMovieTest, OpenReadsTheMovieAndItsTrackCodes) {
  QT_MOVIE* r = Open("av.mov", 0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->movie->timeScale, 25u);  // the default timebase's rate
  EXPECT_EQ(r->preferredRate, 0x10000);
  EXPECT_EQ(r->movieBox.right, 160);
  EXPECT_EQ(r->movieBox.bottom, 120);
  EXPECT_EQ(r->display.right, 160);  // an empty display takes the movie box
  EXPECT_EQ(r->stepTarget, SMPTE_INVALID);
  // Video first, then the sound tracks counted from 1.
  const u32 codes[] = {0x10001, 0x20001, 0x20002};
  for (u32 i = 0; i < 3; ++i) {
    MOVIE_TRACK* t = nullptr;
    u32 id = 0;
    EXPECT_EQ(_QT_MOVIE_TRACKID_2_INDEX(r, codes[i], &t, &id), i + 1);
    EXPECT_EQ(t, &r->movie->tracks[i]);
    EXPECT_EQ(id, r->movie->tracks[i].id);
    EXPECT_EQ(_QT_MOVIE_TRACK_2_TRACKID(r, t, 0), codes[i]);
    EXPECT_EQ(_QT_MOVIE_TRACK_2_TRACKID(r, nullptr, id), codes[i]);
  }
  EXPECT_EQ(_QT_MOVIE_TRACKID_2_INDEX(r, 0x20003, nullptr, nullptr), 0u);
  u32 frames = 0;
  ASSERT_EQ(QT_MOVIE_GET_PROPERTY(r, 2, &frames), 1);
  EXPECT_EQ(frames, 10u);  // 0.4 s at 25
  SMPTERec duration = 0;
  ASSERT_EQ(QT_MOVIE_GET_PROPERTY(r, 1, &duration), 1);
  EXPECT_EQ(SMPTE_TIME2FRAMES(&duration), 10u);
  QT_MOVIE_DURATIONS both{};
  ASSERT_EQ(QT_MOVIE_GET_PROPERTY(r, 10, &both), 1);
  EXPECT_EQ(both.frames, 10u);
  EXPECT_EQ(both.duration, duration);
  EXPECT_EQ(r->storage, -1);
  EXPECT_EQ(QT_MOVIE_DISPOSE(&r), 1);
  EXPECT_EQ(r, nullptr);
  // Option 0x4000 keeps the file open for reading and writing until the end.
  r = Open("av.mov", QT_MOVIE_OPT_STORAGE);
  ASSERT_NE(r, nullptr);
  const int fd = r->storage;
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDWR);
  QT_MOVIE_DISPOSE(&r);
}

TEST_F(QtMovieTest, TransportCommandsOnlyRecordTheRequest) {
  QT_MOVIE* r = Open("av.mov", 0);
  ASSERT_NE(r, nullptr);
  // Shuttle: speed^2 / 1500 forward, -(speed^2 / 4000) back, a pause at the
  // preferred rate for 0; every shuttle answers 0.
  const struct {
    f32 speed;
    f64 rate;
    u16 pending;
    u8 hold;
  } shuttles[] = {{100, 6.6667, 11, 0}, {-100, -2.5, 11, 0}, {0, 1.0, 4, 1}};
  for (const auto& s : shuttles) {
    f32 speed = s.speed;
    EXPECT_EQ(QT_MOVIE_DO(r, 11, &speed), 0) << s.speed;
    EXPECT_NEAR(FIXED_TO_FLOAT(r->targetRate), s.rate, 0.001) << s.speed;
    EXPECT_EQ(r->pendingState, s.pending) << s.speed;
    EXPECT_EQ(r->hold, s.hold) << s.speed;
  }
  EXPECT_EQ(QT_MOVIE_DO(r, 11, nullptr), 0);
  // Command 4 without an argument toggles on the current state.
  const struct {
    u16 current, pending;
  } toggles[] = {{0, 1}, {1, 4}, {11, 4}, {4, 1}};
  for (const auto& t : toggles) {
    r->currentState = t.current;
    EXPECT_EQ(QT_MOVIE_DO(r, 4, nullptr), 1);
    EXPECT_EQ(r->pendingState, t.pending) << t.current;
  }
  u8 pause = 1;
  EXPECT_EQ(QT_MOVIE_DO(r, 4, &pause), 1);
  EXPECT_EQ(r->pendingState, 4);
  pause = 0;
  EXPECT_EQ(QT_MOVIE_DO(r, 4, &pause), 1);
  EXPECT_EQ(r->pendingState, 1);
  // Go to a time, then step one frame from it.
  SMPTERec at = SMPTE_FRAMES2TIME(30);
  EXPECT_EQ(QT_MOVIE_DO(r, 10, &at), 1);
  EXPECT_EQ(r->targetTime, at);
  EXPECT_EQ(r->pendingState, 4);
  EXPECT_EQ(QT_MOVIE_DO(r, 9, nullptr), 1);
  EXPECT_EQ(r->stepBase, at);
  EXPECT_EQ(SMPTE_TIME2FRAMES(&r->stepTarget), 31u);
  EXPECT_EQ(QT_MOVIE_DO(r, 3, nullptr), 1);
  EXPECT_EQ(r->targetTime, SMPTE_INVALID);
  EXPECT_EQ(r->pendingState, 3);
  EXPECT_EQ(QT_MOVIE_DO(r, 6, nullptr), 1);
  EXPECT_EQ(r->preroll, 1);
  EXPECT_EQ(r->hold, 1);
  // Nothing carries the requests out.
  EXPECT_EQ(r->currentPosition, 0u);
  // Refused: other commands, a busy record, no record.
  EXPECT_EQ(QT_MOVIE_DO(r, 0, nullptr), 0);
  EXPECT_EQ(QT_MOVIE_DO(r, 12, nullptr), 0);
  r->busy = 1;
  EXPECT_EQ(QT_MOVIE_DO(r, 1, nullptr), 0);
  r->busy = 0;
  EXPECT_EQ(QT_MOVIE_DO(nullptr, 1, nullptr), 0);
  QT_MOVIE_DISPOSE(&r);
}

TEST_F(QtMovieTest, ActiveSegmentInTheDefaultTimebase) {
  // In 25, out 75: from 1 s for 2 s at 25 fps; at 29.97 from 25025/30000 s.
  const struct {
    u32 timebase, scale;
    i64 start, length;
  } cases[] = {{SMPTE_TB_25, 25, 25, 50}, {SMPTE_TB_2997DF, 30000, 25025, 50050}};
  for (const auto& c : cases) {
    SMPTE_SET_FORMAT(c.timebase);
    QT_MOVIE* r = Open("av.mov", 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->movie->timeScale, c.scale);
    u32 frames[2] = {25, 75};
    EXPECT_EQ(QT_MOVIE_SET_PROPERTY(r, 17, frames), 0);  // answers 0 as it always has
    EXPECT_EQ(r->movie->segmentStart, c.start);
    EXPECT_EQ(r->movie->segmentDuration, c.length);
    QT_MOVIE_DISPOSE(&r);
  }
}

TEST_F(QtMovieTest, PropertyIdsOutsideTheirTablesAnswerZero) {
  QT_MOVIE* r = Open("av.mov", 0);
  ASSERT_NE(r, nullptr);
  u32 v = 0;
  for (u32 id : {0u, 1u, 2u, 5u, 8u, 9u, 10u, 11u, 13u, 14u, 16u, 19u}) EXPECT_EQ(QT_MOVIE_SET_PROPERTY(r, id, &v), 0) << id;
  EXPECT_EQ(QT_MOVIE_SET_PROPERTY(r, 18, &v), 1);
  EXPECT_EQ(QT_MOVIE_GET_PROPERTY(r, 20, &v), 0);
  EXPECT_EQ(QT_MOVIE_GET_PROPERTY(r, 16, &v), 0);  // no element
  u32 level = r->movie->tracks[1].id;
  EXPECT_EQ(QT_MOVIE_GET_PROPERTY(r, 5, &level), 0);  // not metered
  // The display rectangle, and an empty one.
  Rect d{10, 20, 50, 80};
  EXPECT_EQ(QT_MOVIE_SET_PROPERTY(r, 15, &d), 1);
  Rect got{};
  EXPECT_EQ(QT_MOVIE_GET_PROPERTY(r, 15, &got), 1);
  EXPECT_EQ(std::memcmp(&got, &d, sizeof d), 0);
  EXPECT_EQ(r->lastDrawn.right, -1);
  EXPECT_EQ(QT_MOVIE_SET_PROPERTY(r, 15, nullptr), 1);
  EXPECT_EQ(r->display.right, 0);
  // Volume goes to the movie when no sound track is selected.
  i16 volume = 0x80;
  EXPECT_EQ(QT_MOVIE_SET_PROPERTY(r, 3, &volume), 1);
  EXPECT_EQ(r->movie->volume, 0x80);
  QT_MOVIE_DISPOSE(&r);
}

TEST_F(QtMovieTest, MeteringEverySoundTrackAndTheFirstTenCodes) {
  QT_MOVIE* r = Open("twelve.mov", QT_MOVIE_OPT_METER);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->soundRows.size(), 12u);
  u32 codes[10];
  ASSERT_EQ(QT_MOVIE_GET_PROPERTY(r, 19, codes), 1);
  for (u32 i = 0; i < 10; ++i) EXPECT_EQ(codes[i], 0x20001 + i);
  // Levels by track id: the tone around time 0 (1/8 of full scale, 32).
  u32 level = r->soundRows[11].trackId;
  ASSERT_EQ(QT_MOVIE_GET_PROPERTY(r, 5, &level), 1);
  EXPECT_NEAR(level >> 16, 32, 2);
  EXPECT_NEAR(level & 0xFFFF, 32, 2);
  level = 999;
  EXPECT_EQ(QT_MOVIE_GET_PROPERTY(r, 5, &level), 0);
  EXPECT_EQ(level, 0u);
  QT_MOVIE_DISPOSE(&r);
  // Without a table, property 19 answers 0 with ten zero words.
  r = Open("av.mov", 0);
  std::memset(codes, 0xFF, sizeof codes);
  EXPECT_EQ(QT_MOVIE_GET_PROPERTY(r, 19, codes), 0);
  EXPECT_EQ(codes[9], 0u);
  QT_MOVIE_DISPOSE(&r);
}

TEST_F(QtMovieTest, SoundOnlyEnablesTheSoundAndRemembersTheLast) {
  QT_MOVIE* r = Open("av.mov", 0x300);  // the sound module's options
  ASSERT_NE(r, nullptr);
  const auto& t = r->movie->tracks;
  EXPECT_EQ(t[0].enabled, 0);
  EXPECT_EQ(t[1].enabled, 1);
  EXPECT_EQ(t[2].enabled, 1);
  EXPECT_EQ(r->soundTrack, &r->movie->tracks[2]);
  EXPECT_EQ(r->soundMedia, &r->movie->tracks[2].media);
  u32 level = 0;
  ASSERT_EQ(QT_MOVIE_GET_PROPERTY(r, 5, &level), 1);  // the selected sound, metered
  EXPECT_NEAR(level >> 16, 32, 2);
  i16 volume = 0x40;
  EXPECT_EQ(QT_MOVIE_SET_PROPERTY(r, 3, &volume), 1);
  EXPECT_EQ(t[2].volume, 0x40);
  EXPECT_EQ(r->movie->volume, 0x100);
  // The duration is the selected track's.
  u32 frames = 0;
  EXPECT_EQ(QT_MOVIE_GET_PROPERTY(r, 2, &frames), 1);
  EXPECT_EQ(frames, 10u);
  QT_MOVIE_DISPOSE(&r);
}

TEST_F(QtMovieTest, ProxyTracksSwapIn) {
  // proxies.mov: video 1, its proxy (video 2), sound 1, its proxy (sound 2).
  const struct {
    u32 options;
    u8 enabled[4];
  } cases[] = {{0, {1, 0, 1, 0}}, {QT_MOVIE_OPT_PROXIES, {0, 1, 0, 1}}};
  for (const auto& c : cases) {
    QT_MOVIE* r = Open("proxies.mov", c.options);
    ASSERT_NE(r, nullptr);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r->movie->tracks[i].enabled, c.enabled[i]) << c.options << " " << i;
    EXPECT_EQ(_QT_MOVIE_FIND_PROXY_TRACK(r, nullptr, 0x10001, 0, 0), &r->movie->tracks[1]);
    EXPECT_EQ(_QT_MOVIE_FIND_PROXY_TRACK(r, &r->movie->tracks[2], 0, 0, 0), &r->movie->tracks[3]);
    EXPECT_EQ(_QT_MOVIE_FIND_PROXY_TRACK(r, &r->movie->tracks[1], 0, 0, 0), nullptr);  // a proxy has none
    EXPECT_EQ(_QT_MOVIE_FIND_PROXY_TRACK(r, nullptr, 0, 1, 0), nullptr);
    QT_MOVIE_DISPOSE(&r);
  }
}

TEST_F(QtMovieTest, CommandEightDrawsTheFirstFrameIntoAContext) {
  QT_MOVIE* r = Open("av.mov", 0);
  ASSERT_NE(r, nullptr);
  ZKGDI gdi{};
  ASSERT_EQ(GDI_NEW(&gdi, 160, 120, 6, 0), 1);
  EXPECT_EQ(QT_MOVIE_DO(r, 8, nullptr), 1);
  EXPECT_EQ(QT_MOVIE_DO(r, 8, &gdi), 1);
  ASSERT_EQ(RunShell("ffmpeg -v error -y -i '" + File("av.mov") + "' -frames:v 1 -f rawvideo -pix_fmt argb '" +
                     File("first.argb") + "'"),
            0);
  const std::string theirs = Slurp(File("first.argb"));
  ASSERT_EQ(theirs.size(), 160u * 120u * 4u);
  size_t differ = 0;
  for (i32 y = 0; y < 120; ++y)
    for (i32 x = 0; x < 160; ++x) {
      const u8* ours = gdi.base + size_t(y) * gdi.rowBytes + size_t(x) * 4;
      const u8* want = reinterpret_cast<const u8*>(theirs.data()) + (size_t(y) * 160 + size_t(x)) * 4;
      differ += std::memcmp(ours + 1, want + 1, 3) != 0;
    }
  EXPECT_EQ(differ, 0u);
  GDI_DISPOSE(&gdi);
  QT_MOVIE_DISPOSE(&r);
}

TEST_F(QtMovieTest, ShownInAnElementLetterboxedAndInAHiddenWindowNowhere) {
  QT_MOVIE* r = Open("av.mov", QT_MOVIE_OPT_INACTIVE);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->movie->active, 0);
  ZKWIND* hidden = Make(501, ZK_VIEW_FLAG_DOCUMENT);
  ASSERT_NE(hidden, nullptr);
  ASSERT_EQ(QT_MOVIE_SET_OUTPUT(r, hidden, 0), 1);
  EXPECT_EQ(r->display.left, 0);
  EXPECT_EQ(r->display.top, 0);
  EXPECT_EQ(r->display.right, 1);
  EXPECT_EQ(r->display.bottom, 1);
  EXPECT_EQ(r->movie->active, 1);

  // A wide element: the 4:3 picture pillarboxed in its middle.
  ZKWIND* w = Make(501, ZK_VIEW_FLAG_DOCUMENT);
  ASSERT_NE(w, nullptr);
  ZK_VIEW_SET_SIZE(w->view, 400, 200, 0);
  ZK_WIND_SHOW(w);
  const Rect place{20, 20, 140, 260};  // 240 x 120
  ASSERT_NE(ZK_ELEMENT_ADD(w, ZK_ELEM_PLACEHOLDER, 7, &place, 0, nullptr, 0), nullptr);
  ASSERT_EQ(QT_MOVIE_SET_OUTPUT(r, w, 7), 1);
  EXPECT_EQ(r->display.top, 20);
  EXPECT_EQ(r->display.bottom, 140);
  EXPECT_EQ(r->display.left, 60);
  EXPECT_EQ(r->display.right, 220);
  ASSERT_NE(gQTELEMS, nullptr);
  EXPECT_EQ(gQTELEMS->movie, r);
  u16 index = 0;
  EXPECT_EQ(QT_MOVIE_GET_PROPERTY(r, 16, &index), 1);
  EXPECT_EQ(index, 7);
  ZKELEMENT* e = Elem(w, 7);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->hook, _QT_MOVIE_ELEMENT_HOOK);
  ZK_ELEMENT_DRAW(e);
  CANVAS* port = PLAT_WIN_PORT(w->view->window);
  CV_WRITE_PNG(port, File("element.png").c_str());
  EXPECT_TRUE(std::filesystem::exists(File("element.png")));
  // Grey bars either side, the picture in the middle (testsrc's top-left
  // is not grey).
  const CV_RGB bar = Pixel(w, 30, 80), pic = Pixel(w, 62, 22);
  EXPECT_EQ(bar.red >> 8, 10240 >> 8);
  EXPECT_NE(pic.red >> 8, 10240 >> 8);
  // The element's end takes the movie out of the window.
  ZK_ELEMENT_KILL(w, e);
  EXPECT_EQ(gQTELEMS, nullptr);
  EXPECT_EQ(r->outputWindow, nullptr);
  QT_MOVIE_DISPOSE(&r);
  ZK_WIND_KILL(w);
  ZK_WIND_KILL(hidden);
}

TEST_F(QtMovieTest, TheVuWindowHasTwoMetersPerSoundTrack) {
  QT_MOVIE* r = Open("av.mov", QT_MOVIE_OPT_VU);
  ASSERT_NE(r, nullptr);
  ZKWIND* vu = r->vuWindow;
  ASSERT_NE(vu, nullptr);
  i16 width = 0, height = 0;
  ZK_VIEW_GET_SIZE(vu->view, &width, &height);
  EXPECT_EQ(width, 40);
  for (u16 i = 1; i <= 4; ++i) {
    ZKELEMENT* e = Elem(vu, i);
    ASSERT_NE(e, nullptr) << i;
    EXPECT_EQ(e->type, ZK_ELEM_VU_METER) << i;
    EXPECT_EQ(e->rect.left, 2 + (i - 1) * 10) << i;
    EXPECT_EQ(e->rect.right - e->rect.left, 6) << i;
  }
  _QT_MOVIE_VU_HOOK(vu, ZK_WMSG_IDLE, 0, 0, nullptr, nullptr, reinterpret_cast<uintptr_t>(r));
  for (u16 i = 1; i <= 4; ++i)
    EXPECT_NEAR(i32(reinterpret_cast<N_VuMeter*>(Elem(vu, i)->hookRef)->target), 32, 2) << i;
  ZK_VIEW_DRAW(vu->view);
  CV_WRITE_PNG(PLAT_WIN_PORT(vu->view->window), File("vu.png").c_str());
  EXPECT_TRUE(std::filesystem::exists(File("vu.png")));
  QT_MOVIE_DISPOSE(&r);
  EXPECT_FALSE(ZK_WIND_EXISTS(vu));
}

TEST_F(QtMovieTest, TheMovieWindowAndStageWindows) {
  void* made = gQT.movieWindow;
  if (!made) {
    QT_MOVIE_INSTALL();
    ASSERT_NE(gQT.movieWindow, nullptr);
  }
  auto* movieWindow = static_cast<ZKWIND*>(gQT.movieWindow);
  EXPECT_EQ(movieWindow->hook, _QT_MOVIE_WINDOW_HOOK);
  EXPECT_FALSE(ZK_VIEW_IS_VISIBLE(movieWindow->view));
  // A movie window given a record with option 0x10 disposes it with itself
  // (ASan sees the record freed, once).
  QT_MOVIE* r = Open("av.mov", QT_MOVIE_OPT_WINDOW_OWNS);
  ASSERT_NE(r, nullptr);
  ZKWIND* w = ZK_WIND_NEW_EXT(2300, 73, _QT_MOVIE_WINDOW_HOOK, reinterpret_cast<uintptr_t>(r), 0, nullptr, 0);
  ASSERT_NE(w, nullptr);
  _QT_MOVIE_WINDOW_HOOK(w, ZK_WMSG_CLOSE_BOX, 0, 0, nullptr, nullptr, w->userData);
  EXPECT_FALSE(ZK_WIND_EXISTS(w));
  // A stage window: tagged, its user value kept until it goes.
  ZKWIND* stage = QT_MOVIE_STAGE_NEW(0, 0, 501, 0x1234);
  ASSERT_NE(stage, nullptr);
  EXPECT_EQ(stage->classId, FOURCC("qtst"));
  EXPECT_EQ(*reinterpret_cast<u16*>(stage->userData), 0x1234);
  ZK_WIND_KILL(stage);
  if (!made) {
    ZK_WIND_KILL(movieWindow);
    gQT.movieWindow = nullptr;
  }
}

}  // namespace
