// The application under Xvfb with one simulation player "Sim 1", run twice:
// the first run makes its windows (hidden, as windows never shown before)
// and writes their places when it stops; the test marks some of them as
// shown; the second run opens those there, and screenshots of the X server
// are read at chosen points until they show what the test waits for.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gui/wind/wind.h"
#include "player/qlx/qlx.h"
#include "support/app_run.h"
#include "support/tempdir.h"
#include "support/xvfb.h"

namespace zktest {

class RememberedWindowsRun {
 public:
  RememberedWindowsRun() : x(dir.path() / "xvfb.txt") {}

  // False (with the reason in why()) when there is no X server.
  bool Ready() const { return !x.display.empty(); }
  std::string why() const { return x.why; }
  const std::filesystem::path& folder() const { return dir.path(); }

  // The application, its resources and a setup with "Sim 1" (type 14) whose
  // setup flags are `flags`.
  void Install(u32 flags) {
    namespace fs = std::filesystem;
    exe = dir.path() / "clipspinner";
    fs::copy_file(ZK_APP_BINARY, exe);
    fs::copy_file(ZK_RESOURCE_FILE, dir.path() / "VARN Clipspinner Pro.zkr");
    DEVSETUP unit{};
    unit.type = 14;
    unit.id = 1;
    std::memcpy(unit.name, "\x05Sim 1", 6);
    unit.flags = flags;
    Write(dir.path() / "VARN Clipspinner Pro Settings" / "VARN Clipspinner Pro" / "QLX Device Setup.intel", &unit,
          sizeof unit);
    env = DisplayEnv({"DISPLAY=" + x.display, "HOME=" + dir.str(), "ASAN_OPTIONS=detect_leaks=0"});
  }

  // The first run, stopped once the menu bar shows and the players had time
  // to start (with a display the log goes to the error window, so the
  // screen is watched, not the log): the window places it wrote.
  std::vector<ZK_WIND_AUTOPOSI> FirstRun() {
    const pid_t app = Spawn(dir.path() / "first.txt");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (x.Shot(dir.path() / "first.png", "10 5") != std::vector<std::string>{"240 240 240"} &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const int status = StopProcess(app, SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << FileText(dir.path() / "first.txt");
    layout = Find(dir.path(), "Desktop Layout");
    EXPECT_FALSE(layout.empty());
    const std::string bytes = FileText(layout);
    std::vector<ZK_WIND_AUTOPOSI> records(bytes.size() / sizeof(ZK_WIND_AUTOPOSI));
    std::memcpy(records.data(), bytes.data(), records.size() * sizeof(ZK_WIND_AUTOPOSI));
    return records;
  }
  // Replaces the device setup Install wrote.
  void WriteSetup(const void* data, size_t n) {
    Write(dir.path() / "VARN Clipspinner Pro Settings" / "VARN Clipspinner Pro" / "QLX Device Setup.intel", data, n);
  }
  const std::string& display() const { return x.display; }
  static std::string Title(const ZK_WIND_AUTOPOSI& r) {
    return std::string(reinterpret_cast<const char*>(r.title + 1), std::min<size_t>(r.title[0], 63));
  }
  // Marks a record as remembered shown at (top, left).
  static void Show(ZK_WIND_AUTOPOSI& r, i16 top, i16 left) {
    r.visibilityRemembered = 1;
    r.wasVisible = 1;
    r.top = top;
    r.left = left;
  }

  // The second run with `records` as the remembered places: the colours at
  // `points` ("x y x y ...") of the last screenshot, taken until `done`
  // says they show what is waited for (four minutes at most: a loaded
  // machine starts slowly, and a test may serve the run that long). The
  // screenshot is kept as `png` in this folder and copied into the working
  // folder.
  std::vector<std::string> SecondRun(const std::vector<ZK_WIND_AUTOPOSI>& records, const std::string& points,
                                     const std::string& png,
                                     const std::function<bool(const std::vector<std::string>&)>& done) {
    Write(layout, records.data(), records.size() * sizeof(ZK_WIND_AUTOPOSI));
    const pid_t app = Spawn(dir.path() / "second.txt");
    std::vector<std::string> got;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    while (std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      got = x.Shot(dir.path() / png, points);
      if (done(got)) break;
    }
    // The run's own words when the screen never showed it (an application
    // that found no usable display runs on with its windows in memory).
    if (!done(got)) ADD_FAILURE() << "the screen did not show what was waited for\n" << FileText(dir.path() / "second.txt");
    const int status = StopProcess(app, SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n"
                                                               << FileText(dir.path() / "second.txt");
    std::error_code ec;
    std::filesystem::copy_file(dir.path() / png, png, std::filesystem::copy_options::overwrite_existing, ec);
    return got;
  }
  // The desktop's colour (slate).
  static bool Desktop(const std::string& colour) { return colour == "58 74 90"; }

 private:
  static void Write(const std::filesystem::path& file, const void* data, size_t n) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(static_cast<const char*>(data), std::streamsize(n));
  }
  static std::filesystem::path Find(const std::filesystem::path& root, const std::string& prefix) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
      if (e.path().filename().string().rfind(prefix, 0) == 0) return e.path();
    return {};
  }
  pid_t Spawn(const std::filesystem::path& log) {
    const pid_t app = SpawnLogged({exe.string()}, env, log);
    EXPECT_GT(app, 0);
    return app;
  }

  TempDir dir;
  Xvfb x;
  std::filesystem::path exe, layout;
  std::vector<std::string> env;
};

}  // namespace zktest
