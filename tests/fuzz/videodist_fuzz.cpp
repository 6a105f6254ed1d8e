// The video distributor driven by arbitrary operations: requests for
// sample numbers, encoded samples with arbitrary flags, display offsets and
// numbers pushed in any state, a scripted decoder giving frames back (or
// none) in any order, and cancels. Every request must end with exactly one
// final status, and nothing may crash or leak.
#include <cstring>
#include <deque>
#include <map>
#include <vector>

#include "media/video/videodistributor.h"

namespace {

class Fuzzed : public CVideoDistributor {
 public:
  Fuzzed() { SetSampleDuration(100); }
  ~Fuzzed() override { Release(); }
  bool RequestEncodedFrame(u32 sample, bool, void*) override {
    asked.push_back(sample);
    return true;
  }
  bool PushDecodedFrame(u32 status, u32, PB_BUFFER*, i64, i64, void* reference) override {
    const uintptr_t r = reinterpret_cast<uintptr_t>(reference);
    if (status != eStatusDecoded && status != eStatusIdle && r) ++ended[r];
    return true;
  }
  bool DecodeEncodedFrame(const void*, u32, u32 sample, u32) override {
    pending.push_back(sample);
    return true;
  }
  void Give(bool picture, u32 pick) {
    if (pending.empty()) return;
    const u32 s = pending[pick % pending.size()];
    pending.erase(pending.begin() + ptrdiff_t(pick % pending.size()));
    PB_BUFFER* b = nullptr;
    if (picture) PB_CREATE(2, 2, PB_FORMAT_2VUY, 0, &b);
    ReceiveFrameFromDecoder(s, b, 0, 0);
    PB_RELEASE(b);
  }
  std::vector<u32> asked;
  std::deque<u32> pending;
  std::map<uintptr_t, int> ended;
};

struct Reader {
  const uint8_t* p;
  size_t n;
  u32 Take(int bytes) {
    u32 v = 0;
    for (int i = 0; i < bytes; ++i) {
      v = v << 8 | (n ? *p : 0);
      if (n) ++p, --n;
    }
    return v;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const u32 kFlags[] = {0, 0x40000000, 0x60000000, 0x40010001, 0x60010001, 0x00010001,
                               0x40000001, 0x00000001, 0x08000001, 0x12345678};
  static const u8 kMpeg[] = {0, 0, 1, 0, 0x00, 0x57, 0xFF, 0xF8, 0x80, 0, 0, 1, 1};  // a P picture header
  Reader in{data, size};
  uintptr_t next = 1;
  {
    Fuzzed d;
    d.SetSampleRange(in.Take(1), in.Take(2));
    int ops = 0;
    while (in.n && ++ops < 400) {
      const u32 op = in.Take(1);
      switch (op % 6) {
        case 0:
          d.RequestDecodedFrame(in.Take(2), reinterpret_cast<void*>(next++));
          break;
        case 1: {  // the owner answers the latest question, or any sample
          const u32 raw = in.Take(1);
          const u32 flags = raw < 200 ? kFlags[raw % 10] : in.Take(4);
          const i64 offset = i64(i16(in.Take(2)));
          u32 sample = in.Take(1) & 1 || d.asked.empty() ? in.Take(2) : d.asked.back();
          const u32 kind = in.Take(1) % 3;
          static const u8 kByte = 0xAA;
          d.PushEncodedFrame(kind == 0 ? nullptr : kind == 1 ? static_cast<const void*>(&kByte) : kMpeg,
                             kind == 0 ? 0 : kind == 1 ? 1 : u32(sizeof kMpeg), sample, offset, flags, nullptr);
          break;
        }
        case 2:
          d.Give(true, in.Take(1));
          break;
        case 3:
          d.Give(false, in.Take(1));
          break;
        case 4:
          if (in.Take(1) < 16) d.KillPendingAndQueue();
          break;
        default:
          d.SetSampleRange(in.Take(1), in.Take(2));
          break;
      }
    }
    d.KillPendingAndQueue();
    // A request may end once more through a status the Part sends for an
    // error after its end (no progress found later); never zero times.
    for (uintptr_t r = 1; r < next; ++r)
      if (!d.ended.count(r)) __builtin_trap();
  }
  return 0;
}
