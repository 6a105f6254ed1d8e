// The media half of the track layer: added media, their sample references
// and flushes.
#include "media/qtthing/qtthing_media.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/msg/msg.h"
#include "core/tools/tools.h"
#include "media/qt/qt.h"
#include "media/qtthing/qtthing_extract.h"

namespace {

void Log(const char* text, i32 code) { ZK_CORE_MESSAGE(PStr("ZKQT"), code, PStr(text), nullptr, 0, 2); }

ZK_QT_MEDIA_LIST* List(ZK_QT_THING* t) {
  if (!t->media) t->media = new (std::nothrow) ZK_QT_MEDIA_LIST;
  return t->media;
}

// Tracks are found by id each time because adding one can move the vector's elements. The pointer
// returned is good only until the track list changes.
MOVIE_TRACK* TrackOf(MOVIE_MODEL* m, u32 id) {
  for (MOVIE_TRACK& track : m->tracks)
    if (track.id == id) return &track;
  return nullptr;
}

// A result of 0 marks an unsupported kind, which ZK_QT_TRACK_MEDIA_ADD refuses.
OSTYPE HandlerOf(u16 kind) {
  switch (kind) {
    case ZK_QT_MEDIA_VIDEO: return FOURCC("vide");
    case ZK_QT_MEDIA_SOUND: return FOURCC("soun");
    case ZK_QT_MEDIA_TIMECODE: return FOURCC("tmcd");
    case ZK_QT_MEDIA_CAPTIONS: return FOURCC("clcp");
    default: return 0;
  }
}

// Moves the collected samples into the movie's media and refits the track to it. Both the movie's
// lock and the list's must be held.
u8 Flush(ZK_QT_THING* t, ZK_QT_MEDIA_TRACK* r, u8 extend) {
  if (!r->dirty) return 1;
  MOVIE_MODEL* m = t->movie;
  MOVIE_TRACK* track = m ? TrackOf(m, r->trackId) : nullptr;
  if (!track) return 0;
  // On failure the table and the dirty flag stay as they are, so the samples wait for a later
  // flush.
  if (MOVIE_MEDIA_ADD_SAMPLES(&track->media, r->table) != MOVIE_OK) {
    Log("AddSampleTableToMedia", MOVIE_ERR_PARAM);
    return 0;
  }
  // flushBase counts what has already gone into the media and pending what still waits; their sum
  // is the number of samples appended so far.
  r->flushBase += r->pending;
  r->pending = 0;
  r->table.clear();
  r->dirty = 0;
  MOVIE_MEDIA& media = track->media;
  // Video whose last samples show later than they decode runs to its
  // display end.
  if (extend && r->kind == ZK_QT_MEDIA_VIDEO)
    for (const MOVIE_SAMPLE& s : media.samples)
      media.duration = std::max<u64>(media.duration, u64(std::max<i64>(0, s.decodeTime + s.displayOffset + s.duration)));
  // The whole media, from 0 at rate 1, replaces the track's segment.
  const u64 inMovie = media.timeScale ? u64((unsigned __int128)media.duration * m->timeScale / media.timeScale) : 0;
  // A media of 90000 units at 30000 a second becomes 1800 in a movie with scale 600; fractions are
  // dropped.
  track->edits = {MOVIE_EDIT{i64(inMovie), 0, 0x10000}};
  track->duration = inMovie;
  // Rebuilt from all tracks rather than only raised, so it stays the longest track even if this
  // one got shorter.
  m->duration = 0;
  for (const MOVIE_TRACK& each : m->tracks) m->duration = std::max(m->duration, each.duration);
  if (gZK_QT_PREFS[0] && r->kind == ZK_QT_MEDIA_VIDEO) {
    Log("GetMediaDisplayStartTime(trk->MEDIA)", 0);
    Log("GetMediaDisplayDuration(trk->MEDIA)", i32(std::min<u64>(media.duration, INT32_MAX)));
  }
  return 1;
}

// A timecode media of one sample (a recording that keeps only its start
// timecode) lasts as long as the movie's other tracks, so that every frame
// reads its own timecode counted on from that sample.
void SpanSingleTimecode(MOVIE_MODEL* m, ZK_QT_MEDIA_TRACK* r) {
  MOVIE_TRACK* track = m ? TrackOf(m, r->trackId) : nullptr;
  // Applies to exactly one sample; with more, each already has its own span. The scales are
  // checked because both are divided by below.
  if (!track || track->media.samples.size() != 1 || !track->media.timeScale || !m->timeScale) return;
  u64 longest = 0;
  for (const MOVIE_TRACK& each : m->tracks)
    if (&each != track) longest = std::max(longest, each.duration);
  MOVIE_MEDIA& media = track->media;
  // Other tracks lasting 6000 units at movie scale 600 are 10 seconds, which is 300000 units at a
  // timecode scale of 30000.
  const u64 want = u64((unsigned __int128)longest * media.timeScale / m->timeScale);
  MOVIE_SAMPLE& s = media.samples[0];
  // The sample is only ever lengthened, never cut. The tests run in this order so that the
  // unsigned subtraction cannot wrap, and the result must fit the 32-bit duration.
  if (s.decodeTime < 0 || want <= u64(s.decodeTime) + s.duration || want - u64(s.decodeTime) > 0xFFFFFFFFu) return;
  s.duration = u32(want - u64(s.decodeTime));
  media.duration = want;
  const u64 inMovie = u64((unsigned __int128)media.duration * m->timeScale / media.timeScale);
  track->edits = {MOVIE_EDIT{i64(inMovie), 0, 0x10000}};
  track->duration = inMovie;
  m->duration = std::max(m->duration, inMovie);
}

}  // namespace

// Creates an empty track in the movie and a record for it. The list owns the record, which stays
// valid until _ZK_QT_TRACK_MEDIA_FREE; ZK_QT_TRACK_MEDIA_SETUP must follow before samples are
// accepted.
ZK_QT_MEDIA_TRACK* ZK_QT_TRACK_MEDIA_ADD(ZK_QT_THING* t, u16 kind, const ZK_FSPEC* essence) {
  if (!t || !HandlerOf(kind)) return nullptr;
  ZK_QT_MEDIA_LIST* list = List(t);
  if (!list) return nullptr;
  std::lock_guard<std::mutex> mg(t->movieLock);  // the movie's lock first, then the list's
  std::lock_guard<std::recursive_mutex> g(list->lock);
  MOVIE_MODEL* m = t->movie;
  if (!m) return nullptr;
  auto* r = new (std::nothrow) ZK_QT_MEDIA_TRACK;
  if (!r) return nullptr;
  r->kind = kind;
  if (essence && essence->name[0]) {
    r->essence = *essence;
    if (!FT_FSSpec_TO_POSIX(essence, &r->essencePath)) r->essencePath.clear();
  }
  MOVIE_TRACK track;
  // The new id is one above the highest in use: tracks 1, 2 and 5 give 6, and an empty movie gives
  // 1.
  for (const MOVIE_TRACK& each : m->tracks) track.id = std::max(track.id, each.id);
  ++track.id;
  // Volume is 8.8 fixed point, so 0x100 is full volume.
  track.volume = kind == ZK_QT_MEDIA_SOUND ? 0x100 : 0;
  track.media.handler = HandlerOf(kind);
  // The track's data reference from the start: the essence file, or the
  // movie's own file.
  MOVIE_DATAREF_ENTRY ref;
  ref.type = FOURCC("alis");
  // Flag 1 says the media data lies in the movie file itself.
  ref.flags = r->essencePath.empty() ? 1 : 0;
  ref.path = r->essencePath.empty() ? m->path : r->essencePath;
  track.media.dataRefs = {ref};
  m->tracks.push_back(std::move(track));
  // The local track has been moved from, so the id is read from the stored one.
  r->trackId = m->tracks.back().id;
  ZK_QT_MEDIA_TRACK** at = &list->first;
  while (*at) at = &(*at)->next;
  *at = r;
  return r;
}

u8 ZK_QT_TRACK_MEDIA_SETUP(ZK_QT_THING* t, ZK_QT_MEDIA_TRACK* r, const _DEF_DATADESCRIPTION_* d,
                           const MOVIE_SAMPLE_DESC* given, u32 options) {
  if (!t || !r || !t->media) return 0;
  std::lock_guard<std::mutex> mg(t->movieLock);
  std::lock_guard<std::recursive_mutex> g(t->media->lock);
  MOVIE_MODEL* m = t->movie;
  MOVIE_TRACK* track = m ? TrackOf(m, r->trackId) : nullptr;
  if (!track) return 0;
  MOVIE_SAMPLE_DESC desc;
  u16 width = 0, height = 0;
  std::vector<u32> labels;
  // A given description is used as it stands, apart from its data reference. It carries no rate,
  // so the media's or the movie's time scale is taken with a sample duration of 1.
  if (given) {
    desc = *given;
    r->timeScale = track->media.timeScale ? track->media.timeScale : m->timeScale;
    r->sampleDuration = 1;
  } else if (!d || !ZK_QT_DESC_2_QTSAMPLEDESCRIPTION(d, t->timeMode, &r->timeScale, &r->sampleDuration, 0, &width,
                                                     &height, &desc, &labels)) {
    return 0;
  }
  if (!r->timeScale) return 0;
  MOVIE_MEDIA& media = track->media;
  desc.dataRefIndex = 1;  // the one data reference the media has
  // The raw entry repeats the index big-endian in bytes 14 and 15 and has to agree with the field.
  if (desc.bytes.size() >= 16) desc.bytes[14] = 0, desc.bytes[15] = 1;
  media.timeScale = r->timeScale;
  switch (r->kind) {
    case ZK_QT_MEDIA_VIDEO: {
      // The movie takes on the video's time scale so that frame boundaries fall on whole movie
      // units.
      if (r->timeScale != m->timeScale) MOVIE_MODEL_SET_TIME_SCALE(m, r->timeScale);
      const u16 w = d && d->width ? d->width : desc.width, h = d && d->height ? d->height : desc.height;
      // Looked up again because rescaling works on the whole movie, and the earlier pointer should
      // not be relied on afterwards.
      track = TrackOf(m, r->trackId);
      track->box = MOVIE_RECT{0, 0, w, h};
      if (m->naturalBox.right < w || m->naturalBox.bottom < h) m->naturalBox = MOVIE_RECT{0, 0, w, h};
      break;
    }
    case ZK_QT_MEDIA_SOUND:
      track->channelLabels = labels;
      break;
    case ZK_QT_MEDIA_TIMECODE:
      // Kept in the record because ZK_QT_TRACK_MEDIA_CONVERT_TC_SAMPLES needs it to turn times
      // into frame numbers.
      MOVIE_TC_DEF_OF(desc, &r->tc);
      break;
    case ZK_QT_MEDIA_CAPTIONS:
      track->box = MOVIE_RECT{0, 0, d ? d->width : width, d ? d->height : height};
      // Lower layers lie in front, so -10 puts captions over video at layer 0.
      track->layer = -10;
      track->graphicsMode = 258;
      track->opColor[0] = track->opColor[1] = track->opColor[2] = 0;
      break;
    default:
      break;
  }
  track->media.descs.push_back(desc);
  // The index counts from 1, so the size after the push is the new entry's index. Setting up again
  // adds another description, and samples appended from then on refer to that one.
  r->descIndex = u32(track->media.descs.size());
  if (options & 1) {
    // A proxy of the first video track, paired by its 'zeqp' item.
    track->layer = 1;
    track->userData.push_back(MOVIE_USER_DATA{FOURCC("zeqp"), {0, 1, 0, 1}});
    track->enabled = 0;
  } else {
    // Timecode tracks stay disabled because their samples are read as data and not presented.
    track->enabled = r->kind == ZK_QT_MEDIA_TIMECODE ? 0 : 1;
  }
  r->setUp = 1;
  return 1;
}

// Collects references in the record's table only; the movie does not see them until a flush. The
// record must be set up first, since the description index and sample duration come from there.
u8 ZK_QT_TRACK_MEDIA_APPEND_GENERIC_SAMPLES(ZK_QT_THING* t, ZK_QT_MEDIA_TRACK* r, u64 offset, u32 size, u32 count,
                                            const MEDIA_FRAME_METADATA* md) {
  if (!t || !r || !t->movie || !t->media || !r->setUp || !count) return 0;
  std::lock_guard<std::recursive_mutex> g(t->media->lock);
  u32 duration = r->sampleDuration;
  i32 displayOffset = 0;
  if (md) {
    // An offset in frames is scaled to media units: 2 frames of 1001 make 2002. It goes before an
    // offset already in media units, unless it is zero.
    if ((md->validTimes & MEDIA_TIME_DISPLAY_OFFSET_FRAMES) && md->displayOffset)
      displayOffset = i32(md->displayOffset * i64(r->sampleDuration));
    else if (md->validTimes & MEDIA_TIME_DISPLAY_OFFSET)
      displayOffset = i32(md->displayOffset);
    // A decode duration of zero is ignored and the set-up's sample duration stays.
    if ((md->validTimes & MEDIA_TIME_DECODE_DURATION) && md->decodeDuration) duration = u32(md->decodeDuration);
  }
  if (gZK_QT_PREFS[0] && r->kind == ZK_QT_MEDIA_VIDEO) Log("Adding Sample to Movie", i32(r->flushBase + r->pending));
  MOVIE_SAMPLE s;
  s.offset = offset;
  s.size = size;
  s.descIndex = r->descIndex;
  s.count = count;
  if (r->kind == ZK_QT_MEDIA_SOUND) {
    s.duration = count;  // count sample frames of duration 1
  } else {
    s.duration = duration * count;
    s.displayOffset = displayOffset;
    s.flags = md ? md->mediaSampleFlags : 0;
    if (count > 1) {
      // One reference a sample, each of its share of the bytes.
      const u32 each = size / count;
      for (u32 i = 0; i < count; ++i) {
        MOVIE_SAMPLE one = s;
        one.offset = offset + u64(i) * each;
        one.size = each;
        one.duration = duration;
        one.count = 1;
        r->table.push_back(one);
      }
      r->pending += count;
      r->dirty = 1;
      return 1;
    }
  }
  // Only appended samples are counted: a later flush adds what the table holds.
  r->table.push_back(s);
  r->pending += count;
  r->dirty = 1;
  return 1;
}

u8 ZK_QT_TRACK_MEDIA_CONVERT_TC_SAMPLES(u32, const ZK_QT_MEDIA_TRACK* r, const MEDIA_TIMECODE_SAMPLE* sample,
                                        u8* out) {
  if (!r || !sample || !out) return 0;
  MOVIE_TC_RECORD rec;
  rec.hours = u8(sample->hours);
  rec.minutes = u8(sample->minutes);
  rec.seconds = u8(sample->seconds);
  rec.frames = u8(sample->frames);
  // A timecode sample is a 32-bit frame number, stored big-endian: ten seconds at 30 a second
  // without drop frame is 300, or bytes 0, 0, 1, 0x2C. The output needs 4 bytes, and the record's
  // definition must already be set.
  const u32 frame = MOVIE_TC_TO_FRAME(r->tc, rec);
  for (int i = 0; i < 4; ++i) out[i] = u8(frame >> (24 - 8 * i));
  return 1;
}

u8 ZK_QT_TRACK_MEDIA_CONVERT_CC_SAMPLES(u32, u32, const u8* bytes, u8* out) {
  if (!bytes || !out) return 0;
  // The atom's size of 12 counts its 8-byte header and the 4 caption bytes, so out needs room for
  // 12.
  const u8 head[8] = {0, 0, 0, 12, 'c', 'd', 'a', 't'};
  std::memcpy(out, head, 8);
  std::memcpy(out + 8, bytes, 4);
  return 1;
}

u8 ZK_QT_TRACK_MEDIA_FLUSH_TO_TRACK(ZK_QT_THING* t, ZK_QT_MEDIA_TRACK* r, u8 extend) {
  if (!t || !r || !t->media) return 0;
  // Same lock order as in ZK_QT_TRACK_MEDIA_ADD; taking them the other way round could deadlock
  // with it.
  std::lock_guard<std::mutex> mg(t->movieLock);
  std::lock_guard<std::recursive_mutex> g(t->media->lock);
  return Flush(t, r, extend);
}

// For callers that already hold the movie's lock. That mutex is not recursive, so it must not be
// taken again here.
u8 _ZK_QT_TRACK_MEDIA_FLUSH_LOCKED(ZK_QT_THING* t, u8 extend) {
  if (!t || !t->media) return 1;
  std::lock_guard<std::recursive_mutex> g(t->media->lock);
  u8 all = 1;
  // One track's failure does not stop the others; it only turns the result to 0.
  for (ZK_QT_MEDIA_TRACK* r = t->media->first; r; r = r->next)
    if (!Flush(t, r, extend)) all = 0;
  // Runs after every track is flushed, because it needs the final lengths of the others. Timecode
  // tracks with nothing new are included, since the rest of the movie may have grown.
  for (ZK_QT_MEDIA_TRACK* r = t->media->first; r; r = r->next)
    if (r->kind == ZK_QT_MEDIA_TIMECODE) SpanSingleTimecode(t->movie, r);
  return all;
}

u8 ZK_QT_TRACK_MEDIA_FLUSH_TO_TRACKS(ZK_QT_THING* t, u8 extend) {
  if (!t) return 0;
  std::lock_guard<std::mutex> mg(t->movieLock);
  return _ZK_QT_TRACK_MEDIA_FLUSH_LOCKED(t, extend);
}

// Frees the records only: tracks already in the movie stay, and samples not yet flushed are lost.
// The lock lives inside the list being deleted, so no other thread may be using it.
void _ZK_QT_TRACK_MEDIA_FREE(ZK_QT_THING* t) {
  if (!t->media) return;
  for (ZK_QT_MEDIA_TRACK* r = t->media->first; r;) {
    // Read before the delete, which destroys the link.
    ZK_QT_MEDIA_TRACK* next = r->next;
    delete r;
    r = next;
  }
  delete t->media;
  t->media = nullptr;
}
