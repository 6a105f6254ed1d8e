// Row views on the headless window manager: attachment and layout, column
// geometry, the row count and selection rules, keys and type-ahead, scrolling
// by bar, key and wheel, clicks and their results, the header (sort, resize,
// move, double-click sizing), automatic widths, item moves, drawing pixels
// and off-screen mode, and a PNG of a window with a list.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/event/event.h"
#include "gui/rv/rv.h"
#include "gui/slider/slider.h"
#include "gui/wind_fixture.h"

namespace zktest {
namespace {

constexpr u16 kList = 10, kVBar = 11, kHBar = 12, kAdd = 13, kRemove = 14, kThird = 15, kFourth = 16;

// The rows the owner keeps: one text per row and column.
std::vector<std::vector<std::string>> gRows;
std::vector<std::pair<i16, u16>> gDrawn;  // (part, row) of every call

u8* P(const std::string& s, u8* buf) {
  buf[0] = u8(s.size());
  std::memcpy(buf + 1, s.data(), s.size());
  return buf;
}

void OwnerDraw(N_RowView* rv, i16 part, u16 row, u16 column, Rect, u8) {
  gDrawn.push_back({part, row});
  ZKGDI* g = N_RV_GET_GDI(rv);
  u8 buf[256];
  if (part == 0) DRW_STRING(g, P("H" + std::to_string(column), buf));
  if (part == 2 && row < gRows.size() && column < gRows[row].size()) DRW_STRING(g, P(gRows[row][column], buf));
}

u8 gSortAnswer = 1;
std::vector<u16> gSorted;
u8 Sort(N_RowView*, u16 column, u8) {
  gSorted.push_back(column);
  return gSortAnswer;
}

u32 gDrags = 0;
void Drag(N_RowView*) { ++gDrags; }

class RvTest : public WindTest {
 protected:
  ZKWIND* w = nullptr;
  N_RowView own{};
  N_RowView* rv = nullptr;

  void SetUp() override {
    WindTest::SetUp();
    N_SL_INSTALL();
    N_RV_INSTALL();
    gRows.clear();
    gDrawn.clear();
    gSorted.clear();
    gSortAnswer = 1;
    gDrags = 0;
    w = Make(501, ZK_VIEW_FLAG_DOCUMENT);
    ASSERT_NE(w, nullptr);
    ZK_VIEW_SET_SIZE(w->view, 420, 300, 0);
    ZK_WIND_SHOW(w);
  }

  // A list at (top 20, left 100) with header 12 and rows of 13 pixels,
  // two columns of 50 by default, and the two bars.
  N_RowView* Attach(u32 options, i16 height = 100, i16 width = 260, u16 columns = 2, u16 footer = 0) {
    const Rect list{20, 100, i16(20 + height), i16(100 + width)};
    const Rect bar{0, 0, 10, 10};
    ZK_ELEMENT_ADD(w, ZK_ELEM_PLACEHOLDER, kList, &list, 0, nullptr, 0);
    ZK_ELEMENT_ADD(w, ZK_ELEM_PLACEHOLDER, kVBar, &bar, 0, nullptr, 0);
    ZK_ELEMENT_ADD(w, ZK_ELEM_PLACEHOLDER, kHBar, &bar, 0, nullptr, 0);
    own = N_RowView{};
    own.listElement = kList;
    own.vBar = kVBar;
    own.hBar = kHBar;
    own.firstButton = kAdd;
    own.secondButton = kRemove;
    own.thirdButton = kThird;
    own.fourthButton = kFourth;
    own.headerHeight = 12;
    own.footerHeight = footer;
    own.rowHeight = 13;
    own.columnCount = columns;
    for (u16 c = 0; c < N_RV_MAX_COLUMNS; ++c) own.columns[c].width = 50;
    rv = N_RV_INIT_EXTENDED(&own, w, OwnerDraw, options);
    return rv;
  }
  void Rows(u32 n) {
    gRows.clear();
    for (u32 r = 0; r < n; ++r) gRows.push_back({"row" + std::to_string(r), "x"});
    N_RV_SETMAX(rv, n);
  }
  Point Global(Point local) const {
    Point g{};
    ZK_VIEW_LOCAL_TO_GLOBAL_POINT(w->view, local, &g);
    return g;
  }
  // The local point in the middle of page row i, h pixels into the content.
  Point RowPoint(u32 i, i16 h = 20) const {
    return Point{i16(rv->contentRect.top + i * rv->rowHeight + rv->rowHeight / 2), i16(rv->contentRect.left + h)};
  }
  void ClickAt(Point local, u32 modifiers = 0) {
    gMACOS->modifiers = modifiers;
    Click(Global(local), modifiers);
    gMACOS->modifiers = 0;
  }
  // Down at a local point, moves along the path with the button held, up.
  void DragAt(Point local, const std::vector<Point>& path, u32 modifiers = 0) {
    std::vector<Point> globals;
    for (const Point& p : path) globals.push_back(Global(p));
    MouseDrag(Global(local), globals, modifiers);
  }
  // A click the owner handles itself: the result of N_RV_HANDLE_EXTENDED.
  i16 OwnerClick(Point local, u32 modifiers = 0, N_RV_SORTPROC sort = nullptr, N_RV_DRAGPROC drag = nullptr) {
    i16 result = -1;
    gWind.onWind = [&](ZKWIND*, i16 m) -> u32 {
      if (m != ZK_WMSG_HIT) return 0;
      result = N_RV_HANDLE_EXTENDED(rv, sort, drag, nullptr);
      return 1;
    };
    ClickAt(local, modifiers);
    gWind.onWind = nullptr;
    return result;
  }
  std::vector<u32> Selected() const {
    std::vector<u32> out;
    for (u32 r = 0; r < rv->rowCount; ++r)
      if (N_RV_GET_SELECTED(rv, r)) out.push_back(r);
    return out;
  }
  CV_RGB Pixel(i16 h, i16 v) const {
    CV_RGB p{};
    CV_GET_PIXEL(PLAT_WIN_PORT(w->view->window), h, v, &p);
    return p;
  }
  static bool Same(CV_RGB p, const RGBColor& c) {
    return (p.red >> 8) == (c.red >> 8) && (p.green >> 8) == (c.green >> 8) && (p.blue >> 8) == (c.blue >> 8);
  }
};

TEST_F(RvTest, LayoutHoldsWholeRowsAndPlacesBarsAndButtons) {
  ASSERT_NE(Attach(N_RV_OPT_HBAR | N_RV_OPT_FIRST_BUTTON | N_RV_OPT_SECOND_BUTTON), nullptr);
  EXPECT_EQ(rv->rowsPerPage, 6u);
  EXPECT_EQ(rv->elementRect.bottom - rv->elementRect.top, 90);
  EXPECT_EQ(rv->contentRect.top, 32);
  EXPECT_EQ(rv->headerRect.bottom, 29);
  Rect v{}, h{}, add{}, remove{};
  ZK_ELEMENT_GETPOS(w, kVBar, &v);
  ZK_ELEMENT_GETPOS(w, kHBar, &h);
  ZK_ELEMENT_GETPOS(w, kAdd, &add);
  ZK_ELEMENT_GETPOS(w, kRemove, &remove);
  // The bar runs 16 wide beside the rows; the buttons sit below it, level
  // with it, above the horizontal bar's end.
  EXPECT_EQ(v.left, rv->contentRect.right + 2);
  EXPECT_EQ(v.right, rv->contentRect.right + 18);
  EXPECT_EQ(remove.bottom, rv->contentRect.bottom + 18);
  EXPECT_EQ(remove.top, remove.bottom - 16);
  EXPECT_EQ(add.bottom, remove.top - 1);
  EXPECT_EQ(v.bottom, add.top - 1);
  EXPECT_EQ(h.top, rv->elementRect.bottom + 2);
  EXPECT_EQ(h.bottom, rv->elementRect.bottom + 18);
  // The buttons are icon buttons linked to the list; the remove button
  // waits for rows.
  EXPECT_EQ(Elem(w, kAdd)->type, ZK_ELEM_ICON_BUTTON);
  EXPECT_EQ(Elem(w, kAdd)->link, kList);
  EXPECT_FALSE(ZK_ELEMENT_GETSTATE(w, kRemove));
  N_RV_SETMAX(rv, 3);
  EXPECT_TRUE(ZK_ELEMENT_GETSTATE(w, kRemove));
  EXPECT_EQ(Elem(w, kVBar)->type, ZK_ELEM_SLIDER);
  EXPECT_EQ(Elem(w, kVBar)->link, kList);
  // Options not given leave their indexes at 0.
  EXPECT_EQ(rv->thirdButton, 0);
  EXPECT_EQ(Elem(w, kThird), nullptr);
}

TEST_F(RvTest, AttachmentCutsColumnsAndResetsTheirWords) {
  ASSERT_NE(Attach(0, 100, 260, 40), nullptr);
  EXPECT_EQ(rv->columnCount, 30);
  own = *rv;
  for (u16 c = 0; c < N_RV_MAX_COLUMNS; ++c) EXPECT_EQ(rv->columns[c].word, c);
  // A missing list element gives no row view; a copied record is the element's.
  N_RowView other{};
  other.listElement = 77;
  EXPECT_EQ(N_RV_INIT_EXTENDED(&other, w, nullptr, 0), nullptr);
  other.listElement = kList;
  N_RowView* copy = N_RV_INIT_EXTENDED(&other, w, nullptr, N_RV_OPT_COPY);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, &other);
  EXPECT_EQ(Elem(w, kList)->widgetBlock, copy);
}

TEST_F(RvTest, ColumnGeometryReachesTheRightEdge) {
  ASSERT_NE(Attach(0, 100, 300, 3), nullptr);
  const Rect b = rv->contentRect;
  struct Case {
    const char* what;
    u16 hide;       // column position hidden first (99: none)
    u16 offset, fixed;
    u16 position;
    i16 left, right;
  } cases[] = {
      {"first of three", 99, 0, 0, 0, b.left, i16(b.left + 50)},
      {"last reaches the edge", 99, 0, 0, 2, i16(b.left + 100), b.right},
      {"hidden takes no room", 1, 0, 0, 2, i16(b.left + 50), b.right},
      {"hidden last: the one before reaches the edge", 2, 0, 0, 1, i16(b.left + 50), b.right},
      {"scrolled", 99, 30, 0, 1, i16(b.left + 20), i16(b.left + 70)},
      {"fixed column stays", 99, 30, 1, 0, b.left, i16(b.left + 50)},
  };
  for (const Case& c : cases) {
    for (u16 p = 0; p < 3; ++p) rv->columns[p].word = u16(p | (p == c.hide ? N_RV_COL_HIDDEN : 0));
    rv->hOffset = c.offset;
    rv->fixedColumns = c.fixed;
    const Rect cell = N_RV_GETNthCOL(rv, b, c.position);
    EXPECT_EQ(cell.left, c.left) << c.what;
    EXPECT_EQ(cell.right, c.right) << c.what;
    EXPECT_EQ(cell.top, b.top) << c.what;
  }
}

TEST_F(RvTest, RowCountChangesKeepOrClearTheSelection) {
  ASSERT_NE(Attach(0), nullptr);
  N_RV_SETMAX(rv, 10);
  u32 row = 99;
  EXPECT_TRUE(N_RV_GET_FIRST_SELECTED_X(rv, &row));
  EXPECT_EQ(row, 0u);
  EXPECT_EQ(gWind.Count(ZK_WMSG_ROW_SELECTION, kList), 1u);
  EXPECT_EQ(Elem(w, kVBar)->maximum, 4u);  // 10 rows, 6 a page
  N_RV_SELECT_ITEM(rv, 5);
  gWind = WindLog{};
  N_RV_SETMAX(rv, 3);
  EXPECT_FALSE(N_RV_GET_FIRST_SELECTED_X(rv, &row));
  EXPECT_EQ(gWind.Count(ZK_WMSG_ROW_SELECTION_CLEARED, kList), 1u);
  EXPECT_EQ(Elem(w, kVBar)->maximum, 0u);
  N_RV_SETMAX(rv, 10);
  N_RV_SELECT_ITEM(rv, 2);
  gWind = WindLog{};
  N_RV_SETMAX(rv, 0);
  EXPECT_EQ(gWind.Count(ZK_WMSG_ROW_SELECTION_CLEARED, kList), 1u);
  EXPECT_FALSE(N_RV_GET_FIRST_SELECTED_X(rv, &row));
}

TEST_F(RvTest, MultipleSelectionBitsAreMadeAnewAndTheFirstRowKept) {
  ASSERT_NE(Attach(N_RV_OPT_MULTI), nullptr);
  N_RV_SETMAX(rv, 10);
  N_RV_SELECT_NONE(rv, 0);
  N_RV_SET_SELECTED(rv, 2, 1, 0);
  N_RV_SET_SELECTED(rv, 7, 1, 0);
  EXPECT_EQ(N_RV_GET_MAX_SELECTED(rv, nullptr), 2u);
  N_RV_SETMAX(rv, 12);
  EXPECT_EQ(Selected(), (std::vector<u32>{2}));
  // Bits beyond the rows: nothing.
  EXPECT_EQ(N_RV_SET_SELECTED(rv, 12, 1, 0), 0);
  EXPECT_EQ(N_RV_GET_SELECTED(rv, 40), 0);
  N_RV_SELECT_ALL(rv, 0);
  EXPECT_EQ(N_RV_GET_MAX_SELECTED(rv, nullptr), 12u);
  N_RV_SELECT_NONE_BUT_ONE(rv, 4, 1);
  EXPECT_EQ(Selected(), (std::vector<u32>{4}));
  Rect box{};
  EXPECT_EQ(N_RV_GET_MAX_SELECTED(rv, &box), 1u);
  EXPECT_EQ(box.top, rv->contentRect.top + 4 * 13);
}

TEST_F(RvTest, SpecialSelectionScrollsWithinTheRows) {
  ASSERT_NE(Attach(0, 272), nullptr);  // 20 rows a page
  ASSERT_EQ(rv->rowsPerPage, 20u);
  N_RV_SETMAX(rv, 60);
  N_RV_SELECT_ITEM_SPECIAL(rv, 50, 2);
  EXPECT_EQ(rv->firstRow, 40u);
  EXPECT_EQ(Elem(w, kVBar)->value, 40u);
  N_RV_SELECT_ITEM_SPECIAL(rv, 10, 2);
  EXPECT_EQ(rv->firstRow, 8u);
  // A plain selection below the page brings the row to the bottom.
  N_RV_SELECT_ITEM(rv, 45);
  EXPECT_EQ(rv->firstRow, 26u);
  EXPECT_EQ(rv->selectedRow, 45u);
}

TEST_F(RvTest, ArrowKeysWrapAndButtonsAreHitByKeys) {
  ASSERT_NE(Attach(N_RV_OPT_SECOND_BUTTON | N_RV_OPT_FIRST_BUTTON), nullptr);
  ZKELEMENT* list = Elem(w, kList);
  struct Case {
    u32 rows, start;
    u16 key;
    u32 after;
  } cases[] = {
      {5, 4, 31, 0}, {5, 0, 30, 4}, {5, 2, 31, 3}, {5, 2, 30, 1},
  };
  for (const Case& c : cases) {
    N_RV_SETMAX(rv, c.rows);
    N_RV_SELECT_ITEM(rv, c.start);
    EXPECT_EQ(_ZK_ELEMENT_KEY(list, c.key), 1);
    EXPECT_EQ(rv->selectedRow, c.after) << c.key << " from " << c.start;
  }
  // Delete hits the remove button, "+" the add button.
  gWind = WindLog{};
  EXPECT_EQ(_ZK_ELEMENT_KEY(list, 8), 1);
  EXPECT_EQ(gWind.Count(ZK_WMSG_HIT, kRemove), 1u);
  EXPECT_EQ(_ZK_ELEMENT_KEY(list, 43), 1);
  EXPECT_EQ(gWind.Count(ZK_WMSG_HIT, kAdd), 1u);
  // With no rows "-" hits nothing and starts no search.
  N_RV_SETMAX(rv, 0);
  gDrawn.clear();
  EXPECT_EQ(_ZK_ELEMENT_KEY(list, 45), 0);
  EXPECT_TRUE(gDrawn.empty());
  // Page keys go to the bar: the list scrolls, the selection stays.
  N_RV_SETMAX(rv, 20);
  N_RV_SELECT_ITEM(rv, 1);
  _ZK_ELEMENT_KEY(list, 4);
  EXPECT_EQ(rv->firstRow, 14u);
  EXPECT_EQ(rv->selectedRow, 1u);
}

TEST_F(RvTest, TypeAheadFindsTheFirstRowBeginningWithTheKeys) {
  ASSERT_NE(Attach(0), nullptr);
  gRows = {{"Zulu"}, {"a"}, {"Abby"}, {"abc"}, {"Bravo"}};
  N_RV_SETMAX(rv, 5);
  PLAT_CLOCK_FAKE_SET(1000000000, 1700000000, 0, 0);
  ZKELEMENT* list = Elem(w, kList);
  _ZK_ELEMENT_KEY(list, 'a');
  EXPECT_EQ(rv->selectedRow, 1u);
  _ZK_ELEMENT_KEY(list, 'b');  // "ab": "a" is too short, "Abby" matches in any case
  EXPECT_EQ(rv->selectedRow, 2u);
  _ZK_ELEMENT_KEY(list, 'c');  // "abc"
  EXPECT_EQ(rv->selectedRow, 3u);
  // More than 90 ticks later a new search begins.
  PLAT_CLOCK_FAKE_ADVANCE(91 * 1000000 / 60 + 1000);
  _ZK_ELEMENT_KEY(list, 'b');
  EXPECT_EQ(rv->selectedRow, 4u);
  // A key that is not printable empties the buffer; nothing is painted.
  EXPECT_EQ(N_RV_AUTO_KEYFIND(rv, 200), 0);
  _ZK_ELEMENT_KEY(list, 'z');
  EXPECT_EQ(rv->selectedRow, 0u);
  EXPECT_EQ(N_RV_AUTO_KEYFIND(rv, 'q'), 1);  // taken though nothing matches
  EXPECT_EQ(rv->selectedRow, 0u);
}

TEST_F(RvTest, SingleSelectionClickResults) {
  ASSERT_NE(Attach(0), nullptr);
  Rows(3);
  gWind = WindLog{};
  EXPECT_EQ(OwnerClick(RowPoint(1)), N_RV_CLICK_SELECTION);
  EXPECT_EQ(rv->selectedRow, 1u);
  EXPECT_EQ(gWind.Count(ZK_WMSG_ROW_SELECTION, kList), 1u);
  gWind = WindLog{};
  EXPECT_EQ(OwnerClick(RowPoint(1)), N_RV_CLICK_DOUBLE);  // at once: a double click
  PLAT_CLOCK_FAKE_SET(0, 1700000000, 0, 0);
  EXPECT_EQ(OwnerClick(RowPoint(1)), N_RV_CLICK_SAME);
  PLAT_CLOCK_FAKE_ADVANCE(2000000);
  // The empty area below three rows of a six-row page.
  EXPECT_EQ(OwnerClick(RowPoint(4)), N_RV_CLICK_NOTHING);
  EXPECT_EQ(OwnerClick(RowPoint(4)), N_RV_CLICK_NOTHING);
  PLAT_CLOCK_FAKE_ADVANCE(2000000);
  // On the element outside the rows area: the gap below the header.
  const Point below{i16(rv->contentRect.top - 2), i16(rv->contentRect.left + 5)};
  EXPECT_EQ(OwnerClick(below), N_RV_CLICK_OUTSIDE);
  EXPECT_FALSE(N_RV_GET_FIRST_SELECTED_X(rv, nullptr));
  EXPECT_EQ(OwnerClick(below), N_RV_CLICK_OUTSIDE_DOUBLE);
}

TEST_F(RvTest, MultipleSelectionClicksRangesAndToggles) {
  ASSERT_NE(Attach(N_RV_OPT_MULTI), nullptr);
  Rows(6);
  PLAT_CLOCK_FAKE_SET(0, 1700000000, 0, 0);
  auto click = [&](u32 row, u32 mods = 0) {
    PLAT_CLOCK_FAKE_ADVANCE(2000000);  // never a double click
    return OwnerClick(RowPoint(row), mods, nullptr, Drag);
  };
  EXPECT_EQ(click(2), N_RV_CLICK_SELECTION);
  EXPECT_EQ(Selected(), (std::vector<u32>{2}));
  EXPECT_EQ(click(5, PLAT_MOD_SHIFT), N_RV_CLICK_SELECTION);
  EXPECT_EQ(Selected(), (std::vector<u32>{2, 3, 4, 5}));
  // Shift from the anchor 5 to 1 replaces the range; with command it adds.
  EXPECT_EQ(click(4, PLAT_MOD_SHIFT), N_RV_CLICK_SELECTION);
  EXPECT_EQ(Selected(), (std::vector<u32>{4, 5}));
  EXPECT_EQ(click(0, PLAT_MOD_COMMAND), N_RV_CLICK_SELECTION);  // toggles row 0 on
  EXPECT_EQ(Selected(), (std::vector<u32>{0, 4, 5}));
  EXPECT_EQ(click(2, PLAT_MOD_SHIFT | PLAT_MOD_COMMAND), N_RV_CLICK_SELECTION);
  EXPECT_EQ(Selected(), (std::vector<u32>{0, 1, 2, 4, 5}));
  EXPECT_EQ(click(4, PLAT_MOD_COMMAND), N_RV_CLICK_SELECTION);  // toggles row 4 off
  EXPECT_EQ(Selected(), (std::vector<u32>{0, 1, 2, 5}));
  // A plain click on a selected row of several, without a drag: that row alone.
  EXPECT_EQ(click(1), N_RV_CLICK_SELECTION);
  EXPECT_EQ(Selected(), (std::vector<u32>{1}));
  EXPECT_EQ(click(1), N_RV_CLICK_SAME);
  // Several selected and the mouse dragged: the drag procedure starts.
  N_RV_SELECT_ALL(rv, 0);
  gWind.onWind = [&](ZKWIND*, i16 m) -> u32 {
    if (m != ZK_WMSG_HIT) return 0;
    EXPECT_EQ(N_RV_HANDLE_EXTENDED(rv, nullptr, Drag, nullptr), N_RV_CLICK_NOTHING);
    return 1;
  };
  PLAT_CLOCK_FAKE_ADVANCE(2000000);
  DragAt(RowPoint(3), {RowPoint(3, 40)});
  gWind.onWind = nullptr;
  EXPECT_EQ(gDrags, 1u);
  EXPECT_EQ(N_RV_GET_MAX_SELECTED(rv, nullptr), 6u);
  // The empty area clears the selection.
  N_RV_SETMAX(rv, 3);
  EXPECT_EQ(click(5), N_RV_CLICK_SELECTION);
  EXPECT_TRUE(Selected().empty());
  EXPECT_EQ(click(5), N_RV_CLICK_NOTHING);
}

TEST_F(RvTest, ToggleFlagSwapsPlainAndCommandClicks) {
  ASSERT_NE(Attach(N_RV_OPT_MULTI | N_RV_OPT_TOGGLE), nullptr);
  Rows(6);
  EXPECT_TRUE(Selected().empty());  // rows appeared: nothing selected
  PLAT_CLOCK_FAKE_SET(0, 1700000000, 0, 0);
  auto click = [&](u32 row, u32 mods = 0) {
    PLAT_CLOCK_FAKE_ADVANCE(2000000);
    return OwnerClick(RowPoint(row), mods);
  };
  click(1);
  click(3);
  EXPECT_EQ(Selected(), (std::vector<u32>{1, 3}));
  click(1);
  EXPECT_EQ(Selected(), (std::vector<u32>{3}));
  click(4, PLAT_MOD_COMMAND);
  EXPECT_EQ(Selected(), (std::vector<u32>{4}));
}

TEST_F(RvTest, HeaderSortResizeAndMove) {
  ASSERT_NE(Attach(0, 100, 260, 3), nullptr);
  rv->columns[0].width = 60;
  Rows(3);
  const Rect c0 = N_RV_GETNthCOL(rv, rv->headerRect, 0);
  const i16 mid = i16((rv->headerRect.top + rv->headerRect.bottom) / 2);
  // A plain click sorts by that column.
  EXPECT_EQ(OwnerClick(Point{mid, i16(c0.left + 10)}, 0, Sort), N_RV_CLICK_HEADER);
  EXPECT_EQ(gSorted, (std::vector<u16>{0}));
  EXPECT_EQ(rv->sortColumn, 0);
  gSortAnswer = 0;
  OwnerClick(Point{mid, i16(c0.right + 10)}, 0, Sort);
  EXPECT_EQ(rv->sortColumn, 0);  // the procedure did not sort
  // Dragging the right edge 70 pixels left: the narrowest width.
  i16 result = -1;
  gWind.onWind = [&](ZKWIND*, i16 m) -> u32 {
    if (m != ZK_WMSG_HIT) return 0;
    result = N_RV_HANDLE_EXTENDED(rv, Sort, nullptr, nullptr);
    return 1;
  };
  const Point edge{mid, i16(c0.right - 10)};
  DragAt(edge, {Point{mid, i16(edge.h - 30)}, Point{mid, i16(edge.h - 70)}});
  EXPECT_EQ(result, N_RV_CLICK_RESIZED);
  EXPECT_EQ(rv->columns[0].width, 8);
  // Widened again by dragging right.
  const Rect narrow = N_RV_GETNthCOL(rv, rv->headerRect, 0);
  DragAt(Point{mid, i16(narrow.right - 2)}, {Point{mid, i16(narrow.left + 40)}});
  EXPECT_EQ(rv->columns[0].width, 40);
  // 20 pixels left of the edge moves the column onto the third one.
  const Rect c1 = N_RV_GETNthCOL(rv, rv->headerRect, 1);
  const Rect c2 = N_RV_GETNthCOL(rv, rv->headerRect, 2);
  DragAt(Point{mid, i16(c1.right - 20)}, {Point{mid, i16(c1.right)}, Point{i16(rv->contentRect.top + 5), i16(c2.left + 5)}});
  gWind.onWind = nullptr;
  EXPECT_EQ(result, N_RV_CLICK_MOVED);
  EXPECT_EQ(rv->columns[0].word & N_RV_COL_ID_MASK, 0);
  EXPECT_EQ(rv->columns[1].word & N_RV_COL_ID_MASK, 2);
  EXPECT_EQ(rv->columns[2].word & N_RV_COL_ID_MASK, 1);
  EXPECT_EQ(rv->columns[2].width, 50);
  // A contextual click in the header does nothing else.
  gCONTEXTDRAG = 0;
  EXPECT_EQ(OwnerClick(Point{mid, i16(c0.left + 3)}, PLAT_MOD_CONTROL, Sort), N_RV_CLICK_HEADER_CONTEXT);
  EXPECT_EQ(gCONTEXTDRAG, 1);
}

TEST_F(RvTest, HeaderDoubleClickSizesTheColumnsToTheVisibleRows) {
  ASSERT_NE(Attach(0, 100, 260, 2), nullptr);
  gRows = {{"a much longer first cell", "b"}};
  N_RV_SETMAX(rv, 1);
  const Point at{i16((rv->headerRect.top + rv->headerRect.bottom) / 2), i16(rv->contentRect.left + 10)};
  const Point g = Global(at);
  i16 result = -1;
  gWind.onWind = [&](ZKWIND*, i16 m) -> u32 {
    if (m != ZK_WMSG_HIT) return 0;
    result = N_RV_HANDLE_EXTENDED(rv, Sort, nullptr, nullptr);
    return 1;
  };
  _Mac_DISPATCH(Mouse(PLAT_EV_MOUSE_MOVED, g.h, g.v));
  PLAT_LOOP_SCRIPT_PUSH(Mouse(PLAT_EV_MOUSE_UP, g.h, g.v));
  PLAT_LOOP_SCRIPT_PUSH(Mouse(PLAT_EV_MOUSE_DOWN, g.h, g.v));
  PLAT_LOOP_SCRIPT_PUSH(Mouse(PLAT_EV_MOUSE_UP, g.h, g.v));
  _Mac_DISPATCH(Mouse(PLAT_EV_MOUSE_DOWN, g.h, g.v));
  PLAT_EVENT rest;
  while (PLAT_LOOP_WAIT(0, &rest) != PLAT_EV_NONE) _Mac_DISPATCH(rest);
  gMACOS->buttonDown[1] = 0;
  gWind.onWind = nullptr;
  EXPECT_EQ(result, N_RV_CLICK_HEADER_DOUBLE);
  EXPECT_TRUE(gSorted.empty());
  EXPECT_GT(rv->columns[0].width, 100);
}

TEST_F(RvTest, DisablingPassesToBarsAndButtons) {
  ASSERT_NE(Attach(N_RV_OPT_HBAR | N_RV_OPT_FIRST_BUTTON | N_RV_OPT_SECOND_BUTTON), nullptr);
  N_RV_SETMAX(rv, 4);
  ZK_ELEMENT_SETSTATE(w, kList, 0);
  EXPECT_FALSE(rv->flags & N_RV_FLAG_ENABLED);
  for (u16 i : {kVBar, kHBar, kAdd, kRemove}) EXPECT_FALSE(ZK_ELEMENT_GETSTATE(w, i)) << i;
  // A disabled list takes no clicks.
  PLAT_CLOCK_FAKE_SET(0, 1700000000, 0, 0);
  N_RV_SELECT_ITEM(rv, 0);
  OwnerClick(RowPoint(2));
  EXPECT_EQ(rv->selectedRow, 0u);
  N_RV_SETMAX(rv, 0);
  ZK_ELEMENT_SETSTATE(w, kList, 1);
  for (u16 i : {kVBar, kHBar, kAdd}) EXPECT_TRUE(ZK_ELEMENT_GETSTATE(w, i)) << i;
  EXPECT_FALSE(ZK_ELEMENT_GETSTATE(w, kRemove));  // no rows
  ZK_ELEMENT_SETVIS(w, kList, 0);
  EXPECT_FALSE(Elem(w, kVBar)->flags & ZK_ELEM_VISIBLE);
}

TEST_F(RvTest, HeaderCursorsAndColumnUnderTheClick) {
  ASSERT_NE(Attach(0, 100, 260, 3), nullptr);
  ZKELEMENT* list = Elem(w, kList);
  const Rect c0 = N_RV_GETNthCOL(rv, rv->headerRect, 0);
  const i16 mid = i16((rv->headerRect.top + rv->headerRect.bottom) / 2);
  EXPECT_EQ(_ZK_ELEMENT_DETERMIN_CURSOR(list, Point{mid, i16(c0.right - 5)}), 2004);
  EXPECT_EQ(_ZK_ELEMENT_DETERMIN_CURSOR(list, Point{mid, i16(c0.right - 20)}), 0);
  gMACOS->modifiers = PLAT_MOD_OPTION;
  EXPECT_EQ(_ZK_ELEMENT_DETERMIN_CURSOR(list, Point{mid, i16(c0.right - 20)}), 2002);
  gMACOS->modifiers = 0;
  EXPECT_EQ(_ZK_ELEMENT_DETERMIN_CURSOR(list, RowPoint(1)), 0);
  Rows(3);
  u16 column = 99;
  gWind.onWind = [&](ZKWIND*, i16 m) -> u32 {
    if (m == ZK_WMSG_HIT) N_RV_HANDLE_EXTENDED(rv, nullptr, nullptr, &column);
    return m == ZK_WMSG_HIT;
  };
  ClickAt(RowPoint(0, 75));
  EXPECT_EQ(column, 1);
  EXPECT_TRUE(N_RV_TEST_VIEW_CLICK(rv));
}

TEST_F(RvTest, AutomaticWidthsFromHeaderAndCellTexts) {
  ASSERT_NE(Attach(0, 100, 300, 2), nullptr);
  gRows = {{"a", "wide wide wide wide"}, {"abcdefgh", "b"}};
  N_RV_SETMAX(rv, 2);
  ZKGDI* g = ZK_WIND_GET_GDI(w);
  ZKGDI_SAVE save{};
  GDI_ENTER(g, &save);
  u8 buf[256];
  GDI_SET_TEXT_SPECS(g, ap.fontNames[0], 0, i16(ap.fontSizes[0]));
  const i32 header = GDI_GET_TEXT_WIDTH(g, P("H0", buf));
  GDI_SET_TEXT_SPECS(g, ap.fontNames[3], 0, i16(ap.fontSizes[3]));
  const i32 cell0 = GDI_GET_TEXT_WIDTH(g, P("abcdefgh", buf));
  const i32 cell1 = GDI_GET_TEXT_WIDTH(g, P("wide wide wide wide", buf));
  GDI_LEAVE(g, &save);
  N_RV_AUTO_SIZE_COLUMNS(rv, 0);
  EXPECT_EQ(rv->columns[0].width, std::max(header + 18, cell0 + 11));
  EXPECT_EQ(rv->columns[1].width, std::max(header + 18, cell1 + 11));
}

TEST_F(RvTest, ScrollBarWheelAndNotices) {
  ASSERT_NE(Attach(N_RV_OPT_HBAR | N_RV_OPT_NOTIFY_SCROLL, 100, 80, 3), nullptr);
  Rows(20);
  // 150 pixels of columns in 80: the horizontal range is 70.
  EXPECT_EQ(Elem(w, kHBar)->maximum, 70u);
  gWind = WindLog{};
  ZK_ELEMENT_DRAW(Elem(w, kVBar));
  const N_Slider& vs = rv->vSlider;
  ClickAt(Point{i16(vs.track.bottom - 2), i16(vs.track.left + 5)});  // a page down
  EXPECT_EQ(rv->firstRow, 6u);
  EXPECT_EQ(gWind.Count(47), 1u);
  // A wheel notch scrolls one row up; a horizontal notch one row height left.
  i16 notch = 1;
  ZK_ELEMENT_DISPATCH_MESSAGE(Elem(w, kList), ZK_ELEM_MSG_WHEEL, 0, reinterpret_cast<uintptr_t>(&notch), 0);
  EXPECT_EQ(rv->firstRow, 5u);
  N_SL_SETVAL(&rv->hSlider, 50);
  EXPECT_EQ(rv->hOffset, 0);  // a program's change is not a scroll
  rv->hOffset = 50;
  gMOUSE_WHEEL_HORIZ = 1;
  ZK_ELEMENT_DISPATCH_MESSAGE(Elem(w, kList), ZK_ELEM_MSG_WHEEL, 0, reinterpret_cast<uintptr_t>(&notch), 0);
  gMOUSE_WHEEL_HORIZ = 0;
  EXPECT_EQ(rv->hOffset, 37);
  EXPECT_EQ(gWind.Count(47), 3u);
  // An offset beyond a new, smaller range returns to 0, not to the maximum.
  rv->hOffset = 120;
  rv->columns[0].width = 100;  // 160 pixels of columns in 80
  rv->columns[1].width = 30;
  rv->columns[2].width = 30;
  ZK_ELEMENT_SETPOS_EXTENDED(w, kList, &Elem(w, kList)->rect, 0);
  EXPECT_EQ(Elem(w, kHBar)->maximum, 80u);
  EXPECT_EQ(rv->hOffset, 0);
}

TEST_F(RvTest, SwapItemsMovesOrExchanges) {
  ASSERT_NE(Attach(0), nullptr);
  N_RV_SETMAX(rv, 5);
  struct Case {
    u32 from, to, mods;
    const char* after;
  } cases[] = {{1, 3, 0, "ACDBE"}, {3, 1, 0, "ADBCE"}, {1, 3, PLAT_MOD_OPTION, "ADCBE"}};
  for (const Case& c : cases) {
    char items[] = "ABCDE";
    gMACOS->modifiers = c.mods;
    N_RV_HANDLE_SWAP_ITEMS(rv, items, 1, c.from, c.to);
    gMACOS->modifiers = 0;
    EXPECT_STREQ(items, c.after) << c.from << " to " << c.to;
  }
}

TEST_F(RvTest, DrawingPaintsSelectionTintAndTheEmptyArea) {
  ASSERT_NE(Attach(N_RV_OPT_TINT), nullptr);
  Rows(3);
  N_RV_SELECT_ITEM(rv, 1);
  ZK_ELEMENT_DRAW(Elem(w, kList));
  const i16 x = i16(rv->contentRect.right - 5);
  RGBColor hilite{};
  GDI_GET_HILITE_COLOR(&hilite);
  EXPECT_TRUE(Same(Pixel(x, RowPoint(1).v), hilite));
  // Rows are tinted, even lighter and odd darker; below them the plain background.
  EXPECT_TRUE(Same(Pixel(x, RowPoint(0).v), *GDI_RGB_LIGHTEN(&ap.colors[1], 5)));
  EXPECT_TRUE(Same(Pixel(x, RowPoint(2).v), *GDI_RGB_LIGHTEN(&ap.colors[1], 5)));
  EXPECT_TRUE(Same(Pixel(x, RowPoint(4).v), ap.colors[1]));
  EXPECT_EQ(Elem(w, kVBar)->maximum, 0u);
  // Scheme 4: a selected row of an enabled list is white on black.
  ap.colorScheme = 4;
  ZK_ELEMENT_DRAW(Elem(w, kList));
  const CV_RGB black = Pixel(x, RowPoint(1).v);
  EXPECT_EQ(black.red | black.green | black.blue, 0);
  ap.colorScheme = 1;
  // Part 4 ends every pass.
  ASSERT_FALSE(gDrawn.empty());
  EXPECT_EQ(gDrawn.back().first, 4);
  // Suppressed drawing draws nothing.
  w->flags |= ZK_WIND_SUPPRESSED;
  gDrawn.clear();
  N_RV_REDRAW(rv);
  EXPECT_TRUE(gDrawn.empty());
  w->flags &= ~ZK_WIND_SUPPRESSED;
}

TEST_F(RvTest, SortedColumnArrowAndFooter) {
  ASSERT_NE(Attach(N_RV_OPT_PAINT | N_RV_OPT_SORT_ARROW | N_RV_OPT_HBAR | N_RV_OPT_SECOND_BUTTON |
                       N_RV_OPT_FIRST_BUTTON | N_RV_OPT_THIRD_BUTTON | N_RV_OPT_FOURTH_BUTTON,
                   120, 260, 2, 14),
            nullptr);
  Rows(2);
  N_RV_SELECT_NONE(rv, 0);
  rv->columns[0].word |= 1 << N_RV_COL_MARKER_SHIFT;
  gDrawn.clear();
  ZK_ELEMENT_DRAW(Elem(w, kList));
  size_t footers = 0;
  for (auto& d : gDrawn) footers += d.first == 1;
  EXPECT_EQ(footers, 2u);
  EXPECT_EQ(rv->footerRect.top, rv->contentRect.bottom + 3);
  // The sorted column's cells take the sorted-column colour, the others the list's.
  const Point in0 = RowPoint(0, 45), in1 = RowPoint(0, 95);
  EXPECT_TRUE(Same(Pixel(in0.h, in0.v), ap.colors[4]));
  EXPECT_TRUE(Same(Pixel(in1.h, in1.v), ap.colors[1]));
  // The arrow sits at the right end of the marked header cell.
  const Rect c0 = N_RV_GETNthCOL(rv, rv->headerRect, 0);
  int arrow = 0;
  for (i16 y = i16(c0.top - 2); y < c0.top + 12; ++y)
    for (i16 x = i16(c0.right - 12); x < c0.right; ++x) arrow += Same(Pixel(x, y), ap.colors[5]);
  EXPECT_GT(arrow, 4);
  EXPECT_FALSE(Same(Pixel(i16(c0.left + 25), i16(c0.top + 2)), ap.colors[5]));  // the header's own background
  ZK_WIND_REFRESH(w);
  const std::string path =
      (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "rv_sorted.png").string();
  EXPECT_TRUE(PLAT_WIN_WRITE_PNG(w->view->window, path.c_str()));
}

TEST_F(RvTest, OffscreenModeCopiesAtIdleAndRedrawsWhatWasMissed) {
  ASSERT_NE(Attach(N_RV_OPT_PAINT | N_RV_OPT_OFFSCREEN), nullptr);
  ASSERT_TRUE(rv->offscreenMade);
  EXPECT_EQ(N_RV_GET_GDI(rv), &rv->offscreen);
  Rows(3);
  N_RV_SELECT_ITEM(rv, 0);
  w->flags |= ZK_WIND_SUPPRESSED;
  N_RV_REDRAW(rv);
  EXPECT_TRUE(rv->pendingCopy & 8);
  w->flags &= ~ZK_WIND_SUPPRESSED;
  gDrawn.clear();
  _ZK_WIND_IDLE_ALL();
  EXPECT_EQ(rv->pendingCopy, 0);
  ASSERT_FALSE(gDrawn.empty());
  EXPECT_EQ(gDrawn.back().first, 5);  // after the copy
  RGBColor hilite{};
  GDI_GET_HILITE_COLOR(&hilite);
  EXPECT_TRUE(Same(Pixel(i16(rv->contentRect.right - 5), RowPoint(0).v), hilite));
  // A scroll moves the pixels and draws the rows that came into view.
  Rows(20);
  N_RV_SELECT_ITEM(rv, 0);
  _ZK_WIND_IDLE_ALL();
  gDrawn.clear();
  _ZK_ELEMENT_KEY(Elem(w, kList), 31);  // down: row 1, no scroll
  i16 notch = -1;
  ZK_ELEMENT_DISPATCH_MESSAGE(Elem(w, kList), ZK_ELEM_MSG_WHEEL, 0, reinterpret_cast<uintptr_t>(&notch), 0);
  EXPECT_EQ(rv->firstRow, 1u);
  _ZK_WIND_IDLE_ALL();
  EXPECT_TRUE(Same(Pixel(i16(rv->contentRect.right - 5), RowPoint(0).v), hilite));  // row 1 now on top
}

TEST_F(RvTest, MonitorListThroughTheWindow) {
  // What an emulator monitor does: five owner-drawn columns sized to their
  // texts, rows set, a click through the window's standard handling.
  ASSERT_NE(Attach(N_RV_OPT_PAINT | N_RV_OPT_HGRID | N_RV_OPT_VGRID, 150, 300, 5), nullptr);
  rv->headerHeight = u16(ap.fontSizes[0] + 4);
  rv->rowHeight = u16(ap.fontSizes[3] + 4);
  ZK_ELEMENT_SETPOS_EXTENDED(w, kList, &Elem(w, kList)->rect, 0);
  gRows.clear();
  for (u32 r = 0; r < 8; ++r)
    gRows.push_back({"VTR " + std::to_string(r), "00:00:0" + std::to_string(r) + ":00", "PLAY", "ok", "-"});
  N_RV_SETMAX(rv, 8);
  N_RV_AUTO_SIZE_COLUMNS(rv, 0);
  EXPECT_GT(rv->columns[1].width, rv->columns[4].width);
  gWind = WindLog{};
  PLAT_CLOCK_FAKE_SET(0, 1700000000, 0, 0);
  ClickAt(RowPoint(3));
  u32 row = 0;
  EXPECT_TRUE(N_RV_GET_FIRST_SELECTED_X(rv, &row));
  EXPECT_EQ(row, 3u);
  EXPECT_EQ(gWind.Count(ZK_WMSG_ROW_SELECTION, kList), 1u);
  EXPECT_EQ(N_RV_GET_GDI(rv), ZK_WIND_GET_GDI(w));
  ZK_WIND_REFRESH(w);
  const std::string path =
      (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "rv_window.png").string();
  EXPECT_TRUE(PLAT_WIN_WRITE_PNG(w->view->window, path.c_str()));
}

}  // namespace
}  // namespace zktest
