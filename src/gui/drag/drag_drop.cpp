// Drop tracking and receiving: the handlers of the platform's drag session,
// row-view serving (scroll bands, drop row, insertion mark), text and colour
// receipt, deferred deliveries, and drops from other programs.
#include <cstring>
#include <filesystem>
#include <string>

#include "core/event/event.h"
#include "core/fs/fs.h"
#include "core/mac/mac.h"
#include "core/mem/mem.h"
#include "core/msg/msg.h"
#include "gui/drag/drag.h"
#include "gui/drag/drag_internal.h"
#include "gui/drw/drw.h"
#include "gui/element/element.h"
#include "gui/gdi/gdi.h"
#include "gui/mouse/mouse.h"
#include "gui/pen/pen.h"
#include "gui/rv/rv.h"
#include "gui/te/te.h"
#include "gui/tn/tn.h"
#include "gui/view/view.h"
#include "gui/wind/wind.h"
#include "platform/clipboard/clipboard.h"
#include "platform/clock/clock.h"
#include "platform/fs/fs.h"
#include "platform/loop/loop.h"

namespace zkdrag {
namespace {

constexpr u32 kHoverFrames = 60;  // 2 seconds
constexpr i16 kHoverMessage = 48;  // the drag rested over a row view

// A drag without a source element leaves the cursor alone: the cursor changes in the tracking code
// are made only when this is true or when the target is the source itself.
bool Framework() { return gState.source.element != nullptr; }
// Two empty references are not the same, so "no target" never passes for "the target is the
// source".
bool Same(const ElemRef& a, const ElemRef& b) { return a.element && a.element == b.element && a.window == b.window; }

// The next window is read before the call because the hook may close the current one. If the hook
// closed the next window instead, that pointer is stale and the walk stops there, leaving the
// later windows uncalled.
void ToEveryWindow(i16 message) {
  for (ZKWIND* w = gWINDLIST; w;) {
    ZKWIND* next = w->next;
    _ZK_WIND_CALL(w, message, 0, nullptr, nullptr);
    if (next && !ZK_WIND_EXISTS(next)) break;
    w = next;
  }
}

// Takes the highlight and focus off the current target. The state is emptied before the focus
// changes, so code run by that change finds no target, and the element is checked again before its
// flag is touched.
void DropTarget() {
  if (!gState.target.element) return;
  const ElemRef t = gState.target;
  gState.target = ElemRef{};
  if (!Alive(t)) return;
  ZK_WIND_SETFOCUS(nullptr, 0);
  if (Alive(t)) t.element->flags &= ~u32(ZK_ELEM_DRAG_TARGET);
  if (Framework()) CU_SET(CU_DRAGGING);
}

// The handle is cleared first, also for a cancelled delay, so that CancelHover does not abort a
// finished one. The message goes to whatever row view is the target now, not to the one the delay
// was started for.
void HoverDone(i32 status, u32) {
  gState.hover = nullptr;
  if (status) return;  // cancelled
  const ElemRef t = gState.target;
  if (Alive(t) && t.element->type == ZK_ELEM_ROW_VIEW) _ZK_WIND_CALL(t.window, kHoverMessage, 0, t.element, nullptr);
}

void StartHover() {
  ZKD d{};
  ZKD_MAKE_FROM_FRAMES(&d, kHoverFrames);
  ZK_ASYNC_NEW_DELAY(&gState.hover, 0, &d, HoverDone, 0);
}

// Drag items count from 1, whereas the flavour positions within an item count from 0 (see
// ReceiveList).
bool DragHas(PLAT_DRAG* drag, u32 type) {
  for (u32 i = 1; i <= PLAT_DRAG_ITEM_COUNT(drag); ++i)
    if (PLAT_DRAG_HAS_FLAVOR(drag, i, type)) return true;
  return false;
}

// The area is the union of the element's rectangle and its focus rectangle, if that one isn't
// empty. A row view gains 15 pixels above and below: one from 100 to 300 is hit from 85 to 315,
// which keeps it the target while the mouse is in the parts of the scroll bands outside its
// content.
Rect HitArea(const ZKELEMENT* e) {
  Rect r = e->rect;
  const Rect& f = e->focusRect;
  if (f.right > f.left && f.bottom > f.top) {
    if (f.top < r.top) r.top = f.top;
    if (f.left < r.left) r.left = f.left;
    if (f.bottom > r.bottom) r.bottom = f.bottom;
    if (f.right > r.right) r.right = f.right;
  }
  if (e->type == ZK_ELEM_ROW_VIEW) r.top = i16(r.top - 15), r.bottom = i16(r.bottom + 15);
  return r;
}

bool Multi(const N_RowView* rv) { return rv->flags & N_RV_FLAG_MULTI; }

// Answers the id of the visible column under the point, not its position, and 0 when there is
// none. The right edge is excluded, so a point on the border of two adjoining columns belongs to
// the right one.
u16 ColumnUnder(N_RowView* rv, Point p) {
  for (u16 pos = 0; pos < rv->columnCount; ++pos) {
    if (rv->columns[pos].word & N_RV_COL_HIDDEN) continue;
    const Rect c = N_RV_GETNthCOL(rv, rv->contentRect, pos);
    if (p.h >= c.left && p.h < c.right) return u16(rv->columns[pos].word & N_RV_COL_ID_MASK);
  }
  return 0;
}

void StepBar(ZKELEMENT* bar, i32 delta) {
  // The sum is made in 64 bits because the value is unsigned: 0 with a step of -1 gives -1 and is
  // refused instead of wrapping to a huge number. With a maximum of 20, a step from 20 to 21 is
  // refused as well, so at either end nothing is redrawn or dispatched.
  const i64 v = i64(bar->value) + delta;
  if (v < 0 || v > i64(bar->maximum)) return;
  bar->value = u32(v);
  ZK_ELEMENT_DRAW(bar);
  ZK_ELEMENT_DISPATCH_VALCHANGED(bar, 1);
}

// Scroll bands, the drop row and its blinking insertion mark.
void ServeList(N_RowView* rv, Point p) {
  ZKWIND* w = rv->window;
  // A bar index of 0 means no vertical bar. Without one, or with a maximum of 0, there is nothing
  // to scroll and the bands below are off.
  ZKELEMENT* bar = rv->vBar ? ZK_ELEMENT_FIND_BY_INDEX(w->elements, u16(rv->vBar)) : nullptr;
  const Rect& c = rv->contentRect;
  const bool bands = bar && bar->maximum != 0;
  const bool across = p.h >= c.left && p.h < c.right;
  const bool moveCursor = gState.rowMove && Same(gState.target, gState.source);
  // The top band runs from 10 pixels above the content to 5 inside it: for a top of 100, from 90
  // to 104. It ends once the bar is at 0, so that the first row can then be dropped on like any
  // other.
  if (bands && across && p.v >= c.top - 10 && p.v < c.top + 5 && bar->value > 0) {
    gState.overList = 1;
    if (gState.dropRow != 0) {
      gState.dropRow = 0;
      if (Multi(rv)) N_RV_SELECT_NONE(rv, 1);
    }
    if (Framework()) CU_SET(ZK_DRAG_CURSOR_UP);
    StepBar(bar, -1);
    return;
  }
  // The bottom band runs from 5 pixels inside the content to 15 below it: for a bottom of 300,
  // from 295 to 314. It stays active at the end of the list, where it means "after the last row"
  // and the cursor no longer points down.
  if (bands && across && p.v >= c.bottom - 5 && p.v < c.bottom + 15) {
    gState.overList = 1;
    if (gState.dropRow != kNone) {
      gState.dropRow = kNone;
      if (Multi(rv)) N_RV_SELECT_NONE(rv, 1);
    }
    if (Framework())
      CU_SET(bar->value < bar->maximum ? ZK_DRAG_CURSOR_DOWN : moveCursor ? ZK_DRAG_CURSOR_MOVE : ZK_DRAG_CURSOR_ACCEPT);
    StepBar(bar, 1);
    return;
  }
  if (!DRW_PTINRECT(p, &c)) return;
  if (!gState.overList) {
    gState.overList = 1;
    // On first entry the phase is set to draw, so that the mark appears before it is first wiped.
    gState.blinkDeadline = 0;
    gState.blinkPhase = 1;
  }
  if (Framework()) CU_SET(moveCursor ? ZK_DRAG_CURSOR_MOVE : ZK_DRAG_CURSOR_ACCEPT);
  // With first row 5, a row height of 18 and the mouse 40 pixels below the top, 40 / 18 = 2 gives
  // row 7. A height of 0 is replaced by 1 to avoid a division by zero.
  const u32 row = rv->firstRow + u32(p.v - c.top) / (rv->rowHeight ? rv->rowHeight : 1);
  const bool inRows = row < rv->rowCount;
  if (inRows && rv->selectedRow != row) N_RV_SELECT_ITEM(rv, row);
  const u32 now = PLAT_CLOCK_TICKS();
  // Each move puts the mark back into its draw phase and sets the deadline 5 ticks ahead, so the
  // next change paints the mark rather than wiping it.
  if (p.h != gState.lastMouse.h || p.v != gState.lastMouse.v) {
    gState.blinkDeadline = now + 5;
    gState.blinkPhase = 1;
  }
  gState.lastMouse = p;
  const u32 sel = rv->selectedRow;
  // A newly selected row is served at once, the same row only after the deadline. The signed
  // difference keeps the comparison right when the tick counter wraps: a deadline of 0xFFFFFFFA
  // and a time of 4 give 10, which is past.
  if (sel < rv->rowCount && (sel != gState.blinkRow || i32(now - gState.blinkDeadline) > 0)) {
    gState.blinkRow = sel;
    if (gState.blinkPhase && N_RV_IS_ROW_VISIBLE(rv, sel)) {
      ZKGDI* g = ZK_WIND_GET_GDI(w);
      const Rect rr = N_RV_GETITEMRECT(rv, 1, 1, 0, sel);
      if (g) {
        ZKGDI_SAVE save{};
        GDI_ENTER(g, &save);
        ZK_PEN_SELECT(ZK_PEN_GET_STD(0), g);
        // Two pixels along the top edge of the row, across the whole content width: a row starting
        // at 136 is marked from 136 to 138.
        const Rect mark{rr.top, c.left, i16(rr.top + 2), c.right};
        DRW_PAINT_RECT(g, &mark);
        GDI_LEAVE(g, &save);
      }
    } else {
      // The other half of the blink: redrawing the row wipes the mark.
      N_RV_REDRAW_ONE(rv, sel);
    }
    gState.blinkPhase ^= 1;
    gState.blinkDeadline = now + 10;
  }
  // Tells TrackHandler which row may carry a mark. The band branches return before this point, so
  // moving into a band gets the old mark wiped.
  gState.marked = gState.target;
  gState.markedRow = gState.blinkRow;
  if (inRows) {
    gState.dropRow = u16(rv->selectedRow);
  } else {
    // Below the last row there is no row to name. ReceiveList turns this value into the row count.
    gState.dropRow = kNone;
    if (Multi(rv)) N_RV_SELECT_NONE(rv, 1);
  }
  gState.dropColumn = ColumnUnder(rv, p);
}

bool Option(PLAT_DRAG* drag) {
  u32 mods = 0;
  PLAT_DRAG_MOUSE(drag, nullptr, nullptr, &mods);
  return mods & PLAT_MOD_OPTION;
}

// One tracking step: finds the first registration under the mouse that takes the drag, makes it
// the target, settles whether rows may still move, and then serves the target's list or caret.
void InWindow(PLAT_WINDOW* pw, PLAT_DRAG* drag) {
  ZKWIND* under = WindowOf(pw);
  i16 gh = 0, gv = 0;
  PLAT_DRAG_MOUSE(drag, &gh, &gv, nullptr);
  // The session calls in every step; the hover delay counts from the last
  // move, so a resting mouse lets it run.
  const bool moved = gh != gState.hoverAt.h || gv != gState.hoverAt.v;
  gState.hoverAt = Point{gv, gh};
  const ElemRef wasTarget = gState.target;
  if (moved) CancelHover();
  Point local{gv, gh};
  if (under) ZK_VIEW_GLOBAL_TO_LOCAL_POINT(under->view, Point{gv, gh}, &local);
  bool accepted = false;
  for (size_t i = 0; i < gState.table.size(); ++i) {
    // A copy, with the table size read again each round, so the entry stays usable if the table
    // changes during the calls below.
    const Registration reg = gState.table[i];
    if (!reg.at.element || !reg.at.element->owner) {
      ZK_CORE_ERROR(PStr("Element Without an Owner!!"), -1, PStr("_ZK_DRAG_TRACK_HANDLER"));
      ZK_WIND_BEEP();
      continue;
    }
    if (!Alive(reg.at)) {
      ZK_CORE_ERROR(PStr("Element Owner is gone!!"), -1, PStr("_ZK_DRAG_TRACK_HANDLER"));
      ZK_WIND_BEEP();
      continue;
    }
    if (!reg.at.window->view) {
      ZK_CORE_ERROR(PStr("Element Owner->VIEW is gone!!"), -1, PStr("_ZK_DRAG_TRACK_HANDLER"));
      ZK_WIND_BEEP();
      continue;
    }
    ZKELEMENT* e = reg.at.element;
    // A null window under the mouse fails the first test, so its flags are read only when there is
    // a window.
    if (reg.at.window != under || !(e->flags & ZK_ELEM_VISIBLE) || (under->flags & ZK_WIND_SUPPRESSED)) continue;
    const Rect area = HitArea(e);
    if (!DRW_PTINRECT(local, &area)) continue;
    // Still over the current target: its flavours were checked when it became the target, so it is
    // kept without highlighting or focusing it again.
    if (Same(gState.target, reg.at)) {
      accepted = true;
      break;
    }
    // The old target is let go before the new element is asked, so it loses its highlight even if
    // the new one refuses.
    DropTarget();
    bool takes = reg.type == ZK_DRAG_ANY || DragHas(drag, reg.type);
    // The source may take its own drag only if the drag allowed it or if its rows are being moved.
    if (takes && Same(reg.at, gState.source) && !gState.selfOk && !gState.rowMove) takes = false;
    if (!takes) continue;
    gState.target = reg.at;
    if (Framework()) CU_SET(ZK_DRAG_CURSOR_ACCEPT);
    e->flags |= ZK_ELEM_DRAG_TARGET;
    ZK_WIND_SETFOCUS(reg.at.window, reg.at.index);
    accepted = true;
    break;
  }
  // Reaching another element ends the row move for good: the source row is forgotten, so coming
  // back to the source does not make it a reorder again.
  if (gState.target.element && !Same(gState.target, gState.source)) {
    gState.rowMove = 0;
    gState.sourceRow = kNone;
  }
  if (!gState.target.element && gState.source.element) {
    // Away from the source, over nothing: rows can no longer move.
    gState.rowMove = 0;
    gState.sourceRow = kNone;
  }
  // Three cases meet here. A hit serves its target. No hit and no target serves nothing. No hit
  // with a target still set means the mouse has left that element, and the last branch drops it.
  if (accepted || !gState.target.element) {
    // Holding Option turns a row move off, and nothing in this step turns it on again after the
    // key is released.
    if (Option(drag)) gState.rowMove = 0;
    const ElemRef t = gState.target;
    if (Alive(t)) {
      if (t.element->type == ZK_ELEM_ROW_VIEW && t.element->widgetState) {
        // The delay restarts on a move or when the target has just changed, so a mouse resting on
        // a list it has just entered is timed too.
        if (moved || !Same(wasTarget, t)) {
          CancelHover();
          StartHover();
        }
        ServeList(static_cast<N_RowView*>(t.element->widgetState), local);
      } else if (ZKTEXTED* te = ZK_TEXTED_FIND_BY_ELEMENT(t.element)) {
        // Kept in the state for the drop: ReceiveText and ReceiveEditorText insert at this offset.
        gState.caret = ZK_TEXTED_OFFSET_AT(te, local);
      }
    }
  } else if (gState.target.element) {
    DropTarget();
    gState.rowMove = 0;
  }
}

// --- Deliveries ---------------------------------------------------------------------------

struct Delivery {
  // Assigned by Defer. The deferred callback carries this number, not a pointer, since entries
  // shift in the vector as others are removed.
  u32 id;
  ElemRef target;
  // True for a row reorder, which uses the two rows and has a null list. Otherwise the list and
  // count are used and the rows are 0.
  bool reorder;
  u16 sourceRow, dropRow;
  ZK_DRAG_FLAVOR* list;
  u16 count;
};
std::vector<Delivery> gDeliveries;
u32 gNextDelivery = 1;

// Frees every data block whatever its flags say, then the list itself. A null list, as in a
// reorder, is ignored.
void FreeList(ZK_DRAG_FLAVOR* list, u16 count) {
  if (!list) return;
  for (u16 i = 0; i < count; ++i)
    if (list[i].data) MEM_DISPOSE_PTR(&list[i].data);
  MEM_DISPOSE_PTR(&list);
}

void Deliver(u32 id, u32, u32, u32) {
  for (size_t i = 0; i < gDeliveries.size(); ++i) {
    if (gDeliveries[i].id != id) continue;
    // The entry is copied and removed before the window hook runs, because the hook may start
    // something that adds deliveries and moves the vector's storage.
    Delivery d = gDeliveries[i];
    gDeliveries.erase(gDeliveries.begin() + long(i));
    if (d.reorder) {
      // Cleared before the hook is called, and also when the element has gone, so that a lost
      // reorder cannot stay pending.
      gState.reorderPending = 0;
      if (Alive(d.target))
        _ZK_WIND_CALL(d.target.window, ZK_WMSG_ROWS_SWAPPED, i16(d.sourceRow), d.target.element,
                      reinterpret_cast<void*>(uintptr_t(d.dropRow)));
      return;
    }
    // The element may have gone since the drop: its data is then freed unseen.
    if (Alive(d.target))
      _ZK_WIND_CALL(d.target.window, ZK_WMSG_DROP, i16(d.count), d.target.element, d.list);
    // The list lives only for the length of the hook call: a hook that wants to keep any of the
    // data must copy it.
    FreeList(d.list, d.count);
    return;
  }
}

// Takes over the flavour list. If no callback can be scheduled, the entry is withdrawn, the
// pending mark cleared and the list freed here, so the caller must not free it in either case.
void Defer(const Delivery& d) {
  Delivery k = d;
  k.id = gNextDelivery++;
  gDeliveries.push_back(k);
  if (!ZK_ASYNC_NEW_DEFERRED_CALLBACK(0, k.id, 0, 0, 0, Deliver)) {
    gDeliveries.pop_back();
    if (k.reorder) gState.reorderPending = 0;
    FreeList(k.list, k.count);
  }
}

// --- Text and colour ---------------------------------------------------------------------------

bool FirstFlavor(PLAT_DRAG* drag, u32 type, std::vector<u8>* out) {
  for (u32 i = 1; i <= PLAT_DRAG_ITEM_COUNT(drag); ++i)
    if (PLAT_DRAG_HAS_FLAVOR(drag, i, type) && PLAT_DRAG_GET_DATA(drag, i, type, out) == 0) return true;
  return false;
}

bool AsciiOnly(const std::vector<u16>& uni) {
  for (u16 u : uni)
    if (u >= 0x80) return false;
  return true;
}

// Prepares the text in 8-bit form, and for a UTF-8 field also as UTF-16 for its length check, then
// inserts it at the tracked caret. False means that nothing was inserted.
bool ReceiveText(const ElemRef& t, PLAT_DRAG* drag) {
  N_TextField* f = N_TN_OF(t.element);
  if (!f) return false;
  const bool utf8 = f->flags & N_TN_UTF8_MAX;
  std::vector<u8> raw;
  std::vector<u16> uni;
  const bool hasUni = FirstFlavor(drag, kUtxt, &raw);
  // Half the byte count gives the number of 16-bit units. An odd last byte is left out: 7 bytes
  // give 3 units.
  if (hasUni) uni.assign(reinterpret_cast<const u16*>(raw.data()), reinterpret_cast<const u16*>(raw.data()) + raw.size() / 2);
  std::string latin;  // the 8-bit text the editor holds
  if (!utf8) {
    std::vector<u8> text;
    // Tested before the 'TEXT' flavour is looked at, so a sender's own 8-bit version of such text
    // is not used either.
    if (hasUni && !AsciiOnly(uni)) {
      ZK_WIND_BEEP();  // no 8-bit field takes other characters
      return false;
    }
    if (FirstFlavor(drag, kText, &text)) latin.assign(text.begin(), text.end());
    else if (hasUni) latin.assign(uni.begin(), uni.end());
    else return false;
  } else {
    if (!hasUni) {
      std::vector<u8> text;
      if (!FirstFlavor(drag, kText, &text)) return false;
      // Only 8-bit text was offered. It is read as Latin-1 and widened, so that the length check
      // below has UTF-16 units to count.
      uni = PLAT_TEXT_UTF8_TO_UTF16(PLAT_TEXT_LATIN1_TO_UTF8(text.data(), u32(text.size())));
    }
    if (!PLAT_TEXT_UTF16_TO_LATIN1(uni.data(), u32(uni.size()), &latin)) {
      // Units below 0x100 keep their value and the others become a question mark: U+00E9 becomes
      // the byte 0xE9, U+20AC becomes '?'.
      for (u16 u : uni) latin += char(u < 0x100 ? u : '?');
    }
  }
  ZKTEXTED* te = f->editor;
  // Without an editor the dropped text replaces the field's whole text. It goes through a
  // length-prefixed string, so of 300 bytes only the first 255 arrive.
  if (!te) {
    Str255 s;
    const u32 n = latin.size() > 255 ? 255 : u32(latin.size());
    s[0] = u8(n);
    std::memcpy(s + 1, latin.data(), n);
    N_TN_SETTEXT(f, s);
    // A count of 0 with a null list tells the hook that the element has taken the data itself,
    // unlike the list that Deliver hands over.
    _ZK_WIND_CALL(t.window, ZK_WMSG_DROP, 0, t.element, nullptr);
    return true;
  }
  if (utf8) {
    if (N_TN_UTF8_LENGTH_FILTER(f, uni.data(), u32(uni.size() * 2))) {
      ZK_WIND_BEEP();
      return false;
    }
  } else if ((f->kind == N_TN_TEXT_LINES || f->kind == N_TN_CHOICE || f->kind == N_TN_PASSWORD) && f->maximum > 0 &&
             f64(ZK_TEXTED_COUNT_TEXT(te)) + f64(latin.size()) > f->maximum) {
    // The sum of held and dropped text is over the field's maximum: with a maximum of 20, 15 held
    // and 6 dropped make 21, and the drop is refused whole, not cut.
    ZK_WIND_BEEP();
    return false;
  }
  u32 at = gState.caret;
  if (Same(t, gState.source) && !Option(drag)) {
    // A move inside the field: the dragged selection goes first.
    u32 s0 = 0, s1 = 0;
    if (ZK_TEXTED_GET_SELECTION(te, &s0, &s1)) {
      if (s0 > s1) std::swap(s0, s1);
      ZK_TEXTED_EDIT(te, ZK_TEXTED_CLEAR);
      // Clearing the selection shifts the text behind it, so the caret must follow. With 3 to 7
      // selected, a caret at 10 moves to 6, one at 5 falls back to 3, and one at 2 stays.
      if (at >= s1) at -= s1 - s0;
      else if (at > s0) at = s0;
    }
  }
  // Counted after the clearing above, so that the caret cannot lie beyond the text that is left.
  const u32 count = ZK_TEXTED_COUNT_TEXT(te);
  if (at > count) at = count;
  ZK_TEXTED_SET_INSERT_TEXT(te, reinterpret_cast<const u8*>(latin.data()), u32(latin.size()), at);
  ZK_TEXTED_SET_SELECTION(te, at, at + u32(latin.size()));
  if (utf8 && te->callback) te->callback(te, ZK_TEXTED_MSG_CHANGED, nullptr, te->owner);
  _ZK_WIND_CALL(t.window, ZK_WMSG_DROP, 0, t.element, nullptr);
  return true;
}

// Text dropped on an element whose editor belongs to no text field (a text
// window's text): the 8-bit text, or Unicode text that converts to it, goes
// in at the caret. The editor's owner is asked first as for a typed key
// (message 1, with the key 0): a refusal takes nothing.
bool ReceiveEditorText(const ElemRef& t, ZKTEXTED* te, PLAT_DRAG* drag) {
  u16 none = 0;
  // A non-zero answer from the owner is the refusal. It comes before any flavour is read.
  if (te->callback && te->callback(te, ZK_TEXTED_MSG_KEY, &none, te->owner)) return false;
  std::vector<u8> raw;
  std::string latin;
  if (FirstFlavor(drag, kText, &raw)) {
    latin.assign(raw.begin(), raw.end());
  } else if (FirstFlavor(drag, kUtxt, &raw)) {
    const std::vector<u16> uni(reinterpret_cast<const u16*>(raw.data()),
                               reinterpret_cast<const u16*>(raw.data()) + raw.size() / 2);
    if (!PLAT_TEXT_UTF16_TO_LATIN1(uni.data(), u32(uni.size()), &latin)) {
      ZK_WIND_BEEP();  // the editor holds 8-bit text only
      return false;
    }
  } else {
    return false;
  }
  u32 at = gState.caret;
  const u32 count = ZK_TEXTED_COUNT_TEXT(te);
  if (at > count) at = count;
  ZK_TEXTED_SET_INSERT_TEXT(te, reinterpret_cast<const u8*>(latin.data()), u32(latin.size()), at);
  ZK_TEXTED_SET_SELECTION(te, at, at + u32(latin.size()));
  if (te->callback) te->callback(te, ZK_TEXTED_MSG_CHANGED, nullptr, te->owner);
  // The change callback may have closed the window or removed the element, so the target is
  // checked once more.
  if (Alive(t)) _ZK_WIND_CALL(t.window, ZK_WMSG_DROP, 0, t.element, nullptr);
  return true;
}

bool ReceiveColour(const ElemRef& t, PLAT_DRAG* drag) {
  std::vector<u8> data;
  if (!FirstFlavor(drag, kRgba, &data) || data.size() < sizeof(RGBColor)) return false;  // 6 bytes at least
  RGBColor c{};
  std::memcpy(&c, data.data(), sizeof c);
  ZK_ELEMENT_SETVAL_BY_TYPE(t.window, t.index, ZK_VAL_RGB, &c);
  if (Alive(t)) _ZK_WIND_CALL(t.window, ZK_WMSG_DROP, 0, t.element, nullptr);
  return true;
}

// Every flavour of every item but the sender's own and the empty ones.
bool ReceiveList(const ElemRef& t, PLAT_DRAG* drag, PLAT_WINDOW* pw) {
  std::vector<ZK_DRAG_FLAVOR> out;
  // Until the list is handed to Defer, the data blocks belong to this function, and every failing
  // exit has to free those gathered so far.
  auto fail = [&]() {
    for (auto& f : out)
      if (f.data) MEM_DISPOSE_PTR(&f.data);
    return false;
  };
  for (u32 item = 1; item <= PLAT_DRAG_ITEM_COUNT(drag); ++item) {
    for (u32 k = 0; k < PLAT_DRAG_FLAVOR_COUNT(drag, item); ++k) {
      u32 flags = 0;
      const u32 type = PLAT_DRAG_FLAVOR_TYPE(drag, item, k, &flags);
      if (flags & PLAT_DRAG_SENDER_ONLY) continue;
      std::vector<u8> data;
      if (PLAT_DRAG_GET_DATA(drag, item, type, &data) != 0 || data.empty()) continue;
      ZK_DRAG_FLAVOR f{};
      f.type = type;
      if (type == kHfs || type == kDiry) {
        if (data.size() != sizeof(PLAT_DRAG_HFS)) continue;  // not the 80-byte file flavour
        PLAT_DRAG_HFS h;
        std::memcpy(&h, data.data(), sizeof h);
        ZK_DRAG_FILE file = FileOf(h);
        // A folder arrives as its name within its parent. It is turned into a path and back to get
        // the folder's own id, recognised by an empty name. If any step fails, the location stays
        // in the named form.
        if (h.fileType == FOURCC("fold") && h.fileCreator == FOURCC("MACS")) {
          std::string path;
          ZK_FSPEC own;
          if (FT_FSSpec_TO_POSIX(&file.location, &path) && FT_FSSpec_FROM_POSIX(path.c_str(), &own) && own.name[0] == 0) {
            file.location = own;
            file.folder = 1;
          }
        }
        f.data = MEM_NEW_PTR(sizeof file, MEM_FLAGS_DEFAULT);
        if (!f.data) return fail();
        std::memcpy(f.data, &file, sizeof file);
        f.size = sizeof file;
        f.flags = ZK_DRAG_FLAVOR_BLOCK;
      } else {
        f.data = MEM_NEW_PTR(u32(data.size()), MEM_FLAGS_DEFAULT);
        if (!f.data) return fail();
        std::memcpy(f.data, data.data(), data.size());
        f.size = u32(data.size());
        f.flags = type == kPict ? ZK_DRAG_FLAVOR_HANDLE : ZK_DRAG_FLAVOR_KEEP;
      }
      out.push_back(f);
    }
  }
  // The count travels in 16 bits, so more than 65535 flavours are refused. An empty list counts as
  // not taken.
  if (out.empty() || out.size() > 0xFFFF) return fail();
  ZK_DRAG_FLAVOR* list = static_cast<ZK_DRAG_FLAVOR*>(MEM_NEW_PTR(u32(out.size() * sizeof(ZK_DRAG_FLAVOR)), MEM_FLAGS_DEFAULT));
  if (!list) return fail();
  std::memcpy(list, out.data(), out.size() * sizeof(ZK_DRAG_FLAVOR));
  // The drop rectangle, local to the target window.
  ZKWIND* into = WindowOf(pw);
  // The bounds are global. Both corners are converted separately, and without a window they stay
  // global.
  const CV_RECT b = PLAT_DRAG_ITEM_BOUNDS(drag, 1);
  Point a{b.top, b.left}, z{b.bottom, b.right};
  if (into) {
    ZK_VIEW_GLOBAL_TO_LOCAL_POINT(into->view, Point{b.top, b.left}, &a);
    ZK_VIEW_GLOBAL_TO_LOCAL_POINT(into->view, Point{b.bottom, b.right}, &z);
  }
  gState.dropRect = Rect{a.v, a.h, z.v, z.h};
  u16 row = 0;
  if (t.element->type == ZK_ELEM_ROW_VIEW && t.element->widgetState) {
    const auto* rv = static_cast<const N_RowView*>(t.element->widgetState);
    // Past the last row the count stands in for the row: a list of 12 rows, numbered 0 to 11,
    // gives 12.
    row = gState.dropRow != kNone ? gState.dropRow : u16(rv->rowCount);
  }
  list[0].row = row;
  list[0].column = gState.dropColumn;
  list[0].target = t.element;
  list[0].count = u16(out.size());
  Defer(Delivery{0, t, false, 0, 0, list, u16(out.size())});
  return true;
}

}  // namespace

void CancelHover() {
  // A delay that has left the async list is not aborted, but its handle is forgotten all the same.
  if (gState.hover && _ZK_ASYNC_IN_LIST(gState.hover)) ZK_ASYNC_ABORT(gState.hover, 0);
  gState.hover = nullptr;
}

// Follows the session's messages. Each call moves the last marked row aside and clears it. If the
// step does not mark a row again, the check at the end redraws the old one, so no insertion mark
// is left behind.
i16 TrackHandler(u16 message, PLAT_WINDOW* pw, void*, PLAT_DRAG* drag) {
  if (Off()) return 0;
  gState.markedBefore = gState.marked;
  gState.markedRowBefore = gState.markedRow;
  gState.marked = ElemRef{};
  switch (message) {
    case PLAT_DRAG_ENTER:
      gState.tracking = 1;
      gState.target = ElemRef{};
      gState.overList = 0;
      gState.dropRow = kNone;
      gState.dropColumn = 0;
      gState.blinkRow = 0xFFFFFFFF;
      gState.lastMouse = Point{-32000, -32000};
      // No source element means no source row, so move settings left from an earlier drag must not
      // apply to this one.
      if (!Framework()) {
        gState.rowMove = 0;
        gState.sourceRow = kNone;
        gState.selfOk = 0;
      }
      // Targets take the focus during tracking. The owner before that is remembered here and gets
      // it back on leaving or after the drop.
      gState.savedFocus = ZK_WIND_GETFOCUS(&gState.savedFocusIndex);
      ToEveryWindow(ZK_WMSG_DRAG_ENTERED);
      break;
    case PLAT_DRAG_IN_WINDOW:
      InWindow(pw, drag);
      break;
    case PLAT_DRAG_LEAVE_WINDOW:
      CancelHover();
      gState.rowMove = 0;
      DropTarget();
      break;
    case PLAT_DRAG_LEAVE:
      gState.tracking = 0;
      CancelHover();
      // Must come before the focus is restored, since dropping the target clears the focus.
      DropTarget();
      if (ZK_WIND_EXISTS(gState.savedFocus)) ZK_WIND_SETFOCUS(gState.savedFocus, gState.savedFocusIndex);
      ToEveryWindow(ZK_WMSG_DRAG_LEFT);
      break;
    default:
      break;
  }
  const ElemRef before = gState.markedBefore;
  if (before.element && !gState.marked.element && Alive(before) && before.element->type == ZK_ELEM_ROW_VIEW &&
      before.element->widgetState) {
    auto* rv = static_cast<N_RowView*>(before.element->widgetState);
    if (gState.markedRowBefore < rv->rowCount) N_RV_REDRAW_ONE(rv, gState.markedRowBefore);
  }
  return 0;
}

// Acts on the target that tracking has chosen, not on a new search. A row move within the source
// becomes a deferred reorder; anything else goes to the receiver for the element's kind.
i16 ReceiveHandler(PLAT_WINDOW* pw, void*, PLAT_DRAG* drag) {
  CancelHover();
  const ElemRef t = gState.target;
  if (Off() || !Alive(t)) return 0;
  bool done = false;
  if (Framework() && !Same(t, gState.source)) CU_SET(CU_DRAG_START);
  if (Same(t, gState.source)) {
    // A reorder needs both a source row and a real row to drop on. When one of these conditions
    // fails, the drop goes on to the ordinary receipt below.
    if (t.element->type == ZK_ELEM_ROW_VIEW && t.element->widgetState && gState.rowMove && gState.overList &&
        gState.sourceRow != kNone && gState.dropRow != kNone) {
      auto* rv = static_cast<N_RowView*>(t.element->widgetState);
      // Wipes an insertion mark that may still be on the selected row.
      if (rv->selectedRow < rv->rowCount) N_RV_REDRAW_ONE(rv, rv->selectedRow);
      gState.reorderPending = 1;
      Defer(Delivery{0, t, true, gState.sourceRow, gState.dropRow, nullptr, 0});
      PLAT_DRAG_SET_ACCEPTED(drag);
      done = true;
    } else {
      CU_SET(CU_DRAG_START);
    }
  }
  if (!done) {
    ZK_WIND_SETFOCUS(t.window, t.index);
    // Setting the focus may have removed the element, hence the new check. The element types come
    // before the search for an editor, so a text field goes through its own length checks.
    bool took = false;
    if (!Alive(t)) took = false;
    else if (t.element->type == ZK_ELEM_TEXT_FIELD) took = ReceiveText(t, drag);
    else if (t.element->type == ZK_ELEM_COLOR_PICKER) took = ReceiveColour(t, drag);
    else if (ZKTEXTED* te = ZK_TEXTED_FIND_BY_ELEMENT(t.element);
             te && (DragHas(drag, kText) || DragHas(drag, kUtxt)))
      took = ReceiveEditorText(t, te, drag);
    else took = ReceiveList(t, drag, pw);
    // ZK_DRAG_DROP_FILES and ZK_DRAG_DROP_TEXT read this mark as their answer, so it is set only
    // when the data was taken.
    if (took) PLAT_DRAG_SET_ACCEPTED(drag);
  }
  if (ZK_WIND_EXISTS(gState.savedFocus)) ZK_WIND_SETFOCUS(gState.savedFocus, gState.savedFocusIndex);
  else ZK_WIND_SETFOCUS(nullptr, 0);
  if (Framework()) CU_SET(CU_ARROW);
  gState.rowMove = 0;
  return 0;
}

}  // namespace zkdrag

using namespace zkdrag;

namespace {

u32 ModifiersNow() { return gMACOS ? gMACOS->modifiers : 0; }

}  // namespace

// The paths stand one after another, each ended by a zero byte, with an empty one closing the
// list: "/a", "/b" and then a lone zero.
u8 ZK_DRAG_DROP_FILES(const char* paths, Point where) {
  if (!paths || !*paths) return 0;
  std::vector<ZK_FSPEC> locations;
  PLAT_DRAG* drag = PLAT_DRAG_NEW(nullptr, nullptr);
  u32 item = 0;
  for (const char* p = paths; *p; p += std::strlen(p) + 1) {
    ZK_FSPEC location;
    FT_INIT_SPEC(&location);
    if (!FT_FSSpec_FROM_POSIX(p, &location)) continue;
    // Kept before the checks that may skip a file, and also without a drag, so the core's file
    // drop is still offered the files that never became flavours.
    locations.push_back(location);
    if (!drag) continue;
    std::error_code ec;
    // Trailing slashes are cut off, except for the root, because the last component of "/a/b/"
    // would otherwise be empty and the folder would have no name.
    std::string path(p);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const bool folder = std::filesystem::is_directory(path, ec);
    PLAT_DRAG_HFS h{};
    ZK_FSPEC named = location;
    if (folder) {
      // A folder travels named in its holding folder.
      const std::filesystem::path fp(path);
      ZK_FSPEC holder;
      if (!FT_FSSpec_FROM_POSIX(fp.parent_path().c_str(), &holder)) continue;
      const std::string name = pfs::NameFromHost(fp.filename().string());
      named = holder;
      named.name[0] = u8(name.size() > 255 ? 255 : name.size());
      std::memcpy(named.name + 1, name.data(), named.name[0]);
      h.fileType = FOURCC("fold");
      h.fileCreator = FOURCC("MACS");
    } else {
      ZK_FINFO info{};
      if (FT_GET_FINFO(&named, nullptr, nullptr, &info, nullptr, nullptr)) {
        h.fileType = info.type;
        h.fileCreator = info.creator;
        h.fdFlags = info.flags;
      }
    }
    if (named.name[0] > 63) continue;  // the file flavour holds 63 characters
    h.vRefNum = named.vRefNum;
    h.parID = named.parID;
    // Copies the length byte and the characters after it. The struct was zeroed, so the rest of
    // the name field is 0.
    std::memcpy(h.name, named.name, 1 + named.name[0]);
    // Raised only for files that get this far, so skipped ones leave no gap in the item numbers.
    ++item;
    PLAT_DRAG_ADD_FLAVOR(drag, item, kHfs, &h, sizeof h, 0);
    PLAT_DRAG_SET_BOUNDS(drag, item, CV_RECT{where.v, where.h, i16(where.v + 1), i16(where.h + 1)});
  }
  u8 taken = 0;
  if (drag && item) {
    PLAT_DRAG_DROP_AT(drag, where.h, where.v, ModifiersNow());
    taken = PLAT_DRAG_ACCEPTED(drag);
  }
  PLAT_DRAG_DISPOSE(drag);
  // Offers the files to the core one by one until a call answers non-zero. The answer to the
  // caller stays 0 even then.
  if (!taken)
    for (const ZK_FSPEC& s : locations)
      if (_ZK_CORE_DISPATCH_FILE_DROP(reinterpret_cast<const u8*>(&s))) break;
  return taken;
}

u8 ZK_DRAG_DROP_TEXT(const char* utf8, Point where) {
  if (!utf8 || !*utf8) return 0;
  PLAT_DRAG* drag = PLAT_DRAG_NEW(nullptr, nullptr);
  if (!drag) return 0;
  const std::vector<u16> uni = PLAT_TEXT_UTF8_TO_UTF16(utf8);
  // Both flavours belong to item 1, as two forms of the same text. The size is in bytes, two for
  // each unit.
  PLAT_DRAG_ADD_FLAVOR(drag, 1, kUtxt, uni.data(), u32(uni.size() * 2), 0);
  std::string latin;
  if (PLAT_TEXT_UTF16_TO_LATIN1(uni.data(), u32(uni.size()), &latin))
    PLAT_DRAG_ADD_FLAVOR(drag, 1, kText, latin.data(), u32(latin.size()), 0);
  PLAT_DRAG_SET_BOUNDS(drag, 1, CV_RECT{where.v, where.h, i16(where.v + 1), i16(where.h + 1)});
  PLAT_DRAG_DROP_AT(drag, where.h, where.v, ModifiersNow());
  const u8 taken = PLAT_DRAG_ACCEPTED(drag);
  PLAT_DRAG_DISPOSE(drag);
  return taken;
}
