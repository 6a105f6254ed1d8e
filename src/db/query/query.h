// Query by example: a query (NTM_QUERY) holds one key per field of its
// table, each with an operator and up to two operands in the FROM and TO
// areas, record-shaped areas that follow the keys. This module builds
// queries from a description, prepares a filled-in one for a run and tests
// one record against it.
#pragma once

#include "db/ntm/ntm.h"

// Operators.
enum : u16 {
  NTM_OP_NONE = 0,
  NTM_OP_RANGE = 1,
  NTM_OP_OUTSIDE = 2,
  NTM_OP_EQUAL = 4,
  NTM_OP_NOT_EQUAL = 5,
  NTM_OP_LESS = 6,
  NTM_OP_GREATER = 7,
  NTM_OP_LESS_EQUAL = 8,
  NTM_OP_GREATER_EQUAL = 9,
  NTM_OP_BEGINS = 11,
  NTM_OP_CONTAINS = 12,
  NTM_OP_NOT_CONTAINS = 13,
  NTM_OP_ENDS = 14,
  NTM_OP_EMPTY = 16,
  NTM_OP_SET = 17,
};

// A zero-filled query of one unused key per field (fits every record); query
// flag 0x1 when the description is a raw cursor's copy. Null for a null
// description or when memory runs out. Freed with NTM_QUERY_DISPOSE.
NTM_QUERY* NTM_QUERY_NEW(const NTM_TABLE_DESC* d);
// An exact copy of the block, or null.
NTM_QUERY* NTM_QUERY_CLONE(const NTM_QUERY* q);
// Frees the query and clears the reference; a null address is ignored.
void NTM_QUERY_DISPOSE(NTM_QUERY** q);
// Prepares a filled-in query for a run: every key must name a field of the
// description (else one beep and 0, the keys before it already prepared);
// unused keys get both operands zeroed, keys other than ranges their TO
// operand; flags 0x2, 0x4, 0x8 set by the number of used keys. 1 on success.
u8 NTM_QUERY_CHECK(const NTM_TABLE_DESC* d, NTM_QUERY* q);
// 1 when the record fits the query. The query is one this process built or
// received through _NTM_SWIXEL_QUERY; the record is record size bytes of
// the description, which has passed NTM_DESC_CHECK when it came from outside.
u8 NTM_QUERY_RECORD_FITS(const NTM_QUERY* q, const NTM_TABLE_DESC* d, const void* record);
// The addresses of a key's FROM and TO operands (either output may be
// null); 0 for a null query or key.
u8 NTM_QUERY_GET_KEY_VALUE_BASE_BY_QK(NTM_QUERY* q, const NTM_QUERY_KEY* k, u8** from, u8** to);
// Key n; no bounds check, callers stay below the key count.
NTM_QUERY_KEY* _NTM_QUERY_GET_Nth_KEY(NTM_QUERY* q, u32 n);
const NTM_QUERY_KEY* _NTM_QUERY_GET_Nth_KEY(const NTM_QUERY* q, u32 n);
