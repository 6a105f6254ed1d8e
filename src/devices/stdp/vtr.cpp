// Sony 9-pin framing: [cmd1 << 4 | n] [cmd2] n data bytes [sum of the bytes
// before it]. The low nibble is the data count, so a frame carries at most
// 15 data bytes.
#include "core/timers/timers.h"
#include "devices/stdp/framing.h"

void _STDP_VTR_PACKER(STDP_PORT* port, STDP_CMD* cmd) {
  const u32 n = cmd->dataLength;
  port->sendLength = 0;
  if (n > STDP_VTR_DATA_MAX || n + 3 > port->sendSize) return;
  u8* b = port->sendBuf;
  b[0] = u8((cmd->cmd1 << 4) | n);
  b[1] = cmd->cmd2;
  for (u32 i = 0; i < n; ++i) b[2 + i] = cmd->data[i];
  u8 sum = 0;
  for (u32 i = 0; i < n + 2; ++i) sum = u8(sum + b[i]);
  b[n + 2] = sum;
  port->sendLength = u16(n + 3);
}

void _STDP_VTR_PARSER(STDP_PORT* port, STDP_CMD* cmd, u8* bytes, u32 count) {
  if (port->config.trace && port->config.role == STDP_ROLE_SLAVE) stdp::Dump("Data", 0, bytes, count);
  for (u32 i = 0; i < count; ++i) {
    const u8 b = bytes[i];
    switch (port->parseState) {
      case 0:
        cmd->replyType = u8(b >> 4);
        cmd->expected = u8(b & 0x0F);
        cmd->received = 0;
        port->parseState = 1;
        break;
      case 1:
        cmd->reply2 = b;
        port->parseState = cmd->expected ? 2 : 3;
        break;
      case 2:
        cmd->data[cmd->received++] = b;
        if (cmd->received >= cmd->expected) port->parseState = 3;
        break;
      default: {
        cmd->checksum = b;
        port->parseState = 0;
        const u8 head = u8((cmd->replyType << 4) | cmd->expected);
        if (u8(head + cmd->reply2 + stdp::Sum(cmd->data, cmd->received)) == b) _STDP_VTR_UNPACKER(port, cmd);
        else stdp::BadChecksum(port, cmd, "[STDP RS422S] VTR Checksum Error");
        if (!stdp::MayGoOn(port, cmd)) return;  // a controller's reply ends the read
        break;
      }
    }
  }
}

void _STDP_VTR_UNPACKER(STDP_PORT* port, STDP_CMD* cmd) {
  if (port->config.role == STDP_ROLE_SLAVE) {
    stdp::SlaveUnpack(port, cmd);
    return;
  }
  if (cmd->replyType == 1 && cmd->reply2 == 0x12) {
    stdp::Nak(port, cmd, 1);
    return;
  }
  if (port->config.trace) {
    cmd->responseMs = u32(ZK_STOPWATCH_MEASURE(&port->stopwatch, nullptr, 0, 0));
    // Every data reply is dumped; a slow one carries its milliseconds.
    const i32 slow = cmd->responseMs > 15 ? i32(cmd->responseMs) : 0;
    if (cmd->expected || slow) stdp::Dump("[STDP] VTR Data Reply", slow, cmd->data, cmd->expected);
  }
  stdp::Reply(port, cmd, cmd->expected);
}
