// Message windows: a text that stays until its owner closes it or closes
// itself after some seconds, stacked down the main screen.
#include <cstring>

#include "core/async/async.h"
#include "core/core/core.h"
#include "gui/desktop/desktop.h"
#include "gui/element/element.h"
#include "gui/stddlg/stddlg.h"
#include "gui/view/view.h"
#include "platform/screen/screen.h"

i16 gMESPOS = 0;
u16 gMESCOUNT = 0;

namespace {

constexpr u16 kText = 2;
constexpr u32 kViewFlags = 0x2840;  // front layer, floating look, no remembered position
constexpr u32 kFramesPerSecond = 25;
constexpr i16 kMargin = 10, kBottomRoom = 100;

ZK_STDDLG_MESSAGE_STATE* StateOf(ZKWIND* w) { return static_cast<ZK_STDDLG_MESSAGE_STATE*>(ZK_WIND_EXTRA(w)); }

bool IsMessage(ZKWIND* w) { return ZK_WIND_EXISTS(w) && w->hook == _ZK_STDDLG_MESSAGE_HOOK; }

// A completed delay closes its window; an aborted one does nothing.
void TimeUp(i32 status, u32 cookie) {
  if (status != 0) return;
  ZKWIND* w = static_cast<ZKWIND*>(ZK_ASYNC_FIND_COOKIE(cookie));
  if (!IsMessage(w)) return;
  StateOf(w)->timer = nullptr;
  ZK_STDDLG_MESSAGE_HIDE(w, 0);
}

// Stops a pending delay: it must not outlive its window.
void StopTimer(ZK_STDDLG_MESSAGE_STATE* s) {
  if (_ZKASYNC_* t = s->timer) {
    s->timer = nullptr;
    ZK_ASYNC_ABORT(t, 0);
  }
}

void Forget(ZKWIND* w) {
  ZK_STDDLG_MESSAGE_STATE* s = StateOf(w);
  StopTimer(s);
  if (s->cookie) ZK_ASYNC_UNREGISTER_COOKIE(s->cookie);
  s->cookie = 0;
}

void Uncount() {
  if (gMESCOUNT) --gMESCOUNT;
}

// Below the last message; back at the top sixth of the main screen's
// available area when none is open.
void Place(ZKWIND* w) {
  Rect avail{}, text{};
  ZK_DESKTOP_GET_MAIN_AVAIL(&avail);
  ZK_ELEMENT_GETPOS(w, kText, &text);
  if (gMESPOS == 0 || gMESCOUNT == 0) gMESPOS = i16(avail.top + (avail.bottom - avail.top) / 6);
  ZK_VIEW* v = w->view;
  ZK_VIEW_CENTRE(v);
  i16 h = 0, top = 0;
  ZK_VIEW_GET_POS(v, &h, &top);
  ZK_VIEW_SET_POS_EXTENDED(v, h, gMESPOS, 1);
  const CV_RECT content = PLAT_WIN_CONTENT(v->window), frame = PLAT_WIN_STRUCTURE(v->window);
  const i32 insets = (content.top - frame.top) + (frame.bottom - content.bottom);
  gMESPOS = i16(gMESPOS + text.bottom + insets + kMargin);
  if (u16(gMESPOS) > avail.bottom - kBottomRoom) gMESPOS = 0;
}

}  // namespace

u32 _ZK_STDDLG_MESSAGE_HOOK(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                            uintptr_t userData) {
  switch (message) {
    case ZK_WMSG_CREATE: {
      Rect r{};
      ZK_ELEMENT_GETPOS(w, kText, &r);
      ZK_ELEMENT_ADD(w, ZK_ELEM_LABEL, kText, &r, 0, reinterpret_cast<const u8*>(userData), 0);
      ZK_ELEMENT_SETSHADOWICON(w, kText, 1);
      return 0;
    }
    case ZK_WMSG_CLOSING:
      // However the window goes (kill-all at exit too), its delay goes first.
      Forget(w);
      break;
    default:
      break;
  }
  return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
}

ZKWIND* ZK_STDDLG_MESSAGE_SHOW(const u8* text, u32 seconds) {
  if (!text) text = reinterpret_cast<const u8*>("");
  void* extra = nullptr;
  ZKWIND* w = ZK_WIND_NEW_EXT(ZK_STDDLG_MESSAGE_DLOG, kViewFlags, _ZK_STDDLG_MESSAGE_HOOK,
                              reinterpret_cast<uintptr_t>(text), sizeof(ZK_STDDLG_MESSAGE_STATE), &extra, 0);
  if (!w) return nullptr;
  ZK_STDDLG_MESSAGE_STATE* s = StateOf(w);
  std::memset(s, 0, sizeof *s);
  if (seconds) {
    ZKD d{};
    ZKD_MAKE_FROM_FRAMES(&d, seconds * kFramesPerSecond);
    s->cookie = ZK_ASYNC_REGISTER_COOKIE(w);
    if (!s->cookie || !ZK_ASYNC_NEW_DELAY(&s->timer, 0, &d, TimeUp, s->cookie)) {
      ZK_WIND_KILL(w);
      return nullptr;
    }
  } else {
    ZKT_GET(&s->shown);
  }
  Rect r{};
  ZK_ELEMENT_GETPOS(w, kText, &r);
  ZK_VIEW_SET_SIZE(w->view, i16(r.right + kMargin), i16(r.bottom + kMargin), 0);
  Place(w);
  ++gMESCOUNT;
  ZK_WIND_SHOW(w);
  return seconds ? nullptr : w;
}

void ZK_STDDLG_MESSAGE_HIDE(ZKWIND* w, u32 minimumSeconds) {
  if (!IsMessage(w)) return;
  ZK_STDDLG_MESSAGE_STATE* s = StateOf(w);
  if (s->timer) {
    StopTimer(s);
  } else if (minimumSeconds) {
    // From the moment it was shown, day included: a message shown before
    // midnight waits its minimum, not a day.
    ZKT until = s->shown, now{};
    ZKT_ADD_FRAMES(&until, minimumSeconds * kFramesPerSecond);
    // The rest of the program keeps running while the caller waits.
    for (ZKT_GET(&now); !ZKT_AFTER(&now, &until); ZKT_GET(&now)) {
      ZK_CORE_YIELD_TO_ALL();
      // Other code ran meanwhile and may have closed it.
      if (!IsMessage(w)) return;
    }
  }
  Uncount();
  ZK_WIND_KILL(w);
}
