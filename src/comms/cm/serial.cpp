// The serial operations of type-1 connections.
#include <cstring>

#include "comms/cm/cm.h"
#include "core/msg/msg.h"

namespace {

// One mark for all ports, so the note about missing DSR/DTR control appears once per run.
u8 gDsrDtrLogged = 0;

// The values are given by position, so their order must follow the fields of PLAT_SERIAL_LINE.
PLAT_SERIAL_LINE LineOf(const C_CON* c) {
  const C_LINE& l = c->line;
  return PLAT_SERIAL_LINE{l.speed, l.dataBits, l.parity, l.stopBits, l.handshake, l.outFlow, l.xon, l.xoff, l.dtrDsr};
}

}  // namespace

u8 _C_SERIAL_OPEN(C_CON* c) {
  // An open port counts as success and is left alone; changed line settings are not applied to it
  // here.
  if (c->port.fd >= 0) return 1;
  c->line.flags |= C_FLAG_OPENED;
  PLAT_SERIAL_LINE line = LineOf(c);
  int err = 0;
  u32 unavailable = 0;
  switch (PLAT_SERIAL_OPEN(&c->port, c->path, &line, &err, &unavailable)) {
    case PLAT_SERIAL_OPEN_OK: break;
    case PLAT_SERIAL_OPEN_FAILED:
      ZK_CORE_ERROR(PStr("[SER] Error Opening serialport"), err, c->name);
      return 0;
    case PLAT_SERIAL_GETATTR_FAILED:
      ZK_CORE_ERROR(PStr("[SER] Error getting tty attributes"), err, c->name);
      return 0;
    default:
      ZK_CORE_ERROR(PStr("[SER] Error setting serial attributes"), err, c->name);
      return 0;
  }
  // Missing DSR/DTR control is no failure: the port still opens.
  if ((unavailable & PLAT_SERIAL_DSR_DTR_UNAVAILABLE) && !gDsrDtrLogged) {
    gDsrDtrLogged = 1;
    ZK_CORE_ERROR(PStr("[SER] DSR/DTR flow control is not available, left out"), 0, c->name);
  }
  c->state = C_STATE_OPEN;
  return 1;
}

// Turns the platform's result round: its 0 becomes 1 here.
u8 _C_SERIAL_CLOSE(C_CON* c) { return PLAT_SERIAL_CLOSE(&c->port) ? 0 : 1; }

// count is all or nothing: unchanged on success, 0 on failure. Only a successful write reaches the
// dump.
u8 _C_SERIAL_WRITE(C_CON* c, const void* data, u16* count) {
  if (!PLAT_SERIAL_WRITE(&c->port, data, *count)) {
    *count = 0;
    return 0;
  }
  _C_DUMP(c, 0, data, *count);
  return 1;
}

u8 _C_SERIAL_READ(C_CON* c, void* buffer, u16* count) {
  // 0 bytes is a success with count 0, which _C_DUMP passes over; only a negative result fails.
  i32 n = PLAT_SERIAL_READ(&c->port, buffer, *count);
  if (n < 0) {
    *count = 0;
    return 0;
  }
  *count = u16(n);  // a short read delivers what came
  _C_DUMP(c, 1, buffer, *count);
  return 1;
}

u8 _C_SERIAL_IDLE(C_CON* c) {
  i32 n = PLAT_SERIAL_WAITING(&c->port);
  if (n < 0) return 0;
  // Without the limit, 70000 waiting bytes would wrap to 4464.
  c->waiting = n > 65535 ? 65535 : u16(n);
  return 1;
}

u8 _C_SERIAL_SND_BREAK(C_CON* c, i32 duration) {
  PLAT_SERIAL_BREAK(&c->port, duration);
  return 1;
}

// Despite the name, the write is done through _C_SERIAL_WRITE before the call returns.
u8 _C_SERIAL_WRITE_ASYNC(C_CON* c, const void* data, u16* count) {
  if (!(c->line.flags & C_FLAG_OPENED)) {
    *count = 0;
    return 0;
  }
  return _C_SERIAL_WRITE(c, data, count);
}

u8 _C_SERIAL_WRITE_ASYNC_TEST(C_CON*) { return 0; }
