// The "Appearance" and "Behavior" preference files and the one-time
// conversion of the old "<application> Look" record.
#include <cstring>

#include "core/fs/fs.h"
#include "core/mem/mem.h"
#include "core/prefs/prefs.h"
#include "core/str/str.h"
#include "gui/apbe/apbe.h"

namespace {

// The old record's key: the application name followed by " Look".
void look_key(u8* key) {
  STR_COPY(key, ap.appName);
  STR_ADD(key, PStr(" Look"));
}

// Deletes the old record's file, stored under the bare key or with the
// preference suffix.
void delete_look(const u8* key, bool bare) {
  if (!bare) {
    FT_PREFS_WRITE(nullptr, 0, key, ap.settingsSubFolder, FT_PATH_SETTINGS, nullptr);
    return;
  }
  ZK_FSPEC dir, file;
  Str255 name;
  if (!FT_GET_SYSTEM_PATH(FT_PATH_SETTINGS, &dir, ap.settingsSubFolder)) return;
  STR_COPY(name, key);
  FT_FIX_FILENAME(name);
  ZK_FS_OBJ_FSPEC_MAKE(1, &dir, name, &file);
  FT_DELETE(&file);
}

// Converts the old record when one can be read: 0 when there is none (or
// nothing could be read from it), else the read result.
u32 migrate(ZK_APBE_APPE* appe, ZK_APBE_BEHA* beha) {
  Str255 key;
  look_key(key);
  // Older versions stored the record under the bare key; the preference
  // reader adds ".intel". Whichever file exists is the one read and deleted.
  for (u8 flags : {u8(FT_PREFS_NO_SUFFIX), u8(0)}) {
    void* copy = nullptr;
    FT_PREFS_RESULT r = FT_PREFS_READ_EX(nullptr, 0, key, ap.settingsSubFolder, FT_PATH_SETTINGS, &copy, nullptr, flags);
    u32 n = MEM_GET_SIZE_PTR(copy);
    if (r == FT_PREFS_MISSING || n == 0) {
      MEM_DISPOSE_PTR(&copy);
      continue;  // nothing read: the file, if any, stays
    }
    u8 look[ZK_APBE_LOOK_SIZE] = {};  // fields a short record lacks convert as zeros
    std::memcpy(look, copy, n < ZK_APBE_LOOK_SIZE ? n : ZK_APBE_LOOK_SIZE);
    MEM_DISPOSE_PTR(&copy);
    _ZK_APBE_LOOK_CONVERT(look, appe, beha);
    delete_look(key, flags == FT_PREFS_NO_SUFFIX);
    ZK_APBE_STORE(appe, beha);
    return n == ZK_APBE_LOOK_SIZE ? FT_PREFS_EXACT : n < ZK_APBE_LOOK_SIZE ? FT_PREFS_SHORTER : FT_PREFS_LONGER;
  }
  return 0;
}

}  // namespace

u32 ZK_APBE_READ(ZK_APBE_APPE* appe, ZK_APBE_BEHA* beha) {
  if (!appe || !beha) return 0;
  ZK_FSPEC dir;
  if (!FT_GET_SYSTEM_PATH(FT_PATH_SETTINGS, &dir, ap.settingsSubFolder)) return 0;
  if (u32 r = migrate(appe, beha)) return r;
  // The main log settings return to their defaults (the settings folder is
  // known now); a stored block is read over them like the rest.
  _ZK_APBE_LOG_DEFAULT(beha);
  FT_PREFS_READ(appe, sizeof(*appe), PStr("Appearance"), ap.settingsSubFolder, FT_PATH_SETTINGS, nullptr, nullptr);
  return FT_PREFS_READ(beha, sizeof(*beha), PStr("Behavior"), ap.settingsSubFolder, FT_PATH_SETTINGS, nullptr,
                       nullptr);
}

void ZK_APBE_STORE(ZK_APBE_APPE* appe, ZK_APBE_BEHA* beha) {
  if (!appe || !beha) return;
  FT_PREFS_WRITE(appe, sizeof(*appe), PStr("Appearance"), ap.settingsSubFolder, FT_PATH_SETTINGS, nullptr);
  FT_PREFS_WRITE(beha, sizeof(*beha), PStr("Behavior"), ap.settingsSubFolder, FT_PATH_SETTINGS, nullptr);
}
