// Packets between two processes of this program on one machine, by
// datagrams on Unix-domain sockets. Each process that takes part binds one
// socket named after its process id in a folder that only its user may
// enter (mode 0700, owned by the user, not a link); a datagram is accepted
// only when the kernel vouches that its sender runs as the same user, and
// its sender's process id is handed on so that callers can check it against
// the peer they expect.
//
// Main thread only. Nothing here blocks.
#pragma once

#include <string>

#include "core/base/base.h"

// The largest datagram the layer carries.
constexpr u32 PLAT_IPC_MAX = 65535;

// Binds this process's socket (once). 1 when it is bound.
u8 PLAT_IPC_OPEN();
// 1 while the socket is bound.
u8 PLAT_IPC_IS_OPEN();
// Unbinds it and removes its name.
void PLAT_IPC_CLOSE();
// Sends size bytes (at most PLAT_IPC_MAX) to the process pid, without
// waiting. 0 when that process has no socket or its queue is full (the
// reason goes to *error, an errno value, when given).
u8 PLAT_IPC_SEND(u32 pid, const void* data, u32 size, i32* error);
// Takes the next waiting datagram from a process of this user: 1 with its
// bytes in buffer (capacity bytes; longer ones are cut and dropped), *size
// and the sender's process id; 0 when none waits. Datagrams of other users
// are dropped.
u8 PLAT_IPC_RECEIVE(void* buffer, u32 capacity, u32* size, u32* senderPid);
// The descriptor to wait on for datagrams (-1 when closed), for the loop.
int PLAT_IPC_FD();

// The folder of the sockets: $XDG_RUNTIME_DIR/zk-ipc, else /tmp/zk-ipc-<uid>.
// A test may set its own folder before opening; empty restores the default.
void PLAT_IPC_SET_FOLDER(const std::string& folder);
std::string PLAT_IPC_FOLDER();
