// What the framings share: the hand-over of a complete frame to the owner,
// the message dumps, and the small byte helpers. The port's own files only.
#pragma once

#include "devices/stdp/stdp.h"

namespace stdp {

// Slave role: gives the receive record to the command hook (event 11) with
// the data and the received count. A nested STDP_PORT_IDLE from inside the
// hook then only writes.
void Deliver(STDP_PORT* port, STDP_CMD* cmd, u32 count);

// Controller: the reply to cmd is complete: code 8 with data and count, and
// the record goes back.
void Reply(STDP_PORT* port, STDP_CMD* cmd, u32 count);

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

// The two's complement of the byte sum of p[0..n).
u8 NegSum(const u8* p, u32 n);

}  // namespace stdp
