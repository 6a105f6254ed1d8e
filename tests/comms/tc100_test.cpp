// The timecode reader's parsers and lock rules, fed the device's ASCII text
// directly.
#include "comms/tc100/tc100.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>
#include <chrono>
#include <thread>

#include "cm_support.h"

namespace {

// A time with the lock flag that came in the same callback. The defaulted comparison lets a test
// check a whole run of readings, order and lock included, with one EXPECT_EQ.
struct Reading {
  SMPTERec time;
  u8 locked;
  bool operator==(const Reading&) const = default;
};

// The user pointer must be a vector of Reading. Messages other than TC100_MSG_READING are dropped,
// so a test that counts lost bytes needs its own callback. The time is copied, so it may change
// once the callback returns.
void Record(_TC100_*, i16 message, SMPTERec* time, u8 locked, void* user) {
  auto* out = static_cast<std::vector<Reading>*>(user);
  if (message == TC100_MSG_READING) out->push_back({*time, locked});
}

class ReaderParse : public cmtest::Manager {
 protected:
  // The faked clock stands still until a test advances it, so lock delays measured in ticks run
  // out only where a test says so.
  void SetUp() override {
    cmtest::Manager::SetUp();
    PLAT_CLOCK_FAKE_SET(1000000000, 1700000000, 0, 0);
  }
  // Builds a reader by hand instead of through TC100_NEW: it has no pipe, and text reaches it only
  // through Feed. The callback writes into the fixture's readings, so every reader made in one
  // test shares that vector.
  _TC100_ Make(u16 type) {
    _TC100_ r;
    // Must come before TC100_INIT_PREFS, whose defaults it would otherwise wipe. It also leaves
    // last at zero, so a test of frame steps has to set last itself.
    std::memset(&r, 0, sizeof r);
    TC100_INIT_PREFS(&r.prefs);
    r.prefs.type = type;
    r.callback = Record;
    r.user = &readings;
    r.initialising = 1;
    return r;
  }
  static void Feed(_TC100_& r, const std::string& text) {
    _TC100_PARSE(&r, reinterpret_cast<const u8*>(text.data()), u32(text.size()));
  }
  std::vector<Reading> readings;
};

constexpr SMPTERec T(u32 h, u32 m, u32 s, u32 f) { return SMPTE_MAKE(h, m, s, f); }

TEST(ReaderPrefs, DefaultsAreTypeThreeAndAnEmptyAddress) {
  TC100_PREFS p;
  // The 0xAB fill makes a byte that the init leaves unwritten show up as a failure in the checks
  // for zero below.
  std::memset(&p, 0xAB, sizeof p);
  TC100_INIT_PREFS(&p);
  EXPECT_EQ(p.one, 1);
  EXPECT_EQ(p.type, TC100_TYPE_POLLED_START);
  CLS_ADR empty;
  CLS_ADR_INIT(&empty);
  EXPECT_EQ(std::memcmp(&p.adr, &empty, sizeof empty), 0);
  for (u8 b : p.zero2) EXPECT_EQ(b, 0);
  for (u8 b : p.zero472) EXPECT_EQ(b, 0);
}

// Each row goes to a fresh reader in a single call and lists the times expected, in order. The two
// rows that expect a parser error are both type 4; bad text for the other types is dropped without
// that message.
TEST_F(ReaderParse, EachTypeReadsItsOwnText) {
  struct Case {
    const char* name;
    u16 type;
    std::string input;
    std::vector<SMPTERec> times;
    bool parserError;
  };
  // A repeated time is delivered once, even when its second line is well formed. In the burst row
  // four lines of 11 bytes make 44; the last 30 begin at byte 14, three bytes into the second
  // line, which leaves frames 12 and 13 whole.
  const Case cases[] = {
      {"default reading", 0, "L10:20:30:12", {T(10, 20, 30, 12)}, false},
      {"default led by V", 2, "V10:20:30:12", {T(10, 20, 30, 12)}, false},
      {"default led by X", 0, "X10:20:30:12", {}, false},
      {"default back to back", 0, "L10:20:30:12L10:20:30:13", {T(10, 20, 30, 12), T(10, 20, 30, 13)}, false},
      {"default broken then good", 1, "L10:2L10:20:30:14", {T(10, 20, 30, 14)}, false},
      {"default same twice", 0, "L10:20:30:12\rL10:20:30:12\r", {T(10, 20, 30, 12)}, false},
      {"default hours out of range", 0, "L24:00:00:00", {}, false},
      {"default pairs out of range", 0, "L99:99:99:99", {}, false},
      {"default minutes out of range", 0, "L10:60:00:00", {}, false},
      {"default frames out of range", 3, "L10:00:00:30", {}, false},
      {"default unknown type", 9, "L01:02:03:04", {T(1, 2, 3, 4)}, false},
      {"geologic line", 4, "10:20:30:12\r", {T(10, 20, 30, 12)}, false},
      {"geologic minutes tens 6", 4, "10:61:00:00\r", {}, true},
      {"geologic resyncs on CR", 4, "1x:00:00:00\r10:00:00:01\r", {T(10, 0, 0, 1)}, true},
      {"geologic without CR", 4, "10:20:30:12", {}, false},
      {"miranda line", 7, "10203012 +xyz\r", {T(10, 20, 30, 12)}, false},
      {"miranda seven digits", 7, "1020301 +\r", {}, false},
      {"miranda no plus", 7, "10203012 -\r", {}, false},
      {"miranda out of range", 7, "99999999 +\r", {}, false},
      {"miranda two lines", 7, "10203012 +\r10203013 +\r", {T(10, 20, 30, 12), T(10, 20, 30, 13)}, false},
      // Over 30 bytes: only the last 30 count, and the first line in them is
      // cut, so only the whole lines after it are read.
      {"miranda burst", 7, "10203010 +\r10203011 +\r10203012 +\r10203013 +\r", {T(10, 20, 30, 12), T(10, 20, 30, 13)},
       false},
      {"simulated parses nothing", 5, "L10:20:30:12", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    readings.clear();
    // Takes the messages left by the previous row, so that its parser error is not counted against
    // this one.
    cmtest::Messages();
    _TC100_ r = Make(c.type);
    Feed(r, c.input);
    std::vector<SMPTERec> times;
    for (const Reading& x : readings) times.push_back(x.time);
    EXPECT_EQ(times, c.times);
    // Compared both ways: a row marked false fails if the message does appear.
    EXPECT_EQ(cmtest::Has(cmtest::Messages(), {"Parser Error", "TC100"}), c.parserError);
  }
}

// A free-running reader is locked on one-frame steps (at 25 fps), but not
// within 10 ticks of a jump.
TEST_F(ReaderParse, FreeRunningLockFollowsOneFrameSteps) {
  _TC100_ r = Make(TC100_TYPE_FREE_RUNNING);
  // One frame before the first reading at 25 fps, so 10:00:00:00 is a plain step and comes out
  // locked. With last at zero it would be a jump.
  r.last = T(9, 59, 59, 24);
  Feed(r, "L10:00:00:00");
  Feed(r, "L10:00:00:02");
  Feed(r, "L10:00:00:03");
  // Frame 3 was a one-frame step but fell within 10 ticks of the jump from 0 to 2, so it stayed
  // unlocked. The extra millisecond puts the clock past the limit, and frame 4 locks again; the
  // step to 6 then breaks the lock at once.
  PLAT_CLOCK_FAKE_ADVANCE(10 * cmtest::kTickUs + 1000);
  Feed(r, "L10:00:00:04");
  Feed(r, "L10:00:00:06");
  const std::vector<Reading> want = {
      {T(10, 0, 0, 0), 1}, {T(10, 0, 0, 2), 0}, {T(10, 0, 0, 3), 0}, {T(10, 0, 0, 4), 1}, {T(10, 0, 0, 6), 0}};
  EXPECT_EQ(readings, want);
}

// Polled readers count as locked from the first reading; GEOLOGIC readers
// lose the lock on a step of more than 2 frames and regain it 10 ticks on;
// Miranda readers are locked on every good line.
TEST_F(ReaderParse, LockRulesOfTheOtherTypes) {
  {
    _TC100_ r = Make(TC100_TYPE_POLLED_1);
    Feed(r, "L10:00:00:00L10:00:00:05");
    const std::vector<Reading> want = {{T(10, 0, 0, 0), 1}, {T(10, 0, 0, 5), 1}};
    EXPECT_EQ(readings, want);
    // Make zeroed this field, so a value other than zero was set while the readings were parsed.
    EXPECT_NE(r.requestDeadline, 0u);
  }
  // The next reader reports into the same vector.
  readings.clear();
  {
    _TC100_ r = Make(TC100_TYPE_GEOLOGIC);
    // From frame 0, the step to 2 is still allowed and keeps the lock; 2 to 5 is three frames and
    // loses it. Frame 6 comes too soon to regain it, 7 comes after the wait and does, and the step
    // back to 4 loses it again.
    r.last = T(10, 0, 0, 0);
    Feed(r, "10:00:00:02\r10:00:00:05\r10:00:00:06\r");
    PLAT_CLOCK_FAKE_ADVANCE(10 * cmtest::kTickUs + 1000);
    Feed(r, "10:00:00:07\r10:00:00:04\r");
    const std::vector<Reading> want = {
        {T(10, 0, 0, 2), 1}, {T(10, 0, 0, 5), 0}, {T(10, 0, 0, 6), 0}, {T(10, 0, 0, 7), 1}, {T(10, 0, 0, 4), 0}};
    EXPECT_EQ(readings, want);
  }
  readings.clear();
  {
    _TC100_ r = Make(TC100_TYPE_MIRANDA);
    Feed(r, "10203012 +\r");
    const std::vector<Reading> want = {{T(10, 20, 30, 12), 1}};
    EXPECT_EQ(readings, want);
    // The reader's own flag has to agree with the one passed to the callback.
    EXPECT_EQ(r.locked, 1);
  }
}

}  // namespace

namespace {

// The reader against the independent device of tests/peers on a pty.
class ReaderOnALine : public cmtest::Manager {
 protected:
  void SetUp() override {
    cmtest::Manager::SetUp();
    PLAT_CLOCK_FAKE_SET(1000000000, 1700000000, 0, 0);
  }
  // Kills the reader before the manager goes down, also when an ASSERT left the test early. A test
  // that has already killed it leaves a null pointer, for which TC100_KILL just returns 0.
  void TearDown() override {
    TC100_KILL(&reader);
    cmtest::Manager::TearDown();
  }
  // Runs the reader's idle step until want readings came in (or 5 s).
  void RunUntil(size_t want) {
    // Real time, because the platform clock is faked and would never reach a deadline by itself.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (readings.size() < want && std::chrono::steady_clock::now() < end) {
      _TC100_IDLE(reader->hookRefcon);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  std::string Log() const { return cmtest::ReadFile(dir.str() + "/device.log"); }
  std::vector<Reading> readings;
  _TC100_* reader = nullptr;
};

TEST_F(ReaderOnALine, PolledReaderAsksForEachReadingAfterItsStartString) {
  zktest::PeerProcess device("tc_reader_device.py", {"--log", dir.str() + "/device.log", "--need-start"});
  // The device prints the name of its line first; Start needs that name to map "Line" to it, so
  // this read has to come before.
  const std::string slave = device.ReadLine();
  ASSERT_FALSE(slave.empty());
  Start("Line=" + slave);
  TC100_PREFS prefs;
  TC100_INIT_PREFS(&prefs);
  prefs.type = TC100_TYPE_POLLED_START;
  prefs.adr.transport = CLS_KIND_SERIAL;
  STR_COPY(prefs.adr.serialPort, PStr("LINE"));
  reader = TC100_NEW(&prefs, Record, &readings);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(gTCHS, reader);
  C_CON* con = C_CON_FROM_INDEX(0);
  ASSERT_NE(con, nullptr);
  EXPECT_EQ(con->line.speed, 9);
  EXPECT_EQ(con->line.dataBits, 4);
  EXPECT_EQ(con->line.parity, 1);
  EXPECT_EQ(con->line.stopBits, 1);
  EXPECT_EQ(con->packetSize, 4000);

  RunUntil(3);
  ASSERT_GE(readings.size(), 3u);
  EXPECT_EQ(readings[0], (Reading{T(10, 0, 0, 0), 1}));
  EXPECT_EQ(readings[1], (Reading{T(10, 0, 0, 1), 1}));
  EXPECT_EQ(readings[2], (Reading{T(10, 0, 0, 2), 1}));
  // Searching backwards from position 0 can match only at the very start, so requests logged after
  // these bytes do not matter.
  EXPECT_EQ(Log().rfind("U23580000\rGL", 0), 0u) << Log();
  EXPECT_EQ(TC100_KILL(&reader), 1);
  EXPECT_EQ(reader, nullptr);
  EXPECT_EQ(gTCHS, nullptr);
  EXPECT_EQ(TC100_KILL(&reader), 0);
}

// More than a reading's length in one pass is reported lost, and the
// reading in it is still parsed.
TEST_F(ReaderOnALine, FifteenBytesAreBufferFull) {
  zktest::PeerProcess device("tc_reader_device.py", {"--log", dir.str() + "/device.log"});
  const std::string slave = device.ReadLine();
  Start("Line=" + slave);
  TC100_PREFS prefs;
  TC100_INIT_PREFS(&prefs);
  prefs.type = TC100_TYPE_FREE_RUNNING;
  prefs.adr.transport = CLS_KIND_SERIAL;
  STR_COPY(prefs.adr.serialPort, PStr("LINE"));
  int lost = 0;
  // The callback gets a single user pointer, so the readings and the lost count travel together.
  struct Both {
    std::vector<Reading>* readings;
    int* lost;
  } both{&readings, &lost};
  reader = TC100_NEW(
      &prefs,
      [](_TC100_*, i16 message, SMPTERec* time, u8 locked, void* user) {
        auto* b = static_cast<Both*>(user);
        if (message == TC100_MSG_LOST) ++*b->lost;
        else b->readings->push_back({*time, locked});
      },
      &both);
  ASSERT_NE(reader, nullptr);
  cmtest::Messages();
  // The device puts the text after "send " on the line: 12 bytes of reading and 3 of filler, 15 in
  // all. The newline only ends the command.
  const std::string line = "send L10:20:30:12xyz\n";
  ASSERT_EQ(write(device.in(), line.data(), line.size()), ssize_t(line.size()));
  // Wait for all 15 bytes to be there before the pass that reads them.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  u32 waiting = 0;
  while (waiting < 15 && std::chrono::steady_clock::now() < end) {
    // Pumps the pipe alone. Running the reader's idle step here would consume the first bytes and
    // split the text over several passes.
    CLS_PIPE_IDLE(reader->pipe);
    CLS_PIPE_COUNT(reader->pipe, &waiting);
  }
  ASSERT_EQ(waiting, 15u);
  _TC100_IDLE(reader->hookRefcon);
  ASSERT_EQ(readings.size(), 1u);
  EXPECT_EQ(readings[0].time, T(10, 20, 30, 12));
  EXPECT_EQ(lost, 1);
  EXPECT_EQ(reader->locked, 0);
  const auto messages = cmtest::Messages();
  EXPECT_TRUE(cmtest::Has(messages, {"Buffer Full", "15", "TC100"}));
}

// A reader of the given type on the device's line, named "LINE".
_TC100_* OnLine(u16 type, std::vector<Reading>* readings) {
  TC100_PREFS prefs;
  TC100_INIT_PREFS(&prefs);
  prefs.type = type;
  prefs.adr.transport = CLS_KIND_SERIAL;
  STR_COPY(prefs.adr.serialPort, PStr("LINE"));
  return TC100_NEW(&prefs, Record, readings);
}

// Waits until the pipe holds n bytes from the device.
bool Waiting(_TC100_* r, u32 n) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  u32 waiting = 0;
  while (waiting < n && std::chrono::steady_clock::now() < end) {
    CLS_PIPE_IDLE(r->pipe);
    CLS_PIPE_COUNT(r->pipe, &waiting);
  }
  // The loop stops at n or more, but only exactly n counts as success, so surplus bytes fail the
  // caller's check.
  return waiting == n;
}

// Two lines of 11 characters and a CR make 24 bytes. Types 4 and 7 answer 3 for them, one more
// than 24 / 12, yet 0 when nothing waits; the free-running type answers 0 in both cases.
TEST_F(ReaderOnALine, PredictCountsTwelveBytesAReadingOnTypesFourAndSeven) {
  zktest::PeerProcess device("tc_reader_device.py", {"--log", dir.str() + "/device.log"});
  Start("Line=" + device.ReadLine());
  struct {
    u16 type;
    u32 result;
  } const table[] = {{TC100_TYPE_GEOLOGIC, 3}, {TC100_TYPE_MIRANDA, 3}, {TC100_TYPE_FREE_RUNNING, 0}};
  for (const auto& row : table) {
    SCOPED_TRACE(row.type);
    reader = OnLine(row.type, &readings);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(TC100_PREDICT_NUM_TCS_BEHIND(reader), 0u);
    cmtest::Messages();
    // The doubled backslash sends the device a backslash and an r, which it turns into one CR
    // byte; a wait for 24 bytes relies on that.
    const std::string line = "send 10:00:00:00\\r10:00:00:01\\r\n";
    ASSERT_EQ(write(device.in(), line.data(), line.size()), ssize_t(line.size()));
    ASSERT_TRUE(Waiting(reader, 24));
    EXPECT_EQ(TC100_PREDICT_NUM_TCS_BEHIND(reader), row.result);
    EXPECT_TRUE(cmtest::Has(cmtest::Messages(), {"Bla", "24", "TC100"}));
    _TC100_IDLE(reader->hookRefcon);  // the next reader starts on an empty line
    EXPECT_EQ(TC100_PREDICT_NUM_TCS_BEHIND(reader), 0u);
    // Frees the line and clears the pointer before the next row stores a new reader in it.
    TC100_KILL(&reader);
  }
}

// Type 7 asks with its command block while nothing arrives, and again 2 s
// later.
TEST_F(ReaderOnALine, MirandaRequestBlock) {
  zktest::PeerProcess device("tc_reader_device.py", {"--log", dir.str() + "/device.log"});
  Start("Line=" + device.ReadLine());
  reader = OnLine(TC100_TYPE_MIRANDA, &readings);
  ASSERT_NE(reader, nullptr);
  // The hex escape ends at R, which is no hex digit, so the block starts with the single byte
  // 0x13.
  const std::string block = "\x13R*>0\rRF>0\rRT>1\rRU>0\rRS>1\rRM>1\r\x11";
  _TC100_IDLE(reader->hookRefcon);
  // The clock has not moved since the first pass, so this one must not send the block again.
  _TC100_IDLE(reader->hookRefcon);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (Log().size() < block.size() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(Log(), block);
  // One tick more than the 120 that make 2 s at 60 ticks a second.
  PLAT_CLOCK_FAKE_ADVANCE(121 * cmtest::kTickUs);
  _TC100_IDLE(reader->hookRefcon);
  while (Log().size() < 2 * block.size() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(Log(), block + block);
}

// A port that is not there: the reader is made and tries again 3 s later.
TEST_F(ReaderOnALine, AnAbsentPortIsTriedAgainLater) {
  // No line is configured, so the name "LINE" leads to no port.
  Start("");
  reader = OnLine(TC100_TYPE_FREE_RUNNING, &readings);
  ASSERT_NE(reader, nullptr);
  EXPECT_FALSE(CLS_PIPE_IS_OPEN(reader->pipe));
  // The clock is not advanced here; the pending retry shows as this flag on a pipe that is still
  // closed.
  EXPECT_TRUE(reader->pipe->flags & CLS_PIPE_F_RECONNECT);
}

}  // namespace
