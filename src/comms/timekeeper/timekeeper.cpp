/*
 * Predicts when each timecode should arrive from a single reference pair, and corrects that pair
 * from the readings that do arrive. SetTimeCode does all the correcting, while GetTimeCode and
 * GetComputerClockOffset only read the pair. Instants and spans are counts of 100 ns, and frames
 * are converted through the rate's numerator and denominator. The private helpers take no lock, so
 * their caller must already hold m_Lock. Clearing of the run statistics is deferred: one call sets
 * m_ResetFlags and the next acts on them.
 */
#include "comms/timekeeper/timekeeper.h"

#include <limits>

#include "platform/clock/clock.h"

namespace {

using i128 = __int128;

constexpr i64 kUnitsPerSecond = 10000000;
// The empty span: the largest span the keeper knows (364,000 days).
constexpr i64 kEmptySpan = 364000LL * 86400 * kUnitsPerSecond;

constexpr const char* kTimeFormat = "%d-%o-%Y %h:%M:%S.%03L.%C";
constexpr const char* kShortTimeFormat = "%h:%M:%S.%03L.%C";
constexpr const char* kSpanFormat = "%n%h:%M:%S.%03L.%C";

// The computer clock, read from the platform's wall clock.
CRealTime Now() {
  PLAT_WALLTIME w{};
  PLAT_CLOCK_WALL(&w);
  return CRealTime(u64(w.seconds) * CRealTime::kUnitsPerSecond + u64(w.microseconds) * 10u + CRealTime::kUnixEpoch);
}

// Products of times and rates need more than 64 bits (a reference a year old
// times 30000 does not fit); results are brought back here.
CRealTime TimeOf(i128 count) {
  if (count < 0) return CRealTime(0);
  if (count > i128(std::numeric_limits<u64>::max())) return CRealTime(std::numeric_limits<u64>::max());
  return CRealTime(u64(count));
}

CRealTimeSpan SpanOf(i128 span) {
  if (span > i128(std::numeric_limits<i64>::max())) return CRealTimeSpan(std::numeric_limits<i64>::max());
  if (span < i128(std::numeric_limits<i64>::min())) return CRealTimeSpan(std::numeric_limits<i64>::min());
  return CRealTimeSpan(i64(span));
}

// Times are unsigned, so a plain subtraction would wrap when b is the later one; here the result
// goes negative instead.
i128 Diff(const CRealTime& a, const CRealTime& b) { return i128(a.GetTime()) - i128(b.GetTime()); }

// The empty span marks a minimum not measured yet, so the first value of a run is taken whatever
// its size.
bool IsEmpty(const CRealTimeSpan& s) { return s.GetSpan() == kEmptySpan; }

std::string TimeText(const CRealTime& t, const char* format) { return t.Format(format, false); }
std::string SpanText(const CRealTimeSpan& s) { return s.Format(kSpanFormat); }

}  // namespace

CTimeKeeper::CTimeKeeper(CTimeCode::EFormat format)
    : m_Format(format), m_MinOvershoot(kEmptySpan), m_MinLag(kEmptySpan) {
  CLogRouter::m_pLogRouter->AddCaller(this, "Time Keeper", eLogError, true, nullptr);
}

CTimeKeeper::~CTimeKeeper() {
  // The router knows this keeper by its pointer, which has to be withdrawn before the object goes.
  CLogRouter::m_pLogRouter->RemoveCaller(this);
  m_Lock.Finish();
}

void CTimeKeeper::SetContinuityCheck(bool on) {
  CSimpleLockGuard guard(m_Lock);
  m_ContinuityCheck = on ? 1 : 0;
}

void CTimeKeeper::SetLagRunLimit(u32 limit) {
  CSimpleLockGuard guard(m_Lock);
  m_LagRunLimit = limit;
}

// The rate is always the keeper's own: the reference's format is unknown
// (rate 0/0) until the first reading.
i64 CTimeKeeper::FramePercent(u32 percent) const {
  const CTimeCode::SRate r = CTimeCode::GetFrameRate(m_Format);
  if (r.m_Numerator == 0) return 0;
  // Multiplying before dividing keeps the fraction: 10 percent at 25/1 is 40,000 units, or 4 ms.
  return i64(i128(percent) * kUnitsPerSecond * r.m_Denominator / r.m_Numerator / 100);
}

i64 CTimeKeeper::FramesToUnits(i64 frames) const {
  const CTimeCode::SRate r = CTimeCode::GetFrameRate(m_Format);
  if (r.m_Numerator == 0) return 0;
  // At 30000/1001, 30 frames give 10,010,000 units, or 1.001 s. A negative count gives a negative
  // distance.
  return i64(i128(frames) * kUnitsPerSecond * r.m_Denominator / r.m_Numerator);
}

void CTimeKeeper::SetReference(const CRealTime& t, const CTimeCode& tc) {
  m_ReferenceTime = t;
  m_ReferenceTimeCode = tc;
  // Sets both reset bits, since overshoots and lags measured against the old reference mean
  // nothing against the new one.
  m_ResetFlags = 0xFF;
}

bool CTimeKeeper::Wants(ELogBitmap level) const { return CLogRouter::m_pLogRouter->IsAnyBodyInterested(level, this); }

CTimeCode CTimeKeeper::GetTimeCode(const CRealTimeSpan& offset, CRealTimeSpan* span, CRealTime* time) const {
  CSimpleLockGuard guard(m_Lock);
  const CTimeCode::SRate r = CTimeCode::GetFrameRate(m_Format);
  const i128 s = i128(Now().GetTime()) + offset.GetSpan();
  const i128 elapsed = s - i128(m_ReferenceTime.GetTime());
  // Only whole frames count. At 25 fps, 1.05 s after the reference gives 26 frames; the frame
  // began at 1.04 s, so span receives 10 ms.
  const i128 frames = r.m_Denominator == 0 ? 0 : elapsed * r.m_Numerator / r.m_Denominator / kUnitsPerSecond;
  if (span || time) {
    const i128 start = i128(m_ReferenceTime.GetTime()) +
                       (r.m_Numerator == 0 ? 0 : frames * kUnitsPerSecond * r.m_Denominator / r.m_Numerator);
    if (time) *time = TimeOf(start);
    if (span) *span = SpanOf(s - start);
  }
  // Before the first reading the count is meaningless (unknown format); it
  // is kept to 32 bits without overflowing.
  return CTimeCode(m_ReferenceTimeCode.GetFormat(), i32(i64(i128(m_ReferenceTimeCode.GetFrame()) + frames)));
}

CRealTimeSpan CTimeKeeper::GetComputerClockOffset() const {
  CSimpleLockGuard guard(m_Lock);
  // Without a reference there is nothing to compare, so the offset is zero.
  if (m_ReferenceTime.GetTime() == 0) return CRealTimeSpan(0);
  i32 days = 0;
  u8 hours = 0, minutes = 0, seconds = 0, frames = 0;
  m_ReferenceTimeCode.GetAsDHMSF(days, hours, minutes, seconds, frames);
  const CTimeCode::SRate r = CTimeCode::GetFrameRate(m_Format);
  // The frame number becomes a fraction of a second: frame 10 at 30000/1001 is 333,666
  // microseconds, passed on below as 333 ms and 666 microseconds.
  const i64 micro = r.m_Numerator == 0 ? 0 : i64(frames) * 1000000 * r.m_Denominator / r.m_Numerator;
  _SYSTEMTIME st{};
  // Supplies the reference's date; the time of day is then overwritten with the timecode's.
  m_ReferenceTime.GetSystemTime(st, nullptr, false);
  st.wHour = hours;
  st.wMinute = minutes;
  st.wSecond = seconds;
  st.wMilliseconds = u16(micro / 1000);
  const CRealTime atTimeCode(st, u16(micro % 1000), false);
  // Whole days in the timecode are added afterwards, because the hour field holds only a time of
  // day.
  const i128 instant = i128(atTimeCode.GetTime()) + i128(days) * 86400 * kUnitsPerSecond;
  return SpanOf(instant - i128(m_ReferenceTime.GetTime()));
}

bool CTimeKeeper::SetTimeCode(const CTimeCode& tc, const CRealTimeSpan& latency) {
  CSimpleLockGuard guard(m_Lock);
  CLogRouter& log = *CLogRouter::m_pLogRouter;

  // Resets requested by the previous call are carried out before any return, so even a reading of
  // the wrong format uses them up.
  if (m_ResetFlags & 1) {
    m_OvershootCount = 0;
    m_MinOvershoot = CRealTimeSpan(kEmptySpan);
  }
  if (m_ResetFlags & 2) {
    m_LagCount = 0;
    m_MinLag = CRealTimeSpan(kEmptySpan);
  }
  m_ResetFlags = 0;

  if (tc.GetFormat() != m_Format) {
    log.Log(this, eLogError, "SetTimeCode: Wrong timecode format %s, expected %s",
            CTimeCode::GetFormatText(tc.GetFormat()).c_str(), CTimeCode::GetFormatText(m_Format).c_str());
    return false;
  }

  const CRealTime now = Now();
  // The reading is dated back by its latency, while the checks between calls use the undated now.
  const CRealTime t = TimeOf(i128(now.GetTime()) - latency.GetSpan());

  if (m_LastCallTime.GetTime() != 0) {
    // After a backward step the old reference instant is no longer comparable with now, so this
    // reading starts a new one.
    if (now.GetTime() < m_LastCallTime.GetTime()) {
      const CRealTime before = m_LastCallTime;
      m_LastCallTime = now;
      m_LastTimeCode = tc;
      SetReference(t, tc);
      log.Log(this, eLogError, "SetTimeCode: Computer clock running backwards from %s to %s",
              TimeText(before, kTimeFormat).c_str(), TimeText(now, kTimeFormat).c_str());
      return true;
    }
    const CRealTimeSpan dt = SpanOf(Diff(now, m_LastCallTime));
    const bool same = tc.GetFormat() == m_LastTimeCode.GetFormat() && tc.GetFrame() == m_LastTimeCode.GetFrame();
    // At 25 fps the limit is 4 ms. A different timecode that soon after the last call leaves the
    // reference alone, as its arrival says little about when it was valid. The gap is measured
    // from the previous call, even an ignored one, so a long burst is skipped throughout. A repeat
    // of the same timecode goes on to the checks below.
    if (dt.GetSpan() < FramePercent(m_RevisitThreshold) && !same) {
      m_LastCallTime = now;
      m_LastTimeCode = tc;
      // Ends the overshoot run but keeps the lag statistics.
      m_ResetFlags |= 1;
      if (Wants(eLogWarning))
        log.Log(this, eLogWarning,
                "SetTimeCode: Revisit function in %s with timecode %s, might be caused by burst of buffered timecodes",
                SpanText(dt).c_str(), tc.GetAsString().c_str());
      return true;
    }
  }

  m_LastCallTime = now;

  const bool lastValid = m_LastTimeCode.GetFormat() != CTimeCode::eFormatUnknown;
  // Frame 0 is exempt, so a wrap to the start of the count is not reported. A gap is only logged;
  // the reading is still used.
  if (m_ContinuityCheck && lastValid && tc.GetFrame() != 0 &&
      (tc.GetFormat() != m_LastTimeCode.GetFormat() || i64(m_LastTimeCode.GetFrame()) + 1 != i64(tc.GetFrame()))) {
    log.Log(this, eLogError, "SetTimeCode: Non-continuous timecode detected %s -> %s at time %s",
            m_LastTimeCode.GetAsString().c_str(), tc.GetAsString().c_str(), TimeText(t, kTimeFormat).c_str());
  }

  const bool initial = m_ReferenceTime.GetTime() == 0;
  // Needs the previous timecode, so m_LastTimeCode must not be overwritten before this test. An
  // equal frame is not a jump back.
  if (initial || (lastValid && tc.GetFrame() < m_LastTimeCode.GetFrame())) {
    m_LastTimeCode = tc;
    SetReference(t, tc);
    if (Wants(eLogInfo))
      log.Log(this, eLogInfo, "SetTimeCode: Setting %s reference timecode %s at time %s",
              initial ? "initial" : "jump-back", tc.GetAsString().c_str(), TimeText(t, kTimeFormat).c_str());
    return true;
  }

  m_LastTimeCode = tc;
  // With the reference at frame 1000 and 25 fps, frame 1050 is expected 2 s after the reference
  // time.
  const i128 expected =
      i128(m_ReferenceTime.GetTime()) + FramesToUnits(i64(tc.GetFrame()) - i64(m_ReferenceTimeCode.GetFrame()));

  // Delays only make readings late, so one that comes early shows that the reference lies too
  // late, and a single one is enough to move it.
  if (i128(t.GetTime()) < expected) {
    const CRealTimeSpan early = SpanOf(expected - i128(t.GetTime()));
    SetReference(t, tc);
    if (Wants(eLogInfo))
      log.Log(this, eLogInfo, "SetTimeCode: Bumping back reference timecode %s at time %s by %s",
              tc.GetAsString().c_str(), TimeText(t, kShortTimeFormat).c_str(), SpanText(early).c_str());
    return true;
  }

  const CRealTimeSpan d = SpanOf(i128(t.GetTime()) - expected);
  // From here on the reading is on time or late. The tolerance of 100 percent is one frame, 40 ms
  // at 25 fps.
  if (d.GetSpan() < FramePercent(m_OvershootTolerance)) {
    m_ResetFlags |= 1;  // the run of overshoots is over
  } else {
    ++m_OvershootCount;
    if (Wants(eLogDebug))
      log.Log(this, eLogDebug, "SetTimeCode: Overshoot of %s for timecode %s at time %s, count %d",
              SpanText(d).c_str(), tc.GetAsString().c_str(), TimeText(t, kShortTimeFormat).c_str(),
              int(m_OvershootCount));
    // Keeps the smallest overshoot of the run, the one least inflated by delay.
    if (IsEmpty(m_MinOvershoot) || d.GetSpan() < m_MinOvershoot.GetSpan()) m_MinOvershoot = d;
    if (m_OvershootCount >= m_OvershootRunLimit) {
      const CRealTimeSpan by = m_MinOvershoot;
      // If the tenth overshoot in a row completes a run of 50 to 90 ms, the reference time moves
      // 50 ms later; its timecode stays.
      m_ReferenceTime = TimeOf(i128(m_ReferenceTime.GetTime()) + by.GetSpan());
      m_ResetFlags = 0xFF;
      if (Wants(eLogWarning))
        log.Log(this, eLogWarning, "SetTimeCode: Bumping overshooted reference time by %s", SpanText(by).c_str());
      return true;
    }
  }

  // Smaller overshoots and those of an unfinished run both count here. One reading exactly on time
  // makes the minimum zero, and the reference then stays put.
  if (IsEmpty(m_MinLag) || d.GetSpan() < m_MinLag.GetSpan()) m_MinLag = d;
  ++m_LagCount;
  if (m_LagCount >= m_LagRunLimit) {
    const CRealTimeSpan by = m_MinLag;
    // This follows a slow drift of less than a frame: if each of 500 readings was at least 3 ms
    // late and the least late exactly that, the reference moves by 3 ms.
    m_ReferenceTime = TimeOf(i128(m_ReferenceTime.GetTime()) + by.GetSpan());
    m_ResetFlags = 0xFF;
    if (Wants(eLogInfo))
      log.Log(this, eLogInfo, "SetTimeCode: Bumping forward reference time by %s", SpanText(by).c_str());
  }
  return true;
}
