/*
 * Checks packed timecode arithmetic, dated times, durations and clock readings against worked
 * values and, for timecodes, against a label-by-label walk through whole days. A time of day is
 * packed into one SMPTERec word; a ZKT adds a day number in gdn, and a ZKD holds a span with its
 * own day count and frame total. Conversions called without a timebase id depend on a process-wide
 * default, so the base fixture resets it around each test. The derived fixtures build on that one
 * and also undo a faked clock, an installed clock source or a changed TZ.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "core/async/async.h"
#include "core/time/time.h"
#include "platform/clock/clock.h"

namespace {

// Every test starts and ends in the 25 fps default.
class Smpte : public ::testing::Test {
 protected:
  // The default timebase outlives a test. If 29.97DF were left set, a later test would work with
  // 2589408 frames a day instead of 2160000.
  void SetUp() override { SMPTE_SET_FORMAT(SMPTE_TB_25); }
  void TearDown() override { SMPTE_SET_FORMAT(SMPTE_TB_25); }
};

// The first byte holds the length and the characters follow it, so the result does not depend on a
// terminating zero.
std::string Text(const u8* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// Comparing through text makes a failure readable, but the text leaves out the spare bits. Tests
// that care about those bits compare them separately.
std::string TimeText(SMPTERec t, u8 separators = 1) {
  Str255 out;
  SMPTE_TIME2STRING(&t, out, separators);
  return Text(out);
}

// Indexed by timebase id, so the order must match the SMPTE_TB_ values and there must be
// SMPTE_TB_COUNT entries. The loops over that count would otherwise read past the end.
const char* const kBaseNames[] = {"24", "25", "30", "29.97DF", "100", "59.94DF", "60", "50"};

// ---------------------------------------------------------------------------
// Layout

TEST_F(Smpte, PackedValueHasHoursInItsFirstByte) {
  const SMPTERec t = SMPTE_MAKE(10, 20, 30, 12);
  u8 bytes[4];
  std::memcpy(bytes, &t, 4);
  EXPECT_EQ(bytes[0], 10);
  EXPECT_EQ(bytes[1], 20);
  EXPECT_EQ(bytes[2], 30);
  EXPECT_EQ(bytes[3], 12);
  // The two masks must split the word with no gap and no overlap. Hours take 5 bits, minutes and
  // seconds 6 each and frames 8, which leaves 7 spare bits in the hour, minute and second bytes.
  EXPECT_EQ(SMPTE_FIELD_MASK | SMPTE_SPARE_MASK, 0xFFFFFFFFu);
  EXPECT_EQ(SMPTE_FIELD_MASK & SMPTE_SPARE_MASK, 0u);
}

TEST_F(Smpte, StoredFormsSwapOnlyTheCountsAndSwapBack) {
  // The packed time already lies in memory as hours, minutes, seconds, frames, so only gdn changes
  // its byte order. The swap is its own inverse, which is why the same call serves for storing and
  // loading.
  ZKT t{SMPTE_MAKE(1, 2, 3, 4), 152384};
  ZKT_SWIXEL(&t);
  u8 b[8];
  std::memcpy(b, &t, 8);
  const u8 want[8] = {1, 2, 3, 4, 0x00, 0x02, 0x53, 0x40};  // 152384 = 0x00025340
  EXPECT_EQ(0, std::memcmp(b, want, 8));
  ZKT_SWIXEL(&t);
  EXPECT_EQ(t.gdn, 152384);

  ZKD d{};
  d.frames = 5;
  d.hours = 7;
  d.days = 0x0102;
  std::memset(d.unused, 0xAB, sizeof d.unused);
  d.total = 0x0A0B0C0D;
  ZKD_SWIXEL(&d);
  u8 db[16];
  std::memcpy(db, &d, 16);
  // A duration starts with its frames and has its hours at byte 3, the reverse of SMPTERec. Only
  // the two-byte days and the four-byte total are swapped; the single-byte fields and the unused
  // bytes keep their places.
  const u8 dwant[16] = {5, 0, 0, 7, 0x01, 0x02, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0x0A, 0x0B, 0x0C, 0x0D};
  EXPECT_EQ(0, std::memcmp(db, dwant, 16));
}

// ---------------------------------------------------------------------------
// Frames and time in every timebase

// Frames -> time -> frames over a whole day, and every label the forward
// conversion gives is in range and the successor of the one before (no
// skipped label is ever produced, no label twice).
TEST_F(Smpte, WholeDayRoundTripInEveryTimebase) {
  for (u32 id = 0; id < SMPTE_TB_COUNT; ++id) {
    SCOPED_TRACE(kBaseNames[id]);
    const u32 day = u32(SMPTE_GETIT()[id].perDay);
    // Labels in 59.94DF run from frame 0 to 59, so the label count is given as 60 here instead of
    // being taken from the table's perSecond.
    const u32 fps = (id == SMPTE_TB_5994DF) ? 60 : u32(SMPTE_GETIT()[id].perSecond);
    const bool drop = id == SMPTE_TB_2997DF || id == SMPTE_TB_5994DF;
    const u32 dropped = id == SMPTE_TB_2997DF ? 2 : 4;
    SMPTERec prev = SMPTE_FRAMES2TIME_WF(0, id);
    ASSERT_EQ(prev, 0u);
    u32 failures = 0;
    // Stops after about five failures, since a broken conversion would otherwise report nearly
    // every frame of a day, which is over two million of them at 25 fps.
    for (u32 n = 1; n < day && failures < 5; ++n) {
      const SMPTERec t = SMPTE_FRAMES2TIME_WF(n, id);
      if (SMPTE_TIME2FRAMES_WF(&t, id) != n) {
        ADD_FAILURE() << "frame " << n << " gives " << TimeText(t);
        ++failures;
      }
      // Expected successor label of prev.
      u32 h = SMPTE_HOURS(prev), m = SMPTE_MINUTES(prev), s = SMPTE_SECONDS(prev), f = SMPTE_FRAMES(prev) + 1;
      if (f == fps) f = 0, ++s;
      if (s == 60) s = 0, ++m;
      if (m == 60) m = 0, ++h;
      // Drop-frame skips labels, not frames, at the start of each minute not divisible by ten. In
      // 29.97DF the label after 00:00:59:29 is 00:01:00:02, while 00:09:59:29 is followed by
      // 00:10:00:00.
      if (drop && s == 0 && f == 0 && m % 10 != 0) f = dropped;
      if (t != SMPTE_MAKE(h, m, s, f)) {
        ADD_FAILURE() << "frame " << n << " gives " << TimeText(t) << " after " << TimeText(prev);
        ++failures;
      }
      // Continues from the label actually returned, not the expected one, so a single wrong label
      // does not make the rest of the day fail as well.
      prev = t;
    }
    // The last frame of the day is the last label before midnight.
    EXPECT_EQ(prev, SMPTE_MAKE(23, 59, 59, fps - 1));
    EXPECT_EQ(SMPTE_FRAMES2TIME_WF(day, id), 0u) << "one day wraps to midnight";
  }
}

struct FrameCase {
  u32 id;
  u32 frames;
  SMPTERec time;
};

// At 29.97DF the first minute of a ten-minute block has 1800 labels and the other nine have 1798,
// so a block is 1800 + 9 * 1798 = 17982 frames and an hour is six blocks, 107892. At 59.94DF four
// labels are skipped, giving 3600 + 9 * 3596 = 35964 and 215784. The cases sit on both sides of
// these edges.
TEST_F(Smpte, DropFrameEdges) {
  const FrameCase cases[] = {
      {SMPTE_TB_2997DF, 1799, SMPTE_MAKE(0, 0, 59, 29)},
      {SMPTE_TB_2997DF, 1800, SMPTE_MAKE(0, 1, 0, 2)},
      {SMPTE_TB_2997DF, 17981, SMPTE_MAKE(0, 9, 59, 29)},
      {SMPTE_TB_2997DF, 17982, SMPTE_MAKE(0, 10, 0, 0)},  // each tenth minute keeps ;00
      {SMPTE_TB_2997DF, 17982 + 1800, SMPTE_MAKE(0, 11, 0, 2)},
      {SMPTE_TB_2997DF, 107892, SMPTE_MAKE(1, 0, 0, 0)},
      {SMPTE_TB_5994DF, 3596, SMPTE_MAKE(0, 0, 59, 56)},
      {SMPTE_TB_5994DF, 3600, SMPTE_MAKE(0, 1, 0, 4)},
      {SMPTE_TB_5994DF, 35963, SMPTE_MAKE(0, 9, 59, 59)},
      {SMPTE_TB_5994DF, 35964, SMPTE_MAKE(0, 10, 0, 0)},
      {SMPTE_TB_5994DF, 215784, SMPTE_MAKE(1, 0, 0, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(kBaseNames[c.id]) + " frame " + std::to_string(c.frames));
    EXPECT_EQ(TimeText(SMPTE_FRAMES2TIME_WF(c.frames, c.id)), TimeText(c.time));
    EXPECT_EQ(SMPTE_TIME2FRAMES_WF(&c.time, c.id), c.frames);
  }
  // The skipped labels are read as the last frames of the minute before.
  const SMPTERec skipped0 = SMPTE_MAKE(0, 1, 0, 0), skipped1 = SMPTE_MAKE(0, 1, 0, 1), last = SMPTE_MAKE(0, 0, 59, 28);
  // 00:01:00:00 counts as 60 * 30 = 1800 labels less the 2 skipped for minute 1, which is 1798.
  // That equals 59 * 30 + 28, so two labels share one frame number and the conversion back yields
  // only the valid one.
  EXPECT_EQ(SMPTE_TIME2FRAMES_WF(&skipped0, SMPTE_TB_2997DF), 1798u);
  EXPECT_EQ(SMPTE_TIME2FRAMES_WF(&last, SMPTE_TB_2997DF), 1798u);
  EXPECT_EQ(SMPTE_TIME2FRAMES_WF(&skipped1, SMPTE_TB_2997DF), 1799u);
}

TEST_F(Smpte, PlainBasesWrapHoursAndIgnoreSpareBits) {
  // An hour at 25 fps is 90000 frames, so this count is 25 hours. The hour is taken modulo 24 and
  // the whole day is lost without notice.
  EXPECT_EQ(SMPTE_FRAMES2TIME_WF(25 * 90000, SMPTE_TB_25), SMPTE_MAKE(1, 0, 0, 0));
  EXPECT_LT(SMPTE_HOURS(SMPTE_FRAMES2TIME_WF(0xFFFFFFFFu, SMPTE_TB_25)), 24u);
  // Counts are exact up to 2^24; above it they are taken in single precision.
  EXPECT_EQ(SMPTE_FRAMES2TIME_WF(16777216, SMPTE_TB_25), SMPTE_MAKE(18, 24, 48, 16));
  // 16777217 has no single-precision value and becomes 16777216, so both counts give frame 16. The
  // next even count is exact again and gives frame 18.
  EXPECT_EQ(SMPTE_FRAMES2TIME_WF(16777217, SMPTE_TB_25), SMPTE_MAKE(18, 24, 48, 16));
  EXPECT_EQ(SMPTE_FRAMES2TIME_WF(16777218, SMPTE_TB_25), SMPTE_MAKE(18, 24, 48, 18));
  const SMPTERec t = SMPTE_MAKE(23, 59, 59, 24);
  SMPTERec marked = t;
  SMPTE_SET_TIMEBASEID(&marked, 7);
  EXPECT_EQ(SMPTE_TIME2FRAMES(&t), 2159999u);
  EXPECT_EQ(SMPTE_TIME2FRAMES(&marked), 2159999u);
  // The invalid marker is an ordinary value to arithmetic.
  const SMPTERec invalid = SMPTE_INVALID;
  // The fields read as 31, 63, 63 and 255, giving 2886330 frames. Nothing rejects the marker here,
  // so a caller has to test for it before doing arithmetic.
  EXPECT_EQ(SMPTE_TIME2FRAMES(&invalid), 31u * 90000 + 63 * 1500 + 63 * 25 + 255);
}

// Ids outside 0-7 (from a damaged setting or a peer) work in the default
// timebase; setting one as the default falls back to 25 fps.
TEST_F(Smpte, UnknownTimebaseIdsHaveADefinedResult) {
  SMPTE_SET_FORMAT(SMPTE_TB_30);
  const SMPTERec t = SMPTE_MAKE(1, 0, 0, 1);
  // At the 30 fps default one hour and one frame is 108000 + 1. The result shows that an unknown
  // id follows the current default and not a fixed 25 fps.
  for (u32 id : {8u, 255u, 0xFFFFFFFFu}) {
    EXPECT_EQ(SMPTE_TIME2FRAMES_WF(&t, id), 108001u);
    EXPECT_EQ(SMPTE_FRAMES2TIME_WF(108001, id), t);
  }
  SMPTE_SET_FORMAT(99);
  EXPECT_EQ(SMPTE_GET_FORMAT(), SMPTE_TB_25);
  EXPECT_EQ(gFPS, 25.0f);
  // Writing the variable directly bypasses the check in SMPTE_SET_FORMAT, so reading the default
  // has to cope with a bad id too. The same label then counts as 90000 + 1 frames.
  gZKDT_DEF_TBID = 12;  // written behind our back
  EXPECT_EQ(SMPTE_GET_FORMAT(), SMPTE_TB_25);
  EXPECT_EQ(SMPTE_TIME2FRAMES(&t), 90001u);
}

TEST_F(Smpte, SetFormatFollowsTheTable) {
  SMPTE_SET_FORMAT(SMPTE_TB_5994DF);
  EXPECT_EQ(SMPTE_GET_FORMAT(), SMPTE_TB_5994DF);
  EXPECT_EQ(gFPS, 59.94f);
  EXPECT_EQ(SMPTE_FRAMES2TIME(3600), SMPTE_MAKE(0, 1, 0, 4));
}

// ---------------------------------------------------------------------------
// Frame addition

TEST_F(Smpte, TimeAddWrapsAtMidnight) {
  // The sum is taken modulo the frames in a day of the current timebase, and the day itself is not
  // reported. INT32_MIN is included because it cannot be negated in 32 bits: 2147483648 % 2160000
  // is 443648, so the result is frame 1716352, or 19:04:14:02.
  struct Case {
    u32 id;
    SMPTERec start;
    i32 add;
    SMPTERec want;
  } const cases[] = {
      {SMPTE_TB_25, SMPTE_MAKE(23, 59, 59, 24), 1, SMPTE_MAKE(0, 0, 0, 0)},
      {SMPTE_TB_25, SMPTE_MAKE(0, 0, 0, 0), -1, SMPTE_MAKE(23, 59, 59, 24)},
      {SMPTE_TB_25, SMPTE_MAKE(12, 0, 0, 0), -2160000, SMPTE_MAKE(12, 0, 0, 0)},
      {SMPTE_TB_25, SMPTE_MAKE(12, 0, 0, 0), 2160000 * 3 + 25, SMPTE_MAKE(12, 0, 1, 0)},
      {SMPTE_TB_25, SMPTE_MAKE(0, 0, 0, 0), INT32_MIN, SMPTE_FRAMES2TIME_WF(2160000 - u32(2147483648u % 2160000), 1)},
      {SMPTE_TB_2997DF, SMPTE_MAKE(23, 59, 59, 29), 1, SMPTE_MAKE(0, 0, 0, 0)},
      {SMPTE_TB_2997DF, SMPTE_MAKE(0, 0, 0, 0), -1, SMPTE_MAKE(23, 59, 59, 29)},
      {SMPTE_TB_2997DF, SMPTE_MAKE(0, 0, 59, 29), 1, SMPTE_MAKE(0, 1, 0, 2)},
      {SMPTE_TB_5994DF, SMPTE_MAKE(0, 1, 0, 4), -1, SMPTE_MAKE(0, 0, 59, 59)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(kBaseNames[c.id]) + " " + TimeText(c.start) + " + " + std::to_string(c.add));
    SMPTE_SET_FORMAT(c.id);
    SMPTERec t = c.start;
    SMPTE_SET_TIMEBASEID(&t, 3);  // spare bits are dropped
    EXPECT_EQ(SMPTE_TIMEADD(&t, c.add), 0);
    EXPECT_EQ(TimeText(t), TimeText(c.want));
    EXPECT_EQ(t & SMPTE_SPARE_MASK, 0u);
  }
}

// ---------------------------------------------------------------------------
// Rate conversion, timebase bits, drop-frame fix-up

TEST_F(Smpte, ConvertTimebaseScalesTheFrameField) {
  // The frame is multiplied by the target rate, divided by the source rate and cut off, not
  // rounded: 24 * 30 / 25 = 28.8 gives 28. Hours, minutes and seconds stay as they are. In the
  // last case 255 * 60000 is clamped to 255, where plain truncation to 8 bits would leave 160.
  struct Case {
    u32 def;
    u16 from, to;
    u32 frame, want;
  } const cases[] = {
      {SMPTE_TB_25, 25, 30, 24, 28}, {SMPTE_TB_25, 30, 25, 29, 24}, {SMPTE_TB_25, 25, 30, 0, 0},
      {SMPTE_TB_25, 0, 30, 24, 28},  // 0 is the default rate
      {SMPTE_TB_2997DF, 0, 25, 29, 24},  // 29.97 counts as 30
      {SMPTE_TB_5994DF, 0, 25, 58, 24},  // 59.94 counts as 59
      {SMPTE_TB_25, 1, 60000, 255, 255},  // never beyond the 8-bit field
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to) + " frame " + std::to_string(c.frame));
    SMPTE_SET_FORMAT(c.def);
    const SMPTERec src = SMPTE_MAKE(10, 20, 30, c.frame);
    SMPTERec dst = 0;
    // The target starts with spare bits of its own, which must survive: between unequal rates only
    // the time fields are written.
    SMPTE_SET_TIMEBASEID(&dst, 9);
    const SMPTERec spare = dst;
    EXPECT_EQ(SMPTE_CONVERT_TIMEBASE(&src, &dst, c.from, c.to), 1u);
    EXPECT_EQ(dst, spare | SMPTE_MAKE(10, 20, 30, c.want));
  }
  // Equal rates copy the whole value, spare bits included.
  SMPTERec src = SMPTE_MAKE(1, 2, 3, 4), dst = 0;
  SMPTE_SET_TIMEBASEID(&src, 5);
  SMPTE_CONVERT_TIMEBASE(&src, &dst, 25, 25);
  EXPECT_EQ(dst, src);
  // In place.
  SMPTERec same = SMPTE_MAKE(1, 2, 3, 24);
  // Source and target may be the same word, so the conversion must not depend on reading the
  // source again once it has begun to write.
  SMPTE_CONVERT_TIMEBASE(&same, &same, 25, 30);
  EXPECT_EQ(same, SMPTE_MAKE(1, 2, 3, 28));
}

// The id is split in two: its low two bits go to bits 22-23, above the seconds, and the next two
// to bits 14-15, above the minutes. Id 7 is binary 0111, hence 3 and 1; id 10 is 1010, hence 2 and
// 2. Ids of 11 and above are stored as 0.
TEST_F(Smpte, TimebaseIdGoesIntoTheSpareBitsOnly) {
  struct Case {
    u32 id;
    u32 bits;
  } const cases[] = {
      {0, 0}, {1, 1u << 22}, {7, (3u << 22) | (1u << 14)}, {10, (2u << 22) | (2u << 14)}, {11, 0}, {100, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    SMPTERec t = SMPTE_MAKE(23, 59, 59, 29);
    SMPTE_SET_TIMEBASEID(&t, c.id);
    EXPECT_EQ(t, SMPTE_MAKE(23, 59, 59, 29) | c.bits);
  }
}

// Under 29.97DF, frames 0 and 1 in second 0 of a minute not divisible by ten move up to frame 2.
// Any other default leaves the label alone, 59.94DF included, although that base skips labels as
// well. The result is 1 whether or not something changed.
TEST_F(Smpte, ValidateFixesSkippedLabelsOnlyAt2997) {
  struct Case {
    SMPTERec in, out;
  } const cases[] = {
      {SMPTE_MAKE(0, 1, 0, 0), SMPTE_MAKE(0, 1, 0, 2)},    {SMPTE_MAKE(0, 1, 0, 1), SMPTE_MAKE(0, 1, 0, 2)},
      {SMPTE_MAKE(0, 10, 0, 0), SMPTE_MAKE(0, 10, 0, 0)},  {SMPTE_MAKE(0, 1, 1, 0), SMPTE_MAKE(0, 1, 1, 0)},
      {SMPTE_MAKE(5, 59, 0, 1), SMPTE_MAKE(5, 59, 0, 2)},  {SMPTE_MAKE(0, 0, 0, 0), SMPTE_MAKE(0, 0, 0, 0)},
  };
  for (u32 def = 0; def < SMPTE_TB_COUNT; ++def) {
    SMPTE_SET_FORMAT(def);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(kBaseNames[def]) + " " + TimeText(c.in));
      SMPTERec t = c.in;
      SMPTE_SET_TIMEBASEID(&t, 2);
      const SMPTERec spare = t & SMPTE_SPARE_MASK;
      EXPECT_EQ(SMPTE_TIME_VALIDATE(&t), 1u);
      EXPECT_EQ(t, (def == SMPTE_TB_2997DF ? c.out : c.in) | spare);
    }
  }
}

// ---------------------------------------------------------------------------
// Texts

TEST_F(Smpte, TimeToText) {
  // Fields have at least two digits, but a frame of 100 or more takes three, so the length of the
  // text is not fixed. The dashes belong to the invalid marker alone: the largest value SMPTE_MAKE
  // can build still prints as digits.
  struct Case {
    SMPTERec t;
    const char* with;
    const char* without;
  } const cases[] = {
      {SMPTE_INVALID, "--:--:--:--", "--------"},
      {SMPTE_MAKE(1, 2, 3, 4), "01:02:03:04", "01020304"},
      {SMPTE_MAKE(23, 59, 59, 99), "23:59:59:99", "23595999"},
      {SMPTE_MAKE(0, 0, 0, 100), "00:00:00:100", "000000100"},
      {SMPTE_MAKE(31, 63, 63, 255), "31:63:63:255", "316363255"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TimeText(c.t, 1), c.with);
    EXPECT_EQ(TimeText(c.t, 0), c.without);
  }
}

// With a colon as third character, the pairs are read around the separators; otherwise eight
// characters are read as four adjacent pairs. Nothing checks for digits: in "10;20;30;12" the
// second pair is ";2", and since ';' - '0' is 11 it yields 112, which the 6-bit field cuts to 48.
// Values too large wrap in the same way, so 99 hours becomes 3.
TEST_F(Smpte, TextToTime) {
  struct Case {
    const char* text;
    SMPTERec want;
  } const cases[] = {
      {"10:20:30:12", SMPTE_MAKE(10, 20, 30, 12)},
      {"10203012", SMPTE_MAKE(10, 20, 30, 12)},
      {"10;20;30;12", SMPTE_MAKE(10, 112 % 64, 11, 30)},  // only a colon at 3 selects the long form
      {"99:99:99:99", SMPTE_MAKE(99 % 32, 99 % 64, 99 % 64, 99)},
      {"1.2.3.4.5.6", SMPTE_MAKE((10 * 1 + ('.' - '0')) % 32, (10 * 2 + ('.' - '0')) % 64,
                                 (10 * 3 + ('.' - '0')) % 64, u32(10 * 4 + ('.' - '0')) % 256)},
      // Shorter than the form expects: the missing places read as '0'.
      {"10:20", SMPTE_MAKE(10, 20, 0, 0)},
      {"102030", SMPTE_MAKE(10, 20, 30, 0)},
      {"1", SMPTE_MAKE(10, 0, 0, 0)},
      {"", SMPTE_MAKE(0, 0, 0, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    SMPTERec t = 0;
    SMPTE_SET_TIMEBASEID(&t, 10);
    const SMPTERec spare = t;
    // The text lies in a buffer whose bytes past its length are not digits.
    u8 buf[256];
    // The filler makes a read past the length byte visible: "1" would come out as 19 hours instead
    // of 10.
    std::memset(buf, '9', sizeof buf);
    buf[0] = u8(std::strlen(c.text));
    std::memcpy(buf + 1, c.text, buf[0]);
    SMPTE_STRING2TIME(&t, buf);
    EXPECT_EQ(t, c.want | spare);
  }
}

// ---------------------------------------------------------------------------
// Framework time

class Zkt : public Smpte {};

// Seconds carry through minutes and hours into gdn, while the frame field and the spare bits stay
// untouched. The largest count, 4294967295, is 49710 days and 23295 seconds, which is 06:28:15.
TEST_F(Zkt, AddSecondsCarries) {
  struct Case {
    SMPTERec t;
    i32 gdn;
    u32 add;
    SMPTERec want;
    i32 wantGdn;
  } const cases[] = {
      {SMPTE_MAKE(23, 30, 0, 12), 10, 3600, SMPTE_MAKE(0, 30, 0, 12), 11},
      {SMPTE_MAKE(23, 30, 0, 12), 10, 0, SMPTE_MAKE(23, 30, 0, 12), 10},
      {SMPTE_MAKE(0, 0, 59, 3), 10, 1, SMPTE_MAKE(0, 1, 0, 3), 10},
      {SMPTE_MAKE(0, 59, 59, 0), 10, 1, SMPTE_MAKE(1, 0, 0, 0), 10},
      {SMPTE_MAKE(23, 59, 59, 0), -1, 1, SMPTE_MAKE(0, 0, 0, 0), 0},
      {SMPTE_MAKE(0, 0, 0, 0), 0, 86400u * 400, SMPTE_MAKE(0, 0, 0, 0), 400},
      {SMPTE_MAKE(0, 0, 0, 0), 0, 0xFFFFFFFFu, SMPTE_MAKE(6, 28, 15, 0), 49710},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(TimeText(c.t) + " + " + std::to_string(c.add));
    ZKT t{c.t, c.gdn};
    SMPTE_SET_TIMEBASEID(&t.time, 6);
    const SMPTERec spare = t.time & SMPTE_SPARE_MASK;
    ZKT_ADD_SECONDS(&t, c.add);
    EXPECT_EQ(TimeText(t.time), TimeText(c.want));
    EXPECT_EQ(t.time & SMPTE_SPARE_MASK, spare);
    EXPECT_EQ(t.gdn, c.wantGdn);
  }
  ZKT_ADD_SECONDS(nullptr, 5);  // accepted
}

// The time part is added as frames in the current timebase, overflow past midnight carries into
// gdn, and the duration's days are added on top. Both calls also write to the duration: total
// becomes the frames of its time part without the days, so two days and one hour give 90000.
TEST_F(Zkt, DurationsCarryAndBorrowADay) {
  struct Case {
    u32 base;
    ZKT start;
    ZKD d;
    ZKT after;
    u32 total;
  };
  auto dur = [](u8 h, u8 m, u8 s, u8 f, u16 days) {
    ZKD d{};
    d.hours = h, d.minutes = m, d.seconds = s, d.frames = f, d.days = days;
    return d;
  };
  const Case cases[] = {
      {SMPTE_TB_25, {SMPTE_MAKE(23, 30, 0, 0), 10}, dur(1, 0, 0, 0, 0), {SMPTE_MAKE(0, 30, 0, 0), 11}, 90000},
      {SMPTE_TB_25, {SMPTE_MAKE(1, 0, 0, 0), 10}, dur(1, 0, 0, 0, 2), {SMPTE_MAKE(2, 0, 0, 0), 12}, 90000},
      {SMPTE_TB_25, {SMPTE_MAKE(0, 0, 0, 0), 10}, dur(0, 0, 0, 1, 0), {SMPTE_MAKE(0, 0, 0, 1), 10}, 1},
      {SMPTE_TB_2997DF, {SMPTE_MAKE(23, 59, 59, 29), 10}, dur(0, 0, 0, 1, 0), {SMPTE_MAKE(0, 0, 0, 0), 11}, 1},
      {SMPTE_TB_2997DF, {SMPTE_MAKE(0, 0, 59, 29), 10}, dur(0, 0, 0, 1, 1), {SMPTE_MAKE(0, 1, 0, 2), 11}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(kBaseNames[c.base]) + " " + TimeText(c.start.time));
    SMPTE_SET_FORMAT(c.base);
    ZKT t = c.start;
    ZKD d = c.d;
    std::memset(d.unused, 0x5A, sizeof d.unused);
    ZKT_ADD_DURATION(&t, &d);
    EXPECT_EQ(TimeText(t.time), TimeText(c.after.time));
    EXPECT_EQ(t.gdn, c.after.gdn);
    EXPECT_EQ(d.total, c.total);
    EXPECT_EQ(d.unused[0], 0x5A);
    // Cleared so that the check below proves the subtraction fills in total itself and does not
    // rely on the earlier addition.
    d.total = 0;
    ZKT_SUB_DURATION(&t, &d);
    EXPECT_EQ(TimeText(t.time), TimeText(c.start.time));
    EXPECT_EQ(t.gdn, c.start.gdn);
    EXPECT_EQ(d.total, c.total);
  }
}

// Here the days do count towards total, unlike in the add and subtract calls: 2160001 frames at 25
// fps are one day and one frame, and total keeps the full number.
TEST_F(Zkt, FramesAndDurations) {
  ZKD d{};
  std::memset(&d, 0x77, sizeof d);
  ZKD_MAKE_FROM_FRAMES(&d, 2160001);
  EXPECT_EQ(d.days, 1);
  EXPECT_EQ(d.hours, 0);
  EXPECT_EQ(d.minutes, 0);
  EXPECT_EQ(d.seconds, 0);
  EXPECT_EQ(d.frames, 1);
  EXPECT_EQ(d.total, 2160001u);
  EXPECT_EQ(d.unused[0], 0x77);  // not the maker's bytes
  EXPECT_EQ(ZKD_TO_FRAMES(&d), 2160001u);
  EXPECT_EQ(ZKD_TO_FRAMES(nullptr), 0u);
  // 65535 days of 2160000 frames are far more than 32 bits can hold, so the result stops at the
  // maximum instead of wrapping to a small, plausible number.
  d.days = 0xFFFF;
  EXPECT_EQ(ZKD_TO_FRAMES(&d), 0xFFFFFFFFu);  // saturates

  ZKT t{SMPTE_MAKE(23, 59, 59, 24), 100};
  // The first frame crosses midnight into day 101 and the remaining 2160000 add a full day, hence
  // 102.
  ZKT_ADD_FRAMES(&t, 2160000 + 1);
  EXPECT_EQ(t.time, SMPTE_MAKE(0, 0, 0, 0));
  EXPECT_EQ(t.gdn, 102);
  ZKT_SUB_FRAMES(&t, 2160000 + 1);
  EXPECT_EQ(t.time, SMPTE_MAKE(23, 59, 59, 24));
  EXPECT_EQ(t.gdn, 100);
  ZKT_ADD_FRAMES(&t, 0);
  ZKT_ADD_FRAMES(nullptr, 10);
  EXPECT_EQ(t.gdn, 100);
}

// The difference is a magnitude and only the return value carries the sign, so swapping the
// operands gives the same duration. In the first case a day is borrowed: 5 frames remain from
// 23:59:59:20 to midnight and 10 follow, making 15 frames and 0 days. As in the add call, total
// leaves out the days.
TEST_F(Zkt, CompareWithDifference) {
  struct Case {
    ZKT a, b;
    i32 result;
    u16 days;
    u32 frames;
  } const cases[] = {
      {{SMPTE_MAKE(0, 0, 0, 10), 5}, {SMPTE_MAKE(23, 59, 59, 20), 4}, 1, 0, 15},
      {{SMPTE_MAKE(23, 59, 59, 20), 4}, {SMPTE_MAKE(0, 0, 0, 10), 5}, -1, 0, 15},
      {{SMPTE_MAKE(1, 0, 0, 0), 7}, {SMPTE_MAKE(0, 0, 0, 0), 5}, 1, 2, 90000},
      {{SMPTE_MAKE(12, 0, 0, 0), 5}, {SMPTE_MAKE(12, 0, 0, 0), 5}, 0, 0, 0},
      {{SMPTE_MAKE(12, 0, 0, 1), 5}, {SMPTE_MAKE(12, 0, 0, 0), 5}, 1, 0, 1},
      {{SMPTE_MAKE(12, 0, 0, 0), -3}, {SMPTE_MAKE(12, 0, 0, 0), 3}, -1, 6, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(TimeText(c.a.time) + "/" + std::to_string(c.a.gdn) + " vs " + TimeText(c.b.time) + "/" +
                 std::to_string(c.b.gdn));
    ZKD d;
    std::memset(&d, 0xEE, sizeof d);
    EXPECT_EQ(ZKT_COMPARE(&c.a, &c.b, &d), c.result);
    EXPECT_EQ(ZKT_COMPARE(&c.a, &c.b, nullptr), c.result);
    EXPECT_EQ(d.days, c.days);
    EXPECT_EQ(d.total, c.frames);
    const SMPTERec dt = SMPTE_MAKE(d.hours, d.minutes, d.seconds, d.frames);
    EXPECT_EQ(dt, SMPTE_FRAMES2TIME(c.frames));
    EXPECT_EQ(d.unused[0], 0);  // zero-filled
    // ZKT_AFTER means at or after, so it also answers 1 for equal times.
    EXPECT_EQ(ZKT_AFTER(&c.a, &c.b), c.result >= 0 ? 1u : 0u);
  }
  // Spare bits make the words differ but not the order of the fields.
  ZKT a{SMPTE_MAKE(1, 0, 0, 0), 5}, b = a;
  SMPTE_SET_TIMEBASEID(&b.time, 4);
  EXPECT_EQ(ZKT_AFTER(&a, &b), 1u);
  EXPECT_EQ(ZKT_AFTER(&b, &a), 1u);
  // A result of 0 needs identical time words, spare bits included. Code that mixes marked and
  // unmarked times cannot use it as a test for the same moment.
  EXPECT_EQ(ZKT_COMPARE(&a, &b, nullptr), -1);  // different words, neither after
}

// Days are compared before the time part, so one day outranks 23 hours, and a differing total
// alone leaves the durations equal.
TEST_F(Zkt, DurationCompare) {
  ZKD a{}, b{};
  a.days = 1;
  b.hours = 23;
  EXPECT_EQ(ZKD_COMPARE(&a, &b), 1);
  EXPECT_EQ(ZKD_COMPARE(&b, &a), -1);
  a = b;
  a.total = 99;  // only days and the time part count
  EXPECT_EQ(ZKD_COMPARE(&a, &b), 0);
  a.frames = 1;
  EXPECT_EQ(ZKD_COMPARE(&a, &b), 1);
  EXPECT_EQ(ZKD_COMPARE(&b, &a), -1);
}

// Seconds count from the start of day ZKT_GDN_1904. The two directions have different limits: any
// 32-bit count converts to a ZKT, up to 49710 days on, but the way back stops after the day
// ZKT_GDN_2040. The latest counts therefore do not survive a round trip.
TEST_F(Zkt, MacSecondsClampAt1904And2040) {
  ZKT t{SMPTE_MAKE(5, 5, 5, 5), 0};
  SMPTE_SET_TIMEBASEID(&t.time, 1);
  EXPECT_EQ(APPLE2ZKT(0, &t), 1u);
  EXPECT_EQ(t.gdn, ZKT_GDN_1904);
  // The fields, frames included, are replaced, while the timebase bits set beforehand stay in the
  // word.
  EXPECT_EQ(t.time, SMPTE_MAKE(0, 0, 0, 0) | (1u << 22));
  APPLE2ZKT(86399, &t);
  EXPECT_EQ(t.gdn, ZKT_GDN_1904);
  EXPECT_EQ(SMPTE_MAKE(23, 59, 59, 0), t.time & SMPTE_FIELD_MASK);
  APPLE2ZKT(0xFFFFFFFFu, &t);
  EXPECT_EQ(t.gdn, ZKT_GDN_1904 + 49710);

  struct Case {
    ZKT t;
    u32 ok, seconds;
  } const cases[] = {
      {{0, ZKT_GDN_1904 - 1}, 0, 0},
      {{0, ZKT_GDN_1904}, 1, 0},
      {{SMPTE_MAKE(23, 59, 59, 20), ZKT_GDN_2040}, 1, 4291919999u},
      {{0, ZKT_GDN_2040 + 1}, 0, 0xFFFFFFFFu},
      {{SMPTE_MAKE(12, 0, 0, 0), 152384}, 1, 3029572800u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t.gdn);
    // Preset to show that the output is written on failure too. Out-of-range dates return 0 but
    // still store the nearest limit, 0 or 0xFFFFFFFF.
    u32 s = 12345;
    EXPECT_EQ(ZKT2APPLE(&c.t, &s), c.ok);
    EXPECT_EQ(s, c.seconds);
    EXPECT_EQ(DT_ZKT_TO_SYS(&c.t), c.seconds);
  }
  EXPECT_EQ(DT_GDN_TO_MAC(ZKT_GDN_1904 - 1), 0u);
  EXPECT_EQ(DT_GDN_TO_MAC(ZKT_GDN_2040 + 1), 0xFFFFFFFFu);
  // 152384 lies 35064 days after ZKT_GDN_1904, and 35064 * 86400 = 3029529600. Noon adds 43200,
  // which gives the value used below.
  EXPECT_EQ(DT_GDN_TO_MAC(152384), 3029529600u);
  ZKT back{};
  EXPECT_EQ(DT_SYS_TO_ZKT(&back, 3029572800u), 1u);
  EXPECT_EQ(back.gdn, 152384);
  EXPECT_EQ(back.time, SMPTE_MAKE(12, 0, 0, 0));
}

// ---------------------------------------------------------------------------
// Clocks

// The platform clock is faked for these; the fake is off again afterwards.
class Clock : public Zkt {
 protected:
  // The fake clock and the installed source are global, so both must go before the next test. The
  // base TearDown then restores the timebase.
  void TearDown() override {
    PLAT_CLOCK_FAKE_OFF();
    ZK_ASYNC_CLOCK_SET_SOURCE(nullptr, 0);
    Zkt::TearDown();
  }
};

// The frame is the microseconds times the rate, cut off: 999000 at 30 fps is 29.97 and gives 29,
// where rounding would give the impossible label 30. The offset is added before the split into day
// and time, so -3600 at the epoch lands at 23:00 on the day before. The return value is the
// microsecond part of the reading.
TEST_F(Clock, ClockReadingToFrameworkTime) {
  struct Case {
    u32 base;
    i64 unix;
    u32 us;
    i32 offset;
    ZKT want;
    u32 result;
  } const cases[] = {
      {SMPTE_TB_30, 0, 999000, 0, {SMPTE_MAKE(0, 0, 0, 29), ZKT_GDN_1970}, 999000},  // not frame 30
      {SMPTE_TB_24, 0, 999999, 0, {SMPTE_MAKE(0, 0, 0, 23), ZKT_GDN_1970}, 999999},
      {SMPTE_TB_60, 0, 999000, 0, {SMPTE_MAKE(0, 0, 0, 59), ZKT_GDN_1970}, 999000},
      {SMPTE_TB_5994DF, 0, 999000, 0, {SMPTE_MAKE(0, 0, 0, 59), ZKT_GDN_1970}, 999000},
      {SMPTE_TB_25, 0, 500000, 0, {SMPTE_MAKE(0, 0, 0, 12), ZKT_GDN_1970}, 500000},
      {SMPTE_TB_25, 0, 0, 0, {SMPTE_MAKE(0, 0, 0, 0), ZKT_GDN_1970}, 0},
      // Local time east and west of UTC.
      {SMPTE_TB_25, 0, 40000, 3600, {SMPTE_MAKE(1, 0, 0, 1), ZKT_GDN_1970}, 40000},
      {SMPTE_TB_25, 0, 1000, -3600, {SMPTE_MAKE(23, 0, 0, 0), ZKT_GDN_1970 - 1}, 1000},
      // 2040-01-01 and far beyond: no 32-bit wrap.
      {SMPTE_TB_25, 2208988800 + 3600, 0, 0, {SMPTE_MAKE(1, 0, 0, 0), ZKT_GDN_2040}, 0},
      {SMPTE_TB_25, 4102444800 + 59, 0, 0, {SMPTE_MAKE(0, 0, 59, 0), 188909}, 0},  // 2100-01-01
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.unix) + " " + std::to_string(c.us));
    SMPTE_SET_FORMAT(c.base);
    PLAT_CLOCK_FAKE_SET(1000000, c.unix, c.us, c.offset);
    ZKT t{0xFFFFFFFFu, 0};
    EXPECT_EQ(ZKT_RTC_GET(&t), c.result);
    EXPECT_EQ(TimeText(t.time), TimeText(c.want.time));
    EXPECT_EQ(t.gdn, c.want.gdn);
  }
}

TEST_F(Clock, SecondsAndMicrosecondsComeFromOneReading) {
  // Just before a second boundary the frame is the second's last, never the
  // next second's seconds with this second's frame.
  PLAT_CLOCK_FAKE_SET(0, 59, 999999, 0);
  ZKT t{};
  ZKT_RTC_GET(&t);
  EXPECT_EQ(t.time, SMPTE_MAKE(0, 0, 59, 24));
  PLAT_CLOCK_FAKE_ADVANCE(1);
  ZKT_RTC_GET(&t);
  EXPECT_EQ(t.time, SMPTE_MAKE(0, 1, 0, 0));
}

// Runs on the real clock, so no exact value can be expected. The reading is bracketed by two
// system times, both shifted by the local UTC offset, because ZKT_RTC_GET answers local time.
TEST_F(Clock, ComputerClockAgreesWithTheSystemClock) {
  using namespace std::chrono;
  const i64 before = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  ZKT t{};
  ZKT_RTC_GET(&t);
  const i64 after = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  time_t now = time_t(before);
  tm local{};
  localtime_r(&now, &local);
  const i64 localBefore = before + local.tm_gmtoff, localAfter = after + local.tm_gmtoff;
  const i64 got = (i64(t.gdn) - ZKT_GDN_1970) * 86400 + SMPTE_HOURS(t.time) * 3600 + SMPTE_MINUTES(t.time) * 60 +
                  SMPTE_SECONDS(t.time);
  EXPECT_GE(got, localBefore);
  EXPECT_LE(got, localAfter);
  EXPECT_LT(SMPTE_FRAMES(t.time), 25u);
}

TEST_F(Clock, MillisecondCounterIsMonotonic) {
  PLAT_CLOCK_FAKE_SET(5000000, 1000, 0, 0);
  // The counter follows the first argument of the fake, in microseconds, and drops the fraction:
  // 20500 gives 20. Differences are taken as u32 so that they stay right when the counter wraps.
  const u32 a = ZK_DATE_GET_MSEC();
  PLAT_CLOCK_FAKE_ADVANCE(20500);
  EXPECT_EQ(u32(ZK_DATE_GET_MSEC() - a), 20u);
  // A step of the wall clock does not move it.
  PLAT_CLOCK_FAKE_SET(5020500, 0, 0, 0);
  EXPECT_EQ(u32(ZK_DATE_GET_MSEC() - a), 20u);
  PLAT_CLOCK_FAKE_OFF();
  const u32 b = ZK_DATE_GET_MSEC();
  timespec pause{0, 5 * 1000 * 1000};
  nanosleep(&pause, nullptr);
  // Only a lower bound is tested, as a sleep may last longer than asked; 4 instead of 5 leaves a
  // millisecond of slack.
  EXPECT_GE(u32(ZK_DATE_GET_MSEC() - b), 4u);
}

// A clock source that answers a fixed time, as the house clock does.
u32 FixedSource(ZKT* out, u32, u32 argument, u32 refcon) {
  out->time = SMPTE_MAKE(10, 0, 0, 5);
  // Putting refcon into the day number lets the test see that the value given at installation
  // reaches the source.
  out->gdn = i32(refcon);
  return argument + 1;
}

// ZKT_GET refreshes one shared record, copies it to the caller if a target is given, and returns
// the record's address. That pointer stays the same across calls and after a change of source, so
// what it points to changes with the next ZKT_GET; callers needing a stable value should pass a
// target.
TEST_F(Clock, FrameworkTimeIsCached) {
  PLAT_CLOCK_FAKE_SET(0, 86400 * 2 + 3600, 0, 0);
  ZKT got{};
  ZKT* cache = ZKT_GET(&got);
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(got.gdn, ZKT_GDN_1970 + 2);
  EXPECT_EQ(got.time, SMPTE_MAKE(1, 0, 0, 0));
  EXPECT_EQ(ZKT_GET_LAST(nullptr), cache);
  // ZKT_GET_LAST answers the cache without reading the clock.
  PLAT_CLOCK_FAKE_ADVANCE(60 * 1000000u);
  ZKT last{};
  ZKT_GET_LAST(&last);
  EXPECT_EQ(last.time, SMPTE_MAKE(1, 0, 0, 0));
  EXPECT_EQ(ZKT_GET(nullptr), cache);
  EXPECT_EQ(cache->time, SMPTE_MAKE(1, 1, 0, 0));
  ZKT_GET_LAST(&last);
  EXPECT_EQ(last.time, SMPTE_MAKE(1, 1, 0, 0));
  // An installed source replaces the computer clock.
  ZK_ASYNC_CLOCK_SET_SOURCE(FixedSource, 777);
  EXPECT_EQ(ZKT_GET(&last), cache);
  EXPECT_EQ(last.gdn, 777);
  EXPECT_EQ(cache->time, SMPTE_MAKE(10, 0, 0, 5));
}

// The zone is the process's TZ; each case sets it and restores it.
class Zone : public Zkt {
 protected:
  void SetUp() override {
    Zkt::SetUp();
    // The text is copied because a later setenv may invalidate the pointer. The flag keeps an
    // unset TZ apart from an empty one, since restoring has to treat them differently.
    const char* tz = std::getenv("TZ");
    hadTz_ = tz != nullptr;
    if (tz) saved_ = tz;
  }
  void TearDown() override {
    if (hadTz_)
      setenv("TZ", saved_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
    Zkt::TearDown();
  }
  static void Use(const char* tz) {
    setenv("TZ", tz, 1);
    // Changing the environment alone may not reach the C library's time functions; tzset makes
    // them read the new zone.
    tzset();
  }

 private:
  bool hadTz_ = false;
  std::string saved_;
};

// The duration holds the size of the offset and east its direction, so five hours west is a span
// of 05:00:00:00 with east 0. A zero offset counts as east.
TEST_F(Zone, GmtOffsetAsDuration) {
  struct Case {
    const char* tz;
    i32 offset;
    u8 east;
    SMPTERec span;
  } const cases[] = {
      {"UTC-10", 36000, 1, SMPTE_MAKE(10, 0, 0, 0)},   // POSIX signs: 10 hours east
      {"UTC+5", -18000, 0, SMPTE_MAKE(5, 0, 0, 0)},
      {"UTC", 0, 1, SMPTE_MAKE(0, 0, 0, 0)},
      {"UTC-5:30", 19800, 1, SMPTE_MAKE(5, 30, 0, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    Use(c.tz);
    i32 offset = 1;
    i16 dls = 1;
    u32 lat = 1, lon = 1;
    EXPECT_EQ(ZKT_GET_WORLDWIDE_LOCATION(&lat, &lon, &dls, &offset), 1u);
    EXPECT_EQ(offset, c.offset);
    EXPECT_EQ(dls, 0);  // these zones keep no daylight-saving time
    EXPECT_EQ(ZKT_GET_WORLDWIDE_LOCATION(nullptr, nullptr, nullptr, nullptr), 1u);
    ZKD d;
    u8 east = 9;
    EXPECT_EQ(ZKT_GET_GMT_OFFSET(&d, &east), 1u);
    EXPECT_EQ(east, c.east);
    EXPECT_EQ(d.days, 0);
    EXPECT_EQ(SMPTE_MAKE(d.hours, d.minutes, d.seconds, d.frames), c.span);
    EXPECT_EQ(d.total, SMPTE_TIME2FRAMES(&c.span));
  }
  ZKD d;
  u8 east;
  // Both outputs are required here, and a missing one gives 0. ZKT_GET_WORLDWIDE_LOCATION, by
  // contrast, accepts null for all four of its outputs.
  EXPECT_EQ(ZKT_GET_GMT_OFFSET(nullptr, &east), 0u);
  EXPECT_EQ(ZKT_GET_GMT_OFFSET(&d, nullptr), 0u);
}

}  // namespace
