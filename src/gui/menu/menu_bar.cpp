// The menu module in the core's GUI table: the application's menu bar made
// at GUI start and disposed at its end, clicks on the bar, command keys and
// item commands.
#include "core/event/event.h"
#include "core/mac/mac.h"
#include "gui/ctxm/ctxm.h"
#include "gui/menu/menu.h"
#include "gui/menu/menu_mgr.h"
#include "platform/screen/screen.h"

namespace {

// The entries found in the table, which ours wrap.
void (*gPrevStart)() = nullptr;
void (*gPrevEnd)() = nullptr;
u8 (*gPrevMouseDown)(const EventRecord*, u16) = nullptr;

void Start() {
  if (gPrevStart) gPrevStart();
  if (!ap.menuBarId) return;
  if (ZK_MENUBAR* bar = ZK_MENU_LOAD_MENUBAR(u16(ap.menuBarId))) ZK_MENU_SET_MENUBAR(bar);
}

// The windows go first (their popups dispose their menus), then every
// menu; the bar is no longer drawn once the screens are gone.
void End() {
  MM_BAR_END();
  if (gPrevEnd) gPrevEnd();
  _ZK_CTXM_KILL_ALL();
  ZK_MENU_KILL_MENUBAR(gZK_MENUBAR);
  while (gZK_MENULIST) ZK_MENU_KILL(gZK_MENULIST);
  MM_CLEAR_ALL();
}

u8 MouseDown(const EventRecord* event, u16 button) {
  if (event && button == 1 && ZK_MENU_BAR_CLICK(event->where)) return 1;
  return gPrevMouseDown ? gPrevMouseDown(event, button) : 0;
}

u8 Shortcut(u16 key, u16* menu, u16* item) {
  i16 id = 0;
  const u8 answer = ZK_MENU_IS_SHORTCUT(key, 0, 0, &id, item);
  if (menu) *menu = u16(id);
  return answer;
}

u32 ItemCommand(u16 menu, u16 item) {
  u32 value = 0;
  ZK_MENU_GET_PROPERTY(ZK_MENU_GET_REF(i16(menu)), item, 1, &value);
  return value;
}

}  // namespace

u8 ZK_MENU_BAR_CLICK(Point where) {
  if (!ZK_CORE_HAS_GUI() || PLAT_WIN_FIND(where.h, where.v, nullptr) != PLAT_PART_MENUBAR) return 0;
  _ZK_CORE_DISPATCH_MENU_SETUP();
  const u32 choice = MM_MENU_SELECT(where);
  _MacHandleMenuChoice(choice);
  MM_HILITE(0);
  ap.currentEvent.modifiers = 0;
  return 1;
}

void ZK_MENU_FILL_GUI_PROCS(ZK_CORE_GUI_PROCS* p) {
  if (!p) return;
  if (p->guiStart != Start) gPrevStart = p->guiStart;
  if (p->guiEnd != End) gPrevEnd = p->guiEnd;
  if (p->mouseDown != MouseDown) gPrevMouseDown = p->mouseDown;
  p->guiStart = Start;
  p->guiEnd = End;
  p->mouseDown = MouseDown;
  p->menuShortcut = Shortcut;
  p->menuItemCommand = ItemCommand;
}

void ZK_MENU_INSTALL() {
  ZK_CORE_GUI_PROCS p = gZK_GUI;
  ZK_MENU_FILL_GUI_PROCS(&p);
  ZK_CORE_SET_GUI(&p);
}
