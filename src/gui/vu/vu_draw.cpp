// VU meter drawing: the static part (frame, title, gap lines), the segment
// lines of the bar styles with the peak line, and the analog style's scale
// picture and needle. Every pass enters the view's context once and runs per
// screen the meter covers.
//
// A bar's segments are one-pixel lines between one-pixel gap lines. Segment
// distances count from the bottom (vertical bar: 0, 2, 4, ...) or from the
// left (horizontal bar: 1, 3, 5, ...) up to the bar's size; a segment at
// distance d stands for minimum + range x d / size and is lit while the
// shown level exceeds that value.
#include <algorithm>
#include <cmath>

#include "gui/drw/drw.h"
#include "gui/element/element.h"
#include "gui/gdi/gdi.h"
#include "gui/offscreen/offscreen.h"
#include "gui/pen/pen.h"
#include "gui/view/view.h"
#include "gui/vu/vu_internal.h"
#include "gui/wind/wind.h"

namespace {

constexpr i32 kNone = -1;

// The segment grid of a bar.
struct Grid {
  const N_VuMeter* m;
  bool horizontal;
  i32 size;   // pixels along the bar
  i32 first;  // distance of the first segment
  i32 last;   // distance of the last segment
  u32 minimum;
  u64 range;  // 0 when the maximum is not above the minimum

  u32 Value(i32 d) const { return u32(minimum + range * u64(d) / u64(size)); }

  // The first segment whose value is at least v (last + 2 when none).
  i32 FirstAtLeast(u64 v) const {
    if (v <= minimum) return first;
    if (range == 0) return last + 2;
    i64 d = i64((v - minimum) * u64(size) / range);
    d = std::clamp<i64>(d - ((d - first) & 1), first, last);
    while (d - 2 >= first && Value(i32(d - 2)) >= v) d -= 2;
    while (d <= last && Value(i32(d)) < v) d += 2;
    return i32(d);
  }
  // The peak's line: the last segment at or below the peak; none for a peak
  // at the minimum.
  i32 PeakLine(u32 peak) const {
    if (!(m->style & N_VU_PEAK_HOLD) || peak <= minimum) return kNone;
    const i32 d = FirstAtLeast(u64(peak) + 1) - 2;
    return d >= first ? d : kNone;
  }
  u16 Zone(u32 v) const {
    const u32* l = m->limits;
    if (l[2] && v >= l[1]) return 2;
    if (l[1] && v >= l[0]) return 1;
    return 0;
  }
};

Grid MakeGrid(const N_VuMeter* m) {
  const Rect& r = m->element->rect;
  Grid g{};
  g.m = m;
  g.horizontal = (m->style & N_VU_HORIZONTAL) != 0;
  g.size = g.horizontal ? r.right - r.left : r.bottom - r.top;
  g.first = g.horizontal ? 1 : 0;
  g.last = g.size - ((g.size - g.first) & 1);
  g.minimum = m->minimum;
  const u32 max = m->element->maximum;
  g.range = max > m->minimum ? u64(max - m->minimum) : 0;
  return g;
}

// What one drawing pass draws, worked out before the screens are walked.
struct Plan {
  N_VuMeter* m;
  ZKGDI* g;
  bool full;
  Grid grid;
  u32 level;
  i32 from, to;             // segments to draw (from > to: none)
  i32 shownPeak;            // the line drawn lit among the segments
  i32 oldPeak, newPeak;     // the peak line's move (changes only)
  bool needle;
  ZK_PEN* current;          // the pen selected last
};

void Select(Plan& p, ZK_PEN* pen) {
  if (pen == p.current) return;
  ZK_PEN_SELECT(pen, p.g);
  p.current = pen;
}

void Line(Plan& p, i32 d) {
  const Rect& r = p.m->element->rect;
  if (p.grid.horizontal) {
    DRW_MOVETO(p.g, i16(r.left + d), r.top);
    DRW_LINETO(p.g, i16(r.left + d), r.bottom);
  } else {
    DRW_MOVETO(p.g, r.left, i16(r.bottom - d));
    DRW_LINETO(p.g, r.right, i16(r.bottom - d));
  }
}

void Segment(Plan& p, i32 d, bool asPeak) {
  const u32 v = p.grid.Value(d);
  ZK_PEN* const* zone = p.m->pens[p.grid.Zone(v)];
  Select(p, zone[(asPeak || p.level > v) ? 0 : 1]);
  Line(p, d);
}

void GapLines(Plan& p) {
  Select(p, ZK_PEN_GET_STD(0));
  for (i32 d = 1 - p.grid.first; d <= p.grid.size; d += 2) Line(p, d);
}

void Title(Plan& p, ZK_VIEW* v, u8 color) {
  const ZKELEMENT* e = p.m->element;
  ZK_VIEW_APPEARANCE_SET_PEN_EXT(v, 6, color, (e->flags & ZK_ELEM_ENABLED) ? 1 : 0, p.g);
  p.current = nullptr;
  GDI_SET_TEXT_SPECS(p.g, ap.fontNames[0], 0, i16(ap.fontSizes[0]));
  DRW_MOVETO(p.g, i16(e->rect.left + 1), i16(e->rect.top - 4));
  DRW_STRING(p.g, e->title);
}

void PassProc(ZK_VIEW* v, u8 color, i16, void* data) {
  Plan& p = *static_cast<Plan*>(data);
  N_VuMeter* m = p.m;
  const ZKELEMENT* e = m->element;
  if (!e) return;
  p.current = nullptr;
  const bool analog = (m->style & N_VU_ANALOG) != 0;
  if (p.full) {
    if (e->flags & ZK_ELEM_STYLE_MASK) {
      const Rect& r = e->rect;
      const Rect framed{r.top, r.left, i16(r.bottom + 1), i16(r.right + 1)};
      ZK_VIEW_APPEARANCE_SHADOWRECT_EXT(v, &framed, 1, 1, 1, color, (e->flags & ZK_ELEM_ENABLED) ? 1 : 0, p.g);
    }
    if (e->title[0] && !analog) Title(p, v, color);
    if (!analog) GapLines(p);
  }
  if (analog) {
    if (p.needle) GDI_COPYBITS_EXTENDED(m->work, nullptr, p.g, m->work->bounds, e->rect, 0, 0, nullptr, nullptr);
    return;
  }
  for (i32 d = p.from; d <= p.to; d += 2) Segment(p, d, d == p.shownPeak);
  if (p.oldPeak != kNone) Segment(p, p.oldPeak, false);
  if (p.newPeak != kNone) Segment(p, p.newPeak, true);
}

// The needle and its shadow over a copy of the scale picture.
void PrepareNeedle(N_VuMeter* m) {
  ZKGDI* w = m->work;
  ZKGDI_SAVE save{};
  GDI_ENTER(w, &save);
  GDI_COPYBITS_EXTENDED(m->background, nullptr, w, m->background->bounds, w->bounds, 0, 0, nullptr, nullptr);
  const f64 a = _N_VU_NEEDLE_ANGLE(m);
  const i32 px = m->pivotX, py = m->pivotY;
  const i32 x = px + i32(std::lround(m->needleLength * std::sin(a)));
  const i32 y = py - i32(std::lround(m->needleLength * std::cos(a)));
  RGBColor shadow;
  GDI_FADE_RGB(&ap.colors[8], &shadow, 61);
  GDI_SET_PENSIZE(w, 1, 1);
  GDI_SET_FORE_RGB(w, shadow.red, shadow.green, shadow.blue);
  DRW_MOVETO(w, i16(px + 1), i16(py + 1));
  DRW_LINETO(w, i16(x + 1), i16(y + 1));
  const RGBColor& needle = ap.colors[7];  // the editable text's colour
  GDI_SET_FORE_RGB(w, needle.red, needle.green, needle.blue);
  DRW_MOVETO(w, i16(px), i16(py));
  DRW_LINETO(w, i16(x), i16(y));
  GDI_LEAVE(w, &save);
}

}  // namespace

f64 _N_VU_NEEDLE_ANGLE(const N_VuMeter* m) {
  if (!m || !m->element) return 0;
  const u32 max = m->element->maximum, level = m->element->value;
  f64 fraction = 0;
  if (max > m->minimum) fraction = std::clamp((f64(level) - f64(m->minimum)) / (f64(max) - f64(m->minimum)), 0.0, 1.0);
  return m->startAngle + (m->endAngle - m->startAngle) * fraction;
}

namespace zkvu {

void Draw(N_VuMeter* m, bool full) {
  ZKELEMENT* e = m ? m->element : nullptr;
  if (!e || !e->owner || !e->owner->view || !(e->flags & ZK_ELEM_VISIBLE)) return;
  ZKWIND* w = e->owner;
  if (!GDI_IS_OVERIDE() && ((w->flags & ZK_WIND_SUPPRESSED) || !ZK_VIEW_IS_VISIBLE(w->view))) return;
  const Rect& r = e->rect;
  // A meter of no width or height has nothing to draw.
  if (r.right <= r.left || r.bottom <= r.top) return;
  Plan p{};
  p.m = m;
  p.full = full;
  p.grid = MakeGrid(m);
  p.level = e->value;
  p.from = 0;
  p.to = -1;
  p.shownPeak = p.oldPeak = p.newPeak = kNone;
  const bool analog = (m->style & N_VU_ANALOG) != 0;
  if (analog) {
    if (full && e->title[0]) RenderScale(m);
    p.needle = m->background && m->work;
    if (p.needle && (full || m->drawnValue != p.level)) PrepareNeedle(m);
    else if (!full) return;
  } else if (full) {
    p.from = p.grid.first;
    p.to = p.grid.last;
    p.shownPeak = p.grid.PeakLine(m->peak);
  } else {
    const u32 lo = std::min(m->drawnValue, p.level), hi = std::max(m->drawnValue, p.level);
    if (lo != hi) {
      p.from = p.grid.FirstAtLeast(lo);
      p.to = p.grid.FirstAtLeast(hi) - 2;
    }
    p.shownPeak = p.grid.PeakLine(m->drawnPeak);
    if (m->drawnPeak != m->peak) {
      p.oldPeak = p.shownPeak;
      p.newPeak = p.grid.PeakLine(m->peak);
    }
    if (p.from > p.to && p.oldPeak == kNone && p.newPeak == kNone) {
      m->drawnValue = p.level;
      m->drawnPeak = m->peak;
      return;
    }
  }
  p.g = ZK_VIEW_GET_GDI(w->view);
  m->fullRedraw = full ? 1 : 0;
  ZKGDI_SAVE save{};
  GDI_ENTER(p.g, &save);
  ZK_VIEW_MULTI_MONITOR_DRAW(w->view, &e->boundsRect, PassProc, &p);
  GDI_LEAVE(p.g, &save);
  m->fullRedraw = 0;
  m->drawnValue = p.level;
  m->drawnPeak = m->peak;
}

void RenderScale(N_VuMeter* m) {
  ZKELEMENT* e = m->element;
  const i32 w = e->rect.right - e->rect.left, h = e->rect.bottom - e->rect.top;
  if (!m->background || w <= 0 || h <= 0) return;
  // Drawn at five times the size, then scaled down.
  ZKGDI big{};
  if (!GDI_NEW(&big, 5 * w, 5 * h, 6, 0)) return;
  // Double precision throughout: h / w is a fraction for a meter wider
  // than tall.
  const f64 pivotX = 5.0 * w / 2.0, pivotY = (f64(h) / 4.0) * 25.0;
  const f64 length = std::trunc(h * 1.2 * 5.0);
  const f64 start = std::atan2((w - 5) / ((f64(h) / f64(w)) * -2.0), f64(h));
  const f64 end = -start;
  m->startAngle = start;
  m->endAngle = end;
  auto at = [&](f64 a, f64 radius, i32* x, i32* y) {
    *x = i32(std::lround(pivotX + radius * std::sin(a)));
    *y = i32(std::lround(pivotY - radius * std::cos(a)));
  };
  auto line = [&](i32 x1, i32 y1, i32 x2, i32 y2) {
    DRW_MOVETO(&big, i16(x1), i16(y1));
    DRW_LINETO(&big, i16(x2), i16(y2));
  };
  auto fore = [&](i32 percent) {
    RGBColor c;
    GDI_FADE_RGB(&ap.colors[8], &c, percent);
    GDI_SET_FORE_RGB(&big, c.red, c.green, c.blue);
  };
  ZKGDI_SAVE save{};
  GDI_ENTER(&big, &save);
  fore(86);
  DRW_PAINT_RECT(&big, &big.bounds);
  // Ten marks; from the first mark at or above limit 1 a red arc runs from
  // the mark before (from the scale's start for the first mark) to each.
  const u32 max = e->maximum;
  const u32 step = max > m->minimum ? (max - m->minimum) / 11 : 0;
  GDI_SET_PENSIZE(&big, 5, 5);
  for (u32 k = 1; k <= 10; ++k) {
    const f64 a = start + k * (end - start) / 11.0, before = start + (k - 1) * (end - start) / 11.0;
    const u64 value = u64(m->minimum) + u64(k) * step;
    i32 x1, y1, x2, y2;
    if (value < m->limits[0]) {
      fore(61);
    } else {
      GDI_SET_FORE_RGB(&big, 65535, 0, 0);
      at(before, length, &x1, &y1);
      at(a, length, &x2, &y2);
      line(x1, y1, x2, y2);
    }
    at(a, length - 30, &x1, &y1);
    at(a, length, &x2, &y2);
    line(x1, y1, x2, y2);
  }
  // The hub: spokes from the pivot.
  fore(61);
  GDI_SET_PENSIZE(&big, 10, 10);
  const f64 spoke = (end - start) / f64(w / 2);
  if (w / 2 > 0 && spoke > 0)
    for (f64 a = start; a < end; a += spoke) {
      i32 x, y;
      at(a, 0.375 * length, &x, &y);
      line(i32(std::lround(pivotX)), i32(std::lround(pivotY)), x, y);
    }
  if (e->title[0]) {
    GDI_SET_TEXT_SPECS(&big, ap.fontNames[0], 4, 60);
    const i32 x = (5 * w - GDI_GET_TEXT_WIDTH(&big, e->title)) / 2;
    fore(33);
    DRW_MOVETO(&big, i16(x - 5), i16(5 * h / 2 + 20));
    DRW_STRING(&big, e->title);
    fore(73);
    DRW_MOVETO(&big, i16(x), i16(5 * h / 2 + 25));
    DRW_STRING(&big, e->title);
  }
  GDI_LEAVE(&big, &save);
  GDI_ENTER(m->background, &save);
  GDI_COPYBITS_EXTENDED(&big, nullptr, m->background, big.bounds, m->background->bounds, 0, 0, nullptr, nullptr);
  GDI_LEAVE(m->background, &save);
  GDI_DISPOSE(&big);
  m->pivotX = i16(pivotX / 5.0);
  m->pivotY = i16(pivotY / 5.0);
  m->needleLength = u16(length / 5.0);
}

}  // namespace zkvu
