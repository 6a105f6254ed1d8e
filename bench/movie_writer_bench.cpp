// Storing a one-hour movie's tables, beside one write(2) of the same bytes,
// in the same run:
//   BM_StoreMovie   MOVIE_WRITE_STORAGE of the movie at the start of its
//                   storage file (cut there first): sample tables, headers,
//                   alias records of the essence file, and its write;
//   BM_WriteBytes   ftruncate to 0 and one write(2) of as many bytes.
// The movie: an hour of PAL DV (90000 frames of 144000 bytes) and two
// tracks of 48 kHz stereo 16-bit sound, one chunk of 1920 frames beside each
// picture, all in one essence file, and a timecode track of one sample; the
// files are in /dev/shm. Prints the ratio store / write.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ratio_reporter.h"
#include "platform/movie/writer.h"

namespace {

std::string gFolder, gMovie;
MOVIE_MODEL* gModel = nullptr;
std::vector<u8> gBytes;

MOVIE_SAMPLE_DESC Desc(OSTYPE format, size_t body) {
  MOVIE_SAMPLE_DESC d;
  d.format = format;
  d.bytes.assign(16 + body, 0);
  const u32 n = u32(d.bytes.size());
  for (int i = 0; i < 4; ++i) d.bytes[size_t(i)] = u8(n >> (24 - 8 * i));
  for (int i = 0; i < 4; ++i) d.bytes[size_t(4 + i)] = u8(format >> (24 - 8 * i));
  d.bytes[15] = 1;
  return d;
}

void Make() {
  gFolder = "/dev/shm/zk_movie_writer_bench_" + std::to_string(::getpid());
  ::mkdir(gFolder.c_str(), 0755);
  gMovie = gFolder + "/hour.mov";
  const std::string essence = gFolder + "/hour.dv";
  ::close(::open(essence.c_str(), O_CREAT | O_WRONLY, 0644));
  gModel = new MOVIE_MODEL;
  gModel->path = gMovie;
  gModel->timeScale = 25;
  gModel->duration = 90000;
  const auto track = [&](u32 id, OSTYPE handler, u32 scale, MOVIE_SAMPLE_DESC d) -> MOVIE_TRACK& {
    MOVIE_TRACK t;
    t.id = id;
    t.media.handler = handler;
    t.media.timeScale = scale;
    t.media.descs.push_back(std::move(d));
    t.media.dataRefs.push_back({FOURCC("alis"), 0, {}, essence});
    gModel->tracks.push_back(std::move(t));
    return gModel->tracks.back();
  };
  MOVIE_TRACK& video = track(1, FOURCC("vide"), 25, Desc(FOURCC("dvcp"), 70));
  video.box = {0, 0, 720, 576};
  MOVIE_SAMPLE_DESC sound = Desc(FOURCC("twos"), 20);
  sound.channels = 2;
  sound.bitsPerSample = 16;
  sound.sampleRate = 48000;
  track(2, FOURCC("soun"), 48000, sound);
  track(3, FOURCC("soun"), 48000, sound);
  MOVIE_TRACK& tc = track(4, FOURCC("tmcd"), 25, Desc(FOURCC("tmcd"), 22));
  u64 at = 0;
  for (u32 i = 0; i < 90000; ++i) {
    MOVIE_SAMPLE v;
    v.offset = at;
    v.size = 144000;
    v.decodeTime = i;
    v.duration = 1;
    gModel->tracks[0].media.samples.push_back(v);
    at += v.size;
    for (size_t a = 1; a <= 2; ++a) {
      MOVIE_SAMPLE s;
      s.offset = at;
      s.size = 7680;
      s.decodeTime = i64(i) * 1920;
      s.duration = 1920;
      s.count = 1920;
      gModel->tracks[a].media.samples.push_back(s);
      at += s.size;
    }
  }
  gModel->tracks[0].media.duration = 90000;
  gModel->tracks[1].media.duration = gModel->tracks[2].media.duration = u64(90000) * 1920;
  tc.media.duration = 90000;
  for (MOVIE_TRACK& k : gModel->tracks) k.duration = 90000;
  MOVIE_SAMPLE t;
  t.offset = at;
  t.size = 4;
  t.duration = 90000;
  tc.media.samples.push_back(t);
  MOVIE_WRITE_MOOV(gModel, gMovie, &gBytes);
}

void BM_StoreMovie(benchmark::State& state) {
  const int fd = ::open(gMovie.c_str(), O_RDWR | O_CREAT, 0644);
  for (auto _ : state)
    if (MOVIE_WRITE_STORAGE(gModel, fd, gMovie, 0, 0) != MOVIE_OK) state.SkipWithError("write failed");
  ::close(fd);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StoreMovie)->Unit(benchmark::kMillisecond);

void BM_BuildMovieAtom(benchmark::State& state) {
  std::vector<u8> out;
  for (auto _ : state) MOVIE_WRITE_MOOV(gModel, gMovie, &out);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildMovieAtom)->Unit(benchmark::kMillisecond);

void BM_WriteBytes(benchmark::State& state) {
  const std::string path = gFolder + "/bytes.mov";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
  for (auto _ : state) {
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, gBytes.data(), gBytes.size(), 0) != ssize_t(gBytes.size()))
      state.SkipWithError("write failed");
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteBytes)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  Make();
  benchmark::Initialize(&argc, argv);
  benchratio::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double store = reporter.m_Rates["BM_StoreMovie"], write = reporter.m_Rates["BM_WriteBytes"];
  if (store > 0 && write > 0)
    std::printf("movie atom of %zu bytes: store / write = %.2f\n", gBytes.size(), write / store);
  std::system(("rm -rf '" + gFolder + "'").c_str());
  delete gModel;
  return 0;
}
