// Codec sessions: encoded video samples into decoded frames, or frames into
// encoded samples, for one stream. The routing layer's video transcoder and
// video monitor own them: one decoder session per input data description,
// one encoder session per output, fed from their worker threads, every
// result through the session callback with a numbered message.
//
// A session picks its mode from the data description: a codec-service
// session (1), the long-GOP decoder (2), a pass-through of drawing contexts
// (3), a wrap of 8-bit 4:2:2 bytes (4, decoder) or a copy of pixel-buffer
// bytes (5, encoder).
//
// Threads: set-up, decode, encode, release and dispose on the owner's
// threads; results of modes 1 and 2 arrive on the codec session's thread, so
// the callbacks must be thread-safe. In mode 2 the owner answers each
// message 22 with ZK_QT_DEC_PUSH_REQUESTED_SAMPLE (at once or later); every
// decode it accepted comes back once with message 21. gZK_QT_ENCDEC_CS
// guards the session list while a node is linked or unlinked; gZK_QT_CV_CS
// is held around pixel buffer releases, encode calls and pixel byte copies.
#pragma once

#include "core/base/base.h"
#include "core/def/def.h"
#include "core/mem/mem.h"
#include "core/mempool/mempool.h"
#include "core/timers/timers.h"
#include "media/meta/meta.h"
#include "media/qtgdi/qtgdi.h"
#include "platform/codec/codec.h"

// Modes.
enum : u32 {
  ZK_QT_MODE_NONE = 0,
  ZK_QT_MODE_ICM = 1,
  ZK_QT_MODE_LONG_GOP = 2,
  ZK_QT_MODE_PASS_THRU = 3,
  ZK_QT_MODE_WRAP_YUV8 = 4,
  ZK_QT_MODE_DIRECT_PIXELBUFFER = 5,
};

// Session flags.
enum : u32 {
  ZK_QT_ENCDEC_WANT_GDI = 0x1,      // a drawing context over each decoded frame; clear: '2vuy' input is wrapped
  ZK_QT_ENCDEC_ARGB = 0x2,          // decoded buffers in 32-bit ARGB, usable by bitmap contexts
  ZK_QT_ENCDEC_FIELD_MODE3 = 0x4,   // field modes and the decode accuracy are accepted without effect
  ZK_QT_ENCDEC_FIELD_MODE1 = 0x8,
  ZK_QT_ENCDEC_FIELD_MODE2 = 0x10,
  ZK_QT_ENCDEC_LOW_ACCURACY = 0x20,
  ZK_QT_ENCDEC_WIRED = 0x80000000,  // encoded data objects in wired memory
};

// Messages of the session callbacks.
enum : u32 {
  ZK_QT_MSG_INPUT_DONE = 20,      // decoder: the encoded input of a frame is no longer needed
  ZK_QT_MSG_DECODED = 21,         // decoder: status, drawing context, pixel buffer
  ZK_QT_MSG_LG_REQUEST = 22,      // long-GOP decoder asks for an encoded sample
  ZK_QT_MSG_LG_FLAGS = 23,        // long-GOP decoder asks for a sample's flags
  ZK_QT_MSG_SOURCE_DONE = 24,     // encoder: done with a source frame
  ZK_QT_MSG_ENCODED = 25,         // encoder: status, data object, size
};

// The frame information the caller hands with each frame (in-memory form:
// native layout).
struct _ZK_QT_ENCDEC_FRAME_INFO_ {
  u32 metadataPresent;  // 1 when metadata is filled
  MEDIA_FRAME_METADATA metadata;
  u32 encodedSize;
  _DEF_DATADESCRIPTION_* outputDescription;  // the session's output description
  u8 descriptionNew;  // 1 on the first frame after the output description was completed
};

struct _ZK_QT_ENCDEC_SESSION_;

// One frame in flight: the data of a frame object (MEM_OBJ) of the session's pool.
struct _ZK_QT_ENCDEC_FRAME_ {
  _ZK_QT_ENCDEC_SESSION_* session;
  _ZK_QT_ENCDEC_FRAME_INFO_ info;
  void* callerRecord;
  MEM_OBJ_POOL_REC* outputPool;  // encoder: for encoded data objects; null = the frame pool
  ZK_STOPWATCH stopwatch;        // marked when the frame is accepted
  ZK_QT_GDI gdi;                 // made over the frame's pixel buffer (flag 1), or over wrapped bytes
  u8 gdiMade;
  PB_BUFFER* pixelBuffer;        // retained while the frame lives
};

// The decoder callback: answers non-zero when it handled the message. The
// drawing context comes only with session flag 1.
using ZK_QT_DEC_PROC = u8 (*)(_ZK_QT_ENCDEC_SESSION_* session, u32 message, i32 status,
                              _ZK_QT_ENCDEC_FRAME_INFO_* info, ZKGDI* gdi, PB_BUFFER* pixelBuffer, uintptr_t userWord,
                              void* callerRecord, MEM_OBJ* frame, u64 sampleNumber);
// The encoder callback.
using ZK_QT_ENC_PROC = u8 (*)(_ZK_QT_ENCDEC_SESSION_* session, u32 message, i32 status, MEM_OBJ* data, u32 size,
                              _ZK_QT_ENCDEC_FRAME_INFO_* info, u32 zero, uintptr_t userWord, void* callerRecord);

struct _ZK_QT_ENCDEC_SESSION_ {
  _ZK_QT_ENCDEC_SESSION_* next;
  _ZK_QT_ENCDEC_SESSION_* previous;
  Str63 modeName;
  u32 mode;
  u32 flags;
  _DEF_DATADESCRIPTION_ input;
  _DEF_DATADESCRIPTION_ output;
  u8 outputComplete;
  u8 descriptionsLogged;
  u8 copyWarned;
  MEM_OBJ_POOL_REC framePool;
  PB_ATTRS* pixelBufferAttributes;  // decoder mode 1 only
  CODEC_DSESSION* decompression;
  CODEC_CSESSION* compression;
  ZK_QT_DEC_PROC decoderCallback;
  ZK_QT_ENC_PROC encoderCallback;
  uintptr_t userWord;
  u32 timingCount;
  u64 longestMs, shortestMs;
  // The encoder clock, in units of the compression time scale.
  u64 nextDisplayTime;
  u64 frameDuration;
  // The compression parameters kept for a re-creation.
  CODEC_COMPRESS_OPTIONS options;
  u32 pixelFormat;  // decoder: the buffers asked for
  void* longGop;    // mode 2 only
};

extern _ZK_QT_ENCDEC_SESSION_* gZK_QT_ENCDEC_SESSIONS;
extern ZK_CRITSECT gZK_QT_ENCDEC_CS;

// The mode for a data description (0: none).
u32 ZK_QT_BEST_CODEC_FOR_DD(const _DEF_DATADESCRIPTION_* d, u8 forEncoding, u8 noGdiWanted);
// Whether the codec gives (takes, for encoding) the wanted pixel format;
// posts a " loves " line per format of the codec's list the colour-space
// table knows, and a " hates " line when the wanted one is not in it.
// preferred gets the first of those (0 without a codec or list), name the
// component name. Each out may be null.
u8 ZK_QT_BEST_COLORSPACE_FOR_CODEC(OSTYPE codec, u32 wanted, u32* preferred, u8 forEncoding, PSTRING name);

_ZK_QT_ENCDEC_SESSION_* ZK_QT_DEC_SETUP(const _DEF_DATADESCRIPTION_* input, u32 flags, ZK_QT_DEC_PROC callback,
                                       uintptr_t userWord);
// Hands one encoded frame to the session: 1 when it was accepted (message
// 21 follows, here or on the codec thread), 0 otherwise.
u8 ZK_QT_DEC_DECODE(_ZK_QT_ENCDEC_SESSION_* s, const void* data, u32 size, void* callerRecord,
                    const _ZK_QT_ENCDEC_FRAME_INFO_* info);
// The owner's answer to a long-GOP request (message 22): the sample's bytes
// and, from its frame information, its display offset and sample flags. The
// distributor's answer; 0 without a frame or outside mode 2.
u8 ZK_QT_DEC_PUSH_REQUESTED_SAMPLE(MEM_OBJ* frame, const void* data, u32 size, const _ZK_QT_ENCDEC_FRAME_INFO_* info,
                                   u64 sampleNumber);
// Gives back a frame object received with message 21: 1 when released (or
// when the address is null), 0 without a session or an empty reference.
u8 ZK_QT_DEC_RELEASE_FRAME(_ZK_QT_ENCDEC_SESSION_* s, MEM_OBJ** frame);
// Disposes a decoder or an encoder session and clears the pointer.
void ZK_QT_DEC_DISPOSE(_ZK_QT_ENCDEC_SESSION_** s);

// What a settings blob gives the encoder: fills the options' codec,
// quality, key-frame rate and reordering and updates the output description
// (size from 'isiz', time mode from the 'tprl' rate when it has none, codec
// from 'sptl'). The built-in reader reads the flattened container; the
// settings module puts its own here once it is started.
using ZK_QT_ENC_SETTINGS_PROC = void (*)(_DEF_DATADESCRIPTION_* output, const void* blob, u32 blobSize,
                                         CODEC_COMPRESS_OPTIONS* options);
extern ZK_QT_ENC_SETTINGS_PROC gZK_QT_ENC_SETTINGS;
void _ZK_QT_ENC_SETTINGS_FROM_BLOB(_DEF_DATADESCRIPTION_* output, const void* blob, u32 blobSize,
                                   CODEC_COMPRESS_OPTIONS* options);

// An encoder session for the output description; the input description is
// the one the first frame's information names.
_ZK_QT_ENCDEC_SESSION_* ZK_QT_ENC_SETUP(const _DEF_DATADESCRIPTION_* output, const _ZK_QT_ENCDEC_FRAME_INFO_* info,
                                       ZKGDI* gdi, PB_BUFFER* pixelBuffer, u32 flags, const void* blob, u32 blobSize,
                                       ZK_QT_ENC_PROC callback, uintptr_t userWord);
// One frame (a drawing context or a pixel buffer): 1 when it was taken
// (messages 24 and 25 follow).
u8 ZK_QT_ENC_ENCODE(_ZK_QT_ENCDEC_SESSION_* s, ZKGDI* gdi, PB_BUFFER* pixelBuffer, MEM_OBJ_POOL_REC* outputPool,
                    const _ZK_QT_ENCDEC_FRAME_INFO_* info, void* callerRecord);

// Shared by the decoder and the encoder files.
void _ZK_QT_ENCDEC_POST(const char* text, i32 code, const u8* detail = nullptr);
void _ZK_QT_ENCDEC_POST_DESCRIPTIONS(_ZK_QT_ENCDEC_SESSION_* s, u8 encoding);
void _ZK_QT_DEC_TIMING_REPORT(_ZK_QT_ENCDEC_SESSION_* s, _ZK_QT_ENCDEC_FRAME_* f, u8 encoding);
// Takes a zeroed frame object from the session's pool, or null.
MEM_OBJ* _ZK_QT_ENCDEC_NEW_FRAME(_ZK_QT_ENCDEC_SESSION_* s, _ZK_QT_ENCDEC_FRAME_** frame);
// Releases the frame's pixel buffer (under gZK_QT_CV_CS) and drawing
// context, then the frame object; clears the reference.
void _ZK_QT_ENCDEC_FREE_FRAME(MEM_OBJ** frame);
_ZK_QT_ENCDEC_SESSION_* _ZK_QT_ENCDEC_NEW_SESSION(u32 flags, uintptr_t userWord);
// Calls the decoder callback with a frame object's information (message 21
// with status 0 also posts the descriptions once and counts the timing).
void _ZK_QT_DEC_CALL_CALLBACK(_ZK_QT_ENCDEC_SESSION_* s, u32 message, i32 status, MEM_OBJ* frame, ZKGDI* gdi,
                              PB_BUFFER* pb);
// A decoded buffer into its frame (retained), the output description
// completed on the first, a drawing context over it with flag 1, then
// message 21 with status 0.
void _ZK_QT_DEC_EMIT_PIXELBUFFER(_ZK_QT_ENCDEC_SESSION_* s, MEM_OBJ* frame, PB_BUFFER* pb);
void _ZK_QT_ENCDEC_UNLINK(_ZK_QT_ENCDEC_SESSION_* s);
