// The packet format: header and configuration between host order and the
// wire, message to packets, the queue's replace and front rules, and the
// 'PCKS' packet that carries several small packets at once.
#include <cstring>

#include "comms/cls/cls.h"
#include "comms/cls/pad_internal.h"
#include "core/core/core.h"

using namespace cls;

// The wire header is 44 bytes: 16 raw bytes, then seven big-endian words at offsets 16 to 40. The
// raw part means nothing to the other side: the receiver sets pipeRef, length and written anew
// after parsing. CLS_PACK_HEADER_FROM_WIRE must keep the same offsets.
void CLS_PACK_HEADER_TO_WIRE(const CLS_PACK_HEADER* h, u8 out[44]) {
  std::memcpy(out, h, 16);  // bookkeeping, as it lies
  const u32 w[7] = {h->magic, h->type, h->flags, h->total, h->size, h->count, h->index};
  for (int i = 0; i < 7; ++i) PutBE32(out + 16 + 4 * i, w[i]);
}

void CLS_PACK_HEADER_FROM_WIRE(const u8 in[44], CLS_PACK_HEADER* h) {
  std::memcpy(h, in, 16);
  h->magic = GetBE32(in + 16);
  h->type = GetBE32(in + 20);
  h->flags = GetBE32(in + 24);
  h->total = GetBE32(in + 28);
  h->size = GetBE32(in + 32);
  h->count = GetBE32(in + 36);
  h->index = GetBE32(in + 40);
}

void CLS_CONFIG_TO_WIRE(const CLS_CONFIG* c, u8 out[40]) {
  std::memset(out, 0, 40);
  PutBE16(out + 0, c->version);
  PutBE16(out + 2, c->fileCompression);
  PutBE16(out + 4, c->fileScrambled);
  PutBE16(out + 6, c->msgCompression);
  PutBE16(out + 8, c->msgScrambled);
  PutBE32(out + 12, c->platform);
  PutBE32(out + 16, c->hardwareAdr);
  PutBE32(out + 20, c->keepAlive);
  PutBE32(out + 24, c->largestPacket);
  // Same-machine delivery words: the sender's own order.
  std::memcpy(out + 28, &c->psnLow, 4);
  std::memcpy(out + 32, &c->psnHigh, 4);
  std::memcpy(out + 36, &c->pipeRef, 4);
}

// Short or null input is padded with zeros and longer input is cut at 40 bytes, so a missing field
// reads as 0. HandleConfig relies on that: a version below 5 turns encapsulation off, and a
// largestPacket of 0 leaves the pipe's size alone.
void CLS_CONFIG_FROM_WIRE(const u8* in, u32 size, CLS_CONFIG* c) {
  u8 b[40] = {};
  if (in) std::memcpy(b, in, size < 40 ? size : 40);
  c->version = GetBE16(b + 0);
  c->fileCompression = GetBE16(b + 2);
  c->fileScrambled = GetBE16(b + 4);
  c->msgCompression = GetBE16(b + 6);
  c->msgScrambled = GetBE16(b + 8);
  c->platform = GetBE32(b + 12);
  c->hardwareAdr = GetBE32(b + 16);
  c->keepAlive = GetBE32(b + 20);
  c->largestPacket = GetBE32(b + 24);
  std::memcpy(&c->psnLow, b + 28, 4);
  std::memcpy(&c->psnHigh, b + 32, 4);
  std::memcpy(&c->pipeRef, b + 36, 4);
}

// 0 stays 0 and keeps its special meaning for the callers. 1 to 44 become 45, so that a packet
// always has room for at least one payload byte.
u32 CLS_CLAMP_PACKET_SIZE(u32 size) {
  if (size == 0) return 0;
  if (size <= CLS_PACK_HEADER_SIZE) return CLS_PACK_HEADER_SIZE + 1;
  return size > CLS_PACK_MAX ? CLS_PACK_MAX : size;
}

// Without data the payload is size zero bytes, which CLS_PAD_ENCAPSULATE then fills in place.
CLS_PACKET_PTR cls::NewPacket(CLS_PIPE* pipe, u32 type, u32 flags, const void* data, u32 size, u32 total, u32 count,
                              u32 index) {
  auto p = std::make_unique<CLS_PACKET>();
  p->pipe = pipe;
  p->h.pipeRef = CLS_PIPE_HANDLE(pipe);
  p->h.length = u16(size + CLS_PACK_HEADER_SIZE);
  p->h.magic = CLS_PACK_MAGIC;
  p->h.type = type;
  p->h.flags = flags;
  p->h.total = total;
  p->h.size = size;
  p->h.count = count;
  p->h.index = index;
  if (data)
    p->payload.assign(static_cast<const u8*>(data), static_cast<const u8*>(data) + size);
  else
    p->payload.assign(size, 0);
  return p;
}

// Must run while the packet still has the pipe and header it was counted with, once with +1 on
// entry and once with -1 on removal. The queue is recognised by its address, so a queue that is
// neither of the pipe's own two is not counted.
void cls::QueueCount(CLS_PACK_QUEUE* queue, const CLS_PACKET& p, i32 sign) {
  CLS_PIPE* pipe = p.pipe;
  if (!pipe) return;
  const u64 cost = CLS_PAD_QUEUE_COST(p);
  // Subtraction stops at 0: a wrapped total would look huge and make the limit checks refuse
  // everything.
  auto add = [sign](u64& v, u64 by) { v = sign > 0 ? v + by : (v > by ? v - by : 0); };
  if (queue == &pipe->outQueue) {
    add(pipe->outQueueBytes, cost);
  } else if (queue == &pipe->inQueue) {
    add(pipe->inQueueBytes, cost);
    if (pipe->inHeldShared) add(*pipe->inHeldShared, cost);
    // count == index marks the last packet of a message. CLS_PAD_CHECK skips its search while this
    // counter is 0, and reading pauses when it reaches CLS_PAD_IN_LAST_MAX.
    if (p.h.count == p.h.index) {
      u64 last = pipe->inQueueLast;
      add(last, 1);
      pipe->inQueueLast = u32(last);
    }
  }
}

void cls::PeerName(const CLS_PIPE* pipe, u8* out) {
  if (pipe->peerIp)
    CLS_IP2IPS(pipe->peerIp, out);
  else
    CLS_ADR_TO_STRING(&pipe->adr, out);
}

// The shared total also covers other pipes, so only this pipe's share is taken off, before that
// share is zeroed. With 900 shared and 300 here, 600 remain.
void cls::InQueueForget(CLS_PIPE* pipe) {
  if (pipe->inHeldShared)
    *pipe->inHeldShared = *pipe->inHeldShared > pipe->inQueueBytes ? *pipe->inHeldShared - pipe->inQueueBytes : 0;
  pipe->inQueueBytes = 0;
  pipe->inQueueLast = 0;
}

void cls::QueueClear(CLS_PACK_QUEUE* queue) {
  if (!queue || queue->empty()) return;
  // The pipe is found through the front packet, so the counters must be reset before clear() frees
  // it. This expects the packets of one queue to belong to one pipe.
  if (CLS_PIPE* pipe = queue->front()->pipe) {
    if (queue == &pipe->outQueue) pipe->outQueueBytes = 0;
    if (queue == &pipe->inQueue) InQueueForget(pipe);
  }
  queue->clear();
}

CLS_PACKET_PTR cls::QueueTake(CLS_PACK_QUEUE* queue, CLS_PACK_QUEUE::iterator it) {
  // Counting comes first, because the move leaves a null pointer in the queue's slot.
  QueueCount(queue, **it, -1);
  CLS_PACKET_PTR p = std::move(*it);
  queue->erase(it);
  return p;
}

void CLS_PAD_DISPOSE(CLS_PACK_QUEUE* queue) { QueueClear(queue); }

// Takes ownership in every case. 1 means the packet was queued or its payload went into a waiting
// one; 0 means it was refused and is freed.
u8 cls::QueueInsert(CLS_PACK_QUEUE* queue, CLS_PACKET_PTR packet, u8 front, u8 replace, CLS_PAD_COMPARE compare) {
  if (!queue || !packet) return 0;
  CLS_PACK_HEADER& h = packet->h;
  const u32 coded = CLS_PF_RLE | CLS_PF_HUFFMAN | CLS_PF_SCRAMBLED;
  const u32 file = CLS_PF_FILE_DATA | CLS_PF_FILE_RSRC;
  if (replace) {
    if (h.count == 1) {
      // A newer single-packet message takes the place of a waiting one of the
      // same kind. Only a single-packet message of the same flags is ever
      // overwritten, so a part of a longer message or a packet coded another
      // way never gets foreign bytes.
      const bool plain = !(h.flags & coded);
      // compare can only judge plain bytes. A compressed or scrambled packet therefore replaces a
      // waiting one only when no compare was given, on type, size and flags alone.
      if (plain || !compare) {
        for (auto& q : *queue) {
          if (q->h.type != h.type || q->h.size != h.size || q->h.count != 1 || q->h.flags != h.flags) continue;
          if (plain && compare && !compare(h.type, q->payload.data(), packet->payload.data())) continue;
          q->payload = std::move(packet->payload);
          return 1;
        }
      }
    } else if (h.index == 1 && !(h.flags & file)) {
      // The first packet of a longer message drops every waiting packet of
      // an older message of that type.
      for (auto it = queue->begin(); it != queue->end(); ++it) {
        // Only a message whose first packet still waits is dropped. Once packet 1 has left,
        // packets 2 and 3 stay, so the receiver can complete what it began.
        if ((*it)->h.type != h.type || (*it)->h.index != 1) continue;
        // Copied because QueueTake's result is discarded, which frees the packet these values come
        // from.
        const u32 total = (*it)->h.total, count = (*it)->h.count;
        QueueTake(queue, it);
        for (auto j = queue->begin(); j != queue->end();) {
          const CLS_PACK_HEADER& o = (*j)->h;
          if (o.type == h.type && o.total == total && o.index >= 2 && o.index <= count) {
            QueueCount(queue, **j, -1);
            j = queue->erase(j);
          } else {
            ++j;
          }
        }
        // The loop cannot go on: QueueTake has erased the element that it points to.
        break;
      }
    }
  }
  // A peer that lets this much pile up is not reading: nothing more is
  // queued for it, and its next packet pass closes it.
  CLS_PIPE* pipe = packet->pipe;
  if (pipe && queue == &pipe->outQueue &&
      (pipe->slowConsumer || pipe->outQueueBytes + CLS_PAD_QUEUE_COST(*packet) > CLS_PAD_OUT_QUEUE_MAX)) {
    // The flag outlasts this call: later inserts are refused too, even small ones that would fit.
    // A replacement above returns before this check.
    pipe->slowConsumer = 1;
    return 0;
  }
  // Work for an idle queue: the next passes come at once.
  if (queue->empty()) ZK_CORE_YIELD_NO_SLEEP();
  QueueCount(queue, *packet, 1);
  // Only a single packet may go to the front. Parts are inserted one by one, so pushing each to
  // the front would leave them as 3, 2, 1.
  if (front && h.count == 1)
    queue->push_front(std::move(packet));
  else
    queue->push_back(std::move(packet));
  return 1;
}

void CLS_PAD_QUEUE_INSERT(CLS_PACK_QUEUE* queue, CLS_PACKET_PTR packet, u8 front, u8 replace,
                          CLS_PAD_COMPARE compare) {
  QueueInsert(queue, std::move(packet), front, replace, compare);
}

// Compresses the whole message, splits it, then scrambles each packet by itself. The receiver
// undoes this in reverse: unscramble each packet, join, expand. If an insert is refused midway the
// result is 0, but the packets already queued stay there.
u8 CLS_PAD_MAKE_EXTENDED(CLS_PACK_QUEUE* queue, CLS_PIPE* pipe, const void* data, u32 size, u32 type, u16 largest,
                         u8 callerFlag, u8 front, u8 replace, CLS_PAD_COMPARE compare) {
  if (!queue) return 0;
  const u32 caller = callerFlag ? u32(CLS_PF_CALLER) : 0u;
  if (size == 0 || !data)
    return QueueInsert(queue, NewPacket(pipe, type, CLS_PF_EMPTY | caller, nullptr, 0, 0, 1, 1), front, replace,
                       compare);
  const u8* bytes = static_cast<const u8*>(data);
  u32 total = size;
  u32 flags = caller;
  std::vector<u8> packed;
  if (pipe) {
    // HandleConfig stores the two-bit mode shifted left by 12, so mode 2 lies in the flags as
    // 0x2000 and comes back here as 2.
    const u32 mode = (pipe->flags & CLS_PIPE_F_MSG_COMP) >> 12;
    u32 compFlag = 0;
    if (Compress(mode, bytes, size, &packed, &compFlag)) {
      bytes = packed.data();
      total = u32(packed.size());
      flags |= compFlag;
    }
    CLS_PAD_STAT_COMPRESSION(pipe, 1, size, total);
    if (pipe->flags & CLS_PIPE_F_MSG_SCRAMBLE) flags |= CLS_PF_SCRAMBLED;
  }
  // The payload limit in 16 bits: a largest size of 0 leaves 65492. Sizes of
  // 1..44 never reach here (clamped where they are set), but a caller's own
  // value is clamped too so that a limit of 0 cannot divide.
  u16 limit = u16(largest - CLS_PACK_HEADER_SIZE);
  if (largest != 0 && largest <= CLS_PACK_HEADER_SIZE) limit = 1;
  // Rounds up. With largest 40960 the limit is 40916, so 100000 bytes give 140915 / 40916 = 3
  // packets, of 40916, 40916 and 18168 bytes.
  const u32 count = (total + limit - 1) / limit;
  for (u32 index = 1, at = 0; index <= count; ++index) {
    const u32 n = total - at < limit ? total - at : limit;
    CLS_PACKET_PTR p = NewPacket(pipe, type, flags, bytes + at, n, total, count, index);
    // Works on the packet's own copy, so the caller's data stays unchanged.
    if (flags & CLS_PF_SCRAMBLED) Scramble(p->payload.data(), n);
    if (!QueueInsert(queue, std::move(p), front, replace, compare)) return 0;
    at += n;
  }
  return 1;
}

u8 CLS_PAD_MAKE(CLS_PACK_QUEUE* queue, CLS_PIPE* pipe, const void* data, u32 size, u32 type, u16 largest,
                u8 callerFlag) {
  return CLS_PAD_MAKE_EXTENDED(queue, pipe, data, size, type, largest, callerFlag, 0, 0, nullptr);
}

// Works in two passes: the first only selects, the second copies and removes. Every null return
// comes before the second pass and leaves the queue untouched. The outer packet goes to the caller
// and is not counted in any queue.
CLS_PACKET_PTR CLS_PAD_ENCAPSULATE(CLS_PACK_QUEUE* queue, u32 largest) {
  if (!queue || queue->empty() || largest < CLS_PACK_HEADER_SIZE + 1) return nullptr;
  const u32 file = CLS_PF_FILE_DATA | CLS_PF_FILE_RSRC;
  u32 running = CLS_PACK_HEADER_SIZE;
  std::vector<CLS_PACK_QUEUE::iterator> taken;
  for (auto it = queue->begin(); it != queue->end(); ++it) {
    const CLS_PACK_HEADER& h = (*it)->h;
    if (h.flags & file) continue;
    if (h.size < h.total) return nullptr;  // a part of a longer message
    // Stops at the first packet that does not fit instead of looking for a smaller one, which
    // keeps the order. With largest 300 and payloads of 50, 100 and 80, running goes 44, 138, 282;
    // the third would make 406, so two are taken.
    if (u64(running) + CLS_PACK_HEADER_SIZE + h.size > largest) break;
    running += CLS_PACK_HEADER_SIZE + h.size;
    taken.push_back(it);
  }
  if (taken.size() < 2) return nullptr;
  const u32 size = running - CLS_PACK_HEADER_SIZE;
  CLS_PACKET_PTR outer = NewPacket(nullptr, CLS_TYPE_PCKS, CLS_PF_PCKS, nullptr, size, size, 1, 1);
  u8* at = outer->payload.data();
  for (auto it : taken) {
    CLS_PACKET& in = **it;
    if (!outer->pipe) {
      outer->pipe = in.pipe;
      outer->h.pipeRef = in.h.pipeRef;
    }
    in.h.length = u16(in.h.size + CLS_PACK_HEADER_SIZE);
    CLS_PACK_HEADER_TO_WIRE(&in.h, at);
    if (in.h.size) std::memcpy(at + CLS_PACK_HEADER_SIZE, in.payload.data(), in.h.size);
    at += CLS_PACK_HEADER_SIZE + in.h.size;
    // Must come last in the loop, since it frees the packet that in refers to. The other saved
    // iterators have to survive each erase.
    QueueTake(queue, it);
  }
  // n messages in one packet save n - 1 packets; HandlePcks counts the same way on receipt.
  if (outer->pipe) CLS_PAD_STAT_PACK_ENCAPSULATED(outer->pipe, 1, u32(taken.size() - 1));
  return outer;
}

void CLS_PAD_STAT_PACK_SENT(CLS_PIPE* pipe, u32 bytes) {
  if (!pipe) return;
  pipe->stPacketsSent++;
  pipe->stBytesWritten += bytes;
}

// _CLS_PAD_DELIVER_DATA calls this after the owner's proc, so a message consumed by a chain row is
// not counted.
void CLS_PAD_STAT_PACK_DELIVERED(CLS_PIPE* pipe, u32 bytes) {
  if (!pipe) return;
  pipe->stMessagesDelivered++;
  pipe->stBytesDelivered += bytes;
}

void CLS_PAD_STAT_PACK_ENCAPSULATED(CLS_PIPE* pipe, u8 sending, u32 saved) {
  if (!pipe) return;
  (sending ? pipe->stPacketsSavedOut : pipe->stPacketsSavedIn) += saved;
}

// Sending passes the caller's size and then the packed size; receiving passes the received size
// and then the expanded one. Uncompressed messages are counted too, adding the same number to both
// sums.
void CLS_PAD_STAT_COMPRESSION(CLS_PIPE* pipe, u8 sending, u32 before, u32 after) {
  if (!pipe) return;
  if (sending) {
    pipe->stBytesGiven += before;
    pipe->stBytesCompressed += after;
  } else {
    pipe->stBytesReceived += before;
    pipe->stBytesExpanded += after;
  }
}
