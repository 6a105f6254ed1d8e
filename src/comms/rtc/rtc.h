// The house clock's share of a server's messages. A server of this host
// offers every message it receives here first; the house clock answers the
// time requests it serves and leaves every other message to the server.
#pragma once

#include "comms/cls/cls.h"

// 1 when the message was the house clock's and has been answered, else 0
// (the caller then handles it and keeps owning its data). Until the house
// clock runs on this host no message is its own.
u8 RTC_HANDLE_SRV_MSG(CLS_SERVER* server, u32 type, u32 size, CLS_PIPE* pipe);
