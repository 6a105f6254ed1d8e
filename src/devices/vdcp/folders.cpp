// The emulator's watched folders: QuickTime movies in the watch folder feed
// the main clip list, those in the backup folder the backup list. A first
// scan fills the lists silently; its files, and every file that arrives
// later, are reported as added once their size has held for 20 seconds; a
// file that goes leaves its list at the next pass.
#include <cstring>

#include "core/hotfolder/hotfolder.h"
#include "core/objurl/objurl.h"
#include "devices/vdcp/internal.h"

namespace {

constexpr u32 kEmulatorHandle = 0x76656D75;  // 'vemu'

VDCP_EMU_DEV* FromRefcon(u32 refcon) { return static_cast<VDCP_EMU_DEV*>(QLX_HANDLE_GET(refcon, kEmulatorHandle)); }

i32 WatchEvent(ZK_FS_HOTFOLDER_ITEM* item, u32 event, u32, u32 refcon) {
  VDCP_EMU_DEV* emu = FromRefcon(refcon);
  if (!emu) return 1;
  switch (event) {
    case ZK_HOTFOLDER_NEW:
      if (emu->watchFirstScan) VDCP_EMU_ADD_FILE(emu, &item->file, 0, nullptr, nullptr, nullptr);
      break;
    case ZK_HOTFOLDER_READY:
      if (!emu->watchFirstScan) VDCP_EMU_ADD_FILE(emu, &item->file, 1, nullptr, nullptr, nullptr);
      break;
    case ZK_HOTFOLDER_GONE: _VDCP_EMU_DEL_BY_FILE(emu, item->file.name); break;
    case ZK_HOTFOLDER_PASS: emu->watchFirstScan = 0; break;
    default: break;
  }
  return 1;
}

i32 BackupEvent(ZK_FS_HOTFOLDER_ITEM* item, u32 event, u32, u32 refcon) {
  VDCP_EMU_DEV* emu = FromRefcon(refcon);
  if (!emu) return 1;
  switch (event) {
    case ZK_HOTFOLDER_NEW:
      if (emu->backupFirstScan) _VDCP_EMU_ADD_BACKUP(emu, &item->file);
      break;
    case ZK_HOTFOLDER_READY:
      if (!emu->backupFirstScan) _VDCP_EMU_ADD_BACKUP(emu, &item->file);
      break;
    case ZK_HOTFOLDER_GONE: _VDCP_EMU_DEL_BACKUP(emu, item->file.name); break;
    case ZK_HOTFOLDER_PASS: emu->backupFirstScan = 0; break;
    default: break;
  }
  return 1;
}

// A watcher on the folder the URL names; none when it does not resolve or
// the folder does not exist.
ZK_FS_HOTFOLDER* Watch(const char* url, ZK_FS_HOTFOLDER_PROC proc, u32 refcon) {
  char bounded[ZK_OBJURL_SIZE];
  std::memcpy(bounded, url, sizeof bounded);
  bounded[sizeof bounded - 1] = 0;
  ZK_FSPEC folder{};
  if (!bounded[0] || !ZK_FS_OBJ_OBJURL_TO_FSPEC(bounded, &folder, 0, 2)) return nullptr;
  // Automation relies on the lists following the disk: removals reported
  // within a pass, a copied-in movie listed 20 s after its size held.
  return ZK_FS_OBJ_HOTFOLDER_SETUP(&folder, ZK_HOTFOLDER_STABLE | ZK_HOTFOLDER_FOLLOW, proc, refcon);
}

}  // namespace

void _VDCP_EMU_FOLDERS_START(VDCP_EMU_DEV* emu) {
  emu->watchFirstScan = 1;
  emu->backupFirstScan = 1;
  // The watchers' callbacks carry a 32-bit word: the emulator's handle.
  emu->handle = QLX_HANDLE_NEW(emu, kEmulatorHandle);
  if (!emu->handle) return;
  emu->watch = Watch(emu->prefs.watchUrl, WatchEvent, emu->handle);
  emu->backupWatch = Watch(emu->prefs.backupUrl, BackupEvent, emu->handle);
}

void _VDCP_EMU_FOLDERS_SCAN(VDCP_EMU_DEV* emu) {
  if (emu->watch) ZK_FS_OBJ_HOTFOLDER_SCAN(emu->watch);
  if (emu->backupWatch) ZK_FS_OBJ_HOTFOLDER_SCAN(emu->backupWatch);
}

void _VDCP_EMU_FOLDERS_STOP(VDCP_EMU_DEV* emu) {
  ZK_FS_OBJ_HOTFOLDER_KILL(&emu->watch);
  ZK_FS_OBJ_HOTFOLDER_KILL(&emu->backupWatch);
  if (emu->handle) QLX_HANDLE_FREE(emu->handle);
  emu->handle = 0;
}
