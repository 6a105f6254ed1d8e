// Following a reference: time requests to the master clock and its answers,
// the master connection's fail-over, the timecode reader's readings and the
// jump watch. Main thread.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "comms/rtc/rtc.h"
#include "comms/rtc/rtc_internal.h"
#include "core/core/core.h"
#include "core/msg/msg.h"
#include "core/mem/mem.h"
#include "core/str/str.h"
#include "platform/clock/clock.h"

using namespace rtc;

namespace {

constexpr i64 kGateMicroseconds = 1999;      // a longer round trip is too late to use
constexpr i64 kReaderLatencyUnits = 450000;  // 45 ms, in 100 ns
constexpr u32 kFailOverSeconds = 3;
constexpr u32 kJumpCheckTicks = 30;

u32 BE32(const u8* p) { return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3]; }

// The next address of the master's host comes first; the pipe tries it in
// 3 seconds.
void FailOver(RTC_CLOCK* c, CLS_PIPE* pipe) {
  CLS_ADR& a = pipe->adr;
  if (a.ip[0] || a.ip[1] || a.ip[2] || a.ip[3]) {
    do {
      const u32 ip = a.ip[0];
      u8 text[33];
      std::memcpy(text, a.ipText[0], sizeof text);
      for (int i = 0; i < 3; ++i) {
        a.ip[i] = a.ip[i + 1];
        std::memcpy(a.ipText[i], a.ipText[i + 1], sizeof text);
      }
      a.ip[3] = ip;
      std::memcpy(a.ipText[3], text, sizeof text);
    } while (a.ip[0] == 0);
  }
  pipe->flags |= CLS_PIPE_F_RECONNECT;
  ZKT at{};
  ZK_ASYNC_CLOCK_TIME(&at);
  ZKT_ADD_SECONDS(&at, kFailOverSeconds);
  pipe->reconnectAt = at;
  c->referenceValid = 0;
  c->requestOutstanding = 0;
  c->staleAnswers = 0;  // a new connection owes no answers
  c->lost = 1;
  c->attempting = 0;
}

void SendIdent(CLS_PIPE* pipe) { CLS_PAD_SND_IDENT_MSG(pipe, PStr("RTC Time-Syncher"), nullptr, 0); }

// A reading counts for the house time only when its source is selected.
bool ReaderSelected(const RTC_CLOCK* c) {
  return c->prefs.source[1] == RTC_SOURCE_READER && c->prefs.source[2] == RTC_SOURCE_READER;
}

}  // namespace

void _RTC_TM_IDLE(u32 handle) {
  RTC_CLOCK* c = Find(handle);
  if (!c) return;
  ZKT last{};
  ZKT_GET_LAST(&last);
  const u8 second = u8(SMPTE_SECONDS(last.time));
  if (second != c->idleSecond) {
    c->idlePerSecond = c->idlePasses;
    c->idlePasses = 0;
    c->idleSecond = second;
  }
  ++c->idlePasses;

  if (!c->client) return;
  if (!c->client->pipe) {
    // The first open could not even start (no pipe was kept): again every
    // 3 seconds.
    if (TIMEOUT_IS_EXPIRED(c->reopenAt) && !CLS_CLIENT_OPEN_ASYNC(c->client, &c->prefs.master))
      c->reopenAt = TIMEOUT_MARK(0, kFailOverSeconds);
    return;
  }
  CLS_CLIENT_IDLE(c->client);
  if (CLS_PIPE* pipe = c->client->pipe) {
    // While a reconnection is pending the layer reports no failed attempt;
    // one that ended without a connection fails over all the same, so that
    // the next attempt goes to the next address.
    const bool opening = (pipe->flags & CLS_PIPE_F_OPENING) != 0;
    if (c->attempting && !opening && !CLS_PIPE_IS_OPEN(pipe)) FailOver(c, pipe);
    c->attempting = opening;
  }
  if (!TIMEOUT_IS_EXPIRED(c->nextRequest)) return;
  if (c->requestOutstanding) {
    // Unanswered for a whole second: given up, and the next one asked.
    c->requestOutstanding = 0;
    if (c->staleAnswers < 255) ++c->staleAnswers;
  }
  if (CLS_CLIENT_IS_ONLINE(c->client)) {
    ZK_STOPWATCH_MARK(&c->requestWatch);
    if (CLS_CLIENT_SEND(c->client, nullptr, RTC_MSG_TIME, 0)) c->requestOutstanding = 1;
    // The answer is read at once, not after the loop's next sleep.
    ZK_CORE_YIELD_NO_SLEEP();
  } else if (c->client->pipe) {
    c->client->pipe->flags |= CLS_PIPE_F_RECONNECT;
  }
  c->nextRequest = TIMEOUT_MARK(0, 1);
}

void _RTC_TM_DATA(void* ref, u32 type, void* data, u32 size, CLS_PIPE*) {
  RTC_CLOCK* c = static_cast<RTC_CLOCK*>(ref);
  if (c && type == RTC_MSG_TIME && c->staleAnswers) {
    // The first answer after a request was given up may be that request's,
    // a second old: not taken. Whichever it is, the asking goes on, so a
    // request that was lost costs one reading.
    --c->staleAnswers;
    c->requestOutstanding = 0;
  } else if (c && type == RTC_MSG_TIME) {
    const i64 trip = ZK_STOPWATCH_MEASURE(&c->requestWatch, nullptr, 1, 0);
    c->roundTrip = u32(trip);
    const u8* p = static_cast<const u8*>(data);
    if (trip < 0 || trip > kGateMicroseconds) {
      if (c->prefs.flags & RTC_FLAG_VERBOSE) Post("Rejected Network Time Packet (turnaround time to high)", i32(trip));
      c->lost = 1;
    } else if (p && (size == RTC_TIME_PACKET_SIZE || size == RTC_TIME_PACKET_SHORT)) {
      const SMPTERec time = u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
      i64 latency = trip / 2;
      if (size == RTC_TIME_PACKET_SIZE) {
        // How far the server's second had gone past the start of its frame.
        const u32 frameStart = FrameMicroseconds(c, SMPTE_FRAMES(time));
        u32 us = BE32(p + 8);
        if (us == 0) us = frameStart;
        latency += i64(us) - i64(frameStart);
      }
      Accept(c, time, latency * 10);
    }
    // Accepted or not, the request is answered: the next one may go.
    c->requestOutstanding = 0;
  }
  MEM_DISPOSE_PTR(&data);
}

void _RTC_TM_STATUS(CLS_PIPE* pipe, i16 message, void* ref) {
  RTC_CLOCK* c = static_cast<RTC_CLOCK*>(ref);
  if (!c || !pipe) return;
  switch (message) {
    case CLS_ST_OPENED:
      SendIdent(pipe);
      break;
    case CLS_ST_REOPENED:
      Post("Connection to Masterclock Resumed", -1);
      SendIdent(pipe);
      break;
    case CLS_ST_CLOSED_RECONNECT:
    case CLS_ST_CLOSED:
      Post("Connection to Masterclock Suspended", -1);
      FailOver(c, pipe);
      break;
    case CLS_ST_CONNECT_FAILED:
      FailOver(c, pipe);
      break;
    default:
      break;
  }
}

void _RTC_TC100_CALLBCK(_TC100_*, i16 message, SMPTERec* time, u8, void* ref) {
  RTC_CLOCK* c = static_cast<RTC_CLOCK*>(ref);
  if (!c) return;
  if (message == TC100_MSG_READING && time) {
    const i64 interval = ZK_STOPWATCH_MEASURE(&c->readerWatch, nullptr, 1, 0);
    if (interval) c->readerInterval = u32(interval);
    ZK_STOPWATCH_MARK(&c->readerWatch);
    if (ReaderSelected(c)) Accept(c, *time, kReaderLatencyUnits);
  } else if (message == TC100_MSG_LOST) {
    c->lost = 1;
  }
}

void _RTC_JMP_IDLE(u32 handle) {
  RTC_CLOCK* c = Find(handle);
  if (!c) return;
  const u32 ticksNow = PLAT_CLOCK_TICKS();
  const u32 ticks = ticksNow - c->jumpTicks;
  if (ticks < kJumpCheckTicks) return;
  ZKT now{};
  RTC_GET_TIME(c, &now);
  ZKD diff{};
  const i32 direction = ZKT_COMPARE(&now, &c->jumpTime, &diff);
  // The frames the house time moved (backwards counted negative) against
  // the frames the ticks account for.
  const f64 moved = direction < 0 ? -f64(diff.total) : f64(diff.total);
  const f64 d = (moved * 60.0 - f64(ticks) * f64(gFPS)) / 60.0;
  if (d * d > 9.0) {
    char text[64];
    std::snprintf(text, sizeof text, "Time Jump Detected: %ld", std::lround(d));
    ZK_CORE_ERROR(PStr(text), 0, PStr("RTC"));
    if (direction < 0) ZK_CORE_ERROR(PStr("Time was set Back!"), 0, PStr("RTC"));
  }
  c->jumpTime = now;
  c->jumpTicks = ticksNow;
}
