#include "platform/spawn/spawn.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

void CloseBoth(int p[2]) {
  if (p[0] >= 0) close(p[0]);
  if (p[1] >= 0) close(p[1]);
  p[0] = p[1] = -1;
}

// In the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void Child(char* const* argv, int in, int report) {
  setsid();
  if (dup2(in, 0) < 0) _exit(127);
  int null = open("/dev/null", O_WRONLY);
  if (null >= 0) {
    dup2(null, 1);
    dup2(null, 2);
  }
  // No descriptor of the parent's reaches the tool: all of them are marked
  // close-on-exec (the error report already is, and stays usable until exec).
  if (close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd < 65536; ++fd)
      if (fd != report) close(fd);
  }
  signal(SIGPIPE, SIG_DFL);
  // The main loop blocks SIGINT and SIGTERM in every thread to take them as
  // quit events; a blocked mask survives exec, so the tool gets a clean one
  // and can still be stopped by them.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execv(argv[0], argv);
  int e = errno;
  ssize_t w = write(report, &e, sizeof e);
  (void)w;
  _exit(127);
}

}  // namespace

PLAT_SPAWN_RESULT PLAT_SPAWN_RUN(const std::vector<std::string>& args, const std::string& input, u32 timeoutMs) {
  PLAT_SPAWN_RESULT r;
  r.status = 127;
  if (args.empty() || args[0].empty() || args[0][0] != '/') {
    r.error = ENOENT;
    return r;
  }
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int in[2] = {-1, -1}, report[2] = {-1, -1};
  if (pipe2(in, O_CLOEXEC) || pipe2(report, O_CLOEXEC)) {
    r.error = errno;
    CloseBoth(in);
    CloseBoth(report);
    return r;
  }
  pid_t pid = fork();
  if (pid < 0) {
    r.error = errno;
    CloseBoth(in);
    CloseBoth(report);
    return r;
  }
  if (pid == 0) Child(argv.data(), in[0], report[1]);
  close(in[0]);
  close(report[1]);
  // Standard input: written whole, then closed. A child that does not read
  // it gets EPIPE, which is no error of ours.
  // SIGPIPE is blocked for this thread only and a pending one taken back,
  // so the process's own handling of it is never touched.
  sigset_t pipeSet, oldSet;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &oldSet);
  bool broken = false;
  for (std::size_t done = 0; done < input.size();) {
    ssize_t w = write(in[1], input.data() + done, input.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      broken = w < 0 && errno == EPIPE;
      break;
    }
    done += std::size_t(w);
  }
  close(in[1]);
  if (broken) {
    struct timespec zero {0, 0};
    sigtimedwait(&pipeSet, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &oldSet, nullptr);
  // Wait for the end, polling so that the time-out is kept.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  for (;;) {
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) {
      r.error = errno;
      close(report[0]);
      return r;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
      r.timedOut = true;
      break;
    }
    poll(nullptr, 0, 5);
  }
  int e = 0;
  ssize_t n = read(report[0], &e, sizeof e);
  close(report[0]);
  if (n == sizeof e) {  // exec failed
    r.status = 127;
    r.error = e;
    return r;
  }
  if (r.timedOut) {
    r.status = 128 + SIGKILL;
    r.error = ETIMEDOUT;
  } else if (WIFEXITED(status)) {
    r.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    r.status = 128 + WTERMSIG(status);
  }
  return r;
}

std::string PLAT_SPAWN_ARGS_TEXT(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& a : args) {
    if (!line.empty()) line += ' ';
    if (a.empty() || a.find(' ') != std::string::npos) line += '"' + a + '"';
    else line += a;
  }
  return line;
}
