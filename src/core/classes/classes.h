// The class library: locks, formatted strings, time classes, CRC, the log
// router and reference-counted data arrays.
#pragma once

#include "core/classes/crc.h"
#include "core/classes/dataarray.h"
#include "core/classes/locks.h"
#include "core/classes/logrouter.h"
#include "core/classes/realtime.h"
#include "core/classes/stdstring.h"
