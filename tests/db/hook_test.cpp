/*
 * Registers rows in the global hook table, makes the library's hook calls and checks which rows
 * ran, in what order and with which arguments. The callbacks report through two globals: gCalls
 * collects words for the calls made and gLast keeps an argument block. The fixture clears gCalls
 * before a test and empties the table after it, so rows left by one test can't answer in the next.
 * Several tests depend on the order of the Add calls, because rows of one kind are walked in that
 * order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "db/hook/hook.h"
#include "db/search/search.h"
#include "db_support.h"

namespace {

using dbtest::Id;

// Each call appends the row's reference word; the answer is the word's high byte.
std::vector<std::uintptr_t> gCalls;
// A shallow copy from the latest Record or SwapSynchro call; the pointers in it still belong to
// the caller. SetUp doesn't reset it.
NTM_HOOK_ARGS gLast;

// Reference 0x103 answers 1 and 0x002 answers 0, so a test picks through the reference which row
// ends a walk.
u32 Record(NTM_HOOK_ARGS* a, std::uintptr_t ref) {
  gCalls.push_back(ref);
  gLast = *a;
  return u32(ref >> 8);
}

// The order goes back in a->result, not in the return value. First bytes 3 and 5 as value1 and
// value2 give 3 - 5 = -2.
u32 CompareReversed(NTM_HOOK_ARGS* a, std::uintptr_t ref) {
  gCalls.push_back(ref);
  a->result = i16(-static_cast<const u8*>(a->value2)[0] + static_cast<const u8*>(a->value1)[0]);
  return 0;
}

// Fills in 0xAB bytes, which read the same in either byte order and can't be mistaken for the
// swapped value.
u32 SwapSynchro(NTM_HOOK_ARGS* a, std::uintptr_t ref) {
  gCalls.push_back(ref);
  gLast = *a;
  std::memset(a->data, 0xAB, 4);
  return 0;
}

// Stores the two return values instead of the reference, so {0, 0} in gCalls means that both calls
// were refused.
u32 TriesToRegister(NTM_HOOK_ARGS*, std::uintptr_t) {
  NTM_HOOK_ENTRY row{NTM_HOOK_TABLE_TRIGGER, 0, 0, 0, 99, Record};
  gCalls.push_back(NTM_HOOK_ADD(&row));
  gCalls.push_back(NTM_HOOK_REMOVE(&row));
  return 0;
}

class NtmHooks : public ::testing::Test {
 protected:
  void SetUp() override { gCalls.clear(); }
  void TearDown() override {
    // Removal gets a copy of row 0 because the table itself changes during the call. A refused
    // removal leaves through ASSERT_TRUE, which keeps the loop from running forever.
    while (gNTM_HOOK_COUNT) {
      NTM_HOOK_ENTRY first = gNTM_HOOKS[0];
      ASSERT_TRUE(NTM_HOOK_REMOVE(&first));
    }
    EXPECT_EQ(gNTM_HOOKS, nullptr);
  }
  // A zero table, base or field leaves that filter open, so the row matches whatever the call
  // names.
  static void Add(u16 kind, std::uintptr_t ref, u32 table = 0, u32 base = 0, u32 field = 0,
                  NTM_HOOK_PROC proc = Record) {
    NTM_HOOK_ENTRY row{kind, table, base, field, ref, proc};
    ASSERT_TRUE(NTM_HOOK_ADD(&row));
  }
};

TEST_F(NtmHooks, EmptyTableGivesTheNoHookAnswers) {
  EXPECT_EQ(_NTM_HOOK_BS(NTM_HOOK_DELETE_INTERCEPT, nullptr), 0);
  EXPECT_EQ(_NTM_CALL_DELETE_INTERCEPT(Id("BASE"), Id("TABL"), 5), 0);
  EXPECT_EQ(_NTM_CALL_MODIFY_INTERCEPT(Id("BASE"), Id("TABL"), nullptr, nullptr, 5), 0);
  EXPECT_EQ(_NTM_CALL_INSERT_INTERCEPT(Id("BASE"), Id("TABL"), nullptr), 0);
  u8 a = 1, b = 2;
  EXPECT_EQ(_NTM_CALL_BLOB_COMPARE(Id("BLOB"), &b, &a, 1), 0);
  NTM_FIELD_DESC f{};
  f.type = NTM_TYPE_FSPEC;
  u32 v = 0x01020304;
  EXPECT_EQ(_NTM_CALL_SWIXEL(&f, &v, 0, nullptr, nullptr, 0), 0);
  EXPECT_EQ(v, 0x01020304u);
  NTM_TABLE t{Id("TABL"), 0};
  _NTM_CALL_INSERT_RECORD_DONE(Id("BASE"), &t, nullptr, 5);
  EXPECT_EQ(t.changed, 1) << "done hooks mark the table changed, hooks or not";
}

TEST_F(NtmHooks, RowsStaySortedByKindWhateverTheOrder) {
  Add(29, 1);
  Add(1, 2);
  Add(24, 3);
  Add(2, 4);
  Add(24, 5);
  Add(18, 6);
  ASSERT_EQ(gNTM_HOOK_COUNT, 6);
  std::vector<u16> kinds;
  std::vector<std::uintptr_t> refs;
  for (u32 i = 0; i < gNTM_HOOK_COUNT; ++i) {
    kinds.push_back(gNTM_HOOKS[i].kind);
    refs.push_back(gNTM_HOOKS[i].refCon);
  }
  EXPECT_EQ(kinds, (std::vector<u16>{1, 2, 18, 24, 24, 29}));
  EXPECT_EQ(refs, (std::vector<std::uintptr_t>{2, 4, 6, 3, 5, 1}));
  u32 at = 99;
  // The search gives the first of the equal rows: kinds 1, 2, 18, 24, 24, 29 put it at index 3,
  // from which a walk can go forward.
  EXPECT_EQ(_NTM_HOOK_BS(24, &at), 1);
  EXPECT_EQ(at, 3u);
  EXPECT_EQ(_NTM_HOOK_BS(25, &at), 0);
  u16 k = 24;
  EXPECT_EQ(_NTM_HOOK_BS_SEARCH(&k, &gNTM_HOOKS[0]), 1);
  EXPECT_EQ(_NTM_HOOK_BS_SEARCH(&k, &gNTM_HOOKS[5]), -1);
  EXPECT_EQ(_NTM_HOOK_BS_SEARCH(&k, &gNTM_HOOKS[4]), 0);
}

TEST_F(NtmHooks, InterceptSkipsRowsOfOtherTablesAndStopsAtTheFirstAnswer) {
  Add(24, 0x101, Id("OTHR"));
  Add(24, 0x002, Id("TABL"));
  Add(24, 0x103, 0, Id("BASE"));
  Add(24, 0x104);
  // 0x101 would answer 1 but is filtered out by its table. 0x002 answers 0 and lets the walk go
  // on; 0x103 answers 1 and ends it before 0x104.
  EXPECT_EQ(_NTM_CALL_DELETE_INTERCEPT(Id("BASE"), Id("TABL"), 7), 1);
  EXPECT_EQ(gCalls, (std::vector<std::uintptr_t>{0x002, 0x103}));
  EXPECT_EQ(gLast.recordId, 7u);
  EXPECT_EQ(gLast.tableId, Id("TABL"));
  gCalls.clear();
  // Another base: its filtered row is skipped; the last row answers.
  EXPECT_EQ(_NTM_CALL_DELETE_INTERCEPT(Id("ELSE"), Id("TABL"), 7), 1);
  EXPECT_EQ(gCalls, (std::vector<std::uintptr_t>{0x002, 0x104}));
}

TEST_F(NtmHooks, PreChangeAndContainerWalksStopAtNonZero) {
  Add(21, 0x001);
  Add(21, 0x102);
  Add(21, 0x003);
  u32 ids[2] = {4, 5};
  _NTM_CALL_PRE_INSERT(Id("BASE"), Id("TABL"), ids, 2);
  EXPECT_EQ(gCalls, (std::vector<std::uintptr_t>{1, 0x102}));
  EXPECT_EQ(gLast.count, 2u);
  EXPECT_EQ(gLast.records, ids);
  gCalls.clear();
  // Kinds 23 and 18 have one row here, so these two calls check the arguments handed over rather
  // than the stop.
  Add(23, 0x010);
  _NTM_CALL_PRE_DELETE(Id("BASE"), Id("TABL"), ids, 2, 1);
  EXPECT_EQ(gCalls, (std::vector<std::uintptr_t>{0x010}));
  EXPECT_EQ(gLast.cascade, 1);
  gCalls.clear();
  Add(18, 0x020);
  u8 data[3] = {};
  _NTM_CALL_CONTAINER_SET_DATA(Id("BASE"), Id("TABL"), Id("CONT"), 9, data, 3);
  EXPECT_EQ(gCalls, (std::vector<std::uintptr_t>{0x020}));
  EXPECT_EQ(gLast.fieldId, Id("CONT"));
  EXPECT_EQ(gLast.count, 3u);
  EXPECT_EQ(gLast.recordId, 9u);
}

TEST_F(NtmHooks, DoneTriggerAndEventHooksCallEveryMatchingRow) {
  // Both rows answer 1, which would end an intercept walk; here the second still runs.
  Add(29, 0x101);
  Add(29, 0x102);
  Add(29, 0x103, Id("OTHR"));
  NTM_TABLE t{Id("TABL"), 0};
  u8 record[4] = {};
  _NTM_CALL_INSERT_RECORD_DONE(Id("BASE"), &t, record, 11);
  EXPECT_EQ(gCalls, (std::vector<std::uintptr_t>{0x101, 0x102}));
  EXPECT_EQ(t.changed, 1);
  EXPECT_EQ(gLast.tableId, Id("TABL"));
  EXPECT_EQ(gLast.recordId, 11u);
  gCalls.clear();
  Add(31, 0x201);
  Add(31, 0x202);
  _NTM_CALL_TABLE_EVENT(Id("BASE"), Id("TABL"), 15);
  EXPECT_EQ(gCalls, (std::vector<std::uintptr_t>{0x201, 0x202}));
  EXPECT_EQ(gLast.event, 15);
}

TEST_F(NtmHooks, BlobCompareUsesTheFirstRowForTheField) {
  Add(2, 1, 0, 0, Id("BLB1"), CompareReversed);
  Add(2, 2, 0, 0, 0, CompareReversed);
  Add(2, 3, 0, 0, Id("BLB2"), CompareReversed);
  const u8 a = 5, b = 3;
  // _NTM_CALL_BLOB_COMPARE takes (B, A).
  EXPECT_EQ(_NTM_CALL_BLOB_COMPARE(Id("BLB1"), &b, &a, 1), -2);
  EXPECT_EQ(_NTM_CALL_BLOB_COMPARE(Id("BLB2"), &b, &a, 1), -2);
  EXPECT_EQ(_NTM_CALL_BLOB_COMPARE(Id("ANY "), &b, &a, 1), -2);
  EXPECT_EQ(gCalls, (std::vector<std::uintptr_t>{1, 2, 2})) << "the field-0 row comes before BLB2's";
  // Through the typed comparison of type 15.
  NTM_FIELD_DESC f{};
  f.type = NTM_TYPE_BLOB;
  f.size = 1;
  f.fieldId = Id("BLB1");
  EXPECT_EQ(_NTM_COMPARE(15, &a, 0, &b, 0, 1, 1, &f), -2);
}

TEST_F(NtmHooks, ByteOrderHookReplacesTheDefault) {
  dbtest::Table t;
  u32 at = t.Add(NTM_TYPE_SYNCHRO, 4, Id("SYNC"));
  std::vector<u8> rec = t.Record();
  dbtest::Put32(rec.data() + at, 0x01020304);
  Add(1, 7, 0, 0, Id("ELSE"), SwapSynchro);
  _NTM_SWIXEL_RECORDS(t.Desc(), rec.data(), 1, 1);
  EXPECT_EQ(dbtest::Get32(rec.data() + at), 0x04030201u) << "no row for the field: the default";
  EXPECT_TRUE(gCalls.empty());
  Add(1, 8, 0, 0, Id("SYNC"), SwapSynchro);
  _NTM_SWIXEL_RECORDS(t.Desc(), rec.data(), 1, 1);
  EXPECT_EQ(dbtest::Get32(rec.data() + at), 0xABABABABu);
  EXPECT_EQ(gCalls, (std::vector<std::uintptr_t>{8}));
  EXPECT_EQ(u8(gLast.event), 1) << "the direction in the event's first byte";
  EXPECT_EQ(gLast.records, rec.data());
  EXPECT_EQ(gLast.desc, t.Desc());
}

TEST_F(NtmHooks, RegistrarRefusesChangesDuringAWalk) {
  Add(30, 1, 0, 0, 0, TriesToRegister);
  _NTM_CALL_TABLE_TRIGGER(Id("BASE"), Id("TABL"));
  EXPECT_EQ(gCalls, (std::vector<std::uintptr_t>{0, 0}));
  EXPECT_EQ(gNTM_HOOK_COUNT, 1);
  // Differs from the registered row in the reference alone, 2 against 1, and that is enough for no
  // match.
  NTM_HOOK_ENTRY none{30, 0, 0, 0, 2, TriesToRegister};
  EXPECT_FALSE(NTM_HOOK_REMOVE(&none));
  NTM_HOOK_ENTRY noProc{30, 0, 0, 0, 2, nullptr};
  EXPECT_FALSE(NTM_HOOK_ADD(&noProc));
}

}  // namespace
