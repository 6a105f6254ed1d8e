// The reader's life: its pipe, reconnection, requests and the idle step
// that feeds the parsers.
#include <cstring>
#include <new>
#include <string>

#include "comms/cm/cm.h"
#include "comms/tc100/tc100.h"
#include "core/core/core.h"
#include "core/mem/mem.h"
#include "core/msg/msg.h"
#include "platform/clock/clock.h"

_TC100_* gTCHS = nullptr;

namespace {

constexpr u32 kRequestTicks = 120;  // 2 seconds
constexpr u32 kLostTicks = 120;
constexpr u32 kReconnectSeconds = 3;
constexpr u32 kMaxRead = 1000;

CLS_PIPE* gPipes = nullptr;  // the readers' pipes

bool Passed(u32 deadline, u32 now) { return i32(now - deadline) >= 0; }

void SendText(_TC100_* r, const char* text) { _TC100_SEND(r, text, std::strlen(text)); }

// Type 3's start string; it goes out whenever the pipe comes up, so a late
// TCP connect or a reconnect gets it too.
constexpr char kStart[] = "U23580000\rG";
// Type 7's request block.
constexpr char kMirandaRequest[] = "\x13R*>0\rRF>0\rRT>1\rRU>0\rRS>1\rRM>1\r\x11";

// Marks the pipe for another attempt 3 seconds from now.
void ScheduleReconnect(CLS_PIPE* pipe) {
  ZKT at;
  ZKT_GET(&at);
  ZKT_ADD_SECONDS(&at, kReconnectSeconds);
  pipe->reconnectAt = at;
  pipe->flags |= CLS_PIPE_F_RECONNECT;
}

void Post(const char* text, i32 code) {
  ZK_CORE_MESSAGE(PStr(text), code, nullptr, PStr("TC100"), 0, ZK_MSG_LEVEL_WARNING);
}

void IdleOutput(_TC100_* r) {
  // A time is remembered only once it can go out, so the first line after a
  // connect is the time then, not lost to a pipe still opening.
  if (!CLS_PIPE_IS_OPEN(r->pipe)) return;
  ZKT now;
  ZKT_GET(&now);
  if ((now.time & SMPTE_FIELD_MASK) == (r->last & SMPTE_FIELD_MASK)) return;
  r->last = now.time;
  u8 text[256];
  SMPTE_TIME2STRING(&now.time, text, 1);
  std::string line(reinterpret_cast<const char*>(text + 1), text[0]);
  line += '\r';
  _TC100_SEND(r, line.data(), line.size());
}

void IdleSimulated(_TC100_* r) {
  ZKT now;
  ZKT_RTC_GET(&now);
  ZKT_SUB_FRAMES(&now, 1500);
  if ((now.time & SMPTE_FIELD_MASK) == (r->last & SMPTE_FIELD_MASK)) return;
  r->current = now.time;
  r->last = now.time;
  r->locked = 1;
  if (r->callback) r->callback(r, TC100_MSG_READING, &r->current, 1, r->user);
}

void IdleReader(_TC100_* r) {
  const u16 type = r->prefs.type;
  u32 waiting = 0;
  if (r->pipe && CLS_PIPE_IS_OPEN(r->pipe)) CLS_PIPE_COUNT(r->pipe, &waiting);
  if (waiting) {
    u32 n = waiting > kMaxRead ? kMaxRead : waiting;
    const bool overflow = type != TC100_TYPE_GEOLOGIC && n > (type == TC100_TYPE_MIRANDA ? 30u : 14u);
    u8 buf[kMaxRead];
    if (!CLS_PIPE_READ(r->pipe, buf, &n)) n = 0;
    _TC100_PARSE(r, buf, n);
    if (overflow && r->initialising) {
      Post("Buffer Full", i32(n));
      r->locked = 0;
      r->continuityDeadline = PLAT_CLOCK_TICKS() + kLostTicks;
      if (r->callback) r->callback(r, TC100_MSG_LOST, nullptr, 0, r->user);
    }
    return;
  }
  const u32 now = PLAT_CLOCK_TICKS();
  if (!Passed(r->requestDeadline, now)) return;
  if (type >= TC100_TYPE_POLLED_1 && type <= TC100_TYPE_POLLED_START) {
    r->requestDeadline = now + kRequestTicks;
    SendText(r, "L");
  } else if (type == TC100_TYPE_MIRANDA) {
    r->requestDeadline = now + kRequestTicks;
    SendText(r, kMirandaRequest);
  }
}

}  // namespace

void _TC100_SEND(_TC100_* reader, const char* text, size_t count) {
  if (!reader->pipe || count > 255) return;
  u8 p[256];
  p[0] = u8(count);
  std::memcpy(p + 1, text, count);
  CLS_PIPE_WRITE_SYNC_PSTR(reader->pipe, p);
}

void _TC100_PIPE_STATUS(CLS_PIPE* pipe, i16 message, void* user) {
  auto* r = static_cast<_TC100_*>(user);
  switch (message) {
    case CLS_ST_OPENED:
    case CLS_ST_REOPENED:
      if (r && r->prefs.type == TC100_TYPE_POLLED_START) SendText(r, kStart);
      break;
    case CLS_ST_CLOSED:
    case CLS_ST_CONNECT_FAILED:
      ScheduleReconnect(pipe);
      break;
    default:
      break;
  }
}

void _TC100_IDLE(u32 refcon) {
  // The refcon names the reader by its own number.
  for (_TC100_* r = gTCHS; r; r = r->next) {
    if (r->hookRefcon != refcon) continue;
    if (r->pipe) CLS_PIPE_IDLE(r->pipe);
    if (r->prefs.type == TC100_TYPE_SIMULATED) IdleSimulated(r);
    else if (r->prefs.type == TC100_TYPE_OUTPUT) IdleOutput(r);
    else IdleReader(r);
    return;
  }
}

_TC100_* TC100_NEW(const TC100_PREFS* prefs, TC100_CALLBACK callback, void* user) {
  if (!prefs) return nullptr;
  auto* r = new (std::nothrow) _TC100_;
  if (!r) return nullptr;
  std::memset(r, 0, sizeof *r);
  Post("Initializing TC lock", prefs->type);
  std::memcpy(&r->prefs, prefs, sizeof *prefs);
  r->callback = callback;
  r->user = user;

  if (r->prefs.type != TC100_TYPE_SIMULATED) {
    CLS_ADR& adr = r->prefs.adr;
    if (adr.transport == CLS_KIND_SERIAL) {
      const i32 index = C_INDEX_FROM_NAME(adr.serialPort);
      if (C_CON* con = index >= 0 ? C_CON_FROM_INDEX(index) : nullptr) {
        con->line.speed = 9;     // 9600 baud
        con->line.dataBits = 4;  // 8 bits
        con->line.parity = 1;    // none
        con->line.stopBits = 1;  // one
        con->packetSize = 4000;
      }
    }
    r->pipe = CLS_PIPE_NEW(&gPipes, adr.transport, _TC100_PIPE_STATUS, r, 0, 0);
    if (!r->pipe) {
      delete r;
      return nullptr;
    }
    r->pipe->flags &= ~CLS_PIPE_F_REOPEN;  // the reader reconnects itself
    // An open that cannot start (port absent or busy) reports nothing: try
    // again 3 s later as after a close.
    if (!CLS_PIPE_OPEN_ASYNC(r->pipe, &adr)) ScheduleReconnect(r->pipe);
  }
  r->initialising = 1;
  static u32 sNextRefcon = 0;
  r->hookRefcon = ++sNextRefcon;
  r->idleHook = ZK_CORE_HOOK_REGISTER_EXTENDED(_TC100_IDLE, r->hookRefcon, 3, PStr("TC100").buf, 1);
  _MEM_LLD_LINK_BEFORE(r, &gTCHS);
  return r;
}

u8 TC100_KILL(_TC100_** reader) {
  if (!reader || !*reader) return 0;
  _TC100_* r = *reader;
  if (r->idleHook) ZK_CORE_HOOK_UNREGISTER(r->idleHook);
  if (r->pipe) CLS_PIPE_KILL(r->pipe, &gPipes);
  _MEM_LLD_UNLINK(r, &gTCHS);
  delete r;
  *reader = nullptr;
  return 1;
}

u32 TC100_PREDICT_NUM_TCS_BEHIND(_TC100_* reader) {
  if (!reader || !reader->pipe) return 0;
  u32 waiting = 0;
  if (!CLS_PIPE_IS_OPEN(reader->pipe) || !CLS_PIPE_COUNT(reader->pipe, &waiting) || waiting == 0) return 0;
  ZK_CORE_MESSAGE(PStr("Bla"), i32(waiting), nullptr, PStr("TC100"), 0, ZK_MSG_LEVEL_WARNING);
  const u16 type = reader->prefs.type;
  return type == TC100_TYPE_GEOLOGIC || type == TC100_TYPE_MIRANDA ? waiting / 12 + 1 : 0;
}
