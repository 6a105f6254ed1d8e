// Pane containers: making and killing them, adding and selecting panes,
// making, showing and removing pane children, and the area.
#include "gui/pane/pane.h"

#include <algorithm>

#include "core/mem/mem.h"
#include "core/str/str.h"
#include "gui/drw/drw.h"
#include "gui/gdi/gdi.h"
#include "gui/pane/pane_internal.h"
#include "gui/tab/tab.h"
#include "gui/wind/winmenu.h"

namespace {

constexpr u32 kChildCopiedFlags = 0xFFFFu | ZK_WIND_DIALOG | ZK_WIND_OUTSIDE_CLICK_ENDS | ZK_WIND_NO_VIS_MEMORY;

bool KeepAll(const ZK_PANE* p) { return (p->flags & ZK_PANE_KEEP_ALL) != 0; }

N_TabBar* Tabs(const ZK_PANE* p) { return static_cast<N_TabBar*>(p->tabControl); }

// The tab of entry `pos` (its id is the entry's number from 1) gets a state.
void TabState(ZK_PANE* p, u16 pos, u16 state) {
  if (Tabs(p)) N_TB_SET_TAB_STATE(Tabs(p), u32(pos) + 1, state);
}

// Rounded tabs drawn with their own panel frame: the frame is as deep as
// the area (property 37, the tab element's maximum).
void FrameDepth(ZK_PANE* p, i16 height) {
  if (!Tabs(p) || !p->element || (p->flags & (ZK_PANE_TABS_STYLE_4 | ZK_PANE_TABS_NO_FRAME)) != ZK_PANE_TABS_STYLE_4)
    return;
  u16 depth = u16(height);
  ZK_ELEMENT_SET_PROPERTY(p->window, p->elementIndex, 37, &depth);
}

// Makes the container element a tab control in the tab font: the
// appearance's second font when the element has a font of its own, else
// its font in bold.
void AttachTabs(ZK_PANE* p) {
  ZKELEMENT* e = p->element;
  if (e->fontSize != ap.fontSizes[0]) {
    e->fontSize = ap.fontSizes[1];
    STR_COPY_MAX(e->fontName, ap.fontNames[1], 63);
  } else {
    e->fontStyle = 1;
  }
  p->tabControl = N_TB_INIT(nullptr, p->window, p->elementIndex, (p->flags & ZK_PANE_TABS_STYLE_4) ? 4 : 0, 0);
  if (!p->tabControl) return;
  _ZK_ELEMENT_CALL(e, ZK_ELEM_MSG_LAYOUT, 0, 0);
  p->area.top = e->rect.bottom;
  FrameDepth(p, i16(p->area.bottom - p->area.top));
  if (p->flags & ZK_PANE_WHOLE_VIEW) p->area.bottom = 2000;
}

// The draw lock of the container view's context: taken while pane children
// are put together or taken apart, so nothing half-made is drawn.
void Lock(ZK_PANE* p, u8 on) { GDI_SET_DRAW_LOCK(ZK_WIND_GET_GDI(p->window), on); }

ZK_PANE_ENTRY* Find(ZK_PANE* p, u32 paneId) {
  for (u16 i = 0; i < p->entryCount; ++i)
    if (p->entries[i].paneId == paneId) return &p->entries[i];
  return nullptr;
}

ZKWIND* Child(ZK_PANE_ENTRY* en) {
  if (en->window && !ZK_WIND_EXISTS(en->window)) en->window = nullptr;
  return en->window;
}

void EraseArea(ZK_PANE* p) {
  ZK_VIEW* v = p->window->view;
  ZKGDI* gdi = ZK_WIND_GET_GDI(p->window);
  if (!v || !gdi) return;
  Rect r = p->area;
  if (!(p->flags & ZK_PANE_TABS_NO_FRAME)) DRW_INSETRECT(&r, 1, 1);
  ZKGDI_SAVE save{};
  GDI_ENTER(gdi, &save);
  ZK_VIEW_APPEARANCE_ERASE_RECT_EXT(v, &r, gdi);
  GDI_LEAVE(gdi, &save);
}

// Frees a pane child's record; its elements are gone or go now.
void FreeChild(ZK_PANE_ENTRY* en, ZKWIND* c) {
  while (c->elements) ZK_ELEMENT_KILL(c, c->elements);
  if (gFOCUSWINDOW == c) {
    gFOCUSWINDOW = nullptr;
    gFOCUSINDEX = 0;
  }
  if (c->focusChain) MEM_DISPOSE_PTR(&c->focusChain);
  c->focusCount = 0;
  MEM_LLD_DELETE(c, &gWINDLIST);
  en->window = nullptr;
}

// Makes the pane child of an entry (nothing when it exists). On success the
// draw lock stays taken for the caller; null when the record cannot be made
// or the pane hook refused message 18.
ZKWIND* Create(ZK_PANE* p, u16 pos) {
  ZK_PANE_ENTRY* en = &p->entries[pos];
  if (ZKWIND* c = Child(en)) return c;
  auto* c = MEM_LLD_CREATE_BEFORE(&gWINDLIST, u32(sizeof(ZKWIND)), MEM_FLAGS_DEFAULT);
  if (!c) return nullptr;
  c->hook = _ZK_PANE_WIND_CHILD_EVENTS;
  c->owningPane = p;
  c->userData = en->userData;
  c->view = p->window->view;
  c->classId = en->paneId;
  c->ditlId = en->ditlId;
  c->flags = ZK_WIND_PANE_CHILD | ZK_WIND_SUPPRESSED | ZK_WIND_BUILT | (p->window->flags & kChildCopiedFlags);
  c->menuName[0] = 1;
  c->menuName[1] = '-';
  en->window = c;
  Lock(p, 1);
  const u16 count = en->ditlId ? ZK_WIND_APPEND_DITL_EXTENDED(c, nullptr, i16(en->ditlId), 1) : 0;
  en->itemCountPlusOne = u16(count + 1);
  for (ZKELEMENT* e = c->elements; e; e = e->next) {
    Rect r = e->rect;
    DRW_OFFSETRECT(&r, p->area.left, p->area.top);
    ZK_ELEMENT_SETPOS_EXTENDED(c, e->index, &r, 0);
  }
  // The pane hook sees its pane as the selected one while it sets up.
  const u16 saved = p->selected;
  p->selected = pos;
  const u32 refused = _ZK_WIND_CALL(c, ZK_WMSG_CREATE, 0, nullptr, nullptr);
  p->selected = saved;
  en = &p->entries[pos];
  if (refused) {
    if (ZK_WIND_EXISTS(c)) {
      ZK_WIND_REMOVE_DITL_EXTENDED(c, 1, en->itemCountPlusOne, 1);
      FreeChild(en, c);
    }
    en->window = nullptr;
    Lock(p, 0);
    return nullptr;
  }
  // A list of the child gets the column layout the operator left it with.
  _ZK_WIND_AUTOROVI_APPLY(c);
  return c;
}

// Takes a pane child off the screen; `destroy` also frees it.
void Remove(ZK_PANE* p, u16 pos, bool destroy) {
  ZKWIND* focus = ZK_WIND_GETFOCUS(nullptr);
  ZK_PANE_ENTRY* en = &p->entries[pos];
  ZKWIND* c = Child(en);
  // Focus leaves with the pane: a hidden child keeps no keys.
  if (focus == p->window || (c && focus == c)) ZK_WIND_SETFOCUS(nullptr, 0);
  if (!c) return;
  _ZK_WIND_CALL(c, gDLGRESULT ? ZK_WMSG_PANE_REMOVED_SET : ZK_WMSG_PANE_REMOVED_CLEAR, 0, nullptr, nullptr);
  Lock(p, 1);
  if (ZK_WIND_EXISTS(c)) _ZK_WIND_CALL(c, ZK_WMSG_PANE_HIDDEN, 0, nullptr, nullptr);
  if (destroy && ZK_WIND_EXISTS(c)) {
    c->flags &= ~(ZK_WIND_CLOSING_SENT | ZK_WIND_DISPOSED_SENT);
    _ZK_WIND_CALL(c, ZK_WMSG_CLOSING, 0, nullptr, nullptr);
    // Its lists' layouts are remembered while their elements still exist.
    if (ZK_WIND_EXISTS(c)) _ZK_WIND_AUTOROVI_SAVE(c);
    en = &p->entries[pos];
    ZK_WIND_REMOVE_DITL_EXTENDED(c, 1, en->itemCountPlusOne, 1);
    _ZK_WIND_CALL(c, ZK_WMSG_DISPOSED, 0, nullptr, nullptr);
    FreeChild(&p->entries[pos], c);
    if (p->selected == pos) p->selected = ZK_PANE_NONE;
  }
  Lock(p, 0);
  EraseArea(p);
}

// Shows the pane child of an entry, made first when `create` asks.
bool Show(ZK_PANE* p, u16 pos, bool create) {
  ZKWIND* c = Child(&p->entries[pos]);
  if (c) Lock(p, 1);
  else if (!create || !(c = Create(p, pos))) return false;
  if ((p->flags & ZK_PANE_WHOLE_VIEW) && c->sizeHook) {
    u16 width = u16(p->area.right), height = u16(p->area.bottom);
    c->sizeHook(c, &width, &height);
  }
  _ZK_WIND_CALL(c, ZK_WMSG_PANE_WILL_SHOW, 0, nullptr, nullptr);
  Lock(p, 0);
  if (!ZK_WIND_EXISTS(c)) return false;
  ZK_WIND_UPDATE(c);
  _ZK_WIND_CALL(c, ZK_WMSG_PANE_SHOWN, 0, nullptr, nullptr);
  return true;
}

// The current pane goes down; nothing is selected afterwards.
void GoDown(ZK_PANE* p, u8 updateTabs) {
  if (p->selected < p->entryCount) {
    const u16 pos = p->selected;
    Remove(p, pos, !KeepAll(p));
    if (updateTabs) TabState(p, pos, N_TB_NORMAL);
  } else {
    EraseArea(p);
  }
  p->selected = ZK_PANE_NONE;
}

}  // namespace

ZK_PANE_ENTRY* _ZK_PANE_ENTRY_OF(ZKWIND* child) {
  ZK_PANE* p = ZK_PANE_GET_PANE(child);
  if (!p) return nullptr;
  for (u16 i = 0; i < p->entryCount; ++i)
    if (p->entries[i].window == child) return &p->entries[i];
  return nullptr;
}

ZK_PANE_ENTRY* _ZK_PANE_SELECTED_ENTRY(ZK_PANE* p) {
  return p && p->selected < p->entryCount ? &p->entries[p->selected] : nullptr;
}

ZK_PANE* _ZK_PANE_OF_ELEMENT(ZKELEMENT* e) {
  if (!e || !e->owner) return nullptr;
  for (ZK_PANE* p = e->owner->panes; p; p = p->next)
    if (p->element == e) return p;
  return nullptr;
}

void _ZK_PANE_APPLY_AREA(ZK_PANE* p, Rect area) {
  const i16 dh = i16(area.left - p->area.left), dv = i16(area.top - p->area.top);
  if (dh || dv) {
    for (u16 i = 0; i < p->entryCount; ++i) {
      ZKWIND* c = Child(&p->entries[i]);
      if (!c) continue;
      for (ZKELEMENT* e = c->elements; e; e = e->next) {
        Rect r = e->rect;
        DRW_OFFSETRECT(&r, dh, dv);
        ZK_ELEMENT_SETPOS_EXTENDED(c, e->index, &r, 0);
      }
    }
    EraseArea(p);
  }
  p->area = area;
  // The children may fit the area: message 12 with (bottom, right), which
  // the hook may change.
  if (KeepAll(p)) {
    Point most{p->area.bottom, p->area.right};
    for (u16 i = 0; i < p->entryCount; ++i) {
      ZKWIND* c = Child(&p->entries[i]);
      if (!c) continue;
      Point fit{area.bottom, area.right};
      _ZK_WIND_CALL(c, ZK_WMSG_GROW, 0, nullptr, &fit);
      most.v = std::max(most.v, fit.v);
      most.h = std::max(most.h, fit.h);
    }
    p->area.bottom = most.v;
    p->area.right = most.h;
  } else if (ZK_PANE_ENTRY* en = _ZK_PANE_SELECTED_ENTRY(p); en && Child(en)) {
    Point fit{area.bottom, area.right};
    _ZK_WIND_CALL(en->window, ZK_WMSG_GROW, 0, nullptr, &fit);
    p->area.bottom = std::max<i16>(fit.v, 0);
    p->area.right = std::max<i16>(fit.h, 0);
  }
  if (!p->tabControl && p->element) {
    ZKELEMENT* e = p->element;
    e->rect = e->boundsRect = p->area;
    e->focusRect = p->area;
    DRW_INSETRECT(&e->focusRect, -2, -2);
  }
}

ZK_PANE* ZK_PANE_NEW(ZKWIND* w, u16 elementIndex, const Rect* rect, u32 flags) {
  if (!w) return nullptr;
  auto* p = static_cast<ZK_PANE*>(MEM_NEW_PTR(u32(sizeof(ZK_PANE)), MEM_FLAGS_DEFAULT));
  if (!p) return nullptr;
  p->window = w;
  p->element = ZK_ELEMENT_FIND_BY_INDEX(w->elements, elementIndex);
  if (!p->element) {
    MEM_DISPOSE_PTR(&p);
    return nullptr;
  }
  p->elementIndex = elementIndex;
  p->selected = ZK_PANE_NONE;
  Rect r{};
  bool known = false;
  if (flags & ZK_PANE_ELEMENT_AREA) {
    r = p->element->rect;
    known = true;
  } else if (rect) {
    r = *rect;
    known = true;
  } else {
    flags |= ZK_PANE_WHOLE_VIEW;
  }
  p->flags = flags;
  if (known) ZK_ELEMENT_SETPOS_EXTENDED(w, elementIndex, &r, 0);
  if (flags & ZK_PANE_WHOLE_VIEW) {
    i16 cw = 0, ch = 0;
    ZK_VIEW_GET_SIZE(w->view, &cw, &ch);
    p->area = Rect{0, 0, ch, cw};
  } else {
    p->area = r;
  }
  if (!(flags & ZK_PANE_NO_TABS)) AttachTabs(p);
  ZKELEMENT* e = p->element;
  p->savedElementHook = e->hook;
  p->savedElementState = reinterpret_cast<void*>(e->hookRef);
  e->hook = _ZK_PANE_ELEMENT_HOOK;
  e->hookRef = reinterpret_cast<uintptr_t>(p);
  if (!w->panes) {
    w->savedHook = w->hook;
    w->hook = _ZK_PANE_WIND_CONTAINER_EVENTS;
  }
  if (w->view) w->view->hook = _ZK_PANE_VIEW_EVENTS;
  MEM_LLD_LINK_END(p, &w->panes);
  return p;
}

u8 ZK_PANE_ADD(ZK_PANE* p, const u8* title, u32 paneId, u16 ditlId, u16, ZK_WIND_HOOK hook, u32 userData) {
  if (!p) return 0;
  if (!MEM_DB_ADD_AT_END(&p->entries, u32(sizeof(ZK_PANE_ENTRY)), MEM_FLAGS_DEFAULT)) return 0;
  const u16 pos = p->entryCount++;
  ZK_PANE_ENTRY& en = p->entries[pos];
  en.ditlId = ditlId;
  en.paneId = paneId;
  en.hook = hook;
  en.userData = userData;
  en.position = pos;
  if (Tabs(p)) N_TB_ADD_TAB(Tabs(p), title, u32(pos) + 1);
  if (KeepAll(p) && Create(p, pos)) {
    if (ZKWIND* c = Child(&p->entries[pos])) _ZK_WIND_CALL(c, ZK_WMSG_PANE_HIDDEN, 0, nullptr, nullptr);
    Lock(p, 0);
  }
  return 1;
}

u8 ZK_PANE_SELECT(ZK_PANE* p, u32 paneId, u8 updateTabs) {
  if (!p) return 0;
  if (ZK_PANE_GET_SELECTED(p) == paneId) return 1;
  // The current pane may refuse to go (message 21): its tab is selected
  // again (a click may have moved the selection). Disabled tabs stay so.
  if (p->selected < p->entryCount && !ZK_WIND_KILL_CHECK(p->window)) {
    if (N_TabBar* t = Tabs(p))
      for (u16 i = 0; i < t->tabCount; ++i) {
        const u16 state = i == p->selected ? N_TB_SELECTED : N_TB_NORMAL;
        if (t->tabs[i].state != N_TB_DISABLED && t->tabs[i].state != state) N_TB_SET_TAB_STATE(t, t->tabs[i].id, state);
      }
    return 0;
  }
  ZK_PANE_ENTRY* en = Find(p, paneId);
  GoDown(p, updateTabs);
  if (!en) return 0;
  const u16 pos = en->position;
  p->selected = pos;
  if (!Show(p, pos, !KeepAll(p))) {
    p->selected = ZK_PANE_NONE;
    TabState(p, pos, N_TB_DISABLED);
    return 0;
  }
  if (updateTabs) TabState(p, pos, N_TB_SELECTED);
  ZK_PANE_SEND_CONTAINER_MSG(p, ZK_WMSG_VALUE_CHANGED, 0, i16(p->elementIndex), p->element,
                             reinterpret_cast<void*>(uintptr_t(paneId)));
  return 1;
}

void ZK_PANE_KILL(ZK_PANE* p) {
  if (!p) return;
  ZKWIND* w = p->window;
  if (ZKELEMENT* e = p->element) {
    e->hook = p->savedElementHook;
    e->hookRef = reinterpret_cast<uintptr_t>(p->savedElementState);
    // The tab control goes with the container (message 11 frees it).
    if (p->tabControl) ZK_ELEMENT_UNUSE(e);
    p->tabControl = nullptr;
  }
  // Every child that exists goes: the selected one, or all of them when the
  // container keeps them.
  for (u16 i = 0; i < p->entryCount; ++i)
    if (Child(&p->entries[i])) Remove(p, i, true);
  MEM_LLD_UNLINK(p, &w->panes);
  if (!w->panes) {
    w->hook = w->savedHook;
    w->savedHook = nullptr;
  }
  if (p->entries) MEM_DISPOSE_PTR(&p->entries);
  MEM_DISPOSE_PTR(&p);
}

u8 ZK_PANE_SET_POS(ZK_PANE* p, i16 left, i16 top, u16 width, i16 height) {
  if (!p) return 0;
  if (ZKELEMENT* e = Tabs(p) ? p->element : nullptr; e && width != 65535 && e->rect.right - e->rect.left < i16(width)) {
    Rect wider = e->rect;
    wider.right = i16(wider.left + i16(width));
    ZK_ELEMENT_SETPOS_EXTENDED(p->window, p->elementIndex, &wider, 0);
  }
  if (u16(height) != 65535) FrameDepth(p, height);
  Rect r = p->area;
  const i16 oldWidth = i16(r.right - r.left), oldHeight = i16(r.bottom - r.top);
  if (u16(left) != 65535) r.left = left;
  if (u16(top) != 65535) r.top = top;
  r.right = i16(r.left + (width != 65535 ? i16(width) : oldWidth));
  r.bottom = i16(r.top + (u16(height) != 65535 ? height : oldHeight));
  _ZK_PANE_APPLY_AREA(p, r);
  return 1;
}

u8 ZK_PANE_SET_TAB_STATE(ZK_PANE* p, u32 paneId, u8 enabled) {
  if (!p || !Tabs(p)) return 0;
  ZK_PANE_ENTRY* en = Find(p, paneId);
  if (!en) return 0;
  const u16 pos = en->position;
  if (!enabled && p->selected == pos && !KeepAll(p)) Remove(p, pos, true);
  TabState(p, pos, enabled ? N_TB_NORMAL : N_TB_DISABLED);
  return 1;
}

void ZK_PANE_GET_POS(ZK_PANE* p, Rect* out) {
  if (p && out) *out = p->area;
}

u32 ZK_PANE_GET_SELECTED(ZK_PANE* p) {
  ZK_PANE_ENTRY* en = _ZK_PANE_SELECTED_ENTRY(p);
  return en ? en->paneId : 0;
}

ZKWIND* ZK_PANE_GET_SELECTED_WIND(ZK_PANE* p) {
  ZK_PANE_ENTRY* en = _ZK_PANE_SELECTED_ENTRY(p);
  return en ? Child(en) : nullptr;
}

ZK_PANE* ZK_PANE_GET_PANE(ZKWIND* w) {
  return (w && (w->flags & ZK_WIND_PANE_CHILD)) ? w->owningPane : nullptr;
}

ZKWIND* ZK_PANE_WALK_FWD(ZKWIND* w) {
  if (!w) return nullptr;
  ZK_PANE* own = ZK_PANE_GET_PANE(w);
  if (!own) {
    if (w->panes) ZK_WIND_BEEP();
    return w;
  }
  for (ZK_PANE* p = own->next; p; p = p->next)
    for (u16 i = 0; i < p->entryCount; ++i) {
      ZKWIND* child = p->entries[i].window;
      if (child && ZK_WIND_EXISTS(child) && child->focusCount) return child;
    }
  return own->window;
}

u32 ZK_PANE_SEND_CONTAINER_MSG(ZK_PANE* p, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data) {
  if (!p || !ZK_WIND_EXISTS(p->window)) return 0;
  ZKWIND* w = p->window;
  ZK_WIND_HOOK own = w->savedHook ? w->savedHook : w->hook;
  if (!own) return 0;
  return own(w, message, parameter, index, e, data, w->userData);
}
