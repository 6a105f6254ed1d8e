// Pro-Bel framings. Protocol 6: 0xFF cmd1 data [checksum], the checksum the
// two's complement of command and data, seven bits; only bytes 0-0x7F
// inside a frame. Protocol 7: DLE STX cmd1 data [n + 1] [checksum] DLE ETX,
// every 0x10 inside sent twice.
#include "devices/stdp/framing.h"

namespace {

constexpr u8 kDle = 0x10, kStx = 0x02, kEtx = 0x03, kAck = 0x06, kNak = 0x15;
// A protocol-7 frame longer than this is out of sync.
constexpr u16 kProbelStoredMax = 255;

// Protocol 6: the commands whose replies carry three data bytes.
bool HasThreeBytes(u8 command) { return command == 3 || command == 4 || command == 12; }

u8 Checksum6(u8 command, const u8* data, u32 n) {
  u8 s = command;
  for (u32 i = 0; i < n; ++i) s = u8(s + data[i]);
  return u8((0u - s) & 0x7F);
}

// A protocol-7 frame as stored (command, data, count, checksum, DLE ETX):
// its count byte counts the data and the command, and command to checksum
// sum to 0. The checksum byte is kept in the record.
bool Frame7Holds(STDP_CMD* cmd) {
  const u32 n = cmd->received;
  if (n < 5) return false;
  cmd->checksum = cmd->data[n - 3];
  return cmd->data[n - 4] == n - 4 && stdp::Sum(cmd->data, n - 2) == 0;
}

void Pack6(STDP_PORT* port, STDP_CMD* cmd) {
  const u32 n = cmd->dataLength;
  if (n + 3 > port->sendSize) return;
  u8* b = port->sendBuf;
  b[0] = 0xFF;
  b[1] = cmd->cmd1;
  for (u32 i = 0; i < n; ++i) b[2 + i] = cmd->data[i];
  b[2 + n] = Checksum6(cmd->cmd1, cmd->data, n);
  port->sendLength = u16(n + 3);
}

void Pack7(STDP_PORT* port, STDP_CMD* cmd) {
  const u32 n = cmd->dataLength;
  u8 inner[STDP_CMD_DATA_SIZE + 3];
  u32 k = 0;
  inner[k++] = cmd->cmd1;
  for (u32 i = 0; i < n && k < sizeof inner - 2; ++i) inner[k++] = cmd->data[i];
  inner[k++] = u8(n + 1);
  inner[k] = stdp::NegSum(inner, k);
  ++k;
  u8* b = port->sendBuf;
  u32 w = 0;
  auto put = [&](u8 v) {
    if (w < port->sendSize) b[w] = v;
    ++w;
  };
  put(kDle);
  put(kStx);
  for (u32 i = 0; i < k; ++i) {
    put(inner[i]);
    if (inner[i] == kDle) put(kDle);
  }
  put(kDle);
  put(kEtx);
  port->sendLength = w <= port->sendSize ? u16(w) : 0;  // a frame that does not fit is not sent
}

void Parse6(STDP_PORT* port, STDP_CMD* cmd, const u8* bytes, u32 count) {
  for (u32 i = 0; i < count; ++i) {
    const u8 b = bytes[i];
    if (port->parseState == 0) {
      if (b == 0xFF) port->parseState = 1;
      continue;
    }
    if (b & 0x80) {  // never inside a frame: start over, the byte is used up
      port->parseState = 0;
      continue;
    }
    switch (port->parseState) {
      case 1:
        cmd->replyType = b;
        cmd->received = 0;
        cmd->expected = 3;
        port->parseState = HasThreeBytes(b) ? 2 : 0;
        break;
      case 2:
        cmd->data[cmd->received++] = b;
        if (cmd->received >= 3) port->parseState = 3;
        break;
      default:
        cmd->checksum = b;
        port->parseState = 0;
        _STDP_PROBEL_UNPACKER(port, cmd);
        if (!stdp::MayGoOn(port, cmd)) return;
        break;
    }
  }
}

void Parse7(STDP_PORT* port, STDP_CMD* cmd, const u8* bytes, u32 count) {
  for (u32 i = 0; i < count; ++i) {
    const u8 b = bytes[i];
    switch (port->parseState) {
      case 0:
        if (b == kDle) port->parseState = 1;
        port->escape = 0;
        break;
      case 1:
        if (b == kAck) {
          cmd->replyType = kAck;
          cmd->received = 0;
          port->parseState = 0;
          _STDP_PROBEL_UNPACKER(port, cmd);
          if (!stdp::MayGoOn(port, cmd)) return;
          break;
        }
        if (b == kNak) {
          cmd->replyType = kNak;
          port->parseState = 3;
        } else if (b == kStx) {
          cmd->received = 0;
          port->escape = 0;
          port->parseState = 2;
        } else {
          port->parseState = 0;
        }
        break;
      case 3:
        cmd->data[0] = b;
        cmd->received = 1;
        port->parseState = 0;
        _STDP_PROBEL_UNPACKER(port, cmd);
        if (!stdp::MayGoOn(port, cmd)) return;
        break;
      default: {
        u8 store[2];
        u32 n = 0;
        bool end = false;
        if (port->escape) {
          port->escape = 0;
          if (b == kEtx) {
            store[n++] = kDle;
            store[n++] = kEtx;
            end = true;
          } else if (b == kDle) {
            store[n++] = kDle;
          } else {
            store[n++] = kDle;  // a lone DLE: kept as it came
            store[n++] = b;
          }
        } else if (b == kDle) {
          port->escape = 1;
          break;
        } else {
          store[n++] = b;
        }
        if (!end && cmd->received + n > kProbelStoredMax) {
          stdp::Dump("[STDP] Probel Parser out of Sync", 0, bytes, count);
          port->parseState = 0;
          port->escape = 0;
          return;
        }
        for (u32 k = 0; k < n; ++k) cmd->data[cmd->received++] = store[k];
        cmd->replyType = cmd->data[0];
        if (end) {
          port->parseState = 0;
          if (Frame7Holds(cmd)) _STDP_PROBEL_UNPACKER(port, cmd);
          else stdp::BadChecksum(port, cmd, "[STDP] Probel Checksum Error");
          if (!stdp::MayGoOn(port, cmd)) return;
        }
        break;
      }
    }
  }
}

}  // namespace

void _STDP_PROBEL_PACKER(STDP_PORT* port, STDP_CMD* cmd) {
  port->sendLength = 0;
  if (port->config.protocol == STDP_PROTO_PROBEL6) Pack6(port, cmd);
  else Pack7(port, cmd);
}

void _STDP_PROBEL_PARSER(STDP_PORT* port, STDP_CMD* cmd, u8* bytes, u32 count) {
  if (port->config.trace) stdp::Dump("[STDP] Probel Data", 0, bytes, count);
  if (port->config.protocol == STDP_PROTO_PROBEL6) Parse6(port, cmd, bytes, count);
  else Parse7(port, cmd, bytes, count);
}

void _STDP_PROBEL_UNPACKER(STDP_PORT* port, STDP_CMD* cmd) {
  u32 count = cmd->received;
  if (port->config.protocol == STDP_PROTO_PROBEL6) {
    cmd->cmd1 = cmd->replyType;
    if (Checksum6(cmd->replyType, cmd->data, 3) != cmd->checksum) {
      stdp::BadChecksum(port, cmd, "[STDP] PRO-BEL Checksum Error");
      return;
    }
    count = 3;
  }
  if (port->config.role == STDP_ROLE_SLAVE && cmd == port->rx) stdp::Deliver(port, cmd, count);
  else stdp::Reply(port, cmd, count);
}
