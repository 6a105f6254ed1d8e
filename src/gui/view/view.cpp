// Views: creation, lifetime, show and hide, drawing, properties.
#include "gui/view/view.h"

#include <cstring>

#include "core/mem/mem.h"
#include "core/msg/msg.h"
#include "core/res/res.h"
#include "core/str/str.h"
#include "gui/desktop/desktop.h"
#include "gui/drw/drw.h"
#include "gui/offscreen/offscreen.h"
#include "gui/view/view_internal.h"

using namespace zkview;

// Makes views, ties each one to its platform window and takes it apart again. ZK_VIEW_NEW links
// the record into gVIEWLIST, the list that view pointers are later checked against, and then
// creates the window, drawing context and layer entry. Showing and hiding change the shown field
// before they re-lay toolbars and layers, because both go by that field. Immediate drawing and
// requested updates share one routine; a request waits in a flag until the frame idle serves it.
// The hook is called in the middle of these steps, so their order matters.
ZK_VIEW* gVIEWLIST = nullptr;

namespace {

ZK_VIEW_KILL_NOTICE gKillNotice = nullptr;

// Has to name the same bits as the layer table in layers.cpp; a view whose bit was missing there
// would find no table.
constexpr u32 kLayerBits = ZK_VIEW_FLAG_PALETTE | ZK_VIEW_FLAG_DIALOG | ZK_VIEW_FLAG_DOCUMENT |
                           ZK_VIEW_FLAG_TOOLBAR_TOP | ZK_VIEW_FLAG_TOOLBAR_BOTTOM | ZK_VIEW_FLAG_FRONT |
                           ZK_VIEW_FLAG_BACKGROUND;

// Toolbars lose all their other flags, and top wins over bottom. Other words keep their bits: 0x5
// (close and grow) has no layer bit and becomes 0x25, a document.
u32 NormaliseFlags(u32 f) {
  if (f & ZK_VIEW_FLAG_TOOLBAR_TOP) return ZK_VIEW_FLAG_TOOLBAR_TOP | ZK_VIEW_FLAG_PLAIN;
  if (f & ZK_VIEW_FLAG_TOOLBAR_BOTTOM) return ZK_VIEW_FLAG_TOOLBAR_BOTTOM | ZK_VIEW_FLAG_PLAIN;
  if (!(f & kLayerBits)) f |= ZK_VIEW_FLAG_DOCUMENT;
  return f;
}

// The window definition and attributes of a flag word: first match wins.
void Definition(u32 f, u16* wdef, u32* attrs) {
  if (f & ZK_VIEW_FLAG_DRAWER) {
    *wdef = PLAT_WDEF_DRAWER;
    *attrs = PLAT_WA_NO_SHADOW;
    // Leaves early, so a drawer gets no close or zoom box even when its flags ask for one.
    return;
  }
  if (f & ZK_VIEW_FLAG_PLAIN) {
    *wdef = PLAT_WDEF_PLAIN;
    *attrs = PLAT_WA_NO_SHADOW;
  } else if (f & ZK_VIEW_FLAG_DIALOG) {
    *wdef = PLAT_WDEF_FLOATING;
    *attrs = 0;
  } else if (f & ZK_VIEW_FLAG_FLOATING) {
    *wdef = PLAT_WDEF_FLOATING;
    *attrs = PLAT_WA_COLLAPSE;
  } else {
    *wdef = PLAT_WDEF_DOCUMENT;
    *attrs = PLAT_WA_COLLAPSE;
  }
  if (f & ZK_VIEW_FLAG_CLOSE) *attrs |= PLAT_WA_CLOSE;
  if (f & ZK_VIEW_FLAG_ZOOM) *attrs |= PLAT_WA_ZOOM;
}

// A document view goes one title bar below and right of the front-most
// shown document, or to the top-left of the available area when none is
// shown; false for other views.
bool PlaceDocument(ZK_VIEW* v) {
  if (!(v->flags & ZK_VIEW_FLAG_DOCUMENT) || (v->flags & ZK_VIEW_FLAG_BACKGROUND)) return false;
  ZK_VIEW* top = ZK_VIEW_GET_TOP_WINDOW();
  i16 h, vv;
  // Positions are those of the content, so the insets must be filled in before this runs. With
  // insets of 6 left and 22 top, a front document at (100, 100) puts the new one at (106, 122);
  // with none shown, the same insets leave room for the frame at the area's corner.
  if (top && top != v) {
    ZK_VIEW_GET_POS(top, &h, &vv);
    h = i16(h + v->insets[0]);
    vv = i16(vv + v->insets[1]);
  } else {
    h = i16(ap.screenRect.left + v->insets[0]);
    vv = i16(ap.screenRect.top + v->insets[1]);
  }
  ZK_VIEW_SET_POS_EXTENDED(v, h, vv, 1);
  return true;
}

// Makes the platform window of a new view; 0 on failure.
u8 Create(ZK_VIEW* v, const Rect& bounds, const u8* title) {
  const i32 width = bounds.right - bounds.left, height = bounds.bottom - bounds.top;
  // Without a GUI the context keeps the requested rectangle as it is, not moved to (0, 0), and the
  // view enters no layer table.
  if (!ZK_CORE_HAS_GUI()) {
    v->gdi.bounds = bounds;
    _GDI_INIT(&v->gdi);
    return 1;
  }
  u16 wdef;
  u32 attrs;
  Definition(v->flags, &wdef, &attrs);
  v->window = PLAT_WIN_NEW(wdef, attrs, bounds.left, bounds.top, width < 1 ? 1 : width, height < 1 ? 1 : height);
  if (!v->window) return 0;
  // Lets _ZK_VIEW_GET_VIEW find the view again from a window named by an event.
  PLAT_WIN_SET_REFCON(v->window, v);
  v->gdi.port = PLAT_WIN_PORT(v->window);
  // Taken from the port, not from the request, so the bounds match the window that was really
  // made, for example when a width below 1 was raised to 1.
  v->gdi.bounds = Rect{0, 0, i16(v->gdi.port->height), i16(v->gdi.port->width)};
  _GDI_INIT(&v->gdi);
  _ZK_VIEW_SETBG(v);
  if (!(v->flags & ZK_VIEW_FLAG_PLAIN)) {
    ZK_VIEW_SET_PROPERTY(v, 6, 0, const_cast<u8*>(title));
    const PLAT_INSETS in = PLAT_WIN_INSETS(v->window);
    v->insets[0] = in.left;
    v->insets[1] = in.top;
    v->insets[2] = in.right;
    v->insets[3] = in.bottom;
    if (v->flags & ZK_VIEW_FLAG_FLOATING) v->insets[1] = i16(v->insets[1] + ZK_VIEW_FLOATING_EXTRA_TOP);
  }
  // Drawers stop here: they get no position of their own, no zoom record and no layer entry.
  if (IsDrawer(v)) return 1;
  // A document cascades from the front-most shown document; others centre.
  if (!PlaceDocument(v)) ZK_VIEW_CENTRE(v);
  if (!(v->flags & ZK_VIEW_FLAG_PLAIN)) ZK_VIEW_SET_PROPERTY(v, 6, 0, const_cast<u8*>(title));
  // Zoom state 0 also serves as the record of where creation put the view; _ZK_VIEW_PLACE_UNMOVED
  // compares against it.
  StoreZoom(v, 0);
  StoreZoom(v, 3);
  _ZK_VIEW_LAYER_ADD(v);
  return 1;
}

void Draw(ZK_VIEW* v, bool erase) {
  // A hidden view leaves before the flag is cleared; showing it draws the content anyway.
  if (!HasWindow(v) || !ZK_VIEW_IS_VISIBLE(v)) return;
  Drawing d(&v->gdi);
  GDI_RESTORE_CLIP(&v->gdi);
  if (erase) ZK_VIEW_APPEARANCE_ERASE_RECT_EXT(v, &v->gdi.bounds, nullptr);
  ZK_VIEW_DRAW_GROW(v);
  Send(v, ZK_VIEW_MSG_DRAW);
  // Cleared after the message, so an update the hook asks for while it draws is dropped instead of
  // causing another draw in the next frame.
  v->updatePending = 0;
}

// Background changes: the old one goes, the new one reaches the window.
void NewBackground(ZK_VIEW* v) { _ZK_VIEW_SETBG(v); }

}  // namespace

void ZK_VIEW_SET_KILL_NOTICE(ZK_VIEW_KILL_NOTICE notice) { gKillNotice = notice; }

void _ZK_VIEW_PLACE_UNMOVED(ZK_VIEW* v) {
  if (!v || !HasWindow(v) || IsDrawer(v) || ZK_VIEW_IS_VISIBLE(v)) return;
  i16 h = 0, vv = 0;
  ZK_VIEW_GET_POS(v, &h, &vv);
  if (h != v->zoomPos[0].h || vv != v->zoomPos[0].v) return;  // placed by its owner
  ZK_VIEW* top = ZK_VIEW_GET_TOP_WINDOW();
  if (!top || top == v) return;
  if (!PlaceDocument(v)) return;
  // The new place becomes the recorded one, so a later call again recognises the view as unmoved.
  StoreZoom(v, 0);
  StoreZoom(v, 3);
}

ZK_VIEW* ZK_VIEW_NEW(i16 resId, u32 flags, ZK_VIEW_HOOK hook, uintptr_t owner) {
  if (!hook) return nullptr;
  Rect bounds{100, 100, 200, 200};
  u8 title[256] = {0};
  if (resId) {
    // Bounds and title are copied out, so the resource can be released before the view is made.
    auto* dlog = static_cast<ZK_DLOG_REC*>(GET_RESOURCE(FOURCC("DLOG"), resId));
    if (!dlog) return nullptr;
    bounds = Rect{dlog->top, dlog->left, dlog->bottom, dlog->right};
    STR_COPY(title, dlog->title);
    DISPOSE_RESOURCE(dlog);
  }
  // The record is linked in before its window exists, so a failure below has to unlink it again.
  // Create fails before it sets up the context or the layer entry, which leaves nothing else to
  // undo.
  ZK_VIEW* v = MEM_LLD_CREATE_BEFORE(&gVIEWLIST, u32(sizeof(ZK_VIEW)), MEM_FLAGS_DEFAULT);
  if (!v) return nullptr;
  v->resId = resId;
  v->owner = owner;
  v->hook = hook;
  v->flags = NormaliseFlags(flags);
  STR_COPY_MAX(v->title, title, 99);
  if (!Create(v, bounds, title)) {
    MEM_LLD_DELETE(v, &gVIEWLIST);
    return nullptr;
  }
  ZK_DESKTOP_APPLY_TO_VIEW(v);
  return v;
}

// A null pointer, or one no longer in the list, is ignored, so a second kill of the same view does
// nothing. The notice comes first, while the record is still whole. The hook may refuse the hide,
// but the kill goes on regardless. The context is taken down before the window, whose port it
// draws into, and the list entry goes last because the earlier steps still use the record.
void ZK_VIEW_KILL(ZK_VIEW* view) {
  if (!ZK_VIEW_EXISTS(&view)) return;
  if (gKillNotice && gKillNotice(view))
    ZK_CORE_ERROR(PStr("[DEBUG] There is a View killed while there were still Panes with that view"), -1,
                  nullptr);
  ZK_VIEW_HIDE(view);
  _GDI_KILL(&view->gdi);
  _ZK_VIEW_REMOVE_BACKGROUND(view);
  if (view->window) PLAT_WIN_DISPOSE(view->window);
  view->window = nullptr;
  _ZK_VIEW_LAYER_DEL(view);
  MEM_LLD_DELETE(view, &gVIEWLIST);
}

// Compares addresses only and does not read through *view, so it can be asked about a view that
// has already been freed.
u8 ZK_VIEW_EXISTS(ZK_VIEW** view) {
  if (!view || !*view) return 0;
  for (ZK_VIEW* v = gVIEWLIST; v; v = v->next)
    if (v == *view) return 1;
  *view = nullptr;
  return 0;
}

ZK_VIEW* _ZK_VIEW_GET_VIEW(PLAT_WINDOW* window) {
  if (!window || !PLAT_WIN_EXISTS(window)) return nullptr;
  // The stored reference is only an address, so it is looked up in the list before anyone uses it.
  ZK_VIEW* v = static_cast<ZK_VIEW*>(PLAT_WIN_REFCON(window));
  return ZK_VIEW_EXISTS(&v) ? v : nullptr;
}

void ZK_VIEW_SHOW(ZK_VIEW* v) {
  if (!v) return;
  // A window already on screen is at most brought forward, and its hook gets no show messages.
  // Drawers skip this test and go through the full sequence each time.
  if (!IsDrawer(v) && ZK_VIEW_IS_VISIBLE(v)) {
    if (!ZK_VIEW_IS_FRONT(v)) ZK_VIEW_ACTIVATE(v);
    return;
  }
  Send(v, ZK_VIEW_MSG_WILL_SHOW);
  // Set before the two calls below: the toolbar layout skips views that are not shown, and the
  // hilite check would pass over this one as the top of its layer.
  v->shown = 1;
  if (!IsDrawer(v)) {
    _ZK_VIEW_CLEANUP_STICKIES();
    _ZK_VIEW_LAYER_VIEW_TO_FRONT(v);
  }
  if (v->window) {
    if (IsDrawer(v)) {
      PLAT_WIN_DRAWER_OPEN(v->window, 1);
      ZK_VIEW_REFRESH(v);
    } else {
      PLAT_WIN_SHOW(v->window, 1);
      ZK_VIEW_DRAW(v);
    }
  }
  Send(v, ZK_VIEW_MSG_SHOWN);
}

void ZK_VIEW_HIDE(ZK_VIEW* v) {
  if (!v || !ZK_VIEW_IS_VISIBLE(v)) return;
  // Cleared before the hook is asked, so top queries made from inside the hook already skip this
  // view; a refusal puts it back.
  v->shown = 0;
  if (Send(v, ZK_VIEW_MSG_WILL_HIDE)) {
    v->shown = 1;
    return;
  }
  if (IsDrawer(v)) {
    PLAT_WIN_DRAWER_OPEN(v->window, 0);
    return;
  }
  PLAT_WIN_SHOW(v->window, 0);
  _ZK_VIEW_SET_HILITE(v, 0);
  // With shown at 0, the hilite check in this call gives the hilite to the next shown document or
  // dialog. The layout after it hands back the strip of a hidden toolbar.
  _ZK_VIEW_LAYER_VIEW_TO_BACK(v);
  _ZK_VIEW_CLEANUP_STICKIES();
}

void ZK_VIEW_ACTIVATE(ZK_VIEW* v) {
  if (v && !IsDrawer(v)) _ZK_VIEW_LAYER_VIEW_TO_FRONT(v);
}

void ZK_VIEW_MINIMIZE(ZK_VIEW* v, u8 collapse) {
  if (HasWindow(v)) PLAT_WIN_COLLAPSE(v->window, collapse);
}
u8 ZK_VIEW_IS_MINIMIZED(ZK_VIEW* v) { return HasWindow(v) ? PLAT_WIN_IS_COLLAPSED(v->window) : 0; }

u8 ZK_VIEW_IS_VISIBLE(ZK_VIEW* v) { return HasWindow(v) ? PLAT_WIN_IS_VISIBLE(v->window) : 0; }
u8 ZK_VIEW_IS_HILITED(ZK_VIEW* v) { return v ? v->hilited : 0; }
u8 ZK_VIEW_IS_ACTIVE(ZK_VIEW* v) { return ZK_VIEW_IS_VISIBLE(v) && ZK_VIEW_IS_HILITED(v) ? 1 : 0; }
u8 ZK_VIEW_IS_COLOR(ZK_VIEW* v) {
  if (!v || ap.colorScheme == 4) return 0;
  return (v->gdi.flags & GDI_FLAG_COLOR) ? 1 : 0;
}
ZKGDI* ZK_VIEW_GET_GDI(ZK_VIEW* v) { return v ? &v->gdi : nullptr; }

void ZK_VIEW_DRAW(ZK_VIEW* v) { Draw(v, false); }
void ZK_VIEW_REFRESH(ZK_VIEW* v) { Draw(v, true); }

// Only sets a flag, so several requests within one frame lead to a single draw.
void ZK_VIEW_UPDATE(ZK_VIEW* v) {
  if (HasWindow(v)) v->updatePending = 1;
}

// Our windows keep their pixels, so an update is a redraw without erasing.
void _ZK_VIEW_UPDATE(ZK_VIEW* v) { Draw(v, false); }

void _ZK_VIEW_IDLE() {
  for (ZK_VIEW* v = gVIEWLIST; v;) {
    ZK_VIEW* next = v->next;
    if (v->updatePending) {
      _ZK_VIEW_UPDATE(v);
      v->updatePending = 0;
      // A hook may kill views while drawing: start over from the list.
      if (!ZK_VIEW_EXISTS(&next)) next = nullptr;
    }
    // When next was killed during the draw, the walk ends here; views further on keep their flag
    // until the next call.
    v = next;
  }
}

void ZK_VIEW_DRAW_GROW(ZK_VIEW* v) {
  if (!HasWindow(v) || !(v->flags & ZK_VIEW_FLAG_GROW) || !ZK_VIEW_IS_VISIBLE(v)) return;
  const u8 color = ZK_VIEW_IS_COLOR(v);
  const Rect& b = v->gdi.bounds;
  // A content of 200 high and 300 wide gives a 9 pixel square from (189, 289) to (198, 298), top
  // and left first. A 7 pixel square is framed up and left of it, and then both are framed again
  // one pixel up and left with the second pen.
  Rect sq{i16(b.bottom - 11), i16(b.right - 11), i16(b.bottom - 2), i16(b.right - 2)};
  Rect r = sq;
  ZK_VIEW_APPEARANCE_SET_PEN_EXT(v, v->hilited ? 2 : 4, color, 1, nullptr);
  DRW_FRAME_RECT(&v->gdi, &r);
  DRW_INSETRECT(&r, 1, 1);
  DRW_OFFSETRECT(&r, -4, -4);
  DRW_FRAME_RECT(&v->gdi, &r);
  ZK_VIEW_APPEARANCE_SET_PEN_EXT(v, v->hilited ? 0 : 1, color, 1, nullptr);
  r = sq;
  DRW_OFFSETRECT(&r, -1, -1);
  DRW_FRAME_RECT(&v->gdi, &r);
  DRW_INSETRECT(&r, 1, 1);
  DRW_OFFSETRECT(&r, -4, -4);
  DRW_FRAME_RECT(&v->gdi, &r);
}

// Codes 7, 8 and 9 answer 0 even when they did their work, so 0 means failure only for the codes
// before them. Each background code removes the old background before it sets the new one.
u8 ZK_VIEW_SET_PROPERTY(ZK_VIEW* v, u16 code, u32 value, void* pointer) {
  if (!v || code > 9) return 0;
  switch (code) {
    case 1: {
      _ZK_VIEW_REMOVE_BACKGROUND(v);
      void* shared = nullptr;
      // Views showing the same picture id use one handle, so bgPicture can have several holders
      // and must not be released while another view still names it. Value 0 skips both the search
      // and the load.
      for (ZK_VIEW* o = gVIEWLIST; o && value; o = o->next)
        if (o != v && o->bgKind == ZK_VIEW_BG_PICTURE && o->bgPictureId == i16(value) && o->bgPicture) {
          shared = o->bgPicture;
          break;
        }
      v->bgPicture = shared ? shared : (value ? GETPICTURE(i16(value)) : nullptr);
      if (v->bgPicture) {
        v->bgKind = ZK_VIEW_BG_PICTURE;
        v->bgPictureId = i16(value);
      }
      NewBackground(v);
      return 1;
    }
    case 2:
      _ZK_VIEW_REMOVE_BACKGROUND(v);
      if (pointer) {
        v->bgKind = ZK_VIEW_BG_PICTURE;
        v->bgPicture = pointer;
        // Id 0 marks a picture handed over by the caller, which keeps the search of code 1 from
        // sharing it under a nonzero id.
        v->bgPictureId = 0;
      }
      NewBackground(v);
      return 1;
    case 3:
      _ZK_VIEW_REMOVE_BACKGROUND(v);
      if (pointer) {
        v->bgKind = ZK_VIEW_BG_COLOR;
        // The colour is copied, so the caller's variable may go away after the call.
        v->bgColor = *static_cast<const RGBColor*>(pointer);
      }
      NewBackground(v);
      return 1;
    case 4: {
      _ZK_VIEW_REMOVE_BACKGROUND(v);
      i16 width = 0, height = 0;
      ContentSize(v, &width, &height);
      auto* off = static_cast<ZKGDI*>(MEM_NEW_PTR(u32(sizeof(ZKGDI)), MEM_FLAGS_DEFAULT));
      // The buffer takes the view's pixel format; 32 bits when it has none yet.
      const u16 format = 6;  // 32 bits: the screens are composited at that depth
      // By now the old background is gone, so a failure leaves the view without one.
      if (!off || !GDI_NEW(off, width, height, format, 0)) {
        MEM_DISPOSE_PTR(&off);
        NewBackground(v);
        return 0;
      }
      if (value) {
        void* pict = GETPICTURE(i16(value));
        // The picture is drawn into the buffer once and then released. When it cannot be loaded,
        // the buffer still becomes the background and the answer is 1.
        if (pict) {
          ZKGDI_SAVE save{};
          GDI_ENTER(off, &save);
          DRW_DRAW_PICTURE(off, &off->bounds, pict);
          GDI_LEAVE(off, &save);
          DISPOSEPICTURE(pict);
        }
      }
      v->bgKind = ZK_VIEW_BG_OFFSCREEN;
      v->bgOffscreen = off;
      NewBackground(v);
      return 1;
    }
    case 5:
      _ZK_VIEW_REMOVE_BACKGROUND(v);
      NewBackground(v);
      return 1;
    case 6: {
      const u8* text = static_cast<const u8*>(pointer);
      static const u8 kEmpty[1] = {0};
      if (!text) text = kEmpty;
      STR_COPY_MAX(v->title, text, 99);
      if (v->window) {
        const u8* shown = v->title;
        const u8* body = shown + 1;
        // The application may convert the text first (and replace it).
        ZK_CORE_APP_HOOK(17, shown[0], reinterpret_cast<uintptr_t>(&body));
        // The length is always that of v->title, even when the application hook has pointed body
        // at another text. For the title Log, shown[0] is 3 and body starts at the L.
        PLAT_WIN_SET_TITLE(v->window, body, shown[0]);
      }
      return 1;
    }
    case 7: {
      // A pointer wins over value: without one, 50 gives an alpha of 0.5.
      const f32 alpha = pointer ? *static_cast<const f32*>(pointer) : f32(value) * 0.01f;
      if (v->window) PLAT_WIN_SET_ALPHA(v->window, alpha);
      return 0;
    }
    case 8:
    case 9: {
      auto* parent = static_cast<ZK_VIEW*>(pointer);
      if (!HasWindow(v) || !HasWindow(parent)) return 0;
      // A drawer is attached to its parent, while another view is only placed beside it once. For
      // a parent at (100, 50) of 300 by 200, the view keeps its width, becomes 160 high and goes
      // to (400, 70), which leaves 20 pixels free at both ends.
      if (IsDrawer(v)) {
        PLAT_WIN_SET_PARENT(v->window, parent->window);
        return 0;
      }
      i16 w = 0, h = 0, ph = 0, pv = 0, pw = 0, phh = 0;
      ContentSize(v, &w, &h);
      ContentSize(parent, &pw, &phh);
      ZK_VIEW_GET_POS(parent, &ph, &pv);
      ZK_VIEW_SET_SIZE(v, w, i16(phh - 40), 1);
      ZK_VIEW_SET_POS_EXTENDED(v, i16(ph + pw), i16(pv + 20), 0);
      return 0;
    }
    default:
      return 0;
  }
}

u8 ZK_VIEW_GET_PROPERTY(ZK_VIEW* v, u16 code, u8* out) {
  if (!v || !out || code != 6) return 0;
  STR_COPY_MAX(out, v->title, 99);
  return 1;
}

void ZK_VIEW_DISPOSE_PEN(ZK_PEN* pen) {
  if (!pen || (pen->flags & ZK_PEN_FLAG_STD)) return;
  for (ZK_VIEW* v = gVIEWLIST; v; v = v->next)
    if (v->gdi.selectedPen == pen) v->gdi.selectedPen = nullptr;
  ZK_PEN_DISPOSE(pen);
}
