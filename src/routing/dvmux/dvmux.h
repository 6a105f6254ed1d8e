// The DV demultiplexer (transcoder kind 9, "DV Demultiplexer") splits whole
// DV frames from its 'dv25' input into their audio, as interleaved 16-bit
// PCM on a 'radi' output, and the frame with its audio silenced on a 'dv25'
// output. The DV multiplexer (kind 18, "DV Multiplexer") writes 48 kHz
// 16-bit stereo PCM from its 'radi' input into the audio blocks of the
// frames from its 'dv25' input and pushes them on its 'dv25' output.
//
// Both work inside their socket hooks, on the thread that delivers the
// pushes (the main thread for queued ones), one delivering thread per
// instance; they have no thread, lock or idle work of their own.
#pragma once

#include "routing/mst/mst.h"

constexpr u16 MST_DV_MUX_QUEUE = 30;
constexpr u32 MST_DV_AUDIO_625 = 7680;  // 1920 stereo 16-bit samples
// 525/60 frames take 1600 or 1602 samples in a five-frame sequence of 8008.
constexpr u32 MST_DV_SEQUENCE_525[5] = {1600, 1602, 1602, 1602, 1602};

struct MST_DV_DEMUX_INSTANCE {
  GVR_SOCKET* input;        // 'dv25'
  GVR_SOCKET* audioOutput;  // 'radi'
  GVR_SOCKET* videoOutput;  // 'dv25'
  u8 audioPending;          // the audio output waits for its description
  u16 audioDestinations;
  u16 videoDestinations;
  _DEF_DATADESCRIPTION_ inputDescription;
  _DEF_DATADESCRIPTION_ audioDescription;
  _DEF_DATADESCRIPTION_ videoDescription;
};

struct MST_DV_MUX_INSTANCE {
  GVR_SOCKET* output;      // 'dv25'
  GVR_SOCKET* audioInput;  // 'radi'
  GVR_SOCKET* videoInput;  // 'dv25'
  MEM_OBJ* video[MST_DV_MUX_QUEUE];  // oldest first
  u16 videoCount;
  MEM_OBJ* audio[MST_DV_MUX_QUEUE];  // oldest first
  u16 audioCount;
  u32 audioOffset;  // bytes of the oldest audio buffer already used
  u8 outputDescribed;
  u8 videoDescribed;
  u8 audioDescribed;
  _DEF_DATADESCRIPTION_ outputDescription;
  _DEF_DATADESCRIPTION_ audioDescription;
  _DEF_DATADESCRIPTION_ videoDescription;
  alignas(4) u8 assembly[MST_DV_AUDIO_625];  // read as 16-bit samples
  // Not of the record's layout: the pushed size of each queued audio
  // buffer, and the place of the next 525/60 frame in its five-frame
  // sequence.
  u32 audioSize[MST_DV_MUX_QUEUE];
  u8 sequence;
};

u8 _MST_DV_DEMUX(MST_TRANSCODER* record, u16 message, MST_TRANSCODER_DESC* desc, void* instance, uintptr_t userWord,
                 void* value, u32 code);
u8 _MST_DV_MUX(MST_TRANSCODER* record, u16 message, MST_TRANSCODER_DESC* desc, void* instance, uintptr_t userWord,
               void* value, u32 code);

// Audio bytes the multiplexer writes into its next frame, by the video
// description's sub-format.
u32 _MST_DV_MUX_BYTES_PER_FRAME(const MST_DV_MUX_INSTANCE* mux);

// The hooks (answers: 4 when data was not taken, else 1).
u32 _MST_DV_DEMUX_INPUT(u32 message, GVR_SOCKET_DESC* desc, u32 flags, void* data, u32* size, MEM_OBJ* buffer,
                        uintptr_t userWord, const void* time, u32 pushWord);
u32 _MST_DV_DEMUX_AUDIO_OUTPUT(u32 message, GVR_SOCKET_DESC* desc, u32 flags, void* data, u32* size,
                               MEM_OBJ* buffer, uintptr_t userWord, const void* time, u32 pushWord);
u32 _MST_DV_DEMUX_VIDEO_OUTPUT(u32 message, GVR_SOCKET_DESC* desc, u32 flags, void* data, u32* size,
                               MEM_OBJ* buffer, uintptr_t userWord, const void* time, u32 pushWord);
u32 _MST_DV_MUX_AUDIO_INPUT(u32 message, GVR_SOCKET_DESC* desc, u32 flags, void* data, u32* size, MEM_OBJ* buffer,
                            uintptr_t userWord, const void* time, u32 pushWord);
u32 _MST_DV_MUX_VIDEO_INPUT(u32 message, GVR_SOCKET_DESC* desc, u32 flags, void* data, u32* size, MEM_OBJ* buffer,
                            uintptr_t userWord, const void* time, u32 pushWord);
u32 _MST_DV_MUX_OUTPUT(u32 message, GVR_SOCKET_DESC* desc, u32 flags, void* data, u32* size, MEM_OBJ* buffer,
                       uintptr_t userWord, const void* time, u32 pushWord);

// Shared by both: a socket of the default router.
GVR_SOCKET* _MST_DV_ADD_SOCKET(MST_TRANSCODER* record, const char* name, u32 id, u32 direction, u32 flavor,
                               GVR_SOCKET_HOOK hook);
