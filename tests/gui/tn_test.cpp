// Typed text fields: creation and layout, text and values through the
// element calls, typed keys through scripted platform events, focus,
// clicks, stepping, timecodes, dates, drawing, and a PNG of a dialog with
// fields.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "core/date/date.h"
#include "core/res/res.h"
#include "core/str/str.h"
#include "gui/tn_fixture.h"

namespace {

using zktest::gWind;
using zktest::TnTest;

bool SameByte(const CV_RGB& a, const CV_RGB& b) {
  return (a.red >> 8) == (b.red >> 8) && (a.green >> 8) == (b.green >> 8) && (a.blue >> 8) == (b.blue >> 8);
}

// The integrator's path: a labelled text field, set and read as text,
// typed into, clicked, committed when the focus leaves.
TEST_F(TnTest, TextFieldTakesTextKeysAndClicks) {
  N_TextField* f = Field(Rect{20, 80, 36, 300}, N_TN_TEXT_LINES, "Name:", 0, 0, 63);
  ASSERT_NE(f, nullptr);
  const u16 index = f->element->index;
  EXPECT_EQ(f->element->type, ZK_ELEM_TEXT_FIELD);
  EXPECT_TRUE(f->flags & N_TN_SINGLE_LINE);
  Str255 in;
  STR_C2P("Clip one", in);
  gWind.wind.clear();
  ZK_ELEMENT_SETVAL_BY_TYPE(win, index, ZK_VAL_PSTRING, in);
  EXPECT_EQ(Changes(index, 0), 1u);
  Str255 out{};
  ZK_ELEMENT_GETVAL_BY_TYPE(win, index, ZK_VAL_PSTRING, out);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 1), out[0]), "Clip one");
  // The same text again reports nothing.
  gWind.wind.clear();
  ZK_ELEMENT_SETVAL_BY_TYPE(win, index, ZK_VAL_PSTRING, in);
  EXPECT_EQ(Changes(index, 0), 0u);

  // The first click focuses the field and selects all; the window hook sees it.
  const Point inside{28, 200};
  gWind.wind.clear();
  ClickAt(inside);
  EXPECT_EQ(gWind.Count(ZK_WMSG_HIT, i16(index)), 1u);
  u16 focused = 0;
  ASSERT_EQ(ZK_WIND_GETFOCUS(&focused), win);
  EXPECT_EQ(focused, index);
  u32 s0 = 0, s1 = 0;
  EXPECT_TRUE(ZK_TEXTED_GET_SELECTION(f->editor, &s0, &s1));
  EXPECT_EQ(s0, 0u);
  EXPECT_EQ(s1, 8u);
  // The second click places the caret: the text after it stays.
  ClickAt(Point{28, i16(f->textRect.right - 2)});
  EXPECT_FALSE(ZK_TEXTED_GET_SELECTION(f->editor, &s0, &s1));
  EXPECT_EQ(s0, 8u);
  Type(" B");
  Key(8);
  Type("A");
  EXPECT_EQ(Text(f), "Clip one A");
  // Leaving the field reports the user's change once.
  gWind.wind.clear();
  ZK_WIND_SETFOCUS(win, 0);
  EXPECT_EQ(Changes(index, 1), 1u);
  Focus(f);
  gWind.wind.clear();
  ZK_WIND_SETFOCUS(win, 0);
  EXPECT_EQ(Changes(index, 1), 0u);
}

TEST_F(TnTest, DialogPicture) {
  Window(420, 250, true);
  N_TextField* name = Field(Rect{15, 90, 31, 300}, N_TN_TEXT, "Name:");
  SetText(name, "Evening news");
  N_TextField* notes = Field(Rect{60, 90, 108, 300}, N_TN_TEXT_LINES, "Notes", N_TN_LABEL_ABOVE, 0, 1000);
  SetText(notes, "First line of a longer note that wraps onto the next line");
  N_TextField* level = Field(Rect{120, 90, 136, 150}, N_TN_INTEGER, "Level:", 0, -10, 10);
  PStr unit("dB");
  ZK_ELEMENT_SET_PROPERTY(win, level->element->index, 46, static_cast<u8*>(unit));
  N_TN_SETVAL(level, 10);
  N_TextField* tc = Field(Rect{145, 90, 161, 200}, N_TN_TIMECODE, "In:");
  N_TN_SETVALSMPTE(tc, SMPTE_MAKE(10, 0, 2, 12));
  N_TextField* hex = Field(Rect{170, 90, 186, 150}, N_TN_HEX, "Id:", 0, 0, 65535);
  N_TN_SETVALHEX(hex, 0xAB);
  N_TextField* day = Field(Rect{195, 90, 211, 220}, N_TN_DATE, "Date:");
  N_TN_SETVALGDN(day, 152384);
  N_TextField* pw = Field(Rect{120, 270, 136, 390}, N_TN_PASSWORD, "Key:");
  SetText(pw, "secret");
  N_TextField* off = Field(Rect{145, 270, 161, 390}, N_TN_TEXT, "Off:");
  SetText(off, "disabled");
  ZK_ELEMENT_SETSTATE(win, off->element->index, 0);
  Focus(name);
  ZK_WIND_REFRESH(win);
  const std::string path = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "tn_dialog.png").string();
  ASSERT_TRUE(PLAT_WIN_WRITE_PNG(win->view->window, path.c_str()));
}

}  // namespace
