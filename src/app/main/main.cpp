// The application's entry: installs the appearance and behaviour settings,
// the window layer (a GUI when a display is present) and the application
// shell's routines, then starts the framework, which
// runs until a quit and ends the process.
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "app/shell/shell.h"
#include "core/mac/mac.h"
#include "gui/apbe/apbe.h"
#include "gui/wind/wind.h"

namespace {

// The main thread answers automation lines within a frame even when every
// core is busy: where the system grants it (root, or an RLIMIT_RTPRIO), it
// runs under a low real-time priority. Threads it makes start under the
// normal policy again (reset on fork), so a busy worker never holds a core.
// ZK_NO_REALTIME=1 keeps the normal policy.
constexpr int kRealTimePriority = 20;

void AskForRealTime() {
  const char* off = std::getenv("ZK_NO_REALTIME");
  if (off && *off && std::strcmp(off, "0") != 0) return;
  int priority = kRealTimePriority;
  if (geteuid() != 0) {
    rlimit rl{};
    if (getrlimit(RLIMIT_RTPRIO, &rl) != 0 || rl.rlim_cur < 1) return;
    priority = std::min<int>(priority, int(std::min<rlim_t>(rl.rlim_cur, 99)));
  }
  sched_param p{};
  p.sched_priority = priority;
  sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &p);  // refused: the normal policy stays
}

}  // namespace

int main() {
  AskForRealTime();
  ZK_APBE_INSTALL();
  ZK_WIND_INSTALL();
  STD_SHELL_INSTALL();
  _Mac_RUN();
}
