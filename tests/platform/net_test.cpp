// The network service against plain sockets on 127.0.0.1: the events a
// notifier gets and when, sends to a connection that is gone, and calls a
// listener's notifier leaves alone.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/net/net.h"

namespace {

struct Seen {
  std::mutex lock;
  std::vector<u32> events;
  std::vector<i32> results;
  void Add(u32 e, i32 r) {
    std::lock_guard<std::mutex> g(lock);
    events.push_back(e);
    results.push_back(r);
  }
  u32 Count(u32 e) {
    std::lock_guard<std::mutex> g(lock);
    u32 n = 0;
    for (u32 x : events) n += x == e;
    return n;
  }
  i32 ResultOf(u32 e) {
    std::lock_guard<std::mutex> g(lock);
    for (size_t i = 0; i < events.size(); ++i)
      if (events[i] == e) return results[i];
    return 1;
  }
};

Seen* gSeen[4] = {};
void Notify(u32 cookie, u32 event, i32 result, u32) { gSeen[cookie]->Add(event, result); }

bool WaitFor(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return done();
}

struct Net : ::testing::Test {
  Seen a, b;
  void SetUp() override {
    ASSERT_TRUE(PLAT_NET_START());
    gSeen[1] = &a;
    gSeen[2] = &b;
  }
  void TearDown() override { PLAT_NET_STOP(); }
  // A plain listener on 127.0.0.1 and an endpoint connected to it; the
  // accepted socket in *peer.
  u32 Connected(int* peer, int* listener) {
    *listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof addr;
    bind(*listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(*listener, 1);
    getsockname(*listener, reinterpret_cast<sockaddr*>(&addr), &n);
    const u32 ep = PLAT_NET_OPEN(Notify, 1);
    EXPECT_EQ(PLAT_NET_BIND(ep, 0, 0, 0), 0);
    EXPECT_EQ(PLAT_NET_CONNECT(ep, INADDR_LOOPBACK, ntohs(addr.sin_port)), 0);
    *peer = accept(*listener, nullptr, nullptr);
    EXPECT_TRUE(WaitFor([&] { return a.Count(PLAT_NET_EV_CONNECT) == 1; }));
    return ep;
  }
};

TEST_F(Net, DataIsAnnouncedOnceUntilDrainedAndTheEndAfterTheLastByte) {
  int peer, listener;
  const u32 ep = Connected(&peer, &listener);
  // The bind's completion comes by event, like the connect's.
  ASSERT_TRUE(WaitFor([&] { return a.Count(PLAT_NET_EV_BIND_COMPLETE) == 1; }));
  ASSERT_EQ(write(peer, "abc", 3), 3);
  ASSERT_TRUE(WaitFor([&] { return a.Count(PLAT_NET_EV_DATA) == 1; }));
  ASSERT_EQ(write(peer, "def", 3), 3);
  shutdown(peer, SHUT_WR);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(a.Count(PLAT_NET_EV_DATA), 1u);   // not again before a read found nothing
  EXPECT_EQ(a.Count(PLAT_NET_EV_ORDREL), 0u);  // bytes before the end are read first
  char buf[16];
  ASSERT_EQ(PLAT_NET_COUNT(ep), 6);
  ASSERT_EQ(PLAT_NET_RECV(ep, buf, sizeof buf), 6);
  EXPECT_EQ(PLAT_NET_RECV(ep, buf, sizeof buf), PLAT_NET_ERR_NO_DATA);
  ASSERT_TRUE(WaitFor([&] { return a.Count(PLAT_NET_EV_ORDREL) == 1; }));
  // This side finishes too; the unbind completes by event.
  EXPECT_EQ(PLAT_NET_SND_ORDREL(ep), 0);
  EXPECT_EQ(read(peer, buf, sizeof buf), 0);
  EXPECT_EQ(PLAT_NET_UNBIND(ep), 0);
  ASSERT_TRUE(WaitFor([&] { return a.Count(PLAT_NET_EV_UNBIND_COMPLETE) == 1; }));
  EXPECT_FALSE(PLAT_NET_IS_BOUND(ep));
  PLAT_NET_CLOSE(ep);
  close(peer);
  close(listener);
}

// A reader that takes what was announced and stops is told of the next
// arrival: no read that finds nothing is needed in between.
TEST_F(Net, EachArrivalAfterAReadIsAnnounced) {
  int peer, listener;
  const u32 ep = Connected(&peer, &listener);
  char buf[16];
  for (u32 i = 1; i <= 5; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(write(peer, "abc", 3), 3);
    ASSERT_TRUE(WaitFor([&] { return a.Count(PLAT_NET_EV_DATA) == i; }));
    ASSERT_EQ(PLAT_NET_RECV(ep, buf, 3), 3);
  }
  // Bytes left behind by a short read are announced at once.
  ASSERT_EQ(write(peer, "abcdef", 6), 6);
  ASSERT_TRUE(WaitFor([&] { return a.Count(PLAT_NET_EV_DATA) == 6; }));
  ASSERT_EQ(PLAT_NET_RECV(ep, buf, 2), 2);
  ASSERT_TRUE(WaitFor([&] { return a.Count(PLAT_NET_EV_DATA) == 7; }));
  EXPECT_EQ(PLAT_NET_RECV(ep, buf, sizeof buf), 4);
  PLAT_NET_CLOSE(ep);
  close(peer);
  close(listener);
}

// A connect made right after its bind: the bind's completion always comes
// first, however fast the connection is up.
TEST_F(Net, TheBindCompletesBeforeTheConnect) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof addr;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 128), 0);
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &n);
  for (int i = 0; i < 100; ++i) {
    SCOPED_TRACE(i);
    Seen s;
    gSeen[3] = &s;
    const u32 ep = PLAT_NET_OPEN(Notify, 3);
    ASSERT_EQ(PLAT_NET_BIND(ep, 0, 0, 0), 0);
    ASSERT_EQ(PLAT_NET_CONNECT(ep, INADDR_LOOPBACK, ntohs(addr.sin_port)), 0);
    ASSERT_TRUE(WaitFor([&] { return s.Count(PLAT_NET_EV_CONNECT) == 1 && s.Count(PLAT_NET_EV_BIND_COMPLETE) == 1; }));
    {
      std::lock_guard<std::mutex> g(s.lock);
      ASSERT_EQ(s.events.front(), PLAT_NET_EV_BIND_COMPLETE);
    }
    PLAT_NET_CLOSE(ep);
    gSeen[3] = nullptr;
    const int c = accept(listener, nullptr, nullptr);
    if (c >= 0) close(c);
  }
  close(listener);
}

TEST_F(Net, ASendToAResetConnectionFailsWithoutASignal) {
  // The default action of SIGPIPE would end this process.
  struct sigaction old {};
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, &old);
  int peer, listener;
  const u32 ep = Connected(&peer, &listener);
  linger l{1, 0};
  setsockopt(peer, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  close(peer);
  ASSERT_TRUE(WaitFor([&] { return a.Count(PLAT_NET_EV_DISCONNECT) == 1; }));
  EXPECT_EQ(a.ResultOf(PLAT_NET_EV_DISCONNECT), -ECONNRESET);
  i32 r = 0;
  for (int i = 0; i < 3 && r >= 0; ++i) r = PLAT_NET_SEND(ep, "xyz", 3);
  EXPECT_LT(r, 0);
  PLAT_NET_CLOSE(ep);
  close(listener);
  sigaction(SIGPIPE, &old, nullptr);
}

TEST_F(Net, ACallTheListenerLeavesAloneIsRefused) {
  const u32 ear = PLAT_NET_OPEN(Notify, 2);
  ASSERT_EQ(PLAT_NET_BIND(ear, INADDR_LOOPBACK, 0, 4), 0);
  ASSERT_TRUE(WaitFor([&] { return b.Count(PLAT_NET_EV_BIND_COMPLETE) == 1; }));
  const u16 port = PLAT_NET_LOCAL_PORT(ear);
  ASSERT_NE(port, 0);
  // A second listener on the same port finds it in use.
  const u32 other = PLAT_NET_OPEN(Notify, 1);
  ASSERT_EQ(PLAT_NET_BIND(other, INADDR_LOOPBACK, port, 4), 0);
  ASSERT_TRUE(WaitFor([&] { return a.Count(PLAT_NET_EV_BIND_COMPLETE) == 1; }));
  EXPECT_EQ(a.ResultOf(PLAT_NET_EV_BIND_COMPLETE), -EADDRINUSE);
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_TRUE(WaitFor([&] { return b.Count(PLAT_NET_EV_LISTEN) >= 1; }));
  char c;
  EXPECT_EQ(read(fd, &c, 1), -1);  // reset, not left hanging
  EXPECT_EQ(errno, ECONNRESET);
  close(fd);
  PLAT_NET_CLOSE(other);
  PLAT_NET_CLOSE(ear);
}

}  // namespace
