// The mixer: each device's channels, their buffers, format conversion to
// 16-bit stereo, rate conversion through libswresample, volume and peaks.
#include <algorithm>
#include <chrono>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "platform/sound/internal.h"

namespace {

i32 Sample(const u8* p, u32 encoding) {
  switch (encoding) {
    case SND_ENC_U8: return (i32(p[0]) - 128) * 256;
    case SND_ENC_S8: return i32(i8(p[0])) * 256;
    case SND_ENC_S16BE: return i16(u16(p[0] << 8 | p[1]));
    default: return i16(u16(p[1] << 8 | p[0]));
  }
}

// frames of the channel's samples to stereo i16; a mono source goes to both
// sides, channels beyond the second are left out. One loop per encoding.
template <u32 kEncoding>
void ToStereoAs(const u8* src, u32 step, u32 width, bool mono, u32 frames, i16* out) {
  for (u32 i = 0; i < frames; ++i, src += step) {
    const i32 l = Sample(src, kEncoding);
    out[2 * i] = i16(l);
    out[2 * i + 1] = i16(mono ? l : Sample(src + width, kEncoding));
  }
}

void ToStereo(const SND_CHANNEL* c, const u8* src, u32 frames, i16* out) {
  const u32 step = c->frameBytes, width = c->frameBytes / c->channels;
  const bool mono = c->channels == 1;
  switch (c->encoding) {
    case SND_ENC_S16LE:
      // This host's own order: the stereo pair is copied as it stands.
      if (c->channels == 2) {
        std::memcpy(out, src, size_t(frames) * 4);
        return;
      }
      return ToStereoAs<SND_ENC_S16LE>(src, step, width, mono, frames, out);
    case SND_ENC_S16BE: return ToStereoAs<SND_ENC_S16BE>(src, step, width, mono, frames, out);
    case SND_ENC_S8: return ToStereoAs<SND_ENC_S8>(src, step, width, mono, frames, out);
    default: return ToStereoAs<SND_ENC_U8>(src, step, width, mono, frames, out);
  }
}

// The rate the channel's samples are pulled at, 16.16 Hz.
u64 PullRate16(const SND_CHANNEL* c) { return (u64(c->rate16) * c->pitch16) >> 16; }

void FreeSwr(SND_CHANNEL* c) {
  if (c->swr) swr_free(&c->swr);
  c->swrInRate = 0;
}

bool EnsureSwr(SND_CHANNEL* c, u32 inRate, u32 outRate) {
  if (c->swr && c->swrInRate == inRate) return true;
  FreeSwr(c);
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  if (swr_alloc_set_opts2(&c->swr, &stereo, AV_SAMPLE_FMT_S16, int(outRate), &stereo, AV_SAMPLE_FMT_S16,
                          int(inRate), 0, nullptr) < 0 ||
      swr_init(c->swr) < 0) {
    FreeSwr(c);
    return false;
  }
  c->swrInRate = inRate;
  return true;
}

// Takes the front buffer off once it is consumed and completes it.
void Advance(SND_CHANNEL* c, u32 frames) {
  c->consumed += frames;
  if (c->queue.empty() || c->consumed < c->queue.front().frames) return;
  c->queue.pop_front();
  c->consumed = 0;
  c->queued.fetch_sub(1);
  if (c->done) c->done(c, c->user);  // may queue the next buffer or stop
}

// Fills out with up to n stereo frames of the channel; answers how many.
// At the device's own rate: hands each stretch of the queued buffers to
// take(samples, frames, frames done before it) and completes the buffers
// used up; answers the frames taken, at most n.
template <class Take>
u32 Walk(SND_CHANNEL* c, u32 n, Take take) {
  u32 got = 0;
  while (got < n && !c->queue.empty()) {
    const SND_CHANNEL::Buffer b = c->queue.front();
    const u32 k = std::min(n - got, b.frames - c->consumed);
    take(b.samples + u64(c->consumed) * c->frameBytes, k, got);
    got += k;
    c->blockPos = got;
    Advance(c, k);
  }
  return got;
}

bool Direct(const SND_CHANNEL* c, u32 deviceRate) { return PullRate16(c) == u64(deviceRate) << 16 && !c->swr; }

u32 Produce(SND_CHANNEL* c, i16* out, u32 n, u32 deviceRate) {
  u32 got = 0;
  const u64 pull16 = PullRate16(c);
  if (Direct(c, deviceRate))
    return Walk(c, n, [&](const u8* src, u32 k, u32 at) { ToStereo(c, src, k, out + 2 * at); });
  const u32 inRate = u32(std::max<u64>(1, (pull16 + 0x8000) >> 16));
  if (!EnsureSwr(c, inRate, deviceRate)) return 0;
  i16 in[2 * 1024];
  const u8* dummy = reinterpret_cast<const u8*>(in);
  while (got < n) {
    // What the converter still holds comes first.
    u8* o = reinterpret_cast<u8*>(out + 2 * got);
    int r = swr_convert(c->swr, &o, int(n - got), &dummy, 0);
    if (r > 0) got += u32(r);
    if (got >= n || c->queue.empty()) break;
    const SND_CHANNEL::Buffer b = c->queue.front();
    const u64 want = (u64(n - got) * inRate + deviceRate - 1) / deviceRate;
    const u32 take = u32(std::min<u64>({want, b.frames - c->consumed, 1024}));
    ToStereo(c, b.samples + u64(c->consumed) * c->frameBytes, take, in);
    const u8* ip = reinterpret_cast<const u8*>(in);
    o = reinterpret_cast<u8*>(out + 2 * got);
    r = swr_convert(c->swr, &o, int(n - got), &ip, int(take));
    if (r > 0) got += u32(r);
    c->blockPos = got;
    Advance(c, take);
  }
  // Back at the device's own rate: let the converter drain first.
  if (pull16 == u64(deviceRate) << 16 && c->swr && swr_get_out_samples(c->swr, 0) <= 0) FreeSwr(c);
  return got;
}

u8 Peak(i32 v) { return u8(std::min(255, std::abs(v) >> 7)); }

void MixChannel(SND_DEVICE* d, SND_CHANNEL* c, u32 n) {
  if (c->hold.load() || !c->rate16 || (c->queue.empty() && !c->swr)) {
    c->peakLeft = c->peakRight = 0;
    return;
  }
  c->blockPos = 0;
  const u32 vol = c->volume.load();
  const i32 vl = i32(vol >> 16), vr = i32(vol & 0xFFFF);
  i32 pl = 0, pr = 0;
  int* acc = d->mix.data();
  if (Direct(c, d->rate) && c->encoding == SND_ENC_S16LE && c->channels == 2 && c->route == SND_ROUTE_BOTH &&
      vol == 0x01000100) {
    // The common case: samples in this host's order, at unity, added
    // straight from the caller's buffer.
    Walk(c, n, [&](const u8* src, u32 k, u32 at) {
      const i16* in = reinterpret_cast<const i16*>(src);
      int* a = acc + 2 * at;
      for (u32 i = 0; i < 2 * k; i += 2) {
        const i32 l = in[i], r = in[i + 1];
        a[i] += l;
        a[i + 1] += r;
        pl = std::max(pl, l < 0 ? -l : l);
        pr = std::max(pr, r < 0 ? -r : r);
      }
    });
    c->peakLeft = Peak(pl);
    c->peakRight = Peak(pr);
    return;
  }
  if (d->block.size() < size_t(n) * 2) d->block.resize(size_t(n) * 2);
  const u32 got = Produce(c, d->block.data(), n, d->rate);
  const i16* in = d->block.data();
  if (c->route == SND_ROUTE_BOTH && vl == 0x100 && vr == 0x100) {
    // Unity on both sides, the common case.
    for (u32 i = 0; i < 2 * got; i += 2) {
      const i32 l = in[i], r = in[i + 1];
      acc[i] += l;
      acc[i + 1] += r;
      pl = std::max(pl, l < 0 ? -l : l);
      pr = std::max(pr, r < 0 ? -r : r);
    }
  } else {
    for (u32 i = 0; i < got; ++i) {
      i32 l = in[2 * i], r = in[2 * i + 1];
      if (c->route == SND_ROUTE_LEFT) l = (l + r) / 2, r = 0;
      if (c->route == SND_ROUTE_RIGHT) r = (l + r) / 2, l = 0;
      l = (l * vl) >> 8;
      r = (r * vr) >> 8;
      acc[2 * i] += l;
      acc[2 * i + 1] += r;
      pl = std::max(pl, std::abs(l));
      pr = std::max(pr, std::abs(r));
    }
  }
  c->peakLeft = Peak(pl);
  c->peakRight = Peak(pr);
}

}  // namespace

void _SND_MIX(SND_DEVICE* d, i16* out, u32 frames) {
  const auto t0 = std::chrono::steady_clock::now();
  std::lock_guard<std::recursive_mutex> g(d->lock);
  d->mixer = std::this_thread::get_id();
  d->mix.assign(size_t(frames) * 2, 0);
  // By index: a completion may add or remove channels of this device.
  for (size_t i = 0; i < d->channels.size(); ++i) MixChannel(d, d->channels[i], frames);
  for (u32 i = 0; i < 2 * frames; ++i) out[i] = i16(std::clamp(d->mix[i], -32768, 32767));
  d->frames += frames;
  d->mixer = std::thread::id();
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double span = double(frames) / d->rate;
  d->cpuLoad = span > 0 ? u32(std::min(100.0, took / span * 100.0)) : 0;
}

SND_CHANNEL* SND_CHANNEL_NEW(SND_DEVICE* d, u32 route, SND_DONE done, void* user) {
  if (!d) return nullptr;
  auto* c = new (std::nothrow) SND_CHANNEL;
  if (!c) return nullptr;
  c->device = d;
  c->route = route;
  c->done = done;
  c->user = user;
  std::lock_guard<std::recursive_mutex> g(d->lock);
  d->channels.push_back(c);
  return c;
}

u8 SND_CHANNEL_FORMAT(SND_CHANNEL* c, u32 rate16, u16 channels, u32 encoding) {
  if (!c) return 0;
  SND_CHANNEL_STOP(c);
  if (!channels || encoding < SND_ENC_U8 || encoding > SND_ENC_S16LE || !rate16) return 0;
  std::lock_guard<std::recursive_mutex> g(c->device->lock);
  c->rate16 = rate16;
  c->channels = channels;
  c->encoding = encoding;
  c->frameBytes = u32(channels) * (encoding >= SND_ENC_S16BE ? 2 : 1);
  FreeSwr(c);
  return 1;
}

u8 SND_CHANNEL_PLAY(SND_CHANNEL* c, const void* samples, u32 frames) {
  if (!c || !samples || !frames) return 0;
  std::lock_guard<std::recursive_mutex> g(c->device->lock);
  if (!c->rate16) return 0;
  c->queue.push_back({static_cast<const u8*>(samples), frames});
  c->queued.fetch_add(1);
  return 1;
}

void SND_CHANNEL_STOP(SND_CHANNEL* c) {
  if (!c) return;
  // Taking the lock waits for a mix, and with it any completion, to end.
  std::lock_guard<std::recursive_mutex> g(c->device->lock);
  c->queue.clear();
  c->consumed = 0;
  c->queued = 0;
  FreeSwr(c);
  c->peakLeft = c->peakRight = 0;
}

void SND_CHANNEL_HOLD(SND_CHANNEL* c, u8 on) {
  if (c) c->hold = on ? 1 : 0;
}

u8 SND_CHANNEL_PITCH(SND_CHANNEL* c, u32 pitch16) {
  if (!c || !pitch16) return 0;
  std::lock_guard<std::recursive_mutex> g(c->device->lock);
  c->pitch16 = pitch16;
  return 1;
}

void SND_CHANNEL_VOLUME(SND_CHANNEL* c, u32 volume) {
  if (c) c->volume = volume;
}

void SND_CHANNEL_LEVELS(SND_CHANNEL* c, u8* left, u8* right) {
  const bool on = c && c->queued.load() && !c->hold.load();
  if (left) *left = on ? c->peakLeft.load() : 0;
  if (right) *right = on ? c->peakRight.load() : 0;
}

SND_DEVICE* SND_CHANNEL_DEVICE(SND_CHANNEL* c) { return c ? c->device : nullptr; }

u64 SND_CHANNEL_NOW(SND_CHANNEL* c) {
  if (!c) return 0;
  SND_DEVICE* d = c->device;
  if (d->mixer.load() == std::this_thread::get_id()) return d->frames.load() + c->blockPos;
  return d->frames.load();
}

u32 SND_CHANNEL_QUEUED(SND_CHANNEL* c) { return c ? c->queued.load() : 0; }

void SND_CHANNEL_KILL(SND_CHANNEL* c) {
  if (!c) return;
  SND_DEVICE* d = c->device;
  {
    std::lock_guard<std::recursive_mutex> g(d->lock);
    d->channels.erase(std::remove(d->channels.begin(), d->channels.end(), c), d->channels.end());
    FreeSwr(c);
  }
  delete c;
}
