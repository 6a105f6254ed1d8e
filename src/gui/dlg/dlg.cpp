// The modal dialog runner.
#include "gui/dlg/dlg.h"

#include "core/core/core.h"
#include "core/mac/mac.h"
#include "core/tools/tools.h"
#include "gui/menu/menu.h"
#include "gui/view/view.h"

namespace {

bool Running(ZKWIND* w) {
  return ZK_WIND_EXISTS(w) && (w->flags & ZK_WIND_DIALOG) && ap.running && gMACOS && !gMACOS->quit;
}

}  // namespace

void ZK_DLG_HANDLE(ZKWIND* w) {
  if (!ZK_CORE_HAS_GUI() || !ZK_WIND_EXISTS(w)) return;
  w->flags |= ZK_WIND_DIALOG;
  // A dialog that nobody ends (its window killed inside the loop, the
  // application quitting) answers 0, not what an earlier dialog left behind.
  gDLGRESULT = 0;
  ZK_WIND_SHOW(w);
  ap.clickCount = 0;
  FLUSH_EVENTS();
  ZK_MENU_SET_MENUBAR_ENABLE(0, 0);
  while (Running(w)) _Mac_EventCycle(0);
  ZK_MENU_SET_MENUBAR_ENABLE(1, 0);
  FLUSH_EVENTS();
  if (!ZK_WIND_EXISTS(w)) return;
  if (w->flags & ZK_WIND_DIALOG) {
    w->flags &= ~ZK_WIND_DIALOG;
    gDLGRESULT = 0;
  }
  ZK_WIND_HIDE(w);
  STDForceUpdate();
}

u8 ZK_DLG_DO(u16 resId, u32 viewFlags, ZK_WIND_HOOK hook, uintptr_t userData) {
  if (!ZK_CORE_HAS_GUI()) return 0;
  ZKWIND* w = ZK_WIND_NEW_EXT(resId, viewFlags | ZK_DLG_VIEW_FLAG, hook, userData, 0, nullptr, 0);
  if (!w) return 0;
  u16 focusIndex = 0;
  ZKWIND* focus = ZK_WIND_GETFOCUS(&focusIndex);
  ZK_DLG_HANDLE(w);
  if (ZK_WIND_EXISTS(w)) ZK_WIND_KILL(w);
  if (focus) ZK_WIND_SETFOCUS(focus, focusIndex);
  return u8(gDLGRESULT);
}

i16 ZK_DLG_GETRESULT() { return i16(gDLGRESULT); }

u8 ZK_DLG_DRAG() { return 0; }
