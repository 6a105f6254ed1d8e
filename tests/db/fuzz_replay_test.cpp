// Replays seeds of the received-query fuzz target under the sanitizers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#define NTM_QUERY_FUZZ_REPLAY
#include "fuzz/ntm_query_fuzz.cpp"

namespace {

using Bytes = std::vector<u8>;

// mode, the query's size (big-endian u16), the query, then the rest.
Bytes Seed(u8 mode, const Bytes& query, const Bytes& rest) {
  Bytes s = {mode, u8(query.size() >> 8), u8(query.size())};
  s.insert(s.end(), query.begin(), query.end());
  s.insert(s.end(), rest.begin(), rest.end());
  return s;
}

// A query on the fixed table with a few keys set, in wire order.
Bytes WireQuery() {
  const std::vector<u8> table = ntm_query_fuzz::FixedTable();
  const auto* d = reinterpret_cast<const NTM_TABLE_DESC*>(table.data());
  NTM_QUERY* q = NTM_QUERY_NEW(d);
  for (u32 i : {1u, 2u, 5u, 7u}) _NTM_QUERY_GET_Nth_KEY(q, i)->op = u16(i == 7 ? 4 : i + 3);
  _NTM_QUERY_GET_Nth_KEY(q, 7)->flags |= NTM_KEY_LINK;
  const u32 n = q->totalSize;
  EXPECT_TRUE(_NTM_SWIXEL_QUERY(d, q, 0, n));
  Bytes b(reinterpret_cast<u8*>(q), reinterpret_cast<u8*>(q) + n);
  NTM_QUERY_DISPOSE(&q);
  return b;
}

Bytes WireRecords(u32 count) {
  const std::vector<u8> table = ntm_query_fuzz::FixedTable();
  const u32 rs = reinterpret_cast<const NTM_TABLE_DESC*>(table.data())->recordSize;
  Bytes r(count * rs);
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = u8(i * 13 + 1);
  return r;
}

// The fixed table's description in wire order, then one record.
Bytes WireDescription(bool broken) {
  std::vector<u8> table = ntm_query_fuzz::FixedTable();
  auto* d = reinterpret_cast<NTM_TABLE_DESC*>(table.data());
  const u32 rs = d->recordSize;
  if (broken) NTM_DESC_FIELDS(d)[3].offset = rs;
  Bytes b(table.size());
  const u32 n = d->fieldCount;
  NTM_FIELD_TO_WIRE(b.data() + sizeof(NTM_TABLE_DESC), NTM_DESC_FIELDS(d), n, 5);
  _NTM_SWIXEL_DESC(d);
  std::memcpy(b.data(), d, sizeof(NTM_TABLE_DESC));
  Bytes rec = WireRecords(1);
  b.insert(b.end(), rec.begin(), rec.end());
  return b;
}

TEST(NtmQueryFuzzSeeds, ReplayCleanly) {
  const Bytes query = WireQuery();
  Bytes claims200 = {0, 0, 0, 0, 0, 0, 0, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 200, 0, 0};
  claims200.resize(100, 0x41);
  Bytes noBase = query;
  noBase[2] |= 0x04;
  const std::vector<Bytes> seeds = {
      Seed(0, query, WireRecords(3)),
      Seed(0, Bytes(query.begin(), query.end() - 1), WireRecords(1)),
      Seed(0, claims200, WireRecords(1)),
      Seed(0, noBase, WireRecords(1)),
      Seed(0x80, query, WireDescription(false)),
      Seed(0x80, {}, WireDescription(true)),
      Seed(0x80, {}, Bytes(50, 0xFF)),
      Bytes{1},
  };
  // The first seed's query is whole and reaches the record test.
  const std::vector<u8> table = ntm_query_fuzz::FixedTable();
  Bytes copy = query;
  EXPECT_TRUE(_NTM_SWIXEL_QUERY(reinterpret_cast<const NTM_TABLE_DESC*>(table.data()),
                                reinterpret_cast<NTM_QUERY*>(copy.data()), 1, u32(copy.size())));
  for (const Bytes& s : seeds) EXPECT_EQ(ntm_query_fuzz::One(s.data(), s.size()), 0);
}

}  // namespace
