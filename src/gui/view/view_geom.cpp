// View geometry: size, position, keep-on-screen, centring, zoom, dragging,
// grow tracking, preference blocks, coordinate conversions and the
// mouse-down on a window.
#include <cstdlib>
#include <cstring>

#include "core/mac/mac.h"
#include "core/msg/msg.h"
#include "gui/desktop/desktop.h"
#include "gui/drw/drw.h"
#include "gui/mouse/mouse.h"
#include "gui/view/view_internal.h"

using namespace zkview;

namespace zkview {

// Either output may be null. Without a view or window both come back as 0, so callers can use the
// result unchecked.
void ContentSize(const ZK_VIEW* v, i16* width, i16* height) {
  i16 w = 0, h = 0;
  if (v && v->window) {
    const CV_RECT c = PLAT_WIN_CONTENT(v->window);
    w = i16(c.right - c.left);
    h = i16(c.bottom - c.top);
  }
  if (width) *width = w;
  if (height) *height = h;
}

// Slots run from 0 to 3; a higher n, or a view without a window, stores nothing. Point holds v
// before h, so a size goes in as height, then width.
void StoreZoom(ZK_VIEW* v, u16 n) {
  if (!v->window || n > 3) return;
  i16 h = 0, vv = 0, w = 0, ht = 0;
  ZK_VIEW_GET_POS(v, &h, &vv);
  ContentSize(v, &w, &ht);
  v->zoomPos[n] = Point{vv, h};
  v->zoomSize[n] = Point{ht, w};
}

// A nonzero answer from the hook means it has done the resize itself. The hook gets the address of
// a local Point, good only during the call, and changes it makes there are not read back. The hook
// may also kill the view, hence the existence test before the framework resizes.
void ResizeThroughHook(ZK_VIEW* v, i16 width, i16 height, u8 refresh) {
  Point size{height, width};
  if (!Send(v, ZK_VIEW_MSG_RESIZE, reinterpret_cast<uintptr_t>(&size)) && ZK_VIEW_EXISTS(&v))
    ZK_VIEW_SET_SIZE(v, width, height, refresh);
}

// With the button already up the loop body never runs, so step may not be called at all. A null
// step just waits for the release. The caller must not touch v after a false result.
bool TrackWhileDown(ZK_VIEW* v, void (*step)(ZK_VIEW* v, void* data), void* data) {
  while (gMACOS && gMACOS->buttonDown[1] && ap.running) {
    _Mac_EventCycle(1);
    // A hook may have killed the view during the cycle.
    if (!ZK_VIEW_EXISTS(&v)) return false;
    if (step) step(v, data);
  }
  return ZK_VIEW_EXISTS(&v) != 0;
}

u8 BehaviourByte(u32 n) {
  const u8* b = static_cast<const u8*>(ZK_CORE_GET_BEHAVIOR());
  return b ? b[n] : 0;
}

}  // namespace zkview

namespace {

// Right and bottom edges are outside, so a rectangle 10 wide at left 0 takes h from 0 to 9.
bool Inside(Point p, const CV_RECT& r) { return p.h >= r.left && p.h < r.right && p.v >= r.top && p.v < r.bottom; }

// Takes i32 so that sums of i16 values are limited before they are narrowed.
i16 Clamp(i32 x, i32 lo, i32 hi) { return i16(x < lo ? lo : x > hi ? hi : x); }

// Grow tracking: the outline follows the mouse within the size limits.
struct Grow {
  // Mouse position at the press, in screen coordinates.
  Point start;
  i16 width, height;   // at the start
  i16 newWidth, newHeight;
  i16 minW, minH, maxW, maxH;
};

// The size is worked out from the start values and the whole mouse travel, not step by step, so
// nothing is lost while a limit holds it. Width 300, press at h 500, mouse now at 540 gives 340.
// The window itself keeps its size until the button is released.
void GrowStep(ZK_VIEW* v, void* data) {
  auto* g = static_cast<Grow*>(data);
  g->newWidth = Clamp(g->width + (ap.mouseLocation.h - g->start.h), g->minW, g->maxW);
  g->newHeight = Clamp(g->height + (ap.mouseLocation.v - g->start.v), g->minH, g->maxH);
  // The outline shows the outer frame: the content size plus the insets on both sides, with the
  // top left corner staying where it is.
  CV_RECT s = PLAT_WIN_STRUCTURE(v->window);
  s.right = i16(s.left + v->insets[0] + g->newWidth + v->insets[2]);
  s.bottom = i16(s.top + v->insets[1] + g->newHeight + v->insets[3]);
  PLAT_SCREEN_SET_OUTLINE(&s);
}

void TrackGrow(ZK_VIEW* v, Point start) {
  Grow g{};
  g.start = start;
  ContentSize(v, &g.width, &g.height);
  // Starting from the current size makes a press without any mouse cycle count as no change.
  g.newWidth = g.width;
  g.newHeight = g.height;
  // The desktop rectangle's values are the limits: top and left the least
  // height and width, bottom and right the largest. Never below the grow box.
  const Rect& d = ap.desktopRect;
  g.minH = i16(d.top < 16 ? 16 : d.top);
  g.minW = i16(d.left < 16 ? 16 : d.left);
  // The largest size is raised to the least where needed, so the range is never empty. A desktop
  // rectangle of top 0, left 0, bottom 800, right 1200 allows heights 16 to 800 and widths 16 to
  // 1200.
  g.maxH = i16(d.bottom < g.minH ? g.minH : d.bottom);
  g.maxW = i16(d.right < g.minW ? g.minW : d.right);
  const bool alive = TrackWhileDown(v, GrowStep, &g);
  // The outline belongs to the screen, not the view, so it is removed even when the view was
  // killed during tracking.
  PLAT_SCREEN_SET_OUTLINE(nullptr);
  if (!alive) return;
  if (g.newWidth != g.width || g.newHeight != g.height) ResizeThroughHook(v, g.newWidth, g.newHeight, 1);
  if (!ZK_VIEW_EXISTS(&v)) return;
  // Reached even when the size did not change: a finished grow makes the present geometry the user
  // state in slot 3.
  v->zoomState = ZK_VIEW_ZOOM_USER;
  StoreZoom(v, 3);
}

// Tracks a title-bar box: 1 when the button came up inside it.
u8 TrackBox(ZK_VIEW* v, u16 part) {
  // The rectangle is looked up after the release, once the view is known to exist, and is compared
  // with the mouse position at that time.
  if (!TrackWhileDown(v, nullptr, nullptr)) return 0;
  CV_RECT r;
  return PLAT_WIN_PART_RECT(v->window, part, &r) && Inside(ap.mouseLocation, r) ? 1 : 0;
}

// The dialog-outside-click notice of the window module (see view.h).
}  // namespace

// Unlike ContentSize, this leaves the outputs untouched when there is no window.
void ZK_VIEW_GET_SIZE(ZK_VIEW* v, i16* width, i16* height) {
  if (!HasWindow(v)) return;
  i16 w, h;
  ContentSize(v, &w, &h);
  if (width) *width = w;
  if (height) *height = h;
}

// The drawing scope closes before the desktop is applied and the view refreshed, so neither runs
// inside this GDI_ENTER pair.
void ZK_VIEW_SET_SIZE(ZK_VIEW* v, i16 width, i16 height, u8 refresh) {
  if (!HasWindow(v)) return;
  {
    Drawing d(&v->gdi);
    if (PLAT_WIN_SIZE(v->window, width, height)) {
      const CANVAS* port = PLAT_WIN_PORT(v->window);
      // The bounds come from the port's size after the change, not from the requested numbers, and
      // the clip is reset to go with them. If the window refuses the size, both stay as they were.
      v->gdi.bounds = Rect{0, 0, i16(port->height), i16(port->width)};
      GDI_RESTORE_CLIP(&v->gdi);
    }
  }
  ZK_DESKTOP_APPLY_TO_VIEW(v);
  if (refresh) ZK_VIEW_REFRESH(v);
}

// The position is the top left corner of the content, not of the frame. Without a window the
// outputs are untouched, which is why callers here preset them to 0.
void ZK_VIEW_GET_POS(ZK_VIEW* v, i16* h, i16* vv) {
  if (!HasWindow(v)) return;
  const CV_RECT c = PLAT_WIN_CONTENT(v->window);
  if (h) *h = c.left;
  if (vv) *vv = c.top;
}

// Takes and changes a content corner. The frame's top may not rise above the desktop: with top 20
// and an inset of 22, a vv of 30 becomes 42. The bottom test comes second and so wins on a very
// low desktop.
void _ZK_VIEW_KEEP_ON_SCREEN(const ZK_VIEW* v, i16* h, i16* vv) {
  const Rect& d = ap.desktopRect;
  i16 width = 0;
  ContentSize(v, &width, nullptr);
  const i32 top = v->insets[1];
  if (i32(*vv) - top < d.top) *vv = i16(d.top + top);
  if (*vv >= d.bottom - 5) *vv = i16(d.bottom - 5);
  if (*h >= d.right - 20) *h = i16(d.right - 20);
  // A window pushed out past the left edge is brought back until 10 pixels show: width 200 and
  // left 0 turn an h of -250 into -190.
  if (i32(*h) < i32(d.left) - width) *h = i16(d.left - width + 10);
}

// h and vv are the content corner. Drawers are refused here, as they are in ZK_VIEW_DRAG.
void ZK_VIEW_SET_POS_EXTENDED(ZK_VIEW* v, i16 h, i16 vv, u8 keepOnScreen) {
  if (!HasWindow(v) || IsDrawer(v)) return;
  if (keepOnScreen) _ZK_VIEW_KEEP_ON_SCREEN(v, &h, &vv);
  PLAT_WIN_MOVE(v->window, h, vv);
  ZK_DESKTOP_APPLY_TO_VIEW(v);
}

void ZK_VIEW_CENTRE(ZK_VIEW* v) {
  if (!HasWindow(v)) return;
  const CV_RECT c = PLAT_WIN_CONTENT(v->window);
  Rect r{c.top, c.left, c.bottom, c.right};
  Rect area = ap.screenRect;
  if (HAS_CDQ()) {
    // Here the whole frame is centred, so the rectangle grows by the insets; adding left and top
    // insets at the end turns the frame corner back into the content corner.
    r = Rect{i16(c.top - v->insets[1]), i16(c.left - v->insets[0]), i16(c.bottom + v->insets[3]),
             i16(c.right + v->insets[2])};
    // The first screen in the list that overlaps the frame is taken, not the one with the largest
    // overlap. If none does, the area stays ap.screenRect.
    for (u16 i = 0; i < gDESKTOP.count; ++i) {
      const ZK_DESKTOP_SCREEN& s = gDESKTOP.screens[i];
      Rect o;
      if (!DRW_SECTRECT(&s.rect, &r, &o)) continue;
      area = s.main ? ap.screenRect : s.rect;
      break;
    }
  }
  DRW_CENTRE_RECT(area, &r);
  ZK_VIEW_SET_POS_EXTENDED(v, i16(r.left + v->insets[0]), i16(r.top + v->insets[1]), 1);
}

void ZK_VIEW_ZOOM(ZK_VIEW* v, u16 state) {
  if (!HasWindow(v)) return;
  // Saved before anything moves, so that a later return to the user state finds the latest
  // geometry.
  if (v->zoomState == ZK_VIEW_ZOOM_USER) StoreZoom(v, 3);
  // A modifier picks its state directly. Otherwise standard goes to full, full and minimal go back
  // to user, and user goes to full.
  if (state == ZK_VIEW_ZOOM_TOGGLE) {
    const u32 mods = ZK_CORE_GET_MODKEYS();
    if (mods & 2) state = ZK_VIEW_ZOOM_MINIMAL;
    else if (mods & 32) state = ZK_VIEW_ZOOM_STANDARD;
    else if (v->zoomState == ZK_VIEW_ZOOM_STANDARD) state = ZK_VIEW_ZOOM_FULL;
    else if (v->zoomState == ZK_VIEW_ZOOM_FULL || v->zoomState == ZK_VIEW_ZOOM_MINIMAL) state = ZK_VIEW_ZOOM_USER;
    else state = ZK_VIEW_ZOOM_FULL;
  }
  if (state == v->zoomState || state > 3) return;
  const Rect& a = ap.screenRect;
  const i16 l = v->insets[0], t = v->insets[1], r = v->insets[2], b = v->insets[3];
  // This state sets the size directly and does not offer it to the resize hook, unlike the others
  // below.
  if (state == ZK_VIEW_ZOOM_MINIMAL) {
    v->zoomPos[2] = Point{i16(a.top + t), i16(a.left + l)};
    v->zoomSize[2] = Point{0, 100};
    // Height 0 is kept as the smallest the window can be.
    ZK_VIEW_SET_SIZE(v, 100, 1, 1);
    ZK_VIEW_SET_POS_EXTENDED(v, v->zoomPos[2].h, v->zoomPos[2].v, 1);
    v->zoomState = state;
    return;
  }
  // Worked out afresh at each use, since the screen may have changed. The frame fills the screen:
  // with top 25, bottom 900, a top inset of 22 and no bottom inset, the content starts at 47 and
  // is 853 high.
  if (state == ZK_VIEW_ZOOM_FULL) {
    v->zoomPos[1] = Point{i16(a.top + t), i16(a.left + l)};
    v->zoomSize[1] = Point{i16(a.bottom - a.top - t - b), i16(a.right - a.left - l - r)};
  }
  // Both are copied before the hook runs, so what it does to the stored slots cannot alter this
  // zoom. zoomState changes last, so the hook still sees the old state.
  const Point size = v->zoomSize[state];
  const Point pos = v->zoomPos[state];
  ResizeThroughHook(v, size.h, size.v, 1);
  if (!ZK_VIEW_EXISTS(&v)) return;
  ZK_VIEW_SET_POS_EXTENDED(v, pos.h, pos.v, 1);
  v->zoomState = state;
}

namespace {
struct DragState {
  // Distance from the content corner to the mouse at the press, held constant through the drag.
  Point offset;
  Point last;
};
void DragStep(ZK_VIEW* v, void* data) {
  auto* d = static_cast<DragState*>(data);
  const Point m = ap.mouseLocation;
  // Cycles without mouse movement move nothing, so a plain click leaves the window where it is.
  if (m.h == d->last.h && m.v == d->last.v) return;
  d->last = m;
  i16 vv = i16(m.v - d->offset.v);
  // The title bar stays below the menu bar.
  if (vv - v->insets[1] < PLAT_MENU_BAR_HEIGHT) vv = i16(PLAT_MENU_BAR_HEIGHT + v->insets[1]);
  PLAT_WIN_MOVE(v->window, i16(m.h - d->offset.h), vv);
}
}  // namespace

u8 ZK_VIEW_DRAG(ZK_VIEW* v, const Point* start) {
  if (!HasWindow(v) || IsDrawer(v)) return 1;
  // The event's own point is preferred, because the mouse may have moved on since the press.
  const Point s = start ? *start : ap.mouseLocation;
  i16 h = 0, vv = 0;
  ZK_VIEW_GET_POS(v, &h, &vv);
  // With the content at h 100 and a press at 130 the offset is 30; a mouse at 180 then puts the
  // content at 150.
  DragState d{Point{i16(s.v - vv), i16(s.h - h)}, s};
  // The desktop is applied once, after the release, and only if the view survived.
  if (TrackWhileDown(v, DragStep, &d)) ZK_DESKTOP_APPLY_TO_VIEW(v);
  return 1;
}

void ZK_VIEW_GET_PREF(ZK_VIEW* v, void* block) {
  if (!HasWindow(v) || !block) return;
  u8* b = static_cast<u8*>(block);
  i16 h = 0, vv = 0, w = 0, ht = 0;
  ZK_VIEW_GET_POS(v, &h, &vv);
  ContentSize(v, &w, &ht);
  const Point pos{vv, h}, size{ht, w};
  const u16 format = 3, hidden = ZK_VIEW_IS_VISIBLE(v) ? 0 : 1;
  // Copied bytewise, so the caller's block needs no particular alignment.
  std::memcpy(b + ZK_VIEW_PREF_POS, &pos, sizeof pos);
  std::memcpy(b + ZK_VIEW_PREF_SIZE, &size, sizeof size);
  std::memcpy(b + ZK_VIEW_PREF_FORMAT, &format, 2);
  std::memcpy(b + ZK_VIEW_PREF_HIDDEN, &hidden, 2);
}

// Works without a window too: the geometry then just goes into the user slot. The format field is
// not read.
void ZK_VIEW_SET_PREF(ZK_VIEW* v, const void* block) {
  if (!v || !block) return;
  const u8* b = static_cast<const u8*>(block);
  Point pos, size;
  u16 hidden;
  std::memcpy(&pos, b + ZK_VIEW_PREF_POS, sizeof pos);
  std::memcpy(&size, b + ZK_VIEW_PREF_SIZE, sizeof size);
  std::memcpy(&hidden, b + ZK_VIEW_PREF_HIDDEN, 2);
  // A zero width or height means no usable size. The window is then neither resized nor moved,
  // though the slot is still filled.
  const bool resize = size.h != 0 && size.v != 0;
  if (resize) {
    // A stored size never exceeds the desktop: it becomes a pixel buffer.
    const Rect& d = ap.desktopRect;
    size.h = Clamp(size.h, 1, d.right - d.left > 1 ? d.right - d.left : 1);
    size.v = Clamp(size.v, 1, d.bottom - d.top > 1 ? d.bottom - d.top : 1);
  }
  v->zoomPos[3] = pos;
  v->zoomSize[3] = size;
  v->zoomState = ZK_VIEW_ZOOM_USER;
  v->hiddenByPref = hidden;
  if (resize && HasWindow(v)) {
    // A view that can neither zoom nor grow keeps its size and takes just the position.
    if (v->flags & (ZK_VIEW_FLAG_ZOOM | ZK_VIEW_FLAG_GROW)) ResizeThroughHook(v, size.h, size.v, 0);
    if (!ZK_VIEW_EXISTS(&v)) return;
    ZK_VIEW_SET_POS_EXTENDED(v, pos.h, pos.v, 1);
  }
  // Comes last so that the view appears at its restored place. A nonzero hidden value does not
  // hide a view already showing.
  if (hidden == 0) ZK_VIEW_SHOW(v);
}

// The point is written even when it lies outside the content; the result tells whether it was
// inside. A null screenPoint means the current mouse position.
u8 ZK_VIEW_GET_LOCAL_MOUSE(ZK_VIEW* v, Point* out, const Point* screenPoint) {
  if (!HasWindow(v)) return 0;
  Drawing d(&v->gdi);
  const Point m = screenPoint ? *screenPoint : ap.mouseLocation;
  const CV_RECT c = PLAT_WIN_CONTENT(v->window);
  if (out) *out = Point{i16(m.v - c.top), i16(m.h - c.left)};
  return Inside(m, c) ? 1 : 0;
}

void ZK_VIEW_GET_LOCAL_MOUSE_FROM_CLICK(ZK_VIEW* v, Point* out) {
  if (v && out) *out = v->lastClick;
}

// Converts with the window's present position, so a window moved since the click gives a different
// screen point.
void ZK_VIEW_GET_GLOBAL_MOUSE_FROM_CLICK(ZK_VIEW* v, Point* out) {
  if (v && out) ZK_VIEW_LOCAL_TO_GLOBAL_POINT(v, v->lastClick, out);
}

void ZK_VIEW_GET_GLOBAL_MOUSE(ZK_VIEW* v, Point* out) {
  if (HasWindow(v) && out) *out = ap.mouseLocation;
}

void ZK_VIEW_LOCAL_TO_GLOBAL_POINT(ZK_VIEW* v, Point p, Point* out) {
  if (!HasWindow(v) || !out) return;
  Drawing d(&v->gdi);
  const CV_RECT c = PLAT_WIN_CONTENT(v->window);
  *out = Point{i16(p.v + c.top), i16(p.h + c.left)};
}

void ZK_VIEW_GLOBAL_TO_LOCAL_POINT(ZK_VIEW* v, Point p, Point* out) {
  if (!HasWindow(v) || !out) return;
  Drawing d(&v->gdi);
  const CV_RECT c = PLAT_WIN_CONTENT(v->window);
  *out = Point{i16(p.v - c.top), i16(p.h - c.left)};
}

// Shifts the caller's rectangle in place by the content corner; ZK_VIEW_RECT_TO_LOCAL shifts it
// back.
void ZK_VIEW_RECT_TO_GLOBAL(ZK_VIEW* v, Rect* r) {
  if (!HasWindow(v) || !r) return;
  const CV_RECT c = PLAT_WIN_CONTENT(v->window);
  Drawing d(&v->gdi);
  DRW_OFFSETRECT(r, c.left, c.top);
}

void ZK_VIEW_RECT_TO_LOCAL(ZK_VIEW* v, Rect* r) {
  if (!HasWindow(v) || !r) return;
  const CV_RECT c = PLAT_WIN_CONTENT(v->window);
  Drawing d(&v->gdi);
  DRW_OFFSETRECT(r, i16(-c.left), i16(-c.top));
}

// --- Mouse-down ----------------------------------------------------------------------

namespace {
// One procedure of each kind serves all views; null switches it off.
ZK_VIEW_OUTSIDE_CLICK gOutsideClick = nullptr;
ZK_VIEW_FIRST_CLICK gFirstClick = nullptr;
}

void ZK_VIEW_SET_OUTSIDE_CLICK(ZK_VIEW_OUTSIDE_CLICK proc) { gOutsideClick = proc; }
void ZK_VIEW_SET_FIRST_CLICK(ZK_VIEW_FIRST_CLICK proc) { gFirstClick = proc; }

// Kind 2 is an update; other kinds are handled as a mouse-down. The result is 1 only when a close
// or zoom box was pressed and released inside, whatever the hook answered.
u32 _ZK_VIEW_SYSTEM_EVENT_MAC(u16 kind, u16 part, PLAT_WINDOW* window, Point where) {
  ZK_VIEW* v = _ZK_VIEW_GET_VIEW(window);
  if (!v) return 0;
  if (kind == 2) {
    _ZK_VIEW_UPDATE(v);
    return 0;
  }
  ZK_VIEW* dialog = ZK_VIEW_GET_TOP_DIALOG();
  if (dialog && dialog != v) {
    // A nonzero answer uses up the click, so no drag or beep follows.
    if (gOutsideClick && gOutsideClick(dialog)) return 0;
    if (part == PLAT_PART_CONTENT || part == PLAT_PART_TITLE) {
      // The other window may only be moved, half see-through while it moves.
      CU_SET(CU_DRAG_START);
      const f32 alpha = PLAT_WIN_ALPHA(v->window);
      PLAT_WIN_SET_ALPHA(v->window, 0.75f);
      ZK_VIEW_DRAG(v, &where);
      // The drag runs event cycles that may kill the view, so the old alpha goes back only to a
      // living one. The cursor reset is needed either way.
      if (ZK_VIEW_EXISTS(&v)) PLAT_WIN_SET_ALPHA(v->window, alpha);
      CU_RESET();
    } else {
      gGDI_BEEP_COUNT++;
    }
    return 0;
  }
  if (!ZK_VIEW_IS_FRONT(v)) {
    const bool palette = (v->flags & ZK_VIEW_FLAG_PALETTE) != 0;
    const CV_RECT at = PLAT_WIN_CONTENT(v->window);
    // Asked before activation, with the point in content coordinates. A nonzero answer lets this
    // first click act as well as bring the window forward.
    const bool acts = part == PLAT_PART_CONTENT && gFirstClick &&
                      gFirstClick(v, Point{i16(where.v - at.top), i16(where.h - at.left)});
    ZK_VIEW_ACTIVATE(v);
    if (!ZK_VIEW_EXISTS(&v)) return 0;
    if (!palette && !acts && !(BehaviourByte(9) & 1)) {
      // The click served to activate the window, so it must not count towards a double click.
      // Document windows stop here unless the title was hit, which may still start a drag.
      ap.clickCount = 0;
      if ((v->flags & ZK_VIEW_FLAG_DOCUMENT) && part != PLAT_PART_TITLE) return 0;
    }
  }
  const CV_RECT c = PLAT_WIN_CONTENT(v->window);
  const Point local{i16(where.v - c.top), i16(where.h - c.left)};
  // A click too far from the previous one in either direction starts a new count instead of making
  // a double click.
  if (std::abs(local.h - v->lastClick.h) > ZK_VIEW_DOUBLE_CLICK_SLOP ||
      std::abs(local.v - v->lastClick.v) > ZK_VIEW_DOUBLE_CLICK_SLOP)
    ap.clickCount = 1;
  v->lastClick = local;
  // The hook gets its own copy, so writing through the pointer leaves lastClick alone.
  Point click = local;
  switch (part) {
    case PLAT_PART_CONTENT: {
      i16 w, h;
      ContentSize(v, &w, &h);
      // The last 15 pixels at the bottom right act as a grow box: in a 400 by 300 content, from h
      // 385 and v 285.
      if ((v->flags & ZK_VIEW_FLAG_GROW) && local.h >= w - 15 && local.v >= h - 15) TrackGrow(v, where);
      else Send(v, ZK_VIEW_MSG_CLICK, reinterpret_cast<uintptr_t>(&click));
      return 0;
    }
    case PLAT_PART_TITLE:
      // A nonzero answer from the hook replaces the drag; the hook may also have killed the view.
      if (!Send(v, ZK_VIEW_MSG_TITLE_CLICK, reinterpret_cast<uintptr_t>(&click)) && ZK_VIEW_EXISTS(&v))
        ZK_VIEW_DRAG(v, &where);
      return 0;
    case PLAT_PART_GROW:
      if (v->flags & ZK_VIEW_FLAG_GROW) TrackGrow(v, where);
      return 0;
    case PLAT_PART_CLOSE:
      if (!TrackBox(v, part)) return 0;
      Send(v, ZK_VIEW_MSG_CLOSE, reinterpret_cast<uintptr_t>(&click));
      return 1;
    case PLAT_PART_ZOOM:
      if (!TrackBox(v, part)) return 0;
      Send(v, ZK_VIEW_MSG_ZOOM, reinterpret_cast<uintptr_t>(&click));
      return 1;
    case PLAT_PART_COLLAPSE:
      // The window manager's own box: it folds the window to its title bar.
      if (TrackBox(v, part)) ZK_VIEW_MINIMIZE(v, ZK_VIEW_IS_MINIMIZED(v) ? 0 : 1);
      return 0;
    default:
      return 0;
  }
}

// Returns 1 when the press fell on a window that has a view, whatever was done with it, and 0 so
// that the caller can handle it otherwise.
u8 _ZK_VIEW_MOUSE_DOWN(const EventRecord* event, u16 button) {
  if (!event || !ZK_CORE_HAS_GUI()) return 0;
  (void)button;
  PLAT_WINDOW* w = nullptr;
  const u16 part = PLAT_WIN_FIND(event->where.h, event->where.v, &w);
  if (!w || !_ZK_VIEW_GET_VIEW(w)) return 0;
  _ZK_VIEW_SYSTEM_EVENT_MAC(1, part, w, event->where);
  return 1;
}
