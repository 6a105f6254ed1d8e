// End to end under Xvfb: the operator opens the Messages window with its
// Window menu key, clicks its clear button and reads the question that
// asks before the list is emptied: the question's text is on the screen,
// inside the message field of the box in the middle of the main screen.
// Answering No keeps the window. Skipped when Xvfb is not installed.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/app_run.h"
#include "support/tempdir.h"
#include "support/xvfb.h"

namespace {

namespace fs = std::filesystem;

// Every other pixel of a rectangle of the screen, as xshot's points.
std::string Grid(int left, int top, int right, int bottom) {
  std::string points;
  for (int v = top; v < bottom; v += 2)
    for (int h = left; h < right; h += 2) points += std::to_string(h) + " " + std::to_string(v) + " ";
  return points;
}

// Pixels of text (dark) among the colours xshot read.
int Dark(const std::vector<std::string>& colours) {
  int n = 0;
  for (const std::string& c : colours) {
    int r = 255, g = 255, b = 255;
    if (std::sscanf(c.c_str(), "%d %d %d", &r, &g, &b) == 3 && r + g + b < 150) ++n;
  }
  return n;
}

TEST(DialogsApp, TheQuestionBeforeClearingTheMessagesShowsItsText) {
  zktest::TempDir dir;
  zktest::Xvfb x(dir.path() / "xvfb.txt");
  if (x.display.empty()) GTEST_SKIP() << x.why << ": the dialog run needs an X server";
  const fs::path log = dir.path() / "app.txt";
  pid_t app = zktest::StartAppOnDisplay(dir.path(), x.display, log);
  ASSERT_GT(app, 0);
  const fs::path png = dir.path() / "screen.png";
  // Waits up to two minutes, however slow a loaded machine's screenshots
  // are, for the points to show what `ready` wants.
  auto await = [&](const std::string& points, const std::function<bool(const std::vector<std::string>&)>& ready) {
    std::vector<std::string> got;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < until) {
      got = x.Shot(png, points);
      if (ready(got)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  };
  // The menu bar up; then the Messages window (its list's grey under the
  // clear button's row) with Ctrl+5.
  EXPECT_TRUE(await("10 5", [](const auto& c) { return c == std::vector<std::string>{"240 240 240"}; }))
      << zktest::FileText(log);
  ASSERT_TRUE(x.Input("move 900 700 key Control_L+5"));
  EXPECT_TRUE(await("300 200", [](const auto& c) { return c.size() == 1 && c[0] != "58 74 90"; }))
      << zktest::FileText(log);
  // The clear button, below the list's vertical scroll bar.
  ASSERT_TRUE(x.Input("click 630 316"));
  // The question's box stands in the middle of the screen; its first line
  // of text in the message field.
  const bool shown = await(Grid(782, 514, 1100, 534), [](const auto& c) { return Dark(c) > 60; });
  std::error_code ec;
  fs::copy_file(png, "dialogs_app_question.png", fs::copy_options::overwrite_existing, ec);
  EXPECT_TRUE(shown) << zktest::FileText(log);
  ASSERT_TRUE(x.Input("key n"));
  const int status = zktest::StopProcess(app, SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << zktest::FileText(log);
}

}  // namespace
