// The emulated VTR's adapter to the player layer: its MAIN, the device hook
// through which the emulator asks the attached player and sends it
// requests, and the deferred cue (a burst of cue requests becomes one Goto
// to the last target, one Goto at a time).
//
// Cue state lives in the emulator device's record: the pending target in
// deferredCue, the cue deadline (ticks, 0 none) in aliasReconnectDeadline,
// and the cue-busy flag in driverWord.
#include <cmath>
#include <cstring>

#include "core/mem/mem.h"
#include "devices/qlxdev/emu.h"
#include "devices/srs422aemu/srs422aemu.h"
#include "platform/clock/clock.h"

namespace {

constexpr u32 kFirstOpenClip = 0xFFFFFFFF;
constexpr u32 kCueMergeTicks = 4;

SRS422A_EMU* Driver(QLX_DEV* dev) { return static_cast<SRS422A_EMU*>(dev->driverState); }

bool Passed(u32 deadline) { return i32(PLAT_CLOCK_TICKS() - deadline) >= 0; }

u8 Command(const QLX_DEV* player, u16 command, const void* argument) {
  return QLX_CONTROL(player->setup.id, command, kFirstOpenClip, argument, nullptr, nullptr, 0);
}

void Request(QLX_DEV* dev, QLX_DEV* player, u32 request, void* data) {
  switch (request) {
    case SRS422A_EMU_RQ_PLAY: Command(player, QLX_CMD_PLAY, nullptr); break;
    case SRS422A_EMU_RQ_STOP: Command(player, QLX_CMD_STOP, nullptr); break;
    case SRS422A_EMU_RQ_STILL: Command(player, QLX_CMD_STILL, nullptr); break;
    case SRS422A_EMU_RQ_SHUTTLE: {
      if (!data) break;
      f32 percent;
      std::memcpy(&percent, data, sizeof percent);
      const f32 speed = _QLX_DEV_SRS422A_EMU_SHUTTLE_SPEED(percent);
      Command(player, QLX_CMD_SHUTTLE, &speed);
      break;
    }
    case SRS422A_EMU_RQ_FFWD: Command(player, QLX_CMD_FFD, nullptr); break;
    case SRS422A_EMU_RQ_REWIND: Command(player, QLX_CMD_REW, nullptr); break;
    case SRS422A_EMU_RQ_RECORD:
    case SRS422A_EMU_RQ_RECORD_ON: Command(player, QLX_CMD_RECORD_ON, nullptr); break;
    case SRS422A_EMU_RQ_RECORD_OFF: Command(player, QLX_CMD_RECORD_OFF, nullptr); break;
    case SRS422A_EMU_RQ_CUE:
      // Carried out from the idle pass: later cues within 4 ticks move the
      // target and the deadline.
      if (!data) break;
      std::memcpy(&dev->deferredCue, data, 4);
      dev->aliasReconnectDeadline = PLAT_CLOCK_TICKS() + kCueMergeTicks;
      if (dev->aliasReconnectDeadline == 0) dev->aliasReconnectDeadline = 1;
      break;
    default: break;  // 5 eject, 11, and 13 or above: nothing
  }
}

void Question(QLX_DEV* player, u32 code, void* data) {
  if (!data || QLXDEV_EMU_ANSWER_STATUS(player, code, data, _QLX_DEV_SRS422A_EMU_STATUS_WORD)) return;
  switch (code) {
    case 4: {
      const u16 clips = QLXDEV_EMU_OPEN_CLIPS(player);
      if (clips) std::memcpy(data, &clips, 2);
      break;
    }
    default: break;
  }
}

// The record duration becomes the player's 'maxd' property.
void RecordDuration(QLX_DEV* player, const void* data) {
  if (!data) return;
  u32 frames;
  std::memcpy(&frames, data, 4);
  auto* prop = static_cast<PROP*>(MEM_NEW_PTR(sizeof(PROP), 0));
  if (!prop) return;
  prop->tag = 0x6D617864;  // 'maxd'
  prop->value48 = f32(frames);
  QLX_CONTROL(player->setup.id, QLX_CMD_PROPERTY, kFirstOpenClip, prop, nullptr, nullptr, 0);
  MEM_DISPOSE_PTR(&prop);
}

// The deferred cue: due and not busy, one Goto to the stored target. 0 when
// a cue is due and the player is gone.
u8 DeferredCue(QLX_DEV* dev) {
  if (!dev->aliasReconnectDeadline || dev->driverWord || !Passed(dev->aliasReconnectDeadline)) return 1;
  dev->aliasReconnectDeadline = 0;
  QLX_DEV* player = QLXDEV_EMU_PLAYER(dev);
  if (!player) return 0;
  CLIPSELECTION sel{};
  sel.flags = QLX_SEL_POSITION;
  sel.position = dev->deferredCue;
  dev->driverWord = 1;
  if (!QLX_CONTROL(player->setup.id, QLX_CMD_GOTO, kFirstOpenClip, &sel, nullptr, _QLX_DEV_SRS422A_EMU_HOOK_BUSY,
                   QLXDEV_EMU_HANDLE(dev)) &&
      _QLX_DEV_EXISTS(dev))
    dev->driverWord = 0;
  return 1;
}

u32 Open(QLX_DEV* dev, void* data) {
  if (!data) return 0;
  QLXDEV_EMU_OPENING(dev);
  dev->driverState =
      SRS422A_EMU_NEW(static_cast<const SRS422A_EMU_PREFS*>(static_cast<void*>(static_cast<DEVSETUP*>(data)->driver)),
                      _QLX_DEV_SRS422A_EMU_HOOK, dev);
  return dev->driverState ? 1 : 0;
}

u32 Close(QLX_DEV* dev) {
  if (!QLXDEV_EMU_CLOSING(dev, SRS422A_EMU_KILL)) return 0;
  dev->aliasReconnectDeadline = 0;
  return 1;
}

}  // namespace

f32 _QLX_DEV_SRS422A_EMU_SHUTTLE_SPEED(f32 percent) {
  if (std::isnan(percent)) return 0;
  const f32 speed = std::fabs(percent) >= 1600.0f ? 100.0f : 2.5f * std::sqrt(std::fabs(percent));
  return percent < 0 ? -speed : speed;
}

u32 _QLX_DEV_SRS422A_EMU_STATUS_WORD(const DEVSTATUS* s) {
  struct Bit {
    u32 from, to;
  };
  static const Bit kTransport[] = {{QLX_ST_PLAYING, 0x01}, {QLX_ST_SHUTTLING, 0x20}, {QLX_ST_STILL, 0x40},
                                   {32, 0x100},            {64, 0x80},              {256, 0x400},
                                   {QLX_ST_IDLE, 0x02},    {QLX_ST_RECORDING, 0x800}};
  u32 word = 0;
  if (s->condition & QLX_COND_LOCAL) word |= 0x08;
  if (s->condition & QLX_COND_NO_MEDIA) word |= 0x04;
  for (const Bit& b : kTransport)
    if (s->status & b.from) word |= b.to;
  return word;
}

void _QLX_DEV_SRS422A_EMU_HOOK(void*, u32 event, u32 code, u32 request, void* data, void* refcon) {
  auto* dev = static_cast<QLX_DEV*>(refcon);
  if (!_QLX_DEV_EXISTS(dev)) return;
  QLX_DEV* player = QLXDEV_EMU_PLAYER(dev);
  if (!player) return;  // the emulator answers from its own state
  if (event == SRS422A_EMU_EV_REQUEST) {
    if (request < 13) Request(dev, player, request, data);
  } else if (event == SRS422A_EMU_EV_QUESTION) {
    Question(player, code, data);
  } else if (event == SRS422A_EMU_EV_STATE && code == SRS422A_EMU_ST_REC_DURATION) {
    RecordDuration(player, data);
  }
}

void _QLX_DEV_SRS422A_EMU_HOOK_BUSY(u32, i32, u16, u32, void*, u32, u32 user) {
  // The user word is the emulator device's handle: an emulator closed while
  // its Goto ran finds nothing here.
  if (QLX_DEV* dev = QLXDEV_EMU_FROM_HANDLE(user)) dev->driverWord = 0;
}

u32 _QLX_DEV_EMU_MAIN_TAPE(QLX_DEV* dev, i16 message, void* data) {
  switch (message) {
    case QLX_MAIN_OPEN:
      return Open(dev, data);
    case QLX_MAIN_CLOSE:
      return Close(dev);
    case QLX_MAIN_IDLE:
      if (!dev->driverState) return 0;
      SRS422A_EMU_IDLE(Driver(dev));
      return _QLX_DEV_EXISTS(dev) ? DeferredCue(dev) : 0;
    case QLX_MAIN_DEFAULTS: {
      auto* setup = static_cast<DEVSETUP*>(data);
      if (!setup) return 1;
      QLXDEV_EMU_TIMING_DEFAULTS(&setup->timing);
      SRS422A_EMU_INIT_PREFS(reinterpret_cast<SRS422A_EMU_PREFS*>(setup->driver));
      return 1;
    }
    case QLX_MAIN_DIALOG:
      if (!data) return 0;
      return SRS422A_EMU_EDIT_PREFS(reinterpret_cast<SRS422A_EMU_PREFS*>(static_cast<DEVSETUP*>(data)->driver)) & 0xFF;
    case QLX_MAIN_RESTART: {
      // A confirmed edit or dialog restarts the emulator on its new
      // settings; without this the old one would stay on its line, unidled.
      Close(dev);
      return Open(dev, &dev->setup);
    }
    case QLX_MAIN_DESCRIBE:
      if (data) QLXDEV_EMU_DESCRIBE(static_cast<DEVDESC*>(data), "Sony RS422 Protocol Emulator");
      return 1;
    case QLX_MAIN_EMU_MODE: {
      if (!data || !dev->driverState) return 1;
      u16 mode;
      std::memcpy(&mode, data, 2);
      if (mode == 1) SRS422A_EMU_SET_MODE(Driver(dev), SRS422A_EMU_MODE_FOLLOW);
      if (mode == 2) SRS422A_EMU_SET_MODE(Driver(dev), SRS422A_EMU_MODE_EDIT);
      if (mode == 0) SRS422A_EMU_SET_MODE(Driver(dev), SRS422A_EMU_MODE_NONE);
      return 1;
    }
    default:
      return 0;
  }
}
