// Screens and compositing: the screen list, the desktop, one canvas per
// screen into which the visible windows are copied back to front.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/screen/screen_internal.h"

namespace platscreen {

std::atomic<u8> gDirty{1};

namespace {

struct Screen {
  PLAT_SCREEN_INFO info;
  CANVAS* canvas;
  CV_REGION unpresented;  // composited, not yet shown by the host window (global)
};
std::vector<Screen> gScreens;
void (*gLock)() = nullptr;
void (*gUnlock)() = nullptr;
const CANVAS* gMenuBar = nullptr;
bool gHasOutline = false;
CV_RECT gOutline{};
// What must be composited again, global; window drawing joins it when the
// compositor collects the windows' damage.
CV_REGION gPending;

constexpr uint32_t kDesktop = 0xFF3A4A5Au;   // a dark slate
constexpr uint32_t kMenuBar = 0xFFF0F0F0u;
constexpr uint32_t kMenuLine = 0xFF999999u;
// A region of more pieces than this becomes its bounds: composing a little
// more beats keeping many slivers apart.
constexpr size_t kMaxPieces = 32;

bool DepthOk(u16 d) { return d == 1 || d == 2 || d == 4 || d == 8 || d == 16 || d == 24 || d == 32; }

void DisposeScreens() {
  for (Screen& s : gScreens) CV_DISPOSE(&s.canvas);
  gScreens.clear();
  gPending.rects.clear();
}

// The screens of ZK_SCREENS when it is set and valid, else the default.
void EnsureScreens() {
  if (!gScreens.empty()) return;
  const char* env = std::getenv("ZK_SCREENS");
  if (env && *env && PLAT_SCREEN_CONFIGURE_TEXT(env)) return;
  PLAT_SCREEN_DESC one{1920, 1080, 32};
  PLAT_SCREEN_CONFIGURE(&one, 1);
}

CV_RECT Sect(const CV_RECT& a, const CV_RECT& b) {
  CV_RECT r{std::max(a.top, b.top), std::max(a.left, b.left), std::min(a.bottom, b.bottom),
            std::min(a.right, b.right)};
  if (r.bottom <= r.top || r.right <= r.left) return CV_RECT{};
  return r;
}

// Copies the part of a window's structure inside `clip` (global, within the
// screen) onto a screen, blending by the window's opacity.
void Blit(CANVAS* dst, const CV_RECT& screen, const CV_RECT& clip, PLAT_WINDOW* w) {
  if (w->frameDirty) DrawFrame(w);
  const CV_RECT sr = PLAT_WIN_STRUCTURE(w);
  const CV_RECT r = Sect(sr, clip);
  if (r.bottom <= r.top) return;
  const CANVAS* src = w->structure;
  const i32 n = r.right - r.left;
  const u32 a = u32(w->alpha * 256.0f + 0.5f);
  if (a == 0) return;
  for (i32 y = r.top; y < r.bottom; ++y) {
    const uint32_t* s = reinterpret_cast<const uint32_t*>(CV_ROW(src, y - sr.top)) + (r.left - sr.left);
    uint32_t* d = reinterpret_cast<uint32_t*>(CV_ROW(dst, y - screen.top)) + (r.left - screen.left);
    if (a >= 256) {
      std::memcpy(d, s, size_t(n) * 4);
      continue;
    }
    for (i32 x = 0; x < n; ++x) {
      const uint32_t sp = s[x], dp = d[x];
      const uint32_t rb = ((((sp & 0xFF00FF) * a) + ((dp & 0xFF00FF) * (256 - a))) >> 8) & 0xFF00FF;
      const uint32_t g = ((((sp & 0x00FF00) * a) + ((dp & 0x00FF00) * (256 - a))) >> 8) & 0x00FF00;
      d[x] = 0xFF000000u | rb | g;
    }
  }
}

void FillRows(CANVAS* c, const CV_RECT& r, uint32_t raw) {
  for (i32 y = r.top; y < r.bottom; ++y) {
    uint32_t* row = reinterpret_cast<uint32_t*>(CV_ROW(c, y));
    std::fill(row + r.left, row + r.right, raw);
  }
}

void DrawOutline(CANVAS* c, const CV_RECT& screen, const CV_RECT& clip) {
  // A dotted frame two pixels wide, inverted so it shows on any colour.
  const CV_RECT o = gOutline;
  auto dot = [&](i32 h, i32 v) {
    if (h < clip.left || h >= clip.right || v < clip.top || v >= clip.bottom) return;
    if (((h + v) >> 1) & 1) return;
    uint32_t* p = reinterpret_cast<uint32_t*>(CV_ROW(c, v - screen.top)) + (h - screen.left);
    *p = (*p ^ 0x00FFFFFFu) | 0xFF000000u;
  };
  for (i32 k = 0; k < 2; ++k) {
    for (i32 h = o.left; h < o.right; ++h) {
      dot(h, o.top + k);
      dot(h, o.bottom - 1 - k);
    }
    for (i32 v = o.top + 2; v < o.bottom - 2; ++v) {
      dot(o.left + k, v);
      dot(o.right - 1 - k, v);
    }
  }
}

// Adds a global rectangle to what is pending, cut to the screens: what lies
// off every screen is never composited, so it is never kept.
void AddPending(const CV_RECT& r) {
  if (r.bottom <= r.top || r.right <= r.left) return;
  for (const Screen& s : gScreens) {
    const CV_RECT on = Sect(r, s.info.rect);
    if (on.bottom > on.top) CV_RGN_UNION_RECT(&gPending, on);
  }
  if (gPending.rects.size() > kMaxPieces) {
    // The bounds of pieces on several screens may hold desktop that no
    // screen shows: cut them again.
    const CV_RECT all = CV_RGN_BOUNDS(&gPending);
    gPending.rects.clear();
    for (const Screen& s : gScreens) {
      const CV_RECT on = Sect(all, s.info.rect);
      if (on.bottom > on.top) gPending.rects.push_back(on);
    }
  }
}

CV_RECT Offset(CV_RECT r, i32 dh, i32 dv) {
  return CV_RECT{i16(r.top + dv), i16(r.left + dh), i16(r.bottom + dv), i16(r.right + dh)};
}

bool Shows(const PLAT_WINDOW* w) {
  if (w->wdef == PLAT_WDEF_DRAWER) return w->drawerOpen && w->parent && w->parent->visible;
  return w->visible;
}

// Takes what a window drew since the last collection into the pending
// region: only where it shows (a hidden window's drawing costs nothing).
void CollectWindow(PLAT_WINDOW* w) {
  if (w->frameDirty && Shows(w)) DrawFrame(w);
  CV_RECT content{}, frame{};
  const bool drewContent = CV_TAKE_DAMAGE(w->port, &content);
  const bool drewFrame = CV_TAKE_DAMAGE(w->structure, &frame);
  if (!Shows(w)) return;
  if (w->wdef == PLAT_WDEF_DRAWER) PlaceDrawer(w);
  const CV_RECT sr = PLAT_WIN_STRUCTURE(w);
  if (drewContent) AddPending(Sect(Offset(content, w->h, w->v), sr));
  if (drewFrame) AddPending(Sect(Offset(frame, sr.left, sr.top), sr));
}

void Collect() {
  for (PLAT_WINDOW* w : gZ) CollectWindow(w);
  for (PLAT_WINDOW* d : gDrawers) CollectWindow(d);
  CV_RECT bar{};
  if (gMenuBar && CV_TAKE_DAMAGE(const_cast<CANVAS*>(gMenuBar), &bar) && !gScreens.empty()) {
    const CV_RECT& m = gScreens[0].info.rect;
    AddPending(Sect(Offset(bar, m.left, m.top), CV_RECT{m.top, m.left, i16(m.top + PLAT_MENU_BAR_HEIGHT), m.right}));
  }
}

// Composites one rectangle (global, within the screen) of a screen: the
// desktop, the windows back to front, the menu bar, menus, the outline.
void ComposeRect(Screen& s, const CV_RECT& clip) {
  CANVAS* c = s.canvas;
  const CV_RECT rect = s.info.rect;
  FillRows(c, Offset(clip, -rect.left, -rect.top), kDesktop);
  for (auto it = gZ.rbegin(); it != gZ.rend(); ++it) {
    PLAT_WINDOW* w = *it;
    if (!w->visible || (w->attrs & PLAT_WA_MENU_LAYER)) continue;
    for (PLAT_WINDOW* d : gDrawers) {
      if (d->parent != w || !d->drawerOpen) continue;
      PlaceDrawer(d);
      Blit(c, rect, clip, d);
    }
    Blit(c, rect, clip, w);
  }
  if (s.info.main) {
    const CV_RECT bar = Sect(CV_RECT{rect.top, rect.left, i16(rect.top + PLAT_MENU_BAR_HEIGHT - 1), rect.right}, clip);
    const CV_RECT line = Sect(
        CV_RECT{i16(rect.top + PLAT_MENU_BAR_HEIGHT - 1), rect.left, i16(rect.top + PLAT_MENU_BAR_HEIGHT), rect.right},
        clip);
    if (bar.bottom > bar.top) FillRows(c, Offset(bar, -rect.left, -rect.top), kMenuBar);
    if (line.bottom > line.top) FillRows(c, Offset(line, -rect.left, -rect.top), kMenuLine);
    if (gMenuBar && gMenuBar->layout == 9) {
      const CV_RECT from{rect.top, rect.left,
                         i16(rect.top + std::min<i32>(std::min<i32>(gMenuBar->height, PLAT_MENU_BAR_HEIGHT), c->height)),
                         i16(rect.left + std::min<i32>(gMenuBar->width, c->width))};
      const CV_RECT r = Sect(from, clip);
      for (i32 y = r.top; y < r.bottom; ++y)
        std::memcpy(CV_ROW(c, y - rect.top) + size_t(r.left - rect.left) * 4,
                    CV_ROW(gMenuBar, y - rect.top) + size_t(r.left - rect.left) * 4, size_t(r.right - r.left) * 4);
    }
  }
  // Menus lie above everything, the bar included.
  for (auto it = gZ.rbegin(); it != gZ.rend(); ++it)
    if ((*it)->visible && ((*it)->attrs & PLAT_WA_MENU_LAYER)) Blit(c, rect, clip, *it);
  if (gHasOutline) DrawOutline(c, rect, clip);
  CV_RGN_UNION_RECT(&s.unpresented, clip);
  if (s.unpresented.rects.size() > kMaxPieces) CV_RGN_SET_RECT(&s.unpresented, CV_RGN_BOUNDS(&s.unpresented));
}

// Composites what is pending on a screen, at most `budget` pixels of it
// (bands of a large rectangle are taken from its top); the rest stays
// pending. 0 when the screen has no canvas.
CANVAS* ComposeScreen(u16 index, u64 budget) {
  Screen& s = gScreens[index];
  if (!s.canvas) {
    s.canvas = CV_NEW(s.info.rect.right - s.info.rect.left, s.info.rect.bottom - s.info.rect.top, 9);
    if (!s.canvas) return nullptr;
    AddPending(s.info.rect);
  }
  Lock();
  Collect();
  CV_REGION here = gPending;
  CV_RGN_SECT_RECT(&here, s.info.rect);
  u64 spent = 0;
  for (const CV_RECT& r : here.rects) {
    if (spent >= budget) break;
    const i32 width = r.right - r.left;
    const u64 rows = std::max<u64>(1, (budget - spent) / u64(width));
    CV_RECT part = r;
    if (u64(r.bottom - r.top) > rows) part.bottom = i16(r.top + i32(rows));
    ComposeRect(s, part);
    CV_RGN_DIFF_RECT(&gPending, part);
    spent += u64(width) * u64(part.bottom - part.top);
  }
  Unlock();
  return s.canvas;
}

}  // namespace

void AddDamage(const CV_RECT& r) { AddPending(r); }

void DamageWindow(PLAT_WINDOW* w) {
  if (!w) return;
  if (Shows(w)) {
    if (w->wdef == PLAT_WDEF_DRAWER) PlaceDrawer(w);
    AddPending(PLAT_WIN_STRUCTURE(w));
  }
  if (w->wdef == PLAT_WDEF_DRAWER) return;
  for (PLAT_WINDOW* d : gDrawers)
    if (d->parent == w) DamageWindow(d);
}

u8 ComposeForPresent(u16 index, u64 budget) {
  if (index >= gScreens.size()) return 0;
  return ComposeScreen(index, budget) ? 1 : 0;
}

u8 TakeUnpresented(u16 index, CV_REGION* out, const CANVAS** canvas) {
  if (index >= gScreens.size() || gScreens[index].unpresented.rects.empty() || !gScreens[index].canvas) return 0;
  Screen& s = gScreens[index];
  *out = s.unpresented;
  CV_RGN_OFFSET(out, i16(-s.info.rect.left), i16(-s.info.rect.top));
  s.unpresented.rects.clear();
  *canvas = s.canvas;
  return 1;
}

void PresentAgain(u16 index) {
  if (index < gScreens.size() && gScreens[index].canvas) CV_RGN_SET_RECT(&gScreens[index].unpresented, gScreens[index].info.rect);
}

u8 AnyPending() {
  if (!gPending.rects.empty()) return 1;
  for (const Screen& s : gScreens)
    if (!s.unpresented.rects.empty() || !s.canvas) return 1;
  return 0;
}

void Lock() {
  if (gLock) gLock();
}
void Unlock() {
  if (gUnlock) gUnlock();
}

}  // namespace platscreen

using namespace platscreen;

u8 PLAT_SCREEN_CONFIGURE(const PLAT_SCREEN_DESC* screens, u16 count) {
  if (!screens || count < 1 || count > PLAT_SCREEN_MAX) return 0;
  for (u16 i = 0; i < count; ++i)
    if (screens[i].width < 64 || screens[i].width > 8192 || screens[i].height < 64 || screens[i].height > 8192 ||
        !DepthOk(screens[i].depth))
      return 0;
  // The canvases are made when a screen is first composited.
  std::vector<Screen> made;
  i32 left = 0;
  for (u16 i = 0; i < count; ++i) {
    if (left + screens[i].width > 32767) return 0;
    Screen s{};
    s.info.rect = CV_RECT{0, i16(left), screens[i].height, i16(left + screens[i].width)};
    s.info.depth = screens[i].depth;
    s.info.main = i == 0;
    left += screens[i].width;
    made.push_back(s);
  }
  Lock();
  DisposeScreens();
  gScreens = made;
  Unlock();
  gDirty = 1;
  PresenterScreensChanged();
  return 1;
}

u8 PLAT_SCREEN_CONFIGURE_TEXT(const char* text) {
  if (!text || !*text) return 0;
  std::vector<PLAT_SCREEN_DESC> list;
  std::string s(text);
  size_t pos = 0;
  while (pos <= s.size()) {
    size_t end = s.find(',', pos);
    if (end == std::string::npos) end = s.size();
    const std::string item = s.substr(pos, end - pos);
    int w = 0, h = 0, d = 32, used = 0;
    const int got = std::sscanf(item.c_str(), "%dx%d%n", &w, &h, &used);
    if (got != 2) return 0;
    if (item[size_t(used)] == 'x') {
      int used2 = 0;
      if (std::sscanf(item.c_str() + used, "x%d%n", &d, &used2) != 1) return 0;
      used += used2;
    }
    if (size_t(used) != item.size() || w > 8192 || h > 8192 || d > 32 || w < 0 || h < 0 || d < 0) return 0;
    list.push_back(PLAT_SCREEN_DESC{i16(w), i16(h), u16(d)});
    pos = end + 1;
  }
  return PLAT_SCREEN_CONFIGURE(list.data(), u16(list.size()));
}

u16 PLAT_SCREEN_COUNT() {
  EnsureScreens();
  return u16(gScreens.size());
}

u8 PLAT_SCREEN_GET(u16 index, PLAT_SCREEN_INFO* out) {
  EnsureScreens();
  if (index >= gScreens.size()) return 0;
  if (out) *out = gScreens[index].info;
  return 1;
}

CV_RECT PLAT_SCREEN_DESKTOP() {
  EnsureScreens();
  CV_RECT r = gScreens[0].info.rect;
  for (const Screen& s : gScreens) {
    r.top = std::min(r.top, s.info.rect.top);
    r.left = std::min(r.left, s.info.rect.left);
    r.bottom = std::max(r.bottom, s.info.rect.bottom);
    r.right = std::max(r.right, s.info.rect.right);
  }
  return r;
}

CANVAS* PLAT_SCREEN_COMPOSITE(u16 index) {
  EnsureScreens();
  if (index >= gScreens.size()) return nullptr;
  return ComposeScreen(index, UINT64_MAX);
}

u8 PLAT_SCREEN_PENDING(u16 index, CV_RECT* bounds) {
  EnsureScreens();
  if (index >= gScreens.size()) return 0;
  if (!gScreens[index].canvas) {
    if (bounds) *bounds = gScreens[index].info.rect;
    return 1;
  }
  Lock();
  Collect();
  Unlock();
  CV_REGION here = gPending;
  CV_RGN_SECT_RECT(&here, gScreens[index].info.rect);
  if (here.rects.empty()) return 0;
  if (bounds) *bounds = CV_RGN_BOUNDS(&here);
  return 1;
}

u8 PLAT_SCREEN_WRITE_PNG(u16 index, const char* path) {
  CANVAS* c = PLAT_SCREEN_COMPOSITE(index);
  return c ? u8(CV_WRITE_PNG(c, path)) : 0;
}

void PLAT_SCREEN_DAMAGE() { gDirty = 1; }

void PLAT_SCREEN_SET_LOCK(void (*lock)(), void (*unlock)()) {
  gLock = lock;
  gUnlock = unlock;
}

void PLAT_SCREEN_SET_MENUBAR(const CANVAS* bar) {
  gMenuBar = bar;
  if (!gScreens.empty()) {
    const CV_RECT& m = gScreens[0].info.rect;
    AddPending(CV_RECT{m.top, m.left, i16(m.top + PLAT_MENU_BAR_HEIGHT), m.right});
  }
  if (bar) CV_TAKE_DAMAGE(const_cast<CANVAS*>(bar), nullptr);
  gDirty = 1;
}

void PLAT_SCREEN_SET_OUTLINE(const CV_RECT* rect) {
  if (gHasOutline) AddPending(gOutline);
  gHasOutline = rect != nullptr;
  if (rect) gOutline = *rect;
  if (gHasOutline) AddPending(gOutline);
  gDirty = 1;
}

u8 PLAT_SCREEN_GET_OUTLINE(CV_RECT* out) {
  if (gHasOutline && out) *out = gOutline;
  return gHasOutline ? 1 : 0;
}

namespace platscreen {
// Called by PLAT_SCREEN_START: the screens exist from then on.
void ScreensFromEnvironment() { EnsureScreens(); }
void DisposeAllScreens() {
  DisposeScreens();
}
}  // namespace platscreen
