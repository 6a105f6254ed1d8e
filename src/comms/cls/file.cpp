// File transfer over a pipe: one message whose first packet (the request)
// carries the file's descriptor and extra data for the receiving owner, and
// whose further packets carry the file's data part, then its resource part.
// The receiving owner decides through its packet hook whether it takes an
// offered file and whether it keeps an arrived one.
#include <cstring>
#include <new>

#include "comms/cls/cls.h"
#include "comms/cls/pad_internal.h"
#include "core/msg/msg.h"
#include "core/res/res.h"
#include "gui/stddlg/stddlg.h"

// Holds the progress of one incoming and one outgoing file per pipe, created at the first file
// packet and shared by the functions below. Outgoing, CLS_PAD_SND_FILE queues a request, the OUT
// start function opens the parts and sends a copy of it, each continue call makes one more packet,
// and EndSending reports the outcome. Incoming, the start function offers the file to the hook and
// opens the target, FilePart appends the bytes, and EndReception keeps or deletes the result. Both
// sides rely on the packet count fixed when the request was queued.
struct CLS_FILE_STATE {
  u8 sending = 0;
  u32 sent = 0;        // packets made, the request included
  u32 toSend = 0;
  u8 receiving = 0;
  u32 lastIndex = 0;
  u32 toReceive = 0;
  // Where the arriving file is written, and what is deleted when it is not kept.
  ZK_FSPEC target{};
  ZK_FSPEC source{};
  // The sending code reads these two as its state: an open reference is a part with bytes still to
  // send, none is a part that is empty or done.
  FT_FILEREF* readData = nullptr;
  FT_FILEREF* readRsrc = nullptr;
  FT_FILEREF* writeData = nullptr;
  FT_FILEREF* writeRsrc = nullptr;
  CLS_FILE_DESC received{};
  CLS_FILE_DESC sendingDesc{};
  u32 written = 0;     // bytes written to the current part
  u32 read = 0;        // bytes read from the current part
  u32 nextIndex = 0;
  // The offer's extra data, kept so that the arrival call can hand it to the hook again.
  std::vector<u8> extra;
  ZKWIND* progressIn = nullptr;   // the reception's progress window
  ZKWIND* progressOut = nullptr;  // the sending's
};

namespace cls {

namespace {

// Swaps the numeric fields between host order and big-endian in place, so a second call restores
// them. vRefNum and parID are left alone: they locate the file on the sender's side and the
// receiver does not read them.
void DescToWire(CLS_FILE_DESC* d) {
  d->dataSize = __builtin_bswap32(d->dataSize);
  d->rsrcSize = __builtin_bswap32(d->rsrcSize);
  d->creator = __builtin_bswap32(d->creator);
  d->fileType = __builtin_bswap32(d->fileType);
  d->carried = __builtin_bswap16(d->carried);
}
void DescFromWire(CLS_FILE_DESC* d) { DescToWire(d); }  // the same swaps

// Captions of the progress windows (string list 4561).
constexpr i16 kCaptions = 4561, kReceiving = 1, kSending = 2;

ZKWIND* OpenProgress(i16 caption, const u8* fileName) {
  ZKWIND* w = PROG_SETUP(GETRESSTR(kCaptions, caption));
  PROG_SETUP_WIND_TITLE(w, fileName);
  return w;
}

void CloseProgress(ZKWIND** w) {
  if (*w) PROG_EXIT(*w);
  *w = nullptr;
}

// Makes the record on first use. Answers none when memory runs out, so a caller must test it
// before starting a transfer.
CLS_FILE_STATE* State(CLS_PIPE* pipe) {
  if (!pipe->file) pipe->file = new (std::nothrow) CLS_FILE_STATE();
  return pipe->file;
}

// The end of a reception: the received file is kept when the owner says so.
void EndReception(CLS_PIPE* pipe, CLS_PACKET_HOOK hook, void* ref, bool complete) {
  CLS_FILE_STATE* f = pipe->file;
  FT_W_CLOSE_EXTENDED(&f->writeData, 0);
  FT_W_CLOSE_EXTENDED(&f->writeRsrc, 0);
  CloseProgress(&f->progressIn);
  // Not keeping is the default: an incomplete file, or one without a hook to ask, is deleted. The
  // parts are closed before the question, so the hook finds a finished file.
  u8 keep = 0;
  if (complete && hook)
    keep = hook(ref, CLS_FILE_ARRIVED, &f->target, f->received.fileType, u32(f->extra.size()), pipe,
                u32(f->extra.size()), f->extra.empty() ? nullptr : f->extra.data());
  if (!complete) ZK_CORE_ERROR(PStr("File transfer incomplete"), -2998, PStr("_CLS_PROCESS_PIPE_IN_FILE_PACKET"));
  if (!keep) FT_DELETE(&f->target);
  f->receiving = 0;
  // Cleared only after the hook has run, because the hook was given a pointer into it.
  f->extra.clear();
}

void EndSending(CLS_PIPE* pipe, CLS_PACKET_HOOK hook, void* ref, u16 message) {
  CLS_FILE_STATE* f = pipe->file;
  FT_R_CLOSE(&f->readData);
  FT_R_CLOSE(&f->readRsrc);
  f->sending = 0;
  CloseProgress(&f->progressOut);
  if (hook)
    hook(ref, message, &f->source, pipe->fileRequest ? pipe->fileRequest->h.type : 0, 0, pipe, 0, nullptr);
  // The request goes last, since the hook call above still takes the type from it.
  pipe->fileRequest.reset();
}

}  // namespace

}  // namespace cls

using namespace cls;

// Drops both directions without calling the hook, so an owner hears nothing of a transfer cut off
// here.
void cls::FileStateFree(CLS_PIPE* pipe) {
  CLS_FILE_STATE* f = pipe->file;
  if (!f) return;
  FT_R_CLOSE(&f->readData);
  FT_R_CLOSE(&f->readRsrc);
  // The target is deleted only after its references are closed.
  const bool receiving = f->receiving;
  FT_W_CLOSE_EXTENDED(&f->writeData, 0);
  FT_W_CLOSE_EXTENDED(&f->writeRsrc, 0);
  // A file that was still arriving is not kept.
  if (receiving) FT_DELETE(&f->target);
  CloseProgress(&f->progressIn);
  CloseProgress(&f->progressOut);
  delete f;
  pipe->file = nullptr;
}

void _CLS_PROCESS_PIPE_IN_FILE_PACKET_START(CLS_PACKET_PTR packet, CLS_PIPE* pipe, CLS_PACKET_HOOK hook, void* ref) {
  CLS_FILE_STATE* f = State(pipe);
  if (!f) return;
  CLS_PACKET& p = *packet;
  if (p.h.flags & CLS_PF_SCRAMBLED) Unscramble(p.payload.data(), u32(p.payload.size()));
  if (p.payload.size() < sizeof(CLS_FILE_DESC)) return;
  // A new request ends an unfinished reception first. This must come before the new descriptor is
  // stored, because EndReception deletes the file that target still names.
  if (f->receiving) EndReception(pipe, hook, ref, false);
  std::memcpy(&f->received, p.payload.data(), sizeof f->received);
  DescFromWire(&f->received);
  // The length byte comes from the sender and sets the size of the name copy below, so it is
  // capped first.
  if (f->received.name[0] > 35) f->received.name[0] = 35;
  f->extra.assign(p.payload.begin() + sizeof(CLS_FILE_DESC), p.payload.end());
  // The sent name is a plain file name in the folder the owner chooses; a
  // separator in it never leads into another folder.
  FT_INIT_SPEC(&f->target);
  f->target.vRefNum = -1;
  f->target.parID = 0;
  std::memcpy(f->target.name, f->received.name, f->received.name[0] + 1u);
  // A sent name "a/b" becomes "a_b".
  for (u32 i = 1; i <= f->target.name[0]; ++i)
    if (f->target.name[i] == '/' || f->target.name[i] == 0) f->target.name[i] = '_';
  if (!hook) return;
  void* extra = f->extra.empty() ? nullptr : f->extra.data();
  const u32 extraSize = u32(f->extra.size());
  // The hook gets target by pointer and may redirect it before the file is opened. After a refusal
  // receiving stays 0, and FilePart then ignores the packets that follow.
  if (!hook(ref, CLS_FILE_OFFERED, &f->target, p.h.type, extraSize, pipe, extraSize, extra)) return;
  if (!FT_W_OPEN_EXTENDED(&f->target, f->received.creator, f->received.fileType, &f->writeData, 0, 0)) return;
  f->receiving = 1;
  f->written = 0;
  f->lastIndex = 1;
  f->toReceive = p.h.count;
  if (p.h.count > 1 && !f->progressIn) f->progressIn = OpenProgress(kReceiving, f->target.name);
  // With no further packets to come, the file is complete only if both parts were announced as
  // empty. The open above has already created it.
  if (p.h.count <= 1) EndReception(pipe, hook, ref, f->received.dataSize == 0 && f->received.rsrcSize == 0);
}

namespace {

// A packet of the data part (resource 0) or of the resource part (1).
void FilePart(CLS_PACKET_PTR packet, CLS_PIPE* pipe, CLS_PACKET_HOOK hook, void* ref, u8 resource) {
  CLS_FILE_STATE* f = pipe->file;
  if (!f || !f->receiving) return;
  CLS_PACKET& p = *packet;
  f->lastIndex = p.h.index;
  PROG_DRAW(f->progressIn, f32(f->toReceive), f32(f->lastIndex));
  FT_FILEREF** part = resource ? &f->writeRsrc : &f->writeData;
  const u32 partSize = resource ? f->received.rsrcSize : f->received.dataSize;
  // The first resource packet switches parts: the data reference is closed and the byte count
  // starts again, as written counts within one part only.
  if (resource && !f->writeRsrc) {
    FT_W_CLOSE_EXTENDED(&f->writeData, 0);
    f->written = 0;
    if (!FT_W_OPEN_EXTENDED(&f->target, f->received.creator, f->received.fileType, &f->writeRsrc, 1, 0)) return;
  }
  if (*part) {
    // The sender packs first and scrambles second, so this side must unscramble before it expands.
    if (p.h.flags & CLS_PF_SCRAMBLED) Unscramble(p.payload.data(), u32(p.payload.size()));
    std::vector<u8> expanded;
    const std::vector<u8>* bytes = &p.payload;
    // Expand answers 1 for expanded bytes and 2 for a payload that was not packed. With another
    // answer nothing is written, which leaves the part short of its announced size.
    const i32 r = Expand(p.h.flags, p.payload.data(), u32(p.payload.size()), &expanded);
    if (r == 1) bytes = &expanded;
    if (r == 1 || r == 2) {
      // Never more than the descriptor announced for the part.
      u32 n = u32(bytes->size());
      // written never passes partSize, so the difference cannot wrap. With a part of 2500 bytes
      // and 2000 written, a packet of 1000 adds only 500.
      if (n > partSize - f->written) n = partSize - f->written;
      if (n) FT_W_WRITEOBJ(*part, n, bytes->data());
      f->written += n;
    }
    if (f->written >= partSize) {
      FT_W_CLOSE_EXTENDED(part, 0);
      f->written = 0;
      if (p.h.index >= f->toReceive) {
        // A data part that ends on the last packet completes the file only when no resource part
        // was announced.
        EndReception(pipe, hook, ref, resource || f->received.rsrcSize == 0);
        return;
      }
    }
  }
  // The last packet has come and its part is still short, so the file is given up.
  if (p.h.index >= f->toReceive) EndReception(pipe, hook, ref, false);
}

}  // namespace

void _CLS_PROCESS_PIPE_IN_FILE_PACKET_DFRK(CLS_PACKET_PTR packet, CLS_PIPE* pipe, CLS_PACKET_HOOK hook, void* ref) {
  FilePart(std::move(packet), pipe, hook, ref, 0);
}

void _CLS_PROCESS_PIPE_IN_FILE_PACKET_RFRK(CLS_PACKET_PTR packet, CLS_PIPE* pipe, CLS_PACKET_HOOK hook, void* ref) {
  FilePart(std::move(packet), pipe, hook, ref, 1);
}

bool cls::FileOutActive(const CLS_PIPE* pipe) { return pipe->file && pipe->file->sending; }

void _CLS_PROCESS_PIPE_OUT_FILE_PACKET_START(CLS_PIPE* pipe, CLS_PACKET_HOOK hook, void* ref) {
  CLS_FILE_STATE* f = State(pipe);
  if (!f) {
    pipe->inFlight.reset();
    return;
  }
  // The request stays here in host order until EndSending. The continue function takes type, total
  // and count for later packets from it, and the hook gets its type.
  pipe->fileRequest = std::move(pipe->inFlight);
  CLS_PACKET& req = *pipe->fileRequest;
  if (req.payload.size() < sizeof(CLS_FILE_DESC)) {
    EndSending(pipe, hook, ref, CLS_FILE_FAILED);
    return;
  }
  std::memcpy(&f->sendingDesc, req.payload.data(), sizeof f->sendingDesc);
  FT_INIT_SPEC(&f->source);
  f->source.vRefNum = f->sendingDesc.vRefNum;
  f->source.parID = f->sendingDesc.parID;
  std::memcpy(f->source.name, f->sendingDesc.name, f->sendingDesc.name[0] + 1u);
  // Only parts with bytes are opened. An empty part keeps no reference, and the continue function
  // passes over it.
  if ((f->sendingDesc.dataSize && !FT_R_OPEN_EXTENDED(&f->source, &f->readData, 0)) ||
      (f->sendingDesc.rsrcSize && !FT_R_OPEN_EXTENDED(&f->source, &f->readRsrc, 1))) {
    EndSending(pipe, hook, ref, CLS_FILE_FAILED);
    return;
  }
  // Swapping and scrambling work on a copy, because the kept request must stay readable.
  auto copy = std::make_unique<CLS_PACKET>(req);
  copy->h.written = 0;
  DescToWire(reinterpret_cast<CLS_FILE_DESC*>(copy->payload.data()));
  if (pipe->flags & CLS_PIPE_F_FILE_SCRAMBLE) {
    Scramble(copy->payload.data(), u32(copy->payload.size()));
    copy->h.flags |= CLS_PF_SCRAMBLED;
  }
  pipe->inFlight = std::move(copy);
  f->sending = 1;
  f->toSend = req.h.count;
  f->sent = 1;
  // The request itself is packet 1, so the file's bytes begin with index 2.
  f->nextIndex = 2;
  f->read = 0;
  // As on the receiving side, a file of the request alone shows no window.
  if (f->toSend > 1 && !f->progressOut) f->progressOut = OpenProgress(kSending, f->source.name);
}

void cls::FileOutProgress(CLS_PIPE* pipe, u32 index, u32 count) {
  if (pipe->file && pipe->file->progressOut) PROG_DRAW(pipe->file->progressOut, f32(count), f32(index));
}

// Makes the next packet from the part that is still open, data before resource. The record must
// exist and a sending must be active, as FileOutActive tells; pipe->file is not tested here.
void _CLS_PROCESS_PIPE_OUT_FILE_PACKET_CONT(CLS_PIPE* pipe, CLS_PACKET_HOOK hook, void* ref) {
  CLS_FILE_STATE* f = pipe->file;
  const bool data = f->readData != nullptr;
  FT_FILEREF** part = data ? &f->readData : &f->readRsrc;
  if (!*part) {
    EndSending(pipe, hook, ref, CLS_FILE_SENT);
    return;
  }
  const u32 partSize = data ? f->sendingDesc.dataSize : f->sendingDesc.rsrcSize;
  const u16 limit = u16(pipe->largest - CLS_PACK_HEADER_SIZE);
  u32 n = partSize - f->read;
  if (n > limit) n = limit;
  std::vector<u8> bytes(n);
  if (n && !FT_R_READOBJ(*part, n, bytes.data())) {
    EndSending(pipe, hook, ref, CLS_FILE_FAILED);
    return;
  }
  f->read += n;
  // Closing the finished part is what moves the next call on to the resource part. The local data
  // flag was taken earlier, so this packet is still marked with its own part.
  if (f->read >= partSize) {
    FT_R_CLOSE(part);
    f->read = 0;
  }
  u32 flags = data ? CLS_PF_FILE_DATA : CLS_PF_FILE_RSRC;
  std::vector<u8> packed;
  u32 compFlag = 0;
  // The shift brings the pipe's compression bits down to the mode number Compress expects. Each
  // packet is packed on its own and only when that makes it smaller, so a payload never outgrows
  // limit.
  if (Compress((pipe->flags & CLS_PIPE_F_FILE_COMP) >> 9, bytes.data(), n, &packed, &compFlag)) {
    bytes.swap(packed);
    flags |= compFlag;
  }
  if (pipe->flags & CLS_PIPE_F_FILE_SCRAMBLE) {
    Scramble(bytes.data(), u32(bytes.size()));
    flags |= CLS_PF_SCRAMBLED;
  }
  const CLS_PACK_HEADER& rh = pipe->fileRequest->h;
  pipe->inFlight = NewPacket(pipe, rh.type, flags, bytes.data(), u32(bytes.size()), rh.total, rh.count, f->nextIndex++);
  f->sent++;
}

void cls::FileOutWritten(CLS_PIPE* pipe, CLS_PACKET_HOOK hook, void* ref) {
  CLS_FILE_STATE* f = pipe->file;
  // Runs after a packet has gone out, so the hook hears of success only once the last one is
  // written. A file with two empty parts ends here right after its request.
  if (f && f->sending && f->sent >= f->toSend && !f->readData && !f->readRsrc) EndSending(pipe, hook, ref, CLS_FILE_SENT);
}

// Queues the request and returns; the file's parts are opened only when the request's turn comes,
// and the outcome reaches the packet hook then. Answers 0 when the file's information cannot be
// had, or when a part size or the name does not fit the descriptor. The extra data is copied, so
// the caller may release it afterwards.
u8 CLS_PAD_SND_FILE(CLS_PIPE* pipe, const ZK_FSPEC* spec, u32 type, const void* extra, u32 extraSize) {
  if (!pipe || !spec || extraSize > CLS_PACK_MAX_PAYLOAD - sizeof(CLS_FILE_DESC)) return 0;
  ZK_FSPEC s = *spec;
  ZK_FINFO info{};
  u64 dataSize = 0, rsrcSize = 0;
  if (!FT_GET_FINFO(&s, nullptr, nullptr, &info, &dataSize, &rsrcSize) || dataSize > 0xFFFFFFFFu ||
      rsrcSize > 0xFFFFFFFFu || s.name[0] > 35)
    return 0;
  const u16 limit = u16(pipe->largest - CLS_PACK_HEADER_SIZE);
  // Descriptor and extra data must fit one packet, as the request is never split. The bound on
  // extraSize at the top keeps this sum from wrapping.
  if (sizeof(CLS_FILE_DESC) + extraSize > limit) return 0;
  CLS_FILE_DESC d{};
  d.dataSize = u32(dataSize);
  d.rsrcSize = u32(rsrcSize);
  std::memcpy(d.name, s.name, s.name[0] + 1u);
  d.creator = info.creator;
  d.fileType = info.type;
  d.vRefNum = s.vRefNum;
  d.parID = s.parID;
  // One request plus each part's size divided by limit, rounded up. With a limit of 1000, 2500
  // data bytes and no resource part give 1 + 3 + 0 = 4 packets. The continue function cuts by the
  // same limit, so pipe->largest must not change in between, or the receiver's end test on the
  // count no longer matches.
  const u32 count = 1 + (d.dataSize + limit - 1) / limit + (d.rsrcSize + limit - 1) / limit;
  std::vector<u8> payload(sizeof d + extraSize);
  std::memcpy(payload.data(), &d, sizeof d);
  if (extraSize) std::memcpy(payload.data() + sizeof d, extra, extraSize);
  CLS_PAD_QUEUE_INSERT(&pipe->outQueue,
                       cls::NewPacket(pipe, type, CLS_PF_FILE_DATA, payload.data(), u32(payload.size()),
                                 u32(payload.size()), count, 1),
                       0, 0, nullptr);
  return 1;
}
