// ZES packets as a viewer's decoder takes them (either byte order, any
// sizes in the header), and the "ZES Viewers" list as the sender reads it.
// Input: a mode byte (bit 0 the viewer list; bit 1 the outputs to be
// described), then for packets the packets, each a 16-bit length and its
// bytes in a heap copy exactly as long; for the list an address (four bytes)
// and the list's text. A packet is taken only when its header's sizes fit.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz_support.h"
#include "routing/zes/zes.h"

namespace {

void Control(u32, u32, u32, uintptr_t calls) { ++*reinterpret_cast<u32*>(calls); }

void Packets(fuzz::Steer& in, u8 mode) {
  auto* d = new MST_ZES_DECODER_INSTANCE{};
  u32 calls = 0;
  d->control = Control;
  d->controlUser = reinterpret_cast<uintptr_t>(&calls);
  d->describeOutputs = (mode >> 1) & 1;
  while (in.size) {
    const u32 n = std::min<u32>(in.Next16(), u32(in.size));
    const std::unique_ptr<u8[]> copy = fuzz::Copy(in.data, n);
    in.data += n, in.size -= n;
    const u32 before = calls;
    const u8 taken = _MST_ZES_DECODE_PACKET(d, copy.get(), n);
    if (!taken && calls != before) std::abort();  // a refused packet changes nothing
    if (taken && n < sizeof(ZES_PACKET_HEADER)) std::abort();
  }
  delete d;
}

void Viewers(fuzz::Steer& in) {
  ZES_VIEWERS v{};
  v.stored = 1;
  const u32 ip = in.Next16() << 16 | in.Next16();
  const size_t n = std::min<size_t>(in.size, 255);
  v.list[0] = u8(n);
  std::memcpy(v.list + 1, in.data, n);
  const u8 allowed = ZES_VIEWER_ALLOWED(&v, ip);
  if (allowed > 1) std::abort();
  bool blank = true;
  for (size_t i = 0; i < n; ++i) blank = blank && (in.data[i] == ' ' || in.data[i] == ',' || in.data[i] == '\t');
  if (blank && !allowed) std::abort();  // an empty list lets every host in
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  fuzz::Steer in{data, size};
  const u8 mode = in.Next();
  if (mode & 1) Viewers(in);
  else Packets(in, mode);
  return 0;
}
