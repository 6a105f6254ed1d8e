// Helpers shared by the time and date files; not part of the public header.
#pragma once

#include "core/base/base.h"

// The default timebase id, always 0-7.
u32 _smpte_def_id();
// id when it has a table row, else the default timebase id.
u32 _smpte_id(u32 id);
// The nominal frames per second of a timebase (30 for 29.97, 60 for 59.94).
u32 _smpte_nominal_fps(u32 id);
// Frames per day of the default timebase, truncated.
u32 _smpte_day_frames();
// Clamps at 0 (NaN included) and converts to u32 with saturation.
u32 _f2u(f64 x);
