// Stored setups: "QLX Device Setup" and "QLX Emulator Setup" hold whole
// DEVSETUP units back to back in host order; a unit whose type reads above
// 100 was written by a big-endian host and is converted on reading.
#include <cstring>

#include "core/core/core.h"
#include "core/mem/mem.h"
#include "core/prefs/prefs.h"
#include "player/qlx/internal.h"

namespace {

const PStr kPlayersKey("QLX Device Setup");
const PStr kEmulatorsKey("QLX Emulator Setup");

}  // namespace

DEVSETUP* _QLX_READ_SETUP_FILE(const u8* key, u8 bareNameToo, u32* count) {
  *count = 0;
  void* copy = nullptr;
  FT_PREFS_READ_EX(nullptr, 0, key, ap.settingsSubFolder, 0, &copy, nullptr, 0);
  if (!copy && bareNameToo) FT_PREFS_READ_EX(nullptr, 0, key, ap.settingsSubFolder, 0, &copy, nullptr, FT_PREFS_NO_SUFFIX);
  if (!copy) return nullptr;
  u32 n = MEM_GET_SIZE_PTR(copy) / sizeof(DEVSETUP);
  if (n == 0) {
    MEM_DISPOSE_PTR(&copy);
    return nullptr;
  }
  // The block is the file; a tail shorter than a unit is ignored.
  DEVSETUP* units = static_cast<DEVSETUP*>(copy);
  for (u32 i = 0; i < n; ++i)
    if (units[i].type > 100) _QLX_SWIXEL_DEVSETUP(&units[i]);
  *count = n;
  return units;
}

void _QLX_LOAD_PLAYERS() {
  u32 n = 0;
  DEVSETUP* units = _QLX_READ_SETUP_FILE(kPlayersKey, 1, &n);
  for (u32 i = 0; i < n; ++i) {
    if (units[i].flags & QLX_SETUP_DISABLED) {
      // Kept as read, so that a save writes it back.
      if (MEM_SET_PTR_SIZE(&gQLXSYS->disabled, (gQLXSYS->disabledCount + 1) * sizeof(DEVSETUP), 0))
        gQLXSYS->disabled[gQLXSYS->disabledCount++] = units[i];
      continue;
    }
    if (QLX_DEV* dev = _QLX_DEV_CREATE_ONE(&units[i], 0, 0, 0)) _QLX_DEV_OPEN(dev);
  }
  MEM_DISPOSE_PTR(&units);
}

void _QLX_LOAD_EMULATORS() {
  u32 n = 0;
  DEVSETUP* units = _QLX_READ_SETUP_FILE(kEmulatorsKey, 0, &n);
  for (u32 i = 0; i < n; ++i)
    if (QLX_DEV* dev = _QLX_DEV_CREATE_ONE(&units[i], 0, 0, 1)) _QLX_DEV_OPEN(dev);
  MEM_DISPOSE_PTR(&units);
}

DEVSETUP* _QLX_GET_SETUP(u16* count, u8 emulators) {
  if (count) *count = 0;
  if (!gQLXSYS) return nullptr;
  QLX_DEV* list = emulators ? gQLXSYS->emulators : gQLXSYS->players;
  u32 n = 0;
  for (QLX_DEV* d = list; d; d = d->next) ++n;
  if (n == 0) return nullptr;
  DEVSETUP* block = static_cast<DEVSETUP*>(MEM_NEW_PTR(n * sizeof(DEVSETUP), MEM_FLAG_VALID));
  if (!block) return nullptr;
  u32 i = 0;
  for (QLX_DEV* d = list; d; d = d->next) block[i++] = d->setup;
  if (count) *count = u16(n);
  return block;
}

u8 _QLX_SAVE_SETUP() {
  if (!gQLXSYS) return 0;
  u16 n = 0;
  DEVSETUP* players = _QLX_GET_SETUP(&n, 0);
  // The devices in list order, then the disabled units as they were read.
  u32 total = u32(n) + gQLXSYS->disabledCount;
  u8 ok = 1;
  if (total && !MEM_SET_PTR_SIZE(&players, total * sizeof(DEVSETUP), MEM_FLAG_VALID)) {
    ok = 0;
  } else {
    if (gQLXSYS->disabledCount)
      std::memcpy(players + n, gQLXSYS->disabled, gQLXSYS->disabledCount * sizeof(DEVSETUP));
    ok = FT_PREFS_WRITE(players, u64(total) * sizeof(DEVSETUP), kPlayersKey, ap.settingsSubFolder, 0, nullptr);
  }
  MEM_DISPOSE_PTR(&players);
  DEVSETUP* emus = _QLX_GET_SETUP(&n, 1);
  ok = FT_PREFS_WRITE(emus, u64(n) * sizeof(DEVSETUP), kEmulatorsKey, ap.settingsSubFolder, 0, nullptr) && ok;
  MEM_DISPOSE_PTR(&emus);
  return ok;
}
