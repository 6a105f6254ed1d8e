// End to end: the application with a Soup player (type 30) on the first
// output of the simulated KONA card, its playout preset stored in the
// settings, and a VDCP emulator attached to it whose watch folder holds a DV
// movie with a timecode track. The independent automation peer cues and
// plays the clip; the kit's frame log must show the movie's frames in
// order, each with its own timecode as RP188 and a frame of sound.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "capture/soup/soup.h"
#include "core/objurl/objurl.h"
#include "core/str/str.h"
#include "devices/vdcp/vdcp.h"
#include "platform/kona/kona.h"
#include "player/qlx/qlx.h"
#include "support/app_run.h"
#include "support/peer_process.h"
#include "support/tempdir.h"
#include "vdcp_emu_setup.h"

namespace {

namespace fs = std::filesystem;

constexpr u32 kPresetId = 0x5150;
constexpr u32 kFrames = 80;  // 3.2 s of PAL
constexpr u32 kDvFrame = 144000;
constexpr u32 kCardFrame = 720 * 576 * 2;  // 8-bit 4:2:2

void Write(const fs::path& file, const void* data, size_t n) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary).write(static_cast<const char*>(data), std::streamsize(n));
}

std::vector<u8> Bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stored playout preset: the first frame store's output of the KONA 3
// in 625i 25 8-bit, frames shown as read (the card takes DV as it is).
void WritePresets(const fs::path& file) {
  auto preset = std::make_unique<_SOUP_PRESET_>();
  std::memset(preset.get(), 0, sizeof(_SOUP_PRESET_));
  STR_COPY(preset->name, PStr("KONA Out 1"));
  preset->id = SUID{kPresetId, 0};
  preset->flags = u32(SOUP_PRESET_PLAYOUT) | u32(SOUP_PB_RAW);
  preset->bufferCount = 8;
  preset->trackCount = 1;
  _SOUP_CHANNEL_ output{};
  output.kind = SOUP_KIND_PLAYOUT;
  output.direction = SOUP_DIRECTION_PLAYOUT;
  STR_COPY(output.name, PStr("KONA 3 - Board 1 - Frame Store 1"));
  _SOUP_CHANNEL_SET_SUID(&output);
  _SOUP_TRACK_CONFIG_& t = preset->tracks[0];
  t.kind = SOUP_KIND_PLAYOUT;
  t.channel = output.id;
  t.profile = SUID{output.id.hi, (33u << 16) | 1u};  // video format 33 (625i 25), frame buffer format 1
  Write(file, SOUP_PRESET_IMAGE_OF(preset.get()), SOUP_PRESET_STORED_SIZE);
}

// The hash the card gives a DV frame shown as read: the frame's bytes, the
// rest of the card frame black.
u64 CardHash(const u8* dv) {
  std::vector<u8> card(kCardFrame);
  for (size_t i = 0; i < card.size(); i += 2) card[i] = 0x80, card[i + 1] = 0x10;
  std::memcpy(card.data(), dv, kDvFrame);
  return KONA_SIM_HASH(card.data(), card.size());
}

// An RP188 time as HH:MM:SS:FF (BCD in the low and high words).
std::string Rp188(u32 low, u32 high) {
  char s[32];
  std::snprintf(s, sizeof s, "%02u:%02u:%02u:%02u", ((high >> 24) & 3) * 10 + ((high >> 16) & 15),
                ((high >> 8) & 7) * 10 + (high & 15), ((low >> 24) & 7) * 10 + ((low >> 16) & 15),
                ((low >> 8) & 3) * 10 + (low & 15));
  return s;
}

std::string Timecode(u32 frame) {
  char s[32];
  std::snprintf(s, sizeof s, "10:00:%02u:%02u", frame / 25, frame % 25);
  return s;
}

struct Shown {
  u32 frame;          // of the clip
  std::string time;   // RP188
  u32 audio;          // samples
};

TEST(SoupVdcpApp, AutomationPlaysAClipOutOfAKonaOutput) {
  zktest::TempDir dir;
  const fs::path exe = dir.path() / "clipspinner";
  fs::copy_file(ZK_APP_BINARY, exe);
  fs::copy_file(ZK_RESOURCE_FILE, dir.path() / "VARN Clipspinner Pro.zkr");
  const fs::path settings = dir.path() / "VARN Clipspinner Pro Settings" / "VARN Clipspinner Pro";

  // 3.2 s of PAL DV with a tone, as raw frames and as a movie of the same
  // frames with a timecode track starting at 10:00:00:00.
  const fs::path watch = dir.path() / "Watch";
  fs::create_directories(watch);
  const fs::path raw = dir.path() / "spot.dv", movie = watch / "Spot01.mov";
  ASSERT_EQ(zktest::RunShell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i "
                             "sine=f=440:r=48000 -ac 2 -t 3.2 -c:v dvvideo -pix_fmt yuv420p -timecode 10:00:00:00 -f dv '" + raw.string() + "'"),
            0);
  ASSERT_EQ(zktest::RunShell("ffmpeg -nostdin -v error -y -i '" + raw.string() +
                             "' -c:v copy -c:a pcm_s16be -timecode 10:00:00:00 '" + movie.string() + "'"),
            0);
  const std::vector<u8> dv = Bytes(raw);
  ASSERT_GE(dv.size(), size_t(kFrames) * kDvFrame);
  std::map<u64, u32> frameOf;
  for (u32 n = 0; n < kFrames; ++n) frameOf[CardHash(dv.data() + size_t(n) * kDvFrame)] = n;

  // The Soup player selects the stored preset; the emulator on the serial
  // port AUTO is attached to it.
  WritePresets(settings / "Playout Presets - Soup.intel");
  DEVSETUP player{};
  player.type = 30;
  player.id = 1;
  STR_C2P("Soup 1", player.name);
  auto* soup = reinterpret_cast<SOUP_PREFS*>(player.driver);
  SOUP_PREFS_INIT(soup);
  soup->playoutPreset = SUID{kPresetId, 0};
  Write(settings / "QLX Device Setup.intel", &player, sizeof player);
  ASSERT_NO_FATAL_FAILURE(zktest::WriteVdcpEmuSetup(settings / "QLX Emulator Setup.intel", watch));

  const fs::path frameLogs = dir.path() / "Frames";
  fs::create_directories(frameLogs);
  // Once the timecode moves, the automation lets the clip play on 0.6 s.
  zktest::PeerProcess peer("vdcp_automation.py",
                           {"--pty", "--clips", "Spot01", "--wait", "60", "--go", "--counts", "--hold", "0.6"});
  const std::string slave = peer.ReadLine();
  ASSERT_EQ(slave.rfind("/dev/", 0), 0u) << slave;
  const fs::path log = dir.path() / "stderr.txt";
  setenv("ZK_KONA_FRAME_LOG", frameLogs.c_str(), 1);
  const pid_t pid = zktest::SpawnApp(exe, "AUTO=" + slave, log);
  unsetenv("ZK_KONA_FRAME_LOG");
  ASSERT_NE(pid, 0);
  const bool listed = zktest::AwaitText(log, "[VDCP EMU] File Added");
  EXPECT_TRUE(listed) << zktest::FileText(log);
  ASSERT_EQ(write(peer.in(), "go\n", 3), 3);
  int status = -1;
  const std::string report = zktest::PeerReport(peer, &status);
  kill(pid, SIGINT);
  int appStatus = 0;
  waitpid(pid, &appStatus, 0);
  const std::string text = zktest::FileText(log);
  EXPECT_NE(report.find("{\"ok\": true}"), std::string::npos) << report << "\n" << text;
  // The status polls follow the player: cued, playing with a moving
  // timecode, still.
  for (const char* s : {"cue done", "play", "timecode counts", "still", "stop"})
    EXPECT_NE(report.find(std::string("\"step\": \"") + s + "\", \"ok\": true"), std::string::npos) << s << report;
  EXPECT_NE(text.find("Callback from Soup, Clip opened OK"), std::string::npos) << text;
  EXPECT_TRUE(WIFEXITED(appStatus) && WEXITSTATUS(appStatus) == 0) << appStatus;

  // The clip's frames as the output showed them, repeats folded.
  std::ifstream frames(frameLogs / "board0-channel1.log");
  std::string logs;
  for (const auto& e : fs::directory_iterator(frameLogs)) logs += e.path().filename().string() + " ";
  ASSERT_TRUE(frames) << "no frame log: " << logs << "\n" << text;
  std::vector<Shown> shown;
  std::string line;
  while (std::getline(frames, line)) {
    if (line.find(" dropped") != std::string::npos) continue;
    unsigned dbb = 0, low = 0, high = 0, audio = 0;
    unsigned long long hash = 0;
    const size_t r = line.find("rp188="), a = line.find("audio="), h = line.find("hash=");
    if (r == std::string::npos || a == std::string::npos || h == std::string::npos) continue;
    std::sscanf(line.c_str() + r, "rp188=%x:%x:%x", &dbb, &low, &high);
    std::sscanf(line.c_str() + a, "audio=%u", &audio);
    std::sscanf(line.c_str() + h, "hash=%llx", &hash);
    auto it = frameOf.find(hash);
    if (it == frameOf.end()) continue;
    if (shown.empty() || shown.back().frame != it->second) shown.push_back({it->second, Rp188(low, high), audio});
  }
  ASSERT_GE(shown.size(), 2u) << "the clip did not play";
  for (size_t i = 0; i < shown.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(shown[i].frame, u32(i));  // from the first frame, none skipped
    EXPECT_EQ(shown[i].time, Timecode(shown[i].frame));
    EXPECT_EQ(shown[i].audio, 1920u);
  }
}

}  // namespace
