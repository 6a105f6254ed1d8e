// The per-frame metadata record. It travels with every frame of media data:
// capture back-ends and file readers fill it, routing-socket pushes, media
// file write jobs and codec sessions carry it beside the frame's data and
// data description, writers and encoders read it. It is always copied whole;
// a consumer passes on every field it does not use unchanged.
//
// The record is 264 bytes with 4-byte packing: its 64-bit fields sit at
// offsets that are multiples of 4 only, as in every stored and pushed copy.
#pragma once

#include <cstddef>

#include "core/base/base.h"

#pragma pack(push, 4)

// One timecode sample, 24 bytes.
struct MEDIA_TIMECODE_SAMPLE {
  OSTYPE source;  // 'vitc' DV subcode, 'real' a wrapper set's preset, 'qttc' / 'zero' a movie's
                  // timecode track; also 'altc', 'avi1', 'avi2', 'oltc' from capture
  u32 flags;      // bit 0 drop-frame
  u16 hours;
  u16 minutes;
  u16 seconds;
  u16 frames;
  u32 userBits;   // the DV binary-group pack
  u16 timeFormat; // the timebase or time mode of the timecode
  u16 spare;
};
static_assert(sizeof(MEDIA_TIMECODE_SAMPLE) == 24);

// Line-21 caption record, 8 bytes.
struct MEDIA_CAPTION_RECORD {
  u8 field1[2];  // the field-1 byte pair
  u8 field2[2];  // the field-2 byte pair
  u32 valid;     // MEDIA_CAPTION_FIELD1 | MEDIA_CAPTION_FIELD2
};
static_assert(sizeof(MEDIA_CAPTION_RECORD) == 8);

enum : u32 { MEDIA_CAPTION_FIELD1 = 1, MEDIA_CAPTION_FIELD2 = 2 };

// Flags word, bit 0: an encoder starts a new sequence at this frame; the
// ingest sets it on the one video frame where a recording starts.
enum : u32 { MEDIA_FRAME_RESET_SEQUENCE = 1, MEDIA_FRAME_RECORD_START = 1 };

// State word.
enum : u32 { MEDIA_FRAME_STATE_STANDBY = 0, MEDIA_FRAME_STATE_PLAYING = 1, MEDIA_FRAME_STATE_RECORDING = 2 };

// Valid-time flags of the timing block.
enum : u32 {
  MEDIA_TIME_DISPLAY = 1,
  MEDIA_TIME_DISPLAY_DURATION = 2,
  MEDIA_TIME_DECODE = 4,
  MEDIA_TIME_DECODE_DURATION = 8,
  MEDIA_TIME_DISPLAY_OFFSET = 16,         // the display offset is in media units
  MEDIA_TIME_DISPLAY_OFFSET_FRAMES = 32,  // the display offset counts frames
};

// Frame types ('I', 'P', 'B'; 0 unknown).
enum : u32 { MEDIA_FRAME_TYPE_I = 73, MEDIA_FRAME_TYPE_P = 80, MEDIA_FRAME_TYPE_B = 66 };

struct MEDIA_FRAME_METADATA {
  u32 timeMode;                    // 0: as in the frame's data description (0 = none)
  MEDIA_TIMECODE_SAMPLE timecode;  // the frame's timecode
  // Capture and routing: four more timecode samples and the Gregorian day number.
  MEDIA_TIMECODE_SAMPLE moreTimecodes[4];
  u32 dayNumber;
  u32 flags;  // MEDIA_FRAME_RESET_SEQUENCE / MEDIA_FRAME_RECORD_START
  // Capture and routing: the state word and 4 spare bytes.
  u32 state;
  u8 spare[4];
  MEDIA_CAPTION_RECORD caption;
  // Capture and routing: audio levels of 16 channels.
  u16 audioLevels[16];
  // Timing block; times in units of timeScale (the display offset in frames
  // under MEDIA_TIME_DISPLAY_OFFSET_FRAMES).
  u64 frameNumber;  // the requested frame number; the KONA ingest's frame counter
  u32 validTimes;   // MEDIA_TIME_*
  i64 decodeTime;
  i64 decodeDuration;
  i64 displayDuration;
  i64 displayOffset;
  i64 displayTime;
  u32 timeScale;
  u32 sampleDuration;
  u64 sampleNumber;
  u64 sampleCount;
  u32 frameType;         // MEDIA_FRAME_TYPE_*
  u32 mediaSampleFlags;  // the movie layer's sample flags of the frame
};

#pragma pack(pop)

static_assert(sizeof(MEDIA_FRAME_METADATA) == 264);
static_assert(offsetof(MEDIA_FRAME_METADATA, timecode) == 4);
static_assert(offsetof(MEDIA_FRAME_METADATA, moreTimecodes) == 28);
static_assert(offsetof(MEDIA_FRAME_METADATA, dayNumber) == 124);
static_assert(offsetof(MEDIA_FRAME_METADATA, flags) == 128);
static_assert(offsetof(MEDIA_FRAME_METADATA, state) == 132);
static_assert(offsetof(MEDIA_FRAME_METADATA, caption) == 140);
static_assert(offsetof(MEDIA_FRAME_METADATA, audioLevels) == 148);
static_assert(offsetof(MEDIA_FRAME_METADATA, frameNumber) == 180);
static_assert(offsetof(MEDIA_FRAME_METADATA, decodeTime) == 192);
static_assert(offsetof(MEDIA_FRAME_METADATA, timeScale) == 232);
static_assert(offsetof(MEDIA_FRAME_METADATA, sampleNumber) == 240);
static_assert(offsetof(MEDIA_FRAME_METADATA, frameType) == 256);
