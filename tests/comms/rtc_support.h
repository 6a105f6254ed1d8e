// Test support for the house clock: a fake computer clock set to a time of
// day on a known date, the message lines, and a clock made from settings.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cls_support.h"
#include "comms/rtc/rtc.h"
#include "core/mac/mac.h"
#include "core/mem/mem.h"
#include "platform/clock/clock.h"
#include "platform/loop/loop.h"

namespace rtctest {

// 2023-11-14 00:00:00 UTC, and its day number.
constexpr i64 kMidnight = 1699920000;
constexpr i32 kDay = 161102;
// 2005-01-01, the fixed date.
constexpr i32 kFixedDay = 154211;
constexpr u64 kMono = 1000000000ull;

inline i64 Wall(u32 h, u32 m, u32 s) { return kMidnight + i64(h) * 3600 + m * 60 + s; }

class Clock : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(_Mac_MAKE_STATE());
    ASSERT_TRUE(PLAT_LOOP_INIT());
    SMPTE_SET_FORMAT(SMPTE_TB_25);
    PLAT_CLOCK_FAKE_SET(kMono, Wall(10, 0, 0), 0, 0);
    messages.Clear();
  }
  void TearDown() override {
    RTC_KILL(&clock);
    // A clock that was the framework's clock source removed it; the layer's
    // tests share one fake framework clock, installed once.
    ZK_ASYNC_CLOCK_SET_SOURCE(clstest::FakeClock::Proc, 0);
    PLAT_CLOCK_FAKE_OFF();
    SMPTE_SET_FORMAT(SMPTE_TB_25);
  }
  // A clock of the selectors and flags; its reader (if any) simulates one
  // from the computer clock, so no device is needed.
  RTC_CLOCK* Make(u8 flags, u16 s0, u16 s1, u16 s2) {
    RTC_PREFS p;
    RTC_INIT_PREFS(&p);
    p.flags = flags;
    p.source[0] = s0;
    p.source[1] = s1;
    p.source[2] = s2;
    p.reader.type = TC100_TYPE_SIMULATED;
    prefs = p;
    clock = RTC_NEW(&p);
    return clock;
  }
  // A reading of the reader as its callback gets it.
  void Reading(SMPTERec t) { _RTC_TC100_CALLBCK(clock ? clock->reader : nullptr, TC100_MSG_READING, &t, 1, clock); }
  // An answer of the master arriving `trip` microseconds after its request.
  void Answer(const std::vector<u8>& bytes, u64 trip) {
    ZK_STOPWATCH_MARK(&clock->requestWatch);
    clock->requestOutstanding = 1;
    PLAT_CLOCK_FAKE_ADVANCE(trip);
    void* data = bytes.empty() ? nullptr : MEM_COPY_MEM(bytes.data(), u32(bytes.size()), 0);
    _RTC_TM_DATA(clock, RTC_MSG_TIME, data, u32(bytes.size()), nullptr);
  }
  clstest::MessageLog messages;
  RTC_PREFS prefs{};
  RTC_CLOCK* clock = nullptr;
};

// A 20-byte answer: the time of day bytes as given, then day, microseconds,
// hardware address and 0, big-endian.
inline std::vector<u8> Packet(u8 h, u8 m, u8 s, u8 f, u32 day, u32 us) {
  std::vector<u8> out = {h, m, s, f};
  for (u32 w : {day, us, 0x01020304u, 0u})
    for (int b = 24; b >= 0; b -= 8) out.push_back(u8(w >> b));
  return out;
}

}  // namespace rtctest
