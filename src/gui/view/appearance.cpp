// View appearance: the 27 appearance pens, backgrounds and their erase, 3-D
// frames, dimming and the loop over the screens a rectangle covers.
#include "core/mac/mac.h"
#include "core/mem/mem.h"
#include "core/res/res.h"
#include "gui/desktop/desktop.h"
#include "gui/drw/drw.h"
#include "gui/offscreen/offscreen.h"
#include "gui/view/view_internal.h"

using namespace zkview;

// Three pens for each of nine kinds, at 3 * kind + state; state 0 is the disabled look.
ZK_PEN* gVIEWPENS[ZK_VIEW_PEN_COUNT] = {};
ZKGDI* gVIEWGRANITEPP = nullptr;
ZKGDI* gVIEWWOODPP = nullptr;

namespace {

constexpr i16 kGranitePicture = 2000, kWoodPicture = 2001;

// Colours of the applied appearance in `ap` (see the pen table).
const RGBColor& A(int slot) { return ap.colors[slot]; }

// Overwrites colour, size, mode and pattern of an existing pen, so nothing of its former look
// remains. A null pen is skipped.
void SetPen(ZK_PEN* pen, const RGBColor& color, bool dithered) {
  if (!pen) return;
  ZK_PEN_ATTR c{};
  c.mask = ZK_PEN_ATTR_COLOR | ZK_PEN_ATTR_SIZE | ZK_PEN_ATTR_MODE | ZK_PEN_ATTR_PATTERN;
  c.attr.color = color;
  c.attr.size = 1;
  c.attr.mode = ZK_PEN_MODE_COPY;
  c.attr.patKind = ZK_PEN_PAT_SOLID;
  c.attr.back = RGBColor{0xFFFF, 0xFFFF, 0xFFFF};
  c.attr.alpha = 1.0f;
  if (dithered) {
    // Half the pixels the colour, half the background.
    c.attr.mode = ZK_PEN_MODE_NOTCOPY;
    c.attr.patKind = ZK_PEN_PAT_GRAY;
    c.attr.back = A(4);
  }
  ZK_PEN_CHANGE(pen, &c);
}

// Paints only every other pixel in the background colour, so what was drawn before still shows
// through the rest.
void SetDimPen(ZK_PEN* pen) {
  if (!pen) return;
  ZK_PEN_ATTR c{};
  c.mask = ZK_PEN_ATTR_COLOR | ZK_PEN_ATTR_SIZE | ZK_PEN_ATTR_MODE | ZK_PEN_ATTR_PATTERN;
  c.attr.color = A(4);
  c.attr.size = 1;
  c.attr.mode = ZK_PEN_MODE_BIC;  // every other pixel of what lies below becomes BG
  c.attr.patKind = ZK_PEN_PAT_GRAY;
  c.attr.back = A(4);
  c.attr.alpha = 1.0f;
  ZK_PEN_CHANGE(pen, &c);
}

// Refills the pens in place from the applied colours and the system's highlight colour. It creates
// nothing, so it can run again after each colour change.
void Recolour() {
  RGBColor hilite;
  GDI_GET_HILITE_COLOR(&hilite);
  const RGBColor kind7{0xCECE, 0xCECE, 0xFFFF};
  ZK_PEN** p = gVIEWPENS;
  // Kinds 0 to 3: A33, A86, A93, A61; disabled dithered with BG.
  for (int k = 0; k < 4; ++k) {
    SetPen(p[3 * k], A(k), true);
    SetPen(p[3 * k + 1], A(k), false);
    SetPen(p[3 * k + 2], A(k), false);
  }
  // Pens 12 and 13 are kind 4, states 0 and 1: the first is what dimming paints with, the second
  // is the plain background used for erasing.
  SetDimPen(p[12]);
  SetPen(p[13], A(4), false);
  SetPen(p[14], hilite, false);
  SetPen(p[15], A(4), true);
  SetPen(p[16], A(5), false);
  SetPen(p[17], hilite, false);
  SetPen(p[18], A(6), false);
  SetPen(p[19], A(7), false);
  SetPen(p[20], A(6), false);
  SetPen(p[21], kind7, true);
  SetPen(p[22], kind7, false);
  SetPen(p[23], kind7, false);
  SetPen(p[24], A(6), false);
  SetPen(p[25], A(7), false);
  SetPen(p[26], A(7), false);
}

// Null for the other schemes, for depths up to 15 and when the pattern was not made; the caller
// then erases with the plain background pen.
ZKGDI* Pattern(u16 scheme, u16 depth) {
  if (depth <= 15) return nullptr;
  if (scheme == 6) return gVIEWGRANITEPP;
  if (scheme == 5) return gVIEWWOODPP;
  return nullptr;
}

// The global offset of the context being drawn: a view's content origin,
// (0, 0) for any other context.
Point Origin(const ZKGDI* gdi) {
  // A context belongs to a view only if it is the very one embedded in the view's record, so the
  // match is by address.
  for (ZK_VIEW* v = gVIEWLIST; v; v = v->next)
    if (&v->gdi == gdi && v->window) {
      const CV_RECT c = PLAT_WIN_CONTENT(v->window);
      return Point{c.top, c.left};
    }
  return Point{0, 0};
}

}  // namespace

void _ZK_VIEW_INIT() {
  // The first pen doubles as the mark that set-up has been done.
  if (gVIEWPENS[0]) return;
  if (!gVIEWGRANITEPP) gVIEWGRANITEPP = _GDI_PICTRES2PIXPAT(kGranitePicture, 5);
  if (!gVIEWWOODPP) gVIEWWOODPP = _GDI_PICTRES2PIXPAT(kWoodPicture, 5);
  for (ZK_PEN*& pen : gVIEWPENS) pen = ZK_PEN_CREATE();
  // Has to follow the creation, since null pens are skipped when colours are set.
  Recolour();
}

void _ZK_VIEW_KILL() {
  // No appearance client registers on this host; the flag stays clear.
  ap.appearanceManager = 0;
}

void ZK_VIEW_CHANGE_COLORS() {
  if (!ZK_CORE_HAS_GUI()) return;
  if (!gVIEWPENS[0]) _ZK_VIEW_INIT();
  // The pens change before any view is refreshed, so the views redraw in the new colours.
  Recolour();
  for (ZK_VIEW* v = gVIEWLIST; v; v = v->next) {
    _ZK_VIEW_SETBG(v);
    ZK_VIEW_REFRESH(v);
  }
}

void ZK_VIEW_APPEARANCE_SET_PEN_EXT(ZK_VIEW* view, i16 kind, u8 colorMode, i16 state, ZKGDI* gdi) {
  if (!view) return;
  if (!gdi) gdi = &view->gdi;
  if (_GDI_CHECKGDI(&gdi)) return;
  // These limits keep the index within the table: kind 8 with state 2 gives 26, the last pen.
  if (kind < 0 || kind > 8 || state < 0 || state > 2) return;
  if (colorMode == 1) {
    ZK_PEN* pen = gVIEWPENS[3 * kind + state];
    if (pen) ZK_PEN_SELECT(pen, gdi);
    return;
  }
  // Without colour only two standard pens remain: kinds 4, 5 and 7 take the white one in every
  // state, 6 and 8 only in state 2, and the rest the other.
  const bool white = kind == 4 || kind == 5 || kind == 7 || ((kind == 6 || kind == 8) && state == 2);
  ZK_PEN_SELECT(ZK_PEN_GET_STD(white ? 1 : 0), gdi);
}

// Tries the sources in order: the view's own erase handler, its offscreen, picture or colour
// background, the scheme's pattern, and last the background pen.
void ZK_VIEW_APPEARANCE_ERASE_RECT_EXT(ZK_VIEW* view, const Rect* rect, ZKGDI* gdi) {
  if (!HasWindow(view) || !rect) return;
  if (!gdi) gdi = &view->gdi;
  if (view->flags & ZK_VIEW_FLAG_OWN_ERASE) {
    Rect saved{};
    const u8 had = GDI_GET_CLIP_RECT(gdi, &saved);
    // The handler is confined to the rectangle being erased. The former clip is put back before
    // its answer is looked at, so both outcomes leave the context as it was.
    GDI_SET_CLIP_RECT(gdi, rect);
    const u32 erased = Send(view, ZK_VIEW_MSG_ERASE);
    if (had) GDI_SET_CLIP_RECT(gdi, &saved);
    else GDI_RESTORE_CLIP(gdi);
    if (erased) return;
  }
  switch (view->bgKind) {
    case ZK_VIEW_BG_OFFSCREEN:
      // Source and destination are the same rectangle, so the offscreen must use the view's
      // coordinates.
      if (view->bgOffscreen) GDI_COPYBITS_EXTENDED(view->bgOffscreen, nullptr, gdi, *rect, *rect, 0, 0, nullptr, nullptr);
      return;
    case ZK_VIEW_BG_PICTURE: {
      Rect saved{};
      const u8 had = GDI_GET_CLIP_RECT(gdi, &saved);
      GDI_SET_CLIP_RECT(gdi, rect);
      // Drawn to the view's full bounds but clipped to the rectangle, so a partial erase lines up
      // with the picture already on screen.
      DRW_DRAW_PICTURE(gdi, &view->gdi.bounds, view->bgPicture);
      if (had) GDI_SET_CLIP_RECT(gdi, &saved);
      else GDI_RESTORE_CLIP(gdi);
      return;
    }
    case ZK_VIEW_BG_COLOR:
      GDI_SET_FORE_RGB(gdi, view->bgColor.red, view->bgColor.green, view->bgColor.blue);
      DRW_PAINT_RECT(gdi, rect);
      return;
    default:
      break;
  }
  if (ZKGDI* pattern = Pattern(ap.colorScheme, gdi->depth)) {
    GDI_FILL_PIXPAT(gdi, rect, pattern);
    return;
  }
  ZK_VIEW_APPEARANCE_SET_PEN_EXT(view, 4, 1, 1, gdi);
  DRW_PAINT_RECT(gdi, rect);
}

void ZK_VIEW_APPEARANCE_DIM_RECT_EXT(ZK_VIEW* view, const Rect* rect, ZKGDI* gdi) {
  if (!HasWindow(view) || !rect) return;
  if (!gdi) gdi = &view->gdi;
  ZK_VIEW_APPEARANCE_SET_PEN_EXT(view, 4, 1, 0, gdi);
  DRW_PAINT_RECT(gdi, rect);
}

// Draws one ring per unit of depth, moving outwards or inwards by a pixel each time. For a left
// edge of 10 and a depth of 2, the inside form uses columns 10 and 11, the outside form 9 and 8. A
// raised frame takes kind 2 on top, 0 on the right and bottom and 1 on the left; a sunken one 0 on
// top and left, 1 on the right and 2 at the bottom.
void ZK_VIEW_APPEARANCE_SHADOWRECT_EXT(ZK_VIEW* view, const Rect* rect, u16 depth, u8 raised, u8 outside,
                                       u8 colorMode, i16 state, ZKGDI* gdi) {
  if (!view || !rect) return;
  if (!gdi) gdi = &view->gdi;
  ZKGDI* checked = gdi;
  if (_GDI_CHECKGDI(&checked)) return;
  Rect r = *rect;
  if (outside) DRW_INSETRECT(&r, -1, -1);
  // Without colour a single plain frame is drawn, whatever the depth.
  if (colorMode == 0) {
    ZK_VIEW_APPEARANCE_SET_PEN_EXT(view, 0, 0, state, gdi);
    DRW_FRAME_RECT(gdi, &r);
    return;
  }
  for (u16 i = 0; i < depth; ++i) {
    ZK_VIEW_APPEARANCE_SET_PEN_EXT(view, raised ? 2 : 0, colorMode, state, gdi);
    DRW_MOVETO(gdi, r.left, r.top);
    DRW_LINETO(gdi, i16(r.right - 2), r.top);
    ZK_VIEW_APPEARANCE_SET_PEN_EXT(view, raised ? 0 : 1, colorMode, state, gdi);
    DRW_MOVETO(gdi, i16(r.right - 1), r.top);
    DRW_LINETO(gdi, i16(r.right - 1), i16(r.bottom - 1));
    if (!raised) ZK_VIEW_APPEARANCE_SET_PEN_EXT(view, 2, colorMode, state, gdi);
    // Continues from the corner where the right edge ended, so nothing may move the pen position
    // in between.
    DRW_LINETO(gdi, r.left, i16(r.bottom - 1));
    ZK_VIEW_APPEARANCE_SET_PEN_EXT(view, raised ? 1 : 0, colorMode, state, gdi);
    DRW_MOVETO(gdi, r.left, i16(r.bottom - 2));
    DRW_LINETO(gdi, r.left, i16(r.top + 1));
    if (outside) DRW_INSETRECT(&r, -1, -1);
    else DRW_INSETRECT(&r, 1, 1);
  }
}

void ZK_VIEW_SHADOWRECT(ZK_VIEW* view, const Rect* rect, i16 depth, u8 raised, u8 outside) {
  if (!view) return;
  // A negative depth becomes 0; cast directly, -1 would ask for 65535 rings.
  ZK_VIEW_APPEARANCE_SHADOWRECT_EXT(view, rect, u16(depth < 0 ? 0 : depth), raised, outside, ZK_VIEW_IS_COLOR(view),
                                    1, &view->gdi);
}

// Sets the window's own background to match what erasing paints: the scheme's pattern if it has a
// port, else the view's own colour or the appearance's background.
void _ZK_VIEW_SETBG(ZK_VIEW* view) {
  if (!HasWindow(view)) return;
  const ZKGDI* pattern = ap.colorScheme == 6 ? gVIEWGRANITEPP : ap.colorScheme == 5 ? gVIEWWOODPP : nullptr;
  if (pattern && pattern->port) {
    PLAT_WIN_SET_BACK_PATTERN(view->window, pattern->port);
    return;
  }
  const RGBColor c = view->bgKind == ZK_VIEW_BG_COLOR ? view->bgColor : A(4);
  {
    Drawing d(&view->gdi);
    if (view->gdi.port) CV_SET_BACK(view->gdi.port, GDI_CV_RGB(c));
  }
  PLAT_WIN_SET_BACK_COLOR(view->window, GDI_CV_RGB(c));
}

void _ZK_VIEW_REMOVE_BACKGROUND(ZK_VIEW* view) {
  if (!view) return;
  if (view->bgKind == ZK_VIEW_BG_PICTURE && view->bgPicture) {
    bool shared = false;
    // Views may share one loaded picture, recognised by equal id and pointer. It is released only
    // when no other view still uses it; a picture without an id counts as unshared.
    if (view->bgPictureId)
      for (ZK_VIEW* o = gVIEWLIST; o; o = o->next)
        if (o != view && o->bgKind == ZK_VIEW_BG_PICTURE && o->bgPictureId == view->bgPictureId &&
            o->bgPicture == view->bgPicture)
          shared = true;
    if (!shared) DISPOSEPICTURE(view->bgPicture);
  }
  view->bgPicture = nullptr;
  view->bgPictureId = 0;
  if (view->bgOffscreen) {
    GDI_DISPOSE(view->bgOffscreen);
    MEM_DISPOSE_PTR(&view->bgOffscreen);
  }
  view->bgKind = ZK_VIEW_BG_NONE;
}

// Answers 1 only when drawing screen by screen is needed: at least two screens and a current
// context that is in colour, or none. On 0 the caller draws once, without the loop.
u8 ZK_VIEW_START_DEVICE_LOOP(ZK_VIEW_DEVICE_LOOP_STATE* loop) {
  if (!loop) return 0;
  ZKGDI* cur = GDI_GET_CURRENT();
  if (cur && !(cur->flags & GDI_FLAG_COLOR)) return 0;
  if (!HAS_CDQ() || ZK_DESKTOP_SCREEN_COUNT() < 2) return 0;
  *loop = ZK_VIEW_DEVICE_LOOP_STATE{};
  loop->savedHasClip = cur ? GDI_GET_CLIP_RECT(cur, &loop->savedClip) : 0;
  return 1;
}

// Each call prepares one screen and answers 1 for a depth of 4 or more, 0 for less, 2 when the
// rectangle misses that screen and -1 at the end. Call it until -1, as only that step restores the
// clip.
i16 ZK_VIEW_DEVICE_LOOP(const Rect* rect, ZK_VIEW_DEVICE_LOOP_STATE* loop) {
  if (!loop) return -1;
  ZKGDI* cur = GDI_GET_CURRENT();
  if (loop->next >= ZK_DESKTOP_SCREEN_COUNT() || !rect) {
    if (cur) {
      if (loop->savedHasClip) GDI_SET_CLIP_RECT(cur, &loop->savedClip);
      else GDI_RESTORE_CLIP(cur);
    }
    // Above any screen count, so a further call ends at once too.
    loop->next = 0xFFFF;
    return -1;
  }
  const ZK_DESKTOP_SCREEN& s = gDESKTOP.screens[loop->next++];
  const Point o = cur ? Origin(cur) : Point{0, 0};
  Rect global = *rect;
  DRW_OFFSETRECT(&global, o.h, o.v);
  if (!DRW_SECTRECT(&global, &s.rect, &loop->work[0])) return 2;
  // Drawing is clipped to the saved clip and this screen, in local terms.
  Rect screen = s.rect;
  // Back from global to local: with the view's origin at 100 across, a screen from 0 to 1024
  // becomes -100 to 924.
  DRW_OFFSETRECT(&screen, i16(-o.h), i16(-o.v));
  const Rect base = loop->savedHasClip ? loop->savedClip : (cur ? cur->bounds : screen);
  // With no overlap the clip is made empty, so drawing for this screen leaves no pixels.
  if (!DRW_SECTRECT(&base, &screen, &loop->work[1])) loop->work[1] = Rect{0, 0, 0, 0};
  if (cur) GDI_SET_CLIP_RECT(cur, &loop->work[1]);
  return s.depth >= 4 ? 1 : 0;
}

void ZK_VIEW_MULTI_MONITOR_DRAW(ZK_VIEW* view, const Rect* rect, ZK_VIEW_MULTI_MONITOR_PROC proc, void* data) {
  if (!HasWindow(view) || !proc) return;
  if (ap.colorScheme == 4) {
    proc(view, 0, 1, data);
    return;
  }
  ZK_VIEW_DEVICE_LOOP_STATE loop{};
  if (ZK_VIEW_START_DEVICE_LOOP(&loop)) {
    for (;;) {
      const i16 r = ZK_VIEW_DEVICE_LOOP(rect, &loop);
      if (r == -1) break;
      // The callback gets a nominal depth, 8 for colour and 1 for black and white, not the
      // screen's real one.
      if (r == 1) proc(view, 1, 8, data);
      else if (r == 0) proc(view, 0, 1, data);
      // The callback may have closed the view, so it is checked before the next round uses it.
      if (!ZK_VIEW_EXISTS(&view)) return;
    }
    return;
  }
  proc(view, (view->gdi.flags & GDI_FLAG_COLOR) ? 1 : 0, i16(view->gdi.depth), data);
}
