// The VU and peak meter (transcoder kind 10): a window with bar and needle
// meters for one uncompressed audio stream routed into its 'radi' input,
// an overload lamp held for a second after each clip, and a listen control
// that crosses the meter's source into a free audio sample player.
//
// Main thread only: registry messages, queued deliveries, window messages.
#pragma once

#include "core/timers/timers.h"
#include "routing/audiomap/audiomap.h"
#include "routing/mst/mst.h"

struct ZKWIND;
struct ZKELEMENT;

constexpr u16 MST_AVUPEAK_LAYOUT = 4910;
constexpr u32 MST_AVUPEAK_VIEW_FLAGS = 0x4049;
// Window sizes: two or more channels, one channel; one height.
constexpr u16 MST_AVUPEAK_WIDE = 275, MST_AVUPEAK_NARROW = 137, MST_AVUPEAK_HEIGHT = 105;

// Elements of the window.
enum : u16 {
  MST_AVUPEAK_OVERLOAD = 1,
  MST_AVUPEAK_BAR_LEFT = 2,
  MST_AVUPEAK_BAR_RIGHT = 3,
  MST_AVUPEAK_NEEDLE_LEFT = 4,
  MST_AVUPEAK_NEEDLE_RIGHT = 5,
  MST_AVUPEAK_LISTEN = 6,
};

struct MST_AVUPEAK_INSTANCE {
  GVR_SOCKET* input;  // 'radi', mode 0
  u16 level;                // the input's router level
  u16 listenPort;           // input port of the listening sample player, 0 when none
  u16 windowBuilt;
  // The input's description; format 0 while there is none usable.
  _DEF_DATADESCRIPTION_ description;
  ZKWIND* window;
  u8 overload;
  TICK_DEADLINE holdDeadline;
  TICK_DEADLINE activityDeadline;
  u16 left, right;  // meter values 0..255
  ZK_AUDIO_MAPPER* mapper;  // metering on
};

// The transcoder's message function (the built-in table's entry for kind 10).
u8 _MST_AUDIO_AVUPEAK(MST_TRANSCODER* record, u16 message, MST_TRANSCODER_DESC* desc, void* instance,
                      uintptr_t userWord, void* value, u32 code);
u32 _MST_AUDIO_AVUPEAK_RAW_INPUT(u32 message, GVR_SOCKET_DESC* desc, u32 flags, void* data, u32* size,
                                 MEM_OBJ* buffer, uintptr_t userWord, const void* time, u32 pushWord);
u32 _MST_AUDIO_AVUPEAK_WINDOW_HOOK(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                                   uintptr_t userData);

// Whether a description's audio layout can be cut into frames: at least one
// channel and 8 bits. Descriptions come from outside; others are ignored.
inline bool MST_AUDIO_DESCRIPTION_USABLE(const _DEF_DATADESCRIPTION_& d) {
  return d.channels > 0 && d.bitsPerSample >= 8;
}
// The description's name (the length-prefixed text after its size field).
void MST_AUDIO_DESCRIPTION_NAME(const _DEF_DATADESCRIPTION_& d, PSTRING out);
