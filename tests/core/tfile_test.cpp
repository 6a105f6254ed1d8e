// Threaded files: event sequences, position rules, chunking through a fake
// I/O layer, the job pool, on real files in a temporary folder.
#include "core/tfile/tfile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "core/fs/fs.h"
#include "core/special_files.h"
#include "core_support.h"
#include "platform/fs/fs.h"
#include "tfile_support.h"
#include "support/tempdir.h"

namespace {

using zkcore::CoreTest;

// The fake I/O layer: forwards to the host's calls, records every transfer's
// size, and can hold the worker inside its first transfer.
struct FakeIo {
  // Guards the fields below, which the test thread and the file workers share.
  std::mutex lock;
  std::condition_variable cv;
  std::vector<u32> reads, writes;
  int dropped = 0;
  // The test sets hold to ask for a stop; the worker sets holding to report that it has stopped.
  bool hold = false, holding = false;
} gFake;

const ZK_FS_FILE_IO* Host() { return ZK_FS_FILE_HOST_IO(); }

// Blocks the calling worker while hold is set. It announces itself first, so WaitHolding can
// return, and the wait gives up the lock so that Release can take it. Without a hold it returns at
// once.
void MaybeHold() {
  std::unique_lock<std::mutex> g(gFake.lock);
  if (!gFake.hold) return;
  gFake.holding = true;
  gFake.cv.notify_all();
  gFake.cv.wait(g, [] { return !gFake.hold; });
  gFake.holding = false;
}

i32 FakeRead(int fd, u64 pos, void* buf, u32 count, u32* done) {
  // Must run before the lock below is taken: it locks the same mutex, which a thread cannot lock
  // twice.
  MaybeHold();
  {
    std::lock_guard<std::mutex> g(gFake.lock);
    // The requested count is recorded, not the number of bytes transferred, so the list shows how
    // a request was split into chunks.
    gFake.reads.push_back(count);
  }
  return Host()->readAt(fd, pos, buf, count, done);
}
i32 FakeWrite(int fd, u64 pos, const void* buf, u32 count, u32* done) {
  // Same order as in FakeRead: wait first, then record under the lock, then write without holding
  // it.
  MaybeHold();
  {
    std::lock_guard<std::mutex> g(gFake.lock);
    gFake.writes.push_back(count);
  }
  return Host()->writeAt(fd, pos, buf, count, done);
}
// Only counts the call; nothing is forwarded to the host.
void FakeDrop(int, u64, u64) {
  std::lock_guard<std::mutex> g(gFake.lock);
  ++gFake.dropped;
}

// Call it before queueing the transfer that is to be stopped; a worker already past MaybeHold is
// not caught.
void Hold() {
  std::lock_guard<std::mutex> g(gFake.lock);
  gFake.hold = true;
}
// Returns once a worker stands inside a transfer. It has no time limit, so a transfer must already
// be queued or on its way.
void WaitHolding() {
  std::unique_lock<std::mutex> g(gFake.lock);
  gFake.cv.wait(g, [] { return gFake.holding; });
}
void Release() {
  std::lock_guard<std::mutex> g(gFake.lock);
  gFake.hold = false;
  // The condition variable serves both directions, so all waiters are woken and each checks its
  // own condition.
  gFake.cv.notify_all();
}

// What the hook saw.
struct Event {
  u32 event;
  u32 count;
  // The system result that came with the event, for instance -39 when a read met the end of the
  // file.
  i32 os;
  uintptr_t sixth;
  u32 user;
  bool onMain;
  // Kept only to compare addresses; the memory may be gone by the time a test looks at it.
  void* buffer;
};
std::mutex gEventsLock;
std::vector<Event> gEvents;
std::thread::id gMain;
u8 gCloseOnFail = 0;

// The hook runs on the worker or on the main thread, depending on the event, so the list is
// locked. The lock ends before the close below, since an event delivered from inside that call
// would lock the same mutex again.
u32 Recorder(ZK_FS_FILEREF* obj, u32 event, void* buf, u32 count, u32, uintptr_t sixth, i32 os, u32, u32 user) {
  {
    std::lock_guard<std::mutex> g(gEventsLock);
    gEvents.push_back({event, count, os, sixth, user, std::this_thread::get_id() == gMain, buf});
  }
  // obj is this function's own copy of the pointer, so the close cannot clear the variable the
  // test holds.
  if (event == kZK_FSFILE_EV_OPEN_FAILED && gCloseOnFail) ZK_FS_FILE_CLOSE(&obj, ZK_FSFILE_ASYNC);
  return 0;
}

std::vector<u32> Kinds() {
  std::lock_guard<std::mutex> g(gEventsLock);
  std::vector<u32> k;
  for (auto& e : gEvents) k.push_back(e.event);
  return k;
}

// Gives each test a temporary folder, the fake I/O layer, an empty event list and unchunked
// transfers.
class TfileTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    _ZK_ASYNC_INIT();
    // Recorder compares against this id to tell main-thread events from worker events.
    gMain = std::this_thread::get_id();
    gEvents.clear();
    gCloseOnFail = 0;
    gFake.reads.clear();
    gFake.writes.clear();
    gFake.dropped = 0;
    gFake.hold = false;
    // Static, so that the address given to ZK_FS_FILE_SET_IO stays valid after SetUp returns. Only
    // reads, writes and cache drops are replaced; the other entries are the host's own.
    static const ZK_FS_FILE_IO fake = {Host()->open,   FakeRead,      FakeWrite, Host()->getEof,
                                       Host()->setEof, Host()->close, FakeDrop};
    ZK_FS_FILE_SET_IO(&fake);
    SetChunkKiB(0);
  }
  void TearDown() override {
    // Comes first, because workers still running call through the fake table that the next line
    // takes away.
    Settle();
    ZK_FS_FILE_SET_IO(nullptr);
    SetChunkKiB(0);
    CoreTest::TearDown();
  }
  // Writes the chunk size into the behaviour block at byte offset 384. memcpy stores the two bytes
  // without asking for any alignment.
  static void SetChunkKiB(u16 kib) { std::memcpy(static_cast<u8*>(ZK_CORE_GET_BEHAVIOR()) + 384, &kib, 2); }
  void Settle() { zkcore::SettleFiles(); }
  ZK_FSPEC Location(const std::string& name) {
    ZK_FSPEC s;
    EXPECT_TRUE(FT_FSSpec_FROM_POSIX((dir_.str() + "/" + name).c_str(), &s));
    return s;
  }
  // Reads the file back from disk through a stream of its own, independent of the layer under
  // test.
  std::string Content(const std::string& name) {
    std::ifstream in(dir_.str() + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Destroyed with the fixture, after TearDown has waited for the files.
  zktest::TempDir dir_;
};

TEST_F(TfileTest, AFailedSyncOpenReturns0DeliversEvent2WithItsLogLineAndNoClose) {
  ZK_FSPEC s = Location("missing.mov");
  // Starts with a value that is not null, so the check below proves that the failed open cleared
  // it.
  ZK_FS_FILEREF* f = reinterpret_cast<ZK_FS_FILEREF*>(1);
  EXPECT_EQ(ZK_FS_FILE_OPEN(&s, ZK_FSFILE_OPEN_READ, Recorder, 7, &f), 0);
  EXPECT_EQ(f, nullptr);
  Settle();
  EXPECT_EQ(Kinds(), (std::vector<u32>{kZK_FSFILE_EV_OPEN_FAILED}));
  EXPECT_EQ(gEvents[0].os, -1);  // the file cannot be referenced
  // The log lines are drained before gLines is looked at.
  zkcore::Drain();
  ASSERT_FALSE(zkcore::gLines.empty());
  EXPECT_NE(zkcore::gLines.back().find("[ZKFS] File Open failed [-1] - missing.mov"), std::string::npos);
}

TEST_F(TfileTest, AFifoOrDeviceFailsItsOpenAtOnceAsNoFile) {
  const auto specials = zktest::MakeSpecialFiles(dir_.str(), "clip");
  // The device node may be missing where the right to make one is lacking, so three of the four
  // entries are enough.
  ASSERT_GE(specials.size(), 3u);
  std::vector<std::string> fifos;
  // All the paths are passed on, not just the FIFO's. They are opened only if a call hangs, to set
  // it free.
  for (const auto& sp : specials) fifos.push_back(sp.path);
  for (const auto& sp : specials) {
    for (u32 flags : {u32(ZK_FSFILE_OPEN_READ), u32(ZK_FSFILE_OPEN_WRITE)}) {
      gEvents.clear();
      ZK_FSPEC s = Location(sp.path.substr(sp.path.rfind('/') + 1));
      ZK_FS_FILEREF* f = nullptr;
      // Starts at 1, so the 0 expected below must come from the call. The lambda's references stay
      // valid even on a timeout, because ReturnsAtOnce waits for the call to end before it
      // returns.
      u8 opened = 1;
      EXPECT_TRUE(zktest::ReturnsAtOnce([&] { opened = ZK_FS_FILE_OPEN(&s, flags, Recorder, 0, &f); }, fifos))
          << sp.kind;
      EXPECT_EQ(opened, 0) << sp.kind;
      Settle();
      ASSERT_EQ(Kinds(), (std::vector<u32>{kZK_FSFILE_EV_OPEN_FAILED})) << sp.kind;
      EXPECT_EQ(gEvents[0].os, pfs::kFnfErr) << sp.kind;
    }
  }
  zkcore::Drain();
  ASSERT_FALSE(zkcore::gLines.empty());
  EXPECT_NE(zkcore::gLines.back().find("[ZKFS] File Open failed [-43] - clip-"), std::string::npos)
      << zkcore::gLines.back();
}

TEST_F(TfileTest, AnAsyncCloseFromTheEvent2HookIsCarriedOutAndDelivered) {
  ZK_FSPEC s = Location("missing.mov");
  gCloseOnFail = 1;
  ZK_FS_FILEREF* f = nullptr;
  // An asynchronous open reports 1 and a reference before the file has been looked for. The
  // failure follows as an event, and the hook's close then adds the closed event, which a failed
  // synchronous open does not have.
  EXPECT_EQ(ZK_FS_FILE_OPEN(&s, ZK_FSFILE_OPEN_READ | ZK_FSFILE_OPEN_ASYNC, Recorder, 0, &f), 1);
  EXPECT_NE(f, nullptr);
  // After this the file has been disposed of and f is stale, because the hook closed it through
  // its own copy of the pointer.
  Settle();
  EXPECT_EQ(Kinds(), (std::vector<u32>{kZK_FSFILE_EV_OPEN_FAILED, kZK_FSFILE_EV_CLOSED}));
}

TEST_F(TfileTest, ASyncReadOfAShortFileReturns1AndTheHookGetsEofAndTheBytesRead) {
  dir_.Write("short.txt", "0123456789");
  ZK_FSPEC s = Location("short.txt");
  ZK_FS_FILEREF* f = nullptr;
  ASSERT_EQ(ZK_FS_FILE_OPEN(&s, ZK_FSFILE_OPEN_READ, Recorder, 0, &f), 1);
  u64 size = 0;
  ASSERT_TRUE(ZK_FS_FILE_GET_PROPERTY(f, ZK_FSFILE_PROP_SIZE, &size));
  EXPECT_EQ(size, 10u);
  // Filled with zeros, so the ten bytes read form an ended string.
  char buf[64] = {};
  // Asking for 64 bytes of a 10-byte file still counts as success. The caller learns the true
  // count, 10, and the end-of-file code only from the event.
  EXPECT_EQ(ZK_FS_FILE_READ(f, buf, 64, 0, 0, 42), 1);
  EXPECT_EQ(std::string(buf), "0123456789");
  ASSERT_EQ(ZK_FS_FILE_CLOSE(&f, 0), 1);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(Kinds(), (std::vector<u32>{kZK_FSFILE_EV_OPEN_WORKER, kZK_FSFILE_EV_OPENED, kZK_FSFILE_EV_READ,
                                       kZK_FSFILE_EV_CLOSED}));
  const Event& read = gEvents[2];
  EXPECT_EQ(read.count, 10u);
  EXPECT_EQ(read.os, -39);
  // The last argument of the read arrives twice, in the sixth parameter and in the user parameter.
  EXPECT_EQ(read.sixth, 42u);
  EXPECT_EQ(read.user, 42u);
  EXPECT_TRUE(read.onMain);
  EXPECT_FALSE(gEvents[0].onMain);  // event 6 comes from the worker
}

TEST_F(TfileTest, ASyncCloseDropsQueuedReadsWithoutEventsAndLaterCallsAreRefused) {
  dir_.Write("clip.dat", std::string(4096, 'x'));
  ZK_FSPEC s = Location("clip.dat");
  ZK_FS_FILEREF* f = nullptr;
  ASSERT_EQ(ZK_FS_FILE_OPEN(&s, ZK_FSFILE_OPEN_READ, Recorder, 0, &f), 1);
  // Set before the reads are queued, so the first one stops inside the fake layer and the others
  // pile up behind it.
  Hold();
  char buf[5][512];
  for (u32 i = 0; i < 5; ++i) ASSERT_EQ(ZK_FS_FILE_READ(f, buf[i], 512, 0, ZK_FSFILE_ASYNC, i), 1);
  // Without this wait the close could come before the first read has started.
  WaitHolding();  // the first read runs on the worker, four wait
  // The close sets f to null, and the calls at the end still need the reference.
  ZK_FS_FILEREF* keep = f;
  // The synchronous close waits for the worker, so the release has to come from another thread.
  // The delay gives the close time to begin before the first read is let go.
  std::thread release([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    Release();
  });
  EXPECT_EQ(ZK_FS_FILE_CLOSE(&f, 0), 1);
  release.join();
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(Kinds(), (std::vector<u32>{kZK_FSFILE_EV_OPEN_WORKER, kZK_FSFILE_EV_OPENED, kZK_FSFILE_EV_READ,
                                       kZK_FSFILE_EV_CLOSED}));
  // Only the read already in progress is delivered, the one with user value 0; the four queued
  // ones never reach the I/O layer.
  EXPECT_EQ(gEvents[2].user, 0u);
  EXPECT_EQ(gFake.reads.size(), 1u);
  // Not yet disposed, but closing: nothing more is queued.
  EXPECT_EQ(ZK_FS_FILE_READ(keep, buf[0], 1, 0, ZK_FSFILE_ASYNC, 0), 0);
  EXPECT_EQ(ZK_FS_FILE_WRITE(keep, "a", 1, 0, ZK_FSFILE_ASYNC, 0), 0);
}

TEST_F(TfileTest, MoreThanAThousandQueuedWritesAreAllDoneInOrder) {
  ZK_FSPEC s = Location("many.dat");
  ZK_FS_FILEREF* f = nullptr;
  ASSERT_EQ(ZK_FS_FILE_OPEN(&s, ZK_FSFILE_OPEN_WRITE, Recorder, 0, &f), 1);
  Hold();
  constexpr u32 kJobs = 1500;
  for (u32 i = 0; i < kJobs; ++i) {
    // Overwritten in each round while earlier jobs still wait, which is why the writes ask for a
    // copy of the data.
    char word[5];
    std::snprintf(word, sizeof word, "%04u", i % 10000);
    ASSERT_EQ(ZK_FS_FILE_WRITE(f, word, 4, 0, ZK_FSFILE_ASYNC | ZK_FSFILE_COPY_DATA, i), 1);
  }
  Release();
  // A synchronous close drops queued jobs, so they have to be finished first.
  ASSERT_EQ(ZK_FS_FILE_FINISH_IO(f), 1);
  ASSERT_EQ(ZK_FS_FILE_CLOSE(&f, 0), 1);
  std::vector<u32> users;
  for (auto& e : gEvents)
    if (e.event == kZK_FSFILE_EV_WRITTEN) users.push_back(e.user);
  ASSERT_EQ(users.size(), kJobs);
  // The user values must come back as 0, 1, 2 and so on, which proves the order of delivery; the
  // file content below proves the order of the writes.
  for (u32 i = 0; i < kJobs; ++i) ASSERT_EQ(users[i], i);
  std::string want;
  for (u32 i = 0; i < kJobs; ++i) {
    char word[5];
    std::snprintf(word, sizeof word, "%04u", i);
    want += word;
  }
  EXPECT_EQ(Content("many.dat"), want);
}

// Follows two separate values. After "abcdefg" the position is 7; writing "XY" at 0 moves it to 9
// but sets the write mark to 2. So "hi" goes to offset 2 and the mark to 4, and after the read
// "jk" still goes to offset 4.
TEST_F(TfileTest, UnpositionedWritesGoToTheOwnersWriteMark) {
  dir_.Write("log.txt", "abc");
  ZK_FSPEC s = Location("log.txt");
  ZK_FS_FILEREF* f = nullptr;
  ASSERT_EQ(ZK_FS_FILE_OPEN(&s, ZK_FSFILE_OPEN_WRITE | ZK_FSFILE_OPEN_APPEND, nullptr, 0, &f), 1);
  u64 pos = 0;
  ASSERT_TRUE(ZK_FS_FILE_GET_PROPERTY(f, ZK_FSFILE_PROP_POSITION, &pos));
  EXPECT_EQ(pos, 3u);
  EXPECT_EQ(ZK_FS_FILE_WRITE(f, "de", 2, 0, 0, 0), 1);
  EXPECT_EQ(ZK_FS_FILE_WRITE(f, "fg", 2, 0, 0, 0), 1);
  EXPECT_EQ(Content("log.txt"), "abcdefg");
  // An explicit write advances the current position and leaves the mark
  // behind its own data; the next unpositioned write follows it.
  EXPECT_EQ(ZK_FS_FILE_WRITE(f, "XY", 2, 0, ZK_FSFILE_AT_POSITION, 0), 1);
  ASSERT_TRUE(ZK_FS_FILE_GET_PROPERTY(f, ZK_FSFILE_PROP_POSITION, &pos));
  EXPECT_EQ(pos, 9u);
  EXPECT_EQ(ZK_FS_FILE_WRITE(f, "hi", 2, 0, 0, 0), 1);
  EXPECT_EQ(Content("log.txt"), "XYhiefg");
  // A read does not move the write mark.
  char buf[4] = {};
  EXPECT_EQ(ZK_FS_FILE_READ(f, buf, 3, 0, ZK_FSFILE_AT_POSITION, 0), 1);
  EXPECT_EQ(std::string(buf), "XYh");
  EXPECT_EQ(ZK_FS_FILE_WRITE(f, "jk", 2, 0, 0, 0), 1);
  EXPECT_EQ(Content("log.txt"), "XYhijkg");
  ASSERT_EQ(ZK_FS_FILE_CLOSE(&f, 0), 1);
}

TEST_F(TfileTest, PositionsAre64BitAndCountsOf4GiBAreRefused) {
  ZK_FSPEC s = Location("sparse.dat");
  ZK_FS_FILEREF* f = nullptr;
  ASSERT_EQ(ZK_FS_FILE_OPEN(&s, ZK_FSFILE_OPEN_WRITE, Recorder, 0, &f), 1);
  // 5 GiB lies beyond 32 bits, so an offset cut to that size would end up at 1 GiB.
  const u64 far = 5ull << 30;
  EXPECT_EQ(ZK_FS_FILE_WRITE(f, "end", 3, far, ZK_FSFILE_AT_POSITION, 0), 1);
  char buf[4] = {};
  EXPECT_EQ(ZK_FS_FILE_READ(f, buf, 3, far, ZK_FSFILE_AT_POSITION, 0), 1);
  EXPECT_EQ(std::string(buf), "end");
  // Cut to 32 bits these counts would be 0 and 3 and look harmless. Both must be refused at the
  // call, since buf holds only 4 bytes.
  EXPECT_EQ(ZK_FS_FILE_READ(f, buf, 1ull << 32, 0, ZK_FSFILE_ASYNC, 0), 0);
  EXPECT_EQ(ZK_FS_FILE_WRITE(f, buf, (1ull << 32) + 3, 0, ZK_FSFILE_ASYNC, 0), 0);
  ASSERT_EQ(ZK_FS_FILE_CLOSE(&f, 0), 1);
  // The size on disk proves the real offset; a write and a read that were both cut short would
  // still agree with each other.
  EXPECT_EQ(std::filesystem::file_size(dir_.path() / "sparse.dat"), far + 3);
  std::filesystem::remove(dir_.path() / "sparse.dat");
}

TEST_F(TfileTest, TheBehaviourChunkSettingSplitsTransfers) {
  dir_.Write("chunks.dat", std::string(2500, 'c'));
  struct Case {
    // The size in bytes is kept in 16 bits: 64 KiB is 65536 and becomes 0, which means no
    // splitting, and 65 KiB is 66560 and becomes 1024. With 1024, 2500 bytes split into 1024 +
    // 1024 + 452.
    u16 kib;
    std::vector<u32> calls;
  } cases[] = {
      {0, {2500}},
      {1, {1024, 1024, 452}},
      {2, {2048, 452}},
      {64, {2500}},                // does not fit the 16 bits: unchunked
      {65, {1024, 1024, 452}},     // 65 KiB keeps 1024 bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kib);
    SetChunkKiB(c.kib);
    // Only the reads are cleared between cases. The drop count runs on to 5, one for each request
    // however many chunks it took.
    gFake.reads.clear();
    ZK_FSPEC s = Location("chunks.dat");
    ZK_FS_FILEREF* f = nullptr;
    ASSERT_EQ(ZK_FS_FILE_OPEN(&s, ZK_FSFILE_OPEN_READ, nullptr, 0, &f), 1);
    std::vector<char> buf(2500);
    EXPECT_EQ(ZK_FS_FILE_READ(f, buf.data(), 2500, 0, ZK_FSFILE_NO_CACHE, 0), 1);
    ASSERT_EQ(ZK_FS_FILE_CLOSE(&f, 0), 1);
    EXPECT_EQ(gFake.reads, c.calls);
  }
  EXPECT_EQ(gFake.dropped, 5);  // each no-cache read dropped its pages
}

TEST_F(TfileTest, WorkerDeliveredReadsThenASyncCloseReturn) {
  dir_.Write("w.dat", std::string(100, 'w'));
  ZK_FSPEC s = Location("w.dat");
  ZK_FS_FILEREF* f = nullptr;
  ASSERT_EQ(ZK_FS_FILE_OPEN(&s, ZK_FSFILE_OPEN_READ, Recorder, 0, &f), 1);
  // The null buffer goes with the own-buffer flag: the file layer supplies the memory. The worker
  // flag has the hook called on the worker's thread.
  for (u32 i = 0; i < 3; ++i)
    ASSERT_EQ(ZK_FS_FILE_READ(f, nullptr, 10, 0, ZK_FSFILE_ASYNC | ZK_FSFILE_OWN_BUFFER | ZK_FSFILE_ON_WORKER, i), 1);
  // Needed before the close, which would otherwise drop reads that are still queued.
  ASSERT_EQ(ZK_FS_FILE_FINISH_IO(f), 1);
  ASSERT_EQ(ZK_FS_FILE_CLOSE(&f, 0), 1);
  std::vector<Event> reads;
  for (auto& e : gEvents)
    if (e.event == kZK_FSFILE_EV_READ) reads.push_back(e);
  ASSERT_EQ(reads.size(), 3u);
  for (auto& e : reads) {
    EXPECT_FALSE(e.onMain);
    EXPECT_EQ(e.count, 10u);
  }
  EXPECT_EQ(Kinds().back(), kZK_FSFILE_EV_CLOSED);
}

TEST_F(TfileTest, AJobFreedAndAskedForAgainIsTheSameBlock) {
  ZK_FSPEC s = Location("pool.dat");
  ZK_FS_FILEREF* f = nullptr;
  ASSERT_EQ(ZK_FS_FILE_OPEN(&s, ZK_FSFILE_OPEN_WRITE, Recorder, 0, &f), 1);
  // Synchronous, so this job is finished and free again before the next write asks for one.
  ASSERT_EQ(ZK_FS_FILE_WRITE(f, "0123456789", 10, 0, ZK_FSFILE_COPY_DATA, 0), 1);
  ASSERT_EQ(ZK_FS_FILE_WRITE(f, "abcd", 4, 0, ZK_FSFILE_COPY_DATA, 0), 1);
  ASSERT_EQ(ZK_FS_FILE_CLOSE(&f, 0), 1);
  std::vector<void*> areas;
  for (auto& e : gEvents)
    if (e.event == kZK_FSFILE_EV_WRITTEN) areas.push_back(e.buffer);
  ASSERT_EQ(areas.size(), 2u);
  // The second, shorter write must reuse the first one's copy area. Only the addresses are
  // compared; the content check shows that both texts were written before the reuse.
  EXPECT_EQ(areas[0], areas[1]);
  EXPECT_EQ(Content("pool.dat"), "0123456789abcd");
}

TEST_F(TfileTest, TheExitHookClosesOpenFilesAndJoinsTheirWorkers) {
  ZK_FSPEC s = Location("exit.dat");
  ZK_FS_FILEREF* f = nullptr;
  ASSERT_EQ(ZK_FS_FILE_OPEN(&s, ZK_FSFILE_OPEN_WRITE, Recorder, 0, &f), 1);
  ASSERT_EQ(ZK_FS_FILE_WRITE(f, "last line", 9, 0, ZK_FSFILE_ASYNC | ZK_FSFILE_COPY_DATA, 0), 1);
  ASSERT_EQ(ZK_FS_FILE_FINISH_IO(f), 1);
  ZK_FS_FILEREF* g = nullptr;
  ZK_FSPEC missing = Location("missing.dat");
  // Leaves a second file whose failed open may not have been delivered yet, so the exit hook meets
  // an open file and a failing one together.
  ASSERT_EQ(ZK_FS_FILE_OPEN(&missing, ZK_FSFILE_OPEN_READ | ZK_FSFILE_OPEN_ASYNC, nullptr, 0, &g), 1);
  _ZK_FS_FILE_KILL(0);
  // Checked without Settle: the exit hook itself must have disposed of both files before
  // returning.
  EXPECT_EQ(ZK_FS_FILE_OPEN_COUNT(), 0u);
  EXPECT_EQ(Content("exit.dat"), "last line");
}

}  // namespace
