// Inside the video card kit: the format table and the clock arithmetic.
#pragma once

#include "core/base/base.h"

struct KonaFormat {
  u32 format;
  u32 standard;
  u32 rate;
  bool interlaced;
  u32 standardCode;  // of the input-status register
  u32 num, den;      // frames a second
  u32 width, lines;
};

constexpr u32 KONA_VBI_LINES = 22;

const KonaFormat* KonaFormatOf(u32 videoFormat);
// Frame (perFrame 1) or field (perFrame 2) number at kit time `now`, and the
// kit time of a frame's or field's start.
u64 KonaFrameIndex(const KonaFormat& f, u64 now, u32 perFrame);
u64 KonaBoundary(const KonaFormat& f, u64 index, u32 perFrame);
// The first audio sample of a frame under the frame rate's cadence.
u64 KonaAudioSampleStart(u32 frameRate, u64 frame);
void KonaFramesToTimecode(u64 frames, u32 fps, bool dropFrame, u32* h, u32* m, u32* s, u32* f);
