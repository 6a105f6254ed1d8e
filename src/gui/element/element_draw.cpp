// Element drawing, state, geometry, focus frames, keys, tracking and hit
// testing.
#include <cstring>

#include "core/str/str.h"
#include "gui/drw/drw.h"
#include "gui/element/element.h"
#include "gui/gdi/gdi.h"
#include "gui/view/view.h"
#include "gui/wind/wind.h"

namespace {

// The owner's view, when the element may draw there: the window has a view,
// its drawing is not suppressed and the view shows.
ZK_VIEW* DrawableView(ZKELEMENT* e) {
  if (!e || !e->owner || !e->owner->view) return nullptr;
  if (e->owner->flags & ZK_WIND_SUPPRESSED) return nullptr;
  return ZK_VIEW_IS_VISIBLE(e->owner->view) ? e->owner->view : nullptr;
}

// Holds the drawing lock for a scope, so an early return after it still leaves the GDI.
struct Enter {
  ZKGDI* gdi;
  ZKGDI_SAVE save{};
  explicit Enter(ZK_VIEW* v) : gdi(ZK_VIEW_GET_GDI(v)) { GDI_ENTER(gdi, &save); }
  ~Enter() { GDI_LEAVE(gdi, &save); }
};

// Offers the frame to the hook, then to focusDrawer, and draws a plain one on focusRect last. It
// also runs for an element without focus, so that the frame's other state replaces the focused
// look.
void DrawFocusFrame(ZKELEMENT* e, ZK_VIEW* v) {
  const bool placeholder = e->type == ZK_ELEM_PLACEHOLDER;
  if (!placeholder && (e->flags & (ZK_ELEM_ENABLED | ZK_ELEM_VISIBLE)) != (ZK_ELEM_ENABLED | ZK_ELEM_VISIBLE)) return;
  if (!(e->flags & (ZK_ELEM_IN_CHAIN | ZK_ELEM_DRAG_TARGET))) return;
  const u8 focused = (e->flags & ZK_ELEM_FOCUSED) ? 1 : 0;
  if (_ZK_ELEMENT_CALL(e, ZK_ELEM_MSG_FOCUS_FRAME, focused, 0)) return;
  if (e->focusDrawer) {
    e->focusDrawer(e, focused);
    return;
  }
  ZKGDI* gdi = ZK_VIEW_GET_GDI(v);
  ZK_VIEW_APPEARANCE_SET_PEN_EXT(v, 4, ZK_VIEW_IS_COLOR(v), focused ? 2 : 1, gdi);
  DRW_FRAME_RECT(gdi, &e->focusRect);
}

void DrawOne(ZKELEMENT* e, ZK_VIEW* v) {
  if (!(e->flags & ZK_ELEM_VISIBLE)) return;
  _ZK_ELEMENT_CALL(e, ZK_ELEM_MSG_DRAW, 0, 0);
  DrawFocusFrame(e, v);
}

bool Hit(ZKELEMENT* e, Point p) {
  if (!(e->flags & ZK_ELEM_VISIBLE)) return false;
  if (e->hook) return _ZK_ELEMENT_CALL(e, ZK_ELEM_MSG_HIT_TEST, 0, reinterpret_cast<uintptr_t>(&p)) != 0;
  return DRW_PTINRECT(p, &e->rect) != 0;
}

// The head's previous link holds the tail, while the tail's next link is null.
ZKELEMENT* Last(ZKELEMENT* first) { return first ? first->previous : nullptr; }

}  // namespace

void ZK_ELEMENT_DRAW(ZKELEMENT* e) {
  ZK_VIEW* v = DrawableView(e);
  if (!v || !(e->flags & ZK_ELEM_VISIBLE)) return;
  Enter d(v);
  DrawOne(e, v);
}

void _ZK_ELEMENT_DRAW_ALL(ZKELEMENT* first) {
  for (ZKELEMENT* e = first; e; e = e->next) {
    ZK_VIEW* v = DrawableView(e);
    if (v) DrawOne(e, v);
  }
}

// Does not look at the visible flag, because ZK_ELEMENT_SETVIS has already cleared it when it
// calls here.
void ZK_ELEMENT_UNDRAW(ZKELEMENT* e) {
  ZK_VIEW* v = DrawableView(e);
  if (!v) return;
  Enter d(v);
  if (!_ZK_ELEMENT_CALL(e, ZK_ELEM_MSG_ERASE, 0, 0)) ZK_VIEW_APPEARANCE_ERASE_RECT_EXT(v, &e->boundsRect, d.gdi);
}

void ZK_ELEMENT_SETVIS(ZKWIND* w, u16 index, u8 visible) {
  ZKELEMENT* e = _ZK_ELEMENT_RESOLVE(w, index);
  if (!e || (e->flags & ZK_ELEM_LOCKED)) return;
  visible = visible ? 1 : 0;
  if (((e->flags & ZK_ELEM_VISIBLE) ? 1 : 0) == visible) return;
  if (visible) e->flags |= ZK_ELEM_VISIBLE;
  else e->flags &= ~ZK_ELEM_VISIBLE;
  if (_ZK_ELEMENT_CALL(e, ZK_ELEM_MSG_VISIBILITY, visible, 0)) return;
  if (visible) ZK_ELEMENT_DRAW(e);
  else ZK_ELEMENT_UNDRAW(e);
}

void ZK_ELEMENT_SETSTATE(ZKWIND* w, u16 index, u8 enabled) {
  ZKELEMENT* e = _ZK_ELEMENT_RESOLVE(w, index);
  if (!e || (e->flags & ZK_ELEM_LOCKED)) return;
  enabled = enabled ? 1 : 0;
  if (((e->flags & ZK_ELEM_ENABLED) ? 1 : 0) == enabled) return;
  // Focus has to go while the element is still enabled: _ZK_ELEMENT_SETFOCUS ignores a disabled
  // one unless it is a placeholder, and the focused flag would stay set.
  if (!enabled && (e->flags & ZK_ELEM_FOCUSED)) ZK_WIND_SETFOCUS(e->owner, 0);
  if (enabled) e->flags |= ZK_ELEM_ENABLED;
  else e->flags &= ~ZK_ELEM_ENABLED;
  if (!_ZK_ELEMENT_CALL(e, ZK_ELEM_MSG_STATE, enabled, 0)) ZK_ELEMENT_DRAW(e);
}

void ZK_ELEMENT_SETPOS_EXTENDED(ZKWIND* w, u16 index, const Rect* rect, u8 redraw) {
  ZKELEMENT* e = _ZK_ELEMENT_RESOLVE(w, index);
  if (!e || (e->flags & ZK_ELEM_LOCKED)) return;
  if (redraw) {
    // Erased at the old place, before the rectangles change; with nothing on screen, redraw drops
    // to 0, and the layout message carries that too.
    if ((e->flags & ZK_ELEM_VISIBLE) && DrawableView(e)) ZK_ELEMENT_UNDRAW(e);
    else redraw = 0;
  }
  if (rect) {
    e->rect = *rect;
    e->layoutRect = *rect;
    e->boundsRect = *rect;
    e->focusRect = Rect{i16(rect->top - 2), i16(rect->left - 2), i16(rect->bottom + 2), i16(rect->right + 2)};
  }
  // Comes between the new rectangles and the drawing, because a type may adjust its bounds to its
  // content here.
  _ZK_ELEMENT_CALL(e, ZK_ELEM_MSG_LAYOUT, redraw ? 1 : 0, 0);
  if (redraw) ZK_ELEMENT_DRAW(e);
}

u8 ZK_ELEMENT_GETSTATE(ZKWIND* w, u16 index) {
  ZKELEMENT* e = _ZK_ELEMENT_RESOLVE(w, index);
  return (e && (e->flags & ZK_ELEM_ENABLED)) ? 1 : 0;
}

u8 ZK_ELEMENT_GETVIS(ZKWIND* w, u16 index) {
  ZKELEMENT* e = _ZK_ELEMENT_RESOLVE(w, index);
  if (!e || !(e->flags & ZK_ELEM_VISIBLE)) return 0;
  // A suppressed window makes its elements count as hidden here, while property 14 reports the
  // flag alone.
  return (e->owner && (e->owner->flags & ZK_WIND_SUPPRESSED)) ? 0 : 1;
}

u8 ZK_ELEMENT_GETPOS(ZKWIND* w, u16 index, Rect* out) {
  ZKELEMENT* e = _ZK_ELEMENT_RESOLVE(w, index);
  if (!e) return 0;
  if (out) *out = e->rect;
  return 1;
}

void _ZK_ELEMENT_SETTEXT(ZKWIND* w, u16 index, const u8* text) {
  ZKELEMENT* e = _ZK_ELEMENT_RESOLVE(w, index);
  if (!e || !text || (e->flags & ZK_ELEM_LOCKED)) return;
  if (e->title[0] == text[0] && std::memcmp(e->title + 1, text + 1, text[0]) == 0) return;
  STR_COPY(e->title, text);
  // Kept before the title message, whose hook may lay the element out anew; the old area is what
  // has to be erased.
  const Rect old = e->boundsRect;
  _ZK_ELEMENT_CALL(e, ZK_ELEM_MSG_TITLE, 0, 0);
  ZK_VIEW* v = (e->flags & ZK_ELEM_VISIBLE) ? DrawableView(e) : nullptr;
  if (!v) return;
  Enter d(v);
  ZK_VIEW_APPEARANCE_ERASE_RECT_EXT(v, &old, d.gdi);
  Rect clip{};
  GDI_GET_CLIP_RECT(d.gdi, &clip);
  const u8 hadClip = clip.bottom > clip.top;
  for (ZKELEMENT* o = e->owner->elements; o; o = o->next) {
    Rect common;
    if (o == e || !DRW_SECTRECT(&o->boundsRect, &old, &common)) continue;
    // The erase also wiped neighbours that overlap the old area, so they are redrawn, clipped to
    // it. The clip is set for each one, in case a draw hook changed it.
    GDI_SET_CLIP_RECT(d.gdi, &old);
    DrawOne(o, v);
  }
  if (hadClip) GDI_SET_CLIP_RECT(d.gdi, &clip);
  else GDI_RESTORE_CLIP(d.gdi);
  // Drawn last and under the former clip, as the new title may reach beyond the old area.
  DrawOne(e, v);
}

void _ZK_ELEMENT_SETFOCUS(ZKELEMENT* e, u8 focused) {
  if (!e || !(e->flags & ZK_ELEM_VISIBLE) || !e->owner) return;
  if (e->owner->flags & ZK_WIND_SUPPRESSED) return;
  if (e->type != ZK_ELEM_PLACEHOLDER && !(e->flags & ZK_ELEM_ENABLED)) return;
  focused = focused ? 1 : 0;
  const bool self = (e->flags & ZK_ELEM_DRAG_TARGET) != 0;
  const bool has = (e->flags & ZK_ELEM_FOCUSED) != 0;
  // A drag target is taken at each call, but a chain element only on a real change, so asking
  // twice for focus sends one message.
  if (!self && !((e->flags & ZK_ELEM_IN_CHAIN) && has != bool(focused))) return;
  if (focused) e->flags |= ZK_ELEM_FOCUSED;
  else e->flags &= ~ZK_ELEM_FOCUSED;
  _ZK_ELEMENT_CALL(e, focused ? ZK_ELEM_MSG_FOCUS_GAINED : ZK_ELEM_MSG_FOCUS_LOST, 0, 0);
  ZKWIND* w = e->owner;
  if (!self) _ZK_WIND_CALL(w, focused ? ZK_WMSG_FOCUS_GAINED : ZK_WMSG_FOCUS_LOST, 0, e, nullptr);
  // The window's handler may have closed it and taken the element along, so e is not touched again
  // before this test.
  if (!ZK_WIND_EXISTS(w)) return;
  ZK_VIEW* v = DrawableView(e);
  if (!v) return;
  Enter d(v);
  DrawFocusFrame(e, v);
}

u8 _ZK_ELEMENT_KEY(ZKELEMENT* e, u16 key) { return u8(_ZK_ELEMENT_CALL(e, ZK_ELEM_MSG_KEY, key, 0) & 0xFF); }

u8 _ZK_ELEMENT_TRACK(ZKELEMENT* e, u32 point) {
  if (!e || (e->flags & ZK_ELEM_NOT_TRACKABLE)) return 0;
  ZKWIND* w = e->owner;
  // A linked element gets the focus in place of the one clicked.
  ZK_WIND_SETFOCUS(w, e->link ? e->link : e->index);
  // The track message carries the point itself, not a pointer to it: v = 5 and h = 10 arrive as
  // 0x000A0005.
  if (!w || !w->view) return u8(_ZK_ELEMENT_CALL(e, ZK_ELEM_MSG_TRACK, 0, point) & 0xFF);
  Enter d(w->view);
  return u8(_ZK_ELEMENT_CALL(e, ZK_ELEM_MSG_TRACK, 0, point) & 0xFF);
}

u16 _ZK_ELEMENT_DETERMIN_CURSOR(ZKELEMENT* e, Point p) {
  if (!e || !(e->flags & ZK_ELEM_VISIBLE)) return 0;
  return u16(_ZK_ELEMENT_CALL(e, ZK_ELEM_MSG_CURSOR, 0, reinterpret_cast<uintptr_t>(&p)) & 0xFFFF);
}

ZKELEMENT* ZK_ELEMENT_FIND_BY_POINT(ZKELEMENT* first, Point p) {
  ZKELEMENT* placeholder = nullptr;
  // Runs from the oldest element to the newest and stops at the head, since previous wraps round
  // there and does not become null. Other types win at once; of the placeholders hit, the newest
  // is kept as the fallback.
  for (ZKELEMENT* e = Last(first); e; e = (e == first) ? nullptr : e->previous) {
    if (!Hit(e, p)) continue;
    if (e->type != ZK_ELEM_PLACEHOLDER) return e;
    placeholder = e;
  }
  return placeholder;
}

ZKELEMENT* ZK_ELEMENT_FIND_BY_CLICK(ZKELEMENT* first, Point p) {
  ZKELEMENT* placeholder = nullptr;
  // Here the order is reversed, so the newest hit wins, but among placeholders alone the oldest
  // one does.
  for (ZKELEMENT* e = first; e; e = e->next) {
    if ((e->flags & ZK_ELEM_NOT_TRACKABLE) || !Hit(e, p)) continue;
    if (e->type != ZK_ELEM_PLACEHOLDER) return e;
    placeholder = e;
  }
  return placeholder;
}

u32 _ZK_ELEMENT_DUMMY_HOOK(ZKELEMENT* e, i16 message, u16, uintptr_t second, uintptr_t) {
  switch (message) {
    case ZK_ELEM_MSG_TRACK:
      return 1;
    case ZK_ELEM_MSG_HIT_TEST:
      return (e && second) ? DRW_PTINRECT(*reinterpret_cast<const Point*>(second), &e->boundsRect) : 0;
    case ZK_ELEM_MSG_CURSOR:
      // No text editor is attached to placeholders yet: the cursor field.
      return e ? e->cursor : 0;
    default:
      // 0 leaves the default action to the caller, such as erasing boundsRect or drawing the plain
      // focus frame.
      return 0;
  }
}
