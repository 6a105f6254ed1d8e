// Typed text fields: creation and layout, text and values through the
// element calls, typed keys through scripted platform events, focus,
// clicks, stepping, timecodes, dates, drawing, and a PNG of a dialog with
// fields.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/async/async.h"
#include "core/date/date.h"
#include "core/mac/mac.h"
#include "platform/clock/clock.h"
#include "core/res/res.h"
#include "core/str/str.h"
#include "gui/menu_fixture.h"
#include "gui/tn_fixture.h"

namespace {

using zktest::gWind;
using zktest::MenuTest;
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

TEST_F(TnTest, CreationByKindAndFlags) {
  Window();
  const i16 line = i16(ap.fontSizes[0] + 4);
  struct Case {
    u16 kind, flags;
    i16 height;
    bool singleLine, multiLine, arrows;
    f64 maxIn, maxOut;
  } cases[] = {
      {N_TN_TEXT, 0, line, true, false, false, 0, 255},
      {N_TN_TEXT_LINES, 0, i16(3 * line + 2), false, true, false, 1000, 1000},
      // One line high: single-line, and the scroll bar goes with it.
      {N_TN_TEXT_LINES, N_TN_SCROLL_BAR, line, true, false, false, 0, 255},
      {N_TN_TEXT_LINES, N_TN_SINGLE_LINE, i16(3 * line), true, false, false, 63, 63},
      {N_TN_INTEGER, 0, i16(3 * line), true, false, true, 99, 99},
      {N_TN_INTEGER, N_TN_NO_ARROWS, line, true, false, false, 99, 99},
      {N_TN_HEX, 0, line, true, false, true, 255, 255},
      {N_TN_PASSWORD, 0, line, true, false, false, 0, 255},
  };
  i16 top = 10;
  for (const Case& c : cases) {
    N_TextField* f = Field(Rect{top, 100, i16(top + c.height), 300}, c.kind, "", c.flags, 0, c.maxIn);
    ASSERT_NE(f, nullptr);
    const ZKELEMENT* e = f->element;
    EXPECT_EQ((f->flags & N_TN_SINGLE_LINE) != 0, c.singleLine) << c.kind << "/" << c.flags;
    EXPECT_EQ((f->state & N_TN_ST_MULTI_LINE) != 0, c.multiLine) << c.kind << "/" << c.flags;
    EXPECT_EQ(f->flags & N_TN_SCROLL_BAR, 0);
    EXPECT_EQ(f->arrowsRect.left != -1000, c.arrows) << c.kind << "/" << c.flags;
    EXPECT_EQ(f->maximum, c.maxOut) << c.kind;
    // Whole lines of font size + 4; a single-line field is one line high.
    const i16 h = i16(e->rect.bottom - e->rect.top);
    EXPECT_EQ(h, c.singleLine ? line : i16(c.height / line * line)) << c.kind << "/" << c.flags;
    EXPECT_EQ(f->textRect.top, e->rect.top);
    EXPECT_EQ(e->focusRect.top, f->textRect.top - 2);
    if (c.arrows) {
      EXPECT_EQ(f->arrowsRect.right - f->arrowsRect.left, 11);
    }
    top = i16(top + c.height + 6);
  }
  // A date field's limits span every day when none is given; today is its day.
  const Rect r0{230, 100, 246, 250};
  N_TextField* d = Field(Rect{200, 100, 216, 250}, N_TN_DATE);
  EXPECT_EQ(d->minimum, -2147483647.0);
  EXPECT_EQ(d->maximum, 2147483647.0);
  ZKT now{};
  ZK_ASYNC_CLOCK_TIME(&now);
  EXPECT_EQ(d->dayNumber, now.gdn);
  // A label from a resource string list.
  ZKELEMENT* holder = ZK_ELEMENT_ADD(win, ZK_ELEM_PLACEHOLDER, 0, &r0, 0, nullptr, 0);
  N_TextField* fromList = N_TN_INIT_STR(nullptr, win, holder->index, 2004, 8, N_TN_TEXT, 0, nullptr, nullptr, 0, 0, 0);
  ASSERT_NE(fromList, nullptr);
  EXPECT_EQ(holder->title[0], GETRESSTR(2004, 8)[0]);
  EXPECT_EQ(std::memcmp(holder->title + 1, GETRESSTR(2004, 8) + 1, holder->title[0]), 0);
  // A missing element or window gives no field.
  EXPECT_EQ(N_TN_INIT(nullptr, win, 999, nullptr, 0, 0, nullptr, nullptr, 0, 0, 0), nullptr);
  EXPECT_EQ(N_TN_INIT(nullptr, nullptr, 1, nullptr, 0, 0, nullptr, nullptr, 0, 0, 0), nullptr);
}

// A dialog's item becomes a field: its widget so far is disposed first.
TEST_F(TnTest, AFieldTakesOverAnItemOfADialog) {
  win = Make(500, ZK_VIEW_FLAG_DIALOG);
  ZK_WIND_SHOW(win);
  gWind.elem.clear();
  N_TextField* f = N_TN_INIT(nullptr, win, 6, PStr("Level:"), N_TN_INTEGER, 0, nullptr, nullptr, 0, 0, 100);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(gWind.ElemCount(6, ZK_ELEM_MSG_DISPOSED), 1u);
  EXPECT_EQ(f->element->type, ZK_ELEM_TEXT_FIELD);
  EXPECT_EQ(Text(f), "0");
  // Made again on the same element, the first field's editor goes.
  N_TextField* again = N_TN_INIT(nullptr, win, 6, PStr("Level:"), N_TN_TEXT, 0, nullptr, nullptr, 0, 0, 0);
  ASSERT_NE(again, nullptr);
  EXPECT_NE(ZK_TEXTED_FIND_BY_ELEMENT(again->element), nullptr);
  u32 editors = 0;
  for (ZKTEXTED* te = gTEXTEDS; te; te = te->next) editors += te->element == again->element;
  EXPECT_EQ(editors, 1u);
  // Killing the element kills its editor.
  ZK_ELEMENT_KILL(win, again->element);
  EXPECT_EQ(gTEXTEDS, nullptr);
}

// An element added as type 14 is a text field at once; added again in
// place, it keeps one editor.
TEST_F(TnTest, AnElementOfTypeFourteenIsAField) {
  Window();
  const Rect r{10, 100, 26, 300};
  ZKELEMENT* e = ZK_ELEMENT_ADD(win, ZK_ELEM_TEXT_FIELD, 0, &r, 0, PStr("Title:"), 0);
  ASSERT_NE(e, nullptr);
  N_TextField* f = N_TN_OF(e);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->kind, N_TN_TEXT_LINES);
  EXPECT_EQ(f->maximum, 255);
  u32 max = 40;
  ZK_ELEMENT_SETVAL_BY_TYPE(win, e->index, ZK_VAL_MAXIMUM, &max);
  SetText(f, "Take 2");
  EXPECT_EQ(Text(f), "Take 2");
  EXPECT_EQ(f->maximum, 40);
  ZK_ELEMENT_ADD(win, ZK_ELEM_TEXT_FIELD, e->index, &r, 0, PStr("Title:"), 0);
  u32 editors = 0;
  for (ZKTEXTED* te = gTEXTEDS; te; te = te->next) editors += te->element == e;
  EXPECT_EQ(editors, 1u);
  EXPECT_NE(N_TN_OF(e), nullptr);
}

TEST_F(TnTest, LabelLeftOrAboveAndTimecodeDigits) {
  N_TextField* left = Field(Rect{40, 100, 56, 200}, N_TN_TEXT, "Name:");
  N_TextField* above = Field(Rect{90, 100, 106, 200}, N_TN_TEXT, "Name:", N_TN_LABEL_ABOVE);
  EXPECT_EQ(left->labelRect.right, left->textRect.left - 3);
  EXPECT_GT(left->labelRect.right - left->labelRect.left, 10);
  EXPECT_EQ(left->element->boundsRect.left, left->labelRect.left);
  EXPECT_EQ(above->labelRect.bottom, above->textRect.top - 2);
  EXPECT_EQ(above->labelRect.top, above->textRect.top - ap.fontSizes[0] - 4);
  EXPECT_EQ(above->element->boundsRect.top, above->labelRect.top);
  // Eight digit cells from the left edge; kind 5 ends after the eighth,
  // kind 7 before the seventh.
  N_TextField* tc = Field(Rect{130, 100, 146, 300}, N_TN_TIMECODE);
  N_TextField* t = Field(Rect{160, 100, 176, 300}, N_TN_TIME);
  EXPECT_EQ(tc->digitRects[0].left, 100);
  for (int i = 1; i < 8; ++i) EXPECT_GE(tc->digitRects[i].left, tc->digitRects[i - 1].right);
  EXPECT_EQ(tc->element->rect.right, tc->digitRects[7].right);
  EXPECT_EQ(t->element->rect.right, t->digitRects[6].left);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(tc->style.fontName + 1), tc->style.fontName[0]), "Monaco");
}

TEST_F(TnTest, ValuesAndTheirTexts) {
  N_TextField* i = Field(Rect{10, 100, 26, 200}, N_TN_INTEGER, "", 0, -1000, 1000);
  ZK_ELEMENT_SET_PROPERTY(win, i->element->index, 46, static_cast<u8*>(PStr("ms").buf));
  N_TN_SETVAL(i, 42);
  EXPECT_EQ(Text(i), "42 ms");
  // The unit is cut ignoring case, with one space before it.
  for (const char* typed : {"120 ms", "120ms", "120 MS", "120"}) {
    N_TN_SETVAL(i, 0);
    SetText(i, typed);
    _N_TN_TEXTTOVAL(i);
    EXPECT_EQ(i->value, 120) << typed;
    EXPECT_EQ(Text(i), "120 ms") << typed;
  }
  // Beyond the limits: clamped; an empty text counts as 0.
  SetText(i, "5000");
  _N_TN_TEXTTOVAL(i);
  EXPECT_EQ(i->value, 1000);
  EXPECT_TRUE(i->state & N_TN_ST_AT_MAX);
  SetText(i, "");
  _N_TN_TEXTTOVAL(i);
  EXPECT_EQ(i->value, 0);
  EXPECT_FALSE(i->state & N_TN_ST_AT_MAX);

  N_TextField* d = Field(Rect{40, 100, 56, 200}, N_TN_DECIMAL, "", 0, -10, 10);
  SetText(d, "2,5");
  _N_TN_TEXTTOVAL(d);
  EXPECT_DOUBLE_EQ(d->value, 2.5);
  EXPECT_EQ(Text(d), "2.5");

  // A hexadecimal field shows a byte, a word or a long by its maximum.
  struct Hex {
    f64 max;
    const char* text;
  } hexes[] = {{255, "ab"}, {65535, "00AB"}, {4294967295.0, "000000AB"}};
  for (const Hex& h : hexes) {
    N_TextField* x = Field(Rect{70, 100, 86, 200}, N_TN_HEX, "", 0, 0, h.max);
    N_TN_SETVALHEX(x, 171);
    EXPECT_EQ(Text(x), h.text) << h.max;
    SetText(x, "1F");
    _N_TN_TEXTTOVAL(x);
    EXPECT_EQ(x->hexValue, 0x1Fu);
    ZK_ELEMENT_KILL(win, x->element);
  }

  // A timecode is forced into range by position (25 frames a second).
  N_TextField* tc = Field(Rect{100, 100, 116, 300}, N_TN_TIMECODE);
  SetText(tc, "29:75:61:40");
  gWind.wind.clear();
  _N_TN_TEXTTOVAL(tc);
  EXPECT_EQ(Text(tc), "23:55:51:20");
  EXPECT_EQ(tc->timecode, SMPTE_MAKE(23, 55, 51, 20));
  EXPECT_EQ(Changes(tc->element->index, 1), 1u);
  SetText(tc, "--:--:--:--");
  _N_TN_TEXTTOVAL(tc);
  EXPECT_EQ(tc->timecode, SMPTE_INVALID);
  SMPTERec t = SMPTE_MAKE(1, 2, 3, 4);
  ZK_ELEMENT_SETVAL_BY_TYPE(win, tc->element->index, ZK_VAL_SMPTE, &t);
  EXPECT_EQ(Text(tc), "01:02:03:04");
  ZKD dur{};
  ZK_ELEMENT_GETVAL_BY_TYPE(win, tc->element->index, ZK_VAL_HMSF, &dur);
  EXPECT_EQ(dur.hours, 1);
  EXPECT_EQ(dur.frames, 4);
  EXPECT_EQ(dur.total, SMPTE_TIME2FRAMES(&t));
  N_TextField* hms = Field(Rect{130, 100, 146, 300}, N_TN_TIME);
  SetText(hms, "12:34:56");
  _N_TN_TEXTTOVAL(hms);
  EXPECT_EQ(hms->timecode, SMPTE_MAKE(12, 34, 56, 0));
  EXPECT_EQ(Text(hms), "12:34:56");

  // A minimum above the maximum wins.
  N_TextField* m = Field(Rect{160, 100, 176, 200}, N_TN_INTEGER, "", 0, 10, 5);
  N_TN_SETVAL(m, 7);
  EXPECT_EQ(m->value, 10);
  // Typed values through the element calls.
  i32 v = 3;
  ZK_ELEMENT_SETVAL_BY_TYPE(win, i->element->index, ZK_VAL_I32, &v);
  u32 back = 0;
  ZK_ELEMENT_GETVAL_BY_TYPE(win, i->element->index, ZK_VAL_U32, &back);
  EXPECT_EQ(back, 3u);
  i32 neg = -7;
  ZK_ELEMENT_SETVAL_BY_TYPE(win, i->element->index, ZK_VAL_I32, &neg);
  ZK_ELEMENT_GETVAL_BY_TYPE(win, i->element->index, ZK_VAL_U32, &back);
  EXPECT_EQ(back, 0u);  // negative reads as 0
}

TEST_F(TnTest, TextsPasswordsAndLongText) {
  N_TextField* f = Field(Rect{10, 100, 26, 300}, N_TN_TEXT);
  // Maximum 0 means 255 characters.
  const std::string long300(300, 'x');
  ZK_ELEMENT_SETVAL_BY_TYPE(win, f->element->index, ZK_VAL_CSTRING, const_cast<char*>(long300.c_str()));
  EXPECT_EQ(Text(f).size(), 255u);
  // A 1000-character text field reads back whole through the C string.
  N_TextField* big = Field(Rect{40, 100, 120, 300}, N_TN_TEXT_LINES, "", 0, 0, 1000);
  std::string text;
  for (int i = 0; i < 100; ++i) text += "word " + std::to_string(i) + " ";
  text.resize(1000, 'z');
  gWind.wind.clear();
  ZK_ELEMENT_SETVAL_BY_TYPE(win, big->element->index, ZK_VAL_CSTRING, text.data());
  EXPECT_EQ(Changes(big->element->index, 0), 0u);  // no report of its own
  std::string out(1001, '\0');
  ZK_ELEMENT_GETVAL_BY_TYPE(win, big->element->index, ZK_VAL_CSTRING, out.data());
  EXPECT_EQ(std::string(out.c_str()), text);
  u32 length = 0;
  ZK_ELEMENT_GET_PROPERTY(win, big->element->index, 27, &length);
  EXPECT_EQ(length, 1000u);

  N_TextField* pw = Field(Rect{130, 100, 146, 300}, N_TN_PASSWORD);
  SetText(pw, "secret");
  EXPECT_EQ(Text(pw), "secret");
  EXPECT_EQ(ZK_TEXTED_COUNT_TEXT(pw->editor), 6u);
  // Longer than 32: the password stays; the shown stars stop at 16.
  SetText(pw, std::string(40, 'p').c_str());
  EXPECT_EQ(Text(pw), "secret");
  SetText(pw, std::string(20, 'q').c_str());
  EXPECT_EQ(Text(pw), std::string(20, 'q'));
  u8 shown[64]{};
  ZK_TEXTED_GET_TEXT(pw->editor, shown, 64, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(shown)), std::string(16, '*'));
  // Typing: backspace clears the whole password, the left-arrow code is kept as a character.
  Focus(pw);
  Key(8);
  EXPECT_EQ(Text(pw), "");
  Type("ab");
  Key(28);
  EXPECT_EQ(Text(pw), std::string("ab\x1C"));
  EXPECT_EQ(ZK_TEXTED_COUNT_TEXT(pw->editor), 3u);
}

TEST_F(TnTest, KeyFiltersByKind) {
  struct Case {
    u16 kind;
    const char* typed;
    const char* text;
  } cases[] = {
      // "-" at any caret position while the text does not begin with one.
      {N_TN_INTEGER, "12\x1c\x1c--\x1d\x1d" "3x", "-123"},
      {N_TN_INTEGER, "12-3", "12-3"},
      {N_TN_DECIMAL, "1.5,2a", "1.5,2"},
      {N_TN_HEX, "0bfG9", "0BF9"},
      {N_TN_TEXT, "any text!", "any text!"},
  };
  for (const Case& c : cases) {
    N_TextField* f = Field(Rect{10, 100, 26, 300}, c.kind, "", N_TN_NO_ARROWS, -99999, 99999);
    Focus(f);
    Key(8);  // empties the selected text
    Type(c.typed);
    u8 got[64]{};
    ZK_TEXTED_GET_TEXT(f->editor, got, ZK_TEXTED_COUNT_TEXT(f->editor), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(got)), c.text) << c.kind;
    ZK_WIND_SETFOCUS(win, 0);
    ZK_ELEMENT_KILL(win, f->element);
  }
  // A full text field takes backspace, the arrows and typing over a selection.
  N_TextField* full = Field(Rect{40, 100, 56, 300}, N_TN_TEXT, "", 0, 0, 4);
  SetText(full, "abcd");
  Focus(full);
  Key(29);  // right: caret at the end
  Type("e");
  EXPECT_EQ(Text(full), "abcd");
  Key(28);
  Key(8);
  EXPECT_EQ(Text(full), "abd");
  Type("XY");
  EXPECT_EQ(Text(full), "abXd");
  ZK_TEXTED_SET_SELECTION(full->editor, 0, 2);
  Type("Q");
  EXPECT_EQ(Text(full), "QXd");
  // Forward delete deletes the next character.
  Key(1);
  Key(127);
  EXPECT_EQ(Text(full), "Xd");
  // Read-only: typing and deleting are refused.
  u8 on = 1;
  ZK_ELEMENT_SET_PROPERTY(win, full->element->index, 45, &on);
  Type("z");
  Key(8);
  EXPECT_EQ(Text(full), "Xd");
}

// With a callback, every change commits the text at once and calls it.
int gCallbacks = 0;
f64 gSeen = 0;
u32 CountCall(N_TextField* f) {
  ++gCallbacks;
  gSeen = f->value;
  return 0;
}

TEST_F(TnTest, ACallbackSeesEveryChangeCommitted) {
  Window();
  const Rect r{10, 100, 26, 200};
  ZKELEMENT* e = ZK_ELEMENT_ADD(win, ZK_ELEM_PLACEHOLDER, 0, &r, 0, nullptr, 0);
  N_TextField* f = N_TN_INIT(nullptr, win, e->index, nullptr, N_TN_INTEGER, 0, nullptr, CountCall, 0, 0, 999);
  ZK_WIND_ADD_FOCUS(win, i16(e->index));
  Focus(f);
  gCallbacks = 0;
  Type("42");
  EXPECT_EQ(f->value, 42);
  EXPECT_EQ(gSeen, 42);
  EXPECT_GE(gCallbacks, 2);
  // Drawing the text calls it too.
  const int before = gCallbacks;
  ZK_ELEMENT_DRAW(f->element);
  EXPECT_GT(gCallbacks, before);
}

TEST_F(TnTest, TimecodeDigitsAreTypedOneByOne) {
  N_TextField* tc = Field(Rect{10, 100, 26, 300}, N_TN_TIMECODE);
  N_TextField* next = Field(Rect{40, 100, 56, 300}, N_TN_TEXT);
  Focus(tc);
  u32 s0 = 0, s1 = 0;
  ZK_TEXTED_GET_SELECTION(tc->editor, &s0, &s1);
  EXPECT_EQ(s0, 0u);
  EXPECT_EQ(s1, 1u);
  Type("1234567");
  EXPECT_EQ(Text(tc), "12:34:56:20");
  u16 focused = 0;
  ZK_WIND_GETFOCUS(&focused);
  EXPECT_EQ(focused, tc->element->index);
  // The last frame digit is forced (25 frames a second) and the focus moves on.
  Type("8");
  EXPECT_EQ(Text(tc), "12:34:56:24");
  ZK_WIND_GETFOCUS(&focused);
  EXPECT_EQ(focused, next->element->index);
  // Arrows move the digit; up and down step the selected digit.
  Focus(tc);
  Key(29);
  Key(29);  // the minutes' tens
  Key(30);
  EXPECT_EQ(Text(tc), "12:44:56:24");
  Key(31);
  Key(31);
  EXPECT_EQ(Text(tc), "12:24:56:24");
  // "-" makes the time invalid.
  Type("-");
  EXPECT_EQ(Text(tc), "--:--:--:--");
  EXPECT_EQ(tc->timecode, SMPTE_INVALID);
}

TEST_F(TnTest, AClickPicksTheTimecodeDigitUnderIt) {
  N_TextField* tc = Field(Rect{10, 100, 26, 300}, N_TN_TIMECODE);
  N_TN_SETVALSMPTE(tc, SMPTE_MAKE(10, 20, 30, 12));
  struct Case {
    u16 digit;
    u32 first;  // the character selected
  } cases[] = {{5, 7}, {0, 0}, {7, 10}};
  for (const Case& c : cases) {
    ZK_WIND_SETFOCUS(win, 0);
    const Rect& d = tc->digitRects[c.digit];
    ClickAt(Point{i16((d.top + d.bottom) / 2), i16((d.left + d.right) / 2)});
    u32 s0 = 0, s1 = 0;
    ZK_TEXTED_GET_SELECTION(tc->editor, &s0, &s1);
    EXPECT_EQ(s0, c.first) << c.digit;
    EXPECT_EQ(s1, c.first + 1) << c.digit;
    // Typing replaces that digit and moves to the next one.
    if (c.digit == 5) {
      Type("9");
      EXPECT_EQ(Text(tc), "10:20:39:12");
      ZK_TEXTED_GET_SELECTION(tc->editor, &s0, &s1);
      EXPECT_EQ(s0, 9u);
    }
  }
}

TEST_F(TnTest, EscapeAndReturnEndTheEdit) {
  struct Case {
    bool dialog;
    u16 key;
    bool focusOnNext;
  } cases[] = {{false, 27, false}, {true, 27, false}, {true, 13, false}, {false, 13, true}, {false, 3, true}};
  for (const Case& c : cases) {
    Window(400, 200, c.dialog);
    N_TextField* a = Field(Rect{10, 100, 26, 300}, N_TN_TEXT);
    N_TextField* b = Field(Rect{40, 100, 56, 300}, N_TN_TEXT);
    Focus(a);
    Key(c.key);
    u16 focused = 0;
    ZK_WIND_GETFOCUS(&focused);
    EXPECT_EQ(focused, c.focusOnNext ? b->element->index : 0) << c.dialog << " " << c.key;
    ZK_WIND_KILL(win);
    win = nullptr;
  }
  // Return in a multi-line field breaks the line.
  N_TextField* m = Field(Rect{10, 100, 58, 300}, N_TN_TEXT_LINES);
  Focus(m);
  Type("a");
  Key(13);
  Type("b");
  EXPECT_EQ(Text(m), "a\rb");
  // With the end keys for the window, its hook decides on message 33.
  N_TextField* e = Field(Rect{70, 100, 86, 300}, N_TN_TEXT, "", N_TN_END_KEYS_TO_WINDOW);
  Focus(e);
  gWind.wind.clear();
  Key(9);
  EXPECT_EQ(gWind.Count(ZK_WMSG_END_CELL_EDIT, i16(e->element->index)), 1u);
}

TEST_F(TnTest, SteppersAndWheel) {
  N_TextField* f = Field(Rect{10, 100, 26, 160}, N_TN_INTEGER, "", 0, 0, 10);
  N_TN_SETVAL(f, 8);
  const u16 index = f->element->index;
  // Holding the up arrow: 9 at once, 10 after 12 ticks, then the loop ends.
  std::vector<u32> ticks;
  const u32 start = PLAT_CLOCK_TICKS();
  gWind.onWind = [&](ZKWIND*, i16 m) -> u32 {
    if (m == ZK_WMSG_VALUE_CHANGED && gWind.wind.back().parameter == 1) ticks.push_back(PLAT_CLOCK_TICKS() - start);
    return 0;
  };
  const Point up{i16(f->arrowsRect.top + 2), i16(f->arrowsRect.left + 5)};
  const Point g = Global(up);
  _Mac_DISPATCH(Mouse(PLAT_EV_MOUSE_MOVED, g.h, g.v));
  _Mac_DISPATCH(Mouse(PLAT_EV_MOUSE_DOWN, g.h, g.v));  // held: no mouse-up comes
  gMACOS->buttonDown[1] = 0;
  gWind.onWind = nullptr;
  EXPECT_EQ(f->value, 10);
  ASSERT_GE(ticks.size(), 2u);
  EXPECT_GE(ticks[1] - ticks[0], 12u);
  EXPECT_TRUE(f->state & N_TN_ST_AT_MAX);
  EXPECT_FALSE(f->state & N_TN_ST_STEPPER_HELD);
  // A click on the lower arrow steps once down; the report is the user's.
  gWind.wind.clear();
  ClickAt(Point{i16(f->arrowsRect.bottom - 2), i16(f->arrowsRect.left + 5)});
  EXPECT_EQ(f->value, 9);
  EXPECT_EQ(Changes(index, 1), 1u);
  // The up and down keys step an integer; the wheel steps by its sign.
  Focus(f);
  Key(30);
  EXPECT_EQ(f->value, 10);
  EXPECT_EQ(N_TN_INCREMENT(f), 0u);
  i16 notches = -1;
  EXPECT_EQ(_ZK_ELEMENT_CALL(f->element, ZK_ELEM_MSG_WHEEL, 0, reinterpret_cast<uintptr_t>(&notches)), 1u);
  EXPECT_EQ(f->value, 9);
  // A read-only field's arrows do nothing.
  u8 on = 1;
  ZK_ELEMENT_SET_PROPERTY(win, index, 45, &on);
  ClickAt(Point{i16(f->arrowsRect.top + 2), i16(f->arrowsRect.left + 5)});
  EXPECT_EQ(f->value, 9);
  // Hex steps stop at the maximum; kind 7 moves 25 frames.
  N_TextField* x = Field(Rect{40, 100, 56, 160}, N_TN_HEX, "", 0, 0, 255);
  N_TN_SETVALHEX(x, 254);
  EXPECT_EQ(N_TN_INCREMENT(x), 0u);
  EXPECT_EQ(x->hexValue, 255u);
  N_TextField* t = Field(Rect{70, 100, 86, 300}, N_TN_TIME);
  N_TN_SETVALSMPTE(t, SMPTE_MAKE(23, 59, 59, 0));
  N_TN_INCREMENT(t);
  EXPECT_EQ(Text(t), "00:00:00");
}

TEST_F(TnTest, DatesByTheRegionalOrder) {
  const DT_SETTINGS saved = gDATE;
  gDATE.order = DT_ORDER_DMY;
  gDATE.separator = '.';
  N_TextField* f = Field(Rect{10, 100, 26, 300}, N_TN_DATE);
  const u16 index = f->element->index;
  const i16 year = DT_GETCURRENTYEAR();
  auto day = [](i16 y, u16 m, i16 d) { return Gdn(u16(y), m, d); };
  struct Case {
    const char* typed;
    i32 gdn;
  } cases[] = {
      {"5.3.", day(year, 3, 5)},
      {"5.3", day(year, 3, 5)},
      {"5.3.09", day(i16(year / 100 * 100 + 9), 3, 5)},
      {"17.12.2009", day(2009, 12, 17)},
  };
  for (const Case& c : cases) {
    N_TN_SETVALGDN(f, 1);
    SetText(f, c.typed);
    _N_TN_TEXTTOVAL(f);
    EXPECT_EQ(f->dayNumber, c.gdn) << c.typed;
  }
  // The shown text (date and day name) commits back to the same day.
  const std::string shown = Text(f);
  SetText(f, shown.c_str());
  gWind.wind.clear();
  _N_TN_TEXTTOVAL(f);
  EXPECT_EQ(f->dayNumber, day(2009, 12, 17));
  EXPECT_EQ(Changes(index, 1), 0u);
  // Not a date: a beep, the day stays.
  const u32 beeps = gWIND_BEEP_COUNT;
  SetText(f, "31.2.2009");
  _N_TN_TEXTTOVAL(f);
  EXPECT_EQ(gWIND_BEEP_COUNT, beeps + 1);
  EXPECT_EQ(f->dayNumber, day(2009, 12, 17));
  // Empty: no date, no report.
  SetText(f, "");
  gWind.wind.clear();
  _N_TN_TEXTTOVAL(f);
  EXPECT_EQ(f->dayNumber, 0);
  EXPECT_EQ(Changes(index, 1), 0u);
  // Outside the limits: the out-of-range text, the day stays.
  N_TN_SETVALGDN(f, day(2009, 1, 31));
  N_TN_SETMAX(f, day(2010, 1, 1));
  SetText(f, "1.1.2011");
  _N_TN_TEXTTOVAL(f);
  EXPECT_EQ(f->dayNumber, day(2009, 1, 31));
  EXPECT_EQ(Text(f), std::string(reinterpret_cast<char*>(GETRESSTR(2051, 72) + 1), GETRESSTR(2051, 72)[0]));
  // Steps by month and by year keep the day inside the target month.
  struct Step {
    i32 from;
    f64 code;
    bool up;
    i32 to;
  } steps[] = {
      {day(2009, 1, 31), 2, true, day(2009, 2, 28)},
      {day(2008, 2, 29), 365, false, day(2007, 2, 28)},
      {day(2008, 2, 29), 365, true, day(2009, 2, 28)},
      {day(2008, 3, 1), 365, false, day(2007, 3, 1)},
      {day(2009, 1, 10), 7, true, day(2009, 1, 17)},
  };
  for (const Step& s : steps) {
    N_TN_SETVALGDN(f, s.from);
    f->step = s.code;
    if (s.up) N_TN_INCREMENT(f);
    else N_TN_DECREMENT(f);
    EXPECT_EQ(f->dayNumber, s.to) << s.from << " " << s.code;
    EXPECT_EQ(f->step, s.code);
  }
  gDATE = saved;
}

TEST_F(TnTest, DrawingColoursByState) {
  N_TextField* on = Field(Rect{10, 100, 26, 200}, N_TN_TEXT);
  N_TextField* off = Field(Rect{40, 100, 56, 200}, N_TN_TEXT);
  N_TextField* tinted = Field(Rect{70, 100, 86, 200}, N_TN_TEXT);
  N_TextField* plain = Field(Rect{100, 100, 116, 200}, N_TN_TEXT, "", N_TN_NO_FRAME);
  tinted->element->color = RGBColor{0xFFFF, 0, 0};
  ZK_ELEMENT_SETSTATE(win, off->element->index, 0);
  ZK_WIND_REFRESH(win);
  auto inside = [&](N_TextField* f) { return Pixel(i16(f->textRect.right - 3), i16(f->textRect.bottom - 2)); };
  EXPECT_TRUE(SameByte(inside(on), Rgb(ap.colors[11])));   // the field colour
  EXPECT_TRUE(SameByte(inside(off), Rgb(ap.colors[4])));   // the inactive field colour
  EXPECT_TRUE(SameByte(Rgb(off->editor->textColor), Rgb(ap.colors[6])));  // the disabled text colour
  EXPECT_TRUE(SameByte(inside(tinted), CV_RGB{0xFFFF, 0, 0}));
  // The frame lies one pixel outside the text; without a frame the window shows there.
  const CV_RGB back = Pixel(5, 5);
  EXPECT_FALSE(SameByte(Pixel(150, i16(on->textRect.top - 1)), back));
  EXPECT_TRUE(SameByte(Pixel(150, i16(plain->textRect.top - 1)), back));
  EXPECT_EQ(_ZK_ELEMENT_CALL(plain->element, ZK_ELEM_MSG_FOCUS_FRAME, 1, 0), 1u);
  // Focused: the focused field colour, the text its inverse.
  Focus(on);
  ZK_TEXTED_SET_SELECTION(on->editor, 0, 0);
  ZK_WIND_REFRESH(win);
  EXPECT_TRUE(SameByte(inside(on), Rgb(ap.colors[10])));
  RGBColor inverse = ap.colors[10];
  GDI_RGB_INVERT(&inverse);
  EXPECT_TRUE(SameByte(Rgb(on->editor->textColor), Rgb(inverse)));
  // The caret stands before the first character in the text colour.
  EXPECT_TRUE(SameByte(Pixel(i16(on->textRect.left + 1), i16(on->textRect.top + 4)), Rgb(inverse)));
}

TEST_F(TnTest, AnArrowAtItsLimitIsDimmed) {
  N_TextField* f = Field(Rect{10, 100, 26, 160}, N_TN_INTEGER, "", 0, 0, 10);
  auto arrowPixels = [&](bool up) {
    const Rect& a = f->arrowsRect;
    const i16 top = up ? a.top : i16(a.bottom - 6);
    std::vector<u32> v;
    for (i16 y = top; y < top + 5; ++y)
      for (i16 x = a.left; x < a.right; ++x) {
        const CV_RGB p = Pixel(x, y);
        v.push_back(u32(p.red >> 8) << 16 | u32(p.green >> 8) << 8 | u32(p.blue >> 8));
      }
    return v;
  };
  N_TN_SETVAL(f, 5);
  ZK_WIND_REFRESH(win);
  const auto upActive = arrowPixels(true), downActive = arrowPixels(false);
  N_TN_SETVAL(f, 10);
  ZK_WIND_REFRESH(win);
  EXPECT_NE(arrowPixels(true), upActive);
  EXPECT_EQ(arrowPixels(false), downActive);
}

TEST_F(TnTest, EditCommandsKeepTheFieldsRules) {
  N_TextField* f = Field(Rect{10, 100, 26, 300}, N_TN_TEXT, "", 0, 0, 6);
  SetText(f, "abcd");
  Focus(f);
  // A paste that would pass the maximum beeps and changes nothing.
  ZK_CLIP_CLEAR();
  ZK_CLIP_SET("xyz", 3, FOURCC("TEXT"));
  ZK_TEXTED_SET_SELECTION(f->editor, 4, 4);
  const u32 beeps = gWIND_BEEP_COUNT;
  ZK_WIND_HANDLE_EDIT_MENU(ZK_TEXTED_PASTE);
  EXPECT_EQ(gWIND_BEEP_COUNT, beeps + 1);
  EXPECT_EQ(Text(f), "abcd");
  ZK_TEXTED_SET_SELECTION(f->editor, 2, 4);
  ZK_WIND_HANDLE_EDIT_MENU(ZK_TEXTED_PASTE);
  EXPECT_EQ(Text(f), "abxyz");
  // A password takes pasted characters into its hidden password.
  N_TextField* pw = Field(Rect{40, 100, 56, 300}, N_TN_PASSWORD);
  SetText(pw, "ab");
  Focus(pw);
  ZK_TEXTED_SET_SELECTION(pw->editor, 2, 2);
  ZK_WIND_HANDLE_EDIT_MENU(ZK_TEXTED_PASTE);
  EXPECT_EQ(Text(pw), "abxyz");
  EXPECT_EQ(ZK_TEXTED_COUNT_TEXT(pw->editor), 5u);
  ZK_WIND_HANDLE_EDIT_MENU(ZK_TEXTED_SELECT_ALL);
  ZK_WIND_HANDLE_EDIT_MENU(ZK_TEXTED_CUT);
  EXPECT_EQ(Text(pw), "");
  // A timecode copies the whole timecode whatever digit is selected.
  N_TextField* tc = Field(Rect{70, 100, 86, 300}, N_TN_TIMECODE);
  N_TN_SETVALSMPTE(tc, SMPTE_MAKE(1, 2, 3, 4));
  Focus(tc);
  ZK_WIND_HANDLE_EDIT_MENU(ZK_TEXTED_COPY);
  u32 size = 0;
  void* copied = ZK_CLIP_GET(&size, FOURCC("TEXT"));
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(std::string(static_cast<char*>(copied), size), "01:02:03:04");
  MEM_DISPOSE_PTR(&copied);
}

TEST_F(TnTest, TypedTextReachesFieldsThatCanHoldIt) {
  ap.drawThroughCG = 1;
  N_TextField* utf8 = Field(Rect{10, 100, 26, 300}, N_TN_TEXT, "", N_TN_UTF8_MAX, 0, 20);
  N_TextField* plain = Field(Rect{40, 100, 56, 300}, N_TN_TEXT, "", 0, 0, 20);
  auto type = [](u16 unit) {
    PLAT_EVENT t{};
    t.kind = PLAT_EV_TEXT;
    t.text[0] = unit;
    t.textLength = 1;
    _Mac_DISPATCH(t);
  };
  struct Case {
    N_TextField* field;
    u16 unit;
    u32 grows;
  } cases[] = {{utf8, 0xE9, 1}, {plain, 0xE9, 1}, {utf8, 0x3A9, 1}, {plain, 0x3A9, 0}};
  for (const Case& c : cases) {
    Focus(c.field);
    const u32 before = ZK_TEXTED_COUNT_TEXT(c.field->editor);
    ZK_TEXTED_SET_SELECTION(c.field->editor, before, before);
    type(c.unit);
    EXPECT_EQ(ZK_TEXTED_COUNT_TEXT(c.field->editor), before + c.grows) << c.unit;
  }
  EXPECT_EQ(Text(plain), "\xE9");
  // A key-down that typed its character is not typed again by its text.
  Focus(plain);
  ZK_TEXTED_SET_SELECTION(plain->editor, 1, 1);
  Key('a');
  type('a');
  EXPECT_EQ(Text(plain), "\xE9" "a");
  ap.drawThroughCG = 0;
}

TEST_F(TnTest, Utf8TextCountsBytesWhenDrawingSmooth) {
  // Without smooth drawing the UTF-8 flag goes and UTF-8 text empties the field.
  N_TextField* plain = Field(Rect{10, 100, 26, 300}, N_TN_TEXT, "", N_TN_UTF8_MAX, 0, 10);
  EXPECT_FALSE(plain->flags & N_TN_UTF8_MAX);
  SetText(plain, "old");
  N_TN_SETTEXT_UTF8(plain, reinterpret_cast<const u8*>("new"), 3);
  EXPECT_EQ(Text(plain), "");
  ap.drawThroughCG = 1;
  N_TextField* f = Field(Rect{40, 100, 56, 300}, N_TN_TEXT, "Smooth:", N_TN_UTF8_MAX, 0, 10);
  ASSERT_TRUE(f->flags & N_TN_UTF8_MAX);
  const u16 index = f->element->index;
  char in[] = "Gr\xC3\xBC\xC3\x9F" "e";  // "Grüße", 7 bytes
  gWind.wind.clear();
  ZK_ELEMENT_SETVAL_BY_TYPE(win, index, ZK_VAL_UTF8, in);
  EXPECT_EQ(Changes(index, 0), 1u);
  char out[32]{};
  ZK_ELEMENT_GETVAL_BY_TYPE(win, index, ZK_VAL_UTF8, out);
  EXPECT_STREQ(out, in);
  // The same bytes again change nothing.
  gWind.wind.clear();
  ZK_ELEMENT_SETVAL_BY_TYPE(win, index, ZK_VAL_UTF8, in);
  EXPECT_EQ(Changes(index, 0), 0u);
  // Typing stops at 10 UTF-8 bytes; backspace still works.
  Focus(f);
  Key(29);
  Type("abcd");
  ZK_ELEMENT_GETVAL_BY_TYPE(win, index, ZK_VAL_UTF8, out);
  EXPECT_STREQ(out, "Gr\xC3\xBC\xC3\x9F" "eabc");
  Key(8);
  ZK_ELEMENT_GETVAL_BY_TYPE(win, index, ZK_VAL_UTF8, out);
  EXPECT_STREQ(out, "Gr\xC3\xBC\xC3\x9F" "eab");
  // Unicode input goes in while the maximum holds.
  const u16 uml[1] = {0x00FC};
  EXPECT_EQ(_ZK_TEXTED_UNICODE_FOR_KEY(uml, 2), 0);  // 9 + 2 bytes > 10
  Key(8);
  EXPECT_EQ(_ZK_TEXTED_UNICODE_FOR_KEY(uml, 2), 1);
  ZK_ELEMENT_GETVAL_BY_TYPE(win, index, ZK_VAL_UTF8, out);
  EXPECT_STREQ(out, "Gr\xC3\xBC\xC3\x9F" "ea\xC3\xBC");
  ZK_WIND_REFRESH(win);
  ap.drawThroughCG = 0;
}

TEST_F(TnTest, AMultiLineFieldScrollsThroughItsScrollBar) {
  const i16 line = i16(ap.fontSizes[0] + 4);
  N_TextField* f = Field(Rect{10, 100, i16(10 + 3 * line), 300}, N_TN_TEXT_LINES, "", N_TN_SCROLL_BAR, 0, 1000);
  ASSERT_NE(f->scrollIndex, 0);
  ZKELEMENT* bar = ZK_ELEMENT_FIND_BY_INDEX(win->elements, f->scrollIndex);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->type, ZK_ELEM_SLIDER);
  EXPECT_EQ(bar->link, f->element->index);
  EXPECT_EQ(f->element->rect.right, 300 - 18);
  EXPECT_GE(bar->rect.left, f->element->rect.right + 2);
  std::string text;
  for (int i = 1; i <= 12; ++i) text += "line " + std::to_string(i) + "\r";
  ZK_ELEMENT_SETVAL_BY_TYPE(win, f->element->index, ZK_VAL_CSTRING, text.data());
  u16 range = 0;
  ZK_TEXTED_GET_SCROLL_MAX(f->editor, nullptr, &range);
  EXPECT_GT(range, 0);
  EXPECT_EQ(bar->maximum, range);
  // The wheel moves the bar, which scrolls the text.
  i16 notches = -2;
  EXPECT_EQ(_ZK_ELEMENT_CALL(f->element, ZK_ELEM_MSG_WHEEL, 0, reinterpret_cast<uintptr_t>(&notches)), 1u);
  EXPECT_EQ(bar->value, 2u);
  u16 offset = 0;
  ZK_TEXTED_GET_SCROLL(f->editor, nullptr, &offset);
  EXPECT_EQ(offset, 2);
  // A value the program sets on the bar scrolls as well; not past the range.
  u32 v = 40;
  ZK_ELEMENT_SETVAL_BY_TYPE(win, bar->index, ZK_VAL_U32, &v);
  ZK_TEXTED_GET_SCROLL(f->editor, nullptr, &offset);
  EXPECT_EQ(offset, std::min<u16>(40, range));
  // The bar follows the field's state and goes with it.
  ZK_ELEMENT_SETSTATE(win, f->element->index, 0);
  EXPECT_FALSE(bar->flags & ZK_ELEM_ENABLED);
  const u16 barIndex = bar->index;
  ZK_ELEMENT_KILL(win, f->element);
  EXPECT_EQ(ZK_ELEMENT_FIND_BY_INDEX(win->elements, barIndex), nullptr);
}

TEST_F(TnTest, DialogPicture) {
  Window(420, 250, true);
  N_TextField* name = Field(Rect{15, 90, 31, 300}, N_TN_TEXT, "Name:");
  SetText(name, "Evening news");
  N_TextField* notes =
      Field(Rect{60, 90, 108, 300}, N_TN_TEXT_LINES, "Notes", N_TN_LABEL_ABOVE | N_TN_SCROLL_BAR, 0, 1000);
  SetText(notes, "First line of a longer note that wraps onto the next line, and a third line below it");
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

// --- Menus --------------------------------------------------------------------------------

// Fields with menus: the menus' fixture (scripted steps inside the menu
// tracking), a fixed clock for the date items.
class TnMenuTest : public zktest::TnTestOn<MenuTest> {
 protected:
  // A menu of three items with reference values, attached to the field.
  static ZK_MENU* Sizes(N_TextField* f) {
    ZK_MENU* m = ZK_MENU_NEW(900, PStr("Sizes"));
    ZK_MENU_APPEND_ITEM(m, PStr("Small"), 0x11, 0);
    ZK_MENU_APPEND_ITEM(m, PStr("Medium"), 0x22, 0);
    ZK_MENU_APPEND_ITEM(m, PStr("Large"), 0x33, 0);
    ZK_ELEMENT_SET_PROPERTY(f->element->owner, f->element->index, 12, m);
    return m;
  }
  // A contextual click in the field's text choosing an item (a path of
  // items into sub-menus, one per depth).
  void ContextChoose(N_TextField* f, std::vector<u16> path) {
    for (u16 depth = 0; depth < path.size(); ++depth) MoveOnto(depth, path[depth]);
    ReleaseOn(u16(path.size() - 1), path.back());
    Press(Global(Mid(f->textRect)), PLAT_MOD_CONTROL);
  }
  static size_t Order(i16 message) {
    for (size_t i = 0; i < gWind.wind.size(); ++i)
      if (gWind.wind[i].message == message) return i;
    return SIZE_MAX;
  }
};

TEST_F(TnMenuTest, AChoicePopsItsMenuFromTheArrowAndTakesTheItem) {
  N_TextField* f = Field(Rect{20, 40, 36, 160}, N_TN_CHOICE);
  const u16 index = f->element->index;
  Sizes(f);
  const Rect a = f->arrowsRect;
  CV_RECT opened{};
  WhenOpen([&] { opened = PLAT_WIN_CONTENT(MM_OPEN_WINDOW(0)); });
  MoveOnto(0, 3);
  ReleaseOn(0, 3);
  gWind.wind.clear();
  Press(Global(Mid(a)));
  // The menu hangs from the arrow's top, 2 pixels right of it.
  const Point corner = Global(Point{a.top, i16(a.right + 2)});
  EXPECT_EQ(opened.top, corner.v);
  EXPECT_EQ(opened.left, corner.h);
  ASSERT_EQ(gWind.Count(ZK_WMSG_POPUP_OPENING, i16(index)), 1u);
  ASSERT_EQ(gWind.Count(ZK_WMSG_POPUP_ITEM, i16(index)), 1u);
  EXPECT_EQ(gWind.wind[Order(ZK_WMSG_POPUP_ITEM)].parameter, 3);
  EXPECT_LT(Order(ZK_WMSG_POPUP_OPENING), Order(ZK_WMSG_POPUP_ITEM));
  // The item is the value, its reference value the hex value, its text the
  // field's, and the change is the user's.
  EXPECT_EQ(f->element->value, 3u);
  u32 hex = 0;
  ZK_ELEMENT_GETVAL_BY_TYPE(win, index, ZK_VAL_HEX, &hex);
  EXPECT_EQ(hex, 0x33u);
  EXPECT_EQ(Text(f), "Large");
  EXPECT_EQ(Changes(index, 1), 1u);
  // Released outside the menu: nothing changes, nothing is reported.
  WhenOpen([] { Queue(PLAT_EV_MOUSE_UP, Point{1000, 1800}); });
  gWind.wind.clear();
  Press(Global(Mid(a)));
  EXPECT_EQ(gWind.Count(ZK_WMSG_POPUP_OPENING, i16(index)), 1u);
  EXPECT_EQ(gWind.Count(ZK_WMSG_POPUP_ITEM), 0u);
  EXPECT_EQ(f->element->value, 3u);
  EXPECT_EQ(Text(f), "Large");
  EXPECT_EQ(Changes(index, 1), 0u);
  // A read-only field and a field without menu items pop nothing up.
  u8 on = 1;
  ZK_ELEMENT_SET_PROPERTY(win, index, 45, &on);
  N_TextField* bare = Field(Rect{50, 40, 66, 160}, N_TN_CHOICE);
  ZK_MENU* none = ZK_MENU_NEW(901, PStr("None"));
  ZK_ELEMENT_SET_PROPERTY(win, bare->element->index, 12, none);
  for (N_TextField* x : {f, bare}) {
    gWind.wind.clear();
    Press(Global(Mid(x->arrowsRect)));
    EXPECT_EQ(gWind.Count(ZK_WMSG_POPUP_OPENING), 0u) << x->element->index;
    EXPECT_EQ(MM_OPEN_COUNT(), 0);
  }
}

TEST_F(TnMenuTest, AChoiceStepsThroughItsMenuItems) {
  N_TextField* f = Field(Rect{20, 40, 36, 160}, N_TN_CHOICE);
  const u16 index = f->element->index;
  struct Case {
    u32 from;
    bool up;
    u32 to;
    const char* text;
  } cases[] = {
      {0, true, 1, "Small"},  {1, true, 2, "Medium"}, {3, true, 3, ""},   // the last item stays
      {3, false, 2, "Medium"}, {1, false, 1, ""},  {0, false, 1, "Small"},  // never below 1
      {5, false, 5, ""},  // beyond the items: no move
  };
  // Without a menu nothing moves, but the step counts and is reported.
  gWind.wind.clear();
  EXPECT_EQ(N_TN_INCREMENT(f), 1u);
  EXPECT_EQ(f->element->value, 0u);
  EXPECT_EQ(Changes(index, 1), 1u);
  Sizes(f);
  for (const Case& c : cases) {
    SetText(f, "");
    f->element->value = c.from;
    gWind.wind.clear();
    EXPECT_EQ(c.up ? N_TN_INCREMENT(f) : N_TN_DECREMENT(f), 1u);
    EXPECT_EQ(f->element->value, c.to) << c.from << " " << c.up;
    EXPECT_EQ(Text(f), c.text) << c.from << " " << c.up;
    EXPECT_EQ(Changes(index, 1), 1u);
  }
  // The hex value follows the item; the up and down keys step.
  Focus(f);
  f->element->value = 1;
  Key(30);
  EXPECT_EQ(f->element->value, 2u);
  EXPECT_EQ(f->hexValue, 0x22u);
  Key(31);
  EXPECT_EQ(f->element->value, 1u);
  EXPECT_EQ(f->hexValue, 0x11u);
  EXPECT_EQ(Text(f), "Small");
}

TEST_F(TnMenuTest, ATimecodeFieldsContextMenu) {
  N_TextField* f = Field(Rect{20, 40, 36, 200}, N_TN_TIMECODE);
  const u16 index = f->element->index;
  ZK_MENU* menu = ZK_CTXM_FIND_BY_WIND(win, index);
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->id, 2012);
  // Set-up: the commands only for a field in the focus chain.
  f->element->flags &= ~ZK_ELEM_IN_CHAIN;
  EXPECT_EQ(_ZK_ELEMENT_CALL(f->element, ZK_ELEM_MSG_CONTEXT_CLICK, 2012, reinterpret_cast<uintptr_t>(menu)), 0u);
  for (u16 i = 1; i <= 4; ++i) EXPECT_FALSE(ZK_MENU_GET_ITEM_ENABLE(menu, i)) << i;
  f->element->flags |= ZK_ELEM_IN_CHAIN;
  EXPECT_EQ(_ZK_ELEMENT_CALL(f->element, ZK_ELEM_MSG_CONTEXT_CLICK, 2012, reinterpret_cast<uintptr_t>(menu)), 1u);
  for (u16 i : {1, 2, 4}) EXPECT_TRUE(ZK_MENU_GET_ITEM_ENABLE(menu, i)) << i;
  // Copy and paste carry the whole timecode; afterwards the digit at the
  // position is selected again.
  N_TN_SETVALSMPTE(f, SMPTE_MAKE(12, 34, 56, 24));
  Focus(f);
  ContextChoose(f, {1});
  u32 s0 = 0, s1 = 0;
  ZK_TEXTED_GET_SELECTION(f->editor, &s0, &s1);
  EXPECT_EQ(s0, 0u);
  EXPECT_EQ(s1, 1u);
  N_TN_SETVALSMPTE(f, SMPTE_MAKE(1, 0, 0, 0));
  Key(29);
  Key(29);
  Key(29);  // digit 3
  ContextChoose(f, {2});
  EXPECT_EQ(Text(f), "12:34:56:24");
  ZK_TEXTED_GET_SELECTION(f->editor, &s0, &s1);
  EXPECT_EQ(s0, 4u);
  EXPECT_EQ(s1, 5u);
  // Zero, reported as the user's change.
  gWind.wind.clear();
  ContextChoose(f, {4});
  EXPECT_EQ(f->timecode, SMPTE_MAKE(0, 0, 0, 0));
  EXPECT_EQ(Text(f), "00:00:00:00");
  EXPECT_EQ(Changes(index, 1), 1u);
  // Another menu's item only reports.
  gWind.wind.clear();
  N_TN_SETVALSMPTE(f, SMPTE_MAKE(1, 0, 0, 0));
  i16 other = 720;
  _ZK_ELEMENT_CALL(f->element, ZK_ELEM_MSG_CONTEXT_ITEM, 4, reinterpret_cast<uintptr_t>(&other));
  EXPECT_EQ(f->timecode, SMPTE_MAKE(1, 0, 0, 0));
  EXPECT_EQ(Changes(index, 1), 1u);
}

TEST_F(TnMenuTest, ADateFieldsContextMenuSetsDaysAndTheStep) {
  PLAT_CLOCK_FAKE_SET(1000000000ull, 1699963200, 0, 0);  // noon, Tuesday 14 November 2023
  DT_DATE now{};
  DT_GETCURRENT(&now);
  ASSERT_EQ(now.gdn, Gdn(2023, 11, 14));
  N_TextField* f = Field(Rect{20, 40, 36, 240}, N_TN_DATE);
  const u16 index = f->element->index;
  ZK_MENU* menu = ZK_CTXM_FIND_BY_WIND(win, index);
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->id, 2009);
  // The days of the items: today's, and those of the field's date, whose
  // ISO week may begin in the year before or end in the year after.
  struct Case {
    i32 field;
    u16 item;
    i32 day;
  } cases[] = {
      {0, 4, Gdn(2023, 11, 13)},
      {0, 5, Gdn(2023, 11, 14)},
      {0, 6, Gdn(2023, 11, 15)},
      {0, 8, Gdn(2023, 11, 13)},
      {0, 9, Gdn(2023, 11, 19)},
      {0, 10, Gdn(2023, 11, 1)},
      {0, 11, Gdn(2023, 11, 30)},
      {Gdn(2009, 1, 1), 13, Gdn(2008, 12, 29)},
      {Gdn(2008, 12, 30), 14, Gdn(2009, 1, 4)},
      {Gdn(2010, 1, 1), 13, Gdn(2009, 12, 28)},
      {Gdn(2010, 1, 1), 14, Gdn(2010, 1, 3)},
      {Gdn(2008, 2, 10), 15, Gdn(2008, 2, 1)},
      {Gdn(2008, 2, 10), 16, Gdn(2008, 2, 29)},
  };
  i16 id = 2009;
  for (const Case& c : cases) {
    N_TN_SETVALGDN(f, c.field ? c.field : Gdn(2000, 6, 15));
    gWind.wind.clear();
    _ZK_ELEMENT_CALL(f->element, ZK_ELEM_MSG_CONTEXT_ITEM, c.item, reinterpret_cast<uintptr_t>(&id));
    EXPECT_EQ(f->dayNumber, c.day) << c.item << " from " << c.field;
    EXPECT_EQ(Changes(index, 1), 1u);
  }
  // Through the menu: tomorrow, then the month step from the sub-menu.
  ContextChoose(f, {6});
  EXPECT_EQ(f->dayNumber, Gdn(2023, 11, 15));
  ContextChoose(f, {18, 3});
  EXPECT_EQ(f->step, 2);
  N_TN_INCREMENT(f);
  EXPECT_EQ(f->dayNumber, Gdn(2023, 12, 15));
  // Set-up with the limits at today: of the date items only today; the
  // step sub-menu marks the step.
  N_TN_SETMIN(f, now.gdn);
  N_TN_SETMAX(f, now.gdn);
  f->step = 7;
  EXPECT_EQ(_ZK_ELEMENT_CALL(f->element, ZK_ELEM_MSG_CONTEXT_CLICK, 2009, reinterpret_cast<uintptr_t>(menu)), 1u);
  for (u16 i : {1, 2, 5, 18}) EXPECT_TRUE(ZK_MENU_GET_ITEM_ENABLE(menu, i)) << i;
  for (u16 i : {4, 6, 8, 9, 10, 11, 13, 14, 15, 16}) EXPECT_FALSE(ZK_MENU_GET_ITEM_ENABLE(menu, i)) << i;
  ZK_MENU* steps = menu->items[17].submenu;
  ASSERT_NE(steps, nullptr);
  for (u16 i = 1; i <= 4; ++i) EXPECT_EQ((steps->items[i - 1].flags & ZK_MENU_ITEM_CHECKED) != 0, i == 2) << i;
  // Without arrows there is no step; outside the focus chain nothing.
  f->flags |= N_TN_NO_ARROWS;
  _ZK_ELEMENT_CALL(f->element, ZK_ELEM_MSG_CONTEXT_CLICK, 2009, reinterpret_cast<uintptr_t>(menu));
  EXPECT_FALSE(ZK_MENU_GET_ITEM_ENABLE(menu, 18));
  f->element->flags &= ~ZK_ELEM_IN_CHAIN;
  EXPECT_EQ(_ZK_ELEMENT_CALL(f->element, ZK_ELEM_MSG_CONTEXT_CLICK, 2009, reinterpret_cast<uintptr_t>(menu)), 0u);
  for (u16 i = 1; i <= 18; ++i) EXPECT_FALSE(ZK_MENU_GET_ITEM_ENABLE(menu, i)) << i;
}

TEST_F(TnMenuTest, MenusLiveAndGoWithTheField) {
  N_TextField* tc = Field(Rect{20, 40, 36, 200}, N_TN_TIMECODE);
  N_TextField* choice = Field(Rect{50, 40, 66, 160}, N_TN_CHOICE);
  const u16 tcIndex = tc->element->index, choiceIndex = choice->element->index;
  Sizes(choice);
  // Made again as another kind: the context menu follows the kind, the
  // attached menu stays.
  N_TN_INIT(nullptr, win, tcIndex, PStr(""), N_TN_DATE, 0, nullptr, nullptr, 0, 0, 0);
  ASSERT_NE(ZK_CTXM_FIND_BY_WIND(win, tcIndex), nullptr);
  EXPECT_EQ(ZK_CTXM_FIND_BY_WIND(win, tcIndex)->id, 2009);
  N_TN_INIT(nullptr, win, tcIndex, PStr(""), N_TN_INTEGER, 0, nullptr, nullptr, 0, 0, 10);
  EXPECT_EQ(ZK_CTXM_FIND_BY_WIND(win, tcIndex), nullptr);
  EXPECT_EQ(ZK_MENU_GET_REF(2009), nullptr);
  N_TN_INIT(nullptr, win, choiceIndex, PStr(""), N_TN_CHOICE, 0, nullptr, nullptr, 0, 0, 0);
  EXPECT_EQ(ZK_MENU_GET_REF(900), Elem(win, choiceIndex)->attachment);
  EXPECT_NE(ZK_MENU_GET_REF(900), nullptr);
  // Disposed with the element: the context menu and the attached menu go.
  N_TN_INIT(nullptr, win, tcIndex, PStr(""), N_TN_TIMECODE, 0, nullptr, nullptr, 0, 0, 0);
  ZK_ELEMENT_KILL(win, ZK_ELEMENT_FIND_BY_INDEX(win->elements, tcIndex));
  EXPECT_EQ(ZK_CTXM_FIND_BY_WIND(win, tcIndex), nullptr);
  EXPECT_EQ(ZK_MENU_GET_REF(2012), nullptr);
  ZK_ELEMENT_KILL(win, ZK_ELEMENT_FIND_BY_INDEX(win->elements, choiceIndex));
  EXPECT_EQ(ZK_MENU_GET_REF(900), nullptr);
}

}  // namespace
