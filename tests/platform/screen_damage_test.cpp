// The compositor redraws only what changed: drawing marks its rectangle,
// window changes mark where the window was and is, and the screens after
// any series of changes equal a full redraw pixel for pixel.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/screen/screen.h"

namespace {

constexpr CV_RGB kRed{0xFFFF, 0, 0}, kBlue{0, 0, 0xFFFF}, kGreen{0, 0xFFFF, 0}, kBlack{0, 0, 0};

struct Scene {
  PLAT_WINDOW* back = nullptr;    // a document window at (100, 100)
  PLAT_WINDOW* middle = nullptr;  // a floating window over it
  PLAT_WINDOW* front = nullptr;   // a plain window over both, half opaque
  PLAT_WINDOW* drawer = nullptr;  // the back window's drawer, closed
  CANVAS* bar = nullptr;          // what the menu bar shows
};

PLAT_WINDOW* Filled(u16 wdef, u32 attrs, i16 h, i16 v, i32 width, i32 height, const CV_RGB& color) {
  PLAT_WINDOW* w = PLAT_WIN_NEW(wdef, attrs, h, v, width, height);
  PLAT_WIN_SET_BACK_COLOR(w, color);
  PLAT_WIN_ERASE(w, CV_RECT{0, 0, i16(height), i16(width)});
  PLAT_WIN_SHOW(w, 1);
  return w;
}

// A small mark drawn where a counter would tick.
void Tick(PLAT_WINDOW* w, i16 top, i16 left, const CV_RGB& color) {
  CANVAS* p = PLAT_WIN_PORT(w);
  CV_SET_FORE(p, color);
  CV_PAINT_RECT(p, CV_RECT{top, left, i16(top + 12), i16(left + 30)});
}

class ScreenDamageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two screens side by side; the windows straddle their edge.
    const PLAT_SCREEN_DESC two[2] = {{800, 600, 32}, {640, 480, 32}};
    ASSERT_TRUE(PLAT_SCREEN_CONFIGURE(two, 2));
    ASSERT_TRUE(PLAT_SCREEN_START(0));
    s.back = Filled(PLAT_WDEF_DOCUMENT, PLAT_WA_CLOSE | PLAT_WA_COLLAPSE, 100, 100, 300, 200, kRed);
    s.middle = Filled(PLAT_WDEF_FLOATING, PLAT_WA_CLOSE, 250, 150, 200, 120, kBlue);
    s.front = Filled(PLAT_WDEF_PLAIN, 0, 700, 140, 200, 80, kGreen);
    PLAT_WIN_SET_ALPHA(s.front, 0.5f);
    s.drawer = PLAT_WIN_NEW(PLAT_WDEF_DRAWER, 0, 0, 0, 60, 150);
    PLAT_WIN_SET_PARENT(s.drawer, s.back);
    PLAT_WIN_BRING_TO_FRONT(s.middle);
    PLAT_WIN_BRING_TO_FRONT(s.front);
    s.bar = CV_NEW(300, PLAT_MENU_BAR_HEIGHT, 9);
    CV_SET_FORE(s.bar, CV_RGB{0xEEEE, 0xEEEE, 0xEEEE});
    CV_PAINT_RECT(s.bar, CV_BOUNDS(s.bar));
    PLAT_SCREEN_SET_MENUBAR(s.bar);
    Composite();
  }
  void TearDown() override {
    PLAT_SCREEN_SET_MENUBAR(nullptr);
    PLAT_SCREEN_STOP();
    CV_DISPOSE(&s.bar);
  }
  static void Composite() {
    for (u16 i = 0; i < PLAT_SCREEN_COUNT(); ++i) PLAT_SCREEN_COMPOSITE(i);
  }
  // The screens' pixels as composited by what changed.
  static std::vector<std::string> Incremental() {
    std::vector<std::string> out;
    for (u16 i = 0; i < PLAT_SCREEN_COUNT(); ++i) {
      const CANVAS* c = PLAT_SCREEN_COMPOSITE(i);
      out.emplace_back(reinterpret_cast<const char*>(c->base), c->rowBytes * size_t(c->height));
    }
    return out;
  }
  // The same screens composited whole: configuring the same screens again
  // drops their canvases.
  static std::vector<std::string> Full() {
    std::vector<PLAT_SCREEN_DESC> again;
    for (u16 i = 0; i < PLAT_SCREEN_COUNT(); ++i) {
      PLAT_SCREEN_INFO info{};
      PLAT_SCREEN_GET(i, &info);
      again.push_back(PLAT_SCREEN_DESC{i16(info.rect.right - info.rect.left), i16(info.rect.bottom - info.rect.top),
                                       info.depth});
    }
    PLAT_SCREEN_CONFIGURE(again.data(), u16(again.size()));
    return Incremental();
  }
  // The first differing pixel, for a message.
  static std::string FirstDifference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (size_t i = 0; i < a.size(); ++i)
      for (size_t k = 0; k < a[i].size(); k += 4)
        if (std::memcmp(a[i].data() + k, b[i].data() + k, 4) != 0) {
          PLAT_SCREEN_INFO info{};
          PLAT_SCREEN_GET(u16(i), &info);
          const size_t row = size_t(info.rect.right - info.rect.left) * 4;
          return "screen " + std::to_string(i) + " at (" + std::to_string(k % row / 4) + ", " +
                 std::to_string(k / row) + ")";
        }
    return "none";
  }
  Scene s;
};

TEST_F(ScreenDamageTest, AfterAnySeriesOfChangesTheScreensEqualAFullRedraw) {
  using Step = std::function<void(Scene&)>;
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"a counter ticks under a window above it", {[](Scene& s) { Tick(s.back, 60, 150, kBlack); }}},
      {"a counter ticks twice in two places",
       {[](Scene& s) { Tick(s.back, 10, 10, kBlack); }, [](Scene& s) { Tick(s.middle, 90, 150, kRed); }}},
      {"a window moved across the screens' edge", {[](Scene& s) { PLAT_WIN_MOVE(s.middle, 720, 300); }}},
      {"a window moved back and forth",
       {[](Scene& s) { PLAT_WIN_MOVE(s.back, 20, 300); }, [](Scene& s) { PLAT_WIN_MOVE(s.back, 300, 40); }}},
      {"a window hidden", {[](Scene& s) { PLAT_WIN_SHOW(s.middle, 0); }}},
      {"a window hidden, drawn while hidden, shown",
       {[](Scene& s) { PLAT_WIN_SHOW(s.back, 0); }, [](Scene& s) { Tick(s.back, 40, 40, kBlue); },
        [](Scene& s) { PLAT_WIN_SHOW(s.back, 1); }}},
      {"a window collapsed and drawn while collapsed",
       {[](Scene& s) { PLAT_WIN_COLLAPSE(s.back, 1); }, [](Scene& s) { Tick(s.back, 100, 100, kBlue); }}},
      {"a window collapsed and opened again",
       {[](Scene& s) { PLAT_WIN_COLLAPSE(s.back, 1); }, [](Scene& s) { PLAT_WIN_COLLAPSE(s.back, 0); }}},
      {"a window brought to front", {[](Scene& s) { PLAT_WIN_BRING_TO_FRONT(s.back); }}},
      {"a window sent behind another", {[](Scene& s) { PLAT_WIN_SEND_BEHIND(s.front, s.back); }}},
      {"a window's opacity and highlight",
       {[](Scene& s) { PLAT_WIN_SET_ALPHA(s.middle, 0.3f); }, [](Scene& s) { PLAT_WIN_SET_HILITE(s.back, 1); }}},
      {"a window's title", {[](Scene& s) { PLAT_WIN_SET_TITLE(s.back, reinterpret_cast<const u8*>("Clock"), 5); }}},
      {"a window resized", {[](Scene& s) { PLAT_WIN_SIZE(s.back, 120, 260); }}},
      {"a drawer opened, its parent moved, the drawer closed",
       {[](Scene& s) { PLAT_WIN_DRAWER_OPEN(s.drawer, 1); }, [](Scene& s) { PLAT_WIN_MOVE(s.back, 140, 260); },
        [](Scene& s) { PLAT_WIN_DRAWER_OPEN(s.drawer, 0); }}},
      {"a tooltip shown and hidden",
       {[](Scene&) {
          PLAT_WINDOW* tip = Filled(PLAT_WDEF_PLAIN, 0, 180, 170, 90, 20, CV_RGB{0xFFFF, 0xFFFF, 0xCCCC});
          PLAT_WIN_SET_ALPHA(tip, 0.8f);
          PLAT_WIN_BRING_TO_FRONT(tip);
          Composite();
          PLAT_WIN_DISPOSE(tip);
        }}},
      {"a menu over the bar and an outline",
       {[](Scene&) {
          PLAT_WINDOW* menu = Filled(PLAT_WDEF_PLAIN, PLAT_WA_MENU_LAYER, 40, 10, 120, 200, kBlue);
          const CV_RECT outline{120, 80, 400, 500};
          PLAT_SCREEN_SET_OUTLINE(&outline);
          Composite();
          PLAT_WIN_DISPOSE(menu);
          const CV_RECT moved{150, 90, 300, 850};
          PLAT_SCREEN_SET_OUTLINE(&moved);
        }}},
      {"the menu bar drawn", {[](Scene& s) {
          CV_SET_FORE(s.bar, kRed);
          CV_PAINT_RECT(s.bar, CV_RECT{4, 20, 18, 60});
        }}},
      {"a window disposed", {[](Scene& s) {
          PLAT_WIN_DISPOSE(s.middle);
          s.middle = nullptr;
        }}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    s = Scene{};
    SetUp();
    // Each step composited on its own, as ticks would, then the whole.
    for (Step& step : c.steps) {
      step(s);
      Composite();
    }
    const std::vector<std::string> incremental = Incremental();
    const std::vector<std::string> full = Full();
    EXPECT_TRUE(incremental == full) << "first difference: " << FirstDifference(incremental, full);
  }
}

TEST_F(ScreenDamageTest, DrawingMarksOnlyWhatItChanged) {
  // Nothing changed: nothing to composite on either screen.
  EXPECT_FALSE(PLAT_SCREEN_PENDING(0, nullptr));
  EXPECT_FALSE(PLAT_SCREEN_PENDING(1, nullptr));
  // A counter in the back window: its rectangle, in global coordinates.
  Tick(s.back, 20, 30, kBlack);
  CV_RECT r{};
  ASSERT_TRUE(PLAT_SCREEN_PENDING(0, &r));
  EXPECT_EQ(r.top, 120);
  EXPECT_EQ(r.left, 130);
  EXPECT_EQ(r.bottom, 132);
  EXPECT_EQ(r.right, 160);
  EXPECT_FALSE(PLAT_SCREEN_PENDING(1, nullptr));
  Composite();
  EXPECT_FALSE(PLAT_SCREEN_PENDING(0, nullptr));
  // The same on the second screen: a window there marks that screen only.
  Tick(s.front, 10, 150, kBlack);
  ASSERT_TRUE(PLAT_SCREEN_PENDING(1, &r));
  EXPECT_EQ(r.left, 850);
  EXPECT_EQ(r.right, 880);
  EXPECT_FALSE(PLAT_SCREEN_PENDING(0, nullptr));
  Composite();
  // A hidden or collapsed window's drawing costs nothing.
  PLAT_WIN_SHOW(s.middle, 0);
  PLAT_WIN_COLLAPSE(s.back, 1);
  Composite();
  Tick(s.middle, 10, 10, kRed);
  Tick(s.back, 50, 50, kBlue);
  EXPECT_FALSE(PLAT_SCREEN_PENDING(0, nullptr));
  EXPECT_FALSE(PLAT_SCREEN_PENDING(1, nullptr));
  // Changes that change nothing mark nothing.
  PLAT_WIN_MOVE(s.front, 700, 140);
  PLAT_WIN_SHOW(s.front, 1);
  PLAT_WIN_BRING_TO_FRONT(s.front);
  PLAT_WIN_SET_ALPHA(s.front, 0.5f);
  EXPECT_FALSE(PLAT_SCREEN_PENDING(0, nullptr));
  EXPECT_FALSE(PLAT_SCREEN_PENDING(1, nullptr));
}

}  // namespace
