// House-clock answers as the master-clock client's data callback gets them:
// messages of any type and length, each arriving a round trip after its
// request on a fake computer clock. Input: messages of a head byte (bit 7:
// a type other than the time answer, taken from the next four bytes), a
// round trip in microseconds (two bytes), a length byte and the bytes. Every
// time answer ends the request outstanding, and the house time read after
// each stays a time of day.
#include <cstdlib>
#include <cstring>

#include "comms/rtc/rtc.h"
#include "core/mac/mac.h"
#include "core/mem/mem.h"
#include "fuzz_support.h"
#include "platform/clock/clock.h"
#include "platform/loop/loop.h"

namespace {

RTC_CLOCK* Clock() {
  static RTC_CLOCK* clock = [] {
    if (!_Mac_MAKE_STATE() || !PLAT_LOOP_INIT()) std::abort();
    SMPTE_SET_FORMAT(SMPTE_TB_25);
    PLAT_CLOCK_FAKE_SET(1000000000ull, 1699956000, 0, 0);
    RTC_PREFS p;
    RTC_INIT_PREFS(&p);
    RTC_CLOCK* c = RTC_NEW(&p);
    if (!c) std::abort();
    return c;
  }();
  return clock;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  RTC_CLOCK* c = Clock();
  if (size > 4096) return 0;
  fuzz::Steer in{data, size};
  while (in.size) {
    const u8 head = in.Next();
    u32 type = RTC_MSG_TIME;
    if (head & 0x80) type = in.Next16() << 16 | in.Next16();
    const u32 trip = in.Next16();
    const u32 n = std::min<u32>(in.Next(), u32(in.size));
    void* block = n ? MEM_COPY_MEM(in.data, n, 0) : nullptr;
    in.data += n, in.size -= n;
    ZK_STOPWATCH_MARK(&c->requestWatch);
    c->requestOutstanding = 1;
    PLAT_CLOCK_FAKE_ADVANCE(trip);
    _RTC_TM_DATA(c, type, block, n, nullptr);
    if (type == RTC_MSG_TIME && c->requestOutstanding) std::abort();
    ZKT now{};
    if (RTC_GET_TIME(c, &now) >= 1000000) std::abort();
    PLAT_CLOCK_FAKE_ADVANCE(40000);
  }
  return 0;
}
