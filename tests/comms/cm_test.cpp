// The connection manager over pty pairs: settings file, receive modes, the
// traffic dump, and the Hayes modem dialogue against the scripted modem in
// tests/peers.
#include "comms/cm/cm.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "cm_support.h"
#include "support/pty.h"

using namespace cmtest;

namespace {

TEST_F(Manager, NoPortsGiveMinusOneAndNull) {
  ASSERT_TRUE(C_INIT());
  EXPECT_EQ(C_GETSYSPTR()->count, 0);
  EXPECT_EQ(C_INDEX_FROM_NAME(PStr("ttyS0")), -1);
  EXPECT_EQ(C_CON_FROM_INDEX(-1), nullptr);
  EXPECT_EQ(C_CON_FROM_INDEX(0), nullptr);
  EXPECT_EQ(C_OPEN(0, nullptr), nullptr);
  EXPECT_EQ(C_LISTEN(0), nullptr);
  u8 name[256] = {5, 'x'};
  C_NAME_FROM_INDEX(0, name);
  EXPECT_EQ(name[0], 0);
  u16 n = 3;
  EXPECT_FALSE(C_SEND_DATA(nullptr, 0, "abc", &n));
  EXPECT_EQ(n, 0);
}

TEST_F(Manager, PortsGetIndicesDefaultsAndNamesIgnoringCase) {
  Start("One=/dev/null;Two=/dev/null");
  EXPECT_EQ(C_GETSYSPTR()->count, 2);
  EXPECT_EQ(C_INDEX_FROM_NAME(PStr("two")), 1);
  C_CON* c = C_CON_FROM_INDEX(C_INDEX_FROM_NAME(PStr("ONE")));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->type, C_TYPE_SERIAL);
  EXPECT_EQ(c->caps, 17u);
  EXPECT_EQ(c->line.speed, 9);
  EXPECT_EQ(c->line.dtrDsr, 8);
  EXPECT_EQ(c->packetSize, 2000);
  EXPECT_EQ(c->customSpeed, 75);
  EXPECT_EQ(P2S(c->initString), "E0Q0V1X4&K3\\N0");
  EXPECT_EQ(c->dialMode, 2);
  // /dev/null is no terminal: the open fails, the port stays closed.
  EXPECT_EQ(C_OPEN(0, nullptr), nullptr);
  EXPECT_EQ(c->state, C_STATE_NEVER);
  auto messages = Messages();
  EXPECT_TRUE(Has(messages, {"[SER] Error getting tty attributes", std::to_string(ENOTTY), "One"}))
      << ::testing::PrintToString(messages);
}

// Writes a "Serial Port Setup" or ".con" file of the given records.
std::string Blocks(const std::vector<std::vector<u8>>& recs, u32 size = C_STORED_SIZE) {
  std::string out;
  for (auto& r : recs) {
    u8 tag[12] = {'C', 'O', 'M', 'M', 0, 0, 0, 1, u8(size >> 24), u8(size >> 16), u8(size >> 8), u8(size)};
    out.append(reinterpret_cast<char*>(tag), 12);
    out.append(reinterpret_cast<const char*>(r.data()), r.size());
  }
  return out;
}

std::vector<u8> Record(u16 type, const std::string& name, u8 speed) {
  std::vector<u8> r(C_STORED_SIZE, 0);
  std::memcpy(&r[8], &type, 2);
  r[14] = u8(name.size());
  std::memcpy(&r[15], name.data(), name.size());
  r[120] = speed;
  r[121] = 3;
  u16 packet = 512;
  std::memcpy(&r[134], &packet, 2);
  r[181] = 1;
  r[182] = 3;
  std::memcpy(&r[183], "Z&F", 3);
  r[246] = 2;
  std::memcpy(&r[247], "9W", 2);
  u16 mode = 1;
  std::memcpy(&r[262], &mode, 2);
  return r;
}

TEST_F(Manager, StoredSettingsMatchPortsByNameAndSkipTheRest) {
  auto absent = Record(1, "gone", 14);
  auto other = Record(2, "Modem", 14);  // a type-2 record: skipped
  auto modem = Record(1, "mODEM", 12);  // another case: matches
  auto damaged = Record(1, "Line", 13);
  damaged[182] = 255;  // length bytes beyond their fields
  damaged[246] = 255;
  damaged[14] = 4;
  dir.Write("Spinner Settings/Serial Port Setup", Blocks({absent, other, modem, damaged}) + "JUNKJUNKJUNK");
  Start("Modem=/dev/null;Line=/dev/null;Fresh=/dev/null");
  C_CON* m = C_CON_FROM_INDEX(0);
  EXPECT_EQ(m->line.speed, 12);
  EXPECT_EQ(m->line.dataBits, 3);
  EXPECT_EQ(m->packetSize, 512);
  EXPECT_EQ(m->modem, 1);
  EXPECT_EQ(P2S(m->initString), "Z&F");
  EXPECT_EQ(P2S(m->dialPrefix), "9W");
  EXPECT_EQ(m->dialMode, 1);
  C_CON* l = C_CON_FROM_INDEX(1);
  EXPECT_EQ(l->line.speed, 13);
  EXPECT_EQ(l->initString[0], 63);
  EXPECT_EQ(l->dialPrefix[0], 15);
  C_CON* f = C_CON_FROM_INDEX(2);
  EXPECT_EQ(f->line.speed, 9);
  EXPECT_EQ(f->modem, 0);

  // Saved anew: one block per port, in list order, the layout as read.
  l->reserved = 0x1234;
  C_SAVE_SETTINGS(ap.settingsSubFolder);
  std::string file = ReadFile(Settings() + "/Serial Port Setup");
  ASSERT_EQ(file.size(), 3u * (12 + C_STORED_SIZE));
  const u8* b = reinterpret_cast<const u8*>(file.data());
  EXPECT_EQ(std::memcmp(b, "COMM\0\0\0\1\0\0\x01\x32", 12), 0);
  const u8* r1 = b + 12 + C_STORED_SIZE + 12;
  EXPECT_EQ(r1[8], 1);
  EXPECT_EQ(r1[14], 4);
  EXPECT_EQ(std::memcmp(r1 + 15, "Line", 4), 0);
  EXPECT_EQ(r1[120], 13);
  EXPECT_EQ(r1[138] | r1[139] << 8, 0x1234);
  EXPECT_EQ(r1[182], 63);
  EXPECT_EQ(r1[246], 15);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(r1[i], 0);
  for (int i = 140; i < 181; ++i) EXPECT_EQ(r1[i], 0);
}

TEST_F(Manager, AnOlderConFileIsReadOnceAndReplaced) {
  dir.Write("Spinner Settings/Spinner.con", Blocks({Record(1, "Modem", 5)}));
  Start("Modem=/dev/null");
  EXPECT_EQ(C_CON_FROM_INDEX(0)->line.speed, 5);
  EXPECT_FALSE(std::ifstream(Settings() + "/Spinner.con").good());
  EXPECT_EQ(ReadFile(Settings() + "/Serial Port Setup").size(), 12 + C_STORED_SIZE);
  // The next start reads the new file only.
  C_CON_FROM_INDEX(0)->line.speed = 7;
  _C_KILL(0);
  dir.Write("Spinner Settings/Spinner.con", Blocks({Record(1, "Modem", 5)}));
  Start("Modem=/dev/null");
  EXPECT_EQ(C_CON_FROM_INDEX(0)->line.speed, 7);
  EXPECT_TRUE(std::ifstream(Settings() + "/Spinner.con").good());
}

class Port : public Manager {
 protected:
  void SetUp() override {
    Manager::SetUp();
    ASSERT_TRUE(pty.ok());
    Start("Line=" + pty.slave());
    con = C_OPEN(0, nullptr);
    ASSERT_NE(con, nullptr);
    EXPECT_EQ(con->state, C_STATE_OPEN);
  }
  // Sends bytes and idles until the port holds `kept` more of them (flow
  // control characters are taken by the line, not kept).
  void Arrive(const std::string& bytes, size_t kept = std::string::npos) {
    C_IDLE(con);
    u16 want = u16(C_GETINPUTSIZE_CON(con) + (kept == std::string::npos ? bytes.size() : kept));
    pty.Send(bytes);
    ASSERT_TRUE(zktest::WaitFor([&] {
      C_IDLE(con);
      return C_GETINPUTSIZE_CON(con) >= want;
    }));
  }
  zktest::PtyPair pty;
  C_CON* con = nullptr;
};

TEST_F(Port, ReceiveModesAndCounts) {
  u8 buf[300];
  u16 n = 0;
  // Nothing waiting: success with count 0 in every mode.
  for (u16 mode : {0, 1, 2}) {
    n = 0;
    EXPECT_TRUE(C_RECEIVE_DATA(con, mode, buf, &n, sizeof buf));
    EXPECT_EQ(n, 0);
  }
  Arrive("abcdef");
  n = 2;
  ASSERT_TRUE(C_RECEIVE_DATA(con, 0, buf, &n, sizeof buf));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "ab");
  n = 100;  // more than waiting: what waits
  ASSERT_TRUE(C_RECEIVE_DATA(con, 1, buf, &n, sizeof buf));
  EXPECT_EQ(n, 4);
  EXPECT_EQ(P2S(buf), "cdef");
  Arrive("xyz");
  n = 0;
  ASSERT_TRUE(C_RECEIVE_DATA(con, 2, buf, &n, sizeof buf));
  EXPECT_EQ(n, 3);
  EXPECT_STREQ(reinterpret_cast<char*>(buf), "xyz");
  // Count 0 in mode 0 takes what waits, but no more than the buffer holds.
  Arrive("0123456789");
  u8 small[5] = {};
  u8 guard[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  n = 0;
  ASSERT_TRUE(C_RECEIVE_DATA(con, 0, small, &n, sizeof small));
  EXPECT_EQ(n, 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(small), 5), "01234");
  EXPECT_EQ(guard[0], 0xEE);
  n = 0;
  ASSERT_TRUE(C_RECEIVE_DATA(con, 0, buf, &n, sizeof buf));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "56789");
  EXPECT_FALSE(C_RECEIVE_DATA(con, 3, buf, &n, sizeof buf));
  EXPECT_EQ(n, 0);
}

// A line that never stops talking: the flush takes what was there when it
// began, and the modem's wait for "OK" still ends at its deadline.
TEST_F(Port, ALineThatNeverFallsSilentHoldsNeitherTheFlushNorTheModemsWait) {
  std::atomic<bool> talk{true};
  std::thread talker([&] {
    const std::string junk(512, 'x');
    while (talk) {
      pty.Send(junk);
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });
  ASSERT_TRUE(zktest::WaitFor([&] {
    C_IDLE(con);
    return C_GETINPUTSIZE_CON(con) > 0;
  }));
  for (int i = 0; i < 10; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    C_RECEIVE_FLUSH(con);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(200)) << i;
  }
  // The same line with a modem on it: no "OK" ever comes.
  C_CLOSE(&con);
  con->modem = 1;
  con->initString[0] = 0;
  PLAT_CLOCK_FAKE_SET(1000000000, 1700000000, 0, 0);
  {
    TickRunner ticks;
    EXPECT_EQ(C_LISTEN(0), nullptr);
  }
  talk = false;
  talker.join();
  EXPECT_EQ(con->state, C_STATE_CLOSED);
}

TEST_F(Port, SendModesAndAHangUp) {
  u16 n = 3;
  EXPECT_TRUE(C_SEND_DATA(con, 0, "abcdef", &n));
  EXPECT_EQ(n, 3);
  n = 0;
  EXPECT_TRUE(C_SEND_DATA(con, 1, PStr("pq"), &n));
  EXPECT_EQ(n, 2);
  EXPECT_TRUE(C_SEND_DATA_ASYNC(con, 2, "Z\r", &n));
  EXPECT_EQ(n, 2);
  EXPECT_EQ(C_SEND_DATA_ASYNC_TEST(con, &n), 0);
  EXPECT_EQ(pty.Receive(7), "abcpqZ\r");
  n = 9;
  EXPECT_FALSE(C_SEND_DATA(con, 7, "x", &n));
  EXPECT_EQ(n, 0);
  Arrive("q");
  pty.CloseMaster();
  u8 buf[8];
  n = 0;
  EXPECT_FALSE(C_RECEIVE_DATA(con, 0, buf, &n, sizeof buf));
  EXPECT_EQ(n, 0);
  C_CLOSE(&con);
  EXPECT_NE(con, nullptr);
  EXPECT_EQ(con->state, C_STATE_CLOSED);
  EXPECT_EQ(con->port.fd, -1);
}

TEST_F(Port, AStoppedLineRefusesTheWriteAndIdlePassesGoOn) {
  C_CLOSE(&con);
  con = C_CON_FROM_INDEX(0);
  con->line.handshake = 2;
  ASSERT_EQ(C_OPEN(0, nullptr), con);
  // XOFF, never followed by XON; the byte after it arrives once the line
  // has taken the XOFF.
  Arrive("\x13" "s", 1);
  auto t0 = std::chrono::steady_clock::now();
  u16 n = 5;
  EXPECT_FALSE(C_SEND_DATA(con, 0, "hello", &n));
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(n, 0);
  EXPECT_GT(took, 0.9);
  EXPECT_LT(took, 10.0);  // bounded, with room for a busy machine
  // The line is usable again once the peer sends XON; nothing was queued.
  Arrive("\x11" "q", 1);
  n = 3;
  EXPECT_TRUE(C_SEND_DATA(con, 0, "abc", &n));
  EXPECT_EQ(pty.Receive(3), "abc");
}

TEST_F(Port, TheDumpOfA20ByteReadAndA5ByteWrite) {
  con->line.flags |= C_FLAG_DUMP;
  Arrive("ABCDEFGHIJKLMNOPQRST");
  u8 buf[64];
  u16 n = 0;
  ASSERT_TRUE(C_RECEIVE_DATA(con, 0, buf, &n, sizeof buf));
  ASSERT_EQ(n, 20);
  n = 5;
  ASSERT_TRUE(C_SEND_DATA(con, 0, "a\x01" "bcd", &n));
  std::string dump = ReadFile(Settings() + "/Line_dump.txt");
  std::vector<std::string> lines;
  for (size_t at = 0; at < dump.size();) {
    size_t e = dump.find("\r\n", at);
    ASSERT_NE(e, std::string::npos);
    lines.push_back(dump.substr(at, e - at));
    at = e + 2;
  }
  ASSERT_EQ(lines.size(), 3u);
  const std::string first16 = "41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50  ABCDEFGHIJKLMNOP";
  size_t r = lines[0].find(" READ  20  - ");
  ASSERT_NE(r, std::string::npos);
  EXPECT_EQ(lines[0].substr(r + 13), first16);
  EXPECT_EQ(lines[1], std::string(37, ' ') + "51 52 53 54  QRST");
  size_t w = lines[2].find(" WRITE  5  - ");
  ASSERT_NE(w, std::string::npos);
  EXPECT_EQ(lines[2].substr(w + 13), "61 01 62 63 64  a.bcd");
  EXPECT_EQ(lines[0].substr(0, r).size(), lines[2].substr(0, w).size());  // the time text heads both
}

TEST(ModemWatchers, PatternsWithWildcardsAndRepeats) {
  struct Case {
    const char* pattern;
    std::string bytes;
    int completes;  // index of the byte that completes, -1 none
  } cases[] = {
      {"CONNECT ~~~~\r\n", "CONNECT 9600\r\n", 13},
      {"CONNECT ~~~~~\r\n", "CONNECT 9600\r\n", -1},
      {"CONNECT ~~~~~\r\n", "CONNECT 14400\r\n", 14},
      {"CONNECT ~~~~\r\n", "CONNECT 14400\r\n", 14},  // the repeated wildcard keeps its place
      {"OK\r\n", "OOK\r\n", 4},
      {"OK\r\n", "xx\x7f" "OK\r\n", 6},
      {"OK\r\n", "OXK\r\n", -1},
      {"NO CARRIER\r\n", "\r\nNO CARRIER\r\n", 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " / " + c.bytes);
    C_WATCH w;
    C_SETUP_WF(&w, c.pattern);
    int at = -1;
    for (size_t i = 0; i < c.bytes.size(); ++i)
      if (C_TEST_WF(&w, u8(c.bytes[i])) && at < 0) at = int(i);
    EXPECT_EQ(at, c.completes);
    if (at == int(c.bytes.size()) - 1) {
      EXPECT_EQ(w.pos, 1);
    }
  }
}

}  // namespace

namespace {

TEST_F(Modem, DialsRepliesAndFailures) {
  struct Case {
    std::vector<std::string> args;
    u16 dialMode;
    i16 result;
    const char* dial;  // the dial command the modem got
    const char* message;
  } cases[] = {
      {{"--dial", "CONNECT 9600"}, 2, 0, "ATDT9,5551234", "Modems Connected"},
      {{"--dial", "CONNECT 14400", "--noise", "xx\r\nCONNEC"}, 1, 0, "ATDP9,5551234", "Modems Connected"},
      {{"--dial", "BUSY", "--ok", "ook"}, 2, -1, "ATDT9,5551234", "C_MODEM_CONNECT"},
      {{"--dial", "NO DIALTONE"}, 2, -1, "ATDT9,5551234", "C_MODEM_CONNECT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    Begin(c.args);
    con->dialMode = c.dialMode;
    u8 phone[] = "\x07" "5551234";
    ASSERT_EQ(C_OPEN_ASYNC(0, phone), con);
    i16 r = Drive();
    EXPECT_EQ(r, c.result);
    auto lines = Log();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "AT");
    EXPECT_EQ(lines[1], "ATE0Q0V1X4&K3\\N0");
    EXPECT_EQ(lines[2], c.dial);
    auto messages = Messages();
    EXPECT_TRUE(Has(messages, {c.message})) << ::testing::PrintToString(messages);
    if (r == 0) {
      EXPECT_EQ(con->modemStep, -2);
      HangUp();
      ASSERT_TRUE(zktest::WaitFor([&] { return Log().size() >= 5 && Log().back() == "ATH0"; }));
      lines = Log();
      EXPECT_EQ(lines[3], "+++");
      EXPECT_EQ(lines[lines.size() - 1], "ATH0");
      EXPECT_TRUE(Has(Messages(), {"Modems Disonnected"}));
    } else {
      EXPECT_EQ(con->state, C_STATE_CLOSED);
    }
    _C_KILL(0);
    peer.reset();
    std::remove(log.c_str());
  }
}

TEST_F(Modem, ASilentModemFailsAfter1200And3600Ticks) {
  // No OK: the first reply watch gives up 1200 ticks after "AT".
  Begin({"--ok", "silence"});
  u8 phone[] = "\x03" "123";
  ASSERT_EQ(C_OPEN_ASYNC(0, phone), con);
  PLAT_CLOCK_FAKE_ADVANCE(1199 * kTickUs);
  EXPECT_EQ(C_OPEN_ASYNC_TEST(con), 1);
  PLAT_CLOCK_FAKE_ADVANCE(kTickUs + 10);
  EXPECT_EQ(C_OPEN_ASYNC_TEST(con), -1);
  EXPECT_EQ(con->state, C_STATE_CLOSED);
  EXPECT_TRUE(Has(Messages(), {"C_MODEM_CONNECT", "-1"}));
  _C_KILL(0);
  peer.reset();

  // No answer to the dial: 3600 ticks, then CR stops the modem.
  Begin({"--dial", "silence"});
  ASSERT_EQ(C_OPEN_ASYNC(0, phone), con);
  ASSERT_EQ(Drive([&] { return con->modemStep == 5; }), 1);
  ASSERT_EQ(con->modemStep, 5);
  PLAT_CLOCK_FAKE_ADVANCE(3599 * kTickUs);
  EXPECT_EQ(C_OPEN_ASYNC_TEST(con), 1);
  PLAT_CLOCK_FAKE_ADVANCE(kTickUs + 10);
  EXPECT_EQ(C_OPEN_ASYNC_TEST(con), -1);
  ASSERT_TRUE(zktest::WaitFor([&] { return Log().size() >= 4; }));
  EXPECT_EQ(Log()[3], "");  // the lone CR
}

TEST_F(Modem, AnEmptyNumberRefusesTheOpen) {
  Begin({});
  u8 empty[] = "";
  EXPECT_EQ(C_OPEN_ASYNC(0, empty), nullptr);
  EXPECT_EQ(C_OPEN_ASYNC(0, nullptr), nullptr);
  EXPECT_EQ(con->state, C_STATE_NEVER);
}

TEST_F(Modem, TwoRingsGetOneAnswerAndALostCarrierFailsReads) {
  Begin({"--rings", "2", "--ring-gap", "0.1", "--answer", "CONNECT 9600", "--drop-on", "bye"});
  // The answer preparation blocks; a helper moves the fake clock meanwhile.
  auto ticks = std::make_unique<TickRunner>();
  ASSERT_EQ(C_LISTEN(0), con);
  // Two rings come 0.1 s apart and the modem answers "ATA" at once: ask
  // after both have come.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(zktest::WaitFor([&] { return C_LISTEN_DONE(con) == 1; }));
  ticks.reset();
  auto lines = Log();
  int answers = 0;
  for (auto& l : lines) answers += l == "ATA";
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(lines[0], "AT");
  EXPECT_EQ(lines[2], "ATS0=0");
  u16 n = 3;
  ASSERT_TRUE(C_SEND_DATA(con, 0, "bye", &n));
  u8 buf[64];
  ASSERT_TRUE(zktest::WaitFor([&] {
    n = 0;
    return !C_RECEIVE_DATA(con, 0, buf, &n, sizeof buf);
  }));
  EXPECT_EQ(n, 0);
  n = 0;
  EXPECT_FALSE(C_RECEIVE_DATA(con, 0, buf, &n, sizeof buf));  // and from then on
  auto messages = Messages();
  EXPECT_TRUE(Has(messages, {"Ring..."}));
  EXPECT_TRUE(Has(messages, {"Modem Connected..."}));
  HangUp();
}

}  // namespace
