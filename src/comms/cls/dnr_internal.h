// The resolver's own state, shared by its files.
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>

#include "comms/cls/dnr.h"
#include "platform/dns/dns.h"

namespace cls::dnr {

// States of a request.
enum : u16 {
  ST_NAME = 0,       // start a name look-up
  ST_MAIL_WAIT = 1,  // waiting for the mail exchangers
  ST_ADDR_1 = 2,     // 2, 4, 6, 8: start the address look-up of name 1..4
  ST_ADDR_1_WAIT = 3,
  ST_ADDR_4_WAIT = 9,
  ST_REVERSE = 10,   // start an address-to-name look-up
  ST_REVERSE_WAIT = 11,
  ST_FINISH = 12,
  ST_DONE = 13
};

struct Request {
  CLS_ADR adr{};      // the look-up works on this copy
  u32 timeout = 0;    // tick deadline
  i32 result = 0;     // the platform's result until the request finishes
  u16 state = 0;
  CLS_DNR_PROC proc = nullptr;
  void* ref = nullptr;
};

struct State {
  std::list<std::unique_ptr<Request>> queue;  // arrival order; the current one stays in it
  Request* current = nullptr;
  // Host names of the current look-up, zero-terminated. Exchanger names
  // are kept whole: a name cut to the record's 63 characters would be
  // another host's.
  char names[4][PLAT_DNS_NAME_MAX] = {};
  u32 nameCount = 0;
  // The cache: a row array of entries (MEM_DB), none when empty.
  CLS_DNR_CACHE_ENTRY* cache = nullptr;
  u8 cacheRead = 0;
  u8 cacheOff = 0;
  // The name service: the look-up under way, and what its notifier left.
  std::mutex lock;
  u32 job = 0;                         // the look-up whose answer is awaited, 0 none
  std::atomic<u8> inProgress{0};
  PLAT_DNS_ANSWER answer{};            // under lock
};

State& S();

// 1 when the layer runs with TCP/IP.
u8 TcpAvailable();

// The cache (dnr_cache.cpp).
u32 CacheCount();
// Deletes the expired entries (rewriting the file when any went).
void CacheExpire();
// The first entry for a name request (host text or resolved name equal,
// ignoring case) of the same kind (mail port or not), or none.
CLS_DNR_CACHE_ENTRY* CacheFindName(const CLS_ADR* adr);
// The first entry of the same kind whose first address is ip, or none.
CLS_DNR_CACHE_ENTRY* CacheFindAddr(u32 ip, u16 port);
// Appends a resolved record, stamped now with CLS_DNR_CACHE_DAYS, and
// writes the file.
void CacheAdd(const CLS_ADR* adr);
void CacheFree();

// The name service (dnr_idle.cpp).
// Starts a look-up and marks it in progress: 0 when it could not start.
u8 StartLookup(u8 kind, const char* name, u32 ip);
void ForgetLookup();
void CloseService();

}  // namespace cls::dnr
