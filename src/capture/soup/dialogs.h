// The Soup settings dialog and the two preset editors.
//
// The settings dialog edits one Soup device's settings block (written back
// only on OK) beside the two preset trees, whose changes go to the presets at
// once and are stored by the next Soup idle pass. The editors change a
// preset's tracks in place at once; their header fields reach the preset
// only on OK.
//
// Main thread only.
#pragma once

#include <string>
#include <vector>

#include "capture/soup/soup.h"
#include "gui/rv/rv.h"
#include "gui/tv/tv.h"

// Runs dialog 4401 over the settings (starting the Soup layer first). Read
// only: the fields are disabled, and the trees browse and select but change
// nothing. Non-zero when closed with OK.
u8 SOUP_PREFS_EDIT(SOUP_PREFS* settings, u8 readOnly);
// The ingest (4402) and playout (4404) editors over a preset; 1 on OK.
u8 SOUP_PRESET_EDIT(_SOUP_PRESET_* preset);
u8 SOUP_PRESET_EDIT_PLAYOUT(_SOUP_PRESET_* preset);

// Window and widget hooks.
u32 _SOUP_PREFS_MAIN(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data, uintptr_t user);
u32 _SOUP_PREFS_MAIN_TV(N_TreeView* tree, u16 message, N_TreeItem* item, void* userPointer, void* a, void* b,
                        void* c, uintptr_t refcon);
u32 _SOUP_PREFS_MAIN_TV2(N_TreeView* tree, u16 message, N_TreeItem* item, void* userPointer, void* a, void* b,
                         void* c, uintptr_t refcon);
u32 _SOUP_PREFS_PRESET(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data, uintptr_t user);
u32 _SOUP_PREFS_PRESET_PLAYOUT(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                               uintptr_t user);
void _SOUP_PREFS_PRESET_RV(N_RowView* rv, i16 part, u16 row, u16 column, Rect cell, u8 color);
void _SOUP_PREFS_PRESET_PLAYOUT_RV(N_RowView* rv, i16 part, u16 row, u16 column, Rect cell, u8 color);
// 1 when profiles of the timebase are offered under the house timecode
// format (all of them with the option key held).
u8 _SOUP_PREFS_PRESET_FILTER_MODE(u32 timebase);

// The track list's columns.
enum : u16 { SOUP_COL_TYPE = 0, SOUP_COL_CHANNEL = 1, SOUP_COL_INPUT = 2, SOUP_COL_PROFILE = 3, SOUP_COL_SETTINGS = 4 };

// The text of one track cell; 1 when it is drawn dimmed. `channelMode` is
// the audio channel-mode flag the ingest editor's popup shows (0, 0x4, 0x8
// or 0x200).
u8 _SOUP_PREFS_PRESET_CELL(const _SOUP_PRESET_* preset, u32 row, u16 column, u32 channelMode, std::string* out);
// The cell's popup (menu 4400): its item texts ("-" a separator) and the
// marked item (0 none). False when the cell has no popup (an empty input or
// profile list, the settings column).
bool _SOUP_PREFS_PRESET_CELL_MENU(const _SOUP_PRESET_* preset, u32 row, u16 column, std::vector<std::string>* items,
                                  u16* marked);
// Applies item `item` (from 1) of the cell's popup to the track. In the
// ingest editor `w` (may be null) is the dialog whose check box 30 follows a
// timecode track's channel.
void _SOUP_PREFS_PRESET_CELL_CHOOSE(_SOUP_PRESET_* preset, u32 row, u16 column, u16 item, ZKWIND* w);
// The settings cell's activation: the back-end's settings dialog (the
// option key first resets the settings). 1 when it was confirmed.
u8 _SOUP_PREFS_PRESET_SETTINGS(_SOUP_PRESET_* preset, u32 row);
