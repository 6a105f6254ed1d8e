// Shared between the files of the async module.
#pragma once

#include "core/async/async.h"

_ZKASYNC_* _ZK_ASYNC_MAKE(u16 kind, u32 flags);  // zero-filled, not linked
void _ZK_ASYNC_LINK(_ZKASYNC_* r);               // appends to gASYNCS
void _ZK_ASYNC_FREE(_ZKASYNC_* r);               // frees an unlinked record
extern u8 gZK_ASYNC_THREADS_AVAILABLE;
