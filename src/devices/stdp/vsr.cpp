// VSR framing: 0x02 [count] 0x60 cmd1 [cmd2] data [checksum]. cmd2 is left
// out when cmd1's high nibble is 6. The count byte counts the bytes after
// it up to the checksum; the checksum makes count byte to checksum sum to 0.
// The acknowledge is 0x04, the negative acknowledge 0x05 and its error byte.
#include "devices/stdp/framing.h"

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
  stdp::ParseStx(port, cmd, bytes, count, true, _STDP_VSR_UNPACKER);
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
