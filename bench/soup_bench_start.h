// The start both Soup benchmarks share: the clip made by ffmpeg, then the
// framework without a window in a home folder of its own.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/async/async.h"
#include "core/core/core.h"
#include "core/mac/mac.h"
#include "platform/loop/loop.h"

// `encode` is what ffmpeg is told before the clip's path; `home` a mkdtemp
// template, filled in. False when either step fails.
inline bool StartSoupBench(const std::string& encode, const std::string& clip, char* home) {
  const std::string cmd = "ffmpeg -v error -y " + encode + " '" + clip + "'";
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "ffmpeg could not make the clip\n");
    return false;
  }
  if (!mkdtemp(home) || !_ZK_CORE_MAKE()) return false;
  _ZK_ASYNC_INIT();
  _Mac_MAKE_STATE();
  ap.flags = ZK_APP_FLAG_NO_GUI | ZK_APP_FLAG_SETTINGS_BESIDE;
  std::snprintf(ap.homePath, sizeof ap.homePath, "%s", home);
  ap.running = 1;
  PLAT_LOOP_INIT();
  return true;
}
