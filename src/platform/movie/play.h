// Playing a movie: its time base and the task step that draws the frame due.
//
// The time base runs on the clock service (PLAT_CLOCK_MICROSECONDS, so the
// fake clock drives it in tests): a signed rate (16.16, negative plays
// backwards), the movie time, the movie's loop flag and active segment, and
// a done flag raised when a rate that is not 0 reaches an end of the active
// segment without looping. There the time stays at that end and the rate
// falls to 0. With looping the time wraps to the other end and plays on.
//
// The model's own time is the time base's: MOVIE_MODEL_SET_TIME while the
// movie plays moves the time base there and it goes on from it.
//
// Threads: as the model, one thread at a time.
#pragma once

#include "platform/movie/model.h"

// The rate (16.16): the time base is anchored at the current time first.
void MOVIE_TIMEBASE_SET_RATE(MOVIE_MODEL* m, i32 rate);
i32 MOVIE_TIMEBASE_GET_RATE(MOVIE_MODEL* m);
// Moves the time base to a movie time (kept inside the active segment) and
// clears the done flag; the rate stays.
void MOVIE_TIMEBASE_SET_TIME(MOVIE_MODEL* m, i64 movieTime);
// The movie time now: the time base advanced to the clock, wrapped or
// stopped at the segment's ends.
i64 MOVIE_TIMEBASE_GET_TIME(MOVIE_MODEL* m);
// 1 once the time base stopped at an end.
u8 MOVIE_TIMEBASE_DONE(MOVIE_MODEL* m);
// The active segment as [start, end) in movie time: the whole movie when
// none is set.
void MOVIE_TIMEBASE_SEGMENT(const MOVIE_MODEL* m, i64* start, i64* end);

// One task step of a playing movie: advances the time base, gives the model
// its time and draws the frame due when anything changed since the last
// draw. MOVIE_OK or the draw's error.
i32 MOVIE_MODEL_PLAY_TASK(MOVIE_MODEL* m);
