// The device registry: start and stop of the layer, the type -> driver table,
// creating, opening, finding and disposing devices, and the "QLX" idle pass.
#include <cstring>
#include <unordered_set>

#include "core/core/core.h"
#include "core/mem/mem.h"
#include "core/msg/msg.h"
#include "core/prefs/prefs.h"
#include "core/qt/qt.h"
#include "core/str/str.h"
#include "platform/clock/clock.h"
#include "player/alias/alias.h"
#include "player/hifd/hifd.h"
#include "player/mirror/mirror.h"
#include "player/qlxmon/qlxmon.h"
#include "player/qlx/internal.h"
#include "player/qlxpane/qlxpane.h"
#include "player/qlxsrv/qlxsrv.h"

QLX_SYS* gQLXSYS = nullptr;
u32 gQLXDEVID = 0;
u32 gQLXCLIPREF = 0;
u32 gREMOTESEQID = 0;

namespace {

constexpr u16 kTypeCount = 32;
QLX_DRIVER gDrivers[kTypeCount];
QLX_IMMEDIATE_PROC gImmediate[kTypeCount];
bool gDriversFilled = false;

// The drivers of this layer; the adapters of other subsystems register
// theirs through QLX_REGISTER_DRIVER.
void FillOwnDrivers() {
  if (gDriversFilled) return;
  gDriversFilled = true;
  _QLX_MIRROR_REGISTER();
  gDrivers[14] = QLX_DRIVER{_QLX_DEV_MAIN_DUMMY, _QLX_DEV_CONTROL_DUMMY, nullptr, nullptr};
  gDrivers[7] = QLX_DRIVER{_QLX_DEV_MAIN_MAV, _QLX_DEV_CONTROL_MAV, nullptr, nullptr};
  gDrivers[4] = QLX_DRIVER{_QLX_DEV_MAIN_STILL, _QLX_DEV_CONTROL_STILL, nullptr, nullptr};
  gDrivers[15] = QLX_DRIVER{_QLX_DEV_MAIN_HUMAN, _QLX_DEV_CONTROL_HUMAN, nullptr, nullptr};
  gDrivers[27] = QLX_DRIVER{_QLX_DEV_MAIN_TEXT, _QLX_DEV_CONTROL_TEXT, nullptr, nullptr};
  _QLX_ALIAS_REGISTER();
}

bool IsEmulatorType(u16 type) { return type == 6 || type == 9 || type == 10 || type == 18; }

// The devices on the two lists, so that asking whether one still lives
// costs the same with one device or hundreds (the layer's pass asks twice a
// device).
std::unordered_set<const QLX_DEV*>& Living() {
  static std::unordered_set<const QLX_DEV*> living;
  return living;
}

QLX_DEV* FindIn(QLX_DEV* list, const u8* name, u32 id, u16 type) {
  for (QLX_DEV* d = list; d; d = d->next) {
    if (name && name[0] && STR_COMPARE(name, d->setup.name) == 0) return d;
    if (id && d->setup.id == id) return d;
    if (type && d->setup.type == type) return d;
  }
  return nullptr;
}

bool IdInUse(u32 id) {
  if (FindIn(gQLXSYS->players, nullptr, id, 0) || FindIn(gQLXSYS->emulators, nullptr, id, 0)) return true;
  for (u32 i = 0; i < gQLXSYS->disabledCount; ++i)
    if (gQLXSYS->disabled[i].id == id) return true;
  return false;
}

}  // namespace

u32 _QLX_TICKS() { return PLAT_CLOCK_TICKS(); }

void QLX_REGISTER_DRIVER(u16 type, const QLX_DRIVER* driver) {
  FillOwnDrivers();
  if (type >= kTypeCount) return;
  gDrivers[type] = driver && driver->main ? *driver : QLX_DRIVER{};
}

void QLX_REGISTER_EMULATOR(u16 type, QLX_MAIN_PROC emuMain) {
  FillOwnDrivers();
  if (type < kTypeCount) gDrivers[type].emuMain = emuMain;
}

void QLX_REGISTER_IMMEDIATE(u16 type, QLX_IMMEDIATE_PROC proc) {
  if (type < kTypeCount) gImmediate[type] = proc;
}

QLX_IMMEDIATE_PROC _QLX_IMMEDIATE_FOR(const DEVSETUP* setup) {
  FillOwnDrivers();
  if ((setup->flags & QLX_SETUP_SIMULATION) || setup->type >= kTypeCount) return nullptr;
  return gImmediate[setup->type];
}

void _QLX_DRIVER_FOR(const DEVSETUP* setup, u8 emulator, QLX_MAIN_PROC* main, QLX_CONTROL_PROC* control,
                     u8 (**systemReady)()) {
  FillOwnDrivers();
  *main = nullptr;
  *control = nullptr;
  if (systemReady) *systemReady = nullptr;
  u16 type = setup->type;
  QLX_DRIVER d = (setup->flags & QLX_SETUP_SIMULATION) ? gDrivers[14] : type < kTypeCount ? gDrivers[type] : QLX_DRIVER{};
  if (emulator) {
    // Emulators have no CONTROL: the emulator MAIN of their type, else the player's.
    *main = IsEmulatorType(type) && type < kTypeCount && gDrivers[type].emuMain ? gDrivers[type].emuMain : d.main;
    return;
  }
  *main = d.main;
  *control = d.control;
  if (systemReady) *systemReady = d.systemReady;
}

u32 _QLX_NEW_DEVID() {
  // Counts on from the last id given out, skipping every id in use (players,
  // emulators and kept disabled units); stored ids are never renumbered.
  do {
    ++gQLXDEVID;
  } while (gQLXDEVID == 0 || (gQLXSYS && IdInUse(gQLXDEVID)));
  return gQLXDEVID;
}

QLX_DEV* _QLX_DEV_CREATE_ONE(const DEVSETUP* setup, u8 defaults, u8 dialog, u8 emulator) {
  if (!gQLXSYS || !setup) return nullptr;
  QLX_DEV* dev = static_cast<QLX_DEV*>(MEM_NEW_PTR(sizeof(QLX_DEV), 0));
  if (!dev) return nullptr;
  dev->setup = *setup;
  dev->emulator = emulator;
  MEM_LLD_LINK_END(dev, emulator ? &gQLXSYS->emulators : &gQLXSYS->players);
  Living().insert(dev);
  dev->autoDeadline = _QLX_TICKS() + 5 * QLX_TICKS_PER_SECOND;
  _QLX_DRIVER_FOR(&dev->setup, emulator, &dev->main, &dev->control, nullptr);
  dev->control = nullptr;  // bound when the device opens
  // No MAIN: the record stays in its list, never opened, and is saved again.
  if (!dev->main) return nullptr;
  if (defaults) dev->main(dev, QLX_MAIN_DEFAULTS, &dev->setup);
  if (dialog) dev->main(dev, QLX_MAIN_DIALOG, &dev->setup);
  _QLX_MONITOR_SYNC();
  return dev;
}

u8 _QLX_DEV_OPEN(QLX_DEV* dev) {
  if (!dev) return 0;
  if (dev->driverOpen) return 1;
  std::memcpy(dev->desc.name, dev->setup.name, sizeof(dev->desc.name));
  dev->desc.type = dev->setup.type;
  dev->desc.id = dev->setup.id;
  dev->desc.timing = dev->setup.timing;
  dev->status.time3 = SMPTE_INVALID;
  if (!dev->main) return 0;
  if (!dev->emulator) {
    QLX_MAIN_PROC main;
    u8 (*ready)() = nullptr;
    _QLX_DRIVER_FOR(&dev->setup, 0, &main, &dev->control, &ready);
    if (!dev->control) return 0;
    if (ready && !ready()) {
      dev->control = nullptr;
      return 0;
    }
  }
  dev->main(dev, QLX_MAIN_DESCRIBE, &dev->desc);
  dev->descChanged = 1;
  if (!dev->emulator) _QLX_DEV_MODIFY_STATUS(dev, 0, QLX_ST_IDLE, 1);
  dev->driverOpen = dev->main(dev, QLX_MAIN_OPEN, &dev->setup) ? 1 : 0;
  // One line per device start, so the log shows which devices run.
  Str255 text;
  STR_COPY(text, dev->setup.name);
  STR_ADD(text, PStr(" ("));
  STR_ADD(text, dev->desc.shownName);
  STR_ADD(text, PStr(dev->driverOpen ? (dev->status.status == QLX_ST_IDLE ? "): idle" : ")") : "): driver refused"));
  ZK_CORE_MESSAGE(PStr(dev->driverOpen ? "[QLX] Device Open" : "[QLX] Device not open"), dev->driverOpen ? 0 : -1, text,
                  PStr("QLX"), 0, dev->driverOpen ? ZK_MSG_LEVEL_INFO : ZK_MSG_LEVEL_ERROR);
  if (!dev->emulator && dev->driverOpen && (dev->setup.flags & QLX_SETUP_PANES)) _QLX_DEV_OPEN_PANES(dev);
  return 1;
}

u8 _QLX_MONITOR_CONTROL(u32 device, u16 command, u32 clipRef, const void* argument, const QLX_WHEN* when,
                        QLX_COMPLETION completion, u32 user, uintptr_t) {
  return QLX_CONTROL(device, command, clipRef, argument, when, completion, user);
}

void _QLX_DEV_OPEN_PANES(QLX_DEV* dev) {
  // A view-only setup shows the device and commands nothing; any other
  // control pane takes the device's controller links under its name.
  const bool viewOnly = (dev->setup.flags & QLX_SETUP_VIEW_ONLY) != 0;
  if (dev->status.id == 0) dev->status.id = dev->setup.id;
  const u32 flags[2] = {viewOnly ? QLX_PANE_VIEW_ONLY : QLX_PANE_NEEDS, viewOnly ? 0x21u : 0x20u};
  for (u32 f : flags) {
    QLX_PANE* pane = QLX_PANE_NEW(nullptr, 0, f, dev->setup.name, 0);
    if (!pane) continue;
    QLX_PANE_ATTACH(pane, &dev->desc, _QLX_MONITOR_CONTROL, 0);
    QLX_PANE_UPDATE_STATUS(pane, &dev->status, 1);
  }
}

void _QLX_DEV_DISPOSE_ONE(QLX_DEV* dev) {
  if (!_QLX_DEV_EXISTS(dev)) return;
  if (!dev->emulator && dev->driverOpen) QLX_CONTROL(dev->setup.id, QLX_CMD_ABORT, 0, nullptr, nullptr, nullptr, 0);
  _QLX_DEV_MODIFY_DEV_STATUS(dev, QLX_COND_REMOVED, 1);
  dev->status.id = dev->setup.id;
  _QLX_BROADCAST_STATUS(&dev->status);
  // Subscribers hear of the removal before the device goes.
  _QLX_SRV_IDLE(gQLXSYS);
  if (!_QLX_DEV_EXISTS(dev)) return;
  if (dev->driverOpen) {
    dev->main(dev, QLX_MAIN_CLOSE, nullptr);
    dev->driverOpen = 0;
  }
  QLX_PANE_DEVICE_REMOVED(dev->setup.id);
  // Off its list first: a completion below that commands the device, or a
  // late end from its driver, finds nothing.
  MEM_LLD_UNLINK(dev, dev->emulator ? &gQLXSYS->emulators : &gQLXSYS->players);
  Living().erase(dev);
  // The current action completes with -1 only while the driver still holds
  // it; one already ended has had its completion.
  if (ACTION* a = dev->current) {
    if (a->busy) {
      a->busy = 0;
      _QLX_ACTION_FAIL_AND_PUTBACK(dev, a);
    } else {
      _QLX_ACTION_PUTBACK(dev, a);
    }
  }
  // Every waiting command completes with -1, so no caller waits forever.
  while (ACTION* a = dev->queue) _QLX_ACTION_FAIL_AND_PUTBACK(dev, a);
  while (dev->clips) _QLX_OPENCLIP_DELETE(dev, dev->clips);
  _QLX_SRV_DEV_DISPOSED(dev);
  MEM_DISPOSE_PTR(&dev->hooks);
  MEM_DISPOSE_PTR(&dev->pendingAdded);
  MEM_DISPOSE_PTR(&dev->pendingRemoved);
  MEM_DISPOSE_PTR(&dev->block31);
  MEM_DISPOSE_PTR(&dev->block32);
  MEM_DISPOSE_PTR(&dev->block33);
  MEM_DISPOSE_PTR(&dev->autoLast);
  MEM_DISPOSE_PTR(&dev);
  _QLX_MONITOR_SYNC();
}

QLX_DEV* _QLX_DEV_FIND(const u8* name, u32 id, u16 type) {
  return gQLXSYS ? FindIn(gQLXSYS->players, name, id, type) : nullptr;
}

QLX_DEV* _QLX_DEV_FIND_EMU(const u8* name, u32 id, u16 type) {
  return gQLXSYS ? FindIn(gQLXSYS->emulators, name, id, type) : nullptr;
}

u8 _QLX_DEV_EXISTS(const QLX_DEV* dev) {
  if (!gQLXSYS || !dev) return 0;
  return Living().count(dev) ? 1 : 0;
}

u8 QLX_ATTACH_EMU2PLAYER(u32 emulator, u32 player) {
  QLX_DEV* emu = _QLX_DEV_FIND_EMU(nullptr, emulator, 0);
  if (!emu || !_QLX_DEV_FIND(nullptr, player, 0)) return 0;
  emu->setup.attachedPlayer = player;
  _QLX_SAVE_SETUP();
  return 1;
}

void _QLX_SERVER_PREFS_DEFAULT(u8* p, u16 port) {
  std::memset(p, 0, 312);
  const u32 transports = 2;  // TCP/IP
  std::memcpy(p, &transports, 4);
  std::memcpy(p + 37, PStr("QLX"), 4);
  const u16 atPipes = 0, tcpPipes = 50, tcpPort = port ? port : 8035, one = 1;
  std::memcpy(p + 70, &atPipes, 2);
  std::memcpy(p + 106, &tcpPipes, 2);
  std::memcpy(p + 108, &tcpPort, 2);
  p[301] = 20;
  std::memcpy(p + 306, &one, 2);
}

namespace {

QLX_SOUND_OUTPUTS_PROC gSoundOutputs = nullptr;

// Start flag 0x1: a type-1 player for every sound output that has none yet,
// and the "QuickTime Player" while the movie toolbox runs and type 2 has its
// adapter. The CD player comes with its adapter.
void AutoPlayers() {
  bool made = false;
  Str255 outputs[32];
  const u16 n = gSoundOutputs ? gSoundOutputs(outputs, 32) : 0;
  for (u16 i = 0; i < n && i < 32; ++i) {
    Str255 name;
    STR_COPY(name, PStr("Sound : "));
    STR_ADD(name, outputs[i]);
    if (name[0] > 63) name[0] = 63;
    if (_QLX_DEV_FIND(name, 0, 0)) continue;
    DEVSETUP setup{};
    setup.type = 1;
    std::memcpy(setup.name, name, 1u + name[0]);
    setup.id = _QLX_NEW_DEVID();
    if (QLX_DEV* dev = _QLX_DEV_CREATE_ONE(&setup, 1, 0, 0)) {
      _QLX_DEV_OPEN(dev);
      made = true;
    }
  }
  if (QT_INSTALLED() && gDrivers[2].main && !_QLX_DEV_FIND(PStr("QuickTime Player"), 0, 0)) {
    DEVSETUP setup{};
    setup.type = 2;
    std::memcpy(setup.name, PStr("QuickTime Player"), 17);
    setup.id = _QLX_NEW_DEVID();
    if (QLX_DEV* dev = _QLX_DEV_CREATE_ONE(&setup, 1, 0, 0)) {
      _QLX_DEV_OPEN(dev);
      made = true;
    }
  }
  if (made) _QLX_SAVE_SETUP();
}

}  // namespace

void QLX_SET_SOUND_OUTPUTS(QLX_SOUND_OUTPUTS_PROC proc) { gSoundOutputs = proc; }

u32 QLX_INIT(u32 flags) { return QLX_INIT_EXT(flags, 0); }

u32 QLX_INIT_EXT(u32 flags, u16 port) {
  if (gQLXSYS) return 1;
  // Flag 0x10: the human-interface device layer with every device kind.
  if (flags & 0x10) HIFD_INIT(0xFFFFFFFF);
  gQLXSYS = static_cast<QLX_SYS*>(MEM_NEW_PTR(sizeof(QLX_SYS), 0));
  if (!gQLXSYS) return 0;
  FillOwnDrivers();
  _QLX_MON_OPEN(flags);
  _QLX_LOAD_PLAYERS();
  _QLX_LOAD_EMULATORS();
  if (flags & QLX_INIT_AUTO_PLAYERS) AutoPlayers();
  _QLX_MON_STARTED();
  gQLXSYS->idleHook = ZK_CORE_HOOK_REGISTER_EXTENDED(_QLX_IDLE, 0, ZK_HOOK_FOREGROUND | ZK_HOOK_BACKGROUND,
                                                     PStr("QLX"), 1);
  _QLX_SERVER_PREFS_DEFAULT(gQLXSYS->serverPrefs, port);
  if (flags & QLX_INIT_SERVER_P1) gQLXSYS->serverPrefs[301] = 120;
  FT_PREFS_READ(gQLXSYS->serverPrefs, sizeof(gQLXSYS->serverPrefs), PStr("QLX Server Setup"), ap.settingsSubFolder, 0, nullptr,
                nullptr);
  // One server: on P (0x20), P + 1 (0x40) or P + 2 (0x80), where a port
  // argument stands for the server's port itself.
  u8* portField = gQLXSYS->serverPrefs + 108;
  u16 p = 0;
  std::memcpy(&p, portField, 2);
  u16 serverPort = p;
  if (flags & QLX_INIT_SERVER_P1) serverPort = port ? p : u16(p + 1);
  else if (flags & QLX_INIT_SERVER_P2) serverPort = port ? p : u16(p + 2);
  if (flags & (QLX_INIT_SERVER_P | QLX_INIT_SERVER_P1 | QLX_INIT_SERVER_P2)) {
    std::memcpy(portField, &serverPort, 2);
    _QLX_SRV_INIT(gQLXSYS, gQLXSYS->serverPrefs);
    std::memcpy(portField, &p, 2);
  }
  return 1;
}

u32 QLX_KILL(u32) {
  if (!gQLXSYS) return 1;
  _QLX_HUMAN_CLOSE_ALL();
  // The server goes first: completions of remote commands that the
  // disposals below end find no connection and are dropped.
  _QLX_SRV_KILL(gQLXSYS);
  if (gQLXSYS->idleHook) ZK_CORE_HOOK_UNREGISTER(gQLXSYS->idleHook);
  gQLXSYS->idleHook = 0;
  _QLX_MON_CLOSE();
  while (gQLXSYS->emulators) _QLX_DEV_DISPOSE_ONE(gQLXSYS->emulators);
  while (gQLXSYS->players) _QLX_DEV_DISPOSE_ONE(gQLXSYS->players);
  _QLX_ACTIONS_FREE_ALL();
  QLX_PANE_KILL_ALL();
  MEM_DISPOSE_PTR(&gQLXSYS->disabled);
  MEM_DISPOSE_PTR(&gQLXSYS);
  return 1;
}

void _QLX_IDLE(u32) {
  if (!gQLXSYS) return;
  _QLX_SRV_IDLE(gQLXSYS);
  for (QLX_DEV* d = gQLXSYS->players; d;) {
    QLX_DEV* next = d->next;  // a completion may dispose the device
    if ((d->setup.flags & QLX_SETUP_AUTODETECT) && !d->inCompletion && (d->desc.kindFlags & QLX_KIND_AUTODETECT) &&
        !d->autoOutstanding && _QLX_PASSED(d->autoDeadline)) {
      u16 selector = 0;
      d->autoOutstanding = 1;
      if (!QLX_CONTROL(d->setup.id, QLX_CMD_CLIPLIST, 0, &selector, nullptr, _QLX_DEV_AUTO_CLIPDETECT_COMPLETION, 0) &&
          _QLX_DEV_EXISTS(d)) {
        d->autoOutstanding = 0;
        d->autoDeadline = _QLX_TICKS() + 5 * QLX_TICKS_PER_SECOND;
      }
    }
    if (_QLX_DEV_EXISTS(d)) _QLX_DEV_DOYOURTHINGS(d);
    d = _QLX_DEV_EXISTS(next) ? next : nullptr;
  }
  for (QLX_DEV* e = gQLXSYS->emulators; e;) {
    QLX_DEV* next = e->next;
    if (e->driverOpen) e->main(e, QLX_MAIN_IDLE, nullptr);
    e = _QLX_DEV_EXISTS(next) ? next : nullptr;
  }
  if (gQLXSYS) _QLX_SRV_IDLE(gQLXSYS);
}
