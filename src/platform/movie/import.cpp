// Imports: files that are not atom files become a movie through
// libavformat's demuxers, one track and media per stream, or, for still
// pictures, through the still-image service as one video sample.
//
// A sample refers to the imported file where the demuxer's packet lies in
// it byte for byte (MP3 frames, WAVE and AIFF blocks, DV frames, AVI chunks);
// a stream whose packets are made by the demuxer (DV sound is taken out of
// the video frames) is held in memory under a handle data reference.
#include <algorithm>
#include <cstring>

#include "platform/movie/image.h"
#include "platform/movie/model_internal.h"

extern "C" {
#include <libavcodec/dv_profile.h>
#include <libavformat/avformat.h>
}

#include <unistd.h>

namespace {

constexpr u32 kMovieScale = 600;

void Put16(std::vector<u8>& v, u16 x) { v.push_back(u8(x >> 8)); v.push_back(u8(x)); }
void Put32(std::vector<u8>& v, u32 x) { Put16(v, u16(x >> 16)); Put16(v, u16(x)); }

// The entry head every sample description starts with: size (patched at the
// end), format, six reserved bytes, data reference index.
std::vector<u8> DescHead(OSTYPE format, u16 dataRef) {
  std::vector<u8> v;
  Put32(v, 0);
  Put32(v, format);
  v.insert(v.end(), 6, 0);
  Put16(v, dataRef);
  return v;
}
void DescEnd(std::vector<u8>& v) {
  const u32 n = u32(v.size());
  v[0] = u8(n >> 24); v[1] = u8(n >> 16); v[2] = u8(n >> 8); v[3] = u8(n);
}

// An image description of 86 bytes.
MOVIE_SAMPLE_DESC VideoDesc(OSTYPE format, u16 width, u16 height, u16 depth, u16 dataRef) {
  MOVIE_SAMPLE_DESC d;
  d.format = format;
  d.dataRefIndex = dataRef;
  d.width = width;
  d.height = height;
  d.depth = depth;
  std::vector<u8> v = DescHead(format, dataRef);
  Put16(v, 0);  // version
  Put16(v, 0);  // revision
  Put32(v, 0);  // vendor
  Put32(v, 0);  // temporal quality
  Put32(v, 512);  // spatial quality: normal
  Put16(v, width);
  Put16(v, height);
  Put32(v, 72 << 16);
  Put32(v, 72 << 16);
  Put32(v, 0);  // data size
  Put16(v, 1);  // frames per sample
  v.insert(v.end(), 32, 0);  // compressor name
  Put16(v, depth);
  Put16(v, 0xFFFF);  // no colour table
  DescEnd(v);
  d.bytes = std::move(v);
  return d;
}

// A sound description of version 0 (36 bytes).
MOVIE_SAMPLE_DESC SoundDesc(OSTYPE format, u16 channels, u16 bits, u32 rate, u16 dataRef) {
  MOVIE_SAMPLE_DESC d;
  d.format = format;
  d.dataRefIndex = dataRef;
  d.channels = channels;
  d.bitsPerSample = bits;
  d.sampleRate = rate;
  std::vector<u8> v = DescHead(format, dataRef);
  Put16(v, 0);
  Put16(v, 0);
  Put32(v, 0);
  Put16(v, channels);
  Put16(v, bits);
  Put16(v, 0);  // compression id
  Put16(v, 0);  // packet size
  Put32(v, rate < 65536 ? rate << 16 : 0);
  DescEnd(v);
  d.bytes = std::move(v);
  return d;
}

// The code of a DV frame's own kind, by the profile its header names:
// DVCPRO HD by lines and rate, DVCPRO50 by its 4:2:2 sampling, DVCPRO25
// PAL by its 4:1:1, then DV25; 0 when the frame names none.
OSTYPE DvFormatOf(const u8* frame, int size) {
  const AVDVProfile* p = size > 0 ? av_dv_frame_profile(nullptr, frame, unsigned(size)) : nullptr;
  if (!p) return 0;
  const bool fifty = p->time_base.num * 50 == p->time_base.den || p->time_base.num * 25 == p->time_base.den;
  if (p->height == 1080) return fifty ? FOURCC("dvh5") : FOURCC("dvh6");
  if (p->height == 720) return fifty ? FOURCC("dvhq") : FOURCC("dvhp");
  if (p->pix_fmt == AV_PIX_FMT_YUV422P) return p->height == 576 ? FOURCC("dv5p") : FOURCC("dv5n");
  if (p->height == 576) return p->pix_fmt == AV_PIX_FMT_YUV411P ? FOURCC("dvpp") : FOURCC("dvcp");
  return FOURCC("dvc ");
}

void SetFormat(MOVIE_SAMPLE_DESC* d, OSTYPE format) {
  d->format = format;
  for (int i = 0; i < 4; ++i) d->bytes[4 + i] = u8(format >> (24 - 8 * i));
}

// The temporal reference of the first picture header in an MPEG-1/2 video
// packet (its display position within its group of pictures), or -1.
i32 TemporalReference(const u8* p, int size) {
  for (int i = 0; i + 5 < size; ++i)
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && p[i + 3] == 0) return i32(p[i + 4]) << 2 | p[i + 5] >> 6;
  return -1;
}

// Display times of MPEG video whose packets carry none: pictures are shown
// in the order of their temporal references, which count from 0 in each
// group of pictures (a group begins at each picture whose reference is
// below every one of the group so far, i.e. with a sync picture that
// follows the group's end). Samples keep their decode times, one frame
// apart; their display offsets place each at its shown position.
void DisplayOrder(MOVIE_MEDIA* media, const std::vector<i32>& refs) {
  auto& ss = media->samples;
  if (ss.size() != refs.size() || ss.empty()) return;
  u32 frame = 0;
  for (const MOVIE_SAMPLE& s : ss)
    if (s.duration) { frame = s.duration; break; }
  if (!frame) return;
  for (i32 r : refs)
    if (r < 0) return;
  // Groups: from a sync sample to the next one.
  size_t first = 0;
  i64 base = 0;
  for (size_t i = 0; i <= ss.size(); ++i) {
    if (i < ss.size() && (i == 0 || (ss[i].flags & MOVIE_SAMPLE_NOT_SYNC))) continue;
    // [first, i) is one group: display positions base + reference.
    i32 most = -1;
    for (size_t k = first; k < i; ++k) most = std::max(most, refs[k]);
    for (size_t k = first; k < i; ++k) {
      ss[k].decodeTime = i64(k) * frame;
      ss[k].duration = frame;
      ss[k].displayOffset = i32((base + refs[k] - i64(k)) * frame);
    }
    base += most + 1;
    first = i;
  }
}

OSTYPE HandlerOf(AVMediaType type) {
  switch (type) {
    case AVMEDIA_TYPE_VIDEO: return FOURCC("vide");
    case AVMEDIA_TYPE_AUDIO: return FOURCC("soun");
    case AVMEDIA_TYPE_SUBTITLE: return FOURCC("text");
    default: return FOURCC("data");
  }
}

// Where the packet's bytes lie in the file: at its position, or after an
// 8-byte chunk header there; -1 when they lie nowhere we can tell.
i64 PlaceInFile(int fd, u64 fileSize, const AVPacket* pkt, std::vector<u8>& scratch) {
  if (pkt->pos < 0 || pkt->size <= 0) return -1;
  scratch.resize(size_t(pkt->size));
  for (u64 at : {u64(pkt->pos), u64(pkt->pos) + 8}) {
    if (at > fileSize || u64(pkt->size) > fileSize - at) continue;
    if (MovieReadAt(fd, at, scratch.data(), scratch.size()) && std::memcmp(scratch.data(), pkt->data, scratch.size()) == 0)
      return i64(at);
  }
  return -1;
}

OSTYPE StillFormat(int fd) {
  u8 h[8] = {};
  if (!MovieReadAt(fd, 0, h, 8)) return FOURCC("imag");
  if (h[0] == 0x89 && h[1] == 'P' && h[2] == 'N' && h[3] == 'G') return FOURCC("png ");
  if (h[0] == 0xFF && h[1] == 0xD8) return FOURCC("jpeg");
  if (h[0] == 'G' && h[1] == 'I' && h[2] == 'F') return FOURCC("gif ");
  if ((h[0] == 'I' && h[1] == 'I') || (h[0] == 'M' && h[1] == 'M')) return FOURCC("tiff");
  if (h[0] == 'B' && h[1] == 'M') return FOURCC("WRLE");
  return FOURCC("imag");
}

i32 ImportStill(MOVIE_MODEL* m, const MOVIE_IMAGE& img) {
  MOVIE_TRACK t;
  t.id = 1;
  t.box = {0, 0, img.width, img.height};
  t.duration = kMovieScale;
  MOVIE_MEDIA& media = t.media;
  media.handler = FOURCC("vide");
  media.timeScale = kMovieScale;
  media.duration = kMovieScale;
  media.dataRefs.push_back({FOURCC("alis"), 0, {}, m->path});
  media.descs.push_back(VideoDesc(StillFormat(m->state->fd), u16(img.width), u16(img.height), img.depth, 1));
  MOVIE_SAMPLE s;
  s.size = m->fileSize > 0xFFFFFFFFu ? 0xFFFFFFFFu : u32(m->fileSize);
  s.duration = kMovieScale;
  media.samples.push_back(s);
  m->timeScale = kMovieScale;
  m->duration = kMovieScale;
  m->naturalBox = t.box;
  m->tracks.push_back(std::move(t));
  m->state->still = true;
  return MOVIE_OK;
}

}  // namespace

i32 MovieImport(MOVIE_MODEL* m) {
  m->imported = 1;
  MOVIE_IMAGE img;
  if (MOVIE_IMAGE_PEEK(m->path, &img) == MOVIE_IMAGE_OK && !img.fromMovie) return ImportStill(m, img);

  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, m->path.c_str(), nullptr, nullptr) < 0) return MOVIE_ERR_NOT_MOVIE;
  struct Closer {
    AVFormatContext** f;
    ~Closer() { avformat_close_input(f); }
  } closer{&fmt};
  if (avformat_find_stream_info(fmt, nullptr) < 0 || fmt->nb_streams == 0) return MOVIE_ERR_NOT_MOVIE;

  const unsigned n = fmt->nb_streams;
  std::vector<bool> inFile(n, true);
  std::vector<std::vector<u8>> held(n);
  m->timeScale = kMovieScale;
  for (unsigned i = 0; i < n; ++i) {
    const AVStream* st = fmt->streams[i];
    const AVCodecParameters* cp = st->codecpar;
    MOVIE_TRACK t;
    t.id = i + 1;
    MOVIE_MEDIA& media = t.media;
    media.handler = HandlerOf(cp->codec_type);
    // Media time is the stream's time base counted in units of its numerator;
    // sound counts its sample frames (a DV stream's time base is the video's).
    media.timeScale = st->time_base.den > 0 ? u32(st->time_base.den) : kMovieScale;
    if (cp->codec_type == AVMEDIA_TYPE_AUDIO && cp->sample_rate > 0) media.timeScale = u32(cp->sample_rate);
    media.dataRefs.push_back({FOURCC("alis"), 0, {}, m->path});
    media.dataRefs.push_back({FOURCC("hndl"), 0, {}, ""});
    const OSTYPE format = MovieFormatFor(cp->codec_id, cp->height, cp->codec_tag);
    if (media.handler == FOURCC("vide")) {
      media.descs.push_back(VideoDesc(format, u16(cp->width), u16(cp->height), 24, 1));
      t.box = {0, 0, cp->width, cp->height};
      t.volume = 0;
    } else if (media.handler == FOURCC("soun")) {
      const int bits = cp->bits_per_coded_sample ? cp->bits_per_coded_sample : 16;
      media.descs.push_back(
          SoundDesc(format, u16(cp->ch_layout.nb_channels), u16(bits), u32(cp->sample_rate), 1));
      media.descs.back().littleEndian = cp->codec_id == AV_CODEC_ID_PCM_S24LE ||
                                        cp->codec_id == AV_CODEC_ID_PCM_S32LE || cp->codec_id == AV_CODEC_ID_PCM_F32LE;
    } else {
      MOVIE_SAMPLE_DESC d;
      d.format = format;
      d.bytes = DescHead(format, 1);
      DescEnd(d.bytes);
      media.descs.push_back(std::move(d));
    }
    if (cp->extradata && cp->extradata_size > 0)
      media.descs.back().codecConfig.assign(cp->extradata, cp->extradata + cp->extradata_size);
    m->tracks.push_back(std::move(t));
  }

  AVPacket* pkt = av_packet_alloc();
  if (!pkt) return MOVIE_ERR_FILE;
  struct PacketFree {
    AVPacket** p;
    ~PacketFree() { av_packet_free(p); }
  } packetFree{&pkt};
  std::vector<u8> scratch;
  std::vector<i64> nextDts(n, 0);
  // MPEG video without presentation times (an elementary stream): each
  // picture's temporal reference, for its display order.
  std::vector<std::vector<i32>> temporal(n);
  std::vector<bool> timeless(n, false);
  while (av_read_frame(fmt, pkt) >= 0) {
    const unsigned si = unsigned(pkt->stream_index);
    if (si < n && pkt->size > 0) {
      const AVStream* st = fmt->streams[si];
      const i64 unit = st->time_base.num > 0 ? st->time_base.num : 1;
      MOVIE_MEDIA& media = m->tracks[si].media;
      const AVCodecParameters* cp = st->codecpar;
      if (media.samples.empty() && cp->codec_id == AV_CODEC_ID_DVVIDEO && media.handler == FOURCC("vide"))
        if (const OSTYPE dv = DvFormatOf(pkt->data, pkt->size)) SetFormat(&media.descs[0], dv);
      MOVIE_SAMPLE s;
      s.size = u32(pkt->size);
      if (cp->codec_id == AV_CODEC_ID_MPEG2VIDEO || cp->codec_id == AV_CODEC_ID_MPEG1VIDEO) {
        temporal[si].push_back(TemporalReference(pkt->data, pkt->size));
        if (pkt->pts == AV_NOPTS_VALUE) timeless[si] = true;
      }
      const i64 dts = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts != AV_NOPTS_VALUE ? pkt->pts : nextDts[si];
      s.decodeTime = dts * unit;
      if (pkt->pts != AV_NOPTS_VALUE && pkt->dts != AV_NOPTS_VALUE) s.displayOffset = i32((pkt->pts - pkt->dts) * unit);
      s.duration = u32(pkt->duration * unit);
      if (media.handler == FOURCC("soun") && st->codecpar->sample_rate > 0) {
        // Sound in sample frames: uncompressed packets by their bytes, laid
        // end to end; others by their times at the sample rate.
        const int bits = av_get_bits_per_sample(st->codecpar->codec_id);
        const i64 frame = i64(bits / 8) * st->codecpar->ch_layout.nb_channels;
        const AVRational rate{1, st->codecpar->sample_rate};
        if (bits >= 8 && frame > 0) {
          s.decodeTime = media.samples.empty() ? std::max<i64>(0, av_rescale_q(dts, st->time_base, rate))
                                               : media.samples.back().decodeTime + media.samples.back().duration;
          s.duration = u32(pkt->size / frame);
        } else {
          s.decodeTime = av_rescale_q(dts, st->time_base, rate);
          s.duration = u32(av_rescale_q(pkt->duration, st->time_base, rate));
        }
        s.displayOffset = 0;
      }
      s.flags = (pkt->flags & AV_PKT_FLAG_KEY) ? 0 : (MOVIE_SAMPLE_DEPENDS_FLAG | MOVIE_SAMPLE_NOT_SYNC);
      const i64 at = inFile[si] ? PlaceInFile(m->state->fd, m->fileSize, pkt, scratch) : -1;
      if (at >= 0) {
        s.offset = u64(at);
      } else {
        if (inFile[si]) {
          // The first packet that is not in the file: the stream moves to
          // memory, its earlier samples read back from where they lie.
          inFile[si] = false;
          for (const MOVIE_SAMPLE& e : media.samples) {
            const size_t was = held[si].size();
            held[si].resize(was + e.size);
            if (!MovieReadAt(m->state->fd, e.offset, held[si].data() + was, e.size)) return MOVIE_ERR_FILE;
          }
        }
        held[si].insert(held[si].end(), pkt->data, pkt->data + pkt->size);
      }
      media.samples.push_back(s);
      nextDts[si] = dts + (pkt->duration > 0 ? pkt->duration : 0);
    }
    av_packet_unref(pkt);
  }

  // Times that start later (a program stream's clock) are moved to begin
  // at 0: the earliest first decode time of any stream, kept in step
  // between the streams.
  i64 startAt = -1;
  u32 startScale = 1;
  for (const MOVIE_TRACK& t : m->tracks) {
    if (t.media.samples.empty() || !t.media.timeScale) continue;
    const i64 first = t.media.samples.front().decodeTime;
    if (startAt < 0 || (__int128)first * startScale < (__int128)startAt * t.media.timeScale) {
      startAt = first;
      startScale = t.media.timeScale;
    }
  }
  if (startAt > 0)
    for (MOVIE_TRACK& t : m->tracks) {
      const i64 by = i64((__int128)startAt * t.media.timeScale / startScale);
      for (MOVIE_SAMPLE& s : t.media.samples) s.decodeTime -= by;
    }

  m->state->held.resize(n);
  for (unsigned i = 0; i < n; ++i) {
    MOVIE_TRACK& t = m->tracks[i];
    MOVIE_MEDIA& media = t.media;
    if (timeless[i]) DisplayOrder(&media, temporal[i]);
    // Durations the demuxer left out: up to the next sample.
    for (size_t k = 0; k + 1 < media.samples.size(); ++k)
      if (media.samples[k].duration == 0 && media.samples[k + 1].decodeTime > media.samples[k].decodeTime)
        media.samples[k].duration = u32(media.samples[k + 1].decodeTime - media.samples[k].decodeTime);
    bool offsets = false;
    for (const MOVIE_SAMPLE& s : media.samples) offsets |= s.displayOffset != 0;
    if (offsets)
      for (MOVIE_SAMPLE& s : media.samples)
        if (!(s.flags & MOVIE_SAMPLE_NOT_SYNC)) s.flags = MOVIE_SAMPLE_DEPENDS_FLAG;
    if (!inFile[i]) {
      // Offsets into the held bytes, laid end to end in decode order.
      u64 at = 0;
      for (MOVIE_SAMPLE& s : media.samples) {
        s.offset = at;
        at += s.size;
      }
      for (MOVIE_SAMPLE_DESC& d : media.descs) {
        d.dataRefIndex = 2;
        d.bytes[14] = 0;
        d.bytes[15] = 2;
      }
      m->state->held[i] = std::move(held[i]);
    }
    if (!media.samples.empty()) {
      const MOVIE_SAMPLE& last = media.samples.back();
      media.duration = u64(last.decodeTime + last.duration - media.samples.front().decodeTime);
    }
    if (media.timeScale)
      t.duration = u64((__int128)media.duration * kMovieScale / media.timeScale);
    if (t.duration > m->duration) m->duration = t.duration;
    if (t.box.right > m->naturalBox.right) m->naturalBox.right = t.box.right;
    if (t.box.bottom > m->naturalBox.bottom) m->naturalBox.bottom = t.box.bottom;
  }
  return MOVIE_OK;
}
