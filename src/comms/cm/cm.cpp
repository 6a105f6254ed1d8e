// The connection manager: start and stop, the port list, and the
// connection calls over the type's operations.
#include "comms/cm/cm.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "core/core/core.h"
#include "core/mem/mem.h"
#include "core/msg/msg.h"
#include "core/str/str.h"
#include "core/timers/timers.h"

// Keeps one connection record per serial port in a list and runs each record from closed to open
// and back, calling the device through the operations table that _C_PREP puts into it. Every
// lookup goes through C_INIT, so the first one builds the list, the menu and the settings. C_OPEN
// and C_CLOSE are loops around the asynchronous calls: one call starts the work, and its test call
// is repeated until it stops answering 1. With a modem, those tests also drive the dialling and
// the hang-up. C_IDLE refreshes the waiting count that the reads, the flush and C_LISTEN_DONE rely
// on.
C_SYSTEM_REC* C_SYSTEM = nullptr;

namespace {

const C_OPS kSerialOps = {_C_SERIAL_OPEN, _C_SERIAL_CLOSE, _C_SERIAL_WRITE, _C_SERIAL_READ, _C_SERIAL_IDLE};
const C_OPS kCmtbOps = {_C_CMTB_OPEN, _C_CMTB_CLOSE, _C_CMTB_WRITE, _C_CMTB_READ, _C_CMTB_IDLE};

void AddPorts() {
  for (const PLAT_SERIAL_PORT_INFO& p : PLAT_SERIAL_LIST_PORTS()) {
    C_CON* c = MEM_LLD_CREATE_END(&C_SYSTEM->list, sizeof(C_CON), 5);
    if (!c) return;
    c->port = PLAT_SERIAL{};
    c->type = C_TYPE_SERIAL;
    c->caps = 17;
    // The length is cut before the copy because the name field is fixed; the first byte holds the
    // length and the text follows without a terminator.
    c->name[0] = u8(p.name.size() > PLAT_SERIAL_NAME_MAX ? PLAT_SERIAL_NAME_MAX : p.name.size());
    std::memcpy(c->name + 1, p.name.data(), c->name[0]);
    std::snprintf(c->path, sizeof c->path, "%s", p.path.c_str());
    ++C_SYSTEM->count;
  }
}

// Closes the port at once: the close operation, state 1, context freed.
void ClosePort(C_CON* c) {
  if (c->ops.close) c->ops.close(c);
  c->state = C_STATE_CLOSED;
  c->hangingUp = 0;
  MEM_DISPOSE_PTR(&c->modemCtx);
}

// A short rest in the wait loops: until input arrives, at most 10 ms.
void Rest(C_CON* c) {
  // Input that is already waiting skips the rest altogether, so a modem reply is handled without
  // delay. Without an open descriptor there is nothing to wait on, hence the plain sleep.
  if (c && c->port.fd >= 0 && !PLAT_SERIAL_WAIT(&c->port, 0)) {
    PLAT_SERIAL_WAIT(&c->port, 10);
    return;
  }
  if (!c || c->port.fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

using Writer = u8 (*)(C_CON*, const void*, u16*);

u8 Send(C_CON* c, u16 mode, const void* data, u16* count, Writer write) {
  // Only a break may come without data. This test also runs before the writer is used, which lets
  // C_SEND_DATA pass a null writer for a null connection.
  if (!c || !count || c->state != C_STATE_OPEN || (!data && mode != C_MODE_BREAK)) {
    if (count) *count = 0;
    return 0;
  }
  const u8* bytes = static_cast<const u8*>(data);
  u16 n = 0;
  switch (mode) {
    case C_MODE_RAW: n = *count; break;
    // The length byte is not sent: 3 'A' 'T' 13 writes the three bytes after the 3.
    case C_MODE_PSTR: n = bytes[0]; ++bytes; break;
    case C_MODE_CSTR: n = u16(std::strlen(reinterpret_cast<const char*>(bytes))); break;
    // For a break, *count is the duration rather than a byte count, and it is left as the caller
    // set it.
    case C_MODE_BREAK: return _C_SERIAL_SND_BREAK(c, *count);
    default: *count = 0; return 0;
  }
  u8 ok = write(c, bytes, &n);
  *count = ok ? n : 0;
  return ok;
}

}  // namespace

// The inert connection type: nothing opens, nothing moves.
u8 _C_CMTB_OPEN(C_CON*) { return 0; }
u8 _C_CMTB_CLOSE(C_CON*) { return 0; }
u8 _C_CMTB_WRITE(C_CON*, const void*, u16* count) {
  if (count) *count = 0;
  return 0;
}
u8 _C_CMTB_READ(C_CON*, void*, u16* count) {
  if (count) *count = 0;
  return 0;
}
u8 _C_CMTB_IDLE(C_CON*) { return 0; }

// Type 2 records get the modem defaults only; their line settings stay untouched.
void _C_SETDEFAULTS(C_CON* c, u16 type) {
  STR_COPY(c->initString, PStr("E0Q0V1X4&K3\\N0"));
  c->dialMode = 2;
  c->modem = 0;
  if (type == C_TYPE_SERIAL) {
    c->line = C_LINE{9, 4, 1, 1, 1, 1, 17, 19, 8, 0};
    c->packetSize = 2000;
    c->customSpeed = 75;
    c->reserved = 0;
  }
}

u8 C_INIT() {
  if (C_SYSTEM) return 1;
  C_SYSTEM = static_cast<C_SYSTEM_REC*>(MEM_NEW_PTR(sizeof(C_SYSTEM_REC), 5));
  if (!C_SYSTEM) return 0;
  // C_SYSTEM is already set here, so a nested C_INIT from the steps below returns 1 at once
  // instead of building a second manager.
  C_SYSTEM->exitHook = ZK_CORE_HOOK_REGISTER_EXTENDED(_C_KILL, 0, ZK_HOOK_EXIT_AFTER_GUI, PStr("User"), 1);
  AddPorts();
  C_SYSTEM->menu = _C_MENU_MAKE();
  u16 index = 0;
  for (C_CON* c = C_SYSTEM->list; c; c = c->next) {
    c->state = C_STATE_NEVER;
    // Index and row are equal at this point; they drift apart once a port is deleted.
    c->index = index++;
    _C_SETDEFAULTS(c, c->type);
    _C_MENU_APPEND(c);
  }
  // Restoring comes last because stored values have to replace the defaults set in the loop.
  C_RESTORE_SETTINGS(nullptr, ap.settingsSubFolder);
  return 1;
}

C_SYSTEM_REC* C_GETSYSPTR() { return C_INIT() ? C_SYSTEM : nullptr; }

C_CON* C_CON_FROM_INDEX(i32 index) {
  if (!C_INIT() || index < 0) return nullptr;
  for (C_CON* c = C_SYSTEM->list; c; c = c->next)
    if (c->index == index) return c;
  return nullptr;
}

void C_NAME_FROM_INDEX(i32 index, PSTRING name) {
  if (!name) return;
  C_CON* c = C_CON_FROM_INDEX(index);
  if (c) STR_COPY(name, c->name);
  else name[0] = 0;
}

i32 C_INDEX_FROM_NAME(const u8* name) {
  if (!C_INIT()) return 0;
  if (!name) return -1;
  for (C_CON* c = C_SYSTEM->list; c; c = c->next)
    if (STR_COMPARE(c->name, name) == 0) return c->index;
  return -1;
}

void _C_KILL(u32) {
  if (!C_SYSTEM) return;
  // The settings are saved while the records still exist; the list and the manager itself are
  // freed further down.
  C_SAVE_SETTINGS(ap.settingsSubFolder);
  for (C_CON* c = C_SYSTEM->list; c; c = c->next) {
    C_CON* h = c;
    // C_CLOSE waits for a modem hang-up to end, so stopping the manager can take as long as the
    // hang-ups do.
    C_CLOSE(&h);
  }
  MEM_LLD_DISPOSE(&C_SYSTEM->list);
  _C_MENU_KILL();
  if (C_SYSTEM->exitHook) ZK_CORE_HOOK_UNREGISTER(C_SYSTEM->exitHook);
  MEM_DISPOSE_PTR(&C_SYSTEM);
  _C_SETTINGS_FORGET();
}

C_CON* _C_PREP(i32 index, PSTRING phone) {
  C_CON* c = C_CON_FROM_INDEX(index);
  if (!c) return nullptr;
  // The table is chosen again on each call, even for an open connection, which is then returned
  // with its stored phone number unchanged.
  c->ops = c->type == C_TYPE_SERIAL ? kSerialOps : kCmtbOps;
  if (c->state == C_STATE_OPEN) return c;
  u8 empty[1] = {0};
  if (!phone) phone = empty;
  // A modem needs a number to dial, so an empty one fails here, before the port is touched.
  // C_LISTEN gets past this by switching the modem off for a moment.
  if (c->modem && phone[0] == 0) return nullptr;
  // This shortens the caller's own string: a length of 40 becomes 31, which fits the 32-byte field
  // with its length byte.
  if (phone[0] > 31) phone[0] = 31;
  STR_COPY(c->phone, phone);
  return c;
}

C_CON* C_OPEN_ASYNC(i32 index, PSTRING phone) {
  C_CON* c = _C_PREP(index, phone);
  if (!c) return nullptr;
  if (c->state == C_STATE_OPEN) return c;
  if (!c->ops.open(c)) return nullptr;
  if (c->modem) {
    if (!c->modemCtx) c->modemCtx = static_cast<C_MODEM*>(MEM_NEW_PTR(sizeof(C_MODEM), 5));
    c->modemStep = 0;
    if (_C_MODEM_CONNECT_LOOP(c) == -1) {
      ClosePort(c);
      return nullptr;
    }
  }
  return c;
}

// Answers 0 when the connection is ready, 1 while it is still being made and -1 when it failed, in
// which case the port is closed. A direct line is ready at the first call.
i16 C_OPEN_ASYNC_TEST(C_CON* c) {
  if (!c || c->state != C_STATE_OPEN) return -1;
  if (!c->modem) return 0;
  if (c->modemStep == -2) return TIMEOUT_IS_EXPIRED(c->connectedAt) ? 0 : 1;
  i16 r = c->modemStep == -1 ? i16(-1) : _C_MODEM_CONNECT_LOOP(c);
  if (r == -1) {
    ClosePort(c);
    return -1;
  }
  if (r == 0) {
    // The connect report does not make the line ready yet: the deadline is set here, and later
    // calls answer 1 until it has passed.
    c->connectedAt = TIMEOUT_MARK(400, 0);
    if (c->connectedAt == 0) c->connectedAt = 1;
    return 1;
  }
  return 1;
}

C_CON* C_OPEN(i32 index, PSTRING phone) {
  C_CON* c = C_OPEN_ASYNC(index, phone);
  if (!c) return nullptr;
  for (;;) {
    i16 r = C_OPEN_ASYNC_TEST(c);
    if (r == 0) return c;
    if (r == -1) return nullptr;
    ZK_CORE_YIELD_TO_OS();
    Rest(c);
  }
}

void C_CLOSE_ASYNC(C_CON** var) {
  if (!var || !*var) return;
  C_CON* c = *var;
  if (c->state != C_STATE_OPEN || c->hangingUp) return;
  if (c->modem) {
    // The dialling context is dropped first, and modemStep starts again from 0 because dialling
    // and hanging up share that field.
    MEM_DISPOSE_PTR(&c->modemCtx);
    c->modemStep = 0;
    c->hangingUp = 1;
    _C_MODEM_HANGUP_LOOP(c);
    return;
  }
  ClosePort(c);
}

u8 C_CLOSE_ASYNC_TEST(C_CON** var) {
  if (!var || !*var) return 0;
  C_CON* c = *var;
  // A direct line was closed inside C_CLOSE_ASYNC, so there is nothing left to drive and the
  // answer is 0 at once.
  if (!c->hangingUp) return 0;
  if (_C_MODEM_HANGUP_LOOP(c)) return 1;
  ClosePort(c);
  return 0;
}

void C_CLOSE(C_CON** var) {
  C_CLOSE_ASYNC(var);
  while (C_CLOSE_ASYNC_TEST(var)) {
    ZK_CORE_YIELD_TO_OS();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

C_CON* C_LISTEN(i32 index) {
  C_CON* c = C_CON_FROM_INDEX(index);
  if (!c || c->type != C_TYPE_SERIAL) return nullptr;
  u8 modem = c->modem;
  // With the modem flag off, C_OPEN accepts the empty number and does not dial. The flag is put
  // back before the result is looked at, so a failed open does not lose the setting.
  c->modem = 0;
  u8 empty[1] = {0};
  C_CON* opened = C_OPEN(index, empty);
  c->modem = modem;
  if (!opened) return nullptr;
  if (modem) {
    if (!c->modemCtx) c->modemCtx = static_cast<C_MODEM*>(MEM_NEW_PTR(sizeof(C_MODEM), 5));
    if (!c->modemCtx || !_C_MODEM_PREPARE_ANSWER(c)) {
      ClosePort(c);
      return nullptr;
    }
  }
  return c;
}

u8 C_LISTEN_DONE(C_CON* c) {
  if (!c || c->type != C_TYPE_SERIAL || c->state != C_STATE_OPEN) return 0;
  C_IDLE(c);
  // On a direct line any waiting byte counts as a caller; it is left unread for the first receive.
  if (!c->modem) return c->waiting > 0 ? 1 : 0;
  if (c->modemCtx && c->modemCtx->connected) return 1;
  while (c->waiting > 0) {
    if (_C_MODEM_CHECK_ANSWER(c)) return 1;
    C_IDLE(c);
  }
  return 0;
}

u8 C_ACCEPT(C_CON* c) { return c && c->type == C_TYPE_SERIAL ? 1 : 0; }

u8 C_SEND_DATA(C_CON* c, u16 mode, const void* data, u16* count) {
  return Send(c, mode, data, count, c ? c->ops.write : nullptr);
}

u8 C_SEND_DATA_ASYNC(C_CON* c, u16 mode, const void* data, u16* count) {
  if (!c || c->type != C_TYPE_SERIAL) {
    if (count) *count = 0;
    return 0;
  }
  return Send(c, mode, data, count, _C_SERIAL_WRITE_ASYNC);
}

u8 C_SEND_DATA_ASYNC_TEST(C_CON*, u16*) { return 0; }

void C_IDLE(C_CON* c) {
  if (!c) return;
  // Cleared first, so a connection that is not open reports no input rather than an old count.
  c->waiting = 0;
  if (c->state == C_STATE_OPEN && c->ops.idle) c->ops.idle(c);
}

u16 C_GETINPUTSIZE_CON(C_CON* c) { return c && c->state == C_STATE_OPEN ? c->waiting : 0; }

u8 C_RECEIVE_DATA(C_CON* c, u16 mode, void* buffer, u16* count, u32 bufferSize) {
  auto fail = [count]() -> u8 {
    if (count) *count = 0;
    return 0;
  };
  if (!c || !buffer || !count || c->state != C_STATE_OPEN || mode > C_MODE_CSTR) return fail();
  if (c->port.hungUp || (c->modemCtx && c->modemCtx->lost)) return fail();
  C_IDLE(c);
  if (c->port.hungUp) return fail();
  u32 want = *count ? *count : c->waiting;
  if (want > c->waiting) want = c->waiting;
  // Modes 1 and 2 ignore bufferSize: 255 bytes plus the length byte or the terminator fill their
  // 256-byte buffer. With 300 bytes waiting and *count 0, mode 1 delivers 255 and leaves 45 for
  // the next call.
  const u32 room = mode == C_MODE_RAW ? bufferSize : 255;
  if (want > room) want = room;
  if (want == 0) {
    *count = 0;
    // No input is a success with *count 0. The buffer is not written then, not even a length byte
    // or terminator, so callers must look at *count.
    return 1;
  }
  u8* bytes = static_cast<u8*>(buffer);
  u8* dst = mode == C_MODE_PSTR ? bytes + 1 : bytes;
  u16 n = u16(want);
  if (!c->ops.read(c, dst, &n)) return fail();
  if (mode == C_MODE_PSTR) bytes[0] = u8(n);
  if (mode == C_MODE_CSTR) bytes[n] = 0;
  // The check gets dst, so the length byte of mode 1 is not taken for modem text. When it reports
  // a lost connection the call fails, although the buffer has already been written.
  if (c->modem && c->modemCtx && _C_MODEM_CHECK_MODEM_MESSAGE(c, dst, n)) return fail();
  *count = n;
  return 1;
}

void C_RECEIVE_FLUSH(C_CON* c) {
  if (!c || c->state != C_STATE_OPEN) return;
  // The bytes waiting now, not what a peer that never stops sends after
  // them: the main thread is never held here.
  C_IDLE(c);
  u32 left = c->waiting;
  u8 scratch[256];
  while (left && c->state == C_STATE_OPEN) {
    // 600 waiting bytes go in reads of 256, 256 and 88.
    u16 n = u16(left < sizeof scratch ? left : sizeof scratch);
    if (!c->ops.read(c, scratch, &n) || n == 0) return;
    left -= n < left ? n : left;
  }
}
