// Look-ups over the media tables and the audio meter scale.
#include <cmath>

#include "core/def/def.h"
#include "core/str/str.h"

static const DEF_NAME kUnknown("Unknown");

u8 DEF_DATAFORMATS_TYPE2NAME(OSTYPE type, OSTYPE* base, PSTRING name) {
  for (const DEF_DATAFORMAT* r = DEF_DATAFORMATS_TABLE; r->name.s[0]; ++r) {
    if (r->type != type) continue;
    if (base) *base = r->base;
    STR_COPY(name, r->name);
    return 1;
  }
  if (base) *base = 0;
  STR_COPY(name, kUnknown);
  return 0;
}

u8 DEF_DATAFORMATS_TYPE2IDX(OSTYPE type, u32* levelIdx) {
  for (const DEF_DATAFORMAT* r = DEF_DATAFORMATS_TABLE; r->name.s[0]; ++r) {
    if (r->type != type) continue;
    if (levelIdx) *levelIdx = r->levelIdx;
    return 1;
  }
  if (levelIdx) *levelIdx = 0;
  return 0;
}

u8 DEF_DATAFORMATS_SUBTYPE2NAME(OSTYPE subFormat, OSTYPE* format, OSTYPE* base, PSTRING name) {
  for (const DEF_SUBFORMAT* r = DEF_SUBFORMATS_TABLE; r->name.s[0]; ++r) {
    if (r->subFormat != subFormat) continue;
    if (format) *format = r->format;
    if (base) *base = r->base;
    STR_COPY(name, r->name);
    return 1;
  }
  if (format) *format = 0;
  if (base) *base = 0;
  STR_COPY(name, kUnknown);
  return 0;
}

const DEF_TIMEMODE* DEF_DATAFORMATS_TIMEBASE_INFO(u32 timeMode, PSTRING name, u16* timebase, u32* numerator,
                                                  u32* denominator) {
  // The "Global Setting" row has id 0, so the table ends at the empty name.
  for (const DEF_TIMEMODE* r = DEF_TIMEMODE_MAPPING_TABLE; r->name.s[0]; ++r) {
    if (r->timeMode != timeMode) continue;
    STR_COPY(name, r->name);
    if (timebase) *timebase = r->timebase;
    if (numerator) *numerator = r->numerator;
    if (denominator) *denominator = r->denominator;
    return r;
  }
  return nullptr;
}

const DEF_VIDEOSTD* DEF_DATAFORMATS_VIDEOSTD_INFO(u32 timeMode, OSTYPE codec) {
  if (!timeMode && !codec) return nullptr;
  for (const DEF_VIDEOSTD* r = DEF_VIDEO_STD_MAPPING_TABLE; r->name.s[0]; ++r) {
    if ((timeMode && r->timeMode == timeMode) || (codec && r->codec == codec)) return r;
  }
  return nullptr;
}

// A float truncated towards zero into the i32 range; NaN gives 0. Converting
// a value outside the target range is undefined, so it is clamped first.
static i32 TruncClamped(f32 x) {
  if (std::isnan(x)) return 0;
  if (x >= 2147483647.0f) return 2147483647;
  if (x <= -2147483648.0f) return i32(-2147483647 - 1);
  return i32(x);
}

// Meter of a level in dB on the 60 dB scale from -51 dB; NaN counts as the
// bottom of the scale, anything at or beyond 256 as full scale.
static u16 MeterOfDB(f32 d) {
  f32 m = (d + 51.0f) * 255.0f / 60.0f;
  if (!(m < 256.0f) || m < 0.0f) return 255;
  return u16(m);
}

u16 DEF_DATAFORMATS_CALCULATE_VU(u32 kind, u32 mode, f32 level, f32* dB, u8* above0dB) {
  if (mode != 1) return u16(u32(TruncClamped(level)) & 0xFFFF);
  switch (kind) {
    case 4: {
      f32 d = level + 6.0f;
      if (!(d >= -51.0f)) d = -51.0f;  // also NaN
      if (dB) *dB = 0;
      if (above0dB) *above0dB = 0;
      return MeterOfDB(d);
    }
    case 3:
    case 5: {
      f32 r = (kind == 3 ? level * 100.0f : level) / 11626.0f;
      // A negative or NaN level has no logarithm; it shows as the bottom of
      // the scale, as silence does.
      f32 d = r > 0.0f ? 20.0f * std::log10(r) : -51.0f;
      if (!(d >= -51.0f)) d = -51.0f;
      if (dB) *dB = d;
      if (above0dB) *above0dB = d > 0.0f ? 1 : 0;
      return MeterOfDB(d);
    }
    default: {
      i32 m = TruncClamped(level);
      if (m >= 256 || m < 0) return 255;
      return u16(m);
    }
  }
}
