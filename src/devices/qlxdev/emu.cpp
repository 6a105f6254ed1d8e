// What the emulator adapters share.
#include "devices/qlxdev/emu.h"

#include <cstring>
#include <utility>
#include <vector>

#include "core/str/str.h"

namespace {

// Emulator device -> its handle; an entry lives from message 1 to message 2.
std::vector<std::pair<const QLX_DEV*, u32>> gHandles;

}  // namespace

u32 QLXDEV_EMU_HANDLE_NEW(QLX_DEV* emu) {
  // Asking again for a known device returns its first handle, so gHandles never holds two entries
  // for one device.
  if (u32 h = QLXDEV_EMU_HANDLE(emu)) return h;
  const u32 h = QLX_HANDLE_NEW(emu, QLXDEV_HK_EMULATOR);
  // A handle of 0 is not stored, so a later call tries again.
  if (h) gHandles.emplace_back(emu, h);
  return h;
}

u32 QLXDEV_EMU_HANDLE(const QLX_DEV* emu) {
  for (const auto& [dev, h] : gHandles)
    if (dev == emu) return h;
  return 0;
}

void QLXDEV_EMU_HANDLE_FREE(QLX_DEV* emu) {
  for (auto it = gHandles.begin(); it != gHandles.end(); ++it) {
    if (it->first != emu) continue;
    // The handle is released while the entry still holds its number; the erase then ends the loop,
    // as the iterator is no longer valid.
    QLX_HANDLE_FREE(it->second);
    gHandles.erase(it);
    return;
  }
}

QLX_DEV* QLXDEV_EMU_FROM_HANDLE(u32 handle) {
  auto* dev = static_cast<QLX_DEV*>(QLX_HANDLE_GET(handle, QLXDEV_HK_EMULATOR));
  // The pointer behind the handle is checked against the existing devices before a caller may use
  // it.
  return _QLX_DEV_EXISTS(dev) ? dev : nullptr;
}

void QLXDEV_EMU_OPENING(QLX_DEV* emu) {
  QLXDEV_EMU_HANDLE_NEW(emu);
  SMPTERec out = SMPTE_MAKE(0, 0, 0, 0);
  SMPTE_TIMEADD(&out, -1);
  emu->status.out = out;
}

QLX_DEV* QLXDEV_EMU_PLAYER(const QLX_DEV* emu) {
  // An attachedPlayer of 0 means nothing is attached, and no lookup is made.
  if (!emu || !emu->setup.attachedPlayer) return nullptr;
  return _QLX_DEV_FIND(nullptr, emu->setup.attachedPlayer, 0);
}

u16 QLXDEV_EMU_OPEN_CLIPS(const QLX_DEV* player) {
  u16 answer = 0;
  for (const QLX_OPENCLIP* c = player ? player->clips : nullptr; c; c = c->next) {
    // A record clip outranks play clips wherever it stands in the list: play, play, record answers
    // 2. A null player answers 0.
    if (c->record) return 2;
    answer = 1;
  }
  return answer;
}

// For codes 1 to 3 the player is read without a test, so callers pass one that exists. Other codes
// leave data untouched.
u8 QLXDEV_EMU_ANSWER_STATUS(const QLX_DEV* player, u32 code, void* data, u32 (*statusWord)(const DEVSTATUS*)) {
  switch (code) {
    case 1: std::memcpy(data, &player->status.position, 4); return 1;
    case 2: std::memcpy(data, &player->status.time2, 4); return 1;
    case 3: {
      const u32 word = statusWord(&player->status);
      std::memcpy(data, &word, 4);
      return 1;
    }
    default: return 0;
  }
}

void QLXDEV_EMU_TIMING_DEFAULTS(DEVTIMING* t) {
  t->playLatency = SMPTE_MAKE(0, 0, 0, 16);
  t->recStartLatency = SMPTE_MAKE(0, 0, 0, 6);
  t->recStopLatency = SMPTE_MAKE(0, 0, 0, 6);
  t->searchDuration = SMPTE_MAKE(0, 2, 0, 0);
}

void QLXDEV_EMU_DESCRIBE(DEVDESC* d, const char* shownName) {
  d->kindFlags = 16;
  // 455 is 0x1C7, the same capability bits the VTR player's Describe gives.
  d->capabilities = 455;
  d->clipFlags = 1;
  d->maxPlayClips = 0;
  d->maxRecordClips = 0;
  STR_COPY(d->shownName, PStr(shownName));
}
