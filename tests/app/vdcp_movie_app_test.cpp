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
#include "support/peer_process.h"
#include "support/tempdir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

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
  DEVSETUP emu{};
  emu.type = 10;
  emu.id = 2;
  emu.attachedPlayer = 1;
  STR_C2P("VDCP Emu", emu.name);
  auto* prefs = reinterpret_cast<VDCP_PREFS*>(emu.driver);
  VDCP_INIT_PREFS(prefs);
  prefs->adr.transport = CLS_KIND_SERIAL;
  STR_COPY(prefs->adr.serialPort, PStr("AUTO"));
  ZK_FSPEC folder;
  ASSERT_TRUE(FT_FSSpec_FROM_POSIX(watch.c_str(), &folder));
  ASSERT_TRUE(ZK_FS_OBJ_OBJURL_FROM_FSPEC(&folder, prefs->watchUrl, 2));
  Put(settings / "QLX Emulator Setup.intel", &emu, sizeof emu);

  zktest::PeerProcess peer("vdcp_automation.py", {"--pty", "--clips", "Spot01", "--wait", "60", "--go"});
  const std::string slave = peer.ReadLine();
  ASSERT_EQ(slave.rfind("/dev/", 0), 0u) << slave;
  const fs::path log = dir.path() / "stderr.txt";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "ZK_SERIAL_PORTS=", 16) != 0) env.emplace_back(*e);
  env.push_back("ZK_SERIAL_PORTS=AUTO=" + slave);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string path = exe.string();
  char* argv[] = {path.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, path.c_str(), &fa, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);

  // The peer starts once the first scan has listed the movie.
  bool listed = false;
  for (int i = 0; i < 12000 && !listed; ++i) {
    listed = Slurp(log).find("[VDCP EMU] File Added") != std::string::npos;
    if (!listed) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(listed) << Slurp(log);
  ASSERT_EQ(write(peer.in(), "go\n", 3), 3);
  std::string report;
  int status = -1;
  for (int i = 0; i < 24000 && !peer.Exited(&status); ++i) {
    pollfd p{peer.out(), POLLIN, 0};
    if (poll(&p, 1, 5) > 0) {
      char buf[4096];
      const ssize_t n = read(peer.out(), buf, sizeof buf);
      if (n > 0) report.append(buf, size_t(n));
    }
  }
  char buf[4096];
  ssize_t n;
  while ((n = read(peer.out(), buf, sizeof buf)) > 0) report.append(buf, size_t(n));
  kill(pid, SIGINT);
  int appStatus = 0;
  waitpid(pid, &appStatus, 0);
  EXPECT_NE(report.find(std::string("\"step\": \"id size\", \"ok\": true, \"duration\": \"") + expect + "\""),
            std::string::npos)
      << expect << "\n" << report;
  EXPECT_NE(report.find("{\"ok\": true}"), std::string::npos) << report << "\n" << Slurp(log);
  EXPECT_TRUE(WIFEXITED(appStatus) && WEXITSTATUS(appStatus) == 0) << appStatus;
}

}  // namespace
