// Clients and servers over TCP on this host: round trips of a small request
// and its reply through a client and a server in one thread, beside a plain
// non-blocking TCP echo that moves the same bytes in the same thread; and the
// CPU cost of idling with 200 connected pipe pairs that poll each other every
// second, beside the same idle loop without pipes.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "loopback_pair.h"
#include "comms/cls/cls.h"
#include "comms/cls/ot.h"
#include "core/async/async.h"
#include "core/mem/mem.h"

namespace {

CLS_SERVER* gServer = nullptr;
u32 gAnswers = 0;

void ServerData(void*, u32 type, void* data, u32 size, CLS_PIPE* pipe) {
  if (type == FOURCC("REQ ")) CLS_SERVER_SEND(gServer, pipe, data, FOURCC("ANSW"), size);
  MEM_DISPOSE_PTR(&data);
}

void ClientData(void*, u32 type, void* data, u32, CLS_PIPE*) {
  if (type == FOURCC("ANSW")) ++gAnswers;
  MEM_DISPOSE_PTR(&data);
}

void Pass() {
  _OT_IDLE(0);
  _CLS_IDLE(0);
  _ZK_ASYNC_TASKS(0);
  for (CLS_SERVER* s = gCLS_SERVERS; s; s = s->next) CLS_SERVER_IDLE(s);
  for (CLS_CLIENT* c = gCLS_CLIENTS; c; c = c->next) CLS_CLIENT_IDLE(c);
}

template <class F>
void PumpUntil(F done) {
  for (int i = 0; i < 10000000 && !done(); ++i) Pass();
}

CLS_SERVER* StartServer(u16 pipes, u8 keepAlive) {
  CLS_SRV_PREFS prefs{};
  prefs.transports = CLS_SRV_TCP;
  prefs.tcpPipes = pipes;
  prefs.keepAlive = keepAlive;
  CLS_SERVER* s = CLS_SERVER_INIT(&prefs, ServerData, nullptr, nullptr, nullptr, nullptr);
  PumpUntil([&] { return s->ears && s->ears->boundPort; });
  return s;
}

CLS_CLIENT* Connect(u16 port) {
  CLS_ADR a;
  CLS_ADR_INIT(&a);
  a.transport = CLS_KIND_TCP;
  std::memcpy(a.host, "\x09" "127.0.0.1", 10);
  a.port = port;
  return CLS_CLIENT_INIT_AND_OPEN(&a, ClientData, nullptr, nullptr, nullptr);
}

void BM_ClientServerRoundTrip(benchmark::State& state) {
  gServer = StartServer(1, 60);
  CLS_CLIENT* c = Connect(gServer->ears->boundPort);
  PumpUntil([&] { return c->pipe->peerPlatform != 0; });  // the configuration came
  const char request[32] = "a small request of 32 bytes....";
  for (auto _ : state) {
    const u32 want = gAnswers + 1;
    CLS_CLIENT_SEND(c, request, FOURCC("REQ "), sizeof request);
    PumpUntil([&] { return gAnswers >= want; });
  }
  state.SetItemsProcessed(state.iterations());
  CLS_CLIENT_KILL(c);
  CLS_SERVER_KILL(gServer);
  gServer = nullptr;
}
BENCHMARK(BM_ClientServerRoundTrip)->UseRealTime();

// The reference: the same bytes (a 44-byte header and 32 bytes of payload
// each way) over a plain loopback TCP connection, both ends non-blocking in
// this thread.
void BM_PlainTcpEcho(benchmark::State& state) {
  const LoopbackPair link;
  const int cl = link.connecting;
  const int sv = link.accepted;
  const int on = 1;
  setsockopt(cl, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  setsockopt(sv, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  char msg[76] = {}, buf[76];
  auto move = [&](int from, int to) {
    send(from, msg, sizeof msg, MSG_NOSIGNAL);
    size_t got = 0;
    while (got < sizeof msg) {
      pollfd p{to, POLLIN, 0};
      poll(&p, 1, 0);
      const ssize_t r = recv(to, buf + got, sizeof buf - got, MSG_DONTWAIT);
      if (r > 0) got += size_t(r);
    }
  };
  for (auto _ : state) {
    move(cl, sv);
    move(sv, cl);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainTcpEcho)->UseRealTime();

// The idle loop as the main loop runs it: a pass, then a millisecond's
// sleep. Arg: connected pipe pairs, each polling once a second.
void BM_IdleConnectedPipes(benchmark::State& state) {
  const u16 pairs = u16(state.range(0));
  std::vector<CLS_CLIENT*> clients;
  if (pairs) {
    gServer = StartServer(pairs, 1);
    for (u16 i = 0; i < pairs; ++i) clients.push_back(Connect(gServer->ears->boundPort));
    PumpUntil([&] {
      for (CLS_CLIENT* c : clients)
        if (!c || !c->pipe || !c->pipe->peerPlatform) return false;
      return true;
    });
  }
  for (auto _ : state)
    for (int i = 0; i < 100; ++i) {
      Pass();
      usleep(1000);
    }
  for (CLS_CLIENT* c : clients) CLS_CLIENT_KILL(c);
  if (gServer) CLS_SERVER_KILL(gServer);
  gServer = nullptr;
}
BENCHMARK(BM_IdleConnectedPipes)->Arg(0)->Arg(200)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

BENCHMARK_MAIN();
