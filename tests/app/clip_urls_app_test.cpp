// Clip URLs from the network against the running application: a simulation
// player with a VDCP emulator attached on a pty pair (the test is the
// automation system), and a hostile client of the player server
// (tests/peers/qlx_files_peer.py).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/objurl/objurl.h"
#include "core/special_files.h"
#include "core/str/str.h"
#include "devices/vdcp/vdcp.h"
#include "player/qlx/qlx.h"
#include "support/peer_process.h"
#include "support/pty.h"
#include "support/tempdir.h"
#include "support/free_port.h"
#include "support/spawn_attr.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const char kMovie[] = {0, 0, 0, 20, 'f', 't', 'y', 'p', 'q', 't', ' ', ' ', 0, 0, 2, 0, 'q', 't', ' ', ' ',
                       0, 0, 0, 8, 'm', 'o', 'o', 'v'};
constexpr u32 kPlayer = 1;

using zktest::FreePort;

void Write(const fs::path& file, const void* data, size_t n) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary).write(static_cast<const char*>(data), std::streamsize(n));
}

std::string Text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A VDCP frame as the automation system sends it.
std::string Frame(u8 command, u8 code, const std::string& data = {}) {
  std::string f{char(0x02), char(u8(data.size() + 2)), char(command), char(code)};
  f += data;
  u8 sum = u8(command + code);
  for (char c : data) sum = u8(sum + u8(c));
  return f + char(u8(-sum));
}

std::string Url(const fs::path& folder) {
  ZK_FSPEC location;
  char url[ZK_OBJURL_SIZE] = {};
  EXPECT_TRUE(FT_FSSpec_FROM_POSIX(folder.c_str(), &location)) << folder;
  EXPECT_TRUE(ZK_FS_OBJ_OBJURL_FROM_FSPEC(&location, url, 2));
  return url;
}

class ClipUrlsApp : public ::testing::Test {
 protected:
  zktest::TempDir dir;
  zktest::PtyPair line;
  fs::path exe, log;
  pid_t pid = -1;
  u16 port = FreePort();
  std::string heard;  // every byte the automation system received

  fs::path Settings() const { return dir.path() / "VARN Clipspinner Pro Settings" / "VARN Clipspinner Pro"; }
  fs::path Watch() const { return dir.path() / "Watch"; }

  void SetUp() override {
    ASSERT_TRUE(line.ok());
    // A serial line passes bytes as they are and echoes nothing.
    const int slave = open(line.slave().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios t{};
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    cfmakeraw(&t);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &t), 0);
    close(slave);
    exe = dir.path() / "clipspinner";
    fs::copy_file(ZK_APP_BINARY, exe);
    fs::copy_file(ZK_RESOURCE_FILE, dir.path() / "VARN Clipspinner Pro.zkr");
    fs::create_directories(Watch());
    Write(Settings().parent_path() / "QLX Server Port.intel", &port, 2);
  }
  void TearDown() override {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  // A simulation player that keeps open clips and a VDCP emulator attached
  // to it on the serial port AUTO, watching Watch, recording into recordUrl.
  void WriteSetups(const std::string& recordUrl) {
    DEVSETUP player{};
    player.type = 30;
    player.id = kPlayer;
    player.flags = QLX_SETUP_SIMULATION;
    STR_C2P("Sim 30", player.name);
    Write(Settings() / "QLX Device Setup.intel", &player, sizeof player);
    DEVSETUP emu{};
    emu.type = 10;
    emu.id = 2;
    emu.attachedPlayer = kPlayer;
    STR_C2P("VDCP Emu", emu.name);
    auto* prefs = reinterpret_cast<VDCP_PREFS*>(emu.driver);
    VDCP_INIT_PREFS(prefs);
    prefs->adr.transport = CLS_KIND_SERIAL;
    STR_COPY(prefs->adr.serialPort, PStr("AUTO"));
    const std::string watch = Url(Watch());
    std::memcpy(prefs->watchUrl, watch.c_str(), watch.size() + 1);
    std::memcpy(prefs->recordUrl, recordUrl.c_str(), recordUrl.size() + 1);
    Write(Settings() / "QLX Emulator Setup.intel", &emu, sizeof emu);
  }
  void Start() {
    log = dir.path() / "stderr.txt";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "ZK_SERIAL_PORTS=", 16) != 0) env.emplace_back(*e);
    env.push_back("ZK_SERIAL_PORTS=AUTO=" + line.slave());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = exe.string();
    char* argv[] = {path.data(), nullptr};
    ASSERT_EQ(posix_spawn(&pid, path.c_str(), &fa, zktest::CleanSpawnAttr(), argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
  }
  // One command and the emulator's answer within ms (empty when none came).
  std::string Ask(const std::string& frame, int ms) {
    line.Take(0);
    line.Send(frame);
    std::string got = line.Receive(1, ms);
    heard += got;
    return got;
  }
  // Waits for the emulator to answer a first poll (the application may take
  // long to start on a busy machine).
  bool Online() {
    for (int i = 0; i < 120; ++i)
      if (!Ask(Frame(0x30, 0x01), 500).empty()) return true;
    return false;
  }
  int Stop() {
    int status = -1;
    kill(pid, SIGINT);
    waitpid(pid, &status, 0);
    pid = -1;
    return status;
  }
  // The ids the emulator lists (30.11 and then 30.02 until none is left;
  // fixed form).
  std::vector<std::string> Listed() {
    std::vector<std::string> ids;
    std::string reply = Ask(Frame(0x30, 0x11), 2000);
    for (int i = 0; i < 50 && reply.size() >= 14 && u8(reply[0]) == 0x02; ++i) {
      ids.push_back(reply.substr(6, 8));
      if (reply[4] == 0 && reply[5] == 0) break;
      reply = Ask(Frame(0x30, 0x02), 2000);
    }
    return ids;
  }
  // Runs the peer to its end (at most ms) and returns its output.
  std::string RunPeer(const std::vector<std::string>& args, int* status, int ms) {
    zktest::PeerProcess peer("qlx_files_peer.py", args);
    std::string out;
    for (int i = 0; i < ms / 5 && !peer.Exited(status); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!peer.Exited(status)) *status = -1;
    char buf[4096];
    ssize_t n;
    while (peer.Exited(nullptr) && (n = read(peer.out(), buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    return out;
  }
};

// A FIFO and a device in the watch folder, and a FIFO named by a clip URL of
// a remote command 33: nothing opens them, and the emulator answers all along.
TEST_F(ClipUrlsApp, FifoAndDeviceUrlsAreRefusedWhileTheEmulatorGoesOnAnswering) {
  Write(Watch() / "Spot01.mov", kMovie, sizeof kMovie);
  // Without a media extension: the emulator reads a file's first bytes to
  // tell what it holds.
  const auto specials = zktest::MakeSpecialFiles(Watch().string(), "Drop");
  const fs::path elsewhere = dir.path() / "Incoming";
  fs::create_directories(elsewhere);
  const std::string pipe = (elsewhere / "Pipe").string();
  ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
  std::vector<std::string> fifos{pipe};
  for (const auto& s : specials) fifos.push_back(s.path);
  WriteSetups("");
  Start();
  ASSERT_TRUE(Online()) << Text(log);
  // The first scan listed the movie and nothing else.
  ASSERT_TRUE(zktest::WaitFor([&] { return Text(log).find("[VDCP EMU] File Added") != std::string::npos; }, 20000))
      << Text(log);
  const std::string url = Url(elsewhere) + "[f=Pipe]";
  // The peer's command runs while the automation system keeps polling.
  int peerStatus = -1;
  std::string report;
  std::atomic<bool> clientDone{false};
  std::thread client([&] {
    report = RunPeer({"block33", std::to_string(port), "1", url}, &peerStatus, 15000);
    clientDone = true;
  });
  int answered = 0, silent = 0;
  bool blocked = false;
  for (int i = 0; (i < 20 || !clientDone) && !blocked; ++i) {
    if (Ask(Frame(0x30, 0x01), 1000).empty()) {
      blocked = ++silent >= 3;
    } else {
      ++answered;
      silent = 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (blocked) {
    // Let go of a main thread stuck in open(2), so the test ends.
    std::vector<int> ends;
    for (const std::string& f : fifos) ends.push_back(open(f.c_str(), O_RDWR | O_NONBLOCK));
    client.join();
    for (int fd : ends)
      if (fd >= 0) close(fd);
  } else {
    client.join();
  }
  EXPECT_FALSE(blocked) << Text(log);
  EXPECT_GE(answered, 20);
  EXPECT_TRUE(WIFEXITED(peerStatus) && WEXITSTATUS(peerStatus) == 0) << report << Text(log);
  EXPECT_NE(report.find("\"completed\": 0"), std::string::npos) << report;
  // Neither the watch folder's entries that are no files nor the FIFO are
  // listed: none of them could be read as a movie.
  EXPECT_EQ(Listed(), std::vector<std::string>{"Spot01  "});
  const int status = Stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A recording prepared into a share whose URL holds a password: the clip
// locations a client gets back name the file, never the password.
TEST_F(ClipUrlsApp, ASharePasswordNeverLeavesTheHost) {
  const std::string secret = "Pw4" "Share" "7x";
  const fs::path record = dir.path() / "Record";
  fs::create_directories(record);
  // The share's volume is mounted here already, so nothing is mounted.
  const std::string recordUrl = Url(record) + "[h=nas.example][s=Media][u=editor][w=" + secret + "]";
  WriteSetups(recordUrl);
  // SMB credentials a run left behind when it died while a mount tool ran.
  const fs::path left = Settings() / "Private Items" / "zk-smb-Ab12Cd";
  const std::string credentials = "username=editor\npassword=" + secret + "\n";
  Write(left, credentials.data(), credentials.size());
  Start();
  ASSERT_TRUE(Online()) << Text(log);
  EXPECT_FALSE(fs::exists(left));
  // Prepare a recording of ten seconds and wait until the player holds it.
  ASSERT_EQ(Ask(Frame(0x20, 0x23, std::string("NEWS0100") + std::string("\x00\x10\x00\x00", 4)), 2000),
            std::string(1, char(0x04)));
  bool prepared = false;
  for (int i = 0; i < 100 && !prepared; ++i) {
    const std::string s = Ask(Frame(0x30, 0x05, std::string(1, char(0x01))), 1000);
    prepared = s.size() >= 6 && (u8(s[5]) & 0x80);
    if (!prepared) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(prepared) << Text(log);
  int peerStatus = -1;
  const std::string report =
      RunPeer({"secrets", std::to_string(port), "1", secret, "NEWS0100"}, &peerStatus, 60000);
  EXPECT_TRUE(WIFEXITED(peerStatus) && WEXITSTATUS(peerStatus) == 0) << report << Text(log);
  EXPECT_NE(report.find("[s=Media][u=editor]"), std::string::npos) << report;
  Listed();
  EXPECT_EQ(heard.find(secret), std::string::npos);
  const int status = Stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(Text(log).find(secret), std::string::npos) << Text(log);
}

}  // namespace
