// Modal dialogs, run by their real event loop on the headless window
// manager and ended from its idle passes; and the screens' depths.
#include <gtest/gtest.h>

#include "core/core/core.h"
#include "gui/desktop/desktop.h"
#include "gui/dlg/dlg.h"
#include "gui/dlg_fixture.h"
#include "platform/loop/loop.h"

namespace {

using zktest::DlgTest;
using zktest::gWind;

// The steps queued with Then run inside ZK_DLG_DO, called by the fixture's Drive hook. They
// capture the locals here by reference, so they must all have run before the test returns.
TEST_F(DlgTest, TheDialogRunsShownInTheDialogLayerAndEndsWithItsWholeResult) {
  ZKWIND* seen = nullptr;
  u32 hookPasses = 0;
  Then([&] {
    seen = Running();
    ASSERT_NE(seen, nullptr);
    EXPECT_TRUE(seen->view->flags & ZK_VIEW_FLAG_DIALOG);
    EXPECT_TRUE(ZK_VIEW_IS_VISIBLE(seen->view));
    EXPECT_EQ(ZK_WIND_GET_TOP_DIALOG(), seen);
    hookPasses = gPasses;
  });
  Passes(3);  // idle passes go on while the dialog waits
  Then([&] {
    // Drive adds one to gPasses before it takes a step, so the three empty steps and this one have
    // added four since hookPasses was stored.
    EXPECT_GE(gPasses, hookPasses + 3);
    ZK_DLG_DONE(seen, 258);
  });
  // The call returns the low byte of the result, while ZK_DLG_GETRESULT keeps the whole value: 258
  // is 0x102, so the byte is 2.
  EXPECT_EQ(ZK_DLG_DO(500, 0, zktest::TestWindowHook, 0), 2);
  EXPECT_EQ(ZK_DLG_GETRESULT(), 258);
  EXPECT_FALSE(ZK_WIND_EXISTS(seen));
  EXPECT_TRUE(gSteps.empty());
}

TEST_F(DlgTest, ButtonsAndKeysEndTheDialogThroughTheWindowsStandardHandling) {
  struct Case {
    const char* what;
    std::function<void(ZKWIND*)> act;
    u8 result;
  } cases[] = {
      {"OK clicked", [](ZKWIND* w) { Click(Centre(w, 1)); }, 1},
      {"Cancel clicked", [](ZKWIND* w) { Click(Centre(w, 2)); }, 0},
      {"Return", [](ZKWIND*) { Key(13); }, 1},
      {"Escape", [](ZKWIND*) { Key(27); }, 0},
  };
  for (const Case& c : cases) {
    // A value that no case expects, so a result left by the previous case cannot pass for this
    // one.
    gDLGRESULT = 99;
    // Running() is looked up inside the step because the window does not exist until ZK_DLG_DO has
    // made it.
    Then([&] { c.act(Running()); });
    EXPECT_EQ(ZK_DLG_DO(500, 0, zktest::TestWindowHook, 0), c.result) << c.what;
    EXPECT_EQ(gWINDLIST, nullptr) << c.what;
  }
}

TEST_F(DlgTest, TheFocusComesBackToTheWindowThatHadIt) {
  ZKWIND* doc = Make(501, ZK_VIEW_FLAG_DOCUMENT);
  ZK_WIND_ADD_FOCUS(doc, 2);
  ZK_WIND_SHOW(doc);
  ZK_WIND_SETFOCUS(doc, 2);
  // The dialog takes the focus for its own element 3 and ends while holding it, so giving it back
  // to element 2 of doc is left to the end of the dialog.
  Then([] {
    ZKWIND* w = Running();
    ZK_WIND_ADD_FOCUS(w, 3);
    ZK_WIND_SETFOCUS(w, 3);
    ZK_DLG_DONE(w, 1);
  });
  ZK_DLG_DO(500, 0, zktest::TestWindowHook, 0);
  u16 index = 0;
  EXPECT_EQ(ZK_WIND_GETFOCUS(&index), doc);
  EXPECT_EQ(index, 2);
  EXPECT_TRUE(Elem(doc, 2)->flags & ZK_ELEM_FOCUSED);
}

TEST_F(DlgTest, WithoutAGuiOrAWindowTheAnswerIsZeroAtOnce) {
  // Left non-zero so that the zero below has to come from the call and not from an old result.
  gDLGRESULT = 5;
  ap.flags |= ZK_APP_FLAG_NO_GUI;
  EXPECT_EQ(ZK_DLG_DO(500, 0, zktest::TestWindowHook, 0), 0);
  EXPECT_TRUE(gWind.wind.empty());  // no window was made
  ZKWIND* w = Make(500, ZK_VIEW_FLAG_DIALOG);
  // Called directly on a window the test made itself: without a GUI it returns without marking the
  // window as a running dialog or showing it.
  ZK_DLG_HANDLE(w);
  EXPECT_FALSE(w->flags & ZK_WIND_DIALOG);
  EXPECT_FALSE(ZK_VIEW_IS_VISIBLE(w->view));
  ap.flags &= ~ZK_APP_FLAG_NO_GUI;
  ZK_WIND_KILL(w);
  // A hook that refuses its window (message 18) makes no dialog.
  gWind.windAnswers[ZK_WMSG_CREATE] = 1;
  EXPECT_EQ(ZK_DLG_DO(500, 0, zktest::TestWindowHook, 0), 0);
  EXPECT_EQ(gWINDLIST, nullptr);
  // Drive counts each pass, so zero means that neither refused call ran the modal loop.
  EXPECT_EQ(gPasses, 0u);
}

TEST_F(DlgTest, AHiddenDialogKeepsRunningUntilTheApplicationQuitsWhichCancelsIt) {
  gDLGRESULT = 7;  // left by an earlier dialog
  // Hiding leaves the ZK_WIND_DIALOG flag set, which is why Running() still finds the window five
  // passes later.
  Then([] { ZK_WIND_HIDE(Running()); });
  Passes(5);
  Then([] {
    ASSERT_NE(Running(), nullptr);
    ZK_CORE_PROC_QUIT();
  });
  EXPECT_EQ(ZK_DLG_DO(500, 0, zktest::TestWindowHook, 0), 0);
  EXPECT_EQ(ZK_DLG_GETRESULT(), 0);
  EXPECT_EQ(gWINDLIST, nullptr);
}

TEST_F(DlgTest, ADialogKilledInsideItsLoopEndsItAsCancelled) {
  Then([] { ZK_WIND_KILL(Running()); });
  EXPECT_EQ(ZK_DLG_DO(500, 0, zktest::TestWindowHook, 0), 0);
  EXPECT_EQ(gWINDLIST, nullptr);
}

TEST_F(DlgTest, NestedDialogsEndInnerFirstAndKeepTheirOwnResults) {
  ZKWIND* outer = nullptr;
  u8 inner = 0;
  Then([&] {
    outer = Running();
    // The step that ends the outer dialog is already queued, so this one goes in front of it.
    // Drive took the current step off the queue before running it, and being re-entrant it serves
    // the inner loop with this one next.
    gSteps.push_front([&] {
      EXPECT_NE(Running(), outer);
      EXPECT_TRUE(outer->flags & ZK_WIND_DIALOG);
      ZK_DLG_DONE(Running(), 5);
      return true;
    });
    inner = ZK_DLG_DO(500, 0, zktest::TestWindowHook, 0);
    // The outer loop goes on after the inner one ended.
    EXPECT_EQ(Running(), outer);
  });
  Then([&] { ZK_DLG_DONE(outer, 3); });
  EXPECT_EQ(ZK_DLG_DO(500, 0, zktest::TestWindowHook, 0), 3);
  EXPECT_EQ(inner, 5);
}

TEST_F(DlgTest, InputQueuedBeforeTheDialogIsDiscarded) {
  // A Return typed before the dialog came up does not confirm it.
  PLAT_EVENT k{};
  k.kind = PLAT_EV_KEY_DOWN;
  k.charCode = 13;
  PLAT_LOOP_SCRIPT_PUSH(k);
  // Gives the loop time to handle the Return if it was kept; that would end the dialog with 1
  // instead of 4.
  Passes(5);
  Then([] { ZK_DLG_DONE(Running(), 4); });
  EXPECT_EQ(ZK_DLG_DO(500, 0, zktest::TestWindowHook, 0), 4);
}

TEST_F(DlgTest, AViewTakesTheShallowestScreenItTouches) {
  Screens({{1920, 1080, 32}, {1280, 1024, 8}});
  struct Case {
    const char* what;
    i16 h, v;
    u16 depth;
    u16 format;
    bool color;
  } cases[] = {
      {"on the 32-bit screen", 100, 100, 32, 7, true},
      {"straddling both", 1800, 100, 8, 4, true},
      {"on the 8-bit screen", 2000, 100, 8, 4, true},
      // Off every screen: depth 0, the colour flag as it was.
      {"off-screen", 100, 3000, 0, 0, true},
  };
  ZK_VIEW* v = Shown(ZK_VIEW_FLAG_DOCUMENT);
  // At 300 pixels wide, the view placed at 1800 reaches 2100 and so crosses the edge at 1920
  // between the two screens.
  ZK_VIEW_SET_SIZE(v, 300, 100, 0);
  for (const Case& c : cases) {
    ZK_VIEW_SET_POS_EXTENDED(v, c.h, c.v, 0);
    ZK_DESKTOP_APPLY_TO_VIEW(v);
    EXPECT_EQ(v->gdi.depth, c.depth) << c.what;
    EXPECT_EQ(v->gdi.format, c.format) << c.what;
    EXPECT_EQ((v->gdi.flags & GDI_FLAG_COLOR) != 0, c.color) << c.what;
  }
  // A second snapshot of the same screens is no change; another screen is.
  EXPECT_EQ(ZK_DESKTOP_CHANGED(), 0);
  // The temporary vector lives until the end of the full expression, so data() stays valid during
  // the call.
  ASSERT_TRUE(PLAT_SCREEN_CONFIGURE(std::vector<PLAT_SCREEN_DESC>{{1920, 1080, 32}}.data(), 1));
  EXPECT_EQ(ZK_DESKTOP_CHANGED(), 1);
  EXPECT_EQ(ZK_DESKTOP_SCREEN_COUNT(), 1);
  Rect d{};
  ZK_DESKTOP_GET_RECT(&d);
  EXPECT_EQ(d.right, 1920);
  EXPECT_EQ(ap.screenWidth, 1920);
}

}  // namespace
