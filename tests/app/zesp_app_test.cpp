// End to end: a ZES stream from this process watched and heard through the
// application's network stream player. The test serves an encoder fed with
// FFmpeg-made DV colour bars and PCM; the application, under Xvfb, has a
// stored type-24 device whose address points at it, with its audio pane
// remembered as shown. The independent player-server peer plays it, picks
// channels ('asel', in the pushed status) and volume ('VOLU' 150 kept, 201
// ignored), plays it again and stops it. The screen shows the monitor's
// picture and the pane's meters with the sender's meter bytes; the sender
// sees one viewer through both Plays, its new mask, and no viewer after
// Stop, when the monitor's window goes too.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

#include "comms/cls/cls.h"
#include "core/prefs/prefs.h"
#include "gui/ctxm/ctxm.h"
#include "gui/wind/wind.h"
#include "media/dv/dv.h"
#include "media/qtgdi/qtgdi.h"
#include "platform/canvas/canvas.h"
#include "remembered_windows.h"
#include "routing/audiort_fixture.h"
#include "routing/qlxdev/qlxdev.h"
#include "routing/routing_support.h"
#include "routing/vmon/vmon.h"
#include "routing/vtrans/vtrans.h"
#include "routing/zes/zes.h"
#include "support/free_port.h"
#include "support/peer_process.h"

namespace gvrtest {
namespace {

namespace fs = std::filesystem;
using zktest::RememberedWindowsRun;

constexpr u32 kDevice = 24;
constexpr u32 kMask = 0x30003;

// Where the monitor's own window shows its picture (it opens centred), and
// where the audio pane is remembered.
constexpr int kPictureLeft = 600, kPictureTop = 273;
constexpr int kPaneTop = 100, kPaneLeft = 1400;

using Colour = std::array<int, 3>;

// The seven bars of row 150 as FFmpeg decodes the first frame.
std::vector<Colour> BarColours(const fs::path& dv) {
  const fs::path rgb = dv.parent_path() / "bars.rgb";
  std::vector<Colour> out;
  if (routingtest::Ffmpeg("-i '" + dv.string() + "' -frames:v 1 -f rawvideo -pix_fmt rgb24 '" + rgb.string() + "'"))
    return out;
  const routingtest::Bytes b = routingtest::ReadFile(rgb.string());
  if (b.size() != 720u * 576 * 3) return out;
  for (int h = 50; h <= 650; h += 100) {
    const size_t at = (size_t(150) * 720 + size_t(h)) * 3;
    out.push_back({b[at], b[at + 1], b[at + 2]});
  }
  return out;
}

// The screen points: the seven bars, then the eight channel meters.
std::string Points() {
  std::string p;
  for (int h = 50; h <= 650; h += 100) p += std::to_string(kPictureLeft + h) + " " + std::to_string(kPictureTop + 150) + " ";
  for (int c = 0; c < 8; ++c) p += std::to_string(kPaneLeft + 14 + 30 * c) + " " + std::to_string(kPaneTop + 100) + " ";
  return p;
}

Colour Parse(const std::string& s) {
  Colour c{-1, -1, -1};
  std::istringstream(s) >> c[0] >> c[1] >> c[2];
  return c;
}

// The picture as decoded, meters 1-4 lit bright green and 5-8 not.
bool Playing(const std::vector<std::string>& c, const std::vector<Colour>& bars) {
  if (c.size() != 7 + 8) return false;
  for (size_t i = 0; i < 7; ++i) {
    const Colour got = Parse(c[i]);
    for (int k = 0; k < 3; ++k)
      if (std::abs(got[k] - bars[i][k]) > 16) return false;
  }
  for (size_t m = 0; m < 8; ++m) {
    const Colour got = Parse(c[7 + m]);
    const bool lit = got[1] > 150 && got[0] < 100 && got[2] < 100;
    if (lit != (m < 4)) return false;
  }
  return true;
}

// The seven bars of row 150 at (left, top) of a canvas.
bool ShowsBars(CANVAS* port, i16 left, i16 top, const std::vector<Colour>& bars) {
  if (!port || bars.size() != 7) return false;
  for (int i = 0; i < 7; ++i) {
    CV_RGB p{};
    CV_GET_PIXEL(port, i16(left + 50 + 100 * i), i16(top + 150), &p);
    const Colour got{p.red >> 8, p.green >> 8, p.blue >> 8};
    for (int k = 0; k < 3; ++k)
      if (std::abs(got[k] - bars[size_t(i)][k]) > 16) return false;
  }
  return true;
}

// The player's stored setup: the stream server's address in its driver
// settings.
DEVSETUP StreamPlayer(u16 streamPort, u32 flags) {
  DEVSETUP s{};
  s.type = 24;
  s.id = kDevice;
  s.flags = flags;
  std::memcpy(s.name, "\x0eNetwork Stream", 15);
  auto* a = reinterpret_cast<CLS_ADR*>(s.driver);
  CLS_ADR_INIT(a);
  a->transport = CLS_KIND_TCP;
  STR_C2P("127.0.0.1", a->host);
  a->port = streamPort;
  return s;
}

// Twenty-five DV25 PAL frames of colour bars.
std::vector<std::string> DvBars(const fs::path& folder) {
  const std::string path = (folder / "bars.dv").string();
  EXPECT_EQ(routingtest::Ffmpeg("-f lavfi -i smptebars=s=720x576:r=25 -frames:v 25 -pix_fmt yuv420p -c:v dvvideo "
                                "-f dv '" + path + "'"),
            0);
  const routingtest::Bytes file = routingtest::ReadFile(path);
  std::vector<std::string> frames;
  for (size_t at = 0; at + kDV_FRAME_625 <= file.size(); at += kDV_FRAME_625)
    frames.emplace_back(reinterpret_cast<const char*>(file.data() + at), kDV_FRAME_625);
  return frames;
}

// The stored player, with panes, and the player server's port.
void WriteStreamPlayer(const fs::path& folder, u16 streamPort, u16 serverPort) {
  const DEVSETUP s = StreamPlayer(streamPort, QLX_SETUP_PANES);
  fs::create_directories(folder / "VARN Clipspinner Pro");
  std::ofstream(folder / "VARN Clipspinner Pro" / "QLX Device Setup.intel", std::ios::binary)
      .write(reinterpret_cast<const char*>(&s), sizeof s);
  std::ofstream(folder / "QLX Server Port.intel", std::ios::binary)
      .write(reinterpret_cast<const char*>(&serverPort), 2);
}

// Lines a peer has written so far, read without waiting.
struct Lines {
  std::string pending;
  std::vector<std::string> seen;
  void Read(int fd) {
    pollfd p{fd, POLLIN, 0};
    char buf[512];
    while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      pending.append(buf, size_t(n));
    }
    for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
      seen.push_back(pending.substr(0, end));
  }
  bool Has(const std::string& line) const { return std::find(seen.begin(), seen.end(), line) != seen.end(); }
};

class ZespApp : public AudioRtTest {
 protected:
  MST_ZES_ENCODER_INSTANCE* e = nullptr;
  GVR_SOCKET* audio = nullptr;
  GVR_SOCKET* video = nullptr;
  std::vector<std::string> bars;
  size_t sent = 0;
  std::chrono::steady_clock::time_point nextFrame;

  void SetUp() override {
    AudioRtTest::SetUp();
    // No "ZES Viewers" setting: this machine may view.
    FT_PREFS_WRITE(nullptr, 0, PStr(ZES_VIEWERS_KEY).buf, ap.settingsSubFolder, FT_PATH_SETTINGS, nullptr);
  }
  // The sender on `port`: channels 1-4 metered high, 5-8 silent.
  void Serve(u16 port, const fs::path& folder) {
    bars = DvBars(folder);
    ASSERT_FALSE(bars.empty());
    const MST_TRANSCODER_DESC enc = Template(MST_KIND_ZES_ENCODER);
    ASSERT_EQ(MST_TRANSCODER_SET_PROPERTY(enc.id, FOURCC("IPPO"), &port), 1);
    u32 meters[2] = {0xE0E0E0E0, 0};
    MST_TRANSCODER_SET_PROPERTY(enc.id, FOURCC("Vu12"), &meters[0]);
    MST_TRANSCODER_SET_PROPERTY(enc.id, FOURCC("Vu56"), &meters[1]);
    audio = Out("Programme Audio");
    ASSERT_EQ(Connect(audio, enc.sockets[0].socket), 1);
    e = static_cast<MST_ZES_ENCODER_INSTANCE*>(MST_TRANSCODER_INSTANCE(InstanceOf(enc.sockets[0].socket)));
    ASSERT_NE(e, nullptr);
    Announce(audio, AudioDescription(2, 16, "Pgm"));
    video = Out("Programme Video", FOURCC("cvid"));
    ASSERT_EQ(Connect(video, enc.sockets[1].socket), 1);
    _DEF_DATADESCRIPTION_ d{};
    ASSERT_EQ(DV_STD_FRAME2DATADESCRIPTION(reinterpret_cast<const u8*>(bars[0].data()), kDV_FRAME_625, &d), 1);
    Announce(video, d);
    nextFrame = std::chrono::steady_clock::now();
  }
  // One pass of the sender: a programme frame (1920 stereo samples and a
  // DV frame) every 40 ms of real time, the framework clock along with it.
  void Pass() {
    if (std::chrono::steady_clock::now() >= nextFrame) {
      nextFrame += std::chrono::milliseconds(40);
      Seconds(0.04);
      Send(audio, Sine(2, 1920, 8000));
      Send(video, bars[sent++ % bars.size()]);
    }
    NetPass();
    usleep(500);
  }
};

// The framework's loop blocks the stop signals; the X server and the
// application started from here must still hear them.
struct SignalsUnblocked {
  sigset_t saved;
  SignalsUnblocked() {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, &saved);
  }
  ~SignalsUnblocked() { sigprocmask(SIG_SETMASK, &saved, nullptr); }
};

TEST_F(ZespApp, APeerPlaysTheStreamWhichShowsAndMetersAndStopEndsIt) {
  SignalsUnblocked unblocked;
  RememberedWindowsRun run;
  if (!run.Ready()) GTEST_SKIP() << run.why() << ": the stream run needs an X server";
  const u16 streamPort = zktest::FreePort(), serverPort = zktest::FreePort();
  ASSERT_NE(streamPort, serverPort);
  Serve(streamPort, run.folder());
  const std::vector<Colour> bars = BarColours(run.folder() / "bars.dv");
  ASSERT_EQ(bars.size(), 7u);
  run.Install(0);
  WriteStreamPlayer(run.folder() / "VARN Clipspinner Pro Settings", streamPort, serverPort);

  // First run: the panes are made (hidden); the audio pane is then
  // remembered as shown, beside where the monitor's window opens.
  std::vector<ZK_WIND_AUTOPOSI> records = run.FirstRun();
  int panes = 0;
  for (ZK_WIND_AUTOPOSI& r : records)
    if (r.classId == FOURCC("QLXW") && RememberedWindowsRun::Title(r) == "Network Stream - Audio") {
      RememberedWindowsRun::Show(r, kPaneTop, kPaneLeft);
      ++panes;
    }
  ASSERT_EQ(panes, 1);

  // Second run, its screen watched from a thread of its own while this one
  // serves the stream and follows the peer.
  std::mutex mutex;
  std::vector<std::string> colours;
  std::atomic<bool> shown{false}, done{false};
  std::thread watcher([&] {
    run.SecondRun(records, Points(), "zesp_app.png", [&](const std::vector<std::string>& c) {
      if (!shown && Playing(c, bars)) {
        shown = true;
        std::error_code ec;
        fs::copy_file(run.folder() / "zesp_app.png", "zesp_app_playing.png", fs::copy_options::overwrite_existing, ec);
      }
      std::lock_guard<std::mutex> l(mutex);
      colours = c;
      return done.load();
    });
  });
  zktest::PeerProcess peer("qlx_peer.py", {"stream", std::to_string(serverPort), std::to_string(kDevice),
                                           std::to_string(kMask)});
  Lines lines;
  int status = -1;
  // Serves until `ok` (a minute at most), or until the peer ends.
  auto serveUntil = [&](const std::function<bool()>& ok, bool whilePeerRuns = true) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end && !ok()) {
      Pass();
      lines.Read(peer.out());
      if (peer.Exited(&status) && whilePeerRuns) break;
    }
    return ok();
  };
  auto report = [&] {
    std::ostringstream out;
    for (const auto& l : lines.seen) out << l << "\n";
    return out.str();
  };
  auto screen = [&] {
    std::lock_guard<std::mutex> l(mutex);
    return colours;
  };

  // Play: the application's decoder is our viewer. 'asel' reaches us as the
  // stream's new mask.
  EXPECT_TRUE(serveUntil([&] { return lines.Has("playing"); })) << report();
  EXPECT_TRUE(serveUntil([&] { return e->clients == 1; }));
  EXPECT_TRUE(serveUntil([&] { return lines.Has("selected"); })) << report();
  EXPECT_TRUE(serveUntil([&] { return e->audioMask == kMask; })) << std::hex << e->audioMask;
  // A second Play: still one viewer.
  EXPECT_TRUE(serveUntil([&] { return lines.Has("replayed"); })) << report();
  // The picture and the sender's meters show: channels 1-4 high, 5-8 down.
  EXPECT_TRUE(serveUntil([&] { return shown.load(); })) << ::testing::PrintToString(screen());
  EXPECT_EQ(e->clients, 1);

  // Stop: the decoder ends (its connection closes) and the monitor's window
  // goes.
  EXPECT_EQ(write(peer.in(), "stop\n", 5), 5);
  EXPECT_TRUE(serveUntil([&] { return lines.Has("stopped"); })) << report();
  EXPECT_TRUE(serveUntil([&] { return e->clients == 0; }, false));
  EXPECT_TRUE(serveUntil(
      [&] {
        const auto c = screen();
        return c.size() == 7 + 8 && std::all_of(c.begin(), c.begin() + 7, RememberedWindowsRun::Desktop);
      },
      false))
      << ::testing::PrintToString(screen());
  serveUntil([&] { return peer.Exited(&status); }, false);
  done = true;
  watcher.join();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report();
}

// In process, with the player layer beside the sender: 'WIND' while the
// stream plays moves the picture from the monitor's own window into the
// element it names, and the own window goes.
std::vector<i32> gResults;
void Completion(u32, i32 result, u16, u32, void*, u32, u32) { gResults.push_back(result); }

// A window that only draws what it is given.
u32 PlainWindow(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data, uintptr_t) {
  if (message == ZK_WMSG_CREATE || message == ZK_WMSG_IDLE) return 0;
  return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
}

class ZespWind : public ZespApp {
 protected:
  void SetUp() override {
    ZespApp::SetUp();
    ZK_QT_GDI_INIT();
    ZK_CTXM_INSTALL();
    gResults.clear();
    ASSERT_EQ(QLX_INIT(0), 1u);
    _QLX_DEV_ZESP_REGISTER();
  }
  void TearDown() override {
    QLX_KILL();
    QLX_REGISTER_DRIVER(24, nullptr);
    ZespApp::TearDown();
  }
  void LayerPass() {
    Pass();
    _QLX_IDLE(0);
    Drain();
  }
  bool Until(const std::function<bool()>& ok) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end && !ok()) LayerPass();
    return ok();
  }
  i32 Command(u16 command, const void* argument = nullptr) {
    const size_t before = gResults.size();
    EXPECT_TRUE(QLX_CONTROL(kDevice, command, 0, argument, nullptr, Completion, 0)) << command;
    Until([&] { return gResults.size() > before; });
    return gResults.size() > before ? gResults.back() : 1;
  }
  static MST_VIDEO_INSTANCE* Monitor() {
    MST_VIDEO_INSTANCE* m = nullptr;
    for (MST_TRANSCODER* t = gMSTSYS->live; t; t = t->next)
      if (t->desc.kind == MST_KIND_VIDEO_MONITOR) m = static_cast<MST_VIDEO_INSTANCE*>(MST_TRANSCODER_INSTANCE(t));
    return m;
  }
};

TEST_F(ZespWind, WindWhilePlayingMovesThePictureIntoTheNamedElement) {
  zktest::TempDir dir;
  Serve(zktest::FreePort(), dir.path());
  const std::vector<Colour> bars = BarColours(dir.path() / "bars.dv");
  DEVSETUP s = StreamPlayer(e->port, 0);
  QLX_DEV* dev = _QLX_DEV_CREATE_ONE(&s, 0, 0, 0);
  ASSERT_TRUE(dev && _QLX_DEV_OPEN(dev));
  ASSERT_EQ(Command(QLX_CMD_PLAY), 0);
  ZKWIND* own = nullptr;
  ASSERT_TRUE(Until([&] {
    MST_VIDEO_INSTANCE* m = Monitor();
    own = m ? m->vmon.window : nullptr;
    return own && ShowsBars(PLAT_WIN_PORT(own->view->window), 0, 0, bars);
  }));

  // A window of the monitor's layout: its element 1 takes the picture.
  ZKWIND* w = ZK_WIND_NEW_EXT(MST_VMON_LAYOUT, MST_VMON_VIEW_FLAGS, PlainWindow, 0, 0, nullptr, 0);
  ASSERT_NE(w, nullptr);
  ZK_WIND_SHOW(w);
  const ZKELEMENT* element = ZK_ELEMENT_FIND_BY_INDEX(w->elements, 1);
  ASSERT_NE(element, nullptr);
  PROP p{};
  p.tag = FOURCC("WIND");
  p.value48 = 1;
  p.word = QLX_HANDLE_NEW(w, QLX_HK_WINDOW);
  EXPECT_EQ(Command(QLX_CMD_PROPERTY, &p), -1);
  EXPECT_TRUE(Until([&] { return ShowsBars(PLAT_WIN_PORT(w->view->window), element->rect.left, element->rect.top, bars); }));
  EXPECT_TRUE(Until([&] { return !ZK_WIND_EXISTS(own); })) << "the monitor's own window stays";
  const std::string png = (fs::temp_directory_path() / "zesp_wind.png").string();
  EXPECT_EQ(CV_WRITE_PNG(PLAT_WIN_PORT(w->view->window), png.c_str()), 1);
  std::printf("picture: %s\n", png.c_str());

  // Stopped, the decoders and monitors end while the sender still serves.
  ASSERT_EQ(Command(QLX_CMD_STOP), 0);
  EXPECT_TRUE(Until([] {
    for (MST_TRANSCODER* t = gMSTSYS->live; t; t = t->next)
      if (t->desc.kind == MST_KIND_ZES_DECODER || t->desc.kind == MST_KIND_VIDEO_MONITOR) return false;
    return true;
  }));
  QLX_HANDLE_FREE(p.word);
  ZK_WIND_KILL(w);
}

}  // namespace
}  // namespace gvrtest
