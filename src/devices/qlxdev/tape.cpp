// The VTR player over the 9-pin protocol: device type 6 as a driver pair of
// the player layer on an SRS422A controller.
#include <cstring>

#include "core/str/str.h"
#include "devices/qlxdev/qlxdev.h"
#include "devices/srs422a/srs422a.h"

namespace {

SRS422A* Handle(QLX_DEV* dev) { return static_cast<SRS422A*>(dev->driverState); }

// Timing defaults of a VTR: only the named field of each entry changes.
void TimingDefaults(DEVTIMING* t) {
  // Frames sit in the top byte, so the mask clears bits 24 to 31 and keeps the rest: 16 frames
  // puts 0x10 there.
  auto frames = [](SMPTERec* v, u32 f) { *v = (*v & ~0xFF000000u) | (f << 24); };
  frames(&t->playLatency, 16);
  frames(&t->recStartLatency, 6);
  frames(&t->recStopLatency, 6);
  // Minutes are the six bits from bit 8. 2 << 8 is 0x200, two minutes, and hours, seconds and
  // frames stay as they were.
  t->searchDuration = (t->searchDuration & ~0x3F00u) | (2u << 8);
}

void Describe(DEVDESC* d) {
  d->kindFlags = QLX_KIND_EJECT;
  d->capabilities = 0x1C7;
  d->clipFlags = 0x11;
  d->maxPlayClips = 0;
  d->maxRecordClips = 1;
  STR_COPY(d->shownName, PStr("VTR via RS422 Protocol"));
}

u32 Open(QLX_DEV* dev, DEVSETUP* setup) {
  // A second open replaces the controller rather than leave one polling.
  if (Handle(dev)) {
    SRS422A* old = Handle(dev);
    // The field is cleared before the kill, so a command that comes in meanwhile finds no
    // controller and is refused.
    dev->driverState = nullptr;
    SRS422A_KILL(&old);
  }
  dev->driverState = SRS422A_NEW(setup->driver, _QLX_DEV_SRS422A_HOOK, dev);
  // One frame back from zero gives the out point just before 00:00:00:00, the same start the
  // emulator devices get.
  SMPTERec last = 0;
  SMPTE_TIMEADD(&last, -1);
  dev->status.out = last;
  dev->statusChanged = 1;
  // The device starts offline, even when no controller could be made. A later status report
  // without SRS422A_ST_OFFLINE clears the bit.
  _QLX_DEV_MODIFY_DEV_STATUS(dev, QLX_COND_OFFLINE, 1);
  return dev->driverState ? 1 : 0;
}

// Answers 0 when there was nothing to close, so closing twice does no harm. The local copy keeps
// the controller reachable for the kill once driverState is null.
u32 Close(QLX_DEV* dev) {
  SRS422A* h = Handle(dev);
  if (!h) return 0;
  dev->driverState = nullptr;
  SRS422A_KILL(&h);
  return 1;
}

// The status word's bits, in the order they are applied.
struct WordBit {
  u32 word;
  u32 bit;
  // True sends the bit to the device's condition word, false to its transport status word; the
  // status report picks the setter by this.
  bool condition;
};
constexpr WordBit kWordBits[] = {
    {SRS422A_ST_LOCAL, QLX_COND_LOCAL, true},      {SRS422A_ST_OFFLINE, QLX_COND_OFFLINE, true},
    {SRS422A_ST_TAPE_OUT, QLX_COND_NO_MEDIA, true}, {SRS422A_ST_PLAY, QLX_ST_PLAYING, false},
    {SRS422A_ST_SHUTTLE, QLX_ST_SHUTTLING, false},  {SRS422A_ST_STILL, QLX_ST_STILL, false},
    {SRS422A_ST_REWIND, 32, false},                 {SRS422A_ST_FAST_FWD, 64, false},
    {SRS422A_ST_MOVING, 128, false},                {SRS422A_ST_CUEING, 256, false},
    {SRS422A_ST_STOP, QLX_ST_IDLE, false},          {SRS422A_ST_RECORD, QLX_ST_RECORDING, false},
};

}  // namespace

u32 _QLX_DEV_MAIN_TAPE(QLX_DEV* dev, i16 message, void* data) {
  switch (message) {
    case QLX_MAIN_OPEN:
      // Without a setup the message only asks whether a controller is there; none is made or
      // replaced.
      if (!data) return Handle(dev) ? 1 : 0;
      return Open(dev, static_cast<DEVSETUP*>(data));
    case QLX_MAIN_CLOSE:
      return Close(dev);
    case QLX_MAIN_IDLE:
      if (!Handle(dev)) return 0;
      SRS422A_IDLE(Handle(dev));
      return 1;
    case QLX_MAIN_DEFAULTS: {
      // Without data the defaults go into the device's own setup, the one a restart opens from.
      DEVSETUP* setup = data ? static_cast<DEVSETUP*>(data) : &dev->setup;
      TimingDefaults(&setup->timing);
      SRS422A_INIT_PREFS(setup->driver);
      return 1;
    }
    case QLX_MAIN_DIALOG:
      // Answers 0 until the host-address dialog exists.
      return data ? SRS422A_EDIT_PREFS(static_cast<DEVSETUP*>(data)->driver) : 0;
    case QLX_MAIN_RESTART:
      // The running action is aborted while the controller still exists. Close may answer 0 here;
      // the open follows anyway, so a restart also starts a device that had no controller.
      if (Handle(dev)) SRS422A_CONTROL(Handle(dev), SRS422A_A_ABORT, 0, nullptr, nullptr, nullptr);
      _QLX_DEV_MAIN_TAPE(dev, QLX_MAIN_CLOSE, nullptr);
      return _QLX_DEV_MAIN_TAPE(dev, QLX_MAIN_OPEN, &dev->setup);
    case QLX_MAIN_DESCRIBE:
      Describe(data ? static_cast<DEVDESC*>(data) : &dev->desc);
      return 1;
    case QLX_MAIN_ABORT:
      if (!Handle(dev)) return 0;
      return SRS422A_CONTROL(Handle(dev), SRS422A_A_ABORT, 0, nullptr, nullptr, nullptr);
    default:
      return 0;
  }
}

// The switch only picks the controller action with its value and data; the one call at the end
// sends it. A 0 returned before that means nothing was sent, and the completion does not come for
// it.
u8 _QLX_DEV_CONTROL_TAPE(QLX_DEV* dev, ACTION* a) {
  SRS422A* h = Handle(dev);
  if (!h || a->command < QLX_CMD_FFD || a->command > QLX_CMD_SET_POINTS) return 0;
  // Read before the switch changes the bit, so the cases see the state that earlier commands left.
  const bool armed = dev->status.status & QLX_ST_EDIT_ARMED;
  u32 action = 0;
  f32 value = 0;
  const void* data = nullptr;
  // A local that data may point to, so that pointer is good only until this function returns.
  u32 preset = 0;
  switch (a->command) {
    case QLX_CMD_FFD: action = SRS422A_A_FAST_FWD; break;
    case QLX_CMD_REW: action = SRS422A_A_REWIND; break;
    case QLX_CMD_PLAY:
      action = SRS422A_A_PLAY;
      value = a->speed;
      break;
    case QLX_CMD_STOP:
      // Stop also disarms, so a Record On after it is a plain record and not an edit.
      _QLX_DEV_MODIFY_STATUS(dev, 0, QLX_ST_EDIT_ARMED, 0);
      action = SRS422A_A_STOP;
      break;
    case QLX_CMD_STILL: action = SRS422A_A_STILL; break;
    case QLX_CMD_SHUTTLE:
      action = SRS422A_A_SHUTTLE;
      value = a->speed;
      break;
    case QLX_CMD_STEP:
      action = SRS422A_A_MOVE;
      value = f32(a->arg16);
      break;
    case QLX_CMD_GOTO:
      // A Goto without a position has no target to cue to and is refused.
      if (!(a->selection.flags & QLX_SEL_POSITION)) return 0;
      action = SRS422A_A_CUE;
      data = &a->selection.position;
      break;
    case QLX_CMD_OPEN_RECORD:
      // Armed from here on: the next Record On becomes Edit On, and Record Off becomes Edit Off
      // instead of a Stop.
      _QLX_DEV_MODIFY_STATUS(dev, 0, QLX_ST_EDIT_ARMED, 1);
      // 64 assemble; 31 insert of video and audio channels 1 to 4.
      preset = (a->clipSpec.flags & 0x400) ? 64 : 31;
      action = SRS422A_A_EDIT_PRESET;
      data = &preset;
      break;
    case QLX_CMD_RECORD_ON: action = armed ? SRS422A_A_EDIT_ON : SRS422A_A_RECORD; break;
    case QLX_CMD_RECORD_OFF: action = armed ? SRS422A_A_EDIT_OFF : SRS422A_A_STOP; break;
    case QLX_CMD_CLOSE_RECORD:
      if (armed) _QLX_DEV_MODIFY_STATUS(dev, 0, QLX_ST_EDIT_ARMED, 0);
      // 0 carries none of the assemble or insert bits that opening the record clip sent.
      preset = 0;
      action = SRS422A_A_EDIT_PRESET;
      data = &preset;
      break;
    case QLX_CMD_EJECT: action = SRS422A_A_EJECT; break;
    case QLX_CMD_SET_POINTS:
      // The position goes out whatever the selection's flags say.
      action = SRS422A_A_PRESET_TIME;
      data = &a->selection.position;
      break;
    default:
      return 0;
  }
  // The action itself travels as the refcon, which is how the completion knows what to end.
  return SRS422A_CONTROL(h, action, value, data, _QLX_DEV_CONTROL_TAPE_COMPLETION, a);
}

void _QLX_DEV_CONTROL_TAPE_COMPLETION(i32 error, void* refcon) {
  // The action may have gone since it was sent, so its existence is tested before any of its
  // fields is read.
  ACTION* a = static_cast<ACTION*>(refcon);
  // Only the action this completion belongs to, while it still runs.
  if (!_QLX_ACTION_EXISTS(a) || !a->dev || a->dev->current != a || !a->busy) return;
  _QLX_DEV_CONTROL_END(a->dev, error ? QLX_ERR_VTR : 0, a->clipRef, nullptr, 0);
}

void _QLX_DEV_SRS422A_HOOK(void*, u32 event, u32 code, u32, void* data, void* refcon) {
  QLX_DEV* dev = static_cast<QLX_DEV*>(refcon);
  // The device is checked first, as the refcon may outlive it. Only state events that carry data
  // go on.
  if (!_QLX_DEV_EXISTS(dev) || event != SRS422A_EV_STATE || !data) return;
  switch (code) {
    case SRS422A_REPORT_POSITION: {
      SMPTERec pos;
      std::memcpy(&pos, data, sizeof pos);
      // While recording the deck's time runs behind the picture it records.
      const SMPTERec latency = dev->setup.timing.recordTCLatency;
      // SMPTE_INVALID marks a missing time and must pass unshifted. With a latency of 5 frames, a
      // reported 10:00:00:00 is stored as 10:00:00:05, but only while the recording bit is set,
      // which the status reports below maintain.
      if ((dev->status.status & QLX_ST_RECORDING) && latency != 0 && pos != SMPTE_INVALID)
        SMPTE_TIMEADD(&pos, i32(SMPTE_TIME2FRAMES(&latency)));
      dev->status.position = pos;
      dev->statusChanged = 1;
      break;
    }
    case SRS422A_REPORT_TIME2:
      std::memcpy(&dev->status.time2, data, sizeof(SMPTERec));
      dev->statusChanged = 1;
      break;
    case SRS422A_REPORT_STATUS: {
      u32 word;
      std::memcpy(&word, data, sizeof word);
      // Each report sets or clears every bit in the table: a word with just SRS422A_ST_PLAY turns
      // playing on and the others off. QLX_ST_EDIT_ARMED is not in the table, so reports do not
      // disarm an edit.
      for (const WordBit& b : kWordBits) {
        const u8 on = (word & b.word) ? 1 : 0;
        if (b.condition) {
          _QLX_DEV_MODIFY_DEV_STATUS(dev, b.bit, on);
        } else {
          _QLX_DEV_MODIFY_STATUS(dev, 0, b.bit, on);
        }
      }
      break;
    }
    default:
      break;
  }
}
