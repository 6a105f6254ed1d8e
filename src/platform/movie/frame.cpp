// A frame of the movie at its current time: each enabled video track's
// sample shown then, decoded by libavcodec and scaled by libswscale into the
// target at the movie box.
#include <algorithm>
#include <cstring>

#include "platform/movie/image.h"
#include "platform/movie/model_internal.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

// Four-character codes of sample descriptions and their decoders. The first
// row of a decoder is the code an imported stream of it is described with.
struct CodecRow {
  OSTYPE format;
  AVCodecID codec;
};
const CodecRow kCodecs[] = {
    {FOURCC("dvc "), AV_CODEC_ID_DVVIDEO}, {FOURCC("dvcp"), AV_CODEC_ID_DVVIDEO},
    {FOURCC("dvpp"), AV_CODEC_ID_DVVIDEO}, {FOURCC("dv5n"), AV_CODEC_ID_DVVIDEO},
    {FOURCC("dv5p"), AV_CODEC_ID_DVVIDEO}, {FOURCC("dvh5"), AV_CODEC_ID_DVVIDEO},
    {FOURCC("dvh6"), AV_CODEC_ID_DVVIDEO}, {FOURCC("dvhq"), AV_CODEC_ID_DVVIDEO},
    {FOURCC("dvhp"), AV_CODEC_ID_DVVIDEO},
    {FOURCC("avc1"), AV_CODEC_ID_H264},    {FOURCC("avc3"), AV_CODEC_ID_H264},
    {FOURCC("hvc1"), AV_CODEC_ID_HEVC},    {FOURCC("hev1"), AV_CODEC_ID_HEVC},
    {FOURCC("m2v1"), AV_CODEC_ID_MPEG2VIDEO}, {FOURCC("mx5p"), AV_CODEC_ID_MPEG2VIDEO},
    {FOURCC("mx5n"), AV_CODEC_ID_MPEG2VIDEO}, {FOURCC("mx4p"), AV_CODEC_ID_MPEG2VIDEO},
    {FOURCC("mx4n"), AV_CODEC_ID_MPEG2VIDEO}, {FOURCC("mx3p"), AV_CODEC_ID_MPEG2VIDEO},
    {FOURCC("mx3n"), AV_CODEC_ID_MPEG2VIDEO}, {FOURCC("xd5b"), AV_CODEC_ID_MPEG2VIDEO},
    {FOURCC("xd5c"), AV_CODEC_ID_MPEG2VIDEO},
    {FOURCC("xdv3"), AV_CODEC_ID_MPEG2VIDEO}, {FOURCC("xdv2"), AV_CODEC_ID_MPEG2VIDEO},
    {FOURCC("hdv2"), AV_CODEC_ID_MPEG2VIDEO}, {FOURCC("hdv3"), AV_CODEC_ID_MPEG2VIDEO},
    // HDV: 720p 30, 24, 25, 60 and 50; 1080p 24, 25 and 30.
    {FOURCC("hdv1"), AV_CODEC_ID_MPEG2VIDEO}, {FOURCC("hdv4"), AV_CODEC_ID_MPEG2VIDEO},
    {FOURCC("hdv5"), AV_CODEC_ID_MPEG2VIDEO}, {FOURCC("hdv9"), AV_CODEC_ID_MPEG2VIDEO},
    {FOURCC("hdva"), AV_CODEC_ID_MPEG2VIDEO}, {FOURCC("hdv6"), AV_CODEC_ID_MPEG2VIDEO},
    {FOURCC("hdv7"), AV_CODEC_ID_MPEG2VIDEO}, {FOURCC("hdv8"), AV_CODEC_ID_MPEG2VIDEO},
    // XDCAM HD (4:2:0) at 35 Mb/s and its 1080 forms at 25 and 17.5.
    {FOURCC("xdv1"), AV_CODEC_ID_MPEG2VIDEO}, {FOURCC("xdv4"), AV_CODEC_ID_MPEG2VIDEO},
    {FOURCC("xdv5"), AV_CODEC_ID_MPEG2VIDEO}, {FOURCC("xdv6"), AV_CODEC_ID_MPEG2VIDEO},
    {FOURCC("xdv7"), AV_CODEC_ID_MPEG2VIDEO}, {FOURCC("xdv8"), AV_CODEC_ID_MPEG2VIDEO},
    {FOURCC("xdv9"), AV_CODEC_ID_MPEG2VIDEO}, {FOURCC("xdva"), AV_CODEC_ID_MPEG2VIDEO},
    {FOURCC("xdvb"), AV_CODEC_ID_MPEG2VIDEO}, {FOURCC("xdvc"), AV_CODEC_ID_MPEG2VIDEO},
    {FOURCC("xdvd"), AV_CODEC_ID_MPEG2VIDEO}, {FOURCC("xdve"), AV_CODEC_ID_MPEG2VIDEO},
    {FOURCC("xdvf"), AV_CODEC_ID_MPEG2VIDEO}, {FOURCC("xdhd"), AV_CODEC_ID_MPEG2VIDEO},
    {FOURCC("xdh2"), AV_CODEC_ID_MPEG2VIDEO},
    // XDCAM HD422 (4:2:2 at 50 Mb/s): 720p and 1080.
    {FOURCC("xd54"), AV_CODEC_ID_MPEG2VIDEO}, {FOURCC("xd55"), AV_CODEC_ID_MPEG2VIDEO},
    {FOURCC("xd59"), AV_CODEC_ID_MPEG2VIDEO}, {FOURCC("xd5a"), AV_CODEC_ID_MPEG2VIDEO},
    {FOURCC("xd5d"), AV_CODEC_ID_MPEG2VIDEO}, {FOURCC("xd5e"), AV_CODEC_ID_MPEG2VIDEO},
    {FOURCC("xd5f"), AV_CODEC_ID_MPEG2VIDEO},
    {FOURCC("mpg2"), AV_CODEC_ID_MPEG2VIDEO},
    {FOURCC("mp1v"), AV_CODEC_ID_MPEG1VIDEO},
    {FOURCC("mp4v"), AV_CODEC_ID_MPEG4},
    {FOURCC("apcn"), AV_CODEC_ID_PRORES},  {FOURCC("apch"), AV_CODEC_ID_PRORES},
    {FOURCC("apcs"), AV_CODEC_ID_PRORES},  {FOURCC("apco"), AV_CODEC_ID_PRORES},
    {FOURCC("ap4h"), AV_CODEC_ID_PRORES},  {FOURCC("ap4x"), AV_CODEC_ID_PRORES},
    {FOURCC("jpeg"), AV_CODEC_ID_MJPEG},   {FOURCC("mjpa"), AV_CODEC_ID_MJPEG},
    {FOURCC("png "), AV_CODEC_ID_PNG},
    {FOURCC("rle "), AV_CODEC_ID_QTRLE},
    {FOURCC("2vuy"), AV_CODEC_ID_RAWVIDEO}, {FOURCC("raw "), AV_CODEC_ID_RAWVIDEO},
    {FOURCC("yuvs"), AV_CODEC_ID_RAWVIDEO},
    {FOURCC("v210"), AV_CODEC_ID_V210},
    {FOURCC("AVdn"), AV_CODEC_ID_DNXHD},
    // Sound: described, not drawn.
    {FOURCC("sowt"), AV_CODEC_ID_PCM_S16LE}, {FOURCC("twos"), AV_CODEC_ID_PCM_S16BE},
    {FOURCC("in24"), AV_CODEC_ID_PCM_S24BE}, {FOURCC("in32"), AV_CODEC_ID_PCM_S32BE},
    {FOURCC("fl32"), AV_CODEC_ID_PCM_F32BE}, {FOURCC("fl64"), AV_CODEC_ID_PCM_F64BE},
    {FOURCC("raw "), AV_CODEC_ID_PCM_U8},
    {FOURCC("ulaw"), AV_CODEC_ID_PCM_MULAW}, {FOURCC("alaw"), AV_CODEC_ID_PCM_ALAW},
    {FOURCC(".mp3"), AV_CODEC_ID_MP3},     {FOURCC(".mp2"), AV_CODEC_ID_MP2},
    {FOURCC(".mp1"), AV_CODEC_ID_MP1},     {FOURCC("mp4a"), AV_CODEC_ID_AAC},
    {FOURCC("ac-3"), AV_CODEC_ID_AC3},     {FOURCC("ima4"), AV_CODEC_ID_ADPCM_IMA_QT},
    // Low byte first: the same codes with the description's little-endian flag.
    {FOURCC("in24"), AV_CODEC_ID_PCM_S24LE}, {FOURCC("in32"), AV_CODEC_ID_PCM_S32LE},
    {FOURCC("fl32"), AV_CODEC_ID_PCM_F32LE},
};

// The little-endian decoder of a big-endian sample code's decoder.
int LittleEndianOf(int id) {
  switch (id) {
    case AV_CODEC_ID_PCM_S24BE: return AV_CODEC_ID_PCM_S24LE;
    case AV_CODEC_ID_PCM_S32BE: return AV_CODEC_ID_PCM_S32LE;
    case AV_CODEC_ID_PCM_F32BE: return AV_CODEC_ID_PCM_F32LE;
    case AV_CODEC_ID_PCM_F64BE: return AV_CODEC_ID_PCM_F64LE;
    case AV_CODEC_ID_PCM_S16BE: return AV_CODEC_ID_PCM_S16LE;
    default: return id;
  }
}

// The four-character code of a codec tag whose bytes are stored first byte
// lowest, as libavformat keeps them.
OSTYPE FromTag(u32 tag) { return (tag & 0xFF) << 24 | (tag >> 8 & 0xFF) << 16 | (tag >> 16 & 0xFF) << 8 | tag >> 24; }

// The shown rectangle of a track: its box, in natural-box coordinates,
// mapped into the movie box.
MOVIE_RECT MapBox(const MOVIE_RECT& track, const MOVIE_RECT& natural, const MOVIE_RECT& box) {
  const i64 nw = natural.right - natural.left, nh = natural.bottom - natural.top;
  const i64 bw = box.right - box.left, bh = box.bottom - box.top;
  if (nw <= 0 || nh <= 0) return box;
  MOVIE_RECT r;
  r.left = i32(box.left + (track.left - natural.left) * bw / nw);
  r.right = i32(box.left + (track.right - natural.left) * bw / nw);
  r.top = i32(box.top + (track.top - natural.top) * bh / nh);
  r.bottom = i32(box.top + (track.bottom - natural.top) * bh / nh);
  return r;
}

size_t PixelBytes(u32 format) {
  switch (format) {
    case PB_FORMAT_32_ARGB: case PB_FORMAT_32_BGRA: return 4;
    case PB_FORMAT_24_RGB: return 3;
    case PB_FORMAT_16_555BE: case PB_FORMAT_2VUY: return 2;
    case PB_FORMAT_8_GREY: return 1;
    default: return 0;
  }
}

// Scales a picture into the rectangle of the target.
i32 Blit(MOVIE_MODEL_STATE* st, const u8* const src[4], const int srcStride[4], int w, int h, AVPixelFormat sf,
         int colourSpace, bool fullRange, const MOVIE_RECT& r, const MOVIE_TRACK& track) {
  const PB_PLANE& t = st->target;
  const int df = PB_FORMAT_AV_PIXEL_FORMAT(t.format);
  const size_t bpp = PixelBytes(t.format);
  if (df < 0 || !bpp) return MOVIE_ERR_PARAM;
  MOVIE_RECT d = r;
  if (t.format == PB_FORMAT_2VUY) d.left &= ~1;
  if (d.right <= d.left || d.bottom <= d.top) return MOVIE_OK;
  if (d.left < 0 || d.top < 0 || d.right > t.width || d.bottom > t.height) return MOVIE_ERR_PARAM;
  st->sws = sws_getCachedContext(st->sws, w, h, sf, d.right - d.left, d.bottom - d.top, AVPixelFormat(df),
                                 SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!st->sws) return MOVIE_ERR_DECODE;
  // The picture's own matrix and range; untagged pictures are taken as SD.
  const int* coeffs = sws_getCoefficients(colourSpace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT);
  int* invTable;
  int* table;
  int srcRange, dstRange, brightness, contrast, saturation;
  if (sws_getColorspaceDetails(st->sws, &invTable, &srcRange, &table, &dstRange, &brightness, &contrast,
                               &saturation) >= 0)
    sws_setColorspaceDetails(st->sws, coeffs, fullRange ? 1 : srcRange, table, dstRange, brightness, contrast,
                             saturation);
  u8* dst[4] = {t.base + size_t(d.top) * t.rowBytes + size_t(d.left) * bpp, nullptr, nullptr, nullptr};
  int dstStride[4] = {int(t.rowBytes), 0, 0, 0};
  const bool blend = MovieModeBlends(track.graphicsMode, t.format);
  std::vector<u8> scaled;
  if (blend) {
    // Scaled aside first, then laid over the target.
    scaled.resize(size_t(d.right - d.left) * 4 * size_t(d.bottom - d.top));
    dst[0] = scaled.data();
    dstStride[0] = (d.right - d.left) * 4;
  }
  sws_scale(st->sws, src, srcStride, 0, h, dst, dstStride);
  if (blend) MovieComposite(t, d, scaled.data(), size_t(dstStride[0]), track.graphicsMode, track.opColor);
  return MOVIE_OK;
}

}  // namespace

int MovieVbiLines(OSTYPE format, int codedHeight) {
  if ((format & 0xFFFF0000u) != (FOURCC("mx  ") & 0xFFFF0000u)) return 0;
  const char rate = char(format >> 8 & 0xFF), system = char(format & 0xFF);
  if (rate != '3' && rate != '4' && rate != '5') return 0;
  if (system == 'p' && codedHeight == 608) return 32;
  if (system == 'n' && codedHeight == 512) return 26;
  return 0;
}

int MovieSoundCodec(const MOVIE_SAMPLE_DESC& d) {
  if (d.format == FOURCC("lpcm")) {
    // Version 2's own PCM: the width, float, signed and byte-order flags say which.
    const bool little = d.littleEndian, fl = d.lpcmFlags & 1, sign = d.lpcmFlags & 4;
    switch (d.bitsPerSample) {
      case 8: return sign ? AV_CODEC_ID_PCM_S8 : AV_CODEC_ID_PCM_U8;
      case 16: return little ? AV_CODEC_ID_PCM_S16LE : AV_CODEC_ID_PCM_S16BE;
      case 24: return little ? AV_CODEC_ID_PCM_S24LE : AV_CODEC_ID_PCM_S24BE;
      case 32:
        if (fl) return little ? AV_CODEC_ID_PCM_F32LE : AV_CODEC_ID_PCM_F32BE;
        return little ? AV_CODEC_ID_PCM_S32LE : AV_CODEC_ID_PCM_S32BE;
      case 64: return fl ? (little ? AV_CODEC_ID_PCM_F64LE : AV_CODEC_ID_PCM_F64BE) : 0;
      default: return 0;
    }
  }
  const int id = MOVIE_CODEC_FOR(d.format);
  // 'sowt' is low byte first by its code; the others by their 'enda' flag.
  return d.littleEndian && d.format != FOURCC("sowt") ? LittleEndianOf(id) : id;
}

// Opens the track's decoder for the description, reusing the one open.
AVCodecContext* MovieDecoder(MOVIE_MODEL_STATE* st, size_t track, const MOVIE_SAMPLE_DESC& d, u32 descIndex) {
  if (st->decoders.size() <= track) st->decoders.resize(track + 1);
  MOVIE_DECODER& dec = st->decoders[track];
  if (dec.ctx && dec.descIndex == descIndex) return dec.ctx;
  avcodec_free_context(&dec.ctx);
  const int id = MovieSoundCodec(d);
  const AVCodec* codec = id ? avcodec_find_decoder(AVCodecID(id)) : nullptr;
  if (!codec) return nullptr;
  AVCodecContext* c = avcodec_alloc_context3(codec);
  if (!c) return nullptr;
  c->width = d.width;
  c->height = d.height;
  if (d.channels) av_channel_layout_default(&c->ch_layout, d.channels);
  c->sample_rate = int(d.sampleRate);
  if (!c->bits_per_coded_sample) c->bits_per_coded_sample = d.bitsPerSample;
  c->codec_tag = u32(d.format >> 24) | (d.format >> 8 & 0xFF00) | (d.format << 8 & 0xFF0000) | d.format << 24;
  c->bits_per_coded_sample = d.depth ? d.depth : d.bitsPerSample;
  if (codec->id == AV_CODEC_ID_RAWVIDEO)
    c->pix_fmt = d.format == FOURCC("2vuy")   ? AV_PIX_FMT_UYVY422
                 : d.format == FOURCC("yuvs") ? AV_PIX_FMT_YUYV422
                 : d.depth == 32              ? AV_PIX_FMT_ARGB
                                              : AV_PIX_FMT_RGB24;
  if (!d.codecConfig.empty()) {
    c->extradata = static_cast<u8*>(av_mallocz(d.codecConfig.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (c->extradata) {
      std::memcpy(c->extradata, d.codecConfig.data(), d.codecConfig.size());
      c->extradata_size = int(d.codecConfig.size());
    }
  }
  c->thread_count = 1;
  if (avcodec_open2(c, codec, nullptr) < 0) {
    avcodec_free_context(&c);
    return nullptr;
  }
  dec.ctx = c;
  dec.format = d.format;
  dec.descIndex = descIndex;
  return c;
}

namespace {

// Decodes the sample shown at `want` (an index in decode order) from the
// sync sample it depends on, into frame. MOVIE_OK or an error.
i32 DecodeShown(MOVIE_MODEL* m, size_t track, size_t want, AVFrame* frame) {
  const MOVIE_MEDIA& media = m->tracks[track].media;
  const MOVIE_SAMPLE& target = media.samples[want];
  const i64 shownAt = target.decodeTime + target.displayOffset;
  const MOVIE_SAMPLE_DESC& d = media.descs[target.descIndex - 1];
  AVCodecContext* c = MovieDecoder(m->state.get(), track, d, target.descIndex);
  if (!c) return MOVIE_ERR_NO_CODEC;
  // The last sync or partial-sync sample at or before the target; one
  // further back when the target is shown before that sample (it leans on
  // the group before).
  const auto start = [&](size_t i) {
    const u32 f = media.samples[i].flags;
    return !(f & MOVIE_SAMPLE_NOT_SYNC) || (f & MOVIE_SAMPLE_PARTIAL_SYNC);
  };
  size_t from = want;
  while (from > 0 && !start(from)) --from;
  if (from > 0 && shownAt < media.samples[from].decodeTime + media.samples[from].displayOffset) {
    --from;
    while (from > 0 && !start(from)) --from;
  }
  avcodec_flush_buffers(c);
  AVPacket* pkt = av_packet_alloc();
  if (!pkt) return MOVIE_ERR_DECODE;
  std::vector<u8> bytes;
  i32 result = MOVIE_ERR_DECODE;
  bool flushed = false;
  // A decoder that still holds back the target this far past it never gives it.
  const size_t last = std::min(media.samples.size(), want + 64);
  for (size_t i = from; result != MOVIE_OK;) {
    int r;
    while ((r = avcodec_receive_frame(c, frame)) >= 0) {
      const i64 pts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
      if (pts == shownAt) break;
      av_frame_unref(frame);
    }
    if (r >= 0) { result = MOVIE_OK; break; }
    if (r != AVERROR(EAGAIN) || flushed) break;
    if (i < last && media.samples[i].descIndex == target.descIndex) {
      const i32 err = MOVIE_SAMPLE_READ(m, track, i, &bytes);
      if (err != MOVIE_OK) { result = err; break; }
      av_packet_unref(pkt);
      if (av_new_packet(pkt, int(bytes.size())) < 0) break;
      std::memcpy(pkt->data, bytes.data(), bytes.size());
      pkt->dts = media.samples[i].decodeTime;
      pkt->pts = pkt->dts + media.samples[i].displayOffset;
      if (start(i)) pkt->flags |= AV_PKT_FLAG_KEY;
      ++i;
      avcodec_send_packet(c, pkt);  // a damaged sample is skipped by the decoder
    } else {
      avcodec_send_packet(c, nullptr);
      flushed = true;
    }
  }
  av_packet_free(&pkt);
  return result;
}

i32 DrawTrack(MOVIE_MODEL* m, size_t track) {
  MOVIE_MODEL_STATE* st = m->state.get();
  const MOVIE_TRACK& t = m->tracks[track];
  const i64 mediaTime = MOVIE_TRACK_MEDIA_TIME(m, t, st->time);
  const i64 at = MOVIE_MEDIA_SAMPLE_AT(t.media, mediaTime);
  if (at < 0) return MOVIE_OK;  // nothing shown by this track now
  const MOVIE_RECT r = MapBox(t.box, m->naturalBox, MOVIE_MODEL_GET_BOX(m));
  if (st->still) {
    MOVIE_IMAGE img;
    if (MOVIE_IMAGE_DECODE(m->path, 0, &img) != MOVIE_IMAGE_OK) return MOVIE_ERR_DECODE;
    AVPixelFormat sf = img.depth == 32 ? AV_PIX_FMT_ARGB : img.depth == 24 ? AV_PIX_FMT_RGB24
                     : img.depth == 16 ? AV_PIX_FMT_RGB555LE : AV_PIX_FMT_PAL8;
    std::vector<u32> palette;
    const u8* src[4] = {img.pixels.data(), nullptr, nullptr, nullptr};
    int stride[4] = {img.width * (img.depth / 8), 0, 0, 0};
    if (sf == AV_PIX_FMT_PAL8) {
      // Paletted: the 16-bit palette as the 32-bit one libswscale reads.
      palette.resize(256);
      for (size_t i = 0; i < 256 && i * 3 + 2 < img.palette.size(); ++i)
        palette[i] = 0xFF000000u | u32(img.palette[i * 3] >> 8) << 16 | u32(img.palette[i * 3 + 1] >> 8) << 8 |
                     u32(img.palette[i * 3 + 2] >> 8);
      src[1] = reinterpret_cast<const u8*>(palette.data());
      stride[0] = img.width;
    }
    return Blit(st, src, stride, img.width, img.height, sf, AVCOL_SPC_RGB, true, r, t);
  }
  AVFrame* frame = av_frame_alloc();
  if (!frame) return MOVIE_ERR_DECODE;
  i32 err = DecodeShown(m, track, size_t(at), frame);
  if (err == MOVIE_OK) {
    // IMX's VBI lines are no part of the picture: they are left out, not scaled in.
    const MOVIE_SAMPLE& s = t.media.samples[size_t(at)];
    const AVPixFmtDescriptor* pd = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    const int vbi = pd && !(pd->flags & AV_PIX_FMT_FLAG_PAL)
                        ? MovieVbiLines(t.media.descs[s.descIndex - 1].format, frame->height)
                        : 0;
    const u8* planes[4] = {frame->data[0], frame->data[1], frame->data[2], frame->data[3]};
    for (int i = 0; vbi && i < 4 && planes[i]; ++i)
      planes[i] += ptrdiff_t(frame->linesize[i]) * ((i == 1 || i == 2) ? vbi >> pd->log2_chroma_h : vbi);
    err = Blit(st, planes, frame->linesize, frame->width, frame->height - vbi,
               AVPixelFormat(frame->format), frame->colorspace, frame->color_range == AVCOL_RANGE_JPEG, r, t);
  }
  av_frame_free(&frame);
  return err;
}

}  // namespace

int MOVIE_CODEC_FOR(OSTYPE format) {
  for (const CodecRow& r : kCodecs)
    if (r.format == format && avcodec_get_type(r.codec) == AVMEDIA_TYPE_VIDEO) return r.codec;
  for (const CodecRow& r : kCodecs)
    if (r.format == format) return r.codec;
  return 0;
}

OSTYPE MovieFormatFor(int codecId, int height, u32 codecTag) {
  if (codecId == AV_CODEC_ID_DVVIDEO) return height == 576 ? FOURCC("dvcp") : FOURCC("dvc ");
  if (codecId == AV_CODEC_ID_RAWVIDEO && codecTag == MKTAG('2', 'v', 'u', 'y')) return FOURCC("2vuy");
  if (codecId == AV_CODEC_ID_RAWVIDEO && codecTag == MKTAG('y', 'u', 'v', 's')) return FOURCC("yuvs");
  for (const CodecRow& r : kCodecs)
    if (r.codec == codecId) return r.format;
  return codecTag ? FromTag(codecTag) : FOURCC("????");
}

void MovieFrameStateFree(MOVIE_MODEL_STATE* s) {
  for (MOVIE_DECODER& d : s->decoders) avcodec_free_context(&d.ctx);
  s->decoders.clear();
  sws_freeContext(s->sws);
  s->sws = nullptr;
}

void MOVIE_MODEL_SET_TARGET(MOVIE_MODEL* m, const PB_PLANE* target) {
  if (!m) return;
  m->state->hasTarget = target && target->base;
  if (m->state->hasTarget) m->state->target = *target;
  m->state->dirty = true;
}

void MOVIE_MODEL_SET_BOX(MOVIE_MODEL* m, const MOVIE_RECT& box) {
  if (!m) return;
  m->state->box = box;
  m->state->hasBox = true;
  m->state->dirty = true;
}

MOVIE_RECT MOVIE_MODEL_GET_BOX(const MOVIE_MODEL* m) {
  if (!m) return {};
  return m->state->hasBox ? m->state->box : m->naturalBox;
}

void MOVIE_MODEL_SET_TIME(MOVIE_MODEL* m, i64 movieTime) {
  if (!m) return;
  if (m->state->time != movieTime) m->state->dirty = true;
  m->state->time = movieTime;
  MovieTimeBaseMoved(m);  // a playing movie goes on from here
}

i64 MOVIE_MODEL_GET_TIME(const MOVIE_MODEL* m) { return m ? m->state->time : 0; }

i32 MOVIE_MODEL_UPDATE(MOVIE_MODEL* m) {
  if (!m) return MOVIE_ERR_PARAM;
  m->state->dirty = false;
  if (!m->state->hasTarget || !m->active) return MOVIE_OK;
  // Back layers first: the higher the layer number, the further back.
  std::vector<size_t> order;
  for (size_t i = 0; i < m->tracks.size(); ++i)
    if (m->tracks[i].enabled && m->tracks[i].media.handler == FOURCC("vide")) order.push_back(i);
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return m->tracks[a].layer > m->tracks[b].layer; });
  i32 first = MOVIE_OK;
  for (size_t i : order) {
    const i32 err = DrawTrack(m, i);
    if (err != MOVIE_OK && first == MOVIE_OK) first = err;
  }
  return first;
}

i32 MOVIE_MODEL_TASK(MOVIE_MODEL* m) {
  if (!m) return MOVIE_ERR_PARAM;
  return m->state->dirty ? MOVIE_MODEL_UPDATE(m) : MOVIE_OK;
}
