// AMP framing over TCP: four letters, a four-digit count of the characters
// that follow, those characters, a line feed. Commands travel as "CMDS"
// with the binary command in upper-case hexadecimal; replies are hex
// characters that are decoded in place and parsed to the end of the read.
#include <cstdio>
#include <cstring>

#include "devices/stdp/framing.h"

namespace {

// Parser states.
enum : u16 { kFirst = 0, kSecond = 1, kCountHigh = 2, kCountLow = 3, kNakByte = 4, kData = 5 };

// Long-form markers in the low nibble of the first byte, forms 1 to 3.
constexpr u8 kLongNibble[4] = {0, 0x2, 0xE, 0xC};

u8 HexValue(u8 c) {
  if (c >= '0' && c <= '9') return u8(c - '0');
  if (c >= 'A' && c <= 'F') return u8(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return u8(c - 'a' + 10);
  return 0;  // anything else counts as 0
}

// Writes head, the four-digit count of text and text, and a line feed.
void Frame(STDP_PORT* port, const char* head, const u8* text, u32 n) {
  if (8 + n + 1 > port->sendSize) return;
  char digits[8];
  std::snprintf(digits, sizeof digits, "%04u", unsigned(n % 10000));
  std::memcpy(port->sendBuf, head, 4);
  std::memcpy(port->sendBuf + 4, digits, 4);
  if (n) std::memcpy(port->sendBuf + 8, text, n);
  port->sendBuf[8 + n] = '\n';
  port->sendLength = u16(8 + n + 1);
}

}  // namespace

void _STDP_AMP_PACKER(STDP_PORT* port, STDP_CMD* cmd) {
  port->sendLength = 0;
  if (cmd->cmd1 == STDP_SPECIAL && cmd->cmd2 == STDP_SPECIAL_CRAT) {
    if (port->config.ampPort == 0) {
      Frame(port, "CRAT", reinterpret_cast<const u8*>("4"), 1);
    } else {
      u8 text[7] = {'2', '0', '4', 'V', 't', 'r', u8('0' + port->config.ampPort)};
      Frame(port, "CRAT", text, 7);
    }
    return;
  }
  if (cmd->cmd1 == STDP_SPECIAL && cmd->cmd2 == STDP_SPECIAL_STOP) {
    Frame(port, "STOP", nullptr, 0);
    return;
  }
  // The binary command: the short form counts its data in the low nibble,
  // the long forms carry a 16-bit length.
  const u32 n = cmd->dataLength;
  u8 bin[4 + STDP_AMP_LONG_DATA_MAX];
  u32 len = 0;
  if (cmd->form == STDP_AMP_SHORT) {
    if (n > STDP_AMP_SHORT_DATA_MAX) return;
    bin[len++] = u8((cmd->cmd1 << 4) | n);
    bin[len++] = cmd->cmd2;
  } else {
    if (cmd->form > STDP_AMP_LONG3 || n > STDP_AMP_LONG_DATA_MAX) return;
    bin[len++] = u8((cmd->cmd1 << 4) | kLongNibble[cmd->form]);
    bin[len++] = cmd->cmd2;
    bin[len++] = u8(n >> 8);
    bin[len++] = u8(n);
  }
  std::memcpy(bin + len, cmd->data, n);
  len += n;
  if (cmd->form == STDP_AMP_LONG2) stdp::Dump("[STDP] AMP Record Prepare", 0, bin, len);
  static const char kHex[] = "0123456789ABCDEF";
  u8 text[2 * sizeof bin];
  for (u32 i = 0; i < len; ++i) {
    text[2 * i] = u8(kHex[bin[i] >> 4]);
    text[2 * i + 1] = u8(kHex[bin[i] & 0x0F]);
  }
  Frame(port, "CMDS", text, 2 * len);
}

void _STDP_AMP_PARSER(STDP_PORT* port, STDP_CMD* cmd, u8* bytes, u32 count) {
  const u32 n = count / 2;
  for (u32 i = 0; i < n; ++i) bytes[i] = u8((HexValue(bytes[2 * i]) << 4) | HexValue(bytes[2 * i + 1]));
  if (port->config.trace) stdp::Dump("[STDP] AMP Reply", 0, bytes, n);
  for (u32 i = 0; i < n; ++i) {
    const u8 b = bytes[i];
    switch (port->parseState) {
      case kFirst:
        cmd->replyType = u8(b >> 4);
        cmd->expected = u8(b & 0x0F);
        cmd->received = 0;
        port->parseState = kSecond;
        break;
      case kSecond: {
        cmd->reply2 = b;
        const u8 first = u8((cmd->replyType << 4) | cmd->expected);
        port->parseState = kFirst;
        if (first == 0x10 && b == 0x01) {
          cmd->expected = 0;
          _STDP_AMP_UNPACKER(port, cmd);
          if (!stdp::MayGoOn(port, cmd)) return;
        } else if (first == 0x11 && b == 0x12) {
          cmd->replyType = 5;
          port->parseState = kNakByte;
        } else if (first == 0x82 || first == 0x8A) {
          port->parseState = kCountHigh;
        } else if (cmd->expected) {
          port->parseState = kData;
        }
        // any other frame without data is ignored
        break;
      }
      case kCountHigh:
        cmd->longCount = u16(b << 8);
        port->parseState = kCountLow;
        break;
      case kCountLow:
        cmd->longCount = u16(cmd->longCount | b);
        cmd->expected = u8(cmd->longCount & 0xFF);
        port->parseState = kData;
        if (cmd->expected == 0) {
          port->parseState = kFirst;
          _STDP_AMP_UNPACKER(port, cmd);
          if (!stdp::MayGoOn(port, cmd)) return;
        }
        break;
      case kNakByte:
        cmd->data[0] = b;
        cmd->received = 1;
        cmd->expected = 1;
        port->parseState = kFirst;
        _STDP_AMP_UNPACKER(port, cmd);
        if (!stdp::MayGoOn(port, cmd)) return;
        break;
      default:
        cmd->data[cmd->received++] = b;
        if (cmd->received >= cmd->expected) {
          port->parseState = kFirst;
          _STDP_AMP_UNPACKER(port, cmd);
          if (!stdp::MayGoOn(port, cmd)) return;
        }
        break;
    }
  }
}

void _STDP_AMP_UNPACKER(STDP_PORT* port, STDP_CMD* cmd) {
  if (port->config.role == STDP_ROLE_SLAVE) {
    stdp::SlaveUnpack(port, cmd);
    return;
  }
  if (cmd->replyType == 5) {
    stdp::Nak(port, cmd, 0);  // AMP never resends
    return;
  }
  stdp::DataReply(port, cmd, "[STDP] AMP Data Reply");
}
