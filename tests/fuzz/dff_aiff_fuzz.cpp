// Feeds arbitrary bytes to the AIFF describe walk as a file. The test I/O
// table serves reads from a heap copy exactly as long as the input and caps
// every read at its end, so any read the walk makes past what it checked
// shows as a failed read, never as a heap overflow. The walk must end, and
// leave a description whose audio fields are plausible when it names a rate.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "media/dff/dff_aiff.h"

namespace {

struct Input {
  const u8* bytes;
  u64 size;
  u32 reads;
};

u8 ReadAt(void* context, u64 position, void* buffer, u32 count) {
  auto* in = static_cast<Input*>(context);
  if (++in->reads > 1u << 20) std::abort();  // the walk must move forward
  if (position >= in->size || count > in->size - position) return 0;
  std::memcpy(buffer, in->bytes + position, count);
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  std::unique_ptr<u8[]> copy(new u8[size ? size : 1]);
  if (size) std::memcpy(copy.get(), data, size);
  Input in{copy.get(), size, 0};
  const DFF_READ_IO io{&in, ReadAt, size};
  _DEF_DATADESCRIPTION_ d{};
  _DFF_AIFF_WALK(&io, &d);
  if (d.kind == DEF_KIND_AUDIO && (d.bitsPerSample == 0 || d.sampleRate == 0)) std::abort();
  // The extended rate conversion on its own: every 10-byte pattern is safe.
  if (size >= 10) {
    u64 hz = 0;
    const u32 rate = _DFF_AIFF_RATE_FROM_EXTENDED(copy.get(), &hz);
    if ((hz & 0xFFFF) != rate >> 16) std::abort();  // one value, two views
  }
  return 0;
}
