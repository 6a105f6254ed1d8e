// The watchdog in the application process: without settings a pulsar
// towards the default address, its log file from start to quit, the crash of
// the run before; and two applications on this machine, one pulsing the
// other's collector.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "comms/watchdog/watchdog.h"
#include "support/app_copy.h"
#include "support/free_port.h"

namespace {

namespace fs = std::filesystem;
using zktest::FreePort;
using zktest::WaitFor;

struct App : zktest::AppCopy {
  explicit App(u16 serverPort, const WATCHDOG_PREFS* prefs = nullptr) : AppCopy(serverPort) {
    if (prefs)
      std::ofstream(Settings() / "VARN Clipspinner Pro" / "Watchdog Setup.intel", std::ios::binary)
          .write(reinterpret_cast<const char*>(prefs), sizeof *prefs);
  }
  std::string WatchdogLog() const {
    std::ifstream in(Settings() / "Watchdog Logfile.txt", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool Logged(const std::string& text) const { return WatchdogLog().find(" - " + text + "\r") != std::string::npos; }
};

TEST(WatchdogApp, StartsAPulsarWithoutSettingsAndLogsItsLife) {
  App app(FreePort());
  app.Start();
  ASSERT_TRUE(WaitFor([&] { return app.Logged("...connection open, Pulsar started"); }, 60000)) << app.WatchdogLog();
  EXPECT_TRUE(app.Logged("Pulsar starting up, opening connection..."));
  EXPECT_FALSE(app.Logged("System/Software Crash"));
  EXPECT_EQ(app.Stop(), 0);
  EXPECT_TRUE(app.Logged("Watchdog Stopped")) << app.WatchdogLog();
  // The stop stored the settings: a pulsar towards port 8888 on the dummy
  // transport.
  std::ifstream in(app.Settings() / "VARN Clipspinner Pro" / "Watchdog Setup.intel", std::ios::binary);
  const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(stored.size(), sizeof(WATCHDOG_PREFS));
  WATCHDOG_PREFS p;
  std::memcpy(&p, stored.data(), sizeof p);
  EXPECT_EQ(p.mode, WATCHDOG_PULSAR);
  EXPECT_EQ(p.adr.port, 8888);
  EXPECT_EQ(p.adr.transport, CLS_KIND_DUMMY);

  // Killed, the next start finds the crash marker.
  app.Start();
  ASSERT_TRUE(WaitFor([&] { return app.WatchdogLog().find("Pulsar started", app.WatchdogLog().find("Stopped")) !=
                                   std::string::npos; },
                      60000));
  kill(app.pid, SIGKILL);
  waitpid(app.pid, nullptr, 0);
  app.pid = -1;
  app.Start();
  ASSERT_TRUE(WaitFor([&] { return app.Logged("System/Software Crash"); }, 60000)) << app.WatchdogLog();
  EXPECT_EQ(app.Stop(), 0);
}

// A collector that first had hostile clients, then a pulsar of another
// application.
TEST(WatchdogApp, APulsarApplicationReachesAnothersCollector) {
  const u16 watchPort = FreePort();
  WATCHDOG_PREFS collect;
  WATCHDOG_INIT_PREFS(&collect, WATCHDOG_COLLECTOR);
  collect.server.tcpPort = watchPort;
  App collector(FreePort(), &collect);
  WATCHDOG_PREFS pulse;
  WATCHDOG_INIT_PREFS(&pulse, WATCHDOG_PULSAR);
  pulse.adr.transport = CLS_KIND_TCP;
  std::memcpy(pulse.adr.host, "\x09" "127.0.0.1", 10);
  pulse.adr.port = watchPort;
  App pulsar(FreePort(), &pulse);
  collector.Start();
  ASSERT_TRUE(WaitFor([&] { return collector.Logged("Collector started"); }, 60000)) << collector.WatchdogLog();
  // First twenty connections announce messages of 4 GB: each is closed at
  // its header, and the collector holds nothing for them.
  ASSERT_TRUE(WaitFor([&] { return zktest::Listening(watchPort); }, 60000)) << collector.Log();
  const std::string hostile = "python3 " + std::string(ZK_TEST_PEERS_DIR) + "/hostile_client.py --any-server " +
                              std::to_string(watchPort) + " " + std::to_string(collector.pid) + " 0 huge-announce";
  EXPECT_EQ(std::system(hostile.c_str()), 0) << collector.Log();
  pulsar.Start();
  ASSERT_TRUE(WaitFor([&] { return pulsar.Logged("...connection open, Pulsar started"); }, 60000))
      << pulsar.WatchdogLog();
  // The pulse text names the pulsar's application file.
  ASSERT_TRUE(WaitFor([&] { return collector.Log().find("clipspinner @ ") != std::string::npos; }, 30000))
      << collector.Log();
  const std::string log = collector.Log();
  const size_t at = log.find("clipspinner @ ");
  EXPECT_NE(log.find("Pulse", at), std::string::npos) << log;
  EXPECT_EQ(pulsar.Stop(), 0);
  EXPECT_TRUE(pulsar.Logged("Watchdog Stopped"));
  ASSERT_TRUE(WaitFor([&] { return collector.Log().find("Quit") != std::string::npos; }, 30000)) << collector.Log();
  EXPECT_EQ(collector.Log().find("Crashed"), std::string::npos) << "a goodbye is no crash";
  EXPECT_EQ(collector.Stop(), 0);
}

}  // namespace
