// The sound of a playing movie: each sound track of the model on a channel
// of a sound output device, fed from the movie's time base.
//
// While the time base runs forwards the task keeps each channel a few
// blocks of 100 ms ahead, decoded by libavcodec from the time the last
// block ended and mixed to 16-bit stereo at the media's rate by the track's
// channel labels (MOVIE_SOUND_LABELS); the device's channel converts the
// rate with libswresample. The channel's rate multiplier follows the time
// base's rate, its levels the track's volume and balance and the movie's
// volume. A rate of 0 or below, a change of rate or a time outside what was
// fed drops what is queued; playing resumes from the new time. Sound tracks
// added to the model later get their channel at the next task.
//
// Labels to the two sides: left (1) and left surround (5) go left, right (2)
// and right surround (6) right, centre (3) and mono (42) to both at full
// level; a discrete label n (0x10000 + n) and the unknown label go by their
// number or place: the first left, the second right. Unused (0), the
// low-frequency channel and any other label are not heard. Sides that add up
// past full scale are clipped.
//
// Levels: for each block fed the task keeps the peak of the movie's mix on
// each side (after volume, balance and routing: what the device plays of the
// movie) and of each of a track's own channels (as decoded, before routing
// and volume), so meters read what is heard at the time base's time.
//
// Threads: the model's thread; the device calls back on its own.
#pragma once

#include <vector>

#include "platform/movie/model.h"
#include "platform/sound/sound.h"

struct MOVIE_SOUND;

// The labels a track's channels are mixed by: its own labels (at most its
// channel count), and for channels without one: mono for a one-channel
// track, else left, right, then discrete labels by position.
std::vector<u32> MOVIE_SOUND_LABELS(const MOVIE_TRACK& t);
// The largest channel count of a track's sound descriptions (or of its
// labels when it has more).
u32 MOVIE_SOUND_CHANNELS(const MOVIE_TRACK& t);

// Null for a null model, or without memory. Without a device (none could be
// opened) the tracks are decoded as they would be played, a few blocks
// ahead of the time base, for their levels only: the meters move though
// nothing is heard.
MOVIE_SOUND* MOVIE_SOUND_NEW(MOVIE_MODEL* m, SND_DEVICE* device);
// The device the sound plays on, null when it is only metered.
SND_DEVICE* MOVIE_SOUND_DEVICE(const MOVIE_SOUND* s);
// One step: MOVIE_OK or the first decoder or read error.
i32 MOVIE_SOUND_TASK(MOVIE_SOUND* s);
// The peaks (0 to 1) of the movie's mix at the time base's time, left then
// right; silence when nothing was fed for that time. 0 for a null sound.
u8 MOVIE_SOUND_MIX_LEVELS(MOVIE_SOUND* s, f32 levels[2]);
// The peaks (0 to 1) of a track's own channels at the time base's time, at
// most max of them; silence when nothing was fed for that time. The
// number written; 0 for a track that is not sound.
u32 MOVIE_SOUND_TRACK_LEVELS(MOVIE_SOUND* s, size_t track, f32* levels, u32 max);
// Stops the channels and frees everything; null-safe, clears the pointer.
void MOVIE_SOUND_FREE(MOVIE_SOUND** s);
