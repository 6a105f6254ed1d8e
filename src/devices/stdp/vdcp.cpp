// VDCP framing: the acknowledge 0x04, the negative acknowledge 0x05 and its
// error byte, and frames 0x02 [n + 2] [cmd1 << 4 | unit] [cmd2] data
// [checksum], the checksum making command byte to checksum sum to 0.
#include "devices/stdp/framing.h"

namespace {

// Parser states.
enum : u16 { kStart = 0, kCount = 1, kCommand = 2, kSecond = 3, kData = 4, kChecksum = 5, kNakByte = 6 };

}  // namespace

void _STDP_VDCP_PACKER(STDP_PORT* port, STDP_CMD* cmd) {
  u8* b = port->sendBuf;
  port->sendLength = 0;
  if (cmd->cmd1 == STDP_SPECIAL && cmd->cmd2 == STDP_SPECIAL_ACK) {
    b[0] = 0x04;
    port->sendLength = 1;
    return;
  }
  if (cmd->cmd1 == STDP_SPECIAL && cmd->cmd2 == STDP_SPECIAL_NAK) {
    b[0] = 0x05;
    b[1] = STDP_NAK_UNDEFINED;
    port->sendLength = 2;
    return;
  }
  const u32 n = cmd->dataLength;
  if (n + 5 > port->sendSize) return;
  b[0] = 0x02;
  b[1] = u8(n + 2);
  b[2] = u8((cmd->cmd1 << 4) | (port->config.unit & 0x0F));
  b[3] = cmd->cmd2;
  for (u32 i = 0; i < n; ++i) b[4 + i] = cmd->data[i];
  b[4 + n] = stdp::NegSum(b + 2, n + 2);
  port->sendLength = u16(n + 5);
}

void _STDP_VDCP_PARSER(STDP_PORT* port, STDP_CMD* cmd, u8* bytes, u32 count) {
  for (u32 i = 0; i < count; ++i) {
    const u8 b = bytes[i];
    switch (port->parseState) {
      case kStart:
        if (b == 0x04) {
          cmd->replyType = 4;
          cmd->expected = 0;
          cmd->received = 0;
          _STDP_VDCP_UNPACKER(port, cmd);
          return;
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
        // A count byte below 2 cannot hold the two command bytes: the frame
        // is broken, and the parser waits for the next start byte.
        if (b < 2) {
          port->parseState = kStart;
          break;
        }
        cmd->expected = u16(b - 2);
        cmd->received = 0;
        port->parseState = kCommand;
        break;
      case kCommand:
        cmd->replyType = b;
        port->parseState = kSecond;
        break;
      case kSecond:
        cmd->reply2 = b;
        port->parseState = cmd->expected ? kData : kChecksum;
        break;
      case kData:
        cmd->data[cmd->received++] = b;
        if (cmd->received >= cmd->expected) port->parseState = kChecksum;
        break;
      case kNakByte:
        cmd->data[0] = b;
        cmd->received = 1;
        port->parseState = kStart;
        _STDP_VDCP_UNPACKER(port, cmd);
        return;
      default:
        cmd->checksum = b;  // kept, not verified
        port->parseState = kStart;
        _STDP_VDCP_UNPACKER(port, cmd);
        return;
    }
  }
}

void _STDP_VDCP_UNPACKER(STDP_PORT* port, STDP_CMD* cmd) {
  if (port->config.role == STDP_ROLE_SLAVE) {
    if (cmd != port->rx) {
      _STDP_CMD_PUTBACK(port, cmd);
      return;
    }
    cmd->cmd1 = cmd->replyType;  // the whole command byte, unit nibble included
    cmd->cmd2 = cmd->reply2;
    stdp::Deliver(port, cmd, cmd->received);
    return;
  }
  if (cmd->replyType == 5) {
    stdp::Nak(port, cmd, 1);
    return;
  }
  cmd->replyType = u8(cmd->replyType >> 4);  // an acknowledge reports type 0
  if (port->config.trace && cmd->expected) stdp::Dump("[STDP] VDCP Data Reply", 0, cmd->data, cmd->expected);
  stdp::Reply(port, cmd, cmd->expected);
}
