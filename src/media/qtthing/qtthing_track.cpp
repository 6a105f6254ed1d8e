// Tracks of a framework movie object: ids, information rows, properties,
// the timecode display and the meters.
#include "media/qtthing/qtthing_track.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/canvas/canvas.h"
#include "platform/movie/play.h"
#include "platform/movie/playsound.h"
#include "platform/text/text.h"

namespace {

// Finds tracks in a movie object by ids made of kind and running number, reads and sets their
// properties, meters their sound, and computes and draws a timecode over the offscreen picture.
// The id lookups and the search by type share one walk over the tracks, so numbering is decided in
// one place. The information rows filled by _ZK_QT_TRACK_UPDATE_TRACK_INFOS are what _ZK_QT_METERS
// later reads, and ZK_QT_TC_SET_VISIBLE leaves the display record that _ZK_QT_TC_DRAW needs. The
// object's movieLock is a plain mutex taken by the property calls, the row refresh, the meters and
// ZK_QT_TC_SET_VISIBLE; the finders, _ZK_QT_TRACK_GET_INFO and the drawing take no lock.
constexpr i16 kBackgroundLayer = 31660;  // the object's own background track
constexpr u32 kMeterEntries = 18;

// The kind a track counts as when tracks are found or named by id.
u16 IdKind(OSTYPE h) {
  if (h == FOURCC("vide") || h == FOURCC("m2v ")) return ZK_QT_TRACK_VIDEO;
  // 'MPEG' is numbered among the sound tracks here, while TypeMatches takes it as video: a search
  // for the first video track can return a track whose id starts with 0x2.
  if (h == FOURCC("soun") || h == FOURCC("musi") || h == FOURCC("MPEG")) return ZK_QT_TRACK_SOUND;
  if (h == FOURCC("twen")) return ZK_QT_TRACK_TWEEN;
  if (h == FOURCC("text")) return ZK_QT_TRACK_TEXT;
  if (h == FOURCC("tmcd")) return ZK_QT_TRACK_TIMECODE;
  return 0;
}

// The kinds the first-of-a-kind search takes.
bool TypeMatches(u16 kind, OSTYPE h) {
  switch (kind) {
    case ZK_QT_TRACK_VIDEO: return h == FOURCC("vide") || h == FOURCC("m2v ") || h == FOURCC("MPEG");
    case ZK_QT_TRACK_SOUND: return h == FOURCC("soun") || h == FOURCC("musi");
    // A tween track answers a search for text, though its id carries the tween kind.
    case ZK_QT_TRACK_TEXT: return h == FOURCC("text") || h == FOURCC("twen");
    case ZK_QT_TRACK_TIMECODE: return h == FOURCC("tmcd");
    default: return false;
  }
}

// Walks the tracks with their kind and running number; stops when f says so.
template <class F>
u32 Walk(MOVIE_MODEL* m, F f) {
  if (!m) return 0;
  u32 counts[8] = {};
  for (size_t i = 0; i < m->tracks.size(); ++i) {
    const u16 kind = IdKind(m->tracks[i].media.handler);
    // The count advances before f is asked, so tracks that f rejects still use up numbers.
    // Handlers vide, soun, vide, tmcd give 0x10001, 0x20001, 0x10002 and 0x60001. A track of
    // unknown kind gets kind 0 and number 0.
    const u32 number = kind == ZK_QT_TRACK_TIMECODE ? 1 : kind ? ++counts[kind] : 0;
    if (f(m->tracks[i], kind, number)) return u32(i + 1);
  }
  return 0;
}

// Turns Walk's 1-based index into the outs, with 0 or an index past the end clearing them. The
// pointers lead into the movie's track array, so they hold only until tracks are added or removed.
void Out(MOVIE_MODEL* m, u32 index, MOVIE_TRACK** track, MOVIE_MEDIA** media, u32* movieTrackId) {
  MOVIE_TRACK* t = index && m && index <= m->tracks.size() ? &m->tracks[index - 1] : nullptr;
  if (track) *track = t;
  if (media) *media = t ? &t->media : nullptr;
  if (movieTrackId) *movieTrackId = t ? t->id : 0;
}

u32 Be32(const u8* p) { return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3]; }

// Full scale 1.0 gives 0 dB and 0.5 about -6 dB. The floor of -120 dB is the level of 1e-6 itself,
// so the scale has no jump there and log10 never sees zero.
f32 Decibels(f32 peak) { return peak > 1e-6f ? 20.0f * std::log10(peak) : -120.0f; }

// Track meter levels into the record: count, ids 1..n, levels in dB. The
// record holds 18: a track with more channels gives its first 18.
u8 TrackMeter(ZK_QT_THING* t, u32 index, ZK_QT_METER_LEVELS* r) {
  if (!t->sound || !index) return 0;
  f32 peaks[kMeterEntries];
  const u32 n = MOVIE_SOUND_TRACK_LEVELS(t->sound, index - 1, peaks, kMeterEntries);
  if (!n) return 0;
  r->kind = 4;
  r->count = u16(n);
  for (u32 c = 0; c < n; ++c) {
    r->ids[c] = u16(c + 1);
    r->levels[c] = Decibels(peaks[c]);
  }
  return 1;
}

// The buffer is allocated on the first meter reading and kept in the object; when that fails, the
// meter calls answer 0.
u8 MakeMeterBuffer(ZK_QT_THING* t) {
  if (!t->meter) t->meter = static_cast<u8*>(std::calloc(1, 256));
  return t->meter ? 1 : 0;
}

}  // namespace

u32 ZK_QT_TRACK_FIND_BY_ID(ZK_QT_THING* thing, u32 trackId, MOVIE_TRACK** track, MOVIE_MEDIA** media,
                           u32* movieTrackId) {
  MOVIE_MODEL* m = thing ? thing->movie : nullptr;
  const u16 kind = u16(trackId >> 16);
  const u32 want = trackId & 0xFFFF;
  // Takes no lock, since ZK_QT_TRACK_GET_PROPERTY and ZK_QT_TRACK_SET_PROPERTY call this while
  // holding movieLock and locking it twice would deadlock.
  const u32 i = Walk(m, [&](const MOVIE_TRACK&, u16 k, u32 number) { return k == kind && (!want || want == number); });
  Out(m, i, track, media, movieTrackId);
  return i;
}

u32 ZK_QT_TRACK_FIND_FIRST_BY_TYPE(ZK_QT_THING* thing, u16 kind, u8 enabledOnly, MOVIE_TRACK** track,
                                   MOVIE_MEDIA** media, u32* movieTrackId) {
  MOVIE_MODEL* m = thing ? thing->movie : nullptr;
  const u32 i = Walk(m, [&](const MOVIE_TRACK& t, u16, u32) {
    return TypeMatches(kind, t.media.handler) && (!enabledOnly || t.enabled);
  });
  Out(m, i, track, media, movieTrackId);
  // A miss is one past the last track, not 0, so callers must test the track out or compare with
  // the track count. With no movie the answer is 1.
  return i ? i : u32(m ? m->tracks.size() : 0) + 1;
}

u32 _ZK_QT_MOVIE_TRACKID_2_INDEX(MOVIE_MODEL* m, u32 trackId, MOVIE_TRACK** track, u32* movieTrackId) {
  const u16 kind = u16(trackId >> 16);
  const u32 want = trackId & 0xFFFF;
  if (kind == ZK_QT_TRACK_TIMECODE && trackId != 0x60001) return Out(m, 0, track, nullptr, movieTrackId), 0;
  // Number 0 is no wildcard here, unlike in ZK_QT_TRACK_FIND_BY_ID, and the test of k keeps id 0
  // from matching a track of unknown kind.
  const u32 i = Walk(m, [&](const MOVIE_TRACK&, u16 k, u32 number) { return k && k == kind && want == number; });
  Out(m, i, track, nullptr, movieTrackId);
  return i;
}

u32 _ZK_QT_MOVIE_TRACK_2_TRACKID(MOVIE_MODEL* m, const MOVIE_TRACK* track, u32 movieTrackId) {
  u32 id = 0;
  Walk(m, [&](const MOVIE_TRACK& t, u16 kind, u32 number) {
    // A given track is compared by address, so it must be the element in the movie's own array; a
    // copy finds nothing. The movieTrackId is then ignored.
    if (track ? &t != track : t.id != movieTrackId) return false;
    id = kind ? u32(kind) << 16 | number : 0;
    return true;
  });
  return id;
}

u8 _ZK_QT_TRACK_GET_INFO(ZK_QT_THING* thing, u32 index, ZK_QT_TRACK_INFO* row) {
  MOVIE_MODEL* m = thing ? thing->movie : nullptr;
  if (!m || !row || !index || index > m->tracks.size()) return 0;
  *row = ZK_QT_TRACK_INFO{};
  MOVIE_TRACK& t = m->tracks[index - 1];
  // The background track succeeds with a cleared row, which keeps row i matched to track i + 1;
  // its kind 0 makes _ZK_QT_METERS pass over it.
  if (t.layer == kBackgroundLayer) return 1;
  row->kind = IdKind(t.media.handler);
  row->id = _ZK_QT_MOVIE_TRACK_2_TRACKID(m, &t, 0);
  row->handler = t.media.handler;
  row->track = index;
  if (row->kind == ZK_QT_TRACK_VIDEO && (t.graphicsMode == 0x100 || t.graphicsMode == 0x104))
    thing->state |= ZK_QT_STATE_ALPHA;
  // The state bits are only added here; refreshing the rows does not take them back.
  if (row->kind == ZK_QT_TRACK_TIMECODE) thing->state |= ZK_QT_STATE_TIMECODE;
  if (row->kind == ZK_QT_TRACK_SOUND) {
    // Sample descriptions may differ within one track, so the row reports the largest channel
    // count and bit depth among them.
    for (const MOVIE_SAMPLE_DESC& d : t.media.descs) {
      row->channels = std::max(row->channels, d.channels);
      row->bits = std::max(row->bits, d.bitsPerSample);
    }
    const std::vector<u32> labels = MOVIE_SOUND_LABELS(t);
    row->labels.count = u16(labels.size());
    std::copy(labels.begin(), labels.end(), row->labels.labels);
    // Flag 4 tells _ZK_QT_METERS that the row's labels can be used to number the channels.
    if (!labels.empty()) row->flags |= 4;
  }
  // Flag 1 marks more than one sample description, flag 2 none at all.
  if (t.media.descs.size() > 1) row->flags |= 1;
  if (t.media.descs.empty()) row->flags |= 2;
  return 1;
}

void _ZK_QT_TRACK_UPDATE_TRACK_INFOS(ZK_QT_THING* thing) {
  if (!thing || !thing->movie) return;
  // The caller must not hold movieLock already. Without a movie the old rows stay as they are.
  std::lock_guard<std::mutex> g(thing->movieLock);
  const size_t n = thing->movie->tracks.size();
  if (thing->trackInfos.size() != n) thing->trackInfos.assign(n, ZK_QT_TRACK_INFO{});
  for (size_t i = 0; i < n; ++i) _ZK_QT_TRACK_GET_INFO(thing, u32(i + 1), &thing->trackInfos[i]);
}

u8 ZK_QT_TRACK_GET_PROPERTY(ZK_QT_THING* thing, u32 trackId, u32 property, void* out) {
  if (!thing || !thing->movie || !out) return 0;
  std::lock_guard<std::mutex> g(thing->movieLock);
  MOVIE_TRACK* t = nullptr;
  const u32 index = ZK_QT_TRACK_FIND_BY_ID(thing, trackId, &t, nullptr, nullptr);
  switch (property) {
    case 0:
      return index ? _ZK_QT_TRACK_GET_INFO(thing, index, static_cast<ZK_QT_TRACK_INFO*>(out)) : 0;
    case 1: {
      if (!index || (trackId >> 16) != ZK_QT_TRACK_SOUND) return 0;
      auto* r = static_cast<ZK_QT_CHANNEL_LABELS*>(out);
      const std::vector<u32> labels = MOVIE_SOUND_LABELS(*t);
      r->count = u16(labels.size());
      std::copy(labels.begin(), labels.end(), r->labels);
      return r->count ? 1 : 0;
    }
    // The name is built from the id alone, so it is given even when no such track exists; 0x20003
    // gives "Sound Track 3". The first byte is the length and no terminating zero is written.
    case 6: {
      const u16 kind = u16(trackId >> 16);
      const char* base = kind == 1 ? "Video Track " : kind == 2 ? "Sound Track " : kind == 3 ? "Effect Track "
                                                                                           : "Unknown Track ";
      char text[64];
      const int n = std::snprintf(text, sizeof text, "%s%u", base, unsigned(trackId & 0xFFFF));
      auto* s = static_cast<u8*>(out);
      s[0] = u8(n);
      std::memcpy(s + 1, text, size_t(n));
      return 1;
    }
    case 9:
      return index && MakeMeterBuffer(thing) ? TrackMeter(thing, index, static_cast<ZK_QT_METER_LEVELS*>(out)) : 0;
    default:
      return 0;
  }
}

u8 ZK_QT_TRACK_SET_PROPERTY(ZK_QT_THING* thing, u32 trackId, u32 property, const void* value, u32 word1,
                            u32 /*word2*/) {
  if (!thing || !thing->movie) return 0;
  MOVIE_TRACK* t = nullptr;
  std::unique_lock<std::mutex> g(thing->movieLock);
  if (!ZK_QT_TRACK_FIND_BY_ID(thing, trackId, &t, nullptr, nullptr)) return 0;
  switch (property) {
    case 1: {
      // Stricter than the id's kind: 'musi' and 'MPEG' tracks also have sound ids but are refused.
      if (!value || t->media.handler != FOURCC("soun")) return 0;
      const auto* r = static_cast<const ZK_QT_CHANNEL_LABELS*>(value);
      std::vector<u32> labels = MOVIE_SOUND_LABELS(*t);
      // The track's own channel count is kept. Two labels sent to a six-channel track replace the
      // first two and leave the other four as they were.
      const size_t n = std::min<size_t>({r->count, labels.size(), 64});
      std::copy(r->labels, r->labels + n, labels.begin());
      t->channelLabels = labels;
      return 1;
    }
    case 2: {
      if ((trackId >> 16) != ZK_QT_TRACK_TIMECODE) return 0;
      MOVIE_TRACK* video = nullptr;
      ZK_QT_TRACK_FIND_FIRST_BY_TYPE(thing, ZK_QT_TRACK_VIDEO, 1, &video, nullptr, nullptr);
      // ZK_QT_TC_SET_VISIBLE takes movieLock itself, so it must be released first or the call
      // would deadlock.
      g.unlock();
      return ZK_QT_TC_SET_VISIBLE(thing, t, video, word1 ? 1 : 0, 0);
    }
    case 7:
    case 8: {
      if (!value) return 0;
      f32 percent;
      std::memcpy(&percent, value, 4);
      // NaN would pass through the clamp below, and converting it to an integer is undefined.
      if (!std::isfinite(percent)) return 0;
      // Both use 256 for a full step. Volume 100 gives 256 and 50 gives 128; balance 100 gives 0,
      // 0 gives -256 and 150 gives 128. The clamp keeps extreme percentages within i16.
      const f64 v = property == 7 ? percent / 100.0 * 256 : (percent - 100.0) / 100.0 * 256;
      (property == 7 ? t->volume : t->balance) = i16(std::clamp(v, -32768.0, 32767.0));
      return 1;
    }
    default:
      return 0;
  }
}

namespace {

// Used for both measuring and drawing, so the box laid out by ZK_QT_TC_SET_VISIBLE fits the text
// drawn later. Family number 0 is taken as not found.
TX_SPEC TimecodeFont(i16 size) {
  i16 family = TX_FAMILY_NUMBER("Courier");
  if (!family) family = TX_FAMILY_NUMBER("DejaVu Sans Mono");
  return TX_SPEC{family, TX_BOLD, size > 0 ? size : i16(15)};
}

// Widens byte by byte without decoding UTF-8, which is enough for the digits and separators of a
// timecode.
std::u32string Chars(const std::string& s) { return std::u32string(s.begin(), s.end()); }

}  // namespace

u8 ZK_QT_TC_SET_VISIBLE(ZK_QT_THING* thing, MOVIE_TRACK* timecode, MOVIE_TRACK* video, u8 visible, i16 fontSize) {
  if (!thing || !thing->movie || !timecode) return 0;
  std::lock_guard<std::mutex> g(thing->movieLock);
  ZK_QT_TC_DISPLAY& d = thing->timecodeDisplay;
  // Starts from a fresh record, so the colours go back to their defaults on each call, also when
  // hiding.
  d = ZK_QT_TC_DISPLAY{};
  d.fontSize = fontSize > 0 ? fontSize : 15;
  const TX_SPEC font = TimecodeFont(d.fontSize);
  const std::u32string sample = Chars("00:00:00:00");
  // With a text width of 120 the box is 145 wide; over the default 360-wide area it runs from 107
  // to 252. The drawing starts 12 in from the left, which about centres the text in the extra 25.
  const i32 width = TX_MEASURE(font, reinterpret_cast<const u32*>(sample.data()), u32(sample.size())) + 25;
  i32 ascent = 0, descent = 0;
  TX_METRICS(font, &ascent, &descent);
  const MOVIE_RECT area = video ? video->box : MOVIE_RECT{0, 0, 360, 30};
  MOVIE_RECT& box = timecode->box;
  box.left = area.left + (area.right - area.left - width) / 2;
  box.right = box.left + width;
  box.bottom = area.bottom;
  box.top = area.bottom - (ascent + descent);
  timecode->enabled = visible;
  // The index comes from pointer distance, so timecode must point into this movie's track array.
  d.track = u32(timecode - thing->movie->tracks.data()) + 1;
  d.shown = visible;
  return 1;
}

SMPTERec _ZK_QT_TC_GET(MOVIE_MODEL* m, const MOVIE_TRACK& tc, i64 movieTime, u8* dropFrame) {
  if (dropFrame) *dropFrame = 0;
  const MOVIE_MEDIA& media = tc.media;
  if (!m || media.handler != FOURCC("tmcd") || media.descs.empty() || !media.timeScale) return SMPTE_INVALID;
  const i64 at = MOVIE_TRACK_MEDIA_TIME(m, tc, movieTime);
  const i64 sample = at < 0 ? -1 : MOVIE_MEDIA_SAMPLE_AT(media, at);
  if (sample < 0) return SMPTE_INVALID;
  const MOVIE_SAMPLE& s = media.samples[size_t(sample)];
  // descIndex counts from 1; a value past the last description uses the last one.
  const std::vector<u8>& desc = media.descs[std::min<size_t>(s.descIndex, media.descs.size()) - 1].bytes;
  // Byte 32, the frames per second, is the last one read, so a shorter description cannot be used.
  if (desc.size() < 33) return SMPTE_INVALID;
  const u32 flags = Be32(&desc[20]), scale = Be32(&desc[24]), duration = Be32(&desc[28]);
  const u32 fps = desc[32];
  std::vector<u8> bytes;
  const size_t track = size_t(&tc - m->tracks.data());
  if (!scale || !duration || !fps || MOVIE_SAMPLE_READ(m, track, size_t(sample), &bytes) != MOVIE_OK ||
      bytes.size() < 4)
    return SMPTE_INVALID;
  // The sample holds the frame number at its start; the frames since then
  // count in the timecode's own scale.
  const i64 since = i64((__int128)(at - s.decodeTime) * scale / (i64(media.timeScale) * duration));
  i64 frames = i64(i32(Be32(bytes.data()))) + since;
  if (frames < 0) frames = 0;
  const bool drop = (flags & 1) && fps % 30 == 0;
  if (drop) {
    // Two frame numbers a minute (four at 60) are skipped, except every tenth minute.
    const i64 skip = fps / 15, perTen = i64(fps) * 600 - skip * 9, perMinute = i64(fps) * 60 - skip;
    // At 30 frames, skip is 2, perTen 17982 and perMinute 1798. Frame 1800 becomes 1802, shown as
    // 00:01:00;02, and frame 17982 becomes 18000, shown as 00:10:00;00.
    const i64 tens = frames / perTen, rest = frames % perTen;
    frames += skip * 9 * tens + (rest > skip ? skip * ((rest - skip) / perMinute) : 0);
  }
  if (dropFrame) *dropFrame = drop ? 1 : 0;
  const i64 seconds = frames / fps;
  // Hours wrap at 24, so a count that runs past midnight starts again from 00.
  return SMPTE_MAKE(u32(seconds / 3600 % 24), u32(seconds / 60 % 60), u32(seconds % 60), u32(frames % fps));
}

std::string _ZK_QT_TC_TEXT(MOVIE_MODEL* m, const MOVIE_TRACK& tc, i64 movieTime) {
  u8 drop = 0;
  const SMPTERec r = _ZK_QT_TC_GET(m, tc, movieTime, &drop);
  if (r == SMPTE_INVALID) return {};
  char text[32];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u%c%02u", SMPTE_HOURS(r), SMPTE_MINUTES(r), SMPTE_SECONDS(r),
                drop ? ';' : ':', SMPTE_FRAMES(r));
  return text;
}

void _ZK_QT_TC_DRAW(ZK_QT_THING* thing) {
  const ZK_QT_TC_DISPLAY& d = thing->timecodeDisplay;
  MOVIE_MODEL* m = thing->movie;
  if (!m || !d.shown || !d.track || d.track > m->tracks.size() || thing->context.kind != 1 || !thing->context.plane)
    return;
  const MOVIE_TRACK& tc = m->tracks[d.track - 1];
  // Both the display record and the track must be on: a track disabled after it was shown is not
  // drawn.
  if (!tc.enabled || !m->active) return;
  const std::string text = _ZK_QT_TC_TEXT(m, tc, MOVIE_MODEL_GET_TIME(m));
  if (text.empty()) return;
  const PB_PLANE& p = *thing->context.plane;
  const u16 layout = PB_FORMAT_LAYOUT(p.format);
  CANVAS* c = layout ? CV_WRAP(p.base, p.rowBytes, p.width, p.height, layout) : nullptr;
  if (!c) return;
  // The track's box in movie coordinates, placed as the movie box places the
  // natural box.
  const MOVIE_RECT nat = m->naturalBox, to = MOVIE_MODEL_GET_BOX(m);
  // An empty natural box would divide by zero, so the scale falls back to 1. A natural width of
  // 320 shown at 640 gives 2, and x = 100 lands 200 right of the box's left edge.
  const f64 sx = nat.right > nat.left ? f64(to.right - to.left) / (nat.right - nat.left) : 1;
  const f64 sy = nat.bottom > nat.top ? f64(to.bottom - to.top) / (nat.bottom - nat.top) : 1;
  const auto X = [&](i32 x) { return i16(std::clamp<f64>(to.left + (x - nat.left) * sx, -32768, 32767)); };
  const auto Y = [&](i32 y) { return i16(std::clamp<f64>(to.top + (y - nat.top) * sy, -32768, 32767)); };
  const CV_RECT r{Y(tc.box.top), X(tc.box.left), Y(tc.box.bottom), X(tc.box.right)};
  CV_SET_FORE(c, CV_RGB{d.back[0], d.back[1], d.back[2]});
  CV_PAINT_RECT(c, r);
  const TX_SPEC font = TimecodeFont(d.fontSize);
  i32 ascent = 0, descent = 0;
  TX_METRICS(font, &ascent, &descent);
  const std::u32string chars = Chars(text);
  TX_DRAW(c, font, r.left + 12, r.top + ascent, reinterpret_cast<const u32*>(chars.data()), u32(chars.size()),
          CV_RGB{d.text[0], d.text[1], d.text[2]}, 1.0f);
  CV_DISPOSE(&c);
}

u8 _ZK_QT_METERS(ZK_QT_THING* thing, bool tracks, ZK_QT_METER_LEVELS* out) {
  if (!thing) return 0;
  // A null record only asks whether there is an object to meter, so the answer is 1 even when no
  // sound is playing.
  if (!out) return 1;
  std::lock_guard<std::mutex> g(thing->movieLock);
  // The mix is metered once the movie's sound plays out; before that there
  // is nothing to read and the record stays as it was.
  f32 mix[2];
  // The levels go into a local array first, so a failed reading leaves the caller's record
  // untouched.
  if (!thing->sound || !MakeMeterBuffer(thing) || !MOVIE_SOUND_MIX_LEVELS(thing->sound, mix)) return 0;
  out->kind = 4;
  out->count = 2;
  out->ids[0] = 100;
  out->ids[1] = 101;
  out->levels[0] = Decibels(mix[0]);
  out->levels[1] = Decibels(mix[1]);
  if (!tracks) return 1;
  for (const ZK_QT_TRACK_INFO& row : thing->trackInfos) {
    if (row.kind != ZK_QT_TRACK_SOUND || out->count >= kMeterEntries) continue;
    ZK_QT_METER_LEVELS track{};
    if (!TrackMeter(thing, row.track, &track) || !track.count) continue;
    const bool layout = row.flags & 4;
    for (u32 c = 0; c < track.count && out->count < kMeterEntries; ++c) {
      const u32 label = c < row.labels.count ? row.labels.labels[c] : 0;
      const u16 at = out->count++;
      // Labels 0x10000 to 0x1000F give ids 1 to 16, so 0x10003 becomes 4. Other channels are
      // numbered by their place after the two mix entries: entry 2 gets id 1, and the count runs
      // on across tracks.
      out->ids[at] = layout && label >= 0x10000 && label <= 0x1000F ? u16(label - 0x10000 + 1) : u16(at - 1);
      out->levels[at] = track.levels[c];
    }
  }
  return 1;
}
