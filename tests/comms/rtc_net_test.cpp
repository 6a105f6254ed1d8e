// The house clock over the client/server layer on 127.0.0.1: following the
// independent master of tests/peers (20- and 8-byte answers, one request a
// second), failing over between the two addresses of the master's host, a
// master absent at the start, and two house clocks of our own, one following the
// other's time server, which also answers the peer's request in the
// packet's byte order. The computer clock is faked, so round trips are 0.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "comms/cls/ot.h"
#include "dns_fixture.h"
#include "platform/dns/dns.h"
#include "rtc_support.h"
#include "support/peer_process.h"
#include "support/tempdir.h"
#include "support/free_port.h"

using namespace rtctest;

namespace {

constexpr u32 IP(u8 a, u8 b, u8 c, u8 d) { return u32(a) << 24 | u32(b) << 16 | u32(c) << 8 | d; }

void SetText(u8* slot, const std::string& s) {
  slot[0] = u8(s.size());
  std::memcpy(slot + 1, s.data(), s.size());
}

// A port of 127.0.0.1 that nothing listens on.
using zktest::FreePort;

// The time server of a host: the house clock answers its time requests,
// every other message is dropped.
struct TimeServer {
  CLS_SRV_PREFS prefs{};
  CLS_SERVER* server = nullptr;
  static void Data(void* ref, u32 type, void* data, u32 size, CLS_PIPE* pipe) {
    RTC_HANDLE_SRV_MSG(static_cast<TimeServer*>(ref)->server, type, size, pipe);
    MEM_DISPOSE_PTR(&data);
  }
  TimeServer() {
    prefs.transports = CLS_SRV_TCP;
    prefs.tcpPipes = 2;
    server = CLS_SERVER_INIT(&prefs, Data, nullptr, nullptr, nullptr, this);
  }
  ~TimeServer() { CLS_SERVER_KILL(server); }
  u16 Port() const { return server && server->ears ? server->ears->boundPort : 0; }
};

class RtcNet : public Clock {
 protected:
  void SetUp() override {
    Clock::SetUp();
    ASSERT_TRUE(CLS_TCPIP_AVAILABLE());
    // This machine's own address is another loopback address in the test
    // runs; connections to 127.0.0.1 stay there all the same.
    savedLocalIp = gCLSDATA->localIp;
  }
  void TearDown() override {
    RTC_KILL(&master);
    Clock::TearDown();
    gCLSDATA->localIp = savedLocalIp;
  }
  RTC_CLOCK* Follow(const CLS_ADR& adr) {
    RTC_PREFS p;
    RTC_INIT_PREFS(&p);
    p.flags = RTC_FLAG_VERBOSE;
    for (u16& s : p.source) s = RTC_SOURCE_MASTER;
    p.master = adr;
    clock = RTC_NEW(&p);
    return clock;
  }
  RTC_CLOCK* Follow(const std::string& host, u16 port) {
    CLS_ADR adr;
    CLS_ADR_INIT(&adr);
    adr.transport = CLS_KIND_TCP;
    SetText(adr.host, host);
    adr.port = port;
    return Follow(adr);
  }
  void Pass() {
    _OT_IDLE(0);
    _CLS_IDLE(0);
    _ZK_ASYNC_TASKS(0);
    for (CLS_SERVER* s = gCLS_SERVERS; s; s = s->next) CLS_SERVER_IDLE(s);
    for (RTC_CLOCK* c = gRTCS; c; c = c->next) _RTC_TM_IDLE(c->handle);
    for (_TC100_* r = gTCHS; r; r = r->next) _TC100_IDLE(r->hookRefcon);
  }
  bool PumpUntil(const std::function<bool()>& done, int seconds = 10) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done() && std::chrono::steady_clock::now() < end) {
      Pass();
      usleep(200);
    }
    return done();
  }
  void Passes(int n) {
    for (int i = 0; i < n; ++i) {
      Pass();
      usleep(100);
    }
  }
  // The ticks go on by a second (the next request is due); the time of day
  // stays at 10:00:00, so offsets read plainly.
  void NextSecond() {
    mono += 1000000;
    PLAT_CLOCK_FAKE_SET(mono, Wall(10, 0, 0), 0, 0);
  }
  u64 mono = kMono;
  u32 savedLocalIp = 0;
  RTC_CLOCK* master = nullptr;
};

// The peer's answers at 10:00:00 on our computer clock: 10:00:00:10 and
// 400,000 microseconds (or the short answer), timebase bits in its hours
// byte. Both stand for 10:00:00.4: the offset is 0.4 s.
TEST_F(RtcNet, FollowsAnIndependentMaster) {
  for (bool shortAnswer : {false, true}) {
    SCOPED_TRACE(shortAnswer ? "8 bytes" : "20 bytes");
    std::vector<std::string> args = {"server"};
    if (shortAnswer) args.push_back("--short");
    zktest::PeerProcess peer("rtc_master.py", args);
    const int port = std::stoi(peer.ReadLine());
    ASSERT_NE(Follow("127.0.0.1", u16(port)), nullptr);
    ASSERT_NE(clock->client, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return CLS_CLIENT_IS_ONLINE(clock->client) != 0; }));
    NextSecond();
    ASSERT_TRUE(PumpUntil([&] { return clock->referenceValid != 0; }));
    EXPECT_EQ(clock->offset, 400000);
    EXPECT_EQ(clock->lost, 0);
    EXPECT_EQ(peer.ReadLine(), "ident RTC Time-Syncher");
    EXPECT_EQ(peer.ReadLine(), "request");
    // Nothing more within the second; the next request once it has passed.
    Passes(300);
    EXPECT_EQ(clock->requestOutstanding, 0);
    NextSecond();
    ASSERT_TRUE(PumpUntil([&] { return clock->requestOutstanding == 0 && !TIMEOUT_IS_EXPIRED(clock->nextRequest); }));
    EXPECT_EQ(peer.ReadLine(), "request");
    RTC_KILL(&clock);
  }
}

// A request the master leaves unanswered does not stop the asking: a second
// later the next one goes. The first answer after a request given up may
// be that request's, a second late, and is not used; the one after it sets
// the house time.
TEST_F(RtcNet, AnUnansweredRequestIsFollowedByTheNextOneASecondLater) {
  zktest::PeerProcess peer("rtc_master.py", {"server", "--ignore", "1"});
  const int port = std::stoi(peer.ReadLine());
  ASSERT_NE(Follow("127.0.0.1", u16(port)), nullptr);
  ASSERT_TRUE(PumpUntil([&] { return CLS_CLIENT_IS_ONLINE(clock->client) != 0; }));
  NextSecond();
  ASSERT_TRUE(PumpUntil([&] { return clock->requestOutstanding != 0; }));
  Passes(300);  // within the second: still waiting (and the request is out)
  EXPECT_EQ(clock->requestOutstanding, 1);
  EXPECT_EQ(peer.ReadLine(), "ident RTC Time-Syncher");
  EXPECT_EQ(peer.ReadLine(), "request");
  EXPECT_EQ(peer.ReadLine(), "ignored");
  for (int second = 0; second < 2; ++second) {
    SCOPED_TRACE(second);
    NextSecond();
    ASSERT_TRUE(PumpUntil([&] { return clock->requestOutstanding == 0 && !TIMEOUT_IS_EXPIRED(clock->nextRequest); }));
    EXPECT_EQ(peer.ReadLine(), "request");
    EXPECT_EQ(clock->referenceValid, second);
  }
  EXPECT_EQ(clock->offset, 400000);
  RTC_KILL(&clock);
}

// The master's host stands for two addresses (as resolved and kept in the
// address record), the first of them without a master: every attempt that
// fails and every loss of the connection moves on to the next address,
// 3 s later.
TEST_F(RtcNet, FailsOverBetweenTheMastersAddresses) {
  zktest::PeerProcess peer("rtc_master.py", {"server"});
  const int port = std::stoi(peer.ReadLine());
  CLS_ADR adr;
  CLS_ADR_INIT(&adr);
  adr.transport = CLS_KIND_TCP;
  SetText(adr.host, "master.rtc.test");
  adr.port = u16(port);
  adr.resolved = 1;
  adr.ip[0] = IP(127, 0, 0, 2);
  adr.ip[1] = IP(127, 0, 0, 1);
  ASSERT_NE(Follow(adr), nullptr);
  ASSERT_TRUE(PumpUntil([&] { return clock->lost != 0; }));
  EXPECT_FALSE(CLS_CLIENT_IS_ONLINE(clock->client));
  EXPECT_EQ(clock->client->pipe->adr.ip[0], IP(127, 0, 0, 1));
  EXPECT_EQ(clock->client->pipe->adr.ip[3], IP(127, 0, 0, 2));
  PLAT_CLOCK_FAKE_ADVANCE(3100000);
  ASSERT_TRUE(PumpUntil([&] { return CLS_CLIENT_IS_ONLINE(clock->client) != 0; }));
  CLS_PIPE* pipe = clock->client->pipe;
  EXPECT_EQ(pipe->adr.ip[0], IP(127, 0, 0, 1));
  PLAT_CLOCK_FAKE_ADVANCE(1000000);
  ASSERT_TRUE(PumpUntil([&] { return clock->referenceValid != 0; }));
  EXPECT_EQ(peer.ReadLine(), "ident RTC Time-Syncher");

  // The master drops us: suspended, no reference, the other address next.
  messages.Clear();
  clock->lost = 0;
  ASSERT_EQ(write(peer.in(), "drop\n", 5), 5);
  ASSERT_TRUE(PumpUntil([&] { return clock->referenceValid == 0; }));
  EXPECT_TRUE(messages.Has("Connection to Masterclock Suspended"));
  EXPECT_EQ(clock->lost, 1);
  EXPECT_EQ(pipe->adr.ip[0], IP(127, 0, 0, 2));
  // Not before 3 s; then that one fails, and the next attempt goes back to
  // the master.
  Passes(100);
  EXPECT_EQ(pipe->adr.ip[0], IP(127, 0, 0, 2));
  PLAT_CLOCK_FAKE_ADVANCE(3100000);
  ASSERT_TRUE(PumpUntil([&] { return pipe->adr.ip[0] == IP(127, 0, 0, 1); }));
  EXPECT_FALSE(CLS_CLIENT_IS_ONLINE(clock->client));
  PLAT_CLOCK_FAKE_ADVANCE(3100000);
  ASSERT_TRUE(PumpUntil([&] { return CLS_CLIENT_IS_ONLINE(clock->client) != 0; }));
  PLAT_CLOCK_FAKE_ADVANCE(1000000);
  ASSERT_TRUE(PumpUntil([&] { return clock->referenceValid != 0; }));
  EXPECT_TRUE(messages.Has("Connection to Masterclock Resumed"));
  RTC_KILL(&clock);
}

// A master that floods the link with polls and answers nobody asked for and
// closes it while our replies to its polls are still being written: the
// link closes cleanly and follows the master again once it is back.
TEST_F(RtcNet, AMasterThatFloodsAndClosesLeavesTheLinkWhole) {
  zktest::PeerProcess peer("rtc_master.py", {"server", "--flood", "5000"});
  const int port = std::stoi(peer.ReadLine());
  ASSERT_NE(Follow("127.0.0.1", u16(port)), nullptr);
  ASSERT_TRUE(PumpUntil([&] { return CLS_CLIENT_IS_ONLINE(clock->client) != 0; }));
  ASSERT_TRUE(PumpUntil([&] { return !CLS_CLIENT_IS_ONLINE(clock->client); }, 60));
  EXPECT_NE(clock->lost, 0);
  EXPECT_EQ(peer.ReadLine(), "flooded");
  PLAT_CLOCK_FAKE_ADVANCE(3100000);
  ASSERT_TRUE(PumpUntil([&] { return CLS_CLIENT_IS_ONLINE(clock->client) != 0; }));
  PLAT_CLOCK_FAKE_ADVANCE(1000000);
  ASSERT_TRUE(PumpUntil([&] { return clock->referenceValid != 0; }));
  EXPECT_EQ(clock->offset, 400000);
  RTC_KILL(&clock);
}

// The master is named by its host name, which the name server gives two
// addresses, one of them without a master: whichever comes first, the
// clock fails over to the other and follows the master there.
TEST_F(RtcNet, FailsOverBetweenTheAddressesOfTheMastersName) {
  zktest::TempDir dir;
  zktest::NameServer dns{dir, R"({"A": {"master.rtc.test": ["127.0.0.2", "127.0.0.1"]}})"};
  ASSERT_GT(dns.child, 0);
  PLAT_DNS_SET_SERVER(IP(127, 0, 0, 1), dns.port);
  zktest::PeerProcess peer("rtc_master.py", {"server"});
  const int port = std::stoi(peer.ReadLine());
  ASSERT_NE(Follow("master.rtc.test", u16(port)), nullptr);
  ASSERT_TRUE(PumpUntil([&] { return clock->client->pipe && clock->client->pipe->adr.resolved; }));
  std::vector<u32> ips;
  for (u32 ip : clock->client->pipe->adr.ip)
    if (ip) ips.push_back(ip);
  std::sort(ips.begin(), ips.end());
  EXPECT_EQ(ips, (std::vector<u32>{IP(127, 0, 0, 1), IP(127, 0, 0, 2)}));
  for (int attempt = 0; attempt < 3 && !CLS_CLIENT_IS_ONLINE(clock->client); ++attempt) {
    PumpUntil([&] { return CLS_CLIENT_IS_ONLINE(clock->client) || clock->lost; });
    if (CLS_CLIENT_IS_ONLINE(clock->client)) break;
    clock->lost = 0;
    PLAT_CLOCK_FAKE_ADVANCE(3100000);
  }
  ASSERT_TRUE(CLS_CLIENT_IS_ONLINE(clock->client));
  EXPECT_EQ(clock->client->pipe->adr.ip[0], IP(127, 0, 0, 1));
  PLAT_CLOCK_FAKE_ADVANCE(1000000);
  EXPECT_TRUE(PumpUntil([&] { return clock->referenceValid != 0; }));
  RTC_KILL(&clock);
  PLAT_DNS_SET_SERVER(0, 0);
}

// A master that is not there at the start: the open fails, and the clock
// keeps trying every 3 s on the computer clock until it is.
TEST_F(RtcNet, MasterAbsentAtTheStart) {
  ASSERT_NE(Follow("127.0.0.1", FreePort()), nullptr);
  ASSERT_TRUE(PumpUntil([&] { return clock->lost != 0; }));
  EXPECT_EQ(clock->referenceValid, 0);
  ZKT t{};
  RTC_GET_TIME(clock, &t);
  EXPECT_EQ(t.time & SMPTE_FIELD_MASK, SMPTE_MAKE(10, 0, 0, 0));
  // The attempts follow each other 3 s apart, not at once.
  clock->lost = 0;
  Passes(100);
  EXPECT_EQ(clock->lost, 0);
  PLAT_CLOCK_FAKE_ADVANCE(3100000);
  EXPECT_TRUE(PumpUntil([&] { return clock->lost != 0; }));
}

// Two house clocks of this system: the master follows its (simulated)
// reader, a minute behind the computer clock, and is the framework's clock,
// so its time server answers with that time; the follower takes it over.
// The peer's request is answered in the table's byte order.
TEST_F(RtcNet, OneHouseClockFollowsAnother) {
  RTC_PREFS m;
  RTC_INIT_PREFS(&m);
  m.flags = RTC_FLAG_CLOCK_SOURCE;
  m.source[1] = m.source[2] = RTC_SOURCE_READER;
  m.reader.type = TC100_TYPE_SIMULATED;
  master = RTC_NEW(&m);
  ASSERT_NE(master, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return master->referenceValid != 0; }));
  EXPECT_EQ(master->offset, -60000000 + 45000);
  TimeServer server;
  ASSERT_TRUE(PumpUntil([&] { return server.Port() != 0; }));

  ASSERT_NE(Follow("127.0.0.1", server.Port()), nullptr);
  ASSERT_TRUE(PumpUntil([&] { return CLS_CLIENT_IS_ONLINE(clock->client) != 0; }));
  NextSecond();
  ASSERT_TRUE(PumpUntil([&] { return clock->referenceValid != 0; }));
  // The master answered 09:59:00:01 with 45,000 us: 5 ms into frame 1.
  EXPECT_EQ(clock->offset, -60000000 + 40000 + 5000);

  zktest::PeerProcess peer("rtc_master.py", {"ask", std::to_string(server.Port())});
  std::string line;
  ASSERT_TRUE(PumpUntil([&] {
    int status = 0;
    return peer.Exited(&status);
  }));
  line = peer.ReadLine();
  std::ostringstream want;
  want << "len 20 time 09:59:00:01 bits 0 day " << kDay << " us 45000 hw " << CLS_GET_HARDWARE_ADR(nullptr)
       << " zero 0";
  EXPECT_EQ(line, want.str());
  // Removed while its master's server still runs to answer the close.
  RTC_KILL(&clock);
}

}  // namespace
