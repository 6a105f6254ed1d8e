// The keyboard controls beside a focused text field, through the platform
// events of the headless window manager: the field keeps getting its keys,
// letters press no control, F-keys still do.
#include <string>

#include "core/mac/mac.h"
#include "gui/te/te.h"
#include "gui/wind_fixture.h"
#include "platform/loop/loop.h"
#include "player/hifd/hifd.h"

namespace {

using zktest::WindTest;

u8 Accept(ZKTEXTED*, u16, u16*, uintptr_t) { return 0; }

HIFD_CONTROL* Named(const char* name) {
  for (HIFD_DEVICE* d = gHIFD ? gHIFD->devices : nullptr; d; d = d->next)
    for (HIFD_CONTROL* c = d->controls; c; c = c->next)
      if (std::string(reinterpret_cast<const char*>(c->name + 1), c->name[0]) == name) return c;
  return nullptr;
}

class HifdFocusTest : public WindTest {
 protected:
  void SetUp() override {
    WindTest::SetUp();
    win = Make(0, ZK_VIEW_FLAG_DOCUMENT);
    ZK_VIEW_SET_SIZE(win->view, 300, 200, 0);
    ZK_WIND_SHOW(win);
    const Rect r{10, 10, 58, 210};
    elem = ZK_ELEMENT_ADD(win, ZK_ELEM_PLACEHOLDER, 0, &r, 0, nullptr, 0);
    ZK_WIND_ADD_FOCUS(win, i16(elem->index));
    te = ZK_TEXTED_NEW(win->view, elem, &r, ap.fontNames[0], 0, 12, 1, Accept, 0);
    ASSERT_NE(te, nullptr);
    ASSERT_TRUE(HIFD_INIT(HIFD_INIT_KEYBOARD));
  }
  void TearDown() override {
    _HIFD_KILL(0);
    _ZK_TEXTED_KILL();
    WindTest::TearDown();
  }
  // Down, the typed text, and up for one key; `down` is checked in between.
  void Type(u16 charCode, u16 keyCode, const char* control, i32 down) {
    PLAT_EVENT e{};
    e.kind = PLAT_EV_KEY_DOWN;
    e.charCode = charCode;
    e.keyCode = keyCode;
    _Mac_DISPATCH(e);
    if (charCode >= 32 && charCode < 127) {
      PLAT_EVENT t{};
      t.kind = PLAT_EV_TEXT;
      t.text[0] = charCode;
      t.textLength = 1;
      _Mac_DISPATCH(t);
    }
    EXPECT_EQ(Named(control)->raw, down) << control;
    e.kind = PLAT_EV_KEY_UP;
    _Mac_DISPATCH(e);
    EXPECT_EQ(Named(control)->raw, 0) << control;
  }
  std::string Text() const {
    std::string s(ZK_TEXTED_COUNT_TEXT(te), '\0');
    ZK_TEXTED_GET_TEXT(te, reinterpret_cast<u8*>(s.data()), u32(s.size()), 0);
    return s;
  }
  ZKWIND* win = nullptr;
  ZKELEMENT* elem = nullptr;
  ZKTEXTED* te = nullptr;
};

TEST_F(HifdFocusTest, FocusedFieldKeepsLettersFKeysStillCount) {
  Type('q', 0, "Q", 1);  // no field focused yet: the letter presses its control
  ZK_WIND_SETFOCUS(win, elem->index);
  ZK_TEXTED_FOCUS(te);
  ASSERT_TRUE(te->focused);
  Type('a', 0, "A", 0);
  Type('j', 0, "J", 0);
  EXPECT_EQ(Named("'JKL' Shuttle")->raw, 0);
  Type(16, PLAT_FUNCTION_KEY_CODES[4], "F5", 1);
  EXPECT_EQ(Text(), "aj");
}

}  // namespace
