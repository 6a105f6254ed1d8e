// 1080i50 channels through Soup sessions on the simulated KONA card, beside
// the card harness fed from memory in the same run.
//
// Soup: N outputs (two frame stores a board), each a Soup player with its
// own preset and a playout session looping a 1080 DV clip (DVCPRO HD,
// 576,000 bytes a frame, shown as read) through its play buffer, on the
// kit's real-time field clock, for SOUP_BENCH_SECONDS (default 60); the main
// loop reads ahead as the application's would. Counted per N: frames shown,
// dropped frames at the card, play-buffer underruns.
// Harness: N outputs fed by a callback from frames prebuilt in memory, the
// same seconds: dropped frames.
// Prints, per run, the process's CPU in cores and the resident memory the
// run added, and the largest N of each without a dropped frame or underrun
// and the ratio of the two counts; N doubles from 1, or takes the counts
// given after maxOutputs. The clip lies in /dev/shm. The sessions reach at
// most 11 outputs: they take the first output and then the second frame
// store of each board (see SessionPlace), and the card layer takes at most
// 10 boards.
//
//   soup_channels_bench [maxOutputs [N...]]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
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
#include "kona_outputs.h"
#include "platform/loop/loop.h"
#include "routing/gvr/gvr.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr u32 kWidth = 1920, kLines = 1080, kFrameBytes = kWidth * 2 * kLines;

std::string ClipPath() { return "/dev/shm/zk_soup_channels_bench_" + std::to_string(::getpid()) + ".dv"; }

// ---- The harness: frames from memory ----------------------------------------------------
std::vector<std::vector<u8>>& Pictures() {
  static std::vector<std::vector<u8>> p(4, std::vector<u8>(kFrameBytes, 0x80));
  return p;
}
std::vector<i32>& Audio() {
  static std::vector<i32> a(1920 * 8);
  return a;
}
std::atomic<u32> gServed[16];
void* Source(void*, u32* bytes, u32 refcon, void** audio, u32* audioBytes, SMPTERec* tc, u8* mode, _AJA_CNTRL_MD_*) {
  const u32 n = gServed[refcon]++;
  *bytes = kFrameBytes;
  *audio = Audio().data();
  *audioBytes = u32(Audio().size() * 4);
  *tc = SMPTE_MAKE(10, 0, (n / 25) % 60, n % 25);
  *mode = 0;
  return Pictures()[n % 4].data();
}

// Where output i of a run is: (board index, frame store 1 or 2). The
// harness fills the boards in order; the sessions take the first output and
// then the second frame store of each board, because a channel's id is its
// kind, direction and the byte sum of its name, so "Board 2 - Frame Store 1"
// has the id of "Board 1 - Frame Store 2" and would find that channel.
struct Place {
  u32 board, store;
};
Place HarnessPlace(u32 i) { return {i / 2, i % 2 + 1}; }
Place SessionPlace(u32 i) { return i == 0 ? Place{0, 1} : Place{i - 1, 2}; }

struct Count {
  u64 shown = 0, dropped = 0, underruns = 0;
  u32 playing = 0;  // sessions: the outputs that played
  double cores = 0;  // the process's CPU over the run, in cores
  double rssMB = 0;  // resident memory the run added, at its end
};

// The process's CPU seconds so far and its resident megabytes.
double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
double ResidentMB() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / 1e6;
}

// CPU and memory of one run: taken at its start, filled in at its end.
struct Usage {
  double cpu = CpuSeconds(), rss = ResidentMB();
  Clock::time_point at = Clock::now();
  void Fill(Count& c) const {
    c.cores = (CpuSeconds() - cpu) / std::chrono::duration<double>(Clock::now() - at).count();
    c.rssMB = ResidentMB() - rss;
  }
};
void PrintUsage(const Count& c, u32 n) {
  std::printf("          %.2f cores (%.3f an output), %.0f MB resident (%.1f an output)\n", c.cores, c.cores / n,
              c.rssMB, c.rssMB / n);
}

// Frames each output showed after its first two seconds (the set-up).
Count Records(u32 n, Place (*place)(u32)) {
  Count c;
  for (u32 i = 0; i < n; ++i) {
    const auto r = KONA_SIM_OUTPUT_RECORDS(place(i).board, place(i).store);
    for (const auto& x : r)
      if (x.vertical >= r.front().vertical + 50) {
        c.dropped += x.dropped;
        ++c.shown;
      }
  }
  return c;
}

void Run(u32 seconds, const std::function<void()>& pass) {
  const auto end = Clock::now() + std::chrono::seconds(seconds + 2);
  while (Clock::now() < end) {
    pass();
    PLAT_EVENT ev;
    PLAT_LOOP_WAIT(1, &ev);
  }
}

Count Harness(u32 n, u32 seconds) {
  const Usage usage;
  std::vector<_AJA_CNTRL_CHANNEL_*> channels = OpenKonaOutputs(n, Source, gServed);
  Run(seconds, [] { _ZK_ASYNC_TASKS(0); });
  Count c = Records(n, HarnessPlace);
  usage.Fill(c);
  for (auto& ch : channels) AJA_CNTRL_CLOSE_KONA_CHANNEL(&ch);
  return c;
}

// ---- Soup sessions ------------------------------------------------------------------------
u32 gOpened = 0, gFailed = 0;
void Owner(_SOUP_PLAYER_*, _SOUP_PLAYER_SESSION_*, u32 message, u32, const void*, i32, u32, u32) {
  if (message == SOUP_MESSAGE_PLAYOUT_OPENED) ++gOpened;
  if (message == SOUP_MESSAGE_OPEN_FAILED) ++gFailed;
}

void Pass() {
  _GVR_IDLE(0);
  SOUP_IDLE(0);
  _ZK_FS_FILE_IDLE(0);
  _ZK_ASYNC_TASKS(0);
}

_SOUP_CHANNEL_* Output(u32 i) {
  char text[64];
  std::snprintf(text, sizeof text, "KONA 3 - Board %u - Frame Store %u", SessionPlace(i).board + 1,
                SessionPlace(i).store);
  const PStr name(text);
  for (_SOUP_API_* a = gSOUP->apis; a; a = a->next)
    for (_SOUP_CHANNEL_* c = a->channels; c; c = c->next)
      if (c->kind == SOUP_KIND_PLAYOUT && STR_COMPARE(c->name, name) == 0) return c;
  return nullptr;
}

Count Soup(u32 n, u32 seconds, u32 boards) {
  // A fresh kit for each run (the registry keeps its boards): no record of an earlier run counts.
  KONA_SIM_CONFIGURE(BenchKit(boards));
  KONA_SIM_USE_STEPPER(false);
  const Usage usage;
  std::vector<_SOUP_PLAYER_*> players;
  gOpened = gFailed = 0;
  for (u32 i = 0; i < n; ++i) {
    _SOUP_CHANNEL_* out = Output(i);
    if (!out) {
      std::fprintf(stderr, "no output %u\n", i);
      break;
    }
    _SOUP_PRESET_* preset = _SOUP_PRESET_NEW(0);
    preset->flags |= SOUP_PB_RAW;
    preset->bufferCount = 8;
    preset->id = SUID{0x7000 + i, 0};
    _SOUP_TRACK_CONFIG_& t = preset->tracks[preset->trackCount++];
    std::memset(&t, 0, sizeof t);
    t.kind = SOUP_KIND_PLAYOUT;
    t.channel = out->id;
    t.profile = SUID{out->id.hi, (1u << 16) | 1u};  // 1080i 25, 8-bit 4:2:2
    _SOUP_PLAYER_* p = SOUP_PLAYER_CREATE(0, Owner, i + 1, nullptr, nullptr);
    players.push_back(p);
    SOUP_SESSION_PARAMS params{};
    params.playoutPreset = SUID_VALUE(preset->id);
    params.playMode = SOUP_PLAY_LOOP;
    ZK_FSPEC clip;
    FT_FSSpec_FROM_POSIX(ClipPath().c_str(), &clip);
    if (!SOUP_PLAYER_SESSION_OPEN(p, &clip, 0, &params, 1)) std::fprintf(stderr, "open %u refused\n", i);
  }
  // Each stream sets up its card channel (about a second) before its file opens.
  const auto deadline = Clock::now() + std::chrono::seconds(10 + 2 * n);
  while (gOpened + gFailed < players.size() && Clock::now() < deadline) Pass();
  for (_SOUP_PLAYER_* p : players)
    if (p->sessions) SOUP_PLAYER_SESSION_CONTROL(p, p->sessions, SOUP_CMD_PLAY, 0, nullptr);
  Run(seconds, Pass);
  while (ZK_CORE_MSG_WAITING()) _ZK_CORE_ERROR_IDLE();
  Count c = Records(n, SessionPlace);
  usage.Fill(c);
  for (_SOUP_PLAYER_* p : players)
    for (_SOUP_PLAYER_SESSION_* s = p ? p->sessions : nullptr; s; s = s->next) c.underruns += s->playBuffer.underruns;
  c.playing = gOpened;
  for (_SOUP_PLAYER_*& p : players) SOUP_PLAYER_DISPOSE(&p);
  for (int i = 0; i < 200; ++i) Pass();
  while (gSOUP->playoutPresets) _SOUP_PRESET_DELETE(gSOUP->playoutPresets);
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  const u32 maxOutputs = std::min<u32>(argc > 1 ? u32(std::atoi(argv[1])) : 8, 16);
  const char* s = std::getenv("SOUP_BENCH_SECONDS");
  const u32 seconds = s ? u32(std::atoi(s)) : 60;
  char home[] = "/tmp/zk_soup_channels_XXXXXX";
  if (!StartSoupBench("-f lavfi -i testsrc=s=1440x1080:r=25 -t 2 -c:v dvvideo -pix_fmt yuv422p -f dv", ClipPath(), home))
    return 1;
  // The registry is built once: every board the largest run needs.
  const u32 boards = std::max<u32>(1, maxOutputs - 1);
  KONA_SIM_CONFIGURE(BenchKit(boards));
  KONA_SIM_USE_STEPPER(false);
  if (!SOUP_INIT(nullptr)) return 1;

  std::vector<u32> ns;
  for (int i = 2; i < argc; ++i) ns.push_back(std::min<u32>(u32(std::atoi(argv[i])), maxOutputs));
  if (ns.empty())
    for (u32 n = 1; n <= maxOutputs; n *= 2) ns.push_back(n);
  u32 bestSoup = 0, bestHarness = 0;
  for (u32 n : ns) {
    const Count c = Soup(n, seconds, boards);
    std::printf("sessions: %2u outputs (%u playing), %llu frames shown, %llu dropped, %llu underruns\n", n, c.playing,
                (unsigned long long)c.shown, (unsigned long long)c.dropped, (unsigned long long)c.underruns);
    PrintUsage(c, n);
    std::fflush(stdout);
    if (c.playing == n && c.shown && !c.dropped && !c.underruns) bestSoup = n;
  }
  for (u32 n : ns) {
    const Count c = Harness(n, seconds);
    std::printf("harness:  %2u outputs, %llu frames shown, %llu dropped\n", n, (unsigned long long)c.shown,
                (unsigned long long)c.dropped);
    PrintUsage(c, n);
    std::fflush(stdout);
    if (c.shown && !c.dropped) bestHarness = n;
  }
  std::printf("largest N without a dropped frame or underrun: sessions %u, harness %u (of at most %u)\n", bestSoup,
              bestHarness, maxOutputs);
  if (bestSoup) std::printf("ratio harness / sessions: %.2f\n", double(bestHarness) / double(bestSoup));
  std::remove(ClipPath().c_str());
  return 0;
}
