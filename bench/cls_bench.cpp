// The packet layer's throughput between two pipes on a local socket pair,
// beside a raw socket pair that moves the same bytes in the same
// packet-sized steps, and the rate of small messages. Each benchmark reports
// the idle passes it took: the layer writes one packet per sending step, so
// the pass rate bounds its throughput.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fcntl.h>
#include <vector>

#include "comms/cls/cls.h"
#include "core/mem/mem.h"

namespace {

struct Sink {
  u32 delivered = 0;
};

void Deliver(void* ref, u32, void* data, u32, CLS_PIPE*) {
  static_cast<Sink*>(ref)->delivered++;
  MEM_DISPOSE_PTR(&data);
}

struct Pair {
  CLS_PIPE* list = nullptr;
  CLS_PIPE* a = nullptr;
  CLS_PIPE* b = nullptr;
  Sink sa, sb;
  Pair() {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return;
    a = CLS_PIPE_NEW_ON_SOCKET(&list, sv[0], nullptr, nullptr);
    b = CLS_PIPE_NEW_ON_SOCKET(&list, sv[1], nullptr, nullptr);
  }
  ~Pair() {
    CLS_PIPE_KILL(a, &list);
    CLS_PIPE_KILL(b, &list);
  }
  // One idle pass: both pipes' packet passes.
  void Pass() {
    CLS_PROCESS_PIPE_PACKETS(a, Deliver, nullptr, &sa);
    CLS_PROCESS_PIPE_PACKETS(b, Deliver, nullptr, &sb);
  }
};

// Arg: 0 plain, 1 run-length coded, 2 Huffman coded, 3 scrambled.
void BM_PipeMessage1MiB(benchmark::State& state) {
  Pair p;
  const i64 mode = state.range(0);
  if (mode == 1 || mode == 2) p.a->flags |= u32(mode) << 12;
  if (mode == 3) p.a->flags |= CLS_PIPE_F_MSG_SCRAMBLE;
  std::vector<u8> msg(1 << 20);
  for (size_t i = 0; i < msg.size(); ++i) msg[i] = u8(i * 31 + (i >> 9));
  u64 passes = 0;
  for (auto _ : state) {
    const u32 want = p.sb.delivered + 1;
    CLS_PAD_MAKE(&p.a->outQueue, p.a, msg.data(), u32(msg.size()), FOURCC("bulk"), u16(p.a->largest), 0);
    while (p.sb.delivered < want) {
      p.Pass();
      ++passes;
    }
  }
  state.SetBytesProcessed(i64(state.iterations()) * i64(msg.size()));
  state.counters["passes/msg"] = double(passes) / double(state.iterations());
  state.counters["passes/s"] = benchmark::Counter(double(passes), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PipeMessage1MiB)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

// The reference: the same 1 MiB with a 44-byte header per 8148 payload
// bytes, written in the same 8192-byte steps and read as it arrives.
void BM_RawSocket1MiB(benchmark::State& state) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
    state.SkipWithError("socketpair");
    return;
  }
  fcntl(sv[0], F_SETFL, O_NONBLOCK);
  fcntl(sv[1], F_SETFL, O_NONBLOCK);
  const size_t payload = 1 << 20, step = 8192, perPacket = step - 44;
  const size_t packets = (payload + perPacket - 1) / perPacket;
  const size_t total = payload + packets * 44;
  std::vector<u8> out(step), in(65536);
  u64 passes = 0;
  for (auto _ : state) {
    size_t written = 0, read = 0, pending = 0, sent = 0;
    while (read < total) {
      // One step each way per pass, as the layer does.
      if (pending == 0 && written < total) {
        pending = std::min(step, total - written);
        sent = 0;
      }
      if (pending) {
        ssize_t n = send(sv[0], out.data() + sent, pending - sent, MSG_NOSIGNAL);
        if (n > 0) {
          sent += size_t(n);
          if (sent == pending) {
            written += pending;
            pending = 0;
          }
        }
      }
      ssize_t r = recv(sv[1], in.data(), in.size(), 0);
      if (r > 0) read += size_t(r);
      ++passes;
    }
  }
  state.SetBytesProcessed(i64(state.iterations()) * i64(payload));
  state.counters["passes/msg"] = double(passes) / double(state.iterations());
  state.counters["passes/s"] = benchmark::Counter(double(passes), benchmark::Counter::kIsRate);
  close(sv[0]);
  close(sv[1]);
}
BENCHMARK(BM_RawSocket1MiB)->Unit(benchmark::kMillisecond);

// Small messages, 1000 of 32 bytes at a time, between two pipes whose peers
// accept encapsulation (arg 1) or not (arg 0).
void BM_PipeSmallMessages(benchmark::State& state) {
  Pair p;
  if (state.range(0)) {
    p.a->flags |= CLS_PIPE_F_PCKS;
    p.b->flags |= CLS_PIPE_F_PCKS;
  }
  u8 msg[32] = {1, 2, 3};
  u64 passes = 0;
  const u32 batch = 1000;
  for (auto _ : state) {
    const u32 want = p.sb.delivered + batch;
    for (u32 i = 0; i < batch; ++i)
      CLS_PAD_MAKE(&p.a->outQueue, p.a, msg, sizeof msg, FOURCC("tiny"), u16(p.a->largest), 0);
    while (p.sb.delivered < want) {
      p.Pass();
      ++passes;
    }
  }
  state.SetItemsProcessed(i64(state.iterations()) * batch);
  state.counters["passes/msg"] = double(passes) / double(state.iterations() * batch);
  state.counters["passes/s"] = benchmark::Counter(double(passes), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PipeSmallMessages)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The reference for small messages: 76-byte writes (header and payload) of
// the same count over a raw socket pair, one per pass.
void BM_RawSocketSmall(benchmark::State& state) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return;
  fcntl(sv[1], F_SETFL, O_NONBLOCK);
  u8 out[76] = {}, in[65536];
  const u32 batch = 1000;
  for (auto _ : state) {
    size_t read = 0;
    for (u32 i = 0; i < batch; ++i) {
      if (send(sv[0], out, sizeof out, MSG_NOSIGNAL) != ssize_t(sizeof out)) break;
      ssize_t r = recv(sv[1], in, sizeof in, 0);
      if (r > 0) read += size_t(r);
    }
    while (read < batch * sizeof out) {
      ssize_t r = recv(sv[1], in, sizeof in, 0);
      if (r > 0) read += size_t(r);
    }
  }
  state.SetItemsProcessed(i64(state.iterations()) * batch);
  close(sv[0]);
  close(sv[1]);
}
BENCHMARK(BM_RawSocketSmall)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
