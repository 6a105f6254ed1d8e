// The process-wide unique-id counter.
#include "core/tools/tools.h"

u32 gUID = 0;

u32 GET_UID() { return gUID++; }
