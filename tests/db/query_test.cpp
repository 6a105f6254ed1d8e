/*
 * Builds ten records with known contents and checks which of them a query lets through.
 * NTM_QUERY_NEW gives a query with one key per field; a test sets operators and operands, and
 * Fitting runs NTM_QUERY_RECORD_FITS over the records and returns the ids that pass. The last two
 * tests look at the query block itself, how NTM_QUERY_CHECK prepares it and how it is built and
 * copied. Operands are raw host bytes written straight into the block, so their size has to match
 * the field's.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "core/date/date.h"
#include "db/query/query.h"
#include "db_support.h"
#include "gui/wind/wind.h"

namespace {

using dbtest::Id;
using dbtest::Table;
using Bytes = std::vector<u8>;
using Ids = std::set<u32>;

// These numbers index the descriptors and the keys of a fresh query alike, so their order must
// follow the Add calls in Fixture. kHead is the record head that Table supplies itself; with it
// kFieldCount is 9.
enum Field : u32 { kHead, kName, kNumb, kRate, kWhen, kSlot, kFlag, kLink, kNameCase, kFieldCount };

ZKS Slot(bool ranges) {
  ZKS s;
  // Whatever isn't set below stays 0xFF: without ranges the slot runs from day 100 to 200 and
  // still holds no time, as the odd records in the slot cases show.
  std::memset(&s, 0xFF, sizeof s);
  s.from = ZKT{SMPTE_MAKE(0, 0, 0, 0), 100};
  s.to = ZKT{SMPTE_MAKE(23, 59, 59, 0), 200};
  s.owner = 0;
  if (ranges)
    for (auto& day : s.ranges) day[0] = ZKS_RANGE{SMPTE_MAKE(10, 0, 0, 0), SMPTE_MAKE(11, 0, 0, 0)};
  return s;
}

// Ten records: id i, name, number i x 10, rate i x 0.5 (NaN for 3), day
// 100 + i, a slot with ranges for even i, flag i % 2, related id 1000 + i % 3.
struct Fixture {
  Table t;
  std::vector<Bytes> records;
  Fixture() {
    t.Add(NTM_TYPE_STR31, 32, Id("NAME"));
    t.Add(NTM_TYPE_U32_1, 4, Id("NUMB"));
    t.Add(NTM_TYPE_FLOAT, 4, Id("RATE"));
    t.Add(NTM_TYPE_ZKT, 8, Id("WHEN"));
    t.Add(NTM_TYPE_ZKS, sizeof(ZKS), Id("SLOT"));
    t.Add(NTM_TYPE_BOOL, 1, Id("FLAG"));
    t.Add(NTM_TYPE_U32_2, 4, Id("LINK"), NTM_FIELD_LINK_WORD);
    t.Add(NTM_TYPE_STR31, 32, Id("NAMC"), NTM_FIELD_CASE);
    const char* names[] = {"Alpha", "beta", "Gamma", "delta", "ALPHA", "alphabet", "Beta", "epsilon", ""};
    for (u32 i = 1; i <= 10; ++i) {
      Bytes r = t.Record();
      dbtest::Put32(r.data(), i);
      Set(r, kHead, nullptr, 0);
      // Record 10 gets no name and no number, so their set flags stay clear. Record 9 has an empty
      // name that is set, which lets the cases tell empty from unset.
      if (i <= 9) {
        Set(r, kName, nullptr, 0);
        dbtest::PutStr(Value(r, kName), names[i - 1]);
        Set(r, kNameCase, nullptr, 0);
        dbtest::PutStr(Value(r, kNameCase), names[i - 1]);
        u32 n = i * 10;
        Set(r, kNumb, &n, 4);
      }
      f32 rate = i == 3 ? std::nanf("") : f32(i) * 0.5f;
      Set(r, kRate, &rate, 4);
      ZKT when{0, i32(100 + i)};
      Set(r, kWhen, &when, 8);
      ZKS slot = Slot(i % 2 == 0);
      Set(r, kSlot, &slot, sizeof slot);
      u8 flag = i % 2;
      Set(r, kFlag, &flag, 1);
      Set(r, kLink, &i, 4);
      // The related id lies in the four bytes ahead of the value: 1001 for records 1, 4, 7 and 10.
      dbtest::Put32(Value(r, kLink) - 4, 1000 + i % 3);
      records.push_back(r);
    }
  }
  u8* Value(Bytes& r, u32 field) { return r.data() + t.Field(field)->offset; }
  // n must be no larger than the field, whose set flag is the byte right behind the value. A null
  // v sets the flag and leaves the value.
  void Set(Bytes& r, u32 field, const void* v, u32 n) {
    if (v) std::memcpy(Value(r, field), v, n);
    r[t.Field(field)->offset + t.Field(field)->size] = 1;
  }
  Ids Fitting(const NTM_QUERY* q) {
    Ids ids;
    for (const Bytes& r : records)
      if (NTM_QUERY_RECORD_FITS(q, t.Desc(), r.data())) ids.insert(dbtest::Get32(r.data()));
    return ids;
  }
};

// One key's settings: field, operator, operands, extra key flags.
struct KeySet {
  u32 field;
  u16 op;
  Bytes from, to;
  u32 flags = 0;
};

template <class T>
Bytes V(T v) {
  Bytes b(sizeof(T));
  std::memcpy(b.data(), &v, sizeof(T));
  return b;
}
Bytes S(const char* s) {
  Bytes b(32, 0);
  dbtest::PutStr(b.data(), s);
  return b;
}

struct QueryCase {
  const char* what;
  std::vector<KeySet> keys;
  u32 queryFlags;
  Ids expected;
};

const Ids kAll = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

void Apply(NTM_QUERY* q, const KeySet& k) {
  NTM_QUERY_KEY* key = _NTM_QUERY_GET_Nth_KEY(q, k.field);
  key->op = k.op;
  // Added to the flags the key already has; overwriting would lose the case and link flags taken
  // over from the field.
  key->flags |= k.flags;
  u8 *from, *to;
  NTM_QUERY_GET_KEY_VALUE_BASE_BY_QK(q, key, &from, &to);
  if (!k.from.empty()) std::memcpy(from, k.from.data(), k.from.size());
  if (!k.to.empty()) std::memcpy(to, k.to.data(), k.to.size());
}

TEST(NtmQueryFits, OperatorsOverEveryKindOfField) {
  const Bytes none;
  const Bytes link1001 = [] {
    Bytes b(8, 0);
    dbtest::Put32(b.data(), 1001);
    return b;
  }();
  // Operators 6 and 7 leave the bound out, 8 and 9 take it in. Record 10 has no number and
  // compares as 0, hence its place in "less" and "at most". The NaN in record 3 equals 1.0 but is
  // neither less nor greater. For slots, 4 and 5 both ask whether the time lies inside. Number at
  // least 50 gives 5 to 9 and the flag gives the odd ids: AND leaves 5, 7 and 9, OR gives 1, 3 and
  // 5 to 9.
  const std::vector<QueryCase> cases = {
      {"fresh query fits every record", {}, 0, kAll},
      {"fresh query with OR of fields fits none", {}, NTM_QUERY_OR, {}},
      {"string equal ignores case", {{kName, 4, S("alpha"), none}}, 0, {1, 5}},
      {"string equal with the case flag", {{kNameCase, 4, S("Alpha"), none}}, 0, {1}},
      {"string not equal", {{kName, 5, S("alpha"), none}}, 0, {2, 3, 4, 6, 7, 8, 9, 10}},
      {"begins with", {{kName, 11, S("AL"), none}}, 0, {1, 5, 6}},
      {"contains", {{kName, 12, S("ET"), none}}, 0, {2, 6, 7}},
      {"contains with the case flag", {{kNameCase, 12, S("ET"), none}}, 0, {}},
      {"does not contain", {{kName, 13, S("ET"), none}}, 0, {1, 3, 4, 5, 8, 9, 10}},
      {"ends with", {{kName, 14, S("TA"), none}}, 0, {2, 4, 7}},
      {"ends with, case flag", {{kNameCase, 14, S("ta"), none}}, 0, {2, 4, 7}},
      {"ends with, case flag, other case", {{kNameCase, 14, S("TA"), none}}, 0, {}},
      {"ends with a longer operand", {{kNameCase, 14, S("xdelta"), none}}, 0, {}},
      {"ends with an empty operand", {{kNameCase, 14, S(""), none}}, 0, {}},
      {"field empty", {{kName, 16, none, none}}, 0, {10}},
      {"field set", {{kName, 17, none, none}}, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"range takes both ends", {{kNumb, 1, V<u32>(30), V<u32>(50)}}, 0, {3, 4, 5}},
      {"outside", {{kNumb, 2, V<u32>(30), V<u32>(50)}}, 0, {1, 2, 6, 7, 8, 9, 10}},
      {"less", {{kNumb, 6, V<u32>(30), none}}, 0, {1, 2, 10}},
      {"greater", {{kNumb, 7, V<u32>(80), none}}, 0, {9}},
      {"at most", {{kNumb, 8, V<u32>(20), none}}, 0, {1, 2, 10}},
      {"at least", {{kNumb, 9, V<u32>(90), none}}, 0, {9}},
      {"operator 3 never", {{kNumb, 3, V<u32>(30), none}}, 0, {}},
      {"operator 10 never", {{kNumb, 10, V<u32>(30), none}}, 0, {}},
      {"operator 15 never", {{kNumb, 15, V<u32>(30), none}}, 0, {}},
      {"operator 18 never", {{kNumb, 18, V<u32>(30), none}}, 0, {}},
      {"operator 99 never", {{kNumb, 99, V<u32>(30), none}}, 0, {}},
      {"float equal: NaN equals anything", {{kRate, 4, V<f32>(1.0f), none}}, 0, {2, 3}},
      {"float less", {{kRate, 6, V<f32>(1.0f), none}}, 0, {1}},
      {"float greater", {{kRate, 7, V<f32>(4.0f), none}}, 0, {9, 10}},
      {"date at least", {{kWhen, 9, V(ZKT{0, 108}), none}}, 0, {8, 9, 10}},
      {"date range", {{kWhen, 1, V(ZKT{0, 102}), V(ZKT{0, 103})}}, 0, {2, 3}},
      {"slot holds the time (4)", {{kSlot, 4, V(ZKT{SMPTE_MAKE(10, 30, 0, 0), 150}), none}}, 0, {2, 4, 6, 8, 10}},
      {"slot holds the time (5)", {{kSlot, 5, V(ZKT{SMPTE_MAKE(10, 30, 0, 0), 150}), none}}, 0, {2, 4, 6, 8, 10}},
      {"boolean", {{kFlag, 4, V<u8>(1), none}}, 0, {1, 3, 5, 7, 9}},
      {"AND across fields", {{kNumb, 9, V<u32>(50), none}, {kFlag, 4, V<u8>(1), none}}, 0, {5, 7, 9}},
      {"OR across fields", {{kNumb, 9, V<u32>(50), none}, {kFlag, 4, V<u8>(1), none}}, NTM_QUERY_OR,
       {1, 3, 5, 6, 7, 8, 9}},
      {"flag 0x4 fits all", {{kNumb, 3, V<u32>(0), none}}, NTM_QUERY_NO_KEY, kAll},
      {"a used-up key is skipped", {{kNumb, 3, V<u32>(0), none, NTM_KEY_USED}}, 0, kAll},
  };
  Fixture fx;
  for (const QueryCase& c : cases) {
    SCOPED_TRACE(c.what);
    NTM_QUERY* q = NTM_QUERY_NEW(fx.t.Desc());
    ASSERT_NE(q, nullptr);
    q->flags |= c.queryFlags;
    for (const KeySet& k : c.keys) Apply(q, k);
    EXPECT_EQ(fx.Fitting(q), c.expected);
    NTM_QUERY_DISPOSE(&q);
  }
}

TEST(NtmQueryFits, RelatedIdWordWithBit22) {
  Fixture fx;
  struct Case {
    u16 op;
    Ids expected;
  };
  // Operators 4 and 5 work on the link word; 7 and 1 fit no record.
  for (const Case& c : std::vector<Case>{{4, {1, 4, 7, 10}}, {5, {2, 3, 5, 6, 8, 9}}, {7, {}}, {1, {}}}) {
    SCOPED_TRACE(c.op);
    NTM_QUERY* q = NTM_QUERY_NEW(fx.t.Desc());
    NTM_QUERY_KEY* k = _NTM_QUERY_GET_Nth_KEY(q, kLink);
    k->op = c.op;
    k->flags |= NTM_KEY_LINK;
    u8* from;
    NTM_QUERY_GET_KEY_VALUE_BASE_BY_QK(q, k, &from, nullptr);
    dbtest::Put32(from - 4, 1001);
    // Record 5 has the value 5 too, yet operator 4 leaves it out because its link word is 1002.
    dbtest::Put32(from, 5);  // the value itself is not looked at
    EXPECT_EQ(fx.Fitting(q), c.expected);
    NTM_QUERY_DISPOSE(&q);
  }
}

// A query block with one more key on a field than NTM_QUERY_NEW gives;
// both keys share the field's operand.
Bytes WithSecondKey(Fixture& fx, u32 field) {
  NTM_QUERY* base = NTM_QUERY_NEW(fx.t.Desc());
  const u32 keys = base->keyCount, area = base->areaSize;
  // The header has 20 bytes, a key 24, and two operand areas follow. The extra key moves both
  // areas 24 bytes further on; they aren't copied and start as zeros.
  const u32 total = 20 + 24 * (keys + 1) + 2 * area;
  Bytes block(total, 0);
  std::memcpy(block.data(), base, 20 + 24 * keys);
  std::memcpy(block.data() + 20 + 24 * keys, _NTM_QUERY_GET_Nth_KEY(base, field), 24);
  // The query lives in the vector, so it must not go to NTM_QUERY_DISPOSE, and the vector has to
  // outlive q.
  auto* q = reinterpret_cast<NTM_QUERY*>(block.data());
  q->keyCount = u16(keys + 1);
  q->totalSize = total;
  NTM_QUERY_DISPOSE(&base);
  return block;
}

TEST(NtmQueryFits, KeysOfOneFieldJoinByAndOrByBit28) {
  Fixture fx;
  for (bool orKeys : {false, true}) {
    SCOPED_TRACE(orKeys);
    Bytes block = WithSecondKey(fx, kName);
    auto* q = reinterpret_cast<NTM_QUERY*>(block.data());
    NTM_QUERY_KEY* first = _NTM_QUERY_GET_Nth_KEY(q, kName);
    NTM_QUERY_KEY* second = _NTM_QUERY_GET_Nth_KEY(q, q->keyCount - 1u);
    // The comparison ignores case: names 1, 5 and 6 begin with "a", and 1, 2, 3, 4, 5 and 7 end
    // with it. AND leaves 1 and 5, OR gives 1 to 7.
    first->op = 11;   // begins with "a"
    second->op = 14;  // ends with "a"
    if (orKeys) first->flags |= NTM_KEY_OR;
    u8* from;
    NTM_QUERY_GET_KEY_VALUE_BASE_BY_QK(q, first, &from, nullptr);
    dbtest::PutStr(from, "a");
    EXPECT_EQ(fx.Fitting(q), orKeys ? (Ids{1, 2, 3, 4, 5, 6, 7}) : (Ids{1, 5}));
  }
}

TEST(NtmQueryCheck, PreparesKeysAndFlags) {
  Fixture fx;
  NTM_QUERY* q = NTM_QUERY_NEW(fx.t.Desc());
  u8 *from, *to;
  // Operands everywhere first.
  for (u32 i = 0; i < kFieldCount; ++i) {
    NTM_QUERY_GET_KEY_VALUE_BASE_BY_QK(q, _NTM_QUERY_GET_Nth_KEY(q, i), &from, &to);
    // A non-zero fill lets the test see which operands the check clears.
    std::memset(from, 0x5A, _NTM_QUERY_GET_Nth_KEY(q, i)->valueSize);
    std::memset(to, 0x5A, _NTM_QUERY_GET_Nth_KEY(q, i)->valueSize);
  }
  ASSERT_TRUE(NTM_QUERY_CHECK(fx.t.Desc(), q));
  // The mask 0xE covers the no-key, one-key and several-key flags. The check sets one of them
  // afresh at each call, here for none, one and then two keys in use.
  EXPECT_EQ(q->flags & 0xE, NTM_QUERY_NO_KEY);
  NTM_QUERY_GET_KEY_VALUE_BASE_BY_QK(q, _NTM_QUERY_GET_Nth_KEY(q, kNumb), &from, &to);
  EXPECT_EQ(dbtest::Get32(from), 0u) << "unused: both operands zeroed";
  EXPECT_EQ(dbtest::Get32(to), 0u);

  dbtest::Put32(from, 7);
  dbtest::Put32(to, 9);
  _NTM_QUERY_GET_Nth_KEY(q, kNumb)->op = 1;
  ASSERT_TRUE(NTM_QUERY_CHECK(fx.t.Desc(), q));
  EXPECT_EQ(q->flags & 0xE, NTM_QUERY_ONE_KEY);
  EXPECT_EQ(dbtest::Get32(to), 9u) << "a range keeps its TO operand";

  _NTM_QUERY_GET_Nth_KEY(q, kNumb)->op = 7;
  _NTM_QUERY_GET_Nth_KEY(q, kFlag)->op = 4;
  ASSERT_TRUE(NTM_QUERY_CHECK(fx.t.Desc(), q));
  EXPECT_EQ(q->flags & 0xE, NTM_QUERY_KEYS);
  EXPECT_EQ(dbtest::Get32(from), 7u);
  EXPECT_EQ(dbtest::Get32(to), 0u) << "operator 7: TO zeroed";

  _NTM_QUERY_GET_Nth_KEY(q, kFlag)->fieldId = Id("GONE");
  // The counter is global and may have counted before, so the test looks at the difference: a key
  // whose field is gone gives one beep.
  const u32 beeps = gWIND_BEEP_COUNT;
  EXPECT_FALSE(NTM_QUERY_CHECK(fx.t.Desc(), q));
  EXPECT_EQ(gWIND_BEEP_COUNT, beeps + 1);
  NTM_QUERY_DISPOSE(&q);
}

TEST(NtmQueryNew, RawCopyAndCloneAndKeys) {
  Fixture fx;
  // The flag has to be set before NTM_QUERY_NEW, which answers it with NTM_QUERY_RAW in the new
  // query.
  fx.t.Desc()->flags |= NTM_TABLE_RAW_COPY;
  NTM_QUERY* q = NTM_QUERY_NEW(fx.t.Desc());
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->flags, NTM_QUERY_RAW);
  EXPECT_EQ(q->keyCount, kFieldCount);
  // The header has 20 bytes, the nine keys 24 each, and the two areas are as long as a record, so
  // a key's value offset can equal the field's offset.
  EXPECT_EQ(q->totalSize, 20 + 24 * kFieldCount + 2 * fx.t.RecordSize());
  const NTM_QUERY_KEY* k = _NTM_QUERY_GET_Nth_KEY(q, kLink);
  EXPECT_EQ(k->fieldId, Id("LINK"));
  EXPECT_EQ(k->flags, NTM_FIELD_LINK_WORD);
  EXPECT_EQ(k->valueOffset, fx.t.Field(kLink)->offset);
  NTM_QUERY* c = NTM_QUERY_CLONE(q);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(std::memcmp(c, q, q->totalSize), 0);
  EXPECT_EQ(NTM_QUERY_CLONE(nullptr), nullptr);
  EXPECT_EQ(NTM_QUERY_NEW(nullptr), nullptr);
  EXPECT_FALSE(NTM_QUERY_GET_KEY_VALUE_BASE_BY_QK(nullptr, k, nullptr, nullptr));
  EXPECT_FALSE(NTM_QUERY_GET_KEY_VALUE_BASE_BY_QK(q, nullptr, nullptr, nullptr));
  EXPECT_FALSE(NTM_QUERY_RECORD_FITS(nullptr, fx.t.Desc(), fx.records[0].data()));
  NTM_QUERY_DISPOSE(&q);
  NTM_QUERY_DISPOSE(&c);
}

}  // namespace
