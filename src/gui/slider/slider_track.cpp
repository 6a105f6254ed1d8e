// Slider click tracking: thumb drags, arrow repeats and page clicks, and the
// window's standard handling of a hit slider.
#include "core/core/core.h"
#include "core/mac/mac.h"
#include "core/tools/tools.h"
#include "gui/drw/drw.h"
#include "gui/element/element.h"
#include "gui/mouse/mouse.h"
#include "gui/slider/slider_internal.h"
#include "gui/view/view.h"
#include "gui/wind/wind.h"

using namespace zkslider;

// Follows a mouse press on a slider until the button is released. N_SL_HANDLE computes the part
// rectangles, tests the click against them and passes it on as a thumb drag, an arrow repeat or a
// page step. Drags and arrows loop on N_SL_TRACK_PASS, which runs one event cycle and returns 1
// only while button 1 stays down. New values are stored in the element, drawn, then dispatched.
// Other code can run during a cycle or dispatch, so s->element is tested again before the element
// is used further.
u8 N_SL_TRACK_PASS() {
  if (!gMACOS || !gMACOS->buttonDown[1] || !ap.running) return 0;
  _Mac_EventCycle(1);
  return (gMACOS && gMACOS->buttonDown[1]) ? 1 : 0;
}

namespace {

Point Mouse(ZK_VIEW* v, Point last) {
  Point p = last;
  ZK_VIEW_GET_LOCAL_MOUSE(v, &p, nullptr);
  return p;
}

// The negated test also sends NaN to 0, and comparing with max first keeps the cast in range.
// Fractions are cut off: 7.9 with max 10 gives 7.
u32 Limit(f64 x, u32 max) {
  if (!(x > 0)) return 0;
  return x >= f64(max) ? max : u32(x);
}

// An unchanged value is neither drawn nor reported, so holding the mouse still during a drag sends
// no repeated notices.
void Apply(N_Slider* s, u32 value) {
  ZKELEMENT* e = s->element;
  if (!e || value == e->value) return;
  e->value = value;
  DrawThumbOnly(s);
  if (s->element) ZK_ELEMENT_DISPATCH_VALCHANGED(e, 1);
}

// Track and thumb are copied at the click, and each pass computes the value afresh from the mouse
// position, so rounding never adds up. The first pass runs before the button is tested.
void DragThumb(N_Slider* s, ZK_VIEW* v, Point click) {
  ZKELEMENT* e = s->element;
  const u16 k = s->kind;
  const Rect t = s->track, th = s->thumb;
  const bool vertical = k == N_SL_KIND_VLEVEL || k == N_SL_KIND_VSCROLL || k == N_SL_KIND_VFADER;
  const i32 start = vertical ? t.top : t.left, end = vertical ? t.bottom : t.right;
  const i32 thumbLen = vertical ? th.bottom - th.top : th.right - th.left;
  // Distance from the thumb's leading edge to the click; subtracting it later keeps the grabbed
  // point under the mouse.
  const i32 grab = vertical ? click.v - th.top : click.h - th.left;
  const i32 grabV = click.v - th.top;
  Point m = click;
  for (;;) {
    m = Mouse(v, m);
    if (!s->element) return;
    const u32 max = e->maximum;
    const i32 along = vertical ? m.v : m.h;
    switch (k) {
      case N_SL_KIND_VLEVEL:
        // One pixel is one unit, growing upwards. With track bottom 200, thumb bottom 150 and a
        // click at 148, the offset is 3, so a mouse at 140 gives 57.
        Apply(s, Limit(f64(t.bottom - m.v - (th.bottom - click.v + 1)), max));
        break;
      case N_SL_KIND_HLEVEL:
        Apply(s, Limit(f64(m.h - t.left - (click.h - th.left + 1)), max));
        break;
      case N_SL_KIND_VFADER: {
        const f64 ppu = max ? f64(end - start - thumbLen - 2) / f64(max) : 0;
        // The maximum is at the top. A track from 0 to 122, thumb 20 and maximum 50 give 2 pixels
        // per unit; a thumb top at 41 gives 60 / 2 = 30.
        if (ppu > 0) Apply(s, Limit(f64(t.bottom - thumbLen - 1 - (m.v - grab)) / ppu, max));
        break;
      }
      case N_SL_KIND_PAD: {
        const f64 ppuH = max ? f64(t.right - t.left - 17) / f64(max) : 0;
        const f64 ppuV = s->secondMaximum ? f64(t.bottom - t.top - 17) / f64(s->secondMaximum) : 0;
        u32 h = e->value, vv = s->secondValue;
        const i32 dh = m.h - t.left - grab, dv = m.v - t.top - grabV;
        if (dh >= 0 && ppuH > 0) h = Limit(dh / ppuH, max);
        if (dv >= 0 && ppuV > 0) vv = Limit(dv / ppuV, s->secondMaximum);
        // Both axes are compared together, so a diagonal move draws and reports once.
        if (h != e->value || vv != s->secondValue) {
          e->value = h;
          s->secondValue = vv;
          DrawThumbOnly(s);
          if (s->element) ZK_ELEMENT_DISPATCH_VALCHANGED(e, 1);
        }
        break;
      }
      default: {
        const i32 travel = k == N_SL_KIND_HSLIDER ? t.right - t.left - 35 : end - start - thumbLen - 2;
        const f64 ppu = max ? f64(travel) / f64(max) : 0;
        if (ppu > 0) Apply(s, Limit(f64(along - start - grab) / ppu, max));
        break;
      }
    }
    if (!N_SL_TRACK_PASS() || !s->element) break;
  }
  if (k == N_SL_KIND_HSLIDER || k == N_SL_KIND_PAD || k == N_SL_KIND_HFADER) CU_RESET();
}

// The second comparison rejects a sum that wraps past 32 bits. Where a full step does not fit
// below the maximum the value moves by 1: 95 with step 10 and maximum 100 gives 96.
u32 StepUp(const ZKELEMENT* e) {
  if (e->value + e->step < e->maximum && e->value + e->step > e->value) return e->value + e->step;
  return e->value < e->maximum ? e->value + 1 : e->value;
}
u32 StepDown(const ZKELEMENT* e) {
  if (e->value >= e->step) return e->value - e->step;
  return e->value ? e->value - 1 : 0;
}

void Arrow(N_Slider* s, const Rect& box, bool up) {
  DrawBox(s, box, true);
  Apply(s, up ? StepUp(s->element) : StepDown(s->element));
  // The first step is already applied; this pause keeps a short click from repeating at once.
  WAIT_FRAMES(3);
  while (s->element && N_SL_TRACK_PASS()) {
    if (!s->element) return;
    Apply(s, up ? StepUp(s->element) : StepDown(s->element));
  }
  if (s->element) DrawBox(s, box, false);
}

void Page(N_Slider* s, Point click) {
  ZKELEMENT* e = s->element;
  const Rect th = s->thumb;
  const u32 v = e->value, max = e->maximum;
  u32 n = v;
  bool before;  // above or left of the thumb
  switch (s->kind) {
    case N_SL_KIND_VLEVEL:
      before = click.v < th.top;
      // Comparing the remaining room instead of v + 10 avoids overflow: 95 of 100 has 5 left and
      // goes to 100.
      n = before ? (max - v > 10 ? v + 10 : max) : (v > 9 ? v - 10 : 0);
      break;
    case N_SL_KIND_HLEVEL:
      before = click.h < th.left;
      n = before ? (v > 9 ? v - 10 : 0) : (max - v > 10 ? v + 10 : max);
      break;
    case N_SL_KIND_VSCROLL:
    case N_SL_KIND_HSCROLL: {
      before = s->kind == N_SL_KIND_VSCROLL ? click.v < th.top : click.h < th.left;
      const u32 page = u32(s->pageSize);
      n = before ? (v > page ? v - page : 0) : (max - v > page ? v + page : max);
      break;
    }
    default:
      return;
  }
  // A page click always redraws and reports, also at a limit.
  e->value = n;
  DrawThumbOnly(s);
  if (s->element) ZK_ELEMENT_DISPATCH_VALCHANGED(e, 1);
}

}  // namespace

u32 N_SL_HANDLE(N_Slider* s) {
  ZKELEMENT* e = s ? s->element : nullptr;
  if (!e) return 0;
  if (!(e->flags & ZK_ELEM_ENABLED) || e->maximum == 0 || !e->owner || !e->owner->view) return e->value;
  ZK_VIEW* v = e->owner->view;
  Point click{};
  ZK_VIEW_GET_LOCAL_MOUSE_FROM_CLICK(v, &click);
  // Must precede the hit tests, which read the rectangles it sets.
  ComputeThumb(s);
  const bool boxes = s->kind <= N_SL_KIND_HSCROLL;
  if (DRW_PTINRECT(click, &s->thumb)) DragThumb(s, v, click);
  else if (boxes && DRW_PTINRECT(click, &s->increaseBox)) Arrow(s, s->increaseBox, true);
  else if (boxes && DRW_PTINRECT(click, &s->decreaseBox)) Arrow(s, s->decreaseBox, false);
  else if (DRW_PTINRECT(click, &s->track)) Page(s, click);
  return s->element ? s->element->value : 0;
}

// A linked element's own hit procedure gets the click, with the bar as its third argument. Links
// to text fields or other sliders, or to types with no procedure, fall through to normal tracking.
u32 _N_SL_WINDOW_HIT(ZKWIND* w, ZKELEMENT* e, ZKELEMENT*) {
  auto* s = static_cast<N_Slider*>(e->widgetState);
  if (e->link) {
    // A linked bar's click belongs to its owner: a row view or raster scrolls.
    ZKELEMENT* linked = ZK_ELEMENT_FIND_BY_INDEX(w->elements, e->link);
    if (linked && linked->type != ZK_ELEM_TEXT_FIELD && linked->type != ZK_ELEM_SLIDER)
      if (ZK_WIND_HIT_PROC proc = ZK_WIND_GET_HIT_PROC(linked->type)) return proc(w, linked, e);
  }
  if (s) N_SL_HANDLE(s);
  return 0;
}
