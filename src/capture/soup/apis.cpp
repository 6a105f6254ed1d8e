// The registration of the back-ends, in their fixed order.
#include "capture/soup/internal.h"

// The order in which the back-ends register. Each back-end's register call
// takes its place here as the back-end is built.
_SOUP_API_SLOT_ gSOUP_API_SLOTS[SOUP_API_SLOT_COUNT] = {
    {SOUP_DISABLE_AVC, nullptr},        // AV/C
    {SOUP_DISABLE_QTSG, nullptr},       // QuickTime Capture
    {SOUP_DISABLE_FWDV, nullptr},       // Classic FireWire DV
    {SOUP_DISABLE_COREAUDIO, nullptr},  // Core Audio
    {SOUP_DISABLE_QTVO, nullptr},       // QuickTime video out
    {SOUP_DISABLE_KONA, _SOUP_API_AJA_REGISTER},  // KONA, with the settings' kernel-driver name
    {0, nullptr},                       // network pipeline
    {SOUP_DISABLE_DECKLINK, nullptr},   // DeckLink
    {0, nullptr},                       // Timecode Readers
    {0, nullptr},                       // Generator and Simulation
};

u8 _SOUP_APIS_INIT(const SOUP_PREFS* settings) {
  SOUP_PREFS defaults{};
  if (!settings) {
    SOUP_PREFS_INIT(&defaults);
    settings = &defaults;
  }
  const u16 mask = u16(settings->disableMask);
  for (const _SOUP_API_SLOT_& slot : gSOUP_API_SLOTS)
    if (slot.registerApi && !(mask & slot.disableBit)) slot.registerApi(settings);
  if (gSOUP)
    for (_SOUP_API_* api = gSOUP->apis; api; api = api->next)
      for (_SOUP_CHANNEL_* c = api->channels; c; c = c->next) c->apiKind = api->kind;
  return 1;
}
