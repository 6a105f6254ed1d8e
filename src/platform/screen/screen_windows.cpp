// Windows: their canvases, our window definitions (frames), the z-order and
// the hit test.
#include <algorithm>
#include <cstring>
#include <new>

#include "platform/fs/fs.h"
#include "platform/screen/screen_internal.h"
#include "platform/text/text.h"

namespace platscreen {

// Keeps the list of live windows and the pixels behind each one, and answers what lies under a
// point. Each window has one structure canvas for frame and content, and a port that aliases the
// content part, so drawing through the port lands in the same pixels. Setters change the record
// and set gDirty; those that alter the frame's look set frameDirty, and the frame is redrawn when
// PLAT_WIN_STRUCTURE_CANVAS is next asked for the pixels. Changes of place, size or visibility
// damage the extent before and after. Apart from PLAT_WIN_EXISTS and PLAT_WIN_DISPOSE, calls check
// a window only for null, so callers must not pass a disposed one.
std::vector<PLAT_WINDOW*> gZ;
std::vector<PLAT_WINDOW*> gDrawers;

namespace {

constexpr CV_RGB kWhite{0xFFFF, 0xFFFF, 0xFFFF};

CV_RGB Grey(u16 level) { return CV_RGB{level, level, level}; }

// Sets colour, pen mode and pattern on every call, so the result does not depend on what was drawn
// before. The canvas keeps these settings afterwards.
void Fill(CANVAS* c, const CV_RECT& r, const CV_RGB& color) {
  CV_SET_FORE(c, color);
  CV_SET_PEN_MODE(c, CV_PAT_COPY);
  CV_SET_PEN_PAT(c, CV_PAT_BLACK);
  CV_PAINT_RECT(c, r);
}

void Frame(CANVAS* c, const CV_RECT& r, const CV_RGB& color) {
  CV_SET_FORE(c, color);
  CV_SET_PEN_MODE(c, CV_PAT_COPY);
  CV_SET_PEN_PAT(c, CV_PAT_BLACK);
  CV_SET_PEN_SIZE(c, 1, 1);
  CV_FRAME_RECT(c, r);
}

bool IsDrawer(const PLAT_WINDOW* w) { return w->wdef == PLAT_WDEF_DRAWER; }

// Compares addresses only and never reads through w, so a pointer to a window already disposed can
// be asked about.
bool Known(const PLAT_WINDOW* w) {
  if (!w) return false;
  return std::find(gZ.begin(), gZ.end(), w) != gZ.end() ||
         std::find(gDrawers.begin(), gDrawers.end(), w) != gDrawers.end();
}

// Points the port record at the content part of the structure canvas.
void AimPort(PLAT_WINDOW* w) {
  CANVAS* s = w->structure;
  CANVAS* p = w->port;
  p->base = s->base + size_t(w->insets.top) * s->rowBytes + size_t(w->insets.left) * 4;
  p->rowBytes = s->rowBytes;
  p->width = w->width;
  p->height = w->height;
  // A clip set for the previous size must not carry over to the new one.
  CV_SET_CLIP(p, nullptr);
}

CANVAS* NewStructure(const PLAT_WINDOW* w, i32 width, i32 height) {
  return CV_NEW(width + w->insets.left + w->insets.right, height + w->insets.top + w->insets.bottom, 9);
}

// Title text centred in the bar, between the boxes.
void DrawTitle(PLAT_WINDOW* w, const CV_RECT& bar, bool small) {
  if (w->title.empty()) return;
  std::vector<uint32_t> chars;
  for (unsigned char ch : w->title) chars.push_back(pfs::Latin1Char(ch));
  TX_SPEC font{0, 0, i16(small ? 10 : 12)};
  i32 ascent = 0, descent = 0;
  if (!TX_METRICS(font, &ascent, &descent)) return;
  const i32 width = TX_MEASURE(font, chars.data(), u32(chars.size()));
  CANVAS* c = w->structure;
  // The margins keep the text off the boxes that BoxRect places: a document's close box ends at 20
  // and the text starts at 27 at the earliest, while the collapse box starts 38 from the right
  // edge and the text stops 47 from it.
  CV_RECT clip{bar.top, i16(bar.left + (small ? 16 : 26)), bar.bottom, i16(bar.right - (small ? 30 : 46))};
  if (clip.right <= clip.left) return;
  CV_SET_CLIP(c, &clip);
  i32 h = (bar.left + bar.right - width) / 2;
  // A title wider than the clip starts at its left edge, so the beginning stays readable and the
  // end is cut.
  if (h < clip.left) h = clip.left;
  // Baseline that centres ascent plus descent: for a bar from 1 to 21 with ascent 11 and descent
  // 3, 1 + (20 + 11 - 3) / 2 = 15, so the text spans 4 to 18.
  const i32 v = bar.top + (bar.bottom - bar.top + ascent - descent) / 2;
  TX_DRAW(c, font, h, v, chars.data(), u32(chars.size()), w->hilite ? Grey(0x1111) : Grey(0x8888), 1.0f);
  CV_SET_CLIP(c, nullptr);
}

// Inactive windows get only a grey outline. Pen mode and pattern are not set here; they are the
// ones left by the Frame call that DrawFrame makes first.
void DrawBox(CANVAS* c, const CV_RECT& r, const CV_RGB& fill, bool active) {
  if (active) {
    CV_SET_FORE(c, fill);
    CV_PAINT_OVAL(c, r);
  }
  CV_SET_FORE(c, active ? Grey(0x5555) : Grey(0xAAAA));
  CV_SET_PEN_SIZE(c, 1, 1);
  CV_FRAME_OVAL(c, r);
}

}  // namespace

// Returns 0 and leaves out untouched when the window has no such box, so drawing and hit testing
// agree on which boxes exist.
u8 BoxRect(const PLAT_WINDOW* w, u16 part, CV_RECT* out) {
  if (w->wdef != PLAT_WDEF_DOCUMENT && w->wdef != PLAT_WDEF_FLOATING) return 0;
  const bool small = w->wdef == PLAT_WDEF_FLOATING;
  const i16 size = small ? 9 : 12;
  // Centres the box below the one-pixel outline: a top inset of 22 and a size of 12 give 1 + (21 -
  // 12) / 2 = 5, so rows 5 to 16.
  const i16 top = i16(1 + (w->insets.top - 1 - size) / 2);
  const i16 right = i16(w->insets.left + w->width + w->insets.right);
  i16 left;
  switch (part) {
    case PLAT_PART_CLOSE:
      if (!(w->attrs & PLAT_WA_CLOSE)) return 0;
      left = small ? 4 : 8;
      break;
    case PLAT_PART_ZOOM:
      if (!(w->attrs & PLAT_WA_ZOOM)) return 0;
      left = i16(right - (small ? 4 : 8) - size);
      break;
    case PLAT_PART_COLLAPSE:
      if (!(w->attrs & PLAT_WA_COLLAPSE)) return 0;
      // Sits left of the zoom box, or takes its place when there is none. In a document window
      // that is 8 + 12 + 18 = 38 from the right edge with zoom and 20 without.
      left = i16(right - (small ? 4 : 8) - size - ((w->attrs & PLAT_WA_ZOOM) ? (small ? 13 : 18) : 0));
      break;
    default:
      return 0;
  }
  *out = CV_RECT{top, left, i16(top + size), i16(left + size)};
  return 1;
}

// Paints from the back forward: bar, separator, outline, boxes, title. The content shares this
// canvas, so fills here must stay within the insets.
void DrawFrame(PLAT_WINDOW* w) {
  w->frameDirty = 0;
  CANVAS* c = w->structure;
  const CV_RECT all = CV_BOUNDS(c);
  const PLAT_INSETS& in = w->insets;
  switch (w->wdef) {
    case PLAT_WDEF_PLAIN:
      return;
    case PLAT_WDEF_DRAWER: {
      const CV_RGB edge = Grey(0x8888);
      Fill(c, CV_RECT{all.top, i16(all.right - in.right), all.bottom, all.right}, edge);
      Fill(c, CV_RECT{i16(all.bottom - in.bottom), all.left, all.bottom, all.right}, edge);
      return;
    }
    default:
      break;
  }
  const bool small = w->wdef == PLAT_WDEF_FLOATING;
  // Leaves the outermost pixel for the outline and the row at in.top - 1 for the separator.
  const CV_RECT bar{1, 1, i16(in.top - 1), i16(all.right - 1)};
  if (w->hilite) {
    // A soft vertical gradient from light to mid grey.
    const i32 rows = bar.bottom - bar.top;
    // Runs from 0xEEEE in the first row to 0xCCCC in the last; the inner test avoids dividing by
    // zero when the bar is one row high.
    for (i32 r = 0; r < rows; ++r)
      Fill(c, CV_RECT{i16(bar.top + r), bar.left, i16(bar.top + r + 1), bar.right},
           Grey(u16(0xEEEE - (0x2222 * r) / (rows > 1 ? rows - 1 : 1))));
  } else {
    Fill(c, bar, Grey(0xF4F4));
  }
  Fill(c, CV_RECT{i16(in.top - 1), 1, in.top, i16(all.right - 1)}, w->hilite ? Grey(0x9999) : Grey(0xCCCC));
  Frame(c, all, w->hilite ? Grey(0x4444) : Grey(0x9999));
  CV_RECT box;
  if (BoxRect(w, PLAT_PART_CLOSE, &box)) DrawBox(c, box, CV_RGB{0xEEEE, 0x5555, 0x5555}, w->hilite);
  if (BoxRect(w, PLAT_PART_COLLAPSE, &box)) DrawBox(c, box, CV_RGB{0xEEEE, 0xBBBB, 0x3333}, w->hilite);
  if (BoxRect(w, PLAT_PART_ZOOM, &box)) DrawBox(c, box, CV_RGB{0x4444, 0xBBBB, 0x4444}, w->hilite);
  DrawTitle(w, bar, small);
}

// Puts the drawer's frame against the parent's right edge, content tops level. A parent at 100,
// 300 wide, with a right inset of 1 and a drawer left inset of 0 gives h = 401. Moving the parent
// does not update this, so it is worked out again when needed. Without a parent the old place
// stays.
void PlaceDrawer(PLAT_WINDOW* d) {
  const PLAT_WINDOW* p = d->parent;
  if (!p) return;
  d->h = i16(p->h + p->width + p->insets.right + d->insets.left);
  d->v = p->v;
}

}  // namespace platscreen

using namespace platscreen;

// Returns null for a bad kind, a side outside 1 to 8192, or a failed allocation. The new window is
// hidden, untitled and filled with white.
PLAT_WINDOW* PLAT_WIN_NEW(u16 wdef, u32 attrs, i16 h, i16 v, i32 width, i32 height) {
  if (wdef > PLAT_WDEF_DRAWER || width < 1 || height < 1 || width > 8192 || height > 8192) return nullptr;
  PLAT_WINDOW* w = new (std::nothrow) PLAT_WINDOW{};
  if (!w) return nullptr;
  w->wdef = wdef;
  w->attrs = attrs;
  w->insets = wdef == PLAT_WDEF_DOCUMENT   ? PLAT_INSETS_DOCUMENT
              : wdef == PLAT_WDEF_FLOATING ? PLAT_INSETS_FLOATING
              : wdef == PLAT_WDEF_DRAWER   ? PLAT_INSETS_DRAWER
                                           : PLAT_INSETS_PLAIN;
  w->h = h;
  w->v = v;
  w->width = width;
  w->height = height;
  w->alpha = 1.0f;
  w->back = CV_RGB{0xFFFF, 0xFFFF, 0xFFFF};
  w->structure = NewStructure(w, width, height);
  // Wrapped at the structure's corner for now; AimPort then moves it to the content.
  if (w->structure) w->port = CV_WRAP(w->structure->base, w->structure->rowBytes, width, height, 9);
  if (!w->structure || !w->port) {
    CV_DISPOSE(&w->structure);
    delete w;
    return nullptr;
  }
  AimPort(w);
  Fill(w->structure, CV_BOUNDS(w->structure), w->back);
  w->frameDirty = 1;
  if (IsDrawer(w)) gDrawers.push_back(w);
  else gZ.push_back(w);  // behind every other window
  return w;
}

void PLAT_WIN_DISPOSE(PLAT_WINDOW* w) {
  if (!Known(w)) return;
  // Must come first, while the window still has its place and is still listed.
  DamageWindow(w);
  Lock();
  gZ.erase(std::remove(gZ.begin(), gZ.end(), w), gZ.end());
  gDrawers.erase(std::remove(gDrawers.begin(), gDrawers.end(), w), gDrawers.end());
  // Drawers outlive their parent. Clearing the pointer keeps them from reaching freed memory and
  // makes them count as invisible.
  for (PLAT_WINDOW* d : gDrawers)
    if (d->parent == w) d->parent = nullptr;
  // The port goes before the structure, whose pixels it only borrows.
  CV_DISPOSE(&w->port);
  CV_DISPOSE(&w->structure);
  delete w;
  Unlock();
  gDirty = 1;
}

u8 PLAT_WIN_EXISTS(const PLAT_WINDOW* w) { return Known(w) ? 1 : 0; }
u16 PLAT_WIN_WDEF(const PLAT_WINDOW* w) { return w ? w->wdef : 0; }
u32 PLAT_WIN_ATTRS(const PLAT_WINDOW* w) { return w ? w->attrs : 0; }
PLAT_INSETS PLAT_WIN_INSETS(const PLAT_WINDOW* w) { return w ? w->insets : PLAT_INSETS{}; }
CANVAS* PLAT_WIN_PORT(PLAT_WINDOW* w) { return w ? w->port : nullptr; }
void PLAT_WIN_SET_REFCON(PLAT_WINDOW* w, void* refcon) {
  if (w) w->refcon = refcon;
}
void* PLAT_WIN_REFCON(const PLAT_WINDOW* w) { return w ? w->refcon : nullptr; }

void PLAT_WIN_SET_TITLE(PLAT_WINDOW* w, const u8* text, u32 length) {
  if (!w) return;
  std::string t = text ? std::string(reinterpret_cast<const char*>(text), length) : std::string();
  if (t == w->title) return;
  w->title = t;
  w->frameDirty = 1;
  gDirty = 1;
}

void PLAT_WIN_SHOW(PLAT_WINDOW* w, u8 visible) {
  if (!w || w->visible == (visible ? 1 : 0)) return;
  // Damaged on both sides of the change, so that the extent counts whether the window is appearing
  // or vanishing.
  DamageWindow(w);
  w->visible = visible ? 1 : 0;
  DamageWindow(w);
  gDirty = 1;
}
u8 PLAT_WIN_IS_VISIBLE(const PLAT_WINDOW* w) {
  if (!w) return 0;
  // A drawer's own visible flag plays no part: it shows only while open under a visible parent.
  if (IsDrawer(w)) return (w->drawerOpen && w->parent && w->parent->visible) ? 1 : 0;
  return w->visible;
}

void PLAT_WIN_SET_HILITE(PLAT_WINDOW* w, u8 hilite) {
  if (!w || w->hilite == (hilite ? 1 : 0)) return;
  w->hilite = hilite ? 1 : 0;
  w->frameDirty = 1;
  gDirty = 1;
}
u8 PLAT_WIN_IS_HILITED(const PLAT_WINDOW* w) { return w ? w->hilite : 0; }

void PLAT_WIN_SET_ALPHA(PLAT_WINDOW* w, f32 alpha) {
  if (!w) return;
  const f32 was = w->alpha;
  w->alpha = alpha < 0 ? 0.0f : alpha > 1 ? 1.0f : alpha;
  if (w->alpha != was) DamageWindow(w);
  gDirty = 1;
}
f32 PLAT_WIN_ALPHA(const PLAT_WINDOW* w) { return w ? w->alpha : 0.0f; }

void PLAT_WIN_COLLAPSE(PLAT_WINDOW* w, u8 collapsed) {
  if (!w || w->wdef == PLAT_WDEF_PLAIN || w->wdef == PLAT_WDEF_DRAWER) return;
  if (w->collapsed == (collapsed ? 1 : 0)) return;
  DamageWindow(w);
  // Only the flag changes. The canvas keeps its full size and content, and PLAT_WIN_STRUCTURE
  // reports just the title bar.
  w->collapsed = collapsed ? 1 : 0;
  DamageWindow(w);
  gDirty = 1;
}
u8 PLAT_WIN_IS_COLLAPSED(const PLAT_WINDOW* w) { return w ? w->collapsed : 0; }

void PLAT_WIN_SET_BACK_COLOR(PLAT_WINDOW* w, const CV_RGB& color) {
  if (!w) return;
  w->back = color;
  // PLAT_WIN_ERASE prefers a pattern, so it has to go for the colour to take effect. Nothing is
  // repainted until the next erase.
  w->backPattern = nullptr;
}
void PLAT_WIN_SET_BACK_PATTERN(PLAT_WINDOW* w, const CANVAS* pattern) {
  // Only the pointer is kept: the pattern must stay alive until it is replaced. Null goes back to
  // the colour.
  if (w) w->backPattern = pattern;
}

// Takes content coordinates and cuts them to the content, doing nothing if no area is left. It
// writes the rows directly, so the port's clip does not apply, and the changed area has to be
// marked by hand. The top byte is forced to 0xFF, which keeps the pixels opaque.
void PLAT_WIN_ERASE(PLAT_WINDOW* w, const CV_RECT& r) {
  if (!w) return;
  CANVAS* p = w->port;
  CV_RECT clip = r;
  clip.top = std::max<i16>(clip.top, 0);
  clip.left = std::max<i16>(clip.left, 0);
  clip.bottom = i16(std::min<i32>(clip.bottom, w->height));
  clip.right = i16(std::min<i32>(clip.right, w->width));
  if (clip.bottom <= clip.top || clip.right <= clip.left) return;
  const CANVAS* pat = w->backPattern;
  if (!pat || pat->width < 1 || pat->height < 1) {
    const uint32_t raw = CV_COLOR_TO_RAW(p, w->back);
    for (i32 y = clip.top; y < clip.bottom; ++y) {
      uint32_t* row = reinterpret_cast<uint32_t*>(CV_ROW(p, y));
      std::fill(row + clip.left, row + clip.right, raw | 0xFF000000u);
    }
    CV_MARK(p, clip);
  } else {
    // The pattern tiles from the content's origin.
    for (i32 y = clip.top; y < clip.bottom; ++y) {
      uint32_t* row = reinterpret_cast<uint32_t*>(CV_ROW(p, y));
      // Counting from the origin rather than from r lets separate erases join without a seam: with
      // a pattern 8 wide, x = 19 always takes column 3.
      const i32 py = y % pat->height;
      for (i32 x = clip.left; x < clip.right; ++x) {
        CV_RGB c;
        CV_GET_PIXEL(pat, x % pat->width, py, &c);
        row[x] = CV_COLOR_TO_RAW(p, c) | 0xFF000000u;
      }
    }
    CV_MARK(p, clip);
  }
  gDirty = 1;
}

void PLAT_WIN_MOVE(PLAT_WINDOW* w, i16 h, i16 v) {
  // Drawers are refused because their place follows from the parent.
  if (!w || IsDrawer(w) || (w->h == h && w->v == v)) return;
  DamageWindow(w);
  w->h = h;
  w->v = v;
  DamageWindow(w);
  gDirty = 1;
}

u8 PLAT_WIN_SIZE(PLAT_WINDOW* w, i32 width, i32 height) {
  if (!w || width < 1 || height < 1 || width > 8192 || height > 8192) return 0;
  if (width == w->width && height == w->height) return 1;
  // Allocated before anything changes, so a failure leaves the window as it was.
  CANVAS* s = NewStructure(w, width, height);
  if (!s) return 0;
  DamageWindow(w);
  Lock();
  CANVAS* old = w->structure;
  // The part common to both sizes is kept: going from 300 x 200 to 400 x 150 copies 300 x 150 and
  // then erases only columns 300 to 399.
  const i32 keepW = std::min(width, w->width), keepH = std::min(height, w->height);
  for (i32 y = 0; y < keepH; ++y)
    std::memcpy(CV_ROW(s, y + w->insets.top) + size_t(w->insets.left) * 4,
                CV_ROW(old, y + w->insets.top) + size_t(w->insets.left) * 4, size_t(keepW) * 4);
  w->structure = s;
  const i32 oldW = w->width, oldH = w->height;
  w->width = width;
  w->height = height;
  // Has to follow the new structure and size and precede the disposal of the old canvas, or the
  // port would point at freed pixels.
  AimPort(w);
  CV_DISPOSE(&old);
  Unlock();
  // PLAT_WIN_ERASE cuts to the window's size, so the new size must already be set for these strips
  // to be filled.
  if (width > oldW) PLAT_WIN_ERASE(w, CV_RECT{0, i16(oldW), i16(height), i16(width)});
  if (height > oldH) PLAT_WIN_ERASE(w, CV_RECT{i16(oldH), 0, i16(height), i16(width)});
  w->frameDirty = 1;
  DamageWindow(w);
  gDirty = 1;
  return 1;
}

CV_RECT PLAT_WIN_CONTENT(const PLAT_WINDOW* w) {
  if (!w) return CV_RECT{};
  return CV_RECT{w->v, w->h, i16(w->v + w->height), i16(w->h + w->width)};
}

CV_RECT PLAT_WIN_STRUCTURE(const PLAT_WINDOW* w) {
  if (!w) return CV_RECT{};
  CV_RECT r{i16(w->v - w->insets.top), i16(w->h - w->insets.left), i16(w->v + w->height + w->insets.bottom),
            i16(w->h + w->width + w->insets.right)};
  if (w->collapsed) r.bottom = w->v;
  return r;
}

u8 PLAT_WIN_PART_RECT(const PLAT_WINDOW* w, u16 part, CV_RECT* out) {
  if (!w || !out) return 0;
  CV_RECT r;
  if (!BoxRect(w, part, &r)) return 0;
  const i16 dh = i16(w->h - w->insets.left), dv = i16(w->v - w->insets.top);
  *out = CV_RECT{i16(r.top + dv), i16(r.left + dh), i16(r.bottom + dv), i16(r.right + dh)};
  return 1;
}

void PLAT_WIN_BRING_TO_FRONT(PLAT_WINDOW* w) {
  if (!w || IsDrawer(w)) return;
  auto it = std::find(gZ.begin(), gZ.end(), w);
  if (it == gZ.end() || it == gZ.begin()) return;
  gZ.erase(it);
  gZ.insert(gZ.begin(), w);
  // Once is enough here, as the place is unchanged and the window now lies in front of the others.
  DamageWindow(w);
  gDirty = 1;
}

void PLAT_WIN_SEND_BEHIND(PLAT_WINDOW* w, PLAT_WINDOW* behind) {
  if (!w || !behind || w == behind || IsDrawer(w) || IsDrawer(behind)) return;
  auto it = std::find(gZ.begin(), gZ.end(), w);
  if (it == gZ.end() || std::find(gZ.begin(), gZ.end(), behind) == gZ.end()) return;
  DamageWindow(w);
  gZ.erase(it);
  // Looked up again because the erase shifts the entries: with A, B, C, sending A behind C leaves
  // B, C and then gives B, C, A. The check above guarantees that the search succeeds.
  gZ.insert(std::find(gZ.begin(), gZ.end(), behind) + 1, w);
  gDirty = 1;
}

PLAT_WINDOW* PLAT_WIN_AT(u32 index) { return index < gZ.size() ? gZ[index] : nullptr; }

void PLAT_WIN_SET_PARENT(PLAT_WINDOW* d, PLAT_WINDOW* parent) {
  if (!d || !IsDrawer(d) || d == parent) return;
  DamageWindow(d);
  d->parent = parent;
  PlaceDrawer(d);
  DamageWindow(d);
  gDirty = 1;
}

void PLAT_WIN_DRAWER_OPEN(PLAT_WINDOW* d, u8 open) {
  if (!d || !IsDrawer(d)) return;
  DamageWindow(d);
  d->drawerOpen = open ? 1 : 0;
  PlaceDrawer(d);
  DamageWindow(d);
  gDirty = 1;
}

namespace {

bool Inside(const CV_RECT& r, i16 h, i16 v) { return h >= r.left && h < r.right && v >= r.top && v < r.bottom; }

// Whatever is neither content nor a box counts as title, including the side and bottom edges and a
// drawer's frame.
u16 PartOf(const PLAT_WINDOW* w, i16 h, i16 v) {
  if (!Inside(PLAT_WIN_STRUCTURE(w), h, v)) return PLAT_PART_NONE;
  if (!w->collapsed && Inside(PLAT_WIN_CONTENT(w), h, v)) return PLAT_PART_CONTENT;
  for (u16 part : {PLAT_PART_CLOSE, PLAT_PART_ZOOM, PLAT_PART_COLLAPSE}) {
    CV_RECT r;
    if (PLAT_WIN_PART_RECT(w, part, &r) && Inside(r, h, v)) return part;
  }
  return PLAT_PART_TITLE;
}

}  // namespace

// Menu-layer windows win over the menu bar, and the bar over all other windows, which are then
// tried front to back. The menu bar and a miss both leave *out null.
u16 PLAT_WIN_FIND(i16 h, i16 v, PLAT_WINDOW** out) {
  if (out) *out = nullptr;
  for (PLAT_WINDOW* w : gZ)
    if (w->visible && (w->attrs & PLAT_WA_MENU_LAYER) && Inside(PLAT_WIN_STRUCTURE(w), h, v)) {
      if (out) *out = w;
      return PLAT_PART_CONTENT;
    }
  PLAT_SCREEN_INFO main{};
  if (PLAT_SCREEN_GET(0, &main) && v >= main.rect.top && v < main.rect.top + PLAT_MENU_BAR_HEIGHT &&
      h >= main.rect.left && h < main.rect.right)
    return PLAT_PART_MENUBAR;
  for (PLAT_WINDOW* w : gZ) {
    if (!w->visible) continue;
    u16 part = PartOf(w, h, v);
    PLAT_WINDOW* hit = w;
    if (!part) {
      // Tried right after its parent, so an open drawer is hit before the windows behind that
      // parent.
      for (PLAT_WINDOW* d : gDrawers) {
        if (d->parent != w || !d->drawerOpen) continue;
        // The parent may have moved or been resized since the drawer was last placed.
        PlaceDrawer(d);
        if ((part = PartOf(d, h, v)) != 0) {
          hit = d;
          break;
        }
      }
    }
    if (part) {
      if (out) *out = hit;
      return part;
    }
  }
  return PLAT_PART_NONE;
}

// Several title or highlight changes in a row cost one redraw here. The canvas returned lasts
// until the window is resized or disposed.
const CANVAS* PLAT_WIN_STRUCTURE_CANVAS(PLAT_WINDOW* w) {
  if (!w) return nullptr;
  if (w->frameDirty) DrawFrame(w);
  return w->structure;
}

u8 PLAT_WIN_WRITE_PNG(PLAT_WINDOW* w, const char* path) {
  // Brings the frame up to date first. A collapsed window is still written at full size.
  const CANVAS* s = PLAT_WIN_STRUCTURE_CANVAS(w);
  return s ? u8(CV_WRITE_PNG(s, path)) : 0;
}
