// The slave (emulator) role over a pty pair and over loopback TCP: commands
// in, replies out in order, the quiet deadline, and answering from inside
// the command hook.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "comms/cls/cls.h"
#include "comms/cm_support.h"
#include "core/str/str.h"
#include "devices/stdp/stdp.h"
#include "stdp_support.h"
#include "support/far_end.h"
#include "support/pty.h"

namespace {

using stdptest::Bytes;
using stdptest::FakeTicks;
using stdptest::Owner;

const Bytes kStatusSense = {0x61, 0x0C, 0x01, 0x6E};  // a VTR status request

// A connected pair of TCP sockets on 127.0.0.1.
bool TcpPair(int* a, int* b) {
  int l = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof at;
  if (l < 0 || bind(l, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(l, 1) != 0 ||
      getsockname(l, reinterpret_cast<sockaddr*>(&at), &n) != 0)
    return false;
  *a = socket(AF_INET, SOCK_STREAM, 0);
  if (connect(*a, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) return false;
  *b = accept(l, nullptr, nullptr);
  close(l);
  int one = 1;
  setsockopt(*a, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setsockopt(*b, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return *b >= 0;
}

// How many bytes wait to be read on the descriptor (a socket or a tty),
// without reading them.
size_t Waiting(int fd) {
  int n = 0;
  return ioctl(fd, FIONREAD, &n) == 0 && n > 0 ? size_t(n) : 0;
}

// The frames the port has still to write.
size_t Queued(const STDP_PORT* port) {
  size_t n = 0;
  for (const STDP_CMD* c = port->cmdQueue; c; c = c->next) ++n;
  return n;
}

enum Line { kPty, kTcp };

// The fixture starts the connection manager for the pty line.
class Slave : public cmtest::Manager, public ::testing::WithParamInterface<Line> {
 protected:
  Owner owner;
  CLS_PIPE* list = nullptr;
  CLS_PIPE* pipe = nullptr;
  STDP_PORT* port = nullptr;
  zktest::PtyPair pty;
  int controller = -1;  // the far end: the test plays the automation system
  int tcp = -1;
  int portSide = -1;    // the port's end of the line, looked at without reading
  int slaveLook = -1;   // a second descriptor on the pty slave for that

  void TearDown() override {
    STDP_PORT_KILL(&port);
    if (pipe) CLS_PIPE_KILL(pipe, &list);
    if (tcp >= 0) close(tcp);
    if (slaveLook >= 0) close(slaveLook);
    cmtest::Messages();
    cmtest::Manager::TearDown();
  }
  void MakePort() {
    ASSERT_TRUE(pipe);
    STDP_CONFIG c = stdptest::Config(STDP_PROTO_VTR, STDP_ROLE_SLAVE);
    port = STDP_PORT_NEW(&c, pipe, Owner::Status, &owner, Owner::Command);
    ASSERT_TRUE(port);
  }
  // A serial pipe on the pty slave at path, named "LINE".
  void OpenSerial(const std::string& path) {
    Start("Line=" + path);
    CLS_ADR adr;
    CLS_ADR_INIT(&adr);
    adr.transport = CLS_KIND_SERIAL;
    STR_COPY(adr.serialPort, PStr("LINE"));
    pipe = CLS_PIPE_NEW_AND_OPEN(&list, nullptr, nullptr, &adr);
    MakePort();
  }
  void OpenTcp(int fd) {
    pipe = CLS_PIPE_NEW_ON_SOCKET(&list, fd, nullptr, nullptr);
    MakePort();
  }
  void Make() {
    if (GetParam() == kPty) {
      ASSERT_TRUE(pty.ok());
      controller = pty.master();
      slaveLook = open(pty.slave().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
      ASSERT_GE(slaveLook, 0);
      portSide = slaveLook;
      OpenSerial(pty.slave());
    } else {
      int served = -1;
      ASSERT_TRUE(TcpPair(&tcp, &served));
      controller = tcp;
      portSide = served;
      OpenTcp(served);
    }
  }
  // Passes until the command hook has seen n commands (real time bound).
  bool PassUntilCommands(size_t n) {
    return stdptest::PassUntil(port, [&] { return owner.commands.size() >= n; });
  }
  u8 Reply(u8 cmd1, u8 cmd2, const Bytes& data = {}) {
    return STDP_CMD_TYPE1(port, FOURCC("repl"), cmd1, cmd2, data.data(), u8(data.size()), 0, nullptr, nullptr,
                          nullptr);
  }
};

TEST_P(Slave, AReplyQueuedInTheHookLeavesInTheSamePass) {
  Make();
  owner.onCommand = [&](STDP_PORT*, STDP_CMD* cmd, u8*, u32) {
    EXPECT_EQ(cmd->cmd1, 0x6);
    EXPECT_EQ(cmd->cmd2, 0x0C);
    Reply(0x7, 0x20, {0x00});
  };
  stdptest::Send(controller, kStatusSense);
  ASSERT_TRUE(PassUntilCommands(1));
  // No further pass: the reply was written by the pass that read the command.
  EXPECT_EQ(stdptest::ReadAtLeast(controller, 4), (Bytes{0x71, 0x20, 0x00, 0x91}));
  EXPECT_EQ(port->inFlight, nullptr);  // nothing awaited, nothing resent
}

TEST_P(Slave, SeveralRepliesLeaveInOrderOnePerCompletedWrite) {
  Make();
  owner.onCommand = [&](STDP_PORT*, STDP_CMD*, u8*, u32) {
    for (u8 k = 1; k <= 3; ++k) Reply(0x1, k);
  };
  stdptest::Send(controller, kStatusSense);
  ASSERT_TRUE(PassUntilCommands(1));
  // One frame per pass: the other two still wait in the queue.
  EXPECT_EQ(Queued(port), 2u);
  EXPECT_EQ(stdptest::ReadAtLeast(controller, 3), (Bytes{0x10, 0x01, 0x11}));
  Bytes rest;
  for (size_t i = 0; i < 2; ++i) {
    STDP_PORT_IDLE(port);
    EXPECT_EQ(Queued(port), 1 - i);
    Bytes b = stdptest::ReadAtLeast(controller, 3 * (i + 1) - rest.size());
    rest.insert(rest.end(), b.begin(), b.end());
  }
  EXPECT_EQ(rest, (Bytes{0x10, 0x02, 0x12, 0x10, 0x03, 0x13}));
  EXPECT_EQ(port->cmdQueue, nullptr);
}

TEST_P(Slave, IdleEventsStartFifteenTicksAfterTheLastByteAndAHalfFrameHoldsThemBack) {
  PLAT_CLOCK_FAKE_SET(1000000000ull, 1700000000, 0, 0);
  Make();
  STDP_PORT_IDLE(port);
  STDP_PORT_IDLE(port);
  EXPECT_EQ(owner.events, (std::vector<u32>{2, 2}));  // offline: no byte yet
  owner.events.clear();

  // Half a frame: no idle events while it waits for its rest (less than
  // the inter-byte time-out).
  stdptest::Send(controller, {0x61, 0x0C});
  ASSERT_TRUE(stdptest::PassUntil(port, [&] { return port->parseState == 2; }));
  for (int i = 0; i < 9; ++i) {
    PLAT_CLOCK_FAKE_ADVANCE(1000);
    STDP_PORT_IDLE(port);
  }
  EXPECT_EQ(owner.events, (std::vector<u32>{5}));  // online at the first byte, nothing else
  EXPECT_NE(port->parseState, 0);

  // The rest of it: the command, then quiet for 15 ticks, then event 3 on
  // every pass.
  stdptest::Send(controller, {0x01, 0x6E});
  ASSERT_TRUE(PassUntilCommands(1));
  owner.events.clear();
  for (int i = 0; i < 14; ++i) {
    FakeTicks::Advance(1);
    STDP_PORT_IDLE(port);
  }
  EXPECT_TRUE(owner.events.empty());
  FakeTicks::Advance(1);
  STDP_PORT_IDLE(port);
  STDP_PORT_IDLE(port);
  EXPECT_EQ(owner.events, (std::vector<u32>{3, 3}));
}

// A half frame is dropped once 10 ms pass without a byte (on the fake
// clock): the hook hears of it, the bytes after it start a new frame, and
// the line serves the next command.
TEST_P(Slave, AHalfFrameIsDroppedTenMillisecondsAfterItsLastByte) {
  PLAT_CLOCK_FAKE_SET(1000000000ull, 1700000000, 0, 0);
  Make();
  owner.onCommand = [&](STDP_PORT*, STDP_CMD* cmd, u8*, u32) {
    if (owner.commands.back().event == STDP_EV_COMMAND) Reply(0x7, 0x20, {cmd->cmd2});
  };
  stdptest::Send(controller, {0x61});
  ASSERT_TRUE(stdptest::PassUntil(port, [&] { return port->parseState == 1; }));
  // Each byte restarts the wait: 9 ms, a byte, 9 ms more keep the frame.
  PLAT_CLOCK_FAKE_ADVANCE(9000);
  STDP_PORT_IDLE(port);
  stdptest::Send(controller, {0x0C});
  ASSERT_TRUE(stdptest::PassUntil(port, [&] { return port->parseState == 2; }));
  PLAT_CLOCK_FAKE_ADVANCE(9000);
  STDP_PORT_IDLE(port);
  EXPECT_TRUE(owner.commands.empty());
  EXPECT_EQ(port->parseState, 2);
  PLAT_CLOCK_FAKE_ADVANCE(1000);
  STDP_PORT_IDLE(port);
  ASSERT_EQ(owner.commands.size(), 1u);
  EXPECT_EQ(owner.commands[0].event, STDP_EV_TIMEOUT);
  EXPECT_EQ(port->parseState, 0);
  // The late rest is a frame of its own (01: group 0 with one data byte;
  // 6E: its code), timed out in turn; then a whole command is served.
  stdptest::Send(controller, {0x01, 0x6E});
  ASSERT_TRUE(stdptest::PassUntil(port, [&] { return port->parseState == 2; }));
  PLAT_CLOCK_FAKE_ADVANCE(10000);
  STDP_PORT_IDLE(port);
  ASSERT_EQ(owner.commands.size(), 2u);
  EXPECT_EQ(owner.commands[1].event, STDP_EV_TIMEOUT);
  stdptest::Send(controller, kStatusSense);
  ASSERT_TRUE(PassUntilCommands(3));
  EXPECT_EQ(owner.commands[2].event, STDP_EV_COMMAND);
  EXPECT_EQ(stdptest::ReadAtLeast(controller, 4), (Bytes{0x71, 0x20, 0x0C, 0x9D}));
}

TEST_P(Slave, AnEmulatorIdlingFromItsHookOnlyWrites) {
  Make();
  int depth = 0, deepest = 0;
  Bytes ack;  // what the controller got while the hook still held the first command
  owner.onCommand = [&](STDP_PORT* p, STDP_CMD* cmd, u8* data, u32 count) {
    ++depth;
    deepest = std::max(deepest, depth);
    if (owner.commands.size() == 1) {
      const Bytes before(data, data + count);
      Reply(0x1, 0x01);  // acknowledge
      // The next command arrives while the hook still holds this one.
      stdptest::Send(controller, {0x20, 0x01, 0x21});
      EXPECT_TRUE(zktest::WaitFor([&] { return Waiting(portSide) >= 3; }));  // there to be read
      STDP_PORT_IDLE(p);
      ack = stdptest::ReadAtLeast(controller, 3);
      EXPECT_EQ(Bytes(data, data + count), before);  // the record was not read into
      EXPECT_EQ(cmd->cmd2, 0x0C);
      EXPECT_EQ(owner.commands.size(), 1u);
    }
    --depth;
  };
  stdptest::Send(controller, kStatusSense);
  ASSERT_TRUE(PassUntilCommands(1));
  EXPECT_EQ(ack, (Bytes{0x10, 0x01, 0x11}));
  EXPECT_TRUE(stdptest::ReadNow(controller).empty());
  ASSERT_TRUE(PassUntilCommands(2));  // the second command on a later pass
  EXPECT_EQ(owner.commands[1].cmd1, 0x2);
  EXPECT_EQ(owner.commands[1].cmd2, 0x01);
  EXPECT_EQ(deepest, 1);
}

// An independent far end sends commands in pieces and gaps; every command
// is answered once, in order.
TEST_P(Slave, AScriptedFarEndIsAnsweredInOrder) {
  zktest::FarEnd far(GetParam() == kPty ? "--pty" : "--listen",
                     "send 61 0C 01 6E\n"
                     "expect 4 20000\n"
                     "send 20\nwait 1\nsend 01\nwait 1\nsend 21\n"
                     "expect 7 20000\n"
                     "pieces 1 61 0C 01 6E\n"
                     "expect 11 20000\n"
                     "quiet 100\n");
  const std::string where = far.Hello();
  ASSERT_FALSE(where.empty());
  if (GetParam() == kPty) {
    OpenSerial(where);
  } else {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(u16(std::stoi(where)));
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    OpenTcp(fd);
  }
  owner.onCommand = [&](STDP_PORT*, STDP_CMD* cmd, u8*, u32) {
    if (cmd->cmd1 == 0x6) Reply(0x7, 0x20, {0x00});  // status
    else Reply(0x1, 0x01);                            // acknowledge
  };
  // Each of the far end's waits ends on its own bound; this one is longer.
  EXPECT_TRUE(stdptest::PassUntil(port, [&] { return far.Ended(); }, 90000));
  bool ok = false;
  auto events = far.Events(&ok);
  EXPECT_TRUE(ok) << "the far end missed a reply";
  Bytes got;
  for (const auto& e : events)
    if (e.rx) got.insert(got.end(), e.bytes.begin(), e.bytes.end());
  EXPECT_EQ(got, (Bytes{0x71, 0x20, 0x00, 0x91, 0x10, 0x01, 0x11, 0x71, 0x20, 0x00, 0x91}));
  ASSERT_EQ(owner.commands.size(), 3u);
  EXPECT_EQ(owner.commands[1].cmd1, 0x2);
}

INSTANTIATE_TEST_SUITE_P(Lines, Slave, ::testing::Values(kPty, kTcp),
                         [](const ::testing::TestParamInfo<Line>& i) { return i.param == kPty ? "Pty" : "Tcp"; });

}  // namespace
