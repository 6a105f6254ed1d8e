// What the files of the pane module share among themselves.
#pragma once

#include "player/qlxpane/qlxpane.h"

// A command of the operator with the pane's clip, completion and user word
// (Open Clip commands pass clip ref 0).
u8 _QLX_PANE_ISSUE(QLX_PANE* pane, u16 command, const void* argument);
// The enable rules of the two kinds of pane, after a status update.
void _QLX_PANE_CONTROL_ENABLE(QLX_PANE* pane);
void _QLX_PANE_AUDIO_ENABLE(QLX_PANE* pane);
// The audio pane's selection boxes by the description's kind flags.
void _QLX_PANE_AUDIO_DESCRIPTION(QLX_PANE* pane);
// The pane event (message 4200) to every window.
void _QLX_PANE_BROADCAST(QLX_PANE* pane, u16 code, SMPTERec timecode);
// The appearance's background of a pane: a 3-D frame inset by 1 around a
// vertical gradient of the base colour.
void _QLX_PANE_DRAW_BACKGROUND(ZKWIND* w);
// Opens a record clip: the save dialog or a typed name; out point = the
// longest recording (0: none). 1 when a command went out.
u8 _QLX_PANE_OPEN_RECORD(QLX_PANE* pane, SMPTERec maxDuration);

// The levels buffer a driver fills for the audio pane: data kind, entry
// count, channel numbers from byte 6 and f32 levels from byte 44, so at
// most 19 entries fit.
constexpr u32 QLX_PANE_VU_BUFFER = 44 + 19 * 4;
constexpr u16 QLX_PANE_VU_MAX_ENTRIES = 19;
