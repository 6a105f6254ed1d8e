// The stepped file device at 48 kHz as the default output, with the sound
// module's settings in a temporary folder, for tests that make sample
// players on the router.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/core/core.h"
#include "platform/sound/sound.h"
#include "routing/routing_support.h"
#include "routing/sm/sm.h"
#include "support/tempdir.h"

namespace gvrtest {

class FileOutput {
 public:
  void Start() {
    std::memcpy(savedHome, ap.homePath, sizeof savedHome);
    savedFlags = ap.flags;
    std::strncpy(ap.homePath, dir.str().c_str(), sizeof ap.homePath - 1);
    ap.flags |= ZK_APP_FLAG_SETTINGS_BESIDE;
    ASSERT_TRUE(SND_USE_FILE_DEVICE(Path().c_str(), 48000, SND_FILE_STEPPED));
  }
  // After the players are gone.
  void Stop() {
    _SM_KILL(0);
    SND_RESET();
    ap.flags = savedFlags;
    std::memcpy(ap.homePath, savedHome, sizeof savedHome);
  }
  std::string Path() const { return dir.str() + "/out.wav"; }
  static void Step(u32 frames) { SND_FILE_STEP(SND_DEVICE_GET(1), frames); }
  // Everything the device wrote, 16-bit stereo.
  std::vector<i16> Played() const {
    const routingtest::Bytes b = routingtest::ReadFile(Path());
    std::vector<i16> out(b.size() > 44 ? (b.size() - 44) / 2 : 0);
    if (!out.empty()) std::memcpy(out.data(), b.data() + 44, out.size() * 2);
    return out;
  }

 private:
  zktest::TempDir dir;
  char savedHome[sizeof ap.homePath]{};
  u32 savedFlags = 0;
};

}  // namespace gvrtest
