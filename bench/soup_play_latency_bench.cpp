// Play to picture on the simulated KONA card, in frames, beside the card
// harness fed from memory in the same run.
//
// Sessions: one Soup player with a playout session of a 625 DV clip (raw,
// shown as read) on board 1, frame store 1, in 625i 25. Each play cues the
// session to its start and stands still for ten frames, then the play
// command goes to the session control (SOUP_CMD_PLAY) between two frame
// verticals; measured: the frames from the last vertical before the command
// to the first output record whose picture differs from the cued still.
// Harness: one output of the card layer, board 1 frame store 1, fed by a
// callback that hands a black frame until it is told to feed from memory
// (four prebuilt pictures); measured the same way from the moment it is told.
// The card runs on the kit's stepper: one field at a time, and between two
// fields the main loop runs for SOUP_LATENCY_PASS_MS real milliseconds
// (default 2), so reads finish within a field and the figures are in frames
// and repeatable. Prints median and p99 of both over the plays (default
// 200) and the ratio of the medians.
//
//   soup_play_latency_bench [plays]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "capture/kona/kona.h"
#include "capture/soup/internal.h"
#include "core/async/async.h"
#include "core/core/core.h"
#include "core/fs/fs.h"
#include "core/mac/mac.h"
#include "core/msg/msg.h"
#include "core/str/str.h"
#include "soup_bench_start.h"
#include "platform/loop/loop.h"
#include "routing/gvr/gvr.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr u32 kFormat = 33;  // 625i 25
constexpr u32 kFrameBytes = 720 * 2 * 576;
u32 gPassMs = 2;

std::string ClipPath() { return "/dev/shm/zk_soup_play_latency_bench_" + std::to_string(::getpid()) + ".dv"; }

void Pass() {
  _GVR_IDLE(0);
  SOUP_IDLE(0);
  _ZK_FS_FILE_IDLE(0);
  _ZK_ASYNC_TASKS(0);
}

// One field of the card clock, then the main loop for a while.
void Field() {
  KONA_SIM_STEP_FIELD(kFormat);
  const auto end = Clock::now() + std::chrono::milliseconds(gPassMs);
  while (Clock::now() < end) Pass();
}

// The clock runs free on a thread while the main loop waits on `done`
// (channel set-up, file opening).
template <class Done>
void RunUntil(Done done, u32 seconds) {
  std::atomic<bool> stop{false};
  std::thread clock([&] {
    while (!stop) KONA_SIM_STEP_FIELD(kFormat);
  });
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  while (!done() && Clock::now() < deadline) Pass();
  stop = true;
  clock.join();
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// Stands ten frames, runs `start` between two frame verticals, and steps until
// the output shows a picture other than the one it stood on: the frames
// between the last vertical before `start` and that picture's vertical
// (-1 when none came within 60 frames); `shown` takes that picture's hash.
template <class Start>
double Latency(Start start, u64* shown) {
  for (int i = 0; i < 20; ++i) Field();
  const auto before = KONA_SIM_OUTPUT_RECORDS(0, 1);
  if (before.empty()) return -1;
  const u64 stood = before.back().hash, at = before.back().vertical;
  const size_t seen = before.size();
  start();
  for (int i = 0; i < 120; ++i) {
    Field();
    const auto r = KONA_SIM_OUTPUT_RECORDS(0, 1);
    for (size_t k = seen; k < r.size(); ++k)
      if (r[k].hash != stood) {
        *shown = r[k].hash;
        return double(r[k].vertical - at);
      }
  }
  return -1;
}

void Report(const char* what, const std::vector<double>& v) {
  std::printf("%s: %zu plays, median %.1f frames, p99 %.1f frames\n", what, v.size(), Percentile(v, 0.5),
              Percentile(v, 0.99));
}

// ---- Sessions -------------------------------------------------------------------------------
u32 gOpened = 0, gFailed = 0;
void Owner(_SOUP_PLAYER_*, _SOUP_PLAYER_SESSION_*, u32 message, u32, const void*, i32, u32, u32) {
  if (message == SOUP_MESSAGE_PLAYOUT_OPENED) ++gOpened;
  if (message == SOUP_MESSAGE_OPEN_FAILED) ++gFailed;
}

_SOUP_CHANNEL_* Output() {
  const PStr name("KONA 3 - Board 1 - Frame Store 1");
  for (_SOUP_API_* a = gSOUP->apis; a; a = a->next)
    for (_SOUP_CHANNEL_* c = a->channels; c; c = c->next)
      if (c->kind == SOUP_KIND_PLAYOUT && STR_COMPARE(c->name, name) == 0) return c;
  return nullptr;
}

// The card picture of the clip's first frame as shown raw: its DV bytes at
// the start of a black 625 frame.
u64 FirstFrameHash() {
  std::vector<u8> card(kFrameBytes);
  for (size_t i = 0; i < card.size(); i += 2) card[i] = 0x80, card[i + 1] = 0x10;
  FILE* f = std::fopen(ClipPath().c_str(), "rb");
  if (!f) return 0;
  const size_t n = std::fread(card.data(), 1, 144000, f);
  std::fclose(f);
  return n == 144000 ? KONA_SIM_HASH(card.data(), card.size()) : 0;
}

// Plays whose first new picture was not the clip's first frame.
u32 gOther = 0;

std::vector<double> Sessions(u32 plays) {
  std::vector<double> out;
  const u64 first = FirstFrameHash();
  _SOUP_CHANNEL_* channel = Output();
  if (!channel) {
    std::fprintf(stderr, "no output\n");
    return out;
  }
  _SOUP_PRESET_* preset = _SOUP_PRESET_NEW(0);
  preset->flags |= SOUP_PB_RAW;
  preset->bufferCount = 6;
  preset->id = SUID{0x7100, 0};
  _SOUP_TRACK_CONFIG_& t = preset->tracks[preset->trackCount++];
  std::memset(&t, 0, sizeof t);
  t.kind = SOUP_KIND_PLAYOUT;
  t.channel = channel->id;
  t.profile = SUID{channel->id.hi, (kFormat << 16) | 1u};  // 625i 25, 8-bit 4:2:2
  _SOUP_PLAYER_* p = SOUP_PLAYER_CREATE(0, Owner, 1, nullptr, nullptr);
  SOUP_SESSION_PARAMS params{};
  params.playoutPreset = SUID_VALUE(preset->id);
  ZK_FSPEC clip;
  FT_FSSpec_FROM_POSIX(ClipPath().c_str(), &clip);
  _SOUP_PLAYER_SESSION_* s = SOUP_PLAYER_SESSION_OPEN(p, &clip, 0, &params, 1);
  if (!s) {
    std::fprintf(stderr, "open refused\n");
    return out;
  }
  // The stream sets up its card channel (about a second) before the file opens.
  RunUntil([] { return gOpened + gFailed > 0; }, 20);
  if (!gOpened) {
    std::fprintf(stderr, "the clip did not open\n");
    return out;
  }
  for (u32 i = 0; i < plays; ++i) {
    SOUP_PLAYER_SESSION_CONTROL(p, s, SOUP_CMD_STILL, 0, nullptr);
    SOUP_PLAYER_SESSION_CONTROL(p, s, SOUP_CMD_CUE_START, 0, nullptr);
    u64 shown = 0;
    out.push_back(Latency([&] { SOUP_PLAYER_SESSION_CONTROL(p, s, SOUP_CMD_PLAY, 0, nullptr); }, &shown));
    if (shown != first) ++gOther;
  }
  while (ZK_CORE_MSG_WAITING()) _ZK_CORE_ERROR_IDLE();
  std::atomic<bool> closed{false};
  RunUntil(
      [&] {
        if (!closed) {
          SOUP_PLAYER_DISPOSE(&p);
          closed = true;
        }
        return true;
      },
      1);
  for (int i = 0; i < 200; ++i) Pass();
  while (gSOUP->playoutPresets) _SOUP_PRESET_DELETE(gSOUP->playoutPresets);
  return out;
}

// ---- The harness --------------------------------------------------------------------------
std::atomic<bool> gFeed{false};
std::atomic<u32> gServed{0};
std::vector<std::vector<u8>>& Pictures() {
  static std::vector<std::vector<u8>> p = [] {
    std::vector<std::vector<u8>> v(4, std::vector<u8>(kFrameBytes));
    for (u32 n = 0; n < v.size(); ++n)
      for (u32 i = 0; i < kFrameBytes; ++i) v[n][i] = u8(i * 7 + n + 1);
    return v;
  }();
  return p;
}
std::vector<u8>& Black() {
  static std::vector<u8> b = [] {
    std::vector<u8> v(kFrameBytes);
    for (size_t i = 0; i < v.size(); i += 2) v[i] = 0x80, v[i + 1] = 0x10;
    return v;
  }();
  return b;
}
std::vector<i32>& Audio() {
  static std::vector<i32> a(1920 * 8);
  return a;
}
void* Source(void*, u32* bytes, u32, void** audio, u32* audioBytes, SMPTERec* tc, u8* mode, _AJA_CNTRL_MD_*) {
  const u32 n = gServed++;
  *bytes = kFrameBytes;
  *audio = Audio().data();
  *audioBytes = u32(Audio().size() * 4);
  *tc = SMPTE_MAKE(10, 0, (n / 25) % 60, n % 25);
  *mode = 0;
  return gFeed ? Pictures()[n % 4].data() : Black().data();
}

std::vector<double> Harness(u32 plays) {
  std::vector<double> out;
  KONA_SIM_CONFIGURE({{{BOARD_ID_KONA3}}, {6, 0x50, 0, 0}, "", 0});
  KONA_SIM_USE_STEPPER(true);
  std::memset(&gAJAINFO, 0, sizeof gAJAINFO);
  AJA_CNTRL_INIT(&gAJAINFO, nullptr);
  _AJA_CNTRL_CHANNEL_* channel = nullptr;
  std::atomic<bool> opened{false};
  std::thread open([&] {
    channel = AJA_CNTRL_OPEN_KONA_CHANNEL(0, &gAJAINFO, 0, 1, 1, kFormat, Source, 0, 0, nullptr, 0, 0);
    opened = true;
  });
  RunUntil([&] { return opened.load(); }, 20);
  open.join();
  if (!channel) {
    std::fprintf(stderr, "the harness output did not open\n");
    return out;
  }
  for (u32 i = 0; i < plays; ++i) {
    gFeed = false;
    u64 shown = 0;
    out.push_back(Latency([] { gFeed = true; }, &shown));
  }
  std::atomic<bool> closed{false};
  std::thread close([&] {
    AJA_CNTRL_CLOSE_KONA_CHANNEL(&channel);
    closed = true;
  });
  RunUntil([&] { return closed.load(); }, 20);
  close.join();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const u32 plays = argc > 1 ? u32(std::max(1, std::atoi(argv[1]))) : 200;
  if (const char* ms = std::getenv("SOUP_LATENCY_PASS_MS")) gPassMs = u32(std::max(1, std::atoi(ms)));
  char home[] = "/tmp/zk_soup_play_latency_XXXXXX";
  if (!StartSoupBench("-f lavfi -i testsrc=s=720x576:r=25 -t 4 -c:v dvvideo -pix_fmt yuv420p -f dv", ClipPath(), home))
    return 1;
  KONA_SIM_CONFIGURE({{{BOARD_ID_KONA3}}, {6, 0x50, 0, 0}, "", 0});
  KONA_SIM_USE_STEPPER(true);
  if (!SOUP_INIT(nullptr)) return 1;

  const std::vector<double> sessions = Sessions(plays);
  const std::vector<double> harness = Harness(plays);
  std::remove(ClipPath().c_str());
  if (sessions.empty() || harness.empty()) return 1;
  const auto missed = [](const std::vector<double>& v) { return std::count(v.begin(), v.end(), -1.0); };
  Report("sessions, play command to first clip frame", sessions);
  Report("harness, told to feed to first frame      ", harness);
  std::printf("plays without a picture within 60 frames: sessions %ld, harness %ld\n", long(missed(sessions)),
              long(missed(harness)));
  std::printf("session plays whose first new picture was not the clip's first frame: %u\n", gOther);
  std::printf("ratio of the medians sessions / harness: %.2f\n", Percentile(sessions, 0.5) / Percentile(harness, 0.5));
  return 0;
}
