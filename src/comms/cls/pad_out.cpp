// The sending side of the packet layer: the layer's own packets (polls,
// configuration, identification, application configuration), the sending
// step that writes one packet at a time, and the pipe's packet pass with
// its keep-alive.
#include <cstring>

#include "comms/cls/cls.h"
#include "comms/cls/pad_internal.h"
#include "core/msg/msg.h"
#include "core/str/str.h"

using namespace cls;

namespace {

// A framework time as it travels: the time word as it lies, the day number
// big-endian.
void PutTime(u8* out, ZKT t) {
  ZKT_SWIXEL(&t);
  std::memcpy(out, &t, 8);
}

u8 QueuePrivate(CLS_PIPE* pipe, u32 number, const u8* payload, u32 size) {
  const u16 limit = u16(pipe->largest - CLS_PACK_HEADER_SIZE);
  if (size > limit) return 0;
  return QueueInsert(&pipe->outQueue, NewPacket(pipe, number, CLS_PF_PRIVATE, payload, size, size, 1, 1), 0, 0,
                     nullptr);
}

void PutName(u8* slot, const u8* name) {
  const u8 n = name[0] > 63 ? 63 : name[0];
  slot[0] = n;
  std::memcpy(slot + 1, name + 1, n);
}

}  // namespace

void cls::QueuePollReply(CLS_PIPE* pipe, const u8* requestTimes) {
  u8 payload[16] = {};
  if (pipe->flags & CLS_PIPE_F_SERVER) {
    if (requestTimes) std::memcpy(payload, requestTimes, 8);
    PutTime(payload + 8, Now());
  } else {
    PutTime(payload, Now());
  }
  CLS_PAD_QUEUE_INSERT(&pipe->outQueue, NewPacket(pipe, CLS_TYPE_POLL, CLS_PF_POLL_REPLY, payload, 16, 16, 1, 1), 1,
                       1, nullptr);
}

u8 CLS_PAD_SND_POLL(CLS_PIPE* pipe) {
  if (!pipe) return 0;
  u8 payload[16] = {};
  if (!(pipe->flags & CLS_PIPE_F_SERVER)) PutTime(payload, Now());
  CLS_PAD_QUEUE_INSERT(&pipe->outQueue, NewPacket(pipe, CLS_TYPE_POLL, CLS_PF_POLL_REQ, payload, 16, 16, 1, 1), 1,
                       1, nullptr);
  return 1;
}

u8 CLS_PAD_SND_CONFIG(CLS_PIPE* pipe, const CLS_CONFIG* config) {
  if (!pipe || !config) return 0;
  u8 payload[CLS_CONFIG_SIZE];
  CLS_CONFIG_TO_WIRE(config, payload);
  CLS_PAD_QUEUE_INSERT(&pipe->outQueue,
                       NewPacket(pipe, CLS_TYPE_NILL, CLS_PF_CONFIG, payload, CLS_CONFIG_SIZE, CLS_CONFIG_SIZE, 1, 1),
                       1, 0, nullptr);
  return 1;
}

u8 CLS_PAD_SND_IDENT_MSG(CLS_PIPE* pipe, const u8* name, const u8* name2, u32 value) {
  if (!pipe) return 0;
  u8 payload[144] = {};
  if (name) {
    PutName(payload, name);
  } else {
    Str63 machine;
    CLS_GET_MACHINE_NAME(machine);
    PutName(payload, machine);
  }
  if (name2) PutName(payload + 64, name2);
  PutBE32(payload + 128, value);
  return QueuePrivate(pipe, 6, payload, sizeof payload);
}

u8 CLS_PAD_SND_APP_CONFIG(CLS_PIPE* pipe) {
  if (!pipe) return 0;
  u8 payload[64] = {};
  PutBE32(payload, 1);
  PutBE32(payload + 4, SMPTE_GET_FORMAT());
  return QueuePrivate(pipe, 11, payload, sizeof payload);
}

namespace {

// Writes the packet in flight, or hands it on for another pass when the
// transport refuses.
void WriteInFlight(CLS_PIPE* pipe) {
  CLS_PACKET& p = *pipe->inFlight;
  const bool raw = p.h.type == 0;
  if (p.h.flags & (CLS_PF_FILE_DATA | CLS_PF_FILE_RSRC)) FileOutProgress(pipe, p.h.index, p.h.count);
  p.h.length = u16(raw ? p.h.size : p.h.size + CLS_PACK_HEADER_SIZE);
  if (raw) {
    p.wire = p.payload;
  } else {
    p.wire.resize(CLS_PACK_HEADER_SIZE + p.payload.size());
    CLS_PACK_HEADER_TO_WIRE(&p.h, p.wire.data());
    if (!p.payload.empty()) std::memcpy(p.wire.data() + CLS_PACK_HEADER_SIZE, p.payload.data(), p.payload.size());
  }
  u32 n = u32(p.wire.size());
  if (pipe->flags & CLS_PIPE_F_LOCAL) {
    p.h.written = 1;
    CLS_PAD_STAT_PACK_SENT(pipe, n);
    _CLS_PROCESS_PIPE_OUT_LOCAL(pipe);
    return;
  }
  CLS_PIPE_SEND_STATUS(pipe, CLS_ST_PACKET_WRITING);
  if (!pipe->inFlight) return;  // the owner closed the pipe meanwhile
  CLS_PAD_STAT_PACK_SENT(pipe, n);
  if (n == 0 || pipe->fn->write(pipe, p.wire.data(), &n)) p.h.written = 1;
}

}  // namespace

u8 CLS_PROCESS_PIPE_OUT_PACKETS(CLS_PIPE* pipe, CLS_DATA_PROC, CLS_PACKET_HOOK hook, void* ref) {
  if (!pipe) return 0;
  if (!CLS_PIPE_IS_OPEN(pipe)) {
    pipe->inFlight.reset();
    return 0;
  }
  u8 result = 0;
  if (pipe->inFlight && pipe->inFlight->h.written) {
    const bool local = pipe->flags & CLS_PIPE_F_LOCAL;  // done at once
    const i32 r = local ? 0 : pipe->fn->wdone(pipe);
    // The transport's idle inside write-done may deliver the disconnect:
    // the close then freed the packet, and "done" means nothing more.
    if (!pipe->inFlight || !CLS_PIPE_IS_OPEN(pipe)) {
      pipe->inFlight.reset();
      return 0;
    }
    if (r == 1) return 0;
    if (r < 0) {
      ZK_CORE_ERROR(PStr("PAD Data out _DONEWRITE error, retrying"), -2999, PStr("CLS_PROCESS_PIPE_OUT_PACKETS"));
      pipe->inFlight->h.written = 0;
      pipe->writeFailures++;
    } else {
      const bool filePacket = pipe->inFlight->h.flags & (CLS_PF_FILE_DATA | CLS_PF_FILE_RSRC);
      pipe->inFlight.reset();
      if (filePacket) FileOutWritten(pipe, hook, ref);
      if (!local) CLS_PIPE_SEND_STATUS(pipe, CLS_ST_PACKET_WRITTEN);
      pipe->writeFailures = 0;
      // The next packet goes in this same step: a pass per packet, not two.
      result = 1;
    }
  }
  if (!pipe->inFlight && CLS_PIPE_IS_OPEN(pipe) && !(pipe->flags & CLS_PIPE_F_STOPPED)) {
    if (pipe->flags & CLS_PIPE_F_PCKS) pipe->inFlight = CLS_PAD_ENCAPSULATE(&pipe->outQueue, pipe->largest);
    if (!pipe->inFlight && !pipe->outQueue.empty()) {
      auto it = pipe->outQueue.begin();
      if (FileOutActive(pipe))
        while (it != pipe->outQueue.end() && ((*it)->h.flags & CLS_PF_FILE_DATA)) ++it;
      if (it != pipe->outQueue.end()) {
        pipe->inFlight = QueueTake(&pipe->outQueue, it);
        if (pipe->outQueue.empty()) CLS_PIPE_SEND_STATUS(pipe, CLS_ST_QUEUE_EMPTY);
      }
    }
    if (pipe->inFlight && (pipe->inFlight->h.flags & CLS_PF_FILE_DATA) && pipe->inFlight->h.index == 1) {
      if (!FileOutActive(pipe)) _CLS_PROCESS_PIPE_OUT_FILE_PACKET_START(pipe, hook, ref);
    } else if (!pipe->inFlight && FileOutActive(pipe)) {
      _CLS_PROCESS_PIPE_OUT_FILE_PACKET_CONT(pipe, hook, ref);
    }
  }
  if (pipe->inFlight && !pipe->inFlight->h.written && CLS_PIPE_IS_OPEN(pipe)) {
    WriteInFlight(pipe);
    result = 1;
  }
  return result;
}

namespace {

// A peer whose outgoing queue ran over its limit does not read what it
// asks for: it is closed here, in its own pass, not inside the call that
// queued for it.
void CloseSlowConsumer(CLS_PIPE* pipe) {
  Str255 who;
  PeerName(pipe, who);
  ZK_CORE_ERROR(PStr("PAD Output queue full, slow consumer closed"), -2999, who);
  CLS_PIPE_CLOSE(pipe);
  if (pipe->flags & CLS_PIPE_F_REOPEN) {
    pipe->flags |= CLS_PIPE_F_RECONNECT;
    pipe->reconnectAt = NowPlus(10);
  }
  CLS_PIPE_CLEAN_PACKET_STATE(pipe);
}

}  // namespace

u8 CLS_PROCESS_PIPE_PACKETS(CLS_PIPE* pipe, CLS_DATA_PROC data, CLS_PACKET_HOOK hook, void* ref) {
  if (!pipe) return 0;
  if (pipe->slowConsumer) {
    CloseSlowConsumer(pipe);
    return 1;
  }
  u8 any = CLS_PROCESS_PIPE_IN_PACKETS(pipe, data, hook, ref);
  // Without a data callback whole messages are freed as they come, so that
  // they never hold the pipe's reading up.
  if (!pipe->inQueue.empty()) any |= CLS_PAD_CHECK(&pipe->inQueue, pipe, data, ref);
  if (pipe->pollOwed && pipe->inQueue.empty()) {
    QueuePollReply(pipe, pipe->pollOwed == 2 ? pipe->pollOwedStamp : nullptr);
    pipe->pollOwed = 0;
  }
  if (CLS_PIPE_IS_OPEN(pipe) && (pipe->flags & CLS_PIPE_F_KEEPALIVE)) {
    const ZKT now = Now();
    if (ZKT_AFTER(&now, &pipe->keepAliveAt)) {
      if (pipe->pollState == 0) {
        CLS_PAD_SND_POLL(pipe);
        pipe->pollState = 1;
        pipe->keepAliveAt = NowPlus(KeepAliveSeconds(pipe));
      } else {
        // Nothing has come for a whole interval after a poll.
        CLS_PIPE_CLOSE(pipe);
        if (pipe->flags & CLS_PIPE_F_REOPEN) pipe->flags |= CLS_PIPE_F_RECONNECT;
        pipe->pollState = 0;
        pipe->reconnectAt = NowPlus(10);
        pipe->keepAliveAt = NowPlus(KeepAliveSeconds(pipe));
      }
      any = 1;
    }
  }
  any |= CLS_PROCESS_PIPE_OUT_PACKETS(pipe, data, hook, ref);
  if ((pipe->flags & CLS_PIPE_F_STOPPED) && !pipe->inFlight) {
    CLS_PIPE_CLEAN_PACKET_STATE(pipe);
    pipe->flags &= ~CLS_PIPE_F_STOPPED;
  }
  return any;
}
