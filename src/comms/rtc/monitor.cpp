// The house clock's monitor window: the house time on an LCD display, the
// reference, offset-changed and lost lights, and the numbers behind them.
#include <cstring>

#include "comms/rtc/rtc.h"
#include "comms/rtc/rtc_internal.h"
#include "core/str/str.h"
#include "gui/element/element.h"
#include "gui/lc/lc.h"
#include "gui/tn/tn.h"
#include "gui/view/view.h"
#include "gui/wind/wind.h"

namespace {

// Element indexes inside the monitor window; they have to agree with resource 4670, because the
// code below finds its elements by these numbers.
enum : u16 {
  kTime = 1,
  kReferenceLight = 2,
  kLostLight = 3,
  kOffsetLight = 4,
  kOffset = 5,
  kDay = 6,
  kIgnored = 7,
  kIdle = 8,
  kRoundTrip = 9,
  kReaderInterval = 10,
};
constexpr u8 kTimeDigits = 8;

struct Number {
  u16 index;
  const char* title;
};
constexpr Number kNumbers[] = {
    {kOffset, "Offset"}, {kIdle, "Idle/s"}, {kRoundTrip, "Rem. Response"}, {kReaderInterval, "TC Read Interval"}};

N_TextField* Field(ZKWIND* w, u16 index) { return N_TN_OF(ZK_ELEMENT_FIND_BY_INDEX(w->elements, index)); }

void SetNumber(ZKWIND* w, u16 index, f64 value) {
  if (N_TextField* f = Field(w, index)) N_TN_SETVAL(f, value);
}

void Create(ZKWIND* w) {
  for (u16 light : {kReferenceLight, kLostLight, kOffsetLight}) ZK_ELEMENT_SETVARIANT(w, light, 1);
  N_LC_INIT(nullptr, w, kTime, N_LC_MODE_TIME, kTimeDigits, nullptr, 2);
  for (const Number& n : kNumbers)
    N_TN_INIT(nullptr, w, n.index, PStr(n.title), N_TN_INTEGER, N_TN_LABEL_ABOVE | N_TN_SINGLE_LINE | N_TN_NO_ARROWS,
              nullptr, nullptr, 0, -2147483647.0, 2147483647.0);
  N_TN_INIT(nullptr, w, kDay, PStr("Day"), N_TN_INTEGER, N_TN_LABEL_ABOVE | N_TN_SINGLE_LINE | N_TN_NO_ARROWS,
            nullptr, nullptr, 0, -2147483647.0, 2147483647.0);
}

// Runs on idle messages. The clock's offsetChanged and lost are one-shot flags: each is cleared
// here and turned into a deadline, which keeps its light on after the event has passed.
void Update(ZKWIND* w, RTC_CLOCK* c) {
  ZKT now{};
  // Takes the clock's lock itself and hands back a copy, so the time and the day shown below
  // belong to the same reading.
  RTC_GET_TIME(c, &now);
  ZK_ELEMENT_SETVAL_BY_TYPE(w, kTime, ZK_VAL_SMPTE, &now.time);
  SetNumber(w, kOffset, c->offset);
  // The day field is rewritten just when the day number changes. A new clock starts with shownDay
  // 0, so the first nonzero day number fills it in.
  if (now.gdn != c->shownDay) {
    c->shownDay = now.gdn;
    SetNumber(w, kDay, now.gdn);
  }
  ZK_ELEMENT_SETVAL(w, kReferenceLight, c->referenceValid);
  // A further change while the light is on restarts the second: changes at 0 s and 0.6 s keep it
  // lit until 1.6 s.
  if (c->offsetChanged) {
    c->offsetChanged = 0;
    c->offsetLightUntil = TIMEOUT_MARK(0, 1);
  }
  // A zero deadline means there is nothing to show, so it is tested before the expiry check.
  ZK_ELEMENT_SETVAL(w, kOffsetLight, c->offsetLightUntil && !TIMEOUT_IS_EXPIRED(c->offsetLightUntil));
  if (c->lost) {
    c->lost = 0;
    c->lostLightUntil = TIMEOUT_MARK(0, 3);
  }
  ZK_ELEMENT_SETVAL(w, kLostLight, c->lostLightUntil && !TIMEOUT_IS_EXPIRED(c->lostLightUntil));
  SetNumber(w, kIdle, c->idlePerSecond);
  SetNumber(w, kRoundTrip, c->roundTrip);
  SetNumber(w, kReaderInterval, c->readerInterval);
}

}  // namespace

// The window carries the bare clock pointer as its reference, so it must go before the clock does;
// RTC_KILL kills the window before it deletes the record.
void RTC_MONITOR_OPEN(RTC_CLOCK* c) {
  c->monitor = ZK_WIND_NEW_EXT(RTC_MONITOR_WINDOW, RTC_MONITOR_VIEW_FLAGS, _RTC_MONITOR, uintptr_t(c), 0, nullptr,
                               FOURCC("RTCL"));
  if (!c->monitor) return;
  ZK_WIND_SET_PROPERTY(c->monitor, 11, 0, const_cast<u8*>(PStr("Real-Time-Clock").buf));
  // At its remembered place; a monitor never remembered (or remembered
  // hidden) would stay hidden although the settings ask for it: shown then.
  ZK_WIND_SHOW_PREFERED(c->monitor);
  if (c->monitor->view && !ZK_VIEW_IS_VISIBLE(c->monitor->view)) ZK_WIND_SHOW(c->monitor);
}

u32 _RTC_MONITOR(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data, uintptr_t ref) {
  RTC_CLOCK* c = reinterpret_cast<RTC_CLOCK*>(ref);
  switch (message) {
    case ZK_WMSG_CREATE:
      Create(w);
      return 0;
    case ZK_WMSG_IDLE:
      if (c) Update(w, c);
      return 0;
    case ZK_WMSG_HIT:
      // A click acknowledges the loss. Flag and deadline both go: a flag left set would turn the
      // light on for another 3 s at the next update.
      if (index == kLostLight) {
        if (c) {
          c->lost = 0;
          c->lostLightUntil = 0;
        }
        ZK_ELEMENT_SETVAL(w, kLostLight, 0);
        return 0;
      }
      if (index == kReferenceLight || index == kIgnored) return 0;
      break;
    case ZK_WMSG_DISPOSED:
      // A clock that already points to another window, or to none, is left alone; the standard
      // handling still follows.
      if (c && c->monitor == w) c->monitor = nullptr;
      break;
    default:
      break;
  }
  return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
}
