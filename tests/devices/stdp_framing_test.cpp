// The six framings on byte tables: what a command becomes on the wire, and
// what received bytes make of the command in flight (controller) or hand to
// the command hook (slave).
#include <string>

#include "core/mem/mem.h"
#include "devices/stdp/stdp.h"
#include "stdp_support.h"

namespace {

using stdptest::Bytes;
using stdptest::Owner;

// The bytes of s without a terminating zero, so an expected AMP frame ends with its "\n".
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// n consecutive values from first on, wrapping past 0xFF to 0: Seq(3, 0x20) is 20 21 22. Seq(0, x)
// is empty.
Bytes Seq(u32 n, u8 first) {
  Bytes b;
  for (u32 i = 0; i < n; ++i) b.push_back(u8(first + i));
  return b;
}

// A port without a pipe: the tests call its framing directly.
class Framing : public zkcore::CoreTest {
 protected:
  // Collects what the port reports. The port and each queued command get its address, so the loops
  // empty it by assignment and leave the object in place.
  Owner owner;
  // Owned by the fixture, one port at a time. Make overwrites this pointer without killing what it
  // holds, so the loops call STDP_PORT_KILL before each Make. In the first round that call gets a
  // null port.
  STDP_PORT* port = nullptr;

  // Builds a port for one framing and role. The ASSERT inside ends only this helper, not the test
  // that called it.
  void Make(u32 protocol, u8 role, u8 unit = 0, u8 ampPort = 0, u8 trace = 0) {
    STDP_CONFIG c = stdptest::Config(protocol, role, unit, ampPort);
    c.trace = trace;
    // The null second argument is the missing pipe. The command hook goes in for a slave only; a
    // controller reports through the Completion callback given with each command.
    port = STDP_PORT_NEW(&c, nullptr, Owner::Status, &owner, role == STDP_ROLE_SLAVE ? Owner::Command : nullptr);
    ASSERT_TRUE(port);
  }
  // The port goes before the base class tears down what CoreTest set up.
  void TearDown() override {
    STDP_PORT_KILL(&port);
    zkcore::CoreTest::TearDown();
  }
  // Queues a command, takes it in flight and packs it: the frame, empty
  // when the framing cannot frame it.
  Bytes Pack(u8 cmd1, u8 cmd2, const Bytes& data, u8 form = 0) {
    // AMP has its own queueing call, which takes a 16-bit count and the form. The other framings
    // go through STDP_CMD_TYPE1 with an 8-bit count, so a case for them can carry at most 255 data
    // bytes, and their form is not used.
    const u8 ok = port->config.protocol == STDP_PROTO_AMP
                      ? STDP_CMD_AMP(port, FOURCC("test"), cmd1, cmd2, data.data(), u16(data.size()), 0,
                                     Owner::Completion, &owner, nullptr, form)
                      : STDP_CMD_TYPE1(port, FOURCC("test"), cmd1, cmd2, data.data(), u8(data.size()), 0,
                                       Owner::Completion, &owner, nullptr);
    // Queueing succeeds even for data the framing cannot carry. The refusal shows only when the
    // packer runs, as an empty frame.
    EXPECT_TRUE(ok);
    // The head of the queue is the command just queued, provided the queue was empty before. Tests
    // therefore pack one command per port.
    STDP_CMD* c = port->cmdQueue;
    MEM_LLD_UNLINK(c, &port->cmdQueue);
    // Set by hand, since no pipe drives the port here. Feed later takes the controller's record
    // from this field, so a reply test has to call Pack first.
    port->inFlight = c;
    // Cleared before packing, so a packer that refuses the command leaves length 0 and not the
    // length of an earlier frame.
    port->sendLength = 0;
    port->packer(port, c);
    return Bytes(port->sendBuf, port->sendBuf + port->sendLength);
  }
  // Feeds one read to the parser with the port's record.
  void Feed(Bytes read) {
    // A slave parses into its standing receive record, a controller into the command awaiting its
    // reply. The check below stops a Feed on a controller with nothing in flight before the parser
    // sees a null record.
    STDP_CMD* rec = port->config.role == STDP_ROLE_SLAVE ? port->rx : port->inFlight;
    ASSERT_TRUE(rec);
    // read is a copy made for this call, so the parser gets a writable buffer and the case tables
    // stay as they are.
    port->parser(port, rec, read.data(), u32(read.size()));
  }
  // Drains pending messages into gLines first, then looks for text anywhere within a line. It sees
  // all lines gathered since the last clear, so a loop that checks messages per case must clear
  // gLines between cases.
  bool Logged(const std::string& text) {
    zkcore::Drain();
    for (const auto& l : zkcore::gLines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};

// --- Commands to frames ---------------------------------------------------------

struct PackCase {
  const char* name;
  u32 protocol;
  u8 cmd1, cmd2;
  Bytes data;
  // Not the same as a short frame: Pack returns no bytes at all on a refusal.
  Bytes frame;  // empty: the framing refuses it (the command would complete with 9)
  // form reaches only the AMP call, while unit and ampPort go into the port's configuration. Rows
  // that leave them out get 0.
  u8 form = 0, unit = 0, ampPort = 0;
};

TEST_F(Framing, CommandsBecomeTheirFrames) {
  // Numbers to check rows by. VDCP unit 3: count 04 is two command bytes plus two data bytes;
  // 23+44+01+02 = 6A, and 100-6A gives the checksum 96. VSR adds the count byte too: 03+60+10+20 =
  // 93, so 6D. Probel 6 sums to 0x80: 01+02+03 = 06, so 7A. Probel 7 counts and sums a doubled
  // 0x10 once: 01+10+05 and count 03 make 19, so E7. AMP writes its length as four decimal digits:
  // "A2010003AB001F" is 14 characters, so 0014.
  const PackCase cases[] = {
      {"vtr play", STDP_PROTO_VTR, 2, 0x01, {}, {0x20, 0x01, 0x21}},
      {"vtr 15 data bytes", STDP_PROTO_VTR, 4, 0x30, Seq(15, 1),
       [] {
         // 0x4F holds cmd1 4 in the high nibble and the count 15 in the low one, the largest count
         // a nibble can hold. The next row, with 16 bytes, is therefore refused.
         Bytes f{0x4F, 0x30};
         // Starts at 7F; the data 1 to 15 add 78, so the last byte is F7.
         u8 sum = 0x4F + 0x30;
         // The comma keeps both steps in the loop body: each data byte is appended and added to
         // the sum.
         for (u8 i = 1; i <= 15; ++i) f.push_back(i), sum = u8(sum + i);
         f.push_back(sum);
         return f;
       }()},
      {"vtr 16 data bytes do not fit the count nibble", STDP_PROTO_VTR, 4, 0x30, Seq(16, 1), {}},
      {"vdcp unit 0", STDP_PROTO_VDCP, 2, 0x10, {}, {0x02, 0x02, 0x20, 0x10, 0xD0}},
      {"vdcp unit 3 with data", STDP_PROTO_VDCP, 2, 0x44, {0x01, 0x02}, {0x02, 0x04, 0x23, 0x44, 0x01, 0x02, 0x96}, 0, 3},
      {"vdcp acknowledge", STDP_PROTO_VDCP, STDP_SPECIAL, STDP_SPECIAL_ACK, {}, {0x04}},
      {"vdcp negative acknowledge", STDP_PROTO_VDCP, STDP_SPECIAL, STDP_SPECIAL_NAK, {}, {0x05, 0x01}},
      {"vdcp 116 data bytes overflow the send buffer", STDP_PROTO_VDCP, 2, 0x10, Seq(116, 0), {}},
      {"amp short", STDP_PROTO_AMP, 2, 0x01, {}, Text("CMDS00042001\n")},
      {"amp long form 1", STDP_PROTO_AMP, 0xA, 0x01, {0xAB, 0x00, 0x1F}, Text("CMDS0014A2010003AB001F\n"), 1},
      {"amp long form 3", STDP_PROTO_AMP, 0x4, 0x20, {0x10}, Text("CMDS00104C20000110\n"), 3},
      {"amp create port digit 0", STDP_PROTO_AMP, STDP_SPECIAL, STDP_SPECIAL_CRAT, {}, Text("CRAT00014\n")},
      {"amp create port digit 1", STDP_PROTO_AMP, STDP_SPECIAL, STDP_SPECIAL_CRAT, {}, Text("CRAT0007204Vtr1\n"), 0,
       0, 1},
      {"amp stop", STDP_PROTO_AMP, STDP_SPECIAL, STDP_SPECIAL_STOP, {}, Text("STOP0000\n")},
      {"amp short with 16 bytes", STDP_PROTO_AMP, 2, 0x01, Seq(16, 0), {}},
      {"amp long with 117 bytes", STDP_PROTO_AMP, 2, 0x01, Seq(117, 0), {}, 1},
      {"vsr 0x61 has no cmd2", STDP_PROTO_VSR, 0x61, 0x99, {0x05}, {0x02, 0x03, 0x60, 0x61, 0x05, 0x37}},
      {"vsr with cmd2", STDP_PROTO_VSR, 0x10, 0x20, {}, {0x02, 0x03, 0x60, 0x10, 0x20, 0x6D}},
      {"vacp", STDP_PROTO_VACP, 3, 4, {0x09}, {0x03, 0x03, 0x04, 0x09}},
      {"vacp acknowledge", STDP_PROTO_VACP, STDP_SPECIAL, STDP_SPECIAL_ACK, {}, {0x04}},
      {"vacp negative acknowledge", STDP_PROTO_VACP, STDP_SPECIAL, STDP_SPECIAL_NAK, {0x11}, {0x05, 0x11}},
      {"probel 6", STDP_PROTO_PROBEL6, 0x01, 0, {0x02, 0x03}, {0xFF, 0x01, 0x02, 0x03, 0x7A}},
      {"probel 7 doubles 0x10", STDP_PROTO_PROBEL7, 0x01, 0, {0x10, 0x05},
       {0x10, 0x02, 0x01, 0x10, 0x10, 0x05, 0x03, 0xE7, 0x10, 0x03}},
      {"probel 7 with 14 data bytes", STDP_PROTO_PROBEL7, 0x01, 0, Seq(14, 0x20), {}},
  };
  for (const PackCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a new port, so no queue, record or parser state carries over from the
    // case before.
    STDP_PORT_KILL(&port);
    Make(c.protocol, STDP_ROLE_CONTROLLER, c.unit, c.ampPort);
    EXPECT_EQ(Pack(c.cmd1, c.cmd2, c.data, c.form), c.frame);
    // Holds for refused commands too, whose length is 0.
    EXPECT_LE(port->sendLength, port->sendSize);
  }
  zkcore::Drain();
}

// Form 2 puts E in the low nibble of the first command byte, giving 4E. Then come cmd2 40, the
// four-digit count 0001 and the data 01: ten characters, hence the length 0010.
TEST_F(Framing, AnAmpRecordPrepareIsLoggedWithItsBytes) {
  Make(STDP_PROTO_AMP, STDP_ROLE_CONTROLLER);
  EXPECT_EQ(Pack(0x4, 0x40, {0x01}, 2), Text("CMDS00104E40000101\n"));
  EXPECT_TRUE(Logged("[STDP] AMP Record Prepare"));
}

// Checks each data limit against the buffer allocated for its protocol, from both sides: the
// longest command must fit, and it must leave at most two bytes unused.
TEST_F(Framing, TheLongestCommandsFillTheirSendBuffersExactly) {
  struct Case {
    u32 protocol;
    u32 data;
    u8 form;
  } cases[] = {
      {STDP_PROTO_VDCP, STDP_VDCP_DATA_MAX, 0}, {STDP_PROTO_AMP, STDP_AMP_LONG_DATA_MAX, 2},
      {STDP_PROTO_VACP, STDP_VACP_DATA_MAX, 0}, {STDP_PROTO_PROBEL7, STDP_PROBEL7_DATA_MAX, 0},
      {STDP_PROTO_PROBEL6, STDP_PROBEL6_DATA_MAX, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.protocol);
    STDP_PORT_KILL(&port);
    Make(c.protocol, STDP_ROLE_CONTROLLER);
    // Data starts at 0x20 because Probel 7 sends a 0x10 twice. Its limit lies below 14 bytes, so
    // this run holds no 0x10 and the frame length depends on the data count alone.
    const Bytes f = Pack(0x2, 0x01, Seq(c.data, 0x20), c.form);
    // Needed beside the bound below, which an empty frame from a refused command would meet as
    // well.
    EXPECT_FALSE(f.empty());
    EXPECT_LE(f.size(), port->sendSize);
    EXPECT_GE(f.size() + 2, port->sendSize);  // nearly full: the limit is the buffer, not less
  }
  zkcore::Drain();
}

// --- Replies to completions (controller role) -----------------------------------

struct ReplyCase {
  const char* name;
  u32 protocol;
  std::vector<Bytes> reads;  // one parser call each
  // 8 stands for a reply and 10 for a negative acknowledge, except that Probel 7's 10 15 also
  // reports 8. An empty list means the hook was not called, and then count and data are not
  // compared.
  std::vector<u32> codes;    // completions in order
  u32 count;                 // of the last completion
  Bytes data;                // of the last completion
  // Independent of codes: a bad checksum gives no completion and leaves the command in flight,
  // while a VACP reply ends it with no completion either.
  bool stillInFlight;        // the command stays for a resend
  // An int, so that -1 can mean "not checked": 0 is a real type (VDCP acknowledge), and VSR types
  // go up to 0x90.
  int replyType = -1;        // the record's reply type afterwards, when checked
  // Part of a line expected in the log; null skips the check.
  const char* message = nullptr;
};

// Each case packs the same command (2, 01) to have one in flight, feeds the reads one by one, then
// checks the completions, where the command's record ended up, and optionally its reply type and a
// log line.
TEST_F(Framing, RepliesCompleteTheCommandInFlight) {
  // 0x74 announces four data bytes in its low nibble. The sum 74+04+0A gives 82, the byte the
  // two-read case spells out.
  const Bytes vtrTime = {0x74, 0x04, 0x01, 0x02, 0x03, 0x04, u8(0x74 + 0x04 + 10)};
  // The low nibble F of 0x7F announces 15 data bytes, the most a VTR frame can carry.
  Bytes vtr15{0x7F, 0x20};
  vtr15.insert(vtr15.end(), 15, 0x55);
  // 7F+20 = 9F and 15 times 55 = 4FB; together 59A, of which the low byte 9A is sent.
  vtr15.push_back(u8(0x7F + 0x20 + 15 * 0x55));
  Bytes probelLong{0x10, 0x02};
  // 300 bytes without a 0x10, so no end pair can close the frame and the parser has to give up by
  // itself.
  probelLong.insert(probelLong.end(), 300, 0x01);
  // Wrong counts, traced for VDCP: with count 03 the parser takes 80 10 01 as the frame and 02 as
  // its checksum, but 80+10+01 = 91 needs 6F, so it fails. With count 05 it takes 6D as a third
  // data byte and goes on waiting for a checksum, so nothing is reported. A nak's bits decide
  // between resend and end: a VTR 04 (checksum) keeps the command in flight, 01 (undefined) ends
  // it.
  const ReplyCase cases[] = {
      {"vtr acknowledge", STDP_PROTO_VTR, {{0x10, 0x01, 0x11}}, {8}, 0, {}, false, 1},
      {"vtr checksum nak is resent", STDP_PROTO_VTR, {{0x11, 0x12, 0x04, 0x27}}, {10}, 1, {0x04}, true, 1,
       "[STDP RS422S] VTR Nack: Checksum Error"},
      {"vtr undefined command ends it", STDP_PROTO_VTR, {{0x11, 0x12, 0x01, 0x24}}, {10}, 1, {0x01}, false, 1,
       "[STDP RS422S] VTR Nack: Undefined Cmd"},
      {"vtr data reply in two reads", STDP_PROTO_VTR, {{0x74, 0x04, 0x01}, {0x02, 0x03, 0x04, 0x82}}, {8}, 4,
       {1, 2, 3, 4}, false, 7},
      {"vtr second frame of a read is not this command's", STDP_PROTO_VTR,
       {{0x10, 0x01, 0x11, 0x74, 0x04, 1, 2, 3, 4, 0x82}}, {8}, 0, {}, false},
      {"vtr wrong checksum is no reply", STDP_PROTO_VTR, {{0x10, 0x01, 0x12}}, {}, 0, {}, true, -1,
       "[STDP RS422S] VTR Checksum Error"},
      {"vtr wrong checksum, then the reply in the same read", STDP_PROTO_VTR, {{0x10, 0x01, 0x12, 0x10, 0x01, 0x11}},
       {8}, 0, {}, false, 1},
      {"vtr nak with a wrong checksum is no nak", STDP_PROTO_VTR, {{0x11, 0x12, 0x01, 0x25}}, {}, 0, {}, true},
      {"vtr 15 data bytes", STDP_PROTO_VTR, {vtr15}, {8}, 15, Bytes(15, 0x55), false, 7},
      {"vtr time", STDP_PROTO_VTR, {vtrTime}, {8}, 4, {1, 2, 3, 4}, false},
      {"vdcp acknowledge reports type 0", STDP_PROTO_VDCP, {{0x04}}, {8}, 0, {}, false, 0},
      {"vdcp reply with a wrong checksum is no reply", STDP_PROTO_VDCP, {{0x02, 0x04, 0x80, 0x10, 0x01, 0x02, 0x00}},
       {}, 0, {}, true, -1, "[STDP VDCP] Checksum Error"},
      {"vdcp reply with its checksum", STDP_PROTO_VDCP, {{0x02, 0x04, 0x80, 0x10, 0x01, 0x02, 0x6D}}, {8}, 2, {1, 2},
       false, 8},
      {"vdcp count above the data", STDP_PROTO_VDCP, {{0x02, 0x05, 0x80, 0x10, 0x01, 0x02, 0x6D}}, {}, 0, {}, true},
      {"vdcp count below the data", STDP_PROTO_VDCP, {{0x02, 0x03, 0x80, 0x10, 0x01, 0x02, 0x6D}}, {}, 0, {}, true,
       -1, "[STDP VDCP] Checksum Error"},
      {"vdcp parity nak is resent", STDP_PROTO_VDCP, {{0x05, 0x10}}, {10}, 1, {0x10}, true, -1,
       "[STDP VDCP] Nack: Parity Error"},
      {"vdcp timeout nak ends it", STDP_PROTO_VDCP, {{0x05, 0x80}}, {10}, 1, {0x80}, false, -1,
       "[STDP VDCP] Nack: Timeout"},
      {"vdcp second frame of a read is not this command's", STDP_PROTO_VDCP,
       {{0x04, 0x02, 0x03, 0x80, 0x10, 0x07, 0x69}}, {8}, 0, {}, false},
      {"vdcp count byte 1 is a broken frame", STDP_PROTO_VDCP, {{0x02, 0x01, 0x04}}, {8}, 0, {}, false, 0},
      {"vdcp count byte 0 is a broken frame", STDP_PROTO_VDCP, {{0x02, 0x00}, {0x02, 0x02, 0x80, 0x10, 0x70}}, {8},
       0, {}, false, 8},
      {"amp acknowledge", STDP_PROTO_AMP, {Text("1001")}, {8}, 0, {}, false},
      {"amp nak never resends", STDP_PROTO_AMP, {Text("111204")}, {10}, 1, {0x04}, false, 5,
       "[STDP AMP] Nack: Checksum Error"},
      {"amp undefined", STDP_PROTO_AMP, {Text("111201")}, {10}, 1, {0x01}, false, 5},
      {"amp reads a buffer to its end", STDP_PROTO_AMP, {Text("2000810155")}, {8}, 1, {0x55}, false, 8},
      {"amp long count", STDP_PROTO_AMP, {Text("8A140003aabbcc")}, {8}, 3, {0xAA, 0xBB, 0xCC}, false, 8},
      {"vsr acknowledge", STDP_PROTO_VSR, {{0x04}}, {8}, 0, {}, false, 4},
      {"vsr framing nak is resent", STDP_PROTO_VSR, {{0x05, 0x40}}, {10}, 1, {0x40}, true, 5,
       "[STDP VSR] Nack: Framing Error"},
      {"vsr reply", STDP_PROTO_VSR, {{0x02, 0x04, 0x60, 0x81, 0x01, 0x02, 0x18}}, {8}, 2, {1, 2}, false, 0x81},
      {"vsr reply with a wrong checksum is no reply", STDP_PROTO_VSR, {{0x02, 0x04, 0x60, 0x81, 0x01, 0x02, 0x00}},
       {}, 0, {}, true, -1, "[STDP VSR] Checksum Error"},
      {"vsr out of sync waits for the next start", STDP_PROTO_VSR,
       {{0x02, 0x04, 0x61, 0x02, 0x04, 0x60, 0x81, 0x01, 0x02, 0x18}}, {8}, 2, {1, 2}, false, 0x81,
       "[STDP] VSR Parser out of Sync"},
      {"vsr type alone completes at its checksum", STDP_PROTO_VSR, {{0x02, 0x02, 0x60, 0x90, 0x0E}}, {8}, 0, {},
       false, 0x90},
      {"vsr count byte 1 is a broken frame", STDP_PROTO_VSR, {{0x02, 0x01, 0x04}}, {8}, 0, {}, false, 4},
      {"vacp replies end commands without completion", STDP_PROTO_VACP, {{0x02, 0x10, 0x20}}, {}, 0, {}, false},
      {"probel 7 frame", STDP_PROTO_PROBEL7, {{0x10, 0x02, 0x01, 0x10, 0x10, 0x05, 0x03, 0xE7, 0x10, 0x03}}, {8}, 7,
       {0x01, 0x10, 0x05, 0x03, 0xE7, 0x10, 0x03}, false, 0x01},
      {"probel 7 frame with a wrong checksum is no reply", STDP_PROTO_PROBEL7,
       {{0x10, 0x02, 0x01, 0x10, 0x10, 0x05, 0x03, 0xE8, 0x10, 0x03}}, {}, 0, {}, true, -1,
       "[STDP] Probel Checksum Error"},
      {"probel 7 count byte not counting the data", STDP_PROTO_PROBEL7,
       {{0x10, 0x02, 0x01, 0x10, 0x10, 0x05, 0x04, 0xE6, 0x10, 0x03}}, {}, 0, {}, true, -1,
       "[STDP] Probel Checksum Error"},
      {"probel 7 acknowledge", STDP_PROTO_PROBEL7, {{0x10, 0x06}}, {8}, 0, {}, false, 0x06},
      {"probel 7 negative acknowledge", STDP_PROTO_PROBEL7, {{0x10, 0x15, 0x07}}, {8}, 1, {0x07}, false, 0x15},
      {"probel 7 overlong frame", STDP_PROTO_PROBEL7, {probelLong}, {}, 0, {}, true, -1,
       "[STDP] Probel Parser out of Sync"},
      {"probel 6 reply to command 3", STDP_PROTO_PROBEL6, {{0xFF, 0x03, 0x01, 0x02, 0x03, 0x77}}, {8}, 3, {1, 2, 3},
       false, 3},
      {"probel 6 reply to command 5 is ignored", STDP_PROTO_PROBEL6, {{0xFF, 0x05, 0x01, 0x02, 0x03, 0x75}}, {}, 0,
       {}, true},
      {"probel 6 high bit restarts", STDP_PROTO_PROBEL6, {{0xFF, 0x03, 0x01, 0x85, 0x02, 0x03, 0x77}}, {}, 0, {},
       true},
      {"probel 6 bad checksum is no reply", STDP_PROTO_PROBEL6, {{0xFF, 0x03, 0x01, 0x02, 0x03, 0x78}}, {}, 0, {},
       true, 3, "[STDP] PRO-BEL Checksum Error"},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    STDP_PORT_KILL(&port);
    owner = Owner{};
    // Drain before clear: lines still pending from the last case would otherwise reach gLines
    // after it was emptied and could satisfy this case's message check.
    zkcore::Drain();
    zkcore::gLines.clear();
    Make(c.protocol, STDP_ROLE_CONTROLLER);
    // The comma runs Pack first and then reads inFlight; the frame itself is not needed. The
    // pointer is kept because the port lets go of the command once it completes.
    STDP_CMD* cmd = (Pack(0x2, 0x01, {}), port->inFlight);
    for (const Bytes& r : c.reads) Feed(r);
    // Stops the test on a wrong number, since the loop below indexes done by the expected codes.
    ASSERT_EQ(owner.done.size(), c.codes.size());
    for (size_t i = 0; i < c.codes.size(); ++i) EXPECT_EQ(owner.done[i].code, c.codes[i]) << i;
    if (!owner.done.empty()) {
      EXPECT_EQ(owner.done.back().count, c.count);
      EXPECT_EQ(owner.done.back().data, c.data);
      // A completion that is not final tells the owner that the same command will be reported on
      // again.
      EXPECT_EQ(owner.done.back().final, !c.stillInFlight);
      EXPECT_EQ(owner.done.back().tag, FOURCC("test"));
    }
    EXPECT_EQ(port->inFlight == cmd, c.stillInFlight);
    // A finished command goes to the head of the free list. Its memory stays with the port, which
    // is why replyType can still be read below.
    EXPECT_EQ(port->freeList == cmd, !c.stillInFlight);
    if (c.replyType >= 0) {
      EXPECT_EQ(cmd->replyType, c.replyType);
    }
    if (c.message) {
      EXPECT_TRUE(Logged(c.message));
    }
  }
  zkcore::Drain();
}

// 0xF5 has six bits set, one for each of the six messages, and 11+12+F5 = 118 gives the checksum
// 18.
TEST_F(Framing, EveryBitOfANakIsReportedInOrder) {
  Make(STDP_PROTO_VTR, STDP_ROLE_CONTROLLER);
  // The nak needs a command in flight to be charged to; the frame is ignored.
  Pack(0x2, 0x01, {});
  Feed({0x11, 0x12, 0xF5, 0x18});
  zkcore::Drain();
  std::vector<std::string> seen;
  // Goes through the log line by line, so seen follows the order of logging and not the order of
  // the names in the inner list.
  for (const auto& l : zkcore::gLines)
    for (const char* t : {"Timeout", "Framing", "Overrun", "Parity", "Checksum", "Undefined"})
      if (l.find(std::string("VTR Nack: ") + t) != std::string::npos) seen.push_back(t);
  EXPECT_EQ(seen, (std::vector<std::string>{"Timeout", "Framing", "Overrun", "Parity", "Checksum", "Undefined"}));
  ASSERT_EQ(owner.done.size(), 1u);
  // An undefined command alone ends the command in the table above. With bits that call for a
  // resend set beside it, the command stays.
  EXPECT_FALSE(owner.done[0].final);  // resend bits among them
}

TEST_F(Framing, TheTraceFlagDumpsReadsAndDataReplies) {
  struct Case {
    u32 protocol;
    u8 role;
    Bytes read;
    const char* dump;
  } cases[] = {
      {STDP_PROTO_VTR, STDP_ROLE_CONTROLLER, {0x71, 0x20, 0x05, 0x96}, "[STDP] VTR Data Reply"},
      {STDP_PROTO_VTR, STDP_ROLE_SLAVE, {0x61, 0x0C, 0x01, 0x6E}, "Data"},
      {STDP_PROTO_VDCP, STDP_ROLE_CONTROLLER, {0x02, 0x03, 0x80, 0x10, 0x07, 0x69}, "[STDP] VDCP Data Reply"},
      {STDP_PROTO_AMP, STDP_ROLE_CONTROLLER, Text("810155"), "[STDP] AMP Reply"},
      {STDP_PROTO_AMP, STDP_ROLE_CONTROLLER, Text("810155"), "[STDP] AMP Data Reply"},
      {STDP_PROTO_PROBEL7, STDP_ROLE_CONTROLLER, {0x10, 0x06}, "[STDP] Probel Data"},
      {STDP_PROTO_PROBEL6, STDP_ROLE_SLAVE, {0xFF, 0x04, 0x01, 0x02, 0x03, 0x76}, "[STDP] Probel Data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dump);
    // Runs each read with the flag off and on. A dump that ignored the flag would fail the first
    // round.
    for (u8 trace : {0, 1}) {
      STDP_PORT_KILL(&port);
      zkcore::Drain();
      // Two rows look for the same "[STDP] Probel Data". Without the clear, the second one's round
      // with trace 0 would find the line left by the first.
      zkcore::gLines.clear();
      Make(c.protocol, c.role, 0, 0, trace);
      // A slave needs no such step, as its parser works on port->rx.
      if (c.role == STDP_ROLE_CONTROLLER) Pack(0x2, 0x01, {});
      Feed(c.read);
      EXPECT_EQ(Logged(c.dump), trace == 1) << int(trace);
    }
  }
}

// --- Received commands to the command hook (slave role) -------------------------

struct CommandCase {
  const char* name;
  u32 protocol;
  std::vector<Bytes> reads;
  // cmd1, cmd2 and data of each expected hook call, in order.
  std::vector<stdptest::Got> commands;
  // 0 means the parser is between frames. Half a VTR frame of two bytes leaves 2.
  u16 stateAfter = 0;
};

TEST_F(Framing, ReceivedCommandsReachTheCommandHook) {
  // VTR splits its first byte: 61 is cmd1 6 with one data byte, and 61+0C+01 = 6E. VDCP passes its
  // first byte whole, so unit 1 shows up as 0x21. Probel 7 hands over everything after the start
  // pair, with the doubled 10 reduced to one but with count, checksum and end pair still in the
  // data.
  const CommandCase cases[] = {
      {"vtr", STDP_PROTO_VTR, {{0x61, 0x0C, 0x01, 0x6E}}, {{0x6, 0x0C, {0x01}}}},
      {"vtr in pieces", STDP_PROTO_VTR, {{0x61}, {0x0C}, {0x01, 0x6E}}, {{0x6, 0x0C, {0x01}}}},
      {"vtr half a frame waits", STDP_PROTO_VTR, {{0x61, 0x0C}}, {}, 2},
      {"vdcp keeps the unit nibble", STDP_PROTO_VDCP, {{0x02, 0x02, 0x21, 0x10, 0xCF}}, {{0x21, 0x10, {}}}},
      // With "count byte - 2" taken as 254 or 255, the slave would swallow
      // the commands that follow; the broken frame is dropped instead.
      {"vdcp count byte 1", STDP_PROTO_VDCP, {{0x02, 0x01, 0x02, 0x02, 0x20, 0x10, 0xD0}}, {{0x20, 0x10, {}}}},
      {"vdcp count byte 0", STDP_PROTO_VDCP, {{0x02, 0x00}, {0x02, 0x03, 0x20, 0x10, 0x07, 0xC9}},
       {{0x20, 0x10, {0x07}}}},
      {"vdcp widest count", STDP_PROTO_VDCP, {[] {
         // Count FF covers the two command bytes and 253 data bytes, the most a one-byte count
         // allows.
         Bytes f{0x02, 0xFF, 0x80, 0x10};
         f.insert(f.end(), 253, 0x33);
         // The sum is 90 + 3267 = 32F7 in hex. Its low byte F7 needs 09 to come to zero.
         f.push_back(u8(0 - (0x80 + 0x10 + 253 * 0x33)));
         return f;
       }()},
       {{0x80, 0x10, Bytes(253, 0x33)}}},
      {"amp two commands in one read", STDP_PROTO_AMP, {Text("6101AA6102BB")}, {{0x6, 0x01, {0xAA}}, {0x6, 0x02, {0xBB}}}},
      {"vacp frames one after another", STDP_PROTO_VACP, {{0x02, 0x10, 0x20, 0x03, 0x30, 0x40, 0xAA}},
       {{0x10, 0x20, {}}, {0x30, 0x40, {0xAA}}}},
      {"vacp count bytes 0 and 1 are skipped", STDP_PROTO_VACP, {{0x00, 0x01, 0x02, 0x10, 0x20}}, {{0x10, 0x20, {}}}},
      {"probel 6", STDP_PROTO_PROBEL6, {{0xFF, 0x04, 0x01, 0x02, 0x03, 0x76}}, {{0x04, 0, {1, 2, 3}}}},
      {"probel 7", STDP_PROTO_PROBEL7, {{0x10, 0x02, 0x09, 0x10, 0x10, 0x02, 0xE5, 0x10, 0x03}},
       {{0, 0, {0x09, 0x10, 0x02, 0xE5, 0x10, 0x03}}}},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.name);
    STDP_PORT_KILL(&port);
    owner = Owner{};
    Make(c.protocol, STDP_ROLE_SLAVE);
    for (const Bytes& r : c.reads) Feed(r);
    ASSERT_EQ(owner.commands.size(), c.commands.size());
    for (size_t i = 0; i < c.commands.size(); ++i) {
      // Probel 7 carries its command byte within the data, so the zeros in its row for cmd1 and
      // cmd2 are not compared.
      if (c.protocol != STDP_PROTO_PROBEL7) {
        EXPECT_EQ(owner.commands[i].cmd1, c.commands[i].cmd1) << i;
        EXPECT_EQ(owner.commands[i].cmd2, c.commands[i].cmd2) << i;
      }
      EXPECT_EQ(owner.commands[i].data, c.commands[i].data) << i;
    }
    // Shows that a complete frame returns the parser to its start, ready for the next one.
    EXPECT_EQ(port->parseState, c.stateAfter);
    EXPECT_EQ(port->freeList, nullptr);  // the receive record is never put back
  }
}

// What a slave's command hook is given, read by read: commands (11), frames
// whose checksum failed (12), half frames dropped at the time-out (13). An
// empty read stands for the inter-byte time-out passing there.
struct SlaveCase {
  const char* name;
  u32 protocol;
  std::vector<Bytes> reads;
  // For events 12 and 13 the second number is 0, whatever the record holds.
  std::vector<std::pair<u32, u8>> seen;  // event and, for a command, its cmd2
};

TEST_F(Framing, ASlaveServesEveryFrameOfAReadAndRefusesBrokenOnes) {
  // Sums of the frames: 61+0C+01 = 6E, 20+01 = 21 and 61+20+05 = 86. Their cmd2 values differ, so
  // the expected list also proves the order.
  const Bytes vtrA = {0x61, 0x0C, 0x01, 0x6E}, vtrB = {0x20, 0x01, 0x21}, vtrC = {0x61, 0x20, 0x05, 0x86};
  // VDCP checksums bring the sum to zero: 30+01 = 31 needs CF, and 30+05+01 = 36 needs CA.
  const Bytes vdcpA = {0x02, 0x02, 0x30, 0x01, 0xCF}, vdcpB = {0x02, 0x03, 0x30, 0x05, 0x01, 0xCA},
              vdcpC = {0x02, 0x02, 0x10, 0x00, 0xF0};
  const Bytes probel7 = {0x10, 0x02, 0x09, 0x10, 0x10, 0x02, 0xE5, 0x10, 0x03};
  // Joins frames end to end to make one read of them.
  auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // "vtr count below the data" gives two events: 60 announces no data, so 01 is taken as the
  // checksum where 60+0C = 6C was due (12). The leftover 6E then opens a frame of 14 data bytes,
  // which the time-out drops (13). VDCP recovers without a time-out: its leftover CA is no start
  // byte and is passed over. In the case where the rest starts a frame, 01 6E stays half received,
  // and no second time-out follows to report it.
  const SlaveCase cases[] = {
      {"vtr wrong checksum", STDP_PROTO_VTR, {{0x61, 0x0C, 0x01, 0x6F}}, {{12, 0}}},
      {"vtr wrong checksum, then a command in the same read", STDP_PROTO_VTR, {cat({{0x61, 0x0C, 0x01, 0x6F}, vtrB})},
       {{12, 0}, {11, 0x01}}},
      {"vtr two frames in one read", STDP_PROTO_VTR, {cat({vtrA, vtrB})}, {{11, 0x0C}, {11, 0x01}}},
      {"vtr three frames in one read", STDP_PROTO_VTR, {cat({vtrA, vtrB, vtrC})}, {{11, 0x0C}, {11, 0x01}, {11, 0x20}}},
      {"vtr count above the data, the time-out, a command", STDP_PROTO_VTR, {{0x62, 0x0C, 0x01, 0x6E}, {}, vtrB},
       {{13, 0}, {11, 0x01}}},
      {"vtr count below the data", STDP_PROTO_VTR, {{0x60, 0x0C, 0x01, 0x6E}, {}}, {{12, 0}, {13, 0}}},
      {"vtr a half frame, the time-out, then its rest starts a frame", STDP_PROTO_VTR, {{0x61, 0x0C}, {}, {0x01, 0x6E}},
       {{13, 0}}},
      {"vtr nothing half received: the time-out says nothing", STDP_PROTO_VTR, {vtrA, {}}, {{11, 0x0C}}},
      {"vdcp wrong checksum", STDP_PROTO_VDCP, {{0x02, 0x02, 0x30, 0x01, 0xCE}}, {{12, 0}}},
      {"vdcp two frames in one read", STDP_PROTO_VDCP, {cat({vdcpA, vdcpB})}, {{11, 0x01}, {11, 0x05}}},
      {"vdcp three frames in one read", STDP_PROTO_VDCP, {cat({vdcpC, vdcpA, vdcpB})},
       {{11, 0x00}, {11, 0x01}, {11, 0x05}}},
      {"vdcp count above the data, the time-out, a command", STDP_PROTO_VDCP, {{0x02, 0x04, 0x30, 0x01, 0xCF}, {}, vdcpA},
       {{13, 0}, {11, 0x01}}},
      {"vdcp count below the data", STDP_PROTO_VDCP, {{0x02, 0x02, 0x30, 0x05, 0x01, 0xCA}, vdcpA},
       {{12, 0}, {11, 0x01}}},
      {"vdcp a stray nak is no command and swallows nothing", STDP_PROTO_VDCP, {cat({{0x05}, vdcpA})}, {{11, 0x01}}},
      {"vdcp bytes after the time-out wait for a start byte", STDP_PROTO_VDCP,
       {{0x02, 0x03, 0x30}, {}, {0x05, 0x01, 0xCA}, vdcpA}, {{13, 0}, {11, 0x01}}},
      {"probel 6 wrong checksum", STDP_PROTO_PROBEL6, {{0xFF, 0x04, 0x01, 0x02, 0x03, 0x77}}, {{12, 0}}},
      {"probel 7 wrong checksum", STDP_PROTO_PROBEL7, {{0x10, 0x02, 0x09, 0x10, 0x10, 0x02, 0xE6, 0x10, 0x03}},
       {{12, 0}}},
      {"probel 7 two frames in one read", STDP_PROTO_PROBEL7, {cat({probel7, probel7})}, {{11, 0}, {11, 0}}},
  };
  for (const SlaveCase& c : cases) {
    SCOPED_TRACE(c.name);
    STDP_PORT_KILL(&port);
    owner = Owner{};
    Make(c.protocol, STDP_ROLE_SLAVE);
    for (const Bytes& r : c.reads) {
      // Calls the expiry directly, so the test neither waits nor sets a clock.
      if (r.empty()) _STDP_RX_EXPIRE(port);
      else Feed(r);
    }
    std::vector<std::pair<u32, u8>> seen;
    // Clears cmd2 for events other than a command, to match the zeros in the table.
    for (const auto& g : owner.commands) seen.push_back({g.event, g.event == STDP_EV_COMMAND ? g.cmd2 : u8(0)});
    EXPECT_EQ(seen, c.seen);
  }
  zkcore::Drain();
}

// A frame split across reads at every byte is one command all the same.
TEST_F(Framing, AFrameSplitAnywhereIsOneCommand) {
  const struct {
    u32 protocol;
    // data is what the hook should get. For Probel 7 that is the frame after its start pair, with
    // the doubled 10 reduced to one.
    Bytes frame, data;
  } cases[] = {
      {STDP_PROTO_VTR, {0x62, 0x20, 0x05, 0x07, 0x8E}, {0x05, 0x07}},
      {STDP_PROTO_VDCP, {0x02, 0x04, 0x30, 0x05, 0x01, 0x02, 0xC8}, {0x01, 0x02}},
      {STDP_PROTO_PROBEL6, {0xFF, 0x04, 0x01, 0x02, 0x03, 0x76}, {0x01, 0x02, 0x03}},
      {STDP_PROTO_PROBEL7, {0x10, 0x02, 0x09, 0x10, 0x10, 0x02, 0xE5, 0x10, 0x03},
       {0x09, 0x10, 0x02, 0xE5, 0x10, 0x03}},
  };
  for (const auto& c : cases) {
    // Runs from 1 to size-1, so both parts hold at least one byte; a VTR frame of five bytes is
    // split in four ways. For Probel 7 this cuts the start pair (at 1), the doubled 10 (at 4) and
    // the end pair (at 8), where the parser has to remember a lone 10 across reads.
    for (size_t at = 1; at < c.frame.size(); ++at) {
      SCOPED_TRACE(testing::Message() << c.protocol << " split at " << at);
      STDP_PORT_KILL(&port);
      owner = Owner{};
      Make(c.protocol, STDP_ROLE_SLAVE);
      Feed(Bytes(c.frame.begin(), c.frame.begin() + long(at)));
      // The hook must stay silent until the last byte is in, even when only the checksum or the
      // final end byte is still to come.
      EXPECT_TRUE(owner.commands.empty());
      Feed(Bytes(c.frame.begin() + long(at), c.frame.end()));
      ASSERT_EQ(owner.commands.size(), 1u);
      EXPECT_EQ(owner.commands[0].event, STDP_EV_COMMAND);
      EXPECT_EQ(owner.commands[0].data, c.data);
    }
  }
}

}  // namespace
