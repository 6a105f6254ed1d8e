// The framed command port: one engine under every device protocol that
// sends commands and receives replies in frames over a client/server pipe
// (serial line or TCP). The port owns a command queue, a poll queue, a free
// list of command records, one send and one receive buffer, and the three
// framing functions of its protocol (packer, parser, unpacker).
//
// Two roles:
// - controller: one queued command at a time is sent, its reply awaited,
//   resent on silence, its outcome reported to the command's completion;
//   the port tracks whether the device is online;
// - slave (emulator): received commands go to the owner's command hook one
//   by one; the replies the owner queues are sent in order, nothing awaited.
//
// Everything runs on the main thread from the owner's idle function, which
// calls STDP_PORT_IDLE once per pass. Callbacks run inside STDP_PORT_IDLE
// (or inside the queuing or failing step that triggers them) and may queue
// further commands on the same port. No locks.
//
// Order of calls by an owner: create the pipe, STDP_PORT_NEW, open the pipe
// (CLS_PIPE_OPEN_ASYNC); on each idle pass STDP_PORT_IDLE; queue commands at
// any time; at the end STDP_PORT_KILL, then kill the pipe.
//
// Records are never freed while the port lives: a finished command goes back
// to the front of the free list (a poll command to the end of the poll queue)
// and is reused as it stands, so fields a later use does not write keep their
// earlier values. None of these records is stored or sent as it stands, so
// the refcon and the ref words are pointer-sized.
//
// ---------------------------------------------------------------------------
// The completion contract (controller role):
//
// - Code 8: a reply or acknowledge arrived (data and count of the reply).
// - Code 9: the command failed: no complete reply after four sends, the pipe
//   refused the write, the packer could not frame it, or the port went
//   offline while it waited in the queue. Data is the record's data, count
//   0 for refused writes.
// - Code 10: the device answered with a negative acknowledge; data points at
//   the error byte, count 1.
//
// A completion is final unless the record's `resend` byte is set during the
// call. It is set only for code 10 with a transmission-error bit (0x40,
// 0x20, 0x10 or 0x04) in the VTR, VDCP and VSR framings: the command then
// stays in flight and is sent again when its deadline passes, so it will
// complete once more (8, 9 or 10). Every other completion is final: the
// record is back on the free list when the call returns and belongs to the
// port again. Owners that end a job on a completion test STDP_CMD_IS_FINAL
// first and treat a non-final 10 as a report only.
//
// A command without a completion is put back silently where its completion
// would be called. STDP_PORT_KILL drops held commands without completions.
// ---------------------------------------------------------------------------
#pragma once

#include <cstdint>

#include "comms/cls/cls.h"
#include "core/base/base.h"
#include "core/timers/timers.h"

// Protocol numbers (STDP_CONFIG::protocol), one framing each.
enum : u32 {
  STDP_PROTO_VSR = 1,
  STDP_PROTO_VTR = 3,      // Sony 9-pin RS-422
  STDP_PROTO_VDCP = 5,
  STDP_PROTO_PROBEL6 = 6,  // Pro-Bel, 0xFF-started frames
  STDP_PROTO_PROBEL7 = 7,  // Pro-Bel, DLE STX ... DLE ETX frames
  STDP_PROTO_VACP = 8,
  STDP_PROTO_AMP = 9,      // AMP ASCII over TCP
};

// Roles (STDP_CONFIG::role).
enum : u8 { STDP_ROLE_SLAVE = 0, STDP_ROLE_CONTROLLER = 1 };

// Status events (STDP_STATUS_PROC's event).
enum : u32 {
  STDP_EV_FAILED = 1,      // controller: the command in flight failed after its fourth send (after its completion 9)
  STDP_EV_IDLE_OFFLINE = 2,  // nothing to do and offline (controllers answer with a probe)
  STDP_EV_IDLE_ONLINE = 3,   // nothing to do and online (controllers answer with status requests)
  STDP_EV_OFFLINE = 4,     // controller: the port went offline (after event 1, when it was online)
  STDP_EV_ONLINE = 5,      // bytes arrived while offline; the port is online from now on
  STDP_EV_SEND_CMD = 6,    // controller: before a command of the command queue is sent; extra = &port->inFlight
  STDP_EV_SEND_POLL = 7,   // controller: before a poll command is sent; extra = &port->inFlight
};

// Completion codes (STDP_COMPLETION_PROC's code) and the command hook's event.
enum : u32 {
  STDP_DONE_REPLY = 8,
  STDP_DONE_FAILED = 9,
  STDP_DONE_NAK = 10,
  STDP_EV_COMMAND = 11,    // slave: one complete received command
  STDP_EV_CHECKSUM = 12,   // slave: a complete frame whose checksum failed (nothing of it is a command)
  STDP_EV_TIMEOUT = 13,    // slave: a half frame dropped at the inter-byte time-out
};

// Negative-acknowledge error bits (the one error byte of a NAK). The four
// transmission errors ask for a resend in the VTR, VDCP and VSR framings.
enum : u8 {
  STDP_NAK_TIMEOUT = 0x80,
  STDP_NAK_FRAMING = 0x40,
  STDP_NAK_OVERRUN = 0x20,
  STDP_NAK_PARITY = 0x10,
  STDP_NAK_CHECKSUM = 0x04,
  STDP_NAK_UNDEFINED = 0x01,
  STDP_NAK_RESEND = STDP_NAK_FRAMING | STDP_NAK_OVERRUN | STDP_NAK_PARITY | STDP_NAK_CHECKSUM,
};

// Special code pairs a packer recognises (cmd1 0xFF).
enum : u8 {
  STDP_SPECIAL = 0xFF,     // cmd1 of the pairs below
  STDP_SPECIAL_ACK = 0x00, // VDCP, VACP: the acknowledge byte 0x04
  STDP_SPECIAL_NAK = 0x01, // VDCP, VACP: 0x05 and the first data byte (VDCP without data: 0x01)
  STDP_SPECIAL_CRAT = 0x02,  // AMP: the create-port frame
  STDP_SPECIAL_STOP = 0x03,  // AMP: "STOP0000"
};

// AMP command forms (STDP_CMD::form): 0 short, 1-3 long.
enum : u8 { STDP_AMP_SHORT = 0, STDP_AMP_LONG1 = 1, STDP_AMP_LONG2 = 2, STDP_AMP_LONG3 = 3 };

// Data area of a command record: holds any command a send buffer can frame
// and any reply a parser can store (the longest is a Pro-Bel 7 frame of 255
// bytes plus its DLE ETX).
constexpr u32 STDP_CMD_DATA_SIZE = 260;

// Per-framing limits of a command's data bytes (what the send buffer can
// frame). A longer command completes with 9 when it would be sent.
constexpr u32 STDP_VTR_DATA_MAX = 15;
constexpr u32 STDP_VDCP_DATA_MAX = 115;   // 120 - 5
constexpr u32 STDP_AMP_SHORT_DATA_MAX = 15;
constexpr u32 STDP_AMP_LONG_DATA_MAX = 116;
constexpr u32 STDP_VSR_DATA_MAX = 115;    // 120 - 5 (one less with cmd2)
constexpr u32 STDP_VACP_DATA_MAX = 117;   // 120 - 3
constexpr u32 STDP_PROBEL6_DATA_MAX = 17; // 20 - 3
constexpr u32 STDP_PROBEL7_DATA_MAX = 13; // 20 bytes with every 0x10 doubled

// The port configuration: the owner zero-fills it, fills it and passes it to
// STDP_PORT_NEW, which keeps a copy.
struct STDP_CONFIG {
  u32 protocol;   // STDP_PROTO_*
  u8 role;        // STDP_ROLE_*
  u8 trace;       // not 0: diagnostic messages and hex dumps (owners leave it 0)
  u32 kept;       // kept, never read (owners put 30, 60 or 0)
  u8 unit;        // VDCP: the unit address in the low nibble of the command byte
  u8 ampPort;     // AMP: the channel digit of the "CRAT" frame; 0 otherwise
};

struct STDP_PORT;
struct STDP_CMD;

// Status hook: (port, event 1-7, 0, refcon, extra). Result ignored.
using STDP_STATUS_PROC = void (*)(STDP_PORT* port, u32 event, u32 zero, void* refcon, void* extra);
// Completion: (port, code 8/9/10, record, data, count, ref1). ref2 and the
// tag are read from the record; see the completion contract above.
using STDP_COMPLETION_PROC = void (*)(STDP_PORT* port, u32 code, STDP_CMD* cmd, u8* data, u32 count, void* ref1);
// Command hook (slave role): (port, event, the receive record, data,
// received count, refcon). Event 11: a command; cmd1 and cmd2 of the record
// hold its two code bytes. Event 12: a frame whose checksum failed; event
// 13: a half frame dropped at the inter-byte time-out (the data is what had
// come). Neither is a command: an emulator refuses it. The record and the receive buffer belong to the port's parser: read
// them inside the call, copy what is kept.
using STDP_COMMAND_PROC = void (*)(STDP_PORT* port, u32 event, STDP_CMD* cmd, u8* data, u32 count, void* refcon);

// Framing functions.
using STDP_PACKER = void (*)(STDP_PORT* port, STDP_CMD* cmd);  // frame into the send buffer; length 0: cannot frame
using STDP_PARSER = void (*)(STDP_PORT* port, STDP_CMD* cmd, u8* bytes, u32 count);
using STDP_UNPACKER = void (*)(STDP_PORT* port, STDP_CMD* cmd);

// One command or reply. Fixed size; see the lifecycle above.
struct STDP_CMD {
  STDP_CMD* next;
  STDP_CMD* prev;
  STDP_COMPLETION_PROC completion;
  void* ref1;
  void* ref2;
  u32 tag;          // four-character name of the command ('stat', 'time', 'play', 'stil')
  u32 responseMs;   // VTR framing with the trace flag: milliseconds from send to reply
  u8 queueKind;     // 0 command queue, 1 poll queue
  u8 cmd1, cmd2;    // the command's two code bytes (slave: the received command's)
  u8 form;          // AMP: STDP_AMP_*; 0 for every other command
  u8 replaceKey;    // kept; does not change what is queued or sent
  u8 resend;        // set while a non-final completion runs (see the contract)
  u16 dataLength;   // data bytes of the command
  u8 shortLength;   // AMP: the smaller of the length and 16
  // Reply fields filled by the parsers (which ones, per framing, in the
  // framing notes below).
  u8 replyType;
  u8 reply2;        // reply second byte
  u16 expected;     // expected data count
  u16 received;     // data bytes received so far
  u8 checksum;      // received checksum byte (verified by every framing that has one)
  u16 longCount;    // AMP: the 16-bit count of a long reply
  // The command's data; the parser writes the reply's data over it from the
  // start, so the completion reads the reply where the command's data was.
  u8 data[STDP_CMD_DATA_SIZE];
};

// True when this completion ends the command (see the contract above).
inline bool STDP_CMD_IS_FINAL(const STDP_CMD* cmd) { return cmd && !cmd->resend; }

struct STDP_PORT {
  CLS_PIPE* pipe;           // the owner's pipe, not owned
  STDP_CMD* freeList;       // intrusive doubly linked lists (MEM_LLD)
  STDP_CMD* pollQueue;
  STDP_CMD* cmdQueue;
  STDP_CMD* inFlight;       // the command being sent or awaiting its reply
  STDP_CMD* rx;             // slave: the receive record; none for a controller
  STDP_CONFIG config;
  u16 parseState;           // 0: waiting for the start of a frame
  u16 sendCount;            // sends of the command in flight so far
  TICK_DEADLINE deadline;   // 0: never set
  u8 writePending;
  u8 awaitingReply;
  u8 online;                // starts 0
  u8 escape;                // Pro-Bel 7: a 0x10 was the last byte
  u8* sendBuf;
  u16 sendSize;
  u16 sendLength;           // the frame in the send buffer
  u8* recvBuf;
  u16 recvSize;
  void* refcon;
  STDP_STATUS_PROC status;
  STDP_COMMAND_PROC command;  // slave role
  STDP_PACKER packer;
  STDP_PARSER parser;
  STDP_UNPACKER unpacker;
  ZK_STOPWATCH stopwatch;   // trace: time from send to reply
  u8 inCommandHook;         // the command hook runs (a nested idle only writes)
  u8 badChecksumRun;        // a frame failed its checksum since the last good one (logged once)
  u32 interByteUs;          // slave: the framing's inter-byte time-out; 0 none
  u64 lastByteUs;           // slave: when the last bytes were read (monotonic microseconds)
};

// ---------------------------------------------------------------------------
// Port operations. Main thread.

// A new port on the pipe, or none when a record or buffer cannot be
// allocated. Copies the configuration, sets the buffer sizes and framing of
// the protocol, allocates the slave receive record (role 0) and the two
// buffers. The pipe may still be closed or opening. The command hook is
// given only by emulators (none otherwise). A protocol outside the table
// gives a port without framing and buffers: it reads nothing, and commands
// queued on it complete with 9.
STDP_PORT* STDP_PORT_NEW(const STDP_CONFIG* config, CLS_PIPE* pipe, STDP_STATUS_PROC status, void* refcon,
                         STDP_COMMAND_PROC command);

// One pass: all reading, writing, time-outs and callbacks. 1 when a command
// is in flight (controller) or bytes were handled, else 0; owners ignore it.
// Called from inside the command hook (an emulator answering at once), it
// only sends what is queued and reads nothing: the outer pass's parser still
// holds the receive buffer and record.
u8 STDP_PORT_IDLE(STDP_PORT* port);

// Ends the port: when a write is pending, idles the pipe until it is done or
// 10 seconds (ticks) have passed; an AMP port then writes "STOP0000" and a
// line feed and waits for it; frees the port, its buffers and every record,
// and clears *port. Held commands get no completion. Kill the port before
// the pipe.
void STDP_PORT_KILL(STDP_PORT** port);

// Queue a command at the end of the command queue; 1 when queued, 0 when no
// record can be had (nothing queued). Data is copied; the replace key is kept
// and changes nothing (every queued command is sent, in order).
// TYPE1: form 0; the VTR, VDCP and VACP framings (and emulator replies).
u8 STDP_CMD_TYPE1(STDP_PORT* port, u32 tag, u8 cmd1, u8 cmd2, const void* data, u8 length, u8 replaceKey,
                  STDP_COMPLETION_PROC completion, void* ref1, void* ref2);
// AMP: form STDP_AMP_*; short length = min(length, 16). 0 also when the
// length exceeds the data area (STDP_CMD_DATA_SIZE).
u8 STDP_CMD_AMP(STDP_PORT* port, u32 tag, u8 cmd1, u8 cmd2, const void* data, u16 length, u8 replaceKey,
                STDP_COMPLETION_PROC completion, void* ref1, void* ref2, u8 form);
// VSR framing.
u8 STDP_CMD_VSR(STDP_PORT* port, u32 tag, u8 cmd1, u8 cmd2, const void* data, u8 length, u8 replaceKey,
                STDP_COMPLETION_PROC completion, void* ref1, void* ref2);

// The common step: the first free record (or a new zero-filled one), linked
// at the end of the command queue (queue kind 0) or, with the poll flag, of
// the poll queue (queue kind 1). None without memory.
STDP_CMD* _STDP_CMD_CREATE(STDP_PORT* port, u8 replaceKey, u8 poll);
// Returns a record: clears the in-flight slot when it held it; a poll record
// goes to the end of the poll queue, any other to the front of the free list.
void _STDP_CMD_PUTBACK(STDP_PORT* port, STDP_CMD* cmd);
// Sends the frame in the send buffer (nothing when it is empty). Controller:
// discards waiting input and resets the parser first. A refused write
// completes the command in flight with 9 and puts it back.
void _STDP_CMD_TXD(STDP_PORT* port);
// Calls the completion of cmd (when it has one) with the code, data and
// count; with final = 0 the record's resend byte is set during the call.
void _STDP_CMD_COMPLETE(STDP_PORT* port, STDP_CMD* cmd, u32 code, u8* data, u32 count, u8 final);

// Slave: drops a half-received frame (the parser back to waiting for a
// start) and hands the receive record, with what had come, to the command
// hook as event 13. Nothing when no frame is half received. The slave's
// pass calls it once nothing has come for the framing's inter-byte time-out.
void _STDP_RX_EXPIRE(STDP_PORT* port);

// Buffer sizes of a protocol (0/0 for a protocol outside the table).
void STDP_BUFFER_SIZES(u32 protocol, u16* sendSize, u16* recvSize);

// Reports every set bit of a negative acknowledge's error byte, in table
// order, with the framing's message (ZK_CORE_ERROR, code 0); the VDCP and
// AMP checksum messages carry the pipe's serial port name as tag. Answers 1
// when a resend bit is set.
u8 _STDP_REPORT_NAK(STDP_PORT* port, u8 errorByte);

// ---------------------------------------------------------------------------
// The six framings. Parsers take the bytes of one read; a frame ends in the
// unpacker. The controller's parser record is the command in flight, the
// slave's the receive record. No parser stores more than the data area.
// Every framing with a checksum verifies it: a failed frame is no command
// (slave: event 12) and no reply (controller: the command stays in flight).
// Bytes after a complete frame start the next frame in the same read; a
// controller's read ends with the reply that completes its command.
//
// VTR (3): [cmd1<<4 | n] [cmd2] data... [sum]. Fills reply type (high
//   nibble), expected (low nibble), reply2, received, checksum. A NAK is type
//   1 with reply2 0x12 (error byte = first data byte).
// VDCP (5): ack 0x04; nak 0x05 err; frame 0x02 [n+2] [cmd1<<4 | unit]
//   [cmd2] data... [checksum]. A count byte below 2 makes the frame broken
//   (back to waiting for a start byte). Reply type: the command byte (its
//   high nibble after a controller's unpacker; 0 for an ack, 5 for a nak).
// AMP (9): "CMDS" nnnn hex... LF, "CRAT", "STOP0000". Replies are decoded
//   from hex in place and parsed to the end of the read.
// VSR (1): ack 0x04; nak 0x05 err; frame 0x02 [count] 0x60 cmd1 [cmd2
//   unless cmd1's high nibble is 6] data... [checksum]. A count byte below 2
//   is broken; a count of 2 (type only) completes at its checksum.
// VACP (8): [n+2] cmd1 cmd2 data...; ack 0x04; nak 0x05 data[0]. A count
//   byte below 2 is broken. A controller's commands end without completion.
// Pro-Bel 6: 0xFF cmd1 data... [checksum & 0x7F]; replies to commands 3, 4
//   and 12 (3 data bytes) only; the checksum is verified.
// Pro-Bel 7: DLE STX cmd1 data... [n+1] [checksum] DLE ETX with every 0x10
//   inside doubled; ack DLE 0x06, nak DLE 0x15 err. A frame's count byte
//   must count its command and data.

void _STDP_VTR_PACKER(STDP_PORT* port, STDP_CMD* cmd);
void _STDP_VTR_PARSER(STDP_PORT* port, STDP_CMD* cmd, u8* bytes, u32 count);
void _STDP_VTR_UNPACKER(STDP_PORT* port, STDP_CMD* cmd);
void _STDP_VDCP_PACKER(STDP_PORT* port, STDP_CMD* cmd);
void _STDP_VDCP_PARSER(STDP_PORT* port, STDP_CMD* cmd, u8* bytes, u32 count);
void _STDP_VDCP_UNPACKER(STDP_PORT* port, STDP_CMD* cmd);
void _STDP_AMP_PACKER(STDP_PORT* port, STDP_CMD* cmd);
void _STDP_AMP_PARSER(STDP_PORT* port, STDP_CMD* cmd, u8* bytes, u32 count);
void _STDP_AMP_UNPACKER(STDP_PORT* port, STDP_CMD* cmd);
void _STDP_VSR_PACKER(STDP_PORT* port, STDP_CMD* cmd);
void _STDP_VSR_PARSER(STDP_PORT* port, STDP_CMD* cmd, u8* bytes, u32 count);
void _STDP_VSR_UNPACKER(STDP_PORT* port, STDP_CMD* cmd);
void _STDP_VACP_PACKER(STDP_PORT* port, STDP_CMD* cmd);
void _STDP_VACP_PARSER(STDP_PORT* port, STDP_CMD* cmd, u8* bytes, u32 count);
void _STDP_VACP_UNPACKER(STDP_PORT* port, STDP_CMD* cmd);
void _STDP_PROBEL_PACKER(STDP_PORT* port, STDP_CMD* cmd);
void _STDP_PROBEL_PARSER(STDP_PORT* port, STDP_CMD* cmd, u8* bytes, u32 count);
void _STDP_PROBEL_UNPACKER(STDP_PORT* port, STDP_CMD* cmd);
