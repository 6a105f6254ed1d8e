/*
 * Checks the value comparison, the binary searches and the record sorts with small hand-made
 * inputs. Byte builders turn each value into the raw layout that _NTM_COMPARE reads, and a table
 * of cases runs them through it by type, match kind and field flags. The search tests pass the
 * record number that breaks ties in the global gNTM_SEARCH_RECNUM, which has to be set before a
 * search. The sort tests build records in a SortFixture, sort them in place and read back the
 * order of their ids.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "comms/cls/cls.h"
#include "core/date/date.h"
#include "core/fs/fs.h"
#include "core/mem/mem.h"
#include "core/tools/tools.h"
#include "db/search/search.h"
#include "db_support.h"

namespace {

using dbtest::Id;
using dbtest::Table;
using Bytes = std::vector<u8>;

// Copies the object's bytes as they lie in memory, padding included, so T has to be trivially
// copyable.
template <class T>
Bytes Val(T v) {
  Bytes b(sizeof(T));
  std::memcpy(b.data(), &v, sizeof(T));
  return b;
}

// The size is that of the whole field, not of the text. The compare test hands it on as the field
// size, so each case gives the size that goes with its type, such as 16 for type 8 and 256 for
// type 11.
Bytes Str(const char* s, u32 size = 32) {
  Bytes b(size, 0);
  dbtest::PutStr(b.data(), s);
  return b;
}

// The arguments come day first, while ZKT holds the time first.
Bytes Zkt(i32 day, SMPTERec time) { return Val(ZKT{time, day}); }

Bytes Zkd(u16 days, u8 hours) {
  ZKD d{};
  d.days = days;
  d.hours = hours;
  return Val(d);
}

// Transport and port are the same in every address, so two of them differ in the host text alone.
Bytes Adr(const char* host) {
  CLS_ADR a;
  CLS_ADR_INIT(&a);
  a.transport = CLS_KIND_TCP;
  dbtest::PutStr(a.host, host);
  a.port = 80;
  return Val(a);
}

Bytes Fspec(const char* name) {
  ZK_FSPEC f{};
  dbtest::PutStr(f.name, name);
  return Val(f);
}

// Byte 0 differs between containers on purpose: "beta" gets 4 and "ALPHA" gets 5. A comparison
// that began at the front would put beta first, while the case expects it after ALPHA.
Bytes Container(const char* name) {
  Bytes b(96, 0);
  dbtest::PutStr(b.data() + 60, name);
  b[0] = u8(std::strlen(name));  // the words before the name do not count
  return b;
}

// Both times follow from the day, so heads with different days differ in everything behind the
// flags. The id-only cases rely on this to show that the rest is ignored.
Bytes Head(u32 id, u32 flags, i32 day) {
  NTM_RECORD_HEAD h{id, flags, ZKT{1, day}, ZKT{2, day}};
  return Val(h);
}

// Every weekday's first range 10:00 to 11:00, days 100 to 200.
Bytes Slot() {
  ZKS s;
  // Only the first range of each day is set below; the other ranges keep all bits set.
  std::memset(&s, 0xFF, sizeof s);
  s.from = ZKT{SMPTE_MAKE(0, 0, 0, 0), 100};
  s.to = ZKT{SMPTE_MAKE(23, 59, 59, 0), 200};
  s.owner = 0;
  for (auto& day : s.ranges) day[0] = ZKS_RANGE{SMPTE_MAKE(10, 0, 0, 0), SMPTE_MAKE(11, 0, 0, 0)};
  return Val(s);
}

// Orders u32 values backwards, so 1 against 2 gives 1 where the plain order gives -1. The offset
// applies to b alone, because a is the bare key and b the start of an element. The values are
// copied out, as an element need not be aligned.
i16 Reversed(const void* a, const void* b, const NTM_COMPARE_CTX*, u32 offset) {
  u32 x, y;
  std::memcpy(&x, a, 4);
  std::memcpy(&y, static_cast<const u8*>(b) + offset, 4);
  return x < y ? 1 : x > y ? -1 : 0;
}

struct CompareCase {
  const char* what;
  u16 type;
  Bytes a, b;
  // The kind of match passed to _NTM_COMPARE. The same two values can give different answers under
  // different kinds, as the slot cases show for 4 and 5.
  u16 match;
  u32 flags;  // field flags; ~0u: no descriptor
  int sign;   // expected sign; 2: any non-zero
};

// Only the low 16 bits of the result count: 0x10000 would be taken as equal, and 0xFFFF as less.
int SignOf(i32 v) { return i16(v) > 0 ? 1 : i16(v) < 0 ? -1 : 0; }

// A NaN on either side compares as equal, as do values of types 15, 27, 28 and 29 that differ.
// Types 0 and 30 give 1 even for two equal values, so a result of 0 cannot be had from them.
TEST(NtmCompare, EachTypeOrdersItsValues) {
  const f32 nanf = std::nanf("");
  const f64 nand = std::nan("");
  const u32 none = ~0u;
  const std::vector<CompareCase> cases = {
      {"u32 unsigned", 1, Val<u32>(0xFFFFFFFF), Val<u32>(1), 1, 0, 1},
      {"u32 type 21", 21, Val<u32>(5), Val<u32>(7), 1, 0, -1},
      {"u16 unsigned", 4, Val<u16>(0xFFFF), Val<u16>(1), 1, 0, 1},
      {"s32 signed", 5, Val<i32>(-1), Val<i32>(1), 1, 0, -1},
      {"s16 signed", 6, Val<i16>(-1), Val<i16>(1), 1, 0, -1},
      {"boolean signed byte", 16, Val<u8>(0x80), Val<u8>(1), 1, 0, -1},
      {"float", 7, Val<f32>(2), Val<f32>(1), 1, 0, 1},
      {"float NaN first", 7, Val<f32>(nanf), Val<f32>(1), 1, 0, 0},
      {"float NaN second", 7, Val<f32>(-5), Val<f32>(nanf), 1, 0, 0},
      {"double", 26, Val<f64>(-2), Val<f64>(1), 1, 0, -1},
      {"double NaN", 26, Val<f64>(nand), Val<f64>(3), 1, 0, 0},
      {"record by id only", 22, Head(5, 0x80000000u, 9), Head(5, 0, 1), 1, 0, 0},
      {"record id unsigned", 22, Head(0xFFFFFFF0u, 0, 0), Head(5, 0, 9), 1, 0, 1},
      {"synchro", 25, Val<u32>(0x80000000u), Val<u32>(2), 1, 0, 1},
      {"text order", 9, Str("b"), Str("AA"), 1, 0, 1},
      {"kind 19 lengths first", 9, Str("zz"), Str("aaa"), 19, 0, -1},
      {"kind 19 then text", 9, Str("ab"), Str("AC"), 19, 0, -1},
      {"case ignored", 9, Str("abc"), Str("ABC"), 4, 0, 0},
      {"case ignored without descriptor", 9, Str("abc"), Str("ABC"), 4, none, 0},
      {"case kept with 0x1000", 9, Str("abc"), Str("ABC"), 4, NTM_FIELD_CASE, 2},
      {"begins", 8, Str("abcd", 16), Str("AB", 16), 11, 0, 0},
      {"begins not", 8, Str("ab", 16), Str("abc", 16), 11, 0, 2},
      {"begins case kept", 8, Str("abcd", 16), Str("AB", 16), 11, NTM_FIELD_CASE, 2},
      {"contains", 10, Str("xabcx", 64), Str("ABC", 64), 12, 0, 0},
      {"contains case kept", 10, Str("xabcx", 64), Str("ABC", 64), 13, NTM_FIELD_CASE, -1},
      {"ends", 11, Str("xabc", 256), Str("BC", 256), 14, 0, 0},
      {"ends case kept", 11, Str("xabc", 256), Str("bc", 256), 14, NTM_FIELD_CASE, 0},
      {"ends case kept differs", 11, Str("xabc", 256), Str("BC", 256), 14, NTM_FIELD_CASE, 2},
      {"bc does not end with abc", 9, Str("bc"), Str("abc"), 14, 0, 2},
      {"bc does not end with abc, case kept", 9, Str("bc"), Str("abc"), 14, NTM_FIELD_CASE, 2},
      {"empty operand ends nothing", 9, Str("abc"), Str(""), 14, 0, 2},
      {"empty operand ends nothing, case kept", 9, Str("abc"), Str(""), 14, NTM_FIELD_CASE, 2},
      {"address by its text", 13, Adr("alpha"), Adr("BETA"), 1, 0, -1},
      {"address case ignored", 13, Adr("Alpha"), Adr("alpha"), 1, 0, 0},
      {"file name case ignored", 14, Fspec("Clip"), Fspec("clip"), 1, 0, 0},
      {"file name order", 14, Fspec("b"), Fspec("A"), 1, 0, 1},
      {"container by its name", 23, Container("beta"), Container("ALPHA"), 1, 0, 1},
      {"blob without a hook", 15, Str("a", 8), Str("b", 8), 1, 0, 0},
      {"time of day", 18, Val<u32>(SMPTE_MAKE(1, 0, 0, 0)), Val<u32>(SMPTE_MAKE(0, 59, 0, 0)), 1, 0, 1},
      {"time of day equal", 18, Val<u32>(SMPTE_MAKE(1, 0, 0, 0)), Val<u32>(SMPTE_MAKE(1, 0, 0, 0)), 1, 0, 0},
      {"date and time", 19, Zkt(10, 0), Zkt(11, 0), 1, 0, -1},
      {"date and time equal", 19, Zkt(11, 5), Zkt(11, 5), 1, 0, 0},
      {"duration", 20, Zkd(2, 0), Zkd(1, 5), 1, 0, 1},
      {"slot holds the time (4)", 24, Slot(), Zkt(150, SMPTE_MAKE(10, 30, 0, 0)), 4, 0, 0},
      {"slot misses the time (4)", 24, Slot(), Zkt(150, SMPTE_MAKE(12, 0, 0, 0)), 4, 0, -1},
      {"slot holds the time (5)", 24, Slot(), Zkt(150, SMPTE_MAKE(10, 30, 0, 0)), 5, 0, -1},
      {"slot misses the time (5)", 24, Slot(), Zkt(250, SMPTE_MAKE(10, 30, 0, 0)), 5, 0, 0},
      {"slot start (6)", 24, Slot(), Zkt(150, 0), 6, 0, 1},
      {"slot end (7)", 24, Slot(), Zkt(150, 0), 7, 0, -1},
      {"slot order", 24, Slot(), Slot(), 1, 0, 0},
      {"utf-8 63 equal", 27, Str("a", 64), Str("b", 64), 1, 0, 0},
      {"utf-8 255 equal", 28, Str("a", 256), Str("b", 256), 1, 0, 0},
      {"opaque equal", 29, Str("a", 8), Str("b", 8), 1, 0, 0},
      {"above 29", 30, Val<u32>(1), Val<u32>(1), 1, 0, 1},
      {"type 0", 0, Val<u32>(1), Val<u32>(1), 1, 0, 1},
  };
  for (const CompareCase& c : cases) {
    SCOPED_TRACE(c.what);
    NTM_FIELD_DESC f{};
    f.type = c.type;
    f.size = u32(c.a.size());
    // The marker for no descriptor must not reach the flags, where it would set every bit. The
    // call below passes a null descriptor for it instead.
    f.flags = c.flags == none ? 0 : c.flags;
    f.fieldId = Id("FLD1");
    // The second value sits inside a larger element, as in an index.
    Bytes second(8, 0xEE);
    second.insert(second.end(), c.b.begin(), c.b.end());
    // The first value starts at offset 0 and the second at 8, behind the filler. Code that dropped
    // the second offset would compare with 0xEE bytes.
    i32 r = _NTM_COMPARE(c.type, c.a.data(), 0, second.data(), 8, f.size, c.match, c.flags == none ? nullptr : &f);
    if (c.sign == 2) {
      EXPECT_NE(SignOf(r), 0);
    } else {
      EXPECT_EQ(SignOf(r), c.sign);
    }
  }
}

// Registering a function twice gives the same handle, so a handle can be kept in a descriptor.
// Handle 0 stands for no function, and a handle that was never given out yields null.
TEST(NtmCompare, FieldsOwnComparisonComesFirst) {
  NTM_FIELD_DESC f{};
  f.type = NTM_TYPE_U32_1;
  f.size = 4;
  f.compare = NTM_COMPARE_REGISTER(Reversed);
  ASSERT_NE(f.compare, 0u);
  EXPECT_EQ(NTM_COMPARE_REGISTER(Reversed), f.compare);
  EXPECT_EQ(NTM_COMPARE_REGISTER(nullptr), 0u);
  EXPECT_EQ(NTM_COMPARE_GET(0), nullptr);
  EXPECT_EQ(NTM_COMPARE_GET(f.compare + 1000), nullptr);
  Bytes a = Val<u32>(1), b = Val<u32>(2);
  // The numeric order of 1 and 2 would give -1; the 1 can only come from Reversed.
  EXPECT_EQ(_NTM_COMPARE(1, a.data(), 0, b.data(), 0, 4, 1, &f), 1);
  // Even a type without an order uses it.
  EXPECT_EQ(_NTM_COMPARE(29, a.data(), 0, b.data(), 0, 4, 1, &f), 1);
}

// ---- Binary search -------------------------------------------------------------------

struct Element {
  u32 value;
  // Decides the order among equal values; the arrays are sorted by value first and by this second.
  u32 recnum;
};

// Sets the tie-breaking record number anew for each search, so nothing is left over from an
// earlier one. On entry pos holds the index to start from, on return the place found. A count of 0
// is replaced by the size of the vector, so this helper never passes 0 on.
u8 Search(const std::vector<Element>& a, u32 key, u32 word, u32* pos, u32 count = 0) {
  gNTM_SEARCH_RECNUM = word;
  NTM_COMPARE_CTX ctx{1, 1, 8, 0, 0, 0};
  return _NTM_BSEARCH_EXEXTENDED(&key, pos, a.data(), sizeof(Element), _NTM_BS_UL, &ctx, 0,
                                 count ? count : u32(a.size()));
}

// The found flag speaks of the value alone: key 3 with record number 6 is reported as found
// although no such pair exists. Its position is 3, between record 5 at index 2 and record 9 at
// index 3, which is where the pair would be inserted.
TEST(NtmSearch, RecordNumberBreaksTiesAmongEqualValues) {
  const std::vector<Element> a = {{1, 0}, {3, 4}, {3, 5}, {3, 9}, {5, 2}};
  struct Case {
    const char* what;
    u32 key, word, start;
    u8 found;
    u32 pos;
  };
  const std::vector<Case> cases = {
      {"word 0: the first equal value", 3, 0, 0, 1, 1},
      {"word 0xFFFFFFFF: after the last", 3, 0xFFFFFFFF, 0, 1, 4},
      {"exact record number", 3, 5, 0, 1, 2},
      {"record number between", 3, 6, 0, 1, 3},
      {"missing value: its place", 4, 0, 0, 0, 4},
      {"before everything", 0, 0, 0, 0, 0},
      {"after everything", 9, 0, 0, 0, 5},
      {"start at the count", 1, 0, 5, 0, 5},
      {"start beyond the count", 1, 0, 7, 0, 5},
      {"start above the value", 1, 0, 2, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Goes in as the start index, so it must be set again for each case. Starting at 2 hides the
    // value 1 at index 0, and the answer is then not found, at 2.
    u32 pos = c.start;
    EXPECT_EQ(Search(a, c.key, c.word, &pos), c.found);
    EXPECT_EQ(pos, c.pos);
  }
}

// Value and record number are both equal at indexes 1 to 4. A hit on any of them has to end at the
// first, index 1.
TEST(NtmSearch, ExactHitWalksBackOverDuplicates) {
  const std::vector<Element> a = {{1, 0}, {3, 2}, {3, 2}, {3, 2}, {3, 2}};
  u32 pos = 0;
  EXPECT_EQ(Search(a, 3, 2, &pos), 1);
  EXPECT_EQ(pos, 1u);
}

TEST(NtmSearch, CountZeroReadsTheBlockAndNoArrayFindsNothing) {
  // The block must come from the memory manager, because with a count of 0 the number of elements
  // is taken from the block: 24 bytes at 8 each make 3.
  auto* block = static_cast<Element*>(MEM_NEW_PTR(3 * sizeof(Element), 0));
  block[0] = {2, 0};
  block[1] = {4, 0};
  block[2] = {6, 0};
  gNTM_SEARCH_RECNUM = 0;
  NTM_COMPARE_CTX ctx{1, 1, 8, 0, 0, 0};
  // The key is the last element, so it is found only if the whole block is searched.
  u32 key = 6, pos = 0;
  // Called directly, since Search would put the vector's size in place of the 0.
  EXPECT_EQ(_NTM_BSEARCH_EXEXTENDED(&key, &pos, block, sizeof(Element), _NTM_BS_UL, &ctx, 0, 0), 1);
  EXPECT_EQ(pos, 2u);
  MEM_DISPOSE_PTR(&block);
  // A start other than 0 shows that the call itself resets the position when there is no array.
  pos = 3;
  EXPECT_EQ(_NTM_BSEARCH_EXEXTENDED(&key, &pos, nullptr, sizeof(Element), _NTM_BS_UL, &ctx, 0, 3), 0);
  EXPECT_EQ(pos, 0u);
}

// Elements 0 and 1 differ only in case and count as equal for the index, so the record number
// decides between them. With word 0 the key "Abc" lands on 0, with 0xFFFFFFFF on 2, just behind
// both.
TEST(NtmSearch, IndexSearchIgnoresCaseEvenWithTheCaseFlag) {
  // Elements: a 16-byte string then the record number.
  struct StrElement {
    u8 s[16];
    u32 recnum;
  };
  std::vector<StrElement> a(4);
  const char* texts[] = {"abc", "ABC", "abd", "b"};
  for (u32 i = 0; i < 4; ++i) {
    std::memset(&a[i], 0, sizeof a[i]);
    dbtest::PutStr(a[i].s, texts[i]);
    a[i].recnum = i;
  }
  NTM_FIELD_DESC f{};
  f.type = NTM_TYPE_STR15;
  f.size = 16;
  f.flags = NTM_FIELD_CASE;
  Bytes key = Str("Abc", 16);
  // Lies beyond the four elements, yet the answer is 0: _NTM_BS does not take the position as a
  // start index, unlike the search above.
  u32 pos = 9;
  gNTM_SEARCH_RECNUM = 0;
  EXPECT_EQ(_NTM_BS(8, &pos, a.data(), sizeof(StrElement), 0, key.data(), 0, 0, 1, &f, 4), 1);
  EXPECT_EQ(pos, 0u);
  gNTM_SEARCH_RECNUM = 0xFFFFFFFF;
  EXPECT_EQ(_NTM_BS(8, &pos, a.data(), sizeof(StrElement), 0, key.data(), 0, 0, 1, &f, 4), 1);
  EXPECT_EQ(pos, 2u) << "both spellings are found";
  // The query comparison keeps them apart.
  EXPECT_NE(_NTM_COMPARE(8, key.data(), 0, a[0].s, 0, 16, 4, &f), 0);

  // These types cannot be searched for. The answer is not found at position 0, whatever the
  // position was before.
  for (u16 type : {u16(0), u16(27), u16(28), u16(29), u16(30)}) {
    SCOPED_TRACE(type);
    pos = 3;
    EXPECT_EQ(_NTM_BS(type, &pos, a.data(), sizeof(StrElement), 0, key.data(), 0, 0, 1, nullptr, 4), 0);
    EXPECT_EQ(pos, 0u);
  }
}

// ---- Sorting ---------------------------------------------------------------------------

struct SortFixture {
  Table t;
  // Byte offsets of the two values within a record, as the table gives them out. The byte right
  // behind each value tells whether it is set.
  u32 num, name;
  std::vector<u8> records;
  u32 count = 0;
  SortFixture(u32 nameFlags = 0) {
    num = t.Add(NTM_TYPE_S32, 4, Id("NUMB"));
    name = t.Add(NTM_TYPE_STR15, 16, Id("NAME"), nameFlags);
  }
  // A record with id, number (set unless null) and name (set unless null).
  void Add(u32 id, const i32* n, const char* s) {
    std::vector<u8> r = t.Record();
    dbtest::Put32(r.data(), id);
    r[24] = 1;
    if (n) {
      std::memcpy(r.data() + num, n, 4);
      // Without this mark the field counts as empty, even if its bytes hold a number.
      r[num + 4] = 1;
    }
    if (s) {
      dbtest::PutStr(r.data() + name, s);
      r[name + 16] = 1;
    }
    records.insert(records.end(), r.begin(), r.end());
    ++count;
  }
  // Sorts the records in place, so a second call starts from the order the first one left. A key
  // is a field index and a descending flag; index 1 is the number and 2 the name. The context only
  // points at the scratch record and the keys, so both must live until QSORT returns.
  std::vector<u32> Sort(std::vector<NTM_SORT_KEY> keys) {
    std::vector<u8> scratch(t.RecordSize());
    NTM_SORT_CTX ctx{scratch.data(), records.data(), t.RecordSize(), count, keys.data(), i16(keys.size()),
                     NTM_DESC_FIELDS(t.Desc())};
    QSORT(0, i32(count), _NTM_SORT_IT, _NTM_SWAP_IT, &ctx);
    return Ids();
  }
  std::vector<u32> Ids() {
    std::vector<u32> ids;
    for (u32 i = 0; i < count; ++i) ids.push_back(dbtest::Get32(records.data() + i * t.RecordSize()));
    return ids;
  }
};

// With both keys ascending, the ones come first as 4 ("a") and 2 ("c"), then the twos as 3 ("a")
// and 1 ("b"). Turning the first key round swaps the two groups but keeps the names ascending
// within each.
TEST(NtmSort, TwoKeysTheSecondBreakingTies) {
  SortFixture fx;
  const i32 one = 1, two = 2;
  fx.Add(1, &two, "b");
  fx.Add(2, &one, "c");
  fx.Add(3, &two, "a");
  fx.Add(4, &one, "a");
  EXPECT_EQ(fx.Sort({{1, 0}, {2, 0}}), (std::vector<u32>{4, 2, 3, 1}));
  EXPECT_EQ(fx.Sort({{1, 1}, {2, 0}}), (std::vector<u32>{3, 1, 4, 2}));
}

TEST(NtmSort, DescendingPutsSetValuesBeforeEmptyOnes) {
  SortFixture fx;
  const i32 five = 5, nine = 9;
  fx.Add(1, nullptr, "x");
  fx.Add(2, &five, "x");
  fx.Add(3, nullptr, "x");
  fx.Add(4, &nine, "x");
  std::vector<u32> ids = fx.Sort({{1, 1}});
  // Only the set values are checked. The two empty records are equal under the key, and their
  // order between themselves is left open.
  EXPECT_EQ(std::vector<u32>(ids.begin(), ids.begin() + 2), (std::vector<u32>{4, 2}));
  ids = fx.Sort({{1, 0}});
  EXPECT_EQ(std::vector<u32>(ids.begin() + 2, ids.end()), (std::vector<u32>{2, 4}));
}

TEST(NtmSort, LengthFirstFlagAndOwnComparison) {
  SortFixture fx(NTM_FIELD_SORT_LENGTH);
  const i32 n[] = {3, 1, 2};
  fx.Add(1, &n[0], "aaa");
  fx.Add(2, &n[1], "zz");
  fx.Add(3, &n[2], "b");
  EXPECT_EQ(fx.Sort({{2, 0}}), (std::vector<u32>{3, 2, 1}));
  // The descriptors are read on every sort, so the change takes effect at once. By length the
  // order is "b", "zz", "aaa"; by text it is "aaa", "b", "zz".
  NTM_DESC_FIELDS(fx.t.Desc())[2].flags = 0;
  EXPECT_EQ(fx.Sort({{2, 0}}), (std::vector<u32>{1, 3, 2}));
  // A reversed order of the numbers through the field's own function.
  NTM_DESC_FIELDS(fx.t.Desc())[1].compare = NTM_COMPARE_REGISTER(Reversed);
  EXPECT_EQ(fx.Sort({{1, 0}}), (std::vector<u32>{1, 3, 2}));
}

// Ids are unsigned: as signed numbers 0x80000000 and 0xFFFFFFF0 would come before 1. This order
// needs neither keys nor field descriptors, so the context carries none.
TEST(NtmSort, ByRecordId) {
  SortFixture fx;
  for (u32 id : {0x80000000u, 3u, 0xFFFFFFF0u, 1u}) fx.Add(id, nullptr, nullptr);
  std::vector<u8> scratch(fx.t.RecordSize());
  NTM_SORT_CTX ctx{scratch.data(), fx.records.data(), fx.t.RecordSize(), fx.count, nullptr, 0, nullptr};
  QSORT(0, i32(fx.count), _NTM_REC_COMPARE, _NTM_REC_SWAP, &ctx);
  EXPECT_EQ(fx.Ids(), (std::vector<u32>{1, 3, 0x80000000u, 0xFFFFFFF0u}));
}

}  // namespace
