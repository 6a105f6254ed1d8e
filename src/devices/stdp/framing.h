// What the framings share: the hand-over of a complete frame to the owner,
// the message dumps, and the small byte helpers. The port's own files only.
#pragma once

#include "devices/stdp/stdp.h"

namespace stdp {

// Slave role: gives the receive record to the command hook with the data
// and the received count: event 11 for a command, 12 for a frame whose
// checksum failed, 13 for a half frame dropped at the inter-byte time-out.
// A nested STDP_PORT_IDLE from inside the hook then only writes.
void Deliver(STDP_PORT* port, STDP_CMD* cmd, u32 count, u32 event = STDP_EV_COMMAND);

// A complete frame whose checksum does not hold: nothing of it is used. A
// slave hands the receive record to the command hook as event 12; a
// controller keeps the command in flight as if no reply had come, so the
// resend and time-out rules apply. The frame is dumped under `what` once
// per run of such frames (the received checksum as the code).
void BadChecksum(STDP_PORT* port, STDP_CMD* cmd, const char* what);

// Slave role, the VTR, VDCP and AMP framings: the receive record goes to the
// command hook with the frame's two code bytes (reply type and second byte)
// as cmd1 and cmd2; any other record goes back.
void SlaveUnpack(STDP_PORT* port, STDP_CMD* cmd);

// Controller: the reply to cmd is complete: code 8 with data and count, and
// the record goes back.
void Reply(STDP_PORT* port, STDP_CMD* cmd, u32 count);

// Controller: a data reply of expected bytes; with the trace flag, dumped
// under the name first.
void DataReply(STDP_PORT* port, STDP_CMD* cmd, const char* dump);

// The single-byte acknowledge (cmd1 0xFF, cmd2 0) as 0x04, and the negative
// acknowledge (cmd1 0xFF, cmd2 1) as 0x05 and nakByte. True when cmd was one
// of them and is packed.
bool PackAcknowledge(STDP_PORT* port, const STDP_CMD* cmd, u8 nakByte);

// The parser of the VDCP and VSR framings, which share their shape: 0x04
// acknowledges, 0x05 and one error byte refuses, 0x02 starts [count] two
// head bytes, data and a checksum. VDCP's head is the command byte and the
// second byte; VSR's is 0x60 and the reply type.
void ParseStx(STDP_PORT* port, STDP_CMD* cmd, u8* bytes, u32 count, bool vsr, STDP_UNPACKER unpack);

// A negative acknowledge whose error byte is data[0]: reports the bits,
// completes with 10 and, with keepForResend and a resend bit set, keeps the
// command in flight (a non-final completion); otherwise puts it back.
void Nak(STDP_PORT* port, STDP_CMD* cmd, u8 keepForResend);

// True when a parser that reads on after a complete frame may go on with
// this record: always for the slave's receive record; for a controller only
// while the command is still in flight (once put back, the record is no
// longer the parser's and a second frame must not complete it again).
bool MayGoOn(const STDP_PORT* port, const STDP_CMD* cmd);

// Hex dump of bytes as a message (ZK_CORE_DEBUG).
void Dump(const char* what, i32 code, const u8* bytes, u32 count);

// The byte sum of p[0..n), modulo 256.
u8 Sum(const u8* p, u32 n);

// The two's complement of the byte sum of p[0..n).
u8 NegSum(const u8* p, u32 n);

}  // namespace stdp
