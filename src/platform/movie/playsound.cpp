// Feeding the enabled sound tracks of a playing movie to sound channels.
#include "platform/movie/playsound.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "platform/movie/model_internal.h"
#include "platform/movie/play.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

constexpr u32 kBlocksAhead = 3;

// Sample i of channel ch as -1 to 1.
f64 Value(const AVFrame* f, int ch, int i) {
  const int n = f->ch_layout.nb_channels;
  const AVSampleFormat fmt = AVSampleFormat(f->format);
  const bool planar = av_sample_fmt_is_planar(fmt);
  const u8* p = planar ? f->extended_data[ch] : f->extended_data[0];
  const int at = planar ? i : i * n + ch;
  switch (av_get_packed_sample_fmt(fmt)) {
    case AV_SAMPLE_FMT_U8: return (p[at] - 128) / 128.0;
    case AV_SAMPLE_FMT_S16: return reinterpret_cast<const i16*>(p)[at] / 32768.0;
    case AV_SAMPLE_FMT_S32: return reinterpret_cast<const i32*>(p)[at] / 2147483648.0;
    case AV_SAMPLE_FMT_FLT: return reinterpret_cast<const f32*>(p)[at];
    case AV_SAMPLE_FMT_DBL: return reinterpret_cast<const f64*>(p)[at];
    default: return 0;
  }
}

i16 ToS16(f64 v) { return i16(std::clamp(std::lround(v * 32768.0), -32768L, 32767L)); }

struct Feed {
  size_t track = 0;
  SND_CHANNEL* channel = nullptr;
  std::deque<std::vector<i16>> buffers;  // queued, oldest first
  std::atomic<u32> done{0};              // buffers completed, not yet freed
  u32 rate = 0;                          // the format given to the channel
};

void Done(SND_CHANNEL*, void* user) { static_cast<Feed*>(user)->done.fetch_add(1); }

}  // namespace

struct MOVIE_SOUND {
  MOVIE_MODEL* movie = nullptr;
  SND_DEVICE* device = nullptr;
  std::vector<std::unique_ptr<Feed>> feeds;
  i32 rate = 0;            // the rate the queues were fed at
  i64 from = -1, next = -1;  // movie times: the first fed, the end of the last block
};

namespace {

void Drop(MOVIE_SOUND* s) {
  for (auto& f : s->feeds) {
    SND_CHANNEL_STOP(f->channel);
    f->buffers.clear();
    f->done = 0;
  }
  s->from = s->next = -1;
}

// Decodes the track's sound of movie times [from, to) as 16-bit stereo.
i32 Decode(MOVIE_MODEL* m, Feed& f, i64 from, i64 to, std::vector<i16>* out, u32* rate) {
  const MOVIE_TRACK& t = m->tracks[f.track];
  const MOVIE_MEDIA& media = t.media;
  out->clear();
  const i64 a = MOVIE_TRACK_MEDIA_TIME(m, t, from);
  if (a < 0 || media.samples.empty()) return MOVIE_OK;
  const i64 b = a + i64((__int128)(to - from) * media.timeScale / m->timeScale);
  if (b <= a) return MOVIE_OK;
  return MovieDecodeSound(m, f.track, a, b - 1, [&](const AVFrame* frame, i64 start) {
    const int ch = frame->ch_layout.nb_channels;
    const f64 perTick = frame->sample_rate > 0 ? f64(frame->sample_rate) / media.timeScale : 1;
    *rate = u32(frame->sample_rate);
    for (int k = 0; k < frame->nb_samples && ch > 0; ++k) {
      // The k-th frame's media time, rounded down as the block bounds are.
      const i64 when = start + i64(std::floor(k / perTick));
      if (when < a || when >= b) continue;
      out->push_back(ToS16(Value(frame, 0, k)));
      out->push_back(ToS16(Value(frame, ch > 1 ? 1 : 0, k)));
    }
  });
}

// Left and right 8.8 levels from the track's and the movie's volume and the
// track's balance (negative: to the left).
u32 Levels(const MOVIE_MODEL* m, const MOVIE_TRACK& t) {
  const f64 v = std::max(0, int(t.volume)) / 256.0 * std::max(0, int(m->volume)) / 256.0;
  const f64 bal = std::clamp(t.balance / 256.0, -1.0, 1.0);
  const f64 l = v * (bal > 0 ? 1 - bal : 1), r = v * (bal < 0 ? 1 + bal : 1);
  const auto fixed = [](f64 x) { return u32(std::min(0xFFFFL, std::lround(x * 256))); };
  return fixed(l) << 16 | fixed(r);
}

}  // namespace

MOVIE_SOUND* MOVIE_SOUND_NEW(MOVIE_MODEL* m, SND_DEVICE* device) {
  if (!m || !device) return nullptr;
  auto s = std::make_unique<MOVIE_SOUND>();
  s->movie = m;
  s->device = device;
  for (size_t i = 0; i < m->tracks.size(); ++i) {
    if (m->tracks[i].media.handler != FOURCC("soun")) continue;
    auto f = std::make_unique<Feed>();
    f->track = i;
    f->channel = SND_CHANNEL_NEW(device, SND_ROUTE_BOTH, Done, f.get());
    if (!f->channel) {
      MOVIE_SOUND* raw = s.release();
      MOVIE_SOUND_FREE(&raw);
      return nullptr;
    }
    s->feeds.push_back(std::move(f));
  }
  return s.release();
}

i32 MOVIE_SOUND_TASK(MOVIE_SOUND* s) {
  if (!s) return MOVIE_ERR_PARAM;
  MOVIE_MODEL* m = s->movie;
  const i32 rate = MOVIE_TIMEBASE_GET_RATE(m);
  const i64 now = MOVIE_TIMEBASE_GET_TIME(m);
  if (rate <= 0 || rate != s->rate || (s->from >= 0 && (now < s->from || now > s->next))) Drop(s);
  s->rate = rate;
  if (rate <= 0) return MOVIE_OK;
  if (s->next < 0) s->from = s->next = now;
  // Completed buffers go, oldest first.
  for (auto& f : s->feeds)
    for (u32 n = f->done.exchange(0); n && !f->buffers.empty(); --n) f->buffers.pop_front();
  const i64 block = std::max<i64>(1, m->timeScale / 10);
  i64 end;
  MOVIE_TIMEBASE_SEGMENT(m, nullptr, &end);
  i32 first = MOVIE_OK;
  while (s->next < end && !s->feeds.empty() && SND_CHANNEL_QUEUED(s->feeds[0]->channel) < kBlocksAhead) {
    const i64 to = std::min(end, s->next + block);
    for (auto& f : s->feeds) {
      const MOVIE_TRACK& t = m->tracks[f->track];
      std::vector<i16> pcm;
      u32 sampleRate = f->rate;
      i32 err = t.enabled ? Decode(m, *f, s->next, to, &pcm, &sampleRate) : MOVIE_OK;
      if (err != MOVIE_OK && first == MOVIE_OK) first = err;
      if (pcm.empty()) {
        // Silence keeps the tracks side by side: a block of the track's length.
        if (!sampleRate) sampleRate = 48000;
        pcm.assign(size_t((to - s->next) * i64(sampleRate) / m->timeScale) * 2, 0);
      }
      if (sampleRate != f->rate) {
        SND_CHANNEL_FORMAT(f->channel, sampleRate << 16, 2, SND_ENC_S16LE);
        f->rate = sampleRate;
      }
      SND_CHANNEL_VOLUME(f->channel, Levels(m, t));
      SND_CHANNEL_PITCH(f->channel, u32(rate));
      if (pcm.empty()) continue;
      f->buffers.push_back(std::move(pcm));
      SND_CHANNEL_PLAY(f->channel, f->buffers.back().data(), u32(f->buffers.back().size() / 2));
    }
    s->next = to;
  }
  return first;
}

void MOVIE_SOUND_FREE(MOVIE_SOUND** s) {
  if (!s || !*s) return;
  for (auto& f : (*s)->feeds) SND_CHANNEL_KILL(f->channel);
  delete *s;
  *s = nullptr;
}
