// The simulation player: a device without hardware whose position moves with
// the framework clock. Types 14, 6 and 3 keep no open-clip records; every
// other type lets the layer keep its play clips and one record clip.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "core/mem/mem.h"
#include "core/msg/msg.h"
#include "core/str/str.h"
#include "player/qlx/internal.h"

namespace {

// Turns transport commands into a position that follows the clock. The control procedure sets the
// rate and status bits and takes a new start point; each idle message then lets Motion work out
// the position from that start point, the elapsed time and the rate. Both work on the DummyState
// held in driverState, so the open message has to come before either has any effect. An accepted
// command is completed before the control procedure returns, while the motion it started runs on
// through later idle calls.
struct DummyState {
  ZKT startTime;         // framework time of the last change of motion
  // Position that belongs to startTime. Restart copies it from the status, while opening for
  // record sets it to 0.
  SMPTERec startPosition;
  f64 rate;              // frames of position per frame of time
  u32 ejectDeadline;     // ticks, 0 none
};

DummyState* State(QLX_DEV* dev) { return static_cast<DummyState*>(dev->driverState); }

bool KeepsNoClips(const QLX_DEV* dev) { return dev->setup.type == 14 || dev->setup.type == 6 || dev->setup.type == 3; }

void Log(const char* what, const u8* text) { ZK_CORE_ERROR(PStr(what), 0, text); }

// Call after any change to status.position, since the position is copied from there. A new rate
// without a restart would be applied to the time already elapsed as well.
void Restart(QLX_DEV* dev, const ZKT& now) {
  State(dev)->startPosition = dev->status.position;
  State(dev)->startTime = now;
}

// Bits named in neither mask keep their state. A bit in both masks ends up set, as clearing comes
// first.
void Bits(QLX_DEV* dev, u32 set, u32 clear) {
  for (u32 b : {QLX_ST_PLAYING, QLX_ST_STILL, QLX_ST_SHUTTLING, QLX_ST_RECORDING}) {
    if (clear & b) _QLX_DEV_MODIFY_STATUS(dev, 0, b, 0);
    if (set & b) _QLX_DEV_MODIFY_STATUS(dev, 0, b, 1);
  }
}

// Null when no record clip is open, so callers must test the result.
QLX_OPENCLIP* RecordClip(QLX_DEV* dev) {
  for (QLX_OPENCLIP* c = dev->clips; c; c = c->next)
    if (c->record) return c;
  return nullptr;
}

i64 Frames(SMPTERec t) { return SMPTE_TIME2FRAMES(&t); }

// Signed frames from b to a.
i64 FramesBetween(const ZKT& a, const ZKT& b) {
  ZKD diff{};
  i32 order = ZKT_COMPARE(&a, &b, &diff);
  i64 f = ZKD_TO_FRAMES(&diff);
  // The order gives the sign, the difference only the size.
  return order < 0 ? -f : f;
}

// Recomputes from the start point instead of adding to the last position, so irregular idle calls
// build up no rounding error.
void Motion(QLX_DEV* dev) {
  DummyState* s = State(dev);
  // The deadline is cleared first, so the condition is changed once per eject.
  if (s->ejectDeadline && _QLX_PASSED(s->ejectDeadline)) {
    s->ejectDeadline = 0;
    _QLX_DEV_MODIFY_DEV_STATUS(dev, QLX_COND_NO_MEDIA, 0);
  }
  if (dev->followDevice && (dev->status.status & QLX_ST_PLAYING)) {
    QLX_DEV* other = _QLX_DEV_FIND(nullptr, dev->followDevice, 0);
    // A device following itself would add the offset to its own position at each idle.
    if (other && other != dev) {
      SMPTERec p = other->status.position;
      SMPTE_TIMEADD(&p, dev->followOffset);
      if (p != dev->status.position) {
        dev->status.position = p;
        dev->statusChanged = 1;
      }
    }
    // While following, the device's own rate is not applied, even if the other device isn't found.
    return;
  }
  if (s->rate == 0) return;
  ZKT now{};
  ZKT_GET(&now);
  // At rate 0.04, 20 frames give 0.8 and so no movement yet, 30 give 1.2 and so one frame. The
  // fraction isn't lost, because startTime stays put.
  i64 delta = i64(f64(FramesBetween(now, s->startTime)) * s->rate);  // truncated toward zero
  i64 target = Frames(s->startPosition) + delta;
  bool limit = false;
  SMPTERec pos;
  // Only the limit in the direction of travel counts. With in at 100, a start at 110 and a delta
  // of -16, the target 94 becomes 100 and motion stops. A position beyond out can still be wound
  // back.
  if (delta < 0 && target < Frames(dev->status.in)) {
    pos = dev->status.in;
    limit = true;
  } else if (delta >= 0 && target > Frames(dev->status.out)) {
    pos = dev->status.out;
    limit = true;
  } else {
    pos = SMPTE_FRAMES2TIME(u32(target));
  }
  // At a limit the code goes on even if the position is unchanged, otherwise the motion bits and
  // the rate would never be reset.
  if (!limit && pos == dev->status.position) return;
  dev->status.position = pos;
  if (limit) {
    Bits(dev, 0, QLX_ST_PLAYING | QLX_ST_STILL | QLX_ST_SHUTTLING);
    s->rate = 0;
    Restart(dev, now);
  }
  dev->statusChanged = 1;
}

void Describe(QLX_DEV* dev, DEVDESC* d) {
  STR_COPY(d->shownName, PStr("Simulation Player/Recorder"));
  if (KeepsNoClips(dev)) {
    d->capabilities = 0x5C5;
    d->clipFlags = QLX_CLIPF_RECORDS;
    d->kindFlags = QLX_KIND_EJECT;
    d->maxPlayClips = d->maxRecordClips = 0;
  } else {
    d->capabilities = 0x425;
    d->clipFlags = QLX_CLIPF_RECORDS | QLX_CLIPF_RECORD_CLIPS;
    d->maxPlayClips = 20;
    d->maxRecordClips = 1;
  }
}

}  // namespace

u32 _QLX_DEV_MAIN_DUMMY(QLX_DEV* dev, i16 message, void* data) {
  switch (message) {
    case QLX_MAIN_OPEN: {
      SMPTERec last = 0;
      SMPTE_TIMEADD(&last, -1);
      dev->status.out = last;
      // State from an earlier open is kept. If allocation fails the open returns 0, and the null
      // test in the control procedure then refuses commands.
      if (!dev->driverState) dev->driverState = MEM_NEW_PTR(sizeof(DummyState), 0);
      return dev->driverState ? 1 : 0;
    }
    case QLX_MAIN_CLOSE:
      MEM_DISPOSE_PTR(&dev->driverState);
      return 1;
    case QLX_MAIN_IDLE:
      if (dev->driverState) Motion(dev);
      return 1;
    case QLX_MAIN_RESTART:
      return 1;
    case QLX_MAIN_DESCRIBE:
      Describe(dev, static_cast<DEVDESC*>(data));
      return 1;
    default:
      return 0;
  }
}

// Returns 0, without calling the end routine, when there is no state, when an open for play has no
// clip, or when the command is unknown.
u8 _QLX_DEV_CONTROL_DUMMY(QLX_DEV* dev, ACTION* a) {
  DummyState* s = State(dev);
  if (!s) return 0;
  ZKT now{};
  ZKT_GET(&now);
  DEVSTATUS& st = dev->status;
  void* data = nullptr;
  u32 dataSize = 0;
  // Declared outside the switch because data may still point to it in the end call below.
  CLIPSPEC closed;
  switch (a->command) {
    case QLX_CMD_OPEN_PLAY:
      if (!a->clip) return 0;
      _QLX_DEV_MODIFY_DEV_STATUS(dev, QLX_COND_NO_MEDIA, 0);
      // Without an in point the current position is kept.
      if ((a->clipSpec.flags & QLX_CLIP_SELECTION) && (a->clipSpec.selection.flags & QLX_SEL_IN)) {
        st.position = a->clipSpec.selection.in;
        dev->statusChanged = 1;
      }
      Log("[QLX] Simulation VTR: Open for Play", a->clipSpec.name);
      Log("[QLX] Simulation VTR: Open for Play", dev->setup.name);
      s->rate = 0;
      Restart(dev, now);
      break;
    case QLX_CMD_CLOSE_PLAY:
      break;
    case QLX_CMD_FFD:
    case QLX_CMD_REW:
    case QLX_CMD_SHUTTLE: {
      f32 speed = a->command == QLX_CMD_FFD ? 100.0f : a->command == QLX_CMD_REW ? -100.0f : a->speed;
      if (speed != 0) {
        // Marks when shuttling began; a speed change during a shuttle leaves it alone.
        if (!(st.status & QLX_ST_SHUTTLING)) st.time2 = now.time;
        // Quadratic curve that keeps the sign: speed 25 gives rate 1, 50 gives 4, 100 gives 16 and
        // -100 gives -16.
        s->rate = f64(speed) * f64(speed) / 625.0 * (speed < 0 ? -1 : 1);
        Bits(dev, QLX_ST_SHUTTLING, QLX_ST_PLAYING | QLX_ST_STILL);
      } else {
        s->rate = 0;
        Bits(dev, QLX_ST_STILL, QLX_ST_PLAYING | QLX_ST_SHUTTLING);
      }
      st.speed = speed;
      dev->statusChanged = 1;
      Restart(dev, now);
      break;
    }
    case QLX_CMD_PLAY:
      _QLX_DEV_MODIFY_DEV_STATUS(dev, QLX_COND_NO_MEDIA, 0);
      Bits(dev, QLX_ST_PLAYING, QLX_ST_STILL | QLX_ST_SHUTTLING);
      st.time2 = now.time;
      s->rate = 1.0;
      dev->statusChanged = 1;
      Restart(dev, now);
      break;
    case QLX_CMD_STOP:
      Bits(dev, 0, QLX_ST_RECORDING | QLX_ST_PLAYING | QLX_ST_STILL | QLX_ST_SHUTTLING);
      _QLX_DEV_MODIFY_DEV_STATUS(dev, QLX_COND_NO_MEDIA, 0);
      s->rate = 0;
      Restart(dev, now);
      break;
    case QLX_CMD_STILL:
      _QLX_DEV_MODIFY_DEV_STATUS(dev, QLX_COND_NO_MEDIA, 0);
      Bits(dev, QLX_ST_STILL, QLX_ST_PLAYING | QLX_ST_SHUTTLING);
      s->rate = 0;
      Restart(dev, now);
      break;
    case QLX_CMD_STEP:
      // The rate is untouched, so a moving device carries on from the stepped position.
      SMPTE_TIMEADD(&st.position, a->arg16);
      dev->statusChanged = 1;
      Restart(dev, now);
      break;
    case QLX_CMD_GOTO:
      if (a->selection.flags & QLX_SEL_POSITION) {
        // Must be read before Bits changes the status. Without both conditions the device goes to
        // still at the new position.
        bool keep = (st.status & QLX_ST_PLAYING) && (a->selection.flags & QLX_SEL_KEEP_PLAYING);
        st.position = a->selection.position;
        s->rate = keep ? 1.0 : 0.0;
        Bits(dev, keep ? QLX_ST_PLAYING : QLX_ST_STILL, (keep ? QLX_ST_STILL : QLX_ST_PLAYING) | QLX_ST_SHUTTLING);
        dev->statusChanged = 1;
        Restart(dev, now);
      }
      break;
    case QLX_CMD_SELECT:
      Bits(dev, QLX_ST_STILL, QLX_ST_PLAYING | QLX_ST_SHUTTLING);
      s->rate = 0;
      Restart(dev, now);
      if (a->clip) Log("[QLX] Simulation VTR: Clip Select", a->clip->clipSpec.name);
      break;
    case QLX_CMD_OPEN_RECORD:
      _QLX_DEV_MODIFY_DEV_STATUS(dev, QLX_COND_NO_MEDIA, 0);
      if (a->clip) {
        Str255 text;
        STR_COPY(text, PStr("\""));
        STR_ADD(text, a->clipSpec.name);
        STR_ADD(text, PStr("\""));
        if (a->clipSpec.selection.flags & QLX_SEL_OUT) {
          Str255 tc;
          SMPTE_TIME2STRING(&a->clipSpec.selection.out, tc, 1);
          STR_ADD(text, PStr("\" Max: "));
          STR_ADD(text, tc);
        }
        STR_ADD(text, PStr(" @ "));
        STR_ADD(text, dev->setup.name);
        Log("[QLX] Simulation VTR: Open for Record", text);
      }
      s->rate = 0;
      s->startPosition = 0;
      s->startTime = now;
      break;
    case QLX_CMD_RECORD_ON: {
      Bits(dev, QLX_ST_RECORDING, QLX_ST_STILL | QLX_ST_SHUTTLING);
      st.time2 = now.time;
      dev->statusChanged = 1;
      // Types 14, 6 and 3 keep no record clip: the motion alone.
      if (QLX_OPENCLIP* c = RecordClip(dev)) {
        c->clipSpec.selection.in = now.time;
        c->in = now.time;
        // Points into the open clip itself, whose in point is a clock time, not a tape position.
        data = &c->clipSpec;
        dataSize = sizeof(CLIPSPEC);
      }
      s->rate = 1.0;
      // Only the time is restarted: counting goes on from startPosition, which is 0 straight after
      // an open for record. Fifty frames later the position is 50.
      s->startTime = now;
      Log("[QLX] Simulation VTR: Start Record", dev->setup.name);
      break;
    }
    case QLX_CMD_RECORD_OFF: {
      if (QLX_OPENCLIP* c = RecordClip(dev)) {
        c->clipSpec.selection.out = now.time;
        c->out = now.time;
        data = &c->clipSpec;
        dataSize = sizeof(CLIPSPEC);
      }
      Bits(dev, 0, QLX_ST_RECORDING | QLX_ST_STILL | QLX_ST_SHUTTLING);
      s->rate = 0;
      Restart(dev, now);
      Log("[QLX] Simulation VTR: Stop Record", dev->setup.name);
      break;
    }
    case QLX_CMD_CLOSE_RECORD: {
      _QLX_DEV_MODIFY_DEV_STATUS(dev, QLX_COND_NO_MEDIA, 1);
      // A clip named by the action takes precedence over the device's record clip.
      QLX_OPENCLIP* c = a->clip ? a->clip : RecordClip(dev);
      if (c) {
        // Replaces the whole flag word, so other selection flags are dropped.
        c->clipSpec.selection.flags = QLX_SEL_IN | QLX_SEL_OUT;
        closed = c->clipSpec;  // the record goes away in the end call
        data = &closed;
        dataSize = sizeof(CLIPSPEC);
        a->clip = c;
      }
      s->rate = 0;
      s->startTime = now;
      Log("[QLX] Simulation VTR: Close Record", dev->setup.name);
      break;
    }
    case QLX_CMD_EJECT:
      s->ejectDeadline = _QLX_TICKS() + 10 * QLX_TICKS_PER_SECOND;
      // 0 means no deadline, so a sum of ticks plus 600 that wraps to exactly 0 is moved on by one
      // tick.
      if (s->ejectDeadline == 0) s->ejectDeadline = 1;
      break;
    case QLX_CMD_FOLLOW:
      // Bytes 0 to 3 hold the device and 4 to 7 the offset; copying avoids any alignment demand on
      // arg8. Device 0 ends following.
      std::memcpy(&dev->followDevice, a->arg8, 4);
      std::memcpy(&dev->followOffset, a->arg8 + 4, 4);
      break;
    case QLX_CMD_SET_POINTS:
      if (a->selection.flags & QLX_SEL_OUT) st.out = a->selection.out;
      if (a->selection.flags & QLX_SEL_IN) st.in = a->selection.in;
      if (a->selection.flags & QLX_SEL_POSITION) st.position = a->selection.position;
      dev->statusChanged = 1;
      // The rate stays, so a running device continues from the position now in the status.
      Restart(dev, now);
      break;
    default:
      return 0;
  }
  // Shared completion for every accepted command, with result 0; data stays null unless a record
  // command supplied a clip.
  _QLX_DEV_CONTROL_END(dev, 0, a->clipRef, data, dataSize);
  return 1;
}
