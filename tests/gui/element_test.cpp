// Elements: numbering and reuse, values and radio groups, properties, the
// value-changed report, state and visibility, and the two point searches.
#include <gtest/gtest.h>

#include <cstring>

#include "gui/wind_fixture.h"

namespace {

using zktest::gWind;
using zktest::WindTest;

class ElementTest : public WindTest {
 protected:
  ZKWIND* w = nullptr;
  void SetUp() override {
    WindTest::SetUp();
    w = Make(0, ZK_VIEW_FLAG_DOCUMENT);
    ASSERT_NE(w, nullptr);
    gWind.wind.clear();
  }
  ZKELEMENT* Add(u16 type, u16 index, Rect r = Rect{0, 0, 20, 20}) {
    return ZK_ELEMENT_ADD(w, type, index, &r, 0, PStr("x"), 0);
  }
};

TEST_F(ElementTest, IndexZeroTakesTheFirstFreeNumberAndAnIndexInUseIsReMade) {
  ZKELEMENT* a = Add(ZK_ELEM_CHECK_BOX, 0);
  ZKELEMENT* b = Add(ZK_ELEM_CHECK_BOX, 0);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->index, 1);
  EXPECT_EQ(b->index, 2);
  EXPECT_EQ(w->elements, b);  // newest first
  ZK_ELEMENT_KILL(w, a);
  EXPECT_EQ(gWind.ElemCount(1, ZK_ELEM_MSG_DISPOSED), 1u);
  ZKELEMENT* c = Add(ZK_ELEM_RADIO, 0);
  EXPECT_EQ(c->index, 1);
  // Re-adding index 2 keeps its place and record, without message 11 to the old hook.
  ZK_ELEMENT_SETVAL(w, 2, 1);
  gWind.elem.clear();
  ZKELEMENT* again = Add(ZK_ELEM_LABEL, 2);
  EXPECT_EQ(again, b);
  EXPECT_EQ(again->type, ZK_ELEM_LABEL);
  EXPECT_EQ(again->value, 0u);
  EXPECT_EQ(w->elements, c);
  EXPECT_EQ(c->next, b);
  EXPECT_EQ(gWind.ElemCount(2, ZK_ELEM_MSG_DISPOSED), 0u);
  // Type 0 is a placeholder; a hook refusing message 10 leaves no element.
  EXPECT_EQ(Add(0, 7)->type, ZK_ELEM_PLACEHOLDER);
  gWind.elemAnswers[{9, ZK_ELEM_MSG_CREATED}] = 1;
  EXPECT_EQ(Add(ZK_ELEM_CHECK_BOX, 9), nullptr);
  EXPECT_EQ(ZK_ELEMENT_FIND_BY_INDEX(w->elements, 9), nullptr);
  EXPECT_EQ(ZK_ELEMENT_ADD(nullptr, 1, 0, nullptr, 0, nullptr, 0), nullptr);
}

TEST_F(ElementTest, RadioGroupsAndFlip) {
  Add(ZK_ELEM_RADIO, 1);
  Add(ZK_ELEM_RADIO, 2);
  Add(ZK_ELEM_RADIO, 3);
  Add(ZK_ELEM_CHECK_BOX, 4);
  for (u16 i = 1; i <= 3; ++i) ZK_ELEMENT_SETGROUP(w, i, 5);
  ZK_ELEMENT_SETVAL(w, 1, 1);
  ZK_ELEMENT_SETVAL(w, 2, 1);
  EXPECT_EQ(ZK_ELEMENT_GETVAL(w, 1), 0);
  EXPECT_EQ(ZK_ELEMENT_GETVAL(w, 2), 1);
  EXPECT_EQ(gWind.Count(ZK_WMSG_VALUE_CHANGED, 1), 2u);  // set on, then cleared by 2
  // A grouped radio button is only switched off by another member.
  ZK_ELEMENT_SETVAL(w, 2, 0);
  EXPECT_EQ(ZK_ELEMENT_GETVAL(w, 2), 1);
  gWind.wind.clear();
  EXPECT_EQ(ZK_ELEMENT_FLIP(w, 2), 0);
  EXPECT_EQ(ZK_ELEMENT_GETVAL(w, 2), 1);
  ASSERT_EQ(gWind.wind.size(), 1u);
  EXPECT_EQ(gWind.wind[0].message, ZK_WMSG_VALUE_CHANGED);
  EXPECT_EQ(gWind.wind[0].parameter, 1);
  // A check box: the model's report (parameter 0) and FLIP's (parameter 1).
  gWind.wind.clear();
  EXPECT_EQ(ZK_ELEMENT_FLIP(w, 4), 1);
  EXPECT_EQ(ZK_ELEMENT_GETVAL(w, 4), 1);
  ASSERT_EQ(gWind.wind.size(), 2u);
  EXPECT_EQ(gWind.wind[0].parameter, 0);
  EXPECT_EQ(gWind.wind[1].parameter, 1);
  // A hook that handles message 16 keeps the value; a locked element ignores it.
  gWind.elemAnswers[{4, ZK_ELEM_MSG_SET_VALUE}] = 1;
  ZK_ELEMENT_SETVAL(w, 4, 0);
  EXPECT_EQ(ZK_ELEMENT_GETVAL(w, 4), 1);
  gWind.elemAnswers.clear();
  ZK_ELEMENT_FIND_BY_INDEX(w->elements, 4)->flags |= ZK_ELEM_LOCKED;
  ZK_ELEMENT_SETVAL(w, 4, 0);
  EXPECT_EQ(ZK_ELEMENT_GETVAL(w, 4), 1);
  u16 v = 3;
  EXPECT_EQ(ZK_ELEMENT_SETVAL_BY_TYPE(w, 0, ZK_VAL_U16, &v), 0u);
}

TEST_F(ElementTest, ValueChangeGoesToALinkedElementFirst) {
  ZKELEMENT* slider = Add(ZK_ELEM_CHECK_BOX, 1);
  Add(ZK_ELEM_CHECK_BOX, 2);
  slider->link = 2;
  slider->value = 40;
  gWind.elemAnswers[{2, ZK_ELEM_MSG_LINKED_VALUE}] = 1;
  ZK_ELEMENT_DISPATCH_VALCHANGED(slider, 7);
  EXPECT_EQ(gWind.ElemCount(2, ZK_ELEM_MSG_LINKED_VALUE), 1u);
  EXPECT_EQ(gWind.Count(ZK_WMSG_VALUE_CHANGED), 0u);
  gWind.elemAnswers.clear();
  ZK_ELEMENT_DISPATCH_VALCHANGED(slider, 7);
  ASSERT_EQ(gWind.Count(ZK_WMSG_VALUE_CHANGED, 1), 1u);
  EXPECT_EQ(gWind.wind.back().parameter, 7);
}

TEST_F(ElementTest, PropertiesByPointerAndByValue) {
  Add(ZK_ELEM_LABEL, 1);
  struct Case {
    u16 code, value;
    u8 byVal;
  } cases[] = {
      {14, 0, 1}, {15, 2, 1}, {16, 0, 1}, {17, 1, 1}, {19, 9, 1}, {29, 1, 1},
      {12, 1, 0}, {20, 1, 0}, {28, 1, 0}, {10, 1, 0}, {49, 1, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ZK_ELEMENT_SET_PROPERTY_BY_VAL(w, 1, c.code, c.value), c.byVal) << c.code;
  ZKELEMENT* e = ZK_ELEMENT_FIND_BY_INDEX(w->elements, 1);
  EXPECT_FALSE(e->flags & ZK_ELEM_VISIBLE);
  EXPECT_EQ(e->flags & ZK_ELEM_STYLE_MASK, 0x100u);  // variant 1 of a label: style 1
  EXPECT_TRUE(e->flags & ZK_ELEM_NOT_TRACKABLE);
  EXPECT_EQ(e->group, 9);
  EXPECT_TRUE(e->flags & ZK_ELEM_BLINKS);
  u8 out[256] = {};
  ASSERT_TRUE(ZK_ELEMENT_GET_PROPERTY(w, 1, 16, out));
  EXPECT_EQ(out[0], 0);
  // Title and tooltip: the tooltip is cut to 63 characters.
  ASSERT_TRUE(ZK_ELEMENT_SET_PROPERTY(w, 1, 20, const_cast<u8*>(static_cast<const u8*>(PStr("Gain")))));
  ASSERT_TRUE(ZK_ELEMENT_GET_PROPERTY(w, 1, 20, out));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 1), out[0]), "Gain");
  u8 longText[101];
  longText[0] = 100;
  std::memset(longText + 1, 'a', 100);
  ZK_ELEMENT_SET_PROPERTY(w, 1, 28, longText);
  EXPECT_EQ(e->tooltip[0], 63);
  EXPECT_EQ(e->tooltip[63], '.');
  // The same title again sends no message 18; a change of case does.
  gWind.elem.clear();
  ZK_ELEMENT_SET_PROPERTY(w, 1, 20, const_cast<u8*>(static_cast<const u8*>(PStr("Gain"))));
  EXPECT_EQ(gWind.ElemCount(1, ZK_ELEM_MSG_TITLE), 0u);
  ZK_ELEMENT_SET_PROPERTY(w, 1, 20, const_cast<u8*>(static_cast<const u8*>(PStr("GAIN"))));
  EXPECT_EQ(gWind.ElemCount(1, ZK_ELEM_MSG_TITLE), 1u);
  // Codes the model does not know go to the hook; a refusal answers 0.
  gWind.elemAnswers[{1, ZK_ELEM_MSG_SET_PROPERTY}] = 1;
  EXPECT_EQ(ZK_ELEMENT_SET_PROPERTY(w, 1, 44, out), 0);
  EXPECT_EQ(ZK_ELEMENT_SET_PROPERTY(nullptr, 1, 44, out), 0);
}

TEST_F(ElementTest, PointSearchesFavourOldestAndNewestAndPlaceholdersLast) {
  Add(ZK_ELEM_CHECK_BOX, 1, Rect{0, 0, 50, 50});   // oldest
  Add(ZK_ELEM_CHECK_BOX, 2, Rect{20, 20, 70, 70}); // newer, overlapping
  Add(ZK_ELEM_PLACEHOLDER, 3, Rect{0, 0, 100, 100});
  Add(ZK_ELEM_LABEL, 4, Rect{80, 80, 90, 90});
  ZK_ELEMENT_SET_PROPERTY_BY_VAL(w, 4, 16, 0);  // not trackable
  struct Case {
    Point p;
    u16 byPoint, byClick;
  } cases[] = {
      {{30, 30}, 1, 2},   // both buttons: the first added for a point, the newest for a click
      {{10, 10}, 1, 1},
      {{60, 60}, 2, 2},
      {{95, 5}, 3, 3},    // the placeholder alone
      {{85, 85}, 4, 3},   // an untrackable label is skipped by clicks
      {{200, 200}, 0, 0},
  };
  for (const Case& c : cases) {
    ZKELEMENT* a = ZK_ELEMENT_FIND_BY_POINT(w->elements, c.p);
    ZKELEMENT* b = ZK_ELEMENT_FIND_BY_CLICK(w->elements, c.p);
    EXPECT_EQ(a ? a->index : 0, c.byPoint) << c.p.v << "," << c.p.h;
    EXPECT_EQ(b ? b->index : 0, c.byClick) << c.p.v << "," << c.p.h;
  }
  // Invisible elements are never hit.
  ZK_ELEMENT_SETVIS(w, 1, 0);
  EXPECT_EQ(ZK_ELEMENT_FIND_BY_POINT(w->elements, Point{10, 10})->index, 3);
}

TEST_F(ElementTest, DisablingTheFocusedElementClearsTheFocusFirst) {
  Add(ZK_ELEM_CHECK_BOX, 1);
  ZK_WIND_ADD_FOCUS(w, 1);
  ZK_WIND_SHOW(w);
  u16 index = 0;
  EXPECT_EQ(ZK_WIND_GETFOCUS(&index), w);
  EXPECT_EQ(index, 1);
  gWind.wind.clear();
  gWind.elem.clear();
  ZK_ELEMENT_SETSTATE(w, 1, 0);
  EXPECT_EQ(ZK_WIND_GETFOCUS(&index), w);
  EXPECT_EQ(index, 0);
  ASSERT_GE(gWind.elem.size(), 2u);
  EXPECT_EQ(gWind.elem[0].message, ZK_ELEM_MSG_FOCUS_LOST);
  EXPECT_EQ(gWind.ElemCount(1, ZK_ELEM_MSG_STATE), 1u);
  EXPECT_EQ(gWind.Count(ZK_WMSG_FOCUS_LOST, 1), 1u);
  EXPECT_FALSE(ZK_ELEMENT_GETSTATE(w, 1));
  // A hidden element whose hook answers 15 is left to the hook.
  gWind.elemAnswers[{1, ZK_ELEM_MSG_VISIBILITY}] = 1;
  gWind.elem.clear();
  ZK_ELEMENT_SETVIS(w, 1, 0);
  EXPECT_EQ(gWind.ElemCount(1, ZK_ELEM_MSG_ERASE), 0u);
  EXPECT_FALSE(ZK_ELEMENT_GETVIS(w, 1));
}

}  // namespace
