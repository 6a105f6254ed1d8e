// End to end: the application under Xvfb starts its player layer with the
// monitor window. A first run makes "Media Player Status" (hidden, as a
// window never shown before); with its place remembered as shown, the next
// run opens it there, and a screenshot of the X server shows it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "gui/wind/wind.h"
#include "player/qlx/qlx.h"
#include "support/app_run.h"
#include "support/tempdir.h"
#include "support/xvfb.h"

namespace {

namespace fs = std::filesystem;

void Write(const fs::path& file, const void* data, size_t n) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary).write(static_cast<const char*>(data), std::streamsize(n));
}

fs::path Find(const fs::path& root, const std::string& prefix) {
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.path().filename().string().rfind(prefix, 0) == 0) return e.path();
  return {};
}

TEST(MonitorApp, TheMonitorWindowShowsWhereItWasRemembered) {
  zktest::TempDir dir;
  zktest::Xvfb x(dir.path() / "xvfb.txt");
  if (x.display.empty()) GTEST_SKIP() << x.why << ": the monitor run needs an X server";
  const fs::path exe = dir.path() / "clipspinner";
  fs::copy_file(ZK_APP_BINARY, exe);
  fs::copy_file(ZK_RESOURCE_FILE, dir.path() / "VARN Clipspinner Pro.zkr");
  DEVSETUP unit{};
  unit.type = 14;
  unit.id = 1;
  std::memcpy(unit.name, "\x05Sim 1", 6);
  Write(dir.path() / "VARN Clipspinner Pro Settings" / "VARN Clipspinner Pro" / "QLX Device Setup.intel", &unit,
        sizeof unit);
  const auto env =
      zktest::DisplayEnv({"DISPLAY=" + x.display, "HOME=" + dir.str(), "ASAN_OPTIONS=detect_leaks=0"});
  auto run = [&](const fs::path& log) {
    const pid_t app = zktest::SpawnLogged({exe.string()}, env, log);
    EXPECT_GT(app, 0);
    return app;
  };

  pid_t app = run(dir.path() / "first.txt");
  for (int i = 0; i < 100 && x.Shot(dir.path() / "first.png", "10 5") != std::vector<std::string>{"240 240 240"}; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  int status = zktest::StopProcess(app, SIGTERM);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << zktest::FileText(dir.path() / "first.txt");
  const fs::path layout = Find(dir.path(), "Desktop Layout");
  ASSERT_FALSE(layout.empty());
  std::string bytes = zktest::FileText(layout);
  std::vector<ZK_WIND_AUTOPOSI> records(bytes.size() / sizeof(ZK_WIND_AUTOPOSI));
  std::memcpy(records.data(), bytes.data(), records.size() * sizeof(ZK_WIND_AUTOPOSI));
  int monitors = 0;
  for (ZK_WIND_AUTOPOSI& r : records) {
    if (r.classId != FOURCC("QLXM")) continue;
    ++monitors;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.title + 1), std::min<size_t>(r.title[0], 63)),
              "Media Player Status");
    r.visibilityRemembered = 1;
    r.wasVisible = 1;
    r.top = 120;
    r.left = 120;
  }
  ASSERT_EQ(monitors, 1);
  Write(layout, records.data(), records.size() * sizeof(ZK_WIND_AUTOPOSI));

  // Second run: the window shows; its tree (inside) covers the desktop
  // (slate), which shows beside it.
  app = run(dir.path() / "second.txt");
  const std::string points = "300 450 960 540";
  std::vector<std::string> got;
  const fs::path png = dir.path() / "monitor.png";
  auto desktop = [](const std::string& c) { return c == "58 74 90"; };
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    got = x.Shot(png, points);
    if (got.size() == 2 && !desktop(got[0]) && desktop(got[1])) break;
  }
  status = zktest::StopProcess(app, SIGTERM);
  ASSERT_EQ(got.size(), 2u) << zktest::FileText(dir.path() / "second.txt");
  EXPECT_FALSE(desktop(got[0])) << got[0];
  EXPECT_TRUE(desktop(got[1])) << got[1];
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::error_code ec;
  fs::copy_file(png, "qlxmon_app.png", fs::copy_options::overwrite_existing, ec);
}

}  // namespace
