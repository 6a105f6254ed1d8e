// Clients: one outgoing connection each, its packet pass, the request that
// waits for its reply, and the close that lets queued messages go first.
#include <cstring>
#include <new>

#include "comms/cls/cls.h"
#include "comms/cls/dnr.h"
#include "comms/cls/pad_internal.h"
#include "comms/cls/srv_internal.h"
#include "core/core/core.h"
#include "core/mem/mem.h"
#include "core/res/res.h"
#include "gui/mouse/mouse.h"
#include "gui/stddlg/stddlg.h"

using namespace cls;

// Holds each client from CLS_CLIENT_INIT until CLS_CLIENT_KILL. Once it is empty, the kill also
// removes the local handler.
CLS_CLIENT* gCLS_CLIENTS = nullptr;

namespace {

// A pipe reopens automatically, and polls for keep-alive unless AppleTalk.
void TakeOpenedPipe(CLS_CLIENT* c, const CLS_ADR* adr) {
  if (c->pipe && adr->transport != CLS_KIND_ADSP) c->pipe->flags |= CLS_PIPE_F_KEEPALIVE;
}

// Answers 1 only when this call made the pipe. 0 means either that one was there already or that
// none could be made, so callers test c->pipe afterwards and use the answer to decide whether a
// failed open drops the pipe.
u8 MakePipe(CLS_CLIENT* c, const CLS_ADR* adr) {
  if (c->pipe) return 0;
  c->pipe = CLS_PIPE_NEW(&c->pipes, adr->transport, _CLS_CLIENT_STATUS, c, 0, 0);
  if (!c->pipe) return 0;
  // Copied once, at creation: a later change of c->reopen doesn't reach an existing pipe.
  if (c->reopen) c->pipe->flags |= CLS_PIPE_F_REOPEN;
  return 1;
}

void DropPipe(CLS_CLIENT* c) {
  if (!c->pipe) return;
  CLS_PIPE_KILL(c->pipe, &c->pipes);
  // The other calls take a non-null pointer for a living pipe, so it must not outlast the kill.
  c->pipe = nullptr;
}

// The retrieve's data-chain row: the first message of either awaited type.
struct Awaited {
  u32 reply1, reply2;
  bool arrived = false;
  u32 type = 0;
  void* data = nullptr;
};

// Answering 1 takes over the data; 0 leaves the message to the rest of the chain and the data
// callback. An empty reply has no data, so arrival needs its own mark. Later messages of an
// awaited type pass through.
u8 TakeReply(void* ref, u32 type, void* data, u32, CLS_PIPE*) {
  Awaited* w = static_cast<Awaited*>(ref);
  if (w->arrived || (type != w->reply1 && type != w->reply2)) return 0;
  w->arrived = true;
  w->type = type;
  w->data = data;
  return 1;
}

// One pass of a wait: due timers and the user's cancel (the system yield),
// this client, the layer's servers and the resolver.
void WaitPass(CLS_CLIENT* c) {
  ZK_CORE_YIELD_TO_OS();
  // This is where the reply comes in: the packet pass delivers it to TakeReply through the data
  // chain.
  CLS_CLIENT_IDLE(c);
  RunServersInWait();
  CLS_DNR_IDLE();
}

// The busy cursor of a wait: the cursor of before comes back however the
// wait ends.
class BusyCursor {
 public:
  BusyCursor() : saved_(CU_GET()) {}
  ~BusyCursor() { CU_SET(saved_); }
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
  // May run on every pass of a wait, since the cursor to restore was saved once, by the
  // constructor.
  static void On() { CU_SET(CU_WATCH); }

 private:
  u16 saved_;
};

// The message of a request that got no answer (string list 4550), for two
// seconds.
constexpr i16 kTexts = 4550, kNoAnswer = 11;
constexpr u32 kNoAnswerSeconds = 2;

}  // namespace

CLS_CLIENT* CLS_CLIENT_INIT(CLS_DATA_PROC data, CLS_PACKET_HOOK hook, CLS_STATUS_PROC status, void* ref) {
  CLS_CLIENT* c = new (std::nothrow) CLS_CLIENT();
  if (!c) return nullptr;
  c->data = data;
  c->hook = hook;
  c->status = status;
  c->ref = ref;
  c->reopen = 1;
  // Paired with the removal in CLS_CLIENT_KILL when the last client goes.
  LocalHandlerInstall(LOCAL_FOR_CLIENTS);
  MEM_LLD_LINK_END(c, &gCLS_CLIENTS);
  return c;
}

u8 CLS_CLIENT_IDLE(CLS_CLIENT* c) {
  if (!c || !c->pipe) return 0;
  CLS_PIPE_IDLE(c->pipe);
  // Tested again because callbacks run during the idle may have dropped the pipe.
  if (!c->pipe) return 0;
  if (c->raw) {
    if (CLS_PIPE_IS_OPEN(c->pipe) && c->data) {
      u32 n = 0;
      // The callback gets only the number of waiting bytes, with type 0 and no data, and must read
      // them from the pipe itself.
      if (CLS_PIPE_COUNT(c->pipe, &n) && n) c->data(c->ref, 0, nullptr, n, c->pipe);
    }
    // The callback may have closed the pipe, so its state is asked again before sending.
    return CLS_PIPE_IS_OPEN(c->pipe) ? CLS_PROCESS_PIPE_OUT_PACKETS(c->pipe, c->data, c->hook, c->ref) : 0;
  }
  return CLS_PROCESS_PIPE_PACKETS(c->pipe, c->data, c->hook, c->ref);
}

u8 CLS_CLIENT_IS_ONLINE(const CLS_CLIENT* c) { return c && CLS_PIPE_IS_OPEN(c->pipe); }

u8 CLS_CLIENT_OPEN(CLS_CLIENT* c, CLS_ADR* adr) {
  if (!c || !adr) return 0;
  const bool made = MakePipe(c, adr);
  if (!c->pipe) return 0;
  // An open connection is kept whatever address is passed; adr is not compared with it.
  if (CLS_PIPE_IS_OPEN(c->pipe)) return 1;
  if (!CLS_PIPE_OPEN(c->pipe, adr)) {
    // AppleTalk gets a second try. The new retry values are written into the caller's record and
    // stay there.
    if (adr->transport == CLS_KIND_ADSP) {
      adr->atRetryCount = 30;
      adr->atRetryInterval = 3;
      if (CLS_PIPE_OPEN(c->pipe, adr)) {
        TakeOpenedPipe(c, adr);
        return 1;
      }
    }
    // Only a pipe made by this call is dropped; one from an earlier open stays with the client.
    if (made) DropPipe(c);
    return 0;
  }
  TakeOpenedPipe(c, adr);
  return 1;
}

u8 CLS_CLIENT_OPEN_ASYNC(CLS_CLIENT* c, CLS_ADR* adr) {
  if (!c || !adr) return 0;
  const bool made = MakePipe(c, adr);
  if (!c->pipe) return 0;
  u8 ok = CLS_PIPE_OPEN_ASYNC(c->pipe, adr);
  if (!ok && adr->transport == CLS_KIND_ADSP) {
    adr->atRetryCount = 30;
    adr->atRetryInterval = 3;
    // The second try is the synchronous open, so this path can wait although the call is the
    // asynchronous one.
    ok = CLS_PIPE_OPEN(c->pipe, adr);
  }
  if (!ok && made) {
    DropPipe(c);
    return 0;
  }
  // Also reached with ok 0 when the pipe existed before: it is kept, and the answer is still 0.
  TakeOpenedPipe(c, adr);
  return ok;
}

u8 CLS_CLIENT_SEND(CLS_CLIENT* c, const void* data, u32 type, u32 size) {
  return CLS_CLIENT_SEND_EXTENDED(c, data, type, size, 0, 0, nullptr);
}

u8 CLS_CLIENT_SEND_EXTENDED(CLS_CLIENT* c, const void* data, u32 type, u32 size, u8 front, u8 replace,
                            CLS_PAD_COMPARE compare) {
  // Also guarantees that c->pipe exists for the next line. The message is only queued here; later
  // packet passes send it.
  if (!CLS_CLIENT_IS_ONLINE(c)) return 0;
  return CLS_PAD_MAKE_EXTENDED(&c->pipe->outQueue, c->pipe, data, size, type, u16(c->pipe->largest), 0, front,
                               replace, compare);
}

void* CLS_CLIENT_SYNC_RETRIEVE_EXTENDED(CLS_CLIENT* c, u32 type, const void* data, u32 size, u32 reply1, u32 reply2,
                                        u8* failed, u32* replyType, u32 seconds, u32 flags) {
  if (failed) *failed = 0;
  if (replyType) *replyType = CLS_TYPE_NILL;
  // A dummy pipe connects nowhere, so no reply could come. The returns before the wait leave
  // *failed at 0 and show no message.
  if (!c || !c->pipe || c->pipe->kind == CLS_KIND_DUMMY) return nullptr;
  if (!CLS_CLIENT_SEND_EXTENDED(c, data, type, size, 0, 0, nullptr)) return nullptr;
  Awaited w{reply1, reply2};
  CLS_PIPE* pipe = c->pipe;
  // The row points at w on this stack frame, so it must be uninstalled before the function returns
  // while the pipe lives.
  if (!CLS_PIPE_INSTALL_DATA_CHAIN(pipe, TakeReply, &w, 0)) return nullptr;
  BusyCursor cursor;
  // The default of 60 seconds turns the cursor busy after 6. A time below 10 divides to 0, so the
  // cursor changes as soon as the clock has moved on.
  if (!seconds) seconds = CLS_RETRIEVE_SECONDS;
  const ZKT deadline = NowPlus(seconds);
  // A tenth of the time on, or at once for a request of several packets.
  const ZKT busy = NowPlus(seconds / 10);
  if (size > pipe->largest) BusyCursor::On();
  for (;;) {
    if (w.arrived) {
      CLS_PIPE_UNINSTALL_DATA_CHAIN(pipe, TakeReply, &w);
      if (replyType) *replyType = w.type;
      return w.data;
    }
    WaitPass(c);
    const ZKT now = Now();
    // A reply that came in this very pass wins over a cancel, the deadline or a lost connection.
    if (w.arrived) continue;
    if (ZKT_AFTER(&now, &busy)) BusyCursor::On();
    if (!(flags & CLS_RETRIEVE_NO_CANCEL) && ZK_CORE_USER_ABORTED()) break;
    if (ZKT_AFTER(&now, &deadline)) break;
    if (!CLS_CLIENT_IS_ONLINE(c)) break;
  }
  ZK_STDDLG_MESSAGE_SHOW(GETRESSTR(kTexts, kNoAnswer), kNoAnswerSeconds);
  if (failed) *failed = 1;
  // Callbacks during the wait may have dropped or replaced the pipe. The old pointer is then only
  // compared, never used.
  if (c->pipe == pipe) CLS_PIPE_UNINSTALL_DATA_CHAIN(pipe, TakeReply, &w);
  return nullptr;
}

void* CLS_CLIENT_SYNC_RETRIEVE(CLS_CLIENT* c, u32 type, const void* data, u32 size, u32 reply1, u32 reply2,
                               u8* failed, u32* replyType) {
  return CLS_CLIENT_SYNC_RETRIEVE_EXTENDED(c, type, data, size, reply1, reply2, failed, replyType, 0, 0);
}

void CLS_CLIENT_KILL(CLS_CLIENT* c) {
  if (!c) return;
  if (CLS_PIPE* pipe = c->pipe) {
    // Cleared first, so that a connection lost during the drain is not opened again.
    pipe->flags &= ~CLS_PIPE_F_REOPEN;
    // Raw clients have no packets to poll with, and a dummy has no other side to answer.
    if (!c->raw && CLS_PIPE_IS_OPEN(pipe) && pipe->kind != CLS_KIND_DUMMY) {
      BusyCursor cursor;
      BusyCursor::On();
      // Both loops below share this one deadline: if sending the queue takes 25 seconds, the poll
      // has 5 left.
      const ZKT deadline = NowPlus(CLS_CLIENT_DRAIN_SECONDS);
      auto pass = [&] {
        ZK_CORE_YIELD_TO_OS();
        CLS_PIPE_IDLE(pipe);
        // Without callbacks, messages that still arrive are discarded instead of reaching an owner
        // that is letting go.
        CLS_PROCESS_PIPE_PACKETS(pipe, nullptr, nullptr, nullptr);
        RunServersInWait();
        const ZKT now = Now();
        return !ZKT_AFTER(&now, &deadline) && !ZK_CORE_USER_ABORTED();
      };
      // Queued messages go first; then a poll answered shows that the other
      // side has read everything before it.
      while (CLS_PIPE_IS_OPEN(pipe) && (!pipe->outQueue.empty() || pipe->inFlight) && pass()) {
      }
      // Cleared before the poll is queued, so that an earlier reply is not taken for the answer to
      // this one.
      pipe->flags &= ~CLS_PIPE_F_POLL_REPLY;
      CLS_PAD_SND_POLL(pipe);
      while (CLS_PIPE_IS_OPEN(pipe) && !(pipe->flags & CLS_PIPE_F_POLL_REPLY) && pass()) {
      }
    }
    CLS_PIPE_CLOSE(pipe);
    DropPipe(c);
  }
  MEM_LLD_UNLINK(c, &gCLS_CLIENTS);
  delete c;
  if (!gCLS_CLIENTS) LocalHandlerRemove(LOCAL_FOR_CLIENTS);
}

CLS_CLIENT* CLS_CLIENT_INIT_AND_OPEN(CLS_ADR* adr, CLS_DATA_PROC data, CLS_PACKET_HOOK hook, CLS_STATUS_PROC status,
                                     void* ref) {
  CLS_CLIENT* c = CLS_CLIENT_INIT(data, hook, status, ref);
  // A missing address fails the open as well. A client that is returned is therefore an open one,
  // and the failed one is already freed.
  if (c && !CLS_CLIENT_OPEN(c, adr)) {
    CLS_CLIENT_KILL(c);
    return nullptr;
  }
  return c;
}

// Runs for each message of the client's pipe. Status 15 comes on the network's poller thread, so
// nothing outside the two branches may change the client.
void _CLS_CLIENT_STATUS(CLS_PIPE* pipe, i16 message, void* ref) {
  CLS_CLIENT* c = static_cast<CLS_CLIENT*>(ref);
  if (!c) return;
  if (message == CLS_ST_CONFIG) {
    // Zero-filled, so the compression and scrambling words and the same-machine words stay 0
    // unless set below.
    CLS_CONFIG config{};
    config.version = CLS_PROTOCOL_VERSION;
    config.platform = CLS_PLATFORM_MAC;
    config.hardwareAdr = CLS_GET_HARDWARE_ADR(nullptr);
    config.largestPacket = pipe->largest;
    // The offer fills words of the configuration, so it must come before the packet is queued.
    if ((pipe->flags & CLS_PIPE_F_LOCAL) && LocalHandlerInstalled(LOCAL_FOR_CLIENTS)) CLS_LOCAL_OFFER(pipe, &config);
    CLS_PAD_SND_CONFIG(pipe, &config);
    CLS_PAD_SND_APP_CONFIG(pipe);
  } else if (message == CLS_ST_SRV_TIME) {
    const ZKT now = Now();
    // 1 only when the server's clock is later than ours; equal clocks give 0. The difference goes
    // to clockDiff.
    c->serverAhead = ZKT_COMPARE(&gSRV_TIME, &now, &c->clockDiff) > 0 ? 1 : 0;
  }
  // The owner comes last, so at status 11 it already finds the new clock values. It gets its own
  // reference, not the client.
  if (c->status) c->status(pipe, message, c->ref);
}
