// The codec service: decompression and compression sessions for video
// frames on libavcodec, in place of the host's image compression manager.
//
// A session runs its codec on a thread of its own. Frames are handed in on
// the owner's thread and queued; every result comes back through the
// session's callback on the session thread, so callbacks must be
// thread-safe. Decoded frames are pixel buffers (platform/pixbuf) in the
// pixel format the session was asked for, converted by libswscale where the
// decoder's own format differs.
//
// Codecs are known by the four-character codes of movie sample
// descriptions; the table below says which ones libavcodec decodes and
// encodes here, under which component name, and which pixel formats each
// gives best (its 'cpix' list, most preferred first).
#pragma once

#include <cstddef>

#include "core/base/base.h"
#include "platform/pixbuf/pixbuf.h"

// Results of the calls that answer one (libavcodec's own negative errors
// pass through as they are, below -1000).
enum : int {
  CODEC_OK = 0,
  CODEC_ERR_PARAM = -8961,        // a null or inconsistent argument
  CODEC_ERR_NO_CODEC = -8960,     // no decoder or encoder for the four-character code
  CODEC_ERR_PIXEL_FORMAT = -8962, // a pixel format the session cannot give or take
  CODEC_ERR_CLOSED = -8963,       // the session is being released
  CODEC_ERR_MEMORY = -108,
};

// The result of the last create, decode, encode or complete call made on
// the calling thread, as the host's toolbox keeps a last error per thread
// (flushes and releases leave it). CODEC_OK before any call.
i32 CODEC_GET_LAST_ERROR();

// --- The codec table ------------------------------------------------------------

struct CODEC_INFO {
  OSTYPE fourcc;
  const char* name;         // the component name ("DV - PAL")
  u8 decodes, encodes;      // what libavcodec offers here for the code
  u16 depth;                // the sample description's depth (24, or 32 with alpha)
  u32 pixelFormats[4];      // preference order, 0 ends the list
};

// The row of a code whose decoder (encode 0) or encoder (encode 1) exists;
// null otherwise. Any thread.
const CODEC_INFO* CODEC_FIND(OSTYPE fourcc, u8 encode);
// Every row of the table, ended by a row of code 0.
const CODEC_INFO* CODEC_TABLE();
// Registers an 'imdc' entry for every code decoded and an 'imco' entry for
// every code encoded in the movie service's component table (manufacturer
// 'zkav'); an open instance is the CODEC_INFO row. The movie layer's start
// calls it; later calls do nothing while the entries are there. Main thread.
void CODEC_REGISTER_COMPONENTS();

// --- Decompression sessions -------------------------------------------------------

// Tracking flags of the decoder callback.
enum : u32 {
  CODEC_TRACK_LAST = 1,      // the last call for this source frame
  CODEC_TRACK_RELEASE = 2,   // the encoded data is no longer needed
  CODEC_TRACK_EMIT = 4,      // a decoded frame comes with this call
  CODEC_TRACK_DECODED = 8,   // the frame was decoded
  CODEC_TRACK_DROPPED = 16,  // the frame was not decoded (session released, or flushed without output)
  CODEC_TRACK_REQUEUE = 32,  // never given here
};
// Valid-time flags (of the callbacks and of CODEC_FRAME_TIME).
enum : u32 {
  CODEC_TIME_DISPLAY = 1,
  CODEC_TIME_DISPLAY_DURATION = 2,
  CODEC_TIME_DECODE = 4,
  CODEC_TIME_DECODE_DURATION = 8,
  CODEC_TIME_DISPLAY_OFFSET = 16,
};

// The times of one encoded frame, in units of `scale` per second. A frame
// handed in without times comes out without them (valid flags 0).
struct CODEC_FRAME_TIME {
  i64 displayTime;
  i64 displayDuration;
  u32 scale;
  u32 frameNumber;
  u32 validTimes;  // CODEC_TIME_DISPLAY / CODEC_TIME_DISPLAY_DURATION
};

// The decoder callback, on the session thread. For each frame handed in it
// is called once with RELEASE when the codec has the data, then once with
// LAST: together with EMIT | DECODED and the pixel buffer when a picture
// came of it, or with DROPPED (and a result) when none did. With frame
// reordering the LAST calls come in display order. The buffer is valid for
// the call; retain it to keep it. result is 0 or a negative error.
using CODEC_DECODE_PROC = void (*)(void* refcon, i32 result, u32 trackingFlags, PB_BUFFER* buffer,
                                   i64 displayTime, i64 displayDuration, u32 validTimes, void* sourceRef);

struct CODEC_DSESSION;

// What a decoder is made from: the codec, the coded size and the codec's
// set-up bytes (an 'avcC', 'esds' or 'glbl' body of the sample description;
// none for most intra codecs).
struct CODEC_DECODE_SETUP {
  OSTYPE codec;
  u16 width, height;
  const u8* extra;
  size_t extraSize;
  u32 pixelFormat;  // the buffers wanted: a PB_FORMAT_* of pixbuf (not indexed)
  u16 depth;        // the sample description's depth; 0: the table's
  // Decode immediately: each frame's LAST call comes before the next frame
  // is decoded, with its picture when it made one (in decode order, never
  // held back for reordering), else with DROPPED. A caller that walks a
  // long GOP itself hands the frames in the order they are decoded and
  // waits for each one's picture.
  u8 decodeOrder = 0;
};

// Makes a session and starts its thread. CODEC_ERR_NO_CODEC for a code
// without decoder, CODEC_ERR_PIXEL_FORMAT for a format that cannot be
// given, CODEC_ERR_PARAM for a zero size or missing callback; *out gets the
// session or null. Owner's thread.
int CODEC_DSESSION_CREATE(const CODEC_DECODE_SETUP& setup, CODEC_DECODE_PROC proc, void* refcon,
                          CODEC_DSESSION** out);
// Queues one encoded frame (the bytes are copied here). time may be null.
// CODEC_OK, or an error without any callback for the frame.
int CODEC_DSESSION_DECODE(CODEC_DSESSION* s, const void* data, size_t size, const CODEC_FRAME_TIME* time,
                          void* sourceRef);
// Waits until every frame handed in has had its LAST call (pictures the
// codec held back for reordering come out first); the session then takes
// new frames as after a seek. Never call it from the session's callback.
int CODEC_DSESSION_FLUSH(CODEC_DSESSION* s);
// Ends the session: frames not yet decoded get their calls with DROPPED,
// then the thread is joined. No callback comes after it returns.
// Null-safe; never from the session's callback.
void CODEC_DSESSION_RELEASE(CODEC_DSESSION* s);

// --- Compression sessions -----------------------------------------------------------

// The compression options: what a settings container (or its owner) gives.
struct CODEC_COMPRESS_OPTIONS {
  OSTYPE codec;
  u16 width, height;
  u32 timeScale;       // units of the display times, a second (30000 for 29.97)
  u32 frameDuration;   // a frame in those units (1001 for 29.97); rate = timeScale / frameDuration
  u32 quality;         // spatial quality 0..1024 (512 normal, 768 high, 1024 lossless); 0 = the codec's default
  u32 keyFrameRate;    // at most this many frames from key frame to key frame; 0 = codec default, 1 = all key frames
  u8 allowTemporal;    // frames may depend on earlier ones
  u8 allowReordering;  // frames may depend on later ones (B-frames)
};

// Reads the options a flattened settings atom container holds: 'vide' /
// 'sptl' (codec type, spatial quality) and 'vide' / 'tprl' (temporal
// quality, frame rate as 16.16, key-frame rate); 'isiz' / 'iwdt', 'ihgt'
// give the size. A rate becomes time scale and frame duration (29.97 as
// 30000 / 1001, 23.98 and 59.94 alike, whole rates as rate / 1). Fields of
// atoms that are absent keep what *options held. 1 when the bytes are a
// container (with or without its 12-byte header), 0 otherwise. Any thread.
u8 CODEC_OPTIONS_FROM_SETTINGS(const u8* bytes, size_t size, CODEC_COMPRESS_OPTIONS* options);

// Frame types of encoded frames.
enum : u32 { CODEC_FRAME_I = 73, CODEC_FRAME_P = 80, CODEC_FRAME_B = 66 };
// Sample flags of encoded frames, in the movie layer's form.
enum : u32 {
  CODEC_SAMPLE_NOT_SYNC = 1,
  CODEC_SAMPLE_DROPPABLE = 0x08000000,
  CODEC_SAMPLE_REORDERED = 0x40000000,  // display times may come before earlier samples'
};

// What the encoder tells of its output stream, for the sample description:
// the coded size and the codec's set-up bytes ('avcC' / 'esds' body).
struct CODEC_STREAM_INFO {
  OSTYPE codec;
  u16 width, height, depth;
  const u8* extra;
  size_t extraSize;
};

struct CODEC_ENCODED_FRAME {
  const u8* data;
  size_t size;
  u32 frameType;     // CODEC_FRAME_*
  u32 sampleFlags;   // CODEC_SAMPLE_*
  i64 displayTime, decodeTime, displayDuration;
  i64 displayOffset;  // display time - decode time
  u32 validTimes;     // CODEC_TIME_* (display offset only with reordering)
  const CODEC_STREAM_INFO* stream;
};

// The encoded-frame callback, on the session thread: status 0 and a frame,
// or a negative status (frame null). sourceRef is the source frame's.
using CODEC_ENCODED_PROC = void (*)(void* refcon, i32 status, const CODEC_ENCODED_FRAME* frame, void* sourceRef);
// Source-tracking flags.
enum : u32 {
  CODEC_SOURCE_LAST = 1,      // the session is done with the source frame
  CODEC_SOURCE_DROPPED = 8,   // it was not encoded
  CODEC_SOURCE_MERGED = 16,   // never given here
  CODEC_SOURCE_COPIED = 64,   // its pixels were converted into the encoder's format
};
// The source-tracking callback, on the session thread. A source frame's
// LAST call comes after the encoded frame made from it (or with DROPPED).
using CODEC_SOURCE_PROC = void (*)(void* refcon, u32 flags, void* sourceRef);

struct CODEC_CSESSION;

// Makes a session and starts its thread. CODEC_ERR_NO_CODEC without an
// encoder, CODEC_ERR_PARAM for a missing size, rate or callback, or an
// error of the codec's own set-up (a size or rate it does not take).
int CODEC_CSESSION_CREATE(const CODEC_COMPRESS_OPTIONS& options, CODEC_ENCODED_PROC encoded,
                          CODEC_SOURCE_PROC source, void* refcon, CODEC_CSESSION** out);
// Queues one frame with its display time and duration (session units). The
// buffer is retained until its pixels are copied into the encoder's frame
// (COPIED tells that they were converted or scaled on the way). CODEC_OK,
// or an error without any callback.
int CODEC_CSESSION_ENCODE(CODEC_CSESSION* s, PB_BUFFER* buffer, i64 displayTime, i64 displayDuration,
                          void* sourceRef);
// Encodes every queued frame and waits until all their callbacks have run;
// the next frame starts a new sequence with a key frame. Never from a
// callback. CODEC_OK or the codec's error.
int CODEC_CSESSION_COMPLETE(CODEC_CSESSION* s);
// The stream information once the codec is open (valid while the session lives).
const CODEC_STREAM_INFO* CODEC_CSESSION_STREAM(const CODEC_CSESSION* s);
// Ends the session: queued frames get DROPPED | LAST, the thread is joined.
// Null-safe; never from a callback.
void CODEC_CSESSION_RELEASE(CODEC_CSESSION* s);
