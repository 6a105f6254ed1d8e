// The controllers' routed axes as level sources of the router: fills the
// controller layer's routing table, so that an axis with property flag 0x8
// becomes an output socket of data kind 'SLEV' on the default router.
#pragma once

#include <cstdint>

#include "core/base/base.h"

struct GVR_SOCKET_DESC;
struct MEM_OBJ;

// Points the controller layer's routing table at the router. Main thread,
// before the controller layer matches its needs.
void HIFD_GVR_INSTALL();

// The socket hook: a destination added gets the current value x 200 at once;
// every message is acknowledged with 1.
u32 _HIFD_GVR_HOOK(u32 message, GVR_SOCKET_DESC* desc, u32 flags, void* data, u32* size, MEM_OBJ* buffer,
                   uintptr_t userWord, const void* time, u32 pushWord);
