// Mode 4: the slave VTR's controller, captured by the first command, then
// bytes passed unchanged both ways until the controller has been quiet for
// 10 seconds. (The controller is not built yet: no capture is found.)
#include "devices/srs422aemu/internal.h"

u8 _SRS422A_EMU_CAPTURE(SRS422A_EMU*) { return 0; }
void _SRS422A_EMU_RELEASE(SRS422A_EMU* e) { e->slave = nullptr; }
void _SRS422A_EMU_CHECK_SLAVE(SRS422A_EMU*) {}
u8 _SRS422A_EMU_PASS_BYTES(SRS422A_EMU*) { return 0; }
