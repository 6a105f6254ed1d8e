/*
 * Checks the conversions between host memory and the wire's big-endian form, and the test that a
 * table description must pass. The usual pattern is to fill a structure with known bytes, convert
 * it with direction 0, compare it with bytes written out by hand, then convert it with direction 1
 * and expect the start again. The host bytes are written for a little-endian machine. Tables come
 * from the support class Table, whose field 0 is the record head, and the tests append the fields
 * they need. A refused query must stay byte for byte as it was.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "db/ntm/ntm.h"
#include "db/query/query.h"
#include "db_support.h"

namespace {

using dbtest::Id;
using dbtest::Table;
using Bytes = std::vector<u8>;

// ---- Records ---------------------------------------------------------------------

struct TypeCase {
  u16 type;
  u32 size;
  // Byte spans the wire order reverses, relative to the value.
  std::vector<std::pair<u32, u32>> reversed;
};

// The byte-order rule of every type, written out span by span.
const std::vector<TypeCase> kEveryType = {
    {1, 4, {{0, 4}}}, {2, 4, {{0, 4}}}, {3, 4, {{0, 4}}}, {4, 2, {{0, 2}}}, {5, 4, {{0, 4}}},
    {6, 2, {{0, 2}}}, {7, 4, {{0, 4}}}, {8, 16, {}}, {9, 32, {}}, {10, 64, {}}, {11, 256, {}}, {12, 10, {}},
    // Address: retry words, port, transport, the four IPv4 words.
    {13, 456, {{100, 2}, {102, 2}, {172, 2}, {454, 2}, {240, 4}, {244, 4}, {248, 4}, {252, 4}}},
    {14, 522, {}},  // no hook: stays
    {15, 8, {}},    // no hook: stays
    {16, 1, {}}, {17, 4, {{0, 4}}},
    {18, 4, {}},                      // no hook: the packed time word stays
    {19, 8, {{4, 4}}},                // day number only
    {20, 16, {{4, 2}, {12, 4}}},      // days and total frames
    {21, 4, {{0, 4}}},
    {22, 24, {{0, 4}, {4, 4}, {12, 4}, {20, 4}}},
    {23, 96, {{0, 4}, {4, 4}, {24, 4}, {36, 4}, {44, 4}, {48, 4}, {52, 4}, {56, 4}, {16, 8}}},
    {24, 1364, {{4, 4}, {12, 4}, {16, 4}}},  // the two day numbers and the owner word
    {25, 4, {{0, 4}}},                       // no hook: a u32
    {26, 8, {{0, 8}}}, {27, 64, {}}, {28, 256, {}}, {29, 6, {}},
    {30, 4, {}},  // unknown: stays
};

TEST(NtmRecords, EveryTypeTravelsByItsRule) {
  Table t;
  std::vector<u32> offsets;
  for (const auto& c : kEveryType) offsets.push_back(t.Add(c.type, c.size, Id("F000") + c.type));
  Bytes rec = t.Record();
  // Neighbouring bytes differ by 7, so a span that is missed, moved or swapped at the wrong width
  // changes the result. The set flags are overwritten too, and the conversion must leave them
  // alone.
  for (std::size_t i = 0; i < rec.size(); ++i) rec[i] = u8(i * 7 + 3);
  Bytes expected = rec;
  // The head (field 0) and each field's spans.
  for (u32 at : {0u, 4u, 12u, 20u}) std::reverse(expected.begin() + at, expected.begin() + at + 4);
  // Spans count from the start of the value, not of the record: type 19 has {4, 4}, so bytes 4 to
  // 7 of its value are reversed and bytes 0 to 3 stay.
  for (std::size_t i = 0; i < kEveryType.size(); ++i)
    for (auto [at, n] : kEveryType[i].reversed)
      std::reverse(expected.begin() + offsets[i] + at, expected.begin() + offsets[i] + at + n);

  Bytes wire = rec;
  _NTM_SWIXEL_RECORDS(t.Desc(), wire.data(), 1, 0);
  EXPECT_EQ(wire, expected);
  Bytes back = wire;
  _NTM_SWIXEL_RECORDS(t.Desc(), back.data(), 1, 1);
  EXPECT_EQ(back, rec);
  // A reversal undoes itself, so without hooks the direction has no effect on a record's bytes.
  _NTM_SWIXEL_RECORDS(t.Desc(), back.data(), 1, 0);
  _NTM_SWIXEL_RECORDS(t.Desc(), back.data(), 1, 0);
  EXPECT_EQ(back, rec) << "twice with the same direction restores";
}

TEST(NtmRecords, ExactBytesOfTheHeadAndOfALinkWord) {
  struct Case {
    const char* what;
    bool linkField;  // a u32 field with flag 0x800000 after the head
    u32 at;          // where the bytes below lie in the record
    Bytes host, wire;
  };
  const std::vector<Case> cases = {
      // Id, flags and the two day numbers swap; the time words and the set flag stay.
      {"head only", false, 0,
       {0x04, 0x03, 0x02, 0x01, 0x08, 0x07, 0x06, 0x05, 0xA1, 0xA2, 0xA3, 0xA4, 0x0C,
        0x0B, 0x0A, 0x09, 0xB1, 0xB2, 0xB3, 0xB4, 0x10, 0x0F, 0x0E, 0x0D, 0x01},
       {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xA1, 0xA2, 0xA3, 0xA4, 0x09,
        0x0A, 0x0B, 0x0C, 0xB1, 0xB2, 0xB3, 0xB4, 0x0D, 0x0E, 0x0F, 0x10, 0x01}},
      {"link word and value", true, 25,
       {0xAA, 0xBB, 0xCC, 0xDD, 0x11, 0x22, 0x33, 0x44, 0x01},
       {0xDD, 0xCC, 0xBB, 0xAA, 0x44, 0x33, 0x22, 0x11, 0x01}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Table t;
    if (c.linkField) {
      // The head takes bytes 0 to 24 and the link word 25 to 28, so the value starts at 29 and not
      // at 25.
      EXPECT_EQ(t.Add(NTM_TYPE_U32_2, 4, Id("LINK"), NTM_FIELD_LINK_WORD), 29u);
    }
    // With the link field this is 25 + 9 = 34 bytes: word, value and set flag. A mismatch stops
    // here, before the copies below could run past the record.
    ASSERT_EQ(t.RecordSize(), c.at + c.host.size());
    Bytes host = t.Record(), wire = t.Record();
    std::copy(c.host.begin(), c.host.end(), host.begin() + c.at);
    std::copy(c.wire.begin(), c.wire.end(), wire.begin() + c.at);
    Bytes r = host;
    _NTM_SWIXEL_RECORDS(t.Desc(), r.data(), 1, 0);
    EXPECT_EQ(r, wire);
    _NTM_SWIXEL_RECORDS(t.Desc(), r.data(), 1, 1);
    EXPECT_EQ(r, host);
  }
}

TEST(NtmRecords, SeveralRecordsAndIdListsAndNulls) {
  Table t;
  Bytes two(2 * t.RecordSize(), 0);
  two[0] = 1;
  // The second record starts one record size further on, with no padding between; its id 2 has to
  // move to the fourth byte of that record.
  two[t.RecordSize()] = 2;
  _NTM_SWIXEL_RECORDS(t.Desc(), two.data(), 2, 0);
  EXPECT_EQ(two[3], 1);
  EXPECT_EQ(two[t.RecordSize() + 3], 2);

  u32 ids[2] = {0x01020304, 0xA0B0C0D0};
  _NTM_SWIXEL_RECIDS(ids, 2);
  const u8 idsWire[] = {1, 2, 3, 4, 0xA0, 0xB0, 0xC0, 0xD0};
  EXPECT_EQ(std::memcmp(ids, idsWire, 8), 0);
  _NTM_SWIXEL_RECIDS(nullptr, 5);
  _NTM_SWIXEL_RECORDS(nullptr, two.data(), 1, 0);
  _NTM_SWIXEL_RECORDS(t.Desc(), nullptr, 1, 0);
}

// ---- Protocol blocks and descriptors -----------------------------------------------

TEST(NtmBlocks, TransCursAndDescriptionHeaders) {
  NTM_CLS_TRANS h;
  u8* b = reinterpret_cast<u8*>(&h);
  for (u32 i = 0; i < sizeof h; ++i) b[i] = u8(i);
  _NTM_SWIXEL_CLS_TRANS(&h);
  Bytes expected(48);
  for (u32 i = 0; i < 48; ++i) expected[i] = u8(i);
  // The two numbers at 16 and 18 are 16 bits wide and are swapped one by one below. Bytes 32 to 35
  // and 40 to 47 are in neither list and keep their order.
  for (u32 at : {0u, 4u, 8u, 12u, 20u, 24u, 28u, 36u}) std::reverse(expected.begin() + at, expected.begin() + at + 4);
  for (u32 at : {16u, 18u}) std::reverse(expected.begin() + at, expected.begin() + at + 2);
  EXPECT_EQ(Bytes(b, b + 48), expected);

  NTM_CLS_CURS c;
  b = reinterpret_cast<u8*>(&c);
  for (u32 i = 0; i < sizeof c; ++i) b[i] = u8(i);
  _NTM_SWIXEL_CLS_CURS(&c);
  expected.assign(100, 0);
  for (u32 i = 0; i < 100; ++i) expected[i] = u8(i);
  // Block words, then the description's three words and its field count.
  for (u32 at : {0u, 4u, 8u, 12u, 16u, 20u, 24u}) std::reverse(expected.begin() + at, expected.begin() + at + 4);
  std::reverse(expected.begin() + 28, expected.begin() + 30);
  EXPECT_EQ(Bytes(b, b + 100), expected);
  _NTM_SWIXEL_CLS_TRANS(nullptr);
  _NTM_SWIXEL_CLS_CURS(nullptr);
  _NTM_SWIXEL_DESC(nullptr);
  _NTM_SWIXEL_HEADER();
}

// From type to relBaseId no byte value occurs twice, so a number written at the wrong place or in
// the wrong order shows up in the comparison.
NTM_FIELD_DESC SampleField() {
  NTM_FIELD_DESC f{};
  f.type = 0x0102;
  f.offset = 0x03040506;
  f.size = 0x0708090A;
  f.flags = 0x0B0C0D0E;
  f.fieldId = Id("ABCD");
  f.relTableId = 0x11121314;
  f.relKeyFieldId = 0x15161718;
  f.relFieldId = 0x191A1B1C;
  f.relBaseId = 0x1D1E1F20;
  dbtest::PutStr(f.name, "Name");
  f.compare = 7;
  return f;
}

TEST(NtmBlocks, DescriptorsTravelIn72Or68Bytes) {
  const NTM_FIELD_DESC f = SampleField();
  const Bytes head = {0x01, 0x02, 0, 0, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E,
                      'A',  'B',  'C', 'D', 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C,
                      0x1D, 0x1E, 0x1F, 0x20, 4,    'N',  'a',  'm',  'e'};
  for (u16 version : {u16(5), u16(4)}) {
    SCOPED_TRACE(version);
    // Version 4 ends after the name, at 36 + 32 = 68 bytes; version 5 carries the four-byte
    // compare word behind it.
    const u32 size = version == 4 ? 68 : 72;
    EXPECT_EQ(NTM_FIELD_WIRE_SIZE(version), size);
    Bytes wire(2 * size, 0xEE);
    NTM_FIELD_DESC two[2] = {f, f};
    NTM_FIELD_TO_WIRE(wire.data(), two, 2, version);
    Bytes expected(size, 0);
    std::copy(head.begin(), head.end(), expected.begin());
    if (size == 72) std::memcpy(expected.data() + 68, &f.compare, 4);  // the word as it lies
    EXPECT_EQ(Bytes(wire.begin(), wire.begin() + size), expected);
    EXPECT_EQ(Bytes(wire.begin() + size, wire.end()), expected);

    NTM_FIELD_DESC back[2];
    // The 0xEE fill makes a byte that the reader doesn't write visible to the memcmp.
    std::memset(back, 0xEE, sizeof back);
    NTM_FIELD_FROM_WIRE(back, wire.data(), 2, version);
    for (const NTM_FIELD_DESC& b : back) {
      NTM_FIELD_DESC want = f;
      want.compare = 0;  // a received descriptor never keeps one
      EXPECT_EQ(std::memcmp(&b, &want, sizeof want), 0);
    }
  }
}

// ---- Queries -----------------------------------------------------------------------

struct QueryFixture {
  Table t;
  u32 numOffset;
  // The head fills 25 bytes, so the number lies at 25, its set flag at 29, and a record has 30
  // bytes.
  QueryFixture() { numOffset = t.Add(NTM_TYPE_U32_2, 4, Id("NUMB")); }
};

TEST(NtmQueryWire, KeysAndValuesReachTheWireAndComeBack) {
  QueryFixture fx;
  NTM_QUERY* q = NTM_QUERY_NEW(fx.t.Desc());
  ASSERT_NE(q, nullptr);
  // The header has 20 bytes, the two keys 24 each and the two operand areas 30 each: 20 + 48 + 60
  // = 128. The FROM area starts at 68 and the TO area at 98.
  ASSERT_EQ(q->totalSize, 128u);
  _NTM_QUERY_GET_Nth_KEY(q, 1)->op = 4;
  u8* from;
  u8* to;
  ASSERT_TRUE(NTM_QUERY_GET_KEY_VALUE_BASE_BY_QK(q, _NTM_QUERY_GET_Nth_KEY(q, 1), &from, &to));
  dbtest::Put32(from, 0x11223344);
  dbtest::Put32(to, 0x55667788);
  q->limit = 0x0A0B0C0D;
  const u8* b = reinterpret_cast<const u8*>(q);
  const Bytes host(b, b + 128);

  Bytes expected = host;
  // Flags, total size, area size 30 and limit are words; the key count 2 is a 16-bit number at
  // byte 16.
  const Bytes header = {0, 0, 0, 0, 0, 0, 0, 128, 0, 0, 0, 30, 0x0A, 0x0B, 0x0C, 0x0D, 0, 2, 0, 0};
  const Bytes key0 = {0, 22, 0, 0, 0, 0, 0, 0, 0, 0, 0, 24, 0, 0, 0, 0, 'N', 'U', 'L', 'L', 0, 0, 0, 0};
  const Bytes key1 = {0, 2, 0, 0, 0, 0, 0, 25, 0, 0, 0, 4, 0, 0, 0, 0, 'N', 'U', 'M', 'B', 0, 4, 0, 0};
  std::copy(header.begin(), header.end(), expected.begin());
  std::copy(key0.begin(), key0.end(), expected.begin() + 20);
  std::copy(key1.begin(), key1.end(), expected.begin() + 44);
  const Bytes fromWire = {0x11, 0x22, 0x33, 0x44}, toWire = {0x55, 0x66, 0x77, 0x88};
  std::copy(fromWire.begin(), fromWire.end(), expected.begin() + 68 + 25);
  std::copy(toWire.begin(), toWire.end(), expected.begin() + 98 + 25);

  ASSERT_TRUE(_NTM_SWIXEL_QUERY(fx.t.Desc(), q, 0, 128));
  EXPECT_EQ(Bytes(b, b + 128), expected);
  ASSERT_TRUE(_NTM_SWIXEL_QUERY(fx.t.Desc(), q, 1, 128));
  EXPECT_EQ(Bytes(b, b + 128), host);
  NTM_QUERY_DISPOSE(&q);
  EXPECT_EQ(q, nullptr);
  NTM_QUERY_DISPOSE(nullptr);
}

TEST(NtmQueryWire, NoBaseQueryChangesOnlyItsFirstTwoWords) {
  QueryFixture fx;
  NTM_QUERY* q = NTM_QUERY_NEW(fx.t.Desc());
  q->flags = NTM_QUERY_NO_BASE;
  _NTM_QUERY_GET_Nth_KEY(q, 1)->op = 4;
  u8* b = reinterpret_cast<u8*>(q);
  // A lone byte at one end of the operand would move to the other end if the value were swapped.
  b[68 + 25] = 0x44;
  const Bytes host(b, b + 128);
  Bytes expected = host;
  const Bytes words = {0, 0, 4, 0, 0, 0, 0, 128};
  std::copy(words.begin(), words.end(), expected.begin());
  ASSERT_TRUE(_NTM_SWIXEL_QUERY(fx.t.Desc(), q, 0, 128));
  EXPECT_EQ(Bytes(b, b + 128), expected);
  ASSERT_TRUE(_NTM_SWIXEL_QUERY(fx.t.Desc(), q, 1, 128));
  EXPECT_EQ(Bytes(b, b + 128), host);
  NTM_QUERY_DISPOSE(&q);
}

TEST(NtmQueryWire, KeyOfAFieldMissingFromTheDescriptionKeepsItsValues) {
  QueryFixture fx;
  Table headOnly;
  NTM_QUERY* q = NTM_QUERY_NEW(fx.t.Desc());
  u8* b = reinterpret_cast<u8*>(q);
  dbtest::Put32(b + 68 + 25, 0x11223344);
  // The description given here has the head alone and lacks NUMB, so nothing in it says how the
  // operand is to be swapped.
  ASSERT_TRUE(_NTM_SWIXEL_QUERY(headOnly.Desc(), q, 0, 128));
  EXPECT_EQ(dbtest::Get32(b + 68 + 25), 0x11223344u);
  EXPECT_EQ(b[44 + 7], 25) << "the key's own words still travel in wire order";
  ASSERT_TRUE(_NTM_SWIXEL_QUERY(headOnly.Desc(), q, 1, 128));
  EXPECT_EQ(dbtest::Get32(b + 68 + 25), 0x11223344u);
  EXPECT_EQ(_NTM_QUERY_GET_Nth_KEY(q, 1)->valueOffset, 25u);
  NTM_QUERY_DISPOSE(&q);
}

TEST(NtmQueryWire, ReceivedQueryThatDoesNotFitIsRefusedUntouched) {
  QueryFixture fx;
  struct Case {
    const char* what;
    // What the call is told it received; the buffer itself has 100 bytes in every case.
    u32 size;  // bytes received
    Bytes head;
  };
  // The space needed is 20 + 24 times the keys + 2 times the area. 200 keys need 4820 bytes, and
  // an area of 41 needs 102 where 40 would just fit into 100. The no-base query claims 256 bytes
  // and is held to its total as well.
  const std::vector<Case> cases = {
      {"200 keys claimed in 100 bytes", 100, {0, 0, 0, 0, 0, 0, 0, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 200, 0, 0}},
      {"total beyond the bytes received", 100, {0, 0, 0, 0, 0, 0, 0, 101, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"value areas beyond the total", 100, {0, 0, 0, 0, 0, 0, 0, 100, 0, 0, 0, 41, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"total below the header", 100, {0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"block below the header", 19, {0, 0, 0, 0, 0, 0, 0, 19, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"no-base query beyond the bytes", 100, {0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes block(100, 0x5A);
    std::copy(c.head.begin(), c.head.end(), block.begin());
    const Bytes before = block;
    EXPECT_FALSE(_NTM_SWIXEL_QUERY(fx.t.Desc(), reinterpret_cast<NTM_QUERY*>(block.data()), 1, c.size));
    // A refused block has to stay in the order it came in, header included; a half-converted one
    // could be read in neither order.
    EXPECT_EQ(block, before);
  }
  // A key of a known field shaped otherwise than the field.
  NTM_QUERY* q = NTM_QUERY_NEW(fx.t.Desc());
  // The field's value lies at 25, and 120 is also outside the 30-byte operand area. The check
  // applies when sending, too: direction 0 is refused below.
  _NTM_QUERY_GET_Nth_KEY(q, 1)->valueOffset = 120;
  NTM_QUERY* copy = NTM_QUERY_CLONE(q);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::memcmp(copy, q, 128), 0);
  EXPECT_FALSE(_NTM_SWIXEL_QUERY(fx.t.Desc(), q, 0, 128));
  EXPECT_EQ(std::memcmp(copy, q, 128), 0);
  NTM_QUERY_DISPOSE(&q);
  NTM_QUERY_DISPOSE(&copy);
}

// ---- The description check -----------------------------------------------------------

TEST(NtmDescCheck, EachRuleBrokenIsRefused) {
  struct Case {
    const char* what;
    void (*breakIt)(Table&);
    // Added to the true byte count, so a case can claim a size that doesn't match the descriptors.
    i32 sizeDelta;
  };
  const std::vector<Case> cases = {
      {"sound", [](Table&) {}, 0},
      {"record size below 25", [](Table& t) { t.Desc()->recordSize = 24; }, 0},
      {"field 0 not 'NULL'", [](Table& t) { t.Field(0)->fieldId = Id("HEAD"); }, 0},
      {"field 0 not type 22", [](Table& t) { t.Field(0)->type = 2; }, 0},
      {"field 0 not at offset 0", [](Table& t) { t.Field(0)->offset = 1; }, 0},
      {"field 0 not 24 bytes", [](Table& t) { t.Field(0)->size = 20; }, 0},
      {"value beyond the record", [](Table& t) { t.Field(1)->offset = t.RecordSize() - 2; }, 0},
      {"set flag beyond the record", [](Table& t) { t.Field(2)->offset = t.RecordSize() - 16; }, 0},
      {"type wider than its size", [](Table& t) { t.Field(1)->type = NTM_TYPE_ZKS; }, 0},
      {"link word before the record", [](Table& t) {
         // A link word lies four bytes ahead of the value; field 0 is at offset 0, so its word
         // would start at -4.
         t.Field(0)->flags |= NTM_FIELD_LINK_WORD;
       }, 0},
      {"fewer bytes than descriptors", [](Table&) {}, -1},
      {"more bytes than descriptors", [](Table&) {}, 72},
      {"no fields", [](Table& t) { t.Desc()->fieldCount = 0; }, -216},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Table t;
    // With the head this makes a 47-byte record: number at 25, name at 30, the name's flag at 46.
    // Moving field 1 to 45 puts its end at 49; moving the name to 31 ends the value at 47 exactly
    // but leaves no byte for the flag.
    t.Add(NTM_TYPE_U32_2, 4, Id("NUMB"));
    t.Add(NTM_TYPE_STR15, 16, Id("NAME"));
    c.breakIt(t);
    // Three descriptors of 72 bytes are 216, so the case without fields passes a size that agrees
    // with its count of 0. The text "sound" decides the expected answer, so renaming that case
    // flips it.
    EXPECT_EQ(NTM_DESC_CHECK(t.Desc(), u32(i32(t.Bytes()) + c.sizeDelta)), std::strcmp(c.what, "sound") == 0);
  }
  EXPECT_FALSE(NTM_DESC_CHECK(nullptr, 84));
}

}  // namespace
