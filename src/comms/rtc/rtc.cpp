// The house clock's server-message entry: no time requests are served yet.
#include "comms/rtc/rtc.h"

u8 RTC_HANDLE_SRV_MSG(CLS_SERVER*, u32, u32, CLS_PIPE*) { return 0; }
