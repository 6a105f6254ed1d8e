// The monitor window "Media Player Status" (a tree of every player with its
// driver line, open clips and remote subscribers, and of every emulator with
// the player it is attached to; above it the control pane of the selected
// player), the audio pane beside it, the setup editor of one device, and the
// "QLX Monitors" window whose eight cells show the output of the players
// that draw video.
//
// The tree follows the layer's lists: _QLX_MONITOR_SYNC adds the items of
// new devices, clips and subscribers and removes the items of those that
// went, and every item is checked against the lists before its record is
// read, so a record freed between two passes is never touched.
//
// Main thread only.
#pragma once

#include "core/base/base.h"
#include "player/qlx/qlx.h"

struct ZKWIND;
struct ZKELEMENT;
struct N_TreeView;
struct N_TreeItem;
struct Rect;

// Tree items' user values.
enum : u32 {
  QLX_MON_ROOT_PLAYERS = FOURCC("plrs"),
  QLX_MON_ROOT_EMULATORS = FOURCC("emus"),
  QLX_MON_PLAYER = FOURCC("main"),
  QLX_MON_EMULATOR = FOURCC("emu1"),
  QLX_MON_INFO = FOURCC("info"),
  QLX_MON_CLIP = FOURCC("clip"),
  QLX_MON_RECORD_CLIP = FOURCC("clir"),
  QLX_MON_USER = FOURCC("user"),
};

// The first of the tree's 21 icons (16 x 18); icon k of the device table
// is resource QLX_MON_ICON_BASE + k.
constexpr i16 QLX_MON_ICON_BASE = 4800;

// Start of the layer: start flag 0x2 makes the monitor window (0x8 without
// close box, shown at once) and the audio pane, 0x100 the "QLX Monitors"
// window. Called before the stored devices are made.
void _QLX_MON_OPEN(u32 flags);
// After the stored devices were made: 'WIND' to the players that draw into
// the monitors' cells, the players root opened, the first player on the
// control and audio panes.
void _QLX_MON_STARTED();
// End of the layer: closes both windows and kills the audio pane.
void _QLX_MON_CLOSE();
// Brings the tree in step with the layer's lists (nothing without a tree).
void _QLX_MONITOR_SYNC();
// Draws the tree again (a line's text or icon changed).
void _QLX_MONITOR_REDRAW();

// The window hooks and the tree's owner callback.
u32 _QLX_MONITOR(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data, uintptr_t userData);
u32 _QLX_MONITOR_TV(N_TreeView* tree, u16 message, N_TreeItem* item, void* userPointer, void* a, void* b, void* c,
                    uintptr_t refcon);
u32 _QLX_MOWI_WIND(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data, uintptr_t userData);

// The icon (0 to 20) of a device type.
u16 _QLX_MON_TYPE_ICON(u16 type);
// The icon of an item; the text of its line (empty for an item whose
// record is gone).
u16 _QLX_MON_ITEM_ICON(const N_TreeItem* item);
void _QLX_MON_ITEM_TEXT(const N_TreeItem* item, PSTRING out);
// The device of a device item or of one of its children; null when gone.
QLX_DEV* _QLX_MON_ITEM_DEVICE(const N_TreeItem* item);
// The item of a device, a clip, a subscriber; null without one.
N_TreeItem* _QLX_MON_FIND_ITEM(u32 userValue, const void* record);

// "QLX Monitors": the label and video rectangles of cell i (0 to 7) for a
// window width.
void _QLX_MOWI_CELL(u16 i, u16 width, Rect* label, Rect* video);

// The setup editor: 1 when confirmed. With a device the setup is the
// device's own, edited in place, and its name goes to the description.
u8 _QLX_EDIT_PREFS(DEVSETUP* setup, QLX_DEV* dev);
u32 _QLX_EDIT_PREFS_HOOK(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                         uintptr_t userData);
// The type popup's item of a device type and back (0: none).
u16 _QLX_EDIT_TYPE_ITEM(u16 type);
u16 _QLX_EDIT_ITEM_TYPE(u16 item);
constexpr u16 QLX_EDIT_DLOG = 4203;

// "QLX Monitors" at start and end (start flag 0x100), and its players.
void _QLX_MOWI_OPEN();
void _QLX_MOWI_ATTACH_PLAYERS();
void _QLX_MOWI_CLOSE();
