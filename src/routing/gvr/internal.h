// What the socket, router and status-window files share.
#pragma once

#include "routing/gvr/gvr.h"

// The router whose lock is now held by this thread and that has the socket
// as a source port, or null (no lock held).
GVR_ROUTER* _GVR_ROUTER_LOCK_HOLDER(const GVR_SOCKET* socket);
// Copies a description into an output under its router's lock.
void _GVR_SOCKET_STORE_DESCRIPTION(GVR_SOCKET* socket, const _DEF_DATADESCRIPTION_* description);
// 1 while the socket is registered.
u8 _GVR_SOCKET_IS_LIVE(const GVR_SOCKET* socket);
// Frees a router with its levels, ports, window and task (the base's kill).
void _GVR_ROUTER_DISPOSE(GVR_ROUTER* router);
