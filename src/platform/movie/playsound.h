// The sound of a playing movie: each enabled sound track of the model on a
// channel of a sound output device, fed from the movie's time base.
//
// While the time base runs forwards the task keeps each channel a few
// blocks of 100 ms ahead, decoded by libavcodec from the time the last
// block ended, as 16-bit stereo at the media's rate (mono on both sides,
// further channels left out); the channel's rate multiplier follows the
// time base's rate, its levels the track's volume and balance and the
// movie's volume. A rate of 0 or below, a change of rate or a time outside
// what was fed drops what is queued; playing resumes from the new time.
//
// Threads: the model's thread; the device calls back on its own.
#pragma once

#include "platform/movie/model.h"
#include "platform/sound/sound.h"

struct MOVIE_SOUND;

// Null for a null model or device, or without memory.
MOVIE_SOUND* MOVIE_SOUND_NEW(MOVIE_MODEL* m, SND_DEVICE* device);
// One step: MOVIE_OK or the first decoder or read error.
i32 MOVIE_SOUND_TASK(MOVIE_SOUND* s);
// Stops the channels and frees everything; null-safe, clears the pointer.
void MOVIE_SOUND_FREE(MOVIE_SOUND** s);
