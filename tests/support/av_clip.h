// Video clips made by the ffmpeg command line, their packets read back
// through libavformat, ffmpeg's own decode of them, and packets written into
// a movie for ffprobe: what the codec tests compare against.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/pixbuf/pixbuf.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace zktest {

inline std::string Capture(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

struct AvPacket {
  std::vector<uint8_t> data;
  int64_t pts = 0, dts = 0, duration = 0;
  bool key = false;
};

struct AvClip {
  uint32_t fourcc = 0;  // the sample description's code, first character high
  int width = 0, height = 0;
  AVRational timeBase{0, 1};
  std::vector<uint8_t> extra;
  std::vector<AvPacket> packets;  // in decode order
};

// The first video stream's packets; an empty clip when the file does not open.
inline AvClip ReadClip(const std::string& path) {
  AvClip clip;
  AVFormatContext* fc = nullptr;
  if (avformat_open_input(&fc, path.c_str(), nullptr, nullptr) < 0) return clip;
  avformat_find_stream_info(fc, nullptr);
  int index = av_find_best_stream(fc, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index >= 0) {
    const AVStream* st = fc->streams[index];
    const uint32_t tag = st->codecpar->codec_tag;
    clip.fourcc = (tag & 0xFF) << 24 | (tag >> 8 & 0xFF) << 16 | (tag >> 16 & 0xFF) << 8 | tag >> 24;
    clip.width = st->codecpar->width, clip.height = st->codecpar->height;
    clip.timeBase = st->time_base;
    clip.extra.assign(st->codecpar->extradata, st->codecpar->extradata + st->codecpar->extradata_size);
    AVPacket* p = av_packet_alloc();
    while (av_read_frame(fc, p) >= 0) {
      if (p->stream_index == index) {
        AvPacket q;
        q.data.assign(p->data, p->data + p->size);
        q.pts = p->pts, q.dts = p->dts, q.duration = p->duration, q.key = p->flags & AV_PKT_FLAG_KEY;
        clip.packets.push_back(std::move(q));
      }
      av_packet_unref(p);
    }
    av_packet_free(&p);
  }
  avformat_close_input(&fc);
  return clip;
}

// ffmpeg's decode of a file's video, every frame in display order, as raw
// pictures of a pixel format ("uyvy422", "v210" through its encoder, "argb").
inline std::string FfmpegDecode(const std::string& path, const std::string& pixFmt) {
  if (pixFmt == "v210")
    return Capture("ffmpeg -v error -i '" + path + "' -c:v v210 -f rawvideo -");
  return Capture("ffmpeg -v error -i '" + path + "' -f rawvideo -pix_fmt " + pixFmt + " -");
}

// Peak signal to noise ratio of two byte strings of one size (8-bit samples);
// 1000 when equal.
inline double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const double d = double(a[i]) - double(b[i]);
    sum += d * d;
  }
  if (sum == 0) return 1000;
  return 10 * std::log10(255.0 * 255.0 * double(n) / sum);
}

// Packets of one video stream into a movie file (the test's stand-in for the
// track layer); times in units of timeScale. True when written.
struct AvOutPacket {
  std::vector<uint8_t> data;
  int64_t pts, dts, duration;
  bool key;
};
inline bool WriteMovie(const std::string& path, AVCodecID id, uint32_t fourcc, int width, int height,
                       AVRational timeBase, const std::vector<uint8_t>& extra, const std::vector<AvOutPacket>& packets) {
  AVFormatContext* fc = nullptr;
  if (avformat_alloc_output_context2(&fc, nullptr, "mov", path.c_str()) < 0) return false;
  AVStream* st = avformat_new_stream(fc, nullptr);
  st->time_base = timeBase;
  st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  st->codecpar->codec_id = id;
  st->codecpar->codec_tag = fourcc >> 24 | (fourcc >> 8 & 0xFF00) | (fourcc << 8 & 0xFF0000) | fourcc << 24;
  st->codecpar->width = width, st->codecpar->height = height;
  if (!extra.empty()) {
    st->codecpar->extradata = static_cast<uint8_t*>(av_mallocz(extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::copy(extra.begin(), extra.end(), st->codecpar->extradata);
    st->codecpar->extradata_size = int(extra.size());
  }
  bool ok = avio_open(&fc->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(fc, nullptr) >= 0;
  for (const AvOutPacket& q : packets) {
    if (!ok) break;
    AVPacket* p = av_packet_alloc();
    av_new_packet(p, int(q.data.size()));
    std::copy(q.data.begin(), q.data.end(), p->data);
    p->pts = av_rescale_q(q.pts, timeBase, st->time_base);
    p->dts = av_rescale_q(q.dts, timeBase, st->time_base);
    p->duration = av_rescale_q(q.duration, timeBase, st->time_base);
    p->flags = q.key ? AV_PKT_FLAG_KEY : 0;
    p->stream_index = 0;
    ok = av_interleaved_write_frame(fc, p) >= 0;
    av_packet_free(&p);
  }
  if (ok) ok = av_write_trailer(fc) >= 0;
  if (fc->pb) avio_closep(&fc->pb);
  avformat_free_context(fc);
  return ok;
}

// A moving test picture of a size in a pixel format ('2vuy', 'v210', ARGB),
// frame `frame` of ffmpeg's test source; a new buffer retained once.
inline PB_BUFFER* TestPicture(int w, int h, uint32_t format, int frame = 0) {
  const char* fmt = format == PB_FORMAT_V210 ? "v210" : format == PB_FORMAT_32_ARGB ? "argb" : "uyvy422";
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  const std::string raw = zktest::Capture(
      "ffmpeg -v error -f lavfi -i testsrc2=size=" + size + ":rate=25 -frames:v " + std::to_string(frame + 1) +
      (format == PB_FORMAT_V210 ? " -c:v v210" : " -pix_fmt " + std::string(fmt)) + " -f rawvideo -");
  PB_BUFFER* b = nullptr;
  if (PB_CREATE(size_t(w), size_t(h), format, 0, &b)) return nullptr;
  const size_t row = PB_FORMAT_ROW_BYTES(format, size_t(w));
  if (raw.size() < row * size_t(h) * size_t(frame + 1)) return b;
  const uint8_t* src = reinterpret_cast<const uint8_t*>(raw.data()) + row * size_t(h) * size_t(frame);
  uint8_t* base = static_cast<uint8_t*>(PB_GET_BASE(b));
  for (int y = 0; y < h; ++y) std::memcpy(base + size_t(y) * PB_GET_ROW_BYTES(b), src + size_t(y) * row, row);
  return b;
}


}  // namespace zktest
