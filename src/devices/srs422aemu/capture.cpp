// Mode 4: the slave VTR's controller, captured and passed through.
#include "devices/srs422aemu/internal.h"

u8 _SRS422A_EMU_CAPTURE(SRS422A_EMU*) { return 0; }
void _SRS422A_EMU_RELEASE(SRS422A_EMU* e) { e->slave = nullptr; }
void _SRS422A_EMU_CHECK_SLAVE(SRS422A_EMU*) {}
u8 _SRS422A_EMU_PASS_BYTES(SRS422A_EMU*) { return 0; }
