// Two application processes on this machine, each with its own settings
// and "QLX Server Port": one plays a simulation player, the other has an
// alias of it. The independent peer commands the alias through its own
// host's player server and follows its status.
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
#include <iostream>
#include <iterator>
#include <vector>
#include <string>
#include <thread>

#include "comms/cls/cls.h"
#include "player/qlx/qlx.h"
#include "support/qlx_setup.h"
#include "support/tempdir.h"
#include "support/app_copy.h"
#include "support/free_port.h"
#include "support/spawn_attr.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A port that nothing listens on at the moment.
using zktest::FreePort;

using App = zktest::AppCopy;
using zktest::WaitFor;

// The alias's stored setup: the other application's address and its
// player's id.
void WriteAliasSetup(const fs::path& folder, u16 port, u32 remoteId) {
  DEVSETUP s{};
  s.type = 13;
  s.id = 1;
  std::memcpy(s.name, "\x05" "Alias", 6);
  CLS_ADR adr;
  CLS_ADR_INIT(&adr);
  adr.transport = CLS_KIND_TCP;
  std::memcpy(adr.host, "\x09" "127.0.0.1", 10);
  adr.port = port;
  std::memcpy(s.driver, &adr, sizeof adr);
  std::memcpy(s.driver + 456, &remoteId, 4);
  std::ofstream(folder / "QLX Device Setup.intel", std::ios::binary)
      .write(reinterpret_cast<const char*>(&s), sizeof s);
}

TEST(QlxServerApp, APlayGivenToAnAliasPlaysThePlayerOfTheOtherApplication) {
  const u16 portA = FreePort(), portB = FreePort();
  ASSERT_NE(portA, portB);
  App a(portA), b(portB);
  zktest::WriteSimulationSetup(a.Settings() / "VARN Clipspinner Pro", {{"Far Sim", 1}});
  WriteAliasSetup(b.Settings() / "VARN Clipspinner Pro", portA, 1);
  a.Start();
  ASSERT_TRUE(WaitFor([&] { return a.Log().find("Far Sim (Simulation Player/Recorder): idle") != std::string::npos; },
                      60000))
      << a.Log();
  b.Start();
  ASSERT_TRUE(WaitFor([&] { return b.Log().find("[QLX] Device Open") != std::string::npos; }, 60000)) << b.Log();

  const std::string script = std::string(ZK_TEST_PEERS_DIR) + "/qlx_peer.py";
  const std::string port = std::to_string(portB);
  pid_t peer = 0;
  const char* argv[] = {"python3", script.c_str(), "drive", port.c_str(), "1", nullptr};
  ASSERT_EQ(posix_spawnp(&peer, "python3", nullptr, zktest::CleanSpawnAttr(), const_cast<char* const*>(argv), environ), 0);
  int status = -1;
  const bool ended = WaitFor([&] { return waitpid(peer, &status, WNOHANG) == peer; }, 90000);
  if (!ended) {
    kill(peer, SIGKILL);
    waitpid(peer, &status, 0);
  }
  EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "A:\n" << a.Log() << "\nB:\n" << b.Log();
  const int sb = b.Stop(), sa = a.Stop();
  EXPECT_TRUE(WIFEXITED(sb) && WEXITSTATUS(sb) == 0) << sb;
  EXPECT_TRUE(WIFEXITED(sa) && WEXITSTATUS(sa) == 0) << sa;
  // The simulation player itself was told to play by way of the alias.
  EXPECT_NE(a.Log().find("Remote Alias Subscribed"), std::string::npos) << a.Log();
}

// A "QLX Server Setup" whose client count is 65535: it is clamped to what
// the dialog allows, said once, and the server answers at once and lets the
// application quit promptly.
TEST(QlxServerApp, AStoredClientCountBeyondTheDialogsRangeIsClamped) {
  const u16 port = FreePort();
  App a(port);
  CLS_SRV_PREFS prefs{};
  prefs.transports = CLS_SRV_TCP;
  prefs.tcpPipes = 65535;
  prefs.tcpPort = port;
  prefs.keepAlive = 20;
  std::ofstream(a.Settings() / "VARN Clipspinner Pro" / "QLX Server Setup.intel", std::ios::binary)
      .write(reinterpret_cast<const char*>(&prefs), sizeof prefs);
  a.Start();
  const std::string said = "QLX Server Setup client count out of range, clamped";
  ASSERT_TRUE(WaitFor([&] { return a.Log().find(said) != std::string::npos; }, 60000)) << a.Log();
  // The server is up once its port takes a connection.
  ASSERT_TRUE(WaitFor([&] { return zktest::Listening(port); }, 60000)) << a.Log();

  const std::string script = std::string(ZK_TEST_PEERS_DIR) + "/hostile_client.py";
  const std::string portText = std::to_string(port), pidText = std::to_string(a.pid);
  pid_t peer = 0;
  const char* argv[] = {"python3", script.c_str(), portText.c_str(), pidText.c_str(), "1", "bad-magic", nullptr};
  ASSERT_EQ(posix_spawnp(&peer, "python3", nullptr, nullptr, const_cast<char* const*>(argv), environ), 0);
  int status = -1;
  const bool ended = WaitFor([&] { return waitpid(peer, &status, WNOHANG) == peer; }, 60000);
  if (!ended) {
    kill(peer, SIGKILL);
    waitpid(peer, &status, 0);
  }
  EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0) << a.Log();
  // Said once: in the log and in the system log's copy on standard error.
  auto times = [&] {
    const std::string log = a.Log();
    size_t n = 0;
    for (size_t at = log.find(said); at != std::string::npos; at = log.find(said, at + 1)) ++n;
    return n;
  };
  const size_t whileServing = times();
  EXPECT_LE(whileServing, 2u);
  const auto t0 = std::chrono::steady_clock::now();
  const int sa = a.Stop();
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_TRUE(WIFEXITED(sa) && WEXITSTATUS(sa) == 0) << sa;
  EXPECT_LT(took, std::chrono::seconds(10)) << "quit took as long as walking 65535 pipes";
  EXPECT_EQ(times(), whileServing) << a.Log();
}

// The hostile client's table against the running application: clients that
// speak an old version or hold their configuration back, broken and
// piecemeal headers, a stream of broken headers (counted in the log), arguments their bodies cannot hold, a client that asks
// for everything in the smallest packets and reads nothing, a flood of
// headers that belong to no message, clients that go while answers are
// being written to them, time requests that carry data (memory comes back),
// connections announcing messages of 4 GB, and last a quit from this host. After
// every row a list is answered within a frame.
TEST(QlxServerApp, HostileClientsNeitherCrashNorHangNorExhaustIt) {
  const u16 port = FreePort();
  App a(port);
  zktest::WriteSimulationSetup(a.Settings() / "VARN Clipspinner Pro", {{"Sim", 1}});
  // Freed memory is handed back at once, so that resident memory tells what
  // the application holds.
  const char* saved = getenv("ASAN_OPTIONS");
  const std::string savedOptions = saved ? saved : "";
  setenv("ASAN_OPTIONS", (savedOptions + (saved ? ":" : "") + "quarantine_size_mb=4").c_str(), 1);
  a.Start();
  if (saved) setenv("ASAN_OPTIONS", savedOptions.c_str(), 1);
  else unsetenv("ASAN_OPTIONS");
  ASSERT_TRUE(WaitFor([&] { return a.Log().find("Sim (Simulation Player/Recorder): idle") != std::string::npos; },
                      60000))
      << a.Log();
  // The preferences the shutdown stores: not there before the quit.
  const fs::path stored = a.Settings() / "VARN Clipspinner Pro" / "Behavior.intel";
  fs::remove(stored);

  const std::string script = std::string(ZK_TEST_PEERS_DIR) + "/hostile_client.py";
  const std::string portText = std::to_string(port), pidText = std::to_string(a.pid);
  const std::string logEnv = "HOSTILE_LOG=" + a.log.string();
  const fs::path out = a.dir.path() / "hostile.txt";
  std::vector<std::string> args = {"python3", script, portText, pidText, "1", "version4", "late-config",
                                   "bad-magic", "header-in-parts", "rejected-repeats", "wrong-sizes", "tiny-packets", "header-flood",
                                   "flood-close", "time-data", "huge-announce", "quit"};
  std::vector<char*> argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back(logEnv);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t peer = 0;
  ASSERT_EQ(posix_spawnp(&peer, "python3", &fa, zktest::CleanSpawnAttr(), argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  int status = -1;
  const bool ended = WaitFor([&] { return waitpid(peer, &status, WNOHANG) == peer; }, 300000);
  if (!ended) {
    kill(peer, SIGKILL);
    waitpid(peer, &status, 0);
  }
  std::ifstream o(out);
  const std::string table((std::istreambuf_iterator<char>(o)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0) << table << "\n" << a.Log();
  std::cout << table;
  // The quit ended the application cleanly, through its own shutdown: exit
  // status 0, the settings stored.
  int appStatus = -1;
  const bool quit = WaitFor([&] { return waitpid(a.pid, &appStatus, WNOHANG) == a.pid; }, 60000);
  if (quit) a.pid = -1;
  ASSERT_TRUE(quit) << a.Log();
  EXPECT_TRUE(WIFEXITED(appStatus) && WEXITSTATUS(appStatus) == 0) << appStatus << "\n" << a.Log();
  EXPECT_TRUE(fs::exists(stored)) << [&] {
    std::string names;
    for (auto& e : fs::recursive_directory_iterator(a.Settings())) names += e.path().string() + "\n";
    return names;
  }();
  EXPECT_NE(a.Log().find("slow consumer"), std::string::npos);
}

}  // namespace
