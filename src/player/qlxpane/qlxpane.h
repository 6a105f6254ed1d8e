// Player panes: the operator's transport panel for one device (play, stop,
// still, wind, step, load and eject, marks, a shuttle slider, a timecode
// display that doubles as a search entry, a busy lamp with abort, an alarm
// lamp and a record menu) and the audio mixer pane (channel and mixdown
// meters, monitor volume with mute, the mixdown selection boxes).
//
// A pane lives in a window of its own ('QLXW') or in an element of a host
// window, is attached to at most one device, issues every command through
// the control function its owner hands it and learns the device's state
// only from the status and description the player layer pushes. The pane's
// commands carry a handle of the pane's current attachment as user word, so
// a completion for a killed, detached or re-attached pane finds nothing.
//
// Main thread only.
#pragma once

#include "core/base/base.h"
#include "player/qlx/qlx.h"

struct ZKWIND;
struct ZKELEMENT;
struct ZK_PANE;

// The command function a pane's owner hands it: the arguments of
// QLX_CONTROL and the owner's extra word.
using QLX_PANE_CONTROL_PROC = u8 (*)(u32 device, u16 command, u32 clipRef, const void* argument,
                                     const QLX_WHEN* when, QLX_COMPLETION completion, u32 user, uintptr_t extra);

// Pane flags.
enum : u32 {
  QLX_PANE_VIEW_ONLY = 0x1,   // commands are swallowed
  QLX_PANE_NEEDS = 0x2,       // registers controller needs under its name
  QLX_PANE_NO_TITLE = 0x4,
  QLX_PANE_COMPACT = 0x8,     // implies 0x4
  QLX_PANE_AUDIO = 0x20,
};

struct QLX_PANE {
  QLX_PANE* next;
  QLX_PANE* previous;
  QLX_PANE_CONTROL_PROC control;
  uintptr_t controlExtra;
  u32 device;        // 0: detached
  u32 selectedClip;  // 0: none
  u32 flags;
  u16 displayMode;   // 1 to 6
  u16 stepSize;      // frames
  u16 pending;       // commands whose completion has not come back
  u16 sliderMode;    // 1 shuttle, 2 position, 3 inert
  u16 digitCount;    // 0 to 8
  u8 enabled;        // 0xFF until the first update
  u8 refresh;
  u8 sliderTracking;
  u8 searchActive;
  alignas(8) DEVDESC desc;
  alignas(8) DEVSTATUS status;
  ZK_PANE* container;
  ZKWIND* child;
  ZKWIND* window;    // the pane's own window, null when embedded
  u32 searchDeadline;  // ticks
  i32 mode2Offset;     // frames; never set but by a detach (to 0)
  i32 thirdDifference; // frames
  u8 digits[8];
  u8 kHeld;
  i16 jklLevel;        // -9..9, 0 none
  // In-memory only.
  u32 self;            // handle of the pane (window and need hooks)
  u32 attachment;      // handle of the current attachment (commands' user word)
  u8 name[64];         // the needs' owner name
  // Audio pane.
  PROP* prop;          // reused for every property command
  u32 propWindow;      // handle of the child window sent with 'VOLU'
  u16 mutedLevel;      // remembered while muted (0: none)
  u8 muted;
};

extern QLX_PANE* gQLX_PANES;

QLX_PANE* QLX_PANE_NEW(ZKWIND* host, u16 elementIndex, u32 flags, const u8* name, u32 viewFlags);
void QLX_PANE_KILL(QLX_PANE** pane);
u8 QLX_PANE_ATTACH(QLX_PANE* pane, const DEVDESC* desc, QLX_PANE_CONTROL_PROC control, uintptr_t extra);
u8 QLX_PANE_DETTACH(QLX_PANE* pane);
u8 QLX_PANE_UPDATE_STATUS(QLX_PANE* pane, const DEVSTATUS* status, u8 enabled);
u8 QLX_PANE_UPDATE_DESCRIPTION(QLX_PANE* pane, const DEVDESC* desc);
void QLX_PANE_SET_TITLE(QLX_PANE* pane, const u8* name);
u8 QLX_PANE_SELECT_CLIP(QLX_PANE* pane, u32 clipRef);
u8 QLX_PANE_DEVICE_REMOVED(u32 device);
// Acts as the operator would on the pane (null: the newest pane): 1 load,
// 2 stop, 3 play, 4 go to the SMPTERec at the argument, 5 mark in, 6 mark
// out, 7 rewind, 8 step forward, 9 step back, 11 shuttle at the speed, 12
// still, 13 review with the argument, 14 fast forward. 0 for no pane or an
// audio pane.
u8 QLX_PANE_CONTROL(QLX_PANE* pane, u16 command, const void* argument, f32 speed);
// Kills every pane (at the layer's end).
void QLX_PANE_KILL_ALL();

// The module's own operations.
u8 _QLX_PANE_CONTROL(QLX_PANE* pane, u16 command, u32 clipRef, const void* argument, const QLX_WHEN* when,
                     QLX_COMPLETION completion, u32 user);
void _QLX_PANE_CONTROL_COMPLETION(u32 device, i32 result, u16 command, u32 dataWord, void* data, u32 dataSize,
                                  u32 user);
u32 _QLX_PANE_HOOK(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data, uintptr_t userData);
u32 _QLX_PANE_AUDIO_HOOK(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                         uintptr_t userData);
u32 _QLX_PANE_CONTAINER_HOOK(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                             uintptr_t userData);
void _QLX_PANE_HIFD_HOOK(f32 value, struct HIFD_CONTROL* control, u16 number, uintptr_t user);
u32 _QLX_PANE_RECORD_DLG(QLX_PANE* pane);

// The pane behind a window hook's user data or a need's user word (its
// handle), null when it is gone.
QLX_PANE* _QLX_PANE_FROM(uintptr_t self);
u8 _QLX_PANE_EXISTS(const QLX_PANE* pane);

// Opening a clip chosen by the operator: the clip picker on a device that
// keeps clips (kind flag 0x1), else or when it is cancelled the file picker
// (capability 0x200); 1 with the chosen clip's record, 0 when nothing was
// chosen. Tests put their own in its place.
using QLX_PANE_PICK_PROC = u8 (*)(QLX_PANE* pane, CLIPSPEC* out);
extern QLX_PANE_PICK_PROC gQLX_PANE_PICK;
u8 _QLX_PANE_PICK_CLIP(QLX_PANE* pane, CLIPSPEC* out);

// Pane event broadcast to every window as message 4200.
#pragma pack(push, 1)
struct QLX_PANE_EVENT {
  SMPTERec timecode;
  u16 code;
  u16 pad;
  u32 device;
};
#pragma pack(pop)
static_assert(sizeof(QLX_PANE_EVENT) == 12);
enum : u16 {
  QLX_PANE_EV_CLICK = 4200,
  QLX_PANE_EV_MARK_IN = 4201,
  QLX_PANE_EV_MARK_OUT = 4202,
  QLX_PANE_EV_GOTO_IN = 4203,
  QLX_PANE_EV_GOTO_OUT = 4204,
};
constexpr i16 QLX_PANE_EVENT_MSG = 4200;
