// What the files of the player layer share among themselves.
#pragma once

#include "player/qlx/qlx.h"

// Ticks (1/60 s) and deadlines compared as signed differences.
u32 _QLX_TICKS();
inline bool _QLX_PASSED(u32 deadline) { return i32(_QLX_TICKS() - deadline) >= 0; }
constexpr u32 QLX_TICKS_PER_SECOND = 60;

// The driver pair of a setup (MAIN null: the type has no driver).
void _QLX_DRIVER_FOR(const DEVSETUP* setup, u8 emulator, QLX_MAIN_PROC* main, QLX_CONTROL_PROC* control,
                     u8 (**systemReady)());

// Completes an action with -1 and returns it to the free list.
void _QLX_ACTION_FAIL_AND_PUTBACK(QLX_DEV* dev, ACTION* action);
// Frees the free list of actions (at kill).
void _QLX_ACTIONS_FREE_ALL();
// Removes an open-clip record from its device.
void _QLX_OPENCLIP_DELETE(QLX_DEV* dev, QLX_OPENCLIP* clip);
// Calls a completion with the device's in-completion flag set.
void _QLX_CALL_COMPLETION(QLX_DEV* dev, QLX_COMPLETION completion, u32 device, i32 result, u16 command,
                          u32 dataWord, void* data, u32 dataSize, u32 user);

// Reads "QLX Device Setup" or "QLX Emulator Setup" and saves both lists.
void _QLX_LOAD_PLAYERS();
void _QLX_LOAD_EMULATORS();

// Closes every request window of the human-operated VTRs (at kill).
void _QLX_HUMAN_CLOSE_ALL();

// Setup flag 0x1: a control and an audio pane of the device in windows of
// their own, attached and showing its status.
void _QLX_DEV_OPEN_PANES(QLX_DEV* dev);
