// The preferences dialog on the headless window manager: two panels switched
// by a click in the list and then confirmed or cancelled (what each panel's
// hook hears, 38 only for applied panels), the one-panel layout, a panel
// that makes the area grow, panel item hits, the appearance button, the
// failures, and a PNG of the dialog.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/str/str.h"
#include "gui/button/button.h"
#include "gui/dlg_fixture.h"
#include "gui/pp/pp.h"
#include "gui/rv/rv.h"
#include "gui/slider/slider.h"
#include "gui/widget/widget.h"

namespace zktest {
namespace {

// Panel 2101: a check box and a label; 2102: a button; 2103: one item that
// reaches far below and right of the default area.
const char* kPpResources =
    "DITL 2101\n"
    "  check 30 24 46 200 \"Start playing at once\"\n"
    "  static 60 24 76 300 \"Players start as soon as they are ready.\"\n"
    "DITL 2102\n"
    "  button 30 24 50 144 \"Test Connection\"\n"
    "DITL 2103\n"
    "  check 380 24 400 440 \"Far away\"\n";

struct PanelEvent {
  uintptr_t panel;
  i16 message;
  i16 index;
};
std::vector<PanelEvent> gPanelLog;

u32 PanelHook(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data, uintptr_t ref) {
  if (message != ZK_WMSG_DRAW && message != ZK_WMSG_IDLE && message != ZK_WMSG_CURSOR)
    gPanelLog.push_back({ref, message, index});
  (void)w, (void)parameter, (void)e, (void)data;
  return 0;
}

std::vector<i16> Heard(uintptr_t panel) {
  std::vector<i16> out;
  for (auto& e : gPanelLog)
    if (e.panel == panel && (e.message == 18 || e.message == 8 || e.message == 9 || e.message == 19 ||
                             e.message == 38 || e.message == 39))
      out.push_back(e.message);
  return out;
}

class PpTest : public DlgTest {
 protected:
  PP_DIALOG* d = nullptr;
  zktest::RealWidgets widgets;

  static void SetUpTestSuite() { PackResources(std::string(kWindResources) + kPpResources); }
  void SetUp() override {
    DlgTest::SetUp();
    // The real widgets, so the dialog looks as it does in the application.
    widgets.Install(false);
    gPanelLog.clear();
    d = PP_INIT(0, 0, PStr("Settings"));
    ASSERT_NE(d, nullptr);
  }
  void TearDown() override {
    PP_KILL(d);
    DlgTest::TearDown();
    widgets.Restore();
  }
  void TwoPanels() {
    ASSERT_TRUE(PP_ADD_PANEL(d, PStr("General"), 2101, 4560, PanelHook, 1, FOURCC("gene")));
    ASSERT_TRUE(PP_ADD_PANEL(d, PStr("Network"), 2102, 0, PanelHook, 2, FOURCC("netw")));
  }
  // A click in the middle of the list's row.
  static void ClickRow(PP_DIALOG* d, u16 row) {
    const Rect c = d->list.contentRect;
    const Point local{i16(c.top + row * d->list.rowHeight + d->list.rowHeight / 2), i16((c.left + c.right) / 2)};
    Point g{};
    ZK_VIEW_LOCAL_TO_GLOBAL_POINT(d->window->view, local, &g);
    Click(g);
  }
  static std::string Title(ZKWIND* w, u16 index) {
    const u8* t = ZK_ELEMENT_FIND_BY_INDEX(w->elements, index)->title;
    return std::string(reinterpret_cast<const char*>(t + 1), t[0]);
  }
};

TEST_F(PpTest, SwitchingAppliesThePanelLeftAndOnlyConfirmingAppliesTheLastOne) {
  struct Case {
    const char* name;
    u16 button;
    u8 result;
    std::vector<i16> second;
  };
  for (const Case& c : {Case{"confirmed", PP_CONFIRM, 1, {18, 8, 38, 9, 19}},
                        Case{"cancelled", PP_CANCEL, 0, {18, 8, 39, 9, 19}}}) {
    SCOPED_TRACE(c.name);
    PP_KILL(d);
    d = PP_INIT(0, 0, PStr("Settings"));
    TwoPanels();
    gPanelLog.clear();
    bool sawFirst = false, sawSecond = false;
    Then([&] {
      ZKWIND* w = Running();
      ASSERT_EQ(w, d->window);
      EXPECT_EQ(ZK_WIND_GETFOCUS(nullptr), w);
      // Panel 1 is up: its check box is element 1, the list knows two rows.
      sawFirst = RunningElem(1) && RunningElem(1)->type == ZK_ELEM_CHECK_BOX;
      EXPECT_EQ(d->list.rowCount, 2u);
      EXPECT_EQ(Title(w, PP_FRAME), "Settings");
      ClickRow(d, 1);
    });
    Then([&] {
      EXPECT_EQ(d->current, 1);
      sawSecond = RunningElem(1) && RunningElem(1)->type == ZK_ELEM_PUSH_BUTTON && !RunningElem(2);
      u16 focus = 0;
      ZK_WIND_GETFOCUS(&focus);
      EXPECT_EQ(focus, PP_LIST);
      ZK_WIND_HIT_ELEMENT(Running(), i16(c.button));
    });
    EXPECT_EQ(PP_HANDLE_PANEL(d), c.result);
    EXPECT_TRUE(sawFirst);
    EXPECT_TRUE(sawSecond);
    EXPECT_EQ(Heard(1), (std::vector<i16>{18, 8, 9, 38, 19}));
    EXPECT_EQ(Heard(2), c.second);
    EXPECT_EQ(d->window, nullptr);
    EXPECT_EQ(gWINDLIST, nullptr);
  }
}

TEST_F(PpTest, EachRunStartsWithTheFirstPanel) {
  TwoPanels();
  Then([&] { ClickRow(d, 1); });
  Then([] { ZK_WIND_HIT_ELEMENT(Running(), i16(PP_CONFIRM)); });
  EXPECT_EQ(PP_HANDLE_PANEL(d), 1);
  gPanelLog.clear();
  Then([&] {
    EXPECT_EQ(d->current, 0);
    ZK_WIND_HIT_ELEMENT(Running(), i16(PP_CANCEL));
  });
  EXPECT_EQ(PP_HANDLE_PANEL(d), 0);
  EXPECT_EQ(Heard(1), (std::vector<i16>{18, 8, 39, 9, 19}));
  EXPECT_TRUE(Heard(2).empty());
}

TEST_F(PpTest, APanelItemHitGoesToItsHookAndKeepsTheDialogOpen) {
  TwoPanels();
  PP_ADD_STD_PREFS(d);
  Then([] {
    Click(Centre(Running(), 1));                          // the panel's check box
    ZK_WIND_HIT_ELEMENT(Running(), i16(PP_APPEARANCE));  // the editor is not here: nothing happens
  });
  Then([] {
    EXPECT_NE(Running(), nullptr);
    ZK_WIND_HIT_ELEMENT(Running(), i16(PP_CANCEL));
  });
  EXPECT_EQ(PP_HANDLE_PANEL(d), 0);
  size_t hits = 0;
  for (auto& e : gPanelLog) hits += (e.panel == 1 && e.message == ZK_WMSG_HIT && e.index == 1);
  EXPECT_EQ(hits, 1u);
}

TEST_F(PpTest, OnePanelHasNoListAndTitlesTheFrameWithItsName) {
  struct Case {
    const char* name;
    bool standard;
  };
  for (const Case& c : {Case{"without the standard panels", false}, Case{"with them", true}}) {
    SCOPED_TRACE(c.name);
    PP_KILL(d);
    d = PP_INIT(0, 0, PStr("Settings"));
    ASSERT_TRUE(PP_ADD_PANEL(d, PStr("Network"), 2102, 0, PanelHook, 2, 0));
    if (c.standard) PP_ADD_STD_PREFS(d);
    Then([&] {
      ZKWIND* w = Running();
      EXPECT_FALSE(ZK_ELEMENT_GETVIS(w, PP_LIST));
      EXPECT_EQ(Title(w, PP_FRAME), "Network:");
      EXPECT_EQ(ZK_ELEMENT_FIND_BY_INDEX(w->elements, PP_FRAME)->type, ZK_ELEM_GROUP_BOX);
      EXPECT_EQ(bool(ZK_ELEMENT_GETVIS(w, PP_APPEARANCE)), c.standard);
      Rect frame{};
      ZK_ELEMENT_GETPOS(w, PP_FRAME, &frame);
      i16 cw = 0, ch = 0;
      ZK_VIEW_GET_SIZE(w->view, &cw, &ch);
      EXPECT_EQ(cw, frame.right + 10);
      ZK_WIND_HIT_ELEMENT(w, i16(PP_CONFIRM));
    });
    EXPECT_EQ(PP_HANDLE_PANEL(d), 1);
  }
}

TEST_F(PpTest, APanelBeyondTheDefaultAreaMakesTheAreaAndTheListGrow) {
  TwoPanels();
  ASSERT_TRUE(PP_ADD_PANEL(d, PStr("Far"), 2103, 0, PanelHook, 3, 0));
  EXPECT_EQ(d->maxBottom, 400);
  EXPECT_EQ(d->maxRight, 440);
  Then([&] {
    ZKWIND* w = Running();
    Rect list{}, frame{};
    ZK_ELEMENT_GETPOS(w, PP_LIST, &list);
    ZK_ELEMENT_GETPOS(w, PP_FRAME, &frame);
    // The list is asked for the largest bottom plus 60 (whole rows of 48).
    EXPECT_EQ(list.bottom - list.top, (400 + 60) / 48 * 48);
    EXPECT_GE(d->area.bottom, 400);
    EXPECT_EQ(d->area.bottom, list.bottom - 33);
    EXPECT_EQ(d->area.right, 450);
    EXPECT_EQ(frame.right, 452);
    EXPECT_EQ(list.left, frame.right + 11);
    ZK_WIND_HIT_ELEMENT(w, i16(PP_CANCEL));
  });
  EXPECT_EQ(PP_HANDLE_PANEL(d), 0);
}

TEST_F(PpTest, AMissingItemListOrNoPanelsFailWithoutADialog) {
  EXPECT_FALSE(PP_ADD_PANEL(d, PStr("Gone"), 2999, 0, PanelHook, 9, 0));
  EXPECT_EQ(d->panelCount, 0);
  // Without panels the appearance editor would open; it is not here yet.
  EXPECT_EQ(PP_HANDLE_PANEL(d), 0);
  EXPECT_EQ(PP_HANDLE_PANEL(nullptr), 0);
  EXPECT_EQ(gWINDLIST, nullptr);
  EXPECT_EQ(gPasses, 0u);
  PP_ADD_STD_PREFS(nullptr);
  PP_KILL(nullptr);
}

TEST_F(PpTest, PictureOfTheDialog) {
  TwoPanels();
  PP_ADD_STD_PREFS(d);
  Then([&] {
    ZKWIND* w = Running();
    ZK_WIND_REFRESH(w);
    const std::string path = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "pp_dialog.png").string();
    EXPECT_TRUE(PLAT_WIN_WRITE_PNG(w->view->window, path.c_str()));
    ZK_WIND_HIT_ELEMENT(w, i16(PP_CANCEL));
  });
  EXPECT_EQ(PP_HANDLE_PANEL(d), 0);
}

}  // namespace
}  // namespace zktest
