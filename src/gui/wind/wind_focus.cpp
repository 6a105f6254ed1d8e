// Keyboard focus: the one focus window and element of the application, the
// windows' focus chains (Tab order) and Tab across panes.
#include "core/mem/mem.h"
#include "gui/apbe/apbe.h"
#include "gui/drag/drag.h"
#include "gui/pane/pane.h"
#include "gui/view/view.h"
#include "gui/wind/wind.h"

// Keeps the global focus pair, the elements' focused flags and each window's own focusPos and
// focusElement in step. Every focus move here ends in ZK_WIND_SETFOCUS, whose calls into elements
// may leave windows gone, so it checks existence again after them. ZK_WIND_ADD_FOCUS fills a
// window's chain, directly or for the controls _ZK_WIND_ADD_FOCUS_BUTTONS picks, and
// _ZK_WIND_FOCUS_FORGET shrinks it. Tab and its reverse search that chain, starting from focusPos.
const ZK_APBE_BEHA* _ZK_WIND_BEHAVIOR();

namespace {

constexpr u32 kFocusButtons = 2;
constexpr u32 kFocusLists = 4;

// All three flags must be set at once; an index with no element left in the window fails too.
bool Eligible(ZKWIND* w, u16 index) {
  ZKELEMENT* e = ZK_ELEMENT_FIND_BY_INDEX(w->elements, index);
  const u32 need = ZK_ELEM_ENABLED | ZK_ELEM_VISIBLE | ZK_ELEM_IN_CHAIN;
  return e && (e->flags & need) == need;
}

u16 FocusAt(ZKWIND* w, u16 pos) {
  const u16 index = w->focusChain[pos].index;
  ZK_WIND_SETFOCUS(w, index);
  return index;
}

}  // namespace

ZKWIND* ZK_WIND_GETFOCUS(u16* index) {
  // The focus window may have gone since it was set, so a stale pointer is cleared before it is
  // handed out.
  if (gFOCUSWINDOW && !ZK_WIND_EXISTS(gFOCUSWINDOW)) {
    gFOCUSWINDOW = nullptr;
    gFOCUSINDEX = 0;
  }
  if (index) *index = gFOCUSINDEX;
  return gFOCUSWINDOW;
}

void ZK_WIND_SETFOCUS(ZKWIND* w, u16 index) {
  if (!ZK_WIND_EXISTS(w)) w = nullptr;
  gFOCUSWINDOW = w;
  gFOCUSINDEX = 0;
  ZKELEMENT* target = (w && index) ? ZK_ELEMENT_FIND_BY_INDEX(w->elements, index) : nullptr;
  // Focus is taken from the other elements of all windows before the target gets it, so the old
  // holder is told first.
  for (ZKWIND* o = gWINDLIST; o;) {
    ZKWIND* next = o->next;
    for (ZKELEMENT* e = o->elements; e;) {
      ZKELEMENT* en = e->next;
      if (e != target && (e->flags & ZK_ELEM_FOCUSED)) _ZK_ELEMENT_SETFOCUS(e, 0);
      if (!ZK_WIND_EXISTS(o)) break;
      e = en;
    }
    // The next pointer was read before the element calls; if that window has gone, the walk has no
    // valid way on.
    if (next && !ZK_WIND_EXISTS(next)) break;
    o = next;
  }
  if (!target || !ZK_WIND_EXISTS(w)) return;
  _ZK_ELEMENT_SETFOCUS(target, 1);
  if (!ZK_WIND_EXISTS(w)) return;
  w->focusElement = index;
  // focusPos follows the focus so that Tab goes on from here; gFOCUSINDEX stays 0 for an element
  // outside the chain.
  for (u16 i = 0; i < w->focusCount; ++i)
    if (w->focusChain[i].index == index) {
      w->focusPos = i;
      gFOCUSINDEX = index;
      break;
    }
}

u16 ZK_WIND_ADD_FOCUS(ZKWIND* w, i16 index) {
  if (!w) return 0;
  ZKELEMENT* e = ZK_ELEMENT_FIND_BY_INDEX(w->elements, u16(index));
  if (!e) return 0;
  for (u16 i = 0; i < w->focusCount; ++i)
    if (w->focusChain[i].index == u16(index)) return i;
  const u32 size = u32(w->focusCount + 1) * sizeof(ZK_WIND_FOCUS_ENTRY);
  // The flag and the count change only after the resize succeeds, so a failure leaves the chain's
  // contents as they were.
  if (!MEM_SET_SIZE_PTR(&w->focusChain, size)) return 0;
  e->flags |= ZK_ELEM_IN_CHAIN;
  w->focusChain[w->focusCount].index = u16(index);
  ++w->focusCount;
  // Text fields take dropped text: 8-bit, and Unicode in the smooth mode.
  if (e->type == ZK_ELEM_TEXT_FIELD) {
    ZK_DRAG_ADD_ELEMENT_FLAVOR(w, u16(index), FOURCC("TEXT"));
    if (ap.drawThroughCG) ZK_DRAG_ADD_ELEMENT_FLAVOR(w, u16(index), FOURCC("utxt"));
  }
  return 0;
}

// Closes the gap in place, keeping the order: forgetting 5 in 3, 5, 7 gives 3, 7, and a focusPos
// of 2 falls back to 0.
void _ZK_WIND_FOCUS_FORGET(ZKWIND* w, u16 index) {
  if (!w || !w->focusChain) return;
  u16 n = 0;
  for (u16 i = 0; i < w->focusCount; ++i)
    if (w->focusChain[i].index != index) w->focusChain[n++] = w->focusChain[i];
  w->focusCount = n;
  if (w->focusPos >= n) w->focusPos = 0;
  if (w->focusElement == index) w->focusElement = 0;
}

void _ZK_WIND_ADD_FOCUS_BUTTONS(ZKWIND* w) {
  const ZK_APBE_BEHA* beha = _ZK_WIND_BEHAVIOR();
  if (!w || !beha) return;
  const bool buttons = (beha->keyboardFlags & kFocusButtons) && w->view && (w->view->flags & ZK_VIEW_FLAG_DIALOG);
  const bool lists = (beha->keyboardFlags & kFocusLists) != 0;
  for (ZKELEMENT* e = w->elements; e; e = e->next) {
    if (e->flags & ZK_ELEM_IN_CHAIN) continue;
    const u16 t = e->type;
    // The range test relies on the button types having consecutive values from push button to
    // radio.
    if ((buttons && t >= ZK_ELEM_PUSH_BUTTON && t <= ZK_ELEM_RADIO) ||
        (lists && (t == ZK_ELEM_SLIDER || t == ZK_ELEM_ROW_VIEW || t == ZK_ELEM_POPUP)))
      ZK_WIND_ADD_FOCUS(w, i16(e->index));
  }
}

u16 ZK_WIND_NEXT_FOCUS(ZKWIND* w) {
  if (!w || !w->focusCount) return 0;
  // With a single entry Tab switches its focus off and on, without the eligibility test.
  if (w->focusCount == 1) {
    const u16 index = w->focusChain[0].index;
    ZKELEMENT* e = ZK_ELEMENT_FIND_BY_INDEX(w->elements, index);
    if (e && (e->flags & ZK_ELEM_FOCUSED)) {
      ZK_WIND_SETFOCUS(w, 0);
      return 0;
    }
    ZK_WIND_SETFOCUS(w, index);
    return index;
  }
  ZKWIND* win = w;
  u16 start = u16(w->focusPos + 1);
  if (start >= w->focusCount) {
    win = ZK_PANE_WALK_FWD(w);
    start = win->focusCount ? 0 : win->focusCount;
  }
  for (u16 i = start; i < win->focusCount; ++i)
    if (Eligible(win, win->focusChain[i].index)) return FocusAt(win, i);
  // Wraps round to the entries before the current one: with four entries and focusPos 1 the order
  // is 2, 3, 0.
  for (u16 i = 0; i < win->focusPos && i < win->focusCount; ++i)
    if (Eligible(win, win->focusChain[i].index)) return FocusAt(win, i);
  return 0;
}

u16 ZK_WIND_PREV_FOCUS(ZKWIND* w) {
  if (!w || !w->focusCount) return 0;
  if (w->focusCount == 1) return FocusAt(w, 0);
  // Signed, so that the downward loops can end at -1. With four entries and focusPos 2 the order
  // is 1, 0, 3.
  const i32 pos = w->focusPos;
  for (i32 i = (pos == 0 ? w->focusCount : pos) - 1; i >= 0; --i)
    if (Eligible(w, w->focusChain[i].index)) return FocusAt(w, u16(i));
  for (i32 i = w->focusCount - 1; i > pos; --i)
    if (Eligible(w, w->focusChain[i].index)) return FocusAt(w, u16(i));
  return 0;
}
