// Remembered window positions: one record per kind of window, loaded from
// "Desktop Layout" at start and written back at exit. A window remembers its
// place when it is destroyed and gets it back on its first show.
#include <algorithm>
#include <cstring>

#include "core/core/core.h"
#include "core/mem/mem.h"
#include "core/prefs/prefs.h"
#include "core/str/str.h"
#include "gui/apbe/apbe.h"
#include "gui/view/view.h"
#include "gui/wind/winmenu.h"

const ZK_APBE_BEHA* _ZK_WIND_BEHAVIOR();

// The block belongs to this module: loading replaces it, remembering grows it and may move it,
// writing frees it. A pointer from Find therefore holds only until the next growth.
ZK_WIND_AUTOPOSI* gAUTOPOSI = nullptr;
u32 gNUMAUTOPOSI = 0;

namespace {

constexpr u32 kLayerMask = 0x1E38;
constexpr u32 kByTitle = 0x4000;
constexpr u32 kBehaRestore = 4;
const PStr kKey("Desktop Layout");

// A stored title's length byte comes from a file: more than 63 would read
// into the next record, so it counts as 63.
bool SameTitleIgnoringCase(const u8* stored, const u8* b) {
  const u8 n = stored[0] > 63 ? 63 : stored[0];
  if (n != b[0]) return false;
  for (u16 i = 1; i <= n; ++i)
    if (CHAR_TO_LOWER(stored[i]) != CHAR_TO_LOWER(b[i])) return false;
  return true;
}

// Returns the first match and needs a view. Windows flagged kByTitle match on class id and title
// alone; the others need equal layer flags plus the same class id or resource id.
ZK_WIND_AUTOPOSI* Find(ZKWIND* w) {
  ZK_VIEW* v = w->view;
  for (u32 i = 0; i < gNUMAUTOPOSI; ++i) {
    ZK_WIND_AUTOPOSI& r = gAUTOPOSI[i];
    if (v->flags & kByTitle) {
      u8 title[64];
      STR_COPY_MAX(title, v->title, 63);
      if (r.classId == w->classId && SameTitleIgnoringCase(r.title, title)) return &r;
      continue;
    }
    if (r.layerFlags != (v->flags & kLayerMask)) continue;
    // A class id of 0 does not count as a match, so for such windows the resource id decides.
    if ((w->classId && r.classId == w->classId) || r.resId == v->resId) return &r;
  }
  return nullptr;
}

}  // namespace

void ZK_WIND_AUTOPOSI_REMEMBER(ZKWIND* w) {
  if (!w || !w->view || (w->view->flags & ZK_VIEW_FLAG_NO_POSITION)) return;
  ZK_VIEW* v = w->view;
  ZK_WIND_AUTOPOSI* r = Find(w);
  if (!r) {
    // The count goes up only after the block has grown, so a failed allocation leaves the old
    // records valid. `r` is taken afterwards because the block may have moved.
    if (!MEM_SET_SIZE_PTR(&gAUTOPOSI, u32((gNUMAUTOPOSI + 1) * sizeof(ZK_WIND_AUTOPOSI)))) return;
    r = &gAUTOPOSI[gNUMAUTOPOSI++];
    std::memset(r, 0, sizeof *r);
  }
  // With 0 here, restoring shows the window whatever wasVisible says.
  r->visibilityRemembered = (!(v->flags & ZK_VIEW_FLAG_DIALOG) && !(w->flags & ZK_WIND_NO_VIS_MEMORY)) ? 1 : 0;
  r->wasVisible = ZK_VIEW_IS_VISIBLE(v);
  r->wasMinimised = ZK_VIEW_IS_MINIMIZED(v);
  r->classId = w->classId;
  r->layerFlags = v->flags & kLayerMask;
  r->resId = v->resId;
  // The whole field is cleared so that no tail of a longer, earlier title is written to the
  // preferences.
  std::memset(r->title, 0, sizeof r->title);
  if (v->title[0] > 63) {
    // A longer title keeps 60 characters and gets three dots, which fills the 63 that the field
    // can hold.
    std::memcpy(r->title + 1, v->title + 1, 60);
    std::memcpy(r->title + 61, "...", 3);
    r->title[0] = 63;
  } else {
    STR_COPY(r->title, v->title);
  }
  i16 h = 0, vv = 0, width = 0, height = 0;
  ZK_VIEW_GET_POS(v, &h, &vv);
  ZK_VIEW_GET_SIZE(v, &width, &height);
  r->top = vv;
  r->left = h;
  r->height = u16(height);
  r->width = u16(width);
}

// Returns 1 when a record was applied. ZK_WIND_SHOW takes 0 as the sign to place the window
// itself.
u8 ZK_WIND_AUTOPOSI_RESTORE(ZKWIND* w) {
  if (!w || !w->view) return 0;
  const ZK_APBE_BEHA* beha = _ZK_WIND_BEHAVIOR();
  if (!beha || !(beha->windowFlags & kBehaRestore)) return 0;
  w->flags &= ~ZK_WIND_NOT_POSITIONED;
  ZK_WIND_AUTOPOSI* r = Find(w);
  if (!r) return 0;
  // A copy, because the view calls below can run a window's hook, and a window remembered there
  // could move the array.
  const ZK_WIND_AUTOPOSI rec = *r;
  ZK_VIEW* v = w->view;
  if (!(v->flags & (ZK_VIEW_FLAG_TOOLBAR_TOP | ZK_VIEW_FLAG_TOOLBAR_BOTTOM | ZK_VIEW_FLAG_NO_POSITION))) {
    i16 h = rec.left, top = rec.top;
    i16 width = 0, height = 0;
    ZK_VIEW_GET_SIZE(v, &width, &height);
    // The record comes from a file: a size of 0 keeps the view's, one
    // beyond the desktop is cut to it.
    const Rect d = ap.desktopRect;
    // On a desktop 1024 wide a stored width of 3000 becomes 1024.
    if (rec.width) width = i16(std::min<i32>(rec.width, d.right - d.left));
    if (rec.height) height = i16(std::min<i32>(rec.height, d.bottom - d.top));
    ZKWIND* other = nullptr;
    if (!(v->flags & kByTitle)) {
      // If a document window of the same kind is already visible, this one is set off from it
      // instead of covering it at the remembered place.
      other = ZK_WIND_GET_TOP_MOST_VISIBLE_BY_ID(w->classId, v->resId, 0);
      if (other == w || !other || !other->view || !(other->view->flags & ZK_VIEW_FLAG_DOCUMENT)) other = nullptr;
    }
    if (other) {
      ZK_VIEW_GET_POS(other->view, &h, &top);
      ZK_VIEW_GET_SIZE(other->view, &width, &height);
      h = i16(h + v->insets[0]);
      top = i16(top + v->insets[1]);
      // Only a window that can grow is cut to fit. With d.right 1000, h 600, a right inset of 8
      // and a width of 500, the width becomes 392, as 600 + 392 + 8 = 1000.
      if (v->flags & ZK_VIEW_FLAG_GROW) {
        if (h + width + v->insets[2] > d.right) width = i16(d.right - v->insets[2] - h);
        if (top + height + v->insets[3] > d.bottom) height = i16(d.bottom - v->insets[3] - top);
      }
    }
    v->zoomState = ZK_VIEW_ZOOM_USER;
    ZK_VIEW_SET_POS_EXTENDED(v, h, top, 1);
    // Read back so that zoomPos holds the position the view reports, not just the one asked for.
    ZK_VIEW_GET_POS(v, &h, &top);
    v->zoomPos[ZK_VIEW_ZOOM_USER] = Point{top, h};
    if (v->flags & (ZK_VIEW_FLAG_ZOOM | ZK_VIEW_FLAG_GROW)) {
      Point size{height, width};
      // The view's hook has the first say on the size; a nonzero answer means it has dealt with
      // it, and the plain call is skipped.
      if (!v->hook || !v->hook(v, ZK_VIEW_MSG_RESIZE, reinterpret_cast<uintptr_t>(&size), v->owner))
        ZK_VIEW_SET_SIZE(v, size.h, size.v, 0);
    }
    ZK_VIEW_MINIMIZE(v, rec.wasMinimised);
  }
  // Dialogs and windows without remembered visibility are always shown. The others stay hidden if
  // they were hidden when remembered.
  if ((v->flags & ZK_VIEW_FLAG_DIALOG) || !rec.visibilityRemembered || rec.wasVisible) ZK_VIEW_SHOW(v);
  return 1;
}

void ZK_WIND_AUTOPOSI_RESTORE_ALL() {
  for (ZKWIND* w = gWINDLIST; w;) {
    ZKWIND* next = w->next;
    if (w->view && !(w->flags & ZK_WIND_PANE_CHILD) && ZK_VIEW_IS_VISIBLE(w->view)) ZK_WIND_AUTOPOSI_RESTORE(w);
    // Restoring can run hooks that kill windows. If the saved successor has gone, the walk ends
    // rather than follow a dead pointer.
    if (next && !ZK_WIND_EXISTS(next)) break;
    w = next;
  }
}

// The active windows go last, so their state wins a record they share
// with another window.
void ZK_WIND_AUTOPOSI_REMEMBER_ALL() {
  for (int active = 0; active < 2; ++active)
    for (ZKWIND* w = gWINDLIST; w; w = w->next) {
      if (!w->view || (w->flags & ZK_WIND_PANE_CHILD) || !ZK_VIEW_IS_VISIBLE(w->view)) continue;
      if ((ZK_VIEW_IS_ACTIVE(w->view) != 0) == (active != 0)) ZK_WIND_AUTOPOSI_REMEMBER(w);
    }
}

void _ZK_WIND_AUTOPOSI_LOAD() {
  if (gAUTOPOSI) MEM_DISPOSE_PTR(&gAUTOPOSI);
  gNUMAUTOPOSI = 0;
  void* copy = nullptr;
  FT_PREFS_READ(nullptr, 0, kKey, nullptr, 2, &copy, nullptr);
  if (!copy) return;
  gAUTOPOSI = static_cast<ZK_WIND_AUTOPOSI*>(copy);
  // The division drops an incomplete record at the end. The block read from the preferences is now
  // owned by gAUTOPOSI.
  gNUMAUTOPOSI = MEM_GET_SIZE_PTR(copy) / sizeof(ZK_WIND_AUTOPOSI);
}

void _ZK_WIND_AUTOPOSI_WRITE() {
  // Must follow the last window's kill, as _ZK_WIND_KILL_ALL arranges: the list is empty
  // afterwards, and positions remembered later would not be in what was written.
  FT_PREFS_WRITE(gAUTOPOSI, u64(gNUMAUTOPOSI) * sizeof(ZK_WIND_AUTOPOSI), kKey, nullptr, 2, nullptr);
  if (gAUTOPOSI) MEM_DISPOSE_PTR(&gAUTOPOSI);
  gNUMAUTOPOSI = 0;
}
