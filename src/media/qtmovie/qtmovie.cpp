// The application movie object: opening, information, tracks and their
// codes, proxies, sound metering, transport requests and properties.
#include "media/qtmovie/qtmovie.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "core/async/async.h"
#include "core/def/def.h"
#include "core/msg/msg.h"
#include "core/qt/qt.h"
#include "core/tools/tools.h"
#include "gui/gdi/gdi.h"
#include "media/qt/qt.h"
#include "media/qtmovie/qtmovie_internal.h"
#include "platform/clock/clock.h"

namespace {

void Report(const char* module, i32 code, const u8* text) { ZK_CORE_ERROR(PStr(module), code, text); }

// The toolbox's last error: what the last open failed with.
i32 gLastError = 0;

}  // namespace

// The rate of the default timebase's time mode: its time scale and frame
// duration (25 and 1 when the table has no row).
void QtMovieDefaultRate(u32* scale, u32* frame) {
  u32 num = 0, den = 0;
  // A row with a zero in either number counts as missing, because callers divide by both:
  // DurationFrames by the frame duration, property 17 by the scale.
  if (!DEF_DATAFORMATS_TIMEBASE_INFO(QT_TIMEBASE_TIMEMODE(u16(SMPTE_GET_FORMAT())), nullptr, nullptr, &num, &den) ||
      !num || !den) {
    num = 25;
    den = 1;
  }
  *scale = num;
  *frame = den;
}

namespace {

// The kind becomes the high half of a track code. 0 means the handler has no kind, and such a
// track gets no code at all.
u32 KindOf(OSTYPE handler) {
  switch (handler) {
    case FOURCC("vide"): case FOURCC("m2v "): return QT_TRACK_KIND_VIDEO;
    case FOURCC("soun"): case FOURCC("musi"): case FOURCC("MPEG"): return QT_TRACK_KIND_SOUND;
    case FOURCC("twen"): return QT_TRACK_KIND_TWEEN;
    case FOURCC("text"): return QT_TRACK_KIND_TEXT;
    case FOURCC("tmcd"): return QT_TRACK_KIND_TIMECODE;
    default: return 0;
  }
}

bool HasMedia(const MOVIE_TRACK& t) { return t.media.handler != 0; }

// The code of the track at index i: its kind and its number among the
// tracks of that kind; timecode tracks are all 0x60001.
u32 CodeAt(const MOVIE_MODEL* m, size_t i) {
  const MOVIE_TRACK& t = m->tracks[i];
  const u32 kind = HasMedia(t) ? KindOf(t.media.handler) : 0;
  if (!kind) return 0;
  if (kind == QT_TRACK_KIND_TIMECODE) return 0x60001;
  // Counts tracks of the same kind up to and including this one, enabled or not. With video,
  // sound, sound, the third track gets the sound kind in the high half and 2 in the low half.
  // Codes therefore shift when tracks are added, removed or reordered.
  u32 n = 0;
  for (size_t k = 0; k <= i; ++k)
    if (HasMedia(m->tracks[k]) && KindOf(m->tracks[k].media.handler) == kind) ++n;
  return kind << 16 | n;
}

// The big-endian track code of a track's 'zeqp' user data, or 0.
u32 ProxyOf(const MOVIE_TRACK& t) {
  // Entries shorter than four bytes are passed over, and the first long enough wins. The bytes 00
  // 01 00 02 give the code 0x00010002.
  for (const MOVIE_USER_DATA& u : t.userData)
    if (u.type == FOURCC("zeqp") && u.data.size() >= 4)
      return u32(u.data[0]) << 24 | u32(u.data[1]) << 16 | u32(u.data[2]) << 8 | u.data[3];
  return 0;
}

// The duration property 1 and 2 report: of the selected sound track, else
// of the movie, in frames of the default timebase.
u32 DurationFrames(const QT_MOVIE* r) {
  const MOVIE_MODEL* m = r->movie;
  if (!m || !m->timeScale) return 0;
  // Either duration is taken to be in units of the movie's time scale, which is why the sum below
  // divides by m->timeScale for a track as well.
  const u64 duration = r->soundTrack ? r->soundTrack->duration : m->duration;
  u32 scale, frame;
  QtMovieDefaultRate(&scale, &frame);
  // Duration times scale can pass 64 bits, hence the wider type. The division rounds down: 6000
  // units at time scale 600 and a rate of 30000/1001 are 299.7 frames, reported as 299. Results
  // above 32 bits are held at the maximum.
  const unsigned __int128 frames = (unsigned __int128)duration * scale / ((unsigned __int128)m->timeScale * frame);
  return frames > 0xFFFFFFFFu ? 0xFFFFFFFFu : u32(frames);
}

// A row's level: left x 65536 + right, 0 without channels or on failure.
u32 LevelOf(QT_MOVIE* r, size_t handler) {
  // The level is taken at the movie's current time. Left 3 and right 5 give 0x00030005.
  u8 channels = 0, left = 0, right = 0;
  if (MOVIE_TRACK_LEVELS(r->movie, handler, MOVIE_MODEL_GET_TIME(r->movie), &channels, &left, &right) != MOVIE_OK ||
      !channels)
    return 0;
  return u32(left) << 16 | right;
}

void SetDisplay(QT_MOVIE* r, const Rect* rect) {
  r->display = rect ? *rect : Rect{};
  // The last drawn rectangle becomes 0, 0, 0 with a right edge of -1, which differs from any
  // non-empty display rectangle and from the all-zero one a null argument sets.
  r->lastDrawn = Rect{};
  r->lastDrawn.right = -1;  // its last 16-bit value
  if (r->movie)
    MOVIE_MODEL_SET_BOX(r->movie, {r->display.left, r->display.top, r->display.right, r->display.bottom});
}

}  // namespace

void _QT_MOVIE_LEVEL_METERING_ON(QT_MOVIE* r) {
  if (!r || !r->movie) return;
  // The rows are rebuilt from scratch, so calling this again does not double them. They keep the
  // addresses of tracks and media inside the movie, and must be cleared or rebuilt before those
  // entries move or go away.
  r->soundRows.clear();
  u32 n = 0;
  for (size_t i = 0; i < r->movie->tracks.size(); ++i) {
    MOVIE_TRACK& t = r->movie->tracks[i];
    const OSTYPE h = t.media.handler;
    if (h != FOURCC("soun") && h != FOURCC("musi") && h != FOURCC("MPEG")) continue;
    // Sound tracks are numbered in list order, 0x20001, 0x20002 and so on. The row also keeps the
    // track's index i.
    r->soundRows.push_back({t.id, 0x20000u | ++n, h, &t.media, &t, i, 256, 256, 100.0f});
  }
}

u8 _QT_MOVIE_OPEN_FILE(QT_MOVIE* r, const ZK_FSPEC* location, u32 options) {
  if (!r || !location) return 0;
  // The file must exist with some bytes in it and give a data reference.
  MOVIE_DATAREF* ref = nullptr;
  // Set ahead of the checks so that both early returns below leave a file error for QT_MOVIE_OPEN
  // to report.
  gLastError = MOVIE_ERR_FILE;
  if (!QT_ZKSPEC2DATAREF(location, nullptr, &ref)) return 0;
  struct stat st{};
  if (::stat(ref->path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
    QT_DATAREF_DISPOSE(&ref);
    return 0;
  }
  gLastError = 0;
  if (options & QT_MOVIE_OPT_STORAGE) {
    // The descriptor stays open as long as the movie does. -1 marks none, since 0 is a valid
    // descriptor and the closing code tests for >= 0.
    r->storage = ::open(ref->path.c_str(), O_RDWR | O_CLOEXEC);
    if (r->storage < 0) {
      gLastError = MOVIE_ERR_FILE;
      Report("[QT] OpenMovieStorage Error", -errno, location->name);
      QT_DATAREF_DISPOSE(&ref);
      return 0;
    }
  }
  const i32 err = MOVIE_MODEL_OPEN(ref->path, &r->movie);
  gLastError = err;
  if (err != MOVIE_OK) {
    Report("[QT] NewMovieFromDataRef", err, location->name);
    // A failed open must give back the storage descriptor here, because QT_MOVIE_OPEN only deletes
    // the record afterwards.
    if (r->storage >= 0) ::close(r->storage);
    r->storage = -1;
    QT_DATAREF_DISPOSE(&ref);
    return 0;
  }
  QT_DATAREF_DISPOSE(&ref);
  r->movie->active = (options & QT_MOVIE_OPT_INACTIVE) ? 0 : 1;
  // Samples in files that are not there: the movie still opens.
  for (const MOVIE_TRACK& t : r->movie->tracks)
    for (const MOVIE_DATAREF_ENTRY& d : t.media.dataRefs)
      if (d.type != FOURCC("hndl") && d.path.empty()) {
        // The jump leaves both loops, so a movie with many missing files is reported once.
        Report("[QT] Can't find all Datareferences of movie", -2000, location->name);
        goto reported;
      }
reported:
  // The meter window needs the sound rows, so asking for it alone also builds them. A movie
  // without sound tracks gets no window.
  if (options & (QT_MOVIE_OPT_METER | QT_MOVIE_OPT_VU)) {
    _QT_MOVIE_LEVEL_METERING_ON(r);
    if ((options & QT_MOVIE_OPT_VU) && !r->soundRows.empty()) r->vuWindow = _QT_MOVIE_VU_OPEN(r);
  }
  u32 scale, frame;
  QtMovieDefaultRate(&scale, &frame);
  // Gives the movie the default timebase's scale, 25 with the fallback rate, so that one frame
  // lasts a whole number of units.
  MOVIE_MODEL_SET_TIME_SCALE(r->movie, scale);
  return 1;
}

u8 _QT_MOVIE_GET_INFO(QT_MOVIE* r) {
  if (!r || !r->movie) return 1;
  r->preferredRate = r->movie->preferredRate;
  // Only an empty box is filled in, so a box set earlier is kept and the function can be called
  // again.
  if (r->movieBox.right <= r->movieBox.left || r->movieBox.bottom <= r->movieBox.top) {
    const MOVIE_RECT& b = r->movie->naturalBox;
    r->movieBox = Rect{i16(b.top), i16(b.left), i16(b.bottom), i16(b.right)};
  }
  if (r->display.right <= r->display.left || r->display.bottom <= r->display.top) {
    // The movie box moved to the display rectangle's old top-left corner.
    Rect d{r->display.top, r->display.left, i16(r->display.top + r->movieBox.bottom - r->movieBox.top),
           i16(r->display.left + r->movieBox.right - r->movieBox.left)};
    // An empty display at top 10, left 20 with a 720x576 movie box becomes top 10, left 20, bottom
    // 586, right 740.
    SetDisplay(r, &d);
  }
  if (!r->timecodeLooked) {
    // Marked before the search, so a movie without a timecode track is not searched again on later
    // calls.
    r->timecodeLooked = 1;
    for (size_t i = 0; i < r->movie->tracks.size(); ++i)
      if (r->movie->tracks[i].media.handler == FOURCC("tmcd")) {
        r->timecodeHandler = i64(i);
        break;
      }
  }
  return 1;
}

QT_MOVIE* QT_MOVIE_OPEN(const ZK_FSPEC* location, u32 options) {
  if (!QT_INSTALLED()) return nullptr;
  if ((options & QT_MOVIE_OPT_AUDIO_ONLY) && !gQT.qt4) {
    Report("QuickTime 4 or greater is not installed...", 0, nullptr);
    return nullptr;
  }
  auto* r = new (std::nothrow) QT_MOVIE{};
  if (!r || !location) {
    delete r;
    return nullptr;
  }
  r->options = options;
  // An invalid step target means that no step is under way.
  r->stepTarget = SMPTE_INVALID;
  // On failure the record has not been passed to QtMovieServe yet and the open has given back what
  // it took, so deleting it is enough.
  if (!_QT_MOVIE_OPEN_FILE(r, location, options)) {
    Report("[QT] QT_MOVIE_OPEN Failed...", gLastError, location->name);
    delete r;
    return nullptr;
  }
  r->location = *location;
  QtMovieServe(r);
  _QT_MOVIE_SELECT_TRACKS(r, (options & QT_MOVIE_OPT_PROXIES) ? 1 : 0);
  _QT_MOVIE_GET_INFO(r);
  // Runs after the proxy selection and overrides the enabled state it left. With several sound
  // tracks the last one becomes soundTrack, which then supplies the reported duration and receives
  // volume changes. The index in soundHandler is kept only for 'soun' tracks.
  if (options & QT_MOVIE_OPT_AUDIO_ONLY) {
    for (size_t i = 0; i < r->movie->tracks.size(); ++i) {
      MOVIE_TRACK& t = r->movie->tracks[i];
      const bool sound = t.media.handler == FOURCC("soun") || t.media.handler == FOURCC("musi");
      t.enabled = sound ? 1 : 0;
      if (!sound) continue;
      r->soundMedia = &t.media;
      r->soundTrack = &t;
      if (t.media.handler == FOURCC("soun")) r->soundHandler = i64(i);
    }
    MOVIE_MODEL_SET_TIME(r->movie, 0);
  }
  return r;
}

u8 _QT_MOVIE_CLOSE(QT_MOVIE* r) {
  if (!r) return 1;
  // The order matters: serving, cookie, output and meter window are ended while the movie still
  // exists, and the movie goes last.
  QtMovieUnserve(r);
  if (r->cookie) {
    ZK_ASYNC_UNREGISTER_COOKIE(r->cookie);
    r->cookie = 0;
  }
  QT_MOVIE_SET_OUTPUT(r, nullptr, 0);
  if (r->vuWindow) {
    ZKWIND* w = r->vuWindow;
    // The field is emptied before the window is killed, so that code run by the kill does not find
    // a window that is going away.
    r->vuWindow = nullptr;
    QtMovieKillVu(w);
  }
  r->soundRows.clear();
  // These point into the movie's tracks and would dangle once MOVIE_MODEL_CLOSE has run.
  r->soundMedia = nullptr;
  r->soundTrack = nullptr;
  r->soundHandler = -1;
  if (r->storage >= 0) ::close(r->storage);
  r->storage = -1;
  MOVIE_MODEL_CLOSE(&r->movie);
  return 1;
}

u8 QT_MOVIE_DISPOSE(QT_MOVIE** r) {
  if (!r || !*r) return 1;
  _QT_MOVIE_CLOSE(*r);
  delete *r;
  *r = nullptr;
  return 1;
}

u32 _QT_MOVIE_TRACKID_2_INDEX(QT_MOVIE* r, u32 code, MOVIE_TRACK** track, u32* trackId) {
  // The outputs are cleared first, so every failing return leaves them null and 0.
  if (track) *track = nullptr;
  if (trackId) *trackId = 0;
  if (!r || !r->movie || !code) return 0;
  for (size_t i = 0; i < r->movie->tracks.size(); ++i) {
    if (CodeAt(r->movie, i) != code) continue;
    if (track) *track = &r->movie->tracks[i];
    if (trackId) *trackId = r->movie->tracks[i].id;
    // The index is one-based to keep 0 for not found. As timecode tracks share one code, a lookup
    // by it finds the first of them.
    return u32(i + 1);
  }
  return 0;
}

u32 _QT_MOVIE_TRACK_2_TRACKID(QT_MOVIE* r, MOVIE_TRACK* track, u32 trackId) {
  if (!r || !r->movie) return 0;
  for (size_t i = 0; i < r->movie->tracks.size(); ++i) {
    const MOVIE_TRACK& t = r->movie->tracks[i];
    // A track pointer takes precedence over the id, and is compared by address: it must point into
    // this movie's own list, as a copy would not match.
    if ((track && &t == track) || (!track && trackId && t.id == trackId)) return CodeAt(r->movie, i);
  }
  return 0;
}

MOVIE_TRACK* _QT_MOVIE_FIND_PROXY_TRACK(QT_MOVIE* r, MOVIE_TRACK* track, u32 code, u8 swap, u32 direction) {
  if (!r || !r->movie) return nullptr;
  // A given track decides and the code argument is then ignored; otherwise the code is resolved to
  // a track. A track without a code cannot have a partner.
  if (track) code = _QT_MOVIE_TRACK_2_TRACKID(r, track, 0);
  else if (code) _QT_MOVIE_TRACKID_2_INDEX(r, code, &track, nullptr);
  if (!track || !code) return nullptr;
  MOVIE_TRACK* partner = nullptr;
  // The link is read from the partner's side: the partner is the first other track whose user data
  // names this track's code.
  for (MOVIE_TRACK& t : r->movie->tracks)
    if (&t != track && HasMedia(t) && ProxyOf(t) == code) {
      partner = &t;
      break;
    }
  // Direction 0 enables the named track and disables the one that names it; any other direction
  // does the reverse. Without a partner neither is touched.
  if (partner && swap) {
    track->enabled = direction == 0 ? 1 : 0;
    partner->enabled = direction == 0 ? 0 : 1;
  }
  return partner;
}

u8 _QT_MOVIE_SELECT_TRACKS(QT_MOVIE* r, u32 direction) {
  if (!r || !r->movie) return 1;
  // Tracks that no other track names keep their enabled state.
  for (MOVIE_TRACK& t : r->movie->tracks) _QT_MOVIE_FIND_PROXY_TRACK(r, &t, 0, 1, direction);
  return 1;
}

u8 QT_MOVIE_DO(QT_MOVIE* r, u32 command, void* argument) {
  // Apart from command 8, which draws at once, the commands only leave requests in the record.
  // They are refused while the record is busy.
  if (!r || r->busy || command == 0 || command > 11) return 0;
  switch (command) {
    case 1: r->pendingState = 1; break;
    case 2: r->pendingState = 2; break;
    case 3: r->targetTime = SMPTE_INVALID; r->pendingState = 3; break;
    case 4:
      // With an argument, a non-zero byte asks for state 4 and zero for state 1. Without one it
      // toggles: states 1 and 11 go to 4, everything else to 1.
      if (argument) r->pendingState = *static_cast<u8*>(argument) ? 4 : 1;
      else r->pendingState = (r->currentState == 1 || r->currentState == 11) ? 4 : 1;
      break;
    case 5: r->preroll = 1; break;
    case 6: r->preroll = 1; r->hold = 1; break;
    case 7: r->targetTime = SMPTE_INVALID; r->pendingState = 7; break;
    case 8: {
      auto* gdi = static_cast<ZKGDI*>(argument);
      if (!gdi || !r->movie) break;
      CANVAS* c = gdi->offscreen ? gdi->offscreen : gdi->port;
      const bool picture = r->movie->naturalBox.right > r->movie->naturalBox.left &&
                           r->movie->naturalBox.bottom > r->movie->naturalBox.top;
      if (!c || !picture) break;
      // The picture at time 0, drawn without moving the movie.
      _GDI_LOCK();
      MOVIE_MODEL* m = r->movie;
      // Time, box and active flag are borrowed for one update and put back before the unlock. A
      // step added here must not leave early, or the movie keeps the foreign target. Missing
      // canvas or picture still answers 1.
      const i64 was = MOVIE_MODEL_GET_TIME(m);
      const MOVIE_RECT box = MOVIE_MODEL_GET_BOX(m);
      const PB_PLANE plane{c->base, c->rowBytes, c->width, c->height, PB_LAYOUT_FORMAT(c->layout)};
      MOVIE_MODEL_SET_TARGET(m, &plane);
      MOVIE_MODEL_SET_BOX(m, {r->display.left, r->display.top, r->display.right, r->display.bottom});
      MOVIE_MODEL_SET_TIME(m, 0);
      const u8 active = m->active;
      m->active = 1;
      MOVIE_MODEL_UPDATE(m);
      CV_MARK(c, CV_RECT{r->display.top, r->display.left, r->display.bottom, r->display.right});
      m->active = active;
      MOVIE_MODEL_SET_TIME(m, was);
      MOVIE_MODEL_SET_BOX(m, box);
      // The target is not saved like the rest but asked for anew from the record's current output.
      MOVIE_MODEL_SET_TARGET(m, QtMovieOutputPlane(r));
      _GDI_UNLOCK();
      break;
    }
    case 9:
      // A step counts from a requested time that is still set, else from the current position. The
      // target is that base plus 1, and pendingState is left alone.
      r->stepBase = r->targetTime != SMPTE_INVALID ? r->targetTime : r->currentPosition;
      r->stepDeadline = PLAT_CLOCK_TICKS() + 180;
      r->stepTarget = r->stepBase;
      SMPTE_TIMEADD(&r->stepTarget, 1);
      break;
    case 10:
      if (!argument) return 0;
      // A jump to a given time cancels a step under way.
      r->stepTarget = SMPTE_INVALID;
      r->targetTime = *static_cast<SMPTERec*>(argument);
      r->pendingState = 4;
      r->hold = 1;
      break;
    case 11: {
      if (!argument) return 0;
      const f32 speed = *static_cast<f32*>(argument);
      if (speed == 0) {
        r->targetRate = r->preferredRate;
        r->pendingState = 4;
        r->hold = 1;
        return 0;
      }
      // The square gives fine control at low speeds but loses the sign, hence the two branches:
      // 100 gives 10000 / 1500, about 6.67, and -100 gives -10000 / 4000 = -2.5.
      r->targetRate = FLOAT_TO_FIXED(speed < 0 ? -(speed * speed / 4000.0f) : speed * speed / 1500.0f);
      r->pendingState = 11;
      r->hold = 0;
      // This command answers 0 on success too, so the answer cannot be used to detect a failure.
      return 0;
    }
    default: break;
  }
  return 1;
}

u8 QT_MOVIE_SET_PROPERTY(QT_MOVIE* r, u32 id, void* value) {
  if (!r || id < 3 || id > 18) return 0;
  switch (id) {
    case 3: {
      if (!value) return 0;
      const i16 volume = *static_cast<i16*>(value);
      // With a selected sound track only that track's volume changes; the movie's own volume is
      // the fallback.
      if (r->soundTrack) r->soundTrack->volume = volume;
      else if (r->movie) r->movie->volume = volume;
      return 1;
    }
    case 4:
      if (!value) return 0;
      // Setting the rate also requests state 1.
      r->targetRate = *static_cast<i32*>(value);
      r->pendingState = 1;
      return 1;
    case 6:
      if (!value) return 0;
      r->targetTime = *static_cast<SMPTERec*>(value);
      return 1;
    case 7:
      if (!value) return 0;
      // Same request as property 6, given as a frame count instead of a time.
      r->targetTime = SMPTE_FRAMES2TIME(*static_cast<u32*>(value));
      return 1;
    case 12:
      if (!value) return 0;
      if (r->movie) r->movie->looping = *static_cast<u8*>(value) ? 1 : 0;
      return 1;
    case 15:
      // Null is allowed here and empties the display rectangle.
      SetDisplay(r, static_cast<Rect*>(value));
      return 1;
    case 17: {
      if (!value || !r->movie) return 0;
      const u32* frames = static_cast<u32*>(value);
      u32 scale, frame;
      QtMovieDefaultRate(&scale, &frame);
      // The value is two frame numbers, start and end. Widening before the subtraction keeps an
      // end before the start negative instead of wrapping. At 25/1 and time scale 600, frames 25
      // and 75 give a start of 600 and a duration of 1200.
      const i64 start = i64(frames[0]) * frame, length = (i64(frames[1]) - i64(frames[0])) * frame;
      r->movie->segmentStart = i64((__int128)start * r->movie->timeScale / scale);
      r->movie->segmentDuration = i64((__int128)length * r->movie->timeScale / scale);
      return 0;  // as the callers have always had it
    }
    case 18: return 1;
    default: return 0;
  }
}

u8 QT_MOVIE_GET_PROPERTY(QT_MOVIE* r, u32 id, void* out) {
  if (!r || id > 19) return 0;
  switch (id) {
    case 1:
      if (!out) return 0;
      *static_cast<SMPTERec*>(out) = SMPTE_FRAMES2TIME(DurationFrames(r));
      return 1;
    case 2:
      if (!out) return 0;
      *static_cast<u32*>(out) = DurationFrames(r);
      return 1;
    case 5: {
      if (!out) return 0;
      u32* level = static_cast<u32*>(out);
      // The caller passes the track id in the same word that receives the level, so it must be
      // read before the word is cleared.
      const u32 trackId = *level;
      *level = 0;
      if (!r->soundRows.empty()) {
        for (const QT_MOVIE_SOUND_ROW& row : r->soundRows)
          if (row.trackId == trackId) {
            *level = LevelOf(r, row.handler);
            return 1;
          }
        return 0;
      }
      // Without sound rows the id is ignored and the selected sound track is measured.
      if (r->soundHandler < 0) return 0;
      *level = LevelOf(r, size_t(r->soundHandler));
      return 1;
    }
    // This is the position reached, not the one requested: a time just set with property 6 does
    // not show here by itself.
    case 6:
      if (!out) return 0;
      *static_cast<SMPTERec*>(out) = r->currentPosition;
      return 1;
    case 7:
      if (!out) return 0;
      *static_cast<u32*>(out) = SMPTE_TIME2FRAMES(&r->currentPosition);
      return 1;
    case 8:
      // Here the value goes the other way: it is read from out and stored, and only when a sound
      // handler is selected.
      if (out && r->soundHandler >= 0) r->soundOutput = *static_cast<u32*>(out);
      return 1;
    case 10: {
      if (!out) return 0;
      auto* d = static_cast<QT_MOVIE_DURATIONS*>(out);
      d->frames = DurationFrames(r);
      d->duration = SMPTE_FRAMES2TIME(d->frames);
      return 1;
    }
    case 13:
      if (!out) return 0;
      *static_cast<u32*>(out) = r->currentState == 1 ? 1 : 0;
      return 1;
    case 14:
      if (!out) return 0;
      *static_cast<u32*>(out) = r->currentState == 4 ? 1 : 0;
      return 1;
    case 15:
      if (!out) return 0;
      *static_cast<Rect*>(out) = r->display;
      return 1;
    case 16:
      if (!out || !r->outputElement) return 0;
      *static_cast<u16*>(out) = r->outputIndex;
      return 1;
    case 19: {
      if (!out) return 0;
      u32* codes = static_cast<u32*>(out);
      // The caller must provide room for ten 32-bit codes. Unused places stay 0, which no row's
      // code can be, and rows after the tenth are left out.
      std::memset(codes, 0, 40);
      for (size_t i = 0; i < r->soundRows.size() && i < 10; ++i) codes[i] = r->soundRows[i].code;
      return r->soundRows.empty() ? 0 : 1;
    }
    default: return 0;
  }
}
