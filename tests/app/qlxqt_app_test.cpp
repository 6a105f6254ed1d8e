// End to end: the application under Xvfb with a stored movie player (type
// 2). The independent player-server client opens an ffmpeg movie on it,
// plays it and follows its position, stills it and closes the clip; while
// it plays, a screenshot of the X server shows the movie's picture in the
// stage window. Beside it, in this process, the movie player's sockets on
// the router that the routing layer's start gives it.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/async/async.h"
#include "core/fs/fs.h"
#include "core/qt/qt.h"
#include "gui/wind_fixture.h"
#include "media/qtthing/qtthing.h"
#include "platform/clock/clock.h"
#include "platform/sound/sound.h"
#include "media/qlxqt/qlxqt.h"
#include "player/qlx/qlx.h"
#include "routing/gvr/gvr.h"
#include "support/app_run.h"
#include "support/av_clip.h"
#include "support/free_port.h"
#include "support/peer_process.h"
#include "support/tempdir.h"
#include "support/xvfb.h"

namespace {

namespace fs = std::filesystem;

// The adapter writes the router's socket description at the offsets the
// router reads.
static_assert(offsetof(GVR_SOCKET_DESC, flavor) == QLX_QT_SOCK_KIND &&
              offsetof(GVR_SOCKET_DESC, socketClass) == QLX_QT_SOCK_CLASS &&
              offsetof(GVR_SOCKET_DESC, owner) == QLX_QT_SOCK_OWNER &&
              offsetof(GVR_SOCKET_DESC, timerSize) == QLX_QT_SOCK_SIZE &&
              offsetof(GVR_SOCKET_DESC, timerPeriod) == QLX_QT_SOCK_PERIOD && sizeof(GVR_SOCKET_DESC) >= QLX_QT_SOCK_END);

void Write(const fs::path& file, const void* data, size_t n) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary).write(static_cast<const char*>(data), std::streamsize(n));
}

// A line of the peer's output, or empty after `ms` milliseconds.
std::string LineWithin(const zktest::PeerProcess& peer, int ms) {
  pollfd p{peer.out(), POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return {};
  return peer.ReadLine();
}

// Pixels of the screenshot within 8 of the colour in each component, as
// ffmpeg decodes the PNG.
size_t CountColour(const fs::path& png, int r, int g, int b) {
  const std::string raw =
      zktest::Capture("ffmpeg -nostdin -v error -i '" + png.string() + "' -f rawvideo -pix_fmt rgb24 -");
  size_t n = 0;
  for (size_t i = 0; i + 2 < raw.size(); i += 3)
    n += std::abs(u8(raw[i]) - r) <= 8 && std::abs(u8(raw[i + 1]) - g) <= 8 && std::abs(u8(raw[i + 2]) - b) <= 8;
  return n;
}

TEST(MovieApp, APeerPlaysAMovieInTheStageWindowAndStillsAndClosesIt) {
  zktest::TempDir dir;
  zktest::Xvfb x(dir.path() / "xvfb.txt");
  if (x.display.empty()) GTEST_SKIP() << x.why << ": the stage window needs an X server";
  const fs::path exe = dir.path() / "clipspinner";
  fs::copy_file(ZK_APP_BINARY, exe);
  fs::copy_file(ZK_RESOURCE_FILE, dir.path() / "VARN Clipspinner Pro.zkr");
  const u16 port = zktest::FreePort();
  Write(dir.path() / "VARN Clipspinner Pro Settings" / "QLX Server Port.intel", &port, 2);
  DEVSETUP unit{};
  unit.type = 2;
  unit.id = 1;
  std::memcpy(unit.name, "\x0cMovie Player", 13);
  Write(dir.path() / "VARN Clipspinner Pro Settings" / "VARN Clipspinner Pro" / "QLX Device Setup.intel", &unit,
        sizeof unit);

  // 20 s of one colour (lossless, so the screen shows it exactly).
  const fs::path movie = dir.path() / "Colour.mov";
  ASSERT_EQ(zktest::RunShell("ffmpeg -nostdin -v error -y -f lavfi -i color=c=0xC83296:size=160x120:rate=25:"
                             "duration=20 -c:v qtrle '" + movie.string() + "'"),
            0);
  ZK_FSPEC file{};
  ASSERT_TRUE(FT_FSSpec_FROM_POSIX(movie.c_str(), &file));
  u8 path[256] = {};
  ASSERT_TRUE(ZK_FS_OBJ_FSPEC_TO_PATHNAME(&file, path));

  const fs::path log = dir.path() / "app.txt";
  const pid_t app = zktest::SpawnLogged(
      {exe.string()}, zktest::DisplayEnv({"DISPLAY=" + x.display, "HOME=" + dir.str(), "ASAN_OPTIONS=detect_leaks=0"}),
      log);
  ASSERT_GT(app, 0);
  zktest::PeerProcess peer("qlx_peer.py", {"movie", std::to_string(port), "1",
                                           std::string(reinterpret_cast<const char*>(path + 1), path[0])});
  const std::string playing = LineWithin(peer, 90000);
  EXPECT_EQ(playing.rfind("playing ", 0), 0u) << playing << "\n" << zktest::FileText(log);

  // The stage window (320 x 240) shows the movie's colour.
  const fs::path png = dir.path() / "qlxqt_stage.png";
  size_t shown = 0;
  for (int i = 0; i < 200 && shown < 320 * 240 / 2 && !playing.empty(); ++i) {
    x.Shot(png);
    shown = CountColour(png, 0xC8, 0x32, 0x96);
    if (shown < 320 * 240 / 2) usleep(100000);
  }
  EXPECT_GE(shown, size_t(320 * 240 / 2));
  std::error_code ec;
  fs::copy_file(png, "qlxqt_stage.png", fs::copy_options::overwrite_existing, ec);

  ASSERT_EQ(write(peer.in(), "go\n", 3), 3);
  int status = -1;
  const std::string report = zktest::PeerReport(peer, &status);
  const int appStatus = zktest::StopProcess(app, SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report << "\n" << zktest::FileText(log);
  EXPECT_NE(report.find("qlx_peer movie: all checks passed"), std::string::npos) << report;
  EXPECT_TRUE(WIFEXITED(appStatus) && WEXITSTATUS(appStatus) == 0) << appStatus << "\n" << zktest::FileText(log);
}

// In one process: once the router has started, a movie clip's sound track
// is three sockets of the default router; a volume pushed into its volume
// input reaches the track, and closing the clip takes the sockets away.
class MovieRouting : public zktest::WindTest {
 protected:
  void SetUp() override {
    WindTest::SetUp();
    PLAT_CLOCK_FAKE_SET(1000000, 0, 0, 0);
    _ZK_ASYNC_INIT();
    ASSERT_TRUE(SND_USE_FILE_DEVICE((dir.path() / "out.wav").c_str(), 48000, SND_FILE_STEPPED));
    QT_INIT();
    ASSERT_EQ(_GVR_INIT(), 1);
    _QLX_DEV_QT_REGISTER();
    ASSERT_EQ(QLX_INIT(0), 1u);
  }
  void TearDown() override {
    QLX_KILL();
    PassUntil([] { return !gZK_QT_LIST; });
    _GVR_KILL();
    QLX_QT_SET_SOCKET_CALLS(nullptr);
    QLX_REGISTER_DRIVER(2, nullptr);
    _ZK_ASYNC_KILL();
    SND_RESET();
    PLAT_CLOCK_FAKE_OFF();
    WindTest::TearDown();
  }
  static void Pass() {
    _ZK_ASYNC_TASKS(0);
    _ZK_QT_IDLE(0);
    _QLX_IDLE(0);
    std::this_thread::yield();
  }
  // Passes until `done` holds: the movie opens and closes on its worker,
  // however loaded the machine (at most 20 s).
  template <typename F>
  static void PassUntil(F done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < until) Pass();
  }
  static GVR_SOCKET* Named(const std::string& name) {
    for (GVR_SOCKET* s = gGVRBASE->sockets; s; s = s->next)
      if (std::string(reinterpret_cast<const char*>(s->desc.name + 1), s->desc.name[0]) == name) return s;
    return nullptr;
  }
  zktest::TempDir dir;
};

TEST_F(MovieRouting, ASoundTrackIsOnTheRouterWhileItsClipIsOpen) {
  const fs::path movie = dir.path() / "Tone.mov";
  ASSERT_EQ(zktest::RunShell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=25:duration=2 -f lavfi "
                             "-i sine=sample_rate=48000:duration=2 -c:v qtrle -c:a pcm_s16le '" + movie.string() + "'"),
            0);
  DEVSETUP s{};
  s.type = 2;
  s.id = 5;
  std::memcpy(s.name, "\x05Movie", 6);
  QLX_DEV* dev = _QLX_DEV_CREATE_ONE(&s, 1, 0, 0);
  ASSERT_NE(dev, nullptr);
  ASSERT_EQ(_QLX_DEV_OPEN(dev), 1);
  ZK_FSPEC file{};
  CLIPSPEC clip{};
  ASSERT_TRUE(FT_FSSpec_FROM_POSIX(movie.c_str(), &file));
  ASSERT_TRUE(QLX_FSPEC_TO_CLIPSPEC(&file, &clip));
  static i32 result;
  result = 1;
  auto done = [](u32, i32 r, u16, u32, void*, u32, u32) { result = r; };
  ASSERT_TRUE(QLX_CONTROL(5, QLX_CMD_OPEN_PLAY, 0, &clip, nullptr, done, 0));
  PassUntil([] { return result != 1; });
  ASSERT_EQ(result, 0);

  GVR_SOCKET* vu = Named("Movie.Sound Track 1.vu");
  GVR_SOCKET* volume = Named("Movie.Sound Track 1.volume");
  GVR_SOCKET* panorama = Named("Movie.Sound Track 1.panorama");
  ASSERT_NE(vu, nullptr);
  ASSERT_NE(volume, nullptr);
  ASSERT_NE(panorama, nullptr);
  EXPECT_EQ(vu->desc.flavor, FOURCC("stvu"));
  EXPECT_EQ(vu->mode, 3u);
  EXPECT_EQ(volume->desc.socketClass, FOURCC("QLX "));
  EXPECT_EQ(volume->desc.owner[0], 5u);
  u16 port = 0, level = 0;
  ASSERT_EQ(GVR_SOCKET_FIND_INDEX(volume, nullptr, &port, &level), 1);
  const f32 half = 50;
  ASSERT_EQ(GVR_ROUTER_PUSH_WITHOUT_SOCKET(level, port, &half, 4, 0, nullptr, nullptr), 1);
  ZK_QT_THING* t = gZK_QT_LIST;
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->movie->tracks[1].volume, 128);

  result = 1;
  ASSERT_TRUE(QLX_CONTROL(5, QLX_CMD_CLOSE_PLAY, dev->clips->ref, nullptr, nullptr, done, 0));
  PassUntil([] { return result != 1; });
  ASSERT_EQ(result, 0);
  EXPECT_FALSE(GVR_SOCKET_IS_REGISTERED(volume));
  EXPECT_EQ(Named("Movie.Sound Track 1.vu"), nullptr);
}

}  // namespace
