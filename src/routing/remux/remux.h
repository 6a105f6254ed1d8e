// The audio remultiplexer (transcoder kind 6): one multichannel
// uncompressed audio input and three outputs, the left channel, the right
// channel and a selection of channels chosen by a channel mask ('Amsk') and
// an optional output description ('DESC'). The outputs are rebuilt at every
// description, mask, output description, and when an output gains its first
// destination or loses its last.
//
// Main thread only: queued deliveries and registry messages.
#pragma once

#include "routing/audiomap/audiomap.h"
#include "routing/mst/mst.h"

struct MST_AUDIO_DEMUX_INSTANCE {
  GVR_SOCKET* input;     // 'radi'
  GVR_SOCKET* outputs[3];  // left, right, selected: 'radi', mode 2
  u16 destinations[3];
  // Bit n of the low half and bit n of the high half both select input
  // channel n.
  u32 mask;
  ZK_AUDIO_MAPPER* mapper;  // metering off
  u8 described;  // a usable input description has arrived
  u8 outputDescriptionSet;
  _DEF_DATADESCRIPTION_ inputDescription;
  _DEF_DATADESCRIPTION_ outputDescription;
};

// The transcoder's message function (the built-in table's entry for kind 6).
u8 _MST_AUDIO_DEMUX(MST_TRANSCODER* record, u16 message, MST_TRANSCODER_DESC* desc, void* instance,
                    uintptr_t userWord, void* value, u32 code);
void _MST_AUDIO_DEMUX_REINIT(MST_AUDIO_DEMUX_INSTANCE* demux);
u32 _MST_AUDIO_DEMUX_RAW_INPUT(u32 message, GVR_SOCKET_DESC* desc, u32 flags, void* data, u32* size,
                               MEM_OBJ* buffer, uintptr_t userWord, const void* time, u32 pushWord);
u32 _MST_AUDIO_DEMUX1_OUTPUT(u32 message, GVR_SOCKET_DESC* desc, u32 flags, void* data, u32* size,
                             MEM_OBJ* buffer, uintptr_t userWord, const void* time, u32 pushWord);
u32 _MST_AUDIO_DEMUX2_OUTPUT(u32 message, GVR_SOCKET_DESC* desc, u32 flags, void* data, u32* size,
                             MEM_OBJ* buffer, uintptr_t userWord, const void* time, u32 pushWord);
u32 _MST_AUDIO_MUX_OUTPUT(u32 message, GVR_SOCKET_DESC* desc, u32 flags, void* data, u32* size, MEM_OBJ* buffer,
                          uintptr_t userWord, const void* time, u32 pushWord);
