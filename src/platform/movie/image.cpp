// Stills and movie frames decoded with FFmpeg into plain pixel rows.
#include "platform/movie/image.h"

#include <sys/stat.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <mutex>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

constexpr i32 kMaxSide = 32767;

struct InputCloser {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecCloser {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameCloser {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketCloser {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using Input = std::unique_ptr<AVFormatContext, InputCloser>;
using Codec = std::unique_ptr<AVCodecContext, CodecCloser>;
using Frame = std::unique_ptr<AVFrame, FrameCloser>;
using Packet = std::unique_ptr<AVPacket, PacketCloser>;

// FFmpeg's demuxers for single pictures: the "<codec>_pipe" family, the
// numbered-file demuxer and GIF.
bool IsImageDemuxer(const AVInputFormat* f) {
  if (!f || !f->name) return false;
  const std::string_view n = f->name;
  return n.ends_with("_pipe") || n == "image2" || n == "gif";
}

// The demuxer that the file's bytes alone point to (the name's extension is
// left out, so a movie named ".png" is not taken for a still).
const AVInputFormat* ProbeContent(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return nullptr;
  std::vector<u8> buf(4096 + AVPROBE_PADDING_SIZE, 0);
  const size_t n = std::fread(buf.data(), 1, 4096, f);
  std::fclose(f);
  if (n == 0) return nullptr;
  AVProbeData pd{};
  pd.filename = "";
  pd.buf = buf.data();
  pd.buf_size = int(n);
  return av_probe_input_format(&pd, 1);
}

// Opens the file with only the file protocol allowed, so that a crafted
// playlist or reference cannot make the demuxer reach anything else.
Input Open(const std::string& path, const AVInputFormat* format, bool analyse) {
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "protocol_whitelist", "file", 0);
  AVFormatContext* ctx = nullptr;
  const std::string url = "file:" + path;
  const int r = avformat_open_input(&ctx, url.c_str(), format, &opts);
  av_dict_free(&opts);
  if (r < 0) return nullptr;
  Input in(ctx);
  if (analyse && avformat_find_stream_info(ctx, nullptr) < 0) return nullptr;
  return in;
}

u16 DepthOf(AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  if (!d) return 8;
  if (d->flags & AV_PIX_FMT_FLAG_PAL) return 8;
  if (d->flags & AV_PIX_FMT_FLAG_ALPHA) return 32;
  if (d->nb_components == 1) return 8;
  if ((d->flags & AV_PIX_FMT_FLAG_RGB) && av_get_bits_per_pixel(d) <= 16) return 16;
  return 24;
}

struct Opened {
  Input in;
  int stream = -1;
  MOVIE_IMAGE desc;
};

// Opens the file as a still or, when no image demuxer takes it, as a movie.
// A movie's stream is analysed and described here; a still is only opened,
// and its decoded picture tells its size and format.
i32 OpenPicture(const std::string& path, Opened* o) {
  const AVInputFormat* content = ProbeContent(path);
  const bool still = IsImageDemuxer(content);
  o->in = Open(path, still ? content : nullptr, !still);
  if (!o->in) return MOVIE_IMAGE_CANNOT_OPEN;
  o->desc.fromMovie = IsImageDemuxer(o->in->iformat) ? 0 : 1;
  o->stream = av_find_best_stream(o->in.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (o->stream < 0) return MOVIE_IMAGE_CANNOT_OPEN;
  const AVCodecParameters* par = o->in->streams[o->stream]->codecpar;
  if (still) return MOVIE_IMAGE_OK;
  if (par->format < 0) return MOVIE_IMAGE_NO_DESCRIPTION;
  if (par->width <= 0 || par->height <= 0) return MOVIE_IMAGE_NO_BOUNDS;
  if (par->width > kMaxSide || par->height > kMaxSide) return MOVIE_IMAGE_CANNOT_OPEN;
  o->desc.width = par->width;
  o->desc.height = par->height;
  o->desc.depth = o->desc.fromMovie ? 32 : DepthOf(AVPixelFormat(par->format));
  return MOVIE_IMAGE_OK;
}

// The frame shown at `target` (stream time base): the last decoded frame whose
// time is not after it, else the first frame.
Frame DecodeAt(AVFormatContext* fmt, int stream, AVCodecContext* codec, i64 target) {
  Packet pkt(av_packet_alloc());
  Frame got(av_frame_alloc());
  Frame best;
  if (!pkt || !got) return nullptr;
  bool done = false, draining = false;
  while (!done) {
    if (!draining) {
      const int r = av_read_frame(fmt, pkt.get());
      if (r < 0) {
        draining = true;
        avcodec_send_packet(codec, nullptr);
      } else {
        if (pkt->stream_index == stream && avcodec_send_packet(codec, pkt.get()) < 0 && !best) {
          av_packet_unref(pkt.get());
          continue;  // a damaged packet; a later one may decode
        }
        av_packet_unref(pkt.get());
      }
    }
    while (true) {
      const int r = avcodec_receive_frame(codec, got.get());
      if (r == AVERROR(EAGAIN)) break;
      if (r < 0) {
        done = true;  // end of stream or a decoder failure
        break;
      }
      const i64 t = got->best_effort_timestamp;
      if (best && t != AV_NOPTS_VALUE && t > target) {
        done = true;
        break;
      }
      best.reset(av_frame_clone(got.get()));
      av_frame_unref(got.get());
      if (t == AV_NOPTS_VALUE || t >= target) {
        done = true;
        break;
      }
    }
    if (draining && !done) break;
  }
  return best;
}

bool Convert(const AVFrame* f, MOVIE_IMAGE* out) {
  const i32 w = out->width, h = out->height;
  if (f->width != w || f->height != h) return false;
  const AVPixelFormat src = AVPixelFormat(f->format);
  out->palette.clear();
  if (out->depth == 8 && src == AV_PIX_FMT_PAL8) {
    out->pixels.resize(size_t(w) * size_t(h));
    for (i32 y = 0; y < h; ++y) std::memcpy(&out->pixels[size_t(y) * w], f->data[0] + size_t(y) * f->linesize[0], w);
    out->palette.resize(256 * 3);
    for (int i = 0; i < 256; ++i) {
      u32 argb;
      std::memcpy(&argb, f->data[1] + 4 * i, 4);  // native 0xAARRGGBB words
      out->palette[3 * i] = u16(((argb >> 16) & 0xFF) * 257);
      out->palette[3 * i + 1] = u16(((argb >> 8) & 0xFF) * 257);
      out->palette[3 * i + 2] = u16((argb & 0xFF) * 257);
    }
    return true;
  }
  AVPixelFormat dst;
  int bytes;
  switch (out->depth) {
    case 16: dst = AV_PIX_FMT_RGB555LE; bytes = 2; break;
    case 24: dst = AV_PIX_FMT_RGB24; bytes = 3; break;
    case 32: dst = AV_PIX_FMT_ARGB; bytes = 4; break;
    default: dst = AV_PIX_FMT_GRAY8; bytes = 1; break;
  }
  SwsContext* sws = sws_getContext(w, h, src, w, h, dst, SWS_POINT, nullptr, nullptr, nullptr);
  if (!sws) return false;
  out->pixels.assign(size_t(w) * size_t(h) * size_t(bytes), 0);
  u8* planes[4] = {out->pixels.data(), nullptr, nullptr, nullptr};
  int strides[4] = {w * bytes, 0, 0, 0};
  const int rows = sws_scale(sws, f->data, f->linesize, 0, h, planes, strides);
  sws_freeContext(sws);
  if (rows != h) return false;
  if (out->depth == 8) {
    out->palette.resize(256 * 3);
    for (int i = 0; i < 256 * 3; ++i) out->palette[i] = u16((i / 3) * 257);
  }
  return true;
}

}  // namespace

namespace {

i32 Decode(const std::string& path, f64 seconds, MOVIE_IMAGE* out) {
  Opened o;
  const i32 r = OpenPicture(path, &o);
  if (r != MOVIE_IMAGE_OK) return r;
  AVStream* st = o.in->streams[o.stream];
  const AVCodec* dec = avcodec_find_decoder(st->codecpar->codec_id);
  if (!dec) return MOVIE_IMAGE_CANNOT_OPEN;
  Codec codec(avcodec_alloc_context3(dec));
  if (!codec || avcodec_parameters_to_context(codec.get(), st->codecpar) < 0) return MOVIE_IMAGE_CANNOT_OPEN;
  // No picture larger than a movie's stream said it was, or than an image
  // can hold (decoders check their buffers' aligned sizes against it).
  const i64 side = o.desc.fromMovie ? 0 : kMaxSide;
  codec->max_pixels = (std::max<i64>(o.desc.width, side) + 128) * (std::max<i64>(o.desc.height, side) + 128);
  if (avcodec_open2(codec.get(), dec, nullptr) < 0) return MOVIE_IMAGE_CANNOT_OPEN;

  i64 target = 0;
  if (o.desc.fromMovie && std::isfinite(seconds) && seconds > 0) {
    const f64 tb = av_q2d(st->time_base);
    if (tb > 0) target = i64(std::llround(seconds / tb));
    if (st->start_time != AV_NOPTS_VALUE) target += st->start_time;
    if (av_seek_frame(o.in.get(), o.stream, target, AVSEEK_FLAG_BACKWARD) >= 0) avcodec_flush_buffers(codec.get());
  } else if (st->start_time != AV_NOPTS_VALUE) {
    target = st->start_time;
  }
  Frame f = DecodeAt(o.in.get(), o.stream, codec.get(), target);
  if (!f) return MOVIE_IMAGE_DECODE_FAILED;
  if (!o.desc.fromMovie) {  // a still: the picture tells its size and format
    if (f->width <= 0 || f->height <= 0 || f->width > kMaxSide || f->height > kMaxSide) return MOVIE_IMAGE_NO_BOUNDS;
    o.desc.width = f->width;
    o.desc.height = f->height;
    o.desc.depth = DepthOf(AVPixelFormat(f->format));
  }
  if (!Convert(f.get(), &o.desc)) return MOVIE_IMAGE_DECODE_FAILED;
  *out = std::move(o.desc);
  return MOVIE_IMAGE_OK;
}

// A still is described by decoding it, so the picture of the last still
// peeked is kept for the read that usually follows; it is used only while
// the file is the same (path, device, inode, size and modification time).
struct Stamp {
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  bool operator==(const Stamp& o) const {
    return path == o.path && dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

bool StampOf(const std::string& path, Stamp* s) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  *s = Stamp{path, st.st_dev, st.st_ino, st.st_size, st.st_mtim};
  return true;
}

std::mutex gLastLock;
bool gHaveLast = false;
Stamp gLastStamp;
MOVIE_IMAGE gLast;

}  // namespace

i32 MOVIE_IMAGE_PEEK(const std::string& path, MOVIE_IMAGE* out) {
  if (!out) return MOVIE_IMAGE_CANNOT_OPEN;
  *out = MOVIE_IMAGE{};
  Opened o;
  const i32 r = OpenPicture(path, &o);
  if (r != MOVIE_IMAGE_OK) return r;
  if (o.desc.fromMovie) {
    *out = std::move(o.desc);
    return MOVIE_IMAGE_OK;
  }
  o.in.reset();
  Stamp stamp;
  const bool stamped = StampOf(path, &stamp);
  MOVIE_IMAGE m;
  const i32 d = Decode(path, 0, &m);
  if (d == MOVIE_IMAGE_DECODE_FAILED) return MOVIE_IMAGE_NO_DESCRIPTION;  // a stream the decoder cannot describe
  if (d != MOVIE_IMAGE_OK) return d;
  out->width = m.width;
  out->height = m.height;
  out->depth = m.depth;
  if (stamped) {
    std::lock_guard<std::mutex> lock(gLastLock);
    gLastStamp = stamp;
    gLast = std::move(m);
    gHaveLast = true;
  }
  return MOVIE_IMAGE_OK;
}

i32 MOVIE_IMAGE_DECODE(const std::string& path, f64 seconds, MOVIE_IMAGE* out) {
  if (!out) return MOVIE_IMAGE_CANNOT_OPEN;
  *out = MOVIE_IMAGE{};
  Stamp stamp;
  if (StampOf(path, &stamp)) {
    std::lock_guard<std::mutex> lock(gLastLock);
    if (gHaveLast && gLastStamp == stamp) {
      *out = std::move(gLast);
      gLast = MOVIE_IMAGE{};
      gHaveLast = false;
      return MOVIE_IMAGE_OK;
    }
  }
  return Decode(path, seconds, out);
}
