// Press tracking of the push, check, radio, icon and image buttons.
#include "core/core/core.h"
#include "core/mac/mac.h"
#include "core/timers/timers.h"
#include "gui/button/button.h"
#include "gui/drw/drw.h"
#include "gui/gdi/gdi.h"
#include "gui/menu/menu.h"
#include "gui/view/view.h"
#include "gui/wind/wind.h"
#include "platform/loop/loop.h"
#include "platform/screen/screen.h"

namespace {

// Half a second before a held button is reported.
constexpr u32 kHoldTicks = 30;

bool Hits(ZKELEMENT* e, Point p) {
  return _ZK_ELEMENT_CALL(e, ZK_ELEM_MSG_HIT_TEST, 0, reinterpret_cast<uintptr_t>(&p)) != 0;
}

// The host's mouse state arrives as events: one event is taken each pass
// (waiting a few milliseconds for one, so a held button does not spin), so
// the position and the button follow the user (or a script) step by step.
constexpr i32 kInputWaitMs = 5;

void TakeInput() {
  PLAT_EVENT ev;
  const u16 kind = PLAT_LOOP_WAIT(kInputWaitMs, &ev);
  if (kind != PLAT_EV_NONE && kind != PLAT_EV_TIMER) _Mac_DISPATCH(ev);
}

bool MouseDown() { return gMACOS && gMACOS->buttonDown[1]; }

void Tell(ZKELEMENT* e, u32 shown) {
  _ZK_WIND_CALL(e->owner, shown ? ZK_WMSG_PRESSED : ZK_WMSG_RELEASED, 0, e, nullptr);
}

void Show(ZKELEMENT* e, u32 value) {
  e->value = value;
  _ZK_ELEMENT_CALL(e, ZK_ELEM_MSG_DRAW, 0, 0);
  // The press runs inside the element's drawing lock, whose leave would
  // tell the compositor: it is told here, so each step reaches the screen.
  if (ZKGDI* gdi = ZK_WIND_GET_GDI(e->owner)) GDI_CG_CONTEXT_SYNCHRONIZE(gdi);
  PLAT_SCREEN_DAMAGE();
}

}  // namespace

u8 _ZKGUI_BUT_TRACK(ZKELEMENT* e, u16, uintptr_t point) {
  if (!e || !e->owner) return 0;
  ZKWIND* w = e->owner;
  TICK_DEADLINE deadline = TIMEOUT_MARK(kHoldTicks, 0);
  bool holdPending = true;
  const Point start{i16(u16(point & 0xFFFF)), i16(u16((point >> 16) & 0xFFFF))};
  if (!Hits(e, start)) return 0;
  const u32 before = e->value;
  const u32 pressed = before == 1 ? 4 : before == 2 ? 5 : 3;
  u32 target = pressed;
  for (bool firstPass = true;; firstPass = false) {
    if (!firstPass && !MouseDown()) {
      if (e->value != before) {
        Show(e, before);
        Tell(e, before);
      }
      return target == pressed ? 1 : 0;
    }
    ZK_CORE_YIELD_TO_ALL();
    TakeInput();
    // A hook run by the pass may have closed the window.
    if (!ZK_WIND_EXISTS(w)) return 0;
    Point mouse{};
    ZK_VIEW_GET_LOCAL_MOUSE(w->view, &mouse, nullptr);
    // A held button with an attached menu pops the menu up at its
    // bottom-left corner; the press then counts as not released inside.
    if (e->attachment && TIMEOUT_IS_EXPIRED(deadline)) {
      _ZK_WIND_CALL(w, ZK_WMSG_POPUP_OPENING, 0, e, e->attachment);
      if (!ZK_WIND_EXISTS(w)) return 0;
      Point corner{};
      ZK_VIEW_LOCAL_TO_GLOBAL_POINT(w->view, Point{e->rect.bottom, e->rect.left}, &corner);
      const u16 item =
          ZK_MENU_POPUP(static_cast<ZK_MENU*>(e->attachment), ZK_ELEMENT_PACK_POINT(corner), 0, nullptr);
      if (!ZK_WIND_EXISTS(w)) return 0;
      if (item) _ZK_WIND_CALL(w, ZK_WMSG_POPUP_ITEM, i16(item), e, nullptr);
      if (ZK_WIND_EXISTS(w) && e->value != before) Show(e, before);
      return 0;
    }
    if (!e->attachment && holdPending && TIMEOUT_IS_EXPIRED(deadline)) {
      _ZK_WIND_CALL(w, ZK_WMSG_BUTTON_HELD, 0, e, nullptr);
      holdPending = false;
      if (!ZK_WIND_EXISTS(w)) return 0;
    }
    if (e->value != target) {
      Show(e, target);
      Tell(e, target);
      if (!ZK_WIND_EXISTS(w)) return 0;
    }
    target = Hits(e, mouse) ? pressed : before;
  }
}
