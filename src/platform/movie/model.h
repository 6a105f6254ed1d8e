// The movie model: what the media toolbox knows of a movie, read from its
// file, and a frame of it drawn at a movie time.
//
// A movie has a time scale, a duration, a natural box, a preferred rate and
// volume, an active segment and its tracks. A track has an id, its enabled
// flag, layer, box, volume, balance, graphics mode, channel labels, user data
// (such as 'zeqp') and edits, and one media. A media has its handler type
// ('vide', 'soun', 'tmcd'...), time scale and duration, its sample
// descriptions in the toolbox's form and its data references, and its
// samples in decode order.
//
// Atom files (QuickTime and MPEG-4) are read by our own parser
// (MOVIE_ATOMS_PARSE), since the sample descriptions, data references, user
// data and edits are what the callers need; every count, index and offset is
// checked against its atom and the file, and a table that does not add up
// refuses the file. Other files a movie can import (MP3, AVI, raw DV, WAVE,
// AIFF) come through libavformat's demuxers, one media per stream; still
// pictures through the still-image service (image.h), as a one-sample video
// media.
//
// Frames: a target plane (a pixel buffer's or canvas's bytes), a movie box in
// it and a movie time are set; MOVIE_MODEL_UPDATE draws the samples shown at
// that time, decoded by libavcodec (MOVIE_CODEC_FOR) and scaled by libswscale
// into the box; MOVIE_MODEL_TASK draws only when something changed since.
//
// Threads: a model is used by one thread at a time; different models are
// independent.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/base/base.h"
#include "platform/pixbuf/pixbuf.h"

// Results of the calls below.
enum : i32 {
  MOVIE_OK = 0,
  MOVIE_ERR_PARAM = -50,         // a null or out-of-range argument
  MOVIE_ERR_FILE = -43,          // the file cannot be opened or read
  MOVIE_ERR_NOT_MOVIE = -2048,   // neither an atom file nor a file a movie imports
  MOVIE_ERR_BAD_TABLE = -2041,   // an atom or table that does not fit its atom or the file
  MOVIE_ERR_DATAREF = -2000,     // a sample in a file other than the movie's own
  MOVIE_ERR_NO_CODEC = -8960,    // no decoder for the sample description
  MOVIE_ERR_DECODE = -8961,      // the decoder gave no picture
};

// Media sample flags in the toolbox's form.
enum : u32 {
  MOVIE_SAMPLE_NOT_SYNC = 0x00000001,
  MOVIE_SAMPLE_PARTIAL_SYNC = 0x00010000,     // with NOT_SYNC: decoding may start here ('stps'; open-GOP I-frames)
  MOVIE_SAMPLE_NOT_DEPENDED_ON = 0x08000000,  // no other sample depends on this one
  MOVIE_SAMPLE_DEPENDS_FLAG = 0x40000000,     // set on every non-sync sample, and on sync samples of media with display offsets
};

struct MOVIE_RECT {
  i32 left = 0, top = 0, right = 0, bottom = 0;
};

struct MOVIE_USER_DATA {
  OSTYPE type = 0;
  std::vector<u8> data;  // the item's body, after its 8-byte header
};

// One edit, in the movie's time scale; mediaTime -1 is an empty edit.
struct MOVIE_EDIT {
  i64 duration = 0;
  i64 mediaTime = 0;  // in the media's time scale
  i32 rate = 0x10000;  // 16.16
};

// A sample description in the toolbox's form: the whole entry (its 32-bit
// size, format, six reserved bytes, 16-bit data reference index, then the
// body), with what callers read most taken out of it.
struct MOVIE_SAMPLE_DESC {
  std::vector<u8> bytes;
  OSTYPE format = 0;
  u16 dataRefIndex = 1;
  u16 width = 0, height = 0, depth = 0; // video
  u16 channels = 0, bitsPerSample = 0; // sound
  f64 sampleRate = 0;                  // sound
  u8 littleEndian = 0;                 // sound: samples stored low byte first ('enda', 'lpcm' flags)
  u8 soundVersion = 0;                 // sound: 0, 1 or 2
  u32 samplesPerPacket = 0;            // sound, version 1: sample frames a packet holds
  u32 bytesPerFrame = 0;               // sound: bytes of a packet of every channel (0: not known)
  u32 lpcmFlags = 0;                   // sound, version 2: 1 float, 2 big-endian, 4 signed
  std::vector<u8> codecConfig;         // avcC, hvcC, esds or glbl body, for the decoder
};

// A data reference: 'alis' or 'url '; flags bit 0: the data is in the movie file.
struct MOVIE_DATAREF_ENTRY {
  OSTYPE type = FOURCC("alis");
  u32 flags = 1;
  std::vector<u8> data;
  std::string path;  // the file the samples are in ("" when it cannot be told)
};

// A sample in decode order. Fixed-size sound is kept as one record per chunk
// (`count` media samples); everything else one record per sample.
struct MOVIE_SAMPLE {
  u64 offset = 0;        // in the data reference's file
  u32 size = 0;          // bytes
  i64 decodeTime = 0;    // media time scale
  u32 duration = 0;      // media time scale, of all `count` samples
  i32 displayOffset = 0; // display time - decode time
  u32 descIndex = 1;     // 1-based
  u32 flags = 0;         // MOVIE_SAMPLE_*
  u32 count = 1;
};

struct MOVIE_MEDIA {
  OSTYPE handler = 0;  // 'vide', 'soun', 'tmcd', 'text'...
  u32 timeScale = 0;
  u64 duration = 0;
  u16 language = 0;
  std::vector<MOVIE_SAMPLE_DESC> descs;
  std::vector<MOVIE_DATAREF_ENTRY> dataRefs;
  std::vector<MOVIE_SAMPLE> samples;
};

struct MOVIE_TRACK {
  u32 id = 0;
  u8 enabled = 1;
  i16 layer = 0;
  i16 alternateGroup = 0;
  MOVIE_RECT box;       // in the movie's coordinates (the matrix's translation applied)
  i16 volume = 0x100;   // 8.8
  i16 balance = 0;      // 8.8, negative left
  u16 graphicsMode = 0x40;  // dither copy
  u16 opColor[3] = {0x8000, 0x8000, 0x8000};
  u64 duration = 0;     // movie time scale
  std::vector<u32> channelLabels;
  std::vector<MOVIE_USER_DATA> userData;
  std::vector<MOVIE_EDIT> edits;
  MOVIE_MEDIA media;
};

struct MOVIE_MODEL_STATE;  // decoders and drawing state; model.cpp

struct MOVIE_MODEL {
  std::string path;
  u64 fileSize = 0;
  u8 imported = 0;  // 1 when the file came through a demuxer or the still service
  u32 timeScale = 600;
  u64 duration = 0;
  MOVIE_RECT naturalBox;
  i32 preferredRate = 0x10000;  // 16.16
  i16 preferredVolume = 0x100;  // 8.8
  i64 segmentStart = -1, segmentDuration = 0;  // active segment; -1: the whole movie
  i16 volume = 0x100;  // the current volume, 8.8
  u8 active = 1;       // an inactive movie draws nothing
  u8 looping = 0;      // its time base loops
  std::vector<MOVIE_TRACK> tracks;
  std::vector<MOVIE_USER_DATA> userData;
  std::unique_ptr<MOVIE_MODEL_STATE> state;
  MOVIE_MODEL();
  ~MOVIE_MODEL();
};

// Opens the movie file at path: an atom file through the parser, else an
// import. MOVIE_OK with *out a new model (free with MOVIE_MODEL_CLOSE), or an
// error with *out null.
i32 MOVIE_MODEL_OPEN(const std::string& path, MOVIE_MODEL** out);
void MOVIE_MODEL_CLOSE(MOVIE_MODEL** model);  // null-safe; clears the pointer

// Parses a 'moov' atom's body (without its header) of a file of fileSize
// bytes into an empty model: every count, index and offset checked against
// the atom and the file size. MOVIE_OK or MOVIE_ERR_BAD_TABLE.
i32 MOVIE_ATOMS_PARSE(const u8* moov, size_t size, u64 fileSize, MOVIE_MODEL* into);

// Reads one sample's bytes. MOVIE_OK, MOVIE_ERR_PARAM for a bad index,
// MOVIE_ERR_DATAREF for data in another file, MOVIE_ERR_FILE for a short read.
i32 MOVIE_SAMPLE_READ(MOVIE_MODEL* m, size_t track, size_t sample, std::vector<u8>* out);

// Gives the movie a new time scale: its duration, the tracks' durations and
// edits, the active segment and the current time are converted to it
// (rounded down). Scales of 0 are refused (MOVIE_ERR_PARAM).
i32 MOVIE_MODEL_SET_TIME_SCALE(MOVIE_MODEL* m, u32 timeScale);

// The media time of a movie time through the track's edits (-1 in an empty
// edit or past the last edit).
i64 MOVIE_TRACK_MEDIA_TIME(const MOVIE_MODEL* m, const MOVIE_TRACK& t, i64 movieTime);
// The index of the sample shown at a media time (display order), or -1.
i64 MOVIE_MEDIA_SAMPLE_AT(const MOVIE_MEDIA& media, i64 mediaTime);

// The sound level of a track around a movie time: the peak of its first
// two channels (one channel: both the same) over the sound decoded from
// 50 ms before to 50 ms after the time, 0 to 255. MOVIE_OK with *channels 0
// when the track has no sound then; errors as MOVIE_SAMPLE_READ, or no
// decoder. Each out may be null.
i32 MOVIE_TRACK_LEVELS(MOVIE_MODEL* m, size_t track, i64 movieTime, u8* channels, u8* left, u8* right);

// The libavcodec decoder id (an AVCodecID) for a four-character code, or 0.
int MOVIE_CODEC_FOR(OSTYPE format);

// Drawing. The target is kept by value (its bytes must stay valid while set);
// a null target stops drawing. The box defaults to the natural box.
void MOVIE_MODEL_SET_TARGET(MOVIE_MODEL* m, const PB_PLANE* target);
void MOVIE_MODEL_SET_BOX(MOVIE_MODEL* m, const MOVIE_RECT& box);
MOVIE_RECT MOVIE_MODEL_GET_BOX(const MOVIE_MODEL* m);
void MOVIE_MODEL_SET_TIME(MOVIE_MODEL* m, i64 movieTime);
i64 MOVIE_MODEL_GET_TIME(const MOVIE_MODEL* m);
// Draws every enabled video track shown at the current time into the target
// at the box, back layers first. MOVIE_OK (also with no target, an inactive
// movie or nothing to show), or the first decoder error.
i32 MOVIE_MODEL_UPDATE(MOVIE_MODEL* m);
// Gives the movie time: draws when the target, box or time changed since the
// last draw. MOVIE_OK or the update's error.
i32 MOVIE_MODEL_TASK(MOVIE_MODEL* m);
