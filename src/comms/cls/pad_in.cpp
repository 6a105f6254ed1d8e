// The receiving side of the packet layer: reading packets off a pipe, the
// layer's own packets (encapsulations, polls, stop, configuration, private
// packets), reassembly of messages and their delivery to the data chain and
// the owner.
//
// Every size in a header comes from the peer: a packet never holds more than
// 65535 bytes with its header, a message is put together only from packets
// that fit it exactly, and the bytes a pipe keeps for unfinished messages are
// bounded.
#include <unistd.h>

#include <cstring>

#include "comms/cls/cls.h"
#include "comms/cls/pad_internal.h"
#include "core/async/async.h"
#include "core/core/core.h"
#include "core/mem/mem.h"
#include "core/msg/msg.h"

using namespace cls;

namespace {

constexpr u32 kMaxInner = 10000;

void DropInput(CLS_PIPE* pipe) {
  pipe->receiving.reset();
  pipe->headerHave = 0;
  QueueClear(&pipe->inQueue);
}

// A header that cannot be a packet of this protocol: the peer's stream lost
// or gained bytes. What is waiting now is discarded and reading starts again
// at the next header; the connection stays, so one broken packet does not
// drop a long-lived link. Serial lines lose bytes now and then and
// resynchronise without a word.
void BadHeader(CLS_PIPE* pipe, const u8* header) {
  if (pipe->kind != CLS_KIND_SERIAL)
    ZK_CORE_DEBUG(PStr("PAD Input error (Missed data)"), -3000, PStr("_CLS_PROCESS_PIPE_IN_NEW_PACKET"), header, 44);
  DropInput(pipe);
  CLS_PIPE_FLUSH(pipe);
}

// A message packet whose header words cannot belong to any message a sender
// makes: never completed, never delivered, so never kept.
bool Consistent(const CLS_PACK_HEADER& h) {
  if (h.count == 0 || h.index == 0 || h.index > h.count || h.size > h.total) return false;
  if (h.count == 1) return h.size == h.total;
  // Every packet of a longer message carries a part of it, and its packets
  // can hold it.
  return h.size > 0 && h.total >= h.count && u64(h.total) <= u64(h.count) * CLS_PACK_MAX_PAYLOAD;
}

// A message packet that announces more than the layer takes in: the sender
// is not one of ours, and what it sends would only be held for nothing.
bool Oversized(const CLS_PACK_HEADER& h) {
  return !(h.flags & (CLS_PF_FILE_DATA | CLS_PF_FILE_RSRC)) && h.total > CLS_PAD_MESSAGE_MAX;
}

// Input the pipe may not keep (a message too long, or its server's pipes
// holding their bound): what it holds goes and the connection is closed.
void RefuseInput(CLS_PIPE* pipe, const char* why) {
  Str255 who;
  PeerName(pipe, who);
  ZK_CORE_ERROR(PStr(why), -2998, who);
  DropInput(pipe);
  // A serial line keeps its link and reads on from the next header.
  if (pipe->kind == CLS_KIND_SERIAL) CLS_PIPE_FLUSH(pipe);
  else CLS_PIPE_CLOSE(pipe);
}

void HandlePcks(CLS_PACKET& outer, CLS_PIPE* pipe, CLS_DATA_PROC data, CLS_PACKET_HOOK hook, void* ref) {
  const u8* p = outer.payload.data();
  const u32 end = u32(outer.payload.size());
  u32 at = 0, taken = 0;
  const bool open = CLS_PIPE_IS_OPEN(pipe);
  // An inner packet may close the pipe: the rest is not for anyone then.
  while (at < outer.h.total && taken < kMaxInner && CLS_PIPE_IS_OPEN(pipe) == open) {
    if (u64(at) + CLS_PACK_HEADER_SIZE > end) {
      ZK_CORE_ERROR(PStr("Decapsulation Error"), -1, PStr("_CLS_PROCESS_PIPE_IN_COMPLETE"));
      break;
    }
    CLS_PACK_HEADER h;
    CLS_PACK_HEADER_FROM_WIRE(p + at, &h);
    const u64 next = u64(at) + CLS_PACK_HEADER_SIZE + h.size;
    if (next > end) {
      ZK_CORE_ERROR(PStr("Decapsulation Error"), -1, PStr("_CLS_PROCESS_PIPE_IN_COMPLETE"));
      break;
    }
    if (h.magic == CLS_PACK_MAGIC && h.size < outer.h.total) {
      auto inner = std::make_unique<CLS_PACKET>();
      inner->h = h;
      inner->pipe = pipe;
      inner->h.pipeRef = CLS_PIPE_HANDLE(pipe);
      inner->h.written = 0;
      inner->payload.assign(p + at + CLS_PACK_HEADER_SIZE, p + next);
      ++taken;
      _CLS_PROCESS_PIPE_IN_COMPLETE(std::move(inner), pipe, data, hook, ref);
    } else {
      ZK_CORE_ERROR(PStr("Decapsulation Error"), -1, PStr("_CLS_PROCESS_PIPE_IN_COMPLETE"));
    }
    at = u32(next);
  }
  if (taken) CLS_PAD_STAT_PACK_ENCAPSULATED(pipe, 0, taken - 1);
}

ZKT GetTime(const u8* in) {
  ZKT t;
  std::memcpy(&t, in, 8);
  ZKT_SWIXEL(&t);
  return t;
}

// The answer to a poll says that everything sent before it was read: while
// whole messages still wait for the owner, it waits with them (the other
// side may close on it).
void AnswerPoll(CLS_PIPE* pipe, const u8* stamp) {
  if (pipe->inQueue.empty()) {
    QueuePollReply(pipe, stamp);
    return;
  }
  pipe->pollOwed = stamp ? 2 : 1;
  if (stamp) std::memcpy(pipe->pollOwedStamp, stamp, sizeof pipe->pollOwedStamp);
}

void HandlePoll(CLS_PACKET& p, CLS_PIPE* pipe) {
  const bool request = p.h.flags & CLS_PF_POLL_REQ;
  if (p.payload.size() < 16) {
    if (request)
      AnswerPoll(pipe, nullptr);
    else
      pipe->flags |= CLS_PIPE_F_POLL_REPLY;
    return;
  }
  if (request) {
    AnswerPoll(pipe, p.payload.data());
    return;
  }
  pipe->flags |= CLS_PIPE_F_POLL_REPLY;
  if (pipe->flags & CLS_PIPE_F_SERVER) {
    QueuePollReply(pipe, p.payload.data());
    return;
  }
  // Our own stamp came back with the server's time: the server's clock now
  // is its time plus half the round trip.
  const ZKT sent = GetTime(p.payload.data());
  ZKT server = GetTime(p.payload.data() + 8);
  const ZKT now = Now();
  ZKD trip{};
  ZKT_COMPARE(&now, &sent, &trip);
  ZKT_ADD_FRAMES(&server, ZKD_TO_FRAMES(&trip) / 2);
  gSRV_TIME = server;
  CLS_PIPE_SEND_STATUS(pipe, CLS_ST_SRV_TIME);
}

void HandleConfig(CLS_PACKET& p, CLS_PIPE* pipe) {
  CLS_CONFIG c;
  CLS_CONFIG_FROM_WIRE(p.payload.data(), u32(p.payload.size()), &c);
  const bool local = PeerIsThisMachine(pipe, c);
  if (local) {
    pipe->flags |= CLS_PIPE_F_LOCAL;
    pipe->peerPipe = c.pipeRef;
    pipe->peerPsn[0] = c.psnLow;
    pipe->peerPsn[1] = c.psnHigh;
  }
  if (!(pipe->flags & CLS_PIPE_F_SERVER)) {
    pipe->keepAlive = c.keepAlive;
    pipe->keepAliveAt = NowPlus(KeepAliveSeconds(pipe));
    if (!local) {
      pipe->flags &= ~(CLS_PIPE_F_FILE_COMP | CLS_PIPE_F_FILE_SCRAMBLE | CLS_PIPE_F_MSG_COMP | CLS_PIPE_F_MSG_SCRAMBLE);
      pipe->flags |= (u32(c.fileCompression & 3) << 9) | ((c.fileScrambled & 1) ? u32(CLS_PIPE_F_FILE_SCRAMBLE) : 0u) |
                     (u32(c.msgCompression & 3) << 12) | ((c.msgScrambled & 1) ? u32(CLS_PIPE_F_MSG_SCRAMBLE) : 0u);
    }
  }
  if (local) pipe->flags &= ~(CLS_PIPE_F_FILE_COMP | CLS_PIPE_F_FILE_SCRAMBLE | CLS_PIPE_F_MSG_COMP |
                               CLS_PIPE_F_MSG_SCRAMBLE);
  if (c.version >= 5)
    pipe->flags |= CLS_PIPE_F_PCKS;
  else
    pipe->flags &= ~CLS_PIPE_F_PCKS;
  pipe->peerPlatform = c.platform;
  pipe->peerHardware = c.hardwareAdr;
  if (local)
    pipe->largest = 40960;
  else if (c.largestPacket)
    pipe->largest = CLS_CLAMP_PACKET_SIZE(c.largestPacket);
  CLS_PIPE_SEND_STATUS(pipe, CLS_ST_CONFIG);
}

// Private packets 1-4 act on the whole application or machine: taken only
// from a process of this host, or from anywhere when the settings allow it.
bool AdminAllowed(CLS_PIPE* pipe) {
  if (gCLSDATA && gCLSDATA->allowRemoteAdmin) return true;
  return pipe->fn && pipe->fn->peerIsLocal && pipe->fn->peerIsLocal(pipe);
}

void RunAdministration(u32 number, u32, u32, u32) {
  switch (number) {
    case 1: ZK_CORE_OS_REBOOT(); break;
    case 2: ZK_CORE_OS_SHUTDOWN(); break;
    case 3: ZK_CORE_PROC_QUIT(); break;
    case 4: ZK_CORE_PROC_RELAUNCH(); break;
    default: break;
  }
}

void HandlePrivate(CLS_PACKET& p, CLS_PIPE* pipe) {
  const u32 number = p.h.type;
  u8* payload = p.payload.data();
  const size_t size = p.payload.size();
  if (number >= 1 && number <= 4) {
    if (!AdminAllowed(pipe)) {
      ZK_CORE_ERROR(PStr("Remote administration refused"), -1, PStr("_CLS_PROCESS_PIPE_IN_COMPLETE"));
      return;
    }
    // Quitting kills the servers and pipes this packet is handled in: the
    // request runs from the main loop once the current pass is over.
    if (!ZK_ASYNC_NEW_DEFERRED_CALLBACK(0, number, 0, 0, 0, RunAdministration))
      ZK_CORE_ERROR(PStr("PAD Input error, MEM Error"), -3000, PStr("_CLS_PROCESS_PIPE_IN_COMPLETE"));
    return;
  }
  switch (number) {
    case 6: {
      if (!pipe->status || size < 144) return;
      // Both names keep to their 64-byte slots whatever their length bytes say.
      if (payload[0] > 63) payload[0] = 63;
      if (payload[64] > 63) payload[64] = 63;
      const u32 value = GetBE32(payload + 128);
      std::memcpy(payload + 128, &value, 4);
      pipe->ident = payload;
      CLS_PIPE_SEND_STATUS(pipe, CLS_ST_IDENT);
      pipe->ident = nullptr;
      return;
    }
    case 9:
    case 10:
      ZK_CORE_APP_HOOK(number == 9 ? 19 : 20);
      return;
    case 11: {
      if (!pipe->status || size < 64) return;
      for (int i = 0; i < 3; ++i) {
        const u32 v = GetBE32(payload + 4 * i);
        std::memcpy(payload + 4 * i, &v, 4);
      }
      ZK_CORE_APP_HOOK(23, reinterpret_cast<uintptr_t>(pipe), reinterpret_cast<uintptr_t>(payload));
      return;
    }
    default:
      return;
  }
}

}  // namespace

void _CLS_PROCESS_PIPE_IN_COMPLETE(CLS_PACKET_PTR packet, CLS_PIPE* pipe, CLS_DATA_PROC data, CLS_PACKET_HOOK hook,
                                   void* ref) {
  if (!packet || !pipe) return;
  CLS_PACKET& p = *packet;
  pipe->pollState = 0;
  pipe->keepAliveAt = NowPlus(KeepAliveSeconds(pipe));
  const u32 f = p.h.flags;
  if (p.h.type == CLS_TYPE_PCKS && (f & CLS_PF_PCKS)) {
    HandlePcks(p, pipe, data, hook, ref);
  } else if (p.h.type == CLS_TYPE_POLL && (f & (CLS_PF_POLL_REQ | CLS_PF_POLL_REPLY))) {
    HandlePoll(p, pipe);
  } else if (f & CLS_PF_STOP) {
    pipe->flags |= CLS_PIPE_F_STOPPED;
    CLS_PIPE_CLEAN_PACKET_STATE(pipe);
  } else if (f & CLS_PF_CONFIG) {
    HandleConfig(p, pipe);
  } else if (f & CLS_PF_FILE_DATA) {
    if (p.h.index == 1)
      _CLS_PROCESS_PIPE_IN_FILE_PACKET_START(std::move(packet), pipe, hook, ref);
    else
      _CLS_PROCESS_PIPE_IN_FILE_PACKET_DFRK(std::move(packet), pipe, hook, ref);
  } else if (f & CLS_PF_FILE_RSRC) {
    _CLS_PROCESS_PIPE_IN_FILE_PACKET_RFRK(std::move(packet), pipe, hook, ref);
  } else if (f & CLS_PF_PRIVATE) {
    HandlePrivate(p, pipe);
  } else if (Oversized(p.h)) {
    RefuseInput(pipe, "PAD Input error, message too long, closed");
  } else if (Consistent(p.h)) {
    p.pipe = pipe;
    if (pipe->inHeldShared && *pipe->inHeldShared + CLS_PAD_QUEUE_COST(p) > CLS_SRV_IN_HELD_MAX) {
      RefuseInput(pipe, "PAD Input error, server input full, closed");
      return;
    }
    if (pipe->inQueueBytes + CLS_PAD_QUEUE_COST(p) > CLS_PAD_IN_QUEUE_MAX) {
      ZK_CORE_ERROR(PStr("PAD Input error, queue full"), -2998, PStr("_CLS_PROCESS_PIPE_IN_COMPLETE"));
      QueueClear(&pipe->inQueue);
      return;
    }
    QueueCount(&pipe->inQueue, p, 1);
    pipe->inQueue.push_back(std::move(packet));
  }
}

u8 CLS_PROCESS_PIPE_IN_PACKETS(CLS_PIPE* pipe, CLS_DATA_PROC data, CLS_PACKET_HOOK hook, void* ref) {
  if (!pipe) return 0;
  u32 waiting = 0;
  if (!CLS_PIPE_COUNT(pipe, &waiting)) {
    pipe->receiving.reset();
    pipe->headerHave = 0;
    return 0;
  }
  u8 any = 0;
  while (waiting > 0 && CLS_PIPE_IS_OPEN(pipe)) {
    if (!pipe->receiving) {
      // Whole messages wait for their owner, who takes one a pass: the rest
      // stays in the connection meanwhile, where the peer's sending waits.
      if (pipe->inQueueLast >= CLS_PAD_IN_LAST_MAX) return any;
      // A header may come in parts; the pipe keeps what has come.
      u32 n = CLS_PACK_HEADER_SIZE - pipe->headerHave;
      if (n > waiting) n = waiting;
      if (!CLS_PIPE_READ(pipe, pipe->header + pipe->headerHave, &n) || n == 0) {
        if (pipe->kind != CLS_KIND_SERIAL) {
          ZK_CORE_ERROR(PStr("PAD Input error, Read Error"), -3000, PStr("_CLS_PROCESS_PIPE_IN_NEW_PACKET"));
          DropInput(pipe);
          CLS_PIPE_CLOSE(pipe);
        } else {
          DropInput(pipe);
          CLS_PIPE_FLUSH(pipe);
        }
        return 0;
      }
      waiting -= n;
      any = 1;
      pipe->headerHave = u8(pipe->headerHave + n);
      if (pipe->headerHave < CLS_PACK_HEADER_SIZE) continue;
      pipe->headerHave = 0;
      auto p = std::make_unique<CLS_PACKET>();
      CLS_PACK_HEADER_FROM_WIRE(pipe->header, &p->h);
      // The 16-bit count of received bytes holds at most 65535.
      if (p->h.magic != CLS_PACK_MAGIC || p->h.size > CLS_PACK_MAX_PAYLOAD) {
        BadHeader(pipe, pipe->header);
        return 0;
      }
      if (Oversized(p->h)) {
        RefuseInput(pipe, "PAD Input error, message too long, closed");
        return 0;
      }
      p->pipe = pipe;
      p->h.pipeRef = CLS_PIPE_HANDLE(pipe);
      p->h.written = 0;
      p->h.length = u16(CLS_PACK_HEADER_SIZE);
      p->payload.resize(p->h.size);
      if (p->h.size == 0) {
        _CLS_PROCESS_PIPE_IN_COMPLETE(std::move(p), pipe, data, hook, ref);
        continue;
      }
      pipe->receiving = std::move(p);
      continue;  // its payload, when any has come
    }
    CLS_PACKET& p = *pipe->receiving;
    const u32 have = u32(p.h.length) - CLS_PACK_HEADER_SIZE;
    u32 n = p.h.size - have;
    if (n > waiting) n = waiting;
    if (!CLS_PIPE_READ(pipe, p.payload.data() + have, &n) || n == 0) {
      ZK_CORE_ERROR(PStr("PAD Data error, Read Error."), -3000, PStr("CLS_PROCESS_PIPE_IN_PACKETS"));
      DropInput(pipe);
      CLS_PIPE_FLUSH(pipe);
      return 0;
    }
    any = 1;
    waiting -= n;
    p.h.length = u16(p.h.length + n);
    if (u32(p.h.length) - CLS_PACK_HEADER_SIZE == p.h.size) {
      CLS_PACKET_PTR done = std::move(pipe->receiving);
      _CLS_PROCESS_PIPE_IN_COMPLETE(std::move(done), pipe, data, hook, ref);
    }
  }
  return any;
}

u8 CLS_PAD_CHECK(CLS_PACK_QUEUE* queue, CLS_PIPE* pipe, CLS_DATA_PROC data, void* ref) {
  if (!queue || !pipe) return 0;
  // No packet ends a message: nothing can be put together yet.
  if (queue == &pipe->inQueue && pipe->inQueueLast == 0) return 0;
  const u32 file = CLS_PF_FILE_DATA | CLS_PF_FILE_RSRC;
  for (auto it = queue->begin(); it != queue->end(); ++it) {
    CLS_PACKET& p = **it;
    if (p.h.magic != CLS_PACK_MAGIC) {
      QueueTake(queue, it);
      return 0;
    }
    if (p.h.count == 0 || p.h.count != p.h.index || (p.pipe && p.pipe != pipe) || (p.h.flags & file)) continue;
    const CLS_PACK_HEADER last = p.h;
    if (last.count == 1) {
      CLS_PACKET_PTR one = QueueTake(queue, it);
      if ((last.flags & CLS_PF_EMPTY) || one->payload.empty()) {
        _CLS_PAD_DELIVER_DATA(&last, nullptr, 0, pipe, data, ref);
        return 1;
      }
      if (last.total != last.size) {
        ZK_CORE_ERROR(PStr("Missing Packet in PAD"), -2998, PStr("CLS_PAD_CHECK"));
        return 0;
      }
      if (last.flags & CLS_PF_SCRAMBLED) Unscramble(one->payload.data(), u32(one->payload.size()));
      void* block = MEM_COPY_MEM(one->payload.data(), u32(one->payload.size()), MEM_FLAG_VALID);
      if (block) _CLS_PAD_DELIVER_DATA(&last, block, u32(one->payload.size()), pipe, data, ref);
      return 1;
    }
    // A message of several packets: its size must be what its packets can
    // hold and what is waiting, before any buffer is made for it.
    u64 waitingBytes = 0;
    for (auto& q : *queue)
      if (q->h.type == last.type && q->h.total == last.total) waitingBytes += q->payload.size();
    if (u64(last.total) > u64(last.count) * CLS_PACK_MAX_PAYLOAD || last.total > waitingBytes) {
      ZK_CORE_ERROR(PStr("Missing Packet in PAD"), -2998, PStr("CLS_PAD_CHECK"));
      QueueClear(queue);
      return 0;
    }
    u8* buffer = static_cast<u8*>(MEM_NEW_PTR(last.total, MEM_FLAG_VALID));
    if (!buffer) {
      ZK_CORE_ERROR(PStr("PAD Input error, MEM Error"), -3000, PStr("CLS_PAD_CHECK"));
      QueueClear(queue);
      return 0;
    }
    u32 at = 0;
    for (u32 index = 1; index <= last.count; ++index) {
      auto found = queue->end();
      for (auto j = queue->begin(); j != queue->end(); ++j) {
        const CLS_PACK_HEADER& h = (*j)->h;
        if (h.type == last.type && h.total == last.total && h.index == index && !(h.flags & file)) {
          found = j;
          break;
        }
      }
      if (found == queue->end() || (*found)->payload.size() > last.total - at) {
        ZK_CORE_ERROR(PStr("Missing Packet in PAD"), -2998, PStr("CLS_PAD_CHECK"));
        QueueClear(queue);
        MEM_DISPOSE_PTR(&buffer);
        return 0;
      }
      CLS_PACKET& q = **found;
      if (q.h.flags & CLS_PF_SCRAMBLED) Unscramble(q.payload.data(), u32(q.payload.size()));
      if (!q.payload.empty()) std::memcpy(buffer + at, q.payload.data(), q.payload.size());
      at += u32(q.payload.size());
      QueueTake(queue, found);
    }
    if (at != last.total) {
      ZK_CORE_ERROR(PStr("Missing Packet in PAD"), -2998, PStr("CLS_PAD_CHECK"));
      MEM_DISPOSE_PTR(&buffer);
      return 0;
    }
    _CLS_PAD_DELIVER_DATA(&last, buffer, last.total, pipe, data, ref);
    return 1;
  }
  return 0;
}

void _CLS_PAD_DELIVER_DATA(const CLS_PACK_HEADER* h, void* data, u32 size, CLS_PIPE* pipe, CLS_DATA_PROC proc,
                           void* ref) {
  if (!proc || !h) {
    MEM_DISPOSE_PTR(&data);
    return;
  }
  const u32 received = size;
  if (data && (h->flags & (CLS_PF_RLE | CLS_PF_HUFFMAN))) {
    std::vector<u8> expanded;
    const i32 r = Expand(h->flags, static_cast<const u8*>(data), size, &expanded);
    if (r != 1 && r != 2) {
      MEM_DISPOSE_PTR(&data);  // undecodable: dropped without a word
      return;
    }
    if (r == 1) {
      MEM_DISPOSE_PTR(&data);
      size = u32(expanded.size());
      data = size ? MEM_COPY_MEM(expanded.data(), size, MEM_FLAG_VALID) : nullptr;
      if (size && !data) return;
    }
  }
  if (pipe) CLS_PAD_STAT_COMPRESSION(pipe, 0, received, size);
  if (pipe) {
    for (const CLS_CHAIN_ROW& row : pipe->chain)
      if (!row.inactive && row.proc && row.proc(row.ref, h->type, data, size, pipe)) return;
  }
  proc(ref, h->type, data, size, pipe);
  CLS_PAD_STAT_PACK_DELIVERED(pipe, size);
}
