// The emulator's settings dialog.
#include "devices/vdcp/vdcp.h"

// Answers "not confirmed" (settings untouched) until the dialog's layout,
// folder picker and connection dialog are in.
u8 VDCP_EMU_EDIT_PREFS(VDCP_PREFS*) { return 0; }
