// Layout scripts on a headless window: each case runs a script over a
// rectangle and names the rectangle every element must end at; the other
// elements must stay where the item list put them.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "gui/rv/rv.h"
#include "gui/wind_fixture.h"

namespace zktest {
namespace {

// Window 520: six placeholders, each parked at its own spot.
const char* kLayoutResources =
    "DLOG 520\n  rect 50 50 450 550\n  ditl 520\n  title \"Layout\"\n"
    "DITL 520\n"
    "  user 301 1 302 2\n"
    "  user 302 1 303 2\n"
    "  user 303 1 304 2\n"
    "  user 304 1 305 2\n"
    "  user 305 1 306 2\n"
    "  user 306 1 307 2\n";

// Mirrors the item list of DITL 520, so the two must change together: element 1 gives 301,1,302,2
// and element 6 gives 306,1,307,2. Each spot is different, which lets a failure show which element
// was moved.
Rect Parked(u16 index) { return Rect{i16(300 + index), 1, i16(301 + index), 2}; }

// Fields come out in the order top, left, bottom, right, the same order the Rect initialisers use.
// Comparing text makes a failed check print both rectangles.
std::string S(const Rect& r) {
  return std::to_string(r.top) + "," + std::to_string(r.left) + "," + std::to_string(r.bottom) + "," +
         std::to_string(r.right);
}

// An element missing from placed is still checked: it must stay at its before rectangle if it has
// one, otherwise at its parked spot. An empty placed therefore means that the script moves
// nothing.
struct Case {
  const char* what;
  Rect rect;
  std::vector<u32> script;
  std::map<u16, Rect> placed;
  Rect reported;               // the caller's rectangle afterwards
  std::map<u16, u16> types = {};    // element types other than placeholders
  std::map<u16, Rect> before = {};  // elements moved before the script runs
};

// Every case gets a new window, so positions left by one script cannot reach the next.
class LayoutTest : public WindTest {
 protected:
  // The layout window is appended to the common resources and both are packed in one call, once
  // for the suite, before its first test makes a window.
  static void SetUpTestSuite() { PackResources(std::string(kWindResources) + kLayoutResources); }

  // A row view record with both scroll bars, for the row-view margin: only
  // its bar indexes are read.
  N_RowView bars{};

  void Run(const Case& c) {
    ZKWIND* w = Make(520, ZK_VIEW_FLAG_DOCUMENT);
    ASSERT_NE(w, nullptr);
    // Both indexes are set so the row view is measured with two bars. Elements 2 and 3 remain
    // placeholders, and the loop below still expects them at their parked spots.
    bars.vBar = 2;
    bars.hBar = 3;
    // The window is made with placeholders only. Overwriting the type is enough to make the layout
    // pick another margin, without building a real widget.
    for (auto [index, type] : c.types) {
      Elem(w, index)->type = type;
      if (type == ZK_ELEM_ROW_VIEW) Elem(w, index)->widgetState = &bars;
    }
    // For a divider the earlier position is an input to the script: one starting at 70 enlarges a
    // first part of 50 to 70, while one at 20 leaves it at 50.
    for (auto [index, r] : c.before) Elem(w, index)->rect = r;
    // The layout writes the resulting extent back through this pointer, so it gets a copy and the
    // case keeps its input.
    Rect r = c.rect;
    // The length counts words, not bytes. The cut-short cases depend on it to end the script in
    // the middle of a node.
    ZK_WIND_LAYOUT_WORDS(w, &r, c.script.data(), u32(c.script.size()));
    // Element indexes start at 1, and DITL 520 holds six.
    for (u16 i = 1; i <= 6; ++i) {
      auto it = c.placed.find(i);
      Rect want = it != c.placed.end() ? it->second : Parked(i);
      if (it == c.placed.end() && c.before.count(i)) want = c.before.at(i);
      // A failed EXPECT does not leave the function, so the restoring of types and the kill below
      // are still reached.
      EXPECT_EQ(S(Elem(w, i)->rect), S(want)) << c.what << ": element " << i;
    }
    // The extent can outgrow the input: a first part of 80 and a second of at least 60 in a width
    // of 100 report a right edge of 140.
    EXPECT_EQ(S(r), S(c.reported)) << c.what << ": reported extent";
    // The borrowed types are undone before the kill, because widgetState points at a member of
    // this fixture and not at state belonging to the window.
    for (auto [index, type] : c.types) {
      Elem(w, index)->type = ZK_ELEM_PLACEHOLDER;
      Elem(w, index)->widgetState = nullptr;
    }
    ZK_WIND_KILL(w);
  }
};

TEST_F(LayoutTest, ScriptsPlaceTheirElements) {
  // 100 high and 200 wide, since top and left come first.
  const Rect r100x200{0, 0, 100, 200};
  // Children follow the words of their node, and 0, n places element n. In {3, 8, 13, 40, 50, 0,
  // 0, 1, 0, 2} the split takes 40 percent of 200, which is 80 and above the minimum of 50; with
  // 10 percent the result is 20, so 50 is used. The next 0 is the minimum of the second part. In
  // the gap case each cell has 10 before it: (100 - 2 * 10) / 2 = 40, giving 10 to 50 and 60 to
  // 100.
  const Case cases[] = {
      {"a 140-pixel band at the top, the rest below", {0, 0, 300, 200}, {3, 9, 12, 140, 0, 0, 2, 0, 1},
       {{2, {0, 0, 140, 200}}, {1, {140, 0, 300, 200}}}, {0, 0, 300, 200}},
      {"one element fills the rectangle", r100x200, {0, 1}, {{1, r100x200}}, r100x200},
      {"a percent split from the left takes its minimum", r100x200, {3, 8, 13, 10, 50, 0, 0, 1, 0, 2},
       {{1, {0, 0, 100, 50}}, {2, {0, 50, 100, 200}}}, r100x200},
      {"a percent split from the left above its minimum", r100x200, {3, 8, 13, 40, 50, 0, 0, 1, 0, 2},
       {{1, {0, 0, 100, 80}}, {2, {0, 80, 100, 200}}}, r100x200},
      {"a percent split from the top takes its minimum", {0, 0, 200, 100}, {3, 9, 13, 10, 30, 0, 0, 1, 0, 2},
       {{1, {0, 0, 30, 100}}, {2, {30, 0, 200, 100}}}, {0, 0, 200, 100}},
      {"a split from the right", r100x200, {3, 10, 12, 60, 0, 0, 1, 0, 2},
       {{1, {0, 140, 100, 200}}, {2, {0, 0, 100, 140}}}, r100x200},
      {"a split from the bottom", r100x200, {3, 11, 12, 30, 0, 0, 1, 0, 2},
       {{1, {70, 0, 100, 200}}, {2, {0, 0, 70, 200}}}, r100x200},
      {"too small for both parts: the second still gets its size", {0, 0, 100, 100}, {3, 8, 12, 80, 60, 0, 1, 0, 2},
       {{1, {0, 0, 100, 80}}, {2, {0, 80, 100, 140}}}, {0, 0, 100, 140}},
      {"a split in an unknown direction places nothing", r100x200, {3, 12, 12, 30, 0, 0, 1, 0, 2}, {}, r100x200},
      {"a divider dragged further enlarges the first part", r100x200, {7, 8, 3, 50, 0, 0, 1, 0, 2},
       {{1, {0, 0, 100, 70}}, {3, {0, 70, 100, 74}}, {2, {0, 74, 100, 200}}}, r100x200, {}, {{3, {0, 70, 100, 74}}}},
      {"a divider nearer than the size keeps the size", r100x200, {7, 8, 3, 50, 0, 0, 1, 0, 2},
       {{1, {0, 0, 100, 50}}, {3, {0, 50, 100, 54}}, {2, {0, 54, 100, 200}}}, r100x200, {}, {{3, {0, 20, 100, 24}}}},
      {"a divider from the bottom", r100x200, {7, 11, 3, 30, 0, 0, 1, 0, 2},
       {{1, {70, 0, 100, 200}}, {3, {66, 0, 70, 200}}, {2, {0, 0, 66, 200}}}, r100x200, {}, {{3, {96, 0, 100, 200}}}},
      {"100 pixels in 3 equal cells leave the last pixel empty", {0, 0, 50, 100}, {4, 8, 3, 0, 0, 1, 0, 2, 0, 3},
       {{1, {0, 0, 50, 33}}, {2, {0, 33, 50, 66}}, {3, {0, 66, 50, 99}}}, {0, 0, 50, 100}},
      {"equal cells from the top with a gap", {0, 0, 100, 50}, {4, 9, 2, 10, 0, 1, 0, 2},
       {{1, {10, 0, 50, 50}}, {2, {60, 0, 100, 50}}}, {0, 0, 100, 50}},
      {"no equal cells", r100x200, {4, 8, 0, 0, 0, 1}, {}, r100x200},
      {"a stack from the left", r100x200, {5, 8, 2, 30, 0, 1, 0, 2},
       {{1, {0, 0, 100, 30}}, {2, {0, 30, 100, 60}}}, r100x200},
      {"a stack from the top", r100x200, {5, 9, 2, 30, 0, 1, 0, 2},
       {{1, {0, 0, 30, 200}}, {2, {30, 0, 60, 200}}}, r100x200},
      {"a stack from the right", r100x200, {5, 10, 2, 30, 0, 1, 0, 2},
       {{1, {0, 170, 100, 200}}, {2, {0, 140, 100, 170}}}, r100x200},
      {"a stack from the bottom", r100x200, {5, 11, 2, 30, 0, 1, 0, 2},
       {{1, {70, 0, 100, 200}}, {2, {40, 0, 70, 200}}}, r100x200},
      {"centred from the left", r100x200, {6, 8, 100, 0, 1, 0, 2, 0, 3},
       {{1, {0, 50, 100, 150}}, {2, {0, 0, 100, 50}}, {3, {0, 150, 100, 200}}}, r100x200},
      {"centred from the right", r100x200, {6, 10, 100, 0, 1, 0, 2, 0, 3},
       {{1, {0, 50, 100, 150}}, {2, {0, 150, 100, 200}}, {3, {0, 0, 100, 50}}}, r100x200},
      {"centred from the top", {0, 0, 200, 100}, {6, 9, 100, 0, 1, 0, 2, 0, 3},
       {{1, {50, 0, 150, 100}}, {2, {0, 0, 50, 100}}, {3, {150, 0, 200, 100}}}, {0, 0, 200, 100}},
      {"centred from the bottom", {0, 0, 200, 100}, {6, 11, 100, 0, 1, 0, 2, 0, 3},
       {{1, {50, 0, 150, 100}}, {2, {150, 0, 200, 100}}, {3, {0, 0, 50, 100}}}, {0, 0, 200, 100}},
      {"a group's insets and its box grown by 4", r100x200, {1, 4, 0, 1},
       {{1, {16, 8, 92, 192}}, {4, {12, 4, 96, 196}}}, r100x200},
      {"a margin node", r100x200, {2, 5, 6, 7, 8, 0, 1}, {{1, {6, 5, 92, 193}}}, r100x200},
      {"an opcode above 7 reads only itself", r100x200, {4, 8, 2, 0, 9, 0, 1},
       {{1, {0, 100, 100, 200}}}, r100x200},
      {"an element over a zero-height rectangle stays", {10, 10, 10, 100}, {0, 1}, {}, {10, 10, 10, 100}},
      {"element 0 places nothing", r100x200, {0, 0}, {}, r100x200},
      {"a rectangle turned inside out is corrected first", {50, 50, 10, 10}, {0, 1}, {}, {50, 50, 50, 50}},
      {"a split cut short places nothing", r100x200, {3, 8, 12, 50}, {}, r100x200},
      {"a percent split without its minimum places nothing", r100x200, {3, 8, 13, 50}, {}, r100x200},
      {"a margin cut short places nothing", r100x200, {2, 5, 6, 0, 1}, {}, r100x200},
      {"a second child missing: the first is placed", r100x200, {3, 8, 12, 50, 0, 0, 1},
       {{1, {0, 0, 100, 50}}}, r100x200},
      {"a count far beyond the script ends with it", r100x200, {5, 9, 0xFFFFFFFF, 10, 0, 1},
       {{1, {0, 0, 10, 200}}}, r100x200},
  };
  for (const Case& c : cases) Run(c);
}

// The box of each element type, and the extent reported once the margin
// was given back.
TEST_F(LayoutTest, ElementsKeepTheMarginOfTheirType) {
  // The origin is not zero, so a margin cannot be mistaken for an absolute position. The text
  // field's 13,14,107,195 means margins of 3 at the top, 4 left, 3 at the bottom and 15 right; the
  // row view loses 20 at the bottom and right.
  const Rect r{10, 10, 110, 210};
  const Case cases[] = {
      {"placeholder", r, {0, 1}, {{1, r}}, r},
      {"divider", r, {0, 1}, {{1, r}}, r, {{1, ZK_ELEM_DIVIDER}}},
      {"text field", r, {0, 1}, {{1, {13, 14, 107, 195}}}, r, {{1, ZK_ELEM_TEXT_FIELD}}},
      {"popup", r, {0, 1}, {{1, {13, 13, 107, 195}}}, r, {{1, ZK_ELEM_POPUP}}},
      {"row view with both bars", r, {0, 1}, {{1, {13, 13, 90, 190}}}, r, {{1, ZK_ELEM_ROW_VIEW}}},
      {"tab control", r, {0, 1}, {{1, {13, 10, 110, 210}}}, r, {{1, ZK_ELEM_TAB_CONTROL}}},
      {"label", r, {0, 1}, {{1, {13, 13, 107, 207}}}, r, {{1, ZK_ELEM_LABEL}}},
  };
  for (const Case& c : cases) Run(c);
}

// A stack's next cell starts where the content of the previous one ended;
// the window's content is the default rectangle.
TEST_F(LayoutTest, LaterBoxesStartWhereTheContentEnded) {
  ZKWIND* w = Make(520, ZK_VIEW_FLAG_DOCUMENT);
  ASSERT_NE(w, nullptr);
  Rect content{};
  // Read before the layout runs, to have the expected rectangle independently of it.
  ASSERT_TRUE(ZK_WIND_GET_PROPERTY(w, 3, &content));
  ZK_WIND_LAYOUT(w, nullptr, 0, 1);
  EXPECT_EQ(S(Elem(w, 1)->rect), S(content));

  // Three equal cells of 33 in a cell of 100 report a bottom of 99, where
  // the stack's next cell begins.
  Rect r{0, 0, 300, 50};
  // The outer stack has two cells of 100 from the top. The first holds the equal cells, 100 / 3 =
  // 33 each, and the second holds element 4, which so covers 99 to 199 and not 100 to 200.
  ZK_WIND_LAYOUT(w, &r, 5, 9, 2, 100, 4, 9, 3, 0, 0, 1, 0, 2, 0, 3, 0, 4);
  EXPECT_EQ(S(Elem(w, 3)->rect), S(Rect{66, 0, 99, 50}));
  EXPECT_EQ(S(Elem(w, 4)->rect), S(Rect{99, 0, 199, 50}));
}

}  // namespace
}  // namespace zktest
