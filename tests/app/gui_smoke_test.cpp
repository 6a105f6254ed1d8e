// The application with a display: under Xvfb the real executable opens its
// screen through SDL2, and a screenshot of the X server shows the menu bar
// and the desktop. Skipped when Xvfb is not installed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/tempdir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& log) {
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

int Stop(pid_t pid, int sig) {
  kill(pid, sig);
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

std::string Read(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The environment without any display of the caller's, plus what is given.
std::vector<std::string> Env(const std::vector<std::string>& extra) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    const std::string s(*e);
    if (s.rfind("DISPLAY=", 0) == 0 || s.rfind("WAYLAND_DISPLAY=", 0) == 0 || s.rfind("ZK_", 0) == 0 ||
        s.rfind("ASAN_OPTIONS=", 0) == 0)
      continue;
    out.push_back(s);
  }
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

// The colour of points of the X server's screen (xshot prints "R G B").
std::vector<std::string> Shot(const std::string& display, const fs::path& png, const std::string& points) {
  const std::string cmd = "python3 " ZK_TEST_PEERS_DIR "/xshot.py " + display + " '" + png.string() + "' " + points;
  std::vector<std::string> lines;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return lines;
  char buf[128];
  while (std::fgets(buf, sizeof buf, f)) {
    std::string l(buf);
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    lines.push_back(l);
  }
  pclose(f);
  return lines;
}

TEST(GuiSmoke, TheApplicationShowsItsScreenUnderXvfb) {
  if (access("/usr/bin/Xvfb", X_OK) != 0)
    GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb): the GUI smoke test needs an X server";
  zktest::TempDir dir;
  int n = 0;
  for (int d = 91; d < 140 && !n; ++d)
    if (!fs::exists("/tmp/.X" + std::to_string(d) + "-lock") && !fs::exists("/tmp/.X11-unix/X" + std::to_string(d)))
      n = d;
  ASSERT_NE(n, 0) << "no free X display number";
  const std::string display = ":" + std::to_string(n);
  const fs::path xlog = dir.path() / "xvfb.txt";
  pid_t x = Spawn({"Xvfb", display, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"}, Env({}), xlog);
  ASSERT_GT(x, 0);
  bool up = false;
  for (int i = 0; i < 2000 && !up; ++i) {
    up = fs::exists("/tmp/.X11-unix/X" + std::to_string(n));
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!up) {
    Stop(x, SIGTERM);
    GTEST_SKIP() << "Xvfb did not start: " << Read(xlog);
  }

  const fs::path exe = dir.path() / "clipspinner";
  fs::copy_file(ZK_APP_BINARY, exe);
  fs::copy_file(ZK_RESOURCE_FILE, dir.path() / "VARN Clipspinner Pro.zkr");
  const fs::path log = dir.path() / "app.txt";
  // SDL2 and Xlib keep allocations to the end of the process: leaks are
  // not looked for in this run.
  pid_t app = Spawn({exe.string()},
                    Env({"DISPLAY=" + display, "HOME=" + dir.str(), "ASAN_OPTIONS=detect_leaks=0"}), log);
  ASSERT_GT(app, 0);
  // The menu bar (light grey) and the desktop (slate) once presented.
  const std::string points = "10 5 960 540";
  const std::vector<std::string> want = {"240 240 240", "58 74 90"};
  std::vector<std::string> got;
  const fs::path png = dir.path() / "screen.png";
  for (int i = 0; i < 200 && got != want; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    got = Shot(display, png, points);
  }
  const int status = Stop(app, SIGTERM);
  Stop(x, SIGTERM);
  EXPECT_EQ(got, want) << Read(log);
  EXPECT_TRUE(fs::exists(png));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << Read(log);
  // For a person to look at: the build's test folder keeps a copy.
  std::error_code ec;
  fs::copy_file(png, "gui_smoke.png", fs::copy_options::overwrite_existing, ec);
}

}  // namespace
