// Sound and timecode out of a movie model, a piece at a time.
//
// Audio extraction: the enabled sound tracks decoded by libavcodec and
// converted by libswresample to one asked format (rate, 8/16/24/32-bit
// signed integers, big- or little-endian, interleaved). Mixed, every track
// goes to the asked channel count (1 or 2) and the tracks are summed with
// clipping; discrete, every channel of every track keeps its own output
// channel, in track order. A session keeps its place: a fill continues
// where the last one ended until the time is set again, and what lies past
// the end of the sound is silence.
//
// Timecode media: a 'tmcd' track's definition (its sample description)
// and its samples (32-bit big-endian frame numbers), turned into timecodes
// at a movie time, and timecodes into frame numbers.
//
// Sample tables: samples that lie in a file (the movie's own or another,
// by data reference) added to a media at its end.
//
// Threads: as the model (one thread at a time per model and session).
#pragma once

#include <vector>

#include "platform/movie/model.h"

// What a fill answers once every sample frame it gave lay past the sound.
enum : i32 { MOVIE_AUDIO_END = -2209 };

struct MOVIE_AUDIO_FORMAT {
  u32 rate = 48000;      // sample frames a second
  u16 bits = 16;         // 8, 16, 24 or 32
  u16 channels = 2;      // mixed: 1 or 2; discrete: set by the session
  u8 littleEndian = 0;
  u8 discrete = 0;
};

struct MOVIE_AUDIO_EXTRACTION;

// Starts a session on the model's enabled sound tracks. MOVIE_OK with *out
// set; MOVIE_ERR_PARAM for a bad format; MOVIE_ERR_NO_CODEC when a sound
// track has no decoder. A movie without sound gives a session of silence.
i32 MOVIE_AUDIO_EXTRACTION_BEGIN(MOVIE_MODEL* m, const MOVIE_AUDIO_FORMAT& asked, MOVIE_AUDIO_EXTRACTION** out);
// The format the session gives (discrete: the channel count of all tracks).
MOVIE_AUDIO_FORMAT MOVIE_AUDIO_EXTRACTION_FORMAT(const MOVIE_AUDIO_EXTRACTION* x);
// Moves the session to a sample frame (at the session's rate, from movie
// time 0).
void MOVIE_AUDIO_EXTRACTION_SET_TIME(MOVIE_AUDIO_EXTRACTION* x, u64 sampleFrame);
u64 MOVIE_AUDIO_EXTRACTION_GET_TIME(const MOVIE_AUDIO_EXTRACTION* x);
// Writes the next `frames` sample frames into out (at most `capacity`
// bytes: fewer frames when they do not fit); *bytes gets the bytes written.
// MOVIE_OK, MOVIE_AUDIO_END when all of them lay past the sound (written
// as silence), or a read or decode error.
i32 MOVIE_AUDIO_EXTRACTION_FILL(MOVIE_AUDIO_EXTRACTION* x, u32 frames, void* out, u32 capacity, u32* bytes);
void MOVIE_AUDIO_EXTRACTION_END(MOVIE_AUDIO_EXTRACTION** x);  // null-safe, clears the pointer

// A timecode definition ('tmcd' sample description).
struct MOVIE_TC_DEF {
  u32 flags = 0;  // 1 drop frame, 2 24-hour maximum, 4 negative times allowed, 8 counter
  u32 timeScale = 0;
  u32 frameDuration = 0;
  u8 framesPerSecond = 0;
};
struct MOVIE_TC_RECORD {
  u8 hours = 0, minutes = 0, seconds = 0, frames = 0;
  u8 negative = 0;
};

// The definition held in a 'tmcd' sample description; 0 when it is too
// short or has no frame rate.
u8 MOVIE_TC_DEF_OF(const MOVIE_SAMPLE_DESC& d, MOVIE_TC_DEF* def);
// The definition as a 'tmcd' sample description entry (the toolbox's form).
MOVIE_SAMPLE_DESC MOVIE_TC_DESC_MAKE(const MOVIE_TC_DEF& def);
// Frame number of a timecode / timecode of a frame number, drop-frame
// counting under flag 1 (two labels a minute skipped but every tenth at
// 30 frames, four at 60).
u32 MOVIE_TC_TO_FRAME(const MOVIE_TC_DEF& def, const MOVIE_TC_RECORD& r);
MOVIE_TC_RECORD MOVIE_TC_FROM_FRAME(const MOVIE_TC_DEF& def, i64 frame);
// The timecode of a timecode track at a movie time: its sample there (the
// frame number the sample starts with) plus the frames since the sample's
// start. MOVIE_OK, MOVIE_ERR_PARAM when the track is no timecode track or
// nothing is there, or a read error.
i32 MOVIE_TC_AT_TIME(MOVIE_MODEL* m, size_t track, i64 movieTime, MOVIE_TC_DEF* def, MOVIE_TC_RECORD* r);

// Appends samples to a media: decode times follow its last sample and the
// media's duration grows by their durations. Each must name an existing
// description, a non-zero count and a duration that keeps the times within
// 63 bits. MOVIE_OK or MOVIE_ERR_PARAM (nothing added).
i32 MOVIE_MEDIA_ADD_SAMPLES(MOVIE_MEDIA* media, const std::vector<MOVIE_SAMPLE>& samples);
