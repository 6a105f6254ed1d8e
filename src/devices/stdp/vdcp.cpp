// VDCP framing: the acknowledge 0x04, the negative acknowledge 0x05 and its
// error byte, and frames 0x02 [n + 2] [cmd1 << 4 | unit] [cmd2] data
// [checksum], the checksum making command byte to checksum sum to 0.
#include "devices/stdp/framing.h"

void _STDP_VDCP_PACKER(STDP_PORT* port, STDP_CMD* cmd) {
  port->sendLength = 0;
  // A negative acknowledge carries its error bits as its one data byte;
  // without one it says "undefined command".
  if (stdp::PackAcknowledge(port, cmd, cmd->dataLength ? cmd->data[0] : u8(STDP_NAK_UNDEFINED))) return;
  const u32 n = cmd->dataLength;
  if (n + 5 > port->sendSize) return;
  u8* b = port->sendBuf;
  b[0] = 0x02;
  b[1] = u8(n + 2);
  b[2] = u8((cmd->cmd1 << 4) | (port->config.unit & 0x0F));
  b[3] = cmd->cmd2;
  for (u32 i = 0; i < n; ++i) b[4 + i] = cmd->data[i];
  b[4 + n] = stdp::NegSum(b + 2, n + 2);
  port->sendLength = u16(n + 5);
}

void _STDP_VDCP_PARSER(STDP_PORT* port, STDP_CMD* cmd, u8* bytes, u32 count) {
  stdp::ParseStx(port, cmd, bytes, count, false, _STDP_VDCP_UNPACKER);
}

void _STDP_VDCP_UNPACKER(STDP_PORT* port, STDP_CMD* cmd) {
  // A slave's cmd1 is the whole received command byte, unit nibble included.
  if (port->config.role == STDP_ROLE_SLAVE) {
    stdp::SlaveUnpack(port, cmd);
    return;
  }
  if (cmd->replyType == 5) {
    stdp::Nak(port, cmd, 1);
    return;
  }
  cmd->replyType = u8(cmd->replyType >> 4);  // an acknowledge reports type 0
  stdp::DataReply(port, cmd, "[STDP] VDCP Data Reply");
}
