// The audio sample player (transcoder kind 7, "Audio Sample Player"): plays
// the uncompressed audio routed into its 'radi' input on an output channel
// of the default output device. Buffers wait in a ten-slot queue; playback
// starts once all ten slots are filled and then runs buffer after buffer
// from the channel's completion, in place (no sample is copied). Two 'SLEV'
// inputs take the volume and the pitch as a percentage (one 32-bit float,
// 100 = unity); a timer-driven 'stvu' output reports the channel's levels
// every frame as one u32, right x 65536 + left (0 to 255 each).
//
// Threads: registry messages and the socket hooks on the main thread
// (queued deliveries); the completion on the sound device's thread, which
// takes the next buffer there. The queue mutex guards the slots and the
// current buffer between the two; the channel lock keeps the level reading
// (entered without waiting) away from a buffer being handed to the channel.
#pragma once

#include <atomic>

#include "core/async/async.h"
#include "routing/mst/mst.h"
#include "routing/sm/sm.h"

constexpr u32 MST_AUDIO_PLAYER_SLOTS = 10;

struct MST_AUDIO_PLAYER_INSTANCE {
  SM_OUT_CHANNEL* channel;  // null when the sound module refused it
  GVR_SOCKET* audioInput;
  GVR_SOCKET* volumeInput;
  GVR_SOCKET* pitchInput;
  GVR_SOCKET* levelOutput;
  u8 described;
  _DEF_DATADESCRIPTION_ inputDescription;
  // A buffer is on the channel and not yet completed; written by both
  // threads.
  std::atomic<u8> playing;
  u32 pitch;  // 16.16
  ZK_MUTEX queueMutex;
  MEM_OBJ* queue[MST_AUDIO_PLAYER_SLOTS];  // slot 0 the newest; each retained
  MEM_OBJ* currentBuffer;                 // the one on the channel (retained)
  ZK_CRITSECT channelLock;
};

// The transcoder's message function (the built-in table's entry for kind 7).
u8 _MST_SMOUT(MST_TRANSCODER* record, u16 message, MST_TRANSCODER_DESC* desc, void* instance, uintptr_t userWord,
              void* value, u32 code);
// The socket hooks; the user word is the transcoder record.
u32 _MST_SMOUT_AUDIO_INPUT(u32 message, GVR_SOCKET_DESC* desc, u32 flags, void* data, u32* size, MEM_OBJ* buffer,
                           uintptr_t userWord, const void* time, u32 pushWord);
u32 _MST_SMOUT_VOLUME_INPUT(u32 message, GVR_SOCKET_DESC* desc, u32 flags, void* data, u32* size, MEM_OBJ* buffer,
                            uintptr_t userWord, const void* time, u32 pushWord);
u32 _MST_SMOUT_PITCH_INPUT(u32 message, GVR_SOCKET_DESC* desc, u32 flags, void* data, u32* size, MEM_OBJ* buffer,
                           uintptr_t userWord, const void* time, u32 pushWord);
u32 _MST_SMOUT_LEVEL_OUTPUT(u32 message, GVR_SOCKET_DESC* desc, u32 flags, void* data, u32* size, MEM_OBJ* buffer,
                            uintptr_t userWord, const void* time, u32 pushWord);
// The channel's completion: takes the next buffer (sound device thread).
void _MST_SMOUT_COMPLETION(SM_OUT_CHANNEL* channel, uintptr_t instance);
