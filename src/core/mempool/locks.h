// The locks of the memory objects, object pools and block pools, behind one
// seam: a critical section (re-entrant for its holder) and a mutex (not
// re-entrant), both as u32 handles with 0 = none. They stand in for the
// framework's ZK_CRITSECT and ZK_MUTEX until those are available; the switch
// is made in this header and locks.cpp alone.
#pragma once

#include "core/base/base.h"

using MEM_CRITSECT = u32;
using MEM_MUTEX = u32;

// A new section, or 0 when it cannot be made.
MEM_CRITSECT _MEM_CRITSECT_CREATE();
// 1 when entered (waits without limit); 0 for no handle.
u8 _MEM_CRITSECT_ENTER(MEM_CRITSECT cs);
void _MEM_CRITSECT_LEAVE(MEM_CRITSECT cs);
// Deletes the section and clears the caller's handle.
void _MEM_CRITSECT_DISPOSE(MEM_CRITSECT* cs);

MEM_MUTEX _MEM_MUTEX_CREATE();
// 1 when obtained (waits without limit); 0 for no handle.
u8 _MEM_MUTEX_LOCK(MEM_MUTEX m);
void _MEM_MUTEX_UNLOCK(MEM_MUTEX m);
void _MEM_MUTEX_DISPOSE(MEM_MUTEX* m);
