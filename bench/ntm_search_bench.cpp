// The record database's index search and record test beside their plain
// references in the same run: _NTM_BS over 1,000,000 sorted entries against
// std::lower_bound with the same comparison function, and
// NTM_QUERY_RECORD_FITS with a three-key AND query over 1,000,000 records
// against a hand-written predicate of the same three tests.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "ratio_reporter.h"
#include "core/str/str.h"
#include "db/query/query.h"
#include "db/search/search.h"

namespace {

// Runs each database routine and its plain counterpart over the same prebuilt data, so that the
// quotient of their rates compares the code alone. Data holds two sorted entry arrays with their
// lookup keys, and Records holds a table description, its records and a query. Both are built
// once, on first use and before the timed loop starts. Results are summed or counted, which keeps
// the work from being optimized away, and main prints our rate divided by the reference rate.
constexpr u32 kEntries = 1000000;
constexpr u32 kLookups = 4096;

// The key comes first, at offset 0, and the search is given sizeof(U32Entry) as the distance
// between entries. Changing the layout means changing the search arguments as well.
struct U32Entry {
  u32 value;
  u32 recnum;
};
// The text is a length byte followed by up to 31 characters. It must stay at offset 0, because the
// comparison receives the address of the whole entry.
struct StrEntry {
  u8 text[32];
  u32 recnum;
};

struct Data {
  std::vector<U32Entry> u32s;
  std::vector<StrEntry> strs;
  std::vector<u32> u32Keys;
  std::vector<StrEntry> strKeys;
  Data() {
    // A fixed seed gives the same entries and keys in every run.
    std::mt19937 rng(7);
    u32s.resize(kEntries);
    // Values are multiples of 3 while keys are drawn from 0 to 2,999,999, so about two thirds of
    // the lookups fall between entries.
    for (u32 i = 0; i < kEntries; ++i) u32s[i] = {i * 3, i};
    for (u32 i = 0; i < kLookups; ++i) u32Keys.push_back(rng() % (kEntries * 3));
    auto randomText = [&](u8* s) {
      s[0] = 31;
      for (u32 c = 1; c <= 31; ++c) s[c] = u8('A' + rng() % 26);
    };
    strs.resize(kEntries);
    for (u32 i = 0; i < kEntries; ++i) {
      std::memset(&strs[i], 0, sizeof strs[i]);
      randomText(strs[i].text);
    }
    // Sorted with STR_COMPARE because a binary search needs the array in its comparison order.
    // Record numbers are given out afterwards, so each equals its entry's position.
    std::sort(strs.begin(), strs.end(),
              [](const StrEntry& a, const StrEntry& b) { return STR_COMPARE(a.text, b.text) < 0; });
    for (u32 i = 0; i < kEntries; ++i) strs[i].recnum = i;
    // Keys are copies of existing entries, so every string lookup has a match.
    for (u32 i = 0; i < kLookups; ++i) strKeys.push_back(strs[rng() % kEntries]);
  }
};

const Data& D() {
  static const Data d;
  return d;
}

void BM_NtmBsU32(benchmark::State& state) {
  const Data& d = D();
  // Set in both search benchmarks, so neither depends on a value left by an earlier run.
  gNTM_SEARCH_RECNUM = 0;
  u64 sum = 0;
  for (auto _ : state) {
    for (u32 key : d.u32Keys) {
      u32 pos = 0;
      _NTM_BS(NTM_TYPE_U32_1, &pos, d.u32s.data(), sizeof(U32Entry), 0, &key, 0, 0, NTM_MATCH_ORDER, nullptr,
              kEntries);
      sum += pos;
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(i64(state.iterations()) * kLookups);
}
BENCHMARK(BM_NtmBsU32);

void BM_LowerBoundU32(benchmark::State& state) {
  const Data& d = D();
  // The volatile read hides the target from the compiler, which therefore cannot inline the
  // comparison and favour std::lower_bound.
  NTM_COMPARE_PROC volatile pick = _NTM_BS_UL;  // called through a pointer, as the search does
  NTM_COMPARE_PROC cmp = pick;
  NTM_COMPARE_CTX ctx{NTM_TYPE_U32_1, NTM_MATCH_ORDER, sizeof(U32Entry), 0, 0, 0};
  u64 sum = 0;
  for (auto _ : state) {
    for (u32 key : d.u32Keys) {
      // cmp takes the key first, so a positive result means the entry lies before the key. For key
      // 7, entry 6 gives true and entry 9 gives false, so the position is 3.
      auto it = std::lower_bound(d.u32s.begin(), d.u32s.end(), key,
                                 [&](const U32Entry& e, u32 k) { return cmp(&k, &e, &ctx, 0) > 0; });
      sum += u64(it - d.u32s.begin());
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(i64(state.iterations()) * kLookups);
}
BENCHMARK(BM_LowerBoundU32);

void BM_NtmBsStr31(benchmark::State& state) {
  const Data& d = D();
  gNTM_SEARCH_RECNUM = 0;
  u64 sum = 0;
  for (auto _ : state) {
    for (const StrEntry& key : d.strKeys) {
      u32 pos = 0;
      _NTM_BS(NTM_TYPE_STR31, &pos, d.strs.data(), sizeof(StrEntry), 0, key.text, 0, 0, NTM_MATCH_ORDER, nullptr,
              kEntries);
      sum += pos;
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(i64(state.iterations()) * kLookups);
}
BENCHMARK(BM_NtmBsStr31);

void BM_LowerBoundStr31(benchmark::State& state) {
  const Data& d = D();
  NTM_COMPARE_PROC volatile pick = _NTM_BS_STR_NC_MATCH;
  NTM_COMPARE_PROC cmp = pick;
  NTM_COMPARE_CTX ctx{NTM_TYPE_STR31, NTM_MATCH_ORDER, sizeof(StrEntry), 0, 0, 0};
  u64 sum = 0;
  for (auto _ : state) {
    for (const StrEntry& key : d.strKeys) {
      // Same argument order as in the number benchmark: key first, then the entry, whose text is
      // at its start.
      auto it = std::lower_bound(d.strs.begin(), d.strs.end(), key, [&](const StrEntry& e, const StrEntry& k) {
        return cmp(k.text, &e, &ctx, 0) > 0;
      });
      sum += u64(it - d.strs.begin());
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(i64(state.iterations()) * kLookups);
}
BENCHMARK(BM_LowerBoundStr31);

// ---- The record test -----------------------------------------------------------

struct Records {
  std::vector<u8> desc;
  std::vector<u8> recs;
  u32 rs = 0, numAt = 0, nameAt = 0, flagAt = 0;
  NTM_QUERY* q = nullptr;
  u8 prefix[32] = {};
  // Builds the table description, fills the records and sets up the query. The description lives
  // in desc as raw bytes and d and f point into it, so desc must not be resized afterwards.
  Records() {
    struct F {
      u16 type;
      u32 size, id;
    };
    const F fields[] = {{22, 24, NTM_FIELD_ID_NULL},
                        {1, 4, NTM_FOURCC('N', 'U', 'M', 'B')},
                        {9, 32, NTM_FOURCC('N', 'A', 'M', 'E')},
                        {16, 1, NTM_FOURCC('F', 'L', 'A', 'G')}};
    desc.assign(sizeof(NTM_TABLE_DESC) + 4 * sizeof(NTM_FIELD_DESC), 0);
    auto* d = reinterpret_cast<NTM_TABLE_DESC*>(desc.data());
    NTM_FIELD_DESC* f = NTM_DESC_FIELDS(d);
    u32 at = 0;
    for (u32 i = 0; i < 4; ++i) {
      f[i].type = fields[i].type;
      f[i].offset = at;
      f[i].size = fields[i].size;
      f[i].fieldId = fields[i].id;
      // One extra byte follows each field. The offsets become 0, 25, 30 and 63, and the record
      // size 65.
      at += fields[i].size + 1;
    }
    d->fieldCount = 4;
    d->recordSize = rs = at;
    numAt = f[1].offset;
    nameAt = f[2].offset;
    flagAt = f[3].offset;
    std::mt19937 rng(11);
    recs.assign(u64(kEntries) * rs, 0);
    for (u32 i = 0; i < kEntries; ++i) {
      u8* r = &recs[u64(i) * rs];
      // Numbers run from 0 to 999, names start with one of four letters and flags are 0 or 1. The
      // query should thus accept about 0.7 * 0.25 * 0.5 of the records, near 87,500.
      u32 n = rng() % 1000;
      // Copied bytewise because the number starts at offset 25 and is generally not aligned.
      std::memcpy(r + numAt, &n, 4);
      r[nameAt] = 8;
      for (u32 c = 1; c <= 8; ++c) r[nameAt + c] = u8('A' + rng() % 4);
      r[flagAt] = u8(rng() % 2);
      // Sets the extra byte behind every field to 1.
      for (u32 j = 0; j < 4; ++j) r[f[j].offset + f[j].size] = 1;
    }
    q = NTM_QUERY_NEW(d);
    u8 *from, *to;
    // Keys are numbered like the fields, so 1 is the number, 2 the name and 3 the flag. Field 0
    // gets no condition.
    NTM_QUERY_KEY* k = _NTM_QUERY_GET_Nth_KEY(q, 1);
    k->op = NTM_OP_GREATER_EQUAL;
    NTM_QUERY_GET_KEY_VALUE_BASE_BY_QK(q, k, &from, &to);
    const u32 least = 300;
    std::memcpy(from, &least, 4);
    k = _NTM_QUERY_GET_Nth_KEY(q, 2);
    k->op = NTM_OP_BEGINS;
    NTM_QUERY_GET_KEY_VALUE_BASE_BY_QK(q, k, &from, &to);
    // A string of length 1 holding "A". It is copied to prefix so that the hand-written test
    // compares with the same value.
    from[0] = 1;
    from[1] = 'A';
    std::memcpy(prefix, from, 32);
    k = _NTM_QUERY_GET_Nth_KEY(q, 3);
    k->op = NTM_OP_EQUAL;
    NTM_QUERY_GET_KEY_VALUE_BASE_BY_QK(q, k, &from, &to);
    from[0] = 1;
    // Called once all three keys have their operator and value.
    NTM_QUERY_CHECK(d, q);
  }
  const NTM_TABLE_DESC* Desc() const { return reinterpret_cast<const NTM_TABLE_DESC*>(desc.data()); }
};

const Records& R() {
  static const Records r;
  return r;
}

void BM_NtmRecordFits(benchmark::State& state) {
  const Records& r = R();
  u64 fit = 0;
  for (auto _ : state) {
    for (u32 i = 0; i < kEntries; ++i) fit += NTM_QUERY_RECORD_FITS(r.q, r.Desc(), &r.recs[u64(i) * r.rs]);
  }
  // Matches per pass. Both record benchmarks report it, and equal figures show that the two tests
  // accept equally many records.
  state.counters["fit"] = double(fit) / double(state.iterations());
  state.SetItemsProcessed(i64(state.iterations()) * kEntries);
}
BENCHMARK(BM_NtmRecordFits)->Unit(benchmark::kMillisecond);

void BM_HandPredicate(benchmark::State& state) {
  const Records& r = R();
  u64 fit = 0;
  for (auto _ : state) {
    for (u32 i = 0; i < kEntries; ++i) {
      const u8* rec = &r.recs[u64(i) * r.rs];
      u32 n;
      std::memcpy(&n, rec + r.numAt, 4);
      // The constants repeat the query's values, 300 and 1, and must change along with them.
      // Evaluation stops at the first test that fails.
      fit += n >= 300 && STR_COMPARE_BEGIN(r.prefix, rec + r.nameAt) == 0 && i8(rec[r.flagAt]) == 1;
    }
  }
  state.counters["fit"] = double(fit) / double(state.iterations());
  state.SetItemsProcessed(i64(state.iterations()) * kEntries);
}
BENCHMARK(BM_HandPredicate)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchratio::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* ours, const char* ref) {
    const double a = reporter.m_Rates[ours], b = reporter.m_Rates[ref];
    // Above 1 means ours is faster; 0 stands for a reference without a rate, which avoids dividing
    // by zero.
    return b > 0 ? a / b : 0.0;
  };
  std::printf("search u32 / std::lower_bound: %.2f\n", ratio("BM_NtmBsU32", "BM_LowerBoundU32"));
  std::printf("search 31-character strings / std::lower_bound: %.2f\n", ratio("BM_NtmBsStr31", "BM_LowerBoundStr31"));
  std::printf("record test / hand-written predicate: %.2f\n", ratio("BM_NtmRecordFits", "BM_HandPredicate"));
  benchmark::Shutdown();
  return 0;
}
