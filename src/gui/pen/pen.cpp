// Pens: the pen list, the standard pens and selection through the cache.
#include "gui/pen/pen.h"

#include <cstring>

#include "core/mem/mem.h"
#include "gui/gdi/gdi.h"

// Keeps pens in one list and brings their attributes to a context's port through a cache of what
// was applied last. Changing a pen touches only its record. Selecting it compares the record with
// the context's cache, updates the cache and sends the differing attributes to the port and, when
// there is one, to the smooth drawing context. The standard pens sit in the same list but are also
// reached by number, so they are made once and freed only with the whole list.
ZK_PEN* gPENS = nullptr;
ZK_PEN* gSTDPENS[8] = {};

namespace {

bool same_rgb(const RGBColor& a, const RGBColor& b) {
  return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

// The attributes of `p` that differ from `cache`, as a change mask.
u32 difference(const ZK_PEN_ATTRS& p, const ZK_PEN_ATTRS& cache) {
  u32 m = 0;
  if (!same_rgb(p.color, cache.color)) m |= ZK_PEN_ATTR_COLOR;
  if (p.size != cache.size) m |= ZK_PEN_ATTR_SIZE;
  if (!(p.alpha == cache.alpha)) m |= ZK_PEN_ATTR_ALPHA;
  // The back colour is ignored in mode 0. A stale back colour in the cache does no harm there,
  // since leaving mode 0 changes the mode and raises this bit anyway.
  if (p.mode != cache.mode || (p.mode != 0 && !same_rgb(p.back, cache.back))) m |= ZK_PEN_ATTR_MODE;
  // The eight bytes matter only for an own pattern; two grey pens with different leftover bytes
  // count as equal.
  if (p.patKind != cache.patKind ||
      (p.patKind == ZK_PEN_PAT_OWN && std::memcmp(p.pattern, cache.pattern, 8) != 0))
    m |= ZK_PEN_ATTR_PATTERN;
  return m;
}

ZK_PEN* make_std(const RGBColor& color, const RGBColor& back, i16 mode, i16 kind, const u8* pattern) {
  ZK_PEN* p = ZK_PEN_CREATE();
  if (!p) return nullptr;
  // The flag makes ZK_PEN_DISPOSE refuse the pen, which would otherwise leave a dead pointer in
  // gSTDPENS.
  p->flags |= ZK_PEN_FLAG_STD;
  p->attr.color = color;
  p->attr.back = back;
  p->attr.mode = mode;
  p->attr.patKind = kind;
  if (pattern) std::memcpy(p->attr.pattern, pattern, 8);
  return p;
}

void make_std_pens() {
  // Slot 0 stands for the whole set, so later calls cost one test.
  if (gSTDPENS[0]) return;
  const RGBColor black{0, 0, 0}, white{65535, 65535, 65535};
  static const u8 diag[8] = {0xF8, 0xF1, 0xE3, 0xC7, 0x8F, 0x1F, 0x3E, 0x7C};
  static const u8 dots[8] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};
  RGBColor hilite, inverse;
  // Pens 5 to 7 take their colours from `ap` at this moment. Later calls return early, so a new
  // hilite colour does not reach them that way.
  GDI_GET_HILITE_COLOR(&hilite);
  GDI_GET_HILITE_INV_COLOR(&inverse);
  gSTDPENS[0] = make_std(black, black, ZK_PEN_MODE_COPY, ZK_PEN_PAT_SOLID, nullptr);
  gSTDPENS[1] = make_std(white, black, ZK_PEN_MODE_COPY, ZK_PEN_PAT_SOLID, nullptr);
  gSTDPENS[2] = make_std(black, white, ZK_PEN_MODE_XOR, ZK_PEN_PAT_GRAY, nullptr);
  gSTDPENS[3] = make_std(black, white, ZK_PEN_MODE_XOR, ZK_PEN_PAT_OWN, diag);
  gSTDPENS[4] = make_std(black, white, ZK_PEN_MODE_NOTCOPY, ZK_PEN_PAT_OWN, diag);
  gSTDPENS[5] = make_std(hilite, black, ZK_PEN_MODE_BIC, ZK_PEN_PAT_OWN, dots);
  gSTDPENS[6] = make_std(hilite, black, ZK_PEN_MODE_COPY, ZK_PEN_PAT_SOLID, nullptr);
  gSTDPENS[7] = make_std(inverse, black, ZK_PEN_MODE_COPY, ZK_PEN_PAT_SOLID, nullptr);
}

}  // namespace

ZK_PEN* ZK_PEN_CREATE() {
  // The lock covers the linking into gPENS, and it is released only when _GDI_LOCK reported a
  // nonzero result.
  u8 locked = _GDI_LOCK();
  ZK_PEN* p = MEM_LLD_CREATE_BEFORE(&gPENS, sizeof(ZK_PEN), MEM_FLAGS_DEFAULT);
  if (locked) _GDI_UNLOCK();
  if (!p) return nullptr;
  // Only the values that are not zero are set here. Black, copy and solid are all zero and rest on
  // the block arriving cleared.
  p->attr.size = 1;
  p->attr.alpha = 1.0f;
  p->realise = 1;
  return p;
}

ZK_PEN* ZK_PEN_CLONE(const ZK_PEN* pen, const ZK_PEN_ATTR* change) {
  if (!pen) return nullptr;
  ZK_PEN* p = ZK_PEN_CREATE();
  if (!p) return nullptr;
  // Only the attributes are copied, not the flags or links, so a clone of a standard pen can be
  // disposed of like any other.
  p->attr = pen->attr;
  ZK_PEN_CHANGE(p, change);
  return p;
}

void ZK_PEN_CHANGE(ZK_PEN* pen, const ZK_PEN_ATTR* change) {
  if (!pen || !change) return;
  const ZK_PEN_ATTRS& c = change->attr;
  ZK_PEN_ATTRS& a = pen->attr;
  if ((change->mask & ZK_PEN_ATTR_COLOR) && !same_rgb(a.color, c.color)) a.color = c.color;
  if ((change->mask & ZK_PEN_ATTR_SIZE) && a.size != c.size) a.size = c.size;
  if ((change->mask & ZK_PEN_ATTR_ALPHA) && !(a.alpha == c.alpha)) a.alpha = c.alpha;
  // Mode and back colour travel under one bit: a caller that sets the mode must fill in the back
  // colour as well.
  if ((change->mask & ZK_PEN_ATTR_MODE) && (a.mode != c.mode || !same_rgb(a.back, c.back))) {
    a.mode = c.mode;
    a.back = c.back;
  }
  if ((change->mask & ZK_PEN_ATTR_PATTERN) &&
      (a.patKind != c.patKind ||
       (a.patKind == ZK_PEN_PAT_OWN && c.patKind == ZK_PEN_PAT_OWN && std::memcmp(a.pattern, c.pattern, 8) != 0))) {
    a.patKind = c.patKind;
    // A change to solid or grey leaves the old pattern bytes in place, unused.
    if (c.patKind == ZK_PEN_PAT_OWN) std::memcpy(a.pattern, c.pattern, 8);
  }
}

void ZK_PEN_DISPOSE(ZK_PEN* pen) {
  if (!pen || (pen->flags & ZK_PEN_FLAG_STD)) return;
  u8 locked = _GDI_LOCK();
  MEM_LLD_DELETE(pen, &gPENS);
  if (locked) _GDI_UNLOCK();
}

ZK_PEN* ZK_PEN_GET_STD(u16 n) {
  if (n > 7) return nullptr;
  make_std_pens();
  return gSTDPENS[n];
}

void _ZK_PEN_INVALIDATE_CACHE(ZK_PEN_ATTRS* cache) {
  // All ones: sizes, modes and kinds of -1, and an alpha that is not a number,
  // which equals no alpha at all.
  if (cache) std::memset(cache, 0xFF, sizeof(*cache));
}

void _ZK_PEN_APPLY(ZK_PEN* pen, ZKGDI* gdi) {
  if (!pen || !gdi) return;
  pen->realise = 0;
  const ZK_PEN_ATTRS& p = pen->attr;
  ZK_PEN_ATTRS& cache = gdi->cache;
  // The difference must be taken before the cache is updated below, or nothing would seem to have
  // changed.
  u32 diff = difference(p, cache);
  if (diff & ZK_PEN_ATTR_COLOR) cache.color = p.color;
  if (diff & ZK_PEN_ATTR_SIZE) cache.size = p.size;
  if (diff & ZK_PEN_ATTR_ALPHA) cache.alpha = p.alpha;
  if (diff & ZK_PEN_ATTR_MODE) { cache.mode = p.mode; cache.back = p.back; }
  if (diff & ZK_PEN_ATTR_PATTERN) { cache.patKind = p.patKind; std::memcpy(cache.pattern, p.pattern, 8); }

  CANVAS* port = gdi->port;
  if (!port) return;
  // Fill and stroke take colour and opacity in one call, so a change of either sends both.
  if (diff & (ZK_PEN_ATTR_COLOR | ZK_PEN_ATTR_ALPHA)) {
    CV_SET_FORE(port, GDI_CV_RGB(p.color));
    if (gdi->cg) {
      // Channels of 0 to 65535 become 0.0 to 1.0.
      float r = p.color.red / 65535.0f, g = p.color.green / 65535.0f, b = p.color.blue / 65535.0f;
      CV_SM_SET_FILL(gdi->cg, r, g, b, p.alpha);
      CV_SM_SET_STROKE(gdi->cg, r, g, b, p.alpha);
    }
  }
  if (diff & ZK_PEN_ATTR_SIZE) {
    CV_SET_PEN_SIZE(port, p.size, p.size);
    if (gdi->cg) CV_SM_SET_LINE_WIDTH(gdi->cg, p.size);
  }
  if (diff & ZK_PEN_ATTR_PATTERN)
    CV_SET_PEN_PAT(port, p.patKind == ZK_PEN_PAT_SOLID ? CV_PAT_BLACK
                         : p.patKind == ZK_PEN_PAT_GRAY ? CV_PAT_GRAY
                                                         : p.pattern);
  // The mode is set every time: modes 2 and 3 also set the port's colours.
  switch (p.mode) {
    case ZK_PEN_MODE_XOR: CV_SET_PEN_MODE(port, CV_PAT_XOR); break;
    // This mode puts the pen's own colour in the port's back colour; the pen's `back` is not used.
    case ZK_PEN_MODE_BIC:
      CV_SET_PEN_MODE(port, CV_PAT_BIC);
      CV_SET_BACK(port, GDI_CV_RGB(p.color));
      break;
    case ZK_PEN_MODE_NOTCOPY:
      CV_SET_PEN_MODE(port, CV_NOT_PAT_COPY);
      CV_SET_FORE(port, GDI_CV_RGB(p.color));
      CV_SET_BACK(port, GDI_CV_RGB(p.back));
      break;
    default: CV_SET_PEN_MODE(port, CV_PAT_COPY); break;
  }
}

ZK_PEN* ZK_PEN_SELECT(ZK_PEN* pen, ZKGDI* gdi) {
  // The override replaces the context the caller passed, even a null one.
  if (gOVERIDEGDI) gdi = gCURGDI;
  if (!gdi) return nullptr;
  ZK_PEN* previous = gdi->selectedPen;
  if (!pen) pen = gSTDPENS[0];
  // Before the standard pens exist there is no fallback, and the current selection stays.
  if (!pen) return previous;
  _ZK_PEN_APPLY(pen, gdi);
  // The old flag is cleared before the new one is set, so selecting the same pen again leaves it
  // marked.
  if (previous) previous->flags &= ~ZK_PEN_FLAG_SELECTED;
  pen->flags |= ZK_PEN_FLAG_SELECTED;
  gdi->selectedPen = pen;
  return previous;
}

void _ZK_PEN_INIT() {
  // The lock comes first because making the standard pens takes it in ZK_PEN_CREATE.
  _GDI_LOCK_CREATE();
  make_std_pens();
}

void _ZK_PEN_KILL() {
  MEM_LLD_DISPOSE(&gPENS);
  // The standard pens were freed with the list. Clearing the slots keeps make_std_pens from taking
  // them for live pens and lets it build a new set.
  for (ZK_PEN*& p : gSTDPENS) p = nullptr;
}
