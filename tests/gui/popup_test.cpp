// The popup button: attachment and layout, the box width rules, keys,
// values through the element layer, clicks that pop the menu up (tracked
// with scripted mouse events), the inverted title, disposal and pixels.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "core/str/str.h"
#include "gui/menu_fixture.h"

namespace {

using zktest::gWind;
using zktest::MenuTest;

// Each test starts with a visible window whose element 1 becomes the popup. A test that kills the
// window itself sets w to null afterwards.
class PopupTest : public MenuTest {
 protected:
  ZKWIND* w = nullptr;
  void SetUp() override {
    MenuTest::SetUp();
    w = Make(710, 0x20);
    ZK_WIND_ADD_FOCUS(w, 1);
    ZK_WIND_SHOW(w);
  }
  // Measures the title in the font of ap entry 0, which the expected title rectangle is based on.
  // The font is set between enter and leave, so the context gets its state back.
  static i32 TitleWidth(ZKWIND* w, const u8* title) {
    ZKGDI* gdi = ZK_WIND_GET_GDI(w);
    ZKGDI_SAVE save{};
    GDI_ENTER(gdi, &save);
    GDI_SET_TEXT_SPECS(gdi, ap.fontNames[0], 0, i16(ap.fontSizes[0]));
    const i32 width = GDI_GET_TEXT_WIDTH(gdi, title);
    GDI_LEAVE(gdi, &save);
    return width;
  }
  static i16 Width(const ZKELEMENT* e) { return i16(e->rect.right - e->rect.left); }
  // Counts the logged value changes with this parameter. The tests see 0 for values set by code
  // and 1 for keys and clicks. The log keeps growing, so clear it before the action under test.
  static size_t Changes(i16 parameter) {
    size_t n = 0;
    for (auto& x : gWind.wind) n += x.message == ZK_WMSG_VALUE_CHANGED && x.parameter == parameter;
    return n;
  }
  // Once the popup's menu is open: onto the item and released there.
  static void Choose(u16 item) {
    MoveOnto(0, item);
    ReleaseOn(0, item);
  }
};

TEST_F(PopupTest, AttachmentLaysTheBoxAndTitleOut) {
  for (u8 above : {0, 1}) {
    // With a null record N_PU_INIT makes one itself and loads the menu by its number.
    N_Popup* p = N_PU_INIT(nullptr, 720, w, 1, above);
    ASSERT_NE(p, nullptr);
    ZKELEMENT* e = Elem(w, 1);
    EXPECT_EQ(e->type, ZK_ELEM_POPUP);
    EXPECT_EQ(p->element, e);
    EXPECT_EQ(p->reserved, 1);
    EXPECT_EQ(p->menuId, 720);
    EXPECT_EQ(e->attachment, p->menu);
    EXPECT_EQ(e->value, 1u);
    // The title is a length byte followed by the characters.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(e->title + 1), e->title[0]), "Size");
    EXPECT_EQ(e->rect.bottom - e->rect.top, ap.fontSizes[0] + 4);
    EXPECT_EQ(Width(e), ZK_MENU_GET_WIDTH(p->menu) + 1);
    const Rect t = p->titleRect;
    if (above) {
      // Above the box, the title is a strip 12 pixels high that ends one pixel over it.
      EXPECT_EQ(t.top, e->rect.top - 13);
      EXPECT_EQ(t.bottom, e->rect.top - 1);
      EXPECT_EQ(t.left, e->rect.left - 3);
    } else {
      EXPECT_EQ(t.right, e->rect.left - 2);
      // Beside the box, the title rectangle is the text width plus 4 pixels and ends 2 pixels left
      // of the box.
      EXPECT_EQ(t.left, e->rect.left - TitleWidth(w, e->title) - 6);
      EXPECT_EQ(t.top, e->rect.top + 1);
    }
    // The bounds cover box and title together, grown by 2 on every side because a negative inset
    // enlarges. The focus rectangle grows the box alone.
    Rect bounds{};
    DRW_UNIONRECT(&e->rect, &t, &bounds);
    DRW_INSETRECT(&bounds, -2, -2);
    EXPECT_EQ(std::memcmp(&e->boundsRect, &bounds, sizeof bounds), 0) << int(above);
    EXPECT_EQ(e->focusRect.left, e->rect.left - 2);
    EXPECT_EQ(e->focusRect.bottom, e->rect.bottom + 2);
    ZK_ELEMENT_UNUSE(e);  // disposes the menu and the record
    EXPECT_EQ(ZK_MENU_GET_REF(720), nullptr);
  }
  EXPECT_EQ(N_PU_INIT(nullptr, 720, nullptr, 1, 0), nullptr);
  EXPECT_EQ(N_PU_INIT(nullptr, 720, w, 9, 0), nullptr);
}

TEST_F(PopupTest, MenuChangesKeepTheBoxWithinItsMaximumAndTheValueInRange) {
  N_Popup* p = N_PU_INIT(nullptr, 720, w, 1, 0);
  ZKELEMENT* e = Elem(w, 1);
  const i16 menuWidth = i16(ZK_MENU_GET_WIDTH(p->menu));
  // A maximum of 0 means no limit. Otherwise the box takes the smaller of the maximum and the menu
  // width plus 1, and the minimum rule comes last: 5 is too narrow and becomes 5 + 20 = 25.
  struct Case {
    u16 maxWidth;
    i16 want;
  } cases[] = {
      {0, i16(menuWidth + 1)},
      {u16(menuWidth - 10), i16(menuWidth - 10)},
      {u16(menuWidth + 50), i16(menuWidth + 1)},
      {5, 25},  // a box of 9 pixels or less gets 20 more
  };
  for (const Case& c : cases) {
    // The new maximum takes effect only when N_PU_MENU_CHANGED lays the box out again.
    p->maxWidth = c.maxWidth;
    N_PU_MENU_CHANGED(p, 1);
    EXPECT_EQ(Width(e), c.want) << c.maxWidth;
  }
  // The chosen item stays while it exists, else item 1.
  for (int i = 0; i < 4; ++i) ZK_MENU_APPEND_ITEM(p->menu, PStr("More"), 0, 0);
  // The menu now has 8 items. Deleting item 8 leaves 7, so value 7 stays; deleting three more
  // leaves 4, and the value falls back to 1.
  N_PU_SETVAL(p, 7);
  EXPECT_EQ(N_PU_GETVAL(p), 7);
  ZK_MENU_DELETE_ITEM(p->menu, 8);
  N_PU_MENU_CHANGED(p, 0);
  EXPECT_EQ(N_PU_GETVAL(p), 7);
  for (int i = 0; i < 3; ++i) ZK_MENU_DELETE_ITEM(p->menu, 1);
  N_PU_MENU_CHANGED(p, 0);
  EXPECT_EQ(N_PU_GETVAL(p), 1);
}

TEST_F(PopupTest, AnOwnersRecordAndMenuAreUsedAndTheMenuGoesWithTheElement) {
  N_Popup own{};
  own.menu = ZK_MENU_NEW(3300, PStr("Mine"));
  ZK_MENU_APPEND_ITEM(own.menu, PStr("A"), 0, 0);
  ASSERT_EQ(N_PU_INIT(&own, 0, w, 1, 0), &own);
  // The number passed was 0, so the id comes from the owner's menu.
  EXPECT_EQ(own.menuId, 3300);
  EXPECT_EQ(Elem(w, 1)->widgetBlock, nullptr);
  // Killing the window takes the element and the menu with it and clears both pointers in the
  // record. The record itself stays with its owner, so it can still be asked for a value.
  ZK_WIND_KILL(w);
  w = nullptr;
  EXPECT_EQ(own.element, nullptr);
  EXPECT_EQ(own.menu, nullptr);
  EXPECT_EQ(ZK_MENU_GET_REF(3300), nullptr);
  EXPECT_EQ(N_PU_GETVAL(&own), 1);  // no element
  // Without a record or a menu an empty menu is made.
  ZKWIND* again = Make(710, 0x20);
  N_Popup* p = N_PU_INIT(nullptr, 0, again, 1, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(ZK_MENU_COUNT_ITEMS(p->menu), 0);
  ZK_ELEMENT_DRAW(Elem(again, 1));  // a menu without items draws only the title
}

TEST_F(PopupTest, ValuesPassThroughTheElementLayer) {
  N_Popup* p = N_PU_INIT(nullptr, 720, w, 1, 0);
  // Setup may have logged messages, so the count starts from an empty log.
  gWind.wind.clear();
  ZK_ELEMENT_SETVAL(w, 1, 3);
  EXPECT_EQ(N_PU_GETVAL(p), 3);
  EXPECT_GE(Changes(0), 1u);
  u16 v16 = 0;
  ZK_ELEMENT_GETVAL_BY_TYPE(w, 1, ZK_VAL_U16, &v16);
  EXPECT_EQ(v16, 3);
  u32 v32 = 2;
  ZK_ELEMENT_SETVAL_BY_TYPE(w, 1, ZK_VAL_U32, &v32);
  // Zeroed so that the 2 checked below must come from the read and not from the value passed in
  // before.
  v32 = 0;
  ZK_ELEMENT_GETVAL_BY_TYPE(w, 1, ZK_VAL_I32, &v32);
  EXPECT_EQ(v32, 2u);
  // Setting the value it has reports nothing.
  gWind.wind.clear();
  ZK_ELEMENT_SETVAL_BY_TYPE(w, 1, ZK_VAL_U32, &v32);
  EXPECT_EQ(Changes(0), 0u);
}

TEST_F(PopupTest, ArrowKeysStepOverDisabledItems) {
  N_Popup* p = N_PU_INIT(nullptr, 720, w, 1, 0);
  // With items 2 and 3 disabled, a step from 1 has to land on 4, and a step back from 4 on 1.
  ZK_MENU_SET_ITEM_ENABLE(p->menu, 2, 0);
  ZK_MENU_SET_ITEM_ENABLE(p->menu, 3, 0);
  ZKELEMENT* e = Elem(w, 1);
  struct Case {
    u16 key, from, to;
  } cases[] = {
      {31, 1, 4}, {29, 1, 4}, {31, 4, 4},  // down and right; nothing at the last item
      {30, 4, 1}, {28, 4, 1}, {30, 1, 1},  // up and left; nothing at item 1
      {'x', 1, 1},
  };
  for (const Case& c : cases) {
    // Written straight into the element, so the starting value does not pass through the setter
    // and its reporting.
    e->value = c.from;
    gWind.wind.clear();
    _ZK_ELEMENT_KEY(e, c.key);
    EXPECT_EQ(e->value, c.to) << c.key << " from " << c.from;
    EXPECT_EQ(Changes(1), c.to != c.from ? 1u : 0u) << c.key << " from " << c.from;
  }
}

TEST_F(PopupTest, AClickPopsTheMenuUpWithTheChosenItemUnderTheMouse) {
  N_Popup* p = N_PU_INIT(nullptr, 720, w, 1, 0);
  ZKELEMENT* e = Elem(w, 1);
  // With item 2 current, the menu must open so that item 2, not item 1, lies exactly over the box
  // corner.
  N_PU_SETVAL(p, 2);
  Point corner{};
  // Item rectangles of the open menu are in global coordinates, so the corner is converted before
  // the two are compared.
  ZK_VIEW_LOCAL_TO_GLOBAL_POINT(w->view, Point{e->rect.top, e->rect.left}, &corner);
  Rect second{};
  bool titleInverted = false;
  const Rect title = p->titleRect;
  // Script the mouse before pressing: Press comes back only after the menu has closed. The item
  // rectangle and the inverted title are therefore captured inside this step, while the menu is
  // up.
  MoveOnto(0, 3, [&] {
    MM_OPEN_ITEM_RECT(0, 2, &second);
    // The title shows inverted while the menu is up.
    Composite();
    Point g{};
    ZK_VIEW_LOCAL_TO_GLOBAL_POINT(w->view, Point{i16(title.top + 1), i16(title.left + 1)}, &g);
    titleInverted = Near(ScreenPixel(g.h, g.v), 0, 0, 0);
  });
  ReleaseOn(0, 3);
  gWind.wind.clear();
  Press(Centre(w, 1));
  EXPECT_EQ(second.top, corner.v);
  EXPECT_EQ(second.left, corner.h);
  EXPECT_TRUE(titleInverted);
  EXPECT_EQ(N_PU_GETVAL(p), 3);
  EXPECT_EQ(Changes(1), 1u);
  // The inverted title is erased again.
  EXPECT_FALSE(Near(Pixel(w, i16(title.left + 1), i16(title.top + 1)), 0, 0, 0));
  // Return opens it from the keyboard: the menu stays up for a click.
  WhenOpen([] {
    // No button is held after a key, so the choice needs a full move, press and release.
    const Point at = ItemPoint(0, 4);
    Queue(PLAT_EV_MOUSE_MOVED, at);
    Queue(PLAT_EV_MOUSE_DOWN, at);
    Queue(PLAT_EV_MOUSE_UP, at);
  });
  _ZK_ELEMENT_KEY(e, 13);
  // Drops any step left over, so that it cannot run during the next menu.
  gSteps.clear();
  EXPECT_EQ(N_PU_GETVAL(p), 4);
  // Dismissed: nothing changes and nothing is reported.
  gWind.wind.clear();
  WhenOpen([] {
    Queue(PLAT_EV_MOUSE_UP, Point{1000, 1800});
  });
  Press(Centre(w, 1));
  EXPECT_EQ(N_PU_GETVAL(p), 4);
  EXPECT_EQ(Changes(1), 0u);
}

TEST_F(PopupTest, ATitleOfOneSpaceIsNotInvertedAndADisabledPopupDoesNotOpen) {
  N_Popup own{};
  own.menu = ZK_MENU_NEW(0, PStr(" "));
  ZK_MENU_APPEND_ITEM(own.menu, PStr("Only"), 0, 0);
  N_PU_INIT(&own, 0, w, 1, 0);
  // Starts as true, so the test also fails if the step never runs.
  bool inverted = true;
  WhenOpen([&] {
    Composite();
    Point g{};
    ZK_VIEW_LOCAL_TO_GLOBAL_POINT(w->view, Point{i16(own.titleRect.top + 1), i16(own.titleRect.left + 1)}, &g);
    inverted = Near(ScreenPixel(g.h, g.v), 0, 0, 0);
    // A release away from the menu dismisses it, and N_PU_HANDLE then returns 0.
    Queue(PLAT_EV_MOUSE_UP, Point{1000, 1800});
  });
  EXPECT_EQ(N_PU_HANDLE(&own), 0);
  EXPECT_FALSE(inverted);
  // Disabled: the current item at once.
  ZK_ELEMENT_SETSTATE(w, 1, 0);
  u16 opened = 0;
  // This step is a probe: it notes whether a menu opened, and dismisses one that did so the test
  // ends instead of waiting for input.
  gSteps.push_back([&] {
    opened = MM_OPEN_COUNT();
    if (opened) Queue(PLAT_EV_MOUSE_UP, Point{1000, 1800});
    return true;
  });
  // A disabled popup returns its current item, 1, without any tracking.
  EXPECT_EQ(N_PU_HANDLE(&own), 1);
  gSteps.clear();
  EXPECT_EQ(opened, 0);
  // The record is a local variable that the element refers to, so the window has to go before the
  // record leaves scope.
  ZK_WIND_KILL(w);
  w = nullptr;
}

TEST_F(PopupTest, DrawnBoxItemAndArrow) {
  N_Popup* p = N_PU_INIT(nullptr, 720, w, 1, 0);
  ZKELEMENT* e = Elem(w, 1);
  N_PU_SETVAL(p, 3);
  ZK_ELEMENT_DRAW(e);
  // The expected colours are read from the pens in use, so the checks do not depend on fixed
  // colour values.
  const RGBColor arrowPen = gVIEWPENS[3 * 0 + 1]->attr.color;
  const RGBColor textPen = gVIEWPENS[3 * 8 + 1]->attr.color;
  // Reports whether any pixel in the area is close to the colour; the right and bottom edges are
  // excluded.
  auto inks = [&](i16 left, i16 top, i16 right, i16 bottom, const RGBColor& c) {
    for (i16 v = top; v < bottom; ++v)
      for (i16 h = left; h < right; ++h)
        if (Near(Pixel(w, h, v), c.red, c.green, c.blue)) return true;
    return false;
  };
  const Rect r = e->rect;
  // The arrow must show within 10 by 5 pixels near the right edge, and the item's text from 12
  // pixels after the left edge.
  EXPECT_TRUE(inks(i16(r.right - 12), i16(r.top + 2), i16(r.right - 2), i16(r.top + 7), arrowPen));
  EXPECT_TRUE(inks(i16(r.left + 12), r.top, i16(r.left + 40), r.bottom, textPen));
  const std::string path = (std::filesystem::temp_directory_path() / "zk-popup.png").string();
  ASSERT_EQ(CV_WRITE_PNG(PLAT_WIN_PORT(w->view->window), path.c_str()), 1);
  std::printf("popup: %s\n", path.c_str());
  // With its menu open, on the screen.
  const std::string open = (std::filesystem::temp_directory_path() / "zk-popup-open.png").string();
  // The picture has to be taken inside the step, because the menu window is open only until the
  // release queued next.
  MoveOnto(0, 4, [&] { EXPECT_TRUE(PLAT_WIN_WRITE_PNG(MM_OPEN_WINDOW(0), open.c_str())); });
  ReleaseOn(0, 4);
  Press(Centre(w, 1));
  std::printf("popup menu: %s\n", open.c_str());
}

}  // namespace
