// The host's network service: TCP endpoints that never block their caller.
//
// An endpoint is a handle (never 0) with a notifier. Every operation that
// would wait (bind, connect, accepting, sending, a disconnect, an unbind)
// starts and returns; its completion and everything the network does on its
// own (data arrived, the other side finished or reset the connection, a
// send may go again) reach the notifier as events. Events are given on the
// service's poller thread only, one at a time, in the order they happened
// for an endpoint; a notifier must copy what it needs and return at once.
// It may call PLAT_NET_ACCEPT and PLAT_NET_REFUSE (the listener's case);
// nothing else of this service.
//
// Sends are copied by the system when send() takes them: the taken bytes
// are announced by PLAT_NET_EV_MEMORY_RELEASED, and when the system takes
// fewer than asked (flow control) PLAT_NET_EV_GODATA comes once it can take
// more. PLAT_NET_EV_DATA comes once when bytes arrive and not again until a
// receive took bytes or a receive or count found nothing waiting; after
// that the next arrival (or bytes still waiting) is announced again.
//
// Sockets are non-blocking with TCP_NODELAY and keep-alive as asked; sends
// use MSG_NOSIGNAL, so a dead connection is an error, not a signal.
//
// All calls but the notifier's are made from the main thread.
#pragma once

#include "core/base/base.h"

// Results (0 success). Other failures are the system's error, negated
// (-ECONNREFUSED for a refused connection).
constexpr i32 PLAT_NET_ERR_FLOW = -3161;      // flow control: nothing was taken, PLAT_NET_EV_GODATA follows
constexpr i32 PLAT_NET_ERR_NO_DATA = -3162;   // nothing waiting
constexpr i32 PLAT_NET_ERR_OUTSTATE = -3155;  // the endpoint is not in a state for the call
constexpr i32 PLAT_NET_ERR_BAD_REF = -3150;   // no such endpoint, or the service is not running
constexpr i32 PLAT_NET_ERR_ADDR_BUSY = -3168; // the endpoint is already bound

// Events given to the notifier (result: 0 or an error; value as stated).
enum : u32 {
  PLAT_NET_EV_BIND_COMPLETE = 1,        // PLAT_NET_BIND ended
  PLAT_NET_EV_CONNECT = 2,              // the connection asked for is up
  PLAT_NET_EV_PASSCON = 3,              // a listener put a connection on this endpoint
  PLAT_NET_EV_DATA = 4,                 // bytes are waiting
  PLAT_NET_EV_GODATA = 5,               // flow control is over: sends may go again
  PLAT_NET_EV_MEMORY_RELEASED = 6,      // value: bytes of sends the system has taken
  PLAT_NET_EV_ORDREL = 7,               // the other side finished sending (an orderly release)
  PLAT_NET_EV_DISCONNECT = 8,           // the connection failed or was reset (result: why)
  PLAT_NET_EV_DISCONNECT_COMPLETE = 9,  // PLAT_NET_SND_DISCONNECT ended
  PLAT_NET_EV_UNBIND_COMPLETE = 10,     // PLAT_NET_UNBIND ended
  PLAT_NET_EV_LISTEN = 11               // a listener: a connection waits to be accepted or refused
};

using PLAT_NET_NOTIFY = void (*)(u32 cookie, u32 event, i32 result, u32 value);

// Options, set before the endpoint is bound (they apply to the socket made
// by the bind, and to connections a listener puts on the endpoint).
enum : u32 {
  PLAT_NET_OPT_NODELAY = 1,    // value 1: TCP_NODELAY
  PLAT_NET_OPT_KEEPALIVE = 2,  // value: seconds of silence before keep-alive probes, 0 off
  PLAT_NET_OPT_REUSEADDR = 3   // value 1: SO_REUSEADDR (listeners)
};

// Starts the service (its poller thread); 1 when it runs. Starting a
// running service answers 1.
u8 PLAT_NET_START();
// Ends the service: closes every endpoint; no notifier runs once this
// returns.
void PLAT_NET_STOP();
u8 PLAT_NET_RUNNING();

// A new endpoint (no socket yet); 0 when the service is not running.
u32 PLAT_NET_OPEN(PLAT_NET_NOTIFY notify, u32 cookie);
// Closes the socket without a goodbye and forgets the endpoint; no notifier
// runs for it once this returns. Events not yet given are dropped.
void PLAT_NET_CLOSE(u32 ep);
i32 PLAT_NET_SET_OPTION(u32 ep, u32 option, u32 value);

// Makes the socket and binds it to ip:port (host order; 0 = any); with a
// queue length above 0 the endpoint listens. 0 when started (the result
// comes with PLAT_NET_EV_BIND_COMPLETE, a port in use as -EADDRINUSE), else
// an error at once (PLAT_NET_ERR_ADDR_BUSY when already bound).
i32 PLAT_NET_BIND(u32 ep, u32 ip, u16 port, u16 queueLength);
u8 PLAT_NET_IS_BOUND(u32 ep);
// The port the endpoint is bound to, 0 when not bound.
u16 PLAT_NET_LOCAL_PORT(u32 ep);
// The IPv4 address of the other side of a connection, 0 when none.
u32 PLAT_NET_PEER_IP(u32 ep);

// Connects a bound endpoint to ip:port. 0 when started: PLAT_NET_EV_CONNECT
// follows on success, PLAT_NET_EV_DISCONNECT with the error on failure.
i32 PLAT_NET_CONNECT(u32 ep, u32 ip, u16 port);

// Takes the next waiting connection of a listener onto target (which must
// have no socket): PLAT_NET_EV_PASSCON follows for target. 0, or
// PLAT_NET_ERR_NO_DATA when none waits. Safe inside a notifier.
i32 PLAT_NET_ACCEPT(u32 listener, u32 target);
// Takes the next waiting connection and resets it. Safe inside a notifier.
// A call the listener's notifier neither accepts nor refuses is refused.
i32 PLAT_NET_REFUSE(u32 listener);

// Sends up to count bytes: the number the system took (fewer than count
// under flow control, PLAT_NET_EV_GODATA then follows), PLAT_NET_ERR_FLOW
// when it took none, or an error.
i32 PLAT_NET_SEND(u32 ep, const void* data, u32 count);
// Receives up to count bytes: the number read, PLAT_NET_ERR_NO_DATA when
// none waits (data notifications start again), or an error. An orderly
// release found here is announced with PLAT_NET_EV_ORDREL.
i32 PLAT_NET_RECV(u32 ep, void* buffer, u32 count);
// The bytes waiting (0 starts data notifications again), or an error.
i32 PLAT_NET_COUNT(u32 ep);

// This side has finished sending (shutdown for writing). 0, or
// PLAT_NET_ERR_OUTSTATE without a connection.
i32 PLAT_NET_SND_ORDREL(u32 ep);
// Ends the connection at once (a reset), or stops a connect under way;
// PLAT_NET_EV_DISCONNECT_COMPLETE follows. 0, or PLAT_NET_ERR_OUTSTATE.
i32 PLAT_NET_SND_DISCONNECT(u32 ep);
// Closes the socket; PLAT_NET_EV_UNBIND_COMPLETE follows. 0, or
// PLAT_NET_ERR_OUTSTATE when not bound.
i32 PLAT_NET_UNBIND(u32 ep);

// This machine's interfaces: the default one's IPv4 address and the last
// four bytes of its hardware address (0 when it has none); the up
// interfaces' IPv4 addresses in interface order (at most max, loopback
// included), answering their number.
// The environment variable ZK_NET_LOCAL_IP (an IPv4 text) stands in for the
// default interface's address; the test runs set it to a loopback address so
// that a connection to "this machine" never leaves the loopback range.
void PLAT_NET_DEFAULT_INTERFACE(u32* ip, u32* hardware);
u32 PLAT_NET_INTERFACE_ADDRS(u32* out, u32 max);
// The same interfaces with their network masks (host order), answering
// their number.
u32 PLAT_NET_INTERFACE_NETWORKS(u32* addrs, u32* masks, u32 max);
