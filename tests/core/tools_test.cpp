/*
 * Checks byte swaps, packed decimal, fixed point, unique ids, sorting, searching, bit fields and
 * input helpers. The conversions are held against known values and mostly also run there and back,
 * with fixed random seeds so that a failure repeats. Sorting and searching reach their data
 * through callbacks, and the results are compared with those of the standard library. The id and
 * input tests work on globals such as ap, gUID and gMACOS, which have to be set before the call
 * under test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <vector>

#include <atomic>
#include <thread>

#include "core/async/async.h"
#include "core/core/core.h"
#include "core/mac/mac.h"
#include "core/mem/mem.h"
#include "platform/clock/clock.h"
#include "support/tempdir.h"
#include "core/tools/tools.h"

namespace {

// ---- Byte order -------------------------------------------------------------------

TEST(ToolsSwap, ReversesBytesAndIsItsOwnInverse) {
  EXPECT_EQ(M2I_S(0x8001), 0x0180);
  EXPECT_EQ(M2I_S(0x0180), i16(-32767));  // 0x8001, sign-extended
  EXPECT_EQ(M2I_L(0x11223344u), 0x44332211u);
  EXPECT_EQ(M2I_LL(0x0102030405060708ull), 0x0807060504030201ull);

  std::mt19937_64 rng(7);
  for (int k = 0; k < 1000; ++k) {
    u64 v = rng();
    // M2I_S returns a signed value, so the result is cut back to u16; a negative one would
    // otherwise be sign-extended and differ from v.
    EXPECT_EQ(u16(M2I_S(M2I_S(u16(v)))), u16(v));
    EXPECT_EQ(M2I_L(M2I_L(u32(v))), u32(v));
    EXPECT_EQ(M2I_LL(M2I_LL(v)), v);
  }

  // The big-endian bytes of 29.97 as they come off the wire.
  const u8 wire[4] = {0x41, 0xEF, 0xC2, 0x8F};
  f32 f;
  std::memcpy(&f, wire, 4);
  M2I_F(&f);
  EXPECT_FLOAT_EQ(f, 29.97f);
  M2I_F(&f);
  EXPECT_EQ(std::memcmp(&f, wire, 4), 0);
}

// ---- BCD ----------------------------------------------------------------------------

TEST(ToolsBcd, KnownValues) {
  struct Case {
    u32 dec;
    u32 bcd;
  } longs[] = {{12345678, 0x12345678}, {12345, 0x00012345}, {0, 0}, {99999999, 0x99999999}};
  for (const Case& c : longs) {
    EXPECT_EQ(DEC2BCD_L(c.dec), c.bcd) << c.dec;
    EXPECT_EQ(BCD2DEC_L(c.bcd), c.dec) << c.dec;
  }
  EXPECT_EQ(DEC2BCD_L(123456789), 0x23456789u);  // modulo 10^8
  EXPECT_EQ(DEC2BCD_S(9999), 0x9999);
  EXPECT_EQ(BCD2DEC_S(0x0420), 420);
  EXPECT_EQ(DEC2BCD_C(59), 0x59);
  EXPECT_EQ(BCD2DEC_C(0x23), 23);
}

TEST(ToolsBcd, RoundTripsOverTheWholeRange) {
  // Two and four digits are few enough to try in full; the eight-digit form is sampled with 10000
  // values below 10^8, beyond which DEC2BCD_L drops the leading digits.
  for (u32 v = 0; v < 100; ++v) ASSERT_EQ(BCD2DEC_C(DEC2BCD_C(u8(v))), v);
  for (u32 v = 0; v < 10000; ++v) ASSERT_EQ(BCD2DEC_S(DEC2BCD_S(u16(v))), v);
  std::mt19937 rng(3);
  for (int k = 0; k < 10000; ++k) {
    u32 v = rng() % 100000000;
    ASSERT_EQ(BCD2DEC_L(DEC2BCD_L(v)), v);
  }
}

// ---- Fixed point ----------------------------------------------------------------

TEST(ToolsFixed, ScaleIs65535BothWays) {
  // The low 16 bits count 65535ths: 0x8000 is 32768/65535, a little over a half. The other way,
  // 0.5 * 65535 = 32767.5 is cut to 0x7FFF.
  EXPECT_FLOAT_EQ(FIXED_TO_FLOAT(0x00018000), f32(1.0 + 32768.0 / 65535.0));
  EXPECT_EQ(FLOAT_TO_FIXED(1.5f), 0x00017FFF);  // fraction 32767, not 32768
  EXPECT_EQ(FLOAT_TO_FIXED(-1.0f), i32(0xFFFF0000));
  EXPECT_EQ(FIXED_TO_FLOAT(i32(0xFFFF0000)), -1.0f);
  EXPECT_EQ(FLOAT_TO_FIXED(0.0f), 0);
  EXPECT_EQ(FLOAT_TO_FIXED(2.0f), 0x00020000);
}

TEST(ToolsFixed, NegativeRatesSurviveTheRoundTrip) {
  // Reverse shuttle speeds come back with their sign and size.
  for (f32 rate : {-1.0f, -2.0f, -0.5f, -8.25f, -32.0f}) {
    f32 back = FIXED_TO_FLOAT(FLOAT_TO_FIXED(rate));
    // A fraction can fall between two steps, as 0.25 * 65535 = 16383.75 does, so the value may
    // move by up to one step; a second conversion must then move nothing.
    EXPECT_NEAR(back, rate, 1.0 / 65535) << rate;
    EXPECT_EQ(FLOAT_TO_FIXED(back), FLOAT_TO_FIXED(rate)) << rate;
  }
  // Every fraction step of small magnitudes, either sign (step 65535 is the
  // next whole number on this scale).
  for (u32 high : {0u, 1u, 2u, 255u}) {
    // 255 is the largest whole part where a float can tell the steps apart: between 128 and 256
    // floats lie 1/65536 apart, just finer than 1/65535. From 256 on the spacing doubles and
    // neighbouring steps would merge.
    for (u32 low = 0; low < 65535; ++low) {
      for (i32 fixed : {i32(high << 16 | low), -i32(high << 16 | low)}) {
        ASSERT_EQ(FLOAT_TO_FIXED(FIXED_TO_FLOAT(fixed)), fixed) << std::hex << fixed;
      }
    }
  }
}

// ---- Unique ids -------------------------------------------------------------------

ZKT gToolsNow{};
u32 ToolsClock(ZKT* out, u32, u32, u32) {
  *out = gToolsNow;
  return 0;
}

TEST(ToolsUid, StartsFromTheFrameworkTimeInMacSeconds) {
  // A settings folder of its own with no stored counter: the user's
  // folder may hold one from another run.
  zktest::TempDir home;
  ZK_AP_CLEAR();
  std::strcpy(ap.homePath, home.str().c_str());
  std::memcpy(ap.appName, PStr("Uid Start").buf, 10);
  ap.flags = ZK_APP_FLAG_SETTINGS_BESIDE;
  const u32 seconds = 3900000000u;  // 2027-08
  APPLE2ZKT(seconds, &gToolsNow);
  ZK_ASYNC_CLOCK_SET_SOURCE(ToolsClock, 0);
  // The clock source and ap must be in place before this call: it looks for a stored counter in
  // the settings folder and, finding none, starts from the time.
  _INIT_TOOLS();
  ZK_ASYNC_CLOCK_SET_SOURCE(nullptr, 0);
  // gUID holds the id to be given next, so it is read before GET_UID moves it on.
  EXPECT_EQ(gUID, seconds);
  EXPECT_EQ(GET_UID(), seconds);
  ZK_AP_CLEAR();
}

TEST(ToolsUid, StoresTheCounterAtMostEveryFiveSecondsOfCachedTime) {
  zktest::TempDir home;
  ZK_AP_CLEAR();
  std::strcpy(ap.homePath, home.str().c_str());
  std::memcpy(ap.appName, PStr("Uid Throttle").buf, 13);
  ap.flags = ZK_APP_FLAG_SETTINGS_BESIDE;
  ap.version = 5;  // the core runs
  auto stored = [&] {
    std::ifstream in(home.path() / "Uid Throttle Settings" / "Last UniqueID.intel", std::ios::binary);
    u32 v = 0;
    in.read(reinterpret_cast<char*>(&v), 4);
    return in ? v : 0u;
  };
  ZKT start{};
  APPLE2ZKT(3900000000u, &start);
  struct Step {
    u32 secondsLater;  // cached framework time of `ap`
    u32 storedAfter;   // the file's value after one GET_UID
  } steps[] = {{0, 101}, {4, 101}, {5, 103}, {9, 103}, {10, 105}};
  // Each GET_UID raises gUID by one, but the file follows only when five seconds have passed since
  // the last store: +0 s stores 101, +4 s leaves it while gUID goes to 102, +5 s stores 103, +9 s
  // leaves it while gUID goes to 104, +10 s stores 105.
  gUID = 100;
  for (const Step& st : steps) {
    // Set afresh from start, so secondsLater counts from the first step and not from the one
    // before.
    ap.currentTime = start;
    ZKT_ADD_SECONDS(&ap.currentTime, st.secondsLater);
    GET_UID();
    EXPECT_EQ(stored(), st.storedAfter) << "+" << st.secondsLater << " s";
  }
  ZK_AP_CLEAR();
}

TEST(ToolsUid, ConsecutiveCallsGiveConsecutiveIds) {
  u32 a = GET_UID();
  u32 b = GET_UID();
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(gUID, b + 1);
}

// ---- Sorting --------------------------------------------------------------------------

struct SortData {
  std::vector<int> v;
  // Swaps of equal values, which change nothing, including an item with itself; QSORT is expected
  // to make none.
  int equalSwaps = 0;
};

// QSORT knows items by index and hands data through, so the vector is reached only by this
// callback and SwapItems.
i16 CompareItems(i32 i, i32 j, void* data) {
  auto& v = static_cast<SortData*>(data)->v;
  return v[i] < v[j] ? -1 : v[i] > v[j] ? 1 : 0;
}

void SwapItems(i32 i, i32 j, void* data) {
  auto* d = static_cast<SortData*>(data);
  if (d->v[i] == d->v[j]) ++d->equalSwaps;
  std::swap(d->v[i], d->v[j]);
}

TEST(ToolsSort, MatchesStdSortOnRandomData) {
  std::mt19937 rng(11);
  for (int round = 0; round < 400; ++round) {
    int n = int(rng() % 300);
    // Some rounds also start sorted or reversed, orders that are hard on a quicksort with a poor
    // pivot; n may be 0 as well.
    int spread = 1 + int(rng() % (round % 3 == 0 ? 4 : 1000));  // some rounds full of duplicates
    SortData d;
    for (int k = 0; k < n; ++k) d.v.push_back(int(rng() % spread));
    if (round % 7 == 0) std::sort(d.v.begin(), d.v.end());
    if (round % 11 == 0) std::sort(d.v.rbegin(), d.v.rend());
    std::vector<int> want = d.v;
    std::sort(want.begin(), want.end());
    QSORT(0, n, CompareItems, SwapItems, &d);
    ASSERT_EQ(d.v, want) << "round " << round << " n " << n;
    ASSERT_EQ(d.equalSwaps, 0) << "round " << round;
  }
}

TEST(ToolsSort, SortsOnlyTheGivenRange) {
  SortData d{{9, 8, 7, 6, 5, 4, 3, 2, 1, 0}};
  // The end is exclusive: indices 2 to 7 hold 7 down to 2 and are turned round, while 8 and 9 keep
  // 1 and 0.
  QSORT(2, 8, CompareItems, SwapItems, &d);
  EXPECT_EQ(d.v, (std::vector<int>{9, 8, 2, 3, 4, 5, 6, 7, 1, 0}));

  struct Case {
    i32 first, end;
  } nothing[] = {{0, 1}, {0, 0}, {3, 4}, {5, 2}};
  for (const Case& c : nothing) {
    SortData e{{3, 2, 1, 0, -1}};
    QSORT(c.first, c.end, CompareItems, SwapItems, &e);
    EXPECT_EQ(e.v, (std::vector<int>{3, 2, 1, 0, -1})) << c.first << ".." << c.end;
  }
}

// ---- Searching ----------------------------------------------------------------------

i16 CompareKey(const void* key, const void* row) {
  u32 k = *static_cast<const u32*>(key), r;
  std::memcpy(&r, row, 4);
  return k < r ? -1 : k > r ? 1 : 0;
}

i16 CompareKeyEx(const void* key, const void* row, void* a, void* b) {
  ++*static_cast<int*>(a);
  EXPECT_EQ(b, nullptr);
  return CompareKey(key, row);
}

// Adding a row may move the block, hence the address of rows; the new row is the last by the
// updated count. The caller frees the array with MEM_DISPOSE_PTR.
u32* MakeRows(const std::vector<u32>& values) {
  u32* rows = nullptr;
  for (u32 v : values) {
    MEM_DB_ADD_AT_END(&rows, sizeof(u32), 1);
    rows[MEM_DB_OBJCOUNT(rows, sizeof(u32)) - 1] = v;
  }
  return rows;
}

TEST(ToolsSearch, FindsTheFirstOfEqualRowsOrTheInsertionPoint) {
  u32* rows = MakeRows({1, 3, 3, 3, 7});
  struct Case {
    u32 key;
    u32 from;
    u8 found;
    u32 index;
  } cases[] = {
      {3, 0, 1, 1}, {4, 0, 0, 4}, {9, 0, 0, 5}, {0, 0, 0, 0}, {1, 0, 1, 0}, {7, 0, 1, 4},
      {3, 2, 1, 2},  // the lowest row considered bounds the run
      {1, 1, 0, 1},  // rows below the start are not looked at
      {3, 5, 0, 5},  // start at the count
      {3, 9, 0, 5},  // start beyond the count
  };
  for (const Case& c : cases) {
    // index goes in as the first row to look at and comes out as the match or the place to insert:
    // key 4 in 1, 3, 3, 3, 7 gives 4, before the 7.
    u32 index = c.from;
    EXPECT_EQ(BSEARCH(&c.key, &index, rows, sizeof(u32), CompareKey), c.found) << c.key << " from " << c.from;
    EXPECT_EQ(index, c.index) << c.key << " from " << c.from;
  }
  u32 index = 3, key = 3;
  EXPECT_EQ(BSEARCH(&key, &index, nullptr, sizeof(u32), CompareKey), 0);
  EXPECT_EQ(index, 0u);
  MEM_DISPOSE_PTR(&rows);
}

TEST(ToolsSearch, LongRunsOfEqualKeysAgreeWithLowerBound) {
  std::mt19937 rng(5);
  for (int round = 0; round < 200; ++round) {
    std::vector<u32> values(1 + rng() % 200);
    for (u32& v : values) v = rng() % 6;  // long runs of each key
    std::sort(values.begin(), values.end());
    u32* rows = MakeRows(values);
    for (u32 key = 0; key < 7; ++key) {
      u32 index = 0;
      u8 found = BSEARCH(&key, &index, rows, sizeof(u32), CompareKey);
      auto at = std::lower_bound(values.begin(), values.end(), key);
      ASSERT_EQ(found, at != values.end() && *at == key) << round << " key " << key;
      ASSERT_EQ(index, u32(at - values.begin())) << round << " key " << key;
    }
    MEM_DISPOSE_PTR(&rows);
  }
}

TEST(ToolsSearch, ExtendedSearchesPlainArraysWithACount) {
  const u32 plain[] = {2, 4, 4, 8, 99};  // 99 lies past the count given
  int calls = 0;
  struct Case {
    u32 key;
    u8 found;
    u32 index;
  } cases[] = {{4, 1, 1}, {8, 1, 3}, {99, 0, 4}, {1, 0, 0}};
  for (const Case& c : cases) {
    u32 index = 0;
    // The last argument is the row count, needed because a plain array cannot tell its own; with 4
    // the search for 99 ends at index 4 without a match.
    EXPECT_EQ(BSEARCH_EXEXTENDED(&c.key, &index, plain, sizeof(u32), CompareKeyEx, &calls, nullptr, 4), c.found);
    EXPECT_EQ(index, c.index) << c.key;
  }
  EXPECT_GT(calls, 0);

  u32* rows = MakeRows({5, 6});
  u32 index = 0, key = 6;
  EXPECT_EQ(BSEARCH_EXEXTENDED(&key, &index, rows, sizeof(u32), CompareKeyEx, &calls, nullptr, 0), 1);
  EXPECT_EQ(index, 1u);  // count 0: the row array's own count
  MEM_DISPOSE_PTR(&rows);
}

// ---- Bits -------------------------------------------------------------------------------

TEST(ToolsBits, GetSetAndFields) {
  EXPECT_EQ(BB_GETBIT(0x28, 3), 0x08);  // the bit's value, not 1
  EXPECT_EQ(BB_GETBIT(0x28, 2), 0);
  EXPECT_EQ(BB_GETBIT(0xFF, 8), 0);
  u16 v = 0;
  BB_SETBIT(&v, 15);
  BB_SETBIT(&v, 0);
  EXPECT_EQ(v, 0x8001);
  // Both ends belong to the field and bit 0 is the lowest: bits 4 to 7 of 0xABCD are (0xABCD >> 4)
  // & 0xF = 0xC. A last bit below the first gives 0.
  struct Case {
    u16 value;
    u8 first, last;
    u16 field;
  } cases[] = {{0xABCD, 4, 7, 0xC}, {0xABCD, 0, 15, 0xABCD}, {0xABCD, 12, 15, 0xA}, {0xABCD, 0, 0, 1}, {0xABCD, 7, 3, 0}};
  for (const Case& c : cases) EXPECT_EQ(BB_GETBITFIELDVALUE(c.value, c.first, c.last), c.field);
}

// ---- User input ---------------------------------------------------------------------------

TEST(ToolsInput, ModifierKeysByNumber) {
  ASSERT_TRUE(_Mac_MAKE_STATE());
  struct Case {
    u32 platform;
    u8 primaryDown;
    u8 held[6];  // n = 0 option, 1 command, 2 control, 3 shift, 4 caps lock, 5 none
  } cases[] = {
      {0, 0, {0, 0, 0, 0, 0, 0}},
      {PLAT_MOD_OPTION, 0, {1, 0, 0, 0, 0, 0}},
      {PLAT_MOD_COMMAND, 0, {0, 1, 0, 0, 0, 0}},
      {PLAT_MOD_CONTROL, 0, {0, 0, 1, 0, 0, 0}},
      {PLAT_MOD_SHIFT | PLAT_MOD_CAPS, 0, {0, 0, 0, 1, 1, 0}},
      {PLAT_MOD_COMMAND | PLAT_MOD_SHIFT | PLAT_MOD_OPTION | PLAT_MOD_CONTROL | PLAT_MOD_CAPS, 0, {1, 1, 1, 1, 1, 0}},
      {PLAT_MOD_CONTROL, 1, {0, 0, 0, 0, 0, 0}},  // a contextual click stands for itself alone
  };
  for (const Case& c : cases) {
    gMACOS->modifiers = c.platform;
    gMACOS->buttonDown[1] = c.primaryDown;
    for (u16 n = 0; n < 6; ++n) EXPECT_EQ(TEST_KEYMODIFIER(n), c.held[n]) << std::hex << c.platform << " n " << n;
  }
  gMACOS->modifiers = 0;
  gMACOS->buttonDown[1] = 0;
}

TEST(ToolsInput, WaitFramesBlocksForTwoTicksAFrame) {
  PLAT_CLOCK_FAKE_SET(5000000, 1700000000, 0, 0);
  WAIT_FRAMES(0);  // at once, the clock standing still
  const u32 start = PLAT_CLOCK_TICKS();
  // 0 means not yet back; the clock starts at 5 s, which is tick 300, so a real return does not
  // store 0.
  std::atomic<u32> returnedAt{0};
  std::atomic<bool> called{false};
  std::thread waiter([&] {
    called = true;
    WAIT_FRAMES(3);
    returnedAt = PLAT_CLOCK_TICKS();
  });
  // The clock stands until the waiter has taken its deadline from it.
  while (!called) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // called is set just before WAIT_FRAMES, so it does not prove that the deadline has been taken.
  // One taken after the clock moved would end later than tick 6.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Moves in 1 ms steps, far below the 16.7 ms of a tick, so the clock stops on the wanted tick
  // and does not jump past it.
  const auto tickTo = [&](u32 ticks) {
    while (PLAT_CLOCK_TICKS() - start < ticks) PLAT_CLOCK_FAKE_ADVANCE(1000);
  };
  // Five ticks: the waiter still waits, however long it is given.
  tickTo(5);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(returnedAt.load(), 0u);
  // The sixth ends the wait; the clock stands while it comes back.
  tickTo(6);
  for (int i = 0; i < 400 && !returnedAt; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  waiter.join();
  EXPECT_EQ(returnedAt - start, 6u);
  PLAT_CLOCK_FAKE_OFF();
}

}  // namespace
