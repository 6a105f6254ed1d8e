// The application with a display: under Xvfb the real executable opens its
// screen through SDL2, and a screenshot of the X server shows the menu bar
// and the desktop. Skipped when Xvfb is not installed.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/app_run.h"
#include "support/tempdir.h"
#include "support/xvfb.h"

namespace {

namespace fs = std::filesystem;

TEST(GuiSmoke, TheApplicationShowsItsScreenUnderXvfb) {
  zktest::TempDir dir;
  zktest::Xvfb x(dir.path() / "xvfb.txt");
  if (x.display.empty()) GTEST_SKIP() << x.why << ": the GUI smoke test needs an X server";

  const fs::path log = dir.path() / "app.txt";
  pid_t app = zktest::StartAppOnDisplay(dir.path(), x.display, log);
  ASSERT_GT(app, 0);
  // The menu bar (light grey) and the desktop (slate) once presented.
  const std::string points = "10 5 960 540";
  const std::vector<std::string> want = {"240 240 240", "58 74 90"};
  std::vector<std::string> got;
  const fs::path png = dir.path() / "screen.png";
  // Up to two minutes, however long each screenshot takes on a loaded machine.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (got != want && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    got = x.Shot(png, points);
  }
  const int status = zktest::StopProcess(app, SIGTERM);
  EXPECT_EQ(got, want) << zktest::FileText(log);
  EXPECT_TRUE(fs::exists(png));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << zktest::FileText(log);
  // For a person to look at: the build's test folder keeps a copy.
  std::error_code ec;
  fs::copy_file(png, "gui_smoke.png", fs::copy_options::overwrite_existing, ec);
}

}  // namespace
