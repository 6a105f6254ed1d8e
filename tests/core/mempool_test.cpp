/*
 * Exercises reference-counted memory objects, the pools that recycle them, growable buffers and
 * pools of equal-sized blocks. Objects are tried on their own first, then through a fixture that
 * creates and disposes a pool around each test. Besides return values, the checks read the
 * counters and lists inside the pools and buffers, where a lost or doubly linked item shows up.
 * Threaded tests run under a time limit that ends the process on a hang. The drain test replaces
 * the clock with a fake one, and there the order matters: move the clock, run the timers, then
 * call the pool's idle procedure.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "core/core/core.h"
#include "core/mempool/mempool.h"
#include "platform/clock/clock.h"

namespace {

// Runs body on a thread of its own; a body that has not ended after the
// limit is a deadlock, which no later test could survive.
void WithinSeconds(int seconds, std::function<void()> body) {
  auto done = std::async(std::launch::async, std::move(body));
  if (done.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
    std::fprintf(stderr, "deadlock: the threads did not finish within %d s\n", seconds);
    // The destructor of a future from std::async waits for its thread, so returning or failing
    // normally would hang here too. _Exit ends the process without running destructors.
    std::_Exit(1);
  }
  // Rethrows in the test's own thread whatever body threw, so an exception fails the test instead
  // of being lost.
  done.get();
}

// ---- Objects without a pool ----------------------------------------------------------

TEST(MemObj, HeaderDataAndSizes) {
  MEM_OBJ* obj = MEM_OBJ_NEW(nullptr, 100, 0);
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(MEM_OBJ_RETAIN_COUNT(obj), 1u);
  EXPECT_EQ(MEM_OBJ_CHECK(obj), 1);
  u8* data = static_cast<u8*>(MEM_OBJ_GET_BASE(obj));
  EXPECT_EQ(data, reinterpret_cast<u8*>(obj) + sizeof(MEM_OBJ));
  // The data starts right behind the header, so this alignment also depends on the size of
  // MEM_OBJ: a field added there can break it.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 16, 0u);
  EXPECT_EQ(MEM_OBJ_GET_OBJ(data), obj);
  EXPECT_EQ(MEM_OBJ_GET_SIZE(obj), 100u);
  EXPECT_EQ(MEM_OBJ_GET_ACTUAL_SIZE(obj), 0u);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(data[i], 0);  // flags 0 mean zero-filled
  // The actual size is a separate value kept for the caller: it starts at 0 although 100 bytes are
  // allocated, and the object's size does not follow it.
  MEM_OBJ_SET_ACTUAL_SIZE(obj, 42);
  EXPECT_EQ(MEM_OBJ_GET_ACTUAL_SIZE(obj), 42u);
  MEM_OBJ_REFCON_SET(obj, 0xCAFE);
  EXPECT_EQ(MEM_OBJ_REFCON_GET(obj), 0xCAFEu);

  MEM_OBJ_RETAIN(obj);
  MEM_OBJ* second = obj;
  // The count goes from 1 to 2 and back. Release clears the pointer it is given, here second,
  // while obj still refers to the living object.
  MEM_OBJ_RELEASE(&second);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(MEM_OBJ_RETAIN_COUNT(obj), 1u);
  MEM_OBJ_RELEASE(&obj);  // freed: ASan reports a leak otherwise
  EXPECT_EQ(obj, nullptr);
}

TEST(MemObj, OtherAddressesAreNeverTakenForObjects) {
  // A forged header carrying the tag is still not an object.
  alignas(16) u8 forged[sizeof(MEM_OBJ) + 16] = {};
  std::memcpy(reinterpret_cast<MEM_OBJ*>(forged)->tag, "hcoj", 4);
  EXPECT_EQ(MEM_OBJ_CHECK(forged), 0);
  // MEM_OBJ_CHECK takes the address of a header, MEM_OBJ_GET_OBJ that of the data behind it. The
  // 16 extra bytes keep this data address inside the array.
  EXPECT_EQ(MEM_OBJ_GET_OBJ(forged + sizeof(MEM_OBJ)), nullptr);

  // The start of a small block: nothing in front of it may be read.
  void* block = MEM_NEW_PTR(8, 5);
  EXPECT_EQ(MEM_OBJ_GET_OBJ(block), nullptr);
  EXPECT_EQ(MEM_OBJ_CHECK(block), 0);
  MEM_DISPOSE_PTR(&block);

  EXPECT_EQ(MEM_OBJ_GET_OBJ(nullptr), nullptr);
  // An address can be non-null and still have no room for a header in front of it, so it must be
  // turned down without a read.
  EXPECT_EQ(MEM_OBJ_GET_OBJ(reinterpret_cast<void*>(16)), nullptr);
  EXPECT_EQ(MEM_OBJ_CHECK(nullptr), 0);
  EXPECT_EQ(MEM_OBJ_GET_BASE(nullptr), nullptr);
  EXPECT_EQ(MEM_OBJ_GET_SIZE(nullptr), 0u);
  EXPECT_EQ(MEM_OBJ_RETAIN_COUNT(nullptr), 0u);
  MEM_OBJ* none = nullptr;
  // Null is accepted both as the pointer inside the variable and as a direct argument, so callers
  // can release without testing first.
  MEM_OBJ_RELEASE(&none);
  MEM_OBJ_RETAIN(nullptr);
}

TEST(MemObj, UnretainedObjectsIgnoreReleases) {
  MEM_OBJ* obj = MEM_OBJ_NEW(nullptr, 10, MEM_OBJ_FLAG_UNRETAINED);
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(MEM_OBJ_RETAIN_COUNT(obj), 0u);
  MEM_OBJ* copy = obj;
  MEM_OBJ_RELEASE(&copy);  // a count of 0 stays 0; nothing is freed
  EXPECT_EQ(MEM_OBJ_CHECK(obj), 1);
  // From 0 the object can still enter normal counting: this retain makes it 1, and the release
  // after it is the one that frees.
  MEM_OBJ_RETAIN(obj);
  EXPECT_EQ(MEM_OBJ_RETAIN_COUNT(obj), 1u);
  MEM_OBJ_RELEASE(&obj);
  // Without a pool there is no free list to take from, and this flag rules out a fresh allocation.
  EXPECT_EQ(MEM_OBJ_NEW(nullptr, 10, MEM_OBJ_FLAG_POOL_ONLY), nullptr);
}

TEST(MemObj, SetDataChecksTheRangeWithoutWrapping) {
  MEM_OBJ* obj = MEM_OBJ_NEW(nullptr, 16, 5);
  // Longer than the object's 16 bytes, so the counts 17 and 0x20 are refused because of the
  // destination and not for want of source bytes.
  const u8 src[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  struct Case {
    const void* source;
    u32 count;
    u32 offset;
    u8 result;
  } cases[] = {
      {src, 16, 0, 1},          {src, 4, 12, 1},       {src, 5, 12, 0},  {src, 1, 16, 0},
      {src, 0, 0, 0},           {nullptr, 4, 0, 0},    {src, 17, 0, 0},
      {src, 0x20, 0xFFFFFFF0u, 0},  // offset + count wraps to 0x10
      {src, 0xFFFFFFFFu, 2, 0},
  };
  // The rows share one object and run in order. A sum in 32 bits would let the last two pass: 0x20
  // + 0xFFFFFFF0 gives 16, and 0xFFFFFFFF + 2 gives 1, both within the object's 16 bytes.
  for (const Case& c : cases) {
    EXPECT_EQ(MEM_OBJ_SET_DATA(obj, c.source, c.count, c.offset), c.result) << c.count << "@" << c.offset;
  }
  const u8* data = static_cast<u8*>(MEM_OBJ_GET_BASE(obj));
  // The first row wrote 1 to 16, the second put 1 to 4 over bytes 12 to 15. These values also show
  // that the refused rows, such as 5 bytes at 12, wrote nothing there.
  EXPECT_EQ(data[12], 1);
  EXPECT_EQ(data[15], 4);
  // Copying data in does not set the actual size; a caller who relies on it has to set it.
  EXPECT_EQ(MEM_OBJ_GET_ACTUAL_SIZE(obj), 0u);
  EXPECT_EQ(MEM_OBJ_SET_DATA(nullptr, src, 1, 0), 0);
  MEM_OBJ_RELEASE(&obj);
}

// ---- Object pools ------------------------------------------------------------------------

class MemObjPool : public testing::Test {
 protected:
  MEM_OBJ_POOL_REC pool{};
  void SetUp() override { ASSERT_NE(MEM_OBJ_POOL_CREATE(&pool), 0u); }
  // Also runs after a test that has disposed the pool itself, so a second dispose of the same
  // record has to be harmless.
  void TearDown() override { MEM_OBJ_POOL_DISPOSE(&pool); }

  // Objects of the pool made together, then released in the order given, so
  // that they wait in the free list.
  void Released(std::vector<std::pair<u32, u8>> sizesAndFills) {
    // Keeps the whole set in use until the last one is made; an object released earlier could be
    // handed out again for a later size.
    std::vector<MEM_OBJ*> objs;
    for (auto [size, fill] : sizesAndFills) {
      MEM_OBJ* obj = MEM_OBJ_NEW(&pool, size, 1);
      // A failed ASSERT leaves this helper but not the test that called it, which goes on with
      // fewer objects in the free list.
      ASSERT_NE(obj, nullptr);
      std::memset(MEM_OBJ_GET_BASE(obj), fill, size);
      objs.push_back(obj);
    }
    for (MEM_OBJ*& obj : objs) MEM_OBJ_RELEASE(&obj);
  }
};

TEST_F(MemObjPool, ReusesFirstFitMostRecentlyReleasedFirst) {
  Released({{80, 0x80}, {120, 0x12}, {60, 0x60}});  // the free list is now 60, 120, 80
  EXPECT_EQ(pool.freeCount, 3u);
  struct Case {
    u32 ask;
    u32 got;   // data size of the object handed out
    u8 fill;   // its old data, kept (0: a fresh object)
  } cases[] = {{100, 120, 0x12}, {50, 60, 0x60}, {60, 80, 0x80}, {60, 60, 0}};
  std::vector<MEM_OBJ*> held;
  // Traced through the list 60, 120, 80: asking 100 skips 60 and takes 120; 50 takes 60; 60 takes
  // the remaining 80; the last 60 finds the list empty and gets a new object of exactly 60. Taking
  // the oldest first would have answered 50 with 80.
  for (const Case& c : cases) {
    MEM_OBJ* obj = MEM_OBJ_NEW(&pool, c.ask, 5);
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(MEM_OBJ_GET_SIZE(obj), c.got) << c.ask;
    EXPECT_EQ(static_cast<u8*>(MEM_OBJ_GET_BASE(obj))[0], c.fill) << c.ask;  // not zero-filled on reuse
    EXPECT_EQ(MEM_OBJ_RETAIN_COUNT(obj), 1u);
    EXPECT_EQ(MEM_OBJ_REFCON_GET(obj), 0u);
    held.push_back(obj);
  }
  EXPECT_EQ(pool.freeCount, 0u);
  EXPECT_EQ(pool.inUseCount, 4u);
  // The free list is empty at this point, so the flag yields null where a plain request would
  // allocate. The same call succeeds below, once the four are back.
  EXPECT_EQ(MEM_OBJ_NEW(&pool, 10, MEM_OBJ_FLAG_POOL_ONLY), nullptr);
  for (MEM_OBJ*& obj : held) MEM_OBJ_RELEASE(&obj);
  EXPECT_EQ(pool.freeCount, 4u);
  MEM_OBJ* again = MEM_OBJ_NEW(&pool, 10, MEM_OBJ_FLAG_POOL_ONLY);
  EXPECT_NE(again, nullptr);
  MEM_OBJ_RELEASE(&again);
}

TEST_F(MemObjPool, ASecondReleaseIsRefused) {
  MEM_OBJ* obj = MEM_OBJ_NEW(&pool, 32, 1);
  MEM_OBJ* a = obj;
  MEM_OBJ* b = obj;
  MEM_OBJ_RELEASE(&a);
  MEM_OBJ_RELEASE(&b);  // count already 0: nothing happens
  EXPECT_EQ(pool.freeCount, 1u);
  EXPECT_EQ(pool.inUseCount, 0u);
  // Counted from the list itself as well, since an object linked in twice could go unnoticed in
  // freeCount.
  EXPECT_EQ(MEM_LLD_COUNT(pool.freeList), 1u);
  // Reading through the old pointer works because the object waits in the free list, still
  // allocated, with its count at 0.
  EXPECT_EQ(MEM_OBJ_RETAIN_COUNT(obj), 0u);
}

TEST_F(MemObjPool, ReleasesBeyondTheFreeLimitAreFreed) {
  pool.freeLimit = 2;
  std::vector<MEM_OBJ*> objs;
  for (int i = 0; i < 4; ++i) objs.push_back(MEM_OBJ_NEW(&pool, 16, 1));
  for (MEM_OBJ*& obj : objs) MEM_OBJ_RELEASE(&obj);  // two are freed: ASan sees the rest disposed
  EXPECT_EQ(pool.freeCount, 2u);
  EXPECT_EQ(pool.inUseCount, 0u);
}

TEST_F(MemObjPool, ObjectsMoveBetweenPools) {
  MEM_OBJ_POOL_REC other{};
  ASSERT_NE(MEM_OBJ_POOL_CREATE(&other), 0u);
  MEM_OBJ* used = MEM_OBJ_NEW(&pool, 8, 1);
  MEM_OBJ* loose = MEM_OBJ_NEW(nullptr, 8, MEM_OBJ_FLAG_UNRETAINED);
  // Taken before the move, to show that losing an object counts as a change to the pool it leaves.
  u32 changes = pool.changeCounter;

  EXPECT_EQ(MEM_OBJ_POOL(used, &other), 1);
  EXPECT_EQ(pool.inUseCount, 0u);
  EXPECT_EQ(other.inUseCount, 1u);
  EXPECT_NE(pool.changeCounter, changes);
  EXPECT_EQ(MEM_OBJ_POOL(loose, &other), 1);  // unretained: into the free list
  EXPECT_EQ(other.freeCount, 1u);
  // Null is no way to take an object out of its pool. The refused call leaves used in other, where
  // the unpooling below expects it.
  EXPECT_EQ(MEM_OBJ_POOL(used, nullptr), 0);
  EXPECT_EQ(MEM_OBJ_POOL(nullptr, &other), 0);

  MEM_OBJ_UNPOOL(used);
  EXPECT_EQ(other.inUseCount, 0u);
  EXPECT_EQ(used->pool, nullptr);
  MEM_OBJ_RELEASE(&used);  // unpooled: freed
  MEM_OBJ_POOL_DISPOSE(&other);  // frees the loose one from its free list
  EXPECT_EQ(other.critSect, 0u);
}

TEST_F(MemObjPool, DisposingAPoolLeavesObjectsInUseAlive) {
  MEM_OBJ* kept = MEM_OBJ_NEW(&pool, 24, 1);
  // Gives the pool one free object beside the one in use, so that the dispose has to deal with
  // both kinds.
  Released({{24, 0}});
  MEM_OBJ_POOL_DISPOSE(&pool);
  EXPECT_EQ(pool.critSect, 0u);
  EXPECT_EQ(MEM_OBJ_CHECK(kept), 1);
  // The link must be cut by the dispose; otherwise the release below would go to a pool that no
  // longer exists.
  EXPECT_EQ(kept->pool, nullptr);
  EXPECT_EQ(MEM_OBJ_NEW(&pool, 8, 1), nullptr);  // no longer usable
  MEM_OBJ_RELEASE(&kept);                        // freed as an unpooled object
}

TEST_F(MemObjPool, WiredObjectsStayUsable) {
  MEM_OBJ* obj = MEM_OBJ_NEW(&pool, 4096, 1 | MEM_OBJ_FLAG_WIRED);
  ASSERT_NE(obj, nullptr);
  MEM_OBJ_RELEASE(&obj);
  obj = MEM_OBJ_NEW(&pool, 100, 1 | MEM_OBJ_FLAG_WIRED);  // reused, wired again
  ASSERT_NE(obj, nullptr);
  // A size of 4096 for a request of 100 proves that this is the released object and not a new one.
  EXPECT_EQ(MEM_OBJ_GET_SIZE(obj), 4096u);
  MEM_OBJ_RELEASE(&obj);
}

TEST_F(MemObjPool, WalksVisitInUseObjectsAndStopOnChange) {
  MEM_OBJ* objs[3];
  for (u32 i = 0; i < 3; ++i) {
    objs[i] = MEM_OBJ_NEW(&pool, 8, 1);
    MEM_OBJ_REFCON_SET(objs[i], i + 1);
  }
  MEM_OBJ_POOL_CURSOR cursor;
  MEM_OBJ* at = nullptr;
  u8 more = 0;
  std::vector<u32> seen;
  for (void* data = MEM_OBJ_POOL_WALK_FIRST(&pool, &cursor, &at, &more); data;
       data = MEM_OBJ_POOL_WALK_NEXT(&pool, &cursor, &at, 0)) {
    EXPECT_EQ(MEM_OBJ_GET_OBJ(data), at);
    seen.push_back(MEM_OBJ_REFCON_GET(at));
  }
  // Walks follow the order of creation, unlike the free list, which hands out the latest release
  // first.
  EXPECT_EQ(seen, (std::vector<u32>{1, 2, 3}));

  // A new object in the pool ends the walk at the next step.
  EXPECT_NE(MEM_OBJ_POOL_WALK_FIRST(&pool, &cursor, &at, &more), nullptr);
  EXPECT_EQ(more, 1);
  MEM_OBJ* late = MEM_OBJ_NEW(&pool, 8, 1);
  // Three objects are still unvisited behind the cursor, yet the step gives null and clears at, so
  // a caller cannot go on with an outdated position.
  EXPECT_EQ(MEM_OBJ_POOL_WALK_NEXT(&pool, &cursor, &at, 0), nullptr);
  EXPECT_EQ(at, nullptr);
  MEM_OBJ_RELEASE(&late);

  // Dropping each object on the step that leaves it keeps the walk going.
  int steps = 0;
  // The last argument 1 releases the object being left. Its count falls from 1 to 0 and it moves
  // to the free list, a change made by the walk itself that must not end it.
  for (void* data = MEM_OBJ_POOL_WALK_FIRST(&pool, &cursor, &at, &more); data;
       data = MEM_OBJ_POOL_WALK_NEXT(&pool, &cursor, &at, 1)) {
    ++steps;
  }
  EXPECT_EQ(steps, 3);
  EXPECT_EQ(pool.inUseCount, 0u);
  EXPECT_EQ(pool.freeCount, 4u);  // the three and the late one

  // A zeroed record that was never created counts as an empty pool, and more is set to 0 rather
  // than left at its old value.
  MEM_OBJ_POOL_REC empty{};
  EXPECT_EQ(MEM_OBJ_POOL_WALK_FIRST(&empty, &cursor, &at, &more), nullptr);
  EXPECT_EQ(more, 0);
}

TEST_F(MemObjPool, RetainAndReleaseFromSeveralThreads) {
  constexpr int kObjects = 16, kThreads = 6, kRounds = 3000;
  std::vector<MEM_OBJ*> objs;
  for (int i = 0; i < kObjects; ++i) objs.push_back(MEM_OBJ_NEW(&pool, 64, 1));
  WithinSeconds(20, [&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int r = 0; r < kRounds; ++r) {
          // 7 and 16 share no factor, so a thread reaches all 16 objects in 16 rounds, while t
          // shifts the threads against each other. The reference kept in objs holds the count at 1
          // or more, so the release below never returns these objects to the pool.
          MEM_OBJ* obj = objs[(r * 7 + t) % kObjects];
          MEM_OBJ_RETAIN(obj);
          MEM_OBJ_REFCON_SET(obj, u32(t));
          MEM_OBJ* mine = obj;
          MEM_OBJ_RELEASE(&mine);
          // Short-lived objects of the same pool meanwhile.
          MEM_OBJ* temp = MEM_OBJ_NEW(&pool, 16 + u32(r % 3) * 16, 1);
          // Sizes of 16, 32 and 48 go in and out of the free list constantly, which also changes
          // the pool under the walker's feet.
          MEM_OBJ_RELEASE(&temp);
        }
      });
    }
    // A walker that takes a reference to each long-lived object and drops it
    // on the step that leaves the object, while the others release.
    threads.emplace_back([&] {
      for (int r = 0; r < kRounds / 10; ++r) {
        // One extra reference per object is owned by this copy. An entry stays in held for as long
        // as its reference is still to be dropped.
        std::vector<MEM_OBJ*> held = objs;
        for (MEM_OBJ* obj : held) MEM_OBJ_RETAIN(obj);
        MEM_OBJ_POOL_CURSOR cursor;
        MEM_OBJ* at = nullptr;
        for (void* d = MEM_OBJ_POOL_WALK_FIRST(&pool, &cursor, &at, nullptr); d;) {
          auto mine = std::find(held.begin(), held.end(), at);
          // The walk also meets short-lived objects of the other threads. Dropping one of those
          // would take away a reference this thread does not own.
          u8 drop = mine != held.end();
          // The step below now does the release, even if it finds the pool changed and ends the
          // walk. Leaving the entry here would release the object twice.
          if (drop) held.erase(mine);
          d = MEM_OBJ_POOL_WALK_NEXT(&pool, &cursor, &at, drop);
        }
        // A walk cut short by the other threads leaves some objects unvisited; their references
        // are dropped here, or the counts checked at the end would stay above 1.
        for (MEM_OBJ* obj : held) {
          MEM_OBJ* ref = obj;
          MEM_OBJ_RELEASE(&ref);
        }
      }
    });
    for (std::thread& th : threads) th.join();
  });
  for (MEM_OBJ* obj : objs) EXPECT_EQ(MEM_OBJ_RETAIN_COUNT(obj), 1u);
  EXPECT_EQ(pool.inUseCount, u32(kObjects));
  EXPECT_EQ(MEM_LLD_COUNT(pool.inUseList), u32(kObjects));
  // How many short-lived objects pile up depends on timing, so the list is compared with its
  // counter and not with a fixed number.
  EXPECT_EQ(MEM_LLD_COUNT(pool.freeList), pool.freeCount);
  for (MEM_OBJ*& obj : objs) MEM_OBJ_RELEASE(&obj);
  EXPECT_EQ(pool.inUseCount, 0u);
}

// ---- Growable buffers ---------------------------------------------------------------

TEST(MemBuf, GrowsInStepsAndShrinksBackToItsInitialSize) {
  MEM_BUF* buf = MEM_BUF_NEW(0, 100);
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(MEM_BUF_GET_DATA(buf), nullptr);
  struct Step {
    enum { kAdd, kSet } op;
    u32 n;
    u32 allocated;
    u32 dataSize;
  } steps[] = {
      {Step::kAdd, 10, 100, 10},   // one step
      {Step::kAdd, 95, 200, 105},  // at least one more step
      {Step::kAdd, 300, 405, 405}, // the need beyond a step
      {Step::kSet, 250, 250, 250}, // more than a step spare: down to the size
      {Step::kSet, 180, 250, 180}, // within a step: only the data size
      {Step::kSet, 1001, 1100, 1001},  // up to a multiple of the step
      {Step::kSet, 0, 0, 0},
  };
  // The rows work on one buffer, each from the state the last one left. Adding takes one step or
  // the exact need: 105 goes from 100 to 200, but 405 lies beyond 200 + 100 and gets 405. Setting
  // rounds up to the step, 1001 to 1100.
  for (const Step& s : steps) {
    // A null source with a length still enlarges the data by n bytes.
    u8 ok = s.op == Step::kAdd ? MEM_BUF_ADD_MEM(buf, nullptr, s.n) : MEM_BUF_SET_DATASIZE(buf, s.n);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(buf->allocatedSize, s.allocated) << s.n;
    EXPECT_EQ(MEM_BUF_GET_DATASIZE(buf), s.dataSize) << s.n;
    // Compares the real size of the block with the recorded one, so that the field cannot drift
    // from the allocation.
    EXPECT_EQ(MEM_GET_SIZE_PTR(buf->data), s.allocated) << s.n;
  }
  MEM_BUF_DISPOSE(&buf);
  EXPECT_EQ(buf, nullptr);

  MEM_BUF* fixed = MEM_BUF_NEW(64, 16);
  EXPECT_EQ(fixed->allocatedSize, 64u);
  // 200 is rounded up to 13 steps of 16, which is 208.
  MEM_BUF_SET_DATASIZE(fixed, 200);
  EXPECT_EQ(fixed->allocatedSize, 208u);
  MEM_BUF_SET_DATASIZE(fixed, 3);
  EXPECT_EQ(fixed->allocatedSize, 64u);  // never below the initial size
  MEM_BUF_DISPOSE(&fixed);
}

TEST(MemBuf, AppendsCopiesAndHandsOverItsData) {
  MEM_BUF* buf = MEM_BUF_NEW(4, 8);
  EXPECT_EQ(MEM_BUF_ADD_PSTR(buf, PStr("clip ")), 1);
  // The Pascal string adds its 5 characters without the length byte, so these 4 bring the data to
  // 9.
  EXPECT_EQ(MEM_BUF_ADD_MEM(buf, "list", 4), 1);
  ASSERT_EQ(MEM_BUF_GET_DATASIZE(buf), 9u);
  EXPECT_EQ(std::memcmp(MEM_BUF_GET_DATA(buf), "clip list", 9), 0);

  MEM_BUF* copy = MEM_BUF_COPY(buf);
  ASSERT_NE(copy, nullptr);
  // The copy is allocated for the 9 bytes in use, not for the spare room of the source, but it
  // takes over the initial size and step for later growth.
  EXPECT_EQ(copy->allocatedSize, 9u);
  EXPECT_EQ(copy->initialSize, 4u);
  EXPECT_EQ(copy->growthStep, 8u);
  EXPECT_EQ(std::memcmp(MEM_BUF_GET_DATA(copy), "clip list", 9), 0);

  // The block now belongs to the caller, who must dispose of it. The buffer is left without data
  // and drops below its initial size of 4, which its copy below repeats.
  u8* taken = MEM_BUF_STEAL_DATA(buf);
  EXPECT_EQ(MEM_BUF_GET_DATA(buf), nullptr);
  EXPECT_EQ(MEM_BUF_GET_DATASIZE(buf), 0u);
  EXPECT_EQ(buf->allocatedSize, 0u);
  EXPECT_EQ(std::memcmp(taken, "clip list", 9), 0);
  MEM_DISPOSE_PTR(&taken);

  MEM_BUF* empty = MEM_BUF_COPY(buf);
  EXPECT_EQ(MEM_BUF_GET_DATA(empty), nullptr);
  EXPECT_EQ(empty->allocatedSize, 0u);
  MEM_BUF_DISPOSE(&empty);
  MEM_BUF_DISPOSE(&copy);
  MEM_BUF_DISPOSE(&buf);
  EXPECT_EQ(MEM_BUF_GET_DATA(nullptr), nullptr);
  EXPECT_EQ(MEM_BUF_STEAL_DATA(nullptr), nullptr);
}

TEST(MemBuf, SizesFromPeersCannotWrap) {
  MEM_BUF* buf = MEM_BUF_NEW(0, 16);
  ASSERT_EQ(MEM_BUF_ADD_MEM(buf, "0123456789", 10), 1);
  // The source has 2 bytes, so the length must be refused before any copying starts; data size and
  // allocation stay as they were.
  EXPECT_EQ(MEM_BUF_ADD_MEM(buf, "x", 0xFFFFFFFFu), 0);  // 10 + k wraps to 9
  EXPECT_EQ(MEM_BUF_GET_DATASIZE(buf), 10u);
  EXPECT_EQ(buf->allocatedSize, 16u);
  MEM_BUF_DISPOSE(&buf);
}

TEST(MemBuf, DeleteRemovesRangesAndCutsAtTheEnd) {
  struct Case {
    u32 offset, count;
    u8 result;
    const char* left;
  } cases[] = {
      {0, 3, 1, "3456789"},
      {4, 2, 1, "01236789"},
      {7, 3, 1, "0123456"},           // reaching the end
      {7, 30, 1, "0123456"},          // past the end: cut at the offset
      {5, 0xFFFFFFFFu, 1, "01234"},   // o + k wraps
      {10, 1, 1, "0123456789"},
      {11, 1, 0, "0123456789"},       // an offset past the data is refused
      {3, 0, 1, "0123456789"},
  };
  // Each row gets a new buffer. An offset of 10 equals the data size and is accepted with nothing
  // to remove, 11 is not. 5 + 0xFFFFFFFF wraps to 4, an end before the start, and must still cut
  // at 5.
  for (const Case& c : cases) {
    MEM_BUF* buf = MEM_BUF_NEW(0, 4);
    MEM_BUF_ADD_MEM(buf, "0123456789", 10);
    EXPECT_EQ(MEM_BUF_DELETE(buf, c.offset, c.count), c.result) << c.offset << "+" << c.count;
    // The string is built with an explicit length, because the buffer does not end its data with a
    // zero.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(MEM_BUF_GET_DATA(buf)), MEM_BUF_GET_DATASIZE(buf)), c.left)
        << c.offset << "+" << c.count;
    MEM_BUF_DISPOSE(&buf);
  }
}

// ---- Block pools ----------------------------------------------------------------------------

TEST(MemPool, BlocksAreReusedInFreeOrder) {
  MEM_POOL* pool = MEM_POOL_NEW(4, 1, 0);
  ASSERT_NE(pool, nullptr);
  // The 4 bytes asked for are raised to 16, since a block waiting in the free list stores its
  // links in itself.
  EXPECT_EQ(pool->blockSize, 16u);  // room for the two links of a free block
  u8* a = static_cast<u8*>(MEM_POOL_GET(pool, 0));
  u8* b = static_cast<u8*>(MEM_POOL_GET(pool, 0));
  u8* c = static_cast<u8*>(MEM_POOL_GET(pool, 1));
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(MEM_GET_SIZE_PTR(a), 16u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(c[i], 0);
  std::memset(b, 0xB0, 16);
  // Freed in the order b, a, c and returned in that order, the opposite of the object pools above.
  MEM_POOL_FREE(pool, b);
  MEM_POOL_FREE(pool, a);
  MEM_POOL_FREE(pool, c);
  EXPECT_EQ(pool->freeCount, 3u);
  EXPECT_EQ(MEM_POOL_GET(pool, 0), b);  // the first freed comes back first
  u8* again = static_cast<u8*>(MEM_POOL_GET(pool, 1));
  EXPECT_EQ(again, a);
  // While the block was free the list's links lay in it, so without clearing it would not come
  // back as zeros.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(again[i], 0);  // cleared when asked
  EXPECT_EQ(pool->freeCount, 1u);
  // Blocks that are handed out belong to the caller; disposing of the pool frees what is in its
  // free list.
  MEM_DISPOSE_PTR(&b);
  MEM_DISPOSE_PTR(&again);
  MEM_POOL_DISPOSE(&pool);  // frees c from the free list
  EXPECT_EQ(pool, nullptr);
}

TEST(MemPool, AMutexMakesAPoolThreadSafe) {
  MEM_POOL* pool = MEM_POOL_NEW(48, 4, 1);
  ASSERT_NE(pool->mutex, 0u);
  std::atomic<int> handedOut{0};
  WithinSeconds(20, [&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
      threads.emplace_back([&, t] {
        std::vector<void*> mine;
        for (int r = 0; r < 2000; ++r) {
          void* block = MEM_POOL_GET(pool, 1);
          // Overwrites the whole block, including the part where links lie when it is free. A
          // block still listed, or given to two threads, would damage the list.
          std::memset(block, t, 48);
          mine.push_back(block);
          ++handedOut;
          // A thread holds at most 4 blocks, and for a moment: the fourth is followed by freeing
          // the oldest, and the last 3 go back after the loop.
          if (mine.size() > 3) {
            MEM_POOL_FREE(pool, mine.front());
            mine.erase(mine.begin());
          }
        }
        for (void* block : mine) MEM_POOL_FREE(pool, block);
      });
    }
    for (std::thread& th : threads) th.join();
  });
  EXPECT_EQ(handedOut.load(), 12000);
  EXPECT_EQ(MEM_LLD_COUNT(pool->freeList), pool->freeCount);
  // New blocks are made when the free list is empty, so there are never more than the 6 threads
  // can hold at once, 4 each, or 24.
  EXPECT_LE(pool->freeCount, 6u * 4u);
  MEM_POOL_DISPOSE(&pool);
}

const ZK_HOOK_REC* HookRow(u32 id) {
  // An id of 0 stands for no hook. The result points into the core's own table, so it should not
  // be kept across calls that add or remove hooks.
  if (!gCORE || id == 0) return nullptr;
  for (u16 i = 0; i < gCORE->hookCount; ++i)
    if (gCORE->hooks[i].id == id) return &gCORE->hooks[i];
  return nullptr;
}

TEST(MemPool, RegistersItsIdleHookUntilDisposed) {
  MEM_POOL* pool = MEM_POOL_NEW(32, 0, 0);
  const ZK_HOOK_REC* row = HookRow(pool->hookId);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->proc, &_MEM_POOL_IDLE);
  EXPECT_EQ(row->mask, 3u);
  EXPECT_EQ(row->divider, 1000);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(row->name + 1), row->name[0]), "Mem Pool Idle");
  // The hook carries a cookie and not the pool's address; looking it up has to lead back to this
  // pool.
  EXPECT_EQ(ZK_ASYNC_FIND_COOKIE(row->refcon), pool);
  // Saved first, because the dispose clears pool and the id could not be read afterwards.
  u32 id = pool->hookId;
  MEM_POOL_DISPOSE(&pool);
  EXPECT_EQ(HookRow(id), nullptr);
}

TEST(MemPool, SurplusDrainsOneBlockPerIdleAfterTenQuietSeconds) {
  PLAT_CLOCK_FAKE_SET(1000000, 1700000000, 0, 0);
  ZK_TIMERS_IDLE();
  MEM_POOL* pool = MEM_POOL_NEW(4, 1, 1);
  void* blocks[3];
  for (void*& b : blocks) b = MEM_POOL_GET(pool, 0);  // fresh: the timer runs to 10 s from now
  for (void* b : blocks) MEM_POOL_FREE(pool, b);
  struct Step {
    u64 advanceMs;
    u32 freeAfterIdle;
  } steps[] = {
      {0, 3},     {9000, 3},  // not yet 10 s since the last fresh block
      {1000, 2},  {0, 1},     // one block per call
      {0, 1},     {60000, 1}, // the pool keeps one
  };
  // The advances add up: at 0 and 9 s all 3 stay, at 10 s one goes, the next call without any
  // advance takes another, and the last block survives even a further minute.
  for (const Step& st : steps) {
    // The table holds milliseconds and the fake clock moves in microseconds, so 9000 becomes
    // 9,000,000.
    PLAT_CLOCK_FAKE_ADVANCE(st.advanceMs * 1000);
    ZK_TIMERS_IDLE();
    _MEM_POOL_IDLE(pool->cookie);
    EXPECT_EQ(pool->freeCount, st.freeAfterIdle) << "after +" << st.advanceMs << " ms";
  }
  EXPECT_EQ(MEM_LLD_COUNT(pool->freeList), 1u);

  // A fresh allocation restarts the quiet time; reuse does not.
  void* a = MEM_POOL_GET(pool, 0);  // reused
  void* b = MEM_POOL_GET(pool, 0);  // fresh
  void* c = MEM_POOL_GET(pool, 0);  // fresh
  MEM_POOL_FREE(pool, a);
  MEM_POOL_FREE(pool, b);
  MEM_POOL_FREE(pool, c);
  PLAT_CLOCK_FAKE_ADVANCE(5000 * 1000);
  ZK_TIMERS_IDLE();
  _MEM_POOL_IDLE(pool->cookie);
  // Far more than 10 s have passed since the first blocks were made, but just 5 since b and c, so
  // nothing is freed yet. The next 5 s complete the wait and one block goes.
  EXPECT_EQ(pool->freeCount, 3u);
  PLAT_CLOCK_FAKE_ADVANCE(5000 * 1000);
  ZK_TIMERS_IDLE();
  _MEM_POOL_IDLE(pool->cookie);
  EXPECT_EQ(pool->freeCount, 2u);
  MEM_POOL_DISPOSE(&pool);
  PLAT_CLOCK_FAKE_OFF();
  // Runs the timers once more on the real clock, so that later tests do not start from the fake
  // time.
  ZK_TIMERS_IDLE();
}

}  // namespace
