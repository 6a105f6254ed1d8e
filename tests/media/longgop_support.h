// What an owner of a long-GOP codec session hands in, from a movie's video
// media: the frame information of a request for a sample, and that of its
// answer to the decoder's sample request. Shared by the tests and the benchmark.
#pragma once

#include "media/qtcodec/qtcodec.h"
#include "platform/movie/model.h"

namespace longgoptest {

// A request for sample n (from 1) of the media.
inline _ZK_QT_ENCDEC_FRAME_INFO_ RequestInfo(const MOVIE_MEDIA& media, u64 n) {
  _ZK_QT_ENCDEC_FRAME_INFO_ info{};
  info.metadataPresent = 1;
  info.metadata.sampleNumber = n;
  info.metadata.sampleCount = media.samples.size();
  info.metadata.timeScale = media.timeScale;
  info.metadata.sampleDuration = media.samples.empty() ? 0 : media.samples[0].duration;
  return info;
}

// Answers the decoder's request for sample n with its bytes, display offset
// and flags; the distributor's answer.
inline u8 PushSample(MOVIE_MODEL* movie, size_t track, MEM_OBJ* frame, u64 n, std::vector<u8>* bytes) {
  const MOVIE_SAMPLE& smp = movie->tracks[track].media.samples[size_t(n - 1)];
  if (MOVIE_SAMPLE_READ(movie, track, size_t(n - 1), bytes) != MOVIE_OK) return 0;
  _ZK_QT_ENCDEC_FRAME_INFO_ info{};
  info.metadataPresent = 1;
  info.metadata.displayOffset = smp.displayOffset;
  info.metadata.mediaSampleFlags = smp.flags;
  return ZK_QT_DEC_PUSH_REQUESTED_SAMPLE(frame, bytes->data(), u32(bytes->size()), &info, n);
}

}  // namespace longgoptest
