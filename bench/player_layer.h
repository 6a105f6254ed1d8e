// What the player layer's benchmarks share: the framework clock on the real
// clock (frames of 40 ms counted from a steady origin, so the real instant
// at which each framework frame begins is known exactly) and a started core
// without GUI, settings in a temporary folder of its own.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "core/async/async.h"
#include "core/core/core.h"
#include "core/msg/msg.h"
#include "core/str/str.h"
#include "platform/fs/fs.h"
#include "player/qlx/qlx.h"

namespace benchlayer {

using Clock = std::chrono::steady_clock;

inline Clock::time_point gOrigin;
inline ZKT gBase{SMPTE_MAKE(10, 0, 0, 0), ZKT_GDN_1970 + 20000};

inline u32 SteadyFrames(ZKT* out, u32, u32, u32) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - gOrigin).count();
  *out = gBase;
  ZKT_ADD_FRAMES(out, u32(us / 40000));
  return u32(us % 1000000);
}

inline u32 QuietHook(u16 message, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
  return message == 15 ? 1 : 0;
}

// A fresh core whose framework clock starts now.
inline void StartCore() {
  static std::string home;
  if (home.empty()) {
    char tmpl[] = "/tmp/qlxbenchXXXXXX";
    home = mkdtemp(tmpl);
    pfs::OpenTable(home + "/.ids");
  }
  _ZK_CORE_MAKE();
  ZK_AP_CLEAR();
  ap.flags = ZK_APP_FLAG_NO_GUI | ZK_APP_FLAG_SETTINGS_BESIDE;
  ap.appHook = QuietHook;
  ap.running = 1;
  ap.foreground = 1;
  std::strcpy(ap.homePath, home.c_str());
  PStr name("Bench");
  std::memcpy(ap.appName, name.buf, name.buf[0] + 1u);
  gOrigin = Clock::now();
  ZK_ASYNC_CLOCK_SET_SOURCE(SteadyFrames, 0);
}

inline void StopLayer() {
  QLX_KILL();
  for (int k = 0; k < 20000 && ZK_CORE_MSG_WAITING(); ++k) _ZK_CORE_ERROR_IDLE();
  ZK_ASYNC_CLOCK_SET_SOURCE(nullptr, 0);
}

}  // namespace benchlayer
