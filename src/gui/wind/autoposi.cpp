// Remembered window positions: one record per kind of window, loaded from
// "Desktop Layout" at start and written back at exit. A window remembers its
// place when it is destroyed and gets it back on its first show.
#include <cstring>

#include "core/core/core.h"
#include "core/mem/mem.h"
#include "core/prefs/prefs.h"
#include "core/str/str.h"
#include "gui/apbe/apbe.h"
#include "gui/view/view.h"
#include "gui/wind/wind.h"

const ZK_APBE_BEHA* _ZK_WIND_BEHAVIOR();

ZK_WIND_AUTOPOSI* gAUTOPOSI = nullptr;
u32 gNUMAUTOPOSI = 0;

namespace {

constexpr u32 kLayerMask = 0x1E38;
constexpr u32 kByTitle = 0x4000;
constexpr u32 kBehaRestore = 4;
const PStr kKey("Desktop Layout");

bool SameTitleIgnoringCase(const u8* a, const u8* b) {
  if (a[0] != b[0]) return false;
  for (u16 i = 1; i <= a[0]; ++i)
    if (CHAR_TO_LOWER(a[i]) != CHAR_TO_LOWER(b[i])) return false;
  return true;
}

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
    if (!MEM_SET_SIZE_PTR(&gAUTOPOSI, u32((gNUMAUTOPOSI + 1) * sizeof(ZK_WIND_AUTOPOSI)))) return;
    r = &gAUTOPOSI[gNUMAUTOPOSI++];
    std::memset(r, 0, sizeof *r);
  }
  r->visibilityRemembered = (!(v->flags & ZK_VIEW_FLAG_DIALOG) && !(w->flags & ZK_WIND_NO_VIS_MEMORY)) ? 1 : 0;
  r->wasVisible = ZK_VIEW_IS_VISIBLE(v);
  r->wasMinimised = ZK_VIEW_IS_MINIMIZED(v);
  r->classId = w->classId;
  r->layerFlags = v->flags & kLayerMask;
  r->resId = v->resId;
  std::memset(r->title, 0, sizeof r->title);
  if (v->title[0] > 63) {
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

u8 ZK_WIND_AUTOPOSI_RESTORE(ZKWIND* w) {
  if (!w || !w->view) return 0;
  const ZK_APBE_BEHA* beha = _ZK_WIND_BEHAVIOR();
  if (!beha || !(beha->windowFlags & kBehaRestore)) return 0;
  w->flags &= ~ZK_WIND_NOT_POSITIONED;
  ZK_WIND_AUTOPOSI* r = Find(w);
  if (!r) return 0;
  const ZK_WIND_AUTOPOSI rec = *r;
  ZK_VIEW* v = w->view;
  if (!(v->flags & (ZK_VIEW_FLAG_TOOLBAR_TOP | ZK_VIEW_FLAG_TOOLBAR_BOTTOM | ZK_VIEW_FLAG_NO_POSITION))) {
    i16 h = rec.left, top = rec.top;
    i16 width = i16(rec.width), height = i16(rec.height);
    ZKWIND* other = nullptr;
    if (!(v->flags & kByTitle)) {
      other = ZK_WIND_GET_TOP_MOST_VISIBLE_BY_ID(w->classId, v->resId, 0);
      if (other == w || !other || !other->view || !(other->view->flags & ZK_VIEW_FLAG_DOCUMENT)) other = nullptr;
    }
    if (other) {
      ZK_VIEW_GET_POS(other->view, &h, &top);
      ZK_VIEW_GET_SIZE(other->view, &width, &height);
      h = i16(h + v->insets[0]);
      top = i16(top + v->insets[1]);
      if (v->flags & ZK_VIEW_FLAG_GROW) {
        const Rect d = ap.desktopRect;
        if (h + width + v->insets[2] > d.right) width = i16(d.right - v->insets[2] - h);
        if (top + height + v->insets[3] > d.bottom) height = i16(d.bottom - v->insets[3] - top);
      }
    }
    v->zoomState = ZK_VIEW_ZOOM_USER;
    ZK_VIEW_SET_POS_EXTENDED(v, h, top, 1);
    ZK_VIEW_GET_POS(v, &h, &top);
    v->zoomPos[ZK_VIEW_ZOOM_USER] = Point{top, h};
    if (v->flags & (ZK_VIEW_FLAG_ZOOM | ZK_VIEW_FLAG_GROW)) {
      Point size{height, width};
      if (!v->hook || !v->hook(v, ZK_VIEW_MSG_RESIZE, reinterpret_cast<uintptr_t>(&size), v->owner))
        ZK_VIEW_SET_SIZE(v, size.h, size.v, 0);
    }
    ZK_VIEW_MINIMIZE(v, rec.wasMinimised);
  }
  if ((v->flags & ZK_VIEW_FLAG_DIALOG) || !rec.visibilityRemembered || rec.wasVisible) ZK_VIEW_SHOW(v);
  return 1;
}

void _ZK_WIND_AUTOPOSI_LOAD() {
  if (gAUTOPOSI) MEM_DISPOSE_PTR(&gAUTOPOSI);
  gNUMAUTOPOSI = 0;
  void* copy = nullptr;
  FT_PREFS_READ(nullptr, 0, kKey, nullptr, 2, &copy, nullptr);
  if (!copy) return;
  gAUTOPOSI = static_cast<ZK_WIND_AUTOPOSI*>(copy);
  gNUMAUTOPOSI = MEM_GET_SIZE_PTR(copy) / sizeof(ZK_WIND_AUTOPOSI);
}

void _ZK_WIND_AUTOPOSI_WRITE() {
  FT_PREFS_WRITE(gAUTOPOSI, u64(gNUMAUTOPOSI) * sizeof(ZK_WIND_AUTOPOSI), kKey, nullptr, 2, nullptr);
  if (gAUTOPOSI) MEM_DISPOSE_PTR(&gAUTOPOSI);
  gNUMAUTOPOSI = 0;
}
