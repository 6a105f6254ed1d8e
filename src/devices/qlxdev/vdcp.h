// The player-layer adapter of the port-oriented disk-recorder controllers:
// written once over a table of the controller's calls, bound here to the
// VDCP controller for device types 9, 10 and 18.
#pragma once

#include "devices/vdcp/vdcp.h"
#include "player/qlx/qlx.h"

// The controller calls the adapter makes, and what differs between the
// controllers it drives.
struct QLX_VDCP_CALLS {
  void* (*create)(const VDCP_PREFS* prefs, VDCP_DEV_HOOK hook, void* refcon);
  void (*kill)(void** controller);
  void (*idle)(void* controller);
  void (*initPrefs)(VDCP_PREFS* prefs);
  u8 (*editPrefs)(VDCP_PREFS* prefs);  // null: no dialog yet (answers 0)
  u8 (*portControl)(void* controller, u32 action, f32 speed, void* data, u32 clipRef, VDCP_COMPLETION done,
                    void* refcon);
  u8 (*diskControl)(void* controller, u32 request, u32 unused, VDCP_COMPLETION done, void* refcon);
  u8 (*abortAll)(void* controller);
  u8 flavourBytes;    // writes the type-9 and type-18 bytes at open
  u8 movRule;         // type 9 sends clip names without a "mov" extension
  u8 dropEmptyOne;    // a list of one nameless entry is no list
};
extern const QLX_VDCP_CALLS gQLX_VDCP_CALLS;

// MAIN: 1 new, 2 kill, 3 idle, 4 defaults, 5 setup dialog, 6 restart,
// 7 describe, 8 abort.
u32 _QLX_DEV_MAIN_VDCP(QLX_DEV* dev, i16 message, void* data);
// One command as one controller action; always 1 (what cannot be sent ends
// at once with -333).
u8 _QLX_DEV_CONTROL_VDCP(QLX_DEV* dev, ACTION* action);
// The controller's device hook (refcon: the device).
void _QLX_DEV_VDCP_HOOK(void* driver, u32 event, u32 code, u32 request, void* data, void* refcon);
// The controller's completion (refcon: the ACTION).
void _QLX_DEV_VDCP_DISK_COMPL(VDCP_DEV* driver, u32 action, i32 error, VDCP_CLIP* data, u32 clipRef, void* refcon);
// The settle delay's end (word: the action's handle).
void _QLX_DEV_VDCP_SEARCH_COMPL(i32 ignored, u32 word);
// A controller clip entry as a CLIPSPEC.
void _QLX_DEV_VDCP_CLIP2QLX(QLX_DEV* dev, const VDCP_CLIP* clip, CLIPSPEC* out);
