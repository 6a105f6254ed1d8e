// Same-machine delivery: packets to a peer that is another process of this
// program on this host go as datagrams on the local socket instead of over
// the network connection. The network connection stays open and carries
// nothing but what the peer sends there.
//
// A datagram is one packet as it goes on the wire, with the side it is for
// in its first four bookkeeping bytes ('CLSc' from a server-side pipe, for a
// client; 'CLSs' from any other pipe, for a server) and the peer's pipe in
// bytes 8-11. A pipe handle from a datagram is only looked up in the handle
// table, and a datagram is taken only for a pipe whose peer process sent it.
#include <unistd.h>

#include <cstring>

#include "comms/cls/cls.h"
#include "comms/cls/pad_internal.h"
#include "core/msg/msg.h"
#include "platform/ipc/ipc.h"

using namespace cls;

namespace {

// The sender of the datagram being handled, 0 while none is.
u32 gDatagramSender = 0;

}  // namespace

u8 CLS_LOCAL_START() { return PLAT_IPC_OPEN(); }
u8 CLS_LOCAL_AVAILABLE() { return PLAT_IPC_IS_OPEN(); }
void CLS_LOCAL_STOP() { PLAT_IPC_CLOSE(); }

void CLS_LOCAL_OFFER(CLS_PIPE* pipe, CLS_CONFIG* config) {
  if (!pipe || !config) return;
  const bool offer = CLS_LOCAL_AVAILABLE();
  config->psnLow = offer ? u32(getpid()) : 0;
  config->psnHigh = 0;
  config->pipeRef = offer ? CLS_PIPE_HANDLE(pipe) : 0;
  pipe->localOffered = offer;
}

u8 cls::PeerIsThisMachine(CLS_PIPE* pipe, const CLS_CONFIG& c) {
  if (c.version < 3 || c.pipeRef == 0 || !CLS_LOCAL_AVAILABLE()) return 0;
  if (c.psnLow == u32(getpid()) && c.psnHigh == 0) return 0;  // this very process
  // A configuration that came by the local socket names its own sender.
  if (gDatagramSender && c.psnLow != gDatagramSender) return 0;
  const u32 hw = CLS_GET_HARDWARE_ADR(nullptr);
  if (c.hardwareAdr == 0 || c.hardwareAdr != hw) return 0;
  // The same hardware address is no proof: the peer must really be here.
  return pipe->fn && pipe->fn->peerIsLocal && pipe->fn->peerIsLocal(pipe);
}

void _CLS_PROCESS_PIPE_OUT_LOCAL(CLS_PIPE* pipe) {
  if (!pipe || !pipe->inFlight) return;
  CLS_PACKET& p = *pipe->inFlight;
  if (!pipe->peerPipe) ZK_CORE_ERROR(PStr("Pipe is NULL"), 0, PStr("_CLS_PROCESS_PIPE_OUT_LOCAL"));
  if (p.wire.empty()) ZK_CORE_ERROR(PStr("Size is NULL"), 0, PStr("_CLS_PROCESS_PIPE_OUT_LOCAL"));
  if (p.wire.size() >= 12) {
    PutBE32(p.wire.data(), (pipe->flags & CLS_PIPE_F_SERVER) ? CLS_LOCAL_TO_CLIENT : CLS_LOCAL_TO_SERVER);
    std::memcpy(p.wire.data() + 8, &pipe->peerPipe, 4);
  }
  i32 err = 0;
  if (!PLAT_IPC_SEND(pipe->peerPsn[0], p.wire.data(), u32(p.wire.size()), &err))
    ZK_CORE_ERROR(PStr("PLAT_IPC_SEND"), -err, PStr("_CLS_PROCESS_PIPE_OUT_LOCAL"));
}

i32 _CLS_PAD_DISPATCH_AE(const void* bytes, u32 size, CLS_PIPE* pipe, CLS_DATA_PROC data, CLS_PACKET_HOOK hook,
                         void* ref) {
  if (!bytes || size < CLS_PACK_HEADER_SIZE || !pipe) return -50;
  auto p = std::make_unique<CLS_PACKET>();
  CLS_PACK_HEADER_FROM_WIRE(static_cast<const u8*>(bytes), &p->h);
  // The datagram must be exactly one packet.
  if (p->h.magic != CLS_PACK_MAGIC || u64(p->h.size) + CLS_PACK_HEADER_SIZE != size) {
    ZK_CORE_ERROR(PStr("AE Error"), -50, PStr("_CLS_PAD_DISPATCH_AE"));
    return -50;
  }
  p->h.written = 0;
  p->h.pipeRef = CLS_PIPE_HANDLE(pipe);
  p->pipe = pipe;
  const u8* payload = static_cast<const u8*>(bytes) + CLS_PACK_HEADER_SIZE;
  p->payload.assign(payload, payload + p->h.size);
  _CLS_PROCESS_PIPE_IN_COMPLETE(std::move(p), pipe, data, hook, ref);
  return 0;
}

u8 cls::LocalSenderAccepted(CLS_PIPE* pipe, u32 sender) {
  // Only the peer process of that pipe may deliver to it. Until the pipe
  // knows its peer to be here, packets come this way only to a pipe that
  // offered it, over a connection to this host.
  if (pipe->flags & CLS_PIPE_F_LOCAL) return pipe->peerPsn[0] == sender;
  return pipe->localOffered && pipe->fn && pipe->fn->peerIsLocal && pipe->fn->peerIsLocal(pipe);
}

i32 cls::LocalDispatch(const u8* bytes, u32 size, u32 sender, CLS_PIPE* pipe, CLS_DATA_PROC data,
                       CLS_PACKET_HOOK hook, void* ref) {
  gDatagramSender = sender;
  const i32 r = _CLS_PAD_DISPATCH_AE(bytes, size, pipe, data, hook, ref);
  gDatagramSender = 0;
  return r;
}

CLS_PIPE* cls::LocalPipeOf(const u8* bytes) {
  u32 handle;
  std::memcpy(&handle, bytes + 8, 4);
  return CLS_PIPE_FROM_HANDLE(handle);
}

u32 CLS_LOCAL_RECEIVE(CLS_LOCAL_OWNER_PROC owner) {
  if (!CLS_LOCAL_AVAILABLE()) return 0;
  // Called on every idle pass: one buffer, not 64 KB zeroed each time.
  static std::vector<u8> buffer(PLAT_IPC_MAX);
  u32 size = 0, sender = 0, taken = 0;
  while (PLAT_IPC_RECEIVE(buffer.data(), u32(buffer.size()), &size, &sender)) {
    if (size < CLS_PACK_HEADER_SIZE) continue;
    const u8* bytes = buffer.data();
    if (!owner) {
      // By the side it is for: clients' and servers' handlers look only
      // among their own.
      const u32 side = GetBE32(bytes);
      const i32 r = side == CLS_LOCAL_TO_CLIENT   ? _CLS_CLIENT_AE(bytes, size, sender)
                    : side == CLS_LOCAL_TO_SERVER ? _CLS_SERVER_AE(bytes, size, sender)
                                                  : -1;
      taken += r == 0 ? 1 : 0;
      continue;
    }
    CLS_PIPE* pipe = LocalPipeOf(bytes);
    if (!pipe) {
      ZK_CORE_ERROR(PStr("Pipe is NULL"), -108, PStr("CLS_LOCAL_RECEIVE"));
      continue;
    }
    if (!LocalSenderAccepted(pipe, sender)) continue;
    CLS_DATA_PROC data = nullptr;
    CLS_PACKET_HOOK hook = nullptr;
    void* ref = nullptr;
    if (!owner(pipe, &data, &hook, &ref)) continue;
    LocalDispatch(bytes, size, sender, pipe, data, hook, ref);
    ++taken;
  }
  return taken;
}
