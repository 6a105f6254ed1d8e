// Shared between the files of the Soup layer, and seen by its tests.
#pragma once

#include "capture/soup/soup.h"

// One place of the registration order: a back-end's register call and the
// disable-mask bit that skips it (0: never skipped). A back-end whose code is
// not there yet has no call; its place registers nothing.
struct _SOUP_API_SLOT_ {
  u16 disableBit;
  u8 (*registerApi)(const SOUP_PREFS* settings);
};
constexpr u32 SOUP_API_SLOT_COUNT = 10;
extern _SOUP_API_SLOT_ gSOUP_API_SLOTS[SOUP_API_SLOT_COUNT];

// Reads both preset files into the root's lists and corrects old ingest
// tracks (the third step of SOUP_INIT).
void _SOUP_PRESETS_READ();

// Frees the root with its registry and presets, as a process end would; the
// next SOUP_INIT starts over. For tests that stand for a restart.
void _SOUP_RESET();
