// The emulated disk recorder's adapter to the player layer: its MAIN, the
// device hook through which the emulator commands and asks the attached
// player, the completion of the commands it sends, and the clip lists it
// keeps in step with the player's.
//
// The emulator's handle lives in the device's driverState; the copy of the
// player's last full clip list in the device's block31 (a memory block of
// CLIPSPECs).
#include <cstring>

#include "core/mem/mem.h"
#include "core/msg/msg.h"
#include "core/objurl/objurl.h"
#include "core/str/str.h"
#include "devices/qlxdev/emu.h"
#include "devices/vdcp/vdcp.h"

namespace {

VDCP_EMU_DEV* Driver(QLX_DEV* dev) { return static_cast<VDCP_EMU_DEV*>(dev->driverState); }

void Log(const char* what, const u8* text) { ZK_CORE_ERROR(PStr(what), 0, text); }

// A clip's name with its length byte bounded by the field (blocks may come
// from another host).
void ClipName(const CLIPSPEC& c, Str63 out) {
  u8 n = c.name[0] > 63 ? 63 : c.name[0];
  out[0] = n;
  std::memcpy(out + 1, c.name + 1, n);
}

// The clips of a block of CLIPSPECs.
struct Clips {
  const CLIPSPEC* at;
  u32 count;
};
Clips BlockClips(const void* block, u32 size) {
  return Clips{static_cast<const CLIPSPEC*>(block), block ? size / u32(sizeof(CLIPSPEC)) : 0};
}

bool Holds(Clips list, const u8* name) {
  for (u32 i = 0; i < list.count; ++i) {
    Str63 other;
    ClipName(list.at[i], other);
    if (STR_COMPARE(name, other) == 0) return true;
  }
  return false;
}

// Out point minus in point as a timecode; 0 when the out point is not later.
SMPTERec Duration(const CLIPSPEC& c) {
  SMPTERec in = c.selection.in, out = c.selection.out;
  const i64 frames = i64(SMPTE_TIME2FRAMES(&out)) - i64(SMPTE_TIME2FRAMES(&in));
  return frames > 0 ? SMPTE_FRAMES2TIME(u32(frames)) : 0;
}

// Updates the emulator's entry of a clip it already lists (no file needed).
void UpdateByName(VDCP_EMU_DEV* emu, const CLIPSPEC& c, const u8* name) {
  const SMPTERec duration = Duration(c), in = c.selection.in;
  VDCP_EMU_ADD_FILE(emu, nullptr, 0, name, duration ? &duration : nullptr, &in);
}

// Adds a clip new to the list by its file; a clip whose URL does not
// resolve to a file is left out.
void AddByFile(VDCP_EMU_DEV* emu, const CLIPSPEC& c, const u8* name) {
  char url[sizeof c.url];
  std::memcpy(url, c.url, sizeof url);
  url[sizeof url - 1] = 0;
  ZK_FSPEC file{};
  if (!url[0] || !ZK_FS_OBJ_OBJURL_TO_FSPEC(url, &file, 0, 1)) return;
  const SMPTERec duration = Duration(c), in = c.selection.in;
  VDCP_EMU_ADD_FILE(emu, &file, 1, name, duration ? &duration : nullptr, &in);
}

// Message 11: the player's full list P against the saved copy S.
void Reconcile(QLX_DEV* dev, VDCP_EMU_DEV* emu, const QLX_DEV* player) {
  const Clips p = BlockClips(player->block31, player->block31Size);
  const Clips s = BlockClips(dev->block31, dev->block31Size);
  for (u32 i = 0; i < p.count; ++i) {
    Str63 name;
    ClipName(p.at[i], name);
    Log("[VDCP EMU] File Test Add", name);
    if (!name[0]) continue;
    if (Holds(s, name)) UpdateByName(emu, p.at[i], name);
    else AddByFile(emu, p.at[i], name);
  }
  for (u32 i = 0; i < s.count; ++i) {
    Str63 name;
    ClipName(s.at[i], name);
    Log("[VDCP EMU] File Test Del", name);
    if (name[0] && !Holds(p, name)) VDCP_EMU_DEL_FILE(emu, 0, 1, name);
  }
  MEM_DISPOSE_PTR(&dev->block31);
  dev->block31Size = 0;
  if (p.count) {
    const u32 n = p.count * u32(sizeof(CLIPSPEC));
    dev->block31 = MEM_COPY_MEM(player->block31, n, MEM_FLAG_VALID);
    if (dev->block31) dev->block31Size = n;
  }
}

// Messages 12 and 13: the clips of the player's block 33 (added) or 32
// (removed); the saved copy stays as it is.
void Added(VDCP_EMU_DEV* emu, const QLX_DEV* player) {
  const Clips list = BlockClips(player->block33, player->block33Size);
  for (u32 i = 0; i < list.count; ++i) {
    Str63 name;
    ClipName(list.at[i], name);
    Log("[VDCP EMU] File Add", name);
    if (name[0]) AddByFile(emu, list.at[i], name);
  }
}

void Removed(VDCP_EMU_DEV* emu, const QLX_DEV* player) {
  const Clips list = BlockClips(player->block32, player->block32Size);
  for (u32 i = 0; i < list.count; ++i) {
    Str63 name;
    ClipName(list.at[i], name);
    Log("[VDCP EMU] File Removed", name);
    if (name[0]) VDCP_EMU_DEL_FILE(emu, 0, 1, name);
  }
}

void Request(QLX_DEV* dev, QLX_DEV* player, u32 request, void* data, u32 clipRef) {
  const u32 id = player->setup.id;
  const u32 user = QLXDEV_EMU_HANDLE(dev);
  auto send = [&](u16 command, const void* argument, bool completed) {
    QLX_CONTROL(id, command, clipRef, argument, nullptr, completed ? _QLX_DEV_VDCP_EMU_COMPLETION_HOOK : nullptr,
                completed ? user : 0);
  };
  switch (request) {
    case VDCP_EMU_RQ_PLAY: send(QLX_CMD_PLAY, nullptr, false); break;
    case VDCP_EMU_RQ_STILL: send(QLX_CMD_STILL, nullptr, false); break;
    case VDCP_EMU_RQ_SHUTTLE: send(QLX_CMD_SHUTTLE, data, false); break;
    case 6: send(QLX_CMD_FFD, nullptr, false); break;
    case 7: send(QLX_CMD_REW, nullptr, false); break;
    case VDCP_EMU_RQ_STEP: send(QLX_CMD_STEP, data, true); break;
    case VDCP_EMU_RQ_OPEN_PLAY: send(QLX_CMD_OPEN_PLAY, data, true); break;
    case VDCP_EMU_RQ_CLOSE_PLAY: send(QLX_CMD_CLOSE_PLAY, nullptr, false); break;
    case VDCP_EMU_RQ_OPEN_RECORD: send(QLX_CMD_OPEN_RECORD, data, true); break;
    case VDCP_EMU_RQ_RECORD_ON: send(QLX_CMD_RECORD_ON, nullptr, true); break;
    case VDCP_EMU_RQ_RECORD_OFF: send(QLX_CMD_RECORD_OFF, nullptr, false); break;
    case VDCP_EMU_RQ_CLOSE_RECORD: send(QLX_CMD_CLOSE_RECORD, nullptr, true); break;
    case VDCP_EMU_RQ_MAY_CONTROL:
      if (data) *static_cast<u8*>(data) = player->clips ? 0 : 1;
      break;
    case VDCP_EMU_RQ_ONLINE: _QLX_DEV_MODIFY_DEV_STATUS(player, QLX_COND_EMU_ONLINE, 1); break;
    case VDCP_EMU_RQ_OFFLINE: _QLX_DEV_MODIFY_DEV_STATUS(player, QLX_COND_EMU_ONLINE, 0); break;
    default: break;  // 2, 5, 9, 12 to 14, 19, 20: nothing
  }
}

void Question(const QLX_DEV* player, u32 code, void* data) {
  if (!data || QLXDEV_EMU_ANSWER_STATUS(player, code, data, _QLX_DEV_VDCP_EMU_STATUS_WORD)) return;
  switch (code) {
    case 6: {
      SMPTERec from = player->status.position, in = player->status.in;
      SMPTE_TIMEADD(&from, -i32(SMPTE_TIME2FRAMES(&in)));
      std::memcpy(data, &from, 4);
      break;
    }
    default: break;
  }
}

u32 Open(QLX_DEV* dev, void* data) {
  if (!data) return 0;
  QLXDEV_EMU_OPENING(dev);
  const auto* prefs = reinterpret_cast<const VDCP_PREFS*>(static_cast<DEVSETUP*>(data)->driver);
  dev->driverState = VDCP_EMU_NEW(prefs, _QLX_DEV_VDCP_EMU_HOOK, dev);
  return dev->driverState ? 1 : 0;
}

u32 Close(QLX_DEV* dev) { return QLXDEV_EMU_CLOSING(dev, VDCP_EMU_KILL); }

QLX_OPENCLIP* FirstClip(u32 player) {
  QLX_DEV* p = _QLX_DEV_FIND(nullptr, player, 0);
  return p ? p->clips : nullptr;
}

}  // namespace

u32 _QLX_DEV_VDCP_EMU_STATUS_WORD(const DEVSTATUS* s) {
  struct Bit {
    u32 from, to;
  };
  static const Bit kTransport[] = {{QLX_ST_PLAYING, 0x01}, {QLX_ST_RECORDING, 0x2000}, {QLX_ST_SHUTTLING, 0x20},
                                   {QLX_ST_STILL, 0x40},   {32, 0x100},              {64, 0x80},
                                   {256, 0x400},           {QLX_ST_IDLE, 0x02},      {0x800, 0x4000}};
  u32 word = 0;
  for (const Bit& b : kTransport)
    if (s->status & b.from) word |= b.to;
  return word;
}

void _QLX_DEV_VDCP_EMU_HOOK(void*, u32 event, u32 code, u32 request, void* data, void* refcon, u32 clipRef) {
  auto* dev = static_cast<QLX_DEV*>(refcon);
  if (!_QLX_DEV_EXISTS(dev)) return;
  QLX_DEV* player = QLXDEV_EMU_PLAYER(dev);
  if (!player) return;  // the emulator answers from its own state
  if (event == VDCP_EMU_EV_REQUEST) {
    if (request <= 23) Request(dev, player, request, data, clipRef);
  } else if (event == VDCP_EMU_EV_QUERY) {
    Question(player, code, data);
  }
}

void _QLX_DEV_VDCP_EMU_COMPLETION_HOOK(u32 player, i32 result, u16 command, u32 dataWord, void* data, u32 dataSize,
                                       u32 user) {
  // The user word is the emulator device's handle: an emulator disposed
  // while its player ran the command finds nothing here.
  QLX_DEV* dev = QLXDEV_EMU_FROM_HANDLE(user);
  if (!dev || !dev->driverState || command >= 20) return;
  VDCP_EMU_DEV* emu = Driver(dev);
  const bool gotClip = data && dataSize == sizeof(CLIPSPEC);
  switch (command) {
    case QLX_CMD_OPEN_PLAY: VDCP_EMU_ACTION_COMPLETED(emu, VDCP_EMU_RQ_OPEN_PLAY, result, dataWord); break;
    case QLX_CMD_STEP: VDCP_EMU_ACTION_COMPLETED(emu, VDCP_EMU_RQ_STEP, result, dataWord); break;
    case QLX_CMD_OPEN_RECORD:
      VDCP_EMU_ACTION_COMPLETED(emu, VDCP_EMU_RQ_OPEN_RECORD, result, dataWord);
      if (result == 0 && gotClip)
        if (QLX_OPENCLIP* c = FirstClip(player)) std::memcpy(&c->clipSpec, data, sizeof(CLIPSPEC));
      break;
    case QLX_CMD_RECORD_ON:
      // The recording grows from here on.
      if (QLX_OPENCLIP* c = FirstClip(player)) {
        c->clipSpec.flags |= QLX_CLIP_GROWING;
        const CLIPSPEC copy = c->clipSpec;
        QLX_CLIPLIST_CHANGED(player, &copy, nullptr, 1, 0);
      }
      break;
    case QLX_CMD_CLOSE_RECORD:
      if (result == 0 && gotClip) {
        CLIPSPEC copy;
        std::memcpy(&copy, data, sizeof copy);
        copy.flags &= ~QLX_CLIP_GROWING;
        QLX_CLIPLIST_CHANGED(player, &copy, nullptr, 1, 0);
        // The emulator listed the recording with the length asked for at
        // record init; from now on it has the length recorded.
        Str63 name;
        ClipName(copy, name);
        if (name[0]) UpdateByName(emu, copy, name);
      }
      break;
    default: break;
  }
}

u32 _QLX_DEV_EMU_MAIN_VDCP(QLX_DEV* dev, i16 message, void* data) {
  switch (message) {
    case QLX_MAIN_OPEN:
      return Open(dev, data);
    case QLX_MAIN_CLOSE:
      return Close(dev);
    case QLX_MAIN_IDLE:
      if (!dev->driverState) return 0;
      VDCP_EMU_IDLE(Driver(dev));
      // The monitor's pass: its window runs it; without one it runs here.
      if (_QLX_DEV_EXISTS(dev) && dev->driverState && !Driver(dev)->window) VDCP_EMU_MONITOR_IDLE(Driver(dev));
      return 1;
    case QLX_MAIN_DEFAULTS: {
      auto* setup = static_cast<DEVSETUP*>(data);
      if (!setup) return 1;
      QLXDEV_EMU_TIMING_DEFAULTS(&setup->timing);
      VDCP_INIT_PREFS(reinterpret_cast<VDCP_PREFS*>(setup->driver));
      return 1;
    }
    case QLX_MAIN_DIALOG:
      if (!data) return 0;
      return VDCP_EMU_EDIT_PREFS(reinterpret_cast<VDCP_PREFS*>(static_cast<DEVSETUP*>(data)->driver)) & 0xFF;
    case QLX_MAIN_RESTART:
      Close(dev);
      return Open(dev, &dev->setup);
    case QLX_MAIN_DESCRIBE:
      if (data) QLXDEV_EMU_DESCRIBE(static_cast<DEVDESC*>(data), "VDCP Emulator");
      return 1;
    case QLX_MAIN_BLOCK31:
    case QLX_MAIN_BLOCK33:
    case QLX_MAIN_BLOCK32: {
      if (!dev->driverState) return 0;
      QLX_DEV* player = QLXDEV_EMU_PLAYER(dev);
      if (!player) return 1;
      if (message == QLX_MAIN_BLOCK31) Reconcile(dev, Driver(dev), player);
      else if (message == QLX_MAIN_BLOCK33) Added(Driver(dev), player);
      else Removed(Driver(dev), player);
      return 1;
    }
    default:
      return 0;
  }
}
