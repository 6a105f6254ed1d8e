// The player layer's device adapters of the device-control drivers: each
// adapter is a MAIN and CONTROL pair bound to its device type. The
// application shell registers them all before the player layer starts its
// devices.
#pragma once

#include "player/qlx/qlx.h"

// Binds every adapter of this folder to its device type (QLX_REGISTER_DRIVER).
// Call before QLX_INIT_EXT; calling it again changes nothing.
void QLXDEV_REGISTER_ALL();
