// Sound levels of a track around a movie time, from its sound decoded by
// libavcodec: what a level meter of the track shows at that time.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/movie/model_internal.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

// The magnitude of sample i of channel ch, 0 to 1.
f64 Sample(const AVFrame* f, int ch, int i) {
  const int channels = f->ch_layout.nb_channels;
  // Planar sound keeps one plane per channel, indexed by i alone; packed sound interleaves the
  // channels in plane 0, so sample 10 of channel 1 in stereo lies at 10 * 2 + 1 = 21.
  const bool planar = av_sample_fmt_is_planar(AVSampleFormat(f->format));
  const u8* base = planar ? f->extended_data[ch] : f->extended_data[0];
  const int at = planar ? i : i * channels + ch;
  // Mapping to the packed name lets one case serve both layouts. Integers are divided by their
  // largest negative magnitude, so -32768 gives exactly 1; formats not listed count as silence.
  switch (av_get_packed_sample_fmt(AVSampleFormat(f->format))) {
    case AV_SAMPLE_FMT_U8: return std::fabs((base[at] - 128) / 128.0);
    case AV_SAMPLE_FMT_S16: return std::fabs(reinterpret_cast<const i16*>(base)[at] / 32768.0);
    case AV_SAMPLE_FMT_S32: return std::fabs(reinterpret_cast<const i32*>(base)[at] / 2147483648.0);
    case AV_SAMPLE_FMT_FLT: return std::fabs(f64(reinterpret_cast<const f32*>(base)[at]));
    case AV_SAMPLE_FMT_DBL: return std::fabs(reinterpret_cast<const f64*>(base)[at]);
    default: return 0;
  }
}

// Float sound can exceed 1, hence the clamp before scaling: 0.5 becomes 127.5 and rounds to 128.
u8 Level(f64 peak) { return u8(std::lround(std::clamp(peak, 0.0, 1.0) * 255.0)); }

}  // namespace

i32 MOVIE_TRACK_LEVELS(MOVIE_MODEL* m, size_t track, i64 movieTime, u8* channels, u8* left, u8* right) {
  u8 n = 0;
  f64 peak[2] = {0, 0};
  // Each return goes through here, so the outputs that are not null get set on errors too; n stays
  // 0 until a frame is decoded, which keeps both levels 0.
  const auto answer = [&](i32 err) {
    if (channels) *channels = n;
    if (left) *left = n ? Level(peak[0]) : 0;
    if (right) *right = n ? Level(peak[1]) : 0;
    return err;
  };
  if (!m || track >= m->tracks.size()) return answer(MOVIE_ERR_PARAM);
  const MOVIE_TRACK& t = m->tracks[track];
  const MOVIE_MEDIA& media = t.media;
  if (media.handler != FOURCC("soun") || media.samples.empty()) return answer(MOVIE_OK);
  const i64 at = MOVIE_TRACK_MEDIA_TIME(m, t, movieTime);
  if (at < 0) return answer(MOVIE_OK);
  const i64 span = i64(media.timeScale) / 20;  // 50 ms
  const i64 from = at - span, to = at + span;
  const i32 err = MovieDecodeSound(m, track, from, to, [&](const AVFrame* frame, i64 start) {
    const int ch = frame->ch_layout.nb_channels;
    if (ch > 0) n = u8(std::min(ch, 255));
    // Only the part of the decoded sound inside the window counts.
    const f64 perTick = frame->sample_rate > 0 ? f64(frame->sample_rate) / media.timeScale : 1;
    // Frame positions are turned into media ticks to compare with the window: at 48000 Hz and a
    // time scale of 600, perTick is 80 and k = 160 lies 2 ticks after start.
    for (int k = 0; k < frame->nb_samples; ++k) {
      const i64 when = start + i64(k / perTick);
      if (when < from || when > to) continue;
      peak[0] = std::max(peak[0], Sample(frame, 0, k));
      // Mono shows its one channel on both sides; channels past the second are counted in n but
      // not measured.
      peak[1] = std::max(peak[1], Sample(frame, ch > 1 ? 1 : 0, k));
    }
  });
  return answer(err);
}

i32 MovieDecodeSound(MOVIE_MODEL* m, size_t track, i64 from, i64 to,
                     const std::function<void(const AVFrame*, i64)>& each) {
  const MOVIE_MEDIA& media = m->tracks[track].media;
  // The first sample that ends after the window starts, in decode order.
  auto it = std::upper_bound(media.samples.begin(), media.samples.end(), from,
                             [](i64 v, const MOVIE_SAMPLE& s) { return v < s.decodeTime + i64(s.duration); });
  if (it == media.samples.end() || it->decodeTime > to) return MOVIE_OK;
  const MOVIE_SAMPLE_DESC& d = media.descs[it->descIndex - 1];
  AVCodecContext* c = MovieDecoder(m->state.get(), track, d, it->descIndex);
  if (!c) return MOVIE_ERR_NO_CODEC;
  // The decoder belongs to the movie's state and is not freed here; flushing keeps sound buffered
  // from an earlier window out of this one.
  avcodec_flush_buffers(c);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::vector<u8> bytes;
  i32 err = MOVIE_OK;
  for (size_t i = size_t(it - media.samples.begin()); i < media.samples.size() && pkt && frame; ++i) {
    const MOVIE_SAMPLE& s = media.samples[i];
    if (s.decodeTime > to) break;
    err = MOVIE_SAMPLE_READ(m, track, i, &bytes);
    if (err != MOVIE_OK) break;
    av_packet_unref(pkt);
    // The packet gets its own buffer because libavcodec needs padding after the data, which
    // av_new_packet adds.
    if (av_new_packet(pkt, int(bytes.size())) < 0) break;
    std::memcpy(pkt->data, bytes.data(), bytes.size());
    pkt->pts = pkt->dts = s.decodeTime;
    if (avcodec_send_packet(c, pkt) < 0) continue;
    while (avcodec_receive_frame(c, frame) >= 0) {
      // The frame is lent for the call only and is unreferenced right after it.
      each(frame, frame->pts != AV_NOPTS_VALUE ? frame->pts : s.decodeTime);
      av_frame_unref(frame);
    }
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  return err;
}
