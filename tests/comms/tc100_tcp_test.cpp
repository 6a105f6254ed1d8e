// A timecode reader on a TCP pipe to the independent device of tests/peers
// on 127.0.0.1: the start string after the asynchronous connect and again
// after a reconnect.
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cls_support.h"
#include "comms/cls/ot.h"
#include "comms/cls/tcp.h"
#include "comms/tc100/tc100.h"
#include "core/mac/mac.h"
#include "platform/clock/clock.h"
#include "platform/loop/loop.h"
#include "support/peer_process.h"
#include "support/tempdir.h"

namespace {

void Record(_TC100_*, i16 message, SMPTERec* time, u8, void* user) {
  if (message == TC100_MSG_READING) static_cast<std::vector<SMPTERec>*>(user)->push_back(*time);
}

struct ReaderOnTcp : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(_Mac_MAKE_STATE());
    ASSERT_TRUE(PLAT_LOOP_INIT());
    ASSERT_TRUE(CLS_TCPIP_AVAILABLE());
    // The layer sends loopback connects to the host's own address; the
    // device listens on 127.0.0.1 only, and so must they.
    if (gCLSDATA) {
      savedLocalIp = gCLSDATA->localIp;
      gCLSDATA->localIp = 0x7F000001;
    }
  }
  void TearDown() override {
    TC100_KILL(&reader);
    if (gCLSDATA) gCLSDATA->localIp = savedLocalIp;
  }
  u32 savedLocalIp = 0;
  void Pass() {
    _OT_IDLE(0);
    _CLS_IDLE(0);
    _ZK_ASYNC_TASKS(0);
    if (reader) _TC100_IDLE(reader->hookRefcon);
  }
  bool PumpUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < end) {
      Pass();
      usleep(200);
    }
    return done();
  }
  std::string Log() const {
    std::ifstream in(dir.str() + "/device.log", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  zktest::TempDir dir;
  _TC100_* reader = nullptr;
  std::vector<SMPTERec> readings;
};

TEST_F(ReaderOnTcp, StartStringAfterTheConnectAndAfterAReconnect) {
  clstest::FakeClock clock;
  zktest::PeerProcess device("tc_reader_device.py", {"--log", dir.str() + "/device.log", "--tcp", "--need-start"});
  const int port = std::stoi(device.ReadLine());
  TC100_PREFS prefs;
  TC100_INIT_PREFS(&prefs);
  prefs.type = TC100_TYPE_POLLED_START;
  prefs.adr.transport = CLS_KIND_TCP;
  const char host[] = "127.0.0.1";
  prefs.adr.host[0] = u8(std::strlen(host));
  std::memcpy(prefs.adr.host + 1, host, std::strlen(host));
  prefs.adr.port = u16(port);
  reader = TC100_NEW(&prefs, Record, &readings);
  ASSERT_NE(reader, nullptr);

  // The device answers only once it has the start string.
  ASSERT_TRUE(PumpUntil([&] { return readings.size() >= 3; })) << Log() << " open " << int(CLS_PIPE_IS_OPEN(reader->pipe)) << " flags " << reader->pipe->flags;
  EXPECT_EQ(readings[0], SMPTE_MAKE(10, 0, 0, 0));
  EXPECT_EQ(readings[1], SMPTE_MAKE(10, 0, 0, 1));
  EXPECT_EQ(Count(Log(), "U23580000\rG"), 1u);

  // The device hangs up; 3 s later the reader is connected again and the
  // start string goes out anew.
  const std::string drop = "drop\n";
  ASSERT_EQ(write(device.in(), drop.data(), drop.size()), ssize_t(drop.size()));
  ASSERT_TRUE(PumpUntil([&] { return !CLS_PIPE_IS_OPEN(reader->pipe); }));
  for (int i = 0; i < 50; ++i) Pass();
  EXPECT_FALSE(CLS_PIPE_IS_OPEN(reader->pipe));
  clock.Advance(4);
  ASSERT_TRUE(PumpUntil([&] { return Count(Log(), "U23580000\rG") == 2; })) << Log();
  const size_t before = readings.size();
  EXPECT_TRUE(PumpUntil([&] { return readings.size() >= before + 2; }));
}

// Type 6 sends the framework time out, one line per change.
TEST_F(ReaderOnTcp, OutputSendsTheFrameworkTimeOnEachChange) {
  clstest::FakeClock clock;
  zktest::PeerProcess device("tc_reader_device.py", {"--log", dir.str() + "/device.log", "--tcp"});
  const int port = std::stoi(device.ReadLine());
  TC100_PREFS prefs;
  TC100_INIT_PREFS(&prefs);
  prefs.type = TC100_TYPE_OUTPUT;
  prefs.adr.transport = CLS_KIND_TCP;
  const char host[] = "127.0.0.1";
  prefs.adr.host[0] = u8(std::strlen(host));
  std::memcpy(prefs.adr.host + 1, host, std::strlen(host));
  prefs.adr.port = u16(port);
  reader = TC100_NEW(&prefs, Record, &readings);
  ASSERT_NE(reader, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return CLS_PIPE_IS_OPEN(reader->pipe) != 0; }));
  ASSERT_TRUE(PumpUntil([&] { return Log() == "10:00:00:00\r"; })) << Log();
  for (int i = 0; i < 20; ++i) Pass();
  clock.Advance(1);
  ASSERT_TRUE(PumpUntil([&] { return Log() == "10:00:00:00\r10:00:01:00\r"; })) << Log();
  EXPECT_TRUE(readings.empty());
}

// Type 5 needs no device: the computer clock 1500 frames back, locked,
// once per new time of day.
TEST_F(ReaderOnTcp, SimulatedReaderFollowsTheComputerClock) {
  PLAT_CLOCK_FAKE_SET(1000000000, 1700000000, 0, 0);
  TC100_PREFS prefs;
  TC100_INIT_PREFS(&prefs);
  prefs.type = TC100_TYPE_SIMULATED;
  reader = TC100_NEW(&prefs, Record, &readings);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->pipe, nullptr);
  Pass();
  Pass();
  ASSERT_EQ(readings.size(), 1u);
  ZKT rtc;
  ZKT_RTC_GET(&rtc);
  ZKT_SUB_FRAMES(&rtc, 1500);
  EXPECT_EQ(readings[0] & SMPTE_FIELD_MASK, rtc.time & SMPTE_FIELD_MASK);
  EXPECT_EQ(reader->locked, 1);
  PLAT_CLOCK_FAKE_ADVANCE(1000000);
  Pass();
  EXPECT_EQ(readings.size(), 2u);
  PLAT_CLOCK_FAKE_OFF();
}

}  // namespace
