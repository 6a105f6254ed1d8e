// The host's name services: a name to its IPv4 addresses and canonical
// name, an IPv4 address to its name, and a domain to its mail exchangers.
//
// Look-ups run one at a time, in the order they were asked, on a thread of
// the service's own, so no caller ever waits on a name server. Each ends
// with one call of the notifier given to PLAT_DNS_OPEN, made on that thread;
// the notifier must only copy what it needs and return. The answer it is
// given is valid during the call only.
//
// Every call except the notifier's is made from one thread (the main
// thread); the notifier runs on the service's thread.
#pragma once

#include "core/base/base.h"

// Results of a look-up (0 success). The values are the ones the resolver's
// callers have always been given for these cases.
constexpr i32 PLAT_DNS_ERR_NOT_FOUND = -3162;  // no such name, or it has no record of the kind asked
constexpr i32 PLAT_DNS_ERR_BAD_NAME = -3170;   // the name or address cannot be asked for
constexpr i32 PLAT_DNS_ERR_NO_ANSWER = -3260;  // no name server answered in time
constexpr i32 PLAT_DNS_ERR_FAILED = -3199;     // any other failure

constexpr u32 PLAT_DNS_MAX_ADDRS = 10;
constexpr u32 PLAT_DNS_MAX_MX = 4;
constexpr u32 PLAT_DNS_NAME_MAX = 256;  // bytes of a name, its 0 byte included

enum : u8 { PLAT_DNS_NAME_TO_ADDR = 1, PLAT_DNS_ADDR_TO_NAME = 2, PLAT_DNS_MAIL = 3 };

struct PLAT_DNS_MX {
  u16 preference;
  char host[PLAT_DNS_NAME_MAX];  // as the name server gave it, without a trailing dot
};

struct PLAT_DNS_ANSWER {
  u32 job;      // the look-up's number, as its start call answered it
  u8 kind;      // PLAT_DNS_NAME_TO_ADDR, _ADDR_TO_NAME or _MAIL
  i32 result;   // 0 or a PLAT_DNS_ERR_ code
  // Name to address: the canonical name and the IPv4 addresses (first
  // number of the dotted form in bits 24-31), 0 after the last.
  // Address to name: the name, and the address asked for as addrs[0].
  char name[PLAT_DNS_NAME_MAX];
  u32 addrs[PLAT_DNS_MAX_ADDRS];
  // Mail exchangers: the most preferred ones (at most PLAT_DNS_MAX_MX), by
  // ascending preference (equal ones in the order the name server gave).
  PLAT_DNS_MX mx[PLAT_DNS_MAX_MX];
  u32 mxCount;
};

using PLAT_DNS_NOTIFY = void (*)(void* context, const PLAT_DNS_ANSWER* answer);

// Starts the service with its notifier; 1, or 0 when its thread cannot be
// made. Opening an open service only replaces the notifier.
u8 PLAT_DNS_OPEN(PLAT_DNS_NOTIFY notify, void* context);
// Ends the service: no notifier runs once this returns. Look-ups not begun
// are dropped; one still waiting on a name server is left to end on its
// own, unheard.
void PLAT_DNS_CLOSE();
u8 PLAT_DNS_IS_OPEN();

// Start a look-up; each answers its number (never 0), or 0 when the service
// is closed or memory runs out (then no notification comes).
// name: zero-terminated host name; ip: host order.
u32 PLAT_DNS_LOOKUP_NAME(const char* name);
u32 PLAT_DNS_LOOKUP_ADDR(u32 ip);
u32 PLAT_DNS_LOOKUP_MAIL(const char* domain);

// The name server every later look-up asks: ip (host order) and UDP port;
// ip 0 returns to the host's own configuration (/etc/hosts and the
// configured name servers). With a server set, names in /etc/hosts are
// still answered from there.
void PLAT_DNS_SET_SERVER(u32 ip, u16 port);
