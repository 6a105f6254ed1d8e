// Async records on a fake framework clock, cookies, worker threads and locks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/async/async.h"
#include "core/mac/mac.h"
#include "core_support.h"
#include "platform/threads/threads.h"

using namespace zkcore;

namespace {

// Every firing recorded through Done lands here as (status, refcon) in call order, so one
// comparison checks which records fired, how often and in what sequence.
std::vector<std::pair<i32, u32>> gDone;
void Done(i32 status, u32 refcon) { gDone.emplace_back(status, refcon); }

// Fills in minutes and seconds only, so it suits spans under an hour: 75 becomes 1 minute 15
// seconds, while 3600 would leave 60 in the minutes field.
ZKD Seconds(u32 s) {
  ZKD d{};
  d.seconds = u8(s % 60);
  d.minutes = u8(s / 60);
  return d;
}

class AsyncTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    // gDone is a global that outlives the fixture, so entries of an earlier test would otherwise
    // be counted here.
    gDone.clear();
    _ZK_ASYNC_INIT();  // threads available; registers the "Async" hook
  }
  // Due records fire inside this walk over gASYNCS, and finished ones are freed by it. That is why
  // many tests run one more pass before they expect an empty list.
  void Pass() { _ZK_ASYNC_TASKS(0); }
  // Moves the fake clock without firing anything; a record that has become due waits for the next
  // Pass. Worker threads run in real time and take no notice of it.
  void Advance(u32 frames) { ZKT_ADD_FRAMES(&gNow, frames); }
};

// One pass fires the zero delay and the timer already in the past, in the order they were created,
// and leaves the two-second delay alone. At 25 fps that delay is due after exactly 50 frames: 49
// must not fire it, one more must.
TEST_F(AsyncTest, DelaysAndTimersFireInTheFirstPassAtOrAfterTheirTime) {
  ZK_ASYNC_NEW_DELAY(nullptr, 0, nullptr, Done, 1);  // zero delay: next pass, not at once
  ZKD two = Seconds(2);
  ZK_ASYNC_NEW_DELAY(nullptr, 0, &two, Done, 2);
  ZKT past = gNow;
  ZKT_SUB_FRAMES(&past, 100);
  ZK_ASYNC_NEW_TIMER(nullptr, 0, &past, Done, 3);  // already passed
  // A delay without a callback is refused, so refcon 4 never turns up in gDone.
  EXPECT_FALSE(ZK_ASYNC_NEW_DELAY(nullptr, 0, nullptr, nullptr, 4));
  EXPECT_TRUE(gDone.empty());
  Pass();
  EXPECT_EQ(gDone, (std::vector<std::pair<i32, u32>>{{0, 1}, {0, 3}}));
  Advance(49);  // 1.96 s at 25 fps
  Pass();
  EXPECT_EQ(gDone.size(), 2u);
  Advance(1);
  Pass();
  ASSERT_EQ(gDone.size(), 3u);
  EXPECT_EQ(gDone[2], std::make_pair(0, 2u));
  Pass();
  EXPECT_EQ(gDone.size(), 3u);
  EXPECT_EQ(gASYNCS, nullptr);  // fired records are freed
}

// The abort calls Done itself, before any pass runs, and a status of 0 is reported as
// ZK_ASYNC_ABORTED. The record then stays in the list, marked, until the next pass, which is why t
// may still be passed to the two refused calls.
TEST_F(AsyncTest, AbortCallsOnceWithTheStatusAndRefusesLaterFinishes) {
  _ZKASYNC_* t = nullptr;
  ZKD ten = Seconds(10);
  ZK_ASYNC_NEW_DELAY(&t, 0, &ten, Done, 7);
  ZK_ASYNC_ABORT(t, 0);
  EXPECT_EQ(gDone, (std::vector<std::pair<i32, u32>>{{ZK_ASYNC_ABORTED, 7}}));
  ZK_ASYNC_ABORT(t, -5);  // marked: refused
  ZK_ASYNC_FINISHED(t);
  EXPECT_EQ(gDone.size(), 1u);
  Pass();  // frees it
  EXPECT_EQ(gASYNCS, nullptr);
  // The pass has freed the record, so t serves only as an address to look up. This miss is logged,
  // whereas the calls refused on the marked record were silent: one line in all.
  ZK_ASYNC_ABORT(t, 0);  // no longer in the list
  Drain();
  ASSERT_EQ(gLines.size(), 1u);
  EXPECT_NE(gLines[0].find(" - Async not found... [-1] - ZK_ASYNC_ABORT"), std::string::npos) << gLines[0];
}

// The first firing comes at frame 33 instead of 25. The next is due 25 frames after that pass, at
// frame 58, and not at frame 50 as a fixed grid would give, so frame 57 must stay quiet.
TEST_F(AsyncTest, AnIntervalIsCountedFromThePassThatFired) {
  ZKD one = Seconds(1);
  _ZKASYNC_* iv = nullptr;
  ZK_ASYNC_NEW_INTERVAL(&iv, 0, &one, Done, 9);
  Advance(25 + 8);  // the pass runs 0.32 s late
  Pass();
  ASSERT_EQ(gDone.size(), 1u);
  Advance(24);  // one second after the late pass is 25 frames away
  Pass();
  EXPECT_EQ(gDone.size(), 1u);
  Advance(1);
  Pass();
  EXPECT_EQ(gDone.size(), 2u);
  // A status other than 0 reaches the callback unchanged. The third entry is this abort, and 100
  // further frames add none because the interval is over.
  ZK_ASYNC_ABORT(iv, -1);
  EXPECT_EQ(gDone.back(), std::make_pair(-1, 9u));
  Advance(100);
  Pass();
  EXPECT_EQ(gDone.size(), 3u);
}

TEST_F(AsyncTest, ADeferredCallbackRunsOnceInTheSecondPass) {
  // Static because the callback is a plain function pointer, so its lambda cannot capture locals.
  // The values are reset by hand since statics survive a repeated run.
  static u32 runs = 0, sum = 0;
  runs = sum = 0;
  ZK_ASYNC_NEW_DEFERRED_CALLBACK(0, 1, 2, 3, 4, [](u32 a, u32 b, u32 c, u32 d) {
    ++runs;
    sum = a + b + c + d;
  });
  Pass();
  EXPECT_EQ(runs, 0u);
  Pass();
  EXPECT_EQ(runs, 1u);
  // 1 + 2 + 3 + 4: all four arguments arrived.
  EXPECT_EQ(sum, 10u);
  Pass();
  Pass();
  EXPECT_EQ(runs, 1u);
  EXPECT_EQ(gASYNCS, nullptr);
}

// A done callback that aborts the record after it: the walk saved that
// record as its successor, and it must not be freed under the walk.
TEST_F(AsyncTest, ACallbackMayAbortTheRecordAfterIt) {
  // Static so that the captureless lambda can reach it. The first record's own callback writes
  // nothing to gDone, so the single entry (-3, 2) comes from the abort made in the middle of the
  // walk.
  static _ZKASYNC_* second = nullptr;
  ZK_ASYNC_NEW_DELAY(nullptr, 0, nullptr, [](i32, u32) { ZK_ASYNC_ABORT(second, -3); }, 1);
  ZKD ten = Seconds(10);
  ZK_ASYNC_NEW_DELAY(&second, 0, &ten, Done, 2);
  Pass();
  EXPECT_EQ(gDone, (std::vector<std::pair<i32, u32>>{{-3, 2}}));
  Pass();
  EXPECT_EQ(gASYNCS, nullptr);
}

// Both delays are zero and therefore due, so only their flags hold them back. A skipped record is
// not freed, which keeps p valid; clearing its flags lets the next pass fire it while the
// suspended one stays in the list.
TEST_F(AsyncTest, PausedAndSuspendedRecordsAreSkipped) {
  _ZKASYNC_* p = nullptr;
  ZK_ASYNC_NEW_DELAY(&p, ZK_ASYNC_FLAG_PAUSED, nullptr, Done, 1);
  ZK_ASYNC_NEW_DELAY(nullptr, ZK_ASYNC_FLAG_SUSPENDED, nullptr, Done, 2);
  Pass();
  EXPECT_TRUE(gDone.empty());
  p->flags = 0;
  Pass();
  EXPECT_EQ(gDone, (std::vector<std::pair<i32, u32>>{{0, 1}}));
}

// The refused null registration still takes the id between the two, hence cb is ca + 2. Ids are
// not handed out again at once, so a stale cookie finds nothing instead of another object.
TEST_F(AsyncTest, CookiesAnswerUntilUnregistered) {
  int a = 0, b = 0;
  const ZK_COOKIE ca = ZK_ASYNC_REGISTER_COOKIE(&a);
  EXPECT_EQ(ZK_ASYNC_REGISTER_COOKIE(nullptr), 0u);  // still uses up an id
  const ZK_COOKIE cb = ZK_ASYNC_REGISTER_COOKIE(&b);
  EXPECT_EQ(cb, ca + 2);
  EXPECT_EQ(ZK_ASYNC_FIND_COOKIE(ca), &a);
  ZK_ASYNC_UNREGISTER_COOKIE(ca);
  EXPECT_EQ(ZK_ASYNC_FIND_COOKIE(ca), nullptr);
  EXPECT_EQ(ZK_ASYNC_FIND_COOKIE(cb), &b);
  ZK_ASYNC_UNREGISTER_COOKIE(cb);
  Drain();
  ASSERT_EQ(gLines.size(), 1u);
  EXPECT_NE(gLines[0].find(" - [ZK Async] Cookie not found [-1]"), std::string::npos) << gLines[0];
}

// With a source set, the return value is the source's microsecond count and t receives its date
// and time. The cycle is the time of day in frames: 10:00:00 at 25 fps is 900000.
TEST_F(AsyncTest, TheClockSourceIsAskedAndTheComputerClockIsTheFallback) {
  ZKT t{};
  gNowUs = 123456;
  EXPECT_EQ(ZK_ASYNC_CLOCK_TIME(&t), 123456u);
  EXPECT_EQ(t.gdn, gNow.gdn);
  EXPECT_EQ(ZK_ASYNC_CLOCK_CYCLE(), 10u * 3600u * 25u);
  ZK_ASYNC_CLOCK_SET_SOURCE(nullptr, 0);
  ZK_ASYNC_CLOCK_TIME(&t);
  ZKT rtc{};
  ZK_ASYNC_CLOCK_RTC_TIME(&rtc);
  // Midnight may pass between the two clock readings, so the day numbers may differ by one.
  EXPECT_LE(std::abs(rtc.gdn - t.gdn), 1);
}

// --- Worker threads -------------------------------------------------------------

std::atomic<int> gStarted{0};
// Appended to without a lock, which holds only while completions run on the main thread. The
// stored thread id lets the tests check exactly that.
std::vector<std::pair<i32, std::thread::id>> gCompleted;
void Completion(_ZKASYNC_*, i32 status, u32, u32) { gCompleted.emplace_back(status, std::this_thread::get_id()); }
i32 ReturnsSeven(_ZKASYNC_*, u32) {
  ++gStarted;
  return 7;
}
// Ends only once an abort is signalled. Its 5 differs from the abort status -1 and from the 7 of
// ReturnsSeven, so a test can tell whose status was delivered.
i32 UntilAborted(_ZKASYNC_* r, u32) {
  ++gStarted;
  while (!ZK_ASYNC_THREAD_TASK_IS_ABORTED(r)) ZK_ASYNC_THREAD_SLEEP(1);
  return 5;
}

class ThreadTest : public AsyncTest {
 protected:
  void SetUp() override {
    AsyncTest::SetUp();
    gStarted = 0;
    gCompleted.clear();
  }
  // Runs passes until `n` completions arrived (bounded).
  void PassUntil(size_t n) {
    // Completions are delivered by passes, so sleeping alone would never get there. The bound of
    // 5000 rounds turns a lost completion into a failed check instead of a hang.
    for (int i = 0; i < 5000 && gCompleted.size() < n; ++i) {
      Pass();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
};

TEST_F(ThreadTest, AThreadStartsInTheNextPassAndCompletesOnTheMainThread) {
  _ZKASYNC_* r = nullptr;
  ASSERT_TRUE(ZK_ASYNC_NEW_THREAD(&r, 0, ReturnsSeven, 0, Completion, 0));
  // Gives a thread launched too early time to show itself; without a pass the count must still be
  // 0.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(gStarted.load(), 0);
  PassUntil(1);
  ASSERT_EQ(gCompleted.size(), 1u);
  EXPECT_EQ(gCompleted[0].first, 7);
  EXPECT_EQ(gCompleted[0].second, std::this_thread::get_id());
  Pass();
  EXPECT_EQ(gASYNCS, nullptr);
}

// Passes do not launch a suspended thread. After ZK_ASYNC_THREAD_START the test waits for the
// worker without running a pass, so that call has to launch it by itself. The worker returns 5,
// but the signalled -1 is what the completion receives.
TEST_F(ThreadTest, ASuspendedThreadWaitsForStartAndASignalledAbortWins) {
  _ZKASYNC_* r = nullptr;
  ASSERT_TRUE(ZK_ASYNC_NEW_THREAD(&r, ZK_ASYNC_FLAG_SUSPENDED, UntilAborted, 0, Completion, 0));
  for (int i = 0; i < 5; ++i) Pass();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(gStarted.load(), 0);
  ZK_ASYNC_THREAD_START(r);
  while (gStarted.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ZK_ASYNC_THREAD_SIGNAL_ABORT(r, -1);
  PassUntil(1);
  ASSERT_EQ(gCompleted.size(), 1u);
  EXPECT_EQ(gCompleted[0].first, -1);
}

// UntilAborted returns only on an abort, so the join has to signal one or it would wait forever.
// Unlike a signalled abort with its own status, the join reports the function's 5. The completion
// has already run when it returns, with no pass in between.
TEST_F(ThreadTest, JoinWaitsRunsTheCompletionOnceAndTheWalkFreesTheRecord) {
  _ZKASYNC_* r = nullptr;
  ASSERT_TRUE(ZK_ASYNC_NEW_THREAD(&r, 0, UntilAborted, 0, Completion, 0));
  Pass();
  // Starts at 9 so that the 0 written by the join can be seen.
  u32 reserved = 9;
  i32 status = 0;
  EXPECT_TRUE(ZK_ASYNC_THREAD_JOIN(r, &reserved, &status));
  EXPECT_EQ(reserved, 0u);
  EXPECT_EQ(status, 5);
  ASSERT_EQ(gCompleted.size(), 1u);
  EXPECT_FALSE(ZK_ASYNC_THREAD_JOIN(r, nullptr, nullptr));  // marked
  Pass();
  Pass();
  EXPECT_EQ(gCompleted.size(), 1u);
  EXPECT_EQ(gASYNCS, nullptr);
}

// Neither a pass nor a start has launched this thread, yet the join yields 5, the value only
// UntilAborted returns here. The join therefore lets the function run, already aborted, instead of
// waiting for a start that never comes.
TEST_F(ThreadTest, JoiningAThreadThatNeverStartedDoesNotHang) {
  _ZKASYNC_* r = nullptr;
  ASSERT_TRUE(ZK_ASYNC_NEW_THREAD(&r, ZK_ASYNC_FLAG_SUSPENDED, UntilAborted, 0, Completion, 0));
  i32 status = 0;
  EXPECT_TRUE(ZK_ASYNC_THREAD_JOIN(r, nullptr, &status));
  EXPECT_EQ(status, 5);
}

TEST_F(ThreadTest, ACompletionMayKillItsOwnRecord) {
  _ZKASYNC_* r = nullptr;
  ASSERT_TRUE(ZK_ASYNC_NEW_THREAD(&r, 0, ReturnsSeven, 0, [](_ZKASYNC_* self, i32 s, u32 a, u32 b) {
    Completion(self, s, a, b);
    // The kill happens while the record's completion is still running, so the caller must not rely
    // on the record being live afterwards.
    ZK_ASYNC_THREAD_KILL(self);
  }, 0));
  PassUntil(1);
  EXPECT_EQ(gCompleted.size(), 1u);
  Pass();
  EXPECT_EQ(gASYNCS, nullptr);
}

// This worker ignores the abort and watches only release, so the kill runs out of time. The record
// leaves gASYNCS but is kept and counted as outlived, because the running thread may still use it;
// the count falls to 0 after the thread ends.
TEST_F(ThreadTest, KillSignalsAbortAndKeepsARecordWhoseThreadOutlivesIt) {
  static std::atomic<bool> release{false};
  release = false;
  _ZKASYNC_* r = nullptr;
  ASSERT_TRUE(ZK_ASYNC_NEW_THREAD(&r, 0, [](_ZKASYNC_*, u32) -> i32 {
    ++gStarted;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
  }, 0, Completion, 0));
  Pass();
  while (gStarted.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ZK_ASYNC_THREAD_KILL(r);  // waits its bound, then reports
  Pass();
  EXPECT_EQ(gASYNCS, nullptr);
  EXPECT_EQ(_ZK_ASYNC_OUTLIVED_COUNT(), 1u);
  release = true;
  for (int i = 0; i < 1000 && _ZK_ASYNC_OUTLIVED_COUNT(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    Pass();
  }
  EXPECT_EQ(_ZK_ASYNC_OUTLIVED_COUNT(), 0u);
  EXPECT_TRUE(gCompleted.empty());  // a killed thread has no completion
  Drain();
  ASSERT_EQ(gLines.size(), 1u);
  EXPECT_NE(gLines[0].find("Async Thread still running ZK_ASYNC_THREAD_KILL [-1]"), std::string::npos);
  ZK_ASYNC_THREAD_KILL(r);  // gone
  Drain();
  ASSERT_EQ(gLines.size(), 2u);
  EXPECT_NE(gLines[1].find("Async Thread not found... [-1] - ZK_ASYNC_THREAD_KILL"), std::string::npos);
}

TEST_F(ThreadTest, ManyThreadsCompleteOnTheMainThread) {
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(ZK_ASYNC_NEW_THREAD(nullptr, 0, ReturnsSeven, u32(i), Completion, 0));
  PassUntil(16);
  ASSERT_EQ(gCompleted.size(), 16u);
  for (auto& c : gCompleted) EXPECT_EQ(c.second, std::this_thread::get_id());
}

// --- Locks -----------------------------------------------------------------------------

TEST(Locks, MutexTimesOutWhileHeldAndIsNotReentrant) {
  ZK_MUTEX m = ZK_ASYNC_MUTEX_CREATE();
  ASSERT_NE(m, 0u);
  EXPECT_TRUE(ZK_ASYNC_MUTEX_LOCK(m, 0, 0));
  // With 1 as the second argument, the third is the longest wait in milliseconds; the other thread
  // below measures at least 10.
  EXPECT_FALSE(ZK_ASYNC_MUTEX_LOCK(m, 1, 10));  // same thread: not re-entrant
  std::thread other([m] {
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(ZK_ASYNC_MUTEX_LOCK(m, 1, 10));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(10));
  });
  other.join();
  ZK_ASYNC_MUTEX_UNLOCK(m);
  std::thread taker([m] { EXPECT_TRUE(ZK_ASYNC_MUTEX_LOCK(m, 1, 1000)); ZK_ASYNC_MUTEX_UNLOCK(m); });
  taker.join();
  ZK_ASYNC_MUTEX_DISPOSE(&m);
  EXPECT_EQ(m, 0u);
  EXPECT_FALSE(ZK_ASYNC_MUTEX_LOCK(0, 0, 0));
}

// The holder enters twice and must leave twice: after one leave another thread is still refused.
// The probes run on other threads because the holder itself would be let in.
TEST(Locks, CriticalSectionsAreReentrantForTheirHolderOnly) {
  ZK_CRITSECT c = ZK_ASYNC_CRITSECT_CREATE();
  EXPECT_TRUE(ZK_ASYNC_CRITSECT_ENTER(c));
  EXPECT_TRUE(ZK_ASYNC_CRITSECT_ENTER_IF_UNLOCKED(c));
  std::thread([c] { EXPECT_FALSE(ZK_ASYNC_CRITSECT_ENTER_IF_UNLOCKED(c)); }).join();
  ZK_ASYNC_CRITSECT_LEAVE(c);
  std::thread([c] { EXPECT_FALSE(ZK_ASYNC_CRITSECT_ENTER_IF_UNLOCKED(c)); }).join();  // entered twice
  ZK_ASYNC_CRITSECT_LEAVE(c);
  std::thread([c] {
    EXPECT_TRUE(ZK_ASYNC_CRITSECT_ENTER_IF_UNLOCKED(c));
    ZK_ASYNC_CRITSECT_LEAVE(c);
  }).join();
  // Disposing zeroes the handle it is given, so the old value is kept for the check on a deleted
  // section.
  ZK_CRITSECT gone = c;
  ZK_ASYNC_CRITSECT_DISPOSE(&c);
  EXPECT_EQ(c, 0u);
  // For handle 0 or a deleted section this call answers true although nothing is held, so true
  // alone does not prove ownership. The plain enter answers false for 0.
  EXPECT_TRUE(ZK_ASYNC_CRITSECT_ENTER_IF_UNLOCKED(0));
  EXPECT_TRUE(ZK_ASYNC_CRITSECT_ENTER_IF_UNLOCKED(gone));  // deleted: nothing entered
  EXPECT_FALSE(ZK_ASYNC_CRITSECT_ENTER(0));
}

// The handle starts at 0 and eight threads race to create the section. The counter is a plain int,
// so two separate sections would let increments get lost; 8 x 1000 must give exactly 8000.
TEST(Locks, EnterAndCreateMakesOneSectionForRacingThreads) {
  static ZK_CRITSECT shared = 0;
  static int counter = 0;
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([] {
      for (int k = 0; k < 1000; ++k) {
        ASSERT_TRUE(ZK_ASYNC_CRITSECT_ENTER_AND_CREATE(&shared));
        ++counter;
        ZK_ASYNC_CRITSECT_LEAVE(shared);
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(counter, 8000);
  ZK_ASYNC_CRITSECT_DISPOSE(&shared);
}

TEST(Locks, SemaphoresCountUpToTheirMaximum) {
  ZK_SEMA s = ZK_ASYNC_SEMA_CREATE(0, 2);
  ZK_ASYNC_SEMA_SIGNAL(s);
  ZK_ASYNC_SEMA_SIGNAL(s);
  ZK_ASYNC_SEMA_SIGNAL(s);  // at the maximum: no effect
  EXPECT_TRUE(ZK_ASYNC_SEMA_WAITFOR(s));
  EXPECT_TRUE(ZK_ASYNC_SEMA_WAITFOR(s));
  // Uses the platform call with a zero timeout because ZK_ASYNC_SEMA_WAITFOR would block here:
  // three signals against a maximum of 2 left only two waits to satisfy.
  EXPECT_FALSE(PLAT_SEMA_WAIT(s, 0));
  std::thread([s] { ZK_ASYNC_THREAD_SLEEP(5); ZK_ASYNC_SEMA_SIGNAL(s); }).detach();
  EXPECT_TRUE(ZK_ASYNC_SEMA_WAITFOR(s));
  ZK_ASYNC_SEMA_DISPOSE(&s);
  EXPECT_FALSE(ZK_ASYNC_SEMA_WAITFOR(0));
  // A starting count above the maximum is refused with handle 0.
  EXPECT_EQ(ZK_ASYNC_SEMA_CREATE(3, 2), 0u);
  auto t0 = std::chrono::steady_clock::now();
  ZK_ASYNC_THREAD_SLEEP(0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(5));
}

TEST_F(ThreadTest, AWakeFromAWorkerMakesTheLoopRunAtOnce) {
  ASSERT_TRUE(_Mac_MAKE_STATE());
  ASSERT_TRUE(PLAT_LOOP_INIT());
  PLAT_EVENT ev;
  // Empties the queue first, so that the event seen later can only come from the wake.
  while (PLAT_LOOP_WAIT(0, &ev) != PLAT_EV_NONE) {
  }
  gMACOS->wakePending = 0;
  ap.noSleepRequest = 0;
  std::thread([] { ZK_ASYNC_THREAD_SLEEP(5); ZK_ASYNC_THREAD_TASK_WAKE_MAIN(); ZK_ASYNC_THREAD_TASK_WAKE_MAIN(); }).join();
  // The worker has been joined by now, so the wake was posted before this wait began and must not
  // be lost. A timer event, not the 2000 timeout, has to end the wait.
  EXPECT_EQ(PLAT_LOOP_WAIT(2000, &ev), PLAT_EV_TIMER);
  EXPECT_EQ(ap.noSleepRequest.load(), 1);
  EXPECT_EQ(gMACOS->wakePending.load(), 1);  // the second wake did nothing
  // Left set, the flag would make a later wake do nothing, just as it did for the second one here.
  gMACOS->wakePending = 0;
}

}  // namespace
