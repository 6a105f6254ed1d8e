// The process-wide unique-id counter.
#include "core/async/async.h"
#include "core/time/time.h"
#include "core/tools/tools.h"

u32 gUID = 0;

u32 GET_UID() { return gUID++; }

void _INIT_TOOLS() {
  ZKT now{};
  ZK_ASYNC_CLOCK_TIME(&now);
  u32 seconds = 0;
  ZKT2APPLE(&now, &seconds);
  gUID = seconds;
}
