// Tooltips on the headless window manager: mouse moves go through the
// platform events into the core's dispatch, frames through the core's
// frame idle, time through the fake clock. A document window holds three
// buttons; the first two carry tooltips. Covers the rest delay, the
// geometry and look of the tooltip, every way it ends, the behaviour flag
// and a held button, the tooltips of a list's buttons, and a PNG of a shown
// tooltip.
#include <filesystem>
#include <string>

#include "gui/button/button.h"
#include "gui/rv/rv.h"
#include "gui/slider/slider.h"
#include "gui/widget/widget.h"
#include "gui/wind_fixture.h"
#include "platform/canvas/canvas.h"
#include "platform/screen/screen.h"

namespace zktest {
namespace {

class TooltipsTest : public WindTest {
 protected:
  ZKWIND* w = nullptr;
  u32 now = 0;

  void SetUp() override {
    WindTest::SetUp();
    Screens({{640, 480, 32}});
    ap.tooltipState = 0;
    ap.tooltipTick = ap.tooltipData = 0;
    gTOOLTIPWINDOW = nullptr;
    gTOOLTIPLASTELEMENT = nullptr;
    At(60000);
    w = Make(501, ZK_VIEW_FLAG_DOCUMENT);
    ASSERT_NE(w, nullptr);
    ZK_WIND_SHOW(w);
    Tip(1, "Starts the clip");
    Tip(2, "Stops the clip");
  }
  void TearDown() override {
    _ZK_WIND_TOOLTIPS_HIDE();
    gTOOLTIPLASTELEMENT = nullptr;
    ap.tooltipTick = 0;
    WindTest::TearDown();
  }

  void Tip(u16 index, const char* text) {
    PStr p(text);
    ZK_ELEMENT_SET_PROPERTY(w, index, 28, p.buf);
  }
  // The fake clock at a tick.
  void At(u32 tick) {
    now = tick;
    PLAT_CLOCK_FAKE_SET((u64(tick) * 1000000 + 59) / 60, 1700000000, 0, 0);
  }
  // Frames (the core's frame idle) up to `ticks` later, one a tick.
  void Run(u32 ticks) {
    const u32 end = now + ticks;
    while (now < end) {
      At(now + 1);
      gZK_GUI.frameIdle();
    }
  }
  static void MoveTo(Point g) { _Mac_DISPATCH(Mouse(PLAT_EV_MOUSE_MOVED, g.h, g.v)); }
  static bool Shown() { return ap.tooltipState && ZK_WIND_EXISTS(gTOOLTIPWINDOW); }
  static std::string ShownText() {
    if (!Shown()) return "";
    const u8* t = reinterpret_cast<const u8*>(gTOOLTIPWINDOW->userData);
    return std::string(reinterpret_cast<const char*>(t + 1), t[0]);
  }
  // Rests on button 1 until its tooltip shows.
  void ShowFirst() {
    MoveTo(Centre(w, 1));
    Run(60);
    ASSERT_TRUE(Shown());
  }
};

TEST_F(TooltipsTest, ShowsAfterTheMouseRestsAndStaysItsTime) {
  ZK_WIND_ADD_FOCUS(w, 3);
  ZK_WIND_SETFOCUS(w, 3);
  MoveTo(Centre(w, 1));
  Run(59);
  EXPECT_FALSE(Shown());
  Run(1);
  ASSERT_TRUE(Shown());
  EXPECT_EQ(ShownText(), "Starts the clip");
  EXPECT_EQ(gTOOLTIPLASTELEMENT, Elem(w, 1));
  u16 index = 0;
  EXPECT_EQ(ZK_WIND_GETFOCUS(&index), w);  // the focus stays where it was
  EXPECT_EQ(index, 3);
  EXPECT_TRUE(ZK_VIEW_IS_HILITED(w->view));
  EXPECT_TRUE(ZK_VIEW_IS_VISIBLE(gTOOLTIPWINDOW->view));
  EXPECT_NEAR(PLAT_WIN_ALPHA(gTOOLTIPWINDOW->view->window), 0.8f, 1e-4);
  // Moving on the same element keeps it; it ends 480 ticks after it showed,
  // however the mouse moves over the element.
  Run(200);
  MoveTo(Point{i16(Centre(w, 1).v + 2), Centre(w, 1).h});
  Run(279);
  EXPECT_TRUE(Shown());
  Run(1);
  EXPECT_FALSE(Shown());
  EXPECT_EQ(gTOOLTIPWINDOW, nullptr);
  EXPECT_EQ(ap.tooltipData, 0u);
  // The element of the last tooltip does not show it again.
  MoveTo(Centre(w, 1));
  Run(120);
  EXPECT_FALSE(Shown());
}

TEST_F(TooltipsTest, SitsBelowTheMouseSizedToItsTextAndStaysOnTheDesktop) {
  struct Case {
    const char* name;
    i16 h;
  };
  const Rect r = Elem(w, 1)->rect;
  const Case cases[] = {{"at the mouse", 0}, {"pulled in from the right edge", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    _ZK_WIND_TOOLTIPS_HIDE();
    gTOOLTIPLASTELEMENT = nullptr;
    // The second case moves the window so the button's right part reaches
    // past the desktop's right edge.
    if (c.h) ZK_VIEW_SET_POS_EXTENDED(w->view, i16(640 - r.right + 2), Pos(w->view).v, 0);
    const Point m = c.h ? Point{Centre(w, 1).v, 638} : Centre(w, 1);
    MoveTo(m);
    Run(60);
    ASSERT_TRUE(Shown());
    ZKGDI* gdi = ZK_WIND_GET_GDI(gTOOLTIPWINDOW);
    const i16 textWidth = i16(GDI_GET_TEXT_WIDTH(gdi, PStr("Starts the clip")));
    i16 width = 0, height = 0;
    ZK_VIEW_GET_SIZE(gTOOLTIPWINDOW->view, &width, &height);
    EXPECT_EQ(width, textWidth + 10);
    EXPECT_EQ(height, i16(ap.fontSizes[0] + 8));
    const Point at = Pos(gTOOLTIPWINDOW->view);
    EXPECT_EQ(at.v, m.v + 16);
    EXPECT_EQ(at.h, c.h ? i16(640 - width) : m.h);
  }
}

// A tooltip is for the window the mouse is on, goes with its window or a
// click, and at the desktop's bottom edge stands above the mouse.
TEST_F(TooltipsTest, OnlyForTheWindowOnTopGoesWithItsWindowOrAClickAndStaysInsideTheDesktop) {
  // Under another window: nothing shows.
  ZKWIND* cover = Make(500, ZK_VIEW_FLAG_DOCUMENT);
  ASSERT_NE(cover, nullptr);
  ZK_WIND_SHOW(cover);
  const Point c = Centre(w, 1);
  ZK_VIEW_SET_POS_EXTENDED(cover->view, i16(c.h - 50), i16(c.v - 30), 0);
  MoveTo(c);
  Run(120);
  EXPECT_FALSE(Shown());
  ZK_WIND_KILL(cover);
  gTOOLTIPLASTELEMENT = nullptr;

  // Its window hidden, or a click: the tooltip goes in the next frame.
  for (const char* how : {"window hidden", "click"}) {
    SCOPED_TRACE(how);
    ZK_WIND_SHOW(w);
    _ZK_WIND_TOOLTIPS_HIDE();
    gTOOLTIPLASTELEMENT = nullptr;
    MoveTo(Point{i16(c.v + 1), c.h});
    ShowFirst();
    const bool click = how[0] == 'c';
    if (click) gMACOS->buttonDown[1] = 1;
    else ZK_WIND_HIDE(w);
    Run(1);
    gMACOS->buttonDown[1] = 0;
    EXPECT_FALSE(Shown());
  }

  // At the bottom edge: above the mouse, wholly on the desktop.
  ZK_WIND_SHOW(w);
  _ZK_WIND_TOOLTIPS_HIDE();
  gTOOLTIPLASTELEMENT = nullptr;
  const Rect r = Elem(w, 1)->rect;
  ZK_VIEW_SET_POS_EXTENDED(w->view, Pos(w->view).h, i16(480 - r.bottom + 2), 0);
  const Point m{478, Centre(w, 1).h};
  MoveTo(m);
  Run(60);
  ASSERT_TRUE(Shown());
  i16 width = 0, height = 0;
  ZK_VIEW_GET_SIZE(gTOOLTIPWINDOW->view, &width, &height);
  const Point at = Pos(gTOOLTIPWINDOW->view);
  EXPECT_LE(at.v + height, 480);
  EXPECT_LT(at.v + height, m.v);
}

TEST_F(TooltipsTest, EndsWhenTheMouseLeavesTheElement) {
  enum Where { kEmptyWindowPart, kDesktop, kNoText, kOtherText, kSameText, kTooltip };
  struct Case {
    const char* name;
    Where where;
    bool shownAtOnce;   // right after the move
    u32 hiddenAfter;    // frames after the move until it is gone, 0: stays
    const char* text;   // the text shown after the move
  };
  const Case cases[] = {
      {"onto a part of the window without element", kEmptyWindowPart, true, 120, "Starts the clip"},
      {"off every window", kDesktop, true, 120, "Starts the clip"},
      {"onto an element without tooltip", kNoText, false, 0, ""},
      {"onto an element with another text", kOtherText, true, 0, "Stops the clip"},
      {"onto an element with the same text", kSameText, true, 0, "Starts the clip"},
      {"onto the tooltip itself", kTooltip, true, 1, "Starts the clip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    _ZK_WIND_TOOLTIPS_HIDE();
    gTOOLTIPLASTELEMENT = nullptr;
    Tip(2, c.where == kSameText ? "Starts the clip" : "Stops the clip");
    ShowFirst();
    Point to{};
    switch (c.where) {
      case kEmptyWindowPart: {
        const Rect b = Elem(w, 1)->rect;
        ZK_VIEW_LOCAL_TO_GLOBAL_POINT(w->view, Point{b.top, i16(b.right + 20)}, &to);
        break;
      }
      case kDesktop: to = Point{400, 600}; break;
      case kNoText: to = Centre(w, 3); break;
      case kOtherText:
      case kSameText: to = Centre(w, 2); break;
      case kTooltip: {
        const Point p = Pos(gTOOLTIPWINDOW->view);
        to = Point{i16(p.v + 2), i16(p.h + 2)};
        break;
      }
    }
    Run(10);
    MoveTo(to);
    EXPECT_EQ(Shown(), c.shownAtOnce);
    EXPECT_EQ(ShownText(), c.shownAtOnce ? c.text : "");
    if (c.hiddenAfter) {
      Run(c.hiddenAfter - 1);
      if (c.hiddenAfter > 1) {
        EXPECT_TRUE(Shown());
      }
      Run(c.where == kTooltip ? 2 : 1);  // the tooltip learns of the mouse in one frame, hides in the next
      EXPECT_FALSE(Shown());
    } else if (c.shownAtOnce) {
      Run(200);
      EXPECT_TRUE(Shown());
      EXPECT_EQ(ShownText(), c.text);
    }
  }
}

TEST_F(TooltipsTest, TurnedOffOrButtonHeldShowsNoneButAShownOneStillEnds) {
  struct Case {
    const char* name;
    bool off;
    bool held;
  };
  const Case cases[] = {{"tooltips off", true, false}, {"button held", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    _ZK_WIND_TOOLTIPS_HIDE();
    gTOOLTIPLASTELEMENT = nullptr;
    Beha()->windowFlags = c.off ? 64 : 0;
    gMACOS->buttonDown[1] = c.held;
    MoveTo(Centre(w, 1));
    Run(300);
    EXPECT_FALSE(Shown());
    // The same with the tooltip already up: it still ends on time.
    Beha()->windowFlags = 0;
    gMACOS->buttonDown[1] = 0;
    ShowFirst();
    Beha()->windowFlags = c.off ? 64 : 0;
    gMACOS->buttonDown[1] = c.held;
    MoveTo(Point{400, 600});
    Run(120);
    EXPECT_FALSE(Shown());
    gMACOS->buttonDown[1] = 0;
    Beha()->windowFlags = 0;
  }
}

// The add and remove buttons of a list carry their texts from the resources;
// the remove button starts disabled and still shows its tooltip.
TEST_F(TooltipsTest, AListsButtonsShowTheirTooltips) {
  ZKGUI_BUT_INSTALL();
  ZKGUI_WIDGET_INSTALL();
  N_SL_INSTALL();
  N_RV_INSTALL();
  ZK_VIEW_SET_SIZE(w->view, 420, 300, 0);
  const Rect list{20, 100, 120, 360};
  const Rect bar{0, 0, 10, 10};
  ZK_ELEMENT_ADD(w, ZK_ELEM_PLACEHOLDER, 10, &list, 0, nullptr, 0);
  ZK_ELEMENT_ADD(w, ZK_ELEM_PLACEHOLDER, 11, &bar, 0, nullptr, 0);
  ASSERT_NE(N_RV_INIT_NEW(w, 10, 11, 0, 13, 14, 0, 0, 1, 0x4 | 0x8, nullptr, 0), nullptr);
  struct Case {
    u16 button;
    const char* text;
  };
  for (const Case& c : {Case{13, "Add"}, Case{14, "Remove"}}) {
    SCOPED_TRACE(c.text);
    _ZK_WIND_TOOLTIPS_HIDE();
    MoveTo(Centre(w, c.button));
    Run(60);
    EXPECT_EQ(ShownText(), c.text);
  }
}

TEST_F(TooltipsTest, DrawsItsTextOnTheTooltipColourInABlackFrame) {
  ShowFirst();
  PLAT_WINDOW* tw = gTOOLTIPWINDOW->view->window;
  CANVAS* port = PLAT_WIN_PORT(tw);
  const RGBColor& back = ap.colors[12];
  CV_RGB c{};
  CV_GET_PIXEL(port, 0, 0, &c);
  EXPECT_EQ(c.red | c.green | c.blue, 0) << "the frame is black";
  CV_GET_PIXEL(port, 2, 2, &c);
  EXPECT_EQ(c.red >> 8, back.red >> 8);
  EXPECT_EQ(c.green >> 8, back.green >> 8);
  EXPECT_EQ(c.blue >> 8, back.blue >> 8);
  // Some text pixels differ from the background.
  i16 width = 0, height = 0;
  ZK_VIEW_GET_SIZE(gTOOLTIPWINDOW->view, &width, &height);
  int ink = 0;
  for (i16 v = 2; v < height - 2; ++v)
    for (i16 h = 5; h < width - 5; ++h) {
      CV_GET_PIXEL(port, h, v, &c);
      ink += (c.red >> 8) != (back.red >> 8) || (c.green >> 8) != (back.green >> 8);
    }
  EXPECT_GT(ink, 20);
  const std::string path =
      (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "tooltip_shown.png").string();
  EXPECT_TRUE(PLAT_SCREEN_WRITE_PNG(0, path.c_str()));
}

// Once shown, a tooltip costs the screen nothing: frames pass, the mouse
// moves on its element, and nothing is composited again until it goes.
TEST_F(TooltipsTest, AShownTooltipIsNotDrawnAgain) {
  ShowFirst();
  PLAT_SCREEN_COMPOSITE(0);
  Run(30);
  EXPECT_FALSE(PLAT_SCREEN_PENDING(0, nullptr));
  MoveTo(Point{i16(Centre(w, 1).v + 1), i16(Centre(w, 1).h + 1)});
  Run(30);
  EXPECT_FALSE(PLAT_SCREEN_PENDING(0, nullptr));
  // Gone: where it was is composited again, and no more than that.
  const CV_RECT was = PLAT_WIN_STRUCTURE(gTOOLTIPWINDOW->view->window);
  _ZK_WIND_TOOLTIPS_HIDE();
  CV_RECT r{};
  ASSERT_TRUE(PLAT_SCREEN_PENDING(0, &r));
  EXPECT_TRUE(r.top >= was.top && r.left >= was.left && r.bottom <= was.bottom && r.right <= was.right)
      << r.top << " " << r.left << " " << r.bottom << " " << r.right;
}

}  // namespace
}  // namespace zktest
