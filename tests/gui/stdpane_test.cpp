// The calendar pane and the calendar dialog on the headless window manager,
// with the application's widgets: the grid's first day, month steps across
// the year and past the month's end, clicks on days of other months and on
// the filler column, typing into the date field, the holder's message 35,
// the dialog confirmed and cancelled, and the date field's calendar item.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/async/async.h"
#include "core/date/date.h"
#include "gui/dlg_fixture.h"
#include "gui/stddlg/stddlg.h"
#include "gui/stdpane/stdpane.h"

namespace zktest {
namespace {

// Window 700: a button and the element that holds the pane; window 701 a
// date field.
const char* kCalResources =
    "DLOG 700\n  rect 100 100 320 360\n  ditl 700\n  title \"Holder\"\n"
    "DITL 700\n"
    "  button 196 10 216 90 \"Own\"\n"
    "  user 6 10 190 234\n"
    "DLOG 701\n  rect 100 100 180 360\n  ditl 701\n  title \"Date\"\n"
    "DITL 701\n"
    "  button 50 10 70 90 \"Own\"\n"
    "  edit 10 10 26 200 \"\"\n";

i32 Gdn(u16 year, u16 month, i16 day) {
  DT_DATE x{};
  x.year = year;
  x.month = month;
  x.day = day;
  DT_DATE_TO_GDN(&x);
  return x.gdn;
}

ZKT At(i32 day) {
  ZKT t{};
  t.time = SMPTE_MAKE(10, 30, 0, 0);
  t.gdn = day;
  return t;
}

std::string Text(ZKWIND* w, u16 index) {
  N_TextField* f = N_TN_OF(ZK_ELEMENT_FIND_BY_INDEX(w->elements, index));
  if (!f) return "<no field>";
  Str255 s;
  N_TN_GETTEXT(f, s);
  return std::string(reinterpret_cast<const char*>(s + 1), s[0]);
}

// The framework clock of the tests: it stands still.
ZKT gToday{};
u32 Today(ZKT* out, u32, u32, u32) {
  *out = gToday;
  return 0;
}

class CalTest : public DlgTest {
 protected:
  RealWidgets widgets;
  static void SetUpTestSuite() { PackResources(std::string(kWindResources) + kCalResources); }
  void SetUp() override {
    DlgTest::SetUp();
    widgets.Install();
    // Today is Tuesday 14 November 2023.
    gToday.time = SMPTE_MAKE(12, 0, 0, 0);
    gToday.gdn = Gdn(2023, 11, 14);
    ZK_ASYNC_CLOCK_SET_SOURCE(Today, 0);
  }
  void TearDown() override {
    ZK_ASYNC_CLOCK_SET_SOURCE(nullptr, 0);
    DlgTest::TearDown();
    widgets.Restore();
    _ZK_TEXTED_KILL();
  }
  // The global point in the middle of a cell of the grid (column 7 the
  // filler).
  static Point Cell(ZK_STDPANE_CAL* c, u16 row, u16 column) {
    const N_RowView& rv = c->rows;
    i32 left = rv.contentRect.left;
    for (u16 i = 0; i < column; ++i) left += rv.columns[i].width;
    const i32 width = column < 7 ? rv.columns[column].width : rv.contentRect.right - left;
    const Point local{i16(rv.contentRect.top + row * rv.rowHeight + rv.rowHeight / 2), i16(left + width / 2)};
    Point g{};
    ZK_VIEW_LOCAL_TO_GLOBAL_POINT(c->window->view, local, &g);
    return g;
  }
  static size_t HolderChanges(ZKWIND* holder, i16 index) {
    size_t n = 0;
    for (auto& e : gWind.wind)
      n += e.window == holder && e.message == ZK_WMSG_VALUE_CHANGED && e.parameter == 1 && e.index == index;
    return n;
  }
  // The grid, the title and the field all show the value.
  static void Agree(ZK_STDPANE_CAL* c, i32 day) {
    EXPECT_EQ(c->value.gdn, day);
    EXPECT_EQ(c->firstDay, _ZK_STDPANE_CAL_FIRST_DAY(day));
    EXPECT_EQ(N_TN_OF(ZK_ELEMENT_FIND_BY_INDEX(c->window->elements, 5))->dayNumber, day);
    DT_DATE d{};
    d.gdn = day;
    DT_GDN_TO_DATE(&d);
    Str255 month;
    DT_GETMONTHNAME(d.month, month, 0);
    EXPECT_EQ(Text(c->window, 1), std::string(reinterpret_cast<const char*>(month + 1), month[0]) + " " +
                                      std::to_string(d.year));
  }
};

TEST_F(CalTest, TheGridStartsOnTheMondayOnOrBeforeTheFirst) {
  struct Case {
    i32 day, first;
  } cases[] = {
      {Gdn(2007, 10, 15), Gdn(2007, 10, 1)},   // the first is a Monday
      {Gdn(2023, 11, 14), Gdn(2023, 10, 30)},  // a Wednesday
      {Gdn(2023, 10, 31), Gdn(2023, 9, 25)},   // a Sunday: six days back
      {0, -18},                                // before day 3: a floor modulo
  };
  for (const Case& c : cases) {
    EXPECT_EQ(_ZK_STDPANE_CAL_FIRST_DAY(c.day), c.first) << c.day;
    EXPECT_EQ(DT_DOW(c.first), 2) << c.day;  // Monday
  }
  ZKWIND* w = Make(700, ZK_VIEW_FLAG_DOCUMENT);
  ZK_WIND_SHOW(w);
  ZK_STDPANE_CAL* c = ZK_STDPANE_EDIT_CAL_CREATE(w, 2, 0, PStr("Air Date"));
  ASSERT_NE(c, nullptr);
  ASSERT_NE(c->window, nullptr);
  ZKT v = At(Gdn(2007, 10, 15));
  ZK_STDPANE_EDIT_CAL_SET(c, 0, &v);
  Agree(c, Gdn(2007, 10, 15));
  EXPECT_EQ(c->rows.rowCount, 6u);
  EXPECT_EQ(c->rows.rowsPerPage, 6u);
  // 42 days: the first in the top-left cell, 11 November in the last.
  EXPECT_EQ(c->firstDay, Gdn(2007, 10, 1));
  ZKT out{};
  ZK_STDPANE_EDIT_CAL_GET(c, 0, &out);
  EXPECT_EQ(out.gdn, v.gdn);
  EXPECT_EQ(out.time, v.time);
  ZK_STDPANE_EDIT_CAL_REMOVE(&c);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(w->panes, nullptr);
  ZK_STDPANE_EDIT_CAL_REMOVE(&c);
  EXPECT_EQ(ZK_STDPANE_EDIT_CAL_CREATE(w, 9, 0, nullptr), nullptr);
  EXPECT_EQ(ZK_STDPANE_EDIT_CAL_CREATE(nullptr, 2, 0, nullptr), nullptr);
}

TEST_F(CalTest, TheButtonsTheWheelTheGridAndTheFieldMoveTheDate) {
  ZKWIND* w = Make(700, ZK_VIEW_FLAG_DOCUMENT);
  ZK_WIND_SHOW(w);
  ZK_STDPANE_CAL* c = ZK_STDPANE_EDIT_CAL_CREATE(w, 2, 0, nullptr);
  ASSERT_NE(c, nullptr);
  DT_DATE feb31{};
  feb31.year = 2009;
  feb31.month = 2;
  feb31.day = 31;
  DT_DATE_TO_GDN(&feb31);
  struct Case {
    const char* what;
    i32 from;
    u16 button;
    i32 to;
  } cases[] = {
      {"January 31, next", Gdn(2009, 1, 31), 3, feb31.gdn},
      {"December, next", Gdn(2009, 12, 15), 3, Gdn(2010, 1, 15)},
      {"January, previous", Gdn(2010, 1, 15), 2, Gdn(2009, 12, 15)},
  };
  for (const Case& k : cases) {
    ZKT v = At(k.from);
    ZK_STDPANE_EDIT_CAL_SET(c, 0, &v);
    gWind.wind.clear();
    Click(Centre(c->window, k.button));
    Agree(c, k.to);
    EXPECT_EQ(c->value.time, v.time) << k.what;
    EXPECT_EQ(HolderChanges(w, 2), 1u) << k.what;
  }
  // The wheel over the title steps like the buttons.
  ZKT v = At(Gdn(2007, 10, 15));
  ZK_STDPANE_EDIT_CAL_SET(c, 0, &v);
  _ZK_WIND_CALL(c->window, ZK_WMSG_WHEEL, -1, Elem(c->window, 1), nullptr);
  Agree(c, Gdn(2007, 9, 15));
  _ZK_WIND_CALL(c->window, ZK_WMSG_WHEEL, 2, Elem(c->window, 1), nullptr);
  Agree(c, Gdn(2007, 10, 15));

  // A grey day of the next month: chosen, and the grid moves to its month.
  gWind.wind.clear();
  Click(Cell(c, 5, 6));
  Agree(c, Gdn(2007, 11, 11));
  EXPECT_EQ(c->firstDay, Gdn(2007, 10, 29));
  EXPECT_EQ(HolderChanges(w, 2), 1u);
  // A day of the shown month.
  Click(Cell(c, 2, 2));
  Agree(c, Gdn(2007, 11, 14));

  // The filler column picks nothing.
  gWind.wind.clear();
  Click(Cell(c, 3, 7));
  Agree(c, Gdn(2007, 11, 14));
  EXPECT_EQ(HolderChanges(w, 2), 0u);

  // A date typed into the field: the grid follows.
  DT_DATE typed{};
  typed.gdn = Gdn(2008, 2, 29);
  DT_GDN_TO_DATE(&typed);
  Str255 text;
  DT_DATE_TO_STRING(&typed, 0, text);
  ZK_WIND_SETFOCUS(c->window, 5);
  N_TextField* f = N_TN_OF(Elem(c->window, 5));
  ZK_TEXTED_SET_SELECTION(f->editor, 0, ZK_TEXTED_COUNT_TEXT(f->editor));
  for (u8 i = 1; i <= text[0]; ++i) Key(text[i]);
  ZK_WIND_SETFOCUS(c->window, 0);
  Agree(c, Gdn(2008, 2, 29));
  EXPECT_EQ(HolderChanges(w, 2), 1u);
  ZK_STDPANE_EDIT_CAL_REMOVE(&c);
}

TEST_F(CalTest, TheDialogAnswersTheChosenDateOrLeavesItAlone) {
  struct Case {
    u16 button;
    u8 result;
    i32 after;
  } cases[] = {{1, 1, Gdn(2023, 12, 14)}, {2, 0, Gdn(2023, 11, 14)}};
  for (const Case& k : cases) {
    ZKT date = At(Gdn(2023, 11, 14));
    Then([k] {
      ZKWIND* d = Running();
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(d->ditlId, 2042);
      auto* b = reinterpret_cast<ZK_STDDLG_CAL_BLOCK*>(d->userData);
      ASSERT_NE(b->cal, nullptr);
      Agree(b->cal, Gdn(2023, 11, 14));
      // Today is framed in the highlight colour.
      Click(Centre(b->cal->window, 3));
      if (k.button == 1) {
        ZK_WIND_REFRESH(d);
        const std::string path =
            (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "stddlg_calendar.png").string();
        EXPECT_TRUE(PLAT_WIN_WRITE_PNG(d->view->window, path.c_str()));
      }
      ZK_WIND_HIT_ELEMENT(d, i16(k.button));
    });
    EXPECT_EQ(ZK_STDDLG_ASK_CAL(&date, PStr("Pick Date"), 0), k.result) << k.button;
    EXPECT_EQ(date.gdn, k.after) << k.button;
    EXPECT_EQ(date.time, SMPTE_MAKE(10, 30, 0, 0));
  }
  EXPECT_EQ(ZK_STDDLG_ASK_CAL(nullptr, nullptr, 0), 0);
}

TEST_F(CalTest, TheDateFieldsCalendarItemSetsTheChosenDay) {
  ZKWIND* w = Make(701, ZK_VIEW_FLAG_DOCUMENT);
  ZK_WIND_SHOW(w);
  N_TextField* f = N_TN_INIT_EXTENDED(nullptr, w, 2, PStr(""), N_TN_DATE, 1, 0, nullptr, 0, 0, 0);
  ASSERT_NE(f, nullptr);
  ZK_WIND_ADD_FOCUS(w, 2);
  N_TN_SETVALGDN(f, Gdn(2007, 10, 15));
  i16 menu = 2009;
  for (bool confirm : {false, true}) {
    gWind.wind.clear();
    Then([confirm] {
      ZKWIND* d = Running();
      ASSERT_NE(d, nullptr);
      auto* b = reinterpret_cast<ZK_STDDLG_CAL_BLOCK*>(d->userData);
      // The field's date at time 0.
      EXPECT_EQ(b->cal->value.gdn, Gdn(2007, 10, 15));
      EXPECT_EQ(b->cal->value.time, 0u);
      Click(Cell(b->cal, 5, 6));
      ZK_WIND_HIT_ELEMENT(d, confirm ? 1 : 2);
    });
    _ZK_ELEMENT_CALL(f->element, ZK_ELEM_MSG_CONTEXT_ITEM, 19, reinterpret_cast<uintptr_t>(&menu));
    EXPECT_EQ(f->dayNumber, confirm ? Gdn(2007, 11, 11) : Gdn(2007, 10, 15)) << confirm;
    size_t changes = 0;
    for (auto& e : gWind.wind)
      changes += e.window == w && e.message == ZK_WMSG_VALUE_CHANGED && e.index == 2 && e.parameter == 1;
    EXPECT_GE(changes, 1u) << confirm;
  }
}

}  // namespace
}  // namespace zktest
