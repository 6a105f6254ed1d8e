// The time keeper: turns a stream of received timecodes (from a master clock
// or a timecode reader) into a continuous clock. It keeps one reference pair,
// a computer-clock instant and the timecode valid at that instant, and runs
// the computer clock forward from it at the keeper's frame rate. Early
// readings pull the reference back at once, late ones only after a run of
// them, jumps back start a new reference, and bursts of buffered readings are
// ignored. Every call takes the keeper's own lock, so any thread may call.
//
// The computer clock is the platform's wall clock, so a test's fake clock
// drives the keeper.
#pragma once

#include "core/base/base.h"
#include "core/classes/locks.h"
#include "core/classes/logrouter.h"
#include "core/classes/realtime.h"

class CTimeKeeper {
 public:
  // Registers with the log router as "Time Keeper", level Error on.
  explicit CTimeKeeper(CTimeCode::EFormat format);
  virtual ~CTimeKeeper();
  CTimeKeeper(const CTimeKeeper&) = delete;
  CTimeKeeper& operator=(const CTimeKeeper&) = delete;

  // Takes one reading that was valid latency ago. False (and nothing taken)
  // when its format is not the keeper's; true otherwise, also when the
  // reading only produced a warning.
  bool SetTimeCode(const CTimeCode& tc, const CRealTimeSpan& latency);
  // The timecode at now + offset. time (when given) receives the instant the
  // frame began, span the time from then to now + offset. Before the first
  // reading the result has the unknown format.
  CTimeCode GetTimeCode(const CRealTimeSpan& offset, CRealTimeSpan* span, CRealTime* time) const;
  // How far the timecode clock (read as the local time of day on the
  // reference's date) is ahead of the computer clock at the reference.
  CRealTimeSpan GetComputerClockOffset() const;

  // The house clock's tuning for a network master: no continuity check and
  // a shorter lag run.
  void SetContinuityCheck(bool on);
  void SetLagRunLimit(u32 limit);

  CTimeCode::EFormat GetFormat() const { return m_Format; }

 private:
  // 100 ns units per frame scaled by percent / 100, at the keeper's rate.
  i64 FramePercent(u32 percent) const;
  // The instant of a frame count away from the reference time.
  i64 FramesToUnits(i64 frames) const;
  void SetReference(const CRealTime& t, const CTimeCode& tc);
  bool Wants(ELogBitmap level) const;

  CTimeCode::EFormat m_Format;
  CRealTime m_ReferenceTime;  // 0: no reference yet
  CTimeCode m_ReferenceTimeCode;
  CRealTime m_LastCallTime;  // 0: never called
  CTimeCode m_LastTimeCode;
  u32 m_OvershootCount = 0;
  CRealTimeSpan m_MinOvershoot;
  u32 m_LagCount = 0;
  CRealTimeSpan m_MinLag;
  u16 m_ResetFlags = 0;  // bit 0 overshoot run, bit 1 lag statistics
  u32 m_RevisitThreshold = 10;     // percent of a frame
  u32 m_OvershootTolerance = 100;  // percent of a frame
  u32 m_OvershootRunLimit = 10;
  u32 m_LagRunLimit = 500;
  u8 m_ContinuityCheck = 1;
  CSimpleLock m_Lock{true, 0};
};
