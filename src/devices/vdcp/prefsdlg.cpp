// The emulator's settings dialog: the three folders, the option bits and the
// connection.
#include <cstring>
#include <string>

#include "comms/cls/gui.h"
#include "core/fs/fs.h"
#include "core/objurl/objurl.h"
#include "core/str/str.h"
#include "devices/vdcp/vdcp.h"
#include "gui/dlg/dlg.h"
#include "gui/element/element.h"
#include "gui/stddlg/stddlg.h"
#include "gui/tn/tn.h"
#include "gui/wind/wind.h"

namespace {

constexpr u16 kPrefsDialog = 6019;
enum : u16 { kConfirm = 1, kCancel = 2, kConnection = 3, kTitle = 4, kWatchField = 5, kBackupField = 9,
             kRecordField = 11 };
// A folder field: its element, its label and the chooser's title.
struct Folder {
  u16 element;
  const char* label;
  const char* chooserTitle;
};
constexpr u32 kUrlSize = sizeof(VDCP_PREFS::watchUrl);
const Folder kFolders[] = {
    {kWatchField, "File (Recording) Path", "Select Watch Folder"},
    {kBackupField, "Backup Path", "Select Batch Folder"},
    {kRecordField, "Recording Path", "Select Recording Folder"},
};
// Where the field's URL lives in the settings.
char* FolderUrl(VDCP_PREFS* prefs, u16 element) {
  switch (element) {
    case kWatchField: return prefs->watchUrl;
    case kBackupField: return prefs->backupUrl;
    case kRecordField: return prefs->recordUrl;
    default: return nullptr;
  }
}
// Check boxes and the option bit each one stands for.
struct Option {
  u16 element;
  u8 bit;
};
constexpr Option kOptions[] = {{6, VDCP_EMU_OPT_1}, {7, VDCP_EMU_OPT_2}, {8, VDCP_EMU_OPT_LOG},
                               {10, VDCP_EMU_OPT_EXCLUSIVE}, {12, VDCP_EMU_OPT_KEEP_EXT}};

// The folder as the field's text (the field holds up to 1000 characters):
// its path as a person reads it when the URL names a folder here, else the
// URL as it is stored with its share password shown as bullets: the
// settings keep the password, the screen never shows it (the field is not
// read back).
void ShowUrl(ZKWIND* w, u16 element, const char* url) {
  char text[kUrlSize];
  std::memcpy(text, url, kUrlSize);
  text[kUrlSize - 1] = 0;
  ZK_FSPEC folder;
  std::string path;
  if (text[0] && ZK_FS_OBJ_OBJURL_TO_FSPEC(text, &folder, 0, 2) && FT_FSSpec_TO_POSIX(&folder, &path) &&
      path.size() < kUrlSize) {
    std::memcpy(text, path.c_str(), path.size() + 1);
  } else {
    u8 password[256] = {0};
    if (ZK_FS_OBJ_OBJURL_GET_VAL(text, ZK_OBJURL_PASSWORD, 0, password) && password[0]) {
      // Eight bullets (Windows Latin-1 0x95), whatever the password's length.
      const u8 bullets[] = {8, 0x95, 0x95, 0x95, 0x95, 0x95, 0x95, 0x95, 0x95};
      ZK_FS_OBJ_OBJURL_SET_VAL(text, ZK_OBJURL_PASSWORD, bullets, kUrlSize);
    }
  }
  ZK_ELEMENT_SETVAL_BY_TYPE(w, element, ZK_VAL_CSTRING, text);
}

const Folder* FolderOf(u16 element) {
  for (const Folder& f : kFolders)
    if (f.element == element) return &f;
  return nullptr;
}

u32 PrefsHook(ZKWIND* w, i16 message, i16 parameter, i16 index, ZKELEMENT* e, void* data, uintptr_t user) {
  auto* prefs = reinterpret_cast<VDCP_PREFS*>(user);
  switch (message) {
    case ZK_WMSG_CREATE:
      _ZK_ELEMENT_SETTEXT(w, kTitle, PStr("VDCP Emulation Setup:"));
      for (const Folder& f : kFolders) {
        N_TN_INIT(nullptr, w, f.element, PStr(f.label), N_TN_TEXT, 0, nullptr, nullptr, 0, 0, 1000);
        ShowUrl(w, f.element, FolderUrl(prefs, f.element));
      }
      for (const Option& o : kOptions) ZK_ELEMENT_SETVAL(w, o.element, (prefs->emuOptions & o.bit) ? 1 : 0);
      // Bits 0x01 and 0x02 change nothing the emulator does: their boxes
      // keep the stored bits but are not offered.
      ZK_ELEMENT_SETVIS(w, 6, 0);
      ZK_ELEMENT_SETVIS(w, 7, 0);
      return 0;
    case ZK_WMSG_HIT:
      if (const Folder* f = FolderOf(u16(index))) {
        // A chosen folder goes into the settings at once.
        char* url = FolderUrl(prefs, f->element);
        if (ZK_STDDLG_ASK_OBJURL(url, PStr(f->chooserTitle), 2)) ShowUrl(w, f->element, url);
        return 0;
      }
      if (index == kConnection) {
        CLS_SELECT_HOST(&prefs->adr, PStr("Select VDCP Connection:"));
        return 0;
      }
      if (index == kConfirm) {
        u8 bits = 0;
        for (const Option& o : kOptions)
          if (ZK_ELEMENT_GETVAL(w, o.element)) bits |= o.bit;
        prefs->emuOptions = bits;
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

u8 VDCP_EMU_EDIT_PREFS(VDCP_PREFS* prefs) {
  if (!prefs) return 0;
  return ZK_DLG_DO(kPrefsDialog, 0, PrefsHook, reinterpret_cast<uintptr_t>(prefs)) ? 1 : 0;
}
