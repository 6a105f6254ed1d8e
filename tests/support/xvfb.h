// An X server of the test's own (Xvfb on a free display number) for runs of
// the application with a display, and screenshots of it as PNG through
// tests/peers/xshot.py.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/spawn_attr.h"

extern char** environ;

namespace zktest {

// Starts `args` (looked up on PATH) with `env` and its standard output and
// error appended to `log`; its pid, -1 on failure.
inline pid_t SpawnLogged(const std::vector<std::string>& args, const std::vector<std::string>& env,
                         const std::filesystem::path& log) {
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
  const int rc = posix_spawnp(&pid, argv[0], &fa, zktest::CleanSpawnAttr(), argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

// Sends `sig` and waits for the end; the wait status.
inline int StopProcess(pid_t pid, int sig) {
  kill(pid, sig);
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

// The environment without any display of the caller's, its own ZK_ and
// ASAN_OPTIONS settings, plus what is given.
inline std::vector<std::string> DisplayEnv(const std::vector<std::string>& extra) {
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

#if defined(ZK_APP_BINARY) && defined(ZK_RESOURCE_FILE)
// The application copied into `dir` with its resource file and started on
// `display`, its home in `dir` and its output in `log`; SDL2 and Xlib keep
// allocations to the end of the process, so leaks are not looked for. Its
// pid, 0 or less on failure.
inline pid_t StartAppOnDisplay(const std::filesystem::path& dir, const std::string& display,
                               const std::filesystem::path& log) {
  namespace fs = std::filesystem;
  const fs::path exe = dir / "clipspinner";
  fs::copy_file(ZK_APP_BINARY, exe);
  fs::copy_file(ZK_RESOURCE_FILE, dir / "VARN Clipspinner Pro.zkr");
  return SpawnLogged({exe.string()},
                     DisplayEnv({"DISPLAY=" + display, "HOME=" + dir.string(), "ASAN_OPTIONS=detect_leaks=0"}), log);
}
#endif

// Xvfb at 1920 by 1080, 24 bits, on the first free display from :91;
// stopped with the object. `display` is empty when none could be started
// (`why` says why).
class Xvfb {
 public:
  explicit Xvfb(const std::filesystem::path& log) {
    namespace fs = std::filesystem;
    if (access("/usr/bin/Xvfb", X_OK) != 0) {
      why = "Xvfb is not installed (Debian package xvfb)";
      return;
    }
    // Tests run side by side: two may find one number free, and the one
    // whose server lost the race must not use the other's (it goes with
    // that test). The number is ours once its lock file names our server.
    std::string reason = "no free X display number";
    for (int d = 91; d < 140 && display.empty(); ++d) {
      const std::string lock = "/tmp/.X" + std::to_string(d) + "-lock", socket = "/tmp/.X11-unix/X" + std::to_string(d);
      if (fs::exists(lock) || fs::exists(socket)) continue;
      const std::string name = ":" + std::to_string(d);
      pid_ = SpawnLogged({"Xvfb", name, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"}, DisplayEnv({}), log);
      if (pid_ <= 0) break;
      bool up = false, ended = false;
      for (int i = 0; i < 2000 && !up && !ended; ++i) {
        int status = 0;
        ended = waitpid(pid_, &status, WNOHANG) == pid_;
        up = !ended && fs::exists(socket) && LockHolder(lock) == pid_;
        if (!up && !ended) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (up) {
        display = name;
        return;
      }
      if (!ended) StopProcess(pid_, SIGKILL);
      pid_ = -1;
      std::ifstream in(log);
      reason = "Xvfb did not start: " + std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    why = reason;
  }
  ~Xvfb() {
    if (pid_ > 0) StopProcess(pid_, SIGTERM);
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  std::string display;
  std::string why;

  // Sends pointer and key events, as a person at the display would:
  // "click H V", "key NAME" (Control_L+5 for a held key), "type TEXT", ...
  // (tests/peers/xinput.py). True when sent.
  bool Input(const std::string& actions) const {
    const std::string cmd = "python3 " ZK_TEST_PEERS_DIR "/xinput.py " + display + " " + actions;
    return std::system(cmd.c_str()) == 0;
  }

  // Writes the screen to `png`; the colour ("R G B") of each point of
  // `points` ("H V H V ...").
  std::vector<std::string> Shot(const std::filesystem::path& png, const std::string& points = "") const {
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

 private:
  // The pid an X server's lock file names, -1 without one.
  static pid_t LockHolder(const std::string& lock) {
    std::ifstream in(lock);
    long pid = -1;
    return in >> pid ? pid_t(pid) : -1;
  }
  pid_t pid_ = -1;
};

}  // namespace zktest
