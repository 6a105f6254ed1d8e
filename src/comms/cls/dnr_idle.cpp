// The resolver's state machine, one step per CLS_DNR_IDLE, and its side of
// the name service: starting a look-up and taking its answer.
#include <algorithm>
#include <cstring>

#include "comms/cls/dnr_internal.h"
#include "core/async/async.h"
#include "core/msg/msg.h"
#include "core/str/str.h"
#include "core/timers/timers.h"

using namespace cls::dnr;

namespace {

// The name service's notifier, on its thread: keeps the answer of the
// look-up the resolver waits for and wakes the main loop. A late answer of
// an abandoned look-up is dropped.
void Notify(void*, const PLAT_DNS_ANSWER* answer) {
  State& s = S();
  {
    std::lock_guard<std::mutex> hold(s.lock);
    if (!answer || answer->job == 0 || answer->job != s.job) return;
    s.answer = *answer;
    s.job = 0;
  }
  s.inProgress.store(0);
  ZK_ASYNC_THREAD_TASK_WAKE_MAIN();
}

// The answer the notifier kept (main thread, once the look-up completed).
PLAT_DNS_ANSWER TakeAnswer() {
  std::lock_guard<std::mutex> hold(S().lock);
  return S().answer;
}

void CopyName(u8* slot, const char* name) {
  size_t n = std::strlen(name);
  if (n > 63) n = 63;
  std::memset(slot, 0, 64);
  slot[0] = u8(n);
  std::memcpy(slot + 1, name, n);
}

void ToC(const u8* p, char* out) { STR_P2C(p, out, PLAT_DNS_NAME_MAX); }

// Ends the current request: the completion, then the request leaves the queue.
void Complete(u16 result) {
  State& s = S();
  Request* r = s.current;
  s.current = nullptr;
  s.nameCount = 0;
  auto it = std::find_if(s.queue.begin(), s.queue.end(), [r](const auto& q) { return q.get() == r; });
  if (it == s.queue.end()) return;
  std::unique_ptr<Request> keep = std::move(*it);
  s.queue.erase(it);
  if (keep->proc) keep->proc(&keep->adr, result, keep->ref);
}

u16 MapResult(i32 platform) {
  switch (platform) {
    case 0:
      return CLS_DNR_RESOLVED;
    case PLAT_DNS_ERR_NOT_FOUND:
      return CLS_DNR_UNKNOWN_HOST;
    case PLAT_DNS_ERR_BAD_NAME:
      return CLS_DNR_BAD_NAME;
    case CLS_DNR_TIMEOUT:
    case PLAT_DNS_ERR_NO_ANSWER:  // the name servers did not answer: a time-out too
      return CLS_DNR_TIMEOUT;
    default:
      return CLS_DNR_FAILED;
  }
}

void Finish(Request* r) {
  r->state = ST_DONE;
  CLS_ADR& a = r->adr;
  u16 result = MapResult(r->result);
  if (result == CLS_DNR_RESOLVED && (a.resolvedName[0] == 0 || a.ip[0] == 0)) result = CLS_DNR_UNKNOWN_HOST;
  if (result != CLS_DNR_RESOLVED) ZK_CORE_ERROR(PStr("[OT DNR]"), i32(result), a.host);
  a.resolved = (a.ip[0] || a.ip[1] || a.ip[2] || a.ip[3]) ? 1 : 0;
  if (const u8 n = a.resolvedName[0]; n && a.resolvedName[n] == '.') {
    a.resolvedName[n] = 0;
    a.resolvedName[0] = u8(n - 1);
  }
  for (int i = 0; i < 4; ++i) {
    std::memset(a.ipText[i], 0, sizeof a.ipText[i]);
    if (a.ip[i]) CLS_IP2IPS(a.ip[i], a.ipText[i]);
  }
  if (a.resolved && !S().cacheOff) CacheAdd(&a);
  Complete(result);
}

// Starts the address look-up of name k (0-3).
void StartAddress(Request* r, u32 k) {
  if (StartLookup(PLAT_DNS_NAME_TO_ADDR, S().names[k], 0)) {
    r->state = u16(ST_ADDR_1_WAIT + 2 * k);
  } else {
    r->result = PLAT_DNS_ERR_FAILED;
    r->state = ST_FINISH;
  }
}

void OnlyTheHost(Request* r) {
  State& s = S();
  ToC(r->adr.host, s.names[0]);
  s.nameCount = 1;
}

void MailAnswer(Request* r) {
  State& s = S();
  PLAT_DNS_ANSWER a = TakeAnswer();
  if (a.result == 0 && a.mxCount && a.mx[0].host[0]) {
    const u32 n = std::min<u32>(a.mxCount, 4);
    std::stable_sort(a.mx, a.mx + n, [](const PLAT_DNS_MX& x, const PLAT_DNS_MX& y) { return x.preference < y.preference; });
    s.nameCount = 0;
    for (u32 i = 0; i < n; ++i) {
      size_t len = std::strlen(a.mx[i].host);
      if (len && a.mx[i].host[len - 1] == '.') a.mx[i].host[len - 1] = 0;
      if (!a.mx[i].host[0]) continue;
      std::memcpy(s.names[s.nameCount++], a.mx[i].host, PLAT_DNS_NAME_MAX);
    }
    CopyName(r->adr.resolvedName, s.names[0]);
  } else {
    OnlyTheHost(r);
    r->result = 0;
  }
  r->state = ST_ADDR_1;
}

void AddressAnswer(Request* r) {
  const u32 k = u32(r->state - ST_ADDR_1_WAIT) / 2;
  const PLAT_DNS_ANSWER a = TakeAnswer();
  if (a.result == 0) {
    if (r->adr.port == CLS_DNR_MAIL_PORT) {
      r->adr.ip[k] = a.addrs[0];  // one address per mail exchanger
    } else {
      // Every address of the name, up to four, in the name server's order:
      // a connection that fails at one goes on to the next.
      for (u32 i = 0; i < 4 && i < PLAT_DNS_MAX_ADDRS; ++i) r->adr.ip[i] = a.addrs[i];
    }
    if (k == 0) CopyName(r->adr.resolvedName, a.name);
  } else {
    r->result = a.result;
  }
  r->state = (k + 1 < S().nameCount) ? u16(ST_ADDR_1 + 2 * (k + 1)) : u16(ST_FINISH);
}

}  // namespace

namespace cls::dnr {

u8 StartLookup(u8 kind, const char* name, u32 ip) {
  State& s = S();
  if (!PLAT_DNS_IS_OPEN() && !PLAT_DNS_OPEN(Notify, nullptr)) return 0;
  // The job number is stored before the notifier can look for it.
  std::lock_guard<std::mutex> hold(s.lock);
  s.inProgress.store(1);
  u32 job = 0;
  switch (kind) {
    case PLAT_DNS_NAME_TO_ADDR: job = PLAT_DNS_LOOKUP_NAME(name); break;
    case PLAT_DNS_ADDR_TO_NAME: job = PLAT_DNS_LOOKUP_ADDR(ip); break;
    default: job = PLAT_DNS_LOOKUP_MAIL(name); break;
  }
  s.job = job;
  if (!job) s.inProgress.store(0);
  return job ? 1 : 0;
}

void ForgetLookup() {
  State& s = S();
  std::lock_guard<std::mutex> hold(s.lock);
  s.job = 0;
  s.inProgress.store(0);
}

void CloseService() {
  PLAT_DNS_CLOSE();
  ForgetLookup();
}

}  // namespace cls::dnr

void CLS_DNR_IDLE() {
  State& s = S();
  if (!s.current) {
    for (auto& q : s.queue)
      if (q->state == ST_NAME || q->state == ST_REVERSE) {
        s.current = q.get();
        break;
      }
    if (!s.current) return;
    s.current->timeout = TIMEOUT_MARK(0, CLS_DNR_TIMEOUT_SECONDS);
  }
  Request* r = s.current;
  if (r->state < ST_FINISH && TIMEOUT_IS_EXPIRED(r->timeout)) {
    ZK_CORE_ERROR(PStr("[DNR] Timeout after 120 seconds"), 0, r->adr.host);
    r->state = ST_FINISH;
    r->result = CLS_DNR_TIMEOUT;
    // The look-up may hang on for good: the next request gets a fresh
    // name-service thread instead of queueing behind it.
    CloseService();
  }
  if (s.inProgress.load()) return;
  switch (r->state) {
    case ST_NAME:
      if (r->adr.host[0] < 2) {
        Complete(CLS_DNR_BAD_NAME);
        return;
      }
      if (r->adr.port == CLS_DNR_MAIL_PORT) {
        char host[256];
        ToC(r->adr.host, host);
        if (StartLookup(PLAT_DNS_MAIL, host, 0)) {
          r->state = ST_MAIL_WAIT;
          return;
        }
      }
      OnlyTheHost(r);
      r->state = ST_ADDR_1;
      return;
    case ST_MAIL_WAIT:
      MailAnswer(r);
      return;
    case ST_REVERSE: {
      CopyName(r->adr.resolvedName, "unknown.machine.name");
      const u32 ip = CLS_IPS2IP(r->adr.host);
      if (!ip) {
        r->result = PLAT_DNS_ERR_BAD_NAME;
        r->state = ST_FINISH;
      } else if (StartLookup(PLAT_DNS_ADDR_TO_NAME, nullptr, ip)) {
        r->state = ST_REVERSE_WAIT;
      } else {
        r->result = PLAT_DNS_ERR_FAILED;
        r->state = ST_FINISH;
      }
      return;
    }
    case ST_REVERSE_WAIT: {
      const PLAT_DNS_ANSWER a = TakeAnswer();
      r->result = a.result;
      if (a.result == 0) {
        CopyName(r->adr.resolvedName, a.name);
        r->adr.ip[0] = a.addrs[0];
      }
      r->state = ST_FINISH;
      return;
    }
    case ST_FINISH:
      Finish(r);
      return;
    default:
      if (r->state >= ST_ADDR_1 && r->state <= ST_ADDR_4_WAIT) {
        if ((r->state - ST_ADDR_1) % 2 == 0)
          StartAddress(r, u32(r->state - ST_ADDR_1) / 2);
        else
          AddressAnswer(r);
      }
      return;
  }
}
