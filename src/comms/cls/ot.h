// Network endpoints of the client/server layer: a peer (OT_PEER) is one
// connection-oriented endpoint that connects, reads, writes and disconnects
// without ever blocking the main thread; an ear (OT_EAR) is a listening
// endpoint that hands each incoming connection to a free peer linked to it.
//
// The network service (platform/net) reports on its poller thread. There a
// peer's notifier only queues the event (40 entries, under the global peer
// lock), marks arrived data and wakes the main loop; everything else runs on
// the main thread when the peer is idled. An ear's notifier takes incoming
// calls itself, walking the peer list under the same lock.
//
// Main thread, except the notifiers.
#pragma once

#include <atomic>
#include <vector>

#include "comms/cls/cls.h"
#include "core/async/async.h"

// Protocols.
enum : u32 { OT_TCP = 1, OT_UDP = 2, OT_ADSP = 3, OT_PAP = 4 };

// Peer options.
enum : u32 {
  OT_OPT_OUTGOING = 0x1,
  OT_OPT_KEEPALIVE = 0x2,
  OT_OPT_NODELAY = 0x4,
  OT_OPT_LINKED = 0x8,
  OT_OPT_PAP_EOM = 0x10
};
// Pending actions for the idle.
enum : u32 { OT_PEND_UNBIND = 0x1, OT_PEND_ORDREL = 0x2, OT_PEND_DISPOSE = 0x4 };
// Peer state.
enum : u32 {
  OT_ST_CONNECTING = 0x1,
  OT_ST_DISCONNECT_ASKED = 0x2,
  OT_ST_BOUND = 0x4,
  OT_ST_RELEASING = 0x8,
  OT_ST_WRITING = 0x10,
  OT_ST_MAY_SEND = 0x20,
  OT_ST_MAY_RECEIVE = 0x40,
  OT_ST_DATA_ARRIVED = 0x80,
  OT_ST_TIMER = 0x100,
  OT_ST_USER_STOPPED = 0x200,
  OT_ST_TIMED_OUT = 0x400
};

// Hook messages to the transports.
enum : u16 {
  OT_HOOK_CONNECT_FAILED = 1,   // value: the error
  OT_HOOK_CONFIRMED = 2,
  OT_HOOK_CONNECTING = 3,       // word: the remote port
  OT_HOOK_BIND_FAILED = 4,      // value: the error
  OT_HOOK_BOUND = 5,
  OT_HOOK_CONNECTED = 6,        // word: the other side's IPv4 address
  OT_HOOK_DISCONNECTED = 7,
  OT_HOOK_DATA = 8,
  OT_HOOK_WRITE_STARTED = 9,
  OT_HOOK_WRITE_DONE = 10,      // value: 0 or an error
  OT_HOOK_WAKE = 11             // on the poller thread
};

// Errors of OT_HOOK_CONNECT_FAILED besides the system's own.
constexpr i32 OT_ERR_USER_STOPPED = -2991;
constexpr i32 OT_ERR_TIMED_OUT = -2990;
constexpr i32 OT_ERR_REFUSED = -2993;
constexpr i32 OT_ERR_RELEASED_FAILED = -2989;  // a send failed without a reason

// Seconds of a connection attempt and of an orderly release.
constexpr u32 OT_CONNECT_SECONDS = 20;
constexpr u32 OT_RELEASE_SECONDS = 3;
// Seconds of silence before TCP keep-alive probes.
constexpr u32 OT_TCP_KEEPALIVE_SECONDS = 120;
// Events a peer holds between two idles.
constexpr u32 OT_PEER_QUEUE_SIZE = 40;
// Ear bind retries and their spacing.
constexpr u32 OT_EAR_BIND_RETRIES = 12;
constexpr u32 OT_EAR_RETRY_SECONDS = 5;

struct OT_PEER;
struct OT_EAR;
using OT_PEER_HOOK = void (*)(OT_PEER* peer, u16 message, i32 value, u32 word, void* ref);
using OT_EAR_HOOK = void (*)(OT_EAR* ear, u16 message, void* ref);

struct OT_EVENT {
  u32 code;    // PLAT_NET_EV_*
  i32 result;
  u32 value;
};

struct OT_PEER {
  OT_PEER* next = nullptr;
  OT_PEER* prev = nullptr;
  OT_EAR* ear = nullptr;
  u32 endpoint = 0;         // the network service's handle, 0 none
  u32 options = 0;
  u32 pending = 0;
  std::atomic<u32> state{0};
  u32 protocol = 0;
  ZKT deadline{};
  u8 msgComplete = 0;
  u8 destroyWhenUnbound = 0;
  u8 nothingToRead = 0;
  u8 notDestroyedLogged = 0;
  i32 lastError = 0;
  u32 remoteIp = 0;         // the call: remote address of a connect
  u16 remotePort = 0;
  std::atomic<u32> acceptedCall{0};
  // The event ring, under the peer lock.
  OT_EVENT events[OT_PEER_QUEUE_SIZE] = {};
  u32 eventHead = 0, eventCount = 0;
  // Events that found the ring full and must not be lost: one flag per kind
  // (bits 1 << PLAT_NET_EV_*), released bytes summed; under the peer lock.
  u32 levelFlags = 0;
  u32 levelReleased = 0;
  i32 levelResult = 0;
  std::atomic<u8> queued{0};  // set by the notifier: the idle looks at the ring only then
  u32 unacked = 0;          // bytes of the write in progress not yet taken
  OT_PEER_HOOK hook = nullptr;
  void* ref = nullptr;
  std::vector<u8> held;     // bytes held back by flow control (a copy)
  u32 heldPos = 0;
  u32 cookie = 0;
};

struct OT_EAR {
  OT_EAR* next = nullptr;
  OT_EAR* prev = nullptr;
  u32 endpoint = 0;
  std::atomic<u32> state{0};  // OT_ST_BOUND
  u32 protocol = 0;
  u16 queueLength = 0;
  Str32 atType = {};
  Str32 atName = {};
  u32 bindIp = 0;           // the bind request (host order)
  u16 bindPort = 0;
  std::atomic<u32> retries{0};
  std::atomic<u8> retryWanted{0};  // a failed bind waits for its delay
  std::atomic<i32> lastError{0};
  OT_EAR_HOOK hook = nullptr;
  void* ref = nullptr;
  u32 cookie = 0;
  u32 callSeq = 0;          // numbers the calls handed to peers
};

extern OT_PEER* gOT_PEERS;
extern OT_EAR* gOT_EARS;

// Start and end of the endpoints (by the layer's start and exit). _OT_INIT
// starts the network service, fills this machine's addresses into the
// layer record and registers "OpenTransport Engine"; 1, or 0 when the
// service cannot start.
u8 _OT_INIT();
void _OT_KILL();
// The "OpenTransport Engine" hook: frees disposed peers, schedules ear bind
// retries.
void _OT_IDLE(u32 refcon);

OT_PEER* OT_PEER_CREATE(const void* configuration, u32 protocol, u32 options, OT_PEER_HOOK hook, void* ref);
// Connects to the record's TCP port and first IPv4 address (127.0.0.1 is
// this machine's own address); 1 when started.
u8 OT_PEER_CONNECT(OT_PEER* peer, const CLS_ADR* adr);
// Starts a write of count bytes: 1 with count = bytes the system took (the
// rest is held back, copied, until flow control ends), 0 when the peer may
// not send or a write is in progress. The write ends with hook 10.
u8 OT_PEER_WRITE(OT_PEER* peer, const void* data, u32* count);
// Reads up to count waiting bytes; 1 with count = bytes read.
u8 OT_PEER_READ(OT_PEER* peer, void* buffer, u32* count);
// Waiting bytes, at most 65535; 0 when none or the peer may not receive.
u32 OT_PEER_GET_BYTECOUNT(OT_PEER* peer);
// Discards the bytes waiting now.
void OT_PEER_FLUSH(OT_PEER* peer);
// Hook 7 at once and an orderly release from this side; 0 for a peer
// without state.
u8 OT_PEER_DISCONNECT(OT_PEER* peer);
// Timers, queued events and one pending action; 1 when the peer was freed.
u8 OT_PEER_IDLE(OT_PEER* peer);
// Removes the hook, makes the dispose pending and clears *peer; the engine
// hook frees the peer once it is unbound.
void OT_PEER_DISPOSE(OT_PEER** peer);
u32 OT_PEER_GET_OPT_BUFSIZE();
u8 OT_PEER_LINK_TO_EAR(OT_PEER* peer, OT_EAR* ear);
// The peer's notifier (poller thread), by the peer's cookie.
void _OT_PEER_NOTIFY(u32 cookie, u32 event, i32 result, u32 value);

// A listener for the record's TCP port on any local address; none for queue
// length 0, another protocol than TCP, or a failed endpoint. The bind
// completes by event; a port in use is tried again 12 times, 5 seconds
// apart.
OT_EAR* OT_EAR_CREATE(const void* configuration, u32 protocol, const CLS_ADR* adr, u16 queueLength, u32 reserved,
                      OT_EAR_HOOK hook, void* ref);
OT_EAR* OT_EAR_FIND_BY_IP_PORT(u32 protocol, u16 port);
OT_EAR* OT_EAR_FIND_BY_NBP_NAMETYPE(u32 protocol, const u8* name, const u8* type);
void OT_EAR_KILL(OT_EAR* ear);
// The port the ear is bound to, 0 until its bind completed.
u16 OT_EAR_BOUND_PORT(OT_EAR* ear);
void _OT_EAR_NOTIFY(u32 cookie, u32 event, i32 result, u32 value);
