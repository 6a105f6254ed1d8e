// The hook table and its calling functions.
#include "db/hook/hook.h"

#include <cstring>

#include "core/mem/mem.h"
#include "core/tools/tools.h"

// Keeps one array of hook rows sorted by kind and calls the rows that match an engine event. Most
// calling functions first ask _NTM_HOOK_BS whether their kind has a row, then fill a zeroed
// argument block and walk that kind's run of rows through WalkRows. Kinds 1 and 2 instead call
// just the first row that fits the field. The walk counter ties registration to calling: while a
// hook runs, adding and removing are refused.
NTM_HOOK_ENTRY* gNTM_HOOKS = nullptr;
u16 gNTM_HOOK_COUNT = 0;

namespace {

// Walks in progress; the registrar refuses changes meanwhile, so a hook that
// registers or removes cannot move the rows under the walk.
u32 gWalking = 0;

// A count rather than a flag, because a hook may set off another calling function: the end of the
// inner walk brings 2 back to 1 and the table stays locked for the outer one.
struct WalkGuard {
  WalkGuard() { ++gWalking; }
  ~WalkGuard() { --gWalking; }
};

// A 0 in the row matches anything, but a 0 in the call does not: a call with table 0 reaches only
// rows whose table filter is 0.
bool RowFits(const NTM_HOOK_ENTRY& r, u32 baseId, u32 tableId) {
  return (r.tableId == 0 || r.tableId == tableId) && (r.baseId == 0 || r.baseId == baseId);
}

// kUntilNonZero lets one row's answer shut out the later rows; kEvery ignores answers, so WalkRows
// then returns false.
enum class Walk { kUntilNonZero, kEvery };

// Calls the matching rows of the kind; true when one answered non-zero and
// the walk stopped there.
bool WalkRows(u16 kind, NTM_HOOK_ARGS* a, Walk how) {
  u32 at;
  if (!_NTM_HOOK_BS(kind, &at)) return false;
  WalkGuard guard;
  for (; at < gNTM_HOOK_COUNT && gNTM_HOOKS[at].kind == kind; ++at) {
    const NTM_HOOK_ENTRY& r = gNTM_HOOKS[at];
    if (!RowFits(r, a->baseId, a->tableId)) continue;
    u32 answer = r.proc(a, r.refCon);
    if (answer != 0 && how == Walk::kUntilNonZero) return true;
  }
  return false;
}

// The first row of kind 1 or 2 whose field filter is 0 or the field id.
const NTM_HOOK_ENTRY* FirstForField(u16 kind, u32 fieldId) {
  u32 at;
  if (!_NTM_HOOK_BS(kind, &at)) return nullptr;
  // Registration order decides: a row with field filter 0 added first hides a later row for the
  // exact field. The table and base filters are not consulted here.
  for (; at < gNTM_HOOK_COUNT && gNTM_HOOKS[at].kind == kind; ++at)
    if (gNTM_HOOKS[at].fieldId == 0 || gNTM_HOOKS[at].fieldId == fieldId) return &gNTM_HOOKS[at];
  return nullptr;
}

// A zero-filled argument block with the call's ids.
NTM_HOOK_ARGS Args(u32 baseId, u32 tableId) {
  NTM_HOOK_ARGS a;
  std::memset(&a, 0, sizeof a);
  a.baseId = baseId;
  a.tableId = tableId;
  return a;
}

}  // namespace

u8 NTM_HOOK_ADD(const NTM_HOOK_ENTRY* row) {
  // At 0xFFFF rows another increment would wrap the u16 count to 0.
  if (!row || !row->proc || gWalking || gNTM_HOOK_COUNT == 0xFFFF) return 0;
  // Stepping past equal kinds keeps registration order within a kind: adding 24 to kinds 21, 24,
  // 24, 30 gives index 3.
  u32 at = 0;
  while (at < gNTM_HOOK_COUNT && gNTM_HOOKS[at].kind <= row->kind) ++at;
  if (!MEM_DB_ADD_INSERT(&gNTM_HOOKS, at, sizeof(NTM_HOOK_ENTRY), 0)) return 0;
  gNTM_HOOKS[at] = *row;
  ++gNTM_HOOK_COUNT;
  return 1;
}

u8 NTM_HOOK_REMOVE(const NTM_HOOK_ENTRY* row) {
  if (!row || gWalking) return 0;
  for (u32 at = 0; at < gNTM_HOOK_COUNT; ++at) {
    const NTM_HOOK_ENTRY& r = gNTM_HOOKS[at];
    if (r.kind == row->kind && r.tableId == row->tableId && r.baseId == row->baseId && r.fieldId == row->fieldId &&
        r.refCon == row->refCon && r.proc == row->proc) {
      // The count drops only after the delete succeeded, so a failure leaves count and rows in
      // step.
      if (!MEM_DB_DELETE_BY_INDEX(&gNTM_HOOKS, sizeof(NTM_HOOK_ENTRY), at)) return 0;
      --gNTM_HOOK_COUNT;
      return 1;
    }
  }
  return 0;
}

i16 _NTM_HOOK_BS_SEARCH(const void* kind, const void* row) {
  u16 k = *static_cast<const u16*>(kind);
  u16 r = static_cast<const NTM_HOOK_ENTRY*>(row)->kind;
  return k > r ? 1 : k < r ? -1 : 0;
}

// Callers walk forward from the index, so it has to be the first row of its run; a later one would
// skip hooks. index is left untouched when nothing is found.
u8 _NTM_HOOK_BS(u16 kind, u32* index) {
  if (!gNTM_HOOKS || gNTM_HOOK_COUNT == 0) return 0;
  u32 at = 0;
  if (!BSEARCH(&kind, &at, gNTM_HOOKS, sizeof(NTM_HOOK_ENTRY), _NTM_HOOK_BS_SEARCH)) return 0;
  if (index) *index = at;
  return 1;
}

u8 _NTM_CALL_SWIXEL(const NTM_FIELD_DESC* field, void* value, u32 tableId, const NTM_TABLE_DESC* d, void* record,
                    u8 direction) {
  // Without a field the id is 0, which fits just the rows whose field filter is 0.
  const NTM_HOOK_ENTRY* r = FirstForField(NTM_HOOK_SWIXEL, field ? field->fieldId : 0);
  if (!r) return 0;
  NTM_HOOK_ARGS a = Args(0, tableId);
  a.field = field;
  a.data = value;
  a.records = record;
  a.fieldId = field ? field->fieldId : 0;
  a.desc = d;
  a.event = direction;  // its first byte on this little-endian host
  WalkGuard guard;
  // The hook's answer is dropped; returning 1 says that a hook ran, which keeps
  // _NTM_SWIXEL_FIELD_DATA from applying its default.
  r->proc(&a, r->refCon);
  return 1;
}

i16 _NTM_CALL_BLOB_COMPARE(u32 fieldId, const void* b, const void* a, u16 matchKind) {
  const NTM_HOOK_ENTRY* r = FirstForField(NTM_HOOK_BLOB_COMPARE, fieldId);
  if (!r) return 0;
  NTM_HOOK_ARGS args = Args(0, 0);
  args.fieldId = fieldId;
  args.value1 = b;
  args.value2 = a;
  args.matchKind = matchKind;
  WalkGuard guard;
  r->proc(&args, r->refCon);
  // The hook reports through args.result, not its return value; if it leaves that word alone, the
  // zero fill makes the outcome 0.
  return args.result;
}

void _NTM_CALL_CONTAINER_SET_DATA(u32 baseId, u32 tableId, u32 fieldId, u32 recordId, void* data, u32 size) {
  // Asked before the block is built, so a call without hooks costs one search; WalkRows searches
  // again for the index.
  if (!_NTM_HOOK_BS(NTM_HOOK_CONTAINER_SET_DATA, nullptr)) return;
  NTM_HOOK_ARGS a = Args(baseId, tableId);
  a.fieldId = fieldId;
  a.recordId = recordId;
  a.data = data;
  a.count = size;
  WalkRows(NTM_HOOK_CONTAINER_SET_DATA, &a, Walk::kUntilNonZero);
}

namespace {

// The result of WalkRows is dropped: a non-zero answer ends the walk but does not tell the caller
// to stop the change.
void PreChange(u16 kind, u32 baseId, u32 tableId, void* records, u32 count, u8 cascade) {
  if (!_NTM_HOOK_BS(kind, nullptr)) return;
  NTM_HOOK_ARGS a = Args(baseId, tableId);
  a.records = records;
  a.count = count;
  a.cascade = cascade;
  WalkRows(kind, &a, Walk::kUntilNonZero);
}

// The first row answering non-zero takes the change over and later rows do not see it; 0 leaves
// the change to the caller.
u8 Intercept(u16 kind, u32 baseId, u32 tableId, void* record, void* stored, u32 recordId) {
  if (!_NTM_HOOK_BS(kind, nullptr)) return 0;
  NTM_HOOK_ARGS a = Args(baseId, tableId);
  a.records = record;
  a.record2 = stored;
  a.recordId = recordId;
  return WalkRows(kind, &a, Walk::kUntilNonZero) ? 1 : 0;
}

void Done(u16 kind, u32 baseId, NTM_TABLE* table, void* record, void* stored, u32 recordId) {
  if (table) table->changed = 1;  // hooks or not
  if (!_NTM_HOOK_BS(kind, nullptr)) return;
  // A null table gives id 0, so just the rows open to every table are called.
  NTM_HOOK_ARGS a = Args(baseId, table ? table->id : 0);
  a.records = record;
  a.record2 = stored;
  a.recordId = recordId;
  WalkRows(kind, &a, Walk::kEvery);
}

}  // namespace

void _NTM_CALL_PRE_INSERT(u32 baseId, u32 tableId, void* records, u32 count) {
  PreChange(NTM_HOOK_PRE_INSERT, baseId, tableId, records, count, 0);
}
void _NTM_CALL_PRE_MODIFY(u32 baseId, u32 tableId, void* records, u32 count) {
  PreChange(NTM_HOOK_PRE_MODIFY, baseId, tableId, records, count, 0);
}
void _NTM_CALL_PRE_DELETE(u32 baseId, u32 tableId, u32* ids, u32 count, u8 cascade) {
  PreChange(NTM_HOOK_PRE_DELETE, baseId, tableId, ids, count, cascade);
}

// Just the id is known here; both record pointers reach the hook as null.
u8 _NTM_CALL_DELETE_INTERCEPT(u32 baseId, u32 tableId, u32 recordId) {
  return Intercept(NTM_HOOK_DELETE_INTERCEPT, baseId, tableId, nullptr, nullptr, recordId);
}
u8 _NTM_CALL_MODIFY_INTERCEPT(u32 baseId, u32 tableId, void* record, void* stored, u32 recordId) {
  return Intercept(NTM_HOOK_MODIFY_INTERCEPT, baseId, tableId, record, stored, recordId);
}
u8 _NTM_CALL_INSERT_INTERCEPT(u32 baseId, u32 tableId, void* record) {
  return Intercept(NTM_HOOK_INSERT_INTERCEPT, baseId, tableId, record, nullptr, 0);
}

void _NTM_CALL_DELETE_RECORD_DONE(u32 baseId, NTM_TABLE* table, void* record, u32 recordId) {
  Done(NTM_HOOK_DELETE_RECORD_DONE, baseId, table, record, nullptr, recordId);
}
void _NTM_CALL_MODIFY_RECORD_DONE(u32 baseId, NTM_TABLE* table, void* record, void* stored, u32 recordId) {
  Done(NTM_HOOK_MODIFY_RECORD_DONE, baseId, table, record, stored, recordId);
}
void _NTM_CALL_INSERT_RECORD_DONE(u32 baseId, NTM_TABLE* table, void* record, u32 recordId) {
  Done(NTM_HOOK_INSERT_RECORD_DONE, baseId, table, record, nullptr, recordId);
}

void _NTM_CALL_TABLE_TRIGGER(u32 baseId, u32 tableId) {
  if (!_NTM_HOOK_BS(NTM_HOOK_TABLE_TRIGGER, nullptr)) return;
  NTM_HOOK_ARGS a = Args(baseId, tableId);
  WalkRows(NTM_HOOK_TABLE_TRIGGER, &a, Walk::kEvery);
}

void _NTM_CALL_TABLE_EVENT(u32 baseId, u32 tableId, u16 event) {
  if (!_NTM_HOOK_BS(NTM_HOOK_TABLE_EVENT, nullptr)) return;
  NTM_HOOK_ARGS a = Args(baseId, tableId);
  a.event = event;
  WalkRows(NTM_HOOK_TABLE_EVENT, &a, Walk::kEvery);
}
