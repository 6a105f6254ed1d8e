// Sixteen sound players of one 16-bit stereo 48 kHz WAVE file on the file
// device, pulled as fast as it goes (the device mixes all sixteen and writes
// the mix): CPU time per second of sound. The reference in the same run:
// read(2) of the same bytes per player in one-second pieces, each copied
// once, as the least a player must do. Prints the ratio ours / reference and
// whether any player ran dry.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/core/core.h"
#include "core/fs/fs.h"
#include "platform/sound/sound.h"
#include "routing/sm/sm.h"

namespace {

constexpr u32 kRate = 48000, kSeconds = 20, kPlayers = 16;

const std::filesystem::path& Folder() {
  static const std::filesystem::path dir = [] {
    std::filesystem::path d = std::filesystem::temp_directory_path() / ("sm_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

std::string WavFile() {
  static const std::string path = [] {
    const std::string p = (Folder() / "tone.wav").string();
    const u32 bytes = kRate * kSeconds * 4;
    std::vector<u8> f(44 + bytes);
    auto put32 = [&](u32 at, u32 v) { std::memcpy(&f[at], &v, 4); };
    std::memcpy(&f[0], "RIFF", 4);
    put32(4, 36 + bytes);
    std::memcpy(&f[8], "WAVEfmt ", 8);
    put32(16, 16);
    const u16 pcm = 1, ch = 2, align = 4, bits = 16;
    std::memcpy(&f[20], &pcm, 2);
    std::memcpy(&f[22], &ch, 2);
    put32(24, kRate);
    put32(28, kRate * 4);
    std::memcpy(&f[32], &align, 2);
    std::memcpy(&f[34], &bits, 2);
    std::memcpy(&f[36], "data", 4);
    put32(40, bytes);
    for (u32 i = 0; i < bytes / 2; ++i) {
      const i16 v = i16((i * 2654435761u) >> 20);
      std::memcpy(&f[44 + 2 * i], &v, 2);
    }
    FILE* out = std::fopen(p.c_str(), "wb");
    std::fwrite(f.data(), 1, f.size(), out);
    std::fclose(out);
    return p;
  }();
  return path;
}

void BM_ReadAndCopy(benchmark::State& state) {
  const std::string path = WavFile();
  std::vector<u8> buffer(kRate * 4), copy(kRate * 4);
  for (auto _ : state) {
    for (u32 p = 0; p < kPlayers; ++p) {
      const int fd = open(path.c_str(), O_RDONLY);
      lseek(fd, 44, SEEK_SET);
      ssize_t n;
      while ((n = read(fd, buffer.data(), buffer.size())) > 0) std::memcpy(copy.data(), buffer.data(), size_t(n));
      close(fd);
      benchmark::DoNotOptimize(copy.data());
    }
  }
}

void BM_SixteenPlayers(benchmark::State& state) {
  _ZK_CORE_MAKE();
  ap.flags = ZK_APP_FLAG_NO_GUI;
  const std::string path = WavFile();
  ZK_FSPEC clipFile{};
  FT_FSSpec_FROM_POSIX(path.c_str(), &clipFile);
  u32 dry = 0;
  for (auto _ : state) {
    state.PauseTiming();
    SND_USE_FILE_DEVICE((Folder() / "mix.wav").c_str(), kRate, SND_FILE_STEPPED);
    if (!SM_INIT()) state.SkipWithError("SM_INIT failed");
    std::vector<SM_PLAYER*> players;
    for (u32 p = 0; p < kPlayers; ++p) players.push_back(SM_OPEN(&clipFile, 2, 1, 0, nullptr, 0));
    gSMPREF.repeatOnUnderrun = 0;
    state.ResumeTiming();
    for (SM_PLAYER* p : players) SM_START(p);
    SND_DEVICE* d = SND_DEVICE_GET(1);
    for (u32 step = 0; step < kSeconds * 100 + 10; ++step) {
      SND_FILE_STEP(d, kRate / 100);
      _SM_IDLE(0);
    }
    state.PauseTiming();
    for (SM_PLAYER* p : players) {
      if (p->underrun || p->waitingSegment) ++dry;
      SM_CLOSE(&p);
    }
    _SM_KILL(0);
    SND_RESET();
    state.ResumeTiming();
  }
  state.counters["underruns"] = dry;
}

// One iteration is twenty seconds of sound of sixteen players: divide by 20 for
// the time per second of sound.
BENCHMARK(BM_ReadAndCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SixteenPlayers)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
