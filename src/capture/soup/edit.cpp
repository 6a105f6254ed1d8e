// Preset changes made by the editors: new, duplicate and delete, and the
// track rules. Every change marks the presets for the next save.
#include <cstring>
#include <initializer_list>

#include "capture/soup/soup.h"
#include "core/mem/mem.h"
#include "core/str/str.h"

namespace {

// Edits the ingest and playout preset lists held by gSOUP, and the track array inside each preset.
// New, duplicate and delete work on a list head, chosen by direction or found by searching for the
// preset. The track functions change the preset they are given in place, whether or not it is in a
// list. Set a track's channel before its input and profile, because a different channel clears
// both.
void Changed() {
  if (gSOUP) gSOUP->presetsChanged = 1;
}

// The root's list that holds the preset, or null.
_SOUP_PRESET_** ListOf(const _SOUP_PRESET_* preset) {
  // Presets are matched by address, so a copy held outside the lists is not found.
  if (!gSOUP || !preset) return nullptr;
  for (_SOUP_PRESET_** list : {&gSOUP->ingestPresets, &gSOUP->playoutPresets})
    for (const _SOUP_PRESET_* p = *list; p; p = p->next)
      if (p == preset) return list;
  return nullptr;
}

bool IsPlayout(const _SOUP_PRESET_* preset) { return preset->flags & SOUP_PRESET_PLAYOUT; }

}  // namespace

_SOUP_PRESET_* _SOUP_PRESET_NEW(u8 ingest) {
  if (!gSOUP) return nullptr;
  _SOUP_PRESET_* p = MEM_LLD_CREATE_END(ingest ? &gSOUP->ingestPresets : &gSOUP->playoutPresets,
                                        sizeof(_SOUP_PRESET_), MEM_FLAGS_DEFAULT);
  if (!p) return nullptr;
  p->id = _SOUP_GETUID();
  _SOUP_SET_NAME(p->name, PStr(ingest ? "New Ingest Preset" : "New Playout Preset"));
  p->flags = ingest ? 0u : u32(SOUP_PRESET_PLAYOUT);
  p->bufferCount = ingest ? 125 : 50;
  p->fileFormat = 0xFF000000u;
  Changed();
  return p;
}

_SOUP_PRESET_* _SOUP_PRESET_DUPLICATE(const _SOUP_PRESET_* preset) {
  _SOUP_PRESET_** list = ListOf(preset);
  // A preset that is in neither list cannot be duplicated. The copy joins the original's list, so
  // its direction stays the same.
  if (!list) return nullptr;
  _SOUP_PRESET_* copy = MEM_LLD_CREATE_END(list, sizeof(_SOUP_PRESET_), MEM_FLAGS_DEFAULT);
  if (!copy) return nullptr;
  // The first 8 bytes and anything past the stored size stay as the new list element has them.
  std::memcpy(SOUP_PRESET_IMAGE_OF(copy) + 8, SOUP_PRESET_IMAGE_OF(preset) + 8, SOUP_PRESET_STORED_SIZE - 8);
  copy->id = _SOUP_GETUID();
  // The name is shortened so that " Copy" fits within the 99 characters.
  static const u8 kCopy[] = "\005 Copy";
  Str255 name;
  STR_COPY(name, preset->name);
  // With a limit of 99 and 5 characters for " Copy", a 97-character name is cut to 94 and ends up
  // 99 long.
  if (name[0] > SOUP_NAME_MAX - kCopy[0]) name[0] = u8(SOUP_NAME_MAX - kCopy[0]);
  STR_ADD(name, kCopy);
  _SOUP_SET_NAME(copy->name, name);
  Changed();
  return copy;
}

void _SOUP_PRESET_DELETE(_SOUP_PRESET_* preset) {
  _SOUP_PRESET_** list = ListOf(preset);
  if (!list) return;
  MEM_LLD_DELETE(preset, list);
  // The bits add up, so emptying one list keeps the mark of the other.
  if (!*list) gSOUP->presetsEmptied |= list == &gSOUP->ingestPresets ? SOUP_LIST_INGEST : SOUP_LIST_PLAYOUT;
  Changed();
}

_SOUP_TRACK_CONFIG_* _SOUP_PRESET_TRACK_ADD(_SOUP_PRESET_* preset) {
  if (!preset || preset->trackCount >= SOUP_PRESET_MAX_TRACKS) return nullptr;
  u32 kind = SOUP_KIND_PLAYOUT;
  if (!IsPlayout(preset)) {
    kind = SOUP_KIND_VIDEO;
    // An ingest preset gets a video track first and audio after that: three adds to an empty one
    // give video, audio, audio. With no track of the video kind left, the next one added is video
    // again.
    for (u32 i = 0; i < preset->trackCount; ++i)
      if (preset->tracks[i].kind == SOUP_KIND_VIDEO) kind = SOUP_KIND_AUDIO;
  }
  _SOUP_TRACK_CONFIG_* t = &preset->tracks[preset->trackCount++];
  // Clears whatever the slot held before, so the track starts with no channel, input, profile or
  // settings.
  std::memset(t, 0, sizeof *t);
  t->kind = kind;
  Changed();
  return t;
}

void _SOUP_PRESET_TRACK_SET_KIND(_SOUP_PRESET_* /*preset*/, _SOUP_TRACK_CONFIG_* track, u32 kind) {
  if (!track) return;
  // "Off" keeps the track's hardware, so switching it back on restores it.
  if (kind != SOUP_KIND_OFF && kind != track->kind) {
    track->channel = track->input = track->profile = SUID{0, 0};
    track->settingsLength = 0;
  }
  track->kind = kind;
  Changed();
}

void _SOUP_PRESET_TRACK_SET_CHANNEL(_SOUP_PRESET_* preset, _SOUP_TRACK_CONFIG_* track, SUID channel) {
  if (!preset || !track) return;
  // Choosing the same channel again keeps the input and profile. A different one also drops the
  // settings of a playout track, while an ingest track keeps them.
  if (!(track->channel == channel)) {
    track->input = track->profile = SUID{0, 0};
    if (IsPlayout(preset)) track->settingsLength = 0;
  }
  track->channel = channel;
  Changed();
}

namespace {

// Sets one id of the track and, in an ingest preset, of every track on the
// same channel.
void SetOnChannel(_SOUP_PRESET_* preset, _SOUP_TRACK_CONFIG_* track, SUID _SOUP_TRACK_CONFIG_::*field, SUID id) {
  if (!preset || !track) return;
  track->*field = id;
  // Tracks without a channel would all compare equal, so they are left out. With tracks 0 and 1 on
  // one channel and 2 on another, a change to track 0 also reaches 1 but not 2.
  if (!IsPlayout(preset) && !SUID_IS_NONE(track->channel))
    for (u32 i = 0; i < preset->trackCount; ++i)
      if (preset->tracks[i].channel == track->channel) preset->tracks[i].*field = id;
  Changed();
}

}  // namespace

void _SOUP_PRESET_TRACK_SET_INPUT(_SOUP_PRESET_* preset, _SOUP_TRACK_CONFIG_* track, SUID input) {
  SetOnChannel(preset, track, &_SOUP_TRACK_CONFIG_::input, input);
}

void _SOUP_PRESET_TRACK_SET_PROFILE(_SOUP_PRESET_* preset, _SOUP_TRACK_CONFIG_* track, SUID profile) {
  SetOnChannel(preset, track, &_SOUP_TRACK_CONFIG_::profile, profile);
}
