// Row view cells edited in place on the headless window manager: the field
// over the cell, typing, the keys that end the edit, clicks elsewhere and
// deactivation, the text and numbers reaching the owner's cell data, the
// limits of the number kinds, and an edit whose window goes away.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/str/str.h"
#include "core/time/time.h"
#include "gui/rv/rv.h"
#include "gui/slider/slider.h"
#include "gui/tn_fixture.h"

namespace zktest {
namespace {

constexpr u16 kList = 10, kVBar = 11;
constexpr u16 kTab = 9, kEnter = 3, kReturn = 13, kEscape = 27, kUp = 30, kDown = 31;

void NoDraw(N_RowView*, i16, u16, u16, Rect, u8) {}

class RvEditTest : public TnTest {
 protected:
  N_RowView own{};
  N_RowView* rv = nullptr;
  u8 cell[256] = {};
  u8 savedDrawMode = ap.drawThroughCG;

  void SetUp() override {
    TnTest::SetUp();
    N_SL_INSTALL();
    N_RV_INSTALL();
    Window(420, 300);
    // 20 rows, 7 to a page, three columns of 60 below a 12-pixel header.
    const Rect list{20, 100, i16(20 + 12 + 7 * 13), 380};
    const Rect bar{0, 0, 10, 10};
    ZK_ELEMENT_ADD(win, ZK_ELEM_PLACEHOLDER, kList, &list, 0, nullptr, 0);
    ZK_ELEMENT_ADD(win, ZK_ELEM_PLACEHOLDER, kVBar, &bar, 0, nullptr, 0);
    own.listElement = kList;
    own.vBar = kVBar;
    own.headerHeight = 12;
    own.rowHeight = 13;
    own.columnCount = 3;
    for (u16 c = 0; c < N_RV_MAX_COLUMNS; ++c) own.columns[c].width = 60;
    rv = N_RV_INIT_EXTENDED(&own, win, NoDraw, N_RV_OPT_PAINT);
    ASSERT_NE(rv, nullptr);
    N_RV_SETMAX(rv, 20);
    N_RV_SELECT_ITEM(rv, 2);
    // The list has the focus, so a key that leaked past the edit would move
    // its selection.
    ZK_WIND_ADD_FOCUS(win, kList);
    ZK_WIND_SETFOCUS(win, kList);
    gWind.wind.clear();
  }
  void TearDown() override {
    N_RV_HANDLE_TEXT_INPUT_END();
    ap.drawThroughCG = savedDrawMode;
    TnTest::TearDown();
  }

  void SetCell(const std::string& s) {
    cell[0] = u8(s.size());
    std::memcpy(cell + 1, s.data(), s.size());
  }
  std::string CellText() const { return std::string(reinterpret_cast<const char*>(cell + 1), cell[0]); }
  template <class T>
  void Put(T v) {
    std::memcpy(cell, &v, sizeof v);
  }
  template <class T>
  T Get() const {
    T v{};
    std::memcpy(&v, cell, sizeof v);
    return v;
  }
  void Begin(u32 row, u16 column, i16 kind, f32 min = 0, f32 max = 0, u16 flags = 0) {
    N_RV_HANDLE_TEXT_INPUT_BEGIN(rv, row, column, kind, min, max, 0, cell, flags);
  }
  size_t TextFields() const {
    size_t n = 0;
    for (ZKELEMENT* e = win->elements; e; e = e->next) n += e->type == ZK_ELEM_TEXT_FIELD;
    return n;
  }
  size_t Ended() const { return gWind.Count(ZK_WMSG_CELL_EDIT_ENDED, kList); }
  u16 Focused() const {
    u16 index = 0;
    ZK_WIND_GETFOCUS(&index);
    return index;
  }
};

TEST_F(RvEditTest, BeginPutsAFocusedFieldOverTheCell) {
  SetCell("alpha");
  Begin(3, 1, 1);
  ASSERT_NE(gEDITTEXT, nullptr);
  EXPECT_EQ(gEDITRV, rv);
  EXPECT_TRUE(rv->flags & N_RV_FLAG_EDITING);
  EXPECT_EQ(TextFields(), 1u);
  EXPECT_EQ(N_TN_OF(gEDITTEXT), &gEDITTEXTOBJ);
  EXPECT_EQ(Text(&gEDITTEXTOBJ), "alpha");
  EXPECT_EQ(Focused(), gEDITTEXT->index);
  EXPECT_TRUE(gEDITTEXTOBJ.state & N_TN_ST_EMBEDDED);
  // Over the row's strip and the column's extent; without a frame the
  // embedded field sits 1 right and 2 down within it.
  const Rect strip = N_RV_GETITEMRECT(rv, 0, 0, 1, 3);
  EXPECT_EQ(gEDITTEXT->rect.left, strip.left + 1);
  EXPECT_EQ(gEDITTEXT->rect.top, strip.top + 2);
  EXPECT_EQ(gEDITTEXT->rect.right, strip.right + 1);

  // A column found by its id after the columns were reordered, and a row
  // below the page brought into view and selected.
  N_RV_HANDLE_TEXT_INPUT_END();
  std::swap(rv->columns[0], rv->columns[2]);
  Begin(15, 2, 1);
  EXPECT_TRUE(N_RV_IS_ROW_VISIBLE(rv, 15));
  EXPECT_EQ(rv->selectedRow, 15u);
  const Rect first = N_RV_GETITEMRECT(rv, 0, 0, 0, 15);
  EXPECT_EQ(gEDITTEXT->rect.left, first.left + 1);
  EXPECT_EQ(gEDITTEXT->rect.top, first.top + 2);
}

TEST_F(RvEditTest, EachEndingKeyWritesTheTextBackAndTellsTheOwner) {
  for (u16 key : {kTab, kEnter, kReturn, kUp, kDown}) {
    SetCell("old");
    gWind.wind.clear();
    Begin(4, 1, 1);
    Type("new");
    Key(key);
    EXPECT_EQ(CellText(), "new") << key;
    EXPECT_EQ(gWind.Count(ZK_WMSG_END_CELL_EDIT, kList), 1u) << key;
    ASSERT_EQ(Ended(), 1u) << key;
    for (const WindEvent& e : gWind.wind) {
      if (e.message == ZK_WMSG_END_CELL_EDIT) {
        EXPECT_EQ(e.parameter, i16(key));
      }
      if (e.message == ZK_WMSG_CELL_EDIT_ENDED) {
        EXPECT_EQ(e.parameter, 1);
      }
    }
    EXPECT_EQ(gEDITRV, nullptr) << key;
    EXPECT_EQ(gEDITTEXT, nullptr) << key;
    EXPECT_EQ(TextFields(), 0u) << key;
    EXPECT_FALSE(rv->flags & N_RV_FLAG_EDITING) << key;
    // The focus is back on the list and the key went no further.
    EXPECT_EQ(Focused(), kList) << key;
    EXPECT_EQ(rv->selectedRow, 2u) << key;
  }
}

TEST_F(RvEditTest, EscapeWritesNothingButStillEnds) {
  SetCell("keep");
  Begin(1, 0, 1);
  Type("gone");
  Key(kEscape);
  EXPECT_EQ(CellText(), "keep");
  EXPECT_EQ(Ended(), 1u);
  EXPECT_EQ(TextFields(), 0u);
  EXPECT_EQ(Focused(), kList);
  EXPECT_EQ(N_RV_HANDLE_TEXT_INPUT_END(), 0);
}

TEST_F(RvEditTest, ClicksElsewhereEndTheEditClicksOnTheFieldDoNot) {
  SetCell("a");
  Begin(0, 0, 1);
  ClickAt(Point{i16((gEDITTEXT->rect.top + gEDITTEXT->rect.bottom) / 2), i16(gEDITTEXT->rect.left + 5)});
  EXPECT_NE(gEDITTEXT, nullptr);
  EXPECT_EQ(Ended(), 0u);
  Type("typed");

  // A click on another row of the list: written back, then the click
  // selects the row.
  ClickAt(Point{i16(rv->contentRect.top + 5 * 13 + 6), i16(rv->contentRect.left + 20)});
  EXPECT_EQ(CellText(), "typed");
  EXPECT_EQ(Ended(), 1u);
  EXPECT_EQ(rv->selectedRow, 5u);

  // A click on no element.
  Begin(0, 0, 1);
  Type("b");
  ClickAt(Point{250, 20});
  EXPECT_EQ(CellText(), "b");
  EXPECT_EQ(Ended(), 2u);
  EXPECT_EQ(TextFields(), 0u);

  // Another window brought to the front deactivates this one.
  Begin(0, 0, 1);
  Type("c");
  ZKWIND* mine = win;
  ZKWIND* other = Window(200, 100);
  ZK_WIND_SELECT(other);
  win = mine;
  EXPECT_EQ(CellText(), "c");
  EXPECT_EQ(Ended(), 3u);
  EXPECT_EQ(TextFields(), 0u);
}

TEST_F(RvEditTest, ClickingAnotherFieldEndsTheEditAndFocusesThatField) {
  N_TextField* other = Field(Rect{200, 100, 216, 200}, N_TN_TEXT);
  ZK_WIND_SETFOCUS(win, kList);
  SetCell("x");
  Begin(0, 0, 1);
  Type("y");
  ClickAt(Point{208, 150});
  EXPECT_EQ(CellText(), "y");
  EXPECT_EQ(Ended(), 1u);
  EXPECT_EQ(Focused(), other->element->index);
}

TEST_F(RvEditTest, NumberKindsKeepWithinTheirLimits) {
  struct Case {
    i16 kind;
    const char* typed;
    f64 stored;
  } cases[] = {
      {3, "500", 100}, {3, "-7", 0}, {3, "42", 42},
      {11, "500", 100}, {11, "-7", 0}, {11, "42", 42},
      {4, "500", 100}, {4, "-7", 0}, {4, "12.5", 12.5},
  };
  for (const Case& c : cases) {
    std::memset(cell, 0, sizeof cell);
    Begin(2, 2, c.kind, 0, 100);
    Type(c.typed);
    Key(kReturn);
    const f64 got = c.kind == 3 ? f64(Get<i32>()) : c.kind == 11 ? f64(Get<i16>()) : f64(Get<f32>());
    EXPECT_EQ(got, c.stored) << c.kind << " " << c.typed;
    // The bytes beyond the cell's type stay untouched.
    const size_t size = c.kind == 11 ? 2 : 4;
    EXPECT_EQ(cell[size], 0) << c.kind;
  }
  // A stored value beyond the maximum is shown at the limit.
  Put<i32>(250);
  Begin(2, 2, 3, 0, 100);
  EXPECT_EQ(Text(&gEDITTEXTOBJ), "100");
}

TEST_F(RvEditTest, OtherKindsRoundTripAndTakeTypedValues) {
  const i32 gdn = Gdn(2024, 3, 15);
  struct Case {
    i16 kind;
    u32 value;
    const char* text;
  } cases[] = {
      {5, SMPTE_MAKE(1, 2, 3, 4), "01:02:03:04"},
      {7, SMPTE_MAKE(10, 20, 30, 0), "10:20:30"},
      {6, 0xBEEF, "0000BEEF"},
      {8, DT_GDN_TO_MAC(gdn), nullptr},
      {10, u32(gdn), nullptr},
  };
  for (const Case& c : cases) {
    Put<u32>(c.value);
    Begin(1, 1, c.kind);
    if (c.text) {
      EXPECT_EQ(Text(&gEDITTEXTOBJ), c.text) << c.kind;
    }
    if (c.kind == 8 || c.kind == 10) {
      EXPECT_EQ(gEDITTEXTOBJ.dayNumber, gdn) << c.kind;
    }
    Key(kReturn);
    EXPECT_EQ(Get<u32>(), c.value) << c.kind;
    EXPECT_EQ(Ended(), 0u + size_t(&c - cases) + 1);
  }
  Put<u32>(0);
  Begin(1, 1, 6);
  Type("1f");
  Key(kTab);
  EXPECT_EQ(Get<u32>(), 0x1Fu);
}

TEST_F(RvEditTest, Utf8CellsCountBytesUpToTheMaximum) {
  ap.drawThroughCG = 1;
  const std::string word = "n\xC3\xA9";  // three bytes, two characters
  SetCell(word);
  Begin(0, 0, 1, 0, 5, 0x100);
  EXPECT_EQ(gEDITTEXTOBJ.flags & N_TN_UTF8_MAX, N_TN_UTF8_MAX);
  Key(4);  // to the end
  Type("xyz");
  Key(kReturn);
  EXPECT_EQ(CellText(), word + "xy");
}

TEST_F(RvEditTest, AUtf8CellKeepsItsTextInEitherDrawingMode) {
  const std::string word = "Gr\xC3\xBC\xC3\x9F" "e";  // seven bytes
  for (u8 smooth : {1, 0}) {
    ap.drawThroughCG = smooth;
    SetCell(word);
    Begin(0, 0, 1, 0, 20, 0x100);
    EXPECT_EQ(Text(&gEDITTEXTOBJ), "Gr\xFC\xDF" "e") << int(smooth);  // shown, in its 8-bit form
    Key(kReturn);
    EXPECT_EQ(CellText(), word) << int(smooth);
    // A change is written back as UTF-8.
    Begin(0, 0, 1, 0, 20, 0x100);
    Key(4);
    Type("n");
    Key(kReturn);
    EXPECT_EQ(CellText(), word + "n") << int(smooth);
  }
  ap.drawThroughCG = 0;
}

TEST_F(RvEditTest, ASecondBeginEndsTheFirstAndAClosedWindowEndsNothing) {
  SetCell("one");
  Begin(0, 0, 1);
  Type("two");
  u8 second[256] = {3, 'a', 'b', 'c'};
  N_RV_HANDLE_TEXT_INPUT_BEGIN(rv, 1, 1, 1, 0, 0, 0, second, 0);
  EXPECT_EQ(CellText(), "two");
  EXPECT_EQ(Ended(), 1u);
  EXPECT_EQ(TextFields(), 1u);
  EXPECT_EQ(gEDITROW, 1u);

  ZK_WIND_KILL(win);
  win = nullptr;
  EXPECT_EQ(N_RV_HANDLE_TEXT_INPUT_END(), 0);
  EXPECT_EQ(gEDITRV, nullptr);
  EXPECT_EQ(ZK_WIND_GET_CELL_EDIT(nullptr, nullptr), nullptr);
}

}  // namespace
}  // namespace zktest
