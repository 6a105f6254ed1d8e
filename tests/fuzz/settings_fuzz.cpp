// Settings files the application reads at start-up, written by the
// preference writer into a settings folder of the target's own and read back
// by their readers: the player and emulator setups (whole units, either
// byte order), the "ZES Viewers" list, the appearance and behaviour records
// and the older look record they are converted from. The first input byte
// picks the file; the rest is its content.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "core/core/core.h"
#include "core/mem/mem.h"
#include "core/prefs/prefs.h"
#include "core/str/str.h"
#include "fuzz_support.h"
#include "gui/apbe/apbe.h"
#include "player/qlx/qlx.h"
#include "routing/zes/zes.h"

namespace {

void Store(const char* key, const u8* data, size_t size) {
  if (!FT_PREFS_WRITE(data, size, PStr(key).buf, ap.settingsSubFolder, FT_PATH_SETTINGS, nullptr) && size)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  static const bool ready = [] {
    fuzz::Core();
    std::strncpy(ap.homePath, fuzz::Folder().c_str(), sizeof ap.homePath - 1);
    std::memset(ap.settingsSubFolder, 0, sizeof ap.settingsSubFolder);
    ap.flags |= ZK_APP_FLAG_SETTINGS_BESIDE;
    return true;
  }();
  (void)ready;
  if (size < 1 || size > 65536) return 0;
  const u8* body = data + 1;
  const size_t n = size - 1;
  switch (data[0] % 4) {
    case 0: {
      const bool players = data[0] & 0x10;
      const char* key = players ? "QLX Device Setup" : "QLX Emulator Setup";
      Store(key, body, n);
      u32 count = 0;
      DEVSETUP* units = _QLX_READ_SETUP_FILE(PStr(key).buf, players, &count);
      if ((units != nullptr) != (count != 0) || u64(count) * sizeof(DEVSETUP) > n) std::abort();
      if (units && MEM_GET_SIZE_PTR(units) < count * sizeof(DEVSETUP)) std::abort();
      // A unit whose type reads above 100 came from a big-endian host and is
      // turned round: its type then reads in host order.
      for (u32 i = 0; i < count; ++i) {
        u16 stored;
        std::memcpy(&stored, body + u64(i) * sizeof(DEVSETUP) + offsetof(DEVSETUP, type), 2);
        const u16 want = stored > 100 ? u16(stored << 8 | stored >> 8) : stored;
        if (units[i].type != want) std::abort();
      }
      MEM_DISPOSE_PTR(&units);
      Store(key, nullptr, 0);
      break;
    }
    case 1: {
      Store(ZES_VIEWERS_KEY, body, n);
      ZES_VIEWERS v{};
      ZES_VIEWERS_READ(&v);
      if (n && (!v.stored || v.count > 33)) std::abort();
      ZES_VIEWER_ALLOWED(&v, 0x7F000001);
      ZES_VIEWER_ALLOWED(&v, n >= 4 ? u32(body[0]) << 24 | u32(body[1]) << 16 | u32(body[2]) << 8 | body[3] : 0);
      Store(ZES_VIEWERS_KEY, nullptr, 0);
      break;
    }
    default: {
      // 2: the older look record; 3: the appearance and behaviour records,
      // the first body byte giving where the one ends and the other starts.
      ZK_APBE_APPE appe{};
      ZK_APBE_BEHA beha{};
      Str255 look;
      STR_COPY(look, ap.appName);
      STR_ADD(look, PStr(" Look"));
      if (data[0] % 4 == 2) {
        FT_PREFS_WRITE(body, n, look, ap.settingsSubFolder, FT_PATH_SETTINGS, nullptr);
      } else {
        const size_t cut = n ? std::min<size_t>(size_t(body[0]) * 4, n - 1) : 0;
        Store("Appearance", n ? body + 1 : body, cut);
        Store("Behavior", body + 1 + cut, n > cut + 1 ? n - cut - 1 : 0);
      }
      ZK_APBE_READ(&appe, &beha);
      Store("Appearance", nullptr, 0);
      Store("Behavior", nullptr, 0);
      FT_PREFS_WRITE(nullptr, 0, look, ap.settingsSubFolder, FT_PATH_SETTINGS, nullptr);
      break;
    }
  }
  return 0;
}
