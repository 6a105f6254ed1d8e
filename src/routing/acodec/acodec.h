// The audio transcoder (transcoder kind 8, "Audio Transcoder"): converts an
// audio stream from one sample format into another with the sound
// converter. The stream comes in on 'radi' (uncompressed) or 'cadi'
// (compressed), is cut into blocks of the size the converter asks for,
// converted on the instance's worker thread, and goes out on 'radi' when
// the wanted format ('DESC') is uncompressed, else on 'cadi'. Channels,
// sample size and rate stay those of the input.
//
// Threads: the registry messages and the idle work on the main thread; the
// input hook on the main thread for queued pushes and on the pushing
// thread for immediate ones; conversions and output pushes (queued) on the
// worker. Locks, in this order: the default router's, the input lock (the
// current block, the block size, ready), the converter lock (the converter
// and the descriptions it works from; the worker holds it for each block).
#pragma once

#include <atomic>

#include "core/async/async.h"
#include "platform/sndconv/sndconv.h"
#include "routing/mst/mst.h"

// Block states, kept in the block's reference constant.
enum : u32 {
  MST_AUDIO_BLOCK_FILLING = 0,
  MST_AUDIO_BLOCK_FULL = FOURCC("inpu"),
  MST_AUDIO_BLOCK_BUSY = FOURCC("busy"),
  MST_AUDIO_BLOCK_DONE = FOURCC("done"),
};
// Blocks in use above which both inputs refuse data (overflow).
constexpr u32 MST_AUDIO_CODEC_MAX_BLOCKS = 10;
constexpr u32 MST_AUDIO_CODEC_PARAMS_MAX = 100;

// One block: the data of a memory object of the block pool.
struct MST_AUDIO_BLOCK {
  u32 fill;  // bytes of samples
  // input block size bytes of samples follow
};
inline u8* MST_AUDIO_BLOCK_SAMPLES(MST_AUDIO_BLOCK* b) { return reinterpret_cast<u8*>(b + 1); }

struct MST_AUDIO_CODEC_INSTANCE {
  GVR_SOCKET* inputRadi;
  GVR_SOCKET* inputCadi;
  GVR_SOCKET* outputRadi;
  GVR_SOCKET* outputCadi;
  _DEF_DATADESCRIPTION_ inputDescription;
  _DEF_DATADESCRIPTION_ outputDescription;
  _DEF_DATADESCRIPTION_ wantedDescription;
  u8 outputWanted;     // 'DESC' was given
  u8 inputDescribed;   // a usable input description arrived
  u8 ready;            // a converter runs; data is accepted
  u8 outputUncompressed;
  u32 outputBufferSize;
  u32 inputBlockSize;
  ZK_SEMA work;  // 0, at most 1000
  _ZKASYNC_* worker;
  MEM_OBJ* currentBlock;
  MEM_OBJ_POOL_REC outputPool;
  MEM_OBJ_POOL_REC blockPool;
  SNDCONV* converter;
  SNDCONV_COMPONENT inputComponent;
  SNDCONV_COMPONENT outputComponent;
  ZK_CRITSECT inputLock;
  ZK_CRITSECT converterLock;
  ZK_COOKIE cookie;  // names the instance to its worker
  // Full blocks no worker has taken and no rebuild has dropped: the worker
  // walks again while some remain (a walk ends where the pool changed).
  std::atomic<u32> full;
};

// The transcoder's message function (the built-in table's entry for kind 8).
u8 _MST_AUDIO_CODEC(MST_TRANSCODER* record, u16 message, MST_TRANSCODER_DESC* desc, void* instance,
                    uintptr_t userWord, void* value, u32 code);
// Both inputs' hook.
u32 _MST_AUDIO_CODEC_RAW_INPUT(u32 message, GVR_SOCKET_DESC* desc, u32 flags, void* data, u32* size,
                               MEM_OBJ* buffer, uintptr_t userWord, const void* time, u32 pushWord);
// Both outputs' hook: 1 to everything.
u32 _MST_AUDIO_CODEC_OUTPUT(u32 message, GVR_SOCKET_DESC* desc, u32 flags, void* data, u32* size, MEM_OBJ* buffer,
                            uintptr_t userWord, const void* time, u32 pushWord);
// Builds the output from the input and wanted descriptions (both locks
// held, main thread).
void _MST_AUDIO_CODEC_BUILD_OUTPUT(MST_AUDIO_CODEC_INSTANCE* codec);
