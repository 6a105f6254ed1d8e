// The timecode generator: device type 22, a player whose position is the
// running time of a virtual tape clock, or, while playing and following,
// another device's position plus an offset.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "core/date/date.h"
#include "core/mem/mem.h"
#include "core/str/str.h"
#include "devices/qlxdev/qlxdev.h"
#include "devices/timebase/timebase.h"

QLX_TCGEN_DISPLAY_PROC gQLX_TCGEN_DISPLAY = nullptr;

namespace {

constexpr u16 kDisplayText = 7, kDisplayTime = 8;
constexpr u32 kDisplayTextLength = 8;  // the under-monitor display shows 8 characters

QLX_TCGEN_STATE* State(QLX_DEV* dev) { return static_cast<QLX_TCGEN_STATE*>(dev->driverState); }

void Bits(QLX_DEV* dev, u32 set, u32 clear) {
  for (u32 b : {QLX_ST_PLAYING, QLX_ST_STILL, QLX_ST_SHUTTLING}) {
    if (clear & b) _QLX_DEV_MODIFY_STATUS(dev, 0, b, 0);
    if (set & b) _QLX_DEV_MODIFY_STATUS(dev, 0, b, 1);
  }
}
constexpr u32 kMotion = QLX_ST_PLAYING | QLX_ST_STILL | QLX_ST_SHUTTLING;

void SendText(QLX_TCGEN_STATE* s, QLX_DEV* dev, CPSTRING text) {
  if (!s->display) return;
  s->display(dev, kDisplayText, text);
  STR_COPY(s->lastText, text);
}

// The device followed this pass, or null: a follower id naming another
// existing player, while this one plays.
QLX_DEV* Followed(QLX_DEV* dev) {
  if (!dev->followDevice || !(dev->status.status & QLX_ST_PLAYING)) return nullptr;
  QLX_DEV* other = _QLX_DEV_FIND(nullptr, dev->followDevice, 0);
  return other != dev ? other : nullptr;
}

void NewPosition(QLX_DEV* dev, SMPTERec tc) {
  if (tc == dev->status.position) return;
  dev->status.position = tc;
  dev->statusChanged = 1;
  QLX_TCGEN_STATE* s = State(dev);
  if (!s || !s->display) return;
  const ZKT time{tc, 0};
  Str255 text;
  _QLX_DEV_TCGEN_FORMATTC(s, &time, text);
  s->display(dev, kDisplayTime, &time);
  if (STR_COMPARE(text, s->lastText) != 0) SendText(s, dev, text);
}

u32 Create(QLX_DEV* dev) {
  if (dev->driverState) return 1;
  auto* s = static_cast<QLX_TCGEN_STATE*>(MEM_NEW_PTR(sizeof(QLX_TCGEN_STATE), 0));
  if (!s) return 0;
  std::memcpy(s->settings, dev->setup.driver, sizeof s->settings);
  // Flag bit 0 opens the under-monitor display once its driver exists; until
  // then the display procedure stands in for it.
  if (s->settings[QLX_TCGEN_DISPLAY_FLAG_AT] & 1) s->display = gQLX_TCGEN_DISPLAY;
  s->clock = TIMEBASE_NEW(1, _QLX_DEV_TCGEN_TBHOOK, dev);
  if (!s->clock) {
    MEM_DISPOSE_PTR(&s);
    return 0;
  }
  dev->driverState = s;
  SMPTE_TIMEADD(&dev->status.out, -1);
  dev->statusChanged = 1;
  SendText(s, dev, PStr("VARN!"));
  return 1;
}

void Kill(QLX_DEV* dev) {
  QLX_TCGEN_STATE* s = State(dev);
  if (!s) return;
  TIMEBASE_KILL(&s->clock);
  dev->driverState = nullptr;
  MEM_DISPOSE_PTR(&s);
}

void Idle(QLX_DEV* dev) {
  QLX_TCGEN_STATE* s = State(dev);
  if (!s) return;
  TIMEBASE_IDLE(s->clock);
  if (!_QLX_DEV_EXISTS(dev)) return;
  if (QLX_DEV* other = Followed(dev)) {
    SMPTERec p = other->status.position;
    SMPTE_TIMEADD(&p, dev->followOffset);
    NewPosition(dev, p);
  }
}

void Speed(TIMEBASE* clock, f32 speed) { TIMEBASE_SET_PROPERTY(clock, TIMEBASE_PROP_SPEED, &speed); }

void Still(QLX_DEV* dev, TIMEBASE* clock) {
  TIMEBASE_CONTROL(clock, TIMEBASE_STOP);
  Bits(dev, QLX_ST_STILL, QLX_ST_PLAYING | QLX_ST_SHUTTLING);
}

}  // namespace

void _QLX_DEV_TCGEN_FORMATTC(QLX_TCGEN_STATE* state, const ZKT* time, PSTRING out) {
  out[0] = 0;
  if (!state || !time) return;
  if (kDisplayTextLength == 8) ZKT_TO_FORMAT_STRING(time, PStr("HH:MM:SS"), out);
}

void _QLX_DEV_TCGEN_TBHOOK(TIMEBASE*, u16 event, ZKT* time, u32, void* refcon) {
  QLX_DEV* dev = static_cast<QLX_DEV*>(refcon);
  if (!_QLX_DEV_EXISTS(dev) || !State(dev)) return;
  switch (event) {
    case TIMEBASE_EV_POSITION:
      // While following, the followed device gives the position.
      if (time && !Followed(dev)) NewPosition(dev, time->time);
      break;
    case TIMEBASE_EV_START:
    case TIMEBASE_EV_END:
      Bits(dev, 0, kMotion);
      TIMEBASE_CONTROL(State(dev)->clock, TIMEBASE_STOP);
      break;
    default:
      break;
  }
}

u32 _QLX_DEV_MAIN_TCGEN(QLX_DEV* dev, i16 message, void* data) {
  switch (message) {
    case QLX_MAIN_OPEN:
      return Create(dev);
    case QLX_MAIN_CLOSE:
      Kill(dev);
      return 1;
    case QLX_MAIN_IDLE:
      Idle(dev);
      return 0;
    case QLX_MAIN_DEFAULTS:
      // The display settings get their defaults with the display driver; the
      // flag byte stays 0.
      return data ? 1 : 0;
    case QLX_MAIN_DIALOG:
      // Answers 0 until the display's connection dialog exists.
      return 0;
    case QLX_MAIN_RESTART:
      Kill(dev);
      return Create(dev);
    case QLX_MAIN_DESCRIBE: {
      DEVDESC* d = data ? static_cast<DEVDESC*>(data) : &dev->desc;
      d->capabilities = 0x5C5;
      d->clipFlags = QLX_CLIPF_RECORDS;
      STR_COPY(d->shownName, PStr("TimeCode Generator & Reader"));
      return 1;
    }
    default:
      return 0;
  }
}

u8 _QLX_DEV_CONTROL_TCGEN(QLX_DEV* dev, ACTION* a) {
  QLX_TCGEN_STATE* s = State(dev);
  if (!s) return 0;
  TIMEBASE* clock = s->clock;
  switch (a->command) {
    case QLX_CMD_FFD:
    case QLX_CMD_REW:
      TIMEBASE_CONTROL(clock, a->command == QLX_CMD_FFD ? TIMEBASE_TO_END : TIMEBASE_TO_START);
      Bits(dev, 0, kMotion);
      break;
    case QLX_CMD_PLAY:
      Speed(clock, std::isnan(a->speed) || a->speed < 0 ? -1.0f : 1.0f);
      TIMEBASE_CONTROL(clock, TIMEBASE_RUN);
      Bits(dev, QLX_ST_PLAYING, QLX_ST_STILL | QLX_ST_SHUTTLING);
      break;
    case QLX_CMD_STOP:
      TIMEBASE_CONTROL(clock, TIMEBASE_STOP);
      Bits(dev, 0, kMotion);
      break;
    case QLX_CMD_STILL:
      Still(dev, clock);
      break;
    case QLX_CMD_SHUTTLE:
      // A speed that is not a number moves nothing: still, as at 0.
      if (a->speed == 0 || std::isnan(a->speed)) {
        Still(dev, clock);
      } else {
        Speed(clock, a->speed / 50.0f);
        TIMEBASE_CONTROL(clock, TIMEBASE_RUN);
        Bits(dev, QLX_ST_SHUTTLING, QLX_ST_PLAYING | QLX_ST_STILL);
      }
      break;
    case QLX_CMD_STEP: {
      // The clock itself moves and stops, so the step holds and a later Play
      // starts from it.
      SMPTERec p = dev->status.position;
      SMPTE_TIMEADD(&p, a->arg16);
      TIMEBASE_CONTROL(clock, TIMEBASE_STOP);
      TIMEBASE_SET_PROPERTY(clock, TIMEBASE_PROP_POSITION, &p);
      Bits(dev, QLX_ST_STILL, QLX_ST_PLAYING | QLX_ST_SHUTTLING);
      NewPosition(dev, p);
      break;
    }
    case QLX_CMD_GOTO:
      if (a->selection.flags & QLX_SEL_POSITION) {
        const bool keep = (dev->status.status & QLX_ST_PLAYING) && (a->selection.flags & QLX_SEL_KEEP_PLAYING);
        TIMEBASE_CONTROL(clock, TIMEBASE_STOP);
        TIMEBASE_SET_PROPERTY(clock, TIMEBASE_PROP_POSITION, &a->selection.position);
        // Playing on, the clock keeps the speed Play gave it.
        if (keep) TIMEBASE_CONTROL(clock, TIMEBASE_RUN);
        Bits(dev, keep ? QLX_ST_PLAYING : QLX_ST_STILL, (keep ? QLX_ST_STILL : QLX_ST_PLAYING) | QLX_ST_SHUTTLING);
      }
      break;
    case QLX_CMD_FOLLOW:
      std::memcpy(&dev->followDevice, a->arg8, 4);
      std::memcpy(&dev->followOffset, a->arg8 + 4, 4);
      break;
    case QLX_CMD_SET_POINTS:
      if (a->selection.flags & QLX_SEL_OUT) dev->status.out = a->selection.out;
      if (a->selection.flags & QLX_SEL_IN) dev->status.in = a->selection.in;
      dev->statusChanged = 1;
      break;
    default:
      break;
  }
  _QLX_DEV_CONTROL_END(dev, 0, a->clipRef, nullptr, 0);
  return 1;
}
