// What the mirrored device's files share: its state and the window's calls.
#pragma once

#include <vector>

#include "player/mirror/mirror.h"
#include "player/qlx/internal.h"

struct ZKWIND;
struct ZK_PANE;
struct ZKELEMENT;

inline constexpr u16 QLX_MIRROR_MAP_SIZE = 20;

struct QLX_MIRROR_ACTION {
  u32 handle;
  u32 device;      // the mirrored device's id
  i32 result[2];   // 1: no answer yet
  void* data[2];   // a kept answer's data (commands 20 and 27: the block itself)
  u32 size[2];
  u8 handed[2];    // its data went to the mirrored device's completion
  u8 done;
  u8 sending;      // CONTROL is still giving it to the players
  u32 deadline;
  u32 clipRef;
  u16 outstanding;
  u16 command;
  u32 activeId;
};

struct QLX_MIRROR_MAP_ENTRY {
  u32 key[2];  // the mirrored clip ref
  u32 ref[2];  // the player's ref; kPending while its open runs, 0 failed or closed
};

struct QLX_MIRROR_STATE {
  QLX_MIRROR_SETTINGS s;
  std::vector<QLX_MIRROR_ACTION*> actions;  // in progress
  u8 hooked[2];
  alignas(8) DEVSTATUS last[2];  // packed records: their timecodes aligned
  u8 scanArmed[2];
  u32 scanDeadline[2];
  QLX_MIRROR_MAP_ENTRY map[QLX_MIRROR_MAP_SIZE];
  u16 active;
  u32 pollDeadline;
  // The window and its two panes, refreshed when a player's state changed.
  ZKWIND* window;
  ZK_PANE* pane[2];
  ZKWIND* paneWindow[2];
  u8 paneChanged[2];
};

// The state of an open mirrored device, null otherwise.
QLX_MIRROR_STATE* _QLX_MIRROR_STATE_OF(const QLX_DEV* dev);

// The window (resource 4208) with its two panes (4209).
void _QLX_MIRROR_WINDOW_OPEN(QLX_DEV* dev, QLX_MIRROR_STATE* m);
void _QLX_MIRROR_WINDOW_CLOSE(QLX_MIRROR_STATE* m);
void _QLX_MIRROR_WINDOW_REFRESH(QLX_MIRROR_STATE* m);
u32 _QLX_DEV_MAIN_MIRRORED_MONITOR(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                                   uintptr_t userData);
u32 _QLX_DEV_MAIN_MIRRORED_MONITOR_PANE(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data,
                                        uintptr_t userData);
