// The tab control on the headless window manager: layout by style, titles,
// clicks (scripted and direct) in both modes, disabled and hidden tabs, the
// arrow keys, drawing (pixels and a PNG), and a pane container whose tabs
// select its panes.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/str/str.h"
#include "gui/pane/pane.h"
#include "gui/tab/tab.h"
#include "gui/wind_fixture.h"

namespace zktest {
namespace {

// Window 650: a strip for a tab control and an area for a container.
// Pane lists 660 and 661 hold one button each.
const char* kTabResources =
    "DLOG 650\n  rect 100 100 400 600\n  ditl 650\n  title \"Tabs\"\n"
    "DITL 650\n"
    "  user 10 10 20 300\n"
    "  user 100 10 290 480\n"
    "DITL 660\n"
    "  button 20 10 40 120 \"First\"\n"
    "DITL 661\n"
    "  button 20 10 40 120 \"Second\"\n";

constexpr u32 kA = FOURCC("TabA"), kB = FOURCC("TabB"), kC = FOURCC("TabC");

// Keyed by window class id and message; the value is what PaneHook returns for that pair. It
// outlives a single test, so SetUp empties it.
std::map<std::pair<u32, i16>, u32> gPaneAnswers;

// Looks up an answer under the child window's class id and the message, and returns it without
// running the standard handler. Tests store answers under pane ids such as kA, so this works
// because a pane's window carries the pane's id as its class id. Without an entry the message
// takes the standard path.
u32 PaneHook(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data, uintptr_t) {
  auto it = gPaneAnswers.find({w->classId, message});
  if (it != gPaneAnswers.end()) return it->second;
  return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
}

class TabTest : public WindTest {
 protected:
  ZKWIND* w = nullptr;

  // The base resources are packed together with the tab ones in one set. TabPaneTest inherits this
  // function, so its pane lists 660 and 661 come from here too.
  static void SetUpTestSuite() { PackResources(std::string(kWindResources) + kTabResources); }

  // The tab module is installed before the window is made. A failed ASSERT leaves SetUp with w
  // still null, and TearDown runs even then, which is why it tests w first.
  void SetUp() override {
    WindTest::SetUp();
    N_TB_INSTALL();
    gPaneAnswers.clear();
    w = Make(650, ZK_VIEW_FLAG_DOCUMENT);
    ASSERT_NE(w, nullptr);
    ZK_WIND_SHOW(w);
  }
  // Kills the head of the window's pane list until the list is empty, so the loop relies on
  // ZK_PANE_KILL unlinking the pane. The window's existence is checked on each pass before its
  // list is read. This comes before the base teardown, while the window can still be there.
  void TearDown() override {
    while (w && ZK_WIND_EXISTS(w) && w->panes) ZK_PANE_KILL(w->panes);
    // The type hook and the hit proc are registered per element type, not per window, so they are
    // cleared here and do not reach the next test.
    ZK_ELEMENT_SET_TYPE_HOOK(ZK_ELEM_TAB_CONTROL, nullptr);
    ZK_WIND_SET_HIT_PROC(ZK_ELEM_TAB_CONTROL, nullptr);
    WindTest::TearDown();
  }

  // A tab control on element 1 in a 12-point font with the given titles.
  N_TabBar* Bar(u16 style, u16 mode, const std::vector<const char*>& titles, Rect rect = {10, 10, 20, 300}) {
    ZKELEMENT* e = Elem(w, 1);
    e->rect = rect;
    e->fontSize = 12;
    N_TabBar* t = N_TB_INIT(nullptr, w, 1, style, mode);
    EXPECT_NE(t, nullptr);
    // Ids count from 1 in the order of the titles, so id 2 is tabs[1] in the tests below.
    u32 id = 1;
    for (const char* title : titles) EXPECT_TRUE(N_TB_ADD_TAB(t, PStr(title), id++));
    // Layout is requested by hand once the last title is in, because the extents depend on the
    // titles and callers read the tab rectangles at once.
    N_TB_HOOK(e, ZK_ELEM_MSG_LAYOUT, 0, 0, e->hookRef);
    return t;
  }
  // Measures with the element's own font, to get an expected width that does not come from the tab
  // control. The font is set between GDI_ENTER and GDI_LEAVE, which share one save record, so the
  // measuring stays bracketed.
  i32 TextWidth(const ZKELEMENT* e, const u8* text) {
    ZKGDI* gdi = ZK_WIND_GET_GDI(w);
    ZKGDI_SAVE save{};
    GDI_ENTER(gdi, &save);
    GDI_SET_TEXT_SPECS(gdi, e->fontName, i16(e->fontStyle), i16(e->fontSize));
    const i32 width = GDI_GET_TEXT_WIDTH(gdi, text);
    GDI_LEAVE(gdi, &save);
    return width;
  }
  // The states in tab order, as numbers: 0 is disabled, 1 normal and 2 selected.
  static std::vector<u16> States(const N_TabBar* t) {
    std::vector<u16> out;
    for (u16 i = 0; i < t->tabCount; ++i) out.push_back(t->tabs[i].state);
    return out;
  }
  // The middle of a rectangle. A Point takes the vertical value first: {10, 10, 20, 300} gives v
  // 15 and h 155.
  static Point Inside(const Rect& r) { return Point{i16((r.top + r.bottom) / 2), i16((r.left + r.right) / 2)}; }
  // A scripted click at a point of the window's view.
  void ClickAt(Point local) {
    Point g{};
    ZK_VIEW_LOCAL_TO_GLOBAL_POINT(w->view, local, &g);
    Click(g);
  }
  // The widget's own click handling at a point, as the window calls it.
  i16 HandleAt(N_TabBar* t, Point local) {
    // N_TB_HANDLE gets no point, so the click position has to be in the view beforehand. It
    // returns the number of the tab it changed, counted from 1, or 0 when nothing changed.
    w->view->lastClick = local;
    return N_TB_HANDLE(t);
  }
  // Compares the high bytes of each channel and allows a difference of 8: 0x80 matches 0x88 but
  // not 0x89. Both directions are tested by adding, in int, so nothing wraps near 0xFF.
  static bool Near(CV_RGB c, const RGBColor& want) {
    auto close = [](u16 x, u16 y) { return (x >> 8) + 8 >= (y >> 8) && (y >> 8) + 8 >= (x >> 8); };
    return close(c.red, want.red) && close(c.green, want.green) && close(c.blue, want.blue);
  }
  // The pens lie in groups of three, one group per kind, and state picks the entry. PenColor(8)
  // therefore reads gVIEWPENS[25].
  static RGBColor PenColor(i16 kind, i16 state = 1) { return gVIEWPENS[3 * kind + state]->attr.color; }
};

TEST_F(TabTest, HorizontalLayoutSizesTheStripAndTheTabs) {
  N_TabBar* t = Bar(0, 0, {"One", "Two", "Three"});
  ZKELEMENT* e = t->element;
  EXPECT_EQ(e->type, ZK_ELEM_TAB_CONTROL);
  // The strip's height comes from the font, 4 * 12, and replaces the 10 pixels the element was
  // placed with: 10 to 20 becomes 10 to 58.
  EXPECT_EQ(e->rect.bottom - e->rect.top, 48);
  N_TB_SET_TAB_STATE(t, 2, N_TB_SELECTED);
  N_TB_HOOK(e, ZK_ELEM_MSG_LAYOUT, 0, 0, e->hookRef);
  i16 x = e->rect.left;
  for (u16 i = 0; i < 3; ++i) {
    const N_Tab& tab = t->tabs[i];
    // Each tab is its title's width plus 13, and the next one starts where it ends, so x runs
    // along the strip. With the strip's top at 10, normal tabs span 9 to 34 and the selected one 9
    // to 54, 4 short of the strip's bottom.
    const i32 extent = TextWidth(e, tab.title) + 13;
    EXPECT_EQ(tab.extent, extent) << i;
    EXPECT_EQ(tab.rect.left, x) << i;
    EXPECT_EQ(tab.rect.right, x + extent) << i;
    EXPECT_EQ(tab.rect.top, e->rect.top - 1) << i;
    EXPECT_EQ(tab.rect.bottom, e->rect.top + (i == 1 ? 44 : 24)) << i;
    x = i16(x + extent);
  }
  EXPECT_EQ(std::memcmp(&e->boundsRect, &e->rect, sizeof(Rect)), 0);
  EXPECT_EQ(std::memcmp(&e->focusRect, &e->rect, sizeof(Rect)), 0);
}

TEST_F(TabTest, EveryStyleSizesItsStripAndPlacesItsTabs) {
  struct Case {
    u16 style;
    u32 maximum;
    Rect strip;         // the element after layout
    i16 firstLeadEdge;  // first tab: left (horizontal) or top (side)
    Rect normal;        // the second (normal) tab: only the cross-axis edges are checked
  };
  // Element placed at (10, 10, 20, 300), or (10, 10, 290, 20) for side styles.
  const Case cases[] = {
      {1, 0, {-28, 10, 20, 300}, 10, {-4, 0, 21, 0}},
      {2, 0, {10, 10, 290, 58}, 10, {0, 9, 0, 34}},
      {3, 0, {10, -28, 290, 20}, 10, {0, -4, 0, 21}},
      {4, 0, {10, 10, 37, 300}, 15, {17, 0, 37, 0}},
      {4, 30, {10, 10, 37, 300}, 10, {17, 0, 37, 0}},
  };
  for (const Case& c : cases) {
    const bool side = c.style == 2 || c.style == 3;
    const Rect placed = side ? Rect{10, 10, 290, 20} : Rect{10, 10, 20, 300};
    // Set before the layout and for every case, since style 4 starts its first tab at 15 with
    // maximum 0 but at 10 with 30. Otherwise the value of the case before would remain.
    Elem(w, 1)->maximum = c.maximum;
    N_TabBar* t = Bar(c.style, 0, {"Ab", "Cde"}, placed);
    const Rect& R = t->element->rect;
    EXPECT_EQ(std::memcmp(&R, &c.strip, sizeof(Rect)), 0)
        << c.style << ": " << R.top << " " << R.left << " " << R.bottom << " " << R.right;
    const N_Tab& a = t->tabs[0];
    const N_Tab& b = t->tabs[1];
    if (side) {
      EXPECT_EQ(a.rect.top, c.firstLeadEdge) << c.style;
      // Side tabs are sized by character count, 15 per character plus 15, not by measured width.
      // "Ab" takes 45 (10 to 55) and "Cde" takes 60 (55 to 115).
      EXPECT_EQ(a.extent, 15 * 2 + 15) << c.style;
      EXPECT_EQ(b.rect.top, a.rect.bottom) << c.style;
      EXPECT_EQ(b.rect.bottom - b.rect.top, 15 * 3 + 15) << c.style;
      EXPECT_EQ(b.rect.left, c.normal.left) << c.style;
      EXPECT_EQ(b.rect.right, c.normal.right) << c.style;
    } else {
      EXPECT_EQ(a.rect.left, c.firstLeadEdge) << c.style << "/" << c.maximum;
      EXPECT_EQ(b.rect.left, a.rect.right) << c.style;
      EXPECT_EQ(b.rect.top, c.normal.top) << c.style;
      EXPECT_EQ(b.rect.bottom, c.normal.bottom) << c.style;
    }
    // A selected tab reaches towards the far side of the strip.
    N_TB_SET_TAB_STATE(t, 2, N_TB_SELECTED);
    // No layout message is sent after the state change, so the rectangle must already be up to
    // date here. For style 1 the selected top is -28 + 4 = -24; for style 4 it is 10, where a
    // normal tab has 17.
    const Rect s = t->tabs[1].rect;
    switch (c.style) {
      case 1: EXPECT_EQ(s.top, R.top + 4); break;
      case 2: EXPECT_EQ(s.right, R.right - 4); break;
      case 3: EXPECT_EQ(s.left, R.left + 4); break;
      case 4: EXPECT_EQ(s.top, R.top); break;
    }
    // Each pass gives up element 1, because the next Bar makes its control on the same element.
    ZK_ELEMENT_UNUSE(t->element);
  }
}

TEST_F(TabTest, LongTitlesAreCutAndTabsPastTheEdgeAreHidden) {
  N_TabBar* t = Bar(0, 0, {"0123456789012345678901234567890123456789"});
  // Titles are Pascal strings: the length is in title[0] and the text starts at title + 1. Of the
  // 40 characters given, the first 33 are compared.
  EXPECT_EQ(t->tabs[0].title[0], N_TB_TITLE_MAX);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(t->tabs[0].title + 1), 33), "012345678901234567890123456789012");
  ZK_ELEMENT_UNUSE(t->element);

  t = Bar(0, 0, {"One", "Two", "Three"}, {10, 10, 20, 80});
  const Rect& R = t->element->rect;
  ASSERT_LE(t->tabs[0].rect.right, R.right);
  // Counts the hidden tabs, because the loop skips visible ones and would otherwise pass without
  // checking anything.
  u16 hidden = 0;
  for (u16 i = 1; i < t->tabCount; ++i) {
    const Rect& r = t->tabs[i].rect;
    // A hidden tab keeps its place in the array but its rectangle has no width and sits on the
    // strip's right edge.
    if (r.left != r.right) continue;
    ++hidden;
    EXPECT_EQ(r.left, R.right);
    // No click reaches a hidden tab, not even at the strip's edge.
    EXPECT_EQ(HandleAt(t, Point{i16(R.top + 5), i16(R.right - 1)}), 0);
    EXPECT_EQ(t->tabs[i].state, N_TB_NORMAL);
  }
  EXPECT_GE(hidden, 1);
}

TEST_F(TabTest, ClicksSelectTabsInBothModes) {
  // Mode 0: one selected tab; the selected one again changes nothing.
  N_TabBar* t = Bar(0, 0, {"One", "Two", "Three"});
  ZKELEMENT* e = t->element;
  ClickAt(Inside(t->tabs[1].rect));
  EXPECT_EQ(States(t), (std::vector<u16>{1, 2, 1}));
  // The element's value is the tab's index from 0, while the click handler returns its number from
  // 1: the third tab gives 3 there and value 2.
  EXPECT_EQ(e->value, 1u);
  EXPECT_EQ(HandleAt(t, Inside(t->tabs[2].rect)), 3);
  EXPECT_EQ(States(t), (std::vector<u16>{1, 1, 2}));
  EXPECT_EQ(e->value, 2u);
  EXPECT_EQ(HandleAt(t, Inside(t->tabs[2].rect)), 0);
  EXPECT_EQ(States(t), (std::vector<u16>{1, 1, 2}));
  // Outside every tab (inside the strip, below the normal tabs).
  EXPECT_EQ(HandleAt(t, Point{i16(e->rect.bottom - 2), i16(t->tabs[0].rect.left + 3)}), 0);
  EXPECT_EQ(gWind.Count(ZK_WMSG_VALUE_CHANGED), 0u);  // clicks dispatch no value change
  ZK_ELEMENT_UNUSE(e);

  // Mode 1: each tab toggles on its own.
  t = Bar(0, 1, {"One", "Two", "Three"});
  ClickAt(Inside(t->tabs[0].rect));
  ClickAt(Inside(t->tabs[2].rect));
  EXPECT_EQ(States(t), (std::vector<u16>{2, 1, 2}));
  // In mode 1 a second click deselects, and the handler still returns the tab's number: the result
  // tells that a tab changed, not that it is selected.
  EXPECT_EQ(HandleAt(t, Inside(t->tabs[0].rect)), 1);
  EXPECT_EQ(States(t), (std::vector<u16>{1, 1, 2}));
}

TEST_F(TabTest, DisabledTabsAndEmptyControlsTakeNoClick) {
  N_TabBar* t = Bar(0, 0, {});
  EXPECT_EQ(HandleAt(t, Point{15, 20}), 0);
  ZK_ELEMENT_UNUSE(t->element);

  t = Bar(0, 0, {"One", "Two"});
  N_TB_SET_TAB_STATE(t, 1, N_TB_SELECTED);
  N_TB_SET_TAB_STATE(t, 2, N_TB_DISABLED);
  EXPECT_EQ(t->element->value, 1u);  // the index of the tab last set
  ClickAt(Inside(t->tabs[1].rect));
  EXPECT_EQ(HandleAt(t, Inside(t->tabs[1].rect)), 0);
  EXPECT_EQ(States(t), (std::vector<u16>{2, 0}));
}

TEST_F(TabTest, ArrowKeysMoveTheSelectionToANormalNeighbour) {
  struct Case {
    u16 key;
    std::vector<u16> before, after;
    u32 value;  // 99: unchanged
  };
  // Key 28 moves left and 29 right, and the selection goes just to a neighbour in state 1. In {0,
  // 2} the neighbour is disabled, in {1, 2, 2} no normal tab lies to the right, and {2} has no
  // neighbour.
  const Case cases[] = {
      {28, {1, 2, 1}, {2, 1, 1}, 0},
      {29, {1, 2, 1}, {1, 1, 2}, 2},
      {28, {0, 2}, {0, 2}, 99},
      {29, {1, 2, 2}, {1, 2, 2}, 99},
      {28, {2}, {2}, 99},
  };
  for (const Case& c : cases) {
    std::vector<const char*> titles(c.before.size(), "Tab");
    N_TabBar* t = Bar(0, 0, titles);
    // The states are written directly, since N_TB_SET_TAB_STATE would also change the element's
    // value. The 99 set next is no valid index here, so a value left alone can be recognised.
    for (u16 i = 0; i < t->tabCount; ++i) t->tabs[i].state = c.before[i];
    ZKELEMENT* e = t->element;
    e->value = 99;
    gWind = WindLog{};
    // An arrow key counts as handled even when the selection cannot move. Unlike a click, a
    // successful move also dispatches one value change.
    EXPECT_EQ(N_TB_HOOK(e, ZK_ELEM_MSG_KEY, c.key, 0, e->hookRef), 1u);
    EXPECT_EQ(States(t), c.after) << c.key;
    EXPECT_EQ(e->value, c.value) << c.key;
    EXPECT_EQ(gWind.Count(ZK_WMSG_VALUE_CHANGED), c.value == 99 ? 0u : 1u) << c.key;
    ZK_ELEMENT_UNUSE(e);
  }
  N_TabBar* t = Bar(0, 0, {"One"});
  EXPECT_EQ(N_TB_HOOK(t->element, ZK_ELEM_MSG_KEY, 'a', 0, t->element->hookRef), 0u);
}

TEST_F(TabTest, DrawnTabsLinesAndPanelFrame) {
  N_TabBar* t = Bar(0, 0, {"Video", "Audio", "Timing"});
  N_TB_SET_TAB_STATE(t, 2, N_TB_SELECTED);
  const Rect R = t->element->rect;
  const Rect first = t->tabs[0].rect, second = t->tabs[1].rect;
  // Base lines, tab frames in the text pen, a gradient inside and a title.
  EXPECT_TRUE(Near(Pixel(w, i16(R.right - 3), i16(R.bottom - 2)), PenColor(0)));
  EXPECT_TRUE(Near(Pixel(w, i16(R.right - 3), i16(R.bottom - 1)), PenColor(2)));
  EXPECT_TRUE(Near(Pixel(w, first.left, i16(first.top + 5)), PenColor(8)));
  EXPECT_TRUE(Near(Pixel(w, i16(first.left + 3), i16(first.bottom - 1)), PenColor(8)));
  EXPECT_TRUE(Near(Pixel(w, i16(second.left + 3), i16(second.bottom - 1)), PenColor(8)));
  EXPECT_FALSE(Near(Pixel(w, i16(second.left + 3), i16(first.bottom + 2)), PenColor(2)));  // the selected face
  // Searches the first tab for one pixel in the text pen. The frame uses the same pen, so the
  // scanned area stays clear of the edges and a hit must come from the title. Pixel takes h before
  // v, the reverse of Point.
  bool titled = false;
  for (i16 v = i16(first.bottom - 16); v < first.bottom - 4; ++v)
    for (i16 h = i16(first.left + 7); h < first.right - 3; ++h) titled |= Near(Pixel(w, h, v), PenColor(8));
  EXPECT_TRUE(titled);
  const std::string path = (std::filesystem::temp_directory_path() / "zk-tabs.png").string();
  ASSERT_EQ(CV_WRITE_PNG(PLAT_WIN_PORT(w->view->window), path.c_str()), 1);
  std::printf("tabs: %s\n", path.c_str());
  ZK_ELEMENT_UNUSE(t->element);
  ZK_WIND_UPDATE(w);

  // Rounded tabs with a 30-pixel panel frame and its black shadow.
  Elem(w, 1)->maximum = 30;
  t = Bar(4, 0, {"Video", "Audio"}, {60, 10, 70, 300});
  N_TB_SET_TAB_STATE(t, 1, N_TB_SELECTED);
  // The maximum of 30 is the panel's depth below the strip. The strip is 27 high, 60 to 87, so the
  // frame's bottom line is at 116 and the shadow at 117; on the right they are at 300 and 301.
  const Rect P = t->element->rect;
  EXPECT_TRUE(Near(Pixel(w, i16(P.right - 1), i16(P.bottom - 1)), PenColor(0)));
  EXPECT_TRUE(Near(Pixel(w, P.right, i16(P.bottom + 15)), PenColor(0)));
  EXPECT_TRUE(Near(Pixel(w, i16(P.left + 50), i16(P.bottom + 29)), PenColor(0)));
  EXPECT_TRUE(Near(Pixel(w, P.left, i16(P.bottom + 15)), PenColor(0)));
  EXPECT_TRUE(Near(Pixel(w, i16(P.right + 1), i16(P.bottom + 15)), RGBColor{0, 0, 0}));
  EXPECT_TRUE(Near(Pixel(w, i16(P.left + 50), i16(P.bottom + 30)), RGBColor{0, 0, 0}));
  const Rect normal = t->tabs[1].rect;
  EXPECT_TRUE(Near(Pixel(w, i16(normal.right - 4), i16(normal.bottom - 2)), PenColor(3)));
  const std::string rounded = (std::filesystem::temp_directory_path() / "zk-tabs-rounded.png").string();
  ASSERT_EQ(CV_WRITE_PNG(PLAT_WIN_PORT(w->view->window), rounded.c_str()), 1);
  std::printf("rounded tabs: %s\n", rounded.c_str());
}

TEST_F(TabTest, SmoothRoundedTabsFillTheirFacesAndTheSelectedOneLast) {
  // The drawing mode is shared by all tests. The pixels are read into locals while it is on, and
  // it is restored before the colours are compared.
  const u8 saved = ap.drawThroughCG;
  ap.drawThroughCG = 1;
  N_TabBar* t = Bar(4, 0, {"Video", "Audio"}, {60, 10, 70, 300});
  N_TB_SET_TAB_STATE(t, 2, N_TB_SELECTED);
  const Rect normal = t->tabs[0].rect, sel = t->tabs[1].rect;
  const CV_RGB normalFace = Pixel(w, i16(normal.right - 4), i16(normal.bottom - 3));
  const CV_RGB selectedFace = Pixel(w, i16(sel.right - 4), i16(sel.bottom - 3));
  // The first tab reaches over the second one's left end, but the selected
  // tab is drawn on top of its neighbours.
  const CV_RGB overlap = Pixel(w, i16(sel.left + 2), i16(sel.bottom - 2));
  ap.drawThroughCG = saved;
  EXPECT_TRUE(Near(normalFace, PenColor(3)));
  EXPECT_TRUE(Near(selectedFace, PenColor(4)));
  EXPECT_TRUE(Near(overlap, PenColor(4)));
}

class TabPaneTest : public TabTest {
 protected:
  // Puts three panes on element 2. The second and third share item list 661, so tests tell them
  // apart by id. EXPECT is used because ASSERT cannot return from a function with a result.
  ZK_PANE* Container(u32 flags = 0) {
    ZK_PANE* p = ZK_PANE_NEW(w, 2, nullptr, flags | ZK_PANE_ELEMENT_AREA);
    EXPECT_NE(p, nullptr);
    EXPECT_TRUE(ZK_PANE_ADD(p, PStr("First"), kA, 660, 0, PaneHook, 0));
    EXPECT_TRUE(ZK_PANE_ADD(p, PStr("Second"), kB, 661, 0, PaneHook, 0));
    EXPECT_TRUE(ZK_PANE_ADD(p, PStr("Third"), kC, 661, 0, PaneHook, 0));
    return p;
  }
  static N_TabBar* Tabs(ZK_PANE* p) { return static_cast<N_TabBar*>(p->tabControl); }
};

TEST_F(TabPaneTest, TheContainerElementBecomesATabStripAboveTheArea) {
  ZKELEMENT* e = Elem(w, 2);
  // Taken before the container exists, because the strip takes over the element's rectangle. The
  // strip keeps the top, 4 font sizes high, and the pane area gets the rest down to the old
  // bottom.
  const i16 top = e->rect.top, bottom = e->rect.bottom;
  ZK_PANE* p = Container();
  ASSERT_NE(Tabs(p), nullptr);
  EXPECT_EQ(e->type, ZK_ELEM_TAB_CONTROL);
  EXPECT_EQ(Tabs(p)->style, 0);
  EXPECT_EQ(e->fontStyle, 1);  // the appearance's own size: bold
  EXPECT_EQ(e->rect.top, top);
  EXPECT_EQ(e->rect.bottom, top + 4 * i16(e->fontSize));
  EXPECT_EQ(p->area.top, e->rect.bottom);
  EXPECT_EQ(p->area.bottom, bottom);
  ASSERT_EQ(Tabs(p)->tabCount, 3);
  // The container numbers its tabs from 1; the tab's id is not the pane's id kB.
  EXPECT_EQ(Tabs(p)->tabs[1].id, 2u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Tabs(p)->tabs[1].title + 1), 6), "Second");
  EXPECT_EQ(States(Tabs(p)), (std::vector<u16>{1, 1, 1}));
  // Its full area (property 36) reaches up over the tabs.
  Rect full{};
  ASSERT_EQ(_ZK_ELEMENT_CALL(e, ZK_ELEM_MSG_GET_PROPERTY, 36, reinterpret_cast<uintptr_t>(&full)), 1u);
  EXPECT_EQ(full.top, top);
  ZK_PANE_KILL(p);
  EXPECT_EQ(e->type, ZK_ELEM_PLACEHOLDER);  // the tab control went with it
}

TEST_F(TabPaneTest, RoundedTabsGetThePanelDepthAndAnElementFontGetsTheSecondFont) {
  ZKELEMENT* e = Elem(w, 2);
  // A size differing from the default must be on the element before the container is made. The
  // strip then gets the second font size instead of keeping this one.
  e->fontSize = u16(ap.fontSizes[0] + 3);
  ZK_PANE* p = Container(ZK_PANE_TABS_STYLE_4);
  EXPECT_EQ(Tabs(p)->style, 4);
  EXPECT_EQ(e->fontSize, ap.fontSizes[1]);
  // The maximum carries the pane area's height, which rounded tabs use as the depth of their panel
  // frame. It has to follow when the area is resized, here to 120.
  EXPECT_EQ(e->maximum, u32(p->area.bottom - p->area.top));
  ASSERT_TRUE(ZK_PANE_SET_POS(p, i16(65535), i16(65535), 500, 120));
  EXPECT_EQ(e->maximum, 120u);
  EXPECT_EQ(e->rect.right - e->rect.left, 500);  // widened with the area
}

TEST_F(TabPaneTest, TabClicksSelectPanesAndDisabledTabsDoNot) {
  ZK_PANE* p = Container();
  ASSERT_TRUE(ZK_PANE_SELECT(p, kA, 1));
  EXPECT_EQ(States(Tabs(p)), (std::vector<u16>{2, 1, 1}));
  // Clears the log after the first selection, so the count below covers the click alone.
  gWind = WindLog{};
  ClickAt(Inside(Tabs(p)->tabs[1].rect));
  EXPECT_EQ(ZK_PANE_GET_SELECTED(p), kB);
  EXPECT_EQ(States(Tabs(p)), (std::vector<u16>{1, 2, 1}));
  EXPECT_EQ(gWind.Count(ZK_WMSG_VALUE_CHANGED), 1u);  // the container's selection message

  // A disabled tab: 1 for a pane with a tab, 0 for an unknown id.
  EXPECT_EQ(ZK_PANE_SET_TAB_STATE(p, kC, 0), 1);
  EXPECT_EQ(ZK_PANE_SET_TAB_STATE(p, FOURCC("None"), 0), 0);
  ClickAt(Inside(Tabs(p)->tabs[2].rect));
  EXPECT_EQ(ZK_PANE_GET_SELECTED(p), kB);
  EXPECT_EQ(States(Tabs(p)), (std::vector<u16>{1, 2, 0}));

  // Disabling the shown pane takes its child down.
  ZKWIND* b = ZK_PANE_GET_SELECTED_WIND(p);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(ZK_PANE_SET_TAB_STATE(p, kB, 0), 1);
  EXPECT_FALSE(ZK_WIND_EXISTS(b));
  EXPECT_EQ(ZK_PANE_GET_SELECTED(p), 0u);
  // Enabling makes the tab clickable again; the pane is shown by the click that follows.
  EXPECT_EQ(ZK_PANE_SET_TAB_STATE(p, kC, 1), 1);
  ClickAt(Inside(Tabs(p)->tabs[2].rect));
  EXPECT_EQ(ZK_PANE_GET_SELECTED(p), kC);
}

TEST_F(TabPaneTest, ARefusedSwitchPutsTheTabsBackAndAFailedShowDisablesTheTab) {
  ZK_PANE* p = Container();
  ASSERT_TRUE(ZK_PANE_SELECT(p, kA, 1));
  ZK_PANE_SET_TAB_STATE(p, kC, 0);
  // Answering 1 to the close question makes kA's window refuse, so kA stays selected, its tab is
  // still 2 and kB's is still 1.
  gPaneAnswers[{kA, ZK_WMSG_MAY_CLOSE}] = 1;
  ClickAt(Inside(Tabs(p)->tabs[1].rect));
  EXPECT_EQ(ZK_PANE_GET_SELECTED(p), kA);
  EXPECT_EQ(States(Tabs(p)), (std::vector<u16>{2, 1, 0}));
  gPaneAnswers.clear();

  // Now kA may close, but creating kB's window fails. By then kA is gone, so no pane is selected,
  // and kB's tab ends up disabled: {1, 0, 0}.
  gPaneAnswers[{kB, ZK_WMSG_CREATE}] = 1;
  ClickAt(Inside(Tabs(p)->tabs[1].rect));
  EXPECT_EQ(ZK_PANE_GET_SELECTED(p), 0u);
  EXPECT_EQ(States(Tabs(p)), (std::vector<u16>{1, 0, 0}));
  const std::string path = (std::filesystem::temp_directory_path() / "zk-tab-panes.png").string();
  gPaneAnswers.clear();
  // The failed show left this tab disabled, so it must be enabled before a click can reach it. The
  // answers are cleared first so that the window can be created this time.
  ZK_PANE_SET_TAB_STATE(p, kB, 1);
  ClickAt(Inside(Tabs(p)->tabs[1].rect));
  ASSERT_EQ(ZK_PANE_GET_SELECTED(p), kB);
  ASSERT_EQ(CV_WRITE_PNG(PLAT_WIN_PORT(w->view->window), path.c_str()), 1);
  std::printf("tab panes: %s\n", path.c_str());
}

}  // namespace
}  // namespace zktest
