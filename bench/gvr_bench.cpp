// Queued routing pushes against a plain hand-over: a producer thread pushes
// 64 KiB buffer objects into an output connected to one input, the main
// thread delivers them with the "GVR" drain pass; beside it the same
// buffers go through a mutex-guarded deque to the main thread, which hands
// each to the same consumer. Both report deliveries per second; their
// ratio is the socket layer's cost.
#include <benchmark/benchmark.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/str/str.h"
#include "headless_gui.h"
#include "routing/gvr/gvr.h"

namespace {

constexpr u32 kBufferSize = 64 * 1024;
constexpr u32 kBuffers = 64;    // cycled by the producer
constexpr u32 kPushes = 2000;   // per iteration

std::atomic<u32> gConsumed{0};
u64 gSink = 0;

// The consumer: reads a word of every buffer it gets.
void Consume(const void* data) {
  gSink += *static_cast<const u32*>(data);
  gConsumed.fetch_add(1, std::memory_order_relaxed);
}

u32 InputHook(u32 message, GVR_SOCKET_DESC*, u32, void* data, u32*, MEM_OBJ*, uintptr_t, const void*, u32) {
  if (message == GVR_MSG_DATA) Consume(data);
  return 0;
}

std::vector<MEM_OBJ*> MakeBuffers(MEM_OBJ_POOL_REC* pool) {
  std::vector<MEM_OBJ*> buffers;
  for (u32 i = 0; i < kBuffers; ++i) {
    MEM_OBJ* b = MEM_OBJ_NEW(pool, kBufferSize, 0);
    *static_cast<u32*>(MEM_OBJ_GET_BASE(b)) = i;
    buffers.push_back(b);
  }
  return buffers;
}

void BM_GvrQueuedPushes(benchmark::State& state) {
  if (!benchgui::StartGui("gvr_bench")) {
    state.SkipWithError("no headless GUI");
    return;
  }
  GVR_SOCKET_DESC d{};
  STR_COPY(d.name, PStr("Producer"));
  d.flavor = FOURCC("dv25");
  GVR_SOCKET* out = GVR_SOCKET_REGISTER(nullptr, GVR_DIR_OUTPUT, 1, &d, 0, nullptr, 0);
  STR_COPY(d.name, PStr("Consumer"));
  GVR_SOCKET* in = GVR_SOCKET_REGISTER(nullptr, GVR_DIR_INPUT, 0, &d, 0, InputHook, 0);
  if (!out || !in || !GVR_ROUTER_SET_CROSS_BY_SOCKETS(nullptr, out, in)) {
    state.SkipWithError("no router");
    return;
  }
  _DEF_DATADESCRIPTION_ desc{};
  DEF_DATADESCRIPTION_INIT(&desc, FOURCC("eyes"), FOURCC("dv25"), FOURCC("sd50"), 0);
  GVR_SOCKET_DESCRIBE_DATA(out, &desc, 0);
  std::vector<MEM_OBJ*> buffers = MakeBuffers(GVR_SOCKET_GET_POOL());
  for (auto _ : state) {
    gConsumed = 0;
    std::thread producer([&] {
      for (u32 n = 0; n < kPushes; ++n)
        GVR_SOCKET_PUSH_DATA_WITH_METADATA(out, nullptr, kBufferSize, 6, buffers[n % kBuffers], nullptr, n, nullptr,
                                           nullptr);
    });
    while (gConsumed.load(std::memory_order_relaxed) < kPushes) _GVR_IDLE(0);
    producer.join();
  }
  state.SetItemsProcessed(i64(state.iterations()) * kPushes);
  for (MEM_OBJ* b : buffers) MEM_OBJ_RELEASE(&b);
  GVR_SOCKET_UNREGISTER(&in);
  GVR_SOCKET_UNREGISTER(&out);
}
BENCHMARK(BM_GvrQueuedPushes)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_MutexDequeHandOver(benchmark::State& state) {
  MEM_OBJ_POOL_REC pool{};
  MEM_OBJ_POOL_CREATE(&pool);
  std::vector<MEM_OBJ*> buffers = MakeBuffers(&pool);
  std::mutex mutex;
  std::deque<MEM_OBJ*> queue;
  for (auto _ : state) {
    gConsumed = 0;
    std::thread producer([&] {
      for (u32 n = 0; n < kPushes; ++n) {
        MEM_OBJ* b = buffers[n % kBuffers];
        MEM_OBJ_RETAIN(b);  // the queue holds a reference, as an entry does
        std::lock_guard<std::mutex> l(mutex);
        queue.push_back(b);
      }
    });
    while (gConsumed.load(std::memory_order_relaxed) < kPushes) {
      MEM_OBJ* b = nullptr;
      {
        std::lock_guard<std::mutex> l(mutex);
        if (!queue.empty()) {
          b = queue.front();
          queue.pop_front();
        }
      }
      if (!b) continue;
      Consume(MEM_OBJ_GET_BASE(b));
      MEM_OBJ_RELEASE(&b);
    }
    producer.join();
  }
  state.SetItemsProcessed(i64(state.iterations()) * kPushes);
  for (MEM_OBJ* b : buffers) MEM_OBJ_RELEASE(&b);
  MEM_OBJ_POOL_DISPOSE(&pool);
}
BENCHMARK(BM_MutexDequeHandOver)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
