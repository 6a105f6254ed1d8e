// The Soup fixture on the simulated KONA card with the transcoder registry
// started, so play buffers and streams find the built-in transcoders.
#pragma once

#include "routing/mst/mst.h"
#include "soup_kona_support.h"

namespace soupkona {

class SoupKonaTranscoders : public SoupKona {
 protected:
  void SetUp() override {
    SoupKona::SetUp();
    ASSERT_EQ(MST_INIT(), 1);
    StartSoup();
  }
  void TearDown() override {
    DisposePlayer();
    MST_KILL();
    SoupKona::TearDown();
  }
  // Disposes the player; its transcoders go at the registry's idle pass
  // after their connections went, their workers end through "Async".
  void DisposePlayer() {
    gAutoStep = 33;
    if (player_) SOUP_PLAYER_DISPOSE(&player_);
    gAutoStep = 0;
    for (int i = 0; i < 10; ++i) {
      _MST_IDLE_TASKS(0);
      _ZK_ASYNC_TASKS(0);
    }
  }
};

}  // namespace soupkona
