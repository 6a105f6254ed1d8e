// The network service on Linux: non-blocking sockets watched by one epoll
// poller thread. Events found by the poller, and completions of calls made on
// the main thread, are given to the notifiers on the poller thread under the
// service lock, so that closing an endpoint waits for a notifier that runs.
#include "platform/net/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

// Keeps a table of TCP endpoints, each with a nonzero id and at most one IPv4 socket, and turns
// socket readiness into one-shot notifications. A call on an endpoint takes gS.lock, finds it by
// id, acts on the socket at once and queues any completion as a Pending, waking the poller through
// an eventfd. PollerRun takes the same lock, delivers the queue and passes socket events to
// Handle. PLAT_NET_START must come before PLAT_NET_OPEN; an endpoint is then bound before it
// listens or connects, or left unbound as the target of PLAT_NET_ACCEPT.
struct Endpoint {
  u32 id = 0;
  int fd = -1;
  PLAT_NET_NOTIFY notify = nullptr;
  u32 cookie = 0;
  u8 listening = 0;
  u8 connecting = 0;
  // Stays 1 after the other side's orderly end, because PLAT_NET_RECV demands it while bytes are
  // left to read.
  u8 connected = 0;
  u8 dataArmed = 0;   // the next arrival is announced
  u8 writeArmed = 0;  // the end of flow control is announced
  u8 hup = 0;         // the poller saw the connection end: no longer watched
  u8 ordrelSent = 0;  // the other side's end was announced
  u8 inEpoll = 0;
  u8 callTaken = 0;   // the listener's notifier took or refused the call
  // The epoll mask last asked for; Watch compares against it to skip a needless epoll_ctl.
  u32 watched = 0;
  u8 nodelay = 0;
  u8 reuse = 0;
  // Idle seconds before the first probe; ApplyOptions skips keep-alive when it is 0.
  u32 keepAlive = 0;
};

// Holds the endpoint's id and not a pointer: if the endpoint is closed before delivery,
// DeliverPending finds nothing and drops the event.
struct Pending {
  u32 id;
  u32 event;
  i32 result;
  u32 value;
};

// The lock is recursive because notifiers run with it held and call back into the PLAT_NET_
// functions, as Handle itself does with PLAT_NET_REFUSE.
struct Service {
  std::recursive_mutex lock;
  std::unordered_map<u32, Endpoint*> eps;
  std::vector<Pending> pending;
  // Starts at 1: id 0 marks the wake eventfd in the epoll data and is the failure result of
  // PLAT_NET_OPEN.
  u32 nextId = 1;
  int epfd = -1;
  int wake = -1;
  std::thread poller;
  bool running = false;
  // A process that ends without stopping the service still joins its thread
  // and frees the endpoints it kept.
  ~Service() {
    // Destroying a joinable std::thread calls std::terminate, so the join comes first. The lock is
    // released before it, since the poller needs the lock to see that running is false.
    if (poller.joinable()) {
      {
        std::lock_guard<std::recursive_mutex> g(lock);
        running = false;
        const u64 one = 1;
        if (wake >= 0) (void)!write(wake, &one, sizeof one);
      }
      poller.join();
    }
    for (auto& kv : eps) delete kv.second;
  }
};

Service gS;

Endpoint* Find(u32 id) {
  auto it = gS.eps.find(id);
  return it == gS.eps.end() ? nullptr : it->second;
}

// Makes epoll_wait return. Kicks add up in the eventfd's counter, so several before a wake-up are
// cleared by one read.
void Kick() {
  const u64 one = 1;
  if (gS.wake >= 0) (void)!write(gS.wake, &one, sizeof one);
}

// Queues an event for the poller to give; any thread, lock held.
void Post(Endpoint* e, u32 event, i32 result, u32 value = 0) {
  gS.pending.push_back({e->id, event, result, value});
  Kick();
}

// The epoll interest follows what the endpoint waits for.
void Watch(Endpoint* e) {
  // After hup the socket stays out of epoll, so callers may still change the armed flags and call
  // this.
  if (e->fd < 0 || e->hup) return;
  u32 want = 0;
  // The watch is level-triggered: asking for EPOLLIN while announced bytes lie unread would wake
  // the poller again and again. EPOLLERR and EPOLLHUP are reported even when want is 0.
  if (e->listening || e->dataArmed) want |= EPOLLIN | EPOLLRDHUP;
  if (e->connecting || e->writeArmed) want |= EPOLLOUT;
  epoll_event ev{};
  ev.events = want;
  ev.data.u32 = e->id;
  if (!e->inEpoll) {
    if (epoll_ctl(gS.epfd, EPOLL_CTL_ADD, e->fd, &ev) == 0) e->inEpoll = 1;
  } else if (want != e->watched) {
    epoll_ctl(gS.epfd, EPOLL_CTL_MOD, e->fd, &ev);
  }
  e->watched = want;
}

void Unwatch(Endpoint* e) {
  if (e->inEpoll && e->fd >= 0) epoll_ctl(gS.epfd, EPOLL_CTL_DEL, e->fd, nullptr);
  e->inEpoll = 0;
  e->watched = 0;
}

// With reset, a linger time of 0 makes close send a TCP reset and discard unsent bytes. The state
// flags are cleared so that the endpoint can be bound again; a hup left at 1 would make Watch
// ignore the next socket. The id and the options stay.
void CloseSocket(Endpoint* e, bool reset) {
  if (e->fd < 0) return;
  Unwatch(e);
  if (reset) {
    linger l{1, 0};
    setsockopt(e->fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  }
  close(e->fd);
  e->fd = -1;
  e->listening = e->connecting = e->connected = e->dataArmed = e->writeArmed = e->hup = e->ordrelSent = 0;
}

void ApplyOptions(Endpoint* e, int fd) {
  const int on = 1;
  if (e->nodelay) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (e->keepAlive) {
    // For keepAlive 30, probes start after 30 idle seconds and repeat every 30, so a silent peer
    // is dropped after about 30 + 4 * 30 = 150 seconds. For 7200 the interval is capped at 75.
    const int idle = int(e->keepAlive), interval = int(e->keepAlive < 75 ? e->keepAlive : 75), count = 4;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  }
}

// The connection is up: arrivals are announced from now on.
void Connected(Endpoint* e) {
  e->connecting = 0;
  e->connected = 1;
  e->dataArmed = 1;
  Watch(e);
}

// The other side's end is announced once, after every byte before it was
// read.
void AnnounceEnd(Endpoint* e) {
  if (e->ordrelSent) return;
  e->ordrelSent = 1;
  Post(e, PLAT_NET_EV_ORDREL, 0);
}

// Data notifications start again; an end already seen is announced.
void Rearm(Endpoint* e) {
  // After hup no epoll event will come, so the read that empties the socket has to find the end.
  // With 10 bytes left, a read of 4 leaves FIONREAD at 6 and posts nothing; reading the other 6
  // leaves 0 and posts ORDREL.
  if (e->hup) {
    int n = 0;
    if (ioctl(e->fd, FIONREAD, &n) == 0 && n == 0) AnnounceEnd(e);
    return;
  }
  if (!e->dataArmed) {
    e->dataArmed = 1;
    Watch(e);
  }
}

// A main-thread call found the connection gone: announced once.
void Dropped(Endpoint* e, i32 err) {
  if (e->hup) return;
  Unwatch(e);
  e->hup = 1;
  e->connected = 0;
  Post(e, PLAT_NET_EV_DISCONNECT, err);
}

// Takes the next waiting call of a listener: its socket, or a result.
i32 TakeCall(Endpoint* l, int* fd) {
  if (!l->listening) return PLAT_NET_ERR_OUTSTATE;
  *fd = accept4(l->fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (*fd < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? PLAT_NET_ERR_NO_DATA : -errno;
  // Set only when a call was really taken; Handle reads it after the notifier to decide whether to
  // refuse.
  l->callTaken = 1;
  return 0;
}

// Reading SO_ERROR also clears it, so callers keep the value from a single call. Returns 0 or a
// negative errno.
i32 SocketError(int fd) {
  int err = 0;
  socklen_t n = sizeof err;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &n) != 0) err = errno;
  return err ? -err : 0;
}

// Runs the notifier on the spot with the lock held, so it is used only from the poller thread;
// calls on other threads go through Post.
void Give(Endpoint* e, u32 event, i32 result, u32 value) {
  if (e->notify) e->notify(e->cookie, event, result, value);
}

void Handle(Endpoint* e, u32 events) {
  if (e->fd < 0) return;
  if (e->listening) {
    if (events & EPOLLIN) {
      // The notifier has to accept or refuse before it returns. A call left in the queue would
      // keep the listener readable and raise LISTEN again, so it is refused here.
      e->callTaken = 0;
      Give(e, PLAT_NET_EV_LISTEN, 0, 0);
      if (!e->callTaken && e->fd >= 0) PLAT_NET_REFUSE(e->id);
    }
    return;
  }
  if (e->connecting) {
    if (!(events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) return;
    // A non-blocking connect that finishes shows as writable whether it worked or not; SO_ERROR
    // tells which.
    const i32 err = SocketError(e->fd);
    if (err == 0 && !(events & EPOLLHUP)) {
      // The state changes before the notifier runs, so that it can already send and receive inside
      // the CONNECT event.
      Connected(e);
      Give(e, PLAT_NET_EV_CONNECT, 0, 0);
    } else {
      e->connecting = 0;
      Unwatch(e);
      e->hup = 1;
      Give(e, PLAT_NET_EV_DISCONNECT, err ? err : -ECONNREFUSED, 0);
    }
    return;
  }
  if (events & EPOLLERR) {
    // An EPOLLERR with no stored error falls through to the checks for writing and reading.
    const i32 err = SocketError(e->fd);
    if (err) {
      Unwatch(e);
      e->hup = 1;
      e->connected = 0;
      Give(e, PLAT_NET_EV_DISCONNECT, err, 0);
      return;
    }
  }
  if ((events & EPOLLOUT) && e->writeArmed) {
    // Cleared before the notifier runs: a send inside it that fills the buffer again sets it anew.
    e->writeArmed = 0;
    Watch(e);
    Give(e, PLAT_NET_EV_GODATA, 0, 0);
  }
  if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP)) {
    // The count decides between data and end. If the peer sends 10 bytes and closes, n is 10 and
    // ended is true: the socket leaves epoll and DATA is given, and ORDREL follows from Rearm once
    // all 10 are read. With n 0, ORDREL is given here.
    int n = 0;
    ioctl(e->fd, FIONREAD, &n);
    const bool ended = (events & (EPOLLRDHUP | EPOLLHUP)) != 0;
    if (ended) {
      // Level-triggered hang-ups would repeat without end: stop watching and
      // let the reads find the rest.
      Unwatch(e);
      e->hup = 1;
    }
    if (n > 0) {
      if (e->dataArmed) {
        // One DATA per arming: further arrivals stay silent until a read calls Rearm. Disarming
        // before the notifier lets a read inside it arm the next one.
        e->dataArmed = 0;
        Watch(e);
        Give(e, PLAT_NET_EV_DATA, 0, 0);
      }
    } else if (ended) {
      // Once: a receive may have found the end first and announced it.
      if (!e->ordrelSent) {
        e->ordrelSent = 1;
        Give(e, PLAT_NET_EV_ORDREL, 0, 0);
      }
    } else if (e->dataArmed) {
      // Readable with nothing counted: a reset or end that reads will find.
      e->dataArmed = 0;
      Watch(e);
      Give(e, PLAT_NET_EV_DATA, 0, 0);
    }
  }
}

void DeliverPending() {
  // The queue is swapped out because a notifier may post while the batch is walked, which could
  // reallocate the vector. The outer loop then delivers what was added.
  while (!gS.pending.empty()) {
    std::vector<Pending> batch;
    batch.swap(gS.pending);
    for (const Pending& p : batch)
      if (Endpoint* e = Find(p.id)) Give(e, p.event, p.result, p.value);
  }
}

void PollerRun() {
  epoll_event evs[64];
  for (;;) {
    // On failure, such as a signal, n is -1: the event loop below is skipped but queued
    // completions are still delivered.
    const int n = epoll_wait(gS.epfd, evs, 64, -1);
    std::lock_guard<std::recursive_mutex> g(gS.lock);
    if (!gS.running) return;
    // Completions of calls made before this wake-up come first: a bind's
    // completion before the connect the poller found right behind it.
    DeliverPending();
    for (int i = 0; i < n; ++i) {
      if (evs[i].data.u32 == 0) {
        // Empties the counter; left unread, the level-triggered eventfd would end every wait at
        // once.
        u64 v;
        (void)!read(gS.wake, &v, sizeof v);
        continue;
      }
      if (Endpoint* e = Find(evs[i].data.u32)) Handle(e, evs[i].events);
    }
    // Handlers may have posted before the wake read above swallowed their kick, so the queue is
    // drained again before waiting.
    DeliverPending();
  }
}

}  // namespace

u8 PLAT_NET_START() {
  std::lock_guard<std::recursive_mutex> g(gS.lock);
  if (gS.running) return 1;
  gS.epfd = epoll_create1(EPOLL_CLOEXEC);
  gS.wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (gS.epfd < 0 || gS.wake < 0) {
    if (gS.epfd >= 0) close(gS.epfd);
    if (gS.wake >= 0) close(gS.wake);
    gS.epfd = gS.wake = -1;
    return 0;
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u32 = 0;
  epoll_ctl(gS.epfd, EPOLL_CTL_ADD, gS.wake, &ev);
  gS.running = true;
  // std::thread throws when no thread can be made; everything is undone so that a later start can
  // try again.
  try {
    gS.poller = std::thread(PollerRun);
  } catch (...) {
    gS.running = false;
    close(gS.epfd);
    close(gS.wake);
    gS.epfd = gS.wake = -1;
    return 0;
  }
  return 1;
}

void PLAT_NET_STOP() {
  {
    // The lock is dropped before the join, because the poller must take it to see running as
    // false. The join also means this has to be called from another thread than the poller, so not
    // from a notifier.
    std::lock_guard<std::recursive_mutex> g(gS.lock);
    if (!gS.running) return;
    gS.running = false;
    Kick();
  }
  if (gS.poller.joinable()) gS.poller.join();
  std::lock_guard<std::recursive_mutex> g(gS.lock);
  // Endpoints still open are reset and freed without a notification, and their queued events are
  // dropped.
  for (auto& [id, e] : gS.eps) {
    CloseSocket(e, true);
    delete e;
  }
  gS.eps.clear();
  gS.pending.clear();
  close(gS.epfd);
  close(gS.wake);
  gS.epfd = gS.wake = -1;
}

u8 PLAT_NET_RUNNING() {
  std::lock_guard<std::recursive_mutex> g(gS.lock);
  return gS.running ? 1 : 0;
}

u32 PLAT_NET_OPEN(PLAT_NET_NOTIFY notify, u32 cookie) {
  std::lock_guard<std::recursive_mutex> g(gS.lock);
  if (!gS.running) return 0;
  Endpoint* e = new Endpoint();
  e->id = gS.nextId++;
  // Skips 0 when the counter wraps.
  if (gS.nextId == 0) gS.nextId = 1;
  e->notify = notify;
  e->cookie = cookie;
  gS.eps[e->id] = e;
  return e->id;
}

void PLAT_NET_CLOSE(u32 ep) {
  std::lock_guard<std::recursive_mutex> g(gS.lock);
  Endpoint* e = Find(ep);
  if (!e) return;
  // An open connection is reset, not ended in order. Events still queued for this id are dropped
  // at delivery.
  CloseSocket(e, true);
  gS.eps.erase(ep);
  delete e;
}

i32 PLAT_NET_SET_OPTION(u32 ep, u32 option, u32 value) {
  std::lock_guard<std::recursive_mutex> g(gS.lock);
  Endpoint* e = Find(ep);
  if (!e) return PLAT_NET_ERR_BAD_REF;
  switch (option) {
    case PLAT_NET_OPT_NODELAY: e->nodelay = value ? 1 : 0; break;
    case PLAT_NET_OPT_KEEPALIVE: e->keepAlive = value; break;
    // Only remembered here: PLAT_NET_BIND applies it to the socket it makes, so it must be set
    // before the bind.
    case PLAT_NET_OPT_REUSEADDR: e->reuse = value ? 1 : 0; break;
    default: return PLAT_NET_ERR_OUTSTATE;
  }
  if (e->fd >= 0) ApplyOptions(e, e->fd);
  return 0;
}

// Takes ip and port in host order. A queueLength of 0 leaves the socket bound and ready for
// PLAT_NET_CONNECT; any other value makes it a listener. A failed bind or listen still returns 0
// and is told in BIND_COMPLETE; only a failure to make the socket is returned directly.
i32 PLAT_NET_BIND(u32 ep, u32 ip, u16 port, u16 queueLength) {
  std::lock_guard<std::recursive_mutex> g(gS.lock);
  Endpoint* e = Find(ep);
  if (!e) return PLAT_NET_ERR_BAD_REF;
  if (e->fd >= 0) return PLAT_NET_ERR_ADDR_BUSY;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -errno;
  const int on = 1;
  if (e->reuse) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  ApplyOptions(e, fd);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(ip);
  i32 result = 0;
  // listen is tried only after bind worked, and errno is taken before close can change it.
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || (queueLength && listen(fd, queueLength) != 0))
    result = -errno;
  if (result) {
    close(fd);
  } else {
    e->fd = fd;
    e->listening = queueLength ? 1 : 0;
    // A socket that neither listens nor connects is kept out of epoll, since Linux reports a
    // hang-up on it.
    if (e->listening) Watch(e);
  }
  Post(e, PLAT_NET_EV_BIND_COMPLETE, result);
  return 0;
}

u8 PLAT_NET_IS_BOUND(u32 ep) {
  std::lock_guard<std::recursive_mutex> g(gS.lock);
  Endpoint* e = Find(ep);
  return e && e->fd >= 0 ? 1 : 0;
}

u16 PLAT_NET_LOCAL_PORT(u32 ep) {
  std::lock_guard<std::recursive_mutex> g(gS.lock);
  Endpoint* e = Find(ep);
  if (!e || e->fd < 0) return 0;
  sockaddr_in a{};
  socklen_t n = sizeof a;
  return getsockname(e->fd, reinterpret_cast<sockaddr*>(&a), &n) == 0 ? ntohs(a.sin_port) : 0;
}

u32 PLAT_NET_PEER_IP(u32 ep) {
  std::lock_guard<std::recursive_mutex> g(gS.lock);
  Endpoint* e = Find(ep);
  if (!e || e->fd < 0) return 0;
  sockaddr_in a{};
  socklen_t n = sizeof a;
  if (getpeername(e->fd, reinterpret_cast<sockaddr*>(&a), &n) != 0 || a.sin_family != AF_INET) return 0;
  return ntohl(a.sin_addr.s_addr);
}

// Needs an endpoint that is bound and idle. Once the state is accepted it returns 0, and the
// outcome comes as CONNECT or DISCONNECT.
i32 PLAT_NET_CONNECT(u32 ep, u32 ip, u16 port) {
  std::lock_guard<std::recursive_mutex> g(gS.lock);
  Endpoint* e = Find(ep);
  if (!e) return PLAT_NET_ERR_BAD_REF;
  if (e->fd < 0 || e->listening || e->connecting || e->connected) return PLAT_NET_ERR_OUTSTATE;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(ip);
  if (connect(e->fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    Connected(e);
    Post(e, PLAT_NET_EV_CONNECT, 0);
    return 0;
  }
  if (errno == EINPROGRESS) {
    // Watch now asks for EPOLLOUT, and Handle finishes the connect when it fires.
    e->connecting = 1;
    Watch(e);
    return 0;
  }
  e->hup = 1;
  Post(e, PLAT_NET_EV_DISCONNECT, -errno);
  return 0;
}

// The target must have no socket yet; it receives the new one with its own options, not the
// listener's. PASSCON goes to the target.
i32 PLAT_NET_ACCEPT(u32 listener, u32 target) {
  std::lock_guard<std::recursive_mutex> g(gS.lock);
  Endpoint* l = Find(listener);
  Endpoint* t = Find(target);
  if (!l || !t) return PLAT_NET_ERR_BAD_REF;
  if (t->fd >= 0) return PLAT_NET_ERR_OUTSTATE;
  int fd = -1;
  if (const i32 r = TakeCall(l, &fd)) return r;
  ApplyOptions(t, fd);
  t->fd = fd;
  Connected(t);
  Post(t, PLAT_NET_EV_PASSCON, 0);
  return 0;
}

// Accepts the call just to reset it, as a waiting call can't be turned away while it is still
// queued.
i32 PLAT_NET_REFUSE(u32 listener) {
  std::lock_guard<std::recursive_mutex> g(gS.lock);
  Endpoint* l = Find(listener);
  if (!l) return PLAT_NET_ERR_BAD_REF;
  int fd = -1;
  if (const i32 r = TakeCall(l, &fd)) return r;
  linger lg{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  close(fd);
  return 0;
}

// May take only part of the data. If 600 of 1000 bytes fit, it returns 600, posts MEMORY_RELEASED
// with 600 and arms GODATA for when there is room again. If none fit, it returns PLAT_NET_ERR_FLOW
// and posts no MEMORY_RELEASED.
i32 PLAT_NET_SEND(u32 ep, const void* data, u32 count) {
  std::lock_guard<std::recursive_mutex> g(gS.lock);
  Endpoint* e = Find(ep);
  if (!e) return PLAT_NET_ERR_BAD_REF;
  if (e->fd < 0 || !e->connected) return PLAT_NET_ERR_OUTSTATE;
  if (count == 0) return 0;
  ssize_t n;
  do n = send(e->fd, data, count, MSG_NOSIGNAL | MSG_DONTWAIT);
  while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -errno;
    n = 0;
  }
  if (u32(n) < count) {
    e->writeArmed = 1;
    Watch(e);
  }
  if (n == 0) return PLAT_NET_ERR_FLOW;
  Post(e, PLAT_NET_EV_MEMORY_RELEASED, 0, u32(n));
  return i32(n);
}

i32 PLAT_NET_RECV(u32 ep, void* buffer, u32 count) {
  std::lock_guard<std::recursive_mutex> g(gS.lock);
  Endpoint* e = Find(ep);
  if (!e) return PLAT_NET_ERR_BAD_REF;
  if (e->fd < 0 || !e->connected) return PLAT_NET_ERR_OUTSTATE;
  if (count == 0) return 0;
  ssize_t n;
  do n = recv(e->fd, buffer, count, MSG_DONTWAIT);
  while (n < 0 && errno == EINTR);
  if (n > 0) {
    // The reader has taken bytes: the next arrival is announced, whether or
    // not it reads again first (bytes still waiting are announced at once).
    Rearm(e);
    return i32(n);
  }
  // The end is told by the ORDREL event; the caller itself just sees that there is no data.
  if (n == 0) {
    AnnounceEnd(e);
    return PLAT_NET_ERR_NO_DATA;
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK) {
    Rearm(e);
    return PLAT_NET_ERR_NO_DATA;
  }
  const i32 err = -errno;
  Dropped(e, err);
  return err;
}

i32 PLAT_NET_COUNT(u32 ep) {
  std::lock_guard<std::recursive_mutex> g(gS.lock);
  Endpoint* e = Find(ep);
  if (!e) return PLAT_NET_ERR_BAD_REF;
  if (e->fd < 0 || !e->connected) return PLAT_NET_ERR_OUTSTATE;
  int n = 0;
  if (ioctl(e->fd, FIONREAD, &n) != 0) return -errno;
  if (n == 0) {
    // An end or a reset shows as a readable socket with nothing in it.
    u8 b;
    // MSG_PEEK leaves a byte in place if one arrived since the count, so no data is lost; the
    // result is still 0 then, and Rearm has it announced.
    const ssize_t r = recv(e->fd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
    if (r == 0) {
      AnnounceEnd(e);
    } else if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      Dropped(e, -errno);
    } else {
      Rearm(e);
    }
  }
  return n;
}

// Ends only the sending direction; receiving goes on until the other side ends too.
i32 PLAT_NET_SND_ORDREL(u32 ep) {
  std::lock_guard<std::recursive_mutex> g(gS.lock);
  Endpoint* e = Find(ep);
  if (!e) return PLAT_NET_ERR_BAD_REF;
  if (e->fd < 0 || !e->connected) return PLAT_NET_ERR_OUTSTATE;
  if (shutdown(e->fd, SHUT_WR) != 0) return errno == ENOTCONN ? PLAT_NET_ERR_OUTSTATE : -errno;
  // Nothing more can be sent, so an end of flow control is no longer worth announcing.
  e->writeArmed = 0;
  Watch(e);
  return 0;
}

// Resets the connection and drops the socket, but keeps the endpoint, which has to be bound again
// before another connect.
i32 PLAT_NET_SND_DISCONNECT(u32 ep) {
  std::lock_guard<std::recursive_mutex> g(gS.lock);
  Endpoint* e = Find(ep);
  if (!e) return PLAT_NET_ERR_BAD_REF;
  if (e->fd < 0 || e->listening || (!e->connected && !e->connecting)) return PLAT_NET_ERR_OUTSTATE;
  CloseSocket(e, true);
  Post(e, PLAT_NET_EV_DISCONNECT_COMPLETE, 0);
  return 0;
}

i32 PLAT_NET_UNBIND(u32 ep) {
  std::lock_guard<std::recursive_mutex> g(gS.lock);
  Endpoint* e = Find(ep);
  if (!e) return PLAT_NET_ERR_BAD_REF;
  if (e->fd < 0) {
    Post(e, PLAT_NET_EV_UNBIND_COMPLETE, 0);
    return 0;
  }
  // Only a live or starting connection is reset; a listener or an idle bound socket is closed
  // plainly.
  CloseSocket(e, e->connected || e->connecting);
  Post(e, PLAT_NET_EV_UNBIND_COMPLETE, 0);
  return 0;
}

namespace {

// The interface of the default route, else the first one that is up and not
// the loopback.
std::string DefaultInterface() {
  std::ifstream route("/proc/net/route");
  std::string line;
  std::getline(route, line);  // column titles
  while (std::getline(route, line)) {
    char name[64];
    unsigned dest = 1;
    // The second column is the destination in hex, and 0 marks the default route: "eth0 00000000"
    // is taken, "eth0 0000A8C0" is not. The width 63 leaves room for the ending null in name.
    if (std::sscanf(line.c_str(), "%63s %x", name, &dest) == 2 && dest == 0) return name;
  }
  ifaddrs* list = nullptr;
  std::string found;
  if (getifaddrs(&list) == 0) {
    for (ifaddrs* i = list; i; i = i->ifa_next)
      if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET && (i->ifa_flags & IFF_UP) &&
          !(i->ifa_flags & IFF_LOOPBACK)) {
        found = i->ifa_name;
        break;
      }
    freeifaddrs(list);
  }
  return found;
}

}  // namespace

// Results are in host order and stay 0 when nothing is found; either pointer may be null.
void PLAT_NET_DEFAULT_INTERFACE(u32* ip, u32* hardware) {
  const std::string name = DefaultInterface();
  u32 addr = 0, hw = 0;
  ifaddrs* list = nullptr;
  if (!name.empty() && getifaddrs(&list) == 0) {
    for (ifaddrs* i = list; i; i = i->ifa_next)
      if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET && name == i->ifa_name) {
        addr = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
        break;
      }
    freeifaddrs(list);
  }
  if (!name.empty()) {
    std::ifstream f("/sys/class/net/" + name + "/address");
    std::string text;
    unsigned b[6];
    // Keeps the last four of the six bytes: 02:42:ac:11:00:02 gives 0xAC110002.
    if ((f >> text) && std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) == 6)
      hw = (u32(b[2]) << 24) | (u32(b[3]) << 16) | (u32(b[4]) << 8) | u32(b[5]);
  }
  // Replaces the address only, even when no interface was found; the hardware value stays. Text
  // that is not an IPv4 address is ignored.
  if (const char* forced = std::getenv("ZK_NET_LOCAL_IP")) {
    in_addr a{};
    if (inet_pton(AF_INET, forced, &a) == 1) addr = ntohl(a.s_addr);
  }
  if (ip) *ip = addr;
  if (hardware) *hardware = hw;
}

// Fills addrs and masks in step, in host order, and returns how many pairs were written, at most
// max. Loopback is included, unlike in DefaultInterface.
u32 PLAT_NET_INTERFACE_NETWORKS(u32* addrs, u32* masks, u32 max) {
  ifaddrs* list = nullptr;
  u32 n = 0;
  if (!addrs || !masks || getifaddrs(&list) != 0) return 0;
  for (ifaddrs* i = list; i && n < max; i = i->ifa_next)
    if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET && (i->ifa_flags & IFF_UP)) {
      const u32 a = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
      if (!a) continue;
      // Without a netmask the address counts as a network of its own, with all 32 bits set.
      const u32 m = i->ifa_netmask ? ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr) : ~0u;
      addrs[n] = a;
      masks[n++] = m;
    }
  freeifaddrs(list);
  return n;
}

u32 PLAT_NET_INTERFACE_ADDRS(u32* out, u32 max) {
  // Scratch space, because PLAT_NET_INTERFACE_NETWORKS returns 0 when masks is null. With max 0
  // the result is 0 either way.
  std::vector<u32> masks(max);
  return PLAT_NET_INTERFACE_NETWORKS(out, masks.data(), max);
}
