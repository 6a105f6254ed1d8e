// Modal dialogs on the headless window manager: the window fixture plus a
// driver hook that runs one scripted step per idle pass of the modal loop,
// so a test ends every dialog from inside it, in passes, never by waiting
// on the clock. A dialog left running when the steps are used up fails the
// test and is ended, so a wrong dialog cannot hang the run.
#pragma once

#include <deque>
#include <functional>

#include "core/core/core.h"
#include "core/mac/mac.h"
#include "gui/dlg/dlg.h"
#include "gui/wind_fixture.h"

namespace zktest {

class DlgTest : public WindTest {
 protected:
  // A step answers true when it is done; false runs it again next pass.
  using Step = std::function<bool()>;
  static inline std::deque<Step> gSteps;
  static inline u32 gIdlePasses = 0;
  static inline u32 gPasses = 0;
  u32 driverId = 0;

  void SetUp() override {
    WindTest::SetUp();
    gSteps.clear();
    gIdlePasses = gPasses = 0;
    // Re-entrant, so it also drives dialogs nested in a step.
    driverId = ZK_CORE_HOOK_REGISTER_EXTENDED(Drive, 0, ZK_HOOK_FOREGROUND | ZK_HOOK_BACKGROUND | ZK_HOOK_REENTRANT,
                                              PStr("Dialog driver"), 1);
  }
  void TearDown() override {
    ZK_CORE_HOOK_UNREGISTER(driverId);
    gSteps.clear();
    ap.running = 1;
    gMACOS->quit = 0;
    gDLGRESULT = 0;
    WindTest::TearDown();
  }

  static void Drive(u32) {
    ++gPasses;
    if (gSteps.empty()) {
      if (++gIdlePasses < 400) return;
      gIdlePasses = 0;
      if (ZKWIND* w = Running()) {
        ADD_FAILURE() << "a dialog is still running after its last step: " << w->ditlId;
        ZK_DLG_DONE(w, 0xEE);
      }
      return;
    }
    gIdlePasses = 0;
    Step s = std::move(gSteps.front());
    gSteps.pop_front();
    if (!s()) gSteps.push_front(std::move(s));
  }

  // Queues a step that runs once.
  static void Then(std::function<void()> f) {
    gSteps.push_back([f = std::move(f)] {
      f();
      return true;
    });
  }
  // Queues n passes that do nothing.
  static void Passes(u32 n) {
    for (u32 i = 0; i < n; ++i) gSteps.push_back([] { return true; });
  }

  // The newest window whose modal loop runs.
  static ZKWIND* Running() {
    ZKWIND* found = nullptr;
    for (ZKWIND* w = gWINDLIST; w; w = w->next)
      if (w->flags & ZK_WIND_DIALOG) found = w;
    return found;
  }
  static ZKELEMENT* RunningElem(u16 index) {
    ZKWIND* w = Running();
    return w ? ZK_ELEMENT_FIND_BY_INDEX(w->elements, index) : nullptr;
  }
};

}  // namespace zktest
