/*
 * Merges scripted events, one pluggable event source, timers, wake-ups, watched descriptors and
 * termination signals into a single blocking wait. PLAT_LOOP_WAIT serves the script first, then
 * the source, and sleeps in poll only when both are empty. PLAT_LOOP_INIT must come first for
 * timers, wake-ups and signals to work, since their calls do nothing while the descriptors are
 * closed. Timers, wake-ups and watched descriptors all surface as the same PLAT_EV_TIMER, so the
 * caller has to find out for itself what is due.
 */
#include "platform/loop/loop.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <vector>

const u16 PLAT_FUNCTION_KEY_CODES[15] = {0x7A, 0x78, 0x63, 0x76, 0x60, 0x61, 0x62, 0x64,
                                         0x65, 0x6D, 0x67, 0x6F, 0x69, 0x6B, 0x71};

namespace {

// A value of -1 means closed; gWakeFd also tells PLAT_LOOP_INIT whether the loop is already set
// up.
int gWakeFd = -1, gTimerFd = -1, gSignalFd = -1;
int gWakeInFd = -1;  // the one-shot wake-up, armed at an absolute monotonic time
u64 gWakeInAtNs = 0; // when it fires; 0: not armed
u8 gHasTimer = 0;
PLAT_EVENT_SOURCE gSource{-1, nullptr, nullptr};
u8 gHasSource = 0;
// Guards gScript alone; the other loop state is used without it.
std::mutex gScriptLock;
std::deque<PLAT_EVENT> gScript;
// A ready descriptor is disarmed until PLAT_LOOP_WATCH_FD is called for it again. Otherwise poll
// would report it at once on each wait until somebody read it.
struct Watched {
  int fd;
  u8 armed;
};
std::vector<Watched> gWatched;

// The descriptor must be non-blocking, as the loop ends only when a read fails. Several wakes
// before a read collapse into one.
void Drain(int fd) {
  u64 v;
  while (read(fd, &v, sizeof v) == ssize_t(sizeof v)) {
  }
}

u64 MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return u64(ts.tv_sec) * 1000000000u + u64(ts.tv_nsec);
}

u8 TakeScripted(PLAT_EVENT* out) {
  std::lock_guard<std::mutex> lock(gScriptLock);
  if (gScript.empty()) return 0;
  *out = gScript.front();
  gScript.pop_front();
  return 1;
}

}  // namespace

u8 PLAT_LOOP_INIT() {
  if (gWakeFd >= 0) return 1;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // Blocked signals stay pending for the signalfd instead of ending the process. The mask covers
  // this thread and threads it starts later, so call this before starting others.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  gWakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  gTimerFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  gSignalFd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  gWakeInFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (gWakeFd < 0 || gTimerFd < 0 || gSignalFd < 0 || gWakeInFd < 0) {
    // Closes whichever descriptors did open and resets gWakeFd, so that a later call can try
    // again.
    PLAT_LOOP_KILL();
    return 0;
  }
  return 1;
}

void PLAT_LOOP_KILL() {
  for (int* fd : {&gWakeFd, &gTimerFd, &gSignalFd, &gWakeInFd}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  gHasTimer = 0;
  // A deadline left standing here would make PLAT_LOOP_WAKE_IN skip arming the new descriptor
  // after another init.
  gWakeInAtNs = 0;
}

void PLAT_LOOP_SET_TIMER(u64 periodNs) {
  if (gTimerFd < 0) return;
  itimerspec spec{};
  if (periodNs) {
    spec.it_interval.tv_sec = time_t(periodNs / 1000000000u);
    spec.it_interval.tv_nsec = long(periodNs % 1000000000u);
    spec.it_value.tv_nsec = 1;  // first firing at once
  }
  // With a period of 0 the spec is all zeros, which disarms the timer.
  timerfd_settime(gTimerFd, 0, &spec, nullptr);
  gHasTimer = periodNs ? 1 : 0;
}

u8 PLAT_LOOP_HAS_TIMER() { return gHasTimer; }

void PLAT_LOOP_WAKE() {
  if (gWakeFd < 0) return;
  u64 one = 1;
  // The write fails on overflow only when the counter is already non-zero, and then the poll wakes
  // anyway.
  [[maybe_unused]] ssize_t n = write(gWakeFd, &one, sizeof one);
}

void PLAT_LOOP_WAKE_IN(u64 delayUs) {
  if (gWakeInFd < 0) return;
  const u64 now = MonotonicNs();
  const u64 at = now + delayUs * 1000u;
  // Only the earliest deadline is kept: with 5 ms pending, a request for 10 ms is dropped, while
  // one for 2 ms re-arms the timer.
  if (gWakeInAtNs && gWakeInAtNs > now && gWakeInAtNs <= at) return;  // an earlier one stands
  itimerspec location{};
  location.it_value.tv_sec = time_t(at / 1000000000u);
  location.it_value.tv_nsec = long(at % 1000000000u);
  // An absolute time already past fires at once.
  timerfd_settime(gWakeInFd, TFD_TIMER_ABSTIME, &location, nullptr);
  gWakeInAtNs = at;
}

// The struct is copied, but its context pointer goes to each call of next until the source is
// replaced or cleared with null.
void PLAT_LOOP_SET_SOURCE(const PLAT_EVENT_SOURCE* source) {
  if (source) {
    gSource = *source;
    gHasSource = 1;
  } else {
    gSource = PLAT_EVENT_SOURCE{-1, nullptr, nullptr};
    gHasSource = 0;
  }
}

void PLAT_LOOP_WATCH_FD(int fd, u8 on) {
  if (fd < 0) return;
  for (auto it = gWatched.begin(); it != gWatched.end(); ++it) {
    if (it->fd != fd) continue;
    if (on) it->armed = 1;
    else gWatched.erase(it);
    return;
  }
  if (on) gWatched.push_back({fd, 1});
}

void PLAT_LOOP_SCRIPT_PUSH(const PLAT_EVENT& event) {
  {
    std::lock_guard<std::mutex> lock(gScriptLock);
    gScript.push_back(event);
  }
  PLAT_LOOP_WAKE();  // a waiting loop looks at the script again
}

namespace {

bool IsInput(u16 kind) {
  return kind == PLAT_EV_KEY_DOWN || kind == PLAT_EV_KEY_REPEAT || kind == PLAT_EV_KEY_UP ||
         kind == PLAT_EV_MOUSE_DOWN || kind == PLAT_EV_MOUSE_UP;
}

}  // namespace

void PLAT_LOOP_FLUSH_INPUT() {
  // The source's ready events are taken now; those kept are delivered after
  // the scripted ones, as they would have been.
  std::vector<PLAT_EVENT> kept;
  if (gHasSource && gSource.next) {
    PLAT_EVENT e;
    while (gSource.next(&e, gSource.context))
      if (!IsInput(e.kind)) kept.push_back(e);
  }
  // Locked only after the source is emptied: the mutex isn't recursive, so a next that pushed a
  // scripted event would otherwise lock it twice.
  std::lock_guard<std::mutex> lock(gScriptLock);
  std::erase_if(gScript, [](const PLAT_EVENT& e) { return IsInput(e.kind); });
  gScript.insert(gScript.end(), kept.begin(), kept.end());
}

// Removes the first Command-period key press from the script and leaves the events around it in
// order.
u8 PLAT_LOOP_TAKE_USER_CANCEL() {
  std::lock_guard<std::mutex> lock(gScriptLock);
  for (auto it = gScript.begin(); it != gScript.end(); ++it) {
    if (it->kind == PLAT_EV_KEY_DOWN && it->charCode == '.' && (it->modifiers & PLAT_MOD_COMMAND)) {
      gScript.erase(it);
      return 1;
    }
  }
  return 0;
}

u16 PLAT_LOOP_WAIT(i32 timeoutMs, PLAT_EVENT* out) {
  std::memset(out, 0, sizeof *out);
  for (;;) {
    if (TakeScripted(out)) return out->kind;
    if (gHasSource && gSource.next && gSource.next(out, gSource.context)) return out->kind;
    // Room for the five fixed descriptors plus the watched ones; n counts those actually filled
    // in.
    std::vector<pollfd> fds(5 + gWatched.size());
    int n = 0;
    if (gSignalFd >= 0) fds[n++] = {gSignalFd, POLLIN, 0};
    if (gWakeFd >= 0) fds[n++] = {gWakeFd, POLLIN, 0};
    if (gTimerFd >= 0) fds[n++] = {gTimerFd, POLLIN, 0};
    if (gWakeInFd >= 0 && gWakeInAtNs) fds[n++] = {gWakeInFd, POLLIN, 0};
    if (gHasSource && gSource.fd >= 0) fds[n++] = {gSource.fd, POLLIN, 0};
    const int watchedFrom = n;
    for (const Watched& w : gWatched)
      if (w.armed) fds[n++] = {w.fd, POLLIN, 0};
    int r = poll(fds.data(), nfds_t(n), timeoutMs);
    if (r <= 0) {
      if (r < 0 && errno == EINTR) continue;
      // Cleared again in case next wrote to the event before returning 0.
      std::memset(out, 0, sizeof *out);
      return PLAT_EV_NONE;
    }
    u8 timer = 0;
    for (int i = watchedFrom; i < n; ++i) {
      // Any result counts here, so an error or hang-up on a watched descriptor also wakes the
      // caller.
      if (!fds[i].revents) continue;
      for (Watched& w : gWatched)
        if (w.fd == fds[i].fd) w.armed = 0;
      timer = 1;
    }
    for (int i = 0; i < watchedFrom; ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      if (fds[i].fd == gSignalFd) {
        signalfd_siginfo si;
        // Empties the queue, so several pending signals give one PLAT_EV_QUIT.
        while (read(gSignalFd, &si, sizeof si) == ssize_t(sizeof si)) {
        }
        out->kind = PLAT_EV_QUIT;
        return out->kind;
      }
      if (fds[i].fd == gWakeFd || fds[i].fd == gTimerFd) {
        Drain(fds[i].fd);
        timer = 1;
      }
      if (fds[i].fd == gWakeInFd) {
        Drain(fds[i].fd);
        // Marks the one-shot as spent, so the next PLAT_LOOP_WAKE_IN arms it whatever its delay.
        gWakeInAtNs = 0;
        timer = 1;
      }
    }
    // Scripted events pushed while we slept come before the timer.
    if (TakeScripted(out)) return out->kind;
    if (timer) {
      out->kind = PLAT_EV_TIMER;
      return out->kind;
    }
    // Only the source's descriptor was ready: loop to take its event.
    timeoutMs = 0;
  }
}
