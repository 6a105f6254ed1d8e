// The framework's file picker: a modal dialog (layout 2099) that lists one
// folder at a time, with a popup of the folder's path, a popup of favourite
// folders, a name field and buttons to go up, open the selection, go to the
// volume's root, list the volumes and make a folder. It chooses an existing
// file, a name to save under, a folder or a volume.
//
// The next dialog starts in the folder listed when one was last confirmed
// (in the home folder before that). The favourites are a preference record
// under the key of text 2099/9: 256-byte entries, each a folder's full path
// (length-prefixed, ':' between the parts).
//
// Main thread only. Without a GUI every call answers 0.
#pragma once

#include "core/base/base.h"
#include "core/fs/fs.h"
#include "gui/popup/popup.h"
#include "gui/rv/rv.h"
#include "gui/tn/tn.h"
#include "gui/wind/wind.h"

struct ZK_MENU;

enum : u16 {
  ZK_FP_DLOG = 2099,
  ZK_FP_TEXTS = 2099,
  ZK_FP_PATH_MENU = 2099,
  ZK_FP_FAVOURITES_MENU = 2098,
  ZK_FP_HOTLIST_DLOG = 2026,
};

// Modes.
enum : u32 { ZK_FP_MODE_FILE = 0, ZK_FP_MODE_SAVE = 1, ZK_FP_MODE_FOLDER = 2, ZK_FP_MODE_VOLUME = 3 };

// Any file type.
constexpr u32 ZK_FP_ANY_TYPE = 0x20202020;  // four spaces
// The type of a volume entry.
constexpr u32 ZK_FP_VOLUME_TYPE = 0x6469736B;  // 'disk'

// Choose-file mode: non-zero hides that file (with its type).
using ZK_FP_FILTER = FT_ENTRY_FILTER;

// The dialog's state, zero-filled by each call.
struct ZK_FP_STATE {
  u32 mode;
  ZK_FSPEC* file;        // save mode: the start name; the result on confirmation
  u8 prompt[64];         // length-prefixed, at most 63: the group's title
  u32 option;            // the caller's, not read
  ZK_FP_FILTER filter;
  u32 typeFilter;
  ZKWIND* window;
  ZK_FSPEC current;      // the folder listed
  ZK_MENU* pathMenu;     // owned by the popups
  ZK_MENU* favouritesMenu;
  u16 favouritesFirst;   // the favourites menu's item of the first favourite
  N_Popup pathPopup;
  N_Popup favouritesPopup;
  ZK_FSPEC* entries;     // the listed items (folders in their own id with a name)
  ZK_FINFO* infos;       // type 0xFFFFFFFF a folder, 'disk' a volume
  u16 count;
  N_RowView list;
  N_TextField name;
  u8 showVolumes;        // list the volumes at the next listing
  u8 showingVolumes;
};

// 1 when confirmed with a valid choice; the record then names the file.
u8 ZK_FP_SELECT_FILE(ZK_FSPEC* file, const u8* prompt, u32 typeFilter, ZK_FP_FILTER filter);
u8 ZK_FP_SELECT_FILE_EXTENDED(ZK_FSPEC* file, const u8* prompt, u32 option, u32 typeFilter, ZK_FP_FILTER filter);
// The record's name is the name offered; on confirmation the record names the
// (repaired) name in the folder chosen.
u8 ZK_FP_STORE_FILE(ZK_FSPEC* file, const u8* prompt);
u8 ZK_FP_STORE_FILE_EXTENDED(ZK_FSPEC* file, const u8* prompt, u32 option);
// On confirmation the record is the chosen folder in the folder form.
u8 ZK_FP_SELECT_DIRECTORY(ZK_FSPEC* file, const u8* prompt, u32 option);

// The folder the next dialog starts in (all zero before a confirmation).
extern ZK_FSPEC gZK_FP_REMEMBERED;

// The picker's window hook (user data: the state).
u32 _ZK_FP_HOOK(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data, uintptr_t userData);

// The window hook of the favourites pane (layout 2026) of the appearance
// and behaviour editor.
u32 _ZK_FP_HOTLIST_PANEL(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                         uintptr_t userData);

// Hands the pickers to the standard dialogs (the object-URL dialog's choose
// button); called by the window module's install.
void ZK_FP_INSTALL();
