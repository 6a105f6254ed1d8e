// Servers: settings, listeners and a fixed pool of pipes per transport,
// served round-robin within a budget; broadcasts; the same-machine handlers
// of clients and servers.
#include <cmath>
#include <cstring>
#include <new>

#include "comms/cls/cls.h"
#include "comms/cls/dnr.h"
#include "comms/cls/pad_internal.h"
#include "comms/cls/srv_internal.h"
#include "comms/cm/cm.h"
#include "core/core/core.h"
#include "core/mem/mem.h"
#include "core/msg/msg.h"
#include "core/str/str.h"

using namespace cls;

// Keeps a linked list of servers, each owning listeners (ears) and a pool of pipes made at init,
// and moves traffic between those pipes and the owner's callbacks. CLS_SERVER_IDLE drives this: it
// idles the ears, walks the pool as a ring and hands the packets of open pipes to the data and
// hook callbacks. Pipes report changes to _CLS_SERVER_STATUS, which sets up a newly opened pipe
// and marks one with input busy, so that the next pass visits it whatever the budget. Packets from
// the same machine come in through the two _AE handlers instead. A server killed inside its own
// pass is freed when that pass ends.
CLS_SERVER* gCLS_SERVERS = nullptr;

namespace {

u8 gLocalHandlers = 0;   // LOCAL_FOR_* installed
// Passes under way over all servers together; the idleDepth of a server counts only its own.
u32 gServerIdleDepth = 0;

// A pool pipe has nothing to do: no mark, nothing in flight or queued,
// nothing half assembled, no bytes at its last count.
bool Quiet(const CLS_PIPE* p) {
  // lastCount is a stored figure, so bytes that came since do not show in it; the CLS_ST_INPUT
  // report covers them by setting busy.
  return !p->busy && !p->inFlight && p->outQueue.empty() && p->inQueue.empty() && !p->receiving && p->lastCount == 0;
}

// Never null for a pipe of the pool: the last one leads back to the head, and a single pipe to
// itself. A walk must therefore stop by comparing with its start.
CLS_PIPE* NextInRing(const CLS_SERVER* s, const CLS_PIPE* p) { return p->next ? p->next : s->pool; }

void AddPoolPipe(CLS_SERVER* s, u16 kind, u16 portOrIndex, const u8* name, const u8* type) {
  CLS_PIPE* p = CLS_PIPE_NEW_EXTENDED(&s->pool, kind, _CLS_SERVER_STATUS, s, 1, portOrIndex, name, type);
  if (!p) return;
  p->flags |= CLS_PIPE_F_SERVER | CLS_PIPE_F_KEEPALIVE;
  // All pipes of the pool point into the server here, so the server has to outlive them.
  p->inHeldShared = &s->inHeld;
}

}  // namespace

void cls::LocalHandlerInstall(u8 which) {
  // One bit per user of the shared local socket: with clients (1) installed, adding servers (2)
  // gives 3 and finds the socket already available.
  if (gLocalHandlers & which) return;
  // A failed installation is tried again with the next client or server.
  if (CLS_LOCAL_AVAILABLE() || CLS_LOCAL_START()) gLocalHandlers |= which;
}

void cls::LocalHandlerRemove(u8 which) {
  if (!(gLocalHandlers & which)) return;
  // From 3, removing clients leaves 2 and the socket stays; removing servers then leaves 0 and
  // stops it.
  gLocalHandlers &= u8(~which);
  if (!gLocalHandlers) CLS_LOCAL_STOP();
}

u8 cls::LocalHandlerInstalled(u8 which) { return (gLocalHandlers & which) ? 1 : 0; }

void cls::LocalHandlerIdle() {
  if (gLocalHandlers) CLS_LOCAL_RECEIVE(nullptr);
}

namespace {

// The pipe a datagram names, or the code to answer: none is "Pipe is NULL".
CLS_PIPE* NamedPipe(const void* bytes, u32 size, const u8* handler, i32* code) {
  *code = -108;
  // The length is tested first because LocalPipeOf gets only the pointer. The code means something
  // only when null is returned; it stays -108 when a pipe is found.
  if (!bytes || size < CLS_PACK_HEADER_SIZE) {
    *code = -50;
    return nullptr;
  }
  CLS_PIPE* pipe = LocalPipeOf(static_cast<const u8*>(bytes));
  if (!pipe) ZK_CORE_ERROR(PStr("Pipe is NULL"), -108, handler);
  return pipe;
}

}  // namespace

i32 _CLS_CLIENT_AE(const void* bytes, u32 size, u32 sender) {
  i32 code = 0;
  CLS_PIPE* pipe = NamedPipe(bytes, size, PStr("_CLS_CLIENT_AE"), &code);
  if (!pipe) return code;
  CLS_CLIENT* c = (gLocalHandlers & LOCAL_FOR_CLIENTS) ? gCLS_CLIENTS : nullptr;
  // The pipe named by the datagram is only compared here; it is used once a client turns out to
  // own it. Without the clients' bit the walk starts at null and ends as not found.
  for (; c && c->pipe != pipe; c = c->next) {
  }
  if (!c) {
    ZK_CORE_ERROR(PStr("Client not Found"), -108, PStr("_CLS_CLIENT_AE"));
    return -108;
  }
  if (!LocalSenderAccepted(pipe, sender)) return -108;
  return LocalDispatch(static_cast<const u8*>(bytes), size, sender, pipe, c->data, c->hook, c->ref);
}

i32 _CLS_SERVER_AE(const void* bytes, u32 size, u32 sender) {
  i32 code = 0;
  CLS_PIPE* pipe = NamedPipe(bytes, size, PStr("_CLS_SERVER_AE"), &code);
  if (!pipe) return code;
  if (!(gLocalHandlers & LOCAL_FOR_SERVERS)) return 0;
  // A pipe that no server owns is answered with 0 and no error report, unlike the client handler,
  // which reports it and answers -108.
  for (CLS_SERVER* s = gCLS_SERVERS; s; s = s->next)
    if (!s->killed && CLS_SERVER_OWNS_PIPE(s, pipe)) {
      if (!LocalSenderAccepted(pipe, sender)) return 0;
      return LocalDispatch(static_cast<const u8*>(bytes), size, sender, pipe, s->data, s->hook, s->ref);
    }
  return 0;
}

void cls::RunServersInWait() {
  if (gServerIdleDepth) return;  // a server's own callback waits: no nested pass over it
  for (CLS_SERVER* s = gCLS_SERVERS; s;) {
    // Read before the pass, which frees s if a callback killed it.
    CLS_SERVER* next = s->next;
    CLS_SERVER_IDLE(s);
    s = next;
  }
}

CLS_SERVER* CLS_SERVER_INIT(CLS_SRV_PREFS* prefs, CLS_DATA_PROC data, CLS_PACKET_HOOK hook, CLS_STATUS_PROC status,
                            CLS_EAR_HOOK earHook, void* ref) {
  if (!prefs || !CLS_INIT()) return nullptr;
  CLS_SERVER* s = new (std::nothrow) CLS_SERVER();
  if (!s) return nullptr;
  // Written to the caller's settings as well as to the copy taken next.
  if (prefs->keepAlive == 0) prefs->keepAlive = 60;
  s->prefs = *prefs;
  s->data = data;
  s->hook = hook;
  s->status = status;
  s->earHook = earHook ? earHook : CLS_SERVER_DEFAULT_EARHOOK;
  s->ref = ref;
  // The budget is the number of quiet pipes visited per pass: 100 TCP pipes give 10, while 20 give
  // 4, which is raised to 5.
  const u16 root = u16(std::sqrt(double(s->prefs.tcpPipes)));
  s->budget = root < 5 ? 5 : root;
  CLS_SRV_PREFS& p = s->prefs;
  if (p.transports & CLS_SRV_ADSP) {
    CLS_EAR_NEW(&s->ears, s->earHook, CLS_KIND_ADSP, p.atName, p.atType, s, 0, p.atPipes);
    for (u16 i = 0; i < p.atPipes; ++i) AddPoolPipe(s, CLS_KIND_ADSP, 0, p.atName, p.atType);
  }
  if (p.transports & CLS_SRV_TCP) {
    Str255 text;
    CLS_GET_LOCAL_IPADR(text, nullptr);
    std::memset(p.ipText, 0, sizeof p.ipText);
    std::memcpy(p.ipText, text, text[0] + 1u < sizeof p.ipText ? text[0] + 1u : sizeof p.ipText);
    // The listener comes first because CLS_PIPE_TCP_INIT links a listening pipe to the ear it
    // finds by port. Without a listener no TCP pipes are made.
    if (CLS_EAR_NEW(&s->ears, s->earHook, CLS_KIND_TCP, nullptr, nullptr, s, p.tcpPort, p.tcpPipes))
      for (u16 i = 0; i < p.tcpPipes; ++i) AddPoolPipe(s, CLS_KIND_TCP, p.tcpPort, nullptr, nullptr);
  }
  if (p.transports & CLS_SRV_SERIAL) {
    if (C_SYSTEM_REC* sys = C_GETSYSPTR()) sys->serving = 1;
    const u16 n = p.serialPipes < 92 ? p.serialPipes : 92;
    for (u16 i = 0; i < n; ++i) AddPoolPipe(s, CLS_KIND_SERIAL, p.serialPorts[i], nullptr, nullptr);
  }
  *prefs = s->prefs;
  LocalHandlerInstall(LOCAL_FOR_SERVERS);
  // Linked last, so waits and local datagrams, which walk this list, do not meet a half-built
  // server.
  MEM_LLD_LINK_END(s, &gCLS_SERVERS);
  return s;
}

namespace {

// The server goes last: its pipes hold it as the reference of their status reports and point at
// its inHeld.
void FreeServer(CLS_SERVER* s) {
  while (s->ears) CLS_EAR_KILL(s->ears, &s->ears);
  while (s->pool) CLS_PIPE_KILL(s->pool, &s->pool);
  delete s;
}

}  // namespace

u8 CLS_SERVER_IDLE(CLS_SERVER* s) {
  if (!s || s->killed) return 0;
  ++gServerIdleDepth;
  ++s->idleDepth;
  CLS_EARS_IDLE(s->ears);
  u32 budget = s->budget ? s->budget : s->prefs.tcpPipes;
  u8 any = 0;
  // Starts where the quiet round stopped in the last pass, or at the head when there is no cursor
  // yet.
  CLS_PIPE* start = s->cursor ? s->cursor : s->pool;
  CLS_PIPE* p = start;
  while (p && !s->killed) {
    CLS_PIPE* next = NextInRing(s, p);
    bool visit = true;
    // Taken before the pipe is idled, since idling can change every field that Quiet looks at.
    const bool quiet = Quiet(p);
    if (quiet) {
      if (budget == 0) visit = false;
      else --budget;
    }
    if (visit) {
      // Cleared before idling, so that an input report made during the idle sets it again and the
      // mark lasts until the next pass.
      p->busy = 0;
      CLS_PIPE_IDLE(p);
      if (CLS_PIPE_IS_OPEN(p) && CLS_PROCESS_PIPE_PACKETS(p, s->data, s->hook, s->ref)) {
        p->busy = 1;
        any = 1;
      }
      // The quiet round goes on from here in the next call.
      if (quiet || budget) s->cursor = next;
    }
    p = next;
    if (p == start) break;
  }
  --gServerIdleDepth;
  // Only the outermost pass over this server frees it; an inner one still has pipes being walked
  // above it. The caller must not use s afterwards if it was killed.
  if (--s->idleDepth == 0 && s->killed) {
    FreeServer(s);
    return 1;
  }
  if (any) ZK_CORE_YIELD_NO_SLEEP();
  return any;
}

void CLS_SERVER_KILL(CLS_SERVER* s) {
  if (!s || s->killed) return;
  // Unlinked at once even when freeing has to wait, so no wait or local datagram finds the server
  // any more.
  MEM_LLD_UNLINK(s, &gCLS_SERVERS);
  if (!gCLS_SERVERS) LocalHandlerRemove(LOCAL_FOR_SERVERS);
  if (s->idleDepth) {
    // Its pass is under way: the pipes it walks stay until the pass ends,
    // and from here on nothing reaches the owner that killed it.
    s->killed = 1;
    s->data = nullptr;
    s->hook = nullptr;
    s->status = nullptr;
    s->ref = nullptr;
    return;
  }
  FreeServer(s);
}

u8 CLS_SERVER_OWNS_PIPE(const CLS_SERVER* s, const CLS_PIPE* pipe) {
  if (!s || !pipe) return 0;
  // Compares pointers only and never reads through pipe, so it can be asked about a pipe that may
  // be gone.
  for (const CLS_PIPE* p = s->pool; p; p = p->next)
    if (p == pipe) return 1;
  return 0;
}

u8 CLS_SERVER_SEND(CLS_SERVER* s, CLS_PIPE* pipe, const void* data, u32 type, u32 size) {
  // A null pipe means a broadcast to CLS_SERVER_SEND_EXTENDED, so it is refused here.
  if (!pipe) return 0;
  return CLS_SERVER_SEND_EXTENDED(s, pipe, data, type, size, 0, 0, nullptr);
}

u8 CLS_SERVER_SEND_EXTENDED(CLS_SERVER* s, CLS_PIPE* pipe, const void* data, u32 type, u32 size, u8 front,
                            u8 replace, CLS_PAD_COMPARE compare) {
  if (!s) return 0;
  if (pipe) {
    if (!CLS_SERVER_OWNS_PIPE(s, pipe) || !CLS_PIPE_IS_OPEN(pipe)) return 0;
    return CLS_PAD_MAKE_EXTENDED(&pipe->outQueue, pipe, data, size, type, u16(pipe->largest), 0, front, replace,
                                 compare);
  }
  // A broadcast answers with the result of the last open pipe in the pool, and with 0 when none is
  // open.
  u8 result = 0;
  for (CLS_PIPE* p = s->pool; p; p = p->next)
    if (CLS_PIPE_IS_OPEN(p))
      result = CLS_PAD_MAKE_EXTENDED(&p->outQueue, p, data, size, type, u16(p->largest), 0, front, replace, compare);
  return result;
}

// Tells whether the address leads back to this server: its TCP port on one of this machine's own
// addresses. An unresolved address is resolved in place.
u8 CLS_SERVER_IS_ADRES_OK(CLS_SERVER* s, CLS_ADR* adr) {
  if (!s || !adr || adr->transport != CLS_KIND_TCP) return 0;
  if (!(s->prefs.transports & CLS_SRV_TCP)) return 0;
  if (!adr->resolved && !CLS_DNR_RESOLVE_ADRES(adr, 0)) return 0;
  // A port 0 in the settings listens wherever the system put it.
  u16 port = s->prefs.tcpPort;
  if (!port)
    for (CLS_EAR* e = s->ears; e; e = e->next)
      if (e->kind == CLS_KIND_TCP) port = e->boundPort;
  if (adr->port != port) return 0;
  CLS_GET_LOCAL_IPADR(nullptr, nullptr);
  return CLS_IS_OWN_IP(adr->ip[0]);
}

void CLS_SERVER_DEFAULT_EARHOOK(CLS_EAR*, void*, i16) {}

void _CLS_SERVER_STATUS(CLS_PIPE* pipe, i16 message, void* ref) {
  CLS_SERVER* s = static_cast<CLS_SERVER*>(ref);
  if (!s || !pipe) return;
  if (message == CLS_ST_OPENED) {
    const CLS_SRV_PREFS& p = s->prefs;
    // The old bits go first, because the settings are or-ed in and could not switch off an option
    // left from before.
    pipe->flags &= ~(CLS_PIPE_F_FILE_COMP | CLS_PIPE_F_FILE_SCRAMBLE | CLS_PIPE_F_MSG_COMP | CLS_PIPE_F_MSG_SCRAMBLE);
    // Compression is a two-bit value inside the flags: file compression 2 becomes 2 << 9 = 1024,
    // message compression 1 becomes 1 << 12 = 4096.
    pipe->flags |= CLS_PIPE_F_SERVER | (u32(p.fileCompression & 3) << 9) |
                   (p.fileScrambled ? u32(CLS_PIPE_F_FILE_SCRAMBLE) : 0u) | (u32(p.msgCompression & 3) << 12) |
                   (p.msgScrambled ? u32(CLS_PIPE_F_MSG_SCRAMBLE) : 0u);
    pipe->keepAlive = p.keepAlive;
    CLS_CONFIG config{};
    config.version = CLS_PROTOCOL_VERSION;
    config.fileCompression = p.fileCompression;
    config.fileScrambled = p.fileScrambled;
    config.msgCompression = p.msgCompression;
    config.msgScrambled = p.msgScrambled;
    config.platform = CLS_PLATFORM_MAC;
    config.hardwareAdr = CLS_GET_HARDWARE_ADR(nullptr);
    config.keepAlive = p.keepAlive;
    config.largestPacket = pipe->largest;
    // Comes before the configuration is sent, so whatever the offer writes into config goes out
    // with it.
    if (p.sameMachine && LocalHandlerInstalled(LOCAL_FOR_SERVERS)) CLS_LOCAL_OFFER(pipe, &config);
    CLS_PAD_SND_CONFIG(pipe, &config);
    CLS_PAD_SND_APP_CONFIG(pipe);
    CLS_PAD_SND_POLL(pipe);
  } else if (message == CLS_ST_INPUT || message == CLS_ST_WRITE_DONE) {
    ZK_CORE_YIELD_NO_SLEEP();
    pipe->busy = 1;
  }
  // Status 15 comes on the poller thread, which has woken the main loop
  // already; the data-arrived report that follows on the main thread (status
  // 6) marks the pipe busy. Nothing of the server is touched from there.
  if (s->status) s->status(pipe, message, s->ref);
}
