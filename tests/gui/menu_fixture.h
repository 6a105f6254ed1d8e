// Menus on the headless window manager: the dialog fixture (its driver runs
// one step a pass, also inside the menus' tracking loop) with the test
// menus below, the menu module's entries in the core's table, and helpers
// that press the mouse and, from inside the tracking, move it onto items.
#pragma once

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/event/event.h"
#include "gui/ctxm/ctxm.h"
#include "gui/dlg_fixture.h"
#include "gui/menu/menu.h"
#include "gui/menu/menu_mgr.h"
#include "gui/popup/popup.h"

namespace zktest {

// Bar 700: the application menu, Tools (701) and Off (702). Menu 230 is
// Tools' submenu. Dialog 710 holds a popup placeholder and a button.
inline const std::string kMenuResources = std::string(kWindResources) +
    "MBAR 700\n  ids 128 701 702\n"
    "MENU 701\n  title \"Tools\"\n"
    "  item \"&Run\" key \"R\"\n"
    "  item \"Stop\" key \"S\" disabled\n"
    "  item \"-\"\n"
    "  item \"More\" sub 230\n"
    "  item \"Lo&ud\" mark 18\n"
    "MENU 702\n  title \"Off\"\n  item \"Apply\" key \"P\"\n"
    "MENU 230\n  title \"More\"\n  item \"Deep\" key \"D\"\n  item \"Deeper\"\n"
    "MENU 720\n  title \"Size\"\n  item \"Small\"\n  item \"Medium\"\n  item \"Large\"\n  item \"Huge\"\n"
    "DLOG 710\n  rect 200 300 330 620\n  ditl 710\n  title \"Popups\"\n"
    "DITL 710\n"
    "  user 20 120 36 200\n"
    "  button 60 20 80 100 \"Held\"\n"
    "  user 90 120 106 200\n";

struct MenuHit {
  i16 menu;
  i16 item;
};

class MenuTest : public DlgTest {
 protected:
  static inline std::vector<MenuHit> gHits;

  static void SetUpTestSuite() { PackResources(kMenuResources); }

  static u32 AppHook(u16 message, uintptr_t, uintptr_t, uintptr_t p3, uintptr_t p4, uintptr_t) {
    if (message == 5) gHits.push_back({i16(p3), i16(p4)});
    return 0;
  }

  void SetUp() override {
    DlgTest::SetUp();
    ZK_CORE_GUI_PROCS p = gZK_GUI;
    ZK_MENU_FILL_GUI_PROCS(&p);
    ZK_CORE_SET_GUI(&p);
    ZK_CTXM_INSTALL();
    N_PU_INSTALL();
    gHits.clear();
    ap.appHook = AppHook;
  }
  void TearDown() override {
    while (gWINDLIST) ZK_WIND_KILL(gWINDLIST);
    _ZK_CTXM_KILL_ALL();
    ZK_MENU_KILL_MENUBAR(gZK_MENUBAR);
    while (gZK_MENULIST) ZK_MENU_KILL(gZK_MENULIST);
    MM_CLEAR_ALL();
    MM_BAR_END();
    ZK_WIND_SET_CONTEXT_PROC(nullptr);
    ZK_ELEMENT_SET_TYPE_HOOK(ZK_ELEM_POPUP, nullptr);
    ZK_WIND_SET_HIT_PROC(ZK_ELEM_POPUP, nullptr);
    DlgTest::TearDown();
  }

  static ZK_MENUBAR* Bar() {
    ZK_MENUBAR* bar = ZK_MENU_LOAD_MENUBAR(700);
    ZK_MENU_SET_MENUBAR(bar);
    return bar;
  }
  static void FakeClock() { PLAT_CLOCK_FAKE_SET(1000000000ull, 1700000000, 0, 0); }
  static Point Mid(const Rect& r) { return Point{i16((r.top + r.bottom) / 2), i16((r.left + r.right) / 2)}; }
  static Point Title(i16 id) {
    Rect r{};
    EXPECT_TRUE(MM_TITLE_RECT(id, &r)) << id;
    return Mid(r);
  }
  // The centre of an item of the open menu at a depth (0 the outermost).
  static Point ItemPoint(u16 depth, u16 item) {
    Rect r{};
    EXPECT_TRUE(MM_OPEN_ITEM_RECT(depth, item, &r)) << depth << " " << item;
    return Mid(r);
  }
  static void Queue(u16 kind, Point p) { PLAT_LOOP_SCRIPT_PUSH(Mouse(kind, p.h, p.v)); }
  // A step that waits for a condition, then acts. A condition that never
  // holds fails the test and ends the tracking (Escape), so a broken menu
  // cannot hang the run.
  static void When(std::function<bool()> ready, std::function<void()> act) {
    auto tries = std::make_shared<u32>(0);
    gSteps.push_back([ready, act, tries] {
      if (!ready()) {
        if (++*tries < 600) return false;
        ADD_FAILURE() << "a menu step waited in vain";
        PLAT_EVENT esc{};
        esc.kind = PLAT_EV_KEY_DOWN;
        esc.charCode = 27;
        PLAT_LOOP_SCRIPT_PUSH(esc);
        Queue(PLAT_EV_MOUSE_UP, Point{1000, 1800});
        return true;
      }
      act();
      return true;
    });
  }
  // Once a menu is open.
  static void WhenOpen(std::function<void()> act) {
    When([] { return MM_OPEN_COUNT() > 0; }, std::move(act));
  }
  // Once `depth + 1` menus are open: moves onto the item, then runs `then`.
  static void MoveOnto(u16 depth, u16 item, std::function<void()> then = nullptr) {
    When([depth] { return MM_OPEN_COUNT() > depth; },
         [depth, item, then] {
           Queue(PLAT_EV_MOUSE_MOVED, ItemPoint(depth, item));
           if (then) then();
         });
  }
  // Once the mouse selected the item: runs `check`, then releases there.
  static void ReleaseOn(u16 depth, u16 item, std::function<void()> check = nullptr) {
    When([depth, item] { return MM_OPEN_COUNT() > depth && MM_OPEN_HILITE(depth) == item; },
         [depth, item, check] {
           if (check) check();
           Queue(PLAT_EV_MOUSE_UP, ItemPoint(depth, item));
         });
  }
  // A mouse-down at a global point (the tracking runs inside), with the
  // modifiers; the events left afterwards are dispatched.
  static void Press(Point p, u32 modifiers = 0, u16 button = 1) {
    _Mac_DISPATCH(Mouse(PLAT_EV_MOUSE_MOVED, p.h, p.v));
    PLAT_EVENT down = Mouse(PLAT_EV_MOUSE_DOWN, p.h, p.v);
    down.modifiers = modifiers;
    down.button = button;
    gMACOS->modifiers = modifiers;
    _Mac_DISPATCH(down);
    gMACOS->modifiers = 0;
    PLAT_EVENT rest;
    while (PLAT_LOOP_WAIT(0, &rest) != PLAT_EV_NONE) _Mac_DISPATCH(rest);
    std::memset(gMACOS->buttonDown, 0, sizeof gMACOS->buttonDown);
    gSteps.clear();
  }
  static std::string Text(const ZK_MENU* m, u16 item) {
    u8 t[256];
    ZK_MENU_GET_ITEM_TEXT(m, item, t);
    return std::string(reinterpret_cast<char*>(t + 1), t[0]);
  }
  static bool Near(CV_RGB c, u16 r, u16 g, u16 b) {
    auto close = [](u16 x, u16 y) { return (x >> 8) + 8 >= (y >> 8) && (y >> 8) + 8 >= (x >> 8); };
    return close(c.red, r) && close(c.green, g) && close(c.blue, b);
  }
  // The main screen as composited by the last Composite().
  static inline CANVAS* gScreen = nullptr;
  static void Composite() { gScreen = PLAT_SCREEN_COMPOSITE(0); }
  static CV_RGB ScreenPixel(i16 h, i16 v) {
    CV_RGB c{};
    CV_GET_PIXEL(gScreen, h, v, &c);
    return c;
  }
};

}  // namespace zktest
