// Window events: the views' click hook, the standard handler, broadcasts,
// simulated hits, keys and the edit menu.
#include <cstring>
#include <vector>

#include "core/core/core.h"
#include "core/event/event.h"
#include "gui/drw/drw.h"
#include "gui/te/te.h"
#include "gui/view/view.h"
#include "gui/wind/wind.h"
#include "platform/clock/clock.h"
#include "platform/screen/screen.h"

namespace {

constexpr u32 kModShift = 1;
constexpr u32 kModOption = 2;

// Element types 0 to 127 have a slot. The setter ignores a larger type and the getter answers null
// for it, so neither reaches past the table.
constexpr u16 kHitProcs = 128;
ZK_WIND_HIT_PROC gHitProcs[kHitProcs] = {};
ZK_WIND_CONTEXT_PROC gContextProc = nullptr;

bool Built(ZKWIND* w) { return w && (w->flags & ZK_WIND_BUILT); }

// Both pointers are null until a row view registers them, which is why each use tests the pointer
// first.
ZK_WIND_CELL_EDIT_PROCS gCellEdit{};

// Ends a row view's in-place cell edit held by this window, unless the
// click is on the edit's own field. True when an edit was ended.
bool EndCellEdit(ZKWIND* w, const ZKELEMENT* clicked = nullptr) {
  u16 field = 0;
  // The query also fills in field, which the next line needs. When another window holds the edit,
  // that edit is left alone.
  if (!gCellEdit.end || ZK_WIND_GET_CELL_EDIT(&field, nullptr) != w) return false;
  if (clicked && clicked->index == field) return false;
  gCellEdit.end();
  return true;
}

u32 Click(ZKWIND* w, Point* where) {
  const Point p = where ? *where : Point{0, 0};
  ZKELEMENT* e = ZK_ELEMENT_FIND_BY_CLICK(w->elements, p);
  // Ending the edit can remove elements, so e may be stale afterwards and is looked up again by
  // the same point.
  if (EndCellEdit(w, e)) {
    // The edit's field is gone and the owner has been told; look again.
    if (!ZK_WIND_EXISTS(w)) return 0;
    e = ZK_ELEMENT_FIND_BY_CLICK(w->elements, p);
  }
  if (gContextProc && gContextProc(w, e ? e->index : 0)) return 0;
  if (!ZK_WIND_EXISTS(w)) return 0;
  if (!e) {
    ZK_WIND_SETFOCUS(w, 0);
    _ZK_WIND_CALL(w, ZK_WMSG_CLICK, 0, nullptr, where);
    return 0;
  }
  // A non-zero answer swallows the click: no tracking, no focus change and no hit message follow.
  if (_ZK_WIND_CALL(w, ZK_WMSG_PRE_CLICK, 0, e, where)) return 0;
  if (!ZK_WIND_EXISTS(w)) return 0;
  if (e->flags & ZK_ELEM_ENABLED) {
    // A placeholder is not tracked and takes no focus; its hit goes straight to the hook.
    if (e->type != ZK_ELEM_PLACEHOLDER) {
      // Zero from the tracking ends the click here, before the focus is moved or message 14 is
      // sent.
      if (!_ZK_ELEMENT_TRACK(e, ZK_ELEMENT_PACK_POINT(p))) return 0;
      if (!ZK_WIND_EXISTS(w)) return 0;
      // A linked element hands the focus to its partner: with index 7 and link 3 the focus goes to
      // 3, while the hit message below still names element 7.
      ZK_WIND_SETFOCUS(w, e->link ? e->link : e->index);
    }
    _ZK_WIND_CALL(w, ZK_WMSG_HIT, 0, e, where);
    return 1;
  }
  _ZK_WIND_CALL(w, ZK_WMSG_DISABLED_HIT, 0, e, where);
  return 1;
}

u32 CloseBox(ZKWIND* w) {
  // Asked before anything is touched, so a refusal leaves the cell edit and the focus to stand.
  // The answer 1 reports the refusal; a close that went ahead answers 0.
  if (!ZK_WIND_KILL_CHECK(w)) return 1;
  EndCellEdit(w);
  if (gFOCUSWINDOW == w) ZK_WIND_SETFOCUS(w, 0);
  // In a dialog the close box counts as a click on the cancel button, so the hook sees an ordinary
  // hit. Only a dialog without such a button is ended directly, with result 0.
  if (w->flags & ZK_WIND_DIALOG) {
    ZKELEMENT* cancel = ZK_ELEMENT_FIND_CANCEL(w->elements);
    if (cancel) ZK_WIND_HIT_ELEMENT(w, i16(cancel->index));
    else ZK_DLG_DONE(w, 0);
    return 0;
  }
  if ((ZK_CORE_GET_MODKEYS() & kModOption) && !(w->flags & ZK_WIND_PANE_CHILD)) {
    // Copied because w is itself in the list and may be destroyed during the walk, while the class
    // is still compared for the windows after it.
    const u32 cls = w->classId;
    for (ZKWIND* o = gWINDLIST; o;) {
      ZKWIND* next = o->next;
      if (!(o->flags & ZK_WIND_PANE_CHILD) && o->classId == cls) {
        if (gFOCUSWINDOW == o) ZK_WIND_SETFOCUS(nullptr, 0);
        // A non-zero answer stops the walk, and the remaining windows of the class stay open.
        if (_ZK_WIND_CALL(o, ZK_WMSG_CLOSE_BOX, 0, nullptr, nullptr)) break;
      }
      if (next && !ZK_WIND_EXISTS(next)) break;
      o = next;
    }
    return 0;
  }
  _ZK_WIND_CALL(w, ZK_WMSG_CLOSE_BOX, 0, nullptr, nullptr);
  return 0;
}

// Without a size hook the window hook gets the proposed size as message 12 and its answer is
// returned. With one, the size hook settles the size and the window hook is not called here.
u32 Grow(ZKWIND* w, Point* size) {
  EndCellEdit(w);
  if (!w->sizeHook) return _ZK_WIND_CALL(w, ZK_WMSG_GROW, 0, nullptr, size);
  if (!size) return 1;
  u16 width = u16(size->h), height = u16(size->v);
  ZKGDI* gdi = ZK_VIEW_GET_GDI(w->view);
  GDI_SET_DRAW_LOCK(gdi, 1);
  const u8 apply = w->sizeHook(w, &width, &height);
  GDI_SET_DRAW_LOCK(gdi, 0);
  if (apply) ZK_VIEW_SET_SIZE(w->view, i16(width), i16(height), 1);
  // The size goes back to the caller even when the hook answered 0 and the view kept its size. For
  // a proposal of 300 by 200 that the hook widens to 320 with answer 1, the view and the point
  // both become 320 by 200.
  size->h = i16(width);
  size->v = i16(height);
  return 1;
}

}  // namespace

u32 _ZK_WIND_CLICKHOOK(ZK_VIEW*, u32 message, uintptr_t parameter, uintptr_t owner) {
  return _ZK_WIND_CLICKHOOK_WIND(reinterpret_cast<ZKWIND*>(owner), i16(message), reinterpret_cast<void*>(parameter));
}

u32 _ZK_WIND_CLICKHOOK_WIND(ZKWIND* w, i16 message, void* data) {
  // The order matters: ZK_WIND_EXISTS must confirm the pointer before Built reads the window's
  // flags. Events that arrive before ZK_WIND_BUILT is set are dropped with answer 0.
  if (!ZK_WIND_EXISTS(w) || !Built(w)) return 0;
  switch (message) {
    case ZK_WMSG_CLICK:
      return Click(w, static_cast<Point*>(data));
    case ZK_WMSG_DRAG_BAR:
      EndCellEdit(w);
      return _ZK_WIND_CALL(w, ZK_WMSG_DRAG_BAR, 0, nullptr, data);
    case ZK_WMSG_ACTIVATE:
      // Only dialog and document views take the keyboard focus back on activation; other windows
      // become active without claiming it. The focus is set before the hook hears of the
      // activation.
      if (w->view && (w->view->flags & (ZK_VIEW_FLAG_DIALOG | ZK_VIEW_FLAG_DOCUMENT)))
        ZK_WIND_SETFOCUS(w, w->focusElement);
      _ZK_WIND_CALL(w, ZK_WMSG_ACTIVATE, 0, nullptr, nullptr);
      return 0;
    case ZK_WMSG_DEACTIVATE:
      EndCellEdit(w);
      _ZK_WIND_CALL(w, ZK_WMSG_DEACTIVATE, 0, nullptr, nullptr);
      return 0;
    case ZK_WMSG_DRAW:
      // The hook draws first and the elements go on top of its drawing. The hook may have
      // destroyed, hidden or suppressed the window, so all of that is tested after the call.
      _ZK_WIND_CALL(w, ZK_WMSG_DRAW, 0, nullptr, nullptr);
      if (ZK_WIND_EXISTS(w) && !(w->flags & ZK_WIND_SUPPRESSED) && w->view && ZK_VIEW_IS_VISIBLE(w->view))
        _ZK_ELEMENT_DRAW_ALL(w->elements);
      return 0;
    case ZK_WMSG_GROW:
      return Grow(w, static_cast<Point*>(data));
    case ZK_WMSG_CLOSE_BOX:
      if (w->view && (w->view->flags & ZK_VIEW_FLAG_CLOSE)) return CloseBox(w);
      return _ZK_WIND_CALL(w, ZK_WMSG_CLOSE_BOX, 0, nullptr, data);
    case ZK_WMSG_ZOOM:
      _ZK_WIND_CALL(w, ZK_WMSG_ZOOM, 4, nullptr, nullptr);
      return 0;
    case ZK_WMSG_WHEEL: {
      // The wheel goes to the element under the point, not to the focused one; without a point or
      // a match the hook gets a null element.
      ZKELEMENT* e = data ? ZK_ELEMENT_FIND_BY_POINT(w->elements, *static_cast<Point*>(data)) : nullptr;
      return _ZK_WIND_CALL(w, ZK_WMSG_WHEEL, gMOUSE_WHEEL_DELTA, e, data);
    }
    case ZK_WMSG_CLOSING:
      if (w->flags & ZK_WIND_CLOSING_SENT) return 0;
      // Set before the call, so a hook that starts closing the window again from inside this
      // message does not receive it twice. Message 19 below works the same way.
      w->flags |= ZK_WIND_CLOSING_SENT;
      return _ZK_WIND_CALL(w, message, 0, nullptr, data);
    case ZK_WMSG_DISPOSED:
      if (w->flags & ZK_WIND_DISPOSED_SENT) return 0;
      w->flags |= ZK_WIND_DISPOSED_SENT;
      return _ZK_WIND_CALL(w, message, 0, nullptr, data);
    default:
      return _ZK_WIND_CALL(w, message, 0, nullptr, data);
  }
}

void ZK_WIND_SET_HIT_PROC(u16 type, ZK_WIND_HIT_PROC proc) {
  if (type < kHitProcs) gHitProcs[type] = proc;
}

void ZK_WIND_SET_CONTEXT_PROC(ZK_WIND_CONTEXT_PROC proc) { gContextProc = proc; }

void ZK_WIND_SET_CELL_EDIT_PROCS(ZK_WIND_CELL_EDIT_PROCS procs) { gCellEdit = procs; }

ZKWIND* ZK_WIND_GET_CELL_EDIT(u16* field, u16* list) {
  // Cleared first so that callers read 0, meaning no element, when no procedures are registered.
  if (field) *field = 0;
  if (list) *list = 0;
  return gCellEdit.current ? gCellEdit.current(field, list) : nullptr;
}

ZK_WIND_HIT_PROC ZK_WIND_GET_HIT_PROC(u16 type) { return type < kHitProcs ? gHitProcs[type] : nullptr; }

// Hooks pass on the messages they do not handle themselves. The index is unused because the
// element carries its own.
u32 ZK_WIND_HANDLE_STD_EVENT(ZKWIND* w, u16 message, u16 parameter, i16, ZKELEMENT* e, void* data) {
  if (!w || message < 3 || message > 66) return 0;
  switch (message) {
    case ZK_WMSG_CLOSE_BOX:
      if (w->flags & ZK_WIND_DIALOG) ZK_DLG_DONE(w, 0);
      else ZK_WIND_HIDE(w);
      return 1;
    case ZK_WMSG_ZOOM:
      if (w->view) ZK_VIEW_ZOOM(w->view, parameter);
      return 0;
    case ZK_WMSG_ACTIVATE:
    case ZK_WMSG_DEACTIVATE:
      if (w->flags & ZK_WIND_DIALOG) {
        // The cancel and default buttons follow the dialog's activation: state 1 while it is
        // active, 0 otherwise.
        const u8 on = message == ZK_WMSG_ACTIVATE;
        if (ZKELEMENT* c = ZK_ELEMENT_FIND_CANCEL(w->elements)) ZK_ELEMENT_SETSTATE(w, c->index, on);
        if (ZKELEMENT* d = ZK_ELEMENT_FIND_DEFAULT(w->elements)) ZK_ELEMENT_SETSTATE(w, d->index, on);
      }
      return 0;
    case ZK_WMSG_HIT:
      if (!e) return 0;
      switch (e->type) {
        case ZK_ELEM_PUSH_BUTTON:
          if (w->flags & ZK_WIND_DIALOG) {
            // Cancel is tested first, so a button carrying both flags ends the dialog with 0. A
            // push button with neither flag, or outside a dialog, has no standard action.
            if (e->flags & ZK_ELEM_CANCEL) ZK_DLG_DONE(w, 0);
            else if (e->flags & ZK_ELEM_DEFAULT) ZK_DLG_DONE(w, 1);
          }
          break;
        case ZK_ELEM_CHECK_BOX:
        case ZK_ELEM_RADIO:
        case ZK_ELEM_ICON_BUTTON:
          ZK_ELEMENT_FLIP(w, e->index);
          break;
        default:
          // Sliders, text fields, row views, popups, rasters, colour pickers,
          // tab controls and dividers handle their clicks in their widgets.
          if (ZK_WIND_HIT_PROC proc = ZK_WIND_GET_HIT_PROC(e->type)) proc(w, e, nullptr);
          break;
      }
      return 0;
    case ZK_WMSG_CURSOR: {
      if (!data) return 0;
      const Point p = *static_cast<Point*>(data);
      // Elements are tried newest first. One that contains the point but names no cursor (0) is
      // passed over, so an older element beneath it can still decide.
      for (ZKELEMENT* x = w->elements; x; x = x->next) {
        if (!DRW_PTINRECT(p, &x->rect)) continue;
        if (const u16 id = _ZK_ELEMENT_DETERMIN_CURSOR(x, p)) return id;
      }
      return 0;
    }
    case ZK_WMSG_WHEEL: {
      if (!e) return 0;
      // The parameter arrives unsigned, and the cast restores the sign: a delta of -3 comes in as
      // 65533 and becomes -3 again. The element receives the address of this local, which is valid
      // only during the call.
      i16 delta = i16(parameter);
      return ZK_ELEMENT_DISPATCH_MESSAGE(e, ZK_ELEM_MSG_WHEEL, 0, reinterpret_cast<uintptr_t>(&delta), 0);
    }
    case ZK_WMSG_END_CELL_EDIT:
      if (gCellEdit.end) gCellEdit.end();
      return 0;
    default:
      // Printing is not available: message 66 prints nothing.
      return 0;
  }
}

// Offers the message to the windows in list order until one answers non-zero, and returns that
// answer. Class 0 matches every window. The hook is called directly, so it gets the caller's index
// with a null element.
u32 ZK_WIND_SEND_EVENT(i16 message, i16 parameter, i16 index, uintptr_t data, u8 alsoInactive, u32 classId) {
  // Printing is not available, so page setup opens no dialog.
  if (message == ZK_WMSG_PAGE_SETUP) return 1;
  for (ZKWIND* w = gWINDLIST; w;) {
    ZKWIND* next = w->next;
    const bool skip = (classId && w->classId != classId) || (!alsoInactive && !ZK_VIEW_IS_ACTIVE(w->view));
    if (!skip && w->hook) {
      const u32 r = w->hook(w, message, parameter, index, nullptr, reinterpret_cast<void*>(data), w->userData);
      if (r) return r;
      if (next && !ZK_WIND_EXISTS(next)) return 0;
    }
    w = next;
  }
  return 0;
}

namespace {

// A button shown pressed by a simulated hit, until the platform clock has
// moved on by four frames (eight ticks); the window idle puts it back.
struct HitFlash {
  ZKWIND* window;
  // Kept as an index rather than a pointer, because the element may be removed or replaced before
  // the time is up.
  u16 index;
  u16 before;
  u32 due;  // ticks
};
std::vector<HitFlash> gHitFlashes;

bool Flashes(const ZKELEMENT* e) {
  return e->type == ZK_ELEM_PUSH_BUTTON || e->type == ZK_ELEM_ICON_BUTTON || e->type == ZK_ELEM_IMAGE_BUTTON;
}

}  // namespace

void _ZK_WIND_HIT_FLASH_IDLE() {
  for (size_t i = 0; i < gHitFlashes.size();) {
    const HitFlash f = gHitFlashes[i];
    // The signed difference keeps working when the tick counter wraps: with due at 5 and the clock
    // at 0xFFFFFFFE the result is -7, so the button stays pressed. An entry whose window is gone
    // falls through and is dropped at once.
    if (ZK_WIND_EXISTS(f.window) && i32(PLAT_CLOCK_TICKS() - f.due) < 0) {
      ++i;
      continue;
    }
    // The entry goes before the value is put back, and f is a copy, so nothing here refers into
    // the list if that call changes it. The index stays put because the next entry moves into this
    // place.
    gHitFlashes.erase(gHitFlashes.begin() + std::ptrdiff_t(i));
    if (!ZK_WIND_EXISTS(f.window)) continue;
    // A value the hit's handler set meanwhile stays.
    ZKELEMENT* e = ZK_ELEMENT_FIND_BY_INDEX(f.window->elements, f.index);
    if (e && e->value == 4) ZK_ELEMENT_SETVAL(f.window, f.index, f.before);
  }
}

void _ZK_WIND_HIT_FLASH_FORGET(ZKWIND* w) {
  for (size_t i = 0; i < gHitFlashes.size();)
    if (gHitFlashes[i].window == w) gHitFlashes.erase(gHitFlashes.begin() + std::ptrdiff_t(i));
    else ++i;
}

// Sends the hit directly, without the tracking, focus change, message 29 or context check of a
// real click.
void ZK_WIND_HIT_ELEMENT(ZKWIND* w, i16 index) {
  if (!ZK_WIND_EXISTS(w)) return;
  ZKELEMENT* e = ZK_ELEMENT_FIND_BY_INDEX(w->elements, u16(index));
  if (!e || (e->flags & (ZK_ELEM_ENABLED | ZK_ELEM_VISIBLE)) != (ZK_ELEM_ENABLED | ZK_ELEM_VISIBLE)) return;
  // The pressed look follows the platform clock instead of holding the
  // main loop: the hit goes out at once.
  if (Flashes(e)) {
    u16 before = u16(e->value);
    // A button hit again while still pressed already has the value 4. Saving that would leave it
    // pressed for good, so the value from the first hit is carried over and the old entry
    // replaced, which also restarts the time.
    for (size_t i = 0; i < gHitFlashes.size(); ++i)
      if (gHitFlashes[i].window == w && gHitFlashes[i].index == u16(index)) {
        before = gHitFlashes[i].before;
        gHitFlashes.erase(gHitFlashes.begin() + std::ptrdiff_t(i));
        break;
      }
    ZK_ELEMENT_SETVAL(w, u16(index), 4);
    if (!ZK_WIND_EXISTS(w)) return;
    if (w->view) PLAT_SCREEN_DAMAGE();
    // Recorded before the hit goes out, so that if the hook destroys the window,
    // _ZK_WIND_HIT_FLASH_FORGET can find the entry.
    gHitFlashes.push_back({w, u16(index), before, PLAT_CLOCK_TICKS() + 8});
    e = ZK_ELEMENT_FIND_BY_INDEX(w->elements, u16(index));
    if (!e) return;
  }
  // The vertical coordinate comes first. A rectangle with top 10, left 40, bottom 30 and right 100
  // gives the point (20, 70).
  Point centre{i16((e->rect.top + e->rect.bottom) / 2), i16((e->rect.left + e->rect.right) / 2)};
  _ZK_WIND_CALL(w, ZK_WMSG_HIT, 0, e, &centre);
}

void ZK_WIND_HIT_CLOSEBOX(ZKWIND* w) {
  if (!ZK_WIND_EXISTS(w) || !w->view || !(w->view->flags & ZK_VIEW_FLAG_CLOSE)) return;
  // Unlike a click on the box itself, this sends message 3 to the hook even for a dialog and does
  // not look for a cancel button.
  if (ZK_WIND_KILL_CHECK(w)) _ZK_WIND_CALL(w, ZK_WMSG_CLOSE_BOX, 0, nullptr, nullptr);
  else ZK_WIND_BEEP();
}

u16 ZK_WIND_DISPATCH_KEY_FILTER_MSG(void* keyRecord) {
  const u16 key = keyRecord ? u16(static_cast<EventRecord*>(keyRecord)->message & 0xFF) : 0;
  return ZK_WIND_DISPATCH_KEY_FILTER_KEY(key, keyRecord);
}

// Hooks see the key first, then the text editor. Answers 2 when a hook answered 2, 1 when the key
// was used up or passed on here in changed form, and 0 when it is still to be handled.
u16 ZK_WIND_DISPATCH_KEY_FILTER_KEY(u16 key, void* keyRecord) {
  // The window of the focused text editor gets the editor's element.
  ZKWIND* editorWindow = nullptr;
  ZKTEXTED* editor = ZK_TEXTED_GET_THE_ONE(&editorWindow);
  for (ZKWIND* w = gWINDLIST; w;) {
    ZKWIND* next = w->next;
    if (Built(w) && !(w->flags & ZK_WIND_SUPPRESSED) && ZK_VIEW_IS_ACTIVE(w->view) && w->hook) {
      ZKELEMENT* e = (editor && w == editorWindow) ? editor->element : nullptr;
      const u32 r = w->hook(w, ZK_WMSG_KEY_FILTER, i16(key), e ? i16(e->index) : 0, e, keyRecord, w->userData);
      if (r == 2) return 2;
      // Answer 1 only ends the round of hooks; the text editor below still gets the key. Answer 2
      // stops everything, before lastKey is set.
      if (r == 1) break;
      if (next && !ZK_WIND_EXISTS(next)) break;
    }
    w = next;
  }
  ap.lastKey = key;
  // Our text editor takes typed keys in both drawing modes. A key its owner
  // used up (set to 0) goes no further; one it changed without applying it
  // (Return becoming Tab) goes on to the windows as changed.
  const u16 typed = key;
  if (_ZK_TEXTED_KEY(&key)) return 1;
  if (editor && typed && !key) return 1;
  // With 13 turned into 9, the windows get a Tab, which moves the focus in the window that holds
  // it. Answer 1 keeps the caller from handling the typed key as well.
  if (key && key != typed) {
    _ZK_WIND_KEY_ALL(key);
    return 1;
  }
  return 0;
}

void _ZK_WIND_KEY_ALL(u16 key) {
  for (ZKWIND* w = gWINDLIST; w;) {
    ZKWIND* next = w->next;
    if (Built(w) && ZK_VIEW_IS_ACTIVE(w->view)) {
      // Tab in the focus window moves the focus, and the walk ends there, so windows later in the
      // list do not see it. The hook is still told, but its answer does not affect the move, which
      // is already done.
      if (key == 9 && w == ZK_WIND_GETFOCUS(nullptr)) {
        if (ZK_CORE_GET_MODKEYS() & kModShift) ZK_WIND_PREV_FOCUS(w);
        else ZK_WIND_NEXT_FOCUS(w);
        if (ZK_WIND_EXISTS(w)) _ZK_WIND_CALL(w, ZK_WMSG_KEY, 9, nullptr, nullptr);
        return;
      }
      ZK_WIND_HANDLE_KEY_EVENT(w, key);
    }
    if (next && !ZK_WIND_EXISTS(next)) return;
    w = next;
  }
}

void ZK_WIND_HANDLE_KEY_EVENT(ZKWIND* w, u16 key) {
  if (!ZK_WIND_EXISTS(w)) return;
  // The focused element has the first claim, and the hook gets only what it leaves. The element's
  // key handling may close the window, hence the second check.
  if (!ZK_WIND_HANDLE_AUTOKEY(w, key) && ZK_WIND_EXISTS(w)) _ZK_WIND_CALL(w, ZK_WMSG_KEY, i16(key), nullptr, nullptr);
}

u8 ZK_WIND_HANDLE_AUTOKEY(ZKWIND* w, u16 key) {
  u16 index = 0;
  // Answers 0 when another window has the focus or no element does, so the key falls to the
  // window's hook.
  if (!w || ZK_WIND_GETFOCUS(&index) != w || !index) return 0;
  ZKELEMENT* e = ZK_ELEMENT_FIND_BY_INDEX(w->elements, index);
  return e ? _ZK_ELEMENT_KEY(e, key) : 0;
}

// The command numbers double as window messages, for example 53 for copy. The text editor is tried
// first, then the focus window, then the top dialog or, failing that, the top window. The answer
// is 1 on every path.
u8 ZK_WIND_HANDLE_EDIT_MENU(u16 command) {
  if (_ZK_TEXTED_CMD(i16(command))) return 1;
  u16 index = 0;
  ZKWIND* w = ZK_WIND_GETFOCUS(&index);
  if (w) {
    // The window has the focus but none of its elements does. Its remembered element is focused
    // again and the index read back, so the command reaches that element if the focus took.
    if (!index && w->focusElement) {
      ZK_WIND_SETFOCUS(w, w->focusElement);
      ZK_WIND_GETFOCUS(&index);
    }
    ZKELEMENT* e = index ? ZK_ELEMENT_FIND_BY_INDEX(w->elements, index) : nullptr;
    _ZK_WIND_CALL(w, i16(command), 0, e, nullptr);
    return 1;
  }
  ZKWIND* target = ZK_WIND_GET_TOP_DIALOG();
  if (!target) target = ZK_WIND_GET_TOP_WINDOW();
  _ZK_WIND_CALL(target, i16(command), 0, nullptr, nullptr);
  return 1;
}

u8 _ZK_WIND_DIALOG_ON_TOP() { return ZK_WIND_GET_TOP_DIALOG() ? 1 : 0; }

u8 _ZK_WIND_DIALOG_KEY(u16 key) {
  ZKWIND* w = ZK_WIND_GET_TOP_DIALOG();
  if (!w) return 0;
  // Key 27 picks the cancel button and any other value the default button; the key is not filtered
  // here.
  ZKELEMENT* e = key == 27 ? ZK_ELEMENT_FIND_CANCEL(w->elements) : ZK_ELEMENT_FIND_DEFAULT(w->elements);
  // Tested here as well because ZK_WIND_HIT_ELEMENT gives no answer, and 1 must mean that a button
  // could be hit.
  if (!e || (e->flags & (ZK_ELEM_ENABLED | ZK_ELEM_VISIBLE)) != (ZK_ELEM_ENABLED | ZK_ELEM_VISIBLE)) return 0;
  ZK_WIND_HIT_ELEMENT(w, i16(e->index));
  return 1;
}
