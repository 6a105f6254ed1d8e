// Timecode-reader lines as the device sends them, through the parser of each
// reader type, in reads of any length. Input: a type byte (taken modulo 8),
// then reads of a length byte (modulo 64) and its bytes. Every reading the
// parser reports holds fields its line format allows: minutes and seconds
// 0-59, frames 0-29, hours 0-23 (the GEOLOGIC format checks the tens digit
// alone, so its hours run to 29; the house clock refuses those).
#include <algorithm>
#include <cstdlib>

#include "comms/tc100/tc100.h"
#include "fuzz_support.h"

namespace {

void Reading(_TC100_* reader, i16 message, SMPTERec* time, u8, void*) {
  if (message != TC100_MSG_READING || !time) return;
  const SMPTERec t = *time;
  const u32 hours = reader->prefs.type == TC100_TYPE_GEOLOGIC ? 29 : 23;
  if (SMPTE_HOURS(t) > hours || SMPTE_MINUTES(t) > 59 || SMPTE_SECONDS(t) > 59 || SMPTE_FRAMES(t) > 29) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  fuzz::Steer in{data, size};
  _TC100_ reader{};
  TC100_INIT_PREFS(&reader.prefs);
  reader.prefs.type = u16(in.Next() % 8);
  reader.callback = Reading;
  while (in.size) {
    const u32 n = std::min<u32>(in.Next() % 64, u32(in.size));
    _TC100_PARSE(&reader, in.data, n);
    in.data += n, in.size -= n;
  }
  return 0;
}
