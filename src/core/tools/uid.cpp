// The process-wide unique-id counter, kept across runs as "Last UniqueID".
#include "core/async/async.h"
#include "core/core/core.h"
#include "core/prefs/prefs.h"
#include "core/time/time.h"
#include "core/tools/tools.h"

u32 gUID = 0;

namespace {

ZKT gUIDNextSave{};  // no save before this framework time

// The counter as the preference "Last UniqueID" (4 bytes, host order) in
// the settings sub-folder of `ap`; only once the core has started, so that
// a settings folder is known.
void SaveUid() {
  if (ap.version != 5) return;
  FT_PREFS_WRITE(&gUID, sizeof gUID, PStr("Last UniqueID"), ap.settingsSubFolder, 0, nullptr);
}

}  // namespace

u32 GET_UID() {
  u32 id = gUID++;
  // Against the framework time cached by the idle pass: no clock read per id.
  if (ap.version == 5 && ZKT_AFTER(&ap.currentTime, &gUIDNextSave)) {
    SaveUid();
    gUIDNextSave = ap.currentTime;
    ZKT_ADD_SECONDS(&gUIDNextSave, 5);
  }
  return id;
}

void _INIT_TOOLS() {
  ZKT now;
  ZK_ASYNC_CLOCK_TIME(&now);
  u32 seconds = 0;
  ZKT2APPLE(&now, &seconds);
  gUID = seconds;
  u32 stored = 0;
  if (FT_PREFS_READ(&stored, sizeof stored, PStr("Last UniqueID"), ap.settingsSubFolder, 0, nullptr, nullptr) &&
      stored != 0)
    gUID = stored;
}

void _EXIT_TOOLS() { SaveUid(); }
