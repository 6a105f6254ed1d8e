// Peers and ears over the network service, and the start and end of the
// endpoints for the layer.
#include "comms/cls/ot.h"

#include <cstring>
#include <new>

#include "comms/cls/pad_internal.h"
#include "core/core/core.h"
#include "core/msg/msg.h"
#include "platform/net/net.h"

using cls::Now;
using cls::NowPlus;

// Head of the list of all peers, newest first. A disposed peer stays in it until FreePeer runs.
OT_PEER* gOT_PEERS = nullptr;
OT_EAR* gOT_EARS = nullptr;

namespace {

ZK_CRITSECT gPeerLock = 0;  // the peer list, every peer's event ring, ears' walks
// Registration of _OT_IDLE, 0 while there is none.
u32 gEngineHook = 0;
// True between _OT_INIT and the end of _OT_KILL. While false, no peer or ear can be created and a
// disposed peer is freed at once.
bool gStarted = false;

struct Locked {
  Locked() { ZK_ASYNC_CRITSECT_ENTER(gPeerLock); }
  ~Locked() { ZK_ASYNC_CRITSECT_LEAVE(gPeerLock); }
};

// True when at least one of the bits is set, not when all are: Has(p, OT_ST_MAY_SEND |
// OT_ST_MAY_RECEIVE) means "open in some direction".
inline bool Has(const OT_PEER* p, u32 bits) { return (p->state.load() & bits) != 0; }
// Set and Clr change bits atomically, because the notifier sets OT_ST_DATA_ARRIVED while the main
// thread works on the other bits.
inline void Set(OT_PEER* p, u32 bits) { p->state.fetch_or(bits); }
inline void Clr(OT_PEER* p, u32 bits) { p->state.fetch_and(~bits); }

// Tells the owner. OT_PEER_DISPOSE clears the hook, so a disposed peer goes on through its closing
// steps without calls to its former owner.
void Hook(OT_PEER* p, u16 message, i32 value = 0, u32 word = 0) {
  if (p->hook) p->hook(p, message, value, word, p->ref);
}

void Log(const char* text, i32 code, const char* where) { ZK_CORE_ERROR(PStr(text), code, PStr(where)); }

// Peers and ears live in lists that the ears' notifier walks: linked and
// unlinked under the peer lock.
template <class N>
void LinkFront(N* n, N** head) {
  Locked g;
  n->prev = nullptr;
  n->next = *head;
  if (*head) (*head)->prev = n;
  *head = n;
}

template <class N>
void Unlink(N* n, N** head) {
  Locked g;
  // The head moves only when n really is the head, so unlinking a node that is in no list leaves
  // the list as it is.
  if (n->prev) n->prev->next = n->next;
  else if (*head == n) *head = n->next;
  if (n->next) n->next->prev = n->prev;
  n->next = n->prev = nullptr;
}

// Opens the peer's endpoint when it has none, with its options.
void OpenEndpoint(OT_PEER* p) {
  if (p->endpoint) return;
  // The endpoint gets the cookie, not the pointer: a notification that comes after the peer is
  // gone finds nothing instead of freed memory.
  p->endpoint = PLAT_NET_OPEN(_OT_PEER_NOTIFY, p->cookie);
  if (!p->endpoint) {
    Log("OT_PEER_CREATE Error", PLAT_NET_ERR_BAD_REF, "OTOpenEndpoint");
    return;
  }
  if ((p->options & OT_OPT_NODELAY) && PLAT_NET_SET_OPTION(p->endpoint, PLAT_NET_OPT_NODELAY, 1) != 0)
    Log("Endpoint Option 'No Delay' failed", -1, "OT_PEER_CREATE");
  if (p->options & OT_OPT_KEEPALIVE) PLAT_NET_SET_OPTION(p->endpoint, PLAT_NET_OPT_KEEPALIVE, OT_TCP_KEEPALIVE_SECONDS);
}

// Destroys the endpoint: no event of it comes any more, queued ones are
// dropped, pending actions and state cleared.
void DestroyEndpoint(OT_PEER* p) {
  if (p->endpoint) PLAT_NET_CLOSE(p->endpoint);
  p->endpoint = 0;
  {
    // The notifier writes the ring and the level flags under this lock, so they are emptied under
    // it too.
    Locked g;
    p->eventCount = p->eventHead = 0;
    p->levelFlags = p->levelReleased = 0;
  }
  // A disposal asked for earlier must outlive the endpoint, or the peer would never be freed.
  p->pending &= OT_PEND_DISPOSE;
  p->state.store(0);
  p->held.clear();
  p->heldPos = 0;
  p->unacked = 0;
}

// Discards the bytes waiting now, and only those.
void FlushInput(OT_PEER* p) {
  if (!p->endpoint) return;
  // The count is taken once, so bytes that arrive during the loop stay. With 10000 waiting the
  // reads ask for 4096, 4096 and 1808.
  i32 n = PLAT_NET_COUNT(p->endpoint);
  u8 scratch[4096];
  while (n > 0) {
    const i32 r = PLAT_NET_RECV(p->endpoint, scratch, u32(n) < sizeof scratch ? u32(n) : u32(sizeof scratch));
    if (r <= 0) break;
    n -= r;
  }
}

// Picks the error the owner sees: the event's own result first, then a user stop, then a timeout,
// and a refusal when none of these applies.
i32 ConnectError(const OT_PEER* p, i32 eventResult) {
  if (eventResult) return eventResult;
  if (Has(p, OT_ST_USER_STOPPED)) return OT_ERR_USER_STOPPED;
  if (Has(p, OT_ST_TIMED_OUT)) return OT_ERR_TIMED_OUT;
  return OT_ERR_REFUSED;
}

void ConnectFailed(OT_PEER* p, i32 error) {
  // Only queues the unbind; a later OT_PEER_IDLE does it, and UnbindDone then destroys the
  // endpoint of an outgoing peer.
  p->pending |= OT_PEND_UNBIND;
  p->lastError = error;
  Clr(p, OT_ST_CONNECTING | OT_ST_TIMER);
  Hook(p, OT_HOOK_CONNECT_FAILED, error);
}

void EndWrite(OT_PEER* p, i32 result) {
  // The write is fully closed before the hook runs, so the owner can start its next write from
  // inside OT_HOOK_WRITE_DONE.
  Clr(p, OT_ST_WRITING);
  p->unacked = 0;
  p->held.clear();
  p->heldPos = 0;
  Hook(p, OT_HOOK_WRITE_DONE, result);
}

// Sends what flow control held back; 0 when the send failed.
void SendHeld(OT_PEER* p) {
  while (p->heldPos < p->held.size()) {
    const i32 n = PLAT_NET_SEND(p->endpoint, p->held.data() + p->heldPos, u32(p->held.size() - p->heldPos));
    // heldPos stays where it is, and the next PLAT_NET_EV_GODATA goes on from there. With 1000
    // bytes held and 600 taken, the next send offers the last 400.
    if (n == PLAT_NET_ERR_FLOW) {
      Log("OT: T_GODATA -> OTSnd -> FlowControl", n, "OT_PEER_HANDLE_EVENT");
      return;
    }
    if (n < 0) {
      EndWrite(p, n);
      return;
    }
    p->heldPos += u32(n);
  }
  // Everything is handed over, but the write is still open: it ends when the released bytes bring
  // unacked to 0.
  p->held.clear();
  p->heldPos = 0;
}

// Reached from the unbind event, or straight from OT_PEER_IDLE when no unbind could be started.
// Clearing OT_ST_BOUND and acceptedCall makes a listener-side peer free for the next call; an
// outgoing peer loses its endpoint instead.
void UnbindDone(OT_PEER* p) {
  if (Has(p, OT_ST_RELEASING)) {
    Clr(p, OT_ST_RELEASING);
    Hook(p, OT_HOOK_DISCONNECTED);
  }
  Clr(p, OT_ST_BOUND);
  p->acceptedCall.store(0);
  if (p->destroyWhenUnbound) DestroyEndpoint(p);
}

// Runs from OT_PEER_IDLE, outside the peer lock. It turns an event into state bits, hook messages
// and pending actions; releases and unbinds are left to the last step of OT_PEER_IDLE.
void HandleEvent(OT_PEER* p, const OT_EVENT& ev) {
  switch (ev.code) {
    case PLAT_NET_EV_BIND_COMPLETE:
      if (ev.result) {
        Clr(p, OT_ST_BOUND);
        p->lastError = ev.result;
        Hook(p, OT_HOOK_BIND_FAILED, ev.result);
      } else {
        Set(p, OT_ST_BOUND);
        Hook(p, OT_HOOK_BOUND);
      }
      // Second half of OT_PEER_CONNECT: the connect can start only once the bind is complete, and
      // its time limit counts from here.
      if (Has(p, OT_ST_CONNECTING)) {
        if (Has(p, OT_ST_BOUND)) {
          Hook(p, OT_HOOK_CONNECTING, 0, p->remotePort);
          p->deadline = NowPlus(OT_CONNECT_SECONDS);
          Set(p, OT_ST_TIMER);
          const i32 r = PLAT_NET_CONNECT(p->endpoint, p->remoteIp, p->remotePort);
          if (r) ConnectFailed(p, r);
        } else {
          // Nothing was bound, so no unbind is queued. The owner gets OT_HOOK_BIND_FAILED and then
          // OT_HOOK_CONNECT_FAILED.
          Clr(p, OT_ST_CONNECTING);
          Hook(p, OT_HOOK_CONNECT_FAILED, ev.result);
        }
      }
      break;
    case PLAT_NET_EV_CONNECT:
      Clr(p, OT_ST_TIMER | OT_ST_CONNECTING);
      // The bits are set before the hooks, so the owner can read and write from inside them.
      Set(p, OT_ST_MAY_SEND | OT_ST_MAY_RECEIVE | OT_ST_BOUND);
      Hook(p, OT_HOOK_CONFIRMED);
      Hook(p, OT_HOOK_CONNECTED, 0, PLAT_NET_PEER_IP(p->endpoint));
      break;
    // OT_ST_DATA_ARRIVED is kept because the notifier sets it ahead of the queue: it may already
    // stand for the first bytes of this connection, and dropping it would lose their OT_HOOK_DATA.
    case PLAT_NET_EV_PASSCON:
      // A listener-side peer starts every connection afresh: nothing of the
      // last one's end is left over.
      p->state.store((p->state.load() & OT_ST_DATA_ARRIVED) | OT_ST_MAY_SEND | OT_ST_MAY_RECEIVE | OT_ST_BOUND);
      p->pending &= OT_PEND_DISPOSE;
      p->nothingToRead = 0;
      p->unacked = 0;
      p->held.clear();
      p->heldPos = 0;
      Hook(p, OT_HOOK_CONNECTED, 0, PLAT_NET_PEER_IP(p->endpoint));
      break;
    case PLAT_NET_EV_DATA:
      // Lets OT_PEER_GET_BYTECOUNT ask the network again. OT_HOOK_DATA itself is raised by
      // OT_PEER_IDLE from OT_ST_DATA_ARRIVED.
      p->nothingToRead = 0;
      ZK_CORE_YIELD_NO_SLEEP();
      break;
    case PLAT_NET_EV_GODATA:
      if (Has(p, OT_ST_WRITING) && p->heldPos < p->held.size()) SendHeld(p);
      break;
    case PLAT_NET_EV_MEMORY_RELEASED:
      if (!Has(p, OT_ST_WRITING)) break;
      if (ev.result) {
        EndWrite(p, ev.result ? ev.result : OT_ERR_RELEASED_FAILED);
        break;
      }
      // Clamped at 0, since unacked is unsigned. After a write of 3000, a release of 1000 leaves
      // 2000, and a further one of 2500 gives 0 and ends the write.
      p->unacked = ev.value >= p->unacked ? 0 : p->unacked - ev.value;
      if (p->unacked == 0) EndWrite(p, 0);
      break;
    case PLAT_NET_EV_ORDREL:
      Clr(p, OT_ST_MAY_RECEIVE);
      Set(p, OT_ST_RELEASING);
      // If this side has already asked to disconnect, both directions are done and the unbind
      // follows; otherwise its own release must go out first. OT_ST_RELEASING makes UnbindDone
      // tell the owner.
      p->pending |= Has(p, OT_ST_DISCONNECT_ASKED) ? OT_PEND_UNBIND : OT_PEND_ORDREL;
      break;
    case PLAT_NET_EV_DISCONNECT:
      if (!Has(p, OT_ST_CONNECTING)) {
        // Skipped when both directions were already closed. Clearing the two bits afterwards is
        // what lets the unbind step run.
        if (Has(p, OT_ST_MAY_SEND | OT_ST_MAY_RECEIVE)) Hook(p, OT_HOOK_DISCONNECTED);
        Clr(p, OT_ST_MAY_SEND | OT_ST_MAY_RECEIVE);
        p->pending |= OT_PEND_UNBIND;
        if (Has(p, OT_ST_WRITING)) EndWrite(p, ev.result);
      } else {
        ConnectFailed(p, ConnectError(p, ev.result));
      }
      break;
    case PLAT_NET_EV_DISCONNECT_COMPLETE:
      if (!Has(p, OT_ST_CONNECTING)) {
        // Completion of the disconnect that OT_PEER_IDLE sends on a user's cancel. The owner is
        // told by UnbindDone, through OT_ST_RELEASING.
        Set(p, OT_ST_RELEASING | OT_ST_BOUND);
        Clr(p, OT_ST_MAY_SEND | OT_ST_MAY_RECEIVE);
        p->pending |= OT_PEND_UNBIND;
      } else {
        ConnectFailed(p, ConnectError(p, 0));
      }
      break;
    case PLAT_NET_EV_UNBIND_COMPLETE:
      UnbindDone(p);
      break;
    default:
      Log("Event ?", i32(ev.code), "OT_PEER_HANDLE_EVENT");
      break;
  }
}

// The events that found the ring full, in the order that keeps a write and
// the end of a connection right.
void HandleLevelEvents(OT_PEER* p) {
  u32 flags, released;
  i32 result;
  {
    // Taken and cleared in one go, so an event that comes during the handling below starts a fresh
    // set for a later pass.
    Locked g;
    flags = p->levelFlags;
    released = p->levelReleased;
    result = p->levelResult;
    p->levelFlags = p->levelReleased = 0;
    p->levelResult = 0;
  }
  if (!flags) return;
  const u32 ep = p->endpoint;
  if (flags & (1u << PLAT_NET_EV_DATA)) HandleEvent(p, {PLAT_NET_EV_DATA, 0, 0});
  // The releases were summed, so 500 and 700 lost to a full ring count here as one of 1200. They
  // go before the disconnect, so that a write whose bytes are all released ends with success.
  if (flags & (1u << PLAT_NET_EV_MEMORY_RELEASED)) HandleEvent(p, {PLAT_NET_EV_MEMORY_RELEASED, 0, released});
  // An owner may reconnect from the write hook; the remaining flags then belong to an endpoint
  // that is gone.
  if (p->endpoint != ep) return;
  if (flags & (1u << PLAT_NET_EV_GODATA)) HandleEvent(p, {PLAT_NET_EV_GODATA, 0, 0});
  if (flags & (1u << PLAT_NET_EV_ORDREL)) HandleEvent(p, {PLAT_NET_EV_ORDREL, 0, 0});
  if (flags & (1u << PLAT_NET_EV_DISCONNECT)) HandleEvent(p, {PLAT_NET_EV_DISCONNECT, result, 0});
}

bool PopEvent(OT_PEER* p, OT_EVENT* out) {
  // The event is copied out and the lock released before it is handled, so its handler does not
  // run under the lock.
  Locked g;
  if (!p->eventCount) return false;
  *out = p->events[p->eventHead];
  p->eventHead = (p->eventHead + 1) % OT_PEER_QUEUE_SIZE;
  --p->eventCount;
  return true;
}

void FreePeer(OT_PEER* p) {
  // Order matters: close the endpoint, withdraw the cookie so the notifier can't find the peer,
  // unlink it from the list the ears walk, and only then free it.
  if (p->endpoint) PLAT_NET_CLOSE(p->endpoint);
  p->endpoint = 0;
  if (p->cookie) ZK_ASYNC_UNREGISTER_COOKIE(p->cookie);
  Unlink(p, &gOT_PEERS);
  delete p;
}

void EarBind(OT_EAR* e) {
  // Only a failure to start shows here. The outcome comes to _OT_EAR_NOTIFY as
  // PLAT_NET_EV_BIND_COMPLETE.
  const i32 r = PLAT_NET_BIND(e->endpoint, e->bindIp, e->bindPort, e->queueLength);
  if (r) Log("OTBind failed", r, "OT_EAR_CREATE");
}

void EarRetryDue(i32, u32 cookie) {
  // The ear may have been killed while the delay ran; its cookie then finds nothing and the retry
  // lapses.
  OT_EAR* e = static_cast<OT_EAR*>(ZK_ASYNC_FIND_COOKIE(cookie));
  if (e && e->endpoint) EarBind(e);
}

}  // namespace

// ---------------------------------------------------------------------------

void _OT_PEER_NOTIFY(u32 cookie, u32 event, i32 result, u32 value) {
  // Can run off the main thread, so it just records the event and wakes the main thread;
  // OT_PEER_IDLE handles it there.
  OT_PEER* p = static_cast<OT_PEER*>(ZK_ASYNC_FIND_COOKIE(cookie));
  if (!p) {
    Log("OT_PEER_NOTIFY peer not found", -i32(event), "_OT_PEER_NOTIFY");
    return;
  }
  if (event == PLAT_NET_EV_DATA) Set(p, OT_ST_DATA_ARRIVED);
  bool lost = false;
  {
    Locked g;
    if (p->eventCount < OT_PEER_QUEUE_SIZE) {
      // The next free slot, wrapped round. Were the size 8, head 6 and count 1 would give slot 7,
      // and count 3 slot 1.
      p->events[(p->eventHead + p->eventCount) % OT_PEER_QUEUE_SIZE] = {event, result, value};
      ++p->eventCount;
    } else if (event == PLAT_NET_EV_DATA || event == PLAT_NET_EV_GODATA || event == PLAT_NET_EV_MEMORY_RELEASED ||
               event == PLAT_NET_EV_ORDREL || event == PLAT_NET_EV_DISCONNECT) {
      // A lost one of these would leave a pipe refusing every write or a dead
      // connection open: they are kept as flags instead.
      p->levelFlags |= 1u << event;
      // Releases add up, as every byte counts towards the end of a write; of several disconnects
      // the last result stays.
      if (event == PLAT_NET_EV_MEMORY_RELEASED) p->levelReleased += value;
      if (event == PLAT_NET_EV_DISCONNECT) p->levelResult = result;
    } else {
      lost = true;
    }
    // Set after the event is stored, while OT_PEER_IDLE clears it before it drains: an event that
    // comes during the drain is either taken then or leaves the flag set for the next pass.
    p->queued.store(1);
  }
  if (lost) Log("OT_PEER_FIFO_EVENT cue Full", i32(event), "_OT_PEER_NOTIFY");
  if (event == PLAT_NET_EV_DATA || event == PLAT_NET_EV_GODATA || event == PLAT_NET_EV_MEMORY_RELEASED) {
    // Under the lock, so that a dispose on the main thread (which removes the
    // hook under it) is never overtaken by a call into a freed owner.
    Locked g;
    // Unlike the other messages, this one reaches the owner on the notifier's thread with the peer
    // lock held, so its handler must be short and fit for that.
    Hook(p, OT_HOOK_WAKE);
  }
  ZK_ASYNC_THREAD_TASK_WAKE_MAIN();
}

OT_PEER* OT_PEER_CREATE(const void*, u32 protocol, u32 options, OT_PEER_HOOK hook, void* ref) {
  // Only TCP endpoints exist on this host.
  if (protocol != OT_TCP || !gStarted) return nullptr;
  OT_PEER* p = new (std::nothrow) OT_PEER();
  if (!p) return nullptr;
  p->protocol = protocol;
  p->options = options;
  p->hook = hook;
  p->ref = ref;
  // The cookie must exist before the endpoint is opened, since the endpoint is given it.
  p->cookie = ZK_ASYNC_REGISTER_COOKIE(p);
  OpenEndpoint(p);
  if (!p->endpoint) {
    // The peer is not in the list yet, so only the cookie and the memory have to be undone.
    ZK_ASYNC_UNREGISTER_COOKIE(p->cookie);
    delete p;
    return nullptr;
  }
  LinkFront(p, &gOT_PEERS);
  return p;
}

u8 OT_PEER_CONNECT(OT_PEER* p, const CLS_ADR* adr) {
  if (!p || !adr) return 0;
  // Drops whatever is left of an earlier connection, its queued events included, so that none is
  // taken for the new one.
  DestroyEndpoint(p);
  OpenEndpoint(p);
  if (!p->endpoint) return 0;
  Set(p, OT_ST_CONNECTING);
  p->options |= OT_OPT_OUTGOING;
  p->destroyWhenUnbound = 1;
  p->remotePort = adr->port;
  // A loopback destination stays loopback, whatever this machine's own
  // address is: traffic meant for this machine never leaves the loopback.
  p->remoteIp = adr->ip[0];
  // A return of 1 means only that the attempt is under way. HandleEvent connects when the bind
  // completes, and the outcome comes through the hook, so the peer must be idled meanwhile.
  const i32 r = PLAT_NET_BIND(p->endpoint, 0, 0, 0);
  if (r && r != PLAT_NET_ERR_ADDR_BUSY) {
    Log("OTBind In OT_PEER_CONNECT failed", r, "OT_PEER_CONNECT");
    Clr(p, OT_ST_CONNECTING);
    return 0;
  }
  return 1;
}

u8 OT_PEER_WRITE(OT_PEER* p, const void* data, u32* count) {
  if (!p || !count || !Has(p, OT_ST_MAY_SEND)) return 0;
  // One write at a time: the next is refused until EndWrite has run. An empty write succeeds
  // without any hook message.
  if (Has(p, OT_ST_WRITING) && *count != 0) return 0;
  if (*count == 0) return 1;
  Set(p, OT_ST_WRITING);
  // Counts the whole write, held bytes included, so OT_HOOK_WRITE_DONE waits until all of it is
  // released.
  p->unacked = *count;
  Hook(p, OT_HOOK_WRITE_STARTED);
  const u8* bytes = static_cast<const u8*>(data);
  const i32 n = PLAT_NET_SEND(p->endpoint, bytes, *count);
  if (n >= 0 || n == PLAT_NET_ERR_FLOW) {
    // The caller may free its bytes once this returns: what is held back is
    // copied.
    const u32 sent = n > 0 ? u32(n) : 0;
    // If 3000 of 5000 bytes are taken, 2000 are held and the count returned is 3000. The caller
    // must not send the rest again: SendHeld does that.
    if (sent < *count) {
      p->held.assign(bytes + sent, bytes + *count);
      p->heldPos = 0;
    }
    *count = sent;
    return 1;
  }
  // The owner gets OT_HOOK_WRITE_DONE with the error before this call returns 0.
  EndWrite(p, n);
  *count = 0;
  return 0;
}

u8 OT_PEER_READ(OT_PEER* p, void* buffer, u32* count) {
  if (!p || !count || !Has(p, OT_ST_MAY_RECEIVE)) return 0;
  const i32 n = PLAT_NET_RECV(p->endpoint, buffer, *count);
  if (n < 0) {
    *count = 0;
    // Spares OT_PEER_GET_BYTECOUNT a network call until the next data event clears the mark.
    if (n == PLAT_NET_ERR_NO_DATA) p->nothingToRead = 1;
    return 0;
  }
  *count = u32(n);
  p->msgComplete = 1;  // a stream has no message ends
  return 1;
}

u32 OT_PEER_GET_BYTECOUNT(OT_PEER* p) {
  if (!p || !Has(p, OT_ST_MAY_RECEIVE) || p->nothingToRead) return 0;
  const i32 n = PLAT_NET_COUNT(p->endpoint);
  if (n < 0) return 0;
  if (n == 0) p->nothingToRead = 1;
  // Capped at 65535: with 70000 bytes waiting the caller sees 65535, and the rest shows in later
  // calls.
  return n > 65535 ? 65535 : u32(n);
}

void OT_PEER_FLUSH(OT_PEER* p) {
  if (p && Has(p, OT_ST_MAY_RECEIVE)) FlushInput(p);
}

u8 OT_PEER_DISCONNECT(OT_PEER* p) {
  if (!p || p->state.load() == 0) return 0;
  // A repeated request counts as success and does not call the hook again.
  if (Has(p, OT_ST_DISCONNECT_ASKED)) return 1;
  Hook(p, OT_HOOK_DISCONNECTED);
  // The release is sent by OT_PEER_IDLE, and only after a write under way has ended, so its held
  // bytes still go out.
  p->pending |= OT_PEND_ORDREL;
  Set(p, OT_ST_DISCONNECT_ASKED);
  return 1;
}

u8 OT_PEER_IDLE(OT_PEER* p) {
  // Must be called again and again, for each call does at most one pending action. A return of 1
  // means that the peer has been freed and the pointer is dead.
  if (!p) return 0;
  // 1. The connect and release timers, and the user's cancel.
  if (Has(p, OT_ST_TIMER) && Has(p, OT_ST_CONNECTING | OT_ST_DISCONNECT_ASKED | OT_ST_RELEASING)) {
    const ZKT now = Now();
    if (ZKT_AFTER(&now, &p->deadline)) {
      FlushInput(p);
      // With both directions cleared, the unbind step below no longer waits for the other side.
      Clr(p, OT_ST_TIMER | OT_ST_MAY_RECEIVE | OT_ST_MAY_SEND);
      Set(p, OT_ST_TIMED_OUT);
      if (Has(p, OT_ST_CONNECTING)) ConnectFailed(p, OT_ERR_TIMED_OUT);
      // A release the other side never answers ends here too.
      else p->pending |= OT_PEND_UNBIND;
    } else if (ZK_CORE_USER_ABORTED()) {
      FlushInput(p);
      Clr(p, OT_ST_TIMER | OT_ST_MAY_RECEIVE | OT_ST_MAY_SEND);
      Set(p, OT_ST_USER_STOPPED);
      // When the disconnect can't be sent, no completion is waited for and the end is queued here.
      if (PLAT_NET_SND_DISCONNECT(p->endpoint) != 0) {
        if (Has(p, OT_ST_CONNECTING)) ConnectFailed(p, OT_ERR_USER_STOPPED);
        else p->pending |= OT_PEND_UNBIND;
      }
    }
  }
  // 2. Queued events, until a handler replaced the endpoint.
  if (p->queued.exchange(0)) {
    ZK_CORE_YIELD_NO_SLEEP();
    const u32 ep = p->endpoint;
    OT_EVENT ev;
    while (p->endpoint == ep && PopEvent(p, &ev)) HandleEvent(p, ev);
    if (p->endpoint == ep) HandleLevelEvents(p);
  }
  // 3. One pending action.
  if (p->pending == 0) {
    // Data is announced only while nothing is pending. The bit is cleared before the hook, so
    // bytes that arrive during it raise another message.
    if (Has(p, OT_ST_DATA_ARRIVED)) {
      Clr(p, OT_ST_DATA_ARRIVED);
      Hook(p, OT_HOOK_DATA);
    }
  } else if ((p->pending & OT_PEND_ORDREL) && !Has(p, OT_ST_WRITING)) {
    FlushInput(p);
    const i32 r = p->endpoint ? PLAT_NET_SND_ORDREL(p->endpoint) : PLAT_NET_ERR_OUTSTATE;
    p->pending &= ~OT_PEND_ORDREL;
    Clr(p, OT_ST_MAY_SEND);
    if (r == 0 || r == PLAT_NET_ERR_OUTSTATE) {
      // Starts the time limit on the other side's answer, which the first step checks.
      p->deadline = NowPlus(OT_RELEASE_SECONDS);
      Set(p, OT_ST_TIMER);
      // Not asked for by this side, so this release answers the other side's and nothing more is
      // awaited.
      if (!Has(p, OT_ST_DISCONNECT_ASKED)) {
        Set(p, OT_ST_RELEASING);
        p->pending |= OT_PEND_UNBIND;
      }
    } else {
      p->pending |= OT_PEND_UNBIND;
    }
    // Queued even if the other side may still send: the unbind step then waits until
    // OT_ST_MAY_RECEIVE is cleared by an event or by the deadline.
    if (!Has(p, OT_ST_MAY_RECEIVE) || r != 0) p->pending |= OT_PEND_UNBIND;
  } else if ((p->pending & OT_PEND_UNBIND) && !Has(p, OT_ST_MAY_SEND | OT_ST_MAY_RECEIVE)) {
    p->pending &= ~OT_PEND_UNBIND;
    Clr(p, OT_ST_TIMER);
    // If no unbind can be started, its end is handled at once.
    if (!p->endpoint || PLAT_NET_UNBIND(p->endpoint) != 0) UnbindDone(p);
  } else if (p->pending == OT_PEND_DISPOSE) {
    // A peer whose endpoint is still bound is kept and tried again on each pass; the log entry is
    // made once.
    if (Has(p, OT_ST_BOUND) && p->endpoint && PLAT_NET_IS_BOUND(p->endpoint)) {
      if (!p->notDestroyedLogged) Log("OT Peer NOT Destroyed", 0, "OT_PEER_IDLE");
      p->notDestroyedLogged = 1;
      return 0;
    }
    FreePeer(p);
    return 1;
  }
  return 0;
}

void OT_PEER_DISPOSE(OT_PEER** pp) {
  if (!pp || !*pp) return;
  OT_PEER* p = *pp;
  {
    Locked g;
    // The notifier calls the hook under the same lock, so once this block is left it makes no more
    // calls to the owner.
    p->hook = nullptr;
  }
  // A connection still up ends with an orderly release first; a connect
  // under way is dropped.
  if (Has(p, OT_ST_CONNECTING)) {
    if (p->endpoint) PLAT_NET_UNBIND(p->endpoint);
    Clr(p, OT_ST_CONNECTING | OT_ST_TIMER | OT_ST_BOUND);
  } else if (Has(p, OT_ST_MAY_SEND | OT_ST_MAY_RECEIVE) && !Has(p, OT_ST_DISCONNECT_ASKED)) {
    p->pending |= OT_PEND_ORDREL;
    Set(p, OT_ST_DISCONNECT_ASKED);
  }
  p->pending |= OT_PEND_DISPOSE;
  {
    // The ears' notifier picks peers by this link under the lock, so from here on no new call is
    // given to this one.
    Locked g;
    p->ear = nullptr;
    p->options &= ~OT_OPT_LINKED;
  }
  *pp = nullptr;
  // After _OT_KILL no idle hook runs that could free it later.
  if (!gStarted) FreePeer(p);
}

u32 OT_PEER_GET_OPT_BUFSIZE() { return 8192; }

u8 OT_PEER_LINK_TO_EAR(OT_PEER* p, OT_EAR* e) {
  if (!p || !e || p->protocol != e->protocol) return 0;
  // Once linked, a free peer can be handed a call by the notifier at any moment.
  Locked g;
  p->ear = e;
  p->options |= OT_OPT_LINKED;
  return 1;
}

// ---------------------------------------------------------------------------

void _OT_EAR_NOTIFY(u32 cookie, u32 event, i32 result, u32) {
  OT_EAR* e = static_cast<OT_EAR*>(ZK_ASYNC_FIND_COOKIE(cookie));
  if (!e) return;
  if (event == PLAT_NET_EV_BIND_COMPLETE) {
    if (result == 0) {
      e->state.fetch_or(OT_ST_BOUND);
    } else if (e->retries.load() < OT_EAR_BIND_RETRIES) {
      // The delay is made on the main thread, by the engine hook.
      e->retries.fetch_add(1);
      e->lastError.store(result);
      e->retryWanted.store(1);
      ZK_ASYNC_THREAD_TASK_WAKE_MAIN();
    } else {
      Log("TCP/IP Port is in use by another process", result, "_OT_EAR_HANDLE_EVENT");
    }
    return;
  }
  if (event != PLAT_NET_EV_LISTEN) return;
  // The first free peer of this ear takes the call; without one the call is
  // refused at once.
  Locked g;
  // acceptedCall reserves a peer from the accept until its unbind. OT_ST_BOUND alone would not do,
  // since it is set only when the main thread handles PLAT_NET_EV_PASSCON, and a second call could
  // come before that.
  for (OT_PEER* p = gOT_PEERS; p; p = p->next) {
    if (p->ear != e || p->protocol != e->protocol || (p->state.load() & OT_ST_BOUND) || p->acceptedCall.load())
      continue;
    if (!p->endpoint || PLAT_NET_IS_BOUND(p->endpoint) || (p->pending & OT_PEND_DISPOSE)) continue;
    // 0 means "no call", so a counter that wraps to 0 is stepped once more.
    p->acceptedCall.store(++e->callSeq ? e->callSeq : ++e->callSeq);
    const i32 r = PLAT_NET_ACCEPT(e->endpoint, p->endpoint);
    if (r == 0) return;
    p->acceptedCall.store(0);
    // No call is waiting any more, so there is nothing to refuse either. After other errors the
    // next free peer is tried.
    if (r == PLAT_NET_ERR_NO_DATA) return;
    Log("OTAccept failed", r, "_OT_EAR_HANDLE_EVENT");
  }
  const i32 r = PLAT_NET_REFUSE(e->endpoint);
  if (r && r != PLAT_NET_ERR_NO_DATA) Log("OTSndDisconnect failed (no pipe)", r, "_OT_EAR_HANDLE_EVENT");
}

OT_EAR* OT_EAR_CREATE(const void*, u32 protocol, const CLS_ADR* adr, u16 queueLength, u32, OT_EAR_HOOK hook,
                      void* ref) {
  if (queueLength == 0 || protocol != OT_TCP || !gStarted) return nullptr;
  OT_EAR* e = new (std::nothrow) OT_EAR();
  if (!e) return nullptr;
  e->protocol = protocol;
  e->queueLength = queueLength;
  e->hook = hook;
  e->ref = ref;
  e->cookie = ZK_ASYNC_REGISTER_COOKIE(e);
  e->endpoint = PLAT_NET_OPEN(_OT_EAR_NOTIFY, e->cookie);
  if (!e->endpoint) {
    ZK_ASYNC_UNREGISTER_COOKIE(e->cookie);
    delete e;
    return nullptr;
  }
  if (PLAT_NET_SET_OPTION(e->endpoint, PLAT_NET_OPT_REUSEADDR, 1) != 0)
    Log("Endpoint Option 'Re-use Addres' failed", -1, "OT_EAR_CREATE");
  if (adr) {
    e->bindPort = adr->port;
    e->bindIp = adr->ip[0];
  }
  LinkFront(e, &gOT_EARS);
  // The ear is returned before the bind is known to have worked; until then OT_EAR_BOUND_PORT
  // gives 0.
  EarBind(e);
  return e;
}

OT_EAR* OT_EAR_FIND_BY_IP_PORT(u32 protocol, u16 port) {
  // Compares the port asked for at creation, not the one the endpoint was bound to.
  for (OT_EAR* e = gOT_EARS; e; e = e->next)
    if (e->protocol == protocol && e->bindPort == port) return e;
  return nullptr;
}

OT_EAR* OT_EAR_FIND_BY_NBP_NAMETYPE(u32, const u8*, const u8*) { return nullptr; }  // no AppleTalk here

u16 OT_EAR_BOUND_PORT(OT_EAR* e) {
  if (!e || !(e->state.load() & OT_ST_BOUND)) return 0;
  return PLAT_NET_LOCAL_PORT(e->endpoint);
}

void OT_EAR_KILL(OT_EAR* e) {
  if (!e) return;
  {
    // Peers outlive their ear, so their links to it are cut before it is freed; their connections
    // are left alone.
    Locked g;
    for (OT_PEER* p = gOT_PEERS; p; p = p->next)
      if (p->ear == e) {
        p->ear = nullptr;
        p->options &= ~OT_OPT_LINKED;
      }
  }
  if (e->endpoint) PLAT_NET_CLOSE(e->endpoint);
  e->endpoint = 0;
  ZK_ASYNC_UNREGISTER_COOKIE(e->cookie);
  Unlink(e, &gOT_EARS);
  delete e;
}

// ---------------------------------------------------------------------------

void _OT_IDLE(u32) {
  for (OT_EAR* e = gOT_EARS; e; e = e->next)
    if (e->retryWanted.exchange(0)) {
      ZKD d{};
      d.seconds = OT_EAR_RETRY_SECONDS;
      // The delay carries the cookie, so killing the ear in the meantime does no harm.
      ZK_ASYNC_NEW_DELAY(nullptr, 0, &d, EarRetryDue, e->cookie);
    }
  // Disposed peers are freed here, since nobody idles them any more.
  for (OT_PEER* p = gOT_PEERS; p;) {
    // Read first, since OT_PEER_IDLE may free p.
    OT_PEER* next = p->next;
    if (p->pending & OT_PEND_DISPOSE) OT_PEER_IDLE(p);
    p = next;
  }
}

u8 _OT_INIT() {
  if (gStarted) return 1;
  // The lock must exist before the network starts, as the notifiers take it. It is created already
  // entered, hence the leave that follows.
  if (!ZK_ASYNC_CRITSECT_ENTER_AND_CREATE(&gPeerLock)) return 0;
  ZK_ASYNC_CRITSECT_LEAVE(gPeerLock);
  if (!PLAT_NET_START()) return 0;
  gStarted = true;
  if (gCLSDATA) {
    PLAT_NET_DEFAULT_INTERFACE(&gCLSDATA->localIp, &gCLSDATA->hardwareAdr);
    // CLS_IS_OWN_IP stops at the first 0 entry, so unused slots must be 0.
    std::memset(gCLSDATA->interfaces, 0, sizeof gCLSDATA->interfaces);
    const u32 n = PLAT_NET_INTERFACE_ADDRS(gCLSDATA->interfaces, CLS_MAX_INTERFACES);
    for (u32 i = 0; i < n; ++i) {
      Str255 text;
      CLS_IP2IPS(gCLSDATA->interfaces[i], text);
      ZK_CORE_MESSAGE(PStr("Listening TCP/IP Nr"), i32(i + 1), text, nullptr, 0, ZK_MSG_LEVEL_INFO);
    }
    gCLSDATA->hostName[0] = 0;
  }
  gEngineHook = ZK_CORE_HOOK_REGISTER_EXTENDED(_OT_IDLE, 0, 3,
                                               PStr("OpenTransport Engine"), 1);
  return 1;
}

void _OT_KILL() {
  if (!gStarted) return;
  // Owners may dispose of peers from this hook: gStarted is still true, so nothing is freed during
  // the walk.
  for (OT_PEER* p = gOT_PEERS; p; p = p->next) OT_PEER_DISCONNECT(p);
  if (gEngineHook) ZK_CORE_HOOK_UNREGISTER(gEngineHook);
  gEngineHook = 0;
  while (gOT_EARS) OT_EAR_KILL(gOT_EARS);
  // Peers still alive lose their endpoints (no notifier runs after this);
  // their owners dispose of them, which frees them at once now.
  PLAT_NET_STOP();
  for (OT_PEER* p = gOT_PEERS; p; p = p->next) {
    // The endpoints ended with the network service; with 0 here a later FreePeer does not close
    // them again.
    p->endpoint = 0;
    p->state.store(0);
    p->pending = 0;
  }
  gStarted = false;
}
