// Timecode arithmetic: frame counts since midnight in each timebase, frame
// addition that wraps at midnight, rate conversion of the frame field and
// the fixed-position timecode texts.
#include <bit>
#include <cmath>

#include "core/time/time.h"
#include "core/time/time_internal.h"

const SMPTE_TIMEBASE gSMTPE[SMPTE_TB_COUNT] = {
    {41, 24.0f, 1440.0f, 86400.0f, 2073600.0f},
    {40, 25.0f, 1500.0f, 90000.0f, 2160000.0f},
    {33, 30.0f, 1800.0f, 108000.0f, 2592000.0f},
    {33, 30.0f, 1800.0f, 108000.0f, 2589408.0f},  // 24 x 107892 dropped-frame hours
    {10, 100.0f, 6000.0f, 360000.0f, 8640000.0f},
    {16, 59.94f, 3596.4f, 215784.0f, 5178816.0f},  // 216000 - 216 per hour
    {16, 60.0f, 3600.0f, 216000.0f, 5184000.0f},
    {20, 50.0f, 3000.0f, 180000.0f, 4320000.0f},
};
static_assert(std::bit_cast<u32>(59.94f) == 0x426FC28Fu);
static_assert(std::bit_cast<u32>(3596.4f) == 0x4560C666u);

u32 gZKDT_DEF_TBID = SMPTE_TB_25;
f32 gFPS = 25.0f;

u32 _smpte_def_id() { return gZKDT_DEF_TBID < SMPTE_TB_COUNT ? gZKDT_DEF_TBID : u32(SMPTE_TB_25); }

u32 _smpte_id(u32 id) { return id < SMPTE_TB_COUNT ? id : _smpte_def_id(); }

u32 _f2u(f64 x) {
  if (!(x > 0.0)) return 0;  // negative and NaN
  if (x >= 4294967295.0) return 0xFFFFFFFFu;
  return u32(x);
}

u32 _smpte_nominal_fps(u32 id) { return u32(std::lround(gSMTPE[_smpte_id(id)].perSecond)); }

const SMPTE_TIMEBASE* SMPTE_GETIT() { return gSMTPE; }

u32 SMPTE_GET_FORMAT() { return _smpte_def_id(); }

void SMPTE_SET_FORMAT(u32 id) {
  if (id >= SMPTE_TB_COUNT) id = SMPTE_TB_25;
  gZKDT_DEF_TBID = id;
  gFPS = gSMTPE[id].perSecond;
}

void SMPTE_SET_TIMEBASEID(SMPTERec* t, u32 id) {
  if (!t || id < 1 || id > 10) return;
  u32 v = *t & ~SMPTE_SPARE_MASK;
  v |= (id & 0x3u) << 22;
  v |= ((id >> 2) & 0x3u) << 14;
  v |= ((id >> 4) & 0x7u) << 5;
  *t = v;
}

u32 SMPTE_TIME2FRAMES_WF(const SMPTERec* t, u32 id) {
  const u64 h = SMPTE_HOURS(*t), m = SMPTE_MINUTES(*t), s = SMPTE_SECONDS(*t), f = SMPTE_FRAMES(*t);
  id = _smpte_id(id);
  // Drop-frame: two (four) labels are skipped at the start of every minute
  // except each tenth, i.e. 54 minutes an hour.
  if (id == SMPTE_TB_2997DF) return u32(h * 108000 + m * 1800 + s * 30 + f - 2 * (54 * h + m - m / 10));
  if (id == SMPTE_TB_5994DF) return u32(h * 216000 + m * 3600 + s * 60 + f - 4 * (54 * h + m - m / 10));
  const SMPTE_TIMEBASE& row = gSMTPE[id];
  const f64 sum = f64(h) * row.perHour + f64(m) * row.perMinute + f64(s) * row.perSecond + f64(f);
  return _f2u(sum);
}

u32 SMPTE_TIME2FRAMES(const SMPTERec* t) { return SMPTE_TIME2FRAMES_WF(t, _smpte_def_id()); }

// The label of frame n' of a plain count at 'fps' labels a second.
static SMPTERec _smpte_from_labels(u64 n, u32 fps) {
  const u64 s = n / fps;
  return SMPTE_MAKE(u32((s / 3600) % 24), u32((s / 60) % 60), u32(s % 60), u32(n % fps));
}

static u32 _f32u(f32 x) { return _f2u(f64(x)); }

SMPTERec SMPTE_FRAMES2TIME_WF(u32 frames, u32 id) {
  id = _smpte_id(id);
  if (id == SMPTE_TB_2997DF) {
    // 17982 frames in ten minutes; 1798 in each minute after the first.
    const u64 n = frames, d = n / 17982, m = n % 17982;
    u64 labels = n + 18 * d;
    if (m > 1) labels += 2 * ((m - 2) / 1798);
    return _smpte_from_labels(labels, 30);
  }
  if (id == SMPTE_TB_5994DF) {
    const u64 n = frames, d = n / 35964, m = n % 35964;
    u64 labels = n + 36 * d;
    if (m > 3) labels += 4 * ((m - 4) / 3596);
    return _smpte_from_labels(labels, 60);
  }
  const SMPTE_TIMEBASE& row = gSMTPE[id];
  if (frames <= 16777216u) {
    // Up to 2^24 the count and the single-precision steps below are exact
    // (checked for every count of every plain base), so integer division
    // gives the same fields, several times faster.
    const u32 perHour = u32(row.perHour), perMinute = u32(row.perMinute), perSecond = u32(row.perSecond);
    const u32 r = frames % perHour, r2 = r % perMinute;
    return SMPTE_MAKE(frames / perHour % 24, r / perMinute, r2 / perSecond, r2 % perSecond);
  }
  // Beyond 2^24 the count is rounded to single precision first, as it always
  // was.
  const f32 x = f32(frames);
  const u32 h = _f32u(std::trunc(x / row.perHour));
  f32 r = x - row.perHour * f32(h);
  if (r < 0.0f) r = 0.0f;
  const u32 m = _f32u(std::trunc(r / row.perMinute));
  f32 r2 = r - row.perMinute * f32(m);
  if (r2 < 0.0f) r2 = 0.0f;
  const u32 s = _f32u(std::trunc(r2 / row.perSecond));
  const u32 f = _f32u(std::trunc(r2 - row.perSecond * f32(s)));
  return SMPTE_MAKE(h % 24, m, s, f);
}

SMPTERec SMPTE_FRAMES2TIME(u32 frames) { return SMPTE_FRAMES2TIME_WF(frames, _smpte_def_id()); }

u32 _smpte_day_frames() { return u32(gSMTPE[_smpte_def_id()].perDay); }

i32 SMPTE_TIMEADD(SMPTERec* t, i32 frames) {
  const u64 day = _smpte_day_frames();
  const u64 c = SMPTE_TIME2FRAMES(t) % day;
  const i64 k = frames;
  const u64 d = k >= 0 ? u64(k) % day : day - u64(-k) % day;
  *t = SMPTE_FRAMES2TIME(u32((c + d) % day));
  return 0;
}

u32 SMPTE_CONVERT_TIMEBASE(const SMPTERec* src, SMPTERec* dst, u16 fromRate, u16 toRate) {
  const u16 def = u16(gSMTPE[_smpte_def_id()].perSecond);
  if (fromRate == 0) fromRate = def;
  if (toRate == 0) toRate = def;
  const SMPTERec s = *src;
  if (fromRate == toRate) {
    *dst = s;
    return 1;
  }
  const f32 ratio = f32(toRate) / f32(fromRate);
  u32 f = _f32u(std::trunc(ratio * f32(SMPTE_FRAMES(s))));
  if (f > 255) f = 255;  // the frame field holds 8 bits
  *dst = (*dst & SMPTE_SPARE_MASK) | (s & 0x003F3F1Fu) | (f << 24);
  return 1;
}

u32 SMPTE_TIME_VALIDATE(SMPTERec* t) {
  if (_smpte_def_id() != SMPTE_TB_2997DF) return 1;
  const u32 m = SMPTE_MINUTES(*t), f = SMPTE_FRAMES(*t);
  if (SMPTE_SECONDS(*t) == 0 && m % 10 != 0 && f < 2) *t = (*t & 0x00FFFFFFu) | (2u << 24);
  return 1;
}

void SMPTE_STRING2TIME(SMPTERec* t, CPSTRING text) {
  const u32 len = text[0];
  // Position p (1-based); beyond the text a digit place reads as '0'.
  auto ch = [&](u32 p) -> u32 { return p <= len ? text[p] : u32('0'); };
  auto field = [&](u32 p) -> u32 { return 10 * (ch(p) - '0') + (ch(p + 1) - '0'); };
  const bool colons = len >= 3 && text[3] == ':';
  const u32 step = colons ? 3 : 2;
  const u32 h = field(1) % 32, m = field(1 + step) % 64, s = field(1 + 2 * step) % 64, f = field(1 + 3 * step) % 256;
  *t = (*t & SMPTE_SPARE_MASK) | SMPTE_MAKE(h, m, s, f);
}

void SMPTE_TIME2STRING(const SMPTERec* t, PSTRING out, u8 separators) {
  u8 n = 0;
  auto put = [&](u8 c) { out[++n] = c; };
  if (*t == SMPTE_INVALID) {
    for (int i = 0; i < 4; ++i) {
      put('-');
      put('-');
      if (separators && i < 3) put(':');
    }
  } else {
    const u32 fields[4] = {SMPTE_HOURS(*t), SMPTE_MINUTES(*t), SMPTE_SECONDS(*t), SMPTE_FRAMES(*t)};
    for (int i = 0; i < 4; ++i) {
      const u32 v = fields[i];
      if (v >= 100) put(u8('0' + v / 100));
      put(u8('0' + v / 10 % 10));
      put(u8('0' + v % 10));
      if (separators && i < 3) put(':');
    }
  }
  out[0] = n;
}
