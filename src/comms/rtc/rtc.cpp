// The house clock's life, its time reads and the clock source.
#include "comms/rtc/rtc.h"

#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "comms/rtc/rtc_internal.h"
#include "comms/timekeeper/timekeeper.h"
#include "core/classes/logrouter.h"
#include "core/core/core.h"
#include "core/date/date.h"
#include "core/mem/mem.h"
#include "core/msg/msg.h"
#include "core/str/str.h"
#include "gui/wind/wind.h"
#include "platform/clock/clock.h"

RTC_CLOCK* gRTCS = nullptr;

namespace rtc {

std::mutex& ListLock() {
  static std::mutex* m = new std::mutex();
  return *m;
}

RTC_CLOCK* FindLocked(u32 handle) {
  for (RTC_CLOCK* c = gRTCS; c; c = c->next)
    if (c->handle == handle) return c;
  return nullptr;
}

RTC_CLOCK* Find(u32 handle) {
  std::lock_guard<std::mutex> guard(ListLock());
  return FindLocked(handle);
}

void Post(const char* text, i32 code) {
  ZK_CORE_MESSAGE(PStr(text), code, nullptr, PStr("RTC"), 0, code < 0 ? ZK_MSG_LEVEL_ERROR : ZK_MSG_LEVEL_INFO);
}

u32 FrameMicroseconds(const RTC_CLOCK* c, u32 frames) {
  // A 29.97 house counts its own frame (1001/30 ms), so that positions stay
  // inside the second; every other house counts 40 ms frames.
  if (c->keeper && c->keeper->GetFormat() == CTimeCode::eFormat2997) return u32(u64(frames) * 1001000u / 30u);
  return frames * 40000u;
}

bool Accept(RTC_CLOCK* c, SMPTERec time, i64 latencyUnits) {
  // The fields must make a timecode of the keeper's format; one that does
  // not is a rejected reading, never another frame.
  CTimeCode tc(c->keeper->GetFormat(), 0);
  if (!tc.SetFrame(0, u8(SMPTE_HOURS(time)), u8(SMPTE_MINUTES(time)), u8(SMPTE_SECONDS(time)),
                   u8(SMPTE_FRAMES(time)))) {
    c->lost = 1;
    return false;
  }
  ZK_ASYNC_CRITSECT_ENTER(c->lock);
  const bool accepted = c->keeper->SetTimeCode(tc, CRealTimeSpan(latencyUnits));
  if (accepted) {
    c->referenceValid = 1;
    const i32 offset = i32(c->keeper->GetComputerClockOffset().GetSpan() / 10);
    if (offset != c->offset) c->offsetChanged = 1;
    c->offset = offset;
  }
  ZK_ASYNC_CRITSECT_LEAVE(c->lock);
  return accepted;
}

}  // namespace rtc

using namespace rtc;

namespace {

u32 gNextHandle = 0;

// Lines routed through the log router reach the message system through one
// listener, made by the first house clock and kept for the run.
void MakeCoreListener() {
  static CZkCoreLogListener* listener = nullptr;
  if (!listener) listener = new CZkCoreLogListener();
}

bool AllSelectors(const RTC_PREFS& p, u16 value) {
  return p.source[0] == value && p.source[1] == value && p.source[2] == value;
}

}  // namespace

void RTC_INIT_PREFS(RTC_PREFS* prefs) {
  if (!prefs) return;
  std::memset(prefs, 0, sizeof *prefs);
  CLS_ADR_INIT(&prefs->master);
  for (u16& s : prefs->source) s = RTC_SOURCE_COMPUTER;
  TC100_INIT_PREFS(&prefs->reader);
}

RTC_CLOCK* RTC_NEW(const RTC_PREFS* prefs) {
  if (!prefs) return nullptr;
  MakeCoreListener();
  RTC_CLOCK* c = new (std::nothrow) RTC_CLOCK{};
  if (!c) return nullptr;
  const CTimeCode::EFormat format =
      SMPTE_GET_FORMAT() == SMPTE_TB_2997DF ? CTimeCode::eFormat2997 : CTimeCode::eFormat25;
  c->keeper = new (std::nothrow) CTimeKeeper(format);
  c->lock = ZK_ASYNC_CRITSECT_CREATE();
  if (!c->keeper || !c->lock) {
    delete c->keeper;
    ZK_ASYNC_CRITSECT_DISPOSE(&c->lock);
    delete c;
    return nullptr;
  }
  c->prefs = *prefs;
  c->handle = ++gNextHandle;
  if (c->prefs.flags & RTC_FLAG_VERBOSE) CLogRouter::m_pLogRouter->SetAllCrossPoints(ELogBitmap(15));

  if (c->prefs.source[1] == RTC_SOURCE_READER || c->prefs.source[2] == RTC_SOURCE_READER) {
    c->reader = TC100_NEW(&c->prefs.reader, _RTC_TC100_CALLBCK, c);
    if (!c->reader)
      for (int i = 1; i < 3; ++i)
        if (c->prefs.source[i] == RTC_SOURCE_READER) c->prefs.source[i] = RTC_SOURCE_COMPUTER;
  }

  if (c->prefs.flags & RTC_FLAG_MONITOR) RTC_MONITOR_OPEN(c);

  if (c->prefs.flags & RTC_FLAG_CLOCK_SOURCE) {
    ZK_ASYNC_CLOCK_SET_SOURCE(_RTC_TIMESOURCE, c->handle);
    c->sourceInstalled = 1;
  }

  if (AllSelectors(c->prefs, RTC_SOURCE_MASTER)) {
    // A network master answers with jitter: no continuity check, and a
    // shorter run of late answers before the reference gives way.
    c->keeper->SetContinuityCheck(false);
    c->keeper->SetLagRunLimit(15);
    c->client = CLS_CLIENT_INIT(_RTC_TM_DATA, nullptr, _RTC_TM_STATUS, c);
    if (c->client) {
      c->client->reopen = 0;  // the house clock fails over by itself
      if (!CLS_CLIENT_OPEN_ASYNC(c->client, &c->prefs.master)) c->reopenAt = TIMEOUT_MARK(0, 3);
    }
  }

  c->idleHook = ZK_CORE_HOOK_REGISTER_EXTENDED(_RTC_TM_IDLE, c->handle, ZK_HOOK_FOREGROUND | ZK_HOOK_BACKGROUND,
                                               PStr("RTC").buf, 1);
  if (c->prefs.flags & RTC_FLAG_JUMP_WATCH) {
    ZK_ASYNC_CLOCK_TIME(&c->jumpTime);
    c->jumpTicks = PLAT_CLOCK_TICKS();
    c->jumpHook = ZK_CORE_HOOK_REGISTER_EXTENDED(_RTC_JMP_IDLE, c->handle, ZK_HOOK_FOREGROUND | ZK_HOOK_BACKGROUND,
                                                 PStr("RTC-JMP").buf, 1);
  }
  {
    std::lock_guard<std::mutex> guard(ListLock());
    _MEM_LLD_LINK_BEFORE(c, &gRTCS);
  }
  return c;
}

u8 RTC_KILL(RTC_CLOCK** clock) {
  if (!clock || !*clock) return 0;
  RTC_CLOCK* c = *clock;
  if (c->sourceInstalled) {
    // The framework reads the computer clock again.
    ZK_ASYNC_CLOCK_SET_SOURCE(nullptr, 0);
    c->sourceInstalled = 0;
  }
  {
    // Unlinked, the clock can be found by no new read; those in flight end
    // before anything they use goes.
    std::lock_guard<std::mutex> guard(ListLock());
    _MEM_LLD_UNLINK(c, &gRTCS);
  }
  while (c->reads.load(std::memory_order_acquire) != 0) std::this_thread::yield();
  if (c->client) CLS_CLIENT_KILL(c->client);
  c->client = nullptr;
  if (c->idleHook) ZK_CORE_HOOK_UNREGISTER(c->idleHook);
  if (c->jumpHook) ZK_CORE_HOOK_UNREGISTER(c->jumpHook);
  if (c->monitor && ZK_WIND_EXISTS(c->monitor)) ZK_WIND_KILL(c->monitor);
  c->monitor = nullptr;
  TC100_KILL(&c->reader);
  delete c->keeper;
  ZK_ASYNC_CRITSECT_DISPOSE(&c->lock);
  delete c;
  *clock = nullptr;
  return 1;
}

u32 RTC_GET_TIME(RTC_CLOCK* clock, ZKT* time) { return RTC_GET_TIME2(clock, time, 0); }

u32 RTC_GET_TIME2(RTC_CLOCK* c, ZKT* time, u32 ahead) {
  if (!c) return 0;
  bool differs = false;
  u32 u = 0;
  ZK_ASYNC_CRITSECT_ENTER(c->lock);
  CRealTimeSpan span;
  const CTimeCode tc = c->keeper->GetTimeCode(CRealTimeSpan(i64(ahead) * 10000), &span, nullptr);
  ZKT now{};
  u32 result = ZK_ASYNC_CLOCK_RTC_TIME(&now);
  if (c->referenceValid && tc.GetFormat() != CTimeCode::eFormatUnknown) {
    i32 days = 0;
    u8 h = 0, m = 0, s = 0, f = 0;
    tc.GetAsDHMSF(days, h, m, s, f);
    // The timecode carries no date: around midnight the computer's date
    // may already be (or still be) on the other side.
    const u32 clockHour = SMPTE_HOURS(now.time);
    if (h >= 20 && clockHour <= 3) --now.gdn;
    else if (h <= 3 && clockHour >= 20) ++now.gdn;
    now.time = (now.time & SMPTE_SPARE_MASK) | SMPTE_MAKE(h, m, s, f);
    const i64 units = span.GetSpan();
    u = u32((units < 0 ? -units : units) / 10);
    if ((c->prefs.flags & RTC_FLAG_VERBOSE) && ahead != 0) {
      const i64 d = i64(u) - i64(ahead) * 1000;
      differs = d > 2000 || d < -2000;
    }
    result = u + FrameMicroseconds(c, f);
    if (result > 999999) result = 999999;
  }
  if (c->prefs.flags & RTC_FLAG_FIXED_DATE) {
    DT_DATE d{};
    d.year = 2005;
    d.month = 1;
    d.day = 1;
    DT_DATE_TO_GDN(&d);
    now.gdn = d.gdn;
  }
  c->now = now;
  ZK_ASYNC_CRITSECT_LEAVE(c->lock);
  // Posted outside the section: the message takes its time stamp from the
  // framework clock, which may be this one.
  if (differs) Post("Expected time in frame differs", i32(u));
  if (time) *time = now;
  return result;
}

u32 _RTC_TIMESOURCE(ZKT* time, u32, u32 ahead, u32 refcon) {
  RTC_CLOCK* c = nullptr;
  {
    std::lock_guard<std::mutex> guard(ListLock());
    c = FindLocked(refcon);
    if (c) c->reads.fetch_add(1, std::memory_order_acq_rel);
  }
  if (!c) return ZK_ASYNC_CLOCK_RTC_TIME(time);
  const u32 us = RTC_GET_TIME2(c, time, ahead);
  c->reads.fetch_sub(1, std::memory_order_acq_rel);
  return us;
}

void RTC_TIME_PACKET_MAKE(RTC_TIME_PACKET* p, const ZKT& time, u32 microseconds, u32 hardware) {
  std::memset(p->bytes, 0, sizeof p->bytes);
  // The time of day goes as it lies in memory: hours byte first.
  p->bytes[0] = u8(time.time);
  p->bytes[1] = u8(time.time >> 8);
  p->bytes[2] = u8(time.time >> 16);
  p->bytes[3] = u8(time.time >> 24);
  const u32 words[3] = {u32(time.gdn), microseconds, hardware};
  for (int i = 0; i < 3; ++i)
    for (int b = 0; b < 4; ++b) p->bytes[4 + 4 * i + b] = u8(words[i] >> (24 - 8 * b));
}

u8 RTC_HANDLE_SRV_MSG(CLS_SERVER* server, u32 type, u32, CLS_PIPE* pipe) {
  if (type != RTC_MSG_TIME) return 0;
  ZKT now{};
  const u32 us = ZK_ASYNC_CLOCK_TIME(&now);
  RTC_TIME_PACKET p;
  RTC_TIME_PACKET_MAKE(&p, now, us, CLS_GET_HARDWARE_ADR(nullptr));
  CLS_SERVER_SEND(server, pipe, p.bytes, RTC_MSG_TIME, sizeof p.bytes);
  return 1;
}
