// Menus: records loaded from resources and built at run time, command keys,
// the menu-bar block, the bar and pop-up menus tracked with scripted mouse
// events, and what an open menu looks like.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "core/str/str.h"
#include "gui/button/button.h"
#include "gui/mouse/mouse.h"
#include "gui/menu_fixture.h"

namespace {

using zktest::gWind;
using zktest::MenuTest;

// Items count from 1 in the calls and from 0 in `items`, and item 0 stands for the title. A
// separator is disabled without the resource saying so, a mark sets the checked flag, and an item
// with a submenu carries the submenu's id as its mark and is no ordinary item.
TEST_F(MenuTest, LoadedMenuKeepsTextsKeysMarksAndSubmenus) {
  ZK_MENU* m = ZK_MENU_GET(701);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(ZK_MENU_COUNT_ITEMS(m), 5);
  EXPECT_EQ(Text(m, 0), "Tools");
  struct Case {
    u16 item;
    const char* text;
    u16 key, flags;
    i16 mark;
  } cases[] = {
      {1, "Run", 'R', ZK_MENU_ITEM_NORMAL, 0},
      {2, "Stop", 'S', ZK_MENU_ITEM_NORMAL | ZK_MENU_ITEM_DISABLED, 0},
      {3, "-", 0, ZK_MENU_ITEM_SEPARATOR | ZK_MENU_ITEM_DISABLED, 0},
      {4, "More", 0, 0, 230},
      {5, "Loud", 0, ZK_MENU_ITEM_NORMAL | ZK_MENU_ITEM_CHECKED, 18},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Text(m, c.item), c.text) << c.item;
    EXPECT_EQ(m->items[c.item - 1].commandKey, c.key) << c.item;
    EXPECT_EQ(m->items[c.item - 1].flags, c.flags) << c.item;
    EXPECT_EQ(ZK_MENU_GET_ITEM_MARK(m, c.item), c.mark) << c.item;
  }
  // The ampersand is gone from what the menu shows too.
  u8 shown[256];
  // The menu manager keeps its own copy of the text, so it is asked separately from the record.
  MM_GET_TEXT(m->platformMenu, 5, shown);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(shown + 1), shown[0]), "Loud");
  ZK_MENU* sub = m->items[3].submenu;
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(ZK_MENU_GET_REF(230), sub);  // found through the submenu
  EXPECT_EQ(ZK_MENU_GET_REF(701), m);
  // Refused and missing menus.
  EXPECT_EQ(ZK_MENU_GET(-16490), nullptr);
  // No resource has this id, so loading gives null instead of an empty menu.
  EXPECT_EQ(ZK_MENU_GET(4444), nullptr);
  EXPECT_EQ(ZK_MENU_GET_HELPMENU(), nullptr);
  // Killing a menu takes its submenu along, which is why 230 can't be found afterwards either.
  ZK_MENU_KILL(m);
  EXPECT_EQ(ZK_MENU_GET_REF(701), nullptr);
  EXPECT_EQ(ZK_MENU_GET_REF(230), nullptr);
}

TEST_F(MenuTest, TheGuiStartShowsTheApplicationsBarAndItsEndDisposesEveryMenu) {
  // Static, so that the lambdas below need no capture and still convert to plain function
  // pointers; reset at once because the values outlive a single run of the test.
  static int started = 0, ended = 0;
  started = ended = 0;
  ZK_CORE_GUI_PROCS p{};
  p.guiStart = [] { ++started; };
  p.guiEnd = [] { ++ended; };
  // Must come after the two procs are set: the menu module puts its own start and end around what
  // it finds there, and the counters show that the earlier ones still run once each.
  ZK_MENU_FILL_GUI_PROCS(&p);
  const i16 savedBar = ap.menuBarId;
  ap.menuBarId = 700;
  p.guiStart();
  EXPECT_EQ(started, 1);
  ASSERT_NE(gZK_MENUBAR, nullptr);
  EXPECT_EQ(gZK_MENUBAR->mbarId, 700);
  ASSERT_NE(ZK_MENU_GET_REF(701), nullptr);
  EXPECT_TRUE(ZK_MENU_GET_REF(701)->flags & ZK_MENU_INSTALLED);  // found installed with its bar
  EXPECT_EQ(MM_GET_INSTALLED(701), ZK_MENU_GET_REF(701)->platformMenu);
  EXPECT_NE(MM_GET_INSTALLED(230), nullptr);  // submenus as hierarchical menus
  // The bar shows the titles in black.
  Rect title{};
  ASSERT_TRUE(MM_TITLE_RECT(701, &title));
  Composite();
  // One black pixel anywhere in the title's rectangle is enough, so the check does not depend on
  // the exact letter shapes.
  bool ink = false;
  for (i16 v = title.top; v < title.bottom; ++v)
    for (i16 h = title.left; h < title.right; ++h) ink |= Near(ScreenPixel(h, v), 0, 0, 0);
  EXPECT_TRUE(ink);
  // Loads a menu that belongs to no bar, so the end has to clear the global menu list as well as
  // the bar.
  ZK_MENU_GET(720);
  p.guiEnd();
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(gZK_MENUBAR, nullptr);
  EXPECT_EQ(gZK_MENULIST, nullptr);
  EXPECT_EQ(MM_GET_INSTALLED(701), nullptr);
  ap.menuBarId = savedBar;
}

// An item's text holds at most 63 characters: 70 are cut to 60 and three dots, while exactly 63
// stay whole. An empty text becomes a space. The title is cut after 33 characters without dots.
TEST_F(MenuTest, AppendedItemsAreCutFilledAndCarryTheirValue) {
  struct Case {
    std::string text;
    std::string stored;
    u16 flags;
  } cases[] = {
      {std::string(70, 'x'), std::string(60, 'x') + "...", 0},
      {std::string(63, 'y'), std::string(63, 'y'), 0},
      {"", " ", 0},
      {"-", "-", ZK_MENU_ITEM_DISABLED},
  };
  ZK_MENU* m = ZK_MENU_NEW(3100, PStr("A title longer than thirty-three characters"));
  EXPECT_EQ(Text(m, 0), "A title longer than thirty-three ");
  u32 value = 100;
  for (const Case& c : cases) {
    u8 text[256];
    STR_C2P(c.text.c_str(), text);
    ZK_MENU_APPEND_ITEM(m, text, ++value, 0);
    const u16 n = ZK_MENU_COUNT_ITEMS(m);
    EXPECT_EQ(Text(m, n), c.stored);
    EXPECT_EQ(m->items[n - 1].flags, c.flags) << c.stored;
    u32 got = 0;
    // Property 1 is the value given on appending, here 101 to 104, and the answer 1 says it was
    // found. An unknown property or a missing item answers 0.
    EXPECT_EQ(ZK_MENU_GET_PROPERTY(m, n, 1, &got), 1);
    EXPECT_EQ(got, value);
    // The record and the menu manager's menu must have the same number of items after each change,
    // since both are addressed by the same item number.
    EXPECT_EQ(MM_COUNT(m->platformMenu), n);
  }
  EXPECT_EQ(MM_IS_ENABLED(m->platformMenu, 4), 0);  // the separator
  u32 got = 0;
  EXPECT_EQ(ZK_MENU_GET_PROPERTY(m, 1, 2, &got), 0);
  EXPECT_EQ(ZK_MENU_GET_PROPERTY(m, 9, 1, &got), 0);
  EXPECT_EQ(Text(m, 9), "");
  EXPECT_EQ(Text(nullptr, 1), "");
  // An item with a submenu keeps its id as the mark and loads the submenu.
  ZK_MENU_APPEND_ITEM(m, PStr("Sub"), 0, 230);
  // The mark field doubles as the submenu's id, the same way as for a menu loaded from a resource.
  EXPECT_EQ(ZK_MENU_GET_ITEM_MARK(m, 5), 230);
  ASSERT_NE(m->items[4].submenu, nullptr);
  EXPECT_EQ(Text(m->items[4].submenu, 1), "Deep");
  // Deleting shifts the rest down; deleting all leaves none.
  ZK_MENU_DELETE_ITEM(m, 1);
  // The second text has moved up to item 1, so item numbers held from before a deletion point to
  // other items.
  EXPECT_EQ(Text(m, 1), std::string(63, 'y'));
  EXPECT_EQ(ZK_MENU_COUNT_ITEMS(m), 4);
  EXPECT_EQ(MM_COUNT(m->platformMenu), 4);
  ZK_MENU_DEL_ITEMS(m);
  EXPECT_EQ(ZK_MENU_COUNT_ITEMS(m), 0);
  EXPECT_EQ(MM_COUNT(m->platformMenu), 0);
  ZK_MENU_KILL(m);
}

// Each setter has to change two places, the record and the menu manager's item, so the checks come
// in pairs. Item 0 addresses the menu as a whole, and a missing item or a null menu reads as
// disabled.
TEST_F(MenuTest, EnableCheckStyleAndKeyReachTheMenuManager) {
  ZK_MENU* m = ZK_MENU_GET(701);
  MM_MENU* mm = m->platformMenu;
  ZK_MENU_SET_ITEM_ENABLE(m, 2, 1);
  EXPECT_EQ(ZK_MENU_GET_ITEM_ENABLE(m, 2), 1);
  EXPECT_EQ(MM_IS_ENABLED(mm, 2), 1);
  ZK_MENU_SET_ITEM_ENABLE(m, 0, 0);
  EXPECT_EQ(ZK_MENU_GET_ITEM_ENABLE(m, 0), 0);
  EXPECT_EQ(MM_IS_ENABLED(mm, 0), 0);
  EXPECT_EQ(ZK_MENU_GET_ITEM_ENABLE(m, 9), 0);
  EXPECT_EQ(ZK_MENU_GET_ITEM_ENABLE(nullptr, 0), 0);
  ZK_MENU_SET_ITEM_CHECK(m, 1, 1);
  EXPECT_TRUE(m->items[0].flags & ZK_MENU_ITEM_CHECKED);
  EXPECT_EQ(MM_ITEM_AT(mm, 1)->mark, MM_CHECK_MARK);
  // Clears all the marks, including the 18 that item 5 was loaded with and not just the check set
  // above.
  ZK_MENU_DEL_CHECKITEMS(m);
  EXPECT_FALSE(m->items[0].flags & ZK_MENU_ITEM_CHECKED);
  EXPECT_FALSE(m->items[4].flags & ZK_MENU_ITEM_CHECKED);
  EXPECT_EQ(MM_ITEM_AT(mm, 5)->mark, 0);
  ZK_MENU_SET_ITEM_STYLE(m, 1, 1);
  EXPECT_EQ(ZK_MENU_GET_ITEM_STYLE(m, 1), 1);
  EXPECT_EQ(MM_ITEM_AT(mm, 1)->style, 1);
  EXPECT_EQ(ZK_MENU_GET_ITEM_STYLE(m, 0), 0);
  // A key of 0 makes the item no longer an ordinary one.
  ZK_MENU_SET_ITEM_CMD(m, 1, 0);
  EXPECT_FALSE(m->items[0].flags & ZK_MENU_ITEM_NORMAL);
  EXPECT_EQ(MM_ITEM_AT(mm, 1)->key, 0);
  ZK_MENU_SET_ITEM_CMD(m, 1, 'K');
  EXPECT_TRUE(m->items[0].flags & ZK_MENU_ITEM_NORMAL);
  EXPECT_EQ(MM_ITEM_AT(mm, 1)->key, 'K');
}

// The answer tells whether the keystroke is taken as a menu key, not whether an item was found:
// Command with a letter that matches nothing, or a disabled item, answers 1 with menu and item 0.
// Another modifier, or the keyboard flag, answers 0. The bar is searched before the global list.
TEST_F(MenuTest, ShortcutsNeedCommandAloneAndAnEnabledItem) {
  Bar();
  ZK_MENU* global = ZK_MENU_NEW(3200, PStr("Global"));
  ZK_MENU_APPEND_ITEM(global, PStr("Go"), 0, 0);
  ZK_MENU_SET_ITEM_CMD(global, 1, 'G');
  ZK_MENU_APPEND_ITEM(global, PStr("Again Run"), 0, 0);
  ZK_MENU_SET_ITEM_CMD(global, 2, 'R');  // the bar's Run comes first
  struct Case {
    const char* name;
    u16 key;
    u32 modifiers;
    u8 keyboardOff;
    u8 answer;
    i16 menu;
    u16 item;
  } cases[] = {
      {"lower case found", 'r', PLAT_MOD_COMMAND, 0, 1, 701, 1},
      {"submenu item", 'D', PLAT_MOD_COMMAND, 0, 1, 230, 1},
      {"global list", 'G', PLAT_MOD_COMMAND, 0, 1, 3200, 1},
      {"disabled item", 'S', PLAT_MOD_COMMAND, 0, 1, 0, 0},
      {"no match", 'W', PLAT_MOD_COMMAND, 0, 1, 0, 0},
      {"shift held", 'R', PLAT_MOD_COMMAND | PLAT_MOD_SHIFT, 0, 0, 0, 0},
      {"no command", 'R', 0, 0, 0, 0, 0},
      {"keyboard off", 'R', PLAT_MOD_COMMAND, 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // The modifiers come from the global state and not from the arguments, so each case sets them
    // there.
    gMACOS->modifiers = c.modifiers;
    Beha()->keyboardFlags = c.keyboardOff;
    // Starting values that no case expects, so an output that was not written shows up.
    i16 menu = -1;
    u16 item = 99;
    EXPECT_EQ(ZK_MENU_IS_SHORTCUT(c.key, 0, 0, &menu, &item), c.answer) << c.name;
    if (c.answer) {
      EXPECT_EQ(menu, c.menu) << c.name;
      EXPECT_EQ(item, c.item) << c.name;
    }
  }
  // Items of a disabled menu are not found.
  gMACOS->modifiers = PLAT_MOD_COMMAND;
  // The last case left the keyboard flag on, which would make every key answer 0.
  Beha()->keyboardFlags = 0;
  ZK_MENU_SET_ITEM_ENABLE(ZK_MENU_GET_REF(701), 0, 0);
  i16 menu = 0;
  u16 item = 0;
  EXPECT_EQ(ZK_MENU_IS_SHORTCUT('R', 0, 0, &menu, &item), 1);
  // With Tools disabled the search goes on to the global list and finds its second item, which has
  // the same key.
  EXPECT_EQ(menu, 3200);
  EXPECT_EQ(item, 2);
  gMACOS->modifiers = 0;
}

// Sends whole key events in place of asking for the shortcut. The fixture's application hook
// collects the hits, and 'd' shows that a submenu's item is reported with the submenu's own id.
TEST_F(MenuTest, CommandKeysReachTheApplicationAsMenuHits) {
  Bar();
  Key('r', 0, PLAT_MOD_COMMAND);
  Key('d', 0, PLAT_MOD_COMMAND);
  Key('w', 0, PLAT_MOD_COMMAND);  // no item: nothing
  ASSERT_EQ(gHits.size(), 2u);
  EXPECT_EQ(gHits[0].menu, 701);
  EXPECT_EQ(gHits[0].item, 1);
  EXPECT_EQ(gHits[1].menu, 230);
  EXPECT_EQ(gHits[1].item, 1);
}

// A block holds menus off without touching their own enabled state, so that the last release can
// bring back exactly what was there. Blocks are counted: two need two releases.
TEST_F(MenuTest, BlocksNestAndHoldOffTheRightMenus) {
  ZK_MENUBAR* bar = Bar();
  ZK_MENU* app = ZK_MENU_GET_REF(128);
  ZK_MENU* tools = ZK_MENU_GET_REF(701);
  ZK_MENU_SET_MENUBAR_ENABLE(0, 0);
  ZK_MENU_SET_MENUBAR_ENABLE(0, 0);
  EXPECT_EQ(bar->blockCount, 2);
  // Only About of the application menu is held off.
  EXPECT_TRUE(app->items[0].flags & ZK_MENU_ITEM_HELD_OFF);
  EXPECT_EQ(MM_IS_ENABLED(app->platformMenu, 1), 0);
  EXPECT_EQ(MM_IS_ENABLED(app->platformMenu, 0), 1);
  EXPECT_EQ(MM_IS_ENABLED(app->platformMenu, 3), 1);
  EXPECT_TRUE(tools->flags & ZK_MENU_HELD_OFF);
  // The menu's own state says enabled while the menu manager, which decides what the user can
  // open, says disabled.
  EXPECT_EQ(tools->disabled, 0);
  EXPECT_EQ(MM_IS_ENABLED(tools->platformMenu, 0), 0);
  // Enabling during the block changes only the stored state.
  ZK_MENU_SET_ITEM_ENABLE(tools, 0, 1);
  // The block wins over the call until it is released.
  EXPECT_EQ(MM_IS_ENABLED(tools->platformMenu, 0), 0);
  ZK_MENU_SET_ITEM_ENABLE(app, 1, 1);
  EXPECT_EQ(MM_IS_ENABLED(app->platformMenu, 1), 0);
  ZK_MENU_SET_MENUBAR_ENABLE(1, 0);
  EXPECT_EQ(MM_IS_ENABLED(tools->platformMenu, 0), 0);  // one block is left
  ZK_MENU_SET_MENUBAR_ENABLE(1, 0);
  EXPECT_EQ(bar->blockCount, 0);
  EXPECT_EQ(MM_IS_ENABLED(tools->platformMenu, 0), 1);
  EXPECT_FALSE(tools->flags & ZK_MENU_HELD_OFF);
  EXPECT_EQ(MM_IS_ENABLED(app->platformMenu, 1), 1);
  // A menu disabled before the block stays disabled after it.
  ZK_MENU_SET_ITEM_ENABLE(ZK_MENU_GET_REF(702), 0, 0);
  // With `all` the whole application menu is held off too.
  ZK_MENU_SET_MENUBAR_ENABLE(0, 1);
  EXPECT_EQ(MM_IS_ENABLED(app->platformMenu, 0), 0);
  // Holding off the whole menu makes the flag on its first item needless, so it is not set in this
  // case.
  EXPECT_FALSE(app->items[0].flags & ZK_MENU_ITEM_HELD_OFF);
  ZK_MENU_SET_MENUBAR_ENABLE(1, 0);  // the stored flag releases it the same way
  EXPECT_EQ(MM_IS_ENABLED(app->platformMenu, 0), 1);
  // Menu 702 was disabled by its own state before the block, and the release must not enable it.
  EXPECT_EQ(MM_IS_ENABLED(ZK_MENU_GET_REF(702)->platformMenu, 0), 0);
}

TEST_F(MenuTest, ADialogBlocksTheBarWhileItRuns) {
  ZK_MENUBAR* bar = Bar();
  u16 during = 99;
  // The step runs inside the dialog's loop, where the block is in force. It must also end the
  // dialog, or the call below would not return.
  Then([&] {
    during = bar->blockCount;
    ZK_DLG_DONE(Running(), 1);
  });
  ZK_DLG_DO(500, 0, zktest::TestWindowHook, 0);
  EXPECT_EQ(during, 1);
  EXPECT_EQ(bar->blockCount, 0);
}

// The steps are queued before the press, because Press() stays inside the tracking loop until the
// button is released. Each step waits for its menu to open or its item to be selected, so the
// order of the path holds whatever number of passes that takes.
TEST_F(MenuTest, DraggingThroughTheBarChoosesAnItem) {
  Bar();
  struct Case {
    const char* name;
    std::vector<std::pair<u16, u16>> path;  // (depth, item) moved onto, the last released on
    i16 menu;
    i16 item;
  } cases[] = {
      {"item", {{0, 1}}, 701, 1},
      {"submenu item", {{0, 4}, {1, 2}}, 230, 2},
      {"last item after the submenu", {{0, 4}, {0, 5}}, 701, 5},
  };
  for (const Case& c : cases) {
    gHits.clear();
    i16 hilited = 0;
    for (size_t i = 0; i < c.path.size(); ++i) {
      MoveOnto(c.path[i].first, c.path[i].second);
      // The last point of the path gets a release as well; the lit title is read just before it,
      // while the menu is still open.
      if (i + 1 == c.path.size())
        ReleaseOn(c.path[i].first, c.path[i].second, [&] { hilited = MM_HILITED(); });
    }
    // All three cases start on the Tools title, and the steps above take the mouse from there.
    Press(Title(701));
    ASSERT_EQ(gHits.size(), 1u) << c.name;
    EXPECT_EQ(gHits[0].menu, c.menu) << c.name;
    EXPECT_EQ(gHits[0].item, c.item) << c.name;
    EXPECT_EQ(hilited, 701) << c.name;
    EXPECT_EQ(MM_HILITED(), 0) << c.name;  // unhighlighted afterwards
    EXPECT_EQ(MM_OPEN_COUNT(), 0) << c.name;
  }
}

// Three ways to end the tracking with no choice. The hits are not cleared in between, so one check
// at the end covers all three presses.
TEST_F(MenuTest, ReleasingOnNothingChoosesNothing) {
  Bar();
  // A disabled item cannot be selected: releasing there dismisses.
  MoveOnto(0, 2, [] { Queue(PLAT_EV_MOUSE_UP, ItemPoint(0, 2)); });
  Press(Title(701));
  // Escape dismisses.
  WhenOpen([] {
    PLAT_EVENT esc{};
    esc.kind = PLAT_EV_KEY_DOWN;
    esc.charCode = 27;
    PLAT_LOOP_SCRIPT_PUSH(esc);
  });
  Press(Title(701));
  // A disabled menu does not open.
  ZK_MENU_SET_ITEM_ENABLE(ZK_MENU_GET_REF(702), 0, 0);
  u16 opened = 9;
  Then([&] {
    // Counted while the button is still down on the title, the moment at which an enabled menu
    // would be open.
    opened = MM_OPEN_COUNT();
    Queue(PLAT_EV_MOUSE_UP, Point{30, Title(702).h});
  });
  Press(Title(702));
  EXPECT_EQ(opened, 0);
  EXPECT_TRUE(gHits.empty());
  EXPECT_EQ(MM_OPEN_COUNT(), 0);
}

// A release on the title ends the click but not the tracking, so the choice takes a second click.
TEST_F(MenuTest, AClickOnATitleKeepsTheMenuOpenForTheNextClick) {
  Bar();
  WhenOpen([] {
    Queue(PLAT_EV_MOUSE_UP, Title(701));  // the click ends on the title
  });
  // Waits until the release has really been handled; a second press queued too early would be
  // mixed up with the first click.
  When([] { return !gMACOS->buttonDown[1]; },
       [] {
         const Point p = ItemPoint(0, 5);
         Queue(PLAT_EV_MOUSE_MOVED, p);
         Queue(PLAT_EV_MOUSE_DOWN, p);
         Queue(PLAT_EV_MOUSE_UP, p);
       });
  Press(Title(701));
  ASSERT_EQ(gHits.size(), 1u);
  EXPECT_EQ(gHits[0].menu, 701);
  EXPECT_EQ(gHits[0].item, 5);
}

TEST_F(MenuTest, PopUpPutsTheItemUnderThePointAndAnswersTheChoice) {
  ZK_MENU* m = ZK_MENU_GET(720);
  const Point at{400, 500};
  Rect third{};
  i16 menu = 0;
  // Any cursor other than the arrow will do, so that the change to 0 and the way back can both be
  // seen.
  CU_SET(7);
  u16 cursorDuring = 0;
  WhenOpen([&] {
    cursorDuring = CU_GET();
    MM_OPEN_ITEM_RECT(0, 3, &third);
    Queue(PLAT_EV_MOUSE_MOVED, ItemPoint(0, 2));
  });
  ReleaseOn(0, 2);
  // The pop-up is called directly, without a mouse-down event, so the held button it tracks has to
  // be set by hand. The call leaves it released, which is why each later call sets it again.
  gMACOS->buttonDown[1] = 1;
  const u16 item = ZK_MENU_POPUP(m, ZK_ELEMENT_PACK_POINT(at), 3, &menu);
  EXPECT_EQ(item, 2);
  EXPECT_EQ(menu, 720);
  // Item 3 was asked for, so its top left corner lies on the given point and the items before it
  // are above.
  EXPECT_EQ(third.top, at.v);
  EXPECT_EQ(third.left, at.h);
  EXPECT_EQ(cursorDuring, 0);  // the arrow while the menu is up
  EXPECT_EQ(CU_GET(), 7);      // then the cursor before
  EXPECT_EQ(gMACOS->buttonDown[1], 0);
  EXPECT_EQ(MM_GET_INSTALLED(720), nullptr);  // removed from the installed list again
  // Released outside: nothing.
  WhenOpen([&] {
    Queue(PLAT_EV_MOUSE_UP, Point{10, 10});
  });
  gMACOS->buttonDown[1] = 1;
  // A value that is no answer, to show that choosing nothing writes 0 to the menu as well.
  menu = 5;
  EXPECT_EQ(ZK_MENU_POPUP(m, ZK_ELEMENT_PACK_POINT(at), 0, &menu), 0);
  EXPECT_EQ(menu, 0);
  // Near the screen's bottom-right corner the menu is pulled onto it.
  WhenOpen([&] {
    const CV_RECT r = PLAT_WIN_CONTENT(MM_OPEN_WINDOW(0));
    EXPECT_LE(r.right, 1920);
    EXPECT_LE(r.bottom, 1080);
    Queue(PLAT_EV_MOUSE_UP, Point{10, 10});
  });
  gMACOS->buttonDown[1] = 1;
  // The point is 5 pixels from both the bottom and the right edge, so an unmoved menu would hang
  // over. The menu pointer may be null.
  ZK_MENU_POPUP(m, ZK_ELEMENT_PACK_POINT(Point{1075, 1915}), 0, nullptr);
  // A pop-up whose id a bar menu has leaves the bar's menu installed.
  Bar();
  MM_MENU* tools = MM_GET_INSTALLED(701);
  ZK_MENU* same = ZK_MENU_NEW(701, PStr("Same id"));
  ZK_MENU_APPEND_ITEM(same, PStr("One"), 0, 0);
  WhenOpen([&] {
    Queue(PLAT_EV_MOUSE_UP, Point{10, 10});
  });
  gMACOS->buttonDown[1] = 1;
  ZK_MENU_POPUP(same, ZK_ELEMENT_PACK_POINT(at), 0, nullptr);
  // A pop-up is installed while it is up, so one with the same id must not push out the bar's
  // menu, neither now nor when it is killed.
  EXPECT_EQ(MM_GET_INSTALLED(701), tools);
  ZK_MENU_KILL(same);
  EXPECT_EQ(MM_GET_INSTALLED(701), tools);
  gSteps.clear();
}

// A button with a menu as property 12 opens it when held. The window then gets the opening message
// and the chosen item, 4, in place of an ordinary hit, and the button's value stays 0.
TEST_F(MenuTest, AHeldButtonPopsItsMenuUpAndReportsTheItem) {
  ZK_ELEMENT_SET_TYPE_HOOK(ZK_ELEM_PUSH_BUTTON, ZKGUI_BUT_NORMAL);
  ZKWIND* w = Make(710, 0x20);
  ZK_WIND_SHOW(w);
  ZKELEMENT* e = Elem(w, 2);
  ZK_MENU* m = ZK_MENU_GET(720);
  ZK_ELEMENT_SET_PROPERTY(w, 2, 12, m);
  // The clock must be the fake one before the step below can move it; the hold time then passes
  // without waiting.
  FakeClock();
  Point corner{};
  // Taken before the press, in global coordinates, to compare with the menu's window.
  ZK_VIEW_LOCAL_TO_GLOBAL_POINT(w->view, Point{e->rect.bottom, e->rect.left}, &corner);
  CV_RECT opened{};
  gSteps.push_back([] {
    PLAT_CLOCK_FAKE_ADVANCE(600000);  // held for more than half a second
    return true;
  });
  WhenOpen([&] {
    opened = PLAT_WIN_CONTENT(MM_OPEN_WINDOW(0));
    Queue(PLAT_EV_MOUSE_MOVED, ItemPoint(0, 4));
  });
  ReleaseOn(0, 4);
  gWind.wind.clear();
  Press(Centre(w, 2));
  EXPECT_EQ(gWind.Count(ZK_WMSG_POPUP_OPENING, 2), 1u);
  ASSERT_EQ(gWind.Count(ZK_WMSG_POPUP_ITEM, 2), 1u);
  for (auto& x : gWind.wind) {
    if (x.message == ZK_WMSG_POPUP_ITEM) { EXPECT_EQ(x.parameter, 4); }
  }
  EXPECT_EQ(gWind.Count(ZK_WMSG_HIT), 0u);
  EXPECT_EQ(e->value, 0u);
  // The menu hangs from the button's bottom-left corner.
  EXPECT_EQ(opened.top, corner.v);
  EXPECT_EQ(opened.left, corner.h);
  // Takes the menu off the button before it is killed, so the element does not keep a pointer to a
  // menu that is gone.
  ZK_ELEMENT_SET_PROPERTY(w, 2, 12, nullptr);
  ZK_MENU_KILL(m);
}

// The looks are sampled inside the tracking, the only time the menu is on the screen, and kept in
// flags that are checked after Press() returns.
TEST_F(MenuTest, AnOpenMenuOnTheScreen) {
  Bar();
  ZK_MENU_SET_ITEM_CHECK(ZK_MENU_GET_REF(701), 1, 1);
  const std::string path = (std::filesystem::temp_directory_path() / "zk-menu-open.png").string();
  Rect run{}, stop{}, title{};
  bool barLit = false, itemLit = false, stopGrey = false, check = false, sub = false;
  // Item 4 has the submenu, so selecting it opens the second menu that the next step waits for.
  MoveOnto(0, 4);
  When([] { return MM_OPEN_COUNT() >= 2; }, [&] {
    MM_TITLE_RECT(701, &title);
    MM_OPEN_ITEM_RECT(0, 1, &run);
    MM_OPEN_ITEM_RECT(0, 2, &stop);
    Rect more{};
    MM_OPEN_ITEM_RECT(0, 4, &more);
    // The samples read the composited screen, not a window, so this has to come after both menus
    // are open and before the first pixel is read.
    Composite();
    // The selection colour behind the title and the selected item.
    barLit = Near(ScreenPixel(i16(title.left + 2), 3), 0x2F2F, 0x6B6B, 0xD4D4);
    itemLit = Near(ScreenPixel(i16(more.left + 3), i16(more.top + 2)), 0x2F2F, 0x6B6B, 0xD4D4);
    // The check mark in black, the disabled item's text in grey.
    for (i16 v = run.top; v < run.bottom; ++v)
      for (i16 h = i16(run.left + 4); h < run.left + 16; ++h) check |= Near(ScreenPixel(h, v), 0, 0, 0);
    for (i16 v = stop.top; v < stop.bottom; ++v)
      for (i16 h = i16(stop.left + 18); h < stop.left + 40; ++h) stopGrey |= Near(ScreenPixel(h, v), 0x9C9C, 0x9C9C, 0x9C9C);
    // The submenu lies beside its item.
    const CV_RECT s = PLAT_WIN_CONTENT(MM_OPEN_WINDOW(1));
    // The submenu may overlap its parent by up to 4 pixels, and must start no lower than the item
    // it belongs to.
    sub = s.left >= more.right - 4 && s.top <= more.top;
    EXPECT_TRUE(PLAT_SCREEN_WRITE_PNG(0, path.c_str()));
    // Releases away from both menus, which ends the tracking without a choice.
    Queue(PLAT_EV_MOUSE_UP, Point{600, 900});
  });
  Press(Title(701));
  EXPECT_TRUE(barLit);
  EXPECT_TRUE(itemLit);
  EXPECT_TRUE(check);
  EXPECT_TRUE(stopGrey);
  EXPECT_TRUE(sub);
  EXPECT_EQ(run.top, PLAT_MENU_BAR_HEIGHT + 5);  // below the bar, under the title
  EXPECT_EQ(run.left, title.left);
  std::printf("open menu: %s\n", path.c_str());
  // Closed again: the bar shows its titles unlit.
  Composite();
  EXPECT_FALSE(Near(ScreenPixel(i16(title.left + 2), 3), 0x2F2F, 0x6B6B, 0xD4D4));
}

}  // namespace
