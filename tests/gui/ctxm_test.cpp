// Context menus: registrations and their shared menus, the look-up order,
// contextual clicks through the window module with the menu tracked by
// scripted mouse events, elements that run the menu themselves, and the
// standard edit menu.
#include <gtest/gtest.h>

#include <vector>

#include "gui/menu_fixture.h"
#include "gui/rv/rv.h"

namespace {

using zktest::gWind;
using zktest::MenuTest;

constexpr u32 kClassA = FOURCC("AAAA");
constexpr u32 kClassB = FOURCC("BBBB");

struct Seen {
  ZKWIND* window;
  i16 message, parameter, index;
  uintptr_t data;
};
std::vector<Seen> gSeen;

u32 Hook(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data, uintptr_t user) {
  if (message == ZK_WMSG_CONTEXT_OPENING || message == ZK_WMSG_CONTEXT_ITEM || message == ZK_WMSG_COPY ||
      message == ZK_WMSG_HIT)
    gSeen.push_back({w, message, parameter, index, reinterpret_cast<uintptr_t>(data)});
  return zktest::TestWindowHook(w, message, parameter, index, e, data, user);
}

class CtxmTest : public MenuTest {
 protected:
  static inline i16 gPlaced = 0;
  void SetUp() override {
    MenuTest::SetUp();
    gSeen.clear();
    gPlaced = 0;
  }
  // Windows side by side, their elements in the focus chain.
  static ZKWIND* Window(u32 classId) {
    ZKWIND* w = ZK_WIND_NEW_EXT(501, 0x20, Hook, 0, 0, nullptr, classId);
    ZK_VIEW_SET_POS_EXTENDED(w->view, i16(100 + 260 * gPlaced++), 100, 0);
    for (i16 i = 1; i <= 3; ++i) ZK_WIND_ADD_FOCUS(w, i);
    ZK_WIND_SHOW(w);
    return w;
  }
  static size_t Count(i16 message) {
    size_t n = 0;
    for (auto& s : gSeen) n += s.message == message;
    return n;
  }
  static const Seen* Find(i16 message) {
    for (auto& s : gSeen)
      if (s.message == message) return &s;
    return nullptr;
  }
  // A Control-click on an element that picks an item of the menu it opens
  // (item 0: released outside the menu).
  static void ContextClick(ZKWIND* w, u16 index, u16 item) {
    if (item) {
      MoveOnto(0, item);
      ReleaseOn(0, item);
    } else {
      WhenOpen([] {
        Queue(PLAT_EV_MOUSE_UP, Point{1000, 1800});
      });
    }
    Press(Centre(w, index), PLAT_MOD_CONTROL);
  }
};

TEST_F(CtxmTest, OnlyTheContextualClickOpensAMenu) {
  ZKWIND* w = Window(kClassA);
  ASSERT_EQ(ZK_CTXM_REGISTER(kClassA, 0, 720), 1);
  struct Case {
    u32 modifiers;
    u8 primary, secondary;
    u8 handled;
  } cases[] = {
      {PLAT_MOD_CONTROL, 1, 0, 1},
      {0, 0, 1, 1},                                  // the secondary button alone
      {PLAT_MOD_CONTROL | PLAT_MOD_SHIFT, 1, 0, 0},  // not a contextual click
      {PLAT_MOD_COMMAND, 0, 1, 0},
      {0, 1, 0, 0},
  };
  for (const Case& c : cases) {
    WhenOpen([] {
      Queue(PLAT_EV_MOUSE_UP, Point{1000, 1800});
    });
    gMACOS->modifiers = c.modifiers;
    gMACOS->buttonDown[1] = c.primary;
    gMACOS->buttonDown[2] = c.secondary;
    EXPECT_EQ(ZK_CTXM_HANDLE(w, 2), c.handled) << c.modifiers << " " << int(c.secondary);
    gSteps.clear();
    PLAT_EVENT rest;
    while (PLAT_LOOP_WAIT(0, &rest) != PLAT_EV_NONE) {
    }
  }
  gMACOS->modifiers = 0;
  gMACOS->buttonDown[1] = gMACOS->buttonDown[2] = 0;
}

TEST_F(CtxmTest, AClassMenuServesEveryElementOfItsWindowsAndReportsTheChoice) {
  ZKWIND* a = Window(kClassA);
  ZKWIND* b = Window(kClassA);
  ZKWIND* other = Window(kClassB);
  ASSERT_EQ(ZK_CTXM_REGISTER(kClassA, 0, 720), 1);
  struct Case {
    ZKWIND* w;
    u16 index, item;
  } cases[] = {{a, 2, 3}, {b, 1, 4}, {a, 3, 0}};
  for (const Case& c : cases) {
    gSeen.clear();
    ZK_WIND_SELECT(c.w);  // a click on a window behind only brings it to the front
    ContextClick(c.w, c.index, c.item);
    const Seen* opening = Find(ZK_WMSG_CONTEXT_OPENING);
    ASSERT_NE(opening, nullptr);
    EXPECT_EQ(opening->window, c.w);
    EXPECT_EQ(opening->parameter, 720);
    EXPECT_EQ(opening->index, c.index);
    EXPECT_EQ(opening->data, reinterpret_cast<uintptr_t>(ZK_CTXM_ENTRY_AT(0)->menu));
    const Seen* chosen = Find(ZK_WMSG_CONTEXT_ITEM);
    if (!c.item) {
      EXPECT_EQ(chosen, nullptr);
      continue;
    }
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->parameter, c.item);
    EXPECT_EQ(chosen->data, 720u);
    EXPECT_EQ(Count(ZK_WMSG_HIT), 0u);  // the click went to the menu only
  }
  // A window of another class gets the ordinary click.
  gSeen.clear();
  ZK_WIND_SELECT(other);
  Press(Centre(other, 2), PLAT_MOD_CONTROL);
  EXPECT_EQ(Count(ZK_WMSG_CONTEXT_OPENING), 0u);
  EXPECT_EQ(Count(ZK_WMSG_HIT), 1u);
}

TEST_F(CtxmTest, TheMoreSpecificRegistrationWins) {
  ZKWIND* w = Window(kClassA);
  struct Case {
    const char* name;
    std::function<void()> reg;
    i16 menu;
  } cases[] = {
      {"class and index over window and index",
       [&] {
         ZK_CTXM_REGISTER_BY_WIND(w, 2, 701);
         ZK_CTXM_REGISTER(kClassA, 2, 720);
       },
       720},
      {"window and index over class and 0",
       [&] {
         ZK_CTXM_REGISTER(kClassA, 0, 720);
         ZK_CTXM_REGISTER_BY_WIND(w, 2, 701);
       },
       701},
      {"class and 0 over window and 0",
       [&] {
         ZK_CTXM_REGISTER_BY_WIND(w, 0, 701);
         ZK_CTXM_REGISTER(kClassA, 0, 720);
       },
       720},
  };
  for (const Case& c : cases) {
    _ZK_CTXM_KILL_ALL();
    c.reg();
    gSeen.clear();
    ContextClick(w, 2, 0);
    const Seen* opening = Find(ZK_WMSG_CONTEXT_OPENING);
    ASSERT_NE(opening, nullptr) << c.name;
    EXPECT_EQ(opening->parameter, c.menu) << c.name;
  }
}

TEST_F(CtxmTest, ClassesShareOneMenuUntilTheLastEntryGoes) {
  ASSERT_EQ(ZK_CTXM_REGISTER(kClassA, 0, 720), 1);
  ASSERT_EQ(ZK_CTXM_REGISTER(kClassB, 0, 720), 1);
  ZK_MENU* shared = ZK_CTXM_ENTRY_AT(0)->menu;
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(ZK_CTXM_ENTRY_AT(1)->menu, shared);
  // The same class and index again counts as registered.
  EXPECT_EQ(ZK_CTXM_REGISTER(kClassA, 3, 701), 1);
  EXPECT_EQ(ZK_CTXM_REGISTER(kClassA, 3, 701), 1);
  EXPECT_EQ(ZK_CTXM_COUNT(), 3);
  // A menu that does not load still gives an entry.
  EXPECT_EQ(ZK_CTXM_REGISTER(kClassB, 4, 4444), 1);
  EXPECT_EQ(ZK_CTXM_ENTRY_AT(3)->menu, nullptr);
  ZK_CTXM_UNREGISTER(kClassA, 0);
  EXPECT_EQ(ZK_MENU_GET_REF(720), shared);  // kept for the other class
  ZK_CTXM_UNREGISTER(kClassB, 0);
  EXPECT_EQ(ZK_MENU_GET_REF(720), nullptr);
  // Window entries load their own menu.
  ZKWIND* w = Window(0);
  ZK_CTXM_REGISTER(kClassA, 0, 720);
  ASSERT_EQ(ZK_CTXM_REGISTER_BY_WIND(w, 2, 720), 1);
  EXPECT_EQ(ZK_CTXM_REGISTER_BY_WIND(w, 2, 720), 1);
  ZK_MENU* own = ZK_CTXM_FIND_BY_WIND(w, 2);
  ASSERT_NE(own, nullptr);
  EXPECT_NE(own, ZK_CTXM_ENTRY_AT(ZK_CTXM_COUNT() - 2)->menu);
  EXPECT_EQ(ZK_CTXM_FIND_BY_WIND(w, 0), nullptr);
  EXPECT_EQ(ZK_CTXM_FIND_BY_WIND(w, 3), nullptr);
  const u16 before = ZK_CTXM_COUNT();
  ZK_CTXM_UNREGISTER_BY_WIND(w, 2);
  EXPECT_EQ(ZK_CTXM_COUNT(), before - 1);
  EXPECT_EQ(ZK_CTXM_FIND_BY_WIND(w, 2), nullptr);
}

// An element that runs its own context menu: it answers message 21 and
// records what message 22 brings.
struct OwnMenu {
  u16 item = 0;
  i16 menu = 0;
  u16 focus = 0;
} gOwn;

u32 OwnMenuHook(ZKELEMENT* e, i16 message, u16 first, uintptr_t second, uintptr_t ref) {
  if (message == ZK_ELEM_MSG_CONTEXT_CLICK) return 1;
  if (message == ZK_ELEM_MSG_CONTEXT_ITEM) {
    gOwn.item = first;
    gOwn.menu = *reinterpret_cast<const i16*>(second);
    ZK_WIND_GETFOCUS(&gOwn.focus);
    return 0;
  }
  return zktest::TestElementHook(e, message, first, second, ref);
}

TEST_F(CtxmTest, AnElementThatRunsTheMenuGetsTheItemAndTheWindowNothing) {
  ZKWIND* w = Window(kClassA);
  ZK_CTXM_REGISTER(kClassA, 2, 720);
  Elem(w, 2)->hook = OwnMenuHook;
  gOwn = OwnMenu{};
  ZK_WIND_SETFOCUS(w, 3);
  ContextClick(w, 2, 2);
  EXPECT_EQ(gOwn.item, 2);
  EXPECT_EQ(gOwn.menu, 720);
  EXPECT_EQ(gOwn.focus, 2);  // the element holds the focus while it runs the menu
  u16 focus = 0;
  ZK_WIND_GETFOCUS(&focus);
  EXPECT_EQ(focus, 3);  // and gives it back
  EXPECT_EQ(Count(ZK_WMSG_CONTEXT_OPENING), 0u);
  EXPECT_EQ(Count(ZK_WMSG_CONTEXT_ITEM), 0u);
}

TEST_F(CtxmTest, TheWindowHookMaySuppressTheMenu) {
  ZKWIND* w = Window(kClassA);
  ZK_CTXM_REGISTER(kClassA, 0, 720);
  gWind.windAnswers[ZK_WMSG_CONTEXT_OPENING] = 1;
  u16 opened = 0;
  gSteps.push_back([&] {
    opened = MM_OPEN_COUNT();
    if (opened) Queue(PLAT_EV_MOUSE_UP, Point{1000, 1800});
    return true;
  });
  gMACOS->modifiers = PLAT_MOD_CONTROL;
  gMACOS->buttonDown[1] = 1;
  EXPECT_EQ(ZK_CTXM_HANDLE(w, 1), 1);
  gMACOS->modifiers = 0;
  gMACOS->buttonDown[1] = 0;
  gSteps.clear();
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(Count(ZK_WMSG_CONTEXT_ITEM), 0u);
}

TEST_F(CtxmTest, UnregisteredTextFieldsAndRowViewsGetTheEditMenu) {
  for (u16 t : {ZK_ELEM_TEXT_FIELD, ZK_ELEM_ROW_VIEW}) ZK_ELEMENT_SET_TYPE_HOOK(t, zktest::TestElementHook);
  ZKWIND* w = Window(kClassA);
  Rect r{40, 120, 60, 190};
  ZK_ELEMENT_ADD(w, ZK_ELEM_TEXT_FIELD, 4, &r, 0, PStr(""), 0);
  Rect rv{70, 120, 95, 190};
  ZK_ELEMENT_ADD(w, ZK_ELEM_ROW_VIEW, 5, &rv, 0, PStr(""), 0);
  ZK_WIND_ADD_FOCUS(w, 4);
  ZK_WIND_ADD_FOCUS(w, 5);
  ZK_WIND_SETFOCUS(w, 1);
  // Item 4 is Copy: it runs through the focused element, the text field.
  u16 focusAtCopy = 0;
  gWind.onWind = [&](ZKWIND*, i16 m) -> u32 {
    if (m == ZK_WMSG_COPY) ZK_WIND_GETFOCUS(&focusAtCopy);
    return 0;
  };
  ContextClick(w, 4, 4);
  const Seen* copy = Find(ZK_WMSG_COPY);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->index, 4);
  EXPECT_EQ(focusAtCopy, 4);
  u16 focus = 0;
  ZK_WIND_GETFOCUS(&focus);
  EXPECT_EQ(focus, 1);  // the focus held before comes back
  EXPECT_EQ(ZK_MENU_GET_REF(2006), nullptr);  // the edit menu is disposed again
  // A row view gets the click first; one that starts a drag shows no menu.
  gSeen.clear();
  gWind.onWind = [&](ZKWIND*, i16 m) -> u32 {
    if (m == ZK_WMSG_HIT) gCONTEXTDRAG = 1;
    return 0;
  };
  u16 opened = 0;
  gSteps.push_back([&] {
    opened = MM_OPEN_COUNT();
    if (opened) Queue(PLAT_EV_MOUSE_UP, Point{1000, 1800});
    return true;
  });
  Press(Centre(w, 5), PLAT_MOD_CONTROL);
  EXPECT_EQ(Count(ZK_WMSG_HIT), 1u);
  EXPECT_EQ(opened, 0);
  // Anything else without a registration gets the ordinary click.
  gSeen.clear();
  gWind.onWind = nullptr;
  Press(Centre(w, 2), PLAT_MOD_CONTROL);
  EXPECT_EQ(Count(ZK_WMSG_HIT), 1u);
  EXPECT_EQ(Count(ZK_WMSG_COPY), 0u);
  for (u16 t : {ZK_ELEM_TEXT_FIELD, ZK_ELEM_ROW_VIEW}) ZK_ELEMENT_SET_TYPE_HOOK(t, nullptr);
}

}  // namespace
