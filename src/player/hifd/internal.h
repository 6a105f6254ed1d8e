// Shared by the files of the human-interface device layer.
#pragma once

#include "player/hifd/hifd.h"

u32 _HIFD_TICKS();
inline bool _HIFD_PASSED(u32 deadline) { return i32(_HIFD_TICKS() - deadline) >= 0; }
// A deadline `ticks` from now, never 0 (0 means none).
inline u32 _HIFD_DEADLINE(u32 ticks) {
  const u32 d = _HIFD_TICKS() + ticks;
  return d ? d : 1;
}
// Makes the module record when it does not exist; 0 without memory.
u8 _HIFD_MAKE();
// Writes both tables to their preference files.
void _HIFD_SAVE();
// Reads both preference files into the tables.
void _HIFD_LOAD();
void _HIFD_CONTROL_UPDATED(HIFD_CONTROL* c);
void _HIFD_TESTCONTROL(HIFD_CONTROL* c);

constexpr u32 HIFD_FILE_TYPE = 0x48494644;  // 'HIFD'
constexpr u32 HIFD_CHANGE_TICKS = 30 * 60;  // 30 s
