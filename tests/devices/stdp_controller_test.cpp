// The controller role on a fake tick clock: a port on one end of a socket
// pair, the test playing the device on the other end.
#include <sys/socket.h>

#include <atomic>
#include <thread>

#include "comms/cls/cls.h"
#include "core/mem/mem.h"
#include "devices/stdp/stdp.h"
#include "stdp_support.h"

namespace {

using stdptest::Bytes;
using stdptest::FakeTicks;
using stdptest::Owner;

const Bytes kPlay = {0x20, 0x01, 0x21};
const Bytes kAck = {0x10, 0x01, 0x11};
const Bytes kNakChecksum = {0x11, 0x12, 0x04, 0x27};

class Controller : public zkcore::CoreTest {
 protected:
  Owner owner;
  CLS_PIPE* list = nullptr;
  CLS_PIPE* pipe = nullptr;
  STDP_PORT* port = nullptr;
  int device = -1;  // the far end
  u32 tick = 0;     // ticks advanced so far

  void SetUp() override {
    zkcore::CoreTest::SetUp();
    PLAT_CLOCK_FAKE_SET(1000000000ull, 1700000000, 0, 0);
  }
  void TearDown() override {
    zkcore::Drain();
    STDP_PORT_KILL(&port);
    if (pipe) CLS_PIPE_KILL(pipe, &list);
    pipe = nullptr;
    if (device >= 0) close(device);
    device = -1;
    PLAT_CLOCK_FAKE_OFF();
    zkcore::CoreTest::TearDown();
  }
  // A port of the protocol on a socket pair; with a tiny, already full send
  // buffer the port's writes stay pending.
  void Make(u32 protocol = STDP_PROTO_VTR, bool stalled = false) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    if (stalled) {
      int small = 1024;
      setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
      setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
      const Bytes fill(512, 0);
      while (send(sv[0], fill.data(), fill.size(), MSG_DONTWAIT) > 0) {
      }
    }
    pipe = CLS_PIPE_NEW_ON_SOCKET(&list, sv[0], nullptr, nullptr);
    ASSERT_TRUE(pipe);
    device = sv[1];
    STDP_CONFIG c = stdptest::Config(protocol, STDP_ROLE_CONTROLLER);
    port = STDP_PORT_NEW(&c, pipe, Owner::Status, &owner, nullptr);
    ASSERT_TRUE(port);
  }
  u8 Queue(u32 tag, u8 key = 1) {
    return STDP_CMD_TYPE1(port, tag, 2, 0x01, nullptr, 0, key, Owner::Completion, &owner, nullptr);
  }
  void Pass() { STDP_PORT_IDLE(port); }
  void Ticks(u32 n) {
    FakeTicks::Advance(n);
    tick += n;
  }
  // Passes one tick apart until done() or the bound; the frames the device
  // received, each with the tick it arrived at.
  std::vector<std::pair<u32, Bytes>> Run(u32 maxTicks, const std::function<bool()>& done) {
    std::vector<std::pair<u32, Bytes>> got;
    for (u32 i = 0; i < maxTicks && !done(); ++i) {
      Pass();
      Bytes b = stdptest::ReadNow(device);
      if (!b.empty()) got.push_back({tick, b});
      Ticks(1);
    }
    return got;
  }
  std::vector<std::string> LogFrom(size_t at) const {
    return std::vector<std::string>(owner.log.begin() + long(at), owner.log.end());
  }
};

TEST_F(Controller, ASilentDeviceCostsFourSendsAndAboutSixteenSeconds) {
  Make();
  Pass();
  Pass();
  EXPECT_EQ(owner.events, (std::vector<u32>{2, 2}));  // nothing to do, offline
  ASSERT_TRUE(Queue(FOURCC("stat")));
  const size_t from = owner.log.size();
  auto sends = Run(1200, [&] { return !owner.done.empty(); });
  ASSERT_EQ(sends.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(sends[i].second, kPlay);
    EXPECT_NEAR(double(sends[i].first - sends[0].first), 240.0 * double(i), 2.0) << i;  // 4 s apart
  }
  ASSERT_EQ(owner.done.size(), 1u);
  EXPECT_EQ(owner.done[0].code, STDP_DONE_FAILED);
  EXPECT_TRUE(owner.done[0].final);
  EXPECT_NEAR(double(tick - sends[0].first), 960.0, 6.0);
  // Event 6 before the send; completion 9, then event 1; no event 4: the
  // port was offline already.
  EXPECT_EQ(LogFrom(from), (std::vector<std::string>{"e6", "c9", "e1"}));
  Pass();
  EXPECT_EQ(owner.events.back(), 2u);
}

TEST_F(Controller, AnOnlineDeviceGoingSilentFailsEveryQueuedCommandOnce) {
  Make();
  ASSERT_TRUE(Queue(FOURCC("stat")));
  Pass();
  EXPECT_EQ(stdptest::ReadNow(device), kPlay);
  stdptest::Send(device, kAck);
  Pass();
  ASSERT_EQ(owner.done.size(), 1u);
  EXPECT_EQ(owner.done[0].code, STDP_DONE_REPLY);
  EXPECT_EQ(owner.events.back(), 5u);  // online from the first reply
  Pass();
  EXPECT_EQ(owner.events.back(), 3u);  // idle while online

  for (u32 t : {FOURCC("cmdA"), FOURCC("cmdB"), FOURCC("cmdC")}) ASSERT_TRUE(Queue(t));
  const size_t from = owner.log.size();
  auto sends = Run(1200, [&] { return owner.done.size() == 4; });
  EXPECT_EQ(sends.size(), 4u);  // only the command in flight was tried
  ASSERT_EQ(owner.done.size(), 4u);
  EXPECT_EQ(owner.done[1].tag, FOURCC("cmdA"));
  EXPECT_EQ(owner.done[2].tag, FOURCC("cmdB"));
  EXPECT_EQ(owner.done[3].tag, FOURCC("cmdC"));
  for (size_t i = 1; i < 4; ++i) EXPECT_EQ(owner.done[i].code, STDP_DONE_FAILED);
  EXPECT_EQ(LogFrom(from), (std::vector<std::string>{"e6", "c9", "e1", "e4", "c9", "c9"}));
  EXPECT_EQ(port->cmdQueue, nullptr);
  Pass();
  EXPECT_EQ(owner.events.back(), 2u);
  EXPECT_EQ(owner.Count(4), 1u);
}

TEST_F(Controller, AReplyInPiecesMovesTheDeadlineAndAResendDropsThePiecesAlreadyRead) {
  Make();
  ASSERT_TRUE(Queue(FOURCC("time")));
  Pass();
  ASSERT_EQ(stdptest::ReadNow(device), kPlay);
  stdptest::Send(device, {0x74, 0x04});
  auto sends = Run(20, [] { return false; });
  stdptest::Send(device, {0x01});  // 20 ticks later: the deadline moves again
  sends = Run(28, [] { return false; });
  EXPECT_TRUE(sends.empty());
  sends = Run(4, [] { return false; });
  ASSERT_EQ(sends.size(), 1u);  // 30 ticks after the last piece: sent again
  EXPECT_EQ(sends[0].second, kPlay);
  EXPECT_EQ(port->parseState, 0);
  // The whole reply now; the earlier pieces are not part of it.
  stdptest::Send(device, {0x74, 0x04, 0x0A, 0x0B, 0x0C, 0x0D, 0xA6});
  Pass();
  ASSERT_EQ(owner.done.size(), 1u);
  EXPECT_EQ(owner.done[0].code, STDP_DONE_REPLY);
  EXPECT_EQ(owner.done[0].data, (Bytes{0x0A, 0x0B, 0x0C, 0x0D}));
}

// A reply whose checksum fails is no reply: the command stays in flight and
// goes again 30 ticks later, per framing; the failures are logged once per
// run, and a good reply ends the run.
TEST_F(Controller, ACorruptedReplyIsTakenAsNoneAndTheCommandIsSentAgain) {
  struct Case {
    u32 protocol;
    Bytes sent, corrupt, good;
    const char* message;
  } cases[] = {
      {STDP_PROTO_VTR, kPlay, {0x10, 0x01, 0x12}, kAck, "[STDP RS422S] VTR Checksum Error"},
      {STDP_PROTO_VDCP, {0x02, 0x02, 0x20, 0x01, 0xDF}, {0x02, 0x03, 0x80, 0x01, 0x05, 0x00},
       {0x02, 0x03, 0x80, 0x01, 0x05, 0x7A}, "[STDP VDCP] Checksum Error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    STDP_PORT_KILL(&port);
    if (pipe) CLS_PIPE_KILL(pipe, &list);
    pipe = nullptr;
    if (device >= 0) close(device);
    owner = Owner{};
    zkcore::Drain();
    zkcore::gLines.clear();
    Make(c.protocol);
    ASSERT_TRUE(Queue(FOURCC("stat")));
    Pass();
    ASSERT_EQ(stdptest::ReadNow(device), c.sent);
    for (int k = 0; k < 2; ++k) {
      stdptest::Send(device, c.corrupt);
      auto sends = Run(40, [&] { return false; });
      EXPECT_TRUE(owner.done.empty());
      ASSERT_EQ(sends.size(), 1u);  // sent again 30 ticks after the bad reply
      EXPECT_EQ(sends[0].second, c.sent);
    }
    stdptest::Send(device, c.good);
    Pass();
    ASSERT_EQ(owner.done.size(), 1u);
    EXPECT_EQ(owner.done[0].code, STDP_DONE_REPLY);
    EXPECT_EQ(port->badChecksumRun, 0);
    zkcore::Drain();
    size_t logged = 0;
    for (const auto& l : zkcore::gLines) logged += l.find(c.message) != std::string::npos;
    EXPECT_EQ(logged, 1u);
  }
}

TEST_F(Controller, AStatusHookThatClearsTheSlotHoldsCommandsBack) {
  Make();
  u32 release = 0;
  owner.onEvent = [&](STDP_PORT*, u32 event, void* extra) {
    auto** slot = static_cast<STDP_CMD**>(extra);
    if ((event == 6 || event == 7) && (*slot)->tag != release) *slot = nullptr;
  };
  ASSERT_TRUE(Queue(FOURCC("cmdA")));
  ASSERT_TRUE(Queue(FOURCC("cmdB")));
  STDP_CMD* poll = _STDP_CMD_CREATE(port, 0, 1);
  ASSERT_TRUE(poll);
  poll->tag = FOURCC("poll");
  for (int i = 0; i < 3; ++i) Pass();
  EXPECT_TRUE(stdptest::ReadNow(device).empty());
  EXPECT_TRUE(owner.done.empty());
  // Each pass: both commands offered, then the poll command; no idle events.
  EXPECT_EQ(owner.events, (std::vector<u32>{6, 6, 7, 6, 6, 7, 6, 6, 7}));
  // Letting the second through sends it ahead of the first.
  release = FOURCC("cmdB");
  Pass();
  EXPECT_EQ(port->inFlight->tag, FOURCC("cmdB"));
  EXPECT_EQ(port->cmdQueue->tag, FOURCC("cmdA"));
  EXPECT_EQ(stdptest::ReadNow(device), kPlay);
}

TEST_F(Controller, TwoCommandsWithOneReplaceKeyAreBothSentInOrder) {
  Make();
  ASSERT_TRUE(Queue(FOURCC("cmdA"), 1));
  ASSERT_TRUE(Queue(FOURCC("cmdB"), 1));
  Bytes wire;
  for (int i = 0; i < 6 && owner.done.size() < 2; ++i) {
    Pass();
    Bytes b = stdptest::ReadNow(device);
    wire.insert(wire.end(), b.begin(), b.end());
    if (!b.empty()) stdptest::Send(device, kAck);
  }
  ASSERT_EQ(owner.done.size(), 2u);
  EXPECT_EQ(owner.done[0].tag, FOURCC("cmdA"));
  EXPECT_EQ(owner.done[1].tag, FOURCC("cmdB"));
  EXPECT_EQ(wire, (Bytes{0x20, 0x01, 0x21, 0x20, 0x01, 0x21}));
}

TEST_F(Controller, ARefusedWriteCompletesAtOnceWithoutOfflineEvents) {
  Make();
  CLS_PIPE_CLOSE(pipe);
  ASSERT_TRUE(Queue(FOURCC("stat")));
  Pass();
  ASSERT_EQ(owner.done.size(), 1u);
  EXPECT_EQ(owner.done[0].code, STDP_DONE_FAILED);
  EXPECT_EQ(owner.done[0].count, 0u);
  EXPECT_TRUE(owner.done[0].final);
  EXPECT_EQ(owner.Count(1) + owner.Count(4), 0u);
  EXPECT_EQ(port->inFlight, nullptr);
}

// A negative acknowledge with a resend bit completes the command with 10
// while it stays in flight; the completion that follows is the final one.
TEST_F(Controller, OnlyTheLastCompletionOfAResentCommandIsFinal) {
  struct Case {
    const char* name;
    std::vector<Bytes> answers;  // the device's answer to each send, empty: silent
    std::vector<u32> codes;
  } cases[] = {
      {"resent, then acknowledged", {kNakChecksum, kAck}, {10, 8}},
      {"resent, then refused for good", {kNakChecksum, {0x11, 0x12, 0x01, 0x24}}, {10, 10}},
      {"every send refused", {kNakChecksum, kNakChecksum, kNakChecksum, kNakChecksum}, {10, 10, 10, 10, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    STDP_PORT_KILL(&port);
    if (pipe) CLS_PIPE_KILL(pipe, &list);
    pipe = nullptr;
    if (device >= 0) close(device);
    owner = Owner{};
    zkcore::Drain();
    Make();
    ASSERT_TRUE(Queue(FOURCC("play")));
    size_t sent = 0;
    for (u32 i = 0; i < 1500 && (owner.done.empty() || !owner.done.back().final); ++i) {
      Pass();
      if (!stdptest::ReadNow(device).empty()) {
        if (sent < c.answers.size() && !c.answers[sent].empty()) stdptest::Send(device, c.answers[sent]);
        ++sent;
      }
      Ticks(1);
    }
    ASSERT_EQ(owner.done.size(), c.codes.size());
    for (size_t i = 0; i < c.codes.size(); ++i) {
      EXPECT_EQ(owner.done[i].code, c.codes[i]) << i;
      const bool last = i + 1 == c.codes.size();
      EXPECT_EQ(owner.done[i].final, last) << i;
    }
    EXPECT_EQ(port->inFlight, nullptr);
  }
}

TEST_F(Controller, KillingAPortWithAStalledWriteWaitsAtMostTenSeconds) {
  Make(STDP_PROTO_VTR, true);
  ASSERT_TRUE(Queue(FOURCC("stat")));
  Pass();
  ASSERT_TRUE(port->writePending);
  // The fake clock moves on from another thread while the kill waits, up
  // to 700 ticks (the kill's own mark may lie a little after `before`); a
  // kill still waiting then would wait forever, so the clock is let run on
  // after a while of real time (and the test fails).
  const u32 before = PLAT_CLOCK_TICKS();
  std::atomic<bool> stop{false};
  std::thread clock([&] {
    auto capped = std::chrono::steady_clock::time_point::max();
    while (!stop) {
      if (PLAT_CLOCK_TICKS() - before < 700) {
        FakeTicks::Advance(1);
      } else if (capped == std::chrono::steady_clock::time_point::max()) {
        capped = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - capped > std::chrono::seconds(10)) {
        FakeTicks::Advance(60);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(250));
    }
  });
  STDP_PORT_KILL(&port);
  const u32 waited = PLAT_CLOCK_TICKS() - before;
  stop = true;
  clock.join();
  EXPECT_EQ(port, nullptr);
  EXPECT_GE(waited, 600u);
  EXPECT_LE(waited, 701u);
  EXPECT_TRUE(owner.done.empty());  // held commands end without completion
}

TEST_F(Controller, KillingAnAmpPortSaysStop) {
  Make(STDP_PROTO_AMP);
  ASSERT_TRUE(Queue(FOURCC("stat")));  // still queued: dropped silently
  STDP_PORT_KILL(&port);
  const Bytes got = stdptest::ReadNow(device);
  EXPECT_EQ(std::string(got.begin(), got.end()), "STOP0000\n");
  EXPECT_TRUE(owner.done.empty());
}

}  // namespace
