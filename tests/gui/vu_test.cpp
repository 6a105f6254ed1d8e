// The VU meter on the headless window manager: zones and scale, smoothing
// in the idle pass, the peak cap and peak hold on a fake clock, value and
// property messages, pens, the bar drawn pass by pass against a full redraw
// of a twin meter, and the analog needle and scale picture.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "gui/lcvu_fixture.h"
#include "gui/offscreen/offscreen.h"

namespace zktest {
namespace {

class VuTest : public LcvuTest {
 protected:
  // Places the element in the window first, then turns the record at that index into a meter. The
  // order matters, since a meter cannot be made at an index where nothing was placed. A null
  // result means that either step refused.
  N_VuMeter* Meter(u16 index, Rect r, u32 style, u32 minimum, u32 l1, u32 l2, u32 l3, const char* title = nullptr) {
    if (!Place(index, r, title)) return nullptr;
    return N_VU_INIT(nullptr, w, index, style, minimum, l1, l2, l3);
  }
  static void Target(N_VuMeter* m, u32 v) {
    // The value travels by address, and that address is a local's, so it holds only for the
    // duration of the call.
    _ZK_ELEMENT_CALL(m->element, ZK_ELEM_MSG_SET_VALUE, ZK_VAL_U32, reinterpret_cast<uintptr_t>(&v));
  }
  static void Idle(N_VuMeter* m) { _ZK_ELEMENT_CALL(m->element, ZK_ELEM_MSG_IDLE, 0, 0); }
  void Factors(N_VuMeter* m, u16 fall, u16 rise) {
    // Property 26 is the weight of the old level when falling and 48 the one when rising. With
    // weight f, a pass gives (target + level x f) / (f + 1).
    ZK_ELEMENT_SET_PROPERTY_BY_VAL(w, m->element->index, 26, fall);
    ZK_ELEMENT_SET_PROPERTY_BY_VAL(w, m->element->index, 48, rise);
  }
  // Sets the shown level at once.
  void Jump(N_VuMeter* m, u32 v) {
    // With both factors 0 a single pass lands on the target, since the old level has no weight.
    // The meter's own factors are put back afterwards, but the target stays at the new value, and
    // the peak may have moved as well.
    const u16 fall = m->fallFactor, rise = m->riseFactor;
    Factors(m, 0, 0);
    Target(m, v);
    Idle(m);
    Factors(m, fall, rise);
  }
  static u32 Level(N_VuMeter* m) { return m->element->value; }
  // What a bar meter paints: its lines reach one pixel past the bottom and
  // right edges, and its frame lies around those.
  static Rect Drawn(const N_VuMeter* m) {
    const Rect& r = m->element->rect;
    // The bounds are exclusive at the bottom and right: the last line lies on r.bottom, the frame
    // on r.bottom + 1, and so the area ends at r.bottom + 2.
    return Rect{i16(r.top - 1), i16(r.left - 1), i16(r.bottom + 2), i16(r.right + 2)};
  }
  static size_t PenCount() {
    size_t n = 0;
    for (ZK_PEN* p = gPENS; p; p = p->next) ++n;
    return n;
  }
  // Compares addresses only and never reads the pen it was given, so it may be asked about a pen
  // that has already been freed.
  static bool Listed(const ZK_PEN* pen) {
    for (ZK_PEN* p = gPENS; p; p = p->next)
      if (p == pen) return true;
    return false;
  }
  // The pixels of a rectangle of the window, row by row.
  std::vector<u32> Area(const Rect& r) const {
    std::vector<u32> out;
    for (i32 v = r.top; v < r.bottom; ++v)
      for (i32 h = r.left; h < r.right; ++h) out.push_back(CV_GET_RAW(Port(), h, v) & 0xFFFFFF);
    // The mask drops the top byte of each pixel, so that two areas compare equal by colour alone.
    return out;
  }
};

TEST_F(VuTest, ZonesAndScaleFromTheLimits) {
  struct Case {
    u32 l1, l2, l3;
    bool made;
    u16 zones;
    u32 maximum;
  } cases[] = {
      {162, 230, 255, true, 3, 255},
      {50, 0, 0, true, 1, 50},
      {100, 200, 0, true, 2, 200},
      {0, 230, 255, false, 0, 0},
  };
  u16 index = 10;
  // The first zero limit ends the list, and the last limit before it becomes the maximum: 100,
  // 200, 0 gives two zones up to 200. A first limit of zero leaves no zone, so no meter is made.
  for (const Case& c : cases) {
    N_VuMeter* m = Meter(index++, Rect{100, 120, 200, 130}, 0, 0, c.l1, c.l2, c.l3);
    EXPECT_EQ(m != nullptr, c.made) << c.l1;
    if (!m) continue;
    EXPECT_EQ(m->zoneCount, c.zones);
    EXPECT_EQ(m->element->maximum, c.maximum);
    EXPECT_EQ(m->element->type, ZK_ELEM_VU_METER);
    EXPECT_EQ(m->element->flags & ZK_ELEM_STYLE_MASK, 0x100u);
  }
  // Nothing was ever placed at index 99, and the second call has no window; each is refused with
  // null.
  EXPECT_EQ(N_VU_INIT(nullptr, w, 99, 0, 0, 10, 0, 0), nullptr);
  EXPECT_EQ(N_VU_INIT(nullptr, nullptr, 10, 0, 0, 10, 0, 0), nullptr);
}

TEST_F(VuTest, LayoutRectanglesAndHits) {
  N_VuMeter* bar = Meter(10, Rect{100, 120, 200, 130}, 0, 0, 255, 0, 0, "L");
  N_VuMeter* analog = Meter(11, Rect{100, 200, 160, 240}, N_VU_ANALOG, 0, 255, 0, 0);
  ASSERT_NE(bar, nullptr);
  ASSERT_NE(analog, nullptr);
  const ZKELEMENT* e = bar->element;
  // The focus rectangle lies two pixels outside the meter, so 100 becomes 98 and 130 becomes 132.
  // The bounds add the title's line above that, its font size plus two more pixels.
  EXPECT_EQ(e->focusRect.top, 98);
  EXPECT_EQ(e->focusRect.right, 132);
  EXPECT_EQ(e->boundsRect.top, 98 - ap.fontSizes[0] - 2);
  EXPECT_EQ(e->boundsRect.bottom, 202);
  Point title{i16(e->boundsRect.top + 1), 121}, outside{100, 140};
  // The hit test covers the bounds with the title, not just the bar: a point on the title counts,
  // while one at 140, right of 132, does not.
  EXPECT_EQ(_ZK_ELEMENT_CALL(bar->element, ZK_ELEM_MSG_HIT_TEST, 0, reinterpret_cast<uintptr_t>(&title)), 1u);
  EXPECT_EQ(_ZK_ELEMENT_CALL(bar->element, ZK_ELEM_MSG_HIT_TEST, 0, reinterpret_cast<uintptr_t>(&outside)), 0u);
  EXPECT_EQ(_ZK_ELEMENT_CALL(bar->element, ZK_ELEM_MSG_TRACK, 0, 0), 1u);
  // An analog meter narrower than tall becomes square; its factors are 6 and 3.
  EXPECT_EQ(analog->element->rect.right, 260);
  EXPECT_EQ(analog->fallFactor, 6);
  EXPECT_EQ(analog->riseFactor, 3);
  EXPECT_NE(analog->background, nullptr);
  EXPECT_NE(analog->work, nullptr);
}

TEST_F(VuTest, SmoothingOnePassAtATime) {
  // The limit is the largest 32-bit value, so none of the targets below is cut off by the scale.
  N_VuMeter* m = Meter(10, Rect{100, 120, 200, 130}, 0, 0, 0xFFFFFFFFu, 0, 0);
  ASSERT_NE(m, nullptr);
  struct Case {
    u16 fall, rise;
    u32 from, target, after;
  } cases[] = {
      {6, 3, 0, 255, 63},    // (255 + 0 x 3) / 4
      {6, 3, 255, 0, 218},   // (0 + 255 x 6) / 7
      {6, 3, 100, 100, 100},
      {0, 0, 0, 255, 255},   // factor 0 jumps
      {0, 0, 255, 7, 7},
      {6, 3, 252, 255, 253},  // the division alone would stay at 252
      // 4 000 000 000 x 6 needs more than 32 bits.
      {6, 3, 4000000000u, 3900000000u, u32((3900000000ull + 4000000000ull * 6) / 7)},
      {6, 3, 3900000000u, 4000000000u, u32((4000000000ull + 3900000000ull * 3) / 4)},
  };
  // The jump first puts the level exactly at the starting value, and the factors are set only
  // after it. Going from 255 to 0 then gives 1530 / 7 = 218, rounded down. From 252 to 255 the
  // quotient 1011 / 4 is 252 again, so a pass has to move by at least one.
  for (const Case& c : cases) {
    Jump(m, c.from);
    ASSERT_EQ(Level(m), c.from);
    Factors(m, c.fall, c.rise);
    Target(m, c.target);
    Idle(m);
    EXPECT_EQ(Level(m), c.after) << c.from << " -> " << c.target;
  }
  // A steady target is reached and held, rising and falling.
  for (u32 target : {255u, 0u, 4294967295u}) {
    Factors(m, 6, 3);
    Target(m, target);
    // The pass limit turns a level that stalls short of its target into a failed check instead of
    // an endless loop. Near the top this is a real danger: 254 towards 255 gives 1017 / 4 = 254 by
    // division alone.
    int passes = 0;
    while (Level(m) != target && passes < 2000) Idle(m), ++passes;
    EXPECT_EQ(Level(m), target) << target;
    Idle(m);
    EXPECT_EQ(Level(m), target);
  }
}

// Segments lie on every second pixel, so a length of 101 has its last one at 100. Its value, 255 x
// 100 / 101 = 252, is the highest peak that can be shown, and a higher one would have no segment
// to light.
TEST_F(VuTest, PeakCapIsTheLastSegmentsValue) {
  struct Case {
    u32 style, minimum;
    Rect rect;
    u32 cap;
  } cases[] = {
      {0, 0, {100, 120, 201, 130}, 252},  // 255 x 100 / 101
      {0, 0, {100, 120, 200, 130}, 255},
      {N_VU_HORIZONTAL, 0, {100, 120, 110, 221}, 252},
      {0, 100, {100, 120, 201, 130}, 253},  // 100 + 155 x 100 / 101
      {0, 0, {100, 120, 100, 130}, 255},    // no height: the maximum
  };
  u16 index = 10;
  for (const Case& c : cases) {
    N_VuMeter* m = Meter(index++, c.rect, c.style, c.minimum, 255, 0, 0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->peakCap, c.cap) << c.rect.bottom - c.rect.top;
    // 1000 is well beyond the maximum of 255, so the peak is pushed against its cap.
    Jump(m, 1000);
    EXPECT_LE(m->peak, c.cap);
  }
}

TEST_F(VuTest, NothingIsDrawnWithoutSizeOrWhileTheWindowCannotDraw) {
  N_VuMeter* flat = Meter(10, Rect{100, 120, 100, 140}, N_VU_PEAK_HOLD, 0, 100, 200, 255);
  N_VuMeter* thin = Meter(11, Rect{100, 200, 200, 200}, N_VU_HORIZONTAL, 0, 100, 200, 255);
  N_VuMeter* bar = Meter(12, Rect{100, 300, 200, 310}, 0, 0, 100, 200, 255);
  ASSERT_TRUE(flat && thin && bar);
  // Taken after the meters are made, so that only the drawing calls below can produce a
  // difference.
  const auto before = Snap();
  for (N_VuMeter* m : {flat, thin}) {
    // A meter without height or width must get through a draw and through level changes in both
    // directions without painting a pixel.
    ZK_ELEMENT_DRAW(m->element);
    Jump(m, 150);
    Jump(m, 20);
  }
  w->flags |= ZK_WIND_SUPPRESSED;
  ZK_ELEMENT_DRAW(bar->element);
  _ZK_ELEMENT_CALL(bar->element, ZK_ELEM_MSG_DRAW, 0, 0);
  Jump(bar, 150);
  EXPECT_TRUE(Empty(Changed(before, Snap())));
  // The first pass after the window draws again brings the bar up to date.
  w->flags &= ~ZK_WIND_SUPPRESSED;
  ZK_ELEMENT_SETVIS(w, 12, 0);
  // Taken after hiding, so whatever hiding itself repaints is not counted. The level change to 30
  // must then leave the window alone until the meter is shown again.
  const auto hidden = Snap();
  Jump(bar, 30);
  EXPECT_TRUE(Empty(Changed(hidden, Snap())));
  ZK_ELEMENT_SETVIS(w, 12, 1);
  EXPECT_FALSE(Empty(Changed(hidden, Snap())));
}

TEST_F(VuTest, PeakHoldsForItsSecondsOnTheFrameworkClock) {
  PLAT_CLOCK_FAKE_SET(1000000, 1700000000, 0, 0);
  N_VuMeter* m = Meter(10, Rect{100, 120, 200, 130}, N_VU_PEAK_HOLD, 0, 162, 230, 255);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->holdSeconds, 2u);
  Jump(m, 200);
  EXPECT_EQ(m->peak, 200u);
  Jump(m, 100);
  struct Step {
    u64 advance;  // microseconds
    u32 target, peak;
  } steps[] = {
      {1900000, 100, 200},  // still held
      {100000, 100, 100},   // two seconds: falls on this pass
      {500000, 120, 120},   // a higher level takes the peak at once
      {500000, 240, 240},
      {1900000, 50, 240},   // 1.9 s after the last push
      {100000, 50, 50},
  };
  // The first push to 200 came at time 0. After 1.9 s it still holds, and at exactly 2.0 s it
  // falls to the current 100. The push to 240 comes at 3.0 s, so it survives 4.9 s and falls at
  // 5.0 s, straight to 50 and not step by step.
  for (const Step& s : steps) {
    PLAT_CLOCK_FAKE_ADVANCE(s.advance);
    Target(m, s.target);
    Idle(m);
    EXPECT_EQ(m->peak, s.peak) << s.target;
  }
  // A push also moves the expiry: held two seconds from the push.
  Jump(m, 230);
  ZKT now{};
  ZKT_GET(&now);
  ZKT twoLater = now;
  ZKT_ADD_SECONDS(&twoLater, 2);
  // Exact equality is possible because the clock is fake and does not move between the push and
  // this reading.
  EXPECT_EQ(ZKT_COMPARE(&m->peakExpiry, &twoLater, nullptr), 0);
}

TEST_F(VuTest, ValueSubCodesAndProperties) {
  N_VuMeter* m = Meter(10, Rect{100, 120, 200, 130}, 0, 0, 0xFFFFFFFFu, 0, 0);
  ASSERT_NE(m, nullptr);
  struct Case {
    u16 code;
    i64 value;
    u32 target;
  } cases[] = {
      {ZK_VAL_I16, 300, 300}, {ZK_VAL_I16, -5, 0},          {ZK_VAL_U16, 65535, 65535},
      {ZK_VAL_I32, 70000, 70000}, {ZK_VAL_I32, -1, 0},      {ZK_VAL_U32, 4000000000, 4000000000u},
      {ZK_VAL_F32, 0, 4000000000u},  // a float changes nothing
  };
  // The rows build on each other: the float row expects 4 000 000 000 only because the row before
  // it set that target. Negative signed values end as 0.
  for (const Case& c : cases) {
    u8 bytes[4] = {};
    if (c.code == ZK_VAL_I16 || c.code == ZK_VAL_U16) {
      // Casting 65535 to a signed 16-bit value keeps the same two bytes, so one branch serves both
      // the signed and the unsigned code.
      const i16 v = i16(c.value);
      std::memcpy(bytes, &v, 2);
    } else if (c.code == ZK_VAL_F32) {
      const f32 f = 12.5f;
      std::memcpy(bytes, &f, 4);
    } else {
      const u32 v = u32(c.value);
      std::memcpy(bytes, &v, 4);
    }
    ZK_ELEMENT_SETVAL_BY_TYPE(w, 10, c.code, bytes);
    EXPECT_EQ(m->target, c.target) << c.code << " " << c.value;
  }
  Idle(m);
  u16 low = 0;
  u32 whole = 0;
  ZK_ELEMENT_GETVAL_BY_TYPE(w, 10, ZK_VAL_U16, &low);
  ZK_ELEMENT_GETVAL_BY_TYPE(w, 10, ZK_VAL_U32, &whole);
  // The 16-bit read gives the low half of the level, not a limited value: 4 000 000 000 is
  // 0xEE6B2800, so 0x2800 = 10240 comes back.
  EXPECT_EQ(low, u16(4000000000u));
  EXPECT_EQ(whole, 4000000000u);
  u32 hold = 5;
  ZK_ELEMENT_SET_PROPERTY(w, 10, 25, &hold);
  ZK_ELEMENT_SET_PROPERTY_BY_VAL(w, 10, 26, 9);
  ZK_ELEMENT_SET_PROPERTY_BY_VAL(w, 10, 48, 4);
  EXPECT_EQ(m->holdSeconds, 5u);
  EXPECT_EQ(m->fallFactor, 9);
  EXPECT_EQ(m->riseFactor, 4);
  const RGBColor blue{0, 0, 0xFFFF};
  // Property 22 recolours the second zone, pens[1]. The colour given becomes the lit pen, and the
  // unlit one gets half of it, 0xFFFF / 2 = 0x7FFF. Property 24 reaches no zone and answers 0.
  EXPECT_EQ(_ZK_ELEMENT_CALL(m->element, ZK_ELEM_MSG_SET_PROPERTY, 22, reinterpret_cast<uintptr_t>(&blue)), 1u);
  EXPECT_EQ(m->pens[1][0]->attr.color.blue, 0xFFFF);
  EXPECT_EQ(m->pens[1][1]->attr.color.blue, 0x7FFF);
  EXPECT_EQ(_ZK_ELEMENT_CALL(m->element, ZK_ELEM_MSG_SET_PROPERTY, 24, reinterpret_cast<uintptr_t>(&blue)), 0u);
  EXPECT_EQ(_ZK_ELEMENT_CALL(m->element, 26, 0, 0), 0u);
}

TEST_F(VuTest, RecolouredZonesFreeTheirOwnPensOnceAndNoStandardPen) {
  N_VuMeter* first = Meter(10, Rect{100, 120, 200, 130}, 0, 0, 162, 230, 255);
  ASSERT_NE(first, nullptr);
  // Zone 1 green, zone 3 red; reversed the other way round.
  EXPECT_EQ(first->pens[0][0], _N_VU_STD_PEN(0));
  EXPECT_EQ(first->pens[2][1], _N_VU_STD_PEN(5));
  N_VuMeter* reversed = Meter(11, Rect{100, 140, 200, 150}, N_VU_REVERSED, 0, 162, 230, 255);
  ASSERT_NE(reversed, nullptr);
  EXPECT_EQ(reversed->pens[0][0], _N_VU_STD_PEN(4));
  EXPECT_EQ(reversed->pens[1][0], _N_VU_STD_PEN(2));
  EXPECT_EQ(reversed->pens[2][1], _N_VU_STD_PEN(1));
  const size_t before = PenCount();
  const RGBColor colours[3] = {{0, 0, 0xFFFF}, {0xFFFF, 0, 0xFFFF}, {0xFFFF, 0xFFFF, 0xFFFF}};
  for (u16 z = 1; z <= 3; ++z) N_VU_SET_COLOR(first, z, &colours[z - 1]);
  // Three zones with a lit and an unlit pen each make six new pens; the standard pens they replace
  // stay in the list because other meters share them.
  EXPECT_EQ(PenCount(), before + 6);
  N_VU_SET_COLOR(first, 1, &colours[2]);  // replaces its own pair
  EXPECT_EQ(PenCount(), before + 6);
  ZK_ELEMENT_KILL(w, first->element);  // the record goes with it
  // Back at the starting count: the meter freed the six pens it owned and no more. The check below
  // on each standard pen shows that the count does not balance by accident.
  EXPECT_EQ(PenCount(), before);
  for (u16 n = 0; n < 6; ++n) EXPECT_TRUE(Listed(_N_VU_STD_PEN(n))) << n;
  // A new meter still starts with the same standard pens.
  N_VuMeter* again = Meter(12, Rect{100, 160, 200, 170}, 0, 0, 162, 230, 255);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->pens[1][1], _N_VU_STD_PEN(3));
}

TEST_F(VuTest, BarDrawnPassByPassMatchesAFullRedraw) {
  PLAT_CLOCK_FAKE_SET(1000000, 1700000000, 0, 0);
  struct Case {
    u32 style;
    Rect rect;
  } cases[] = {
      {0, {40, 120, 141, 132}},
      {N_VU_HORIZONTAL, {40, 120, 52, 220}},
      {N_VU_PEAK_HOLD, {40, 120, 140, 132}},
      {N_VU_PEAK_HOLD | N_VU_HORIZONTAL | N_VU_REVERSED, {40, 120, 52, 221}},
  };
  const u32 targets[] = {255, 255, 255, 90, 90, 300, 0, 0, 170, 160, 10, 240, 0, 0, 0, 0, 128};
  u16 index = 10;
  for (const Case& c : cases) {
    // The twin below is redrawn whole after each pass.
    Rect twinRect = c.rect;
    // The same size and style 200 pixels away, so both meters can be compared pixel by pixel
    // without painting over each other.
    DRW_OFFSETRECT(&twinRect, 0, 200);
    N_VuMeter* m = Meter(index++, c.rect, c.style, 0, 162, 230, 255, "A");
    N_VuMeter* twin = Meter(index++, twinRect, c.style, 0, 162, 230, 255, "A");
    ASSERT_TRUE(m && twin);
    for (N_VuMeter* x : {m, twin}) {
      u32 hold = 1;
      ZK_ELEMENT_SET_PROPERTY(w, x->element->index, 25, &hold);
      // Small factors keep the level moving through values between the targets. From 0 towards
      // 255, three passes give 127, 191 and 223, so the incremental drawing must light and clear
      // partial stretches.
      Factors(x, 2, 1);
      ZK_ELEMENT_DRAW(x->element);
    }
    int pass = 0;
    for (u32 t : targets) {
      // Each pass is 0.4 s and the hold is one second, so a peak falls on the third pass after its
      // push. Three passes for each target let that happen in the middle of the sequence.
      for (int i = 0; i < 3; ++i, ++pass) {
        PLAT_CLOCK_FAKE_ADVANCE(400000);
        for (N_VuMeter* x : {m, twin}) {
          Target(x, t);
          Idle(x);
        }
        ZK_ELEMENT_DRAW(twin->element);
        // If the levels differed, the pictures would too, so this separates a fault in the
        // smoothing from one in the drawing.
        ASSERT_EQ(Level(m), Level(twin));
        // A peak that fell at the end of this pass shows on the next.
        if (m->element->flags & ZK_ELEM_WIDGET_RESERVED) continue;
        ASSERT_EQ(Area(Drawn(m)), Area(Drawn(twin)))
            << "style " << c.style << " pass " << pass << " level " << Level(m) << " peak " << m->peak;
      }
    }
    ZK_ELEMENT_KILL(w, m->element);
    ZK_ELEMENT_KILL(w, twin->element);
    // The next row draws over the same places, so the view is refreshed once both meters are gone.
    ZK_VIEW_REFRESH(w->view);
  }
}

TEST_F(VuTest, BarSegmentsShowTheLevelInZoneColours) {
  N_VuMeter* m = Meter(10, Rect{100, 120, 200, 130}, N_VU_PEAK_HOLD, 0, 100, 150, 200);
  ASSERT_NE(m, nullptr);
  ZK_ELEMENT_DRAW(m->element);
  // The order makes the peak: 200 is reached first and held, then the level drops to 120 and
  // leaves the peak's segment lit on its own.
  Jump(m, 200);
  Jump(m, 120);
  const ZKELEMENT* e = m->element;
  // Counts pixel rows upwards from the bottom edge, five pixels in from the left. A row d stands
  // for the value 2d here, so row 58 is 116 and lit, while row 76 is 152 and in the third zone.
  auto row = [&](i32 d) { return At(e->rect.left + 5, e->rect.bottom - d); };
  const RGBColor green{0, 65535, 0}, yellow{65535, 65535, 0}, darkYellow{32767, 32767, 0}, red{65535, 0, 0},
      darkRed{32767, 0, 0}, black{0, 0, 0};
  // Segment d stands for 200 x d / 100, lit while 120 exceeds it; zone 2
  // starts at limit 1 (100), zone 3 at limit 2 (150).
  EXPECT_TRUE(Near(row(0), green));
  EXPECT_TRUE(Near(row(1), black));  // a gap line
  EXPECT_TRUE(Near(row(48), green));
  EXPECT_TRUE(Near(row(50), yellow));
  EXPECT_TRUE(Near(row(58), yellow));
  EXPECT_TRUE(Near(row(60), darkYellow));  // 120: not exceeded
  EXPECT_TRUE(Near(row(76), darkRed));
  EXPECT_TRUE(Near(row(100), red));  // the held peak at 200, lit
  EXPECT_TRUE(Near(row(98), darkRed));
}

TEST_F(VuTest, AMeterAcrossTwoScreensIsDrawnOnBoth) {
  Screens({{1920, 1080, 32}, {1920, 1080, 32}});
  // Puts the view's left edge 300 pixels before the end of the first screen, so the meter from
  // local 120 to 521 crosses the border.
  ZK_VIEW_SET_POS_EXTENDED(w->view, 1920 - 300, 100, 0);
  ZK_DESKTOP_APPLY_TO_VIEW(w->view);
  // Local x 300 is the second screen's first column.
  N_VuMeter* m = Meter(10, Rect{100, 120, 112, 521}, N_VU_HORIZONTAL, 0, 255, 0, 0);
  ASSERT_NE(m, nullptr);
  ZK_ELEMENT_DRAW(m->element);
  const RGBColor lit{0, 65535, 0}, unlit{0, 32767, 0};
  struct Step {
    u32 level;
    i32 x;  // a segment column
    bool lit;
  } steps[] = {{250, 121, true}, {250, 421, true}, {250, 519, false}, {100, 421, false}, {100, 221, true},
               {200, 421, true}};
  // Columns 121 and 221 lie on the first screen, 421 and 519 on the second. Column 421 stands for
  // about 255 x 301 / 401 = 191, so it is lit at 250 and at 200 but not at 100, which shows the
  // far screen being both cleared and lit again.
  for (const Step& s : steps) {
    Jump(m, s.level);
    EXPECT_TRUE(Near(At(s.x, 106), s.lit ? lit : unlit)) << s.level << " at " << s.x;
  }
}

TEST_F(VuTest, NeedleAngleFromMinimumToMaximum) {
  struct Case {
    u32 minimum, limit;
    u32 level;
    f64 fraction;  // of the way from the start angle to the end angle
  } cases[] = {
      {0, 200, 0, 0.0},     {0, 200, 100, 0.5},   {0, 200, 200, 1.0}, {0, 200, 300, 1.0},
      {100, 200, 100, 0.0}, {100, 200, 150, 0.5}, {100, 200, 50, 0.0}, {100, 100, 150, 0.0},
  };
  u16 index = 10;
  // The fraction is (level - minimum) / (maximum - minimum), held between 0 and 1: 150 on a scale
  // of 100 to 200 gives 0.5, and 300 on 0 to 200 gives 1. When minimum and maximum are equal there
  // is no range to divide by, and the needle rests at the start.
  for (const Case& c : cases) {
    N_VuMeter* m = Meter(index++, Rect{100, 120, 200, 220}, N_VU_ANALOG, c.minimum, c.limit, 0, 0);
    ASSERT_NE(m, nullptr);
    EXPECT_LT(m->startAngle, 0.0);
    // Angles are measured from straight up, so the scale is symmetrical about the vertical.
    EXPECT_DOUBLE_EQ(m->endAngle, -m->startAngle);
    Jump(m, c.level);
    EXPECT_NEAR(_N_VU_NEEDLE_ANGLE(m), m->startAngle + (m->endAngle - m->startAngle) * c.fraction, 1e-12)
        << c.minimum << " " << c.level;
    ZK_ELEMENT_KILL(w, m->element);
  }
  // The needle drawn at the maximum leans right: its tip is in the needle's
  // colour where the end angle points.
  N_VuMeter* m = Meter(index, Rect{100, 120, 200, 220}, N_VU_ANALOG, 0, 150, 200, 0);
  ASSERT_NE(m, nullptr);
  ZK_ELEMENT_DRAW(m->element);
  Jump(m, 200);
  EXPECT_EQ(m->pivotX, 50);
  // The pivot lies 25 pixels below the bottom of the 100-pixel meter, so only the upper part of
  // the needle falls inside it.
  EXPECT_EQ(m->pivotY, 125);
  EXPECT_EQ(m->needleLength, 120);
  // Four pixels short of the full length, so that the point looked at lies on the needle and not
  // on its very end. Sine gives the way right and cosine the way up, hence the minus for y.
  const f64 a = m->endAngle, r = m->needleLength - 4;
  const i32 x = m->element->rect.left + m->pivotX + i32(std::lround(r * std::sin(a)));
  const i32 y = m->element->rect.top + m->pivotY - i32(std::lround(r * std::cos(a)));
  bool needle = false;
  // Searches the neighbouring pixels too, since rounding may put the thin line one pixel beside
  // the computed point.
  for (i32 dy = -1; dy <= 1; ++dy)
    for (i32 dx = -1; dx <= 1; ++dx) needle |= Near(At(x + dx, y + dy), ap.colors[7]);
  EXPECT_TRUE(needle);
}

TEST_F(VuTest, RedArcStartsAtTheScalesStartWhenTheFirstMarkIsRed) {
  // Does the scale picture hold red between the start angle and the first
  // mark, on the arc of the needle's length?
  auto redBeforeFirstMark = [](N_VuMeter* m) {
    // Half of one eleventh of the sweep, about 4.5 % of the way. The early meter's second zone
    // starts at 5 of 255, or 2 %, so the point is past it; the late one's starts at 78 %, far
    // beyond.
    const f64 a = m->startAngle + 0.5 * (m->endAngle - m->startAngle) / 11.0;
    const f64 r = m->needleLength;
    const i32 x = m->pivotX + i32(std::lround(r * std::sin(a)));
    const i32 y = m->pivotY - i32(std::lround(r * std::cos(a)));
    for (i32 dy = -2; dy <= 2; ++dy)
      for (i32 dx = -2; dx <= 2; ++dx) {
        // The search may reach over the picture's edge. A row outside has no scanline, while
        // columns must be checked by hand.
        u8* row = GDI_GET_BASE_OF_SCANLINE(m->background, y + dy);
        if (!row || x + dx < 0 || x + dx >= m->background->bounds.right) continue;
        CV_RGB c{};
        CV_GET_PIXEL(m->background->port, x + dx, y + dy, &c);
        // Thresholds instead of exact values, so that a red slightly changed by the pixel format
        // still counts.
        if (c.red > 0xF000 && c.green < 0x1000 && c.blue < 0x1000) return true;
      }
    return false;
  };
  N_VuMeter* early = Meter(10, Rect{100, 120, 200, 220}, N_VU_ANALOG, 0, 5, 255, 0);
  N_VuMeter* late = Meter(11, Rect{100, 300, 200, 400}, N_VU_ANALOG, 0, 200, 255, 0);
  ASSERT_TRUE(early && late);
  ASSERT_TRUE(early->background && late->background);
  EXPECT_TRUE(redBeforeFirstMark(early));
  EXPECT_FALSE(redBeforeFirstMark(late));
}

TEST_F(VuTest, PictureOfVerticalHorizontalAndAnalogMeters) {
  // With the clock standing still no held peak can expire before the picture is written, however
  // long the drawing takes.
  PLAT_CLOCK_FAKE_SET(1000000, 1700000000, 0, 0);
  std::vector<N_VuMeter*> meters = {
      Meter(10, Rect{40, 120, 241, 132}, N_VU_PEAK_HOLD, 0, 162, 230, 255, "L"),
      Meter(11, Rect{40, 150, 241, 162}, N_VU_PEAK_HOLD | N_VU_REVERSED, 0, 162, 230, 255, "R"),
      Meter(12, Rect{40, 180, 241, 192}, 0, 0, 255, 0, 0),
      Meter(13, Rect{280, 120, 292, 421}, N_VU_HORIZONTAL | N_VU_PEAK_HOLD, 0, 162, 230, 255, "Horizontal"),
      Meter(14, Rect{40, 240, 160, 400}, N_VU_ANALOG, 0, 180, 255, 0, "VU"),
      Meter(15, Rect{40, 420, 160, 540}, N_VU_ANALOG, 0, 10, 255, 0, "Early"),
  };
  for (N_VuMeter* m : meters) ASSERT_NE(m, nullptr);
  const u32 peaks[] = {240, 200, 200, 250, 230, 200};
  const u32 levels[] = {180, 120, 100, 140, 200, 60};
  for (size_t i = 0; i < meters.size(); ++i) {
    ZK_ELEMENT_DRAW(meters[i]->element);
    // Going up to the peak and then down to the level leaves a separate peak segment on the meters
    // that hold one, while the others show just the final level.
    Jump(meters[i], peaks[i]);
    Jump(meters[i], levels[i]);
  }
  WritePng("zk-vu.png");
}

}  // namespace
}  // namespace zktest
