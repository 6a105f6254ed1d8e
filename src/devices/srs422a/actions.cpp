// SRS422A_CONTROL: the actions a player gives its VTR.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "devices/srs422a/internal.h"

using namespace srs422a;

namespace {

// Reverse play is sent as a reverse shuttle with this fixed speed byte, whatever negative speed
// was asked for.
constexpr u8 kReversePlaySpeed = 0x40;
// Stands in when the preferences hold a move speed of 0.
constexpr u8 kDefaultMoveSpeed = 20;

// The two bytes of the edit preset from the player's flags: 0x40 assemble,
// 0x10 video, 0x20 a further track, the low four bits audio channels.
void EditPresetBytes(u32 flags, u8 out[2]) {
  // Flags of 0 leave both bytes 0, which selects nothing.
  out[0] = out[1] = 0;
  if (flags == 0) return;
  // Assemble wins over video and drops the further track. Flags 0x33 give 0x54 and 0x03; flags
  // 0x41 give 0x20 and 0x01; audio alone, 0x03, gives 0x40 and 0x03.
  out[0] = (flags & 0x40) ? 0x20 : (flags & 0x10) ? 0x50 : 0x40;
  if ((flags & 0x20) && !(flags & 0x40)) out[0] |= 0x04;
  out[1] = u8(flags & 0x0F);
}

// The transport actions without data.
struct Plain {
  // One row holds all that an action without data needs; SRS422A_CONTROL searches these rows
  // before its switch.
  u32 action;
  u32 tag;
  u8 cmd2;
};
constexpr Plain kPlain[] = {
    {SRS422A_A_STOP, FOURCC("stop"), SRS422A_STOP},         {SRS422A_A_EJECT, FOURCC("ejct"), SRS422A_EJECT},
    {SRS422A_A_FAST_FWD, FOURCC("ffwd"), SRS422A_FAST_FWD}, {SRS422A_A_REWIND, FOURCC("rewi"), SRS422A_REWIND},
    {SRS422A_A_RECORD, FOURCC("reco"), SRS422A_RECORD},     {SRS422A_A_EDIT_ON, FOURCC("edon"), SRS422A_EDIT_ON},
    {SRS422A_A_EDIT_OFF, FOURCC("edit"), SRS422A_EDIT_OFF},
};

// Queues a transport command with a 1 where the two presets pass 0.
u8 Transport(SRS422A* c, u32 tag, u8 cmd2, const u8* data, u8 length, SRS422A_COMPLETION done, void* refcon) {
  return Queue(c, tag, SRS422A_TRANSPORT, cmd2, data, length, 1, done, refcon);
}

// Records a job that outlasts its command, with a deadline. It overwrites the completion of the
// previous job, so callers must have ended that job first.
void StartJob(SRS422A* c, u16 kind, u32 statusBit, u32 seconds, SRS422A_COMPLETION done, void* refcon) {
  SetStatus(c, c->status | statusBit);
  c->jobKind = kind;
  c->jobPhase = 1;
  c->jobCompletion = done;
  c->jobRefcon = refcon;
  c->jobDeadline = Deadline(0, seconds);
}

// Moves the tape by a number of frames, given in the speed argument: a shuttle towards the target,
// watched as a job.
u8 Move(SRS422A* c, f32 speed, SRS422A_COMPLETION done, void* refcon) {
  // Written as a negated comparison so that NaN is refused too; the limit keeps the cast to i32 in
  // range.
  if (!(std::fabs(speed) < 1e9f)) return 0;
  const i32 frames = i32(speed);
  // The cast drops fractions, so a speed of 0.9 is no move and is refused before the running job
  // is touched.
  if (frames == 0 || (c->status & (SRS422A_ST_LOCAL | SRS422A_ST_TAPE_OUT))) return 0;
  // Without a known position there is no target to stop at.
  if (c->position == SMPTE_INVALID) return 0;
  EndJob(c, SRS422A_ERR_ENDED);
  // Ending a job can run its completion, which may kill the controller, so this is tested before
  // going on.
  if (c->killed) return 0;
  SMPTERec target = c->position;
  SMPTE_TIMEADD(&target, frames);
  const u8 byte = c->prefs.moveSpeed ? c->prefs.moveSpeed : kDefaultMoveSpeed;
  // No completion goes with the command: done belongs to the job and must not be called when the
  // shuttle is merely sent.
  if (!Transport(c, FOURCC("shut"), frames > 0 ? SRS422A_SHUTTLE_FWD : SRS422A_SHUTTLE_REV, &byte, 1, nullptr,
                 nullptr))
    return 0;
  c->target = target;
  // Two seconds a frame; a day's worth at most.
  const u32 count = u32(std::abs(i64(frames)));
  // A move of -10 frames gets 20 seconds. The cap applies before the doubling, so the product
  // stays well within a u32.
  StartJob(c, SRS422A_JOB_MOVE, SRS422A_ST_MOVING, 2 * (count < 24u * 3600u * 60u ? count : 24u * 3600u * 60u), done,
           refcon);
  return 1;
}

u8 Cue(SRS422A* c, const void* data, SRS422A_COMPLETION done, void* refcon) {
  if (!data || (c->status & (SRS422A_ST_LOCAL | SRS422A_ST_TAPE_OUT))) return 0;
  EndJob(c, SRS422A_ERR_ENDED);
  if (c->killed) return 0;
  c->cueInProgress = 0;
  c->cueSeen = 0;
  std::memcpy(&c->target, data, sizeof(SMPTERec));
  // Already at the target: nothing is sent, and done is called before this function returns.
  if (SameTime(c->target, c->position)) {
    if (done) done(0, refcon);
    return 1;
  }
  u8 bcd[4];
  _SRS422A_TC2BCD(&c->target, bcd);
  if (!Transport(c, FOURCC("sear"), SRS422A_CUE_DATA, bcd, 4, nullptr, nullptr)) return 0;
  // The cue has 20 seconds, however far away the target is.
  StartJob(c, SRS422A_JOB_CUE, SRS422A_ST_CUEING, 20, done, refcon);
  return 1;
}

}  // namespace

// Answers 0 when the action is refused. Plain actions are queued from the table; the switch
// handles those that need data, a speed or a job.
u8 SRS422A_CONTROL(SRS422A* c, u32 action, f32 speed, const void* data, SRS422A_COMPLETION done, void* refcon) {
  if (!c || c->killed || c->captured || action == SRS422A_A_NONE || action >= SRS422A_A_COUNT) return 0;
  Hold hold(c);
  // Transport actions end the running job first.
  if (action <= SRS422A_A_RECORD || action == SRS422A_A_ABORT) {
    EndJob(c, SRS422A_ERR_ENDED);
    if (c->killed) return 0;
  }
  for (const Plain& p : kPlain)
    if (p.action == action) return Transport(c, p.tag, p.cmd2, nullptr, 0, done, refcon);
  const u8 zero = 0;
  switch (action) {
    case SRS422A_A_PLAY:
      if (speed >= 0) return Transport(c, FOURCC("play"), SRS422A_PLAY, nullptr, 0, done, refcon);
      return Transport(c, FOURCC("play"), SRS422A_SHUTTLE_REV, &kReversePlaySpeed, 1, done, refcon);
    case SRS422A_A_STILL:
      // Still is a forward shuttle at speed 0.
      return Transport(c, FOURCC("stil"), SRS422A_SHUTTLE_FWD, &zero, 1, done, refcon);
    case SRS422A_A_SHUTTLE: {
      if (speed == 0) return Transport(c, FOURCC("shut"), SRS422A_SHUTTLE_FWD, &zero, 1, done, refcon);
      // NaN fails this test as well and is refused.
      if (!(speed >= -100.0f && speed <= 100.0f)) return 0;
      // The player layer's speed s runs at s^2/625 times play speed (25 is
      // play speed, 100 sixteen times); the deck is sent that rate.
      u8 bytes[2];
      // Speed 50 gives 2500 / 625, four times play speed. Squaring loses the sign, so the
      // direction is chosen by the command below.
      const u32 n = SRS422A_RATE_SPEED(speed * speed / 625.0f, bytes);
      return Transport(c, FOURCC("shut"), speed > 0 ? SRS422A_SHUTTLE_FWD : SRS422A_SHUTTLE_REV, bytes, u8(n), done,
                       refcon);
    }
    case SRS422A_A_MOVE:
      return Move(c, speed, done, refcon);
    case SRS422A_A_CUE:
      return Cue(c, data, done, refcon);
    case SRS422A_A_ABORT:
      // The running job was already ended above, so nothing is left to send.
      return 1;
    case SRS422A_A_PRESET_TIME: {
      if (!data) return 0;
      SMPTERec t;
      std::memcpy(&t, data, sizeof t);
      // The new position is taken over before the deck is told; the controller may be killed on
      // the way, hence the test that follows.
      SetPosition(c, t);
      if (c->killed) return 0;
      c->presetHold = Deadline(60, 0);
      u8 bcd[4];
      _SRS422A_TC2BCD(&t, bcd);
      return Queue(c, FOURCC("prtc"), SRS422A_PRESET, SRS422A_TIME_PRESET, bcd, 4, 0, done, refcon);
    }
    case SRS422A_A_EDIT_PRESET: {
      if (!data) return 0;
      u32 flags;
      std::memcpy(&flags, data, sizeof flags);
      u8 bytes[2];
      EditPresetBytes(flags, bytes);
      return Queue(c, FOURCC("prtc"), SRS422A_PRESET, SRS422A_EDIT_PRESET, bytes, 2, 0, done, refcon);
    }
    default:
      return 0;
  }
}
