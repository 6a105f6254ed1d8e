// Pane containers on the headless window manager: selection shows and hides
// pane children (made, hidden, destroyed or kept), refusals, routing of
// clicks to the pane under the mouse, nested containers, Tab across panes,
// the area following a growing window, and killing a container.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "gui/pane/pane.h"
#include "gui/wind_fixture.h"

namespace zktest {
namespace {

// Window 600: a button, the container area (a user item) and a second area
// for a second container. Pane lists 610 (a check box and a button) and 611
// (a button where 610 has its check box, and a user item that may hold a
// nested container); 612 a single button.
const char* kPaneResources =
    "DLOG 600\n  rect 100 100 300 500\n  ditl 600\n  title \"Panes\"\n"
    "DITL 600\n"
    "  button 170 10 190 90 \"Own\"\n"
    "  user 10 10 160 190\n"
    "  user 10 200 160 390\n"
    "DITL 610\n"
    "  check 10 10 26 120 \"Alpha\"\n"
    "  button 40 10 60 120 \"Go\"\n"
    "DITL 611\n"
    "  button 10 10 30 120 \"Beta\"\n"
    "  user 40 10 140 170\n"
    "DITL 612\n"
    "  button 10 10 30 120 \"Gamma\"\n";

constexpr u32 kA = FOURCC("PanA"), kB = FOURCC("PanB"), kC = FOURCC("PanC");

struct PaneEvent {
  u32 pane;
  i16 message;
  i16 index;
};

std::vector<PaneEvent> gPaneLog;
std::map<std::pair<u32, i16>, u32> gPaneAnswers;
std::function<void(ZKWIND*, i16)> gPaneOn;

u32 PaneHook(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data, uintptr_t) {
  gPaneLog.push_back({w->classId, message, index});
  if (gPaneOn) gPaneOn(w, message);
  auto it = gPaneAnswers.find({w->classId, message});
  if (it != gPaneAnswers.end()) return it->second;
  return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
}

std::vector<i16> Messages(u32 pane) {
  std::vector<i16> out;
  for (auto& e : gPaneLog)
    if (e.pane == pane && e.message != ZK_WMSG_DRAW) out.push_back(e.message);
  return out;
}

class PaneTest : public WindTest {
 protected:
  ZKWIND* w = nullptr;

  static void SetUpTestSuite() { PackResources(std::string(kWindResources) + kPaneResources); }

  void SetUp() override {
    WindTest::SetUp();
    gPaneLog.clear();
    gPaneAnswers.clear();
    gPaneOn = nullptr;
    gDLGRESULT = 0;
    w = Make(600, ZK_VIEW_FLAG_DOCUMENT);
    ASSERT_NE(w, nullptr);
    ZK_WIND_SHOW(w);
  }
  void TearDown() override {
    gPaneOn = nullptr;
    while (w && w->panes) ZK_PANE_KILL(w->panes);
    WindTest::TearDown();
  }

  ZK_PANE* Container(u32 flags, u16 element = 2) {
    ZK_PANE* p = ZK_PANE_NEW(w, element, nullptr, flags | ZK_PANE_ELEMENT_AREA | ZK_PANE_NO_TABS);
    EXPECT_NE(p, nullptr);
    EXPECT_TRUE(ZK_PANE_ADD(p, PStr("A"), kA, 610, 0, PaneHook, 0));
    EXPECT_TRUE(ZK_PANE_ADD(p, PStr("B"), kB, 611, 0, PaneHook, 0));
    return p;
  }
  static ZKWIND* ChildOf(ZK_PANE* p, u32 id) {
    for (u16 i = 0; i < p->entryCount; ++i)
      if (p->entries[i].paneId == id) return p->entries[i].window;
    return nullptr;
  }
  Point Global(ZKWIND* c, u16 index) { return Centre(c, index); }
  bool Black(ZKWIND* c, i16 h, i16 v) {
    const CV_RGB px = Pixel(c, h, v);
    return px.red < 0x4000 && px.green < 0x4000 && px.blue < 0x4000;
  }
};

TEST_F(PaneTest, SelectingShowsOnePaneAndDestroysTheOneLeft) {
  ZK_PANE* p = Container(0);
  EXPECT_EQ(ZK_PANE_GET_SELECTED(p), 0u);
  EXPECT_EQ(ChildOf(p, kA), nullptr);  // made on first show only
  gWind = WindLog{};

  ASSERT_TRUE(ZK_PANE_SELECT(p, kA, 1));
  ZKWIND* a = ZK_PANE_GET_SELECTED_WIND(p);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(ZK_PANE_GET_PANE(a), p);
  EXPECT_EQ(a->view, w->view);
  EXPECT_EQ(gWINDLIST, a);  // pane children head the window list
  EXPECT_FALSE(a->flags & ZK_WIND_SUPPRESSED);
  EXPECT_EQ(Messages(kA), (std::vector<i16>{ZK_WMSG_CREATE, ZK_WMSG_PANE_WILL_SHOW, ZK_WMSG_PANE_SHOWN}));
  // The pane's items sit in the area (the element's rectangle, top-left 10, 10).
  EXPECT_EQ(Elem(a, 1)->rect.top, 20);
  EXPECT_EQ(Elem(a, 1)->rect.left, 20);
  EXPECT_TRUE(Black(a, 20, 55));  // the "Go" button's frame is drawn
  // The container's own hook hears of the switch.
  EXPECT_EQ(gWind.Count(ZK_WMSG_VALUE_CHANGED, 2), 1u);

  gPaneLog.clear();
  EXPECT_TRUE(ZK_PANE_SELECT(p, kA, 1));  // the current pane again: nothing happens
  EXPECT_TRUE(gPaneLog.empty());

  ASSERT_TRUE(ZK_PANE_SELECT(p, kB, 1));
  // Every window of the view is asked whether it may go (21) first.
  EXPECT_EQ(Messages(kA), (std::vector<i16>{ZK_WMSG_MAY_CLOSE, ZK_WMSG_PANE_REMOVED_CLEAR, ZK_WMSG_PANE_HIDDEN,
                                            ZK_WMSG_CLOSING, ZK_WMSG_DISPOSED}));
  EXPECT_FALSE(ZK_WIND_EXISTS(a));
  EXPECT_EQ(ChildOf(p, kA), nullptr);
  EXPECT_EQ(ZK_PANE_GET_SELECTED(p), kB);
  EXPECT_FALSE(Black(w, 20, 55));  // A's button is erased; B has an empty item there
  EXPECT_TRUE(Black(w, 20, 25));   // B's button frame

  // An unknown id takes the current pane down and selects nothing.
  ZKWIND* b = ZK_PANE_GET_SELECTED_WIND(p);
  EXPECT_FALSE(ZK_PANE_SELECT(p, FOURCC("None"), 1));
  EXPECT_FALSE(ZK_WIND_EXISTS(b));
  EXPECT_EQ(ZK_PANE_GET_SELECTED_WIND(p), nullptr);
  EXPECT_EQ(ZK_PANE_GET_SELECTED(p), 0u);
}

TEST_F(PaneTest, AContainerThatKeepsAllPanesHidesWithoutDestroying) {
  ZK_PANE* p = Container(ZK_PANE_KEEP_ALL);
  ZKWIND* a = ChildOf(p, kA);
  ZKWIND* b = ChildOf(p, kB);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(Messages(kA), (std::vector<i16>{ZK_WMSG_CREATE, ZK_WMSG_PANE_HIDDEN}));
  EXPECT_TRUE(a->flags & ZK_WIND_SUPPRESSED);
  EXPECT_EQ(ZK_WIND_GET_GDI(w)->drawLock, 0);

  ASSERT_TRUE(ZK_PANE_SELECT(p, kA, 1));
  ZK_ELEMENT_SETVAL(a, 1, 1);
  gPaneLog.clear();
  ASSERT_TRUE(ZK_PANE_SELECT(p, kB, 1));
  EXPECT_EQ(Messages(kA), (std::vector<i16>{ZK_WMSG_MAY_CLOSE, ZK_WMSG_PANE_REMOVED_CLEAR, ZK_WMSG_PANE_HIDDEN}));
  EXPECT_EQ(Messages(kB), (std::vector<i16>{ZK_WMSG_MAY_CLOSE, ZK_WMSG_PANE_WILL_SHOW, ZK_WMSG_PANE_SHOWN}));
  ASSERT_TRUE(ZK_WIND_EXISTS(a));
  EXPECT_TRUE(a->flags & ZK_WIND_SUPPRESSED);
  ASSERT_TRUE(ZK_PANE_SELECT(p, kA, 1));
  EXPECT_EQ(ZK_ELEMENT_GETVAL(a, 1), 1);  // the pane child kept its state

  // Killing the container destroys every child and puts the hooks back.
  ZKELEMENT* area = Elem(w, 2);
  gPaneLog.clear();
  ZK_PANE_KILL(p);
  EXPECT_FALSE(ZK_WIND_EXISTS(a));
  EXPECT_FALSE(ZK_WIND_EXISTS(b));
  EXPECT_EQ(Messages(kB), (std::vector<i16>{ZK_WMSG_PANE_REMOVED_CLEAR, ZK_WMSG_PANE_HIDDEN, ZK_WMSG_CLOSING,
                                            ZK_WMSG_DISPOSED}));
  EXPECT_EQ(w->hook, &TestWindowHook);
  EXPECT_EQ(w->savedHook, nullptr);
  EXPECT_EQ(w->panes, nullptr);
  EXPECT_NE(area->hook, &_ZK_PANE_ELEMENT_HOOK);
}

TEST_F(PaneTest, APaneThatRefusesKeepsTheSelectionAsItWas) {
  struct Case {
    const char* name;
    u32 refuser;
    i16 message;
    u32 selectedAfter;
  };
  for (const Case& c : {Case{"the current pane refuses to go", kA, ZK_WMSG_MAY_CLOSE, kA},
                        Case{"the new pane refuses to be made", kB, ZK_WMSG_CREATE, 0}}) {
    SCOPED_TRACE(c.name);
    ZK_PANE* p = Container(0);
    ASSERT_TRUE(ZK_PANE_SELECT(p, kA, 1));
    gPaneAnswers[{c.refuser, c.message}] = 1;
    EXPECT_FALSE(ZK_PANE_SELECT(p, kB, 1));
    EXPECT_EQ(ZK_PANE_GET_SELECTED(p), c.selectedAfter);
    EXPECT_EQ(ChildOf(p, kB), nullptr);
    EXPECT_EQ(ZK_WIND_GET_GDI(w)->drawLock, 0);
    gPaneAnswers.clear();
    ZK_PANE_KILL(p);
  }
}

TEST_F(PaneTest, ClicksReachTheShownPaneUnderTheMouseOnly) {
  ZK_PANE* p = Container(ZK_PANE_KEEP_ALL);
  ASSERT_TRUE(ZK_PANE_SELECT(p, kB, 1));
  ZKWIND* a = ChildOf(p, kA);
  ZKWIND* b = ChildOf(p, kB);
  // A's check box lies under B's button; only the shown pane gets the hit.
  gWind = WindLog{};
  gPaneLog.clear();
  Click(Global(b, 1));
  ASSERT_EQ(gPaneLog.size(), 2u);
  EXPECT_EQ(gPaneLog[0].pane, kB);
  EXPECT_EQ(gPaneLog[1].pane, kB);
  EXPECT_EQ(gPaneLog[1].message, ZK_WMSG_HIT);
  EXPECT_EQ(gPaneLog[1].index, 1);
  EXPECT_EQ(ZK_ELEMENT_GETVAL(a, 1), 0);
  EXPECT_EQ(gWind.Count(ZK_WMSG_HIT), 0u);  // the container hook heard nothing

  // A click on the window's own button stays with the window.
  gPaneLog.clear();
  Click(Centre(w, 1));
  EXPECT_EQ(gWind.Count(ZK_WMSG_HIT, 1), 1u);
  for (auto& e : gPaneLog) EXPECT_NE(e.message, ZK_WMSG_HIT);
}

TEST_F(PaneTest, ANestedContainerGetsTheClicksOverItsArea) {
  ZK_PANE* p = Container(0);
  ZK_PANE* nested = nullptr;
  // Pane B holds a container on its user item with pane C, shown with B.
  gPaneOn = [&](ZKWIND* c, i16 message) {
    if (c->classId == kB && message == ZK_WMSG_CREATE) {
      nested = ZK_PANE_NEW(c, 2, nullptr, ZK_PANE_ELEMENT_AREA | ZK_PANE_NO_TABS);
      ZK_PANE_ADD(nested, PStr("C"), kC, 612, 0, PaneHook, 0);
    }
    if (c->classId == kB && message == ZK_WMSG_PANE_SHOWN) ZK_PANE_SELECT(nested, kC, 1);
  };
  ASSERT_TRUE(ZK_PANE_SELECT(p, kB, 1));
  ASSERT_NE(nested, nullptr);
  ZKWIND* c = ZK_PANE_GET_SELECTED_WIND(nested);
  ASSERT_NE(c, nullptr);
  // C's button sits in the nested area, which sits in the outer one.
  EXPECT_EQ(Elem(c, 1)->rect.top, 10 + 40 + 10);
  EXPECT_EQ(Elem(c, 1)->rect.left, 10 + 10 + 10);

  gPaneLog.clear();
  Click(Centre(c, 1));
  ASSERT_FALSE(gPaneLog.empty());
  EXPECT_EQ(gPaneLog.back().pane, kC);
  EXPECT_EQ(gPaneLog.back().message, ZK_WMSG_HIT);

  // B going down takes the nested container and C with it.
  gPaneOn = nullptr;
  gPaneLog.clear();
  ASSERT_TRUE(ZK_PANE_SELECT(p, kA, 1));
  EXPECT_FALSE(ZK_WIND_EXISTS(c));
  EXPECT_EQ(Messages(kC).back(), ZK_WMSG_DISPOSED);
  for (ZKWIND* x = gWINDLIST; x; x = x->next) EXPECT_NE(x->classId, kB);
}

TEST_F(PaneTest, TabMovesFromPaneToPaneAndBackToTheWindow) {
  ZK_PANE* left = ZK_PANE_NEW(w, 2, nullptr, ZK_PANE_ELEMENT_AREA | ZK_PANE_NO_TABS);
  ZK_PANE* right = ZK_PANE_NEW(w, 3, nullptr, ZK_PANE_ELEMENT_AREA | ZK_PANE_NO_TABS);
  ZK_PANE_ADD(left, PStr("A"), kA, 610, 0, PaneHook, 0);
  ZK_PANE_ADD(right, PStr("B"), kB, 610, 0, PaneHook, 0);
  gPaneOn = [](ZKWIND* c, i16 message) {
    if (message != ZK_WMSG_CREATE) return;
    ZK_WIND_ADD_FOCUS(c, 1);
    ZK_WIND_ADD_FOCUS(c, 2);
  };
  ASSERT_TRUE(ZK_PANE_SELECT(left, kA, 1));
  ASSERT_TRUE(ZK_PANE_SELECT(right, kB, 1));
  ZK_WIND_ADD_FOCUS(w, 1);
  ZK_WIND_ADD_FOCUS(w, 2);
  ZKWIND* a = ZK_PANE_GET_SELECTED_WIND(left);
  ZKWIND* b = ZK_PANE_GET_SELECTED_WIND(right);

  struct Step {
    ZKWIND* window;
    u16 index;
  };
  ZK_WIND_SETFOCUS(a, 1);
  for (const Step& s : {Step{a, 2}, Step{b, 1}, Step{b, 2}, Step{w, 1}}) {
    Key(9);
    u16 index = 0;
    EXPECT_EQ(ZK_WIND_GETFOCUS(&index), s.window);
    EXPECT_EQ(index, s.index);
  }
}

TEST_F(PaneTest, AWholeViewAreaFollowsTheWindowOnlyWhenAsked) {
  for (const u32 follow : {0u, u32(ZK_PANE_FOLLOW_GROW)}) {
    SCOPED_TRACE(follow);
    ZK_VIEW_SET_SIZE(w->view, 400, 200, 0);
    ZK_PANE* p = ZK_PANE_NEW(w, 3, nullptr, ZK_PANE_NO_TABS | follow);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->flags & ZK_PANE_WHOLE_VIEW);
    Rect r{};
    ZK_PANE_GET_POS(p, &r);
    EXPECT_EQ(r.bottom, 200);
    EXPECT_EQ(r.right, 400);
    // Zooming resizes the window through its hooks, as a drag of the grow box does.
    ZK_VIEW_ZOOM(w->view, ZK_VIEW_ZOOM_FULL);
    i16 cw = 0, ch = 0;
    ZK_VIEW_GET_SIZE(w->view, &cw, &ch);
    EXPECT_GT(cw, 400);  // the view resized itself either way
    ZK_PANE_GET_POS(p, &r);
    EXPECT_EQ(r.bottom, follow ? ch : 200);
    EXPECT_EQ(r.right, follow ? cw : 400);
    ZK_VIEW_ZOOM(w->view, ZK_VIEW_ZOOM_STANDARD);
    ZK_PANE_KILL(p);
  }
}

TEST_F(PaneTest, MovingTheAreaCarriesThePanesAndLetsTheShownOneFitIt) {
  ZK_PANE* p = Container(0);
  ASSERT_TRUE(ZK_PANE_SELECT(p, kA, 1));
  ZKWIND* a = ZK_PANE_GET_SELECTED_WIND(p);
  // The shown pane answers the fit (12) with a smaller bottom.
  auto fit = [](ZKWIND* c, i16 message, i16, i16, ZKELEMENT*, void* data, uintptr_t) -> u32 {
    if (message == ZK_WMSG_GROW && data) static_cast<Point*>(data)->v = 90;
    return ZK_WIND_HANDLE_STD_EVENT(c, u16(message), 0, 0, nullptr, data);
  };
  p->entries[p->selected].hook = fit;
  ASSERT_TRUE(ZK_PANE_SET_POS(p, 30, 40, 150, 120));
  Rect r{};
  ZK_PANE_GET_POS(p, &r);
  EXPECT_EQ(r.top, 40);
  EXPECT_EQ(r.left, 30);
  EXPECT_EQ(r.right, 180);
  EXPECT_EQ(r.bottom, 90);
  // The pane's items moved with the corner (from 10, 10 to 30, 40).
  EXPECT_EQ(Elem(a, 1)->rect.top, 20 + 30);
  EXPECT_EQ(Elem(a, 1)->rect.left, 20 + 20);
  // Without tabs the container element follows the area.
  EXPECT_EQ(Elem(w, 2)->rect.bottom, 90);
  EXPECT_EQ(Elem(w, 2)->rect.left, 30);
  // 65535 keeps a value.
  ASSERT_TRUE(ZK_PANE_SET_POS(p, i16(65535), 50, 65535, i16(65535)));
  ZK_PANE_GET_POS(p, &r);
  EXPECT_EQ(r.left, 30);
  EXPECT_EQ(r.top, 50);
  EXPECT_EQ(r.right, 180);
  EXPECT_EQ(Elem(a, 1)->rect.top, 20 + 40);
  EXPECT_FALSE(ZK_PANE_SET_POS(nullptr, 0, 0, 0, 0));
}

TEST_F(PaneTest, KillingTheWindowTakesItsContainersAlong) {
  ZK_PANE* p = Container(ZK_PANE_KEEP_ALL);
  ZKWIND* a = ChildOf(p, kA);
  ZK_WIND_KILL(w);
  w = nullptr;
  EXPECT_FALSE(ZK_WIND_EXISTS(a));
  EXPECT_EQ(gWINDLIST, nullptr);
}

TEST_F(PaneTest, NewFailsWithoutTheElement) {
  EXPECT_EQ(ZK_PANE_NEW(w, 99, nullptr, ZK_PANE_NO_TABS), nullptr);
  EXPECT_EQ(ZK_PANE_NEW(nullptr, 2, nullptr, 0), nullptr);
  EXPECT_EQ(w->panes, nullptr);
  EXPECT_EQ(w->hook, &TestWindowHook);
  EXPECT_FALSE(ZK_PANE_ADD(nullptr, PStr("x"), 1, 610, 0, PaneHook, 0));
  EXPECT_FALSE(ZK_PANE_SELECT(nullptr, 1, 0));
}

}  // namespace
}  // namespace zktest
