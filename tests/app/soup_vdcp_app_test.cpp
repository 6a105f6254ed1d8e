// End to end: the application with a Soup player (type 30) on the first
// output of the simulated KONA card, its playout preset stored in the
// settings, and a VDCP emulator attached to it whose watch folder holds a DV
// movie with a timecode track. The independent automation peer cues and
// plays the clip; the kit's frame log must show the movie's frames in
// order, each with its own timecode as RP188 and a frame of sound. With an
// ingest preset on the card's input stored too, the automation records the
// simulated input into the watch folder, and FFmpeg reads the recording
// back.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture/soup/soup.h"
#include "core/objurl/objurl.h"
#include "core/str/str.h"
#include "devices/vdcp/vdcp.h"
#include "platform/kona/kona.h"
#include "player/qlx/qlx.h"
#include "support/app_run.h"
#include "support/av_clip.h"
#include "support/kona_input.h"
#include "support/peer_process.h"
#include "support/tempdir.h"
#include "vdcp_emu_setup.h"

namespace {

namespace fs = std::filesystem;

constexpr u32 kPresetId = 0x5150;
constexpr u32 kIngestPresetId = 0x5151;
constexpr u32 kFrames = 80;  // 3.2 s of PAL
constexpr u32 kDvFrame = 144000;
constexpr u32 kCardFrame = zktest::kKonaInputFrameBytes;  // 8-bit 4:2:2

void Write(const fs::path& file, const void* data, size_t n) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary).write(static_cast<const char*>(data), std::streamsize(n));
}

std::vector<u8> Bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const char kFrameStore[] = "KONA 3 - Board 1 - Frame Store 1";

// A channel of the first frame store with the id the back-end gives it.
_SOUP_CHANNEL_ Channel(u32 kind, u32 direction) {
  _SOUP_CHANNEL_ c{};
  c.kind = kind;
  c.direction = direction;
  STR_C2P(kFrameStore, c.name);
  _SOUP_CHANNEL_SET_SUID(&c);
  return c;
}

SUID InputId(const _SOUP_CHANNEL_& c, const char* name) {
  _SOUP_CHANNEL_INPUT_ in{};
  STR_C2P(name, in.name);
  _SOUP_INPUT_SET_SUID(&c, &in);
  return in.id;
}

// The stored presets: the first frame store's output of the KONA 3 in 625i
// 25 8-bit, frames shown as read (the card takes DV as it is); and its
// input: SDI 1 in 625i 25 8-bit kept as the card gives it, the eight
// embedded channels, timecode from the clock.
void WritePresets(const fs::path& folder) {
  auto preset = std::make_unique<_SOUP_PRESET_>();
  std::memset(preset.get(), 0, sizeof(_SOUP_PRESET_));
  STR_COPY(preset->name, PStr("KONA Out 1"));
  preset->id = SUID{kPresetId, 0};
  preset->flags = u32(SOUP_PRESET_PLAYOUT) | u32(SOUP_PB_RAW);
  preset->bufferCount = 8;
  preset->trackCount = 1;
  const _SOUP_CHANNEL_ output = Channel(SOUP_KIND_PLAYOUT, SOUP_DIRECTION_PLAYOUT);
  _SOUP_TRACK_CONFIG_& t = preset->tracks[0];
  t.kind = SOUP_KIND_PLAYOUT;
  t.channel = output.id;
  t.profile = SUID{output.id.hi, (33u << 16) | 1u};  // video format 33 (625i 25), frame buffer format 1
  Write(folder / "Playout Presets - Soup.intel", SOUP_PRESET_IMAGE_OF(preset.get()), SOUP_PRESET_STORED_SIZE);

  std::memset(preset.get(), 0, sizeof(_SOUP_PRESET_));
  STR_COPY(preset->name, PStr("KONA In 1"));
  preset->id = SUID{kIngestPresetId, 0};
  preset->flags = SOUP_PRESET_AUDIO_EIGHT;
  preset->bufferCount = 12;
  preset->fileFormat = 0xFF000000u;
  preset->videoEssence = 0x3000;
  preset->trackCount = 3;
  const _SOUP_CHANNEL_ video = Channel(SOUP_KIND_VIDEO, SOUP_DIRECTION_INGEST);
  const _SOUP_CHANNEL_ audio = Channel(SOUP_KIND_AUDIO, SOUP_DIRECTION_INGEST);
  const _SOUP_CHANNEL_ tc = Channel(SOUP_KIND_TIMECODE, SOUP_DIRECTION_INGEST);
  _SOUP_CHANNEL_PROFILE_ sound{};
  sound.kind = SOUP_KIND_AUDIO;
  sound.audio.channels = 8;
  sound.audio.bits = 24;
  sound.audio.sampleRate = 48000;
  sound.audio.sampleFormat = SOUP_AUDIO_TWOS;
  _SOUP_APIS_MAKE_PROFILE_STRING(&sound, SOUP_KIND_AUDIO);
  _SOUP_PROFILE_SET_SUID(&audio, &sound);
  const struct {
    const _SOUP_CHANNEL_& channel;
    const char* input;
    SUID profile;
  } tracks[] = {{video, "SDI 1", SUID{video.id.hi, (33u << 16) | 1u}},
                {audio, "Default", sound.id},
                {tc, "Real-time Clock", SUID{0, 0}}};
  for (u32 i = 0; i < 3; ++i) {
    _SOUP_TRACK_CONFIG_& r = preset->tracks[i];
    r.kind = tracks[i].channel.kind;
    r.channel = tracks[i].channel.id;
    r.input = InputId(tracks[i].channel, tracks[i].input);
    r.profile = tracks[i].profile;
  }
  Write(folder / "Ingest Presets - Soup.intel", SOUP_PRESET_IMAGE_OF(preset.get()), SOUP_PRESET_STORED_SIZE);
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

// The application with the Soup player and the emulator in its settings,
// the watch folder holding the DV movie, and the automation peer on the
// emulator's serial line.
class SoupVdcpApp : public ::testing::Test {
 protected:
  void SetUp() override {
    exe_ = dir_.path() / "clipspinner";
    fs::copy_file(ZK_APP_BINARY, exe_);
    fs::copy_file(ZK_RESOURCE_FILE, dir_.path() / "VARN Clipspinner Pro.zkr");
    const fs::path settings = dir_.path() / "VARN Clipspinner Pro Settings" / "VARN Clipspinner Pro";

    // 3.2 s of PAL DV with a tone, as raw frames and as a movie of the same
    // frames with a timecode track starting at 10:00:00:00.
    fs::create_directories(watch_);
    const fs::path raw = dir_.path() / "spot.dv", movie = watch_ / "Spot01.mov";
    ASSERT_EQ(zktest::RunShell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i "
                               "sine=f=440:r=48000 -ac 2 -t 3.2 -c:v dvvideo -pix_fmt yuv420p -timecode 10:00:00:00 -f dv '" +
                               raw.string() + "'"),
              0);
    ASSERT_EQ(zktest::RunShell("ffmpeg -nostdin -v error -y -i '" + raw.string() +
                               "' -c:v copy -c:a pcm_s16be -timecode 10:00:00:00 '" + movie.string() + "'"),
              0);
    dv_ = Bytes(raw);
    ASSERT_GE(dv_.size(), size_t(kFrames) * kDvFrame);

    // The Soup player selects the stored presets; the emulator on the
    // serial port AUTO is attached to it.
    WritePresets(settings);
    DEVSETUP player{};
    player.type = 30;
    player.id = 1;
    STR_C2P("Soup 1", player.name);
    auto* soup = reinterpret_cast<SOUP_PREFS*>(player.driver);
    SOUP_PREFS_INIT(soup);
    soup->playoutPreset = SUID{kPresetId, 0};
    soup->ingestPreset = SUID{kIngestPresetId, 0};
    Write(settings / "QLX Device Setup.intel", &player, sizeof player);
    ASSERT_NO_FATAL_FAILURE(zktest::WriteVdcpEmuSetup(settings / "QLX Emulator Setup.intel", watch_));
    fs::create_directories(frameLogs_);
  }

  // Runs the application until the automation, started with these
  // arguments once the clip is listed, has reported and `done` holds (it is
  // asked for up to 10 s); then ends it. The kit's environment holds for the
  // application only.
  void Run(std::vector<std::string> args, const std::map<std::string, std::string>& kit = {},
           const std::function<bool()>& done = nullptr) {
    std::unique_ptr<zktest::PeerProcess> started;
    pid_t pid = 0;
    ASSERT_NO_FATAL_FAILURE(Start(std::move(args), kit, &started, &pid));
    zktest::PeerProcess& peer = *started;
    const fs::path log = dir_.path() / "stderr.txt";
    int status = -1;
    report_ = zktest::PeerReport(peer, &status);
    for (int i = 0; done && !done() && i < 100; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(pid, SIGINT);
    int appStatus = 0;
    waitpid(pid, &appStatus, 0);
    text_ = zktest::FileText(log);
    EXPECT_NE(report_.find("{\"ok\": true}"), std::string::npos) << report_ << "\n" << text_;
    // A sanitizer's report ends the application with 1: shown from its start.
    const size_t sanitizer = std::min(text_.find("ERROR: AddressSanitizer"), text_.size());
    EXPECT_TRUE(WIFEXITED(appStatus) && WEXITSTATUS(appStatus) == 0) << appStatus << text_.substr(sanitizer);
  }
  // Starts the automation with these arguments (a --clips among them
  // replaces Spot01) and the application, and lets the automation go once
  // a clip is listed.
  void Start(std::vector<std::string> args, const std::map<std::string, std::string>& kit,
             std::unique_ptr<zktest::PeerProcess>* started, pid_t* pid) {
    args.insert(args.begin(), {"--pty", "--clips", "Spot01", "--wait", "60", "--go"});
    *started = std::make_unique<zktest::PeerProcess>("vdcp_automation.py", args);
    zktest::PeerProcess& peer = **started;
    const std::string slave = peer.ReadLine();
    ASSERT_EQ(slave.rfind("/dev/", 0), 0u) << slave;
    const fs::path log = dir_.path() / "stderr.txt";
    std::map<std::string, std::string> env = kit;
    env["ZK_KONA_FRAME_LOG"] = frameLogs_.string();
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    *pid = zktest::SpawnApp(exe_, "AUTO=" + slave, log);
    for (const auto& e : env) unsetenv(e.first.c_str());
    ASSERT_NE(*pid, 0);
    const bool listed = zktest::AwaitText(log, "[VDCP EMU] File Added");
    EXPECT_TRUE(listed) << zktest::FileText(log);
    ASSERT_EQ(write(peer.in(), "go\n", 3), 3);
  }
  // The status polls of the run followed the player through these steps.
  void ExpectSteps(std::initializer_list<const char*> steps) const {
    for (const char* s : steps)
      EXPECT_NE(report_.find(std::string("\"step\": \"") + s + "\", \"ok\": true"), std::string::npos) << s << report_;
  }

  // The recording's movie holds every frame of its video essence, which
  // holds at least this many.
  void ExpectWholeMovie(const fs::path& recording, const fs::path& essence, unsigned atLeast) const {
    std::error_code e;
    const auto bytes = fs::file_size(essence, e);
    ASSERT_FALSE(e) << text_;
    const std::string frames = zktest::Capture("ffprobe -v error -enable_drefs 1 -count_packets -select_streams v "
                                               "-show_entries stream=nb_read_packets -of csv=p=0 '" +
                                               recording.string() + "'");
    EXPECT_GE(bytes / kCardFrame, atLeast);
    EXPECT_EQ(frames, std::to_string(bytes / kCardFrame) + "\n") << text_;
  }
  // The card hash of each frame of the clip, to its frame number.
  std::map<u64, u32> FrameOf() const {
    std::map<u64, u32> frameOf;
    for (u32 n = 0; n < kFrames; ++n) frameOf[CardHash(dv_.data() + size_t(n) * kDvFrame)] = n;
    return frameOf;
  }
  // The clip's frames as the first output showed them, repeats folded.
  std::vector<Shown> ShownFrames(const std::map<u64, u32>& frameOf) const {
    std::ifstream frames(frameLogs_ / "board0-channel1.log");
    std::string logs;
    for (const auto& e : fs::directory_iterator(frameLogs_)) logs += e.path().filename().string() + " ";
    EXPECT_TRUE(frames) << "no frame log: " << logs << "\n" << text_;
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
    return shown;
  }

  zktest::TempDir dir_;
  fs::path exe_;
  const fs::path watch_ = dir_.path() / "Watch";
  const fs::path frameLogs_ = dir_.path() / "Frames";
  std::vector<u8> dv_;
  std::string report_, text_;
};

TEST_F(SoupVdcpApp, AutomationPlaysAClipOutOfAKonaOutput) {
  const std::map<u64, u32> frameOf = FrameOf();
  // Once the timecode moves, the automation lets the clip play on 0.6 s.
  Run({"--counts", "--hold", "0.6"});
  // The status polls follow the player: cued, playing with a moving
  // timecode, still.
  ExpectSteps({"cue done", "play", "timecode counts", "still", "stop"});
  EXPECT_NE(text_.find("Callback from Soup, Clip opened OK"), std::string::npos) << text_;

  const std::vector<Shown> shown = ShownFrames(frameOf);
  ASSERT_GE(shown.size(), 2u) << "the clip did not play";
  for (size_t i = 0; i < shown.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(shown[i].frame, u32(i));  // from the first frame, none skipped
    EXPECT_EQ(shown[i].time, Timecode(shown[i].frame));
    EXPECT_EQ(shown[i].audio, 1920u);
  }
}

// The automation prepares a recording through the emulator, records the
// card's input for a while and stops; the status polls show record, then
// not. FFmpeg reads the recording back: the input's pictures, in order, with
// sound beside each.
TEST_F(SoupVdcpApp, AutomationRecordsTheKonaInput) {
  const fs::path recording = watch_ / "Rec01", essence = watch_ / "Rec01.yuv";
  auto probe = [&] {
    return zktest::Capture("ffprobe -v error -enable_drefs 1 -show_entries stream=codec_type,width,height,channels,"
                           "nb_frames -of csv=p=0 '" + recording.string() + "'");
  };
  unsigned width = 0, height = 0, frames = 0, channels = 0, samples = 0;
  // The recording is done once its movie holds every frame of its video
  // essence.
  auto closed = [&] {
    std::error_code e;
    const auto bytes = fs::file_size(essence, e);
    return !e && bytes &&
           std::sscanf(probe().c_str(), "video,%u,%u,%u\naudio,%u,%u", &width, &height, &frames, &channels,
                       &samples) == 5 &&
           u64(frames) * kCardFrame == bytes;
  };
  Run({"--record", "Rec01", "--record-hold", "3"}, {{"ZK_KONA_INPUT", "33"}}, closed);
  ExpectSteps({"record init", "record", "still recording", "record stop", "record stopped", "recorded listed"});
  std::string files;
  for (const auto& e : fs::directory_iterator(watch_)) files += e.path().filename().string() + " ";
  ASSERT_TRUE(closed()) << probe() << files << "\n" << text_;
  EXPECT_EQ(width, 720u);
  EXPECT_EQ(height, 576u);
  EXPECT_GE(frames, 10u) << text_;
  EXPECT_LE(frames, 100u);
  EXPECT_EQ(channels, 8u);
  EXPECT_EQ(samples, frames * 1920u);
  // The pictures FFmpeg decodes are the input's numbered frames, in order.
  // A loaded machine may starve the capture: then the card counts the frames
  // it drops, or the capture says it had no buffer for one, and only as many
  // may be missing.
  size_t dropped = 0;
  for (const auto& e : fs::directory_iterator(frameLogs_))
    if (e.path().filename().string().find("-capture") != std::string::npos) {
      const std::string lines = zktest::FileText(e.path());
      dropped += size_t(std::count(lines.begin(), lines.end(), '\n'));
    }
  // Repeats within a second are one line with their count.
  for (size_t at = 0; (at = text_.find("All Video Capture Buffers are still being used", at)) != std::string::npos; ++at) {
    const std::string line = text_.substr(at, text_.find('\n', at) - at);
    const size_t more = line.find(" (");
    dropped += 1 + (more != std::string::npos && line.find(" more like it)") != std::string::npos
                        ? std::stoul(line.substr(more + 2))
                        : 0);
  }
  const std::string pictures =
      zktest::Capture("ffmpeg -nostdin -v error -enable_drefs 1 -i '" + recording.string() + "' -map 0:v -f rawvideo -");
  ASSERT_EQ(pictures.size(), size_t(frames) * kCardFrame);
  int last = -1;
  size_t skipped = 0;
  for (u32 i = 0; i < frames; ++i) {
    const int k = zktest::KonaInputFrameIndex(reinterpret_cast<const u8*>(pictures.data()) + size_t(i) * kCardFrame);
    ASSERT_GE(k, 0) << "frame " << i << " is none of the input's";
    if (i) {
      const int step = (k - last + 200) % 200;
      ASSERT_GE(step, 1) << "frame " << i << " comes again";
      skipped += size_t(step - 1);
      ASSERT_LE(skipped, dropped) << "frame " << i << " follows " << last << " with " << k << "\n" << text_;
    }
    last = k;
  }
}

// A quit that comes right after the stop: the application waits for the
// recording's files to close, so the movie holds every frame its video
// essence holds.
TEST_F(SoupVdcpApp, AQuitRightAfterTheRecordStopKeepsTheWholeRecording) {
  const fs::path recording = watch_ / "Rec02", essence = watch_ / "Rec02.yuv";
  Run({"--record", "Rec02", "--record-hold", "2"}, {{"ZK_KONA_INPUT", "33"}});
  ExpectSteps({"record init", "record", "still recording", "record stop"});
  ExpectWholeMovie(recording, essence, 40);
}

// The quit goes out the moment the record stop is answered, while the
// recording still closes: the quit is held back until the files are closed
// (the loop runs on meanwhile), then the application ends by itself, and
// the movie holds every frame of its essence.
TEST_F(SoupVdcpApp, AQuitSentWithTheRecordStopWaitsUntilTheRecordingClosed) {
  const fs::path recording = watch_ / "Rec04", essence = watch_ / "Rec04.yuv";
  std::unique_ptr<zktest::PeerProcess> peer;
  pid_t pid = 0;
  ASSERT_NO_FATAL_FAILURE(Start({"--record", "Rec04", "--record-hold", "1"}, {{"ZK_KONA_INPUT", "33"}}, &peer, &pid));
  std::string line;
  while ((line = peer->ReadLine()).find("\"step\": \"record stop\"") == std::string::npos)
    ASSERT_FALSE(line.empty()) << zktest::FileText(dir_.path() / "stderr.txt");
  kill(pid, SIGINT);
  int appStatus = 0;
  waitpid(pid, &appStatus, 0);
  int status = 0;
  zktest::PeerReport(*peer, &status);
  text_ = zktest::FileText(dir_.path() / "stderr.txt");
  EXPECT_TRUE(WIFEXITED(appStatus) && WEXITSTATUS(appStatus) == 0) << appStatus;
  EXPECT_NE(text_.find("Quit waits for recordings to close"), std::string::npos) << text_;
  EXPECT_EQ(text_.find("Quit without waiting longer"), std::string::npos) << text_;
  ExpectWholeMovie(recording, essence, 20);
}

// The application is killed half way through a recording: the movie on
// disk is at most a second behind its essence, and the next start lists the
// recording, which cues and plays.
TEST_F(SoupVdcpApp, AKillDuringARecordingLeavesAMovieTheNextStartListsAndPlays) {
  const fs::path recording = watch_ / "Rec03", essence = watch_ / "Rec03.yuv";
  auto essenceFrames = [&] {
    std::error_code e;
    const auto bytes = fs::file_size(essence, e);
    return e ? 0u : unsigned(bytes / kCardFrame);
  };
  {
    std::unique_ptr<zktest::PeerProcess> peer;
    pid_t pid = 0;
    ASSERT_NO_FATAL_FAILURE(Start({"--record", "Rec03", "--record-hold", "20"}, {{"ZK_KONA_INPUT", "33"}}, &peer, &pid));
    for (int i = 0; i < 600 && essenceFrames() < 60; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  const unsigned written = essenceFrames();
  ASSERT_GE(written, 60u) << zktest::FileText(dir_.path() / "stderr.txt");
  const std::string probed = zktest::Capture("ffprobe -v error -enable_drefs 1 -count_packets -select_streams v "
                                             "-show_entries stream=nb_read_packets -of csv=p=0 '" +
                                             recording.string() + "'");
  const unsigned kept = unsigned(std::atoi(probed.c_str()));
  EXPECT_LE(kept, written);
  EXPECT_GE(kept + 25, written) << "more than a second lost";

  // The next start: the recording alone in the watch folder is listed,
  // cued and played.
  fs::remove(watch_ / "Spot01.mov");
  Run({"--clips", "Rec03"});
  ExpectSteps({"list variable", "id size", "cue done", "play", "active id", "still"});
}

// Record start: each recording's first frame against the input frame that
// was current when the record command's last byte went out (the kit's
// clock log maps the monotonic clock onto its frames). Printed as the
// record-start figure: frames late, median and worst.
TEST_F(SoupVdcpApp, EachRecordingStartsOnTheFrameOfItsRecordCommand) {
  const unsigned count = std::getenv("ZK_RECORD_TIMES") ? unsigned(std::atoi(std::getenv("ZK_RECORD_TIMES"))) : 6;
  Run({"--record-times", std::to_string(count)}, {{"ZK_KONA_INPUT", "33"}});
  const std::string clock = zktest::FileText(frameLogs_ / "clock.log");
  long long origin = 0, base = 0;
  for (size_t at = 0; (at = clock.find("origin ", at)) != std::string::npos; ++at)
    ASSERT_EQ(std::sscanf(clock.c_str() + at, "origin %lld base %lld", &origin, &base), 2) << clock;
  ASSERT_NE(origin, 0) << clock;
  std::vector<int> late;
  for (unsigned i = 1; i <= count; ++i) {
    char id[8];
    std::snprintf(id, sizeof id, "Lat%02u", i);
    const std::string key = std::string("\"id\": \"") + id + "\", \"sent_ns\": ";
    const size_t at = report_.find(key);
    ASSERT_NE(at, std::string::npos) << id << report_;
    const long long sent = std::atoll(report_.c_str() + at + key.size());
    const std::string first = zktest::FileText(watch_ / (std::string(id) + ".yuv")).substr(0, kCardFrame);
    ASSERT_EQ(first.size(), size_t(kCardFrame)) << id;
    const int ramp = zktest::KonaInputFrameIndex(reinterpret_cast<const u8*>(first.data()));
    ASSERT_GE(ramp, 0) << id;
    // The capture takes the picture from line 22 of the card's frame (the
    // VBI lines above it), where the ramp of input frame v reads as frame
    // v + 22 x 67 (mod 200).
    const int k = (ramp - 22 * 67 % 200 + 200) % 200;
    // Kit time in 100 ns units, 25 frames a second.
    const long long kit = base + (sent - origin) / 100;
    const int current = int((kit * 25 / 10000000) % 200);
    late.push_back((k - current + 200) % 200);
  }
  std::vector<int> sorted = late;
  std::sort(sorted.begin(), sorted.end());
  std::string all;
  for (int l : late) all += std::to_string(l) + " ";
  std::printf("record start: frames after the record command: median %d, worst %d (%s)\n", sorted[sorted.size() / 2],
              sorted.back(), all.c_str());

  // Play to picture in the same run: the clip cued, played at once, and its
  // first frame on the output, in frames after the play command.
  const std::string key = "\"step\": \"timed play\", \"ok\": true, \"id\": \"Spot01\", \"sent_ns\": ";
  const size_t at = report_.find(key);
  ASSERT_NE(at, std::string::npos) << report_;
  const long long played = (base + (std::atoll(report_.c_str() + at + key.size()) - origin) / 100) * 25 / 10000000;
  const u64 first = CardHash(dv_.data());
  std::ifstream frames(frameLogs_ / "board0-channel1.log");
  long long shown = -1;
  for (std::string line; shown < 0 && std::getline(frames, line);) {
    const size_t h = line.find("hash=");
    if (h != std::string::npos && std::strtoull(line.c_str() + h + 5, nullptr, 16) == first)
      shown = std::atoll(line.c_str());
  }
  ASSERT_GE(shown, 0) << "the clip's first frame never left the output";
  std::printf("play to picture: %lld frames after the play command\n", shown - played);
  EXPECT_GE(shown, played);

  // The stated record latency is 2 frames; at most one frame more (a frame
  // from before the command would read as nearly 200).
  EXPECT_LE(sorted.back(), 3) << all;
}

}  // namespace
