// The mirrored device's setup dialog: the main and the backup chosen from
// this host's players, and the volume replacement of each.
#include <cstring>

#include "core/str/str.h"
#include "gui/dlg/dlg.h"
#include "gui/element/element.h"
#include "gui/stddlg/stddlg.h"
#include "gui/tn/tn.h"
#include "gui/wind/wind.h"
#include "player/mirror/mirror.h"

namespace {

enum : u16 { kOk = 1, kCancel = 2, kMain = 3, kBackup = 4, kMainVolume = 6, kBackupVolume = 7 };

struct Dialog {
  u32 self;
  // A working copy that Choose and the hook change; the caller's DEVSETUP is written after OK and
  // not before.
  QLX_MIRROR_SETTINGS s;
  N_TextField* volume[2];
};

// A side falls back to its plain title when it has no player id or when its stored name is empty,
// that is, when the length byte is 0.
void ShowNames(ZKWIND* w, const Dialog& d) {
  _ZK_ELEMENT_SETTEXT(w, kMain, d.s.main && d.s.mainName[0] ? d.s.mainName : PStr("Main"));
  _ZK_ELEMENT_SETTEXT(w, kBackup, d.s.backup && d.s.backupName[0] ? d.s.backupName : PStr("Backup"));
}

// A player for one side: never the device itself, the other side's player
// or a mirrored device that leads back here.
void Choose(ZKWIND* w, Dialog& d, bool backup) {
  u8 name[64] = {};
  u16 type = 0;
  const u32 id = QLX_DEVICE_PICKER(nullptr, name, &type, 0);
  if (!id) return;
  // The choice is tried on a copy, so a refused player leaves d.s and the shown names as they
  // were.
  QLX_MIRROR_SETTINGS s = d.s;
  (backup ? s.backup : s.main) = id;
  // An empty side stands for a player that cannot lead anywhere.
  QLX_MIRROR_SETTINGS probe = s;
  // _QLX_MIRROR_SETTINGS_OK refuses id 0, so half-filled settings need a filler to be checked:
  // player 7 as main with no backup yet is tested as 7 and 0xFFFFFFFE. The filler stays in probe
  // and does not reach d.s.
  if (!probe.main) probe.main = 0xFFFFFFFEu;
  if (!probe.backup) probe.backup = 0xFFFFFFFEu;
  if (!_QLX_MIRROR_SETTINGS_OK(d.self, &probe)) {
    ZK_STDDLG_ALERT(PStr("A mirrored device needs two different players, neither itself nor a mirror of it."), 0, 0,
                    0);
    return;
  }
  std::memcpy(backup ? s.backupName : s.mainName, name, 64);
  d.s = s;
  ShowNames(w, d);
}

u32 Hook(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data, uintptr_t userData) {
  Dialog& d = *reinterpret_cast<Dialog*>(userData);
  switch (message) {
    case ZK_WMSG_CREATE:
      for (u16 i = 0; i < 2; ++i) {
        d.volume[i] = N_TN_INIT(nullptr, w, i ? kBackupVolume : kMainVolume, PStr("Volume Replacement"), N_TN_TEXT,
                                N_TN_LABEL_ABOVE | N_TN_SINGLE_LINE, nullptr, nullptr, 0, 0, 63);
        if (!d.volume[i]) return 1;
        u8 text[64];
        STR_COPY_MAX(text, i ? d.s.backupVolume : d.s.mainVolume, 63);
        N_TN_SETTEXT(d.volume[i], text);
      }
      ShowNames(w, d);
      return 0;
    case ZK_WMSG_HIT:
      if (index == kMain || index == kBackup) {
        Choose(w, d, index == kBackup);
        return 0;
      }
      if (index == kOk) {
        for (u16 i = 0; i < 2; ++i) {
          Str255 text;
          N_TN_GETTEXTMAX(d.volume[i], text, 63);
          u8* to = i ? d.s.backupVolume : d.s.mainVolume;
          // Zeroed first, so nothing of a longer old name remains behind the new text. The read
          // above is limited to 63 characters, so with the length byte the copy fits the 64 bytes.
          std::memset(to, 0, 64);
          std::memcpy(to, text, 1u + text[0]);
        }
        ZK_DLG_DONE(w, 1);
        return 0;
      }
      if (index == kCancel) {
        ZK_DLG_DONE(w, 0);
        return 0;
      }
      break;
    default:
      break;
  }
  return ZK_WIND_HANDLE_STD_EVENT(w, u16(message), u16(parameter), index, e, data);
}

}  // namespace

u32 _QLX_DEV_MAIN_MIRRORED_DLG(QLX_DEV* dev, DEVSETUP* setup) {
  if (!setup) return 0;
  Dialog d{};
  // Choose refuses this id as a player, so it has to be known even when no device exists yet; then
  // it comes from the setup record.
  d.self = dev ? dev->setup.id : setup->id;
  // The settings lie as raw bytes in setup->driver, and memcpy reads them without relying on
  // alignment. On Cancel the function returns before the copy back, so setup is unchanged.
  std::memcpy(&d.s, setup->driver, sizeof d.s);
  if (ZK_DLG_DO(QLX_MIRROR_DLOG, ZK_DLG_VIEW_FLAG, Hook, reinterpret_cast<uintptr_t>(&d)) != 1) return 0;
  std::memcpy(setup->driver, &d.s, sizeof d.s);
  return 1;
}
