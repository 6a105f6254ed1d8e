// What the files of the emulated VTR share.
#pragma once

#include "devices/srs422aemu/srs422aemu.h"

// Frames of 10 hours in the default timebase: the tape clock runs 10 hours
// ahead of the tape position.
u32 _SRS422A_EMU_TEN_HOURS();
// Puts the tape at a position (the clock at it plus 10 hours).
void _SRS422A_EMU_PLACE(SRS422A_EMU* e, SMPTERec tape);
// The tape position of the clock as it stands now (the tape follows it on
// the next idle pass).
SMPTERec _SRS422A_EMU_CLOCK_TAPE(const SRS422A_EMU* e);
// Sets the tape clock's time of day.
void _SRS422A_EMU_SET_CLOCK(SRS422A_EMU* e, SMPTERec clock);
// Transport reset: run (play and stand-by, clock running) or stop (stop and
// stand-by, clock stopped), at speed 1.0, status bytes 1 and 2 cleared first.
void _SRS422A_EMU_TRANSPORT(SRS422A_EMU* e, u8 run);
// A request delivered on the next idle pass (null data), or at once.
void _SRS422A_EMU_REQUEST(SRS422A_EMU* e, u32 request);
void _SRS422A_EMU_REQUEST_NOW(SRS422A_EMU* e, u32 request, void* data);
// The port's command hook: acts on one received command and answers it.
void _SRS422A_EMU_COMMAND(STDP_PORT* port, u32 event, STDP_CMD* cmd, u8* data, u32 count, void* refcon);

// Mode 4. Capture the slave VTR's controller (1 when one was found).
u8 _SRS422A_EMU_CAPTURE(SRS422A_EMU* e);
// Lets a captured controller go; nothing when none is held.
void _SRS422A_EMU_RELEASE(SRS422A_EMU* e);
// Forgets a captured controller that is no longer alive or no longer
// captured (its player was closed or restarted), ending the capture.
void _SRS422A_EMU_CHECK_SLAVE(SRS422A_EMU* e);
// While the slave's capture is active: passes bytes both ways and answers
// 1 (the pass ends there); 0 when the capture is not active yet.
u8 _SRS422A_EMU_PASS_BYTES(SRS422A_EMU* e);
