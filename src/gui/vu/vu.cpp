// VU meter: the standard pens, attachment, zone colours, layout, smoothing
// and peak hold in the idle pass, and the element hook. Drawing is
// vu_draw.cpp.
#include "gui/vu/vu.h"

#include <algorithm>
#include <cstring>

#include "core/mem/mem.h"
#include "gui/drw/drw.h"
#include "gui/element/element.h"
#include "gui/gdi/gdi.h"
#include "gui/offscreen/offscreen.h"
#include "gui/pen/pen.h"
#include "gui/view/view.h"
#include "gui/vu/vu_internal.h"
#include "gui/wind/wind.h"

namespace {

// Bright and dark green, yellow and red.
ZK_PEN* gVU_PENS[6] = {};

// Compares addresses without reading through pen, so a pointer left over from an emptied list may
// be passed.
bool Listed(const ZK_PEN* pen) {
  for (const ZK_PEN* p = gPENS; p; p = p->next)
    if (p == pen) return true;
  return false;
}

ZK_PEN* MakePen(const RGBColor& c) {
  ZK_PEN* p = ZK_PEN_CREATE();
  if (!p) return nullptr;
  ZK_PEN_ATTR a{};
  a.mask = ZK_PEN_ATTR_COLOR;
  a.attr.color = c;
  ZK_PEN_CHANGE(p, &a);
  return p;
}

// Made once per process; made again only when the pen list was emptied
// (the GUI ended and started again).
bool StdPens() {
  if (gVU_PENS[0] && Listed(gVU_PENS[0])) return true;
  // Bright and dark alternate, so colour c has its pens at 2c and 2c + 1. N_VU_INIT indexes the
  // array by this rule.
  static const RGBColor colours[6] = {{0, 65535, 0},     {0, 32767, 0},     {65535, 65535, 0},
                                      {32767, 32767, 0}, {65535, 0, 0},     {32767, 0, 0}};
  for (int i = 0; i < 6; ++i) {
    gVU_PENS[i] = MakePen(colours[i]);
    if (!gVU_PENS[i]) return false;
    // The pen layer never disposes of a pen flagged standard.
    gVU_PENS[i]->flags |= ZK_PEN_FLAG_STD;
  }
  return true;
}

template <typename T>
T Read(uintptr_t p) {
  // Copied bytewise because the address comes from a caller and need not be aligned for T.
  T v;
  std::memcpy(&v, reinterpret_cast<const void*>(p), sizeof v);
  return v;
}

// A signed level below zero is no level.
u32 Level(u16 code, uintptr_t data) {
  switch (code) {
    // Clamped before the conversion to unsigned: -5 becomes 0 instead of a huge level.
    case ZK_VAL_I16: return u32(std::max<i32>(Read<i16>(data), 0));
    case ZK_VAL_U16: return Read<u16>(data);
    case ZK_VAL_I32: return u32(std::max<i32>(Read<i32>(data), 0));
    default: return Read<u32>(data);
  }
}

// Signed and unsigned codes of one width share a copy. Any other code leaves the caller's buffer
// untouched.
void GetValue(ZKELEMENT* e, u16 code, uintptr_t data) {
  void* out = reinterpret_cast<void*>(data);
  if (code == ZK_VAL_I16 || code == ZK_VAL_U16) {
    const u16 v = u16(e->value);
    std::memcpy(out, &v, 2);
  } else if (code == ZK_VAL_I32 || code == ZK_VAL_U32) {
    std::memcpy(out, &e->value, 4);
  }
}

u32 SetProperty(N_VuMeter* m, u16 code, uintptr_t data) {
  switch (code) {
    case 21:
    case 22:
    case 23:
      // Codes 21 to 23 map to zones 1 to 3, and this call redraws at once. The numeric properties
      // below just store a value that a later idle pass uses.
      N_VU_SET_COLOR(m, u16(code - 20), reinterpret_cast<const RGBColor*>(data));
      return 1;
    case 25: m->holdSeconds = Read<u32>(data); return 1;
    case 26: m->fallFactor = Read<u16>(data); return 1;
    case 48: m->riseFactor = Read<u16>(data); return 1;
    default: return 0;
  }
}

ZKT Later(u32 seconds) {
  ZKT t{};
  ZKT_GET(&t);
  ZKT_ADD_SECONDS(&t, seconds);
  return t;
}

// One idle pass: smoothing, peak, drawing, peak fall.
void Idle(N_VuMeter* m) {
  ZKELEMENT* e = m->element;
  const u32 current = e->value, target = m->target;
  // The factor is the weight of the old level, so a larger one moves more slowly and 0 jumps
  // straight to the target. Falling from 100 to 0 with factor 6 gives 600 / 7 = 85. Rising from 97
  // to 100 with factor 3 gives 391 / 4 = 97, which the extra step turns into 98.
  const u32 factor = target <= current ? m->fallFactor : m->riseFactor;
  // 64 bits: a level near 4 000 000 000 times 6 does not fit 32.
  u32 next = u32((u64(target) + u64(current) * factor) / (u64(factor) + 1));
  // The truncating division can stop short of a higher target by up to the
  // factor; one step more keeps the level moving until it gets there.
  if (target > current && next == current) next = current + 1;
  if (next != current) {
    e->value = next;
    e->flags |= ZK_ELEM_WIDGET_RESERVED;
  }
  // The peak follows the smoothed level, not the target, and stops at peakCap. A new peak restarts
  // the hold time.
  if (e->value > m->peak) {
    m->peak = std::min(e->value, m->peakCap);
    m->peakExpiry = Later(m->holdSeconds);
    e->flags |= ZK_ELEM_WIDGET_RESERVED;
  }
  // The flag serves as a redraw mark. It may also have been left by the previous pass when the
  // peak fell.
  if (e->flags & ZK_ELEM_WIDGET_RESERVED) {
    zkvu::Draw(m, false);
    e->flags &= ~ZK_ELEM_WIDGET_RESERVED;
  }
  if ((m->style & N_VU_PEAK_HOLD) && m->peak > e->value) {
    ZKT now{};
    ZKT_GET(&now);
    if (ZKT_AFTER(&now, &m->peakExpiry)) {
      m->peakExpiry = Later(m->holdSeconds);
      // The peak drops to the level in one step, after this pass has drawn, so the flag carries
      // the redraw over to the next pass.
      m->peak = e->value;
      e->flags |= ZK_ELEM_WIDGET_RESERVED;
    }
  }
}

void ReleaseContexts(N_VuMeter* m) {
  for (ZKGDI** g : {&m->background, &m->work}) {
    if (!*g) continue;
    // The context is disposed of first, while the block that holds it still exists.
    GDI_DISPOSE(*g);
    MEM_DISPOSE_PTR(g);
  }
}

void Dispose(N_VuMeter* m) {
  ReleaseContexts(m);
  // One pen may stand in several slots, so those already handed over are remembered and each goes
  // to ZK_VIEW_DISPOSE_PEN once.
  ZK_PEN* seen[6] = {};
  int n = 0;
  for (auto& zone : m->pens)
    for (ZK_PEN*& pen : zone) {
      if (pen && std::find(seen, seen + n, pen) == seen + n) {
        seen[n++] = pen;
        ZK_VIEW_DISPOSE_PEN(pen);
      }
      pen = nullptr;
    }
  // Cuts the meter off: the element hook and N_VU_SET_COLOR both refuse a meter without its
  // element.
  m->element = nullptr;
}

// Contexts of the element's size in the view's pixel format.
u16 ViewFormat(const ZKELEMENT* e) {
  // A missing owner, view or context counts as a depth of 32.
  const ZKGDI* g = e->owner && e->owner->view ? ZK_VIEW_GET_GDI(e->owner->view) : nullptr;
  switch (g ? g->depth : 32) {
    case 8: return 4;
    case 16: return 5;
    default: return 6;
  }
}

void MakeContexts(N_VuMeter* m) {
  ZKELEMENT* e = m->element;
  const i32 w = e->rect.right - e->rect.left, h = e->rect.bottom - e->rect.top;
  const u16 format = ViewFormat(e);
  for (ZKGDI** g : {&m->background, &m->work}) {
    *g = static_cast<ZKGDI*>(MEM_NEW_PTR(sizeof(ZKGDI), MEM_FLAGS_DEFAULT));
    // Both contexts are needed, so one failure gives up both. The failed block is freed without
    // GDI_DISPOSE, since its context was not made.
    if (!*g || !GDI_NEW(*g, w, h, format, 0)) {
      if (*g) MEM_DISPOSE_PTR(g);
      ReleaseContexts(m);
      return;
    }
  }
  zkvu::RenderScale(m);
}

}  // namespace

namespace zkvu {

// The last limit that is not zero is the top of the scale.
u32 Maximum(const N_VuMeter* m) { return m->limits[2] ? m->limits[2] : m->limits[1] ? m->limits[1] : m->limits[0]; }

void Layout(N_VuMeter* m) {
  ZKELEMENT* e = m->element;
  Rect& r = e->rect;
  // An analog meter is made at least as wide as it is high: 50 by 80 becomes 80 by 80.
  if ((m->style & N_VU_ANALOG) && r.right - r.left < r.bottom - r.top) r.right = i16(r.left + (r.bottom - r.top));
  e->focusRect = Rect{i16(r.top - 2), i16(r.left - 2), i16(r.bottom + 2), i16(r.right + 2)};
  e->boundsRect = e->focusRect;
  // A title adds room above. The hit test uses this rectangle, so a click on the title counts as
  // one on the meter.
  if (e->title[0]) e->boundsRect.top = i16(e->boundsRect.top - ap.fontSizes[0] - 2);
  e->maximum = Maximum(m);
  const i32 size = (m->style & N_VU_HORIZONTAL) ? r.right - r.left : r.bottom - r.top;
  if (size <= 0) {
    // A meter of no size has no segments to divide it into.
    m->peakCap = e->maximum;
    return;
  }
  // An odd size loses one pixel, and the cap shrinks in proportion: from 0 to 100 over 101 pixels
  // it is 100 * 100 / 101, cut to 99. An even size gives the maximum itself. The clamp keeps the
  // conversion to u32 in range.
  const f64 cap = f64(m->minimum) + (f64(e->maximum) - f64(m->minimum)) * f64(size - size % 2) / f64(size);
  m->peakCap = u32(std::clamp(cap, 0.0, 4294967295.0));
}

}  // namespace zkvu

ZK_PEN* _N_VU_STD_PEN(u16 n) { return n < 6 ? gVU_PENS[n] : nullptr; }

u32 _N_VU_ELEMENT_HOOK(ZKELEMENT* e, i16 message, u16 first, uintptr_t second, uintptr_t ref) {
  auto* m = reinterpret_cast<N_VuMeter*>(ref);
  // The element test also rejects messages that arrive after Dispose has cleared m->element.
  if (!e || !m || m->element != e || message < 0 || message > ZK_ELEM_MSG_SET_PROPERTY) return 0;
  switch (message) {
    case ZK_ELEM_MSG_DRAW:
      zkvu::Draw(m, true);
      return 0;
    case ZK_ELEM_MSG_TRACK:
      return 1;
    case ZK_ELEM_MSG_HIT_TEST:
      return second && DRW_PTINRECT(*reinterpret_cast<const Point*>(second), &e->boundsRect) ? 1 : 0;
    case ZK_ELEM_MSG_DISPOSED:
      Dispose(m);
      return 0;
    case ZK_ELEM_MSG_IDLE:
      Idle(m);
      return 0;
    case ZK_ELEM_MSG_SET_VALUE:
      // Sets just the target; the shown level moves towards it in the idle passes.
      if (second && first >= ZK_VAL_I16 && first <= ZK_VAL_U32) m->target = Level(first, second);
      return 0;
    case ZK_ELEM_MSG_GET_VALUE:
      if (second) GetValue(e, first, second);
      return 0;
    // A title coming or going changes the bounds, so it needs the same layout as a new size.
    case ZK_ELEM_MSG_TITLE:
    case ZK_ELEM_MSG_LAYOUT:
      zkvu::Layout(m);
      return 0;
    case ZK_ELEM_MSG_SET_PROPERTY:
      return second ? SetProperty(m, first, second) : 0;
    default:
      return 0;
  }
}

N_VuMeter* N_VU_INIT(N_VuMeter* m, ZKWIND* w, u16 index, u32 style, u32 minimum, u32 limit1, u32 limit2,
                     u32 limit3) {
  // The first limit is required, as it is the maximum when the other two are 0.
  if (!w || !limit1) return nullptr;
  ZKELEMENT* e = ZK_ELEMENT_FIND_BY_INDEX(w->elements, index);
  if (!e || !StdPens()) return nullptr;
  if (!m) {
    m = static_cast<N_VuMeter*>(MEM_NEW_PTR(sizeof(N_VuMeter), MEM_FLAGS_DEFAULT));
    if (!m) return nullptr;
    // Recorded only for a block allocated here; a block passed in by the caller is not entered as
    // widgetBlock.
    e->widgetBlock = m;
  }
  e->hook = _N_VU_ELEMENT_HOOK;
  e->type = ZK_ELEM_VU_METER;
  e->widgetState = m;
  e->hookRef = reinterpret_cast<uintptr_t>(m);
  e->flags = (e->flags | 0x100u) & ~0x200u;
  // Must be set before the layout message below, which the hook would otherwise refuse.
  m->element = e;
  m->zoneCount = limit3 ? 3 : limit2 ? 2 : 1;
  m->style = style;
  m->minimum = minimum;
  m->limits[0] = limit1;
  m->limits[1] = limit2;
  m->limits[2] = limit3;
  const bool reversed = (style & N_VU_REVERSED) != 0;
  for (int z = 0; z < 3; ++z) {
    // Reversed zones take the colours from the other end: zone index 0 gets colour 2, pens 4 and
    // 5, which are red.
    const int colour = reversed ? 2 - z : z;
    m->pens[z][0] = gVU_PENS[2 * colour];
    m->pens[z][1] = gVU_PENS[2 * colour + 1];
  }
  m->peak = 0;
  _N_VU_ELEMENT_HOOK(e, ZK_ELEM_MSG_LAYOUT, 0, 0, e->hookRef);
  // A hold time already in the caller's block is kept, so the field must hold a meaningful value
  // on entry.
  if ((style & N_VU_PEAK_HOLD) && !m->holdSeconds) m->holdSeconds = 2;
  if (style & N_VU_ANALOG) {
    // Sent through the element, these reach SetProperty as fall factor 6 and rise factor 3, so the
    // needle rises faster than it falls.
    ZK_ELEMENT_SET_PROPERTY_BY_VAL(w, index, 26, 6);
    ZK_ELEMENT_SET_PROPERTY_BY_VAL(w, index, 48, 3);
    // Comes after the layout, which may have widened the rectangle the contexts are sized from.
    MakeContexts(m);
  }
  return m;
}

void N_VU_SET_COLOR(N_VuMeter* m, u16 zone, const RGBColor* color) {
  if (!m || !m->element || zone < 1 || zone > 3 || !color) return;
  RGBColor dark;
  GDI_FADE_RGB(color, &dark, 50);
  // Both new pens are made before the old pair is touched, so a failure leaves the zone with its
  // present colours.
  ZK_PEN* lit = MakePen(*color);
  ZK_PEN* unlit = MakePen(dark);
  if (!lit || !unlit) {
    ZK_PEN_DISPOSE(lit);
    ZK_PEN_DISPOSE(unlit);
    return;
  }
  ZK_PEN** pair = m->pens[zone - 1];
  ZK_VIEW_DISPOSE_PEN(pair[0]);
  // If one pen fills both slots it must be disposed of just once.
  if (pair[1] != pair[0]) ZK_VIEW_DISPOSE_PEN(pair[1]);
  pair[0] = lit;
  pair[1] = unlit;
  zkvu::Draw(m, true);
}

void N_VU_INSTALL() { ZK_ELEMENT_SET_TYPE_HOOK(ZK_ELEM_VU_METER, _N_VU_ELEMENT_HOOK); }
