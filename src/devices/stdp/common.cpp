// Shared steps of the framings: negative acknowledges, replies, the hand-over
// to the command hook, dumps.
#include <cstdio>
#include <cstring>

#include "core/msg/msg.h"
#include "devices/stdp/framing.h"

namespace {

// Carries out the steps that several framings have in common, working on a port and one of its
// command records. Received bytes run through ParseStx, whose state lives in the port between
// calls; a complete frame goes to the framing's unpacker or, when its sum is wrong, to
// BadChecksum. A slave's frame reaches the command hook through Deliver, while Reply and Nak
// finish a controller's command and call its completion. badChecksumRun is shared by these steps
// and keeps a run of bad frames down to one dump.
struct NakBit {
  u8 bit;
  const char* text;
};
// In the order they are reported.
constexpr NakBit kNakBits[] = {
    {STDP_NAK_TIMEOUT, "Timeout"},        {STDP_NAK_FRAMING, "Framing Error"},
    {STDP_NAK_OVERRUN, "Overrun Error"},  {STDP_NAK_PARITY, "Parity Error"},
    {STDP_NAK_CHECKSUM, "Checksum Error"}, {STDP_NAK_UNDEFINED, "Undefined Cmd"},
};

const char* NakHead(u32 protocol) {
  switch (protocol) {
    case STDP_PROTO_VTR: return "[STDP RS422S] VTR Nack: ";
    case STDP_PROTO_VDCP: return "[STDP VDCP] Nack: ";
    case STDP_PROTO_AMP: return "[STDP AMP] Nack: ";
    case STDP_PROTO_VSR: return "[STDP VSR] Nack: ";
    default: return "[STDP] Nack: ";
  }
}

}  // namespace

u8 _STDP_REPORT_NAK(STDP_PORT* port, u8 errorByte) {
  if (!port) return 0;
  const u32 protocol = port->config.protocol;
  for (const NakBit& b : kNakBits) {
    if (!(errorByte & b.bit)) continue;
    char text[64];
    std::snprintf(text, sizeof text, "%s%s", NakHead(protocol), b.text);
    // The serial line's name tells which port had the checksum trouble.
    const bool tagged =
        b.bit == STDP_NAK_CHECKSUM && (protocol == STDP_PROTO_VDCP || protocol == STDP_PROTO_AMP) && port->pipe;
    if (tagged) {
      Str15 tag;
      const u8* name = port->pipe->adr.serialPort;
      // serialPort is a Pascal string with its length in byte 0. Str15 has room for that byte and
      // 15 characters, so a name of 20 is cut to its first 15.
      const u8 n = name[0] < 15 ? name[0] : 15;
      tag[0] = n;
      std::memcpy(tag + 1, name + 1, n);
      ZK_CORE_MESSAGE(PStr(text), 0, nullptr, tag, 0, ZK_MSG_LEVEL_INFO);
    } else {
      ZK_CORE_ERROR(PStr(text), 0, nullptr);
    }
  }
  return (errorByte & STDP_NAK_RESEND) ? 1 : 0;
}

namespace stdp {

void Deliver(STDP_PORT* port, STDP_CMD* cmd, u32 count, u32 event) {
  // Only a good command ends a run of bad frames, and it does so even without a hook; events 12
  // and 13 leave the mark alone.
  if (event == STDP_EV_COMMAND) port->badChecksumRun = 0;
  if (!port->command) return;
  // A count rather than a flag, so that the end of a nested delivery does not lift the guard for
  // the outer one.
  ++port->inCommandHook;
  port->command(port, event, cmd, cmd->data, count, port->refcon);
  --port->inCommandHook;
}

void BadChecksum(STDP_PORT* port, STDP_CMD* cmd, const char* what) {
  if (!port->badChecksumRun) Dump(what, cmd->checksum, cmd->data, cmd->received);
  port->badChecksumRun = 1;
  if (port->config.role == STDP_ROLE_SLAVE && cmd == port->rx) Deliver(port, cmd, cmd->received, STDP_EV_CHECKSUM);
}

void SlaveUnpack(STDP_PORT* port, STDP_CMD* cmd) {
  if (cmd != port->rx) {
    _STDP_CMD_PUTBACK(port, cmd);
    return;
  }
  cmd->cmd1 = cmd->replyType;
  cmd->cmd2 = cmd->reply2;
  Deliver(port, cmd, cmd->received);
}

void DataReply(STDP_PORT* port, STDP_CMD* cmd, const char* dump) {
  if (port->config.trace && cmd->expected) Dump(dump, 0, cmd->data, cmd->expected);
  // Passes expected, not received, so the caller must come here only once all the expected bytes
  // are in data.
  Reply(port, cmd, cmd->expected);
}

bool PackAcknowledge(STDP_PORT* port, const STDP_CMD* cmd, u8 nakByte) {
  if (cmd->cmd1 != STDP_SPECIAL || cmd->cmd2 > STDP_SPECIAL_NAK) return false;
  port->sendBuf[0] = cmd->cmd2 == STDP_SPECIAL_ACK ? 0x04 : 0x05;
  port->sendBuf[1] = nakByte;
  port->sendLength = cmd->cmd2 == STDP_SPECIAL_ACK ? 1 : 2;
  return true;
}

void ParseStx(STDP_PORT* port, STDP_CMD* cmd, u8* bytes, u32 count, bool vsr, STDP_UNPACKER unpack) {
  enum : u16 { kStart = 0, kCount = 1, kHead1 = 2, kHead2 = 3, kData = 4, kChecksum = 5, kNakByte = 6 };
  for (u32 i = 0; i < count; ++i) {
    const u8 b = bytes[i];
    switch (port->parseState) {
      case kStart:
        // Acknowledges are answers: a slave takes commands only, so that a
        // stray 0x05 cannot swallow the start of the next command.
        if (cmd == port->rx && b != 0x02) break;
        if (b == 0x04) {
          cmd->replyType = 4;
          cmd->expected = 0;
          cmd->received = 0;
          unpack(port, cmd);
          // unpack may have put the record back. The remaining bytes are then dropped, as there is
          // no command left that they could answer.
          if (!MayGoOn(port, cmd)) return;
          break;
        }
        if (b == 0x05) {
          cmd->replyType = 5;
          cmd->expected = 1;
          cmd->received = 0;
          port->parseState = kNakByte;
        } else if (b == 0x02) {
          port->parseState = kCount;
        }
        break;
      case kCount:
        // The count covers the two head bytes: below 2 the frame is broken,
        // and the parser waits for the next start byte.
        if (b < 2) {
          port->parseState = kStart;
          break;
        }
        // A count of 5 means two head bytes and 3 data bytes, so expected becomes 3. The largest
        // count, 255, gives 253.
        cmd->expected = u16(b - 2);
        cmd->received = 0;
        port->parseState = kHead1;
        break;
      case kHead1:
        if (!vsr) {
          cmd->replyType = b;
        } else if (b != 0x60) {
          Dump("[STDP] VSR Parser out of Sync", 0, bytes, count);
          port->parseState = b == 0x02 ? kCount : kStart;  // ignored up to the next start byte
          break;
        }
        port->parseState = kHead2;
        break;
      case kHead2:
        if (vsr) cmd->replyType = b;
        else cmd->reply2 = b;
        // A frame of the head alone completes at its checksum.
        port->parseState = cmd->expected ? kData : kChecksum;
        break;
      case kData:
        cmd->data[cmd->received++] = b;
        if (cmd->received >= cmd->expected) port->parseState = kChecksum;
        break;
      case kNakByte:
        cmd->data[0] = b;
        cmd->received = 1;
        // Set back before unpack runs, because the return below may leave the loop and the next
        // call must not take a fresh byte for an error byte.
        port->parseState = kStart;
        unpack(port, cmd);
        if (!MayGoOn(port, cmd)) return;
        break;
      default: {
        // VDCP sums the command byte to the checksum, VSR the count byte to
        // the checksum; either way a good frame sums to 0.
        cmd->checksum = b;
        port->parseState = kStart;
        u8 sum = u8(cmd->replyType + Sum(cmd->data, cmd->received) + b);
        // VDCP with command 0x10, second byte 0x01 and no data needs checksum 0xEF: 0x10 + 0x01 +
        // 0xEF is 0x100, which is 0 in a byte. VSR with reply type 0x01 and no data adds 2 and
        // 0x60 for 0x63, so its checksum is 0x9D.
        sum = vsr ? u8(sum + cmd->expected + 2 + 0x60) : u8(sum + cmd->reply2);
        if (sum == 0) unpack(port, cmd);
        else BadChecksum(port, cmd, vsr ? "[STDP VSR] Checksum Error" : "[STDP VDCP] Checksum Error");
        if (!MayGoOn(port, cmd)) return;
        break;
      }
    }
  }
}

void Reply(STDP_PORT* port, STDP_CMD* cmd, u32 count) {
  port->badChecksumRun = 0;
  // The completion gets a pointer into the record, so it has to run before the record goes back
  // for reuse.
  _STDP_CMD_COMPLETE(port, cmd, STDP_DONE_REPLY, cmd->data, count, 1);
  _STDP_CMD_PUTBACK(port, cmd);
}

void Nak(STDP_PORT* port, STDP_CMD* cmd, u8 keepForResend) {
  port->badChecksumRun = 0;
  // The report stands first in the condition so that the bits are logged even when no resend is
  // possible. A command kept in flight is sent again by ControllerIdle when its deadline runs out,
  // as long as it has sends left.
  const u8 resend = _STDP_REPORT_NAK(port, cmd->data[0]) && keepForResend && cmd == port->inFlight;
  _STDP_CMD_COMPLETE(port, cmd, STDP_DONE_NAK, cmd->data, 1, resend ? 0 : 1);
  if (!resend) _STDP_CMD_PUTBACK(port, cmd);
}

// Compares pointers only and never looks into cmd, so it can be asked after the record has gone
// back.
bool MayGoOn(const STDP_PORT* port, const STDP_CMD* cmd) { return cmd == port->rx || cmd == port->inFlight; }

void Dump(const char* what, i32 code, const u8* bytes, u32 count) {
  ZK_CORE_DEBUG(PStr(what), code, nullptr, bytes, count);
}

u8 Sum(const u8* p, u32 n) {
  u8 s = 0;
  for (u32 i = 0; i < n; ++i) s = u8(s + p[i]);
  return s;
}

u8 NegSum(const u8* p, u32 n) { return u8(0u - Sum(p, n)); }

}  // namespace stdp
