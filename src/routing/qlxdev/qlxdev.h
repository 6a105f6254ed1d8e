// The player layer's adapters of the routing and sound modules: device type
// 1, the sound-file player on the sound module's players. The application
// shell registers them before the player layer starts its devices.
#pragma once

#include "player/qlx/qlx.h"

struct SM_PLAYER;
struct ZK_FSPEC;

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
