// Simple lock, reader/writer lock and the formatted string.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/classes/classes.h"

namespace {

using namespace std::chrono_literals;

// An argument of true puts off making the region until the first Lock, so a lock that goes unused
// has none to release.
TEST(ClassesSimpleLock, RegionIsMadeOnFirstLockAndReleasedOnce) {
  CSimpleLock never(true, 4000);
  EXPECT_FALSE(never.IsCreated());

  CSimpleLock lock(true, 4000);
  lock.Lock();
  EXPECT_TRUE(lock.IsCreated());
  lock.Unlock();
  lock.Finish();  // the destructor then has nothing left to release
  EXPECT_FALSE(lock.IsCreated());

  CSimpleLock manual(false, 4000);
  EXPECT_EQ(manual.Initialize(4000), 0);
  EXPECT_TRUE(manual.IsCreated());
  EXPECT_EQ(manual.Initialize(4000), 0);  // replaces the region
  manual.Finish();
  EXPECT_FALSE(manual.IsCreated());
  // The time-out outlives the region: Finish drops the latter but leaves 4000 readable.
  EXPECT_EQ(manual.GetTimeOut(), 4000u);
}

TEST(ClassesSimpleLock, OwnerEntersTwiceAndOthersWaitForBothLeaves) {
  CSimpleLock lock(true, 4000);
  lock.Lock();
  lock.Lock();
  std::atomic<bool> entered{false};
  std::thread other([&] {
    lock.Lock();
    entered = true;
    lock.Unlock();
  });
  // Two Lock calls need two Unlock calls; after this one the owner still holds one level.
  lock.Unlock();
  // Gives the other thread time to reach Lock. A slow start could hide a failure here but not
  // cause one.
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(entered) << "another thread got in while the owner still held the region once";
  lock.Unlock();
  other.join();
  EXPECT_TRUE(entered);
}

TEST(ClassesReadWriteLock, WriterMayTakeReaderAndOthersWaitForTheWriter) {
  CReadWriteLock rw;
  rw.LockWriter();
  rw.LockReader();  // must not block the writer itself
  EXPECT_EQ(rw.ReaderDepthOfThisThread(), 1u);
  rw.LockWriter();
  // Undoes the inner writer level alone, so the thread still counts as the writer after
  // ReleaseReader.
  rw.ReleaseWriter();
  rw.ReleaseReader();
  EXPECT_TRUE(rw.IsWriterThisThread());

  std::atomic<bool> read{false};
  std::thread reader([&] {
    rw.LockReader();
    read = true;
    rw.ReleaseReader();
  });
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(read);
  // The last writer level must go before join, or the reader would wait for good and join with it.
  rw.ReleaseWriter();
  reader.join();
  EXPECT_TRUE(read);
  EXPECT_FALSE(rw.IsWriterThisThread());
}

TEST(ClassesReadWriteLock, ReadersShareAndANestedReaderPassesAWaitingWriter) {
  CReadWriteLock rw;
  rw.LockReader();
  // A second thread holds the reader lock at the same time.
  std::atomic<bool> sharing{false};
  std::thread second([&] {
    rw.LockReader();
    sharing = true;
    rw.ReleaseReader();
  });
  // This thread still holds its reader lock, so join returns only if readers don't exclude one
  // another.
  second.join();
  EXPECT_TRUE(sharing);

  // A writer now waits for this reader; taking the reader lock again must
  // not queue behind it.
  std::atomic<bool> wrote{false};
  std::thread writer([&] {
    rw.LockWriter();
    wrote = true;
    rw.ReleaseWriter();
  });
  std::this_thread::sleep_for(30ms);
  // Queuing here would deadlock: the writer waits for this thread's first level, and this thread
  // would wait for the writer.
  rw.LockReader();
  EXPECT_EQ(rw.ReaderDepthOfThisThread(), 2u);
  EXPECT_FALSE(wrote);
  rw.ReleaseReader();
  rw.ReleaseReader();
  writer.join();
  EXPECT_TRUE(wrote);
  EXPECT_EQ(rw.ReaderDepthOfThisThread(), 0u);
}

TEST(ClassesReadWriteLock, WritersExcludeEachOtherAndReaders) {
  CReadWriteLock rw;
  long a = 0, b = 0;  // equal whenever no writer is inside
  std::atomic<bool> torn{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        rw.LockWriter();
        ++a;
        // Widens the gap in which a and b differ, so a reader let in too early is likely to see
        // it.
        std::this_thread::yield();
        ++b;
        rw.ReleaseWriter();
      }
    });
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        rw.LockReader();
        if (a != b) torn = true;
        rw.ReleaseReader();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(torn);
  // Four writer threads times 2000 rounds; an increment lost to overlapping writers would leave
  // less.
  EXPECT_EQ(a, 8000);
  EXPECT_EQ(b, 8000);
}

TEST(ClassesStdString, FormatAndAppendFormat) {
  CStdString s;
  s.Format("%d-%s", 7, "x");
  EXPECT_EQ(s, "7-x");
  s.AppendFormat(" and %03d", 5);
  EXPECT_EQ(s, "7-x and 005");
  s.AppendFormat("%s", "");
  EXPECT_EQ(s, "7-x and 005");
  EXPECT_EQ(s + "!", "7-x and 005!");

  const std::string big(5000, 'z');
  s.Format("%s", big.c_str());
  // Longer text is cut: of 5000 characters Format keeps 4095, and AppendFormat on the emptied
  // string keeps 2046.
  EXPECT_EQ(s.size(), 4095u);
  s.clear();
  s.AppendFormat("%s", big.c_str());
  EXPECT_EQ(s.size(), 2046u);
}

}  // namespace
