// The player layer on the headless window manager: the application's own
// widgets, a settings folder of its own beside the application and the fake
// host clock. Each case ends the layer.
#pragma once

#include <cstring>

#include "core/core/core.h"
#include "gui/wind_fixture.h"
#include "platform/clock/clock.h"
#include "platform/fs/fs.h"
#include "player/qlx/qlx.h"
#include "support/temp_tree.h"

class QlxWindowTest : public zktest::WindTest {
 protected:
  TempTree tree;
  zktest::RealWidgets widgets;
  u32 savedFlags = 0;
  char savedHome[sizeof ap.homePath] = {};

  void SetUp() override {
    WindTest::SetUp();
    widgets.Install();
    savedFlags = ap.flags;
    std::memcpy(savedHome, ap.homePath, sizeof savedHome);
    ap.flags |= ZK_APP_FLAG_SETTINGS_BESIDE;
    std::strcpy(ap.homePath, tree.str().c_str());
    ASSERT_EQ(pfs::OpenTable(tree / ".ids"), 0);
    PLAT_CLOCK_FAKE_SET(1000000000ull, 1797415200, 0, 0);
  }
  void TearDown() override {
    QLX_KILL();
    pfs::CloseTable();
    ap.flags = savedFlags;
    std::memcpy(ap.homePath, savedHome, sizeof savedHome);
    widgets.Restore();
    WindTest::TearDown();
  }
};
