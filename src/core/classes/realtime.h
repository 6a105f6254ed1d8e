// Wall-clock time as 100 ns units since 1601-01-01 00:00:00 UTC, signed spans
// of such units, and timecodes as frame counts in one of nine formats. These
// are the class library's own; the framework's timecode types number their
// timebases differently.
#pragma once

#include "core/base/base.h"
#include "core/classes/stdstring.h"

// Calendar record; the field order is the record's layout.
struct _SYSTEMTIME {
  u16 wYear;
  u16 wMonth;      // 1..12
  u16 wDayOfWeek;  // 0 = Sunday
  u16 wDay;        // 1..31
  u16 wHour;
  u16 wMinute;
  u16 wSecond;
  u16 wMilliseconds;
};
static_assert(sizeof(_SYSTEMTIME) == 16);

class CRealTime {
 public:
  // 1970-01-01 00:00:00 UTC in 100 ns units since 1601.
  static constexpr u64 kUnixEpoch = 116444736000000000ull;
  static constexpr u64 kUnitsPerSecond = 10000000ull;

  constexpr CRealTime() = default;
  constexpr explicit CRealTime(u64 count) : m_Time(count) {}
  // The calendar time in UTC (utc) or local time (daylight saving as the
  // system decides). A calendar time the system rejects gives count 0.
  CRealTime(u16 year, u16 month, u16 day, u16 hour, u16 minute, u16 second, u16 milliseconds,
            u16 microseconds, bool utc);
  CRealTime(const _SYSTEMTIME& st, u16 microseconds, bool utc);

  static CRealTime GetTheCurrentTime();

  u64 GetTime() const { return m_Time; }

  // Calendar fields in UTC or local time; microseconds (when asked) within
  // the millisecond. Always true.
  bool GetSystemTime(_SYSTEMTIME& out, u16* microseconds, bool utc) const;
  // Days of the month, -1 for a month outside 1..12.
  static int GetDaysInMonth(int year, int month);
  // 1..366, -1 for an invalid calendar date.
  int GetDayOfYear(bool utc) const;
  // The week by m_WeekAlgo, -1 for an invalid date; weekYear receives the year
  // the week belongs to.
  int GetWeek(bool utc, int* weekYear) const;
  // strftime-like text; see realtime.cpp for the conversions.
  CStdString Format(const char* format, bool utc) const;

  // Week numbering: 0 plain weeks from January 1, 1 weeks starting on
  // m_FirstDayOfWeek, 2 ISO 8601.
  static int m_WeekAlgo;
  static int m_FirstDayOfWeek;  // 0 = Sunday, 1 = Monday, ...

 private:
  u64 m_Time = 0;
};

class CRealTimeSpan {
 public:
  constexpr CRealTimeSpan() = default;
  constexpr explicit CRealTimeSpan(i64 span) : m_Span(span) {}
  i64 GetSpan() const { return m_Span; }
  // Text of the span's absolute value; see realtime.cpp for the conversions.
  CStdString Format(const char* format) const;

 private:
  i64 m_Span = 0;
};

class CTimeCode {
 public:
  enum EFormat : u32 {
    eFormat25 = 0,
    eFormat2997 = 1,
    eFormat30 = 2,
    eFormat50 = 3,
    eFormat5994 = 4,
    eFormat60 = 5,
    eFormat24 = 6,
    eFormat23976 = 7,
    eFormat100 = 8,
    eFormatUnknown = 9,
  };
  struct SRate {
    u32 m_Numerator;
    u32 m_Denominator;
  };

  constexpr CTimeCode() = default;
  constexpr CTimeCode(EFormat format, i32 frame) : m_Frame(frame), m_Format(format) {}

  i32 GetFrame() const { return m_Frame; }
  void SetFrame(i32 frame) { m_Frame = frame; }
  EFormat GetFormat() const { return m_Format; }
  void SetFormat(EFormat format) { m_Format = format; }

  // The count of days, hours, minutes, seconds and frames (drop-frame formats
  // skip their dropped numbers). False, and no change, for an invalid field.
  bool SetFrame(i32 days, u8 hours, u8 minutes, u8 seconds, u8 frames);
  // The count folded into one day; 0 for an unknown format.
  static u32 NormalizeFrameNumber(const CTimeCode& tc);
  // Always true; all 0 for an unknown format. days rounds towards minus
  // infinity.
  bool GetAsDHMSF(i32& days, u8& hours, u8& minutes, u8& seconds, u8& frames) const;
  // "hh:mm:ss:ff", ";" before the frames for a drop-frame format.
  CStdString GetAsString() const;

  static bool IsDropFrame(EFormat format);
  static EFormat DetermineFormat(u32 framesPerSecond, bool dropFrame, bool matchDrop);
  static SRate GetFrameRate(EFormat format);
  static CStdString GetFormatText(EFormat format);

 private:
  i32 m_Frame = 0;
  EFormat m_Format = eFormatUnknown;
};

// One row of the timecode format table.
struct _TimeCodeInfo {
  const char* m_Name;
  u32 m_FramesPerSecond;
  u32 m_DroppedPerMinute;
  u32 m_FramesPerMinute;
  u32 m_FramesPer10Minutes;
  CTimeCode::SRate m_Rate;
};
extern const _TimeCodeInfo gTimeCodeInfo[10];
