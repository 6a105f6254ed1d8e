// Tooltips: a small translucent window with an element's tooltip text,
// shown once the mouse has rested on the element for a second and hidden
// when the mouse leaves the elements, moves onto the tooltip, or after
// eight seconds.
//
// The state lives in `ap`: tooltipState (1 while shown), tooltipTick (the
// show deadline) and tooltipData (the hide deadline); deadlines are ticks,
// 0 for none.
#include <algorithm>
#include <cstring>

#include "core/core/core.h"
#include "core/mac/mac.h"
#include "core/str/str.h"
#include "gui/apbe/apbe.h"
#include "gui/drw/drw.h"
#include "gui/gdi/gdi.h"
#include "gui/pen/pen.h"
#include "gui/view/view.h"
#include "gui/wind/wind.h"
#include "platform/clock/clock.h"
#include "platform/screen/screen.h"

ZKWIND* gTOOLTIPWINDOW = nullptr;
ZKELEMENT* gTOOLTIPLASTELEMENT = nullptr;

namespace {

constexpr u32 kShowDelay = 60;    // ticks of rest before a tooltip shows
constexpr u32 kLeaveDelay = 120;  // ticks a tooltip stays once the mouse left the elements
constexpr u32 kShowTime = 480;    // ticks a tooltip stays at most
constexpr u32 kBehaTooltipsOff = 64;
constexpr u32 kTooltipViewFlags = ZK_VIEW_FLAG_PLAIN | ZK_VIEW_FLAG_FRONT | ZK_VIEW_FLAG_NO_POSITION;
constexpr u32 kTooltipAlpha = 80;  // percent

// The shown text, kept here: the element may go while its tooltip shows.
u8 gText[64];

bool Passed(u32 deadline) { return deadline && PLAT_CLOCK_TICKS() >= deadline; }

bool Off() {
  const auto* beha = static_cast<const ZK_APBE_BEHA*>(ZK_CORE_GET_BEHAVIOR());
  return beha && (beha->windowFlags & kBehaTooltipsOff);
}

bool ButtonDown() { return gMACOS && gMACOS->buttonDown[1]; }

// The window whose element's tooltip shows: the tooltip goes with it.
ZKWIND* gOwner = nullptr;

// The element under the mouse, only where its window is the one the mouse
// is on (not one covered there by another window; the tooltip itself does
// not count).
ZKELEMENT* ElementUnderMouse(ZKWIND** owner = nullptr) {
  ZKELEMENT* e = nullptr;
  ZK_VIEW* v = nullptr;
  ZKWIND* w = ZK_WIND_GET_FROM_SCREEN_LOCATION(ap.mouseLocation, &v, &e);
  PLAT_WINDOW* top = nullptr;
  PLAT_WIN_FIND(ap.mouseLocation.h, ap.mouseLocation.v, &top);
  const bool tooltip = ZK_WIND_EXISTS(gTOOLTIPWINDOW) && gTOOLTIPWINDOW->view && top == gTOOLTIPWINDOW->view->window;
  if (!e || !v || (top != v->window && !tooltip)) return nullptr;
  if (owner) *owner = w;
  return e;
}

void SetFont(ZKGDI* gdi) { GDI_SET_TEXT_SPECS(gdi, ap.fontNames[0], 0, i16(ap.fontSizes[0])); }

void Create(ZKWIND* w) {
  ZK_VIEW* v = w->view;
  ZKGDI* gdi = ZK_WIND_GET_GDI(w);
  if (!v || !gdi) return;
  ZKGDI_SAVE save{};
  GDI_ENTER(gdi, &save);
  SetFont(gdi);
  const u8* text = reinterpret_cast<const u8*>(w->userData);
  const i16 width = i16(GDI_GET_TEXT_WIDTH(gdi, text) + 10);
  GDI_LEAVE(gdi, &save);
  const i16 height = i16(ap.fontSizes[0] + 8);
  ZK_VIEW_SET_SIZE(v, width, height, 0);
  // Below the mouse, inside the desktop: against its right edge, and above
  // the mouse where there is no room below.
  const Rect& d = ap.desktopRect;
  const i16 h = std::max<i16>(d.left, std::min<i16>(ap.mouseLocation.h, i16(d.right - width)));
  i16 top = i16(ap.mouseLocation.v + 16);
  if (top + height > d.bottom) top = i16(ap.mouseLocation.v - 4 - height);
  ZK_VIEW_SET_POS_EXTENDED(v, h, std::max<i16>(d.top, top), 0);
}

void Draw(ZKWIND* w) {
  ZKGDI* gdi = ZK_WIND_GET_GDI(w);
  if (!gdi) return;
  const Rect r = gdi->bounds;
  const RGBColor& back = ap.colors[12];  // the appearance's tooltip colour
  GDI_SET_FORE_RGB(gdi, back.red, back.green, back.blue);
  DRW_PAINT_RECT(gdi, &r);
  GDI_SET_FORE_RGB(gdi, 0, 0, 0);
  DRW_FRAME_RECT(gdi, &r);
  SetFont(gdi);
  DRW_MOVETO(gdi, i16(r.left + 5), i16(r.top + ap.fontSizes[0] + 3));
  DRW_STRING(gdi, reinterpret_cast<const u8*>(w->userData));
}

}  // namespace

u32 _ZK_WIND_TOOLTIPS_HOOK(ZKWIND* w, i16 message, i16, i16, ZKELEMENT*, void*, uintptr_t) {
  switch (message) {
    case ZK_WMSG_CREATE:
      Create(w);
      break;
    case ZK_WMSG_DRAW:
      Draw(w);
      break;
    case ZK_WMSG_CURSOR:
      ap.tooltipData = 1;  // the mouse is on the tooltip: the next idle hides it
      break;
    default:
      break;
  }
  return 0;
}

void _ZK_WIND_TOOLTIPS_SHOW() {
  if (ap.tooltipState) return;
  ZKWIND* owner = nullptr;
  ZKELEMENT* e = ElementUnderMouse(&owner);
  if (!e) return;
  if (!e->tooltip[0]) {
    gTOOLTIPLASTELEMENT = nullptr;
    return;
  }
  if (e == gTOOLTIPLASTELEMENT) return;
  gTOOLTIPLASTELEMENT = e;
  u16 focusIndex = 0;
  ZKWIND* focus = ZK_WIND_GETFOCUS(&focusIndex);
  STR_COPY_MAX(gText, e->tooltip, 63);
  gTOOLTIPWINDOW = ZK_WIND_NEW_EXT(0, kTooltipViewFlags, _ZK_WIND_TOOLTIPS_HOOK, reinterpret_cast<uintptr_t>(gText),
                                   0, nullptr, 0);
  if (!gTOOLTIPWINDOW) return;
  gOwner = owner;
  ZK_VIEW_SET_PROPERTY(gTOOLTIPWINDOW->view, 7, kTooltipAlpha, nullptr);
  ZK_WIND_SHOW(gTOOLTIPWINDOW);
  ZK_WIND_SETFOCUS(focus, focusIndex);
  ap.tooltipData = PLAT_CLOCK_TICKS() + kShowTime;
  ap.tooltipState = 1;
}

void _ZK_WIND_TOOLTIPS_HIDE() {
  if (!ap.tooltipState) return;
  // The window may already have gone with the others (the end of the GUI).
  if (ZK_WIND_EXISTS(gTOOLTIPWINDOW)) ZK_WIND_KILL(gTOOLTIPWINDOW);
  gTOOLTIPWINDOW = nullptr;
  gOwner = nullptr;
  ap.tooltipData = 0;
  ap.tooltipState = 0;
}

void _ZK_WIND_TOOLTIPS_MOUSE_MOVE() {
  ap.tooltipTick = ap.lastMouseMoveTick + kShowDelay;
  if (!ap.tooltipState) return;
  if (Passed(ap.tooltipData)) {
    _ZK_WIND_TOOLTIPS_HIDE();
    return;
  }
  ZKELEMENT* e = ElementUnderMouse();
  if (!e) {
    // Off the elements: the tooltip goes after a moment, never later than
    // it would have gone anyway.
    const u32 leave = PLAT_CLOCK_TICKS() + kLeaveDelay;
    if (!ap.tooltipData || leave < ap.tooltipData) ap.tooltipData = leave;
  } else if (!e->tooltip[0]) {
    _ZK_WIND_TOOLTIPS_HIDE();
    gTOOLTIPLASTELEMENT = nullptr;
  } else if (STR_COMPARE(e->tooltip, gText) != 0) {
    _ZK_WIND_TOOLTIPS_HIDE();
    _ZK_WIND_TOOLTIPS_SHOW();
  }
}

void _ZK_WIND_TOOLTIPS_IDLE() {
  if (!ButtonDown() && !Off() && !ap.tooltipState && Passed(ap.tooltipTick)) {
    ap.tooltipTick = 0;
    _ZK_WIND_TOOLTIPS_SHOW();
  }
  // A click, or the tooltip's window going (closed, or hidden), ends it.
  if (ap.tooltipState &&
      (ButtonDown() || !ZK_WIND_EXISTS(gOwner) || !gOwner->view || !ZK_VIEW_IS_VISIBLE(gOwner->view))) {
    _ZK_WIND_TOOLTIPS_HIDE();
    return;
  }
  if (Passed(ap.tooltipData)) _ZK_WIND_TOOLTIPS_HIDE();
}
