// The engine's hook table: one process-wide row array (MEM_DB) sorted by
// kind, through which the owner of a table takes part in the engine's work.
// Each call site has its own calling function (_NTM_CALL_*) that fills the
// argument block and walks the rows of its kind. An empty table is the
// normal case: every calling function then gives its no-hook answer.
//
// Rows and the argument block hold pointers and live only in memory, so
// their words are pointer-wide. Main thread only.
#pragma once

#include "db/ntm/ntm.h"

// A table of a base. The local-storage layer completes it; the done hooks
// read its id and set its changed flag.
struct NTM_TABLE {
  u32 id;
  u8 changed;  // records changed since the flag was last cleared
};

enum : u16 {
  NTM_HOOK_SWIXEL = 1,
  NTM_HOOK_BLOB_COMPARE = 2,
  NTM_HOOK_CONTAINER_SET_DATA = 18,
  NTM_HOOK_PRE_INSERT = 21,
  NTM_HOOK_PRE_MODIFY = 22,
  NTM_HOOK_PRE_DELETE = 23,
  NTM_HOOK_DELETE_INTERCEPT = 24,
  NTM_HOOK_MODIFY_INTERCEPT = 25,
  NTM_HOOK_INSERT_INTERCEPT = 26,
  NTM_HOOK_DELETE_RECORD_DONE = 27,
  NTM_HOOK_MODIFY_RECORD_DONE = 28,
  NTM_HOOK_INSERT_RECORD_DONE = 29,
  NTM_HOOK_TABLE_TRIGGER = 30,
  NTM_HOOK_TABLE_EVENT = 31,
};

// Zero-filled before each call; each field filled only by the kinds named.
struct NTM_HOOK_ARGS {
  const NTM_FIELD_DESC* field;       // kind 1
  const void* value1;                // kind 2: the first value (B of the comparison)
  const void* value2;                // kind 2: the second value (A)
  u16 matchKind;                     // kind 2
  i16 result;                        // kind 2, written by the function
  void* data;                        // kind 18: the container data; kind 1: the value to convert
  void* records;                     // kinds 21, 22 records; 23 ids; 24-29 the record; 1 the whole record
  void* record2;                     // kinds 25, 28: the stored record before the change
  u32 count;                         // kinds 21-23: records or ids; 18: the data size
  u8 cascade;                        // kind 23
  u16 event;                         // kind 31; its first byte the direction of kind 1
  u32 tableId, baseId, fieldId;      // kinds 1, 2, 18 (field id); table and base for all
  u32 recordId;                      // kinds 18, 24, 25, 27-29
  const NTM_TABLE_DESC* desc;        // kind 1
};

using NTM_HOOK_PROC = u32 (*)(NTM_HOOK_ARGS* args, std::uintptr_t refCon);

struct NTM_HOOK_ENTRY {
  u16 kind;
  u32 tableId;  // 0: every table
  u32 baseId;   // 0: every base
  u32 fieldId;  // 0: every field; kinds 1 and 2 only
  std::uintptr_t refCon;
  NTM_HOOK_PROC proc;
};

// The table and its row count (rows of one kind lie together, kinds ascending).
extern NTM_HOOK_ENTRY* gNTM_HOOKS;
extern u16 gNTM_HOOK_COUNT;

// Registration. A row goes after the rows of its kind already there (so the
// table stays sorted whatever the order of registration). 1 on success; 0
// while a calling function walks the table, for a null function, or when
// the table is full or memory runs out.
u8 NTM_HOOK_ADD(const NTM_HOOK_ENTRY* row);
// Removes the first row equal in kind, filters, reference word and function.
// 1 when one was removed; 0 when none matched or while a walk runs.
u8 NTM_HOOK_REMOVE(const NTM_HOOK_ENTRY* row);

// 1, -1 or 0 as kind is greater than, less than or equal to the row's kind.
i16 _NTM_HOOK_BS_SEARCH(const void* kind, const void* row);
// 1 with the index of the first row of the kind (index may be null); 0 when
// there is none, also for an empty table.
u8 _NTM_HOOK_BS(u16 kind, u32* index);

// Kind 1: converts a value of a type without a built-in rule through the
// first row whose field filter is 0 or the field's id. 1 when a hook was
// called, 0 when none fits (the caller then applies its default).
u8 _NTM_CALL_SWIXEL(const NTM_FIELD_DESC* field, void* value, u32 tableId, const NTM_TABLE_DESC* d, void* record,
                    u8 direction);
// Kind 2: the first fitting row's result word; 0 without a hook.
i16 _NTM_CALL_BLOB_COMPARE(u32 fieldId, const void* b, const void* a, u16 matchKind);
// Kinds 18 and 21-23: rows in order until one answers non-zero; nothing is returned.
void _NTM_CALL_CONTAINER_SET_DATA(u32 baseId, u32 tableId, u32 fieldId, u32 recordId, void* data, u32 size);
void _NTM_CALL_PRE_INSERT(u32 baseId, u32 tableId, void* records, u32 count);
void _NTM_CALL_PRE_MODIFY(u32 baseId, u32 tableId, void* records, u32 count);
void _NTM_CALL_PRE_DELETE(u32 baseId, u32 tableId, u32* ids, u32 count, u8 cascade);
// Kinds 24-26: 1 when a row answered non-zero (the change is taken over), else 0.
u8 _NTM_CALL_DELETE_INTERCEPT(u32 baseId, u32 tableId, u32 recordId);
u8 _NTM_CALL_MODIFY_INTERCEPT(u32 baseId, u32 tableId, void* record, void* stored, u32 recordId);
u8 _NTM_CALL_INSERT_INTERCEPT(u32 baseId, u32 tableId, void* record);
// Kinds 27-29: mark the table changed, then call every matching row.
void _NTM_CALL_DELETE_RECORD_DONE(u32 baseId, NTM_TABLE* table, void* record, u32 recordId);
void _NTM_CALL_MODIFY_RECORD_DONE(u32 baseId, NTM_TABLE* table, void* record, void* stored, u32 recordId);
void _NTM_CALL_INSERT_RECORD_DONE(u32 baseId, NTM_TABLE* table, void* record, u32 recordId);
// Kinds 30 and 31: every matching row.
void _NTM_CALL_TABLE_TRIGGER(u32 baseId, u32 tableId);
void _NTM_CALL_TABLE_EVENT(u32 baseId, u32 tableId, u16 event);
