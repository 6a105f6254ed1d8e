// Windows: creation from item lists, refusal, kills, properties, showing,
// the click table, keys and keyboard focus, the window idle and a PNG of a
// dialog, driven by scripted platform events on the headless manager.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/core/core.h"
#include "core/msg/msg.h"
#include "core/res/res.h"
#include "gui/gdi/gdi.h"
#include "gui/mouse/mouse.h"
#include "gui/pane/pane.h"
#include "gui/wind_fixture.h"
#include "platform/loop/loop.h"

namespace {

using zktest::ElemEvent;
using zktest::gWind;
using zktest::WindTest;

std::string Title(const ZKELEMENT* e) { return std::string(reinterpret_cast<const char*>(e->title + 1), e->title[0]); }

TEST_F(WindTest, DialogIsBuiltFromItsItemListNewestFirst) {
  ZKWIND* w = Make(500, ZK_VIEW_FLAG_DIALOG);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->ditlId, 500);
  EXPECT_EQ(w->view->ownerTag, FOURCC("WIND"));
  EXPECT_TRUE(w->flags & ZK_WIND_BUILT);
  EXPECT_TRUE(w->flags & ZK_WIND_NOT_POSITIONED);
  EXPECT_FALSE(ZK_VIEW_IS_VISIBLE(w->view));
  // The list runs from the last item back to the first.
  std::vector<u16> order;
  for (ZKELEMENT* e = w->elements; e; e = e->next) order.push_back(e->index);
  EXPECT_EQ(order, (std::vector<u16>{9, 8, 7, 6, 5, 4, 3, 2, 1}));
  struct Case {
    u16 index, type;
    const char* title;
    u32 flagsSet, flagsClear;
  } cases[] = {
      {1, ZK_ELEM_PUSH_BUTTON, "OK", ZK_ELEM_DEFAULT | ZK_ELEM_ENABLED, ZK_ELEM_CANCEL},
      {2, ZK_ELEM_PUSH_BUTTON, "Cancel", ZK_ELEM_CANCEL, ZK_ELEM_DEFAULT},
      {3, ZK_ELEM_CHECK_BOX, "Loud", ZK_ELEM_ENABLED | ZK_ELEM_VISIBLE, 0},
      {6, ZK_ELEM_LABEL, "Level:", 0, 0},
      {7, ZK_ELEM_PLACEHOLDER, "", 0, 0},
      {8, ZK_ELEM_PUSH_BUTTON, "Apply", 0, ZK_ELEM_ENABLED | ZK_ELEM_DEFAULT | ZK_ELEM_CANCEL},
      {9, ZK_ELEM_PICTURE, "", 0, 0},
  };
  for (const Case& c : cases) {
    ZKELEMENT* e = Elem(w, c.index);
    ASSERT_NE(e, nullptr) << c.index;
    EXPECT_EQ(e->type, c.type) << c.index;
    EXPECT_EQ(Title(e), c.title) << c.index;
    EXPECT_EQ(e->flags & c.flagsSet, c.flagsSet) << c.index;
    EXPECT_EQ(e->flags & c.flagsClear, 0u) << c.index;
    EXPECT_EQ(e->owner, w);
  }
  // OK keeps its right edge, Cancel its left edge 10; both get the wider title's width + 20.
  ZKGDI* gdi = ZK_WIND_GET_GDI(w);
  ZKGDI_SAVE save{};
  GDI_ENTER(gdi, &save);
  GDI_SET_TEXT_SPECS(gdi, gdi->fontName, gdi->face, i16(ap.fontSizes[1]));
  const i32 wide = std::max(GDI_GET_TEXT_WIDTH(gdi, Elem(w, 1)->title), GDI_GET_TEXT_WIDTH(gdi, Elem(w, 2)->title));
  GDI_LEAVE(gdi, &save);
  EXPECT_EQ(Elem(w, 1)->rect.right, 300);
  EXPECT_EQ(Elem(w, 1)->rect.left, 300 - (wide + 20));
  EXPECT_EQ(Elem(w, 2)->rect.left, 10);
  EXPECT_EQ(Elem(w, 2)->rect.right, 10 + wide + 20);
  // Every element got 10 (made) and 20 (laid out) from its hook.
  EXPECT_EQ(gWind.ElemCount(3, ZK_ELEM_MSG_CREATED), 1u);
  EXPECT_EQ(gWind.ElemCount(3, ZK_ELEM_MSG_LAYOUT), 1u);
  EXPECT_EQ(gWind.Messages(w), (std::vector<i16>{ZK_WMSG_CREATE}));
}

TEST_F(WindTest, ADocumentKeepsItsButtonsAndTitlesAsGiven) {
  ZKWIND* w = Make(501, ZK_VIEW_FLAG_DOCUMENT);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(Title(Elem(w, 1)), "One");
  EXPECT_EQ(Elem(w, 1)->rect.left, 10);
  EXPECT_EQ(Elem(w, 1)->rect.right, 90);
  EXPECT_EQ(Elem(w, 1)->flags & (ZK_ELEM_DEFAULT | ZK_ELEM_CANCEL), 0u);
  // Untitled buttons of a window that is no dialog get no title.
  ZKELEMENT* e = ZK_ELEMENT_ADD(w, ZK_ELEM_PUSH_BUTTON, 2, nullptr, 0, nullptr, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->title[0], 0);
}

TEST_F(WindTest, RefusalAtCreateLeavesNothingBehind) {
  ZKWIND* keep = Make(501, ZK_VIEW_FLAG_DOCUMENT, FOURCC("Keep"));
  ASSERT_NE(keep, nullptr);
  gWind.wind.clear();
  ZK_VIEW* views = gVIEWLIST;
  Beha()->windowFlags = 4;  // positions are remembered and restored
  gWind.onWind = [](ZKWIND*, i16 m) -> u32 { return m == ZK_WMSG_CREATE ? 1 : 0; };
  EXPECT_EQ(ZK_WIND_NEW_EXT(500, ZK_VIEW_FLAG_DIALOG, zktest::TestWindowHook, 0, 0, nullptr, FOURCC("Refu")),
            nullptr);
  std::vector<i16> seen;
  for (auto& e : gWind.wind) seen.push_back(e.message);
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front(), ZK_WMSG_CREATE);
  EXPECT_EQ(gWind.Count(ZK_WMSG_CLOSING), 1u);
  EXPECT_EQ(gWind.Count(ZK_WMSG_DISPOSED), 1u);
  EXPECT_EQ(seen.back(), ZK_WMSG_DISPOSED);
  EXPECT_EQ(gWINDLIST, keep);
  EXPECT_EQ(keep->next, nullptr);
  EXPECT_EQ(gVIEWLIST, views);
  EXPECT_EQ(views->next, nullptr);
  // No remembered position for the refused window's class; a normal kill remembers one.
  EXPECT_EQ(gNUMAUTOPOSI, 0u);
  gWind.onWind = nullptr;
  ZK_WIND_KILL(keep);
  ASSERT_EQ(gNUMAUTOPOSI, 1u);
  EXPECT_EQ(gAUTOPOSI[0].classId, FOURCC("Keep"));
}

TEST_F(WindTest, ExtraBytesBecomeTheUserData) {
  void* extra = nullptr;
  ZKWIND* w = ZK_WIND_NEW_EXT(0, ZK_VIEW_FLAG_DOCUMENT, zktest::TestWindowHook, 0, 24, &extra, 0);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(extra, ZK_WIND_EXTRA(w));
  EXPECT_EQ(w->userData, reinterpret_cast<uintptr_t>(extra));
  const u8 zero[24] = {};
  EXPECT_EQ(std::memcmp(extra, zero, 24), 0);
  // Given user data wins; the out pointer is then left alone.
  void* untouched = nullptr;
  ZKWIND* v = ZK_WIND_NEW_EXT(0, ZK_VIEW_FLAG_DOCUMENT, zktest::TestWindowHook, 77, 8, &untouched, 0);
  EXPECT_EQ(v->userData, 77u);
  EXPECT_EQ(untouched, nullptr);
  EXPECT_EQ(ZK_WIND_NEW_EXT(0, 0, nullptr, 0, 0, nullptr, 0), nullptr);
}

TEST_F(WindTest, PropertyTable) {
  ZKWIND* w = Make(0, ZK_VIEW_FLAG_DOCUMENT);
  ASSERT_NE(w, nullptr);
  ZK_VIEW_SET_SIZE(w->view, 240, 130, 0);
  struct Case {
    u16 code;
    i32 set;
    u8 setOk, getOk;
    i64 want;  // -1: not compared
  } cases[] = {
      {0, FOURCC("Abcd"), 1, 1, FOURCC("Abcd")},
      {1, 0, 0, 1, 240},
      {2, 0, 0, 1, 130},
      {5, 3, 1, 1, 1},
      {6, 0, 0, 1, 0},
      {7, 1, 1, 1, 1},
      {8, 0, 0, 0, -1},
      {13, 4321, 1, 1, 4321},
      {14, -9, 1, 1, -9},
      {15, 1, 0, 0, -1},
      {99, 1, 0, 0, -1},
  };
  for (const Case& c : cases) {
    const bool settable = c.code == 0 || c.code == 5 || c.code == 7 || c.code == 12 || c.code == 13 || c.code == 14;
    if (settable || c.code >= 15 || c.code == 8) {
      EXPECT_EQ(ZK_WIND_SET_PROPERTY(w, c.code, c.set, nullptr), c.setOk) << c.code;
    }
    u8 out[16] = {};
    EXPECT_EQ(ZK_WIND_GET_PROPERTY(w, c.code, out), c.getOk) << c.code;
    if (c.want < 0) continue;
    i64 got = 0;
    switch (c.code) {
      case 0: { u32 v; std::memcpy(&v, out, 4); got = v; break; }
      case 1: case 2: { u16 v; std::memcpy(&v, out, 2); got = v; break; }
      case 5: case 6: case 7: got = out[0]; break;
      case 13: { uintptr_t v; std::memcpy(&v, out, sizeof v); got = i64(v); break; }
      case 14: { i32 v; std::memcpy(&v, out, 4); got = v; break; }
    }
    EXPECT_EQ(got, c.want) << c.code;
  }
  EXPECT_TRUE(w->flags & ZK_WIND_MODIFIED);
  u8 unused[4];
  EXPECT_EQ(ZK_WIND_GET_PROPERTY(w, 12, unused), 0);
  Rect r{};
  ASSERT_TRUE(ZK_WIND_GET_PROPERTY(w, 3, &r));
  EXPECT_EQ(r.bottom, 130);
  EXPECT_EQ(r.right, 240);
  // A value read through the pointer wins over the integer.
  i32 through = 0;
  ZK_WIND_SET_PROPERTY(w, 5, 1, &through);
  EXPECT_FALSE(w->flags & ZK_WIND_MODIFIED);
  // Code 12 zooms the view.
  EXPECT_EQ(ZK_WIND_SET_PROPERTY(w, 12, ZK_VIEW_ZOOM_FULL, nullptr), 1);
  EXPECT_EQ(w->view->zoomState, ZK_VIEW_ZOOM_FULL);
  // The title goes to the view and back.
  ASSERT_TRUE(ZK_WIND_SET_PROPERTY(w, 11, 0, const_cast<u8*>(static_cast<const u8*>(PStr("Monitor")))));
  u8 title[100] = {};
  ASSERT_TRUE(ZK_WIND_GET_PROPERTY(w, 11, title));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(title + 1), title[0]), "Monitor");
  EXPECT_EQ(ZK_WIND_SET_PROPERTY(nullptr, 0, 1, nullptr), 0);
  u8 none[4];
  EXPECT_EQ(ZK_WIND_GET_PROPERTY(nullptr, 0, none), 0);
}

// The click table: what a click on each kind of element sends.
TEST_F(WindTest, ClickTable) {
  struct Case {
    const char* name;
    u16 index;                 // 0: empty content
    std::vector<std::pair<u16, i16>> elemAnswers;
    u32 preClickAnswer;
    std::vector<i16> want;     // messages after the click, 16/17 and the view's left out
    bool tracked;
  } cases[] = {
      {"enabled button", 3, {}, 0, {ZK_WMSG_PRE_CLICK, ZK_WMSG_HIT, ZK_WMSG_VALUE_CHANGED, ZK_WMSG_VALUE_CHANGED}, true},
      {"disabled button", 8, {}, 0, {ZK_WMSG_PRE_CLICK, ZK_WMSG_DISABLED_HIT}, false},
      {"pre-click refused", 3, {}, 1, {ZK_WMSG_PRE_CLICK}, false},
      {"released outside", 3, {{3, ZK_ELEM_MSG_TRACK}}, 0, {ZK_WMSG_PRE_CLICK}, true},
      {"placeholder", 7, {}, 0, {ZK_WMSG_PRE_CLICK, ZK_WMSG_HIT}, false},
      {"no element", 0, {}, 0, {ZK_WMSG_CLICK}, false},
  };
  for (const Case& c : cases) {
    ZKWIND* w = Make(500, ZK_VIEW_FLAG_DOCUMENT);
    ASSERT_NE(w, nullptr);
    ZK_WIND_SHOW(w);
    gWind.wind.clear();
    gWind.elem.clear();
    gWind.elemAnswers.clear();
    for (auto& a : c.elemAnswers) gWind.elemAnswers[a] = 0;
    gWind.windAnswers.clear();
    if (c.preClickAnswer) gWind.windAnswers[ZK_WMSG_PRE_CLICK] = c.preClickAnswer;
    Point g{};
    if (c.index) g = Centre(w, c.index);
    else ZK_VIEW_LOCAL_TO_GLOBAL_POINT(w->view, Point{120, 310}, &g);
    const u32 before = Elem(w, 3)->value;
    Click(g);
    std::vector<i16> got;
    for (auto& e : gWind.wind)
      if (e.window == w && e.message != ZK_WMSG_FOCUS_GAINED && e.message != ZK_WMSG_FOCUS_LOST &&
          e.message != ZK_WMSG_ACTIVATE && e.message != ZK_WMSG_DEACTIVATE && e.message != ZK_WMSG_DRAW &&
          e.message != ZK_WMSG_IDLE && e.message != ZK_WMSG_CURSOR && e.message < 100 && e.message != 7 &&
          e.message != 8 && e.message != 9)
        got.push_back(e.message);
    EXPECT_EQ(got, c.want) << c.name;
    if (c.index) {
      EXPECT_EQ(gWind.ElemCount(c.index, ZK_ELEM_MSG_TRACK), c.tracked ? 1u : 0u) << c.name;
    }
    if (c.index == 3) {
      EXPECT_EQ(Elem(w, 3)->value, c.want.size() > 2 ? 1 - before : before) << c.name;
    }
    if (c.want.size() > 1 && c.want[1] == ZK_WMSG_HIT) {
      const auto hit = std::find_if(gWind.wind.begin(), gWind.wind.end(),
                                    [](auto& e) { return e.message == ZK_WMSG_HIT; });
      EXPECT_EQ(hit->index, c.index) << c.name;
    }
    ZK_WIND_KILL(w);
  }
}

// The first click into a document window behind another activates it; on
// a button it also acts at once (a play pressed on air is not lost), while
// anywhere else it only activates.
TEST_F(WindTest, AFirstClickOnAButtonOfAWindowBehindActsAndActivates) {
  struct Case {
    const char* name;
    u16 index;  // 0: empty content
    bool hit;
  } cases[] = {
      {"push button", 2, true},
      {"check box", 3, false},
      {"disabled button", 8, false},
      {"empty content", 0, false},
  };
  for (const Case& c : cases) {
    ZKWIND* back = Make(500, ZK_VIEW_FLAG_DOCUMENT);
    ZKWIND* front = Make(501, ZK_VIEW_FLAG_DOCUMENT);
    ASSERT_NE(back, nullptr);
    ASSERT_NE(front, nullptr);
    ZK_VIEW_SET_POS_EXTENDED(front->view, 600, 400, 0);
    ZK_WIND_SHOW(back);
    ZK_WIND_SHOW(front);
    ASSERT_FALSE(ZK_VIEW_IS_FRONT(back->view)) << c.name;
    gWind.wind.clear();
    gWind.elem.clear();
    Point g{};
    if (c.index) g = Centre(back, c.index);
    else ZK_VIEW_LOCAL_TO_GLOBAL_POINT(back->view, Point{120, 310}, &g);
    Click(g);
    EXPECT_TRUE(ZK_VIEW_IS_FRONT(back->view)) << c.name;
    size_t hits = 0, clicks = 0;
    for (auto& e : gWind.wind) {
      if (e.window != back) continue;
      hits += e.message == ZK_WMSG_HIT && e.index == c.index;
      clicks += e.message == ZK_WMSG_PRE_CLICK || e.message == ZK_WMSG_CLICK || e.message == ZK_WMSG_DISABLED_HIT;
    }
    EXPECT_EQ(hits, c.hit ? 1u : 0u) << c.name;
    EXPECT_EQ(clicks, c.hit ? 1u : 0u) << c.name;  // only the button's pre-click
    ZK_WIND_KILL(front);
    ZK_WIND_KILL(back);
  }
}

TEST_F(WindTest, DialogButtonsEndTheDialogAndOptionStartsTheConfirmChain) {
  ZKWIND* w = Make(500, ZK_VIEW_FLAG_DIALOG);
  ZK_WIND_SHOW(w);
  w->flags |= ZK_WIND_DIALOG;
  gDLGRESULT = 99;
  Click(Centre(w, 2));
  EXPECT_EQ(gDLGRESULT, 0);
  EXPECT_FALSE(w->flags & ZK_WIND_DIALOG);
  w->flags |= ZK_WIND_DIALOG;
  gMACOS->modifiers = PLAT_MOD_OPTION;
  Click(Centre(w, 1), PLAT_MOD_OPTION);
  gMACOS->modifiers = 0;
  EXPECT_EQ(gDLGRESULT, 1);
  EXPECT_EQ(gCLOSEALL, 1);
  // The next idle hits the front dialog's enabled default button, one a pass.
  ZKWIND* next = Make(500, ZK_VIEW_FLAG_DIALOG);
  ZK_WIND_SHOW(next);
  next->flags |= ZK_WIND_DIALOG;
  gWind.wind.clear();
  _ZK_WIND_IDLE_ALL();
  EXPECT_EQ(gDLGRESULT, 1);
  EXPECT_FALSE(next->flags & ZK_WIND_DIALOG);
  EXPECT_EQ(gWind.Count(ZK_WMSG_HIT, 1), 1u);
  EXPECT_EQ(gWind.Count(ZK_WMSG_IDLE), 0u);  // the pass ended there
  ZK_WIND_KILL(next);
  ZK_WIND_KILL(w);
  _ZK_WIND_IDLE_ALL();
  EXPECT_EQ(gCLOSEALL, 0);
}

TEST_F(WindTest, KillSendsClosingAndDisposedAroundTheElements) {
  ZKWIND* w = Make(501, ZK_VIEW_FLAG_DOCUMENT);
  ZK_WIND_ADD_FOCUS(w, 2);
  ZK_WIND_SHOW(w);
  u16 index = 0;
  ASSERT_EQ(ZK_WIND_GETFOCUS(&index), w);
  std::vector<std::string> order;
  gWind.onWind = [&order](ZKWIND*, i16 m) -> u32 {
    if (m == ZK_WMSG_CLOSING || m == ZK_WMSG_DISPOSED) order.push_back(m == ZK_WMSG_CLOSING ? "20" : "19");
    return 0;
  };
  gWind.onElem = [&order](ZKELEMENT* e, i16 m) {
    if (m == ZK_ELEM_MSG_DISPOSED) order.push_back("e" + std::to_string(e->index));
  };
  ZK_VIEW* v = w->view;
  ZK_WIND_KILL(w);
  EXPECT_EQ(order, (std::vector<std::string>{"20", "e3", "e2", "e1", "19"}));
  EXPECT_EQ(ZK_WIND_GETFOCUS(nullptr), nullptr);
  EXPECT_FALSE(ZK_VIEW_EXISTS(&v));
  EXPECT_FALSE(ZK_WIND_EXISTS(w));
  ZK_WIND_KILL(w);  // no longer in the list: nothing
  // Killing every window of a class leaves the others.
  ZKWIND* a = Make(0, ZK_VIEW_FLAG_DOCUMENT, FOURCC("Mon "));
  ZKWIND* b = Make(0, ZK_VIEW_FLAG_DOCUMENT, FOURCC("Log "));
  ZKWIND* c = Make(0, ZK_VIEW_FLAG_DOCUMENT, FOURCC("Mon "));
  ZK_WIND_KILL_ALL_BY_ID(FOURCC("Mon "));
  EXPECT_FALSE(ZK_WIND_EXISTS(a));
  EXPECT_TRUE(ZK_WIND_EXISTS(b));
  EXPECT_FALSE(ZK_WIND_EXISTS(c));
}

TEST_F(WindTest, CloseBoxAsksEveryWindowOfTheViewAndOptionClosesTheClass) {
  ZKWIND* a = Make(0, ZK_VIEW_FLAG_DOCUMENT | ZK_VIEW_FLAG_CLOSE, FOURCC("Mon "));
  ZKWIND* b = Make(0, ZK_VIEW_FLAG_DOCUMENT | ZK_VIEW_FLAG_CLOSE, FOURCC("Mon "));
  ZK_WIND_SHOW(a);
  ZK_WIND_SHOW(b);
  gWind.windAnswers[ZK_WMSG_MAY_CLOSE] = 1;
  ZK_WIND_HIT_CLOSEBOX(a);
  EXPECT_EQ(gWIND_BEEP_COUNT, 2u);  // the kill check's and the refused close's
  EXPECT_EQ(gWind.Count(ZK_WMSG_CLOSE_BOX), 0u);
  gWind.windAnswers.clear();
  // Option on the close box: message 3 to every window of the class until
  // one answers non-zero (the standard handler hides and answers 1).
  struct Case {
    std::map<i16, u32> answers;
    size_t want;
  } cases[] = {{{{ZK_WMSG_CLOSE_BOX, 0}}, 2}, {{}, 1}};
  for (const Case& c : cases) {
    gWind.windAnswers = c.answers;
    gWind.wind.clear();
    gMACOS->modifiers = PLAT_MOD_OPTION;
    _ZK_WIND_CLICKHOOK_WIND(b, ZK_WMSG_CLOSE_BOX, nullptr);
    gMACOS->modifiers = 0;
    EXPECT_EQ(gWind.Count(ZK_WMSG_CLOSE_BOX), c.want);
    EXPECT_EQ(gWind.wind.back().window, c.want == 2 ? b : a);  // list order, the clicked one included
  }
  EXPECT_FALSE(ZK_VIEW_IS_VISIBLE(a->view));
  gWind.windAnswers.clear();
  // Without a close box message 3 goes to the hook without the kill check.
  ZKWIND* c = Make(0, ZK_VIEW_FLAG_DOCUMENT);
  gWind.windAnswers[ZK_WMSG_MAY_CLOSE] = 1;
  gWind.wind.clear();
  _ZK_WIND_CLICKHOOK_WIND(c, ZK_WMSG_CLOSE_BOX, nullptr);
  EXPECT_EQ(gWind.Count(ZK_WMSG_MAY_CLOSE), 0u);
  EXPECT_EQ(gWind.Count(ZK_WMSG_CLOSE_BOX), 1u);
}

TEST_F(WindTest, KeyCodesFromThePlatformReachTheFocusedElement) {
  ZKWIND* w = Make(501, ZK_VIEW_FLAG_DOCUMENT);
  ZK_WIND_ADD_FOCUS(w, 1);
  ZK_WIND_SHOW(w);
  u16 focused = 0;
  ASSERT_EQ(ZK_WIND_GETFOCUS(&focused), w);
  ASSERT_EQ(focused, 1);
  struct Case {
    u16 charCode, keyCode, want;
  } cases[] = {
      {28, 0, 28}, {29, 0, 29}, {30, 0, 30}, {31, 0, 31},
      {16, PLAT_FUNCTION_KEY_CODES[0], u16(-1)}, {16, PLAT_FUNCTION_KEY_CODES[14], u16(-15)},
      {127, 0, 6}, {5, 0, 43}, {13, 0, 13}, {3, 0, 3}, {27, 0, 27}, {'a', 0, 'a'},
  };
  for (const Case& c : cases) {
    gWind.elem.clear();
    gWind.wind.clear();
    Key(c.charCode, c.keyCode);
    ASSERT_EQ(gWind.ElemCount(1, ZK_ELEM_MSG_KEY), 1u) << c.charCode;
    const auto it = std::find_if(gWind.elem.begin(), gWind.elem.end(),
                                 [](const ElemEvent& e) { return e.message == ZK_ELEM_MSG_KEY; });
    EXPECT_EQ(it->first, c.want) << c.charCode;
    // Not taken by the element: the window gets it as message 27.
    ASSERT_EQ(gWind.Count(ZK_WMSG_KEY), 1u) << c.charCode;
    const auto k = std::find_if(gWind.wind.begin(), gWind.wind.end(),
                                [](auto& e) { return e.message == ZK_WMSG_KEY; });
    EXPECT_EQ(u16(k->parameter), c.want) << c.charCode;
    EXPECT_EQ(gWind.Count(ZK_WMSG_KEY_FILTER), 1u) << c.charCode;
  }
  // A key the element takes stops there; a key the filter consumes reaches nobody.
  gWind.elemAnswers[{1, ZK_ELEM_MSG_KEY}] = 1;
  gWind.wind.clear();
  Key('b');
  EXPECT_EQ(gWind.Count(ZK_WMSG_KEY), 0u);
  gWind.windAnswers[ZK_WMSG_KEY_FILTER] = 2;
  gWind.elem.clear();
  Key('c');
  EXPECT_EQ(gWind.ElemCount(1, ZK_ELEM_MSG_KEY), 0u);
}

TEST_F(WindTest, ReturnAndEscapeHitTheDialogsButtons) {
  ZKWIND* w = Make(500, ZK_VIEW_FLAG_DIALOG);
  ZK_WIND_SHOW(w);
  struct Case {
    u16 charCode, button;
  } cases[] = {{13, 1}, {3, 1}, {27, 2}};
  for (const Case& c : cases) {
    gWind.wind.clear();
    Key(c.charCode);
    EXPECT_EQ(gWind.Count(ZK_WMSG_HIT, i16(c.button)), 1u) << c.charCode;
    EXPECT_EQ(gWind.Count(ZK_WMSG_KEY), 0u) << c.charCode;
  }
}

TEST_F(WindTest, TabMovesThroughTheChainAndWraps) {
  Beha()->keyboardFlags = 2;  // dialog buttons join the chain
  ZKWIND* w = Make(500, ZK_VIEW_FLAG_DIALOG);
  // Buttons join in element-list order: from the last item back to the first
  // (the disabled button 8 is in the chain but never focused).
  std::vector<u16> chain;
  for (u16 i = 0; i < w->focusCount; ++i) chain.push_back(w->focusChain[i].index);
  EXPECT_EQ(chain, (std::vector<u16>{8, 5, 4, 3, 2, 1}));
  EXPECT_EQ(w->focusElement, 8);
  ZK_WIND_SHOW(w);
  u16 index = 0;
  ZK_WIND_GETFOCUS(&index);
  EXPECT_EQ(index, 8);  // named by the focus, though disabled it shows none
  EXPECT_FALSE(Elem(w, 8)->flags & ZK_ELEM_FOCUSED);
  std::vector<u16> seen;
  for (int i = 0; i < 7; ++i) {
    Key(9);
    ZK_WIND_GETFOCUS(&index);
    seen.push_back(index);
  }
  EXPECT_EQ(seen, (std::vector<u16>{5, 4, 3, 2, 1, 5, 4}));
  EXPECT_EQ(gWind.Count(ZK_WMSG_KEY), 7u);  // message 27 with 9 after each move
  Key(9, 0, PLAT_MOD_SHIFT);
  ZK_WIND_GETFOCUS(&index);
  EXPECT_EQ(index, 5);
  Key(9, 0, PLAT_MOD_SHIFT);
  ZK_WIND_GETFOCUS(&index);
  EXPECT_EQ(index, 1);  // backwards past the start: from the last entry down
}

TEST_F(WindTest, TabWithOneEntryAlternates) {
  ZKWIND* w = Make(501, ZK_VIEW_FLAG_DOCUMENT);
  ZK_WIND_ADD_FOCUS(w, 2);
  EXPECT_EQ(ZK_WIND_ADD_FOCUS(w, 2), 0);  // already there: its position
  EXPECT_EQ(w->focusCount, 1);
  ZK_WIND_SHOW(w);
  u16 index = 0;
  std::vector<u16> seen;
  for (int i = 0; i < 4; ++i) {
    Key(9);
    EXPECT_EQ(ZK_WIND_GETFOCUS(&index), w);
    seen.push_back(index);
  }
  EXPECT_EQ(seen, (std::vector<u16>{0, 2, 0, 2}));
  EXPECT_EQ(ZK_WIND_NEXT_FOCUS(Make(0, ZK_VIEW_FLAG_DOCUMENT)), 0);  // no chain
}

TEST_F(WindTest, EditCommandsGoToTheFocusedElementsWindow) {
  ZKWIND* w = Make(501, ZK_VIEW_FLAG_DOCUMENT);
  ZK_WIND_ADD_FOCUS(w, 3);
  w->focusElement = 3;
  ZK_WIND_SHOW(w);
  ZK_WIND_SETFOCUS(w, 0);
  gWind.wind.clear();
  Key('c', 0, PLAT_MOD_COMMAND);
  ASSERT_EQ(gWind.Count(ZK_WMSG_COPY), 1u);
  EXPECT_EQ(gWind.Count(ZK_WMSG_COPY, 3), 1u);  // the focus element was focused first
  ZK_WIND_SETFOCUS(nullptr, 0);
  gWind.wind.clear();
  EXPECT_EQ(ZK_WIND_HANDLE_EDIT_MENU(ZK_WMSG_SELECT_ALL), 1);
  EXPECT_EQ(gWind.Count(ZK_WMSG_SELECT_ALL, 0), 1u);  // no focus: the top document window
}

// An element whose idle kills its window, and a window hook that kills its
// own window at message 22: the idle pass touches neither again.
TEST_F(WindTest, IdleSurvivesHooksThatKillTheirWindow) {
  ZKWIND* first = Make(501, ZK_VIEW_FLAG_DOCUMENT);
  ZKWIND* second = Make(501, ZK_VIEW_FLAG_DOCUMENT);
  ZK_WIND_SHOW(first);
  ZK_WIND_SHOW(second);
  gWind.onElem = [first](ZKELEMENT* e, i16 m) {
    if (m == ZK_ELEM_MSG_IDLE && e->owner == first && e->index == 3) ZK_WIND_KILL(first);
  };
  gWind.wind.clear();
  gWind.elem.clear();
  _ZK_WIND_IDLE_ALL();
  EXPECT_FALSE(ZK_WIND_EXISTS(first));
  EXPECT_EQ(gWind.ElemCount(3, ZK_ELEM_MSG_IDLE), 1u);
  EXPECT_EQ(gWind.ElemCount(2, ZK_ELEM_MSG_IDLE), 0u);  // the rest of the dead window's elements
  EXPECT_EQ(gWind.Count(ZK_WMSG_IDLE), 0u);
  gWind.onElem = nullptr;
  gWind.onWind = [second](ZKWIND* w, i16 m) -> u32 {
    if (m != ZK_WMSG_IDLE || w != second) return 0;
    ZK_WIND_KILL(second);
    return 1;
  };
  ZKWIND* third = Make(0, ZK_VIEW_FLAG_DOCUMENT);
  ZK_WIND_SHOW(third);
  gWind.wind.clear();
  _ZK_WIND_IDLE_ALL();
  EXPECT_FALSE(ZK_WIND_EXISTS(second));
  EXPECT_EQ(gWind.Count(ZK_WMSG_IDLE), 1u);
  gWind.onWind = nullptr;
  gWind.wind.clear();
  _ZK_WIND_IDLE_ALL();
  EXPECT_EQ(gWind.Count(ZK_WMSG_IDLE), 1u);  // the third window on the next pass
}

TEST_F(WindTest, IdleBlinksTellsTheFrontWindowsAndSetsTheCursor) {
  PLAT_CLOCK_FAKE_SET(1000000, 1700000000, 0, 0);
  ap.blinkTick = 0;
  const u8 phase = ap.blinkPhase;
  _ZK_WIND_IDLE_ALL();
  EXPECT_NE(ap.blinkPhase, phase);
  _ZK_WIND_IDLE_ALL();
  EXPECT_NE(ap.blinkPhase, phase);  // not before a second has passed
  PLAT_CLOCK_FAKE_ADVANCE(1000000);
  _ZK_WIND_IDLE_ALL();
  EXPECT_EQ(ap.blinkPhase, phase);
  // Front notices only with an application hook.
  ZKWIND* p1 = Make(0, ZK_VIEW_FLAG_PALETTE);
  ZK_WIND_SHOW(p1);
  gWind.wind.clear();
  _ZK_WIND_IDLE_ALL();
  EXPECT_EQ(gWind.Count(ZK_WMSG_FRONT), 0u);
  static std::vector<std::pair<u16, uintptr_t>> appMessages;
  appMessages.clear();
  ap.appHook = [](u16 m, uintptr_t p1v, uintptr_t, uintptr_t, uintptr_t, uintptr_t) -> u32 {
    if (m <= 3) appMessages.push_back({m, p1v});
    return 0;
  };
  _ZK_WIND_IDLE_ALL();
  EXPECT_EQ(gWind.Count(ZK_WMSG_FRONT), 1u);
  ZKWIND* p2 = Make(0, ZK_VIEW_FLAG_PALETTE);
  ZK_WIND_SHOW(p2);
  gWind.wind.clear();
  _ZK_WIND_IDLE_ALL();
  ASSERT_EQ(gWind.Messages(p1), (std::vector<i16>{ZK_WMSG_NOT_FRONT, ZK_WMSG_IDLE}));
  EXPECT_EQ(gWind.Count(ZK_WMSG_FRONT), 1u);
  EXPECT_EQ(gTOPPAL, p2);
  EXPECT_TRUE(std::find(appMessages.begin(), appMessages.end(), std::make_pair(u16(3), uintptr_t(p2))) !=
              appMessages.end());
  // The cursor comes from the element under the mouse (message 13), else the arrow.
  ZKWIND* w = Make(501, ZK_VIEW_FLAG_DOCUMENT);
  ZK_WIND_SHOW(w);
  gWind.elemAnswers[{2, ZK_ELEM_MSG_CURSOR}] = 4;
  ap.mouseLocation = Centre(w, 2);
  _ZK_WIND_IDLE_ALL();
  EXPECT_EQ(CU_GET(), 4);
  ap.mouseLocation = Point{5, 5};
  _ZK_WIND_IDLE_ALL();
  EXPECT_EQ(CU_GET(), 0);
}

TEST_F(WindTest, AppendedItemsAreNumberedFromTheFirstIndexAndJoinTheChain) {
  Beha()->keyboardFlags = 2;
  ZKWIND* w = Make(500, ZK_VIEW_FLAG_DIALOG);
  const u16 before = w->focusCount;
  EXPECT_EQ(ZK_WIND_APPEND_DITL_EXTENDED(w, nullptr, 502, 20), 2);
  ASSERT_NE(Elem(w, 20), nullptr);
  EXPECT_EQ(Elem(w, 21)->type, ZK_ELEM_PUSH_BUTTON);
  EXPECT_EQ(w->focusCount, before + 2);
  ZK_WIND_REMOVE_DITL_EXTENDED(w, 20, 22, 1);
  EXPECT_EQ(Elem(w, 20), nullptr);
  EXPECT_EQ(Elem(w, 21), nullptr);
  EXPECT_EQ(w->focusCount, before);
  EXPECT_EQ(ZK_WIND_APPEND_DITL_EXTENDED(w, nullptr, 31000, 0), 0);
}

TEST_F(WindTest, ShowPreferedLeavesAnUnrememberedWindowHidden) {
  Beha()->windowFlags = 4;
  ZKWIND* w = Make(0, ZK_VIEW_FLAG_DOCUMENT, FOURCC("Nevr"));
  ZK_WIND_SHOW_PREFERED(w);
  EXPECT_FALSE(ZK_VIEW_IS_VISIBLE(w->view));
  EXPECT_FALSE(w->flags & ZK_WIND_NOT_POSITIONED);
  ZK_WIND_SHOW(w);
  EXPECT_TRUE(ZK_VIEW_IS_VISIBLE(w->view));
  // Remembered where it was: a new window of the class opens there.
  ZK_VIEW_SET_POS_EXTENDED(w->view, 400, 300, 1);
  ZK_WIND_KILL(w);
  ZKWIND* again = Make(0, ZK_VIEW_FLAG_DOCUMENT, FOURCC("Nevr"));
  ZK_WIND_SHOW_PREFERED(again);
  EXPECT_TRUE(ZK_VIEW_IS_VISIBLE(again->view));
  i16 h = 0, v = 0;
  ZK_VIEW_GET_POS(again->view, &h, &v);
  EXPECT_EQ(h, 400);
  EXPECT_EQ(v, 300);
}

TEST_F(WindTest, WindowsMadeWhileTheOthersWereHiddenOpenCascadedNotOneOverTheOther) {
  Beha()->windowFlags = 4;  // remembered places restored, none remembered
  // Three document windows made before any is shown, as the application
  // makes its windows at start.
  ZKWIND* a = Make(0, ZK_VIEW_FLAG_DOCUMENT, FOURCC("CasA"));
  ZKWIND* b = Make(0, ZK_VIEW_FLAG_DOCUMENT, FOURCC("CasB"));
  ZKWIND* c = Make(0, ZK_VIEW_FLAG_DOCUMENT, FOURCC("CasC"));
  // One its owner places itself before showing it keeps that place.
  ZKWIND* placed = Make(0, ZK_VIEW_FLAG_DOCUMENT, FOURCC("CasD"));
  ZK_VIEW_SET_POS_EXTENDED(placed->view, 500, 400, 1);
  auto pos = [](ZKWIND* w) {
    i16 h = 0, v = 0;
    ZK_VIEW_GET_POS(w->view, &h, &v);
    return Point{v, h};
  };
  const Point first = pos(a);
  for (ZKWIND* w : {a, b, c, placed}) ZK_WIND_SHOW(w);
  const i16 dh = a->view->insets[0], dv = a->view->insets[1];
  ASSERT_GT(dv, 0);
  struct Case {
    const char* what;
    ZKWIND* w;
    Point at;
  } cases[] = {
      {"the first where it was made", a, first},
      {"the second one title bar from the first", b, Point{i16(first.v + dv), i16(first.h + dh)}},
      {"the third one title bar from the second", c, Point{i16(first.v + 2 * dv), i16(first.h + 2 * dh)}},
      {"one its owner placed", placed, Point{400, 500}},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(pos(k.w).h, k.at.h) << k.what;
    EXPECT_EQ(pos(k.w).v, k.at.v) << k.what;
  }
  // Shown again after a hide, a window stays where it was.
  ZK_WIND_HIDE(b);
  ZK_WIND_SHOW(b);
  EXPECT_EQ(pos(b).h, first.h + dh);
  EXPECT_EQ(pos(b).v, first.v + dv);
}

TEST_F(WindTest, DialogPicture) {
  Beha()->keyboardFlags = 2;
  ZKWIND* w = Make(500, ZK_VIEW_FLAG_DIALOG);
  ZK_ELEMENT_SETVAL(w, 3, 1);
  ZK_ELEMENT_SETVAL(w, 4, 1);
  ZK_WIND_SHOW(w);
  ZK_WIND_SETFOCUS(w, 3);
  ZK_WIND_REFRESH(w);
  // Beside the test program, for a person to look at.
  const std::string path = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "wind_dialog.png").string();
  ASSERT_TRUE(PLAT_WIN_WRITE_PNG(w->view->window, path.c_str()));
}

// Tab past the last entry of a pane child goes on in the next pane's child
// that has a chain, and from the last one back to the container window.
TEST_F(WindTest, TabCrossesPanes) {
  ZKWIND* box = Make(501, ZK_VIEW_FLAG_DOCUMENT);
  ZK_WIND_ADD_FOCUS(box, 1);
  ZKWIND* a = Make(501, ZK_VIEW_FLAG_DOCUMENT);
  ZKWIND* empty = Make(0, ZK_VIEW_FLAG_DOCUMENT);
  ZKWIND* b = Make(501, ZK_VIEW_FLAG_DOCUMENT);
  for (ZKWIND* w : {a, b}) {
    ZK_WIND_ADD_FOCUS(w, 2);
    ZK_WIND_ADD_FOCUS(w, 3);
  }
  for (ZKWIND* w : {box, a, empty, b}) ZK_WIND_SHOW(w);
  ZK_PANE first{}, second{};
  ZK_PANE_ENTRY one[1]{}, two[2]{};
  first.window = second.window = box;
  first.next = &second;
  box->panes = &first;
  one[0].window = a;
  two[0].window = empty;  // no chain: passed over
  two[1].window = b;
  first.entries = one;
  first.entryCount = 1;
  second.entries = two;
  second.entryCount = 2;
  a->owningPane = &first;
  empty->owningPane = b->owningPane = &second;
  for (ZKWIND* w : {a, empty, b}) w->flags |= ZK_WIND_PANE_CHILD;
  ZK_WIND_SETFOCUS(a, 3);
  EXPECT_EQ(ZK_WIND_NEXT_FOCUS(a), 2);
  u16 index = 0;
  EXPECT_EQ(ZK_WIND_GETFOCUS(&index), b);
  EXPECT_EQ(ZK_WIND_NEXT_FOCUS(b), 3);
  EXPECT_EQ(ZK_WIND_NEXT_FOCUS(b), 1);
  EXPECT_EQ(ZK_WIND_GETFOCUS(&index), box);
  // The container has one entry: Tab there toggles it, with a beep for its panes.
  const u32 beeps = gWIND_BEEP_COUNT;
  EXPECT_EQ(ZK_WIND_NEXT_FOCUS(box), 0);
  EXPECT_EQ(gWIND_BEEP_COUNT, beeps);
  for (ZKWIND* w : {a, empty, b}) {
    w->flags &= ~ZK_WIND_PANE_CHILD;
    w->owningPane = nullptr;
  }
  box->panes = nullptr;
}

TEST_F(WindTest, ScreenLocationAndWheelFindTheElementUnderTheMouse) {
  ZKWIND* w = Make(501, ZK_VIEW_FLAG_DOCUMENT);
  ZK_WIND_SHOW(w);
  const Point g = Centre(w, 2);
  ZK_VIEW* v = nullptr;
  ZKELEMENT* e = nullptr;
  EXPECT_EQ(ZK_WIND_GET_FROM_SCREEN_LOCATION(g, &v, &e), w);
  EXPECT_EQ(v, w->view);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->index, 2);
  EXPECT_EQ(ZK_WIND_GET_FROM_SCREEN_LOCATION(Point{1000, 1800}, &v, &e), nullptr);
  EXPECT_EQ(v, nullptr);
  EXPECT_EQ(e, nullptr);
  gWind.wind.clear();
  gWind.elem.clear();
  PLAT_EVENT wheel = Mouse(PLAT_EV_WHEEL, g.h, g.v);
  wheel.delta = -3;
  _Mac_DISPATCH(wheel);
  ASSERT_EQ(gWind.Count(ZK_WMSG_WHEEL, 2), 1u);
  EXPECT_EQ(gWind.wind.back().parameter, -3);
  EXPECT_EQ(gWind.ElemCount(2, ZK_ELEM_MSG_WHEEL), 1u);
}

TEST_F(WindTest, AClickOutsideEndsADialogThatAsksForIt) {
  ZKWIND* doc = Make(501, ZK_VIEW_FLAG_DOCUMENT);
  ZK_WIND_SHOW(doc);
  ZK_VIEW_SET_POS_EXTENDED(doc->view, 1200, 600, 1);
  for (u32 extra : {0u, u32(ZK_WIND_OUTSIDE_CLICK_ENDS)}) {
    ZKWIND* dlg = Make(500, ZK_VIEW_FLAG_DIALOG);
    ZK_WIND_SHOW(dlg);
    dlg->flags |= ZK_WIND_DIALOG | extra;
    gDLGRESULT = 7;
    Click(Centre(doc, 1));
    EXPECT_EQ((dlg->flags & ZK_WIND_DIALOG) == 0, extra != 0) << extra;
    EXPECT_EQ(gDLGRESULT, extra ? 0 : 7) << extra;
    ZK_WIND_KILL(dlg);
  }
}

TEST_F(WindTest, ASlowIdleHookIsReportedUnlessItAnsweredOrIsSuppressed) {
  PLAT_CLOCK_FAKE_SET(1000000, 1700000000, 0, 0);
  ZKWIND* w = Make(0, ZK_VIEW_FLAG_DOCUMENT);
  ZK_WIND_SHOW(w);
  struct Case {
    u32 answer, extraFlags, ticks;
    u32 reports;
  } cases[] = {{0, 0, 31, 1}, {0, 0, 30, 0}, {1, 0, 31, 0}, {0, ZK_WIND_SUPPRESSED, 31, 0}};
  for (const Case& c : cases) {
    static u32 ticks;
    ticks = c.ticks;
    gWind.windAnswers[ZK_WMSG_IDLE] = c.answer;
    gWind.onWind = [](ZKWIND*, i16 m) -> u32 {
      if (m == ZK_WMSG_IDLE) PLAT_CLOCK_FAKE_ADVANCE(u64(ticks) * 1000000 / 60 + 1000);
      return 0;
    };
    w->flags = (w->flags & ~ZK_WIND_SUPPRESSED) | c.extraFlags;
    const u32 before = ZK_CORE_MSG_WAITING();
    _ZK_WIND_IDLE_ALL();
    EXPECT_EQ(ZK_CORE_MSG_WAITING() - before, c.reports) << c.answer << " " << c.extraFlags << " " << c.ticks;
  }
  w->flags &= ~ZK_WIND_SUPPRESSED;
}

}  // namespace

namespace zktest {

TEST_F(WindTest, ASimulatedHitGoesAtOnceAndThePressedLookFollowsTheClock) {
  RealWidgets widgets;
  widgets.Install(false);
  PLAT_CLOCK_FAKE_SET(1000000000ull, 1797415200, 0, 0);
  const u64 tick = 1000000 / 60 + 1;
  ZKWIND* w = Make(501, ZK_VIEW_FLAG_DOCUMENT);
  ASSERT_NE(w, nullptr);
  ZK_WIND_SHOW(w);
  ZK_WIND_HIT_ELEMENT(w, 2);
  EXPECT_EQ(gWind.Count(ZK_WMSG_HIT, 2), 1u);
  EXPECT_EQ(Elem(w, 2)->value, 4u);
  PLAT_CLOCK_FAKE_ADVANCE(7 * tick);
  _ZK_WIND_IDLE_ALL();
  EXPECT_EQ(Elem(w, 2)->value, 4u);
  PLAT_CLOCK_FAKE_ADVANCE(tick);
  _ZK_WIND_IDLE_ALL();
  EXPECT_EQ(Elem(w, 2)->value, 0u);
  // A value the hit's handler sets stays; a second hit while pressed puts
  // back the value from before the first.
  gWind.onWind = [](ZKWIND* win, i16 message) -> u32 {
    if (message == ZK_WMSG_HIT) ZK_ELEMENT_SETVAL(win, 3, 1);
    return 0;
  };
  ZK_WIND_HIT_ELEMENT(w, 3);
  gWind.onWind = nullptr;
  ZK_WIND_HIT_ELEMENT(w, 1);
  ZK_WIND_HIT_ELEMENT(w, 1);
  PLAT_CLOCK_FAKE_ADVANCE(8 * tick);
  _ZK_WIND_IDLE_ALL();
  EXPECT_EQ(Elem(w, 3)->value, 1u);
  EXPECT_EQ(Elem(w, 1)->value, 0u);
  // A window that goes while its button shows pressed takes it along.
  ZK_WIND_HIT_ELEMENT(w, 1);
  ZK_WIND_KILL(w);
  PLAT_CLOCK_FAKE_ADVANCE(8 * tick);
  _ZK_WIND_IDLE_ALL();
  PLAT_CLOCK_FAKE_OFF();
  widgets.Restore();
}

}  // namespace zktest
