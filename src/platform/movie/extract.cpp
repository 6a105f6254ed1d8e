// Audio extraction: each enabled sound track feeds its decoded sound
// through its own resampler into a queue of 32-bit sample frames at the
// session's rate; fills take the same span from every queue and mix or lay
// the tracks side by side.
#include "platform/movie/extract.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/movie/model_internal.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace {

// One enabled sound track's path from encoded samples to output-rate frames. DecodeNext advances
// next and appends through Convert, a fill takes from the front of queue, and Seek resets the lot.
// It has no destructor: the session frees swr, so copying a Feed only copies the pointer.
struct Feed {
  size_t track = 0;
  u32 mediaScale = 0;
  size_t next = 0;        // next sample to decode
  u64 skip = 0;           // output frames still to drop after a seek
  bool ended = false;     // nothing more comes from the track
  bool flushed = false;   // the resampler has given what it held
  int outChannels = 0;
  SwrContext* swr = nullptr;
  // The input that swr was built for; MakeResampler compares each decoded frame with these.
  int inRate = 0, inFormat = -1, inChannels = 0;
  std::vector<i32> queue;  // interleaved, outChannels a frame
};

}  // namespace

struct MOVIE_AUDIO_EXTRACTION {
  // Borrowed: the destructor leaves it alone, so the movie must outlive the session.
  MOVIE_MODEL* movie = nullptr;
  MOVIE_AUDIO_FORMAT format;
  MOVIE_MODEL_STATE decoders;  // the session's own decoders, one per track
  std::vector<Feed> feeds;
  u64 time = 0;  // the next sample frame a fill gives
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  std::vector<u8> bytes;
  ~MOVIE_AUDIO_EXTRACTION() {
    for (Feed& f : feeds) swr_free(&f.swr);
    av_packet_free(&packet);
    av_frame_free(&frame);
  }
};

namespace {

// Repositions a feed at x->time, which must be set first. Queue, resampler and decoder are all
// emptied, since each may hold sound from the old position.
void Seek(MOVIE_AUDIO_EXTRACTION* x, Feed& f) {
  MOVIE_MODEL* m = x->movie;
  const MOVIE_TRACK& t = m->tracks[f.track];
  const MOVIE_MEDIA& media = t.media;
  f.queue.clear();
  f.ended = f.flushed = false;
  f.skip = 0;
  swr_free(&f.swr);
  f.inFormat = -1;
  if (AVCodecContext* c = x->decoders.decoders.size() > f.track ? x->decoders.decoders[f.track].ctx : nullptr)
    avcodec_flush_buffers(c);
  // The 128-bit product keeps a large frame count times the scale from overflowing before the
  // division.
  const i64 movieTime = i64((unsigned __int128)x->time * m->timeScale / x->format.rate);
  i64 at = MOVIE_TRACK_MEDIA_TIME(m, t, movieTime);
  // The movie's scale is coarser than the sound's: the rest of the time
  // below one movie unit, in media units.
  if (at >= 0)
    at += i64((unsigned __int128)x->time * f.mediaScale / x->format.rate) -
          i64((unsigned __int128)movieTime * f.mediaScale / m->timeScale);
  // With no media time here the feed is marked finished: it gives silence until another seek.
  if (at < 0) {
    f.ended = f.flushed = true;
    return;
  }
  // Finds the first sample whose end lies after the wanted time. With samples of 1024 units, time
  // 1500 picks the second, which spans 1024 to 2048.
  auto it = std::upper_bound(media.samples.begin(), media.samples.end(), at,
                             [](i64 v, const MOVIE_SAMPLE& s) { return v < s.decodeTime + i64(s.duration); });
  f.next = size_t(it - media.samples.begin());
  if (it == media.samples.end()) {
    f.ended = f.flushed = true;
    return;
  }
  // Decoding starts at a sample's beginning, so the part before the wanted time is dropped after
  // resampling, in output frames. 476 units at scale 44100 and rate 48000 give 518.
  f.skip = u64((unsigned __int128)(at - it->decodeTime) * x->format.rate / f.mediaScale);
}

// Keeps the current resampler while rate, format and channel count stay the same, because it
// carries filter history from one frame to the next; a change in any of them builds a new one.
bool MakeResampler(MOVIE_AUDIO_EXTRACTION* x, Feed& f, const AVFrame* fr) {
  const int channels = fr->ch_layout.nb_channels;
  if (f.swr && fr->sample_rate == f.inRate && fr->format == f.inFormat && channels == f.inChannels) return true;
  swr_free(&f.swr);
  AVChannelLayout in{}, out{};
  // An unspecified order carries only a channel count, so the usual layout for that count stands
  // in.
  if (fr->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) av_channel_layout_default(&in, channels);
  else av_channel_layout_copy(&in, &fr->ch_layout);
  // Giving the output the input's own layout keeps the channels apart; otherwise the resampler
  // mixes them to mono or stereo.
  if (x->format.discrete) av_channel_layout_copy(&out, &in);
  else av_channel_layout_default(&out, f.outChannels);
  const int err = swr_alloc_set_opts2(&f.swr, &out, AV_SAMPLE_FMT_S32, int(x->format.rate), &in,
                                      AVSampleFormat(fr->format), fr->sample_rate, 0, nullptr);
  av_channel_layout_uninit(&in);
  av_channel_layout_uninit(&out);
  if (err < 0 || swr_init(f.swr) < 0) {
    swr_free(&f.swr);
    return false;
  }
  f.inRate = fr->sample_rate;
  f.inFormat = fr->format;
  f.inChannels = channels;
  return true;
}

// Converts a decoded frame (null: what the resampler still holds) onto the
// feed's queue, dropping what a seek asked to skip.
i32 Convert(MOVIE_AUDIO_EXTRACTION* x, Feed& f, const AVFrame* fr) {
  if (fr && !MakeResampler(x, f, fr)) return MOVIE_ERR_DECODE;
  // No frame was ever converted since the last seek, so there is nothing to drain.
  if (!f.swr) return MOVIE_OK;
  const int inFrames = fr ? fr->nb_samples : 0;
  // An upper bound, not the exact count: the queue grows to it and is cut back to what really
  // came.
  const int room = swr_get_out_samples(f.swr, inFrames);
  if (room <= 0) return MOVIE_OK;
  const size_t at = f.queue.size();
  f.queue.resize(at + size_t(room) * size_t(f.outChannels));
  u8* outPlanes[1] = {reinterpret_cast<u8*>(f.queue.data() + at)};
  const int got = swr_convert(f.swr, outPlanes, room, fr ? const_cast<const u8**>(fr->extended_data) : nullptr,
                              inFrames);
  // A negative result counts as zero, so a failed conversion leaves the queue at its old length.
  f.queue.resize(at + size_t(std::max(got, 0)) * size_t(f.outChannels));
  if (got < 0) return MOVIE_ERR_DECODE;
  // A skip may span several frames: with 518 to drop and 300 converted, all 300 go and 218 remain
  // for the next call.
  if (f.skip) {
    const u64 frames = (f.queue.size() - at) / size_t(f.outChannels);
    const u64 drop = std::min<u64>(f.skip, frames);
    f.queue.erase(f.queue.begin() + i64(at), f.queue.begin() + i64(at + drop * size_t(f.outChannels)));
    f.skip -= drop;
  }
  return MOVIE_OK;
}

// Decodes the feed's next sample onto its queue.
i32 DecodeNext(MOVIE_AUDIO_EXTRACTION* x, Feed& f) {
  MOVIE_MODEL* m = x->movie;
  const MOVIE_MEDIA& media = m->tracks[f.track].media;
  // Past the last sample, the resampler is drained once before the feed ends, so its delayed tail
  // still reaches the queue.
  if (f.next >= media.samples.size()) {
    if (!f.flushed) {
      f.flushed = true;
      const i32 err = Convert(x, f, nullptr);
      if (err != MOVIE_OK) return err;
    }
    f.ended = true;
    return MOVIE_OK;
  }
  const MOVIE_SAMPLE& s = media.samples[f.next];
  // descIndex counts from 1, hence the subtraction.
  AVCodecContext* c = MovieDecoder(&x->decoders, f.track, media.descs[s.descIndex - 1], s.descIndex);
  if (!c) return MOVIE_ERR_NO_CODEC;
  const i32 err = MOVIE_SAMPLE_READ(m, f.track, f.next, &x->bytes);
  // Moves on before the error check, so a later call goes to the following sample instead of
  // failing on this one again.
  ++f.next;
  if (err != MOVIE_OK) return err;
  av_packet_unref(x->packet);
  if (av_new_packet(x->packet, int(x->bytes.size())) < 0) return MOVIE_ERR_DECODE;
  std::memcpy(x->packet->data, x->bytes.data(), x->bytes.size());
  x->packet->pts = x->packet->dts = s.decodeTime;
  if (avcodec_send_packet(c, x->packet) < 0) return MOVIE_OK;  // a damaged packet: its sound is lost
  while (avcodec_receive_frame(c, x->frame) >= 0) {
    const i32 e = Convert(x, f, x->frame);
    av_frame_unref(x->frame);
    if (e != MOVIE_OK) return e;
  }
  return MOVIE_OK;
}

// Writes the top bits of a 32-bit sample, cutting off the rest. 0x12345678 at 16 bits becomes
// 0x1234, stored 34 12 little-endian or 12 34 big-endian.
void Put(u8* p, i32 v, u16 bits, bool little) {
  const u32 u = u32(v) >> (32 - bits);
  const int n = bits / 8;
  for (int i = 0; i < n; ++i) p[little ? i : n - 1 - i] = u8(u >> (8 * i));
}

}  // namespace

// Validates the format, builds a feed per usable sound track and places each at time zero. A
// discrete request ignores asked.channels and gets the sum over the tracks. On failure *out stays
// null.
i32 MOVIE_AUDIO_EXTRACTION_BEGIN(MOVIE_MODEL* m, const MOVIE_AUDIO_FORMAT& asked, MOVIE_AUDIO_EXTRACTION** out) {
  if (out) *out = nullptr;
  if (!m || !out || !asked.rate || (asked.bits != 8 && asked.bits != 16 && asked.bits != 24 && asked.bits != 32) ||
      (!asked.discrete && asked.channels != 1 && asked.channels != 2) || !m->timeScale)
    return MOVIE_ERR_PARAM;
  auto* x = new (std::nothrow) MOVIE_AUDIO_EXTRACTION;
  if (!x) return MOVIE_ERR_PARAM;
  x->movie = m;
  x->format = asked;
  x->packet = av_packet_alloc();
  x->frame = av_frame_alloc();
  u32 channels = 0;
  for (size_t i = 0; i < m->tracks.size(); ++i) {
    const MOVIE_TRACK& t = m->tracks[i];
    if (!t.enabled || t.media.handler != FOURCC("soun") || t.media.descs.empty() || !t.media.timeScale) continue;
    const MOVIE_SAMPLE_DESC& d = t.media.descs[0];
    // One track without a codec fails the whole session rather than going missing from the mix.
    if (!MovieSoundCodec(d)) {
      delete x;
      return MOVIE_ERR_NO_CODEC;
    }
    Feed f;
    f.track = i;
    f.mediaScale = t.media.timeScale;
    f.outChannels = asked.discrete ? std::max<int>(1, d.channels) : asked.channels;
    channels += u32(f.outChannels);
    x->feeds.push_back(std::move(f));
  }
  // At least one channel even with no feeds, so a fill never divides by a zero frame size.
  if (asked.discrete) x->format.channels = u16(std::clamp<u32>(channels, 1, 64));
  if (!x->packet || !x->frame) {
    delete x;
    return MOVIE_ERR_PARAM;
  }
  for (Feed& f : x->feeds) Seek(x, f);
  *out = x;
  return MOVIE_OK;
}

MOVIE_AUDIO_FORMAT MOVIE_AUDIO_EXTRACTION_FORMAT(const MOVIE_AUDIO_EXTRACTION* x) { return x ? x->format : MOVIE_AUDIO_FORMAT{}; }

// Each feed is sought afresh, even for an unchanged time, so queued sound is discarded.
void MOVIE_AUDIO_EXTRACTION_SET_TIME(MOVIE_AUDIO_EXTRACTION* x, u64 sampleFrame) {
  if (!x) return;
  x->time = sampleFrame;
  for (Feed& f : x->feeds) Seek(x, f);
}

u64 MOVIE_AUDIO_EXTRACTION_GET_TIME(const MOVIE_AUDIO_EXTRACTION* x) { return x ? x->time : 0; }

// Gives up to the asked frames, limited by capacity. Feeds that run short leave zeros, and the
// time still advances; MOVIE_AUDIO_END means no feed had any sound for this span.
i32 MOVIE_AUDIO_EXTRACTION_FILL(MOVIE_AUDIO_EXTRACTION* x, u32 frames, void* out, u32 capacity, u32* bytes) {
  if (bytes) *bytes = 0;
  if (!x || !out) return MOVIE_ERR_PARAM;
  const u32 channels = x->format.channels;
  const u32 frameBytes = channels * (x->format.bits / 8u);
  frames = std::min(frames, capacity / frameBytes);
  // 64-bit sums let several full-scale tracks add up without wrapping; they are clamped only when
  // written.
  std::vector<i64> mix(size_t(frames) * channels, 0);
  bool real = false;
  u32 first = 0;  // the first output channel of the feed (discrete)
  for (Feed& f : x->feeds) {
    const size_t want = size_t(frames) * size_t(f.outChannels);
    // A decode may add nothing, as when a seek's skip swallows it, so this repeats until there is
    // enough or the feed ends.
    while (f.queue.size() < want && !f.ended) {
      const i32 err = DecodeNext(x, f);
      if (err != MOVIE_OK) return err;
    }
    const size_t have = std::min(want, f.queue.size());
    if (have) real = true;
    for (size_t i = 0; i < have; ++i) {
      const size_t frame = i / size_t(f.outChannels), ch = i % size_t(f.outChannels);
      // Discrete feeds sit side by side: after a stereo feed, a mono one has first = 2, and its
      // frame 5 lands at 5 * 3 + 2 = 17.
      mix[frame * channels + (x->format.discrete ? first : 0) + ch] += f.queue[i];
    }
    // Frames decoded beyond this span stay queued for the next fill.
    f.queue.erase(f.queue.begin(), f.queue.begin() + i64(have));
    if (x->format.discrete) first += u32(f.outChannels);
  }
  u8* p = static_cast<u8*>(out);
  const bool little = x->format.littleEndian;
  for (i64 v : mix) {
    Put(p, i32(std::clamp<i64>(v, INT32_MIN, INT32_MAX)), x->format.bits, little);
    p += x->format.bits / 8;
  }
  x->time += frames;
  if (bytes) *bytes = frames * frameBytes;
  return real ? i32(MOVIE_OK) : i32(MOVIE_AUDIO_END);
}

void MOVIE_AUDIO_EXTRACTION_END(MOVIE_AUDIO_EXTRACTION** x) {
  if (!x || !*x) return;
  delete *x;
  *x = nullptr;
}

// Appends samples end to end after the existing ones, replacing their decode times. After an end
// of 3000, two samples of 1000 start at 3000 and 4000.
i32 MOVIE_MEDIA_ADD_SAMPLES(MOVIE_MEDIA* media, const std::vector<MOVIE_SAMPLE>& samples) {
  if (!media) return MOVIE_ERR_PARAM;
  i64 at = media->samples.empty() ? 0 : media->samples.back().decodeTime + i64(media->samples.back().duration);
  i64 end = at;
  // Everything is checked before anything is added, so a bad sample or an overflowing total leaves
  // the media unchanged.
  for (const MOVIE_SAMPLE& s : samples) {
    if (s.descIndex == 0 || s.descIndex > media->descs.size() || s.count == 0 ||
        __builtin_add_overflow(end, i64(s.duration), &end))
      return MOVIE_ERR_PARAM;
  }
  for (MOVIE_SAMPLE s : samples) {
    s.decodeTime = at;
    at += s.duration;
    media->samples.push_back(s);
  }
  // The duration only grows: a longer one already set is kept.
  media->duration = std::max<u64>(media->duration, u64(at));
  return MOVIE_OK;
}
