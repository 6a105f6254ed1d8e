// The core's dispatch of typed keys, menu set-up and hits, mouse moves, wheel
// turns, dropped files, the about box and foreground changes. Each step
// offers the event to the application hook and to the window layer (when the
// GUI has registered one) before the shell's routine gets it.
//
// Main thread only.
#pragma once

#include "core/core/core.h"

// Wheel turn being dispatched: delta and axis (1 horizontal).
extern i16 gMOUSE_WHEEL_DELTA;
extern u8 gMOUSE_WHEEL_HORIZ;

u8 _ZK_CORE_DISPATCH_KEY_HIT(u16 key);
u32 _ZK_CORE_DISPATCH_MENU_SETUP();
u8 _ZK_CORE_DISPATCH_MENU_HIT(u16 menu, u16 item);
void _ZK_CORE_DISPATCH_MOUSE_MOVED();
void _ZK_CORE_DISPATCH_MOUSE_WHEEL(i16 delta, Point where, u8 horizontal);
// fspec: the file layer's spec record (ZK_FSPEC_SIZE bytes). 0 when the
// application hook took the file, else the answer of the shell's open
// routine (0: go on with the next file).
u8 _ZK_CORE_DISPATCH_FILE_DROP(const u8* fspec);
void _ZK_CORE_DISPATCH_ABOUTBOX();
void _ZK_CORE_CONTEXT_SWITCH(u8 foreground);
