// What clients and servers share inside the layer.
#pragma once

#include "comms/cls/cls.h"

namespace cls {

// The same-machine handlers of clients and of servers: the local socket is
// open while either is installed, and the layer's idle takes what came by it.
enum : u8 { LOCAL_FOR_CLIENTS = 1, LOCAL_FOR_SERVERS = 2 };
void LocalHandlerInstall(u8 which);
void LocalHandlerRemove(u8 which);
u8 LocalHandlerInstalled(u8 which);
// Takes the packets that came by the local socket for clients and servers.
void LocalHandlerIdle();

// Idles every server of the layer once; used by waits on the main thread so
// that servers of this process keep answering inside them.
void RunServersInWait();

}  // namespace cls
