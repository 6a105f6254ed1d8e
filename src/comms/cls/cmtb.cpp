// The serial pipe transport: a pipe over one port of the connection
// manager. A client-side pipe opens the port named in its address record
// (dialling when a modem is attached); a listener-side pipe keeps its port
// listening and opens when a caller arrives, and listens again after every
// close. Reads, writes and counts go straight to the manager, which never
// waits for bytes; an open port is watched by the main loop, so arriving
// bytes start an idle pass at once. A client-side port that does not open
// (its device busy, or not there yet) is tried again every few seconds
// until it opens or the pipe is closed, with one message when it first
// fails.
#include <cstring>
#include <new>

#include "comms/cls/cls.h"
#include "comms/cm/cm.h"
#include "core/msg/msg.h"
#include "platform/clock/clock.h"

namespace {

struct Cmtb {
  C_CON* con = nullptr;  // none while closed
  u8 listening = 0;      // the pipe serves a server and waits for the line
  u8 lineBroken = 0;     // a read failed: the next idle closes the pipe
  u8 relisten = 0;       // closed while listening: listen again at the next idle
  u16 portIndex = 0;
  // A client-side open that failed: the address it is tried again with,
  // and when (ticks of the platform clock).
  u8 retrying = 0;
  u32 retryAt = 0;
  CLS_ADR retryAdr{};
};

constexpr u32 kRetryTicks = 3 * 60;  // three seconds between attempts

Cmtb* Of(CLS_PIPE* pipe) { return pipe ? static_cast<Cmtb*>(pipe->transport) : nullptr; }

// The largest packet of a connection that just opened. The packet layer
// sends nothing through a size of 44 or less, yet a port's size may be set
// to 0, so 0 counts as the smallest size that carries a byte.
void TakeLargest(CLS_PIPE* pipe, const C_CON* con) {
  u32 size = 2000;
  if (con->type == C_TYPE_SERIAL) size = con->packetSize ? CLS_CLAMP_PACKET_SIZE(con->packetSize) : 45;
  pipe->largest = size;
}

void Opened(CLS_PIPE* pipe, Cmtb* t) {
  TakeLargest(pipe, t->con);
  CLS_PIPE_REPORT_OPENED(pipe);
}

void Listen(Cmtb* t) {
  t->relisten = 0;
  t->con = C_LISTEN(t->portIndex);
}

// The end of a connection: the owner hears of it, then the port closes.
void Closed(CLS_PIPE* pipe, Cmtb* t) {
  t->lineBroken = 0;
  pipe->flags &= ~CLS_PIPE_F_OPEN;
  CLS_PIPE_REPORT_CLOSED(pipe);
  if (t->con) C_CLOSE(&t->con);
  t->con = nullptr;
}

}  // namespace

u8 CLS_PIPE_CMTB_INIT(CLS_PIPE* pipe, u8 listener, u16 portIndex) {
  if (!pipe) return 0;
  Cmtb* t = new (std::nothrow) Cmtb();
  if (!t) return 0;
  t->portIndex = portIndex;
  pipe->transport = t;
  if (listener) {
    if (C_SYSTEM_REC* sys = C_GETSYSPTR()) sys->serving = 1;
    t->listening = 1;
    pipe->flags |= CLS_PIPE_F_LISTENER;
    Listen(t);
    if (!t->con) {
      delete t;
      pipe->transport = nullptr;
      return 0;
    }
  }
  return 1;
}

// One attempt to open the address's port; 1 when it opened.
u8 TryOpen(CLS_PIPE* pipe, Cmtb* t, const CLS_ADR* adr) {
  // The manager may shorten the number it is given: it gets a copy.
  u8 phone[sizeof adr->phone];
  std::memcpy(phone, adr->phone, sizeof phone);
  if (phone[0] > CLS_ADR_PHONE_MAX) phone[0] = CLS_ADR_PHONE_MAX;
  t->con = C_OPEN(C_INDEX_FROM_NAME(adr->serialPort), phone);
  if (!t->con) {
    pipe->flags &= ~CLS_PIPE_F_OPEN;
    return 0;
  }
  t->retrying = 0;
  Opened(pipe, t);
  return 1;
}

u8 CLS_PIPE_CMTB_OPEN(CLS_PIPE* pipe, const CLS_ADR* adr, u8) {
  Cmtb* t = Of(pipe);
  if (!t || !adr || t->listening) return 0;
  CLS_PIPE_CMTB_CLOSE(pipe);
  t->retrying = 0;
  if (TryOpen(pipe, t, adr)) return 1;
  // A port that is named: tried again from the idle, told once.
  if (adr->serialPort[0] && C_INDEX_FROM_NAME(adr->serialPort) >= 0) {
    std::memcpy(&t->retryAdr, adr, sizeof t->retryAdr);
    t->retrying = 1;
    t->retryAt = PLAT_CLOCK_TICKS() + kRetryTicks;
    u8 text[256] = {0};
    const u8 n = adr->serialPort[0] > 200 ? 200 : adr->serialPort[0];
    std::memcpy(text + 1, adr->serialPort + 1, n);
    text[0] = n;
    static const char kTail[] = " does not open: tried again every few seconds";
    std::memcpy(text + 1 + n, kTail, sizeof kTail - 1);
    text[0] = u8(n + sizeof kTail - 1);
    ZK_CORE_ERROR(PStr("[Serial]"), -1, text);
  }
  return 0;
}

u8 CLS_PIPE_CMTB_CLOSE(CLS_PIPE* pipe) {
  Cmtb* t = Of(pipe);
  if (t) t->retrying = 0;  // closed by its owner: no more attempts
  if (!t || !CLS_PIPE_IS_OPEN(pipe)) return 0;
  Closed(pipe, t);
  // Listening again may mean preparing a modem, which takes a while: it is
  // left to the next idle, so that a pipe being killed does not do it.
  if (t->listening) t->relisten = 1;
  return 1;
}

void CLS_PIPE_CMTB_KILL(CLS_PIPE* pipe) {
  Cmtb* t = Of(pipe);
  if (!t) return;
  if (t->con) C_CLOSE(&t->con);
  delete t;
  pipe->transport = nullptr;
}

u8 CLS_PIPE_CMTB_READ(CLS_PIPE* pipe, void* buffer, u32* count) {
  Cmtb* t = Of(pipe);
  if (!count) return 0;
  if (!t || !CLS_PIPE_IS_OPEN(pipe)) {
    *count = 0;
    return 0;
  }
  const u32 want = *count > 65535 ? 65535 : *count;
  u16 n = u16(want);
  if (!C_RECEIVE_DATA(t->con, C_MODE_RAW, buffer, &n, want)) {
    t->lineBroken = 1;
    *count = 0;
    return 0;
  }
  *count = n;
  return 1;
}

u8 CLS_PIPE_CMTB_WRITE(CLS_PIPE* pipe, const void* data, u32* count) {
  Cmtb* t = Of(pipe);
  if (!count) return 0;
  if (!t || !CLS_PIPE_IS_OPEN(pipe) || *count > 65535) {
    *count = 0;
    return 0;
  }
  u16 n = u16(*count);
  const u8 ok = C_SEND_DATA_ASYNC(t->con, C_MODE_RAW, data, &n);
  *count = n;
  return ok;
}

u8 CLS_PIPE_CMTB_COUNT(CLS_PIPE* pipe, u32* count) {
  Cmtb* t = Of(pipe);
  if (count) *count = 0;
  if (!t || !CLS_PIPE_IS_OPEN(pipe) || !t->con) return 0;
  C_IDLE(t->con);
  const u16 n = C_GETINPUTSIZE_CON(t->con);
  if (n == 0) {
    // With nothing to read, no read would find a hung-up line: ask the
    // manager for all waiting bytes (none), which fails on such a line.
    u8 none;
    u16 zero = 0;
    if (!C_RECEIVE_DATA(t->con, C_MODE_RAW, &none, &zero, 0)) t->lineBroken = 1;
  }
  if (count) *count = n;
  return 1;
}

i32 CLS_PIPE_CMTB_WDONE(CLS_PIPE* pipe) {
  Cmtb* t = Of(pipe);
  if (!t || !t->con) return 0;
  u16 n = 0;
  return C_SEND_DATA_ASYNC_TEST(t->con, &n) ? 1 : 0;
}

i32 CLS_PIPE_CMTB_IDLE(CLS_PIPE* pipe) {
  Cmtb* t = Of(pipe);
  if (!t) return 0;
  if (t->con) C_IDLE(t->con);
  if (t->listening && !CLS_PIPE_IS_OPEN(pipe)) {
    if (t->relisten) Listen(t);
    if (t->con && C_LISTEN_DONE(t->con)) {
      if (C_ACCEPT(t->con)) {
        Opened(pipe, t);
        return 1;
      }
      C_CLOSE(&t->con);
      Listen(t);
    }
    return 0;
  }
  if (CLS_PIPE_IS_OPEN(pipe) && t->lineBroken) {
    Closed(pipe, t);
    if (t->listening) Listen(t);
  }
  if (t->retrying && !CLS_PIPE_IS_OPEN(pipe) && i32(PLAT_CLOCK_TICKS() - t->retryAt) >= 0) {
    t->retryAt = PLAT_CLOCK_TICKS() + kRetryTicks;
    const CLS_ADR adr = t->retryAdr;
    if (TryOpen(pipe, t, &adr)) return 1;
  }
  return 0;
}

const CLS_TRANSPORT CLS_PIPE_CMTB_TRANSPORT = {CLS_PIPE_CMTB_READ,  CLS_PIPE_CMTB_WRITE, CLS_PIPE_CMTB_COUNT,
                                               CLS_PIPE_CMTB_WDONE, CLS_PIPE_CMTB_INIT,  CLS_PIPE_CMTB_OPEN,
                                               CLS_PIPE_CMTB_CLOSE, CLS_PIPE_CMTB_IDLE,  CLS_PIPE_CMTB_KILL,
                                               nullptr,             2000};
