// Serial pipes over pty pairs: the independent packet peer on a client
// pipe, packet sizes, hang-ups, the main loop's wake-up, and listening
// pipes on a plain line and on the scripted Hayes modem.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>

#include "cls_peer_run.h"
#include "cm_support.h"
#include "platform/loop/loop.h"
#include "support/pty.h"

using namespace clstest;
using namespace cmtest;

namespace {

class SerialPipe : public Manager {
 protected:
  void SetUp() override {
    Manager::SetUp();
    ASSERT_TRUE(pty.ok());
    Start("Line=" + pty.slave());
    con = C_CON_FROM_INDEX(0);
    ASSERT_NE(con, nullptr);
  }
  void TearDown() override {
    if (pipe) CLS_PIPE_KILL(pipe, &list);
    Manager::TearDown();
  }
  // A serial address naming a port.
  static CLS_ADR Port(const char* name) {
    CLS_ADR adr;
    CLS_ADR_INIT(&adr);
    adr.transport = CLS_KIND_SERIAL;
    STR_COPY(adr.serialPort, PStr(name));
    return adr;
  }
  // A client pipe opened on the port by its name (in another case).
  CLS_PIPE* OpenClient(Owner* owner) {
    owner->statuses.clear();
    CLS_ADR adr;
    CLS_ADR_INIT(&adr);
    adr.transport = CLS_KIND_SERIAL;
    STR_COPY(adr.serialPort, PStr("LINE"));
    return CLS_PIPE_NEW_AND_OPEN(&list, StatusProc, owner, &adr);
  }
  zktest::PtyPair pty;
  C_CON* con = nullptr;
  Owner owner;  // outlives the pipe, which reports its close to it when killed
  CLS_PIPE* list = nullptr;
  CLS_PIPE* pipe = nullptr;
};

TEST_F(SerialPipe, IndependentPeerOverAPty) {
  PeerSide side;
  side.folder = dir.str();
  pipe = side.pipe = OpenClient(&side);
  ASSERT_TRUE(pipe);
  EXPECT_EQ(side.statuses, std::vector<i16>{CLS_ST_OPENED});
  Converse(side, StartPeer(pty.master(), -1));
  CLS_PIPE_KILL(pipe, &list);
  pipe = nullptr;
}

// The connection's reports among the statuses (the packet layer's left out).
std::vector<i16> Links(const Owner& owner) {
  std::vector<i16> out;
  for (i16 s : owner.statuses)
    if (s >= CLS_ST_OPENED && s <= CLS_ST_CONNECT_FAILED) out.push_back(s);
  return out;
}

// Packet sizes of the wire bytes, header included.
std::vector<u32> Packets(const std::string& bytes) {
  std::vector<u32> out;
  for (size_t at = 0; at + 44 <= bytes.size();) {
    const u8* h = reinterpret_cast<const u8*>(bytes.data() + at);
    const u32 size = u32(h[32]) << 24 | u32(h[33]) << 16 | u32(h[34]) << 8 | h[35];
    out.push_back(44 + size);
    at += 44 + size;
  }
  return out;
}

TEST_F(SerialPipe, TheLargestPacketIsThePortsAndAtLeast45) {
  struct Case {
    u16 portSize;
    u32 largest;
    std::vector<u32> packets;  // of a 3-byte message
  } cases[] = {
      {2000, 2000, {47}},
      {512, 512, {47}},
      {30, 45, {45, 45, 45}},
      {0, 45, {45, 45, 45}},  // the dialog allows 0: one byte a packet, not none
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.portSize);
    con->packetSize = c.portSize;
    pipe = OpenClient(&owner);
    ASSERT_TRUE(pipe);
    EXPECT_EQ(owner.statuses, std::vector<i16>{CLS_ST_OPENED});
    EXPECT_EQ(pipe->largest, c.largest);
    ASSERT_TRUE(CLS_PAD_MAKE(&pipe->outQueue, pipe, "abc", 3, FOURCC("TEST"), u16(pipe->largest), 0));
    for (int i = 0; i < 100 && (!pipe->outQueue.empty() || pipe->inFlight); ++i)
      CLS_PROCESS_PIPE_PACKETS(pipe, DataProc, nullptr, &owner);
    u32 bytes = 0;
    for (u32 k : c.packets) bytes += k;
    EXPECT_EQ(Packets(pty.Receive(bytes)), c.packets);
    EXPECT_EQ(CLS_PIPE_CLOSE(pipe), 1);
    EXPECT_EQ(Links(owner), (std::vector<i16>{CLS_ST_OPENED, CLS_ST_CLOSED}));
    EXPECT_EQ(pipe->largest, 2000u);
    EXPECT_EQ(con->state, C_STATE_CLOSED);
    EXPECT_EQ(CLS_PIPE_CLOSE(pipe), 0);
    CLS_PIPE_KILL(pipe, &list);
    pipe = nullptr;
  }
}

TEST_F(SerialPipe, AnUnknownPortOpensNothing) {
  pipe = CLS_PIPE_NEW(&list, CLS_KIND_SERIAL, StatusProc, &owner, 0, 0);
  ASSERT_TRUE(pipe);
  CLS_ADR adr = Port("Elsewhere");
  EXPECT_EQ(CLS_PIPE_OPEN(pipe, &adr), 0);
  EXPECT_FALSE(CLS_PIPE_IS_OPEN(pipe));
  EXPECT_TRUE(owner.statuses.empty());
  u32 n = 5;
  EXPECT_EQ(CLS_PIPE_READ(pipe, &adr, &n), 0);
  EXPECT_EQ(n, 0u);
  n = 3;
  EXPECT_EQ(CLS_PIPE_WRITE(pipe, "abc", &n), 0);
  // A listener on a port that does not exist is no pipe at all.
  EXPECT_EQ(CLS_PIPE_NEW(&list, CLS_KIND_SERIAL, StatusProc, &owner, 1, 7), nullptr);
}

// A named port whose device is not there when the pipe opens (a line
// plugged in later) is told once and tried again every three seconds
// from the idle until it opens.
TEST_F(SerialPipe, APortThatDoesNotOpenIsTriedAgainUntilItDoes) {
  const std::string later = dir.str() + "/later";
  _C_KILL(0);
  Start("Line=" + pty.slave() + ";Later=" + later);
  PLAT_CLOCK_FAKE_SET(1000000000, 1700000000, 0, 0);
  Messages();
  pipe = CLS_PIPE_NEW(&list, CLS_KIND_SERIAL, StatusProc, &owner, 0, 0);
  ASSERT_TRUE(pipe);
  CLS_ADR adr = Port("LATER");
  EXPECT_EQ(CLS_PIPE_OPEN_ASYNC(pipe, &adr), 0);
  // The lines that tell of the retries (the manager reports the failed
  // open itself as well).
  auto retries = [] {
    int n = 0;
    for (const std::string& l : Messages()) n += l.find("LATER does not open: tried again") != std::string::npos;
    return n;
  };
  EXPECT_EQ(retries(), 1);
  // Still missing for the next attempts: nothing more is told.
  for (int i = 0; i < 3; ++i) {
    PLAT_CLOCK_FAKE_ADVANCE(3000000);
    CLS_PIPE_IDLE(pipe);
  }
  EXPECT_FALSE(CLS_PIPE_IS_OPEN(pipe));
  EXPECT_EQ(retries(), 0);
  // The device appears: not before three seconds have passed since the
  // last attempt, then it opens.
  ASSERT_EQ(symlink(pty.slave().c_str(), later.c_str()), 0);
  PLAT_CLOCK_FAKE_ADVANCE(2900000);
  CLS_PIPE_IDLE(pipe);
  EXPECT_FALSE(CLS_PIPE_IS_OPEN(pipe));
  PLAT_CLOCK_FAKE_ADVANCE(100000);
  CLS_PIPE_IDLE(pipe);
  EXPECT_TRUE(CLS_PIPE_IS_OPEN(pipe));
  EXPECT_EQ(Links(owner), std::vector<i16>{CLS_ST_OPENED});
}

TEST_F(SerialPipe, AHungUpLineClosesThePipeAtTheNextIdle) {
  pipe = OpenClient(&owner);
  ASSERT_TRUE(pipe);
  pty.CloseMaster();
  ASSERT_TRUE(zktest::WaitFor([&] {
    u32 n = 0;
    CLS_PIPE_COUNT(pipe, &n);
    CLS_PIPE_IDLE(pipe);
    return !CLS_PIPE_IS_OPEN(pipe);
  }));
  EXPECT_EQ(owner.statuses, (std::vector<i16>{CLS_ST_OPENED, CLS_ST_CLOSED}));
  EXPECT_EQ(con->state, C_STATE_CLOSED);
}

TEST_F(SerialPipe, ArrivingBytesWakeTheMainLoop) {
  ASSERT_TRUE(PLAT_LOOP_INIT());
  PLAT_LOOP_SET_TIMER(0);
  pipe = OpenClient(&owner);
  ASSERT_TRUE(pipe);
  PLAT_EVENT ev;
  while (PLAT_LOOP_WAIT(0, &ev) != PLAT_EV_NONE) {
  }
  EXPECT_EQ(PLAT_LOOP_WAIT(50, &ev), PLAT_EV_NONE);
  pty.Send("x");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(PLAT_LOOP_WAIT(20000, &ev), PLAT_EV_TIMER);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // Counting re-arms the port: unread bytes wake the loop again.
  u32 n = 0;
  ASSERT_TRUE(CLS_PIPE_COUNT(pipe, &n));
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(PLAT_LOOP_WAIT(20000, &ev), PLAT_EV_TIMER);
  CLS_PIPE_KILL(pipe, &list);
  pipe = nullptr;
  PLAT_LOOP_KILL();
}

TEST_F(SerialPipe, AListenerOnAPlainLineOpensAtTheFirstByteAndListensAfterEveryClose) {
  pipe = CLS_PIPE_NEW(&list, CLS_KIND_SERIAL, StatusProc, &owner, 1, 0);
  ASSERT_TRUE(pipe);
  EXPECT_EQ(C_GETSYSPTR()->serving, 1);
  EXPECT_TRUE(pipe->flags & CLS_PIPE_F_LISTENER);
  EXPECT_FALSE(CLS_PIPE_IS_OPEN(pipe));
  EXPECT_EQ(con->state, C_STATE_OPEN);  // the port waits for a caller
  const std::vector<u8> hello = Wire(FOURCC("HELO"), 0, Bytes("hi"), 2, 1, 1);
  for (int call = 0; call < 2; ++call) {
    SCOPED_TRACE(call);
    EXPECT_EQ(CLS_PIPE_IDLE(pipe), 0);
    pty.Send(std::string(hello.begin(), hello.end()));
    ASSERT_TRUE(zktest::WaitFor([&] { return CLS_PIPE_IDLE(pipe) == 1; }));
    EXPECT_TRUE(CLS_PIPE_IS_OPEN(pipe));
    ASSERT_TRUE(zktest::WaitFor([&] {
      CLS_PROCESS_PIPE_PACKETS(pipe, DataProc, nullptr, &owner);
      return owner.messages.size() == size_t(call + 1);
    }));
    EXPECT_EQ(owner.messages.back().text(), "hi");
    EXPECT_EQ(CLS_PIPE_CLOSE(pipe), 1);
    EXPECT_FALSE(CLS_PIPE_IS_OPEN(pipe));
  }
  EXPECT_EQ(Links(owner), (std::vector<i16>{CLS_ST_OPENED, CLS_ST_CLOSED, CLS_ST_OPENED, CLS_ST_CLOSED}));
  // Killed after a close, the pipe does not listen again on its way out.
  CLS_PIPE_KILL(pipe, &list);
  pipe = nullptr;
  EXPECT_EQ(con->state, C_STATE_CLOSED);
}

class SerialPipeModem : public Modem {};

TEST_F(SerialPipeModem, AListenerAnswersAndListensAgainAfterNoCarrier) {
  Begin({"--rings", "2", "--ring-gap", "0.1", "--drop-on", "bye"});
  con->packetSize = 700;
  Owner owner;
  CLS_PIPE* list = nullptr;
  auto ticks = std::make_unique<TickRunner>();  // the modem's waits count ticks
  CLS_PIPE* pipe = CLS_PIPE_NEW(&list, CLS_KIND_SERIAL, StatusProc, &owner, 1, 0);
  ASSERT_TRUE(pipe);
  auto count = [&](const char* line) {
    int n = 0;
    for (auto& l : Log()) n += l == line;
    return n;
  };
  for (int call = 1; call <= 2; ++call) {
    SCOPED_TRACE(call);
    ASSERT_TRUE(zktest::WaitFor([&] { return CLS_PIPE_IDLE(pipe) == 1; }, 10000));
    EXPECT_EQ(pipe->largest, 700u);
    EXPECT_EQ(count("ATA"), call);  // two rings, one answer
    u32 n = 3;
    ASSERT_TRUE(CLS_PIPE_WRITE(pipe, "bye", &n));
    // The caller hangs up: the read that sees it fails, the idle closes
    // the pipe, hangs the modem up and prepares it for the next call.
    u8 buf[64];
    ASSERT_TRUE(zktest::WaitFor(
        [&] {
          u32 waiting = 0;
          if (CLS_PIPE_COUNT(pipe, &waiting) && waiting) {
            waiting = sizeof buf;
            CLS_PIPE_READ(pipe, buf, &waiting);
          }
          CLS_PIPE_IDLE(pipe);
          return !CLS_PIPE_IS_OPEN(pipe);
        },
        10000));
    EXPECT_EQ(count("ATH0"), call);
    EXPECT_EQ(count("ATS0=0"), call + 1);
    EXPECT_EQ(con->state, C_STATE_OPEN);  // listening again
  }
  EXPECT_EQ(Links(owner), (std::vector<i16>{CLS_ST_OPENED, CLS_ST_CLOSED, CLS_ST_OPENED, CLS_ST_CLOSED}));
  EXPECT_TRUE(Has(Messages(), {"Modem Connected..."}));
  CLS_PIPE_KILL(pipe, &list);
  ticks.reset();
  EXPECT_EQ(con->state, C_STATE_CLOSED);
  EXPECT_EQ(count("ATS0=0"), 3);  // no listening after the kill
}

}  // namespace
