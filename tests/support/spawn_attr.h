// Children of a test start with the signals of a fresh process.
#pragma once

#include <signal.h>
#include <spawn.h>

namespace zktest {

// The main loop blocks SIGINT and SIGTERM for its signalfd, and a blocked mask
// survives exec: a server, peer or application started by a test after any
// test of the same process ran the loop would ignore the SIGTERM that stops
// it. Children get an empty mask and the default actions.
inline void ClearSignalMask() {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// The spawn attributes doing the same for posix_spawn.
inline const posix_spawnattr_t* CleanSpawnAttr() {
  static posix_spawnattr_t attr = [] {
    posix_spawnattr_t a;
    posix_spawnattr_init(&a);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGINT, SIGTERM, SIGPIPE, SIGCHLD}) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&a, &none);
    posix_spawnattr_setsigdefault(&a, &defaults);
    posix_spawnattr_setflags(&a, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    return a;
  }();
  return &attr;
}

}  // namespace zktest
