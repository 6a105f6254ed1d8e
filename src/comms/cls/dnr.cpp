// The resolver's front: beginning a request (the answers given at once, the
// cache, the queue), the synchronous wrapper, and the resolver's life with
// the layer.
#include <cstring>

#include "comms/cls/dnr_internal.h"
#include "core/async/async.h"
#include "core/core/core.h"
#include "core/str/str.h"

using namespace cls::dnr;

namespace cls::dnr {

State& S() {
  static State s;
  return s;
}

u8 TcpAvailable() { return (CLS_INIT() && gCLSDATA && gCLSDATA->tcpAvailable) ? 1 : 0; }

}  // namespace cls::dnr

namespace {

void SetText(u8* slot, const char* s) {
  const size_t n = std::strlen(s);
  slot[0] = u8(n);
  std::memcpy(slot + 1, s, n);
}

// Clears what a resolve writes: the flag, the addresses and their texts and
// the resolved name.
void ClearResolved(CLS_ADR* adr) {
  adr->resolved = 0;
  std::memset(adr->ip, 0, sizeof adr->ip);
  std::memset(adr->ipText, 0, sizeof adr->ipText);
  std::memset(adr->resolvedName, 0, sizeof adr->resolvedName);
}

void CopyAnswer(CLS_ADR* adr, const CLS_ADR* from) {
  std::memcpy(adr->resolvedName, from->resolvedName, sizeof adr->resolvedName);
  std::memcpy(adr->ipText, from->ipText, sizeof adr->ipText);
  std::memcpy(adr->ip, from->ip, sizeof adr->ip);
  adr->resolved = 1;
}

bool IsLocalHost(const u8* host) {
  return STR_COMPARE(host, PStr("127.0.0.1")) == 0 || STR_COMPARE(host, PStr("localhost")) == 0;
}

// Begins a request. Answers 1 when the record was answered at once, 2 when a
// request was queued, 0 when none could start; *result is the answer's
// result for 1.
u8 Begin(CLS_ADR* adr, u8 reverse, CLS_DNR_PROC proc, void* ref, u16* result) {
  *result = CLS_DNR_RESOLVED;
  if (!TcpAvailable()) return 0;
  ClearResolved(adr);
  const u8 ipText = CLS_IS_REAL_IP(adr->host);
  if (reverse && !ipText) return 0;
  State& s = S();
  u16 state = ST_NAME;
  if (IsLocalHost(adr->host)) {
    SetText(adr->resolvedName, "localhost");
    SetText(adr->ipText[0], "127.0.0.1");
    adr->ip[0] = 0x7F000001;
    adr->resolved = 1;
    return 1;
  }
  if (reverse) {
    if (!s.cacheOff && CacheCount()) {
      if (CLS_DNR_CACHE_ENTRY* e = CacheFindAddr(CLS_IPS2IP(adr->host), adr->port)) {
        ZKT_GET(&e->stored);  // renewed in memory; the file keeps the old time
        CopyAnswer(adr, &e->adr);
        return 1;
      }
    }
    state = ST_REVERSE;
  } else if (!ipText) {
    if (!s.cacheOff) {
      CacheExpire();
      if (const CLS_DNR_CACHE_ENTRY* e = CacheFindName(adr)) {
        CopyAnswer(adr, &e->adr);
        return 1;
      }
    }
  } else {
    // An IPv4 text is its own answer. One that does not make an address
    // (a fifth part, a part above 255, 0.0.0.0) is a malformed host text,
    // not an address to connect to.
    const u32 ip = CLS_IPS2IP(adr->host);
    if (!ip) {
      *result = CLS_DNR_BAD_NAME;
      return 1;
    }
    STR_COPY_MAX(adr->resolvedName, adr->host, 63);
    STR_COPY_MAX(adr->ipText[0], adr->host, 32);
    adr->ip[0] = ip;
    adr->resolved = 1;
    return 1;
  }
  auto request = std::unique_ptr<Request>(new (std::nothrow) Request);
  if (!request) return 0;
  request->adr = *adr;
  request->state = state;
  request->proc = proc;
  request->ref = ref;
  s.queue.push_back(std::move(request));
  return 2;
}

// The synchronous wrapper's completion.
struct Waiter {
  CLS_ADR* adr;
  u8 waiting;
};

void SyncDone(CLS_ADR* adr, u16, void* ref) {
  auto* w = static_cast<Waiter*>(ref);
  if (adr != w->adr) *w->adr = *adr;
  w->waiting = 0;
}

}  // namespace

u8 CLS_DNR_RESOLVE_ADRES_CB(CLS_ADR* adr, u8 reverse, CLS_DNR_PROC proc, void* ref) {
  if (!adr) return 1;
  if (adr->transport != CLS_KIND_TCP) {
    adr->resolved = 1;
    if (proc) proc(adr, CLS_DNR_RESOLVED, ref);
    return 1;
  }
  u16 result = CLS_DNR_RESOLVED;
  switch (Begin(adr, reverse, proc, ref, &result)) {
    case 0:
      if (proc) proc(adr, CLS_DNR_FAILED, ref);
      break;
    case 1:
      if (proc) proc(adr, result, ref);
      break;
    default:
      ZK_ASYNC_THREAD_TASK_WAKE_MAIN();  // the idle hook takes it up soon
      break;
  }
  return 1;
}

u8 CLS_DNR_RESOLVE_ADRES(CLS_ADR* adr, u8 reverse) {
  if (!adr) return 0;
  if (!TcpAvailable()) return 0;
  // Each wait has its own waiter, so a resolve started inside another's
  // wait (an idle hook opening a pipe) ends on its own.
  Waiter w{adr, 1};
  CLS_DNR_RESOLVE_ADRES_CB(adr, reverse, SyncDone, &w);
  while (w.waiting) {
    CLS_DNR_IDLE();
    if (!w.waiting) break;
    ZK_CORE_YIELD_TO_OS();
    if (ZK_CORE_USER_ABORTED()) {
      CLS_DNR_DETACH(SyncDone, &w);
      return 0;
    }
    // The name service wakes nobody here: look again shortly.
    if (S().inProgress.load()) ZK_ASYNC_THREAD_SLEEP(2);
  }
  return adr->resolved;
}

void CLS_DNR_DETACH(CLS_DNR_PROC proc, void* ref) {
  for (auto& r : S().queue)
    if (r->proc == proc && r->ref == ref) r->proc = nullptr;
}

void CLS_DNR_INIT(u8 cacheOff) {
  S().cacheOff = cacheOff ? 1 : 0;
  CLS_DNR_CACHE_READ();
}

void CLS_DNR_KILL() {
  State& s = S();
  CloseService();
  s.queue.clear();
  s.current = nullptr;
  s.nameCount = 0;
  CacheFree();
  s.cacheRead = 0;
}
