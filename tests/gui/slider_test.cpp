// Sliders and scroll bars on the headless window manager: thumb geometry,
// arrows, page clicks and thumb drags through scripted mouse events, keys,
// the wheel, value calls and what each reports to the window.
#include <gtest/gtest.h>

#include <vector>

#include "gui/slider/slider.h"
#include "gui/wind_fixture.h"

namespace zktest {
namespace {

class SliderTest : public WindTest {
 protected:
  ZKWIND* w = nullptr;
  u8 savedProportional = 0;

  void SetUp() override {
    WindTest::SetUp();
    N_SL_INSTALL();
    savedProportional = ap.proportionalThumbs;
    w = Make(501, ZK_VIEW_FLAG_DOCUMENT);
    ASSERT_NE(w, nullptr);
    ZK_VIEW_SET_SIZE(w->view, 400, 300, 0);
    ZK_WIND_SHOW(w);
  }
  void TearDown() override {
    ap.proportionalThumbs = savedProportional;
    WindTest::TearDown();
  }

  // A placeholder element at the rectangle, then a slider of the kind on it.
  N_Slider* Add(u16 index, Rect r, u16 kind, u32 maximum, i32 offset = 0, N_Slider* record = nullptr) {
    if (!ZK_ELEMENT_ADD(w, ZK_ELEM_PLACEHOLDER, index, &r, 0, nullptr, 0)) return nullptr;
    return N_SL_INIT(record, w, nullptr, index, kind, maximum, offset, nullptr);
  }
  Point Global(Point local) const {
    Point g{};
    ZK_VIEW_LOCAL_TO_GLOBAL_POINT(w->view, local, &g);
    return g;
  }
  // Mouse-down at a local point, `holds` passes with the button held (the
  // mouse at each point given), then up.
  void Press(Point local, const std::vector<Point>& path = {}) {
    std::vector<Point> globals;
    for (const Point& p : path) globals.push_back(Global(p));
    MouseDrag(Global(local), globals);
  }
  // Value changes the window hook saw, with their parameters.
  std::vector<i16> Reports(u16 index) const {
    std::vector<i16> out;
    for (auto& e : gWind.wind)
      if (e.message == ZK_WMSG_VALUE_CHANGED && e.index == index) out.push_back(e.parameter);
    return out;
  }
  static u32 Value(N_Slider* s) { return s->element->value; }
};

TEST_F(SliderTest, LayoutCutsArrowBoxesTrackAndThumbByKind) {
  N_Slider* v = Add(10, Rect{20, 20, 220, 30}, N_SL_KIND_VSCROLL, 0);
  N_Slider* l = Add(11, Rect{20, 100, 40, 110}, N_SL_KIND_VLEVEL, 100, 20);
  ASSERT_NE(v, nullptr);
  ASSERT_NE(l, nullptr);
  // A vertical bar takes its style size as width; the decrease arrow on top.
  EXPECT_EQ(v->element->rect.right - v->element->rect.left, 16);
  EXPECT_EQ(v->decreaseBox.bottom, 32);
  EXPECT_EQ(v->increaseBox.top, 208);
  EXPECT_EQ(v->track.top, 33);
  EXPECT_EQ(v->track.bottom, 207);
  // The level slider's length comes from its maximum; the display offset
  // widens its hit area by 4 on each side.
  EXPECT_EQ(l->element->rect.bottom - l->element->rect.top, 139);
  EXPECT_EQ(l->element->boundsRect.left, l->element->rect.left - 4);
  EXPECT_EQ(l->element->focusRect.top, l->element->rect.top - 2);
}

TEST_F(SliderTest, ProportionalThumbAndItsFixedFallback) {
  ap.proportionalThumbs = 1;
  // Track of 100 pixels: 13 in from both ends of a 126-pixel bar.
  N_Slider* s = Add(10, Rect{10, 10, 136, 20}, N_SL_KIND_VSCROLL, 50);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->track.bottom - s->track.top, 100);
  const i16 start = s->track.top;
  struct Case {
    u32 maximum, value;
    i16 top, bottom;
  } cases[] = {
      {50, 0, i16(start + 1), i16(start + 66)},    // L = 66.7
      {50, 50, i16(start + 33), i16(start + 99)},  // end limited to the track end - 1
      {1000, 0, i16(start + 1), i16(start + 12)},  // L = 9.09: the 11-pixel thumb
      {1000, 1000, i16(start + 88), i16(start + 99)},
  };
  for (const Case& c : cases) {
    N_SL_SETMAX(s, c.maximum);
    N_SL_SETVAL(s, c.value);
    ZK_ELEMENT_DRAW(s->element);
    EXPECT_EQ(s->thumb.top, c.top) << c.maximum << " " << c.value;
    EXPECT_EQ(s->thumb.bottom, c.bottom) << c.maximum << " " << c.value;
  }
  s->noProportional = 1;
  N_SL_SETMAX(s, 50);
  N_SL_SETVAL(s, 0);
  ZK_ELEMENT_DRAW(s->element);
  EXPECT_EQ(s->thumb.bottom - s->thumb.top, 11);
}

TEST_F(SliderTest, ThumbPositionsOfLevelSlidersSlidersPadsAndFaders) {
  struct Case {
    u16 kind;
    Rect rect;
    u32 maximum, value;
    Rect thumb;
  } cases[] = {
      {N_SL_KIND_VLEVEL, {10, 10, 0, 0}, 100, 0, {124, 11, 135, 25}},
      {N_SL_KIND_VLEVEL, {10, 10, 0, 0}, 100, 100, {24, 11, 35, 25}},
      {N_SL_KIND_HLEVEL, {10, 10, 0, 0}, 100, 0, {11, 24, 25, 35}},
      {N_SL_KIND_HSLIDER, {10, 10, 0, 210}, 100, 50, {11, 93, 19, 126}},
      {N_SL_KIND_HSLIDER, {10, 10, 0, 210}, 100, 100, {11, 176, 19, 209}},
      {N_SL_KIND_PAD, {10, 10, 110, 110}, 100, 100, {11, 94, 26, 109}},
      {N_SL_KIND_HFADER, {10, 10, 0, 210}, 100, 50, {10, 105, 26, 115}},
      {N_SL_KIND_HFADER, {10, 10, 0, 210}, 0, 0, {10, 11, 26, 21}},
      {N_SL_KIND_VFADER, {10, 300, 210, 0}, 100, 25, {152, 300, 162, 316}},
  };
  u16 index = 20;
  for (const Case& c : cases) {
    N_Slider* s = Add(index++, c.rect, c.kind, c.maximum);
    ASSERT_NE(s, nullptr);
    N_SL_SETVAL(s, c.value);
    ZK_ELEMENT_DRAW(s->element);
    const Rect& t = s->thumb;
    EXPECT_EQ((std::vector<i16>{t.top, t.left, t.bottom, t.right}),
              (std::vector<i16>{c.thumb.top, c.thumb.left, c.thumb.bottom, c.thumb.right}))
        << "kind " << c.kind << " value " << c.value;
  }
}

TEST_F(SliderTest, HeldIncreaseArrowStepsThenCreepsToTheMaximum) {
  N_Slider* s = Add(10, Rect{10, 10, 136, 20}, N_SL_KIND_VSCROLL, 100);
  ASSERT_NE(s, nullptr);
  N_SL_SETVAL(s, 93);
  u32 step = 5;
  ZK_ELEMENT_SETVAL_BY_TYPE(w, 10, ZK_VAL_STEP, &step);
  gWind = WindLog{};
  const Point inBox{i16(s->increaseBox.top + 5), i16(s->increaseBox.left + 5)};
  std::vector<u32> seen;
  gWind.onWind = [&](ZKWIND*, i16 m) -> u32 {
    if (m == ZK_WMSG_VALUE_CHANGED) seen.push_back(Value(s));
    return 0;
  };
  Press(inBox, {inBox, inBox, inBox, inBox});
  EXPECT_EQ(seen, (std::vector<u32>{98, 99, 100}));
  EXPECT_EQ(Reports(10), (std::vector<i16>{1, 1, 1}));
  // The decrease arrow, one click: one step down.
  const Point dec{i16(s->decreaseBox.top + 5), i16(s->decreaseBox.left + 5)};
  Press(dec);
  EXPECT_EQ(Value(s), 95u);
}

TEST_F(SliderTest, PageClicksAndThumbDrag) {
  N_Slider* s = Add(10, Rect{10, 10, 20, 236}, N_SL_KIND_HSCROLL, 100);
  ASSERT_NE(s, nullptr);
  N_SL_SETPAGESIZE(s, 30);
  ZK_ELEMENT_DRAW(s->element);
  const i16 mid = i16((s->track.top + s->track.bottom) / 2);
  // Right of the thumb: one page up; again: limited to the maximum.
  Press(Point{mid, i16(s->track.right - 3)});
  EXPECT_EQ(Value(s), 30u);
  for (int i = 0; i < 4; ++i) Press(Point{mid, i16(s->track.right - 3)});
  EXPECT_EQ(Value(s), 100u);
  // A page click at the limit still reports (the last track pixel lies
  // right of the thumb).
  gWind = WindLog{};
  Press(Point{mid, i16(s->track.right - 1)});
  EXPECT_EQ(Reports(10).size(), 1u);
  // Drag the thumb from its middle back to the left end: value 0.
  ZK_ELEMENT_DRAW(s->element);
  const Point grip{mid, i16((s->thumb.left + s->thumb.right) / 2)};
  Press(grip, {Point{mid, i16(grip.h - 40)}, Point{mid, i16(s->track.left - 50)}});
  EXPECT_EQ(Value(s), 0u);
  // Disabled: the click changes nothing.
  ZK_ELEMENT_SETSTATE(w, 10, 0);
  Press(Point{mid, i16(s->track.right - 3)});
  EXPECT_EQ(Value(s), 0u);
}

TEST_F(SliderTest, KeysMoveTheValueMirroredForTheLevelSlider) {
  N_Slider* bar = Add(10, Rect{10, 10, 136, 20}, N_SL_KIND_VSCROLL, 50);
  N_Slider* level = Add(11, Rect{10, 100, 20, 110}, N_SL_KIND_VLEVEL, 50);
  ASSERT_TRUE(bar && level);
  N_SL_SETPAGESIZE(bar, 20);
  struct Case {
    N_Slider* s;
    u32 start;
    u16 key;
    u32 after;
  } cases[] = {
      {bar, 10, 31, 11}, {bar, 10, 30, 9},   {bar, 10, 1, 0},    {bar, 10, 4, 50},
      {bar, 40, 12, 50}, {bar, 10, 11, 0},   {bar, 30, 11, 10},  {bar, 0, 28, 0},
      {level, 10, 30, 11}, {level, 10, 1, 50}, {level, 10, 4, 0}, {level, 10, 65, 10},
  };
  for (const Case& c : cases) {
    N_SL_SETVAL(c.s, c.start);
    gWind = WindLog{};
    _ZK_ELEMENT_KEY(c.s->element, c.key);
    EXPECT_EQ(Value(c.s), c.after) << "key " << c.key << " from " << c.start;
    // A change is reported as the user's; no change, no report.
    EXPECT_EQ(Reports(c.s->element->index).size(), c.after != c.start ? 1u : 0u) << c.key;
  }
  // Maximum 0: keys do nothing.
  N_SL_SETMAX(bar, 0);
  _ZK_ELEMENT_KEY(bar->element, 4);
  EXPECT_EQ(Value(bar), 0u);
}

TEST_F(SliderTest, WheelNotchesByKindAndStep) {
  N_Slider* v = Add(10, Rect{10, 10, 136, 20}, N_SL_KIND_VSCROLL, 100);
  N_Slider* h = Add(11, Rect{200, 10, 210, 236}, N_SL_KIND_HSCROLL, 100);
  ASSERT_TRUE(v && h);
  N_SL_SETVAL(v, 50);
  N_SL_SETVAL(h, 50);
  u16 step = 3;
  ZK_ELEMENT_SET_PROPERTY(w, 10, 44, &step);
  auto wheel = [](N_Slider* s, i16 notches) {
    ZK_ELEMENT_DISPATCH_MESSAGE(s->element, ZK_ELEM_MSG_WHEEL, 0, reinterpret_cast<uintptr_t>(&notches), 0);
  };
  wheel(v, 2);  // a positive notch count lowers a vertical bar
  EXPECT_EQ(Value(v), 44u);
  wheel(h, 2);  // and raises a horizontal one
  EXPECT_EQ(Value(h), 52u);
  wheel(v, -100);
  EXPECT_EQ(Value(v), 100u);
  gWind = WindLog{};
  wheel(v, -1);  // at the limit: nothing, no report
  EXPECT_EQ(Value(v), 100u);
  EXPECT_TRUE(Reports(10).empty());
}

TEST_F(SliderTest, ValueCallsClampAndReportAsProgramChanges) {
  N_Slider* s = Add(10, Rect{10, 10, 136, 20}, N_SL_KIND_VSCROLL, 100);
  ASSERT_NE(s, nullptr);
  N_SL_SETVAL(s, 80);
  gWind = WindLog{};
  N_SL_SETMAX(s, 60);
  EXPECT_EQ(Value(s), 60u);
  EXPECT_EQ(Reports(10), (std::vector<i16>{0}));
  f32 f = -3.5f;
  ZK_ELEMENT_SETVAL_BY_TYPE(w, 10, ZK_VAL_F32, &f);
  EXPECT_EQ(Value(s), 0u);
  f = 1e12f;
  ZK_ELEMENT_SETVAL_BY_TYPE(w, 10, ZK_VAL_F32, &f);
  EXPECT_EQ(Value(s), 60u);
  // The element's own value call lands in the slider.
  ZK_ELEMENT_SETVAL(w, 10, 7);
  EXPECT_EQ(Value(s), 7u);
  u32 got = 0;
  ZK_ELEMENT_GETVAL_BY_TYPE(w, 10, ZK_VAL_MAXIMUM, &got);
  EXPECT_EQ(got, 60u);
  // An equal value changes nothing and reports nothing.
  gWind = WindLog{};
  N_SL_SETVAL(s, 7);
  EXPECT_TRUE(Reports(10).empty());
  // The thumb waits for the next idle.
  N_SL_SETVAL(s, 8);
  EXPECT_TRUE(s->element->flags & ZK_ELEM_WIDGET_RESERVED);
  _ZK_WIND_IDLE_ALL();
  EXPECT_FALSE(s->element->flags & ZK_ELEM_WIDGET_RESERVED);
}

TEST_F(SliderTest, LevelSliderValueTextCountsFromTheDisplayOffset) {
  N_Slider* s = Add(10, Rect{40, 40, 50, 50}, N_SL_KIND_VLEVEL, 100, 20);
  ASSERT_NE(s, nullptr);
  N_SL_SETVAL(s, 15);
  // The thumb drawing at idle draws the value text first.
  gSTRCAPSTATE = 1;
  gSTRCAP[0] = 0;
  _ZK_WIND_IDLE_ALL();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(gSTRCAP + 1), gSTRCAP[0]), "-5");
  gSTRCAPSTATE = 0;
}

TEST_F(SliderTest, TheWindowHandsAClickOnASliderToIt) {
  N_Slider* s = Add(10, Rect{10, 10, 136, 20}, N_SL_KIND_VSCROLL, 100);
  ASSERT_NE(s, nullptr);
  N_SL_SETPAGESIZE(s, 25);
  ZK_ELEMENT_DRAW(s->element);
  Click(Global(Point{i16(s->track.bottom - 3), i16(s->track.left + 5)}));
  EXPECT_EQ(Value(s), 25u);
  EXPECT_EQ(Reports(10), (std::vector<i16>{1}));
}

TEST_F(SliderTest, AnEmbeddedRecordStaysTheOwnersAndIsLetGo) {
  N_Slider own{};
  N_Slider* s = Add(10, Rect{10, 10, 136, 20}, N_SL_KIND_VSCROLL, 10, 0, &own);
  ASSERT_EQ(s, &own);
  EXPECT_EQ(Elem(w, 10)->widgetBlock, nullptr);
  ZK_ELEMENT_UNUSE(Elem(w, 10));
  EXPECT_EQ(own.element, nullptr);
  // An allocated record goes with its element (the sanitizer sees a leak).
  EXPECT_NE(Add(11, Rect{10, 50, 136, 60}, N_SL_KIND_VSCROLL, 10), nullptr);
  EXPECT_EQ(N_SL_INIT(nullptr, w, nullptr, 99, 2, 10, 0, nullptr), nullptr);
}

}  // namespace
}  // namespace zktest
