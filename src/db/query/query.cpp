// Building, preparing and testing queries by example.
#include "db/query/query.h"

#include <cstring>

#include "core/mem/mem.h"
#include "db/search/search.h"
#include "gui/wind/wind.h"

namespace {

// Builds queries by example, readies them for a run and tests records against them. A query is one
// memory block: the NTM_QUERY header, keyCount keys, the FROM area, then a TO area of the same
// areaSize, with operands reached by offset from the block's start. NTM_QUERY_NEW lays this out,
// the caller fills in operators and operands, NTM_QUERY_CHECK normalises them and sets the
// key-count flags, and NTM_QUERY_RECORD_FITS then reads those flags and calls KeyFits for the live
// keys of each field.
u8* FromArea(const NTM_QUERY* q) {
  return const_cast<u8*>(reinterpret_cast<const u8*>(q)) + sizeof(NTM_QUERY) + u32(q->keyCount) * sizeof(NTM_QUERY_KEY);
}

u32 Load32(const u8* p) {
  u32 v;
  std::memcpy(&v, p, 4);
  return v;
}

// Operators with a test of their own keep their number as the match kind. The rest must become
// plain order: LESS is 6 and GREATER is 7, which _NTM_BS_CPS would otherwise take as its slot
// kinds 6 and 7.
u16 MatchOf(u16 op) {
  switch (op) {
    case NTM_OP_EQUAL:
    case NTM_OP_NOT_EQUAL:
    case NTM_OP_BEGINS:
    case NTM_OP_CONTAINS:
    case NTM_OP_NOT_CONTAINS:
    case NTM_OP_ENDS: return op;
    default: return NTM_MATCH_ORDER;
  }
}

// Whether the record's value of field f fits the key.
bool KeyFits(const NTM_QUERY_KEY& k, const NTM_FIELD_DESC& f, const u8* record, const u8* from, const u8* to) {
  const u8* value = record + f.offset;
  const u8* lo = from + k.valueOffset;
  const u8* hi = to + k.valueOffset;
  if (k.flags & NTM_KEY_LINK) {
    // The related record's id in the word before the value.
    if (f.offset < 4 || k.valueOffset < 4) return false;
    if (k.op != NTM_OP_EQUAL && k.op != NTM_OP_NOT_EQUAL) return false;
    // Only ids are compared for a link, so the typed operand and the field's own comparison play
    // no part.
    bool equal = Load32(value - 4) == Load32(lo - 4);
    return k.op == NTM_OP_EQUAL ? equal : !equal;
  }
  const u16 match = MatchOf(k.op);
  // Numbers without a comparison of their own are ordered here directly, as
  // _NTM_COMPARE would order them whatever the match kind.
  const bool number = !f.compare && NTM_IS_NUMBER(k.type);
  auto cmp = [&](const u8* operand) {
    if (number) return NTM_NUMBER_ORDER(k.type, value, operand);
    // Narrowed because only the low 16 bits of a comparison result count.
    return i16(_NTM_COMPARE(k.type, value, 0, operand, 0, k.valueSize, match, &f));
  };
  switch (k.op) {
    // Both bounds belong to the range: with 10 and 20, the values 10 and 20 fit RANGE and fail
    // OUTSIDE.
    case NTM_OP_RANGE: return cmp(lo) >= 0 && cmp(hi) <= 0;
    case NTM_OP_OUTSIDE: return cmp(lo) < 0 || cmp(hi) > 0;
    case NTM_OP_LESS: return cmp(lo) < 0;
    case NTM_OP_GREATER: return cmp(lo) > 0;
    case NTM_OP_LESS_EQUAL: return cmp(lo) <= 0;
    case NTM_OP_GREATER_EQUAL: return cmp(lo) >= 0;
    case NTM_OP_EQUAL:
    case NTM_OP_BEGINS:
    case NTM_OP_CONTAINS:
    case NTM_OP_ENDS: return cmp(lo) == 0;
    case NTM_OP_NOT_EQUAL:
    case NTM_OP_NOT_CONTAINS: return cmp(lo) != 0;
    // Bit 0 of the byte right after the value marks it as set; the value bytes themselves are not
    // looked at.
    case NTM_OP_EMPTY: return (value[k.valueSize] & 1) == 0;
    case NTM_OP_SET: return (value[k.valueSize] & 1) != 0;
    default: return false;
  }
}

}  // namespace

NTM_QUERY* NTM_QUERY_NEW(const NTM_TABLE_DESC* d) {
  if (!d) return nullptr;
  // Summed in 64 bits so that a large description is refused below instead of wrapping to a small
  // block. Three fields and a 40-byte record need the header, three keys and 80 bytes of operands.
  u64 total = sizeof(NTM_QUERY) + u64(d->fieldCount) * sizeof(NTM_QUERY_KEY) + 2 * u64(d->recordSize);
  if (total > 0xFFFFFFFFu) return nullptr;
  auto* q = static_cast<NTM_QUERY*>(MEM_NEW_PTR(u32(total), MEM_FLAGS_DEFAULT));
  if (!q) return nullptr;
  if (d->flags & NTM_TABLE_RAW_COPY) q->flags |= NTM_QUERY_RAW;
  q->totalSize = u32(total);
  q->areaSize = d->recordSize;
  q->keyCount = d->fieldCount;
  const NTM_FIELD_DESC* f = NTM_DESC_FIELDS(d);
  // Key i is made for field i, an order NTM_QUERY_RECORD_FITS relies on when it looks up
  // NTM_KEY_OR. The operator stays zero, NTM_OP_NONE, until the caller sets one.
  for (u32 i = 0; i < d->fieldCount; ++i) {
    NTM_QUERY_KEY* k = _NTM_QUERY_GET_Nth_KEY(q, i);
    k->type = f[i].type;
    k->valueOffset = f[i].offset;
    k->valueSize = f[i].size;
    k->flags = f[i].flags;
    k->fieldId = f[i].fieldId;
  }
  return q;
}

NTM_QUERY* NTM_QUERY_CLONE(const NTM_QUERY* q) {
  if (!q) return nullptr;
  // A plain copy is enough for keys and operands, since they are found by offset and not by stored
  // addresses.
  return static_cast<NTM_QUERY*>(MEM_COPY_PTR(q, MEM_FLAGS_DEFAULT));
}

void NTM_QUERY_DISPOSE(NTM_QUERY** q) {
  if (!q) return;
  MEM_DISPOSE_PTR(q);
  *q = nullptr;
}

u8 NTM_QUERY_CHECK(const NTM_TABLE_DESC* d, NTM_QUERY* q) {
  if (!d || !q) return 0;
  u8* from = FromArea(q);
  u8* to = from + q->areaSize;
  u32 used = 0;
  for (u32 i = 0; i < q->keyCount; ++i) {
    NTM_QUERY_KEY* k = _NTM_QUERY_GET_Nth_KEY(q, i);
    if (!NTM_DESC_FIND_FIELD(d, k->fieldId)) {
      ZK_WIND_BEEP();
      return 0;
    }
    // Clears valueSize bytes only; the byte after the value is left as it was.
    if (k->op == NTM_OP_NONE) std::memset(from + k->valueOffset, 0, k->valueSize);
    if (k->op != NTM_OP_RANGE && k->op != NTM_OP_OUTSIDE) std::memset(to + k->valueOffset, 0, k->valueSize);
    if (k->op != NTM_OP_NONE) ++used;
  }
  // The old count flags go first, so a query can be edited and checked again. A failed check
  // returns before this point and leaves them unchanged.
  q->flags &= ~u32(NTM_QUERY_ONE_KEY | NTM_QUERY_NO_KEY | NTM_QUERY_KEYS);
  q->flags |= used == 0 ? NTM_QUERY_NO_KEY : used == 1 ? NTM_QUERY_ONE_KEY : NTM_QUERY_KEYS;
  return 1;
}

u8 NTM_QUERY_RECORD_FITS(const NTM_QUERY* q, const NTM_TABLE_DESC* d, const void* record) {
  if (!q) return 0;
  // Has to precede the default below: an OR query without keys would otherwise answer 0.
  if (q->flags & NTM_QUERY_NO_KEY) return 1;
  const bool orFields = q->flags & NTM_QUERY_OR;
  // The answer when no field decides: AND has met no failure, OR has met no fit.
  const u8 byDefault = orFields ? 0 : 1;
  if (!d || !record) return byDefault;
  const NTM_FIELD_DESC* fields = NTM_DESC_FIELDS(d);
  const u8* rec = static_cast<const u8*>(record);
  const u8* from = FromArea(q);
  const u8* to = from + q->areaSize;
  const u32 keyCount = q->keyCount;
  // Only used keys take part (a field without one fits untested, which
  // changes no answer); their field ids are gathered once for the walk.
  constexpr u32 kMaxUsed = 64;
  u32 usedIds[kMaxUsed];
  const NTM_QUERY_KEY* usedKeys[kMaxUsed];
  u32 used = 0;
  bool overflow = false;
  for (u32 j = 0; j < keyCount; ++j) {
    const NTM_QUERY_KEY* k = _NTM_QUERY_GET_Nth_KEY(q, j);
    if (k->op == NTM_OP_NONE || (k->flags & NTM_KEY_USED)) continue;
    // Reached at the 65th live key; exactly 64 still use the gathered lists.
    if (used == kMaxUsed) {
      overflow = true;  // the walk below then reads every key
      break;
    }
    usedIds[used] = k->fieldId;
    usedKeys[used++] = k;
  }
  for (u32 i = 0; i < d->fieldCount; ++i) {
    const NTM_FIELD_DESC& f = fields[i];
    u32 first = 0;
    if (!overflow) {
      while (first < used && usedIds[first] != f.fieldId) ++first;
      if (first == used) continue;  // no used key: fits, untested
    }
    // A query of this system holds one key per field; with fewer keys the
    // field's keys are joined by AND.
    const bool orKeys = i < keyCount && (_NTM_QUERY_GET_Nth_KEY(q, i)->flags & NTM_KEY_OR);
    bool fits = true, tested = false;
    auto take = [&](const NTM_QUERY_KEY* k) {
      fits = KeyFits(*k, f, rec, from, to);
      tested = true;
      // Stops at the first key that settles the field, leaving its verdict in fits. For results
      // fail, fit: OR goes on to the second key and ends true, AND stops at the first with false.
      return orKeys ? fits : !fits;  // the walk stops
    };
    if (!overflow) {
      for (u32 j = first; j < used; ++j)
        if (usedIds[j] == f.fieldId && take(usedKeys[j])) break;
    } else {
      for (u32 j = 0; j < keyCount; ++j) {
        const NTM_QUERY_KEY* k = _NTM_QUERY_GET_Nth_KEY(q, j);
        if (k->fieldId != f.fieldId || k->op == NTM_OP_NONE || (k->flags & NTM_KEY_USED)) continue;
        if (take(k)) break;
      }
    }
    if (orFields) {
      // On the overflow path a field without a live key arrives here with fits still true; tested
      // keeps it from satisfying an OR query.
      if (fits && tested) return 1;
    } else if (!fits) {
      return 0;
    }
  }
  return byDefault;
}

u8 NTM_QUERY_GET_KEY_VALUE_BASE_BY_QK(NTM_QUERY* q, const NTM_QUERY_KEY* k, u8** from, u8** to) {
  if (!q || !k) return 0;
  u8* f = FromArea(q);
  if (from) *from = f + k->valueOffset;
  // The TO operand has the same place in its area as FROM has in its own, areaSize bytes further
  // on. Both addresses point into the query's block and end with it.
  if (to) *to = f + q->areaSize + k->valueOffset;
  return 1;
}

NTM_QUERY_KEY* _NTM_QUERY_GET_Nth_KEY(NTM_QUERY* q, u32 n) {
  return reinterpret_cast<NTM_QUERY_KEY*>(reinterpret_cast<u8*>(q) + sizeof(NTM_QUERY) + n * sizeof(NTM_QUERY_KEY));
}
const NTM_QUERY_KEY* _NTM_QUERY_GET_Nth_KEY(const NTM_QUERY* q, u32 n) {
  return reinterpret_cast<const NTM_QUERY_KEY*>(reinterpret_cast<const u8*>(q) + sizeof(NTM_QUERY) +
                                                n * sizeof(NTM_QUERY_KEY));
}
