// The player layer's adapters of the routing and sound modules: device type
// 1, the sound-file player on the sound module's players, and type 24, the
// network stream player on the ZES decoder, a video monitor and an audio
// player. The application shell registers them before the player layer
// starts its devices.
#pragma once

#include "player/qlx/qlx.h"

struct SM_PLAYER;
struct ZK_FSPEC;
struct ZKELEMENT;
struct GVR_SOCKET;
struct GVR_SOCKET_DESC;
struct MEM_OBJ;

// Binds type 1 (QLX_REGISTER_DRIVER, SM_INIT as its ready check), gives the
// player layer the sound outputs for its "Sound : " players and the core its
// sound procedure behind PLAY_SND. Calling it again changes nothing.
void _QLX_DEV_SM_REGISTER();

// MAIN: 1 new, 2 kill, 6 restart answer 1; 3 idle updates the status; 4
// defaults; 5 the settings dialog; 7 describe. Others answer 0.
u32 _QLX_DEV_MAIN_SM(QLX_DEV* dev, i16 message, void* data);
// Commands 1, 2, 4-7, 9, 11 and 26; others are refused (0).
u8 _QLX_DEV_CONTROL_SM(QLX_DEV* dev, ACTION* action);
// The sound players' owner callback (user word: the open clip).
void _QLX_DEV_CONTROL_SM_CB(SM_PLAYER* player, u16 event);

// How a clip names its file: the player layer's conversion of a file clip
// to the existing file it names. Replaceable; 1 with the file, else 0.
using QLX_DEV_SM_CLIP_FILE_PROC = u8 (*)(const CLIPSPEC* clip, ZK_FSPEC* out);
extern QLX_DEV_SM_CLIP_FILE_PROC gQLX_DEV_SM_CLIP_FILE;

// Type 24's record (the device's driver state): router numbers (level,
// port) of what set-up wired, the transcoders, the levels.
struct QLX_DEV_ZESP {
  u16 videoOutLevel, videoOutPort;    // the decoder's 'cvid' output
  u16 audioOutLevel, audioOutPort;    // the decoder's 'radi' output
  u16 monitorInLevel, monitorInPort;  // the monitor's 'cvid' input
  u16 playerInLevel, playerInPort;    // the audio player's 'radi' input
  u16 volumeLevel, volumePort;        // the audio player's volume input
  u16 vuLevel, vuPort;                // the audio player's 'stvu' output
  u32 decoderId;
  u32 monitorId;        // not 0: set up
  ZKELEMENT* target;    // where the monitor shows ('WIND'), or null
  u32 levels1, levels2; // the sender's channel levels, a byte each, 1-4 and 5-8
  u16 monitorLeft, monitorRight;
  u8 levelsCurrent;     // the monitor levels stand for channels 1 and 2
  u16 levelLevel, levelPort;
  GVR_SOCKET* levelSocket;  // "AV Monitor VU"
};

// Binds type 24 (QLX_REGISTER_DRIVER). Calling it again changes nothing.
void _QLX_DEV_ZESP_REGISTER();
// MAIN: 1 new, 2 kill, 4 defaults, 5 the stream's address (CLS_SELECT_HOST),
// 6 restart, 7 describe, 10 VU levels. Others answer 0.
u32 _QLX_DEV_MAIN_ZESP(QLX_DEV* dev, i16 message, void* data);
// Commands 1, 2, 5-7, 12 and 28 ('WIND', 'asel', 'VOLU'; answered 0, the
// layer ends them); others are refused (0).
u8 _QLX_DEV_CONTROL_ZESP(QLX_DEV* dev, ACTION* action);
// Finds the templates and wires decoder to monitor and player and the
// player's levels to the "AV Monitor VU" socket; once until the close.
void _QLX_DEV_ZESP_SETUP(QLX_DEV* dev, DEVSETUP* setup);
// Clears the two crosspoints and unregisters the level socket.
void _QLX_DEV_ZESP_CLOSE(QLX_DEV* dev);
// The decoder's control callback: channel selection and the two level words
// of each packet (user word: the device).
void _QLX_DEV_ZESP_CONTROL_HOOK(u32 selection, u32 levels1, u32 levels2, uintptr_t device);
// The level socket's hook: left and right in the low and high 16 bits.
u32 _QLX_DEV_ZESP_LEVEL_SOCKET(u32 message, GVR_SOCKET_DESC* desc, u32 flags, void* data, u32* size,
                               MEM_OBJ* buffer, uintptr_t userWord, const void* time, u32 pushWord);
