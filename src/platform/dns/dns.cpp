// The name services on a thread of their own: getaddrinfo for names,
// getnameinfo for addresses, res_query for mail exchangers. The thread's
// resolver state (glibc keeps one per thread) is set up again before each
// look-up, so a name server set for tests applies to every kind of look-up.
#include "platform/dns/dns.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/threads/threads.h"

namespace {

struct Job {
  u32 id = 0;
  u8 kind = 0;
  std::string name;
  u32 ip = 0;
  u32 serverIp = 0;
  u16 serverPort = 0;
};

// One service: its thread holds it too, so a thread left waiting on a name
// server after PLAT_DNS_CLOSE finds it still there, closed.
struct Service {
  std::mutex m;
  std::condition_variable cv;
  std::deque<Job> jobs;
  bool closed = false;
  u32 notifying = 0;  // notifier calls under way
  PLAT_DNS_NOTIFY notify = nullptr;
  void* context = nullptr;
  u32 thread = 0;  // the platform thread's handle
};

std::shared_ptr<Service> gService;  // main thread
std::atomic<u32> gNextJob{0};
u32 gServerIp = 0;
u16 gServerPort = 53;

// Points this thread's resolver at the job's name server, or back at the
// host's configuration.
void UseServer(const Job& job) {
  res_init();
  if (!job.serverIp) return;
  _res.nscount = 1;
  sockaddr_in& a = _res.nsaddr_list[0];
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons(job.serverPort);
  a.sin_addr.s_addr = htonl(job.serverIp);
  // Keep the list as set: no reload of the host's configuration under it.
  _res.options |= RES_NORELOAD;
}

// A name the name servers can be asked for: 1 to 253 characters, labels of
// 1 to 63 characters (a trailing dot allowed).
bool NameCanBeAsked(const std::string& name) {
  std::string n = name;
  if (!n.empty() && n.back() == '.') n.pop_back();
  if (n.empty() || n.size() > 253) return false;
  size_t label = 0;
  for (char c : n) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
    } else if (u8(c) <= ' ' || u8(c) == 0x7F || ++label > 63) {
      return false;
    }
  }
  return label != 0;
}

i32 FromEai(int rc) {
  switch (rc) {
    case 0:
      return 0;
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
      return PLAT_DNS_ERR_NOT_FOUND;
    case EAI_AGAIN:
      return PLAT_DNS_ERR_NO_ANSWER;
    default:
      return PLAT_DNS_ERR_FAILED;
  }
}

void CopyName(char* out, const char* name) {
  std::snprintf(out, PLAT_DNS_NAME_MAX, "%s", name ? name : "");
  const size_t n = std::strlen(out);
  if (n && out[n - 1] == '.') out[n - 1] = 0;
}

void LookupName(const Job& job, PLAT_DNS_ANSWER* a) {
  if (!NameCanBeAsked(job.name)) {
    a->result = PLAT_DNS_ERR_BAD_NAME;
    return;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address
  hints.ai_flags = AI_CANONNAME;
  addrinfo* list = nullptr;
  a->result = FromEai(getaddrinfo(job.name.c_str(), nullptr, &hints, &list));
  if (a->result) return;
  u32 n = 0;
  for (addrinfo* i = list; i; i = i->ai_next) {
    if (i == list) CopyName(a->name, i->ai_canonname ? i->ai_canonname : job.name.c_str());
    if (i->ai_family != AF_INET || n == PLAT_DNS_MAX_ADDRS) continue;
    const u32 ip = ntohl(reinterpret_cast<const sockaddr_in*>(i->ai_addr)->sin_addr.s_addr);
    if (std::find(a->addrs, a->addrs + n, ip) == a->addrs + n) a->addrs[n++] = ip;
  }
  freeaddrinfo(list);
  if (n == 0) a->result = PLAT_DNS_ERR_NOT_FOUND;
}

void LookupAddr(const Job& job, PLAT_DNS_ANSWER* a) {
  if (job.ip == 0) {
    a->result = PLAT_DNS_ERR_BAD_NAME;
    return;
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(job.ip);
  char host[NI_MAXHOST] = {};
  a->result = FromEai(getnameinfo(reinterpret_cast<const sockaddr*>(&sa), sizeof sa, host, sizeof host, nullptr, 0,
                                  NI_NAMEREQD));
  if (a->result) return;
  CopyName(a->name, host);
  a->addrs[0] = job.ip;
}

void LookupMail(const Job& job, PLAT_DNS_ANSWER* a) {
  if (!NameCanBeAsked(job.name)) {
    a->result = PLAT_DNS_ERR_BAD_NAME;
    return;
  }
  std::vector<u8> buf(NS_MAXMSG);
  const int len = res_query(job.name.c_str(), ns_c_in, ns_t_mx, buf.data(), int(buf.size()));
  if (len < 0) {
    switch (h_errno) {
      case HOST_NOT_FOUND:
      case NO_DATA:
        a->result = PLAT_DNS_ERR_NOT_FOUND;
        break;
      case TRY_AGAIN:
        a->result = PLAT_DNS_ERR_NO_ANSWER;
        break;
      default:
        a->result = PLAT_DNS_ERR_FAILED;
        break;
    }
    return;
  }
  ns_msg msg;
  if (ns_initparse(buf.data(), len, &msg) < 0) {
    a->result = PLAT_DNS_ERR_FAILED;
    return;
  }
  std::vector<PLAT_DNS_MX> found;
  const int count = ns_msg_count(msg, ns_s_an);
  for (int i = 0; i < count; ++i) {
    ns_rr rr;
    if (ns_parserr(&msg, ns_s_an, i, &rr) < 0) break;
    if (ns_rr_type(rr) != ns_t_mx || ns_rr_rdlen(rr) < 3) continue;
    PLAT_DNS_MX mx{};
    mx.preference = ns_get16(ns_rr_rdata(rr));
    char host[NS_MAXDNAME];
    if (dn_expand(ns_msg_base(msg), ns_msg_end(msg), ns_rr_rdata(rr) + 2, host, sizeof host) < 0) continue;
    CopyName(mx.host, host);
    found.push_back(mx);
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const PLAT_DNS_MX& x, const PLAT_DNS_MX& y) { return x.preference < y.preference; });
  a->mxCount = u32(std::min<size_t>(found.size(), PLAT_DNS_MAX_MX));
  std::copy(found.begin(), found.begin() + a->mxCount, a->mx);
  if (a->mxCount == 0) a->result = PLAT_DNS_ERR_NOT_FOUND;
}

// The thread's body; context is a heap copy of the service's reference.
void Run(void* context) {
  std::shared_ptr<Service> s = std::move(*static_cast<std::shared_ptr<Service>*>(context));
  delete static_cast<std::shared_ptr<Service>*>(context);
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> hold(s->m);
      s->cv.wait(hold, [&] { return s->closed || !s->jobs.empty(); });
      if (s->closed) return;
      job = std::move(s->jobs.front());
      s->jobs.pop_front();
    }
    auto answer = std::make_unique<PLAT_DNS_ANSWER>();
    answer->job = job.id;
    answer->kind = job.kind;
    UseServer(job);
    switch (job.kind) {
      case PLAT_DNS_NAME_TO_ADDR: LookupName(job, answer.get()); break;
      case PLAT_DNS_ADDR_TO_NAME: LookupAddr(job, answer.get()); break;
      default: LookupMail(job, answer.get()); break;
    }
    PLAT_DNS_NOTIFY notify = nullptr;
    void* ref = nullptr;
    {
      std::lock_guard<std::mutex> hold(s->m);
      if (s->closed) return;
      notify = s->notify;
      ref = s->context;
      ++s->notifying;
    }
    // Outside the lock: the notifier may take its own locks, and the main
    // thread may hold those while it starts a look-up.
    if (notify) notify(ref, answer.get());
    {
      std::lock_guard<std::mutex> hold(s->m);
      --s->notifying;
    }
    s->cv.notify_all();
  }
}

u32 Start(u8 kind, std::string name, u32 ip) {
  if (!gService) return 0;
  Job job;
  job.id = gNextJob.fetch_add(1) + 1;
  if (job.id == 0) job.id = gNextJob.fetch_add(1) + 1;  // after a wrap
  job.kind = kind;
  job.name = std::move(name);
  job.ip = ip;
  job.serverIp = gServerIp;
  job.serverPort = gServerPort;
  const u32 id = job.id;
  {
    std::lock_guard<std::mutex> hold(gService->m);
    gService->jobs.push_back(std::move(job));
  }
  gService->cv.notify_all();
  return id;
}

}  // namespace

u8 PLAT_DNS_OPEN(PLAT_DNS_NOTIFY notify, void* context) {
  if (gService) {
    std::lock_guard<std::mutex> hold(gService->m);
    gService->notify = notify;
    gService->context = context;
    return 1;
  }
  auto s = std::make_shared<Service>();
  s->notify = notify;
  s->context = context;
  auto* ref = new (std::nothrow) std::shared_ptr<Service>(s);
  if (!ref) return 0;
  s->thread = PLAT_THREAD_CREATE(Run, ref);
  if (!s->thread) {
    delete ref;
    return 0;
  }
  PLAT_THREAD_RELEASE(s->thread);
  gService = std::move(s);
  return 1;
}

void PLAT_DNS_CLOSE() {
  if (!gService) return;
  std::shared_ptr<Service> s = std::move(gService);
  std::unique_lock<std::mutex> hold(s->m);
  s->closed = true;
  s->jobs.clear();
  s->cv.notify_all();
  // A notifier call under way ends before the caller may free what it uses.
  s->cv.wait(hold, [&] { return s->notifying == 0; });
  hold.unlock();
  // An idle thread ends by itself now; one waiting on a name server is let
  // go. Neither is waited for.
  PLAT_THREAD_DELETE(s->thread);
}

u8 PLAT_DNS_IS_OPEN() { return gService ? 1 : 0; }

u32 PLAT_DNS_LOOKUP_NAME(const char* name) { return name ? Start(PLAT_DNS_NAME_TO_ADDR, name, 0) : 0; }
u32 PLAT_DNS_LOOKUP_ADDR(u32 ip) { return Start(PLAT_DNS_ADDR_TO_NAME, std::string(), ip); }
u32 PLAT_DNS_LOOKUP_MAIL(const char* domain) { return domain ? Start(PLAT_DNS_MAIL, domain, 0) : 0; }

void PLAT_DNS_SET_SERVER(u32 ip, u16 port) {
  gServerIp = ip;
  gServerPort = ip ? port : 53;
}
