// Device type 30 of the player layer: a player that plays media files out of
// (and records them from) the local capture and playout hardware through a
// Soup player. One device owns one Soup player (the device's driverState);
// every open clip is one Soup session, whose handle the open clip keeps in
// its driver pointer. Commands become session controls; the Soup layer
// answers later through the player's callback, which ends the layer's
// current action and keeps the device's status.
//
// The application shell binds the type before the player layer starts. The
// Soup modules know nothing of the player layer. Main thread, all of it.
#pragma once

#include "capture/soup/soup.h"
#include "player/qlx/qlx.h"

// Binds type 30 (QLX_REGISTER_DRIVER). A unit with the simulation flag keeps
// the simulation player. Calling it again changes nothing.
void _QLX_DEV_SOUP_REGISTER();

// MAIN: 1 new (the Soup player), 2 kill, 3 idle and 8 abort (nothing), 4
// defaults, 5 the settings dialog, 6 restart, 7 describe; others answer 0.
u32 _QLX_DEV_MAIN_SOUP(QLX_DEV* dev, i16 message, void* data);
// One command as Soup calls: 1 when accepted (ended now or by the callback),
// 0 when refused.
u8 _QLX_DEV_CONTROL_SOUP(QLX_DEV* dev, ACTION* action);
// The Soup player's callback: reference is the device's id, sessionReference
// the open clip's reference, so a device or clip that has gone is not found.
void _QLX_DEV_CONTROL_SOUP_HOOK(_SOUP_PLAYER_* player, _SOUP_PLAYER_SESSION_* session, u32 message, u32 subKind,
                                const void* pointer, i32 value, u32 reference, u32 sessionReference);

// The session parameters of an Open Clip (Play) or (Record) of this clip:
// in and out frames of a play clip's selection; a record clip's length (its
// selection's position) as the record limit; the preset number 1 to 99 of
// the clip's word at 68; the clip's object URL when it has one.
void _QLX_DEV_SOUP_PARAMS(const CLIPSPEC* clip, u8 ingest, SOUP_SESSION_PARAMS* out);
// The file of the clip: nothing to make for a clip with an object URL (the
// URL travels in the parameters; *hasFile 0); an empty path names the clip
// in the application's home folder; else the clip record's own file. 0 when
// no file can be made.
u8 _QLX_DEV_SOUP_FILE(const CLIPSPEC* clip, ZK_FSPEC* out, u8* hasFile);

// Status bits the adapter keeps besides the layer's own: at the clip's end
// (status word) and, in the condition word, frames dropping and playing from
// the backup file.
constexpr u32 QLX_ST_SOUP_AT_END = 0x800;
constexpr u32 QLX_COND_SOUP_DROPPING = 0x800;
constexpr u32 QLX_COND_SOUP_BACKUP = 0x1000;
