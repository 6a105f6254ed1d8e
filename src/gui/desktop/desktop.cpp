// Screen snapshots from the screen service and view depths.
#include "gui/desktop/desktop.h"

#include <cstring>

#include "gui/view/view.h"
#include "platform/screen/screen.h"

// Holds the last snapshot of the attached screens and derives window areas and view depths from
// it. ZK_DESKTOP_CHANGED rebuilds gDESKTOP from the screen service, writes the results to ap and
// reports whether the record differs. On activation a difference leads to ZK_DESKTOP_UPDATE, which
// applies the screens to each listed view. ZK_DESKTOP_APPLY_TO_VIEW reads only the stored record,
// so a snapshot has to be taken before it.
ZK_DESKTOP_REC gDESKTOP{};

namespace {

Rect R(const CV_RECT& r) { return Rect{r.top, r.left, r.bottom, r.right}; }

// The strict comparisons mean that rectangles sharing just an edge do not meet: one ending at 640
// and one starting at 640 are apart.
bool Meets(const Rect& a, const Rect& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

}  // namespace

u8 _ZK_DESKTOP_DEPTH_OF(u16 size, u16* d, u16* c1, u16* c2) {
  struct Row {
    u16 size, depth, code1, code2;
  };
  // Several sizes fold into a smaller depth: 2, 33 and 34 give depth 1, 36 gives 4 and 40 gives 8.
  static const Row kTable[] = {{1, 1, 1, 1},  {2, 1, 1, 1},  {33, 1, 1, 1},  {34, 1, 1, 1}, {4, 4, 3, 2},
                               {36, 4, 3, 2}, {8, 8, 4, 3},  {16, 16, 5, 4}, {24, 24, 6, 7}, {32, 32, 7, 6},
                               {40, 8, 2, 3}};
  for (const Row& r : kTable) {
    if (r.size != size) continue;
    *d = r.depth;
    *c1 = r.code1;
    *c2 = r.code2;
    return 1;
  }
  return 0;
}

void _ZK_DESKTOP_INIT() {
  std::memset(&gDESKTOP, 0, sizeof gDESKTOP);
  gDESKTOP.displayManager = 1;
  ZK_DESKTOP_CHANGED();
}

void _ZK_DESKTOP_KILL() {}
void _ZK_DESKTOP_IDLE() {}

u8 ZK_DESKTOP_CHANGED() {
  const ZK_DESKTOP_REC before = gDESKTOP;
  gDESKTOP.count = 0;
  gDESKTOP.desktop = Rect{};
  gDESKTOP.mainAvail = Rect{};
  const u16 n = PLAT_SCREEN_COUNT();
  // The limit of 16 is the size of the screens array; further screens are ignored.
  for (u16 i = 0; i < n && gDESKTOP.count < 16; ++i) {
    PLAT_SCREEN_INFO info{};
    if (!PLAT_SCREEN_GET(i, &info)) break;
    ZK_DESKTOP_SCREEN& s = gDESKTOP.screens[gDESKTOP.count++];
    s.main = info.main;
    s.rect = R(info.rect);
    s.width = u16(s.rect.right - s.rect.left);
    s.height = u16(s.rect.bottom - s.rect.top);
    _ZK_DESKTOP_DEPTH_OF(info.depth, &s.depth, &s.code1, &s.code2);
    s.avail = s.rect;
    if (s.main) {
      s.avail.top = i16(s.avail.top + PLAT_MENU_BAR_HEIGHT);
      gDESKTOP.mainAvail = s.avail;
    }
    // The first screen seeds the union. Growing from the zeroed rectangle would wrongly pull the
    // point (0, 0) into a desktop that lies elsewhere.
    if (gDESKTOP.count == 1) gDESKTOP.desktop = s.rect;
    else {
      Rect& d = gDESKTOP.desktop;
      if (s.rect.top < d.top) d.top = s.rect.top;
      // Coordinates may be negative: a screen from -800 to 0 beside one from 0 to 1024 gives a
      // desktop 1824 wide.
      if (s.rect.left < d.left) d.left = s.rect.left;
      if (s.rect.bottom > d.bottom) d.bottom = s.rect.bottom;
      if (s.rect.right > d.right) d.right = s.rect.right;
    }
  }
  // `ap` keeps the desktop with its top below the menu bar and the main
  // screen's available area.
  ap.desktopRect = gDESKTOP.desktop;
  if (ap.desktopRect.top < gDESKTOP.mainAvail.top) ap.desktopRect.top = gDESKTOP.mainAvail.top;
  ap.screenRect = gDESKTOP.mainAvail;
  ap.screenWidth = i16(gDESKTOP.desktop.right - gDESKTOP.desktop.left);
  ap.screenHeight = i16(gDESKTOP.desktop.bottom - gDESKTOP.desktop.top);
  return std::memcmp(&before, &gDESKTOP, sizeof before) != 0 ? 1 : 0;
}

void _ZK_DESKTOP_ACTIVATE() {
  if (ZK_DESKTOP_CHANGED()) ZK_DESKTOP_UPDATE();
}

void ZK_DESKTOP_UPDATE() {
  for (ZK_VIEW* v = gVIEWLIST; v; v = v->next) ZK_DESKTOP_APPLY_TO_VIEW(v);
  _ZK_VIEW_CLEANUP_STICKIES();
}

u8 ZK_DESKTOP_APPLY_TO_VIEW(ZK_VIEW* view) {
  if (!view) return 0;
  ZKGDI* g = &view->gdi;
  const u16 before = g->depth;
  Rect global = g->bounds;
  // A view with a platform window is placed by that window's content rectangle; otherwise its own
  // bounds stand in.
  if (view->window) {
    const CV_RECT c = PLAT_WIN_CONTENT(view->window);
    global = Rect{c.top, c.left, c.bottom, c.right};
  }
  // 100 lies above the table's largest depth, 32, so the first screen touched replaces it. A view
  // across screens of depth 32 and 8 ends with depth 8.
  u16 depth = 100, code1 = 0;
  bool any = false;
  for (u16 i = 0; i < gDESKTOP.count; ++i) {
    const ZK_DESKTOP_SCREEN& s = gDESKTOP.screens[i];
    if (!Meets(s.rect, global)) continue;
    any = true;
    if (s.depth < depth) {
      depth = s.depth;
      code1 = s.code1;
    }
  }
  if (!any) {
    g->depth = 0;
    g->format = 0;
  } else {
    g->depth = depth;
    g->format = code1;
    if (depth >= 8) g->flags |= GDI_FLAG_COLOR;
    else g->flags &= u16(~GDI_FLAG_COLOR);
  }
  // Only the depth is compared, so a change of format alone answers 0.
  return g->depth != before ? 1 : 0;
}

void ZK_DESKTOP_GET_RECT(Rect* out) {
  if (out) *out = gDESKTOP.desktop;
}
u16 ZK_DESKTOP_SCREEN_COUNT() { return gDESKTOP.count; }
void ZK_DESKTOP_GET_MAIN_AVAIL(Rect* out) {
  if (out) *out = gDESKTOP.mainAvail;
}
