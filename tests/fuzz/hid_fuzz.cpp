// USB HID report descriptors and the input reports read through them. The
// first two input bytes give the descriptor's length; the descriptor
// follows, then reports, each a length byte and its bytes, fed to a
// simulated device made from the descriptor. Every element the parser keeps
// is a field of at most 32 bits; every event names an element's cookie.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "fuzz_support.h"
#include "platform/hid/hid.h"

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  if (size > 8192) return 0;
  fuzz::Steer in{data, size};
  const size_t n = std::min<size_t>(in.Next16(), in.size);
  const std::vector<u8> descriptor(in.data, in.data + n);
  in.data += n, in.size -= n;

  std::vector<PLAT_HID_ELEMENT> elements;
  PLAT_HID_PARSE(descriptor.data(), u32(descriptor.size()), &elements);
  std::vector<u32> cookies;
  for (const PLAT_HID_ELEMENT& e : elements) {
    if (e.bitSize > 32) std::abort();
    cookies.push_back(e.cookie);
  }
  std::sort(cookies.begin(), cookies.end());

  PLAT_HID_SIM_USE(1);
  PLAT_HID_SIM_CLEAR();
  PLAT_HID_SIM_ADD("/dev/hidraw-fuzz", "Fuzz", descriptor, 1);
  const std::vector<PLAT_HID_INFO> all = PLAT_HID_ENUMERATE();
  if (all.size() != 1) std::abort();
  PLAT_HID_DEVICE* device = PLAT_HID_OPEN(all[0]);
  if (!device) std::abort();
  while (in.size) {
    const size_t len = std::min<size_t>(in.Next() % 65, in.size);
    PLAT_HID_SIM_REPORT("/dev/hidraw-fuzz", std::vector<u8>(in.data, in.data + len));
    in.data += len, in.size -= len;
    u32 cookie = 0;
    i32 value = 0;
    for (u32 k = 0; PLAT_HID_NEXT_EVENT(device, &cookie, &value); ++k) {
      if (k > PLAT_HID_QUEUE_DEPTH) std::abort();  // the queue holds no more
      if (!std::binary_search(cookies.begin(), cookies.end(), cookie)) std::abort();
    }
  }
  PLAT_HID_CLOSE(&device);
  PLAT_HID_SIM_CLEAR();
  return 0;
}
