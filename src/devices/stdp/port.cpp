// The port: records and queues, the two roles' idle passes, sending, and
// the end of a port.
#include <time.h>

#include <cstring>

#include "core/core/core.h"
#include "core/mem/mem.h"
#include "core/msg/msg.h"
#include "devices/stdp/framing.h"
#include "platform/clock/clock.h"

namespace {

// Runs a port from creation to disposal, driven by repeated STDP_PORT_IDLE calls that each do a
// small piece of the work. Callers queue command records; an idle pass takes one into inFlight,
// packs it into sendBuf and starts the write. A controller then waits for the reply, resends at
// the deadline and finally gives up, while a slave parses incoming bytes into its own record rx
// and sends queued replies. Used records return through _STDP_CMD_PUTBACK, polls to their queue
// and others to the free list.
struct Framing {
  u32 protocol;
  u16 send, recv;
  u32 interByteUs;  // slave: a half frame quiet this long is dropped; 0 never
  STDP_PACKER packer;
  STDP_PARSER parser;
  STDP_UNPACKER unpacker;
};

// The serial framings drop a half frame 10 ms after its last byte, the
// 9-pin rule that VDCP and the others share. AMP travels over TCP, where a
// frame split across segments is no broken line: it has no time-out.
constexpr u32 kInterByteUs = 10000;

constexpr Framing kFramings[] = {
    {STDP_PROTO_VSR, 120, 120, kInterByteUs, _STDP_VSR_PACKER, _STDP_VSR_PARSER, _STDP_VSR_UNPACKER},
    {STDP_PROTO_VTR, 100, 100, kInterByteUs, _STDP_VTR_PACKER, _STDP_VTR_PARSER, _STDP_VTR_UNPACKER},
    {STDP_PROTO_VDCP, 120, 255, kInterByteUs, _STDP_VDCP_PACKER, _STDP_VDCP_PARSER, _STDP_VDCP_UNPACKER},
    {STDP_PROTO_PROBEL6, 20, 120, kInterByteUs, _STDP_PROBEL_PACKER, _STDP_PROBEL_PARSER, _STDP_PROBEL_UNPACKER},
    {STDP_PROTO_PROBEL7, 20, 120, kInterByteUs, _STDP_PROBEL_PACKER, _STDP_PROBEL_PARSER, _STDP_PROBEL_UNPACKER},
    {STDP_PROTO_VACP, 120, 120, kInterByteUs, _STDP_VACP_PACKER, _STDP_VACP_PARSER, _STDP_VACP_UNPACKER},
    {STDP_PROTO_AMP, 250, 250, 0, _STDP_AMP_PACKER, _STDP_AMP_PARSER, _STDP_AMP_UNPACKER},
};

const Framing* FramingOf(u32 protocol) {
  for (const Framing& f : kFramings)
    if (f.protocol == protocol) return &f;
  return nullptr;
}

// Commands failed in one pass when the port goes offline.
constexpr u32 kFailBatch = 1000;

void Raise(STDP_PORT* port, u32 event, void* extra) {
  if (port->status) port->status(port, event, 0, port->refcon, extra);
}

void FreeList(STDP_CMD** head) {
  while (*head) {
    STDP_CMD* c = *head;
    MEM_LLD_UNLINK(c, head);
    MEM_DISPOSE_PTR(&c);
  }
}

void Fill(STDP_CMD* c, u32 tag, u8 cmd1, u8 cmd2, const void* data, u16 length, STDP_COMPLETION_PROC completion,
          void* ref1, void* ref2, u8 form) {
  c->tag = tag;
  c->cmd1 = cmd1;
  c->cmd2 = cmd2;
  c->completion = completion;
  c->ref1 = ref1;
  c->ref2 = ref2;
  c->form = form;
  c->dataLength = length;
  c->shortLength = u8(length < 16 ? length : 16);
  if (data && length) std::memcpy(c->data, data, length);
}

u8 Queue(STDP_PORT* port, u32 tag, u8 cmd1, u8 cmd2, const void* data, u16 length, u8 replaceKey,
         STDP_COMPLETION_PROC completion, void* ref1, void* ref2, u8 form) {
  if (!port || length > STDP_CMD_DATA_SIZE) return 0;
  // The record is already linked into cmdQueue when it is filled. That works because no hook or
  // idle pass runs in between.
  STDP_CMD* c = _STDP_CMD_CREATE(port, replaceKey, 0);
  if (!c) return 0;
  Fill(c, tag, cmd1, cmd2, data, length, completion, ref1, ref2, form);
  return 1;
}

// Packs the command in flight and sends it. A command the framing cannot
// frame (too many data bytes for its send buffer) fails with 9 rather than
// hanging in flight with nothing to send.
void StartInFlight(STDP_PORT* port) {
  STDP_CMD* c = port->inFlight;
  port->sendCount = 0;
  // Zero is how a packer reports that a command does not fit, so the old length has to go first.
  // Without a packer it stays zero as well, and the command fails.
  port->sendLength = 0;
  if (port->packer) port->packer(port, c);
  if (port->sendLength == 0) {
    _STDP_CMD_COMPLETE(port, c, STDP_DONE_FAILED, c->data, 0, 1);
    _STDP_CMD_PUTBACK(port, c);
    return;
  }
  _STDP_CMD_TXD(port);
  CLS_PIPE_IDLE(port->pipe);
}

// Reads what is waiting (at most the receive buffer's size) into the
// receive buffer; the number of bytes read.
u32 ReadWaiting(STDP_PORT* port, u8 slave) {
  u32 n = 0;
  if (!CLS_PIPE_COUNT(port->pipe, &n) || n == 0) return 0;
  // Waiting bytes move the deadline even before they are read: for a slave it times the idle
  // events, for a controller the next resend.
  if (slave) port->deadline = TIMEOUT_MARK(15, 0);
  else port->deadline = TIMEOUT_MARK(30, 0);
  // What exceeds the buffer is left for a later pass. A port without a framing has recvSize 0 and
  // reads nothing.
  if (n > port->recvSize) n = port->recvSize;
  if (slave && !port->online) {
    port->online = 1;
    Raise(port, STDP_EV_ONLINE, nullptr);
  }
  if (n == 0 || !CLS_PIPE_READ(port->pipe, port->recvBuf, &n)) return 0;
  return n;
}

// Controller: take the next command (events 6 and 7 may hold commands back)
// and send it. 0 when the pass ends here.
u8 ControllerStart(STDP_PORT* port) {
  if (!port->cmdQueue && !port->pollQueue) {
    Raise(port, port->online ? STDP_EV_IDLE_ONLINE : STDP_EV_IDLE_OFFLINE, nullptr);
    return 0;
  }
  if (port->cmdQueue) {
    if (port->status) {
      for (STDP_CMD* c = port->cmdQueue; c;) {
        // The hook gets the address of inFlight and holds a command back by clearing it; the next
        // one in the queue is then offered. The record stays linked until the hook has let it
        // pass.
        port->inFlight = c;
        Raise(port, STDP_EV_SEND_CMD, &port->inFlight);
        if (port->inFlight) break;
        c = c->next;  // read after the hook: it may have queued more
      }
    } else {
      port->inFlight = port->cmdQueue;
    }
    if (port->inFlight) MEM_LLD_UNLINK(port->inFlight, &port->cmdQueue);
  }
  // Polls get their turn only when no command was taken, either because none is queued or because
  // the hook held them all back. Only the first poll is offered.
  if (!port->inFlight && port->pollQueue) {
    port->inFlight = port->pollQueue;
    Raise(port, STDP_EV_SEND_POLL, &port->inFlight);
    if (!port->inFlight) return 0;
    MEM_LLD_UNLINK(port->inFlight, &port->pollQueue);
  }
  if (!port->inFlight) return 0;
  StartInFlight(port);
  return port->inFlight != nullptr;
}

// Controller: the command in flight failed after its fourth send.
void ControllerGiveUp(STDP_PORT* port) {
  STDP_CMD* c = port->inFlight;
  _STDP_CMD_COMPLETE(port, c, STDP_DONE_FAILED, c->data, c->dataLength, 1);
  _STDP_CMD_PUTBACK(port, c);
  Raise(port, STDP_EV_FAILED, nullptr);
  // On a port that is already offline only this one command fails, and the queue is kept for later
  // attempts.
  if (!port->online) return;
  Raise(port, STDP_EV_OFFLINE, nullptr);
  port->online = 0;
  for (u32 k = 0; k < kFailBatch && port->cmdQueue; ++k) {
    STDP_CMD* q = port->cmdQueue;
    // Unlinked before its completion runs, so that the completion may queue new commands. Those
    // join the same queue, and kFailBatch keeps the loop finite. Queued polls are not failed.
    MEM_LLD_UNLINK(q, &port->cmdQueue);
    _STDP_CMD_COMPLETE(port, q, STDP_DONE_FAILED, q->data, q->dataLength, 1);
    _STDP_CMD_PUTBACK(port, q);
  }
}

// A command moves from writePending to awaitingReply, usually over several passes. Returns 0 only
// when nothing is in flight and nothing could be started.
u8 ControllerIdle(STDP_PORT* port) {
  if (!port->inFlight && !ControllerStart(port)) return 0;
  if (port->writePending) {
    CLS_PIPE_IDLE(port->pipe);
    if (!CLS_PIPE_IS_WRITE_DONE(port->pipe)) return 1;
    // The time for the reply starts once the write is done, so a long frame does not use it up.
    port->deadline = TIMEOUT_MARK(0, 4);
    ++port->sendCount;
    port->writePending = 0;
    port->awaitingReply = 1;
  }
  if (!port->awaitingReply) return 1;
  CLS_PIPE_IDLE(port->pipe);
  if (const u32 n = ReadWaiting(port, 0)) {
    if (port->parser) port->parser(port, port->inFlight, port->recvBuf, n);
    if (!port->online) {
      Raise(port, STDP_EV_ONLINE, nullptr);
      port->online = 1;
    }
    return 1;
  }
  if (!TIMEOUT_IS_EXPIRED(port->deadline)) return 1;
  // sendCount counts finished writes: at 1, 2 or 3 the bytes still in sendBuf are sent again, at 4
  // the command is given up.
  if (port->sendCount <= 3) {
    _STDP_CMD_TXD(port);
    CLS_PIPE_IDLE(port->pipe);
  } else {
    ControllerGiveUp(port);
  }
  return 1;
}

// Slave: send the next queued reply when none is in flight, and return the
// one whose write has completed.
void SlaveSend(STDP_PORT* port) {
  if (!port->inFlight) {
    STDP_CMD** from = port->cmdQueue ? &port->cmdQueue : &port->pollQueue;
    if (!*from) return;
    port->inFlight = *from;
    MEM_LLD_UNLINK(port->inFlight, from);
    StartInFlight(port);
  }
  if (port->writePending && CLS_PIPE_IS_WRITE_DONE(port->pipe)) {
    port->writePending = 0;
    // A slave waits for no answer, so a written reply simply goes back and its completion is not
    // called here; a failed send does call it.
    _STDP_CMD_PUTBACK(port, port->inFlight);
  }
}

u8 SlaveIdle(STDP_PORT* port) {
  CLS_PIPE_IDLE(port->pipe);
  u8 handled = 0;
  if (const u32 n = ReadWaiting(port, 1)) {
    handled = 1;
    port->lastByteUs = PLAT_CLOCK_MICROSECONDS();
    if (port->parser) port->parser(port, port->rx, port->recvBuf, n);
  } else if (port->parseState != 0 && port->interByteUs &&
             PLAT_CLOCK_MICROSECONDS() - port->lastByteUs >= port->interByteUs) {
    // Only a pass that found nothing waiting times a half frame out: bytes
    // read late because the loop was busy still belong to it.
    handled = 1;
    _STDP_RX_EXPIRE(port);
  }
  if (!port->inFlight && !port->cmdQueue && !port->pollQueue) {
    // Nothing here renews the deadline, so the idle event is raised again on later quiet passes
    // until bytes arrive.
    if (port->parseState == 0 && TIMEOUT_IS_EXPIRED(port->deadline))
      Raise(port, port->online ? STDP_EV_IDLE_ONLINE : STDP_EV_IDLE_OFFLINE, nullptr);
    return handled;
  }
  SlaveSend(port);
  return 1;
}

}  // namespace

void STDP_BUFFER_SIZES(u32 protocol, u16* sendSize, u16* recvSize) {
  const Framing* f = FramingOf(protocol);
  if (sendSize) *sendSize = f ? f->send : 0;
  if (recvSize) *recvSize = f ? f->recv : 0;
}

STDP_PORT* STDP_PORT_NEW(const STDP_CONFIG* config, CLS_PIPE* pipe, STDP_STATUS_PROC status, void* refcon,
                         STDP_COMMAND_PROC command) {
  if (!config) return nullptr;
  auto* port = static_cast<STDP_PORT*>(MEM_NEW_PTR(sizeof(STDP_PORT), 0));
  if (!port) return nullptr;
  port->config = *config;
  port->pipe = pipe;
  port->status = status;
  port->refcon = refcon;
  port->command = command;
  // An unknown protocol still yields a port, but one without buffers, packer or parser: its
  // commands fail and it reads nothing. Fields not set here are read later, so the code counts on
  // MEM_NEW_PTR returning zeroed memory.
  if (const Framing* f = FramingOf(config->protocol)) {
    port->sendSize = f->send;
    port->recvSize = f->recv;
    port->interByteUs = f->interByteUs;
    port->packer = f->packer;
    port->parser = f->parser;
    port->unpacker = f->unpacker;
    port->sendBuf = static_cast<u8*>(MEM_NEW_PTR(f->send, 0));
    port->recvBuf = static_cast<u8*>(MEM_NEW_PTR(f->recv, 0));
  }
  if (config->role == STDP_ROLE_SLAVE) port->rx = static_cast<STDP_CMD*>(MEM_NEW_PTR(sizeof(STDP_CMD), 0));
  if ((port->sendSize && (!port->sendBuf || !port->recvBuf)) || (config->role == STDP_ROLE_SLAVE && !port->rx)) {
    STDP_PORT_KILL(&port);
    return nullptr;
  }
  return port;
}

u8 STDP_PORT_IDLE(STDP_PORT* port) {
  if (!port) return 0;
  // The parser may still be at work on recvBuf and rx while the hook runs, so a nested pass must
  // not read into them.
  if (port->inCommandHook) {
    // An emulator answering from its command hook: write only.
    SlaveSend(port);
    return 1;
  }
  return port->config.role == STDP_ROLE_CONTROLLER ? ControllerIdle(port) : SlaveIdle(port);
}

// Frees the port's records and buffers but leaves the pipe to its owner, and calls no completion
// for commands still queued. No hook may call it, as the code that ran the hook goes on using the
// port.
void STDP_PORT_KILL(STDP_PORT** portVar) {
  if (!portVar || !*portVar) return;
  STDP_PORT* port = *portVar;
  if (port->writePending && port->pipe) {
    const TICK_DEADLINE until = TIMEOUT_MARK(0, 10);
    while (!CLS_PIPE_IS_WRITE_DONE(port->pipe) && !TIMEOUT_IS_EXPIRED(until)) {
      CLS_PIPE_IDLE(port->pipe);
      ZK_CORE_YIELD_TO_OS();
      timespec pause{0, 1000000};  // 1 ms
      nanosleep(&pause, nullptr);
    }
  }
  if (port->config.protocol == STDP_PROTO_AMP && CLS_PIPE_IS_OPEN(port->pipe))
    CLS_PIPE_WRITE_SYNC_PSTR(port->pipe, PStr("STOP0000\n"));
  // The command in flight was unlinked from its queue when it was taken, so the list frees below
  // would miss it.
  if (port->inFlight && port->inFlight != port->rx) MEM_DISPOSE_PTR(&port->inFlight);
  FreeList(&port->freeList);
  FreeList(&port->pollQueue);
  FreeList(&port->cmdQueue);
  MEM_DISPOSE_PTR(&port->rx);
  MEM_DISPOSE_PTR(&port->sendBuf);
  MEM_DISPOSE_PTR(&port->recvBuf);
  MEM_DISPOSE_PTR(portVar);
}

void _STDP_RX_EXPIRE(STDP_PORT* port) {
  if (!port || !port->rx || port->parseState == 0) return;
  port->parseState = 0;
  port->escape = 0;
  stdp::Deliver(port, port->rx, port->rx->received, STDP_EV_TIMEOUT);
}

// Reuses the head of the free list before allocating. A reused record keeps its old fields apart
// from the two set here, so the caller has to fill in the rest.
STDP_CMD* _STDP_CMD_CREATE(STDP_PORT* port, u8 replaceKey, u8 poll) {
  if (!port) return nullptr;
  STDP_CMD* c = port->freeList;
  if (c) MEM_LLD_UNLINK(c, &port->freeList);
  else c = static_cast<STDP_CMD*>(MEM_NEW_PTR(sizeof(STDP_CMD), 0));
  if (!c) return nullptr;
  c->queueKind = poll ? 1 : 0;
  c->replaceKey = replaceKey;
  if (poll) MEM_LLD_LINK_END(c, &port->pollQueue);
  else MEM_LLD_LINK_END(c, &port->cmdQueue);
  return c;
}

void _STDP_CMD_PUTBACK(STDP_PORT* port, STDP_CMD* cmd) {
  if (!port || !cmd || cmd == port->rx) return;  // the receive record is the port's own
  if (port->inFlight == cmd) {
    port->inFlight = nullptr;
    port->awaitingReply = 0;
  }
  // A poll goes to the end of its queue, so polls take turns: A, B, C becomes B, C, A once A is
  // done.
  if (cmd->queueKind == 1) MEM_LLD_LINK_END(cmd, &port->pollQueue);
  else MEM_LLD_LINK_BEFORE(cmd, &port->freeList);
}

void _STDP_CMD_TXD(STDP_PORT* port) {
  if (!port || port->sendLength == 0) return;
  // A controller starts its parser afresh with each send, so the rest of a broken reply cannot mix
  // with the next one. A slave may be halfway through receiving a command while it sends, so its
  // parse state is kept.
  if (port->config.role == STDP_ROLE_CONTROLLER) {
    CLS_PIPE_FLUSH(port->pipe);
    port->parseState = 0;
    port->escape = 0;
  }
  port->writePending = 1;
  port->awaitingReply = 0;
  if (port->config.trace) ZK_STOPWATCH_MARK(&port->stopwatch);
  if (CLS_PIPE_WRITE_EXTENDED(port->pipe, port->sendBuf, port->sendLength, 0, 0) != 0) return;
  port->writePending = 0;
  if (STDP_CMD* c = port->inFlight) {
    _STDP_CMD_COMPLETE(port, c, STDP_DONE_FAILED, nullptr, 0, 1);
    _STDP_CMD_PUTBACK(port, c);
  }
}

// resend is set only while the completion runs. It is cleared in the record afterwards, so a
// completion must not dispose of cmd.
void _STDP_CMD_COMPLETE(STDP_PORT* port, STDP_CMD* cmd, u32 code, u8* data, u32 count, u8 final) {
  if (!cmd || !cmd->completion) return;
  cmd->resend = final ? 0 : 1;
  cmd->completion(port, code, cmd, data, count, cmd->ref1);
  cmd->resend = 0;
}

// Only queues the command: 1 means that it was accepted, and a later STDP_PORT_IDLE sends it.
u8 STDP_CMD_TYPE1(STDP_PORT* port, u32 tag, u8 cmd1, u8 cmd2, const void* data, u8 length, u8 replaceKey,
                  STDP_COMPLETION_PROC completion, void* ref1, void* ref2) {
  return Queue(port, tag, cmd1, cmd2, data, length, replaceKey, completion, ref1, ref2, 0);
}

// Takes a 16-bit length, which Queue checks against STDP_CMD_DATA_SIZE, and lets the caller choose
// the form, which the other two calls set to 0.
u8 STDP_CMD_AMP(STDP_PORT* port, u32 tag, u8 cmd1, u8 cmd2, const void* data, u16 length, u8 replaceKey,
                STDP_COMPLETION_PROC completion, void* ref1, void* ref2, u8 form) {
  return Queue(port, tag, cmd1, cmd2, data, length, replaceKey, completion, ref1, ref2, form);
}

u8 STDP_CMD_VSR(STDP_PORT* port, u32 tag, u8 cmd1, u8 cmd2, const void* data, u8 length, u8 replaceKey,
                STDP_COMPLETION_PROC completion, void* ref1, void* ref2) {
  return Queue(port, tag, cmd1, cmd2, data, length, replaceKey, completion, ref1, ref2, 0);
}
