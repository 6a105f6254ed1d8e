// The record database's shared vocabulary: identifiers, the table
// description and its field descriptors, the record head, the query block,
// the two fixed blocks of the remote cursor protocol, and the byte-order
// converters (_NTM_SWIXEL_*) that turn each of them between host order and
// the big-endian order of the wire.
//
// In memory a description is one block: the 84-byte NTM_TABLE_DESC followed
// directly by its field count NTM_FIELD_DESC entries (NTM_DESC_FIELDS). The
// descriptor-array word at 16 is therefore always 0, in memory as in every
// stored and sent form, and the comparison word at 68 of a descriptor holds
// a 32-bit handle from NTM_COMPARE_REGISTER (0: none), never a pointer.
#pragma once

#include <cstddef>

#include "core/base/base.h"
#include "core/time/time.h"

// Four-character codes.
constexpr u32 NTM_FOURCC(char a, char b, char c, char d) {
  return (u32(u8(a)) << 24) | (u32(u8(b)) << 16) | (u32(u8(c)) << 8) | u32(u8(d));
}
inline constexpr u32 NTM_FIELD_ID_NULL = NTM_FOURCC('N', 'U', 'L', 'L');  // the record head field
inline constexpr u32 NTM_RECORD_ID_NONE = 0xFFFFFFFFu;  // also: drop this entry
inline constexpr u32 NTM_RECORD_NUMBER_NONE = 0xFFFFFFFFu;

// Field types.
enum : u16 {
  NTM_TYPE_U32_1 = 1, NTM_TYPE_U32_2 = 2, NTM_TYPE_U32_3 = 3, NTM_TYPE_U16 = 4, NTM_TYPE_S32 = 5,
  NTM_TYPE_S16 = 6, NTM_TYPE_FLOAT = 7, NTM_TYPE_STR15 = 8, NTM_TYPE_STR31 = 9, NTM_TYPE_STR63 = 10,
  NTM_TYPE_STR255 = 11, NTM_TYPE_STRN = 12, NTM_TYPE_ADDRESS = 13, NTM_TYPE_FSPEC = 14, NTM_TYPE_BLOB = 15,
  NTM_TYPE_BOOL = 16, NTM_TYPE_U32_17 = 17, NTM_TYPE_TIME = 18, NTM_TYPE_ZKT = 19, NTM_TYPE_ZKD = 20,
  NTM_TYPE_U32_21 = 21, NTM_TYPE_RECORD = 22, NTM_TYPE_CONTAINER = 23, NTM_TYPE_ZKS = 24,
  NTM_TYPE_SYNCHRO = 25, NTM_TYPE_DOUBLE = 26, NTM_TYPE_UTF8_63 = 27, NTM_TYPE_UTF8_255 = 28,
  NTM_TYPE_OPAQUE = 29,
  NTM_TYPE_LAST = 29,
};

// Table flags.
enum : u32 {
  NTM_TABLE_RELATIONS = 0x80000000u,  // raw and view layouts differ
  NTM_TABLE_RAW_COPY = 0x20000000u,   // a raw cursor's copy of the description
  NTM_TABLE_SCRAMBLED = 0x200,
  NTM_TABLE_NO_RELATION_CHECK = 0x10,
};

// Field flags (and the key flags of a query, which add bits 28, 26 and 22).
enum : u32 {
  NTM_FIELD_INDEXED = 0x4,
  NTM_FIELD_UNIQUE = 0x8,
  NTM_FIELD_DEFAULT_SORT = 0x40,
  NTM_FIELD_NO_CASCADE = 0x80,
  NTM_FIELD_SORT_LENGTH = 0x800,
  NTM_FIELD_CASE = 0x1000,
  NTM_FIELD_LINK_WORD = 0x800000,  // 4-byte related record id before the value
  NTM_FIELD_PROTECTED = 0x20000000u,
  NTM_FIELD_INDEX_IN_MEMORY = 0x80000000u,
  NTM_KEY_OR = 1u << 28,
  NTM_KEY_USED = 1u << 26,
  NTM_KEY_LINK = 1u << 22,
};

// Query flags.
enum : u32 {
  NTM_QUERY_RAW = 0x1,
  NTM_QUERY_ONE_KEY = 0x2,
  NTM_QUERY_NO_KEY = 0x4,
  NTM_QUERY_KEYS = 0x8,
  NTM_QUERY_OR = 0x10,
  NTM_QUERY_DELETE = 0x20,
  NTM_QUERY_REFINE = 0x40,
  NTM_QUERY_KEEP = 0x200,
  NTM_QUERY_NO_BASE = 0x400,
};

// Record flags.
enum : u32 {
  NTM_RECORD_DELETED = 0x80000000u,
  NTM_RECORD_SCRAMBLED = 0x40000000u,
  NTM_RECORD_UNIQUE_VIOLATION = 0x20000000u,
};

#pragma pack(push, 1)
struct NTM_TABLE_DESC {
  u32 tableId;
  u32 flags;
  u32 recordSize;
  u16 fieldCount;
  u16 pad;
  u32 fieldsRef;  // always 0: the descriptors follow the description
  u8 name[64];    // length-prefixed, at most 63 characters
};

struct NTM_FIELD_DESC {
  u16 type;
  u16 pad;
  u32 offset;
  u32 size;  // the set flag byte after the value not counted
  u32 flags;
  u32 fieldId;
  u32 relTableId;
  u32 relKeyFieldId;
  u32 relFieldId;
  u32 relBaseId;
  u8 name[32];  // length-prefixed, at most 31 characters
  u32 compare;  // handle of the field's own comparison, 0 none
};

struct NTM_RECORD_HEAD {
  u32 id;
  u32 flags;
  ZKT changed;
  ZKT created;
};

// The head of a query block; the keys, then the FROM and TO areas follow.
struct NTM_QUERY {
  u32 flags;
  u32 totalSize;
  u32 areaSize;  // the record size of the table
  u32 limit;
  u16 keyCount;
  u16 pad;
};

struct NTM_QUERY_KEY {
  u16 type;
  u16 pad;
  u32 valueOffset;
  u32 valueSize;
  u32 flags;
  u32 fieldId;
  u16 op;
  u16 pad2;
};

struct NTM_CLS_TRANS {
  u32 cursorFlags;
  u32 baseId;
  u32 tableId;
  u32 cursorId;
  u16 reserved;
  u16 kind;
  u32 dataSize;
  u32 count;
  u32 result;
  u8 flag;
  u8 pad[3];
  u32 queryId;
  u8 reserved40[8];
};

struct NTM_CLS_CURS {
  u32 cursorFlags;
  u32 baseId;
  u32 tableId;
  u32 cursorId;
  NTM_TABLE_DESC desc;  // in a request: zero but for the field count, the protocol version
};
#pragma pack(pop)

static_assert(sizeof(NTM_TABLE_DESC) == 84);
static_assert(offsetof(NTM_TABLE_DESC, fieldCount) == 12 && offsetof(NTM_TABLE_DESC, fieldsRef) == 16 &&
              offsetof(NTM_TABLE_DESC, name) == 20);
static_assert(sizeof(NTM_FIELD_DESC) == 72);
static_assert(offsetof(NTM_FIELD_DESC, fieldId) == 16 && offsetof(NTM_FIELD_DESC, relBaseId) == 32 &&
              offsetof(NTM_FIELD_DESC, name) == 36 && offsetof(NTM_FIELD_DESC, compare) == 68);
static_assert(sizeof(NTM_RECORD_HEAD) == 24);
static_assert(offsetof(NTM_RECORD_HEAD, changed) == 8 && offsetof(NTM_RECORD_HEAD, created) == 16);
static_assert(sizeof(NTM_QUERY) == 20);
static_assert(sizeof(NTM_QUERY_KEY) == 24);
static_assert(offsetof(NTM_QUERY_KEY, fieldId) == 16 && offsetof(NTM_QUERY_KEY, op) == 20);
static_assert(sizeof(NTM_CLS_TRANS) == 48);
static_assert(offsetof(NTM_CLS_TRANS, kind) == 18 && offsetof(NTM_CLS_TRANS, flag) == 32 &&
              offsetof(NTM_CLS_TRANS, queryId) == 36);
static_assert(sizeof(NTM_CLS_CURS) == 100);

inline constexpr u32 NTM_FIELD_DESC_WIRE_V4 = 68;  // a descriptor without its comparison word
inline constexpr u32 NTM_FIELD_DESC_WIRE_V5 = 72;

// The descriptors that follow a description in memory.
inline NTM_FIELD_DESC* NTM_DESC_FIELDS(NTM_TABLE_DESC* d) { return reinterpret_cast<NTM_FIELD_DESC*>(d + 1); }
inline const NTM_FIELD_DESC* NTM_DESC_FIELDS(const NTM_TABLE_DESC* d) {
  return reinterpret_cast<const NTM_FIELD_DESC*>(d + 1);
}
// The descriptor with the field id, or null.
const NTM_FIELD_DESC* NTM_DESC_FIND_FIELD(const NTM_TABLE_DESC* d, u32 fieldId);

// Bytes a value of the type occupies whatever its field's size says (0 for
// strings, opaque bytes, binary objects and unknown types, whose extent is
// the field's size). The converters and comparisons read this many bytes.
u32 NTM_TYPE_WIDTH(u16 type);

// ---- The description check ------------------------------------------------------
// Every description from outside (mount replies, description files) passes
// here before any record or query is converted by it. size is the number of
// bytes received for the description and its 72-byte descriptors, in host
// order. 1 when: the size holds the head and exactly field count descriptors;
// the record size is at least 25; field 0 is the record head ('NULL', type
// 22, offset 0, size 24); every value (at least its type's width) and its
// set flag byte lie inside the record, and a field with flag 0x800000 has
// its 4-byte word inside it too. Else 0.
u8 NTM_DESC_CHECK(const NTM_TABLE_DESC* d, u32 size);

// ---- Comparison handles -----------------------------------------------------------
// A field's own comparison is registered with the engine by the table's owner
// and named in the descriptor by a 32-bit handle, so that descriptors keep
// their stored size. Main thread.
struct NTM_COMPARE_CTX;
using NTM_COMPARE_PROC = i16 (*)(const void* first, const void* second, const NTM_COMPARE_CTX* ctx, u32 offset);
// A handle (never 0) for the function; the same function gets the same handle.
// 0 for a null function.
u32 NTM_COMPARE_REGISTER(NTM_COMPARE_PROC proc);
// The function of a handle; null for 0 or a handle never given.
NTM_COMPARE_PROC NTM_COMPARE_GET(u32 handle);

// ---- Byte order -------------------------------------------------------------------
// Every converter works in place and is its own inverse (but for values a
// field hook converts). Direction: 0 host to wire, 1 wire to host. A null
// block or a zero count does nothing.

// The u32 words at 0, 4, 8, 12, 20, 24, 28, 36 and the u16 at 16 and 18.
void _NTM_SWIXEL_CLS_TRANS(NTM_CLS_TRANS* h);
// The u32 words at 0, 4, 8 and the u16 at 12; the reference word and the name stay.
void _NTM_SWIXEL_DESC(NTM_TABLE_DESC* d);
// The u32 words at 0, 4, 8, 12, then the description.
void _NTM_SWIXEL_CLS_CURS(NTM_CLS_CURS* c);
// Table, index and result-set file headers stay in host order.
void _NTM_SWIXEL_HEADER();
// count 72-byte descriptors: the u16 at 0 and the u32 words at 4 to 32.
// The name and the comparison word stay.
void _NTM_SWIXEL_FIELD(NTM_FIELD_DESC* f, u32 count);
// count u32 record ids. The caller has checked count against the block.
void _NTM_SWIXEL_RECIDS(u32* ids, u32 count);
// One value by its field's type (with the 4-byte word before it for flag
// 0x800000). Types without a built-in rule go to the field hook; with none
// registered, 25 swaps as a u32 and 14, 15, 18 and unknown types stay.
// The caller guarantees that the value's width lies inside its block.
void _NTM_SWIXEL_FIELD_DATA(const NTM_FIELD_DESC* f, void* value, u32 tableId, const NTM_TABLE_DESC* d,
                            void* record, u8 direction);
// count records of record size bytes, each field in descriptor order; the
// set flag bytes stay. The caller has checked the description
// (NTM_DESC_CHECK) and count x record size against the received block.
void _NTM_SWIXEL_RECORDS(const NTM_TABLE_DESC* d, void* records, u32 count, u8 direction);
// The query with its key values, as far as it is whole. size is the number
// of bytes of the block (received, for direction 1). Refused (0, nothing
// changed) when size is below 20 or the total size exceeds size, and for a
// query without flag 0x400 when its keys and two value areas do not fit the
// total, or a key of a field of the description is not shaped as that field
// (type, offset, size, width inside the value area). 1 when converted.
u8 _NTM_SWIXEL_QUERY(const NTM_TABLE_DESC* d, NTM_QUERY* q, u8 direction, u32 size);

// ---- Field descriptors on the wire --------------------------------------------------
// Bytes per descriptor in a protocol version (68 for 4, else 72).
u32 NTM_FIELD_WIRE_SIZE(u16 version);
// Copies count descriptors of the version's size from wire into host-order
// 72-byte descriptors; the comparison word is cleared (a received
// descriptor never keeps one). The caller has checked count x wire size
// against the received bytes.
void NTM_FIELD_FROM_WIRE(NTM_FIELD_DESC* out, const void* wire, u32 count, u16 version);
// Writes count descriptors in wire order and the version's size.
void NTM_FIELD_TO_WIRE(void* wire, const NTM_FIELD_DESC* in, u32 count, u16 version);
