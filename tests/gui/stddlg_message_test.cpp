// Message and progress windows on the headless window manager, on a fake
// clock: stacking down the main screen and wrapping to the top, closing by
// themselves after n x 25 frames of the default timebase, hiding early or
// after a minimum across midnight, windows killed under a pending delay,
// and the progress bar's values and offsets.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "core/async/async.h"
#include "gui/stddlg/stddlg.h"
#include "gui/wind_fixture.h"
#include "platform/screen/screen.h"

namespace zktest {
namespace {

// 14 November 2023, local time (offset 0), at 23:59:58.
constexpr i64 kNearMidnight = 1699963200 + 12 * 3600 - 2;

class MessageTest : public WindTest {
 protected:
  RealWidgets widgets;
  u32 hookId = 0;
  void SetUp() override {
    WindTest::SetUp();
    widgets.Install();
    PLAT_CLOCK_FAKE_SET(1000000000ull, 1699963200, 0, 0);
    SMPTE_SET_FORMAT(SMPTE_TB_25);
    gMESPOS = 0;
    gMESCOUNT = 0;
    gPROGCNT = 0;
  }
  void TearDown() override {
    if (hookId) ZK_CORE_HOOK_UNREGISTER(hookId);
    gOnPass = nullptr;
    SMPTE_SET_FORMAT(SMPTE_TB_25);
    WindTest::TearDown();
    widgets.Restore();
    for (int i = 0; i < 3; ++i) _ZK_ASYNC_TASKS(0);
  }
  // Runs on every pass of the loop, also inside a wait that yields.
  static inline std::function<void()> gOnPass;
  static void OnPass(u32) {
    if (gOnPass) gOnPass();
  }
  void EveryPass(std::function<void()> f) {
    gOnPass = std::move(f);
    if (!hookId)
      hookId = ZK_CORE_HOOK_REGISTER_EXTENDED(OnPass, 0, ZK_HOOK_FOREGROUND | ZK_HOOK_BACKGROUND | ZK_HOOK_REENTRANT,
                                              PStr("Test pass"), 1);
  }
  // Frames of the default timebase go by, the delays walked after each.
  static void Frames(u32 n) {
    for (u32 i = 0; i < n; ++i) {
      PLAT_CLOCK_FAKE_ADVANCE(u64(std::llround(1e6 / gFPS)));
      _ZK_ASYNC_TASKS(0);
    }
  }
  static std::vector<ZKWIND*> Windows(ZK_WIND_HOOK hook) {
    std::vector<ZKWIND*> out;
    for (ZKWIND* w = gWINDLIST; w; w = w->next)
      if (w->hook == hook) out.push_back(w);
    return out;
  }
  static CV_RECT Frame(ZKWIND* w) { return PLAT_WIN_STRUCTURE(w->view->window); }
  static CV_RECT Content(ZKWIND* w) { return PLAT_WIN_CONTENT(w->view->window); }
  static void Png(ZKWIND* w, const char* name) {
    ZK_WIND_REFRESH(w);
    const std::string path = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / name).string();
    EXPECT_TRUE(PLAT_WIN_WRITE_PNG(w->view->window, path.c_str()));
  }
};

TEST_F(MessageTest, UntimedMessagesStackDownTheScreenAndStartAgainAtTheTopSixth) {
  Rect avail{};
  ZK_DESKTOP_GET_MAIN_AVAIL(&avail);
  const i16 topSixth = i16(avail.top + (avail.bottom - avail.top) / 6);
  std::vector<ZKWIND*> shown;
  for (int i = 0; i < 40 && (shown.empty() || gMESPOS != 0); ++i) {
    ZKWIND* w = ZK_STDDLG_MESSAGE_SHOW(PStr("Copying clips to the archive"), 0);
    ASSERT_NE(w, nullptr);
    shown.push_back(w);
  }
  ASSERT_GE(shown.size(), 3u);
  ASSERT_EQ(gMESPOS, 0) << "the messages never reached the bottom";
  EXPECT_EQ(gMESCOUNT, shown.size());
  EXPECT_EQ(Content(shown[0]).top, topSixth);
  Rect text{};
  ZK_ELEMENT_GETPOS(shown[0], 2, &text);
  const ZKELEMENT* label = Elem(shown[0], 2);
  EXPECT_EQ(label->type, ZK_ELEM_LABEL);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(label->title + 1), label->title[0]), "Copying clips to the archive");
  for (size_t i = 0; i < shown.size(); ++i) {
    const CV_RECT c = Content(shown[i]);
    // 10 pixels right of and below the text, each one centred.
    EXPECT_EQ(c.bottom - c.top, text.bottom + 10);
    EXPECT_EQ(c.right - c.left, text.right + 10);
    EXPECT_NEAR((c.left + c.right) / 2, (avail.left + avail.right) / 2, 1);
    if (i == 0) continue;
    // The next frame starts where the last one ends, 10 pixels and the
    // frame's bottom below the last text: no two overlap.
    EXPECT_EQ(Frame(shown[i]).top, Frame(shown[i - 1]).bottom) << i;
    EXPECT_EQ(Frame(shown[i]).top - (Content(shown[i - 1]).top + text.bottom),
              10 + (Frame(shown[i - 1]).bottom - Content(shown[i - 1]).bottom))
        << i;
  }
  // The one after the last would start less than 100 pixels above the
  // bottom; the one before the last did not.
  auto after = [&](size_t i) { return Content(shown[i]).top + (Frame(shown[i]).bottom - Frame(shown[i]).top); };
  EXPECT_GT(after(shown.size() - 1), avail.bottom - 100);
  EXPECT_LE(after(shown.size() - 2), avail.bottom - 100);
  ZKWIND* next = ZK_STDDLG_MESSAGE_SHOW(PStr("Next"), 0);
  EXPECT_EQ(Content(next).top, topSixth);
  // With every message hidden the next one starts at the top again.
  for (ZKWIND* w : Windows(_ZK_STDDLG_MESSAGE_HOOK)) ZK_STDDLG_MESSAGE_HIDE(w, 0);
  EXPECT_EQ(gMESCOUNT, 0);
  EXPECT_TRUE(Windows(_ZK_STDDLG_MESSAGE_HOOK).empty());
  ZKWIND* a = ZK_STDDLG_MESSAGE_SHOW(PStr("Alone"), 0);
  EXPECT_EQ(Content(a).top, topSixth);
  Png(a, "stddlg_message.png");
}

// n seconds are n x 25 frames of the default timebase at any rate.
TEST_F(MessageTest, ATimedMessageClosesAfterFiftyFramesOfTheTimebase) {
  for (u32 timebase : {SMPTE_TB_25, SMPTE_TB_30}) {
    SMPTE_SET_FORMAT(timebase);
    EXPECT_EQ(ZK_STDDLG_MESSAGE_SHOW(PStr("Saved"), 2), nullptr) << timebase;
    ASSERT_EQ(Windows(_ZK_STDDLG_MESSAGE_HOOK).size(), 1u) << timebase;
    EXPECT_EQ(gMESCOUNT, 1);
    Frames(49);
    EXPECT_EQ(Windows(_ZK_STDDLG_MESSAGE_HOOK).size(), 1u) << timebase;
    Frames(2);
    EXPECT_TRUE(Windows(_ZK_STDDLG_MESSAGE_HOOK).empty()) << timebase;
    EXPECT_EQ(gMESCOUNT, 0);
  }
}

TEST_F(MessageTest, HidingEarlyAbortsTheDelayAndAMinimumCountsFromTheMomentShown) {
  // Early: the delay is aborted and the window goes at once.
  EXPECT_EQ(ZK_STDDLG_MESSAGE_SHOW(PStr("Timed"), 3), nullptr);
  ZKWIND* timed = Windows(_ZK_STDDLG_MESSAGE_HOOK).at(0);
  _ZKASYNC_* timer = static_cast<ZK_STDDLG_MESSAGE_STATE*>(ZK_WIND_EXTRA(timed))->timer;
  ASSERT_NE(timer, nullptr);
  ZK_STDDLG_MESSAGE_HIDE(timed, 0);
  EXPECT_TRUE(Windows(_ZK_STDDLG_MESSAGE_HOOK).empty());
  EXPECT_EQ(gMESCOUNT, 0);
  ASSERT_TRUE(_ZK_ASYNC_IN_LIST(timer));
  EXPECT_TRUE(timer->finished);
  Frames(100);  // its time passing closes nothing (a freed window)

  // Shown two seconds before midnight, hidden with a minimum of 5 seconds:
  // the wait ends 5 seconds after it was shown, not a day later.
  PLAT_CLOCK_FAKE_SET(2000000000ull, kNearMidnight, 0, 0);
  ZKWIND* w = ZK_STDDLG_MESSAGE_SHOW(PStr("Lasting"), 0);
  ASSERT_NE(w, nullptr);
  u64 waited = 0;
  EveryPass([&] {
    PLAT_CLOCK_FAKE_ADVANCE(40000);
    waited += 40000;
    ASSERT_LT(waited, 60000000ull) << "still waiting after a minute";
  });
  ZK_STDDLG_MESSAGE_HIDE(w, 5);
  EXPECT_GE(waited, 5000000ull);
  EXPECT_LE(waited, 5100000ull);
  EXPECT_TRUE(Windows(_ZK_STDDLG_MESSAGE_HOOK).empty());
  EXPECT_EQ(gMESCOUNT, 0);

  // Closed by other code during the wait: nothing is killed twice, and the
  // count stays as it was for a window killed otherwise.
  w = ZK_STDDLG_MESSAGE_SHOW(PStr("Lasting"), 0);
  EveryPass([&] {
    PLAT_CLOCK_FAKE_ADVANCE(40000);
    if (ZK_WIND_EXISTS(w)) ZK_WIND_KILL(w);
  });
  ZK_STDDLG_MESSAGE_HIDE(w, 5);
  EXPECT_EQ(gMESCOUNT, 1);
}

// Killed by the window module, as every window is at exit (kill-all keeps
// the elements' memory for the exit, so the test kills the one window).
TEST_F(MessageTest, ATimedMessageKilledOtherwiseLeavesNoDelayBehind) {
  EXPECT_EQ(ZK_STDDLG_MESSAGE_SHOW(PStr("Timed"), 2), nullptr);
  ZKWIND* w = Windows(_ZK_STDDLG_MESSAGE_HOOK).at(0);
  _ZKASYNC_* timer = static_cast<ZK_STDDLG_MESSAGE_STATE*>(ZK_WIND_EXTRA(w))->timer;
  ZK_WIND_KILL(w);
  EXPECT_TRUE(timer->finished);
  // Its time passes: nothing happens to the freed window.
  Frames(120);
  EXPECT_TRUE(Windows(_ZK_STDDLG_MESSAGE_HOOK).empty());
  EXPECT_EQ(gMESCOUNT, 1);
  // Hiding what is no message window does nothing.
  ZK_STDDLG_MESSAGE_HIDE(nullptr, 0);
  EXPECT_EQ(gMESCOUNT, 1);
}

TEST_F(MessageTest, TheProgressBarTakesDoneOverTotalOf255) {
  ZKWIND* w = PROG_SETUP(PStr("Sending file"));
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(gPROGCNT, 1u);
  EXPECT_EQ(Elem(w, 1)->type, ZK_ELEM_PROGRESS);
  EXPECT_EQ(Elem(w, 1)->maximum, 255u);
  EXPECT_EQ(Elem(w, 2)->type, ZK_ELEM_GROUP_BOX);
  struct Case {
    f32 done, total;
    u32 bar;
  } cases[] = {
      {50, 100, 127},
      {0, 0, 0},  // 0 / 0 is no progress
      {200, 100, 510},
      {1, 0, 4294967295u},
      {-5, 100, 0},
      {std::numeric_limits<f32>::quiet_NaN(), 100, 0},
  };
  for (const Case& c : cases) {
    PROG_DRAW(w, c.total, c.done);
    EXPECT_EQ(Elem(w, 1)->value, c.bar) << c.done << " / " << c.total;
  }
  PROG_EXIT(w);
  EXPECT_EQ(gPROGCNT, 0u);
  EXPECT_TRUE(Windows(_ZK_STDDLG_PROGRESS_HOOK).empty());
  PROG_EXIT(nullptr);
  PROG_SETUP_WIND_TITLE(nullptr, PStr("x"));
  EXPECT_EQ(gPROGCNT, 0u);
}

TEST_F(MessageTest, EachProgressWindowOpens20PixelsRightAndDownOfTheLast) {
  ZKWIND* w[3] = {PROG_SETUP(PStr("Receiving file")), PROG_SETUP(PStr("Sending file")),
                  PROG_SETUP(PStr("Sending file"))};
  for (ZKWIND* p : w) ASSERT_NE(p, nullptr);
  EXPECT_EQ(gPROGCNT, 3u);
  EXPECT_EQ(Content(w[2]).left - Content(w[0]).left, 40);
  EXPECT_EQ(Content(w[2]).top - Content(w[0]).top, 40);
  PROG_SETUP_WIND_TITLE(w[1], PStr("Show 12.mov"));
  u8 title[256] = {0};
  ZK_WIND_GET_PROPERTY(w[1], 11, title);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(title + 1), title[0]), "Show 12.mov");
  PROG_DRAW(w[0], 100, 30);
  PROG_DRAW(w[1], 100, 75);
  Png(w[0], "stddlg_progress_1.png");
  Png(w[1], "stddlg_progress_2.png");
  for (ZKWIND* p : w) PROG_EXIT(p);
  EXPECT_EQ(gPROGCNT, 0u);
}

}  // namespace
}  // namespace zktest
