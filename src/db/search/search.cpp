// Typed comparisons, the dispatcher, the binary search and the sort callbacks.
#include "db/search/search.h"

#include <cstring>

#include "comms/cls/cls.h"
#include "core/date/date.h"
#include "core/mem/mem.h"
#include "core/str/str.h"
#include "db/hook/hook.h"

// Compares two stored values by field type and builds the binary search and the record sort on
// that order. _NTM_COMPARE and _NTM_BS prefer a field's own comparison and otherwise take one from
// _NTM_COMPARE_PROC_FOR; each passes it a context with the type, match kind and field id. The
// search also reads this global to choose among equal values, and nothing here resets it, so it
// must be set before each search. The sort callbacks receive record indices and find the records
// through a shared NTM_SORT_CTX.
u32 gNTM_SEARCH_RECNUM = 0;

namespace {

// Copies the bytes out because a value may lie at any offset in a record, aligned for its type or
// not.
template <class T>
T Load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

// The offset applies to the second value alone; the first pointer must already stand on its value.
const u8* B(const void* second, u32 offset) { return static_cast<const u8*>(second) + offset; }
const u8* A(const void* first) { return static_cast<const u8*>(first); }

// Compares instead of subtracting, so distant u32 values such as 1 and 0xFFFFFFFF cannot wrap to a
// wrong sign.
template <class T>
i16 Order(T a, T b) {
  return a > b ? 1 : b > a ? -1 : 0;
}

// Text order of the two length-prefixed strings, lengths first for kind 19.
i16 StrOrder(const u8* a, const u8* b, u16 match, bool cs) {
  // Byte 0 is the length, so under this kind "b" sorts before "aa". Strings of equal length go on
  // to the text comparison.
  if (match == NTM_MATCH_LENGTH_FIRST && a[0] != b[0]) return a[0] > b[0] ? 1 : -1;
  return cs ? STR_COMPARE_CASE(a, b) : STR_COMPARE(a, b);
}

// The framework's begin, end and find calls take the prefix, suffix or
// pattern first: B goes first.
i16 StrBegin(const u8* a, const u8* b, bool cs) { return cs ? STR_COMPARE_BEGIN_CASE(b, a) : STR_COMPARE_BEGIN(b, a); }

i16 StrEnd(const u8* a, const u8* b, bool cs) {
  if (!cs) return STR_COMPARE_END(b, a);
  // The case-sensitive call matches either way round and matches an empty
  // string; "A ends with B" needs B non-empty and no longer than A, as the
  // case-insensitive call has it.
  if (b[0] == 0) return -1;
  // A suffix longer than the text cannot match: "concat" as B against "cat" as A gives 1. For
  // these tests zero means a match, and KeyFits looks only at zero or not.
  if (b[0] > a[0]) return 1;
  return STR_COMPARE_END_CASE(b, a);
}

// Turns "found" into 0, so a match reads as equality. The -1 says only that B was not found and
// gives no order.
i16 StrIn(const u8* a, const u8* b, bool cs) { return (cs ? STR_INSTR_CASE(b, a) : STR_INSTR(b, a)) ? 0 : -1; }

i16 CompareZkt(const ZKT& a, const ZKT& b) {
  // Equality is decided on all bytes, so two values that differ in any byte never compare as 0.
  if (std::memcmp(&a, &b, sizeof(ZKT)) == 0) return 0;
  return ZKT_AFTER(&a, &b) ? 1 : -1;
}

// Reduces a result to its sign before it becomes an i16; 65536 narrowed directly would turn into
// 0.
i16 Sign(i32 v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

}  // namespace

// This and the other number comparisons go through NTM_NUMBER_ORDER, the same function KeyFits
// calls directly, so a query test and a search agree. They ignore the context, which may therefore
// be null.
i16 _NTM_BS_BOOL(const void* a, const void* b, const NTM_COMPARE_CTX*, u32 offset) {
  return NTM_NUMBER_ORDER(NTM_TYPE_BOOL, a, B(b, offset));
}
i16 _NTM_BS_S(const void* a, const void* b, const NTM_COMPARE_CTX*, u32 offset) {
  return NTM_NUMBER_ORDER(NTM_TYPE_S16, a, B(b, offset));
}
i16 _NTM_BS_US(const void* a, const void* b, const NTM_COMPARE_CTX*, u32 offset) {
  return NTM_NUMBER_ORDER(NTM_TYPE_U16, a, B(b, offset));
}
i16 _NTM_BS_L(const void* a, const void* b, const NTM_COMPARE_CTX*, u32 offset) {
  return NTM_NUMBER_ORDER(NTM_TYPE_S32, a, B(b, offset));
}
i16 _NTM_BS_UL(const void* a, const void* b, const NTM_COMPARE_CTX*, u32 offset) {
  return NTM_NUMBER_ORDER(NTM_TYPE_U32_1, a, B(b, offset));
}
i16 _NTM_BS_FLOAT(const void* a, const void* b, const NTM_COMPARE_CTX*, u32 offset) {
  return NTM_NUMBER_ORDER(NTM_TYPE_FLOAT, a, B(b, offset));  // NaN: neither greater, so equal
}
i16 _NTM_BS_DOUBLE(const void* a, const void* b, const NTM_COMPARE_CTX*, u32 offset) {
  return NTM_NUMBER_ORDER(NTM_TYPE_DOUBLE, a, B(b, offset));
}
i16 _NTM_BS_RECORD(const void* a, const void* b, const NTM_COMPARE_CTX*, u32 offset) {
  return NTM_NUMBER_ORDER(NTM_TYPE_RECORD, a, B(b, offset));  // the record id only
}
i16 _NTM_BS_SYNCHRO(const void* a, const void* b, const NTM_COMPARE_CTX*, u32 offset) {
  return NTM_NUMBER_ORDER(NTM_TYPE_SYNCHRO, a, B(b, offset));
}

// Without a context the match kind is 0, which gives plain text order.
i16 _NTM_BS_STR_NC_MATCH(const void* a, const void* b, const NTM_COMPARE_CTX* c, u32 offset) {
  return StrOrder(A(a), B(b, offset), c ? c->match : 0, false);
}
i16 _NTM_BS_STR_NC_BEGIN(const void* a, const void* b, const NTM_COMPARE_CTX*, u32 offset) {
  return StrBegin(A(a), B(b, offset), false);
}
i16 _NTM_BS_STR_NC_END(const void* a, const void* b, const NTM_COMPARE_CTX*, u32 offset) {
  return StrEnd(A(a), B(b, offset), false);
}
i16 _NTM_BS_STR_NC_INSTRING(const void* a, const void* b, const NTM_COMPARE_CTX*, u32 offset) {
  return StrIn(A(a), B(b, offset), false);
}
i16 _NTM_BS_STR_CS_MATCH(const void* a, const void* b, const NTM_COMPARE_CTX* c, u32 offset) {
  return StrOrder(A(a), B(b, offset), c ? c->match : 0, true);
}
i16 _NTM_BS_STR_CS_BEGIN(const void* a, const void* b, const NTM_COMPARE_CTX*, u32 offset) {
  return StrBegin(A(a), B(b, offset), true);
}
i16 _NTM_BS_STR_CS_END(const void* a, const void* b, const NTM_COMPARE_CTX*, u32 offset) {
  return StrEnd(A(a), B(b, offset), true);
}
i16 _NTM_BS_STR_CS_INSTRING(const void* a, const void* b, const NTM_COMPARE_CTX*, u32 offset) {
  return StrIn(A(a), B(b, offset), true);
}

// Orders by the text form of the two addresses, ignoring case, not by their stored bytes.
i16 _NTM_BS_ADDRESS(const void* a, const void* b, const NTM_COMPARE_CTX*, u32 offset) {
  Str255 ta, tb;
  CLS_ADR_TO_STRING(static_cast<const CLS_ADR*>(a), ta);
  CLS_ADR_TO_STRING(reinterpret_cast<const CLS_ADR*>(B(b, offset)), tb);
  return STR_COMPARE(ta, tb);
}
// Only the length-prefixed string 6 bytes in is compared; values that differ just in the bytes
// before it are equal.
i16 _NTM_BS_FSPEC(const void* a, const void* b, const NTM_COMPARE_CTX*, u32 offset) {
  return STR_COMPARE(A(a) + 6, B(b, offset) + 6);
}
// As above, with the string 60 bytes in and everything before it ignored.
i16 _NTM_BS_CONTAINER(const void* a, const void* b, const NTM_COMPARE_CTX*, u32 offset) {
  return STR_COMPARE(A(a) + 60, B(b, offset) + 60);
}
i16 _NTM_BS_BLOB(const void* a, const void* b, const NTM_COMPARE_CTX* c, u32 offset) {
  // The hook takes B before A, the reverse of the order used here; its result is passed on
  // unchanged.
  return _NTM_CALL_BLOB_COMPARE(c ? c->fieldId : 0, B(b, offset), a, c ? c->match : 0);
}
i16 _NTM_BS_TIME(const void* a, const void* b, const NTM_COMPARE_CTX*, u32 offset) {
  // Both times get the same zero second member, so only the SMPTERec parts can make them differ.
  ZKT ta{Load<SMPTERec>(a), 0}, tb{Load<SMPTERec>(B(b, offset)), 0};
  return CompareZkt(ta, tb);
}
i16 _NTM_BS_CPT(const void* a, const void* b, const NTM_COMPARE_CTX*, u32 offset) {
  return CompareZkt(Load<ZKT>(a), Load<ZKT>(B(b, offset)));
}
i16 _NTM_BS_CPD(const void* a, const void* b, const NTM_COMPARE_CTX*, u32 offset) {
  ZKD da = Load<ZKD>(a), db = Load<ZKD>(B(b, offset));
  return Sign(ZKD_COMPARE(&da, &db));
}
i16 _NTM_BS_CPS(const void* a, const void* b, const NTM_COMPARE_CTX* c, u32 offset) {
  // The slot A is tested; for kinds 4 to 7 only B's first 8 bytes (a ZKT) count.
  ZKS sa = Load<ZKS>(a);
  u16 match = c ? c->match : 0;
  // KeyFits sends LESS and GREATER as plain order, so a query never arrives here with kind 6 or 7.
  if (match >= 4 && match <= 7) {
    ZKT tb = Load<ZKT>(B(b, offset));
    switch (match) {
      // The time from B is the first argument and the slot's edge the second, so the sign is taken
      // from B's side, unlike ZKS_COMPARE below.
      case 7: return Sign(ZKT_COMPARE(&tb, &sa.to, nullptr));
      case 6: return Sign(ZKT_COMPARE(&tb, &sa.from, nullptr));
      case 4: return ZKS_ZKT_FITS(&tb, &sa) == 0 ? 0 : -1;
      default: return ZKS_ZKT_FITS(&tb, &sa) == 0 ? -1 : 0;
    }
  }
  ZKS sb = Load<ZKS>(B(b, offset));
  return Sign(ZKS_COMPARE(&sa, &sb));
}

NTM_COMPARE_PROC _NTM_COMPARE_PROC_FOR(u16 type, u16 match, bool cs) {
  switch (type) {
    // These types all compare as unsigned 32-bit numbers and share one function.
    case 1: case 2: case 3: case 17: case 21: return _NTM_BS_UL;
    case 25: return _NTM_BS_SYNCHRO;
    case 22: return _NTM_BS_RECORD;
    case 4: return _NTM_BS_US;
    case 5: return _NTM_BS_L;
    case 6: return _NTM_BS_S;
    case 16: return _NTM_BS_BOOL;
    case 7: return _NTM_BS_FLOAT;
    case 26: return _NTM_BS_DOUBLE;
    case 8: case 9: case 10: case 11: case 12:
      switch (match) {
        case NTM_MATCH_BEGINS: return cs ? _NTM_BS_STR_CS_BEGIN : _NTM_BS_STR_NC_BEGIN;
        case NTM_MATCH_ENDS: return cs ? _NTM_BS_STR_CS_END : _NTM_BS_STR_NC_END;
        case NTM_MATCH_CONTAINS:
        // Gives the same result as CONTAINS; the caller does the negation, as KeyFits does by
        // testing for nonzero.
        case NTM_MATCH_NOT_CONTAINS: return cs ? _NTM_BS_STR_CS_INSTRING : _NTM_BS_STR_NC_INSTRING;
        // Takes in order, equality and both sort kinds. Length-first is told apart later, in
        // StrOrder, from the context's match kind.
        default: return cs ? _NTM_BS_STR_CS_MATCH : _NTM_BS_STR_NC_MATCH;
      }
    case 13: return _NTM_BS_ADDRESS;
    case 14: return _NTM_BS_FSPEC;
    case 23: return _NTM_BS_CONTAINER;
    case 15: return _NTM_BS_BLOB;
    case 18: return _NTM_BS_TIME;
    case 19: return _NTM_BS_CPT;
    case 20: return _NTM_BS_CPD;
    case 24: return _NTM_BS_CPS;
    // Callers must handle null: _NTM_COMPARE then answers 1 and _NTM_BS finds nothing.
    default: return nullptr;
  }
}

i32 _NTM_COMPARE(u16 type, const void* first, u32 firstOffset, const void* second, u32 secondOffset, u32 size,
                 u16 match, const NTM_FIELD_DESC* field) {
  NTM_COMPARE_CTX ctx{type, match, size, firstOffset, secondOffset, field ? field->fieldId : 0};
  // Both offsets are applied here, which is why the comparisons below are called with offset 0.
  const u8* a = static_cast<const u8*>(first) + firstOffset;
  const u8* b = static_cast<const u8*>(second) + secondOffset;
  if (field && field->compare) {
    // When the lookup yields no procedure, the comparison by type is used instead.
    if (NTM_COMPARE_PROC own = NTM_COMPARE_GET(field->compare)) return own(a, b, &ctx, 0);
  }
  if (type >= NTM_TYPE_UTF8_63 && type <= NTM_TYPE_OPAQUE) return 0;
  NTM_COMPARE_PROC proc = _NTM_COMPARE_PROC_FOR(type, match, field && (field->flags & NTM_FIELD_CASE));
  if (!proc) return 1;
  return proc(a, b, &ctx, 0);
}

u8 _NTM_BS(u16 type, u32* position, const void* array, u32 elementSize, u32 offset, const void* keyBase,
           u32 keyOffset, u32, u16 match, const NTM_FIELD_DESC* field, u32 count) {
  NTM_COMPARE_PROC proc = nullptr;
  if (field && field->compare) proc = NTM_COMPARE_GET(field->compare);
  // Case is ignored whatever the field's flags say, so the array must have been ordered that way
  // too.
  if (!proc) proc = _NTM_COMPARE_PROC_FOR(type, match, false);
  if (!proc) {
    if (position) *position = 0;
    return 0;
  }
  NTM_COMPARE_CTX ctx{type, match, elementSize, keyOffset, offset, field ? field->fieldId : 0};
  // Starts at element 0, so the whole array is searched. The local also lets callers pass a null
  // position, which the search itself would refuse.
  u32 at = 0;
  u8 found = _NTM_BSEARCH_EXEXTENDED(static_cast<const u8*>(keyBase) + keyOffset, &at, array, elementSize, proc, &ctx,
                                     offset, count);
  if (position) *position = at;
  return found;
}

u8 _NTM_BSEARCH_EXEXTENDED(const void* key, u32* position, const void* array, u32 elementSize,
                           NTM_COMPARE_PROC compare, const NTM_COMPARE_CTX* ctx, u32 offset, u32 count) {
  if (!position) return 0;
  // The last 4 bytes of an element hold its record number, so a shorter element cannot be
  // searched.
  if (!array || elementSize < 4 || !compare) {
    *position = 0;
    return 0;
  }
  // Zero means "take the block's size", not "no elements". The division drops a partial element:
  // 50 bytes of 16-byte elements count as 3.
  u32 n = count ? count : MEM_GET_SIZE_PTR(array) / elementSize;
  if (*position > n) {
    *position = n;
    return 0;
  }
  const u8* el = static_cast<const u8*>(array);
  // The index is widened first so that the byte offset does not wrap at 4 GB.
  auto recnum = [&](u32 i) { return Load<u32>(el + u64(i) * elementSize + elementSize - 4); };
  auto cmp = [&](u32 i) { return i16(compare(key, el + u64(i) * elementSize, ctx, offset)); };
  const u32 sought = gNTM_SEARCH_RECNUM;
  const u32 start = *position;
  u32 lo = start, hi = n;  // the range [lo, hi)
  u8 met = 0;
  while (lo < hi) {
    u32 mid = lo + (hi - lo) / 2;
    i16 c = cmp(mid);
    // Equal values are narrowed further by record number. With records 2, 4, 7 under one value,
    // seeking 4 returns position 1, seeking 0 ends at position 0 and seeking 0xFFFFFFFF at
    // position 3.
    if (c == 0) {
      met = 1;
      u32 rn = recnum(mid);
      // If value and record number both repeat, steps back to the first such element, but never
      // before the starting position.
      if (rn == sought) {
        while (mid > start && recnum(mid - 1) == sought && cmp(mid - 1) == 0) --mid;
        *position = mid;
        return 1;
      }
      if (rn < sought) lo = mid + 1;
      else hi = mid;
    } else if (c < 0) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  *position = lo;
  // A result of 1 says only that the value was met. Seeking record 5 among 2, 4, 7 gives 1 with
  // position 2, where record 7 stands; the caller has to check the element, and that the position
  // is below the count.
  return met;
}

i16 _NTM_SORT_IT(i32 i, i32 j, void* context) {
  auto* c = static_cast<NTM_SORT_CTX*>(context);
  const u8* ri = c->base + u64(i) * c->recordSize;
  const u8* rj = c->base + u64(j) * c->recordSize;
  // Keys are tried in order of priority; a later one counts only when all before it are equal.
  for (i16 k = 0; k < c->keyCount; ++k) {
    const NTM_FIELD_DESC& f = c->fields[c->keys[k].field];
    u16 match = (f.flags & NTM_FIELD_SORT_LENGTH) ? NTM_MATCH_LENGTH_FIRST : NTM_MATCH_SORT;
    i32 r;
    NTM_COMPARE_PROC own = f.compare ? NTM_COMPARE_GET(f.compare) : nullptr;
    // A field's own comparison gets both values without the set-bit test below, so it has to deal
    // with unset values itself.
    if (own) {
      NTM_COMPARE_CTX ctx{f.type, match, f.size, f.offset, f.offset, f.fieldId};
      r = own(ri + f.offset, rj + f.offset, &ctx, 0);
    } else {
      // Bit 0 of the byte after the value tells whether it is set. Unset sorts before set, and two
      // unset values are equal whatever bytes they hold.
      bool si = ri[f.offset + f.size] & 1, sj = rj[f.offset + f.size] & 1;
      if (si != sj) r = si ? 1 : -1;
      else if (!si) r = 0;
      else r = _NTM_COMPARE(f.type, ri, f.offset, rj, f.offset, f.size, match, &f);
    }
    i16 s = Sign(i16(r));
    // The reversal covers the set-bit result too, so unset values come last under a descending
    // key. Negating is safe because the result is already -1 or 1.
    if (s != 0) return c->keys[k].descending ? i16(-s) : s;
  }
  return 0;
}

namespace {
// The scratch buffer must hold recordSize bytes. It belongs to the context, so two sorts running
// at once need separate ones.
void SwapRecords(i32 i, i32 j, void* context) {
  auto* c = static_cast<NTM_SORT_CTX*>(context);
  u8* ri = c->base + u64(i) * c->recordSize;
  u8* rj = c->base + u64(j) * c->recordSize;
  std::memcpy(c->scratch, ri, c->recordSize);
  std::memcpy(ri, rj, c->recordSize);
  std::memcpy(rj, c->scratch, c->recordSize);
}
}  // namespace

void _NTM_SWAP_IT(i32 i, i32 j, void* context) { SwapRecords(i, j, context); }

// Uses only base and recordSize, so a sort by record id can do without keys and fields.
i16 _NTM_REC_COMPARE(i32 i, i32 j, void* context) {
  auto* c = static_cast<NTM_SORT_CTX*>(context);
  return Order(Load<u32>(c->base + u64(i) * c->recordSize), Load<u32>(c->base + u64(j) * c->recordSize));
}

// Needs the scratch buffer as well as base and recordSize.
void _NTM_REC_SWAP(i32 i, i32 j, void* context) { SwapRecords(i, j, context); }
