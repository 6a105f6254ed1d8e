// End to end: the application on an X server of the test's own, with the
// error window on in its stored "Behavior". An automation client sends the
// player server commands whose argument their bodies cannot hold; the
// server reports each as an error, and the hidden error window comes up at
// its place on the screen with the error as one red row in its list.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "gui/apbe/apbe.h"
#include "platform/canvas/canvas.h"
#include "support/app_run.h"
#include "support/peer_process.h"
#include "support/qlx_setup.h"
#include "support/tempdir.h"
#include "support/xvfb.h"
#include "support/free_port.h"

namespace {

namespace fs = std::filesystem;

using zktest::FreePort;

using zktest::Listening;

// A screenshot read back: its pixels as 0xRRGGBB.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint32_t> px;
  uint32_t At(int h, int v) const { return px[size_t(v) * size_t(width) + size_t(h)]; }
};

Picture Read(const fs::path& png) {
  Picture p;
  const std::string bytes = zktest::FileText(png);
  CANVAS* c = CV_READ_PNG(bytes.data(), bytes.size());
  if (!c) return p;
  p.width = c->width;
  p.height = c->height;
  for (int v = 0; v < c->height; ++v) {
    const uint8_t* row = CV_ROW(c, v);
    for (int h = 0; h < c->width; ++h)  // blue, green, red, alpha
      p.px.push_back(uint32_t(row[4 * h + 2]) << 16 | uint32_t(row[4 * h + 1]) << 8 | row[4 * h]);
  }
  CV_DISPOSE(&c);
  return p;
}

struct Box {
  int top = 1 << 30, left = 1 << 30, bottom = -1, right = -1;
  bool Empty() const { return bottom < top; }
  void Add(int h, int v) {
    top = std::min(top, v);
    left = std::min(left, h);
    bottom = std::max(bottom, v + 1);
    right = std::max(right, h + 1);
  }
};

bool Red(uint32_t c) { return (c >> 16 & 0xFF) >= 200 && (c >> 8 & 0xFF) <= 70 && (c & 0xFF) <= 70; }

TEST(ErrorWindowApp, AnErrorRaisedInTheRunningApplicationShowsTheErrorWindow) {
  zktest::TempDir dir;
  zktest::Xvfb x(dir.path() / "xvfb.txt");
  if (x.display.empty()) GTEST_SKIP() << x.why << ": the error window is shown on an X server";

  const fs::path exe = dir.path() / "clipspinner";
  fs::copy_file(ZK_APP_BINARY, exe);
  fs::copy_file(ZK_RESOURCE_FILE, dir.path() / "VARN Clipspinner Pro.zkr");
  const fs::path settings = dir.path() / "VARN Clipspinner Pro Settings";
  const fs::path own = settings / "VARN Clipspinner Pro";
  zktest::WriteSimulationSetup(own, {{"Sim", 1}});
  const u16 port = FreePort();
  std::ofstream(settings / "QLX Server Port.intel", std::ios::binary).write(reinterpret_cast<const char*>(&port), 2);
  // A stored behaviour record that reaches only up to its log flags: the
  // error window on (bit 2) and every message to the main log (bit 1).
  ZK_APBE_BEHA behaviour{};
  behaviour.generalFlags = 1;
  behaviour.windowFlags = 6;
  behaviour.controlFlags = 2;
  behaviour.fileFlags = 2;
  behaviour.logFlags = 6;
  std::ofstream(own / "Behavior.intel", std::ios::binary)
      .write(reinterpret_cast<const char*>(&behaviour), offsetof(ZK_APBE_BEHA, reserved28));

  const fs::path log = dir.path() / "app.txt";
  // SDL2 and Xlib keep allocations to the end of the process: leaks are
  // not looked for in this run.
  pid_t app = zktest::SpawnLogged(
      {exe.string()}, zktest::DisplayEnv({"DISPLAY=" + x.display, "HOME=" + dir.str(), "ASAN_OPTIONS=detect_leaks=0"}),
      log);
  ASSERT_GT(app, 0);
  bool up = false;
  for (int i = 0; i < 6000 && !up; ++i) {
    up = Listening(port);
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(up) << zktest::FileText(log);
  // Up and presenting: the menu bar is drawn, the messages of the start are
  // written (the window that lists them is made, hidden).
  const fs::path beforePng = dir.path() / "before.png";
  std::vector<std::string> bar;
  for (int i = 0; i < 200 && bar != std::vector<std::string>{"240 240 240"}; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    bar = x.Shot(beforePng, "10 5");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  x.Shot(beforePng);
  const Picture before = Read(beforePng);
  ASSERT_GT(before.width, 0);

  // The automation client's table of malformed messages: commands shorter
  // than their header and arguments their bodies cannot hold.
  zktest::PeerProcess peer("qlx_peer.py", {"bad", std::to_string(port), "1"});
  int peerStatus = -1;
  const std::string report = zktest::PeerReport(peer, &peerStatus);
  EXPECT_TRUE(WIFEXITED(peerStatus) && WEXITSTATUS(peerStatus) == 0) << report << zktest::FileText(log);
  // The error reached the log (syslog's copy on standard error).
  EXPECT_TRUE(zktest::AwaitText(log, "Datasize Incorrect [-1] kQLX_CLS_DEV_CONTROL")) << zktest::FileText(log);

  // Below the menu bar, what changed since the first picture is the error
  // window, and red text in it is the error's row.
  const fs::path afterPng = dir.path() / "error_window.png";
  Picture after;
  Box window, red;
  for (int i = 0; i < 100 && red.Empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    x.Shot(afterPng);
    after = Read(afterPng);
    ASSERT_EQ(after.width, before.width);
    window = red = Box{};
    for (int v = 30; v < after.height; ++v)
      for (int h = 0; h < after.width; ++h) {
        if (after.At(h, v) != before.At(h, v)) window.Add(h, v);
        if (Red(after.At(h, v))) red.Add(h, v);
      }
  }
  const int status = zktest::StopProcess(app, SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << zktest::FileText(log);
  ASSERT_FALSE(window.Empty()) << "nothing came up on the screen";
  ASSERT_FALSE(red.Empty()) << "no red row";
  // The window of 640 by 400 came up where the desktop showed before.
  EXPECT_GE(window.right - window.left, 640);
  EXPECT_GE(window.bottom - window.top, 400);
  const int midH = (window.left + window.right) / 2, midV = (window.top + window.bottom) / 2;
  EXPECT_EQ(before.At(midH, midV), 0x3A4A5Au) << "the error window was on the screen before the error";
  EXPECT_NE(after.At(midH, midV), 0x3A4A5Au);
  // The nine refusals are one row (its repeat count), drawn in red across
  // the columns in the list's upper part; every other row is black.
  EXPECT_GE(red.top, window.top);
  EXPECT_LE(red.bottom, window.top + (window.bottom - window.top) * 2 / 3);
  EXPECT_LE(red.bottom - red.top, 14) << "more than one red row";
  EXPECT_GE(red.right - red.left, 400) << "the red row does not reach across the columns";
  std::error_code ec;
  fs::copy_file(afterPng, "error_window_app.png", fs::copy_options::overwrite_existing, ec);
  fs::copy_file(beforePng, "error_window_app_before.png", fs::copy_options::overwrite_existing, ec);
}

}  // namespace
