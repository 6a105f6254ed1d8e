// The window idle (once a frame): the blink phase, the confirm chain after a
// dialog ended with Option held, the front-window notices, element and
// window idle messages and the cursor. Also the end of a modal dialog and
// the module's entries in the core's GUI table.
#include <cstring>

#include "core/core/core.h"
#include "core/mac/mac.h"
#include "core/msg/msg.h"
#include "core/num/num.h"
#include "core/str/str.h"
#include "gui/button/button.h"
#include "gui/ctxm/ctxm.h"
#include "gui/drag/drag.h"
#include "gui/fp/fp.h"
#include "gui/lc/lc.h"
#include "gui/menu/menu.h"
#include "gui/mouse/mouse.h"
#include "gui/popup/popup.h"
#include "gui/rv/rv.h"
#include "gui/slider/slider.h"
#include "gui/tab/tab.h"
#include "gui/te/te.h"
#include "gui/tn/tn.h"
#include "gui/tw/tw.h"
#include "gui/view/view.h"
#include "gui/vu/vu.h"
#include "gui/widget/widget.h"
#include "gui/wind/wind.h"
#include "gui/wind/winmenu.h"
#include "platform/clock/clock.h"

// Does the windows' share of each frame in a fixed order, and a pass that confirms a dialog stops
// before the notices, idle messages and cursor. ZK_DLG_DONE starts the confirm chain by setting
// gCLOSEALL, and Confirm clears it once no dialog is left. Hooks called on the way may destroy
// windows, so the walks check existence before they touch a window again. ZK_WIND_INSTALL connects
// all this to the core through the GUI table.
u8 gCLOSEALL = 0;
// The front windows last reported; Notice compares against them, and they may point to windows
// that have since gone.
ZKWIND* gTOPDLG = nullptr;
ZKWIND* gTOPPAL = nullptr;
ZKWIND* gTOPWND = nullptr;
u16 gDLGRESULT = 0;

namespace {

constexpr u32 kBlinkTicks = 60;
constexpr u32 kSlowHookTicks = 30;

void Blink() {
  const u32 now = PLAT_CLOCK_TICKS();
  // The signed difference keeps working when the tick counter wraps: with blinkTick 5 and now
  // 0xFFFFFFFE it is -7, so the blink still waits.
  if (i32(now - ap.blinkTick) < 0) return;
  ap.blinkTick = now + kBlinkTicks;
  ap.blinkPhase ^= 1;
}

// One dialog a pass is confirmed while the chain runs; 1 ends the pass.
bool Confirm() {
  if (!gCLOSEALL) return false;
  ZKWIND* dlg = ZK_WIND_GET_TOP_DIALOG();
  if (!dlg) {
    gCLOSEALL = 0;
    return false;
  }
  for (ZKELEMENT* e = dlg->elements; e; e = e->next)
    if ((e->flags & (ZK_ELEM_DEFAULT | ZK_ELEM_ENABLED)) == (ZK_ELEM_DEFAULT | ZK_ELEM_ENABLED)) {
      // Returns straight after the hit, because the element list may not survive it.
      ZK_WIND_HIT_ELEMENT(dlg, i16(e->index));
      return true;
    }
  return false;
}

// The new front window is stored before the hooks run, so a nested pass does not report the same
// change again. Both windows are checked just before their message: the old one may be long gone,
// and the application hook may have closed the new one.
void Notice(ZKWIND* now, ZKWIND** seen, u16 appMessage, bool windowMessages) {
  if (now == *seen) return;
  ZKWIND* old = *seen;
  if (windowMessages && ZK_WIND_EXISTS(old)) _ZK_WIND_CALL(old, ZK_WMSG_NOT_FRONT, 0, nullptr, nullptr);
  *seen = now;
  ZK_CORE_APP_HOOK(appMessage, reinterpret_cast<uintptr_t>(now));
  if (windowMessages && ZK_WIND_EXISTS(now)) _ZK_WIND_CALL(now, ZK_WMSG_FRONT, 0, nullptr, nullptr);
}

void FrontNotices() {
  // Without an application hook the windows get no front messages from here either.
  if (!ap.appHook) return;
  Notice(ZK_WIND_GET_TOP_DIALOG(), &gTOPDLG, 1, false);
  Notice(ZK_WIND_GET_TOP_PALETTE(), &gTOPPAL, 3, true);
  Notice(ZK_WIND_GET_TOP_WINDOW(), &gTOPWND, 2, true);
}

void ReportSlow(ZKWIND* w, u32 ticks) {
  u8 text[64] = {0};
  const uintptr_t address = reinterpret_cast<uintptr_t>(w->hook);
  u8 part[16];
  // The hex routine takes 32 bits, so a 64-bit address is written as its high half, then its low
  // half.
  if (sizeof address > 4) {
    HEX_LONG2STRING_UPPER(u32(u64(address) >> 32), part);
    STR_ADD(text, part);
  }
  HEX_LONG2STRING_UPPER(u32(address), part);
  STR_ADD(text, part);
  STR_ADD(text, PStr(" kEVT_IDLE"));
  ZK_CORE_ERROR(PStr("Hook took long _ZK_WIND_IDLE_ALL"), i32(ticks), text);
}

// Compares pointers without reading through e, so e may already have been freed.
bool InList(ZKWIND* w, ZKELEMENT* e) {
  for (ZKELEMENT* x = w->elements; x; x = x->next)
    if (x == e) return true;
  return false;
}

void IdleWindows() {
  for (ZKWIND* w = gWINDLIST; w;) {
    ZKWIND* next = w->next;
    if ((w->flags & ZK_WIND_BUILT) && w->view && w->view->window) {
      for (ZKELEMENT* e = w->elements; e;) {
        ZKELEMENT* en = e->next;
        _ZK_ELEMENT_CALL(e, ZK_ELEM_MSG_IDLE, 0, 0);
        // An element's idle may kill its window or other elements.
        if (!ZK_WIND_EXISTS(w)) return;
        // When the next element has gone, the rest of this window's elements wait for the next
        // pass, but the window still gets its own idle message.
        if (en && !InList(w, en)) break;
        e = en;
      }
      const u32 start = PLAT_CLOCK_TICKS();
      const u32 answer = _ZK_WIND_CALL(w, ZK_WMSG_IDLE, 0, nullptr, nullptr);
      const u32 took = PLAT_CLOCK_TICKS() - start;
      // A non-zero answer may mean the hook destroyed its window: the walk
      // ends when it did, and the window is not reported either way.
      if (!ZK_WIND_EXISTS(w)) return;
      // Exactly 30 ticks is still accepted; 31 is reported.
      if (!answer && !(w->flags & ZK_WIND_SUPPRESSED) && took > kSlowHookTicks) ReportSlow(w, took);
    }
    // The hook may have destroyed the saved next window; the remaining windows then wait for the
    // next pass.
    if (next && !ZK_WIND_EXISTS(next)) return;
    w = next;
  }
}

void Cursor() {
  if (!ap.foreground) return;
  // No drag runs while the drag layer is not there.
  for (u16 i = 0;; ++i) {
    ZK_VIEW* v = ZK_VIEW_WALK_TOP_DOWN(i, 1);
    if (!v) break;
    // A view skipped here does not block the ones below it from setting the cursor.
    if (!v->window || !ZK_VIEW_IS_VISIBLE(v) || !v->hook) continue;
    const CV_RECT c = PLAT_WIN_CONTENT(v->window);
    const Point m = ap.mouseLocation;
    // The right and bottom edges are outside, so a point on the border of two touching views
    // belongs to one of them only.
    if (m.h < c.left || m.h >= c.right || m.v < c.top || m.v >= c.bottom) continue;
    Point local{};
    ZK_VIEW_GLOBAL_TO_LOCAL_POINT(v, m, &local);
    CU_SET(u16(v->hook(v, ZK_VIEW_MSG_CURSOR, reinterpret_cast<uintptr_t>(&local), v->owner)));
    return;
  }
  CU_SET(0);
}

}  // namespace

// Only ends the dialog state and stores the result; the window itself is not destroyed here.
void ZK_DLG_DONE(ZKWIND* w, u16 result) {
  if (!ZK_WIND_EXISTS(w)) return;
  w->flags &= ~ZK_WIND_DIALOG;
  gDLGRESULT = result;
  if (ZK_CORE_GET_MODKEYS() & 2) gCLOSEALL = 1;
}

void _ZK_WIND_IDLE_ALL() {
  _ZK_WIND_HIT_FLASH_IDLE();
  Blink();
  if (Confirm()) return;
  FrontNotices();
  IdleWindows();
  Cursor();
}

void ZK_WIND_FILL_GUI_PROCS(ZK_CORE_GUI_PROCS* p) {
  if (!p) return;
  p->frameIdle = [] {
    _ZK_WIND_TOOLTIPS_IDLE();
    _ZK_VIEW_IDLE();
    _ZK_WIND_IDLE_ALL();
    _ZK_TEXTED_IDLE();
  };
  p->guiStart = [] {
    ZK_VIEW_GUI_START(1);
    _ZK_WIND_INIT();
  };
  // The windows go first, then the drag and text editing state; only then are the views still
  // listed killed, before the view module itself ends.
  p->guiEnd = [] {
    _ZK_WIND_KILL_ALL();
    _ZK_DRAG_KILL();
    _ZK_TEXTED_KILL();
    while (gVIEWLIST) ZK_VIEW_KILL(gVIEWLIST);
    ZK_VIEW_GUI_END();
  };
  p->mouseMoved = _ZK_WIND_TOOLTIPS_MOUSE_MOVE;
  p->keyFilter = [](u16 key) -> u16 { return ZK_WIND_DISPATCH_KEY_FILTER_KEY(key, &ap.currentEvent); };
  p->keyAll = _ZK_WIND_KEY_ALL;
  p->dialogKey = _ZK_WIND_DIALOG_KEY;
  p->dialogOnTop = _ZK_WIND_DIALOG_ON_TOP;
  p->editCommand = [](u16 command) { ZK_WIND_HANDLE_EDIT_MENU(command); };
  // Any non-zero answer becomes 1, so none is lost by narrowing to u8.
  p->commandKey = [](u16 key) -> u8 { return ZK_WIND_SEND_EVENT(ZK_WMSG_RAW_KEY, i16(key), 0, 0, 0, 0) ? 1 : 0; };
  p->menuSetup = []() -> u32 {
    _ZK_WIND_SETUP_WINDOWMENU();
    return 0;
  };
  p->menuBuiltIn = _ZK_WIND_HANDLE_WINDOWMENU;
  p->dropFiles = ZK_DRAG_DROP_FILES;
  p->dropText = ZK_DRAG_DROP_TEXT;
  p->fileSelect = ZK_FP_SELECT_FILE;
  p->fileStore = ZK_FP_STORE_FILE;
  p->folderSelect = ZK_FP_SELECT_DIRECTORY;
  TW_FILL_GUI_PROCS(p);
  gMAC_UNICODE_TEXT = _ZK_TEXTED_UNICODE_FOR_KEY;
}

void ZK_WIND_INSTALL() {
  // Works on a copy of the current table, so entries that nobody fills here keep their values when
  // it is set again.
  ZK_CORE_GUI_PROCS p = gZK_GUI;
  ZK_VIEW_FILL_GUI_PROCS(&p);
  ZK_WIND_FILL_GUI_PROCS(&p);
  ZK_CORE_SET_GUI(&p);
  ZKGUI_BUT_INSTALL();
  ZKGUI_WIDGET_INSTALL();
  N_SL_INSTALL();
  N_RV_INSTALL();
  N_TN_INSTALL();
  ZK_MENU_INSTALL(); ZK_CTXM_INSTALL(); N_PU_INSTALL();
  N_TB_INSTALL();
  ZK_FP_INSTALL();
  N_LC_INSTALL();
  N_VU_INSTALL();
}
