// The Soup root and the start of the layer.
#include "capture/soup/internal.h"
#include "core/core/core.h"
#include "core/mem/mem.h"

// Holds the single root that players, streams, presets and back-ends hang from, built once by
// SOUP_INIT and taken down by _SOUP_RESET, users first and lists last.
_SOUP_ROOT_* gSOUP = nullptr;

u8 SOUP_INIT(const SOUP_PREFS* settings) {
  if (gSOUP) return 1;
  gSOUP = static_cast<_SOUP_ROOT_*>(MEM_NEW_PTR(sizeof(_SOUP_ROOT_), MEM_FLAGS_DEFAULT));
  if (!gSOUP) return 0;
  if (!_SOUP_APIS_INIT(settings)) return 0;
  _SOUP_PRESETS_READ();
  gSOUP->idleHook = ZK_CORE_HOOK_REGISTER_EXTENDED(SOUP_IDLE, 0, 3, PStr("Soup"), 1);
  return 1;
}

void _SOUP_RESET() {
  if (!gSOUP) return;
  while (gSOUP->players) {
    _SOUP_PLAYER_* p = gSOUP->players;
    // Each disposal unlinks the player, which moves the list head on and ends the loop.
    SOUP_PLAYER_DISPOSE(&p);
  }
  while (gSOUP->streams) {
    _SOUP_STREAM_* s = gSOUP->streams;
    _SOUP_STREAM_DISPOSE(&s);
  }
  ZK_CORE_HOOK_UNREGISTER(gSOUP->idleHook);
  for (_SOUP_API_* api = gSOUP->apis; api; api = api->next) {
    for (_SOUP_CHANNEL_* c = api->channels; c; c = c->next) {
      // Inputs and profiles hang off their channel, so they go before it.
      MEM_LLD_DISPOSE(&c->inputs);
      MEM_LLD_DISPOSE(&c->profiles);
    }
    MEM_LLD_DISPOSE(&api->channels);
  }
  MEM_LLD_DISPOSE(&gSOUP->apis);
  MEM_LLD_DISPOSE(&gSOUP->ingestPresets);
  MEM_LLD_DISPOSE(&gSOUP->playoutPresets);
  MEM_DISPOSE_PTR(&gSOUP);
}
