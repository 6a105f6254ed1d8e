// Tracking of the bar's pull-down menus and of pop-up menus. Each open menu
// is a plain window of the screen service's menu layer; the loop runs one
// core pass and takes one platform event a pass, so the menus follow the
// mouse (or a test's scripted events) step by step.
//
// With the mouse button held at the start the release chooses (or
// dismisses); a click on a title of the bar, or a pop-up opened while the
// button is up (by a key), leaves the menus open until the next click.
#include <algorithm>
#include <memory>

#include "core/core/core.h"
#include "core/mac/mac.h"
#include "gui/drw/drw.h"
#include "gui/gdi/gdi.h"
#include "gui/menu/menu_draw.h"
#include "gui/menu/menu_mgr.h"
#include "platform/loop/loop.h"
#include "platform/screen/screen.h"

namespace {

// A pass waits this long for an event, so a held button does not spin.
constexpr i32 kInputWaitMs = 5;

struct Open {
  MM_MENU* menu = nullptr;
  PLAT_WINDOW* window = nullptr;
  ZKGDI gdi{};
  CV_RECT rect{};
  u16 hilite = 0;
  i16 width = 0;
};
std::vector<std::unique_ptr<Open>> gOpen;

bool Inside(const CV_RECT& r, Point p) { return p.h >= r.left && p.h < r.right && p.v >= r.top && p.v < r.bottom; }

void Draw(Open& o) {
  ZKGDI_SAVE save{};
  GDI_ENTER(&o.gdi, &save);
  _MM_DRAW_MENU(&o.gdi, o.menu, o.hilite, o.width);
  GDI_LEAVE(&o.gdi, &save);
  PLAT_SCREEN_DAMAGE();
}

// The screen that holds a point (the main screen when none does).
CV_RECT ScreenOf(Point p) {
  PLAT_SCREEN_INFO s{};
  for (u16 i = 0; PLAT_SCREEN_GET(i, &s); ++i)
    if (Inside(s.rect, p)) return s.rect;
  PLAT_SCREEN_GET(0, &s);
  return s.rect;
}

// Opens a menu with its top-left at (left, top), pulled onto the screen.
bool OpenAt(MM_MENU* m, i16 left, i16 top) {
  auto o = std::make_unique<Open>();
  o->menu = m;
  o->width = i16(std::max<i32>(MM_WIDTH(m), 40));
  const i16 height = MM_HEIGHT(m);
  const CV_RECT s = ScreenOf(Point{top, left});
  const i16 floor = i16(s.top + (s.top == 0 ? PLAT_MENU_BAR_HEIGHT : 0));
  if (left + o->width > s.right) left = i16(s.right - o->width);
  if (left < s.left) left = s.left;
  if (top + height > s.bottom) top = i16(s.bottom - height);
  if (top < floor) top = floor;
  o->window = PLAT_WIN_NEW(PLAT_WDEF_PLAIN, PLAT_WA_MENU_LAYER, left, top, o->width, height);
  if (!o->window) return false;
  o->rect = PLAT_WIN_CONTENT(o->window);
  o->gdi.port = PLAT_WIN_PORT(o->window);
  o->gdi.bounds = Rect{0, 0, height, o->width};
  _GDI_INIT(&o->gdi);
  Draw(*o);
  PLAT_WIN_SHOW(o->window, 1);
  PLAT_WIN_BRING_TO_FRONT(o->window);
  gOpen.push_back(std::move(o));
  return true;
}

void CloseFrom(size_t depth) {
  while (gOpen.size() > depth) {
    Open& o = *gOpen.back();
    _GDI_KILL(&o.gdi);
    PLAT_WIN_DISPOSE(o.window);
    gOpen.pop_back();
  }
  PLAT_SCREEN_DAMAGE();
}

bool Selectable(const MM_MENU* m, u16 item) {
  const MM_ITEM* it = MM_ITEM_AT(m, item);
  return it && it->enabled && m->enabled && !MM_IS_SEPARATOR(*it);
}

// The bar's title under a point, 0 for none.
i16 TitleAt(Point p) {
  if (p.v < 0 || p.v >= PLAT_MENU_BAR_HEIGHT) return 0;
  PLAT_SCREEN_INFO main{};
  if (!PLAT_SCREEN_GET(0, &main) || !Inside(main.rect, p)) return 0;
  MM_BAR* bar = MM_GET_BAR();
  i16 found = 0;
  if (bar)
    for (MM_MENU* m : bar->menus) {
      Rect r{};
      if (MM_TITLE_RECT(m->id, &r) && p.h >= r.left && p.h < r.right) found = m->id;
    }
  delete bar;
  return found;
}

void OpenTitle(i16 id) {
  CloseFrom(0);
  MM_HILITE(id);
  MM_MENU* m = MM_GET_INSTALLED(id);
  Rect r{};
  if (m && m->enabled && MM_TITLE_RECT(id, &r)) OpenAt(m, r.left, PLAT_MENU_BAR_HEIGHT);
}

struct Tracker {
  bool bar;
  bool sticky = false;    // the button is up and the menus stay open
  bool selected = false;  // some item was selected once
  bool cancel = false;

  // Follows the mouse: the selected item of the menu under it, submenus
  // opened and closed, another title of the bar.
  void Follow(Point p) {
    for (size_t i = gOpen.size(); i-- > 0;) {
      Open& o = *gOpen[i];
      if (!Inside(o.rect, p)) continue;
      const u16 item = _MM_ITEM_AT(o.menu, i16(p.v - o.rect.top));
      const u16 want = Selectable(o.menu, item) ? item : 0;
      if (want != o.hilite) {
        CloseFrom(i + 1);
        o.hilite = want;
        Draw(o);
        if (want) {
          const MM_ITEM* it = MM_ITEM_AT(o.menu, want);
          MM_MENU* sub = it->submenu ? MM_GET_INSTALLED(it->submenu) : nullptr;
          if (sub) OpenAt(sub, i16(o.rect.right - 2), i16(o.rect.top + _MM_ITEM_TOP(o.menu, want) - MM_FRAME - MM_MARGIN));
        }
      }
      if (want) selected = true;
      return;
    }
    if (bar) {
      const i16 id = TitleAt(p);
      if (id && id != MM_HILITED()) {
        OpenTitle(id);
        return;
      }
    }
    // Outside every menu: the deepest menu loses its selection unless the
    // selection holds an open submenu.
    if (gOpen.empty()) return;
    Open& last = *gOpen.back();
    if (last.hilite) {
      last.hilite = 0;
      Draw(last);
    }
  }

  // The choice at a release: (menu id << 16) | item, 0 for none.
  u32 ChoiceAt(Point p) {
    for (size_t i = gOpen.size(); i-- > 0;) {
      Open& o = *gOpen[i];
      if (!Inside(o.rect, p)) continue;
      const MM_ITEM* it = MM_ITEM_AT(o.menu, o.hilite);
      if (o.hilite && it && !it->submenu) return (u32(u16(o.menu->id)) << 16) | o.hilite;
      return 0;
    }
    return 0;
  }

  bool OnMenus(Point p) const {
    for (auto& o : gOpen)
      if (Inside(o->rect, p)) return true;
    return bar && TitleAt(p) != 0;
  }
};

bool ButtonDown() { return gMACOS && gMACOS->buttonDown[1]; }

// Takes one event: mouse moves and buttons move the tracking on, Escape
// cancels, other keys are dropped, everything else is dispatched.
// Answers 1 for a release, 2 for a press.
u8 TakeInput(Tracker& t) {
  PLAT_EVENT ev;
  const u16 kind = PLAT_LOOP_WAIT(kInputWaitMs, &ev);
  switch (kind) {
    case PLAT_EV_NONE:
    case PLAT_EV_TIMER:
      return 0;
    case PLAT_EV_MOUSE_MOVED:
      ap.mouseLocation = Point{ev.y, ev.x};
      return 0;
    case PLAT_EV_MOUSE_DOWN:
    case PLAT_EV_MOUSE_UP: {
      ap.mouseLocation = Point{ev.y, ev.x};
      const u8 down = kind == PLAT_EV_MOUSE_DOWN;
      if (gMACOS && ev.button >= 1 && ev.button <= 4) gMACOS->buttonDown[ev.button] = down;
      if (ev.button != 1) return 0;
      return down ? 2 : 1;
    }
    case PLAT_EV_KEY_DOWN:
    case PLAT_EV_KEY_REPEAT:
      if (ev.charCode == 27) t.cancel = true;
      return 0;
    case PLAT_EV_KEY_UP:
    case PLAT_EV_TEXT:
      return 0;
    default:
      _Mac_DISPATCH(ev);
      return 0;
  }
}

u32 Run(Tracker& t) {
  t.sticky = !ButtonDown();
  u32 choice = 0;
  t.Follow(ap.mouseLocation);
  // The bar is tracked until the release, also over a disabled title.
  while ((t.bar || !gOpen.empty()) && !t.cancel) {
    ZK_CORE_YIELD_TO_ALL();
    const u8 input = TakeInput(t);
    const Point p = ap.mouseLocation;
    t.Follow(p);
    if (input == 2 && t.sticky && !t.OnMenus(p)) break;  // a click elsewhere dismisses
    if (input != 1) continue;
    choice = t.ChoiceAt(p);
    if (choice) break;
    // A click on a title of the bar (released there before anything was
    // selected) keeps its menu open; any other release dismisses the menus.
    if (t.bar && !t.sticky && !t.selected && TitleAt(p)) {
      t.sticky = true;
      continue;
    }
    break;
  }
  CloseFrom(0);
  return choice;
}

}  // namespace

u32 MM_MENU_SELECT(Point where) {
  const i16 id = TitleAt(where);
  if (!id) return 0;
  _MacPopupActive(1);
  ap.mouseLocation = where;
  OpenTitle(id);
  Tracker t{true};
  const u32 choice = Run(t);
  _MacPopupActive(0);
  if (!choice) MM_HILITE(0);
  return choice;
}

u32 MM_POPUP_SELECT(MM_MENU* m, i16 top, i16 left, u16 item) {
  if (!m || !ZK_CORE_HAS_GUI()) return 0;
  CloseFrom(0);
  const i16 shift = item >= 1 && item <= MM_COUNT(m) ? i16(_MM_ITEM_TOP(m, item)) : 0;
  if (!OpenAt(m, left, i16(top - shift))) return 0;
  Tracker t{false};
  return Run(t);
}

u16 MM_OPEN_COUNT() { return u16(gOpen.size()); }

PLAT_WINDOW* MM_OPEN_WINDOW(u16 index) { return index < gOpen.size() ? gOpen[index]->window : nullptr; }

MM_MENU* MM_OPEN_MENU(u16 index) { return index < gOpen.size() ? gOpen[index]->menu : nullptr; }

u16 MM_OPEN_HILITE(u16 index) { return index < gOpen.size() ? gOpen[index]->hilite : 0; }

u8 MM_OPEN_ITEM_RECT(u16 index, u16 item, Rect* out) {
  if (index >= gOpen.size()) return 0;
  const Open& o = *gOpen[index];
  if (!MM_ITEM_AT(o.menu, item)) return 0;
  const i16 top = i16(o.rect.top + _MM_ITEM_TOP(o.menu, item));
  if (out) *out = Rect{top, o.rect.left, i16(top + MM_ITEM_HEIGHT(o.menu, item)), o.rect.right};
  return 1;
}
