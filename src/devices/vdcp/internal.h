// Shared between the emulator's files.
#pragma once

#include "devices/vdcp/vdcp.h"

// The emulator's messages: module text, code, optional message text.
void _VDCP_EMU_MSG(const char* module, i32 code, const u8* text);
// Copies a length-prefixed text cut to at most max characters.
void _VDCP_COPY_CUT(u8* dst, const u8* src, u8 max);
// The 2-second quiet time of the change lists starts again.
void _VDCP_EMU_ARM_LIST_TIMER(VDCP_EMU_DEV* emu);
// The change lists' step of the idle pass.
void _VDCP_EMU_LIST_TIMER_IDLE(VDCP_EMU_DEV* emu);
// Starts reading out a list (30.11, 30.18, 30.19); the reply goes to out.
u32 _VDCP_EMU_LIST_START(VDCP_EMU_DEV* emu, u8 code, u8* out);
// The next entry (30.02) into out.
u32 _VDCP_EMU_LIST_NEXT(VDCP_EMU_DEV* emu, u8* out);
// Raises a request through the device hook.
void _VDCP_EMU_REQUEST(VDCP_EMU_DEV* emu, u32 request, void* data, u32 clipRef);
// The safe file name for a recording of that id: 0 when none can be made.
u8 _VDCP_EMU_RECORD_FILE_NAME(const u8* id, u8* name);
// The watch and backup folders: their watchers made at creation, one scan
// step of each per idle pass, freed at the kill.
void _VDCP_EMU_FOLDERS_START(VDCP_EMU_DEV* emu);
void _VDCP_EMU_FOLDERS_SCAN(VDCP_EMU_DEV* emu);
void _VDCP_EMU_FOLDERS_STOP(VDCP_EMU_DEV* emu);
// Entry i of the main list leaves it, queued as removed; the monitor's row
// count follows.
void _VDCP_EMU_REMOVE_AT(VDCP_EMU_DEV* emu, size_t i);
// The monitor window: made and shown at creation (the emulator works without
// it), killed with the emulator; the list's row count after each change of
// the main list; the online lamp after each change of the online state.
void _VDCP_EMU_MONITOR_NEW(VDCP_EMU_DEV* emu);
void _VDCP_EMU_MONITOR_KILL(VDCP_EMU_DEV* emu);
void _VDCP_EMU_MONITOR_ROWS(VDCP_EMU_DEV* emu);
void _VDCP_EMU_MONITOR_ONLINE(VDCP_EMU_DEV* emu);
