// End to end: the application with its sound going to a WAVE file
// (ZK_SOUND_OUTPUT) and a sound-file player (type 1) in its "QLX Device
// Setup"; the independent peer opens a clip on it through the player server
// and plays it; the file then holds the clip's samples.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/fs/fs.h"
#include "player/qlx/qlx.h"
#include "support/app_run.h"
#include "support/peer_process.h"
#include "support/tempdir.h"
#include "support/free_port.h"

namespace {

namespace fs = std::filesystem;

using zktest::FreePort;

void Write(const fs::path& file, const void* data, size_t n) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary).write(static_cast<const char*>(data), std::streamsize(n));
}

// Reads everything after the first `skip` bytes as 16-bit samples: 48 bytes with a skip of 44 give
// two. A file no longer than `skip` gives an empty vector, and an odd last byte is dropped.
std::vector<i16> Samples(const fs::path& file, size_t skip) {
  const std::string b = zktest::FileText(file);
  std::vector<i16> out(b.size() > skip ? (b.size() - skip) / 2 : 0);
  if (!out.empty()) std::memcpy(out.data(), b.data() + skip, out.size() * 2);
  return out;
}

TEST(SoundApp, APeerPlaysAClipOnTheSoundPlayerAndTheOutputFileHoldsIt) {
  zktest::TempDir dir;
  const fs::path exe = dir.path() / "clipspinner";
  fs::copy_file(ZK_APP_BINARY, exe);
  fs::copy_file(ZK_RESOURCE_FILE, dir.path() / "VARN Clipspinner Pro.zkr");
  const fs::path settings = dir.path() / "VARN Clipspinner Pro Settings" / "VARN Clipspinner Pro";
  const u16 port = FreePort();
  // The settings must be on disk before the application is spawned; the peer is later given this
  // same port.
  Write(dir.path() / "VARN Clipspinner Pro Settings" / "QLX Server Port.intel", &port, 2);
  DEVSETUP unit{};
  unit.type = 1;
  unit.id = 1;
  // A Pascal string: the length byte 5, then five letters, so six bytes without a terminator.
  std::memcpy(unit.name, "\x05Sound", 6);
  const u16 output = 1;
  std::memcpy(unit.driver, &output, 2);
  Write(settings / "QLX Device Setup.intel", &unit, sizeof unit);

  const fs::path clip = dir.path() / "tone.wav";
  // The bitexact flag and the dropped metadata keep extra chunks out of the header, so the samples
  // start at byte 44. 1.5 s x 44100 x 2 channels gives 132300 samples, above the 100000 asked for
  // below.
  ASSERT_EQ(zktest::RunShell("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=660:sample_rate=44100:"
                             "duration=1.5 -ac 2 -c:a pcm_s16le -fflags +bitexact -map_metadata -1 '" +
                             clip.string() + "'"),
            0);
  ZK_FSPEC clipFile{};
  ASSERT_TRUE(FT_FSSpec_FROM_POSIX(clip.c_str(), &clipFile));
  u8 path[256] = {};
  ASSERT_TRUE(ZK_FS_OBJ_FSPEC_TO_PATHNAME(&clipFile, path));

  const fs::path out = dir.path() / "played.wav", log = dir.path() / "stderr.txt";
  // Set only around the spawn: the application inherits it, the peer started later does not.
  setenv("ZK_SOUND_OUTPUT", ("file:" + out.string()).c_str(), 1);
  const pid_t pid = zktest::SpawnApp(exe, "", log);
  unsetenv("ZK_SOUND_OUTPUT");
  ASSERT_NE(pid, 0);
  ASSERT_TRUE(zktest::AwaitText(log, "[QLX] Device Open")) << zktest::FileText(log);

  zktest::PeerProcess peer("qlx_peer.py", {"play", std::to_string(port), "1",
                                           std::string(reinterpret_cast<const char*>(path + 1), path[0]), "2.5"});
  int status = -1;
  const std::string report = zktest::PeerReport(peer, &status);
  // Ends the application only after the peer has reported; the wait below lets it finish before
  // the output file is read.
  kill(pid, SIGINT);
  int appStatus = 0;
  waitpid(pid, &appStatus, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report << "\n" << zktest::FileText(log);
  EXPECT_TRUE(WIFEXITED(appStatus) && WEXITSTATUS(appStatus) == 0) << appStatus;

  // The whole clip, sample for sample, somewhere in what was played.
  const std::vector<i16> want = Samples(clip, 44), got = Samples(out, 44);
  ASSERT_GT(want.size(), 100000u);
  // The clip may start anywhere in the output, so 200 samples from its inside locate it. A match
  // at 5200 puts the clip's start at 5000.
  auto at = std::search(got.begin(), got.end(), want.begin() + 200, want.begin() + 400);
  ASSERT_NE(at, got.end()) << got.size();
  at -= 200;
  // A match at 150 would put the start 50 before the beginning, making the distance to the end
  // larger than the whole output.
  ASSERT_LE(size_t(got.end() - at), got.size());
  // std::equal below takes no end for the output, so a whole clip's length must remain from here.
  ASSERT_GE(size_t(got.end() - at), want.size());
  EXPECT_TRUE(std::equal(want.begin(), want.end(), at));
}

}  // namespace
