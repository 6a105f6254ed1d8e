// Pipes and the packet layer end to end: two pipes on a socket pair, or one
// pipe and a bare socket end that the test writes packets into.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "comms/cls/cls.h"
#include "cls_support.h"

using namespace clstest;

namespace {

// Drives pipes through the packet layer and checks what reaches the owner, what goes out on the
// wire and what state the pipe is left in. Most tests build SocketPipes: two pipes facing each
// other or, with false, one pipe whose far end is the bare descriptor raw. Packets forged with
// Wire go in through WriteAll, and ReadAvailable returns what the pipe sent. Send queues a message
// and Pump or a CLS_PROCESS_PIPE call makes the passes that move it, so the order of queueing,
// writing and passing is part of each test. Tests of timing put FakeClock in place of the real
// time.
std::vector<u8> Random(size_t n, u32 seed = 3) {
  // A fixed seed gives the same bytes on each run, so a failed comparison can be repeated.
  std::mt19937 rng(seed);
  std::vector<u8> v(n);
  for (auto& b : v) b = u8(rng());
  return v;
}

// The message is cut at the pipe's current largest, so changing largest before the call changes
// the packets. The ASSERT leaves this helper alone: after a failure the calling test runs on.
void Send(CLS_PIPE* pipe, u32 type, const std::vector<u8>& data) {
  ASSERT_EQ(CLS_PAD_MAKE(&pipe->outQueue, pipe, data.data(), u32(data.size()), type, u16(pipe->largest), 0), 1);
}

TEST(ClsPipe, DummySwallowsEverything) {
  CLS_PIPE* list = nullptr;
  Owner o;
  CLS_PIPE* p = CLS_PIPE_NEW(&list, CLS_KIND_DUMMY, StatusProc, &o, 0, 0);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->largest, 0u);
  u32 n = 5;
  EXPECT_EQ(CLS_PIPE_WRITE(p, "hello", &n), 0);  // not open yet
  CLS_ADR adr;
  CLS_ADR_INIT(&adr);
  ASSERT_EQ(CLS_PIPE_OPEN(p, &adr), 1);
  EXPECT_EQ(o.statuses, std::vector<i16>{CLS_ST_OPENED});
  // The length goes in by pointer, so it is set again rather than relied on after the refused
  // write.
  n = 5;
  EXPECT_EQ(CLS_PIPE_WRITE(p, "hello", &n), 1);
  EXPECT_EQ(n, 5u);
  // Starts at 99 so that the 0 below proves the call stored a count.
  u32 count = 99;
  EXPECT_EQ(CLS_PIPE_COUNT(p, &count), 1);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(CLS_PIPE_CLOSE(p), 1);
  EXPECT_EQ(o.statuses.back(), CLS_ST_CLOSED);
  Str255 text;
  ASSERT_EQ(CLS_PIPE_GET_PROPERTY(p, 7, text), 1);
  // Byte 0 of the Str255 is the length and the text starts at byte 1.
  EXPECT_EQ(std::string(text + 1, text + 1 + text[0]), "Dummy");
  EXPECT_EQ(CLS_PIPE_GET_PROPERTY(p, 99, text), 0);
  // AppleTalk has no transport on this host: no pipe.
  EXPECT_FALSE(CLS_PIPE_NEW(&list, CLS_KIND_ADSP, nullptr, nullptr, 0, 0));
  CLS_PIPE_KILL(p, &list);
  EXPECT_EQ(list, nullptr);
}

TEST(ClsPipe, HandlesNameLivingPipesOnly) {
  SocketPipes s;
  ASSERT_TRUE(s.a && s.b);
  const u32 h = CLS_PIPE_HANDLE(s.a);
  EXPECT_NE(h, 0u);
  EXPECT_EQ(CLS_PIPE_FROM_HANDLE(h), s.a);
  CLS_PIPE_KILL(s.a, &s.list);
  // The pipe is gone, so the fixture must not keep a pointer to it.
  s.a = nullptr;
  EXPECT_EQ(CLS_PIPE_FROM_HANDLE(h), nullptr);
  EXPECT_EQ(CLS_PIPE_FROM_HANDLE(0x7FFFFFFF), nullptr);
}

TEST(ClsPipe, MessagesOfEverySizeArrive) {
  SocketPipes s;
  ASSERT_TRUE(s.a && s.b);
  // A few bytes, nothing at all, 8192 bytes (the value largest has by default) and 1048576 bytes,
  // which needs many packets.
  const std::vector<std::vector<u8>> messages = {Bytes("small"), {}, Random(8192), Random(1 << 20, 9)};
  // Adding i gives each message its own type, so messages that change places show in the type as
  // well as in the data.
  for (size_t i = 0; i < messages.size(); ++i) Send(s.a, FOURCC("msg0") + u32(i), messages[i]);
  ASSERT_TRUE(s.Pump([&] { return s.ob.messages.size() == messages.size(); }));
  for (size_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ(s.ob.messages[i].type, FOURCC("msg0") + u32(i));
    EXPECT_EQ(s.ob.messages[i].data, messages[i]) << i;
  }
  EXPECT_TRUE(s.oa.has(CLS_ST_PACKET_WRITTEN));
  EXPECT_TRUE(s.oa.has(CLS_ST_QUEUE_EMPTY));
  // The empty message counts as delivered too: 4 in all.
  EXPECT_EQ(s.b->stMessagesDelivered, messages.size());
}

TEST(ClsPipe, CompressedAndScrambledMessagesArrive) {
  SocketPipes s;
  ASSERT_TRUE(s.a && s.b);
  std::vector<u8> runs(30000, 'x');
  for (u32 mode : {1u, 2u}) {
    // The old mode is cleared before the new one is put in at bit 12. Without that the second
    // round would combine 1 and 2 into mode 3.
    s.a->flags = (s.a->flags & ~CLS_PIPE_F_MSG_COMP) | (mode << 12) | CLS_PIPE_F_MSG_SCRAMBLE;
    Send(s.a, FOURCC("pack"), runs);
  }
  ASSERT_TRUE(s.Pump([&] { return s.ob.messages.size() == 2; }));
  EXPECT_EQ(s.ob.messages[0].data, runs);
  EXPECT_EQ(s.ob.messages[1].data, runs);
  // A correct round trip alone would not show that anything was packed. Sent plain, the two
  // messages would take more than 60000 bytes with their headers.
  EXPECT_LT(s.a->stBytesWritten, 2 * runs.size());
}

TEST(ClsPipe, ThreeSmallMessagesGoAsOnePcksToAVersion5Peer) {
  SocketPipes s(false);
  ASSERT_TRUE(s.a);
  // Set by hand here; in a real conversation the peer's configuration packet brings this consent.
  s.a->flags |= CLS_PIPE_F_PCKS;
  Send(s.a, FOURCC("one "), Bytes("1"));
  Send(s.a, FOURCC("two "), Bytes("22"));
  Send(s.a, FOURCC("thre"), Bytes("333"));
  CLS_PROCESS_PIPE_PACKETS(s.a, DataProc, nullptr, &s.oa);
  std::vector<u8> wire = ReadAvailable(s.raw);
  // One outer header of 44 bytes, three inner headers of 44 and 1 + 2 + 3 bytes of payload: 182 in
  // all.
  ASSERT_EQ(wire.size(), 44u + 3 * 44 + 6);
  // The type stands at offset 20 of a header.
  EXPECT_EQ(std::string(wire.begin() + 20, wire.begin() + 24), "PCKS");
  // Three packets travelled as one, which saves two.
  EXPECT_EQ(s.a->stPacketsSavedOut, 2u);
  // Without the peer's consent the same messages go one by one.
  s.a->flags &= ~CLS_PIPE_F_PCKS;
  Send(s.a, FOURCC("one "), Bytes("1"));
  Send(s.a, FOURCC("two "), Bytes("22"));
  CLS_PROCESS_PIPE_PACKETS(s.a, DataProc, nullptr, &s.oa);  // ends the 'PCKS' in flight, writes "one "
  CLS_PROCESS_PIPE_PACKETS(s.a, DataProc, nullptr, &s.oa);
  wire = ReadAvailable(s.raw);
  // Two packets with a header each: 44 + 1 and 44 + 2 bytes. The second one's type is therefore at
  // 45 + 20 = 65.
  ASSERT_EQ(wire.size(), 45u + 46u);
  EXPECT_EQ(std::string(wire.begin() + 20, wire.begin() + 24), "one ");
  EXPECT_EQ(std::string(wire.begin() + 45 + 20, wire.begin() + 45 + 24), "two ");
}

TEST(ClsPipe, PcksIsUnpackedIntoItsMessages) {
  SocketPipes s(false);
  ASSERT_TRUE(s.a);
  std::vector<u8> inner;
  // The last three arguments of Wire are the total size of the message, its number of packets and
  // the index of this packet, counted from 1. Each inner packet is a whole message, and the middle
  // one has no payload.
  for (auto w : {Wire(FOURCC("aaaa"), 0, Bytes("first"), 5, 1, 1), Wire(FOURCC("bbbb"), CLS_PF_EMPTY, {}, 0, 1, 1),
                 Wire(FOURCC("cccc"), 0, Bytes("third"), 5, 1, 1)})
    inner.insert(inner.end(), w.begin(), w.end());
  // The outer packet is itself a single packet whose total is the length of everything inside it.
  WriteAll(s.raw, Wire(CLS_TYPE_PCKS, CLS_PF_PCKS, inner, u32(inner.size()), 1, 1));
  s.Pump(20);
  ASSERT_EQ(s.oa.messages.size(), 3u);
  EXPECT_EQ(s.oa.messages[0].text(), "first");
  EXPECT_TRUE(s.oa.messages[1].data.empty());
  EXPECT_EQ(s.oa.messages[2].type, FOURCC("cccc"));
  EXPECT_EQ(s.a->stPacketsSavedIn, 2u);
}

TEST(ClsPipe, PcksWhoseInnerPacketRunsPastItsEndStopsThere) {
  SocketPipes s(false);
  ASSERT_TRUE(s.a);
  std::vector<u8> inner = Wire(FOURCC("aaaa"), 0, Bytes("ok"), 2, 1, 1);
  std::vector<u8> liar = Wire(FOURCC("bbbb"), 0, Bytes("xy"), 2, 1, 1);
  // Byte 35 is the low byte of the payload size, so the inner header now points 198 bytes past the
  // 2 that follow it.
  liar[35] = 200;  // claims 200 payload bytes
  inner.insert(inner.end(), liar.begin(), liar.end());
  MessageLog log;
  WriteAll(s.raw, Wire(CLS_TYPE_PCKS, CLS_PF_PCKS, inner, u32(inner.size()), 1, 1));
  s.Pump(20);
  // What stood before the bad inner packet is still delivered; only the rest of the capsule is
  // given up.
  ASSERT_EQ(s.oa.messages.size(), 1u);
  EXPECT_EQ(s.oa.messages[0].text(), "ok");
  EXPECT_TRUE(log.Has("Decapsulation Error"));
  // The outer packet was well formed, so the stream is still in step and the connection can stay.
  EXPECT_TRUE(CLS_PIPE_IS_OPEN(s.a));
}

TEST(ClsPipe, LostMiddlePacketDropsTheMessages) {
  SocketPipes s(false);
  ASSERT_TRUE(s.a);
  const u32 t = FOURCC("long");
  // Three packets of 4 bytes make the total of 12. Index 2 is left out below, so the last packet
  // arrives with a gap before it.
  WriteAll(s.raw, Wire(t, 0, Bytes("aaaa"), 12, 3, 1));
  WriteAll(s.raw, Wire(FOURCC("late"), 0, Bytes("xx"), 4, 2, 1));  // another message waiting
  MessageLog log;
  WriteAll(s.raw, Wire(t, 0, Bytes("cccc"), 12, 3, 3));
  s.Pump(20);
  EXPECT_TRUE(log.Has("Missing Packet in PAD"));
  EXPECT_TRUE(s.oa.messages.empty());
  // The gap costs more than its own message: 'late', still waiting for its second packet, is
  // dropped with it.
  EXPECT_TRUE(s.a->inQueue.empty());
  // The pipe goes on working.
  WriteAll(s.raw, Wire(FOURCC("next"), 0, Bytes("fine"), 4, 1, 1));
  s.Pump(5);
  ASSERT_EQ(s.oa.messages.size(), 1u);
  EXPECT_EQ(s.oa.messages[0].text(), "fine");
}

TEST(ClsPipe, InconsistentSizesAreDropped) {
  const u32 t = FOURCC("size");
  // Headers no sender makes are dropped as they come; sizes that only
  // disagree once the message is put together are found then.
  struct Case {
    const char* what;
    std::vector<std::vector<u8>> packets;
    // False: a packet can be refused by its own header, as with a total of 1000000 in two packets,
    // and must not enter the queue. True: each packet looks possible alone, as 'abc' and 'def' do
    // against a total of 4, and only their sum of 6 shows the error, which is then logged.
    bool atReassembly;
  } cases[] = {
      {"total larger than its packets", {Wire(t, 0, Bytes("ab"), 1000000, 2, 1), Wire(t, 0, Bytes("cd"), 1000000, 2, 2)},
       false},
      {"single packet shorter than its total", {Wire(t, 0, Bytes("ab"), 3, 1, 1)}, false},
      {"count 0", {Wire(t, 0, Bytes("ab"), 2, 0, 0), Wire(t, 0, {}, 0, 0, 0)}, false},
      {"index beyond count", {Wire(t, 0, Bytes("ab"), 4, 2, 3)}, false},
      {"index 0", {Wire(t, 0, Bytes("ab"), 4, 2, 0)}, false},
      {"payload beyond the total", {Wire(t, 0, Bytes("abcd"), 2, 2, 1)}, false},
      {"empty part of a longer message", {Wire(t, 0, {}, 4, 2, 1), Wire(t, 0, {}, 4, 2, 2)}, false},
      {"payloads overflow the total", {Wire(t, 0, Bytes("abc"), 4, 2, 1), Wire(t, 0, Bytes("def"), 4, 2, 2)}, true},
      {"payloads short of the total",
       {Wire(t, 0, Bytes("ab"), 5, 2, 1), Wire(t, 0, Bytes("cd"), 5, 2, 2), Wire(t, 0, Bytes("e"), 5, 3, 3)}, true},
  };
  for (const Case& c : cases) {
    SocketPipes s(false);
    ASSERT_TRUE(s.a);
    MessageLog log;
    for (auto& p : c.packets) WriteAll(s.raw, p);
    // An input pass alone, so the queue can be looked at before Pump has had the chance to put
    // messages together.
    CLS_PROCESS_PIPE_IN_PACKETS(s.a, DataProc, nullptr, &s.oa);
    if (!c.atReassembly) {
      EXPECT_TRUE(s.a->inQueue.empty()) << c.what;
    }
    s.Pump(20);
    EXPECT_TRUE(s.oa.messages.empty()) << c.what;
    EXPECT_EQ(log.Has("Missing Packet in PAD"), c.atReassembly) << c.what;
    EXPECT_TRUE(s.a->inQueue.empty()) << c.what;
    // Both counters must return to 0 with the queue. Anything left over would count against the
    // limits on input for the rest of the connection.
    EXPECT_EQ(s.a->inQueueBytes, 0u) << c.what;
    EXPECT_EQ(s.a->inQueueLast, 0u) << c.what;
    // The connection goes on serving.
    WriteAll(s.raw, Wire(FOURCC("next"), 0, Bytes("fine"), 4, 1, 1));
    ASSERT_TRUE(s.Pump([&] { return !s.oa.messages.empty(); }, 50)) << c.what;
    EXPECT_EQ(s.oa.messages[0].text(), "fine") << c.what;
  }
}

TEST(ClsPipe, EveryKeptPacketCountsItsHeaderAgainstTheInputCap) {
  SocketPipes s(false);
  ASSERT_TRUE(s.a);
  // First packets of messages that never end: each costs its header and
  // record besides its one byte of payload.
  std::vector<u8> bytes;
  for (u32 i = 0; i < 100; ++i) {
    // Index 1 of 2 with one of 2 bytes: the second packet never comes, and the differing types
    // keep the 100 messages apart.
    auto w = Wire(FOURCC("part") + i, 0, Bytes("x"), 2, 2, 1);
    bytes.insert(bytes.end(), w.begin(), w.end());
  }
  WriteAll(s.raw, bytes);
  s.Pump(5);
  EXPECT_EQ(s.a->inQueue.size(), 100u);
  // Each packet is charged 44 bytes of header, 1 of payload and the fixed cost of its record.
  // Counting payload alone would let 100 packets pass as 100 bytes.
  EXPECT_EQ(s.a->inQueueBytes, 100u * (44 + 1 + CLS_PAD_PACKET_RECORD));
  // No final packet has come, so no message counts as whole.
  EXPECT_EQ(s.a->inQueueLast, 0u);
}

TEST(ClsPipe, WholeMessagesWaitingForTheOwnerLeaveTheRestInTheConnection) {
  SocketPipes s(false);
  ASSERT_TRUE(s.a);
  std::vector<u8> bytes;
  for (u32 i = 0; i < 1000; ++i) {
    auto w = Wire(FOURCC("emty"), CLS_PF_EMPTY, {}, 0, 1, 1);
    bytes.insert(bytes.end(), w.begin(), w.end());
  }
  WriteAll(s.raw, bytes);
  // Reading alone takes no more than the owner's backlog.
  for (int i = 0; i < 5; ++i) CLS_PROCESS_PIPE_IN_PACKETS(s.a, DataProc, nullptr, &s.oa);
  // The limit is reached exactly and later passes do not exceed it; the other messages stay unread
  // in the socket.
  EXPECT_EQ(s.a->inQueue.size(), size_t(CLS_PAD_IN_LAST_MAX));
  // Passes that deliver read on: every message arrives, in order.
  ASSERT_TRUE(s.Pump([&] { return s.oa.messages.size() == 1000; }, 5000));
  EXPECT_TRUE(s.a->inQueue.empty());
  // An owner without a data callback: the messages are freed as they come
  // and never hold the reading up.
  WriteAll(s.raw, bytes);
  // The poll is written behind the 1000 messages, so an answer to it proves that all of them were
  // read.
  WriteAll(s.raw, Wire(FOURCC("POLL"), CLS_PF_POLL_REQ, std::vector<u8>(16, 0), 16, 1, 1));
  // The answer may be waiting in outQueue or already be in flight when the loop looks, so both
  // places are checked.
  for (int i = 0; i < 5000 && !(s.a->inFlight || !s.a->outQueue.empty()); ++i)
    CLS_PROCESS_PIPE_PACKETS(s.a, nullptr, nullptr, nullptr);
  EXPECT_TRUE(s.a->inFlight || !s.a->outQueue.empty());  // the poll behind them was read and answered
  for (int i = 0; i < 100; ++i) CLS_PROCESS_PIPE_PACKETS(s.a, nullptr, nullptr, nullptr);
  EXPECT_TRUE(s.a->inQueue.empty());
}

TEST(ClsPipe, AHeaderInPartsStaysInThePipe) {
  SocketPipes s(false);
  ASSERT_TRUE(s.a);
  const auto w = Wire(FOURCC("part"), 0, Bytes("whole"), 5, 1, 1);
  // The packet is 49 bytes long. The cuts fall after its first byte, before the type, one byte
  // short of the header, exactly at its end and 2 bytes into the payload.
  for (size_t cut : {size_t(1), size_t(20), size_t(43), size_t(44), size_t(46)}) {
    // The same pipe serves each cut, so the message of the round before must go or the count of 1
    // below would already be met.
    s.oa.messages.clear();
    WriteAll(s.raw, std::vector<u8>(w.begin(), w.begin() + long(cut)));
    s.Pump(3);
    // Nothing of it is left in the connection for the poller to wake on.
    EXPECT_EQ(ReadAvailableCount(s.a), 0u) << cut;
    EXPECT_TRUE(s.oa.messages.empty()) << cut;
    // Only the remainder is written. The message comes out whole only if the pipe kept the first
    // part and joins the two.
    WriteAll(s.raw, std::vector<u8>(w.begin() + long(cut), w.end()));
    ASSERT_TRUE(s.Pump([&] { return s.oa.messages.size() == 1; }, 20)) << cut;
    EXPECT_EQ(s.oa.messages[0].text(), "whole") << cut;
  }
}

TEST(ClsPipe, ABrokenHeaderDiscardsWhatWaitsAndTheConnectionGoesOn) {
  struct Case {
    const char* what;
    std::vector<u8> bytes;
  } cases[] = {
      {"bad magic", std::vector<u8>(60, 'z')},
      {"payload beyond 65535 bytes", Wire(FOURCC("huge"), 0, {}, 70000, 1, 1)},
  };
  // The packet was built with no payload, so its size field is overwritten by hand. It is
  // big-endian and byte 32 stays 0.
  cases[1].bytes[33] = 0x01;  // payload size 70000 = 0x00011170
  cases[1].bytes[34] = 0x11;
  cases[1].bytes[35] = 0x70;
  for (Case& c : cases) {
    SocketPipes s(false);
    ASSERT_TRUE(s.a);
    MessageLog log;
    // A message half put together, then the broken header with a good packet
    // in the same write: all of it is what was waiting, and goes.
    WriteAll(s.raw, Wire(FOURCC("half"), 0, Bytes("ab"), 4, 2, 1));
    s.Pump(3);
    // Shows that the half message really is waiting; otherwise the empty queue further down would
    // prove nothing.
    ASSERT_EQ(s.a->inQueue.size(), 1u) << c.what;
    std::vector<u8> bytes = c.bytes;
    // Well formed, but it follows a header whose length cannot be used, so there is no way to tell
    // where it begins.
    const auto lost = Wire(FOURCC("lost"), 0, Bytes("gone"), 4, 1, 1);
    bytes.insert(bytes.end(), lost.begin(), lost.end());
    // One write, so that the broken header and the good packet are waiting together when the pipe
    // discards.
    WriteAll(s.raw, bytes);
    s.Pump(5);
    EXPECT_TRUE(log.Has("PAD Input error (Missed data)")) << c.what;
    EXPECT_TRUE(CLS_PIPE_IS_OPEN(s.a)) << c.what;
    EXPECT_FALSE(s.oa.has(CLS_ST_CLOSED)) << c.what;
    EXPECT_TRUE(s.a->inQueue.empty()) << c.what;
    EXPECT_TRUE(s.oa.messages.empty()) << c.what;
    // Good packets in a later write are served.
    WriteAll(s.raw, Wire(FOURCC("good"), 0, Bytes("fine"), 4, 1, 1));
    ASSERT_TRUE(s.Pump([&] { return !s.oa.messages.empty(); }, 50)) << c.what;
    EXPECT_EQ(s.oa.messages[0].text(), "fine") << c.what;
  }
}

TEST(ClsPipe, ReplaceWhileBusyKeepsOnlyTheNewest) {
  SocketPipes s;
  ASSERT_TRUE(s.a && s.b);
  const std::vector<u8> big = Random(50000);
  Send(s.a, FOURCC("bulk"), big);
  // An output pass alone puts the first packet of 'bulk' in flight, which keeps the pipe busy
  // while the states are queued.
  CLS_PROCESS_PIPE_OUT_PACKETS(s.a, nullptr, nullptr, nullptr);  // first packet in flight
  // Three messages of one type, each of 7 characters. Each takes the place of the one still
  // waiting, so state 3 alone is left to send.
  for (const char* st : {"state 1", "state 2", "state 3"})
    CLS_PAD_MAKE_EXTENDED(&s.a->outQueue, s.a, st, 7, FOURCC("stat"), u16(s.a->largest), 0, 0, 1, nullptr);
  ASSERT_TRUE(s.Pump([&] { return s.ob.messages.size() == 2; }));
  // Replacement touches waiting messages of the same type; the message being sent arrives
  // undamaged.
  EXPECT_EQ(s.ob.messages[0].data, big);
  EXPECT_EQ(s.ob.messages[1].text(), "state 3");
}

CLS_PIPE* gChainPipe = nullptr;
// Returning 1 takes the message and its data block with it, so the block is freed here. Returning
// 0 passes the message on, and the data must then be left alone for whoever comes next.
u8 TakeQlx(void* ref, u32 type, void* data, u32, CLS_PIPE* pipe) {
  if (type != FOURCC("qlx ")) return 0;
  gChainPipe = pipe;
  ++*static_cast<int*>(ref);
  MEM_DISPOSE_PTR(&data);
  return 1;
}

TEST(ClsPipe, DataChainTakesMessagesBeforeTheOwner) {
  SocketPipes s;
  ASSERT_TRUE(s.a && s.b);
  int taken = 0, inactive = 0;
  // Both links use the same function and differ in ref and the last argument, so the counters tell
  // which of them ran.
  ASSERT_EQ(CLS_PIPE_INSTALL_DATA_CHAIN(s.b, TakeQlx, &inactive, 1), 1);
  ASSERT_EQ(CLS_PIPE_INSTALL_DATA_CHAIN(s.b, TakeQlx, &taken, 0), 1);
  Send(s.a, FOURCC("qlx "), Bytes("play"));
  Send(s.a, FOURCC("else"), Bytes("other"));
  ASSERT_TRUE(s.Pump([&] { return s.ob.messages.size() == 1; }));
  EXPECT_EQ(taken, 1);
  EXPECT_EQ(inactive, 0);
  EXPECT_EQ(gChainPipe, s.b);
  EXPECT_EQ(s.ob.messages[0].type, FOURCC("else"));
  // The function alone would fit both links; ref picks the one to remove.
  EXPECT_EQ(CLS_PIPE_UNINSTALL_DATA_CHAIN(s.b, TakeQlx, &taken), 1);
  // The other link, installed with 1, is still in the chain, yet this message reaches the owner.
  // That link is passed over, not merely placed behind the first.
  Send(s.a, FOURCC("qlx "), Bytes("stop"));
  ASSERT_TRUE(s.Pump([&] { return s.ob.messages.size() == 2; }));
  EXPECT_EQ(taken, 1);
}

TEST(ClsPipe, KeepAlivePollsAtTheIntervalAndClosesAtTwice) {
  // Created before the pipes, so that the time of opening is taken from the same clock as the
  // passes.
  FakeClock clock;
  SocketPipes s(false);
  ASSERT_TRUE(s.a);
  s.a->flags |= CLS_PIPE_F_KEEPALIVE;
  s.a->keepAlive = 60;
  // Opened now: the first pass polls.
  s.Pump(1);
  std::vector<u8> w = ReadAvailable(s.raw);
  // A header of 44 bytes and a payload of 16.
  ASSERT_EQ(w.size(), 60u);
  EXPECT_EQ(std::string(w.begin() + 20, w.begin() + 24), "POLL");
  EXPECT_EQ(w[27], CLS_PF_POLL_REQ);
  // The peer answers; it then falls silent.
  WriteAll(s.raw, Wire(CLS_TYPE_POLL, CLS_PF_POLL_REPLY, std::vector<u8>(16, 0), 16, 1, 1));
  s.Pump(2);
  EXPECT_TRUE(s.a->flags & CLS_PIPE_F_POLL_REPLY);
  // Counted from the peer's reply at 0: nothing at 59 s, a poll at 60 s, still open at 119 s,
  // closed at 120 s. Our own poll does not restart the count.
  clock.Advance(59);
  s.Pump(3);
  EXPECT_TRUE(ReadAvailable(s.raw).empty());
  clock.Advance(1);
  s.Pump(1);
  EXPECT_EQ(ReadAvailable(s.raw).size(), 60u);  // 60 s after its last packet
  clock.Advance(59);
  s.Pump(3);
  EXPECT_TRUE(CLS_PIPE_IS_OPEN(s.a));
  clock.Advance(1);
  s.Pump(1);
  EXPECT_FALSE(CLS_PIPE_IS_OPEN(s.a));  // 120 s after it
  EXPECT_EQ(s.oa.statuses.back(), CLS_ST_CLOSED);
}

TEST(ClsPipe, KeepAliveOnASilentPeerClosesAfterOneInterval) {
  FakeClock clock;
  SocketPipes s(false);
  ASSERT_TRUE(s.a);
  s.a->flags |= CLS_PIPE_F_KEEPALIVE | CLS_PIPE_F_REOPEN;
  // An interval of 0 stands for the default of 60 s.
  s.a->keepAlive = 0;  // 60 s
  s.Pump(1);
  clock.Advance(59);
  s.Pump(1);
  EXPECT_TRUE(CLS_PIPE_IS_OPEN(s.a));
  clock.Advance(1);
  s.Pump(1);
  // This peer has sent nothing since the opening, so the first poll goes unanswered and one
  // interval is enough; a peer that has answered gets two.
  EXPECT_FALSE(CLS_PIPE_IS_OPEN(s.a));
  // The owner hears a plain close although the pipe is marked to reconnect, unlike a drop reported
  // by the transport, which gives CLS_ST_CLOSED_RECONNECT.
  EXPECT_EQ(s.oa.statuses.back(), CLS_ST_CLOSED);
  EXPECT_TRUE(s.a->flags & CLS_PIPE_F_RECONNECT);  // reopens automatically
  EXPECT_TRUE(s.a->flags & CLS_PIPE_F_REOPEN);
}

TEST(ClsPipe, PollRoundTripSetsTheServerClock) {
  FakeClock clock;
  SocketPipes s;
  ASSERT_TRUE(s.a && s.b);
  // b plays the server, whose time the client takes from the poll reply.
  s.b->flags |= CLS_PIPE_F_SERVER;
  const ZKT sent = FakeClock::now;
  CLS_PAD_SND_POLL(s.a);
  // Client's request out, the server's reply back, each pass 2 s later.
  for (int i = 0; i < 6 && !s.oa.has(CLS_ST_SRV_TIME); ++i) {
    CLS_PROCESS_PIPE_PACKETS(s.a, DataProc, nullptr, &s.oa);
    clock.Advance(1);
    CLS_PROCESS_PIPE_PACKETS(s.b, DataProc, nullptr, &s.ob);
    clock.Advance(1);
  }
  ASSERT_TRUE(s.oa.has(CLS_ST_SRV_TIME));
  // The server stamped its time between request and reply; half the round
  // trip is added to it.
  ZKD d{};
  // How many passes the trip takes is left open, so only the bounds are tested: later than the
  // request and earlier than the present moment.
  EXPECT_EQ(ZKT_COMPARE(&gSRV_TIME, &sent, &d), 1);
  EXPECT_GT(ZKD_TO_FRAMES(&d), 0u);
  const ZKT now = FakeClock::now;
  EXPECT_EQ(ZKT_AFTER(&now, &gSRV_TIME), 1);
}

TEST(ClsPipe, ConfigurationPacket) {
  struct Case {
    const char* what;
    bool serverSide;
    CLS_CONFIG config;
    // The bits that must be on and those that must be off afterwards; bits in neither are not
    // checked. In the first case file compression 2 appears at bit 9 and message compression 1 at
    // bit 12.
    u32 flagsSet, flagsClear;
    // An offer of 10 is raised to 45, one header and one byte, the least that can still carry
    // data. An offer of 0 leaves 8192.
    u32 largest;
    u32 keepAlive;
  } cases[] = {
      {"client adopts the server's settings", false, {5, 2, 1, 1, 1, CLS_PLATFORM_MAC, 0x12345678, 30, 4000, 0, 0, 0},
       CLS_PIPE_F_PCKS | (2u << 9) | CLS_PIPE_F_FILE_SCRAMBLE | (1u << 12) | CLS_PIPE_F_MSG_SCRAMBLE, 0, 4000, 30},
      {"version 4: nothing encapsulated", false, {4, 0, 0, 0, 0, CLS_PLATFORM_MAC, 1, 0, 0, 0, 0, 0}, 0,
       CLS_PIPE_F_PCKS | CLS_PIPE_F_MSG_COMP, 8192, 0},
      {"server side keeps its settings", true, {5, 2, 1, 2, 1, CLS_PLATFORM_MAC, 1, 99, 2000, 0, 0, 0},
       CLS_PIPE_F_PCKS, CLS_PIPE_F_MSG_COMP | CLS_PIPE_F_FILE_COMP | CLS_PIPE_F_MSG_SCRAMBLE, 2000, 7},
      {"tiny packet size clamped", false, {5, 0, 0, 0, 0, CLS_PLATFORM_MAC, 1, 0, 10, 0, 0, 0}, 0, 0, 45, 0},
      {"same-machine offer not taken", false, {5, 0, 0, 0, 0, CLS_PLATFORM_MAC, 0, 0, 0, 4242, 0, 77}, 0,
       CLS_PIPE_F_LOCAL, 8192, 0},
  };
  for (const Case& c : cases) {
    SocketPipes s(false);
    ASSERT_TRUE(s.a);
    if (c.serverSide) {
      s.a->flags |= CLS_PIPE_F_SERVER;
      // Differs from the 99 the peer offers, so a server that adopted the peer's interval would be
      // noticed. The server does take over the packet size and the consent to PCKS.
      s.a->keepAlive = 7;
    }
    u8 payload[40];
    CLS_CONFIG_TO_WIRE(&c.config, payload);
    WriteAll(s.raw, Wire(CLS_TYPE_NILL, CLS_PF_CONFIG, std::vector<u8>(payload, payload + 40), 40, 1, 1));
    s.Pump(2);
    EXPECT_TRUE(s.oa.has(CLS_ST_CONFIG)) << c.what;
    EXPECT_EQ(s.a->flags & c.flagsSet, c.flagsSet) << c.what;
    EXPECT_EQ(s.a->flags & c.flagsClear, 0u) << c.what;
    EXPECT_EQ(s.a->largest, c.largest) << c.what;
    EXPECT_EQ(s.a->keepAlive, c.keepAlive) << c.what;
    EXPECT_EQ(s.a->peerHardware, c.config.hardwareAdr) << c.what;
    EXPECT_EQ(s.a->peerPlatform, CLS_PLATFORM_MAC) << c.what;
  }
}

std::string gIdentName, gIdentName2;
u32 gIdentValue = 0;
void IdentStatus(CLS_PIPE* pipe, i16 message, void* ud) {
  // Passed on first, so the owner's list of statuses stays complete.
  StatusProc(pipe, message, ud);
  if (message != CLS_ST_IDENT || !pipe->ident) return;
  // The names are copied during the call because the pipe no longer holds ident once the pass is
  // over. Each slot is 64 bytes, a length byte and then the text.
  gIdentName.assign(reinterpret_cast<const char*>(pipe->ident + 1), pipe->ident[0]);
  gIdentName2.assign(reinterpret_cast<const char*>(pipe->ident + 65), pipe->ident[64]);
  // Copied as a native number. The wire bytes 0, 0, 1, 2 must give 0x0102, so the field has to be
  // in host order before this call.
  std::memcpy(&gIdentValue, pipe->ident + 128, 4);
}

TEST(ClsPipe, IdentificationNamesStayInTheirSlots) {
  SocketPipes s(false);
  ASSERT_TRUE(s.a);
  s.a->status = IdentStatus;
  std::vector<u8> payload(144, 'q');
  payload[0] = 200;  // claims more than its 64-byte slot
  payload[64] = 3;
  payload[128] = 0;
  payload[129] = 0;
  payload[130] = 1;
  payload[131] = 2;
  WriteAll(s.raw, Wire(6, CLS_PF_PRIVATE, payload, 144, 1, 1));
  s.Pump(2);
  ASSERT_TRUE(s.oa.has(CLS_ST_IDENT));
  // The length of 200 is cut to 63, the slot less its length byte; more would run into the second
  // name.
  EXPECT_EQ(gIdentName, std::string(63, 'q'));
  EXPECT_EQ(gIdentName2, "qqq");
  EXPECT_EQ(gIdentValue, 0x0102u);
  EXPECT_EQ(s.a->ident, nullptr);
}

TEST(ClsPipe, RemoteAdministrationOnlyFromThisHost) {
  // A dummy pipe's peer is nowhere: refused. A local socket of this user: taken.
  CLS_PIPE* list = nullptr;
  CLS_PIPE* dummy = CLS_PIPE_NEW(&list, CLS_KIND_DUMMY, nullptr, nullptr, 0, 0);
  ASSERT_TRUE(dummy);
  // Builds a packet as if it had just been read in full, which lets the test call the handler for
  // complete packets without a wire. The handler takes over the packet.
  auto privatePacket = [](CLS_PIPE* pipe, u32 number) {
    auto p = std::make_unique<CLS_PACKET>();
    p->h.magic = CLS_PACK_MAGIC;
    p->h.type = number;
    p->h.flags = CLS_PF_PRIVATE;
    p->h.count = p->h.index = 1;
    p->pipe = pipe;
    return p;
  };
  MessageLog log;
  for (u32 n : {1u, 2u, 3u, 4u}) {
    // Without this the refusal of the first packet would satisfy the check for the other three.
    log.Clear();
    _CLS_PROCESS_PIPE_IN_COMPLETE(privatePacket(dummy, n), dummy, nullptr, nullptr, nullptr);
    EXPECT_TRUE(log.Has("Remote administration refused")) << n;
  }
  gCLSDATA->allowRemoteAdmin = 1;
  log.Clear();
  _CLS_PROCESS_PIPE_IN_COMPLETE(privatePacket(dummy, 1), dummy, nullptr, nullptr, nullptr);
  EXPECT_FALSE(log.Has("refused"));
  // The setting is global. Left on, it would let the next part pass without testing the local
  // socket.
  gCLSDATA->allowRemoteAdmin = 0;
  CLS_PIPE_KILL(dummy, &list);

  SocketPipes s(false);
  ASSERT_TRUE(s.a);
  log.Clear();
  _CLS_PROCESS_PIPE_IN_COMPLETE(privatePacket(s.a, 1), s.a, nullptr, nullptr, nullptr);
  EXPECT_FALSE(log.Has("refused"));
  // Packets 9, 10 and 11 go to the application hook as 19, 20 and 23.
  for (u32 n : {9u, 10u}) _CLS_PROCESS_PIPE_IN_COMPLETE(privatePacket(s.a, n), s.a, nullptr, nullptr, nullptr);
  auto app = privatePacket(s.a, 11);
  app->payload.assign(64, 0);
  app->payload[3] = 1;
  _CLS_PROCESS_PIPE_IN_COMPLETE(std::move(app), s.a, nullptr, nullptr, nullptr);
  std::vector<u16> seen;
  // The log holds hook messages of other kinds too, so just these three are picked out, in the
  // order they came.
  for (u16 m : MessageLog::hooks)
    if (m == 19 || m == 20 || m == 23) seen.push_back(m);
  EXPECT_EQ(seen, (std::vector<u16>{19, 20, 23}));
}

int gQuitsAsked = 0;
// Counts the request and refuses it, so the test process survives being told to quit.
u8 RefuseQuit() {
  ++gQuitsAsked;
  return 0;
}

TEST(ClsPipe, AQuitFromThisHostRunsAfterThePassThatReadIt) {
  SocketPipes s(false);
  ASSERT_TRUE(s.a);
  MessageLog log;
  // The shell table is shared by the whole process, so the real function is kept and put back at
  // the end.
  auto* saved = gZK_SHELL.killAp;
  gZK_SHELL.killAp = RefuseQuit;
  gQuitsAsked = 0;
  WriteAll(s.raw, Wire(3, CLS_PF_PRIVATE, {}, 0, 1, 1));
  WriteAll(s.raw, Wire(FOURCC("next"), 0, Bytes("after"), 5, 1, 1));
  s.Pump(5);
  // Read, and the pipe served on; nothing of the application was killed
  // inside the packet pass.
  EXPECT_EQ(gQuitsAsked, 0);
  ASSERT_EQ(s.oa.messages.size(), 1u);
  // The main loop's next passes carry it out, once.
  for (int i = 0; i < 3; ++i) _ZK_ASYNC_TASKS(0);
  EXPECT_EQ(gQuitsAsked, 1);
  gZK_SHELL.killAp = saved;
}

TEST(ClsPipe, AFlushDiscardsWhatWaitsNowAndTheOldestFirst) {
  SocketPipes s(false);
  ASSERT_TRUE(s.a);
  // A flush that the last pass could not finish: the bytes it still owes
  // go before anything is read, and nothing more.
  const std::vector<u8> stale(3000, 0x5A);
  WriteAll(s.raw, stale);
  WriteAll(s.raw, Wire(FOURCC("good"), 0, Bytes("fine"), 4, 1, 1));
  // Exactly the stale bytes. One byte fewer would leave junk before the good header, one more
  // would cut into it.
  s.a->flushLeft = u32(stale.size());
  ASSERT_TRUE(s.Pump([&] { return !s.oa.messages.empty(); }, 20));
  EXPECT_EQ(s.oa.messages[0].text(), "fine");
  EXPECT_FALSE(CLS_PIPE_FLUSHING(s.a));

  // A peer that never stops sending: the flush takes what was there when it
  // began and returns.
  std::atomic<bool> talk{true};
  std::thread talker([&] {
    const std::vector<u8> junk(4096, 0x77);
    while (talk) {
      // Must not block: with the socket full the thread would otherwise never see talk change, and
      // join would hang.
      if (send(s.raw, junk.data(), junk.size(), MSG_DONTWAIT) < 0) std::this_thread::yield();
    }
  });
  while (ReadAvailableCount(s.a) == 0) std::this_thread::yield();
  for (int i = 0; i < 20; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    CLS_PIPE_FLUSH(s.a);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(took, std::chrono::milliseconds(100)) << i;
  }
  talk = false;
  // The thread uses s.raw, so it has to end before the fixture does.
  talker.join();
  EXPECT_TRUE(CLS_PIPE_IS_OPEN(s.a));
}

TEST(ClsPipe, StopPacketAbandonsThePacketState) {
  SocketPipes s(false);
  ASSERT_TRUE(s.a);
  Send(s.a, FOURCC("wait"), Random(30000));
  s.a->flags |= CLS_PIPE_F_STOPPED;  // nothing goes out while stopped
  WriteAll(s.raw, Wire(FOURCC("part"), 0, Bytes("ab"), 4, 2, 1));
  s.a->flags &= ~CLS_PIPE_F_STOPPED;
  WriteAll(s.raw, Wire(FOURCC("stop"), CLS_PF_STOP, {}, 0, 1, 1));
  CLS_PROCESS_PIPE_IN_PACKETS(s.a, DataProc, nullptr, &s.oa);
  // The stop packet sets the flag and empties both queues: the half message that came in and the
  // 30000 bytes still to be sent.
  EXPECT_TRUE(s.a->flags & CLS_PIPE_F_STOPPED);
  EXPECT_TRUE(s.a->inQueue.empty());
  EXPECT_TRUE(s.a->outQueue.empty());
  s.Pump(1);
  // The stop lasts until the next full pass, which clears the flag.
  EXPECT_FALSE(s.a->flags & CLS_PIPE_F_STOPPED);
}

TEST(ClsPipe, PeerClosingReportsOnceAndCleansUp) {
  SocketPipes s(false);
  ASSERT_TRUE(s.a);
  // Not the default, so that the return to 8192 after the close can be seen.
  s.a->largest = 4000;
  Send(s.a, FOURCC("left"), Random(100));
  close(s.raw);
  // Marks the descriptor as closed, so that it is not closed a second time.
  s.raw = -1;
  // More passes than the close needs, to show that later ones do not report it again.
  s.Pump(3);
  EXPECT_FALSE(CLS_PIPE_IS_OPEN(s.a));
  int closes = 0;
  for (i16 st : s.oa.statuses) closes += st == CLS_ST_CLOSED;
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(s.a->largest, 8192u);
  EXPECT_TRUE(s.a->outQueue.empty());
}

}  // namespace

namespace {

TEST(ClsPipe, DroppedConnectionReopensEveryTenSeconds) {
  FakeClock clock;
  CLS_PIPE* list = nullptr;
  Owner o;
  CLS_PIPE* p = CLS_PIPE_NEW(&list, CLS_KIND_DUMMY, StatusProc, &o, 0, 0);
  ASSERT_TRUE(p);
  CLS_ADR adr;
  CLS_ADR_INIT(&adr);
  ASSERT_EQ(CLS_PIPE_OPEN(p, &adr), 1);
  p->flags |= CLS_PIPE_F_REOPEN;
  // The connection drops under us, as a transport reports it.
  p->flags &= ~CLS_PIPE_F_OPEN;
  p->flags |= CLS_PIPE_F_RECONNECT;
  CLS_PIPE_REPORT_CLOSED(p);
  EXPECT_EQ(o.statuses.back(), CLS_ST_CLOSED_RECONNECT);
  // 9 s after the drop nothing happens; at 10 s the idle call opens the pipe again, with no
  // address passed in.
  clock.Advance(9);
  CLS_PIPE_IDLE(p);
  EXPECT_FALSE(CLS_PIPE_IS_OPEN(p));
  clock.Advance(1);
  CLS_PIPE_IDLE(p);
  EXPECT_TRUE(CLS_PIPE_IS_OPEN(p));
  EXPECT_EQ(o.statuses.back(), CLS_ST_REOPENED);
  EXPECT_FALSE(p->flags & CLS_PIPE_F_RECONNECT);
  // An explicit close reports 4 and keeps the reopen flag as it was.
  CLS_PIPE_CLOSE(p);
  EXPECT_EQ(o.statuses.back(), CLS_ST_CLOSED);
  EXPECT_TRUE(p->flags & CLS_PIPE_F_REOPEN);
  // The complete list in order, so an extra or repeated status fails as well.
  EXPECT_EQ(o.statuses, (std::vector<i16>{CLS_ST_OPENED, CLS_ST_CLOSED_RECONNECT, CLS_ST_REOPENED, CLS_ST_CLOSED}));
  CLS_PIPE_KILL(p, &list);
}

}  // namespace
