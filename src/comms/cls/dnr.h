// The name resolver: turns the host text of a TCP/IP address record into up
// to four IPv4 addresses and a resolved name, or an IPv4 text back into a
// name, without blocking the main thread.
//
// Requests wait in one queue, reverse and name requests alike, in arrival
// order; one at a time runs as a small state machine stepped by
// CLS_DNR_IDLE (the layer's idle hook and the synchronous wait call it). The
// look-ups themselves run on the name-service thread of the platform layer;
// their completion only stores the result and wakes the main loop.
//
// A name gets up to four of its addresses, in the name server's order. For
// the mail port 25 the mail exchangers are looked up first and each of them
// resolved (one address each), so a mail client gets up to four relays in
// preference order. Resolved records are kept for 7 days in the cache file
// "DNR-Cache.dat" of the settings folder, so names resolve at once after a
// restart. Address and mail-exchanger answers are cached apart: a cached
// record answers only a request whose port is 25 when its own port is 25,
// and only a request for another port when its own is not.
//
// Main thread, every call.
#pragma once

#include "comms/cls/cls.h"

// Results given to a completion.
enum : u16 {
  CLS_DNR_RESOLVED = 0,
  CLS_DNR_UNKNOWN_HOST = 100,  // the name is not known, or no name or address came back
  CLS_DNR_BAD_NAME = 101,      // the host text is malformed or shorter than 2 characters
  CLS_DNR_TIMEOUT = 102,       // no answer within CLS_DNR_TIMEOUT_SECONDS
  CLS_DNR_FAILED = 103         // any other failure (the request could not even start)
};

// A request is abandoned this long after it became the current one.
constexpr u32 CLS_DNR_TIMEOUT_SECONDS = 120;
// The port whose look-ups ask for mail exchangers first.
constexpr u16 CLS_DNR_MAIL_PORT = 25;
// A cache entry's life in days.
constexpr u32 CLS_DNR_CACHE_DAYS = 7;

// A completion: the record (the caller's own for an answer given at once,
// else the request's copy, valid only during the call), the result and the
// caller's reference.
using CLS_DNR_PROC = void (*)(CLS_ADR* adr, u16 result, void* ref);

// A cache entry as it lies in memory and in the cache file, 468 bytes, host
// byte order: the resolved record, the framework time it was stored, and
// the days it stays valid (0: for ever).
#pragma pack(push, 1)
struct CLS_DNR_CACHE_ENTRY {
  CLS_ADR adr;
  ZKT stored;
  u32 daysToLive;
};
#pragma pack(pop)
static_assert(sizeof(CLS_DNR_CACHE_ENTRY) == 468);
static_assert(offsetof(CLS_DNR_CACHE_ENTRY, stored) == 456 && offsetof(CLS_DNR_CACHE_ENTRY, daysToLive) == 464);

// Asynchronous resolve; answers 1. A record that is not TCP/IP is marked
// resolved and proc runs at once with 0. Otherwise the record's resolved
// flag, addresses, address texts and resolved name are cleared and:
// "localhost"/"127.0.0.1", an IPv4 text (name request) and a cache hit are
// answered into the record at once (proc with 0); a request that cannot
// start (no TCP/IP, a reverse request for a text that is not an IPv4 text,
// no memory) runs proc at once with 103; anything else is queued with a copy
// of the record, and proc later receives that copy. reverse asks for the
// name of an IPv4 text. proc may be none.
u8 CLS_DNR_RESOLVE_ADRES_CB(CLS_ADR* adr, u8 reverse, CLS_DNR_PROC proc, void* ref);

// Synchronous resolve: starts an asynchronous one and steps the resolver,
// yielding to the system, until it ends; the result is copied into adr. A
// user cancel ends the wait (the request runs on, detached). Answers the
// record's resolved flag; 0 without TCP/IP or after a cancel.
u8 CLS_DNR_RESOLVE_ADRES(CLS_ADR* adr, u8 reverse);

// One step of the state machine.
void CLS_DNR_IDLE();

// Detaches a caller: requests with this completion and reference run to
// their end without calling it. For owners that go away (a pipe killed
// while its address resolves).
void CLS_DNR_DETACH(CLS_DNR_PROC proc, void* ref);

// At layer start: takes the cache switch (1 = switched off) and reads the
// cache (CLS_DNR_CACHE_READ).
void CLS_DNR_INIT(u8 cacheOff);
// At layer exit: drops every request without calling back, forgets the
// look-ups under way and frees the cache.
void CLS_DNR_KILL();

// Marks the cache as read and, unless it is switched off, reads the file
// into the cache. A file whose tag is not 'CASH', whose element size is not
// 468 or that holds 0 entries is ignored.
void CLS_DNR_CACHE_READ();
// Unless the cache is switched off, writes the whole cache to the file
// (truncating it): one 'CASH' block of the tagged-file format.
void CLS_DNR_CACHE_WRITE();
// The number of entries in the cache now.
u32 CLS_DNR_CACHE_COUNT();
