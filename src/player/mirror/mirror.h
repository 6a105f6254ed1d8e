// The mirrored device (type 25): two local players, a main and a backup,
// driven as one. Every command goes to both; the first good answer ends it
// (opening a clip waits for both), and the device shows the status of the
// active one. A failed command moves the activity to the player that
// carried it out; the main takes over again once it succeeds.
//
// Each command's answers reach it through a handle: an answer that comes
// after its command was finished (by both answers, a time-out or the
// device's close) finds nothing and is dropped, its block freed.
//
// Main thread only.
#pragma once

#include "core/base/base.h"
#include "player/qlx/qlx.h"

#pragma pack(push, 1)
// The driver's settings: the first 268 bytes of the setup's driver area.
struct QLX_MIRROR_SETTINGS {
  u32 main;               // device id of the main player
  u32 backup;             // device id of the backup player
  u8 mainName[64];        // length-prefixed
  u8 backupName[64];
  u8 mainVolume[64];      // volume replacement of object URLs, empty = none
  u8 backupVolume[64];
  u8 reserved[4];
};
#pragma pack(pop)
static_assert(sizeof(QLX_MIRROR_SETTINGS) == 268);

constexpr u16 QLX_TYPE_MIRRORED = 25;

// Binds type 25 to its driver (the player layer calls it once).
void _QLX_MIRROR_REGISTER();
u32 _QLX_DEV_MAIN_MIRRORED(QLX_DEV* dev, i16 message, void* data);
u8 _QLX_DEV_CONTROL_MIRRORED(QLX_DEV* dev, ACTION* action);
// One player's answer; user is the mirrored action's handle.
void _QLX_DEV_CONTROL_MIRRORED_IMMED_COMPLETION(u32 device, i32 result, u16 command, u32 dataWord, void* data,
                                                u32 dataSize, u32 user);
// A status or description of one of the two players; user is the mirrored
// device's id.
void _QLX_DEV_STATUS_HOOK(u32 device, DEVSTATUS* status, DEVDESC* desc, u32 user);
// 1 when the settings name two different players, neither the device
// itself nor a mirrored device whose players lead back to it.
u8 _QLX_MIRROR_SETTINGS_OK(u32 self, const QLX_MIRROR_SETTINGS* settings);
// The active player (0 main, 1 backup); 0xFFFF for a closed device.
u16 _QLX_MIRROR_ACTIVE(const QLX_DEV* dev);
// The setup dialog (MAIN message 5): 1 when confirmed, the settings then
// written into the setup's driver area.
u32 _QLX_DEV_MAIN_MIRRORED_DLG(QLX_DEV* dev, DEVSETUP* setup);
constexpr u16 QLX_MIRROR_DLOG = 4210;
// The players' refs of a mirrored clip ref (0 when none); 0 when unmapped.
u8 _QLX_MIRROR_MAPPED(const QLX_DEV* dev, u32 clipRef, u32* mainRef, u32* backupRef);
