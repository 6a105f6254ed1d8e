// VACP framing: [n + 2] cmd1 cmd2 data, without start byte or checksum; the
// acknowledge 0x04, the negative acknowledge 0x05 and one error byte.
#include "devices/stdp/framing.h"

void _STDP_VACP_PACKER(STDP_PORT* port, STDP_CMD* cmd) {
  port->sendLength = 0;
  if (stdp::PackAcknowledge(port, cmd, cmd->data[0])) return;
  u8* b = port->sendBuf;
  const u32 n = cmd->dataLength;
  if (n > STDP_VACP_DATA_MAX || n + 3 > port->sendSize) return;
  b[0] = u8(n + 2);
  b[1] = cmd->cmd1;
  b[2] = cmd->cmd2;
  for (u32 i = 0; i < n; ++i) b[3 + i] = cmd->data[i];
  port->sendLength = u16(n + 3);
}

void _STDP_VACP_PARSER(STDP_PORT* port, STDP_CMD* cmd, u8* bytes, u32 count) {
  for (u32 i = 0; i < count; ++i) {
    const u8 b = bytes[i];
    bool complete = false;
    switch (port->parseState) {
      case 0:
        // A count byte below 2 cannot hold the two code bytes: not a frame.
        if (b < 2) break;
        cmd->expected = u16(b - 2);
        cmd->cmd1 = cmd->cmd2 = 0;
        cmd->received = 0;
        port->parseState = 1;
        break;
      case 1:
        cmd->cmd1 = b;
        port->parseState = 2;
        break;
      case 2:
        cmd->cmd2 = b;
        if (cmd->expected) port->parseState = 3;
        else complete = true;
        break;
      default:
        cmd->data[cmd->received++] = b;
        complete = cmd->received >= cmd->expected;
        break;
    }
    if (!complete) continue;
    port->parseState = 0;
    _STDP_VACP_UNPACKER(port, cmd);
    if (!stdp::MayGoOn(port, cmd)) return;
  }
}

void _STDP_VACP_UNPACKER(STDP_PORT* port, STDP_CMD* cmd) {
  // A controller's commands end when their reply arrives, without a
  // completion.
  if (port->config.role == STDP_ROLE_SLAVE && cmd == port->rx) stdp::Deliver(port, cmd, cmd->received);
  else _STDP_CMD_PUTBACK(port, cmd);
}
