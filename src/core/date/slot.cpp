// Weekly time slots: a period and, per day of the week, 24 ranges of time
// of day in the default timebase.
#include "core/date/date.h"
#include "core/mem/mem.h"
#include "core/tools/tools.h"

void ZKS_SWIXEL(ZKS* s) {
  ZKT_SWIXEL(&s->from);
  ZKT_SWIXEL(&s->to);
  s->owner = M2I_L(s->owner);
}

// Byte comparison of the ranges (bytes as signed 8-bit), as -1, 0 or 1.
static i32 _ranges_compare(const ZKS* a, const ZKS* b) {
  const i32 c = MEM_COMPARE(a->ranges, b->ranges, sizeof a->ranges);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

i32 ZKS_COMPARE(const ZKS* a, const ZKS* b) {
  if (ZKT_COMPARE(&a->from, &b->from, nullptr) == 0 && ZKT_COMPARE(&a->to, &b->to, nullptr) == 0)
    return _ranges_compare(a, b);
  if (ZKT_COMPARE(&a->from, &b->from, nullptr) == -1) return -1;
  if (ZKT_COMPARE(&a->from, &b->to, nullptr) == 1) return 1;
  return _ranges_compare(a, b);
}

// kBefore / kAfter outside the period, else the index (0..167) of the first
// range holding t, or kNone. Ranges crossing midnight hold nothing.
static constexpr i32 kBefore = -1, kAfter = -2, kNone = -3;

static i32 _slot_find(const ZKT* t, const ZKS* s) {
  if (ZKT_COMPARE(t, &s->from, nullptr) == -1) return kBefore;
  if (ZKT_COMPARE(t, &s->to, nullptr) == 1) return kAfter;
  const i32 k = DT_DOW(t->gdn) - 1;
  const u32 f = SMPTE_TIME2FRAMES(&t->time);
  for (i32 i = 0; i < 24; ++i) {
    const ZKS_RANGE& r = s->ranges[k][i];
    if (r.start == SMPTE_INVALID || r.end == SMPTE_INVALID) continue;
    if (SMPTE_TIME2FRAMES(&r.start) <= f && f <= SMPTE_TIME2FRAMES(&r.end)) return 24 * k + i;
  }
  return kNone;
}

u32 ZKS_ZKT_IN_SLOT(const ZKT* t, const ZKS* s) {
  const i32 r = _slot_find(t, s);
  return r >= 0 ? u32(r) + 1 : 0;
}

i32 ZKS_ZKT_FITS(const ZKT* t, const ZKS* s) {
  const i32 r = _slot_find(t, s);
  if (r == kBefore) return -1;
  if (r == kAfter) return 1;
  return r >= 0 ? 0 : 2;
}
