// What the files of the packet layer share among themselves.
#pragma once

#include <vector>

#include "comms/cls/cls.h"

namespace cls {

inline u32 GetBE32(const u8* p) { return (u32(p[0]) << 24) | (u32(p[1]) << 16) | (u32(p[2]) << 8) | u32(p[3]); }
inline u16 GetBE16(const u8* p) { return u16((p[0] << 8) | p[1]); }
inline void PutBE32(u8* p, u32 v) { p[0] = u8(v >> 24); p[1] = u8(v >> 16); p[2] = u8(v >> 8); p[3] = u8(v); }
inline void PutBE16(u8* p, u16 v) { p[0] = u8(v >> 8); p[1] = u8(v); }

// A new packet with magic, type, flags and sizes set and payload bytes
// copied (zeros when data is none); index 1 of 1 unless given.
CLS_PACKET_PTR NewPacket(CLS_PIPE* pipe, u32 type, u32 flags, const void* data, u32 size, u32 total, u32 count,
                         u32 index);

// Queue bookkeeping: every packet put into or taken out of a pipe's queue
// is counted against that queue's limit (sign 1 in, -1 out).
void QueueCount(CLS_PACK_QUEUE* queue, const CLS_PACKET& p, i32 sign);
void QueueClear(CLS_PACK_QUEUE* queue);
// Who is at the other end, for a message: its IPv4 address, else the
// pipe's address record as text.
void PeerName(const CLS_PIPE* pipe, u8* out);

// The pipe's incoming queue counts nothing any more (it is being emptied).
void InQueueForget(CLS_PIPE* pipe);
CLS_PACKET_PTR QueueTake(CLS_PACK_QUEUE* queue, CLS_PACK_QUEUE::iterator it);
// CLS_PAD_QUEUE_INSERT's rules; 0 when the packet was refused (a pipe's
// outgoing queue over its limit) and freed.
u8 QueueInsert(CLS_PACK_QUEUE* queue, CLS_PACKET_PTR packet, u8 front, u8 replace, CLS_PAD_COMPARE compare);

// Block coders by the layer's mode (1 run-length, 2 Huffman): 1 with the
// packed bytes in out when packing paid; the flag to set in *flag.
u8 Compress(u32 mode, const u8* data, u32 size, std::vector<u8>* out, u32* flag);
// Unpacks by the packet flags: 1 unpacked into out, 2 not coded, 0 / 3 no
// memory or corrupt.
i32 Expand(u32 flags, const u8* data, u32 size, std::vector<u8>* out);
void Scramble(u8* data, u32 size);
void Unscramble(u8* data, u32 size);

// The current framework time, and that time plus seconds.
ZKT Now();
ZKT NowPlus(u32 seconds);
// Keep-alive interval of a pipe in seconds (60 when 0).
inline u32 KeepAliveSeconds(const CLS_PIPE* pipe) { return pipe->keepAlive ? pipe->keepAlive : 60; }

// Queues a poll reply answering times (16 bytes of the request, or none).
void QueuePollReply(CLS_PIPE* pipe, const u8* requestTimes);

// 1 when a configuration packet shows the peer to be another process of this
// program on this host that offers same-machine delivery.
u8 PeerIsThisMachine(CLS_PIPE* pipe, const CLS_CONFIG& config);

// Same-machine datagrams: the pipe they name (none for a stale handle),
// whether their sender may deliver to it, and their hand-over to the
// pipe's owner. 0, or a negative code.
CLS_PIPE* LocalPipeOf(const u8* bytes);
u8 LocalSenderAccepted(CLS_PIPE* pipe, u32 sender);
i32 LocalDispatch(const u8* bytes, u32 size, u32 sender, CLS_PIPE* pipe, CLS_DATA_PROC data, CLS_PACKET_HOOK hook,
                  void* ref);

// File transfer steps.
void FileStateFree(CLS_PIPE* pipe);
bool FileOutActive(const CLS_PIPE* pipe);
void FileOutWritten(CLS_PIPE* pipe, CLS_PACKET_HOOK hook, void* ref);
void FileOutProgress(CLS_PIPE* pipe, u32 index, u32 count);

}  // namespace cls
