/*
 * Passes each input event along a chain of optional handlers, function pointers in gZK_GUI and
 * gZK_SHELL that are tested for null before the call. The order of the calls decides who wins: a
 * non-zero answer from the key filter, or from the application hook on a menu hit or a dropped
 * file, keeps the event from the later handlers. State left for other code is the pair of wheel
 * globals and, in ap, the last filter result, the mouse tick and the foreground flag.
 */
#include "core/event/event.h"

#include "core/core/core.h"
#include "platform/clock/clock.h"

i16 gMOUSE_WHEEL_DELTA = 0;
u8 gMOUSE_WHEEL_HORIZ = 0;

namespace {

// The keyboard-off bit of the behaviour's keyboard flags.
bool KeyboardOff() { return ZK_CORE_BEHA_U32(ZK_BEHA_OFS_KEYBOARD_FLAGS) & 1; }

}  // namespace

u8 _ZK_CORE_DISPATCH_KEY_HIT(u16 key) {
  if (KeyboardOff()) return 1;
  // This does not use up the key: it still goes on to the filter and the handlers after it.
  if ((key == 'o' || key == 'O') && (ZK_CORE_GET_MODKEYS() & (32 | 1)) && gZK_GUI.recheckLayers)
    gZK_GUI.recheckLayers();
  ap.keyFilterResult = gZK_GUI.keyFilter ? gZK_GUI.keyFilter(key) : 0;
  if (ap.keyFilterResult) return 1;
  // The hook's answer is ignored for keys, unlike in the menu hit, so the shell and windows still
  // get the key.
  ZK_CORE_APP_HOOK(9, key);
  if (gZK_SHELL.doApKey) gZK_SHELL.doApKey(key);
  // Enter, Return and Escape go to a dialog on top when it has the element;
  // otherwise the key goes to every window.
  if ((key == 3 || key == 13 || key == 27) && gZK_GUI.dialogKey && gZK_GUI.dialogKey(key)) return 1;
  if (gZK_GUI.keyAll) gZK_GUI.keyAll(key);
  return 1;
}

u32 _ZK_CORE_DISPATCH_MENU_SETUP() {
  ZK_CORE_APP_HOOK(4);
  if (gZK_SHELL.adjustMenus) gZK_SHELL.adjustMenus();
  return gZK_GUI.menuSetup ? gZK_GUI.menuSetup() : 0;
}

u8 _ZK_CORE_DISPATCH_MENU_HIT(u16 menu, u16 item) {
  if (menu == 128) {
    if (item == 1) {
      if (gZK_GUI.menuBuiltIn) gZK_GUI.menuBuiltIn(128, 1);  // the help text window
      return 1;
    }
    // Item 1 is handled above, so the remaining items move down by one: item 3 reaches the hook
    // and the handlers as 2.
    --item;
  }
  const u32 command = gZK_GUI.menuItemCommand ? gZK_GUI.menuItemCommand(menu, item) : 0;
  if (ZK_CORE_APP_HOOK(5, 0, 0, uintptr_t(i16(menu)), uintptr_t(i16(item)), command)) return 1;
  if (gZK_GUI.menuHitWindows && gZK_GUI.menuHitWindows(menu, item)) return 1;
  switch (menu) {
    case 200: case 201: case 6002: case 202: case 2005:
      if (gZK_GUI.menuBuiltIn) gZK_GUI.menuBuiltIn(menu, item);
      break;
    case 203:
      break;
    default:
      if (gZK_SHELL.handleMenu) gZK_SHELL.handleMenu(menu, item);
      break;
  }
  return 1;
}

void _ZK_CORE_DISPATCH_MOUSE_MOVED() {
  ap.lastMouseMoveTick = PLAT_CLOCK_TICKS();
  if (ZK_CORE_HAS_GUI() && gZK_GUI.mouseMoved) gZK_GUI.mouseMoved();
}

void _ZK_CORE_DISPATCH_MOUSE_WHEEL(i16 delta, Point where, u8 horizontal) {
  gMOUSE_WHEEL_DELTA = delta;
  gMOUSE_WHEEL_HORIZ = horizontal;
  if (gZK_GUI.wheel) gZK_GUI.wheel(delta, where, horizontal);
}

u8 _ZK_CORE_DISPATCH_FILE_DROP(const u8* fspec) {
  if (ZK_CORE_APP_HOOK(12, 0, 0, 0, 0, uintptr_t(fspec))) return 0;
  return gZK_SHELL.openDoc ? gZK_SHELL.openDoc(fspec) : 0;
}

void _ZK_CORE_DISPATCH_ABOUTBOX() {
  if (gZK_SHELL.aboutMe) gZK_SHELL.aboutMe();
}

void _ZK_CORE_CONTEXT_SWITCH(u8 foreground) {
  // Any non-zero value becomes 1, so that 2 after 1 is not taken for a change and the handlers run
  // once per switch.
  foreground = foreground ? 1 : 0;
  if (ap.foreground == foreground) return;
  ap.foreground = foreground;
  if (ZK_CORE_HAS_GUI() && gZK_GUI.contextSwitch) gZK_GUI.contextSwitch(foreground);
  ZK_CORE_APP_HOOK(foreground ? 10 : 11);
  if (gZK_SHELL.suspendResume) gZK_SHELL.suspendResume(foreground);
}
