// Serving a movie record's transport requests: an idle pass over the open
// records carries out what the commands and properties recorded (go to,
// step, the pending state, preroll) on the movie's time base, draws the
// frame due and keeps the current state and position.
#include <algorithm>
#include <vector>

#include "core/core/core.h"
#include "core/msg/msg.h"
#include "gui/gdi/gdi.h"
#include "media/qtmovie/qtmovie_internal.h"
#include "platform/clock/clock.h"
#include "platform/movie/play.h"
#include "platform/movie/playsound.h"

namespace {

std::vector<QT_MOVIE*> gServed;
u32 gServeHook = 0;

void ServeHook(u32 /*refcon*/) {
  // A record may be disposed from inside a pass (an owner's reaction): walk a copy.
  const std::vector<QT_MOVIE*> now = gServed;
  for (QT_MOVIE* r : now)
    if (std::find(gServed.begin(), gServed.end(), r) != gServed.end()) QT_MOVIE_IDLE(r);
}

// SMPTE time (default timebase) to movie time and back.
i64 MovieTimeOf(const MOVIE_MODEL* m, SMPTERec t) {
  u32 scale, frame;
  QtMovieDefaultRate(&scale, &frame);
  const u64 frames = SMPTE_TIME2FRAMES(&t);
  return i64((unsigned __int128)frames * frame * m->timeScale / scale);
}

SMPTERec PositionOf(const MOVIE_MODEL* m, i64 t) {
  u32 scale, frame;
  QtMovieDefaultRate(&scale, &frame);
  if (t < 0 || !m->timeScale) return SMPTE_FRAMES2TIME(0);
  const unsigned __int128 frames = (unsigned __int128)t * scale / ((unsigned __int128)m->timeScale * frame);
  return SMPTE_FRAMES2TIME(frames > 0xFFFFFFFFu ? 0xFFFFFFFFu : u32(frames));
}

bool HasSound(const MOVIE_MODEL* m) {
  for (const MOVIE_TRACK& t : m->tracks)
    if (t.enabled && t.media.handler == FOURCC("soun")) return true;
  return false;
}

i32 PlayRate(const QT_MOVIE* r) {
  if (r->targetRate) return r->targetRate;
  return r->preferredRate ? r->preferredRate : 0x10000;
}

}  // namespace

void QtMovieServe(QT_MOVIE* r) {
  if (std::find(gServed.begin(), gServed.end(), r) == gServed.end()) gServed.push_back(r);
  if (!gServeHook)
    gServeHook = ZK_CORE_HOOK_REGISTER_EXTENDED(ServeHook, 0, ZK_HOOK_FOREGROUND | ZK_HOOK_BACKGROUND,
                                                PStr("QT Movies"), 1);
}

// The hook goes with the last record.
void QtMovieUnserve(QT_MOVIE* r) {
  MOVIE_SOUND_FREE(&r->sound);
  gServed.erase(std::remove(gServed.begin(), gServed.end(), r), gServed.end());
  if (gServed.empty() && gServeHook) {
    ZK_CORE_HOOK_UNREGISTER(gServeHook);
    gServeHook = 0;
  }
}

void QT_MOVIE_IDLE(QT_MOVIE* r) {
  if (!r || !r->movie) return;
  MOVIE_MODEL* m = r->movie;
  // Go to the target time first: a paused go-to (command 10) lands there.
  if (r->targetTime != SMPTE_INVALID) {
    MOVIE_TIMEBASE_SET_TIME(m, MovieTimeOf(m, r->targetTime));
    r->targetTime = SMPTE_INVALID;
  }
  if (r->stepTarget != SMPTE_INVALID) {
    // A step still inside its deadline moves one frame and pauses there.
    if (i32(PLAT_CLOCK_TICKS() - r->stepDeadline) <= 0) {
      MOVIE_TIMEBASE_SET_RATE(m, 0);
      MOVIE_TIMEBASE_SET_TIME(m, MovieTimeOf(m, r->stepTarget));
      r->currentState = 4;
    }
    r->stepTarget = SMPTE_INVALID;
  }
  i64 start, end;
  MOVIE_TIMEBASE_SEGMENT(m, &start, &end);
  switch (r->pendingState) {
    case 1:
      MOVIE_TIMEBASE_SET_RATE(m, PlayRate(r));
      r->currentState = 1;
      r->hold = 0;
      break;
    case 2:
      MOVIE_TIMEBASE_SET_RATE(m, 0);
      r->currentState = 0;
      break;
    case 3:  // rewind: to the start, stopped
      MOVIE_TIMEBASE_SET_RATE(m, 0);
      MOVIE_TIMEBASE_SET_TIME(m, start);
      r->currentState = 0;
      break;
    case 4:
      MOVIE_TIMEBASE_SET_RATE(m, 0);
      r->currentState = 4;
      break;
    case 7:  // to the end, paused
      MOVIE_TIMEBASE_SET_RATE(m, 0);
      MOVIE_TIMEBASE_SET_TIME(m, end);
      r->currentState = 4;
      break;
    case 11:
      MOVIE_TIMEBASE_SET_RATE(m, r->targetRate);
      r->currentState = 11;
      break;
    default: break;
  }
  if (r->pendingState) {
    r->pendingState = 0;
    r->targetRate = 0;
  }
  // Drawing into the output takes the drawing lock. Preroll: the frame at
  // the current time is drawn now, ready to play.
  _GDI_LOCK();
  if (r->preroll) {
    MOVIE_MODEL_UPDATE(m);
    r->preroll = 0;
  }
  const i64 shown = MOVIE_MODEL_GET_TIME(m);
  MOVIE_MODEL_PLAY_TASK(m);
  if (MOVIE_MODEL_GET_TIME(m) != shown || r->currentState) QtMovieMarkOutput(r);
  _GDI_UNLOCK();
  // Its sound goes to its output component (property 8: a device number of
  // the sound service, 0 the default output), opened when it first plays.
  // Without an output the sound is still decoded for the meters, and the
  // output is asked for again (the sound service spaces the attempts out).
  if (r->currentState && HasSound(m) && !MOVIE_SOUND_DEVICE(r->sound)) {
    u8 first = 0;
    SND_DEVICE* d = SND_AVAILABLE() ? SND_DEVICE_GET(i32(r->soundOutput), &first) : nullptr;
    if (first)
      ZK_CORE_ERROR(PStr("[QT]"), -1, PStr("No sound output device can be opened: the movie's sound is not heard"));
    if (d || !r->sound) {
      MOVIE_SOUND_FREE(&r->sound);
      r->sound = MOVIE_SOUND_NEW(m, d);
    }
  }
  if (r->sound) MOVIE_SOUND_TASK(r->sound);
  // A movie that ran to an end without looping stops there.
  if ((r->currentState == 1 || r->currentState == 11) && MOVIE_TIMEBASE_DONE(m)) r->currentState = 0;
  r->currentPosition = PositionOf(m, MOVIE_MODEL_GET_TIME(m));
}
