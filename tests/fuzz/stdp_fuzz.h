// The shared driver of the framed port's parser targets: arbitrary bytes in
// arbitrary reads, into a controller's command in flight or a slave's
// receive record. Completions and the command hook check what they are
// given; the sanitizers catch any store beyond a record or buffer.
#pragma once

#include <cstdlib>
#include <cstring>

#include "core/core/core.h"
#include "core/mem/mem.h"
#include "devices/stdp/stdp.h"
#include "fuzz_support.h"

namespace stdpfuzz {

inline void Check(STDP_CMD* cmd, const u8* data, u32 count) {
  if (count > STDP_CMD_DATA_SIZE) std::abort();
  if (data && (data < cmd->data || data + count > cmd->data + STDP_CMD_DATA_SIZE)) std::abort();
}

inline void Completion(STDP_PORT* port, u32 code, STDP_CMD* cmd, u8* data, u32 count, void*) {
  if (code < STDP_DONE_REPLY || code > STDP_DONE_NAK) std::abort();
  if (!STDP_CMD_IS_FINAL(cmd) && port->inFlight != cmd) std::abort();  // a non-final completion stays in flight
  Check(cmd, data, count);
}

inline void Command(STDP_PORT* port, u32 event, STDP_CMD* cmd, u8* data, u32 count, void*) {
  if (event < STDP_EV_COMMAND || event > STDP_EV_TIMEOUT || cmd != port->rx) std::abort();
  if (event == STDP_EV_TIMEOUT && port->parseState != 0) std::abort();  // the half frame is gone
  Check(cmd, data, count);
}

// Input: one mode byte (bit 0 slave, bit 1 the second Pro-Bel protocol),
// then reads, each a length byte (taken modulo 64, plus 1) and its bytes.
// A length byte with its top bit set lets the inter-byte time-out pass
// before its read (slave).
inline int Run(u32 protocol, const u8* data, size_t size) {
  fuzz::Core();
  if (size < 1 || size > 4096) return 0;
  const u8 mode = data[0];
  if (protocol == STDP_PROTO_PROBEL6 && (mode & 2)) protocol = STDP_PROTO_PROBEL7;
  STDP_CONFIG config{};
  config.protocol = protocol;
  config.role = (mode & 1) ? STDP_ROLE_SLAVE : STDP_ROLE_CONTROLLER;
  config.unit = u8(mode >> 4);
  STDP_PORT* port = STDP_PORT_NEW(&config, nullptr, nullptr, nullptr, (mode & 1) ? Command : nullptr);
  if (!port) return 0;
  for (size_t at = 1; at < size;) {
    const u8 head = data[at++];
    if (head & 0x80) _STDP_RX_EXPIRE(port);
    u32 n = u32(head % 64) + 1;
    if (n > size - at) n = u32(size - at);
    if (n > port->recvSize) n = port->recvSize;
    STDP_CMD* rec = port->rx;
    if (!rec) {
      if (!port->inFlight) {
        if (!STDP_CMD_TYPE1(port, FOURCC("fuzz"), 2, 0x01, nullptr, 0, 0, Completion, nullptr, nullptr)) break;
        port->inFlight = port->cmdQueue;
        MEM_LLD_UNLINK(port->inFlight, &port->cmdQueue);
      }
      rec = port->inFlight;
    }
    std::memcpy(port->recvBuf, data + at, n);
    port->parser(port, rec, port->recvBuf, n);
    at += n;
  }
  STDP_PORT_KILL(&port);
  return 0;
}

}  // namespace stdpfuzz
