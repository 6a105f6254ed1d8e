// Window records: creation from 'DLOG'/'DITL' resources, the window list
// and its queries, showing and hiding, properties, item lists and kills.
#include "gui/wind/wind.h"

#include <cstring>

#include "core/core/core.h"
#include "core/mem/mem.h"
#include "core/res/res.h"
#include "core/str/str.h"
#include "gui/apbe/apbe.h"
#include "gui/drag/drag.h"
#include "gui/drw/drw.h"
#include "gui/gdi/gdi.h"
#include "gui/pane/pane.h"
#include "gui/view/view.h"
#include "gui/wind/winmenu.h"

// Every window record, pane children included, with new ones added at the end. ZK_WIND_EXISTS
// searches it, so a record is live exactly as long as it is linked here.
ZKWIND* gWINDLIST = nullptr;
ZKWIND* gFOCUSWINDOW = nullptr;
u16 gFOCUSINDEX = 0;
// Is 0 only while _ZK_WIND_KILL_ALL runs: Kill then leaves the elements alone and ZK_WIND_HIDE
// does not arrange the remaining windows.
u8 gKILLELEMS = 1;
u32 gWIND_BEEP_COUNT = 0;

void ZK_WIND_BEEP() { ++gWIND_BEEP_COUNT; }

// Without a hook the answer is 0, which the callers here read as consent: creation goes on and
// closing is allowed. The element index is 0 when there is no element.
u32 _ZK_WIND_CALL(ZKWIND* w, i16 message, i16 parameter, ZKELEMENT* e, void* data) {
  if (!w || !w->hook) return 0;
  return w->hook(w, message, parameter, e ? i16(e->index) : 0, e, data, w->userData);
}

const ZK_APBE_BEHA* _ZK_WIND_BEHAVIOR() { return static_cast<const ZK_APBE_BEHA*>(ZK_CORE_GET_BEHAVIOR()); }

namespace {

// Marks a view whose owner is a window record. ZK_WIND_OF_VIEW checks it before it reads the owner
// as one.
constexpr u32 kWindTag = FOURCC("WIND");
constexpr u32 kBehaFixPositions = 8;

// Kills a window; `remember` 0 leaves no remembered position behind.
void Kill(ZKWIND* w, bool remember) {
  // Makes a second kill of the same window, or one with an outdated pointer, do nothing.
  if (!ZK_WIND_EXISTS(w)) return;
  if (gFOCUSWINDOW == w) {
    gFOCUSWINDOW = nullptr;
    gFOCUSINDEX = 0;
  }
  // Column layouts are read from the row views, so this has to come before the elements are
  // killed.
  if (remember) _ZK_WIND_AUTOROVI_SAVE(w);
  const ZK_APBE_BEHA* beha = _ZK_WIND_BEHAVIOR();
  // Comes before hiding, or every window would be remembered as invisible. Pane children have no
  // position of their own to keep.
  if (remember && !(beha && (beha->windowFlags & kBehaFixPositions)) && !(w->flags & ZK_WIND_PANE_CHILD))
    ZK_WIND_AUTOPOSI_REMEMBER(w);
  if (!(w->flags & ZK_WIND_PANE_CHILD)) ZK_WIND_HIDE(w);
  // At this message the elements are still there; at ZK_WMSG_DISPOSED they have gone, unless
  // gKILLELEMS is 0, but the record and its view remain.
  _ZK_WIND_CALL(w, ZK_WMSG_CLOSING, 0, nullptr, nullptr);
  ZK_DRAG_REMOVE_ELEMENT_FLAVOR(w, 0, 0);
  if (gKILLELEMS)
    while (w->elements) ZK_ELEMENT_KILL(w, w->elements);
  _ZK_WIND_CALL(w, ZK_WMSG_DISPOSED, 0, nullptr, nullptr);
  // ZK_WIND_GET_FROM_SCREEN_LOCATION skips windows without this flag, so a half-destroyed one is
  // no longer found.
  w->flags &= ~ZK_WIND_BUILT;
  if (!(w->flags & ZK_WIND_PANE_CHILD) && w->view) {
    ZK_VIEW* v = w->view;
    // The pointer is cleared before the view is killed, so code called from there finds no view in
    // the record. A pane child leaves the view alone, because it belongs to the containing window.
    w->view = nullptr;
    ZK_VIEW_KILL(v);
  }
  if (w->focusChain) MEM_DISPOSE_PTR(&w->focusChain);
  w->focusCount = 0;
  // These globals may still name the window and would otherwise dangle once the record is deleted.
  if (gTOPDLG == w) gTOPDLG = nullptr;
  if (gTOPPAL == w) gTOPPAL = nullptr;
  if (gTOPWND == w) gTOPWND = nullptr;
  _ZK_WIND_HIT_FLASH_FORGET(w);
  // Comes last: until here ZK_WIND_EXISTS still accepts the window, so hooks called above can use
  // it.
  MEM_LLD_DELETE(w, &gWINDLIST);
}

// The view module's notice of a killed view: pane children that still name
// it lose their view pointer.
u8 ViewKilled(ZK_VIEW* v) {
  u8 found = 0;
  for (ZKWIND* w = gWINDLIST; w; w = w->next)
    if (w->view == v && (w->flags & ZK_WIND_PANE_CHILD)) {
      w->view = nullptr;
      found = 1;
    }
  return found;
}

// A click outside a dialog that ends on such a click.
u8 OutsideClick(ZK_VIEW* dialog) {
  ZKWIND* w = ZK_WIND_OF_VIEW(dialog);
  if (!w || !(w->flags & ZK_WIND_OUTSIDE_CLICK_ENDS) || !(w->flags & ZK_WIND_DIALOG)) return 0;
  ZK_DLG_DONE(w, 0);
  return 1;
}

// A first click into a window that is not in front acts at once on a
// button of the window or of one of its panes.
u8 FirstClick(ZK_VIEW* v, Point local) {
  for (ZKWIND* w = gWINDLIST; w; w = w->next) {
    if (w->view != v) continue;
    ZKELEMENT* e = ZK_ELEMENT_FIND_BY_CLICK(w->elements, local);
    if (!e || !(e->flags & ZK_ELEM_ENABLED)) continue;
    switch (e->type) {
      case ZK_ELEM_PUSH_BUTTON:
      case ZK_ELEM_ICON_BUTTON:
      case ZK_ELEM_IMAGE_BUTTON:
      case ZK_ELEM_GRADIENT_BUTTON:
        return 1;
      default:
        break;
    }
  }
  return 0;
}

// The first two title bytes, the length and the first character, as a raw number in the machine's
// byte order. AddItems passes it along with the text.
u16 TitleValue(const u8* title) {
  u16 v = 0;
  std::memcpy(&v, title, 2);
  return v;
}

// Adds one element per item; 'DITL' rows of the resource layer.
u16 AddItems(ZKWIND* w, const ZK_DITL_ITEM* items, u32 count, u16 first, bool creation) {
  for (u32 n = 0; n < count; ++n) {
    const ZK_DITL_ITEM& it = items[n];
    const Rect r{it.top, it.left, it.bottom, it.right};
    const u16 index = u16(first + n);
    ZKELEMENT* e = nullptr;
    // These special cases hold only while a window is being created; items appended later all take
    // the general branch below.
    if (creation && (it.kind == kZK_DITL_CONTROL || it.kind == kZK_DITL_PICTURE))
      e = ZK_ELEMENT_ADD(w, it.kind, index, &r, it.resId, nullptr, w->userData);
    else if (creation && (it.kind == ZK_ELEM_ICON_BUTTON || it.kind == kZK_DITL_ICON))
      e = ZK_ELEMENT_ADD(w, ZK_ELEM_COLOR_ICON, index, &r, it.resId, nullptr, w->userData);
    else
      e = ZK_ELEMENT_ADD(w, it.kind, index, &r, TitleValue(it.text), it.text, w->userData);
    // Elements are added first and disabled afterwards, looked up by their index.
    if (e && !it.enabled) ZK_ELEMENT_SETSTATE(w, index, 0);
  }
  return u16(count);
}

// Dialog buttons: an untitled default button and the cancel button share
// the width of the wider title.
void SizeDialogButtons(ZKWIND* w) {
  if (!w->view || !(w->view->flags & ZK_VIEW_FLAG_DIALOG)) return;
  ZKELEMENT* def = nullptr;
  ZKELEMENT* cancel = nullptr;
  for (ZKELEMENT* e = w->elements; e; e = e->next) {
    // The first element with each flag wins; later ones are ignored.
    if (!def && (e->flags & ZK_ELEM_DEFAULT)) def = e;
    if (!cancel && (e->flags & ZK_ELEM_CANCEL)) cancel = e;
  }
  if (!def) return;
  const u8* okTitle = GETRESSTR(2004, 8);
  // Resizes only if the default button's title equals string 8 of list 2004, byte for byte. A
  // button with any other title keeps the size from its resource.
  if (!okTitle || def->title[0] != okTitle[0] || std::memcmp(def->title + 1, okTitle + 1, okTitle[0]) != 0) return;
  ZKGDI* gdi = ZK_VIEW_GET_GDI(w->view);
  ZKGDI_SAVE save{};
  // The measuring font is set between entering and leaving, so the context gets its former state
  // back.
  GDI_ENTER(gdi, &save);
  GDI_SET_TEXT_SPECS(gdi, gdi->fontName, gdi->face, i16(ap.fontSizes[1]));
  i32 width = GDI_GET_TEXT_WIDTH(gdi, def->title);
  if (cancel) width = std::max(width, GDI_GET_TEXT_WIDTH(gdi, cancel->title));
  GDI_LEAVE(gdi, &save);
  // Ten pixels on either side of the wider title. If that is 60 wide, both buttons become 80: a
  // default button ending at 300 starts at 220, and the cancel button beside it runs from 125 to
  // 205.
  const i16 wd = i16(width + 20);
  Rect r = def->rect;
  r.left = i16(r.right - wd);
  ZK_ELEMENT_SETPOS_EXTENDED(w, def->index, &r, 0);
  if (!cancel) return;
  Rect c = cancel->rect;
  // A cancel button at left edge 10 stays there and grows to the right; any other is moved to end
  // 15 pixels before the default button.
  if (c.left == 10) c.right = i16(10 + wd);
  else {
    c.right = i16(r.left - 15);
    c.left = i16(c.right - wd);
  }
  ZK_ELEMENT_SETPOS_EXTENDED(w, cancel->index, &c, 0);
}

// Offers the current size to the hook, which can change both numbers in place. They are applied
// only if it returns nonzero.
void AskSizeHook(ZKWIND* w) {
  if (!w->sizeHook || !w->view) return;
  i16 cw = 0, ch = 0;
  ZK_VIEW_GET_SIZE(w->view, &cw, &ch);
  u16 nw = u16(cw), nh = u16(ch);
  if (w->sizeHook(w, &nw, &nh)) ZK_VIEW_SET_SIZE(w->view, i16(nw), i16(nh), 1);
}

// The common step of showing: focus and the not-positioned flag. Showing
// activates the view at once here, and activation focuses the window, so
// whether it held the focus is asked before the view was shown.
void AfterShow(ZKWIND* w, bool hadFocus) {
  // Showing a view can run hooks that kill the window, so the pointer is checked before it is
  // used.
  if (!ZK_WIND_EXISTS(w)) return;
  w->flags &= ~ZK_WIND_NOT_POSITIONED;
  if (!w->view || !ZK_VIEW_IS_VISIBLE(w->view)) return;
  // The focus goes to the first entry of the focus chain, or to index 0 when the chain is empty.
  if (!hadFocus && !(w->view->flags & ZK_VIEW_FLAG_FRONT))
    ZK_WIND_SETFOCUS(w, w->focusCount ? w->focusChain[0].index : 0);
  // Setting the focus calls out as well, hence the second check.
  if (ZK_WIND_EXISTS(w)) _ZK_WIND_ARRANGE_AFTER(w);
}

}  // namespace

// Connects the view module's three notices to this window list and loads both remembered lists, so
// it must run before the first window is made.
void _ZK_WIND_INIT() {
  _ZK_DRAG_INIT();
  ZK_VIEW_SET_KILL_NOTICE(ViewKilled);
  ZK_VIEW_SET_OUTSIDE_CLICK(OutsideClick);
  ZK_VIEW_SET_FIRST_CLICK(FirstClick);
  _ZK_WIND_AUTOPOSI_LOAD();
  _ZK_WIND_AUTOROVI_LOAD();
}

ZKWIND* ZK_WIND_NEW_EXT(u16 resId, u32 viewFlags, ZK_WIND_HOOK hook, uintptr_t userData, u32 extraBytes,
                        void** extraOut, u32 classId) {
  if (!hook) return nullptr;
  // The extra bytes lie in the same block behind the record and go with it, so the caller must not
  // free them.
  auto* w = MEM_LLD_CREATE_END(&gWINDLIST, u32(sizeof(ZKWIND) + extraBytes), MEM_FLAGS_DEFAULT);
  if (!w) return nullptr;
  w->classId = classId;
  w->userData = userData;
  // Extra bytes become the user data only if the caller gave none. With user data present,
  // extraOut is not written.
  if (!userData && extraBytes) {
    w->userData = reinterpret_cast<uintptr_t>(ZK_WIND_EXTRA(w));
    if (extraOut) *extraOut = ZK_WIND_EXTRA(w);
  }
  w->hook = hook;
  w->flags |= ZK_WIND_NOT_POSITIONED;
  w->view = ZK_VIEW_NEW(i16(resId), viewFlags, _ZK_WIND_CLICKHOOK, reinterpret_cast<uintptr_t>(w));
  if (!w->view) {
    // The record is deleted directly instead of through Kill, since the hook has not heard of the
    // window yet.
    MEM_LLD_DELETE(w, &gWINDLIST);
    return nullptr;
  }
  // Until the tag is set, ZK_WIND_OF_VIEW does not recognise this view.
  w->view->ownerTag = kWindTag;
  bool fromItems = false;
  if (resId) {
    auto* dlog = static_cast<ZK_DLOG_REC*>(GET_RESOURCE(FOURCC("DLOG"), i16(resId)));
    if (dlog) {
      w->ditlId = i16(dlog->ditlId);
      DISPOSE_RESOURCE(dlog);
      auto* items = static_cast<ZK_DITL_ITEM*>(GET_RESOURCE(FOURCC("DITL"), i16(w->ditlId)));
      if (items) {
        // Numbering starts at 1, as index 0 stands for no element. The item count comes from the
        // size of the block.
        AddItems(w, items, MEM_GET_SIZE_PTR(items) / sizeof(ZK_DITL_ITEM), 1, true);
        DISPOSE_RESOURCE(items);
        fromItems = true;
      }
    }
  }
  w->flags |= ZK_WIND_BUILT;
  // A nonzero answer refuses the window. Kill runs without remembering, so nothing is stored for
  // it, but the hook still gets the closing and disposed messages.
  if (_ZK_WIND_CALL(w, ZK_WMSG_CREATE, 0, nullptr, nullptr)) {
    Kill(w, false);
    return nullptr;
  }
  // The hook may have killed its own window during creation without reporting it.
  if (!ZK_WIND_EXISTS(w)) return nullptr;
  if (fromItems) {
    SizeDialogButtons(w);
    AskSizeHook(w);
    w->focusElement = w->focusCount ? w->focusChain[0].index : 0;
  }
  _ZK_WIND_ADD_FOCUS_BUTTONS(w);
  // The focus buttons just added may have filled a chain that was empty before.
  if (!w->focusElement && w->focusCount) w->focusElement = w->focusChain[0].index;
  // Needs the row views to exist. ZK_WIND_SHOW repeats it at the first show, which covers lists
  // added in the meantime.
  _ZK_WIND_AUTOROVI_APPLY(w);
  return w;
}

void ZK_WIND_KILL(ZKWIND* w) { Kill(w, true); }

void _ZK_WIND_KILL_ALL() {
  gKILLELEMS = 0;
  for (ZKWIND* w = gWINDLIST; w;) {
    if (w->flags & ZK_WIND_PANE_CHILD) {
      w = w->next;
      continue;
    }
    ZK_WIND_KILL(w);
    // Starts again from the head, because killing runs hooks that may have removed other windows,
    // and a saved successor could be one of them. ZK_WIND_KILL_ALL_BY_ID does the same.
    w = gWINDLIST;
  }
  gKILLELEMS = 1;
  // Both lists are written only now, because each kill above still adds to them.
  _ZK_WIND_AUTOPOSI_WRITE();
  _ZK_WIND_AUTOROVI_WRITE();
}

void ZK_WIND_KILL_ALL_BY_ID(u32 classId) {
  for (ZKWIND* w = gWINDLIST; w;) {
    if (w->classId != classId || (w->flags & ZK_WIND_PANE_CHILD)) {
      w = w->next;
      continue;
    }
    ZK_WIND_KILL(w);
    w = gWINDLIST;
  }
}

// Asks every window that shares the view, so a pane child can also prevent closing. The first
// nonzero answer ends the search with a beep and 0; a window that no longer exists gives 1.
u8 ZK_WIND_KILL_CHECK(ZKWIND* w) {
  if (!ZK_WIND_EXISTS(w)) return 1;
  ZK_VIEW* v = w->view;
  for (ZKWIND* o = gWINDLIST; o;) {
    ZKWIND* next = o->next;
    if (o->view == v && _ZK_WIND_CALL(o, ZK_WMSG_MAY_CLOSE, 0, nullptr, nullptr)) {
      ZK_WIND_BEEP();
      return 0;
    }
    // If the next window vanished during the call, the rest of the list is not asked and closing
    // is allowed.
    if (next && !ZK_WIND_EXISTS(next)) break;
    o = next;
  }
  return 1;
}

// Compares addresses and never follows the pointer, so it can be asked about a window already
// deleted. It cannot tell an old window from a new one created at the same address.
u8 ZK_WIND_EXISTS(const void* pointer) {
  if (!pointer) return 0;
  for (ZKWIND* w = gWINDLIST; w; w = w->next)
    if (w == pointer) return 1;
  return 0;
}

ZKWIND* ZK_WIND_OF_VIEW(ZK_VIEW* v) {
  if (!v || v->ownerTag != kWindTag) return nullptr;
  auto* w = reinterpret_cast<ZKWIND*>(v->owner);
  return ZK_WIND_EXISTS(w) ? w : nullptr;
}

ZKWIND* ZK_WIND_GET_LIST_HEADER() { return gWINDLIST; }
ZKGDI* ZK_WIND_GET_GDI(ZKWIND* w) { return w ? ZK_VIEW_GET_GDI(w->view) : nullptr; }
ZKWIND* ZK_WIND_GET_TOP_WINDOW() { return ZK_WIND_OF_VIEW(ZK_VIEW_GET_TOP_WINDOW()); }
ZKWIND* ZK_WIND_GET_TOP_PALETTE() { return ZK_WIND_OF_VIEW(ZK_VIEW_GET_TOP_PALETTE()); }
ZKWIND* ZK_WIND_GET_TOP_DIALOG() { return ZK_WIND_OF_VIEW(ZK_VIEW_GET_TOP_DIALOG()); }

// Walks the views from the top twice: first document windows only, then all visible ones. A
// document further back therefore beats another kind of window in front of it.
ZKWIND* ZK_WIND_GET_TOP_MOST_VISIBLE_BY_ID(u32 classId, i16 resId, u32 viewFlags) {
  for (int pass = 0; pass < 2; ++pass) {
    for (u16 i = 0;; ++i) {
      ZK_VIEW* v = ZK_VIEW_WALK_TOP_DOWN(i, 1);
      if (!v) break;
      if (!ZK_VIEW_IS_VISIBLE(v)) continue;
      if (pass == 0 && !(v->flags & ZK_VIEW_FLAG_DOCUMENT)) continue;
      ZKWIND* w = ZK_WIND_OF_VIEW(v);
      if (!w) continue;
      bool match;
      // Without ids, one shared flag bit is enough; with an id the view's flags must equal
      // viewFlags exactly. A viewFlags of 0 accepts any flags in both cases.
      if (!classId && !resId) match = viewFlags == 0 || (viewFlags & v->flags);
      else if ((classId && w->classId == classId) || (resId && v->resId == resId))
        match = viewFlags == 0 || viewFlags == v->flags;
      else match = false;
      if (match) return w;
    }
  }
  return nullptr;
}

// Pane children are searched first, and only when the caller wants an element; then come the
// windows themselves by their content area. Both outputs are cleared at the start, so they are
// null when nothing is hit.
ZKWIND* ZK_WIND_GET_FROM_SCREEN_LOCATION(Point where, ZK_VIEW** viewOut, ZKELEMENT** elementOut) {
  if (viewOut) *viewOut = nullptr;
  if (elementOut) *elementOut = nullptr;
  if (elementOut) {
    for (ZKWIND* w = gWINDLIST; w; w = w->next) {
      if (!(w->flags & ZK_WIND_PANE_CHILD) || !(w->flags & ZK_WIND_BUILT) || (w->flags & ZK_WIND_SUPPRESSED)) continue;
      if (!w->view || !ZK_VIEW_IS_VISIBLE(w->view) || !w->owningPane) continue;
      Point local{};
      ZK_VIEW_GLOBAL_TO_LOCAL_POINT(w->view, where, &local);
      // The pane's area is in the coordinates of the shared view, so the screen point is converted
      // before the test.
      if (!DRW_PTINRECT(local, &w->owningPane->area)) continue;
      ZKELEMENT* e = ZK_ELEMENT_FIND_BY_POINT(w->elements, local);
      // A pane with no element under the point does not count as a hit; the search goes on and may
      // end at the containing window.
      if (!e) continue;
      if (viewOut) *viewOut = w->view;
      *elementOut = e;
      return w;
    }
  }
  for (ZKWIND* w = gWINDLIST; w; w = w->next) {
    if ((w->flags & ZK_WIND_PANE_CHILD) || !(w->flags & ZK_WIND_BUILT)) continue;
    if (!w->view || !ZK_VIEW_IS_VISIBLE(w->view) || !w->view->window) continue;
    const CV_RECT c = PLAT_WIN_CONTENT(w->view->window);
    // The right and bottom edges are exclusive, so a point at c.right is already outside.
    if (where.h < c.left || where.h >= c.right || where.v < c.top || where.v >= c.bottom) continue;
    if (viewOut) *viewOut = w->view;
    if (elementOut) {
      Point local{};
      ZK_VIEW_GLOBAL_TO_LOCAL_POINT(w->view, where, &local);
      *elementOut = ZK_ELEMENT_FIND_BY_POINT(w->elements, local);
    }
    return w;
  }
  return nullptr;
}

// Always leaves the window visible and not minimised, even if its record says otherwise.
// ZK_WIND_SHOW_PREFERED keeps the remembered state instead.
void ZK_WIND_SHOW(ZKWIND* w) {
  if (!w || !w->view) return;
  const bool hadFocus = ZK_WIND_GETFOCUS(nullptr) == w;
  if (w->flags & ZK_WIND_NOT_POSITIONED) {
    _ZK_WIND_AUTOROVI_APPLY(w);
    // Without a remembered place the window opens as if it had been shown
    // when it was made.
    if (!ZK_WIND_AUTOPOSI_RESTORE(w) && !(w->flags & ZK_WIND_PANE_CHILD)) _ZK_VIEW_PLACE_UNMOVED(w->view);
  }
  if (!ZK_VIEW_IS_VISIBLE(w->view)) ZK_VIEW_SHOW(w->view);
  if (ZK_VIEW_IS_MINIMIZED(w->view)) ZK_VIEW_MINIMIZE(w->view, 0);
  AfterShow(w, hadFocus);
}

void ZK_WIND_SHOW_PREFERED(ZKWIND* w) {
  if (!w || !w->view) return;
  const bool hadFocus = ZK_WIND_GETFOCUS(nullptr) == w;
  if (w->flags & ZK_WIND_NOT_POSITIONED) {
    _ZK_WIND_AUTOROVI_APPLY(w);
    // The record decides here whether the window appears and whether it is minimised.
    ZK_WIND_AUTOPOSI_RESTORE(w);
  } else {
    ZK_VIEW_SHOW(w->view);
  }
  AfterShow(w, hadFocus);
}

void ZK_WIND_HIDE(ZKWIND* w) {
  if (!w || !w->view) return;
  ZK_VIEW_HIDE(w->view);
  if (ap.running && gKILLELEMS) _ZK_WIND_ARRANGE_AFTER(w);  // not while everything goes at exit
}

void ZK_WIND_UPDATE(ZKWIND* w) {
  if (w && w->view) ZK_VIEW_DRAW(w->view);
}

void ZK_WIND_REFRESH(ZKWIND* w) {
  if (w && w->view) ZK_VIEW_REFRESH(w->view);
}

void ZK_WIND_SELECT(ZKWIND* w) {
  if (!w || !w->view) return;
  if (!ZK_VIEW_IS_VISIBLE(w->view)) ZK_VIEW_SHOW(w->view);
  else ZK_VIEW_ACTIVATE(w->view);
}

namespace {

// A pane child's rectangle lies within the shared view, so its top left need not be 0, 0. For
// other windows it starts there, and w->view must not be null.
Rect ContentRect(ZKWIND* w) {
  if ((w->flags & ZK_WIND_PANE_CHILD) && w->owningPane) return w->owningPane->area;
  i16 cw = 0, ch = 0;
  ZK_VIEW_GET_SIZE(w->view, &cw, &ch);
  return Rect{0, 0, ch, cw};
}

}  // namespace

// Returns 1 for a code it knows, even where a missing view meant nothing was done, and 0 for the
// rest.
u8 ZK_WIND_SET_PROPERTY(ZKWIND* w, u16 code, i32 value, void* pointer) {
  if (!w || code >= 15) return 0;
  i32 v = value;
  // For most codes a pointer overrides `value` with the 4 bytes it points to. The four excluded
  // codes use the pointer in their own way.
  if (pointer && code != 4 && code != 10 && code != 11 && code != 13) std::memcpy(&v, pointer, sizeof v);
  switch (code) {
    case 0:
      w->classId = u32(v);
      return 1;
    case 4:
      w->sizeHook = reinterpret_cast<ZK_WIND_SIZE_HOOK>(pointer);
      // A new hook is asked at once, so the window takes its size right away. A pane child is left
      // out, as resizing its view would resize the containing window.
      if (!(w->flags & ZK_WIND_PANE_CHILD)) AskSizeHook(w);
      return 1;
    case 5:
      // Only the lowest bit counts, so a value of 2 clears the flag.
      if (v & 1) w->flags |= ZK_WIND_MODIFIED;
      else w->flags &= ~ZK_WIND_MODIFIED;
      return 1;
    case 7:
      if (v & 1) w->flags |= ZK_WIND_NO_VIS_MEMORY;
      else w->flags &= ~ZK_WIND_NO_VIS_MEMORY;
      return 1;
    case 10:
      if (w->view && pointer) ZK_VIEW_SET_PREF(w->view, pointer);
      return 1;
    case 11:
      if (w->view && pointer) ZK_VIEW_SET_PROPERTY(w->view, 6, 0, pointer);
      return 1;
    case 12:
      if (w->view) ZK_VIEW_ZOOM(w->view, u16(i16(v)));
      return 1;
    case 13:
      // Through the pointer a full pointer-sized value is copied. A plain value is widened without
      // its sign, so -1 is stored as 0xFFFFFFFF.
      if (pointer) std::memcpy(&w->userData, pointer, sizeof w->userData);
      else w->userData = uintptr_t(u32(value));
      return 1;
    case 14:
      w->userValue2 = v;
      return 1;
    default:
      return 0;
  }
}

// The caller's buffer must fit the code: one byte for flags, 2 bytes for width and height, 4 for
// the class id and code 14, a Rect for code 3, and pointer size for codes 9 and 13.
u8 ZK_WIND_GET_PROPERTY(ZKWIND* w, u16 code, void* result) {
  if (!w || code >= 15 || !result) return 0;
  u8* out = static_cast<u8*>(result);
  switch (code) {
    case 0:
      std::memcpy(out, &w->classId, 4);
      return 1;
    case 1:
    case 2: {
      const Rect r = ContentRect(w);
      const u16 n = code == 1 ? u16(r.right - r.left) : u16(r.bottom - r.top);
      std::memcpy(out, &n, 2);
      return 1;
    }
    case 3: {
      const Rect r = ContentRect(w);
      std::memcpy(out, &r, sizeof r);
      return 1;
    }
    case 5:
      out[0] = (w->flags & ZK_WIND_MODIFIED) ? 1 : 0;
      return 1;
    case 6:
      out[0] = ((w->flags & ZK_WIND_PANE_CHILD) && w->owningPane) ? 1 : 0;
      return 1;
    case 7:
      out[0] = (w->flags & ZK_WIND_NO_VIS_MEMORY) ? 1 : 0;
      return 1;
    case 9: {
      // A window outside a pane gets a null pointer here and still a return of 1.
      ZK_PANE* p = (w->flags & ZK_WIND_PANE_CHILD) ? w->owningPane : nullptr;
      std::memcpy(out, &p, sizeof p);
      return 1;
    }
    case 10:
      if (w->view) ZK_VIEW_GET_PREF(w->view, out);
      return 1;
    case 11:
      // Written first, so the byte is defined even without a view.
      out[0] = 0;
      if (w->view) ZK_VIEW_GET_PROPERTY(w->view, 6, out);
      return 1;
    case 13:
      std::memcpy(out, &w->userData, sizeof w->userData);
      return 1;
    case 14:
      std::memcpy(out, &w->userValue2, 4);
      return 1;
    default:
      return 0;
  }
}

// Items passed in stay the caller's; only a list loaded here from ditlId is disposed of. Returns 0
// when there is neither.
u16 ZK_WIND_APPEND_DITL_EXTENDED(ZKWIND* w, void* items, i16 ditlId, u16 firstIndex) {
  if (!w) return 0;
  bool loaded = false;
  if (!items) {
    items = GET_RESOURCE(FOURCC("DITL"), ditlId);
    loaded = items != nullptr;
  }
  if (!items) return 0;
  const u32 count = MEM_GET_SIZE_PTR(items) / sizeof(ZK_DITL_ITEM);
  // A first index of 0 is raised to 1, so that no element gets the index that means none.
  const u16 n = AddItems(w, static_cast<ZK_DITL_ITEM*>(items), count, firstIndex ? firstIndex : 1, false);
  if (loaded) DISPOSE_RESOURCE(items);
  _ZK_WIND_ADD_FOCUS_BUTTONS(w);
  return n;
}

// The range excludes `to`: from 5 to 8 removes 5, 6 and 7.
void ZK_WIND_REMOVE_DITL_EXTENDED(ZKWIND* w, u16 from, u16 to, u8 erase) {
  if (!w) return;
  for (ZKELEMENT* e = w->elements; e;) {
    // The successor is read before the kill, because `e` is gone afterwards.
    ZKELEMENT* next = e->next;
    if (e->index >= from && e->index < to) {
      // Undrawing needs the live element, so it comes before the kill.
      if (erase) ZK_ELEMENT_UNDRAW(e);
      ZK_ELEMENT_KILL(w, e);
    }
    e = next;
  }
}
