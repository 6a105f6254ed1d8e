// Timecode media: 'tmcd' definitions and the frame numbers their samples
// hold.
#include <algorithm>

#include "platform/movie/extract.h"

namespace {

u32 Be32(const u8* p) { return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3]; }
void PutBe32(std::vector<u8>& v, size_t at, u32 x) {
  for (int i = 0; i < 4; ++i) v[at + size_t(i)] = u8(x >> (24 - 8 * i));
}

// Labels skipped each minute in drop-frame counting (none at rates that
// have no drop-frame form).
u32 Dropped(const MOVIE_TC_DEF& d) {
  if (!(d.flags & 1)) return 0;
  return d.framesPerSecond >= 60 ? 4 : d.framesPerSecond >= 30 ? 2 : 0;
}

}  // namespace

u8 MOVIE_TC_DEF_OF(const MOVIE_SAMPLE_DESC& d, MOVIE_TC_DEF* def) {
  // Entry: size, 'tmcd', 6 reserved, data reference index, a reserved
  // word, flags, time scale, frame duration, frames a second.
  if (d.format != FOURCC("tmcd") || d.bytes.size() < 33) return 0;
  MOVIE_TC_DEF v;
  v.flags = Be32(&d.bytes[20]);
  v.timeScale = Be32(&d.bytes[24]);
  v.frameDuration = Be32(&d.bytes[28]);
  v.framesPerSecond = d.bytes[32];
  if (!v.framesPerSecond || !v.timeScale || !v.frameDuration) return 0;
  if (def) *def = v;
  return 1;
}

MOVIE_SAMPLE_DESC MOVIE_TC_DESC_MAKE(const MOVIE_TC_DEF& def) {
  MOVIE_SAMPLE_DESC d;
  d.bytes.assign(34, 0);
  PutBe32(d.bytes, 0, 34);
  PutBe32(d.bytes, 4, FOURCC("tmcd"));
  d.bytes[15] = 1;  // data reference 1
  PutBe32(d.bytes, 20, def.flags);
  PutBe32(d.bytes, 24, def.timeScale);
  PutBe32(d.bytes, 28, def.frameDuration);
  d.bytes[32] = def.framesPerSecond;
  d.format = FOURCC("tmcd");
  return d;
}

u32 MOVIE_TC_TO_FRAME(const MOVIE_TC_DEF& def, const MOVIE_TC_RECORD& r) {
  const u32 fps = def.framesPerSecond;
  const u32 minutes = 60u * r.hours + r.minutes;
  u32 frame = (minutes * 60u + r.seconds) * fps + r.frames;
  const u32 drop = Dropped(def);
  frame -= drop * (minutes - minutes / 10);
  return frame;
}

MOVIE_TC_RECORD MOVIE_TC_FROM_FRAME(const MOVIE_TC_DEF& def, i64 frame) {
  MOVIE_TC_RECORD r;
  const u32 fps = def.framesPerSecond;
  if (!fps) return r;
  if (frame < 0) {
    r.negative = 1;
    frame = -frame;
  }
  const u32 drop = Dropped(def);
  if (drop) {
    const i64 perMinute = i64(fps) * 60 - drop, perTen = i64(fps) * 600 - 9 * i64(drop);
    const i64 tens = frame / perTen, rest = frame % perTen;
    frame += 9 * drop * tens + (rest >= drop ? drop * ((rest - drop) / perMinute) : 0);
  }
  r.frames = u8(frame % fps);
  frame /= fps;
  r.seconds = u8(frame % 60);
  frame /= 60;
  r.minutes = u8(frame % 60);
  frame /= 60;
  r.hours = u8((def.flags & 2) ? frame % 24 : std::min<i64>(frame, 255));
  return r;
}

i32 MOVIE_TC_AT_TIME(MOVIE_MODEL* m, size_t track, i64 movieTime, MOVIE_TC_DEF* def, MOVIE_TC_RECORD* r) {
  if (!m || track >= m->tracks.size()) return MOVIE_ERR_PARAM;
  const MOVIE_TRACK& t = m->tracks[track];
  const MOVIE_MEDIA& media = t.media;
  if (media.handler != FOURCC("tmcd") || media.samples.empty()) return MOVIE_ERR_PARAM;
  const i64 at = MOVIE_TRACK_MEDIA_TIME(m, t, movieTime);
  if (at < 0) return MOVIE_ERR_PARAM;
  auto it = std::upper_bound(media.samples.begin(), media.samples.end(), at,
                             [](i64 v, const MOVIE_SAMPLE& s) { return v < s.decodeTime + i64(s.duration); });
  // A single sample spans the whole track: times past it still count on.
  if (it == media.samples.end()) --it;
  if (at < it->decodeTime || it->descIndex == 0 || it->descIndex > media.descs.size()) return MOVIE_ERR_PARAM;
  MOVIE_TC_DEF d;
  if (!MOVIE_TC_DEF_OF(media.descs[it->descIndex - 1], &d)) return MOVIE_ERR_PARAM;
  std::vector<u8> bytes;
  const i32 err = MOVIE_SAMPLE_READ(m, track, size_t(it - media.samples.begin()), &bytes);
  if (err != MOVIE_OK) return err;
  if (bytes.size() < 4) return MOVIE_ERR_PARAM;
  // The sample's frame number counts at the definition's rate; the media's
  // own time scale may differ from the definition's.
  const i64 into = i64((__int128)(at - it->decodeTime) * d.timeScale / media.timeScale) / d.frameDuration;
  const i64 frame = i64(i32(Be32(bytes.data()))) + into;
  if (def) *def = d;
  if (r) *r = MOVIE_TC_FROM_FRAME(d, frame);
  return MOVIE_OK;
}
