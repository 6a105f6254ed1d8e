// Reading a 1 GiB file from the page cache through a threaded file, unchunked
// and in 32 KiB platform chunks, beside plain read(2) of the same file. Each
// pass reads the whole file in 1 MiB requests; the threaded file keeps four
// requests queued in four buffers, the way the media readers read ahead:
// refilled by a thread that waits for each completion, or by the
// completions themselves. The references: read(2) into one buffer, and
// read(2) of the same requests into the same four buffers.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/async/async.h"
#include "core/core/core.h"
#include "core/fs/fs.h"
#include "core/tfile/tfile.h"

namespace {

constexpr u64 kFile = 1ull << 30;
constexpr u32 kRequest = 1u << 20;

const std::string& FilePath() {
  static std::string path = [] {
    std::string p = "/tmp/zk_tfile_bench_" + std::to_string(::getpid()) + ".dat";
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char> block(kRequest);
    for (u32 i = 0; i < kRequest; ++i) block[i] = char(i * 131);
    for (u64 done = 0; done < kFile; done += kRequest)
      if (::write(fd, block.data(), kRequest) != ssize_t(kRequest)) break;
    ::close(fd);
    // Warm the page cache.
    fd = ::open(p.c_str(), O_RDONLY);
    while (::read(fd, block.data(), kRequest) > 0) {
    }
    ::close(fd);
    return p;
  }();
  return path;
}

void Bytes(benchmark::State& state) { state.SetBytesProcessed(i64(state.iterations()) * i64(kFile)); }

// read(2) in requests of state.range(0) bytes.
void BM_Read2(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  std::vector<char> buf(n);
  for (auto _ : state) {
    int fd = ::open(FilePath().c_str(), O_RDONLY);
    while (::read(fd, buf.data(), n) > 0) benchmark::ClobberMemory();
    ::close(fd);
  }
  Bytes(state);
}

constexpr u32 kDepth = 4;

// read(2) of the threaded file's own pattern, on one thread: 1 MiB requests
// into the same kDepth buffers in turn, each request in calls of
// state.range(0) bytes. What the threaded file adds over the bare calls.
void BM_Read2SameBuffers(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  std::vector<std::vector<char>> buf(kDepth, std::vector<char>(kRequest));
  for (auto _ : state) {
    int fd = ::open(FilePath().c_str(), O_RDONLY);
    for (u64 r = 0; r < kFile / kRequest; ++r) {
      char* b = buf[r % kDepth].data();
      for (size_t at = 0; at < kRequest;) {
        const ssize_t got = ::read(fd, b + at, std::min<size_t>(n, kRequest - at));
        if (got <= 0) break;
        at += size_t(got);
      }
      benchmark::ClobberMemory();
    }
    ::close(fd);
  }
  Bytes(state);
}

// The least a reader thread costs: a bare std::thread that preads the same
// requests into the same buffers, handed each request through a queue
// under a mutex and reporting each completion the way the threaded file's
// hook does, to a reader that waits for a free buffer. What remains between
// this and read(2) is the hand-off between two threads, not the layer.
void BM_Read2BareThread(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  std::vector<std::vector<char>> buf(kDepth, std::vector<char>(kRequest));
  for (auto _ : state) {
    int fd = ::open(FilePath().c_str(), O_RDONLY);
    std::mutex m;
    std::condition_variable toWorker, toReader;
    std::vector<u64> queue;
    u64 done = 0;
    bool stop = false;
    std::thread worker([&] {
      for (;;) {
        std::unique_lock<std::mutex> g(m);
        toWorker.wait(g, [&] { return stop || !queue.empty(); });
        if (queue.empty()) return;
        const u64 r = queue.front();
        queue.erase(queue.begin());
        g.unlock();
        char* b = buf[r % kDepth].data();
        for (size_t at = 0; at < kRequest;) {
          const ssize_t got = ::pread(fd, b + at, std::min<size_t>(n, kRequest - at), off_t(r * kRequest + at));
          if (got <= 0) break;
          at += size_t(got);
        }
        g.lock();
        ++done;
        g.unlock();
        toReader.notify_one();
      }
    });
    for (u64 r = 0; r < kFile / kRequest; ++r) {
      std::unique_lock<std::mutex> g(m);
      toReader.wait(g, [&] { return r < kDepth || done >= r - kDepth + 1; });
      queue.push_back(r);
      g.unlock();
      toWorker.notify_one();
    }
    {
      std::unique_lock<std::mutex> g(m);
      toReader.wait(g, [&] { return done == kFile / kRequest; });
      stop = true;
    }
    toWorker.notify_one();
    worker.join();
    benchmark::ClobberMemory();
    ::close(fd);
  }
  Bytes(state);
}

// Completions counted on the worker.
std::mutex gLock;
std::condition_variable gCv;
u64 gDone = 0;

u32 Done(ZK_FS_FILEREF*, u32 event, void*, u32, u32, uintptr_t, i32, u32, u32) {
  if (event == kZK_FSFILE_EV_READ) {
    {
      std::lock_guard<std::mutex> g(gLock);
      ++gDone;
    }
    gCv.notify_one();  // outside the lock: the woken reader finds it free
  }
  return 0;
}

void SetChunkKiB(u16 kib) { std::memcpy(static_cast<u8*>(ZK_CORE_GET_BEHAVIOR()) + 384, &kib, 2); }

void Threaded(benchmark::State& state, u16 chunkKiB) {
  SetChunkKiB(chunkKiB);
  ZK_FSPEC spec;
  FT_FSSpec_FROM_POSIX(FilePath().c_str(), &spec);
  std::vector<std::vector<char>> buf(kDepth, std::vector<char>(kRequest));
  for (auto _ : state) {
    ZK_FS_FILEREF* f = nullptr;
    if (!ZK_FS_FILE_OPEN(&spec, ZK_FSFILE_OPEN_READ, Done, 0, &f)) {
      state.SkipWithError("open failed");
      break;
    }
    {
      std::lock_guard<std::mutex> g(gLock);
      gDone = 0;
    }
    const u64 requests = kFile / kRequest;
    for (u64 n = 0; n < requests; ++n) {
      // Buffer n % kDepth is free once request n - kDepth is done.
      std::unique_lock<std::mutex> g(gLock);
      gCv.wait(g, [&] { return n < kDepth || gDone >= n - kDepth + 1; });
      g.unlock();
      ZK_FS_FILE_READ(f, buf[n % kDepth].data(), kRequest, 0, ZK_FSFILE_ASYNC | ZK_FSFILE_ON_WORKER, 0);
    }
    ZK_FS_FILE_FINISH_IO(f);
    benchmark::ClobberMemory();
    ZK_FS_FILE_CLOSE(&f, 0);
    // The worker ends and the object is disposed.
    while (ZK_FS_FILE_OPEN_COUNT()) {
      _ZK_FS_FILE_IDLE(0);
      _ZK_ASYNC_TASKS(0);
    }
    _ZK_ASYNC_TASKS(0);  // frees the finished thread record
  }
  Bytes(state);
}

// The same requests, queued by the completions themselves on the worker (a
// reader that reads ahead from its completion): no thread waits for another
// between two requests, so this is the layer's own cost over read(2).
ZK_FS_FILEREF* gAheadFile = nullptr;
std::vector<std::vector<char>>* gAheadBufs = nullptr;
std::atomic<u64> gAheadNext{0};

u32 ReadAhead(ZK_FS_FILEREF*, u32 event, void*, u32, u32, uintptr_t, i32, u32, u32) {
  if (event != kZK_FSFILE_EV_READ) return 0;
  const u64 n = gAheadNext.load();
  if (n < kFile / kRequest) {
    gAheadNext.store(n + 1);
    ZK_FS_FILE_READ(gAheadFile, (*gAheadBufs)[n % kDepth].data(), kRequest, 0, ZK_FSFILE_ASYNC | ZK_FSFILE_ON_WORKER, 0);
  }
  return 0;
}

void ReadAheadOnWorker(benchmark::State& state, u16 chunkKiB) {
  SetChunkKiB(chunkKiB);
  ZK_FSPEC location;
  FT_FSSpec_FROM_POSIX(FilePath().c_str(), &location);
  std::vector<std::vector<char>> buf(kDepth, std::vector<char>(kRequest));
  gAheadBufs = &buf;
  for (auto _ : state) {
    if (!ZK_FS_FILE_OPEN(&location, ZK_FSFILE_OPEN_READ, ReadAhead, 0, &gAheadFile)) {
      state.SkipWithError("open failed");
      break;
    }
    gAheadNext.store(kDepth);
    for (u32 n = 0; n < kDepth; ++n)
      ZK_FS_FILE_READ(gAheadFile, buf[n].data(), kRequest, 0, ZK_FSFILE_ASYNC | ZK_FSFILE_ON_WORKER, 0);
    while (gAheadNext.load() < kFile / kRequest) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ZK_FS_FILE_FINISH_IO(gAheadFile);
    benchmark::ClobberMemory();
    ZK_FS_FILE_CLOSE(&gAheadFile, 0);
    while (ZK_FS_FILE_OPEN_COUNT()) {
      _ZK_FS_FILE_IDLE(0);
      _ZK_ASYNC_TASKS(0);
    }
    _ZK_ASYNC_TASKS(0);
  }
  Bytes(state);
}

void BM_TfileAheadUnchunked(benchmark::State& state) { ReadAheadOnWorker(state, 0); }
void BM_TfileAhead32KiB(benchmark::State& state) { ReadAheadOnWorker(state, 32); }

void BM_TfileUnchunked(benchmark::State& state) { Threaded(state, 0); }
void BM_Tfile32KiB(benchmark::State& state) { Threaded(state, 32); }

BENCHMARK(BM_Read2)->Arg(kRequest)->Arg(32 << 10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Read2SameBuffers)->Arg(kRequest)->Arg(32 << 10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Read2BareThread)->Arg(kRequest)->Arg(32 << 10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TfileUnchunked)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Tfile32KiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TfileAheadUnchunked)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TfileAhead32KiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  _ZK_CORE_MAKE();
  _ZK_ASYNC_INIT();
  ap.flags = ZK_APP_FLAG_NO_GUI;
  FilePath();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ::unlink(FilePath().c_str());
  return 0;
}
