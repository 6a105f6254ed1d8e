// End to end: the application with a VDCP emulator whose watch folder holds
// a DV movie made by ffmpeg. The independent automation peer asks for the
// clip's size, which must be the movie's duration as ffprobe counts it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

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

void Put(const fs::path& file, const void* data, size_t n) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary).write(static_cast<const char*>(data), std::streamsize(n));
}

std::string Output(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

TEST(VdcpMovieApp, TheAutomationReadsTheMoviesDuration) {
  zktest::TempDir dir;
  const fs::path exe = dir.path() / "clipspinner";
  fs::copy_file(ZK_APP_BINARY, exe);
  fs::copy_file(ZK_RESOURCE_FILE, dir.path() / "VARN Clipspinner Pro.zkr");
  const fs::path settings = dir.path() / "VARN Clipspinner Pro Settings" / "VARN Clipspinner Pro";

  // 3 seconds and 5 frames of PAL DV with sound, its movie atom last.
  const fs::path watch = dir.path() / "Watch";
  fs::create_directories(watch);
  const fs::path movie = watch / "Spot01.mov";
  ASSERT_EQ(zktest::RunShell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i "
                             "sine=r=48000 -frames:v 80 -t 3.2 -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16be '" +
                             movie.string() + "'"),
            0);
  const int frames = std::stoi(Output("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                   "stream=nb_read_frames -of default=nw=1:nk=1 '" + movie.string() + "'"));
  ASSERT_EQ(frames, 80);
  char expect[32];
  std::snprintf(expect, sizeof expect, "%02d:%02d:%02d:%02d", frames / 90000, frames / 1500 % 60, frames / 25 % 60,
                frames % 25);

  // A simulation player and the emulator on the serial port AUTO.
  DEVSETUP player{};
  player.type = 30;
  player.id = 1;
  player.flags = QLX_SETUP_SIMULATION;
  STR_C2P("Sim 30", player.name);
  Put(settings / "QLX Device Setup.intel", &player, sizeof player);
  ASSERT_NO_FATAL_FAILURE(zktest::WriteVdcpEmuSetup(settings / "QLX Emulator Setup.intel", watch));

  zktest::PeerProcess peer("vdcp_automation.py", {"--pty", "--clips", "Spot01", "--wait", "60", "--go"});
  const std::string slave = peer.ReadLine();
  ASSERT_EQ(slave.rfind("/dev/", 0), 0u) << slave;
  const fs::path log = dir.path() / "stderr.txt";
  const pid_t pid = zktest::SpawnApp(exe, "AUTO=" + slave, log);
  ASSERT_NE(pid, 0);

  // The peer starts once the first scan has listed the movie.
  const bool listed = zktest::AwaitText(log, "[VDCP EMU] File Added");
  EXPECT_TRUE(listed) << zktest::FileText(log);
  ASSERT_EQ(write(peer.in(), "go\n", 3), 3);
  int status = -1;
  const std::string report = zktest::PeerReport(peer, &status);
  kill(pid, SIGINT);
  int appStatus = 0;
  waitpid(pid, &appStatus, 0);
  EXPECT_NE(report.find(std::string("\"step\": \"id size\", \"ok\": true, \"duration\": \"") + expect + "\""),
            std::string::npos)
      << expect << "\n" << report;
  EXPECT_NE(report.find("{\"ok\": true}"), std::string::npos) << report << "\n" << zktest::FileText(log);
  EXPECT_TRUE(WIFEXITED(appStatus) && WEXITSTATUS(appStatus) == 0) << appStatus;
}

}  // namespace
