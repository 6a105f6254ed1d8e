// The video transcoder (transcoder kind 12, "Video Transcoder V2") and the
// same engine as the video monitor (kind 13, "Video Monitor"): encoded video
// frames from the 'dv25', 'mpeg' and 'cvid' inputs are decoded with a codec
// session of the codec layer, one per distinct input description, and, once
// 'DESC' has described the output, encoded again and pushed on the 'cvid'
// output with the frame's time, push word and metadata. A monitor decodes
// for its picture only and has no output.
//
// Threads: the message function, the queued raw inputs, the idle work and
// the worker completion on the main thread; immediate raw inputs on the
// pushing thread; decode calls and the hand-over of answered sample
// requests on the instance's worker; the decoder and encoder callbacks (and
// with them encoding and the output pushes) on whatever thread the codec
// layer calls back on. Jobs and requests cross threads only through their
// pools and the work semaphore; a job or request is written whole before it
// is published and the semaphore signalled.
#pragma once

#include <atomic>

#include "core/async/async.h"
#include "media/qtcodec/qtcodec.h"
#include "routing/mst/mst.h"
#include "routing/vmon/vmon.h"

constexpr u32 MST_VIDEO_OPTIONS_MAX = 10000;
// Waiting jobs above which a transcoder reports that it runs behind, and
// above which its inputs show overflow.
constexpr u32 MST_VIDEO_BEHIND_JOBS = 50;
constexpr u32 MST_VIDEO_OVERFLOW_JOBS = 2;

// Messages of the owner callback.
enum : u16 {
  MST_VIDEO_OWNER_NO_OUTPUT = 1,     // a frame ended without output
  MST_VIDEO_OWNER_NEED_SAMPLE = 2,   // the decoder needs a sample's data and metadata
  MST_VIDEO_OWNER_NEED_METADATA = 3, // the decoder needs a sample's metadata only
};

// Instance flags.
enum : u32 { MST_VIDEO_OUTPUT_DESCRIBED = 2 };

struct MST_VIDEO_INSTANCE;
struct MST_VIDEO_REQUEST;

// The owner callback ('COML'): (message, sample number, request object,
// push word, owner word, instance); its answer is ignored. The owner
// answers messages 2 and 3 exactly once, from any thread, with
// MST_VIDEO_TRANSCODER_RETURN_REQUESTED_SAMPLE.
using MST_VIDEO_OWNER_PROC = void (*)(u16 message, u32 sampleNumber, MEM_OBJ* request, u32 pushWord, u32 ownerWord,
                                      MST_VIDEO_INSTANCE* instance);

// One decoder session per distinct input description (list node; nodes
// live until the instance ends).
struct MST_VIDEO_DECODER {
  MST_VIDEO_DECODER* next;
  MST_VIDEO_DECODER* previous;
  _ZK_QT_ENCDEC_SESSION_* session;
  _DEF_DATADESCRIPTION_ input;
};

// One encoded frame on its way through the instance: the data of a memory
// object of the job pool, zero-filled when taken.
struct MST_VIDEO_JOB {
  u32 encodedSize;
  MEM_OBJ* encodedBuffer;  // the pushed buffer, retained by the job
  // A drawn surface's pixels ('cpgd': the pushed record points at them),
  // retained so that the surface's owner may let it go while the job runs.
  PB_BUFFER* surface;
  u8 time[8];              // of the push; zero when none came
  u32 pushWord;
  u32 pushFlags;
  MEDIA_FRAME_METADATA metadata;  // of the push; zero when none came
  MEM_OBJ* self;
  MEM_OBJ* decodedFrame;  // the decoder's frame object once decoded
  _ZK_QT_ENCDEC_FRAME_INFO_ frameInfo;
  _DEF_DATADESCRIPTION_ input;  // of the push; zero when none came
  MST_VIDEO_DECODER* decoder;
  // The encoder's two calls of a frame (source done, encoded) may come in
  // either order; the job ends at the later one.
  std::atomic<u8> encoderCalls;
  u8 encodedWell;  // the encoded frame came without error
};

// The answer to a long-GOP decoder's sample request: u32 valid word and a
// whole metadata record, as the decoder takes it.
struct MST_VIDEO_SAMPLE_RECORD {
  u32 valid;  // 1 when the metadata is present
  MEDIA_FRAME_METADATA metadata;
};

// One sample asked for by a long-GOP decoder session: the data of a memory
// object of the request pool.
struct MST_VIDEO_REQUEST {
  MST_VIDEO_JOB* job;  // the job during whose decoding it arose
  MEM_OBJ* frame;      // the decoder's frame object, handed back with the sample
  u8 metadataOnly;
  MEM_OBJ* sampleBuffer;  // retained answer, or null
  // Frame-info layout: its first two fields are the sample record.
  _ZK_QT_ENCDEC_FRAME_INFO_ sampleRecord;
  u32 sampleSize;
  u32 sampleNumber;  // low 32 bits
  u8 notFound;
  u64 fullSampleNumber;  // as the decoder asked
};

// The instance data of a video transcoder or a video monitor, zero-filled
// at creation.
struct MST_VIDEO_INSTANCE {
  GVR_SOCKET* inputDv25;
  GVR_SOCKET* inputMpeg;
  GVR_SOCKET* inputCvid;
  GVR_SOCKET* output;  // none for a monitor
  _DEF_DATADESCRIPTION_ outputDescription;  // 'DESC'
  u8 immediateOutput;  // 'thrp'
  u8 monitor;
  std::atomic<u8> closing;
  u8 displayDecode;  // decoder sessions with flags 3
  u8 wiredOutput;    // 'mlok'
  MST_VIDEO_OWNER_PROC ownerCallback;  // 'COML'
  u32 ownerWord;                       // 'COMR'
  ZK_SEMA work;                        // 0, at most 1000
  _ZKASYNC_* worker;
  MEM_OBJ_POOL_REC outputPool;   // the encoder's output buffers
  MEM_OBJ_POOL_REC jobPool;      // in use: the published jobs, oldest first
  MEM_OBJ_POOL_REC requestPool;  // in use: the answered requests, oldest first
  // Jobs the worker took, until they end: what the completion finds of
  // frames the codec sessions never gave back.
  MEM_OBJ_POOL_REC busyPool;
  std::atomic<u32> flags;  // MST_VIDEO_OUTPUT_DESCRIBED
  TICK_DEADLINE behindDeadline;
  MST_VIDEO_DECODER* decoders;  // MEM_LLD list
  _ZK_QT_ENCDEC_SESSION_* encoder;
  // The monitor's part: caption decoder, window, display element ('DISp'),
  // picture, instance lock and overlay settings. A template keeps only the
  // display element an owner gave before the instance was made.
  MST_VMON vmon;
  u8 options[MST_VIDEO_OPTIONS_MAX];  // 'opqt'
  u16 optionsSize;                    // 'opqs'
  // Not of the record's layout: the record's own name for its worker and
  // completion, and the record.
  ZK_COOKIE cookie;
  MST_TRANSCODER* record;
  // Guards 'DESC', the encoder's creation and the jobs' encoded buffers.
  ZK_CRITSECT stateLock;
  // Held around every output push and owner call made off the main
  // thread, and where the kill sets closing: once the kill has left it, no
  // push reaches the output it unregisters and no owner hears of it again.
  ZK_CRITSECT guard;
  // Held around each encode call: decoders on several threads share the
  // one encoder, whose encode call is not safe to enter twice at once.
  ZK_CRITSECT encodeLock;
};

// The message functions of kinds 12 and 13 (the built-in table's entries).
u8 _MST_VIDEO_TRANSCODER(MST_TRANSCODER* record, u16 message, MST_TRANSCODER_DESC* desc, void* instance,
                         uintptr_t userWord, void* value, u32 code);
u8 _MST_VIDEO_MONITOR(MST_TRANSCODER* record, u16 message, MST_TRANSCODER_DESC* desc, void* instance,
                      uintptr_t userWord, void* value, u32 code);

// The owner's answer to a request of message 2 or 3 (any thread): unless
// the request is for metadata only, retains the buffer and keeps it with
// the size; with metadata the sample record is valid, without it the
// sample counts as not found; then the request is published and the worker
// woken. Nothing for a null request.
void MST_VIDEO_TRANSCODER_RETURN_REQUESTED_SAMPLE(MST_VIDEO_INSTANCE* instance, u32 size, MEM_OBJ* buffer,
                                                   const MEDIA_FRAME_METADATA* metadata, MEM_OBJ* request);

// Lets go of what a job holds of its push: the buffer and a drawn surface.
void _MST_VIDEO_RELEASE_PUSHED(MST_VIDEO_JOB* job);

// The three inputs' hook and the output's hook (1 to everything).
u32 _MST_VIDEO_RAW_INPUT(u32 message, GVR_SOCKET_DESC* desc, u32 flags, void* data, u32* size, MEM_OBJ* buffer,
                         uintptr_t userWord, const void* time, u32 pushWord);
u32 _MST_VIDEO_OUTPUT(u32 message, GVR_SOCKET_DESC* desc, u32 flags, void* data, u32* size, MEM_OBJ* buffer,
                      uintptr_t userWord, const void* time, u32 pushWord);
// The codec-session callbacks.
u8 _MST_VIDEO_DECODER_PROC(_ZK_QT_ENCDEC_SESSION_* session, u32 message, i32 status, _ZK_QT_ENCDEC_FRAME_INFO_* info,
                           ZKGDI* gdi, PB_BUFFER* pixelBuffer, uintptr_t userWord, void* callerRecord,
                           MEM_OBJ* frame, u64 sampleNumber);
u8 _MST_VIDEO_ENCODER_PROC(_ZK_QT_ENCDEC_SESSION_* session, u32 message, i32 status, MEM_OBJ* data, u32 size,
                           _ZK_QT_ENCDEC_FRAME_INFO_* info, u32 zero, uintptr_t userWord, void* callerRecord);
// Waiting jobs: published, not yet taken by the worker.
u32 _MST_VIDEO_WAITING_JOBS(MST_VIDEO_INSTANCE* instance);
