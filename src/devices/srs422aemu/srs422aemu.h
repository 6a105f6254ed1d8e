// The emulated VTR: makes a player of this system look like a 9-pin VTR to
// an outside controller (an automation system or an edit controller). The
// emulator owns a pipe to its serial line or TCP address, a framed command
// port in the slave role with the VTR framing, and a virtual tape clock that
// stands for the tape. Every command is answered at once from the
// emulator's own state and, by its mode, turned into a request to the
// player it is attached to, through the device hook.
//
// With a slave VTR configured, mode 4 hands the controller over to a real
// VTR: the first command captures that VTR's controller, and from then on
// bytes pass unchanged both ways until the line has been quiet for 10 s.
//
// Main thread only.
#pragma once

#include <cstddef>

#include "comms/cls/cls.h"
#include "core/base/base.h"
#include "core/time/time.h"
#include "core/timers/timers.h"
#include "devices/srs422a/srs422a.h"
#include "devices/stdp/stdp.h"
#include "devices/timebase/timebase.h"

#pragma pack(push, 1)
// Settings, stored at the start of the emulator device's setup.
struct SRS422A_EMU_PREFS {
  CLS_ADR own;          // the emulator's own line or address
  u16 initialised;      // 80 after initialisation; not read
  u8 slaveConfigured;   // 1 when the slave dialog was confirmed
  u8 zero;
  CLS_ADR slave;        // the slave VTR's line or address
};
#pragma pack(pop)
static_assert(sizeof(SRS422A_EMU_PREFS) == 916);
static_assert(offsetof(SRS422A_EMU_PREFS, initialised) == 456 && offsetof(SRS422A_EMU_PREFS, slaveConfigured) == 458 &&
              offsetof(SRS422A_EMU_PREFS, slave) == 460);

// Hook events, codes and requests.
enum : u32 { SRS422A_EMU_EV_STATE = 1, SRS422A_EMU_EV_REQUEST = 2, SRS422A_EMU_EV_QUESTION = 3 };
enum : u32 {
  SRS422A_EMU_Q_POSITION = 1,   // data: SMPTERec, preset to the tape position
  SRS422A_EMU_Q_OPEN_CLIPS = 4, // data: u16 (2 record clip, 1 play clip, 0 none), preset to 0
  SRS422A_EMU_ST_REC_DURATION = 5  // event 1; data: u32 frames
};
enum : u32 {
  SRS422A_EMU_RQ_PLAY = 1,
  SRS422A_EMU_RQ_STOP = 2,
  SRS422A_EMU_RQ_STILL = 3,
  SRS422A_EMU_RQ_SHUTTLE = 4,   // data: f32 speed in percent of play speed, negative backwards
  SRS422A_EMU_RQ_EJECT = 5,
  SRS422A_EMU_RQ_FFWD = 6,
  SRS422A_EMU_RQ_REWIND = 7,
  SRS422A_EMU_RQ_RECORD = 8,
  SRS422A_EMU_RQ_RECORD_ON = 9,
  SRS422A_EMU_RQ_RECORD_OFF = 10,
  SRS422A_EMU_RQ_CUE = 12       // data: SMPTERec target
};

// Modes (SRS422A_EMU_SET_MODE).
enum : u16 {
  SRS422A_EMU_MODE_PLAY = 0,     // transport commands become player requests
  SRS422A_EMU_MODE_RECORD = 1,   // edit and auto edit become record requests
  SRS422A_EMU_MODE_FOLLOW = 2,   // play, stop, still; the tape position cues the player
  SRS422A_EMU_MODE_EDIT = 3,     // edit on and auto edit become play and stop
  SRS422A_EMU_MODE_CAPTURE = 4,  // the slave VTR is captured after each command
  SRS422A_EMU_MODE_NONE = 5      // no requests
};

struct SRS422A_EMU_CALL {
  u32 event, code, request;
};

struct SRS422A_EMU {
  CLS_PIPE* pipe;
  STDP_PORT* port;
  u8 pipeOpen;
  DEVICE_HOOK hook;
  void* refcon;
  SMPTERec tape;     // the clock's time of day minus 10 hours
  u8 userBits[4];    // as received
  TIMEBASE* clock;
  // Hook calls delivered on the next idle pass; a full queue drops the
  // newest (a controller cannot outrun one pass by this many commands).
  SRS422A_EMU_CALL deferred[32];
  u16 deferredCount;
  u8 status[10];
  SMPTERec preroll, in, out, audioIn, audioOut;
  SMPTERec cueTarget;
  SMPTERec lastReported;  // mode 2
  SMPTERec playFrom;      // the tape where the last play started
  u16 job;           // 0 none, 3 cue, 4 auto edit
  u16 phase;
  TICK_DEADLINE deadline;
  u8 recordOnSent;   // auto edit: the deadline of phase 5 has been acted on
  u32 recDuration;   // frames
  u16 mode;
  SRS422A_EMU_PREFS prefs;
  SRS422A* slave;    // the captured controller
  u8 captureSet;
  TICK_DEADLINE captureDeadline;
};

// Zero-fills the settings, initialises the own address and sets the word at
// 456 to 80.
void SRS422A_EMU_INIT_PREFS(SRS422A_EMU_PREFS* prefs);
// The host dialogs "Select VTR Emu Connection" and "Select VTR Slave
// Connection"; the slave-configured byte becomes the second's result.
// Answers 1.
u8 SRS422A_EMU_EDIT_PREFS(SRS422A_EMU_PREFS* prefs);
// A new emulator on the settings' own address (serial lines forced to
// 38,400 baud, 8 bits, odd parity), in mode 0 with the tape clock stopped at
// 10:00:00:00 (tape position 00:00:00:00); the pipe opens in the
// background. 0 when a record, the pipe, the port or the clock cannot be had.
SRS422A_EMU* SRS422A_EMU_NEW(const SRS422A_EMU_PREFS* prefs, DEVICE_HOOK hook, void* refcon);
// Releases a captured slave, kills the clock, the port and the pipe, frees
// the emulator and clears *emu.
void SRS422A_EMU_KILL(SRS422A_EMU** emu);
// Mode 1 entered from another mode puts the tape at 00:00:00:00; any change
// ends a capture; 5 becomes 4 when a slave VTR is configured.
void SRS422A_EMU_SET_MODE(SRS422A_EMU* emu, u16 mode);
// Once per pass of the player layer's idle.
void SRS422A_EMU_IDLE(SRS422A_EMU* emu);
