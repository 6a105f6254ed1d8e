// The movie's time base on the clock service and the play task step.
#include "platform/movie/play.h"

#include "platform/clock/clock.h"
#include "platform/movie/model_internal.h"

namespace {

// The time base moved to clock reading `now` from its anchor.
i64 Advanced(const MOVIE_MODEL* m, const MOVIE_TIMEBASE_STATE& c, u64 now) {
  const __int128 moved =
      (__int128)(now - c.anchorUs) * c.rate * m->timeScale / ((__int128)0x10000 * 1000000);
  const __int128 t = (__int128)c.anchorTime + moved;
  return t > INT64_MAX ? INT64_MAX : t < INT64_MIN ? INT64_MIN : i64(t);
}

// The time the time base gives the model: drawn at the next task; the
// anchor stays, so no rounding adds up.
void Show(MOVIE_MODEL* m, i64 t) {
  MOVIE_MODEL_STATE* st = m->state.get();
  if (st->time != t) st->dirty = true;
  st->time = t;
}

}  // namespace

void MOVIE_TIMEBASE_SEGMENT(const MOVIE_MODEL* m, i64* start, i64* end) {
  i64 s = 0, e = 0;
  if (m) {
    if (m->segmentStart >= 0) {
      s = m->segmentStart;
      e = m->segmentDuration > 0 && s <= INT64_MAX - m->segmentDuration ? s + m->segmentDuration : s;
    } else {
      e = m->duration > u64(INT64_MAX) ? INT64_MAX : i64(m->duration);
    }
  }
  if (start) *start = s;
  if (end) *end = e;
}

void MovieTimeBaseMoved(MOVIE_MODEL* m) {
  MOVIE_TIMEBASE_STATE& c = m->state->clock;
  c.anchorTime = m->state->time;
  c.anchorUs = PLAT_CLOCK_MICROSECONDS();
}

i64 MOVIE_TIMEBASE_GET_TIME(MOVIE_MODEL* m) {
  if (!m) return 0;
  MOVIE_TIMEBASE_STATE& c = m->state->clock;
  const u64 now = PLAT_CLOCK_MICROSECONDS();
  if (c.rate == 0) {
    c.anchorUs = now;
    return m->state->time;
  }
  i64 s, e;
  MOVIE_TIMEBASE_SEGMENT(m, &s, &e);
  i64 t = Advanced(m, c, now);
  if (t >= s && t < e) {
    Show(m, t);
    return t;
  }
  if (t == e && c.rate < 0) {  // playing backwards from the end
    Show(m, t);
    return t;
  }
  if (m->looping && e > s) {
    const __int128 len = e - s;
    __int128 off = ((__int128)t - s) % len;
    if (off < 0) off += len;
    t = i64(s + off);
    Show(m, t);
    return t;
  }
  // An end reached without looping: the time stays there, the rate falls.
  t = c.rate > 0 ? e : s;
  c.rate = 0;
  c.done = 1;
  MOVIE_MODEL_SET_TIME(m, t);
  return t;
}

void MOVIE_TIMEBASE_SET_TIME(MOVIE_MODEL* m, i64 movieTime) {
  if (!m) return;
  i64 s, e;
  MOVIE_TIMEBASE_SEGMENT(m, &s, &e);
  if (movieTime < s) movieTime = s;
  if (movieTime > e) movieTime = e;
  m->state->clock.done = 0;
  MOVIE_MODEL_SET_TIME(m, movieTime);
}

void MOVIE_TIMEBASE_SET_RATE(MOVIE_MODEL* m, i32 rate) {
  if (!m) return;
  MOVIE_MODEL_SET_TIME(m, MOVIE_TIMEBASE_GET_TIME(m));
  m->state->clock.rate = rate;
  if (rate) m->state->clock.done = 0;
}

i32 MOVIE_TIMEBASE_GET_RATE(MOVIE_MODEL* m) {
  if (!m) return 0;
  MOVIE_TIMEBASE_GET_TIME(m);  // an end reached stops it
  return m->state->clock.rate;
}

u8 MOVIE_TIMEBASE_DONE(MOVIE_MODEL* m) {
  if (!m) return 0;
  MOVIE_TIMEBASE_GET_TIME(m);
  return m->state->clock.done;
}

i32 MOVIE_MODEL_PLAY_TASK(MOVIE_MODEL* m) {
  if (!m) return MOVIE_ERR_PARAM;
  MOVIE_TIMEBASE_GET_TIME(m);
  return MOVIE_MODEL_TASK(m);
}
