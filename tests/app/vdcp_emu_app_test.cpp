// End to end: the application with a simulation player and a VDCP emulator
// attached to it, the independent automation peer on a pty pair. The clip
// comes from the emulator's watch folder, listed by its first scan.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/objurl/objurl.h"
#include "core/str/str.h"
#include "devices/vdcp/vdcp.h"
#include "player/qlx/qlx.h"
#include "support/app_run.h"
#include "support/peer_process.h"
#include "support/tempdir.h"
#include "vdcp_emu_setup.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const char kMovie[] = {0, 0, 0, 20, 'f', 't', 'y', 'p', 'q', 't', ' ', ' ', 0, 0, 2, 0, 'q', 't', ' ', ' ',
                       0, 0, 0, 8, 'm', 'o', 'o', 'v'};

DEVSETUP Unit(u16 type, u32 id, const char* name, u32 flags) {
  DEVSETUP s{};
  s.type = type;
  s.id = id;
  s.flags = flags;
  STR_C2P(name, s.name);
  return s;
}

void Write(const fs::path& file, const void* data, size_t n) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary).write(static_cast<const char*>(data), std::streamsize(n));
}

std::string Text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class VdcpEmuApp : public ::testing::Test {
 protected:
  zktest::TempDir dir;
  fs::path exe;
  void SetUp() override {
    exe = dir.path() / "clipspinner";
    fs::copy_file(ZK_APP_BINARY, exe);
    fs::copy_file(ZK_RESOURCE_FILE, dir.path() / "VARN Clipspinner Pro.zkr");
  }
  fs::path Settings() const { return dir.path() / "VARN Clipspinner Pro Settings" / "VARN Clipspinner Pro"; }
  // A simulation player that keeps open clips (type 30) and a VDCP emulator
  // on the serial port AUTO, watching the folder.
  void WriteSetups(const fs::path& watch) {
    DEVSETUP player = Unit(30, 1, "Sim 30", QLX_SETUP_SIMULATION);
    Write(Settings() / "QLX Device Setup.intel", &player, sizeof player);
    zktest::WriteVdcpEmuSetup(Settings() / "QLX Emulator Setup.intel", watch);
  }
  // The application with the setups above and the automation peer on its
  // pty, given these arguments: the peer's report once it has ended, which
  // must say ok.
  std::string RunAutomation(const std::vector<std::string>& more) {
    // The first scan lists the movie at once.
    const fs::path watch = dir.path() / "Watch";
    Write(watch / "Spot01.mov", kMovie, sizeof kMovie);
    WriteSetups(watch);

    std::vector<std::string> args = {"--pty", "--clips", "Spot01", "--wait", "60", "--go"};
    args.insert(args.end(), more.begin(), more.end());
    zktest::PeerProcess peer("vdcp_automation.py", args);
    const std::string slave = peer.ReadLine();
    EXPECT_EQ(slave.rfind("/dev/", 0), 0u) << slave;
    const fs::path log = dir.path() / "stderr.txt";
    pid_t pid = Start("AUTO=" + slave, log);
    // The automation starts once the watch folder's first scan has listed the
    // movie (messages reach standard error one per idle pass).
    const bool listed = zktest::AwaitText(log, "[VDCP EMU] File Added");
    EXPECT_TRUE(listed) << Text(log);
    EXPECT_EQ(write(peer.in(), "go\n", 3), 3);

    // The peer retries its first question for 10 s; the application may take
    // longer to start on a loaded machine, so its end is awaited, not timed.
    int status = -1;
    const std::string report = zktest::PeerReport(peer, &status);
    kill(pid, SIGINT);
    int appStatus = 0;
    waitpid(pid, &appStatus, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report << "\n" << Text(log);
    EXPECT_NE(report.find("{\"ok\": true}"), std::string::npos) << report;
    EXPECT_NE(Text(log).find("VDCP Emu (VDCP Emulator)"), std::string::npos) << Text(log);
    EXPECT_TRUE(WIFEXITED(appStatus) && WEXITSTATUS(appStatus) == 0) << appStatus;
    return report;
  }
  pid_t Start(const std::string& serialPorts, const fs::path& stderrFile) {
    const pid_t pid = zktest::SpawnApp(exe, serialPorts, stderrFile);
    EXPECT_NE(pid, 0);
    return pid;
  }
};

TEST_F(VdcpEmuApp, AutomationPlaysTheSimulationPlayerThroughTheEmulator) {
  const std::string report = RunAutomation({"--counts", "--record", "NEWS0100"});
  for (const char* s : {"timecode counts", "cue unknown", "recorded listed"})
    EXPECT_NE(report.find(std::string("\"step\": \"") + s + "\", \"ok\": true"), std::string::npos) << s << report;
}

// Automation cues and plays, then stops: the simulation player stands (its
// position holds for two seconds, port status shows no play); the same
// after a play without a cue.
TEST_F(VdcpEmuApp, StopStandsThePlayer) {
  const std::string report = RunAutomation({"--stop"});
  for (const char* s : {"stop holds cued", "stop holds uncued"})
    EXPECT_NE(report.find(std::string("\"step\": \"") + s + "\", \"ok\": true"), std::string::npos) << s << report;
}

}  // namespace
