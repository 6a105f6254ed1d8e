// The three parsers of the reader's ASCII timecode, and the lock rules that
// go with them.
#include <cstdlib>
#include <cstring>

#include "comms/tc100/tc100.h"
#include "core/msg/msg.h"
#include "platform/clock/clock.h"

namespace {

constexpr u32 kRequestTicks = 120;    // 2 seconds
constexpr u32 kContinuityTicks = 10;
constexpr u8 kCR = 13;

// Parser states shared by the line parsers: a bad line is skipped up to its CR.
constexpr u16 kSkipLine = 100;

bool Passed(u32 deadline, u32 now) { return deadline == 0 || i32(now - deadline) >= 0; }

// Field i of a timecode (0 hours, 1 minutes, 2 seconds, 3 frames): its bit
// position, width mask and the largest value a reading may carry.
constexpr u32 kShift[4] = {0, 8, 16, 24};
constexpr u32 kMask[4] = {0x1F, 0x3F, 0x3F, 0xFF};
constexpr u32 kLargest[4] = {23, 59, 59, 29};

u32 Field(SMPTERec t, int i) { return (t >> kShift[i]) & kMask[i]; }
void SetField(SMPTERec* t, int i, u32 v) { *t = (*t & ~(kMask[i] << kShift[i])) | ((v & kMask[i]) << kShift[i]); }

bool IsDigit(u8 c) { return c >= '0' && c <= '9'; }

// One digit of a pair into field i: the tens digit sets the field, the
// units digit completes it. False for a pair out of range.
bool TakeDigit(_TC100_* r, int field, bool tens, u8 c) {
  const u32 d = u32(c - '0');
  if (tens) {
    SetField(&r->current, field, d * 10);
    return d * 10 <= kLargest[field];
  }
  const u32 v = Field(r->current, field) + d;
  SetField(&r->current, field, v);
  return v <= kLargest[field];
}

void Report(_TC100_* r) {
  r->last = r->current;
  if (r->callback) r->callback(r, TC100_MSG_READING, &r->current, r->locked, r->user);
}

// "L" or "V", then hh:mm:ss:ff; any other character starts over.
void DefaultChar(_TC100_* r, u8 c) {
  static const char kPattern[] = "dd:dd:dd:dd";
  const u16 s = r->parserState;
  if (s == 0) {
    if (c == 'L' || c == 'V') r->parserState = 1;
    return;
  }
  const char want = kPattern[s - 1];
  bool good;
  if (want == ':') {
    good = c == ':';
  } else {
    const int pos = s - 1;  // 0,1 hours; 3,4 minutes; 6,7 seconds; 9,10 frames
    good = IsDigit(c) && TakeDigit(r, pos / 3, pos % 3 == 0, c);
  }
  if (!good) {
    r->parserState = (c == 'L' || c == 'V') ? 1 : 0;
    return;
  }
  if (s < 11) {
    r->parserState = u16(s + 1);
    return;
  }
  r->parserState = 0;
  if (r->current == r->last) return;
  const u16 type = r->prefs.type;
  const u32 now = PLAT_CLOCK_TICKS();
  if (type >= TC100_TYPE_POLLED_1 && type <= TC100_TYPE_POLLED_START) {
    // Each reading asks for the next.
    r->locked = 1;
    _TC100_SEND(r, "L", 1);
    r->requestDeadline = now + kRequestTicks;
  } else if (SMPTE_TIME2FRAMES(&r->current) != SMPTE_TIME2FRAMES(&r->last) + 1) {
    r->locked = 0;
    r->continuityDeadline = now + kContinuityTicks;
  } else if (Passed(r->continuityDeadline, now)) {
    r->locked = 1;
  }
  Report(r);
}

// hh:mm:ss:ff CR, tens digits of hours and frames 0-2, of minutes and
// seconds 0-5.
void GeologicChar(_TC100_* r, u8 c) {
  static const char kPattern[] = "dd:dd:dd:dd";
  static const u8 kTensLimit[4] = {2, 5, 5, 2};
  const u16 s = r->parserState;
  if (s == kSkipLine) {
    if (c == kCR) r->parserState = 0;
    return;
  }
  if (s == 11) {
    if (c != kCR) {
      ZK_CORE_MESSAGE(PStr("Parser Error"), 0, nullptr, PStr("TC100"), 0, ZK_MSG_LEVEL_WARNING);
      r->parserState = kSkipLine;
      return;
    }
    r->parserState = 0;
    if (r->current == r->last) return;
    const u32 now = PLAT_CLOCK_TICKS();
    const i64 step = i64(SMPTE_TIME2FRAMES(&r->current)) - i64(SMPTE_TIME2FRAMES(&r->last));
    if (std::llabs(step) > 2) r->continuityDeadline = now + kContinuityTicks;
    if (r->continuityDeadline != 0 && Passed(r->continuityDeadline, now)) r->continuityDeadline = 0;
    r->locked = r->continuityDeadline == 0;
    Report(r);
    return;
  }
  const char want = kPattern[s];
  bool good;
  if (want == ':') {
    good = c == ':';
  } else {
    const int field = s / 3;
    const bool tens = s % 3 == 0;
    good = IsDigit(c) && (!tens || u32(c - '0') <= kTensLimit[field]);
    if (good) {
      const u32 d = u32(c - '0');
      SetField(&r->current, field, tens ? d * 10 : Field(r->current, field) + d);
    }
  }
  if (!good) {
    ZK_CORE_MESSAGE(PStr("Parser Error"), 0, nullptr, PStr("TC100"), 0, ZK_MSG_LEVEL_WARNING);
    r->parserState = c == kCR ? 0 : kSkipLine;
    return;
  }
  r->parserState = u16(s + 1);
}

// hhmmssff, a blank, "+", anything up to CR.
void MirandaChar(_TC100_* r, u8 c) {
  const u16 s = r->parserState;
  if (s == kSkipLine) {
    if (c == kCR) r->parserState = 0;
    return;
  }
  if (c == kCR) {
    r->parserState = 0;
    if (s != 10) return;
    r->locked = 1;
    if (r->current != r->last) Report(r);
    r->requestDeadline = PLAT_CLOCK_TICKS() + kRequestTicks;
    return;
  }
  bool good;
  if (s < 8) good = IsDigit(c) && TakeDigit(r, s / 2, s % 2 == 0, c);
  else if (s == 8) good = c == ' ';
  else if (s == 9) good = c == '+';
  else good = true;  // the rest of a good line
  if (!good) {
    r->parserState = kSkipLine;
    return;
  }
  if (s < 10) r->parserState = u16(s + 1);
}

}  // namespace

void TC100_INIT_PREFS(TC100_PREFS* prefs) {
  std::memset(prefs, 0, sizeof *prefs);
  prefs->one = 1;
  prefs->type = TC100_TYPE_POLLED_START;
  CLS_ADR_INIT(&prefs->adr);
}

void _TC100_PARSE(_TC100_* reader, const u8* bytes, u32 count) {
  switch (reader->prefs.type) {
    case TC100_TYPE_SIMULATED:
    case TC100_TYPE_OUTPUT:
      return;
    case TC100_TYPE_GEOLOGIC:
      for (u32 i = 0; i < count; ++i) GeologicChar(reader, bytes[i]);
      return;
    case TC100_TYPE_MIRANDA:
      // A burst is cut to its last 30 bytes, which start inside a line.
      if (count > 30) {
        bytes += count - 30;
        count = 30;
        reader->parserState = kSkipLine;
      }
      for (u32 i = 0; i < count; ++i) MirandaChar(reader, bytes[i]);
      return;
    default:
      for (u32 i = 0; i < count; ++i) DefaultChar(reader, bytes[i]);
      return;
  }
}
