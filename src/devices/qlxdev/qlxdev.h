// The player layer's device adapters of the device-control drivers: each
// adapter is a MAIN and CONTROL pair bound to its device type. The
// application shell registers them all before the player layer starts its
// devices.
#pragma once

#include "player/qlx/qlx.h"

// Binds every adapter of this folder to its device type (QLX_REGISTER_DRIVER).
// Call before QLX_INIT_EXT; calling it again changes nothing.
void QLXDEV_REGISTER_ALL();

// ---- The VTR over the 9-pin protocol (device type 6) --------------------------
// MAIN: 1 new, 2 kill, 3 idle, 4 defaults, 5 setup dialog, 6 restart,
// 7 describe, 8 abort. The driver's handle lives in the device's
// driverState.
u32 _QLX_DEV_MAIN_TAPE(QLX_DEV* dev, i16 message, void* data);
// One command as one controller action; 0 when refused.
u8 _QLX_DEV_CONTROL_TAPE(QLX_DEV* dev, ACTION* action);
// The controller's device hook (refcon: the device).
void _QLX_DEV_SRS422A_HOOK(void* driver, u32 event, u32 code, u32 request, void* data, void* refcon);
// The controller's completion of an action (refcon: the ACTION): ends it,
// -330 for any error.
void _QLX_DEV_CONTROL_TAPE_COMPLETION(i32 error, void* refcon);

// The transport bit the adapter keeps as its own memory: edit recording
// armed (Open Clip (Record) sets it, Stop and Close Clip (Record) clear it).
constexpr u32 QLX_ST_EDIT_ARMED = 0x400;

// ---- The timecode generator (device type 22) -----------------------------------
// A player without media whose position is the running time of a virtual tape
// clock; while playing it can follow another device's position instead.
struct TIMEBASE;
constexpr u32 QLX_TCGEN_SETTINGS_SIZE = 960;
constexpr u32 QLX_TCGEN_DISPLAY_FLAG_AT = 496;  // bit 0: drive an under-monitor display

// Where the generator's display texts go until the under-monitor display
// driver exists: property 7 a length-prefixed text, 8 a ZKT time. Null: no
// display, every display step is skipped.
using QLX_TCGEN_DISPLAY_PROC = void (*)(QLX_DEV* dev, u16 property, const void* value);
extern QLX_TCGEN_DISPLAY_PROC gQLX_TCGEN_DISPLAY;

struct QLX_TCGEN_STATE {
  u8 settings[QLX_TCGEN_SETTINGS_SIZE];  // kept as stored
  QLX_TCGEN_DISPLAY_PROC display;         // null without flag bit 0
  Str255 lastText;                        // the last text sent to the display
  TIMEBASE* clock;
};

// MAIN: 1 new, 2 kill, 3 idle, 4 defaults, 5 setup dialog, 6 restart,
// 7 describe; other messages answer 0.
u32 _QLX_DEV_MAIN_TCGEN(QLX_DEV* dev, i16 message, void* data);
// Every command ends at once with 0 and the action's clip ref; answers 1.
u8 _QLX_DEV_CONTROL_TCGEN(QLX_DEV* dev, ACTION* action);
// The clock's hook (refcon: the device).
void _QLX_DEV_TCGEN_TBHOOK(TIMEBASE* clock, u16 event, ZKT* time, u32 extra, void* refcon);
// "HH:MM:SS" of a time for a display that shows 8 characters; empty otherwise.
void _QLX_DEV_TCGEN_FORMATTC(QLX_TCGEN_STATE* state, const ZKT* time, PSTRING out);
