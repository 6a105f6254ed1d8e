// Clients, servers and the TCP transport over real sockets of this host:
// client and server in one process, the independent peer on both sides,
// refused and unanswered connections, a port in use, flow control, the
// peers' event queue, and the server's settings, pool budget and broadcast.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cls_support.h"
#include "support/peer_process.h"
#include "comms/cls/dnr.h"
#include "comms/cls/ot.h"
#include "comms/cls/tcp.h"
#include "core/mac/mac.h"
#include "platform/loop/loop.h"
#include "platform/net/net.h"

using namespace clstest;

namespace {

// One pass of everything the main loop would run for the layer.
void Pass() {
  _OT_IDLE(0);
  _CLS_IDLE(0);
  _ZK_ASYNC_TASKS(0);
  for (CLS_SERVER* s = gCLS_SERVERS; s; s = s->next) CLS_SERVER_IDLE(s);
  for (CLS_CLIENT* c = gCLS_CLIENTS; c; c = c->next) CLS_CLIENT_IDLE(c);
}

// Passes until done() or a generous bound; the bound only guards a hang.
bool PumpUntil(const std::function<bool()>& done, int seconds = 20) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    Pass();
    usleep(200);
  }
  return done();
}

CLS_ADR TcpAdr(const char* host, u16 port) {
  CLS_ADR a;
  CLS_ADR_INIT(&a);
  a.transport = CLS_KIND_TCP;
  const size_t n = std::strlen(host);
  a.host[0] = u8(n);
  std::memcpy(a.host + 1, host, n);
  a.port = port;
  return a;
}

CLS_SRV_PREFS TcpPrefs(u16 pipes, u16 port = 0, u8 keepAlive = 0) {
  CLS_SRV_PREFS p{};
  p.transports = CLS_SRV_TCP;
  p.tcpPipes = pipes;
  p.tcpPort = port;
  p.keepAlive = keepAlive;
  return p;
}

// What the server sees; it answers 'REQ ' with 'ANSW' carrying the same
// bytes.
struct ServerSide : Owner {
  CLS_SERVER* server = nullptr;
};

void ServerData(void* ref, u32 type, void* data, u32 size, CLS_PIPE* pipe) {
  ServerSide* s = static_cast<ServerSide*>(ref);
  if (type == FOURCC("REQ ")) CLS_SERVER_SEND(s->server, pipe, data, FOURCC("ANSW"), size);
  if (type == FOURCC("PEER")) CLS_SERVER_SEND(s->server, pipe, data, FOURCC("ECHO"), size);
  DataProc(ref, type, data, size, pipe);
}

struct Served {
  ServerSide side;
  CLS_SRV_PREFS prefs;
  explicit Served(u16 pipes, u8 keepAlive = 0) : prefs(TcpPrefs(pipes, 0, keepAlive)) {
    side.server = CLS_SERVER_INIT(&prefs, ServerData, nullptr, StatusProc, nullptr, &side);
  }
  ~Served() { CLS_SERVER_KILL(side.server); }
  u16 Port() {
    PumpUntil([&] { return side.server && side.server->ears && side.server->ears->boundPort != 0; });
    return side.server && side.server->ears ? side.server->ears->boundPort : 0;
  }
  std::vector<CLS_PIPE*> Pool() const {
    std::vector<CLS_PIPE*> v;
    for (CLS_PIPE* p = side.server->pool; p; p = p->next) v.push_back(p);
    return v;
  }
  CLS_PIPE* OpenPipe() const {
    for (CLS_PIPE* p = side.server->pool; p; p = p->next)
      if (CLS_PIPE_IS_OPEN(p)) return p;
    return nullptr;
  }
};

struct ClientSide : Owner {};

// The main loop and the core's event state exist before the network does,
// as in the application (the poller wakes the loop).
struct ClsTcp : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(_Mac_MAKE_STATE());
    ASSERT_TRUE(PLAT_LOOP_INIT());
    ASSERT_TRUE(CLS_TCPIP_AVAILABLE());
  }
};

// A plain listening socket on ip (host order, 0 any) with the queue length;
// its port in *port.
int RawListener(u32 ip, int backlog, u16* port, int rcvbuf = 0) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (rcvbuf) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(ip);
  socklen_t n = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

// A port nothing listens on.
u16 ClosedPort() {
  u16 port = 0;
  close(RawListener(0, 1, &port));
  return port;
}

// A listener on 127.0.0.1 whose queue is full: further calls get no answer
// at all.
struct SilentListener {
  int fd = -1;
  u16 port = 0;
  std::vector<int> fillers;
  SilentListener() {
    const u32 ip = INADDR_LOOPBACK;
    fd = RawListener(ip, 0, &port);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(ip);
    a.sin_port = htons(port);
    for (int i = 0; i < 3; ++i) {
      fillers.push_back(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
      connect(fillers.back(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // The first handshake to end fills the queue of the listener, which
    // accepts nothing; the others' are dropped while it stays full.
    std::vector<pollfd> p;
    for (int f : fillers) p.push_back({f, POLLOUT, 0});
    poll(p.data(), p.size(), 20000);
  }
  ~SilentListener() {
    for (int f : fillers) close(f);
    if (fd >= 0) close(fd);
  }
};

// With this machine's own address set to another one, a connection to
// 127.0.0.1 still goes to 127.0.0.1: a listener bound there alone takes it,
// and sees it come from the loopback.
TEST_F(ClsTcp, ALoopbackDestinationStaysLoopbackWithALocalAddressSet) {
  ASSERT_TRUE(gCLSDATA);
  const u32 saved = gCLSDATA->localIp;
  gCLSDATA->localIp = 0x7F000002;  // 127.0.0.2: this machine, not 127.0.0.1
  u16 port = 0;
  const int listener = RawListener(INADDR_LOOPBACK, 4, &port);
  ASSERT_GE(listener, 0);
  fcntl(listener, F_SETFL, O_NONBLOCK);
  ClientSide cs;
  CLS_ADR adr = TcpAdr("127.0.0.1", port);
  CLS_CLIENT* c = CLS_CLIENT_INIT_AND_OPEN(&adr, DataProc, nullptr, StatusProc, &cs);
  ASSERT_TRUE(c);
  int fd = -1;
  sockaddr_in from{};
  ASSERT_TRUE(PumpUntil([&] {
    socklen_t m = sizeof from;
    if (fd < 0) fd = accept(listener, reinterpret_cast<sockaddr*>(&from), &m);
    return fd >= 0 && c->pipe && c->pipe->peerIp != 0;
  }));
  EXPECT_EQ(c->pipe->peerIp, 0x7F000001u);
  EXPECT_EQ(ntohl(from.sin_addr.s_addr), 0x7F000001u);
  close(fd);
  close(listener);
  CLS_CLIENT_KILL(c);
  gCLSDATA->localIp = saved;
}

// A killed client's queued messages reach the server's owner, every one and
// in order, though the close follows the poll's answer at once: the server
// answers a poll only when its owner has taken what came before it.
TEST_F(ClsTcp, AKilledClientsQueuedMessagesAllReachTheServersOwner) {
  Served srv(2);
  const u16 port = srv.Port();
  ASSERT_NE(port, 0);
  ClientSide cs;
  CLS_ADR adr = TcpAdr("127.0.0.1", port);
  CLS_CLIENT* c = CLS_CLIENT_INIT_AND_OPEN(&adr, DataProc, nullptr, StatusProc, &cs);
  ASSERT_TRUE(c);
  ASSERT_TRUE(PumpUntil([&] { return CLS_CLIENT_IS_ONLINE(c) && srv.OpenPipe(); }));
  // Twenty messages of several packets each, more than one pass of the
  // server's owner takes.
  constexpr int kQueued = 20;
  for (int i = 0; i < kQueued; ++i) {
    const std::string body(3000, char('a' + i));
    ASSERT_TRUE(CLS_CLIENT_SEND(c, body.data(), FOURCC("LAST"), u32(body.size())));
  }
  CLS_CLIENT_KILL(c);
  EXPECT_EQ(gCLS_CLIENTS, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return srv.OpenPipe() == nullptr; }));
  ASSERT_EQ(srv.side.messages.size(), size_t(kQueued));
  for (int i = 0; i < kQueued; ++i) {
    const Message& m = srv.side.messages[size_t(i)];
    EXPECT_EQ(m.type, FOURCC("LAST"));
    EXPECT_EQ(m.text(), std::string(3000, char('a' + i))) << i;
  }
  EXPECT_TRUE(cs.messages.empty());  // the client's owner hears nothing after its kill
}

TEST_F(ClsTcp, ClientAndServerExchangeConfigurationAndRetrieve) {
  Served srv(4);
  EXPECT_EQ(srv.prefs.keepAlive, 60);  // 0 reads back 60
  Str255 own;
  CLS_GET_LOCAL_IPADR(own, nullptr);
  EXPECT_EQ(std::string(srv.prefs.ipText + 1, srv.prefs.ipText + 1 + srv.prefs.ipText[0]),
            std::string(own + 1, own + 1 + own[0]));
  const u16 port = srv.Port();
  ASSERT_NE(port, 0);

  ClientSide cs;
  CLS_ADR adr = TcpAdr("127.0.0.1", port);
  CLS_CLIENT* c = CLS_CLIENT_INIT_AND_OPEN(&adr, DataProc, nullptr, StatusProc, &cs);
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->pipe->flags & CLS_PIPE_F_KEEPALIVE);
  ASSERT_TRUE(PumpUntil([&] { return cs.has(CLS_ST_CONFIG) && srv.OpenPipe(); }));
  CLS_PIPE* sp = srv.OpenPipe();
  EXPECT_TRUE(sp->flags & CLS_PIPE_F_SERVER);
  // 127.0.0.1 is reached at 127.0.0.1, though this machine's own address
  // is another (a second loopback address in the test runs).
  EXPECT_EQ(c->pipe->peerIp, 0x7F000001u);
  EXPECT_EQ(sp->peerIp, 0x7F000001u) << std::hex << sp->peerIp;

  const std::string request(20000, 'q');  // several packets
  u8 failed = 9;
  u32 replyType = 0;
  void* reply = CLS_CLIENT_SYNC_RETRIEVE_EXTENDED(c, FOURCC("REQ "), request.data(), u32(request.size()),
                                                  FOURCC("ANSW"), FOURCC("NOPE"), &failed, &replyType, 10, 0);
  ASSERT_TRUE(reply);
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(replyType, FOURCC("ANSW"));
  EXPECT_EQ(std::memcmp(reply, request.data(), request.size()), 0);
  MEM_DISPOSE_PTR(&reply);
  EXPECT_TRUE(cs.messages.empty());  // the reply went to the waiting request only
  CLS_CLIENT_KILL(c);
}

// The server hears 'SLOW' and lets a minute pass without answering.
void SlowData(void* ref, u32 type, void* data, u32 size, CLS_PIPE* pipe) {
  if (type == FOURCC("SLOW")) ZKT_ADD_SECONDS(&FakeClock::now, 61);
  ServerData(ref, type, data, size, pipe);
}

TEST_F(ClsTcp, ARetrieveWithoutReplyFailsAfterItsTime) {
  FakeClock clock;
  CLS_SRV_PREFS prefs = TcpPrefs(1);
  ServerSide side;
  side.server = CLS_SERVER_INIT(&prefs, SlowData, nullptr, StatusProc, nullptr, &side);
  ASSERT_TRUE(PumpUntil([&] { return side.server->ears->boundPort != 0; }));
  ClientSide cs;
  CLS_ADR adr = TcpAdr("127.0.0.1", side.server->ears->boundPort);
  CLS_CLIENT* c = CLS_CLIENT_INIT_AND_OPEN(&adr, DataProc, nullptr, StatusProc, &cs);
  ASSERT_TRUE(c);
  ASSERT_TRUE(PumpUntil([&] { return cs.has(CLS_ST_CONFIG); }));
  u8 failed = 0;
  u32 type = 0;
  EXPECT_EQ(CLS_CLIENT_SYNC_RETRIEVE(c, FOURCC("SLOW"), "?", 1, FOURCC("ANSW"), 0, &failed, &type), nullptr);
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(type, CLS_TYPE_NILL);
  EXPECT_TRUE(c->pipe->chain.empty());  // the row is gone: late replies are delivered normally
  CLS_CLIENT_KILL(c);
  CLS_SERVER_KILL(side.server);

  // A dummy pipe answers at once, without failing.
  CLS_ADR dummy;
  CLS_ADR_INIT(&dummy);
  CLS_CLIENT* d = CLS_CLIENT_INIT_AND_OPEN(&dummy, DataProc, nullptr, StatusProc, &cs);
  ASSERT_TRUE(d);
  failed = 9;
  EXPECT_EQ(CLS_CLIENT_SYNC_RETRIEVE(d, FOURCC("SLOW"), "?", 1, FOURCC("ANSW"), 0, &failed, &type), nullptr);
  EXPECT_EQ(failed, 0);
  CLS_CLIENT_KILL(d);
}

TEST_F(ClsTcp, KillSendsEveryQueuedMessageBeforeClosing) {
  Served srv(2);
  CLS_ADR adr = TcpAdr("127.0.0.1", srv.Port());
  ClientSide cs;
  CLS_CLIENT* c = CLS_CLIENT_INIT_AND_OPEN(&adr, DataProc, nullptr, StatusProc, &cs);
  ASSERT_TRUE(c);
  ASSERT_TRUE(PumpUntil([&] { return cs.has(CLS_ST_CONFIG); }));
  const std::string big(30000, 'b');
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(CLS_CLIENT_SEND(c, big.data(), FOURCC("MSG0") + u32(i), u32(big.size())));
  CLS_CLIENT_KILL(c);
  ASSERT_TRUE(PumpUntil([&] { return srv.side.messages.size() >= 5; }));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(srv.side.messages[size_t(i)].type, FOURCC("MSG0") + u32(i));
  EXPECT_TRUE(PumpUntil([&] { return srv.side.has(CLS_ST_CLOSED); }));
  EXPECT_FALSE(srv.OpenPipe());
}

TEST_F(ClsTcp, AClientReconnectsWhenItsServerComesBack) {
  FakeClock clock;
  auto* first = new Served(1);
  const u16 port = first->Port();
  ClientSide cs;
  CLS_ADR adr = TcpAdr("127.0.0.1", port);
  CLS_CLIENT* c = CLS_CLIENT_INIT_AND_OPEN(&adr, DataProc, nullptr, StatusProc, &cs);
  ASSERT_TRUE(c);
  ASSERT_TRUE(PumpUntil([&] { return cs.has(CLS_ST_CONFIG); }));
  delete first;  // the server goes away: the client waits to reconnect
  ASSERT_TRUE(PumpUntil([&] { return cs.has(CLS_ST_CLOSED_RECONNECT); }));
  CLS_SRV_PREFS prefs = TcpPrefs(1, port);
  ServerSide again;
  again.server = CLS_SERVER_INIT(&prefs, ServerData, nullptr, StatusProc, nullptr, &again);
  ASSERT_TRUE(PumpUntil([&] { return again.server->ears->boundPort == port; }));
  for (int i = 0; i < 20; ++i) Pass();
  EXPECT_FALSE(cs.has(CLS_ST_REOPENED)) << "reconnected before its time";
  clock.Advance(10);
  ASSERT_TRUE(PumpUntil([&] { return cs.has(CLS_ST_REOPENED); }));
  EXPECT_TRUE(PumpUntil([&] { return again.has(CLS_ST_OPENED); }));
  CLS_CLIENT_KILL(c);
  CLS_SERVER_KILL(again.server);
}

TEST_F(ClsTcp, APoolPipeServesOneClientAfterAnother) {
  Served srv(1);
  CLS_ADR adr = TcpAdr("127.0.0.1", srv.Port());
  for (int round = 0; round < 3; ++round) {
    ClientSide cs;
    CLS_CLIENT* c = CLS_CLIENT_INIT_AND_OPEN(&adr, DataProc, nullptr, StatusProc, &cs);
    ASSERT_TRUE(c) << round;
    c->pipe->flags &= ~CLS_PIPE_F_REOPEN;
    ASSERT_TRUE(PumpUntil([&] { return cs.has(CLS_ST_CONFIG) && srv.OpenPipe(); })) << round;
    // The server ends each connection itself.
    CLS_PIPE_CLOSE(srv.OpenPipe());
    EXPECT_TRUE(PumpUntil([&] { return cs.has(CLS_ST_CLOSED); })) << round;
    EXPECT_TRUE(PumpUntil([&] { return srv.Pool()[0]->transport &&
                                       !(static_cast<CLS_TCP_BLOCK*>(srv.Pool()[0]->transport)->peer->state.load() &
                                         OT_ST_BOUND); }))
        << round;
    CLS_CLIENT_KILL(c);
  }
}

// A client of our server that speaks the packet format by hand on a plain
// socket: it sends what the test tells it and keeps every packet header it
// receives.
struct RawClient {
  int fd = -1;
  std::vector<u8> in;
  std::vector<CLS_PACK_HEADER> got;
  explicit RawClient(u16 port, int rcvbuf = 0) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    if (rcvbuf) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd);
      fd = -1;
    }
  }
  ~RawClient() {
    if (fd >= 0) close(fd);
  }
  void Config(u16 version, u32 largest) {
    CLS_CONFIG c{version, 0, 0, 0, 0, CLS_PLATFORM_MAC, 0x01020304, 0, largest, 0, 0, 0};
    u8 payload[40];
    CLS_CONFIG_TO_WIRE(&c, payload);
    WriteAll(fd, Wire(CLS_TYPE_NILL, CLS_PF_CONFIG, std::vector<u8>(payload, payload + 40), 40, 1, 1));
  }
  // Takes what has come and splits it into packets.
  void Read() {
    const auto more = ReadAvailable(fd);
    in.insert(in.end(), more.begin(), more.end());
    size_t at = 0;
    while (in.size() - at >= 44) {
      CLS_PACK_HEADER h;
      CLS_PACK_HEADER_FROM_WIRE(in.data() + at, &h);
      if (in.size() - at < 44 + size_t(h.size)) break;
      got.push_back(h);
      at += 44 + h.size;
    }
    in.erase(in.begin(), in.begin() + long(at));
  }
  int Count(u32 type) const {
    int n = 0;
    for (auto& h : got) n += h.type == type;
    return n;
  }
};

TEST_F(ClsTcp, AReusedPoolPipeSendsPlainPacketsUntilItsPeerAcceptsMore) {
  Served srv(1);
  const u16 port = srv.Port();
  CLS_PIPE* pipe = srv.Pool()[0];
  // The server ends each connection, and the pipe listens again.
  auto end = [&] {
    CLS_PIPE_CLOSE(pipe);
    return PumpUntil([&] {
      return !(static_cast<CLS_TCP_BLOCK*>(pipe->transport)->peer->state.load() & OT_ST_BOUND);
    });
  };
  // The first peer's configuration lets the pipe encapsulate.
  RawClient first(port);
  ASSERT_GE(first.fd, 0);
  ASSERT_TRUE(PumpUntil([&] { return CLS_PIPE_IS_OPEN(pipe); }));
  first.Config(5, 8192);
  ASSERT_TRUE(PumpUntil([&] { return pipe->flags & CLS_PIPE_F_PCKS; }));
  ASSERT_TRUE(end());
  // The next peer on the same pipe: whatever it says, until a configuration
  // of version 5 comes, every packet goes as it is.
  struct Case {
    const char* what;
    u16 version;  // 0: no configuration at all
  } cases[] = {{"no configuration yet", 0}, {"version 4", 4}, {"version 5", 5}};
  for (const Case& c : cases) {
    RawClient next(port);
    ASSERT_GE(next.fd, 0) << c.what;
    ASSERT_TRUE(PumpUntil([&] { return CLS_PIPE_IS_OPEN(pipe); })) << c.what;
    if (c.version) next.Config(c.version, 8192);
    for (int i = 0; i < 3; ++i) WriteAll(next.fd, Wire(FOURCC("REQ "), 0, Bytes("ask"), 3, 1, 1));
    ASSERT_TRUE(PumpUntil([&] {
      next.Read();
      return next.Count(FOURCC("ANSW")) == 3 || (next.Count(CLS_TYPE_PCKS) && next.got.size() >= 2);
    })) << c.what;
    if (c.version < 5) {
      EXPECT_EQ(next.Count(CLS_TYPE_PCKS), 0) << c.what;
      EXPECT_GE(next.Count(CLS_TYPE_NILL), 1) << c.what;  // the server's configuration came plain
    }
    ASSERT_TRUE(end()) << c.what;
  }
}

TEST_F(ClsTcp, APeerThatDoesNotReadIsClosedAsASlowConsumer) {
  MessageLog log;
  Served srv(1);
  const u16 port = srv.Port();
  RawClient peer(port, 4096);
  ASSERT_GE(peer.fd, 0);
  ASSERT_TRUE(PumpUntil([&] { return srv.OpenPipe(); }));
  CLS_PIPE* pipe = srv.OpenPipe();
  // The smallest packets there are, and requests for answers of 2,000 bytes
  // that it never reads.
  peer.Config(4, 45);
  const std::vector<u8> ask(2000, 0x42);
  u64 most = 0;
  bool closed = false;
  for (int i = 0; i < 400 && !closed; ++i) {
    WriteAll(peer.fd, Wire(FOURCC("REQ "), 0, ask, 2000, 1, 1));
    PumpUntil([&] {
      most = std::max(most, pipe->outQueueBytes);
      closed = !CLS_PIPE_IS_OPEN(pipe);
      return closed || srv.side.messages.size() > size_t(i);
    });
  }
  ASSERT_TRUE(closed);
  EXPECT_LE(most, CLS_PAD_OUT_QUEUE_MAX);
  EXPECT_GT(most, CLS_PAD_OUT_QUEUE_MAX / 2);
  EXPECT_TRUE(log.Has("slow consumer"));
  EXPECT_TRUE(log.Has("127.0.0.1"));
  EXPECT_EQ(pipe->outQueueBytes, 0u);
  EXPECT_TRUE(pipe->outQueue.empty());
}

// An owner that kills its own server from the message callback, as a quit
// does from inside the player server's pass.
struct Killer : Owner {
  CLS_SERVER* server = nullptr;
  int after = 0;  // owner calls after the kill
};
void KillerData(void* ref, u32 type, void* data, u32 size, CLS_PIPE* pipe) {
  Killer* k = static_cast<Killer*>(ref);
  if (!k->server) ++k->after;
  if (type == FOURCC("KILL") && k->server) {
    CLS_SERVER_KILL(k->server);
    k->server = nullptr;
  }
  DataProc(ref, type, data, size, pipe);
}
void KillerStatus(CLS_PIPE* pipe, i16 message, void* ref) {
  Killer* k = static_cast<Killer*>(ref);
  if (!k->server) ++k->after;
  StatusProc(pipe, message, ref);
}

TEST_F(ClsTcp, AServerKilledFromItsOwnPassEndsThatPassSafely) {
  Killer k;
  CLS_SRV_PREFS prefs = TcpPrefs(3);
  k.server = CLS_SERVER_INIT(&prefs, KillerData, nullptr, KillerStatus, nullptr, &k);
  ASSERT_TRUE(k.server);
  CLS_SERVER* server = k.server;
  ASSERT_TRUE(PumpUntil([&] { return server->ears->boundPort != 0; }));
  const u16 port = server->ears->boundPort;
  // Two peers, so that the pass has more pipes to walk after the kill.
  RawClient a(port), b(port);
  ASSERT_GE(a.fd, 0);
  ASSERT_GE(b.fd, 0);
  auto open = [&] {
    int n = 0;
    for (CLS_PIPE* p = server->pool; p; p = p->next) n += CLS_PIPE_IS_OPEN(p);
    return n;
  };
  ASSERT_TRUE(PumpUntil([&] { return open() == 2; }));
  WriteAll(a.fd, Wire(FOURCC("KILL"), 0, Bytes("now"), 3, 1, 1));
  WriteAll(b.fd, Wire(FOURCC("more"), 0, Bytes("late"), 4, 1, 1));
  // The layer's passes without the test's own walk over the server list.
  for (int i = 0; i < 2000 && k.server; ++i) {
    _OT_IDLE(0);
    CLS_SERVER_IDLE(server);
    usleep(100);
  }
  ASSERT_FALSE(k.server);
  for (CLS_SERVER* s = gCLS_SERVERS; s; s = s->next) EXPECT_NE(s, server);
  // Nothing reached the owner once it had killed its server; both peers see
  // their connection end.
  EXPECT_EQ(k.after, 0);
  for (RawClient* c : {&a, &b}) {
    bool ended = false;
    for (int i = 0; i < 20000 && !ended; ++i) {
      _OT_IDLE(0);
      char buf[4096];
      const ssize_t r = recv(c->fd, buf, sizeof buf, MSG_DONTWAIT);
      ended = r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
      if (r < 0 && !ended) usleep(100);
    }
    EXPECT_TRUE(ended);
  }
}

TEST_F(ClsTcp, QuietPipesAreServedSevenPerCallAndBusyOnesAlways) {
  Served srv(50);
  ASSERT_EQ(srv.side.server->budget, 7);
  srv.Port();
  const std::vector<CLS_PIPE*> pool = srv.Pool();
  ASSERT_EQ(pool.size(), 50u);
  srv.side.server->cursor = nullptr;
  CLS_SERVER_IDLE(srv.side.server);
  EXPECT_EQ(srv.side.server->cursor, pool[7]);
  pool[40]->busy = 1;  // had traffic in the last call
  CLS_SERVER_IDLE(srv.side.server);
  EXPECT_EQ(srv.side.server->cursor, pool[14]);
  EXPECT_EQ(pool[40]->busy, 0);  // served outside the round
  for (int i = 0; i < 6; ++i) CLS_SERVER_IDLE(srv.side.server);
  EXPECT_EQ(srv.side.server->cursor, pool[(14 + 42) % 50]);  // the round wraps
}

TEST_F(ClsTcp, BroadcastGoesToOpenPipesOnly) {
  Served srv(3);
  const u16 port = srv.Port();
  ClientSide a, b;
  CLS_ADR adr = TcpAdr("127.0.0.1", port);
  CLS_CLIENT* ca = CLS_CLIENT_INIT_AND_OPEN(&adr, DataProc, nullptr, StatusProc, &a);
  CLS_CLIENT* cb = CLS_CLIENT_INIT_AND_OPEN(&adr, DataProc, nullptr, StatusProc, &b);
  ASSERT_TRUE(ca && cb);
  ASSERT_TRUE(PumpUntil([&] {
    int open = 0;
    for (CLS_PIPE* p : srv.Pool()) open += CLS_PIPE_IS_OPEN(p);
    return open == 2 && a.has(CLS_ST_CONFIG) && b.has(CLS_ST_CONFIG);
  }));
  size_t queued = 0;
  for (CLS_PIPE* p : srv.Pool()) queued += p->outQueue.size();
  EXPECT_EQ(CLS_SERVER_SEND_EXTENDED(srv.side.server, nullptr, "all", FOURCC("CAST"), 3, 0, 0, nullptr), 1);
  size_t after = 0, onClosed = 0;
  for (CLS_PIPE* p : srv.Pool()) {
    after += p->outQueue.size();
    if (!CLS_PIPE_IS_OPEN(p)) onClosed += p->outQueue.size();
  }
  EXPECT_EQ(after, queued + 2);
  EXPECT_EQ(onClosed, 0u);
  // A pipe that is not the server's is refused.
  EXPECT_EQ(CLS_SERVER_SEND(srv.side.server, ca->pipe, "x", FOURCC("CAST"), 1), 0);
  ASSERT_TRUE(PumpUntil([&] { return !a.messages.empty() && !b.messages.empty(); }));
  EXPECT_EQ(a.messages[0].text(), "all");
  CLS_CLIENT_KILL(ca);
  CLS_CLIENT_KILL(cb);
}

TEST_F(ClsTcp, AServerKnowsEveryAddressOfThisMachine) {
  Served srv(1);
  const u16 port = srv.Port();
  Str255 own;
  CLS_GET_LOCAL_IPADR(own, nullptr);
  const std::string ownText(own + 1, own + 1 + own[0]);
  struct Case {
    std::string host;
    u16 port;
    u8 ok;
  } cases[] = {{"127.0.0.1", port, 1}, {"localhost", port, 1}, {ownText, port, 1},
               {"127.0.0.1", u16(port + 1), 0}, {"192.0.2.250", port, 0}};
  for (const Case& k : cases) {
    if (k.host == "0.0.0.0") continue;  // no interface address on this host
    CLS_ADR adr = TcpAdr(k.host.c_str(), k.port);
    EXPECT_EQ(CLS_SERVER_IS_ADRES_OK(srv.side.server, &adr), k.ok) << k.host << ":" << k.port;
  }
}

TEST_F(ClsTcp, ARefusedConnectionFailsTheOpen) {
  const u16 port = ClosedPort();
  ClientSide cs;
  CLS_ADR adr = TcpAdr("127.0.0.1", port);
  CLS_CLIENT* c = CLS_CLIENT_INIT(DataProc, nullptr, StatusProc, &cs);
  EXPECT_EQ(CLS_CLIENT_OPEN(c, &adr), 0);
  EXPECT_EQ(c->pipe, nullptr);  // the pipe made by the failed open is gone
  cs.statuses.clear();
  ASSERT_EQ(CLS_CLIENT_OPEN_ASYNC(c, &adr), 1);
  ASSERT_TRUE(c->pipe);
  ASSERT_TRUE(PumpUntil([&] { return cs.has(CLS_ST_CONNECT_FAILED); }));
  EXPECT_LT(static_cast<CLS_TCP_BLOCK*>(c->pipe->transport)->openState, 0);
  EXPECT_FALSE(CLS_CLIENT_IS_ONLINE(c));
  CLS_CLIENT_KILL(c);
}

TEST_F(ClsTcp, AnUnresolvableNameArrivesAsStatusFive) {
  ClientSide cs;
  CLS_ADR adr = TcpAdr("x", 1);  // too short to be a name: the resolver refuses it
  CLS_CLIENT* c = CLS_CLIENT_INIT(DataProc, nullptr, StatusProc, &cs);
  ASSERT_EQ(CLS_CLIENT_OPEN_ASYNC(c, &adr), 1);
  ASSERT_TRUE(PumpUntil([&] { return cs.has(CLS_ST_CONNECT_FAILED); }));
  EXPECT_FALSE(c->pipe->flags & CLS_PIPE_F_OPENING);
  CLS_CLIENT_KILL(c);
}

TEST_F(ClsTcp, AConnectionNobodyAnswersEndsAfterTwentySeconds) {
  SilentListener silent;
  ASSERT_GE(silent.fd, 0);

  FakeClock clock;
  ClientSide cs;
  CLS_ADR adr = TcpAdr("127.0.0.1", silent.port);
  CLS_CLIENT* c = CLS_CLIENT_INIT(DataProc, nullptr, StatusProc, &cs);
  ASSERT_EQ(CLS_CLIENT_OPEN_ASYNC(c, &adr), 1);
  ASSERT_TRUE(PumpUntil([&] { return (c->pipe->flags & CLS_PIPE_F_OPENING) != 0; }));
  PumpUntil([] { return false; }, 1);
  clock.Advance(19);
  for (int i = 0; i < 50; ++i) Pass();
  EXPECT_FALSE(cs.has(CLS_ST_CONNECT_FAILED)) << "gave up before 20 seconds";
  clock.Advance(2);
  ASSERT_TRUE(PumpUntil([&] { return cs.has(CLS_ST_CONNECT_FAILED); }, 5));
  EXPECT_EQ(static_cast<CLS_TCP_BLOCK*>(c->pipe->transport)->openState, OT_ERR_TIMED_OUT);
  CLS_CLIENT_KILL(c);
}

// Command-period, as the user types it.
void PushUserCancel() {
  PLAT_EVENT e{};
  e.kind = PLAT_EV_KEY_DOWN;
  e.charCode = '.';
  e.modifiers = PLAT_MOD_COMMAND;
  PLAT_LOOP_SCRIPT_PUSH(e);
}

TEST_F(ClsTcp, AUserCancelStopsAConnectionAndARequestThatAllowsIt) {
  // A connection nobody answers, stopped by the user.
  auto* silent = new SilentListener();
  ASSERT_GE(silent->fd, 0);
  FakeClock clock;
  ClientSide cs;
  CLS_ADR adr = TcpAdr("127.0.0.1", silent->port);
  CLS_CLIENT* c = CLS_CLIENT_INIT(DataProc, nullptr, StatusProc, &cs);
  ASSERT_EQ(CLS_CLIENT_OPEN_ASYNC(c, &adr), 1);
  OT_PEER* peer = static_cast<CLS_TCP_BLOCK*>(c->pipe->transport)->peer;
  ASSERT_TRUE(PumpUntil([&] { return (peer->state.load() & OT_ST_TIMER) != 0; }));
  PushUserCancel();
  ZK_CORE_YIELD_TO_OS();
  ASSERT_TRUE(PumpUntil([&] { return cs.has(CLS_ST_CONNECT_FAILED); }, 5));
  EXPECT_EQ(static_cast<CLS_TCP_BLOCK*>(c->pipe->transport)->openState, OT_ERR_USER_STOPPED);
  CLS_CLIENT_KILL(c);
  delete silent;

  // A request whose server never answers: a cancel ends it unless bit 0 of
  // the flags forbids that, then only its time does.
  CLS_SRV_PREFS prefs = TcpPrefs(1);
  ServerSide side;
  side.server = CLS_SERVER_INIT(&prefs, SlowData, nullptr, StatusProc, nullptr, &side);
  ASSERT_TRUE(PumpUntil([&] { return side.server->ears->boundPort != 0; }));
  CLS_ADR sadr = TcpAdr("127.0.0.1", side.server->ears->boundPort);
  CLS_CLIENT* r = CLS_CLIENT_INIT_AND_OPEN(&sadr, DataProc, nullptr, StatusProc, &cs);
  ASSERT_TRUE(r);
  ASSERT_TRUE(PumpUntil([&] { return cs.has(CLS_ST_CONFIG); }));
  u8 failed = 0;
  u32 type = 0;
  PushUserCancel();
  EXPECT_EQ(CLS_CLIENT_SYNC_RETRIEVE_EXTENDED(r, FOURCC("WAIT"), "?", 1, FOURCC("ANSW"), 0, &failed, &type, 300, 0),
            nullptr);
  EXPECT_EQ(failed, 1);
  ZKT before = FakeClock::now;
  PushUserCancel();
  EXPECT_EQ(CLS_CLIENT_SYNC_RETRIEVE_EXTENDED(r, FOURCC("SLOW"), "?", 1, FOURCC("ANSW"), 0, &failed, &type, 30,
                                              CLS_RETRIEVE_NO_CANCEL),
            nullptr);
  EXPECT_EQ(failed, 1);
  const ZKT after = FakeClock::now;
  EXPECT_EQ(ZKT_COMPARE(&after, &before, nullptr), 1) << "the cancel ended a wait that forbids it";
  CLS_CLIENT_KILL(r);
  CLS_SERVER_KILL(side.server);
}

TEST_F(ClsTcp, APortInUseIsTriedTwelveTimesFiveSecondsApart) {
  MessageLog log;
  u16 port = 0;
  const int lfd = RawListener(0, 1, &port);
  ASSERT_GE(lfd, 0);

  FakeClock clock;
  CLS_SRV_PREFS prefs = TcpPrefs(2, port);
  ServerSide side;
  side.server = CLS_SERVER_INIT(&prefs, ServerData, nullptr, StatusProc, nullptr, &side);
  ASSERT_TRUE(side.server && side.server->ears);
  OT_EAR* ear = static_cast<OT_EAR*>(side.server->ears->endpoint);
  for (u32 retry = 1; retry <= OT_EAR_BIND_RETRIES; ++retry) {
    ASSERT_TRUE(PumpUntil([&] { return ear->retries.load() == retry && !ear->retryWanted.load(); }, 5)) << retry;
    EXPECT_FALSE(log.Has("TCP/IP Port is in use by another process"));
    clock.Advance(OT_EAR_RETRY_SECONDS - 1);
    for (int i = 0; i < 20; ++i) Pass();
    EXPECT_EQ(ear->retries.load(), retry) << "retried before 5 seconds";
    clock.Advance(1);
  }
  ASSERT_TRUE(PumpUntil([&] { return log.Has("TCP/IP Port is in use by another process"); }, 5));
  EXPECT_EQ(ear->retries.load(), OT_EAR_BIND_RETRIES);
  EXPECT_EQ(side.server->ears->boundPort, 0);
  CLS_SERVER_KILL(side.server);
  close(lfd);
}

// A pipe of ours connected to a plain socket of the test (the listener's
// receive buffer rcvbuf when given).
struct PipeToRawPeer {
  int lfd = -1, peer = -1;
  ClientSide cs;
  CLS_PIPE* list = nullptr;
  CLS_PIPE* pipe = nullptr;
  bool Open(int rcvbuf = 0) {
    u16 port = 0;
    lfd = RawListener(0, 1, &port, rcvbuf);
    if (lfd < 0) return false;
    CLS_ADR adr = TcpAdr("127.0.0.1", port);
    pipe = CLS_PIPE_NEW_AND_OPEN(&list, StatusProc, &cs, &adr);
    if (pipe) peer = accept(lfd, nullptr, nullptr);
    return pipe && peer >= 0;
  }
  ~PipeToRawPeer() {
    if (pipe) CLS_PIPE_KILL(pipe, &list);
    if (peer >= 0) close(peer);
    if (lfd >= 0) close(lfd);
  }
};

TEST_F(ClsTcp, APartialSendHoldsACopyUntilTheOtherSideReads) {
  // A raw listener that reads nothing at first.
  PipeToRawPeer r;
  ASSERT_TRUE(r.Open(4096));
  CLS_PIPE* pipe = r.pipe;
  const int peer = r.peer;
  ClientSide& cs = r.cs;

  std::vector<u8> data(8 << 20);
  for (size_t i = 0; i < data.size(); ++i) data[i] = u8(i * 31 + (i >> 13));
  std::vector<u8> buffer = data;
  u32 count = u32(buffer.size());
  ASSERT_EQ(CLS_PIPE_WRITE(pipe, buffer.data(), &count), 1);
  EXPECT_EQ(count, buffer.size());
  OT_PEER* ot = static_cast<CLS_TCP_BLOCK*>(pipe->transport)->peer;
  EXPECT_FALSE(ot->held.empty()) << "the system took it all: no flow control seen";
  std::fill(buffer.begin(), buffer.end(), 0);  // the caller's bytes may go now
  EXPECT_FALSE(CLS_PIPE_IS_WRITE_DONE(pipe));

  std::vector<u8> got;
  got.reserve(data.size());
  u8 chunk[65536];
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (got.size() < data.size() && std::chrono::steady_clock::now() < end) {
    const ssize_t r = recv(peer, chunk, sizeof chunk, MSG_DONTWAIT);
    if (r > 0) got.insert(got.end(), chunk, chunk + r);
    CLS_PIPE_IDLE(pipe);
  }
  ASSERT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);
  ASSERT_TRUE(PumpUntil([&] {
    CLS_PIPE_IDLE(pipe);
    return cs.has(CLS_ST_WRITE_DONE);
  }));
  EXPECT_TRUE(CLS_PIPE_IS_WRITE_DONE(pipe));
}

// Resident bytes of this process, from /proc/self/statm.
u64 Resident() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  unsigned long size = 0, resident = 0;
  if (f) {
    if (std::fscanf(f, "%lu %lu", &size, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return u64(resident) * u64(sysconf(_SC_PAGESIZE));
}

// A message packet as a sender puts it on the wire: 16 bytes the layer does
// not read, then magic, type, flags, total, size, count and index, each a
// big-endian word.
std::vector<u8> WireHeader(u32 total, u32 size, u32 count, u32 index) {
  std::vector<u8> h(44, 0);
  const u32 words[] = {CLS_PACK_MAGIC, FOURCC("JUNK"), 0, total, size, count, index};
  for (int i = 0; i < 7; ++i)
    for (int b = 0; b < 4; ++b) h[16 + 4 * i + b] = u8(words[i] >> (24 - 8 * b));
  return h;
}

// Raw connections to a server that each send the same byte stream, which
// never finishes its message; they send as far as the server takes it.
struct Senders {
  std::vector<int> fds;
  std::vector<u8> stream;
  std::vector<size_t> sent;
  std::vector<bool> ended;  // the server closed it
  Senders(u16 port, int n, std::vector<u8> bytes) : stream(std::move(bytes)) {
    for (int i = 0; i < n; ++i) {
      const int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(port);
      EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
      fds.push_back(fd);
    }
    sent.assign(n, 0);
    ended.assign(n, false);
  }
  ~Senders() {
    for (int fd : fds) close(fd);
  }
  // One round of sending and of seeing the server's close; true while
  // anything is left to send on an open connection.
  bool Step() {
    bool left = false;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (ended[i]) continue;
      u8 b[256];
      const ssize_t r = recv(fds[i], b, sizeof b, MSG_DONTWAIT);
      if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
        ended[i] = true;
        continue;
      }
      if (sent[i] == stream.size()) continue;
      const ssize_t w = send(fds[i], stream.data() + sent[i], stream.size() - sent[i], MSG_DONTWAIT | MSG_NOSIGNAL);
      if (w > 0) sent[i] += size_t(w);
      else if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) ended[i] = true;
      left = left || (!ended[i] && sent[i] < stream.size());
    }
    return left;
  }
  size_t Ended() const { return size_t(std::count(ended.begin(), ended.end(), true)); }
};

// Twenty connections each announcing a message of 4 GB: refused at the
// header, closed, nothing held. Then twenty that each announce one of the
// largest messages there may be and send 7 MB of it without ever ending it:
// together they would hold 140 MB, but a server's pipes hold at most their
// shared bound; the connection that would go over it is closed. Once they
// are gone the server holds nothing, and memory is back within a bound.
TEST_F(ClsTcp, AServerHoldsBoundedInputForMessagesThatNeverEnd) {
  MessageLog log;
  std::vector<u8> huge = WireHeader(0xFFFFFFFFu, 65000, 0xFFFFFFFFu / 65000 + 1, 1);
  huge.resize(huge.size() + 65000, 0x4A);
  {
    Served srv(24);
    Senders s(srv.Port(), 20, huge);
    ASSERT_TRUE(PumpUntil([&] {
      s.Step();
      return s.Ended() == 20;
    }));
    EXPECT_TRUE(log.Has("PAD Input error, message too long, closed"));
    EXPECT_EQ(srv.side.server->inHeld, 0u);
  }

  constexpr u32 kPayload = 65000, kTotal = CLS_PAD_MESSAGE_MAX;
  constexpr u32 kCount = (kTotal + kPayload - 1) / kPayload, kSent = (7u << 20) / kPayload;
  std::vector<u8> unfinished;
  for (u32 i = 1; i <= kSent; ++i) {
    const std::vector<u8> h = WireHeader(kTotal, kPayload, kCount, i);
    unfinished.insert(unfinished.end(), h.begin(), h.end());
    unfinished.insert(unfinished.end(), kPayload, u8(i));
  }
  Served srv(24);
  const u16 port = srv.Port();
  ASSERT_NE(port, 0);
  const u64 before = Resident() + unfinished.size();
  u64 mostHeld = 0, mostResident = 0;
  {
    Senders s(port, 20, unfinished);
    // Sent as far as the server takes it, until it has reached its bound.
    ASSERT_TRUE(PumpUntil(
        [&] {
          const bool left = s.Step();
          mostHeld = std::max(mostHeld, srv.side.server->inHeld);
          return !left && log.Has("PAD Input error, server input full, closed");
        },
        120));
    mostHeld = std::max(mostHeld, srv.side.server->inHeld);
    mostResident = Resident();
    EXPECT_LE(mostHeld, CLS_SRV_IN_HELD_MAX);
    size_t total = 0;
    for (size_t n : s.sent) total += n;
    EXPECT_GT(total, size_t(CLS_SRV_IN_HELD_MAX)) << s.Ended() << " ended";
    EXPECT_GE(mostHeld, CLS_SRV_IN_HELD_MAX - 2 * (7u << 20)) << "the bound was never reached";
    // The connection that went over sees its end.
    EXPECT_TRUE(PumpUntil([&] {
      s.Step();
      return s.Ended() > 0;
    }));
    EXPECT_TRUE(log.Has("PAD Input error, server input full, closed"));
  }
  ASSERT_TRUE(PumpUntil([&] { return srv.OpenPipe() == nullptr; }));
  EXPECT_EQ(srv.side.server->inHeld, 0u);
  const u64 slack = 48ull << 20;  // buffers of the sockets and the allocator's own
  EXPECT_LE(mostResident, before + CLS_SRV_IN_HELD_MAX + slack)
      << (mostResident - before) / (1 << 20) << " MB more while held";
}

// A peer that resets the connection while a packet is being written: the
// disconnect waits in the peer's ring until the packet pass asks the
// transport whether the write is done, and the close it delivers there
// frees the packet in flight. The pass must not touch it afterwards.
TEST_F(ClsTcp, ADisconnectDeliveredByWriteDoneFreesThePacketOnce) {
  PipeToRawPeer r;
  ASSERT_TRUE(r.Open());
  CLS_PIPE* pipe = r.pipe;
  ClientSide& cs = r.cs;
  OT_PEER* ot = static_cast<CLS_TCP_BLOCK*>(pipe->transport)->peer;
  // Whatever the connection reported so far is taken first.
  ASSERT_TRUE(PumpUntil([&] {
    CLS_PIPE_IDLE(pipe);
    return !ot->queued.load();
  }));

  const std::vector<u8> body(1000, 0x5A);
  ASSERT_EQ(CLS_PAD_MAKE(&pipe->outQueue, pipe, body.data(), u32(body.size()), FOURCC("REQ "), u16(pipe->largest), 0),
            1);
  CLS_PROCESS_PIPE_OUT_PACKETS(pipe, nullptr, nullptr, nullptr);
  ASSERT_TRUE(pipe->inFlight && pipe->inFlight->h.written);

  // The reset, and the poller's report of it (with the write's own) queued
  // for the next idle of the peer.
  linger hard{1, 0};
  setsockopt(r.peer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  close(r.peer);
  r.peer = -1;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto disconnectQueued = [&] {
    return (ot->state.load() & OT_ST_MAY_SEND) && ot->queued.load() &&
           std::any_of(std::begin(ot->events), std::end(ot->events),
                       [](const OT_EVENT& e) { return e.code == PLAT_NET_EV_DISCONNECT; });
  };
  while (!disconnectQueued() && std::chrono::steady_clock::now() < end) usleep(200);
  ASSERT_TRUE(disconnectQueued());
  ASSERT_TRUE(CLS_PIPE_IS_OPEN(pipe));

  EXPECT_EQ(CLS_PROCESS_PIPE_OUT_PACKETS(pipe, nullptr, nullptr, nullptr), 0);
  EXPECT_FALSE(CLS_PIPE_IS_OPEN(pipe));
  EXPECT_FALSE(pipe->inFlight);
  EXPECT_TRUE(cs.has(CLS_ST_CLOSED));
  EXPECT_EQ(CLS_PROCESS_PIPE_PACKETS(pipe, nullptr, nullptr, nullptr), 0);
}

// The peer's event ring: the forty-first event is lost with a message,
// except the ones whose loss would leave a connection wrong.
struct HookLog {
  std::vector<u16> messages;
  static void Hook(OT_PEER*, u16 m, i32, u32, void* ref) { static_cast<HookLog*>(ref)->messages.push_back(m); }
};

TEST_F(ClsTcp, AFullEventQueueLosesOnlyEventsThatMayBeLost) {
  MessageLog log;
  HookLog h;
  OT_PEER* p = OT_PEER_CREATE(nullptr, OT_TCP, 0, HookLog::Hook, &h);
  ASSERT_TRUE(p);
  p->state.fetch_or(OT_ST_MAY_SEND | OT_ST_MAY_RECEIVE);
  for (u32 i = 0; i < OT_PEER_QUEUE_SIZE; ++i) _OT_PEER_NOTIFY(p->cookie, 99, 0, 0);
  EXPECT_FALSE(log.Has("OT_PEER_FIFO_EVENT cue Full"));
  _OT_PEER_NOTIFY(p->cookie, PLAT_NET_EV_PASSCON, 0, 0);
  EXPECT_TRUE(log.Has("OT_PEER_FIFO_EVENT cue Full"));
  log.Clear();
  _OT_PEER_NOTIFY(p->cookie, PLAT_NET_EV_DISCONNECT, -104, 0);
  EXPECT_FALSE(log.Has("OT_PEER_FIFO_EVENT cue Full"));
  OT_PEER_IDLE(p);
  // The disconnect was kept: the connection is reported gone.
  EXPECT_EQ(std::count(h.messages.begin(), h.messages.end(), OT_HOOK_DISCONNECTED), 1);
  EXPECT_FALSE(p->state.load() & (OT_ST_MAY_SEND | OT_ST_MAY_RECEIVE));
  OT_PEER_DISPOSE(&p);
  EXPECT_EQ(p, nullptr);
  _OT_IDLE(0);
}

TEST_F(ClsTcp, IndependentPeerTalksToOurServer) {
  Served srv(2, 1);  // polls every second
  const u16 port = srv.Port();
  zktest::PeerProcess peer("cls_tcp_peer.py", {"client", std::to_string(port)});
  int status = -1;
  ASSERT_TRUE(PumpUntil([&] { return peer.Exited(&status); }, 60)) << "the peer did not finish";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the peer found a fault (see its output)";
  PumpUntil([&] { return srv.side.has(CLS_ST_CLOSED); }, 10);
  ASSERT_GE(srv.side.messages.size(), 4u);
  EXPECT_EQ(srv.side.messages.back().type, FOURCC("BYE "));
  EXPECT_TRUE(srv.side.has(CLS_ST_CLOSED));
}

TEST_F(ClsTcp, OurClientTalksToTheIndependentPeer) {
  zktest::PeerProcess peer("cls_tcp_peer.py", {"server"});
  const u16 port = u16(std::atoi(peer.ReadLine().c_str()));
  ASSERT_NE(port, 0);
  // The peer listens on the loopback only: this machine's address is the
  // loopback's for this test.
  const u32 savedIp = gCLSDATA->localIp;
  gCLSDATA->localIp = 0x7F000001;
  ClientSide cs;
  CLS_ADR adr = TcpAdr("localhost", port);
  CLS_CLIENT* c = CLS_CLIENT_INIT_AND_OPEN(&adr, DataProc, nullptr, StatusProc, &cs);
  gCLSDATA->localIp = savedIp;
  ASSERT_TRUE(c);
  ASSERT_TRUE(PumpUntil([&] { return cs.has(CLS_ST_CONFIG); }));
  EXPECT_EQ(c->pipe->keepAlive, 1u);
  u8 failed = 9;
  u32 type = 0;
  void* reply = CLS_CLIENT_SYNC_RETRIEVE(c, FOURCC("PEER"), "ping", 4, FOURCC("ECHO"), 0, &failed, &type);
  ASSERT_TRUE(reply);
  EXPECT_EQ(std::memcmp(reply, "ping", 4), 0);
  MEM_DISPOSE_PTR(&reply);
  // A few keep-alive rounds both ways, on the computer's clock.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
  PumpUntil([&] { return std::chrono::steady_clock::now() >= until; });
  EXPECT_TRUE(CLS_CLIENT_IS_ONLINE(c));
  EXPECT_TRUE(c->pipe->flags & CLS_PIPE_F_POLL_REPLY);
  CLS_CLIENT_KILL(c);
  int status = -1;
  ASSERT_TRUE(PumpUntil([&] { return peer.Exited(&status); }, 20));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the peer found a fault (see its output)";
}

}  // namespace

namespace {

// This host has no AppleTalk: a server set to AppleTalk and TCP/IP serves
// over TCP/IP alone, and kind 1 gives no pipe and no name.
TEST_F(ClsTcp, AServerSetToAppleTalkAndTcpServesTcp) {
  ServerSide side;
  CLS_SRV_PREFS prefs = TcpPrefs(2);
  prefs.transports |= CLS_SRV_ADSP;
  prefs.atPipes = 3;
  side.server = CLS_SERVER_INIT(&prefs, ServerData, nullptr, StatusProc, nullptr, &side);
  ASSERT_TRUE(side.server);
  u16 kinds[5] = {};
  for (CLS_PIPE* p = side.server->pool; p; p = p->next) ++kinds[p->kind];
  EXPECT_EQ(kinds[CLS_KIND_ADSP], 0);
  EXPECT_EQ(kinds[CLS_KIND_TCP], 2);
  ASSERT_TRUE(PumpUntil([&] { return side.server->ears && side.server->ears->next && side.server->ears->next->boundPort; }));
  const u16 port = side.server->ears->next->boundPort;
  ClientSide cs;
  CLS_ADR adr = TcpAdr("127.0.0.1", port);
  CLS_CLIENT* c = CLS_CLIENT_INIT_AND_OPEN(&adr, DataProc, nullptr, StatusProc, &cs);
  ASSERT_TRUE(c);
  u8 failed = 9;
  u32 replyType = 0;
  void* reply = CLS_CLIENT_SYNC_RETRIEVE_EXTENDED(c, FOURCC("REQ "), "hi", 2, FOURCC("ANSW"), 0, &failed, &replyType,
                                                  10, 0);
  ASSERT_TRUE(reply);
  EXPECT_EQ(std::memcmp(reply, "hi", 2), 0);
  MEM_DISPOSE_PTR(&reply);
  CLS_CLIENT_KILL(c);
  CLS_SERVER_KILL(side.server);

  CLS_PIPE* list = nullptr;
  EXPECT_EQ(CLS_PIPE_NEW(&list, CLS_KIND_ADSP, nullptr, nullptr, 0, 0), nullptr);
  EXPECT_EQ(list, nullptr);
  CLS_ADR at;
  CLS_ADR_INIT(&at);
  at.transport = CLS_KIND_ADSP;
  EXPECT_EQ(CLS_PIPE_ADSP_RESOLVE_ADRES(&at), 0);
  u32 n = 7;
  EXPECT_EQ(CLS_PIPE_ADSP_COUNT(nullptr, &n), 0);
  EXPECT_EQ(n, 0u);
}

}  // namespace
