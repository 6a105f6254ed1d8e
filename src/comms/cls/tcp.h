// The TCP/IP transport of pipes and listeners, over network peers and ears
// (ot.h), and the AppleTalk calls, which answer as a host without AppleTalk
// does. CLS_PIPE_TCP_REGISTER puts the TCP transport into the pipes'
// transport table (CLS_INIT does it once the endpoints run).
//
// Main thread; only the hook's wake-up message arrives on the poller thread.
#pragma once

#include "comms/cls/cls.h"
#include "comms/cls/ot.h"

// The transport block of a TCP pipe.
struct CLS_TCP_BLOCK {
  OT_PEER* peer;
  i32 writeState;  // 0 the last write finished well, 1 a write in progress, else its error
  i32 openState;   // 1 an open in progress, else 0 or the error of the last attempt
};

// Seconds a synchronous open waits for the connection, and a close for the
// write in progress.
constexpr u32 CLS_TCP_OPEN_SECONDS = 30;
constexpr u32 CLS_TCP_CLOSE_SECONDS = 5;

void CLS_PIPE_TCP_REGISTER();

// Makes the block and a peer with keep-alive and no-delay; a listener-side
// pipe's peer is linked to the TCP ear of that port. 0 without TCP/IP or
// when the peer cannot be made.
u8 CLS_PIPE_TCP_INIT(CLS_PIPE* pipe, u8 listener, u16 port);
// Starts a connection to ip:port; 1 when started.
u8 CLS_PIPE_TCP_OPEN_ASYNC(CLS_PIPE* pipe, u32 ip, u16 port);
// Resolves the record when needed, starts the connection and waits up to 30
// seconds (or the user's cancel); 1 when open.
u8 CLS_PIPE_TCP_OPEN(CLS_PIPE* pipe, CLS_ADR* adr);
// Idles the peer; the open state.
i32 CLS_PIPE_TCP_OPEN_ASYNC_TEST(CLS_PIPE* pipe);
u8 CLS_PIPE_TCP_CLOSE(CLS_PIPE* pipe);
void CLS_PIPE_TCP_KILL(CLS_PIPE* pipe);
u8 CLS_PIPE_TCP_READ(CLS_PIPE* pipe, void* buffer, u32* count);
u8 CLS_PIPE_TCP_WRITE(CLS_PIPE* pipe, const void* data, u32* count);
u8 CLS_PIPE_TCP_COUNT(CLS_PIPE* pipe, u32* count);
i32 CLS_PIPE_TCP_WDONE(CLS_PIPE* pipe);
i32 CLS_PIPE_TCP_IDLE(CLS_PIPE* pipe);
// The peer hook of every TCP pipe.
void _CLS_PIPE_TCP_HOOK(OT_PEER* peer, u16 message, i32 value, u32 word, void* ref);

// A listening endpoint on the port for a pool of that size (none, and
// success, for size 0); 0 without TCP/IP or when it cannot be made.
u8 CLS_EAR_TCP_INIT(CLS_EAR* ear, u16 port, u16 poolSize);
void CLS_EAR_TCP_KILL(CLS_EAR* ear);
// Records the listener's bound port once it is bound and tells its hook
// (message 5). 0.
i32 CLS_EAR_TCP_IDLE(CLS_EAR* ear);

// AppleTalk: this host has no stack for its data-stream protocol, so the
// row answers as the layer does for a host without AppleTalk. No pipe is
// made (the set-up answers 0), the name look-up fails, a listener succeeds
// doing nothing, and the byte functions answer as for a pipe that is not
// open. A server set to AppleTalk serves its other transports.
u8 CLS_PIPE_ADSP_INIT(CLS_PIPE* pipe, u8 listener, const u8* name, const u8* type);
u8 CLS_PIPE_ADSP_RESOLVE_ADRES(CLS_ADR* adr);
u8 CLS_PIPE_ADSP_OPEN_ASYNC(CLS_PIPE* pipe, CLS_ADR* adr);
u8 CLS_PIPE_ADSP_OPEN(CLS_PIPE* pipe, CLS_ADR* adr);
u16 CLS_PIPE_ADSP_OPEN_ASYNC_TEST(CLS_PIPE* pipe);
u8 CLS_PIPE_ADSP_CLOSE(CLS_PIPE* pipe);
void CLS_PIPE_ADSP_KILL(CLS_PIPE* pipe);
u8 CLS_PIPE_ADSP_READ(CLS_PIPE* pipe, void* buffer, u32* count);
u8 CLS_PIPE_ADSP_WRITE(CLS_PIPE* pipe, const void* data, u32* count);
u8 CLS_PIPE_ADSP_COUNT(CLS_PIPE* pipe, u32* count);
i32 CLS_PIPE_ADSP_WDONE(CLS_PIPE* pipe);
i32 CLS_PIPE_ADSP_IDLE(CLS_PIPE* pipe);
// The peer hook an AppleTalk pipe would have: no peer ever calls it.
void _CLS_PIPE_ADSP_HOOK(OT_PEER* peer, u16 message, i32 value, u32 word, void* ref);
u8 CLS_EAR_ADSP_INIT(CLS_EAR* ear, const u8* name, const u8* type, u16 poolSize);
void CLS_EAR_ADSP_KILL(CLS_EAR* ear);
i32 CLS_EAR_ADSP_IDLE(CLS_EAR* ear);
// Installs the row for kind 1 (the layer's start).
void CLS_PIPE_ADSP_REGISTER();
