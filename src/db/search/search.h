// One ordering for every field type: the typed comparisons, the dispatcher
// that picks one for a field (_NTM_COMPARE), the binary search over arrays
// of fixed-size elements with ties broken by record number, and the
// callbacks with which QSORT sorts records by sort keys or by record id.
//
// A comparison is compare(A, second, context, offset): A the value being
// tested (a record's value in a query test, the key in a search), B the
// value at second + offset. Positive: A sorts after B. Only the low 16 bits
// of a result are significant.
#pragma once

#include <cstring>

#include "db/ntm/ntm.h"

// Match kinds.
enum : u16 {
  NTM_MATCH_ORDER = 1,
  NTM_MATCH_EQUAL = 4,
  NTM_MATCH_NOT_EQUAL = 5,
  NTM_MATCH_BEFORE_START = 6,  // slots: against the start of the period
  NTM_MATCH_AFTER_END = 7,     // slots: against the end of the period
  NTM_MATCH_BEGINS = 11,
  NTM_MATCH_CONTAINS = 12,
  NTM_MATCH_NOT_CONTAINS = 13,
  NTM_MATCH_ENDS = 14,
  NTM_MATCH_SORT = 18,
  NTM_MATCH_LENGTH_FIRST = 19,
};

struct NTM_COMPARE_CTX {
  u16 type;
  u16 match;
  u32 elementSize;
  u32 offset1;
  u32 offset2;
  u32 fieldId;  // 0 without a descriptor
};

// The record number sought among equal values by _NTM_BSEARCH_EXEXTENDED:
// 0 finds the first element of a value, 0xFFFFFFFF the place after the last.
// Set by the caller just before a search. Main thread.
extern u32 gNTM_SEARCH_RECNUM;

// Typed comparisons.
i16 _NTM_BS_BOOL(const void* a, const void* b, const NTM_COMPARE_CTX* c, u32 offset);
i16 _NTM_BS_S(const void* a, const void* b, const NTM_COMPARE_CTX* c, u32 offset);
i16 _NTM_BS_US(const void* a, const void* b, const NTM_COMPARE_CTX* c, u32 offset);
i16 _NTM_BS_L(const void* a, const void* b, const NTM_COMPARE_CTX* c, u32 offset);
i16 _NTM_BS_UL(const void* a, const void* b, const NTM_COMPARE_CTX* c, u32 offset);
i16 _NTM_BS_FLOAT(const void* a, const void* b, const NTM_COMPARE_CTX* c, u32 offset);
i16 _NTM_BS_DOUBLE(const void* a, const void* b, const NTM_COMPARE_CTX* c, u32 offset);
i16 _NTM_BS_RECORD(const void* a, const void* b, const NTM_COMPARE_CTX* c, u32 offset);
i16 _NTM_BS_SYNCHRO(const void* a, const void* b, const NTM_COMPARE_CTX* c, u32 offset);
// Strings by match kind; NC ignoring case, CS case-sensitive. MATCH gives
// the text order (kind 19: lengths first); the others the test of their kind.
i16 _NTM_BS_STR_NC_MATCH(const void* a, const void* b, const NTM_COMPARE_CTX* c, u32 offset);
i16 _NTM_BS_STR_NC_BEGIN(const void* a, const void* b, const NTM_COMPARE_CTX* c, u32 offset);
i16 _NTM_BS_STR_NC_END(const void* a, const void* b, const NTM_COMPARE_CTX* c, u32 offset);
i16 _NTM_BS_STR_NC_INSTRING(const void* a, const void* b, const NTM_COMPARE_CTX* c, u32 offset);
i16 _NTM_BS_STR_CS_MATCH(const void* a, const void* b, const NTM_COMPARE_CTX* c, u32 offset);
i16 _NTM_BS_STR_CS_BEGIN(const void* a, const void* b, const NTM_COMPARE_CTX* c, u32 offset);
i16 _NTM_BS_STR_CS_END(const void* a, const void* b, const NTM_COMPARE_CTX* c, u32 offset);
i16 _NTM_BS_STR_CS_INSTRING(const void* a, const void* b, const NTM_COMPARE_CTX* c, u32 offset);
i16 _NTM_BS_ADDRESS(const void* a, const void* b, const NTM_COMPARE_CTX* c, u32 offset);
i16 _NTM_BS_FSPEC(const void* a, const void* b, const NTM_COMPARE_CTX* c, u32 offset);
i16 _NTM_BS_CONTAINER(const void* a, const void* b, const NTM_COMPARE_CTX* c, u32 offset);
i16 _NTM_BS_BLOB(const void* a, const void* b, const NTM_COMPARE_CTX* c, u32 offset);
i16 _NTM_BS_TIME(const void* a, const void* b, const NTM_COMPARE_CTX* c, u32 offset);
i16 _NTM_BS_CPT(const void* a, const void* b, const NTM_COMPARE_CTX* c, u32 offset);
i16 _NTM_BS_CPD(const void* a, const void* b, const NTM_COMPARE_CTX* c, u32 offset);
i16 _NTM_BS_CPS(const void* a, const void* b, const NTM_COMPARE_CTX* c, u32 offset);

// The order of the plain number types (1 to 7, 16, 17, 21, 22, 25, 26) as
// their typed comparisons give it, for callers that compare many values;
// kNTM_NOT_A_NUMBER for every other type.
inline constexpr i16 kNTM_NOT_A_NUMBER = 2;
namespace ntm_detail {
template <class T>
inline i16 Order(const void* a, const void* b) {
  T x, y;
  std::memcpy(&x, a, sizeof(T));
  std::memcpy(&y, b, sizeof(T));
  return x > y ? 1 : y > x ? -1 : 0;  // floats: unordered values are equal
}
}  // namespace ntm_detail
inline bool NTM_IS_NUMBER(u16 type) {
  return (type >= 1 && type <= 7) || type == 16 || type == 17 || type == 21 || type == 22 || type == 25 ||
         type == 26;
}
inline i16 NTM_NUMBER_ORDER(u16 type, const void* a, const void* b) {
  switch (type) {
    case 1: case 2: case 3: case 17: case 21: case 22: case 25: return ntm_detail::Order<u32>(a, b);
    case 4: return ntm_detail::Order<u16>(a, b);
    case 5: return ntm_detail::Order<i32>(a, b);
    case 6: return ntm_detail::Order<i16>(a, b);
    case 16: return ntm_detail::Order<i8>(a, b);
    case 7: return ntm_detail::Order<f32>(a, b);
    case 26: return ntm_detail::Order<f64>(a, b);
    default: return kNTM_NOT_A_NUMBER;
  }
}

// The typed comparison for a type and match kind (strings: the case-sensitive
// set when cs); null for types 0, 27 and above, which have none.
NTM_COMPARE_PROC _NTM_COMPARE_PROC_FOR(u16 type, u16 match, bool cs);

// Compares first + firstOffset with second + secondOffset: the field's own
// comparison when it has one, else by type (strings case-sensitive with
// field flag 0x1000). Types 27 to 29 compare equal; 0 and above 29 give 1.
i32 _NTM_COMPARE(u16 type, const void* first, u32 firstOffset, const void* second, u32 secondOffset, u32 size,
                 u16 match, const NTM_FIELD_DESC* field);

// Searches array (count elements of elementSize, their values at offset)
// for the key at keyBase + keyOffset, by the field's own comparison or by
// type, strings always ignoring case. Types without an order (0, 27 and
// above) find nothing: result 0, position 0.
u8 _NTM_BS(u16 type, u32* position, const void* array, u32 elementSize, u32 offset, const void* keyBase,
           u32 keyOffset, u32 unused, u16 match, const NTM_FIELD_DESC* field, u32 count);

// Elements ordered by value and, among equal values, by the record number
// in their last 4 bytes (host order). count 0: the array block's own count.
// *position in: the first element to consider; out: the element found, or
// the insertion point. 1 when an equal value was met.
u8 _NTM_BSEARCH_EXEXTENDED(const void* key, u32* position, const void* array, u32 elementSize,
                           NTM_COMPARE_PROC compare, const NTM_COMPARE_CTX* ctx, u32 offset, u32 count);

// Record sorting for QSORT.
#pragma pack(push, 1)
struct NTM_SORT_KEY {
  u16 field;  // index of the field in the description
  u8 descending;
};
#pragma pack(pop)

struct NTM_SORT_CTX {
  u8* scratch;  // one record
  u8* base;
  u32 recordSize;
  u32 count;
  const NTM_SORT_KEY* keys;
  i16 keyCount;
  const NTM_FIELD_DESC* fields;
};

i16 _NTM_SORT_IT(i32 i, i32 j, void* ctx);
void _NTM_SWAP_IT(i32 i, i32 j, void* ctx);
// By record id (the first u32 of each record), unsigned.
i16 _NTM_REC_COMPARE(i32 i, i32 j, void* ctx);
void _NTM_REC_SWAP(i32 i, i32 j, void* ctx);
