// The text editor: text replacement and insertion, the owner's key and
// change callback, focus, edit commands, UTF-8, styles, line breaks,
// scrolling and clicks, on an element of a shown window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/str/str.h"
#include "gui/drag/drag.h"
#include "gui/te/te.h"
#include "gui/wind_fixture.h"

namespace {

using zktest::WindTest;

struct Calls {
  std::vector<std::pair<u16, u16>> seen;  // message, key (0 for none)
  u8 answer = 0;
  u16 replaceWith = 0xFFFF;
};
Calls gCalls;

u8 Record(ZKTEXTED*, u16 message, u16* key, uintptr_t) {
  gCalls.seen.push_back({message, key ? *key : u16(0)});
  if (message == ZK_TEXTED_MSG_KEY && key && gCalls.replaceWith != 0xFFFF) *key = gCalls.replaceWith;
  return message == ZK_TEXTED_MSG_KEY ? gCalls.answer : 1;
}

class TeTest : public WindTest {
 protected:
  ZKWIND* win = nullptr;
  ZKELEMENT* elem = nullptr;
  ZKTEXTED* te = nullptr;
  void SetUp() override {
    WindTest::SetUp();
    gCalls = Calls{};
    win = Make(0, ZK_VIEW_FLAG_DOCUMENT);
    ZK_VIEW_SET_SIZE(win->view, 300, 200, 0);
    ZK_WIND_SHOW(win);
    const Rect r{10, 10, 58, 210};
    elem = ZK_ELEMENT_ADD(win, ZK_ELEM_PLACEHOLDER, 0, &r, 0, nullptr, 0);
    ZK_WIND_ADD_FOCUS(win, i16(elem->index));
    te = ZK_TEXTED_NEW(win->view, elem, &r, ap.fontNames[0], 0, 12, 1, Record, 0);
    ASSERT_NE(te, nullptr);
  }
  void TearDown() override {
    _ZK_TEXTED_KILL();
    ZK_CLIP_CLEAR();
    WindTest::TearDown();
  }
  std::string Text() const {
    std::string s(ZK_TEXTED_COUNT_TEXT(te), '\0');
    ZK_TEXTED_GET_TEXT(te, reinterpret_cast<u8*>(s.data()), u32(s.size()), 0);
    return s;
  }
  void Set(const std::string& s) { ZK_TEXTED_SET_TEXT_NO_DRAW(te, reinterpret_cast<const u8*>(s.data()), u32(s.size())); }
  size_t Count(u16 message) const {
    size_t n = 0;
    for (auto& c : gCalls.seen) n += c.first == message;
    return n;
  }
};

TEST_F(TeTest, SetAndInsertText) {
  ZK_TEXTED_SET_TEXT(te, reinterpret_cast<const u8*>("hello"), 5);
  EXPECT_EQ(Text(), "hello");
  EXPECT_EQ(Count(ZK_TEXTED_MSG_CHANGED), 1u);
  // Length 0 empties; the no-draw form calls nobody.
  ZK_TEXTED_SET_TEXT(te, reinterpret_cast<const u8*>("x"), 0);
  EXPECT_EQ(Text(), "");
  gCalls.seen.clear();
  Set("quiet");
  EXPECT_EQ(Text(), "quiet");
  EXPECT_TRUE(gCalls.seen.empty());
  ZK_TEXTED_SET_INSERT_TEXT(te, reinterpret_cast<const u8*>("very "), 5, 0);
  EXPECT_EQ(Text(), "very quiet");
  EXPECT_TRUE(gCalls.seen.empty());
  // Above 32000 characters an insertion first drops as many from the front.
  struct Case {
    size_t length;
    size_t dropped;
  } cases[] = {{32001, 10}, {32000, 0}};
  for (const Case& c : cases) {
    std::string big(c.length, 'a');
    big[0] = 'F';
    Set(big);
    ZK_TEXTED_SET_INSERT_TEXT(te, reinterpret_cast<const u8*>("0123456789"), 10, u32(c.length));
    const std::string now = Text();
    EXPECT_EQ(now.size(), c.length + 10 - c.dropped) << c.length;
    EXPECT_EQ(now[0] == 'F', c.dropped == 0) << c.length;
    EXPECT_EQ(now.substr(now.size() - 10), "0123456789") << c.length;
  }
}

TEST_F(TeTest, KeysPassTheOwnersCallback) {
  u16 key = 'a';
  EXPECT_EQ(_ZK_TEXTED_KEY(&key), 0);  // no editor focused
  ZK_WIND_SETFOCUS(win, elem->index);
  ZK_TEXTED_FOCUS(te);
  ASSERT_TRUE(te->focused);
  struct Case {
    u8 answer;
    u16 replaceWith;
    u8 result;
    const char* text;
  } cases[] = {
      {0, 0xFFFF, 1, "a"},  // applied, then message 2 with the key
      {1, 0xFFFF, 0, ""},   // refused
      {0, 0, 0, ""},        // swallowed
      {0, 'b', 1, "b"},     // changed
  };
  for (const Case& c : cases) {
    Set("");
    gCalls = Calls{};
    gCalls.answer = c.answer;
    gCalls.replaceWith = c.replaceWith;
    key = 'a';
    EXPECT_EQ(_ZK_TEXTED_KEY(&key), c.result) << int(c.answer) << " " << c.replaceWith;
    EXPECT_EQ(Text(), c.text);
    EXPECT_EQ(Count(ZK_TEXTED_MSG_CHANGED), c.result ? 1u : 0u);
    if (c.result) {
      EXPECT_EQ(gCalls.seen.back().second, u16(c.text[0]));
    }
  }
  // Editing keys: backspace, arrows, forward delete, Home and End.
  gCalls = Calls{};
  Set("abc");
  for (u16 k : {u16(8), u16(28), u16(28), u16(6), u16(1), u16('X'), u16(4), u16('Y')}) {
    key = k;
    _ZK_TEXTED_KEY(&key);
  }
  EXPECT_EQ(Text(), "XbY");
}

TEST_F(TeTest, FocusIsHeldByOneEditor) {
  const Rect r{100, 10, 116, 210};
  ZKELEMENT* other = ZK_ELEMENT_ADD(win, ZK_ELEM_PLACEHOLDER, 0, &r, 0, nullptr, 0);
  ZKTEXTED* second = ZK_TEXTED_NEW(win->view, other, &r, ap.fontNames[0], 0, 12, 1, Record, 0);
  ZK_TEXTED_FOCUS(te);
  EXPECT_TRUE(te->focused);
  ZKWIND* w = nullptr;
  EXPECT_EQ(ZK_TEXTED_GET_THE_ONE(&w), te);
  EXPECT_EQ(w, win);
  // An element outside the focus chain only takes the focus from the others.
  ZK_TEXTED_FOCUS(second);
  EXPECT_FALSE(te->focused);
  EXPECT_FALSE(second->focused);
  EXPECT_EQ(ZK_TEXTED_GET_THE_ONE(nullptr), nullptr);
  EXPECT_EQ(ZK_TEXTED_FIND_BY_ELEMENT(other), second);
  // Losing the focus empties the selection.
  ZK_TEXTED_FOCUS(te);
  Set("abcdef");
  ZK_TEXTED_SET_SELECTION(te, 1, 4);
  ZK_TEXTED_DEFOCUS(te);
  u32 s0 = 9, s1 = 9;
  EXPECT_EQ(ZK_TEXTED_GET_SELECTION(te, &s0, &s1), 0);
  EXPECT_EQ(s0, 0u);
  EXPECT_EQ(s1, 0u);
}

TEST_F(TeTest, EditCommands) {
  ZK_WIND_SETFOCUS(win, elem->index);
  ZK_TEXTED_FOCUS(te);
  Set("one two");
  ZK_TEXTED_SET_SELECTION(te, 4, 7);
  gCalls.seen.clear();
  EXPECT_EQ(_ZK_TEXTED_CMD(ZK_TEXTED_COPY), 1);
  EXPECT_EQ(Count(ZK_TEXTED_MSG_CHANGED), 0u);
  EXPECT_EQ(_ZK_TEXTED_CMD(ZK_TEXTED_CUT), 1);
  EXPECT_EQ(Text(), "one ");
  ZK_TEXTED_SET_SELECTION(te, 0, 0);
  _ZK_TEXTED_CMD(ZK_TEXTED_PASTE);
  EXPECT_EQ(Text(), "twoone ");
  _ZK_TEXTED_CMD(ZK_TEXTED_SELECT_ALL);
  _ZK_TEXTED_CMD(ZK_TEXTED_CLEAR);
  EXPECT_EQ(Text(), "");
  EXPECT_EQ(Count(ZK_TEXTED_MSG_CHANGED), 3u);
  // Undo reaches the focused editor and changes nothing.
  Set("kept");
  EXPECT_EQ(_ZK_TEXTED_CMD(58), 1);
  EXPECT_EQ(Text(), "kept");
  // The window's edit menu hands commands to the focused editor first.
  ZK_TEXTED_SET_SELECTION(te, 0, 4);
  EXPECT_EQ(ZK_WIND_HANDLE_EDIT_MENU(ZK_TEXTED_CLEAR), 1);
  EXPECT_EQ(Text(), "");
  ZK_TEXTED_DEFOCUS(te);
  EXPECT_EQ(_ZK_TEXTED_CMD(ZK_TEXTED_PASTE), 0);
}

TEST_F(TeTest, Utf8InAndOut) {
  // "Grüße €" in UTF-8: the 8-bit text holds ü, ß and the euro sign.
  const std::string utf8 = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC";
  ZK_TEXTED_SET_TEXT_UTF8(te, reinterpret_cast<const u8*>(utf8.data()), u32(utf8.size()), 0);
  EXPECT_EQ(ZK_TEXTED_COUNT_TEXT(te), 7u);
  EXPECT_EQ(ZK_TEXTED_UTF8_SIZE(te), u32(utf8.size()));
  std::string out(64, '\0');
  u32 used = 0;
  ZK_TEXTED_GET_TEXT_UTF8(te, reinterpret_cast<u8*>(out.data()), 64, 0, &used);
  EXPECT_EQ(out.substr(0, used), utf8);
  // Only whole characters fit a short buffer.
  ZK_TEXTED_GET_TEXT_UTF8(te, reinterpret_cast<u8*>(out.data()), 5, 0, &used);
  EXPECT_EQ(used, 4u);  // "Grü": the two bytes of ß do not fit
  // A character outside the 8-bit text is not kept.
  const std::string greek = "\xCE\xB1";
  ZK_TEXTED_SET_TEXT_UTF8(te, reinterpret_cast<const u8*>(greek.data()), 2, 0);
  EXPECT_EQ(Text(), "?");
}

TEST_F(TeTest, LinesScrollingAndClicks) {
  // Words wrap at the view's width; a carriage return ends a line.
  std::string text;
  for (int i = 0; i < 20; ++i) text += "word ";
  text += "\rlast";
  Set(text);
  u16 width = 0, height = 0;
  ZK_TEXTED_GET_BOX_SIZE(te, &width, &height);
  EXPECT_GT(height, 48);
  u16 h = 1, v = 1;
  ZK_TEXTED_GET_SCROLL_MAX(te, &h, &v);
  EXPECT_EQ(v, height - 48);
  ZK_TEXTED_SET_SCROLL(te, 0, 5);
  ZK_TEXTED_GET_SCROLL(te, &h, &v);
  EXPECT_EQ(v, 5);
  // A click places the caret only in a focused editor; Shift extends.
  ZK_TEXTED_SET_SCROLL(te, 0, 0);
  Set("abcdef");
  ZK_TEXTED_CLICK(te, Point{15, 12});
  EXPECT_FALSE(ZK_TEXTED_GET_SELECTION(te, nullptr, nullptr));
  ZK_WIND_SETFOCUS(win, elem->index);
  ZK_TEXTED_FOCUS(te);
  ZK_TEXTED_CLICK(te, Point{15, 11});
  u32 s0 = 9, s1 = 9;
  ZK_TEXTED_GET_SELECTION(te, &s0, &s1);
  EXPECT_EQ(s0, 0u);
  gMACOS->modifiers = PLAT_MOD_SHIFT;
  ZK_TEXTED_CLICK(te, Point{15, 200});
  gMACOS->modifiers = 0;
  ZK_TEXTED_GET_SELECTION(te, &s0, &s1);
  EXPECT_EQ(s0, 0u);
  EXPECT_EQ(s1, 6u);
  // A style applies to the whole text whatever the range.
  ZK_TEXT_STYLE style{};
  STR_COPY(style.fontName, ap.fontNames[0]);
  style.size = 18;
  style.color = RGBColor{0xFFFF, 0, 0};
  ZK_TEXTED_SET_STYLE(te, 3, 5, style, 15);
  EXPECT_EQ(te->size, 18);
  ZK_TEXT_STYLE got{};
  ZK_TEXTED_GET_STYLE(te, 0, &got);
  EXPECT_EQ(got.size, 18);
  EXPECT_EQ(got.color.red, 0xFFFF);
}

}  // namespace
