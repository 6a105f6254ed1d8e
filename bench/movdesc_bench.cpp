// Describing a one-hour PAL DV movie with sound: DFF_DESCRIBE (the atom
// walk, which seeks past the sample tables) beside avformat_open_input on the
// same file in the same run, for the movie atom last and first (faststart).
// Describes per second is the figure: compare BM_DffDescribe/N with
// BM_AvformatOpen/N (0 moov last, 1 faststart).
//
// The movies are made in /tmp from a 20-second movie that ffmpeg writes: its
// atoms are kept, its durations and sample tables are stretched to an hour
// (one chunk per frame, as ffmpeg lays DV out) and the 13 GB of media data is
// a hole in a sparse file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/async/async.h"
#include "core/core/core.h"
#include "core/fs/fs.h"
#include "media/dff/dff.h"
#include "platform/loop/loop.h"

namespace {

constexpr u64 kFrames = 3600 * 25;
constexpr u64 kVideoBytes = 144000;
constexpr u64 kAudioPerFrame = 1920;  // 48 kHz at 25 fps
constexpr u64 kAudioBytes = kAudioPerFrame * 4;  // stereo 16-bit

std::string Source() { return "/tmp/zk_movdesc_bench_" + std::to_string(::getpid()) + "_src.mov"; }
std::string Movie(int faststart) {
  return "/tmp/zk_movdesc_bench_" + std::to_string(::getpid()) + (faststart ? "_fast.mov" : "_last.mov");
}

u32 Be32(const std::string& s, size_t at) {
  return u32(u8(s[at])) << 24 | u32(u8(s[at + 1])) << 16 | u32(u8(s[at + 2])) << 8 | u8(s[at + 3]);
}
void Put32(std::string& s, u32 v) {
  for (int b = 24; b >= 0; b -= 8) s += char(v >> b);
}
void Put64(std::string& s, u64 v) {
  Put32(s, u32(v >> 32));
  Put32(s, u32(v));
}
void Set32(std::string& s, size_t at, u32 v) {
  for (int i = 0; i < 4; ++i) s[at + i] = char(v >> (24 - 8 * i));
}
std::string Atom(const std::string& type, const std::string& body) {
  std::string s;
  Put32(s, u32(8 + body.size()));
  return s + type + body;
}

bool IsContainer(const std::string& t) {
  for (const char* c : {"moov", "trak", "mdia", "minf", "stbl", "dinf", "edts"})
    if (t == c) return true;
  return false;
}

struct Track {
  bool video = false;
};

// Rewrites the atoms in [at, end) of the source movie for an hour; chunk
// offsets start at dataStart (video and audio of a frame back to back).
std::string Stretch(const std::string& d, size_t at, size_t end, u64 dataStart, Track* track) {
  std::string out;
  while (at + 8 <= end) {
    const size_t size = Be32(d, at);
    const std::string type = d.substr(at + 4, 4);
    std::string body = d.substr(at + 8, size - 8);
    if (type == "trak") {
      Track t;
      body = Stretch(d, at + 8, at + size, dataStart, &t);
    } else if (IsContainer(type)) {
      body = Stretch(d, at + 8, at + size, dataStart, track);
    } else if (type == "mvhd") {
      Set32(body, 16, 3600 * Be32(body, 12));
    } else if (type == "tkhd") {
      Set32(body, 20, 3600 * 1000);
    } else if (type == "elst") {
      Set32(body, 8, 3600 * 1000);
    } else if (type == "mdhd") {
      Set32(body, 16, 3600 * Be32(body, 12));
    } else if (type == "vmhd") {
      track->video = true;
    } else if (type == "stts") {
      const u32 delta = Be32(body, 12);  // the source's, in the media's time scale
      body.clear();
      Put32(body, 0);
      Put32(body, 1);
      Put32(body, u32(track->video ? kFrames : kFrames * kAudioPerFrame));
      Put32(body, delta);
    } else if (type == "stsc") {
      body.clear();
      Put32(body, 0);
      Put32(body, 1);
      Put32(body, 1);
      Put32(body, u32(track->video ? 1 : kAudioPerFrame));
      Put32(body, 1);
    } else if (type == "stsz") {
      Set32(body, 8, u32(track->video ? kFrames : kFrames * kAudioPerFrame));
    } else if (type == "stco") {
      body.clear();
      Put32(body, 0);
      Put32(body, u32(kFrames));
      for (u64 i = 0; i < kFrames; ++i)
        Put64(body, dataStart + i * (kVideoBytes + kAudioBytes) + (track->video ? 0 : kVideoBytes));
      out += Atom("co64", body);
      at += size;
      continue;
    }
    out += Atom(type, body);
    at += size;
  }
  return out;
}

bool MakeMovies() {
  const std::string src = Source();
  const std::string cmd =
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=r=48000 -t 20 "
      "-c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16be -ac 2 '" + src + "'";
  if (std::system(cmd.c_str()) != 0) return false;
  std::ifstream in(src, std::ios::binary);
  const std::string d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ::unlink(src.c_str());
  std::string ftyp, moovAt;
  size_t moov = 0, moovSize = 0;
  for (size_t at = 0; at + 8 <= d.size();) {
    const size_t size = Be32(d, at);
    if (size < 8) return false;
    if (d.compare(at + 4, 4, "ftyp") == 0) ftyp = d.substr(at, size);
    if (d.compare(at + 4, 4, "moov") == 0) {
      moov = at;
      moovSize = size;
    }
    at += size;
  }
  if (!moovSize) return false;
  const u64 data = kFrames * (kVideoBytes + kAudioBytes);
  for (int fast = 0; fast < 2; ++fast) {
    // The movie atom's size does not depend on where the data starts.
    Track none;
    const size_t moovBytes = 8 + Stretch(d, moov + 8, moov + moovSize, 0, &none).size();
    const u64 dataStart = ftyp.size() + 16 + (fast ? moovBytes : 0);
    const std::string moovAtom = Atom("moov", Stretch(d, moov + 8, moov + moovSize, dataStart, &none));
    std::string mdat;
    Put32(mdat, 1);
    mdat += "mdat";
    Put64(mdat, 16 + data);
    const int fd = ::open(Movie(fast).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    std::string head = ftyp + (fast ? moovAtom : std::string()) + mdat;
    bool ok = ::pwrite(fd, head.data(), head.size(), 0) == ssize_t(head.size());
    if (!fast) ok = ok && ::pwrite(fd, moovAtom.data(), moovAtom.size(), off_t(dataStart + data)) == ssize_t(moovAtom.size());
    else ok = ok && ::ftruncate(fd, off_t(dataStart + data)) == 0;
    ::close(fd);
    if (!ok) return false;
  }
  return true;
}

void BM_DffDescribe(benchmark::State& state) {
  ZK_FSPEC location;
  if (!FT_FSSpec_FROM_POSIX(Movie(int(state.range(0))).c_str(), &location)) state.SkipWithError("no location");
  for (auto _ : state) {
    _DEF_DATADESCRIPTION_ d{};
    if (!DFF_DESCRIBE(&location, 0, &d) || d.mediaTimeScale != kFrames) {
      state.SkipWithError("not described");
      break;
    }
    _ZK_FS_FILE_IDLE(0);
    _ZK_ASYNC_TASKS(0);
  }
  state.SetItemsProcessed(i64(state.iterations()));
}

void BM_AvformatOpen(benchmark::State& state) {
  const std::string path = Movie(int(state.range(0)));
  for (auto _ : state) {
    AVFormatContext* ctx = nullptr;
    if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) != 0 || ctx->nb_streams != 2) {
      state.SkipWithError("not opened");
      break;
    }
    benchmark::DoNotOptimize(ctx->streams[0]->nb_frames);
    avformat_close_input(&ctx);
  }
  state.SetItemsProcessed(i64(state.iterations()));
}

BENCHMARK(BM_DffDescribe)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_AvformatOpen)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  _ZK_CORE_MAKE();
  _ZK_ASYNC_INIT();
  ap.flags = ZK_APP_FLAG_NO_GUI;
  PLAT_LOOP_INIT();
  av_log_set_level(AV_LOG_ERROR);
  if (!MakeMovies()) {
    std::fprintf(stderr, "the one-hour movies could not be made\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ::unlink(Movie(0).c_str());
  ::unlink(Movie(1).c_str());
  return 0;
}
