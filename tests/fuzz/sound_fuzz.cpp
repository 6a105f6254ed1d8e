// The sound-file readers over arbitrary files: AIFF/AIFC, WAVE, a 'snd '
// resource (in memory and from a file's resource fork) and Sound Designer II
// (its sizes in the resource fork, its samples the data fork). The first
// input byte picks the reader; for the fork readers the rest is the fork,
// wrapped here in the sidecar that carries it (bit 7 set: the rest is the
// sidecar itself). Whatever a reader accepts must describe frames the file
// holds, at the size per frame its channels and bits give.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/mem/mem.h"
#include "fuzz_support.h"
#include "routing/sm/sm.h"

namespace {

void Put32(std::vector<u8>& b, u32 v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(u8(v >> s));
}

// A sidecar with one entry, the resource fork.
std::vector<u8> Sidecar(const u8* fork, size_t size) {
  std::vector<u8> b;
  Put32(b, 0x00051607u);
  Put32(b, 0x00020000u);
  b.resize(24, 0);
  b.push_back(0), b.push_back(1);
  Put32(b, 2);
  Put32(b, 38);
  Put32(b, u32(size));
  b.insert(b.end(), fork, fork + size);
  return b;
}

// What an accepted description must hold to.
void Check(const MEDIA_AUDIO_INFO& info, u64 fileSize, bool framesChecked) {
  if (!info.channels || !info.bits) std::abort();
  const u64 perFrame = u64(info.channels) * (info.bits == 16 ? 2 : 1);
  if (info.bytesPerFrame != u16(perFrame)) std::abort();  // the record's field is 16 bits
  if (framesChecked && info.sampleFrames &&
      (info.dataOffset > fileSize || info.sampleFrames > (fileSize - info.dataOffset) / perFrame))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const u8 pick = data[0];
  const u8* body = data + 1;
  const size_t n = size - 1;
  MEDIA_AUDIO_INFO info{};
  MEDIA_INIT_AUDIO_INFO(&info);
  switch (pick % 5) {
    case 0: {
      const ZK_FSPEC f = fuzz::Spec(fuzz::Write("input.aif", body, n));
      if (SM_AIFF_GET_INFO(&f, &info) == 0 && info.sampleFrames) Check(info, n, true);
      break;
    }
    case 1: {
      const ZK_FSPEC f = fuzz::Spec(fuzz::Write("input.wav", body, n));
      if (SM_WAVE_GET_INFO(&f, &info) == 0) Check(info, n, true);
      break;
    }
    case 2: {
      // The resource as the core's sound procedure holds it: a heap copy
      // exactly as long, so a read past what was checked is an overflow.
      const std::unique_ptr<u8[]> copy = fuzz::Copy(body, n);
      const u8* samples = nullptr;
      if (SM_SND_snd2INFO(copy.get(), u32(n), &info, &samples)) {
        if (!samples || samples < copy.get() || samples > copy.get() + n) std::abort();
        Check(info, n, false);
      }
      break;
    }
    default: {
      const std::vector<u8> side = (pick & 0x80) ? std::vector<u8>(body, body + n) : Sidecar(body, n);
      fuzz::Write("._input", side.data(), side.size());
      // The data fork: a length steered by the pick, the samples' bytes.
      const std::vector<u8> samples(size_t(pick >> 3) * 97, 0x55);
      const ZK_FSPEC f = fuzz::Spec(fuzz::Write("input", samples.data(), samples.size()));
      if (pick % 5 == 3) {
        u32 got = 0;
        u8* r = SM_SND_GET_RESOURCE(&f, pick & 0x40, &got);
        if (r && got > MEM_GET_SIZE_PTR(r)) std::abort();
        MEM_DISPOSE_PTR(&r);
        SM_SND_GET_INFO(&f, &info);
      } else if (SM_SDII_GET_INFO(&f, &info) == 0) {
        Check(info, samples.size(), true);
      }
      break;
    }
  }
  return 0;
}
