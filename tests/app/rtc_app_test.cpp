// Two application processes on this machine: one serves its house time on
// its player server, the other's house clock follows it (verbose), and the
// follower's log shows the reference it took.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "comms/rtc/rtc.h"
#include "support/app_copy.h"
#include "support/tempdir.h"
#include "support/free_port.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

using zktest::FreePort;

// One copy of the application with its server port and house-clock
// settings.
struct App : zktest::AppCopy {
  App(u16 serverPort, const RTC_PREFS* clock) : AppCopy(serverPort) {
    if (clock)
      std::ofstream(Settings() / "VARN Clipspinner Pro" / "RTC.intel", std::ios::binary)
          .write(reinterpret_cast<const char*>(clock), sizeof *clock);
  }
};

using zktest::WaitFor;

TEST(RtcApp, AHouseClockFollowsAnotherApplication) {
  const u16 port = FreePort();
  App master(port, nullptr);
  RTC_PREFS follow;
  RTC_INIT_PREFS(&follow);
  follow.flags = RTC_FLAG_VERBOSE;
  for (u16& s : follow.source) s = RTC_SOURCE_MASTER;
  follow.master.transport = CLS_KIND_TCP;
  std::memcpy(follow.master.host, "\x09" "127.0.0.1", 10);
  follow.master.port = port;
  App follower(0, &follow);
  master.Start();
  follower.Start();
  const bool taken = WaitFor([&] { return follower.Log().find("Setting initial reference timecode") != std::string::npos; },
                             30000);
  EXPECT_TRUE(taken) << follower.Log();
  EXPECT_EQ(follower.Stop(), 0) << follower.Log();
  EXPECT_EQ(master.Stop(), 0) << master.Log();
}

}  // namespace
