// The connection manager over pty pairs: settings file, receive modes, the
// traffic dump, and the Hayes modem dialogue against the scripted modem in
// tests/peers.
#include "comms/cm/cm.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "core/core/core.h"
#include "core/msg/msg.h"
#include "core/str/str.h"
#include "platform/clock/clock.h"
#include "support/pty.h"
#include "support/tempdir.h"

namespace {

std::vector<std::string> gLines;
u32 ConsumeLines(u16 message, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t p5) {
  if (message != 15) return 0;
  const u8* line = reinterpret_cast<const u8*>(p5);
  gLines.emplace_back(reinterpret_cast<const char*>(line + 1), line[0]);
  return 1;
}

std::string P2S(const u8* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// Every message line written since the last call.
std::vector<std::string> Messages() {
  for (int i = 0; i < 10000 && ZK_CORE_MSG_WAITING(); ++i) _ZK_CORE_ERROR_IDLE();
  std::vector<std::string> out;
  out.swap(gLines);
  return out;
}

// 1 when a line holds every part.
bool Has(const std::vector<std::string>& v, std::initializer_list<std::string> parts) {
  for (auto& x : v) {
    bool all = true;
    for (auto& p : parts) all = all && x.find(p) != std::string::npos;
    if (all) return true;
  }
  return false;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Manager : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(_ZK_CORE_MAKE());
    ZK_AP_CLEAR();
    ap.flags = ZK_APP_FLAG_NO_GUI | ZK_APP_FLAG_SETTINGS_BESIDE;
    std::snprintf(ap.homePath, sizeof ap.homePath, "%s", dir.str().c_str());
    std::memcpy(ap.appName, PStr("Spinner").buf, 8);
    ap.appHook = ConsumeLines;
    ap.creator = FOURCC("VaRn");
    ap.running = 1;
    gCORE->exiting = 0;
    gCORE->muted = 0;
    Messages();
    PLAT_SERIAL_SET_SYSFS_ROOT("");
    PLAT_SERIAL_SET_CONFIGURED("");
  }
  void TearDown() override {
    _C_KILL(0);
    PLAT_CLOCK_FAKE_OFF();
    PLAT_SERIAL_SET_SYSFS_ROOT("/sys/class/tty");
    PLAT_SERIAL_SET_CONFIGURED("");
    ap.appHook = nullptr;
  }
  std::string Settings() const { return dir.str() + "/Spinner Settings"; }
  // Ports named by the configured list, then the manager.
  void Start(const std::string& ports) {
    PLAT_SERIAL_SET_CONFIGURED(ports);
    ASSERT_TRUE(C_INIT());
  }
  zktest::TempDir dir;
};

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
  void Arrive(const std::string& bytes) {
    C_IDLE(con);
    u16 want = u16(C_GETINPUTSIZE_CON(con) + bytes.size());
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
  EXPECT_EQ(pty.Take(50), "abcpqZ\r");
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
  pty.Send("\x13");  // XOFF, never followed by XON
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto t0 = std::chrono::steady_clock::now();
  u16 n = 5;
  EXPECT_FALSE(C_SEND_DATA(con, 0, "hello", &n));
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(n, 0);
  EXPECT_GT(took, 0.9);
  EXPECT_LT(took, 1.6);
  // The line is usable again once the peer sends XON; nothing was queued.
  pty.Send("\x11");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  n = 3;
  EXPECT_TRUE(C_SEND_DATA(con, 0, "abc", &n));
  EXPECT_EQ(pty.Take(50), "abc");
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

// The scripted modem of tests/peers, on a pty of its own.
class ModemPeer {
 public:
  explicit ModemPeer(const std::vector<std::string>& args, const std::string& log) {
    int out[2], in[2];
    if (pipe(out) != 0 || pipe(in) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      std::vector<std::string> argv = {"python3", std::string(ZK_TEST_PEERS_DIR) + "/hayes_modem.py", "--log", log};
      argv.insert(argv.end(), args.begin(), args.end());
      std::vector<char*> cargv;
      for (auto& a : argv) cargv.push_back(a.data());
      cargv.push_back(nullptr);
      execvp("python3", cargv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') slave_ += c;
    close(out[0]);
  }
  ~ModemPeer() {
    if (stdin_ >= 0) close(stdin_);  // the modem ends when its input closes
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& slave() const { return slave_; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::string slave_;
};

constexpr u64 kTickUs = 16667;

class Modem : public Manager {
 protected:
  void Begin(const std::vector<std::string>& args) {
    log = dir.str() + "/modem.log";
    std::remove(log.c_str());
    peer = std::make_unique<ModemPeer>(args, log);
    ASSERT_FALSE(peer->slave().empty());
    Start("Modem=" + peer->slave());
    con = C_CON_FROM_INDEX(0);
    con->modem = 1;
    STR_COPY(con->dialPrefix, PStr("9,"));
    PLAT_CLOCK_FAKE_SET(1000000000, 1700000000, 0, 0);
  }
  // Drives the asynchronous open, the fake clock moving a tick a step while
  // the modem answers in real time; the open test's last answer.
  i16 Drive(int steps) {
    i16 r = 1;
    for (int i = 0; i < steps && r == 1; ++i) {
      r = C_OPEN_ASYNC_TEST(con);
      if (r != 1) break;
      PLAT_CLOCK_FAKE_ADVANCE(kTickUs);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    return r;
  }
  std::vector<std::string> Log() {
    std::vector<std::string> out;
    std::ifstream in(log);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  // Hangs up with the fake clock: 180 and 600 ticks.
  void HangUp() {
    C_CLOSE_ASYNC(&con);
    for (int i = 0; i < 2000 && C_CLOSE_ASYNC_TEST(&con); ++i) PLAT_CLOCK_FAKE_ADVANCE(kTickUs);
    EXPECT_EQ(con->state, C_STATE_CLOSED);
  }
  std::string log;
  std::unique_ptr<ModemPeer> peer;
  C_CON* con = nullptr;
};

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
    i16 r = Drive(5000);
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
  for (int i = 0; i < 5000 && con->modemStep != 5; ++i) {
    PLAT_CLOCK_FAKE_ADVANCE(kTickUs);
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    ASSERT_EQ(C_OPEN_ASYNC_TEST(con), 1);
  }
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
  std::atomic<bool> run{true};
  std::thread clock([&] {
    while (run) {
      PLAT_CLOCK_FAKE_ADVANCE(kTickUs);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  ASSERT_EQ(C_LISTEN(0), con);
  // Two rings come 0.1 s apart and the modem answers "ATA" at once: ask
  // after both have come.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(zktest::WaitFor([&] { return C_LISTEN_DONE(con) == 1; }, 3000));
  run = false;
  clock.join();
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
