// The two preset files: reading at start with the corrections of old ingest
// tracks, saving, and finding a preset.
#include <cstring>

#include "capture/soup/internal.h"
#include "core/core/core.h"
#include "core/mem/mem.h"
#include "core/prefs/prefs.h"

const u8 kSOUP_INGEST_PRESETS_KEY[] = "\025Ingest Presets - Soup";
const u8 kSOUP_PLAYOUT_PRESETS_KEY[] = "\026Playout Presets - Soup";

namespace {

constexpr u32 kStored = SOUP_PRESET_STORED_SIZE;

// One node per complete stored record, in file order; a remainder is
// ignored. A missing or unreadable file leaves the list empty, unreported.
void ReadList(const u8* key, _SOUP_PRESET_** list) {
  void* copy = nullptr;
  FT_PREFS_READ(nullptr, 0, key, ap.settingsSubFolder, 0, &copy, nullptr);
  if (!copy) return;
  const u8* bytes = static_cast<const u8*>(copy);
  const u32 count = MEM_GET_SIZE_PTR(copy) / kStored;
  for (u32 i = 0; i < count; ++i) {
    _SOUP_PRESET_* p = MEM_LLD_CREATE_END(list, sizeof(_SOUP_PRESET_), MEM_FLAGS_DEFAULT);
    if (!p) break;
    // The stored links (the first 8 bytes) are never read.
    std::memcpy(SOUP_PRESET_IMAGE_OF(p) + 8, bytes + u64(i) * kStored + 8, kStored - 8);
    // Readers walk trackCount slots; a damaged count must not take them past
    // the 32 there are.
    if (p->trackCount > SOUP_PRESET_MAX_TRACKS) p->trackCount = SOUP_PRESET_MAX_TRACKS;
  }
  MEM_DISPOSE_PTR(&copy);
}

// Two hardware items of older versions changed their names, so tracks that
// stored their old ids are pointed at the new ones (in memory only; the file
// follows with the next save).
void MendOldTracks(_SOUP_PRESET_* list) {
  for (_SOUP_PRESET_* p = list; p; p = p->next) {
    for (u32 i = 0; i < p->trackCount; ++i) {
      _SOUP_TRACK_CONFIG_& t = p->tracks[i];
      if (t.channel == SUID{0, 1509} && t.profile == SUID{1509, 2747}) t.profile = SUID{1509, 2746};
      if (t.kind == SOUP_KIND_TIMECODE && t.channel == SUID{0, 1350} && t.input == SUID{1350, 1032}) {
        t.channel = SUID{0, 1811};
        t.input = SUID{1673, 1494};
      }
    }
  }
}

// Writes the list whole, in list order, as its key's file; an emptied list
// deletes the file. false only when the block could not be allocated.
bool SaveList(const _SOUP_PRESET_* list, const u8* key, bool emptied) {
  const u32 count = MEM_LLD_COUNT(list);
  if (!count) {
    if (emptied) FT_PREFS_WRITE(nullptr, 0, key, ap.settingsSubFolder, 0, nullptr);
    return true;
  }
  const u64 size = u64(count) * kStored;
  u8* block = size <= 0xFFFFFFFFu ? static_cast<u8*>(MEM_NEW_PTR(u32(size), MEM_FLAG_VALID)) : nullptr;
  if (!block) return false;
  u8* at = block;
  // A node's stored links are never filled, so they go out as zeros.
  for (const _SOUP_PRESET_* p = list; p; p = p->next, at += kStored) std::memcpy(at, SOUP_PRESET_IMAGE_OF(p), kStored);
  FT_PREFS_WRITE(block, size, key, ap.settingsSubFolder, 0, nullptr);
  MEM_DISPOSE_PTR(&block);
  return true;
}

}  // namespace

void _SOUP_PRESETS_READ() {
  ReadList(kSOUP_INGEST_PRESETS_KEY, &gSOUP->ingestPresets);
  MendOldTracks(gSOUP->ingestPresets);
  ReadList(kSOUP_PLAYOUT_PRESETS_KEY, &gSOUP->playoutPresets);
}

void _SOUP_SAVE() {
  if (!gSOUP) return;
  bool ok = SaveList(gSOUP->ingestPresets, kSOUP_INGEST_PRESETS_KEY, gSOUP->presetsEmptied & SOUP_LIST_INGEST);
  ok = SaveList(gSOUP->playoutPresets, kSOUP_PLAYOUT_PRESETS_KEY, gSOUP->presetsEmptied & SOUP_LIST_PLAYOUT) && ok;
  if (!ok) return;
  gSOUP->presetsEmptied = 0;
  gSOUP->presetsChanged = 0;
}

_SOUP_PRESET_* _SOUP_PRESET_FIND(u32 idLo, u32 idHi, u8 ingest, u16 index) {
  if (!gSOUP) return nullptr;
  const SUID id{idLo, idHi};
  u32 position = 0;
  for (_SOUP_PRESET_* p = ingest ? gSOUP->ingestPresets : gSOUP->playoutPresets; p; p = p->next)
    if (p->id == id || ++position == index) return p;
  return nullptr;
}
