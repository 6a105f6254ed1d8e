// Image readers against their references in the same run:
//  - a 1920 x 1080 24-bit BMP and a 32-bit run-length Targa read through
//    ZK_IMAGE_EXT_READ_EXTENDED, beside read(2) of the same file plus one
//    copy of its bytes (aim: at most 3 times as long);
//  - a 1920 x 1080 PNG read the same way, beside FFmpeg decoding it
//    directly (aim: reference / ours at least 0.9).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "core/core/core.h"
#include "core/fs/fs.h"
#include "gui/image/image.h"
#include "gui/pen/pen.h"

namespace {

// Generates one synthetic picture as BMP, run-length Targa and PNG files in a temporary folder,
// then times reading each one. The files are made once, when a benchmark first asks for a path,
// which happens before its timed loop. Each format has two benchmarks, the image reader and its
// reference, both working on the same file. The times are printed separately, so the ratios have
// to be worked out from the output.
constexpr int W = 1920, H = 1080;

// Appends the low n bytes of v, lowest first: 1920 in two bytes becomes 0x80 0x07.
void LE(std::string* s, u32 v, int n) {
  for (int i = 0; i < n; ++i) s->push_back(char(v >> (8 * i)));
}

// A picture with smooth gradients and flat bands, like a graphic or a test card.
void Pixel(int x, int y, u8* r, u8* g, u8* b) {
  // Bands of 60 lines repeat in threes, and in each just one channel varies. This sets the run
  // lengths in the Targa: 7 or 8 pixels in band 0, whole lines in band 1, and 64 pixels in band 2.
  const int band = (y / 60) % 3;
  *r = u8(band == 0 ? x * 255 / W : 40);
  *g = u8(band == 1 ? y * 255 / H : 200);
  *b = u8(band == 2 ? (x / 64) * 8 : 90);
}

std::string Bmp24() {
  // BMP rows are padded to a multiple of 4 bytes. 1920 pixels take 5760 bytes and need no padding,
  // while 1921 would take 5763 and be padded to 5764.
  const u32 row = (W * 3 + 3) & ~3u;
  std::string s = "BM";
  LE(&s, 54 + row * H, 4);
  LE(&s, 0, 4);
  LE(&s, 54, 4);
  LE(&s, 40, 4);
  LE(&s, W, 4);
  LE(&s, H, 4);
  LE(&s, 1, 2);
  LE(&s, 24, 2);
  for (int i = 0; i < 6; ++i) LE(&s, 0, 4);
  // A positive height in the header means that the bottom row is stored first.
  for (int y = H - 1; y >= 0; --y) {
    std::string line;
    for (int x = 0; x < W; ++x) {
      u8 r, g, b;
      Pixel(x, y, &r, &g, &b);
      line += std::string{char(b), char(g), char(r)};
    }
    line.resize(row, '\0');
    s += line;
  }
  return s;
}

std::string TgaRle32() {
  std::string s;
  s += std::string{0, 0, 10};
  LE(&s, 0, 5);
  LE(&s, 0, 4);
  LE(&s, W, 2);
  LE(&s, H, 2);
  // 32 bits a pixel; 0x28 declares 8 alpha bits and a top-left origin, which is why the rows below
  // run from y = 0 downwards.
  s += std::string{32, 0x28};
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W;) {
      u8 r, g, b;
      Pixel(x, y, &r, &g, &b);
      int n = 1;
      // A packet's count has 7 bits, so a run stops at 128 pixels, and it also stops at the end of
      // the line. A flat line of 1920 pixels becomes 15 packets.
      for (; n < 128 && x + n < W; ++n) {
        u8 r2, g2, b2;
        Pixel(x + n, y, &r2, &g2, &b2);
        if (r2 != r || g2 != g || b2 != b) break;
      }
      // The high bit marks a run and the rest holds the length less one, so 128 pixels give 0xFF
      // and a single pixel gives 0x80.
      s += char(0x80 | (n - 1));
      s += std::string{char(b), char(g), char(r), char(255)};
      x += n;
    }
  }
  return s;
}

struct Files {
  std::filesystem::path dir;
  std::string bmp, tga, png;
  Files() {
    // The process id keeps runs at the same time from sharing a folder.
    dir = std::filesystem::temp_directory_path() / ("zk-image-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    bmp = Write("frame.bmp", Bmp24());
    tga = Write("frame.tga", TgaRle32());
    std::string raw;
    raw.reserve(size_t(W) * H * 3);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        u8 r, g, b;
        Pixel(x, y, &r, &g, &b);
        raw += std::string{char(r), char(g), char(b)};
      }
    const std::string rawPath = Write("frame.rgb", raw);
    png = (dir / "frame.png").string();
    // Raw pixels carry no header, so the size and pixel format are spelled out here. The size must
    // be changed together with W and H.
    const std::string cmd = "ffmpeg -v error -y -f rawvideo -pix_fmt rgb24 -s 1920x1080 -i '" + rawPath +
                            "' -frames:v 1 '" + png + "'";
    if (std::system(cmd.c_str()) != 0) std::abort();
    // Done in the constructor so that it precedes every image read, as the paths come from this
    // object.
    _ZK_PEN_INIT();
    ZK_CORE_VAR_REGISTER(PStr("QuickTime"), 1, 1);
  }
  ~Files() { std::filesystem::remove_all(dir); }
  std::string Write(const char* name, const std::string& bytes) {
    const std::string p = (dir / name).string();
    FILE* f = std::fopen(p.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return p;
  }
};

Files& TheFiles() {
  static Files f;
  return f;
}

void ReadExtended(benchmark::State& state, const std::string& path) {
  ZK_FSPEC location{};
  FT_FSSpec_FROM_POSIX(path.c_str(), &location);
  for (auto _ : state) {
    ZK_IMAGE* img = ZK_IMAGE_EXT_READ_EXTENDED(&location, nullptr, 0);
    if (!img) state.SkipWithError("not read");
    benchmark::DoNotOptimize(img);
    // Disposing inside the loop keeps images from piling up, and its cost counts in the time.
    ZK_IMAGE_DISPOSE(&img);
  }
}

// read(2) of the whole file, then one copy of its bytes.
void ReadAndCopy(benchmark::State& state, const std::string& path) {
  const size_t size = std::filesystem::file_size(path);
  for (auto _ : state) {
    // Both buffers are allocated and zero-filled in every pass, so that is part of the reference
    // time.
    std::vector<u8> buf(size), copy(size);
    const int fd = open(path.c_str(), O_RDONLY);
    size_t got = 0;
    // read may return less than asked for, so it repeats until the file is complete, or stops at
    // end of file or an error.
    while (got < size) {
      const ssize_t n = read(fd, buf.data() + got, size - got);
      if (n <= 0) break;
      got += size_t(n);
    }
    close(fd);
    std::memcpy(copy.data(), buf.data(), size);
    benchmark::DoNotOptimize(copy.data());
  }
}

// FFmpeg on its own: open, find the stream, decode the one picture.
void FfmpegDirect(benchmark::State& state) {
  const std::string& path = TheFiles().png;
  for (auto _ : state) {
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) state.SkipWithError("open");
    avformat_find_stream_info(fmt, nullptr);
    const AVCodec* dec = avcodec_find_decoder(fmt->streams[0]->codecpar->codec_id);
    AVCodecContext* c = avcodec_alloc_context3(dec);
    avcodec_parameters_to_context(c, fmt->streams[0]->codecpar);
    avcodec_open2(c, dec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
      avcodec_send_packet(c, pkt);
      // The decoder holds its own reference to the data after avcodec_send_packet, so the packet
      // can be released before the picture is fetched.
      av_packet_unref(pkt);
      if (avcodec_receive_frame(c, frame) == 0) break;
    }
    benchmark::DoNotOptimize(frame->data[0]);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&c);
    avformat_close_input(&fmt);
  }
}

void BM_Bmp24_ReadExtended(benchmark::State& s) { ReadExtended(s, TheFiles().bmp); }
void BM_Bmp24_ReadAndCopy(benchmark::State& s) { ReadAndCopy(s, TheFiles().bmp); }
void BM_TgaRle32_ReadExtended(benchmark::State& s) { ReadExtended(s, TheFiles().tga); }
// This copies the compressed file, 540,018 bytes against 8,294,400 bytes of pixels, so the Targa
// reader is measured against far less work than the BMP reader.
void BM_TgaRle32_ReadAndCopy(benchmark::State& s) { ReadAndCopy(s, TheFiles().tga); }
void BM_Png_ReadExtended(benchmark::State& s) { ReadExtended(s, TheFiles().png); }
void BM_Png_FfmpegDirect(benchmark::State& s) { FfmpegDirect(s); }

BENCHMARK(BM_Bmp24_ReadExtended)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bmp24_ReadAndCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TgaRle32_ReadExtended)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TgaRle32_ReadAndCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Png_ReadExtended)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Png_FfmpegDirect)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
