// The TCP/IP transport: pipe requests become peer calls, peer hook messages
// become the pipe's opened and closed reports and status messages.
#include "comms/cls/tcp.h"

#include <new>

#include "comms/cls/dnr.h"
#include "comms/cls/pad_internal.h"
#include "core/core/core.h"
#include "core/mem/mem.h"

using cls::Now;
using cls::NowPlus;

namespace {

// Ties pipes and ears to the OT peers and endpoints that do the TCP work. Requests arrive through
// the kTcp table, and each finds its CLS_TCP_BLOCK in pipe->transport. The peer answers through
// _CLS_PIPE_TCP_HOOK, which turns its messages into pipe flags, status reports and the block's
// openState and writeState; opening, closing and write-done read those two fields while idling the
// peer. An ear has to exist before listening pipes are set up, since they are linked to it by
// port.
CLS_TCP_BLOCK* Of(CLS_PIPE* pipe) { return pipe ? static_cast<CLS_TCP_BLOCK*>(pipe->transport) : nullptr; }

u8 Setup(CLS_PIPE* pipe, u8 listener, u16 port) { return CLS_PIPE_TCP_INIT(pipe, listener, port); }

u8 Open(CLS_PIPE* pipe, const CLS_ADR* adr, u8 async) {
  // The asynchronous way takes ip[0] as it stands, so the address must be resolved already. The
  // waiting way may resolve it in place and therefore works on a copy.
  if (async) return CLS_PIPE_TCP_OPEN_ASYNC(pipe, adr->ip[0], adr->port);
  CLS_ADR copy = *adr;
  return CLS_PIPE_TCP_OPEN(pipe, &copy);
}

// peerIp is set on connection and zeroed after a disconnection, so the answer counts only while
// the pipe is open.
u8 PeerIsLocal(CLS_PIPE* pipe) { return CLS_IS_OWN_IP(pipe->peerIp); }

// The last entry is the default largest packet; CLS_PIPE_TCP_INIT puts the peer's buffer size into
// pipe->largest.
const CLS_TRANSPORT kTcp = {CLS_PIPE_TCP_READ, CLS_PIPE_TCP_WRITE, CLS_PIPE_TCP_COUNT, CLS_PIPE_TCP_WDONE,
                            Setup,             Open,               CLS_PIPE_TCP_CLOSE, CLS_PIPE_TCP_IDLE,
                            CLS_PIPE_TCP_KILL, PeerIsLocal,        8192};

// Waits, yielding to the system and idling the pipe, while cond holds, the
// user does not cancel and the seconds have not passed.
template <class Cond>
void WaitWhile(CLS_PIPE* pipe, u32 seconds, Cond cond) {
  // The condition is tested before the first yield, so nothing is waited for if it is already
  // false. Idling the pipe runs the peer, whose hook changes the state that the condition reads.
  const ZKT deadline = NowPlus(seconds);
  while (cond()) {
    ZK_CORE_YIELD_TO_OS();
    CLS_PIPE_TCP_IDLE(pipe);
    const ZKT now = Now();
    if (ZKT_AFTER(&now, &deadline) || ZK_CORE_USER_ABORTED()) break;
  }
}

}  // namespace

void CLS_PIPE_TCP_REGISTER() { CLS_TRANSPORT_REGISTER(CLS_KIND_TCP, &kTcp); }

u8 CLS_PIPE_TCP_INIT(CLS_PIPE* pipe, u8 listener, u16 port) {
  if (!pipe || !CLS_TCPIP_AVAILABLE()) return 0;
  CLS_TCP_BLOCK* b = new (std::nothrow) CLS_TCP_BLOCK{};
  if (!b) return 0;
  // The hook gets the pipe as its reference, but ignores messages as long as pipe->transport is
  // null, which is set only after the peer exists.
  b->peer = OT_PEER_CREATE(nullptr, OT_TCP, OT_OPT_KEEPALIVE | OT_OPT_NODELAY, _CLS_PIPE_TCP_HOOK, pipe);
  if (!b->peer) {
    delete b;
    return 0;
  }
  pipe->transport = b;
  if (listener) {
    OT_PEER_LINK_TO_EAR(b->peer, OT_EAR_FIND_BY_IP_PORT(OT_TCP, port));
    pipe->flags |= CLS_PIPE_F_LISTENER;
  } else {
    pipe->flags &= ~CLS_PIPE_F_LISTENER;
  }
  pipe->largest = OT_PEER_GET_OPT_BUFSIZE();
  return 1;
}

u8 CLS_PIPE_TCP_OPEN_ASYNC(CLS_PIPE* pipe, u32 ip, u16 port) {
  CLS_TCP_BLOCK* b = Of(pipe);
  if (!b || CLS_PIPE_IS_OPEN(pipe)) return 0;
  // 1 means an attempt is under way. It is set before the connect call so that it cannot overwrite
  // an outcome stored by the hook.
  b->openState = 1;
  CLS_ADR a;
  CLS_ADR_INIT(&a);
  a.transport = CLS_KIND_TCP;
  a.ip[0] = ip;
  a.port = port;
  if (OT_PEER_CONNECT(b->peer, &a)) {
    // Marked at once, so that the pipe's idle runs the peer from now on
    // (a pending reconnection idles nothing else).
    pipe->flags |= CLS_PIPE_F_OPENING;
    return 1;
  }
  b->openState = 0;
  return 0;
}

i32 CLS_PIPE_TCP_OPEN_ASYNC_TEST(CLS_PIPE* pipe) {
  CLS_TCP_BLOCK* b = Of(pipe);
  if (!b) return 0;
  // Polling is what moves the attempt on. The result is 1 while it runs, 0 when nothing is
  // pending, and otherwise the failure code.
  OT_PEER_IDLE(b->peer);
  return b->openState;
}

u8 CLS_PIPE_TCP_OPEN(CLS_PIPE* pipe, CLS_ADR* adr) {
  CLS_TCP_BLOCK* b = Of(pipe);
  if (!b || !adr || CLS_PIPE_IS_OPEN(pipe)) return 0;
  if (!adr->resolved && !CLS_DNR_RESOLVE_ADRES(adr, 0)) return 0;
  if (!CLS_PIPE_TCP_OPEN_ASYNC(pipe, adr->ip[0], adr->port)) return 0;
  const ZKT deadline = NowPlus(CLS_TCP_OPEN_SECONDS);
  while (CLS_PIPE_TCP_OPEN_ASYNC_TEST(pipe) == 1) {
    ZK_CORE_YIELD_TO_OS();
    const ZKT now = Now();
    if (ZKT_AFTER(&now, &deadline) || ZK_CORE_USER_ABORTED()) break;
  }
  // openState is 0 after OT_HOOK_CONFIRMED too, not only after a connection, so the pipe itself is
  // asked.
  return CLS_PIPE_IS_OPEN(pipe);
}

u8 CLS_PIPE_TCP_CLOSE(CLS_PIPE* pipe) {
  CLS_TCP_BLOCK* b = Of(pipe);
  if (!b || !CLS_PIPE_IS_OPEN(pipe)) return 1;
  OT_PEER_DISCONNECT(b->peer);
  // Gives a write in flight time to leave: the wait ends when the hook reports it done or failed,
  // the pipe closes, the time is up or the user cancels.
  WaitWhile(pipe, CLS_TCP_CLOSE_SECONDS, [&] { return b->writeState == 1 && CLS_PIPE_IS_OPEN(pipe); });
  b->writeState = 0;
  return 1;
}

void CLS_PIPE_TCP_KILL(CLS_PIPE* pipe) {
  CLS_TCP_BLOCK* b = Of(pipe);
  if (!b) return;
  // Closing needs the peer, and the block must last until the peer is disposed of, because the
  // hook writes to it. With transport null afterwards, later calls find no block and do nothing.
  CLS_PIPE_TCP_CLOSE(pipe);
  OT_PEER_DISPOSE(&b->peer);
  delete b;
  pipe->transport = nullptr;
}

u8 CLS_PIPE_TCP_READ(CLS_PIPE* pipe, void* buffer, u32* count) {
  CLS_TCP_BLOCK* b = Of(pipe);
  return b ? OT_PEER_READ(b->peer, buffer, count) : 0;
}

u8 CLS_PIPE_TCP_WRITE(CLS_PIPE* pipe, const void* data, u32* count) {
  CLS_TCP_BLOCK* b = Of(pipe);
  if (!b) return 0;
  // Data for a closed pipe is dropped and reported as taken, with *count unchanged.
  if (!CLS_PIPE_IS_OPEN(pipe)) return 1;
  // Kept because the peer may lower *count: if 5000 bytes are asked and it reports 3000, the
  // caller still sees 5000. CLS_PIPE_TCP_WDONE tells when the write has finished.
  const u32 asked = count ? *count : 0;
  const u8 r = OT_PEER_WRITE(b->peer, data, count);
  // What flow control held back goes out later from the peer's copy: to the
  // pipe the whole write was taken.
  if (r && count) *count = asked;
  return r;
}

u8 CLS_PIPE_TCP_COUNT(CLS_PIPE* pipe, u32* count) {
  CLS_TCP_BLOCK* b = Of(pipe);
  if (count) *count = b ? OT_PEER_GET_BYTECOUNT(b->peer) : 0;
  return 1;
}

i32 CLS_PIPE_TCP_WDONE(CLS_PIPE* pipe) {
  CLS_TCP_BLOCK* b = Of(pipe);
  if (!b) return 0;
  // Idled first, since this can bring the hook message that ends the write.
  OT_PEER_IDLE(b->peer);
  if (!CLS_PIPE_IS_OPEN(pipe)) return 0;
  // 0 is done, 1 is still going and a negative value is the failure itself. Any other positive
  // code becomes -1, so that 7 is not taken for a pending write, while -3 passes unchanged.
  return b->writeState == 0 || b->writeState == 1 ? b->writeState : (b->writeState < 0 ? b->writeState : -1);
}

i32 CLS_PIPE_TCP_IDLE(CLS_PIPE* pipe) {
  CLS_TCP_BLOCK* b = Of(pipe);
  return b ? OT_PEER_IDLE(b->peer) : 0;
}

void _CLS_PIPE_TCP_HOOK(OT_PEER* peer, u16 message, i32 value, u32 word, void* ref) {
  CLS_PIPE* pipe = static_cast<CLS_PIPE*>(ref);
  CLS_TCP_BLOCK* b = Of(pipe);
  if (!pipe || !b) return;
  switch (message) {
    case OT_HOOK_CONNECT_FAILED:
      pipe->flags &= ~CLS_PIPE_F_OPENING;
      // During a reconnection the failure is not reported; the next attempt is set for 5 seconds
      // later.
      if (pipe->flags & CLS_PIPE_F_RECONNECT)
        pipe->reconnectAt = NowPlus(5);
      else
        CLS_PIPE_SEND_STATUS(pipe, CLS_ST_CONNECT_FAILED);
      // A failure without a code becomes -1, because 0 would read as no failure.
      b->openState = value ? value : -1;
      break;
    case OT_HOOK_CONFIRMED:
      pipe->flags &= ~CLS_PIPE_F_OPENING;
      b->openState = 0;
      break;
    case OT_HOOK_CONNECTING:
      pipe->flags |= CLS_PIPE_F_OPENING;
      b->openState = 1;
      break;
    case OT_HOOK_CONNECTED:
      // A write state left from an earlier connection must not count for this one.
      b->writeState = 0;
      b->openState = 0;
      pipe->peerIp = word;
      CLS_PIPE_REPORT_OPENED(pipe);  // clears a pending reconnection
      break;
    case OT_HOOK_DISCONNECTED:
      // A second disconnect message for the same connection ends here, so the close is reported
      // once.
      if (!CLS_PIPE_IS_OPEN(pipe)) break;
      pipe->flags &= ~CLS_PIPE_F_OPEN;
      // Only a connection that ended without being asked to is taken up again. The flag is set
      // before the report, so a status callback can already see it.
      if ((pipe->flags & CLS_PIPE_F_REOPEN) && !(peer->state.load() & OT_ST_DISCONNECT_ASKED))
        pipe->flags |= CLS_PIPE_F_RECONNECT;
      CLS_PIPE_REPORT_CLOSED(pipe);
      pipe->peerIp = 0;
      b->writeState = 0;
      b->openState = 0;
      break;
    case OT_HOOK_DATA:
      CLS_PIPE_SEND_STATUS(pipe, CLS_ST_INPUT);
      break;
    case OT_HOOK_WRITE_STARTED:
      b->writeState = 1;
      break;
    case OT_HOOK_WRITE_DONE:
      // 0 is success; any other value is kept as the failure that CLS_PIPE_TCP_WDONE returns.
      b->writeState = value;
      CLS_PIPE_SEND_STATUS(pipe, value == 0 ? CLS_ST_WRITE_DONE : CLS_ST_WRITE_FAILED);
      break;
    case OT_HOOK_WAKE:
      CLS_PIPE_SEND_STATUS(pipe, CLS_ST_WAKE);
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------

u8 CLS_EAR_TCP_INIT(CLS_EAR* ear, u16 port, u16 poolSize) {
  if (!ear || !CLS_TCPIP_AVAILABLE()) return 0;
  // An ear without a pool succeeds but has no endpoint, which is why the kill and idle functions
  // test for one.
  if (poolSize == 0) return 1;
  CLS_ADR a;
  CLS_ADR_INIT(&a);
  a.transport = CLS_KIND_TCP;
  a.port = port;
  ear->endpoint = OT_EAR_CREATE(nullptr, OT_TCP, &a, poolSize, 0, nullptr, ear);
  return ear->endpoint ? 1 : 0;
}

void CLS_EAR_TCP_KILL(CLS_EAR* ear) {
  if (!ear || !ear->endpoint) return;
  OT_EAR_KILL(static_cast<OT_EAR*>(ear->endpoint));
  ear->endpoint = nullptr;
}

// ---------------------------------------------------------------------------

CLS_EAR* CLS_EAR_NEW(CLS_EAR** list, CLS_EAR_HOOK hook, u16 kind, const u8* atName, const u8* atType, void* owner,
                     u16 port, u16 poolSize) {
  if (!list || !CLS_INIT()) return nullptr;
  // Other kinds must stop here, because the code below treats whatever is not TCP as ADSP.
  if (kind != CLS_KIND_TCP && kind != CLS_KIND_ADSP) return nullptr;
  CLS_EAR* ear = new (std::nothrow) CLS_EAR();
  if (!ear) return nullptr;
  ear->owner = owner;
  ear->kind = kind;
  ear->hook = hook;
  const u8 ok = kind == CLS_KIND_TCP ? CLS_EAR_TCP_INIT(ear, port, poolSize)
                                     : CLS_EAR_ADSP_INIT(ear, atName, atType, poolSize);
  if (!ok) {
    delete ear;
    return nullptr;
  }
  // Linked only once its endpoint is set up, so a failed ear never shows in the list. The hook is
  // not called here; CLS_EAR_TCP_IDLE reports the port later.
  MEM_LLD_LINK_END(ear, list);
  return ear;
}

void CLS_EAR_KILL(CLS_EAR* ear, CLS_EAR** list) {
  if (!ear) return;
  if (ear->kind == CLS_KIND_TCP) CLS_EAR_TCP_KILL(ear);
  else CLS_EAR_ADSP_KILL(ear);
  // The list may be null for an ear that was never linked.
  if (list) MEM_LLD_UNLINK(ear, list);
  delete ear;
}

i32 CLS_EAR_TCP_IDLE(CLS_EAR* ear) {
  // A known boundPort ends the work, so the port is reported once. If the settings say 0 and the
  // system picks 49152, the first idle that sees it stores it and calls the hook; later ones
  // return here.
  if (!ear || ear->kind != CLS_KIND_TCP || !ear->endpoint || ear->boundPort) return 0;
  const u16 port = OT_EAR_BOUND_PORT(static_cast<OT_EAR*>(ear->endpoint));
  if (!port) return 0;
  ear->boundPort = port;
  // The port is stored before the call, so the hook can read it. The ear is not touched
  // afterwards, as the hook may have ended it.
  if (ear->hook) ear->hook(ear, ear->owner, 5);
  return 0;
}

i32 CLS_EARS_IDLE(CLS_EAR* list) {
  for (CLS_EAR* ear = list; ear;) {
    CLS_EAR* next = ear->next;  // an ear hook may end its owner's listeners
    if (ear->kind == CLS_KIND_TCP) CLS_EAR_TCP_IDLE(ear);
    else CLS_EAR_ADSP_IDLE(ear);
    ear = next;
  }
  return 0;
}
