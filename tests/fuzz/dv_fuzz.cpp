// The DV frame helpers over frames of every size that matters, bent by the
// input (dv_fuzz.h). The frame is a vector exactly as long as its size, so a
// helper that reads or writes past the frame it is given shows as a heap
// overflow; every output is exactly as large as the count the frame claims.
#include <cstdlib>
#include <vector>

#include "dv_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  dvfuzz::Steer in{data, size};
  const u8 mode = in.Next();
  std::vector<u8> frame = dvfuzz::Frame(in);
  u8* f = frame.data();
  _DEF_DATADESCRIPTION_ d{};
  const u8 dv = DV_STD_FRAME2DATADESCRIPTION(f, u32(frame.size()), &d);
  if (frame.size() < 120000 && dv) std::abort();
  if (dv && (d.videoBytesPerFrame < 120000 || d.videoBytesPerFrame > kDV_FRAME_MAX)) std::abort();
  if (dv && d.audioBytesPerFrame > kDV_AUDIO_BYTES_MAX) std::abort();
  // Beyond here only frames whose claimed sequences are all there.
  if (!DV_STD_FRAME_FITS(f, frame.size())) return 0;
  MEDIA_FRAME_METADATA m{};
  DV_STD_SCAN_FOR_METADATA(f, &m);
  const u8 mono = mode & 1;
  _DEF_DATADESCRIPTION_ ad{};
  DV_STD_EXTRACT_AUDIO_SAMPLES(mono, f, nullptr, nullptr, nullptr, &d, &ad);
  if (ad.audioBytesPerFrame > kDV_AUDIO_BYTES_MAX) std::abort();
  std::vector<u8> out(ad.audioBytesPerFrame), left(ad.samplesPerFrame * 2), right(ad.samplesPerFrame * 2);
  DV_STD_EXTRACT_AUDIO_SAMPLES(mono, f, out.data(), nullptr, nullptr, &d, nullptr);
  DV_STD_EXTRACT_AUDIO_SAMPLES(mono, f, nullptr, left.data(), right.data(), &d, nullptr);
  // A caller's buffer of exactly the samples it names.
  const u32 count = u32(mode) * 8;
  const u16 channels = u16(1 + (mode >> 7));
  std::vector<u16> samples(size_t(count) * channels);
  DV_STD_MUX_AUDIO_SAMPLES(f, samples.data(), DEF_RATE_48K, channels, 16, mode & 2, count);
  const SMPTERec tc = SMPTE_MAKE(mode % 24, 59, 59, 24);
  DV_STD_WRITE_TC_IN_FRAME(f, &tc);
  DV_STD_SILENCE_AUDIO_SAMPLES(mode & 4, f);
  return 0;
}
