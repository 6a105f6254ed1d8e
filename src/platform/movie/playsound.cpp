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

// Half a second ahead: the movie object feeds at its movie tasks, 15 ticks apart.
constexpr u32 kBlocksAhead = 5;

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

constexpr u32 kMaxChannels = 64;  // a label record holds 64

struct Feed {
  size_t track = 0;
  SND_CHANNEL* channel = nullptr;
  std::deque<std::vector<i16>> buffers;  // queued, oldest first
  std::atomic<u32> done{0};              // buffers completed, not yet freed
  u32 rate = 0;                          // the format given to the channel
};

void Done(SND_CHANNEL*, void* user) { static_cast<Feed*>(user)->done.fetch_add(1); }

// What was fed for movie times [from, to): the mix's peaks and, per sound
// track (in feed order), its channels' peaks.
struct Block {
  i64 from = 0, to = 0;
  f32 mix[2] = {0, 0};
  std::vector<std::vector<f32>> tracks;
};

// The two sides' gains of a label at channel position i.
void Sides(u32 label, u32 i, f64* l, f64* r) {
  *l = *r = 0;
  u32 place = UINT32_MAX;
  if (label >= 0x10000 && label <= 0x1FFFF) place = label - 0x10000;
  else if (label == 0xFFFFFFFF) place = i;
  switch (place != UINT32_MAX ? (place == 0 ? 1u : place == 1 ? 2u : 0u) : label) {
    case 1: case 5: *l = 1; break;
    case 2: case 6: *r = 1; break;
    case 3: case 42: *l = *r = 1; break;
    default: break;
  }
}

}  // namespace

u32 MOVIE_SOUND_CHANNELS(const MOVIE_TRACK& t) {
  u32 n = 0;
  for (const MOVIE_SAMPLE_DESC& d : t.media.descs) n = std::max<u32>(n, d.channels);
  return std::min<u32>(std::max<u32>(n, u32(t.channelLabels.size())), kMaxChannels);
}

std::vector<u32> MOVIE_SOUND_LABELS(const MOVIE_TRACK& t) {
  const u32 n = MOVIE_SOUND_CHANNELS(t);
  std::vector<u32> labels(n);
  for (u32 i = 0; i < n; ++i)
    labels[i] = i < t.channelLabels.size() ? t.channelLabels[i] : n == 1 ? 42 : i == 0 ? 1 : i == 1 ? 2 : 0x10000 + i;
  return labels;
}

struct MOVIE_SOUND {
  MOVIE_MODEL* movie = nullptr;
  SND_DEVICE* device = nullptr;
  std::vector<std::unique_ptr<Feed>> feeds;
  std::deque<Block> blocks;  // fed and not yet past, oldest first
  i32 rate = 0;              // the rate the queues were fed at
  i64 from = -1, next = -1;  // movie times: the first fed, the end of the last block
};

namespace {

void Drop(MOVIE_SOUND* s) {
  for (auto& f : s->feeds) {
    SND_CHANNEL_STOP(f->channel);
    f->buffers.clear();
    f->done = 0;
  }
  s->blocks.clear();
  s->from = s->next = -1;
}

// Channels for the sound tracks that have none yet. 0 without memory.
bool Sync(MOVIE_SOUND* s) {
  const MOVIE_MODEL* m = s->movie;
  for (size_t i = 0; i < m->tracks.size(); ++i) {
    if (m->tracks[i].media.handler != FOURCC("soun")) continue;
    bool have = false;
    for (const auto& f : s->feeds) have = have || f->track == i;
    if (have) continue;
    auto f = std::make_unique<Feed>();
    f->track = i;
    if (s->device) {
      f->channel = SND_CHANNEL_NEW(s->device, SND_ROUTE_BOTH, Done, f.get());
      if (!f->channel) return false;
    }
    s->feeds.push_back(std::move(f));
  }
  return true;
}

// Decodes the track's sound of movie times [from, to) mixed to 16-bit
// stereo by its labels; peaks gets each channel's peak.
i32 Decode(MOVIE_MODEL* m, Feed& f, i64 from, i64 to, std::vector<i16>* out, u32* rate, std::vector<f32>* peaks) {
  const MOVIE_TRACK& t = m->tracks[f.track];
  const MOVIE_MEDIA& media = t.media;
  out->clear();
  const i64 a = MOVIE_TRACK_MEDIA_TIME(m, t, from);
  if (a < 0 || media.samples.empty()) return MOVIE_OK;
  const i64 b = a + i64((__int128)(to - from) * media.timeScale / m->timeScale);
  if (b <= a) return MOVIE_OK;
  const std::vector<u32> labels = MOVIE_SOUND_LABELS(t);
  // Each block is decoded afresh: compressed sound (MP3, AAC) starts 100 ms
  // early, so that what the decoder needs from the packets before the block
  // (MP3's bit reservoir, overlapping windows) is there; the lead is dropped.
  const MOVIE_SAMPLE_DESC& d = media.descs.empty() ? MOVIE_SAMPLE_DESC{} : media.descs[0];
  const bool pcm = d.format == FOURCC("sowt") || d.format == FOURCC("twos") || d.format == FOURCC("in24") ||
                   d.format == FOURCC("in32") || d.format == FOURCC("fl32") || d.format == FOURCC("raw ");
  const i64 lead = pcm ? 0 : i64(media.timeScale) / 10;
  return MovieDecodeSound(m, f.track, a - lead, b - 1, [&](const AVFrame* frame, i64 start) {
    const int ch = std::min<int>(frame->ch_layout.nb_channels, int(kMaxChannels));
    const f64 perTick = frame->sample_rate > 0 ? f64(frame->sample_rate) / media.timeScale : 1;
    *rate = u32(frame->sample_rate);
    if (peaks->size() < size_t(std::max(ch, 0))) peaks->resize(size_t(ch), 0);
    std::vector<f64> gl(size_t(std::max(ch, 0))), gr(gl.size());
    for (int c = 0; c < ch; ++c) {
      // A decoded stream with more channels than labels: one more by place.
      const u32 label = size_t(c) < labels.size() ? labels[size_t(c)] : 0x10000 + u32(c);
      Sides(label, u32(c), &gl[size_t(c)], &gr[size_t(c)]);
    }
    for (int k = 0; k < frame->nb_samples && ch > 0; ++k) {
      // The k-th frame's media time, rounded down as the block bounds are.
      const i64 when = start + i64(std::floor(k / perTick));
      if (when < a || when >= b) continue;
      f64 l = 0, r = 0;
      for (int c = 0; c < ch; ++c) {
        const f64 v = Value(frame, c, k);
        (*peaks)[size_t(c)] = std::max((*peaks)[size_t(c)], f32(std::fabs(v)));
        l += v * gl[size_t(c)];
        r += v * gr[size_t(c)];
      }
      out->push_back(ToS16(l));
      out->push_back(ToS16(r));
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

// The block fed for the time base's time, or null.
const Block* Now(MOVIE_SOUND* s) {
  const i64 now = MOVIE_TIMEBASE_GET_TIME(s->movie);
  for (const Block& b : s->blocks)
    if (now >= b.from && now < b.to) return &b;
  // At the end of what was fed (the last block's end, an end of the movie).
  if (!s->blocks.empty() && now == s->blocks.back().to) return &s->blocks.back();
  return nullptr;
}

}  // namespace

MOVIE_SOUND* MOVIE_SOUND_NEW(MOVIE_MODEL* m, SND_DEVICE* device) {
  if (!m) return nullptr;
  auto s = std::make_unique<MOVIE_SOUND>();
  s->movie = m;
  s->device = device;
  if (!Sync(s.get())) {
    MOVIE_SOUND* raw = s.release();
    MOVIE_SOUND_FREE(&raw);
    return nullptr;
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
  // A track added since plays from the next block on.
  if (!Sync(s)) return MOVIE_ERR_PARAM;
  if (s->next < 0) s->from = s->next = now;
  // Completed buffers go, oldest first; so do the levels of blocks played.
  for (auto& f : s->feeds)
    for (u32 n = f->done.exchange(0); n && !f->buffers.empty(); --n) f->buffers.pop_front();
  while (s->blocks.size() > 1 && s->blocks.front().to <= now) s->blocks.pop_front();
  const i64 block = std::max<i64>(1, m->timeScale / 10);
  i64 end;
  MOVIE_TIMEBASE_SEGMENT(m, nullptr, &end);
  i32 first = MOVIE_OK;
  // With a device the channels' queues pace the feeding; without one the
  // blocks are decoded (for their levels) as far ahead of the time base.
  auto ahead = [&] {
    if (s->device) return SND_CHANNEL_QUEUED(s->feeds[0]->channel) < kBlocksAhead;
    return s->next < now + i64(kBlocksAhead) * block;
  };
  while (s->next < end && !s->feeds.empty() && ahead()) {
    const i64 to = std::min(end, s->next + block);
    Block levels;
    levels.from = s->next;
    levels.to = to;
    std::vector<f64> mixL, mixR;
    for (auto& f : s->feeds) {
      const MOVIE_TRACK& t = m->tracks[f->track];
      std::vector<i16> pcm;
      std::vector<f32> peaks;
      u32 sampleRate = f->rate;
      i32 err = t.enabled ? Decode(m, *f, s->next, to, &pcm, &sampleRate, &peaks) : MOVIE_OK;
      if (err != MOVIE_OK && first == MOVIE_OK) first = err;
      peaks.resize(MOVIE_SOUND_CHANNELS(t), 0);
      levels.tracks.push_back(std::move(peaks));
      if (pcm.empty()) {
        // Silence keeps the tracks side by side: a block of the track's length.
        if (!sampleRate) sampleRate = 48000;
        pcm.assign(size_t((to - s->next) * i64(sampleRate) / m->timeScale) * 2, 0);
      }
      if (sampleRate != f->rate) {
        if (f->channel) SND_CHANNEL_FORMAT(f->channel, sampleRate << 16, 2, SND_ENC_S16LE);
        f->rate = sampleRate;
      }
      const u32 gains = Levels(m, t);
      SND_CHANNEL_VOLUME(f->channel, gains);
      SND_CHANNEL_PITCH(f->channel, u32(rate));
      // The movie's mix, as the device adds the tracks up; a track at another
      // rate is laid over the others by place.
      const size_t frames = pcm.size() / 2;
      if (mixL.empty()) mixL.assign(frames, 0), mixR.assign(frames, 0);
      const f64 gl = (gains >> 16) / 256.0, gr = (gains & 0xFFFF) / 256.0;
      for (size_t i = 0; i < mixL.size() && frames; ++i) {
        const size_t j = std::min(frames - 1, i * frames / mixL.size());
        mixL[i] += pcm[2 * j] * gl;
        mixR[i] += pcm[2 * j + 1] * gr;
      }
      if (pcm.empty() || !f->channel) continue;
      f->buffers.push_back(std::move(pcm));
      SND_CHANNEL_PLAY(f->channel, f->buffers.back().data(), u32(f->buffers.back().size() / 2));
    }
    for (size_t i = 0; i < mixL.size(); ++i) {
      levels.mix[0] = std::max(levels.mix[0], f32(std::min(1.0, std::fabs(mixL[i]) / 32768.0)));
      levels.mix[1] = std::max(levels.mix[1], f32(std::min(1.0, std::fabs(mixR[i]) / 32768.0)));
    }
    s->blocks.push_back(std::move(levels));
    s->next = to;
  }
  return first;
}

SND_DEVICE* MOVIE_SOUND_DEVICE(const MOVIE_SOUND* s) { return s ? s->device : nullptr; }

u8 MOVIE_SOUND_MIX_LEVELS(MOVIE_SOUND* s, f32 levels[2]) {
  if (!s) return 0;
  const Block* b = Now(s);
  levels[0] = b ? b->mix[0] : 0;
  levels[1] = b ? b->mix[1] : 0;
  return 1;
}

u32 MOVIE_SOUND_TRACK_LEVELS(MOVIE_SOUND* s, size_t track, f32* levels, u32 max) {
  if (!s || track >= s->movie->tracks.size() || s->movie->tracks[track].media.handler != FOURCC("soun")) return 0;
  const u32 n = std::min(max, MOVIE_SOUND_CHANNELS(s->movie->tracks[track]));
  const Block* b = Now(s);
  for (u32 c = 0; c < n; ++c) {
    levels[c] = 0;
    if (!b) continue;
    for (size_t k = 0; k < s->feeds.size() && k < b->tracks.size(); ++k)
      if (s->feeds[k]->track == track && c < b->tracks[k].size()) levels[c] = b->tracks[k][c];
  }
  return n;
}

void MOVIE_SOUND_FREE(MOVIE_SOUND** s) {
  if (!s || !*s) return;
  for (auto& f : (*s)->feeds) SND_CHANNEL_KILL(f->channel);
  delete *s;
  *s = nullptr;
}
