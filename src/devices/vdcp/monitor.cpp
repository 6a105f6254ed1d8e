// The emulator's monitor: what its window's idle pass does.
#include "devices/vdcp/vdcp.h"

void VDCP_EMU_MONITOR_IDLE(VDCP_EMU_DEV* emu) {
  if (!emu) return;
  // The current and next clip names are shown from here once the window is
  // in; until then the flag is only taken down.
  emu->windowChanged = 0;
  _VDCP_EMU_CHECK_SILENCE(emu);
}
