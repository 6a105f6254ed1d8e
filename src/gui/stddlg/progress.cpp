// Progress windows: a text and a bar, each new one 20 pixels right and down
// of the one before.
#include <cmath>

#include "gui/element/element.h"
#include "gui/stddlg/stddlg.h"
#include "gui/view/view.h"

// PROG_SETUP reads the count before raising it, so it is also the step of the next window: none
// for the first, 20 pixels for the second.
u32 gPROGCNT = 0;

namespace {

constexpr u16 kBar = 1, kText = 2;
constexpr u32 kViewFlags = 0x2840;  // front layer, floating look, no remembered position
constexpr u32 kBarMaximum = 255;
constexpr i16 kOffset = 20;

}  // namespace

u32 _ZK_STDDLG_PROGRESS_HOOK(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                             uintptr_t userData) {
  // The layout only supplies the two rectangles; the elements are made anew in them. The user data
  // is the text pointer PROG_SETUP passed.
  if (message == ZK_WMSG_CREATE) {
    Rect text{}, bar{};
    ZK_ELEMENT_GETPOS(w, kText, &text);
    ZK_ELEMENT_GETPOS(w, kBar, &bar);
    ZK_ELEMENT_ADD(w, ZK_ELEM_GROUP_BOX, kText, &text, 0, reinterpret_cast<const u8*>(userData), 0);
    ZK_ELEMENT_ADD(w, ZK_ELEM_PROGRESS, kBar, &bar, 0, reinterpret_cast<const u8*>(""), 0);
    return 0;
  }
  return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
}

ZKWIND* PROG_SETUP(const u8* text) {
  if (!text) text = reinterpret_cast<const u8*>("");
  ZKWIND* w = ZK_WIND_NEW_EXT(ZK_STDDLG_MESSAGE_DLOG, kViewFlags, _ZK_STDDLG_PROGRESS_HOOK,
                              reinterpret_cast<uintptr_t>(text), 0, nullptr, 0);
  if (!w) return nullptr;
  i16 h = 0, v = 0;
  ZK_VIEW_GET_POS(w->view, &h, &v);
  // The cap keeps the product at 20000 or less, so the offset by itself fits an i16.
  const i32 offset = i32(gPROGCNT > 1000 ? 1000 : gPROGCNT) * kOffset;
  ZK_VIEW_SET_POS_EXTENDED(w->view, i16(h + offset), i16(v + offset), 1);
  u32 maximum = kBarMaximum;
  ZK_ELEMENT_SETVAL_BY_TYPE(w, kBar, ZK_VAL_MAXIMUM, &maximum);
  ZK_WIND_SHOW(w);
  ++gPROGCNT;
  return w;
}

void PROG_SETUP_WIND_TITLE(ZKWIND* w, const u8* title) {
  if (!ZK_WIND_EXISTS(w) || !title) return;
  ZK_VIEW_SET_PROPERTY(w->view, 6, 0, const_cast<u8*>(title));
}

u32 _PROG_BAR_VALUE(f32 total, f32 done) {
  // In floating point first: 0 / 0 is NaN and 1 / 0 infinity, neither of
  // which converts to an integer.
  const f64 v = f64(done) * f64(kBarMaximum) / f64(total);
  // NaN fails every comparison, so it needs its own test. For a total of 200 and 50 done, v is
  // 63.75 and the bar gets 63.
  if (std::isnan(v) || v <= 0) return 0;
  if (v >= 4294967295.0) return 0xFFFFFFFFu;
  return u32(v);
}

void PROG_DRAW(ZKWIND* w, f32 total, f32 done) {
  if (!ZK_WIND_EXISTS(w)) return;
  u32 value = _PROG_BAR_VALUE(total, done);
  ZK_ELEMENT_SETVAL_BY_TYPE(w, kBar, ZK_VAL_U32, &value);
}

void PROG_EXIT(ZKWIND* w) {
  if (!w) return;
  // The count drops even if the window is already gone. A null from a failed PROG_SETUP was not
  // counted and has returned above.
  if (gPROGCNT) --gPROGCNT;
  if (ZK_WIND_EXISTS(w)) ZK_WIND_KILL(w);
}
