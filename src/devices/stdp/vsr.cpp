// VSR framing: 0x02 [count] 0x60 cmd1 [cmd2] data [checksum]. cmd2 is left
// out when cmd1's high nibble is 6. The count byte counts the bytes after
// it up to the checksum; the checksum makes count byte to checksum sum to 0.
// The acknowledge is 0x04, the negative acknowledge 0x05 and its error byte.
#include "devices/stdp/framing.h"

namespace {

// Parser states.
enum : u16 { kStart = 0, kCount = 1, kSync = 2, kType = 3, kData = 4, kChecksum = 5, kNakByte = 6 };

}  // namespace

void _STDP_VSR_PACKER(STDP_PORT* port, STDP_CMD* cmd) {
  port->sendLength = 0;
  const u32 n = cmd->dataLength;
  const bool second = (cmd->cmd1 >> 4) != 6;
  const u32 counted = 2 + (second ? 1 : 0) + n;  // 0x60, cmd1, cmd2, data
  if (counted > 255 || counted + 3 > port->sendSize) return;
  u8* b = port->sendBuf;
  u32 k = 0;
  b[k++] = 0x02;
  b[k++] = u8(counted);
  b[k++] = 0x60;
  b[k++] = cmd->cmd1;
  if (second) b[k++] = cmd->cmd2;
  for (u32 i = 0; i < n; ++i) b[k++] = cmd->data[i];
  b[k] = stdp::NegSum(b + 1, k - 1);
  port->sendLength = u16(k + 1);
}

void _STDP_VSR_PARSER(STDP_PORT* port, STDP_CMD* cmd, u8* bytes, u32 count) {
  for (u32 i = 0; i < count; ++i) {
    const u8 b = bytes[i];
    switch (port->parseState) {
      case kStart:
        if (b == 0x04) {
          cmd->replyType = 4;
          cmd->expected = 0;
          cmd->received = 0;
          _STDP_VSR_UNPACKER(port, cmd);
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
        if (b < 2) {  // cannot hold 0x60 and the reply type: broken
          port->parseState = kStart;
          break;
        }
        cmd->expected = u16(b - 2);
        cmd->received = 0;
        port->parseState = kSync;
        break;
      case kSync:
        if (b != 0x60) {
          stdp::Dump("[STDP] VSR Parser out of Sync", 0, bytes, count);
          port->parseState = b == 0x02 ? kCount : kStart;  // ignored up to the next start byte
          break;
        }
        port->parseState = kType;
        break;
      case kType:
        cmd->replyType = b;
        // A reply of the type alone completes at its checksum.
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
        _STDP_VSR_UNPACKER(port, cmd);
        return;
      default:
        cmd->checksum = b;  // kept, not verified
        port->parseState = kStart;
        _STDP_VSR_UNPACKER(port, cmd);
        return;
    }
  }
}

void _STDP_VSR_UNPACKER(STDP_PORT* port, STDP_CMD* cmd) {
  // The VSR framing serves controllers only.
  if (port->config.role == STDP_ROLE_SLAVE) {
    _STDP_CMD_PUTBACK(port, cmd);
    return;
  }
  if (cmd->replyType == 5) {
    stdp::Nak(port, cmd, 1);
    return;
  }
  stdp::Reply(port, cmd, cmd->expected);
}
