// What the two emulator adapters (the emulated VTR and the emulated disk
// recorder) share: the attached player, the emulator device's handle for
// completions, and the describe and defaults answers of their MAIN.
// Main thread only.
#pragma once

#include "player/qlx/qlx.h"

// Handle kind of an emulator device (QLX_HANDLE_*).
constexpr u32 QLXDEV_HK_EMULATOR = 0x71656D75;  // 'qemu'

// The handle that stands for an emulator device in a completion's user word,
// made at the device's message 1 and freed at its message 2. 0 when none.
u32 QLXDEV_EMU_HANDLE_NEW(QLX_DEV* emu);
u32 QLXDEV_EMU_HANDLE(const QLX_DEV* emu);
void QLXDEV_EMU_HANDLE_FREE(QLX_DEV* emu);
// The emulator device a completion's user word names, or null when the
// device is gone.
QLX_DEV* QLXDEV_EMU_FROM_HANDLE(u32 handle);

// What message 1 does before the driver is made: the device's handle, and
// its out point one frame before 00:00:00:00.
void QLXDEV_EMU_OPENING(QLX_DEV* emu);

// What message 2 does: the handle goes first, so a completion that arrives
// later finds nothing; then the driver is killed and forgotten. 0 when there
// was no driver.
template <class Driver>
u32 QLXDEV_EMU_CLOSING(QLX_DEV* emu, void (*kill)(Driver**)) {
  QLXDEV_EMU_HANDLE_FREE(emu);
  if (!emu->driverState) return 0;
  auto* driver = static_cast<Driver*>(emu->driverState);
  kill(&driver);
  emu->driverState = nullptr;
  emu->driverWord = 0;
  return 1;
}

// The player the emulator is attached to (looked up afresh by its id), or
// null when it is not found.
QLX_DEV* QLXDEV_EMU_PLAYER(const QLX_DEV* emu);
// 2 when the player has a record clip open, else 1 with a play clip open,
// else 0.
u16 QLXDEV_EMU_OPEN_CLIPS(const QLX_DEV* player);

// The status questions both emulators ask alike: 1 the player's position,
// 2 its second time, 3 its status word as the emulator's protocol packs it
// (statusWord), each as 4 bytes into data. 1 when code was one of these.
u8 QLXDEV_EMU_ANSWER_STATUS(const QLX_DEV* player, u32 code, void* data, u32 (*statusWord)(const DEVSTATUS*));

// Message 4's timing defaults: "Play Latency" 16 frames, "Rec Start Latency"
// and "Rec Stop Latency" 6 frames, "Search Duration" 2 minutes.
void QLXDEV_EMU_TIMING_DEFAULTS(DEVTIMING* timing);
// Message 7: kind flags 16, capability bits 455, clip flags 1, no open clips,
// and the shown name.
void QLXDEV_EMU_DESCRIBE(DEVDESC* desc, const char* shownName);

// The emulated VTR's adapter: MAIN (messages 1-7, 9) and the device hook the
// emulator reports through; the completion of the Goto it sends for a cue.
u32 _QLX_DEV_EMU_MAIN_TAPE(QLX_DEV* dev, i16 message, void* data);
void _QLX_DEV_SRS422A_EMU_HOOK(void* driver, u32 event, u32 code, u32 request, void* data, void* refcon);
void _QLX_DEV_SRS422A_EMU_HOOK_BUSY(u32 device, i32 result, u16 command, u32 dataWord, void* data, u32 dataSize,
                                    u32 user);
// The VTR status word of a player's DEVSTATUS (event 3, code 3).
u32 _QLX_DEV_SRS422A_EMU_STATUS_WORD(const DEVSTATUS* status);
// The player layer's shuttle speed for the emulated tape's speed in percent
// of play speed (request 4): the layer runs speed s at s^2/625 times play
// speed, so 100 % is 25; clamped to the layer's -100..100, sign kept.
f32 _QLX_DEV_SRS422A_EMU_SHUTTLE_SPEED(f32 percent);

// Condition bit an online VDCP emulator sets on its player (requests 22, 23).
constexpr u32 QLX_COND_EMU_ONLINE = 0x2000;

// The emulated disk recorder's adapter (device types 9, 10 and 18): MAIN
// (messages 1-7 and 11-13), the device hook the emulator commands and asks
// the attached player through, and the completion of the commands it sends
// (user word: the emulator device's handle).
u32 _QLX_DEV_EMU_MAIN_VDCP(QLX_DEV* dev, i16 message, void* data);
void _QLX_DEV_VDCP_EMU_HOOK(void* driver, u32 event, u32 code, u32 request, void* data, void* refcon, u32 clipRef);
void _QLX_DEV_VDCP_EMU_COMPLETION_HOOK(u32 player, i32 result, u16 command, u32 dataWord, void* data, u32 dataSize,
                                       u32 user);
// The VDCP status word of a player's DEVSTATUS (transport bits only).
u32 _QLX_DEV_VDCP_EMU_STATUS_WORD(const DEVSTATUS* status);
