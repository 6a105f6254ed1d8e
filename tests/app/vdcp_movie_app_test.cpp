// End to end: the application with a VDCP emulator whose watch folder holds
// a DV movie made by ffmpeg. The independent automation peer asks for the
// clip's size, which must be the movie's duration as ffprobe counts it, and
// cues a broken copy of the movie, which must be refused.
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

// The application's copy in a folder of its own, a watch folder with one DV
// movie made by ffmpeg (3 seconds and 5 frames of PAL DV with sound, its
// movie atom last), a player (a simulation, or one that plays movies) and
// the emulator on the serial port AUTO.
struct Station {
  zktest::TempDir dir;
  fs::path exe = dir.path() / "clipspinner";
  fs::path watch = dir.path() / "Watch";
  fs::path movie = watch / "Spot01.mov";
  fs::path log = dir.path() / "stderr.txt";
  pid_t pid = 0;

  void Make(bool moviePlayer = false) {
    fs::copy_file(ZK_APP_BINARY, exe);
    fs::copy_file(ZK_RESOURCE_FILE, dir.path() / "VARN Clipspinner Pro.zkr");
    const fs::path settings = dir.path() / "VARN Clipspinner Pro Settings" / "VARN Clipspinner Pro";
    fs::create_directories(watch);
    ASSERT_EQ(zktest::RunShell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i "
                               "sine=r=48000 -frames:v 80 -t 3.2 -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16be '" +
                               movie.string() + "'"),
              0);
    DEVSETUP player{};
    player.type = moviePlayer ? 2 : 30;
    player.id = 1;
    if (!moviePlayer) player.flags = QLX_SETUP_SIMULATION;
    STR_C2P(moviePlayer ? "Movie Player" : "Sim 30", player.name);
    Put(settings / "QLX Device Setup.intel", &player, sizeof player);
    ASSERT_NO_FATAL_FAILURE(zktest::WriteVdcpEmuSetup(settings / "QLX Emulator Setup.intel", watch));
  }

  // Starts the application on the peer's line once the peer is up, and
  // lets the peer go once the first scan has listed the movie.
  void Run(zktest::PeerProcess& peer) {
    const std::string slave = peer.ReadLine();
    ASSERT_EQ(slave.rfind("/dev/", 0), 0u) << slave;
    pid = zktest::SpawnApp(exe, "AUTO=" + slave, log);
    ASSERT_NE(pid, 0);
    const bool listed = zktest::AwaitText(log, "[VDCP EMU] File Added");
    EXPECT_TRUE(listed) << zktest::FileText(log);
    ASSERT_EQ(write(peer.in(), "go\n", 3), 3);
  }

  int Stop() {
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  }
};

TEST(VdcpMovieApp, TheAutomationReadsTheMoviesDuration) {
  Station st;
  ASSERT_NO_FATAL_FAILURE(st.Make());
  const int frames = std::stoi(Output("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                   "stream=nb_read_frames -of default=nw=1:nk=1 '" + st.movie.string() + "'"));
  ASSERT_EQ(frames, 80);
  char expect[32];
  std::snprintf(expect, sizeof expect, "%02d:%02d:%02d:%02d", frames / 90000, frames / 1500 % 60, frames / 25 % 60,
                frames % 25);

  zktest::PeerProcess peer("vdcp_automation.py", {"--pty", "--clips", "Spot01", "--wait", "60", "--go"});
  ASSERT_NO_FATAL_FAILURE(st.Run(peer));
  int status = -1;
  const std::string report = zktest::PeerReport(peer, &status);
  const int appStatus = st.Stop();
  EXPECT_NE(report.find(std::string("\"step\": \"id size\", \"ok\": true, \"duration\": \"") + expect + "\""),
            std::string::npos)
      << expect << "\n" << report;
  EXPECT_NE(report.find("{\"ok\": true}"), std::string::npos) << report << "\n" << zktest::FileText(st.log);
  EXPECT_TRUE(WIFEXITED(appStatus) && WEXITSTATUS(appStatus) == 0) << appStatus;
}

// The same movie with its tracks' sample descriptions taken out (each
// 'stsd' atom made a 'free' one of the same size): the tracks still have
// samples, which nothing tells how to read. The movie player's cue
// is refused, the application stays up and the line answers the next poll.
TEST(VdcpMovieApp, AMovieWithoutSampleDescriptionsIsRefusedAndTheLineAnswers) {
  Station st;
  ASSERT_NO_FATAL_FAILURE(st.Make(true));
  std::string bytes;
  {
    std::ifstream in(st.movie, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  int described = 0;
  for (size_t at = bytes.find("stsd"); at != std::string::npos; at = bytes.find("stsd", at + 4), ++described)
    bytes.replace(at, 4, "free");
  ASSERT_EQ(described, 2);
  Put(st.movie, bytes.data(), bytes.size());

  zktest::PeerProcess peer("vdcp_automation.py", {"--pty", "--clips", "Spot01", "--wait", "60", "--go", "--refused"});
  ASSERT_NO_FATAL_FAILURE(st.Run(peer));
  int status = -1;
  const std::string report = zktest::PeerReport(peer, &status);
  int appStatus = 0;
  EXPECT_EQ(waitpid(st.pid, &appStatus, WNOHANG), 0) << "the application ended: " << appStatus << "\n"
                                                       << zktest::FileText(st.log);
  EXPECT_NE(report.find("{\"ok\": true}"), std::string::npos) << report << "\n" << zktest::FileText(st.log);
  appStatus = st.Stop();
  EXPECT_TRUE(WIFEXITED(appStatus) && WEXITSTATUS(appStatus) == 0) << appStatus;
}

}  // namespace
