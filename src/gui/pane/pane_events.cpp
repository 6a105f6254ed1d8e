// The hooks of pane containers: the container element's hook, the
// container window's hook, the view's click hook that routes to the pane
// children, and the pane child's dispatcher.
#include <cstring>

#include "core/msg/msg.h"
#include "core/str/str.h"
#include "gui/drw/drw.h"
#include "gui/gdi/gdi.h"
#include "gui/pane/pane.h"
#include "gui/pane/pane_internal.h"
#include "gui/tab/tab.h"
#include "gui/view/view.h"

namespace {

// Carries messages between a window, its pane containers and their pane children. View messages
// enter through the view's hook and are routed to the window's click hook or to a child, going
// deeper where a child holds containers itself. The container window's hook handles growing, tab
// hits, frames and disposal, then usually passes on to the hook it displaced. The child dispatcher
// finds the child's entry, relays some messages to nested children before or after the pane's own
// hook, and keeps the child's flags. Handlers may kill windows or containers, hence the repeated
// existence checks after calls.
constexpr u16 kFullArea = 36;

// Testing the first container is enough, because ZK_PANE_NEW links each container into the list of
// its own window.
bool Routes(ZKWIND* w) { return w && w->panes && w->panes->window == w; }

// A selected child can still be suppressed, for instance while its container window is, and then
// it takes no clicks.
ZKWIND* ShownChild(ZK_PANE* p) {
  ZKWIND* c = ZK_PANE_GET_SELECTED_WIND(p);
  return (c && !(c->flags & ZK_WIND_SUPPRESSED)) ? c : nullptr;
}

// Calls the hook the window had before its first container was made; a window that had none
// answers 0.
u32 Saved(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data, uintptr_t userData) {
  return w->savedHook ? w->savedHook(w, message, parameter, index, e, data, userData) : 0;
}

// A nested container's frame: one 3-D pixel just outside the element with
// its own setting and the opposite one on the edge of the area.
void DrawFrames(ZKWIND* w) {
  ZK_VIEW* v = w->view;
  ZKGDI* gdi = ZK_WIND_GET_GDI(w);
  if (!v || !gdi) return;
  ZKGDI_SAVE save{};
  GDI_ENTER(gdi, &save);
  const u8 color = ZK_VIEW_IS_COLOR(v);
  for (ZK_PANE* p = w->panes; p; p = p->next) {
    // The element is null once it has been disposed of ahead of its container.
    if (p->flags & (ZK_PANE_WHOLE_VIEW | ZK_PANE_TABS_NO_FRAME | ZK_PANE_TABS_STYLE_4) || !p->element) continue;
    const u8 raised = (p->element->flags & 0x100) ? 1 : 0;
    ZK_VIEW_APPEARANCE_SHADOWRECT_EXT(v, &p->element->rect, 1, raised, 1, color, 1, gdi);
    ZK_VIEW_APPEARANCE_SHADOWRECT_EXT(v, &p->area, 1, u8(!raised), 0, color, 1, gdi);
  }
  GDI_LEAVE(gdi, &save);
}

// A message without a point falls back on the view's last click.
Point PointOf(ZKWIND* w, void* data) {
  if (data) return *static_cast<Point*>(data);
  return w->view ? w->view->lastClick : Point{0, 0};
}

// The selected, shown child of the container of `w` whose area holds the
// point, else null.
ZKWIND* ChildAt(ZKWIND* w, Point pt) {
  // Where areas overlap, the container made first wins, since new ones are linked at the end.
  for (ZK_PANE* p = w->panes; p; p = p->next)
    if (ZKWIND* c = ShownChild(p); c && DRW_PTINRECT(pt, &p->area)) return c;
  return nullptr;
}

// Routes a view message of `w`: through its containers to the pane child
// under the mouse or the selected ones, and to the window's click hook.
u32 Route(ZKWIND* w, i16 message, void* data) {
  if (!ZK_WIND_EXISTS(w)) return 0;
  if (!Routes(w)) return _ZK_WIND_CLICKHOOK_WIND(w, message, data);
  switch (message) {
    case ZK_WMSG_CLICK: {
      const Point pt = PointOf(w, data);
      for (ZK_PANE* p = w->panes; p;) {
        // Taken before routing, because the child's handler may kill this container.
        ZK_PANE* next = p->next;
        ZKWIND* c = ShownChild(p);
        if (c && DRW_PTINRECT(pt, &p->area))
          if (const u32 r = Route(c, ZK_WMSG_CLICK, data)) return r;
        // The handler may have killed the window or its last container, and then there is no list
        // left to walk.
        if (!ZK_WIND_EXISTS(w) || !Routes(w)) return 0;
        p = next;
      }
      return _ZK_WIND_CLICKHOOK_WIND(w, message, data);
    }
    // These stay with the window itself; no pane child is offered them here.
    case ZK_WMSG_DRAG_BAR:
    case ZK_WMSG_CLOSE_BOX:
    case ZK_WMSG_ZOOM:
    case ZK_WMSG_GROW:
      return _ZK_WIND_CLICKHOOK_WIND(w, message, data);
    default: {
      // The window comes first here, unlike for a click, where the child under the mouse does. The
      // first answer other than 0 ends the round.
      if (const u32 r = _ZK_WIND_CLICKHOOK_WIND(w, message, data)) return r;
      for (ZK_PANE* p = ZK_WIND_EXISTS(w) ? w->panes : nullptr; p;) {
        ZK_PANE* next = p->next;
        if (ZKWIND* c = ZK_PANE_GET_SELECTED_WIND(p))
          if (const u32 r = _ZK_WIND_CLICKHOOK_WIND(c, message, data)) return r;
        if (!ZK_WIND_EXISTS(w)) return 0;
        p = next;
      }
      return 0;
    }
  }
}

// Every pane child of every container of `w` gets the message.
void ToAllChildren(ZKWIND* w, i16 message, i16 parameter, void* data) {
  // Reaches unselected children too, which exist when the container keeps all its panes. Their
  // answers are dropped.
  for (ZK_PANE* p = w->panes; p; p = p->next)
    for (u16 i = 0; i < p->entryCount; ++i)
      if (ZKWIND* c = p->entries[i].window; c && ZK_WIND_EXISTS(c)) _ZK_WIND_CALL(c, message, parameter, nullptr, data);
}

}  // namespace

u32 _ZK_PANE_ELEMENT_HOOK(ZKELEMENT* e, i16 message, u16 first, uintptr_t second, uintptr_t ref) {
  auto* p = reinterpret_cast<ZK_PANE*>(ref);
  if (!p) return 0;
  // The element's reference now holds the container, so the displaced hook must be given the
  // reference saved with it.
  auto own = [&](i16 m, u16 f, uintptr_t s) -> u32 {
    return p->savedElementHook ? p->savedElementHook(e, m, f, s, reinterpret_cast<uintptr_t>(p->savedElementState))
                               : 0;
  };
  switch (message) {
    case ZK_ELEM_MSG_LAYOUT: {
      // Kept before the element's own hook runs, because a tab control cuts the element down to
      // its strip. If the element is moved to 10..200 vertically and the strip comes out as
      // 10..32, the area becomes 32..200.
      const Rect moved = e->rect;
      const u32 answer = own(message, first, second);
      Rect area = moved;
      if (p->tabControl) area.top = e->rect.bottom;
      _ZK_PANE_APPLY_AREA(p, area);
      return answer;
    }
    case ZK_ELEM_MSG_GET_PROPERTY:
      if (first == kFullArea && second) {
        Rect r = p->area;
        // The caller gets the area together with its tab strip: a strip at 10..32 above an area at
        // 32..200 answers 10..200.
        if (p->tabControl) r.top = e->rect.top;
        std::memcpy(reinterpret_cast<void*>(second), &r, sizeof r);
        return 1;
      }
      return own(message, first, second);
    case ZK_ELEM_MSG_DISPOSED: {
      // The element goes before its container (its window is being killed).
      const u32 answer = own(message, first, second);
      // With both pointers cleared, ZK_PANE_KILL later skips giving the hooks back and releasing
      // the tab control, which would touch a dead element.
      p->element = nullptr;
      p->tabControl = nullptr;  // freed with the element
      return answer;
    }
    default:
      return own(message, first, second);
  }
}

u32 _ZK_PANE_WIND_CONTAINER_EVENTS(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                                   uintptr_t userData) {
  ZK_PANE* first = w ? w->panes : nullptr;
  if (!first) {
    ZK_CORE_ERROR(PStr("Pane is nill"), -1, PStr("_ZK_PANE_WIND_CONTAINER_EVENTS"));
    return 0;
  }
  if (first->window != w) {
    ZK_CORE_ERROR(PStr("Container hook received message for pane window"), -1,
                  PStr("_ZK_PANE_WIND_CONTAINER_EVENTS"));
    return 0;
  }
  switch (message) {
    case ZK_WMSG_GROW: {
      bool follows = false;
      const Point size = data ? *static_cast<Point*>(data) : Point{0, 0};
      for (ZK_PANE* p = w->panes; p; p = p->next) {
        if ((p->flags & (ZK_PANE_WHOLE_VIEW | ZK_PANE_FOLLOW_GROW)) != (ZK_PANE_WHOLE_VIEW | ZK_PANE_FOLLOW_GROW)) continue;
        follows = true;
        // 65535 keeps left and top, so only the far edges move: a new width of 640 with the area's
        // left at 20 gives a width of 620 and a right edge at 640.
        ZK_PANE_SET_POS(p, i16(65535), i16(65535), u16(size.h - p->area.left), i16(size.v - p->area.top));
      }
      // Once a container has followed the new size, the window's own hook is not asked about it.
      if (follows && data) return 0;
      break;
    }
    case ZK_WMSG_HIT:
      // A click on a container's tabs: the chosen tab (numbered from 1 like
      // the entries) selects its pane; the tab already shows the choice.
      for (ZK_PANE* p = w->panes; p; p = p->next) {
        if (!p->tabControl || !e || p->element != e) continue;
        const i16 id = N_TB_HANDLE(static_cast<N_TabBar*>(p->tabControl));
        // Tab 3 stands for entries[2]; an id of 0 or below chooses nothing, and a click on the
        // selected tab changes nothing.
        if (id > 0 && u16(id) <= p->entryCount && u16(id - 1) != p->selected)
          ZK_PANE_SELECT(p, p->entries[id - 1].paneId, 0);
        // The window's own hook does not see this hit; it learns of a new selection from the
        // message ZK_PANE_SELECT sends.
        return 0;
      }
      break;
    case ZK_WMSG_DRAW:
      DrawFrames(w);
      break;
    // The window's own hook must run before the containers are killed, because killing the last
    // one clears savedHook.
    case ZK_WMSG_DISPOSED: {
      // A window killed with its containers still there takes them along,
      // so no pane child outlives the view it shares.
      const u32 answer = Saved(w, message, parameter, index, e, data, userData);
      while (ZK_WIND_EXISTS(w) && w->panes) ZK_PANE_KILL(w->panes);
      return answer;
    }
    default:
      break;
  }
  return Saved(w, message, parameter, index, e, data, userData);
}

u32 _ZK_PANE_VIEW_EVENTS(ZK_VIEW*, u32 message, uintptr_t parameter, uintptr_t owner) {
  return Route(reinterpret_cast<ZKWIND*>(owner), i16(message), reinterpret_cast<void*>(parameter));
}

// The user data passed in is ignored; the dispatcher reads it from the child's entry.
u32 _ZK_PANE_WIND_CHILD_EVENTS(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                               uintptr_t) {
  return _ZK_PANE_CALL_CHILD(w, message, parameter, index, e, data);
}

u32 _ZK_PANE_CALL_CHILD(ZKWIND* child, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data) {
  ZK_PANE_ENTRY* en = _ZK_PANE_ENTRY_OF(child);
  if (!en) return 0;
  // Hook and user data are copied now because the entry lies in an array that handlers can move by
  // adding a pane or free by killing the container.
  const ZK_WIND_HOOK hook = en->hook;
  const uintptr_t userData = en->userData;
  const bool nested = Routes(child);
  if (nested) {
    switch (message) {
      case ZK_WMSG_CLICK:
      case ZK_WMSG_HIT: {
        Point pt = PointOf(child, data);
        // The innermost child gets the first chance, and a hit on this child reaches the nested
        // one as a click. An answer of 0 lets this pane's own hook have the message as well.
        if (ZKWIND* c = ChildAt(child, pt))
          if (const u32 r = Route(c, ZK_WMSG_CLICK, &pt)) return r;
        break;
      }
      case ZK_WMSG_CURSOR:
        if (data)
          if (ZKWIND* c = ChildAt(child, *static_cast<Point*>(data)))
            if (const u32 r = _ZK_WIND_CALL(c, message, parameter, nullptr, data)) return r;
        break;
      case ZK_WMSG_WHEEL:
        if (data)
          if (ZKWIND* c = ChildAt(child, *static_cast<Point*>(data))) {
            // The element was looked up for the outer child, so the nested child needs the one
            // under the mouse among its own elements.
            ZKELEMENT* under = ZK_ELEMENT_FIND_BY_POINT(c->elements, *static_cast<Point*>(data));
            if (const u32 r = _ZK_WIND_CALL(c, message, parameter, under, data)) return r;
          }
        break;
      case ZK_WMSG_CLOSING:
      case ZK_WMSG_DISPOSED:
        // Nested children hear of the end before this child's own hook does.
        ToAllChildren(child, message, parameter, data);
        break;
      default:
        break;
    }
    if (!ZK_WIND_EXISTS(child)) return 0;
  }
  // 20 and 19 reach the pane hook once per child.
  if (message == ZK_WMSG_CLOSING || message == ZK_WMSG_DISPOSED) {
    // Remove clears both flags before it sends the closing message, so a child being destroyed is
    // told even if a flag was set earlier.
    const u32 once = message == ZK_WMSG_CLOSING ? ZK_WIND_CLOSING_SENT : ZK_WIND_DISPOSED_SENT;
    if (child->flags & once) return 0;
    child->flags |= once;
  } else if (message == ZK_WMSG_PANE_WILL_SHOW) {
    ZK_PANE* p = child->owningPane;
    // The child is visible only if its container window is. This is set before the pane hook runs
    // and before nested children are told, as they take their state from this child.
    child->flags = (child->flags & ~ZK_WIND_SUPPRESSED) | (p->window->flags & ZK_WIND_SUPPRESSED);
  } else if (message == ZK_WMSG_PANE_HIDDEN) {
    child->flags |= ZK_WIND_SUPPRESSED;
  }
  const u32 answer = hook ? hook(child, message, parameter, index, e, data, userData) : 0;
  if (!nested || !ZK_WIND_EXISTS(child) || !Routes(child)) return answer;
  switch (message) {
    case ZK_WMSG_PANE_WILL_SHOW:
    case ZK_WMSG_PANE_SHOWN:
    case ZK_WMSG_DRAW:
      // Only the selected nested children take part in showing and drawing.
      for (ZK_PANE* p = child->panes; p; p = p->next)
        if (ZKWIND* c = ZK_PANE_GET_SELECTED_WIND(p)) _ZK_WIND_CLICKHOOK_WIND(c, message, data);
      return answer;
    case ZK_WMSG_END_CELL_EDIT:
    case ZK_WMSG_DROP:
    case ZK_WMSG_RAW_KEY:
      // An answer other than 0 means the pane hook took the message, so nested children are not
      // offered it.
      if (answer) return answer;
      break;
    // These are either relayed above, before the pane hook, or not passed to nested children at
    // all.
    case ZK_WMSG_CLICK: case ZK_WMSG_GROW: case ZK_WMSG_HIT: case ZK_WMSG_DISPOSED: case ZK_WMSG_CLOSING:
    case ZK_WMSG_CURSOR: case ZK_WMSG_WHEEL: case ZK_WMSG_KEY_FILTER: case ZK_WMSG_ROW_SELECTION:
    case ZK_WMSG_ROWS_SWAPPED: case ZK_WMSG_ROW_SELECTION_CLEARED: case 48: case ZK_WMSG_CONTEXT_ITEM:
    case ZK_WMSG_CONTEXT_OPENING:
      return answer;
    default:
      break;
  }
  // Whatever is not listed above goes to all nested children, but the caller gets only this pane
  // hook's answer.
  ToAllChildren(child, message, parameter, data);
  return answer;
}
