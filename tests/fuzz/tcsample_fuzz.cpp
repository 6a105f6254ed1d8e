// Feeds arbitrary bytes as timecode definitions and timecode samples: the
// definition as a 'tmcd' sample description, the sample's hours to frames
// as a wrapper set converts them, and frame numbers back to timecodes.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "media/qtthing/qtthing_media.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MOVIE_SAMPLE_DESC desc;
  desc.format = FOURCC("tmcd");
  desc.bytes.assign(data, data + std::min<size_t>(size, 64));
  ZK_QT_MEDIA_TRACK record;
  MOVIE_TC_DEF_OF(desc, &record.tc);
  MEDIA_TIMECODE_SAMPLE sample{};
  if (size > 64) std::memcpy(&sample, data + 64, std::min(size - 64, sizeof sample));
  u8 out[4];
  if (!ZK_QT_TRACK_MEDIA_CONVERT_TC_SAMPLES(0, &record, &sample, out)) std::abort();
  const u32 frame = u32(out[0]) << 24 | u32(out[1]) << 16 | u32(out[2]) << 8 | out[3];
  const MOVIE_TC_RECORD r = MOVIE_TC_FROM_FRAME(record.tc, i64(i32(frame)));
  if (record.tc.framesPerSecond && (r.frames >= record.tc.framesPerSecond || r.seconds > 59 || r.minutes > 59)) std::abort();
  u8 cdat[12];
  if (size >= 4 && (!ZK_QT_TRACK_MEDIA_CONVERT_CC_SAMPLES(0, 0, data + size - 4, cdat) || cdat[3] != 12)) std::abort();
  return 0;
}
