// What the house clock's files share.
#pragma once

#include <mutex>

#include "comms/rtc/rtc.h"

namespace rtc {

// Guards gRTCS: clock-source reads on any thread find their clock under it.
std::mutex& ListLock();
RTC_CLOCK* FindLocked(u32 handle);
// The clock of a hook's handle (main thread).
RTC_CLOCK* Find(u32 handle);

// A message with the tag "RTC".
void Post(const char* text, i32 code);
// Microseconds from the start of a second to the start of a frame.
u32 FrameMicroseconds(const RTC_CLOCK* c, u32 frames);
// Gives a reading valid latencyUnits (100 ns) ago to the keeper; on
// acceptance the reference is valid and the offset up to date. A reading
// that makes no timecode of the keeper's format sets the lost flag.
bool Accept(RTC_CLOCK* c, SMPTERec time, i64 latencyUnits);

}  // namespace rtc

// Opens the monitor window of a clock (when its resource is there).
void RTC_MONITOR_OPEN(RTC_CLOCK* clock);
