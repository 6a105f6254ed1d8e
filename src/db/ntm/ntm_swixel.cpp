// Byte order of the engine's blocks: host order to the big-endian wire and
// back. Values inside records may lie at any offset, so words are swapped
// byte by byte in place and framework records through an aligned copy.
#include <algorithm>
#include <cstring>

#include "db/ntm/ntm.h"

#include "comms/cls/cls.h"
#include "core/date/date.h"
#include "core/tools/tools.h"
#include "db/hook/hook.h"

namespace {

// Wire order is big-endian and the host little-endian: a word at any
// offset is converted by reversing its bytes.
void Reverse(void* base, u32 at, u32 n) {
  u8* p = static_cast<u8*>(base) + at;
  std::reverse(p, p + n);
}
void Swap16(void* base, u32 at) { Reverse(base, at, 2); }
void Swap32(void* base, u32 at) { Reverse(base, at, 4); }
void Swap64(void* base, u32 at) { Reverse(base, at, 8); }

u32 Get32(const void* base, u32 at) {
  u32 v;
  std::memcpy(&v, static_cast<const u8*>(base) + at, 4);
  return v;
}

u16 Get16(const void* base, u32 at) {
  u16 v;
  std::memcpy(&v, static_cast<const u8*>(base) + at, 2);
  return v;
}

// Runs a framework converter on an aligned copy of the value.
template <class T, void (*Swixel)(T*)>
void SwixelCopy(void* value) {
  T t;
  std::memcpy(&t, value, sizeof(T));
  Swixel(&t);
  std::memcpy(value, &t, sizeof(T));
}

void SwapKey(NTM_QUERY_KEY* k) {
  Swap16(k, 0);
  Swap32(k, 4);
  Swap32(k, 8);
  Swap32(k, 12);
  Swap32(k, 16);
  Swap16(k, 20);
}

}  // namespace

void _NTM_SWIXEL_CLS_TRANS(NTM_CLS_TRANS* h) {
  if (!h) return;
  for (u32 at : {0u, 4u, 8u, 12u, 20u, 24u, 28u, 36u}) Swap32(h, at);
  Swap16(h, 16);
  Swap16(h, 18);
}

void _NTM_SWIXEL_DESC(NTM_TABLE_DESC* d) {
  if (!d) return;
  Swap32(d, 0);
  Swap32(d, 4);
  Swap32(d, 8);
  Swap16(d, 12);
}

void _NTM_SWIXEL_CLS_CURS(NTM_CLS_CURS* c) {
  if (!c) return;
  for (u32 at : {0u, 4u, 8u, 12u}) Swap32(c, at);
  _NTM_SWIXEL_DESC(&c->desc);
}

void _NTM_SWIXEL_HEADER() {}

void _NTM_SWIXEL_FIELD(NTM_FIELD_DESC* f, u32 count) {
  if (!f) return;
  for (u32 i = 0; i < count; ++i) {
    Swap16(&f[i], 0);
    for (u32 at = 4; at <= 32; at += 4) Swap32(&f[i], at);
  }
}

void _NTM_SWIXEL_RECIDS(u32* ids, u32 count) {
  if (!ids) return;
  for (u32 i = 0; i < count; ++i) ids[i] = M2I_L(ids[i]);
}

void _NTM_SWIXEL_FIELD_DATA(const NTM_FIELD_DESC* f, void* value, u32 tableId, const NTM_TABLE_DESC* d,
                            void* record, u8 direction) {
  if (!f || !value) return;
  if (f->flags & NTM_FIELD_LINK_WORD) Swap32(static_cast<u8*>(value) - 4, 0);
  switch (f->type) {
    case 1: case 2: case 3: case 5: case 7: case 17: case 21:
      Swap32(value, 0);
      break;
    case 4: case 6:
      Swap16(value, 0);
      break;
    case 8: case 9: case 10: case 11: case 12: case 16: case 27: case 28: case 29:
      break;
    case 13:
      SwixelCopy<CLS_ADR, CLS_ADR_SWIXEL>(value);
      break;
    case 19:
      Swap32(value, 4);  // the day number; the time word stays
      break;
    case 20:
      SwixelCopy<ZKD, ZKD_SWIXEL>(value);
      break;
    case 22:
      for (u32 at : {0u, 4u, 12u, 20u}) Swap32(value, at);
      break;
    case 23:
      for (u32 at : {0u, 4u, 24u, 36u, 44u, 48u, 52u, 56u}) Swap32(value, at);
      Swap64(value, 16);
      break;
    case 24:
      SwixelCopy<ZKS, ZKS_SWIXEL>(value);
      break;
    case 26:
      Swap64(value, 0);
      break;
    default:
      if (_NTM_CALL_SWIXEL(f, value, tableId, d, record, direction)) break;
      // No hook: a synchronisation word is a plain u32; a time of day travels
      // as a ZKT's time word does; files, blobs and unknown types as they are.
      if (f->type == NTM_TYPE_SYNCHRO) Swap32(value, 0);
      break;
  }
}

void _NTM_SWIXEL_RECORDS(const NTM_TABLE_DESC* d, void* records, u32 count, u8 direction) {
  if (!d || !records) return;
  const NTM_FIELD_DESC* f = NTM_DESC_FIELDS(d);
  for (u32 r = 0; r < count; ++r) {
    u8* rec = static_cast<u8*>(records) + u64(r) * d->recordSize;
    for (u32 i = 0; i < d->fieldCount; ++i) _NTM_SWIXEL_FIELD_DATA(&f[i], rec + f[i].offset, d->tableId, d, rec, direction);
  }
}

namespace {

// Whether the keys and values of a query in host order are whole inside
// total bytes and each key of a known field is shaped as its field.
bool QueryWhole(const NTM_TABLE_DESC* d, const u8* q, u32 total, u16 keyCount, u32 area, bool wireKeys) {
  if (u64(sizeof(NTM_QUERY)) + u64(keyCount) * sizeof(NTM_QUERY_KEY) + 2 * u64(area) > total) return false;
  for (u32 i = 0; i < keyCount; ++i) {
    NTM_QUERY_KEY k;
    std::memcpy(&k, q + sizeof(NTM_QUERY) + i * sizeof(NTM_QUERY_KEY), sizeof k);
    if (wireKeys) SwapKey(&k);
    const NTM_FIELD_DESC* f = NTM_DESC_FIND_FIELD(d, k.fieldId);
    if (!f) continue;  // never converted, never tested
    u64 width = f->size;
    if (NTM_TYPE_WIDTH(f->type) > width) width = NTM_TYPE_WIDTH(f->type);
    if (k.type != f->type || k.valueOffset != f->offset || k.valueSize != f->size) return false;
    if (u64(k.valueOffset) + width + 1 > area) return false;
    if ((f->flags & NTM_FIELD_LINK_WORD) && k.valueOffset < 4) return false;
  }
  return true;
}

void ConvertKeyValues(const NTM_TABLE_DESC* d, u8* q, const NTM_QUERY_KEY* k, u32 keyCount, u32 area, u8 direction) {
  const NTM_FIELD_DESC* f = NTM_DESC_FIND_FIELD(d, k->fieldId);
  if (!f) return;
  u8* from = q + sizeof(NTM_QUERY) + keyCount * sizeof(NTM_QUERY_KEY);
  u8* to = from + area;
  _NTM_SWIXEL_FIELD_DATA(f, from + k->valueOffset, d ? d->tableId : 0, d, from, direction);
  _NTM_SWIXEL_FIELD_DATA(f, to + k->valueOffset, d ? d->tableId : 0, d, to, direction);
}

}  // namespace

u8 _NTM_SWIXEL_QUERY(const NTM_TABLE_DESC* d, NTM_QUERY* q, u8 direction, u32 size) {
  if (!q || size < sizeof(NTM_QUERY)) return 0;
  u8* b = reinterpret_cast<u8*>(q);
  if (direction == 0) {
    // Our own query: the checks guard against a block built wrongly.
    u32 flags = q->flags, total = q->totalSize;
    if (total > size || total < sizeof(NTM_QUERY)) return 0;
    if (!(flags & NTM_QUERY_NO_BASE)) {
      if (!QueryWhole(d, b, total, q->keyCount, q->areaSize, false)) return 0;
      u16 keyCount = q->keyCount;
      u32 area = q->areaSize;
      for (u32 i = 0; i < keyCount; ++i) {
        auto* k = reinterpret_cast<NTM_QUERY_KEY*>(b + sizeof(NTM_QUERY) + i * sizeof(NTM_QUERY_KEY));
        ConvertKeyValues(d, b, k, keyCount, area, 0);
        SwapKey(k);
      }
      Swap32(q, 8);
      Swap32(q, 12);
      Swap16(q, 16);
    }
    Swap32(q, 0);
    Swap32(q, 4);
    return 1;
  }
  // Wire to host: nothing changes until the whole block is known to fit.
  u32 flags = M2I_L(Get32(q, 0)), total = M2I_L(Get32(q, 4));
  if (total > size || total < sizeof(NTM_QUERY)) return 0;
  if (!(flags & NTM_QUERY_NO_BASE)) {
    u32 area = M2I_L(Get32(q, 8));
    u16 keyCount = u16(M2I_S(Get16(q, 16)));
    if (!QueryWhole(d, b, total, keyCount, area, true)) return 0;
    Swap32(q, 4);
    Swap32(q, 0);
    Swap32(q, 8);
    Swap32(q, 12);
    Swap16(q, 16);
    for (u32 i = 0; i < keyCount; ++i) {
      auto* k = reinterpret_cast<NTM_QUERY_KEY*>(b + sizeof(NTM_QUERY) + i * sizeof(NTM_QUERY_KEY));
      SwapKey(k);
      ConvertKeyValues(d, b, k, keyCount, area, 1);
    }
    return 1;
  }
  Swap32(q, 4);
  Swap32(q, 0);
  return 1;
}

u32 NTM_FIELD_WIRE_SIZE(u16 version) { return version == 4 ? NTM_FIELD_DESC_WIRE_V4 : NTM_FIELD_DESC_WIRE_V5; }

void NTM_FIELD_FROM_WIRE(NTM_FIELD_DESC* out, const void* wire, u32 count, u16 version) {
  if (!out || !wire) return;
  u32 step = NTM_FIELD_WIRE_SIZE(version);
  for (u32 i = 0; i < count; ++i) {
    std::memcpy(&out[i], static_cast<const u8*>(wire) + u64(i) * step, NTM_FIELD_DESC_WIRE_V4);
    out[i].compare = 0;  // a server's comparison function means nothing here
  }
  _NTM_SWIXEL_FIELD(out, count);
}

void NTM_FIELD_TO_WIRE(void* wire, const NTM_FIELD_DESC* in, u32 count, u16 version) {
  if (!wire || !in) return;
  u32 step = NTM_FIELD_WIRE_SIZE(version);
  for (u32 i = 0; i < count; ++i) {
    NTM_FIELD_DESC f = in[i];
    _NTM_SWIXEL_FIELD(&f, 1);
    std::memcpy(static_cast<u8*>(wire) + u64(i) * step, &f, step);
  }
}
