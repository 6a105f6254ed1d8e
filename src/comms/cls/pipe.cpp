// Pipes: the record, the transport table, the transport-independent
// operations, the reconnection timer, data chains and properties.
#include <cstring>
#include <new>

#include "comms/cls/cls.h"
#include "comms/cls/dnr.h"
#include "comms/cls/pad_internal.h"
#include "core/async/async.h"
#include "core/core/core.h"
#include "core/mem/mem.h"
#include "core/str/str.h"
#include "core/time/time.h"
#include "platform/clock/clock.h"

using namespace cls;

// The dummy transport swallows everything while its pipe is open.
u8 _CLS_PIPE_DUMMY_READ(CLS_PIPE* pipe, void*, u32* count) {
  if (count) *count = 0;
  return CLS_PIPE_IS_OPEN(pipe);
}
u8 _CLS_PIPE_DUMMY_WRITE(CLS_PIPE* pipe, const void*, u32*) { return CLS_PIPE_IS_OPEN(pipe); }
u8 _CLS_PIPE_DUMMY_COUNT(CLS_PIPE* pipe, u32* count) {
  if (count) *count = 0;
  return CLS_PIPE_IS_OPEN(pipe);
}
i32 _CLS_PIPE_DUMMY_WDONE(CLS_PIPE*) { return 0; }

namespace {

u8 DummyOpen(CLS_PIPE* pipe, const CLS_ADR*, u8) {
  CLS_PIPE_REPORT_OPENED(pipe);
  return 1;
}
u8 DummyClose(CLS_PIPE* pipe) {
  if (pipe->flags & CLS_PIPE_F_OPEN) {
    pipe->flags &= ~CLS_PIPE_F_OPEN;
    CLS_PIPE_REPORT_CLOSED(pipe);
  }
  return 1;
}

const CLS_TRANSPORT kDummy = {_CLS_PIPE_DUMMY_READ,  _CLS_PIPE_DUMMY_WRITE, _CLS_PIPE_DUMMY_COUNT,
                              _CLS_PIPE_DUMMY_WDONE, nullptr,               DummyOpen,
                              DummyClose,            nullptr,               nullptr,
                              nullptr,               0};

const CLS_TRANSPORT* gTransports[5] = {nullptr, nullptr, nullptr, nullptr, &kDummy};

}  // namespace

void CLS_TRANSPORT_REGISTER(u16 kind, const CLS_TRANSPORT* transport) {
  if (kind >= 1 && kind <= 4) gTransports[kind] = (kind == CLS_KIND_DUMMY && !transport) ? &kDummy : transport;
}

const CLS_TRANSPORT* CLS_TRANSPORT_GET(u16 kind) { return (kind >= 1 && kind <= 4) ? gTransports[kind] : nullptr; }

u32 CLS_PIPE_HANDLE(const CLS_PIPE* pipe) { return pipe ? pipe->handle : 0; }

CLS_PIPE* CLS_PIPE_FROM_HANDLE(u32 handle) {
  return handle ? static_cast<CLS_PIPE*>(ZK_ASYNC_FIND_COOKIE(handle)) : nullptr;
}

void CLS_PIPE_SEND_STATUS(CLS_PIPE* pipe, i16 message) {
  if (pipe && pipe->status) pipe->status(pipe, message, pipe->statusUserData);
}

CLS_PIPE* CLS_PIPE_NEW_EXTENDED(CLS_PIPE** list, u16 kind, CLS_STATUS_PROC status, void* userData, u8 listener,
                                u16 portOrIndex, const u8*, const u8*) {
  if (!list || !CLS_INIT()) return nullptr;
  // A serial pipe becomes a dummy while Command and Option are held.
  if (kind == CLS_KIND_SERIAL && (ZK_CORE_GET_MODKEYS() & (2 | 32)) == (2 | 32)) kind = CLS_KIND_DUMMY;
  const CLS_TRANSPORT* fn = CLS_TRANSPORT_GET(kind);
  if (!fn) return nullptr;
  CLS_PIPE* pipe = new (std::nothrow) CLS_PIPE();
  if (!pipe) return nullptr;
  CLS_ADR_INIT(&pipe->adr);
  MEM_LLD_LINK_BEFORE(pipe, list);
  pipe->kind = kind;
  pipe->status = status;
  pipe->statusUserData = userData;
  pipe->fn = fn;
  pipe->largest = fn->defaultLargest;
  pipe->handle = ZK_ASYNC_REGISTER_COOKIE(pipe);
  if (fn->setup && !fn->setup(pipe, listener, portOrIndex)) {
    CLS_PIPE_KILL(pipe, list);
    return nullptr;
  }
  pipe->largest = CLS_CLAMP_PACKET_SIZE(pipe->largest);
  pipe->defaultLargest = u16(pipe->largest);
  return pipe;
}

CLS_PIPE* CLS_PIPE_NEW(CLS_PIPE** list, u16 kind, CLS_STATUS_PROC status, void* userData, u8 listener, u16 port) {
  return CLS_PIPE_NEW_EXTENDED(list, kind, status, userData, listener, port, nullptr, nullptr);
}

CLS_PIPE* CLS_PIPE_NEW_AND_OPEN(CLS_PIPE** list, CLS_STATUS_PROC status, void* userData, CLS_ADR* adr) {
  if (!adr) return nullptr;
  CLS_PIPE* pipe = CLS_PIPE_NEW(list, adr->transport, status, userData, 0, 0);
  if (pipe && !CLS_PIPE_OPEN(pipe, adr)) {
    CLS_PIPE_KILL(pipe, list);
    return nullptr;
  }
  return pipe;
}

u8 CLS_PIPE_OPEN(CLS_PIPE* pipe, CLS_ADR* adr) {
  if (!pipe || !adr) return 0;
  if (adr->transport == CLS_KIND_TCP && adr->host[0] == 0) return 0;
  if (adr->transport == CLS_KIND_ADSP) adr->resolved = 0;
  if (pipe->fn->open && pipe->fn->open(pipe, adr, 0)) std::memcpy(&pipe->adr, adr, sizeof *adr);
  return CLS_PIPE_IS_OPEN(pipe);
}

namespace {

// The end of the resolve an asynchronous open started: the open goes on, or
// the owner hears status 5. ref is the pipe's handle, so a pipe killed
// meanwhile is not touched.
void OpenResolved(CLS_ADR* adr, u16 result, void* ref) {
  CLS_PIPE* pipe = CLS_PIPE_FROM_HANDLE(u32(reinterpret_cast<uintptr_t>(ref)));
  if (!pipe) return;
  if (result == CLS_DNR_RESOLVED && adr && adr->resolved) {
    if (adr != &pipe->adr) {
      pipe->adr.resolved = 1;
      std::memcpy(pipe->adr.resolvedName, adr->resolvedName, sizeof adr->resolvedName);
      std::memcpy(pipe->adr.ip, adr->ip, sizeof adr->ip);
      std::memcpy(pipe->adr.ipText, adr->ipText, sizeof adr->ipText);
    }
    if (pipe->fn->open && pipe->fn->open(pipe, &pipe->adr, 1)) return;
  }
  pipe->flags &= ~CLS_PIPE_F_OPENING;
  CLS_PIPE_SEND_STATUS(pipe, CLS_ST_CONNECT_FAILED);
}

}  // namespace

u8 CLS_PIPE_OPEN_ASYNC(CLS_PIPE* pipe, CLS_ADR* adr) {
  if (!pipe || !adr) return 0;
  if (pipe->flags & CLS_PIPE_F_OPENING) return 1;
  if (adr->transport == CLS_KIND_TCP && adr->host[0] == 0) return 0;
  if (adr != &pipe->adr) std::memcpy(&pipe->adr, adr, sizeof *adr);
  // An unresolved TCP address is resolved first, without waiting: a name
  // server that does not answer must not stall the caller's pass.
  if (pipe->adr.transport == CLS_KIND_TCP && !pipe->adr.resolved) {
    pipe->flags |= CLS_PIPE_F_OPENING;
    CLS_DNR_RESOLVE_ADRES_CB(&pipe->adr, 0, OpenResolved, reinterpret_cast<void*>(uintptr_t(pipe->handle)));
    return 1;
  }
  return pipe->fn->open ? pipe->fn->open(pipe, &pipe->adr, 1) : 0;
}

namespace {

// Discards what is left of a flush, oldest bytes first, within the pass's
// budget. 1 when nothing is left to discard.
u8 FlushStep(CLS_PIPE* pipe) {
  const u64 start = PLAT_CLOCK_MICROSECONDS();
  u8 scratch[1000];
  while (pipe->flushLeft && CLS_PIPE_IS_OPEN(pipe)) {
    u32 n = 0;
    if (!pipe->fn->count(pipe, &n) || n == 0) {
      pipe->flushLeft = 0;  // what was counted is gone
      break;
    }
    if (n > pipe->flushLeft) n = pipe->flushLeft;
    if (n > sizeof scratch) n = sizeof scratch;
    if (!pipe->fn->read(pipe, scratch, &n) || n == 0) {
      pipe->flushLeft = 0;
      break;
    }
    pipe->flushLeft -= n;
    if (pipe->fn->idle) pipe->fn->idle(pipe);
    if (PLAT_CLOCK_MICROSECONDS() - start >= CLS_PIPE_FLUSH_BUDGET_US) break;
  }
  if (!CLS_PIPE_IS_OPEN(pipe)) pipe->flushLeft = 0;
  return pipe->flushLeft == 0;
}

}  // namespace

u8 CLS_PIPE_READ(CLS_PIPE* pipe, void* buffer, u32* count) {
  if (!pipe || !count) return 0;
  // Bytes a flush has still to discard come before anything new.
  if (pipe->flushLeft && !FlushStep(pipe)) {
    *count = 0;
    return 0;
  }
  if (*count != pipe->lastCount) ZK_CORE_YIELD_NO_SLEEP();
  return pipe->fn->read(pipe, buffer, count);
}

u8 CLS_PIPE_COUNT(CLS_PIPE* pipe, u32* count) {
  if (!pipe) return 0;
  if (pipe->flushLeft && !FlushStep(pipe)) {
    pipe->lastCount = 0;
    if (count) *count = 0;
    return CLS_PIPE_IS_OPEN(pipe);
  }
  u32 n = 0;
  if (pipe->fn->count(pipe, &n)) {
    pipe->lastCount = n;
    if (count) *count = n;
    return 1;
  }
  if (count) *count = 0;
  return 0;
}

u8 CLS_PIPE_IS_WRITE_DONE(CLS_PIPE* pipe) {
  if (!pipe) return 0;
  return pipe->fn->wdone(pipe) != 1;
}

u32 CLS_PIPE_WRITE_EXTENDED(CLS_PIPE* pipe, const void* data, u32 count, u8 wait, u32 seconds) {
  if (!pipe) return 0;
  CLS_PIPE_IDLE(pipe);
  if (!CLS_PIPE_IS_OPEN(pipe) || !data || count == 0) return 0;
  if (pipe->fn->wdone(pipe) != 0) return 0;
  u32 n = count;
  if (!pipe->fn->write(pipe, data, &n)) return 0;
  if (wait) {
    const ZKT deadline = NowPlus(seconds ? seconds : 10);
    while (pipe->fn->wdone(pipe) == 1 && CLS_PIPE_IS_OPEN(pipe)) {
      CLS_PIPE_IDLE(pipe);
      ZK_CORE_YIELD_TO_OS();
      const ZKT now = Now();
      if (ZKT_AFTER(&now, &deadline) || ZK_CORE_USER_ABORTED()) return 0;
    }
  }
  return n;
}

u8 CLS_PIPE_WRITE(CLS_PIPE* pipe, const void* data, u32* count) {
  if (!count) return 0;
  *count = CLS_PIPE_WRITE_EXTENDED(pipe, data, *count, 0, 0);
  return *count != 0;
}

u8 CLS_PIPE_WRITE_SYNC_PSTR(CLS_PIPE* pipe, const u8* text) {
  if (!text) return 0;
  return CLS_PIPE_WRITE_EXTENDED(pipe, text + 1, text[0], 1, 10) != 0;
}

void CLS_PIPE_FLUSH(CLS_PIPE* pipe) {
  if (!pipe) return;
  CLS_PIPE_IDLE(pipe);
  // The bytes waiting now; a peer that keeps sending adds what a later
  // reader gets.
  u32 n = 0;
  if (!CLS_PIPE_IS_OPEN(pipe) || !pipe->fn->count(pipe, &n)) return;
  if (n > pipe->flushLeft) pipe->flushLeft = n;
  FlushStep(pipe);
}

u8 CLS_PIPE_FLUSHING(CLS_PIPE* pipe) { return pipe && pipe->flushLeft ? 1 : 0; }

void CLS_PIPE_FOLLOW_STATUS(CLS_PIPE* pipe, i16 message, u8* open, u32 retrySeconds) {
  switch (message) {
    case CLS_ST_OPENED:
    case CLS_ST_REOPENED:
      *open = 1;
      break;
    case CLS_ST_CLOSED_RECONNECT:  // a loss the pipe itself would retry in 10 s
    case CLS_ST_CLOSED:
    case CLS_ST_CONNECT_FAILED: {
      *open = 0;
      pipe->flags |= CLS_PIPE_F_RECONNECT;
      ZKT at{};
      ZKT_GET(&at);
      ZKT_ADD_SECONDS(&at, retrySeconds);
      pipe->reconnectAt = at;
      break;
    }
    default:
      break;
  }
}

u8 CLS_PIPE_IS_OPEN(const CLS_PIPE* pipe) { return pipe && (pipe->flags & CLS_PIPE_F_OPEN) ? 1 : 0; }

i32 CLS_PIPE_IDLE(CLS_PIPE* pipe) {
  if (!pipe) return 0;
  if ((pipe->flags & CLS_PIPE_F_RECONNECT) && !(pipe->flags & CLS_PIPE_F_OPENING)) {
    const ZKT now = Now();
    if (!ZKT_AFTER(&now, &pipe->reconnectAt)) return 0;
    pipe->adr.resolved = 0;
    pipe->adr.atRetryCount = 15;
    pipe->adr.atRetryInterval = 1;
    // The AppleTalk name look-up never succeeds here, so AppleTalk pipes
    // stay unresolved and are not reopened by this timer.
    if (pipe->kind != CLS_KIND_ADSP) pipe->adr.resolved = 1;
    if (pipe->adr.resolved) CLS_PIPE_OPEN_ASYNC(pipe, &pipe->adr);
    pipe->reconnectAt = NowPlus(10);
    return 0;
  }
  return pipe->fn->idle ? pipe->fn->idle(pipe) : 0;
}

u8 CLS_PIPE_CLOSE(CLS_PIPE* pipe) {
  if (!pipe) return 0;
  const u32 reopen = pipe->flags & CLS_PIPE_F_REOPEN;
  pipe->flags &= ~(CLS_PIPE_F_REOPEN | CLS_PIPE_F_RECONNECT);
  const u8 r = pipe->fn->close ? pipe->fn->close(pipe) : 0;
  pipe->flags |= reopen;
  return r;
}

void CLS_PIPE_KILL(CLS_PIPE* pipe, CLS_PIPE** list) {
  if (!pipe) return;
  if (pipe->fn && pipe->fn->cleanup) {
    CLS_PIPE_CLOSE(pipe);
    pipe->fn->cleanup(pipe);
  }
  CLS_PIPE_CLEAN_PACKET_STATE(pipe);
  pipe->chain.clear();
  if (pipe->handle) {
    CLS_DNR_DETACH(OpenResolved, reinterpret_cast<void*>(uintptr_t(pipe->handle)));
    ZK_ASYNC_UNREGISTER_COOKIE(pipe->handle);
  }
  if (list) MEM_LLD_UNLINK(pipe, list);
  delete pipe;
}

void CLS_PIPE_REPORT_OPENED(CLS_PIPE* pipe) {
  if (!pipe) return;
  pipe->flags |= CLS_PIPE_F_OPEN;
  pipe->pollState = 0;
  pipe->keepAliveAt = Now();
  pipe->flags &= ~CLS_PIPE_F_OPENING;
  if (pipe->flags & CLS_PIPE_F_RECONNECT) {
    pipe->flags &= ~CLS_PIPE_F_RECONNECT;
    CLS_PIPE_SEND_STATUS(pipe, CLS_ST_REOPENED);
  } else {
    CLS_PIPE_SEND_STATUS(pipe, CLS_ST_OPENED);
  }
}

void CLS_PIPE_REPORT_CLOSED(CLS_PIPE* pipe) {
  if (!pipe) return;
  pipe->flags &= ~(CLS_PIPE_F_OPENING | CLS_PIPE_F_OPEN);
  if (pipe->flags & CLS_PIPE_F_RECONNECT) {
    pipe->reconnectAt = NowPlus(10);
    CLS_PIPE_SEND_STATUS(pipe, CLS_ST_CLOSED_RECONNECT);
  } else {
    CLS_PIPE_SEND_STATUS(pipe, CLS_ST_CLOSED);
  }
  CLS_PIPE_CLEAN_PACKET_STATE(pipe);
}

void CLS_PIPE_CLEAN_PACKET_STATE(CLS_PIPE* pipe) {
  if (!pipe) return;
  pipe->peerIp = 0;
  pipe->peerHardware = 0;
  pipe->peerPlatform = 0;
  pipe->peerPsn[0] = pipe->peerPsn[1] = 0;
  pipe->peerPipe = 0;
  pipe->localOffered = 0;
  // A pool pipe serves one peer after another: what the last peer's
  // configuration accepted (encapsulation among it) is not the next one's.
  pipe->flags &= ~(CLS_PIPE_F_LOCAL | CLS_PIPE_F_FILE_COMP | CLS_PIPE_F_FILE_SCRAMBLE | CLS_PIPE_F_MSG_COMP |
                   CLS_PIPE_F_MSG_SCRAMBLE | CLS_PIPE_F_PCKS);
  pipe->pollState = 0;
  pipe->largest = pipe->defaultLargest;
  pipe->outQueue.clear();
  pipe->outQueueBytes = 0;
  pipe->slowConsumer = 0;
  cls::InQueueForget(pipe);
  pipe->inQueue.clear();
  pipe->pollOwed = 0;
  pipe->headerHave = 0;
  pipe->flushLeft = 0;
  pipe->inFlight.reset();
  pipe->receiving.reset();
  pipe->fileRequest.reset();
  FileStateFree(pipe);
}

u8 CLS_PIPE_INSTALL_DATA_CHAIN(CLS_PIPE* pipe, CLS_CHAIN_PROC proc, void* ref, u16 inactive) {
  if (!pipe) return 0;
  pipe->chain.push_back({proc, ref, inactive});
  return 1;
}

u8 CLS_PIPE_UNINSTALL_DATA_CHAIN(CLS_PIPE* pipe, CLS_CHAIN_PROC proc, void* ref) {
  if (!pipe) return 0;
  for (auto it = pipe->chain.begin(); it != pipe->chain.end(); ++it)
    if (it->proc == proc && it->ref == ref) {
      pipe->chain.erase(it);
      return 1;
    }
  return 0;
}

u8 CLS_PIPE_GET_PROPERTY(CLS_PIPE* pipe, u16 property, void* out) {
  if (!pipe || !out) return 0;
  switch (property) {
    case 6:
      std::memcpy(out, &pipe->adr, sizeof pipe->adr);
      return 1;
    case 7:
      CLS_ADR_TO_STRING(&pipe->adr, static_cast<u8*>(out));
      return 1;
    case 8:
      std::memcpy(out, &pipe->peerIp, 4);
      return 1;
    case 9:
      *static_cast<u8*>(out) = u8((pipe->flags & CLS_PIPE_F_MSG_COMP) >> 12);
      return 1;
    case 10:
      *static_cast<u8*>(out) = u8((pipe->flags & CLS_PIPE_F_FILE_COMP) >> 9);
      return 1;
    default:
      return 0;
  }
}

void* CLS_PIPE_GET_USERDATA(const CLS_PIPE* pipe) { return pipe ? pipe->userData : nullptr; }

void CLS_PIPE_SET_USERDATA(CLS_PIPE* pipe, void* value) {
  if (pipe) pipe->userData = value;
}
