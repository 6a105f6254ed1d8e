// The defaults of the Soup device settings.
#include "capture/soup/soup.h"
#include "core/str/str.h"

void SOUP_PREFS_INIT(SOUP_PREFS* settings) {
  if (!settings) return;
  STR_COPY(settings->konaDriver, PStr("com_aja_iokit_kona"));
  // QuickTime Capture and AV/C off; 0x20 and 0x40 are offered by the dialog
  // and read by no back-end.
  settings->disableMask |= 0x71;
}
