// Push buttons, check boxes and radio buttons on the headless window
// manager: title markers, press tracking and its window messages, keys,
// layout, typed values, lamp blinking and the pixels of a dialog.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/str/str.h"
#include "gui/button/button.h"
#include "gui/menu/menu.h"
#include "gui/wind_fixture.h"
#include "platform/clock/clock.h"
#include "platform/screen/screen.h"

namespace {

using namespace zktest;

// Dialog 600: a default and a cancel button, a check box, two radio
// buttons, titled push buttons with markers and a gradient button.
const char* kButtonResources =
    "DLOG 600\n  rect 100 100 260 420\n  ditl 600\n  title \"Buttons\"\n"
    "DITL 600\n"
    "  button 120 230 140 300 \"\"\n"
    "  button 120 140 140 210 \"\"\n"
    "  check 10 10 26 150 \"Loud\"\n"
    "  radio 32 10 48 150 \"Left\"\n"
    "  radio 54 10 70 150 \"Right\"\n"
    "  button 10 170 30 250 \"Stop#\"\n"
    "  button 40 170 60 250 \">[\"\n"
    "  button 70 170 90 250 \"Plain\"\n"
    "  button 70 260 90 310 \"Go^\"\n"
    "  check 80 10 96 150 \"Kept\"\n";

class ButtonTest : public WindTest {
 protected:
  static void SetUpTestSuite() { PackResources(std::string(kWindResources) + kButtonResources); }
  void SetUp() override {
    WindTest::SetUp();
    ZKGUI_BUT_INSTALL();
  }
  void TearDown() override {
    ZK_ELEMENT_SET_TYPE_HOOK(ZK_ELEM_GRADIENT_BUTTON, nullptr);
    gSTRCAPSTATE = 0;
    WindTest::TearDown();
  }

  // Time stands still unless a test moves it (a key hit's short press
  // waits on the real clock, so only tests without one take this).
  static void FakeClock() { PLAT_CLOCK_FAKE_SET(1000000000ull, 1700000000, 0, 0); }
  static ZKWIND* Dialog(u32 viewFlags = ZK_VIEW_FLAG_DOCUMENT) {
    ZKWIND* w = Make(600, viewFlags);
    EXPECT_NE(w, nullptr);
    if (w) ZK_WIND_SHOW(w);
    return w;
  }
  static Point Global(ZKWIND* w, i16 h, i16 v) {
    Point g{};
    ZK_VIEW_LOCAL_TO_GLOBAL_POINT(w->view, Point{v, h}, &g);
    return g;
  }
  // A press at a global point, the mouse moved through `moves` while held,
  // released at the last point.
  static void Press(Point at, const std::vector<Point>& moves) {
    _Mac_DISPATCH(Mouse(PLAT_EV_MOUSE_MOVED, at.h, at.v));
    for (const Point& m : moves) PLAT_LOOP_SCRIPT_PUSH(Mouse(PLAT_EV_MOUSE_MOVED, m.h, m.v));
    PLAT_LOOP_SCRIPT_PUSH(Mouse(PLAT_EV_MOUSE_UP, at.h, at.v));
    _Mac_DISPATCH(Mouse(PLAT_EV_MOUSE_DOWN, at.h, at.v));
    PLAT_EVENT rest;
    while (PLAT_LOOP_WAIT(0, &rest) != PLAT_EV_NONE) _Mac_DISPATCH(rest);
    gMACOS->buttonDown[1] = 0;
  }
  // The messages 42 to 44 and 14 the window hook got.
  static std::vector<i16> PressMessages() {
    std::vector<i16> out;
    for (auto& m : gWind.wind)
      if ((m.message >= ZK_WMSG_BUTTON_HELD && m.message <= ZK_WMSG_RELEASED) || m.message == ZK_WMSG_HIT)
        out.push_back(m.message);
    return out;
  }
  static RGBColor PenColor(int kind, int state) { return gVIEWPENS[3 * kind + state]->attr.color; }
  static bool Same(CV_RGB a, RGBColor b) {
    return (a.red >> 8) == (b.red >> 8) && (a.green >> 8) == (b.green >> 8) && (a.blue >> 8) == (b.blue >> 8);
  }
};

TEST_F(ButtonTest, TitleMarkersChooseFontOrSymbol) {
  struct Case {
    u16 index;
    const char* drawn;  // null: no text drawn
    i16 face;
    int font;           // index of the appearance font
  } cases[] = {
      {6, "Stop", 1, 0},
      {9, "Go", 0, 0},
      {8, "Plain", 0, 3},
      {7, nullptr, 0, 0},
  };
  ZKWIND* w = Dialog();
  ZKGDI* gdi = ZK_WIND_GET_GDI(w);
  for (const Case& c : cases) {
    ZKELEMENT* e = Elem(w, c.index);
    gSTRCAP[0] = 0;
    gSTRCAPSTATE = 1;
    ZK_ELEMENT_DRAW(e);
    if (!c.drawn) {
      EXPECT_EQ(gSTRCAPSTATE, 1) << c.index;  // no string was drawn
      gSTRCAPSTATE = 0;
      // The right-arrow symbol inks the middle of the button.
      const i16 mh = i16((e->rect.left + e->rect.right) / 2), mv = i16((e->rect.top + e->rect.bottom) / 2);
      EXPECT_FALSE(Same(Pixel(w, mh, mv), ap.colors[4])) << "symbol";
      continue;
    }
    EXPECT_EQ(std::string(reinterpret_cast<char*>(gSTRCAP + 1), gSTRCAP[0]), c.drawn);
    EXPECT_EQ(gdi->face, c.face) << c.drawn;
    EXPECT_EQ(gdi->size, i16(ap.fontSizes[c.font])) << c.drawn;
    EXPECT_EQ(STR_COMPARE(gdi->fontName, ap.fontNames[c.font]), 0) << c.drawn;
  }
}

TEST_F(ButtonTest, TrackingShowsThePressAndTellsTheWindow) {
  struct Case {
    const char* name;
    u16 index;
    u16 startValue;
    bool out, backIn;          // dragged out, then back in
    std::vector<i16> want;
    u16 endValue;
  } cases[] = {
      {"push released inside", 8, 0, false, false, {43, 44, 14}, 0},
      {"push released outside", 8, 0, true, false, {43, 44}, 0},
      {"push dragged out and back", 8, 0, true, true, {43, 44, 43, 44, 14}, 0},
      {"check box turned on", 3, 0, false, false, {43, 44, 14}, 1},
      {"check box turned off", 3, 1, false, false, {43, 43, 14}, 0},
  };
  for (const Case& c : cases) {
    ZKWIND* w = Dialog();
    ZKELEMENT* e = Elem(w, c.index);
    e->value = c.startValue;
    const Point in = Centre(w, c.index);
    const Point outside = Global(w, i16(e->rect.right + 30), i16(e->rect.bottom + 30));
    std::vector<Point> moves{c.out ? outside : in};
    if (c.backIn) moves.push_back(in);
    std::vector<u32> shown;
    gWind.onWind = [&](ZKWIND*, i16 m) -> u32 {
      if (m == ZK_WMSG_PRESSED || m == ZK_WMSG_RELEASED) shown.push_back(e->value);
      return 0;
    };
    gWind.wind.clear();
    Press(in, moves);
    EXPECT_EQ(PressMessages(), c.want) << c.name;
    // 43 comes with a pressed value shown, 44 with 0.
    for (size_t i = 0; i < shown.size(); ++i)
      EXPECT_EQ(shown[i] != 0, PressMessages()[i] == ZK_WMSG_PRESSED) << c.name << " " << i;
    if (!shown.empty()) {
      EXPECT_EQ(shown[0], c.startValue == 1 ? 4u : 3u) << c.name;
    }
    EXPECT_EQ(e->value, c.endValue) << c.name;
    gWind.onWind = nullptr;
    ZK_WIND_KILL(w);
  }
}

TEST_F(ButtonTest, HoldingAButtonIsReportedOnceUnlessAMenuIsAttached) {
  struct Case {
    bool held, menu;
    size_t want42;
  } cases[] = {{true, false, 1}, {false, false, 0}, {true, true, 0}};
  ZK_MENU* menu = ZK_MENU_NEW(3000, PStr("Held"));
  ZK_MENU_APPEND_ITEM(menu, PStr("One"), 0, 0);
  FakeClock();
  for (const Case& c : cases) {
    ZKWIND* w = Dialog();
    ZKELEMENT* e = Elem(w, 8);
    if (c.menu) ZK_ELEMENT_SET_PROPERTY(w, 8, 12, menu);
    const Point in = Centre(w, 8);
    gWind.onWind = [&](ZKWIND*, i16 m) -> u32 {
      // Each press shown holds the button for a further 0.6 s.
      if (m == ZK_WMSG_PRESSED && c.held) PLAT_CLOCK_FAKE_ADVANCE(600000);
      return 0;
    };
    gWind.wind.clear();
    Press(in, {in, in, in});
    EXPECT_EQ(gWind.Count(ZK_WMSG_BUTTON_HELD), c.want42) << c.held << c.menu;
    // A held button with a menu opens it (41) and counts as not released inside.
    EXPECT_EQ(gWind.Count(ZK_WMSG_POPUP_OPENING), c.menu ? 1u : 0u);
    EXPECT_EQ(gWind.Count(ZK_WMSG_HIT), c.menu ? 0u : 1u);
    EXPECT_EQ(e->value, 0u);
    gWind.onWind = nullptr;
    ZK_WIND_KILL(w);
  }
  ZK_MENU_KILL(menu);
}

TEST_F(ButtonTest, SpaceHitsTheElementThroughItsWindow) {
  ZKWIND* w = Dialog();
  ZKELEMENT* box = Elem(w, 3);
  gWind.wind.clear();
  EXPECT_EQ(_ZK_ELEMENT_KEY(box, 'x'), 0);
  EXPECT_EQ(box->value, 0u);
  EXPECT_EQ(_ZK_ELEMENT_KEY(box, ' '), 1);
  EXPECT_EQ(gWind.Count(ZK_WMSG_HIT, 3), 1u);
  EXPECT_EQ(box->value, 1u);  // the window's standard handling flipped it
  gWind.wind.clear();
  EXPECT_EQ(_ZK_ELEMENT_KEY(Elem(w, 8), ' '), 1);
  EXPECT_EQ(gWind.Count(ZK_WMSG_HIT, 8), 1u);
}

TEST_F(ButtonTest, CheckBoxesSizeThemselvesUnlessTheyKeepTheItemRect) {
  ZKWIND* w = Dialog();
  ZKGDI* gdi = ZK_WIND_GET_GDI(w);
  auto width = [&](const char* text) {
    ZKGDI_SAVE s{};
    GDI_ENTER(gdi, &s);
    GDI_SET_TEXT_SPECS(gdi, ap.fontNames[0], 0, i16(ap.fontSizes[0]));
    const i32 px = GDI_GET_TEXT_WIDTH(gdi, PStr(text));
    GDI_LEAVE(gdi, &s);
    return px;
  };
  ZKELEMENT* box = Elem(w, 3);
  EXPECT_EQ(box->rect.right - box->rect.left, width("Loud") + 16);
  EXPECT_EQ(box->rect.bottom - box->rect.top, 11);
  EXPECT_EQ(box->focusRect.left, box->rect.left - 2);
  _ZK_ELEMENT_SETTEXT(w, 3, PStr("Much louder"));
  EXPECT_EQ(box->rect.right - box->rect.left, width("Much louder") + 16);
  _ZK_ELEMENT_SETTEXT(w, 3, PStr(""));
  box->title[0] = 0;
  ZK_ELEMENT_SETPOS_EXTENDED(w, 3, nullptr, 0);
  EXPECT_EQ(box->rect.right - box->rect.left, 12);
  // Property 47 takes the item list's rectangle and keeps it.
  ZKELEMENT* kept = Elem(w, 10);
  ASSERT_TRUE(ZK_ELEMENT_SET_PROPERTY_BY_VAL(w, 10, 47, 1));
  EXPECT_TRUE(kept->flags & ZK_ELEM_KEEP_RECT);
  const Rect items{80, 10, 96, 150};
  EXPECT_EQ(std::memcmp(&kept->rect, &items, sizeof items), 0);
  _ZK_ELEMENT_SETTEXT(w, 10, PStr("A much longer title"));
  EXPECT_EQ(std::memcmp(&kept->rect, &items, sizeof items), 0);
  // A flat radio button is the classic one, a pixel taller.
  Rect r{100, 10, 116, 100};
  ZKELEMENT* flat = ZK_ELEMENT_ADD(w, ZK_ELEM_RADIO, 0, &r, 0, PStr("Flat"), 0);
  ASSERT_NE(flat, nullptr);
  EXPECT_EQ(flat->variant, 0);
  flat->flags |= ZK_ELEM_FLAT;
  ASSERT_EQ(ZKGUI_BUT_RADIO(flat, ZK_ELEM_MSG_CREATED, 0, 0, 0), 0u);
  ZK_ELEMENT_SETPOS_EXTENDED(w, flat->index, nullptr, 0);
  EXPECT_EQ(flat->variant, 2);
  EXPECT_EQ(flat->rect.bottom - flat->rect.top, 12);
}

TEST_F(ButtonTest, TypedValuesReportChangesAndColoursRedraw) {
  ZKWIND* w = Dialog();
  for (u16 index : {u16(3), u16(8)}) {
    gWind.wind.clear();
    u32 one = 1;
    EXPECT_EQ(ZK_ELEMENT_SETVAL_BY_TYPE(w, index, ZK_VAL_U32, &one), 0u);
    EXPECT_EQ(Elem(w, index)->value, 1u);
    EXPECT_EQ(gWind.Count(ZK_WMSG_VALUE_CHANGED, i16(index)), 1u);
    EXPECT_EQ(ZK_ELEMENT_SETVAL_BY_TYPE(w, index, ZK_VAL_U32, &one), 0u);
    EXPECT_EQ(gWind.Count(ZK_WMSG_VALUE_CHANGED, i16(index)), 1u) << "same value";
    u8 back = 0xAA;
    ZK_ELEMENT_GETVAL_BY_TYPE(w, index, ZK_VAL_U8, &back);
    EXPECT_EQ(back, 1);
    // A colour equal to the current one redraws a push button only.
    RGBColor red{0xFFFF, 0, 0};
    ZK_ELEMENT_SETVAL_BY_TYPE(w, index, ZK_VAL_RGB, &red);
    RGBColor got{};
    ZK_ELEMENT_GETVAL_BY_TYPE(w, index, ZK_VAL_RGB, &got);
    EXPECT_EQ(got.red, 0xFFFF);
    gSTRCAPSTATE = 1;
    ZK_ELEMENT_SETVAL_BY_TYPE(w, index, ZK_VAL_RGB, &red);
    EXPECT_EQ(gSTRCAPSTATE, index == 8 ? 0 : 1) << index;
    gSTRCAPSTATE = 0;
  }
}

TEST_F(ButtonTest, ARadioLampBlinksOncePerSecondWhileOffOrOn) {
  FakeClock();
  ap.blinkTick = 0;  // an earlier test of the process may have left it later than this clock
  ZKWIND* w = Dialog();
  ZKELEMENT* lamp = Elem(w, 4);
  ZK_ELEMENT_SETVARIANT(w, 4, 1);
  ASSERT_TRUE(ZK_ELEMENT_SET_PROPERTY_BY_VAL(w, 4, 29, 1));
  const i16 h = i16(lamp->rect.left + 6), v = i16(lamp->rect.top + 6);
  for (u32 value : {1u, 0u, 2u}) {
    lamp->value = value;
    std::vector<bool> lit;
    for (int i = 0; i < 4; ++i) {
      PLAT_CLOCK_FAKE_ADVANCE(1000000);
      _ZK_WIND_IDLE_ALL();
      lit.push_back(Pixel(w, h, v).red > 0xA000);
      EXPECT_EQ(lamp->value, value);
    }
    if (value == 2) {
      EXPECT_EQ(lit[0], lit[1]) << "a mixed lamp stands still";
      EXPECT_EQ(lit[1], lit[2]);
    } else {
      EXPECT_NE(lit[0], lit[1]) << value;
      EXPECT_NE(lit[1], lit[2]) << value;
      EXPECT_EQ(lit[0], lit[2]) << value;
    }
  }
  // The plain radio button beside it does not blink.
  ASSERT_TRUE(ZK_ELEMENT_SET_PROPERTY_BY_VAL(w, 5, 29, 1));
  Elem(w, 5)->value = 1;
  ZK_ELEMENT_DRAW(Elem(w, 5));
  const u32 before = Elem(w, 5)->flags & ZK_ELEM_BLINK_DRAWN;
  PLAT_CLOCK_FAKE_ADVANCE(1000000);
  _ZK_WIND_IDLE_ALL();
  EXPECT_EQ(Elem(w, 5)->flags & ZK_ELEM_BLINK_DRAWN, before);
}

TEST_F(ButtonTest, DialogPixels) {
  ZKWIND* w = Dialog(ZK_VIEW_FLAG_DIALOG);
  ZK_ELEMENT_SETVAL(w, 3, 1);
  ZK_ELEMENT_SETVAL(w, 4, 1);
  Rect gr{100, 260, 116, 310};
  ASSERT_NE(ZK_ELEMENT_ADD(w, ZK_ELEM_GRADIENT_BUTTON, 20, &gr, 0, PStr("Gradient^"), 0), nullptr);
  ZK_ELEMENT_SETSTATE(w, 5, 0);
  ZK_VIEW_REFRESH(w->view);
  // The default button's two-pixel ring in pen 6, four pixels out.
  ZKELEMENT* ok = Elem(w, 1);
  ASSERT_TRUE(ok->flags & ZK_ELEM_DEFAULT);
  const i16 mid = i16((ok->rect.left + ok->rect.right) / 2);
  EXPECT_TRUE(Same(Pixel(w, mid, i16(ok->rect.top - 4)), PenColor(6, 1)));
  EXPECT_TRUE(Same(Pixel(w, mid, i16(ok->rect.top - 3)), PenColor(6, 1)));
  // A check mark in pen 8 inside the check box.
  ZKELEMENT* box = Elem(w, 3);
  bool mark = false;
  for (i16 y = i16(box->rect.top + 3); y < box->rect.top + 9; ++y)
    for (i16 x = i16(box->rect.left + 2); x < box->rect.left + 9; ++x)
      mark |= Same(Pixel(w, x, y), PenColor(8, 1));
  EXPECT_TRUE(mark);
  // A pressed push button is painted with pen 5 inside its frame.
  ZK_ELEMENT_SETVAL(w, 8, 4);
  ZKELEMENT* plain = Elem(w, 8);
  EXPECT_TRUE(Same(Pixel(w, i16(plain->rect.left + 5), i16(plain->rect.top + 4)), PenColor(5, 1)));
  const std::string path = (std::filesystem::temp_directory_path() / "zk-button-dialog.png").string();
  ASSERT_EQ(CV_WRITE_PNG(PLAT_WIN_PORT(w->view->window), path.c_str()), 1);
  std::printf("button dialog: %s\n", path.c_str());
}

}  // namespace
